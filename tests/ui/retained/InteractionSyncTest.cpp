// The bridge from a laid-out view to its interaction: the demo menu page's buttons get Chromium's
// border boxes as bounds (its hidden and pointer-less ones none), and input eligibility follows the presented "display" and
// "pointer-events" of a control and its ancestors, and a masked vector's hit area.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedFeedbackPage.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "support/VectorRectPath.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::Viewport;

// The controls whose bounds can take input, as the view last laid them out.
std::map<std::string, velmor::ui::ControlBounds> UsableBounds(const velmor::ui::Interaction &interaction) {
	// Controls without usable bounds are left out rather than listed as invisible, so a test can
	// ask with count(id) and compare the size of the whole map.
	std::map<std::string, velmor::ui::ControlBounds> usable;
	for (const auto &[id, item] : interaction.items) {
		if (item.bounds.visible) {
			usable.emplace(id, item.bounds);
		}
	}
	return usable;
}

// Reads the bytes as they are, without newline translation. A file that cannot be opened gives an
// empty string and no error here, so the caller has to check what it makes of the text.
std::string Read(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// Buttons "shown" under the group "hidden", whose display is none, "inert" with pointer-events
// none, "free" beside them, and "under" below the group "maskv", which tests give a mask.
const char *const RAW_PAGE = R"({"format": "retained-ui", "version": 1, "id": "sync",
 "actions": {"go": {"operation": "session.menu", "arguments": {}}},
 "root": {"id": "root", "type": "group", "children": [
  {"id": "hidden", "type": "group", "properties": {"display": {"type": "keyword", "value": "none"}}, "children": [
   {"id": "shown", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
    "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}}]},
  {"id": "inert", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
   "height": {"type": "length", "value": 20, "unit": "dp"}, "pointer-events": {"type": "keyword", "value": "none"}},
   "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}},
  {"id": "free", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
   "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}},
  {"id": "maskv", "type": "group", "children": [
   {"id": "under", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
    "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}}]}]}})";
// RAW_PAGE is a constant pointer to a literal and so is ready before this string is built at
// start-up. Tests load this form, not the raw one.
const std::string PAGE = WithFeedbackTimelines(RAW_PAGE);

// The timeline "show" that sets the group "hidden" to display block: the reader has no keyword
// tracks yet, so the model gets it in code.
void AddShowTimeline(Document &document) {
	velmor::ui::Timeline show;
	show.id = "show";
	show.durationMs = 1.0;
	velmor::ui::Track track;
	track.node = "hidden";
	track.property = "display";
	// Both keys hold "block", so the group is shown from the start of the timeline to its end,
	// with no change in between.
	for (double at : {0.0, 1.0}) {
		velmor::ui::Keyframe key;
		key.atMs = at;
		key.value.kind = velmor::ui::ValueType::Keyword;
		key.value.text = "block";
		track.keys.push_back(key);
	}
	show.tracks.push_back(track);
	// The document gives out its model as const, so the cast is what allows the addition. It has
	// to happen after Load has filled the model and before the view is given the document, which
	// is the order Show keeps.
	const_cast<velmor::ui::DocumentModel &>(document.Model()).timelines.push_back(show);
}

// A view on a recording host, taken by Show from JSON text to its first layout. Tests then call
// Update to carry that layout into the interaction, and read the results through Impl.
struct Fixture {
	void Show(const std::string &text) {
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(text, diagnostics)) << (diagnostics.empty() ? "" : diagnostics[0].message);
		// AddShowTimeline's track names the node "hidden", so pages without that node are loaded
		// as they are.
		if (document.Model().FindNode("hidden") != nullptr) {
			AddShowTimeline(document);
		}
		ASSERT_TRUE(view.LoadDocument(document, "guis/test/sync.rui", diagnostics));
		ASSERT_TRUE(view.Layout(Viewport(), 1.0));
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	// Runs the bridge once with fixed arguments. Tests change something, call this, and only then
	// look at bounds and eligibility.
	bool Update() { return Impl().UpdateInteraction(-1.0, true, false); }

	// The host is declared before the view because the view is built on a reference to it; it also
	// outlives the view, as members are destroyed in reverse order.
	RecordingRetainedHost host;
	Runtime view{host};
	Document document;
};

TEST(InteractionSync, TheMenuPageButtonsGetChromiumsBorderBoxes) {
	Fixture f;
	f.Show(Read(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui"));
	ASSERT_TRUE(f.Update());
	Json::Value table;
	ASSERT_TRUE(Json::Reader().parse(Read(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/rml/layout-expected.json"),
	                                 table));
	// Stays null when the table has no case of that name, which the assertion after the loop turns
	// into a failure instead of a comparison with nothing.
	const Json::Value *boxes = nullptr;
	for (const Json::Value &c : table["cases"]) {
		if (c["name"].asString() == "menu page ratio 1") {
			boxes = &c["boxes"];
		}
	}
	ASSERT_NE(boxes, nullptr);
	int compared = 0;
	for (const Json::Value &box : *boxes) {
		const std::string id = box[0].asString();
		// A box is a row of id, x, y, width and height. Rows for nodes that are not controls are
		// passed over, and the two buttons that cannot take input are checked on their own at the
		// end.
		if (f.Impl().interaction.items.count(id) == 0 || id == "button.more" || id == "button.inert") {
			continue;
		}
		// The closed modals' controls have no box in either.
		if (box[3].asDouble() == 0.0 && box[4].asDouble() == 0.0) {
			EXPECT_EQ(UsableBounds(f.Impl().interaction).count(id), 0u) << id;
			continue;
		}
		SCOPED_TRACE(id);
		const velmor::ui::ControlBounds &found = f.Impl().interaction.items.at(id).bounds;
		EXPECT_TRUE(found.visible);
		EXPECT_NEAR(found.x, box[1].asDouble(), 0.01);
		EXPECT_NEAR(found.y, box[2].asDouble(), 0.01);
		EXPECT_NEAR(found.width, box[3].asDouble(), 0.01);
		EXPECT_NEAR(found.height, box[4].asDouble(), 0.01);
		EXPECT_TRUE(f.Impl().interaction.Eligible(id));
		compared++;
	}
	// Guards the loop above: if ids stopped matching, it would skip every row and pass without
	// comparing any box.
	EXPECT_EQ(compared, 11);
	// The button under the hidden group and the one that lets no pointer through have none.
	EXPECT_EQ(UsableBounds(f.Impl().interaction).size(), 11u);
	for (const char *id : {"button.more", "button.inert"}) {
		// The entry must exist and be false: these controls were visited and turned down, not
		// overlooked. Checking the count first also matters because operator[] would add a missing
		// id as false.
		EXPECT_EQ(f.Impl().eligibility.count(id), 1u) << id;
		EXPECT_FALSE(f.Impl().eligibility[id]) << id;
		EXPECT_FALSE(f.Impl().interaction.Eligible(id)) << id;
	}
}

TEST(InteractionSync, DisplayAndPointerEventsDecideEligibilityWithoutRebuildingTheTrees) {
	Fixture f;
	f.Show(PAGE);
	ASSERT_TRUE(f.Update());
	const Runtime::Impl::InteractionBranch *tree = &f.Impl().controlTree;
	const auto bounds = UsableBounds(f.Impl().interaction);
	// "shown" has no display value of its own; it is left out because of its parent. "inert" is
	// laid out but lets no pointer through, and "free" has neither obstacle.
	EXPECT_EQ(bounds.count("shown"), 0u);
	EXPECT_EQ(bounds.count("inert"), 0u);
	EXPECT_EQ(bounds.count("free"), 1u);
	EXPECT_FALSE(f.Impl().eligibility.at("shown"));
	EXPECT_FALSE(f.Impl().eligibility.at("inert"));
	EXPECT_FALSE(f.Impl().interaction.Eligible("shown"));
	EXPECT_TRUE(f.Impl().interaction.Eligible("free"));
	// The timeline shows the group again; the next frame's update finds the button.
	ASSERT_TRUE(f.view.PlayTimeline("show", 2.0));
	// The order counts: the timeline is started at 2.0, the layout at 2.1 presents "block", and
	// the update after it reads the presented value.
	ASSERT_TRUE(f.view.Layout(Viewport(), 2.1));
	ASSERT_TRUE(f.Update());
	EXPECT_TRUE(f.Impl().eligibility.at("shown"));
	EXPECT_EQ(UsableBounds(f.Impl().interaction).count("shown"), 1u);
	EXPECT_TRUE(f.Impl().interaction.Eligible("shown"));
	EXPECT_EQ(&f.Impl().controlTree, tree);
	// The branches are the root's four children: "hidden", "inert", "free" and "maskv". Showing
	// the group again neither adds nor removes one.
	EXPECT_EQ(f.Impl().controlTree.children.size(), 4u);
}

TEST(InteractionSync, TheWalkReadsPresentedValuesOnlyAfterARevisionChanged) {
	Fixture f;
	f.Show(PAGE);
	ASSERT_TRUE(f.Update());
	// A stale input flag is kept while neither revision moved, and read again once one did.
	Runtime::Impl::InteractionBranch &free = f.Impl().controlTree.children[2];
	// The index 2 relies on the order of the children in the page, so the id is checked before the
	// flag is changed.
	ASSERT_EQ(free.node->id, "free");
	// Set by hand to the opposite of what the page gives. The flag then tells whether the walk
	// read the presented values again: false means kept, true means read.
	free.input = false;
	const uint64_t before = f.view.Statistics().interactionUpdates;
	ASSERT_TRUE(f.Update());
	EXPECT_FALSE(f.Impl().eligibility.at("free"));
	// The update itself still ran and was counted; what it spared was the reading of presented
	// values.
	EXPECT_EQ(f.view.Statistics().interactionUpdates, before + 1);
	f.Impl().motion.revision++;
	ASSERT_TRUE(f.Update());
	EXPECT_TRUE(f.Impl().eligibility.at("free"));
}

TEST(InteractionSync, AControlUnderAMaskWithoutAHitAreaIsNeverEligible) {
	// A mask the reader refuses (additive paths take no input) is made in code, beside one it takes.
	for (const bool painted : {false, true}) {
		Fixture f;
		Document document;
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(PAGE, diagnostics));
		// The mask has to be in the model before the view loads it, so this test uses its own
		// document and goes through the loading steps itself instead of calling Show.
		auto *masked = const_cast<velmor::ui::Node *>(document.Model().FindNode("maskv"));
		ASSERT_NE(masked, nullptr);
		masked->mask.emplace();
		masked->mask->push_back(VectorRectPath(0.0, 0.0, 1.0, 1.0, {1.0, 1.0, 1.0, 1.0},
		                                        painted ? velmor::ui::PathBlend::Normal : velmor::ui::PathBlend::Additive));
		ASSERT_TRUE(f.view.LoadDocument(document, "guis/test/sync.rui", diagnostics));
		ASSERT_TRUE(f.view.Layout(Viewport(), 1.0));
		for (int frame = 0; frame < 2; frame++) {
			// Raising the revision makes both passes read the values anew, so the answer is shown
			// to hold on a repeated walk and not only on the first.
			f.Impl().motion.revision++;
			ASSERT_TRUE(f.Update());
			EXPECT_EQ(f.Impl().eligibility.at("under"), painted) << painted;
			EXPECT_EQ(f.Impl().interaction.items.at("under").bounds.visible, painted) << painted;
		}
	}
}

TEST(InteractionSync, AViewWithoutControlsHandsAnEmptyBoundsMap) {
	Fixture f;
	f.Show(R"({"format": "retained-ui", "version": 1, "id": "idle", "root": {"id": "root", "type": "group"}})");
	// With no controls to walk the update still succeeds; it leaves no items and no eligibility
	// entries behind, and the root stays allowed since no modal is open.
	ASSERT_TRUE(f.Update());
	EXPECT_TRUE(f.Impl().interaction.items.empty());
	EXPECT_TRUE(f.Impl().eligibility.empty());
	EXPECT_TRUE(f.Impl().interaction.AllowsNode("root"));
}

TEST(InteractionSync, ARetiredCanvasDuringPopupMeasurementRefusesTheUpdate) {
	Fixture f;
	f.Show(PAGE);
	bool asked = false;
	// Stands in for the popup measurement. The first callback only notes that it was asked, which
	// shows that these arguments do reach it; the second one uses the same path to retire the
	// canvas in the middle of the update.
	f.Impl().valueControls.constrainedPopup = [&] {
		asked = true;
		return true;
	};
	ASSERT_TRUE(f.Impl().UpdateInteraction(3.0, false, true));
	EXPECT_TRUE(asked);
	EXPECT_TRUE(f.Impl().valueControls.placementMeasured);
	EXPECT_EQ(RuntimeTestAccess::Canvas(f.view).inCallback, 0);
	f.Impl().valueControls.constrainedPopup = [&] {
		f.view.RetireCanvasOwner();
		return true;
	};
	EXPECT_FALSE(f.Impl().UpdateInteraction(4.0, false, true));
	// The callback count must return to 0 on the refused path as well, just as after the
	// successful update; a count left raised would leave the canvas marked as inside a callback.
	EXPECT_EQ(RuntimeTestAccess::Canvas(f.view).inCallback, 0);
}

TEST(InteractionSync, OutsideTheTopModalNoNodeIsAllowed) {
	Fixture f;
	f.Show(PAGE);
	velmor::ui::Interaction &interaction = f.Impl().interaction;
	EXPECT_TRUE(interaction.AllowsNode("free"));
	// The stack is filled directly, with the group "hidden" as the open scope. "shown" is its
	// child and stays allowed, while "free" is its sibling and does not.
	interaction.modalStack.push_back({"hidden", "", true});
	EXPECT_TRUE(interaction.AllowsNode("shown"));
	EXPECT_FALSE(interaction.AllowsNode("free"));
	interaction.modalStack.clear();
	// The stack is empty again, so "free" would be allowed as at the start; the pending change
	// alone is enough to refuse it.
	interaction.modalChangePending = true;
	EXPECT_FALSE(interaction.AllowsNode("free"));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
