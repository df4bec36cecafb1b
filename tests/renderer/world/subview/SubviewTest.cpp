// Subviews: the mirrored view against a NumPy reflection, the captured kinds' crop, render,
// capture and uncrop, the recursion stop and the surfaces that make no subview.

#include <sstream>
#include <string>
#include <vector>

#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/subview/Subviews.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeRenderSystem.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using renderViewTest::RenderViewFixture;

// Logs crops and captures with how many view-build steps ran before each.
class StepCountingRenderSystem : public FakeRenderSystem {
public:
	// The base call goes first because Mark appends to the newest log entry, which that call has
	// to have added.
	void CropRenderSize(int width, int height, bool powerOfTwo, bool force) override {
		FakeRenderSystem::CropRenderSize(width, height, powerOfTwo, force);
		Mark(powerOfTwo ? " pow2" : "");
	}
	void UnCrop() override {
		FakeRenderSystem::UnCrop();
		Mark("");
	}
	void CaptureRenderToImage(const char *name) override {
		FakeRenderSystem::CaptureRenderToImage(name);
		Mark("");
	}
	// Needs at least one entry in captureLog. stepsAt gains one number per logged call, or -1 when
	// no trace is attached. Clearing captureLog leaves stepsAt alone, so the two line up by index
	// only until a test first clears the log.
	void Mark(const char *extra) {
		captureLog.back() += extra;
		stepsAt.push_back(r_viewBuildTrace != nullptr ? r_viewBuildTrace->numSteps : -1);
	}
	std::vector<int> stepsAt;
};

// Sets up one parent view at the origin looking down +x and one draw surface wired to an entity
// and a material. The tests supply only the triangles and the stages, then call the subview code,
// which finds the parent through tr.viewDef.
class SubviewTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		world.InitFromMap("");
		savedFrameCount = tr.frameCount;
		tr.frameCount = 5; // a stage's zeroed key is frame 0's
		parent = NewView(kaVec3(0, 0, 0), mat3_identity, 90.0f, 90.0f);
		tr.viewDef = parent;
		R_SetViewMatrix(parent);
		R_SetupProjection();
		// The four side planes of a 90 degree view down +x, facing out.
		const float s = 0.70710678f;
		// All four planes pass through the eye, so their distance is 0, and a positive result
		// means outside. For plane 0 the point (100, 10, 0) gives 0.707 * (-100 + 10) = -63.6,
		// inside, while (100, 200, 0) gives +70.7, outside.
		parent->frustumPlanes[0] = kaPlane(-s, s, 0, 0);
		parent->frustumPlanes[1] = kaPlane(-s, -s, 0, 0);
		parent->frustumPlanes[2] = kaPlane(-s, 0, s, 0);
		parent->frustumPlanes[3] = kaPlane(-s, 0, -s, 0);
		space.def = &entityDef;
		// With the world's own model-view matrix on the entity, a surface's corners are projected
		// as if they were world positions.
		for (int i = 0; i < 16; i++) {
			space.modelViewMat[i] = parent->worldEntity.modelViewMat[i];
		}
		surf.entity = &space;
		surf.surfMaterial = &material;
		material.hasSubview = true;
	}
	void TearDown() override {
		r_skipSubviews.SetInteger(0);
		// The trace is a local of the test body and is gone by now, so the global must not keep
		// pointing at it.
		r_viewBuildTrace = nullptr;
		for (srfTriangles_s *tri : surfaces) {
			R_FreeStaticTriSurf(tri);
		}
		material.FreeData();
		tr.frameCount = savedFrameCount;
		RenderViewFixture::TearDown();
	}
	// A surface of the given triangles over the given corners, bounded.
	srfTriangles_s *Surface(const std::vector<kaVec3> &corners, const std::vector<int> &indexes) {
		// The fixture owns the result and frees it in TearDown, so a test may point surf.triangles
		// at a new surface without freeing the old one.
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		tri->numVerts = static_cast<int>(corners.size());
		R_AllocStaticTriSurfVerts(tri, tri->numVerts);
		for (int i = 0; i < tri->numVerts; i++) {
			tri->verts[i].Clear();
			tri->verts[i].xyz = corners[i];
		}
		tri->numIndexes = static_cast<int>(indexes.size());
		R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
		for (int i = 0; i < tri->numIndexes; i++) {
			tri->indexes[i] = static_cast<glIndex_t>(indexes[i]);
		}
		// Reads the positions, so it has to follow the loop that fills them.
		R_BoundTriSurf(tri);
		surfaces.push_back(tri);
		return tri;
	}
	// A square at x = depth facing the eye at the origin.
	srfTriangles_s *FacingSquare(float depth, bool reversed = false) {
		// The winding decides the facing: for corners 0, 1, 2 the product (v0 - v1) x (v2 - v1) is
		// (-400, 0, 0), towards an eye at smaller x. Swapping the last two indexes of each
		// triangle turns it to +x.
		const std::vector<kaVec3> corners = {{depth, -10, -10}, {depth, 10, -10}, {depth, 10, 10}, {depth, -10, 10}};
		return Surface(corners, reversed ? std::vector<int>{0, 2, 1, 0, 3, 2} : std::vector<int>{0, 1, 2, 0, 2, 3});
	}

	viewDef_s *parent = nullptr;
	viewEntity_s space;
	kaRenderEntityLocal entityDef;
	drawSurf_s surf;
	kaMaterial material;
	std::vector<srfTriangles_s *> surfaces;
	int savedFrameCount = 0;
};

// Each line of the script's output is one case of 56 numbers, read in this order: 9 for the
// corners, 16 for the model matrix, 3 for the eye, 9 for its axis and 19 expected results. The
// expected ones follow the order of the have array below.
TEST_F(SubviewTest, TheMirroredViewAgreesWithTheNumPyReflection) {
	const CommandResult run = RunCommand("/usr/bin/python3 " +
	                                     ShellQuote(std::string(velmorTest::sourceDir) + "/tests/fixtures/world/mirror.py") +
	                                     " 133 200");
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string line;
	int cases = 0;
	while (std::getline(lines, line)) {
		std::istringstream in(line);
		std::vector<kaVec3> corners(3);
		for (kaVec3 &c : corners) {
			in >> c.x >> c.y >> c.z;
		}
		for (float &f : space.modelMat) {
			in >> f;
		}
		in >> parent->request.origin.x >> parent->request.origin.y >> parent->request.origin.z;
		for (int r = 0; r < 3; r++) {
			in >> parent->request.axis[r].x >> parent->request.axis[r].y >> parent->request.axis[r].z;
		}
		float want[19];
		for (float &f : want) {
			in >> f;
		}
		surf.triangles = Surface(corners, {0, 1, 2});
		// Odd cases start from a mirrored parent, so the toggle is checked in both directions.
		parent->mirrored = cases % 2 == 1;
		const viewDef_s *view = R_MirrorViewBySurface(&surf);
		ASSERT_NE(view, nullptr);
		const float have[19] = {view->request.origin.x,  view->request.origin.y,  view->request.origin.z,
		                        view->request.axis[0].x, view->request.axis[0].y, view->request.axis[0].z,
		                        view->request.axis[1].x, view->request.axis[1].y, view->request.axis[1].z,
		                        view->request.axis[2].x, view->request.axis[2].y, view->request.axis[2].z,
		                        view->areaOrigin.x,      view->areaOrigin.y,      view->areaOrigin.z,
		                        view->clipPlane[0],      view->clipPlane[1],      view->clipPlane[2],
		                        view->clipPlane[3]};
		for (int i = 0; i < 19; i++) {
			// Values 0 to 2, 12 to 14 and 18 are positions and the plane's distance, which grow
			// with the coordinates. The rest are components of unit vectors and get the tighter
			// bound.
			const float tolerance = i < 3 || (i >= 12 && i < 15) || i == 18 ? 0.05f : 1e-4f;
			EXPECT_NEAR(have[i], want[i], tolerance) << "case " << cases << " value " << i;
		}
		EXPECT_EQ(view->numClipPlanes, 1u);
		EXPECT_TRUE(view->subview);
		EXPECT_EQ(view->mirrored, !parent->mirrored);
		EXPECT_EQ(view->parentView, parent);
		EXPECT_EQ(view->subviewSource, &surf);
		EXPECT_EQ(view->request.viewID, 0);
		cases++;
	}
	// Without this count, empty or short output would pass with nothing compared.
	EXPECT_EQ(cases, 200);
}

TEST_F(SubviewTest, AMirrorStageCropsRendersCapturesAndUncropsOncePerFrame) {
	StepCountingRenderSystem recorder;
	renderSystem = &recorder;
	viewBuildTrace_s trace = {};
	r_viewBuildTrace = &trace;
	MaterialBuilder build(material);
	shaderStage_t &stage = build.AddStage();
	stage.texture.dynamic = DYNAMIC_MIRROR_RENDER;
	stage.texture.width = 200;
	stage.texture.height = 100;
	surf.triangles = FacingSquare(100.0f);

	EXPECT_TRUE(R_GenerateSurfaceSubview(&surf));
	ASSERT_EQ(recorder.captureLog, (std::vector<std::string>{"crop 200x100 pow2", "capture _mirrorRender", "uncrop"}));
	// The subview's build ran between the crop and the capture.
	EXPECT_EQ(recorder.stepsAt[0], 0);
	EXPECT_GT(recorder.stepsAt[1], 0);
	// Equal counts show that no build step falls between the capture and the uncrop.
	EXPECT_EQ(recorder.stepsAt[2], recorder.stepsAt[1]);
	// In frame 5 the key is 20, which differs from the 0 of a stage that has never been rendered.
	EXPECT_EQ(material.GetStage(0)->texture.dynamicFrameCount, tr.frameCount * 4);
	ASSERT_GT(trace.numSteps, 0);
	const viewDef_s *sub = trace.currentViews[0];
	EXPECT_TRUE(sub->subview);
	// The clip rectangle counts from the viewport's left edge, hence the subtraction. A captured
	// view fills its whole crop, unlike the uncaptured mirror in the last test, which is clipped
	// to the surface's screen rectangle.
	EXPECT_EQ(sub->clipRect.right, sub->viewportRect.right - sub->viewportRect.left);

	// Once per frame and eye: the same frame renders nothing more, the next one again.
	recorder.captureLog.clear();
	// True means that the surface has a subview, not that this call rendered one.
	EXPECT_TRUE(R_GenerateSurfaceSubview(&surf));
	EXPECT_TRUE(recorder.captureLog.empty());
	tr.frameCount++;
	EXPECT_TRUE(R_GenerateSurfaceSubview(&surf));
	EXPECT_EQ(recorder.captureLog.size(), 3u);

	// r_skipSubviews makes none.
	tr.frameCount++;
	// The frame has moved on, so the stage's key is stale and only the cvar can explain an empty
	// log.
	recorder.captureLog.clear();
	r_skipSubviews.SetInteger(1);
	EXPECT_FALSE(R_GenerateSurfaceSubview(&surf));
	EXPECT_TRUE(recorder.captureLog.empty());
}

TEST_F(SubviewTest, EachCapturedKindCapturesIntoItsImage) {
	StepCountingRenderSystem recorder;
	renderSystem = &recorder;
	MaterialBuilder build(material);
	// The stages get indexes 0 to 4 in this order, and a single call handles them all. The static
	// one captures nothing, so five stages log four triples.
	for (dynamicImageKind_t kind : {DYNAMIC_REFLECTION_RENDER, DYNAMIC_REFRACTION_RENDER, DYNAMIC_XRAY_RENDER,
	                                DYNAMIC_REMOTE_RENDER, DYNAMIC_STATIC}) {
		shaderStage_t &stage = build.AddStage();
		stage.texture.dynamic = kind;
		stage.texture.width = 64;
		stage.texture.height = 64;
	}
	renderView_s remote = parent->request;
	remote.origin = kaVec3(50, 0, 0);
	entityDef.parms.remoteView = &remote;
	surf.triangles = FacingSquare(100.0f);
	EXPECT_TRUE(R_GenerateSurfaceSubview(&surf));
	// remote is a local while entityDef is a fixture member that outlives it, so the pointer is
	// dropped here.
	entityDef.parms.remoteView = nullptr;
	EXPECT_EQ(recorder.captureLog,
	          (std::vector<std::string>{"crop 64x64 pow2", "capture _reflectionRender", "uncrop", "crop 64x64 pow2",
	                                    "capture _refractionRender", "uncrop", "crop 64x64 pow2", "capture _scratch2",
	                                    "uncrop", "crop 64x64 pow2", "capture _scratch", "uncrop"}));
	// The remote camera is keyed by the frame, the eye kinds by frame and eye.
	EXPECT_EQ(material.GetStage(3)->texture.dynamicFrameCount, tr.frameCount);
	EXPECT_EQ(material.GetStage(2)->texture.dynamicFrameCount, tr.frameCount * 4);
	// Still 0 in frame 5: the static stage's key was not written.
	EXPECT_EQ(material.GetStage(4)->texture.dynamicFrameCount, 0);
}

TEST_F(SubviewTest, InAStereoFrameAMirrorRendersPerEyeAndARemoteCameraOncePerFrame) {
	StepCountingRenderSystem recorder;
	renderSystem = &recorder;
	MaterialBuilder build(material);
	build.AddStage().texture.dynamic = DYNAMIC_MIRROR_RENDER;
	build.AddStage().texture.dynamic = DYNAMIC_REMOTE_RENDER;
	renderView_s remote = parent->request;
	entityDef.parms.remoteView = &remote;
	surf.triangles = FacingSquare(100.0f);
	const auto savedFrame = tr.vrFrame;
	const auto savedEye = tr.vrEye;
	tr.vrFrame.active = 1;
	tr.vrFrame.stereo = 1;
	std::vector<std::string> captures;
	for (int eye = 0; eye < 2; eye++) {
		tr.vrEye = eye;
		recorder.captureLog.clear();
		EXPECT_TRUE(R_GenerateSurfaceSubview(&surf));
		for (const std::string &line : recorder.captureLog) {
			if (line.rfind("capture", 0) == 0) {
				captures.push_back(line);
			}
		}
		// In frame 5 the eyes get keys 21 and 22, and 20 is the key without stereo. Frame 6 starts
		// at 24, so keys of neighbouring frames cannot meet.
		EXPECT_EQ(material.GetStage(0)->texture.dynamicFrameCount, tr.frameCount * 4 + eye + 1);
	}
	tr.vrFrame = savedFrame;
	tr.vrEye = savedEye;
	entityDef.parms.remoteView = nullptr;
	// The mirror for each eye, the camera (its own image none: "_scratch") once.
	EXPECT_EQ(captures, (std::vector<std::string>{"capture _mirrorRender", "capture _scratch", "capture _mirrorRender"}));
	EXPECT_EQ(material.GetStage(1)->texture.dynamicFrameCount, tr.frameCount);
}

TEST_F(SubviewTest, SurfacesBehindTheEyeOrFacingAwayMakeNoSubview) {
	StepCountingRenderSystem recorder;
	renderSystem = &recorder;
	MaterialBuilder build(material);
	build.AddStage().texture.dynamic = DYNAMIC_MIRROR_RENDER;
	kaBounds ndc;
	// Reversed at x = -100 the square does face the eye, so its place behind the view is the only
	// reason to cull it.
	surf.triangles = FacingSquare(-100.0f, true);
	EXPECT_TRUE(R_PreciseCullSurface(&surf, ndc));
	EXPECT_FALSE(R_GenerateSurfaceSubview(&surf));
	// Here the square is in front and on screen, so its facing alone culls it.
	surf.triangles = FacingSquare(100.0f, true);
	EXPECT_TRUE(R_PreciseCullSurface(&surf, ndc));
	EXPECT_FALSE(R_GenerateSurfaceSubview(&surf));
	EXPECT_TRUE(recorder.captureLog.empty());
	// Facing the eye: on screen, centred, a tenth of the view across.
	surf.triangles = FacingSquare(100.0f);
	EXPECT_FALSE(R_PreciseCullSurface(&surf, ndc));
	// The edge is 10 units aside at depth 100, and a 90 degree view reaches 100 aside there, so 10
	// / 100 = 0.1 on a scale from -1 to 1.
	EXPECT_NEAR(ndc[0].x, -0.1f, 1e-4f);
	EXPECT_NEAR(ndc[1].x, 0.1f, 1e-4f);
	EXPECT_NEAR(ndc[0].y, -0.1f, 1e-4f);
	EXPECT_NEAR(ndc[1].y, 0.1f, 1e-4f);
}

TEST_F(SubviewTest, AMirrorInAMirrorTogglesBackAndAnAncestorOfTheSameSurfaceStopsTheRecursion) {
	surf.triangles = FacingSquare(100.0f);
	material.SetSort(-4.0f);
	viewBuildTrace_s trace = {};
	r_viewBuildTrace = &trace;
	EXPECT_TRUE(R_GenerateSurfaceSubview(&surf));
	ASSERT_GT(trace.numSteps, 0);
	const viewDef_s *first = trace.currentViews[0];
	EXPECT_TRUE(first->mirrored);
	EXPECT_EQ(first->viewportRect.right, parent->viewportRect.right);
	// The surface's screen rectangle, a tenth of the view across around the centre.
	EXPECT_NEAR(first->clipRect.left, 287, 1);
	EXPECT_NEAR(first->clipRect.right, 352, 1);

	// Seen from inside that mirror view, a second mirror renders with the flag toggled back.
	drawSurf_s other = surf;
	// The copy keeps the entity but has other triangles, so it does not count as the surface
	// already up the chain.
	other.triangles = FacingSquare(120.0f);
	tr.viewDef = const_cast<viewDef_s *>(first);
	const viewDef_s *second = R_MirrorViewBySurface(&other);
	EXPECT_FALSE(second->mirrored);
	// The same geometry on the same entity already up the chain: no subview.
	tr.viewDef = const_cast<viewDef_s *>(second);
	// The chain is second, first, parent, and the match is first's source, two levels up.
	// Comparing with the current view's own source alone would miss it.
	EXPECT_FALSE(R_GenerateSurfaceSubview(&surf));
	tr.viewDef = parent;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
