/*
 * Carries out one shadow pass of a light: it gets a depth map by rendering, reusing or composing
 * one, draws the receivers with it, and sends what the map cannot serve through stencil volumes.
 * RB_ShadowMapLightSupportReason comes first, since it builds the scratch targets.
 * RB_ShadowMapRunPass then asks the scheduler, renders, stores cache entries, adds translucent
 * moments and draws. The steps share globals: the active map and projected state, the statistics
 * and the back end's record of GL state. A mapped pass that defers its receivers leaves its
 * outcome in the globals below.
 */
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/interactions/ARB2InteractionDraw.h"
#include "renderer/classic/interactions/ARB2Interactions.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/classic/shadowmaps/PointShadowMap.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/draw/view/StencilShadow.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// RB_ShadowMapRunPass raises this only when it defers a mapped pass and has no path that puts it
// back to 0, so it has to be cleared before a global pass whose outcome is to be read.
int g_shadowMapGlobalPassMapped = 0;
bool g_shadowMapGlobalPassHybrid = false;
// Set together with the result below when a mapped pass defers its receivers. Passes that fall
// back report at once, even with deferred receivers, and leave this alone.
bool g_shadowMapDeferredGlobalReportPending = false;
int g_shadowMapDeferredGlobalPassResult = SHADOW_MAP_PASS_MAPPED;
bool (*rb_shadowMapMappedReceiverDraw)(const drawSurf_s *receivers, bool point) = nullptr;

namespace {

const uint32_t PASS_PROG_STENCIL_SHADOW = 5;

// Index for reports and cache entries; -1 stands for no light or a light without a definition.
int PassLightIndex(const viewLight_s *light) {
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

// Index into the per-kind statistics arrays: 1 for a global pass, 0 for every other kind.
int PassKindIndex(int kind) {
	return kind == SHADOW_MAP_PASS_GLOBAL ? 1 : 0;
}

// Vertex program 5 projects the volumes when asked for and it binds; false leaves vertex programs off.
bool PassBindStencilShadowProgram(const char *label) {
	// With the cvar off the volumes are drawn without a vertex program. Callers keep the answer,
	// because they switch vertex programs off again only when this call switched them on.
	if (!r_useShadowVertexProgram.GetBool()) {
		return false;
	}
	if (!R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, PASS_PROG_STENCIL_SHADOW, label, true)) {
		return false;
	}
	glEnable(GL_VERTEX_PROGRAM_ARB);
	return true;
}

void PassDrawPlain(const drawSurf_s *receivers, bool (*filter)(const drawSurf_s *)) {
	if (filter != nullptr) {
		RB_DrawMaterialInteractionsFiltered(receivers, filter);
	} else {
		RB_DrawMaterialInteractions(receivers);
	}
}

// The overlay gets the same chains as the report. A reused cache map counts as mapped for it, just
// like a fresh one; the other results show as unmapped.
void PassReport(const viewLight_s *light, int kind, bool point, int result, const drawSurf_s *a, const drawSurf_s *b,
            const drawSurf_s *c, const drawSurf_s *d, const drawSurf_s *primary, const drawSurf_s *secondary,
            const drawSurf_s *receivers) {
	RB_ShadowMapPassReport(light, kind, point, result, a, b, c, d, primary, secondary, receivers);
	if (glConfig.hasGlsl && r_shadowMapDebugOverlay.GetBool()) {
		const bool mapped = result == SHADOW_MAP_PASS_MAPPED || result == SHADOW_MAP_PASS_CACHE_REUSE;
		RB_ShadowMapDebugOverlayCapture(light, kind, point, mapped, a, b, c, d, primary, secondary, receivers);
	}
}

// Ends the timer and adds its time to one statistic, chosen by the phase it began with. The
// default case takes both fallback phases, stencil and receiver, so a phase added later lands
// there unless it gets a case of its own.
float PassEndPhase(shadowMapTimedPhase_s &phase) {
	const float msec = RB_ShadowMapEndTimedPhase(phase);
	switch (phase.phase) {
	case SHADOW_MAP_PHASE_RENDER:
		g_shadowMapStats.mapMsec += msec;
		break;
	case SHADOW_MAP_PHASE_REUSED_RECEIVERS:
	case SHADOW_MAP_PHASE_FRESH_RECEIVERS:
		g_shadowMapStats.receiverMsec += msec;
		break;
	default:
		g_shadowMapStats.stencilFallbackMsec += msec;
		break;
	}
	return msec;
}

void PassStencilFallbackTimed(const viewLight_s *light, int kind, const drawSurf_s *primary, const drawSurf_s *secondary,
                          const drawSurf_s *receivers) {
	shadowMapTimedPhase_s phase;
	RB_ShadowMapBeginTimedPhase(phase, light, kind, SHADOW_MAP_PHASE_STENCIL_FALLBACK);
	RB_ShadowMapStencilFallbackFiltered(primary, secondary, receivers, nullptr);
	PassEndPhase(phase);
}

/*
==============================================================
	Translucent moments
==============================================================
*/

struct PassSavedMomentState_t {
	// The first four are the enables as GL had them. depthClamp is different: it tells that the
	// moment pass switched clamping on, so the restore must switch it off.
	bool blend, depth, scissor, stencil, depthClamp;
	int faceCulling;
	float clearColor[4];
};

// Reads the enables from GL itself but the cull mode from the back end, and leaves depthClamp
// false for the caller to set. It has to run before PassSetMomentState, or the moment state would
// be saved as the view's.
PassSavedMomentState_t PassSaveMomentState() {
	PassSavedMomentState_t saved = {};
	saved.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
	saved.depth = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
	saved.scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
	saved.stencil = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
	saved.faceCulling = backEnd.faceCulling;
	glGetFloatv(GL_COLOR_CLEAR_VALUE, saved.clearColor);
	return saved;
}

void PassSetEnable(GLenum cap, bool on) {
	if (on) {
		glEnable(cap);
	} else {
		glDisable(cap);
	}
}

// Leaves the moment target and puts the view back: no program, the clear colour, the view's
// target, viewport and projection, and the saved enables. It is also called when the moment target
// or one of its faces fails to bind, so it must work from any point after the save.
void PassRestoreMomentState(const PassSavedMomentState_t &saved) {
	if (saved.depthClamp) {
		glDisable(GL_DEPTH_CLAMP);
	}
	glUseProgramObjectARB(0);
	glClearColor(saved.clearColor[0], saved.clearColor[1], saved.clearColor[2], saved.clearColor[3]);
	// The null target serves when the view has no render texture or it will not bind, so that
	// later drawing does not land in the moment images.
	kaRenderTexture *viewTarget = backEnd.currentRenderTargets[0];
	if (viewTarget == nullptr || !viewTarget->MakeCurrent()) {
		kaRenderTexture::BindNull();
	}
	RB_ShadowMapRestoreViewViewport();
	// The receivers drawn next use the view's projection, not the last cascade's or face's.
	if (backEnd.viewDef != nullptr) {
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(backEnd.viewDef->projectionMat);
		glMatrixMode(GL_MODELVIEW);
	}
	PassSetEnable(GL_BLEND, saved.blend);
	PassSetEnable(GL_DEPTH_TEST, saved.depth);
	PassSetEnable(GL_SCISSOR_TEST, saved.scissor);
	PassSetEnable(GL_STENCIL_TEST, saved.stencil);
	// Depth writes and face culling are not among the saved state; they are switched on whatever
	// they were before.
	glDepthMask(GL_TRUE);
	glEnable(GL_CULL_FACE);
	if (saved.faceCulling != CULL_UNKNOWN) {
		// The back end still believes the saved mode; make GL agree with it again.
		const int cull = saved.faceCulling;
		backEnd.faceCulling = CULL_UNKNOWN;
		GL_Cull(cull);
	}
	// Matrices, scissor and texture unit were changed behind the back end's records. Clearing
	// these makes the next draw set them again instead of trusting values GL no longer holds.
	backEnd.currentSpace = nullptr;
	backEnd.currentScissor.Clear();
	backEnd.currentTextureUnit = -1;
	GL_ClearStateDelta();
	GL_SelectTexture(0);
}

// Additive moments: colour only, no depth or stencil, back faces culled, cleared to zero.
void PassSetMomentState() {
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDisable(GL_DEPTH_TEST);
	glDepthMask(GL_FALSE);
	glDisable(GL_STENCIL_TEST);
	glEnable(GL_BLEND);
	// Each caster's output is added to what the texel holds, so several translucent casters over
	// one texel sum up in whatever order they come. That also needs the clear to zero, and no
	// depth test, which would drop the casters behind.
	glBlendFunc(GL_ONE, GL_ONE);
	glEnable(GL_SCISSOR_TEST);
	glEnable(GL_CULL_FACE);
	glCullFace(GL_BACK);
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	if (glConfig.hasVertexPrograms) {
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}
	if (glConfig.hasFragmentPrograms) {
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
	}
}

// GL gives -1 for a uniform the program does not use and ignores values set there, so an absent
// uniform needs no special case.
int PassNamedUniform(uint32_t program, const char *name) {
	return program != 0 ? glGetUniformLocationARB(program, name) : -1;
}

// Renders both translucent chains into the projected moment target, one tile per cascade. It takes
// its layout from the state the depth render has just left, so it runs after that render. On false
// the ready flag stays as RB_ShadowMapRunPass cleared it, and the receivers go without moments.
bool PassRenderProjectedMoments(const drawSurf_s *first, const drawSurf_s *second) {
	if (!RB_TranslucentShadowMomentsSupported() || !RB_TranslucentShadowMapLoadCasterProgram()) {
		return false;
	}
	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	if (!state.valid || state.tileSize <= 0) {
		return false;
	}
	// A grid of 0 counts as one tile per side, which also keeps the division in the cascade loop
	// defined.
	const int tilesPerSide = state.atlasGrid > 0 ? state.atlasGrid : 1;
	if (!RB_ShadowMapEnsureTranslucentMomentTargets(state.tileSize, tilesPerSide) ||
	    g_translucentShadowMapRenderTexture == nullptr) {
		return false;
	}
	PassSavedMomentState_t saved = PassSaveMomentState();
	if (!g_translucentShadowMapRenderTexture->MakeCurrent()) {
		PassRestoreMomentState(saved);
		return false;
	}
	const uint32_t program = g_translucentShadowCasterProgram.program;
	glUseProgramObjectARB(program);
	PassSetMomentState();
	GL_Uniform1i(PassNamedUniform(program, "uAlphaMap"), 0);
	GL_Uniform1i(PassNamedUniform(program, "uCoverageMap"), 1);
	GL_Uniform1f(PassNamedUniform(program, "uTranslucentMinAlpha"), r_shadowMapTranslucentMinAlpha.GetFloat());
	// Builds four names, uAlphaTexCoordS and T and uCoverageTexCoordS and T, and gives them the
	// rows (1,0,0,0) and (0,1,0,0), which pass the s and t coordinates through unchanged.
	for (const char *pair : {"uAlphaTexCoord", "uCoverageTexCoord"}) {
		char name[64];
		std::snprintf(name, sizeof(name), "%sS", pair);
		GL_Uniform4f(PassNamedUniform(program, name), 1.0f, 0.0f, 0.0f, 0.0f);
		std::snprintf(name, sizeof(name), "%sT", pair);
		GL_Uniform4f(PassNamedUniform(program, name), 0.0f, 1.0f, 0.0f, 0.0f);
	}
	const int tile = state.tileSize;
	// Cascades fill the grid row by row. With two tiles of 512 per side, cascade 1 goes to (512,
	// 0), cascade 2 to (0, 512) and cascade 3 to (512, 512). The loop stops at
	// SHADOW_MAP_MAX_CASCADES whatever the state says.
	for (int k = 0; k < state.cascadeCount && k < SHADOW_MAP_MAX_CASCADES; k++) {
		const int x = (k % tilesPerSide) * tile;
		const int y = (k / tilesPerSide) * tile;
		RB_ShadowMapEnterCascadeTile(k, x, y, tile);
		// Cleared once per tile, after the tile is entered: the scissor test is on, so the clear
		// covers just the current scissor box.
		glClear(GL_COLOR_BUFFER_BIT);
		RB_ShadowMapDrawTranslucentCasterChain(first, k);
		RB_ShadowMapDrawTranslucentCasterChain(second, k);
	}
	PassRestoreMomentState(saved);
	g_projectedTranslucentShadowPassReady = true;
	return true;
}

// The cube counterpart: six faces under one projection, each with its own modelview matrix. light
// must not be null. The ready flag is raised only when all six faces were bound, since a cube with
// some faces left from an earlier light must not be sampled.
bool PassRenderPointMoments(const viewLight_s *light, const drawSurf_s *first, const drawSurf_s *second) {
	if (!glConfig.hasCubeMap || !glConfig.hasGlsl || !RB_TranslucentShadowMomentsSupported()) {
		return false;
	}
	glslProgramRecord_s &record = g_pointTranslucentShadowCasterProgram;
	if (!RB_LoadGLSLProgramRecord(record, rb_pointTranslucentShadowCasterProgramSource) ||
	    !RB_PointShadowMapEnsureTranslucentMomentTargets() || g_pointTranslucentShadowMapRenderTexture == nullptr) {
		return false;
	}
	kaRenderTexture *target = g_pointTranslucentShadowMapRenderTexture;
	// The same clamp as in the ensure of the moment cube, so that viewport and face agree: a
	// setting of 4096 gives 2048 in both places, 64 gives 128.
	const int edge = std::clamp(r_shadowMapPointSize.GetInteger(), 128, 2048);
	const kaVec3 origin = light->globalOrigin;
	const float farDistance = R_ShadowMapPointFarDistance(light);

	PassSavedMomentState_t saved = PassSaveMomentState();
	// Written after the save, so that the restore switches clamping off again. The projection
	// below is built for the same choice.
	saved.depthClamp = RB_ShadowMapDepthClampAvailable();
	glUseProgramObjectARB(record.program);
	PassSetMomentState();
	if (saved.depthClamp) {
		glEnable(GL_DEPTH_CLAMP);
	}
	GL_Uniform4f(record.uniforms[PT_CASTER_GLOBAL_LIGHT_ORIGIN], origin.x, origin.y, origin.z, 1.0f);
	GL_Uniform1f(record.uniforms[PT_CASTER_POINT_SHADOW_FAR], farDistance);
	GL_Uniform1i(record.uniforms[PT_CASTER_ALPHA_MAP], 0);
	GL_Uniform1i(record.uniforms[PT_CASTER_COVERAGE_MAP], 1);
	GL_Uniform1f(record.uniforms[PT_CASTER_TRANSLUCENT_MIN_ALPHA], r_shadowMapTranslucentMinAlpha.GetFloat());
	float projection[16];
	RB_PointShadowMapProjection(farDistance, saved.depthClamp, projection);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(projection);
	glMatrixMode(GL_MODELVIEW);

	bool complete = true;
	for (int face = 0; face < 6; face++) {
		float faceMatrix[16];
		RB_PointShadowMapBuildModelViewMatrix(origin, face, faceMatrix);
		glLoadMatrixf(faceMatrix);
		// The face matrix was loaded directly. Without this, a caster in the space drawn last
		// could pass for already loaded and be drawn with the wrong matrix.
		backEnd.currentSpace = nullptr;
		if (!target->MakeCurrent(face)) {
			complete = false;
			break;
		}
		glViewport(0, 0, edge, edge);
		glScissor(0, 0, edge, edge);
		glClear(GL_COLOR_BUFFER_BIT);
		RB_PointShadowMapDrawTranslucentCasterChain(first, faceMatrix);
		RB_PointShadowMapDrawTranslucentCasterChain(second, faceMatrix);
	}
	PassRestoreMomentState(saved);
	if (complete) {
		g_pointTranslucentShadowPassReady = true;
	}
	return complete;
}

/*
==============================================================
	Cache stores
==============================================================
*/

void PassStoreProjectedEntry(projectedShadowMapCacheEntry_t *entry, const viewLight_s *light, int cacheKind, int signature) {
	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	entry->inUse = true;
	entry->passKind = cacheKind;
	entry->lightIndex = PassLightIndex(light);
	entry->lightClass = R_ClassifyShadowMapLight(light).lightClass;
	entry->signature = signature;
	entry->tileSize = state.tileSize;
	entry->tilesPerSide = state.atlasGrid;
	entry->cascadeCount = state.cascadeCount;
	entry->lastUsedFrame = backEnd.frameCount;
	entry->storedFrame = backEnd.frameCount;
	// The generation names the storage the depth lies in. Once the atlas texture gets new storage
	// the numbers differ, and the stored depth is gone. 0 stands for no atlas.
	entry->atlasIdentity = g_shadowMapAtlasDepthImage != nullptr ? g_shadowMapAtlasDepthImage->storageGeneration : 0;
	// A full copy, because g_projectedShadowMapState describes the last render and the next light
	// replaces it, while a reuse needs the state its depth was made with.
	entry->state = state;
}

// Takes face size, precision, compare mode and images from the current settings and the active
// target, not from parameters. It must therefore follow its render directly; with another target
// active it would store another cube's images.
void PassStorePointEntry(pointShadowMapCacheEntry_t *entry, const viewLight_s *light, int cacheKind, int signature) {
	entry->inUse = true;
	entry->passKind = cacheKind;
	entry->lightIndex = PassLightIndex(light);
	entry->lightClass = R_ClassifyShadowMapLight(light).lightClass;
	entry->signature = signature;
	entry->faceSize = g_pointShadowMapRenderTexture != nullptr ? g_pointShadowMapRenderTexture->GetWidth() : 0;
	entry->highPrecision = r_shadowMapPointHighPrecision.GetBool();
	entry->depthCompare = RB_PointShadowMapDepthCompareEnabled();
	entry->lightOrigin[0] = light->globalOrigin.x;
	entry->lightOrigin[1] = light->globalOrigin.y;
	entry->lightOrigin[2] = light->globalOrigin.z;
	entry->farDistance = R_ShadowMapPointFarDistance(light);
	entry->lastUsedFrame = backEnd.frameCount;
	entry->renderedFrame = backEnd.frameCount;
	entry->colorImage = g_pointShadowMapColorImage;
	entry->depthImage = g_pointShadowMapDepthImage;
	entry->renderTexture = g_pointShadowMapRenderTexture;
	entry->colorIdentity = entry->colorImage != nullptr ? entry->colorImage->storageGeneration : 0;
	entry->depthIdentity = entry->depthImage != nullptr ? entry->depthImage->storageGeneration : 0;
}

// Only slot is used for a point light and only entry for a projected one. Both are passed for a
// compose, which starts from the cached map, and are null for the modes that render afresh.
bool PassRenderMap(bool point, const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d,
               shadowMapRenderMode_t mode, projectedShadowMapCacheEntry_t *entry, pointShadowMapCacheEntry_t *slot) {
	return point ? RB_RenderPointShadowMap(a, b, c, d, mode, slot) : RB_RenderShadowMap(a, b, c, d, mode, entry);
}

// The stock receivers, then the PBR-owned surfaces with the PBR twin of the program.
bool PassDrawMappedReceivers(bool point, const drawSurf_s *receivers) {
	// Without a valid projected state the map cannot be applied. The false answer makes the pass
	// count a mask failure and draw its receivers through the volumes.
	if (!point && !g_projectedShadowMapState.valid) {
		return false;
	}
	if (rb_shadowMapMappedReceiverDraw != nullptr) {
		return rb_shadowMapMappedReceiverDraw(receivers, point);
	}
	return RB_GLSLShadowMap_CreateDrawInteractionsWithPBR(receivers, point);
}

// A receiver or caster program that did not build is not tried again until the video generation
// or the depth-compare mode changes: the support test asks for every light in every view, and a
// missing or broken source would be read, compiled and warned about each time.
struct passProgramFailure_t {
	int32_t generation = -1;
	bool compare = false;
};
// Kept apart, so that a broken cube program does not stop projected lights, or the other way
// round.
passProgramFailure_t passProjectedProgramFailure, passPointProgramFailure;

bool PassProgramsFailedBefore(const passProgramFailure_t &failure, bool compare) {
	return failure.generation == tr.glContextGeneration && failure.compare == compare;
}

// After a failed ensure: remembers it when a program is what failed.
void PassNoteProgramFailure(passProgramFailure_t &failure, bool compare, const glslProgramRecord_s &receiver,
                            const glslProgramRecord_s &caster) {
	// With both programs current the failure came from something else, such as a target that could
	// not be made. That is not remembered, and the next light asks again.
	if (!RB_GLSLProgramRecordCurrent(receiver) || !RB_GLSLProgramRecordCurrent(caster)) {
		failure.generation = tr.glContextGeneration;
		failure.compare = compare;
	}
}

} // namespace

// Goes from settings and limits to the costly ensures and returns the first reason met. Though it
// reads like a query, it may load programs and build textures.
int RB_ShadowMapLightSupportReason(const viewLight_s *light) {
	if (!r_useShadowMap.GetBool()) {
		return SHADOW_MAP_SUPPORT_DISABLED;
	}
	if (!r_shadows.GetBool()) {
		return SHADOW_MAP_SUPPORT_SHADOWS_DISABLED;
	}
	const int policy = RB_ShadowMapLightPolicySupportReason(light);
	if (policy != 0) {
		return policy;
	}
	// The projected ensure puts the depth map on unit 5, so units 0 to 5 have to exist.
	if (glConfig.maxTextureUnits < 6 || glConfig.maxTextureImageUnits < 6) {
		return SHADOW_MAP_SUPPORT_TEXTURE_LIMIT;
	}
	// Translucent surfaces count as something to light only when they take shadow maps and are
	// drawn at all.
	const bool translucentCount = light->translucentInteractions != nullptr &&
	                              r_shadowMapTranslucentReceivers.GetBool() && !r_skipTranslucent.GetBool();
	if (light->localInteractions == nullptr && light->globalInteractions == nullptr && !translucentCount) {
		return SHADOW_MAP_SUPPORT_NO_INTERACTIONS;
	}
	// The ensures build the scratch targets, so a pass finds its resources ready.
	if (R_ClassifyShadowMapLight(light).usesPointCube) {
		if (!r_shadowMapPointLights.GetBool()) {
			return SHADOW_MAP_SUPPORT_POINT_DISABLED;
		}
		if (!glConfig.hasCubeMap) {
			return SHADOW_MAP_SUPPORT_CUBEMAP_UNAVAILABLE;
		}
		const bool compare = RB_PointShadowMapDepthCompareEnabled();
		if (PassProgramsFailedBefore(passPointProgramFailure, compare)) {
			return SHADOW_MAP_SUPPORT_RESOURCE_FAILURE;
		}
		// Chosen before the ensure, which works on whichever target is active; otherwise a cache
		// slot left active by an earlier light could be built instead.
		RB_ShadowMapUseScratchTarget(true);
		if (RB_PointShadowMapEnsureResources()) {
			return SHADOW_MAP_SUPPORT_OK;
		}
		PassNoteProgramFailure(passPointProgramFailure, compare, g_pointShadowMapProgram, g_pointShadowCasterProgram);
		return SHADOW_MAP_SUPPORT_RESOURCE_FAILURE;
	}
	const bool compare = RB_ShadowMapDepthCompareEnabled();
	if (PassProgramsFailedBefore(passProjectedProgramFailure, compare)) {
		return SHADOW_MAP_SUPPORT_RESOURCE_FAILURE;
	}
	RB_ShadowMapUseScratchTarget(false);
	if (RB_ShadowMapEnsureResources(light)) {
		return SHADOW_MAP_SUPPORT_OK;
	}
	PassNoteProgramFailure(passProjectedProgramFailure, compare, g_shadowMapProgram, g_shadowMapCasterProgram);
	return SHADOW_MAP_SUPPORT_RESOURCE_FAILURE;
}

// Without hybrid the test passes everywhere, as the map alone decides the shadow. With it, the
// light's fallback volumes go into the stencil first: the global ones for both kinds of pass, the
// local ones for a global pass only. Hybrid without any volume returns false, which
// RB_ShadowMapRunPass turns into full stencil shadows.
bool RB_ShadowMapPrepareMappedReceiverStencil(const viewLight_s *light, int kind, bool hybrid) {
	if (!hybrid) {
		glStencilFunc(GL_ALWAYS, 128, 255);
		return true;
	}
	const bool global = kind == SHADOW_MAP_PASS_GLOBAL;
	const drawSurf_s *first = light != nullptr ? light->globalFallbackShadows : nullptr;
	const drawSurf_s *second = light != nullptr && global ? light->localFallbackShadows : nullptr;
	if (first == nullptr && second == nullptr) {
		return false;
	}
	RB_ScissorToLight(light);
	glClear(GL_STENCIL_BUFFER_BIT);
	const bool program = PassBindStencilShadowProgram("shadow-map hybrid stencil vertex program");
	RB_StencilShadowPass(first);
	RB_StencilShadowPass(second);
	if (program) {
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}
	// Passes where 128 is at least the stencil value: 128 stays lit, 129 is in shadow.
	glStencilFunc(GL_GEQUAL, 128, 255);
	return true;
}

// Clears the stencil, draws both volume chains and then the accepted receivers. It overwrites the
// stencil that mapped receivers were tested against, so it belongs after them. With no receiver to
// draw it returns before it touches GL.
void RB_ShadowMapStencilFallbackFiltered(const drawSurf_s *primary, const drawSurf_s *secondary,
                                         const drawSurf_s *receivers, bool (*filter)(const drawSurf_s *)) {
	if (receivers == nullptr) {
		return;
	}
	if (filter != nullptr) {
		bool any = false;
		// One accepted receiver is enough to make the clear and the volumes worthwhile, so the
		// search stops there.
		for (const drawSurf_s *s = receivers; s != nullptr && !any; s = s->nextInChain) {
			any = filter(s);
		}
		if (!any) {
			return;
		}
	}
	// No volumes means nothing shadows these receivers: the stencil is left as it is and the test
	// passes everywhere.
	if (primary == nullptr && secondary == nullptr) {
		glStencilFunc(GL_ALWAYS, 128, 255);
		PassDrawPlain(receivers, filter);
		return;
	}
	// The scissor comes from the back end's current light, not from a parameter, so the chains
	// must belong to that light.
	RB_ScissorToLight(backEnd.vLight);
	glClear(GL_STENCIL_BUFFER_BIT);
	const bool program = PassBindStencilShadowProgram("stencil shadow fallback vertex program");
	RB_StencilShadowPass(primary);
	RB_StencilShadowPass(secondary);
	PassDrawPlain(receivers, filter);
	if (program) {
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}
}

// Returns untouched when no receiver needs a fallback. The sticky mark, the statistics and the
// report are made even with draw false, for passes that leave their receivers to the caller.
void RB_ShadowMapDrawReceiverFallbacks(const viewLight_s *light, int kind, const drawSurf_s *primary,
                                       const drawSurf_s *secondary, const drawSurf_s *receivers, bool draw) {
	int counts[3] = {0, 0, 0};
	const int count = RB_CountShadowMapReceiverFallbackSurfaces(receivers, counts);
	if (count <= 0) {
		return;
	}
	RB_ShadowMapMarkStencilFallbackSticky(light);
	g_shadowMapStats.receiverFallbacks++;
	g_shadowMapStats.receiverFallbackPasses[PassKindIndex(kind)]++;
	g_shadowMapStats.receiverFallbackInvalid += counts[0];
	g_shadowMapStats.receiverFallbackCustomGLSL += counts[1];
	g_shadowMapStats.receiverFallbackGenerated += counts[2];
	if (r_shadowMapReport.GetInteger() > 2 && g_shadowMapReportThisFrame) {
		const bool point = light != nullptr && R_ClassifyShadowMapLight(light).usesPointCube;
		common->Printf("SM receiver-fallback %s[%d] type=%s receivers=%d %s=%d %s=%d %s=%d path=stencil-filtered\n",
		               kind == SHADOW_MAP_PASS_GLOBAL ? "global" : "local", PassLightIndex(light),
		               point ? "point" : "projected", count, "invalid", counts[0], "customGLSL", counts[1],
		               "generatedSkinned", counts[2]);
	}
	if (!draw) {
		return;
	}
	shadowMapTimedPhase_s phase;
	RB_ShadowMapBeginTimedPhase(phase, light, kind, SHADOW_MAP_PHASE_RECEIVER_FALLBACK);
	// The filter picks only the surfaces the mapped draw left out, so that none is lit twice.
	RB_ShadowMapStencilFallbackFiltered(primary, secondary, receivers, RB_SurfaceNeedsShadowMapReceiverFallback);
	PassEndPhase(phase);
}

// Takes the cases that need no map first: empty passes, volumes alone, receivers no map can serve,
// no map available, a skip by the scheduler. Then come the map, the moments and the receivers.
// Apart from a missing light or receivers, each early return has reported its result, and has
// drawn the receivers unless they are deferred.
void RB_ShadowMapRunPass(const viewLight_s *light, int kind, bool point, const drawSurf_s *a, const drawSurf_s *b,
                         const drawSurf_s *c, const drawSurf_s *d, const drawSurf_s *primary, const drawSurf_s *secondary,
                         const drawSurf_s *receivers, bool deferReceivers) {
	// The translucent receivers read the moments this pass renders, or none.
	if (point) {
		g_pointTranslucentShadowPassReady = false;
	} else {
		g_projectedTranslucentShadowPassReady = false;
	}
	if (light == nullptr || receivers == nullptr) {
		return;
	}
	const int k = PassKindIndex(kind);
	const bool global = k == 1;
	const drawSurf_s *translucentFirst = light->translucentGlobalCasters;
	// Local translucent casters take part in the global pass only.
	const drawSurf_s *translucentSecond = global ? light->translucentLocalCasters : nullptr;
	const bool translucent = translucentFirst != nullptr || translucentSecond != nullptr;
	auto report = [&](int result) { PassReport(light, kind, point, result, a, b, c, d, primary, secondary, receivers); };
	// Results 3, 5 and 7: the receivers keep their light through the stencil volumes.
	auto fallbackTail = [&](int result) {
		// A render failure was already counted where it happened, so it is left out here.
		if (result != SHADOW_MAP_PASS_RENDER_FAIL) {
			g_shadowMapStats.stencilFallbacks[k]++;
		}
		if (result == SHADOW_MAP_PASS_SCHEDULED_SKIP) {
			g_shadowMapStats.scheduledSkips[k]++;
		}
		report(result);
		RB_ShadowMapMarkStencilFallbackSticky(light);
		if (!deferReceivers) {
			PassStencilFallbackTimed(light, kind, primary, secondary, receivers);
		}
	};

	// Moving or translucent casters still call for a map without static ones. Two cases end here:
	// nothing at all, where the receivers are drawn unshadowed, and volumes alone, which take the
	// stencil path.
	if (a == nullptr && b == nullptr) {
		if (c == nullptr && d == nullptr && primary == nullptr && secondary == nullptr && !translucent) {
			if (R_ShadowMapEmptyPassHasStencilVolumes(light, global ? 2 : 1)) {
				RB_ShadowMapMarkStencilFallbackSticky(light);
			}
			g_shadowMapStats.emptyPasses[k]++;
			report(SHADOW_MAP_PASS_NO_SHADOW_SURFS);
			if (!deferReceivers) {
				glStencilFunc(GL_ALWAYS, 128, 255);
				RB_DrawMaterialInteractions(receivers);
			}
			return;
		}
		if (c == nullptr && d == nullptr && !translucent) {
			fallbackTail(SHADOW_MAP_PASS_STENCIL_ONLY);
			return;
		}
	}

	int counts[3] = {0, 0, 0};
	int total = 0;
	for (const drawSurf_s *s = receivers; s != nullptr; s = s->nextInChain) {
		total++;
	}
	// When every receiver needs the fallback, a map would have no reader. With 3 receivers and 3
	// counted the pass ends here; with 2 counted it goes on, and those two are drawn after the
	// mapped one.
	if (RB_CountShadowMapReceiverFallbackSurfaces(receivers, counts) >= total) {
		RB_ShadowMapDrawReceiverFallbacks(light, kind, primary, secondary, receivers, !deferReceivers);
		report(SHADOW_MAP_PASS_RECEIVER_FALLBACK);
		return;
	}

	bool hybrid = false;
	const bool available = RB_ShadowMapMapOrHybridAvailableForPass(light, kind, &hybrid);
	if (global) {
		g_shadowMapGlobalPassHybrid = hybrid;
	}
	if (!available) {
		fallbackTail(SHADOW_MAP_PASS_STENCIL_ONLY);
		return;
	}

	shadowMapPassSchedule_s schedule = RB_ShadowMapSchedulePass(light, kind, point, translucent);
	// As used here, action 2 gives up the map for this pass, 1 takes a cached map, and otherwise
	// the map is rendered.
	if (schedule.action == 2) {
		fallbackTail(SHADOW_MAP_PASS_SCHEDULED_SKIP);
		return;
	}
	const bool moving = c != nullptr || d != nullptr;
	const bool pointCompose = RB_ShadowMapPointComposeAvailable();
	projectedShadowMapCacheEntry_t *entry = point ? nullptr : schedule.projectedEntry;
	pointShadowMapCacheEntry_t *slot = point ? schedule.pointEntry : nullptr;
	if (schedule.action == 1 && moving && point && !pointCompose) {
		// A cached cube cannot take this view's moving casters without compose: render the cube
		// whole into the scratch target rather than reuse a map without them.
		schedule.action = 0;
		schedule.cacheable = false;
		slot = nullptr;
		RB_ShadowMapUseScratchTarget(true);
	}

	bool reused = false;
	bool ok = true;
	// Nothing moves, so the cached map is taken as it lies; only its stamp of last use changes.
	if (schedule.action == 1 && !moving) {
		if (entry != nullptr) {
			entry->lastUsedFrame = backEnd.frameCount;
		}
		if (slot != nullptr) {
			slot->lastUsedFrame = backEnd.frameCount;
		}
		reused = true;
	} else if (schedule.action == 1) {
		// The cached static map with this view's moving casters over it, in the scratch target.
		shadowMapTimedPhase_s phase;
		RB_ShadowMapBeginTimedPhase(phase, light, kind, SHADOW_MAP_PHASE_RENDER);
		RB_ShadowMapUseScratchTarget(point);
		ok = PassRenderMap(point, a, b, c, d, SHADOW_MAP_RENDER_COMPOSE, entry, slot);
		if (ok) {
			if (entry != nullptr) {
				entry->lastUsedFrame = backEnd.frameCount;
			}
			if (slot != nullptr) {
				slot->lastUsedFrame = backEnd.frameCount;
			}
		}
		PassEndPhase(phase);
	} else {
		shadowMapTimedPhase_s phase;
		RB_ShadowMapBeginTimedPhase(phase, light, kind, SHADOW_MAP_PHASE_RENDER);
		const int cacheKind = RB_ShadowMapCachePassKind(light, kind);
		// With moving casters only the static ones go into the stored map, since a stored moving
		// caster would leave its shadow behind in later views. The moving ones are composed over
		// it further down.
		const bool staticOnly =
		    schedule.cacheable && moving && (point ? slot != nullptr && pointCompose : entry != nullptr);
		if (!point) {
			g_shadowMapWholeLightPassKind = cacheKind;
		}
		ok = PassRenderMap(point, a, b, c, d, staticOnly ? SHADOW_MAP_RENDER_STATIC_ONLY : SHADOW_MAP_RENDER_FULL, nullptr,
		               nullptr);
		// Put back whatever the outcome, so that the kind does not carry over to another render.
		g_shadowMapWholeLightPassKind = -1;
		PassEndPhase(phase);
		if (schedule.cacheable && (entry != nullptr || slot != nullptr)) {
			if (ok) {
				if (entry != nullptr) {
					PassStoreProjectedEntry(entry, light, cacheKind, schedule.signature);
				} else {
					PassStorePointEntry(slot, light, cacheKind, schedule.signature);
				}
				g_shadowMapStats.passesStored++;
				// The stored map lacks the moving casters, so this view needs a second render that
				// composes them over it in the scratch target. If that fails the pass fails, but
				// the static map stays stored.
				if (staticOnly) {
					RB_ShadowMapBeginTimedPhase(phase, light, kind, SHADOW_MAP_PHASE_RENDER);
					RB_ShadowMapUseScratchTarget(point);
					ok = PassRenderMap(point, a, b, c, d, SHADOW_MAP_RENDER_COMPOSE, entry, slot);
					PassEndPhase(phase);
				}
			} else if (entry != nullptr) {
				// The failed render may have written part of the map, so the entry must not be
				// found again under its old signature.
				entry->inUse = false;
			} else {
				slot->inUse = false;
			}
		}
	}

	if (!ok) {
		g_shadowMapStats.stencilFallbacks[k]++;
		g_shadowMapStats.renderFailures[k]++;
		fallbackTail(SHADOW_MAP_PASS_RENDER_FAIL);
		return;
	}
	// Moments are made only after a render in this pass. With a reused map the flag cleared at the
	// top stands.
	if (!reused && translucent && r_shadowMapTranslucentMoments.GetBool()) {
		// Without moments the receivers still take the depth map.
		if (point) {
			PassRenderPointMoments(light, translucentFirst, translucentSecond);
		} else {
			PassRenderProjectedMoments(translucentFirst, translucentSecond);
		}
	}

	const int result = reused ? SHADOW_MAP_PASS_CACHE_REUSE : SHADOW_MAP_PASS_MAPPED;
	// The caller draws the receivers from here on; the mapped-pass count and the receiver
	// fallbacks are left to it as well.
	if (deferReceivers) {
		g_shadowMapDeferredGlobalReportPending = true;
		g_shadowMapDeferredGlobalPassResult = result;
		g_shadowMapGlobalPassMapped = point ? 2 : 1;
		return;
	}
	shadowMapTimedPhase_s phase;
	RB_ShadowMapBeginTimedPhase(phase, light, kind,
	                            reused ? SHADOW_MAP_PHASE_REUSED_RECEIVERS : SHADOW_MAP_PHASE_FRESH_RECEIVERS);
	// Reset just before the draw, so that the check after it sees failures of this pass only.
	g_shadowMapMaskPrepareFailures = 0;
	// If the stencil cannot be prepared, the mapped draw is not tried at all and the whole chain
	// goes to the fallback at the end.
	const bool drawn = RB_ShadowMapPrepareMappedReceiverStencil(light, kind, hybrid) && PassDrawMappedReceivers(point, receivers);
	PassEndPhase(phase);
	if (drawn) {
		g_shadowMapStats.mappedPasses[k]++;
		RB_ShadowMapTrackWrappedCustomGLSLReceivers(light, kind, receivers);
		RB_ShadowMapDrawReceiverFallbacks(light, kind, primary, secondary, receivers, true);
		// Receivers whose preparation failed during the mapped draw are still unlit; their own
		// filter sends just them through the volumes.
		if (g_shadowMapMaskPrepareFailures > 0) {
			RB_ShadowMapStencilFallbackFiltered(primary, secondary, receivers, RB_SurfaceShadowMapReceiverPrepareFailed);
		}
		report(result);
		return;
	}
	g_shadowMapStats.stencilFallbacks[k]++;
	g_shadowMapStats.maskFailures[k]++;
	report(SHADOW_MAP_PASS_MASK_FAIL);
	RB_ShadowMapMarkStencilFallbackSticky(light);
	PassStencilFallbackTimed(light, kind, primary, secondary, receivers);
}
