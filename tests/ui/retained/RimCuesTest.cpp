// The runtime's own feedback on the recording host: the touch rim band a drag or fling past a
// list's end shows (its edge, height, opacity and fade, read from the element that draws it) and
// the focus cues queued when input moves the light.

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
using velmor::ui::MenuInput;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::Viewport;

// Builds one dp length as a JSON property value. std::to_string writes six decimals, so 40 becomes
// "40.000000", which is still a valid JSON number.
std::string Length(double dp) {
	return R"({"type": "length", "value": )" + std::to_string(dp) + R"(, "unit": "dp"})";
}

// Each button carries the same action, "go", whatever its id, so tests tell buttons apart by id
// alone. The id goes into the JSON unescaped and must hold no quotes or backslashes.
std::string Button(const std::string &id, double width, double height) {
	return R"({"id": ")" + id + R"(", "type": "group", "properties": {"width": )" + Length(width) + R"(, "height": )" +
	       Length(height) + R"(, "background-color": {"type": "color", "value": [0.2, 0.2, 0.2, 1]}},
 "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}})";
}

// Rows are 20 dp high and named id.r0, id.r1 and so on. The content height is therefore rows * 20
// dp, and it must exceed the given height for the list to scroll: 30 rows make 600 dp inside 240,
// 5 rows make 100 dp inside 40.
std::string List(const std::string &id, double height, int rows) {
	std::string children;
	for (int i = 0; i < rows; i++) {
		children += (i == 0 ? "" : ", ") + Button(id + ".r" + std::to_string(i), 200, 20);
	}
	return R"({"id": ")" + id + R"(", "type": "group", "properties": {"overflow": {"type": "keyword", "value": "auto"},
 "width": )" + Length(200) + R"(, "height": )" +
	       Length(height) + R"(}, "children": [)" + children + "]}";
}

// Buttons "go" and "other" (40 x 20 dp, stacked), the list "list" (240 dp, 30 button rows) and the
// list "small" (40 dp, 5 rows).
std::string Page() {
	return WithFeedbackTimelines(R"({"format": "retained-ui", "version": 1, "id": "rim",
 "actions": {"go": {"operation": "session.menu", "arguments": {}}},
 "root": {"id": "root", "type": "group", "children": [)" +
	                             Button("go", 40, 20) + ", " + Button("other", 40, 20) + ", " + List("list", 240, 30) +
	                             ", " + List("small", 40, 5) + "]}}");
}

// One loaded page with its own clock. Pointer and layout calls take absolute times, so the helpers
// advance the shared time before each call and it never runs backwards between them. Positions are
// in the pixels the view lays out, hence tests multiply dp distances by dp.
struct Fixture {
	explicit Fixture(float ratio = 1.0f) {
		viewport.density = ratio;
		dp = ratio;
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(Page(), diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		EXPECT_TRUE(view.LoadDocument(document, "guis/test/rim.rui", diagnostics));
		// The first layout gives the elements their boxes; Centre and the scroll sizes mean
		// nothing before it.
		Frame(0.01);
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	Rml::Element *Element(const std::string &id) { return Impl().CanonicalElement(id); }
	void Frame(double dt) {
		time += dt;
		ASSERT_TRUE(view.Layout(viewport, time));
	}
	// Takes the middle of the border box as last laid out, so a scroll or style change needs a
	// Frame before this is called.
	void Centre(const std::string &id, float &x, float &y) {
		Rml::Element *element = Element(id);
		const Rml::Vector2f at = element->GetAbsoluteOffset(Rml::BoxArea::Border);
		const Rml::Vector2f size = element->GetBox().GetSize(Rml::BoxArea::Border);
		x = at.x + size.x / 2;
		y = at.y + size.y / 2;
	}
	void Move(float x, float y, double dt = 0.01) {
		time += dt;
		view.PointerMove(x, y, time);
	}
	void Press(bool down, double dt = 0.01) {
		time += dt;
		view.PointerButton(down, time);
	}
	// A finger down on the list's row and moved by dy dp, still down, then one layout.
	void Pull(const std::string &row, float dy) {
		view.SetTouchPointer(true);
		Centre(row, x, y);
		Move(x, y);
		Press(true);
		Move(x, y + 4 * dp);
		Move(x, y + dy * dp);
		Frame(0.001);
	}
	Rml::Element *Rim() { return Impl().rimElement; }
	// Dereferences the element without a check, so assert Shown() first.
	float Opacity() { return Rim()->GetComputedValues().opacity; }
	bool Shown() { return Rim() != nullptr && Rim()->GetComputedValues().display != Rml::Style::Display::None; }

	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	Viewport viewport;
	float dp = 1.0f;
	float x = 0.0f;
	float y = 0.0f;
	double time = 1.0;
};

// The parameter is the density ratio. Sizes and finger distances scale with it, while opacities
// must come out the same at each ratio.
class RimCues : public ::testing::TestWithParam<float> {};

TEST_P(RimCues, APullPastTheTopShowsTheBandAsStrongAsThePull) {
	for (const float pull : {32.0f, 64.0f, 90.0f}) {
		SCOPED_TRACE(pull);
		// A fresh fixture for each distance, so no finger state or band carries over from the
		// previous pull.
		Fixture f(GetParam());
		f.Pull("list.r1", pull);
		ASSERT_TRUE(f.Shown());
		EXPECT_EQ(f.Rim()->GetId(), "tz-touch-rim");
		// Strength grows linearly and reaches full at 64 dp: 32 gives 0.5, 64 gives 1, and 90 is
		// held at 1.
		EXPECT_NEAR(f.Opacity(), std::min(pull / 64.0f, 1.0f), 1e-4);
		Rml::Element *list = f.Element("list");
		const Rml::Vector2f at = f.Rim()->GetAbsoluteOffset(Rml::BoxArea::Border);
		const Rml::Vector2f listAt = list->GetAbsoluteOffset(Rml::BoxArea::Padding);
		EXPECT_NEAR(at.x, listAt.x, 0.01);
		EXPECT_NEAR(at.y, listAt.y, 0.01);
		// The 240 dp list is tall enough for the full band height; the small list further down
		// gets less.
		EXPECT_NEAR(f.Rim()->GetBox().GetSize().y, 28.5f * f.dp, 0.01);
		EXPECT_NEAR(f.Rim()->GetBox().GetSize().x, list->GetClientWidth(), 0.01);
		// The band lies over the rows, so it must not take pointer input from them.
		EXPECT_EQ(f.Rim()->GetComputedValues().pointer_events, Rml::Style::PointerEvents::None);
	}
}

TEST_P(RimCues, ReleaseFadesTheBandLinearlyAndABackwardDragRemovesIt) {
	Fixture f(GetParam());
	f.Pull("list.r1", 32);
	ASSERT_NEAR(f.Opacity(), 0.5f, 1e-4);
	f.Press(false);
	const double released = f.Impl().rim.releaseTime;
	ASSERT_TRUE(f.Impl().rim.released);
	for (int step = 1; step <= 4; step++) {
		// Sets the clock from the recorded release time instead of stepping it, so the fade's age
		// is exact. From 0.5 the opacity goes 0.375, 0.25, 0.125, then 0 at a quarter of a second.
		// These steps are exact in binary, so the last one lands on zero and takes the hidden
		// branch.
		f.time = released + step * 0.0625;
		ASSERT_TRUE(f.view.Layout(f.viewport, f.time));
		const float expected = 0.5f * std::max(0.0f, 1.0f - 4.0f * static_cast<float>(step * 0.0625));
		if (expected > 0.0f) {
			EXPECT_NEAR(f.Opacity(), expected, 1e-4) << step;
		} else {
			EXPECT_FALSE(f.Shown()) << step;
			EXPECT_TRUE(f.Impl().rim.container.empty());
		}
	}
	// One element for the view's life: a second pull reuses it.
	Rml::Element *made = f.Rim();
	f.Pull("list.r1", 40);
	EXPECT_EQ(f.Rim(), made);
	ASSERT_TRUE(f.Shown());
	// Back inside the range with the finger down: gone at once.
	f.Move(f.x, f.y - 5 * f.dp);
	// The finger is now 5 dp above its press point, which scrolls the list down instead of pulling
	// past its top.
	f.Frame(0.001);
	EXPECT_FALSE(f.Shown());
}

TEST_P(RimCues, AFlingIntoTheEndShowsTheBandAlreadyFading) {
	Fixture f(GetParam());
	Rml::Element *list = f.Element("list");
	// Leaves 60 dp before the end, a scroll offset of 300 dp. Row 20 then has its centre 110 dp
	// below the list's top, in view for the finger to land on.
	list->SetScrollTop(list->GetScrollHeight() - list->GetClientHeight() - 60 * f.dp);
	f.Frame(0.01);
	f.view.SetTouchPointer(true);
	f.Centre("list.r20", f.x, f.y);
	f.Move(f.x, f.y);
	f.Press(true);
	// Moving the finger up scrolls towards the end: 20 dp in 10 ms, short of the 60 dp left, so
	// the fling and not the drag has to reach it.
	f.Move(f.x, f.y - 10 * f.dp, 0.005);
	f.Move(f.x, f.y - 20 * f.dp, 0.005);
	// Released at the same instant as the last move, so no pause comes between the motion and the
	// release.
	f.Press(false, 0.0);
	ASSERT_EQ(f.Impl().fling.container, "list");
	// Stops at the first frame with a band, so the opacity is read before the fade has run out.
	// The limit of 20 frames keeps a fling that never arrives from looping forever.
	for (int frame = 0; frame < 20 && f.Impl().rim.container.empty(); frame++) {
		f.Frame(1.0 / 60);
	}
	ASSERT_TRUE(f.Shown());
	EXPECT_TRUE(f.Impl().rim.released);
	EXPECT_TRUE(f.Impl().rim.bottom);
	EXPECT_GT(f.Opacity(), 0.0f);
	// At the bottom edge of the client area.
	const float bottom = list->GetAbsoluteOffset(Rml::BoxArea::Padding).y + list->GetClientHeight();
	EXPECT_NEAR(f.Rim()->GetAbsoluteOffset().y + f.Rim()->GetBox().GetSize().y, bottom, 0.01);
	const float first = f.Opacity();
	f.Frame(1.0 / 60);
	EXPECT_LT(f.Opacity(), first);
}

TEST_P(RimCues, ASmallContainerGetsHalfItsHeightAndHidingItRemovesTheBand) {
	Fixture f(GetParam());
	f.Pull("small.r0", 64);
	ASSERT_TRUE(f.Shown());
	// Half of 40 dp is 20, less than the 28.5 dp a tall list gets, so the half applies.
	EXPECT_NEAR(f.Rim()->GetBox().GetSize().y, 20 * f.dp, 0.01);
	ASSERT_TRUE(f.Element("small")->SetProperty("display", "none"));
	f.view.InvalidateLayout();
	// The layout that lays the hidden list out is the one before the rim sees it.
	f.Frame(0.001);
	f.Frame(0.001);
	EXPECT_FALSE(f.Shown());
	EXPECT_TRUE(f.Impl().rim.container.empty());
}

INSTANTIATE_TEST_SUITE_P(Ratios, RimCues, ::testing::Values(1.0f, 2.0f));

// A plain test can share this suite name because the parameterised ones are registered under the
// "Ratios/" prefix. It needs no fixture, since the node is built without a view.
TEST(RimCues, TheRimNodeIsOneUnitSquareWithAFadingLinearFill) {
	using namespace velmor::ui;
	for (const bool bottom : {false, true}) {
		SCOPED_TRACE(bottom);
		const Node node = Runtime::Impl::RimNode(bottom);
		EXPECT_EQ(node.id, "tz-touch-rim");
		EXPECT_EQ(node.type, "vector");
		ASSERT_EQ(node.paths.size(), 1u);
		const VectorPath &path = node.paths[0];
		EXPECT_EQ(path.id, "rim");
		const PathOp ops[] = {PathOp::Move, PathOp::Line, PathOp::Line, PathOp::Line, PathOp::Close};
		const double corners[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
		ASSERT_EQ(path.commands.size(), 5u);
		for (size_t i = 0; i < 5; i++) {
			EXPECT_EQ(path.commands[i].op, ops[i]);
			// Close carries no point, so only the first four commands have a corner to compare.
			// Corners are pure fractions with no dp part, which makes the shape stretch with
			// whatever box the band is given.
			if (i < 4) {
				EXPECT_EQ(path.commands[i].points[0].x.fraction, corners[i][0]);
				EXPECT_EQ(path.commands[i].points[0].y.fraction, corners[i][1]);
				EXPECT_EQ(path.commands[i].points[0].x.dp, 0.0);
				EXPECT_EQ(path.commands[i].points[0].y.dp, 0.0);
			}
		}
		EXPECT_EQ(path.fill.type, PaintType::Linear);
		EXPECT_EQ(path.fill.from.y.fraction, 0.0);
		EXPECT_EQ(path.fill.to.y.fraction, 1.0);
		ASSERT_EQ(path.fill.stops.size(), 2u);
		// Both stops have the same colour and differ only in alpha, so the band fades out without
		// shifting hue.
		for (const GradientStop &stop : path.fill.stops) {
			EXPECT_NEAR(stop.colour.r * 255, 98, 1e-9);
			EXPECT_NEAR(stop.colour.g * 255, 105, 1e-9);
			EXPECT_NEAR(stop.colour.b * 255, 52, 1e-9);
		}
		EXPECT_EQ(path.fill.stops[0].at, 0.0);
		EXPECT_EQ(path.fill.stops[1].at, 1.0);
		// The strong end sits on the container's edge: at the top of the box for a top band, at
		// the bottom for a bottom band.
		EXPECT_EQ(path.fill.stops[0].colour.a, bottom ? 0.0 : 0.74);
		EXPECT_EQ(path.fill.stops[1].colour.a, bottom ? 0.74 : 0.0);
		EXPECT_EQ(path.stroke.paint.type, PaintType::None);
		EXPECT_EQ(path.stroke.widthDp, VectorStroke().widthDp);
		EXPECT_EQ(path.fillRule, FillRule::NonZero);
		EXPECT_EQ(path.blend, PathBlend::Normal);
		EXPECT_FALSE(path.antialias);
	}
}

TEST(RimCues, MovingTheLightToAnotherControlQueuesOneFocusCue) {
	Fixture f;
	float x, y;
	f.Centre("go", x, y);
	f.Move(x, y);
	// Discards whatever the first move onto "go" queued, so the cases start with an empty queue.
	f.view.TakeCues();
	const struct {
		const char *name;
		const char *to; // a control to point at, else a menu or wheel input
		// Read only when there is no control to point at; the pointer rows just fill the field.
		MenuInput input;
		size_t cues;
		const char *control;
	} cases[] = {
	    {"within the same button", "go", MenuInput::Down, 0, ""},
	    {"onto another button", "other", MenuInput::Down, 1, "other"},
	    {"onto a scroll bar", "go", MenuInput::Down, 0, ""}, // "go" plays the scroll bar below
	    {"a menu move", nullptr, MenuInput::Down, 1, "other"},
	};
	// The cases share one view and depend on their order: each starts with the light where the
	// previous one left it.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (std::string(c.name) == "onto a scroll bar") {
			// Changes the role in the runtime's own interaction state. The pointer then really
			// moves from "other" to "go", and the role alone accounts for the silence.
			f.Impl().interaction.items.at("go").control.role = velmor::ui::ControlRole::Scrollbar;
		}
		if (c.to != nullptr) {
			f.Centre(c.to, x, y);
			f.Move(x + (std::string(c.name) == "within the same button" ? 3.0f : 0.0f), y);
		} else {
			// Puts the light on "go" first, so Down has "other" to move to. The single cue
			// expected below also shows that this call adds none of its own.
			ASSERT_TRUE(f.view.FocusControl("go", f.time));
			f.time += 0.01;
			f.view.MenuAction(c.input, true, f.time);
			f.view.MenuAction(c.input, false, f.time);
		}
		const std::vector<velmor::ui::InteractionCue> cues = f.view.TakeCues();
		ASSERT_EQ(cues.size(), c.cues);
		if (c.cues != 0) {
			EXPECT_EQ(cues[0].kind, 0u);
			if (c.control[0] != '\0') {
				EXPECT_EQ(cues[0].control, c.control);
			}
		}
	}
	// Programmatic focus is no input: silent.
	ASSERT_TRUE(f.view.FocusControl("other", f.time));
	EXPECT_TRUE(f.view.TakeCues().empty());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
