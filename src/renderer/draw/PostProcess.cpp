/*
 * Both shutdown calls only report being reached and release nothing.
 */
#include "renderer/draw/PostProcess.h"

#include "renderer/system/RenderStandIns.h"

void RB_ShutdownScenePostProcess() {
	R_StandInReached("RB_ShutdownScenePostProcess");
}

void RB_ShutdownDebugTools() {
	R_StandInReached("RB_ShutdownDebugTools");
}
