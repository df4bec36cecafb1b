#pragma once

#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/metrics/RendererPathStats.h"
#include "renderer/modern/ProbeViews.h"
#include "renderer/system/packets/ScenePacket.h"

struct viewDef_s;

/*
	The modern path's executor, clustered lighting and render graph as the classic back end calls
	them, until they land. Each is a free function over a table of function pointers whose defaults
	own nothing and draw nothing; tests copy the table, replace entries and put it back.
*/

// A frame's render graph: built from the scene packets inside the back end's side pipeline.
class kaRenderGraph {
public:
	const rendererMetricsRenderGraph_s &Stats() const { return stats; }
	rendererMetricsRenderGraph_s stats = {};
};

struct modernStandIns_t {
	void (*executorSkipFrame)();
	void (*executorPrepareFrame)(const kaScenePacketFrame &frame, const kaRenderGraph &graph);
	void (*executorComposeVisibleFrame)();
	bool (*executorLegacyPassCanSkip)(renderPassCategory_t pass);
	void (*executorRecordLegacyPassSkipped)(renderPassCategory_t pass);
	void (*executorDrawDepthDebugOverlay)();
	void (*executorDrawGBufferDebugOverlay)();
	void (*executorDrawDeferredDebugOverlay)();
	void (*clusteredResetDecalsForFrame)();
	void (*clusteredDrawDebugOverlay)();
	void (*renderGraphBuildFromScenePackets)(const kaScenePacketFrame &frame, kaRenderGraph &graph);
	void (*renderGraphLogIfVerbose)(const kaRenderGraph &graph);
	void (*renderGraphResourcesPrepareFrame)(const kaRenderGraph &graph, int width, int height);
	const renderGraphResourceManagerStats_s &(*renderGraphResourcesStats)();
	// The view drawer's questions: whether the executor owns a pass of that view (the default asks
	// executorLegacyPassCanSkip), composes the visible scene for the post passes, and draws the
	// scene in linear PBR.
	bool (*executorLegacyPassCanSkipForView)(renderPassCategory_t pass, const viewDef_s *view);
	void (*executorComposeVisibleSceneForPost)();
	bool (*executorPBRLinearSceneActive)();
	// Whether the executor hands its visible scene to the post passes (auto exposure waits for it).
	bool (*executorModernVisiblePostProcessHandoffActive)();
	// The authored reflection probes of a frame for the native PBR path; the defaults find none.
	bool (*clusteredPrepareProbes)(const kaScenePacketFrame &frame, rendererProbeAcquire_t acquire,
	                               unsigned long generation, std::vector<rendererSpecularProbeView_t> &views,
	                               rendererClusteredProbeStats_s &stats);
	bool (*clusteredExportProbeViews)(unsigned long generation, std::vector<rendererSpecularProbeView_t> &views);
};

extern modernStandIns_t modernStandIns;
extern const modernStandIns_t modernStandInDefaults;

void R_ModernGLExecutor_SkipFrame();
void R_ModernGLExecutor_PrepareFrame(const kaScenePacketFrame &frame, const kaRenderGraph &graph);
void R_ModernGLExecutor_ComposeVisibleFrame();
// True when the modern executor owns that pass this frame, so the classic path skips it.
bool R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t pass);
void R_ModernGLExecutor_RecordLegacyPassSkipped(renderPassCategory_t pass);
bool R_ModernGLExecutor_LegacyPassCanSkipForView(renderPassCategory_t pass, const viewDef_s *view);
void R_ModernGLExecutor_ComposeVisibleSceneForPost();
bool R_ModernGLExecutor_PBRLinearSceneActive();
bool R_ModernGLExecutor_ModernVisiblePostProcessHandoffActive();
void R_ModernGLExecutor_DrawDepthDebugOverlay();
void R_ModernGLExecutor_DrawGBufferDebugOverlay();
void R_ModernGLExecutor_DrawDeferredDebugOverlay();
void R_ModernClusteredLighting_ResetDecalsForFrame();
void R_ModernClusteredLighting_DrawDebugOverlay();
void R_RenderGraph_BuildFromScenePackets(const kaScenePacketFrame &frame, kaRenderGraph &graph);
void R_RenderGraph_LogIfVerbose(const kaRenderGraph &graph);
void R_RenderGraphResources_PrepareFrame(const kaRenderGraph &graph, int width, int height);
const renderGraphResourceManagerStats_s &R_RenderGraphResources_Stats();
// False when the probe set cannot be prepared (the caller discards the views).
bool R_ModernClusteredLighting_PrepareProbes(const kaScenePacketFrame &frame, rendererProbeAcquire_t acquire,
                                             unsigned long generation, std::vector<rendererSpecularProbeView_t> &views,
                                             rendererClusteredProbeStats_s &stats);
// Copies the probe views the modern executor prepared this frame; false when there are none.
bool R_ModernClusteredLighting_ExportProbeViews(unsigned long generation, std::vector<rendererSpecularProbeView_t> &views);
