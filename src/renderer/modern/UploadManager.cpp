/*
 * Puts renderer data into GL buffers by two routes: temporaries go into a ring inside one of
 * several rotating frame buffers, and static data goes into buffers of its own, whose names a
 * small pool recycles. Init picks persistent, map-range or subdata streaming; when storage cannot
 * be made the stream drops to a lesser path or to disabled, and requests then answer false so that
 * the caller uploads by itself. A frame runs BeginFrame, which chooses a buffer and empties the
 * ring, then the allocations, then EndFrame, which fences the buffer on the persistent path. The
 * R_RendererUpload functions forward to one manager shared by the whole program.
 */
#include "renderer/modern/UploadManager.h"

#include <GL/glew.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "platform/Sys.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"

namespace {

kaUploadManager rg_uploadManager;
// Starts at 1 because 0 means that no generation was left: QueryStorage refuses a storage whose
// generation is 0.
std::atomic<uint64_t> rg_uploadStorageGeneration{1};
rendererUploadTestSeams_s rg_uploadTestSeams;

const int UPLOAD_MEGABYTE = 1048576;
// One millisecond, the length of each of the two short waits that RetireFrameFence tries before it
// counts a stall.
const GLuint64 UPLOAD_FENCE_WAIT_NS = 1000000;
// The wait "without a limit" is taken in slices, so that a quit signal still ends a GPU that never
// signals.
const GLuint64 UPLOAD_FENCE_SLICE_NS = 100000000;

int UploadClamp(int value, int low, int high) {
	return value < low ? low : (value > high ? high : value);
}

// Adds in 64 bits and stops at the ends of the 32-bit range, so a long-running byte count does not
// wrap to a negative one: 2147483000 + 1000 gives 2147483647.
int UploadSaturatingAdd(int32_t a, int64_t b) {
	const int64_t sum = static_cast<int64_t>(a) + b;
	return sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum));
}

// Drains the error queue (up to 32 errors); passes only when nothing was pending.
bool UploadGLErrorCheck() {
	const GLenum first = glGetError();
	GLenum error = first;
	// The bound ends the loop even if GL goes on reporting errors, as it may after a lost context.
	for (int i = 1; i < 32 && error != GL_NO_ERROR; i++) {
		error = glGetError();
	}
	return first == GL_NO_ERROR;
}

// Takes the next storage generation; 0 once the counter is exhausted.
uint64_t UploadTakeStorageGeneration() {
	uint64_t current = rg_uploadStorageGeneration.load();
	while (current != UINT64_MAX) {
		// A failed exchange reloads current with the value another thread left, so the loop simply
		// tries again. The caller gets the value from before the step: a counter at 1 returns 1
		// and moves to 2.
		if (rg_uploadStorageGeneration.compare_exchange_weak(current, current + 1)) {
			return current;
		}
	}
	return 0;
}

// A test function, when set, answers in place of GL, which lets a test drive each outcome of
// RetireFrameFence without a GPU.
GLenum UploadClientWaitSync(void *fence, GLbitfield flags, GLuint64 timeout) {
	if (rg_uploadTestSeams.clientWaitSync != nullptr) {
		return rg_uploadTestSeams.clientWaitSync(fence, flags, timeout);
	}
	return glClientWaitSync(static_cast<GLsync>(fence), flags, timeout);
}

void UploadCopy(void *destination, const void *source, int bytes) {
	if (SIMDProcessor != nullptr) {
		SIMDProcessor->Memcpy(destination, source, bytes);
	} else {
		std::memcpy(destination, source, static_cast<size_t>(bytes));
	}
}

// Teardown asks this before it calls GL, because the manager can also be shut down where no
// context exists.
bool UploadGLUp() {
	return glConfig.isInitialized;
}

// GLEW leaves an entry point that it could not load null, so the capability flag alone is not
// enough to choose a path that needs fences.
bool UploadFencesLoaded() {
	return glFenceSync != nullptr && glClientWaitSync != nullptr && glDeleteSync != nullptr;
}

// The vertex cache and the GL state cache each keep a record of the bound buffers, so both must be
// told when buffer names are deleted.
void UploadInvalidateBothTargets(const char *reason) {
	vertexCache.InvalidateBufferBindings();
	R_GLStateCache_InvalidateBufferBinding(GL_ARRAY_BUFFER, reason);
	R_GLStateCache_InvalidateBufferBinding(GL_ELEMENT_ARRAY_BUFFER, reason);
}

// Ignores name 0 and does nothing without a context. The callers clear their own copy of the name
// in either case.
void UploadDeleteBufferName(uint32_t name) {
	if (name != 0 && UploadGLUp() && glDeleteBuffers != nullptr) {
		const GLuint n = name;
		glDeleteBuffers(1, &n);
	}
}

} // namespace

rendererUploadTestSeams_s &R_RendererUpload_TestSeams() {
	return rg_uploadTestSeams;
}

// Setting the counter to UINT64_MAX makes the next Init draw generation 0, which is how a test
// reaches the exhausted case: no frame buffers are made and the path ends disabled.
void R_RendererUpload_TestSetStorageGeneration(uint64_t next) {
	rg_uploadStorageGeneration.store(next);
}

// Asks GL for the real size of the buffer now bound to GL_ARRAY_BUFFER, so the caller must bind it
// first. The error check also catches an error left by the allocation just before, such as running
// out of memory.
bool R_RendererUpload_BoundStorageMatches(int expectedSize) {
	if (expectedSize <= 0 || glGetBufferParameteriv == nullptr) {
		return false;
	}
	GLint size = 0;
	glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
	return UploadGLErrorCheck() && size == expectedSize;
}

/*
==============================================================
	kaBufferAllocator
==============================================================
*/

kaBufferAllocator::kaBufferAllocator()
    : pooledNames{kaList<uint32_t>(16), kaList<uint32_t>(16)},
      pooledSizes{kaList<int32_t>(16), kaList<int32_t>(16)},
      staticBytesPooled(0),
      capacity(0),
      frameStaticUploadBytes(0),
      frameStaticAllocations(0),
      staticBuffersLive(0),
      staticBytesLive(0),
      persistentMapped(false) {}

// Leaves the pool and the live counts alone: kaUploadManager::Init calls this twice, before and
// after it makes the frame storage, and only the capacity and the per-frame counts have to start
// over.
void kaBufferAllocator::Init(int newCapacity, bool newPersistentMapped) {
	capacity = newCapacity;
	persistentMapped = newPersistentMapped;
	frameStaticUploadBytes = 0;
	frameStaticAllocations = 0;
}

// Deletes the pooled buffers only. A name that was handed out stays with its holder, who can still
// free it later, while the live counts restart at 0.
void kaBufferAllocator::Shutdown() {
	DrainPool();
	capacity = 0;
	frameStaticUploadBytes = 0;
	frameStaticAllocations = 0;
	staticBuffersLive = 0;
	staticBytesLive = 0;
	persistentMapped = false;
}

void kaBufferAllocator::BeginFrame() {
	frameStaticUploadBytes = 0;
	frameStaticAllocations = 0;
}

bool kaBufferAllocator::PoolEnabled() const {
	return r_rendererUploadBufferPool.GetBool();
}

void kaBufferAllocator::DrainPool() {
	// Read before the lists are cleared, so that the bindings are invalidated only when something
	// was really deleted.
	const bool anything = StaticBuffersPooled() > 0;
	// Index 0 holds the vertex buffers and index 1 the index buffers, the same numbering as in
	// AllocStaticBuffer and FreeStaticBuffer.
	for (int kind = 0; kind < 2; kind++) {
		for (int i = 0; i < pooledNames[kind].Num(); i++) {
			UploadDeleteBufferName(pooledNames[kind][i]);
		}
		pooledNames[kind].Clear();
		pooledSizes[kind].Clear();
	}
	if (anything) {
		UploadInvalidateBothTargets("renderer upload pool drain");
	}
	staticBytesPooled = 0;
}

// A name of 0 asks for a new buffer, from the pool or from GL; any other name is refilled in
// place. A false return leaves the name as it was.
bool kaBufferAllocator::AllocStaticBuffer(const void *data, int size, bool isIndex, bool dynamic, uint32_t &name) {
	if (size <= 0) {
		return false;
	}
	const int kind = isIndex ? 1 : 0;
	if (name == 0) {
		// The pool cvar can be switched off while buffers are still pooled; they are deleted here
		// so that the lookup below finds none.
		if (!PoolEnabled()) {
			DrainPool();
		}
		// Takes the buffer pooled last, which keeps removal from the two parallel lists cheap and
		// in step. Its old size need not fit, because glBufferData below replaces the storage: a
		// pooled buffer of 4096 bytes can serve a request for 64, and the pooled bytes drop by
		// 4096.
		const int last = pooledNames[kind].Num() - 1;
		if (last >= 0) {
			name = pooledNames[kind][last];
			staticBytesPooled -= pooledSizes[kind][last];
			pooledNames[kind].RemoveIndex(last);
			pooledSizes[kind].RemoveIndex(last);
		} else {
			GLuint generated = 0;
			if (glGenBuffers != nullptr) {
				glGenBuffers(1, &generated);
			}
			// Covers both a missing glGenBuffers and one that produced no name; nothing has been
			// counted yet at this point.
			if (generated == 0) {
				return false;
			}
			name = generated;
		}
		staticBuffersLive++;
	}
	const GLenum target = isIndex ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
	// Bound through the vertex cache so that its own record stays right. The GL state cache does
	// not see this bind, which is why its record is invalidated after the upload.
	if (isIndex) {
		vertexCache.BindIndexBuffer(name);
	} else {
		vertexCache.BindArrayBuffer(name);
	}
	glBufferData(target, static_cast<GLsizeiptr>(size), data, dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
	R_GLStateCache_InvalidateBufferBinding(target, "renderer upload static buffer");
	staticBytesLive = UploadSaturatingAdd(staticBytesLive, size);
	frameStaticUploadBytes = UploadSaturatingAdd(frameStaticUploadBytes, size);
	frameStaticAllocations++;
	return true;
}

// Takes the name back from the caller, who holds 0 afterwards whether the buffer was pooled or
// deleted. The size should be the one given at allocation, since the byte counts are lowered by
// it.
void kaBufferAllocator::FreeStaticBuffer(uint32_t &name, int size, bool isIndex) {
	if (name == 0) {
		return;
	}
	const int kind = isIndex ? 1 : 0;
	// A pooled buffer keeps its GL storage, hence the limits on the size of one buffer, on the
	// bytes of both kinds together and on the names per kind. The sum is taken in 64 bits so that
	// it cannot wrap.
	if (PoolEnabled() && size > 0 && size <= MAX_POOLED_BUFFER_BYTES &&
	    static_cast<int64_t>(staticBytesPooled) + size <= MAX_POOLED_BYTES &&
	    pooledNames[kind].Num() < MAX_POOLED_NAMES) {
		pooledNames[kind].Append(name);
		pooledSizes[kind].Append(size);
		staticBytesPooled += size;
		name = 0;
		// Stops at 0 because a buffer allocated before a Shutdown may be freed after the counts
		// have restarted.
		staticBuffersLive = staticBuffersLive > 0 ? staticBuffersLive - 1 : 0;
		staticBytesLive = staticBytesLive > size ? staticBytesLive - size : 0;
		return;
	}
	UploadDeleteBufferName(name);
	name = 0;
	// A deleted buffer that was bound leaves its target bound to 0, and GL hands the name out again:
	// neither mirror may go on believing it bound.
	UploadInvalidateBothTargets("renderer upload static buffer free");
	staticBuffersLive = staticBuffersLive > 0 ? staticBuffersLive - 1 : 0;
	// A buffer freed with an unknown size is still deleted and counted, but leaves the live bytes
	// unchanged.
	if (size > 0) {
		staticBytesLive = staticBytesLive > size ? staticBytesLive - size : 0;
	}
}

/*
==============================================================
	kaRingBuffer
==============================================================
*/

void kaRingBuffer::Init(int newCapacity, bool newPersistent) {
	// A capacity of 0 turns the ring off: Allocate then refuses each request and counts its bytes
	// as overflow.
	capacity = newCapacity > 0 ? newCapacity : 0;
	persistent = newPersistent;
	BeginFrame();
}

void kaRingBuffer::Shutdown() {
	capacity = 0;
	persistent = false;
	BeginFrame();
}

// The ring goes back to offset 0 only here and never wraps inside a frame. That is what lets the
// upload code write without checking whether an earlier allocation of the same frame is still in
// use.
void kaRingBuffer::BeginFrame() {
	used = 0;
	highWater = 0;
	overflowBytes = 0;
}

// Returns the byte offset of the space, or -1 when there is none. With a capacity of 1024 and 100
// bytes used, 50 bytes at alignment 16 land at offset 112 and leave 162 used; a following 1000
// bytes would start at 176 and pass the end, so the call fails with wouldWrap set. The mask works
// only for alignments that are powers of two.
int kaRingBuffer::Allocate(int size, int alignment, bool &wouldWrap) {
	wouldWrap = false;
	if (alignment <= 0) {
		alignment = 1;
	}
	if (size <= 0) {
		return -1;
	}
	// A request larger than the whole ring fails without wouldWrap, since even an empty ring could
	// not hold it.
	if (capacity <= 0 || size > capacity) {
		overflowBytes += static_cast<uint32_t>(size);
		return -1;
	}
	// Computed in 64 bits: an alignment near the top of the range would wrap a 32-bit sum.
	const int64_t offset = (static_cast<int64_t>(used) + alignment - 1) & ~(static_cast<int64_t>(alignment) - 1);
	// Used stays as it was, so a smaller request may still fit later in the frame.
	if (offset + size > capacity) {
		overflowBytes += static_cast<uint32_t>(size);
		wouldWrap = true;
		return -1;
	}
	used = static_cast<int32_t>(offset + size);
	if (used > highWater) {
		highWater = used;
	}
	return static_cast<int>(offset);
}

/*
==============================================================
	kaLegacyStreamBuffer
==============================================================
*/

kaLegacyStreamBuffer::kaLegacyStreamBuffer() : stats() {
	stats.legacyBridge = true;
}

// The reset clears legacyBridge too, so it has to be set again.
void kaLegacyStreamBuffer::Init(bool mapRange) {
	stats = {};
	stats.mapRange = mapRange;
	stats.legacyBridge = true;
}

void kaLegacyStreamBuffer::RecordUpload(int bytes) {
	stats.uploadBytes = UploadSaturatingAdd(stats.uploadBytes, bytes);
}

void kaLegacyStreamBuffer::RecordStall() {
	stats.stalls++;
}

// Both counts are per frame. The manager's own statistics hold the same uploads and are cleared by
// its BeginFrame instead.
void kaLegacyStreamBuffer::EndFrame() {
	stats.uploadBytes = 0;
	stats.stalls = 0;
}

/*
==============================================================
	kaUploadManager
==============================================================
*/

kaUploadManager::kaUploadManager()
    : stats(),
      frameBuffers(),
      path(UPLOAD_PATH_DISABLED),
      currentFrameBuffer(0),
      frameBufferCount(0),
      initialized(false),
      fencesEnabled(false),
      storage(),
      frameStreamValid(false),
      currentBufferBusy(false) {}

const char *kaUploadManager::PathName(uploadPath_t p) {
	switch (p) {
	case UPLOAD_PATH_SUBDATA:
		return "subdata";
	case UPLOAD_PATH_MAP_RANGE:
		return "map-range";
	case UPLOAD_PATH_PERSISTENT:
		return "persistent";
	default:
		return "disabled";
	}
}

// Counts the stall twice on purpose: in the manager's statistics and in the renderer's frame
// metrics.
void kaUploadManager::CountStall() {
	stats.stalls++;
	R_RendererMetrics_AddBufferStall();
}

// Blocks until the GPU has completed all earlier commands. It takes the place of a fence that
// could not be made or waited on, since no buffer is being read afterwards.
void kaUploadManager::Finish() {
	if (UploadGLUp()) {
		glFinish();
	}
}

// Begins with a Shutdown so that it can be called again on a running renderer, releasing the
// earlier frame buffers first.
void kaUploadManager::Init(const renderBackendCaps_s &caps) {
	Shutdown();

	const uint64_t generation = UploadTakeStorageGeneration();
	storage.generation = generation;
	// Kept as asked, not clamped, because BeginFrame compares these values with the cvars. A
	// request of 500 megabytes is remembered as 500 while the ring gets 128; remembering 128 would
	// start a resize in each frame.
	storage.requestedMegs = r_rendererUploadMegs.GetInteger();
	storage.requestedFrameBuffers = r_rendererUploadFrameBuffers.GetInteger();

	const rendererDriverQuirkReport_s *quirks = RendererDriverQuirks_LastReport();
	const bool quirk = quirks != nullptr && (quirks->flags & RENDERER_QUIRK_DISABLE_PERSISTENT_UPLOADS) != 0;
	const bool featureAsks = glConfig.featureSet.persistentUploads;
	const bool cvarAsks = r_rendererUploadPersistent.GetBool();
	// Three things must agree: the feature set, the cvar and the absence of the driver quirk.
	const bool persistentAllowed = featureAsks && cvarAsks && !quirk;
	const bool fencesUsable = caps.sync && UploadFencesLoaded();
	const bool mapRangeLoaded = glMapBufferRange != nullptr;
	const bool mapRangeAvailable = caps.mapBufferRange && mapRangeLoaded;

	uploadPath_t chosen = UPLOAD_PATH_DISABLED;
	if (caps.vbo) {
		// Persistent streaming insists on fences because the CPU writes straight into memory that
		// the GPU may still be reading. The other two paths get fresh storage from BeginFrame and
		// do without them.
		if (fencesUsable && persistentAllowed && caps.bufferStorage && caps.mapBufferRange && mapRangeLoaded &&
		    glBufferStorage != nullptr) {
			chosen = UPLOAD_PATH_PERSISTENT;
		} else if (mapRangeAvailable) {
			chosen = UPLOAD_PATH_MAP_RANGE;
		} else {
			chosen = UPLOAD_PATH_SUBDATA;
		}
	}
	path = chosen;

	int ringBytes = 0;
	if (path != UPLOAD_PATH_DISABLED) {
		frameBufferCount = UploadClamp(r_rendererUploadFrameBuffers.GetInteger(), 3, MAX_FRAME_BUFFERS);
		// A setting of 4 gives 4194304 bytes for each frame buffer. The upper limit of 128
		// megabytes keeps the product well inside an int.
		ringBytes = UploadClamp(r_rendererUploadMegs.GetInteger(), 1, 128) * UPLOAD_MEGABYTE;
	} else {
		frameBufferCount = 0;
	}

	const bool persistentPath = path == UPLOAD_PATH_PERSISTENT;
	allocator.Init(ringBytes, persistentPath);
	// The ring needs its capacity before CreateFrameBuffers runs, which takes the size of each
	// buffer from it.
	frameRing.Init(ringBytes, persistentPath);
	legacyStream.Init(mapRangeAvailable);
	stats = {};
	stats.persistent = persistentPath;
	stats.persistentAllowed = persistentAllowed;
	stats.legacyBridge = true;
	stats.staticAllocator = path != UPLOAD_PATH_DISABLED;
	stats.mapRange = path == UPLOAD_PATH_MAP_RANGE;
	stats.sync = persistentPath && fencesUsable;
	stats.persistentDisabledByQuirk = quirk;
	stats.ringBytes = ringBytes;
	stats.frameBufferCount = frameBufferCount;

	// Printed only when the quirk is what stands in the way: the feature set and the cvar both
	// asked for persistent uploads.
	if (quirk && featureAsks && cvarAsks) {
		common->Printf("Renderer upload manager: persistent mapped uploads disabled by driver quirk; using the "
		               "orphaned map-range stream without persistent-path fences for capture interoperability\n");
	}

	bool created = false;
	// Without a generation no storage is made, and the code below ends on the disabled path.
	if (path != UPLOAD_PATH_DISABLED && generation != 0) {
		created = CreateFrameBuffers(path);
		if (!created && path == UPLOAD_PATH_PERSISTENT) {
			common->Warning("Renderer upload manager: persistent mapped stream failed, falling back to map-range "
			                "streaming");
			// The failed attempt may have left some buffers made and mapped; they must go before
			// the same slots are filled again.
			ShutdownFrameBuffers();
			storage.fellBackToMapRange = true;
			// CreateFrameBuffers also sets path, so the lines below see the path that was fallen
			// back to.
			created = CreateFrameBuffers(mapRangeLoaded ? UPLOAD_PATH_MAP_RANGE : UPLOAD_PATH_SUBDATA);
		}
	}
	if (!created) {
		ShutdownFrameBuffers();
		// Tests the path first chosen, so a device without buffer objects, where nothing was
		// tried, gives no warning.
		if (chosen != UPLOAD_PATH_DISABLED) {
			common->Warning("Renderer upload manager: frame storage allocation failed; using legacy uploads");
		}
		path = UPLOAD_PATH_DISABLED;
		frameBufferCount = 0;
		ringBytes = 0;
	}
	// Fences belong to the persistent path only. After a fallback they are off, and
	// RetireFrameFence then accepts a buffer at once.
	fencesEnabled = created && path == UPLOAD_PATH_PERSISTENT && fencesUsable;

	// Repeated because the path and the ring size may have changed since the first calls: a
	// fallback drops the persistent flag, and a failure leaves a ring of 0 bytes.
	allocator.Init(ringBytes, path == UPLOAD_PATH_PERSISTENT);
	frameRing.Init(ringBytes, path == UPLOAD_PATH_PERSISTENT);
	stats.persistent = path == UPLOAD_PATH_PERSISTENT;
	stats.mapRange = path == UPLOAD_PATH_MAP_RANGE;
	stats.sync = fencesEnabled;
	stats.ringBytes = ringBytes;
	stats.frameBufferCount = frameBufferCount;
	stats.frameStream = path != UPLOAD_PATH_DISABLED;
	stats.staticAllocator = path != UPLOAD_PATH_DISABLED;
	frameStreamValid = created;
	// QueryStorage later compares this record with the live values, so it is written last, from
	// the final ones.
	storage.ringBytes = static_cast<uint32_t>(ringBytes);
	storage.frameBufferCount = static_cast<uint32_t>(frameBufferCount);
	storage.path = path;
	// Set even when the path ended disabled; the allocation methods check the path or the static
	// allocator flag as well.
	initialized = true;

	const char *kind = path == UPLOAD_PATH_PERSISTENT ? "GL45 persistent-mapped capable"
	                   : path == UPLOAD_PATH_DISABLED ? "disabled"
	                                                  : "streaming";
	common->Printf("Renderer upload manager: %s legacy bridge, frameStream=%s, staticAllocator=%s, buffers=%d, "
	               "ring=%dKB, sync=%s\n",
	               kind, PathName(path), stats.staticAllocator ? "yes" : "no", frameBufferCount, ringBytes / 1024,
	               fencesEnabled ? "yes" : "no");
}

// Leaves alone the static buffers that callers still hold. FreeStaticBuffer deletes such a name
// directly when it arrives after the shutdown.
void kaUploadManager::Shutdown() {
	frameStreamValid = false;
	ShutdownFrameBuffers();
	allocator.Shutdown();
	frameRing.Shutdown();
	legacyStream.Init(false);
	stats = {};
	path = UPLOAD_PATH_DISABLED;
	currentFrameBuffer = 0;
	frameBufferCount = 0;
	initialized = false;
	fencesEnabled = false;
	currentBufferBusy = false;
	storage = {};
}

// Makes frameBufferCount buffers of the ring's size, mapped for good on the persistent path. On
// failure it returns with the buffers made so far still in their slots, and the caller must run
// ShutdownFrameBuffers.
bool kaUploadManager::CreateFrameBuffers(uploadPath_t newPath) {
	frameStreamValid = false;
	path = newPath;
	if (newPath == UPLOAD_PATH_DISABLED || glGenBuffers == nullptr || glBufferData == nullptr) {
		return false;
	}
	// The error queue has to be empty here, or an older error would be taken for a failure of the
	// calls below.
	if (!UploadGLErrorCheck()) {
		return false;
	}
	const int ringBytes = frameRing.Capacity() > 0 ? frameRing.Capacity() : stats.ringBytes;
	// A test can make a path fail through the bit numbered like that path. The failure comes after
	// the first buffer exists, so the cleanup has something to release.
	const bool forcedFailure = (rg_uploadTestSeams.failStoragePaths & (1u << newPath)) != 0;
	for (int i = 0; i < frameBufferCount; i++) {
		frameBuffer_t &fb = frameBuffers[i];
		GLuint name = 0;
		glGenBuffers(1, &name);
		if (!UploadGLErrorCheck() || name == 0) {
			return false;
		}
		// Stored before any further check, so that the cleanup finds the name if a later step
		// fails.
		fb.buffer = name;
		vertexCache.InvalidateBufferBindings();
		vertexCache.BindArrayBuffer(name);
		if (!UploadGLErrorCheck()) {
			return false;
		}
		if (forcedFailure) {
			return false;
		}
		if (newPath == UPLOAD_PATH_PERSISTENT) {
			const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
			// The storage is immutable, so its size cannot change later. The extra dynamic storage
			// flag permits glBufferSubData on it and belongs to the storage only, not to the
			// mapping below. Coherent mapping makes CPU writes visible to later GPU commands
			// without an explicit flush.
			glBufferStorage(GL_ARRAY_BUFFER, ringBytes, nullptr, flags | GL_DYNAMIC_STORAGE_BIT);
			if (!R_RendererUpload_BoundStorageMatches(ringBytes)) {
				return false;
			}
			// Stays mapped until ShutdownFrameBuffers; AllocFrameTemp writes through this pointer
			// while the GPU reads other parts of the stream.
			void *mapped = glMapBufferRange(GL_ARRAY_BUFFER, 0, ringBytes, flags);
			if (!UploadGLErrorCheck() || mapped == nullptr) {
				return false;
			}
			fb.mapped = mapped;
		} else {
			glBufferData(GL_ARRAY_BUFFER, ringBytes, nullptr, GL_STREAM_DRAW);
			if (!R_RendererUpload_BoundStorageMatches(ringBytes)) {
				return false;
			}
		}
	}
	vertexCache.BindArrayBuffer(0);
	R_GLStateCache_InvalidateBufferBinding(GL_ARRAY_BUFFER, "renderer upload init");
	return UploadGLErrorCheck();
}

// Releases each slot in a fixed order: the fence, then the mapping, then the buffer. It can run on
// empty or half-filled slots, which is how a failed CreateFrameBuffers is undone.
void kaUploadManager::ShutdownFrameBuffers() {
	frameStreamValid = false;
	currentBufferBusy = false;
	vertexCache.InvalidateBufferBindings();
	bool touched = false;
	// Visits all slots and not just the first frameBufferCount, so nothing depends on whether that
	// count is still the one the buffers were made with.
	for (frameBuffer_t &fb : frameBuffers) {
		if (fb.fence != nullptr) {
			if (glDeleteSync != nullptr && UploadGLUp()) {
				glDeleteSync(static_cast<GLsync>(fb.fence));
			}
			fb.fence = nullptr;
		}
		if (fb.buffer != 0) {
			touched = true;
			if (fb.mapped != nullptr && UploadGLUp() && glUnmapBuffer != nullptr) {
				// glUnmapBuffer works on whatever is bound to the target, so this buffer has to be
				// bound first.
				vertexCache.BindArrayBuffer(fb.buffer);
				glUnmapBuffer(GL_ARRAY_BUFFER);
			}
			UploadDeleteBufferName(fb.buffer);
			fb.buffer = 0;
		}
		fb.mapped = nullptr;
	}
	vertexCache.InvalidateBufferBindings();
	// Without a context (a test, the server) there is nothing bound to undo.
	if (touched && UploadGLUp() && glBindBuffer != nullptr) {
		vertexCache.BindArrayBuffer(0);
	}
	R_GLStateCache_InvalidateBufferBinding(GL_ARRAY_BUFFER, "renderer upload shutdown");
}

// Rebuilds the frame buffers at the sizes the cvars now ask for, keeping the path and the static
// buffers. Called from BeginFrame, before any temporary of the new frame exists.
void kaUploadManager::ResizeFrameStream() {
	// Remembered before the early return, so that a changed cvar on the disabled path is not seen
	// as a new request in each frame.
	storage.requestedMegs = r_rendererUploadMegs.GetInteger();
	storage.requestedFrameBuffers = r_rendererUploadFrameBuffers.GetInteger();
	if (path == UPLOAD_PATH_DISABLED) {
		return;
	}
	const uploadPath_t oldPath = path;
	const bool fencesBefore = fencesEnabled;
	// Earlier frames may still be reading the old buffers, so the GPU has to finish before their
	// fences and storage go.
	Finish();
	ShutdownFrameBuffers();
	frameBufferCount = UploadClamp(storage.requestedFrameBuffers, 3, MAX_FRAME_BUFFERS);
	currentFrameBuffer = 0;
	int ringBytes = UploadClamp(storage.requestedMegs, 1, 128) * UPLOAD_MEGABYTE;
	stats.ringBytes = ringBytes;
	stats.frameBufferCount = frameBufferCount;
	// Set before the buffers are made, because CreateFrameBuffers reads its size from the ring;
	// set again at the end, when a failure may have reduced it to 0.
	frameRing.Init(ringBytes, oldPath == UPLOAD_PATH_PERSISTENT);

	// New storage gets a new generation, by which a holder of an earlier record can tell that
	// those buffers are gone.
	const uint64_t generation = UploadTakeStorageGeneration();
	storage.generation = generation;
	storage.fellBackToMapRange = false;
	bool created = false;
	if (generation != 0) {
		created = CreateFrameBuffers(oldPath);
		if (!created && oldPath == UPLOAD_PATH_PERSISTENT) {
			common->Warning("Renderer upload manager: persistent mapped stream failed at the new size, falling back "
			                "to map-range streaming");
			ShutdownFrameBuffers();
			storage.fellBackToMapRange = true;
			created = CreateFrameBuffers(glMapBufferRange != nullptr ? UPLOAD_PATH_MAP_RANGE : UPLOAD_PATH_SUBDATA);
		}
	}
	if (!created) {
		ShutdownFrameBuffers();
		path = UPLOAD_PATH_DISABLED;
		frameBufferCount = 0;
		ringBytes = 0;
		common->Warning("Renderer upload manager: frame storage allocation failed at the new size; using legacy "
		                "uploads");
	}
	stats.mapRange = path == UPLOAD_PATH_MAP_RANGE;
	stats.persistent = path == UPLOAD_PATH_PERSISTENT;
	stats.frameStream = path != UPLOAD_PATH_DISABLED;
	// A resize can turn fences off after a fallback but never on.
	fencesEnabled = fencesBefore && path == UPLOAD_PATH_PERSISTENT;
	stats.sync = fencesEnabled;
	stats.ringBytes = ringBytes;
	stats.frameBufferCount = frameBufferCount;
	frameRing.Init(ringBytes, path == UPLOAD_PATH_PERSISTENT);
	storage.ringBytes = static_cast<uint32_t>(ringBytes);
	storage.frameBufferCount = static_cast<uint32_t>(frameBufferCount);
	storage.path = path;
	frameStreamValid = created;
	common->Printf("Renderer upload manager: frame stream resized on the running device, frameStream=%s, "
	               "buffers=%d, ring=%dKB\n",
	               PathName(path), frameBufferCount, ringBytes / 1024);
}

// Returns true once the buffer may be written again, false while the GPU may still be using it. It
// polls first; with mayWait it goes on to two short waits and then a long one. A false return
// keeps the fence in its slot for a later try.
bool kaUploadManager::RetireFrameFence(frameBuffer_t &fb, bool mayWait) {
	// A null fence means that the buffer has not been fenced since it was last retired, so there
	// is nothing to wait for.
	if (fb.fence == nullptr || !fencesEnabled) {
		return true;
	}
	bool ready = false;
	// A timeout of 0 only asks for the state and returns at once.
	const GLenum poll = UploadClientWaitSync(fb.fence, 0, 0);
	if (poll == GL_ALREADY_SIGNALED || poll == GL_CONDITION_SATISFIED) {
		ready = true;
	} else if (poll == GL_TIMEOUT_EXPIRED) {
		stats.fenceTimeouts++;
		if (!mayWait) {
			return false;
		}
		stats.fenceWaits++;
		bool failed = false;
		for (int attempt = 0; attempt < 2 && !ready && !failed; attempt++) {
			// The flush flag sends the commands up to the fence to the GPU; without it the wait
			// could be for commands that were never submitted.
			const GLenum wait = UploadClientWaitSync(fb.fence, GL_SYNC_FLUSH_COMMANDS_BIT, UPLOAD_FENCE_WAIT_NS);
			if (wait == GL_ALREADY_SIGNALED || wait == GL_CONDITION_SATISFIED) {
				ready = true;
			} else if (wait == GL_TIMEOUT_EXPIRED) {
				stats.fenceTimeouts++;
			} else {
				// The wait itself failed, so the fence can tell nothing more. Finishing all GPU
				// work gives the same assurance, and setting ready skips the long wait below.
				stats.fenceWaitFailures++;
				CountStall();
				Finish();
				failed = true;
				ready = true;
			}
		}
		if (!ready) {
			CountStall();
			// As long as it takes, unless a quit is asked for: a GPU that never signals must not keep
			// the process from ending.
			for (;;) {
				// Asked before each slice of a tenth of a second, so a quit is noticed within
				// about that time.
				if (Sys_QuitSignalPending()) {
					stats.fenceTimeouts++;
					CountStall();
					return false;
				}
				const GLenum wait = UploadClientWaitSync(fb.fence, GL_SYNC_FLUSH_COMMANDS_BIT, UPLOAD_FENCE_SLICE_NS);
				if (wait == GL_ALREADY_SIGNALED || wait == GL_CONDITION_SATISFIED) {
					break;
				}
				if (wait != GL_TIMEOUT_EXPIRED) {
					stats.fenceWaitFailures++;
					Finish();
					break;
				}
			}
			ready = true;
		}
	} else {
		stats.fenceWaitFailures++;
		CountStall();
		Finish();
		ready = true;
	}
	// Reached only when the GPU is done with the buffer, through the fence or through Finish.
	if (glDeleteSync != nullptr) {
		glDeleteSync(static_cast<GLsync>(fb.fence));
	}
	fb.fence = nullptr;
	stats.fencesRetired++;
	return ready;
}

// Prefers the scheduled buffer, then any other that is free, and waits only when all are busy.
// With three buffers and index 2 busy it polls 0 and then 1. It returns false only when there are
// no buffers.
bool kaUploadManager::SelectFrameBufferForFrame(int index) {
	if (frameBufferCount <= 0) {
		return false;
	}
	index = UploadClamp(index, 0, frameBufferCount - 1);
	currentFrameBuffer = index;
	if (RetireFrameFence(frameBuffers[index], false)) {
		return true;
	}
	for (int i = 1; i < frameBufferCount; i++) {
		const int candidate = (index + i) % frameBufferCount;
		if (RetireFrameFence(frameBuffers[candidate], false)) {
			currentFrameBuffer = candidate;
			stats.frameBufferFallbacks++;
			return true;
		}
	}
	currentFrameBuffer = index;
	// Waiting for the scheduled buffer failed because of a quit. The frame goes on, but
	// AllocFrameTemp refuses temporaries so that nothing overwrites data in use.
	if (!RetireFrameFence(frameBuffers[index], true)) {
		currentBufferBusy = true;
	}
	return true;
}

void kaUploadManager::BeginFrame(int frame) {
	// Cvar changes are taken up only here, between frames, when no allocation of the current frame
	// can point into the old buffers.
	if (initialized && (r_rendererUploadMegs.GetInteger() != storage.requestedMegs ||
	                    r_rendererUploadFrameBuffers.GetInteger() != storage.requestedFrameBuffers)) {
		ResizeFrameStream();
	}

	// Every per-frame statistic, uploadBytes through frameBufferIndex.
	const int perFrameBytes = static_cast<int>(offsetof(rendererUploadStats_s, frameBufferIndex) + sizeof(int32_t));
	// Relies on the order of the fields in rendererUploadStats_s: those declared after
	// frameBufferIndex keep their values, so a new per-frame field must be declared before it.
	std::memset(&stats, 0, static_cast<size_t>(perFrameBytes));
	allocator.BeginFrame();
	if (!allocator.PoolEnabled() && allocator.StaticBuffersPooled() > 0) {
		allocator.DrainPool();
	}
	// The memset may have cleared figures that the allocator still holds, such as the live
	// buffers, so they are copied in again.
	UpdateAllocatorStats();
	frameRing.BeginFrame();
	currentBufferBusy = false;

	if (path == UPLOAD_PATH_DISABLED || frameBufferCount <= 0) {
		return;
	}
	// The unsigned remainder stays in range even for a negative frame number. With three buffers,
	// frame 7 takes buffer 1.
	const int scheduled = static_cast<int>(static_cast<unsigned>(frame) % static_cast<unsigned>(frameBufferCount));
	// Times the search and any waiting for a free buffer, for the metrics.
	const uint64_t start = R_RendererMetrics_CpuClock();
	SelectFrameBufferForFrame(scheduled);
	R_RendererMetrics_EndUploadRetirement(start);
	stats.frameBufferIndex = currentFrameBuffer;

	// Persistent storage cannot be replaced; its fence has already told whether it may be written.
	if (path == UPLOAD_PATH_PERSISTENT) {
		return;
	}
	frameStreamValid = false;
	vertexCache.InvalidateBufferBindings();
	vertexCache.BindArrayBuffer(frameBuffers[currentFrameBuffer].buffer);
	if (UploadGLErrorCheck()) {
		// Gives the buffer new storage of the same size and lets GL keep the old one until the GPU
		// has read it. This is why the unsynchronized mapping in AllocFrameTemp needs no fence.
		glBufferData(GL_ARRAY_BUFFER, frameRing.Capacity(), nullptr, GL_STREAM_DRAW);
		frameStreamValid = R_RendererUpload_BoundStorageMatches(frameRing.Capacity());
	}
	R_GLStateCache_InvalidateBufferBinding(GL_ARRAY_BUFFER, "renderer upload frame orphan");
	if (!frameStreamValid) {
		// Switched off for good: the vertex cache's own frame buffers take the temporaries.
		ShutdownFrameBuffers();
		path = UPLOAD_PATH_DISABLED;
		frameBufferCount = 0;
		frameRing.Init(0, false);
		stats.ringBytes = 0;
		stats.frameBufferCount = 0;
		stats.mapRange = false;
		stats.persistent = false;
		stats.frameStream = false;
	}
}

// Marks the end of the GPU work that reads this frame's buffer, for RetireFrameFence to test when
// the buffer comes round again.
void kaUploadManager::FenceCurrentFrame() {
	if (path == UPLOAD_PATH_DISABLED || !fencesEnabled || frameBufferCount <= 0) {
		return;
	}
	frameBuffer_t &fb = frameBuffers[currentFrameBuffer];
	// A fence still present was not retired when the frame began, as after a quit, and it must not
	// be overwritten.
	if (fb.buffer == 0 || fb.fence != nullptr) {
		return;
	}
	GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
	// Without a fence the next use could not tell whether the GPU is done, so all work is finished
	// now; the empty slot then rightly means free.
	if (fence == nullptr) {
		stats.fenceSubmitFailures++;
		CountStall();
		Finish();
		return;
	}
	fb.fence = fence;
	stats.fencesCreated++;
}

void kaUploadManager::UpdateAllocatorStats() {
	stats.staticUploadBytes = allocator.FrameStaticUploadBytes();
	stats.staticAllocations = allocator.FrameStaticAllocations();
	stats.staticBuffersLive = allocator.StaticBuffersLive();
	stats.staticBytesLive = allocator.StaticBytesLive();
	stats.staticBuffersPooled = allocator.StaticBuffersPooled();
	stats.staticBytesPooled = allocator.StaticBytesPooled();
}

void kaUploadManager::EndFrame() {
	// A fence covers only commands issued before it, so EndFrame has to come after the draws that
	// read this frame's temporaries.
	FenceCurrentFrame();
	frameRing.EndFrame();
	stats.ringHighWater = frameRing.HighWater();
	stats.ringUsed = frameRing.Used();
	UpdateAllocatorStats();
	legacyStream.EndFrame();
}

// Copies the data into the ring space of the current frame buffer and reports where it landed. On
// false the allocation is empty and the caller has to upload by itself.
bool kaUploadManager::AllocFrameTemp(const void *data, int64_t size, int alignment,
                                     rendererUploadAllocation_s &allocation) {
	allocation = {};
	if (!initialized || path == UPLOAD_PATH_DISABLED || size <= 0 || data == nullptr) {
		return false;
	}
	bool wouldWrap = false;
	int offset = -1;
	// A size beyond the int range leaves the offset at -1 and is counted as overflow below, like a
	// full ring.
	if (size <= INT32_MAX) {
		offset = frameRing.Allocate(static_cast<int>(size), alignment, wouldWrap);
	}
	frameBuffer_t &fb = frameBuffers[UploadClamp(currentFrameBuffer, 0, MAX_FRAME_BUFFERS - 1)];
	if (offset < 0 || fb.buffer == 0 || currentBufferBusy) {
		stats.overflowBytes = UploadSaturatingAdd(stats.overflowBytes, size);
		return false;
	}
	const int bytes = static_cast<int>(size);
	bool bound = false;
	if (path == UPLOAD_PATH_PERSISTENT && fb.mapped != nullptr) {
		// A plain memory copy into the mapping, with no binding to change or restore.
		UploadCopy(static_cast<uint8_t *>(fb.mapped) + offset, data, bytes);
		stats.persistentWrites++;
	} else {
		vertexCache.InvalidateBufferBindings();
		vertexCache.BindArrayBuffer(fb.buffer);
		bound = true;
		void *mapped = nullptr;
		if (path == UPLOAD_PATH_MAP_RANGE && glMapBufferRange != nullptr) {
			// Skips GL's own synchronisation. That holds because the ring hands out no byte twice
			// in a frame and BeginFrame gave the buffer new storage.
			mapped = glMapBufferRange(GL_ARRAY_BUFFER, offset, bytes,
			                          GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
			if (mapped != nullptr) {
				UploadCopy(mapped, data, bytes);
				glUnmapBuffer(GL_ARRAY_BUFFER);
				stats.mapRangeWrites++;
			}
		}
		// Serves the subdata path and also a map-range call that GL refused.
		if (mapped == nullptr) {
			glBufferSubData(GL_ARRAY_BUFFER, offset, bytes, data);
			stats.subdataWrites++;
		}
	}
	allocation.buffer = fb.buffer;
	allocation.offset = offset;
	allocation.size = bytes;
	allocation.persistent = path == UPLOAD_PATH_PERSISTENT;
	allocation.mapRange = path == UPLOAD_PATH_MAP_RANGE;
	stats.streamAllocations++;
	stats.uploadBytes = UploadSaturatingAdd(stats.uploadBytes, bytes);
	stats.ringUsed = frameRing.Used();
	stats.ringHighWater = frameRing.HighWater();
	R_RendererMetrics_AddUploadBytes(bytes);
	// A persistent write bound nothing, so the state cache's record is still right in that case.
	if (bound) {
		R_GLStateCache_InvalidateBufferBinding(GL_ARRAY_BUFFER, "renderer upload frame stream");
	}
	return true;
}

bool kaUploadManager::AllocStaticBuffer(const void *data, int size, bool isIndex, bool dynamic, uint32_t &name) {
	if (!initialized || !stats.staticAllocator || size <= 0) {
		return false;
	}
	if (!allocator.AllocStaticBuffer(data, size, isIndex, dynamic, name)) {
		return false;
	}
	// Static bytes count towards the frame's total here, besides the separate static counts that
	// the allocator keeps.
	stats.uploadBytes = UploadSaturatingAdd(stats.uploadBytes, size);
	UpdateAllocatorStats();
	R_RendererMetrics_AddUploadBytes(size);
	return true;
}

void kaUploadManager::FreeStaticBuffer(uint32_t &name, int size, bool isIndex) {
	if (name == 0) {
		return;
	}
	// Without a running allocator, as after Shutdown, a buffer that outlived the manager is
	// deleted directly and enters neither the pool nor the counts.
	if (initialized && stats.staticAllocator) {
		allocator.FreeStaticBuffer(name, size, isIndex);
		UpdateAllocatorStats();
		return;
	}
	UploadDeleteBufferName(name);
	if (UploadGLUp()) {
		UploadInvalidateBothTargets("renderer upload static buffer free");
	}
	name = 0;
}

// Adds uploads made by the caller itself to the same totals as the manager's, so the frame's
// figure covers both. Sizes of 0 or less are ignored.
void kaUploadManager::RecordLegacyUpload(int bytes) {
	if (bytes <= 0) {
		return;
	}
	legacyStream.RecordUpload(bytes);
	stats.uploadBytes = UploadSaturatingAdd(stats.uploadBytes, bytes);
	R_RendererMetrics_AddUploadBytes(bytes);
}

void kaUploadManager::RecordLegacyStall() {
	legacyStream.RecordStall();
	stats.stalls++;
	R_RendererMetrics_AddBufferStall();
}

bool kaUploadManager::DynamicFrameBridgeAvailable() const {
	return initialized && path != UPLOAD_PATH_DISABLED;
}

bool kaUploadManager::StaticBufferAllocatorAvailable() const {
	return initialized && stats.staticAllocator;
}

// Gives the bytes of one frame buffer, not of all of them together; 0 means there is no stream.
int kaUploadManager::FrameCapacity() const {
	return path != UPLOAD_PATH_DISABLED ? frameRing.Capacity() : 0;
}

// Hands out the storage record only on the renderer thread and only while it matches the live
// state; otherwise out stays untouched. After BeginFrame has switched the stream off, for example,
// the record still names the old path and is refused.
bool kaUploadManager::QueryStorage(rendererUploadStorage_t &out) const {
	if (!R_ImagePolicyRendererThread() || !initialized || !frameStreamValid || storage.generation == 0 ||
	    path == UPLOAD_PATH_DISABLED || storage.path != path ||
	    storage.frameBufferCount != static_cast<uint32_t>(frameBufferCount) || frameBufferCount < 3 ||
	    frameBufferCount > MAX_FRAME_BUFFERS || storage.ringBytes != static_cast<uint32_t>(frameRing.Capacity()) ||
	    frameRing.Capacity() <= 0) {
		return false;
	}
	// The record may agree while a slot has no buffer, so each buffer in use is checked too, with
	// its mapping on the persistent path.
	for (int i = 0; i < frameBufferCount; i++) {
		if (frameBuffers[i].buffer == 0 || (path == UPLOAD_PATH_PERSISTENT && frameBuffers[i].mapped == nullptr)) {
			return false;
		}
	}
	out = storage;
	return true;
}

/*
==============================================================
	Entry points
==============================================================
*/

void R_RendererUpload_Init(const renderBackendCaps_s &caps) {
	R_RecordRendererStartupPhase(RENDERER_STARTUP_RENDERER_UPLOAD_INIT);
	rg_uploadManager.Init(caps);
}

void R_RendererUpload_Shutdown() {
	rg_uploadManager.Shutdown();
}

void R_RendererUpload_BeginFrame(int frame) {
	rg_uploadManager.BeginFrame(frame);
}

void R_RendererUpload_EndFrame() {
	rg_uploadManager.EndFrame();
}

bool R_RendererUpload_AllocFrameTemp(const void *data, int64_t size, int alignment,
                                     rendererUploadAllocation_s &allocation) {
	return rg_uploadManager.AllocFrameTemp(data, size, alignment, allocation);
}

bool R_RendererUpload_AllocStaticBuffer(const void *data, int size, bool isIndex, bool dynamic, uint32_t &name) {
	return rg_uploadManager.AllocStaticBuffer(data, size, isIndex, dynamic, name);
}

void R_RendererUpload_FreeStaticBuffer(uint32_t &name, int size, bool isIndex) {
	rg_uploadManager.FreeStaticBuffer(name, size, isIndex);
}

void R_RendererUpload_RecordLegacyUpload(int bytes) {
	rg_uploadManager.RecordLegacyUpload(bytes);
}

void R_RendererUpload_RecordLegacyStall() {
	rg_uploadManager.RecordLegacyStall();
}

const rendererUploadStats_s *R_RendererUpload_Stats() {
	return &rg_uploadManager.Stats();
}

bool R_RendererUpload_QueryStorage(rendererUploadStorage_t &storage) {
	return rg_uploadManager.QueryStorage(storage);
}

bool R_RendererUpload_DynamicFrameBridgeAvailable() {
	return rg_uploadManager.DynamicFrameBridgeAvailable();
}

bool R_RendererUpload_StaticBufferAllocatorAvailable() {
	return rg_uploadManager.StaticBufferAllocatorAvailable();
}

int R_RendererUpload_FrameCapacity() {
	return rg_uploadManager.FrameCapacity();
}

// Checks a private allocator first, then takes one static buffer through the public entry points,
// reads the counts and frees it. The fault values 1 to 4 of the test seams force the four failures
// in turn.
bool RendererUpload_RunSelfTest() {
	const int fault = rg_uploadTestSeams.selfTestFault;
	{
		kaBufferAllocator local;
		local.Init(2048, false);
		local.BeginFrame();
		const bool good = local.Capacity() == 2048 && local.FrameStaticUploadBytes() == 0 &&
		                  local.FrameStaticAllocations() == 0 && fault != 1;
		local.DrainPool();
		if (!good) {
			common->Printf("RendererUpload self-test failed: allocator begin-frame state\n");
			return false;
		}
	}
	// Skipped when static allocation is off, as without a device; the test can then still pass on
	// the first part.
	if (rg_uploadManager.StaticBufferAllocatorAvailable()) {
		const char data[17] = "ZZZZZZZZZZZZZZZZ";
		uint32_t name = 0;
		if (fault == 2 || !R_RendererUpload_AllocStaticBuffer(data, 16, false, false, name) || name == 0) {
			// Frees on the failing path as well, so a forced fault leaks no buffer; a name of 0 is
			// ignored.
			R_RendererUpload_FreeStaticBuffer(name, 16, false);
			common->Printf("RendererUpload self-test failed: static buffer allocation\n");
			return false;
		}
		const rendererUploadStats_s &s = rg_uploadManager.Stats();
		if (fault == 3 || s.staticUploadBytes < 16 || s.staticAllocations < 1 || s.staticBuffersLive < 1) {
			R_RendererUpload_FreeStaticBuffer(name, 16, false);
			common->Printf("RendererUpload self-test failed: static buffer stats\n");
			return false;
		}
		R_RendererUpload_FreeStaticBuffer(name, 16, false);
		if (fault == 4 || name != 0) {
			common->Printf("RendererUpload self-test failed: static buffer free\n");
			return false;
		}
	}
	const rendererUploadStats_s &s = rg_uploadManager.Stats();
	common->Printf("RendererUpload self-test passed (ring, allocator, static buffers, buffers=%d persistent=%d "
	               "lowOverheadDefault=%d fences=%d/%d submitFailures=%d waits=%d timeouts=%d fallbacks=%d "
	               "waitFailures=%d sync=%d)\n",
	               s.frameBufferCount, s.persistent ? 1 : 0, s.persistentAllowed ? 1 : 0, s.fencesCreated,
	               s.fencesRetired, s.fenceSubmitFailures, s.fenceWaits, s.fenceTimeouts, s.frameBufferFallbacks,
	               s.fenceWaitFailures, s.sync ? 1 : 0);
	return true;
}
