#pragma once

#include <cstdint>

/*
	What the graphics report reads of the modern GL path: the executor and clustered lighting (the
	upload manager's and the render graph's resources read their own statistics).
*/

void R_ModernGLExecutor_PrintGfxInfo();
void R_ModernClusteredLighting_PrintGfxInfo();
#include "renderer/modern/executor/ExecutorState.h"
