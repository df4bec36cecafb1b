#pragma once

#include <cstdint>

/*
	The whole-picture finishes: brightness and gamma applied to the finished window through a small
	built-in program (this client's window layer has no gamma ramps), the CRT look at the swap, and
	the underwater view inside the main scene view while the game says the camera is in a liquid.
	Every missing prerequisite skips its finish silently, apart from the colour mappings' warnings.
*/

class kaImage;

// The built-in program; its handles are 0 and its locations -1 while there is none.
extern uint32_t rbColorMappingProgram;
extern uint32_t rbColorMappingVertexShader;
extern uint32_t rbColorMappingFragmentShader;
extern int rbColorMappingProgramGeneration;
extern int rbColorMappingSceneLocation;
extern int rbColorMappingBrightnessLocation;
extern int rbColorMappingGammaLocation;
extern const char *rbColorMappingVertexSource;
extern const char *rbColorMappingFragmentSource;

extern kaImage *rbUnderwaterDepthImage;

// The swap calls these in this order, after the scaled presentation.
void RB_ApplyCRTToBackBuffer();
void RB_ApplyColorMappingsToBackBuffer();
void RB_FreeColorMappingProgram();

// Whether the underwater view can be drawn at all (settings, GLSL, its program).
bool RB_UnderwaterViewAvailable();
void RB_STD_Underwater();

// The textures' clock: the back end's frame counter read as frames at 60 a second.
float RB_PostProcessTimeSeconds();

// The values the passes upload, from the cvars and the render system's underwater state: each is
// finite and inside its clamp whatever the inputs hold.
struct rbCRTParms_t {
	float amount; // 0 when the pass is skipped for its amount
	float scanlineStrength, maskStrength, curvature, chromaticAberration;
};
bool RB_CRTParms(rbCRTParms_t &out);
struct rbUnderwaterParms_t {
	float amount; // 0 when the pass is skipped for its amount
	float tint[3];
	float visibility; // the fog distance, at least 1
	float effectParams0[4];
	float effectParams1[4];
};
bool RB_UnderwaterParms(float amount, const float tint[3], float visibilityDistance, rbUnderwaterParms_t &out);
// Brightness and gamma as the pass sends them; false when they leave the picture as it is.
bool RB_ColorMappingParms(float brightness, float gamma, float &b, float &g);
