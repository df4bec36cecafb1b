#pragma once

#include "renderer/modern/executor/ExecutorStats.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/system/packets/ScenePacket.h"

struct drawInteraction_t;
struct drawSurf_s;
struct materialResourceTableRecord_s;
struct viewDef_s;
struct renderGraphResourceHandle_s;
struct modernClusterLightDescriptor_s;
class LightGrid;

/*
	What the modern visible frame must prove before it may replace a classic pass: every draw of the
	frame drawable by the modern path, every light representable, the unshadowed interactions of one
	view collected for the classic lighting accumulator, the fog/blend phase of one view handed to the
	exact linear program, the baked light grids the forward commands sample, and the frame's exact
	decal surfaces sealed to clustered lighting. Every check fails closed: a fallback count, a cleared
	readiness flag or a dropped hand-off view, with the frame's first reason kept as the blocker.
	Records are rebuilt every prepared frame, render thread only.
*/

// Runs before the plans are built and again after the visible compatibility is final.
void R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(const kaScenePacketFrame &frame,
                                                               const kaRenderGraph &graph,
                                                               modernGLExecutorStats_s &stats);
// The classic lighting preflight and the callback it hands the classic interaction builder.
void R_ModernGLExecutor_PrepareClassicLighting(const kaScenePacketFrame &frame, modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_CollectClassicInteraction(const drawInteraction_t *interaction);
void R_ModernGLExecutor_ClassifyModernVisibleLighting(const kaScenePacketFrame &frame, modernGLExecutorStats_s &stats);
bool R_ModernGLExecutor_MaterialLightingProven(const kaScenePacketFrame &frame);
void R_ModernGLExecutor_FinalizeModernVisibleCompatibility(const kaScenePacketFrame &frame,
                                                           modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_RecomputeModernVisibleFallbacks(modernGLExecutorStats_s &stats);
// The categories (bit per category up to 15) of the frame's enabled passes counted as legacy, so a
// frame blocked by a legacy pass can name it; written by the frame analysis.
extern uint32_t rg_modernVisibleLegacyPassMask;
bool R_ModernGLExecutor_IsRootWorldDrawScene(const kaScenePacketFrame &frame, const scenePacket_s &scene);
void R_ModernGLExecutor_PrepareClusteredDecalTransaction(const kaScenePacketFrame &frame, bool decalsRequested,
                                                         modernGLExecutorStats_s &stats);

// A view that exists, sees entities, is no subview of any kind and has a view identifier.
bool R_ModernGLExecutor_IsRootWorldView(const viewDef_s *view);
// Whether a draw packet belongs to the modern visible frame: a root view's, live or played from a
// render demo; no subview or remote camera.
bool R_ModernGLExecutor_PacketCountedForVisibleFrame(const drawPacket_s &packet);

// The baked light grid the admitted view's command for a surface samples; null for none.
const LightGrid *R_ModernGLExecutor_BakedGridForSurface(const drawSurf_s *surface);
void R_ModernGLExecutor_ClearReadinessRecords();
// Deletes the accumulation target: a new context allocates it anew rather than finding a name
// without storage.
void R_ModernGLExecutor_ReleaseClassicTarget();

// Where the preflight and the admission reach the classic back end; tests replace entries and put
// the defaults back.
struct modernGLReadinessSources_s {
	bool (*prepareLightGrid)(const drawSurf_s *surface, const viewDef_s *view, const LightGrid *&grid);
	bool (*preflightLinearFogBlend)(const viewDef_s *view);
	// Runs the classic interaction builder over one surface of the back end's current light.
	void (*createInteractions)(const drawSurf_s *surface, void (*draw)(const drawInteraction_t *));
	// Allocates the accumulation target at the scene-depth size; false when it cannot be complete.
	bool (*prepareTarget)(uint32_t depthTexture, int width, int height);
	const renderGraphResourceHandle_s *(*findHandle)(const char *name);
	int (*numLights)();
	const modernClusterLightDescriptor_s *(*light)(int index);
	bool (*lightAtlasReady)();
	bool (*lightGridRepresentable)(const drawSurf_s *surface, const viewDef_s *view, const char **reason);
	// Told every prepared frame as its decal transaction starts; null by default.
	void (*frameObserver)(const kaScenePacketFrame &frame);
};
extern modernGLReadinessSources_s rg_modernGLReadinessSources;
extern const modernGLReadinessSources_s modernGLReadinessSourceDefaults;
