// The cinematic/post domain's records: the frame preparation of root cinematic views and authored
// post ranges, the lookups, the ownership protocol and the nested ranges' share of a subview
// transaction.

#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomain.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

// One instance holds the frame's records and counters. PrepareScenes fills it, then the back ends
// report against the same records, so a pointer handed out by a lookup is good only until the next
// reset clears the pool.
classicCinematicPostDomainState_s rg_classicCinematicPostDomain;

namespace {

classicCinematicPostDomainState_s &CpS() { return rg_classicCinematicPostDomain; }

// The sum is taken in 64 bits because first + count could wrap in 32: first 2147483647 with count
// 1 gives 2147483648 and is refused. An empty range at the very end (first == total, count 0)
// fits.
bool CpRangeFits(int32_t first, int32_t count, int32_t total) {
	return first >= 0 && count >= 0 && int64_t(first) + count <= total;
}

// Gate for the back-end queries and reports. An overflow closes it for the whole frame, so even
// records that were prepared before the pool ran out can't be claimed.
bool CpFramePrepared() {
	const classicDomainStatsHead_s &h = CpS().stats.head;
	return h.prepared && h.valid && !h.overflow;
}

// Zeroing the hash keeps a failed record out of the frame hash, as XOR with 0 changes nothing. The
// stage sums gathered so far stay in the record but never reach the frame totals, which only
// CpCommit adds to.
void CpFail(classicCinematicPostDomainView_s &v, classicCinematicPostDomainFailure_t failure, int detail) {
	v.failure = failure;
	v.detail = detail;
	v.ready = false;
	v.hash = 0;
	CpS().stats.failures[failure]++;
}

// Matches by view address and scope together. PrepareScenes looks here before it takes a record,
// so there is at most one per pair and the first hit is the only one.
const classicCinematicPostDomainView_s *CpFind(const viewDef_s *view, int scope) {
	if (view == nullptr) {
		return nullptr;
	}
	const classicCinematicPostDomainState_s &s = CpS();
	for (int i = 0; i < s.numViews; i++) {
		if (s.views[i].view == view && int(s.views[i].scope) == scope) {
			return &s.views[i];
		}
	}
	return nullptr;
}

classicCinematicPostDomainView_s *CpMutable(const viewDef_s *view, int scope) {
	return const_cast<classicCinematicPostDomainView_s *>(CpFind(view, scope));
}

// Icmpn compares without regard to case and only over length characters, so length must be the
// prefix's own length: 14 for "_currentRender", which then also accepts longer names such as
// "_currentRender2".
bool CpNameStarts(const kaImage *image, const char *prefix, int length) {
	return image != nullptr && kaStr::Icmpn(image->GetName(), prefix, length) == 0;
}

// Both views are the root cinematic candidate's: a plain 2D view with nothing that makes it special.
bool CpRootCandidateView(const viewDef_s *v) {
	// The last two tests matter to the callers: they index view->surfaces up to surfaceCount
	// without checking the array again.
	return v->entities == nullptr && !v->subview && !v->mirrored && !v->xray && !v->copy2D &&
	       v->parentView == nullptr && v->subviewSource == nullptr && v->numClipPlanes == 0 && v->world == nullptr &&
	       v->lights == nullptr && v->viewFlags == 0 && v->request.overrideMaterial == nullptr &&
	       v->outlineSurfaceCount == 0 && v->surfaceCount > 0 && v->surfaces != nullptr;
}

// Entities and a world are required here, while the root cinematic test demands that both be null,
// so no view can qualify for both scopes.
bool CpPostCandidateView(const viewDef_s *v) {
	if (v->entities == nullptr || v->world == nullptr || v->copy2D || v->request.viewID < 0 ||
	    (v->viewFlags & 0x40) != 0 || v->request.overrideMaterial != nullptr || v->surfaceCount <= 0 ||
	    v->surfaces == nullptr) {
		return false;
	}
	// A subview qualifies only while the shared subview path is switched on, because its range is
	// published through that domain's transaction. A view that is no subview must have none of the
	// special properties.
	if (v->subview) {
		return r_rendererSharedSubview.GetBool() && v->parentView != nullptr && v->subviewSource != nullptr;
	}
	return !v->mirrored && !v->xray && v->parentView == nullptr && v->subviewSource == nullptr &&
	       v->numClipPlanes == 0;
}

// The scene's first pass of that category that was recorded from draw packets, or -1.
int CpFindPass(const kaScenePacketFrame &frame, const scenePacket_s &scene, renderPassCategory_t category) {
	// Checked before frame.Pass() is indexed. A bad range gives -1 here, and CpCheckRanges then
	// reports it as a scene range failure, since it tests the scene before the pass.
	if (!CpRangeFits(scene.firstPass, scene.passCount, frame.NumPasses())) {
		return -1;
	}
	for (int p = scene.firstPass; p < scene.firstPass + scene.passCount; p++) {
		const scenePacketPass_s &pass = frame.Pass(p);
		if (pass.category == category && pass.countsCategory == 0) {
			return p;
		}
	}
	return -1;
}

// The scene's and the pass's ranges; on success the pass's packet range is given.
bool CpCheckRanges(classicCinematicPostDomainView_s &v, const kaScenePacketFrame &frame, const scenePacket_s &scene,
                   scenePacketCategory_t category, int32_t *cursor, int32_t *end) {
	const int32_t numPackets = frame.NumDrawPackets();
	if (!CpRangeFits(scene.firstPass, scene.passCount, frame.NumPasses()) ||
	    !CpRangeFits(scene.firstDrawPacket, scene.drawPacketCount, numPackets)) {
		CpFail(v, CCPF_INVALID_SCENE_RANGE, scene.passCount);
		return false;
	}
	if (v.pass < 0) {
		CpFail(v, CCPF_INVALID_PASS_RANGE, -1);
		return false;
	}
	const scenePacketPass_s &pass = frame.Pass(v.pass);
	// Stored before the pass is judged, so a record that fails on its pass range still shows how
	// many draws the pass claimed.
	v.passDraws = pass.drawPacketCount;
	// The pass must lie inside its own scene as well as inside the frame. With a scene of 20
	// packets from 10, the end is 30: a pass of 5 from 25 ends at 30 and fits, one of 6 ends at 31
	// and fails.
	if (pass.sceneCategory != category || !CpRangeFits(pass.firstDrawPacket, pass.drawPacketCount, numPackets) ||
	    pass.firstDrawPacket < scene.firstDrawPacket ||
	    int64_t(pass.firstDrawPacket) + pass.drawPacketCount > int64_t(scene.firstDrawPacket) + scene.drawPacketCount) {
		CpFail(v, CCPF_INVALID_PASS_RANGE, v.pass);
		return false;
	}
	*cursor = pass.firstDrawPacket;
	*end = pass.firstDrawPacket + pass.drawPacketCount;
	return true;
}

// Walks the packets in step with the view's surfaces, so order counts as well as content. The
// cursor moves on even when the packet doesn't match; callers fail the record at once and don't
// use it again.
bool CpTakePacket(const kaScenePacketFrame &frame, const drawSurf_s *surface, renderPassCategory_t passCategory,
                  scenePacketCategory_t sceneCategory, int32_t *cursor, int32_t end) {
	if (*cursor >= end) {
		return false;
	}
	const drawPacket_s &packet = frame.DrawPacket((*cursor)++);
	return packet.surface == surface && packet.passCategory == passCategory && packet.sceneCategory == sceneCategory;
}

// The packets used must be all of the pass's.
bool CpAllPacketsUsed(classicCinematicPostDomainView_s &v, int32_t cursor, int32_t end) {
	// Catches packets that no surface accounts for. The failure detail is the number left over: a
	// cursor at 12 with an end of 15 reports 3.
	if (cursor != end) {
		CpFail(v, CCPF_SOURCE_PACKET_MISMATCH, end - cursor);
		return false;
	}
	return true;
}

// Last step of a successful preparation. Each hashed field must be filled in before this call,
// because the hash is taken here and not renewed. Frame totals grow only here, so they cover ready
// records alone.
void CpCommit(classicCinematicPostDomainView_s &v) {
	classicCinematicPostDomainStats_s &stats = CpS().stats;
	v.ready = true;
	v.failure = CCPF_NONE;
	v.detail = 0;
	v.hash = R_ClassicCinematicPostDomain_HashView(v);
	stats.readyViews++;
	stats.cinematicStages += v.cinematicStages;
	stats.currentRenderStages += v.currentRenderStages;
	stats.currentDepthStages += v.currentDepthStages;
	if (v.scope == CCPS_ROOT_CINEMATIC) {
		stats.rootViews++;
	} else {
		stats.postViews++;
	}
}

// (float time + shader parameter 11) in milliseconds, the clock the cinematic is asked with.
bool CpCinematicClock(const viewDef_s *v, int32_t *ms) {
	// The sum is done in double to keep milliseconds exact at large times. For example, 2.5 s plus
	// a parameter of 0.25 gives 2750.
	const double clock = (double(v->shaderTimeSec) + double(v->request.globalParms[11])) * 1000.0;
	// Must come before the cast: converting a NaN, an infinity or a value outside the int32 range
	// to an integer is undefined in C++. The cast itself cuts the fraction off toward zero.
	if (!std::isfinite(clock) || clock < double(INT32_MIN) || clock > double(INT32_MAX)) {
		return false;
	}
	*ms = int32_t(clock);
	return true;
}

// Relies on CpRootCandidate having passed this view: that is where null surfaces and null
// materials were turned away, so neither is tested again in the loop.
void CpPrepareRoot(classicCinematicPostDomainView_s &v, const kaScenePacketFrame &frame, const scenePacket_s &scene) {
	const viewDef_s *view = v.view;
	if (!CpCinematicClock(view, &v.cinematicClockMs)) {
		CpFail(v, CCPF_CINEMATIC_CLOCK, 0);
		return;
	}
	int32_t cursor = 0, end = 0;
	if (!CpCheckRanges(v, frame, scene, SPC_GUI, &cursor, &end)) {
		return;
	}
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *surface = view->surfaces[i];
		const kaMaterial *material = surface->surfMaterial;
		// Such surfaces are expected to have no packet, so they must be skipped without moving the
		// cursor. Taking one for them would shift each later comparison and reject the record.
		if (surface->triangles == nullptr || surface->triangles->indexes == nullptr || surface->entity == nullptr ||
		    material->GetNumStages() <= 0) {
			continue;
		}
		if (!CpTakePacket(frame, surface, RPC_GUI, SPC_GUI, &cursor, end)) {
			CpFail(v, CCPF_SOURCE_PACKET_MISMATCH, i);
			return;
		}
	}
	if (CpAllPacketsUsed(v, cursor, end)) {
		CpCommit(v);
	}
}

void CpPreparePost(classicCinematicPostDomainView_s &v, const kaScenePacketFrame &frame, const scenePacket_s &scene) {
	const viewDef_s *view = v.view;
	if (view->subview) {
		// The subview domain's records for this frame must exist by now. Both the view's own
		// record and its tree's root have to be ready, or the range fails without being marked as
		// nested.
		const classicSubviewDomainView_s *sv = R_ClassicSubviewDomain_FindView(view);
		const classicSubviewDomainView_s *root = sv != nullptr ? R_ClassicSubviewDomain_ViewByIndex(sv->root) : nullptr;
		if (sv == nullptr || !sv->ready || root == nullptr || !root->ready || root->view == nullptr) {
			CpFail(v, CCPF_MISSING_SPECIAL_VIEW, sv != nullptr ? sv->root : -1);
			return;
		}
		// Set before the remaining checks, so a nested range that fails later still counts as part
		// of its tree and holds back that tree's transaction in SubviewTransactionReady.
		v.nested = true;
		v.nestedRoot = root->view;
		v.nestedRootIndex = sv->root;
		v.nestedDepth = sv->depth;
	}
	int32_t cursor = 0, end = 0;
	if (!CpCheckRanges(v, frame, scene, SPC_POST_PROCESS, &cursor, &end)) {
		return;
	}
	for (int i = v.firstSurface; i < view->surfaceCount; i++) {
		const drawSurf_s *surface = view->surfaces[i];
		classicCinematicPostDomainStageCounts_s counts = {};
		// From the first post surface on, each surface must sort at 100 or above. Sorts 3, 50,
		// 100, 110 give a range of two starting at index 2; sorts 3, 100, 50 fail at index 2.
		if (!R_ClassicCinematicPostDomain_StageCounts(surface, counts) || surface->surfMaterial->GetSort() < 100.0f) {
			CpFail(v, CCPF_INVALID_SOURCE_SURFACE, i);
			return;
		}
		v.cinematicStages += counts.cinematic;
		v.currentRenderStages += counts.currentRender;
		v.currentDepthStages += counts.currentDepth;
		const kaMaterial *material = surface->surfMaterial;
		// The stages of these surfaces are already in the sums above, but no packet is expected
		// for them, so the cursor stays put.
		if (material->GetNumStages() <= 0 || material->IsPortalSky() || material->SuppressInSubview()) {
			continue;
		}
		if (!CpTakePacket(frame, surface, RPC_AUTHORED_POST, SPC_POST_PROCESS, &cursor, end)) {
			CpFail(v, CCPF_SOURCE_PACKET_MISMATCH, i);
			return;
		}
	}
	if (CpAllPacketsUsed(v, cursor, end)) {
		CpCommit(v);
	}
}

// A root cinematic candidate's stage sums, or false when the view is none.
bool CpRootCandidate(const viewDef_s *view, classicCinematicPostDomainStageCounts_s &sums) {
	if (!CpRootCandidateView(view)) {
		return false;
	}
	sums = {};
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *surface = view->surfaces[i];
		classicCinematicPostDomainStageCounts_s counts = {};
		if (surface == nullptr || surface->surfMaterial == nullptr || surface->surfMaterial->GetSort() >= 100.0f ||
		    !R_ClassicCinematicPostDomain_StageCounts(surface, counts)) {
			return false;
		}
		sums.cinematic += counts.cinematic;
		sums.currentRender += counts.currentRender;
		sums.currentDepth += counts.currentDepth;
	}
	return sums.cinematic > 0;
}

// The first post-process surface of a post candidate, or -1.
int CpPostCandidate(const viewDef_s *view) {
	if (!CpPostCandidateView(view)) {
		return -1;
	}
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *surface = view->surfaces[i];
		if (surface != nullptr && surface->surfMaterial != nullptr && surface->surfMaterial->GetSort() >= 100.0f) {
			return i;
		}
	}
	return -1;
}

// A new record, or null when the pool is full (overflow: the rest of the frame is not looked at).
classicCinematicPostDomainView_s *CpTakeRecord(const viewDef_s *view, classicCinematicPostDomainScope_t scope,
                                               int sceneIndex) {
	classicCinematicPostDomainState_s &s = CpS();
	if (s.numViews >= CLASSIC_CINEMATIC_POST_MAX_VIEWS) {
		// The overflow flag stops the scene loop and makes CpFramePrepared false. No record
		// carries this failure, so it is counted directly and not through CpFail.
		s.stats.head.overflow = true;
		s.stats.failures[CCPF_VIEW_POOL_OVERFLOW]++;
		return nullptr;
	}
	classicCinematicPostDomainView_s &v = s.views[s.numViews++];
	// Clears whatever the slot held. Nothing in this domain sets the per-back-end state to
	// pending, so the later checks depend on the zeroed value being CLASSIC_DOMAIN_PENDING.
	std::memset(&v, 0, sizeof(v));
	v.view = view;
	// Zero is a real index for both the nested root and the pass, so after the clear these two
	// need -1 to say "none".
	v.nestedRootIndex = -1;
	v.scope = scope;
	v.sceneIndex = sceneIndex;
	v.pass = -1;
	s.stats.views++;
	return &v;
}

// Publishes one claimed record for the back end.
bool CpPublish(classicCinematicPostDomainView_s &v, int backend) {
	classicCinematicPostDomainBackendStats_s &b = CpS().stats.backend[backend];
	if (v.state[backend] == CLASSIC_DOMAIN_FALLBACK) {
		b.rejected++;
		return false;
	}
	if (v.state[backend] == CLASSIC_DOMAIN_OWNED) {
		b.duplicate++;
		return true;
	}
	if (v.reportedSurfaces[backend] != v.surfaceCount) {
		b.rejected++;
		return false;
	}
	v.state[backend] = CLASSIC_DOMAIN_OWNED;
	b.ownedViews++;
	b.ownedSurfaces += v.surfaceCount;
	return true;
}

// Declines a pending record; false when it was no longer pending.
bool CpDecline(classicCinematicPostDomainView_s &v, int backend, int failure, int detail) {
	if (v.state[backend] != CLASSIC_DOMAIN_PENDING) {
		return false;
	}
	classicCinematicPostDomainBackendStats_s &b = CpS().stats.backend[backend];
	v.state[backend] = CLASSIC_DOMAIN_FALLBACK;
	v.backendFailure[backend] = failure;
	v.backendDetail[backend] = detail;
	b.fallbackViews++;
	b.fallbackSurfaces += v.surfaceCount;
	return true;
}

// The subview root record of the view's tree, with its index; null when the subview domain has none.
const classicSubviewDomainView_s *CpSubviewRoot(const viewDef_s *view, int *rootIndex) {
	const classicSubviewDomainView_s *sv = R_ClassicSubviewDomain_FindView(view);
	if (sv == nullptr) {
		return nullptr;
	}
	const classicSubviewDomainView_s *root = R_ClassicSubviewDomain_ViewByIndex(sv->root);
	if (root == nullptr) {
		return nullptr;
	}
	*rootIndex = sv->root;
	return root;
}

// Index and view pointer must both agree with the root found now, so a record isn't tied to a tree
// by a matching slot number alone.
bool CpNestedIn(const classicCinematicPostDomainView_s &v, int rootIndex, const viewDef_s *rootView) {
	return v.nested && v.nestedRootIndex == rootIndex && v.nestedRoot == rootView;
}

} // namespace

const char *ClassicCinematicPostDomainFailure_Name(int failure) {
	// The strings are looked up by failure value, so their order must follow the enum. A string
	// too many doesn't compile, but a missing one leaves a null entry at the end.
	static const char *const names[CCPF_NUM_FAILURES] = {
	    "none",
	    "unavailable",
	    "scenePacketOverflow",
	    "viewPoolOverflow",
	    "unsupportedView",
	    "invalidSceneRange",
	    "invalidPassRange",
	    "sourcePacketMismatch",
	    "invalidSourceSurface",
	    "cinematicClock",
	    "missingSpecialView",
	    "specialViewTransactionRejected",
	    "backendSpecialViewIncomplete",
	    "backendNotReady",
	    "backendRejected",
	    "backendCoverageMismatch",
	};
	return ClassicDomain_EnumName(names, CCPF_NUM_FAILURES, failure);
}

// Counts stages, and one stage can raise all three counters. A material without stages succeeds
// with zero counts; false means there was no surface, no material or no stage array.
bool R_ClassicCinematicPostDomain_StageCounts(const drawSurf_s *surface, classicCinematicPostDomainStageCounts_s &counts) {
	counts = {};
	if (surface == nullptr || surface->surfMaterial == nullptr) {
		return false;
	}
	const kaMaterial *material = surface->surfMaterial;
	const int numStages = material->GetNumStages();
	if (numStages > 0 && material->stages == nullptr) {
		return false;
	}
	// The flag belongs to the material, so it marks each stage as a reader of the current render:
	// three stages, one of them cinematic, give cinematic 1 and currentRender 3.
	const bool readsCurrentRender = (material->GetMaterialFlags() & MTL_NEEDS_CURRENT_RENDER) != 0;
	const kaImage *currentRender = globalImages != nullptr ? globalImages->currentRenderImage : nullptr;
	const kaImage *currentRender2 = globalImages != nullptr ? globalImages->currentRenderImage2 : nullptr;
	const kaImage *currentDepth = globalImages != nullptr ? globalImages->currentDepthImage : nullptr;
	for (int i = 0; i < numStages; i++) {
		const textureStage_t &texture = material->GetStage(i)->texture;
		const kaImage *image = texture.image;
		if (texture.cinematic != nullptr) {
			counts.cinematic++;
		}
		// The null test on image is needed because currentRender and currentRender2 may be null
		// too, and two nulls would compare equal. Without the image manager, only the flag and the
		// name can match.
		if (readsCurrentRender || (image != nullptr && (image == currentRender || image == currentRender2)) ||
		    CpNameStarts(image, "_currentRender", 14)) {
			counts.currentRender++;
		}
		if ((image != nullptr && image == currentDepth) || CpNameStarts(image, "_currentDepth", 13)) {
			counts.currentDepth++;
		}
	}
	return true;
}

// Covers the layout and counts but leaves out the pointers and the back-end state, so the value
// doesn't change with memory addresses or with later claims. Adding, dropping or reordering a
// field changes each hash.
uint64_t R_ClassicCinematicPostDomain_HashView(const classicCinematicPostDomainView_s &v) {
	classicDomainHash_s h;
	h.Int32(int32_t(v.scope));
	h.Int32(v.sceneIndex);
	h.Int32(v.nestedRootIndex);
	h.Int32(v.nestedDepth);
	h.Bool(v.nested);
	h.Int32(v.pass);
	h.Int32(v.firstSurface);
	h.Int32(v.surfaceCount);
	h.Int32(v.passDraws);
	h.Int32(v.cinematicStages);
	h.Int32(v.currentRenderStages);
	h.Int32(v.currentDepthStages);
	h.Int32(v.cinematicClockMs);
	return h.value;
}

void R_ClassicCinematicPostDomain_ResetFrame() {
	classicCinematicPostDomainState_s &s = CpS();
	// A raw byte clear, so the state has to remain a plain structure without constructors or owned
	// memory. The status text is set afterwards, or the clear would wipe it.
	std::memset(&s, 0, sizeof(s));
	ClassicDomain_SetStatus(s.stats.status, "reset");
}

void R_ClassicCinematicPostDomain_PrepareFrame(const kaScenePacketFrame &frame) {
	// Clamps the count to 0..SCENE_PACKET_MAX_SCENES. With no scenes, the next line passes null
	// and never touches Scene(0).
	const int n = frame.NumScenes() < 0 ? 0 : frame.NumScenes() < SCENE_PACKET_MAX_SCENES ? frame.NumScenes() : SCENE_PACKET_MAX_SCENES;
	R_ClassicCinematicPostDomain_PrepareScenes(frame, n > 0 ? &frame.Scene(0) : nullptr, n);
}

void R_ClassicCinematicPostDomain_PrepareScenes(const kaScenePacketFrame &frame, const scenePacket_s *scenes,
                                                int numScenes) {
	R_ClassicCinematicPostDomain_ResetFrame();
	classicCinematicPostDomainState_s &s = CpS();
	classicCinematicPostDomainStats_s &stats = s.stats;
	const scenePacketFrameStats_s &packets = frame.Stats();
	stats.head.prepared = true;
	stats.head.valid = packets.frontEndDerived != 0 || packets.backendDerived != 0;
	stats.scenes = scenes != nullptr && numScenes > 0 ? numScenes : 0;
	// Without usable packets no record is made, so the lookups find nothing and the back ends are
	// refused. The reset above has already dropped the previous frame's records.
	if (!stats.head.valid || packets.overflow != 0) {
		stats.head.overflow = packets.overflow != 0;
		ClassicDomain_SetStatus(stats.status, "packet frame unavailable");
		return;
	}

	for (int sceneIndex = 0; sceneIndex < stats.scenes && !stats.head.overflow; sceneIndex++) {
		const scenePacket_s &scene = scenes[sceneIndex];
		const viewDef_s *view = scene.view;
		if (view == nullptr) {
			continue;
		}
		classicCinematicPostDomainStageCounts_s sums = {};
		if (CpRootCandidate(view, sums)) {
			if (CpFind(view, CCPS_ROOT_CINEMATIC) != nullptr) {
				continue; // a second scene of the same view: the first record stands
			}
			classicCinematicPostDomainView_s *v = CpTakeRecord(view, CCPS_ROOT_CINEMATIC, sceneIndex);
			if (v == nullptr) {
				break;
			}
			v->pass = CpFindPass(frame, scene, RPC_GUI);
			// The root scope claims the whole view, with firstSurface left at 0 by the clear. Its
			// stage sums come from the candidate test, whereas CpPreparePost adds up its own.
			v->surfaceCount = view->surfaceCount;
			v->cinematicStages = sums.cinematic;
			v->currentRenderStages = sums.currentRender;
			v->currentDepthStages = sums.currentDepth;
			CpPrepareRoot(*v, frame, scene);
			continue;
		}
		const int firstSurface = CpPostCandidate(view);
		if (firstSurface < 0 || CpFind(view, CCPS_AUTHORED_POST) != nullptr) {
			continue;
		}
		classicCinematicPostDomainView_s *v = CpTakeRecord(view, CCPS_AUTHORED_POST, sceneIndex);
		if (v == nullptr) {
			break;
		}
		v->firstSurface = firstSurface;
		// The range runs from the first post surface to the end of the view: 10 surfaces with the
		// first at index 7 give 3. A back end must report exactly this number.
		v->surfaceCount = view->surfaceCount - firstSurface;
		v->pass = CpFindPass(frame, scene, RPC_AUTHORED_POST);
		CpPreparePost(*v, frame, scene);
	}

	// As large as the record pool, and each record adds at most one root, so the list can't run
	// over.
	const viewDef_s *roots[CLASSIC_CINEMATIC_POST_MAX_VIEWS];
	int numRoots = 0;
	for (int i = 0; i < s.numViews; i++) {
		const classicCinematicPostDomainView_s &v = s.views[i];
		// XOR makes the result independent of record order. Failed records bring in 0.
		stats.frameHash ^= v.hash;
		if (!v.ready) {
			stats.fallbackViews++;
			continue;
		}
		if (!v.nested) {
			continue;
		}
		stats.nestedViews++;
		// Adds the surfaces of the nested ranges, not their cinematic stages.
		stats.nestedCinematic += v.surfaceCount;
		bool seen = false;
		for (int r = 0; r < numRoots && !seen; r++) {
			seen = roots[r] == v.nestedRoot;
		}
		if (!seen) {
			roots[numRoots++] = v.nestedRoot;
		}
	}
	stats.nestedRoots = numRoots;
	ClassicDomain_SetStatus(stats.status, stats.head.overflow ? "overflow" : "prepared");
}

const classicCinematicPostDomainStats_s *R_ClassicCinematicPostDomain_Stats() { return &CpS().stats; }

const classicCinematicPostDomainView_s *R_ClassicCinematicPostDomain_FindRootCinematicView(const viewDef_s *view) {
	return CpFind(view, CCPS_ROOT_CINEMATIC);
}

const classicCinematicPostDomainView_s *R_ClassicCinematicPostDomain_FindAuthoredPostView(const viewDef_s *view) {
	return CpFind(view, CCPS_AUTHORED_POST);
}

// A query that changes no record, to be asked before drawing. A range that isn't nested stays
// ready even once owned; a nested one also needs its subview root to be still pending on this back
// end.
bool R_ClassicCinematicPostDomain_ReadyForBackend(const viewDef_s *view, classicCinematicPostDomainScope_t scope,
                                                  classicDomainBackend_t backend) {
	if (!CpFramePrepared() || ClassicDomain_FaultInjected(CLASSIC_DOMAIN_FAULT_CINEMATIC_POST)) {
		return false;
	}
	const classicCinematicPostDomainView_s *v = CpFind(view, scope);
	if (v == nullptr || !v->ready || !ClassicDomain_BackendValid(backend) ||
	    v->state[backend] == CLASSIC_DOMAIN_FALLBACK) {
		return false;
	}
	if (!v->nested) {
		return true;
	}
	const classicSubviewDomainView_s *sv = R_ClassicSubviewDomain_FindView(view);
	if (sv == nullptr || !sv->ready) {
		return false;
	}
	const classicSubviewDomainView_s *root = R_ClassicSubviewDomain_ViewByIndex(sv->root);
	return root != nullptr && root->view == v->nestedRoot && root->state[backend] == CLASSIC_DOMAIN_PENDING &&
	       R_ClassicSubviewDomain_ViewSemanticsMatch(sv);
}

// Called after drawing with the number of surfaces covered. For a nested range, true means the
// report was accepted, not that the range is owned.
bool R_ClassicCinematicPostDomain_RecordOwned(const viewDef_s *view, classicCinematicPostDomainScope_t scope,
                                              classicDomainBackend_t backend, int surfaces) {
	if (!ClassicDomain_BackendValid(backend)) {
		return false;
	}
	classicCinematicPostDomainBackendStats_s &b = CpS().stats.backend[backend];
	classicCinematicPostDomainView_s *v = CpFramePrepared() ? CpMutable(view, scope) : nullptr;
	if (v == nullptr || !v->ready || surfaces != v->surfaceCount || v->state[backend] == CLASSIC_DOMAIN_FALLBACK) {
		b.rejected++;
		return false;
	}
	if (v->state[backend] == CLASSIC_DOMAIN_PENDING && !v->published[backend]) {
		v->reportedSurfaces[backend] = surfaces;
		v->published[backend] = true;
		// A nested range waits for its subview tree's root to publish the whole transaction.
		return v->nested ? true : CpPublish(*v, backend);
	}
	// A repeated report is counted and leaves the record alone.
	b.duplicate++;
	return v->reportedSurfaces[backend] == surfaces;
}

void R_ClassicCinematicPostDomain_RecordBackendFallback(const viewDef_s *view, classicCinematicPostDomainScope_t scope,
                                                        classicDomainBackend_t backend, int failure, int detail) {
	if (!ClassicDomain_BackendValid(backend)) {
		return;
	}
	classicCinematicPostDomainView_s *v = CpMutable(view, scope);
	if (v == nullptr) {
		return;
	}
	if (!CpDecline(*v, backend, failure, detail)) {
		CpS().stats.backend[backend].duplicate++;
	}
	// A nested range can't fall back by itself, so the subview domain is told too, even if this
	// record was no longer pending.
	if (v->nested) {
		R_ClassicSubviewDomain_RecordBackendFallback(view, backend, CSVF_NESTED_CINEMATIC_POST_FALLBACK, detail);
	}
}

bool R_ClassicCinematicPostDomain_SubviewTransactionReady(const viewDef_s *view, classicDomainBackend_t backend) {
	if (!ClassicDomain_BackendValid(backend)) {
		return false;
	}
	// Applies only while the shared path is switched on. When it is off, an unprepared frame
	// doesn't block the subview tree.
	if (r_rendererSharedCinematicPost.GetBool() && !CpFramePrepared()) {
		return false;
	}
	int rootIndex = -1;
	const classicSubviewDomainView_s *root = CpSubviewRoot(view, &rootIndex);
	if (root == nullptr) {
		return false;
	}
	const classicCinematicPostDomainState_s &s = CpS();
	for (int i = 0; i < s.numViews; i++) {
		const classicCinematicPostDomainView_s &v = s.views[i];
		// One failed or declined nested range holds back the whole tree. A tree with no nested
		// ranges passes.
		if (CpNestedIn(v, rootIndex, root->view) && (!v.ready || v.state[backend] == CLASSIC_DOMAIN_FALLBACK)) {
			return false;
		}
	}
	return true;
}

bool R_ClassicCinematicPostDomain_SubviewTransactionCompleted(const viewDef_s *view, classicDomainBackend_t backend) {
	// Also guarantees that CpSubviewRoot below finds a root, which is why the loop uses it without
	// a null test.
	if (!R_ClassicCinematicPostDomain_SubviewTransactionReady(view, backend)) {
		return false;
	}
	int rootIndex = -1;
	const classicSubviewDomainView_s *root = CpSubviewRoot(view, &rootIndex);
	const classicCinematicPostDomainState_s &s = CpS();
	for (int i = 0; i < s.numViews; i++) {
		const classicCinematicPostDomainView_s &v = s.views[i];
		if (CpNestedIn(v, rootIndex, root->view) &&
		    (v.state[backend] != CLASSIC_DOMAIN_PENDING || !v.published[backend] ||
		     v.reportedSurfaces[backend] != v.surfaceCount)) {
			return false;
		}
	}
	return true;
}

// Declines all nested ranges of the tree that are still pending, with the same failure and detail
// for each.
void R_ClassicCinematicPostDomain_RecordSubviewTransactionFallback(const viewDef_s *view, classicDomainBackend_t backend,
                                                                   int failure, int detail) {
	if (!ClassicDomain_BackendValid(backend)) {
		return;
	}
	int rootIndex = -1;
	const classicSubviewDomainView_s *root = CpSubviewRoot(view, &rootIndex);
	if (root == nullptr) {
		return;
	}
	classicCinematicPostDomainState_s &s = CpS();
	for (int i = 0; i < s.numViews; i++) {
		classicCinematicPostDomainView_s &v = s.views[i];
		if (CpNestedIn(v, rootIndex, root->view)) {
			CpDecline(v, backend, failure, detail);
		}
	}
}

bool R_ClassicCinematicPostDomain_PublishSubviewTransactionOwned(const viewDef_s *view, classicDomainBackend_t backend) {
	// Checks the whole tree before any state changes, so the loop below doesn't stop halfway with
	// only some ranges owned. Once nested ranges are owned they are no longer pending, so a second
	// call returns false.
	if (!R_ClassicCinematicPostDomain_SubviewTransactionCompleted(view, backend)) {
		return false;
	}
	int rootIndex = -1;
	const classicSubviewDomainView_s *root = CpSubviewRoot(view, &rootIndex);
	classicCinematicPostDomainState_s &s = CpS();
	for (int i = 0; i < s.numViews; i++) {
		classicCinematicPostDomainView_s &v = s.views[i];
		if (CpNestedIn(v, rootIndex, root->view) && !CpPublish(v, backend)) {
			return false;
		}
	}
	return true;
}

// The nested pair is ranges over distinct subview roots. The four numbers for each back end are
// owned views, fallback views, rejected reports and duplicates.
void R_ClassicCinematicPostDomain_PrintGfxInfo() {
	const classicCinematicPostDomainStats_s &s = CpS().stats;
	const classicCinematicPostDomainBackendStats_s &gl = s.backend[CLASSIC_DOMAIN_GL];
	const classicCinematicPostDomainBackendStats_s &vk = s.backend[CLASSIC_DOMAIN_VULKAN];
	common->Printf("Renderer shared cinematic/post: requested=%d prepared=%d valid=%d overflow=%d scenes=%d "
	               "views=%d(root=%d post=%d nested=%d/%d nestedCinematic=%d) ready=%d fallback=%d cinematicStages=%d "
	               "currentRender=%d currentDepth=%d hash=%016llx status=%s GL=%d/%d/%d/%d VK=%d/%d/%d/%d\n",
	               r_rendererSharedCinematicPost.GetBool() ? 1 : 0, s.head.prepared ? 1 : 0, s.head.valid ? 1 : 0,
	               s.head.overflow ? 1 : 0, s.scenes, s.views, s.rootViews, s.postViews, s.nestedViews, s.nestedRoots,
	               s.nestedCinematic, s.readyViews, s.fallbackViews, s.cinematicStages, s.currentRenderStages,
	               s.currentDepthStages, static_cast<unsigned long long>(s.frameHash), s.status, gl.ownedViews,
	               gl.fallbackViews, gl.rejected, gl.duplicate, vk.ownedViews, vk.fallbackViews, vk.rejected,
	               vk.duplicate);
}
