// The vertex cache in virtual memory, without a GL context: placement of temporaries in the frame
// buffer and its overflow, the release of freed entries one full frame later, the owners' pointers,
// the errors with their texts, and the report lines of "listVertexCache" and r_showVertexCache.
// The buffer-object side runs on llvmpipe in tests/display/VertexCacheDisplayTest.cpp.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CmdSystem.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/VertexCacheTestAccess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using access = VertexCacheTestAccess;

// Equal to 2048 * 1024, the "2048k" of the listing. The overflow cases work at this exact edge, so
// a change of the cache's frame buffer size has to be followed here.
const int FRAME_BUFFER_BYTES = 2097152;

// Gives each test a newly started cache, a known frame count and an empty capture of the console.
class VertexCacheTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedFrameCount = tr.frameCount;
		// A fixed start makes the stamps independent of the tests that ran before. The count
		// belongs to the shared renderer state, which is why TearDown puts the old one back.
		tr.frameCount = 100;
		vertexCache.Init();
		// Drops what the start printed, such as the virtual memory warning, so a test sees only
		// its own output.
		Common().Clear();
	}
	void TearDown() override {
		// The owners' variables were the test body's locals.
		access::ForgetOwners();
		vertexCache.Shutdown();
		tr.frameCount = savedFrameCount;
	}
	// Closes the frame and starts the next, as the back end's frame completion does.
	static void NextFrame() {
		// EndFrame has to see the count of the frame being closed, so the increment comes second.
		// From 100, two calls close the frames 100 and 101 and leave the count at 102.
		vertexCache.EndFrame();
		tr.frameCount++;
	}
	// Every line printed since the last Clear, in order.
	std::vector<std::string> Lines() {
		// The newline that ends the output gives no extra empty entry, while a blank line in the
		// middle is kept as an empty string.
		std::vector<std::string> lines;
		std::istringstream in(Common().Output());
		for (std::string line; std::getline(in, line);) {
			lines.push_back(line);
		}
		return lines;
	}

	ScopedConsoleSystems console;
	int savedFrameCount = 0;
	// The fill of 7 lets a test recognise copied data in the cache's memory. The 64 spare bytes
	// keep the largest request, one byte more than a frame buffer, inside the source.
	std::vector<uint8_t> bytes = std::vector<uint8_t>(FRAME_BUFFER_BYTES + 64, 7);
};

// The cases share one fixture, but the loop at the end restarts the cache before each, so offsets
// and live counts begin afresh. The frame count is not reset and runs on from case to case, so
// stamps are compared only with FrameStamp().
TEST_F(VertexCacheTest, EdgeCases) {
	const struct {
		const char *what;
		// A failed ASSERT returns from this function alone, so the remaining cases still run.
		std::function<void()> run;
	} cases[] = {
	    {"an allocation of 0 bytes writes null and makes nothing",
	     [this] {
		     vertCache_s marker;
		     // The slot starts out non-null, so finding null afterwards proves that Alloc wrote
		     // it.
		     vertCache_s *slot = &marker;
		     const int live = access::StaticEntriesLive();
		     vertexCache.Alloc(bytes.data(), 0, &slot);
		     EXPECT_EQ(slot, nullptr);
		     EXPECT_EQ(access::StaticEntriesLive(), live);
		     EXPECT_EQ(vertexCache.AllocFrameTemp(bytes.data(), 0), nullptr);
		     EXPECT_EQ(access::FrameBufferFill(), 0);
	     }},
	    {"vertex temporaries start at multiples of 16, index ones at multiples of 4",
	     [this] {
		     for (const bool index : {false, true}) {
			     for (int i = 0; i < 3; i++) {
				     const vertCache_s *temp = vertexCache.AllocFrameTemp(bytes.data(), 1, index);
				     ASSERT_NE(temp, nullptr);
				     EXPECT_EQ(temp->state, VCS_TEMPORARY);
				     EXPECT_TRUE(vertexCache.IsFrameTemporary(temp));
				     // One byte each time, so only the rounding moves the offset: 0, 16, 32 for
				     // vertices and 0, 4, 8 for indexes. The NextFrame after each round gives the
				     // second one an empty buffer.
				     EXPECT_EQ(temp->offset, i * (index ? 4 : 16)) << index;
				     EXPECT_EQ(temp->isIndex, index);
				     // The pointer of a temporary is the base of the whole frame buffer, and its
				     // own data begins at offset bytes from there.
				     EXPECT_EQ(temp->clientMemory, access::FrameBuffer(access::FrameSlot())->clientMemory);
				     EXPECT_EQ(temp->clientMemory[temp->offset], 7);
			     }
			     NextFrame();
		     }
	     }},
	    {"a temporary that overflows the frame buffer is a static entry and later ones still fit",
	     [this] {
		     ASSERT_EQ(vertexCache.AllocFrameTemp(bytes.data(), 1)->offset, 0);
		     // The one byte before it has used 16, so a request for the full size no longer fits,
		     // though it would in an empty buffer.
		     const vertCache_s *big = vertexCache.AllocFrameTemp(bytes.data(), FRAME_BUFFER_BYTES);
		     ASSERT_NE(big, nullptr);
		     EXPECT_EQ(big->state, VCS_STATIC);
		     EXPECT_EQ(big->size, FRAME_BUFFER_BYTES);
		     EXPECT_EQ(big->clientMemory[FRAME_BUFFER_BYTES - 1], 7);
		     EXPECT_TRUE(access::Pending(big)); // freed at once, drawn from until its slot retires
		     EXPECT_TRUE(vertexCache.IsFrameTemporary(big));
		     // The overflow takes nothing from the frame buffer, so the fill is still that of the
		     // first temporary.
		     EXPECT_EQ(access::FrameBufferFill(), 16);
		     // Its 100 bytes are rounded up to 112, and 16 + 112 = 128 is where the next one
		     // starts.
		     const vertCache_s *small = vertexCache.AllocFrameTemp(bytes.data(), 100);
		     EXPECT_EQ(small->state, VCS_TEMPORARY);
		     EXPECT_EQ(small->offset, 16);
		     // Exactly full is no overflow.
		     const vertCache_s *rest = vertexCache.AllocFrameTemp(bytes.data(), FRAME_BUFFER_BYTES - 128);
		     EXPECT_EQ(rest->state, VCS_TEMPORARY);
		     EXPECT_EQ(rest->offset, 128);
		     // Turned on only here, so that each of the two frame ends below prints its report.
		     // The first must carry the overflow mark and the second must not, as the mark belongs
		     // to one frame.
		     ScopedCVar show(kaVertexCache::r_showVertexCache, "1");
		     Common().Clear();
		     NextFrame();
		     EXPECT_NE(Common().Output().find("(OVERFLOW)"), std::string::npos) << Common().Output();
		     Common().Clear();
		     NextFrame();
		     EXPECT_EQ(Common().Output().find("(OVERFLOW)"), std::string::npos) << Common().Output();
	     }},
	    {"an entry freed between the frames seeing N-1 and N goes at the one seeing N+1",
	     [this] {
		     vertCache_s *slot = nullptr;
		     vertexCache.Alloc(bytes.data(), 64, &slot);
		     ASSERT_NE(slot, nullptr);
		     vertCache_s *entry = slot;
		     EXPECT_FALSE(vertexCache.IsFrameTemporary(entry));
		     // A new entry is stamped two frames back, so allocation alone does not make it look
		     // touched in the current frame.
		     EXPECT_EQ(entry->lastUsedFrame, access::FrameStamp() - 2);
		     NextFrame(); // sees N-1
		     const int live = access::StaticEntriesLive();
		     vertCache_s marker;
		     // With the count at 105 here, the frame end seeing 105 leaves the entry pending and
		     // the one seeing 106 releases it.
		     vertexCache.Free(entry);
		     EXPECT_EQ(slot, entry); // Free leaves the owner's variable alone
		     // Were the release to null the owner's variable, this pointer to the marker would be
		     // lost and the last check would fail.
		     slot = &marker;
		     NextFrame(); // sees N
		     EXPECT_EQ(entry->state, VCS_STATIC);
		     EXPECT_TRUE(access::Pending(entry));
		     // A pending entry still counts as live; the number falls only at the release.
		     EXPECT_EQ(access::StaticEntriesLive(), live);
		     NextFrame(); // sees N+1
		     EXPECT_EQ(entry->state, VCS_FREE);
		     EXPECT_FALSE(access::Pending(entry));
		     EXPECT_EQ(entry->clientMemory, nullptr);
		     EXPECT_EQ(access::StaticEntriesLive(), live - 1);
		     EXPECT_EQ(slot, &marker); // nor does the release
	     }},
	    {"PurgeAll nulls every live owner and leaves the frame buffers",
	     [this] {
		     vertCache_s *slots[3] = {};
		     // The loop variable must be a reference, because the cache keeps the address it is
		     // given and later writes null through it. The third entry is an index one, so both
		     // kinds are purged.
		     for (vertCache_s *&slot : slots) {
			     vertexCache.Alloc(bytes.data(), 32, &slot, &slot == &slots[2]);
			     ASSERT_NE(slot, nullptr);
		     }
		     vertexCache.PurgeAll();
		     for (vertCache_s *slot : slots) {
			     EXPECT_EQ(slot, nullptr);
		     }
		     // The two left are the frame buffers, which are static entries themselves.
		     EXPECT_EQ(access::StaticEntriesLive(), 2);
		     EXPECT_NE(access::FrameBuffer(0), nullptr);
		     EXPECT_NE(vertexCache.AllocFrameTemp(bytes.data(), 8), nullptr);
	     }},
	    {"freeing null does nothing", [] { EXPECT_NO_THROW(vertexCache.Free(nullptr)); }},
	    {"a second EndFrame at one frame count retires the slot just filled",
	     [this] {
		     // Counting before the call, unlike NextFrame, lets both EndFrame calls see the same
		     // number. They then pick the same slot, and what was freed or placed in between goes
		     // at once instead of a frame later.
		     tr.frameCount++;
		     vertexCache.EndFrame();
		     vertCache_s *slot = nullptr;
		     vertexCache.Alloc(bytes.data(), 64, &slot);
		     vertCache_s *entry = slot;
		     vertexCache.Free(entry);
		     const vertCache_s *temp = vertexCache.AllocFrameTemp(bytes.data(), 64);
		     vertexCache.EndFrame(); // the same frame count, as a capture loop's
		     EXPECT_EQ(entry->state, VCS_FREE);
		     // The temporary's record is back at the head of the free list, and the buffer is empty.
		     EXPECT_EQ(vertexCache.AllocFrameTemp(bytes.data(), 8), temp);
		     EXPECT_EQ(temp->offset, 0);
	     }},
	    {"touching stamps the entry with the frame, and leaves a freed one to its release",
	     [this] {
		     vertCache_s *slot = nullptr;
		     vertexCache.Alloc(bytes.data(), 64, &slot);
		     NextFrame();
		     vertexCache.Touch(slot);
		     EXPECT_EQ(slot->lastUsedFrame, access::FrameStamp());
		     EXPECT_TRUE(access::Live(slot));
		     // A draw touching the overflow of its temporary, as the surface caches' draws do.
		     vertCache_s *big = vertexCache.AllocFrameTemp(bytes.data(), FRAME_BUFFER_BYTES + 1);
		     // The entry has already been freed once. If Touch moved it back among the live ones,
		     // nothing would free it again and it would stay for good.
		     vertexCache.Touch(big);
		     EXPECT_TRUE(access::Pending(big));
		     NextFrame();
		     NextFrame();
		     EXPECT_EQ(big->state, VCS_FREE);
		     // Two frame buffers and the touched entry, which was never freed.
		     EXPECT_EQ(access::StaticEntriesLive(), 3);
	     }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Entries left over from the case before still point at its dead local variables, so they
		// must be forgotten before Shutdown.
		access::ForgetOwners();
		vertexCache.Shutdown();
		vertexCache.Init();
		c.run();
	}
}

TEST_F(VertexCacheTest, BadSizesAndEntriesRaiseTheirErrors) {
	vertCache_s *slot = nullptr;
	vertexCache.Alloc(bytes.data(), 64, &slot);
	vertCache_s *released = slot;
	vertexCache.Free(released);
	// Two frame ends are needed before the freed entry is really released and its record reads
	// VCS_FREE.
	NextFrame();
	NextFrame();
	ASSERT_EQ(released->state, VCS_FREE);
	// Temporaries take their records from a free list of their own, so this one cannot reuse the
	// released static record, and both bad pointers stay distinct.
	vertCache_s *temp = vertexCache.AllocFrameTemp(bytes.data(), 16);
	const struct {
		std::function<void()> call;
		// Selects both the exception type and the list the text must be in. Null shows why it is
		// kept per call: Touch raises an ordinary error for it, Position a fatal one.
		bool fatal;
		const char *message;
	} cases[] = {
	    {[&] { vertexCache.Alloc(bytes.data(), -1, &slot); }, false, "kaVertexCache::Alloc: size = -1\n"},
	    {[&] { vertexCache.AllocFrameTemp(bytes.data(), -1); }, false, "kaVertexCache::AllocFrameTemp: size = -1\n"},
	    {[&] { vertexCache.Touch(nullptr); }, false, "kaVertexCache Touch: NULL pointer"},
	    {[&] { vertexCache.Free(released); }, true, "kaVertexCache Free: freed pointer"},
	    {[&] { vertexCache.Free(temp); }, true, "kaVertexCache Free: temporary pointer"},
	    {[&] { vertexCache.Touch(released); }, true, "kaVertexCache Touch: freed pointer"},
	    {[&] { vertexCache.Touch(temp); }, true, "kaVertexCache Touch: temporary pointer"},
	    {[&] { vertexCache.Position(nullptr); }, true, "kaVertexCache::Position: bad vertCache_t"},
	    {[&] { vertexCache.Position(released); }, true, "kaVertexCache::Position: bad vertCache_t"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		// The lists are compared whole, so an error left from the previous call, or a second
		// report from this one, would fail the check.
		Common().Clear();
		if (c.fatal) {
			EXPECT_THROW(c.call(), kaFatalErrorForTest);
			EXPECT_EQ(Common().fatalErrors, std::vector<std::string>{c.message});
		} else {
			EXPECT_THROW(c.call(), kaException);
			EXPECT_EQ(Common().errors, std::vector<std::string>{c.message});
		}
	}
	// Nothing was made or lost on the way.
	EXPECT_EQ(access::StaticEntriesLive(), 2);
	EXPECT_EQ(released->state, VCS_FREE);
	EXPECT_EQ(temp->state, VCS_TEMPORARY);
}

TEST_F(VertexCacheTest, TheStartAndTheListingReportVirtualMemory) {
	vertexCache.Shutdown();
	Common().Clear();
	// Both variables are set between Shutdown and Init because it is Init that corrects them:
	// index buffers go from 2 to 0 and the megabytes from 3 up to 8, without a message of their
	// own.
	ScopedCVar indexes(r_useIndexBuffers, "2");
	ScopedCVar megs(kaVertexCache::r_vertexBufferMegs, "3");
	vertexCache.Init();
	EXPECT_EQ(Common().Output(), "WARNING: vertex array range in virtual memory (SLOW)\n");
	EXPECT_EQ(r_useIndexBuffers.GetInteger(), 0);
	EXPECT_EQ(kaVertexCache::r_vertexBufferMegs.GetInteger(), 8);
	EXPECT_FALSE(vertexCache.IsFast());

	vertCache_s *slots[3] = {};
	for (vertCache_s *&slot : slots) {
		vertexCache.Alloc(bytes.data(), 16, &slot);
	}
	vertexCache.AllocFrameTemp(bytes.data(), 16);
	Common().Clear();
	// Three entries and two frame buffers leave 1024 - 5 = 1019 static records, and the single
	// temporary leaves 1024 - 1 = 1023 dynamic ones.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "listVertexCache");
	// The frame buffers are on no list; each block of records has 1024.
	EXPECT_EQ(Lines(), (std::vector<std::string>{"8 megs working set", "2 dynamic temp buffers of 2048k",
	                                             "    3 active static headers", " 1019 free static headers",
	                                             " 1023 free dynamic headers", "Vertex cache is in virtual memory (SLOW)",
	                                             "Index buffers are not used."}));
	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "listCmds listVertexCache");
	EXPECT_NE(Common().Output().find("listVertexCache"), std::string::npos) << Common().Output();
	EXPECT_NE(Common().Output().find("lists vertex cache"), std::string::npos) << Common().Output();
}

TEST_F(VertexCacheTest, TheUsageLineCountsEachFramesAllocations) {
	ScopedCVar show(kaVertexCache::r_showVertexCache, "1");
	// Closes the frame of the start, so the counters begin at zero for the allocations below; the
	// line it prints is cleared away.
	NextFrame();
	Common().Clear();
	vertCache_s *slots[2] = {};
	for (vertCache_s *&slot : slots) {
		vertexCache.Alloc(bytes.data(), 4096, &slot);
	}
	// Only one of the two entries is touched, which sets the used figure, 1=4k, apart from the
	// allocated one, 2=8k.
	vertexCache.Touch(slots[1]);
	// Three times 2048 plus the 1000 index bytes make 7144, which is cut to 6k.
	for (int i = 0; i < 3; i++) {
		vertexCache.AllocFrameTemp(bytes.data(), 2048);
	}
	vertexCache.AllocFrameTemp(bytes.data(), 1000, true); // 1000 bytes count, 0k of them
	NextFrame();
	// A frame without allocations: the per-frame figures return to zero, while the total stays at
	// four entries, 2 * 2048k + 2 * 4k = 4104k.
	NextFrame();
	// Sizes divided by 1024, cut: the frame buffers are the live entries' first 4096k.
	EXPECT_EQ(Lines(), (std::vector<std::string>{
	                       "vertex dynamic:4=6k, static alloc:2=8k used:1=4k total:4=4104k",
	                       "vertex dynamic:0=0k, static alloc:0=0k used:0=0k total:4=4104k",
	                   }));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
