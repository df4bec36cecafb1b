// The vector geometry of a retained element: its refusals, its key and cache, the core geometry it
// builds and draws, its replay, and the compile batch that warms it up.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/jobs/JobSystem.h"
#include "support/RecordingRetainedHost.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/VectorRectPath.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/vector/VectorCompileBatch.h"
#include "ui/retained/vector/VectorGeometry.h"

namespace VELMOR_FILE_SCOPE {
namespace {

using velmor::ui::CompilationKey;
using velmor::ui::DeferVectorCompilations;
using velmor::ui::PaintType;
using velmor::ui::PathBlend;
using velmor::ui::PathOp;
using velmor::ui::RuntimeStatistics;
using velmor::ui::VectorCompileBatch;
using velmor::ui::VectorGeometry;
using velmor::ui::VectorMesh;
using velmor::ui::VectorPath;
using velmor::ui::detail::SameCompilation;

// Corners are fractions of the element's box: 0.1 to 0.9 on a 40 × 20 element covers 4..36 across
// and 2..18 down.
VectorPath Rect(double x0, double y0, double x1, double y1, velmor::ui::VectorColour colour,
                PathBlend blend = PathBlend::Normal, bool antialias = true) {
	return VectorRectPath(x0, y0, x1, y1, colour, blend, antialias);
}

VectorPath Red(PathBlend blend = PathBlend::Normal) {
	return Rect(0.1, 0.1, 0.9, 0.9, {1.0, 0.0, 0.0, 1.0}, blend);
}

// A linear gradient without stops: the rasteriser refuses it.
VectorPath Broken() {
	VectorPath path = Rect(0.0, 0.0, 1.0, 1.0, {1, 1, 1, 1});
	path.id = "broken";
	path.fill.type = PaintType::Linear;
	path.fill.to.x.fraction = 1.0;
	return path;
}

// The rasteriser's own message for the broken path, at the test element's size.
std::string BrokenError() {
	velmor::ui::VectorOptions options;
	options.width = 40;
	options.height = 20;
	VectorMesh mesh;
	std::string error;
	// The message is taken from the rasteriser and not spelled out, so the log tests do not depend
	// on its wording. This is an EXPECT because ASSERT cannot be used in a function that returns a
	// value.
	EXPECT_FALSE(velmor::ui::TessellatePath(Broken(), options, mesh, error));
	return error;
}

// The page offers an ordinary box, one without width and one with opacity 0. The geometries belong
// to no element: a test makes them itself and draws them onto one of these boxes, so it controls
// every frame and every transform.
class VectorGeometryTest : public ::testing::Test {
protected:
	void SetUp() override {
		// The core is shared by the whole process, so an earlier test's state goes first, and the
		// interfaces are set before Initialise.
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		context = Rml::CreateContext("vector", {512, 512});
		ASSERT_NE(context, nullptr);
		document = context->LoadDocumentFromMemory(
		    "<rml><head><style>body{margin:0;width:100%;height:100%;} div{position:absolute;}</style></head><body>"
		    "<div id='v' style='left:10px;top:10px;width:40px;height:20px;'/>"
		    "<div id='flat' style='left:10px;top:40px;width:0px;height:20px;'/>"
		    "<div id='faded' style='left:10px;top:70px;width:40px;height:20px;opacity:0;'/></body></rml>");
		ASSERT_NE(document, nullptr);
		document->Show();
		context->Update();
		element = document->GetElementById("v");
		manager = element->GetRenderManager();
		ASSERT_NE(manager, nullptr);
		// The tests call VectorGeometry::Render directly and never Context::Render, so the
		// viewport is set by hand.
		manager->SetViewport({512, 512});
	}
	void TearDown() override {
		// The order matters. A test that stopped at a failed ASSERT may have left a batch from its
		// own stack registered, so that goes first. Then the geometries release what they hold in
		// the core, while the core is still running.
		DeferVectorCompilations(nullptr);
		geometries.clear();
		Rml::RemoveContext("vector");
		Rml::Shutdown();
	}

	// Each geometry sits behind its own pointer, so a reference returned here stays valid when
	// later calls make the vector grow.
	VectorGeometry &Make(const std::vector<VectorPath> &paths) {
		geometries.push_back(std::make_unique<VectorGeometry>());
		geometries.back()->Configure(paths, &host, &statistics);
		return *geometries.back();
	}
	void Draw(VectorGeometry &geometry, const Rml::Matrix4f *transform = nullptr, bool paintOpacity = true,
	          Rml::Element *on = nullptr) {
		// The transform is put on the render manager, not on the element, and is taken off again
		// afterwards so that it cannot leak into the next draw. Null means no transform.
		manager->SetTransform(transform);
		geometry.Render(on != nullptr ? *on : *element, paintOpacity);
		manager->SetTransform(nullptr);
	}
	// The index counts the geometries compiled since the start of the test, in order, across all
	// VectorGeometry objects. An index that was never reached throws.
	const Rml::Mesh &Compiled(size_t i) const { return render.compiledMeshes.at(render.compiled.at(i)); }
	// The most opaque vertex: an inside corner, covered wholly.
	static Rml::ColourbPremultiplied Densest(const Rml::Mesh &mesh) {
		Rml::ColourbPremultiplied best(0, 0, 0, 0);
		// Starting below zero lets even a mesh of wholly transparent black vertices yield one of
		// its own.
		int bestSum = -1;
		for (const Rml::Vertex &v : mesh.vertices) {
			// Colours are premultiplied, so every channel shrinks with coverage and the vertices
			// on a soft edge have a smaller sum than those inside.
			const int sum = v.colour.red + v.colour.green + v.colour.blue + v.colour.alpha;
			if (sum > bestSum) {
				bestSum = sum;
				best = v.colour;
			}
		}
		return best;
	}

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	RecordingRetainedHost host;
	RuntimeStatistics statistics;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
	Rml::Element *element = nullptr;
	Rml::RenderManager *manager = nullptr;
	std::vector<std::unique_ptr<VectorGeometry>> geometries;
};

TEST_F(VectorGeometryTest, RefusedFramesDrawNothingAndLogNothing) {
	Rml::Matrix4f perspective = Rml::Matrix4f::Identity();
	// An entry in the bottom row makes w depend on x (w = 1 + 0.001x), so the transform is no
	// longer affine.
	perspective(3, 0) = 0.001f;
	struct Case {
		const char *name;
		const char *id;
		const Rml::Matrix4f *transform;
	} cases[] = {{"zero width", "flat", nullptr}, {"perspective", "v", &perspective}, {"opacity 0", "faded", nullptr}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		VectorGeometry &geometry = Make({Red()});
		// The recording interface collects over all cases, so each case compares with its own
		// starting count.
		const size_t compiled = render.compiled.size();
		Draw(geometry, c.transform, true, document->GetElementById(c.id));
		EXPECT_EQ(render.compiled.size(), compiled);
		EXPECT_TRUE(geometry.compilations.empty());
		// A refused frame must not count as one that can be replayed.
		EXPECT_FALSE(geometry.replayValid);
		EXPECT_EQ(statistics.pathsCompiled, 0u);
	}
	EXPECT_TRUE(host.logs.empty());
	// An infinite scale is the one refusal that warns.
	Rml::Matrix4f infinite = Rml::Matrix4f::Identity();
	infinite(0, 0) = std::numeric_limits<float>::infinity();
	VectorGeometry &stretched = Make({Red()});
	Draw(stretched, &infinite);
	EXPECT_EQ(host.Logged("Vector v: non-finite output transform"), 1);
	EXPECT_TRUE(stretched.compilations.empty());
	// A faded element is still gathered while a page warms up.
	VectorCompileBatch batch;
	VectorGeometry &faded = Make({Red()});
	// While a batch is registered, Render gathers requests into it instead of compiling. Passing
	// null ends this.
	DeferVectorCompilations(&batch);
	Draw(faded, nullptr, true, document->GetElementById("faded"));
	DeferVectorCompilations(nullptr);
	EXPECT_EQ(batch.Size(), 1u);
}

// The element slides by 0.3 pixels a frame. If every position were rasterised anew, that would be
// a compilation per frame; snapping the sub-pixel part to a grid leaves a few, which the cache
// then serves.
TEST_F(VectorGeometryTest, SlidingElementRastersOnAQuarterThenHalfPixelGridFromItsCache) {
	VectorGeometry &geometry = Make({Red()});
	std::vector<double> subPixels;
	for (int frame = 0; frame < 30; frame++) {
		const Rml::Matrix4f moved = Rml::Matrix4f::Translate(0.3f * static_cast<float>(frame), 0.0f, 0.0f);
		Draw(geometry, &moved);
		ASSERT_FALSE(geometry.compilations.empty());
		// The compilation used for the latest draw stands at the front of the cache. In its key,
		// entry 6 is the sub-pixel x translation and entry 8 the left bound.
		const CompilationKey &key = geometry.compilations.front().key;
		EXPECT_EQ(key[8], -256.0) << frame; // the bounds stay the same throughout
		// The grid is a quarter pixel until eight frames of motion have been counted, and half a
		// pixel from then on.
		const double grid = geometry.motionFrames == 8 ? 2.0 : 4.0;
		// Multiplied by the grid, a value on it is a whole number: 0.25 × 4 = 1 passes, 0.3 × 4 =
		// 1.2 would not.
		EXPECT_EQ(std::floor(key[6] * grid), key[6] * grid) << frame;
		EXPECT_LE(geometry.compilations.size(), 8u);
		// Drawn where the element really is: snapped translation plus residual.
		EXPECT_NEAR(geometry.drawOffset[0] + key[6], 10.0 + 0.3 * frame, 1e-4) << frame;
		if (std::find(subPixels.begin(), subPixels.end(), key[6]) == subPixels.end()) {
			subPixels.push_back(key[6]);
		}
	}
	// The count stops at eight, although far more frames have moved by now.
	EXPECT_EQ(geometry.motionFrames, 8);
	// A quarter grid has four positions within a pixel, 0, 0.25, 0.5 and 0.75, and the half grid
	// adds no new ones.
	EXPECT_LE(subPixels.size(), 4u);
	// Each distinct position is compiled once, with its single path. The other frames must all be
	// cache hits.
	EXPECT_EQ(statistics.pathsCompiled, subPixels.size());
	EXPECT_GE(statistics.cacheHits, 30u - subPixels.size());
	// A change other than translation ends the motion and keeps one compilation.
	const Rml::Matrix4f scaled = Rml::Matrix4f::Scale(1.5f, 1.5f, 1.0f);
	Draw(geometry, &scaled);
	EXPECT_EQ(geometry.motionFrames, 0);
	EXPECT_EQ(geometry.compilations.size(), 1u);
}

TEST(VectorSameCompilation, TranslationAndCornerRules) {
	// The entries are width and height, the six matrix values a to f, and the four values of the
	// pixel bounds. The translation is in entries 6 and 7.
	const CompilationKey cached{40, 20, 1, 0, 0, 1, 0.3, 0.4, 0, 0, 256, 256};
	// A shift of 0.0005 pixels still counts as the same, one of 0.002 does not.
	CompilationKey near = cached;
	near[6] += 0.0005;
	CompilationKey far = cached;
	far[6] += 0.002;
	EXPECT_TRUE(SameCompilation(near, cached));
	EXPECT_FALSE(SameCompilation(far, cached));
	// NaN compares false with everything, so a key that contains one must never be taken for a
	// match.
	CompilationKey nan = cached;
	nan[0] = std::nan("");
	EXPECT_FALSE(SameCompilation(nan, cached));
	// Rotated about the layout origin: the far corner moves by about the angle times its distance.
	auto rotated = [&](double angle) {
		CompilationKey key = cached;
		key[2] = std::cos(angle);
		key[3] = std::sin(angle);
		key[4] = -std::sin(angle);
		key[5] = std::cos(angle);
		return key;
	};
	// This is the distance from the translation (0.3, 0.4) to the far corner of the bounds.
	// Dividing a shift by it gives the angle that moves that corner by about as much: 0.9/1024 of
	// a pixel is accepted, 1/512 is not.
	const double reach = std::hypot(256.0 - 0.3, 256.0 - 0.4);
	EXPECT_TRUE(SameCompilation(rotated(0.9 / 1024.0 / reach), cached));
	EXPECT_FALSE(SameCompilation(rotated(1.0 / 512.0 / reach), cached));
	// Without a pixel rectangle there are no corners to compare.
	CompilationKey unbounded = cached;
	unbounded[10] = 0;
	// Even a billionth of a radian makes the keys differ once the size of the bounds is zero.
	CompilationKey unboundedRotated = rotated(1e-9);
	unboundedRotated[10] = 0;
	EXPECT_FALSE(SameCompilation(unboundedRotated, unbounded));
}

TEST_F(VectorGeometryTest, FailingPathLogsOncePerCompilePassAndTheOthersDraw) {
	const std::string message = "Vector v/" + BrokenError();
	// If the rasteriser gave an empty message, the bare prefix would be searched for and the
	// counts below would prove little.
	ASSERT_NE(message, "Vector v/");
	// The broken path comes first, so the red one is reached only if the pass goes on after a
	// failure.
	VectorGeometry &geometry = Make({Broken(), Red()});
	Draw(geometry);
	EXPECT_EQ(host.Logged(message), 1);
	ASSERT_EQ(geometry.compilations.size(), 1u);
	EXPECT_EQ(geometry.compilations.front().meshes.size(), 1u);
	EXPECT_EQ(render.rendered.size(), 1u);
	Draw(geometry); // replayed: nothing compiled, nothing logged
	EXPECT_EQ(host.Logged(message), 1);
	// A new scale does not match the cached key, so both paths are compiled again and the broken
	// one logs a second time.
	const Rml::Matrix4f scaled = Rml::Matrix4f::Scale(2.0f, 2.0f, 1.0f);
	Draw(geometry, &scaled);
	EXPECT_EQ(host.Logged(message), 2);
}

// The pointer meshes of a mask: which paths take input, which meshes count as painted.
TEST_F(VectorGeometryTest, AHitAreaNeedsANormalPathWithPaintedArea) {
	struct Case {
		const char *name;
		std::vector<VectorPath> paths;
		bool area;
	};
	// Each refused case lacks one thing: a normal blend, a width (both x values are 0.5), any
	// alpha, or any path at all.
	const Case cases[] = {
	    {"painted", {Red()}, true},
	    {"additive only", {Red(PathBlend::Additive), Red(PathBlend::Multiply)}, false},
	    {"no area", {Rect(0.5, 0.1, 0.5, 0.9, {1, 0, 0, 1})}, false},
	    {"transparent", {Rect(0.1, 0.1, 0.9, 0.9, {1, 0, 0, 0})}, false},
	    {"none", {}, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		VectorGeometry &geometry = Make(c.paths);
		EXPECT_EQ(geometry.HasHitArea(*element), c.area);
		// The element is 40 × 20 at (10, 10); the red square covers (14, 12)..(46, 28).
		EXPECT_EQ(geometry.HitTest(*element, {30.0f, 20.0f}), c.area);
		// (12, 11) lies inside the element but left of and above the red square, so the box alone
		// does not count as a hit.
		EXPECT_FALSE(geometry.HitTest(*element, {12.0f, 11.0f}));
	}
	// A box with no width has nothing to hit, and is not cached as a result.
	VectorGeometry &flat = Make({Red()});
	EXPECT_FALSE(flat.HasHitArea(*document->GetElementById("flat")));
	// Because no result is kept, the question is worked out afresh the next time it is asked.
	EXPECT_FALSE(flat.hitValid);
}

TEST(VectorHitOptions, OnlyAParallelogramWithinATwentiethOfAPixelIsHittable) {
	struct Case {
		float bend;
		bool accepted;
	};
	// The limit lies between 0.04 and 0.06 pixels, and a bend in the other direction counts the
	// same.
	for (const Case &c : {Case{0.0f, true}, Case{0.04f, true}, Case{-0.04f, true}, Case{0.06f, false}}) {
		// A box 40 × 20 at (10, 10), sheared, its far corner pulled along y.
		const std::array<Rml::Vector2f, 4> quad{Rml::Vector2f(10.0f, 10.0f), Rml::Vector2f(50.0f, 15.0f),
		                                         Rml::Vector2f(52.0f, 35.0f + c.bend), Rml::Vector2f(12.0f, 30.0f)};
		velmor::ui::VectorOptions options;
		// The corners run top-left, top-right, bottom-right, bottom-left. The edges from the first
		// are (40, 5) and (2, 20), so a true parallelogram has its far corner at (52, 35), and the
		// bend is the distance from there.
		EXPECT_EQ(velmor::ui::detail::HitOptions(quad, 40.0, 20.0, 2.0, options), c.accepted) << c.bend;
		if (c.accepted) {
			EXPECT_EQ(options.width, 20.0);
			EXPECT_EQ(options.height, 10.0);
			// The scale argument of 2 makes the layout size 20 × 10. The edges divided by that
			// size give the matrix: 40/20 = 2, 5/20 = 0.25, 2/10 = 0.2 and 20/10 = 2.
			EXPECT_DOUBLE_EQ(options.transform.a, 2.0);
			EXPECT_DOUBLE_EQ(options.transform.b, 0.25);
			EXPECT_DOUBLE_EQ(options.transform.c, 0.2);
			EXPECT_DOUBLE_EQ(options.transform.d, 2.0);
			EXPECT_FALSE(options.antialias);
			EXPECT_EQ(options.tolerance, 0.025);
		}
	}
	velmor::ui::VectorOptions options;
	const std::array<Rml::Vector2f, 4> square{Rml::Vector2f(0, 0), Rml::Vector2f(1, 0), Rml::Vector2f(1, 1), Rml::Vector2f(0, 1)};
	// The quad is a perfect square, so it is the scale of zero, and below the infinite one, that
	// is refused.
	EXPECT_FALSE(velmor::ui::detail::HitOptions(square, 1.0, 1.0, 0.0, options));
	EXPECT_FALSE(velmor::ui::detail::HitOptions(square, 1.0, 1.0, std::numeric_limits<double>::infinity(), options));
}

TEST_F(VectorGeometryTest, HitMeshesAreBuiltOncePerShapeAndFollowTheElementsPlace) {
	VectorGeometry &geometry = Make({Red(), Red(PathBlend::Additive)});
	EXPECT_TRUE(geometry.HitTest(*element, {30.0f, 20.0f}));
	EXPECT_TRUE(geometry.HasHitArea(*element));
	EXPECT_EQ(statistics.hitTestPreparedFirst, 1u); // the additive path is never tessellated
	// The first counter rises when a mesh is built, the second when a call is answered from meshes
	// already there. HitTest built them and HasHitArea reused them.
	EXPECT_EQ(statistics.hitTestPreparedSecond, 1u);
	// Moved: the meshes are relative to the border box's corner, so they serve where it now is.
	ASSERT_TRUE(element->SetProperty("transform", "translate(100px, 50px)"));
	// This brings the element's box up to date with the new transform, which the hit test reads,
	// without a full context update.
	element->UpdateGeometryForProjection();
	// (30, 20) moved by (100, 50) is (130, 70). The old place must no longer answer.
	EXPECT_TRUE(geometry.HitTest(*element, {130.0f, 70.0f}));
	EXPECT_FALSE(geometry.HitTest(*element, {30.0f, 20.0f}));
	EXPECT_EQ(statistics.hitTestPreparedFirst, 1u);
	EXPECT_EQ(statistics.hitTestPreparedSecond, 3u);
	// Scaled: built again for the new shape, and the scaled square is hit beyond the old one.
	ASSERT_TRUE(element->SetProperty("transform", "scale(2)"));
	element->UpdateGeometryForProjection();
	// The scale replaces the translation and works about the centre (30, 20). The square's half
	// width grows from 16 to 32, so it now begins at x = -2 and takes in x = 0, where it used to
	// begin at 14.
	EXPECT_TRUE(geometry.HitTest(*element, {0.0f, 20.0f}));
	EXPECT_EQ(statistics.hitTestPreparedFirst, 2u);
	// Configure drops the meshes.
	geometry.Configure({Red(PathBlend::Additive)}, &host, &statistics);
	// The new paths are additive only, so a hit here would come from the old meshes.
	EXPECT_FALSE(geometry.HitTest(*element, {30.0f, 20.0f}));
}

TEST_F(VectorGeometryTest, AFailingMaskPathLogsOncePerShape) {
	const std::string message = "Vector mask input v/" + BrokenError();
	// Unlike in drawing, one failing path takes the whole hit area away, even though the red path
	// before it is good.
	VectorGeometry &geometry = Make({Red(), Broken()});
	for (int i = 0; i < 3; i++) {
		EXPECT_FALSE(geometry.HasHitArea(*element));
		EXPECT_FALSE(geometry.HitTest(*element, {30.0f, 20.0f}));
	}
	// Six questions give one message: the failure is remembered for the shape and not tried again.
	EXPECT_EQ(host.Logged(message), 1);
	EXPECT_TRUE(geometry.hitMeshes.empty());
	// Another scale is another shape, so the meshes are attempted once more and the failure is
	// logged again.
	ASSERT_TRUE(element->SetProperty("transform", "scale(2)"));
	element->UpdateGeometryForProjection();
	EXPECT_FALSE(geometry.HasHitArea(*element));
	EXPECT_EQ(host.Logged(message), 2);
}

// Sixteen meshes of one blend are merged into a single geometry, while fifteen stay apart.
// Alternating blends leave sixteen single ones, since a multiply mesh cannot share a geometry with
// a normal one.
TEST_F(VectorGeometryTest, MeshesBecomeGeometriesByCountAndMultiplyState) {
	struct Case {
		const char *name;
		int paths;
		bool alternate;
		size_t geometries;
	} cases[] = {{"sixteen of one blend", 16, false, 1}, {"fifteen", 15, false, 15}, {"sixteen alternating", 16, true, 16}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<VectorPath> paths;
		for (int i = 0; i < c.paths; i++) {
			// The squares are 0.04 wide and start 0.05 apart, so they never touch. The sixteenth
			// ends at 0.79, still inside the box.
			const double x = 0.05 * i;
			paths.push_back(Rect(x, 0.1, x + 0.04, 0.5, {0, 0, 1, 1},
			                     c.alternate && i % 2 == 1 ? PathBlend::Multiply : PathBlend::Normal));
		}
		VectorGeometry &geometry = Make(paths);
		const uint64_t uploads = statistics.uploads;
		Draw(geometry);
		ASSERT_EQ(geometry.compilations.size(), 1u);
		EXPECT_EQ(geometry.compilations.front().geometries.size(), c.geometries);
		EXPECT_EQ(statistics.uploads - uploads, c.geometries);
		if (c.alternate) {
			// The flags run parallel to the geometries, and the odd paths were the multiply ones.
			EXPECT_EQ(geometry.compilations.front().multiplyFlags[1], true);
			EXPECT_EQ(geometry.compilations.front().multiplyFlags[0], false);
		}
	}
}

TEST_F(VectorGeometryTest, BlendsAndOpacityBakeIntoVertexBytes) {
	// Multiply: composited over white and drawn with the reserved material.
	VectorGeometry &multiply = Make({Rect(0.1, 0.1, 0.9, 0.9, {1.0, 0.0, 0.0, 0.5}, PathBlend::Multiply)});
	Draw(multiply);
	ASSERT_EQ(render.compiled.size(), 1u);
	// Half-transparent red over white gives red 0.5 + 0.5 = 1 and green and blue 0 + 0.5, that is
	// 255, 128 and 128. Alpha stays at one half, 128.
	EXPECT_EQ(Densest(Compiled(0)), Rml::ColourbPremultiplied(255, 128, 128, 128));
	ASSERT_EQ(std::count_if(render.loadedSources.begin(), render.loadedSources.end(),
	                        [](const std::string &s) { return s.find("tz-blend-multiply") != std::string::npos; }),
	          1);
	ASSERT_TRUE(multiply.multiplyTexture);
	EXPECT_NE(render.rendered.back().texture, 0u);
	// The handle is kept to show further down that the mask uses a different material.
	const auto multiplyHandle = render.rendered.back().texture;

	// Additive: zero alpha everywhere.
	VectorGeometry &additive = Make({Red(PathBlend::Additive)});
	Draw(additive);
	const Rml::Mesh &added = Compiled(1);
	EXPECT_TRUE(std::all_of(added.vertices.begin(), added.vertices.end(),
	                        [](const Rml::Vertex &v) { return v.colour.alpha == 0; }));
	// With premultiplied blending, zero alpha leaves the background whole and the colour is added
	// on top, so no special material is needed.
	EXPECT_EQ(Densest(added), Rml::ColourbPremultiplied(255, 0, 0, 0));
	EXPECT_EQ(render.rendered.back().texture, 0u);

	// Opacity 0.5 on opaque red, built again from the same meshes when only the opacity changes.
	document->GetElementById("v")->SetProperty("opacity", "0.5");
	// The new opacity reaches the computed style, which the draw uses, only through an update.
	context->Update();
	VectorGeometry &red = Make({Red()});
	Draw(red);
	// Every premultiplied channel is halved: 255 × 0.5 = 127.5, rounded to 128.
	EXPECT_EQ(Densest(Compiled(2)), Rml::ColourbPremultiplied(128, 0, 0, 128));
	const uint64_t compiledPaths = statistics.pathsCompiled;
	const uint64_t uploads = statistics.uploads;
	element->SetProperty("opacity", "1");
	context->Update();
	Draw(red);
	EXPECT_EQ(statistics.pathsCompiled, compiledPaths);
	// One new upload but no new path: the opacity is baked into the vertices, so the geometry is
	// rebuilt from the meshes in the cache.
	EXPECT_EQ(statistics.uploads, uploads + 1);
	EXPECT_EQ(Densest(Compiled(3)), Rml::ColourbPremultiplied(255, 0, 0, 255));

	// The same frame again: one cache hit, nothing built, drawn again.
	const uint64_t hits = statistics.cacheHits;
	const size_t compiled = render.compiled.size();
	const size_t rendered = render.rendered.size();
	Draw(red);
	EXPECT_EQ(statistics.cacheHits, hits + 1);
	EXPECT_EQ(render.compiled.size(), compiled);
	EXPECT_EQ(statistics.pathsCompiled, compiledPaths);
	EXPECT_EQ(render.rendered.size(), rendered + 1);

	// Mask artwork of one anti-aliased normal path: the coverage material.
	VectorGeometry &mask = Make({Red()});
	Draw(mask, nullptr, false);
	EXPECT_TRUE(mask.maskCoverage);
	ASSERT_TRUE(mask.maskCoverageTexture);
	EXPECT_EQ(std::count_if(render.loadedSources.begin(), render.loadedSources.end(),
	                        [](const std::string &s) { return s.find("tz-mask-coverage") != std::string::npos; }),
	          1);
	EXPECT_NE(render.rendered.back().texture, 0u);
	EXPECT_NE(render.rendered.back().texture, multiplyHandle);
	// Loaded once: a rebuild of the multiply geometry loads nothing again.
	element->SetProperty("opacity", "0.7");
	context->Update();
	// The changed opacity forces this geometry to be rebuilt. It still holds its multiply texture,
	// so the count of loads stays at one.
	Draw(multiply);
	EXPECT_EQ(std::count_if(render.loadedSources.begin(), render.loadedSources.end(),
	                        [](const std::string &s) { return s.find("tz-blend-multiply") != std::string::npos; }),
	          1);
}

TEST_F(VectorGeometryTest, ReplayProjectionHoldsOnlyForTheRecordedFullTransform) {
	const Rml::Matrix4f at = Rml::Matrix4f::Translate(3.25f, 1.5f, 0.0f);
	VectorGeometry &full = Make({Red()});
	Draw(full, &at);
	EXPECT_TRUE(full.UpdateReplayProjection(*element, at));
	const Rml::Matrix4f onePixel = Rml::Matrix4f::Translate(4.25f, 1.5f, 0.0f);
	// The sub-pixel part is the same and the element has moved by one whole pixel, yet the
	// recorded transform no longer matches.
	EXPECT_FALSE(full.UpdateReplayProjection(*element, onePixel));
	// Without anti-aliasing or strokes the paths are built at a uniform scale.
	VectorGeometry &uniform = Make({Rect(0.1, 0.1, 0.9, 0.9, {1, 0, 0, 1}, PathBlend::Normal, false)});
	Draw(uniform, &at);
	EXPECT_TRUE(uniform.scaleOnly);
	// This is false even for the very transform it was drawn with, as a geometry built by scale
	// alone has no full transform recorded.
	EXPECT_FALSE(uniform.UpdateReplayProjection(*element, at));
	// Nothing to draw is always valid.
	VectorGeometry &empty = Make({});
	// It was never drawn, and the answer still holds for any transform.
	EXPECT_TRUE(empty.UpdateReplayProjection(*element, onePixel));
}

TEST_F(VectorGeometryTest, CompileBatchInstallsOnlyIntoGeometriesThatStillWantIt) {
	VectorCompileBatch empty;
	EXPECT_EQ(empty.Install(), 0u);

	// There are four fates here: one is configured again before Install, one fails on both its
	// paths, one is already compiled, and one goes through as planned.
	VectorGeometry &reconfigured = Make({Red()});
	VectorGeometry &failing = Make({Broken(), Broken()});
	VectorGeometry &drawn = Make({Red()});
	VectorGeometry &fine = Make({Red(), Red()});
	Draw(drawn);
	const uint64_t compiledByDraw = statistics.pathsCompiled;

	VectorCompileBatch batch;
	DeferVectorCompilations(&batch);
	for (VectorGeometry *g : {&reconfigured, &failing, &drawn, &fine}) {
		Draw(*g);
	}
	DeferVectorCompilations(nullptr);
	EXPECT_EQ(batch.Size(), 3u); // the drawn one has nothing left to gather
	// One path from the reconfigured geometry and two each from the failing and the fine one.
	EXPECT_EQ(batch.Paths(), 5u);
	// Gathering a request compiles nothing by itself.
	EXPECT_EQ(statistics.pathsCompiled, compiledByDraw);
	for (uint64_t row = 0; row < batch.Size(); row++) {
		batch.Run(row);
	}
	EXPECT_TRUE(host.logs.empty()); // errors wait for Install
	// The paths are equal to the old ones, but any Configure makes the pending request stale.
	reconfigured.Configure({Red()}, &host, &statistics);
	// The failing geometry counts as installed too: its request ran, even though it produced no
	// mesh. Install also empties the batch.
	EXPECT_EQ(batch.Install(), 2u);
	EXPECT_EQ(batch.Size(), 0u);

	EXPECT_EQ(host.Logged("Vector v/" + BrokenError()), 2);
	ASSERT_EQ(failing.compilations.size(), 1u);
	// A compilation without meshes is still put into the cache.
	EXPECT_TRUE(failing.compilations.front().meshes.empty());
	ASSERT_EQ(fine.compilations.size(), 1u);
	EXPECT_EQ(fine.compilations.front().meshes.size(), 2u);
	EXPECT_TRUE(reconfigured.compilations.empty());

	// The installed one draws from its cache; the reconfigured one compiles by itself.
	const uint64_t before = statistics.pathsCompiled;
	Draw(fine);
	EXPECT_EQ(statistics.pathsCompiled, before);
	EXPECT_TRUE(fine.replayValid);
	Draw(reconfigured);
	// Its request was dropped, so it compiles its one path on its first ordinary draw.
	EXPECT_EQ(statistics.pathsCompiled, before + 1);
}

TEST_F(VectorGeometryTest, RequestOfADestroyedOrCopiedOverGeometryExpires) {
	VectorCompileBatch batch;
	VectorGeometry &copied = Make({Red()});
	// This one is not made through the fixture because the test has to destroy it while its
	// request is pending.
	auto doomed = std::make_unique<VectorGeometry>();
	doomed->Configure({Red()}, &host, &statistics);
	DeferVectorCompilations(&batch);
	Draw(copied);
	Draw(*doomed);
	DeferVectorCompilations(nullptr);
	ASSERT_EQ(batch.Size(), 2u);
	batch.Run(0);
	batch.Run(1);
	batch.Run(7); // out of range: nothing
	// Both requests have already run, so Install has finished results in hand and must still
	// notice that one target is gone and the other has been given new artwork.
	doomed.reset();
	VectorGeometry &source = Make({Red(), Red()});
	copied.CopyArtworkFrom(source);
	EXPECT_EQ(batch.Install(), 0u);
	EXPECT_TRUE(copied.compilations.empty());
	// The copy took the two paths of its source and nothing of the old request.
	EXPECT_EQ(copied.paths.size(), 2u);
}

// Six engine job workers run the rows of one batch at once, each its own rows, over one shared path
// copy, with the main thread idle until they are done; every row ends as a serial run leaves it.
struct Slice {
	// Slices of one batch have different starts and a common stride. With a stride of 6, start 1
	// takes rows 1, 7, 13 and so on, so no two slices share a row and no lock is needed here.
	VectorCompileBatch *batch = nullptr;
	uint64_t start = 0;
	uint64_t stride = 1;
};

void RunSlice(const kaJobContext &context) {
	const Slice &slice = *static_cast<const Slice *>(context.data);
	// The size is read on every pass, so requests must not be added or installed while slices are
	// running.
	for (uint64_t row = slice.start; row < slice.batch->Size(); row += slice.stride) {
		slice.batch->Run(row);
	}
}

TEST(VectorCompileBatchWorkers, SixWorkersRunAThousandRequestsAsASerialRunDoes) {
	// All requests of both batches point to this one vector. It is const, so the workers only ever
	// read it at the same time.
	auto paths = std::make_shared<const std::vector<VectorPath>>(std::vector<VectorPath>{Red(), Broken(), Red(PathBlend::Multiply)});
	VectorCompileBatch batch;
	VectorCompileBatch serial;
	for (int i = 0; i < 1000; i++) {
		VectorCompileBatch::Request request;
		request.paths = paths;
		request.id = "n" + std::to_string(i);
		request.options.width = 40;
		request.options.height = 20;
		// Each row has its own shift, from 0 up to 9.99, so results that ended up in the wrong row
		// would not match the serial ones.
		request.options.transform.e = 0.01 * i;
		request.options.transform.f = 0.5;
		request.options.vertexBudget = velmor::ui::VECTOR_VERTEX_BUDGET;
		serial.requests.push_back(request);
		batch.requests.push_back(std::move(request));
	}
	kaJobSystem workers;
	kaJobSystemConfig config;
	config.workerThreadCount = 6;
	ASSERT_TRUE(workers.Initialize(config));
	// The vector has its full size from the start, because the jobs keep pointers to its elements
	// until they are done.
	std::vector<Slice> slices(6);
	kaJobList list = workers.CreateJobList("retained-vector-compile", slices.size(), 0, 0);
	for (uint64_t i = 0; i < slices.size(); i++) {
		slices[i] = {&batch, i, slices.size()};
		ASSERT_TRUE(list.AddJob(RunSlice, &slices[i]));
	}
	// Any result up to and including synchronous execution is accepted.
	ASSERT_LE(list.Submit(), JOBSUBMIT_EXECUTED_SYNCHRONOUSLY);
	// The results may be read only after this, when no worker writes to the batch any more.
	ASSERT_TRUE(list.Wait());
	workers.Shutdown(JOBSHUTDOWN_DRAIN);
	for (uint64_t row = 0; row < serial.Size(); row++) {
		serial.Run(row);
	}
	for (size_t i = 0; i < batch.requests.size(); i++) {
		const VectorCompileBatch::Request &a = batch.requests[i];
		const VectorCompileBatch::Request &b = serial.requests[i];
		ASSERT_TRUE(a.done) << i;
		ASSERT_EQ(a.errors, b.errors) << i;
		// The broken path leaves one error, and the two red ones leave the two meshes checked
		// next.
		ASSERT_EQ(a.errors.size(), 1u);
		ASSERT_EQ(a.meshes.size(), 2u) << i;
		ASSERT_EQ(a.blends, b.blends) << i;
		for (size_t m = 0; m < a.meshes.size(); m++) {
			// The comparison is exact, with no tolerance: a row must not depend on the thread it
			// ran on.
			ASSERT_EQ(a.meshes[m].indices, b.meshes[m].indices) << i;
			ASSERT_EQ(a.meshes[m].vertices.size(), b.meshes[m].vertices.size()) << i;
			for (size_t v = 0; v < a.meshes[m].vertices.size(); v++) {
				ASSERT_EQ(a.meshes[m].vertices[v].position.x, b.meshes[m].vertices[v].position.x) << i;
				ASSERT_EQ(a.meshes[m].vertices[v].colour.a, b.meshes[m].vertices[v].colour.a) << i;
			}
		}
	}
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
