// The GL 4.3 GPU-driven path on the synthetic triangle: records culled and compacted by the compute
// program against a primed Hi-Z pyramid, checked against the CPU's reference, drawn by
// glMultiDrawElementsIndirect, and a one-record probe of the program's bounds.

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/common/Common.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// The triangle in static buffers of its own: the frame's temporary space aligns vertices to 16
// bytes, which need not fall on the 64-byte stride a bucket asks of its base vertex.
struct temporaryBuffers_s {
	// Zero means no buffer. The destructor depends on that to know whether Create ever got names.
	GLuint names[2] = {0, 0}; // vertex, index
	// Frees the buffers on whichever return the test takes, so a GL context must still be current
	// then. GL ignores zero names, which makes a half-created pair fine to pass. The function
	// pointer is null when the GL loader did not find the entry point.
	~temporaryBuffers_s() {
		if ((names[0] != 0 || names[1] != 0) && glDeleteBuffers != nullptr) {
			glDeleteBuffers(2, names);
		}
	}
	bool Create(const void *vertices, int vertexBytes, const void *indexes, int indexBytes) {
		// Nothing has been generated yet at this point, so the names stay zero and the destructor
		// has nothing to do.
		if (glGenBuffers == nullptr || glBufferData == nullptr) {
			return false;
		}
		glGenBuffers(2, names);
		if (names[0] == 0 || names[1] == 0) {
			return false;
		}
		// 256 bytes hold the three 64-byte vertices; the tail stays zero.
		unsigned char vertexBlock[256] = {};
		// A longer source is cut at 256 bytes instead of running over the block.
		std::memcpy(vertexBlock, vertices, std::min<size_t>(size_t(vertexBytes), sizeof(vertexBlock)));
		kaGLStateCache &cache = R_GLStateCache();
		cache.BindBuffer(GL_ARRAY_BUFFER, names[0]);
		glBufferData(GL_ARRAY_BUFFER, sizeof(vertexBlock), vertexBlock, GL_STATIC_DRAW);
		cache.BindBuffer(GL_ARRAY_BUFFER, 0);
		// The element array binding belongs to the bound vertex array object, so uploading through
		// it would change that object. The copy-write target leaves it alone.
		cache.BindBuffer(GL_COPY_WRITE_BUFFER, names[1]);
		glBufferData(GL_COPY_WRITE_BUFFER, indexBytes, indexes, GL_STATIC_DRAW);
		cache.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
		return true;
	}
};

// Fills every mip of "sceneHiZ" with the nearest depth, so every Hi-Z candidate behind it is rejected.
bool PrimeHiZ(modernGLExecutorStats_s &s) {
	const renderGraphResourceHandle_s *hiZ = nullptr;
	// A single level is refused too, since the probe needs a real pyramid. The resource exists
	// only after the graph's frame was prepared.
	if (!R_ModernGLExecutor_DepthResourceReady("sceneHiZ", &hiZ) || hiZ == nullptr || hiZ->texture == 0 ||
	    hiZ->mipLevels <= 1 || rg_modernGLExecutorHiZFBO == 0) {
		return false;
	}
	kaGLDebugScope scope("modern gpu-driven self-test hiz prime", 0);
	kaGLStateCache &cache = R_GLStateCache();
	// A clear obeys both the scissor and the depth mask. With the scissor on, part of a mip would
	// keep its old depth, and with the mask off nothing would be written.
	cache.SetScissorTestEnabled(false);
	cache.SetDepthMask(1);
	glClearDepth(0.0);
	bool built = true;
	// Stops at the first mip that cannot be attached. A partly filled pyramid is not marked ready
	// below.
	for (int mip = 0; built && mip < hiZ->mipLevels; mip++) {
		built = R_ModernGLExecutor_AttachHiZReductionMip(*hiZ, mip);
		if (built) {
			cache.BindFramebuffer(GL_FRAMEBUFFER, rg_modernGLExecutorHiZFBO);
			glClear(GL_DEPTH_BUFFER_BIT);
		}
	}
	// Back to GL's default before the failure return, since a later depth clear would otherwise
	// fill with the nearest depth.
	glClearDepth(1.0);
	R_ModernGLExecutor_DetachHiZReductionMip();
	if (!built) {
		R_ModernGLExecutor_RestoreAfterHiZBuild(s, "modern gpu-driven self-test hiz prime failed");
		return false;
	}
	R_ModernGLExecutor_RestoreAfterHiZBuild(s, "modern gpu-driven self-test hiz prime");
	// Marks the pyramid as if the frame had built it, so that the cull accepts it as input.
	s.modernVisibility.hiz.ready = true;
	s.modernVisibility.hiz.built = true;
	s.modernVisibility.hiz.levels = hiZ->mipLevels;
	return true;
}

// One eligible, visible record in bucket 0 and a copy of it past the record count: the program must
// process the first alone and write its one command.
bool RunBoundsProbe(modernGLExecutorStats_s &s, uint32_t counters[MODERN_GL_GPU_DRIVEN_COUNTERS]) {
	modernGLSceneRecord_s records[2];
	// Fields not set below, padding included, go to the GPU as zeros and not as stack contents.
	std::memset(records, 0, sizeof(records));
	records[0].counts[0] = 3.0f;
	records[0].counts[3] = float(RPC_AMBIENT);
	// Taken as corners, 0,0 to -1,-1 enclose nothing, since the maximum lies below the minimum.
	records[0].screenBounds[2] = records[0].screenBounds[3] = -1.0f;
	records[0].ids[0] = 0;
	records[0].ids[2] = ~0u;
	records[0].ids[3] = MGGD_INDEXED | MGGD_ELIGIBLE | MGGD_VISIBLE;
	records[0].indirect[0] = 3;
	// The copy is just as eligible and visible, so reading past the record count would show up as
	// 2 in the counters instead of 1.
	records[1] = records[0];
	// Two records of 80 bytes. The compute program reads them from a buffer with a fixed layout,
	// so the size may not change on the C++ side alone.
	static_assert(sizeof(records) == 160, "");
	// The command and the counters start at zero, so whatever is read back was written by this
	// dispatch.
	const modernGLDrawElementsIndirectCommand_s command = {};
	modernGLBucketRecord_s bucket;
	std::memset(&bucket, 0, sizeof(bucket));
	bucket.header[1] = 1;
	const uint32_t validation[MODERN_GL_GPU_DRIVEN_COUNTERS] = {};
	R_ModernGLExecutor_UpdateBuffer(GL_SHADER_STORAGE_BUFFER, rg_modernGLExecutorSceneSSBO, sizeof(records), records, s);
	R_ModernGLExecutor_UpdateBuffer(GL_DRAW_INDIRECT_BUFFER, rg_modernGLExecutorIndirectBuffer, sizeof(command), &command,
	                                s);
	R_ModernGLExecutor_UpdateBuffer(GL_SHADER_STORAGE_BUFFER, rg_modernGLExecutorBucketSSBO, sizeof(bucket), &bucket, s);
	R_ModernGLExecutor_UpdateBuffer(GL_SHADER_STORAGE_BUFFER, rg_modernGLExecutorValidationSSBO, sizeof(validation),
	                                validation, s);
	// The persistent buffers, whole, not this frame's streamed blocks.
	rg_modernGLGpuDrivenStreamBindings = {};
	R_ModernGLExecutor_BindGpuDrivenBuffers(s);
	// Announces one record although two were uploaded, which is the limit being probed.
	R_ModernGLExecutor_DispatchGpuDrivenCompute(s, 1, 1, 1, nullptr);
	R_ModernGLExecutor_UnbindGpuDrivenBuffers();
	return R_ModernGLExecutor_ReadGpuDrivenCounters(rg_modernGLExecutorValidationSSBO, 0, counters);
}

} // namespace

bool RendererGpuDriven_RunSelfTest() {
	rendererModernSelfTest_t t("RendererGpuDriven");
	{
		// Needs no GL, so it runs ahead of the feature check and covers every tier.
		std::unique_ptr<kaScenePacketFrame> empty(new kaScenePacketFrame);
		if (!t.Require(!R_ModernGLExecutor_FrameSupportsGpuDrivenValidation(*empty))) {
			return t.Fail("empty frame accepted for validation");
		}
	}
	if (!rg_modernGLExecutorFeatures.gpuDriven) {
		return t.Pass("resources=0 compute=0 skipped=1 tier lacks GL43 GPU-driven features");
	}
	if (!t.Require(rg_modernGLExecutorAvailable && rg_modernGLExecutorInitialized && rg_modernGLExecutorGpuDrivenReady &&
	               rg_modernGLExecutorVAO != 0)) {
		return t.Fail("GL43 GPU-driven resources unavailable");
	}
	if (!t.Require(tr.defaultMaterial != nullptr)) {
		return t.Fail("default material unavailable");
	}
	t.cvars.ForceBool(r_rendererOcclusion, true);
	t.cvars.ForceBool(r_rendererHiZ, true);
	t.cvars.ForceBool(r_rendererModernSubmit, true);
	if (t.ForcedCVarsLocked()) {
		return true;
	}
	rendererModernGLSelfTestSurfaceScene_t scene;
	if (!scene.Init(t, 2, nullptr, true)) {
		return false;
	}
	// Declared after the scene and before the commands that carry its names, so the buffers
	// outlive those commands.
	temporaryBuffers_s buffers;
	if (!t.Require(buffers.Create(scene.verts, int(sizeof(scene.verts)), scene.indexes, int(sizeof(scene.indexes))))) {
		return t.Fail("temporary GL buffers unavailable");
	}
	scene.BuildFromLegacyCommand();
	const kaScenePacketFrame &frame = *scene.frame;
	const kaRenderGraph &graph = *scene.graph;
	if (R_RenderGraphResources_Stats().available) {
		R_RenderGraphResources_PrepareFrame(graph, 640, 480);
	}
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	R_ModernShadowPlanner_PrepareFrame(frame, r_shadows.GetBool());
	R_ModernClusteredLighting_PrepareFrame(frame, true);
	R_ModernGLExecutor_AnalyzeFrame(frame, graph, true, rg_modernGLExecutorAvailable, rg_modernGLExecutorInitialized,
	                                rg_modernGLExecutorVAO != 0, rg_modernGLExecutorFrameUBO != 0, s);
	// Set after the analysis, which is handed s and could overwrite it. The Hi-Z request further
	// down follows for the same reason.
	s.gpuValidation = true;
	rg_modernGLDrawPlan.Build(frame, graph);
	R_ModernGLExecutor_CopyDrawPlanStats(s, rg_modernGLDrawPlan.Stats());
	rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan);
	R_ModernGLExecutor_CopySubmitPlanStats(s, rg_modernGLSubmitPlan.Stats());
	s.modernVisibility.hiz.req = true;
	if (!t.Require(PrimeHiZ(s))) {
		return t.Fail("Hi-Z rejection probe unavailable");
	}
	// The plan's commands drawn from the temporary buffers, from their start.
	std::vector<modernGLSubmitCommand_s> commands;
	for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
		// Works on a copy, so the global plan keeps its own buffers and offsets.
		modernGLSubmitCommand_s c = rg_modernGLSubmitPlan.Command(i);
		if (c.indexed) {
			// Every indexed command now points at the same triangle at offset 0. The index pointer
			// is cleared because the indexes already sit in the buffer.
			c.vertexBuffer = buffers.names[0];
			c.indexBuffer = buffers.names[1];
			c.uploadIndexes = nullptr;
			c.vertexOffset = 0;
			c.indexOffset = 0;
			// Resident now, so only what else makes a draw complex keeps it from the Hi-Z cull.
			const scenePacketGeometryRecord_s *g = R_ModernGLExecutor_CommandGeometry(c);
			const materialResourceTableRecord_s *r = R_ModernGLExecutor_CommandMaterialRecord(c);
			// Any one condition makes the draw complex, and a missing geometry or material record
			// counts as one. An opaque, undeformed, unskinned ambient draw comes out false and can
			// be culled by Hi-Z; a shadow draw stays true.
			c.complexDraw = c.shadowPass || c.weaponDepthHack || g == nullptr || g->deformState != 0 ||
			                g->skinningMode != 0 || r == nullptr || r->alpha || r->materialClass != RMC_OPAQUE ||
			                r->blendMode != MRBM_OPAQUE;
		}
		commands.push_back(c);
	}
	// An empty list is passed as null with a count of 0.
	R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(commands.empty() ? nullptr : commands.data(),
	                                                     int(commands.size()), s, true);
	R_ModernGLExecutor_UpdateFrameUBO(s);
	R_ModernGLExecutor_SubmitGpuDrivenIndirect(s);
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
	R_ModernGLExecutor_RecordMetrics(s);
	const auto &m = s.modernGpuDrivenMDI;
	// Zero mismatches mean something only if a readback took place, so both are required together.
	if (!t.Require(s.compute && m.dispatches > 0 && m.readbacks > 0 && m.mismatches == 0)) {
		return t.Fail("compute validation mismatch (compute=%d dispatches=%d readbacks=%d mismatches=%d)",
		              s.compute ? 1 : 0, m.dispatches, m.readbacks, m.mismatches);
	}
	// The CPU's reference does not include the Hi-Z cull, so the GPU may fall short of it by
	// exactly the rejected draws. With 3 on the CPU and 1 rejected, the GPU must show 2.
	if (!t.Require(m.source > 0 && m.cpu[0] > 0 && m.gpu[0] + m.rejected == m.cpu[0] &&
	               m.gpu[2] + m.rejected == m.cpu[2])) {
		return t.Fail("CPU/GPU generated-command coverage mismatch (cpu=%d/%d/%d gpu=%d/%d/%d rejected=%d)", m.cpu[0],
		              m.cpu[1], m.cpu[2], m.gpu[0], m.gpu[1], m.gpu[2], m.rejected);
	}
	// The primed pyramid has to reject something; zero rejections would mean that it was not
	// consulted.
	if (!t.Require(m.indirectExec && m.indirectCalls > 0 && m.multiDrawBatches > 0 && m.hizCount > 0 &&
	               m.rejected > 0)) {
		return t.Fail("indirect multi-draw execution mismatch (indirect=%d calls=%d batches=%d hiz=%d rejected=%d)",
		              m.indirectExec ? 1 : 0, m.indirectCalls, m.multiDrawBatches, m.hizCount, m.rejected);
	}
	// The probe runs last because it overwrites the scene, indirect, bucket and validation buffers
	// the checks above depend on.
	uint32_t probe[MODERN_GL_GPU_DRIVEN_COUNTERS];
	if (!t.Require(RunBoundsProbe(s, probe))) {
		return t.Fail("bounds counter readback unavailable");
	}
	// One record processed, eligible, generated and compacted, with none invalid and no overflow.
	// A 2 would betray the copy behind the count.
	if (!t.Require(probe[0] == 1 && probe[1] == 1 && probe[2] == 1 && probe[9] == 1 && probe[10] == 0 &&
	               probe[11] == 0)) {
		return t.Fail("bounds counters mismatch (processed=%u eligible=%u generated=%u compacted=%u invalid=%u "
		              "overflow=%u)",
		              probe[0], probe[1], probe[2], probe[9], probe[10], probe[11]);
	}
	return t.Pass("resources=1 compute=1 source=%d eligible=%d generated=%d culled=%d visible=%d cpu=%d/%d/%d "
	              "gpu=%d/%d/%d clusters=%d/%d mismatches=%d readbacks=%d drawRecords=%d buckets=%d compacted=%d "
	              "boundsProbe=1 hiz=%d hizCandidates=%d hizRejected=%d indirect=%d indirectDraws=%d batches=%d "
	              "dispatches=%d",
	              m.source, m.eligible, m.generated, m.culled, m.visible, m.cpu[0], m.cpu[1], m.cpu[2], m.gpu[0],
	              m.gpu[1], m.gpu[2], m.clusters[0], m.clusters[1], m.mismatches, m.readbacks, m.drawRecords,
	              m.buckets, m.compacted, m.hiz ? 1 : 0, m.hizCount, m.rejected, m.indirectExec ? 1 : 0,
	              m.indirectCalls, m.multiDrawBatches, m.dispatches);
}
