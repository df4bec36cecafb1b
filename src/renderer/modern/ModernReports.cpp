#include "renderer/modern/ModernReports.h"

#include "engine/common/Common.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"

void R_ModernGLExecutor_PrintGfxInfo() {
	common->Printf("Renderer modern GL executor: available=0 modernVisible=0 plans=0 status='not built'\n");
	R_ModernGLShaderLibrary_PrintGfxInfo();
	R_ModernSpecularProbeAtlas_PrintGfxInfo();
	R_GLStateCache_PrintGfxInfo();
}

void R_ModernClusteredLighting_PrintGfxInfo() {
	common->Printf("Renderer clustered lighting: req=0 valid=0 grids=0 lights=0 clusters=0 status='not built'\n");
}

bool R_ModernGLExecutor_ModernVisibleRequestedForPost() {
	if (r_skipRender.GetBool() || r_skipRenderContext.GetBool() || r_rendererSharedWorldAmbient.GetBool() ||
	    r_rendererSharedWorldInteraction.GetBool() || r_rendererSharedDeform.GetBool()) {
		return false;
	}
	if (r_rendererModernVisible.GetBool()) {
		return true;
	}
	return RendererBootstrap_ShouldAutoPromoteModernVisible();
}

void R_ModernGLExecutor_InvalidatePlans() {
	R_StandInReached("R_ModernGLExecutor_InvalidatePlans");
}
