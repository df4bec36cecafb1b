#pragma once

// The atlas's own steps, open to its tests, its benchmark and its fuzz target.

#include <vector>

#include "renderer/shadows/probes/ProbePrefilter.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"

constexpr int MSPA_ATLAS_SIZE = 2048;
constexpr int MSPA_CELL_SIZE = 256;
constexpr int MSPA_LEVELS = 7;
constexpr int MSPA_SLOTS = 8;
constexpr int MSPA_SKY_SLOT = 8;
constexpr int MSPA_IRRADIANCE_SIZE = 32;
constexpr int MSPA_BRDF_SIZE = 128;
constexpr int MSPA_SKY_SIZE = 64;
constexpr int MSPA_UPLOADS = 43; // 42 face-levels and the irradiance tile
constexpr long long MSPA_FLUSH_BUDGET_US = 1999;

modernSpecularProbeAtlasReject_e R_ModernSpecularProbeAtlas_ValidateSource(const kaImage *image);
bool R_ModernSpecularProbeAtlas_FingerprintMatches(const modernSpecularProbeAtlasEntry_s &entry);
// The six face cells (6 * slot + face) and their texel-centred rectangles of a slot.
void R_ModernSpecularProbeAtlas_PlaceFaces(int slot, modernSpecularProbeAtlasPlacement_s &placement);
int R_ModernSpecularProbeAtlas_SelectSlot(const modernSpecularProbeAtlasEntry_s *entries, uint64_t frame);
void R_ModernSpecularProbeAtlas_Allocate();
void R_ModernSpecularProbeAtlas_Filter(int slot, const velmorPBR::Cube &cube);
void R_ModernSpecularProbeAtlas_CancelPrefilter(int slot);
void R_ModernSpecularProbeAtlas_ResetEntries();
void R_ModernSpecularProbeAtlas_RefreshCounts();
const modernSpecularProbeAtlasEntry_s &R_ModernSpecularProbeAtlas_Entry(int slot);

// Read-back texels (RGBA floats, size x size per face, faces in cube order) to linear RGB: half-float
// sources keep their values with negatives raised to 0, others are clamped to 0..1 and decoded from
// sRGB. False, leaving out empty, on a non-finite channel or a short buffer.
bool R_ModernSpecularProbeAtlas_ConvertFaces(const float *texels, size_t floatCount, int size, bool halfFloatSource,
                                             velmorPBR::Cube &out);
// The 64 x 64 studio environment of slot 8, and the 128 x 128 RGBA split-sum table (row: roughness,
// column: n.v).
velmorPBR::Cube R_ModernSpecularProbeAtlas_SkyCube();
std::vector<float> R_ModernSpecularProbeAtlas_BRDFTable();

// Tests: a hook that may change what a level of the new texture reports (width, height and
// internal format) before it is checked.
using modernSpecularProbeAtlasLevelHook_t = void (*)(int level, int &width, int &height, int &internalFormat);
void R_ModernSpecularProbeAtlas_SetLevelHook(modernSpecularProbeAtlasLevelHook_t hook);
