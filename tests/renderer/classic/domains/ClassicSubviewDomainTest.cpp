// The classic subview domain: preparation from synthetic packet frames, the nest transaction's
// claims and fallbacks, the nests against tests/fixtures/classic/domains/subview_nest.py on random
// claim orders, the report lines and the self-test.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomainLocal.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/system/CVarScope.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const classicDomainBackend_t SV_GL = CLASSIC_DOMAIN_GL;
const classicDomainBackend_t SV_VK = CLASSIC_DOMAIN_VULKAN;

// One packet frame serves the scenes built here and keeps its contents between calls, so whoever
// fills it calls Clear() first. The overflow test relies on that persistence: it gets back the
// frame that svScene_s::Frame() filled and marks it overflowed.
kaScenePacketFrame &SvFrame() {
	static kaScenePacketFrame frame;
	return frame;
}

// A parent world view showing one subview through one surface, as the front end leaves them.
struct svScene_s {
	// The two views, the surface and the material point at each other inside this object, so a
	// copy would still refer to the original's members. The defaults describe a subview that lacks
	// only a material stage or sort and the packet frame; each test adds those.
	svScene_s() {
		captureImage.opts.textureType = TT_2D;
		captureImage.opts.format = FMT_RGBA8;
		cubeImage.opts.textureType = TT_CUBIC;
		cubeImage.opts.format = FMT_RGBA8;
		depthImage.opts.textureType = TT_2D;
		depthImage.opts.format = FMT_DEPTH;
		parent.entities = &parent.worldEntity;
		parent.world = &worldStandIn;
		parentList[0] = &surface;
		parent.surfaces = parentList;
		parent.surfaceCount = 1;
		subview.subview = true;
		subview.entities = &subview.worldEntity;
		subview.world = parent.world;
		subview.parentView = &parent;
		subview.subviewSource = &surface;
		// The corners are inclusive: 0 to 63 and 0 to 31 make 64 by 32 pixels, the size Whole()
		// captures.
		subview.viewportRect = {0, 0, 63, 31, 0.0f, 1.0f};
		subview.clipRect = subview.viewportRect;
		surface.surfMaterial = &material;
	}
	~svScene_s() { material.FreeData(); }
	// The surface samples a dynamic render of that kind from the image.
	void Sample(dynamicImageKind_t dynamic, kaImage *image) {
		// Every call appends another stage, so calling this twice gives a material with two
		// capture stages.
		MaterialBuilder(material).AddStage(image).texture.dynamic = dynamic;
		material.hasSubview = true;
	}
	// Subview scene, its captures (x, y, width, height, face, depth, image), then the parent scene.
	struct capture_s {
		int x, y, width, height, face;
		bool depth;
		kaImage *image;
	};
	// Views, surface and material must be in their final state before this call, because
	// preparation runs at its end. The captures are added between the subview's scene and the
	// parent's. A failing ASSERT_TRUE returns from this method alone: preparation is then skipped
	// while the calling test goes on.
	void Frame(const std::vector<capture_s> &captures) {
		kaScenePacketFrame &f = SvFrame();
		f.Clear();
		f.AddScene(&subview, false);
		f.FinishScene();
		for (const capture_s &c : captures) {
			ASSERT_TRUE(f.AddSubviewCapture(&subview, c.image, c.x, c.y, c.width, c.height, c.face, c.depth));
		}
		f.AddScene(&parent, false);
		f.FinishScene();
		R_ClassicSubviewDomain_PrepareFrame(f);
	}
	// Matches the default viewport exactly, as a colour capture on face 0.
	capture_s Whole(kaImage *image) { return {0, 0, 64, 32, 0, false, image}; }

	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
	viewDef_s parent, subview;
	drawSurf_s surface;
	const drawSurf_s *parentList[1] = {};
	kaMaterial material;
	kaImage captureImage{"_svCapture"}, cubeImage{"_svCube"}, depthImage{"_svDepth"};
};

class ClassicSubviewDomainTest : public LibTest {
protected:
	// The domain's records live outside the fixture and refer to views that are locals of a test.
	// Resetting on both sides keeps one test from reading counts or records left by another.
	void SetUp() override { R_ClassicSubviewDomain_ResetFrame(); }
	void TearDown() override { R_ClassicSubviewDomain_ResetFrame(); }
};

// Each row changes one thing in an otherwise acceptable scene, so the expected failure can be tied
// to that change. The first three rows are accepted and show what the rest deviate from.
TEST_F(ClassicSubviewDomainTest, PreparationRefusesEachUnfitSubviewWithItsReasonAndDetail) {
	struct row_t {
		const char *name;
		std::function<void(svScene_s &)> setup; // material and view
		// Receives the scene because the images are members of the scene built for that row, which
		// does not exist yet when the table is written.
		std::function<std::vector<svScene_s::capture_s>(svScene_s &)> captures;
		// The detail depends on the failure: the second capture's index 1 for a duplicate, the
		// subview kind for unsupported semantics, and 0 in the other rows.
		int failure, detail;
		int kind, captureType; // when ready
	};
	auto remote = [](svScene_s &s) { s.Sample(DYNAMIC_REMOTE_RENDER, &s.captureImage); };
	// No stage is added here. The sort value makes the subview a direct mirror, which samples no
	// image, and that is why the same setup is refused once a capture is attached.
	auto mirrorSorted = [](svScene_s &s) {
		s.material.SetSort(-4.0f);
		s.material.hasSubview = true;
		s.subview.numClipPlanes = 1;
		s.subview.mirrored = true;
	};
	const row_t rows[] = {
	    {"a remote camera with its whole viewport", remote, [](svScene_s &s) { return std::vector{s.Whole(&s.captureImage)}; },
	     CSVF_NONE, 0, CSVK_REMOTE_CAMERA, CSVC_COLOR_2D},
	    {"a direct mirror without capture", mirrorSorted, [](svScene_s &) { return std::vector<svScene_s::capture_s>{}; },
	     CSVF_NONE, 0, CSVK_DIRECT_MIRROR, CSVC_NONE},
	    {"a depth cube capture of face 5",
	     [](svScene_s &s) {
		     // A depth-stencil format counts as a depth target, so this cube image accepts a
		     // capture with the depth flag set. Face 5 is the last valid one, as the row with face
		     // 6 shows.
		     s.cubeImage.opts.format = FMT_DEPTH_STENCIL;
		     s.Sample(DYNAMIC_REFRACTION_RENDER, &s.cubeImage);
	     },
	     [](svScene_s &s) { return std::vector<svScene_s::capture_s>{{0, 0, 64, 32, 5, true, &s.cubeImage}}; },
	     CSVF_NONE, 0, CSVK_REFRACTION, CSVC_DEPTH_CUBEMAP},
	    {"a capture one pixel narrower than the viewport", remote,
	     [](svScene_s &s) { return std::vector<svScene_s::capture_s>{{0, 0, 63, 32, 0, false, &s.captureImage}}; },
	     CSVF_CAPTURE_VIEWPORT_MISMATCH, 0, 0, 0},
	    {"a cube capture of face 6", [](svScene_s &s) { s.Sample(DYNAMIC_REMOTE_RENDER, &s.cubeImage); },
	     [](svScene_s &s) { return std::vector<svScene_s::capture_s>{{0, 0, 64, 32, 6, false, &s.cubeImage}}; },
	     CSVF_UNSUPPORTED_CAPTURE_TARGET, 0, 0, 0},
	    {"a 2D capture with face 1", remote,
	     [](svScene_s &s) { return std::vector<svScene_s::capture_s>{{0, 0, 64, 32, 1, false, &s.captureImage}}; },
	     CSVF_UNSUPPORTED_CAPTURE_TARGET, 0, 0, 0},
	    {"a depth capture into a colour image", remote,
	     [](svScene_s &s) { return std::vector<svScene_s::capture_s>{{0, 0, 64, 32, 0, true, &s.captureImage}}; },
	     CSVF_UNSUPPORTED_CAPTURE_TARGET, 0, 0, 0},
	    {"a colour capture into a depth image", [](svScene_s &s) { s.Sample(DYNAMIC_REMOTE_RENDER, &s.depthImage); },
	     [](svScene_s &s) { return std::vector{s.Whole(&s.depthImage)}; }, CSVF_UNSUPPORTED_CAPTURE_TARGET, 0, 0, 0},
	    {"two captures for one scene", remote,
	     [](svScene_s &s) { return std::vector{s.Whole(&s.captureImage), s.Whole(&s.captureImage)}; },
	     CSVF_DUPLICATE_CAPTURE, 1, 0, 0},
	    {"a mirror-sorted material with a capture", mirrorSorted,
	     [](svScene_s &s) { return std::vector{s.Whole(&s.captureImage)}; }, CSVF_UNEXPECTED_CAPTURE, 0, 0, 0},
	    {"a remote camera with one user clip plane",
	     [](svScene_s &s) {
		     s.Sample(DYNAMIC_REMOTE_RENDER, &s.captureImage);
		     // A clip plane is accepted on the direct mirror above but not on a remote camera, so
		     // the refusal reports the kind as its detail.
		     s.subview.numClipPlanes = 1;
	     },
	     [](svScene_s &s) { return std::vector{s.Whole(&s.captureImage)}; }, CSVF_UNSUPPORTED_SPECIAL_SEMANTICS,
	     CSVK_REMOTE_CAMERA, 0, 0},
	    {"a capture-backed subview without its capture", remote,
	     [](svScene_s &) { return std::vector<svScene_s::capture_s>{}; }, CSVF_MISSING_CAPTURE, 0, 0, 0},
	    {"a stage sampling another image", [](svScene_s &s) { s.Sample(DYNAMIC_MIRROR_RENDER, &s.depthImage); },
	     [](svScene_s &s) { return std::vector{s.Whole(&s.captureImage)}; }, CSVF_CAPTURE_SURFACE_MISMATCH, 0, 0, 0},
	    {"two capture stages",
	     [](svScene_s &s) {
		     // Both stages sample the image that really is captured, so the mismatch comes from
		     // there being two of them and not from a wrong image.
		     s.Sample(DYNAMIC_MIRROR_RENDER, &s.captureImage);
		     s.Sample(DYNAMIC_XRAY_RENDER, &s.captureImage);
	     },
	     [](svScene_s &s) { return std::vector{s.Whole(&s.captureImage)}; }, CSVF_CAPTURE_SURFACE_MISMATCH, 0, 0, 0},
	    {"a surface the parent does not list",
	     [](svScene_s &s) {
		     s.Sample(DYNAMIC_REMOTE_RENDER, &s.captureImage);
		     // The list still holds the pointer; only the count drops to zero, and the surface is
		     // then no longer found in the parent.
		     s.parent.surfaceCount = 0;
	     },
	     [](svScene_s &s) { return std::vector{s.Whole(&s.captureImage)}; }, CSVF_MISSING_PARENT_SURFACE, 0, 0, 0},
	    {"a render view with an override material",
	     [](svScene_s &s) {
		     s.Sample(DYNAMIC_REMOTE_RENDER, &s.captureImage);
		     s.subview.request.overrideMaterial = &s.material;
	     },
	     [](svScene_s &s) { return std::vector{s.Whole(&s.captureImage)}; }, CSVF_UNSUPPORTED_VIEW, 0, 0, 0},
	};
	for (const row_t &row : rows) {
		svScene_s s;
		row.setup(s);
		s.Frame(row.captures(s));
		// A refused subview still gets a record, which carries the reason. Only then can index 0
		// be read below for refused rows too.
		ASSERT_EQ(R_ClassicSubviewDomain_NumViews(), 1) << row.name;
		const classicSubviewDomainView_s *v = R_ClassicSubviewDomain_ViewByIndex(0);
		const classicSubviewDomainStats_s &stats = *R_ClassicSubviewDomain_Stats();
		// Comparing names instead of numbers makes a failed expectation print both reasons as
		// words.
		EXPECT_STREQ(ClassicSubviewDomainFailure_Name(v->failure), ClassicSubviewDomainFailure_Name(row.failure))
		    << row.name;
		EXPECT_EQ(v->failureDetail, row.detail) << row.name;
		EXPECT_EQ(v->ready, row.failure == CSVF_NONE) << row.name;
		if (row.failure == CSVF_NONE) {
			EXPECT_EQ(v->kind, row.kind) << row.name;
			EXPECT_EQ(v->captureType, row.captureType) << row.name;
			// A ready record has a non-zero hash and a refused one keeps 0, so the hash also tells
			// the two apart.
			EXPECT_NE(v->hash, 0u) << row.name;
			EXPECT_STREQ(stats.status, "ready") << row.name;
			EXPECT_TRUE(R_ClassicSubviewDomain_ViewSemanticsMatch(v)) << row.name;
		} else {
			EXPECT_EQ(v->hash, 0u) << row.name;
			EXPECT_EQ(stats.failures[row.failure], 1) << row.name;
			EXPECT_EQ(stats.fallback, 1) << row.name;
			EXPECT_STREQ(stats.status, "fallback") << row.name;
		}
	}
}

// Readiness is checked again after preparation: the live view, the image's texture and the frame's
// overflow state can each withdraw it although the record itself still says ready.
TEST_F(ClassicSubviewDomainTest, AChangedViewNoLongerMatchesAndAnOverflowedFrameIsNeverReady) {
	svScene_s s;
	s.Sample(DYNAMIC_REMOTE_RENDER, &s.captureImage);
	s.captureImage.texnum = 7; // loaded
	s.Frame({s.Whole(&s.captureImage)});
	const classicSubviewDomainView_s *v = R_ClassicSubviewDomain_FindView(&s.subview);
	ASSERT_TRUE(v != nullptr && v->ready);
	EXPECT_TRUE(R_ClassicSubviewDomain_ReadyForBackend(v, SV_GL));
	// Value 2 lies past the two back ends, and such a value is answered with false.
	EXPECT_FALSE(R_ClassicSubviewDomain_ReadyForBackend(v, classicDomainBackend_t(2)));
	// The record was made from the view as it stood at preparation, so changing a single request
	// field afterwards is enough to break the match.
	s.subview.request.time++;
	EXPECT_FALSE(R_ClassicSubviewDomain_ViewSemanticsMatch(v));
	EXPECT_FALSE(R_ClassicSubviewDomain_ReadyForBackend(v, SV_GL));
	// The capture arguments are the right ones, so the claim is refused for the changed view
	// alone. Unlike the two queries before it, this call leaves a trace: a failure on the GL side
	// and one counted mismatch.
	EXPECT_FALSE(R_ClassicSubviewDomain_RecordOwned(&s.subview, SV_GL, &s.captureImage, 0, 0, 64, 32, 0, false));
	EXPECT_EQ(v->backendFailure[SV_GL], CSVF_VIEW_SEMANTICS_MISMATCH);
	EXPECT_EQ(R_ClassicSubviewDomain_BackendCoverage(SV_GL)->mismatches, 1);
	// With the time put back the view matches again, which leaves the unloaded image as the reason
	// for the next refusal. Vulkan is asked because GL already holds the failure recorded above.
	s.subview.request.time--;
	s.captureImage.texnum = kaImage::TEXTURE_NOT_LOADED;
	EXPECT_FALSE(R_ClassicSubviewDomain_ReadyForBackend(R_ClassicSubviewDomain_FindView(&s.subview), SV_VK));

	// The records are kept, but nothing of an overflowed frame goes to a back end.
	s.captureImage.texnum = 7;
	kaScenePacketFrame &f = SvFrame();
	// The overflow is set on the filled frame without clearing it, so the same scenes are prepared
	// again and the subview is still found.
	f.SetOverflow(SPO_DRAWS);
	R_ClassicSubviewDomain_PrepareFrame(f);
	// Looked up again because the second preparation builds the records anew.
	v = R_ClassicSubviewDomain_FindView(&s.subview);
	ASSERT_TRUE(v != nullptr && v->ready);
	EXPECT_FALSE(R_ClassicSubviewDomain_ReadyForBackend(v, SV_GL));
	EXPECT_EQ(R_ClassicSubviewDomain_Stats()->failures[CSVF_SCENE_PACKET_OVERFLOW], 1);
	EXPECT_STREQ(R_ClassicSubviewDomain_Stats()->status, "mixed-view-fallback");
	// No texture was created for the number 7, so the image is put back to its unloaded state
	// before it is destroyed with the scene.
	s.captureImage.texnum = kaImage::TEXTURE_NOT_LOADED;
}

// Both orders use the same views and differ only in which subview scene is added first. A child
// has to precede its parent, since the parent's rendering uses the child's result.
TEST_F(ClassicSubviewDomainTest, NestsResolveFromPacketOrderAndABrokenOrderFailsTheWholeNest) {
	// A mirror in a mirror: the child scene first, then its parent subview, then the world view.
	for (const bool childFirst : {true, false}) {
		svScene_s s;
		s.material.SetSort(-4.0f);
		s.material.hasSubview = true;
		// The copy is taken after the scene is linked, so the child starts with the same viewport
		// and world. Its parent view and source surface are redirected below.
		viewDef_s child = s.subview;
		drawSurf_s childSurface;
		childSurface.surfMaterial = &s.material;
		const drawSurf_s *list[1] = {&childSurface};
		for (viewDef_s *v : {&s.subview, &child}) {
			v->numClipPlanes = 1;
		}
		// The outer mirror must list the surface that shows the child, just as the world view
		// lists the surface of the outer mirror.
		s.subview.surfaces = list;
		s.subview.surfaceCount = 1;
		child.parentView = &s.subview;
		child.subviewSource = &childSurface;
		kaScenePacketFrame &f = SvFrame();
		f.Clear();
		// Position in this list becomes the scene index. Child first gives child 0, outer mirror
		// 1, world 2; otherwise the outer mirror is 0 and the child 1.
		for (const viewDef_s *v : childFirst ? std::vector<const viewDef_s *>{&child, &s.subview, &s.parent}
		                                     : std::vector<const viewDef_s *>{&s.subview, &child, &s.parent}) {
			f.AddScene(v, false);
			f.FinishScene();
		}
		R_ClassicSubviewDomain_PrepareFrame(f);
		ASSERT_EQ(R_ClassicSubviewDomain_NumViews(), 2);
		const classicSubviewDomainView_s *c = R_ClassicSubviewDomain_FindView(&child);
		const classicSubviewDomainView_s *r = R_ClassicSubviewDomain_FindView(&s.subview);
		const classicSubviewDomainStats_s &stats = *R_ClassicSubviewDomain_Stats();
		if (childFirst) {
			EXPECT_TRUE(c->ready && r->ready);
			// The root is given as an index, here the outer mirror at 1. Depth counts the steps up
			// to that root, and the root's subtree of 2 counts itself and the child.
			EXPECT_EQ(c->root, 1);
			EXPECT_EQ(c->depth, 1);
			EXPECT_EQ(r->subtree, 2);
			EXPECT_EQ(stats.nested, 1);
			EXPECT_EQ(stats.nestedTransactions, 1);
			EXPECT_EQ(stats.maxNestingDepth, 1);
			EXPECT_EQ(stats.readyKinds[ClassicSubviewDomain_KindSlot(CSVK_DIRECT_MIRROR)], 2);
		} else {
			// The child at index 1 comes after its parent at index 0, so it fails with the
			// parent's index. The failure then moves up: the parent falls back with the child's
			// index 1 as detail.
			EXPECT_EQ(c->failure, CSVF_NESTED_COMMAND_ORDER);
			EXPECT_EQ(c->failureDetail, 0); // the parent's scene
			EXPECT_EQ(r->failure, CSVF_NESTED_CHILD_FALLBACK);
			EXPECT_EQ(r->failureDetail, 1);
			EXPECT_STREQ(stats.status, "fallback");
		}
	}
}

/*
	The transaction: records built by hand, claimed and declined as a back end would
*/

// A nest in record order: member i's parent is parents[i] (-1: under the world view).
struct svNest_s {
	// Builds the views and then one ready record per member, bypassing packet preparation. There
	// is room for four members, and a parent must have a higher index than its children, with the
	// root last. Kind 'd' makes a direct mirror and any other letter a remote camera with a 64 by
	// 64 capture; without kinds, the whole nest is direct mirrors.
	explicit svNest_s(const std::vector<int> &parents, const std::vector<char> &kinds = {}) {
		world.request.viewID = 1;
		image.opts.textureType = TT_2D;
		image.opts.format = FMT_RGBA8;
		const int n = int(parents.size());
		for (int i = 0; i < n; i++) {
			views[i].subview = true;
			views[i].viewportRect = {0, 0, 63, 63, 0.0f, 1.0f};
			views[i].parentView = parents[i] < 0 ? &world : &views[parents[i]];
		}
		// Begin, add and seal must run in this order, and the views are linked beforehand because
		// the records refer to them. The new frame also starts the back-end counts from zero.
		R_ClassicSubviewDomain_BeginHandBuiltFrame();
		for (int i = 0; i < n; i++) {
			const bool direct = kinds.empty() || kinds[i] == 'd';
			// The third argument is the index of the parent's scene; for a member without a parent
			// it is n, the world view following the n subviews. For {1, -1}, member 0 gets 1 and
			// member 1 gets 2.
			classicSubviewDomainView_s *r =
			    R_ClassicSubviewDomain_AddReadyRecord(&views[i], i, parents[i] < 0 ? n : parents[i],
			                                          direct ? CSVK_DIRECT_MIRROR : CSVK_REMOTE_CAMERA);
			if (!direct) {
				R_ClassicSubviewDomain_SetCapture(r, &image, 0, 0, 64, 64, 0, false);
			}
		}
		R_ClassicSubviewDomain_SealHandBuiltFrame();
	}
	// Picks the claim that suits the record, so callers need not know the member's kind. The width
	// delta reaches capture-backed members only; for a direct one it has no effect.
	bool Claim(int i, classicDomainBackend_t backend = SV_GL, int widthDelta = 0) {
		const classicSubviewDomainView_s *r = R_ClassicSubviewDomain_ViewByIndex(i);
		if (R_ClassicSubviewDomain_IsDirect(r)) {
			return R_ClassicSubviewDomain_RecordDirectOwned(&views[i], backend);
		}
		return R_ClassicSubviewDomain_RecordOwned(&views[i], backend, &image, 0, 0, 64 + widthDelta, 64, 0, false);
	}
	const classicSubviewDomainView_s &R(int i) { return *R_ClassicSubviewDomain_ViewByIndex(i); }

	viewDef_s world;
	viewDef_s views[4];
	kaImage image{"_svNestCapture"};
};

TEST_F(ClassicSubviewDomainTest, ANestIsOneTransactionClosedByItsRoot) {
	// Fetched once and read in every row. This works because the coverage stays at the same
	// address and each new nest resets its counts; the rows expect exact totals such as one
	// mismatch.
	const classicSubviewDomainCoverage_s &gl = *R_ClassicSubviewDomain_BackendCoverage(SV_GL);
	struct row_t {
		const char *name;
		std::function<void(svNest_s &)> run;
	};
	const row_t rows[] = {
	    {"a nest of three claimed from the grandchild up",
	     [&gl](svNest_s &n) {
		     EXPECT_TRUE(n.Claim(0));
		     EXPECT_TRUE(n.Claim(1));
		     // A child's accepted claim is provisional. It stays pending until the root is
		     // claimed, and then the whole nest becomes owned at once.
		     EXPECT_EQ(n.R(0).state[SV_GL], CLASSIC_DOMAIN_PENDING);
		     EXPECT_EQ(n.R(1).state[SV_GL], CLASSIC_DOMAIN_PENDING);
		     EXPECT_TRUE(n.Claim(2));
		     for (int i = 0; i < 3; i++) {
			     EXPECT_EQ(n.R(i).state[SV_GL], CLASSIC_DOMAIN_OWNED) << i;
		     }
		     EXPECT_EQ(gl.nestedTransactions, 1);
		     // Nested counts leave out the root: two of the three owned views lie below it. The
		     // mask has one bit per record, so indices 0, 1 and 2 give 1 + 2 + 4 = 7.
		     EXPECT_EQ(gl.nestedOwned, 2);
		     EXPECT_EQ(gl.ownedViews, 3);
		     EXPECT_EQ(gl.ownedMask, 7u);
	     }},
	    {"the root claimed before a child",
	     [&gl](svNest_s &n) {
		     EXPECT_TRUE(n.Claim(0));
		     // Claiming the root closes the nest while member 1 is still unclaimed. Member 0 had
		     // been accepted, yet it falls back with the others, so no part of a nest is owned
		     // alone.
		     EXPECT_FALSE(n.Claim(2));
		     for (int i = 0; i < 3; i++) {
			     EXPECT_EQ(n.R(i).state[SV_GL], CLASSIC_DOMAIN_FALLBACK) << i;
			     EXPECT_EQ(n.R(i).backendFailure[SV_GL], CSVF_BACKEND_NESTING_INCOMPLETE) << i;
		     }
		     EXPECT_EQ(n.R(2).backendDetail[SV_GL], 1); // the unclaimed child
		     EXPECT_EQ(n.R(0).backendDetail[SV_GL], 2); // the others: the root's index
		     EXPECT_EQ(gl.fallbackViews, 3);
		     EXPECT_EQ(gl.nestedFallbackTransactions, 1);
		     EXPECT_EQ(gl.nestedFallback, 2);
		     EXPECT_EQ(gl.ownedViews, 0);
	     }},
	    {"a child's fallback",
	     [&gl](svNest_s &n) {
		     EXPECT_TRUE(n.Claim(0));
		     // A decline by the middle member settles the nest immediately, without waiting for
		     // the root. The reason is shared, but only the reporting member keeps the detail
		     // 9000; the others carry the root's index 2.
		     R_ClassicSubviewDomain_RecordBackendFallback(&n.views[1], SV_GL, CSVF_BACKEND_REJECTED, 9000);
		     EXPECT_EQ(n.R(1).backendDetail[SV_GL], 9000);
		     EXPECT_EQ(n.R(0).backendDetail[SV_GL], 2);
		     EXPECT_EQ(n.R(2).backendDetail[SV_GL], 2);
		     for (int i = 0; i < 3; i++) {
			     EXPECT_EQ(n.R(i).backendFailure[SV_GL], CSVF_BACKEND_REJECTED) << i;
		     }
		     EXPECT_FALSE(n.Claim(2)); // a duplicate of a declined view
		     EXPECT_EQ(gl.duplicate, 1);
		     // Vulkan is untouched.
		     EXPECT_EQ(n.R(1).state[SV_VK], CLASSIC_DOMAIN_PENDING);
	     }},
	    {"a capture claimed one pixel off",
	     [&gl](svNest_s &n) {
		     // Member 0 is the capture-backed one, so it is claimed with width 63 against the
		     // recorded 64. The refusal also takes down the root, which was never claimed.
		     EXPECT_FALSE(n.Claim(0, SV_GL, -1));
		     EXPECT_EQ(gl.mismatches, 1);
		     EXPECT_EQ(n.R(0).backendFailure[SV_GL], CSVF_BACKEND_CAPTURE_MISMATCH);
		     EXPECT_EQ(n.R(2).state[SV_GL], CLASSIC_DOMAIN_FALLBACK);
	     }},
	    {"a capture claimed with the depth flag, another face or another image",
	     [&gl](svNest_s &n) {
		     const classicSubviewDomainView_s *r = &n.R(0);
		     kaImage other("_svOther");
		     // CaptureMatches only answers the question. The three refusals here change no count,
		     // which is why a single mismatch is expected after the claim that follows.
		     EXPECT_FALSE(R_ClassicSubviewDomain_CaptureMatches(r, &n.image, 0, 0, 64, 64, 0, true));
		     EXPECT_FALSE(R_ClassicSubviewDomain_CaptureMatches(r, &n.image, 0, 0, 64, 64, 1, false));
		     EXPECT_FALSE(R_ClassicSubviewDomain_CaptureMatches(r, &other, 0, 0, 64, 64, 0, false));
		     EXPECT_TRUE(R_ClassicSubviewDomain_CaptureMatches(r, &n.image, 0, 0, 64, 64, 0, false));
		     EXPECT_FALSE(R_ClassicSubviewDomain_RecordOwned(&n.views[0], SV_GL, &n.image, 0, 0, 64, 64, 0, true));
		     EXPECT_EQ(gl.mismatches, 1);
		     EXPECT_EQ(r->backendFailure[SV_GL], CSVF_BACKEND_CAPTURE_MISMATCH);
	     }},
	    {"a second claim after ownership",
	     [&gl](svNest_s &n) {
		     for (int i = 0; i < 3; i++) {
			     EXPECT_TRUE(n.Claim(i));
		     }
		     // Repeating a claim on an owned view succeeds again, unlike on a declined one. It is
		     // counted as a duplicate and the number of owned views stays at 3.
		     EXPECT_TRUE(n.Claim(0));
		     EXPECT_EQ(gl.duplicate, 1);
		     EXPECT_EQ(gl.ownedViews, 3);
	     }},
	    {"reports for unknown views and back ends",
	     [&gl](svNest_s &n) {
		     viewDef_s stranger;
		     EXPECT_FALSE(R_ClassicSubviewDomain_RecordDirectOwned(&stranger, SV_GL));
		     R_ClassicSubviewDomain_RecordBackendFallback(&stranger, SV_GL, CSVF_BACKEND_REJECTED, 1);
		     // One for the claim and one for the fallback; both name a view without a record.
		     EXPECT_EQ(gl.untracked, 2);
		     // An invalid back end index is ignored before any record is touched, so member 0 is
		     // still pending for GL.
		     EXPECT_FALSE(R_ClassicSubviewDomain_RecordDirectOwned(&n.views[0], classicDomainBackend_t(2)));
		     R_ClassicSubviewDomain_RecordBackendFallback(&n.views[0], classicDomainBackend_t(-1), CSVF_NONE, 0);
		     EXPECT_EQ(n.R(0).state[SV_GL], CLASSIC_DOMAIN_PENDING);
		     EXPECT_EQ(R_ClassicSubviewDomain_BackendCoverage(2)->untracked, 0);
		     // A direct claim of a capture-backed view is not ready.
		     EXPECT_FALSE(R_ClassicSubviewDomain_RecordDirectOwned(&n.views[0], SV_GL));
		     EXPECT_EQ(n.R(0).backendFailure[SV_GL], CSVF_BACKEND_NOT_READY);
	     }},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// The shared shape is a chain: member 0 under 1, 1 under 2, and 2 as the root. Only member
		// 0 has a capture, so both kinds of claim are exercised.
		svNest_s nest({1, 2, -1}, {'r', 'd', 'd'});
		// The details and masks expected in the rows depend on this shape, so the resolved subtree
		// and depth are checked before the row runs.
		ASSERT_EQ(nest.R(2).subtree, 3);
		ASSERT_EQ(nest.R(0).depth, 2);
		row.run(nest);
	}
}

// ---- The nest against subview_nest.py ----

std::string SvRandomCase(std::mt19937 &rng) {
	// Each entry is one nest with its root last and children before parents. In {1, 3, 3, -1},
	// member 0 sits under 1, while 1 and 2 are siblings under root 3.
	static const std::vector<std::vector<int>> shapes = {
	    {-1}, {1, -1}, {1, 2, -1}, {1, 2, 3, -1}, {2, 2, -1}, {1, 3, 3, -1}, {3, 2, 3, -1}};
	const std::vector<int> &parents = shapes[rng() % shapes.size()];
	std::ostringstream out;
	// A case is one line: member count, parents, kinds, then operations. "2 1 -1 r d c0 c1" is a
	// remote camera inside a direct mirror, claimed child first.
	out << parents.size();
	for (const int p : parents) {
		out << ' ' << p;
	}
	for (size_t i = 0; i < parents.size(); i++) {
		out << ' ' << (rng() % 2 == 0 ? 'd' : 'r');
	}
	// One to eight operations on freely repeated members, so the cases include unfinished nests,
	// repeated claims and roots claimed too early.
	const int ops = 1 + int(rng() % 8);
	for (int k = 0; k < ops; k++) {
		const int member = int(rng() % parents.size());
		// About seven operations in ten are claims; the rest are fallbacks with a reason and a
		// detail, which would otherwise end most nests early.
		if (rng() % 10 < 7) {
			out << " c" << member;
		} else {
			static const int reasons[] = {CSVF_BACKEND_NOT_READY, CSVF_BACKEND_REJECTED, CSVF_BACKEND_CAPTURE_MISMATCH,
			                              CSVF_NESTED_CINEMATIC_POST_FALLBACK};
			out << " f" << member << ':' << reasons[rng() % 4] << ':' << int(rng() % 100);
		}
	}
	return out.str();
}

// Runs one case through the domain and prints it as the oracle does.
std::string SvDomainCase(const std::string &text) {
	std::istringstream in(text);
	int n = 0;
	in >> n;
	std::vector<int> parents(n);
	std::vector<char> kinds(n);
	for (int &p : parents) {
		in >> p;
	}
	for (char &k : kinds) {
		in >> k;
	}
	// Building the nest starts a new hand-built frame, so nothing from the previous case enters
	// the counts printed below.
	svNest_s nest(parents, kinds);
	std::string answers;
	for (std::string op; in >> op;) {
		if (op[0] == 'c') {
			answers += nest.Claim(std::stoi(op.substr(1))) ? '1' : '0';
		} else {
			int member = 0, reason = 0, detail = 0;
			// Skips the leading 'f' and splits the rest: "f2:15:40" is member 2, reason 15 and
			// detail 40.
			std::sscanf(op.c_str() + 1, "%d:%d:%d", &member, &reason, &detail);
			R_ClassicSubviewDomain_RecordBackendFallback(&nest.views[member], SV_GL,
			                                             classicSubviewDomainFailure_t(reason), detail);
		}
	}
	std::ostringstream out;
	// The line has three parts: state, failure and detail per member; one digit per claim, with
	// none for a fallback; then nine counts. For "2 1 -1 r d c0 c1" the digits are 11 and the
	// counts 2 0 1 1 0 0 0 1 1. The oracle's text is compared whole, so order and spacing matter.
	for (int i = 0; i < n; i++) {
		const classicSubviewDomainView_s &r = nest.R(i);
		out << (i > 0 ? " " : "") << r.state[SV_GL] << ':' << r.backendFailure[SV_GL] << ':' << r.backendDetail[SV_GL];
	}
	const classicSubviewDomainCoverage_s &c = *R_ClassicSubviewDomain_BackendCoverage(SV_GL);
	out << " | " << answers << " | " << c.ownedViews << ' ' << c.fallbackViews << ' ' << c.nestedOwned << ' '
	    << c.nestedTransactions << ' ' << c.nestedFallback << ' ' << c.nestedFallbackTransactions << ' ' << c.duplicate
	    << ' ' << c.ownedKinds[ClassicSubviewDomain_KindSlot(CSVK_DIRECT_MIRROR)] << ' '
	    << c.ownedKinds[ClassicSubviewDomain_KindSlot(CSVK_REMOTE_CAMERA)];
	// Nothing reaches the other back end.
	EXPECT_EQ(R_ClassicSubviewDomain_BackendCoverage(SV_VK)->fallbackViews, 0) << text;
	return out.str();
}

TEST_F(ClassicSubviewDomainTest, TheNestTransactionEqualsTheOracleOnRandomClaimOrders) {
	// The fixed seed yields the same cases in each run, so a failure can be repeated.
	std::mt19937 rng(158);
	std::vector<std::string> cases;
	for (int i = 0; i < 10000; i++) {
		cases.push_back(SvRandomCase(rng));
	}
	ScopedTempDir dir("subview_nest");
	const std::string in = dir.Path() + "/cases.txt", out = dir.Path() + "/answers.txt";
	{
		// The inner block closes the stream, which writes out its buffer before the Python process
		// opens the file.
		std::ofstream file(in);
		for (const std::string &c : cases) {
			file << c << '\n';
		}
	}
	// One process answers the whole batch, which avoids starting Python once per case.
	const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/subview_nest.py", {in, out});
	ASSERT_EQ(r.status, 0) << r.out;
	std::ifstream answers(out);
	int compared = 0;
	for (const std::string &c : cases) {
		std::string expected;
		// Answers are paired with cases by line, and a short answer file fails here. The printed
		// case text is enough to rerun it through SvDomainCase.
		ASSERT_TRUE(std::getline(answers, expected)) << c;
		ASSERT_EQ(SvDomainCase(c), expected) << c;
		compared++;
	}
	EXPECT_EQ(compared, 10000);
}

// ---- Report and self-test ----

TEST_F(ClassicSubviewDomainTest, GfxInfoPrintsTheFrameAndEachBackEnd) {
	svNest_s nest({1, -1}, {'r', 'd'});
	// A hand-built frame does not go through packet preparation, so its statistics are filled in
	// here, after the nest has begun the frame. Fields left alone, such as scenes and captures,
	// appear as 0 in the expected text.
	classicSubviewDomainStats_s &s = R_ClassicSubviewDomain_MutableState().stats;
	s.subviews = 2;
	s.ready = 2;
	s.nested = 1;
	s.nestedTransactions = 1;
	s.maxNestingDepth = 1;
	s.readyKinds[0] = 1;
	s.readyKinds[1] = 1;
	s.frameHash = 0xbeef;
	ClassicDomain_SetStatus(s.status, "ready");
	EXPECT_TRUE(nest.Claim(0));
	EXPECT_TRUE(nest.Claim(1));
	// One decline of the child costs Vulkan both views: two fallback views, one of them nested. GL
	// keeps its two owned views, which shows that the back ends are counted apart.
	R_ClassicSubviewDomain_RecordBackendFallback(&nest.views[0], SV_VK, CSVF_BACKEND_REJECTED, 3);
	// Cleared right before printing, so the comparison sees the report alone.
	Common().Clear();
	R_ClassicSubviewDomain_PrintGfxInfo();
	EXPECT_EQ(Common().Output(),
	          "classicSubviewDomain requested=0 prepared=1 frameValid=0 overflow=0 status=ready scenes=0 subviews=2 "
	          "captures=0 ready=2 fallback=0 nested=1 nestedTransactions=1 maxNestingDepth=1 directMirror=1 remote=1 "
	          "mirror=0 reflection=0 refraction=0 xray=0 colorCubemap=0 depth2D=0 depthCubemap=0 hash=000000000000beef\n"
	          "classicSubviewDomain backend=GL ownedViews=2 fallbackViews=0 nestedOwned=1 nestedTransactions=1 "
	          "nestedFallback=0 nestedFallbackTransactions=0 directMirror=1 remote=1 mirror=0 reflection=0 refraction=0 "
	          "xray=0 colorCubemap=0 depth2D=0 depthCubemap=0 mismatches=0 duplicate=0 untracked=0\n"
	          "classicSubviewDomain backend=Vulkan ownedViews=0 fallbackViews=2 nestedOwned=0 nestedTransactions=0 "
	          "nestedFallback=1 nestedFallbackTransactions=1 directMirror=0 remote=0 mirror=0 reflection=0 "
	          "refraction=0 xray=0 colorCubemap=0 depth2D=0 depthCubemap=0 mismatches=0 duplicate=0 untracked=0\n");
}

TEST_F(ClassicSubviewDomainTest, TheSelfTestPassesAndLeavesBothDomainsReset) {
	EXPECT_TRUE(RendererClassicSubviewDomain_RunSelfTest());
	{
		// With the cinematic/post gate on, that domain's verdict on the nest counts too.
		const kaCVarScope cinematicPost("r_rendererSharedCinematicPost", "1");
		EXPECT_TRUE(RendererClassicSubviewDomain_RunSelfTest());
	}
	// The self-test builds frames in the same domain state as the renderer, so it must leave no
	// record and no prepared flag behind.
	EXPECT_EQ(R_ClassicSubviewDomain_NumViews(), 0);
	EXPECT_STREQ(R_ClassicSubviewDomain_Stats()->status, "empty");
	EXPECT_FALSE(R_ClassicSubviewDomain_Stats()->head.prepared);
}

TEST_F(ClassicSubviewDomainTest, NamesOutsideTheirValues) {
	// Values outside the range get a fixed word: "none" for kinds and capture types, "unknown" for
	// failures and back ends. Negative values are covered as well as those past the end.
	EXPECT_STREQ(ClassicSubviewDomainKind_Name(7), "none");
	EXPECT_STREQ(ClassicSubviewDomainKind_Name(-1), "none");
	EXPECT_STREQ(ClassicSubviewDomainCaptureType_Name(5), "none");
	EXPECT_STREQ(ClassicSubviewDomainCaptureType_Name(CSVC_COLOR_2D), "color2D");
	EXPECT_STREQ(ClassicSubviewDomainFailure_Name(27), "unknown");
	EXPECT_STREQ(ClassicSubviewDomainFailure_Name(CSVF_NESTED_CINEMATIC_POST_FALLBACK), "nestedCinematicPostFallback");
	EXPECT_STREQ(ClassicSubviewDomainBackend_Name(2), "unknown");
	EXPECT_STREQ(ClassicSubviewDomainBackend_Name(SV_GL), "GL");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
