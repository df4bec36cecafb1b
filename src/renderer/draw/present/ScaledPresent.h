#pragma once

#include <cstdint>

struct presentScaledSceneCommand_t;

/*
	Presenting a scene drawn at another size than the window: the resolution-scale (sharpen)
	program, the nearest-neighbour upscale, the depth-aware present program and the handler of the
	scaled-present render command.
*/

// Binds the sharpen program with its uniforms for a scene of sceneWidth x sceneHeight held in a
// texture of textureWidth x textureHeight. False leaves plain bilinear filtering and no program.
bool RB_BindResolutionScaleProgram(int sceneWidth, int sceneHeight, int textureWidth, int textureHeight,
                                   float sharpness);
// Saves the bound 2D texture's minification and magnification filters in saved and switches both to
// nearest; the caller restores them.
void RB_BeginNearestUpscale(int saved[2]);

// The program that presents the scene target while discarding its far depth and sharpening it. It
// is made from text the back end carries, once per GL context; 0 and -1 while there is none.
extern uint32_t rbSceneDepthAwarePresentProgram;
extern uint32_t rbSceneDepthAwarePresentVertexShader;
extern uint32_t rbSceneDepthAwarePresentFragmentShader;
// The GL context generation the program was made in; -1 when none.
extern int rbSceneDepthAwarePresentGeneration;
extern int rbSceneDepthAwarePresentSceneLocation;
extern int rbSceneDepthAwarePresentDepthLocation;
extern int rbSceneDepthAwarePresentUVOffsetLocation;
extern int rbSceneDepthAwarePresentParamsLocation;
// The texts the program is made from; tests may point them elsewhere (and free the program).
extern const char *rbSceneDepthAwarePresentVertexSource;
extern const char *rbSceneDepthAwarePresentFragmentSource;
bool RB_EnsureSceneDepthAwarePresentProgram();
void RB_FreeSceneDepthAwarePresentProgram();

// Render command 14: upscales the scene render texture into the window. False when the record's
// texture cannot be presented (missing, multisampled or smaller than the scene) or the window
// cannot be bound.
bool RB_PresentScaledScene(const presentScaledSceneCommand_t &command);
// Called by the buffer swap; the scaled present happens in the view drawer and in command 14.
void RB_ApplyResolutionScaleToBackBuffer();
