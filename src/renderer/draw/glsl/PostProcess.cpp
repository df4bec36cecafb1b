/*
 * Shutdown here only passes its name to R_StandInReached.
 */
#include "renderer/draw/glsl/PostProcess.h"

#include "renderer/system/standins/RenderStandIns.h"

void RB_ShutdownDebugTools() {
	R_StandInReached("RB_ShutdownDebugTools");
}
