#include "renderer/modern/ModernStandIns.h"

#include <GL/glew.h>

#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/RendererUpload.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"

namespace {
const renderGraphResourceManagerStats_s noGraphResources = {};
} // namespace

const modernStandIns_t modernStandInDefaults = {
    [] { R_StandInReached("R_ModernGLExecutor_SkipFrame"); },
    [](const kaScenePacketFrame &, const kaRenderGraph &) { R_StandInReached("R_ModernGLExecutor_PrepareFrame"); },
    [] { R_StandInReached("R_ModernGLExecutor_ComposeVisibleFrame"); },
    [](renderPassCategory_t) { return false; },
    [](renderPassCategory_t) {},
    [] {},
    [] {},
    [] {},
    [] { R_StandInReached("R_ModernClusteredLighting_ResetDecalsForFrame"); },
    [] {},
    [](const kaScenePacketFrame &, kaRenderGraph &) { R_StandInReached("R_RenderGraph_BuildFromScenePackets"); },
    [](const kaRenderGraph &) {},
    [](const kaRenderGraph &, int, int) { R_StandInReached("R_RenderGraphResources_PrepareFrame"); },
    []() -> const renderGraphResourceManagerStats_s & { return noGraphResources; },
    [](renderPassCategory_t pass, const viewDef_s *) { return R_ModernGLExecutor_LegacyPassCanSkip(pass); },
    [] { R_StandInReached("R_ModernGLExecutor_ComposeVisibleSceneForPost"); },
    [] { return false; },
    [] { return false; },
    [](const kaScenePacketFrame &, rendererProbeAcquire_t, unsigned long, std::vector<rendererSpecularProbeView_t> &,
       rendererClusteredProbeStats_s &) { return false; },
    [](unsigned long, std::vector<rendererSpecularProbeView_t> &) { return false; },
    [] { return 0; },
    [](int) -> const clusteredLightDescriptor_s * { return nullptr; },
    [] { return 0; },
    [](int) -> const clusteredShadowDescriptor_s * { return nullptr; },
    [] { return 0; },
    [] { return 0; },
};

modernStandIns_t modernStandIns = modernStandInDefaults;

void R_ModernGLExecutor_SkipFrame() { modernStandIns.executorSkipFrame(); }
void R_ModernGLExecutor_PrepareFrame(const kaScenePacketFrame &frame, const kaRenderGraph &graph) {
	modernStandIns.executorPrepareFrame(frame, graph);
}
void R_ModernGLExecutor_ComposeVisibleFrame() { modernStandIns.executorComposeVisibleFrame(); }
bool R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t pass) { return modernStandIns.executorLegacyPassCanSkip(pass); }
void R_ModernGLExecutor_RecordLegacyPassSkipped(renderPassCategory_t pass) {
	modernStandIns.executorRecordLegacyPassSkipped(pass);
}
void R_ModernGLExecutor_DrawDepthDebugOverlay() { modernStandIns.executorDrawDepthDebugOverlay(); }
void R_ModernGLExecutor_DrawGBufferDebugOverlay() { modernStandIns.executorDrawGBufferDebugOverlay(); }
void R_ModernGLExecutor_DrawDeferredDebugOverlay() { modernStandIns.executorDrawDeferredDebugOverlay(); }
void R_ModernClusteredLighting_ResetDecalsForFrame() { modernStandIns.clusteredResetDecalsForFrame(); }
void R_ModernClusteredLighting_DrawDebugOverlay() { modernStandIns.clusteredDrawDebugOverlay(); }
void R_RenderGraph_BuildFromScenePackets(const kaScenePacketFrame &frame, kaRenderGraph &graph) {
	modernStandIns.renderGraphBuildFromScenePackets(frame, graph);
}
void R_RenderGraph_LogIfVerbose(const kaRenderGraph &graph) { modernStandIns.renderGraphLogIfVerbose(graph); }
void R_RenderGraphResources_PrepareFrame(const kaRenderGraph &graph, int width, int height) {
	modernStandIns.renderGraphResourcesPrepareFrame(graph, width, height);
}
const renderGraphResourceManagerStats_s &R_RenderGraphResources_Stats() { return modernStandIns.renderGraphResourcesStats(); }
bool R_ModernGLExecutor_LegacyPassCanSkipForView(renderPassCategory_t pass, const viewDef_s *view) {
	return modernStandIns.executorLegacyPassCanSkipForView(pass, view);
}
void R_ModernGLExecutor_ComposeVisibleSceneForPost() { modernStandIns.executorComposeVisibleSceneForPost(); }
bool R_ModernGLExecutor_PBRLinearSceneActive() { return modernStandIns.executorPBRLinearSceneActive(); }
bool R_ModernGLExecutor_ModernVisiblePostProcessHandoffActive() {
	return modernStandIns.executorModernVisiblePostProcessHandoffActive();
}
bool R_ModernClusteredLighting_PrepareProbes(const kaScenePacketFrame &frame, rendererProbeAcquire_t acquire,
                                             unsigned long generation, std::vector<rendererSpecularProbeView_t> &views,
                                             rendererClusteredProbeStats_s &stats) {
	return modernStandIns.clusteredPrepareProbes(frame, acquire, generation, views, stats);
}
bool R_ModernClusteredLighting_ExportProbeViews(unsigned long generation, std::vector<rendererSpecularProbeView_t> &views) {
	return modernStandIns.clusteredExportProbeViews(generation, views);
}
int R_ModernClusteredLighting_NumLightDescriptors() { return modernStandIns.clusteredNumLightDescriptors(); }
const clusteredLightDescriptor_s *R_ModernClusteredLighting_LightDescriptor(int i) {
	return modernStandIns.clusteredLightDescriptor(i);
}
int R_ModernClusteredLighting_NumShadowDescriptors() { return modernStandIns.clusteredNumShadowDescriptors(); }
const clusteredShadowDescriptor_s *R_ModernClusteredLighting_ShadowDescriptor(int i) {
	return modernStandIns.clusteredShadowDescriptor(i);
}
int R_ModernClusteredLighting_SlotBlockedShadows() { return modernStandIns.clusteredSlotBlockedShadows(); }
int R_ModernClusteredLighting_SamplingBlockedShadows() { return modernStandIns.clusteredSamplingBlockedShadows(); }

void R_RenderGraphResources_Shutdown() {
	R_StandInReached("R_RenderGraphResources_Shutdown");
}

void R_ModernGLExecutor_Shutdown() {
	R_StandInReached("R_ModernGLExecutor_Shutdown");
	R_ModernSpecularProbeAtlas_Shutdown();
	R_ModernShadowPlanner_Shutdown();
	R_GLStateCache_Shutdown();
}

/*
	The upload manager, until it lands: no frame stream and no static buffer allocator, so the
	vertex cache makes its own buffers and only its uploads are counted.
*/

namespace {
rendererUploadStats_s rg_uploadStandInStats = {};
} // namespace

const rendererUploadStats_s *R_RendererUpload_Stats() {
	return &rg_uploadStandInStats;
}

rendererBufferTestTable_s &R_RendererBuffers_TestTable() {
	static rendererBufferTestTable_s table;
	return table;
}

void R_RendererUpload_BeginFrame(int) {}

void R_RendererUpload_EndFrame() {
	rg_uploadStandInStats.uploadBytes = 0;
	rg_uploadStandInStats.stalls = 0;
}

bool R_RendererUpload_AllocFrameTemp(const void *data, int64_t bytes, int alignment,
                                     rendererUploadAllocation_s &allocationOut) {
	allocationOut = {};
	if (R_RendererBuffers_TestTable().uploadAllocFrameTemp) {
		return R_RendererBuffers_TestTable().uploadAllocFrameTemp(data, bytes, alignment, allocationOut);
	}
	return false;
}

bool R_RendererUpload_AllocStaticBuffer(const void *, int, bool, bool, uint32_t &) {
	return false;
}

void R_RendererUpload_FreeStaticBuffer(uint32_t &bufferName, int, bool) {
	if (bufferName == 0) {
		return;
	}
	if (glConfig.isInitialized && glDeleteBuffers != nullptr) {
		const GLuint name = bufferName;
		glDeleteBuffers(1, &name);
		// A deleted buffer that was bound leaves its target bound to 0, and GL hands the name out
		// again: neither mirror may go on believing it bound.
		vertexCache.InvalidateBufferBindings();
		R_GLStateCache_InvalidateBufferBinding(GL_ARRAY_BUFFER, "renderer upload static buffer free");
		R_GLStateCache_InvalidateBufferBinding(GL_ELEMENT_ARRAY_BUFFER, "renderer upload static buffer free");
	}
	bufferName = 0;
}

void R_RendererUpload_RecordLegacyUpload(int bytes) {
	if (bytes <= 0) {
		return;
	}
	rg_uploadStandInStats.uploadBytes += bytes;
	R_RendererMetrics_AddUploadBytes(bytes);
}

void R_RendererUpload_RecordLegacyStall() {
	rg_uploadStandInStats.stalls++;
	R_RendererMetrics_AddBufferStall();
}

bool R_RendererUpload_DynamicFrameBridgeAvailable() {
	return false;
}

int R_RendererUpload_FrameCapacity() {
	return 0;
}

bool R_RendererUpload_QueryStorage(uint32_t &storage, bool &flag) {
	storage = 0;
	flag = false;
	return false;
}

void R_RendererUpload_Shutdown() {
	R_StandInReached("R_RendererUpload_Shutdown");
}
