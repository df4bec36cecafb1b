/*
 * Draws ink lines and player overlays over a finished view in three passes. The world outline
 * copies the scene and hands it, with two depth images, to one fullscreen program. The model
 * outlines and the player visibility pass redraw surfaces instead: a surface's own pixels are
 * marked in stencil bit 0, then a slightly larger shell is blended wherever that bit is clear, so
 * only a rim remains. Each surface must go through RB_PlayerVisibilityPrepareSurface before it is
 * drawn, since that call sets the vertex pointers. The passes share the state in backEnd, and once
 * past their early returns the two surface passes end in OutlineClosingState.
 */
#include "renderer/draw/post/CelOutlines.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/common/Common.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/CelShading.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/models/Model.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// Scratch copy of the view's depth, used by the world outline only when this frame's finished
// depth image does not fit the view.
kaImage *rbCelSceneDepthImage = nullptr;

namespace {

// The position in this table is the index passed to RB_SetEffectStageUniform, so reordering a row
// means changing the calls in RB_STD_CelWorldOutline too. The number beside each name is its count
// of floats.
const rbEffectUniform_t celOutlineUniforms[] = {
    {"invTexSize", 2}, {"projectionInfo", 4}, {"depthProjection", 2}, {"celEdgeParams", 4}, {"celOutlineColor", 4},
};
// In the order of the texture units: the pass binds the scene copy to unit 0, the world depth to
// unit 1 and the scene depth to unit 2.
const char *const celOutlineSamplers[] = {"Scene", "WorldDepthBuffer", "SceneDepthBuffer"};
bool rbCelOutlineStageInitialized = false;

// DrawOutlineShell sets these by index: 0 is the colour, 1 the width and pixel sizes.
const rbEffectUniform_t playerOutlineUniforms[] = {{"uColor", 4}, {"uOutlineParams", 4}};
bool rbPlayerOutlineStageInitialized = false;

// Indices 0 to 2 are the matrix rows, which lets DrawRimlightPass use its row counter as the
// uniform index; 3 to 5 follow by hand.
const rbEffectUniform_t playerRimlightUniforms[] = {
    {"uModelMatrixRow0", 4}, {"uModelMatrixRow1", 4}, {"uModelMatrixRow2", 4},
    {"uViewOrigin", 4},      {"uColor", 4},           {"uRimParams", 4},
};
bool rbPlayerRimlightStageInitialized = false;
// Keeps the missing-program message to a single print, since the pass would otherwise repeat it on
// every call.
bool rbPlayerRimlightUnavailableReported = false;

// The last skip reason printed; empty when none.
kaStr rbCelWorldOutlineLastSkip;

// The first test is negated so that a NaN, which fails every comparison, comes out as lo instead
// of passing through.
float OutlineClamp(float v, float lo, float hi) {
	if (!(v >= lo)) {
		return lo;
	}
	return v > hi ? hi : v;
}

// Any of the two low bits shows the outline through walls.
bool ThroughWalls(int flags) { return (flags & 3) != 0; }

// Viewport edges are inclusive: 0 to 1279 gives 1280. An inverted pair gives 1, so the result can
// be used as a divisor.
int ViewportSide(int start, int end) { return end < start ? 1 : end - start + 1; }

// The surface's stencil, where the current target has one: a render texture counts only with a
// depth-stencil image.
bool TargetHasStencil() {
	const kaRenderTexture *target = backEnd.currentRenderTargets[0];
	if (target == nullptr) {
		return glConfig.stencilBits > 0;
	}
	const kaImage *depth = target->GetDepthImage();
	return depth != nullptr && depth->opts.format == FMT_DEPTH_STENCIL;
}

void LoadSurfaceModelView(const drawSurf_s *surf) {
	glLoadMatrixf(surf->entity->modelViewMat);
	// Records whose matrix is now loaded, so the back end's idea of the current space agrees with
	// GL.
	backEnd.currentSpace = surf->entity;
}

void ApplyViewScissor() {
	const viewDef_s *view = backEnd.viewDef;
	const kaScreenRect &viewport = view->viewportRect;
	const kaScreenRect &scissor = view->clipRect;
	backEnd.currentScissor = scissor;
	// The window offset applies only when drawing to the window; a render texture has its own
	// origin.
	const bool window = backEnd.currentRenderTargets[0] == nullptr;
	const int x = viewport.left + (window ? tr.viewportOffset[0] : 0);
	const int y = viewport.bottom + (window ? tr.viewportOffset[1] : 0);
	// clipRect is relative to the viewport and inclusive at both ends, hence the added viewport
	// corner and the + 1 on each side.
	glScissor(x + scissor.left, y + scissor.bottom, scissor.right - scissor.left + 1, scissor.top - scissor.bottom + 1);
}

// An eligible surface's player-visibility values; false for a surface the overlays skip.
bool VisibilityOf(const drawSurf_s *surf, rbPlayerVisibility_t &v) {
	if (surf == nullptr || !RB_PlayerVisibilityEffectsSurfaceAllowed(surf)) {
		return false;
	}
	RB_PlayerVisibilityOf(surf, v);
	return true;
}

// A fill or rim draw of a surface: its own model-view and scissor, the state, its material's culling.
void BeginOverlayDraw(const drawSurf_s *surf, int stateBits) {
	LoadSurfaceModelView(surf);
	RB_UpdateSurfaceScissor(surf->clipRect);
	GL_State(stateBits);
	GL_Cull(surf->surfMaterial->GetCullType());
}

// Fixed-function texturing multiplies the texture by glColor, so a white texture leaves the flat
// colour as it was set.
void BindWhite() {
	GL_SelectTexture(0);
	if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
		globalImages->whiteImage->Bind();
	}
}

void SetNormalPointer(const drawSurf_s *surf, bool on) {
	if (!on) {
		glDisableClientState(GL_NORMAL_ARRAY);
		return;
	}
	const srfTriangles_s *tri = surf->triangles;
	// glNormalPointer takes its offset from the array buffer bound at that moment, so
	// RB_PlayerVisibilityPrepareSurface must already have bound this surface's buffer.
	unsigned char *base =
	    static_cast<unsigned char *>(const_cast<void *>(vertexCache.Position(tri->vertexCacheEntry)));
	glEnableClientState(GL_NORMAL_ARRAY);
	glNormalPointer(GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, normal)));
}

// The bounds the shell scales about: the model's, else the render parameters', else the geometry's.
kaBounds ShellBounds(const drawSurf_s *surf) {
	// The scale and the matrix of the fallback shell both come through here, so the radius and the
	// centre belong to the same box. Cleared bounds are passed over because they have no usable
	// size.
	const kaRenderEntityLocal *def = surf->entity != nullptr ? surf->entity->def : nullptr;
	if (def != nullptr) {
		if (!def->referenceBounds.IsCleared()) {
			return def->referenceBounds;
		}
		if (def->parms.hModel != nullptr) {
			const kaBounds b = def->parms.hModel->Bounds(&def->parms);
			if (!b.IsCleared()) {
				return b;
			}
		}
	}
	return surf->triangles->bounds;
}

void BeginStencilMask() {
	// glClear obeys the scissor, so it must be the view's before the clear: a smaller one left by
	// an earlier draw would leave old marks outside it.
	ApplyViewScissor();
	glEnable(GL_STENCIL_TEST);
	// The write mask limits both the clear and the marks to bit 0; the higher stencil bits keep
	// their values.
	glStencilMask(1);
	glClearStencil(0);
	glClear(GL_STENCIL_BUFFER_BIT);
	glStencilFunc(GL_ALWAYS, 1, 1);
	// The operation stays REPLACE after callers switch the test to NOTEQUAL. A shell pixel that
	// passes therefore marks itself, and overlapping translucent shells blend only once per pixel.
	glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

void EndStencilMask() {
	glDisable(GL_STENCIL_TEST);
	glStencilMask(255);
	// The clear value becomes the top stencil bit: 8 bits give 1 << 7 = 128, the same value
	// OutlineClosingState uses as reference, and no stencil gives 0. The cap of 30 keeps the shift
	// inside a positive int.
	const int bits = std::min(glConfig.stencilBits, 30);
	glClearStencil(bits > 0 ? 1 << (bits - 1) : 0);
}

// What every outline pass leaves behind.
void OutlineClosingState(bool drew) {
	glDisableClientState(GL_NORMAL_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	GL_SelectTexture(0);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	glEnable(GL_STENCIL_TEST);
	glStencilFunc(GL_ALWAYS, 128, 255);
	glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
	GL_Cull(CULL_FRONT);
	// Raw GL calls above have bypassed the tracked state, so the cached state, space and winding
	// are reset and the next pass sets its own.
	GL_ClearStateDelta();
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	if (drew) {
		// The target has changed, so an earlier copy of it no longer matches and a later reader
		// has to capture it again.
		backEnd.currentRenderCopied = 0;
	}
}

// One outline draw of a prepared surface: with the program its own model-view and normals, without
// it the enlarged shell in a flat colour. Back faces only, blended over what is there.
void DrawOutlineShell(const drawSurf_s *surf, const float color[4], float width, bool useProgram, int depthBits) {
	const viewDef_s *view = backEnd.viewDef;
	if (useProgram) {
		LoadSurfaceModelView(surf);
		// The whole view's scissor, not the surface's own: the shell reaches past the surface's
		// rectangle and its rim would be cut off there.
		ApplyViewScissor();
		SetNormalPointer(surf, true);
		const kaScreenRect &viewport = view->viewportRect;
		// Clip space is 2 units wide, so 2 / side is the size of one pixel: a 1280 wide viewport
		// gives 0.0015625.
		const float params[4] = {width, 2.0f / static_cast<float>(ViewportSide(viewport.left, viewport.right)),
		                         2.0f / static_cast<float>(ViewportSide(viewport.bottom, viewport.top)), 0.0f};
		RB_SetEffectStageUniform(rbPlayerOutlineStage, 0, color);
		RB_SetEffectStageUniform(rbPlayerOutlineStage, 1, params);
	} else {
		float matrix[16];
		RB_PlayerVisibilityBuildExpandedModelViewMatrix(surf, RB_PlayerVisibilityOutlineScale(surf, width), matrix);
		glLoadMatrixf(matrix);
		// The enlarged matrix belongs to no entity; leaving the old space recorded would let later
		// code take it for that entity's own.
		backEnd.currentSpace = nullptr;
		ApplyViewScissor();
		BindWhite();
		glColor4fv(color);
		SetNormalPointer(surf, false);
	}
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_NO_DEPTH_WRITE | depthBits);
	GL_Cull(CULL_BACK);
	RB_DrawElementsWithCounters(surf->triangles);
}

void MarkSurface(const drawSurf_s *surf, int depthBits) {
	LoadSurfaceModelView(surf);
	ApplyViewScissor();
	// Colour, alpha and depth writes are all off, so this draw changes nothing but the stencil.
	GL_State(GLS_NO_COLOR | GLS_NO_ALPHA | GLS_NO_DEPTH_WRITE | depthBits);
	GL_Cull(surf->surfMaterial->GetCullType());
	RB_DrawElementsWithCounters(surf->triangles);
}

bool OutlineProgramUsable() {
	if (!rbPlayerOutlineStageInitialized) {
		RB_InitPlayerOutlineStage();
	}
	// The init call only has to happen once, while validity is asked each time. On false the
	// callers draw the enlarged shell without a program.
	return glConfig.hasGlsl && R_ValidateGLSLProgram(&rbPlayerOutlineStage);
}

bool WantsOutline(const rbPlayerVisibility_t &v) { return v.outline[3] > 0.0f && v.width > 0.0f; }

bool InGroup(const rbPlayerVisibility_t &v, bool throughWalls) { return ThroughWalls(v.flags) == throughWalls; }

// The stencil marks of a group's surfaces (in the normal group only those seen normally).
void MaskOutlineList(const drawSurf_s *const *surfaces, int count, bool throughWalls) {
	for (int i = 0; surfaces != nullptr && i < count; i++) {
		const drawSurf_s *surf = surfaces[i];
		rbPlayerVisibility_t v;
		// The through-walls group also marks surfaces with a normal outline, at equal depth, so
		// its depth-ignoring shells do not paint over their visible parts.
		if (!VisibilityOf(surf, v) || !WantsOutline(v) || (!throughWalls && ThroughWalls(v.flags)) || !RB_PlayerVisibilityPrepareSurface(surf)) {
			continue;
		}
		// Equal depth marks just the pixels where the surface is the one seen; a through-walls
		// surface marks its whole silhouette, hidden parts included.
		MarkSurface(surf, ThroughWalls(v.flags) ? GLS_DEPTH_ALWAYS : GLS_DEPTH_EQUAL);
	}
}

bool DrawOutlineList(const drawSurf_s *const *surfaces, int count, bool throughWalls, bool useProgram, bool stencil) {
	bool drew = false;
	for (int i = 0; surfaces != nullptr && i < count; i++) {
		const drawSurf_s *surf = surfaces[i];
		rbPlayerVisibility_t v;
		if (!VisibilityOf(surf, v) || !InGroup(v, throughWalls) || !WantsOutline(v) || !RB_PlayerVisibilityPrepareSurface(surf)) {
			continue;
		}
		// Widths are pixels: 10 is drawn as 6 and 0.2 as 0.5. Zero and below were already dropped
		// by WantsOutline.
		const float width = OutlineClamp(v.width, 0.5f, 6.0f);
		DrawOutlineShell(surf, v.outline, width, useProgram,
		                 stencil && ThroughWalls(v.flags) ? GLS_DEPTH_ALWAYS : 0);
		drew = true;
	}
	return drew;
}

bool DrawOutlineGroup(drawSurf_s **surfaces, int count, bool throughWalls, bool useProgram, bool stencil) {
	const viewDef_s *view = backEnd.viewDef;
	// The through-world list needs the mask: without it its shells would cover the wall whole.
	const drawSurf_s *const *extra = throughWalls && stencil ? view->outlineSurfaces : nullptr;
	const int extraCount = extra != nullptr ? view->outlineSurfaceCount : 0;
	if (stencil) {
		BeginStencilMask();
		// Both lists are marked before any shell is drawn, so one surface's outline cannot cover
		// another's body. This also has to precede the program, as the marks are fixed-function
		// draws.
		MaskOutlineList(surfaces, count, throughWalls);
		MaskOutlineList(extra, extraCount, throughWalls);
		glStencilFunc(GL_NOTEQUAL, 1, 1);
	}
	if (useProgram) {
		RB_UseEffectStageProgram(rbPlayerOutlineStage);
	}
	bool drew = DrawOutlineList(surfaces, count, throughWalls, useProgram, stencil);
	// The call stands left of the || so that the second list is drawn even when the first already
	// drew something.
	drew = DrawOutlineList(extra, extraCount, throughWalls, useProgram, stencil) || drew;
	if (useProgram) {
		RB_FullscreenPassUnbindPrograms();
	}
	return drew;
}

void InitPlayerRimlightStage() {
	RB_InitEffectStage(rbPlayerRimlightStage, "player_rimlight.fs", playerRimlightUniforms, 6, nullptr, 0);
	rbPlayerRimlightStageInitialized = true;
}

bool DrawRimlightPass(drawSurf_s **surfaces, int count) {
	if (!rbPlayerRimlightStageInitialized) {
		InitPlayerRimlightStage();
	}
	const bool glsl = glConfig.hasGlsl;
	if (!glsl || !R_ValidateGLSLProgram(&rbPlayerRimlightStage)) {
		if (!rbPlayerRimlightUnavailableReported) {
			rbPlayerRimlightUnavailableReported = true;
			common->Printf("player rimlight unavailable: %s\n",
			               glsl ? "glprogs/player_rimlight.* failed to build" : "no GLSL support");
		}
		return false;
	}
	const viewDef_s *view = backEnd.viewDef;
	RB_UseEffectStageProgram(rbPlayerRimlightStage);
	bool drew = false;
	for (int i = 0; i < count; i++) {
		const drawSurf_s *surf = surfaces[i];
		rbPlayerVisibility_t v;
		// The negated comparison also skips a NaN alpha.
		if (!VisibilityOf(surf, v) || !(v.rim[3] > 0.0f) || !RB_PlayerVisibilityPrepareSurface(surf)) {
			continue;
		}
		// The rim is added to the picture and tested for equal depth, so it lights only pixels
		// where this surface is the visible one.
		BeginOverlayDraw(surf, GLS_SRC_ONE | GLS_DST_ONE | GLS_DEPTH_EQUAL | GLS_NO_DEPTH_WRITE);
		SetNormalPointer(surf, true);
		const float *m = surf->entity->modelMat;
		for (int row = 0; row < 3; row++) {
			// The matrix is stored by columns, so a row is picked with a stride of 4: row 0 is
			// m[0], m[4], m[8], m[12], the last being the x translation.
			const float values[4] = {m[row], m[4 + row], m[8 + row], m[12 + row]};
			RB_SetEffectStageUniform(rbPlayerRimlightStage, row, values);
		}
		const kaVec3 &origin = view->request.origin;
		const float viewOrigin[4] = {origin.x, origin.y, origin.z, 1.0f};
		const float params[4] = {OutlineClamp(r_playerRimlightPower.GetFloat(), 0.25f, 8.0f), 1.0f,
		                         OutlineClamp(r_playerRimlightFloor.GetFloat(), 0.0f, 1.0f), 0.0f};
		RB_SetEffectStageUniform(rbPlayerRimlightStage, 3, viewOrigin);
		RB_SetEffectStageUniform(rbPlayerRimlightStage, 4, v.rim);
		RB_SetEffectStageUniform(rbPlayerRimlightStage, 5, params);
		RB_DrawElementsWithCounters(surf->triangles);
		drew = true;
	}
	RB_FullscreenPassUnbindPrograms();
	return drew;
}

} // namespace

/*
==============================================================
	The world outline
==============================================================
*/

bool RB_CelWorldOutlineRequestedForCurrentView() {
	// The first failing test names the reason, so the order decides which one is reported when
	// several apply.
	const char *reason = nullptr;
	if (r_skipPostProcess.GetBool()) {
		reason = "r_skipPostProcess is set";
	} else if (!R_CelWorldOutlineEnabled()) {
		reason = "r_celShadingWorld is off, or r_celShadingWorldAlpha / the alpha in r_celOutlineColor is zero";
	} else if (!glConfig.hasGlsl) {
		reason = "no GLSL support; the screen-space pass has no fallback";
	} else if (!RB_IsMainScenePostProcessView(backEnd.viewDef)) {
		reason = "not the main scene view (subview, portal sky, or 2D pass)";
	}
	if (reason != nullptr) {
		RB_ReportCelWorldOutlineSkip(reason);
		return false;
	}
	// Forgetting the last reason on success lets the same one be printed again if the outline
	// stops later.
	rbCelWorldOutlineLastSkip = "";
	return true;
}

void RB_ReportCelWorldOutlineSkip(const char *reason) {
	if (!r_celShadingWorldDebug.GetBool()) {
		// With the debug variable off the memory is cleared, so switching it on prints the current
		// reason even if it was shown before.
		rbCelWorldOutlineLastSkip = "";
		return;
	}
	// This runs for every view, so a line is printed only when the reason differs from the last
	// one.
	if (reason == nullptr || rbCelWorldOutlineLastSkip == reason) {
		return;
	}
	rbCelWorldOutlineLastSkip = reason;
	common->Printf("cel world outline skipped: %s\n", reason);
}

bool RB_CelWorldDepthSurfFilter(const drawSurf_s *surf) {
	// The pointers are tested first because everything below reads through them.
	if (surf == nullptr || surf->triangles == nullptr || surf->entity == nullptr || surf->surfMaterial == nullptr ||
	    (surf->surfFlags & drawSurf_s::DSF_EFFECT) != 0 || !R_CelSurfaceIsWorld(surf)) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	const float sort = material->GetSort();
	if (material->GetNumStages() <= 0 || material->Coverage() == COVERAGE_TRANSLUCENT || !(sort < 100.0f) ||
	    sort == MATERIAL_SORT_SUBVIEW || sort == 1.0f || material->HasGui() ||
	    (surf->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI) != 0 || material->SuppressInSubview() ||
	    material->IsPortalSky()) {
		return false;
	}
	const texCoordGen_t texgen = material->Texgen();
	return texgen != TEXGEN_SKYBOX && texgen != TEXGEN_WOBBLE_SKY;
}

void RB_STD_CelWorldOutline() {
	const viewDef_s *view = backEnd.viewDef;
	// 1.
	if (view == nullptr || !RB_CelWorldOutlineRequestedForCurrentView() || rbCelWorldDepthFrame != backEnd.frameCount ||
	    rbCelWorldDepthImage == nullptr) {
		// The world depth must come from this very frame; an older one would draw its edges where
		// the geometry used to be.
		return;
	}
	if (!rbCelOutlineStageInitialized) {
		RB_InitEffectStage(rbCelOutlineStage, "celoutline.fs", celOutlineUniforms, 5, celOutlineSamplers, 3);
		rbCelOutlineStageInitialized = true;
	}
	const kaScreenRect &viewport = view->viewportRect;
	const int width = viewport.right - viewport.left + 1, height = viewport.top - viewport.bottom + 1;
	const float *p = view->projectionMat;
	kaImage *scene = globalImages != nullptr ? globalImages->currentRenderImage : nullptr;
	// The depth must match the viewport's size pixel for pixel, and p[0] and p[5] must not be near
	// zero because both are divided by further down.
	if (!R_ValidateGLSLProgram(&rbCelOutlineStage) || width < 1 || height < 1 || width != rbCelWorldDepthWidth ||
	    height != rbCelWorldDepthHeight || scene == nullptr || !(std::fabs(p[0]) > 1e-5f) ||
	    !(std::fabs(p[5]) > 1e-5f)) {
		return;
	}
	// 2.
	RB_LogComment("---------- RB_STD_CelWorldOutline ----------\n");
	// The program reads the scene while writing to the same target, so it needs a copy taken
	// before the draw.
	RB_CaptureCurrentRenderImage(width, height);
	// 3.
	kaImage *sceneDepth = nullptr;
	// The finished depth saves a copy, but only if frame, view and size all agree; another view's
	// depth in the same frame would not line up.
	if (rbFinishedDepthImage != nullptr && rbFinishedDepthFrame == backEnd.frameCount && rbFinishedDepthView == view &&
	    rbFinishedDepthWidth == width && rbFinishedDepthHeight == height) {
		sceneDepth = rbFinishedDepthImage;
	} else {
		const bool window = backEnd.currentRenderTargets[0] == nullptr;
		const int offsetX = window ? tr.viewportOffset[0] : 0, offsetY = window ? tr.viewportOffset[1] : 0;
		sceneDepth = RB_EnsureSSAODepthScratchImage(rbCelSceneDepthImage, "_celSceneDepth", width, height);
		if (sceneDepth == nullptr ||
		    !sceneDepth->CopyDepthbuffer(viewport.left + offsetX, viewport.bottom + offsetY, width, height)) {
			// When the copy fails the world depth stands in, so the pass still runs with a valid
			// image on unit 2.
			sceneDepth = rbCelWorldDepthImage;
		}
	}
	for (const kaImage *image : {scene, rbCelWorldDepthImage, sceneDepth}) {
		// The image sizes go on to the fullscreen quad, so an image with no size ends the pass
		// before any state is changed.
		if (image->opts.width < 1 || image->opts.height < 1) {
			return;
		}
	}
	// 4.
	RB_BeginViewScissorPostProcessPass(view);
	GL_SelectTexture(0);
	scene->Bind();
	GL_SelectTexture(1);
	RB_BindDepthImageAsValues(rbCelWorldDepthImage);
	GL_SelectTexture(2);
	RB_BindDepthImageAsValues(sceneDepth);
	// Unit 0 is made active again, as the binding calls elsewhere in the draw code expect.
	GL_SelectTexture(0);
	RB_UseEffectStageProgram(rbCelOutlineStage);
	// 5.
	const float invTexSize[2] = {1.0f / static_cast<float>(rbCelWorldDepthWidth),
	                             1.0f / static_cast<float>(rbCelWorldDepthHeight)};
	// These undo the projection: 1 / p[0] and 1 / p[5] turn a clip-space position into a view ray,
	// and p[8] and p[9] carry an off-centre frustum's shift. A 90 degree horizontal view has p[0]
	// = 1, hence a factor of 1.
	const float projectionInfo[4] = {1.0f / p[0], 1.0f / p[5], p[8], p[9]};
	// The two depth terms from which a depth value is turned back into eye distance: z = -p[14] /
	// (ndc + p[10]).
	const float depthProjection[2] = {p[10], p[14]};
	const float edge[4] = {R_CelWorldOutlineWidth(), R_CelWorldOutlineDepthThreshold(),
	                       R_CelWorldOutlineNormalThreshold(), r_celShadingWorldDebug.GetBool() ? 1.0f : 0.0f};
	kaVec4 color;
	R_CelWorldOutlineColor(color);
	const float colour[4] = {color.x, color.y, color.z, color.w};
	RB_SetEffectStageUniform(rbCelOutlineStage, 0, invTexSize);
	RB_SetEffectStageUniform(rbCelOutlineStage, 1, projectionInfo);
	RB_SetEffectStageUniform(rbCelOutlineStage, 2, depthProjection);
	RB_SetEffectStageUniform(rbCelOutlineStage, 3, edge);
	RB_SetEffectStageUniform(rbCelOutlineStage, 4, colour);
	// 6.
	RB_DrawFullscreenPostProcessQuad(width, height, scene->opts.width, scene->opts.height);
	RB_EndFullscreenPostProcessPass(2);
	backEnd.currentRenderCopied = 0;
}

/*
==============================================================
	Player visibility and the model outlines
==============================================================
*/

void RB_PlayerVisibilityOf(const drawSurf_s *surf, rbPlayerVisibility_t &out) {
	// Cleared first, so a surface without an entity definition reports zero alphas and zero width,
	// which every overlay test rejects.
	out = rbPlayerVisibility_t{};
	const kaRenderEntityLocal *def = surf != nullptr && surf->entity != nullptr ? surf->entity->def : nullptr;
	if (def == nullptr) {
		return;
	}
	const renderEntity_s &parms = def->parms;
	for (int i = 0; i < 4; i++) {
		out.outline[i] = parms.visColorA[i];
		out.rim[i] = parms.visColorB[i];
		out.fill[i] = parms.visColorC[i];
	}
	out.width = parms.visWidth;
	out.flags = parms.visFlags;
}

void RB_PlayerVisibilityFillColor(const float fill[4], float out[4]) {
	const float a = OutlineClamp(fill[3], 0.0f, 1.0f);
	for (int i = 0; i < 3; i++) {
		// The colour is clamped, then scaled by the clamped alpha: (2, 0.5, 0, 0.5) becomes (0.5,
		// 0.25, 0, 0.5).
		out[i] = OutlineClamp(fill[i], 0.0f, 1.0f) * a;
	}
	out[3] = a;
}

bool RB_PlayerVisibilityEffectsSurfaceAllowed(const drawSurf_s *surf) {
	// Depth-hacked entities are left out: the overlays draw under the view's plain projection and
	// compare for equal depth, which altered depths would not meet.
	if (surf == nullptr || surf->entity == nullptr || surf->entity->def == nullptr || surf->triangles == nullptr ||
	    surf->triangles->numIndexes <= 0 || surf->surfMaterial == nullptr ||
	    (surf->surfFlags & drawSurf_s::DSF_EFFECT) != 0 || surf->entity->depthHackInView ||
	    surf->entity->modelDepthHack != 0.0f) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	return (material->GetNumStages() > 0 || material->HasGui()) && material->Coverage() != COVERAGE_TRANSLUCENT &&
	       !material->IsPortalSky() && !material->SuppressInSubview() && material->GetSort() < 100.0f &&
	       !material->HasGui();
}

bool RB_PlayerVisibilityPrepareSurface(const drawSurf_s *surf) {
	// False means there is no vertex data to draw from, and the caller must skip the surface: the
	// pointers would still be those of the previous one.
	if (!RB_EnsurePackedClassicDrawCaches(surf, false) || surf->triangles->vertexCacheEntry == nullptr) {
		return false;
	}
	const srfTriangles_s *tri = surf->triangles;
	GL_SelectTexture(0);
	unsigned char *base =
	    static_cast<unsigned char *>(const_cast<void *>(vertexCache.Position(tri->vertexCacheEntry)));
	// The buffer is bound before the pointers are set, because each pointer call captures the
	// buffer bound at that time.
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->vertexCacheEntry->bufferName));
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
	// With the colour array off, the single glColor value holds for the whole surface.
	glDisableClientState(GL_COLOR_ARRAY);
	return true;
}

float RB_PlayerVisibilityOutlineScale(const drawSurf_s *surf, float widthPixels) {
	const float radius = ShellBounds(surf).GetRadius();
	// A tiny or NaN radius would blow up the division below, so such a surface gets a fixed 2
	// percent enlargement.
	if (!(radius > 1.0f)) {
		return 1.02f;
	}
	const viewDef_s *view = backEnd.viewDef;
	float fov = view != nullptr ? view->request.fovY : 90.0f;
	fov = !(fov >= 1.0f) ? 1.0f : (fov > 179.0f ? 179.0f : fov);
	const float halfFov = fov * 0.5f * static_cast<float>(M_PI) / 180.0f;
	int height = 1;
	if (view != nullptr) {
		height = ViewportSide(view->viewportRect.bottom, view->viewportRect.top);
	}
	// The entity stores its squared eye distance; the line keeps its width with the distance itself.
	const float distanceSq = surf->entity != nullptr ? surf->entity->eyeDistanceSq : 1.0f;
	// Values below 1, infinities and NaN all count as distance 1, so the root is always finite.
	const float distance = std::sqrt(std::max(1.0f, std::isfinite(distanceSq) ? distanceSq : 1.0f));
	const float width = widthPixels > 0.0f ? widthPixels : 0.0f;
	// 2 tan(halfFov) x distance / height is the size of one pixel at the model. With 90 degrees,
	// distance 500 and height 1000 that is 1 unit; a 2 pixel line on a radius of 40 then gives 1 +
	// 2 / 40 = 1.05.
	const float scale =
	    1.0f + 2.0f * std::tan(halfFov) * distance / static_cast<float>(height) * width / radius;
	// The shell must stay a little larger than the model or nothing would show around it; the
	// upper limit of 2 holds when the model is small and far away.
	if (!(scale >= 1.001f)) {
		return 1.001f;
	}
	return scale > 2.0f ? 2.0f : scale;
}

void RB_PlayerVisibilityBuildExpandedModelViewMatrix(const drawSurf_s *surf, float scale, float out[16]) {
	const float *m = surf->entity->modelViewMat;
	for (int i = 0; i < 16; i++) {
		out[i] = m[i];
	}
	if (scale == 1.0f) {
		return;
	}
	const kaVec3 c = ShellBounds(surf).GetCenter();
	for (int i = 0; i < 4; i++) {
		// Scaling alone would move the model away from its origin, so the translation is corrected
		// to keep the bounds' centre still. With centre (0, 0, 32) and scale 1.05 the shift is
		// -1.6 along the model's z: a point at 64 goes to 67.2 - 1.6 = 65.6, and 32 stays 32.
		out[12 + i] = m[12 + i] + (1.0f - scale) * (c.x * m[i] + c.y * m[4 + i] + c.z * m[8 + i]);
	}
	for (int i = 0; i < 12; i++) {
		out[i] = m[i] * scale;
	}
}

void RB_InitPlayerOutlineStage() {
	RB_InitEffectStage(rbPlayerOutlineStage, "player_outline.fs", playerOutlineUniforms, 2, nullptr, 0);
	rbPlayerOutlineStageInitialized = true;
}

void RB_STD_DrawCelOutlines(drawSurf_s **surfaces, int count) {
	const viewDef_s *view = backEnd.viewDef;
	// 1.
	if (view == nullptr || view->entities == nullptr || surfaces == nullptr || count <= 0 || !R_CelOutlineEnabled()) {
		return;
	}
	bool any = false;
	for (int i = 0; i < count && !any; i++) {
		any = surfaces[i] != nullptr && R_CelOutlineSurfaceActive(surfaces[i]);
	}
	// Leaving here, before any GL call, keeps the state untouched when no surface wants an
	// outline.
	if (!any) {
		return;
	}
	// 2.
	const bool useProgram = OutlineProgramUsable();
	RB_LogComment("---------- RB_STD_DrawCelOutlines ----------\n");
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(view->projectionMat);
	glMatrixMode(GL_MODELVIEW);
	GL_SelectTexture(0);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);
	glDisableClientState(GL_NORMAL_ARRAY);
	glEnable(GL_DEPTH_TEST);
	// Off by default, so that on a target without stencil the shells are drawn unmasked;
	// BeginStencilMask turns it on again.
	glDisable(GL_STENCIL_TEST);
	// 3.
	const bool stencil = TargetHasStencil();
	if (stencil) {
		BeginStencilMask();
		for (int i = 0; i < count; i++) {
			const drawSurf_s *surf = surfaces[i];
			// All bodies are marked before the first shell, so a model's line never crosses the
			// body of its neighbour.
			if (surf != nullptr && R_CelOutlineSurfaceActive(surf) && RB_PlayerVisibilityPrepareSurface(surf)) {
				MarkSurface(surf, GLS_DEPTH_EQUAL);
			}
		}
		glStencilFunc(GL_NOTEQUAL, 1, 1);
	}
	// 4.
	if (useProgram) {
		RB_UseEffectStageProgram(rbPlayerOutlineStage);
	}
	bool drew = false;
	for (int i = 0; i < count; i++) {
		const drawSurf_s *surf = surfaces[i];
		if (surf == nullptr || !R_CelOutlineSurfaceActive(surf) ||
		    surf->surfMaterial->Coverage() == COVERAGE_TRANSLUCENT) {
			continue;
		}
		kaVec4 color;
		R_CelOutlineColorForSurface(surf, color);
		if (!(color.w > 0.0f) || !RB_PlayerVisibilityPrepareSurface(surf)) {
			continue;
		}
		const float colour[4] = {color.x, color.y, color.z, color.w};
		DrawOutlineShell(surf, colour, R_CelOutlineWidthForSurface(surf), useProgram, 0);
		drew = true;
	}
	// 5.
	if (useProgram) {
		RB_FullscreenPassUnbindPrograms();
	}
	if (stencil) {
		EndStencilMask();
	}
	// 6.
	OutlineClosingState(drew);
}

void RB_STD_DrawPlayerVisibilityEffects(drawSurf_s **surfaces, int count) {
	const viewDef_s *view = backEnd.viewDef;
	// 1.
	if (view == nullptr || view->entities == nullptr || surfaces == nullptr || count <= 0 ||
	    r_skipPlayerVisibilityEffects.GetBool()) {
		return;
	}
	// 2.
	bool fill = false, rim = false, normalOutline = false, throughOutline = view->outlineSurfaceCount > 0;
	for (int i = 0; i < count; i++) {
		rbPlayerVisibility_t v;
		if (!VisibilityOf(surfaces[i], v)) {
			continue;
		}
		fill = fill || v.fill[3] > 0.0f;
		rim = rim || v.rim[3] > 0.0f;
		if (WantsOutline(v)) {
			(ThroughWalls(v.flags) ? throughOutline : normalOutline) = true;
		}
	}
	if (!fill && !rim && !normalOutline && !throughOutline) {
		return;
	}
	// 3.
	RB_LogComment("---------- RB_STD_DrawPlayerVisibilityEffects ----------\n");
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(view->projectionMat);
	glMatrixMode(GL_MODELVIEW);
	bool drew = false;
	// 4.
	for (int i = 0; fill && i < count; i++) {
		const drawSurf_s *surf = surfaces[i];
		rbPlayerVisibility_t v;
		if (!VisibilityOf(surf, v) || !(v.fill[3] > 0.0f) || !RB_PlayerVisibilityPrepareSurface(surf)) {
			continue;
		}
		// Light is added only where this surface is the visible one, so the fill never shows
		// through a wall.
		BeginOverlayDraw(surf, GLS_SRC_SRC_ALPHA | GLS_DST_ONE | GLS_DEPTH_EQUAL | GLS_NO_DEPTH_WRITE);
		BindWhite();
		float colour[4];
		RB_PlayerVisibilityFillColor(v.fill, colour);
		glColor4fv(colour);
		glDisableClientState(GL_NORMAL_ARRAY);
		RB_DrawElementsWithCounters(surf->triangles);
		drew = true;
	}
	// 5.
	if (rim) {
		// The pass is called first and or-ed after, so an earlier fill does not suppress it.
		drew = DrawRimlightPass(surfaces, count) || drew;
	}
	// 6.
	if (normalOutline || throughOutline) {
		const bool useProgram = OutlineProgramUsable();
		const bool stencil = TargetHasStencil();
		// A group with nothing to draw would only mark and clear the stencil.
		if (normalOutline) {
			// The normal group goes first; the through-walls group then clears bit 0 and builds
			// its own mask.
			drew = DrawOutlineGroup(surfaces, count, false, useProgram, stencil) || drew;
		}
		if (throughOutline) {
			drew = DrawOutlineGroup(surfaces, count, true, useProgram, stencil) || drew;
		}
		if (stencil) {
			// Once is enough for both groups, since each one starts by setting up the stencil
			// afresh.
			EndStencilMask();
		}
	}
	// 7.
	OutlineClosingState(drew);
}
