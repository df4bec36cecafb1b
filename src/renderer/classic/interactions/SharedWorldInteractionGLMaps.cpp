/*
 * Makes the shadow maps of a prepared view available before its lights are drawn. The transaction
 * visits each light's two receivers, and a pass becomes an alias of the light's other pass, a
 * cache hit, or a render into a cache entry or scratch target. The result travels in the pass
 * itself: its entry, images, slot and sampled fields. Rendering changes GL, backEnd and the cache
 * entries, so each render is followed by the restoring call. One pass that cannot be made
 * available rejects the whole view, and finished passes are checked again together for stale
 * entries and overlapping maps.
 */
#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/PointShadowMap.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/shadows/SharedWorldInteractionStream.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The map chains a pass renders, in the order the classic pass draws them: the global casters
// shadow every receiver, the local ones only the global receivers.
const int kPassMapChains[2][4] = {{CIDC_MAP_GLOBAL_STATIC, CIDC_MAP_GLOBAL_DYNAMIC, -1, -1},
                                  {CIDC_MAP_GLOBAL_STATIC, CIDC_MAP_LOCAL_STATIC, CIDC_MAP_GLOBAL_DYNAMIC,
                                   CIDC_MAP_LOCAL_DYNAMIC}};

// Reads the live GL state into the prepared view, so it has to run before the first map render
// changes that state. The cull mode is taken from backEnd.faceCulling, not from a GL query. The
// transaction calls this only while glStateSaved is false, so a second run keeps the first
// snapshot.
void SaveGLState(rbSharedWorldInteractionGLPreparedView_s &p) {
	p.savedBlend = glIsEnabled(GL_BLEND) == GL_TRUE;
	p.savedDepthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
	p.savedScissorTest = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
	p.savedStencilTest = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
	p.savedCullFace = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
	GLboolean depthMask = GL_TRUE;
	GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
	glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
	glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
	p.savedDepthMask = depthMask == GL_TRUE;
	for (int i = 0; i < 4; i++) {
		p.savedColorMask[i] = colorMask[i] == GL_TRUE;
	}
	p.savedCull = backEnd.faceCulling;
	float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
	std::memcpy(p.savedClearColor, clear, sizeof(clear));
	p.glStateSaved = true;
}

// Hybrid counts as a map mode because its receivers combine a map with supplement volumes. Pure
// stencil answers false, and MakePassAvailable then refuses the pass.
bool ModeUsesMap(classicInteractionDomainShadowMode_t mode) {
	return mode == CIDS_PROJECTED || mode == CIDS_POINT || mode == CIDS_HYBRID;
}

bool SameStateBlock(const classicInteractionDomainShadowMapPass_s &a, const classicInteractionDomainShadowMapPass_s &b,
                    bool point) {
	if (point) {
		return std::memcmp(&a.pointSettings, &b.pointSettings, sizeof(a.pointSettings)) == 0;
	}
	return std::memcmp(&a.projectedState, &b.projectedState, sizeof(a.projectedState)) == 0;
}

// Asked for a cache entry that was just found, again before a pass becomes ready, and once more
// after the whole view is done, to catch a change that a later pass made to an earlier one's
// entry.
bool EntryMatches(const rbSharedWorldInteractionGLPreparedMapPass_s &pass) {
	return pass.point ? RB_SharedWorldInteractionGLPointEntryMatches(&pass)
	                  : RB_SharedWorldInteractionGLProjectedEntryMatches(&pass);
}

// Draws the pass's map casters of one tile or face; answers how many were drawn completely.
template <typename Draw>
int DrawPassCasters(const rbSharedWorldInteractionGLPreparedView_s &p, const rbSharedWorldInteractionGLPreparedLight_s &light,
                    int receiver, Draw draw) {
	int drawn = 0;
	for (const int chain : kPassMapChains[receiver]) {
		// A negative chain is an unused table slot, and a negative first index means the light
		// prepared no caster in that chain. Both are skipped before the index is used.
		if (chain < 0 || light.firstMapCaster[chain] < 0) {
			continue;
		}
		const int first = light.firstMapCaster[chain];
		// The run is cut at the end of the prepared casters. A run starting at 10 with 6 casters
		// and 14 prepared ones gives min(6, 4), so casters 10 to 13 are drawn.
		const int count = std::min(light.numMapCasters[chain], p.numPreparedMapCasters - first);
		for (int i = first; i < first + count; i++) {
			drawn += draw(&p.mapCasters[i]) ? 1 : 0;
		}
	}
	return drawn;
}

// What both renders leave for the restore (RB_SharedWorldInteractionGLAbortMapTransaction, which
// always follows) to finish: culling on and the casters' winding no longer mirrored.
void EndMapRender() {
	glEnable(GL_CULL_FACE);
	g_shadowMapCasterWindingMirrored = false;
}

// Renders the cascades of a projected light into the tiles of the pass's slot. A false answer
// means either that nothing was drawn because the state or target was unusable, or that some
// caster was not drawn in some cascade; the caller must treat the map as incomplete in both cases.
bool RenderProjected(const rbSharedWorldInteractionGLPreparedView_s &p, const rbSharedWorldInteractionGLPreparedLight_s &light,
                     const rbSharedWorldInteractionGLPreparedMapPass_s &pass, int receiver) {
	const classicInteractionDomainShadowMapPass_s &record = *pass.pass;
	const shadowMapProjectedLightState_s &state = record.projectedState;
	if (!state.valid || state.tileSize <= 0 || state.cascadeCount <= 0 || pass.renderTarget == nullptr ||
	    !pass.renderTarget->MakeCurrent()) {
		return false;
	}
	// Published before the caster state and the tiles are set up, because neither call is handed
	// the projected state as an argument.
	g_projectedShadowMapState = state;
	RB_ShadowMapBeginCasterState(record.viewLight);
	const int tilesPerSide = std::max(state.atlasGrid, 1);
	const int tile = state.tileSize;
	const int cascades = std::min(state.cascadeCount, SHADOW_MAP_MAX_CASCADES);
	int drawn = 0;
	for (int k = 0; k < cascades; k++) {
		int x = pass.slotX, y = pass.slotY;
		// Cascades fill the grid row by row. With a grid of 2, tiles of 1024 and a slot at (2048,
		// 0), cascade 3 has column 1 and row 1 and lands at (3072, 1024). With a grid of 1 the
		// slot's own corner is used.
		if (tilesPerSide >= 2) {
			x += (k % tilesPerSide) * tile;
			y += (k / tilesPerSide) * tile;
		}
		RB_ShadowMapEnterCascadeTile(k, x, y, tile);
		// Space and winding are reset for each tile, so the first caster does not inherit what the
		// last caster of the previous tile left behind.
		backEnd.currentSpace = nullptr;
		glFrontFace(GL_CCW);
		glClear(GL_DEPTH_BUFFER_BIT);
		drawn += DrawPassCasters(p, light, receiver, [&](const rbSharedWorldInteractionGLPreparedMapCaster_s *caster) {
			return RB_SharedWorldInteractionGLDrawProjectedMapCaster(&p, caster, &pass, k);
		});
	}
	EndMapRender();
	g_shadowMapStats.passesRendered++;
	g_shadowMapStats.cascades += cascades;
	g_shadowMapStats.tilesRendered += tilesPerSide * tilesPerSide;
	// Complete only if each caster was drawn once per cascade: 5 casters and 4 cascades need 20
	// draws. The product is formed in 64 bits so that it cannot overflow.
	return drawn == int64_t(record.mapCasters) * cascades;
}

// Renders the six faces of a point light's cube. The caster program must be loaded and the target
// usable before any state is touched, so the early returns leave nothing of the caster setup
// behind.
bool RenderPoint(const rbSharedWorldInteractionGLPreparedView_s &p, const rbSharedWorldInteractionGLPreparedLight_s &light,
                 const rbSharedWorldInteractionGLPreparedMapPass_s &pass, int receiver) {
	const classicInteractionDomainShadowMapPass_s &record = *pass.pass;
	const classicInteractionPointSettings_s &settings = record.pointSettings;
	kaRenderTexture *target = pass.renderTarget;
	const glslProgramRecord_s &program = g_pointShadowCasterProgram;
	if (target == nullptr || !program.loaded || program.program == 0 || pass.slotSize <= 0) {
		return false;
	}
	// Face 0 is bound first so that IsFailed is asked after the target has been put to use. The
	// loop binds each face again, including this one.
	target->MakeCurrent(0);
	if (target->IsFailed()) {
		return false;
	}
	const kaVec3 origin(settings.origin[0], settings.origin[1], settings.origin[2]);
	const bool depthClamp = RB_ShadowMapDepthClampAvailable();
	const int size = pass.slotSize;
	RB_PointShadowMapBeginCasterState(record.viewLight, origin, settings.farDistance, settings.highPrecision != 0,
	                                  depthClamp, size);
	int drawn = 0;
	bool faces = true;
	for (int face = 0; face < 6; face++) {
		float faceMatrix[16];
		RB_PointShadowMapBuildModelViewMatrix(origin, face, faceMatrix);
		// The face matrix is loaded into GL and also passed to each caster's draw, so both work
		// from the same view of the face.
		glLoadMatrixf(faceMatrix);
		backEnd.currentSpace = nullptr;
		RB_SetSurfaceWinding(nullptr);
		// A face that cannot be bound ends the loop but not the function: the cleanup below still
		// has to run, and the faces flag makes the result false.
		if (!target->MakeCurrent(face)) {
			faces = false;
			break;
		}
		glViewport(0, 0, size, size);
		// glClear ignores the viewport and is limited by the scissor box alone, so the box is set
		// to the face before clearing.
		glScissor(0, 0, size, size);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		drawn += DrawPassCasters(p, light, receiver, [&](const rbSharedWorldInteractionGLPreparedMapCaster_s *caster) {
			return RB_SharedWorldInteractionGLDrawPointMapCaster(&p, caster, &pass, faceMatrix);
		});
	}
	// Depth clamping is requested through the caster state above and must not outlast the map
	// render, so it is switched off under the same condition.
	if (depthClamp) {
		glDisable(GL_DEPTH_CLAMP);
	}
	EndMapRender();
	g_shadowMapStats.passesRendered++;
	g_shadowMapStats.pointFacesRendered += 6;
	g_shadowMapStats.highPrecisionCubes += settings.highPrecision != 0 ? 1 : 0;
	g_shadowMapStats.depthCompareCubes += settings.depthCompare != 0 ? 1 : 0;
	// Six faces per caster: 7 casters need 42 complete draws. Anything less, or a face that was
	// not bound, makes the cube incomplete.
	return faces && drawn == int64_t(record.mapCasters) * 6;
}

// The render, then the view's target and state back whatever happened.
bool RenderPass(const rbSharedWorldInteractionGLPreparedView_s &p, const rbSharedWorldInteractionGLPreparedLight_s &light,
                const rbSharedWorldInteractionGLPreparedMapPass_s &pass, int receiver, const viewDef_s *viewDef) {
	// The result is held in a variable because the restoring call has to run after a failed render
	// as well as after a good one.
	const bool rendered = pass.point ? RenderPoint(p, light, pass, receiver) : RenderProjected(p, light, pass, receiver);
	RB_SharedWorldInteractionGLAbortMapTransaction(viewDef);
	return rendered;
}

// Describes a finished render in its cache entry: light, pass kind and signature are the values a
// later lookup passes in. RenderMiss calls it only after a complete render, since inUse makes the
// entry eligible again.
void StoreProjectedEntry(projectedShadowMapCacheEntry_t &entry, const rbSharedWorldInteractionGLPreparedMapPass_s &pass) {
	const classicInteractionDomainShadowMapPass_s &record = *pass.pass;
	const shadowMapProjectedLightState_s &state = record.projectedState;
	entry.inUse = true;
	entry.lightIndex = pass.lightIndex;
	entry.passKind = pass.cachePassKind;
	entry.lightClass = record.lightClass;
	entry.signature = int(pass.signature);
	entry.tileSize = state.tileSize;
	entry.tilesPerSide = state.atlasGrid;
	entry.cascadeCount = state.cascadeCount;
	entry.lastUsedFrame = backEnd.frameCount;
	entry.storedFrame = backEnd.frameCount;
	// The storage generation is copied as it stands now, with 0 for a pass without a depth image.
	// The entry thus keeps a record of which storage its tiles were drawn into.
	entry.atlasIdentity = pass.depthImage != nullptr ? pass.depthImage->storageGeneration : 0;
	entry.state = state;
}

// The point counterpart of StoreProjectedEntry. It reads the generations from the entry's own
// colour and depth images, so these must already be set when the entry is stored.
void StorePointEntry(pointShadowMapCacheEntry_t &entry, const rbSharedWorldInteractionGLPreparedMapPass_s &pass) {
	const classicInteractionDomainShadowMapPass_s &record = *pass.pass;
	const classicInteractionPointSettings_s &settings = record.pointSettings;
	entry.inUse = true;
	entry.lightIndex = pass.lightIndex;
	entry.passKind = pass.cachePassKind;
	entry.lightClass = record.lightClass;
	entry.signature = int(pass.signature);
	entry.faceSize = pass.slotSize;
	entry.highPrecision = settings.highPrecision != 0;
	entry.depthCompare = settings.depthCompare != 0;
	for (int i = 0; i < 3; i++) {
		entry.lightOrigin[i] = settings.origin[i];
	}
	entry.farDistance = settings.farDistance;
	entry.lastUsedFrame = backEnd.frameCount;
	entry.renderedFrame = backEnd.frameCount;
	entry.colorIdentity = entry.colorImage != nullptr ? entry.colorImage->storageGeneration : 0;
	entry.depthIdentity = entry.depthImage != nullptr ? entry.depthImage->storageGeneration : 0;
}

// A pass without a cache entry: the view's next scratch target of its kind, rendered into.
bool RenderIntoScratch(rbSharedWorldInteractionGLPreparedView_s &p, const rbSharedWorldInteractionGLPreparedLight_s &light,
                       rbSharedWorldInteractionGLPreparedMapPass_s &pass, int receiver, const viewDef_s *viewDef) {
	if (!RB_SharedWorldInteractionGLMapUpdateAdmitted()) {
		return false;
	}
	const classicInteractionDomainShadowMapPass_s &record = *pass.pass;
	// The pass may still point at a cache entry that was found but rejected, or whose assignment
	// failed. Entry, images and slot are cleared so that nothing of it is mixed with the scratch
	// target.
	pass.pointEntry = nullptr;
	pass.projectedEntry = nullptr;
	pass.depthImage = pass.pointColorImage = pass.pointDepthImage = nullptr;
	pass.slotX = pass.slotY = 0;
	if (pass.point) {
		const int slot = p.pointScratch;
		const int faceSize = record.pointSettings.faceSize;
		if (slot >= RB_SHARED_INTERACTION_MAX_SCRATCH) {
			return false;
		}
		// The slot is consumed before the target is requested, so two passes of one view never
		// share a scratch target even if this one fails.
		p.pointScratch++;
		pass.renderTarget = RB_SharedInteractionPointScratchTarget(slot, faceSize, record.pointSettings.highPrecision != 0);
		pass.pointColorImage = g_sharedInteractionPointScratch[slot].colorImage;
		pass.pointDepthImage = g_sharedInteractionPointScratch[slot].depthImage;
		pass.atlasWidth = pass.atlasHeight = pass.slotSize = faceSize;
	} else {
		const int slot = p.projectedScratch;
		// Computed in 64 bits and checked before the cast to int. A tile size of 1024 with a grid
		// of 2 gives an edge of 2048, while a tile size of 0 is refused here.
		const int64_t edge = int64_t(record.projectedState.tileSize) * std::max(record.projectedState.atlasGrid, 1);
		if (slot >= RB_SHARED_INTERACTION_MAX_SCRATCH || edge <= 0 || edge > INT32_MAX) {
			return false;
		}
		p.projectedScratch++;
		pass.renderTarget = RB_SharedInteractionProjectedScratchTarget(slot, int(edge));
		pass.depthImage = g_sharedInteractionProjectedScratch[slot].depthImage;
		pass.atlasWidth = pass.atlasHeight = pass.slotSize = int(edge);
	}
	pass.scratch = true;
	pass.stored = false;
	if (pass.renderTarget == nullptr || !RB_SharedWorldInteractionGLCaptureMapResource(&pass)) {
		return false;
	}
	// The resource is captured a second time after the render, so the pass describes the target as
	// the render left it and not as it was before.
	return RenderPass(p, light, pass, receiver, viewDef) && RB_SharedWorldInteractionGLCaptureMapResource(&pass);
}

// A cacheable pass the cache did not hold: rendered into a fresh entry, marked valid only when the
// render completed so that no later view samples a partial map; without an entry, into scratch.
bool RenderMiss(rbSharedWorldInteractionGLPreparedView_s &p, const rbSharedWorldInteractionGLPreparedLight_s &light,
                rbSharedWorldInteractionGLPreparedMapPass_s &pass, int receiver, const viewDef_s *viewDef) {
	if (!RB_SharedWorldInteractionGLMapUpdateAdmitted()) {
		return false;
	}
	const classicInteractionDomainShadowMapPass_s &record = *pass.pass;
	const shadowMapPassKind_t kind = shadowMapPassKind_t(pass.cachePassKind);
	bool assigned = false;
	if (pass.point) {
		// An entry is used only if its index lies within the point cache and a target of the right
		// size and precision exists for it. Otherwise assigned stays false and the pass goes to
		// scratch.
		pointShadowMapCacheEntry_t *entry = RB_ShadowMapAllocPointCacheEntry(false);
		if (entry != nullptr && entry - g_pointShadowMapCache < SHADOW_MAP_POINT_CACHE_ENTRIES &&
		    RB_SharedInteractionPointCacheTarget(entry, record.pointSettings.faceSize,
		                                         record.pointSettings.highPrecision != 0) != nullptr) {
			// Set before the assignment, which is handed only the pass and the entry and so has no
			// other source for the new size in the entry.
			entry->faceSize = record.pointSettings.faceSize;
			assigned = RB_SharedWorldInteractionGLAssignPointCacheResource(&pass, entry);
		}
	} else {
		const int cell = g_shadowMapAtlasCellSize;
		const int64_t edge = int64_t(record.projectedState.tileSize) * std::max(record.projectedState.atlasGrid, 1);
		if (cell > 0 && edge > 0) {
			// Rounds the edge up to whole atlas cells. With cells of 256, an edge of 1500 gives
			// (1500 + 255) / 256 = 6 cells, and an edge of 2048 gives exactly 8.
			const int cells = int((edge + cell - 1) / cell);
			// A block recycled for this light and kind is tried first; a general allocation
			// follows only when there is none.
			projectedShadowMapCacheEntry_t *entry = RB_ShadowMapRecycleProjectedCacheEntry(pass.lightIndex, kind, cells);
			if (entry == nullptr) {
				entry = RB_ShadowMapAllocProjectedCacheEntry(cells, false);
			}
			// The block is the entry's; receivers sample the rendered edge of it.
			assigned = entry != nullptr && RB_SharedWorldInteractionGLAssignProjectedCacheResource(&pass, entry);
		}
	}
	// Having no cache entry is no failure. The pass is still rendered, but its map serves this
	// view alone.
	if (!assigned) {
		return RenderIntoScratch(p, light, pass, receiver, viewDef);
	}
	const bool rendered = RenderPass(p, light, pass, receiver, viewDef);
	if (pass.point) {
		if (rendered) {
			StorePointEntry(*pass.pointEntry, pass);
		} else {
			// The render already drew over the entry's storage, so whatever it held before is lost
			// as well. The entry is released, not left with its old description.
			pass.pointEntry->inUse = false;
		}
	} else if (rendered) {
		StoreProjectedEntry(*pass.projectedEntry, pass);
	} else {
		pass.projectedEntry->inUse = false;
	}
	if (!rendered) {
		return false;
	}
	g_shadowMapStats.passesStored++;
	pass.stored = true;
	return RB_SharedWorldInteractionGLCaptureMapResource(&pass);
}

// One pass made available: an alias of the other receiver's map, a cache hit, or a render into a
// cache entry or a scratch target. False when the pass's map cannot be made available.
bool MakePassAvailable(rbSharedWorldInteractionGLPreparedView_s &p, const rbSharedWorldInteractionGLPreparedLight_s &light,
                       int receiver, const viewDef_s *viewDef) {
	// The caller has checked that the index is within the prepared passes. The reference is kept
	// because the steps below fill the pass in place.
	rbSharedWorldInteractionGLPreparedMapPass_s &pass = p.mapPasses[light.mapPass[receiver]];
	const classicInteractionDomainShadowMapPass_s *record = pass.pass;
	if (record == nullptr || record->viewLight == nullptr) {
		return false;
	}
	const viewLight_s *viewLight = record->viewLight;
	if (RB_ShadowMapLightSupportReason(viewLight) != 0 || !ModeUsesMap(record->mode)) {
		return false;
	}
	// The shadow helpers called from here work on the current light in backEnd. It is not put back
	// here; the transaction restores it on each of its ways out.
	backEnd.vLight = viewLight;
	pass.point = record->pointSettings.enabled != 0;
	// A light without a definition gets -1. Such a pass has no key for the cache, so it takes the
	// scratch route below even when its record is cacheable.
	pass.lightIndex = viewLight->def != nullptr ? viewLight->def->index : -1;
	pass.cachePassKind = RB_ShadowMapCachePassKind(viewLight, int(record->receiver));

	if (record->alias) {
		// The other receiver's index is 1 - receiver, so 0 and 1 refer to each other. Its map must
		// already be ready, which the visiting order 0 then 1 provides for an alias at receiver 1.
		const int otherIndex = light.mapPass[1 - receiver];
		if (otherIndex < 0 || otherIndex >= p.counts[RBSWI_COUNT_MAP_PASSES]) {
			return false;
		}
		const rbSharedWorldInteractionGLPreparedMapPass_s &other = p.mapPasses[otherIndex];
		if (!other.ready || other.pass == nullptr || other.pass->viewLight != viewLight || other.point != pass.point ||
		    !SameStateBlock(*other.pass, *record, pass.point)) {
			return false;
		}
		// The alias copies the whole resource description, including slot and sampled texture, so
		// both receivers sample the same map and nothing is rendered twice.
		pass.pointEntry = other.pointEntry;
		pass.projectedEntry = other.projectedEntry;
		pass.depthImage = other.depthImage;
		pass.pointColorImage = other.pointColorImage;
		pass.pointDepthImage = other.pointDepthImage;
		pass.renderTarget = other.renderTarget;
		pass.atlasWidth = other.atlasWidth;
		pass.atlasHeight = other.atlasHeight;
		pass.slotX = other.slotX;
		pass.slotY = other.slotY;
		pass.slotSize = other.slotSize;
		pass.sampledGeneration = other.sampledGeneration;
		pass.sampledTexnum = other.sampledTexnum;
		pass.scratch = other.scratch;
		pass.stored = other.stored;
		pass.signature = other.signature;
	} else if (record->cacheable && record->staticCache && pass.lightIndex >= 0) {
		// The signature is stored in the pass before the lookup, because a miss writes it from
		// there into the new entry.
		const int signature = RB_ShadowMapBuildPassSignatureForView(viewLight, viewDef, pass.cachePassKind, pass.point, false);
		pass.signature = uint32_t(signature);
		const shadowMapPassKind_t kind = shadowMapPassKind_t(pass.cachePassKind);
		bool assigned = false;
		if (pass.point) {
			pointShadowMapCacheEntry_t *entry = RB_ShadowMapFindPointCacheEntry(pass.lightIndex, kind, signature);
			assigned = entry != nullptr && RB_SharedWorldInteractionGLAssignPointCacheResource(&pass, entry);
		} else {
			projectedShadowMapCacheEntry_t *entry =
			    RB_ShadowMapFindProjectedCacheEntry(pass.lightIndex, kind, signature);
			assigned = entry != nullptr && RB_SharedWorldInteractionGLAssignProjectedCacheResource(&pass, entry);
		}
		// An entry found for the light whose content no longer matches the pass is drawn again.
		assigned = assigned && EntryMatches(pass);
		if (assigned) {
			g_shadowMapStats.passesReused++;
			// Stamped now, so no later allocation of this view takes the block it samples.
			if (pass.pointEntry != nullptr) {
				pass.pointEntry->lastUsedFrame = backEnd.frameCount;
			} else if (pass.projectedEntry != nullptr) {
				pass.projectedEntry->lastUsedFrame = backEnd.frameCount;
			}
		} else if (!RenderMiss(p, light, pass, receiver, viewDef)) {
			return false;
		}
	} else if (!RenderIntoScratch(p, light, pass, receiver, viewDef)) {
		return false;
	}
	// Checked for all routes, alias and scratch included, so ready is set only on a pass whose
	// resource still agrees with its record.
	if (!EntryMatches(pass)) {
		return false;
	}
	pass.ready = true;
	return true;
}

// The slots are half-open squares, so neighbours that only touch do not overlap: slots at x 0 and
// x 512 of size 512 fail the test 512 < 512.
bool RectsOverlap(const rbSharedWorldInteractionGLPreparedMapPass_s &a, const rbSharedWorldInteractionGLPreparedMapPass_s &b) {
	return a.slotX < b.slotX + b.slotSize && b.slotX < a.slotX + a.slotSize && a.slotY < b.slotY + b.slotSize &&
	       b.slotY < a.slotY + a.slotSize;
}

// An alias shares its map with the other pass of the same light on purpose. MapPassesConflict uses
// this to leave such pairs out.
bool AliasOfSameLight(const rbSharedWorldInteractionGLPreparedMapPass_s &a, const rbSharedWorldInteractionGLPreparedMapPass_s &b) {
	if (a.pass == nullptr || b.pass == nullptr || a.pass->viewLight != b.pass->viewLight) {
		return false;
	}
	return a.pass->alias || b.pass->alias;
}

} // namespace

// Tests each pair of passes once and answers true if two would sample the same storage, in which
// case the later render has overwritten the earlier map. Pairs of different kinds cannot clash and
// are skipped.
bool RB_SharedWorldInteractionGLMapPassesConflict(const rbSharedWorldInteractionGLPreparedView_s *prepared) {
	const int count = prepared->counts[RBSWI_COUNT_MAP_PASSES];
	for (int i = 0; i < count; i++) {
		const rbSharedWorldInteractionGLPreparedMapPass_s &a = prepared->mapPasses[i];
		for (int j = i + 1; j < count; j++) {
			const rbSharedWorldInteractionGLPreparedMapPass_s &b = prepared->mapPasses[j];
			if (a.point != b.point || AliasOfSameLight(a, b)) {
				continue;
			}
			// Cubes are compared by texture name as a whole. Projected maps share an atlas, so the
			// same image is fine as long as the slots are apart.
			if (a.point ? a.sampledTexnum == b.sampledTexnum
			            : a.depthImage != nullptr && a.depthImage == b.depthImage && RectsOverlap(a, b)) {
				return true;
			}
		}
	}
	return false;
}

// Runs after the records have been checked and the passes prepared. On failure it fills detail, if
// given, and leaves transactionDone false; the GL state is put back on success and failure alike.
bool RB_SharedWorldInteractionGLPreflightMapTransaction(const viewDef_s *viewDef,
                                                        rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                        int32_t *detail) {
	if (prepared == nullptr) {
		return false;
	}
	rbSharedWorldInteractionGLPreparedView_s &p = *prepared;
	// Statistics and overlay are reset only on the first run for a prepared view, so a repeated
	// call does not wipe the counts of the completed one.
	if (!p.transactionDone) {
		RB_ShadowMapStatsReset();
		RB_ShadowMapResetDebugOverlay();
	}
	const int numPasses = p.counts[RBSWI_COUNT_MAP_PASSES];
	if (numPasses > 0) {
		if (!p.glStateSaved) {
			SaveGLState(p);
		}
		// The stream renders no translucent moments: its receivers must not read a classic pass's.
		g_projectedTranslucentShadowPassReady = false;
		g_pointTranslucentShadowPassReady = false;
		// The admission builder takes no argument, so the view is passed through backEnd.viewDef
		// for the length of the call and the former one is put back.
		const viewDef_s *savedView = backEnd.viewDef;
		backEnd.viewDef = viewDef;
		RB_ShadowMapBuildUpdateAdmissions();
		backEnd.viewDef = savedView;
	}
	const viewLight_s *savedLight = backEnd.vLight;
	const int numLights = p.counts[RBSWI_COUNT_LIGHTS];
	for (int i = 0; i < numLights && numPasses > 0; i++) {
		const rbSharedWorldInteractionGLPreparedLight_s &light = p.lights[i];
		for (int receiver = 0; receiver < 2; receiver++) {
			const int index = light.mapPass[receiver];
			if (index < 0) {
				continue;
			}
			// The bounds test comes first, since MakePassAvailable uses the index without checking
			// it. The first failing pass ends the transaction.
			if (index >= numPasses || !MakePassAvailable(p, light, receiver, viewDef)) {
				if (detail != nullptr) {
					*detail = RB_SharedWorldInteractionGLFailureDetail(RBSWI_REJECT_MAP_UNAVAILABLE, i, -1, -1);
				}
				backEnd.vLight = savedLight;
				RB_SharedWorldInteractionGLAbortMapTransaction(viewDef);
				return false;
			}
		}
	}
	backEnd.vLight = savedLight;
	bool consistent = true;
	// A second look at each pass once all are rendered: one that was ready early can have lost its
	// cache content to a pass made available after it.
	for (int i = 0; i < numPasses && consistent; i++) {
		consistent = p.mapPasses[i].ready && EntryMatches(p.mapPasses[i]);
	}
	if (!consistent || RB_SharedWorldInteractionGLMapPassesConflict(&p)) {
		if (detail != nullptr) {
			*detail = RB_SharedWorldInteractionGLFailureDetail(RBSWI_REJECT_MAP_CONFLICT, -1, -1, -1);
		}
		RB_SharedWorldInteractionGLAbortMapTransaction(viewDef);
		return false;
	}
	// The restoring call is needed on success too: it returns the view's target and state, and the
	// finished maps stay recorded in the passes.
	RB_SharedWorldInteractionGLAbortMapTransaction(viewDef);
	p.transactionDone = true;
	return true;
}
