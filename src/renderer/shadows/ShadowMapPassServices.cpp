#include "renderer/shadows/ShadowMapPassServices.h"

#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/images/Image.h"
#include <GL/glew.h>

#include <cstddef>
#include <cstring>

#include "renderer/classic/DrawSurfaces.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

// Until the shadow-map planner lands these are its least forms: every switch off.

bool RB_ShadowMapGpuTimerQueriesAvailable() {
	return false;
}

const char *RB_ShadowMapDebugModeName(int) {
	return "off";
}

void RB_ShadowMapRecordGpuTimerResult(int slot, float milliseconds) {
	if (slot < 0 || slot >= SHADOW_MAP_TIMER_QUERY_SLOTS) {
		return;
	}
	const int phase = g_shadowMapGpuTimerQuerySlots[slot].phase;
	if (phase >= 0 && phase < SHADOW_MAP_TIMER_PHASES) {
		g_shadowMapStats.gpuMsec[phase] += milliseconds;
	}
}
