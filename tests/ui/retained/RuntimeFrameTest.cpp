// The viewport arithmetic, and a view laid out and painted frame by frame on a host that supplies
// only what every host must (and, for model scenes, one that renders them).

#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/Viewport.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::ModelScene;
using velmor::ui::ModelSceneSpec;
using velmor::ui::Runtime;
using velmor::ui::RuntimeStatistics;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::Viewport;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Reads a demo page byte for byte. A file that cannot be opened yields an empty string and no
// error here, so callers have to check the load that follows.
std::string Demo(const std::string &name) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/" + name, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

Viewport Sized(int32_t width, int32_t height) {
	Viewport v;
	v.width = width;
	v.height = height;
	return v;
}

TEST(ViewportTest, TheArithmeticFollowsItsTable) {
	const Viewport plain;
	EXPECT_EQ(plain.DpRatio(), 1.0f);
	EXPECT_EQ(plain.TextRatio(), 1.0f);
	EXPECT_EQ(plain.SafeWidth(), 1280.0f);
	EXPECT_EQ(plain.SafeHeight(), 720.0f);

	// The scale is held to 0.75 through 2, and zero or NaN counts as 1. The fit is applied after
	// that clamp, so 1.0 with fit 0.5 gives 0.5, below the clamp's lower end, and 2.0 with fit 0.5
	// gives 1.0. A fit of 0 or above 1 counts as 1.
	struct RatioCase {
		float scale;
		float fitScale;
		float expected;
	};
	for (const RatioCase c : {RatioCase{0.5f, 1.0f, 0.75f}, {3.0f, 1.0f, 2.0f}, {0.0f, 1.0f, 1.0f}, {NaN, 1.0f, 1.0f},
	                          {1.0f, 1.5f, 1.0f}, {1.0f, 0.0f, 1.0f}, {1.0f, 0.5f, 0.5f}, {2.0f, 0.5f, 1.0f}}) {
		Viewport v;
		v.scale = c.scale;
		v.fitScale = c.fitScale;
		EXPECT_EQ(v.DpRatio(), c.expected) << c.scale << " " << c.fitScale;
	}

	Viewport wide = Sized(1280, 720);
	// An old fit must not survive: 1280 x 720 already covers the minimum, so the value goes back
	// to 1. The smaller view below gets min(320 / 640, 240 / 480) = 0.5.
	wide.fitScale = 0.25f;
	wide.FitToMinimum(640.0f, 480.0f);
	EXPECT_EQ(wide.fitScale, 1.0f);
	Viewport small = Sized(320, 240);
	small.FitToMinimum(640.0f, 480.0f);
	EXPECT_EQ(small.fitScale, 0.5f);
	EXPECT_EQ(small.DpRatio(), 0.5f);
	Viewport refused = Sized(320, 240);
	// A NaN minimum cannot be compared, so the fit stays at 1.
	refused.FitToMinimum(NaN, 480.0f);
	EXPECT_EQ(refused.fitScale, 1.0f);

	// With a reference size the base ratio is min(1920 / 960, 1080 / 720) = 1.5, and the density
	// of 3 does not enter. The scale of 2 and the fit of 0.5 cancel each other out.
	Viewport reference = Sized(1920, 1080);
	reference.referenceWidth = 960.0f;
	reference.referenceHeight = 720.0f;
	reference.density = 3.0f;
	reference.scale = 2.0f;
	reference.fitScale = 0.5f;
	EXPECT_EQ(reference.DpRatio(), 1.5f);
	// The inset comes off the height before the division: (1080 - 100) / 720 is about 1.36, still
	// smaller than the width's 2, so the height decides.
	reference.safeTop = 100.0f;
	EXPECT_FLOAT_EQ(reference.DpRatio(), 980.0f / 720.0f);

	// Negative and infinite insets count as zero, so the width stays 100. The vertical insets add
	// up to more than the height, 50 - 60 = -10, and the result is raised to 1. Only a viewport
	// with no width at all gives 0.
	Viewport insets = Sized(100, 50);
	insets.safeLeft = -10.0f;
	insets.safeRight = INF;
	insets.safeTop = 30.0f;
	insets.safeBottom = 30.0f;
	EXPECT_EQ(insets.SafeWidth(), 100.0f);
	EXPECT_EQ(insets.SafeHeight(), 1.0f);
	EXPECT_EQ(Sized(0, 50).SafeWidth(), 0.0f);

	// The text ratio is held to 1 through 2, and NaN reads as 1.
	for (const auto &[given, read] : {std::pair{0.5f, 1.0f}, {3.0f, 2.0f}, {NaN, 1.0f}, {1.25f, 1.25f}}) {
		Viewport v;
		v.textRatio = given;
		EXPECT_EQ(v.TextRatio(), read) << given;
	}

	// A window scale of 0 counts as 1. The point is scaled first and the origin subtracted
	// afterwards: x = 10 * 1 - 5 = 5 and y = 10 * 2 - 1 = 19. Subtracting first would give 18 for
	// y.
	Viewport window;
	window.windowScaleX = 0.0f;
	window.windowScaleY = 2.0f;
	window.originX = 5.0f;
	window.originY = 1.0f;
	float x = 0.0f;
	float y = 0.0f;
	window.WindowToDocument(10.0f, 10.0f, x, y);
	EXPECT_EQ(x, 5.0f);
	EXPECT_EQ(y, 19.0f);
}

// A host that renders model scenes and says what it was asked.
class SceneHost : public RecordingRetainedHost {
public:
	bool RenderModelScene(uint64_t lease, const ModelScene &, int width, int height, double time,
	                      std::string &imageSource, std::string &) override {
		renders.push_back({lease, width, height, time});
		imageSource = "gfx/scene.tga";
		return true;
	}
	// Answers from a plain field, so a test can switch timing on or off between two frames of the
	// same view.
	bool CollectTimings() const override { return timings; }

	struct Render {
		uint64_t lease;
		int width;
		int height;
		double time;
	};
	std::vector<Render> renders;
	bool timings = false;
};

// A scene of one root model, every other field at its default.
ModelSceneSpec OnePart() {
	ModelSceneSpec spec;
	spec.parts.emplace_back();
	spec.parts[0].model.literal = std::string("models/preview");
	return spec;
}

// A loaded demo page on a recording host. The host is declared before the view so that it exists
// first and is destroyed after it.
struct Fixture {
	explicit Fixture(const char *page = "two_boxes.rui") {
		std::vector<Diagnostic> diagnostics;
		// A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a constructor.
		// The test body therefore still runs after a failed load.
		EXPECT_TRUE(view.LoadDocument(Demo(page), std::string("guis/demo/") + page, diagnostics));
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	// The lookup result is dereferenced directly, so the id has to name an element of the loaded
	// page.
	Rml::Element &Element(const std::string &id) { return *Impl().CanonicalElement(id); }
	// Gives the "left" box a scene, as a model node's would be.
	void AddScene() {
		// The entry keeps the addresses of the fixture's spec and of the element, so both have to
		// stay where they are while frames are run.
		Impl().modelScenes.push_back({"left", &spec, &Element("left"), 0});
	}

	SceneHost host;
	Runtime view{host};
	ModelSceneSpec spec = OnePart();
};

TEST(RuntimeLayoutTest, AnEmptyViewportCancelsAndStillPlaysFeedback) {
	Fixture f;
	// A normal layout first, so the hover, the held pointer and the cleared flag set below are
	// changes to a settled view that the empty viewport then has to undo.
	ASSERT_TRUE(f.view.Layout(Viewport(), 1.0));
	f.Impl().interaction.hovered = "left";
	f.Impl().interaction.pointerHeld = true;
	f.Impl().interaction.layoutInvalid = false;
	EXPECT_FALSE(f.view.Layout(Sized(0, 720), 2.5));
	EXPECT_TRUE(f.Impl().interaction.hovered.empty());
	EXPECT_FALSE(f.Impl().interaction.pointerHeld);
	EXPECT_TRUE(f.Impl().interaction.layoutInvalid);
	// Although the call returns false, the time and the new size are kept. With the layout marked
	// invalid as well, the next usable viewport is laid out afresh.
	EXPECT_EQ(f.Impl().now, 2.5);
	EXPECT_EQ(f.Impl().viewport.width, 0);
	EXPECT_EQ(f.Impl().viewport.height, 720);
	// Nothing shown: false, nothing changes.
	SceneHost host;
	Runtime empty(host);
	EXPECT_FALSE(empty.Layout(Viewport(), 1.0));
}

TEST(RuntimeLayoutTest, TheClockOnlyMovesForward) {
	Fixture f;
	ASSERT_TRUE(f.view.Layout(Viewport(), 4.0));
	// NaN, infinity, a negative time and a time before the current 4.0 are ignored for the clock,
	// yet the layout itself still succeeds.
	for (const double time : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 3.0}) {
		EXPECT_TRUE(f.view.Layout(Viewport(), time));
		EXPECT_EQ(f.Impl().now, 4.0) << time;
	}
	EXPECT_TRUE(f.view.Layout(Viewport(), 4.5));
	EXPECT_EQ(f.Impl().now, 4.5);
}

TEST(RuntimeLayoutTest, TheCoreIsUpdatedOnlyWhenSomethingChanged) {
	Fixture f;
	// The first frame has to update the core once. The later ones, with the same viewport and only
	// the time moving on, must not.
	ASSERT_TRUE(f.view.Frame(Viewport(), 1.0));
	EXPECT_EQ(f.view.Statistics().layoutUpdates, 1u);
	ASSERT_TRUE(f.view.Frame(Viewport(), 2.0));
	EXPECT_EQ(f.view.Statistics().layoutUpdates, 0u);
	ASSERT_TRUE(f.view.Frame(Viewport(), 3.0));
	EXPECT_EQ(f.view.Statistics().layoutUpdates, 0u);
	// The core's next update time comes due.
	f.Impl().nextUpdate = 3.5;
	ASSERT_TRUE(f.view.Frame(Viewport(), 3.5));
	EXPECT_EQ(f.view.Statistics().layoutUpdates, 1u);
	// The update that came due at 3.5 is used up by one frame, so the frame at 4.0 does no work.
	ASSERT_TRUE(f.view.Frame(Viewport(), 4.0));
	EXPECT_EQ(f.view.Statistics().layoutUpdates, 0u);
	// The time stays at 4.0 from here on, so each further update is caused by the invalidation or
	// the viewport and not by the clock.
	f.view.InvalidateLayout();
	ASSERT_TRUE(f.view.Frame(Viewport(), 4.0));
	EXPECT_EQ(f.view.Statistics().layoutUpdates, 1u);
	// A changed density is a changed viewport, and the core is given the new ratio.
	Viewport dense;
	dense.density = 1.5f;
	ASSERT_TRUE(f.view.Frame(dense, 4.0));
	EXPECT_EQ(f.view.Statistics().layoutUpdates, 1u);
	// The box is 200 wide at ratio 1, and 200 * 1.5 = 300 shows that the new ratio reached the
	// core's layout.
	EXPECT_EQ(f.Element("left").GetOffsetWidth(), 300.0f);
	// A NaN inset never compares equal.
	Viewport odd;
	odd.density = 1.5f;
	odd.safeLeft = NaN;
	ASSERT_TRUE(f.view.Frame(odd, 4.0));
	EXPECT_EQ(f.view.Statistics().layoutUpdates, 1u);
}

TEST(RuntimeLayoutTest, AHiddenSubtreeIsNotUpdated) {
	Fixture f;
	ASSERT_TRUE(f.view.Frame(Viewport(), 1.0));
	Rml::Element &page = f.Element("page");
	Rml::Element &left = f.Element("left");
	page.SetProperty("display", "none");
	f.view.InvalidateLayout();
	// This frame settles the hidden state before the child is changed, so the next one measures
	// only the child's change.
	ASSERT_TRUE(f.view.Frame(Viewport(), 2.0));
	left.SetProperty("width", "10px");
	f.view.InvalidateLayout();
	ASSERT_TRUE(f.view.Frame(Viewport(), 3.0));
	// The core's update does run, because the layout was invalidated, but it styles no element:
	// the changed width waits inside the hidden subtree.
	EXPECT_EQ(f.view.Statistics().layoutUpdates, 1u);
	EXPECT_EQ(f.Impl().context->GetUpdateStatistics().elements_styled, 0);
	page.SetProperty("display", "block");
	f.view.InvalidateLayout();
	ASSERT_TRUE(f.view.Frame(Viewport(), 4.0));
	// The width set while the page was hidden has not been lost; it is applied once the page is
	// shown again.
	EXPECT_EQ(left.GetOffsetWidth(), 10.0f);
}

TEST(RuntimeFrameTest, AHostWithoutModelScenesFailsEveryFrame) {
	// Adds no override, so it keeps the recording host's inherited answer to RenderModelScene,
	// unlike SceneHost.
	struct PlainHost : RecordingRetainedHost {
	} host;
	Runtime view(host);
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(view.LoadDocument(Demo("two_boxes.rui"), "guis/demo/two_boxes.rui", diagnostics));
	const ModelSceneSpec spec = OnePart();
	Runtime::Impl &impl = RuntimeTestAccess::Impl(view);
	impl.modelScenes.push_back({"left", &spec, impl.CanonicalElement("left"), 0});
	for (int frame = 0; frame < 2; frame++) {
		EXPECT_FALSE(view.Frame(Viewport(), 1.0 + frame));
	}
	// Two failed frames leave two lines: the message is repeated for each frame, not just logged
	// the first time.
	EXPECT_EQ(host.Logged("Model previews are unavailable on this host"), 2);
	for (const RecordingRetainedHost::LogLine &line : host.logs) {
		EXPECT_TRUE(line.serious) << line.text;
	}
	// A scene that cannot be rendered fails the frame before any of the page is drawn.
	EXPECT_TRUE(host.draws.empty());
	// Hidden, the scene is skipped and the page draws.
	impl.CanonicalElement("left")->SetProperty("display", "none");
	view.InvalidateLayout();
	EXPECT_TRUE(view.Frame(Viewport(), 3.0));
	EXPECT_FALSE(host.draws.empty());
}

TEST(RuntimeFrameTest, AModelSceneRendersAtItsProjectedSize) {
	Fixture f;
	f.AddScene();
	// The transform enlarges the 200 x 200 box on screen only, and the scene is rendered for what
	// is seen: 200 * 3 = 600 on each side.
	f.Element("left").SetProperty("transform", "scale(3)");
	EXPECT_FALSE(f.view.Frame(Viewport(), 1.5));
	ASSERT_EQ(f.host.renders.size(), 1u);
	EXPECT_EQ(f.host.renders[0].width, 600);
	EXPECT_EQ(f.host.renders[0].height, 600);
	EXPECT_EQ(f.host.renders[0].time, 1.5);
	EXPECT_NE(f.host.renders[0].lease, 0u);
	// The element takes no picture yet.
	EXPECT_EQ(f.host.Logged("Model scene has no retained image projection"), 1);
	// Reduced motion renders at time 0; the lease is reused.
	f.view.SetReducedMotion(true, 2.0);
	EXPECT_FALSE(f.view.Frame(Viewport(), 2.0));
	ASSERT_EQ(f.host.renders.size(), 2u);
	EXPECT_EQ(f.host.renders[1].time, 0.0);
	EXPECT_EQ(f.host.renders[1].lease, f.host.renders[0].lease);
}

TEST(RuntimeFrameTest, AProjectionPastTheBudgetFails) {
	Fixture f;
	f.AddScene();
	// 200 * 41 = 8200 on a side, which is refused before the host is asked to render.
	f.Element("left").SetProperty("transform", "scale(41)");
	EXPECT_FALSE(f.view.Frame(Viewport(), 1.0));
	EXPECT_EQ(f.host.Logged("Projected model scene exceeds its render-target budget"), 1);
	EXPECT_TRUE(f.host.renders.empty());

	// The larger of the two axis ratios, never below 1, scales both sides, and each is rounded up.
	// For 600.5 x 100 it is 3.0025, which gives 600.5 and 300.25, so 601 x 301. A 100 x 50 box
	// keeps the full 200 x 100. The limit falls between 5792 x 2896 (16,773,632 pixels) and 5794 x
	// 2897 (16,785,218). NaN and infinite boxes are refused.
	struct TargetCase {
		double boxWidth;
		double boxHeight;
		bool fits;
		int width;
		int height;
	};
	const double nan = std::nan("");
	const double inf = std::numeric_limits<double>::infinity();
	// A 200 x 100 border box.
	for (const TargetCase c : {TargetCase{200.0, 100.0, true, 200, 100}, {100.0, 50.0, true, 200, 100},
	                           {600.5, 100.0, true, 601, 301}, {5792.0, 100.0, true, 5792, 2896},
	                           {5794.0, 100.0, false, 0, 0}, {8200.0, 100.0, false, 0, 0}, {5000.0, 4000.0, false, 0, 0},
	                           {nan, 100.0, false, 0, 0}, {200.0, nan, false, 0, 0}, {inf, 100.0, false, 0, 0}}) {
		int width = 0;
		int height = 0;
		EXPECT_EQ(velmor::ui::detail::ModelSceneTarget(200.0, 100.0, c.boxWidth, c.boxHeight, width, height), c.fits)
		    << c.boxWidth << " x " << c.boxHeight;
		// The sizes in the refused rows are only fillers and are not compared.
		if (c.fits) {
			EXPECT_EQ(width, c.width);
			EXPECT_EQ(height, c.height);
		}
	}
}

TEST(RuntimeFrameTest, StatisticsAreClearedAndTimedPerFrame) {
	Fixture f;
	f.host.timings = true;
	velmor::ui::RuntimeStatistics &statistics = f.Impl().Statistics();
	// Values planted before the frame show which counters it resets: the live totals have to carry
	// over, while the draw count starts again.
	statistics.liveGeometries = 7;
	statistics.liveGeometryBytes = 9;
	statistics.draws = 100;
	ASSERT_TRUE(f.view.Frame(Viewport(), 1.0));
	RuntimeStatistics timed = f.view.Statistics();
	EXPECT_EQ(timed.collectTimings, 1u);
	EXPECT_GT(timed.frameMs, 0.0);
	EXPECT_GT(timed.updateMs, 0.0);
	EXPECT_GT(timed.renderMs, 0.0);
	// At least 7 and not exactly 7, because the page's own geometry is added to the planted count.
	EXPECT_GE(timed.liveGeometries, 7u);
	EXPECT_LT(timed.draws, 100u);
	f.host.timings = false;
	f.view.InvalidateLayout();
	ASSERT_TRUE(f.view.Frame(Viewport(), 2.0));
	const RuntimeStatistics untimed = f.view.Statistics();
	// With timing off the fields read zero and do not keep the previous frame's measurements.
	EXPECT_EQ(untimed.collectTimings, 0u);
	EXPECT_EQ(untimed.frameMs, 0.0);
	EXPECT_EQ(untimed.updateMs, 0.0);
	EXPECT_EQ(untimed.renderMs, 0.0);
	EXPECT_EQ(untimed.layoutMs, 0.0);
	EXPECT_EQ(untimed.liveGeometries, timed.liveGeometries);
}

TEST(RuntimeFrameTest, AFocusRequestMovesFocusAfterPainting) {
	Fixture f("menu_page.rui");
	// The item is made a focusable button by hand, so that the request below has a control that
	// can take the focus.
	velmor::ui::Control &quit = f.Impl().interaction.items["button.quit"].control;
	quit.role = velmor::ui::ControlRole::Button;
	quit.focusable = true;
	f.Impl().focusRequest = "button.quit";
	f.Impl().pointerPresentation = 1;
	ASSERT_TRUE(f.view.Frame(Viewport(), 1.0));
	EXPECT_EQ(f.Impl().interaction.focused, "button.quit");
	// The request is used up by the frame that serves it, so a later frame does not pull the focus
	// back. The same frame also clears the pointer presentation and still draws the page.
	EXPECT_TRUE(f.Impl().focusRequest.empty());
	EXPECT_EQ(f.Impl().pointerPresentation, 0);
	EXPECT_FALSE(f.host.draws.empty());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

namespace VELMOR_FILE_SCOPE {

namespace {

// The layout table's menu-page cases hold the body of the page's markup as it is now: a page that
// changed needs its cases written again (tools/retained_layout_oracle.py).
TEST(RuntimeFrameTest, TheLayoutTableHoldsTheMenuPageAsItIs) {
	velmor::ui::Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Demo("menu_page.rui"), diagnostics));
	const std::string markup = document.BuildMarkup();
	// The first opening tag and the last closing tag bound the body. The opening tag has to appear
	// without attributes, since the 6 skipped below is the length of "<body>".
	const size_t open = markup.find("<body>");
	const size_t close = markup.rfind("</body>");
	ASSERT_NE(open, std::string::npos);
	ASSERT_NE(close, std::string::npos);
	const std::string body = markup.substr(open + 6, close - open - 6);
	// Read in binary mode, so the comparison covers line endings and spaces too. A fixture that
	// cannot be opened reads as empty text and fails against a page with any body.
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/rml/menu-page-body.rml", std::ios::binary);
	std::stringstream committed;
	committed << in.rdbuf();
	EXPECT_EQ(committed.str(), body);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
