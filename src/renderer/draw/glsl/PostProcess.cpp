#include "renderer/draw/glsl/PostProcess.h"

#include "renderer/draw/present/ScaledPresent.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/materials/Material.h"
#include "renderer/system/standins/RenderStandIns.h"

int rb_temporalResolves = 0;
resolveTemporalCommand_t rb_lastTemporalResolve = {};

void RB_ShutdownScenePostProcess() {
	RB_FreeSceneDepthAwarePresentProgram();
	RB_DestroySceneRenderTexture();
	R_StandInReached("RB_ShutdownScenePostProcess");
}

void RB_ShutdownDebugTools() {
	R_StandInReached("RB_ShutdownDebugTools");
}

void RB_ResolveTemporalPresentation(const resolveTemporalCommand_t &cmd) {
	rb_temporalResolves++;
	rb_lastTemporalResolve = cmd;
	rb_lastTemporalResolve.next = nullptr; // the list it came from is recycled
}
