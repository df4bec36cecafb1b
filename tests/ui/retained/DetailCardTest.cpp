// The detail card on the recording host: which control is its subject, the number written to the
// detail state, where the card is placed (beside the control or the pointer, above when it does
// not fit below, clamped inside the safe area), the detail area, and a refused detail write.

#include <cmath>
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

using velmor::ui::Diagnostic;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::StateValue;
using velmor::ui::Viewport;

std::string Length(double dp) {
	return R"({"type": "length", "value": )" + std::to_string(dp) + R"(, "unit": "dp"})";
}

std::string Box(const std::string &id, double left, double top, double width, double height,
                const std::string &extra = "") {
	return R"({"id": ")" + id + R"(", "type": "group", "properties": {"position": {"type": "keyword", "value": "absolute"}, "left": )" +
	       Length(left) + R"(, "top": )" + Length(top) + R"(, "width": )" + Length(width) + R"(, "height": )" +
	       Length(height) + "}" + extra + "}";
}

std::string Button(const std::string &id, double left, double top, double width, double height, int detail) {
	std::string box = Box(id, left, top, width, height,
	           R"(, "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb")" +
	               (detail != 0 ? ", \"detail\": " + std::to_string(detail) : std::string()) + "}");
	box.insert(box.find("\"left\""), R"("background-color": {"type": "color", "value": [0.2, 0.2, 0.2, 1]}, )");
	return box;
}

// A scroll region of 50 dp holding content of the given height, and a button when asked.
std::string Region(const std::string &id, double top, double content, bool button) {
	std::string inner = Box(id + ".content", 0, 0, 100, content);
	if (button) {
		inner += ", " + Button(id + ".button", 0, 0, 100, 20, 0);
	}
	std::string region = Box(id, 900, top, 100, 50, R"(, "children": [)" + inner + "]");
	region.insert(region.find("\"left\""), R"("overflow": {"type": "keyword", "value": "auto"}, )");
	return region;
}

// A hidden modal group holding one button.
std::string Modal(const std::string &id) {
	std::string modal = Box(id, 300, 400, 100, 50,
	                        R"(, "modal": {"initialFocus": ")" + id + R"(.a", "back": "close"}, "children": [)" +
	                            Button(id + ".a", 0, 0, 100, 20, 0) + "]");
	modal.insert(modal.find("\"left\""), R"("display": {"type": "keyword", "value": "none"}, )");
	return modal;
}

// Buttons "a" (detail 1), "b" (no detail), "edge" (at the left edge, detail 4), "wide" (far right,
// detail 3) and "low" (near the bottom, detail 5); the card "card" (200 x 80 dp) and three scroll
// regions of which only "area" qualifies as the detail area.
std::string Page(bool card, bool modals = false) {
	const std::string children = Button("a", 20, 20, 100, 20, 1) + ", " + Button("b", 20, 100, 100, 20, 0) + ", " +
	                             Button("edge", 0, 200, 100, 20, 4) + ", " + Button("wide", 400, 300, 400, 20, 3) +
	                             ", " + Button("low", 20, 640, 100, 20, 5) + ", " + Box("card", 0, 0, 200, 80) + ", " +
	                             Region("hold", 0, 200, true) + ", " + Region("tiny", 100, 50.5, false) + ", " +
	                             Region("area", 200, 200, false) +
	                             (modals ? ", " + Modal("m1") + ", " + Modal("m2") : std::string());
	return WithFeedbackTimelines(
	    R"({"format": "retained-ui", "version": 1, "id": "detail",
 "state": {"detail": {"type": "number", "initial": 0}},
 "detail": {"state": "detail")" +
	    std::string(card ? R"(, "card": "card")" : "") + R"(},
 "actions": {"go": {"operation": "session.menu", "arguments": {}}},)" +
	    std::string(modals ? R"( "aliases": {"m1::visible": {"node": "m1", "property": "visible", "shown": "block"},
  "m2::visible": {"node": "m2", "property": "visible", "shown": "block"}}, "events": {"close": []},)"
	                       : "") +
	    R"(
 "root": {"id": "root", "type": "group", "properties": {"width": {"type": "length", "value": 100, "unit": "%"},
  "height": {"type": "length", "value": 100, "unit": "%"}}, "children": [)" +
	    children + "]}}");
}

struct Fixture {
	explicit Fixture(bool card = true, bool modals = false) {
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(Page(card, modals), diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		EXPECT_TRUE(view.LoadDocument(document, "guis/test/detail.rui", diagnostics));
		Frame();
	}
	void Frame() {
		time += 0.01;
		ASSERT_TRUE(view.Layout(viewport, time));
	}
	void Point(float x, float y) {
		time += 0.01;
		view.PointerMove(x, y, time);
		Frame();
	}
	void Focus(const std::string &id) {
		ASSERT_TRUE(view.FocusControl(id, time)) << id;
		Frame();
	}
	double Detail() {
		StateValue value;
		EXPECT_TRUE(view.GetStateValue("detail", value));
		return std::holds_alternative<double>(value) ? std::get<double>(value) : NAN;
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	Rml::Element *Element(const std::string &id) { return Impl().CanonicalElement(id); }
	Rml::Vector2f Card() { return Element("card")->GetAbsoluteOffset(Rml::BoxArea::Border); }

	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	Viewport viewport;
	double time = 1.0;
};

TEST(DetailCard, TheCardOpensBesideItsSubjectInsideTheSafeArea) {
	const struct {
		const char *name;
		bool pointer;
		float x, y;       // the pointer, or nothing for the focused control "focus"
		const char *focus;
		int32_t height;   // the viewport's
		float safeBottom;
		float cardX, cardY;
		double detail;
	} cases[] = {
	    // Below the control, at its left edge.
	    {"below the focus", false, 0, 0, "a", 720, 0, 20, 46, 1},
	    // The card's right edge 28 dp past a pointer 600 dp right of the card's parent.
	    {"left of the pointer", true, 600, 310, nullptr, 720, 0, 600 + 28 - 200, 316, 3},
	    {"right of the pointer", true, 555, 310, nullptr, 720, 0, 561, 316, 3},
	    // Too tall for the space below: above the control.
	    {"above the focus", false, 0, 0, "low", 720, 0, 20, 640 - 6 - 80, 5},
	    // Fitting neither way: 16 dp inside the safe area, the top edge winning.
	    {"clamped", false, 0, 0, "a", 100, 0, 20, 16, 1},
	    // The safe area's inset pulls the bottom in: the card rises to stay 16 dp inside it.
	    {"safe inset", false, 0, 0, "low", 720, 580, 20, 720 - 580 - 16 - 80, 5},
	    {"no detail", false, 0, 0, "b", 720, 0, -1, -1, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Fixture f;
		f.viewport.height = c.height;
		f.viewport.safeBottom = c.safeBottom;
		if (c.pointer) {
			f.Point(c.x, c.y);
		} else {
			f.Focus(c.focus);
		}
		EXPECT_EQ(f.Detail(), c.detail);
		if (c.cardX >= 0) {
			EXPECT_NEAR(f.Card().x, c.cardX, 0.01);
			EXPECT_NEAR(f.Card().y, c.cardY, 0.01);
		} else {
			EXPECT_TRUE(f.Impl().detailSubject.empty());
			EXPECT_EQ(f.Impl().cardPlaced, 0);
		}
	}
}

TEST(DetailCard, SwitchingFromPointerToKeysReplacesTheCardOnTheSameControl) {
	Fixture f;
	// Over "edge" near its bottom: the pointer-anchored card is 0.1 px above where the
	// control-anchored one goes, inside the dead band a mere move would keep.
	f.Point(10, 219.9f);
	ASSERT_EQ(f.view.HoveredControl(), "edge");
	EXPECT_NEAR(f.Card().x, 16, 0.01);
	EXPECT_NEAR(f.Card().y, 225.9, 0.01);
	f.Focus("edge");
	EXPECT_NEAR(f.Card().y, 226, 0.01);
	EXPECT_EQ(f.Detail(), 4);
	// Moving the pointer off every control while it drives the page: no subject, none written.
	f.Point(700, 700);
	EXPECT_EQ(f.Detail(), -1);
}

TEST(DetailCard, WithoutACardTheStateStillFollowsTheSubject) {
	Fixture f(false);
	f.Focus("a");
	EXPECT_EQ(f.Detail(), 1);
	EXPECT_EQ(f.Impl().cardPlaced, 0);
	EXPECT_NEAR(f.Card().y, 0, 0.01);
	f.Focus("b");
	EXPECT_EQ(f.Detail(), -1);
}

// "hold" scrolls but holds a control and "tiny" overflows by only 0.5 dp: "area" is the one.
TEST(DetailCard, TheDetailAreaIsTheFirstOverflowingRegionWithoutControls) {
	Fixture f;
	EXPECT_EQ(velmor::ui::detail::DetailArea(f.Impl()), f.Element("area"));
	EXPECT_TRUE(f.view.ScrollDetail(10, f.time));
	EXPECT_NEAR(f.Element("area")->GetScrollTop(), 10, 0.01);
	EXPECT_NEAR(f.Element("tiny")->GetScrollTop(), 0, 0.01);
	EXPECT_NEAR(f.Element("hold")->GetScrollTop(), 0, 0.01);
	EXPECT_FALSE(f.view.ScrollDetail(0, f.time));
	// Hidden, it is no longer found, nor is anything else.
	f.Element("area")->SetProperty("display", "none");
	f.Frame();
	EXPECT_EQ(velmor::ui::detail::DetailArea(f.Impl()), nullptr);
	EXPECT_FALSE(f.view.ScrollDetail(10, f.time));
}

// A state that already shows two sibling modals: every detail write it would carry is refused, the
// value stays, and the refusal is logged once however often the pass retries it.
TEST(DetailCard, ADetailWriteThatBreaksTheModalChainIsRefusedAndLoggedOnce) {
	Fixture f(true, true);
	f.Focus("a");
	ASSERT_EQ(f.Detail(), 1);
	velmor::ui::Value block;
	block.kind = velmor::ui::ValueType::Keyword;
	block.text = "block";
	f.Impl().state.presentation.Write().overrides[{"m1", "display"}].value = block;
	f.Impl().state.presentation.Write().overrides[{"m2", "display"}].value = block;
	f.Impl().state.revision++;
	const std::string refusal = "Visible authored modals must form one nested ancestry chain";
	// The broken chain makes the focus wait, so the subject is gone at once and the write of "no
	// detail" is refused in the same pass.
	f.Frame();
	ASSERT_EQ(f.Impl().detailSubject, "");
	EXPECT_EQ(f.Detail(), 1);
	EXPECT_EQ(f.Impl().loggedRefusals.count("detail\n" + refusal), 1u);
	const int before = f.host.Logged(refusal);
	// The pointer goes onto "b" (no detail), back onto "a" and onto "b" again; with the modals
	// broken no control can be hovered, so the subject stays empty while each pass retries.
	f.Point(30, 110);
	ASSERT_EQ(f.Impl().detailSubject, "");
	EXPECT_EQ(f.Detail(), 1);
	f.Point(30, 30);
	EXPECT_EQ(f.Impl().interaction.hovered, "");
	EXPECT_EQ(f.Impl().detailSubject, "");
	f.Point(30, 110);
	f.Frame();
	EXPECT_EQ(f.Detail(), 1);
	EXPECT_EQ(f.host.Logged(refusal), before);
	EXPECT_EQ(f.host.logs.back().serious, true);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
