#include "renderer/draw/post/Volumetric.h"

// The volumetric pass is not built yet, and with it come its commands.
void R_Volumetric_RegisterCommands() {}
