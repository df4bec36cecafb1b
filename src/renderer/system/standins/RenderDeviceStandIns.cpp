#include "renderer/system/standins/RenderDeviceStandIns.h"

#include <cstdlib>

#include "platform/RenderWindowServices.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/ImageManager.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"

namespace {
modernGLExecutorStats_s executorStats = {};
} // namespace

void R_ResetAppleGL21RouteCounters() {}

// The executor starts the shadow planner and the specular probe atlas as the real one will; nothing
// plans a frame until the executor's frame preparation lands (only tests and self-tests call the
// planner's frame entry).
void R_ModernGLExecutor_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet) {
	R_StandInReached("R_ModernGLExecutor_Init");
	R_GLStateCache_Init(caps);
	R_ModernShadowPlanner_Init(caps, featureSet);
	R_ModernSpecularProbeAtlas_Init(caps, featureSet);
	executorStats.available = false;
}

const modernGLExecutorStats_s &R_ModernGLExecutor_GetStats() {
	return executorStats;
}

void R_PrimeImageCvars() {
	if (globalImages != nullptr) {
		globalImages->PrimeCvars();
	}
}
