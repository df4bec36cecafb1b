/*
 * Turns a frame's scenes into a bounded pool of view records, then tracks for GL and Vulkan
 * separately whether each record was owned or declined. Preparation comes first: it resets the
 * domain's state, fills the pool through the domain's callbacks, then derives validity, the frame
 * hash and the status. Back-end reports come afterwards, since they find their record by view
 * pointer and move its state away from pending once. The state is reached through the pointers in
 * the stream descriptor, so the functions themselves keep none between calls. The texture table at
 * the end follows the same frame rhythm, with a generation number that makes old handles stop
 * resolving.
 */
#include "renderer/classic/domains/ClassicDomainFrame.h"

#include <cstring>

#include "renderer/images/Image.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

const char *ClassicDomainBackend_Name(int backend) {
	switch (backend) {
	case CLASSIC_DOMAIN_GL:
		return "GL";
	case CLASSIC_DOMAIN_VULKAN:
		return "Vulkan";
	default:
		return "unknown";
	}
}

void ClassicDomain_CopyViewRects(const viewDef_s *view, int32_t viewport[4], int32_t scissor[4], float projection[16]) {
	if (view == nullptr) {
		std::memset(viewport, 0, sizeof(int32_t) * 4);
		std::memset(scissor, 0, sizeof(int32_t) * 4);
		std::memset(projection, 0, sizeof(float) * 16);
		return;
	}
	const kaScreenRect *rects[2] = {&view->viewportRect, &view->clipRect};
	int32_t *outs[2] = {viewport, scissor};
	// Both rectangles go out as left, bottom, right, top, so they hold corner coordinates and not
	// a width and height.
	for (int i = 0; i < 2; i++) {
		outs[i][0] = rects[i]->left;
		outs[i][1] = rects[i]->bottom;
		outs[i][2] = rects[i]->right;
		outs[i][3] = rects[i]->top;
	}
	std::memcpy(projection, view->projectionMat, sizeof(float) * 16);
}

void ClassicDomain_SetStatus(char *status, const char *text) {
	if (status == nullptr) {
		return;
	}
	if (text == nullptr) {
		text = "";
	}
	size_t length = std::strlen(text);
	// At most 95 characters are kept, so the fill below has at least one zero byte to write as the
	// terminator. A 100-character text gives 95 characters and one zero. Clearing the whole tail
	// also removes what a longer earlier status left behind.
	if (length > size_t(CLASSIC_DOMAIN_STATUS_SIZE - 1)) {
		length = CLASSIC_DOMAIN_STATUS_SIZE - 1;
	}
	std::memcpy(status, text, length);
	std::memset(status + length, 0, CLASSIC_DOMAIN_STATUS_SIZE - length);
}

const classicDomainCoverage_s *ClassicDomain_BackendCoverage(const classicDomainCoverage_s coverage[2], int backend) {
	// Static, because its address is returned and must stay valid after the call.
	static const classicDomainCoverage_s zero = {};
	if (coverage == nullptr || !ClassicDomain_BackendValid(backend)) {
		return &zero;
	}
	return &coverage[backend];
}

namespace {

// Steps in bytes by the stride because a domain's records may be larger than the shared head;
// plain pointer arithmetic on the head type would land inside a record. The index is not checked
// here, so callers bound it with NumViews or the pool limit first.
classicDomainViewHead_s *ViewAt(const classicDomainViewStream_s &d, int index) {
	return reinterpret_cast<classicDomainViewHead_s *>(reinterpret_cast<uint8_t *>(d.views) +
	                                                   size_t(index) * d.viewStride);
}

// The stored count is clamped to 0..64, so loops that use it stay inside the pool even if the
// domain's counter holds something else.
int NumViews(const classicDomainViewStream_s &d) {
	const int n = *d.numViews;
	if (n < 0) {
		return 0;
	}
	return n < CLASSIC_DOMAIN_MAX_VIEWS ? n : CLASSIC_DOMAIN_MAX_VIEWS;
}

// A reason outside the domain's table is dropped without a count, so reasons must lie in
// 0..numFailures-1 to show up in the statistics.
void CountFailure(const classicDomainViewStream_s &d, int reason) {
	if (d.failureCounts != nullptr && reason >= 0 && reason < d.numFailures) {
		d.failureCounts[reason]++;
	}
}

bool IsOverflowReason(const classicDomainViewStream_s &d, int reason) {
	if (reason == d.poolOverflowReason) {
		return true;
	}
	return d.isOverflowReason != nullptr && d.isOverflowReason(d.ctx, reason);
}

// Bounds each loop over the fixed eight-entry count arrays, whatever the domain declared.
int NumCounts(const classicDomainViewStream_s &d) {
	if (d.numCounts < 0) {
		return 0;
	}
	return d.numCounts < CLASSIC_DOMAIN_MAX_COUNTS ? d.numCounts : CLASSIC_DOMAIN_MAX_COUNTS;
}

void ViewCounts(const classicDomainViewStream_s &d, const classicDomainViewHead_s *view,
                int32_t (&counts)[CLASSIC_DOMAIN_MAX_COUNTS]) {
	// Cleared first, so a domain without the callback, or one that fills only some entries, yields
	// zeros for the rest. The callback must not write more than CLASSIC_DOMAIN_MAX_COUNTS values.
	std::memset(counts, 0, sizeof(counts));
	if (d.viewCounts != nullptr) {
		d.viewCounts(d.ctx, view, counts);
	}
}

classicDomainViewHead_s *FindRecord(const classicDomainViewStream_s &d, const viewDef_s *view) {
	// A record may itself hold a null view, so without this test a null lookup could match it.
	if (view == nullptr) {
		return nullptr;
	}
	const int n = NumViews(d);
	for (int i = 0; i < n; i++) {
		classicDomainViewHead_s *record = ViewAt(d, i);
		if (record != nullptr && record->view == view) {
			return record;
		}
	}
	return nullptr;
}

uint64_t ViewBit(const classicDomainViewStream_s &d, const classicDomainViewHead_s *view) {
	const int index = ClassicDomain_ViewIndex(d, view);
	// With a pool of 64 the index is 0..63 and each record has its own bit: index 5 gives 0x20. A
	// record outside the pool adds no bit.
	return index < 0 ? 0 : uint64_t(1) << (index % 64);
}

// The first report for a back end stands; later ones only count as duplicates.
void Fallback(const classicDomainViewStream_s &d, classicDomainViewHead_s *view, int backend, int reason, int detail) {
	classicDomainCoverage_s &coverage = d.coverage[backend];
	if (view->state[backend] != CLASSIC_DOMAIN_PENDING) {
		coverage.duplicate++;
		return;
	}
	// 0 stands for no failure in a record, so a decline reported without a reason is stored under
	// the domain's rejected reason.
	if (reason == 0) {
		reason = d.backendRejectedReason;
	}
	view->state[backend] = CLASSIC_DOMAIN_FALLBACK;
	view->backendFailure[backend] = reason;
	view->backendDetail[backend] = detail;
	coverage.fallbackMask |= ViewBit(d, view);
	coverage.fallbackViews++;
	int32_t counts[CLASSIC_DOMAIN_MAX_COUNTS];
	// These are the prepared counts, not those a back end claimed, so the sums show the work the
	// shared path gave up.
	ViewCounts(d, view, counts);
	const int numCounts = NumCounts(d);
	for (int i = 0; i < numCounts; i++) {
		coverage.fallbackSums[i] += counts[i];
	}
	if (reason == d.backendMismatchReason) {
		coverage.mismatches++;
	}
	// The failure table is shared by both back ends and by preparation, so a view declined by GL
	// and by Vulkan counts twice. The frame's fallbackViews is not touched here; it covers
	// preparation only.
	CountFailure(d, reason);
}

} // namespace

classicDomainSceneSource_s ClassicDomain_SceneSource(const kaScenePacketFrame &frame) {
	classicDomainSceneSource_s source = {};
	source.frame = &frame;
	int n = frame.NumScenes();
	if (n < 0) {
		n = 0;
	}
	if (n > SCENE_PACKET_MAX_SCENES) {
		n = SCENE_PACKET_MAX_SCENES;
	}
	source.numScenes = n;
	// Preparation indexes onward from this address, so the frame's scenes must lie contiguously in
	// memory.
	source.scenes = n > 0 ? &frame.Scene(0) : nullptr;
	source.overflow = frame.Stats().overflow != 0;
	return source;
}

void ClassicDomain_ResetFrame(const classicDomainViewStream_s &d, const char *resetStatus) {
	// Read before the count is set to 0 below, since it decides which records are cleared. Only
	// the shared heads are wiped here; the domain's own fields are left to its callbacks.
	const int n = NumViews(d);
	for (int i = 0; i < n; i++) {
		classicDomainViewHead_s *view = ViewAt(d, i);
		if (view != nullptr) {
			std::memset(view, 0, sizeof(*view));
		}
	}
	*d.numViews = 0;
	// Runs before the shared statistics are cleared, so anything the callback writes into those
	// fields is lost.
	if (d.resetDomain != nullptr) {
		d.resetDomain(d.ctx);
	}
	std::memset(d.head, 0, sizeof(*d.head));
	*d.scenes = 0;
	*d.considered = 0;
	if (d.consideredKind != nullptr && d.numKinds > 0) {
		std::memset(d.consideredKind, 0, sizeof(int32_t) * size_t(d.numKinds));
	}
	*d.readyViews = 0;
	*d.fallbackViews = 0;
	if (d.failureCounts != nullptr && d.numFailures > 0) {
		std::memset(d.failureCounts, 0, sizeof(int32_t) * size_t(d.numFailures));
	}
	*d.frameHash = 0;
	std::memset(d.coverage, 0, sizeof(classicDomainCoverage_s) * CLASSIC_DOMAIN_NUM_BACKENDS);
	ClassicDomain_SetStatus(d.status, resetStatus);
}

// Raises fallbackViews on each call, which is how PrepareFrame learns that a callback has already
// failed its view. Call it once per failed view, or the view is counted twice.
void ClassicDomain_FailView(const classicDomainViewStream_s &d, classicDomainViewHead_s *view, int reason, int detail) {
	if (view == nullptr) {
		return;
	}
	view->failure = reason;
	view->failureDetail = detail;
	view->ready = false;
	view->hash = 0;
	if (d.clearChildren != nullptr) {
		d.clearChildren(d.ctx, view);
	}
	(*d.fallbackViews)++;
	CountFailure(d, reason);
	if (IsOverflowReason(d, reason)) {
		d.head->overflow = true;
	}
}

// Feeds the fields in a fixed order, and changing that order changes the hash. Views enter by
// scene index and not by pointer, and failureDetail stays out. It has to run after the last view
// is settled, because a failure rewrites ready, failure and hash.
uint64_t ClassicDomain_FrameHash(const classicDomainViewStream_s &d) {
	classicDomainHash_s hash;
	hash.Int32(*d.scenes);
	hash.Int32(*d.considered);
	for (int i = 0; d.consideredKind != nullptr && i < d.numKinds; i++) {
		hash.Int32(d.consideredKind[i]);
	}
	const int n = NumViews(d);
	for (int i = 0; i < n; i++) {
		const classicDomainViewHead_s *view = ViewAt(d, i);
		hash.Int32(view->sceneIndex);
		hash.Int32(view->kind);
		hash.Bool(view->ready);
		hash.Int32(view->failure);
		hash.Uint64(view->hash);
	}
	return hash.value;
}

void ClassicDomain_PrepareFrame(const classicDomainViewStream_s &d, const classicDomainSceneSource_s &source) {
	ClassicDomain_ResetFrame(d);
	d.head->prepared = true;
	*d.scenes = source.numScenes;
	// Set after the reset, which cleared it. From here on the shared code only raises the flag, so
	// an overflow in the source lasts for the whole frame.
	d.head->overflow = source.overflow;

	for (int i = 0; source.scenes != nullptr && i < source.numScenes; i++) {
		const scenePacket_s &scene = source.scenes[i];
		const int kind = d.eligibleKind(d.ctx, source.frame, scene, i);
		if (kind < 0) {
			continue;
		}
		// A view definition gets one record even when several scenes refer to it; the first scene
		// wins. The test comes before the considered count, so repeats are not counted.
		if (FindRecord(d, scene.view) != nullptr) {
			continue;
		}
		(*d.considered)++;
		// A kind at or above numKinds is still prepared and counted in the total, but not per
		// kind.
		if (d.consideredKind != nullptr && kind < d.numKinds) {
			d.consideredKind[kind]++;
		}
		if (*d.numViews >= CLASSIC_DOMAIN_MAX_VIEWS) {
			// No record to fail: the view is drawn by the classic path.
			CountFailure(d, d.poolOverflowReason);
			(*d.fallbackViews)++;
			d.head->overflow = true;
			continue;
		}
		classicDomainViewHead_s *view = ViewAt(d, *d.numViews);
		(*d.numViews)++;
		// The slot may hold an earlier frame's data. Zeroing the head also sets both back ends to
		// pending, which the ownership protocol needs for its first report.
		std::memset(view, 0, sizeof(*view));
		view->view = scene.view;
		view->sceneIndex = i;
		view->kind = kind;
		if (d.initView != nullptr) {
			d.initView(d.ctx, view);
		}
		// Remembered to tell two kinds of refusal apart. If prepareView returns false and the
		// count has risen, FailView already ran; if it has not, the view is failed below with
		// reason 0.
		const int32_t fallbackBefore = *d.fallbackViews;
		if (d.prepareView(d.ctx, view, source.frame, scene)) {
			view->ready = true;
			(*d.readyViews)++;
		} else if (*d.fallbackViews == fallbackBefore) {
			// A preparation that declined without naming a reason still fails the view.
			ClassicDomain_FailView(d, view, 0, 0);
		}
	}

	// One failed view is enough to make the frame invalid. With three views considered, two ready
	// and one failed, valid is false and the status becomes "mixed-view-fallback"; with none ready
	// it would be "fallback".
	d.head->valid = !d.head->overflow && *d.fallbackViews == 0;
	*d.frameHash = ClassicDomain_FrameHash(d);
	if (*d.considered == 0) {
		ClassicDomain_SetStatus(d.status, "empty");
	} else if (d.head->valid) {
		ClassicDomain_SetStatus(d.status, "ready");
	} else if (*d.readyViews > 0) {
		ClassicDomain_SetStatus(d.status, "mixed-view-fallback");
	} else {
		ClassicDomain_SetStatus(d.status, "fallback");
	}
}

void ClassicDomain_PrepareFrame(const classicDomainViewStream_s &d, const kaScenePacketFrame &frame) {
	ClassicDomain_PrepareFrame(d, ClassicDomain_SceneSource(frame));
}

const classicDomainViewHead_s *ClassicDomain_ViewByIndex(const classicDomainViewStream_s &d, int index) {
	if (index < 0 || index >= NumViews(d)) {
		return nullptr;
	}
	return ViewAt(d, index);
}

// Returns null for a scene that was skipped as ineligible, dropped because the pool was full, or
// whose view already had a record from an earlier scene.
const classicDomainViewHead_s *ClassicDomain_ViewForScenePacket(const classicDomainViewStream_s &d, int sceneIndex) {
	const int n = NumViews(d);
	for (int i = 0; i < n; i++) {
		const classicDomainViewHead_s *view = ViewAt(d, i);
		if (view->sceneIndex == sceneIndex) {
			return view;
		}
	}
	return nullptr;
}

const classicDomainViewHead_s *ClassicDomain_FindView(const classicDomainViewStream_s &d, const viewDef_s *view) {
	return FindRecord(d, view);
}

int ClassicDomain_ViewIndex(const classicDomainViewStream_s &d, const classicDomainViewHead_s *view) {
	if (view == nullptr || d.views == nullptr || d.viewStride == 0) {
		return -1;
	}
	// Compared as integers because the pointer may not belong to the pool at all. With a stride of
	// 200, an address 400 bytes past the base is index 2, valid only when at least three views are
	// in use; 410 bytes is no record start and gives -1.
	const uintptr_t at = reinterpret_cast<uintptr_t>(view);
	const uintptr_t base = reinterpret_cast<uintptr_t>(d.views);
	if (at < base || (at - base) % d.viewStride != 0) {
		return -1;
	}
	const uintptr_t index = (at - base) / d.viewStride;
	return index < uintptr_t(NumViews(d)) ? int(index) : -1;
}

// Checks run in a fixed order: back end, record, repeat, readiness, counts. A claim passes only if
// it reports exactly the prepared work; otherwise the view moves to fallback for this back end. An
// unknown view returns false without touching a counter, unlike RecordBackendFallback.
bool ClassicDomain_RecordOwned(const classicDomainViewStream_s &d, const viewDef_s *viewDef, int backend,
                               const int32_t *counts, classicDomainRepeatClaim_t repeat) {
	if (!ClassicDomain_BackendValid(backend)) {
		return false;
	}
	classicDomainViewHead_s *view = FindRecord(d, viewDef);
	if (view == nullptr) {
		return false;
	}
	const int numCounts = NumCounts(d);
	// Null counts are treated as a claim of zero work, which matches only a view prepared with all
	// counts 0.
	int32_t reported[CLASSIC_DOMAIN_MAX_COUNTS] = {};
	for (int i = 0; counts != nullptr && i < numCounts; i++) {
		reported[i] = counts[i];
	}
	classicDomainCoverage_s &coverage = d.coverage[backend];
	// Tested before readiness and counts so that a repeat can neither change the state nor add to
	// the sums again.
	if (view->state[backend] != CLASSIC_DOMAIN_PENDING) {
		coverage.duplicate++;
		if (repeat == CLASSIC_DOMAIN_REPEAT_FALSE || view->state[backend] != CLASSIC_DOMAIN_OWNED) {
			return false;
		}
		for (int i = 0; i < numCounts; i++) {
			if (view->reported[backend][i] != reported[i]) {
				return false;
			}
		}
		return true;
	}
	if (!view->ready) {
		// The detail carries the preparation's own failure reason, so the cause stays visible
		// behind the general not-ready reason.
		Fallback(d, view, backend, d.backendNotReadyReason, view->failure);
		return false;
	}
	int32_t prepared[CLASSIC_DOMAIN_MAX_COUNTS];
	ViewCounts(d, view, prepared);
	for (int i = 0; i < numCounts; i++) {
		// The first difference settles it. Prepared counts 3 and 10 against reported 3 and 9
		// decline the view, and without a mismatchDetail callback the detail is 3.
		if (reported[i] != prepared[i]) {
			const int detail = d.mismatchDetail != nullptr ? d.mismatchDetail(d.ctx, reported, prepared) : reported[0];
			Fallback(d, view, backend, d.backendMismatchReason, detail);
			return false;
		}
	}
	view->state[backend] = CLASSIC_DOMAIN_OWNED;
	for (int i = 0; i < numCounts; i++) {
		// Kept so that a later claim can be compared with this one.
		view->reported[backend][i] = reported[i];
		coverage.ownedSums[i] += prepared[i];
	}
	coverage.ownedMask |= ViewBit(d, view);
	coverage.ownedViews++;
	return true;
}

void ClassicDomain_RecordBackendFallback(const classicDomainViewStream_s &d, const viewDef_s *viewDef, int backend,
                                         int reason, int detail) {
	if (!ClassicDomain_BackendValid(backend)) {
		return;
	}
	classicDomainViewHead_s *view = FindRecord(d, viewDef);
	if (view == nullptr) {
		// No record exists to hold a state, so the report is visible only in this counter.
		d.coverage[backend].untracked++;
		return;
	}
	Fallback(d, view, backend, reason, detail);
}

bool ClassicDomain_FaultInjected(int faultBit) {
	return faultBit != 0 && (r_rendererSharedFaultInject.GetInteger() & faultBit) != 0;
}

bool ClassicDomain_ReadyForBackend(const classicDomainViewHead_s *view, int backend, int faultBit) {
	if (view == nullptr || !view->ready || !ClassicDomain_BackendValid(backend)) {
		return false;
	}
	// Owned still passes, so asking again after a successful claim gives the same answer; only a
	// fallback closes the view for this back end.
	if (view->state[backend] == CLASSIC_DOMAIN_FALLBACK) {
		return false;
	}
	return !ClassicDomain_FaultInjected(faultBit);
}

bool ClassicDomain_ChildInRange(int parentIndex, int parentsInUse, int32_t first, int32_t count, int index,
                                int childrenInUse) {
	if (parentIndex < 0 || parentIndex >= parentsInUse) {
		return false;
	}
	if (index < 0 || index >= count) {
		return false;
	}
	// The whole range must fit, not just the requested child: first 10 and count 4 need 14
	// children in use, and with 13 even index 0 is refused. The sum is taken in 64 bits because
	// two large 32-bit values could overflow.
	if (first < 0 || int64_t(first) + int64_t(count) > int64_t(childrenInUse)) {
		return false;
	}
	return true;
}

classicDomainTextureHandle ClassicDomain_EncodeTextureHandle(uint32_t generation, int index) {
	if (generation == 0 || index < 0 || index >= CLASSIC_DOMAIN_MAX_TEXTURES) {
		return 0;
	}
	// Storing index + 1 keeps the low half nonzero. Generation 3 with index 0 gives
	// 0x0000000300000001.
	return (uint64_t(generation) << 32) | uint64_t(uint32_t(index) + 1u);
}

uint64_t ClassicDomain_ImageIdentityStamp(const kaImage *image) {
	return image != nullptr ? image->resourceIdentity : 0;
}

// Old entries stay in memory, but their handles carry the previous generation and no longer
// resolve. A table whose generation is still 0 needs this call before Append can hand out handles.
void classicDomainTextureTable_s::ResetFrame() {
	numEntries = 0;
	generation = ClassicDomain_NextGeneration(generation);
}

classicDomainTextureHandle classicDomainTextureTable_s::Append(const kaImage *image, uint64_t nameHash,
                                                               int32_t textureObject, int32_t width, int32_t height,
                                                               bool loaded, bool defaulted, bool dynamic) {
	if (image == nullptr || numEntries < 0 || numEntries >= CLASSIC_DOMAIN_MAX_TEXTURES) {
		return 0;
	}
	// Encoded before numEntries advances, so the handle's index is the slot filled below. A
	// refused handle leaves the table unchanged.
	const classicDomainTextureHandle handle = ClassicDomain_EncodeTextureHandle(generation, numEntries);
	if (handle == 0) {
		return 0;
	}
	classicDomainTextureEntry_s &entry = entries[numEntries++];
	entry.handle = handle;
	entry.image = image;
	entry.identityStamp = ClassicDomain_ImageIdentityStamp(image);
	entry.nameHash = nameHash;
	entry.textureObject = textureObject;
	entry.width = width;
	entry.height = height;
	entry.loaded = loaded;
	entry.defaulted = defaulted;
	entry.dynamic = dynamic;
	return handle;
}

const classicDomainTextureEntry_s *classicDomainTextureTable_s::Resolve(classicDomainTextureHandle handle) const {
	if (handle == 0 || ClassicDomain_TextureHandleGeneration(handle) != generation) {
		return nullptr;
	}
	const int index = ClassicDomain_TextureHandleIndex(handle);
	if (index < 0 || index >= CLASSIC_DOMAIN_MAX_TEXTURES || index >= numEntries) {
		return nullptr;
	}
	const classicDomainTextureEntry_s &entry = entries[index];
	// The generation and index already match here; this catches an image reloaded since Append.
	// The stamp is read through the stored pointer, so the image object must still exist when a
	// handle is resolved.
	if (entry.handle != handle || entry.image == nullptr ||
	    ClassicDomain_ImageIdentityStamp(entry.image) != entry.identityStamp) {
		return nullptr;
	}
	return &entry;
}
