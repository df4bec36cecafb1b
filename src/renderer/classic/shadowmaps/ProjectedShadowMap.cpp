/*
 * Renders the depth map of backEnd.vLight into g_shadowMapRenderTexture, one tile per cascade.
 * RB_RenderShadowMap either builds g_projectedShadowMapState for the light or, in compose mode,
 * copies a cached block and relies on the state already there. It then sets the caster state once
 * and draws the caster chains tile by tile. The whole-light cascade can be copied from the atlas
 * instead of drawn, and is stored there after a complete draw. Once the resources are ensured,
 * every way out passes through RestoreViewState, because the pass changes GL state and the back
 * end's record of it.
 */
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"

#include <GL/glew.h>

#include <cmath>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "engine/common/Common.h"

// While this is negative, FarCascadeEntry returns null and the whole-light cascade is drawn like
// the others.
int g_shadowMapWholeLightPassKind = -1;

namespace {

// What the pass changed and must put back.
struct savedCasterState_s {
	bool blend;
	bool scissor;
	bool stencil;
	// Copied from backEnd.faceCulling, so it is a cull type that GL_Cull accepts and not a GL
	// enum.
	int faceCulling;
};

// A missing light or definition gives -1, which FarCascadeEntry refuses, so such a light gets no
// far entry.
int LightIndex(const viewLight_s *light) {
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

const char *LightShaderName(const viewLight_s *light) {
	const kaMaterial *material = light != nullptr ? light->lightMaterial : nullptr;
	return material != nullptr ? material->GetName() : "<null>";
}

const char *DebugModeName() {
	int mode = r_shadowMapDebugMode.GetInteger();
	// Out-of-range settings are clamped before the name lookup: -3 becomes 0 and 20 becomes 14.
	mode = mode < 0 ? 0 : (mode > 14 ? 14 : mode);
	return RB_ShadowMapDebugModeName(mode);
}

// Back to the view: its target, viewport, scissor and projection, and the enables the pass found.
void RestoreViewState(const savedCasterState_s &saved) {
	// Culling is switched on first and the view's cull type is chosen further down through
	// GL_Cull.
	glEnable(GL_CULL_FACE);
	glUseProgramObjectARB(0);
	kaRenderTexture *target = backEnd.currentRenderTargets[0];
	// Without a usable view target the default framebuffer takes over, and its draw and read
	// buffers have to be chosen again.
	if (target == nullptr || !target->MakeCurrent()) {
		kaRenderTexture::BindNull();
		R_SetDefaultDrawAndReadBuffers();
	}
	RB_ShadowMapRestoreViewViewport();
	// The cascade tiles loaded their own projection, so the view's is loaded again. The matrix
	// mode ends on model view because the identity load below acts on the selected matrix.
	if (backEnd.viewDef != nullptr) {
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(backEnd.viewDef->projectionMat);
		glMatrixMode(GL_MODELVIEW);
	}
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	saved.blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
	saved.scissor ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
	saved.stencil ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
	// The casters left GL's cull face as their last choice: the view's cull type is issued again.
	backEnd.faceCulling = CULL_UNKNOWN;
	GL_Cull(saved.faceCulling);
	glLoadIdentity();
	// The model view matrix is now the identity and belongs to no entity space. Clearing the
	// tracked space keeps the next surface from being taken for one whose matrix is already
	// loaded.
	backEnd.currentSpace = nullptr;
	glFrontFace(GL_CCW);
	backEnd.currentScissor = kaScreenRect{};
	// No texture unit has the number -1, so selecting unit 0 below cannot pass for a repeat of the
	// current unit.
	backEnd.currentTextureUnit = -1;
	GL_ClearStateDelta();
	GL_SelectTexture(0);
}

// The current target made current; an incomplete one gives the view its own target back.
bool MakeTargetCurrent(kaRenderTexture *target) {
	// True leaves the requested target bound. On false the view's target or the null target is
	// bound, and the caller must not draw casters.
	if (target != nullptr && target->MakeCurrent()) {
		return true;
	}
	kaRenderTexture *view = backEnd.currentRenderTargets[0];
	if (view == nullptr || !view->MakeCurrent()) {
		kaRenderTexture::BindNull();
	}
	return false;
}

void PrintProjectedDiagnostics(const viewLight_s *light, const shadowMapLightClassification_s &classification,
                               const shadowMapProjectedLightState_s &state) {
	const char *name = LightShaderName(light);
	const char *className = R_ShadowMapLightClassName(classification.lightClass);
	const int csm = r_shadowMapCSM.GetBool() ? 1 : 0;
	const int allowed = classification.projectedCascadeAllowed ? 1 : 0;
	const int candidate = classification.projectedCascadeCandidate ? 1 : 0;
	int attempted = 0, samples = 0, valid = 0, skipped = 0, front = 0, behind = 0, nearZero = 0, nan = 0;
	int invalidNdc = 0, mixed = 0;
	// The totals run over all the fits in the state and not just the first cascadeCount, so
	// attempts made before a fallback to fewer cascades are counted too.
	for (const shadowMapCascadeFit_s &fit : state.cascadeFits) {
		attempted += fit.attempted ? 1 : 0;
		samples += fit.samples;
		valid += fit.validSamples;
		skipped += fit.invalidSamples;
		front += fit.frontSamples;
		behind += fit.behindSamples;
		nearZero += fit.nearZeroSamples;
		nan += fit.nanWSamples;
		invalidNdc += fit.invalidNdcSamples;
		mixed += fit.mixedW ? 1 : 0;
	}
	const kaPlane &base0 = state.projectedBaseClipPlanes[0];
	common->Printf("SM projected-state '%s' class=%s csm=%d projectedCSM=%d/%d requested=%d cascades=%d tiles=%d "
	               "atlasDiv=%d tileSize=%d fallback=%d/%d reason=%s projectionPad=%.3f projectionScale=%.6f "
	               "baseClip0=%.6f,%.6f,%.6f,%.6f sampleValidation(attempted=%d samples=%d valid=%d skipped=%d "
	               "w=+%d/-%d/zero%d/nan%d invalidNdc=%d mixed=%d) debug=%s\n",
	               name, className, csm, allowed, candidate, state.requestedCascades, state.cascadeCount,
	               state.atlasGrid * state.atlasGrid, state.atlasGrid, state.tileSize, state.collapsed ? 1 : 0,
	               state.fallbackCascade, R_ShadowMapProjectedFallbackReasonName(state.fallbackReason),
	               state.projectionPad, state.projectionScale, base0[0], base0[1], base0[2], base0[3], attempted, samples,
	               valid, skipped, front, behind, nearZero, nan, invalidNdc, mixed, DebugModeName());
	// After a collapse the failed cascade may lie beyond cascadeCount, where the loop below would
	// not reach it, so its fit is printed here. The index is checked first because it is used
	// directly on the array.
	if (state.collapsed && state.fallbackCascade >= 0 && state.fallbackCascade < SHADOW_MAP_MAX_CASCADES) {
		const shadowMapCascadeFit_s &fit = state.cascadeFits[state.fallbackCascade];
		common->Printf("SM csm fallback '%s' class=%s projectedCSM=%d/%d requested=%d failedCascade=%d reason=%s "
		               "range=[%.2f %.2f] samples=%d valid=%d skipped=%d w(+%d -%d zero=%d nan=%d mixed=%d) "
		               "invalidNdc=%d collapsed=%d -> single-cascade\n",
		               name, className, allowed, candidate, state.requestedCascades, state.fallbackCascade,
		               R_ShadowMapProjectedFallbackReasonName(state.fallbackReason), fit.sliceNear, fit.sliceFar,
		               fit.samples, fit.validSamples, fit.invalidSamples, fit.frontSamples, fit.behindSamples,
		               fit.nearZeroSamples, fit.nanWSamples, fit.mixedW ? 1 : 0, fit.invalidNdcSamples,
		               fit.collapsedBounds ? 1 : 0);
	}
	for (int k = 0; k < state.cascadeCount && k < SHADOW_MAP_MAX_CASCADES; k++) {
		const shadowMapCascadeFit_s &fit = state.cascadeFits[k];
		// A cascade without samples has no fit to report.
		if (fit.samples <= 0) {
			continue;
		}
		common->Printf("SM csm fit '%s' class=%s projectedCSM=%d/%d cascade=%d/%d range=[%.2f %.2f] samples=%d "
		               "valid=%d skipped=%d w(+%d -%d zero=%d nan=%d mixed=%d) invalidNdc=%d reason=%s\n",
		               name, className, allowed, candidate, k, state.cascadeCount, fit.sliceNear, fit.sliceFar,
		               fit.samples, fit.validSamples, fit.invalidSamples, fit.frontSamples, fit.behindSamples,
		               fit.nearZeroSamples, fit.nanWSamples, fit.mixedW ? 1 : 0, fit.invalidNdcSamples,
		               R_ShadowMapProjectedFallbackReasonName(fit.reason));
	}
	if (state.cascadeCount > 1) {
		common->Printf("SM csm '%s' class=%s csm=%d projectedCSM=%d/%d zNear=%.2f max=%.2f cascades=%d debug=%s splits",
		               name, className, csm, allowed, candidate, state.sliceNear[0],
		               state.sliceFar[state.cascadeCount - 1], state.cascadeCount, DebugModeName());
		for (int k = 0; k < state.cascadeCount; k++) {
			common->Printf(" [%d]=%.2f", k, state.cascadeSplitDepths[k]);
		}
		common->Printf("\n");
	}
	common->Printf("SM projected bias '%s' class=%s csm=%d projectedCSM=%d/%d", name, className, csm, allowed,
	               candidate);
	for (int k = 0; k < state.cascadeCount && k < SHADOW_MAP_MAX_CASCADES; k++) {
		common->Printf(" [%d]=%.3f texel=%.3f texBias=%.6f range=%.2f-%.2f depth=%.2f clipZ=%.3f", k,
		               state.cascadeBiasScale[k], state.worldTexelSize[k], state.texelDepthBias[k], state.sliceNear[k],
		               state.sliceFar[k], state.depthRange[k], state.clipZExtent[k]);
	}
	common->Printf("\n");
}

// Modes 0 and 1: the light's state for this view, checked against its contract; counted when valid.
bool BuildProjectedState(const viewLight_s *light) {
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	const int tilesPerSide = classification.tilesPerSide > 1 ? classification.tilesPerSide : 1;
	// 4096 stands in when the context has not reported a maximum texture size.
	const int maxTexture = glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : 4096;
	const int tileEdge = R_ShadowMapProjectedTileSize(light, tilesPerSide, maxTexture);
	shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	R_BuildShadowMapProjectedLightState(light, backEnd.viewDef, tileEdge, state);
	if (state.valid) {
		const char *reason = "ok";
		if (!RB_ShadowMapValidateProjectedStateContract(light, state, &reason)) {
			common->Warning("SM projected-state invariant failed: light=%d reason=%s requested=%d cascades=%d "
			                "atlasDiv=%d tileSize=%d fallback=%d/%d fallbackReason=%s",
			                LightIndex(light), reason != nullptr ? reason : "?", state.requestedCascades,
			                state.cascadeCount, state.atlasGrid, state.tileSize, state.collapsed ? 1 : 0,
			                state.fallbackCascade, R_ShadowMapProjectedFallbackReasonName(state.fallbackReason));
			// Resetting the state makes a broken contract take the same way out as a failed build,
			// through the valid test below, and leaves no rejected matrices in the shared state.
			R_ShadowMapResetProjectedLightState(state);
		}
	}
	if (!state.valid) {
		return false;
	}
	if (r_shadowMapReport.GetInteger() >= 2 && g_shadowMapReportThisFrame) {
		PrintProjectedDiagnostics(light, classification, state);
	}
	// The counters move only once the state has passed, so a refused light adds nothing to them.
	g_shadowMapStats.passesRendered++;
	if (backEnd.viewDef != nullptr && backEnd.viewDef->subview) {
		g_shadowMapStats.subviewUpdates++;
	}
	g_shadowMapStats.cascades += state.cascadeCount;
	// The whole grid is counted, including tiles that hold no cascade: three cascades in a 2 by 2
	// grid add 4 tiles and 3 cascades.
	g_shadowMapStats.tilesRendered += state.atlasGrid > 1 ? state.atlasGrid * state.atlasGrid : 1;
	for (int k = 0; k < state.cascadeCount && k < SHADOW_MAP_MAX_CASCADES; k++) {
		const float texel = state.worldTexelSize[k];
		if (texel > 0.0f) {
			// A minimum of zero means that no texel size has been recorded yet, so the first
			// positive size is taken whatever its value. Without that test the minimum would stay
			// at zero.
			if (g_shadowMapStats.minCascadeTexel <= 0.0f || texel < g_shadowMapStats.minCascadeTexel) {
				g_shadowMapStats.minCascadeTexel = texel;
			}
			if (texel > g_shadowMapStats.maxCascadeTexel) {
				g_shadowMapStats.maxCascadeTexel = texel;
			}
		}
	}
	return true;
}

// Mode 2: the entry's cached block copied into the scratch at (0, 0).
bool ComposeCachedMap(const projectedShadowMapCacheEntry_t *entry) {
	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	// The copy needs two different targets, so compose is refused when the current target is the
	// atlas itself.
	if (entry == nullptr || !state.valid || glBlitFramebuffer == nullptr || g_shadowMapAtlasRenderTexture == nullptr ||
	    g_shadowMapRenderTexture == nullptr || g_shadowMapRenderTexture == g_shadowMapAtlasRenderTexture) {
		return false;
	}
	g_shadowMapStats.passesComposed++;
	if (!MakeTargetCurrent(g_shadowMapRenderTexture)) {
		return false;
	}
	const uint32_t scratch = g_shadowMapRenderTexture->GetDeviceHandle();
	// Entries are placed in cells, the blit works in texels: with 256-texel cells, cellX 3 starts
	// at x = 768.
	const int x = g_shadowMapAtlasCellSize * entry->cellX;
	const int y = g_shadowMapAtlasCellSize * entry->cellY;
	// The block spans the whole cascade grid: 512-texel tiles in a 2 by 2 grid make a square of
	// 1024 texels.
	const int size = state.tileSize * (state.atlasGrid > 1 ? state.atlasGrid : 1);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, g_shadowMapAtlasRenderTexture->GetDeviceHandle());
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratch);
	// Source and destination have the same size, so depths are copied texel for texel. GL accepts
	// only nearest filtering for a depth blit.
	glBlitFramebuffer(x, y, x + size, y + size, 0, 0, size, size, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
	// Reading and drawing were split between two framebuffers. Binding the scratch to both again
	// lets the moving casters be drawn over the copied depth.
	glBindFramebuffer(GL_FRAMEBUFFER, scratch);
	return true;
}

} // namespace

void RB_ShadowMapBeginCasterState(const viewLight_s *light) {
	GL_SelectTexture(0);
	if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
		globalImages->whiteImage->Bind();
	}
	// The white image was bound for the casters, so the tracked 2D map and the binding cache are
	// dropped. A later bind then cannot be skipped because of an outdated record.
	backEnd.textureUnits[0].current2DMap = -1;
	RB_InvalidateTextureBindingCache();
	const glslProgramRecord_s &program = g_shadowMapCasterProgram;
	// The program has to be current before the uniforms below, since GL sets uniforms on the
	// program in use.
	glUseProgramObjectARB(program.program);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	RB_ShadowMapSetCasterDepthOffsetUniform(program.uniforms[SM_CASTER_DEPTH_OFFSET]);
	// The alpha test starts switched off with neutral values: map on unit 0, reference 0 and scale
	// 1.
	GL_Uniform1f(program.uniforms[SM_CASTER_ALPHA_TEST_ENABLED], 0.0f);
	GL_Uniform1i(program.uniforms[SM_CASTER_ALPHA_MAP], 0);
	GL_Uniform1f(program.uniforms[SM_CASTER_ALPHA_REF], 0.0f);
	GL_Uniform1f(program.uniforms[SM_CASTER_ALPHA_SCALE], 1.0f);
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LEQUAL);
	// Depth writes must be on for the tile clears as well as for the casters, because glClear
	// obeys the depth mask.
	glDepthMask(GL_TRUE);
	glDisable(GL_BLEND);
	glDisable(GL_STENCIL_TEST);
	// glClear ignores the viewport and obeys the scissor. With the scissor on, clearing one
	// cascade tile leaves its neighbours and other blocks of the same target alone.
	glEnable(GL_SCISSOR_TEST);
	// The plane test answers whether the light's projection keeps or flips the winding the world's
	// faces are stored with; the face choice reads the flag in the view's sense, where that stored
	// winding already arrives flipped. Taken as it is, the map held the faces turned to the light.
	g_shadowMapCasterWindingMirrored = !R_ShadowMapLightMirrorsCasterWinding(light);
	// The view drew between passes and moved GL's cull state: the first choice is always issued.
	g_shadowMapCasterCullApplied = -1;
	RB_ShadowMapApplyCasterCull(nullptr, nullptr, nullptr);
}

namespace {

// Modes 0 and 1: the cache entry of the whole-light cascade, when that cascade may be kept.
projectedShadowMapCacheEntry_t *FarCascadeEntry(const viewLight_s *light, bool &found) {
	found = false;
	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	if (state.wholeLightCascade < 0 || !r_shadowMapCascadeFarCache.GetBool() || !r_shadowMapStaticCache.GetBool() ||
	    LightIndex(light) < 0 || light->staticCasterCount == 0 ||
	    R_ShadowMapMovingLightSkipsCache(light, backEnd.frameCount) || g_shadowMapWholeLightPassKind < 0 ||
	    glBlitFramebuffer == nullptr || g_shadowMapAtlasRenderTexture == nullptr ||
	    g_shadowMapRenderTexture == g_shadowMapAtlasRenderTexture || r_shadowMapProjectedCacheSize.GetInteger() <= 0) {
		return nullptr;
	}
	// The signature is part of the lookup, so an entry stored under a different one is not reused.
	const int signature =
	    RB_ShadowMapBuildPassSignatureForView(light, backEnd.viewDef, g_shadowMapWholeLightPassKind, false, true);
	// Whole-light entries use kinds from 16 upwards, which keeps them apart from the plain kind of
	// the same pass: kind 2 is looked up as 18. StoreFarCascade must write the same sum or the
	// entry is not found again.
	const shadowMapPassKind_t kind = static_cast<shadowMapPassKind_t>(16 + g_shadowMapWholeLightPassKind);
	projectedShadowMapCacheEntry_t *entry = RB_ShadowMapFindProjectedCacheEntry(LightIndex(light), kind, signature);
	if (entry != nullptr) {
		found = true;
		return entry;
	}
	// The cell size is the divisor below, so an atlas without cells has to be turned away first.
	if (g_shadowMapAtlasCellSize <= 0) {
		return nullptr;
	}
	// Rounded up to whole cells: a 1000-texel tile with 256-texel cells gives (1000 + 255) / 256 =
	// 4 cells a side.
	const int span = (state.tileSize + g_shadowMapAtlasCellSize - 1) / g_shadowMapAtlasCellSize;
	entry = RB_ShadowMapAllocProjectedCacheEntry(span, true);
	if (entry != nullptr) {
		// Only the signature is known at this point. StoreFarCascade fills in the rest and marks
		// the entry in use once the depth is in the atlas.
		entry->signature = signature;
	}
	return entry;
}

// False when the tile could not be copied: the entry is not stored, or a later view would copy
// back whatever its block held.
bool StoreFarCascade(projectedShadowMapCacheEntry_t *entry, const viewLight_s *light, int tileX, int tileY) {
	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	// The copy comes before any field is written, so a failure leaves the entry's description
	// untouched.
	if (!RB_ShadowMapCopyDepthTile(g_shadowMapRenderTexture, tileX, tileY, g_shadowMapAtlasRenderTexture,
	                               entry->cellX * g_shadowMapAtlasCellSize, entry->cellY * g_shadowMapAtlasCellSize,
	                               state.tileSize)) {
		return false;
	}
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	entry->inUse = true;
	entry->lightIndex = LightIndex(light);
	entry->passKind = 16 + g_shadowMapWholeLightPassKind;
	entry->lightClass = classification.lightClass;
	entry->tileSize = state.tileSize;
	// The block holds just the whole-light tile, so it is described as one tile and one cascade
	// even though the state copied below may have more.
	entry->tilesPerSide = 1;
	entry->cascadeCount = 1;
	entry->lastUsedFrame = backEnd.frameCount;
	entry->storedFrame = backEnd.frameCount;
	// Records which storage of the atlas depth image holds the block, so the entry can be compared
	// with the image's present generation.
	entry->atlasIdentity = g_shadowMapAtlasDepthImage != nullptr ? g_shadowMapAtlasDepthImage->storageGeneration : 0;
	entry->state = state;
	g_shadowMapStats.farCascadeStores++;
	return true;
}

} // namespace

// The cascade index is used unchecked and must lie within the state's clip planes. Scissor and
// viewport are set to the same square because the clear follows the former and the drawing the
// latter.
void RB_ShadowMapEnterCascadeTile(int cascade, int x, int y, int tile) {
	glViewport(x, y, tile, tile);
	glScissor(x, y, tile, tile);
	float projection[16];
	R_ShadowMapClipPlanesToGLMatrix(g_projectedShadowMapState.projectedClipPlanes[cascade], projection);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(projection);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
}

bool RB_RenderShadowMap(const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d,
                        shadowMapRenderMode_t mode, projectedShadowMapCacheEntry_t *cacheEntry) {
	const viewLight_s *light = backEnd.vLight;
	// Nothing has been saved or changed by this function yet, so a failure here returns without
	// restoring.
	if (!RB_ShadowMapEnsureResources(light)) {
		return false;
	}
	savedCasterState_s saved = {glIsEnabled(GL_BLEND) != GL_FALSE, glIsEnabled(GL_SCISSOR_TEST) != GL_FALSE,
	                            glIsEnabled(GL_STENCIL_TEST) != GL_FALSE, backEnd.faceCulling};

	// A refused pass draws nothing but still leaves the view's state behind it.
	const bool ready = mode == SHADOW_MAP_RENDER_COMPOSE
	                       ? ComposeCachedMap(cacheEntry)
	                       : BuildProjectedState(light) && MakeTargetCurrent(g_shadowMapRenderTexture);
	if (!ready) {
		RestoreViewState(saved);
		return false;
	}

	RB_ShadowMapBeginCasterState(light);
	const bool hashedAlpha = r_shadowMapHashedAlpha.GetBool();
	bool farFound = false;
	// Compose mode asks for no far entry, since the copied map already holds its static depth.
	projectedShadowMapCacheEntry_t *farEntry = mode == SHADOW_MAP_RENDER_COMPOSE ? nullptr : FarCascadeEntry(light, farFound);

	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	const int tilesPerSide = state.atlasGrid;
	const int tile = state.tileSize;
	bool complete = true;
	for (int k = 0; k < state.cascadeCount && k < SHADOW_MAP_MAX_CASCADES; k++) {
		int x = g_shadowMapActiveSlotOriginX;
		int y = g_shadowMapActiveSlotOriginY;
		// Tiles fill the grid row by row: with 2 tiles a side of 512 texels, cascade 1 lies at
		// (512, 0) and cascade 3 at (512, 512) from the slot's origin.
		if (tilesPerSide >= 2) {
			x += (k % tilesPerSide) * tile;
			y += (k / tilesPerSide) * tile;
		}
		RB_ShadowMapEnterCascadeTile(k, x, y, tile);
		// Entering the tile loaded an identity model view, so the space left by the previous
		// cascade no longer matches the matrix and must not be reused.
		backEnd.currentSpace = nullptr;
		glFrontFace(GL_CCW);

		if (mode == SHADOW_MAP_RENDER_COMPOSE) {
			// The call stands left of the &&, so the chain is drawn even when an earlier one
			// failed. In the other order, one failure would skip all later casters.
			complete = RB_ShadowMapDrawCasterChain(c, k, hashedAlpha) && complete;
			complete = RB_ShadowMapDrawCasterChain(d, k, hashedAlpha) && complete;
			// Compose leaves before the clear, which would wipe the static depth just copied in.
			continue;
		}
		glClear(GL_DEPTH_BUFFER_BIT);
		const bool whole = k == state.wholeLightCascade && farEntry != nullptr;
		// A far entry whose block cannot be copied back is drawn afresh instead.
		if (whole && farFound &&
		    RB_ShadowMapCopyDepthTile(g_shadowMapAtlasRenderTexture, farEntry->cellX * g_shadowMapAtlasCellSize,
		                              farEntry->cellY * g_shadowMapAtlasCellSize, g_shadowMapRenderTexture, x, y, tile)) {
			farEntry->lastUsedFrame = backEnd.frameCount;
			g_shadowMapStats.farCascadeReuses++;
		} else {
			const bool drawnA = RB_ShadowMapDrawCasterChain(a, k, hashedAlpha);
			const bool drawnB = RB_ShadowMapDrawCasterChain(b, k, hashedAlpha);
			// Both chains have been drawn before their results are joined, so a failure in the
			// first does not suppress the second.
			complete = complete && drawnA && drawnB;
			if (whole) {
				if (!drawnA || !drawnB) {
					// A tile with casters missing must not be kept, or later frames would reuse
					// the gap.
					farEntry->inUse = false;
					complete = false;
				} else if (!StoreFarCascade(farEntry, light, x, y)) {
					// A failed store costs only the reuse. The tile in the current map is drawn in
					// full, so complete stays as it was.
					farEntry->inUse = false;
				}
			}
		}
		// Moving casters come after the far tile was stored or copied back. Drawn earlier, they
		// would be frozen into the cached block and leave stale shadows in later frames.
		if (mode == SHADOW_MAP_RENDER_FULL) {
			complete = RB_ShadowMapDrawCasterChain(c, k, hashedAlpha) && complete;
			complete = RB_ShadowMapDrawCasterChain(d, k, hashedAlpha) && complete;
		}
	}

	RestoreViewState(saved);
	return complete;
}
