// The upload manager on llvmpipe: the path each device and setting gives, the ring's packing and
// refusals, the static buffer pool, a resize on the running device, and the fence waits and
// failures that llvmpipe never shows (it signals every frame fence at once), reached through the
// manager's test seams.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "platform/Sys.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Set for the child process; UploadManagerDisplayChild.Run skips itself when it is missing.
const char uploadManagerScenario[] = "VELMOR_UPLOAD_MANAGER_SCENARIO";

// Counts overlapping matches as well, since the search resumes one character after each hit: "aa"
// is found twice in "aaa".
int Count(const std::string &text, const std::string &part) {
	int n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
		n++;
	}
	return n;
}

// Asks the driver for the size instead of trusting the manager's statistics. If the query fails
// the result stays -1, which matches no expected size.
GLint BufferSize(GLuint name) {
	GLint size = -1;
	glBindBuffer(GL_ARRAY_BUFFER, name);
	glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	// Bound behind the vertex cache's filter.
	vertexCache.InvalidateBufferBindings();
	return size;
}

// The fence answers: the timeouts asked for, and what a poll, a 1 ms wait and a longer wait get.
std::vector<uint64_t> seamTimeouts;
// With these starting answers polls and 1 ms waits time out and a longer wait succeeds, so a busy
// buffer becomes free at the first long slice.
uint32_t seamPoll = GL_TIMEOUT_EXPIRED;
uint32_t seamShortWait = GL_TIMEOUT_EXPIRED;
uint32_t seamLongWait = GL_CONDITION_SATISFIED;
// Stands in for glClientWaitSync. Timeouts are in nanoseconds: 0 is a poll, up to 1000000 (1 ms)
// is a short wait, and 100000000 (100 ms) gets the long answer. Each request is recorded in order,
// so a test can check the whole sequence.
uint32_t SeamClientWaitSync(void *, uint32_t, uint64_t timeout) {
	seamTimeouts.push_back(timeout);
	return timeout == 0 ? seamPoll : (timeout <= 1000000 ? seamShortWait : seamLongWait);
}

// Values are strings because they go in through SetCVarString, including ones outside the accepted
// range.
struct uploadSetup_s {
	const char *megs = "16";
	const char *frameBuffers = "4";
	const char *persistent = "1";
};

// The cvars are set before the init that has to obey them, and the log is cleared in between, so
// what the caller then finds in it comes from this init alone.
void Restart(FakeCommon &fake, const renderBackendCaps_s &caps, const uploadSetup_s &setup = uploadSetup_s()) {
	cvarSystem->SetCVarString("r_rendererUploadMegs", setup.megs);
	cvarSystem->SetCVarString("r_rendererUploadFrameBuffers", setup.frameBuffers);
	cvarSystem->SetCVarString("r_rendererUploadPersistent", setup.persistent);
	fake.Clear();
	R_RendererUpload_Init(caps);
}

// An empty frame: it moves the manager on to another buffer and lets it pick up changed settings,
// without any allocation.
void Frame(int frame) {
	R_RendererUpload_BeginFrame(frame);
	R_RendererUpload_EndFrame();
}

// Starts the manager again and again with other settings, capabilities and forced failures, and
// checks the log line, the statistics and the storage query against each other.
void PathsAndClamps(FakeCommon &fake) {
	const renderBackendCaps_s device = glConfig.backendCaps;
	// A reference to the live statistics, not a copy, so each check below sees the values after
	// the latest call.
	const rendererUploadStats_s &s = *R_RendererUpload_Stats();

	// The last two cases pin the clamps. Asking for 0 MB and 20 buffers gives 1 MB and 8; asking
	// for 1000 MB and 1 buffer gives 128 MB and 3.
	const struct {
		const char *what;
		bool vbo;
		uploadSetup_s setup;
		const char *line;
		int ringBytes;
		int buffers;
	} cases[] = {
	    {"default", true, {}, "GL45 persistent-mapped capable legacy bridge, frameStream=persistent, staticAllocator=yes, buffers=4, ring=16384KB, sync=yes", 16 << 20, 4},
	    {"no persistence", true, {"16", "4", "0"}, "streaming legacy bridge, frameStream=map-range, staticAllocator=yes, buffers=4, ring=16384KB, sync=no", 16 << 20, 4},
	    {"no buffer objects", false, {}, "disabled legacy bridge, frameStream=disabled, staticAllocator=no, buffers=0, ring=0KB, sync=no", 0, 0},
	    {"below the ranges", true, {"0", "20", "0"}, "streaming legacy bridge, frameStream=map-range, staticAllocator=yes, buffers=8, ring=1024KB", 1 << 20, 8},
	    {"above the ranges", true, {"1000", "1", "0"}, "streaming legacy bridge, frameStream=map-range, staticAllocator=yes, buffers=3, ring=131072KB", 128 << 20, 3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh copy for each case, so that switching vbo off in one doesn't carry over to the
		// next.
		renderBackendCaps_s caps = device;
		caps.vbo = c.vbo;
		Restart(fake, caps, c.setup);
		EXPECT_NE(fake.Output().find(std::string("Renderer upload manager: ") + c.line), std::string::npos)
		    << fake.Output();
		EXPECT_EQ(s.ringBytes, c.ringBytes);
		EXPECT_EQ(s.frameBufferCount, c.buffers);
		EXPECT_EQ(R_RendererUpload_FrameCapacity(), c.ringBytes);
		EXPECT_EQ(s.frameStream, c.vbo);
		EXPECT_EQ(R_RendererUpload_StaticBufferAllocatorAvailable(), c.vbo);
		EXPECT_TRUE(fake.warnings.empty()) << fake.WarningLines();
		rendererUploadStorage_t storage = {};
		EXPECT_EQ(R_RendererUpload_QueryStorage(storage), c.vbo);
		if (c.vbo) {
			EXPECT_EQ(storage.ringBytes, uint32_t(c.ringBytes));
			EXPECT_EQ(storage.frameBufferCount, uint32_t(c.buffers));
			// Live storage has a nonzero generation, which leaves 0 free to mean none.
			EXPECT_NE(storage.generation, 0u);
		}
	}

	// Without buffer objects nothing is taken, and a name freed is deleted at once.
	renderBackendCaps_s noBuffers = device;
	noBuffers.vbo = false;
	Restart(fake, noBuffers);
	const char data[64] = {};
	rendererUploadAllocation_s allocation;
	Frame(1);
	EXPECT_FALSE(R_RendererUpload_AllocFrameTemp(data, 16, 16, allocation));
	uint32_t name = 0;
	EXPECT_FALSE(R_RendererUpload_AllocStaticBuffer(data, 16, false, false, name));
	GLuint own = 0;
	// The manager hands out no names in this mode, so one is made directly. It is bound once
	// because glIsBuffer is false for a generated name that was never bound, and the check below
	// would then prove nothing.
	glGenBuffers(1, &own);
	glBindBuffer(GL_ARRAY_BUFFER, own);
	glBufferData(GL_ARRAY_BUFFER, 16, data, GL_STATIC_DRAW);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	vertexCache.InvalidateBufferBindings();
	// The free call zeroes the variable it is given, so the name stays in own for the glIsBuffer
	// check.
	name = own;
	R_RendererUpload_FreeStaticBuffer(name, 16, false);
	EXPECT_EQ(name, 0u);
	EXPECT_FALSE(glIsBuffer(own));

	// A quirk that forbids persistence, asked for anyway.
	const uint32_t flagsBefore = rg_driverQuirkReport.flags;
	// The quirk flags are global. They are put back straight after the init, before any check, so
	// that later restarts can use persistence again.
	rg_driverQuirkReport.flags |= RENDERER_QUIRK_DISABLE_PERSISTENT_UPLOADS;
	Restart(fake, device);
	rg_driverQuirkReport.flags = flagsBefore;
	EXPECT_NE(fake.Output().find("Renderer upload manager: persistent mapped uploads disabled by driver quirk; using "
	                             "the orphaned map-range stream without persistent-path fences for capture "
	                             "interoperability\n"),
	          std::string::npos)
	    << fake.Output();
	EXPECT_TRUE(s.persistentDisabledByQuirk);
	EXPECT_TRUE(s.mapRange);

	// Persistent storage that cannot be made falls back to map-range; with that failing too, to none.
	R_RendererUpload_TestSeams().failStoragePaths = 1u << kaUploadManager::UPLOAD_PATH_PERSISTENT;
	Restart(fake, device);
	EXPECT_TRUE(fake.Warned("Renderer upload manager: persistent mapped stream failed, falling back to map-range "
	                        "streaming"))
	    << fake.WarningLines();
	rendererUploadStorage_t storage = {};
	ASSERT_TRUE(R_RendererUpload_QueryStorage(storage));
	EXPECT_TRUE(storage.fellBackToMapRange);
	EXPECT_EQ(storage.path, uint32_t(kaUploadManager::UPLOAD_PATH_MAP_RANGE));
	EXPECT_TRUE(s.mapRange);
	EXPECT_FALSE(s.sync);
	// Adding the second bit leaves no path to fall back to.
	R_RendererUpload_TestSeams().failStoragePaths |= 1u << kaUploadManager::UPLOAD_PATH_MAP_RANGE;
	Restart(fake, device);
	EXPECT_TRUE(fake.Warned("Renderer upload manager: frame storage allocation failed; using legacy uploads"))
	    << fake.WarningLines();
	EXPECT_FALSE(R_RendererUpload_DynamicFrameBridgeAvailable());
	// When the storage already fails at init the static allocator is off too. Losing the stream
	// later, during a frame, leaves it on, as PendingErrorSwitchesTheStreamOff checks.
	EXPECT_FALSE(R_RendererUpload_StaticBufferAllocatorAvailable());
	// The seams outlast a restart, so a forced failure has to be cleared by hand.
	R_RendererUpload_TestSeams().failStoragePaths = 0;

	// An exhausted storage generation makes no storage and is not incremented past all ones.
	R_RendererUpload_TestSetStorageGeneration(UINT64_MAX);
	Restart(fake, device);
	EXPECT_TRUE(fake.Warned("Renderer upload manager: frame storage allocation failed; using legacy uploads"))
	    << fake.WarningLines();
	EXPECT_FALSE(R_RendererUpload_DynamicFrameBridgeAvailable());
	// The second try catches a wrap: had the first one moved the counter past all ones to 0, this
	// start would get storage again.
	Restart(fake, device);
	EXPECT_FALSE(R_RendererUpload_DynamicFrameBridgeAvailable());
	// The value set is the next one handed out, so the storage made now carries 41 itself.
	R_RendererUpload_TestSetStorageGeneration(41);
	Restart(fake, device);
	ASSERT_TRUE(R_RendererUpload_QueryStorage(storage));
	EXPECT_EQ(storage.generation, 41u);
}

void RingPacking(FakeCommon &fake) {
	const renderBackendCaps_s device = glConfig.backendCaps;
	const rendererUploadStats_s &s = *R_RendererUpload_Stats();
	const struct {
		const char *what;
		const char *persistent;
	} paths[] = {{"persistent", "1"}, {"map-range", "0"}};
	for (const auto &p : paths) {
		SCOPED_TRACE(p.what);
		// The smallest ring, 1 MB with 3 buffers, keeps the oversized block below down to 1048577
		// bytes.
		Restart(fake, device, {"1", "3", p.persistent});
		const char data[4] = {'a', 'b', 'c', 'd'};
		// One byte is taken three times. Alignment 16 rounds the ends 1 and 17 up to 16 and 32;
		// alignment 0 adds no padding and gives 0, 1, 2.
		const struct {
			int alignment;
			int offsets[3];
		} packings[] = {{16, {0, 16, 32}}, {0, {0, 1, 2}}};
		int frame = 1;
		for (const auto &k : packings) {
			// Each frame starts its ring at 0 again, which is why both packings begin with offset
			// 0.
			R_RendererUpload_BeginFrame(frame++);
			for (int expected : k.offsets) {
				rendererUploadAllocation_s allocation;
				ASSERT_TRUE(R_RendererUpload_AllocFrameTemp(data, 1, k.alignment, allocation));
				EXPECT_EQ(allocation.offset, expected);
				EXPECT_EQ(allocation.size, 1);
				EXPECT_NE(allocation.buffer, 0u);
			}
			R_RendererUpload_EndFrame();
		}

		// Too large for the ring: refused, and the ring keeps its place.
		std::vector<char> big((1 << 20) + 1, 'x');
		R_RendererUpload_BeginFrame(frame++);
		rendererUploadAllocation_s allocation;
		ASSERT_TRUE(R_RendererUpload_AllocFrameTemp(data, 4, 4, allocation));
		EXPECT_FALSE(R_RendererUpload_AllocFrameTemp(big.data(), int64_t(big.size()), 16, allocation));
		// A refusal clears the result, so the buffer from the successful call just before doesn't
		// linger in it.
		EXPECT_EQ(allocation.buffer, 0u);
		EXPECT_EQ(s.ringUsed, 4);
		// Fits the ring but not what is left of it.
		EXPECT_FALSE(R_RendererUpload_AllocFrameTemp(big.data(), 1 << 20, 16, allocation));
		EXPECT_EQ(s.ringUsed, 4);
		// Refused requests are summed in full: 1048577 + 1048576 = 2097153 bytes.
		EXPECT_EQ(s.overflowBytes, (1 << 20) + 1 + (1 << 20));
		// What the ring got back is in the buffer at its offset.
		ASSERT_TRUE(R_RendererUpload_AllocFrameTemp(big.data(), 1000, 16, allocation));
		// Four bytes are in use, so the next offset aligned to 16 is 16. The block ends at 1016,
		// the high water mark checked after the frame.
		EXPECT_EQ(allocation.offset, 16);
		EXPECT_EQ(allocation.persistent, p.persistent[0] == '1');
		EXPECT_EQ(allocation.mapRange, p.persistent[0] == '0');
		glFinish();
		std::vector<char> back(1000);
		// Reading through GL_COPY_READ_BUFFER leaves the GL_ARRAY_BUFFER binding as it was.
		glBindBuffer(GL_COPY_READ_BUFFER, allocation.buffer);
		glGetBufferSubData(GL_COPY_READ_BUFFER, allocation.offset, 1000, back.data());
		glBindBuffer(GL_COPY_READ_BUFFER, 0);
		EXPECT_EQ(std::string(back.begin(), back.end()), std::string(1000, 'x'));
		// Four requests were made this frame and two were refused; the count holds just the two
		// that got space.
		EXPECT_EQ(s.streamAllocations, 2);
		R_RendererUpload_EndFrame();
		EXPECT_EQ(s.ringHighWater, 1016);
	}

	// The bare ring needs no device. It tells a request that can't fit at all from one that merely
	// finds too little room left.
	kaRingBuffer ring;
	ring.Init(64, false);
	// Starts as true so that the check after the first call shows the ring really wrote false.
	bool wouldWrap = true;
	EXPECT_EQ(ring.Allocate(65, 1, wouldWrap), -1);
	EXPECT_FALSE(wouldWrap);
	EXPECT_EQ(ring.Allocate(40, 1, wouldWrap), 0);
	EXPECT_EQ(ring.Allocate(40, 1, wouldWrap), -1);
	// 40 bytes would fit an empty ring of 64 but not the 24 left, so this refusal reports a wrap.
	// The overflow is then 65 + 40 = 105.
	EXPECT_TRUE(wouldWrap);
	EXPECT_EQ(ring.Used(), 40);
	EXPECT_EQ(ring.OverflowBytes(), 105u);
}

// Follows static buffers from allocation to free, where a buffer is either kept by name for reuse
// or deleted, depending on its size and on how many are pooled already.
void StaticPool(FakeCommon &fake) {
	const rendererUploadStats_s &s = *R_RendererUpload_Stats();
	Restart(fake, glConfig.backendCaps);
	Frame(1);
	std::vector<char> data(5 << 20, 'q');

	uint32_t large = 0, medium = 0;
	ASSERT_TRUE(R_RendererUpload_AllocStaticBuffer(data.data(), 5 << 20, false, false, large));
	ASSERT_TRUE(R_RendererUpload_AllocStaticBuffer(data.data(), 1 << 20, false, false, medium));
	EXPECT_EQ(s.staticBuffersLive, 2);
	EXPECT_EQ(s.staticUploadBytes, 6 << 20);
	// Copies of the names, because freeing sets the caller's variables to 0.
	const uint32_t largeName = large, mediumName = medium;
	R_RendererUpload_FreeStaticBuffer(large, 5 << 20, false);
	R_RendererUpload_FreeStaticBuffer(medium, 1 << 20, false);
	EXPECT_EQ(large, 0u);
	EXPECT_EQ(medium, 0u);
	// Size decides here: the 5 MB buffer is deleted at once, while the 1 MB one goes into the pool
	// and still exists for the driver.
	EXPECT_FALSE(glIsBuffer(largeName));
	EXPECT_TRUE(glIsBuffer(mediumName));
	EXPECT_EQ(s.staticBuffersPooled, 1);
	EXPECT_EQ(s.staticBytesPooled, 1 << 20);
	EXPECT_EQ(s.staticBuffersLive, 0);

	// The pooled name comes back with storage of the new size.
	uint32_t again = 0;
	// The last flag differs from the call that first made this buffer, and the pooled name is
	// reused all the same.
	ASSERT_TRUE(R_RendererUpload_AllocStaticBuffer(data.data(), 64, false, true, again));
	EXPECT_EQ(again, mediumName);
	// The name had 1 MB behind it; the driver must now report 64 bytes, so reuse replaces the
	// storage and not just its contents.
	EXPECT_EQ(BufferSize(again), 64);
	EXPECT_EQ(s.staticBuffersPooled, 0);
	R_RendererUpload_FreeStaticBuffer(again, 64, false);

	// 256 names of a kind are kept; the 257th is deleted. The other kind has its own 256.
	std::vector<uint32_t> names(258, 0);
	for (uint32_t &n : names) {
		ASSERT_TRUE(R_RendererUpload_AllocStaticBuffer(data.data(), 16, false, false, n));
	}
	uint32_t index = 0;
	ASSERT_TRUE(R_RendererUpload_AllocStaticBuffer(data.data(), 16, true, false, index));
	const std::vector<uint32_t> given = names;
	for (uint32_t &n : names) {
		R_RendererUpload_FreeStaticBuffer(n, 16, false);
	}
	R_RendererUpload_FreeStaticBuffer(index, 16, true);
	// 256 of the first kind and 1 of the other. Frees happen in order, so index 255 is the last
	// one kept, and 256 and 257 are deleted.
	EXPECT_EQ(s.staticBuffersPooled, 257);
	EXPECT_TRUE(glIsBuffer(given[255]));
	EXPECT_FALSE(glIsBuffer(given[256]));
	EXPECT_FALSE(glIsBuffer(given[257]));

	// With pooling off the pool is emptied at the next frame start.
	cvarSystem->SetCVarBool("r_rendererUploadBufferPool", false);
	// The setting takes effect when a frame begins, not when the cvar changes.
	R_RendererUpload_BeginFrame(2);
	EXPECT_EQ(s.staticBuffersPooled, 0);
	EXPECT_EQ(s.staticBytesPooled, 0);
	EXPECT_FALSE(glIsBuffer(given[0]));
	R_RendererUpload_EndFrame();
	cvarSystem->SetCVarBool("r_rendererUploadBufferPool", true);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Changes the ring size between frames, without a new init, and checks that the stream is rebuilt
// once under a higher generation.
void Resize(FakeCommon &fake) {
	const rendererUploadStats_s &s = *R_RendererUpload_Stats();
	Restart(fake, glConfig.backendCaps);
	Frame(1);
	rendererUploadStorage_t before = {};
	ASSERT_TRUE(R_RendererUpload_QueryStorage(before));
	fake.Clear();
	cvarSystem->SetCVarInteger("r_rendererUploadMegs", 2);
	Frame(2);
	// A further frame with the same setting, so that the count of 1 below also shows the rebuild
	// isn't repeated.
	Frame(3);
	EXPECT_EQ(Count(fake.Output(), "Renderer upload manager: frame stream resized on the running device, "
	                               "frameStream=persistent, buffers=4, ring=2048KB\n"),
	          1)
	    << fake.Output();
	EXPECT_EQ(s.ringBytes, 2 << 20);
	rendererUploadStorage_t after = {};
	ASSERT_TRUE(R_RendererUpload_QueryStorage(after));
	EXPECT_GT(after.generation, before.generation);
	EXPECT_EQ(after.requestedMegs, 2);
	const char data[8] = {};
	R_RendererUpload_BeginFrame(4);
	rendererUploadAllocation_s allocation;
	ASSERT_TRUE(R_RendererUpload_AllocFrameTemp(data, 8, 4, allocation));
	// The size comes from the driver, so the new ring is shown to be real storage and not just a
	// changed statistic.
	EXPECT_EQ(BufferSize(allocation.buffer), 2 << 20);
	R_RendererUpload_EndFrame();

	// With the stream off nothing is rebuilt.
	renderBackendCaps_s caps = glConfig.backendCaps;
	caps.vbo = false;
	Restart(fake, caps);
	cvarSystem->SetCVarInteger("r_rendererUploadMegs", 4);
	Frame(5);
	EXPECT_EQ(fake.Output().find("resized"), std::string::npos) << fake.Output();
	EXPECT_EQ(s.ringBytes, 0);
	EXPECT_FALSE(R_RendererUpload_DynamicFrameBridgeAvailable());
}

// Every buffer busy: the scheduled one is waited for, 1 ms, 1 ms, then in slices until it signals.
void BusyBuffers(FakeCommon &fake) {
	const rendererUploadStats_s &s = *R_RendererUpload_Stats();
	Restart(fake, glConfig.backendCaps);
	ASSERT_TRUE(s.sync);
	// Four frames go once round the four buffers and leave a fence on each, so frame 5 finds none
	// without one.
	for (int frame = 1; frame <= 4; frame++) {
		Frame(frame);
	}
	R_RendererUpload_TestSeams().clientWaitSync = SeamClientWaitSync;
	seamTimeouts.clear();
	R_RendererUpload_BeginFrame(5);
	// Four polls go round the buffers, a fifth opens the wait, then come two waits of 1 ms and one
	// slice of 100 ms that succeeds. The first seven time out, hence the 7 below.
	EXPECT_EQ(seamTimeouts, (std::vector<uint64_t>{0, 0, 0, 0, 0, 1000000, 1000000, 100000000}));
	EXPECT_EQ(s.fenceWaits, 1);
	EXPECT_EQ(s.fenceTimeouts, 7);
	EXPECT_EQ(s.stalls, 1);
	EXPECT_EQ(s.fencesRetired, 1);
	EXPECT_EQ(s.frameBufferFallbacks, 0);
	EXPECT_EQ(s.frameBufferIndex, 1);
	R_RendererUpload_EndFrame();

	// The scheduled buffer busy, the next one ready: it takes the next one.
	seamTimeouts.clear();
	seamPoll = GL_TIMEOUT_EXPIRED;
	// Answers by call number, counted through seamTimeouts, so the list must be empty before the
	// frame begins. The first poll finds buffer 2 busy and the second finds buffer 3 ready.
	R_RendererUpload_TestSeams().clientWaitSync = [](void *, uint32_t, uint64_t timeout) -> uint32_t {
		seamTimeouts.push_back(timeout);
		return seamTimeouts.size() == 1 ? GL_TIMEOUT_EXPIRED : GL_ALREADY_SIGNALED;
	};
	R_RendererUpload_BeginFrame(6);
	EXPECT_EQ(seamTimeouts, (std::vector<uint64_t>{0, 0}));
	EXPECT_EQ(s.frameBufferFallbacks, 1);
	EXPECT_EQ(s.frameBufferIndex, 3);
	// The counters start anew each frame, and a poll isn't counted as a wait.
	EXPECT_EQ(s.fenceWaits, 0);
	R_RendererUpload_EndFrame();

	// A failed wait ends in glFinish, counted.
	R_RendererUpload_TestSeams().clientWaitSync = SeamClientWaitSync;
	seamPoll = GL_WAIT_FAILED;
	R_RendererUpload_BeginFrame(7);
	EXPECT_EQ(s.fenceWaitFailures, 1);
	EXPECT_EQ(s.stalls, 1);
	R_RendererUpload_EndFrame();
	seamPoll = GL_TIMEOUT_EXPIRED;

	// A fence that never signals gives way to a pending quit: not ready, counted, and this frame's
	// stream refuses rather than write into what the GPU may be reading.
	for (int frame = 8; frame <= 11; frame++) {
		// A null seam goes back to the real call, so these four frames run normally and give each
		// buffer a new fence before the answers are faked again.
		R_RendererUpload_TestSeams().clientWaitSync = nullptr;
		Frame(frame);
	}
	seamLongWait = GL_TIMEOUT_EXPIRED;
	R_RendererUpload_TestSeams().clientWaitSync = SeamClientWaitSync;
	Posix_EarlyInit();
	// The default action of SIGTERM ends the process, so the signal setup and an action that does
	// nothing must be in place before raise.
	Sys_SetQuitSignalAction([] {});
	ASSERT_EQ(raise(SIGTERM), 0);
	seamTimeouts.clear();
	R_RendererUpload_BeginFrame(12);
	// The sequence stops after the short waits; with the quit pending no long slice is asked for.
	// Seven calls were made but the count is 8, as giving up is counted too.
	EXPECT_EQ(seamTimeouts, (std::vector<uint64_t>{0, 0, 0, 0, 0, 1000000, 1000000}));
	EXPECT_EQ(s.fenceTimeouts, 8);
	EXPECT_EQ(s.stalls, 2);
	EXPECT_EQ(s.fencesRetired, 0);
	const char data[4] = {};
	rendererUploadAllocation_s allocation;
	EXPECT_FALSE(R_RendererUpload_AllocFrameTemp(data, 4, 4, allocation));
	R_RendererUpload_EndFrame();
	// The frame had no buffer to write to, so its end leaves no fence behind.
	EXPECT_EQ(s.fencesCreated, 0);
	EXPECT_TRUE(Sys_QuitSignalPending());
	// The signal is handled while the empty action is still set, and only then is the action
	// removed. Frame 13 shows that the stream works again afterwards.
	Sys_HandlePendingQuitSignal();
	Sys_SetQuitSignalAction(nullptr);
	seamLongWait = GL_CONDITION_SATISFIED;
	R_RendererUpload_TestSeams().clientWaitSync = nullptr;
	Frame(13);
	EXPECT_EQ(s.fencesCreated, 1);
}

// An error left pending by earlier code fails the map-range orphan: the stream goes off for good.
void PendingErrorSwitchesTheStreamOff(FakeCommon &fake) {
	const rendererUploadStats_s &s = *R_RendererUpload_Stats();
	// Persistence is off because the error has to meet the map-range path, which orphans its
	// buffer when a frame begins.
	Restart(fake, glConfig.backendCaps, {"16", "4", "0"});
	Frame(1);
	ASSERT_TRUE(s.frameStream);
	fake.Clear();
	// The value is no texture target, so the call does nothing but leave GL_INVALID_ENUM pending.
	glBindTexture(0x1234, 0);
	Frame(2);
	EXPECT_FALSE(s.frameStream);
	EXPECT_FALSE(s.mapRange);
	// Only the stream is lost; static buffers can still be allocated.
	EXPECT_TRUE(s.staticAllocator);
	EXPECT_EQ(s.ringBytes, 0);
	EXPECT_EQ(s.frameBufferCount, 0);
	EXPECT_FALSE(R_RendererUpload_DynamicFrameBridgeAvailable());
	EXPECT_TRUE(fake.warnings.empty()) << fake.WarningLines();
	// The switch-off is silent, so the statistics are the place to see it.
	EXPECT_EQ(fake.Output(), "");
	Frame(3);
	EXPECT_FALSE(s.frameStream);
	// The manager has used up the pending error, so later code doesn't find it.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void SelfTest(FakeCommon &fake) {
	Restart(fake, glConfig.backendCaps);
	Frame(1);
	fake.Clear();
	EXPECT_TRUE(RendererUpload_RunSelfTest());
	EXPECT_NE(fake.Output().find("RendererUpload self-test passed (ring, allocator, static buffers, buffers=4 "
	                             "persistent=1 lowOverheadDefault=1 fences=1/0 "),
	          std::string::npos)
	    << fake.Output();
	// Listed in the order of the fault numbers: fault 1 must fail at the first stage named here
	// and fault 4 at the last.
	const char *const failures[] = {
	    "allocator begin-frame state",
	    "static buffer allocation",
	    "static buffer stats",
	    "static buffer free",
	};
	for (int fault = 1; fault <= 4; fault++) {
		SCOPED_TRACE(failures[fault - 1]);
		R_RendererUpload_TestSeams().selfTestFault = fault;
		fake.Clear();
		EXPECT_FALSE(RendererUpload_RunSelfTest());
		// The whole output is compared, so a failing self-test must print this line and stop, with
		// nothing after it.
		EXPECT_EQ(fake.Output(), std::string("RendererUpload self-test failed: ") + failures[fault - 1] + "\n");
	}
	R_RendererUpload_TestSeams().selfTestFault = 0;
	// A self-test broken off halfway must still give back the static buffers it made.
	EXPECT_EQ(R_RendererUpload_Stats()->staticBuffersLive, 0);
}

void UploadManagerScenario(FakeCommon &fake) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// Bring-up starts the manager itself, so these lines are checked before the first Restart
	// clears the log.
	EXPECT_NE(fake.Output().find("Renderer upload manager: GL45 persistent-mapped capable legacy bridge, "
	                             "frameStream=persistent, staticAllocator=yes, buffers=4, ring=16384KB, sync=yes\n"),
	          std::string::npos)
	    << fake.Output();
	EXPECT_NE(fake.Output().find("vertex cache: frame-temp uploads routed through renderer upload stream (16384KB "
	                             "per frame buffer)\n"),
	          std::string::npos)
	    << fake.Output();
	// Drains old errors, because one left pending would switch a map-range stream off. The limit
	// of 64 keeps the loop finite if glGetError goes on reporting an error.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	PathsAndClamps(fake);
	RingPacking(fake);
	StaticPool(fake);
	Resize(fake);
	BusyBuffers(fake);
	PendingErrorSwitchesTheStreamOff(fake);
	SelfTest(fake);
	// Leaves a working manager with default settings for the shutdown that follows.
	Restart(fake, glConfig.backendCaps);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

// Needs only the variable to be present; the parent's value "1" isn't read here.
TEST(UploadManagerDisplayChild, Run) {
	if (std::getenv(uploadManagerScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the upload manager display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	UploadManagerScenario(common.fake);
}

// The child process keeps the raised signal, the changed cvars and the test seams away from the
// other tests.
TEST(DeviceBringUp, TheUploadManagerStreamsPoolsAndWaitsAsItsSettingsSay) {
	displaytest::RunChildTest(uploadManagerScenario, "1", "UploadManagerDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
