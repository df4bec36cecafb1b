// The fog/blend domain's records, built through the domain's own preparation helpers: the ownership
// and fallback protocols with their counts, the child accessors and their bounds, the texture
// table and its handles, the checkpoint roll-back, the hashes, the names, the self-test and the
// gfxInfo lines.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "renderer/classic/ClassicReports.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"
#include "renderer/images/Image.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/DomainRecordDump.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

// Named, so the unity build keeps these helpers apart from the other domain tests'.
namespace fogBlendRecords {
namespace {

// Hands out the live frame state, not a copy. Tests read pool counts through it and also write to
// it, for instance to spoil a range or pin a hash, and the domain's functions see those writes at
// once.
classicFogBlendDomainState_s &S() { return R_ClassicFogBlendDomain_MutableState(); }

// Builds an image that AddTexture accepts under an ordinary name: a texture number, not defaulted,
// no scratch flag. The caller must keep the returned pointer alive while its handles are in use,
// because a table entry stores the raw image pointer and resolving a handle looks at the image
// again.
std::unique_ptr<kaImage> FogLoaded(const std::string &name, uint64_t identity = 1) {
	auto image = std::make_unique<kaImage>(name.c_str());
	image->texnum = 11;
	image->resourceIdentity = identity;
	image->opts.width = 32;
	image->opts.height = 16;
	return image;
}

// The struct is uninitialised until ClearError has filled it, so tests start from this helper
// rather than from a bare declaration.
classicFogBlendBuildError_s FogNoError() {
	classicFogBlendBuildError_s error;
	R_ClassicFogBlendDomain_ClearError(&error);
	return error;
}

// What a test view holds: per fog light its receivers (and a cap); per blend light its surfaces and
// its stages' dispositions (draw or inactive-condition), with a light disposition.
struct fogTestLight_s {
	// Selects which branch of Build runs. A fog light takes its one stage and its cap from the
	// surface count and ignores the stage list and the image below.
	classicFogBlendDomainLightKind_t kind;
	int surfaces;
	std::vector<classicFogBlendDomainLightStageDisposition_t> stages; // blend lights
	// For a blend light, a value other than draw makes Build skip the stage loop: the surfaces are
	// still recorded, but no stage and no primitive.
	classicFogBlendDomainLightDisposition_t disposition = CFBL_DRAW;
	// When set, this image is registered for each stage of a blend light; when null, the stage
	// keeps the image handle it was initialised with.
	const kaImage *stageImage = nullptr;
};

// Fixture around the domain's one global frame state. The reset on both sides keeps views,
// textures and statistics of one test out of the next, also when a test stops early at a failed
// ASSERT.
class ClassicFogBlendDomainTest : public LibTest {
protected:
	void SetUp() override { R_ClassicFogBlendDomain_ResetFrame(); }
	void TearDown() override { R_ClassicFogBlendDomain_ResetFrame(); }

	// Builds one view as the frame preparation would and seals it; the view (ready) or null.
	const classicFogBlendDomainView_s *Build(const viewDef_s *viewDef, int sceneIndex,
	                                         const std::vector<fogTestLight_s> &lights) {
		// BeginView fills the checkpoint with the pool counts before this view. SealView gets it
		// back, so that a view whose counts do not agree can be rolled back to that point.
		classicFogBlendCheckpoint_s checkpoint;
		classicFogBlendBuildError_s error = FogNoError();
		classicFogBlendDomainView_s *view = R_ClassicFogBlendDomain_BeginView(viewDef, sceneIndex, &checkpoint);
		if (view == nullptr) {
			return nullptr;
		}
		// The pass index comes from here and not from BeginView, which leaves it at -1. The
		// gfxInfo test relies on the 2 when it expects pass=2 for a built view and pass=-1 for a
		// failed one.
		view->passIndex = 2;
		// Counts surfaces across all lights of the view, while the chain position restarts at 0
		// for each light. With the mixed view's 2, 3 and 1 surfaces the draw packets run from 10
		// to 15.
		int running = 0;
		for (size_t l = 0; l < lights.size(); l++) {
			const fogTestLight_s &spec = lights[l];
			classicFogBlendDomainLight_s *light = R_ClassicFogBlendDomain_AddLight(view, int(l), spec.kind, &error);
			EXPECT_NE(light, nullptr);
			if (light == nullptr) {
				return nullptr;
			}
			light->disposition = spec.disposition;
			for (int s = 0; s < spec.surfaces; s++) {
				classicFogBlendDomainSurface_s surface;
				R_ClassicFogBlendDomain_InitSurface(&surface);
				surface.drawPacket = 10 + running;
				surface.runningIndex = running++;
				surface.chainPosition = s;
				// Even positions are global and odd ones local, so receiver totals follow from the
				// surface counts: 2, 3 and 1 surfaces give 1+2+1 = 4 global and 1+1+0 = 2 local.
				surface.receiver = s % 2 == 0 ? CFBR_GLOBAL : CFBR_LOCAL;
				surface.numVertices = 4;
				surface.numIndexes = 6;
				EXPECT_NE(R_ClassicFogBlendDomain_AddSurface(light, surface, &error), nullptr);
			}
			if (spec.kind == CFBK_FOG) {
				// A fog light gets exactly one stage here, and all its receivers and the cap hang
				// from it. The stage must exist before the primitives, as each primitive is added
				// to both a light and a stage.
				classicFogBlendDomainLightStage_s *stage = R_ClassicFogBlendDomain_AddLightStage(light, 0, &error);
				stage->fogStage = true;
				stage->condition = 1.0f;
				// The bound is inclusive on purpose: the extra last round adds the cap. Two
				// surfaces give two receiver primitives and then one cap, and a fog light without
				// surfaces still gets its cap.
				for (int s = 0; s <= spec.surfaces; s++) {
					const bool cap = s == spec.surfaces;
					// A cap is drawn from no surface and carries -1. A receiver carries its index
					// in the surface pool, counted from the light's first surface, not its
					// position within the light.
					AddPrimitive(light, stage, cap ? CFBP_FOG_CAP : CFBP_FOG_RECEIVER, CFBD_DRAW,
					             cap ? -1 : light->firstSurface + s);
				}
				continue;
			}
			// The disposition is part of the loop condition, so a light that is not drawn ends up
			// with surfaces but an empty stage range. The accessor test uses such a light to ask
			// for a stage that does not exist.
			for (size_t st = 0; spec.disposition == CFBL_DRAW && st < spec.stages.size(); st++) {
				classicFogBlendDomainLightStage_s *stage =
				    R_ClassicFogBlendDomain_AddLightStage(light, int(st), &error);
				// The disposition and the condition value are set as a pair: 1 for a drawn stage
				// and 0 for one whose condition is off.
				stage->disposition = spec.stages[st];
				stage->condition = spec.stages[st] == CFBS_DRAW ? 1.0f : 0.0f;
				if (spec.stageImage != nullptr) {
					EXPECT_TRUE(R_ClassicFogBlendDomain_AddTexture(spec.stageImage, &stage->image, &error, int(st)));
				}
				for (int s = 0; s < spec.surfaces; s++) {
					// An inactive stage still records one primitive per surface, marked as a
					// no-op. Three surfaces under one drawn and one inactive stage therefore give
					// six primitives, three of them drawable.
					AddPrimitive(light, stage, CFBP_BLEND_RECEIVER,
					             spec.stages[st] == CFBS_DRAW ? CFBD_DRAW : CFBD_INACTIVE_STAGE,
					             light->firstSurface + s);
				}
			}
		}
		// The 10 is the view's first draw packet, the same number the surfaces above start from.
		// Hashes use draw packets relative to it, which lets two views with equal content hash
		// alike.
		if (!R_ClassicFogBlendDomain_SealView(view, checkpoint, 10)) {
			return nullptr;
		}
		return view;
	}

	// Adds one quad-sized primitive to the newest light and stage. The receiver is frustum for a
	// cap and global for the rest, even over a local surface, so the view's local count can only
	// come from its surfaces.
	void AddPrimitive(classicFogBlendDomainLight_s *light, classicFogBlendDomainLightStage_s *stage,
	                  classicFogBlendDomainPrimitiveKind_t kind, classicFogBlendDomainPrimitiveDisposition_t disposition,
	                  int surface) {
		classicFogBlendDomainPrimitive_s primitive;
		R_ClassicFogBlendDomain_InitPrimitive(&primitive);
		primitive.kind = kind;
		primitive.disposition = disposition;
		primitive.surfaceIndex = surface;
		primitive.receiver = kind == CFBP_FOG_CAP ? CFBR_FRUSTUM : CFBR_GLOBAL;
		primitive.numVertices = 4;
		primitive.numIndexes = 6;
		// The error is local to this call: a refused primitive shows up as a test failure here and
		// does not reach the error the caller holds.
		classicFogBlendBuildError_s error = FogNoError();
		EXPECT_NE(R_ClassicFogBlendDomain_AddPrimitive(light, stage, primitive, &error), nullptr);
	}

	// A view that failed preparation with the reason.
	const classicFogBlendDomainView_s *Failed(const viewDef_s *viewDef, int sceneIndex, int reason, int detail) {
		// Begins a view, gives it a light and a stage, and then fails it, so the roll-back has
		// records to undo. The returned record stays readable afterwards and carries the reason,
		// with its child ranges emptied.
		classicFogBlendCheckpoint_s checkpoint;
		classicFogBlendDomainView_s *view = R_ClassicFogBlendDomain_BeginView(viewDef, sceneIndex, &checkpoint);
		classicFogBlendBuildError_s error = FogNoError();
		classicFogBlendDomainLight_s *light = R_ClassicFogBlendDomain_AddLight(view, 0, CFBK_FOG, &error);
		R_ClassicFogBlendDomain_AddLightStage(light, 0, &error);
		// After the reason and its detail come pass 2, draw packet 11, light 0, receiver 1 and
		// stage -1. The gfxInfo test expects these positions in the line of the failed view.
		R_ClassicFogBlendDomain_SetError(&error, reason, detail, 2, 11, 0, 1, -1);
		R_ClassicFogBlendDomain_FailView(view, checkpoint, error);
		return view;
	}

	// The domain finds a view again by the address of its definition, so the zeroed contents do
	// not matter here. Entries a test never builds serve as views unknown to the domain.
	viewDef_s defs[4] = {};
};

// One fog light with 2 receivers and its cap; one blend light with 3 surfaces, one drawn and one
// inactive stage; one blend light without global chain.
std::vector<fogTestLight_s> FogTestMixedView() {
	// This view yields the six counts that back ends must report in the ownership tests: 2 fog
	// receivers, 1 cap, 3 blend draws, 3 no-op primitives, 1 no-op stage and 1 no-op light.
	// Changing it means changing those calls, the sums and the gfxInfo text too.
	return {{CFBK_FOG, 2, {}},
	        {CFBK_BLEND, 3, {CFBS_DRAW, CFBS_INACTIVE_CONDITION}},
	        {CFBK_BLEND, 1, {}, CFBL_MISSING_GLOBAL_CHAIN}};
}

/*
	Sealed counts
*/

TEST_F(ClassicFogBlendDomainTest, ASealedViewSumsItsLightsStagesAndPrimitives) {
	// The fog light brings 2 receivers and 1 cap, the blend light 3 drawn and 3 inactive
	// primitives, and the last light a single surface. That makes 9 primitives, 6 of them
	// drawable.
	const classicFogBlendDomainView_s *v = Build(&defs[0], 3, FogTestMixedView());
	ASSERT_NE(v, nullptr);
	EXPECT_TRUE(v->head.ready);
	EXPECT_EQ(v->head.failure, CFBF_NONE);
	EXPECT_NE(v->head.hash, 0u);
	EXPECT_EQ(v->numLights, 3);
	EXPECT_EQ(v->fogLights, 1);
	EXPECT_EQ(v->blendLights, 2);
	EXPECT_EQ(v->noopLights, 1);
	EXPECT_EQ(v->numSurfaces, 6);
	EXPECT_EQ(v->receivers[CFBR_GLOBAL], 4);
	EXPECT_EQ(v->receivers[CFBR_LOCAL], 2);
	// One stage comes from the fog light and two from the first blend light. The light without a
	// global chain adds none, and is counted as a no-op light instead.
	EXPECT_EQ(v->numStages, 3);
	EXPECT_EQ(v->activeStages, 2); // the fog stage and the drawn blend stage
	EXPECT_EQ(v->inactiveStages, 1);
	EXPECT_EQ(v->noopStages, 1);
	EXPECT_EQ(v->numPrimitives, 3 + 3 + 3);
	EXPECT_EQ(v->drawablePrimitives, 6);
	EXPECT_EQ(v->noopPrimitives, 3);
	EXPECT_EQ(v->fogReceivers, 2);
	EXPECT_EQ(v->fogCaps, 1);
	EXPECT_EQ(v->blendDraws, 3);
	// The frame statistics take up the view's totals when it is sealed, so with a single view they
	// repeat its numbers without a call to FinishFrame.
	const classicFogBlendDomainStats_s *s = R_ClassicFogBlendDomain_Stats();
	EXPECT_EQ(s->views, 1);
	EXPECT_EQ(s->ready, 1);
	EXPECT_EQ(s->primitives, 9);
	EXPECT_EQ(s->noopLights, 1);
	EXPECT_EQ(s->global, 4);
	EXPECT_EQ(s->local, 2);
}

TEST_F(ClassicFogBlendDomainTest, PrimitiveCountsThatDoNotAddUpFailTheSeal) {
	classicFogBlendCheckpoint_s checkpoint;
	classicFogBlendDomainView_s *view = R_ClassicFogBlendDomain_BeginView(&defs[0], 0, &checkpoint);
	classicFogBlendBuildError_s error = FogNoError();
	classicFogBlendDomainLight_s *light = R_ClassicFogBlendDomain_AddLight(view, 0, CFBK_FOG, &error);
	classicFogBlendDomainLightStage_s *stage = R_ClassicFogBlendDomain_AddLightStage(light, 0, &error);
	// AddPrimitive keeps the light's running counts up to date as it appends. A lone cap is the
	// smallest fog light whose count can be put wrong, as it needs no surface.
	AddPrimitive(light, stage, CFBP_FOG_CAP, CFBD_DRAW, -1);
	light->fogCaps = 0; // a count that no longer matches the primitives
	// Sealing compares the counts kept on the way with the primitives actually recorded. On a
	// difference it fails the view itself: it returns false, stores the reason and rolls the pools
	// back, without a separate FailView call.
	EXPECT_FALSE(R_ClassicFogBlendDomain_SealView(view, checkpoint));
	EXPECT_FALSE(view->head.ready);
	EXPECT_EQ(view->error.failure, CFBF_SOURCE_PACKET_MISMATCH);
	EXPECT_EQ(view->error.detail, 1);
	EXPECT_EQ(S().numPrimitives, 0);
	EXPECT_EQ(S().numLights, 0);
}

TEST_F(ClassicFogBlendDomainTest, ChildrenGoOnlyToTheMostRecentParent) {
	classicFogBlendCheckpoint_s checkpoint;
	classicFogBlendDomainView_s *view = R_ClassicFogBlendDomain_BeginView(&defs[0], 0, &checkpoint);
	classicFogBlendBuildError_s error = FogNoError();
	classicFogBlendDomainLight_s *first = R_ClassicFogBlendDomain_AddLight(view, 0, CFBK_FOG, &error);
	classicFogBlendDomainLightStage_s *firstStage = R_ClassicFogBlendDomain_AddLightStage(first, 0, &error);
	// Adding the second light closes the first. Children are stored as a first index and a count
	// into shared pools, so a light's children have to lie side by side.
	classicFogBlendDomainLight_s *second = R_ClassicFogBlendDomain_AddLight(view, 1, CFBK_FOG, &error);
	ASSERT_NE(second, nullptr);
	// Appending to an earlier light would split its ranges.
	classicFogBlendDomainSurface_s surface;
	R_ClassicFogBlendDomain_InitSurface(&surface);
	EXPECT_EQ(R_ClassicFogBlendDomain_AddSurface(first, surface, &error), nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_AddLightStage(first, 1, &error), nullptr);
	classicFogBlendDomainPrimitive_s primitive;
	R_ClassicFogBlendDomain_InitPrimitive(&primitive);
	EXPECT_EQ(R_ClassicFogBlendDomain_AddPrimitive(first, firstStage, primitive, &error), nullptr);
	// Here the light is the newest one but the stage belongs to the light before it. Both parents
	// have to match, since the primitive would be counted in both ranges.
	EXPECT_EQ(R_ClassicFogBlendDomain_AddPrimitive(second, firstStage, primitive, &error), nullptr);
	// The refused calls leave no trace in the pools: the one stage counted is the first light's
	// own, added before the second light began.
	EXPECT_EQ(S().numSurfaces, 0);
	EXPECT_EQ(S().numStages, 1);
	EXPECT_EQ(S().numPrimitives, 0);
}

/*
	Ownership
*/

TEST_F(ClassicFogBlendDomainTest, OwnershipAndFallbackCases) {
	// One row of the table below: a name for the failure trace and a body that runs on a freshly
	// reset frame. An ASSERT inside a body leaves that lambda only, so the remaining cases still
	// run.
	struct Case {
		const char *name;
		std::function<void()> run;
	};
	const std::vector<Case> cases = {
	    {"the exact six counts own the view once; the same claim again is a duplicate and false",
	     [this] {
		     const classicFogBlendDomainView_s *v = Build(&defs[0], 0, FogTestMixedView());
		     ASSERT_NE(v, nullptr);
		     // Points at the live coverage record, so the checks below see the effect of later
		     // calls without fetching it again.
		     const classicFogBlendDomainBackendCoverage_s *gl = R_ClassicFogBlendDomain_BackendCoverage(0);
		     EXPECT_TRUE(R_ClassicFogBlendDomain_RecordOwned(&defs[0], CLASSIC_DOMAIN_GL, 2, 1, 3, 3, 1, 1));
		     // The counts are right this time too, but the view has already left the pending state
		     // for this back end. The claim returns false, and the sums and the mask do not grow a
		     // second time.
		     EXPECT_FALSE(R_ClassicFogBlendDomain_RecordOwned(&defs[0], CLASSIC_DOMAIN_GL, 2, 1, 3, 3, 1, 1));
		     EXPECT_EQ(gl->duplicate, 1);
		     EXPECT_EQ(v->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
		     EXPECT_EQ(gl->ownedViews, 1);
		     EXPECT_EQ(gl->ownedMask, 1u);
		     // The first six sums are the reported counts in the order of the call. The last two,
		     // 3 and 6, are in no argument of the call and are taken from the view itself.
		     const int32_t sums[CFBC_NUM_SUMS] = {2, 1, 3, 3, 1, 1, 3, 6};
		     for (int i = 0; i < CFBC_NUM_SUMS; i++) {
			     EXPECT_EQ(gl->ownedSums[i], sums[i]) << i;
		     }
		     const classicFogBlendDomainBackendView_s b = R_ClassicFogBlendDomain_BackendView(v, CLASSIC_DOMAIN_GL);
		     EXPECT_EQ(b.failure, CFBF_NONE);
		     EXPECT_EQ(b.blendDraws, 3);
		     EXPECT_EQ(b.noopLights, 1);
		     // A fallback after ownership changes nothing but the duplicate count.
		     R_ClassicFogBlendDomain_RecordBackendFallback(&defs[0], CLASSIC_DOMAIN_GL, CFBF_BACKEND_REJECTED, 4);
		     EXPECT_EQ(gl->duplicate, 2);
		     EXPECT_EQ(gl->fallbackViews, 0);
		     EXPECT_EQ(v->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
		     // Vulkan is independent of GL.
		     EXPECT_TRUE(R_ClassicFogBlendDomain_RecordOwned(&defs[0], CLASSIC_DOMAIN_VULKAN, 2, 1, 3, 3, 1, 1));
	     }},
	    {"2 fog receivers reported as 1: reason 37, detail -100000, one mismatch, the report kept",
	     [this] {
		     const classicFogBlendDomainView_s *v = Build(&defs[0], 0, {{CFBK_FOG, 2, {}}});
		     ASSERT_NE(v, nullptr);
		     ASSERT_EQ(v->fogReceivers, 2);
		     // The view holds 2 receivers and 1 cap, and the back end claims 1 and 1. The first
		     // count weighs 100000 in the detail, so (1 - 2) * 100000 gives -100000.
		     EXPECT_FALSE(R_ClassicFogBlendDomain_RecordOwned(&defs[0], CLASSIC_DOMAIN_VULKAN, 1, 1, 0, 0, 0, 0));
		     const classicFogBlendDomainBackendView_s b =
		         R_ClassicFogBlendDomain_BackendView(v, CLASSIC_DOMAIN_VULKAN);
		     EXPECT_EQ(b.state, CLASSIC_DOMAIN_FALLBACK);
		     EXPECT_EQ(b.failure, CFBF_BACKEND_COVERAGE_MISMATCH);
		     EXPECT_EQ(b.detail, -100000);
		     // The back-end view keeps what was reported, 1 receiver, so that a reader can set it
		     // beside the 2 the view prepared.
		     EXPECT_EQ(b.fogReceivers, 1);
		     EXPECT_EQ(b.fogCaps, 1);
		     const classicFogBlendDomainBackendCoverage_s *vk = R_ClassicFogBlendDomain_BackendCoverage(1);
		     EXPECT_EQ(vk->mismatches, 1);
		     EXPECT_EQ(vk->fallbackViews, 1);
		     EXPECT_EQ(vk->fallbackSums[CFBC_FOG_RECEIVERS], 2); // the view's own counts
		     EXPECT_EQ(vk->fallbackSums[CFBC_SURFACES], 2);
		     EXPECT_EQ(R_ClassicFogBlendDomain_Stats()->failures[CFBF_BACKEND_COVERAGE_MISMATCH], 1);
		     EXPECT_EQ(R_ClassicFogBlendDomain_BackendCoverage(0)->mismatches, 0);
		     // The report leaves the record alone.
		     EXPECT_TRUE(v->head.ready);
		     // Hashing the record again gives the stored value, which shows that back-end states
		     // and reports are not part of the view's hash.
		     EXPECT_EQ(v->head.hash, R_ClassicFogBlendDomain_HashView(*v));
		     // The correct counts come too late: the mismatch has settled this back end's state as
		     // fallback, so the second claim counts as a duplicate and not as ownership.
		     EXPECT_FALSE(R_ClassicFogBlendDomain_RecordOwned(&defs[0], CLASSIC_DOMAIN_VULKAN, 2, 1, 0, 0, 0, 0));
		     EXPECT_EQ(vk->duplicate, 1);
	     }},
	    {"a view that failed preparation: reason 36 with the view's own reason as detail",
	     [this] {
		     const classicFogBlendDomainView_s *v = Failed(&defs[1], 4, CFBF_DEFORM_CONTRACT, 17);
		     // Six zeros would agree with the emptied view, yet the claim is refused, because a
		     // view that is not ready cannot be owned. This is no mismatch, so that counter stays
		     // at 0.
		     EXPECT_FALSE(R_ClassicFogBlendDomain_RecordOwned(&defs[1], CLASSIC_DOMAIN_GL, 0, 0, 0, 0, 0, 0));
		     const classicFogBlendDomainBackendView_s b = R_ClassicFogBlendDomain_BackendView(v, CLASSIC_DOMAIN_GL);
		     EXPECT_EQ(b.failure, CFBF_BACKEND_NOT_READY);
		     // The detail is the reason the preparation failed with, not the preparation's own
		     // detail of 17. The latter stays in the view's error.
		     EXPECT_EQ(b.detail, CFBF_DEFORM_CONTRACT);
		     EXPECT_EQ(R_ClassicFogBlendDomain_BackendCoverage(0)->mismatches, 0);
		     EXPECT_EQ(R_ClassicFogBlendDomain_Stats()->failures[CFBF_BACKEND_NOT_READY], 1);
	     }},
	    {"a fallback with reason 0 is stored as backend-rejected, with its detail and the view's bit",
	     [this] {
		     // A first view is built just to move the tested one to index 1. Its bit in the
		     // fallback mask is then 1 << 1 = 2, which differs from the bit of the first view.
		     Build(&defs[0], 0, {{CFBK_FOG, 1, {}}});
		     const classicFogBlendDomainView_s *v = Build(&defs[1], 1, {{CFBK_FOG, 1, {}}});
		     R_ClassicFogBlendDomain_RecordBackendFallback(&defs[1], CLASSIC_DOMAIN_GL, 0, 9000);
		     const classicFogBlendDomainBackendView_s b = R_ClassicFogBlendDomain_BackendView(v, CLASSIC_DOMAIN_GL);
		     EXPECT_STREQ(ClassicFogBlendDomainFailure_Name(b.failure), "backend-rejected");
		     EXPECT_EQ(b.detail, 9000);
		     // A back end that declines reports no counts, so its view shows 0 receivers. The
		     // fallback sums below still gain the view's prepared counts, here 1 cap.
		     EXPECT_EQ(b.fogReceivers, 0);
		     const classicFogBlendDomainBackendCoverage_s *gl = R_ClassicFogBlendDomain_BackendCoverage(0);
		     EXPECT_EQ(gl->fallbackMask, 2u);
		     EXPECT_EQ(gl->fallbackSums[CFBC_FOG_CAPS], 1);
		     EXPECT_EQ(gl->mismatches, 0);
		     EXPECT_EQ(R_ClassicFogBlendDomain_Stats()->failures[CFBF_BACKEND_REJECTED], 1);
		     // Declined views are not claimed afterwards.
		     EXPECT_FALSE(R_ClassicFogBlendDomain_RecordOwned(&defs[1], CLASSIC_DOMAIN_GL, 1, 1, 0, 0, 0, 0));
		     EXPECT_EQ(gl->ownedViews, 0);
	     }},
	    {"an invalid back end and an unknown view change nothing but untracked",
	     [this] {
		     const classicFogBlendDomainView_s *v = Build(&defs[0], 0, {{CFBK_FOG, 1, {}}});
		     EXPECT_FALSE(R_ClassicFogBlendDomain_RecordOwned(&defs[0], 2, 1, 1, 0, 0, 0, 0));
		     EXPECT_FALSE(R_ClassicFogBlendDomain_RecordOwned(&defs[0], -1, 1, 1, 0, 0, 0, 0));
		     R_ClassicFogBlendDomain_RecordBackendFallback(&defs[0], 2, 0, 0);
		     // A claim for an unknown or null view returns false and counts nothing. The fallback
		     // call further down, for the same unknown view, is the one that raises the untracked
		     // count.
		     EXPECT_FALSE(R_ClassicFogBlendDomain_RecordOwned(&defs[3], CLASSIC_DOMAIN_GL, 1, 1, 0, 0, 0, 0));
		     EXPECT_FALSE(R_ClassicFogBlendDomain_RecordOwned(nullptr, CLASSIC_DOMAIN_GL, 1, 1, 0, 0, 0, 0));
		     // Copied by value, unlike in the cases above, so these two checks describe the moment
		     // before the untracked fallback is recorded.
		     const classicFogBlendDomainBackendCoverage_s gl = *R_ClassicFogBlendDomain_BackendCoverage(0);
		     EXPECT_EQ(gl.untracked, 0);
		     EXPECT_EQ(gl.duplicate, 0);
		     R_ClassicFogBlendDomain_RecordBackendFallback(&defs[3], CLASSIC_DOMAIN_GL, 0, 0);
		     EXPECT_EQ(R_ClassicFogBlendDomain_BackendCoverage(0)->untracked, 1);
		     EXPECT_EQ(v->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_PENDING);
		     // An index outside the two back ends yields a record of zeros instead of null, so
		     // callers may read it without a check. Comparing the whole struct catches a stray
		     // value in any field.
		     const classicFogBlendDomainBackendCoverage_s *none = R_ClassicFogBlendDomain_BackendCoverage(2);
		     const classicFogBlendDomainBackendCoverage_s zero = {};
		     EXPECT_EQ(std::memcmp(none, &zero, sizeof(zero)), 0);
		     const classicFogBlendDomainBackendView_s b = R_ClassicFogBlendDomain_BackendView(v, 2);
		     EXPECT_EQ(b.state, CLASSIC_DOMAIN_PENDING);
	     }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The reset empties statistics, masks and views, so the rows may use the same definitions
		// again and expect their counters to begin at 0.
		R_ClassicFogBlendDomain_ResetFrame();
		c.run();
	}
}

TEST_F(ClassicFogBlendDomainTest, TheMismatchDetailWeighsEachCountAndCannotOverflow) {
	// The detail is a weighted sum of reported minus prepared. The first count weighs 100000, the
	// fifth 10 and the sixth 1: twelve too many in fifth place give 120, and one too many in all
	// six give 111111. Results beyond 32 bits stop at the limits of int32.
	const struct {
		int32_t reported[6], prepared[6];
		int32_t detail;
	} rows[] = {
	    {{1, 1, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0}, -100000},
	    {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, -1},
	    {{3, 2, 4, 1, 1, 1}, {2, 1, 3, 0, 0, 0}, 111111},
	    {{0, 0, 0, 0, 12, 0}, {0, 0, 0, 0, 0, 0}, 120},
	    // A back end reporting nonsense gets the detail's bounds, not an overflow.
	    {{INT32_MAX, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, INT32_MAX},
	    {{INT32_MIN, INT32_MIN, 0, 0, 0, 0}, {INT32_MAX, 0, 0, 0, 0, 0}, INT32_MIN},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(R_ClassicFogBlendDomain_MismatchDetail(r.reported, r.prepared), r.detail) << r.detail;
	}
}

/*
	Accessors
*/

TEST_F(ClassicFogBlendDomainTest, AViewThatIsNotReadyGivesOutNoChildAtAnyIndex) {
	const classicFogBlendDomainView_s *ready = Build(&defs[0], 0, FogTestMixedView());
	ASSERT_NE(ready, nullptr);
	// The failed view is begun on top of the ready one's records and fails with them in place.
	classicFogBlendCheckpoint_s checkpoint;
	// This view is begun but not sealed, so its ready flag is still false while the test points
	// its ranges at records of the other view.
	classicFogBlendDomainView_s *failing = R_ClassicFogBlendDomain_BeginView(&defs[1], 1, &checkpoint);
	classicFogBlendBuildError_s error = FogNoError();
	classicFogBlendDomainLight_s *light = R_ClassicFogBlendDomain_AddLight(failing, 0, CFBK_FOG, &error);
	classicFogBlendDomainLightStage_s *stage = R_ClassicFogBlendDomain_AddLightStage(light, 0, &error);
	AddPrimitive(light, stage, CFBP_FOG_CAP, CFBD_DRAW, -1);
	// Ranges pointing at live records, as a half-built view's would.
	failing->firstLight = ready->firstLight;
	failing->numLights = ready->numLights;
	failing->firstPrimitive = ready->firstPrimitive;
	failing->numPrimitives = ready->numPrimitives;
	// The range runs from one before the first index to one past the last. Indexes in between do
	// name live records, so null can only come from the ready check and not from a bounds check.
	for (int i = -1; i <= ready->numPrimitives; i++) {
		EXPECT_EQ(R_ClassicFogBlendDomain_ViewLight(failing, i), nullptr) << i;
		EXPECT_EQ(R_ClassicFogBlendDomain_ViewPrimitive(failing, i), nullptr) << i;
	}
	R_ClassicFogBlendDomain_SetError(&error, CFBF_PRIMITIVE_POOL_OVERFLOW, 16384);
	// The view's own ranges were overwritten above and now name the ready view's records. The
	// roll-back has to go by the checkpoint; if it went by these ranges, it would drop records
	// that belong to the other view.
	R_ClassicFogBlendDomain_FailView(failing, checkpoint, error);
	EXPECT_EQ(failing->firstLight, -1);
	EXPECT_EQ(failing->numLights, 0);
	EXPECT_EQ(failing->firstPrimitive, -1);
	// After the failure two things keep children from being given out: the flag is false and the
	// ranges are empty, with -1 as first index and a count of 0.
	for (int i = -1; i <= ready->numPrimitives; i++) {
		EXPECT_EQ(R_ClassicFogBlendDomain_ViewLight(failing, i), nullptr) << i;
		EXPECT_EQ(R_ClassicFogBlendDomain_ViewPrimitive(failing, i), nullptr) << i;
	}
	// The ready view still gives out its own, and nothing past them.
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewLight(ready, 0), &S().lights[ready->firstLight]);
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewLight(ready, ready->numLights), nullptr);
	// A child index is relative to the view and is added to the first index of its range, so the
	// last primitive lies at first + count - 1 in the pool.
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewPrimitive(ready, ready->numPrimitives - 1),
	          &S().primitives[ready->firstPrimitive + ready->numPrimitives - 1]);
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewPrimitive(ready, ready->numPrimitives), nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewPrimitive(ready, -1), nullptr);
}

TEST_F(ClassicFogBlendDomainTest, LightStagesAndViewLookupsKeepToTheirBounds) {
	const classicFogBlendDomainView_s *v = Build(&defs[0], 5, FogTestMixedView());
	ASSERT_NE(v, nullptr);
	// Light 1 of the mixed view is the blend light with two stages, so stage indexes 0 and 1 are
	// valid and 2 is the first one past the end.
	const classicFogBlendDomainLight_s *blend = R_ClassicFogBlendDomain_ViewLight(v, 1);
	ASSERT_NE(blend, nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_LightStage(blend, 1), &S().stages[blend->firstStage + 1]);
	EXPECT_EQ(R_ClassicFogBlendDomain_LightStage(blend, 2), nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_LightStage(blend, -1), nullptr);
	// A light without stages, a copy outside the pool, a light past the count in use.
	EXPECT_EQ(R_ClassicFogBlendDomain_LightStage(R_ClassicFogBlendDomain_ViewLight(v, 2), 0), nullptr);
	// The copy has the same ranges as the original but lies on the stack. The accessor goes by the
	// address of the light, so it refuses one that is not an element of the pool.
	const classicFogBlendDomainLight_s copy = *blend;
	EXPECT_EQ(R_ClassicFogBlendDomain_LightStage(&copy, 0), nullptr);
	// This slot lies inside the array but is not in use. The test has to be against the number of
	// lights in use, as the slot may hold leftovers of an earlier frame.
	EXPECT_EQ(R_ClassicFogBlendDomain_LightStage(&S().lights[S().numLights], 0), nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_LightStage(nullptr, 0), nullptr);
	// A light whose stage range runs past the stages in use.
	S().lights[blend - S().lights].numStages = 40;
	// Stage 0 itself exists, but the light now claims 40 stages while the frame has 3. The whole
	// range is checked before an index is looked at, so one bad count closes all of it.
	EXPECT_EQ(R_ClassicFogBlendDomain_LightStage(blend, 0), nullptr);

	// Lookup by index uses the position in the frame, 0 for the first view, while lookup by scene
	// packet uses the number given to BeginView, here 5. Mixing the two finds nothing.
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewByIndex(0), v);
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewByIndex(1), nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewByIndex(-1), nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewForScenePacket(5), v);
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewForScenePacket(0), nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_FindView(&defs[0]), v);
	EXPECT_EQ(R_ClassicFogBlendDomain_FindView(&defs[1]), nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_FindView(nullptr), nullptr);
	const classicFogBlendDomainView_s copyView = *v;
	// The ready flag and the ranges were copied along, but a view outside the pool is refused just
	// as a copied light is.
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewLight(&copyView, 0), nullptr);
}

TEST_F(ClassicFogBlendDomainTest, TheSixtyFifthViewIsAnOverflowFallbackWithoutRecord) {
	// Static storage zeroes the definitions and keeps 65 of them off the stack. They have to be
	// distinct objects, since a view is identified by its definition's address.
	static viewDef_s many[65];
	// Views without lights are enough to fill the pool, and each of them seals as ready.
	for (int i = 0; i < 64; i++) {
		ASSERT_NE(Build(&many[i], i, {}), nullptr) << i;
	}
	classicFogBlendCheckpoint_s checkpoint;
	// No slot is left, so the caller gets null and has nothing to fail later. BeginView therefore
	// records the fallback itself: the statistics count 65 views while the pool holds 64.
	EXPECT_EQ(R_ClassicFogBlendDomain_BeginView(&many[64], 64, &checkpoint), nullptr);
	const classicFogBlendDomainStats_s *s = R_ClassicFogBlendDomain_Stats();
	EXPECT_EQ(s->views, 65);
	EXPECT_EQ(s->fallback, 1);
	EXPECT_EQ(s->failures[CFBF_VIEW_POOL_OVERFLOW], 1);
	EXPECT_TRUE(s->head.overflow);
	EXPECT_EQ(R_ClassicFogBlendDomain_NumViews(), 64);
	// The status is set when the frame is finished. With 64 ready views and one fallback it is
	// mixed, and the frame as a whole is not valid.
	R_ClassicFogBlendDomain_FinishFrame();
	EXPECT_STREQ(s->status, "mixed-view-fallback");
	EXPECT_FALSE(s->head.valid);
}

/*
	Failing a view
*/

TEST_F(ClassicFogBlendDomainTest, FailingAViewRollsEveryPoolBackAndKeepsItsError) {
	auto image = FogLoaded("textures/fog/keep");
	const classicFogBlendDomainView_s *ready =
	    Build(&defs[0], 0, {{CFBK_BLEND, 2, {CFBS_DRAW}, CFBL_DRAW, image.get()}});
	ASSERT_NE(ready, nullptr);
	// The baseline holds the ready view's records and its one texture. After each failure below,
	// the pool counts must be back at exactly these values.
	const classicFogBlendCheckpoint_s before = R_ClassicFogBlendDomain_TakeCheckpoint();
	auto dropped = FogLoaded("textures/fog/dropped");
	// Each row gives the reason passed in, the reason the view keeps, and whether the frame's
	// overflow flag is raised. Reason none is stored as unavailable, so a failed view does not
	// look like one without an error.
	const struct {
		int reason;
		int kept;
		bool overflow;
	} rows[] = {
	    {CFBF_PRIMITIVE_POOL_OVERFLOW, CFBF_PRIMITIVE_POOL_OVERFLOW, true},
	    {CFBF_SCENE_PACKET_OVERFLOW, CFBF_SCENE_PACKET_OVERFLOW, true},
	    {CFBF_TEXTURE_POOL_OVERFLOW, CFBF_TEXTURE_POOL_OVERFLOW, true},
	    {CFBF_MISSING_LIGHT_STAGE, CFBF_MISSING_LIGHT_STAGE, false},
	    {CFBF_NONE, CFBF_UNAVAILABLE, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(ClassicFogBlendDomainFailure_Name(r.reason));
		// The flag belongs to the frame and a view failing for another reason does not clear it.
		// Without this line the rows after the first overflow would see it still set.
		S().stats.head.overflow = false;
		classicFogBlendCheckpoint_s checkpoint;
		classicFogBlendDomainView_s *view = R_ClassicFogBlendDomain_BeginView(&defs[1], 1, &checkpoint);
		classicFogBlendBuildError_s error = FogNoError();
		classicFogBlendDomainLight_s *light = R_ClassicFogBlendDomain_AddLight(view, 0, CFBK_BLEND, &error);
		classicFogBlendDomainSurface_s surface;
		R_ClassicFogBlendDomain_InitSurface(&surface);
		R_ClassicFogBlendDomain_AddSurface(light, surface, &error);
		classicFogBlendDomainLightStage_s *stage = R_ClassicFogBlendDomain_AddLightStage(light, 0, &error);
		// Registers a texture inside the failing view. The texture table is shared by the frame,
		// so the roll-back has to cover it along with lights, surfaces, stages and primitives.
		ASSERT_TRUE(R_ClassicFogBlendDomain_AddTexture(dropped.get(), &stage->image, &error, 0));
		const classicDomainTextureHandle droppedHandle = stage->image;
		AddPrimitive(light, stage, CFBP_BLEND_RECEIVER, CFBD_DRAW, light->firstSurface);
		R_ClassicFogBlendDomain_SetError(&error, r.reason, 77, 2, 13, 0, 0, 0);
		R_ClassicFogBlendDomain_FailView(view, checkpoint, error);

		const classicFogBlendCheckpoint_s after = R_ClassicFogBlendDomain_TakeCheckpoint();
		// Comparing the checkpoints byte by byte covers all their pool counts at once. The number
		// of views is not among them, because a failed view keeps its record to report its error.
		EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
		EXPECT_FALSE(view->head.ready);
		EXPECT_EQ(view->head.hash, 0u);
		EXPECT_EQ(view->head.failure, r.kept);
		EXPECT_EQ(view->error.failure, r.kept);
		// The 77 and the draw packet 13 come from the SetError call above and outlive the
		// roll-back, which clears the child ranges but not the error.
		EXPECT_EQ(view->error.detail, 77);
		EXPECT_EQ(view->error.drawPacket, 13);
		EXPECT_EQ(view->firstLight, -1);
		EXPECT_EQ(view->numLights, 0);
		EXPECT_EQ(view->firstStage, -1);
		EXPECT_EQ(view->numPrimitives, 0);
		EXPECT_EQ(S().stats.head.overflow, r.overflow);
		// The dropped entry's handle is gone, and its image registers again as a new entry.
		EXPECT_EQ(R_ClassicFogBlendDomain_ResolveTexture(droppedHandle), nullptr);
		// The surviving entry still answers its own handle.
		classicDomainTextureHandle again = 0;
		EXPECT_TRUE(R_ClassicFogBlendDomain_AddTexture(image.get(), &again, &error, 0));
		// The ready view's stage holds the handle given out before the failures. Getting the same
		// value shows that the lookup by image still finds the old entry after the table was cut
		// back.
		EXPECT_EQ(again, S().stages[ready->firstStage].image);
		EXPECT_EQ(S().textures.numEntries, before.numTextures);
		// The next view starts from the restored counts.
		S().numViews--;
	}
	// Statistics are not rolled back with the pools. The five rows leave five fallbacks, and each
	// of these two reasons was stored once.
	EXPECT_EQ(S().stats.failures[CFBF_UNAVAILABLE], 1);
	EXPECT_EQ(S().stats.failures[CFBF_PRIMITIVE_POOL_OVERFLOW], 1);
	EXPECT_EQ(S().stats.fallback, 5);
}

/*
	Textures
*/

TEST_F(ClassicFogBlendDomainTest, AHandleStopsResolvingWhenItsImageChangesWithinTheFrame) {
	// Each row changes one property of an image that is already registered. The entry was valid
	// when it was made, so resolving has to look at the image again and cannot rely on the entry
	// alone.
	const struct {
		const char *name;
		std::function<void(kaImage &)> change;
	} rows[] = {
	    {"reloaded", [](kaImage &i) { i.resourceIdentity++; }},
	    {"defaulted", [](kaImage &i) { i.defaulted = true; }},
	    {"lost its texture", [](kaImage &i) { i.texnum = kaImage::TEXTURE_NOT_LOADED; }},
	    {"made a scratch target", [](kaImage &i) { i.isScratch = true; }},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		R_ClassicFogBlendDomain_ResetFrame();
		auto image = FogLoaded("textures/fog/changing", 5);
		classicDomainTextureHandle handle = 0;
		classicFogBlendBuildError_s error = FogNoError();
		ASSERT_TRUE(R_ClassicFogBlendDomain_AddTexture(image.get(), &handle, &error, 0));
		const classicFogBlendDomainTexture_s *entry = R_ClassicFogBlendDomain_ResolveTexture(handle);
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->image, image.get());
		EXPECT_EQ(entry->textureObject, 11);
		EXPECT_EQ(entry->width, 32);
		EXPECT_EQ(entry->height, 16);
		// The entry remembers the identity the image had when it was registered. A reload raises
		// the image's identity to 6, the stamp of 5 no longer fits, and the handle answers null.
		EXPECT_EQ(entry->identityStamp, 5u);
		r.change(*image);
		EXPECT_EQ(R_ClassicFogBlendDomain_ResolveTexture(handle), nullptr);
	}
}

TEST_F(ClassicFogBlendDomainTest, TheSameImageTwiceIsOneHandleAndOneEntry) {
	auto a = FogLoaded("textures/fog/a"), b = FogLoaded("textures/fog/b");
	classicFogBlendBuildError_s error = FogNoError();
	classicDomainTextureHandle ha = 0, ha2 = 0, hb = 0;
	ASSERT_TRUE(R_ClassicFogBlendDomain_AddTexture(a.get(), &ha, &error, 0));
	ASSERT_TRUE(R_ClassicFogBlendDomain_AddTexture(b.get(), &hb, &error, 0));
	// The stage number differs from the first call but plays no part in the lookup. It is there to
	// name the stage in an error if the image is refused.
	ASSERT_TRUE(R_ClassicFogBlendDomain_AddTexture(a.get(), &ha2, &error, 3));
	EXPECT_EQ(ha, ha2);
	EXPECT_NE(ha, hb);
	EXPECT_EQ(S().textures.numEntries, 2);
	// A handle holds the frame's generation in its upper 32 bits and the entry's index plus one in
	// the lower. The first entry has 1 there, so the value 0 stays free to mean no texture.
	EXPECT_EQ(ha, (uint64_t(R_ClassicFogBlendDomain_TextureGeneration()) << 32) | 1u);
	// Reloaded, the same image is a new entry of the frame.
	a->resourceIdentity = 9;
	classicDomainTextureHandle reloaded = 0;
	ASSERT_TRUE(R_ClassicFogBlendDomain_AddTexture(a.get(), &reloaded, &error, 0));
	EXPECT_NE(reloaded, ha);
	EXPECT_EQ(S().textures.numEntries, 3);
	// The next frame's generation: old handles resolve to nothing, even once the slot is reused.
	const uint32_t generation = R_ClassicFogBlendDomain_TextureGeneration();
	R_ClassicFogBlendDomain_ResetFrame();
	// A reset advances the generation, which alone makes the old handles stale; nobody has to find
	// and clear them.
	EXPECT_EQ(R_ClassicFogBlendDomain_TextureGeneration(), ClassicDomain_NextGeneration(generation));
	EXPECT_EQ(R_ClassicFogBlendDomain_ResolveTexture(hb), nullptr);
	classicDomainTextureHandle next = 0;
	ASSERT_TRUE(R_ClassicFogBlendDomain_AddTexture(b.get(), &next, &error, 0));
	EXPECT_EQ(R_ClassicFogBlendDomain_ResolveTexture(hb), nullptr);
	EXPECT_NE(R_ClassicFogBlendDomain_ResolveTexture(next), nullptr);
	// Handles that are not this table's.
	const uint64_t g = uint64_t(R_ClassicFogBlendDomain_TextureGeneration()) << 32;
	for (classicDomainTextureHandle bad : {uint64_t(0), g, g | 2u, g | 8193u, g | 0xFFFFFFFFu}) {
		EXPECT_EQ(R_ClassicFogBlendDomain_ResolveTexture(bad), nullptr) << std::hex << bad;
	}
}

TEST_F(ClassicFogBlendDomainTest, UnusableImagesAreRefusedInOrderWithTheStage) {
	auto renderTarget = FogLoaded("_currentRender");
	auto scratch = FogLoaded("textures/fog/scratch");
	scratch->isScratch = true;
	auto defaulted = FogLoaded("textures/fog/defaulted");
	defaulted->defaulted = true;
	auto unloaded = FogLoaded("textures/fog/unloaded");
	unloaded->texnum = kaImage::TEXTURE_NOT_LOADED;
	// Defaulted and not loaded: the defaulted reason comes first; a render target before both.
	auto both = FogLoaded("_scratchBoth");
	// The scratch flag is not set on this one, so the dynamic refusal rests on its name. The
	// checks run in a fixed order: render target, then defaulted, then not loaded.
	both->defaulted = true;
	both->texnum = kaImage::TEXTURE_NOT_LOADED;
	const struct {
		const kaImage *image;
		int failure;
	} rows[] = {
	    {nullptr, CFBF_MISSING_RESOURCE},          {renderTarget.get(), CFBF_DYNAMIC_RESOURCE},
	    {scratch.get(), CFBF_DYNAMIC_RESOURCE},    {defaulted.get(), CFBF_DEFAULTED_RESOURCE},
	    {unloaded.get(), CFBF_UNLOADED_RESOURCE},  {both.get(), CFBF_DYNAMIC_RESOURCE},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(ClassicFogBlendDomainFailure_Name(r.failure));
		// Starts at a value other than 0, so the check below proves that a refusal clears the
		// handle and does not merely leave it alone.
		classicDomainTextureHandle handle = 99;
		classicFogBlendBuildError_s error = FogNoError();
		EXPECT_FALSE(R_ClassicFogBlendDomain_AddTexture(r.image, &handle, &error, 6));
		EXPECT_EQ(handle, 0u);
		EXPECT_EQ(error.failure, r.failure);
		EXPECT_EQ(error.detail, 0);
		// Of the places an error can name, AddTexture knows the stage and nothing else. Pass, draw
		// packet, light and receiver stay at -1.
		EXPECT_EQ(error.stage, 6);
		EXPECT_EQ(error.pass, -1);
		EXPECT_EQ(error.drawPacket, -1);
		EXPECT_EQ(error.light, -1);
		EXPECT_EQ(error.receiver, -1);
		EXPECT_EQ(S().textures.numEntries, 0);
	}
	// With no image and nowhere to write a handle or an error, the call still returns false
	// instead of writing through null.
	EXPECT_FALSE(R_ClassicFogBlendDomain_AddTexture(nullptr, nullptr, nullptr, 0));
}

TEST_F(ClassicFogBlendDomainTest, TheTableHoldsEightThousandOneHundredNinetyTwoImages) {
	std::vector<std::unique_ptr<kaImage>> images;
	// The inclusive bound makes one image more than the table holds. All of them are kept to the
	// end of the test, since the table stores pointers to them.
	for (int i = 0; i <= CLASSIC_FOG_BLEND_MAX_TEXTURES; i++) {
		images.push_back(FogLoaded("textures/fog/t" + std::to_string(i)));
	}
	classicFogBlendBuildError_s error = FogNoError();
	std::vector<classicDomainTextureHandle> handles(CLASSIC_FOG_BLEND_MAX_TEXTURES);
	for (int i = 0; i < CLASSIC_FOG_BLEND_MAX_TEXTURES; i++) {
		ASSERT_TRUE(R_ClassicFogBlendDomain_AddTexture(images[i].get(), &handles[i], &error, 0)) << i;
	}
	// Samples 32 entries across the full table, from 0 to 7967, and asks for each image again.
	// Finding the old handle means the lookup still works when no slot is free.
	for (int i = 0; i < CLASSIC_FOG_BLEND_MAX_TEXTURES; i += 257) {
		classicDomainTextureHandle again = 0;
		EXPECT_TRUE(R_ClassicFogBlendDomain_AddTexture(images[i].get(), &again, &error, 0));
		EXPECT_EQ(again, handles[i]) << i;
	}
	EXPECT_NE(R_ClassicFogBlendDomain_ResolveTexture(handles[8191]), nullptr);
	classicDomainTextureHandle handle = 1;
	// Index 8192 is the image that has no room. The handle is cleared from 1 to 0, and the error's
	// detail is the capacity that was reached.
	EXPECT_FALSE(R_ClassicFogBlendDomain_AddTexture(images[8192].get(), &handle, &error, 4));
	EXPECT_EQ(handle, 0u);
	EXPECT_EQ(error.failure, CFBF_TEXTURE_POOL_OVERFLOW);
	EXPECT_EQ(error.detail, 8192);
	EXPECT_EQ(error.stage, 4);
	// A full table still answers an image it holds.
	classicDomainTextureHandle held = 0;
	EXPECT_TRUE(R_ClassicFogBlendDomain_AddTexture(images[100].get(), &held, &error, 0));
	EXPECT_EQ(held, handles[100]);
}

/*
	Hashes
*/

TEST_F(ClassicFogBlendDomainTest, EqualContentHashesEqualAtOtherPoolPositionsAndInOtherFrames) {
	auto image = FogLoaded("textures/fog/stage");
	const std::vector<fogTestLight_s> lights = {{CFBK_FOG, 2, {}},
	                                            {CFBK_BLEND, 2, {CFBS_DRAW}, CFBL_DRAW, image.get()}};
	// Both views get the same lights, but the second one's records lie behind the first one's in
	// every pool. Equal hashes mean that pool positions are taken relative to the view.
	const classicFogBlendDomainView_s *a = Build(&defs[0], 0, lights);
	const classicFogBlendDomainView_s *b = Build(&defs[1], 1, lights);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	for (int i = 0; i < a->numLights; i++) {
		EXPECT_EQ(R_ClassicFogBlendDomain_ViewLight(a, i)->hash, R_ClassicFogBlendDomain_ViewLight(b, i)->hash) << i;
	}
	for (int i = 0; i < a->numPrimitives; i++) {
		EXPECT_EQ(R_ClassicFogBlendDomain_ViewPrimitive(a, i)->hash, R_ClassicFogBlendDomain_ViewPrimitive(b, i)->hash)
		    << i;
	}
	// Taken by value, because the reset below empties the pools that the view and its lights live
	// in.
	const uint64_t blendLightHash = R_ClassicFogBlendDomain_ViewLight(a, 1)->hash;
	// The next frame: a new generation and another handle for the image, the same hashes.
	R_ClassicFogBlendDomain_ResetFrame();
	const classicFogBlendDomainView_s *c = Build(&defs[0], 0, lights);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(R_ClassicFogBlendDomain_ViewLight(c, 1)->hash, blendLightHash);
	// Another image name changes the stage and so the light.
	R_ClassicFogBlendDomain_ResetFrame();
	auto other = FogLoaded("textures/fog/other");
	const classicFogBlendDomainView_s *d =
	    Build(&defs[0], 0, {{CFBK_FOG, 2, {}}, {CFBK_BLEND, 2, {CFBS_DRAW}, CFBL_DRAW, other.get()}});
	ASSERT_NE(d, nullptr);
	// A texture enters the stage's hash by its name and the stage's hash enters the light's.
	// Replacing the image therefore changes the light although its counts and states are the same.
	EXPECT_NE(R_ClassicFogBlendDomain_ViewLight(d, 1)->hash, blendLightHash);
}

TEST_F(ClassicFogBlendDomainTest, EachRecordHashCoversWhatIsDrawnAndLeavesOutFrameIndices) {
	// The members are the first light, surface, stage and primitive of a view, followed by its
	// first draw packet. Distinct large values make it show if a hash subtracts the wrong one.
	const classicFogBlendHashBase_s base = {100, 200, 300, 400, 50};
	classicFogBlendDomainPrimitive_s p;
	R_ClassicFogBlendDomain_InitPrimitive(&p);
	// These three indexes equal their bases, so the primitive refers to the first light, stage and
	// surface of its view, position 0 in each case.
	p.light = 100;
	p.stage = 300;
	p.surfaceIndex = 200;
	const uint64_t ph = R_ClassicFogBlendDomain_HashPrimitive(p, base);
	// Each row changes one field of a copy, and its flag says whether the hash must follow. What
	// is drawn counts; record numbers and the surface pointer are left out, since they can differ
	// between frames with the same picture. The pointer row uses an arbitrary address that is not
	// followed.
	const struct {
		const char *name;
		std::function<void(classicFogBlendDomainPrimitive_s &)> change;
		bool changes;
	} primitiveRows[] = {
	    {"kind", [](classicFogBlendDomainPrimitive_s &q) { q.kind = CFBP_FOG_CAP; }, true},
	    {"cull", [](classicFogBlendDomainPrimitive_s &q) { q.cull = CFB_CULL_BACK_SIDED; }, true},
	    {"blend plane", [](classicFogBlendDomainPrimitive_s &q) { q.blendPlanes[3][3] = 0.5f; }, true},
	    {"fog texgen", [](classicFogBlendDomainPrimitive_s &q) { q.fogTexgen[1][1][3] = 0.5f; }, true},
	    {"model-view", [](classicFogBlendDomainPrimitive_s &q) { q.modelViewMatrix[15] = 1.0f; }, true},
	    {"surface -1 for a cap", [](classicFogBlendDomainPrimitive_s &q) { q.surfaceIndex = -1; }, true},
	    {"geometry record", [](classicFogBlendDomainPrimitive_s &q) { q.geometryRecord = 12; }, false},
	    {"instance record", [](classicFogBlendDomainPrimitive_s &q) { q.instanceRecord = 12; }, false},
	    {"surface pointer", [](classicFogBlendDomainPrimitive_s &q) { q.surface = reinterpret_cast<const drawSurf_s *>(&q); },
	     false},
	};
	for (const auto &r : primitiveRows) {
		classicFogBlendDomainPrimitive_s q = p;
		r.change(q);
		EXPECT_EQ(R_ClassicFogBlendDomain_HashPrimitive(q, base) != ph, r.changes) << r.name;
	}
	// The same primitive of a view whose pools start elsewhere hashes the same.
	classicFogBlendDomainPrimitive_s moved = p;
	// Index 0 with base 0 is the same relative position as 100 with base 100, so both must give
	// one hash.
	moved.light = 0;
	moved.stage = 0;
	moved.surfaceIndex = 0;
	EXPECT_EQ(R_ClassicFogBlendDomain_HashPrimitive(moved, {0, 0, 0, 0, 0}), ph);

	classicFogBlendDomainSurface_s s;
	R_ClassicFogBlendDomain_InitSurface(&s);
	// Relative to the base's first packet this is 53 - 50 = 3, the value the shifted copy carries
	// outright with a base of 0.
	s.drawPacket = 53;
	const uint64_t sh = R_ClassicFogBlendDomain_HashSurface(s, base);
	classicFogBlendDomainSurface_s shifted = s;
	shifted.drawPacket = 3;
	shifted.light = 7; // a pool index, not content
	EXPECT_EQ(R_ClassicFogBlendDomain_HashSurface(shifted, {0, 0, 0, 0, 0}), sh);
	shifted.deformHash = 1;
	EXPECT_NE(R_ClassicFogBlendDomain_HashSurface(shifted, {0, 0, 0, 0, 0}), sh);

	classicFogBlendDomainLightStage_s st;
	R_ClassicFogBlendDomain_InitLightStage(&st);
	const uint64_t sth = R_ClassicFogBlendDomain_HashLightStage(st, base);
	st.alphaReference = 0.5f;
	EXPECT_NE(R_ClassicFogBlendDomain_HashLightStage(st, base), sth);
	// A handle that resolves to nothing hashes as 0, whatever its value.
	st.alphaReference = 0.0f;
	st.image = 0x500000001ull;
	// The table is empty in this test, so no handle can resolve. The stage must hash like one
	// without an image, and the raw handle value must not leak in, as it changes from frame to
	// frame.
	EXPECT_EQ(R_ClassicFogBlendDomain_HashLightStage(st, base), sth);
}

TEST_F(ClassicFogBlendDomainTest, TheRecordsStartAsTheirDefaults) {
	// Declared without an initialiser, so the values checked below have to be written by the Init
	// call itself.
	classicFogBlendDomainLightStage_s st;
	R_ClassicFogBlendDomain_InitLightStage(&st);
	EXPECT_EQ(st.light, -1);
	EXPECT_EQ(st.stageIndex, -1);
	EXPECT_EQ(st.firstPrimitive, -1);
	EXPECT_TRUE(st.blendEnable);
	EXPECT_EQ(st.srcColor, CFB_BLEND_ONE);
	EXPECT_EQ(st.dstColor, CFB_BLEND_ZERO);
	EXPECT_EQ(st.srcAlpha, CFB_BLEND_ONE);
	EXPECT_EQ(st.dstAlpha, CFB_BLEND_ZERO);
	EXPECT_TRUE(st.depthTest);
	EXPECT_FALSE(st.depthWrite);
	EXPECT_EQ(st.depthCompare, 2);
	EXPECT_EQ(st.cull, 1);
	EXPECT_EQ(st.colorMask, 15);
	EXPECT_EQ(st.alphaCompare, 7);
	// Two rows of a texture matrix that passes s and t through unchanged, so a stage without a
	// matrix of its own still has usable values.
	const float identity[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
	EXPECT_EQ(std::memcmp(st.textureMatrix, identity, sizeof(identity)), 0);

	viewDef_s def = {};
	def.viewportRect.left = 1;
	def.viewportRect.top = 480;
	def.clipRect.right = 320;
	def.projectionMat[5] = 2.0f;
	// A new view starts out as failed with reason unavailable. If preparation stops before the
	// seal, the record already says that it must not be drawn.
	classicFogBlendDomainView_s v;
	R_ClassicFogBlendDomain_InitView(&v, &def, 9);
	EXPECT_EQ(v.head.sceneIndex, 9);
	EXPECT_EQ(v.head.failure, CFBF_UNAVAILABLE);
	EXPECT_EQ(v.error.failure, CFBF_UNAVAILABLE);
	EXPECT_EQ(v.error.pass, -1);
	EXPECT_EQ(v.error.stage, -1);
	EXPECT_EQ(v.passIndex, -1);
	EXPECT_EQ(v.firstLight, -1);
	EXPECT_EQ(v.firstPrimitive, -1);
	// The definition's rectangles are flattened into arrays: left lands in element 0, right in
	// element 2 and top in element 3.
	EXPECT_EQ(v.viewport[0], 1);
	EXPECT_EQ(v.viewport[3], 480);
	EXPECT_EQ(v.scissor[2], 320);
	EXPECT_EQ(v.projection[5], 2.0f);
}

TEST_F(ClassicFogBlendDomainTest, EveryRecordHashEqualsTheReference) {
	auto image = FogLoaded("textures/fog/oracle");
	auto falloff = FogLoaded("lights/fog/falloff");
	Build(&defs[0], 0, {{CFBK_FOG, 1, {}}}); // so the second view's pools start elsewhere
	const classicFogBlendDomainView_s *v = Build(
	    &defs[1], 1,
	    {{CFBK_FOG, 2, {}}, {CFBK_BLEND, 3, {CFBS_DRAW, CFBS_INACTIVE_CONDITION}, CFBL_DRAW, image.get()}});
	ASSERT_NE(v, nullptr);
	// The view is sealed already, so the edits below make its stored hashes stale. They are
	// computed again further down, children before parents.
	classicFogBlendDomainState_s &s = S();
	// Content in every field the hashes read, then the seal again over it.
	for (int i = v->firstSurface; i < v->firstSurface + v->numSurfaces; i++) {
		classicFogBlendDomainSurface_s &x = s.surfaces[i];
		x.geometryRecord = 40 + i;
		x.instanceRecord = 60 + i;
		x.scissor[2] = 100 + i;
		x.modelMatrix[12] = -1.5f * float(i);
		x.modelViewMatrix[0] = 0.25f;
		x.hasVertexCache = true;
		x.deformRole = 3;
		x.deformOutcome = 1;
		x.deformHash = 0x123456789abcdefull + uint64_t(i);
	}
	for (int i = v->firstPrimitive; i < v->firstPrimitive + v->numPrimitives; i++) {
		classicFogBlendDomainPrimitive_s &x = s.primitives[i];
		x.scissor[1] = -3;
		x.depthWrite = i % 2 == 0;
		x.modelMatrix[5] = 2.0f;
		// Sevenths have no exact binary form. The reference can only agree if the dump carries the
		// float's exact value and not a rounded one.
		x.blendPlanes[2][1] = float(i) / 7.0f;
		x.fogTexgen[1][0][3] = 0.5078125f;
	}
	for (int i = v->firstStage; i < v->firstStage + v->numStages; i++) {
		classicFogBlendDomainLightStage_s &x = s.stages[i];
		x.color[1] = 0.75f;
		x.textureMatrix[0][3] = 0.25f;
		x.hasTextureMatrix = true;
		x.alphaTest = true;
		x.alphaReference = 0.5f;
		x.srcColor = CFB_BLEND_SRC_ALPHA;
	}
	classicFogBlendBuildError_s error = FogNoError();
	for (int i = v->firstLight; i < v->firstLight + v->numLights; i++) {
		classicFogBlendDomainLight_s &x = s.lights[i];
		x.scissor[3] = 240;
		x.lightProject[1][2] = -0.125f;
		x.fogPlane[3] = 64.0f;
		x.fogPlanes[2][3] = 0.5078125f;
		x.fogColor[3] = 1.0f;
		x.fogDistance = 500.0f;
		x.fogDensity = -0.001f;
		// All lights share this image, so the table gains one entry and later rounds get the same
		// handle. The stage is -1 because the falloff belongs to the light and not to a stage.
		ASSERT_TRUE(R_ClassicFogBlendDomain_AddTexture(falloff.get(), &x.falloffTexture, &error, -1));
		x.hasGlobalChain = true;
		x.deformReceivers = 1;
		x.deformHash = 0xfeedull;
	}
	// The same record as v, which was the second view built, but writable. Changes made here are
	// seen through both.
	classicFogBlendDomainView_s &mv = s.views[1];
	mv.projection[14] = -1.0f;
	mv.useScissor = true;
	// Has to equal the base that the seal used, including the first draw packet of 10 passed by
	// Build. The same numbers go into each dumped line, so the script can make the indexes
	// relative in the same way.
	const classicFogBlendHashBase_s base = {v->firstLight, v->firstSurface, v->firstStage, v->firstPrimitive, 10};
	std::vector<std::string> lines;
	std::vector<uint64_t> hashes;
	const std::string b = "{\"firstLight\":" + std::to_string(base.firstLight) +
	                      ",\"firstSurface\":" + std::to_string(base.firstSurface) +
	                      ",\"firstStage\":" + std::to_string(base.firstStage) +
	                      ",\"firstPrimitive\":" + std::to_string(base.firstPrimitive) + ",\"firstPassDrawPacket\":10}";
	for (int i = v->firstSurface; i < v->firstSurface + v->numSurfaces; i++) {
		classicFogBlendDomainSurface_s &x = s.surfaces[i];
		// Stored back into the record, because a light's hash is built from the stored hashes of
		// its children. For that reason surfaces, primitives and stages come before lights, and
		// the view comes last.
		x.hash = R_ClassicFogBlendDomain_HashSurface(x, base);
		hashes.push_back(x.hash);
		lines.push_back(domainRecordDump()
		                    .Raw("type", "\"surface\"")
		                    .Raw("base", b)
		                    .I("drawPacket", x.drawPacket)
		                    .I("runningIndex", x.runningIndex)
		                    .I("chainPosition", x.chainPosition)
		                    .I("receiver", x.receiver)
		                    .I("geometryRecord", x.geometryRecord)
		                    .I("instanceRecord", x.instanceRecord)
		                    .I("numVertices", x.numVertices)
		                    .I("reserved0", x.reserved0)
		                    .I("numIndexes", x.numIndexes)
		                    .I("reserved1", x.reserved1)
		                    .Is("scissor", x.scissor, 4)
		                    .Fs("modelMatrix", x.modelMatrix, 16)
		                    .Fs("modelViewMatrix", x.modelViewMatrix, 16)
		                    .I("hasVertexCache", x.hasVertexCache)
		                    .I("hasIndexCache", x.hasIndexCache)
		                    .I("deformRole", x.deformRole)
		                    .I("deformOutcome", x.deformOutcome)
		                    .U("deformHash", x.deformHash)
		                    .Json());
	}
	for (int i = v->firstPrimitive; i < v->firstPrimitive + v->numPrimitives; i++) {
		classicFogBlendDomainPrimitive_s &x = s.primitives[i];
		// The index fields are dumped as they stand, as pool positions. Making them relative to
		// the base is left to the script, which keeps that rule under test as well.
		x.hash = R_ClassicFogBlendDomain_HashPrimitive(x, base);
		hashes.push_back(x.hash);
		lines.push_back(domainRecordDump()
		                    .Raw("type", "\"primitive\"")
		                    .Raw("base", b)
		                    .I("light", x.light)
		                    .I("stage", x.stage)
		                    .I("surface", x.surfaceIndex)
		                    .I("kind", x.kind)
		                    .I("receiver", x.receiver)
		                    .I("disposition", x.disposition)
		                    .I("numVertices", x.numVertices)
		                    .I("reserved0", x.reserved0)
		                    .I("numIndexes", x.numIndexes)
		                    .I("reserved1", x.reserved1)
		                    .Is("scissor", x.scissor, 4)
		                    .I("depthTest", x.depthTest)
		                    .I("depthWrite", x.depthWrite)
		                    .I("depthCompare", x.depthCompare)
		                    .I("cull", x.cull)
		                    .Fs("modelMatrix", x.modelMatrix, 16)
		                    .Fs("modelViewMatrix", x.modelViewMatrix, 16)
		                    .Fs("blendPlanes", &x.blendPlanes[0][0], 16)
		                    .Fs("fogTexgen", &x.fogTexgen[0][0][0], 16)
		                    .Json());
	}
	for (int i = v->firstStage; i < v->firstStage + v->numStages; i++) {
		classicFogBlendDomainLightStage_s &x = s.stages[i];
		// The textures are dumped as the hashes of their names and not as handles, since handle
		// values depend on the frame's generation and say nothing about content.
		x.hash = R_ClassicFogBlendDomain_HashLightStage(x, base);
		hashes.push_back(x.hash);
		lines.push_back(domainRecordDump()
		                    .Raw("type", "\"stage\"")
		                    .Raw("base", b)
		                    .I("light", x.light)
		                    .I("stageIndex", x.stageIndex)
		                    .I("disposition", x.disposition)
		                    .I("firstPrimitive", x.firstPrimitive)
		                    .I("numPrimitives", x.numPrimitives)
		                    .I("drawable", x.drawablePrimitives)
		                    .I("noop", x.noopPrimitives)
		                    .F("condition", x.condition)
		                    .Fs("color", x.color, 4)
		                    .Fs("textureMatrix", &x.textureMatrix[0][0], 8)
		                    .U("image", R_ClassicFogBlendDomain_TextureNameHash(x.image))
		                    .U("falloff", R_ClassicFogBlendDomain_TextureNameHash(x.falloff))
		                    .U("fog", R_ClassicFogBlendDomain_TextureNameHash(x.fog))
		                    .U("fogEnter", R_ClassicFogBlendDomain_TextureNameHash(x.fogEnter))
		                    .I("blendEnable", x.blendEnable)
		                    .I("srcColor", x.srcColor)
		                    .I("dstColor", x.dstColor)
		                    .I("colorOp", x.colorOp)
		                    .I("srcAlpha", x.srcAlpha)
		                    .I("dstAlpha", x.dstAlpha)
		                    .I("alphaOp", x.alphaOp)
		                    .I("depthTest", x.depthTest)
		                    .I("depthWrite", x.depthWrite)
		                    .I("depthCompare", x.depthCompare)
		                    .I("cull", x.cull)
		                    .I("colorMask", x.colorMask)
		                    .I("alphaTest", x.alphaTest)
		                    .I("alphaCompare", x.alphaCompare)
		                    .F("alphaReference", x.alphaReference)
		                    .I("hasTextureMatrix", x.hasTextureMatrix)
		                    .I("fogStage", x.fogStage)
		                    .Json());
	}
	std::vector<uint64_t> lightHashes;
	for (int i = v->firstLight; i < v->firstLight + v->numLights; i++) {
		classicFogBlendDomainLight_s &x = s.lights[i];
		// Reads the child hashes stored by the loops above. Run before them, it would combine the
		// stale values left from the seal.
		x.hash = R_ClassicFogBlendDomain_HashLight(x, base);
		hashes.push_back(x.hash);
		lightHashes.push_back(x.hash);
		std::vector<uint64_t> children;
		// A light without children of a kind has -1 as its first index; the test for c >= 0 then
		// ends the loop before a record is read. Surfaces, stages and primitives are collected in
		// this order, which is part of what the script receives.
		for (int c = x.firstSurface; c >= 0 && c < x.firstSurface + x.numSurfaces; c++) {
			children.push_back(s.surfaces[c].hash);
		}
		for (int c = x.firstStage; c >= 0 && c < x.firstStage + x.numStages; c++) {
			children.push_back(s.stages[c].hash);
		}
		for (int c = x.firstPrimitive; c >= 0 && c < x.firstPrimitive + x.numPrimitives; c++) {
			children.push_back(s.primitives[c].hash);
		}
		lines.push_back(domainRecordDump()
		                    .Raw("type", "\"light\"")
		                    .Raw("base", b)
		                    .I("lightIndex", x.lightIndex)
		                    .I("kind", x.kind)
		                    .I("disposition", x.disposition)
		                    .I("firstSurface", x.firstSurface)
		                    .I("numSurfaces", x.numSurfaces)
		                    .Is("receivers", x.receivers, 3)
		                    .I("firstStage", x.firstStage)
		                    .I("numStages", x.numStages)
		                    .I("active", x.activeStages)
		                    .I("inactive", x.inactiveStages)
		                    .I("noopStages", x.noopStages)
		                    .I("firstPrimitive", x.firstPrimitive)
		                    .I("numPrimitives", x.numPrimitives)
		                    .I("drawable", x.drawablePrimitives)
		                    .I("noop", x.noopPrimitives)
		                    .I("fogReceivers", x.fogReceivers)
		                    .I("fogCaps", x.fogCaps)
		                    .I("blendDraws", x.blendDraws)
		                    .Is("scissor", x.scissor, 4)
		                    .Fs("lightProject", &x.lightProject[0][0], 16)
		                    .Fs("fogPlane", x.fogPlane, 4)
		                    .Fs("fogPlanes", &x.fogPlanes[0][0], 16)
		                    .Fs("fogColor", x.fogColor, 4)
		                    .F("fogDistance", x.fogDistance)
		                    .F("fogDensity", x.fogDensity)
		                    .U("falloff", R_ClassicFogBlendDomain_TextureNameHash(x.falloffTexture))
		                    .U("fog", R_ClassicFogBlendDomain_TextureNameHash(x.fogTexture))
		                    .U("fogEnter", R_ClassicFogBlendDomain_TextureNameHash(x.fogEnterTexture))
		                    .I("hasGlobalChain", x.hasGlobalChain)
		                    .I("deformReceivers", x.deformReceivers)
		                    .U("deformHash", x.deformHash)
		                    .Us("children", children)
		                    .Json());
	}
	// The view's hash takes in its lights' hashes, so it is computed after all of them. Only the
	// hash is added here; the view's line lists the same light hashes.
	hashes.push_back(R_ClassicFogBlendDomain_HashView(mv));
	lines.push_back(domainRecordDump()
	                    .Raw("type", "\"view\"")
	                    .Raw("base", b)
	                    .I("firstLight", mv.firstLight)
	                    .I("numLights", mv.numLights)
	                    .I("firstSurface", mv.firstSurface)
	                    .I("numSurfaces", mv.numSurfaces)
	                    .I("firstStage", mv.firstStage)
	                    .I("numStages", mv.numStages)
	                    .I("firstPrimitive", mv.firstPrimitive)
	                    .I("numPrimitives", mv.numPrimitives)
	                    .I("fogLights", mv.fogLights)
	                    .I("blendLights", mv.blendLights)
	                    .I("noopLights", mv.noopLights)
	                    .Is("receivers", mv.receivers, 3)
	                    .I("active", mv.activeStages)
	                    .I("inactive", mv.inactiveStages)
	                    .I("noopStages", mv.noopStages)
	                    .I("drawable", mv.drawablePrimitives)
	                    .I("noop", mv.noopPrimitives)
	                    .I("fogReceivers", mv.fogReceivers)
	                    .I("fogCaps", mv.fogCaps)
	                    .I("blendDraws", mv.blendDraws)
	                    .Fs("projection", mv.projection, 16)
	                    .I("useScissor", mv.useScissor)
	                    .I("skipBlend", mv.skipBlend)
	                    .Us("lights", lightHashes)
	                    .Json());

	ScopedTempDir dir("fog-blend-hash");
	const std::string in = dir.Path() + "/records.jsonl";
	const std::string out = dir.Path() + "/hashes.txt";
	{
		// The stream lives in a scope of its own, so it is flushed and closed before the script
		// opens the file.
		std::ofstream f(in);
		for (const std::string &line : lines) {
			f << line << "\n";
		}
	}
	// An independent calculation in Python reads one record per line and writes one hash per line,
	// in the same order. Agreement means that both sides use the same fields in the same sequence.
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/fog_blend_hash.py", {in, out});
	// Stops here when the script fails, with its output as the message, since the comparison below
	// would have no useful answers to work on.
	ASSERT_EQ(run.status, 0) << run.out;
	std::ifstream f(out);
	std::vector<std::string> answers;
	for (std::string line; std::getline(f, line);) {
		answers.push_back(line);
	}
	// The loop below indexes both lists with the same number, so a missing or extra line has to
	// stop the test first.
	ASSERT_EQ(answers.size(), hashes.size());
	for (size_t i = 0; i < hashes.size(); i++) {
		// Compared as hex text, which is what the script writes. On a difference the whole dumped
		// record is printed, showing which one disagrees.
		EXPECT_EQ(DomainRecordDump_Hex(hashes[i]), answers[i]) << lines[i];
	}
}

/*
	Names, self-test, report
*/

TEST(ClassicFogBlendDomainNames, EveryEnumerationNamesItsValuesAndUnknownBeyond) {
	// Each row lists an enumeration's names from value 0 upwards. These functions take a plain
	// int, so a value outside the enumeration can be asked for without a cast.
	const struct {
		const char *(*name)(int);
		std::vector<const char *> names;
	} rows[] = {
	    {ClassicFogBlendDomainLightKind_Name, {"fog", "blend"}},
	    {ClassicFogBlendDomainReceiver_Name, {"global", "local", "frustum"}},
	    {ClassicFogBlendDomainLightDisposition_Name, {"draw", "skip-blend", "missing-global-chain"}},
	    {ClassicFogBlendDomainLightStageDisposition_Name,
	     {"draw", "inactive-condition", "skip-blend", "missing-global-chain"}},
	    {ClassicFogBlendDomainPrimitiveKind_Name, {"fog-receiver", "fog-cap", "blend-receiver"}},
	    {ClassicFogBlendDomainPrimitiveDisposition_Name, {"draw", "inactive-stage", "skip-blend", "missing-global-chain"}},
	    {ClassicFogBlendDomainBackend_Name, {"GL", "Vulkan"}},
	};
	for (const auto &r : rows) {
		for (size_t i = 0; i < r.names.size(); i++) {
			EXPECT_STREQ(r.name(int(i)), r.names[i]);
		}
		// The size of the list is the first value past the end. A new enumerator with a name of
		// its own would answer here with something other than unknown, so the row has to be
		// extended with it.
		EXPECT_STREQ(r.name(int(r.names.size())), "unknown");
		EXPECT_STREQ(r.name(-1), "unknown");
	}
	const struct {
		int value;
		const char *name;
	} failures[] = {{0, "none"},
	                {1, "unavailable"},
	                {8, "texture-pool-overflow"},
	                {12, "invalid-fog-blend-pass"},
	                {23, "fog-frustum-geometry"},
	                {25, "deform-contract"},
	                {31, "unsupported-render-state"},
	                {36, "backend-not-ready"},
	                {37, "backend-coverage-mismatch"},
	                {38, "backend-rejected"},
	                {39, "unknown"},
	                {-1, "unknown"}};
	for (const auto &f : failures) {
		EXPECT_STREQ(ClassicFogBlendDomainFailure_Name(f.value), f.name) << f.value;
	}
}

TEST_F(ClassicFogBlendDomainTest, TheSelfTestPassesAndLeavesAnEmptyFrame) {
	// Puts a view into the frame first, so the empty frame expected below must come from the
	// self-test and was not there before it.
	Build(&defs[0], 0, {{CFBK_FOG, 1, {}}});
	const uint32_t generation = R_ClassicFogBlendDomain_TextureGeneration();
	// The self-test uses the same global state as the renderer and resets it. Whatever the current
	// frame had prepared is gone afterwards.
	EXPECT_TRUE(RendererClassicFogBlendDomain_RunSelfTest());
	EXPECT_EQ(R_ClassicFogBlendDomain_NumViews(), 0);
	EXPECT_EQ(S().numLights, 0);
	EXPECT_EQ(S().numPrimitives, 0);
	EXPECT_STREQ(R_ClassicFogBlendDomain_Stats()->status, "empty");
	EXPECT_EQ(R_ClassicFogBlendDomain_Stats()->views, 0);
	// The changed generation means that handles taken before the self-test can no longer resolve,
	// even if their slots are filled again.
	EXPECT_NE(R_ClassicFogBlendDomain_TextureGeneration(), generation);
}

TEST_F(ClassicFogBlendDomainTest, GfxInfoPrintsTheFrameEachBackEndAndEachView) {
	Common().Clear();
	R_ClassicFogBlendDomain_PrintGfxInfo();
	// With no views the report has the frame line and one line per back end. View lines appear
	// only for records that exist.
	EXPECT_EQ(Common().Output(),
	          "classicFogBlendDomain requested=0 prepared=0 frameValid=0 overflow=0 status=empty views=0 ready=0 "
	          "fallback=0 lights=0 fog=0 blend=0 noopLights=0 surfaces=0 global=0 local=0 deformReceivers=0 stages=0 "
	          "active=0 inactive=0 noopStages=0 primitives=0 fogReceivers=0 fogCaps=0 blendDraws=0 noop=0 textures=0 "
	          "hash=0000000000000000\n"
	          "classicFogBlendDomain backend=GL ownedViews=0 fallbackViews=0 ownedFogReceivers=0 ownedFogCaps=0 "
	          "ownedBlend=0 ownedNoops=0 ownedNoopStages=0 ownedNoopLights=0 mismatches=0 duplicate=0 untracked=0\n"
	          "classicFogBlendDomain backend=Vulkan ownedViews=0 fallbackViews=0 ownedFogReceivers=0 ownedFogCaps=0 "
	          "ownedBlend=0 ownedNoops=0 ownedNoopStages=0 ownedNoopLights=0 mismatches=0 duplicate=0 untracked=0\n");

	const classicFogBlendDomainView_s *v = Build(&defs[0], 3, FogTestMixedView());
	ASSERT_NE(v, nullptr);
	// The second view fails in preparation, and that is what fallback=1 on the frame line counts.
	// The Vulkan fallback recorded below shows up on the back end's own line instead.
	Failed(&defs[1], 4, CFBF_SOURCE_PACKET_MISMATCH, 2);
	R_ClassicFogBlendDomain_FinishFrame();
	ASSERT_TRUE(R_ClassicFogBlendDomain_RecordOwned(&defs[0], CLASSIC_DOMAIN_GL, 2, 1, 3, 3, 1, 1));
	R_ClassicFogBlendDomain_RecordBackendFallback(&defs[0], CLASSIC_DOMAIN_VULKAN, 0, 5);
	// This definition was never begun, so the call finds no view and raises Vulkan's untracked
	// count, leaving its fallback count at 1.
	R_ClassicFogBlendDomain_RecordBackendFallback(&defs[2], CLASSIC_DOMAIN_VULKAN, 0, 5);
	// Fixed values replace the computed hashes, so the expected text does not change when hashed
	// content does, and shows the padding to 16 digits.
	S().stats.frameHash = 0xfeed;
	S().views[0].head.hash = 0xabc;
	Common().Clear();
	R_ClassicFogBlendDomain_PrintGfxInfo();
	// In a view line, lights=3/1+2 is the total, then fog plus blend, and stages=3/2+1 is the
	// total, then active plus inactive. A back end prints state, reason and detail: 1 is owned, 2
	// is fallback, and the failed view stays at 0, pending, as no back end reported on it.
	EXPECT_EQ(Common().Output(),
	          "classicFogBlendDomain requested=0 prepared=0 frameValid=0 overflow=0 status=mixed-view-fallback "
	          "views=2 ready=1 fallback=1 lights=3 fog=1 blend=2 noopLights=1 surfaces=6 global=4 local=2 "
	          "deformReceivers=0 stages=3 active=2 inactive=1 noopStages=1 primitives=9 fogReceivers=2 fogCaps=1 "
	          "blendDraws=3 noop=3 textures=0 hash=000000000000feed\n"
	          "classicFogBlendDomain backend=GL ownedViews=1 fallbackViews=0 ownedFogReceivers=2 ownedFogCaps=1 "
	          "ownedBlend=3 ownedNoops=3 ownedNoopStages=1 ownedNoopLights=1 mismatches=0 duplicate=0 untracked=0\n"
	          "classicFogBlendDomain backend=Vulkan ownedViews=0 fallbackViews=1 ownedFogReceivers=0 ownedFogCaps=0 "
	          "ownedBlend=0 ownedNoops=0 ownedNoopStages=0 ownedNoopLights=0 mismatches=0 duplicate=0 untracked=1\n"
	          "classicFogBlendDomain view[0] scene=3 pass=2 ready=1 failure=none detail=0 drawPacket=-1 light=-1 "
	          "receiver=-1 stage=-1 lights=3/1+2 surfaces=6 stages=3/2+1 primitives=9 drawable=6 fogReceivers=2 "
	          "fogCaps=1 blendDraws=3 noop=3 noopStages=1 noopLights=1 hash=0000000000000abc GL=1/none/0 "
	          "Vulkan=2/backend-rejected/5\n"
	          "classicFogBlendDomain view[1] scene=4 pass=-1 ready=0 failure=source-packet-mismatch detail=2 "
	          "drawPacket=11 light=0 receiver=1 stage=-1 lights=0/0+0 surfaces=0 stages=0/0+0 primitives=0 "
	          "drawable=0 fogReceivers=0 fogCaps=0 blendDraws=0 noop=0 noopStages=0 noopLights=0 "
	          "hash=0000000000000000 GL=0/none/0 Vulkan=0/none/0\n");
}

} // namespace
} // namespace fogBlendRecords

}  // namespace VELMOR_FILE_SCOPE
