/*
 * Keeps one static block of views, pooled draws and stats, and describes it to the shared
 * classic-domain code as a stream of pointers, sizes, reason codes and callbacks. A prepare call
 * hands that stream over; the callbacks then pick a scene's kind, take its draws from the pool and
 * seal its hash into the view head. The lookups, backend records and accessors work on the same
 * block, so the pointers they return show what the latest reset, prepare or record call left
 * there.
 */
#include "TestDomain.h"

#include <cstring>

#include "renderer/system/packets/ScenePacket.h"

namespace {

struct testDomainState_s {
	testDomainView_s views[CLASSIC_DOMAIN_MAX_VIEWS];
	int32_t numViews;
	testDomainDraw_s draws[TEST_DOMAIN_MAX_DRAWS];
	int32_t numDraws;
	testDomainStats_s stats;
	bool gate;
};
testDomainState_s state;

testDomainState_s &S(void *ctx) {
	return *static_cast<testDomainState_s *>(ctx);
}

// The cast holds only because head is the first member of testDomainView_s; a field put before it
// would shift each record read through a head.
testDomainView_s *Record(classicDomainViewHead_s *head) {
	return reinterpret_cast<testDomainView_s *>(head);
}

// Declared ahead because the prepareView callback, built inside MakeStream, needs the finished
// stream to report a failure.
const classicDomainViewStream_s &Stream();

classicDomainViewStream_s MakeStream() {
	classicDomainViewStream_s d = {};
	d.ctx = &state;
	d.views = &state.views[0].head;
	// The shared code is given a pointer to the first head only, so the step to the next one must
	// be the whole record's size.
	d.viewStride = sizeof(testDomainView_s);
	d.numViews = &state.numViews;
	d.head = &state.stats.head;
	d.scenes = &state.stats.scenes;
	d.considered = &state.stats.considered;
	d.consideredKind = state.stats.consideredKind;
	d.numKinds = TEST_DOMAIN_NUM_KINDS;
	d.readyViews = &state.stats.readyViews;
	d.fallbackViews = &state.stats.fallbackViews;
	d.failureCounts = state.stats.failures;
	d.numFailures = TDF_NUM_FAILURES;
	d.frameHash = &state.stats.frameHash;
	d.status = state.stats.status;
	d.coverage = state.stats.coverage;
	d.poolOverflowReason = TDF_VIEW_POOL_OVERFLOW;
	d.backendNotReadyReason = TDF_BACKEND_NOT_READY;
	d.backendMismatchReason = TDF_BACKEND_COVERAGE_MISMATCH;
	d.backendRejectedReason = TDF_BACKEND_REJECTED;
	d.isOverflowReason = [](void *, int reason) { return reason == TDF_DRAW_POOL_OVERFLOW; };
	d.numCounts = TEST_DOMAIN_NUM_COUNTS;
	// Rewinds the pool by its count alone; old packet indexes stay in the array until new draws
	// overwrite them.
	d.resetDomain = [](void *ctx) { S(ctx).numDraws = 0; };
	d.eligibleKind = [](void *ctx, const kaScenePacketFrame *frame, const scenePacket_s &scene, int) -> int {
		if (!S(ctx).gate) {
			return -1;
		}
		const int kind = scene.category == SPC_WORLD ? 0 : scene.category == SPC_SUBVIEW ? 1 : -1;
		if (kind < 0 || scene.passCount <= 0 || scene.firstPass < 0) {
			return -1;
		}
		// With no frame there are no passes to look at, so the category and a non-empty pass range
		// decide alone.
		if (frame == nullptr) {
			return kind;
		}
		// A pass range that does not fit inside the frame's passes makes the scene ineligible.
		if (int64_t(scene.firstPass) + scene.passCount > frame->NumPasses()) {
			return -1;
		}
		// The range check above keeps this int sum from overflowing. First pass 3 with 2 passes
		// reads passes 3 and 4 of a 5-pass frame; in a 4-pass frame 5 > 4 has already returned -1.
		for (int p = scene.firstPass; p < scene.firstPass + scene.passCount; p++) {
			if (frame->Pass(p).category == RPC_AMBIENT) {
				return kind;
			}
		}
		return -1;
	};
	d.initView = [](void *, classicDomainViewHead_s *head) {
		testDomainView_s *view = Record(head);
		view->firstDraw = -1;
		view->numDraws = 0;
		view->numPasses = 0;
		view->viewIdentity = 0;
	};
	d.prepareView = [](void *ctx, classicDomainViewHead_s *head, const kaScenePacketFrame *,
	                   const scenePacket_s &scene) -> bool {
		testDomainState_s &s = S(ctx);
		testDomainView_s *view = Record(head);
		const classicDomainViewStream_s &self = Stream();
		if (scene.legacyBridge) {
			ClassicDomain_FailView(self, head, TDF_UNSUPPORTED_VIEW, head->sceneIndex);
			return false;
		}
		const int count = scene.drawPacketCount < 0 ? 0 : scene.drawPacketCount;
		// Compared with the room left and before any draw is taken, so a failed view uses up no
		// pool slots. With 250 draws in use, a count of 6 fits and 7 fails.
		if (count > TEST_DOMAIN_MAX_DRAWS - s.numDraws) {
			ClassicDomain_FailView(self, head, TDF_DRAW_POOL_OVERFLOW, count);
			return false;
		}
		view->firstDraw = s.numDraws;
		view->numDraws = count;
		for (int i = 0; i < count; i++) {
			s.draws[s.numDraws++].packetIndex = scene.firstDrawPacket + i;
		}
		view->numPasses = scene.passCount;
		view->viewIdentity = scene.viewIdentity;
		// Must come after the draws, count and identity are set, since the hash reads all of them.
		// The pass count is not part of it.
		head->hash = TestDomain_RecordHash(view);
		return true;
	};
	// Drops the view's draw range but keeps its pass count and identity; the pool's own count does
	// not go back.
	d.clearChildren = [](void *, classicDomainViewHead_s *head) {
		testDomainView_s *view = Record(head);
		view->firstDraw = -1;
		view->numDraws = 0;
	};
	// The order, draws then passes, must match the array TestDomain_RecordOwned builds.
	d.viewCounts = [](void *, const classicDomainViewHead_s *head, int32_t *counts) {
		const testDomainView_s *view = reinterpret_cast<const testDomainView_s *>(head);
		counts[0] = view->numDraws;
		counts[1] = view->numPasses;
	};
	return d;
}

const classicDomainViewStream_s &Stream() {
	// Built once, on the first call. prepareView may call Stream() because it runs only after this
	// initialisation has ended.
	static const classicDomainViewStream_s stream = MakeStream();
	return stream;
}

const testDomainView_s *AsView(const classicDomainViewHead_s *head) {
	return reinterpret_cast<const testDomainView_s *>(head);
}

} // namespace

void TestDomain_SetGate(bool on) {
	// No callback changes the gate, so it holds across frames, and views already prepared keep
	// their result.
	state.gate = on;
}

void TestDomain_ResetFrame() {
	ClassicDomain_ResetFrame(Stream());
}

void TestDomain_PrepareFrame(const kaScenePacketFrame &frame) {
	ClassicDomain_PrepareFrame(Stream(), frame);
}

void TestDomain_PrepareScenes(const scenePacket_s *scenes, int numScenes, bool overflow) {
	classicDomainSceneSource_s source = {};
	source.scenes = scenes;
	source.numScenes = numScenes;
	source.overflow = overflow;
	ClassicDomain_PrepareFrame(Stream(), source);
}

const testDomainStats_s *TestDomain_Stats() {
	return &state.stats;
}

int TestDomain_NumViews() {
	return state.numViews;
}

const testDomainView_s *TestDomain_ViewByIndex(int index) {
	return AsView(ClassicDomain_ViewByIndex(Stream(), index));
}

const testDomainView_s *TestDomain_ViewForScenePacket(int sceneIndex) {
	return AsView(ClassicDomain_ViewForScenePacket(Stream(), sceneIndex));
}

const testDomainView_s *TestDomain_FindView(const viewDef_s *view) {
	return AsView(ClassicDomain_FindView(Stream(), view));
}

const testDomainDraw_s *TestDomain_ViewDraw(const testDomainView_s *view, int index) {
	// Draws are given out only while the view is ready.
	if (view == nullptr || !view->head.ready) {
		return nullptr;
	}
	return ClassicDomain_Child(state.views, state.numViews, view, view->firstDraw, view->numDraws, state.draws,
	                           state.numDraws, index);
}

bool TestDomain_ReadyForBackend(const viewDef_s *view, int backend) {
	return ClassicDomain_ReadyForBackend(ClassicDomain_FindView(Stream(), view), backend, 0);
}

bool TestDomain_RecordOwned(const viewDef_s *view, int backend, int draws, int passes,
                            classicDomainRepeatClaim_t repeat) {
	const int32_t counts[TEST_DOMAIN_NUM_COUNTS] = {draws, passes};
	return ClassicDomain_RecordOwned(Stream(), view, backend, counts, repeat);
}

void TestDomain_RecordBackendFallback(const viewDef_s *view, int backend, int reason, int detail) {
	ClassicDomain_RecordBackendFallback(Stream(), view, backend, reason, detail);
}

const classicDomainCoverage_s *TestDomain_BackendCoverage(int backend) {
	return ClassicDomain_BackendCoverage(state.stats.coverage, backend);
}

// The order of the values is part of the hash. A view with 3 draws feeds its kind, 3, the
// identity, 1.5 and then three packet indexes. With no draws the loop does not run, so a firstDraw
// of -1 is never used as an index.
uint64_t TestDomain_RecordHash(const testDomainView_s *view) {
	classicDomainHash_s hash;
	hash.Int32(view->head.kind);
	hash.Int32(view->numDraws);
	hash.Uint64(view->viewIdentity);
	hash.Float(0.5f * float(view->numDraws));
	for (int i = 0; i < view->numDraws; i++) {
		hash.Int32(state.draws[view->firstDraw + i].packetIndex);
	}
	return hash.value;
}
