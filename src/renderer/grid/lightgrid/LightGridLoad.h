#pragma once

#include "renderer/grid/lightgrid/LightGrid.h"

/*
	A loaded map's light grids: the search for the pack and the loose files, the load policy, the
	in-memory pack and the residency of each area's atlases (LightGridLoad.cpp).
*/

class kaImage;
class kaRenderWorldLocal;

// The image usages of the three atlases.
constexpr int LIGHTGRID_USAGE_IRRADIANCE = 6;
constexpr int LIGHTGRID_USAGE_VISIBILITY = 7;
constexpr int LIGHTGRID_USAGE_POSITION = 8;

// The receipt's outcomes.
enum lightGridLoadOutcome_t {
	LIGHTGRID_LOAD_NO_ASSETS = 1,
	LIGHTGRID_LOAD_RENDERER_STOPPED = 2,
	LIGHTGRID_LOAD_STREAMED = 3,
	LIGHTGRID_LOAD_PRELOADED = 4,
	LIGHTGRID_LOAD_PRELOAD_INCOMPLETE = 5,
};
// "no-assets", ..., "unknown" for any other value.
const char *LightGrid_LoadOutcomeName(int outcome);

// Loads one chunk of the pack into its image: 0 failed or nothing to load, 1 already resident,
// 2 uploaded now and resident.
int LightGrid_LoadPackedImageRef(kaRenderWorldLocal *world, const lightGridPackedImageRef_s &ref, kaImage *image);
// Every valid packed reference of the grid has a resident image.
bool LightGrid_PackedImagesAreResident(const LightGrid &grid);
// An image with a GL texture that is not the default picture.
bool LightGrid_ImageResident(const kaImage *image);
// Rebinds every area's atlases straight from the save path's TGAs (after a bake).
void LightGrid_UseBakedAtlases(kaRenderWorldLocal *world);
// Precedence of the game folder that supplies the file (0 highest); -1 when none does.
int LightGrid_GameDirRank(const char *path);
