// The GUI domain's records, their lookups and the ownership protocol; the frame preparation is in
// ClassicGuiDomainPrepare.cpp.

#include "renderer/classic/domains/ClassicGuiDomainLocal.h"

#include <algorithm>
#include <cstring>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Too large for the stack and never allocated: the one state object of the domain.
classicGuiDomainState_s guiState;


// Lists the reasons that mean fixed-size storage ran out. The set is written out by hand, so a new
// overflow value in the failure enum has to be added here too; any reason not listed, the back-end
// ones included, answers false.
bool GuiIsOverflowReason(void *, int reason) {
	return reason == CGDF_SCENE_PACKET_OVERFLOW || reason == CGDF_MATERIAL_TABLE_OVERFLOW ||
	       reason == CGDF_VIEW_POOL_OVERFLOW || reason == CGDF_DRAW_POOL_OVERFLOW ||
	       reason == CGDF_EVALUATED_PASS_POOL_OVERFLOW;
}

// Setting the two counts to zero is enough to empty the pools: lookups stop at numDraws and
// numPasses, and R_ClassicGuiDomain_InitDraw zeroes a draw slot before it is used again. The old
// entries stay in memory but can't be reached through the lookups.
void GuiResetDomain(void *) {
	guiState.numDraws = 0;
	guiState.numPasses = 0;
	const classicDomainStatsHead_s head = {};
	std::memset(&guiState.stats, 0, sizeof(guiState.stats));
	guiState.stats.head = head;
	// These counters sit outside stats, so the memset above does not reach them. SyncCoverage
	// copies them into rootViews and inWorldViews, which is why they are cleared together with the
	// statistics.
	std::memset(guiState.scopeViews, 0, sizeof(guiState.scopeViews));
	std::memset(guiState.lookupCursor, 0, sizeof(guiState.lookupCursor));
}

// Writes the same empty range as InitView, -1 with a count of 0. The cast from the head to the
// whole record is valid only while head stays the first member of classicGuiDomainView_s; this
// holds for every such cast in the domain.
void GuiClearChildren(void *, classicDomainViewHead_s *head) {
	classicGuiDomainView_s *view = reinterpret_cast<classicGuiDomainView_s *>(head);
	view->firstDraw = -1;
	view->drawCount = 0;
	view->firstPass = -1;
	view->passCount = 0;
}

// The caller's array needs room for CGD_NUM_CLAIM_COUNTS values. RecordOwned fills its claim in
// the same order, so a view with 3 surfaces, 5 draw passes and 1 no-op pass gives {5, 1, 3} on
// both sides.
void GuiViewCounts(void *, const classicDomainViewHead_s *head, int32_t *counts) {
	const classicGuiDomainView_s *view = reinterpret_cast<const classicGuiDomainView_s *>(head);
	counts[CGD_CLAIM_DRAW_PASSES] = view->counts.drawPasses;
	counts[CGD_CLAIM_NOOP_PASSES] = view->counts.noopPasses;
	counts[CGD_CLAIM_SURFACES] = view->surfaces;
}

// Describes the domain by pointers into guiState instead of copies, so what the shared frame
// writes through them lands directly in the domain's own state. The stride lets shared code step
// from one head to the next without knowing the record type around it.
classicDomainViewStream_s MakeGuiStream() {
	classicDomainViewStream_s d = {};
	d.ctx = &guiState;
	d.views = &guiState.views[0].head;
	d.viewStride = sizeof(classicGuiDomainView_s);
	d.numViews = &guiState.numViews;
	d.head = &guiState.stats.head;
	d.scenes = &guiState.stats.scenes;
	d.considered = &guiState.stats.views;
	// One counter per kind, indexed by the scope value: 0 for root, 1 for in-world. A further
	// scope needs a larger scopeViews array and a larger numKinds together.
	d.consideredKind = guiState.scopeViews;
	d.numKinds = 2;
	d.readyViews = &guiState.stats.readyViews;
	d.fallbackViews = &guiState.stats.fallbackViews;
	// Indexed by the CGDF value itself, so the array and numFailures both take their size from
	// CGDF_NUM_FAILURES.
	d.failureCounts = guiState.stats.failures;
	d.numFailures = CGDF_NUM_FAILURES;
	d.frameHash = &guiState.stats.frameHash;
	d.status = guiState.stats.status;
	d.coverage = guiState.coverage;
	d.poolOverflowReason = CGDF_VIEW_POOL_OVERFLOW;
	d.backendNotReadyReason = CGDF_BACKEND_NOT_READY;
	d.backendMismatchReason = CGDF_BACKEND_COVERAGE_MISMATCH;
	d.backendRejectedReason = CGDF_BACKEND_REJECTED;
	d.isOverflowReason = GuiIsOverflowReason;
	d.numCounts = CGD_NUM_CLAIM_COUNTS;
	d.resetDomain = GuiResetDomain;
	d.eligibleKind = R_ClassicGuiDomain_EligibleScope;
	d.initView = R_ClassicGuiDomain_InitStreamView;
	d.prepareView = R_ClassicGuiDomain_PrepareView;
	d.clearChildren = GuiClearChildren;
	d.viewCounts = GuiViewCounts;
	return d;
}

// Filled during static initialisation. The order between translation units is not fixed, so a
// static initialiser elsewhere must not depend on this description being complete.
const classicDomainViewStream_s guiStream = MakeGuiStream();

// The null test comes first because the head's address must not be formed from a null record.
// Callers take a negative index to mean that the pointer is not a record in use.
int GuiViewIndex(const classicGuiDomainView_s *view) {
	return ClassicDomain_ViewIndex(guiStream, view != nullptr ? &view->head : nullptr);
}

// A null head stays null through the cast, so the lookups below can pass a failed search straight
// on to their callers.
const classicGuiDomainView_s *GuiView(const classicDomainViewHead_s *head) {
	return reinterpret_cast<const classicGuiDomainView_s *>(head);
}

} // namespace

const char *ClassicGuiDomainScope_Name(int scope) {
	static const char *const names[] = {"root", "world"};
	return ClassicDomain_EnumName(names, 2, scope);
}

const char *ClassicGuiDomainSourceSurface_Name(int sourceClass) {
	// The position in the list is the enum value, so 9 gives "fallbackDecalColorStream". A class
	// inserted in the enum needs its text at the same place; one text too few would still compile
	// and leave a null pointer at the end.
	static const char *const names[CGSS_NUM_CLASSES] = {
	    "drawable",          "noopNullSurface",         "noopMissingMaterial",         "noopNoAmbient",
	    "noopPortalSky",     "noopEmptyGeometry",       "fallbackSuppressedInSubview", "fallbackMissingSpace",
	    "fallbackDepthHack", "fallbackDecalColorStream", "fallbackNegativeScale",      "fallbackPostProcess"};
	return ClassicDomain_EnumName(names, CGSS_NUM_CLASSES, sourceClass);
}

const char *ClassicGuiDomainFailure_Name(int failure) {
	// Ordered by failure value as well: 12 gives "sourceSurfaceFallback". Inserting a failure in
	// the middle of the enum without its text here would shift the name of each one after it.
	static const char *const names[CGDF_NUM_FAILURES] = {
	    "none",
	    "unavailable",
	    "scenePacketOverflow",
	    "materialTableNotPrepared",
	    "materialTableOverflow",
	    "viewPoolOverflow",
	    "drawPoolOverflow",
	    "evaluatedPassPoolOverflow",
	    "unsupportedView",
	    "invalidSceneRange",
	    "invalidGuiPass",
	    "invalidDrawRange",
	    "sourceSurfaceFallback",
	    "sourcePacketMismatch",
	    "invalidDrawPacket",
	    "deformContract",
	    "missingGeometryRecord",
	    "missingInstanceRecord",
	    "missingMaterialRecord",
	    "staleMaterialRecord",
	    "materialPassIneligible",
	    "materialPassCopyFailed",
	    "materialPassEvaluationFailed",
	    "textureResourceUnavailable",
	    "invalidDisposition",
	    "backendNotReady",
	    "backendCoverageMismatch",
	    "backendRejected",
	};
	return ClassicDomain_EnumName(names, CGDF_NUM_FAILURES, failure);
}

const char *ClassicGuiDomainBackend_Name(int backend) { return ClassicDomainBackend_Name(backend); }

classicGuiDomainState_s &R_ClassicGuiDomain_MutableState() { return guiState; }

const classicDomainViewStream_s &R_ClassicGuiDomain_Stream() { return guiStream; }

// Has to run after each call that lets the shared frame change coverage or the scope counters, as
// the reset, prepare, claim and fallback methods below do. Without it, Stats and BackendCoverage
// would go on showing the earlier numbers.
void R_ClassicGuiDomain_SyncCoverage() {
	for (int b = 0; b < CLASSIC_DOMAIN_NUM_BACKENDS; b++) {
		const classicDomainCoverage_s &c = guiState.coverage[b];
		classicGuiDomainBackendCoverage_s &out = guiState.stats.coverage[b];
		ClassicPassDomain_CopyCoverage(c, CGD_CLAIM_SURFACES, CGD_CLAIM_DRAW_PASSES, CGD_CLAIM_NOOP_PASSES, out);
	}
	guiState.stats.rootViews = guiState.scopeViews[CGDS_ROOT];
	guiState.stats.inWorldViews = guiState.scopeViews[CGDS_IN_WORLD];
}

// The first matching test decides, so the order is part of the result: a surface with empty
// geometry and no space is a harmless no-op, not a fallback that fails the view. Negative scale is
// not tested here, because it needs the packet's model matrix; GuiDrawableSurface sets that class
// later.
classicGuiDomainSourceSurface_t R_ClassicGuiDomain_ClassifySurface(classicGuiDomainScope_t scope,
                                                                  const drawSurf_s *surf) {
	if (surf == nullptr) {
		return CGSS_NOOP_NULL_SURFACE;
	}
	const kaMaterial *material = surf->surfMaterial;
	if (material == nullptr) {
		return CGSS_NOOP_MISSING_MATERIAL;
	}
	// Comes before the stage count, so a post-process material without ambient stages fails the
	// view instead of passing as a no-op. The limit itself is included: a sort of exactly 100
	// falls back.
	if (material->GetSort() >= 100.0f) {
		return CGSS_FALLBACK_POST_PROCESS;
	}
	if (material->GetNumAmbientStages() <= 0) {
		return CGSS_NOOP_NO_AMBIENT;
	}
	if (material->IsPortalSky()) {
		return CGSS_NOOP_PORTAL_SKY;
	}
	if (surf->triangles == nullptr || surf->triangles->numIndexes <= 0) {
		return CGSS_NOOP_EMPTY_GEOMETRY;
	}
	const viewEntity_s *space = surf->entity;
	if (space == nullptr) {
		return CGSS_FALLBACK_MISSING_SPACE;
	}
	if (space->depthHackInView || space->modelDepthHack != 0.0f) {
		return CGSS_FALLBACK_DEPTH_HACK;
	}
	// Either half of a decal's colour stream marks it: the stream the GUI passes cannot carry.
	if (surf->stageColorCache != nullptr || surf->stageColorCount != 0) {
		return CGSS_FALLBACK_DECAL_COLOR_STREAM;
	}
	if (material->SuppressInSubview()) {
		return CGSS_FALLBACK_SUPPRESSED_IN_SUBVIEW;
	}
	// Only the GUI model's own synthetic spaces stand for an in-world GUI; an entity's is the world's.
	if (scope == CGDS_IN_WORLD && ((surf->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI) == 0 || space->def != nullptr)) {
		return CGSS_FALLBACK_MISSING_SPACE;
	}
	return CGSS_DRAWABLE;
}

// The result sets how many draws the walk in PrepareView must produce, so both must apply the same
// flag test. For a list of five entries with one null and two flagged as GUI, a root view expects
// 5 and an in-world view 2.
int32_t R_ClassicGuiDomain_ExpectedSurfaces(classicGuiDomainScope_t scope, const viewDef_s *view) {
	if (view == nullptr || view->surfaceCount <= 0) {
		return 0;
	}
	// Null entries count for a root view because each becomes a no-op draw. The count is returned
	// even if the list pointer itself is null; GuiViewGates refuses such a view before the walk
	// reads the list.
	if (scope == CGDS_ROOT) {
		return view->surfaceCount;
	}
	if (view->surfaces == nullptr) {
		return 0;
	}
	int32_t n = 0;
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *s = view->surfaces[i];
		n += s != nullptr && (s->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI) != 0 ? 1 : 0;
	}
	return n;
}

// Clears the whole record, head included, so the view definition, scene index and scope must come
// from outside the record or be saved first, as InitStreamView does.
void R_ClassicGuiDomain_InitView(classicGuiDomainView_s *view, const viewDef_s *viewDef, classicGuiDomainScope_t scope,
                                 int sceneIndex) {
	std::memset(view, 0, sizeof(*view));
	view->head.view = viewDef;
	view->head.sceneIndex = sceneIndex;
	view->head.kind = scope;
	view->scope = scope;
	view->guiPass = -1;
	view->firstDraw = -1;
	view->firstPass = -1;
	view->surfaces = R_ClassicGuiDomain_ExpectedSurfaces(scope, viewDef);
	ClassicDomain_CopyViewRects(viewDef, view->viewport, view->scissor, view->projection);
	ClassicPassDomain_ClearFailure(view->where);
}

// The indexes are set to -1 because 0 is a valid packet, record or pool position. The zeroed
// sourceClass reads as CGSS_DRAWABLE, so the caller must classify the surface before using it. For
// in-world views surfaceIndex can be larger than the draw's place in the record, since unflagged
// surfaces are skipped.
void R_ClassicGuiDomain_InitDraw(classicGuiDomainDraw_s *draw, int surfaceIndex, const drawSurf_s *surf) {
	std::memset(draw, 0, sizeof(*draw));
	draw->surfaceIndex = surfaceIndex;
	draw->drawSurf = surf;
	draw->drawPacket = -1;
	draw->materialRecord = -1;
	draw->materialTableSlot = -1;
	draw->guiPassFirst = -1;
	draw->worldPassFirst = -1;
	draw->firstPass = -1;
}

// The passes pointer addresses this draw's first pass, not the start of the pool; a no-op draw is
// hashed with null. Call it once the draw's other fields are final, since the result is stored in
// the draw.
uint64_t R_ClassicGuiDomain_HashDraw(const classicGuiDomainDraw_s &draw, const rendererEvaluatedMaterialPass_s *passes) {
	return ClassicPassDomain_HashDraw(ClassicPassDomain_DrawHashInput(draw, passes));
}

// Reads the pass and draw counts from the record, so it must run after the ranges are sealed. The
// draws pointer addresses the view's first draw, and their hashes go in by surface order. The pool
// positions firstDraw and firstPass are not fed in here.
uint64_t R_ClassicGuiDomain_HashView(const classicGuiDomainView_s &v, const classicGuiDomainDraw_s *draws) {
	classicDomainHash_s h;
	h.Int32(v.scope);
	h.Int32(v.surfaces);
	h.Int32(v.drawable);
	h.Int32(v.noop);
	h.Int32(v.passCount);
	h.Int32(v.counts.drawPasses);
	h.Int32(v.counts.noopPasses);
	h.Int32(v.deformed);
	h.Int32(v.deformCompleted);
	h.Int32(v.deformEmpty);
	ClassicPassDomain_HashViewRectsInto(h, v.viewport, v.scissor, v.projection);
	for (int32_t i = 0; draws != nullptr && i < v.drawCount; i++) {
		h.Uint64(draws[i].hash);
	}
	return h.value;
}

// Takes the GUI pass index from the record, so a check that wants a certain pass reported must
// store it in view->guiPass before failing.
void R_ClassicGuiDomain_FailView(classicGuiDomainView_s *view, int reason, int detail, int drawPacket, int surface,
                                 int stage) {
	classicPassDomainError_s e = ClassicPassDomain_NoError();
	e.detail = detail;
	e.stage = stage;
	ClassicPassDomain_FailView(guiStream, &view->head, reason, e, view->where, view->guiPass, drawPacket, surface);
}

// Several results share one failure: a register mismatch reads as a missing instance record, and
// an excluded pass as an ineligible one. A result without a case becomes CGDF_UNAVAILABLE, so only
// CPDR_OK can turn into CGDF_NONE.
int R_ClassicGuiDomain_FailureForResult(int result) {
	switch (result) {
	case CPDR_OK:
		return CGDF_NONE;
	case CPDR_SCENE_PACKET_OVERFLOW:
		return CGDF_SCENE_PACKET_OVERFLOW;
	case CPDR_MATERIAL_TABLE_NOT_PREPARED:
		return CGDF_MATERIAL_TABLE_NOT_PREPARED;
	case CPDR_UNAVAILABLE:
		return CGDF_UNAVAILABLE;
	case CPDR_MATERIAL_TABLE_OVERFLOW:
		return CGDF_MATERIAL_TABLE_OVERFLOW;
	case CPDR_MISSING_MATERIAL_RECORD:
		return CGDF_MISSING_MATERIAL_RECORD;
	case CPDR_STALE_MATERIAL_RECORD:
		return CGDF_STALE_MATERIAL_RECORD;
	case CPDR_REGISTER_MISMATCH:
		return CGDF_MISSING_INSTANCE_RECORD;
	case CPDR_DEFORM_CONTRACT:
		return CGDF_DEFORM_CONTRACT;
	case CPDR_PASS_INELIGIBLE:
	case CPDR_PASS_EXCLUDED:
		return CGDF_MATERIAL_PASS_INELIGIBLE;
	case CPDR_PASS_COPY_FAILED:
		return CGDF_MATERIAL_PASS_COPY_FAILED;
	case CPDR_PASS_EVALUATION_FAILED:
		return CGDF_MATERIAL_PASS_EVALUATION_FAILED;
	case CPDR_PASS_POOL_OVERFLOW:
		return CGDF_EVALUATED_PASS_POOL_OVERFLOW;
	case CPDR_TEXTURE_UNAVAILABLE:
		return CGDF_TEXTURE_RESOURCE_UNAVAILABLE;
	case CPDR_INVALID_DISPOSITION:
		return CGDF_INVALID_DISPOSITION;
	case CPDR_MISSING_GEOMETRY_RECORD:
		return CGDF_MISSING_GEOMETRY_RECORD;
	case CPDR_MISSING_INSTANCE_RECORD:
		return CGDF_MISSING_INSTANCE_RECORD;
	default:
		return CGDF_UNAVAILABLE;
	}
}

// --- Frame, lookups and children ------------------------------------------------------------------

void R_ClassicGuiDomain_ResetFrame() {
	ClassicDomain_ResetFrame(guiStream);
	R_ClassicGuiDomain_SyncCoverage();
}

// For each scene the stream supplies three steps: EligibleScope picks the scope or declines,
// InitStreamView fills the new record, and PrepareView seals or fails it. The sync comes last so
// that the statistics include all of them.
void R_ClassicGuiDomain_PrepareFrame(const kaScenePacketFrame &frame) {
	ClassicDomain_PrepareFrame(guiStream, frame);
	R_ClassicGuiDomain_SyncCoverage();
}

const classicGuiDomainStats_s *R_ClassicGuiDomain_Stats() { return &guiState.stats; }

// Clamped to between 0 and 64, so the result can serve directly as the bound of the views array,
// as ViewDraw uses it.
int R_ClassicGuiDomain_NumViews() { return std::max(0, std::min(guiState.numViews, CLASSIC_GUI_MAX_VIEWS)); }

const classicGuiDomainView_s *R_ClassicGuiDomain_ViewByIndex(int index) {
	return GuiView(ClassicDomain_ViewByIndex(guiStream, index));
}

const classicGuiDomainView_s *R_ClassicGuiDomain_ViewForScenePacket(int sceneIndex) {
	return GuiView(ClassicDomain_ViewForScenePacket(guiStream, sceneIndex));
}

const classicGuiDomainView_s *R_ClassicGuiDomain_FindView(const viewDef_s *view) {
	return GuiView(ClassicDomain_FindView(guiStream, view));
}

// A record of the other scope answers null, so a caller handling 2D screens never receives an
// in-world record by mistake. Readiness is not tested here.
const classicGuiDomainView_s *R_ClassicGuiDomain_FindRootView(const viewDef_s *view) {
	const classicGuiDomainView_s *record = R_ClassicGuiDomain_FindView(view);
	return record != nullptr && record->scope == CGDS_ROOT ? record : nullptr;
}

const classicGuiDomainView_s *R_ClassicGuiDomain_FindInWorldView(const viewDef_s *view) {
	const classicGuiDomainView_s *record = R_ClassicGuiDomain_FindView(view);
	return record != nullptr && record->scope == CGDS_IN_WORLD ? record : nullptr;
}

// The index counts from the view's own first draw: with firstDraw 10 and drawCount 4, index 2 is
// pool entry 12. The pointer is checked against the view pool before its ready flag is read.
const classicGuiDomainDraw_s *R_ClassicGuiDomain_ViewDraw(const classicGuiDomainView_s *view, int index) {
	if (GuiViewIndex(view) < 0 || !view->head.ready) {
		return nullptr;
	}
	return ClassicDomain_Child(guiState.views, R_ClassicGuiDomain_NumViews(), view, view->firstDraw, view->drawCount,
	                           guiState.draws, guiState.numDraws, index);
}

// Works only for draws already counted in numDraws. While a view is being prepared its draws lie
// past that count, so their passes can't be fetched this way until the view is sealed.
const rendererEvaluatedMaterialPass_s *R_ClassicGuiDomain_DrawPass(const classicGuiDomainDraw_s *draw, int index) {
	if (draw == nullptr) {
		return nullptr;
	}
	return ClassicDomain_Child(guiState.draws, guiState.numDraws, draw, draw->firstPass, draw->passCount,
	                           guiState.passes, guiState.numPasses, index);
}

const materialResourceTextureBinding_s *R_ClassicGuiDomain_DrawPassTexture(const classicGuiDomainDraw_s *draw,
                                                                           int index) {
	const rendererEvaluatedMaterialPass_s *pass = R_ClassicGuiDomain_DrawPass(draw, index);
	return pass != nullptr ? R_MaterialResourceTable_ResolveTextureResource(pass->binding) : nullptr;
}

// --- Ownership ----------------------------------------------------------------------------------

bool R_ClassicGuiDomain_RecordOwned(const viewDef_s *view, int backend, int32_t drawPasses, int32_t noopPasses) {
	// Looked up here only for the surface count. With no record the count is 0 and the claim is
	// still passed on, so the shared bookkeeping also hears of claims for views it has no record
	// of.
	const classicGuiDomainView_s *record = R_ClassicGuiDomain_FindView(view);
	// The claim covers the record's surfaces: a back end claims a view whole or not at all.
	int32_t counts[CGD_NUM_CLAIM_COUNTS] = {drawPasses, noopPasses, record != nullptr ? record->surfaces : 0};
	// The answer is held back until after the sync, so the mirrored coverage is current whether
	// the claim was accepted or not.
	const bool owned = ClassicDomain_RecordOwned(guiStream, view, backend, counts);
	R_ClassicGuiDomain_SyncCoverage();
	return owned;
}

void R_ClassicGuiDomain_RecordBackendFallback(const viewDef_s *view, int backend, int reason, int detail) {
	ClassicDomain_RecordBackendFallback(guiStream, view, backend, reason, detail);
	R_ClassicGuiDomain_SyncCoverage();
}

// The result is never null. It points at live statistics, so the numbers change with later claims;
// copy them to keep a snapshot.
const classicGuiDomainBackendCoverage_s *R_ClassicGuiDomain_BackendCoverage(int backend) {
	static const classicGuiDomainBackendCoverage_s zero = {};
	return ClassicDomain_BackendValid(backend) ? &guiState.stats.coverage[backend] : &zero;
}

// Any doubt answers false, which leaves the surface to the classic path. The flag test comes
// first, so ordinary world surfaces leave before a view lookup is made.
bool R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(const viewDef_s *view, int backend, const drawSurf_s *surface) {
	if (!ClassicDomain_BackendValid(backend) || surface == nullptr ||
	    (surface->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI) == 0) {
		return false;
	}
	const classicGuiDomainView_s *record = R_ClassicGuiDomain_FindInWorldView(view);
	if (record == nullptr || !record->head.ready || record->head.state[backend] != CLASSIC_DOMAIN_OWNED) {
		return false;
	}
	const int viewIndex = GuiViewIndex(record);
	const int n = record->drawCount;
	if (viewIndex < 0 || n <= 0) {
		return false;
	}
	// The classic path asks in surface order: start where the last answer matched.
	int32_t &cursor = guiState.lookupCursor[viewIndex];
	// The stored position may not fit this record's draw count, in which case the search starts at
	// 0.
	const int start = cursor >= 0 && cursor < n ? cursor : 0;
	// Goes round the list at most once. With 5 draws and a start of 3 it tries 3, 4, 0, 1, 2; a
	// match at 4 stores (4 + 1) % 5 = 0 for the next question.
	for (int k = 0; k < n; k++) {
		const int i = (start + k) % n;
		const classicGuiDomainDraw_s *draw = R_ClassicGuiDomain_ViewDraw(record, i);
		// Compares surface pointers and ignores the draw's class, so a no-op surface of an owned
		// view also counts as owned and is skipped by the classic path.
		if (draw != nullptr && draw->drawSurf == surface) {
			cursor = (i + 1) % n;
			return true;
		}
	}
	// A miss leaves the cursor where it was, so a question about an unknown surface doesn't
	// disturb the walk in order.
	return false;
}
