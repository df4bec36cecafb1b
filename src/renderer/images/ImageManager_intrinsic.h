#pragma once

#include <cstdint>
#include <vector>

class kaImage;

// The generators of the intrinsic images, each building its image from its own formula.
void R_WhiteImage(kaImage *image);
void R_BlackImage(kaImage *image);
void R_FlatNormalImage(kaImage *image);
void R_AmbientNormalImage(kaImage *image);
void R_RampImage(kaImage *image);
void R_AlphaNotchImage(kaImage *image);
void R_SpecularTableImage(kaImage *image);
void R_FogImage(kaImage *image);
void R_FogEnterImage(kaImage *image);
void R_QuadraticImage(kaImage *image);
void R_CreateNoFalloffImage(kaImage *image);
void R_DepthImage(kaImage *image);
void R_RGBA8Image(kaImage *image);
void R_RGBA16FImage(kaImage *image);
void R_SMAAAreaImage(kaImage *image);
void R_SMAASearchImage(kaImage *image);
void makeNormalizeVectorCubeMap(kaImage *image);

// The pixels (RGBA8, rows top first; the cube's six faces one after the other) of the tables.
void R_IntrinsicSpecularTable(std::vector<uint8_t> &pixels);
void R_IntrinsicQuadratic(std::vector<uint8_t> &pixels);
void R_IntrinsicFog(std::vector<uint8_t> &pixels);
void R_IntrinsicFogEnter(std::vector<uint8_t> &pixels);
void R_IntrinsicNoFalloff(std::vector<uint8_t> &pixels);
void R_IntrinsicNormalCube(std::vector<uint8_t> &pixels);
void R_IntrinsicSMAAArea(std::vector<uint8_t> &pixels);
void R_IntrinsicSMAASearch(std::vector<uint8_t> &pixels);
// The fog-entry alpha for heights a (row - 32) and b (column - 32), before its low 8 bits are kept.
int R_FogEnterValue(float a, float b);
