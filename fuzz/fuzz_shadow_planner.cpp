// Bytes become a frame of up to 1,300 view lights in up to four views (scissors, chain lengths,
// caster and level-of-detail counters, point and parallel flags, the light materials' flags, the
// definitions' no-shadow switches, NaN and huge radii and projection planes) with the planner's
// settings, planned three times in a row. No crash; every descriptor the planner hands out is its
// own light's, keeps its contract or was demoted, and lies inside the atlas when it has tiles.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The planner is checked below to give out at most 1024 descriptors, so a frame of 1025 to 1300
// lights has more lights than descriptors.
const int MAX_LIGHTS = 1300;
const int MAX_VIEWS = 4;
const int MAX_CHAIN = 6;

struct PlannerReader : FuzzBytes {
	float Value(float scale) {
		const uint8_t kind = Byte();
		if (kind < 12) {
			return Float();
		}
		// Kinds 12 and 14 give NaN, 13 and 15 give 1e30. Kinds below 12 have already returned raw
		// float bits.
		if (kind < 16) {
			return kind & 1 ? 1e30f : std::nanf("");
		}
		// A signed 16-bit number mapped to the range from -scale up to just under scale. With
		// scale 8192, the number 16384 gives 4096 and -32768 gives -8192.
		return float(int16_t(Byte() | (Byte() << 8))) * scale / 32768.0f;
	}
};

// A light's definition, view light and surfaces share one array element, so the pointers between
// them hold as long as the array does. FuzzEstimate also relies on this layout, because it divides
// by the element size to find a light's index.
struct fuzzLight_s {
	kaRenderLightLocal def;
	viewLight_s light;
	drawSurf_s surfaces[MAX_CHAIN * 4];
};

// The estimate answered from the light's own bytes, kept beside it.
std::vector<shadowMapArb2CacheEstimate_s> estimates;
std::vector<bool> estimated;
fuzzLight_s *lightBase = nullptr;

// Stands in for the planner's cache estimate. The light's distance in bytes from the first
// element's view light, divided by the element size, is its index: two elements along gives 2. The
// light must lie in the array at lightBase, so that pointer and both vectors have to be set before
// the planner runs.
bool FuzzEstimate(const viewLight_s *light, const viewDef_s *, shadowMapArb2CacheEstimate_s &estimate) {
	const char *first = reinterpret_cast<const char *>(&lightBase[0].light);
	const size_t i = size_t(reinterpret_cast<const char *>(light) - first) / sizeof(fuzzLight_s);
	if (i >= estimates.size() || !estimated[i]) {
		return false;
	}
	estimate = estimates[i];
	return true;
}

// Each surface goes in at the head, so the chain runs backwards through the pool. The caller keeps
// one count for all chains of a light, which stops a surface from being linked into two of them.
// Length 0 leaves a null head.
void Chain(const drawSurf_s *&head, drawSurf_s *pool, int &used, int length) {
	head = nullptr;
	for (int i = 0; i < length && used < MAX_CHAIN * 4; i++) {
		drawSurf_s &s = pool[used++];
		s = drawSurf_s{};
		s.nextInChain = head;
		head = &s;
	}
}

// Cvars outlast a single input, so each one here is set on every run; otherwise a result would
// depend on the input before it. A mask of 7 leaves a switch off for one byte value in eight, a
// mask of 3 for one in four.
void SetSettings(PlannerReader &in) {
	r_shadows.SetBool((in.Byte() & 7) != 0);
	r_useShadowMap.SetBool((in.Byte() & 7) != 0);
	r_shadowMapCSM.SetBool((in.Byte() & 1) != 0);
	r_shadowMapProjectedCSM.SetBool((in.Byte() & 1) != 0);
	r_shadowMapPointLights.SetBool((in.Byte() & 3) != 0);
	r_shadowMapCascadeCount.SetInteger(1 + in.Byte() % 4);
	// Shifts of 0 to 5 give powers of two from 128 to 4096; the point size below stops at 2048.
	r_shadowMapSize.SetInteger(128 << (in.Byte() % 6));
	r_shadowMapPointSize.SetInteger(128 << (in.Byte() % 5));
	r_shadowMapStaticCache.SetBool((in.Byte() & 1) != 0);
	r_shadowMapCacheCSM.SetBool((in.Byte() & 1) != 0);
	r_rendererOcclusion.SetBool((in.Byte() & 1) != 0);
	r_rendererModernVisible.SetBool((in.Byte() & 1) != 0);
	r_shadowMapTranslucentMoments.SetBool((in.Byte() & 1) != 0);
	static const char *const presets[] = {"low", "baseline", "modern", "high-end"};
	r_rendererBenchmarkPreset.SetString(presets[in.Byte() % 4]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsoleWithCVars();
	if (size > 65536) {
		return 0;
	}
	// Static because the materials are parsed once and serve all later inputs. Each material
	// points at its name entry, so the names must live as long.
	static kaDeclLocal names[4];
	static kaMaterial materials[4];
	static bool materialsMade = false;
	if (!materialsMade) {
		// Light materials with the flags the fallback rules read.
		const char *const text[] = {"lights/plain", "lights/fog", "lights/ambient", "lights/noShadows"};
		const char *const bodies[] = {"{ }", "{ fogLight }", "{ ambientLight }", "{ noShadows }"};
		for (int i = 0; i < 4; i++) {
			names[i].name = text[i];
			materials[i].base = &names[i];
			materials[i].Parse(bodies[i], int(std::strlen(bodies[i])));
		}
		materialsMade = true;
	}
	PlannerReader in{{data, size}};
	SetSettings(in);
	renderBackendCaps_s caps = {};
	const uint8_t capBits = in.Byte();
	caps.glsl = (capBits & 1) != 0;
	caps.ubo = (capBits & 2) != 0;
	caps.maxTextureUnits = in.Byte() % 16;
	caps.maxTextureImageUnits = in.Byte() % 40;
	// With the bit set, a remainder of 0 gives -2 and 1 gives -1, so negative sizes reach the
	// planner's setup as well. With it clear the size is 0.
	caps.maxTextureSize = (capBits & 4) != 0 ? int(in.Word() % 70000) - 2 : 0;
	caps.maxDrawBuffers = caps.maxColorAttachments = in.Byte() % 9;
	renderFeatureSet_s features = {};
	features.modern = (capBits & 8) != 0;
	features.gpuDriven = (capBits & 16) != 0;
	features.lowOverhead = (capBits & 32) != 0;
	// This bit and the cube map bit work the other way round: a clear bit turns the feature on.
	features.scenePackets = (capBits & 64) == 0;
	glConfig.hasCubeMap = (capBits & 128) == 0;
	backEnd.frameCount = int(in.Word() & 0xffff);
	R_ModernShadowPlanner_Init(caps, features);

	const int viewCount = 1 + in.Byte() % MAX_VIEWS;
	const int lightCount = int((in.Byte() | (in.Byte() << 8)) % (MAX_LIGHTS + 1));
	std::unique_ptr<viewDef_s[]> views(new viewDef_s[viewCount]);
	// The extra element means lightBase[0] exists even when the frame has no lights. The estimate
	// vectors have no entry for it.
	std::unique_ptr<fuzzLight_s[]> lights(new fuzzLight_s[size_t(lightCount) + 1]);
	lightBase = lights.get();
	estimates.assign(size_t(lightCount), shadowMapArb2CacheEstimate_s{});
	estimated.assign(size_t(lightCount), false);
	for (int v = 0; v < viewCount; v++) {
		viewDef_s &view = views[v];
		view.temporalIdentity = uint64_t(v + 1);
		view.request.fovX = view.request.fovY = in.Value(180.0f);
		view.request.origin = kaVec3(in.Value(4096.0f), in.Value(4096.0f), in.Value(4096.0f));
	}
	// The last light of each view's list, so that lights are appended in input order without
	// walking the list.
	std::vector<viewLight_s *> tails(size_t(viewCount), nullptr);
	for (int i = 0; i < lightCount; i++) {
		fuzzLight_s &l = lights[size_t(i)];
		const uint8_t flags = in.Byte();
		// Either -1 or 0 to 255, so in a large frame many lights share an index.
		l.def.index = (flags & 1) != 0 ? -1 : int(in.Byte());
		l.def.parms.isPointLight = l.light.isPoint = (flags & 2) != 0;
		l.def.parms.isParallel = l.light.isParallel = (flags & 4) != 0;
		// The second byte is read only when the flag is set. Each switch reads its own, so with
		// the flag set, bytes 4 and 5 turn on both this one and the next.
		l.def.parms.noShadows = (flags & 8) != 0 && (in.Byte() & 3) == 0;
		l.def.parms.noInteractionShadows = (flags & 8) != 0 && (in.Byte() & 3) == 1;
		l.def.parms.lightRadius = kaVec3(in.Value(8192.0f), in.Value(8192.0f), in.Value(8192.0f));
		l.def.parms.lightCenter = (flags & 16) != 0 ? kaVec3(in.Value(8192.0f), 0.0f, 0.0f) : kaVec3(0, 0, 0);
		l.light.def = (flags & 32) != 0 ? nullptr : &l.def;
		l.light.radius = l.def.parms.lightRadius;
		const uint8_t material = in.Byte();
		// Byte 5 picks material 1, the fog light; 200 and above leave the light without a
		// material.
		l.light.lightMaterial = material < 200 ? &materials[material % 4] : nullptr;
		for (kaPlane &p : l.light.projectionPlanes) {
			for (int k = 0; k < 4; k++) {
				p[k] = in.Value(k == 3 ? 4.0f : 0.01f);
			}
		}
		if ((flags & 64) != 0) {
			l.light.clipRect.Clear();
		} else {
			// Edges are taken as they come, so left may lie beyond right. A low half of 40000
			// becomes -25536.
			l.light.clipRect.left = int16_t(in.Word());
			l.light.clipRect.right = int16_t(in.Word());
			l.light.clipRect.bottom = int16_t(in.Word());
			l.light.clipRect.top = int16_t(in.Word());
		}
		l.light.eyeInsideVolume = (flags & 128) != 0;
		int used = 0;
		const drawSurf_s **chains[] = {&l.light.localInteractions,   &l.light.globalInteractions,
		                               &l.light.translucentInteractions, &l.light.staticLocalCasters,
		                               &l.light.staticGlobalCasters, &l.light.dynamicLocalCasters,
		                               &l.light.dynamicGlobalCasters, &l.light.translucentLocalCasters,
		                               &l.light.localShadows,        &l.light.globalShadows};
		// Ten chains of at most two surfaces use at most 20 of the pool's 24, so no chain is cut
		// short.
		for (const drawSurf_s **chain : chains) {
			Chain(*chain, l.surfaces, used, in.Byte() % 3);
		}
		// The counters are read separately from the chains above and need not agree with their
		// lengths.
		l.light.casterCount = in.Byte();
		l.light.dynamicCasterCount = in.Byte() & 3;
		l.light.translucentCasterCount = in.Byte() & 1;
		l.light.candidateCount = in.Word();
		l.light.lodRefusalCount = in.Word();
		l.light.perforatedRefusalCount = in.Byte();
		l.light.translucentRefusalCount = in.Byte();
		l.light.shadowFlags = in.Byte() & 3;
		// When this bit is clear, the light's estimated entry stays false and FuzzEstimate reports
		// that it has no answer.
		if ((in.Byte() & 1) != 0) {
			shadowMapArb2CacheEstimate_s &e = estimates[size_t(i)];
			e.valid = true;
			e.passes = in.Byte() % 3;
			e.hits = in.Byte() % 3;
			e.misses = in.Byte() % 2;
			e.admittedUpdates = in.Byte() % 2;
			e.overBudget = in.Byte() % 2;
			e.hitCacheBits = in.Byte() & 1; // the cache-kind bit that asks the ARB2 caches stays off
			estimated[size_t(i)] = true;
		}
		const int v = in.Byte() % viewCount;
		l.light.next = nullptr;
		if (tails[size_t(v)] == nullptr) {
			views[v].lights = &l.light;
		} else {
			tails[size_t(v)]->next = &l.light;
		}
		tails[size_t(v)] = &l.light;
	}

	modernShadowPlannerEstimateForTest = FuzzEstimate;
	// Declared after the views and lights, so it is destroyed before them.
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	for (int v = 0; v < viewCount; v++) {
		frame->AddScene(&views[v], false);
		frame->FinishScene();
	}
	// Only the flag argument changes between passes. The planner is not set up again, so state it
	// keeps from one pass meets the same frame in the next.
	for (int pass = 0; pass < 3; pass++) {
		R_ModernShadowPlanner_PrepareFrame(*frame, (in.Byte() & 7) != 0);
		const int count = R_ModernShadowPlanner_NumDescriptors();
		Check(count <= 1024);
		for (int i = 0; i < count; i++) {
			const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorByIndex(i);
			Check(d != nullptr && d->index == i);
			// Looking up by light must lead back to this same descriptor, which fails if two
			// descriptors name one light.
			Check(R_ModernShadowPlanner_DescriptorForLight(d->light) == d);
			// A descriptor with any invariant bit set must carry the invariant fallback reason;
			// the reverse is not required.
			Check(d->invariantMask == 0 || d->fallbackReason == MODERN_SHADOW_REASON_DESCRIPTOR_INVARIANT);
			if (d->policy == MODERN_SHADOW_POLICY_MAPPED) {
				Check(d->hasAtlasTiles && R_ModernShadowPlanner_AtlasRectXYWHReady(d->atlasRect));
			}
		}
		Check(R_ModernShadowPlanner_Stats().atlasTilesUsed <= R_ModernShadowPlanner_Stats().atlasTilesTotal);
	}
	modernShadowPlannerEstimateForTest = nullptr;
	R_ModernShadowPlanner_Shutdown();
	// The array is freed on return, so the global must not keep pointing into it.
	lightBase = nullptr;
	return 0;
}
