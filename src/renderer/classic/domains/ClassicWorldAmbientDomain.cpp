// The world-ambient domain: one view record per eligible complete 3D world view, built from the
// view's surface list and its scene's ambient (and depth) pass, each draw with the evaluated world
// passes of its material, the whole view sealed by its hash or failed with one reason.

#include "renderer/classic/domains/ClassicWorldAmbientDomainLocal.h"

#include <algorithm>
#include <cstring>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Too large for the stack and never allocated: the one state object of the domain.
classicWorldAmbientDomainState_s ambientState;

// Indexed by failure code, so the order here has to follow the CWAF enum. The array is sized by
// the enum's count: a missing name leaves a null entry at the end, and one left out in the middle
// shifts each later name onto the wrong code.
const char *const ambientFailureNames[CWAF_NUM_FAILURES] = {
    "none",
    "unavailable",
    "scenePacketOverflow",
    "materialTableNotPrepared",
    "materialTableOverflow",
    "viewPoolOverflow",
    "drawPoolOverflow",
    "evaluatedPassPoolOverflow",
    "unsupportedView",
    "unpacketizedViewEffect",
    "invalidSceneRange",
    "invalidAmbientPass",
    "forbiddenPass",
    "invalidDrawRange",
    "sourceSurfaceFallback",
    "sourcePacketMismatch",
    "invalidDrawPacket",
    "deformContract",
    "missingGeometryRecord",
    "missingInstanceRecord",
    "missingMaterialRecord",
    "staleMaterialRecord",
    "depthPrerequisiteMissing",
    "materialPassIneligible",
    "materialPassCopyFailed",
    "materialPassEvaluationFailed",
    "textureResourceUnavailable",
    "invalidDisposition",
    "backendNotReady",
    "backendCoverageMismatch",
    "backendRejected",
};

// Indexed by source class in CWAS order. The prefix tells the outcome: "noop" classes have nothing
// to draw, while "fallback" classes have something this domain does not take.
const char *const ambientClassNames[CWAS_NUM_CLASSES] = {
    "drawable",
    "noopNullSurface",
    "noopMissingMaterial",
    "noopNoAmbient",
    "noopEmptyGeometry",
    "fallbackNotDrawn",
    "fallbackPortalSky",
    "fallbackSuppressedInSubview",
    "fallbackInWorldGui",
    "fallbackSubview",
    "fallbackMissingSpace",
    "fallbackSyntheticGuiSpace",
    "fallbackSpecialSurface",
    "fallbackDeform",
    "fallbackSkinning",
    "fallbackDepthHack",
    "fallbackNegativeScale",
    "fallbackDecal",
    "fallbackPostProcess",
    "fallbackPlayerVisibility",
};


// Separates reasons that mean a fixed pool or table ran out of room from those that concern the
// content of one view. A new pool with its own overflow reason has to be added here as well.
bool AmbientOverflowReason(void *, int reason) {
	return reason == CWAF_SCENE_PACKET_OVERFLOW || reason == CWAF_MATERIAL_TABLE_OVERFLOW ||
	       reason == CWAF_VIEW_POOL_OVERFLOW || reason == CWAF_DRAW_POOL_OVERFLOW ||
	       reason == CWAF_EVALUATED_PASS_POOL_OVERFLOW;
}

// The shared frame code knows only the head, and this cast turns a head back into its whole
// record. It holds only while the head is the first member of the view record. A null head comes
// out as a null view, which the lookups below rely on to report "not found".
classicWorldAmbientDomainView_s *AmbientView(classicDomainViewHead_s *head) {
	return reinterpret_cast<classicWorldAmbientDomainView_s *>(head);
}
const classicWorldAmbientDomainView_s *AmbientView(const classicDomainViewHead_s *head) {
	return reinterpret_cast<const classicWorldAmbientDomainView_s *>(head);
}

// The draw and pass pools are emptied by their counters alone, so old entries stay in memory but
// are out of range. The statistics are cleared whole, which also wipes the named coverage records;
// the callers refill those with AmbientSyncCoverage.
void AmbientResetDomain(void *) {
	ambientState.numDraws = 0;
	ambientState.numPasses = 0;
	classicWorldAmbientDomainStats_s &s = ambientState.stats;
	// The statistics head belongs to the shared frame code, so it is carried across the clearing.
	const classicDomainStatsHead_s head = s.head;
	std::memset(&s, 0, sizeof(s));
	s.head = head;
}

// Returns -1 for a scene that gets no record and 0, the one kind of this domain, for a scene that
// does. A world scene with a valid range but no ambient pass is left out rather than counted as a
// failure.
int AmbientEligibleKind(void *, const kaScenePacketFrame *frame, const scenePacket_s &scene, int) {
	const viewDef_s *view = scene.view;
	if (view == nullptr || scene.category != SPC_WORLD || view->entities == nullptr) {
		return -1;
	}
	// Summed in 64 bits so that a corrupt first pass and count cannot wrap round to a small,
	// valid-looking end. With first pass 10 and count 3 the end is 13, and passes 10 to 12 are
	// searched.
	const int64_t passEnd = int64_t(scene.firstPass) + scene.passCount;
	if (frame == nullptr || scene.firstPass < 0 || scene.passCount < 0 || passEnd > frame->NumPasses()) {
		return 0; // considered: the view fails with its scene range
	}
	for (int p = scene.firstPass; p < passEnd; p++) {
		if (frame->Pass(p).category == RPC_AMBIENT) {
			return 0;
		}
	}
	return -1;
}

void AmbientInitView(void *, classicDomainViewHead_s *head) { R_ClassicWorldAmbientDomain_InitView(AmbientView(head)); }

// Empties the view's draw and pass ranges, using the same -1 and 0 that mark a fresh view. Only
// the view is touched; the pool counters stay as they are.
void AmbientClearChildren(void *, classicDomainViewHead_s *head) {
	classicWorldAmbientDomainView_s *view = AmbientView(head);
	view->firstDraw = -1;
	view->drawCount = 0;
	view->firstPass = -1;
	view->passCount = 0;
}

// The numbers a claim is measured against. RecordOwned fills an array with the same CWAC layout,
// so a count added here has to be added there too.
void AmbientViewCounts(void *, const classicDomainViewHead_s *head, int32_t *counts) {
	const classicWorldAmbientDomainView_s *view = AmbientView(head);
	counts[CWAC_PRE_FOG_DRAW_PASSES] = view->phaseDrawPasses[CWAP_PRE_FOG];
	counts[CWAC_POST_FOG_DRAW_PASSES] = view->phaseDrawPasses[CWAP_POST_FOG];
	counts[CWAC_NOOP_PASSES] = view->counts.noopPasses;
	counts[CWAC_SURFACES] = view->surfaces;
	counts[CWAC_DRAW_PASSES] = view->counts.drawPasses;
}

bool AmbientPrepareView(void *, classicDomainViewHead_s *head, const kaScenePacketFrame *frame,
                        const scenePacket_s &scene) {
	return R_ClassicWorldAmbientDomain_PrepareView(AmbientView(head), frame, scene);
}

// Describes this domain to the shared frame code. It is built anew for each call and returned by
// value, but its pointers lead to the one static state, so each copy works on the same records and
// counters. Members not set here stay zero.
classicDomainViewStream_s AmbientStream() {
	classicWorldAmbientDomainStats_s &s = ambientState.stats;
	classicDomainViewStream_s d = {};
	d.views = &ambientState.views[0].head;
	// The shared code steps through the views by head pointer, so it needs the size of the whole
	// record, not of the head.
	d.viewStride = sizeof(classicWorldAmbientDomainView_s);
	d.numViews = &ambientState.numViews;
	d.head = &s.head;
	d.scenes = &s.scenes;
	d.considered = &s.views;
	d.readyViews = &s.readyViews;
	d.fallbackViews = &s.fallbackViews;
	d.failureCounts = s.failures;
	d.numFailures = CWAF_NUM_FAILURES;
	d.frameHash = &s.frameHash;
	d.status = s.status;
	d.coverage = ambientState.coverage;
	d.poolOverflowReason = CWAF_VIEW_POOL_OVERFLOW;
	d.backendNotReadyReason = CWAF_BACKEND_NOT_READY;
	d.backendMismatchReason = CWAF_BACKEND_COVERAGE_MISMATCH;
	d.backendRejectedReason = CWAF_BACKEND_REJECTED;
	d.isOverflowReason = AmbientOverflowReason;
	d.numCounts = CWAC_NUM_COUNTS;
	d.resetDomain = AmbientResetDomain;
	d.eligibleKind = AmbientEligibleKind;
	d.initView = AmbientInitView;
	d.prepareView = AmbientPrepareView;
	d.clearChildren = AmbientClearChildren;
	d.viewCounts = AmbientViewCounts;
	return d;
}

// The named coverage records follow the shared protocol's counters after every report.
void AmbientSyncCoverage() {
	for (int b = 0; b < CLASSIC_DOMAIN_NUM_BACKENDS; b++) {
		const classicDomainCoverage_s &c = ambientState.coverage[b];
		classicWorldAmbientDomainBackendCoverage_s &out = ambientState.stats.coverage[b];
		ClassicPassDomain_CopyCoverage(c, CWAC_SURFACES, CWAC_DRAW_PASSES, CWAC_NOOP_PASSES, out);
		// The shared copy is given only the surface, draw-pass and no-op indices. The split into
		// pre-fog and post-fog passes is this domain's own and is copied by hand.
		out.ownedPreFogDrawPasses = c.ownedSums[CWAC_PRE_FOG_DRAW_PASSES];
		out.ownedPostFogDrawPasses = c.ownedSums[CWAC_POST_FOG_DRAW_PASSES];
		out.fallbackPreFogDrawPasses = c.fallbackSums[CWAC_PRE_FOG_DRAW_PASSES];
		out.fallbackPostFogDrawPasses = c.fallbackSums[CWAC_POST_FOG_DRAW_PASSES];
	}
}

// A view is a parent of draws only while it lies in the pool and is ready.
bool AmbientReadyView(const classicWorldAmbientDomainView_s *view) {
	return ClassicDomain_ViewIndex(AmbientStream(), view != nullptr ? &view->head : nullptr) >= 0 && view->head.ready;
}

} // namespace

// The limit is the phase constant, not the length of the list, so a further phase needs a further
// name here.
const char *ClassicWorldAmbientPhase_Name(int phase) {
	static const char *const names[] = {"preFog", "postFog"};
	return ClassicDomain_EnumName(names, CLASSIC_WORLD_AMBIENT_NUM_PHASES, phase);
}
const char *ClassicWorldAmbientDomainSourceSurface_Name(int sourceClass) {
	return ClassicDomain_EnumName(ambientClassNames, CWAS_NUM_CLASSES, sourceClass);
}
const char *ClassicWorldAmbientDomainFailure_Name(int failure) {
	return ClassicDomain_EnumName(ambientFailureNames, CWAF_NUM_FAILURES, failure);
}
const char *ClassicWorldAmbientDomainBackend_Name(int backend) { return ClassicDomainBackend_Name(backend); }

classicWorldAmbientDomainState_s &R_ClassicWorldAmbientDomain_MutableState() { return ambientState; }

// Gathers the console variables that affect classification. ClassifySurface reads none itself, so
// its result depends on its arguments alone and one set of options can serve a whole view.
classicWorldAmbientClassifyOptions_s R_ClassicWorldAmbientDomain_ClassifyOptions() {
	classicWorldAmbientClassifyOptions_s options;
	options.sharedDeform = r_rendererSharedDeform.GetBool();
	options.skipPlayerVisibilityEffects = r_skipPlayerVisibilityEffects.GetBool();
	return options;
}

// The first matching test decides, so the order of the tests is part of the result. For example, a
// mirrored surface without a material is reported as negative scale, not as a missing material,
// and a GUI surface without ambient stages as an in-world GUI, not as a no-op.
classicWorldAmbientDomainSourceSurface_t
R_ClassicWorldAmbientDomain_ClassifySurface(const viewDef_s *view, const drawSurf_s *surf,
                                            const classicWorldAmbientClassifyOptions_s &options) {
	if (surf == nullptr) {
		return CWAS_NOOP_NULL_SURFACE;
	}
	if ((surf->surfFlags & (drawSurf_s::DSF_EFFECT | drawSurf_s::DSF_NO_MOTION)) != 0 ||
	    surf->texGenCoords != nullptr || surf->texGenTransform != nullptr) {
		return CWAS_FALLBACK_SPECIAL_SURFACE;
	}
	const srfTriangles_s *tri = surf->triangles;
	// Geometry a material deform built in place of the surface's own is drawable only with the
	// deform's sealed record. (A skinned model's per-frame copy is not a material deform.)
	if (surf->preDeformTriangles != nullptr && surf->deformRecord.semanticHash == 0) {
		return CWAS_FALLBACK_DEFORM;
	}
	const viewEntity_s *space = surf->entity;
	// A missing space is not reported yet. The test near the end does that, so a surface that has
	// no space but also nothing to draw still counts as a no-op.
	if (space != nullptr) {
		if (space->depthHackInView || space->modelDepthHack != 0.0f) {
			return CWAS_FALLBACK_DEPTH_HACK;
		}
		// A negative determinant means a mirrored transform, which reverses triangle winding.
		// Scale (-1, 1, 1) gives -1 and stops here; (-1, -1, 1) gives 1, being only a rotation,
		// and goes on.
		if (ClassicDomain_ModelDeterminant(space->modelMat) < 0.0f) {
			return CWAS_FALLBACK_NEGATIVE_SCALE;
		}
		// A space without an entity definition is accepted only if it is this view's own world
		// entity. With a null view no such space is accepted.
		if (space->def == nullptr && (view == nullptr || space != &view->worldEntity)) {
			return CWAS_FALLBACK_SYNTHETIC_GUI_SPACE;
		}
	}
	const kaMaterial *material = surf->surfMaterial;
	if (material == nullptr) {
		return CWAS_NOOP_MISSING_MATERIAL;
	}
	const float sort = material->GetSort();
	// With shared deforms enabled a deforming material goes on to the remaining tests. Geometry
	// already replaced by a deform has been held to its sealed record above.
	if (material->Deform() != 0 && !options.sharedDeform) {
		return CWAS_FALLBACK_DEFORM;
	}
	if (sort >= 100.0f) {
		return CWAS_FALLBACK_POST_PROCESS;
	}
	if (material->IsPortalSky()) {
		return CWAS_FALLBACK_PORTAL_SKY;
	}
	if (material->SuppressInSubview()) {
		return CWAS_FALLBACK_SUPPRESSED_IN_SUBVIEW;
	}
	// Tested before the subview case, so a material with both a GUI and a subview is classed as a
	// GUI.
	if (material->HasGui() || sort == -2.0f || sort == -3.0f) {
		return CWAS_FALLBACK_IN_WORLD_GUI;
	}
	if (sort == -4.0f || material->HasSubview()) {
		return CWAS_FALLBACK_SUBVIEW;
	}
	// Per-stage colours make a surface a decal whatever its sort. Otherwise the sort range is half
	// open: 2.0 and 2.5 are decals, 3.0 is not.
	if (surf->stageColorCache != nullptr || surf->stageColorCount != 0 || (sort >= 2.0f && sort < 3.0f)) {
		return CWAS_FALLBACK_DECAL;
	}
	// The definition is checked again because the world entity may pass the earlier test without
	// one. A material with no stages is not affected by visibility effects and goes on.
	if (!options.skipPlayerVisibilityEffects && space != nullptr && space->def != nullptr &&
	    (space->def->parms.visFlags != 0 || space->def->parms.visMode != 0) && material->GetNumStages() > 0) {
		return CWAS_FALLBACK_PLAYER_VISIBILITY;
	}
	if (material->GetNumAmbientStages() <= 0) {
		return CWAS_NOOP_NO_AMBIENT;
	}
	if (!material->IsDrawn()) {
		return CWAS_FALLBACK_NOT_DRAWN;
	}
	// Tested this late so that a reason to fall back found above wins over an empty mesh.
	if (tri == nullptr || tri->indexes == nullptr || tri->numIndexes <= 0 || tri->numVerts <= 0) {
		return CWAS_NOOP_EMPTY_GEOMETRY;
	}
	if (space == nullptr) {
		return CWAS_FALLBACK_MISSING_SPACE;
	}
	return CWAS_DRAWABLE;
}

// All four conditions must hold; a pass that skips the depth test is refused whatever its other
// fields say.
bool R_ClassicWorldAmbientDomain_PassAdmitted(const rendererEvaluatedMaterialPass_s &pass) {
	return pass.category == 0 && pass.order == 0 && pass.depthTest && pass.reserved == 0;
}

// Expects a head already filled in, and is meant to run once per view and frame, because it also
// adds to the frame's surface total.
void R_ClassicWorldAmbientDomain_InitView(classicWorldAmbientDomainView_s *view) {
	// The head is the shared frame's: it set the view, scene index and kind.
	const classicDomainViewHead_s head = view->head;
	std::memset(view, 0, sizeof(*view));
	view->head = head;
	// Zero is a valid index, so the cleared fields that hold an index are set to -1 to mean "none
	// yet".
	view->ambientPass = -1;
	view->depthPass = -1;
	view->firstDraw = -1;
	view->firstPass = -1;
	view->sourceClass = -1;
	ClassicPassDomain_ClearFailure(view->where);
	const viewDef_s *viewDef = head.view;
	ClassicDomain_CopyViewRects(viewDef, view->viewport, view->scissor, view->projection);
	if (viewDef != nullptr) {
		// A negative surface count is taken as zero, so it cannot lower the frame total below.
		view->surfaces = std::max(0, viewDef->surfaceCount);
	}
	ambientState.stats.surfaces += view->surfaces;
}

// Clears a pool entry left over from an earlier frame. Every index becomes -1, since the zero left
// by the clearing would name a real first entry.
void R_ClassicWorldAmbientDomain_InitDraw(classicWorldAmbientDomainDraw_s *draw) {
	std::memset(draw, 0, sizeof(*draw));
	draw->surfaceIndex = -1;
	draw->drawPacket = -1;
	draw->depthPacket = -1;
	draw->materialRecord = -1;
	draw->materialTableSlot = -1;
	draw->worldPassFirst = -1;
	draw->firstPass = -1;
}

// Adds the view's ambient pass to the failure's location. It is still -1 if the view fails before
// that pass has been found.
void R_ClassicWorldAmbientDomain_FailView(classicWorldAmbientDomainView_s *view, int reason,
                                          const classicPassDomainError_s &error, int drawPacket, int surface) {
	ClassicPassDomain_FailView(AmbientStream(), &view->head, reason, error, view->where, view->ambientPass, drawPacket,
	                           surface);
}

// The sync has to come second: the reset clears the named coverage, which is then rebuilt from the
// shared counters.
void R_ClassicWorldAmbientDomain_ResetFrame() {
	ClassicDomain_ResetFrame(AmbientStream());
	AmbientSyncCoverage();
}

void R_ClassicWorldAmbientDomain_PrepareFrame(const kaScenePacketFrame &frame) {
	ClassicDomain_PrepareFrame(AmbientStream(), frame);
	AmbientSyncCoverage();
}

// Points into the live state, so the values change with the next reset, preparation or report.
// Copy them to keep a frame's figures.
const classicWorldAmbientDomainStats_s *R_ClassicWorldAmbientDomain_Stats() { return &ambientState.stats; }

int R_ClassicWorldAmbientDomain_NumViews() { return ambientState.numViews; }

const classicWorldAmbientDomainView_s *R_ClassicWorldAmbientDomain_ViewByIndex(int index) {
	return AmbientView(ClassicDomain_ViewByIndex(AmbientStream(), index));
}

const classicWorldAmbientDomainView_s *R_ClassicWorldAmbientDomain_ViewForScenePacket(int sceneIndex) {
	return AmbientView(ClassicDomain_ViewForScenePacket(AmbientStream(), sceneIndex));
}

const classicWorldAmbientDomainView_s *R_ClassicWorldAmbientDomain_FindView(const viewDef_s *view) {
	return AmbientView(ClassicDomain_FindView(AmbientStream(), view));
}

// A view that is not ready yields null even if its range is set, so draws of a failed view are
// never handed out here. The index is relative to the view: with first draw 40 and count 5, index
// 2 means pool entry 42.
const classicWorldAmbientDomainDraw_s *R_ClassicWorldAmbientDomain_ViewDraw(const classicWorldAmbientDomainView_s *view,
                                                                            int index) {
	if (!AmbientReadyView(view)) {
		return nullptr;
	}
	return ClassicDomain_Child(ambientState.views, ambientState.numViews, view, view->firstDraw, view->drawCount,
	                           ambientState.draws, ambientState.numDraws, index);
}

// The index is relative to the draw's own first pass. Whether the view is ready is tested in
// ViewDraw, not here.
const rendererEvaluatedMaterialPass_s *R_ClassicWorldAmbientDomain_DrawPass(const classicWorldAmbientDomainDraw_s *draw,
                                                                           int index) {
	if (draw == nullptr) {
		return nullptr;
	}
	return ClassicDomain_Child(ambientState.draws, ambientState.numDraws, draw, draw->firstPass, draw->passCount,
	                           ambientState.passes, ambientState.numPasses, index);
}

// The pass holds only a binding, and the texture is looked up through the material resource table
// at each call. Null if the draw has no such pass.
const materialResourceTextureBinding_s *
R_ClassicWorldAmbientDomain_DrawPassTexture(const classicWorldAmbientDomainDraw_s *draw, int index) {
	const rendererEvaluatedMaterialPass_s *pass = R_ClassicWorldAmbientDomain_DrawPass(draw, index);
	return pass != nullptr ? R_MaterialResourceTable_ResolveTextureResource(pass->binding) : nullptr;
}

// An invalid back end gets a shared all-zero record instead of null, so callers can read the
// counts without a check.
const classicWorldAmbientDomainBackendCoverage_s *R_ClassicWorldAmbientDomain_BackendCoverage(int backend) {
	static const classicWorldAmbientDomainBackendCoverage_s zero = {};
	return ClassicDomain_BackendValid(backend) ? &ambientState.stats.coverage[backend] : &zero;
}

// A back end claims a view by reporting what it drew, and the claim holds only if the counts match
// the record. Returns whether the view is now owned.
bool R_ClassicWorldAmbientDomain_RecordOwned(const viewDef_s *viewDef, int backend, int32_t preFogDrawPasses,
                                             int32_t postFogDrawPasses, int32_t noopPasses) {
	const classicDomainViewStream_s d = AmbientStream();
	const classicWorldAmbientDomainView_s *view = AmbientView(ClassicDomain_FindView(d, viewDef));
	// Filled by position, so it relies on the CWAC order: pre-fog, post-fog, no-op, surfaces, draw
	// passes.
	int32_t counts[CWAC_NUM_COUNTS] = {preFogDrawPasses, postFogDrawPasses, noopPasses, 0,
	                                   preFogDrawPasses + postFogDrawPasses};
	if (view != nullptr) {
		// The back end does not report surfaces, so the record's own number is used and this count
		// cannot cause a mismatch.
		counts[CWAC_SURFACES] = view->surfaces;
	}
	// A first claim whose counts differ names their sum, not the first count.
	if (view != nullptr && ClassicDomain_BackendValid(backend) && view->head.state[backend] == CLASSIC_DOMAIN_PENDING &&
	    view->head.ready &&
	    (preFogDrawPasses != view->phaseDrawPasses[CWAP_PRE_FOG] ||
	     postFogDrawPasses != view->phaseDrawPasses[CWAP_POST_FOG] || noopPasses != view->counts.noopPasses)) {
		// The phases are compared separately. If the view has 7 pre-fog and 2 post-fog passes, a
		// claim of 6 and 3 is declined although both add up to 9, and 9 is stored as the detail.
		ClassicDomain_RecordBackendFallback(d, viewDef, backend, CWAF_BACKEND_COVERAGE_MISMATCH,
		                                    preFogDrawPasses + postFogDrawPasses);
		AmbientSyncCoverage();
		return false;
	}
	// Reached by matching claims and by those the test above does not cover: an unknown view, an
	// invalid back end, a view that is not ready or one already decided. The shared protocol
	// settles these.
	const bool owned = ClassicDomain_RecordOwned(d, viewDef, backend, counts);
	AmbientSyncCoverage();
	return owned;
}

void R_ClassicWorldAmbientDomain_RecordBackendFallback(const viewDef_s *view, int backend, int reason, int detail) {
	ClassicDomain_RecordBackendFallback(AmbientStream(), view, backend, reason, detail);
	AmbientSyncCoverage();
}
