#include "renderer/classic/standins/ClassicStandIns.h"

#include "engine/common/Common.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/system/standins/RenderStandIns.h"

void R_ClassicDomains_ResetFrame() {
	R_ClassicGuiDomain_ResetFrame();
	R_ClassicCinematicPostDomain_ResetFrame();
	R_ClassicSpecialFrameDomain_ResetFrame();
	R_ClassicWorldAmbientDomain_ResetFrame();
	R_ClassicInteractionDomain_ResetFrame();
	R_ClassicFogBlendDomain_ResetFrame();
	R_ClassicSubviewDomain_ResetFrame();
}

void R_BackendGpuSkinning_Init(const renderBackendCaps_s &) {}
void R_BackendGpuSkinning_Shutdown() {}
bool R_BackendGpuSkinning_PrepareAmbientCache(srfTriangles_s *, bool) {
	R_GpuSkinning_RecordFallback(GPU_SKINNING_FALLBACK_BACKEND_UNAVAILABLE);
	return false;
}
void R_BackendGpuSkinning_PrintGfxInfo() {
	common->Printf("GPU skinning compute: ready=0 (compute path not built)\n");
}
