#include "renderer/draw/present/ScaledPresent.h"

void RB_FreeSceneDepthAwarePresentProgram() {}
