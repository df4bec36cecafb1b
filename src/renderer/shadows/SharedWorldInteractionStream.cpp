/*
 * Issues the GL work for interaction records that were prepared beforehand: lit surfaces with or
 * without shadow maps, stencil volumes, and the casters drawn into maps. Map passes are first
 * given an image and target, whose identity is captured, and are later compared with their cache
 * entry before the map is used. The draws take matrices and vectors from the records, not from the
 * back end's current space, and change shared GL state as they go. Interaction state must
 * therefore be set up again after stencil volumes, and an aborted map transaction must restore
 * both GL and the back end's tracked state.
 */
#include "renderer/shadows/SharedWorldInteractionStream.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include <cmath>

#include "lib/geometry/DrawVert.h"

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/interactions/ARB2InteractionDraw.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const GLuint VP_INTERACTION = 1;
const GLuint FP_INTERACTION = 11;

// Gives -1 when there is no current light or it has no definition.
int CurrentLightIndex() {
	const viewLight_s *light = backEnd.vLight;
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

const GLuint VP_STENCIL_SHADOW = 5;
const int SHADOW_LIGHT_ORIGIN_PARM = 4;

// The element binding follows the prepared index source: a GL buffer, or client memory.
void BindPreparedIndexes(const vertCache_s *cache, bool useIndexBuffer) {
	// Without an index buffer the element binding must be cleared, or GL would read a client
	// address as an offset into whatever buffer is still bound.
	if (useIndexBuffer && cache != nullptr && cache->bufferName != 0) {
		vertexCache.BindIndexBuffer(cache->bufferName);
	} else {
		vertexCache.UnbindIndex();
	}
}

// The record's rectangle becomes the back end's current scissor and the GL scissor, placed at the
// view's viewport origin.
void PreparedScissor(const int32_t rect[4], const classicInteractionDomainView_s *view, bool makeCurrent = true) {
	// The tracked rectangle is kept relative to the viewport, while GL gets window coordinates. A
	// caller that manages the tracked one itself passes makeCurrent as false.
	if (makeCurrent) {
		backEnd.currentScissor.left = int16_t(rect[0]);
		backEnd.currentScissor.bottom = int16_t(rect[1]);
		backEnd.currentScissor.right = int16_t(rect[2]);
		backEnd.currentScissor.top = int16_t(rect[3]);
	}
	// Both edges are inside the rectangle, hence the + 1: left 10 and right 19 give a width of 10.
	glScissor(view->viewport[0] + rect[0], view->viewport[1] + rect[1], rect[2] - rect[0] + 1, rect[3] - rect[1] + 1);
}

} // namespace

// Turns a domain handle into an image in two steps: the record must describe a loaded, static
// texture, and the live image must still be what was recorded. Null means the primitive cannot use
// it.
const kaImage *RB_SharedWorldInteractionGLResolveTexture(classicDomainTextureHandle handle) {
	const classicInteractionDomainTexture_s *entry = R_ClassicInteractionDomain_ResolveTexture(handle);
	if (entry == nullptr || entry->image == nullptr || !entry->loaded || entry->defaulted || entry->dynamic ||
	    entry->textureObject == 0) {
		return nullptr;
	}
	const kaImage *image = entry->image;
	// The name alone is not enough, since GL may hand a freed name to another texture; the
	// identity stamp, size and type must agree as well.
	if (!image->IsLoaded() || image->defaulted || image->texnum != entry->textureObject ||
	    ClassicDomain_ImageIdentityStamp(image) != entry->identityStamp || image->opts.width != entry->width ||
	    image->opts.height != entry->height ||
	    (image->opts.textureType != TT_2D && image->opts.textureType != TT_CUBIC)) {
		return nullptr;
	}
	return image;
}

// Decides whether the current light may render its map in this view. A limit of 0 or less admits
// everyone; otherwise the budget is checked first, and then, if an admission list is active, the
// light has to be on it.
bool RB_SharedWorldInteractionGLMapUpdateAdmitted() {
	const int limit = r_shadowMapMaxUpdatesPerView.GetInteger();
	if (limit <= 0) {
		return true;
	}
	// The transaction resets the statistics at its start, so this counts the view's renders.
	if (g_shadowMapStats.passesRendered >= limit) {
		// The budget binds admitted lights too: with a limit of 4, a fifth pass is refused even if
		// its light is listed.
		return false;
	}
	if (!g_shadowMapAdmissionsActive) {
		return true;
	}
	const int lightIndex = CurrentLightIndex();
	// Clamped so that a wrong count cannot read past the index array.
	const int count = std::clamp(g_shadowMapAdmittedLightCount, 0, SHADOW_MAP_MAX_ADMISSIONS);
	for (int i = 0; i < count; i++) {
		if (g_shadowMapAdmittedLightIndexes[i] == lightIndex) {
			return true;
		}
	}
	return false;
}

// Sets what the ARB interaction draws expect. DrawShadowRange switches off the colour array,
// attributes 8-11 and the fragment program and leaves them off, so this has to run again before
// lit surfaces that follow volumes.
void RB_SharedWorldInteractionGLBeginInteractionState() {
	// The stencil volumes write vertex parameter 4 straight to GL, the same parameter that holds
	// the local light origin here, so remembered values no longer count.
	RB_ARB2_ClearEnvParamCache();
	R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, VP_INTERACTION, "interaction vertex program", true);
	R_BindARBProgram(GL_FRAGMENT_PROGRAM_ARB, FP_INTERACTION, "interaction fragment program", true);
	glEnable(GL_VERTEX_PROGRAM_ARB);
	glEnable(GL_FRAGMENT_PROGRAM_ARB);
	// Only 8-11 feed the interaction program beside position and colour; an array left on by an
	// earlier pass would still be fetched by the draws.
	for (const GLuint attribute : {1u, 2u, 5u, 6u, 7u}) {
		GL_DisableVertexAttribArray(attribute);
	}
	for (GLuint attribute = 8; attribute <= 11; attribute++) {
		GL_EnableVertexAttribArray(attribute);
	}
	glEnableClientState(GL_COLOR_ARRAY);
	// DrawShadowRange also unbinds the specular table from unit 6.
	GL_SelectTextureNoClient(6);
	if (globalImages != nullptr && globalImages->specularTableImage != nullptr) {
		globalImages->specularTableImage->Bind();
	}
}

// Leaves a half-done map pass: the view's target, viewport and projection come back first, then
// the captured GL state, and last the back end's tracking is reset. The view may be null; its
// viewport and matrix are then left alone.
void RB_SharedWorldInteractionGLAbortMapTransaction(const viewDef_s *viewDef) {
	kaRenderTexture *target = backEnd.currentRenderTargets[0];
	// If the view had no render target, or it cannot be made current, drawing goes back to the
	// default framebuffer.
	if (target == nullptr || !target->MakeCurrent()) {
		kaRenderTexture::BindNull();
	}
	const viewDef_s *saved = backEnd.viewDef;
	if (viewDef != nullptr) {
		// The viewport restore takes no argument and works from the back end's view, so the given
		// one is lent to it for the call.
		backEnd.viewDef = viewDef;
		RB_ShadowMapRestoreViewViewport();
		backEnd.viewDef = saved;
		// Caster draws load their own projection, so the view's is loaded again. Model-view is
		// left selected because the draws call glLoadMatrixf without choosing a mode.
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(viewDef->projectionMat);
		glMatrixMode(GL_MODELVIEW);
	}
	// Writes are opened before the capture is considered, so an abort without captured state does
	// not leave colour or depth masked.
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDepthMask(GL_TRUE);
	glUseProgramObjectARB(0);
	const rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	if (p.glStateSaved) {
		const auto setEnable = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
		setEnable(GL_BLEND, p.savedBlend);
		setEnable(GL_DEPTH_TEST, p.savedDepthTest);
		setEnable(GL_SCISSOR_TEST, p.savedScissorTest);
		setEnable(GL_STENCIL_TEST, p.savedStencilTest);
		setEnable(GL_CULL_FACE, p.savedCullFace);
		glDepthMask(p.savedDepthMask ? GL_TRUE : GL_FALSE);
		glColorMask(p.savedColorMask[0], p.savedColorMask[1], p.savedColorMask[2], p.savedColorMask[3]);
		glClearColor(p.savedClearColor[0], p.savedClearColor[1], p.savedClearColor[2], p.savedClearColor[3]);
	}
	// The back end's caches are told that GL changed behind them. The captured culling mode is
	// believed only while culling was on: with it off, a cached mode would make the next GL_Cull of
	// that mode leave culling off.
	backEnd.currentSpace = nullptr;
	// The winding was set for a surface whose space is now forgotten.
	RB_SetSurfaceWinding(nullptr);
	backEnd.currentScissor.Clear();
	backEnd.faceCulling = CULL_UNKNOWN;
	// The range test keeps an unset or two-sided-less value out of GL_Cull: just 0, 1 and 2 are
	// modes here.
	if (p.glStateSaved && p.savedCullFace && p.savedCull >= 0 && p.savedCull < 3) {
		GL_Cull(p.savedCull);
	}
	// No unit is numbered -1, so the select below cannot be skipped as already current.
	backEnd.currentTextureUnit = -1;
	GL_ClearStateDelta();
	GL_SelectTexture(0);
}

namespace {

// The edge a projected light renders: its grid of tiles.
int ProjectedSpan(const shadowMapProjectedLightState_s &state) {
	// Multiplied in 64 bits: a grid of 2 with tiles of 512 gives 1024, and a product beyond 32
	// bits gives 0, which the cache assignment refuses.
	const int64_t span = int64_t(std::max(state.atlasGrid, 1)) * state.tileSize;
	return span > 0 && span <= INT32_MAX ? int(span) : 0;
}

// Picks the image the receivers will read, so that capture and later checks look at the same one.
kaImage *SampledImage(const rbSharedWorldInteractionGLPreparedMapPass_s *pass) {
	if (pass->point) {
		// The receivers compare against the depth cube when the pass compares depth, and read the
		// packed colour cube otherwise.
		const bool compares = pass->pass != nullptr && pass->pass->pointSettings.depthCompare != 0;
		if (compares && pass->pointDepthImage != nullptr) {
			return pass->pointDepthImage;
		}
		// Each cube stands in when the other is absent; the result is null if neither exists.
		return pass->pointColorImage != nullptr ? pass->pointColorImage : pass->pointDepthImage;
	}
	return pass->depthImage;
}

// A reallocated image can keep its texture name, so the storage generation is compared as well.
// The type must match too: a cube for point lights, a flat texture otherwise.
bool SampledImageUnchanged(const rbSharedWorldInteractionGLPreparedMapPass_s *pass) {
	const kaImage *image = SampledImage(pass);
	return image != nullptr && image->IsLoaded() && uint32_t(image->texnum) == pass->sampledTexnum &&
	       image->storageGeneration == pass->sampledGeneration &&
	       image->opts.textureType == (pass->point ? TT_CUBIC : TT_2D);
}

} // namespace

// Records what the map looks like now, for SampledImageUnchanged to compare later. Images and
// render target must already be assigned, and a false result leaves the captured fields as they
// were.
bool RB_SharedWorldInteractionGLCaptureMapResource(rbSharedWorldInteractionGLPreparedMapPass_s *pass) {
	if (pass == nullptr) {
		return false;
	}
	const kaImage *image = SampledImage(pass);
	if (image == nullptr || !image->IsLoaded() || image->texnum == 0 || image->defaulted ||
	    image->opts.textureType != (pass->point ? TT_CUBIC : TT_2D) ||
	    pass->renderTarget == nullptr || pass->renderTarget->GetWidth() <= 0 || pass->renderTarget->GetHeight() <= 0) {
		return false;
	}
	pass->sampledGeneration = image->storageGeneration;
	pass->sampledTexnum = uint32_t(image->texnum);
	// The sizes come from the real target and replace any the caller set.
	pass->atlasWidth = pass->renderTarget->GetWidth();
	pass->atlasHeight = pass->renderTarget->GetHeight();
	return true;
}

// Points the pass at a cached cube map. Every projected field is cleared, because a pass may be
// assigned again with another kind. If the final capture fails the fields are already changed, so
// a false result means the pass must not be drawn from.
bool RB_SharedWorldInteractionGLAssignPointCacheResource(rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                         pointShadowMapCacheEntry_t *entry) {
	if (pass == nullptr || entry == nullptr || entry->depthImage == nullptr || entry->renderTexture == nullptr ||
	    entry->faceSize <= 0) {
		return false;
	}
	pass->point = true;
	pass->pointEntry = entry;
	pass->projectedEntry = nullptr;
	pass->pointColorImage = entry->colorImage;
	pass->pointDepthImage = entry->depthImage;
	pass->depthImage = nullptr;
	pass->renderTarget = entry->renderTexture;
	pass->atlasWidth = pass->atlasHeight = entry->faceSize;
	// A cube has no atlas position: the slot is the whole face.
	pass->slotX = pass->slotY = 0;
	pass->slotSize = entry->faceSize;
	pass->scratch = false;
	return RB_SharedWorldInteractionGLCaptureMapResource(pass);
}

// Points the pass at its entry's block in the shared depth atlas. The pass's projected state
// should be set beforehand, since it decides the edge; without a record the entire block is taken.
bool RB_SharedWorldInteractionGLAssignProjectedCacheResource(rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                             projectedShadowMapCacheEntry_t *entry) {
	const int cell = g_shadowMapAtlasCellSize;
	if (pass == nullptr || entry == nullptr || g_shadowMapAtlasDepthImage == nullptr ||
	    g_shadowMapAtlasRenderTexture == nullptr || cell <= 0 || entry->span <= 0 || entry->cellX < 0 ||
	    entry->cellY < 0) {
		return false;
	}
	pass->point = false;
	pass->projectedEntry = entry;
	pass->pointEntry = nullptr;
	pass->pointColorImage = pass->pointDepthImage = nullptr;
	pass->depthImage = g_shadowMapAtlasDepthImage;
	pass->renderTarget = g_shadowMapAtlasRenderTexture;
	pass->atlasWidth = g_shadowMapAtlasRenderTexture->GetWidth();
	pass->atlasHeight = g_shadowMapAtlasRenderTexture->GetHeight();
	// Entries are placed in cells and passes in texels: cell 3 with cells of 512 starts at 1536.
	pass->slotX = entry->cellX * cell;
	pass->slotY = entry->cellY * cell;
	// The light's rendered edge: the tiles of its grid, inside the entry's block of cells.
	pass->slotSize = pass->pass != nullptr ? ProjectedSpan(pass->pass->projectedState) : entry->span * cell;
	// A light may use less than its block but not more. With a span of 2 and cells of 512 the
	// block is 1024 wide, so a grid of 3 tiles of 384, 1152 texels, is refused.
	if (pass->slotSize <= 0 || pass->slotSize > entry->span * cell) {
		return false;
	}
	pass->scratch = false;
	// The block must lie inside the atlas, or the receivers would sample outside their map.
	if (int64_t(pass->slotX) + pass->slotSize > pass->atlasWidth ||
	    int64_t(pass->slotY) + pass->slotSize > pass->atlasHeight) {
		return false;
	}
	return RB_SharedWorldInteractionGLCaptureMapResource(pass);
}

// Tells whether the cube still holds the map this pass planned. It is checked from the outside in:
// the sampled image, the target's size, then the entry's key and identities.
bool RB_SharedWorldInteractionGLPointEntryMatches(const rbSharedWorldInteractionGLPreparedMapPass_s *pass) {
	if (pass == nullptr || !pass->point || !SampledImageUnchanged(pass) || pass->renderTarget == nullptr) {
		return false;
	}
	const kaRenderTexture *target = pass->renderTarget;
	// The target must be as large as the captured size and exactly one face, as a point map never
	// shares its target.
	if (target->GetWidth() != pass->atlasWidth || target->GetHeight() != pass->atlasHeight ||
	    target->GetWidth() != pass->slotSize || target->GetHeight() != pass->slotSize) {
		return false;
	}
	// A scratch map belongs to no entry, so there is no key to compare, and one that still names
	// an entry is refused.
	if (pass->scratch) {
		return pass->pointEntry == nullptr;
	}
	const pointShadowMapCacheEntry_t *entry = pass->pointEntry;
	if (entry == nullptr || !entry->inUse || pass->pass == nullptr) {
		return false;
	}
	const classicInteractionPointSettings_s &settings = pass->pass->pointSettings;
	// The origin and far distance are compared exactly: a light that moved at all needs a new map.
	// The colour cube may be absent, but the depth cube may not, and each must keep the storage
	// generation stored with the entry.
	return entry->lightIndex == pass->lightIndex && entry->passKind == pass->cachePassKind &&
	       entry->lightClass == pass->pass->lightClass && entry->signature == int(pass->signature) &&
	       entry->faceSize == settings.faceSize && entry->faceSize == pass->slotSize &&
	       entry->highPrecision == (settings.highPrecision != 0) && entry->depthCompare == (settings.depthCompare != 0) &&
	       entry->lightOrigin[0] == settings.origin[0] && entry->lightOrigin[1] == settings.origin[1] &&
	       entry->lightOrigin[2] == settings.origin[2] && entry->farDistance == settings.farDistance &&
	       entry->colorImage == pass->pointColorImage && entry->depthImage == pass->pointDepthImage &&
	       (entry->colorImage == nullptr || entry->colorImage->storageGeneration == entry->colorIdentity) &&
	       entry->depthImage != nullptr && entry->depthImage->storageGeneration == entry->depthIdentity &&
	       entry->renderTexture == pass->renderTarget;
}

// The projected counterpart: besides image and target, the block's position and the full cascade
// state must still agree.
bool RB_SharedWorldInteractionGLProjectedEntryMatches(const rbSharedWorldInteractionGLPreparedMapPass_s *pass) {
	// The order matters: SampledImageUnchanged has shown that the depth image is not null before
	// its format is read.
	if (pass == nullptr || pass->point || pass->pass == nullptr || !SampledImageUnchanged(pass) ||
	    pass->renderTarget == nullptr || pass->depthImage->opts.format != FMT_DEPTH) {
		return false;
	}
	const shadowMapProjectedLightState_s &state = pass->pass->projectedState;
	if (pass->renderTarget->GetWidth() != pass->atlasWidth || pass->renderTarget->GetHeight() != pass->atlasHeight ||
	    pass->slotSize != ProjectedSpan(state)) {
		return false;
	}
	if (pass->scratch) {
		// A scratch map starts at the corner and fills its whole target, unlike a block inside the
		// atlas.
		return pass->projectedEntry == nullptr && pass->slotX == 0 && pass->slotY == 0 &&
		       pass->atlasWidth == pass->slotSize && pass->atlasHeight == pass->slotSize;
	}
	const projectedShadowMapCacheEntry_t *entry = pass->projectedEntry;
	// The span is rounded up to whole cells: an edge of 1000 with cells of 512 needs (1000 + 511)
	// / 512 = 2. The states are compared byte by byte, so the entry has to hold a plain copy; any
	// differing byte makes the map count as stale.
	const int cell = g_shadowMapAtlasCellSize;
	// The entry must hold this light's map of this very state, in the block the pass samples.
	return entry != nullptr && entry->inUse && cell > 0 && entry->lightIndex == pass->lightIndex &&
	       entry->passKind == pass->cachePassKind && entry->lightClass == pass->pass->lightClass &&
	       entry->signature == int(pass->signature) && entry->atlasIdentity == pass->sampledGeneration &&
	       entry->state.valid && entry->tileSize == state.tileSize && entry->tilesPerSide == state.atlasGrid &&
	       entry->cascadeCount == state.cascadeCount && std::memcmp(&entry->state, &state, sizeof(state)) == 0 &&
	       pass->depthImage == g_shadowMapAtlasDepthImage && pass->renderTarget == g_shadowMapAtlasRenderTexture &&
	       entry->span == (pass->slotSize + cell - 1) / cell && entry->cellX * cell == pass->slotX &&
	       entry->cellY * cell == pass->slotY;
}

namespace {

// Shared entry test of both lit draws. It covers what they follow without asking again; the index
// data is not examined.
bool PrimitiveDrawable(const rbSharedWorldInteractionGLPreparedPrimitive_s *prepared) {
	// A buffer's first byte is address 0: the entry, not the address, says there is data.
	return prepared != nullptr && prepared->primitive != nullptr && prepared->primitive->drawSurf != nullptr &&
	       (prepared->vertexCache != nullptr || prepared->vertexData != nullptr);
}

} // namespace

namespace {

// The primitive's clip rectangle, as the domain recorded it for the surface.
void PrimitiveScissor(const rbSharedWorldInteractionGLPreparedPrimitive_s &prepared,
                      const classicInteractionDomainView_s *view, bool makeCurrent) {
	const kaScreenRect &r = prepared.primitive->drawSurf->clipRect;
	// PreparedScissor takes left, bottom, right, top, which is not the usual order of a rectangle.
	const int32_t rect[4] = {r.left, r.bottom, r.right, r.top};
	PreparedScissor(rect, view, makeCurrent);
}

// GL state, culling and the vertex arrays of one primitive (stride of the vertex record).
void ApplyPrimitiveArrays(const rbSharedWorldInteractionGLPreparedPrimitive_s &prepared) {
	GL_State(int(prepared.glStateBits));
	GL_Cull(prepared.cullType);
	// The buffer is bound before the arrays are set, because GL ties a pointer to the buffer bound
	// at that moment. Name 0 means that vertexData is a client address.
	vertexCache.BindArrayBuffer(prepared.vertexCache != nullptr ? uint32_t(prepared.vertexCache->bufferName) : 0u);
	RB_ARB2_SetInteractionVertexArrays(static_cast<const kaDrawVert *>(prepared.vertexData));
}

// A null image keeps the unit's present texture.
void BindOnUnit(int unit, const kaImage *image) {
	GL_SelectTextureNoClient(unit);
	if (image != nullptr) {
		const_cast<kaImage *>(image)->Bind();
	}
}

// Bump, falloff, light projection, diffuse and specular on five units from the first.
void BindSurfaceImages(const rbSharedWorldInteractionGLPreparedPrimitive_s &prepared, int first) {
	// The order is fixed by the programs' units. The ARB draw passes 1 as the first, leaving unit
	// 0 to the normal cube, and the mapped draw passes 0.
	const kaImage *images[5] = {prepared.bumpImage, prepared.lightFalloffImage, prepared.lightProjectionImage,
	                            prepared.diffuseImage, prepared.specularImage};
	for (int i = 0; i < 5; i++) {
		BindOnUnit(first + i, images[i]);
	}
}

// The polygon offset, the draw of the primitive's indexes with its statistics, and the offset off.
void SubmitPrimitive(const rbSharedWorldInteractionGLPreparedPrimitive_s &prepared) {
	const classicInteractionDomainPrimitive_s &p = *prepared.primitive;
	// The flag decides about the offset, not the values, so the same flag must guard the disable
	// at the end.
	if (p.materialFlag) {
		glPolygonOffset(p.polygonOffset[0], p.polygonOffset[1]);
		glEnable(GL_POLYGON_OFFSET_FILL);
	}
	BindPreparedIndexes(prepared.indexCache, prepared.useIndexBuffer);
	backEnd.pc.c_drawElements++;
	backEnd.pc.c_drawIndexes += prepared.numIndexes;
	backEnd.pc.c_drawVertexes += prepared.numVerts;
	// Shared data is counted a second time in the reference counters, while the totals above
	// include it as well.
	if (prepared.sharedIndexes) {
		backEnd.pc.c_drawRefIndexes += prepared.numIndexes;
	}
	if (prepared.sharedVertices) {
		backEnd.pc.c_drawRefVertexes += prepared.numVerts;
	}
	if (prepared.useIndexBuffer) {
		backEnd.pc.c_vboIndexes += prepared.numIndexes;
	}
	// The debugging switch draws at most one triangle, yet the counters keep the full index count.
	const int count = r_singleTriangle.GetBool() ? std::min(prepared.numIndexes, 3) : prepared.numIndexes;
	glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, prepared.indexData);
	RB_SerializeDrawForValidation();
	if (p.materialFlag) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
}

} // namespace

// Draws one lit surface with the ARB programs; BeginInteractionState must have run. A primitive
// without a surface or vertex data is passed over silently.
void RB_SharedWorldInteractionGLDrawPrimitive(const rbSharedWorldInteractionGLPreparedPrimitive_s *prepared,
                                              const classicInteractionDomainView_s *view, const viewDef_s *viewDef) {
	(void)viewDef;
	if (!PrimitiveDrawable(prepared)) {
		return;
	}
	const classicInteractionDomainPrimitive_s &p = *prepared->primitive;
	// The record's matrix goes to GL directly, so the back end must forget its space, or a later
	// surface of that space would wrongly keep this matrix.
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	glLoadMatrixf(p.modelViewMatrix);
	if (view != nullptr && view->useScissor) {
		PrimitiveScissor(*prepared, view, true);
	}
	ApplyPrimitiveArrays(*prepared);

	const float *vectors[12] = {p.localLightOrigin,     p.localViewOrigin,      p.lightProjection,
	                            p.lightProjection + 4, p.lightProjection + 8, p.lightProjection + 12,
	                            p.bumpMatrix,          p.bumpMatrix + 4,      p.diffuseMatrix,
	                            p.diffuseMatrix + 4,   p.specularMatrix,      p.specularMatrix + 4};
	// The twelve vectors fill parameters 4 to 15 in the order the program reads them.
	for (int i = 0; i < 12; i++) {
		RB_ARB2_SetVertexEnvParam(4 + i, vectors[i]);
	}
	// Scale and add for the vertex colour: a colour of 0.25 becomes 1 when ignored, 0.25 when
	// modulating and 0.75 when inverted.
	float scale = 0.0f, add = 1.0f;
	if (p.vertexColor == VERTEX_COLOR_MODULATE) {
		scale = 1.0f, add = 0.0f;
	} else if (p.vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
		scale = -1.0f, add = 1.0f;
	}
	// The loaded vertex program reads the pair in one of two layouts: a whole vector each in 16
	// and 17, or both packed into x and y of 16. Parameter 17 is then cleared so that no old add
	// remains.
	if (g_interactionVertexProgramColorMode == INTERACTION_COLOR_MODE_VECTOR) {
		const float scales[4] = {scale, scale, scale, scale};
		const float adds[4] = {add, add, add, add};
		RB_ARB2_SetVertexEnvParam(16, scales);
		RB_ARB2_SetVertexEnvParam(17, adds);
	} else {
		const float packed[4] = {scale, add, 0.0f, 0.0f};
		const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
		RB_ARB2_SetVertexEnvParam(16, packed);
		RB_ARB2_SetVertexEnvParam(17, zero);
	}
	RB_ARB2_SetFragmentEnvParam(0, p.diffuseColor);
	// This path sends the specular colour doubled, so 0.5 goes out as 1.0; the mapped draw sends
	// the recorded value unchanged.
	const float specular[4] = {2.0f * p.specularColor[0], 2.0f * p.specularColor[1], 2.0f * p.specularColor[2],
	                           2.0f * p.specularColor[3]};
	RB_ARB2_SetFragmentEnvParam(1, specular);

	BindOnUnit(0, prepared->normalCubeImage);
	BindSurfaceImages(*prepared, 1);
	SubmitPrimitive(*prepared);
}

namespace {

// Skips uniforms the program does not have, for which the location is negative.
void Uniform4(int location, const float *v) {
	if (location >= 0) {
		glUniform4fvARB(location, 1, v);
	}
}

// A world-space plane in a space's model coordinates: the model matrix's transpose applied.
void PlaneToModel(const kaPlane &plane, const float model[16], float out[4]) {
	// Each result is the plane dotted with one matrix column, and the last one takes in the
	// translation. For a model raised by 3, the plane (0, 0, 1, -8) ends with 3 - 8 = -5, so world
	// height 8 is local height 5.
	for (int j = 0; j < 4; j++) {
		out[j] = plane[0] * model[j * 4 + 0] + plane[1] * model[j * 4 + 1] + plane[2] * model[j * 4 + 2] +
		         plane[3] * model[j * 4 + 3];
	}
}

void ModelRows(const glslProgramRecord_s &program, int firstRow, const float model[16]) {
	for (int r = 0; r < 3; r++) {
		// Rows are gathered from the column-major matrix. The fourth is left out, being 0, 0, 0, 1
		// for a model matrix.
		const float row[4] = {model[r], model[r + 4], model[r + 8], model[r + 12]};
		Uniform4(program.uniforms[firstRow + r], row);
	}
}

} // namespace

// Draws one lit surface with a shadow map. The receiver program and its shadow textures must
// already be bound: only per-surface uniforms, arrays and the five surface images are set here.
void RB_SharedWorldInteractionGLDrawMappedPrimitive(const rbSharedWorldInteractionGLPreparedPrimitive_s *prepared,
                                                    const rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                    const classicInteractionDomainView_s *view,
                                                    const viewDef_s *viewDef) {
	(void)viewDef;
	if (!PrimitiveDrawable(prepared) || pass == nullptr || pass->pass == nullptr) {
		return;
	}
	const classicInteractionDomainPrimitive_s &p = *prepared->primitive;
	const bool point = pass->point;
	const glslProgramRecord_s &program = point ? g_pointShadowMapProgram : g_shadowMapProgram;
	glLoadMatrixf(p.modelViewMatrix);
	if (view != nullptr && view->useScissor) {
		// Moves the GL scissor but not the back end's record of it, so after this draw the tracked
		// rectangle may differ from the real one.
		PrimitiveScissor(*prepared, view, false);
	}
	GL_State(int(prepared->glStateBits));
	GL_Cull(prepared->cullType);
	vertexCache.BindArrayBuffer(prepared->vertexCache != nullptr ? uint32_t(prepared->vertexCache->bufferName) : 0u);
	RB_GLSLShadowReceiverVertexArrays(static_cast<const kaDrawVert *>(prepared->vertexData));

	// Sent as they are: the values belong to this record alone.
	const float *vectors[12] = {p.localLightOrigin,     p.localViewOrigin,      p.lightProjection,
	                            p.lightProjection + 4, p.lightProjection + 8, p.lightProjection + 12,
	                            p.bumpMatrix,          p.bumpMatrix + 4,      p.diffuseMatrix,
	                            p.diffuseMatrix + 4,   p.specularMatrix,      p.specularMatrix + 4};
	// The projected enumerators serve both programs, because the first twelve uniforms have equal
	// indexes in each.
	for (int i = 0; i < 12; i++) {
		Uniform4(program.uniforms[SMR_LOCAL_LIGHT_ORIGIN + i], vectors[i]);
	}
	float colorParams[2] = {0.0f, 1.0f};
	if (p.vertexColor == VERTEX_COLOR_MODULATE) {
		colorParams[0] = 1.0f, colorParams[1] = 0.0f;
	} else if (p.vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
		colorParams[0] = -1.0f, colorParams[1] = 1.0f;
	}
	// Records carry no flat diffuse parameters, so zeros are sent to replace what an earlier
	// interaction left in the program.
	const float flat[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	const int diffuse = point ? int(PSR_DIFFUSE_COLOR) : int(SMR_DIFFUSE_COLOR);
	const int specular = point ? int(PSR_SPECULAR_COLOR) : int(SMR_SPECULAR_COLOR);
	const int flatParams = point ? int(PSR_FLAT_DIFFUSE_PARAMS) : int(SMR_FLAT_DIFFUSE_PARAMS);
	const int colorLocation = program.uniforms[point ? int(PSR_VERTEX_COLOR_PARAMS) : int(SMR_VERTEX_COLOR_PARAMS)];
	Uniform4(program.uniforms[diffuse], p.diffuseColor);
	Uniform4(program.uniforms[specular], p.specularColor);
	Uniform4(program.uniforms[flatParams], flat);
	if (colorLocation >= 0) {
		glUniform2fARB(colorLocation, colorParams[0], colorParams[1]);
	}
	if (point) {
		ModelRows(program, PSR_MODEL_MATRIX_ROW0, p.modelMatrix);
		// The light is taken from the pass, not from the back end, so the origin belongs to the
		// map being sampled.
		const viewLight_s *light = pass->pass->viewLight;
		const kaVec3 origin = light != nullptr ? light->globalOrigin : kaVec3(0.0f, 0.0f, 0.0f);
		const float lightOrigin[4] = {origin.x, origin.y, origin.z, 1.0f};
		Uniform4(program.uniforms[PSR_GLOBAL_LIGHT_ORIGIN], lightOrigin);
		if (program.uniforms[PSR_SHADOW_RECEIVER_DEBUG_REASON] >= 0) {
			glUniform1fARB(program.uniforms[PSR_SHADOW_RECEIVER_DEBUG_REASON], g_pointShadowMapReceiverDebugReason);
		}
		g_pointShadowMapInteractionDrawCount++;
	} else {
		// Each cascade's clip planes in the record's model space, one vec4 per cascade and row.
		const shadowMapProjectedLightState_s &state = pass->pass->projectedState;
		// The clamp keeps the loop inside rows and the stored planes, and sends one cascade even
		// when the count is 0.
		const int cascades = std::clamp(state.cascadeCount, 1, SHADOW_MAP_MAX_CASCADES);
		for (int row = 0; row < 4; row++) {
			const int location = program.uniforms[SMR_SHADOW_ROW0 + row];
			if (location < 0) {
				continue;
			}
			float rows[SHADOW_MAP_MAX_CASCADES][4];
			for (int c = 0; c < cascades; c++) {
				PlaneToModel(state.projectedClipPlanes[c][row], p.modelMatrix, rows[c]);
			}
			glUniform4fvARB(location, cascades, &rows[0][0]);
		}
		if (program.uniforms[SMR_SHADOW_RECEIVER_DEBUG_REASON] >= 0) {
			glUniform1fARB(program.uniforms[SMR_SHADOW_RECEIVER_DEBUG_REASON], g_shadowMapReceiverDebugReason);
		}
		g_shadowMapInteractionDrawCount++;
	}
	// The receivers' cache no longer knows what the program holds.
	g_glslInteractionUniformCache.valid = 0;
	// Units 0-4 take the surface images; the shadow maps on other units are not touched.
	BindSurfaceImages(*prepared, 0);
	SubmitPrimitive(*prepared);
}

// Draws the bound volume once with whatever stencil operations are set. Vertex pointer and index
// binding must be in place, and the caster must not be null. A volume drawn in several steps is
// counted at each one.
void RB_SharedWorldInteractionGLSubmitShadowElements(const rbSharedWorldInteractionGLPreparedShadowCaster_s *caster) {
	backEnd.pc.c_shadowElements++;
	backEnd.pc.c_shadowIndexes += caster->numIndexes;
	backEnd.pc.c_shadowVertexes += caster->numVerts;
	if (caster->useIndexBuffer) {
		backEnd.pc.c_vboIndexes += caster->numIndexes;
	}
	const int count = r_singleTriangle.GetBool() ? std::min(caster->numIndexes, 3) : caster->numIndexes;
	glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, caster->indexData);
	RB_SerializeDrawForValidation();
}

// Marks the pixels shadowed by one chain of volumes in the stencil buffer. The totals are added to
// volumes and external, either of which may be null. An empty or out-of-range chain returns before
// any GL state is changed.
void RB_SharedWorldInteractionGLDrawShadowRange(const rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                const rbSharedWorldInteractionGLPreparedLight_s *light, int chain,
                                                const classicInteractionDomainView_s *view, const viewDef_s *viewDef,
                                                int32_t *volumes, int32_t *external) {
	if (prepared == nullptr || light == nullptr || view == nullptr || chain < 0 ||
	    chain >= CLASSIC_INTERACTION_NUM_SHADOW_CHAINS) {
		return;
	}
	const int first = light->firstShadowCaster[chain];
	const int count = light->numShadowCasters[chain];
	// The sum is taken in 64 bits, so a corrupt start cannot wrap around and pass the test.
	if (first < 0 || count <= 0 || int64_t(first) + count > prepared->numPreparedShadowCasters) {
		return;
	}
	// Nothing of the interactions may shade or feed the volumes.
	for (GLuint attribute = 8; attribute <= 11; attribute++) {
		GL_DisableVertexAttribArray(attribute);
	}
	glDisableClientState(GL_COLOR_ARRAY);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	GL_SelectTextureNoClient(6);
	globalImages->BindNull();
	GL_SelectTextureNoClient(0);
	globalImages->BindNull();
	// Forgetting the tracked unit makes the select reach GL, so that the coordinate array is
	// switched off for unit 0.
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);

	// Volumes write neither colour, alpha nor depth; the stencil counts are their whole result.
	GL_State(GLS_NO_DEPTH_WRITE | GLS_NO_COLOR | GLS_NO_ALPHA);
	const bool offset = view->shadowPolygonFactor != 0.0f || view->shadowPolygonUnits != 0.0f;
	if (offset) {
		glPolygonOffset(view->shadowPolygonFactor, view->shadowPolygonUnits);
		glEnable(GL_POLYGON_OFFSET_FILL);
	}
	glStencilMask(255);
	glStencilFunc(GL_ALWAYS, 1, 255);
	// Enabled once for the chain; each caster sets its own limits below.
	if (view->useDepthBoundsTest) {
		glEnable(GL_DEPTH_BOUNDS_TEST_EXT);
	}
	if (view->useShadowVertexProgram) {
		// Projects the volumes' far vertices to infinity.
		R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, VP_STENCIL_SHADOW, "stencil shadow vertex program", true);
		glEnable(GL_VERTEX_PROGRAM_ARB);
	} else {
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}

	const GLenum incr = static_cast<GLenum>(tr.stencilIncr);
	const GLenum decr = static_cast<GLenum>(tr.stencilDecr);
	// A mirrored view reverses the winding on screen, so front and back trade their stencil
	// operations.
	const bool mirrored = viewDef != nullptr && viewDef->mirrored;
	const GLenum faceA = mirrored ? GL_FRONT : GL_BACK;
	const GLenum faceB = mirrored ? GL_BACK : GL_FRONT;
	int drawn = 0, drawnExternal = 0;
	for (int i = first; i < first + count; i++) {
		const rbSharedWorldInteractionGLPreparedShadowCaster_s &pc = prepared->shadowCasters[i];
		const classicInteractionDomainShadowCaster_s *caster = pc.caster;
		if (caster == nullptr) {
			continue;
		}
		backEnd.currentSpace = nullptr;
		RB_SetSurfaceWinding(nullptr);
		glLoadMatrixf(caster->modelViewMatrix);
		if (view->useScissor) {
			PreparedScissor(caster->scissor, view);
		}
		if (view->useDepthBoundsTest) {
			// GL refuses a minimum above the maximum, so the upper limit is raised to the lower
			// one: 0.9 and 0.7 become 0.9 and 0.9, while 0.2 and 1.5 become 0.2 and 1.0.
			const float lo = std::clamp(caster->depthMin, 0.0f, 1.0f);
			glDepthBoundsEXT(lo, lo > caster->depthMax ? lo : std::min(caster->depthMax, 1.0f));
		}
		if (view->useShadowVertexProgram) {
			const float *o = caster->localLightOrigin;
			// The light origin is in the caster's model space, which is why it is sent anew for
			// each volume.
			glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, SHADOW_LIGHT_ORIGIN_PARM, o[0], o[1], o[2], o[3]);
		}
		vertexCache.BindArrayBuffer(pc.vertexCache != nullptr ? uint32_t(pc.vertexCache->bufferName)
		                                                                   : 0u);
		// Volume vertexes are four tightly packed floats, not full draw vertexes.
		glVertexPointer(4, GL_FLOAT, 16, pc.vertexData);
		BindPreparedIndexes(pc.indexCache, pc.useIndexBuffer);
		// An external volume cannot hold the eye, so its depth-pass draws alone count it; any
		// other is first preloaded with a depth-fail count of its faces, so that a volume the near
		// plane cuts still shadows.
		const bool preload = !caster->external;
		// The preload changes the count whatever the depth test says. For a surface inside the
		// volume, faceA passes and faceB fails. The preload gives -1 + 1 = 0 and the count then
		// adds 1 for faceA and nothing for faceB, so the sum is 1. If the near plane cuts faceA
		// away, the preload's + 1 for faceB remains, where the count alone would give 0.
		if (prepared->twoSidedStencil) {
			GL_Cull(CULL_TWO_SIDED);
			if (preload) {
				glStencilOpSeparate(faceA, GL_KEEP, decr, decr);
				glStencilOpSeparate(faceB, GL_KEEP, incr, incr);
				RB_SharedWorldInteractionGLSubmitShadowElements(&pc);
			}
			glStencilOpSeparate(faceA, GL_KEEP, GL_KEEP, incr);
			glStencilOpSeparate(faceB, GL_KEEP, GL_KEEP, decr);
			RB_SharedWorldInteractionGLSubmitShadowElements(&pc);
		} else {
			// (depth fail, depth pass, culling) of each one-sided draw: the preload's two, then the count's.
			struct sideDraw_t {
				GLenum zfail, zpass;
				int cull;
			};
			const sideDraw_t draws[4] = {{decr, decr, CULL_FRONT},
			                             {incr, incr, CULL_BACK},
			                             {GL_KEEP, incr, CULL_FRONT},
			                             {GL_KEEP, decr, CULL_BACK}};
			// An external volume starts at entry 2 and needs two draws; any other runs all four,
			// preload before count. The result is the same as in the two-sided branch.
			for (int d = preload ? 0 : 2; d < 4; d++) {
				glStencilOp(GL_KEEP, draws[d].zfail, draws[d].zpass);
				GL_Cull(draws[d].cull);
				RB_SharedWorldInteractionGLSubmitShadowElements(&pc);
			}
		}
		// Counts volumes, not the two to four submissions each may take.
		drawn++;
		drawnExternal += caster->external ? 1 : 0;
	}

	// The volumes' settings end here, but the programs and arrays switched off at the top stay
	// off.
	GL_Cull(CULL_FRONT);
	if (offset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	if (view->useDepthBoundsTest) {
		glDisable(GL_DEPTH_BOUNDS_TEST_EXT);
	}
	// From here on drawing is tested against the result. The test passes where the reference is at
	// least the stored value: with a reference of 128, a pixel at 128 is lit and one at 129 is
	// shadowed.
	glStencilFunc(GL_GEQUAL, view->stencilReference, 255);
	glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
	if (volumes != nullptr) {
		*volumes += drawn;
	}
	if (external != nullptr) {
		*external += drawnExternal;
	}
}

namespace {

void Uniform1(int location, float value) {
	if (location >= 0) {
		glUniform1fARB(location, value);
	}
}

// 0 means the caster's vertexes lie in client memory.
uint32_t CasterArrayBuffer(const rbSharedWorldInteractionGLPreparedMapCaster_s &caster) {
	return caster.vertexCache != nullptr ? uint32_t(caster.vertexCache->bufferName) : 0u;
}

// The projected and point draws both ask this before following the caster and pass records.
bool MapCasterDrawable(const rbSharedWorldInteractionGLPreparedView_s *prepared,
                       const rbSharedWorldInteractionGLPreparedMapCaster_s *caster,
                       const rbSharedWorldInteractionGLPreparedMapPass_s *pass) {
	return prepared != nullptr && caster != nullptr && caster->caster != nullptr &&
	       (caster->vertexCache != nullptr || caster->vertexData != nullptr) &&
	       pass != nullptr && pass->pass != nullptr;
}

// The uniforms of one caster program that the alpha-tested stages set.
struct alphaUniforms_t {
	// Holds locations, not values, so that one drawing routine can serve both caster programs
	// although they number their uniforms differently.
	int enabled, hashEnabled, hashStable, ref, mode, scale, texS, texT;
	bool needsRef; // the projected program sets reference, mode and scale only where it has the first
};

// The caster's draws: once without alpha-tested stages, else once per stage with its texture, its
// matrix rows and its test.
void DrawMapCasterStages(const rbSharedWorldInteractionGLPreparedView_s &prepared,
                         const rbSharedWorldInteractionGLPreparedMapCaster_s &caster,
                         const classicInteractionDomainShadowMapPass_s &pass, const alphaUniforms_t &u) {
	const int first = caster.firstAlphaStage;
	const int count = caster.numAlphaStages;
	GL_SelectTexture(0);
	// A range that is missing or reaches past the prepared stages falls back to one solid draw, so
	// the caster still throws a shadow, without its holes.
	if (first < 0 || count <= 0 || int64_t(first) + count > prepared.counts[RBSWI_COUNT_ALPHA_STAGES]) {
		// The caster programs read the coordinates even with the test off: an array the depth fill
		// left on would point at its own last surface, and be fetched past its end.
		glDisableClientState(GL_TEXTURE_COORD_ARRAY);
		Uniform1(u.enabled, 0.0f);
		RB_SharedWorldInteractionGLSubmitMapCaster(&caster);
		return;
	}
	// The coordinates are the caster's own vertexes, in the buffer they are kept in: the pointer
	// is taken against whatever buffer is bound when it is set.
	vertexCache.BindArrayBuffer(CasterArrayBuffer(caster));
	const unsigned char *base = static_cast<const unsigned char *>(caster.vertexData);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
	Uniform1(u.enabled, 1.0f);
	// The hash switches belong to the whole pass, so they are set once before the stages.
	Uniform1(u.hashEnabled, pass.hashedAlpha ? 1.0f : 0.0f);
	Uniform1(u.hashStable, pass.stableAlphaHash ? 1.0f : 0.0f);
	for (int i = first; i < first + count; i++) {
		const rbSharedWorldInteractionGLPreparedAlphaStage_s &alpha = prepared.alphaStages[i];
		const classicInteractionDomainShadowAlphaStage_s *stage = alpha.stage;
		if (stage == nullptr) {
			continue;
		}
		if (!u.needsRef || u.ref >= 0) {
			Uniform1(u.ref, stage->alphaReference);
			// The program gets the comparison as a number: -1 for less, 0 for equal, 1 for every
			// other function.
			Uniform1(u.mode, stage->alphaFunction == GL_LESS ? -1.0f : (stage->alphaFunction == GL_EQUAL ? 0.0f : 1.0f));
			Uniform1(u.scale, stage->alphaGate);
		}
		// Only the first two matrix rows are needed, as the coordinates have two components.
		Uniform4(u.texS, stage->textureMatrix);
		Uniform4(u.texT, stage->textureMatrix + 4);
		BindOnUnit(0, alpha.image);
		// The whole geometry is drawn again for each stage, so the map ends up with the union of
		// what the stages let through: two stages cost two draws.
		RB_SharedWorldInteractionGLSubmitMapCaster(&caster);
	}
	// Array and test go off together, so the next caster does not inherit these coordinates.
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	Uniform1(u.enabled, 0.0f);
}

} // namespace

// Chooses the faces a caster draws into the map and sets GL culling to match. The result tells
// whether the drawn faces are those turned away from the light, which the point draw turns into a
// depth offset.
bool RB_SharedWorldInteractionGLApplyMapCasterCull(const classicInteractionDomainShadowMapPass_s *pass,
                                                   const classicInteractionDomainShadowCaster_s *caster) {
	// The domain numbers culling 0 two-sided, 1 front, 2 back; the material 0 front, 1 back, 2 two-sided.
	const int materialCull = caster->cull == 0 ? 2 : (caster->cull == 2 ? 1 : 0);
	// A projected map's clip matrix turns the winding over once more: its casters are mirrored
	// exactly when the light does not mirror them (a cube face's view does not).
	const bool point = pass->pointSettings.enabled != 0;
	// With the same mirrorsWinding of 1, a point pass counts as mirrored and a projected one does
	// not.
	const bool mirrored = point ? pass->mirrorsWinding != 0 : pass->mirrorsWinding == 0;
	const int faces = R_ShadowMapCasterFaces(pass->cullingMode, pass->viewLight, mirrored, true,
	                                         caster->geometryFlag, caster->modelMatrix, caster->bounds,
	                                         caster->bounds + 3, materialCull);
	if (faces == SHADOW_CASTER_CULL_FRONT || faces == SHADOW_CASTER_CULL_BACK) {
		glEnable(GL_CULL_FACE);
		glCullFace(faces == SHADOW_CASTER_CULL_FRONT ? GL_FRONT : GL_BACK);
	} else {
		// GL_Cull is bypassed throughout, so the back end's tracked culling mode says nothing
		// about these draws.
		glDisable(GL_CULL_FACE);
	}
	return R_ShadowMapCasterFacesTurnedAway(faces, mirrored, caster->modelMatrix);
}

// Draws the caster once with the uniforms now set. Binding its own vertex buffer here lets the
// stage loop change state between submissions without harm to the position pointer.
void RB_SharedWorldInteractionGLSubmitMapCaster(const rbSharedWorldInteractionGLPreparedMapCaster_s *caster) {
	vertexCache.BindArrayBuffer(CasterArrayBuffer(*caster));
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert),
	                R_VertexCacheOffset(caster->vertexData, offsetof(kaDrawVert, xyz)));
	BindPreparedIndexes(caster->indexCache, caster->useIndexBuffer);
	backEnd.pc.c_drawElements++;
	backEnd.pc.c_drawIndexes += caster->numIndexes;
	backEnd.pc.c_drawVertexes += caster->numVerts;
	if (caster->useIndexBuffer) {
		backEnd.pc.c_vboIndexes += caster->numIndexes;
	}
	// Each submission is counted, so a caster with three alpha stages adds three draws.
	g_shadowMapStats.casterDraws++;
	g_shadowMapStats.casterIndexes += caster->numIndexes;
	const int count = r_singleTriangle.GetBool() ? std::min(caster->numIndexes, 3) : caster->numIndexes;
	glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, caster->indexData);
	RB_SerializeDrawForValidation();
}

// Draws one caster into one cascade tile. Returns false, with nothing changed, if a record or the
// vertex data is missing.
bool RB_SharedWorldInteractionGLDrawProjectedMapCaster(const rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                       const rbSharedWorldInteractionGLPreparedMapCaster_s *caster,
                                                       const rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                       int cascade) {
	if (!MapCasterDrawable(prepared, caster, pass)) {
		return false;
	}
	const classicInteractionDomainShadowCaster_s &c = *caster->caster;
	const classicInteractionDomainShadowMapPass_s &record = *pass->pass;
	const int *u = g_shadowMapCasterProgram.uniforms;
	// The transaction loaded the cascade's clip matrix as the projection.
	glLoadMatrixf(c.modelMatrix);
	// Sending is skipped when the program lacks the first row.
	if (u[SM_CASTER_MODEL_ROW0] >= 0) {
		ModelRows(g_shadowMapCasterProgram, SM_CASTER_MODEL_ROW0, c.modelMatrix);
	}
	// An out-of-range cascade is pulled to the nearest one, so the plane lookup stays in its
	// array.
	const int k = std::clamp(cascade, 0, SHADOW_MAP_MAX_CASCADES - 1);
	kaPlane depthRow;
	// Clip row 2 is the depth row. In the caster's model space it lets the program work out light
	// depth from the untransformed vertex.
	R_GlobalPlaneToLocal(c.modelMatrix, record.projectedState.projectedClipPlanes[k][2], depthRow);
	Uniform4(u[SM_CASTER_SHADOW_DEPTH_ROW], depthRow.ToFloatPtr());
	RB_SharedWorldInteractionGLApplyMapCasterCull(&record, &c);
	// The last field is true: reference, mode and scale are left alone when this program has no
	// reference uniform.
	const alphaUniforms_t alpha = {u[SM_CASTER_ALPHA_TEST_ENABLED], u[SM_CASTER_ALPHA_HASH_ENABLED],
	                               u[SM_CASTER_ALPHA_HASH_STABLE],  u[SM_CASTER_ALPHA_REF],
	                               u[SM_CASTER_ALPHA_TEST_MODE],    u[SM_CASTER_ALPHA_SCALE],
	                               u[SM_CASTER_ALPHA_TEXCOORD_S],   u[SM_CASTER_ALPHA_TEXCOORD_T],
	                               true};
	DrawMapCasterStages(*prepared, *caster, record, alpha);
	return true;
}

// Draws one caster into one cube face; the caller repeats it with each face's view matrix and
// keeps the matching target bound.
bool RB_SharedWorldInteractionGLDrawPointMapCaster(const rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                   const rbSharedWorldInteractionGLPreparedMapCaster_s *caster,
                                                   const rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                   const float faceViewMatrix[16]) {
	if (!MapCasterDrawable(prepared, caster, pass) || faceViewMatrix == nullptr) {
		return false;
	}
	const classicInteractionDomainShadowCaster_s &c = *caster->caster;
	const int *u = g_pointShadowCasterProgram.uniforms;
	float modelView[16];
	// Model first, then the face's view: the product takes a local vertex straight into the face's
	// space.
	myGlMultMatrix(c.modelMatrix, faceViewMatrix, modelView);
	glLoadMatrixf(modelView);
	// The rows are sent besides the model-view matrix so that the program also knows the world
	// position, which does not depend on the face.
	ModelRows(g_pointShadowCasterProgram, PS_CASTER_MODEL_ROW0, c.modelMatrix);
	// Called for every caster with either answer, so an offset chosen for the previous caster does
	// not carry over.
	RB_PointShadowMapApplyTurnedAwayOffset(RB_SharedWorldInteractionGLApplyMapCasterCull(pass->pass, &c));
	const alphaUniforms_t alpha = {u[PS_CASTER_ALPHA_TEST_ENABLED], u[PS_CASTER_ALPHA_HASH_ENABLED],
	                               u[PS_CASTER_ALPHA_HASH_STABLE],  u[PS_CASTER_ALPHA_REF],
	                               u[PS_CASTER_ALPHA_TEST_MODE],    u[PS_CASTER_ALPHA_SCALE],
	                               u[PS_CASTER_ALPHA_TEXCOORD_S],   u[PS_CASTER_ALPHA_TEXCOORD_T],
	                               false};
	// The alpha stages are handled as for projected maps, except that reference, mode and scale
	// are each tested for their own location.
	DrawMapCasterStages(*prepared, *caster, *pass->pass, alpha);
	return true;
}
