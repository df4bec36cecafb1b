/*
 * Builds small fog views by hand through the domain's begin, add, seal and fail calls, then
 * compares records, hashes, lookups and coverage counters with expected values. The checks run as
 * one sequence over shared frame state, so the exact counter values they expect depend on the
 * claims made before them. The first surprise ends the sequence with false, and the entry point
 * clears the frame on both sides of it.
 */
#include <cstring>

#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"
#include "renderer/world/view/ViewRecords.h"

// The fog/blend domain's self-test: records it builds through the preparation helpers, between two
// resets of the domain's frame.

namespace {

// One ready view of one fog light with one fog stage, the given number of fog receivers (one
// surface each) and, when asked, the fog cap. Null when a helper refused.
const classicFogBlendDomainView_s *FogSelfTestView(const viewDef_s *viewDef, int sceneIndex, int fogReceivers,
                                                   bool cap) {
	// BeginView fills the checkpoint and SealView takes it back at the end. An early null return
	// leaves the view unsealed; both callers then stop the test, and the closing reset clears the
	// frame.
	classicFogBlendCheckpoint_s checkpoint;
	classicFogBlendBuildError_s error;
	R_ClassicFogBlendDomain_ClearError(&error);
	classicFogBlendDomainView_s *view = R_ClassicFogBlendDomain_BeginView(viewDef, sceneIndex, &checkpoint);
	classicFogBlendDomainLight_s *light =
	    view != nullptr ? R_ClassicFogBlendDomain_AddLight(view, 0, CFBK_FOG, &error) : nullptr;
	if (light == nullptr) {
		return nullptr;
	}
	for (int i = 0; i < fogReceivers; i++) {
		classicFogBlendDomainSurface_s surface;
		R_ClassicFogBlendDomain_InitSurface(&surface);
		surface.drawPacket = i;
		surface.runningIndex = i;
		surface.chainPosition = i;
		surface.receiver = CFBR_GLOBAL;
		surface.numVertices = 3;
		surface.numIndexes = 3;
		if (R_ClassicFogBlendDomain_AddSurface(light, surface, &error) == nullptr) {
			return nullptr;
		}
	}
	classicFogBlendDomainLightStage_s *stage = R_ClassicFogBlendDomain_AddLightStage(light, 0, &error);
	if (stage == nullptr) {
		return nullptr;
	}
	stage->fogStage = true;
	stage->condition = 1.0f;
	// Primitives name their surface by pool index, not by position in the light, so receiver i
	// uses firstSurface + i.
	const int firstSurface = light->firstSurface;
	// With one receiver and a cap the loop runs twice: i = 0 is the receiver and i = 1, equal to
	// fogReceivers, is the cap, which has no surface and so carries -1.
	for (int i = 0; i < fogReceivers + (cap ? 1 : 0); i++) {
		classicFogBlendDomainPrimitive_s primitive;
		R_ClassicFogBlendDomain_InitPrimitive(&primitive);
		const bool isCap = i == fogReceivers;
		primitive.kind = isCap ? CFBP_FOG_CAP : CFBP_FOG_RECEIVER;
		primitive.receiver = isCap ? CFBR_FRUSTUM : CFBR_GLOBAL;
		primitive.surfaceIndex = isCap ? -1 : firstSurface + i;
		primitive.numVertices = 3;
		primitive.numIndexes = 3;
		if (R_ClassicFogBlendDomain_AddPrimitive(light, stage, primitive, &error) == nullptr) {
			return nullptr;
		}
	}
	if (!R_ClassicFogBlendDomain_SealView(view, checkpoint)) {
		return nullptr;
	}
	return view;
}

bool FogBlendSelfTestChecks() {
	// Records are looked up by the address of their view definition, so each part of the test that
	// builds a view takes its own element.
	static viewDef_s viewDefs[3];

	// A surface's content is in its hash.
	const classicFogBlendHashBase_s base = {};
	classicFogBlendDomainSurface_s surface;
	R_ClassicFogBlendDomain_InitSurface(&surface);
	surface.numIndexes = 6;
	// Only numIndexes changes between the two hashes, from 6 to 9, so equal results would mean
	// that the field is left out.
	const uint64_t before = R_ClassicFogBlendDomain_HashSurface(surface, base);
	surface.numIndexes = 9;
	if (R_ClassicFogBlendDomain_HashSurface(surface, base) == before) {
		return false;
	}
	if (std::strcmp(ClassicFogBlendDomainFailure_Name(CFBF_DEFORM_CONTRACT), "deform-contract") != 0) {
		return false;
	}

	// A receiver and a cap of one light and stage that differ only in kind.
	const classicFogBlendDomainView_s *view = FogSelfTestView(&viewDefs[0], 7, 1, true);
	if (view == nullptr || !view->head.ready || view->numPrimitives != 2) {
		return false;
	}
	const classicFogBlendDomainPrimitive_s *receiver = R_ClassicFogBlendDomain_ViewPrimitive(view, 0);
	const classicFogBlendDomainPrimitive_s *cap = R_ClassicFogBlendDomain_ViewPrimitive(view, 1);
	if (receiver == nullptr || cap == nullptr || receiver->hash == cap->hash) {
		return false;
	}
	// The scene index and the view definition's address must both lead to the same record.
	if (R_ClassicFogBlendDomain_ViewForScenePacket(7) != view || R_ClassicFogBlendDomain_FindView(&viewDefs[0]) != view) {
		return false;
	}
	const classicFogBlendDomainLight_s *light = R_ClassicFogBlendDomain_ViewLight(view, 0);
	const classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	// The pointers are compared, so the light's stage has to be the pool element itself and not a
	// copy.
	if (light == nullptr || R_ClassicFogBlendDomain_LightStage(light, 0) != &state.stages[light->firstStage]) {
		return false;
	}

	// The first matching claim owns the view; the same claim again is a duplicate and answers false.
	const classicFogBlendDomainBackendCoverage_s *gl = R_ClassicFogBlendDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	// The operands run left to right, so gl->duplicate is read after both claims. The counts 1 and
	// 1 agree with the one receiver and the one cap built above.
	if (!R_ClassicFogBlendDomain_RecordOwned(&viewDefs[0], CLASSIC_DOMAIN_GL, 1, 1, 0, 0, 0, 0) ||
	    R_ClassicFogBlendDomain_RecordOwned(&viewDefs[0], CLASSIC_DOMAIN_GL, 1, 1, 0, 0, 0, 0) || gl->duplicate != 1 ||
	    view->head.state[CLASSIC_DOMAIN_GL] != CLASSIC_DOMAIN_OWNED) {
		return false;
	}

	// A claim short of one fog receiver is a coverage mismatch.
	const classicFogBlendDomainView_s *two = FogSelfTestView(&viewDefs[1], 8, 2, false);
	const classicFogBlendDomainBackendCoverage_s *vk = R_ClassicFogBlendDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN);
	// The view has two receivers and the claim gives one. The expected count of 1 is unaffected by
	// the GL claims, since each back end has its own counters.
	if (two == nullptr || two->fogReceivers != 2 ||
	    R_ClassicFogBlendDomain_RecordOwned(&viewDefs[1], CLASSIC_DOMAIN_VULKAN, 1, 0, 0, 0, 0, 0) ||
	    two->head.backendFailure[CLASSIC_DOMAIN_VULKAN] != CFBF_BACKEND_COVERAGE_MISMATCH || vk->mismatches != 1) {
		return false;
	}

	// Failing a view puts every pool back at its checkpoint.
	classicFogBlendCheckpoint_s checkpoint;
	classicFogBlendBuildError_s error;
	R_ClassicFogBlendDomain_ClearError(&error);
	classicFogBlendDomainView_s *failing = R_ClassicFogBlendDomain_BeginView(&viewDefs[2], 9, &checkpoint);
	classicFogBlendDomainLight_s *grown =
	    failing != nullptr ? R_ClassicFogBlendDomain_AddLight(failing, 0, CFBK_FOG, &error) : nullptr;
	if (grown == nullptr || R_ClassicFogBlendDomain_AddLightStage(grown, 0, &error) == nullptr) {
		return false;
	}
	// No pool is really full here; the error is set by hand so that FailView has a reason to
	// store.
	R_ClassicFogBlendDomain_SetError(&error, CFBF_PRIMITIVE_POOL_OVERFLOW, 16384);
	R_ClassicFogBlendDomain_FailView(failing, checkpoint, error);
	const classicFogBlendCheckpoint_s after = R_ClassicFogBlendDomain_TakeCheckpoint();
	// Comparing the whole checkpoint covers all the pool positions at once. The -1 and 0 show that
	// the failed view has let go of the light it had added.
	if (std::memcmp(&after, &checkpoint, sizeof(after)) != 0 || failing->firstLight != -1 || failing->numLights != 0 ||
	    failing->head.ready || failing->error.failure != CFBF_PRIMITIVE_POOL_OVERFLOW) {
		return false;
	}

	return std::strcmp(ClassicFogBlendDomainBackend_Name(1), "Vulkan") == 0 &&
	       std::strcmp(ClassicFogBlendDomainPrimitiveKind_Name(1), "fog-cap") == 0;
}

} // namespace

// The first reset gives the counters the zero start that the exact comparisons need. The result is
// held in a local because the second reset drops the records.
bool RendererClassicFogBlendDomain_RunSelfTest() {
	R_ClassicFogBlendDomain_ResetFrame();
	const bool passed = FogBlendSelfTestChecks();
	R_ClassicFogBlendDomain_ResetFrame();
	return passed;
}
