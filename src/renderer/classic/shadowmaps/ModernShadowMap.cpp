/*
 * Reserves a run of atlas tiles for one light, draws its casters with the classic passes, copies
 * the result into those tiles and then marks the descriptor ready. The order is fixed: check the
 * request, reserve, save state, install the scratch targets, render, compare the result with the
 * descriptor, copy, restore, publish. The classic passes take their targets and light from
 * globals, so the save and prepare steps swap those globals and the restore step puts them back.
 * No path may return between save and restore, because GL's attribute and matrix stacks have to be
 * popped once for each push.
 */
#include "renderer/classic/shadowmaps/ModernShadowMap.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/shadowmaps/PointShadowMap.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const int MODERN_POINT_TILES = 6;
// An absolute tolerance for each plane component, not one scaled by its size.
const float MODERN_PLANE_TOLERANCE = 1e-5f;

// What the render changes of the back end and GL, kept to be given back on every path.
struct savedModernState_s {
	const viewDef_s *viewDef;
	const viewLight_s *vLight;
	kaRenderTexture *renderTargets[2];
	// Held by value, because the projected prepass writes its result into the one global state.
	shadowMapProjectedLightState_s projectedState;
	projectedShadowMapCacheEntry_t *projectedEntry;
	pointShadowMapCacheEntry_t *pointEntry;
	kaImage *projectedDepth;
	kaRenderTexture *projectedTarget;
	kaImage *pointColor;
	kaImage *pointDepth;
	kaRenderTexture *pointTarget;
	int slotOriginX;
	int slotOriginY;
	// GL's pop gives the units their bindings back; the back end's record of them must follow.
	trackedTextureUnit textureUnits[MAX_TRACKED_TEXTURE_UNITS];
	// Read from GL, since the attribute stacks hold neither the framebuffer bindings nor the
	// current program.
	GLint readFramebuffer;
	GLint drawFramebuffer;
	GLint program;
	GLint matrixMode;
};

bool ModernImageUsable(const kaImage *image) {
	return image != nullptr && image->IsLoaded() && !image->defaulted;
}

// The generation tells a texture that was reallocated from the one the atlas was set up with, even
// when the kaImage pointer is the same. It is checked before the render and again after it.
bool ModernAtlasUnchanged(const modernReceiverAtlas_t &atlas) {
	return ModernImageUsable(atlas.image) && atlas.image->storageGeneration == atlas.imageGeneration;
}

void ModernUseProgram(GLuint program) {
	if (glUseProgramObjectARB != nullptr) {
		glUseProgramObjectARB(program);
	} else if (glUseProgram != nullptr) {
		glUseProgram(program);
	}
}

// Must be paired with one RestoreModernState, which pops the attribute, client and matrix stacks
// pushed here. The queries come before the pushes, so they see the executor's own values.
void SaveModernState(savedModernState_s &saved) {
	saved.viewDef = backEnd.viewDef;
	saved.vLight = backEnd.vLight;
	saved.renderTargets[0] = backEnd.currentRenderTargets[0];
	saved.renderTargets[1] = backEnd.currentRenderTargets[1];
	saved.projectedState = g_projectedShadowMapState;
	saved.projectedEntry = g_activeProjectedShadowMapCache;
	saved.pointEntry = g_activePointShadowMapCache;
	saved.projectedDepth = g_shadowMapDepthImage;
	saved.projectedTarget = g_shadowMapRenderTexture;
	saved.pointColor = g_pointShadowMapColorImage;
	saved.pointDepth = g_pointShadowMapDepthImage;
	saved.pointTarget = g_pointShadowMapRenderTexture;
	saved.slotOriginX = g_shadowMapActiveSlotOriginX;
	saved.slotOriginY = g_shadowMapActiveSlotOriginY;
	std::memcpy(saved.textureUnits, backEnd.textureUnits, sizeof(saved.textureUnits));

	saved.readFramebuffer = 0;
	saved.drawFramebuffer = 0;
	saved.program = 0;
	saved.matrixMode = GL_MODELVIEW;
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved.readFramebuffer);
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved.drawFramebuffer);
	glGetIntegerv(GL_CURRENT_PROGRAM, &saved.program);
	glGetIntegerv(GL_MATRIX_MODE, &saved.matrixMode);
	glPushAttrib(GL_ALL_ATTRIB_BITS);
	glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
	// The passes bind buffers through the vertex cache, whose record may not match what the
	// executor left bound; forgetting it forces real binds.
	vertexCache.InvalidateBufferBindings();
	glMatrixMode(GL_PROJECTION);
	glPushMatrix();
	glMatrixMode(GL_MODELVIEW);
	glPushMatrix();
}

// The classic caster prepass's starting state, drawing into the scratch targets.
void PrepareModernPrepass(const viewDef_s *view, const viewLight_s *light) {
	// The passes read the view and light from backEnd, so both are set here and not handed over as
	// arguments.
	backEnd.viewDef = view;
	backEnd.vLight = light;
	// With no view target recorded, the point pass ends by binding the default framebuffer. That
	// is harmless to the executor because RestoreModernState rebinds its framebuffers afterwards.
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderTargets[1] = nullptr;
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	glEnableClientState(GL_VERTEX_ARRAY);
	// The point pass limits its clears and blits with a scissor rectangle, which has an effect
	// only while the test is on.
	glEnable(GL_SCISSOR_TEST);
	glClearDepth(1.0);
	// The modern executor switches units and binds textures behind the back end's record.
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);
	glDisableClientState(GL_NORMAL_ARRAY);
	if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
		// An impossible texture number keeps the bind from looking redundant against a stale
		// record.
		backEnd.textureUnits[0].current2DMap = -1;
		globalImages->whiteImage->Bind();
	}
	// No cache entry is active and the targets are the scratch ones, so the prepass does not draw
	// over a map that the classic path keeps in a cache slot.
	g_activeProjectedShadowMapCache = nullptr;
	g_activePointShadowMapCache = nullptr;
	g_shadowMapDepthImage = g_shadowMapScratchDepthImage;
	g_shadowMapRenderTexture = g_shadowMapScratchRenderTexture;
	g_pointShadowMapColorImage = g_pointShadowMapScratchColorImage;
	g_pointShadowMapDepthImage = g_pointShadowMapScratchDepthImage;
	g_pointShadowMapRenderTexture = g_pointShadowMapScratchRenderTexture;
	// CopyModernTiles reads its source tiles from the corner (0, 0), so the prepass must not be
	// offset into a slot.
	g_shadowMapActiveSlotOriginX = 0;
	g_shadowMapActiveSlotOriginY = 0;
}

void RestoreModernState(const savedModernState_s &saved) {
	// Each matrix stack is popped in its own mode; the saved mode is set only after both pops.
	glMatrixMode(GL_MODELVIEW);
	glPopMatrix();
	glMatrixMode(GL_PROJECTION);
	glPopMatrix();
	glMatrixMode(GLenum(saved.matrixMode));
	if (glBindFramebuffer != nullptr) {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(saved.readFramebuffer));
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(saved.drawFramebuffer));
	}
	// After the framebuffers: the popped draw and read buffers belong to them.
	glPopClientAttrib();
	glPopAttrib();
	// The client pop has just changed the array buffer bindings behind the vertex cache's back.
	vertexCache.InvalidateBufferBindings();
	ModernUseProgram(GLuint(saved.program));
	backEnd.currentSpace = nullptr;
	// This wipes the state the prepass produced, so whatever needs it, such as the plane check and
	// the copy's atlasGrid, has to run before the restore.
	g_projectedShadowMapState = saved.projectedState;
	backEnd.viewDef = saved.viewDef;
	backEnd.vLight = saved.vLight;
	backEnd.currentRenderTargets[0] = saved.renderTargets[0];
	backEnd.currentRenderTargets[1] = saved.renderTargets[1];
	g_activeProjectedShadowMapCache = saved.projectedEntry;
	g_activePointShadowMapCache = saved.pointEntry;
	g_shadowMapDepthImage = saved.projectedDepth;
	g_shadowMapRenderTexture = saved.projectedTarget;
	g_pointShadowMapColorImage = saved.pointColor;
	g_pointShadowMapDepthImage = saved.pointDepth;
	g_pointShadowMapRenderTexture = saved.pointTarget;
	g_shadowMapActiveSlotOriginX = saved.slotOriginX;
	g_shadowMapActiveSlotOriginY = saved.slotOriginY;
	RB_SetSurfaceWinding(nullptr);
	backEnd.currentScissor.Clear();
	std::memcpy(backEnd.textureUnits, saved.textureUnits, sizeof(backEnd.textureUnits));
	RB_InvalidateTextureBindingCache();
	// No unit has this number, so the next GL_SelectTexture has to issue its call.
	backEnd.currentTextureUnit = -1;
	GL_ClearStateDelta();
	R_GLStateCache_InvalidateAll("current shadow caster prepass");
}

// The projected map's state as the descriptor planned it: its tile edge, its cascades and their
// clip planes.
bool ProjectedStateMatches(const modernShadowLightDescriptor_s &descriptor) {
	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	if (g_shadowMapRenderTexture == nullptr || !state.valid || state.tileSize != descriptor.resolution ||
	    state.cascadeCount != descriptor.cascadeCount) {
		return false;
	}
	for (int k = 0; k < state.cascadeCount; k++) {
		for (int p = 0; p < 4; p++) {
			for (int i = 0; i < 4; i++) {
				const float have = state.projectedClipPlanes[k][p][i];
				// Written as a negated "within tolerance" so that a NaN on either side counts as a
				// mismatch; a plain "greater than" test would let it through.
				if (!(std::fabs(have - descriptor.projectedClipPlanes[k][p][i]) <= MODERN_PLANE_TOLERANCE)) {
					return false;
				}
			}
		}
	}
	return true;
}

// A cube the copy can read: colour faces, and of the tile's edge, or the tiles would hold texels
// from outside the face or only part of it.
bool PointCubeCopyable(const modernShadowLightDescriptor_s &descriptor) {
	// The point pass may run with a depth-only cube, which has no colour face to read; the light
	// then fails here.
	const kaRenderTexture *target = g_pointShadowMapRenderTexture;
	return target != nullptr && target->NumColorImages() > 0 && ModernImageUsable(g_pointShadowMapColorImage) &&
	       target->GetWidth() == descriptor.resolution && target->GetHeight() == descriptor.resolution;
}

// The tiles first .. first + count - 1 of the atlas from the scratch targets; false after a GL error.
bool CopyModernTiles(modernShadowLightDescriptor_s &descriptor, const modernReceiverAtlas_t &atlas, int first,
                     int count, int tilesPerSide) {
	R_GLStateCache_InvalidateAll("current shadow copy");
	const int edge = descriptor.resolution;
	const float atlasEdge = float(atlas.edge);
	// A grid of 0 or 1 means a single column; the floor of 1 also keeps the modulo and division
	// below defined.
	const int sourceGrid = g_projectedShadowMapState.atlasGrid > 1 ? g_projectedShadowMapState.atlasGrid : 1;
	bool ok = true;
	modernAtlasTransferScope_t scope;
	// A raw bind that backEnd's record does not see; the restore puts GL and the record back
	// together.
	glBindTexture(GL_TEXTURE_2D, GLuint(atlas.image->texnum));
	for (int i = 0; i < count; i++) {
		const int tile = first + i;
		const int x = (tile % tilesPerSide) * edge;
		const int y = (tile / tilesPerSide) * edge;
		int sourceX = 0, sourceY = 0;
		if (descriptor.isPointLight) {
			// Each cube face is a separate attachment, so the face is chosen by the bind and the
			// source corner stays at (0, 0).
			if (!g_pointShadowMapRenderTexture->MakeCurrent(i)) {
				return false;
			}
			glReadBuffer(GL_COLOR_ATTACHMENT0);
		} else {
			if (!g_shadowMapRenderTexture->MakeCurrent()) {
				return false;
			}
			// The projected map is read from depth, so no colour buffer is selected.
			glReadBuffer(GL_NONE);
			sourceX = (i % sourceGrid) * edge;
			sourceY = (i / sourceGrid) * edge;
		}
		glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x, y, sourceX, sourceY, edge, edge);
		const GLenum error = glGetError();
		if (error != GL_NO_ERROR) {
			common->Warning("Current shadow map copy failed (light=%d face=%d GL=0x%x)", descriptor.lightIndex, i,
			                unsigned(error));
			ok = false;
			if (descriptor.isPointLight) {
				return false;
			}
		}
		if (!descriptor.isPointLight) {
			// Stored as minimum and maximum corners in 0..1 of the atlas: tile 7 of the example
			// above gives 0.75, 0.25, 1.0, 0.5. Point lights get no rectangles; their faces follow
			// from receiverFirstTile and receiverColumns.
			float *rect = descriptor.atlasSlotRects[i];
			rect[0] = float(x) / atlasEdge;
			rect[1] = float(y) / atlasEdge;
			rect[2] = float(x + edge) / atlasEdge;
			rect[3] = float(y + edge) / atlasEdge;
		}
		if (!ok) {
			return false;
		}
	}
	return true;
}

} // namespace

bool RB_ModernShadowMapRender(const viewDef_s *view, modernShadowLightDescriptor_s *descriptor) {
	if (descriptor == nullptr) {
		return false;
	}
	// Cleared before the first check, so every early return below leaves the light marked as not
	// ready.
	descriptor->receiverReady = false;

	// Which atlas and how many tiles.
	const bool point = descriptor->isPointLight;
	modernReceiverAtlas_t &atlas = point ? modernPointReceiverAtlas : modernProjectedReceiverAtlas;
	const int count = point ? MODERN_POINT_TILES : descriptor->cascadeCount;

	// Preconditions.
	if (view == nullptr || view != modernShadowMapView || modernShadowMapFrame != backEnd.frameCount ||
	    descriptor->light == nullptr || !ModernAtlasUnchanged(atlas)) {
		return false;
	}
	const int edge = descriptor->resolution;
	// The edge is tested before it is used as a divisor, and the cascade limit bounds the index
	// into the per-cascade arrays of the descriptor.
	if (edge <= 0 || atlas.tileEdge != edge || count < 1 || (!point && count > SHADOW_MAP_MAX_CASCADES)) {
		return false;
	}
	const int tilesPerSide = atlas.edge / edge;
	const int first = atlas.reservedTiles;
	// The sum is made in 64 bits so it cannot overflow. With 4 tiles a side there are 16: a point
	// light fits at first = 10 (10 + 6 = 16) but not at 11. Nothing is reserved when it does not
	// fit.
	if (tilesPerSide < 1 || first < 0 || int64_t(first) + count > int64_t(tilesPerSide) * tilesPerSide) {
		return false;
	}

	// The tiles are this light's for the rest of the frame, whatever follows.
	atlas.reservedTiles = first + count;

	savedModernState_s saved;
	SaveModernState(saved);
	const viewLight_s *light = descriptor->light;
	PrepareModernPrepass(view, light);

	bool ok;
	if (point) {
		// The cube is inspected only after a successful render, since the pass itself settles
		// which target is installed. Full mode with no cache slot draws all four caster chains.
		ok = RB_RenderPointShadowMap(light->staticGlobalCasters, light->staticLocalCasters, light->dynamicGlobalCasters,
		                             light->dynamicLocalCasters, SHADOW_MAP_RENDER_FULL, nullptr) &&
		     PointCubeCopyable(*descriptor);
	} else {
		ok = RB_RenderShadowMap(light->staticGlobalCasters, light->staticLocalCasters, light->dynamicGlobalCasters,
		                        light->dynamicLocalCasters, SHADOW_MAP_RENDER_FULL, nullptr) &&
		     ProjectedStateMatches(*descriptor);
	}
	if (ok) {
		ok = CopyModernTiles(*descriptor, atlas, first, count, tilesPerSide);
	}

	// Reached on success and failure alike.
	RestoreModernState(saved);

	// Published only into the atlas it was copied into: a begin or a reallocation since then
	// leaves the tiles to another frame or another image.
	if (!ok || modernShadowMapFrame != backEnd.frameCount || !ModernAtlasUnchanged(atlas)) {
		return false;
	}
	// Counts only the tiles that hold a finished map, while reservedTiles also counts those of
	// lights that failed.
	atlas.publishedTiles += count;
	descriptor->receiverReady = true;
	descriptor->receiverFirstTile = first;
	descriptor->receiverColumns = tilesPerSide;
	if (point) {
		descriptor->pointCubeValid = true;
		descriptor->pointCubeContentFrame = backEnd.frameCount;
	} else {
		descriptor->atlasSlotValid = true;
		descriptor->atlasSlotContentFrame = backEnd.frameCount;
	}
	// The receiver atlas's identity: its allocation generation.
	descriptor->atlasSlotContentKey = atlas.imageGeneration;
	return true;
}
