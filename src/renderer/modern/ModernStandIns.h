#pragma once

#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/metrics/RendererPathStats.h"
#include "renderer/modern/ProbeViews.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/packets/ScenePacket.h"

struct viewDef_s;
struct renderBackendCaps_s;
struct renderFeatureSet_s;
struct modernGLExecutorStats_s;
struct modernGLSubmitCommand_s;
struct drawSurf_s;
class LightGrid;

// The modern passes of a frame, in the order they run.
enum modernGLExecutorPass_t : int32_t {
	MGEX_VISIBLE_DEPTH = 0,
	MGEX_HIZ,
	MGEX_GPU_DRIVEN_UPDATE,
	MGEX_GPU_DRIVEN_SUBMIT,
	MGEX_GBUFFER,
	MGEX_HIZ_GBUFFER,
	MGEX_DEFERRED_RESOLVE,
	MGEX_FORWARD_PLUS,
	MGEX_SUBMIT_PLAN,
	MGEX_PASS_COUNT
};

/*
	The modern path's executor and clustered lighting as the classic back end calls
	them, until they land. Each is a free function over a table of function pointers whose defaults
	own nothing and draw nothing; tests copy the table, replace entries and put it back.
*/

struct modernStandIns_t {
	void (*executorComposeVisibleFrame)();
	// Composes the visible scene for the post passes.
	void (*executorComposeVisibleSceneForPost)();

	// The executor's steps whose own drafts have not landed; the defaults own nothing, draw nothing
	// and leave every category with the classic path.
	// The visible frame's readiness (before and after the plans), its compatibility with the submit
	// plan, its lighting classification and the clustered-decal transaction.
	void (*executorAnalyzeReadiness)(const kaScenePacketFrame &frame, const kaRenderGraph &graph, bool withPlans);
	void (*executorFinalizeVisibleCompatibility)(const kaScenePacketFrame &frame, const kaRenderGraph &graph);
	void (*executorClassifyVisibleLighting)(const kaScenePacketFrame &frame);
	void (*executorPrepareDecalTransaction)(const kaScenePacketFrame &frame, bool decals);
	// One modern pass of the frame that has not landed (the GPU-driven passes and forward+); the
	// defaults return at once. The diagnostic submit pass is the
	// executor's own and never comes here.
	void (*executorRunPass)(modernGLExecutorPass_t pass, const kaScenePacketFrame &frame, const kaRenderGraph &graph);
	// Polls the pending GPU validation read-backs.
	void (*executorProcessValidationReadbacks)();
	// Binds a lit command's shadow textures; the default binds nothing.
	void (*executorBindShadowTextures)(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats);
	// The baked light grid of a draw surface this frame; the default has none.
	const LightGrid *(*executorBakedGridForSurface)(const drawSurf_s *surface);
};

extern modernStandIns_t modernStandIns;
extern const modernStandIns_t modernStandInDefaults;

void R_ModernGLExecutor_ComposeVisibleFrame();
void R_ModernGLExecutor_BindModernShadowTextures(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_ComposeVisibleSceneForPost();

// The executor's own entry points.
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
