/*
 * Declares the identifiers of the modern passes and pulls in the headers that a user of the
 * executor needs. The two executor headers come last, after the types and the pass enum have been
 * declared.
 */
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
struct materialResourceTableRecord_s;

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
	// Stays last: the values count up from 0, so this one equals the number of passes, 9.
	MGEX_PASS_COUNT
};

// The executor's own entry points.
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
