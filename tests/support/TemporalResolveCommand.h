#pragma once

// Render command 7 as a test's own caller writes it: the view's scene (its depth too), history and
// output targets, the presentation at the window's 640 x 480 for the back end's frame, temporal AA
// requested, the history usable when one is given.

#include <cstdint>

#include "renderer/classic/BackEndState.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"

inline resolveTemporalPresentationCommand_t TemporalResolveTestCommand(viewDef_s *view, kaRenderTexture *scene,
                                                                       kaRenderTexture *history,
                                                                       kaRenderTexture *output, uint32_t generation,
                                                                       float feedback) {
	resolveTemporalPresentationCommand_t cmd = {};
	cmd.commandId = BECMD_RESOLVE_TEMPORAL;
	cmd.sceneTexture = scene;
	cmd.depthTexture = scene;
	cmd.historyTexture = history;
	cmd.outputTexture = output;
	cmd.view = view;
	cmd.presentation.frameNumber = backEnd.frameCount;
	cmd.presentation.outputWidth = 640;
	cmd.presentation.outputHeight = 480;
	cmd.presentation.sceneWidth = scene->GetWidth();
	cmd.presentation.sceneHeight = scene->GetHeight();
	cmd.presentation.historyGeneration = static_cast<int32_t>(generation);
	cmd.presentation.temporalAARequested = 1;
	cmd.historyGeneration = static_cast<int32_t>(generation);
	cmd.historyUsable = history != nullptr;
	cmd.feedback = feedback;
	cmd.reactiveScale = 1.0f;
	return cmd;
}
