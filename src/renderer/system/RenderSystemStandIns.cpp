#include "renderer/system/RenderSystemStandIns.h"

#include "lib/strings/Str.h"
#include "renderer/system/RenderStandIns.h"

void R_RendererMetrics_ResetGpuFrameTiming(const char *reason) {
	if (r_standInObserver != nullptr) {
		R_StandInReached(va("R_RendererMetrics_ResetGpuFrameTiming %s", reason != nullptr ? reason : "(null)"));
	}
}

void R_RendererMetrics_ShutdownGpuTimers() {
	R_StandInReached("R_RendererMetrics_ShutdownGpuTimers");
}

void R_VR_DestroyTargets() {
	R_StandInReached("R_VR_DestroyTargets");
}
