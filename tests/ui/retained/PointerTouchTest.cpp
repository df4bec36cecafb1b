// The pointer on a retained page: the touch recogniser's gestures (tap, drag scroll with its rim,
// tab swipes, fling), wheel notches, and the hit test's visibility, geometry, opacity and modal
// rules, at dp ratios 1 and 2.

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedFeedbackPage.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "support/TempDir.h"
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

// A row carries no control of its own, so a touch that starts on it exercises scrolling without a
// button underneath.
std::string Row(const std::string &id) {
	return R"({"id": ")" + id +
	       R"(", "type": "group", "properties": {"width": {"type": "length", "value": 200, "unit": "dp"},
	 "height": {"type": "length", "value": 20, "unit": "dp"}, "background-color": {"type": "color", "value": [0.2, 0.2, 0.2, 1]}}})";
}

// A button "go" (40 x 20 dp) at the top, then the list "list" (200 x 240 dp, overflow auto) whose
// first row is the button "tab" and 29 plain rows: 600 dp of rows, a scroll range of 360 dp. The
// group "fade" holds the button "faint"; "shape" the button "shaped"; neither takes the focus.
std::string Page(bool tabEvents) {
	// Each row brings its own leading comma, because the list of children already starts with the
	// tab button. Row 5 therefore lies 100 to 120 dp below the top of the list, in view before
	// anything is scrolled, which is why many tests start there.
	std::string rows;
	for (int i = 1; i < 30; i++) {
		rows += ", " + Row("row" + std::to_string(i));
	}
	std::string page = R"({"format": "retained-ui", "version": 1, "id": "pointer",
 "actions": {"go": {"operation": "session.menu", "arguments": {}}},
 "root": {"id": "root", "type": "group", "children": [
  {"id": "go", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
   "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}},
  {"id": "list", "type": "group", "properties": {"overflow": {"type": "keyword", "value": "auto"},
   "width": {"type": "length", "value": 200, "unit": "dp"}, "height": {"type": "length", "value": 240, "unit": "dp"}}, "children": [
   {"id": "tab", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 200, "unit": "dp"},
    "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "event": "tab_next", "label": "#str_velmor_menu_quit", "states": "fb"}})" +
	                   rows + R"(]},
  {"id": "fade", "type": "group", "properties": {"opacity": {"type": "number", "value": 0.005}}, "children": [
   {"id": "faint", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
    "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "focusable": false, "states": "fb"}}]},
  {"id": "shape", "type": "group", "children": [
   {"id": "shaped", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
    "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "focusable": false, "states": "fb"}}]}]}})";
	// The last closing brace ends the document object, so the text goes in as its final member.
	// "tab_next" is declared in both forms because the tab button names it; the two swipe events
	// are what the flag switches.
	page.insert(page.rfind('}'), tabEvents ? R"(, "events": {"tab_next": [], "ontabnext": [], "ontabprevious": []})"
	                                       : R"(, "events": {"tab_next": []})");
	return WithFeedbackTimelines(page);
}

// Holds a loaded, laid-out page and a clock of its own. The helpers advance that clock before each
// event, so tests choose the exact times the recogniser sees and nothing depends on real time.
struct Fixture {
	explicit Fixture(float ratio, bool tabEvents = true) {
		// The ratio goes into the viewport and is also kept in dp, which the tests use to turn dp
		// distances into the pixels that the pointer calls take.
		viewport.density = ratio;
		dp = ratio;
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(Page(tabEvents), diagnostics)) << (diagnostics.empty() ? "" : diagnostics[0].message);
		EXPECT_TRUE(view.LoadDocument(document, "guis/test/pointer.rui", diagnostics));
		// Layout has to run before the tests ask for positions: Centre and ListTop read boxes that
		// it computes.
		EXPECT_TRUE(view.Layout(viewport, time));
		EXPECT_NEAR(Impl().viewport.DpRatio(), ratio, 1e-6);
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	Rml::Element *Element(const std::string &id) { return Impl().CanonicalElement(id); }
	// The centre of a node's box, in document pixels.
	void Centre(const std::string &id, float &x, float &y) {
		Rml::Element *element = Element(id);
		ASSERT_NE(element, nullptr);
		// At ratio 2 the 40 by 20 dp button is 80 by 40 pixels, so its centre lies 40 and 20
		// pixels from the corner. The result can go straight to Move.
		const Rml::Vector2f at = element->GetAbsoluteOffset(Rml::BoxArea::Border);
		const Rml::Vector2f size = element->GetBox().GetSize(Rml::BoxArea::Border);
		x = at.x + size.x / 2;
		y = at.y + size.y / 2;
	}
	// In pixels, so expectations given in dp are multiplied by the ratio.
	float ListTop() { return Element("list")->GetScrollTop(); }
	// A dt of 0 repeats the previous event's time, which the fling tests use to release without
	// adding a pause.
	void Move(float x, float y, double dt = 0.01) {
		time += dt;
		view.PointerMove(x, y, time);
	}
	void Press(bool down, double dt = 0.01) {
		time += dt;
		view.PointerButton(down, time);
	}
	// A touch from the point, moved by (dx, dy) dp in one step, and lifted.
	void Drag(float x, float y, float dx, float dy) {
		// Moves to the start before pressing, since a button event carries no position and applies
		// wherever the pointer is.
		Move(x, y);
		Press(true);
		Move(x + dx * dp, y + dy * dp);
		Press(false);
	}

	RecordingRetainedHost host;
	// Declared after the host it is built on, so it is constructed later and destroyed earlier
	// than the host.
	Runtime view{host};
	Document document;
	Viewport viewport;
	float dp = 1.0f;
	// Member initialisers run before the constructor's body, so the first Layout already uses this
	// time.
	double time = 1.0;
};

// The parameter is the dp ratio. Running each gesture at 1 and 2 exposes a threshold or distance
// that was left in pixels.
class PointerTouch : public ::testing::TestWithParam<float> {};

TEST_P(PointerTouch, ATapWithinTheSlopActivatesTheButton) {
	Fixture f(GetParam());
	f.view.SetTouchPointer(true);
	float x, y;
	f.Centre("go", x, y);
	f.Move(x, y);
	EXPECT_EQ(f.view.HoveredControl(), "go");
	f.Press(true);
	EXPECT_EQ(f.Impl().interaction.pressed, "go");
	// A finger rarely stays still. A drift of 8 dp, which is 16 pixels at ratio 2, must still
	// count as a tap.
	f.Move(x + 8 * f.dp, y);
	f.Press(false);
	const std::vector<velmor::ui::ControlAction> actions = f.view.TakeActions();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].control, "go");
	EXPECT_EQ(actions[0].action, "go");
	// Pointing at the button cued its focus; the tap its activation.
	const std::vector<velmor::ui::InteractionCue> cues = f.view.TakeCues();
	ASSERT_EQ(cues.size(), 2u);
	EXPECT_EQ(cues[0].kind, 0u);
	EXPECT_EQ(cues[1].kind, 1u);
}

// A finger held still on a button naming a detail: the layout pass alone fires the long press.
TEST_P(PointerTouch, AHeldTouchOnADetailButtonLongPresses) {
	// The mouse run is the control case: with the same detail and the same wait, the hold does
	// nothing and the release still activates the button.
	for (const bool touch : {true, false}) {
		SCOPED_TRACE(touch ? "finger" : "mouse");
		Fixture f(GetParam());
		// The reader has no detail definition yet: the view's model gets one in code.
		auto &model = const_cast<velmor::ui::DocumentModel &>(f.Impl().document->Model());
		model.detail = velmor::ui::DocumentModel::Detail{"detail", "row1", -1.0};
		// Both the model's detail and the button's own value are set before the press, so the hold
		// starts with them in place.
		const_cast<velmor::ui::Node *>(model.FindNode("go"))->control->detail = 1.0;
		f.view.SetTouchPointer(touch);
		float x, y;
		f.Centre("go", x, y);
		f.Move(x, y);
		f.Press(true);
		const double pressed = f.time;
		// 0.49 s is just short of the delay and 0.5 s just reaches it. No pointer event comes
		// between the two, so the time passed to Layout is what fires the long press.
		ASSERT_TRUE(f.view.Layout(f.viewport, pressed + 0.49));
		EXPECT_EQ(f.Impl().longPressSubject, "");
		EXPECT_EQ(f.Impl().interaction.pressed, "go");
		ASSERT_TRUE(f.view.Layout(f.viewport, pressed + 0.5));
		// Layout was given its time directly, so the fixture's clock is brought up to it.
		// Otherwise the release below would be stamped earlier than the frame just shown.
		f.time = pressed + 0.5;
		EXPECT_EQ(f.Impl().longPressSubject, touch ? "go" : "");
		// The long press takes over the press, so the release that follows finds nothing pressed
		// and queues no action.
		EXPECT_EQ(f.Impl().interaction.pressed, touch ? "" : "go");
		// Holds for both runs, for different reasons: the long press ended the finger's touch, and
		// the mouse did not start one.
		EXPECT_FALSE(f.Impl().touch.active);
		f.Press(false);
		EXPECT_EQ(f.view.TakeActions().size(), touch ? 0u : 1u);
	}
}

TEST_P(PointerTouch, AMouseReleaseAwayFromThePressedButtonDoesNothing) {
	Fixture f(GetParam());
	float x, y;
	f.Centre("go", x, y);
	f.Move(x, y);
	f.Press(true);
	// 200 dp is far past the button's 20 dp height, so the release happens with another place
	// under the pointer.
	f.Move(x, y + 200 * f.dp);
	EXPECT_NE(f.view.HoveredControl(), "go");
	f.Press(false);
	EXPECT_TRUE(f.view.TakeActions().empty());
	// The press is forgotten even though it did nothing. If it stayed, a later release could still
	// act on it.
	EXPECT_TRUE(f.Impl().interaction.pressed.empty());
}

TEST_P(PointerTouch, ADiagonalDragOverTheListScrollsIt) {
	Fixture f(GetParam());
	f.view.SetTouchPointer(true);
	float x, y;
	f.Centre("row5", x, y);
	// Equal movement on both axes is the tie case, and it counts as a scroll. The list moves the
	// full 40 dp, so the distance spent leaving the slop is not lost.
	f.Drag(x, y, -40, -40);
	EXPECT_NEAR(f.ListTop(), 40 * f.dp, 0.01);
	// The drag left the slop: the press activates nothing.
	EXPECT_TRUE(f.view.TakeActions().empty());
}

TEST_P(PointerTouch, AHorizontalDragFromTheTabButtonSwipesOnlyWhenDeclared) {
	for (const bool declared : {true, false}) {
		SCOPED_TRACE(declared);
		// A new page for each form, since the events are part of the document.
		Fixture f(GetParam(), declared);
		f.view.SetTouchPointer(true);
		float x, y;
		f.Centre("tab", x, y);
		// Moving 60 dp sideways against 5 dp vertically makes this a swipe: left gives next, right
		// gives previous. The second drag may reuse the same start because the first must not have
		// scrolled the list.
		f.Drag(x, y, -60, 5);
		f.Drag(x, y, 60, -5);
		// The document declares the names in lower case, and the queue reports them in mixed case.
		const std::vector<std::string> expected =
		    declared ? std::vector<std::string>{"onTabNext", "onTabPrevious"} : std::vector<std::string>{};
		EXPECT_EQ(f.view.TakeGestureEvents(), expected);
		EXPECT_NEAR(f.ListTop(), 0.0f, 0.01);
		EXPECT_TRUE(f.view.TakeActions().empty());
	}
}

TEST_P(PointerTouch, TheGestureQueueHoldsSixteenAndIsTakenOnce) {
	Fixture f(GetParam());
	f.view.SetTouchPointer(true);
	float x, y;
	f.Centre("tab", x, y);
	// One swipe more than the queue holds. The 17th must be absorbed without the queue growing,
	// and taking the queue empties it.
	for (int i = 0; i < 17; i++) {
		f.Drag(x, y, -60, 0);
	}
	EXPECT_EQ(f.view.TakeGestureEvents().size(), 16u);
	EXPECT_TRUE(f.view.TakeGestureEvents().empty());
}

TEST_P(PointerTouch, ASlowDragLeavesNoFling) {
	Fixture f(GetParam());
	f.view.SetTouchPointer(true);
	float x, y;
	f.Centre("row5", x, y);
	f.Move(x, y);
	f.Press(true);
	// 2 dp every 50 ms is 40 dp per second.
	for (int i = 1; i <= 20; i++) {
		// Each position is computed from the start, not from the previous one, so the finger
		// covers 40 dp in one second.
		f.Move(x, y - 2.0f * static_cast<float>(i) * f.dp, 0.05);
	}
	// Released at the time of the last move. A pause would lower the speed by itself and hide
	// whether 40 dp per second is already too slow for a fling.
	f.Press(false, 0.0);
	EXPECT_GT(f.ListTop(), 0.0f);
	EXPECT_TRUE(f.Impl().fling.container.empty());
}

// Seventeen significant digits are enough for a double to survive the trip through text, so the
// script works with the very values used here.
std::string Exact(double value) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.17g", value);
	return text;
}

// A drag up from row 5 by the given dp steps, one every step seconds, released at the last one;
// then frames at multiples of 1/fps for 1.5 s. The scroll top after every frame equals
// fling_reference.py's for the same samples and frame times, and the path is the same at every
// rate: the decay is evaluated from presentation-time differences.
TEST_P(PointerTouch, AFlingFollowsTheReferenceAtAnyFrameRate) {
	// The steps are offsets from the press, not increments: 30 then 60 at 0.05 s apart is 60 dp in
	// 0.1 s, or 600 dp/s. A single 100 after 0.02 s is 5000 dp/s.
	const struct {
		const char *name;
		std::vector<float> steps;
		double step;
	} flings[] = {
	    {"600 dp/s, stops by itself", {30, 60}, 0.05},
	    {"5000 dp/s, reaches the bottom", {100}, 0.02},
	};
	for (const auto &fling : flings) {
		SCOPED_TRACE(fling.name);
		std::map<double, std::vector<float>> byTime;
		for (const double fps : {30.0, 60.0, 144.0}) {
			SCOPED_TRACE(fps);
			// Each rate starts from a fresh page, so no scroll position or fling carries over from
			// the rate before.
			Fixture f(GetParam());
			f.view.SetTouchPointer(true);
			float x, y;
			f.Centre("row5", x, y);
			f.Move(x, y);
			f.Press(true);
			// Taken from the view's stored pointer and not from y, so the reference gets the
			// numbers the recogniser worked with, after their conversion to float.
			const double startY = f.Impl().pointer[1];
			const double startTop = f.ListTop();
			std::string samples = Exact(f.time) + ":" + Exact(startY);
			for (const float dy : fling.steps) {
				f.Move(x, y - dy * f.dp, fling.step);
				samples += "," + Exact(f.time) + ":" + Exact(f.Impl().pointer[1]);
			}
			// The release samples the last position again, at the same time.
			samples += "," + Exact(f.time) + ":" + Exact(f.Impl().pointer[1]);
			f.Press(false, 0.0);
			ASSERT_EQ(f.Impl().fling.container, "list");
			const double start = f.time;
			std::vector<double> times;
			std::string frames;
			// The added 0.5 rounds to the nearest frame count: 45, 90 and 216 frames for the three
			// rates.
			for (int frame = 1; frame <= static_cast<int>(fps * 1.5 + 0.5); frame++) {
				// Computed from the start each time and not summed up, so rounding errors do not
				// build up over the frames.
				times.push_back(start + frame / fps);
				frames += (frames.empty() ? "" : ",") + Exact(times.back());
			}
			Rml::Element *list = f.Element("list");
			// The farthest the list can scroll, in pixels. The reference needs it to stop at the
			// bottom as the view does.
			const float range = list->GetScrollHeight() - list->GetClientHeight();
			const CommandResult run = RunPythonFile(
			    std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/fling_reference.py",
			    {Exact(f.dp), Exact(range), Exact(startY), Exact(startTop), samples, frames});
			ASSERT_EQ(run.status, 0) << run.out;
			std::istringstream lines(run.out);
			std::string word;
			double velocity = 0.0;
			// The first line of output holds a word and the release velocity. The rows after it
			// hold one frame each, read in step with the loop below.
			ASSERT_TRUE(lines >> word >> velocity) << run.out;
			EXPECT_NEAR(f.Impl().fling.velocity, velocity, 1e-6);
			for (size_t i = 0; i < times.size(); i++) {
				ASSERT_TRUE(f.view.Layout(f.viewport, times[i]));
				double at = 0.0;
				double top = 0.0;
				ASSERT_TRUE(lines >> at >> top) << run.out;
				// The script repeats each frame time, and exact equality proves that its row
				// belongs to this frame before the scroll tops are compared.
				ASSERT_EQ(at, times[i]);
				EXPECT_NEAR(f.ListTop(), top, 1e-3) << "frame " << i;
				const double t = times[i] - start;
				// Sixths of a second fall on a whole frame at all three rates, every 5, 10 and 24
				// frames, so there the paths can be compared directly. The tolerance absorbs the
				// error of adding and subtracting the start time.
				if (t <= 1.0 && std::fabs(t * 6.0 - std::round(t * 6.0)) < 1e-9) {
					byTime[std::round(t * 6.0)].push_back(f.ListTop());
				}
			}
			// By the last frame, 1.5 s after the release, both flings must have ended by
			// themselves.
			EXPECT_TRUE(f.Impl().fling.container.empty());
		}
		for (const auto &[sixths, tops] : byTime) {
			// One entry for each rate. A smaller count would mean that a rate missed this time,
			// and the indexing below relies on the three.
			ASSERT_EQ(tops.size(), 3u);
			EXPECT_NEAR(tops[0], tops[1], 1e-3) << sixths << "/6 s";
			EXPECT_NEAR(tops[0], tops[2], 1e-3) << sixths << "/6 s";
		}
	}
}

TEST_P(PointerTouch, AFastFlingToTheEndReleasesTheBottomRim) {
	Fixture f(GetParam());
	f.view.SetTouchPointer(true);
	float x, y;
	f.Centre("row5", x, y);
	f.Move(x, y);
	f.Press(true);
	f.Move(x, y - 100 * f.dp, 0.02);
	f.Press(false, 0.0);
	ASSERT_EQ(f.Impl().fling.container, "list");
	double velocity = f.Impl().fling.velocity;
	double last = f.time;
	// Stops at the frame in which the fling ends, and after two seconds of frames at the latest,
	// so a fling that never ended could not hang the test.
	for (int frame = 1; frame <= 120 && !f.Impl().fling.container.empty(); frame++) {
		// Worked out before the frame runs, because the frame that hits the bottom ends the fling.
		// The speed falls by a factor of e every 0.325 s, counted from the previous frame.
		velocity = f.Impl().fling.velocity * std::exp(-(f.time + frame / 60.0 - last) / 0.325);
		ASSERT_TRUE(f.view.Layout(f.viewport, f.time + frame / 60.0));
		last = f.time + frame / 60.0;
	}
	const velmor::ui::Runtime::Impl::Rim &rim = f.Impl().rim;
	EXPECT_EQ(rim.container, "list");
	EXPECT_TRUE(rim.bottom);
	EXPECT_TRUE(rim.released);
	// The rim's strength is the speed at impact divided by 2000 dp/s and capped at 1: 1000 dp/s
	// would give 0.5, and 4000 dp/s gives 1.
	EXPECT_NEAR(rim.strength, std::fmin(std::fabs(velocity) / (2000.0 * f.dp), 1.0), 1e-4);
	// The rim is lit and released in the same frame, so it has had no time to fade yet.
	EXPECT_EQ(rim.strength, rim.releaseStrength);
	EXPECT_NEAR(f.ListTop(), 360 * f.dp, 0.01);
}

TEST_P(PointerTouch, AnAbsentPointerEndsTheTouch) {
	Fixture f(GetParam());
	f.view.SetTouchPointer(true);
	float x, y;
	f.Centre("row5", x, y);
	f.Move(x, y);
	f.Press(true);
	ASSERT_TRUE(f.Impl().touch.active);
	// A NaN coordinate tells the view that there is no pointer. The button is still down here, so
	// the touch has to end without a release.
	f.Move(std::numeric_limits<float>::quiet_NaN(), 0.0f);
	EXPECT_EQ(f.Impl().pointerPresent, 0);
	EXPECT_FALSE(f.Impl().touch.active);
}

TEST_P(PointerTouch, EveryWheelNotchScrollsOneStep) {
	Fixture f(GetParam());
	float x, y;
	f.Centre("row5", x, y);
	f.Move(x, y);
	// The sign of the count gives the direction and its size is ignored: 5 scrolls one step of 36
	// dp, 1 scrolls another, and -3 goes back one.
	f.view.PointerWheel(5, f.time);
	EXPECT_NEAR(f.ListTop(), 36 * f.dp, 0.01);
	f.view.PointerWheel(1, f.time);
	EXPECT_NEAR(f.ListTop(), 72 * f.dp, 0.01);
	f.view.PointerWheel(-3, f.time);
	EXPECT_NEAR(f.ListTop(), 36 * f.dp, 0.01);
}

TEST_P(PointerTouch, OverscrollAtTheTopLightsTheRimUntilRelease) {
	Fixture f(GetParam());
	f.view.SetTouchPointer(true);
	float x, y;
	f.Centre("row5", x, y);
	f.Move(x, y);
	f.Press(true);
	// The list is already at its top, so the pull cannot scroll and lights the top rim instead. 32
	// dp gives half strength.
	f.Move(x, y + 32 * f.dp);
	// Held by reference, so the checks after the release read the updated rim.
	const velmor::ui::Runtime::Impl::Rim &rim = f.Impl().rim;
	EXPECT_EQ(rim.container, "list");
	EXPECT_FALSE(rim.bottom);
	EXPECT_FALSE(rim.released);
	EXPECT_NEAR(rim.strength, 0.5f, 1e-5);
	// The finger waits a second before lifting. The strength must not fade meanwhile, and the
	// release time must be that of the lift and not of the last move.
	f.Press(false, 1.0);
	EXPECT_TRUE(rim.released);
	EXPECT_NEAR(rim.releaseStrength, 0.5f, 1e-5);
	EXPECT_NEAR(rim.releaseTime, f.time, 1e-9);
}

// A pointer far beyond the window must not turn the rim's strength into NaN.
TEST_P(PointerTouch, AnOverscrollOfHugeDistanceGivesAFullRim) {
	Fixture f(GetParam());
	f.view.SetTouchPointer(true);
	float x, y;
	f.Centre("row5", x, y);
	f.Move(x, y);
	f.Press(true);
	// Close to the largest float, about 3.4e38, so a further multiplication can overflow to
	// infinity, and infinity divided by infinity is NaN. The strength must come out as exactly 1.
	f.Move(x, 3e38f);
	EXPECT_EQ(f.Impl().rim.strength, 1.0f);
	f.Press(false);
	EXPECT_TRUE(std::isfinite(f.Impl().fling.velocity));
}

TEST_P(PointerTouch, ATapOnTheTabButtonQueuesItsEvent) {
	Fixture f(GetParam());
	float x, y;
	f.Centre("tab", x, y);
	f.Move(x, y);
	f.Press(true);
	f.Press(false);
	const std::vector<velmor::ui::ControlAction> actions = f.view.TakeActions();
	ASSERT_EQ(actions.size(), 1u);
	// An action entry carries either an event or an action. This button names an event, so the
	// action stays empty.
	EXPECT_EQ(actions[0].event, "tab_next");
	EXPECT_EQ(actions[0].action, "");
}

// Moves faster than the clock stay inside a bounded window of samples.
TEST_P(PointerTouch, MovesAtOneTimeKeepTheSampleWindowBounded) {
	Fixture f(GetParam());
	f.view.SetTouchPointer(true);
	float x, y;
	f.Centre("row5", x, y);
	f.Move(x, y);
	f.Press(true);
	for (int i = 0; i < 5000; i++) {
		// Calls the view directly to keep the time fixed. Samples that share one time never grow
		// old, so trimming by age alone would keep all 5000; a limit on the count is needed too.
		f.view.PointerMove(x, y - static_cast<float>(i % 50), f.time);
	}
	EXPECT_LE(f.Impl().touch.samples.size(), 256u);
	EXPECT_TRUE(f.Impl().touch.active);
}

// Without this the parameterised tests above would not run at all. The PointerHit tests below are
// not part of it and run once.
INSTANTIATE_TEST_SUITE_P(Ratios, PointerTouch, ::testing::Values(1.0f, 2.0f));

// A button names an action or a declared event, never both.
TEST(PointerHit, AButtonEventMustBeDeclared) {
	// CONTROL is a placeholder filled in for each case. The search for it is case-sensitive, so it
	// does not match the "control" key before it.
	const std::string button = R"({"id": "b", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}}, "control": {"role": "button", CONTROL, "label": "#str_velmor_menu_quit", "states": "fb"}})";
	const struct {
		const char *control;
		const char *events;
		const char *error;
	} cases[] = {
	    {R"("event": "e")", R"({"e": []})", ""},
	    {R"("event": "f")", R"({"e": []})", "Unknown control event"},
	    {R"("event": "e", "action": "go")", R"({"e": []})", "Controls require exactly one action or event"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.control);
		std::string node = button;
		node.replace(node.find("CONTROL"), 7, c.control);
		const std::string page = WithFeedbackTimelines(
		    R"({"format": "retained-ui", "version": 1, "id": "ev", "actions": {"go": {"operation": "session.menu", "arguments": {}}}, "events": )" +
		    std::string(c.events) + R"(, "root": {"id": "root", "type": "group", "children": [)" + node + "]}}");
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool loaded = document.Load(page, diagnostics);
		// An empty error text marks the case that must load.
		EXPECT_EQ(loaded, c.error[0] == '\0');
		if (!loaded) {
			// Stops the test if there is no diagnostic, because the next line reads the first one.
			ASSERT_FALSE(diagnostics.empty());
			EXPECT_EQ(diagnostics[0].message, c.error);
		} else {
			EXPECT_EQ(document.Model().FindNode("b")->control->event, "e");
		}
	}
}

// What input reaches under the pointer: the control's own element, or what lies below it once the
// control is refused, and then nothing is hovered.
TEST(PointerHit, ShapeOpacityAndModalScopeDecideWhatIsHit) {
	Fixture f(1.0f);
	float x, y;
	f.Centre("go", x, y);
	f.Move(x, y);
	EXPECT_EQ(velmor::ui::detail::HitElement(f.Impl()), f.Element("go"));
	EXPECT_EQ(f.view.HoveredControl(), "go");
	// Under an ancestor with opacity 0.005.
	f.Centre("faint", x, y);
	f.Move(x, y);
	// The button is refused because of its ancestor's opacity, and the hit falls to that ancestor,
	// which has no control, so nothing is hovered.
	EXPECT_EQ(velmor::ui::detail::HitElement(f.Impl()), f.Element("fade"));
	EXPECT_EQ(f.view.HoveredControl(), "");
	// Inside the box but outside the shape.
	f.Centre("shaped", x, y);
	f.Move(x, y);
	// Establishes that the centre hits while there is no mask, so the miss further down can be put
	// down to the mask.
	EXPECT_EQ(velmor::ui::detail::HitElement(f.Impl()), f.Element("shaped"));
	EXPECT_EQ(f.view.HoveredControl(), "shaped");
	auto *shape = dynamic_cast<velmor::ui::VectorElement *>(f.Element("shaped"));
	ASSERT_NE(shape, nullptr);
	// A mask painted over the left quarter only: the centre misses it.
	shape->maskArtwork.Configure({VectorRectPath(0.0, 0.0, 0.25, 1.0, {1.0, 1.0, 1.0, 1.0})}, shape->host,
	                             shape->statistics);
	shape->hasMask = true;
	// Moving to the same point again makes the view work out the hovered control anew, now with
	// the mask in place.
	f.Move(x, y);
	EXPECT_EQ(velmor::ui::detail::HitElement(f.Impl()), f.Element("shape"));
	EXPECT_EQ(f.view.HoveredControl(), "");
	shape->hasMask = false;
	// A non-focusable control outside the open modal.
	f.Impl().interaction.modalStack.push_back({"list", "", true});
	EXPECT_EQ(velmor::ui::detail::HitElement(f.Impl()), f.Element("shape"));
	f.Impl().interaction.modalStack.clear();
	// With the modal gone the same point hits the button again, so the refusal came from the modal
	// scope and left nothing behind.
	EXPECT_EQ(velmor::ui::detail::HitElement(f.Impl()), f.Element("shaped"));
	// Each element is judged once per call, however many candidates lead through it.
	const uint64_t before = f.Impl().Statistics().hitFilterEvaluations;
	velmor::ui::detail::HitElement(f.Impl());
	const uint64_t once = f.Impl().Statistics().hitFilterEvaluations - before;
	EXPECT_GE(once, 1u);
	velmor::ui::detail::HitElement(f.Impl());
	// The second call costs exactly as much as the first: verdicts are shared within a call but
	// not kept for the next, which could otherwise see outdated ones.
	EXPECT_EQ(f.Impl().Statistics().hitFilterEvaluations - before, 2 * once);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
