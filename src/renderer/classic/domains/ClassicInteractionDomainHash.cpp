/*
 * Computes the 64-bit content hashes of the domain's records, from alpha stages and primitives up
 * to a whole view. Each function feeds one record's fields in a fixed order into a fresh
 * accumulator and returns the value; storing it is left to the caller. Parents read the stored
 * hashes of their children from the shared state instead of recomputing them. Hashing therefore
 * has to run bottom up: primitives before surfaces, alpha stages before casters, then surfaces,
 * casters and shadow-map passes before lights, and lights before the view. Reordering, adding or
 * dropping a mixed field changes the resulting values.
 */
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"

#include <cstring>

/*
    The record hashes mix whole values: one xor and one multiply per 32- or 64-bit value or boolean
    byte. Pointers never enter, and pool indexes only relative to the view's first light or surface
    (an index of -1, "none", stays -1), so the same content at other pool positions hashes equal.
    A parent's hash ends with the stored hashes of its children in order.
*/

namespace {

// One short method per value type, so each call spells out the width it mixes. The array helpers
// mix the elements but not the length, which is enough because their callers here pass fixed
// sizes.
struct interactionRecordHash_s {
	classicDomainValueHash_s h;

	void I(int32_t v) { h.Int32(v); }
	void U(uint32_t v) { h.Uint32(v); }
	void U64(uint64_t v) { h.Uint64(v); }
	void B(bool v) { h.Bool(v); }
	void F(float v) { h.Float(v); }
	void Is(const int32_t *v, int n) {
		for (int i = 0; i < n; i++) {
			I(v[i]);
		}
	}
	void Bs(const bool *v, int n) {
		for (int i = 0; i < n; i++) {
			B(v[i]);
		}
	}
	void Fs(const float *v, int n) {
		for (int i = 0; i < n; i++) {
			F(v[i]);
		}
	}
	void Plane(const kaPlane &p) {
		F(p.a);
		F(p.b);
		F(p.c);
		F(p.d);
	}
	// For a view whose first light is 10, index 12 mixes as 2, just as index 2 does for a view
	// starting at 0.
	void Relative(int32_t index, int first) { I(index >= 0 ? index - first : index); }
	// A handle adds its entry's name hash while it resolves in this frame's table, else only the
	// multiplication.
	void Texture(classicDomainTextureHandle handle) {
		const classicDomainTextureTable_s &table = R_ClassicInteractionDomain_MutableState().textures;
		const int index = ClassicDomain_TextureHandleIndex(handle);
		// The generation test turns away a handle from another frame, whose index may now belong
		// to a different entry. The outcome depends on the table at the time of the call, so a
		// record hashed after the table has moved on can give another value.
		if (handle != 0 && ClassicDomain_TextureHandleGeneration(handle) == table.generation && index >= 0 &&
		    index < table.numEntries && index < CLASSIC_INTERACTION_MAX_TEXTURES) {
			U64(table.entries[index].nameHash);
		} else {
			// Mixing a zero keeps the position of each texture significant: the same image in the
			// bump slot alone or in the diffuse slot alone feeds a different sequence.
			U64(0);
		}
	}
};

// The range [first, first + count) when it lies inside the pool's count in use, else nothing.
bool HashedChildRange(int32_t first, int32_t count, int inUse) {
	// The sum is taken in 64 bits because first + count could overflow an int32_t. With 16 records
	// in use, first 10 and count 6 fit, while count 7 does not.
	return count > 0 && first >= 0 && int64_t(first) + int64_t(count) <= int64_t(inUse);
}

// Goes field by field, so struct padding stays out, and a field added to the state has no effect
// until it is mixed here. The cascade arrays run to SHADOW_MAP_MAX_CASCADES whatever cascadeCount
// says, so entries past the count need repeatable contents for equal passes to hash equal.
void HashProjectedLightState(interactionRecordHash_s &r, const shadowMapProjectedLightState_s &s) {
	r.B(s.valid);
	r.B(s.collapsed);
	r.F(s.projectionPad);
	r.F(s.projectionScale);
	r.I(s.fallbackReason);
	r.I(s.requestedCascades);
	r.I(s.fallbackCascade);
	r.I(s.wholeLightCascade);
	r.I(s.cascadeCount);
	r.I(s.atlasGrid);
	r.I(s.tileSize);
	for (const kaPlane &p : s.projectedBaseClipPlanes) {
		r.Plane(p);
	}
	r.Fs(s.shadowMatrix, 16);
	r.Fs(s.cascadeSplitDepths, SHADOW_MAP_MAX_CASCADES);
	r.Fs(s.cascadeBiasScale, SHADOW_MAP_MAX_CASCADES);
	r.Fs(s.texelDepthBias, SHADOW_MAP_MAX_CASCADES);
	r.Fs(s.worldTexelSize, SHADOW_MAP_MAX_CASCADES);
	r.Fs(s.distantDepthTexelScale, SHADOW_MAP_MAX_CASCADES);
	r.Fs(s.sliceNear, SHADOW_MAP_MAX_CASCADES);
	r.Fs(s.sliceFar, SHADOW_MAP_MAX_CASCADES);
	r.Fs(s.depthRange, SHADOW_MAP_MAX_CASCADES);
	r.Fs(s.clipZExtent, SHADOW_MAP_MAX_CASCADES);
	for (int c = 0; c < SHADOW_MAP_MAX_CASCADES; c++) {
		for (const kaPlane &p : s.projectedClipPlanes[c]) {
			r.Plane(p);
		}
	}
	for (int c = 0; c < SHADOW_MAP_MAX_CASCADES; c++) {
		r.Fs(s.projectedAtlasRect[c], 4);
	}
	// The outcome and sample counts of each fit enter too, so states with equal matrices still
	// differ when their fits went differently.
	for (const shadowMapCascadeFit_s &fit : s.cascadeFits) {
		r.B(fit.attempted);
		r.B(fit.fitted);
		r.B(fit.mixedW);
		r.B(fit.collapsedBounds);
		r.I(fit.reason);
		r.I(fit.samples);
		r.I(fit.validSamples);
		r.I(fit.invalidSamples);
		r.I(fit.frontSamples);
		r.I(fit.behindSamples);
		r.I(fit.nearZeroSamples);
		r.I(fit.nanWSamples);
		r.I(fit.invalidNdcSamples);
		r.F(fit.sliceNear);
		r.F(fit.sliceFar);
	}
}

} // namespace

// A primitive has no children, so its own fields are all that counts. Its texture handles must
// still resolve when this runs, or the image names drop out of the hash.
uint64_t R_ClassicInteractionDomain_HashPrimitive(const classicInteractionDomainPrimitive_s &p, int viewFirstLight,
                                                  int viewFirstSurface) {
	interactionRecordHash_s r;
	r.Relative(p.light, viewFirstLight);
	r.Relative(p.surface, viewFirstSurface);
	r.I(p.lightStage);
	r.I(p.bumpStage);
	r.I(p.diffuseStage);
	r.I(p.specularStage);
	r.I(p.receiver);
	r.I(p.disposition);
	r.I(p.depth);
	r.I(p.cull);
	r.I(p.vertexColor);
	r.B(p.fixedFlag);
	r.Is(p.fixedState, 6);
	// The packet state as eight little-endian words.
	for (int i = 0; i < 32; i += 4) {
		// The casts precede the shifts because a uint8_t promotes to signed int, where a byte of
		// 128 or more shifted by 24 leaves the int range. Building the words by hand also gives
		// the same values on any byte order.
		r.U(uint32_t(p.packetState[i]) | uint32_t(p.packetState[i + 1]) << 8 | uint32_t(p.packetState[i + 2]) << 16 |
		    uint32_t(p.packetState[i + 3]) << 24);
	}
	r.B(p.ambientLight);
	r.B(p.materialFlag);
	r.Fs(p.polygonOffset, 2);
	r.Texture(p.lightProjectionTexture);
	r.Texture(p.lightFalloffTexture);
	r.Texture(p.bumpTexture);
	r.Texture(p.diffuseTexture);
	r.Texture(p.specularTexture);
	r.Fs(p.diffuseColor, 4);
	r.Fs(p.specularColor, 4);
	r.Fs(p.localLightOrigin, 4);
	r.Fs(p.localViewOrigin, 4);
	r.Fs(p.lightProjection, 16);
	r.Fs(p.bumpMatrix, 8);
	r.Fs(p.diffuseMatrix, 8);
	r.Fs(p.specularMatrix, 8);
	r.Fs(p.modelMatrix, 16);
	r.Fs(p.modelViewMatrix, 16);
	return r.h.value;
}

// The primitives' hashes must be stored before this call. drawPacket, materialRecord and
// materialRecordGeneration are not mixed, so a change in those alone leaves the value as it was.
uint64_t R_ClassicInteractionDomain_HashSurface(const classicInteractionDomainSurface_s &s, int viewFirstLight, int) {
	const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	interactionRecordHash_s r;
	r.Relative(s.light, viewFirstLight);
	r.I(s.lightSurfaceOrdinal);
	r.I(s.chainOrdinal);
	r.I(s.receiver);
	r.I(s.materialPassCount);
	r.I(s.numPrimitives);
	r.I(s.drawPrimitives);
	r.I(s.noopPrimitives);
	r.Is(s.deformCounts, 3);
	r.Is(s.geometryFields, 4);
	r.Is(s.instanceFields, 4);
	r.I(s.deformRole);
	r.I(s.deformOutcome);
	r.U64(s.deformToken);
	// A range that does not fit is skipped without an error, but the primitive count has already
	// been mixed, so such a surface feeds other values than an empty one.
	if (HashedChildRange(s.firstPrimitive, s.numPrimitives, state.numPrimitives)) {
		for (int i = 0; i < s.numPrimitives; i++) {
			r.U64(state.primitives[s.firstPrimitive + i].hash);
		}
	}
	return r.h.value;
}

// The caster index is left out; a stage is tied to its caster when the caster mixes this hash in
// stage order.
uint64_t R_ClassicInteractionDomain_HashShadowAlphaStage(const classicInteractionDomainShadowAlphaStage_s &a) {
	interactionRecordHash_s r;
	r.I(a.stage);
	r.I(a.alphaFunction);
	r.F(a.alphaReference);
	r.F(a.alphaGate);
	r.F(a.alphaHashScale);
	r.Fs(a.textureMatrix, 8);
	r.Texture(a.texture);
	return r.h.value;
}

// Needs the hashes of the caster's alpha stages to be stored first. The packet, geometry, instance
// and material record indexes stay out; the geometry shows through its vertex and index counts,
// bounds and flags instead.
uint64_t R_ClassicInteractionDomain_HashShadowCaster(const classicInteractionDomainShadowCaster_s &c,
                                                     int viewFirstLight) {
	const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	interactionRecordHash_s r;
	r.Relative(c.light, viewFirstLight);
	r.I(c.passOrdinal);
	r.I(c.chainOrdinal);
	r.I(c.chain);
	r.I(c.noVolume);
	r.I(c.volumeSource);
	r.I(c.cull);
	r.I(c.coverage);
	r.I(c.numAlphaStages);
	r.I(c.numVerts);
	r.I(c.numIndexes);
	r.I(c.shadowIndexes);
	r.Is(c.scissor, 4);
	r.F(c.depthMin);
	r.F(c.depthMax);
	r.Fs(c.localLightOrigin, 4);
	r.Fs(c.modelMatrix, 16);
	r.Fs(c.modelViewMatrix, 16);
	r.Fs(c.bounds, 6);
	r.B(c.external);
	r.B(c.counted);
	r.B(c.mapCaster);
	r.B(c.geometryFlag);
	r.I(c.deformRole);
	r.I(c.deformOutcome);
	r.U64(c.deformToken);
	if (HashedChildRange(c.firstAlphaStage, c.numAlphaStages, state.numShadowAlphaStages)) {
		for (int i = 0; i < c.numAlphaStages; i++) {
			r.U64(state.shadowAlphaStages[c.firstAlphaStage + i].hash);
		}
	}
	return r.h.value;
}

uint64_t R_ClassicInteractionDomain_HashShadowMapPass(const classicInteractionDomainShadowMapPass_s &p,
                                                      int viewFirstLight) {
	interactionRecordHash_s r;
	r.Relative(p.light, viewFirstLight);
	r.I(p.receiver);
	r.I(p.mapReceiver);
	r.I(p.stencilUse);
	r.I(p.mode);
	r.I(p.lightClass);
	r.I(p.receiverBit);
	r.I(p.mapCasters);
	r.I(p.supplementCasters);
	r.Is(p.casterCounters, 4);
	r.Is(p.lightFeatures, CLASSIC_INTERACTION_NUM_LIGHT_FEATURES);
	// The plan handle and generation enter as plain numbers, so passes alike in everything else
	// differ when these do.
	r.U64(p.planHandle);
	r.U(p.generation);
	r.B(p.alias);
	r.B(p.active);
	r.Bs(p.flags, 3);
	r.Bs(p.features, 4);
	r.B(p.staticCache);
	r.B(p.cacheable);
	r.B(p.cacheFlagA);
	r.B(p.cacheFlagB);
	r.B(p.hashedAlpha);
	r.B(p.stableAlphaHash);
	r.I(p.cullingMode);
	r.I(p.mirrorsWinding);
	r.F(p.polygonFactor);
	r.F(p.polygonUnits);
	// A point pass carries a reset projected state; only its point block describes it.
	if (p.mode != CIDS_POINT) {
		HashProjectedLightState(r, p.projectedState);
	}
	// The point block is mixed for every mode, so a projected pass needs settled values in it as
	// well.
	const classicInteractionPointSettings_s &q = p.pointSettings;
	r.I(q.enabled);
	r.I(q.faces);
	r.I(q.faceSize);
	r.Fs(q.origin, 3);
	r.F(q.farDistance);
	r.F(q.bias);
	r.F(q.normalBias);
	r.F(q.texelBiasScale);
	r.F(q.normalOffset);
	r.F(q.maxWorldBias);
	r.F(q.filterRadius);
	r.I(q.filterTaps);
	r.I(q.filterMode);
	r.I(q.depthCompare);
	r.I(q.highPrecision);
	return r.h.value;
}

// Both int parameters go unused: lightOrdinal identifies the light within its view, and no pool
// index is mixed. Passes, casters and surfaces enter through their stored hashes.
uint64_t R_ClassicInteractionDomain_HashLight(const classicInteractionDomainLight_s &l, int, int) {
	const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	interactionRecordHash_s r;
	r.I(l.lightOrdinal);
	r.I(l.numSurfaces);
	r.I(l.numPrimitives);
	r.I(l.drawPrimitives);
	r.I(l.noopPrimitives);
	r.I(l.numLightStages);
	r.I(l.activeLightStages);
	r.I(l.inactiveLightStages);
	for (int receiver = 0; receiver < CLASSIC_INTERACTION_NUM_RECEIVERS; receiver++) {
		r.I(l.receiverSurfaces[receiver]);
		r.I(l.receiverPrimitives[receiver]);
		r.I(l.receiverShadowMode[receiver]);
		// shadowMapPass has two entries, so the translucent receiver must not index it. A pass of
		// -1 mixes nothing.
		if (receiver < 2) {
			const int pass = l.shadowMapPass[receiver];
			if (pass >= 0 && pass < state.numShadowMapPasses) {
				r.U64(state.shadowMapPasses[pass].hash);
			}
		}
	}
	// All ten counts go in ahead of the caster hashes, which fixes where each chain ends: counts
	// of 2 and 1 differ from 1 and 2 even if the same three casters follow.
	r.Is(l.numShadowCasters, CLASSIC_INTERACTION_NUM_SHADOW_CHAINS);
	r.I(l.shadowCasters);
	r.I(l.activeCasters);
	r.I(l.noopCasters);
	r.I(l.shadowVolumes);
	r.I(l.externalVolumes);
	r.Is(l.scissor, 4);
	r.Fs(l.globalLightOrigin, 4);
	r.Fs(l.lightVector, 4);
	r.Fs(l.lightProject, 16);
	r.B(l.viewInsideLight);
	r.B(l.viewSeesGlobalLightOrigin);
	r.B(l.ambientLight);
	r.B(l.prepared);
	r.B(l.needsStencil);
	for (int chain = 0; chain < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; chain++) {
		const int first = l.firstShadowCaster[chain];
		const int count = l.numShadowCasters[chain];
		if (HashedChildRange(first, count, state.numShadowCasters)) {
			for (int i = 0; i < count; i++) {
				r.U64(state.shadowCasters[first + i].hash);
			}
		}
	}
	// Surface hashes already contain those of their primitives, so the primitives are not walked
	// again here.
	if (HashedChildRange(l.firstSurface, l.numSurfaces, state.numSurfaces)) {
		for (int i = 0; i < l.numSurfaces; i++) {
			r.U64(state.surfaces[l.firstSurface + i].hash);
		}
	}
	return r.h.value;
}

// The head and the error block are not mixed, so readiness, failure details and back-end ownership
// claims do not alter a view's hash.
uint64_t R_ClassicInteractionDomain_HashView(const classicInteractionDomainView_s &v) {
	const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	interactionRecordHash_s r;
	// Packet-frame indexes and counts; pool indexes (the first* fields) stay out.
	r.I(v.interactionPass);
	r.I(v.stencilShadowPass);
	r.I(v.shadowMapPass);
	// Surfaces and casters leave their own material generation out, so this is where a changed
	// generation shows.
	r.I(v.materialGeneration);
	r.I(v.numLights);
	r.I(v.numSurfaces);
	r.I(v.numPrimitives);
	r.I(v.drawPrimitives);
	r.I(v.noopPrimitives);
	r.I(v.numShadowCasters);
	r.I(v.activeCasters);
	r.I(v.noopCasters);
	r.I(v.shadowVolumes);
	r.I(v.externalVolumes);
	r.I(v.shadowedLights);
	r.I(v.numShadowMapPasses);
	r.I(v.hybridPasses);
	r.I(v.projectedPasses);
	r.I(v.cascadedPasses);
	r.I(v.pointPasses);
	r.I(v.projectedMapLights);
	r.I(v.pointMapLights);
	r.I(v.interactionPackets);
	r.I(v.shadowPackets);
	r.I(v.activeLightStages);
	r.I(v.inactiveLightStages);
	r.Is(v.deformSurfaces, 3);
	r.Is(v.deformedCasters, 2);
	r.Is(v.receiverSurfaces, CLASSIC_INTERACTION_NUM_RECEIVERS);
	r.Is(v.receiverPrimitives, CLASSIC_INTERACTION_NUM_RECEIVERS);
	r.Is(v.scissor, 4);
	r.Is(v.viewport, 4);
	r.Fs(v.projectionMatrix, 16);
	r.F(v.maxLightValue);
	r.F(v.lightScale);
	r.F(v.overBright);
	r.F(v.shadowPolygonFactor);
	r.F(v.shadowPolygonUnits);
	r.I(v.stencilReference);
	r.I(v.shadowMode);
	r.B(v.useScissor);
	r.B(v.useShadowVertexProgram);
	r.B(v.useTwoSidedStencil);
	r.B(v.useDepthBoundsTest);
	r.B(v.stencilTranslucentShadows);
	// Only light hashes are needed, since they carry everything below them. A changed primitive
	// colour reaches the view only after the surface, the light and then the view are hashed again
	// in that order.
	if (HashedChildRange(v.firstLight, v.numLights, state.numLights)) {
		for (int i = 0; i < v.numLights; i++) {
			r.U64(state.lights[v.firstLight + i].hash);
		}
	}
	return r.h.value;
}
