#include "renderer/modern/ModernStandIns.h"

#include "lib/strings/Str.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"

const modernStandIns_t modernStandInDefaults = {
    [](modernGLExecutorPass_t, const kaScenePacketFrame &, const kaRenderGraph &) {},
    [](const modernGLSubmitCommand_s &, modernGLExecutorStats_s &) {},
    [](const materialResourceTableRecord_s &, const drawPacket_s &) { return false; },
    [](const viewDef_s *, const drawSurf_s *) { return false; },
    [](const modernGLSubmitCommand_s &, modernGLExecutorStats_s &) { return false; },
};

modernStandIns_t modernStandIns = modernStandInDefaults;

void R_ModernGLExecutor_BindModernShadowTextures(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats) {
	modernStandIns.executorBindShadowTextures(command, stats);
}
bool R_ModernGLExecutor_DecalFallbackAllowedForForwardPlus(const materialResourceTableRecord_s &record,
                                                           const drawPacket_s &packet) {
	return modernStandIns.executorDecalFallbackAllowed(record, packet);
}
bool R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(const viewDef_s *view, const drawSurf_s *surface) {
	return modernStandIns.executorExactDecalSurface(view, surface);
}
bool R_ModernGLExecutor_ForwardPlusMaterialSupported(const modernGLSubmitCommand_s &command,
                                                     modernGLExecutorStats_s &stats) {
	return modernStandIns.executorForwardPlusMaterialSupported(command, stats);
}
