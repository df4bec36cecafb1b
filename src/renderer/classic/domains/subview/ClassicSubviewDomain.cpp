// The subview domain's records, their preparation from the scene packets, the nests and the
// back end's claims.

#include "renderer/classic/domains/subview/ClassicSubviewDomainLocal.h"

#include <algorithm>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The one state behind every function here. The first numViews elements of the pool are in use,
// and indexes into it serve as parent, root and transaction member numbers until the next reset.
classicSubviewDomainState_s subviewState;

// The material sort of a surface that shows a direct mirror.
const float SUBVIEW_SORT = -4.0f;
// The cinematic/post domain's reason for a nested range whose subview transaction fell back.
const int CINEMATIC_POST_SPECIAL_VIEW_TRANSACTION_REJECTED = 11;

classicSubviewDomainStats_s &Stats() { return subviewState.stats; }

// The clamp keeps the loops that use this count inside the pool, whatever numViews holds.
int NumViewsInUse() { return std::max(0, std::min(int(subviewState.numViews), CLASSIC_DOMAIN_MAX_VIEWS)); }

// The record's index in the pool, or -1 for a pointer outside the records in use.
int RecordIndex(const classicSubviewDomainView_s *record) {
	if (record == nullptr || record < subviewState.views || record >= subviewState.views + NumViewsInUse()) {
		return -1;
	}
	return int(record - subviewState.views);
}

// Matches by address, in pool order. A record made for a null view cannot be found, because null
// is turned away before the search.
classicSubviewDomainView_s *FindRecord(const viewDef_s *view) {
	if (view == nullptr) {
		return nullptr;
	}
	const int n = NumViewsInUse();
	for (int i = 0; i < n; i++) {
		if (subviewState.views[i].view == view) {
			return &subviewState.views[i];
		}
	}
	return nullptr;
}

bool IsDepthFormat(int format) { return format == FMT_DEPTH || format == FMT_DEPTH_STENCIL; }

void RectCorners(const kaScreenRect &r, int32_t out[4]) {
	out[0] = r.left;
	out[1] = r.bottom;
	out[2] = r.right;
	out[3] = r.top;
}

// Bits are compared instead of values, so a NaN equals its own copy, while 0.0 and -0.0 count as
// different. With == a view holding a NaN would not match its own snapshot.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

bool SameRect(const kaScreenRect &a, const kaScreenRect &b) {
	return a.left == b.left && a.bottom == b.bottom && a.right == b.right && a.top == b.top;
}

void HashRect(classicDomainHash_s &h, const kaScreenRect &r) {
	int32_t c[4];
	RectCorners(r, c);
	for (const int32_t v : c) {
		h.Int32(v);
	}
}

// Whether record j belongs to the transaction of root: a ready record of that root, or the root itself.
bool TransactionMember(int j, int root) {
	const classicSubviewDomainView_s &v = subviewState.views[j];
	// A failed record can still carry the root's index, so members other than the root must also
	// be ready.
	return j == root || (v.ready && v.root == root);
}

int RootOf(const classicSubviewDomainView_s &record, int index) {
	// InitView leaves root at -1, and such a record stands as its own transaction.
	return record.root >= 0 && record.root < NumViewsInUse() ? record.root : index;
}

void CountOwned(classicSubviewDomainCoverage_s &c, const classicSubviewDomainView_s &v, int index) {
	// The mask has 64 bits, so index 64 shares bit 0 with index 0. The exact number is in
	// ownedViews.
	c.ownedMask |= uint64_t(1) << (index % 64);
	c.ownedViews++;
	if (v.depth > 0) {
		c.nestedOwned++;
	}
	const int kind = ClassicSubviewDomain_KindSlot(v.kind);
	// A negative slot means that this value has no counter, and it must not be used as an index.
	if (kind >= 0) {
		c.ownedKinds[kind]++;
	}
	const int type = ClassicSubviewDomain_CaptureTypeSlot(v.captureType);
	if (type >= 0) {
		c.ownedCaptureTypes[type]++;
	}
}

// The fallback of a record's whole transaction for one back end.
void RecordFallback(classicSubviewDomainView_s *record, classicDomainBackend_t backend,
                    classicSubviewDomainFailure_t reason, int detail) {
	if (!ClassicDomain_BackendValid(backend)) {
		return;
	}
	classicSubviewDomainCoverage_s &c = Stats().coverage[backend];
	const int index = RecordIndex(record);
	// FindRecord answers null for a view without a record, and that case ends here as an untracked
	// report.
	if (index < 0) {
		c.untracked++;
		return;
	}
	// Only a pending record can fall back. A second report, or one that comes after ownership, is
	// counted and changes no state.
	if (record->state[backend] != CLASSIC_DOMAIN_PENDING) {
		c.duplicate++;
		return;
	}
	const int root = RootOf(*record, index);
	// After the nests are resolved, a root's subtree is the number of ready records in its nest,
	// so 2 or more means real nesting and 1 a view on its own.
	if (subviewState.views[root].subtree >= 2) {
		c.nestedFallbackTransactions++;
	}
	const int n = NumViewsInUse();
	for (int j = 0; j < n; j++) {
		classicSubviewDomainView_s &v = subviewState.views[j];
		// Records that failed preparation are passed over: their state stays as it was and they do
		// not enter this back end's fallback counts.
		if (!v.ready || RootOf(v, j) != root || v.state[backend] != CLASSIC_DOMAIN_PENDING) {
			continue;
		}
		v.state[backend] = CLASSIC_DOMAIN_FALLBACK;
		v.backendFailure[backend] = reason;
		// Only the reported record keeps the caller's detail. If record 0 reports detail 5 in a
		// nest with root 2, record 0 stores 5 and the other members store 2.
		v.backendDetail[backend] = j == index ? detail : root;
		c.fallbackMask |= uint64_t(1) << (j % 64);
		c.fallbackViews++;
		if (v.depth > 0) {
			c.nestedFallback++;
		}
	}
	// The states are set first: the cinematic/post domain may report back for the same nest.
	R_ClassicCinematicPostDomain_RecordSubviewTransactionFallback(subviewState.views[root].view, backend,
	                                                              CINEMATIC_POST_SPECIAL_VIEW_TRANSACTION_REJECTED,
	                                                              detail);
}

// What a claim of a record whose state is set, or that was claimed already, answers.
bool RepeatClaimAnswer(const classicSubviewDomainView_s *record, classicDomainBackend_t backend, bool direct,
                       const kaImage *image, int x, int y, int width, int height, int cubeFace, bool depth) {
	// A repeat changes no ownership. It is refused after a fallback; otherwise it gets true as
	// long as the view, and for a capture its target, still match the record.
	Stats().coverage[backend].duplicate++;
	if (record->state[backend] == CLASSIC_DOMAIN_FALLBACK) {
		return false;
	}
	return direct ? R_ClassicSubviewDomain_ViewSemanticsMatch(record)
	              : R_ClassicSubviewDomain_CaptureMatches(record, image, x, y, width, height, cubeFace, depth);
}

// Takes one back end's claim of one view. A nested view is only marked as claimed and stays
// pending; the claim of the root then settles the whole nest. Children must therefore claim before
// their root, or the root finds them unclaimed and the nest falls back.
bool Claim(const viewDef_s *view, classicDomainBackend_t backend, bool direct, const kaImage *image, int x, int y,
           int width, int height, int cubeFace, bool depth) {
	if (!ClassicDomain_BackendValid(backend)) {
		return false;
	}
	classicSubviewDomainView_s *record = FindRecord(view);
	if (record == nullptr) {
		Stats().coverage[backend].untracked++;
		return false;
	}
	// A direct claim of a capture-backed view is refused here. The reverse, a capture claim of a
	// direct mirror, gets past this test and fails in CaptureMatches instead.
	if (!record->ready || (direct && record->kind != CSVK_DIRECT_MIRROR)) {
		RecordFallback(record, backend, CSVF_BACKEND_NOT_READY, 0);
		return false;
	}
	// A nested view that waits for its root is claimed but still pending, so the state alone would
	// not show the repeat.
	if (record->state[backend] != CLASSIC_DOMAIN_PENDING || record->claimed[backend]) {
		return RepeatClaimAnswer(record, backend, direct, image, x, y, width, height, cubeFace, depth);
	}
	// The view definition may have changed since the record copied it, so it is compared again at
	// the time of the claim.
	if (!R_ClassicSubviewDomain_ViewSemanticsMatch(record)) {
		Stats().coverage[backend].mismatches++;
		RecordFallback(record, backend, CSVF_VIEW_SEMANTICS_MISMATCH, 0);
		return false;
	}
	if (!direct && !R_ClassicSubviewDomain_CaptureMatches(record, image, x, y, width, height, cubeFace, depth)) {
		Stats().coverage[backend].mismatches++;
		RecordFallback(record, backend, CSVF_BACKEND_CAPTURE_MISMATCH, 0);
		return false;
	}
	// This has to come before the finalize call, which counts the root among the members that must
	// be claimed.
	record->claimed[backend] = true;
	const int index = RecordIndex(record);
	if (RootOf(*record, index) == index) {
		return R_ClassicSubviewDomain_FinalizeTransaction(index, backend);
	}
	return true;
}

// --- Preparation ----------------------------------------------------------------------------------

void Fail(classicSubviewDomainView_s *record, classicSubviewDomainFailure_t reason, int detail) {
	R_ClassicSubviewDomain_FailView(record, reason, detail);
}

// The kind a capture-backed subview's surface material gives, or CSVK_NONE when it does not fit the capture.
classicSubviewDomainKind_t KindFromMaterial(const drawSurf_s *surface, const kaImage *captureImage) {
	if (surface == nullptr || surface->surfMaterial == nullptr || !surface->surfMaterial->HasSubview()) {
		return CSVK_NONE;
	}
	const kaMaterial *material = surface->surfMaterial;
	// The kind also remembers that a dynamic stage was found. A material whose stages are all
	// static ends with CSVK_NONE and is refused by the caller.
	classicSubviewDomainKind_t kind = CSVK_NONE;
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (stage == nullptr) {
			return CSVK_NONE;
		}
		const int dynamic = int(stage->texture.dynamic);
		if (dynamic == DYNAMIC_STATIC) {
			continue;
		}
		// The range test depends on the enum keeping the subview render values together, from
		// mirror to remote.
		if (dynamic < DYNAMIC_MIRROR_RENDER || dynamic > DYNAMIC_REMOTE_RENDER) {
			return CSVK_NONE;
		}
		// The dynamic stage must show the very image that was captured, and there may be only one:
		// a second is refused even if it uses the same image.
		if (stage->texture.image != captureImage || kind != CSVK_NONE) {
			return CSVK_NONE;
		}
		switch (dynamic) {
		case DYNAMIC_MIRROR_RENDER:
			kind = CSVK_MIRROR;
			break;
		case DYNAMIC_REFLECTION_RENDER:
			kind = CSVK_REFLECTION;
			break;
		case DYNAMIC_REFRACTION_RENDER:
			kind = CSVK_REFRACTION;
			break;
		case DYNAMIC_XRAY_RENDER:
			kind = CSVK_XRAY;
			break;
		// After the range test, whatever has no case above is treated as a remote camera, so a new
		// value inside the range needs its own case.
		default:
			kind = CSVK_REMOTE_CAMERA;
			break;
		}
	}
	return kind;
}

// Ties each kind to the view's clip planes and flags. A mirror with one plane and no xray passes;
// a remote camera with that same plane is refused. The mirrored flag is tested only for remote
// cameras and refractions.
bool KindSemanticsHold(classicSubviewDomainKind_t kind, const viewDef_s *view) {
	const uint32_t planes = view->numClipPlanes;
	if (planes > 1) {
		return false;
	}
	switch (kind) {
	case CSVK_DIRECT_MIRROR:
	case CSVK_MIRROR:
	case CSVK_REFLECTION:
		return planes == 1 && !view->xray;
	case CSVK_REMOTE_CAMERA:
	case CSVK_REFRACTION:
		return planes == 0 && !view->mirrored && !view->xray;
	case CSVK_XRAY:
		return planes == 0 && view->xray;
	default:
		return false;
	}
}

void PrepareRecord(classicSubviewDomainView_s *record, const kaScenePacketFrame &frame, const scenePacket_s &scene,
                   int numScenes, int numCaptures) {
	const viewDef_s *view = record->view;
	// This return gives no reason. The record stays not ready with CSVF_NONE, which PrepareFrame
	// then turns into CSVF_UNSUPPORTED_VIEW.
	if (view == nullptr || !view->subview || view->entities == nullptr || view->world == nullptr || view->copy2D ||
	    view->request.viewID < 0 || view->request.overrideMaterial != nullptr || view->parentView == nullptr ||
	    view->subviewSource == nullptr) {
		return;
	}
	record->superView = view->parentView;
	record->subviewSurface = view->subviewSource;

	// parentScene starts at -1 and also stops the loop, so the first scene that draws the parent
	// view is taken.
	for (int i = 0; i < numScenes && record->parentScene < 0; i++) {
		if (frame.Scene(i).view == record->superView) {
			record->parentScene = i;
		}
	}
	if (record->parentScene < 0) {
		Fail(record, CSVF_MISSING_PARENT_SCENE, 0);
		return;
	}

	const viewDef_s *super = record->superView;
	// The source surface must be in the parent's own surface list. A parent without a list skips
	// the loop and fails as a missing surface.
	bool listed = false;
	for (int i = 0; super->surfaces != nullptr && i < super->surfaceCount && !listed; i++) {
		listed = super->surfaces[i] == record->subviewSurface;
	}
	if (!listed) {
		Fail(record, CSVF_MISSING_PARENT_SURFACE, 0);
		return;
	}

	const kaMaterial *material = record->subviewSurface->surfMaterial;
	// The sort is compared exactly, and the answer picks the branch below: a direct mirror must
	// have no capture, any other subview needs exactly one.
	const bool directCandidate = material != nullptr && material->HasSubview() && material->GetSort() == SUBVIEW_SORT;

	for (int i = 0; i < numCaptures; i++) {
		if (frame.SubviewCapture(i).sceneIndex != record->sceneIndex) {
			continue;
		}
		// capture starts at -1, so a value of 0 or more here means that this scene had a capture
		// already. The detail names the second one.
		if (record->capture >= 0) {
			Fail(record, CSVF_DUPLICATE_CAPTURE, i);
			return;
		}
		record->capture = i;
	}

	if (directCandidate) {
		if (record->capture >= 0) {
			Fail(record, CSVF_UNEXPECTED_CAPTURE, record->capture);
			return;
		}
		record->kind = CSVK_DIRECT_MIRROR;
	} else {
		if (record->capture < 0) {
			Fail(record, CSVF_MISSING_CAPTURE, 0);
			return;
		}
		const int index = record->capture;
		const scenePacketSubviewCapture_s &capture = frame.SubviewCapture(index);
		if (capture.view != view || capture.image == nullptr || capture.width <= 0 || capture.height <= 0) {
			Fail(record, CSVF_INVALID_CAPTURE, index);
			return;
		}
		const kaImage *image = capture.image;
		const int type = image->opts.textureType;
		const bool cube = type == TT_CUBIC;
		const bool depth = capture.flag != 0;
		// For a cube map the parameter is the face, 0 to 5; for a 2D image it must be 0.
		const bool faceFits = cube ? capture.parameter >= 0 && capture.parameter <= 5 : capture.parameter == 0;
		// The capture's depth flag and the image's format must agree in both directions: colour
		// into a depth image is refused just like depth into a colour image.
		if ((type != TT_2D && !cube) || !faceFits || depth != IsDepthFormat(image->opts.format)) {
			Fail(record, CSVF_UNSUPPORTED_CAPTURE_TARGET, index);
			return;
		}
		record->captureType = depth ? (cube ? CSVC_DEPTH_CUBEMAP : CSVC_DEPTH_2D) : (cube ? CSVC_COLOR_CUBEMAP : CSVC_COLOR_2D);
		// The back end copies into the image; the packet frame only refers to it.
		record->captureImage = const_cast<kaImage *>(image);
		record->captureX = capture.x;
		record->captureY = capture.y;
		record->captureWidth = capture.width;
		record->captureHeight = capture.height;
		record->cubeFace = capture.parameter;
		record->imageType = type;
		record->imageFormat = image->opts.format;
		record->depthCapture = depth;
		const kaScreenRect &vp = view->viewportRect;
		// The viewport's edges are inclusive, hence the + 1: left 0 and right 639 make a width of
		// 640. The capture must cover exactly this rectangle.
		if (capture.x != vp.left || capture.y != vp.bottom || capture.width != vp.right - vp.left + 1 ||
		    capture.height != vp.top - vp.bottom + 1) {
			Fail(record, CSVF_CAPTURE_VIEWPORT_MISMATCH, index);
			return;
		}
		record->kind = KindFromMaterial(record->subviewSurface, image);
		if (record->kind == CSVK_NONE) {
			Fail(record, CSVF_CAPTURE_SURFACE_MISMATCH, index);
			return;
		}
	}

	if (!KindSemanticsHold(record->kind, view)) {
		Fail(record, CSVF_UNSUPPORTED_SPECIAL_SEMANTICS, record->kind);
		return;
	}
	// The snapshot is taken after the last check, and later comparisons are made against it. Ready
	// is set at the end, so each early return above leaves the record not ready.
	R_ClassicSubviewDomain_CaptureSemantics(record, view);
	record->firstPass = scene.firstPass;
	record->passes = scene.passCount;
	record->firstDraw = scene.firstDrawPacket;
	record->draws = scene.drawPacketCount;
	record->ready = true;
}

// Failed records take part with their reason and detail, so a changed failure feeds into the value
// as well. The view hashes and the nest counts must be final before this runs.
uint64_t FrameHash() {
	const classicSubviewDomainStats_s &s = Stats();
	classicDomainHash_s h;
	h.Int32(s.subviews);
	h.Int32(s.captures);
	h.Int32(s.nested);
	h.Int32(s.nestedTransactions);
	h.Int32(s.maxNestingDepth);
	const int n = NumViewsInUse();
	for (int i = 0; i < n; i++) {
		const classicSubviewDomainView_s &v = subviewState.views[i];
		h.Bool(v.ready);
		h.Int32(v.failure);
		h.Int32(v.failureDetail);
		h.Int32(v.kind);
		h.Uint64(v.hash);
	}
	return h.value;
}

} // namespace

// --- Names ----------------------------------------------------------------------------------------

const char *ClassicSubviewDomainKind_Name(int kind) {
	// The kind is the index, so the names must keep the order of the enum. A kind added without a
	// name would leave a null pointer at the end of the table.
	static const char *const names[CSVK_NUM_KINDS] = {"none",       "directMirror", "remoteCamera", "mirror",
	                                                  "reflection", "refraction",   "xray"};
	return kind >= 0 && kind < CSVK_NUM_KINDS ? names[kind] : "none";
}

const char *ClassicSubviewDomainCaptureType_Name(int captureType) {
	static const char *const names[CSVC_NUM_TYPES] = {"none", "color2D", "colorCubemap", "depth2D", "depthCubemap"};
	return captureType >= 0 && captureType < CSVC_NUM_TYPES ? names[captureType] : "none";
}

const char *ClassicSubviewDomainFailure_Name(int failure) {
	// Looked up by value, so this order must follow the failure enum; a reason inserted in the
	// middle there needs its name at the same place here.
	static const char *const names[CSVF_NUM_FAILURES] = {
	    "none",
	    "unavailable",
	    "scenePacketOverflow",
	    "capturePoolOverflow",
	    "unsupportedView",
	    "missingParentScene",
	    "missingParentSurface",
	    "unsupportedParentMaterial",
	    "missingCapture",
	    "duplicateCapture",
	    "invalidCapture",
	    "captureSurfaceMismatch",
	    "captureViewportMismatch",
	    "unsupportedCaptureTarget",
	    "unexpectedCapture",
	    "unsupportedSpecialSemantics",
	    "viewSemanticsMismatch",
	    "missingNestedParent",
	    "nestedCommandOrder",
	    "nestedParentFallback",
	    "nestedChildFallback",
	    "nestedCinematicPostFallback",
	    "backendNotReady",
	    "backendRejected",
	    "backendCaptureMismatch",
	    "backendNestingIncomplete",
	    "backendNestedCinematicPostIncomplete",
	};
	return ClassicDomain_EnumName(names, CSVF_NUM_FAILURES, failure);
}

const char *ClassicSubviewDomainBackend_Name(int backend) { return ClassicDomainBackend_Name(backend); }

// --- Records --------------------------------------------------------------------------------------

classicSubviewDomainState_s &R_ClassicSubviewDomain_MutableState() { return subviewState; }

// Zero is a valid index, so the fields that hold one are set to -1 after the fill. The subtree
// starts at 1 because a record counts itself.
void R_ClassicSubviewDomain_InitView(classicSubviewDomainView_s *record, const viewDef_s *view, int sceneIndex) {
	std::memset(static_cast<void *>(record), 0, sizeof(*record));
	record->view = view;
	record->sceneIndex = sceneIndex;
	record->parentScene = -1;
	record->parentView = -1;
	record->root = -1;
	record->capture = -1;
	record->firstPass = -1;
	record->firstDraw = -1;
	record->subtree = 1;
}

// Copies the parts of the view that must not change before the back end claims it. The fields are
// cleared first, so a null view leaves zeros. A field added here also belongs in SemanticsEqual
// and HashView, or a change to it goes unnoticed.
void R_ClassicSubviewDomain_CaptureSemantics(classicSubviewDomainView_s *r, const viewDef_s *view) {
	r->renderViewId = r->renderViewTime = 0;
	r->viewTime = 0.0f;
	std::memset(r->viewOrigin, 0, sizeof(r->viewOrigin));
	std::memset(r->viewAxis, 0, sizeof(r->viewAxis));
	std::memset(r->initialAreaOrigin, 0, sizeof(r->initialAreaOrigin));
	std::memset(&r->viewport, 0, sizeof(r->viewport));
	std::memset(&r->scissor, 0, sizeof(r->scissor));
	std::memset(r->clipPlane, 0, sizeof(r->clipPlane));
	r->clipPlanes = 0;
	r->mirror = r->xray = false;
	if (view == nullptr) {
		return;
	}
	r->renderViewId = view->request.viewID;
	r->renderViewTime = view->request.time;
	r->viewTime = view->shaderTimeSec;
	for (int i = 0; i < 3; i++) {
		r->viewOrigin[i] = view->request.origin[i];
		r->initialAreaOrigin[i] = view->areaOrigin[i];
		for (int j = 0; j < 3; j++) {
			// The axis is stored row by row, so axis[1][2] goes to element 5.
			r->viewAxis[i * 3 + j] = view->request.axis[i][j];
		}
	}
	r->viewport = view->viewportRect;
	r->scissor = view->clipRect;
	for (int i = 0; i < 4; i++) {
		r->clipPlane[i] = view->clipPlane[i];
	}
	r->clipPlanes = int32_t(view->numClipPlanes);
	r->mirror = view->mirrored;
	r->xray = view->xray;
}

// Compares the snapshot with the view as it is now, field by field and with floats by their bits.
// A null view does not match, not even a record whose snapshot is all zeros.
bool R_ClassicSubviewDomain_SemanticsEqual(const classicSubviewDomainView_s &r, const viewDef_s *view) {
	if (view == nullptr || r.renderViewId != view->request.viewID || r.renderViewTime != view->request.time ||
	    !SameBits(r.viewTime, view->shaderTimeSec)) {
		return false;
	}
	for (int i = 0; i < 3; i++) {
		if (!SameBits(r.viewOrigin[i], view->request.origin[i]) ||
		    !SameBits(r.initialAreaOrigin[i], view->areaOrigin[i])) {
			return false;
		}
		for (int j = 0; j < 3; j++) {
			if (!SameBits(r.viewAxis[i * 3 + j], view->request.axis[i][j])) {
				return false;
			}
		}
	}
	if (!SameRect(r.viewport, view->viewportRect) || !SameRect(r.scissor, view->clipRect)) {
		return false;
	}
	for (int i = 0; i < 4; i++) {
		if (!SameBits(r.clipPlane[i], view->clipPlane[i])) {
			return false;
		}
	}
	return r.clipPlanes == int32_t(view->numClipPlanes) && r.mirror == view->mirrored && r.xray == view->xray;
}

void R_ClassicSubviewDomain_FailView(classicSubviewDomainView_s *record, classicSubviewDomainFailure_t reason,
                                     int detail) {
	// The first reason stays: a record that has failed already is left alone, so it adds to the
	// fallback count once. A record still being prepared is not ready either, but has no reason
	// yet and goes on.
	if (record == nullptr || (!record->ready && record->failure != CSVF_NONE)) {
		return;
	}
	record->ready = false;
	record->failure = reason;
	record->failureDetail = detail;
	record->hash = 0;
	classicSubviewDomainStats_s &s = Stats();
	s.fallback++;
	if (reason >= 0 && reason < CSVF_NUM_FAILURES) {
		s.failures[reason]++;
	}
}

// Links the records into nests, finds each root and depth, spreads failures and counts the
// members. It needs the complete pool, since a parent stands after its children and is not there
// yet while they are prepared.
void R_ClassicSubviewDomain_ResolveNestedOwnership() {
	classicSubviewDomainView_s *views = subviewState.views;
	const int n = NumViewsInUse();
	for (int i = 0; i < n; i++) {
		classicSubviewDomainView_s &v = views[i];
		v.parentView = -1;
		v.root = i;
		v.depth = 0;
		v.subtree = 1;
		// A parent that is no subview itself has no record to link to, so this record is the root
		// of its own nest.
		if (v.superView == nullptr || !v.superView->subview) {
			continue;
		}
		const classicSubviewDomainView_s *parent = FindRecord(v.superView);
		if (parent == nullptr) {
			R_ClassicSubviewDomain_FailView(&v, CSVF_MISSING_NESTED_PARENT, v.parentScene);
			continue;
		}
		// The link is set before the order is checked, so a child that fails the check still pulls
		// its parent down in the spreading step.
		v.parentView = int(parent - views);
		// The parent's scene must come after the child's, because it shows what the child
		// rendered. A child in scene 2 with its parent in scene 5 passes; with its parent in scene
		// 1 it fails.
		if (parent->sceneIndex != v.parentScene || parent->sceneIndex <= v.sceneIndex) {
			R_ClassicSubviewDomain_FailView(&v, CSVF_NESTED_COMMAND_ORDER, parent->sceneIndex);
		}
	}
	for (int i = 0; i < n; i++) {
		classicSubviewDomainView_s &v = views[i];
		if (!v.ready) {
			continue;
		}
		int at = i;
		int steps = 0;
		// A chain of n records without a loop has at most n - 1 links. If there is still a parent
		// after n steps, the links form a circle and the record fails below.
		while (views[at].parentView >= 0 && steps < n) {
			at = views[at].parentView;
			steps++;
		}
		if (views[at].parentView >= 0) {
			R_ClassicSubviewDomain_FailView(&v, CSVF_NESTED_COMMAND_ORDER, at);
			continue;
		}
		v.root = at;
		v.depth = steps;
	}
	// A fallback spreads both ways through a nest until it holds still.
	for (int round = 0; round <= n; round++) {
		// A round that changes something fails at least one ready record, so at most n rounds do
		// so and the loop bound leaves one more to find nothing.
		bool changed = false;
		for (int i = 0; i < n; i++) {
			classicSubviewDomainView_s &v = views[i];
			if (v.ready && v.parentView >= 0 && !views[v.parentView].ready) {
				R_ClassicSubviewDomain_FailView(&v, CSVF_NESTED_PARENT_FALLBACK, v.parentView);
				changed = true;
			}
		}
		// Passes a child's failure up to its parent. Take record 0 in 1 and 1 in 2, with 0 failed:
		// the first round fails 1, the second fails 2, and the third changes nothing and ends the
		// loop.
		for (int i = n - 1; i >= 0; i--) {
			classicSubviewDomainView_s &v = views[i];
			if (!v.ready) {
				continue;
			}
			for (int j = 0; j < n; j++) {
				if (views[j].parentView == i && !views[j].ready) {
					R_ClassicSubviewDomain_FailView(&v, CSVF_NESTED_CHILD_FALLBACK, j);
					changed = true;
					break;
				}
			}
		}
		if (!changed) {
			break;
		}
	}
	// The counting starts again from the final ready flags, with failed records at 0.
	for (int i = 0; i < n; i++) {
		views[i].subtree = views[i].ready ? 1 : 0;
	}
	// Children come before their parents, so a root ends with its whole ready nest.
	for (int i = 0; i < n; i++) {
		const classicSubviewDomainView_s &v = views[i];
		// For three ready records, 0 in 1 and 1 in 2, the counts go from 1, 1, 1 to 1, 2, 1 and
		// then to 1, 2, 3. FinalizeTransaction expects that 3 at the root.
		if (v.ready && v.parentView >= 0 && views[v.parentView].ready) {
			views[v.parentView].subtree += v.subtree;
		}
	}
}

// Covers place in the nest, passes, capture and snapshot, so it must run after the nests are
// resolved. The order of the calls is part of the value. Pointers are left out, because addresses
// may differ between runs.
uint64_t R_ClassicSubviewDomain_HashView(const classicSubviewDomainView_s &v) {
	classicDomainHash_s h;
	for (const int32_t x : {v.sceneIndex, v.parentScene, v.parentView, v.root, v.depth, v.subtree, v.capture,
	                        v.firstPass, v.passes, v.firstDraw, v.draws, v.captureX, v.captureY, v.captureWidth,
	                        v.captureHeight, v.cubeFace, v.imageType, v.imageFormat}) {
		h.Int32(x);
	}
	h.Bool(v.depthCapture);
	h.Int32(v.kind);
	h.Int32(v.captureType);
	h.Int32(v.renderViewId);
	h.Int32(v.renderViewTime);
	h.Float(v.viewTime);
	for (const float f : v.viewOrigin) {
		h.Float(f);
	}
	for (const float f : v.viewAxis) {
		h.Float(f);
	}
	for (const float f : v.initialAreaOrigin) {
		h.Float(f);
	}
	HashRect(h, v.viewport);
	HashRect(h, v.scissor);
	for (const float f : v.clipPlane) {
		h.Float(f);
	}
	h.Int32(v.clipPlanes);
	h.Bool(v.mirror);
	h.Bool(v.xray);
	// These come from the view definition itself, in addition to the copies in the snapshot above.
	if (v.view != nullptr) {
		HashRect(h, v.view->viewportRect);
		HashRect(h, v.view->clipRect);
		h.Bool(v.view->subview);
		h.Bool(v.view->mirrored);
		h.Bool(v.view->xray);
	}
	return h.value;
}

// Settles a nest for one back end once its root is claimed. All members are checked before a state
// is written, so a failed check cannot leave a nest partly owned.
bool R_ClassicSubviewDomain_FinalizeTransaction(int root, classicDomainBackend_t backend) {
	const int n = NumViewsInUse();
	if (!ClassicDomain_BackendValid(backend) || root < 0 || root >= n) {
		return false;
	}
	classicSubviewDomainView_s *rootRecord = &subviewState.views[root];
	int claimed = 0;
	for (int j = 0; j < n; j++) {
		if (!TransactionMember(j, root)) {
			continue;
		}
		const classicSubviewDomainView_s &v = subviewState.views[j];
		// The fallback was recorded for the whole nest when it happened, so it is not reported
		// again.
		if (v.state[backend] == CLASSIC_DOMAIN_FALLBACK) {
			return false;
		}
		if (!v.claimed[backend]) {
			// The detail here is the index of the unclaimed member; in the count check below it is
			// the number of claimed ones.
			RecordFallback(rootRecord, backend, CSVF_BACKEND_NESTING_INCOMPLETE, j);
			return false;
		}
		claimed++;
	}
	// The subtree was counted when the nests were resolved. If one of three members has stopped
	// being ready since then, only 2 are found against 3 and the nest falls back.
	if (claimed != rootRecord->subtree) {
		RecordFallback(rootRecord, backend, CSVF_BACKEND_NESTING_INCOMPLETE, claimed);
		return false;
	}
	// The order matters: ownership is published to the cinematic/post domain only after that
	// domain reports its part as completed.
	if (!R_ClassicCinematicPostDomain_SubviewTransactionCompleted(rootRecord->view, backend) ||
	    !R_ClassicCinematicPostDomain_PublishSubviewTransactionOwned(rootRecord->view, backend)) {
		RecordFallback(rootRecord, backend, CSVF_BACKEND_NESTED_CINEMATIC_POST_INCOMPLETE, root);
		return false;
	}
	classicSubviewDomainCoverage_s &c = Stats().coverage[backend];
	for (int j = 0; j < n; j++) {
		if (TransactionMember(j, root)) {
			subviewState.views[j].state[backend] = CLASSIC_DOMAIN_OWNED;
			CountOwned(c, subviewState.views[j], j);
		}
	}
	if (claimed > 1) {
		c.nestedTransactions++;
	}
	return true;
}

// --- Frame ----------------------------------------------------------------------------------------

void R_ClassicSubviewDomain_ResetFrame() {
	// Old records stay in memory but lie outside the count, and InitView clears a slot when it is
	// used again.
	subviewState.numViews = 0;
	std::memset(static_cast<void *>(&subviewState.stats), 0, sizeof(subviewState.stats));
	ClassicDomain_SetStatus(subviewState.stats.status, "empty");
}

// Builds the frame in a fixed order: records from the scenes, then the nests, then hashes and
// counts, and the status last. Each step reads what the one before it has settled.
void R_ClassicSubviewDomain_PrepareFrame(const kaScenePacketFrame &frame) {
	R_ClassicSubviewDomain_ResetFrame();
	classicSubviewDomainStats_s &s = Stats();
	s.head.prepared = true;
	// The counts come from the frame; its pools bound them.
	const int numScenes = std::max(0, std::min(frame.NumScenes(), SCENE_PACKET_MAX_SCENES));
	const int numCaptures = std::max(0, std::min(frame.NumSubviewCaptures(), SCENE_PACKET_MAX_SUBVIEW_CAPTURES));
	// The statistics keep the counts as the frame reports them, while the loops use the clamped
	// ones.
	s.scenes = frame.NumScenes();
	s.captures = frame.NumSubviewCaptures();
	s.head.overflow = frame.Stats().overflow != 0;
	if (s.head.overflow) {
		s.failures[CSVF_SCENE_PACKET_OVERFLOW]++;
	}
	for (int i = 0; i < numScenes; i++) {
		const scenePacket_s &scene = frame.Scene(i);
		if (scene.category != SPC_SUBVIEW) {
			continue;
		}
		// One record per view definition: the first scene wins.
		if (scene.view != nullptr && FindRecord(scene.view) != nullptr) {
			continue;
		}
		// Counted before the pool check, so every subview that gets this far ends up in either
		// ready or fallback, and the two add up to this number.
		s.subviews++;
		// A subview beyond the pool has no record to carry its reason, so its failure is counted
		// here directly.
		if (subviewState.numViews >= CLASSIC_DOMAIN_MAX_VIEWS) {
			s.fallback++;
			s.failures[CSVF_CAPTURE_POOL_OVERFLOW]++;
			s.head.overflow = true;
			continue;
		}
		classicSubviewDomainView_s *record = &subviewState.views[subviewState.numViews++];
		R_ClassicSubviewDomain_InitView(record, scene.view, i);
		PrepareRecord(record, frame, scene, numScenes, numCaptures);
		if (!record->ready && record->failure == CSVF_NONE) {
			R_ClassicSubviewDomain_FailView(record, CSVF_UNSUPPORTED_VIEW, 0);
		}
	}
	R_ClassicSubviewDomain_ResolveNestedOwnership();
	const int n = NumViewsInUse();
	for (int i = 0; i < n; i++) {
		classicSubviewDomainView_s &v = subviewState.views[i];
		if (!v.ready) {
			continue;
		}
		// The hash waits for this loop because root, depth and subtree are part of it. Failed
		// records keep the 0 that FailView gave them.
		v.hash = R_ClassicSubviewDomain_HashView(v);
		s.ready++;
		if (v.depth > 0) {
			s.nested++;
		}
		s.maxNestingDepth = std::max(s.maxNestingDepth, v.depth);
		// Tested at the root only, so a nest of three counts as one nested transaction and adds 2
		// to nested.
		if (v.root == i && v.subtree >= 2) {
			s.nestedTransactions++;
		}
		const int kind = ClassicSubviewDomain_KindSlot(v.kind);
		if (kind >= 0) {
			s.readyKinds[kind]++;
		}
		const int type = ClassicSubviewDomain_CaptureTypeSlot(v.captureType);
		if (type >= 0) {
			s.readyCaptureTypes[type]++;
		}
	}
	// A single fallback makes the whole frame invalid. A frame without subviews can be valid too,
	// although its status reads empty.
	s.head.valid = !s.head.overflow && s.fallback == 0;
	s.frameHash = FrameHash();
	if (s.subviews == 0) {
		ClassicDomain_SetStatus(s.status, "empty");
	} else if (s.head.valid) {
		ClassicDomain_SetStatus(s.status, "ready");
	} else if (s.ready > 0) {
		// At least one record is ready, but something fell back or overflowed. An overflowed frame
		// whose records are all ready also gets this status.
		ClassicDomain_SetStatus(s.status, "mixed-view-fallback");
	} else {
		ClassicDomain_SetStatus(s.status, "fallback");
	}
}

// --- Queries --------------------------------------------------------------------------------------

const classicSubviewDomainStats_s *R_ClassicSubviewDomain_Stats() { return &subviewState.stats; }

int R_ClassicSubviewDomain_NumViews() { return NumViewsInUse(); }

const classicSubviewDomainView_s *R_ClassicSubviewDomain_ViewByIndex(int index) {
	return index >= 0 && index < NumViewsInUse() ? &subviewState.views[index] : nullptr;
}

const classicSubviewDomainView_s *R_ClassicSubviewDomain_FindView(const viewDef_s *view) { return FindRecord(view); }

// A back end out of range gets a shared record of zeros, so the result can be read without a null
// check.
const classicSubviewDomainCoverage_s *R_ClassicSubviewDomain_BackendCoverage(int backend) {
	static const classicSubviewDomainCoverage_s zero = {};
	return ClassicDomain_BackendValid(backend) ? &subviewState.stats.coverage[backend] : &zero;
}

bool R_ClassicSubviewDomain_IsCaptureBacked(const classicSubviewDomainView_s *view) {
	// Depends on the enum order: the kinds from remote camera to xray stand together, with none
	// and direct mirror before them.
	return view != nullptr && view->kind >= CSVK_REMOTE_CAMERA && view->kind <= CSVK_XRAY;
}

bool R_ClassicSubviewDomain_IsDirect(const classicSubviewDomainView_s *view) {
	return view != nullptr && view->kind == CSVK_DIRECT_MIRROR;
}

bool R_ClassicSubviewDomain_ViewSemanticsMatch(const classicSubviewDomainView_s *view) {
	return view != nullptr && view->ready && view->view != nullptr &&
	       R_ClassicSubviewDomain_SemanticsEqual(*view, view->view);
}

// Asks, without changing a state, whether the back end may start on this view. The whole nest is
// tested, because one member that cannot be owned makes the rest fall back. Other members may be
// claimed already, since children go first, but they must still be pending.
bool R_ClassicSubviewDomain_ReadyForBackend(const classicSubviewDomainView_s *view, classicDomainBackend_t backend) {
	const classicSubviewDomainStats_s &s = Stats();
	const int index = RecordIndex(view);
	if (!ClassicDomain_BackendValid(backend) || !s.head.prepared || s.head.overflow || index < 0 || !view->ready ||
	    view->claimed[backend] || view->state[backend] != CLASSIC_DOMAIN_PENDING ||
	    !R_ClassicSubviewDomain_ViewSemanticsMatch(view)) {
		return false;
	}
	const int root = RootOf(*view, index);
	const int n = NumViewsInUse();
	for (int j = 0; j < n; j++) {
		if (!TransactionMember(j, root)) {
			continue;
		}
		const classicSubviewDomainView_s &m = subviewState.views[j];
		if (m.state[backend] != CLASSIC_DOMAIN_PENDING || !R_ClassicSubviewDomain_ViewSemanticsMatch(&m)) {
			return false;
		}
		// A capture needs a loaded image to copy into; direct mirrors have none and skip this
		// test.
		if (R_ClassicSubviewDomain_IsCaptureBacked(&m) && (m.captureImage == nullptr || !m.captureImage->IsLoaded())) {
			return false;
		}
	}
	return R_ClassicCinematicPostDomain_SubviewTransactionReady(view->view, backend);
}

// The target must be equal in every value: image, rectangle, cube face and depth flag. A direct
// mirror answers false because it has no capture.
bool R_ClassicSubviewDomain_CaptureMatches(const classicSubviewDomainView_s *view, const kaImage *image, int x, int y,
                                           int width, int height, int cubeFace, bool depth) {
	return R_ClassicSubviewDomain_IsCaptureBacked(view) && R_ClassicSubviewDomain_ViewSemanticsMatch(view) &&
	       image == view->captureImage && x == view->captureX && y == view->captureY && width == view->captureWidth &&
	       height == view->captureHeight && cubeFace == view->cubeFace && depth == view->depthCapture;
}

// --- Claims ---------------------------------------------------------------------------------------

bool R_ClassicSubviewDomain_RecordOwned(const viewDef_s *view, classicDomainBackend_t backend, const kaImage *image,
                                        int x, int y, int width, int height, int cubeFace, bool depth) {
	return Claim(view, backend, false, image, x, y, width, height, cubeFace, depth);
}

// The zeros and the null image only fill the parameter list; a direct claim compares the view's
// semantics and does not look at a capture.
bool R_ClassicSubviewDomain_RecordDirectOwned(const viewDef_s *view, classicDomainBackend_t backend) {
	return Claim(view, backend, true, nullptr, 0, 0, 0, 0, 0, false);
}

void R_ClassicSubviewDomain_RecordBackendFallback(const viewDef_s *view, classicDomainBackend_t backend,
                                                  classicSubviewDomainFailure_t failure, int detail) {
	if (!ClassicDomain_BackendValid(backend)) {
		return;
	}
	// A view without a record passes null on, which RecordFallback counts as untracked.
	RecordFallback(FindRecord(view), backend, failure, detail);
}

// --- Report ---------------------------------------------------------------------------------------

void R_ClassicSubviewDomain_PrintGfxInfo() {
	const classicSubviewDomainStats_s &s = Stats();
	// The slots are printed by number, so the labels in the format must keep the slot order of the
	// kinds and capture types.
	const int32_t *k = s.readyKinds;
	const int32_t *t = s.readyCaptureTypes;
	common->Printf("classicSubviewDomain requested=%d prepared=%d frameValid=%d overflow=%d status=%s scenes=%d "
	               "subviews=%d captures=%d ready=%d fallback=%d nested=%d nestedTransactions=%d maxNestingDepth=%d "
	               "directMirror=%d remote=%d mirror=%d reflection=%d refraction=%d xray=%d colorCubemap=%d depth2D=%d "
	               "depthCubemap=%d hash=%016llx\n",
	               r_rendererSharedSubview.GetInteger() != 0 ? 1 : 0, s.head.prepared ? 1 : 0, s.head.valid ? 1 : 0,
	               s.head.overflow ? 1 : 0, s.status, s.scenes, s.subviews, s.captures, s.ready, s.fallback, s.nested,
	               s.nestedTransactions, s.maxNestingDepth, k[0], k[1], k[2], k[3], k[4], k[5], t[0], t[1], t[2],
	               static_cast<unsigned long long>(s.frameHash));
	// Unlike the line above, which tells what preparation found, these lines tell what each back
	// end claimed or gave up.
	for (int b = 0; b < CLASSIC_DOMAIN_NUM_BACKENDS; b++) {
		const classicSubviewDomainCoverage_s &c = s.coverage[b];
		const int32_t *ok = c.ownedKinds;
		const int32_t *ot = c.ownedCaptureTypes;
		common->Printf("classicSubviewDomain backend=%s ownedViews=%d fallbackViews=%d nestedOwned=%d "
		               "nestedTransactions=%d nestedFallback=%d nestedFallbackTransactions=%d directMirror=%d remote=%d "
		               "mirror=%d reflection=%d refraction=%d xray=%d colorCubemap=%d depth2D=%d depthCubemap=%d "
		               "mismatches=%d duplicate=%d untracked=%d\n",
		               ClassicSubviewDomainBackend_Name(b), c.ownedViews, c.fallbackViews, c.nestedOwned,
		               c.nestedTransactions, c.nestedFallback, c.nestedFallbackTransactions, ok[0], ok[1], ok[2], ok[3],
		               ok[4], ok[5], ot[0], ot[1], ot[2], c.mismatches, c.duplicate, c.untracked);
	}
}

// --- Hand-built records ---------------------------------------------------------------------------

void R_ClassicSubviewDomain_BeginHandBuiltFrame() {
	R_ClassicSubviewDomain_ResetFrame();
	// ReadyForBackend refuses every view of a frame that is not marked as prepared.
	subviewState.stats.head.prepared = true;
}

// Adds a record that is ready at once, without the checks of PrepareRecord. Children must be added
// before their parents and with lower scene indexes, as nest resolution expects. Null means that
// the pool is full.
classicSubviewDomainView_s *R_ClassicSubviewDomain_AddReadyRecord(const viewDef_s *view, int sceneIndex,
                                                                  int parentScene, classicSubviewDomainKind_t kind) {
	if (subviewState.numViews >= CLASSIC_DOMAIN_MAX_VIEWS) {
		return nullptr;
	}
	classicSubviewDomainView_s *record = &subviewState.views[subviewState.numViews++];
	R_ClassicSubviewDomain_InitView(record, view, sceneIndex);
	// numViews has been raised already, so the new record's own index is one less.
	record->root = subviewState.numViews - 1;
	record->parentScene = parentScene;
	if (view != nullptr) {
		record->superView = view->parentView;
		record->subviewSurface = view->subviewSource;
	}
	record->kind = kind;
	R_ClassicSubviewDomain_CaptureSemantics(record, view);
	record->ready = true;
	return record;
}

// Stores the target as given, without checking it against the viewport or the material. It must be
// called before the frame is sealed, because these fields are part of the view's hash. A null
// image counts as 2D, with type and format 0.
void R_ClassicSubviewDomain_SetCapture(classicSubviewDomainView_s *record, kaImage *image, int x, int y, int width,
                                       int height, int cubeFace, bool depth) {
	if (record == nullptr) {
		return;
	}
	const bool cube = image != nullptr && image->opts.textureType == TT_CUBIC;
	record->captureImage = image;
	record->captureX = x;
	record->captureY = y;
	record->captureWidth = width;
	record->captureHeight = height;
	record->cubeFace = cubeFace;
	record->depthCapture = depth;
	record->imageType = image != nullptr ? image->opts.textureType : 0;
	record->imageFormat = image != nullptr ? int(image->opts.format) : 0;
	record->captureType = depth ? (cube ? CSVC_DEPTH_CUBEMAP : CSVC_DEPTH_2D) : (cube ? CSVC_COLOR_CUBEMAP : CSVC_COLOR_2D);
}

// Resolves the nests and hashes the ready records, as PrepareFrame does. The ready counts, the
// frame hash and the status are not filled in here; only records that fail in the nests change the
// statistics.
void R_ClassicSubviewDomain_SealHandBuiltFrame() {
	R_ClassicSubviewDomain_ResolveNestedOwnership();
	const int n = NumViewsInUse();
	for (int i = 0; i < n; i++) {
		classicSubviewDomainView_s &v = subviewState.views[i];
		v.hash = v.ready ? R_ClassicSubviewDomain_HashView(v) : 0;
	}
}
