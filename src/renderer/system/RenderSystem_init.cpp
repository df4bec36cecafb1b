#include "renderer/system/RenderCVars.h"

kaStr g_missingRequiredOpenGLFeatures;

void R_InitCommands() {}
