// The special-frame domain's records: preparation from the scene packets and the session's
// render-demo playback, the lookups, the ownership protocol and the closing of a back end's frame.

#include "renderer/classic/domains/ClassicSpecialFrameDomain.h"

#include <cstring>

#include "engine/common/Common.h"
#include "engine/session/Session.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Turns a frame's scene packets into a small pool of records, one per view and scope, which the GL
// and Vulkan back ends then claim or decline. R_ClassicSpecialFrameDomain_PrepareFrame clears the
// pool, checks the packets and either commits each record with a hash or marks it failed with a
// reason. After that a back end asks whether a record is ready, reports what it drew through
// RecordOwned or gives it up through RecordBackendFallback, and closes with FinalizeBackendFrame,
// which turns whatever is still pending into a fallback. Everything works on this one global state
// without locking, and the next reset overwrites it in place.
classicSpecialFrameDomainState_s rg_classicSpecialFrameDomain;

namespace {

classicSpecialFrameDomainState_s &SpecialFrameState() { return rg_classicSpecialFrameDomain; }

// Linear search keyed by view pointer and scope together, so one view can hold both a render-demo
// and a special-effects record. A null view never matches, even though a scene without a view may
// have taken a record.
classicSpecialFrameDomainView_s *SpecialFrameFind(const viewDef_s *view, int scope) {
	classicSpecialFrameDomainState_s &s = SpecialFrameState();
	if (view == nullptr) {
		return nullptr;
	}
	for (int i = 0; i < s.numViews && i < CLASSIC_SPECIAL_FRAME_MAX_VIEWS; i++) {
		if (s.views[i].view == view && s.views[i].scope == scope) {
			return &s.views[i];
		}
	}
	return nullptr;
}

// Marks the record unusable and counts the reason in the frame statistics. Call it once per
// record: a second call would count a second failure for the same view.
void SpecialFrameFail(classicSpecialFrameDomainView_s &record, classicSpecialFrameDomainFailure_t failure,
                      int64_t detail) {
	record.ready = false;
	record.failure = failure;
	// Details arrive as 64-bit values because the draw-packet sum is one. Clamping keeps an
	// oversized value at the nearest int32 limit, so 3000000000 is stored as 2147483647 and does
	// not wrap to a negative number.
	record.detail = detail > INT32_MAX ? INT32_MAX : detail < INT32_MIN ? INT32_MIN : int32_t(detail);
	record.hash = 0;
	SpecialFrameState().stats.failures[failure]++;
}

// Last step of a successful preparation. Each field that the record hash reads must be filled in
// before this call, since the hash is taken here and folded into the frame hash at once.
void SpecialFrameCommit(classicSpecialFrameDomainView_s &record) {
	classicSpecialFrameDomainStats_s &stats = SpecialFrameState().stats;
	record.ready = true;
	record.failure = CSFF_NONE;
	record.detail = 0;
	record.hash = R_ClassicSpecialFrameDomain_RecordHash(record);
	stats.readyViews++;
	stats.hash = ClassicDomain_HashCombine(stats.hash, record.hash);
}

// The next record of the pool; null for a view that has a record of the scope already, or (overflow
// set) when all 64 are taken.
classicSpecialFrameDomainView_s *SpecialFrameTake(const scenePacket_s &scene, int sceneIndex,
                                                  classicSpecialFrameDomainScope_t scope) {
	classicSpecialFrameDomainState_s &s = SpecialFrameState();
	// One record per view and scope, the first scene's: the lookups could reach no other.
	if (SpecialFrameFind(scene.view, scope) != nullptr) {
		return nullptr;
	}
	if (s.numViews >= CLASSIC_SPECIAL_FRAME_MAX_VIEWS) {
		s.stats.overflow = true;
		s.stats.failures[CSFF_VIEW_POOL_OVERFLOW]++;
		return nullptr;
	}
	classicSpecialFrameDomainView_s &record = s.views[s.numViews++];
	// Clears what an earlier frame or the self-test left in the slot. Zero must also stand for a
	// pending back end, because no other code sets that state on a new record.
	std::memset(&record, 0, sizeof(record));
	record.view = scene.view;
	record.scope = scope;
	record.sceneIndex = sceneIndex;
	record.firstPass = -1;
	// A placeholder until the record is committed or fails. SpecialFramePrepareEffects compares
	// against it to tell whether a reason has been recorded yet.
	record.failure = CSFF_UNAVAILABLE;
	s.stats.views++;
	if (scope == CSF_SCOPE_RENDER_DEMO) {
		s.stats.renderDemoViews++;
	} else {
		s.stats.effectsViews++;
	}
	return &record;
}

// Passes of the scene that lie inside the frame's pass pool.
bool SpecialFramePassInFrame(const kaScenePacketFrame &frame, int pass) {
	return pass >= 0 && pass < frame.NumPasses();
}

// The scene's passes and draw packets, complete and consistent; on success the record keeps its
// draw-packet and pass counts. A failure names its reason on the record.
bool SpecialFrameValidateSceneRange(const kaScenePacketFrame &frame, classicSpecialFrameDomainView_s &record,
                                    bool commandPassesRequired) {
	// Checks run from the outside in: the scene index, the scene's pass range, each pass's packet
	// range, then each packet. Each level is indexed only after its range has been proved, so the
	// order must stay.
	const int sceneIndex = record.sceneIndex;
	if (sceneIndex < 0 || sceneIndex >= frame.NumScenes()) {
		SpecialFrameFail(record, CSFF_INVALID_SCENE_RANGE, sceneIndex);
		return false;
	}
	const scenePacket_s &scene = frame.Scene(sceneIndex);
	// The end of the range is computed in 64 bits, because a damaged firstPass near the int32
	// limit plus passCount would overflow an int. Once this test has passed, the plain int loop
	// below cannot overflow.
	if (scene.view == nullptr || scene.passCount <= 0 || scene.firstPass < 0 ||
	    int64_t(scene.firstPass) + scene.passCount > frame.NumPasses() || scene.drawPacketCount < 0) {
		SpecialFrameFail(record, CSFF_INVALID_SCENE_RANGE, sceneIndex);
		return false;
	}
	int64_t sum = 0;
	for (int p = scene.firstPass; p < scene.firstPass + scene.passCount; p++) {
		const scenePacketPass_s &pass = frame.Pass(p);
		// The same 64-bit guard for the pass's packet range. An empty pass is accepted; a pass
		// with countsCategory 0 is refused only for special effects, where the caller sets
		// commandPassesRequired.
		if (pass.firstDrawPacket < 0 || pass.drawPacketCount < 0 ||
		    int64_t(pass.firstDrawPacket) + pass.drawPacketCount > frame.NumDrawPackets() ||
		    (commandPassesRequired && pass.countsCategory == 0)) {
			SpecialFrameFail(record, CSFF_INVALID_PASS_RANGE, p);
			return false;
		}
		for (int d = pass.firstDrawPacket; d < pass.firstDrawPacket + pass.drawPacketCount; d++) {
			const drawPacket_s &packet = frame.DrawPacket(d);
			// Each packet must name a surface and belong to the scene's own view. A packet of
			// another view would mean that the pass range reaches into a different scene.
			if (packet.surface == nullptr || packet.view != scene.view) {
				SpecialFrameFail(record, CSFF_SOURCE_PACKET_MISMATCH, d);
				return false;
			}
		}
		sum += pass.drawPacketCount;
	}
	// The passes together must account for exactly the packets that the scene claims. Passes of 4,
	// 0 and 6 packets need a drawPacketCount of 10; if the scene says 9, the record fails with
	// detail 10, the counted sum.
	if (sum != scene.drawPacketCount) {
		SpecialFrameFail(record, CSFF_SOURCE_PACKET_MISMATCH, sum);
		return false;
	}
	record.drawPackets = scene.drawPacketCount;
	record.passCount = scene.passCount;
	return true;
}

// None of the special view kinds: subview, mirror, x-ray, copied 2D view, super view, subview
// surface or clip planes; with view entities and a render world.
bool SpecialFramePlainWorldView(const viewDef_s *v) {
	return v != nullptr && v->entities != nullptr && v->world != nullptr && !v->subview && !v->mirrored && !v->xray &&
	       !v->copy2D && v->parentView == nullptr && v->subviewSource == nullptr && v->numClipPlanes == 0;
}

// The session plays a render demo back into this view's world and has shown a frame of it; the
// demo frame it is at, else 0.
int SpecialFrameDemoFrame(const viewDef_s *v) {
	// Playback in some other world does not count: the session's game world must be the very world
	// this view renders. Without a session, a demo or a game world the answer is 0, which the
	// caller turns into CSFF_RENDER_DEMO_STATE.
	if (session == nullptr || session->playbackDemo == nullptr || session->gameRenderWorld == nullptr ||
	    session->gameRenderWorld != static_cast<const kaRenderWorld *>(v->world)) {
		return 0;
	}
	const int frame = session->GetRenderDemoPlayFrames();
	return frame > 0 ? frame : 0;
}

// Adds firstPass and passCount as plain ints, so call it only for a scene whose range
// SpecialFrameValidateSceneRange has accepted.
bool SpecialFrameSceneHasPass(const kaScenePacketFrame &frame, const scenePacket_s &scene,
                              renderPassCategory_t category) {
	for (int p = scene.firstPass; p < scene.firstPass + scene.passCount; p++) {
		if (SpecialFramePassInFrame(frame, p) && frame.Pass(p).category == category) {
			return true;
		}
	}
	return false;
}

void SpecialFramePrepareRenderDemo(const kaScenePacketFrame &frame, const scenePacket_s &scene, int sceneIndex) {
	classicSpecialFrameDomainView_s *record = SpecialFrameTake(scene, sceneIndex, CSF_SCOPE_RENDER_DEMO);
	if (record == nullptr) {
		return;
	}
	const viewDef_s *v = scene.view;
	// A view without surfaces is refused too, since a back end later claims this record by
	// reporting exactly its surface count.
	if (!SpecialFramePlainWorldView(v) || v->surfaceCount <= 0 || v->surfaces == nullptr) {
		SpecialFrameFail(*record, CSFF_UNSUPPORTED_VIEW, sceneIndex);
		return;
	}
	const int demoFrame = SpecialFrameDemoFrame(v);
	if (demoFrame <= 0) {
		SpecialFrameFail(*record, CSFF_RENDER_DEMO_STATE, sceneIndex);
		return;
	}
	if (!SpecialFrameValidateSceneRange(frame, *record, false)) {
		return;
	}
	// A played-back world view must hold a depth, an interaction and an ambient pass. The first
	// category not found becomes the failure detail.
	for (renderPassCategory_t needed : {RPC_DEPTH, RPC_ARB2_INTERACTION, RPC_AMBIENT}) {
		if (!SpecialFrameSceneHasPass(frame, scene, needed)) {
			SpecialFrameFail(*record, CSFF_INVALID_PASS_RANGE, needed);
			return;
		}
	}
	// Set only after the last check, so a demo record that failed keeps surfaceCount 0 and adds
	// nothing to a back end's fallback work.
	record->surfaceCount = v->surfaceCount;
	record->demoFrame = demoFrame;
	record->firstPass = scene.firstPass;
	SpecialFrameCommit(*record);
}

// The index of the scene's one special-effects pass, or -1 when it has none or more than one.
int SpecialFrameEffectsPass(const kaScenePacketFrame &frame, const scenePacket_s &scene) {
	int found = -1;
	int count = 0;
	if (scene.passCount <= 0 || scene.firstPass < 0) {
		return -1;
	}
	// This runs before the scene's range has been validated, hence the 64-bit index and the stop
	// at the end of the pool. With firstPass 5, passCount 4 and 7 passes in the frame, only 5 and
	// 6 are looked at; if one of them qualifies, the later validation still fails the record,
	// because 9 exceeds 7.
	for (int64_t p = scene.firstPass; p < int64_t(scene.firstPass) + scene.passCount; p++) {
		if (!SpecialFramePassInFrame(frame, int(p))) {
			break;
		}
		if (frame.Pass(int(p)).category == RPC_SPECIAL_EFFECTS) {
			found = int(p);
			count++;
		}
	}
	return count == 1 ? found : -1;
}

void SpecialFramePrepareEffects(const kaScenePacketFrame &frame, const scenePacket_s &scene, int sceneIndex, int pass) {
	classicSpecialFrameDomainView_s *record = SpecialFrameTake(scene, sceneIndex, CSF_SCOPE_SPECIAL_EFFECTS);
	if (record == nullptr) {
		return;
	}
	const viewDef_s *v = scene.view;
	if (!SpecialFramePlainWorldView(v) || v->request.viewID < 0) {
		SpecialFrameFail(*record, CSFF_UNSUPPORTED_VIEW, sceneIndex);
		return;
	}
	if (SpecialFrameValidateSceneRange(frame, *record, true)) {
		if (frame.Pass(pass).countsCategory != 0) {
			// Bits outside CLASSIC_SPECIAL_FRAME_EFFECT_BITS are dropped. If nothing is left the
			// record fails, because RecordOwned could never accept a claim against an empty mask.
			record->effectsMask = int32_t(scene.specialEffectsMask & uint32_t(CLASSIC_SPECIAL_FRAME_EFFECT_BITS));
			if (record->effectsMask == 0) {
				SpecialFrameFail(*record, CSFF_SPECIAL_EFFECT_STATE, sceneIndex);
				return;
			}
			record->firstPass = scene.firstPass;
			// The frame-wide mask collects only the effects of records that are about to be
			// committed.
			SpecialFrameState().stats.effectsMask |= record->effectsMask;
			SpecialFrameCommit(*record);
			return;
		}
	}
	if (record->failure == CSFF_UNAVAILABLE) {
		SpecialFrameFail(*record, CSFF_INVALID_PASS_RANGE, pass);
	}
}

// Moves one back end from pending to fallback. A back end that already owns the view or has
// declined it keeps its state, and the call is only counted as a duplicate.
void SpecialFrameDecline(classicSpecialFrameDomainView_s &record, int backend, int failure, int detail) {
	classicSpecialFrameDomainStats_s &stats = SpecialFrameState().stats;
	classicSpecialFrameDomainBackendState_s &b = record.backends[backend];
	if (b.state != CLASSIC_DOMAIN_PENDING) {
		stats.backends[backend].duplicate++;
		return;
	}
	b.state = CLASSIC_DOMAIN_FALLBACK;
	b.failure = classicSpecialFrameDomainFailure_t(failure);
	b.detail = detail;
	stats.backends[backend].fallbackViews++;
	// This total counts declines, not views: a record declined by both GL and Vulkan adds 2.
	stats.fallbackViews++;
	// Work is measured in surfaces, so special-effects records, whose surfaceCount stays 0, add
	// nothing here.
	stats.backends[backend].fallbackWork += record.surfaceCount;
}

// Indexed by the failure value, so the names must stand in the order of the enumeration and a new
// failure needs its name at the matching place.
const char *const specialFrameFailureNames[CSFF_NUM_FAILURES] = {
    "none",          "unavailable",          "scenePacketOverflow", "viewPoolOverflow", "unsupportedView",
    "invalidSceneRange", "invalidPassRange", "sourcePacketMismatch", "renderDemoState", "specialEffectState",
    "backendNotReady", "backendRejected",    "backendCoverageMismatch"};

} // namespace

const char *ClassicSpecialFrameDomainFailure_Name(int failure) {
	return ClassicDomain_EnumName(specialFrameFailureNames, CSFF_NUM_FAILURES, failure);
}

// Covers only what preparation decides. The view pointer, the failure and the back ends' states
// are left out, so claims and declines never change a record's hash and equal content hashes alike
// wherever the view lies in memory.
uint64_t R_ClassicSpecialFrameDomain_RecordHash(const classicSpecialFrameDomainView_s &view) {
	classicDomainHash_s h;
	h.Int32(view.scope);
	h.Int32(view.sceneIndex);
	h.Int32(view.firstPass);
	h.Int32(view.surfaceCount);
	h.Int32(view.drawPackets);
	h.Int32(view.passCount);
	h.Int32(view.demoFrame);
	h.Int32(view.effectsMask);
	return h.value;
}

void R_ClassicSpecialFrameDomain_ResetFrame() {
	classicSpecialFrameDomainState_s &s = SpecialFrameState();
	// Filling the state with zeros is valid only while it stays a trivially copyable type. Record
	// pointers handed out earlier still point into the pool, but their contents are gone.
	std::memset(&s, 0, sizeof(s));
	ClassicDomain_SetStatus(s.stats.status, "empty");
}

void R_ClassicSpecialFrameDomain_PrepareFrame(const kaScenePacketFrame &frame) {
	R_ClassicSpecialFrameDomain_ResetFrame();
	classicSpecialFrameDomainState_s &s = SpecialFrameState();
	classicSpecialFrameDomainStats_s &stats = s.stats;
	stats.prepared = true;
	stats.scenes = frame.NumScenes();
	// A frame whose packets cannot be trusted gets no records at all.
	if (frame.Stats().overflow != 0 || !frame.ValidateSortKeys()) {
		stats.failures[CSFF_SCENE_PACKET_OVERFLOW]++;
		stats.valid = false;
		stats.overflow = frame.Stats().overflow != 0;
		ClassicDomain_SetStatus(stats.status, "packet-invalid");
		return;
	}
	stats.valid = true;
	for (int i = 0; i < frame.NumScenes(); i++) {
		const scenePacket_s &scene = frame.Scene(i);
		// The two scopes are independent: a played-back scene with one special-effects pass takes
		// two records from the same pool.
		if (scene.renderDemoPlayback != 0) {
			SpecialFramePrepareRenderDemo(frame, scene, i);
		}
		const int effectsPass = SpecialFrameEffectsPass(frame, scene);
		if (effectsPass >= 0) {
			SpecialFramePrepareEffects(frame, scene, i, effectsPass);
		}
	}
	// Overflow is tested first because it outranks the readiness of the records that did fit.
	// Those stay in the pool and the lookups still find them.
	if (stats.overflow) {
		stats.valid = false;
		ClassicDomain_SetStatus(stats.status, "view-overflow");
	} else if (s.numViews == 0) {
		// No scene asked for either scope, which is an ordinary frame and not a failure.
		ClassicDomain_SetStatus(stats.status, "prepared");
	} else if (stats.readyViews == s.numViews) {
		ClassicDomain_SetStatus(stats.status, "ready");
	} else {
		ClassicDomain_SetStatus(stats.status, "fallback");
	}
}

// Points at the live counters, which go on changing as back ends report and are zeroed by the next
// reset. Copy them to keep a frame's numbers.
const classicSpecialFrameDomainStats_s *R_ClassicSpecialFrameDomain_Stats() { return &SpecialFrameState().stats; }

// Answers failed records as well, so check ready or ask ReadyForBackend before drawing from the
// result.
const classicSpecialFrameDomainView_s *R_ClassicSpecialFrameDomain_FindRenderDemoView(const viewDef_s *view) {
	return SpecialFrameFind(view, CSF_SCOPE_RENDER_DEMO);
}

const classicSpecialFrameDomainView_s *R_ClassicSpecialFrameDomain_FindMirelEffectsView(const viewDef_s *view) {
	return SpecialFrameFind(view, CSF_SCOPE_SPECIAL_EFFECTS);
}

bool R_ClassicSpecialFrameDomain_ReadyForBackend(const viewDef_s *view, classicSpecialFrameDomainScope_t scope,
                                                 classicDomainBackend_t backend) {
	const classicSpecialFrameDomainView_s *record = SpecialFrameFind(view, scope);
	if (record == nullptr || ClassicDomain_FaultInjected(CLASSIC_DOMAIN_FAULT_SPECIAL_FRAME) ||
	    !ClassicDomain_BackendValid(backend)) {
		return false;
	}
	// A view the back end already owns still answers true; only a failed preparation or an earlier
	// decline by this same back end rules it out. The other back end's state plays no part.
	return record->ready && record->backends[backend].state != CLASSIC_DOMAIN_FALLBACK;
}

// The meaning of reported depends on the scope: the number of surfaces drawn for a render demo, a
// set of effect bits for special effects. True means the claim was accepted, which includes a
// repeat of a finished claim and a partial effects claim.
bool R_ClassicSpecialFrameDomain_RecordOwned(const viewDef_s *view, classicSpecialFrameDomainScope_t scope,
                                             classicDomainBackend_t backend, int reported) {
	classicSpecialFrameDomainView_s *record = SpecialFrameFind(view, scope);
	if (record == nullptr || !record->ready || !ClassicDomain_BackendValid(backend)) {
		return false;
	}
	classicSpecialFrameDomainBackendState_s &b = record->backends[backend];
	classicSpecialFrameDomainBackendStats_s &counts = SpecialFrameState().stats.backends[backend];
	// A fallback is final for the frame: a late claim is rejected and does not take the view back.
	if (b.state == CLASSIC_DOMAIN_FALLBACK) {
		counts.rejected++;
		return false;
	}
	if (record->scope == CSF_SCOPE_RENDER_DEMO) {
		// The count must match exactly. A wrong one leaves the state as it was, so a pending view
		// can still be claimed correctly or declined afterwards. Testing this before the owned
		// state means that a wrong repeat counts as rejected and not as duplicate.
		if (reported != record->surfaceCount) {
			counts.rejected++;
			return false;
		}
		if (b.state == CLASSIC_DOMAIN_OWNED) {
			counts.duplicate++;
			return true;
		}
		b.reported = reported;
		b.state = CLASSIC_DOMAIN_OWNED;
		counts.ownedViews++;
		counts.ownedWork += reported;
		return true;
	}
	// Special effects: the bits may come in several claims; the pass is owned once all are in.
	if (reported == 0 || (reported & ~record->effectsMask) != 0) {
		counts.rejected++;
		return false;
	}
	if (b.state == CLASSIC_DOMAIN_OWNED) {
		counts.duplicate++;
		return true;
	}
	// Bits accumulate across calls: for mask 3, a report of 1 leaves the view pending and a
	// following 2 makes it owned. Repeating a bit while still pending changes nothing and is not
	// counted as a duplicate.
	b.reported |= reported;
	if ((b.reported & record->effectsMask) == record->effectsMask) {
		b.state = CLASSIC_DOMAIN_OWNED;
		counts.ownedViews++;
		// A completed effects pass is one unit of work however many bits it had, whereas a demo
		// view counts its surfaces.
		counts.ownedWork++;
	}
	return true;
}

// Unlike RecordOwned, this also accepts records that failed preparation. The failure number is
// stored as given, so pass a value of the domain's failure enumeration.
void R_ClassicSpecialFrameDomain_RecordBackendFallback(const viewDef_s *view, classicSpecialFrameDomainScope_t scope,
                                                       classicDomainBackend_t backend, int failure, int detail) {
	classicSpecialFrameDomainView_s *record = SpecialFrameFind(view, scope);
	if (record == nullptr || !ClassicDomain_BackendValid(backend)) {
		return;
	}
	SpecialFrameDecline(*record, backend, failure, detail);
}

// Call it after the back end's last claim of the frame, since a claim made later meets a fallback
// and is rejected. A second call finds nothing pending and changes nothing.
void R_ClassicSpecialFrameDomain_FinalizeBackendFrame(classicDomainBackend_t backend) {
	if (!ClassicDomain_BackendValid(backend)) {
		return;
	}
	classicSpecialFrameDomainState_s &s = SpecialFrameState();
	for (int i = 0; i < s.numViews && i < CLASSIC_SPECIAL_FRAME_MAX_VIEWS; i++) {
		classicSpecialFrameDomainView_s &record = s.views[i];
		// Skipping settled records here also keeps SpecialFrameDecline from counting each of them
		// as a duplicate.
		if (record.backends[backend].state != CLASSIC_DOMAIN_PENDING) {
			continue;
		}
		// A ready record still pending was not claimed, or only some of its effect bits were, so
		// it gets CSFF_BACKEND_REJECTED. A record that failed preparation passes on its own reason
		// and detail instead.
		if (record.ready) {
			SpecialFrameDecline(record, backend, CSFF_BACKEND_REJECTED, 0);
		} else {
			SpecialFrameDecline(record, backend, record.failure, record.detail);
		}
	}
}

void R_ClassicSpecialFrameDomain_PrintGfxInfo() {
	const classicSpecialFrameDomainStats_s &s = SpecialFrameState().stats;
	const classicSpecialFrameDomainBackendStats_s &gl = s.backends[CLASSIC_DOMAIN_GL];
	const classicSpecialFrameDomainBackendStats_s &vk = s.backends[CLASSIC_DOMAIN_VULKAN];
	// The GL and VK pairs read owned/fallback views. The casts make the mask and the hash match
	// the unsigned types that the format expects.
	common->Printf("Renderer shared special frame: requested=%d prepared=%d valid=%d overflow=%d scenes=%d "
	               "views=%d(demo=%d mirel=%d) ready=%d fallback=%d effectsMask=0x%x hash=%016llx status=%s GL=%d/%d "
	               "VK=%d/%d\n",
	               r_rendererSharedSpecialFrame.GetInteger() != 0 ? 1 : 0, s.prepared ? 1 : 0, s.valid ? 1 : 0,
	               s.overflow ? 1 : 0, s.scenes, s.views, s.renderDemoViews, s.effectsViews, s.readyViews,
	               s.fallbackViews, static_cast<unsigned>(s.effectsMask), static_cast<unsigned long long>(s.hash),
	               s.status, gl.ownedViews, gl.fallbackViews, vk.ownedViews, vk.fallbackViews);
}

/*
	Self-test. It works on the live state, so it clears the domain at its start and its end: the
	current frame's records are gone afterwards.
*/

namespace {

// A committed record of the self-test, made directly in the pool.
classicSpecialFrameDomainView_s &SpecialFrameSelfTestRecord(const viewDef_s *view,
                                                            classicSpecialFrameDomainScope_t scope, int surfaces,
                                                            int effectsMask) {
	classicSpecialFrameDomainState_s &s = SpecialFrameState();
	// The slot is taken directly, without the capacity and duplicate tests of SpecialFrameTake and
	// without its per-scope counters. The old numViews serves as slot, scene index and first pass,
	// so it is advanced only after these are set.
	classicSpecialFrameDomainView_s &record = s.views[s.numViews];
	std::memset(&record, 0, sizeof(record));
	record.view = view;
	record.scope = scope;
	record.sceneIndex = s.numViews;
	record.firstPass = s.numViews;
	record.surfaceCount = surfaces;
	record.drawPackets = surfaces;
	record.passCount = 1;
	record.demoFrame = scope == CSF_SCOPE_RENDER_DEMO ? 1 : 0;
	record.effectsMask = effectsMask;
	s.numViews++;
	s.stats.views++;
	SpecialFrameCommit(record);
	return record;
}

// Expects a freshly reset domain: the first check demands zero counters, and the totals at the end
// are exact numbers that earlier activity would upset.
bool SpecialFrameSelfTestChecks() {
	const classicSpecialFrameDomainState_s &s = SpecialFrameState();
	if (s.stats.prepared || s.stats.valid || s.numViews != 0 || s.stats.views != 0 ||
	    std::strcmp(s.stats.status, "empty") != 0) {
		return false;
	}
	if (std::strcmp(ClassicSpecialFrameDomainFailure_Name(CSFF_RENDER_DEMO_STATE), "renderDemoState") != 0 ||
	    std::strcmp(ClassicSpecialFrameDomainFailure_Name(CSFF_SPECIAL_EFFECT_STATE), "specialEffectState") != 0 ||
	    std::strcmp(ClassicSpecialFrameDomainFailure_Name(CSFF_NUM_FAILURES), "unknown") != 0) {
		return false;
	}
	// Two records that differ only in their effect bits must not hash alike.
	classicSpecialFrameDomainView_s probe = {};
	probe.scope = CSF_SCOPE_SPECIAL_EFFECTS;
	probe.effectsMask = 1;
	const uint64_t one = R_ClassicSpecialFrameDomain_RecordHash(probe);
	probe.effectsMask = 3;
	if (R_ClassicSpecialFrameDomain_RecordHash(probe) == one) {
		return false;
	}

	// The views are never filled in or read; their distinct addresses only serve as lookup keys.
	static viewDef_s demoView, effectsView;
	const classicSpecialFrameDomainView_s &demo =
	    SpecialFrameSelfTestRecord(&demoView, CSF_SCOPE_RENDER_DEMO, 3, 0);
	const classicSpecialFrameDomainView_s &effects =
	    SpecialFrameSelfTestRecord(&effectsView, CSF_SCOPE_SPECIAL_EFFECTS, 0, 3);
	const classicSpecialFrameDomainBackendStats_s &gl = s.stats.backends[CLASSIC_DOMAIN_GL];
	const classicSpecialFrameDomainBackendStats_s &vk = s.stats.backends[CLASSIC_DOMAIN_VULKAN];
	// The demo record has 3 surfaces, so GL's report of 3 owns it while Vulkan's 2 is rejected and
	// leaves Vulkan pending.
	if (!R_ClassicSpecialFrameDomain_RecordOwned(&demoView, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_GL, 3) ||
	    R_ClassicSpecialFrameDomain_RecordOwned(&demoView, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_VULKAN, 2)) {
		return false;
	}
	// First half of a split claim: bit 1 of mask 3 is accepted but does not yet own the pass. The
	// next report of 2 completes it.
	if (!R_ClassicSpecialFrameDomain_RecordOwned(&effectsView, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_VULKAN, 1) ||
	    effects.backends[CLASSIC_DOMAIN_VULKAN].state != CLASSIC_DOMAIN_PENDING) {
		return false;
	}
	if (!R_ClassicSpecialFrameDomain_RecordOwned(&effectsView, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_VULKAN, 2) ||
	    effects.backends[CLASSIC_DOMAIN_VULKAN].state != CLASSIC_DOMAIN_OWNED) {
		return false;
	}
	// Vulkan's rejected claim left the demo view pending, so this decline takes effect and adds
	// the view's 3 surfaces to the fallback work.
	R_ClassicSpecialFrameDomain_RecordBackendFallback(&demoView, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_VULKAN,
	                                                  CSFF_BACKEND_REJECTED, 7);
	const classicSpecialFrameDomainBackendState_s &demoVk = demo.backends[CLASSIC_DOMAIN_VULKAN];
	// GL ends with 3 surfaces of owned work; Vulkan with one effects pass owned, one rejected
	// claim and 3 surfaces of fallback work. GL was never told about the effects view, so that
	// must still be pending: one back end's claims do not touch the other's state.
	return demo.backends[CLASSIC_DOMAIN_GL].state == CLASSIC_DOMAIN_OWNED &&
	       demo.backends[CLASSIC_DOMAIN_GL].reported == 3 && demoVk.state == CLASSIC_DOMAIN_FALLBACK &&
	       demoVk.failure == CSFF_BACKEND_REJECTED && demoVk.detail == 7 &&
	       effects.backends[CLASSIC_DOMAIN_GL].state == CLASSIC_DOMAIN_PENDING &&
	       effects.backends[CLASSIC_DOMAIN_VULKAN].reported == 3 && gl.ownedViews == 1 && gl.ownedWork == 3 &&
	       gl.fallbackViews == 0 && gl.rejected == 0 && vk.ownedViews == 1 && vk.ownedWork == 1 && vk.rejected == 1 &&
	       vk.fallbackViews == 1 && vk.fallbackWork == 3 && vk.duplicate == 0 && s.stats.fallbackViews == 1 &&
	       s.stats.readyViews == 2;
}

} // namespace

// The checks report failure by returning, so the second reset runs whatever the result and no test
// record stays behind for the lookups to find.
bool RendererClassicSpecialFrameDomain_RunSelfTest() {
	R_ClassicSpecialFrameDomain_ResetFrame();
	const bool passed = SpecialFrameSelfTestChecks();
	R_ClassicSpecialFrameDomain_ResetFrame();
	return passed;
}
