#pragma once

#include "engine/cvars/CVar.h"

/*
	The settings a performance preset writes that belong to the sound system. They are declared
	here, with their owner's names, defaults and bounds, until it exists and takes them over: a
	preset must find every one it writes. The renderer's and the image manager's are in the
	renderer's own registry.
*/

// The list of cvar names a preset may write, shared with the preset table.
extern const char *const *VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS;

extern kaCVar s_maxSoundsPerShader;
extern kaCVar s_numberOfSpeakers;
extern kaCVar s_useEAXReverb;
extern kaCVar s_maxEmitterChannels;
