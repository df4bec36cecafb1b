#include "renderer/modern/ModernStandIns.h"

#include "lib/strings/Str.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"

const modernStandIns_t modernStandInDefaults = {
    [] { R_StandInReached("R_ModernGLExecutor_ComposeVisibleFrame"); },
    [] { R_StandInReached("R_ModernGLExecutor_ComposeVisibleSceneForPost"); },
    [](const kaScenePacketFrame &, const kaRenderGraph &, bool) {},
    [](const kaScenePacketFrame &, const kaRenderGraph &) {},
    [](const kaScenePacketFrame &) {},
    [](const kaScenePacketFrame &, bool) {},
    [](modernGLExecutorPass_t, const kaScenePacketFrame &, const kaRenderGraph &) {},
    [] {},
    [](const modernGLSubmitCommand_s &, modernGLExecutorStats_s &) {},
    [](const drawSurf_s *) -> const LightGrid * { return nullptr; },
};

modernStandIns_t modernStandIns = modernStandInDefaults;

void R_ModernGLExecutor_BindModernShadowTextures(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats) {
	modernStandIns.executorBindShadowTextures(command, stats);
}
void R_ModernGLExecutor_ComposeVisibleFrame() { modernStandIns.executorComposeVisibleFrame(); }
void R_ModernGLExecutor_ComposeVisibleSceneForPost() { modernStandIns.executorComposeVisibleSceneForPost(); }
