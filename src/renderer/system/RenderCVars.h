#pragma once

#include "engine/cvars/CVar.h"
#include "lib/strings/Str.h"

// The names of the OpenGL features the device lacks, collected during bring-up.
extern kaStr g_missingRequiredOpenGLFeatures;

// Registers the renderer's console commands.
void R_InitCommands();
