// The world-ambient domain's own check, run by the self-test command in either program: the names
// and the phase rule, the pass and draw hashes, the disposition counts, failing and initialising a
// view, and the ownership protocol with its three counts, on records it writes into the live pools'
// first slots. Everything it overwrites is saved first and put back before it answers.

#include <cstring>

#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomainLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The live state the check overwrites. Static: too large for the command's stack.
struct savedAmbientState_s {
	// One slot of each pool is enough, because the checks write only to index 0.
	classicWorldAmbientDomainView_s view;
	classicWorldAmbientDomainDraw_s draw;
	rendererEvaluatedMaterialPass_s pass;
	classicWorldAmbientDomainStats_s stats;
	classicDomainCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS];
	int32_t numViews, numDraws, numPasses;
};
savedAmbientState_s ambientSaved;
// Stands in as the identity of the tested view. Being static it starts zeroed, and only its
// surface count is ever set.
viewDef_s ambientSelfTestView;

void AmbientSave() {
	classicWorldAmbientDomainState_s &s = R_ClassicWorldAmbientDomain_MutableState();
	ambientSaved.view = s.views[0];
	ambientSaved.draw = s.draws[0];
	ambientSaved.pass = s.passes[0];
	ambientSaved.stats = s.stats;
	std::memcpy(ambientSaved.coverage, s.coverage, sizeof(s.coverage));
	ambientSaved.numViews = s.numViews;
	ambientSaved.numDraws = s.numDraws;
	ambientSaved.numPasses = s.numPasses;
}

// Mirrors AmbientSave field for field; anything newly saved there must be put back here, or the
// check would leave its own values in the live state.
void AmbientRestore() {
	classicWorldAmbientDomainState_s &s = R_ClassicWorldAmbientDomain_MutableState();
	s.views[0] = ambientSaved.view;
	s.draws[0] = ambientSaved.draw;
	s.passes[0] = ambientSaved.pass;
	s.stats = ambientSaved.stats;
	std::memcpy(s.coverage, ambientSaved.coverage, sizeof(s.coverage));
	s.numViews = ambientSaved.numViews;
	s.numDraws = ambientSaved.numDraws;
	s.numPasses = ambientSaved.numPasses;
}

bool AmbientNamed(const char *name, const char *expected) { return std::strcmp(name, expected) == 0; }

// Samples valid names and, for each table tried, a value outside it: 2, CWAF_NUM_FAILURES and -1
// must all answer "unknown". The sorts 4.0 and 3.9 test both sides of the fog boundary.
bool AmbientNames() {
	return AmbientNamed(ClassicWorldAmbientPhase_Name(CWAP_PRE_FOG), "preFog") &&
	       AmbientNamed(ClassicWorldAmbientPhase_Name(CWAP_POST_FOG), "postFog") &&
	       AmbientNamed(ClassicWorldAmbientPhase_Name(2), "unknown") &&
	       AmbientNamed(ClassicWorldAmbientDomainFailure_Name(CWAF_UNPACKETIZED_VIEW_EFFECT), "unpacketizedViewEffect") &&
	       AmbientNamed(ClassicWorldAmbientDomainFailure_Name(CWAF_SOURCE_SURFACE_FALLBACK), "sourceSurfaceFallback") &&
	       AmbientNamed(ClassicWorldAmbientDomainFailure_Name(CWAF_BACKEND_COVERAGE_MISMATCH),
	                    "backendCoverageMismatch") &&
	       AmbientNamed(ClassicWorldAmbientDomainFailure_Name(CWAF_BACKEND_REJECTED), "backendRejected") &&
	       AmbientNamed(ClassicWorldAmbientDomainFailure_Name(CWAF_NUM_FAILURES), "unknown") &&
	       AmbientNamed(ClassicWorldAmbientDomainSourceSurface_Name(CWAS_DRAWABLE), "drawable") &&
	       AmbientNamed(ClassicWorldAmbientDomainSourceSurface_Name(CWAS_FALLBACK_PLAYER_VISIBILITY),
	                    "fallbackPlayerVisibility") &&
	       AmbientNamed(ClassicWorldAmbientDomainSourceSurface_Name(-1), "unknown") &&
	       ClassicWorldAmbientPhase_ForSort(4.0f) == CWAP_POST_FOG &&
	       ClassicWorldAmbientPhase_ForSort(3.9f) == CWAP_PRE_FOG;
}

// A pass that is admitted as it stands: category and order stay 0 and the depth test is on. The
// binding holds 7 in its upper 32 bits and 3 in its lower ones, so a test can change either half
// alone.
rendererEvaluatedMaterialPass_s AmbientSamplePass() {
	rendererEvaluatedMaterialPass_s p = {};
	p.stageIndex = 1;
	p.binding = (uint64_t(7) << 32) | 3u;
	p.enabled = true;
	p.colour[0] = p.colour[1] = p.colour[2] = p.colour[3] = 1.0f;
	p.depthTest = true;
	return p;
}

bool AmbientHashes() {
	const rendererEvaluatedMaterialPass_s pass = AmbientSamplePass();
	rendererEvaluatedMaterialPass_s copy = pass;
	const uint64_t h = ClassicPassDomain_HashPass(pass);
	if (h == 0 || ClassicPassDomain_HashPass(copy) != h) {
		return false;
	}
	copy.binding = (uint64_t(8) << 32) | 3u; // the next frame's generation
	// The hash must ignore the binding's upper half, or an unchanged pass would hash differently
	// in each new generation.
	if (ClassicPassDomain_HashPass(copy) != h) {
		return false;
	}
	// The copy now differs in generation and colour. As the generation has just been shown not to
	// count, a changed hash can only come from the colour.
	copy.colour[2] = 0.5f;
	if (ClassicPassDomain_HashPass(copy) == h) {
		return false;
	}
	classicWorldAmbientDomainDraw_s draw;
	R_ClassicWorldAmbientDomain_InitDraw(&draw);
	draw.surfaceIndex = 0;
	// One pass, so that the draw's hash covers the sample passed with it.
	draw.passCount = 1;
	const uint64_t drawHash = R_ClassicWorldAmbientDomain_HashDraw(draw, &pass);
	// Only the phase changes between the two hashes, which proves that moving a draw across the
	// fog alters its hash.
	draw.phase = CWAP_POST_FOG;
	return drawHash != R_ClassicWorldAmbientDomain_HashDraw(draw, &pass) &&
	       R_ClassicWorldAmbientDomain_PassAdmitted(pass) &&
	       !R_ClassicWorldAmbientDomain_PassAdmitted([&] {
		       rendererEvaluatedMaterialPass_s gui = pass;
		       gui.order = 5;
		       return gui;
	       }());
}

bool AmbientDispositions() {
	// Each row gives the active flag, the disposition, whether the pair is valid, and the expected
	// active, draw, inactive, active no-op and no-op counts. An active pass with disposition 3,
	// for instance, counts once as active, active no-op and no-op. Invalid rows expect all zeros,
	// so a refused pair must leave the counts untouched.
	struct {
		bool active;
		uint32_t disposition;
		bool valid;
		classicPassDomainCounts_s counts;
	} const cases[] = {
	    {true, 0, true, {1, 1, 0, 0, 0}},  {false, 0, false, {}},          {false, 1, true, {0, 0, 1, 0, 1}},
	    {true, 1, false, {}},              {true, 3, true, {1, 0, 0, 1, 1}}, {false, 4, false, {}},
	    {true, 5, false, {}},
	};
	for (const auto &c : cases) {
		classicPassDomainCounts_s counts = {};
		if (ClassicPassDomain_CountDisposition(c.active, c.disposition, counts) != c.valid ||
		    std::memcmp(&counts, &c.counts, sizeof(counts)) != 0) {
			return false;
		}
	}
	return true;
}

// A ready view in slot 0: two pre-fog and one post-fog drawn passes, three no-op passes.
classicWorldAmbientDomainView_s *AmbientReadyRecord() {
	classicWorldAmbientDomainState_s &s = R_ClassicWorldAmbientDomain_MutableState();
	std::memset(&s.stats, 0, sizeof(s.stats));
	std::memset(s.coverage, 0, sizeof(s.coverage));
	s.numViews = 1;
	s.numDraws = 0;
	s.numPasses = 0;
	classicWorldAmbientDomainView_s *view = &s.views[0];
	std::memset(view, 0, sizeof(*view));
	// Set before the initialisation, which takes the surface count for the frame's statistics from
	// this view definition.
	view->head.view = &ambientSelfTestView;
	R_ClassicWorldAmbientDomain_InitView(view);
	// Marked ready by hand, as no scene is prepared here; the ownership calls need a ready view to
	// claim.
	view->head.ready = true;
	view->head.hash = 1;
	view->surfaces = 4;
	// The phases differ on purpose: a claim with 2 and 1 swapped still sums to 3, so only a
	// comparison phase by phase can catch it.
	view->phaseDrawPasses[CWAP_PRE_FOG] = 2;
	view->phaseDrawPasses[CWAP_POST_FOG] = 1;
	view->counts.drawPasses = 3;
	view->counts.noopPasses = 3;
	return view;
}

bool AmbientViewBookkeeping() {
	classicWorldAmbientDomainView_s *view = AmbientReadyRecord();
	const classicWorldAmbientDomainStats_s &stats = *R_ClassicWorldAmbientDomain_Stats();
	if (view->firstDraw != -1 || view->firstPass != -1 || view->sourceClass != -1 || view->ambientPass != -1 ||
	    view->depthPass != -1 || view->where.failedSurface != -1 || stats.surfaces != ambientSelfTestView.surfaceCount) {
		return false;
	}
	// Gives the view a made-up draw range, so that the check below can see the failure drop it.
	view->firstDraw = 0;
	view->drawCount = 2;
	classicPassDomainError_s error = ClassicPassDomain_NoError();
	error.detail = 3;
	error.stage = 1;
	R_ClassicWorldAmbientDomain_FailView(view, CWAF_TEXTURE_RESOURCE_UNAVAILABLE, error, 5, 2);
	// Failing must clear the hash and the range, keep the packet, surface and stage given, and
	// count one fallback view. A missing texture is no pool overflow, so that flag must stay
	// clear.
	return !view->head.ready && view->head.hash == 0 && view->head.failure == CWAF_TEXTURE_RESOURCE_UNAVAILABLE &&
	       view->head.failureDetail == 3 && view->firstDraw == -1 && view->drawCount == 0 &&
	       view->where.failedDrawPacket == 5 && view->where.failedSurface == 2 && view->where.failedStage == 1 &&
	       stats.fallbackViews == 1 && stats.failures[CWAF_TEXTURE_RESOURCE_UNAVAILABLE] == 1 && !stats.head.overflow;
}

bool AmbientOwnership() {
	// Builds the record afresh, because the bookkeeping check has left slot 0 failed.
	AmbientReadyRecord();
	const viewDef_s *v = &ambientSelfTestView;
	const classicWorldAmbientDomainBackendCoverage_s &gl = *R_ClassicWorldAmbientDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	const classicWorldAmbientDomainBackendCoverage_s &vk =
	    *R_ClassicWorldAmbientDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN);
	// The first claim takes the view. Repeating it with equal counts is still answered true, while
	// a later claim with other counts is answered false.
	if (!R_ClassicWorldAmbientDomain_RecordOwned(v, CLASSIC_DOMAIN_GL, 2, 1, 3) ||
	    !R_ClassicWorldAmbientDomain_RecordOwned(v, CLASSIC_DOMAIN_GL, 2, 1, 3) ||
	    R_ClassicWorldAmbientDomain_RecordOwned(v, CLASSIC_DOMAIN_GL, 1, 2, 3)) {
		return false;
	}
	// Both later claims count as duplicates and add nothing to the sums: the draw passes stay 3
	// rather than 6. The mask is 1 because the view at index 0 sets bit 0.
	if (gl.ownedViews != 1 || gl.duplicate != 2 || gl.ownedDrawPasses != 3 || gl.ownedPreFogDrawPasses != 2 ||
	    gl.ownedPostFogDrawPasses != 1 || gl.ownedNoopPasses != 3 || gl.ownedSurfaces != 4 || gl.ownedMask != 1) {
		return false;
	}
	// Vulkan reports the phases swapped: declined with their sum.
	const classicWorldAmbientDomainView_s *view = R_ClassicWorldAmbientDomain_ViewByIndex(0);
	// The detail holds the claimed sum, 1 + 2 = 3, while the fallback totals use the prepared 2
	// and 1, not the claimed numbers.
	if (R_ClassicWorldAmbientDomain_RecordOwned(v, CLASSIC_DOMAIN_VULKAN, 1, 2, 3) ||
	    view->head.state[CLASSIC_DOMAIN_VULKAN] != CLASSIC_DOMAIN_FALLBACK ||
	    view->head.backendFailure[CLASSIC_DOMAIN_VULKAN] != CWAF_BACKEND_COVERAGE_MISMATCH ||
	    view->head.backendDetail[CLASSIC_DOMAIN_VULKAN] != 3 || vk.mismatches != 1 || vk.fallbackViews != 1 ||
	    vk.fallbackPreFogDrawPasses != 2 || vk.fallbackPostFogDrawPasses != 1) {
		return false;
	}
	R_ClassicWorldAmbientDomain_RecordBackendFallback(nullptr, CLASSIC_DOMAIN_GL, 0, 0);
	// Back end 2 does not exist. Its claim must not reach GL's counters, which is why untracked
	// stays at the 1 from the null view, and asking for its coverage must still give a record with
	// no owned views.
	R_ClassicWorldAmbientDomain_RecordOwned(v, 2, 2, 1, 3);
	return gl.untracked == 1 && R_ClassicWorldAmbientDomain_BackendCoverage(2)->ownedViews == 0;
}

} // namespace

bool RendererClassicWorldAmbientDomain_RunSelfTest() {
	AmbientSave();
	// Needed before the first ready record is built, since the bookkeeping check compares the
	// statistics with it.
	ambientSelfTestView.surfaceCount = 4;
	// Stops at the first failing check. The result is kept in a variable so that the live state is
	// restored on failure as well.
	const bool passed = AmbientNames() && AmbientHashes() && AmbientDispositions() && AmbientViewBookkeeping() &&
	                    AmbientOwnership();
	AmbientRestore();
	return passed;
}
