#include "renderer/modern/ModernSelfTests.h"

#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "renderer/system/standins/RenderStandIns.h"

bool RendererModernGLExecutor_RunSelfTest() {
	// The probe atlas's check is the executor's first step; what follows it waits for the executor.
	if (!RendererSpecularProbeAtlas_RunSelfTest() || !RendererModernGLShaderLibrary_RunSelfTest()) {
		return false;
	}
	return R_StandInSelfTest("RendererModernGLExecutor", "the modern GL executor");
}

bool RendererGpuDriven_RunSelfTest() {
	return R_StandInSelfTest("RendererGpuDriven", "the GPU-driven path");
}

bool RendererVisiblePath_RunSelfTest() {
	return R_StandInSelfTest("RendererVisiblePath", "the visible modern depth path");
}

bool RendererGBuffer_RunSelfTest() {
	return R_StandInSelfTest("RendererGBuffer", "the modern G-buffer");
}

bool RendererPBRVisible_RunSelfTest() {
	return R_StandInSelfTest("RendererPBRVisible", "the PBR visible path");
}

bool RendererDeferredResolve_RunSelfTest() {
	return R_StandInSelfTest("RendererDeferredResolve", "the deferred light resolve");
}

bool RendererForwardPlus_RunSelfTest() {
	return R_StandInSelfTest("RendererForwardPlus", "the clustered forward+ path");
}

bool RendererModernVisible_RunSelfTest() {
	return R_StandInSelfTest("RendererModernVisible", "the modern visible frame");
}

bool RendererModernCompatibility_RunSelfTest() {
	return R_StandInSelfTest("RendererModernCompatibility", "the modern compatibility path");
}

bool RendererPassOwnership_RunSelfTest() {
	return R_StandInSelfTest("RendererPassOwnership", "the pass ownership table");
}

bool RendererModernVisibility_RunSelfTest() {
	return R_StandInSelfTest("RendererModernVisibility", "the modern visibility");
}

bool RendererLowOverhead_RunSelfTest() {
	return R_StandInSelfTest("RendererLowOverhead", "the GL45 low-overhead path");
}

