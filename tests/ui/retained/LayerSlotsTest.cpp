// The host's layer slots as renderers claim, trim and free them, and the layer cache's limit and
// eviction, on the recording host with BeginLayer and TrimLayer scripted.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LayerRecordingHost.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::COMPOSITION_LEASES;
using velmor::ui::CompositionLeaseTable;
using Renderer = velmor::ui::detail::Renderer;

const char *const CANNOT_ALLOCATE = "Cannot allocate retained composition layer";
constexpr uint32_t SLOTS = COMPOSITION_LEASES - 1;

// Gives the renderer a cache entry over a slot it holds, used last at use.
void Cache(Renderer &renderer, uint32_t slot, uint64_t use) {
	Renderer::CachedLayer entry;
	entry.key = {{0, 1}, {slot, 1}};
	entry.slot = slot;
	entry.lastUse = use;
	renderer.layerCache.push_back(entry);
	(*renderer.leases)[slot].cached = true;
}

TEST(RetainedLayerSlots, CacheLimitFollowsTheMemoryBudget) {
	struct Case {
		const char *name;
		int32_t width, height;
		int32_t foreignWidth, foreignHeight; // another view's cached slot, 0 for none
		size_t limit;
	};
	const std::vector<Case> cases = {
	    {"1920 x 1080: 32 layers fit, at most 8", 1920, 1080, 0, 0, 8},
	    {"3840 x 2160: 8 fit, 8 - 6", 3840, 2160, 0, 0, 2},
	    {"7680 x 4320: 2 fit, none", 7680, 4320, 0, 0, 0},
	    {"3840 x 2160 beside another view's cached 1920 x 1080: 7 fit", 3840, 2160, 1920, 1080, 1},
	    {"1920 x 1080 beside another view's cached 1920 x 1080: 31 fit", 1920, 1080, 1920, 1080, 8},
	    {"another view's cached layer as large as the budget", 640, 480, 8192, 8192, 0},
	    {"an empty viewport counts as one pixel", 0, 0, 0, 0, 8},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		LayerRecordingHost host;
		LayerView view(host, c.width, c.height);
		LayerView other(host, c.foreignWidth, c.foreignHeight);
		if (c.foreignWidth != 0) {
			const uint32_t slot = other.renderer.AllocateSlot(false);
			ASSERT_NE(slot, 0u);
			Cache(other.renderer, slot, 1);
			// The renderer's own cached layers do not count against it.
			EXPECT_EQ(other.renderer.LayerCacheLimit(), c.foreignWidth == 8192 ? 0u : 8u);
		}
		EXPECT_EQ(view.renderer.LayerCacheLimit(), c.limit);
	}
}

TEST(RetainedLayerSlots, ClaimsPreferTheSameSizeThenUnusedThenOtherSizes) {
	LayerRecordingHost host;
	host.frame = 7;
	LayerView view(host, 800, 600);
	LayerView other(host, 800, 600);
	CompositionLeaseTable &table = *view.renderer.leases;
	table[4] = {nullptr, 640, 480, 3, false};
	table[9] = {nullptr, 800, 600, 3, false};
	table[12] = {nullptr, 320, 200, 7, false}; // touched this frame: not taken at another size
	EXPECT_EQ(view.renderer.AllocateSlot(false), 9u);
	EXPECT_EQ(view.renderer.AllocateSlot(false), 1u);
	EXPECT_EQ(table[9].renderer, &view.renderer);
	EXPECT_EQ(table[9].frame, 7u);
	// All the never-used slots gone, the other size not touched this frame is next.
	for (uint32_t slot = 1; slot <= SLOTS; slot++) {
		if (table[slot].renderer == nullptr && table[slot].width == 0) {
			table[slot].renderer = &other.renderer;
		}
	}
	host.calls.clear();
	EXPECT_EQ(view.renderer.AllocateSlot(false), 4u);
	EXPECT_EQ(host.calls, (std::vector<std::string>{"RenderFrame", "BeginLayer 4 800x600"}));
	EXPECT_EQ((std::pair{table[4].width, table[4].height}), (std::pair{800, 600}));
	EXPECT_EQ(view.statistics.peakLayerTargets, 3u);
	for (CompositionLeaseTable::value_type &lease : table) {
		lease.Free();
	}
}

TEST(RetainedLayerSlots, AllSlotsOwnedEvictsTheOwnOldestCachedLayerAndRetries) {
	LayerRecordingHost host;
	LayerView view(host, 1920, 1080);
	for (uint32_t i = 0; i < SLOTS; i++) {
		ASSERT_EQ(view.renderer.AllocateSlot(false), i + 1);
	}
	Cache(view.renderer, 20, 5);
	Cache(view.renderer, 8, 2);
	Cache(view.renderer, 30, 2); // as old as slot 8, but later in the cache
	view.renderer.replayable = true;
	EXPECT_EQ(view.renderer.AllocateSlot(false), 8u);
	ASSERT_EQ(view.renderer.layerCache.size(), 2u);
	EXPECT_EQ(view.renderer.layerCache[0].slot, 20u);
	EXPECT_EQ(view.renderer.layerCache[1].slot, 30u);
	EXPECT_FALSE((*view.renderer.leases)[8].cached);
	EXPECT_FALSE(view.renderer.replayable);
	EXPECT_FALSE(view.renderer.failure);
}

TEST(RetainedLayerSlots, IdleSlotsAreTrimmedAndRetriedOnceThenTheClaimFails) {
	LayerRecordingHost host;
	host.frame = 5;
	LayerView view(host, 1280, 720);
	LayerView other(host, 1280, 720);
	CompositionLeaseTable &table = *view.renderer.leases;
	// Every slot but two idle ones is another view's, none of them cached.
	for (uint32_t slot = 1; slot <= SLOTS; slot++) {
		table[slot] = {&other.renderer, 1280, 720, 4, false};
	}
	table[3] = {nullptr, 640, 480, 4, false};
	table[5] = {nullptr, 1920, 1080, 2, false};
	host.refuseAll = true;
	host.trims = true;
	EXPECT_EQ(view.renderer.AllocateSlot(false), 0u);
	EXPECT_EQ(host.trimmed, (std::vector<uint32_t>{3, 5}));
	EXPECT_EQ(host.CountPrefix("TrimLayer"), 2); // the retry trims nothing more
	EXPECT_EQ((std::pair{table[3].width, table[3].height}), (std::pair{1, 1}));
	EXPECT_EQ(table[5].frame, 5u);
	EXPECT_EQ(host.Logged(CANNOT_ALLOCATE), 1);
	EXPECT_TRUE(view.renderer.failure);
	// Until the frame starts again nothing more is tried.
	host.calls.clear();
	EXPECT_EQ(view.renderer.AllocateSlot(false), 0u);
	EXPECT_TRUE(host.calls.empty());

	// A slot trimmed this frame is not offered at its new size in the same frame...
	host.refuseAll = false;
	view.renderer.failure = false;
	host.calls.clear();
	EXPECT_EQ(view.renderer.AllocateSlot(false), 0u);
	EXPECT_EQ(host.CountPrefix("BeginLayer"), 0);
	// ...but is in the next.
	host.frame = 6;
	view.renderer.failure = false;
	EXPECT_EQ(view.renderer.AllocateSlot(false), 3u);
	for (CompositionLeaseTable::value_type &lease : table) {
		lease.Free();
	}
}

TEST(RetainedLayerSlots, ReleaseFreesOnlyTheRenderersOwnSlots) {
	struct Case {
		const char *name;
		uint32_t slot;
		bool foreign;
		bool cached;
		bool freed;
		bool replayable;
	};
	const std::vector<Case> cases = {
	    {"own slot", 6, false, false, true, true},
	    {"own cached slot: the recorded frame may show it", 6, false, true, true, false},
	    {"another renderer's slot", 6, true, true, false, true},
	    {"slot 0", 0, false, false, false, true},
	    {"slot 49", 49, false, false, false, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		LayerRecordingHost host;
		LayerView view(host, 64, 64);
		LayerView other(host, 64, 64);
		CompositionLeaseTable &table = *view.renderer.leases;
		table[6] = {c.foreign ? &other.renderer : &view.renderer, 64, 64, 1, c.cached};
		view.renderer.replayable = true;
		view.renderer.ReleaseSlot(c.slot);
		EXPECT_EQ(table[6].renderer == nullptr, c.freed);
		EXPECT_EQ(view.renderer.replayable, c.replayable);
		if (c.freed) {
			EXPECT_FALSE(table[6].cached);
			EXPECT_EQ((std::pair{table[6].width, table[6].frame}), (std::pair{64, uint64_t(1)})); // kept for reuse
		}
		table[6].Free();
	}
}

TEST(RetainedLayerSlots, EvictingAnotherViewsCachedLayerStopsThatViewsReplay) {
	LayerRecordingHost host;
	LayerView first(host, 1280, 720);
	LayerView second(host, 1280, 720);
	const uint32_t held = second.renderer.AllocateSlot(false);
	ASSERT_EQ(held, 1u);
	Cache(second.renderer, held, 1);
	second.renderer.replayable = true;
	second.renderer.recording = true;
	for (uint32_t i = 1; i < SLOTS; i++) {
		ASSERT_NE(first.renderer.AllocateSlot(false), 0u);
	}
	EXPECT_EQ(first.renderer.AllocateSlot(false), held);
	EXPECT_TRUE(second.renderer.layerCache.empty());
	// Its recorded frame would composite from a slot that now holds the first view's drawing.
	EXPECT_FALSE(second.renderer.replayable);
	EXPECT_FALSE(second.renderer.recording);
	EXPECT_EQ((*first.renderer.leases)[held].renderer, &first.renderer);

	// A cached mark that no cache entry backs cannot keep the claim looping.
	first.renderer.ReleaseSlot(held);
	(*first.renderer.leases)[held] = {&second.renderer, 1280, 720, 1, true};
	host.refuseAll = true;
	EXPECT_EQ(first.renderer.AllocateSlot(false), 0u);
	EXPECT_EQ(host.Logged(CANNOT_ALLOCATE), 1);
	EXPECT_FALSE((*first.renderer.leases)[held].cached);
	for (CompositionLeaseTable::value_type &lease : *first.renderer.leases) {
		lease.Free();
	}
}

TEST(RetainedLayerSlots, ANewViewportSizeEmptiesTheCache) {
	LayerRecordingHost host;
	LayerView view(host, 1280, 720);
	const uint32_t slot = view.renderer.AllocateSlot(false);
	Cache(view.renderer, slot, 1);
	const uint64_t generation = view.renderer.viewportGeneration;
	view.renderer.replayable = true;
	view.renderer.SetViewportSize(1280, 720);
	EXPECT_EQ(view.renderer.layerCache.size(), 1u);
	EXPECT_TRUE(view.renderer.replayable);
	view.renderer.SetViewportSize(1920, 1080);
	EXPECT_TRUE(view.renderer.layerCache.empty());
	EXPECT_EQ((*view.renderer.leases)[slot].renderer, nullptr);
	EXPECT_EQ(view.renderer.viewportGeneration, generation + 1);
	EXPECT_FALSE(view.renderer.replayable);
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
