/*
 * Adds light-grid indirect light to the surfaces of the current view through one GLSL stage, and
 * answers a modern path that asks which surfaces it can represent. RB_STD_LightGridIndirect sets
 * view, blend and depth state, refreshes which grid textures are loaded, then walks the view's
 * surfaces twice: once for world receivers and once for the view weapon. Both walks hand a
 * receiver to RB_STD_DrawLightGridSurface, which relies on the program and state the pass has
 * already set. The last-touched table and its counter persist between passes, and the
 * depth-compare globals decide how depth is tested.
 */
#include "renderer/draw/view/LightGridIndirect.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/common/Common.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/Winding.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/debug/DebugTools.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

bool rbLightGridIndirectStageInitialized = false;
// The world the last-touched table was built for. It is compared by pointer, and a change makes
// UpdateResidency build the table again.
kaRenderWorldLocal *rbLightGridResidencyWorld = nullptr;
// Counts passes that updated residency, not rendered frames: two views drawn in one frame advance
// it by two.
int32_t rbLightGridResidencyFrame = 0;
// Written at the end of a pass, so a pass that returns early leaves the previous numbers here.
rbLightGridPassStats_t rbLightGridLastPassStats;

namespace {

// Indexed by the LGU_ constants, so an entry added here needs its constant at the same position.
// The number is the count of floats sent: two for uVertexColorParams, four for the others.
const rbEffectUniform_t lightGridUniforms[LGU_COUNT] = {
    {"uBumpMatrixS", 4},     {"uBumpMatrixT", 4},        {"uDiffuseMatrixS", 4},  {"uDiffuseMatrixT", 4},
    {"uModelMatrixRow0", 4}, {"uModelMatrixRow1", 4},    {"uModelMatrixRow2", 4}, {"uLightGridOrigin", 4},
    {"uLightGridSize", 4},   {"uLightGridBounds", 4},    {"uAtlasInfo", 4},       {"uVisibilityInfo", 4},
    {"uProbeInfo", 4},       {"uBlendInfo", 4},          {"uPortalPlane", 4},     {"uPortalBoundsMin", 4},
    {"uPortalBoundsMax", 4}, {"uDebugInfo", 4},          {"uDepthInfo", 4},       {"uDepthViewport", 4},
    {"uColorInfo", 4},       {"uDiffuseColor", 4},       {"uVertexColorParams", 2}, {"uFlatDiffuseParams", 4},
};
// In the order of the LGT_ constants, which the draws also use directly as texture unit numbers.
const char *const lightGridSamplers[LGT_COUNT] = {"uBumpMap",
                                                  "uDiffuseMap",
                                                  "uLightGridAtlas",
                                                  "uLightGridVisibilityAtlas",
                                                  "uLightGridProbeAtlas",
                                                  "uSceneDepth"};

// Materials sorted at or above this value are left out of the pass and of the residency scan.
const float LG_SORT_POST_PROCESS = 100.0f;
// A receiver's sort must equal this value exactly; a range is not accepted.
const float LG_SORT_OPAQUE = 0.0f;
const int LG_STATE_ALBEDO_BLOCKERS = 0xEFF; // blend factors, depth write and colour masks

// A NaN fails both comparisons and comes back unchanged.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

int DebugMode() { return r_lightGridDebug.GetInteger(); }
// Modes that draw once per albedo stage and skip surfaces without one.
bool AlbedoMode(int mode) { return mode == 4 || mode > 7; }

// The array must hold as many floats as lightGridUniforms lists for that index.
void Uniform(int index, const float *value) { RB_SetEffectStageUniform(rbLightGridIndirectStage, index, value); }
void Uniform(int index, float x, float y, float z, float w) {
	const float v[4] = {x, y, z, w};
	Uniform(index, v);
}

// The material must not be null; callers test that first.
bool PostProcessOrSuppressed(const kaMaterial *material) {
	return material->GetSort() >= LG_SORT_POST_PROCESS || material->SuppressInSubview();
}

kaRenderWorldLocal *ViewWorld() {
	return backEnd.viewDef != nullptr ? backEnd.viewDef->world : nullptr;
}

// The index of the world area whose grid record the surface points at, or -1.
int SurfaceArea(const drawSurf_s *surf, const kaRenderWorldLocal *world) {
	if (surf == nullptr || surf->area == nullptr || world == nullptr || world->portalAreas == nullptr) {
		return -1;
	}
	const LightGrid *grid = &surf->area->lightGrid;
	// The areas lie in one array, so the grids of neighbouring areas are sizeof(portalArea_s)
	// bytes apart, and the distance from the first grid divided by that size is the area index. If
	// the size were 400 bytes, a distance of 1200 would be area 3.
	const char *first = reinterpret_cast<const char *>(&world->portalAreas[0].areaLightGrid);
	const char *at = reinterpret_cast<const char *>(grid);
	if (at < first) {
		return -1;
	}
	const ptrdiff_t offset = at - first;
	// A distance that is not a whole multiple of the area size cannot be a grid of this array, and
	// dividing it would name a wrong area.
	if (offset % static_cast<ptrdiff_t>(sizeof(portalArea_s)) != 0) {
		return -1;
	}
	const ptrdiff_t index = offset / static_cast<ptrdiff_t>(sizeof(portalArea_s));
	return index < world->numPortalAreas ? static_cast<int>(index) : -1;
}

// Null for a missing world or an index out of range, so callers may pass the -1 that SurfaceArea
// and RB_CurrentViewLightGridArea return.
const LightGrid *AreaGrid(const kaRenderWorldLocal *world, int area) {
	if (world == nullptr || world->portalAreas == nullptr || area < 0 || area >= world->numPortalAreas) {
		return nullptr;
	}
	return &world->portalAreas[area].areaLightGrid;
}

bool UsableAreaGrid(const kaRenderWorldLocal *world, int area) {
	const LightGrid *grid = AreaGrid(world, area);
	return grid != nullptr && grid->IsUsable();
}

// Indexes the array without a check, so the caller must have tested the area's range. The stamp is
// compared with the view count, so a stamp from an earlier count no longer matches.
bool AreaVisibleThisFrame(const kaRenderWorldLocal *world, int area) {
	return world->portalAreas[area].visitedViewCount == tr.viewCount;
}

// Without a view or a reachability table the area counts as connected, so missing data rules
// nothing out.
bool AreaConnected(const viewDef_s *view, int area) {
	return view == nullptr || view->reachableAreas == nullptr || view->reachableAreas[area];
}

// Boxes that merely touch count as meeting: a maximum of 10 against a minimum of 10 passes.
bool BoundsMeet(const kaBounds &a, const kaBounds &b) {
	for (int i = 0; i < 3; i++) {
		if (a[1][i] < b[0][i] || a[0][i] > b[1][i]) {
			return false;
		}
	}
	return true;
}

// A portal of the surface's area that can blend it with its neighbour: its grown bounds and its weight.
struct portalCandidate_t {
	const portal_s *portal;
	// The bounds of the portal's winding, widened by the blend radius in both directions on the
	// three axes.
	kaBounds grown;
	// Absolute distance from the surface's bounds to the portal plane, at most the blend radius.
	float distance;
};

// Walks the qualifying portals of the area near bounds; fn returns false to stop.
template <typename Fn>
void ForEachBlendingPortal(const kaRenderWorldLocal *world, const viewDef_s *view, int area, const kaBounds &bounds,
                           float radius, bool needGrid, Fn fn) {
	for (const portal_s *p = world->portalAreas[area].portals; p != nullptr; p = p->next) {
		// Fewer than three points enclose no opening, so there is nothing to blend across.
		if (p->winding == nullptr || p->winding->GetNumPoints() < 3) {
			continue;
		}
		// The blocking state is read from the pair; a portal without one is treated as open.
		if (p->pair != nullptr && (p->pair->portalState & PS_BLOCK_VIEW) != 0) {
			continue;
		}
		const int to = p->toArea;
		// The range test must stay first, because the two tests after it index arrays with this
		// area.
		if (to < 0 || to >= world->numPortalAreas || !AreaVisibleThisFrame(world, to) || !AreaConnected(view, to)) {
			continue;
		}
		if (needGrid && !UsableAreaGrid(world, to)) {
			continue;
		}
		// With a radius of 32, a portal spanning 0 to 64 on an axis reaches from -32 to 96.
		kaBounds grown;
		p->winding->GetBounds(grown);
		for (int i = 0; i < 3; i++) {
			grown[0][i] -= radius;
			grown[1][i] += radius;
		}
		if (!BoundsMeet(grown, bounds)) {
			continue;
		}
		// The box around a tilted portal covers space far from its plane, so the distance to the
		// plane is tested as well as the overlap.
		const float distance = std::fabs(bounds.PlaneDistance(p->plane));
		if (distance > radius) {
			continue;
		}
		if (!fn(portalCandidate_t{p, grown, distance})) {
			return;
		}
	}
}

// Null registers count as enabled. Otherwise the stage is off when its condition register
// evaluated to zero.
bool StageEnabled(const drawSurf_s *surf, const shaderStage_t *stage) {
	return surf->registers == nullptr || surf->registers[stage->conditionRegister] != 0.0f;
}

// Uses the same test as the draw loops, so a surface rejected here would also have produced no
// draw in the per-stage modes.
bool AnyAlbedoStage(const drawSurf_s *surf) {
	const kaMaterial *material = surf->surfMaterial;
	for (int i = 0; i < material->GetNumStages(); i++) {
		if (RB_LightGridStageCanProvideAlbedo(material, material->GetStage(i), surf->registers)) {
			return true;
		}
	}
	return false;
}

kaImage *White() { return globalImages->whiteImage; }

// The image loaded when it has no texture yet.
void EnsureLoaded(kaImage *image) {
	if (image != nullptr && !image->IsLoaded()) {
		image->ActuallyLoadImage();
	}
}

// Tries to load first and judges afterwards; an image that fell back to its default content is
// refused even though it is loaded.
bool LoadedUsable(kaImage *image) {
	EnsureLoaded(image);
	return image != nullptr && image->IsLoaded() && !image->defaulted;
}

// Leaves the unit selected, which a SetSampler call placed after it depends on.
void BindUnit(int unit, const kaImage *image) {
	GL_SelectTexture(unit);
	const_cast<kaImage *>(image)->Bind();
}

// Changes the texture bound to the active unit. These parameters belong to the texture object and
// outlast the draw, so this must not run while a shared image such as the white one is bound.
void SetSampler(GLint filter, GLint wrap) {
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

// The arrays every receiver draw reads: position, normal, unit 0's coordinates and the two
// tangents on units 1 and 2.
void LoadReceiverArrays(const unsigned char *base) {
	// The pointers are offsets from base into the bound array buffer, so the surface's vertex
	// buffer has to be bound before this runs.
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
	glNormalPointer(GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, normal)));
	glEnableClientState(GL_NORMAL_ARRAY);
	GL_SelectTexture(2);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	// The 12 bytes skip the first tangent, which is three floats of four bytes; the second tangent
	// follows it.
	glTexCoordPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, tangents) + 12));
	GL_SelectTexture(1);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glTexCoordPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, tangents)));
	// Unit 0 comes last so that it is the active unit on return.
	GL_SelectTexture(0);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
	// Starts without vertex colours and with constant white; DrawWithAlbedo turns the array on for
	// a stage that uses them.
	glDisableClientState(GL_COLOR_ARRAY);
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

struct albedoInputs_t {
	const kaImage *image = nullptr;
	kaVec4 matrix[2];
	// The grey used when no stage supplies an albedo, so that the surface still receives indirect
	// light.
	float color[4] = {0.55f, 0.55f, 0.55f, 1.0f};
	stageVertexColor_t vertexColor = VERTEX_COLOR_IGNORE;
	kaVec4 flatDiffuse = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	// The surface has its own coordinate cache for this stage, to be read instead of the vertex's
	// st.
	bool separateCoords = false;
	// Selects the stage's block in the surface's colour cache; -1 means no stage, and the cache is
	// then not indexed.
	int stageIndex = -1;
};

// The rows produce S and T from the coordinates, here passing both through unchanged.
void IdentityRows(kaVec4 matrix[2]) {
	matrix[0] = kaVec4(1.0f, 0.0f, 0.0f, 0.0f);
	matrix[1] = kaVec4(0.0f, 1.0f, 0.0f, 0.0f);
}

albedoInputs_t DefaultAlbedo() {
	albedoInputs_t a;
	a.image = White();
	IdentityRows(a.matrix);
	return a;
}

// Starts from the default inputs and overwrites what the stage defines. The index is kept for
// looking up per-stage vertex colours later.
albedoInputs_t StageAlbedo(const drawSurf_s *surf, const shaderStage_t *stage, int index) {
	albedoInputs_t a = DefaultAlbedo();
	a.stageIndex = index;
	const kaImage *image = nullptr;
	float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	R_SetDrawInteraction(stage, surf->registers, &image, a.matrix, color);
	a.image = image != nullptr ? image : White();
	// A colour with no positive channel becomes white, as black would cancel the indirect light.
	// So 0, 0, 0 turns into 1, 1, 1, while 0, 0, 0.2 is kept.
	if (color[0] <= 0.0f && color[1] <= 0.0f && color[2] <= 0.0f) {
		color[0] = color[1] = color[2] = 1.0f;
	}
	for (int i = 0; i < 4; i++) {
		a.color[i] = color[i];
	}
	a.vertexColor = stage->vertexColor;
	// Applies to diffuse stages alone, and follows the colour copy because the call is handed the
	// finished image and colour.
	if (stage->lighting == STAGE_DIFFUSE && RB_FlatDiffuseSurfaceActive(surf)) {
		RB_ApplyFlatDiffuseStage(surf, a.image, a.color, a.flatDiffuse);
		RB_GetFlatDiffuseParams(surf, a.flatDiffuse);
	}
	// Both conditions are needed: a stage that asks for corrected coordinates falls back to st
	// when the surface has no cache for them.
	a.separateCoords = stage->texture.texgen == TEXGEN_POT_CORRECTION && surf->texGenCoords != nullptr;
	return a;
}

// One draw of the receiver with an albedo and a bump map.
void DrawWithAlbedo(const drawSurf_s *surf, const unsigned char *base, const albedoInputs_t &albedo,
                    const kaImage *bump, const kaVec4 bumpMatrix[2]) {
	Uniform(LGU_BUMP_MATRIX_S, bumpMatrix[0].ToFloatPtr());
	Uniform(LGU_BUMP_MATRIX_T, bumpMatrix[1].ToFloatPtr());
	Uniform(LGU_DIFFUSE_MATRIX_S, albedo.matrix[0].ToFloatPtr());
	Uniform(LGU_DIFFUSE_MATRIX_T, albedo.matrix[1].ToFloatPtr());
	Uniform(LGU_DIFFUSE_COLOR, albedo.color);
	Uniform(LGU_FLAT_DIFFUSE_PARAMS, albedo.flatDiffuse.ToFloatPtr());
	// The pair works as a scale and an offset on the vertex colour. Ignoring gives 0 and 1, a
	// constant 1; for a vertex value of 0.25, modulate yields 0.25 and inverse modulate 0.75.
	float vertexColor[2] = {0.0f, 1.0f};
	if (albedo.vertexColor == VERTEX_COLOR_MODULATE) {
		vertexColor[0] = 1.0f;
		vertexColor[1] = 0.0f;
	} else if (albedo.vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
		vertexColor[0] = -1.0f;
		vertexColor[1] = 1.0f;
	}
	Uniform(LGU_VERTEX_COLOR_PARAMS, vertexColor);

	GL_SelectTexture(0);
	if (albedo.separateCoords) {
		glTexCoordPointer(2, GL_FLOAT, 0, vertexCache.Position(surf->texGenCoords));
		// The pointer call has already captured the buffer it reads from, so the surface's own
		// buffer can be bound again for the pointers set after it.
		vertexCache.BindArrayBuffer(static_cast<uint32_t>(surf->triangles->vertexCacheEntry->bufferName));
	} else {
		// Set again even though LoadReceiverArrays did so, because an earlier stage of this
		// surface may have left the pointer on separate coordinates.
		glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
	}
	if (albedo.vertexColor != VERTEX_COLOR_IGNORE) {
		// The cache holds one block of colours per stage. With an offset of 1024 and a stride of
		// 400, stage 2 starts at byte 1824. An index outside the stored count falls back to the
		// vertices' own colours.
		if (surf->stageColorCache != nullptr && albedo.stageIndex >= 0 && albedo.stageIndex < surf->stageColorCount) {
			const void *start = R_VertexCacheOffset(
			    vertexCache.Position(surf->stageColorCache),
			    static_cast<size_t>(surf->stageColorOffset) +
			        static_cast<size_t>(albedo.stageIndex) * static_cast<size_t>(surf->stageColorStride));
			glColorPointer(4, GL_UNSIGNED_BYTE, 0, start);
			vertexCache.BindArrayBuffer(static_cast<uint32_t>(surf->triangles->vertexCacheEntry->bufferName));
		} else {
			glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(kaDrawVert),
			               R_VertexCacheOffset(base, offsetof(kaDrawVert, color)));
		}
		glEnableClientState(GL_COLOR_ARRAY);
	} else {
		// An earlier stage of the same surface may have switched the array on.
		glDisableClientState(GL_COLOR_ARRAY);
	}
	BindUnit(LGT_BUMP, bump);
	BindUnit(LGT_DIFFUSE, albedo.image);
	RB_DrawElementsWithCounters(surf->triangles);
}

// Undoes LoadReceiverArrays and the texture binds, and ends with unit 0 active. Unit 0's
// coordinate array stays enabled.
void UnbindReceiverUnits() {
	for (const int unit : {LGT_SCENE_DEPTH, LGT_PROBE, LGT_VISIBILITY, LGT_IRRADIANCE, LGT_DIFFUSE, LGT_BUMP}) {
		GL_SelectTexture(unit);
		globalImages->BindNull();
	}
	GL_SelectTexture(2);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	GL_SelectTexture(1);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	GL_SelectTexture(0);
	glDisableClientState(GL_COLOR_ARRAY);
	glDisableClientState(GL_NORMAL_ARRAY);
}

// The values must stay in the order of the format string. The draw counters add up calls from both
// walks, so one weapon surface blended across a portal can count twice in them.
void PrintReceiverStats(const rbLightGridPassStats_t &s) {
	const rbLightGridDrawStats_t &d = s.draw;
	common->Printf("LightGrid receiver stats: frame %i debug=%i debugLoc=%i world considered=%i postSkip=%i noGrid=%i "
	               "noAlbedo=%i grid=%i submitted=%i weaponGrid=%i weaponSubmitted=%i draw null=%i noAlb=%i cache=%i "
	               "empty=%i noIrr=%i ensure=%i default=%i badAtlas=%i stageReject=%i stageSubmit=%i\n",
	               backEnd.frameCount, DebugMode(), rbLightGridIndirectStage.shaderParmLocations[LGU_DEBUG_INFO],
	               s.considered, s.postSkip, s.noGrid, s.noAlbedo, s.grid, s.submitted, s.weaponGrid, s.weaponSubmitted,
	               d.null, d.noAlb, d.cache, d.empty, d.noIrr, d.ensure, d.defaulted, d.badAtlas, d.stageReject,
	               d.stageSubmit);
}

// Residency: the table follows the world, every pass counts one frame, and the areas the view can
// reach are touched before the old ones are purged.
void UpdateResidency(const viewDef_s *view) {
	kaRenderWorldLocal *world = view->world;
	if (world == nullptr || world->numPortalAreas <= 0 || world->portalAreas == nullptr) {
		return;
	}
	// The table has one slot per area, so a different world or a changed area count makes the old
	// entries meaningless.
	if (rbLightGridResidencyWorld != world || rbLightGridResidencyLastTouched.Num() != world->numPortalAreas) {
		rbLightGridResidencyWorld = world;
		rbLightGridResidencyLastTouched.SetNum(world->numPortalAreas);
		for (int i = 0; i < world->numPortalAreas; i++) {
			rbLightGridResidencyLastTouched[i] = LIGHTGRID_NEVER_TOUCHED;
		}
	}
	// One number serves the whole pass, which lets the touch function ignore an area it has
	// already handled in this pass.
	const int frame = ++rbLightGridResidencyFrame;
	for (int i = 0; i < world->numPortalAreas; i++) {
		if (AreaVisibleThisFrame(world, i)) {
			RB_TouchLightGridResidencyAreaAndNeighbors(world, i, frame);
		}
	}
	// The viewer's area is touched separately, in case it carries no visible stamp; an unknown
	// area of -1 is ignored by the call.
	RB_TouchLightGridResidencyAreaAndNeighbors(world, RB_CurrentViewLightGridArea(world), frame);
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *surf = view->surfaces[i];
		if (surf == nullptr || surf->surfMaterial == nullptr || PostProcessOrSuppressed(surf->surfMaterial)) {
			continue;
		}
		const LightGrid *grid = nullptr;
		// Surfaces are scanned too, because a surface's grid may belong to an area that the walks
		// above did not reach.
		if (RB_SurfaceHasLightGrid(surf, grid)) {
			RB_TouchLightGridResidencyArea(world, grid->area, frame);
		}
		if (RB_SurfaceHasViewWeaponLightGrid(surf, grid)) {
			RB_TouchLightGridResidencyArea(world, grid->area, frame);
		}
		rbLightGridPortalBlend_t blend;
		// The neighbour's grid is sampled in a second draw, so its textures must be resident as
		// well.
		if (RB_SurfaceHasLightGridPortalBlend(surf, blend)) {
			RB_TouchLightGridResidencyArea(world, blend.grid->area, frame);
		}
	}
	// Zero or less turns purging off, and textures then stay loaded once touched.
	const int keep = r_lightGridResidencyFrames.GetInteger();
	if (keep <= 0) {
		return;
	}
	for (int i = 0; i < world->numPortalAreas; i++) {
		const int32_t last = rbLightGridResidencyLastTouched[i];
		// With a keep of 60 at frame 100, an area last touched at 40 stays and one touched at 39
		// is purged. Areas not touched since the table was built are purged too.
		if (last != LIGHTGRID_NEVER_TOUCHED && frame - last <= keep) {
			continue;
		}
		LightGrid &grid = world->portalAreas[i].areaLightGrid;
		// The image objects and the grid's pointers remain; only the texture data goes, and the
		// next touch of the area loads it again.
		for (kaImage *image : {grid.irradianceImage, grid.visibilityImage, grid.probePositionImage}) {
			if (image != nullptr && image->IsLoaded()) {
				image->PurgeImage();
			}
		}
	}
}

void SetViewState(const viewDef_s *view) {
	int x = 0, y = 0;
	// The window's viewport offset applies only when no render target is bound.
	if (backEnd.currentRenderTargets[0] == nullptr) {
		x = tr.viewportOffset[0];
		y = tr.viewportOffset[1];
	}
	const kaScreenRect &viewport = view->viewportRect;
	// Rectangle edges are inclusive, hence the added one: left 0 and right 1279 make a width of
	// 1280.
	glViewport(x + viewport.left, y + viewport.bottom, viewport.right - viewport.left + 1,
	           viewport.top - viewport.bottom + 1);
	if (r_useScissor.GetBool()) {
		// The clip rectangle is relative to the viewport, so the viewport's corner is added to it.
		glScissor(x + viewport.left + view->clipRect.left, y + viewport.bottom + view->clipRect.bottom,
		          view->clipRect.right - view->clipRect.left + 1, view->clipRect.top - view->clipRect.bottom + 1);
		// Keeps the recorded scissor in step with the one just given to GL.
		backEnd.currentScissor = view->clipRect;
	}
	glDepthRange(0.0, 1.0);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(view->projectionMat);
	// Leaves the modelview stack selected, so that matrices loaded afterwards do not overwrite the
	// projection.
	glMatrixMode(GL_MODELVIEW);
}

// The polygon offset is applied only while no depth copy is available; either setting being
// non-zero is enough.
bool BiasedWithoutCapture() {
	return !rbLightGridDepthCompareAvailable &&
	       (r_lightGridDepthBiasFactor.GetFloat() != 0.0f || r_lightGridDepthBiasUnits.GetFloat() != 0.0f);
}

// Mode 3 ignores depth in any case. Modes 6 and 7 do so only when the captured depth can be read
// in the shader.
bool DepthTestOff(int mode) {
	return mode == 3 || (rbLightGridDepthCompareAvailable && (mode == 6 || mode == 7));
}

// Uses direct GL calls, which GL_State does not see, so GL_ClearStateDelta runs before and after
// them. RB_STD_LightGridIndirect undoes the depth and offset choices by asking the same helper
// functions at its end.
void SetBlendAndDepth(int mode) {
	GL_ClearStateDelta();
	glDepthMask(GL_FALSE);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDisable(GL_STENCIL_TEST);
	// Modes 2 and 4 to 7 overwrite the picture; the others, normal drawing included, add to it.
	const bool replace = mode == 2 || (mode >= 4 && mode <= 7);
	if (replace) {
		glBlendFunc(GL_ONE, GL_ZERO);
		glDisable(GL_BLEND);
	} else {
		glBlendFunc(GL_ONE, GL_ONE);
		glEnable(GL_BLEND);
	}
	if (DepthTestOff(mode)) {
		glDepthFunc(GL_ALWAYS);
		glDisable(GL_DEPTH_TEST);
	} else if (rbLightGridDepthCompareAvailable || !BiasedWithoutCapture()) {
		// Depth writes are off and the depth is already laid down, so an equal test lights just
		// the fragments that formed the visible surface.
		glDepthFunc(GL_EQUAL);
		glEnable(GL_DEPTH_TEST);
	} else {
		// The offset moves the fragments' depth away from the stored value, and an equal test
		// would then reject them.
		glDepthFunc(GL_LEQUAL);
		glEnable(GL_DEPTH_TEST);
		glPolygonOffset(r_lightGridDepthBiasFactor.GetFloat(), r_lightGridDepthBiasUnits.GetFloat());
		glEnable(GL_POLYGON_OFFSET_FILL);
	}
	GL_ClearStateDelta();
}

} // namespace

void RB_InitLightGridIndirectStage() {
	RB_InitEffectStage(rbLightGridIndirectStage, "lightgrid_indirect.fs", lightGridUniforms, LGU_COUNT,
	                   lightGridSamplers, LGT_COUNT);
	// Records that setup has run, not that the program works; R_ValidateGLSLProgram is asked about
	// that separately.
	rbLightGridIndirectStageInitialized = true;
}

// The flag is tested first so that a stage that was not set up is not validated.
bool RB_LightGridIndirectProgramValid() {
	return rbLightGridIndirectStageInitialized && R_ValidateGLSLProgram(&rbLightGridIndirectStage);
}

// Accepts an enabled diffuse stage as it is. An ambient stage has to look like a plain opaque base
// texture to qualify.
bool RB_LightGridStageCanProvideAlbedo(const kaMaterial *material, const shaderStage_t *stage, const float *registers) {
	if (material == nullptr || stage == nullptr) {
		return false;
	}
	const bool enabled = registers == nullptr || registers[stage->conditionRegister] != 0.0f;
	if (stage->lighting == STAGE_DIFFUSE) {
		return enabled;
	}
	if (stage->lighting != STAGE_AMBIENT || !enabled) {
		return false;
	}
	// Sky, later-sorted materials, program stages, generated coordinates, and stages that blend or
	// mask their writes are refused, as their image is not the surface's base colour.
	return !material->IsPortalSky() && (material->GetMaterialFlags() & MTL_SKY) == 0 && material->GetSort() < 3.0f &&
	       stage->texture.image != nullptr && stage->newStage == nullptr &&
	       (stage->texture.texgen == TEXGEN_EXPLICIT || stage->texture.texgen == TEXGEN_POT_CORRECTION) &&
	       (stage->drawStateBits & LG_STATE_ALBEDO_BLOCKERS) == 0;
}

// The test shared by world and view-weapon receivers. It looks at the material and entity alone;
// whether a usable grid exists is decided by its callers.
bool RB_SurfaceCanReceiveLightGrid(const drawSurf_s *surf) {
	if (surf == nullptr || surf->triangles == nullptr || surf->entity == nullptr || surf->surfMaterial == nullptr) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	if (material->GetNumStages() <= 0 && !material->HasGui()) {
		return false;
	}
	// Equal stage counts mean that the material consists of ambient stages alone and takes no
	// lighting.
	if (material->GetNumStages() == material->GetNumAmbientStages() || material->GetSort() != LG_SORT_OPAQUE ||
	    material->IsPortalSky() || material->Coverage() == COVERAGE_TRANSLUCENT || surf->stageColorCache != nullptr ||
	    (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) != 0) {
		return false;
	}
	// For a view weapon, a single enabled stage that writes no colour rejects the whole surface;
	// disabled stages do not count.
	if (surf->entity->depthHackInView) {
		for (int i = 0; i < material->GetNumStages(); i++) {
			const shaderStage_t *stage = material->GetStage(i);
			if (StageEnabled(surf, stage) && (stage->drawStateBits & GLS_NO_COLOR) != 0) {
				return false;
			}
		}
	}
	return true;
}

// World receivers only: depth-hacked entities are refused here, and view weapons go through
// RB_SurfaceHasViewWeaponLightGrid. On success out points into the area's record, which the caller
// does not own.
bool RB_SurfaceHasLightGrid(const drawSurf_s *surf, const LightGrid *&out) {
	out = nullptr;
	if (!RB_SurfaceCanReceiveLightGrid(surf) || surf->entity->depthHackInView || surf->entity->modelDepthHack != 0.0f ||
	    surf->area == nullptr || !surf->area->lightGrid.IsUsable()) {
		return false;
	}
	out = &surf->area->lightGrid;
	return true;
}

// Takes the first answer that names an area: the view's stored area, then its area origin, then
// the requested view origin. Returns -1 when none of them lies in an area.
int RB_CurrentViewLightGridArea(kaRenderWorldLocal *world) {
	const viewDef_s *view = backEnd.viewDef;
	if (world == nullptr || view == nullptr) {
		return -1;
	}
	if (view->viewArea >= 0 && view->viewArea < world->numPortalAreas) {
		return view->viewArea;
	}
	int area = world->PointInArea(view->areaOrigin);
	if (area >= 0) {
		return area;
	}
	area = world->PointInArea(view->request.origin);
	return area >= 0 ? area : -1;
}

// The weapon takes the grid of the area the viewer stands in, so its lighting follows the viewer
// and not the area its surface was filed under.
bool RB_SurfaceHasViewWeaponLightGrid(const drawSurf_s *surf, const LightGrid *&out) {
	out = nullptr;
	if (!RB_SurfaceCanReceiveLightGrid(surf) || !surf->entity->depthHackInView) {
		return false;
	}
	kaRenderWorldLocal *world = ViewWorld();
	if (world == nullptr) {
		return false;
	}
	const int area = RB_CurrentViewLightGridArea(world);
	if (!UsableAreaGrid(world, area)) {
		return false;
	}
	out = AreaGrid(world, area);
	return true;
}

// The result encloses the transformed corners and can be larger than the surface: a unit box
// turned 45 degrees about one axis becomes about 1.41 wide on the other two. On failure the bounds
// are left cleared.
bool RB_LightGridSurfaceWorldBounds(const drawSurf_s *surf, kaBounds &bounds) {
	bounds.Clear();
	if (surf == nullptr || surf->triangles == nullptr || surf->entity == nullptr || surf->triangles->bounds.IsCleared()) {
		return false;
	}
	kaVec3 corners[8];
	surf->triangles->bounds.ToPoints(corners);
	const float *m = surf->entity->modelMat;
	for (const kaVec3 &c : corners) {
		// The matrix is stored by columns, with the translation in elements 12 to 14.
		bounds.AddPoint(kaVec3(m[0] * c.x + m[4] * c.y + m[8] * c.z + m[12], m[1] * c.x + m[5] * c.y + m[9] * c.z + m[13],
		                       m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14]));
	}
	return true;
}

bool RB_SurfaceHasLightGridPortalBlend(const drawSurf_s *surf, rbLightGridPortalBlend_t &blend) {
	// Reset before any test, so a false result leaves no earlier portal in the record.
	blend = rbLightGridPortalBlend_t();
	const kaRenderWorldLocal *world = ViewWorld();
	const int area = SurfaceArea(surf, world);
	const float radius = r_lightGridPortalBlend.GetFloat();
	// Written as a negated comparison so that a NaN radius is refused along with zero and negative
	// ones.
	if (area < 0 || !(radius > 0.0f)) {
		return false;
	}
	// The view weapon's area is the viewer's, not the one its surfaces were filed in.
	int from = area;
	if (surf->entity != nullptr && surf->entity->depthHackInView) {
		from = RB_CurrentViewLightGridArea(const_cast<kaRenderWorldLocal *>(world));
		if (from < 0) {
			return false;
		}
	}
	kaBounds bounds;
	if (!RB_LightGridSurfaceWorldBounds(surf, bounds)) {
		return false;
	}
	float best = 0.0f;
	ForEachBlendingPortal(world, backEnd.viewDef, from, bounds, radius, true, [&](const portalCandidate_t &c) {
		// Falls linearly from 1 at the plane to 0 at the radius: with a radius of 64, a distance
		// of 16 gives 0.75.
		const float weight = Clamp(1.0f - c.distance / radius, 0.0f, 1.0f);
		// The strict comparison keeps the first of two equal portals, and a portal exactly at the
		// radius, with weight 0, is not chosen.
		if (weight > best) {
			best = weight;
			blend.grid = AreaGrid(world, c.portal->toArea);
			blend.plane[0] = c.portal->plane.a;
			blend.plane[1] = c.portal->plane.b;
			blend.plane[2] = c.portal->plane.c;
			blend.plane[3] = c.portal->plane.d;
			for (int i = 0; i < 3; i++) {
				blend.boundsMin[i] = c.grown[0][i];
				blend.boundsMax[i] = c.grown[1][i];
			}
			blend.radius = radius;
		}
		// Goes on through the remaining portals, since a later one may be closer.
		return true;
	});
	return blend.grid != nullptr;
}

bool RB_LightGridSurfaceNearBlendingPortal(const drawSurf_s *surf, const viewDef_s *view) {
	const float radius = r_lightGridPortalBlend.GetFloat();
	const kaRenderWorldLocal *world = view != nullptr ? view->world : nullptr;
	const int area = SurfaceArea(surf, world);
	if (!(radius > 0.0f) || area < 0) {
		return false;
	}
	kaBounds bounds;
	if (!RB_LightGridSurfaceWorldBounds(surf, bounds)) {
		// When the bounds cannot be found, the surface is reported as near a portal, which sends
		// callers to the path that can blend two grids.
		return true;
	}
	bool near = false;
	ForEachBlendingPortal(world, view, area, bounds, radius, true, [&](const portalCandidate_t &) {
		near = true;
		// One qualifying portal settles the question, so the walk ends here.
		return false;
	});
	return near;
}

void RB_TouchLightGridResidencyArea(kaRenderWorldLocal *world, int area, int frame) {
	// The table's length is checked as well as the world's area count, because the two can differ
	// before the table is built for this world.
	if (world == nullptr || area < 0 || area >= world->numPortalAreas || area >= rbLightGridResidencyLastTouched.Num()) {
		return;
	}
	// Does the loading at most once per area and pass. An area without a usable grid is not
	// stamped.
	if (rbLightGridResidencyLastTouched[area] == frame || !world->portalAreas[area].areaLightGrid.IsUsable()) {
		return;
	}
	// Stamped before loading, so a failed load is not tried again by another touch in the same
	// pass.
	rbLightGridResidencyLastTouched[area] = frame;
	world->EnsureLightGridAreaImages(area);
	// The image pointers are read after the ensure call, which is what provides the area's images.
	const LightGrid &grid = world->portalAreas[area].areaLightGrid;
	for (kaImage *image : {grid.irradianceImage, grid.visibilityImage, grid.probePositionImage}) {
		EnsureLoaded(image);
	}
}

// Reaches the areas one portal away and no further, so that grids about to come into view are
// loaded early. Portals that block the view are not crossed.
void RB_TouchLightGridResidencyAreaAndNeighbors(kaRenderWorldLocal *world, int area, int frame) {
	if (world == nullptr || area < 0 || area >= world->numPortalAreas) {
		return;
	}
	RB_TouchLightGridResidencyArea(world, area, frame);
	const viewDef_s *view = backEnd.viewDef;
	for (const portal_s *p = world->portalAreas[area].portals; p != nullptr; p = p->next) {
		if (p->pair != nullptr && (p->pair->portalState & PS_BLOCK_VIEW) != 0) {
			continue;
		}
		if (p->toArea < 0 || p->toArea >= world->numPortalAreas || !AreaConnected(view, p->toArea)) {
			continue;
		}
		RB_TouchLightGridResidencyArea(world, p->toArea, frame);
	}
}

// Draws one receiver with one grid and returns whether anything was submitted. The caller must
// have bound the stage program, set the pass state and loaded the surface's matrices. A rejected
// surface raises one counter, except one owned by the PBR path, which returns uncounted.
bool RB_STD_DrawLightGridSurface(const drawSurf_s *surf, const LightGrid &grid, const rbLightGridPortalBlend_t *blend,
                                 bool otherSide, rbLightGridDrawStats_t *stats) {
	rbLightGridDrawStats_t unused;
	rbLightGridDrawStats_t &s = stats != nullptr ? *stats : unused;
	if (surf == nullptr || surf->triangles == nullptr || surf->surfMaterial == nullptr || surf->registers == nullptr) {
		s.null++;
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	// The PBR path draws these surfaces itself, and drawing them here too would add to them twice.
	if (material->Pbr().hasPBR && RB_GLPBR_SurfaceOwned(surf)) {
		return false;
	}
	const int mode = DebugMode();
	if (AlbedoMode(mode) && !AnyAlbedoStage(surf)) {
		s.noAlb++;
		return false;
	}
	// Must come before the vertex cache entry is read below, as it prepares that cache.
	if (!RB_EnsurePackedClassicDrawCaches(surf, true)) {
		s.cache++;
		return false;
	}
	const srfTriangles_s *tri = surf->triangles;
	if (tri->numIndexes <= 0 || tri->vertexCacheEntry == nullptr) {
		s.empty++;
		return false;
	}
	if (grid.irradianceImage == nullptr) {
		s.noIrr++;
		return false;
	}
	kaRenderWorldLocal *world = ViewWorld();
	if (world == nullptr || !world->EnsureLightGridAreaImages(grid.area)) {
		s.ensure++;
		return false;
	}
	kaImage *irradiance = grid.irradianceImage;
	EnsureLoaded(irradiance);
	if (irradiance->defaulted) {
		s.defaulted++;
		return false;
	}
	if (irradiance->opts.width < 1 || irradiance->opts.height < 1) {
		s.badAtlas++;
		return false;
	}
	const int atlasWidth = irradiance->opts.width, atlasHeight = irradiance->opts.height;
	kaImage *visibility = grid.visibilityImage;
	// Visibility is sampled with the same layout as irradiance, so an atlas of another size is
	// dropped and the white image takes its place.
	if (!LoadedUsable(visibility) || visibility->opts.width != atlasWidth || visibility->opts.height != atlasHeight) {
		visibility = nullptr;
	}
	kaImage *probes = grid.probePositionImage;
	// The probe atlas has one texel per probe: a grid of 8 by 6 by 3 needs 24 by 6, the third axis
	// being laid out along the width.
	const int probeWidth = std::max(1, grid.lightGridBounds[0] * grid.lightGridBounds[2]);
	const int probeHeight = std::max(1, grid.lightGridBounds[1]);
	if (!LoadedUsable(probes) || probes->opts.width != probeWidth || probes->opts.height != probeHeight) {
		probes = nullptr;
	}
	// Minimums above maximums mark an unset box, and the draw then runs without blending.
	const bool useBlend = blend != nullptr && blend->radius > 0.0f && blend->boundsMin[0] <= blend->boundsMax[0] &&
	                      blend->boundsMin[1] <= blend->boundsMax[1] && blend->boundsMin[2] <= blend->boundsMax[2];

	// Surface state.
	const bool alphaToCoverage = RB_UseAlphaToCoverage(material);
	if (alphaToCoverage) {
		glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
	GL_Cull(material->GetCullType());
	const bool polygonOffset = (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) != 0;
	if (polygonOffset) {
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset());
		glEnable(GL_POLYGON_OFFSET_FILL);
	}
	// Remembers that a depth hack was entered, so that it is left exactly once at the end.
	bool hack = false;
	if (surf->entity != nullptr && surf->entity->depthHackInView) {
		RB_EnterWeaponDepthHack();
		hack = true;
	} else if (surf->entity != nullptr && surf->entity->modelDepthHack != 0.0f) {
		RB_EnterModelDepthHack(surf->entity->modelDepthHack);
		hack = true;
	}

	const unsigned char *base = static_cast<const unsigned char *>(vertexCache.Position(tri->vertexCacheEntry));
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->vertexCacheEntry->bufferName));
	LoadReceiverArrays(base);

	// Per-surface uniforms.
	const float *m = surf->entity != nullptr ? surf->entity->modelMat : nullptr;
	static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	if (m == nullptr) {
		m = identity;
	}
	// Picks the rows out of the column-ordered matrix, so the fourth value of a row is its
	// translation.
	Uniform(LGU_MODEL_ROW0, m[0], m[4], m[8], m[12]);
	Uniform(LGU_MODEL_ROW1, m[1], m[5], m[9], m[13]);
	Uniform(LGU_MODEL_ROW2, m[2], m[6], m[10], m[14]);
	Uniform(LGU_GRID_ORIGIN, grid.lightGridOrigin.x, grid.lightGridOrigin.y, grid.lightGridOrigin.z, 0.0f);
	Uniform(LGU_GRID_SIZE, grid.lightGridSize.x, grid.lightGridSize.y, grid.lightGridSize.z, 0.0f);
	Uniform(LGU_GRID_BOUNDS, static_cast<float>(grid.lightGridBounds[0]), static_cast<float>(grid.lightGridBounds[1]),
	        static_cast<float>(grid.lightGridBounds[2]), 0.0f);
	// The first two values are the size of one texel, for example 1/512 and 1/256 for an atlas of
	// 512 by 256.
	Uniform(LGU_ATLAS_INFO, 1.0f / static_cast<float>(atlasWidth), 1.0f / static_cast<float>(atlasHeight),
	        static_cast<float>(grid.probeSize), static_cast<float>(grid.probeBorder));
	// A grid without a stored maximum distance gets 4096 instead.
	Uniform(LGU_VISIBILITY_INFO, grid.visibilityMaxDistance > 0.0f ? grid.visibilityMaxDistance : 4096.0f, 3.0f,
	        Clamp(r_lightGridVisibilityFloor.GetFloat(), 0.0f, 1.0f), 2.0f);
	// The second value tells the shader whether a probe atlas is bound; it is 0 when the black
	// image stands in.
	Uniform(LGU_PROBE_INFO, grid.relocationMaxDistance > 0.0f ? grid.relocationMaxDistance : 48.0f,
	        probes != nullptr ? 1.0f : 0.0f, 0.0f, 0.0f);
	const float intensity = Clamp(r_lightGridIntensity.GetFloat(), 0.0f, 16.0f);
	if (useBlend) {
		// The sign picks the side of the portal: -1 goes with the surface's own grid and 1 with
		// the neighbour's, as the pass calls it.
		Uniform(LGU_BLEND_INFO, intensity, otherSide ? -1.0f : 1.0f, blend->radius, 0.0f);
		Uniform(LGU_PORTAL_PLANE, blend->plane);
		Uniform(LGU_PORTAL_BOUNDS_MIN, blend->boundsMin[0], blend->boundsMin[1], blend->boundsMin[2], 0.0f);
		Uniform(LGU_PORTAL_BOUNDS_MAX, blend->boundsMax[0], blend->boundsMax[1], blend->boundsMax[2], 0.0f);
	} else {
		Uniform(LGU_BLEND_INFO, intensity, 0.0f, 0.0f, 0.0f);
		Uniform(LGU_PORTAL_PLANE, 0.0f, 0.0f, 0.0f, 0.0f);
		Uniform(LGU_PORTAL_BOUNDS_MIN, 0.0f, 0.0f, 0.0f, 0.0f);
		Uniform(LGU_PORTAL_BOUNDS_MAX, 0.0f, 0.0f, 0.0f, 0.0f);
	}
	Uniform(LGU_DEBUG_INFO, static_cast<float>(mode), 0.18f, 0.18f, 0.18f);
	const float tolerance = Clamp(r_lightGridDepthTolerance.GetFloat(), 0.0f, 0.1f);
	// The fourth value switches the shader's depth comparison. The size test also keeps the
	// divisions from running on zero.
	if (rbLightGridDepthCompareAvailable && rbLightGridDepthCompareWidth > 0 && rbLightGridDepthCompareHeight > 0) {
		Uniform(LGU_DEPTH_INFO, 1.0f / static_cast<float>(rbLightGridDepthCompareWidth),
		        1.0f / static_cast<float>(rbLightGridDepthCompareHeight), tolerance, 1.0f);
	} else {
		Uniform(LGU_DEPTH_INFO, 1.0f, 1.0f, tolerance, 0.0f);
	}
	const viewDef_s *view = backEnd.viewDef;
	const bool toWindow = backEnd.currentRenderTargets[0] == nullptr;
	// Window coordinates include the window's offset, so it is added when drawing there and left
	// out for a render target.
	Uniform(LGU_DEPTH_VIEWPORT, static_cast<float>(view->viewportRect.left + (toWindow ? tr.viewportOffset[0] : 0)),
	        static_cast<float>(view->viewportRect.bottom + (toWindow ? tr.viewportOffset[1] : 0)), 0.0f, 0.0f);
	// The third value is 1 only while drawing into the scene render target.
	Uniform(LGU_COLOR_INFO, Clamp(r_lightGridIrradianceGamma.GetFloat(), 0.25f, 4.0f),
	        Clamp(r_lightGridMaxContribution.GetFloat(), 0.0f, 16.0f),
	        backEnd.currentRenderTargets[0] != nullptr && backEnd.currentRenderTargets[0] == rbSceneRenderTexture ? 1.0f
	                                                                                                         : 0.0f,
	        0.0f);

	// Grid textures.
	BindUnit(LGT_IRRADIANCE, irradiance);
	SetSampler(GL_LINEAR, GL_CLAMP_TO_EDGE);
	BindUnit(LGT_VISIBILITY, visibility != nullptr ? visibility : White());
	// The sampler is set only on the grid's own texture, because the white image is shared with
	// other draws.
	if (visibility != nullptr) {
		SetSampler(GL_LINEAR, GL_CLAMP_TO_EDGE);
	}
	BindUnit(LGT_PROBE, probes != nullptr ? probes : globalImages->blackImage);
	if (probes != nullptr) {
		// Nearest filtering reads one probe's texel whole; linear filtering would mix the entries
		// of neighbouring probes.
		SetSampler(GL_NEAREST, GL_CLAMP_TO_EDGE);
	}
	kaImage *depth = globalImages->currentDepthImage;
	if (rbLightGridDepthCompareAvailable && depth != nullptr) {
		BindUnit(LGT_SCENE_DEPTH, depth);
		SetSampler(GL_NEAREST, GL_CLAMP_TO_EDGE);
		// With comparison off the sampler returns the stored depth itself, and luminance mode
		// copies it into the colour channels.
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
		glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
	} else {
		BindUnit(LGT_SCENE_DEPTH, White());
	}

	kaVec4 bumpMatrix[2];
	IdentityRows(bumpMatrix);
	const kaImage *flat = globalImages->flatNormalMap != nullptr ? globalImages->flatNormalMap : White();
	bool drawn = false;
	// One draw per surface here, with the first stage that offers an albedo. Without such a stage
	// the grey default is used, and the bump map is the flat one in either case.
	if (!AlbedoMode(mode)) {
		albedoInputs_t albedo = DefaultAlbedo();
		for (int i = 0; i < material->GetNumStages(); i++) {
			const shaderStage_t *stage = material->GetStage(i);
			if (RB_LightGridStageCanProvideAlbedo(material, stage, surf->registers)) {
				albedo = StageAlbedo(surf, stage, i);
				break;
			}
		}
		DrawWithAlbedo(surf, base, albedo, flat, bumpMatrix);
		s.stageSubmit++;
		drawn = true;
	} else {
		const kaImage *bump = flat;
		for (int i = 0; i < material->GetNumStages(); i++) {
			const shaderStage_t *stage = material->GetStage(i);
			// A bump stage changes the map and matrix for the albedo stages after it, so stage
			// order matters. With bump maps skipped, the stage falls through to the albedo test
			// and counts as rejected.
			if (stage->lighting == STAGE_BUMP && StageEnabled(surf, stage) && !r_skipBump.GetBool()) {
				const kaImage *image = nullptr;
				R_SetDrawInteraction(stage, surf->registers, &image, bumpMatrix, nullptr);
				bump = image != nullptr ? image : flat;
				continue;
			}
			if (!RB_LightGridStageCanProvideAlbedo(material, stage, surf->registers)) {
				s.stageReject++;
				continue;
			}
			DrawWithAlbedo(surf, base, StageAlbedo(surf, stage, i), bump, bumpMatrix);
			s.stageSubmit++;
			drawn = true;
		}
	}

	UnbindReceiverUnits();
	if (hack) {
		RB_LeaveDepthHack();
	}
	if (polygonOffset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	if (alphaToCoverage) {
		glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
	return drawn;
}

// Must run after the view's depth has been laid down, since the usual depth test is for equality.
// Leaves no program bound, blending on, unit 0 active and front culling set.
void RB_STD_LightGridIndirect() {
	const viewDef_s *view = backEnd.viewDef;
	if (!r_useLightGrid.GetBool() || r_skipDiffuse.GetBool() || !glConfig.hasGlsl || view == nullptr ||
	    view->entities == nullptr || view->world == nullptr || !view->world->AnyLightGridAvailable() ||
	    globalImages == nullptr) {
		return;
	}
	if (!rbLightGridIndirectStageInitialized) {
		RB_InitLightGridIndirectStage();
	}
	if (!R_ValidateGLSLProgram(&rbLightGridIndirectStage)) {
		return;
	}
	RB_LogComment("---------- RB_STD_LightGridIndirect ----------\n");
	SetViewState(view);
	const int mode = DebugMode();
	SetBlendAndDepth(mode);
	RB_UseEffectStageProgram(rbLightGridIndirectStage);

	// Runs before the walks so that the textures they need are loaded and stale ones are already
	// gone.
	UpdateResidency(view);

	const int every = r_lightGridReport.GetInteger();
	// The first test keeps a setting of 0 from reaching the modulo. A setting of 30 reports on
	// frames 0, 30, 60 and so on.
	const bool report = every >= 1 && backEnd.frameCount % every == 0;
	rbLightGridPassStats_t stats;
	// Forgets the last entity, so the first surface's setup loads its matrices again after the
	// state changes above.
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);

	bool anyDrawn = false;
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *surf = view->surfaces[i];
		if (surf == nullptr || surf->surfMaterial == nullptr) {
			continue;
		}
		stats.considered++;
		if (PostProcessOrSuppressed(surf->surfMaterial)) {
			stats.postSkip++;
			continue;
		}
		const LightGrid *grid = nullptr;
		if (!RB_SurfaceHasLightGrid(surf, grid)) {
			stats.noGrid++;
			continue;
		}
		if (AlbedoMode(mode) && !AnyAlbedoStage(surf)) {
			stats.noAlbedo++;
			continue;
		}
		stats.grid++;
		RB_SimpleSurfaceSetup(surf);
		if (RB_STD_DrawLightGridSurface(surf, *grid, nullptr, false, &stats.draw)) {
			stats.submitted++;
			anyDrawn = true;
		}
	}

	RB_LogComment("---------- RB_STD_ViewWeaponLightGridIndirect ----------\n");
	// Cleared again because the weapon walk starts over from the front of the surface list.
	backEnd.currentSpace = nullptr;
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *surf = view->surfaces[i];
		if (surf == nullptr || surf->surfMaterial == nullptr || PostProcessOrSuppressed(surf->surfMaterial)) {
			continue;
		}
		const LightGrid *grid = nullptr;
		if (!RB_SurfaceHasViewWeaponLightGrid(surf, grid)) {
			continue;
		}
		stats.weaponGrid++;
		RB_SimpleSurfaceSetup(surf);
		rbLightGridPortalBlend_t blend;
		bool drawn = false;
		if (RB_SurfaceHasLightGridPortalBlend(surf, blend)) {
			// Two additive draws cover a blended weapon surface: its own grid on the far setting
			// of the sign, then the neighbour's grid on the other.
			drawn = RB_STD_DrawLightGridSurface(surf, *grid, &blend, true, &stats.draw);
			// The call stands left of the or, so the second draw happens even when the first one
			// succeeded.
			drawn = RB_STD_DrawLightGridSurface(surf, *blend.grid, &blend, false, &stats.draw) || drawn;
		} else {
			drawn = RB_STD_DrawLightGridSurface(surf, *grid, nullptr, false, &stats.draw);
		}
		if (drawn) {
			stats.weaponSubmitted++;
			anyDrawn = true;
		}
	}
	rbLightGridLastPassStats = stats;
	if (report) {
		PrintReceiverStats(stats);
	}

	if (anyDrawn) {
		// The picture has changed, so an earlier copy of it no longer matches and must not be
		// reused.
		backEnd.currentRenderCopied = 0;
	}
	glUseProgramObjectARB(0);
	// These tests mirror the choices in SetBlendAndDepth and have to change together with them.
	if (DepthTestOff(mode)) {
		glEnable(GL_DEPTH_TEST);
	}
	if (BiasedWithoutCapture() && !DepthTestOff(mode)) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	glEnable(GL_BLEND);
	GL_SelectTexture(0);
	GL_Cull(CULL_FRONT);
	GL_ClearStateDelta();
}

// The reason, when asked for, is a string constant the caller must not free, and it stays null on
// success.
bool RB_LightGridSurfaceModernRepresentable(const drawSurf_s *surf, const viewDef_s *view, const char **reason) {
	if (reason != nullptr) {
		*reason = nullptr;
	}
	const LightGrid *grid = nullptr;
	if (!RB_SurfaceHasLightGrid(surf, grid)) {
		if (reason != nullptr) {
			*reason = "no-area-light-grid";
		}
		return false;
	}
	if (grid->irradianceImage == nullptr || grid->visibilityImage == nullptr || grid->probePositionImage == nullptr) {
		if (reason != nullptr) {
			*reason = "light-grid-atlas-missing";
		}
		return false;
	}
	// A surface near such a portal may need two grids, while this answer promises that one is
	// enough.
	if (RB_LightGridSurfaceNearBlendingPortal(surf, view)) {
		if (reason != nullptr) {
			*reason = "portal-blend-multi-grid";
		}
		return false;
	}
	return true;
}

namespace {

bool ModernAtlasReady(kaImage *image, int width, int height) {
	EnsureLoaded(image);
	if (image == nullptr || !image->IsLoaded() || image->defaulted || image->opts.textureType != TT_2D ||
	    image->opts.width < 1 || image->opts.height < 1) {
		return false;
	}
	// Set before the sizes are compared, so an atlas of the wrong size still receives it.
	image->SetSamplerState(TF_LINEAR, TR_CLAMP);
	return image->opts.width == width && image->opts.height == height;
}

} // namespace

// True with a null grid means that the surface needs no grid light; true with a grid means that it
// is ready to use. False means that the surface cannot be handled this way.
bool RB_PrepareModernLightGrid(const drawSurf_s *surf, const viewDef_s *view, const LightGrid *&out) {
	out = nullptr;
	if (surf == nullptr || surf->surfMaterial == nullptr || surf->entity == nullptr || surf->triangles == nullptr ||
	    view == nullptr || view->world == nullptr) {
		return false;
	}
	const LightGrid *grid = nullptr;
	// For a depth-hacked entity the grid lookup is skipped and grid stays null; the next test
	// turns such entities away before it reads grid.
	if (!RB_SurfaceCanReceiveLightGrid(surf) ||
	    (!surf->entity->depthHackInView && surf->entity->modelDepthHack == 0.0f && !RB_SurfaceHasLightGrid(surf, grid))) {
		return true;
	}
	if (surf->entity->depthHackInView || surf->entity->modelDepthHack != 0.0f ||
	    RB_LightGridSurfaceNearBlendingPortal(surf, view) || !view->world->EnsureLightGridAreaImages(grid->area)) {
		return false;
	}
	const int x = grid->lightGridBounds[0], y = grid->lightGridBounds[1], z = grid->lightGridBounds[2];
	// A border as large as the probe tile would leave no room for the probe's own texels.
	if (x <= 0 || y <= 0 || z <= 0 || grid->probeBorder < 0 || grid->probeBorder >= grid->probeSize) {
		return false;
	}
	// A grid of 8 by 6 by 3 with 16-texel tiles gives 8 * 3 * 16 = 384 by 6 * 16 = 96.
	const int width = x * z * grid->probeSize, height = y * grid->probeSize;
	// Each atlas is checked (and given its sampler state) even after one fails, as the pass reads all three.
	const bool irradiance = ModernAtlasReady(grid->irradianceImage, width, height);
	const bool visibility = ModernAtlasReady(grid->visibilityImage, width, height);
	const bool probes = ModernAtlasReady(grid->probePositionImage, x * z, y);
	if (!irradiance || !visibility || !probes) {
		return false;
	}
	out = grid;
	return true;
}
