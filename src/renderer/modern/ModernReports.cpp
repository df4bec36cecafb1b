#include "renderer/modern/ModernReports.h"

#include "engine/common/Common.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"

void R_ModernGLExecutor_PrintGfxInfo() {
	const modernGLExecutorStats_s &s = R_ModernGLExecutor_Stats();
	common->Printf("Renderer modern GL executor: available=%d modernVisible=%d plans=%d status='%s'\n",
	               s.available ? 1 : 0, s.modernVisible.req ? 1 : 0, s.plan ? 1 : 0, s.status);
	R_ModernGLShaderLibrary_PrintGfxInfo();
	R_ModernSpecularProbeAtlas_PrintGfxInfo();
	R_ModernLightImageAtlas_PrintGfxInfo();
	R_GLStateCache_PrintGfxInfo();
}

void R_ModernClusteredLighting_PrintGfxInfo() {
	common->Printf("Renderer clustered lighting: req=0 valid=0 grids=0 lights=0 clusters=0 status='not built'\n");
}
