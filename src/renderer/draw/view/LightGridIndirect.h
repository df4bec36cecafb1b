#pragma once

#include <cstdint>

#include "lib/containers/List.h"

/*
	Baked indirect light: the irradiance grid of each area added to the opaque surfaces of a 3D view
	in one pass with the "lightgrid_indirect" program, the view weapon lit by the grid of the viewer's
	area and blended across a portal it is near. The pass also keeps the grid atlases of the areas the
	view can see resident and purges those left unused, and answers the modern path's questions about
	whether a surface's grid light can be drawn there.
*/

class LightGrid;
class kaBounds;
class kaMaterial;
class kaRenderWorldLocal;
struct drawSurf_s;
struct shaderStage_t;
struct viewDef_s;

// The program's uniforms, in the stage record's order.
enum lightGridUniform_e {
	LGU_BUMP_MATRIX_S,
	LGU_BUMP_MATRIX_T,
	LGU_DIFFUSE_MATRIX_S,
	LGU_DIFFUSE_MATRIX_T,
	LGU_MODEL_ROW0,
	LGU_MODEL_ROW1,
	LGU_MODEL_ROW2,
	LGU_GRID_ORIGIN,
	LGU_GRID_SIZE,
	LGU_GRID_BOUNDS,
	LGU_ATLAS_INFO,
	LGU_VISIBILITY_INFO,
	LGU_PROBE_INFO,
	LGU_BLEND_INFO,
	LGU_PORTAL_PLANE,
	LGU_PORTAL_BOUNDS_MIN,
	LGU_PORTAL_BOUNDS_MAX,
	LGU_DEBUG_INFO,
	LGU_DEPTH_INFO,
	LGU_DEPTH_VIEWPORT,
	LGU_COLOR_INFO,
	LGU_DIFFUSE_COLOR,
	LGU_VERTEX_COLOR_PARAMS,
	LGU_FLAT_DIFFUSE_PARAMS,
	LGU_COUNT
};
// Texture units of the program's samplers.
enum lightGridUnit_e { LGT_BUMP, LGT_DIFFUSE, LGT_IRRADIANCE, LGT_VISIBILITY, LGT_PROBE, LGT_SCENE_DEPTH, LGT_COUNT };

// The last-touched value of an area never touched.
static const int32_t LIGHTGRID_NEVER_TOUCHED = static_cast<int32_t>(0xC0000000u);

extern bool rbLightGridIndirectStageInitialized;
extern kaRenderWorldLocal *rbLightGridResidencyWorld;
extern int32_t rbLightGridResidencyFrame;
// rbLightGridResidencyLastTouched is declared with the view drawer's records.

// The neighbouring grid a surface near a portal blends with.
struct rbLightGridPortalBlend_t {
	const LightGrid *grid = nullptr;
	float plane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	float boundsMin[3] = {1e30f, 1e30f, 1e30f}; // the portal's bounds grown by the radius
	float boundsMax[3] = {-1e30f, -1e30f, -1e30f};
	float radius = 0.0f;
};

// Per-surface outcomes of the receiver draw.
struct rbLightGridDrawStats_t {
	int32_t null = 0;
	int32_t noAlb = 0;
	int32_t cache = 0;
	int32_t empty = 0;
	int32_t noIrr = 0;
	int32_t ensure = 0;
	int32_t defaulted = 0; // printed as "default"
	int32_t badAtlas = 0;
	int32_t stageReject = 0;
	int32_t stageSubmit = 0;
};

// The receiver counters of the last pass, and of its last receiver-stats line.
struct rbLightGridPassStats_t {
	int32_t considered = 0;
	int32_t postSkip = 0;
	int32_t noGrid = 0;
	int32_t noAlbedo = 0;
	int32_t grid = 0;
	int32_t submitted = 0;
	int32_t weaponGrid = 0;
	int32_t weaponSubmitted = 0;
	rbLightGridDrawStats_t draw;
};
extern rbLightGridPassStats_t rbLightGridLastPassStats;

void RB_InitLightGridIndirectStage();
// Whether the stage's program is linked for this context.
bool RB_LightGridIndirectProgramValid();
void RB_STD_LightGridIndirect();
bool RB_STD_DrawLightGridSurface(const drawSurf_s *surf, const LightGrid &grid, const rbLightGridPortalBlend_t *blend,
                                 bool otherSide, rbLightGridDrawStats_t *stats);
bool RB_SurfaceCanReceiveLightGrid(const drawSurf_s *surf);
bool RB_SurfaceHasLightGrid(const drawSurf_s *surf, const LightGrid *&out);
bool RB_SurfaceHasViewWeaponLightGrid(const drawSurf_s *surf, const LightGrid *&out);
int RB_CurrentViewLightGridArea(kaRenderWorldLocal *world);
bool RB_LightGridStageCanProvideAlbedo(const kaMaterial *material, const shaderStage_t *stage, const float *registers);
bool RB_LightGridSurfaceWorldBounds(const drawSurf_s *surf, kaBounds &bounds);
bool RB_SurfaceHasLightGridPortalBlend(const drawSurf_s *surf, rbLightGridPortalBlend_t &blend);
bool RB_LightGridSurfaceNearBlendingPortal(const drawSurf_s *surf, const viewDef_s *view);
void RB_TouchLightGridResidencyArea(kaRenderWorldLocal *world, int area, int frame);
void RB_TouchLightGridResidencyAreaAndNeighbors(kaRenderWorldLocal *world, int area, int frame);

// For the modern path: whether one grid draws the surface there (reason "no-area-light-grid",
// "light-grid-atlas-missing" or "portal-blend-multi-grid" when not, null when it does).
bool RB_LightGridSurfaceModernRepresentable(const drawSurf_s *surf, const viewDef_s *view, const char **reason);
// True with out null when the surface takes no grid light; true with the grid when its atlases are
// ready; false when the surface's grid light cannot be drawn by the modern path.
bool RB_PrepareModernLightGrid(const drawSurf_s *surf, const viewDef_s *view, const LightGrid *&out);
