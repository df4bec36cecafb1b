/*
 * Turns the frame's submit commands into GPU scene records, draw records and buckets of
 * neighbouring commands that share state, then uploads them and dispatches a compute program over
 * them. The submit step then issues one multi-draw per bucket from the indirect block. The staging
 * arrays, the bucket table and the stream bindings are shared by both steps, so the buffer update
 * must run before the submit in a frame. The CPU keeps its own tally while building, and the GPU's
 * counters are checked against it, either at once or through fenced slots polled in later frames.
 */
#include "renderer/modern/gpudriven/GpuDriven.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/executor/ClassicCapture.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorPrograms.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/executor/VisibleReadiness.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"

// When set, ClientWait calls this in place of glClientWaitSync, so fence results can be supplied
// without the driver.
uint32_t (*rg_modernGLGpuDrivenClientWaitSync)(void *fence, uint32_t flags, uint64_t timeout) = nullptr;
// Called at the start of every readback poll, before a slot is looked at and even when none is
// active.
void (*rg_modernGLGpuDrivenReadbackPollObserver)(const modernGLExecutorStats_s &stats) = nullptr;

// Buckets() casts raw storage to bucket structs. This size check and the alignment check after it
// are what make that cast fit.
static_assert(sizeof(modernGLGpuDrivenBucket_s) * MODERN_GL_GPU_DRIVEN_MAX_BUCKETS <=
                  size_t(MODERN_GL_EXECUTOR_GPU_DRIVEN_BUCKET_TABLE_BYTES),
              "the bucket table holds 4096 buckets");
static_assert(alignof(modernGLGpuDrivenBucket_s) <= 16, "the bucket table is 16-byte aligned");

namespace {

// CPU side of the uploads, overwritten by each build. The submit still reads the record and output
// counts from here after the upload, so nothing may rebuild in between.
modernGLGpuDrivenStaging_s staging;

// Only the first rg_modernGLGpuDrivenBucketCount entries belong to the current frame; the ones
// after them may hold an earlier frame's buckets.
modernGLGpuDrivenBucket_s *Buckets() { return reinterpret_cast<modernGLGpuDrivenBucket_s *>(rg_modernGLGpuDrivenBuckets); }

int IndexSize(int indexType) {
	switch (indexType) {
	case GL_UNSIGNED_BYTE:
		return 1;
	case GL_UNSIGNED_SHORT:
		return 2;
	default:
		return 4;
	}
}

// The submit applies state once per bucket, from its first command, so the key lists what commands
// must share to be drawn together. Matrices and colours are left out because each command carries
// them in its own draw record.
modernGLGpuDrivenBucketKey_s KeyOf(const modernGLSubmitCommand_s &c) {
	modernGLGpuDrivenBucketKey_s k;
	std::memset(&k, 0, sizeof(k)); // padding too: keys compare as bytes
	k.program = c.program;
	k.vertexBuffer = c.vertexBuffer;
	k.indexBuffer = c.indexBuffer;
	k.indexType = c.indexType;
	k.vertexStride = c.vertexStride;
	k.materialRecordIndex = c.materialRecordIndex;
	k.materialId = c.materialId;
	k.passCategory = c.passCategory;
	k.programKind = c.programKind;
	k.pipeline = c.pipeline;
	k.cullType = c.cullMode;
	std::copy(c.scissor, c.scissor + 4, k.scissor);
	k.twoSided = c.twoSided;
	k.backsides = c.backsides;
	k.mirrored = c.mirrored;
	k.weaponDepthHack = c.weaponDepthHack;
	return k;
}

// An indirect command names whole vertices and indexes, not bytes. With a stride of 60, vertex
// offset 120 becomes base vertex 2, while 130 has no base vertex and is refused. The remainder
// tests come last so that a zero stride has already ended the expression. Visibility is not asked
// here: an invisible command can be eligible.
bool Eligible(const modernGLSubmitCommand_s &c) {
	// The index offset must fall on an index too, or the first index the command names would not be
	// the one the plain draw starts at.
	return c.indexed && c.program != 0 && c.vertexBuffer != 0 && c.indexBuffer != 0 && c.numIndexes > 0 &&
	       c.indexOffset >= 0 && c.vertexOffset >= 0 && c.vertexStride > 0 && c.uDrawRecordMode >= 0 &&
	       c.uDrawRecordCount >= 0 && c.vertexOffset % c.vertexStride == 0 && c.indexOffset % IndexSize(c.indexType) == 0;
}

// A depth pyramid test needs a usable screen rectangle and a depth for it, which bounds crossing
// the near plane cannot give. Beyond that, only the four pipelines listed at the end qualify.
bool HiZCandidate(const modernGLSubmitCommand_s &c) {
	if (!c.screenBoundsValid || c.crossesNearPlane || c.complexDraw || c.passCategory == RPC_STENCIL_SHADOW ||
	    c.passCategory == RPC_SHADOW_MAP) {
		return false;
	}
	return c.pipeline == MGDP_FLAT_MATERIAL || c.pipeline == MGDP_GBUFFER || c.pipeline == MGDP_FORWARD_PLUS_OPAQUE ||
	       c.pipeline == MGDP_FORWARD_PLUS_ALPHA_TEST;
}

void FillDrawRecord(const modernGLSubmitCommand_s &c, uint32_t flags, modernGLDrawRecord_s &d) {
	std::memcpy(d.modelViewProjection, c.modelViewProjectionMatrix, sizeof(d.modelViewProjection));
	std::memcpy(d.modelViewMatrix, c.modelViewMatrix, sizeof(d.modelViewMatrix));
	R_ModernGLExecutor_DebugColorForCommand(c, d.debugColor);
	R_ModernGLExecutor_LocalParamsForCommand(c, d.localParams);
	R_ModernGLExecutor_MaterialFlagsForCommand(c, d.materialFlags);
	R_ModernGLExecutor_MaterialEnhancementForCommand(c, d.materialEnhancement);
	const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
	// Minus one means no material here; the scene record marks the same case with ~0u because its
	// ids are unsigned.
	d.ids[0] = c.materialRecord != nullptr ? c.materialRecordIndex : -1;
	d.ids[1] = packet != nullptr && packet->materialIndex >= 0 ? packet->materialIndex : -1;
	d.ids[2] = c.programKind;
	d.ids[3] = int32_t(flags);
}

// The Hi-Z pyramid when this frame built it and it can be sampled; null otherwise.
const renderGraphResourceHandle_s *UsableHiZ(const modernGLExecutorStats_s &stats) {
	const renderGraphResourceHandle_s *hiZ = nullptr;
	// A single mip level is refused as well, since it gives no coarser levels to test large
	// rectangles against.
	if (!stats.modernVisibility.hiz.built || !R_ModernGLExecutor_DepthResourceReady("sceneHiZ", &hiZ) ||
	    hiZ == nullptr || hiZ->target != GL_TEXTURE_2D || hiZ->texture == 0 || hiZ->mipLevels <= 1) {
		return nullptr;
	}
	return hiZ;
}

// Rounds up by division, so the alignment need not be a power of two: 300 at 256 gives 512. An
// alignment of 0 or 1 returns the value unchanged.
int AlignUp(int64_t value, int alignment) {
	return int(alignment > 1 ? (value + alignment - 1) / alignment * alignment : value);
}

// One upload: its bytes, the alignment it needs when streamed, and the persistent buffer and
// target that take it when streaming is not possible.
struct block_s {
	const void *data;
	int64_t bytes;
	int alignment;
	uint32_t persistent;
	GLenum target;
};

// Whether every block fits what is left of this frame's storage, each at its alignment.
bool FitsFrameStorage(const block_s (&blocks)[MGGS_COUNT]) {
	const rendererUploadStats_s *upload = R_RendererUpload_Stats();
	if (upload == nullptr) {
		return false;
	}
	int64_t used = std::max(upload->ringUsed, 0);
	const int64_t capacity = R_RendererUpload_FrameCapacity();
	for (const block_s &b : blocks) {
		// Walks the blocks as if they were placed one after another. With 100 bytes used and an
		// alignment of 256, a 64-byte block ends at 320 and the next one starts at 512. Summing
		// the sizes alone would miss this padding.
		used = AlignUp(used, std::max(b.alignment, 1)) + b.bytes;
	}
	return used <= capacity;
}

// Zero without upload statistics, which makes a readback ready in the frame that queued it and
// abandoned one frame later.
int UploadRingFrames() {
	const rendererUploadStats_s *upload = R_RendererUpload_Stats();
	return upload != nullptr ? upload->frameBufferCount : 0;
}

bool CountersReadable() { return glGetBufferSubData != nullptr && glBindBuffer != nullptr; }

// Where the counters of this frame were uploaded: the streamed block or the persistent buffer.
void ValidationSource(uint32_t &buffer, int32_t &offset) {
	const modernGLStreamBufferBinding_s &v = rg_modernGLGpuDrivenStreamBindings.entries[MGGS_VALIDATION];
	if (rg_modernGLGpuDrivenStreamBindings.valid && v.valid) {
		buffer = v.buffer;
		offset = v.offset;
	} else {
		buffer = rg_modernGLExecutorValidationSSBO;
		offset = 0;
	}
}

// Fills the GPU columns with the CPU's own figures while no counters have been read, so the two
// sides agree by construction and no mismatch is counted.
void ProvisionalGpuColumns(modernGLExecutorStats_s &stats, const modernGLGpuDrivenCpuReference_s &r) {
	auto &m = stats.modernGpuDrivenMDI;
	m.gpu[0] = r.generated;
	m.gpu[1] = r.invisible;
	m.gpu[2] = r.visible;
	m.compacted = r.generated;
	m.clusters[1] = r.clusterReferences;
}

// Parks this frame's counters for a later poll. Only streamed counters can wait: the persistent
// buffer is rewritten from offset 0 by the next upload that falls back to it. Without a streamed
// block, fence functions or a free slot, the validation is counted as skipped.
void QueueReadback(modernGLExecutorStats_s &stats) {
	auto &m = stats.modernGpuDrivenMDI;
	const modernGLStreamBufferBinding_s &v = rg_modernGLGpuDrivenStreamBindings.entries[MGGS_VALIDATION];
	if (!rg_modernGLGpuDrivenStreamBindings.valid || !v.valid || v.size < MODERN_GL_GPU_DRIVEN_COUNTER_BYTES ||
	    glFenceSync == nullptr || glClientWaitSync == nullptr) {
		m.validationSkipped++;
		return;
	}
	for (modernGLPendingValidationReadback_s &slot : rg_modernGLPendingValidationReadbacks) {
		if (slot.active) {
			continue;
		}
		// Issued after the dispatch, so once it signals the compute program has finished writing
		// the counters.
		GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
		if (fence == nullptr) {
			// Leaves the search and falls through to the skip count below; the slot has not been
			// touched yet and stays free.
			break;
		}
		slot.active = true;
		slot.buffer = v.buffer;
		slot.offset = v.offset;
		slot.size = v.size;
		slot.frame = tr.frameCount;
		slot.readyFrame = R_ModernGLExecutor_GpuDrivenReadyFrame(
		    tr.frameCount, r_rendererGpuValidationReadbackDelay.GetInteger(), UploadRingFrames());
		slot.sync = fence;
		// Copied, because the next build resets the staging reference long before this slot is
		// read.
		slot.reference = staging.reference;
		m.validationDeferred++;
		return;
	}
	m.validationSkipped++;
}

// Also works on an idle slot, where there is no fence to delete and the reset changes nothing that
// matters.
void FreeSlot(modernGLPendingValidationReadback_s &slot) {
	if (slot.sync != nullptr && glDeleteSync != nullptr) {
		glDeleteSync(static_cast<GLsync>(slot.sync));
	}
	slot = modernGLPendingValidationReadback_s{};
}

// Both flags and timeout are zero, so this only asks for the fence's state and does not block the
// render thread.
uint32_t ClientWait(void *fence) {
	if (rg_modernGLGpuDrivenClientWaitSync != nullptr) {
		return rg_modernGLGpuDrivenClientWaitSync(fence, 0, 0);
	}
	return glClientWaitSync(static_cast<GLsync>(fence), 0, 0);
}

} // namespace

// Expects the storage blocks to be bound already; it sets the program, the uniforms and the
// pyramid texture, and leaves program and texture unit 1 unbound.
void R_ModernGLExecutor_DispatchGpuDrivenCompute(modernGLExecutorStats_s &stats, int records, int buckets, int outputs,
                                                 const renderGraphResourceHandle_s *hiZ) {
	kaGLDebugScope scope("ModernGLExecutor GPU-driven compute", 0);
	kaGLStateCache &cache = R_GLStateCache();
	cache.UseProgram(rg_modernGLExecutorComputeProgram);
	glUniform1ui(rg_modernGLExecutorComputeRecordCountLocation, GLuint(records));
	glUniform1ui(rg_modernGLExecutorComputeBucketCountLocation, GLuint(buckets));
	glUniform1ui(rg_modernGLExecutorComputeCommandCapacityLocation, GLuint(outputs));
	if (rg_modernGLExecutorComputeHiZTextureLocation >= 0) {
		glUniform1i(rg_modernGLExecutorComputeHiZTextureLocation, 1);
	}
	if (rg_modernGLExecutorComputeHiZParamsLocation >= 0) {
		// The fourth component is 1 with a pyramid and 0 without. Both cases are written because a
		// uniform keeps its value in the program, and an earlier frame's 1 would otherwise remain
		// when the pyramid is gone.
		if (hiZ != nullptr) {
			glUniform4f(rg_modernGLExecutorComputeHiZParamsLocation, float(std::max(hiZ->width, 1)),
			            float(std::max(hiZ->height, 1)), float(std::max(hiZ->mipLevels, 1)), 1.0f);
		} else {
			glUniform4f(rg_modernGLExecutorComputeHiZParamsLocation, 1.0f, 1.0f, 1.0f, 0.0f);
		}
	}
	if (hiZ != nullptr) {
		cache.BindTexture(1, GL_TEXTURE_2D, hiZ->texture);
	}
	// One work group per 64 records, rounded up: 64 records take one group and 65 take two.
	glDispatchCompute(GLuint((records + 63) / 64), 1, 1);
	// Three kinds of later access depend on the results: shader reads of the storage blocks, the
	// counter readback through glGetBufferSubData, and the indirect draws fetching their commands.
	// Dropping a bit would let that reader see the contents from before the dispatch.
	glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
	cache.BindTexture(1, GL_TEXTURE_2D, 0);
	cache.ActiveTextureUnit(0);
	cache.UseProgram(0);
	stats.modernGpuDrivenMDI.dispatches++;
	stats.compute = true;
}

namespace {

// Uploads the six blocks: streamed into this frame's storage when they all fit, else over the
// persistent buffers from offset 0.
void Upload(modernGLExecutorStats_s &stats, const block_s (&blocks)[MGGS_COUNT]) {
	auto &m = stats.modernGpuDrivenMDI;
	modernGLGpuDrivenStreamBindings_s &sb = rg_modernGLGpuDrivenStreamBindings;
	if (glBindBufferRange != nullptr && R_RendererUpload_DynamicFrameBridgeAvailable() && FitsFrameStorage(blocks)) {
		// Streaming is all or nothing: the set is marked valid only after all six blocks have been
		// placed.
		bool ok = true;
		for (int i = 0; i < MGGS_COUNT && ok; i++) {
			ok = R_ModernGLExecutor_StreamBufferData(blocks[i].data, blocks[i].bytes, blocks[i].alignment,
			                                         sb.entries[i], stats);
		}
		if (ok) {
			sb.valid = true;
			for (const block_s &b : blocks) {
				m.uploadStream[0]++;
				m.uploadStream[1] += int32_t(b.bytes);
			}
			m.streamed = 1;
			return;
		}
		// Drops the blocks that did get placed, so code that checks the valid flag does not mix
		// streamed blocks with persistent ones.
		sb = {};
	}
	for (const block_s &b : blocks) {
		R_ModernGLExecutor_UpdateBuffer(b.target, b.persistent, b.bytes, b.data, stats);
		m.uploadFallback[0]++;
		m.uploadFallback[1] += int32_t(b.bytes);
	}
}

// Feeds attribute 12 with one float per instance. With a divisor of 1 the fetch starts at the
// command's base instance, so a command whose base instance is 7 reads element 7, which the build
// set to 7.0. That is how a draw inside a multi-draw finds its own draw record.
void BindStreamedIndices() {
	const modernGLStreamBufferBinding_s &e = rg_modernGLGpuDrivenStreamBindings.entries[MGGS_DRAW_RECORD_INDICES];
	const bool streamed = rg_modernGLGpuDrivenStreamBindings.valid && e.valid;
	const uint32_t buffer = streamed ? e.buffer : rg_modernGLExecutorDrawRecordIndexBuffer;
	const GLintptr offset = streamed ? e.offset : 0;
	glEnableVertexAttribArray(12);
	glVertexAttribFormat(12, 1, GL_FLOAT, GL_FALSE, 0);
	glVertexAttribBinding(12, 1);
	glVertexBindingDivisor(1, 1);
	glBindVertexBuffer(1, buffer, offset, 4);
}

} // namespace

const modernGLGpuDrivenBucket_s *R_ModernGLExecutor_GpuDrivenBuckets() { return Buckets(); }
const modernGLGpuDrivenStaging_s &R_ModernGLExecutor_GpuDrivenStaging() { return staging; }

// The delay is held to 1 to 8 frames and then to one less than the ring. With a delay of 5 and a
// ring of 3, counters queued in frame 100 are ready in frame 102. A ring of 0 or 1 makes them
// ready in the same frame.
int R_ModernGLExecutor_GpuDrivenReadyFrame(int queueFrame, int delay, int ringFrames) {
	// Reading sooner than the ring turns over could read a block a later frame wrote.
	const int frames = std::min(std::clamp(delay, 1, 8), std::max(ringFrames - 1, 0));
	return queueFrame + frames;
}

// The first frame in which an unsignalled readback is given up, and at least one frame after
// queueing. A ring of 3 turns frame 100 into 102; a ring of 0 or 1 gives 101.
int R_ModernGLExecutor_GpuDrivenAbandonFrame(int queueFrame, int ringFrames) {
	return queueFrame + std::max(1, ringFrames - 1);
}

// Makes one pass in plan order. Command i fills scene record i, draw record i and index i, whether
// or not it is visible or bucketed, so one number identifies it everywhere. The CPU reference is
// tallied in the same pass. Returns the number of records built.
int R_ModernGLExecutor_BuildGpuDrivenRecords(const modernGLSubmitCommand_s *commands, int count, bool hiZBuilt,
                                             int clusterReferences, modernGLExecutorStats_s &stats) {
	auto &m = stats.modernGpuDrivenMDI;
	// Turns a negative count into none and stops at the staging arrays' capacity; the tallies
	// below cover just the records built.
	const int records = std::clamp(count, 0, MODERN_GL_GPU_DRIVEN_MAX_RECORDS);
	modernGLGpuDrivenBucket_s *buckets = Buckets();
	int bucketCount = 0, outputs = 0;
	modernGLGpuDrivenCpuReference_s &ref = staging.reference;
	ref = {};
	ref.records = records;
	ref.clusterReferences = std::max(clusterReferences, 0);
	const bool singleTriangle = r_singleTriangle.GetBool();
	for (int i = 0; i < records; i++) {
		// Worked on as a copy, because the index upload below patches its buffer and offset while
		// the plan's command must stay as it was.
		modernGLSubmitCommand_s c = commands[i];
		const bool visible = R_ModernGLExecutor_CommandVisibleForModernPath(c, &stats, true);
		bool uploadFailed = false;
		// An indirect draw can only take indexes from a buffer, so a visible command that still
		// has them in client memory gets them uploaded first. The requested alignment of 4 suits
		// every size IndexSize returns, so the new offset passes the test in Eligible.
		if (visible && c.indexed && c.indexUpload) {
			rendererUploadAllocation_s allocation;
			if (c.indexBytes > 0 && c.uploadIndexes != nullptr &&
			    R_RendererUpload_AllocFrameTemp(c.uploadIndexes, c.indexBytes, 4, allocation) && allocation.buffer != 0) {
				c.indexBuffer = allocation.buffer;
				c.indexOffset = allocation.offset;
				c.indexUpload = false;
				c.uploadIndexes = nullptr;
			} else {
				uploadFailed = true;
			}
		} else if (c.indexed && c.indexUpload) {
			// Not drawn: its indexes stay where they are and it joins no bucket.
			uploadFailed = true;
		}
		int32_t bucket = -1;
		if (!uploadFailed && Eligible(c)) {
			const modernGLGpuDrivenBucketKey_s key = KeyOf(c);
			modernGLGpuDrivenBucket_s *last = bucketCount > 0 ? &buckets[bucketCount - 1] : nullptr;
			// When the outputs or the bucket table are full, the bucket stays -1 and an indexed
			// command is counted as fallback instead.
			if (outputs < MODERN_GL_GPU_DRIVEN_MAX_COMMANDS) {
				// Compared with the latest bucket only, which keeps the plan's draw order.
				// Commands with keys A, A, B, A make three buckets, not two.
				if (last != nullptr && std::memcmp(&last->key, &key, sizeof(key)) == 0) {
					bucket = bucketCount - 1;
				} else if (bucketCount < MODERN_GL_GPU_DRIVEN_MAX_BUCKETS) {
					modernGLGpuDrivenBucket_s &b = buckets[bucketCount];
					b.valid = true;
					b.key = key;
					b.first = c;
					// Buckets own adjoining ranges of the indirect block: after a first bucket of
					// 3 records, the second starts at output 3.
					b.firstOutput = outputs;
					b.recordCount = 0;
					bucket = bucketCount++;
				}
			}
			if (bucket >= 0) {
				// Invisible but eligible commands reserve a slot too, so the range can hold every
				// record of the bucket. Slots that receive no command keep the zeros set below,
				// and a command with zero counts draws nothing.
				buckets[bucket].recordCount++;
				outputs++;
			}
		}
		const bool hiZ = hiZBuilt && HiZCandidate(c);
		m.hizCount += hiZ ? 1 : 0;
		uint32_t flags = (c.indexed ? MGGD_INDEXED : 0u) | (bucket >= 0 ? MGGD_ELIGIBLE : 0u) |
		                 (visible ? MGGD_VISIBLE : 0u) | (i == 0 ? MGGD_FIRST_RECORD : 0u) |
		                 (hiZ ? MGGD_HIZ_CANDIDATE : 0u);

		modernGLSceneRecord_s &r = staging.sceneRecords[i];
		const int indexCount = singleTriangle ? std::min(c.numIndexes, 3) : c.numIndexes;
		// Ineligible commands reach this point as well, hence the guards against negative offsets
		// and, for the base vertex, a zero stride. An offset of 12 with two-byte indexes gives
		// first index 6.
		const int firstIndex = c.indexOffset >= 0 ? c.indexOffset / IndexSize(c.indexType) : 0;
		const int baseVertex = c.vertexStride >= 1 && c.vertexOffset >= 0 ? c.vertexOffset / c.vertexStride : 0;
		r.counts[0] = float(indexCount);
		r.counts[1] = float(firstIndex);
		// The frame's cluster reference total rides on record 0 alone, so adding this field over
		// all records yields the total once.
		r.counts[2] = i == 0 ? float(ref.clusterReferences) : 0.0f;
		r.counts[3] = float(c.passCategory);
		// This rectangle covers no pixels. It stays for an invisible command and is put back when
		// the scissor call fails, discarding whatever that call left in it.
		int rect[4] = {0, 0, -1, -1};
		if (visible && !R_ModernGLExecutor_CommandEffectiveScissor(c, rect, nullptr)) {
			rect[0] = rect[1] = 0;
			rect[2] = rect[3] = -1;
		}
		for (int k = 0; k < 4; k++) {
			r.screenBounds[k] = float(rect[k]);
		}
		// Without computed bounds the record takes the whole depth range from 0 to 1.
		r.depthBounds[0] = c.boundsComputed ? c.depthBounds[0] : 0.0f;
		r.depthBounds[1] = c.boundsComputed ? c.depthBounds[1] : 1.0f;
		r.depthBounds[2] = r.depthBounds[3] = 0.0f;
		r.ids[0] = bucket >= 0 ? uint32_t(bucket) : ~0u;
		r.ids[1] = uint32_t(i);
		r.ids[2] = c.materialRecord != nullptr && c.materialRecordIndex >= 0 ? uint32_t(c.materialRecordIndex) : ~0u;
		r.ids[3] = flags;
		r.indirect[0] = uint32_t(std::max(indexCount, 0));
		r.indirect[1] = uint32_t(firstIndex);
		r.indirect[2] = uint32_t(baseVertex);
		// The record's own number travels with the draw arguments, to select its entry in the
		// index stream and the draw records.
		r.indirect[3] = uint32_t(i);
		FillDrawRecord(c, flags, staging.drawRecords[i]);
		staging.drawRecordIndices[i] = float(i);

		if (visible) {
			ref.visible++;
		} else {
			ref.invisible++;
		}
		// Eligible counts every bucketed record, generated only the visible ones. Three bucketed
		// records with one invisible give 3 and 2. A command that is not indexed counts as neither
		// eligible nor fallback.
		if (bucket >= 0) {
			ref.eligible++;
			ref.generated += visible ? 1 : 0;
		} else if (c.indexed) {
			m.fallback++;
		}
	}
	rg_modernGLGpuDrivenBucketCount = bucketCount;
	for (int b = 0; b < bucketCount; b++) {
		modernGLBucketRecord_s &br = staging.bucketRecords[b];
		br.header[0] = uint32_t(buckets[b].firstOutput);
		br.header[1] = uint32_t(buckets[b].recordCount);
		br.header[2] = uint32_t(b);
		br.header[3] = 0;
		br.counters[0] = br.counters[1] = br.counters[2] = br.counters[3] = 0;
	}
	// At least one command is cleared even with no outputs, because the upload sends at least one.
	std::memset(staging.indirectRecords, 0, sizeof(staging.indirectRecords[0]) * size_t(std::max(outputs, 1)));
	std::memset(staging.validation, 0, sizeof(staging.validation));
	staging.recordCount = records;
	staging.outputCount = outputs;
	m.bucketed = ref.eligible;
	return records;
}

// Clears the counts and bindings before anything can return, so after an early exit the submit
// finds no buckets and does not draw an earlier frame's.
void R_ModernGLExecutor_UpdateGpuDrivenBuffers(modernGLExecutorStats_s &stats, bool validateNow) {
	rg_modernGLGpuDrivenBucketCount = 0;
	rg_modernGLGpuDrivenStreamBindings = {};
	staging.outputCount = 0;
	if (!rg_modernGLSubmitPlan.Stats().ready) {
		return;
	}
	const int count = rg_modernGLSubmitPlan.NumCommands();
	R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(count > 0 ? &rg_modernGLSubmitPlan.Command(0) : nullptr, count,
	                                                     stats, validateNow);
}

void R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(const modernGLSubmitCommand_s *commands, int planCommands,
                                                          modernGLExecutorStats_s &stats, bool validateNow) {
	auto &m = stats.modernGpuDrivenMDI;
	// Cleared here too, since this function can be called directly with a command list and has
	// early exits of its own.
	rg_modernGLGpuDrivenBucketCount = 0;
	rg_modernGLGpuDrivenStreamBindings = {};
	staging.outputCount = 0;
	// Asking for validation now also switches it on when the statistics do not request it.
	const bool validate = stats.gpuValidation || validateNow;
	if (!rg_modernGLExecutorGpuDrivenReady || rg_modernGLExecutorSceneSSBO == 0 || rg_modernGLExecutorValidationSSBO == 0 ||
	    rg_modernGLExecutorIndirectBuffer == 0 || rg_modernGLExecutorDrawRecordSSBO == 0 ||
	    rg_modernGLExecutorDrawRecordIndexBuffer == 0 || rg_modernGLExecutorBucketSSBO == 0) {
		return;
	}
	// 1-2.
	const renderGraphResourceHandle_s *hiZ = UsableHiZ(stats);
	const bool computeAvailable = rg_modernGLExecutorComputeProgram != 0 && rg_modernGLExecutorBucketSSBO != 0;
	const rendererClusteredLightingStats_s *cluster = R_ModernClusteredLighting_Stats();
	const int clusterReferences = cluster != nullptr ? cluster->refs : 0;
	// 3.
	const int records = R_ModernGLExecutor_BuildGpuDrivenRecords(commands, commands != nullptr ? planCommands : 0,
	                                                             hiZ != nullptr, clusterReferences, stats);
	const int buckets = rg_modernGLGpuDrivenBucketCount, outputs = staging.outputCount;
	const modernGLGpuDrivenCpuReference_s &ref = staging.reference;
	// 4-5.
	const int storage = rg_modernGLExecutorShaderStorageAlignment;
	// The indirect block is bound both as a storage buffer for the compute program and as the
	// source of draw commands, so its offset takes the larger of the two alignments.
	const int indirectAlignment = std::max(storage, rg_modernGLExecutorIndirectBufferAlignment);
	// Sizes never drop to zero, even for an empty plan: glBindBufferRange rejects an empty range.
	const int64_t recordBlocks = std::max(records, 1);
	// The order must follow the MGGS values, because Upload stores block i in stream entry i and
	// the bind and submit code look entries up by those names.
	const block_s blocks[MGGS_COUNT] = {
	    {staging.sceneRecords, recordBlocks * int64_t(sizeof(modernGLSceneRecord_s)), storage,
	     rg_modernGLExecutorSceneSSBO, GL_SHADER_STORAGE_BUFFER},
	    {staging.validation, MODERN_GL_GPU_DRIVEN_COUNTER_BYTES, storage, rg_modernGLExecutorValidationSSBO,
	     GL_SHADER_STORAGE_BUFFER},
	    {staging.indirectRecords, int64_t(std::max(outputs, 1)) * MODERN_GL_GPU_DRIVEN_COMMAND_STRIDE, indirectAlignment,
	     rg_modernGLExecutorIndirectBuffer, GL_DRAW_INDIRECT_BUFFER},
	    {staging.drawRecords, recordBlocks * int64_t(sizeof(modernGLDrawRecord_s)), storage,
	     rg_modernGLExecutorDrawRecordSSBO, GL_SHADER_STORAGE_BUFFER},
	    {staging.drawRecordIndices, recordBlocks * 4, 4, rg_modernGLExecutorDrawRecordIndexBuffer, GL_ARRAY_BUFFER},
	    {staging.bucketRecords, int64_t(std::max(buckets, 1)) * int64_t(sizeof(modernGLBucketRecord_s)), storage,
	     rg_modernGLExecutorBucketSSBO, GL_SHADER_STORAGE_BUFFER},
	};
	// Must come before the bind below: it decides whether the streamed ranges or the persistent
	// buffers are used.
	Upload(stats, blocks);
	// 6.
	m.sceneRecords = m.drawRecords = records;
	m.indirectRecords = outputs;
	m.gpuBytes[0] = int32_t(blocks[MGGS_SCENE].bytes);
	m.gpuBytes[1] = int32_t(blocks[MGGS_INDIRECT].bytes);
	m.gpuBytes[2] = MODERN_GL_GPU_DRIVEN_COUNTER_BYTES;
	m.bytes[0] = int32_t(blocks[MGGS_DRAW_RECORDS].bytes);
	m.bytes[1] = int32_t(blocks[MGGS_DRAW_RECORD_INDICES].bytes);
	m.bucketBytes = int32_t(blocks[MGGS_BUCKETS].bytes);
	// The full length of the plan, while the figures around it cover the records that were built.
	m.source = planCommands;
	m.eligible = ref.eligible;
	m.generated = ref.generated;
	m.culled = ref.invisible;
	m.visible = ref.visible;
	m.cpu[0] = ref.generated;
	m.cpu[1] = ref.invisible;
	m.cpu[2] = ref.visible;
	m.clusters[0] = ref.clusterReferences;
	m.buckets = buckets;
	m.hiz = hiZ != nullptr;
	// The submit checks this flag, so a frame without buckets or without the multi-draw function
	// is left alone there.
	m.multiDraw = buckets > 0 && outputs > 0 && glMultiDrawElementsIndirect != nullptr;
	R_ModernGLExecutor_BindGpuDrivenBuffers(stats);
	// 7.
	if (records > 0 && computeAvailable) {
		R_ModernGLExecutor_DispatchGpuDrivenCompute(stats, records, buckets, outputs, hiZ);
	}
	// 8.
	bool applied = false;
	if (validate) {
		// Reading now makes the driver finish the dispatch first, which stalls the frame; the
		// queued path trades that wait for a result some frames later.
		if (validateNow) {
			uint32_t buffer = 0;
			int32_t offset = 0;
			ValidationSource(buffer, offset);
			uint32_t counters[MODERN_GL_GPU_DRIVEN_COUNTERS];
			if (R_ModernGLExecutor_ReadGpuDrivenCounters(buffer, offset, counters)) {
				R_ModernGLExecutor_ApplyGpuDrivenValidationCounters(stats, ref, counters);
				applied = true;
			} else {
				m.validationSkipped++;
			}
		} else {
			QueueReadback(stats);
		}
		// Reached both when the readback was queued and when an immediate read failed.
		if (!applied) {
			ProvisionalGpuColumns(stats, ref);
		}
	}
	// 9.
	R_ModernGLExecutor_UnbindGpuDrivenBuffers();
}

// The counters are zeroed first, so a caller that gets false holds zeros rather than stack
// contents.
bool R_ModernGLExecutor_ReadGpuDrivenCounters(uint32_t buffer, int32_t offset,
                                              uint32_t counters[MODERN_GL_GPU_DRIVEN_COUNTERS]) {
	std::fill(counters, counters + MODERN_GL_GPU_DRIVEN_COUNTERS, 0u);
	if (buffer == 0 || offset < 0 || !CountersReadable()) {
		return false;
	}
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
	// A range past the buffer's end would read nothing.
	GLint64 size = 0;
	// Without the size query the size stays 0, the range test fails and nothing is read.
	if (glGetBufferParameteri64v != nullptr) {
		glGetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
	}
	const bool inside = int64_t(offset) + MODERN_GL_GPU_DRIVEN_COUNTER_BYTES <= size;
	if (inside) {
		glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, offset, MODERN_GL_GPU_DRIVEN_COUNTER_BYTES, counters);
	}
	cache.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
	return inside;
}

// Replaces the CPU figures with the GPU's and compares them. The CPU does not predict rejections,
// so they are moved across first: 90 generated, 10 invisible and 100 visible with 4 rejected
// become expected values of 86, 14 and 96. Records, eligible and cluster references must match
// unchanged.
void R_ModernGLExecutor_ApplyGpuDrivenValidationCounters(modernGLExecutorStats_s &stats,
                                                         const modernGLGpuDrivenCpuReference_s &cpu,
                                                         const uint32_t counters[MODERN_GL_GPU_DRIVEN_COUNTERS]) {
	auto &m = stats.modernGpuDrivenMDI;
	m.readbacks++;
	stats.validationApplied = true;
	// Kept in 64 bits so that rejecting more than was generated gives a negative expectation,
	// which no unsigned counter can equal, instead of wrapping round.
	const int64_t rejected = counters[8];
	m.generated = m.gpu[0] = int32_t(counters[2]);
	m.culled = m.gpu[1] = int32_t(counters[3]);
	m.visible = m.gpu[2] = int32_t(counters[4]);
	m.clusters[1] = int32_t(counters[5]);
	m.rejected = int32_t(rejected);
	m.compacted = int32_t(counters[9]);
	m.invalidBucket = int32_t(counters[10]);
	m.overflow = int32_t(counters[11]);
	// Added to rather than assigned, because these visibility totals may already hold rejections
	// from elsewhere in the frame.
	stats.modernVisibility.gpu[1] += int32_t(rejected);
	stats.modernVisibility.saved[0] += int32_t(rejected);
	auto cpuValue = [](int64_t v) { return std::max<int64_t>(v, 0); };
	const int64_t expected[6] = {cpuValue(cpu.records),          cpuValue(cpu.eligible),
	                             cpuValue(cpu.generated) - rejected, cpuValue(cpu.invisible) + rejected,
	                             cpuValue(cpu.visible) - rejected, cpuValue(cpu.clusterReferences)};
	const int slots[6] = {0, 1, 2, 3, 4, 5};
	for (int i = 0; i < 6; i++) {
		m.mismatches += int64_t(counters[slots[i]]) != expected[i] ? 1 : 0;
	}
	// The compacted count must equal the generated one, and no record may name an invalid bucket
	// or overflow. With the six comparisons above, one validation adds at most 9 mismatches.
	m.mismatches += counters[9] != counters[2] ? 1 : 0;
	m.mismatches += counters[10] != 0 ? 1 : 0;
	m.mismatches += counters[11] != 0 ? 1 : 0;
}

// Polls the waiting slots without blocking. Results land in the statistics of the frame that reads
// them, but are compared with the reference stored when the slot was queued.
void R_ModernGLExecutor_ProcessPendingGpuDrivenValidationReadbacks(modernGLExecutorStats_s &stats) {
	if (rg_modernGLGpuDrivenReadbackPollObserver != nullptr) {
		rg_modernGLGpuDrivenReadbackPollObserver(stats);
	}
	auto &m = stats.modernGpuDrivenMDI;
	const int ringFrames = UploadRingFrames();
	for (modernGLPendingValidationReadback_s &slot : rg_modernGLPendingValidationReadbacks) {
		if (!slot.active || tr.frameCount < slot.readyFrame) {
			continue;
		}
		// A slot without a fence is treated as a failed wait, so it runs into the abandon frame
		// below instead of staying active for good.
		const uint32_t result = slot.sync != nullptr ? ClientWait(slot.sync) : GL_WAIT_FAILED;
		if (result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED) {
			uint32_t counters[MODERN_GL_GPU_DRIVEN_COUNTERS];
			if (slot.size >= MODERN_GL_GPU_DRIVEN_COUNTER_BYTES &&
			    R_ModernGLExecutor_ReadGpuDrivenCounters(slot.buffer, slot.offset, counters)) {
				R_ModernGLExecutor_ApplyGpuDrivenValidationCounters(stats, slot.reference, counters);
			} else {
				m.validationSkipped++;
			}
			// Freed whether or not the read worked; a failed read is counted as skipped and not
			// tried again.
			FreeSlot(slot);
			continue;
		}
		m.validationDeferred++;
		// By this frame the upload ring is about to reuse the block, so waiting longer could read
		// another frame's data. The slot then counts as deferred and skipped in the same poll.
		if (tr.frameCount >= R_ModernGLExecutor_GpuDrivenAbandonFrame(slot.frame, ringFrames)) {
			m.validationSkipped++;
			FreeSlot(slot);
		}
	}
}

// Draws what the last buffer update prepared, one multi-draw per bucket. Nothing is bound before
// the early exits, so they need no restoring; once drawing starts, the function runs through to
// the restore at its end.
void R_ModernGLExecutor_SubmitGpuDrivenIndirect(modernGLExecutorStats_s &stats) {
	auto &m = stats.modernGpuDrivenMDI;
	const int buckets = rg_modernGLGpuDrivenBucketCount, outputs = staging.outputCount;
	if (!rg_modernGLExecutorGpuDrivenReady || !m.multiDraw || buckets < 1 || outputs < 1 ||
	    !(stats.gpuValidation || r_rendererModernSubmit.GetBool()) || !stats.requested || !rg_modernGLExecutorAvailable ||
	    !rg_modernGLExecutorInitialized || rg_modernGLExecutorVAO == 0 || glMultiDrawElementsIndirect == nullptr) {
		return;
	}
	if (rg_modernGLExecutorDrawRecordSSBO == 0 || rg_modernGLExecutorDrawRecordIndexBuffer == 0 ||
	    glEnableVertexAttribArray == nullptr || glVertexAttribFormat == nullptr || glVertexAttribBinding == nullptr ||
	    glVertexBindingDivisor == nullptr || glBindVertexBuffer == nullptr) {
		// Without the separate vertex format functions the record index stream cannot be attached,
		// so every output goes to the fallback count.
		m.fallback += outputs;
		return;
	}
	const modernGLGpuDrivenBucket_s *table = Buckets();
	{
		// 1.
		kaGLDebugScope scope("ModernGLExecutor GPU-driven indirect submit", 0);
		R_RendererMetrics_BeginGpuTimer(RENDERER_GPU_TIMER_INDIRECT);
		kaGLStateCache &cache = R_GLStateCache();
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		// 2.
		BindStreamedIndices();
		// 3.
		const renderGraphResourceHandle_s *depth = nullptr;
		const bool depthReady = R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth) && depth != nullptr &&
		                        depth->framebuffer != 0;
		// Framebuffer 0 is bound when the scene depth is not ready.
		cache.BindFramebuffer(GL_FRAMEBUFFER, depthReady ? depth->framebuffer : 0);
		R_ModernGLExecutor_SetSilentDrawState(cache);
		// The buffer update ended by unbinding these blocks, and both the draw record block and
		// the indirect buffer are needed by the draws below.
		R_ModernGLExecutor_BindGpuDrivenBuffers(stats);
		const modernGLStreamBufferBinding_s &indirect = rg_modernGLGpuDrivenStreamBindings.entries[MGGS_INDIRECT];
		// A streamed block starts somewhere inside the ring's buffer; the persistent buffer is
		// filled from its beginning.
		const int64_t indirectBase = rg_modernGLGpuDrivenStreamBindings.valid && indirect.valid ? indirect.offset : 0;
		// 4.
		for (int b = 0; b < buckets; b++) {
			const modernGLGpuDrivenBucket_s &bucket = table[b];
			if (!bucket.valid || bucket.recordCount < 1) {
				continue;
			}
			// The first command stands for the whole bucket, as the others matched its key.
			const modernGLSubmitCommand_s &c = bucket.first;
			if (c.view == nullptr || c.program == 0 || c.vertexBuffer == 0 || c.indexBuffer == 0 ||
			    c.uDrawRecordMode < 0 || c.uDrawRecordCount < 0) {
				m.fallback += bucket.recordCount;
				continue;
			}
			cache.UseProgram(c.program);
			// Set for each bucket, since uniforms belong to the program and buckets may use
			// different ones. The count tells the program how many draw records were uploaded.
			glUniform1ui(c.uDrawRecordMode, 1);
			glUniform1ui(c.uDrawRecordCount, GLuint(staging.recordCount));
			// The single submit's memo no longer knows what this program holds.
			R_ModernGLExecutor_ForgetSubmitMemos();
			if (!R_ModernGLExecutor_ApplyCommandDrawState(c, stats) || !rg_modernGLExecutorVertexBindingReady ||
			    !R_ModernGLExecutor_BindBucketVertexSource(c, stats)) {
				// Only this bucket goes to fallback; the loop carries on, as the next one sets up
				// its own state.
				m.fallback += bucket.recordCount;
				continue;
			}
			cache.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, c.indexBuffer);
			// With an indirect buffer bound, the pointer argument is a byte offset. A bucket whose
			// first output is 3 starts three command strides past the base of the block.
			const int64_t offset = indirectBase + int64_t(bucket.firstOutput) * MODERN_GL_GPU_DRIVEN_COMMAND_STRIDE;
			glMultiDrawElementsIndirect(GL_TRIANGLES, GLenum(c.indexType), reinterpret_cast<const void *>(offset),
			                            bucket.recordCount, MODERN_GL_GPU_DRIVEN_COMMAND_STRIDE);
			m.indirectExec = true;
			// Counts all commands in the range, including zeroed ones that draw nothing.
			m.indirectCalls += bucket.recordCount;
			m.multiDrawBatches++;
		}
		// 5.
		R_RendererMetrics_EndGpuTimer();
	}
	R_ModernGLExecutor_RestoreAfterSubmit(stats);
}

// Gives the five storage blocks their binding points 1 to 5, and the indirect buffer its second
// role as the source of draw commands. The record index stream is missing here because it is a
// vertex attribute, bound in BindStreamedIndices.
void R_ModernGLExecutor_BindGpuDrivenBuffers(modernGLExecutorStats_s &stats) {
	kaGLStateCache &cache = R_GLStateCache();
	const modernGLGpuDrivenStreamBindings_s &sb = rg_modernGLGpuDrivenStreamBindings;
	if (sb.valid && glBindBufferRange != nullptr) {
		// Stream entries 0 to 3 go to bindings 1 to 4; the bucket block, entry 5, to binding 5.
		static const int entryOfBinding[6] = {-1, MGGS_SCENE, MGGS_VALIDATION, MGGS_INDIRECT, MGGS_DRAW_RECORDS,
		                                      MGGS_BUCKETS};
		for (uint32_t binding = 1; binding <= 5; binding++) {
			const modernGLStreamBufferBinding_s &e = sb.entries[entryOfBinding[binding]];
			cache.BindBufferRange(GL_SHADER_STORAGE_BUFFER, binding, e.buffer, e.offset, e.size);
		}
		cache.BindBuffer(GL_DRAW_INDIRECT_BUFFER, sb.entries[MGGS_INDIRECT].buffer);
		return;
	}
	// Element i belongs to binding i + 1, for the single grouped call as well as the loop, so the
	// order must match the streamed table above.
	const uint32_t buffers[5] = {rg_modernGLExecutorSceneSSBO, rg_modernGLExecutorValidationSSBO,
	                             rg_modernGLExecutorIndirectBuffer, rg_modernGLExecutorDrawRecordSSBO,
	                             rg_modernGLExecutorBucketSSBO};
	if (rg_modernGLExecutorLowOverheadReady && glBindBuffersBase != nullptr) {
		cache.BindBuffersBase(GL_SHADER_STORAGE_BUFFER, 1, 5, buffers);
		stats.modernLowOverhead.compactedBatches++;
	} else {
		for (uint32_t binding = 1; binding <= 5; binding++) {
			cache.BindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffers[binding - 1]);
		}
	}
	if (rg_modernGLExecutorIndirectBuffer != 0) {
		cache.BindBuffer(GL_DRAW_INDIRECT_BUFFER, rg_modernGLExecutorIndirectBuffer);
	}
}

// Each target is touched only when the context supports it, since naming an unknown target is a GL
// error.
void R_ModernGLExecutor_UnbindGpuDrivenBuffers() {
	kaGLStateCache &cache = R_GLStateCache();
	if (rg_modernGLExecutorCaps.shaderStorageBuffer) {
		for (uint32_t binding = 1; binding <= 5; binding++) {
			cache.BindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
		}
	}
	if (rg_modernGLExecutorCaps.drawIndirect) {
		cache.BindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
	}
	// Mesa draws only the count stored in a bound parameter buffer even for the plain multi-draw.
	if (rg_modernGLExecutorCaps.drawIndirect && GLEW_ARB_indirect_parameters && glBindBuffer != nullptr) {
		glBindBuffer(GL_PARAMETER_BUFFER_ARB, 0);
	}
}

// Drops pending results without counting them and deletes their fences, leaving every slot free.
void R_ModernGLExecutor_ClearGpuDrivenReadbacks() {
	for (modernGLPendingValidationReadback_s &slot : rg_modernGLPendingValidationReadbacks) {
		FreeSlot(slot);
	}
}

// Needs the context that owns the objects to be current. Every name is zeroed after deletion, so a
// second call deletes nothing twice.
void R_ModernGLExecutor_DestroyGpuDrivenObjects() {
	auto deleteProgram = [](uint32_t &name) {
		if (name != 0 && glDeleteProgram != nullptr) {
			glDeleteProgram(name);
		}
		name = 0;
	};
	// The classic-lighting hand-off.
	deleteProgram(rg_modernClassicProgram);
	// The target goes with its framebuffer and size, so a new context allocates it again.
	R_ModernGLExecutor_ReleaseClassicTarget();
	// Locations belong to the program just deleted; minus one marks them as not found.
	rg_modernClassicMVP = rg_modernClassicParams = -1;
	rg_modernClassicView = nullptr;
	rg_modernClassicExecuted = false;
	rg_modernClassicPrimitives.Clear();
	// The linear fog/blend program and the executor's own small programs.
	deleteProgram(rg_modernGLLinearFogBlendProgram);
	rg_modernGLLinearFogBlendMVP = rg_modernGLLinearFogBlendMode = -1;
	for (uint32_t *program :
	     {&rg_modernGLExecutorComputeProgram, &rg_modernGLExecutorDepthOverlayProgram,
	      &rg_modernGLExecutorGBufferOverlayProgram, &rg_modernGLExecutorDeferredOverlayProgram,
	      &rg_modernGLExecutorVisibleCompositeProgram, &rg_modernGLExecutorHiZReduceProgram}) {
		deleteProgram(*program);
	}
	R_ModernGLExecutor_DestroyVisibleCompositeVariants();
	GLuint buffers[6] = {rg_modernGLExecutorSceneSSBO,      rg_modernGLExecutorValidationSSBO,
	                     rg_modernGLExecutorIndirectBuffer, rg_modernGLExecutorDrawRecordSSBO,
	                     rg_modernGLExecutorDrawRecordIndexBuffer, rg_modernGLExecutorBucketSSBO};
	// glDeleteBuffers ignores zeros, so a partly created set can be passed whole; the test just
	// avoids a call with nothing to delete.
	if (glDeleteBuffers != nullptr && std::any_of(buffers, buffers + 6, [](GLuint b) { return b != 0; })) {
		glDeleteBuffers(6, buffers);
	}
	rg_modernGLExecutorSceneSSBO = rg_modernGLExecutorValidationSSBO = rg_modernGLExecutorIndirectBuffer = 0;
	rg_modernGLExecutorDrawRecordSSBO = rg_modernGLExecutorDrawRecordIndexBuffer = rg_modernGLExecutorBucketSSBO = 0;
	rg_modernGLGpuDrivenBucketCount = 0;
	R_ModernGLExecutor_ClearProgramLocations();
	// With this flag down, both the buffer update and the indirect submit return early until the
	// objects exist again.
	rg_modernGLExecutorGpuDrivenReady = false;
}
