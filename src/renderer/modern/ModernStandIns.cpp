#include "renderer/modern/ModernStandIns.h"

#include "lib/strings/Str.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"

const modernStandIns_t modernStandInDefaults = {
    [](modernGLExecutorPass_t, const kaScenePacketFrame &, const kaRenderGraph &) {},
};

modernStandIns_t modernStandIns = modernStandInDefaults;

