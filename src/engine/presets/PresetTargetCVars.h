#pragma once

#include "engine/cvars/CVar.h"

/*
	The settings a performance preset writes that belong to the image manager and the sound
	system. They are declared here, with their owners' names, defaults and bounds, until those
	subsystems exist and take them over: a preset must find every one it writes. The renderer's
	are in its own registry (renderer/system/RenderCVars.h).
*/

// The list of cvar names a preset may write, shared with the preset table.
extern const char *const *VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS;

extern kaCVar image_anisotropy;
extern kaCVar image_usePrecompressedTextures;
extern kaCVar image_downSize;
extern kaCVar image_downSizeLimit;
extern kaCVar image_downSizeSpecular;
extern kaCVar image_downSizeBump;
extern kaCVar image_downSizeSpecularLimit;
extern kaCVar image_downSizeBumpLimit;
extern kaCVar image_ignoreHighQuality;
extern kaCVar image_writeGeneratedImages;
extern kaCVar image_picmip;
extern kaCVar s_maxSoundsPerShader;
extern kaCVar s_numberOfSpeakers;
extern kaCVar s_useEAXReverb;
extern kaCVar s_maxEmitterChannels;
