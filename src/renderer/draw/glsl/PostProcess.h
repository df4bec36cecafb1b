#pragma once

#include "renderer/draw/debug/DebugTools.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
