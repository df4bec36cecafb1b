#include "renderer/shadows/ShadowSelfTests.h"

#include "renderer/system/standins/RenderStandIns.h"

bool RendererShadowPlanner_RunSelfTest() {
	return R_StandInSelfTest("RendererShadowPlanner", "the modern shadow planner");
}

bool RendererShadowProjectedDiagnostic_RunSelfTest() {
	return R_StandInSelfTest("RendererShadowProjectedDiagnostic", "the projected shadow diagnostic");
}
