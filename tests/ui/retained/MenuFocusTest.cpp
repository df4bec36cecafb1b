// A retained page driven by menu input on the recording host: page-wise list navigation, the
// reveal of the focus inside a scroll list, the chain of authored modals with its scroll reset,
// the accept prompt, quarantined input, and the interaction's least directional navigation.

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedFeedbackPage.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ControlAction;
using velmor::ui::Diagnostic;
using velmor::ui::MenuInput;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::Viewport;

std::string Length(double dp) {
	return R"({"type": "length", "value": )" + std::to_string(dp) + R"(, "unit": "dp"})";
}

std::string Keyword(const std::string &word) {
	return R"({"type": "keyword", "value": ")" + word + R"("})";
}

// A button placed absolutely in its parent; members are appended to its control.
std::string Button(const std::string &id, double left, double top, double width, double height,
                   const std::string &control = "") {
	return R"({"id": ")" + id + R"(", "type": "group", "properties": {"position": )" + Keyword("absolute") +
	       R"(, "left": )" + Length(left) + R"(, "top": )" + Length(top) + R"(, "width": )" + Length(width) +
	       R"(, "height": )" + Length(height) +
	       R"(, "background-color": {"type": "color", "value": [0.2, 0.2, 0.2, 1]}},
	 "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb")" + control +
	       "}}";
}

// A scroll list "list" of the given size at the page's top left holding the children.
std::string List(double width, double height, const std::string &children, const std::string &id = "list") {
	return R"({"id": ")" + id + R"(", "type": "group", "properties": {"position": )" + Keyword("absolute") +
	       R"(, "left": )" + Length(0) + R"(, "top": )" + Length(0) + R"(, "width": )" + Length(width) +
	       R"(, "height": )" + Length(height) + R"(, "overflow": )" + Keyword("auto") + R"(}, "children": [)" +
	       children + "]}";
}

// Rows "r0".."r<count-1>" of the height, stacked from the top of a column at left.
std::string Rows(int count, double height, double left = 0, const std::string &prefix = "r", double width = 200) {
	std::string rows;
	for (int i = 0; i < count; i++) {
		rows += (i == 0 ? "" : ", ") + Button(prefix + std::to_string(i), left, i * height, width, height);
	}
	return rows;
}

std::string Page(const std::string &children, const std::string &members = "") {
	return WithFeedbackTimelines(R"({"format": "retained-ui", "version": 1, "id": "menu", )" + members +
	                             R"("actions": {"go": {"operation": "session.menu", "arguments": {}}},
 "root": {"id": "root", "type": "group", "properties": {"width": {"type": "length", "value": 100, "unit": "%"},
  "height": {"type": "length", "value": 100, "unit": "%"}}, "children": [)" +
	                             children + "]}}");
}

struct Fixture {
	explicit Fixture(const std::string &page, float ratio = 1.0f) {
		viewport.density = ratio;
		std::vector<Diagnostic> diagnostics;
		loaded = document.Load(page, diagnostics);
		EXPECT_TRUE(loaded) << (diagnostics.empty() ? page : diagnostics[0].path + ": " + diagnostics[0].message);
	}
	void Show() {
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(view.LoadDocument(document, "guis/test/menu.rui", diagnostics));
		Frame();
	}
	void Frame() {
		time += 0.01;
		ASSERT_TRUE(view.Layout(viewport, time));
	}
	void Press(MenuInput input) {
		time += 0.01;
		view.MenuAction(input, true, time);
		time += 0.01;
		view.MenuAction(input, false, time);
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	Rml::Element *Element(const std::string &id) { return Impl().CanonicalElement(id); }
	// The node's border box relative to the list's client area.
	float Top(const std::string &id, const std::string &list = "list") {
		Rml::Element *element = Element(id);
		Rml::Element *container = Element(list);
		return element->GetAbsoluteOffset(Rml::BoxArea::Border).y -
		       (container->GetAbsoluteOffset(Rml::BoxArea::Border).y + container->GetClientTop());
	}
	velmor::ui::DocumentModel &Model() { return const_cast<velmor::ui::DocumentModel &>(document.Model()); }

	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	Viewport viewport;
	double time = 1.0;
	bool loaded = false;
};

// Where Home, End and the page keys take the focus in one column and in two.
TEST(MenuFocus, PageKeysPickTheRowThePageRuleNames) {
	// Two rows at equal distance below "b0": "b1" comes first in the document, "b2" lies in another column.
	const std::string grid = Button("a0", 0, 0, 100, 20) + ", " + Button("a1", 0, 40, 100, 20) + ", " +
	                         Button("a2", 0, 80, 100, 20) + ", " + Button("b0", 100, 0, 100, 20) + ", " +
	                         Button("b1", 100, 60, 100, 20) + ", " + Button("lone", 220, 90, 60, 20);
	const struct {
		const char *name;
		std::string children;
		const char *from;
		MenuInput input;
		const char *expected;
	} cases[] = {
	    // 5 rows of 20 dp in a 200 dp list: all within one page.
	    {"all rows within a page", List(200, 200, Rows(5, 20)), "r0", MenuInput::PageDown, "r4"},
	    // 40 rows of 30 dp in 240 dp: the page is 240 - 30 = 210, so r7 (210 below) is the farthest.
	    {"the farthest row within a page", List(200, 240, Rows(40, 30)), "r0", MenuInput::PageDown, "r7"},
	    {"back up one page", List(200, 240, Rows(40, 30)), "r7", MenuInput::PageUp, "r0"},
	    {"End goes to the last row", List(200, 240, Rows(40, 30)), "r3", MenuInput::End, "r39"},
	    // Rows of 300 dp in 240 dp: no row within a page, so the next one.
	    {"no row within a page", List(200, 240, Rows(4, 300)), "r0", MenuInput::PageDown, "r1"},
	    {"Home stays in the column", List(300, 240, grid), "a2", MenuInput::Home, "a0"},
	    {"Home in the other column", List(300, 240, grid), "b1", MenuInput::Home, "b0"},
	    {"with no row in the column any row counts", List(300, 240, grid), "lone", MenuInput::Home, "a0"},
	    {"equal distance: first in document order", List(300, 240, Button("c0", 0, 0, 300, 20) + ", " +
	                                                     Button("c1", 0, 40, 140, 20) + ", " +
	                                                     Button("c2", 160, 40, 140, 20)),
	     "c0", MenuInput::PageDown, "c1"},
	};
	for (const auto &c : cases) {
		Fixture f(Page(c.children));
		f.Show();
		ASSERT_TRUE(f.view.FocusControl(c.from, f.time)) << c.name;
		f.Frame();
		f.Press(c.input);
		EXPECT_EQ(f.view.FocusedControl(), c.expected) << c.name;
	}
}

TEST(MenuFocus, AFocusedSliderLeavesThePageKeysToTheInteraction) {
	Fixture f(Page(List(200, 240, Rows(10, 30))));
	// A view refuses a page with a slider until it can draw one: the shown page's interaction gets
	// one in code.
	f.Show();
	f.Impl().interaction.items.at("r0").control.role = velmor::ui::ControlRole::Slider;
	f.Impl().interaction.items.at("r0").readback.emplace();
	ASSERT_TRUE(f.view.FocusControl("r0", f.time));
	f.time += 0.01;
	f.view.MenuAction(MenuInput::PageDown, true, f.time);
	EXPECT_EQ(f.view.FocusedControl(), "r0");
	const std::set<MenuInput> &held = f.Impl().interaction.heldInputs;
	EXPECT_EQ(held, std::set<MenuInput>{MenuInput::PageDown});
	f.view.MenuAction(MenuInput::PageDown, false, f.time);
	EXPECT_TRUE(f.Impl().interaction.heldInputs.empty());
}

// The list's client area is 241 dp; row 35 (30 dp tall) ends 1080 dp down, so the reveal scrolls
// until it ends 4 dp inside: by 1080 - 237 = 843 px at ratio 1, and at ratio 1.5 by
// 1620 - 355.5 = 1264.5 px, rounded up to a whole 1265.
TEST(MenuFocus, FocusMovedFarDownTheListIsScrolledFourDpInside) {
	for (const float ratio : {1.0f, 1.5f}) {
		Fixture f(Page(List(200, 241, Rows(40, 30))), ratio);
		f.Show();
		ASSERT_TRUE(f.view.FocusControl("r35", f.time)) << ratio;
		const float scroll = f.Element("list")->GetScrollTop();
		EXPECT_EQ(scroll, ratio == 1.0f ? 843.0f : 1265.0f) << ratio;
		const float bottom = f.Top("r35") + 30 * ratio;
		const float client = f.Element("list")->GetClientHeight();
		EXPECT_LE(bottom, client - 4 * ratio + 0.01f) << ratio;
		EXPECT_GT(bottom, client - 4 * ratio - 1.0f) << ratio;
		EXPECT_TRUE(velmor::ui::detail::FocusVisible(f.Impl())) << ratio;
		// Going back to the top scrolls up by a whole step too, and a visible row moves nothing.
		ASSERT_TRUE(f.view.FocusControl("r0", f.time));
		EXPECT_EQ(f.Element("list")->GetScrollTop(), 0.0f) << ratio;
		ASSERT_TRUE(f.view.FocusControl("r1", f.time));
		EXPECT_EQ(f.Element("list")->GetScrollTop(), 0.0f) << ratio;
		// The last row, paged to, is scrolled as far as the list goes: fully inside.
		f.Press(MenuInput::End);
		EXPECT_EQ(f.view.FocusedControl(), "r39");
		EXPECT_NEAR(f.Top("r39") + 30 * ratio, client, 0.5f) << ratio;
	}
}

// Two modal groups: "m1" holding "m1.a" and the list "m1.box" of rows "m1.r0".., and its sibling
// "m2"; the events "open.m1", "open.m2" and "close" (m1's back) show and hide them.
std::string ModalPage() {
	const auto modal = [](const std::string &id, const std::string &children) {
		return R"({"id": ")" + id + R"(", "type": "group", "modal": {"initialFocus": ")" + id +
		       R"(.a", "back": "close"}, "properties": {"display": )" + Keyword("none") + R"(, "position": )" +
		       Keyword("absolute") + R"(, "left": )" + Length(300) + R"(, "top": )" + Length(0) + R"(, "width": )" +
		       Length(300) + R"(, "height": )" + Length(300) + R"(}, "children": [)" + children + "]}";
	};
	const auto show = [](const std::string &alias, bool on) {
		return R"([{"op": "setPresentation", "alias": ")" + alias + R"(", "value": )" + (on ? "true" : "false") +
		       R"(, "overrideExpression": true}])";
	};
	return Page(Button("out", 0, 0, 100, 20) + ", " +
	                modal("m1", Button("m1.a", 0, 0, 100, 20) + ", " +
	                                R"({"id": "m1.box", "type": "group", "properties": {"position": )" +
	                                Keyword("absolute") + R"(, "top": )" + Length(40) + R"(, "width": )" + Length(200) +
	                                R"(, "height": )" + Length(100) + R"(, "overflow": )" + Keyword("auto") +
	                                R"(}, "children": [)" + Rows(10, 30, 0, "m1.r") + "]}") +
	                ", " + modal("m2", Button("m2.a", 0, 0, 100, 20)),
	            R"("aliases": {"m1::visible": {"node": "m1", "property": "visible", "shown": "block"},
	  "m2::visible": {"node": "m2", "property": "visible", "shown": "block"}},
	 "events": {"open.m1": )" + show("m1::visible", true) + R"(, "open.m2": )" + show("m2::visible", true) +
	                R"(, "close": )" + show("m1::visible", false) + "}, ");
}

bool RunShown(Fixture &f, const std::string &event) {
	Runtime::EventEffects effects;
	std::string error;
	const bool ran = f.view.RunEvent(event, f.time, effects, error, {}, {}, 16);
	EXPECT_TRUE(ran) << event << ": " << error;
	f.Frame();
	f.Frame();
	return ran;
}

TEST(MenuFocus, ModalsFollowTheShownChain) {
	Fixture f(ModalPage());
	f.Show();
	ASSERT_TRUE(f.view.FocusControl("out", f.time));
	EXPECT_FALSE(f.view.ModalOpen());
	// Shown: the modal takes the input and its initial focus at the next layout pass.
	ASSERT_TRUE(RunShown(f, "open.m1"));
	EXPECT_TRUE(f.view.ModalOpen());
	EXPECT_EQ(f.view.FocusedControl(), "m1.a");
	EXPECT_FALSE(f.view.FocusControl("out", f.time));
	EXPECT_FALSE(f.view.CanActivateControl("out", f.time));
	// The rest of the page does not take the focus; the list inside does.
	f.Press(MenuInput::Left);
	EXPECT_EQ(f.view.FocusedControl(), "m1.a");
	f.Press(MenuInput::Down);
	EXPECT_EQ(f.view.FocusedControl(), "m1.r0");
	ASSERT_TRUE(f.view.FocusControl("m1.r9", f.time));
	EXPECT_GT(f.Element("m1.box")->GetScrollTop(), 0.0f);
	// Back queues the modal's own back event, which may be dispatched in this scope.
	f.Press(MenuInput::Back);
	std::vector<ControlAction> actions = f.view.TakeActions();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].kind, 1u);
	EXPECT_EQ(actions[0].control, "m1");
	EXPECT_EQ(actions[0].event, "close");
	EXPECT_TRUE(f.view.CanDispatchModalBack(actions[0], f.time));
	ASSERT_TRUE(RunShown(f, "close"));
	EXPECT_FALSE(f.view.ModalOpen());
	EXPECT_EQ(f.view.FocusedControl(), "out");
	EXPECT_FALSE(f.view.CanDispatchModalBack(actions[0], f.time));
	// Shown again, its list starts at the top.
	ASSERT_TRUE(RunShown(f, "open.m1"));
	EXPECT_EQ(f.Element("m1.box")->GetScrollTop(), 0.0f);
	EXPECT_EQ(f.Element("m1.box")->GetScrollLeft(), 0.0f);
	EXPECT_EQ(f.view.FocusedControl(), "m1.a");
	// A sibling shown beside it breaks the chain: the event is refused, and a state that shows both
	// anyway is reported once while the scope is kept.
	Runtime::EventEffects effects;
	std::string error;
	EXPECT_FALSE(f.view.RunEvent("open.m2", f.time, effects, error, {}, {}, 16));
	EXPECT_EQ(error, "Visible authored modals must form one nested ancestry chain");
	EXPECT_FALSE(f.view.SetPresentationAlias("m2::visible", "true", true, error));
	EXPECT_EQ(error, "Visible authored modals must form one nested ancestry chain");
	velmor::ui::Value block;
	block.kind = velmor::ui::ValueType::Keyword;
	block.text = "block";
	f.Impl().state.presentation.Write().overrides[{"m2", "display"}].value = block;
	f.Impl().state.revision++;
	f.Frame();
	const int logged = f.host.Logged("Visible authored modals must form one nested ancestry chain");
	EXPECT_GE(logged, 1);
	for (int i = 0; i < 3; i++) {
		f.Frame();
	}
	EXPECT_EQ(f.host.Logged("Visible authored modals must form one nested ancestry chain"), logged);
	ASSERT_EQ(f.Impl().interaction.modalStack.size(), 1u);
	EXPECT_EQ(f.Impl().interaction.modalStack[0].modal, "m1");
	// The candidate states of events are refused the same way.
	EXPECT_FALSE(velmor::ui::detail::ValidModals(f.Impl(), f.Impl().state, f.Impl().motion, error));
	EXPECT_EQ(error, "Visible authored modals must form one nested ancestry chain");
}

TEST(MenuFocus, HostModalsNestInsideTheTopScope) {
	Fixture f(ModalPage());
	f.Show();
	ASSERT_TRUE(f.view.FocusControl("out", f.time));
	EXPECT_FALSE(f.view.PushModal("m1", f.time)); // authored
	EXPECT_FALSE(f.view.PushModal("missing", f.time));
	EXPECT_FALSE(f.view.PopModal(f.time));
	ASSERT_TRUE(f.view.PushModal("out", f.time));
	EXPECT_TRUE(f.view.ModalOpen());
	EXPECT_EQ(f.view.FocusedControl(), "out");
	f.Press(MenuInput::Back);
	const std::vector<ControlAction> actions = f.view.TakeActions();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_TRUE(actions[0].event.empty());
	EXPECT_TRUE(f.view.CanDispatchModalBack(actions[0], f.time));
	ASSERT_TRUE(f.view.PopModal(f.time));
	EXPECT_FALSE(f.view.ModalOpen());
	EXPECT_EQ(f.view.FocusedControl(), "out");
	// Raised in the closed scope: no longer dispatched.
	EXPECT_FALSE(f.view.CanDispatchModalBack(actions[0], f.time));
}

TEST(MenuFocus, TheAcceptPromptIsAKeyOrTheFallback) {
	Fixture f(Page(Button("a", 0, 0, 100, 20) + ", " + Button("b", 0, 40, 100, 20) + ", " + Button("c", 0, 80, 100, 20),
	               R"("state": {"hint": {"type": "string", "initial": "#str_x"}}, )"));
	velmor::ui::Expression select;
	select.type = 2;
	select.literal = std::string("Select");
	velmor::ui::Expression hint;
	hint.type = 2;
	hint.state = "hint";
	const_cast<velmor::ui::Node *>(f.Model().FindNode("a"))->control->prompt = select;
	const_cast<velmor::ui::Node *>(f.Model().FindNode("b"))->control->prompt = hint;
	f.Show();
	EXPECT_EQ(f.view.AcceptPrompt("#str_fallback", f.time), ""); // nothing focused
	const struct {
		const char *control;
		const char *expected;
	} cases[] = {{"a", "#str_fallback"}, {"b", "#str_x"}, {"c", "#str_fallback"}};
	for (const auto &c : cases) {
		ASSERT_TRUE(f.view.FocusControl(c.control, f.time));
		EXPECT_EQ(f.view.AcceptPrompt("#str_fallback", f.time), c.expected) << c.control;
	}
	EXPECT_EQ(f.view.AcceptPrompt("#str_fallback", -1.0), "");
}

TEST(MenuFocus, InputWithoutAnAreaIsQuarantinedAndItsReleaseSwallowed) {
	Fixture f(Page(Button("a", 0, 0, 100, 20) + ", " + Button("b", 0, 40, 100, 20)));
	f.Show();
	ASSERT_TRUE(f.view.FocusControl("a", f.time));
	Viewport none = f.viewport;
	none.width = 0;
	none.height = 0;
	EXPECT_FALSE(f.view.Layout(none, f.time + 0.01));
	f.view.MenuAction(MenuInput::Accept, true, f.time + 0.02);
	f.view.MenuAction(MenuInput::Down, true, f.time + 0.02);
	// Accept is recorded as held, so its release later does nothing; Down is held and quarantined.
	EXPECT_TRUE(f.Impl().interaction.acceptHeld);
	EXPECT_EQ(f.Impl().interaction.quarantinedInputs, (std::set<MenuInput>{MenuInput::Down}));
	f.Frame();
	f.view.MenuAction(MenuInput::Accept, false, f.time);
	f.view.MenuAction(MenuInput::Down, false, f.time);
	EXPECT_TRUE(f.view.TakeActions().empty());
	EXPECT_EQ(f.view.FocusedControl(), "a");
	EXPECT_TRUE(f.Impl().interaction.quarantinedInputs.empty());
	// A fresh press and release activates as a click would, with its cue.
	f.view.TakeCues();
	f.Press(MenuInput::Accept);
	const std::vector<ControlAction> actions = f.view.TakeActions();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].control, "a");
	EXPECT_TRUE(f.view.CanDispatchControlAction(actions[0], f.time));
	const std::vector<velmor::ui::InteractionCue> cues = f.view.TakeCues();
	ASSERT_EQ(cues.size(), 1u);
	EXPECT_EQ(cues[0].kind, 1u);
}

// Authored targets first, else the nearest control that way by centres; Next and Previous in
// document order, wrapping round; disabled and unfocusable controls skipped.
TEST(MenuFocus, DirectionsFollowAuthoredTargetsElseTheNearestControl) {
	const std::string page =
	    Page(Button("a", 0, 0, 100, 20, R"(, "navigation": {"down": "c"})") + ", " + Button("b", 0, 40, 100, 20) +
	         ", " + Button("c", 0, 80, 100, 20) + ", " + Button("d", 150, 40, 100, 20) + ", " +
	         Button("e", 150, 80, 100, 20, R"(, "focusable": false)") + ", " +
	         Button("f", 150, 120, 100, 20, R"(, "enabled": false)"));
	const struct {
		const char *from;
		MenuInput input;
		const char *expected;
	} cases[] = {
	    {"a", MenuInput::Down, "c"},     {"b", MenuInput::Down, "c"},      {"c", MenuInput::Up, "b"},
	    {"b", MenuInput::Right, "d"},    {"d", MenuInput::Left, "b"},      {"d", MenuInput::Down, "c"},
	    {"a", MenuInput::Up, "a"},       {"a", MenuInput::Next, "b"},      {"d", MenuInput::Next, "a"},
	    {"a", MenuInput::Previous, "d"}, {"d", MenuInput::Previous, "c"},
	};
	Fixture f(page);
	f.Show();
	for (const auto &c : cases) {
		ASSERT_TRUE(f.view.FocusControl(c.from, f.time)) << c.from;
		f.Press(c.input);
		EXPECT_EQ(f.view.FocusedControl(), c.expected) << c.from << " " << velmor::ui::MenuInputWord(c.input);
	}
	EXPECT_FALSE(f.view.FocusControl("e", f.time));
	EXPECT_FALSE(f.view.FocusControl("f", f.time));
	// Nothing focused: any direction starts at the first control.
	ASSERT_TRUE(f.view.FocusControl("", f.time));
	f.Press(MenuInput::Down);
	EXPECT_EQ(f.view.FocusedControl(), "a");
	// Each move cues the control it focuses; a host that never takes them holds at most 64.
	f.view.TakeCues();
	for (int i = 0; i < 50; i++) {
		f.Press(MenuInput::Next);
		f.Press(MenuInput::Previous);
	}
	const std::vector<velmor::ui::InteractionCue> cues = f.view.TakeCues();
	ASSERT_EQ(cues.size(), velmor::ui::Interaction::MAX_CUES);
	EXPECT_EQ(cues[0].kind, 0u);
	EXPECT_EQ(cues[0].control, "b");
}

TEST(MenuFocus, TheConsoleWordsAreExact) {
	MenuInput input;
	for (uint32_t i = 0; i < 12; i++) {
		ASSERT_TRUE(velmor::ui::MenuInputFromWord(velmor::ui::MenuInputWord(static_cast<MenuInput>(i)), input));
		EXPECT_EQ(static_cast<uint32_t>(input), i);
	}
	for (const char *word : {"Accept", "pagedown", "", "accept "}) {
		EXPECT_FALSE(velmor::ui::MenuInputFromWord(word, input)) << word;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
