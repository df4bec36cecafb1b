#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "renderer/modern/plan/SubmitPlan.h"

struct vertCache_s;

/*
	The classic interactions of the one view the modern path reproduces with the classic lighting
	accumulator: collected by the readiness preflight from the classic interaction builder, drawn by
	the forward+ pass into the accumulation target before its own commands.
*/
struct modernClassicPrimitive_t {
	modernGLSubmitCommand_s command;
	// light origin, view origin, light S/T/Q, falloff, bump S/T, diffuse S/T, specular S/T, diffuse
	// colour, specular colour, vertex-colour (scale, bias)
	kaVec4 params[15];
	// light projection, falloff, bump, diffuse, specular (2D), normalisation cube
	uint32_t textures[6];
	int32_t indexCount;
	int32_t indexBytes;
	uint32_t indexType;
	const vertCache_s *indexCache;
	const void *indexPointer;
	bool indexCacheAbsent;
	int32_t scissor[4]; // x1, y1, x2, y2 in window pixels
};

static constexpr int MODERN_CLASSIC_MAX_PRIMITIVES = 4096;

extern kaList<modernClassicPrimitive_t> rg_modernClassicPrimitives;
extern uint32_t rg_modernClassicFramebuffer;
extern int32_t rg_modernClassicWidth;
extern int32_t rg_modernClassicHeight;
