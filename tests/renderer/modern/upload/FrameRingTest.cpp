// The frame ring's arena: offsets, refusals and counters of Allocate, one request sequence a row.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/modern/UploadManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

struct Request {
	int size, alignment;
	int offset; // -1: refused
	bool wouldWrap;
};

struct Row {
	const char *name;
	int capacity;
	std::vector<Request> requests;
	int used, highWater;
	uint32_t overflowBytes;
};

} // namespace

TEST(FrameRingTest, AllocateFitsPadsAndRefusesAsTheRingSays) {
	const Row rows[] = {
	    {"an exact fit, then nothing", 256, {{256, 1, 0, false}, {1, 1, -1, true}}, 256, 256, 1},
	    {"two halves", 256, {{128, 4, 0, false}, {128, 4, 128, false}, {1, 1, -1, true}}, 256, 256, 1},
	    // What does not fit the rest of the ring is refused though it fits the ring; smaller still fits.
	    {"a wrap", 256, {{200, 1, 0, false}, {100, 1, -1, true}, {56, 1, 200, false}}, 256, 256, 100},
	    {"alignment padding", 256, {{1, 1, 0, false}, {16, 16, 16, false}, {3, 8, 32, false}}, 35, 35, 0},
	    // Padding to the alignment takes the ring past its end though the bytes alone would fit.
	    {"alignment padding at the end", 256, {{250, 1, 0, false}, {4, 16, -1, true}, {6, 2, 250, false}}, 256, 256,
	     4},
	    {"an alignment of 0 or less is 1", 16, {{3, 0, 0, false}, {3, -8, 3, false}}, 6, 6, 0},
	    {"larger than the ring", 256, {{100, 1, 0, false}, {257, 1, -1, false}, {156, 1, 100, false}}, 256, 256, 257},
	    {"no size", 256, {{0, 1, -1, false}, {-5, 1, -1, false}}, 0, 0, 0},
	    {"no ring", 0, {{1, 1, -1, false}}, 0, 0, 1},
	    {"an alignment past the ring", 256, {{1, 1, 0, false}, {1, 1 << 30, -1, true}}, 1, 1, 1},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		kaRingBuffer ring;
		ring.Init(row.capacity, false);
		for (size_t i = 0; i < row.requests.size(); i++) {
			const Request &r = row.requests[i];
			bool wouldWrap = !r.wouldWrap;
			EXPECT_EQ(ring.Allocate(r.size, r.alignment, wouldWrap), r.offset) << "request " << i;
			EXPECT_EQ(wouldWrap, r.wouldWrap) << "request " << i;
		}
		EXPECT_EQ(ring.Used(), row.used);
		EXPECT_EQ(ring.HighWater(), row.highWater);
		EXPECT_EQ(ring.OverflowBytes(), row.overflowBytes);
		// The next frame starts empty.
		ring.BeginFrame();
		EXPECT_EQ(ring.Used(), 0);
		EXPECT_EQ(ring.HighWater(), 0);
		EXPECT_EQ(ring.OverflowBytes(), 0u);
		bool wouldWrap = true;
		EXPECT_EQ(ring.Allocate(row.capacity, 1, wouldWrap), row.capacity > 0 ? 0 : -1);
		EXPECT_FALSE(wouldWrap);
	}
}

} // namespace VELMOR_FILE_SCOPE
