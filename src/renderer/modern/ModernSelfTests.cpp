/*
 * Answers two self-tests by passing a test name and a description to R_StandInSelfTest and
 * returning its result.
 */
#include "renderer/modern/ModernSelfTests.h"

#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "renderer/system/standins/RenderStandIns.h"

bool RendererGpuDriven_RunSelfTest() {
	return R_StandInSelfTest("RendererGpuDriven", "the GPU-driven path");
}

bool RendererModernVisible_RunSelfTest() {
	return R_StandInSelfTest("RendererModernVisible", "the modern visible frame");
}

