/*
 * Fills fixed pools of lights, light stages, surfaces and primitives for one view at a time, then
 * seals them with totals and content hashes. Control runs from the Init functions through
 * AddLight, AddLightStage, AddSurface and AddPrimitive to SealView for each view, and FinishFrame
 * closes the frame. All of them share one mutable state object, whose pool counts act as append
 * positions. A view's records are whatever was appended since a checkpoint of those counts, so
 * views must be built one after another. Children refer to parents by pool index, and the hashes
 * are built bottom up from those links.
 */
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"

#include <cstring>

#include "renderer/world/view/ViewRecords.h"

// Record initialisation, the preparation helpers that append and seal records, and the hashes.

namespace {

void HashFloats(classicDomainHash_s &hash, const float *values, int n) {
	for (int i = 0; i < n; i++) {
		hash.Float(values[i]);
	}
}

void HashInts(classicDomainHash_s &hash, const int32_t *values, int n) {
	for (int i = 0; i < n; i++) {
		hash.Int32(values[i]);
	}
}

// A pool index relative to the view's first one; "none" (-1) stays -1.
int32_t Relative(int32_t index, int32_t first) { return index < 0 ? -1 : index - first; }

// The name's hash goes in rather than the handle's own value.
void HashTexture(classicDomainHash_s &hash, classicDomainTextureHandle handle) {
	hash.Uint64(R_ClassicFogBlendDomain_TextureNameHash(handle));
}

// Children are appended to the most recent parent only, so every range stays contiguous: the pool
// index of the last light (stage) in use, or -1 for any other record.
int LastLightIndex(const classicFogBlendDomainLight_s *light) {
	const classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	// Identity is tested by address, so a copy of the light is refused as well. With numLights at
	// 3, a pointer to lights[2] gives 2 and a pointer to lights[1] gives -1. The count is checked
	// first because numLights - 1 would otherwise index before the array.
	if (light == nullptr || state.numLights <= 0 || light != &state.lights[state.numLights - 1]) {
		return -1;
	}
	return state.numLights - 1;
}

// Same rule for stages: once another stage is appended, the previous one can take no more
// primitives.
int LastStageIndex(const classicFogBlendDomainLightStage_s *stage) {
	const classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	if (stage == nullptr || state.numStages <= 0 || stage != &state.stages[state.numStages - 1]) {
		return -1;
	}
	return state.numStages - 1;
}

// Maps a receiver value to a counter slot. Values outside the array give -1, so the caller skips
// the count instead of writing past the end.
int32_t ReceiverSlot(int32_t receiver) {
	return receiver >= 0 && receiver < CLASSIC_FOG_BLEND_NUM_RECEIVERS ? receiver : -1;
}

} // namespace

// Passes only the leading arguments; pass, packet, light, receiver and stage take the defaults
// from the declaration.
void R_ClassicFogBlendDomain_ClearError(classicFogBlendBuildError_s *error) {
	R_ClassicFogBlendDomain_SetError(error, CFBF_NONE, 0);
}

// Overwrites every field on each call, so nothing from an earlier failure survives. A null error
// pointer is accepted and means that the caller does not want details.
void R_ClassicFogBlendDomain_SetError(classicFogBlendBuildError_s *error, int failure, int detail, int pass,
                                      int drawPacket, int light, int receiver, int stage) {
	if (error == nullptr) {
		return;
	}
	error->failure = failure;
	error->detail = detail;
	error->pass = pass;
	error->drawPacket = drawPacket;
	error->light = light;
	error->receiver = receiver;
	error->stage = stage;
}

// Starts the view as not ready and failed, with empty ranges. Only a successful SealView in this
// code turns it into a ready one, so a view abandoned halfway still reads as unavailable.
void R_ClassicFogBlendDomain_InitView(classicFogBlendDomainView_s *view, const viewDef_s *viewDef, int sceneIndex) {
	std::memset(view, 0, sizeof(*view));
	view->head.view = viewDef;
	view->head.sceneIndex = sceneIndex;
	// Unavailable until preparation finishes the view.
	view->head.failure = CFBF_UNAVAILABLE;
	// Zero is a valid pool index, so the cleared memory would point at the first record. The start
	// indexes therefore need an explicit -1 for "none".
	view->passIndex = -1;
	view->firstLight = -1;
	view->firstSurface = -1;
	view->firstStage = -1;
	view->firstPrimitive = -1;
	R_ClassicFogBlendDomain_SetError(&view->error, CFBF_UNAVAILABLE, 0);
	// Without a view definition the viewport, scissor and projection stay all zero from the clear
	// above.
	if (viewDef != nullptr) {
		ClassicDomain_CopyViewRects(viewDef, view->viewport, view->scissor, view->projection);
	}
}

// Clears all counters and sets the index fields to "none". AddLight calls this on each slot it
// takes, because the slot may still hold a record from earlier use of the pool, and the counters
// are later incremented rather than assigned.
void R_ClassicFogBlendDomain_InitLight(classicFogBlendDomainLight_s *light) {
	std::memset(light, 0, sizeof(*light));
	light->lightIndex = -1;
	light->kind = CFBK_BLEND;
	light->firstSurface = -1;
	light->firstStage = -1;
	light->firstPrimitive = -1;
}

// Gives a stage complete draw state before the caller fills in its own. The defaults draw with
// blending that replaces the target, and test depth without writing it.
void R_ClassicFogBlendDomain_InitLightStage(classicFogBlendDomainLightStage_s *stage) {
	std::memset(stage, 0, sizeof(*stage));
	stage->light = -1;
	stage->stageIndex = -1;
	stage->disposition = CFBS_DRAW;
	stage->firstPrimitive = -1;
	// With the rest cleared, these two ones make an identity for the first two texture
	// coordinates: s stays s and t stays t.
	stage->textureMatrix[0][0] = 1.0f;
	stage->textureMatrix[1][1] = 1.0f;
	stage->blendEnable = true;
	// One times source plus zero times destination is just the source, so a stage that sets no
	// factors overwrites the target colour. The alpha factors below follow the same rule.
	stage->srcColor = CFB_BLEND_ONE;
	stage->dstColor = CFB_BLEND_ZERO;
	stage->colorOp = CFB_BLEND_OP_ADD;
	stage->srcAlpha = CFB_BLEND_ONE;
	stage->dstAlpha = CFB_BLEND_ZERO;
	stage->alphaOp = CFB_BLEND_OP_ADD;
	stage->depthTest = true;
	stage->depthWrite = false;
	// Equal compare together with no depth write restricts the stage to pixels whose stored depth
	// matches the geometry exactly, and leaves that depth unchanged for later stages.
	stage->depthCompare = CFB_COMPARE_EQUAL;
	stage->cull = CFB_CULL_FRONT_SIDED;
	stage->colorMask = CFB_COLOR_MASK_ALL;
	stage->alphaTest = false;
	stage->alphaCompare = CFB_COMPARE_ALWAYS;
}

// Prepares a surface for the caller to fill and pass to AddSurface as content; every reference
// starts as "none".
void R_ClassicFogBlendDomain_InitSurface(classicFogBlendDomainSurface_s *surface) {
	std::memset(surface, 0, sizeof(*surface));
	surface->drawPacket = -1;
	surface->light = -1;
	surface->runningIndex = -1;
	surface->chainPosition = -1;
	surface->geometryRecord = -1;
	surface->instanceRecord = -1;
}

// Prepares primitive content for AddPrimitive. The depth and cull defaults match those of a light
// stage, and depthWrite stays false through the clear.
void R_ClassicFogBlendDomain_InitPrimitive(classicFogBlendDomainPrimitive_s *primitive) {
	std::memset(primitive, 0, sizeof(*primitive));
	primitive->light = -1;
	primitive->stage = -1;
	primitive->surfaceIndex = -1;
	primitive->geometryRecord = -1;
	primitive->instanceRecord = -1;
	primitive->depthTest = true;
	primitive->depthCompare = CFB_COMPARE_EQUAL;
	primitive->cull = CFB_CULL_FRONT_SIDED;
}

// Takes the next light slot and makes it the only light that can receive children from now on. The
// view's own counters are not touched here; SealView derives them from the pools. Returns null and
// fills the error when the view is null or the pool is full.
classicFogBlendDomainLight_s *R_ClassicFogBlendDomain_AddLight(classicFogBlendDomainView_s *view, int lightIndex,
                                                               classicFogBlendDomainLightKind_t kind,
                                                               classicFogBlendBuildError_s *error) {
	classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	if (view == nullptr) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_UNAVAILABLE, 0, -1, -1, lightIndex);
		return nullptr;
	}
	if (state.numLights >= CLASSIC_FOG_BLEND_MAX_LIGHTS) {
		// The detail carries the number of lights in use, which tells how full the pool was when
		// the request failed.
		R_ClassicFogBlendDomain_SetError(error, CFBF_LIGHT_POOL_OVERFLOW, state.numLights, view->passIndex, -1,
		                                 lightIndex);
		return nullptr;
	}
	classicFogBlendDomainLight_s *light = &state.lights[state.numLights++];
	R_ClassicFogBlendDomain_InitLight(light);
	light->lightIndex = lightIndex;
	light->kind = kind;
	// Records where children would start. A light that never gets any keeps these positions with
	// zero counts, so its ranges are empty even though the start indexes are not -1.
	light->firstSurface = state.numSurfaces;
	light->firstStage = state.numStages;
	light->firstPrimitive = state.numPrimitives;
	return light;
}

// Appends a stage to the light, which must be the most recent one. The stage comes back with
// default draw state for the caller to complete, and its disposition is not read until sealing.
classicFogBlendDomainLightStage_s *R_ClassicFogBlendDomain_AddLightStage(classicFogBlendDomainLight_s *light,
                                                                         int stageIndex,
                                                                         classicFogBlendBuildError_s *error) {
	classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	const int lightPool = LastLightIndex(light);
	if (lightPool < 0) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_UNAVAILABLE, 0, -1, -1, -1, -1, stageIndex);
		return nullptr;
	}
	if (state.numStages >= CLASSIC_FOG_BLEND_MAX_LIGHT_STAGES) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_LIGHT_STAGE_POOL_OVERFLOW, state.numStages, -1, -1,
		                                 light->lightIndex, -1, stageIndex);
		return nullptr;
	}
	classicFogBlendDomainLightStage_s *stage = &state.stages[state.numStages++];
	R_ClassicFogBlendDomain_InitLightStage(stage);
	stage->light = lightPool;
	stage->stageIndex = stageIndex;
	stage->firstPrimitive = state.numPrimitives;
	// Copied at this moment, so the light's falloff texture has to be set before its stages are
	// added; a later change to the light does not reach them.
	stage->falloff = light->falloffTexture;
	if (light->numStages == 0) {
		light->firstStage = state.numStages - 1;
	}
	light->numStages++;
	return stage;
}

// Appends a copy of the given surface to the most recent light. The light link and the hash in the
// content are ignored and replaced.
classicFogBlendDomainSurface_s *R_ClassicFogBlendDomain_AddSurface(classicFogBlendDomainLight_s *light,
                                                                   const classicFogBlendDomainSurface_s &content,
                                                                   classicFogBlendBuildError_s *error) {
	classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	const int lightPool = LastLightIndex(light);
	if (lightPool < 0) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_UNAVAILABLE, 0);
		return nullptr;
	}
	if (state.numSurfaces >= CLASSIC_FOG_BLEND_MAX_SURFACES) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_SURFACE_POOL_OVERFLOW, state.numSurfaces, -1, content.drawPacket,
		                                 light->lightIndex, content.chainPosition);
		return nullptr;
	}
	classicFogBlendDomainSurface_s *surface = &state.surfaces[state.numSurfaces++];
	*surface = content;
	// The owner comes from the pool position, not from the content, so the link cannot disagree
	// with the light whose count is raised below.
	surface->light = lightPool;
	surface->hash = 0;
	if (light->numSurfaces == 0) {
		light->firstSurface = state.numSurfaces - 1;
	}
	light->numSurfaces++;
	// A surface with an out-of-range receiver still counts in numSurfaces but in none of the
	// receiver slots, so the slots can add up to less than the total.
	const int32_t slot = ReceiverSlot(content.receiver);
	if (slot >= 0) {
		light->receivers[slot]++;
	}
	return surface;
}

// Appends a copy of the given primitive under both a light and one of its stages, and updates the
// counters of both. The disposition and kind are counted here and now; changing them on the
// returned record later would leave the counters stale.
classicFogBlendDomainPrimitive_s *R_ClassicFogBlendDomain_AddPrimitive(classicFogBlendDomainLight_s *light,
                                                                       classicFogBlendDomainLightStage_s *stage,
                                                                       const classicFogBlendDomainPrimitive_s &content,
                                                                       classicFogBlendBuildError_s *error) {
	classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	const int lightPool = LastLightIndex(light);
	const int stagePool = LastStageIndex(stage);
	// Being the last stage is not enough. If stage 4 belongs to light 0 and light 1 is then added,
	// stage 4 is still the last stage but its light is 0, not 1, so the primitive is refused until
	// light 1 has a stage of its own.
	if (lightPool < 0 || stagePool < 0 || stage->light != lightPool) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_UNAVAILABLE, 0);
		return nullptr;
	}
	if (state.numPrimitives >= CLASSIC_FOG_BLEND_MAX_PRIMITIVES) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_PRIMITIVE_POOL_OVERFLOW, state.numPrimitives, -1, -1,
		                                 light->lightIndex, -1, stage->stageIndex);
		return nullptr;
	}
	classicFogBlendDomainPrimitive_s *primitive = &state.primitives[state.numPrimitives++];
	*primitive = content;
	primitive->light = lightPool;
	primitive->stage = stagePool;
	primitive->hash = 0;
	if (light->numPrimitives == 0) {
		light->firstPrimitive = state.numPrimitives - 1;
	}
	if (stage->numPrimitives == 0) {
		stage->firstPrimitive = state.numPrimitives - 1;
	}
	light->numPrimitives++;
	stage->numPrimitives++;
	if (content.disposition == CFBD_DRAW) {
		light->drawablePrimitives++;
		stage->drawablePrimitives++;
		// Exactly one counter should rise per drawable primitive. A drawable with a kind not
		// listed here raises none, and SealView then rejects the view because its sum of fog
		// receivers, caps and blend draws falls short.
		switch (content.kind) {
		case CFBP_FOG_RECEIVER:
			light->fogReceivers++;
			break;
		case CFBP_FOG_CAP:
			light->fogCaps++;
			break;
		case CFBP_BLEND_RECEIVER:
			light->blendDraws++;
			break;
		}
	} else {
		light->noopPrimitives++;
		stage->noopPrimitives++;
	}
	return primitive;
}

/*
	Hashes.
*/

uint64_t R_ClassicFogBlendDomain_HashSurface(const classicFogBlendDomainSurface_s &s,
                                             const classicFogBlendHashBase_s &base) {
	classicDomainHash_s hash;
	// Made relative to the first draw packet of the pass: packet 12 with a base of 10 enters as 2,
	// and a missing packet stays -1.
	hash.Int32(Relative(s.drawPacket, base.firstPassDrawPacket));
	hash.Int32(s.runningIndex);
	hash.Int32(s.chainPosition);
	hash.Int32(s.receiver);
	hash.Int32(s.geometryRecord);
	hash.Int32(s.instanceRecord);
	hash.Int32(s.numVertices);
	hash.Int32(s.reserved0);
	hash.Int32(s.numIndexes);
	hash.Int32(s.reserved1);
	HashInts(hash, s.scissor, 4);
	HashFloats(hash, s.modelMatrix, 16);
	HashFloats(hash, s.modelViewMatrix, 16);
	hash.Bool(s.hasVertexCache);
	hash.Bool(s.hasIndexCache);
	hash.Int32(s.deformRole);
	hash.Int32(s.deformOutcome);
	hash.Uint64(s.deformHash);
	return hash.value;
}

// Hashes the stage's links, counters, colours, textures and draw state. The counters must be
// final, so this runs after the last primitive has been added.
uint64_t R_ClassicFogBlendDomain_HashLightStage(const classicFogBlendDomainLightStage_s &s,
                                                const classicFogBlendHashBase_s &base) {
	classicDomainHash_s hash;
	hash.Int32(Relative(s.light, base.firstLight));
	hash.Int32(s.stageIndex);
	hash.Int32(s.disposition);
	hash.Int32(Relative(s.firstPrimitive, base.firstPrimitive));
	hash.Int32(s.numPrimitives);
	hash.Int32(s.drawablePrimitives);
	hash.Int32(s.noopPrimitives);
	hash.Float(s.condition);
	HashFloats(hash, s.color, 4);
	// Eight floats cover both rows of the matrix, read as one contiguous run.
	HashFloats(hash, &s.textureMatrix[0][0], 8);
	HashTexture(hash, s.image);
	HashTexture(hash, s.falloff);
	HashTexture(hash, s.fog);
	HashTexture(hash, s.fogEnter);
	hash.Bool(s.blendEnable);
	hash.Int32(s.srcColor);
	hash.Int32(s.dstColor);
	hash.Int32(s.colorOp);
	hash.Int32(s.srcAlpha);
	hash.Int32(s.dstAlpha);
	hash.Int32(s.alphaOp);
	hash.Bool(s.depthTest);
	hash.Bool(s.depthWrite);
	hash.Int32(s.depthCompare);
	hash.Int32(s.cull);
	hash.Int32(s.colorMask);
	hash.Bool(s.alphaTest);
	hash.Int32(s.alphaCompare);
	hash.Float(s.alphaReference);
	hash.Bool(s.hasTextureMatrix);
	hash.Bool(s.fogStage);
	return hash.value;
}

// Hashes the primitive with its light, stage and surface links made relative to the view's first
// records, so these links do not depend on how many records earlier views left in the pools.
uint64_t R_ClassicFogBlendDomain_HashPrimitive(const classicFogBlendDomainPrimitive_s &p,
                                               const classicFogBlendHashBase_s &base) {
	classicDomainHash_s hash;
	hash.Int32(Relative(p.light, base.firstLight));
	hash.Int32(Relative(p.stage, base.firstStage));
	hash.Int32(Relative(p.surfaceIndex, base.firstSurface));
	hash.Int32(p.kind);
	hash.Int32(p.receiver);
	hash.Int32(p.disposition);
	hash.Int32(p.numVertices);
	hash.Int32(p.reserved0);
	hash.Int32(p.numIndexes);
	hash.Int32(p.reserved1);
	HashInts(hash, p.scissor, 4);
	hash.Bool(p.depthTest);
	hash.Bool(p.depthWrite);
	hash.Int32(p.depthCompare);
	hash.Int32(p.cull);
	HashFloats(hash, p.modelMatrix, 16);
	HashFloats(hash, p.modelViewMatrix, 16);
	HashFloats(hash, &p.blendPlanes[0][0], 16);
	HashFloats(hash, &p.fogTexgen[0][0][0], 16);
	return hash.value;
}

// Hashes the light's own fields and then the stored hashes of its children. The children must be
// hashed first, since AddSurface, AddLightStage and AddPrimitive leave their hashes at zero.
uint64_t R_ClassicFogBlendDomain_HashLight(const classicFogBlendDomainLight_s &l,
                                           const classicFogBlendHashBase_s &base) {
	const classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	classicDomainHash_s hash;
	hash.Int32(l.lightIndex);
	hash.Int32(l.kind);
	hash.Int32(l.disposition);
	hash.Int32(Relative(l.firstSurface, base.firstSurface));
	hash.Int32(l.numSurfaces);
	HashInts(hash, l.receivers, CLASSIC_FOG_BLEND_NUM_RECEIVERS);
	hash.Int32(Relative(l.firstStage, base.firstStage));
	hash.Int32(l.numStages);
	hash.Int32(l.activeStages);
	hash.Int32(l.inactiveStages);
	hash.Int32(l.noopStages);
	hash.Int32(Relative(l.firstPrimitive, base.firstPrimitive));
	hash.Int32(l.numPrimitives);
	hash.Int32(l.drawablePrimitives);
	hash.Int32(l.noopPrimitives);
	hash.Int32(l.fogReceivers);
	hash.Int32(l.fogCaps);
	hash.Int32(l.blendDraws);
	HashInts(hash, l.scissor, 4);
	HashFloats(hash, &l.lightProject[0][0], 16);
	HashFloats(hash, l.fogPlane, 4);
	HashFloats(hash, &l.fogPlanes[0][0], 16);
	HashFloats(hash, l.fogColor, 4);
	hash.Float(l.fogDistance);
	hash.Float(l.fogDensity);
	HashTexture(hash, l.falloffTexture);
	HashTexture(hash, l.fogTexture);
	HashTexture(hash, l.fogEnterTexture);
	hash.Bool(l.hasGlobalChain);
	hash.Int32(l.deformReceivers);
	hash.Uint64(l.deformHash);
	// The children as sealed; a range outside the pools adds nothing.
	auto children = [&hash](int32_t first, int32_t count, int32_t inUse, auto hashOf) {
		// The sum is widened to 64 bits so that a large start and count cannot wrap and pass the
		// test. With first 5, count 3 and 8 in use, 8 is not above 8, so records 5, 6 and 7 are
		// added.
		if (first < 0 || count <= 0 || int64_t(first) + count > inUse) {
			return;
		}
		for (int32_t i = first; i < first + count; i++) {
			hash.Uint64(hashOf(i));
		}
	};
	children(l.firstSurface, l.numSurfaces, state.numSurfaces, [&state](int i) { return state.surfaces[i].hash; });
	children(l.firstStage, l.numStages, state.numStages, [&state](int i) { return state.stages[i].hash; });
	children(l.firstPrimitive, l.numPrimitives, state.numPrimitives,
	         [&state](int i) { return state.primitives[i].hash; });
	return hash.value;
}

// Covers the view's ranges, totals, projection and flags, then the hashes of its lights, which
// carry those of their children. SealView calls it last, after ranges, totals and light hashes are
// in place. The scene index is not included; the frame hash adds it.
uint64_t R_ClassicFogBlendDomain_HashView(const classicFogBlendDomainView_s &v) {
	const classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	classicDomainHash_s hash;
	hash.Int32(v.firstLight);
	hash.Int32(v.numLights);
	hash.Int32(v.firstSurface);
	hash.Int32(v.numSurfaces);
	hash.Int32(v.firstStage);
	hash.Int32(v.numStages);
	hash.Int32(v.firstPrimitive);
	hash.Int32(v.numPrimitives);
	hash.Int32(v.fogLights);
	hash.Int32(v.blendLights);
	hash.Int32(v.noopLights);
	HashInts(hash, v.receivers, CLASSIC_FOG_BLEND_NUM_RECEIVERS);
	hash.Int32(v.activeStages);
	hash.Int32(v.inactiveStages);
	hash.Int32(v.noopStages);
	hash.Int32(v.drawablePrimitives);
	hash.Int32(v.noopPrimitives);
	hash.Int32(v.fogReceivers);
	hash.Int32(v.fogCaps);
	hash.Int32(v.blendDraws);
	HashFloats(hash, v.projection, 16);
	hash.Bool(v.useScissor);
	hash.Bool(v.skipBlend);
	if (v.firstLight >= 0 && v.numLights > 0 && int64_t(v.firstLight) + v.numLights <= state.numLights) {
		for (int32_t i = v.firstLight; i < v.firstLight + v.numLights; i++) {
			hash.Uint64(state.lights[i].hash);
		}
	}
	return hash.value;
}

// Goes over all views in use, including those that are not ready, so a change in readiness or
// failure code feeds the frame hash too.
uint64_t R_ClassicFogBlendDomain_HashFrame() {
	const classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	classicDomainHash_s hash;
	hash.Int32(state.stats.scenes);
	hash.Int32(state.stats.views);
	for (int i = 0; i < state.numViews; i++) {
		const classicFogBlendDomainView_s &v = state.views[i];
		hash.Int32(v.head.sceneIndex);
		hash.Bool(v.head.ready);
		hash.Int32(v.head.failure);
		hash.Uint64(v.head.hash);
	}
	return hash.value;
}

/*
	Sealing.
*/

bool R_ClassicFogBlendDomain_SealView(classicFogBlendDomainView_s *view, const classicFogBlendCheckpoint_s &checkpoint,
                                      int firstPassDrawPacket) {
	classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	// The view must lie in the used part of the view pool. Anything else is refused without an
	// error record, as there is no valid view to write it to.
	if (view == nullptr || view < state.views || view >= state.views + state.numViews) {
		return false;
	}
	classicFogBlendBuildError_s error;
	R_ClassicFogBlendDomain_ClearError(&error);
	error.pass = view->passIndex;
	// The difference is the view's share of the pool: with 4 lights at the checkpoint and 7 now,
	// it owns lights 4 to 6 and the count is 3.
	const int32_t numLights = state.numLights - checkpoint.numLights;
	const int32_t numSurfaces = state.numSurfaces - checkpoint.numSurfaces;
	const int32_t numStages = state.numStages - checkpoint.numStages;
	const int32_t numPrimitives = state.numPrimitives - checkpoint.numPrimitives;
	// A negative share means that a pool shrank below the checkpoint, so the checkpoint does not
	// describe the start of this view.
	if (numLights < 0 || numSurfaces < 0 || numStages < 0 || numPrimitives < 0) {
		R_ClassicFogBlendDomain_SetError(&error, CFBF_SOURCE_PACKET_MISMATCH, numPrimitives, view->passIndex);
		R_ClassicFogBlendDomain_FailView(view, checkpoint, error);
		return false;
	}

	// The checkpoint counts are also the pool indexes of the view's first records, which makes
	// them the bases for relative links.
	const classicFogBlendHashBase_s base = {checkpoint.numLights, checkpoint.numSurfaces, checkpoint.numStages,
	                                        checkpoint.numPrimitives, firstPassDrawPacket};
	// The totals are summed with += below, so they have to start from zero whatever the view held
	// before.
	view->fogLights = view->blendLights = view->noopLights = 0;
	std::memset(view->receivers, 0, sizeof(view->receivers));
	view->activeStages = view->inactiveStages = view->noopStages = 0;
	view->drawablePrimitives = view->noopPrimitives = 0;
	view->fogReceivers = view->fogCaps = view->blendDraws = 0;
	view->deformReceivers = 0;
	int32_t lightSurfaces = 0, lightStages = 0, lightPrimitives = 0;
	for (int32_t i = checkpoint.numLights; i < state.numLights; i++) {
		classicFogBlendDomainLight_s &light = state.lights[i];
		light.activeStages = light.inactiveStages = light.noopStages = 0;
		// The range is also bounded by the pool count, so a wrong start or count on the light
		// cannot read stages that are not in use.
		for (int32_t s = light.firstStage; s >= 0 && s < light.firstStage + light.numStages && s < state.numStages;
		     s++) {
			const classicFogBlendDomainLightStage_s &stage = state.stages[s];
			if (stage.disposition == CFBS_DRAW) {
				light.activeStages++;
			} else {
				// An inactive stage counts as a no-op as well, so active plus no-op gives the
				// stages visited, while inactive is a subset. Three stages with one drawn, one
				// inactive by condition and one skipped otherwise give active 1, no-op 2, inactive
				// 1.
				light.noopStages++;
				if (stage.disposition == CFBS_INACTIVE_CONDITION) {
					light.inactiveStages++;
				}
			}
		}
		lightSurfaces += light.numSurfaces;
		lightStages += light.numStages;
		lightPrimitives += light.numPrimitives;
		(light.kind == CFBK_FOG ? view->fogLights : view->blendLights)++;
		// No-op lights are counted on top of their kind: a skipped fog light raises both fogLights
		// and noopLights.
		if (light.disposition != CFBL_DRAW) {
			view->noopLights++;
		}
		for (int r = 0; r < CLASSIC_FOG_BLEND_NUM_RECEIVERS; r++) {
			view->receivers[r] += light.receivers[r];
		}
		view->activeStages += light.activeStages;
		view->inactiveStages += light.inactiveStages;
		view->noopStages += light.noopStages;
		view->drawablePrimitives += light.drawablePrimitives;
		view->noopPrimitives += light.noopPrimitives;
		view->fogReceivers += light.fogReceivers;
		view->fogCaps += light.fogCaps;
		view->blendDraws += light.blendDraws;
		view->deformReceivers += light.deformReceivers;
	}
	// Every child belongs to one light, and the primitive counts add up.
	if (lightSurfaces != numSurfaces || lightStages != numStages || lightPrimitives != numPrimitives ||
	    numPrimitives != view->drawablePrimitives + view->noopPrimitives ||
	    view->drawablePrimitives != view->fogReceivers + view->fogCaps + view->blendDraws) {
		// The checks run before any hash or statistic is written, so a rejected view adds nothing
		// to the frame totals here.
		R_ClassicFogBlendDomain_SetError(&error, CFBF_SOURCE_PACKET_MISMATCH, numPrimitives, view->passIndex);
		R_ClassicFogBlendDomain_FailView(view, checkpoint, error);
		return false;
	}
	// An empty range is stored as -1 rather than as the checkpoint position. Unlike a light's
	// ranges, a view without records of a type thus has no start index for it.
	view->firstLight = numLights > 0 ? checkpoint.numLights : -1;
	view->numLights = numLights;
	view->firstSurface = numSurfaces > 0 ? checkpoint.numSurfaces : -1;
	view->numSurfaces = numSurfaces;
	view->firstStage = numStages > 0 ? checkpoint.numStages : -1;
	view->numStages = numStages;
	view->firstPrimitive = numPrimitives > 0 ? checkpoint.numPrimitives : -1;
	view->numPrimitives = numPrimitives;

	// Bottom up: surfaces and primitives, then the stages that count them, then the lights.
	for (int32_t i = checkpoint.numSurfaces; i < state.numSurfaces; i++) {
		state.surfaces[i].hash = R_ClassicFogBlendDomain_HashSurface(state.surfaces[i], base);
	}
	for (int32_t i = checkpoint.numPrimitives; i < state.numPrimitives; i++) {
		state.primitives[i].hash = R_ClassicFogBlendDomain_HashPrimitive(state.primitives[i], base);
	}
	for (int32_t i = checkpoint.numStages; i < state.numStages; i++) {
		state.stages[i].hash = R_ClassicFogBlendDomain_HashLightStage(state.stages[i], base);
	}
	for (int32_t i = checkpoint.numLights; i < state.numLights; i++) {
		state.lights[i].hash = R_ClassicFogBlendDomain_HashLight(state.lights[i], base);
	}

	// Keeps the pass index placed in the error at the start and replaces the unavailable state
	// from InitView.
	view->error = error;
	view->error.failure = CFBF_NONE;
	view->head.failure = CFBF_NONE;
	view->head.failureDetail = 0;
	view->head.ready = true;
	view->head.hash = R_ClassicFogBlendDomain_HashView(*view);

	classicFogBlendDomainStats_s &stats = state.stats;
	// Reached only by views that passed every check, so the totals from here on describe ready
	// views alone.
	stats.ready++;
	stats.lights += view->numLights;
	stats.fog += view->fogLights;
	stats.blend += view->blendLights;
	stats.noopLights += view->noopLights;
	stats.surfaces += view->numSurfaces;
	stats.global += view->receivers[CFBR_GLOBAL];
	stats.local += view->receivers[CFBR_LOCAL];
	stats.frustum += view->receivers[CFBR_FRUSTUM];
	stats.stages += view->numStages;
	stats.active += view->activeStages;
	stats.inactive += view->inactiveStages;
	stats.noopStages += view->noopStages;
	stats.primitives += view->numPrimitives;
	stats.drawable += view->drawablePrimitives;
	stats.noop += view->noopPrimitives;
	stats.fogReceivers += view->fogReceivers;
	stats.fogCaps += view->fogCaps;
	stats.blendDraws += view->blendDraws;
	stats.deformReceivers += view->deformReceivers;
	return true;
}

// Closes the frame once all views are sealed or failed: takes the texture count, decides validity,
// hashes the frame and picks a status text.
void R_ClassicFogBlendDomain_FinishFrame() {
	classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	classicFogBlendDomainStats_s &stats = state.stats;
	stats.textures = state.textures.numEntries;
	// One view on fallback or one overflow is enough to make the whole frame invalid, however many
	// views are ready.
	stats.head.valid = !stats.head.overflow && stats.fallback == 0;
	stats.frameHash = R_ClassicFogBlendDomain_HashFrame();
	// Tested before validity, because a frame with no views, no overflow and no fallback is valid
	// too and would otherwise report "ready".
	if (stats.views == 0) {
		ClassicDomain_SetStatus(stats.status, "empty");
	} else if (stats.head.valid) {
		ClassicDomain_SetStatus(stats.status, "ready");
	} else if (stats.ready > 0) {
		ClassicDomain_SetStatus(stats.status, "mixed-view-fallback");
	} else {
		ClassicDomain_SetStatus(stats.status, "fallback");
	}
}
