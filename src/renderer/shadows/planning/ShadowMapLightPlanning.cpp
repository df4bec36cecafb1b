/*
 * Plans shadow maps on the CPU: from a light's records and the cvars it decides the map layout,
 * filter radii, receiver bias, tile sizes and cache limits. Classification comes first, and the
 * projected filter settings build on its result. The atlas part turns sizes into power-of-two
 * blocks and halves tiles until their areas fit. The frame windows are the only running state
 * here: R_ShadowMapBeginFrame updates them from the frame time, and the moving-light tests and
 * getters read them, so it has to run before those in a frame. Functions ending in "For" take
 * their settings as arguments, which lets the self-test run without cvars.
 */
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"

#include <cmath>
#include <cstdint>

#include "lib/strings/Str.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// When set, the fitter skips its halving loop, so R_ShadowMapFitAtlasTiles only reports whether
// the sizes fit as requested. The self-test's case of three lights then fails, which shows that
// the test notices a broken fitter.
bool shadowMapPlanningBreakFitterForTest = false;

namespace {

// NaN falls to the low end: an invalid setting never reaches a shader.
float ClampFloat(float v, float lo, float hi) {
	return v > hi ? hi : (v > lo ? v : lo);
}

int ClampInt(int v, int lo, int hi) {
	return v < lo ? lo : (v > hi ? hi : v);
}

// Infinity becomes 0 just as NaN and negative values do, so a broken setting switches its term off
// instead of making it huge.
float PositiveOrZero(float v) {
	return std::isfinite(v) && v > 0.0f ? v : 0.0f;
}

// The view light's own material wins over the one in its definition. The light must not be null;
// the result can be.
const kaMaterial *LightShader(const viewLight_s *light) {
	if (light->lightMaterial != nullptr) {
		return light->lightMaterial;
	}
	return light->def != nullptr ? light->def->parms.lightMaterial : nullptr;
}

} // namespace

// ---- Classification ----

shadowMapLightClassification_s R_ClassifyShadowMapLight(const viewLight_s *light) {
	shadowMapLightClassification_s result = {};
	result.cascadeCount = 1;
	result.mapKind = 1;
	result.mapCount = 1;
	result.tilesPerSide = 1;
	// Without a light the answer is one uncascaded projected map. projectedCascadeAllowed then
	// mirrors the cvar alone, since there is no light or material to restrict it.
	if (light == nullptr) {
		result.lightClass = SHADOW_MAP_LIGHT_PROJECTED;
		result.usesProjectedMap = true;
		result.projected = true;
		result.projectedCascadeCandidate = true;
		result.projectedCascadeAllowed = r_shadowMapProjectedCSM.GetBool();
		return result;
	}
	const kaRenderLightLocal *def = light->def;
	// Our light definitions carry no global flag: no light is of the global class.
	result.global = false;
	result.parallel = light->isParallel;
	if (result.global) {
		result.lightClass = SHADOW_MAP_LIGHT_GLOBAL;
	} else if (light->isParallel) {
		// Parallel is tested before point, so a light with both flags is classed as parallel and,
		// further down, gets a projected map instead of a cube.
		result.lightClass = SHADOW_MAP_LIGHT_PARALLEL;
	} else if (light->isPoint) {
		result.lightClass = SHADOW_MAP_LIGHT_POINT;
	} else {
		result.lightClass = SHADOW_MAP_LIGHT_PROJECTED;
	}
	result.projected = result.projectedCascadeCandidate = result.lightClass == SHADOW_MAP_LIGHT_PROJECTED;
	// With point-light shadows switched off this stays false, so a far-off point light is then
	// laid out as a cube.
	if (def != nullptr && r_shadowMapPointLights.GetBool()) {
		result.distantPointProjection = R_ShadowMapUsesDistantPointProjection(def->parms);
	}
	if (light->isPoint) {
		result.usesProjectedMap = result.distantPointProjection || light->isParallel;
		result.usesPointCube = !result.usesProjectedMap;
	} else {
		result.usesProjectedMap = true;
	}
	// A cube leaves before the cascade choice, so it is never cascaded. Its six faces are laid out
	// three to a side.
	if (result.usesPointCube) {
		result.mapKind = 3;
		result.mapCount = 6;
		result.tilesPerSide = 3;
		return result;
	}
	if (result.projected && r_shadowMapProjectedCSM.GetBool()) {
		// A flashlight follows the player, and a light seen in one view only is a special effect:
		// neither is worth a cascade set.
		const kaMaterial *shader = LightShader(light);
		const bool restricted = def != nullptr && (def->parms.onlyInViewId != 0 || def->parms.hiddenInViewId != 0);
		// A material without its declaration has no name, so it is no flashlight either.
		const bool flashlight = shader != nullptr && shader->base != nullptr &&
		                        kaStr::Icmp(shader->GetName(), "gfx/lights/flashlight") == 0;
		result.projectedCascadeAllowed = !restricted && !flashlight;
	}
	const int wanted = r_shadowMapCascadeCount.GetInteger();
	if (r_shadowMapCSM.GetBool() && wanted > 1) {
		// A distant point light keeps the point class even though it uses a projected map, so it
		// has to be named here separately or it would never get cascades.
		const bool takes = result.projected ? result.projectedCascadeAllowed
		                                    : (result.lightClass == SHADOW_MAP_LIGHT_PARALLEL ||
		                                       result.lightClass == SHADOW_MAP_LIGHT_GLOBAL ||
		                                       result.distantPointProjection);
		if (takes) {
			result.cascaded = true;
			result.mapKind = 2;
			// Between two and four cascades are used, in a grid two tiles wide: a setting of 3
			// still takes the 2 by 2 block, and 6 is cut to 4. A setting of 1 or less never gets
			// here and keeps the single map.
			result.cascadeCount = result.mapCount = wanted < 4 ? wanted : 4;
			result.tilesPerSide = 2;
		}
	}
	return result;
}

const char *R_ShadowMapLightClassName(int lightClass) {
	switch (lightClass) {
	case SHADOW_MAP_LIGHT_POINT:
		return "point";
	case SHADOW_MAP_LIGHT_PARALLEL:
		return "parallel";
	case SHADOW_MAP_LIGHT_GLOBAL:
		return "global";
	default:
		return "projected";
	}
}

// Tells whether lightCenter lies clearly beyond the radius box, measured along its own direction.
// With centre (1000, 0, 0) and radius 300 on each axis, d is 1000, e is 300 and the margin 10, so
// the light qualifies. With centre (300, 300, 0) both d and e are about 424 and it does not.
bool R_ShadowMapUsesDistantPointProjection(const renderLight_s &parms) {
	if (!parms.isPointLight || parms.isParallel) {
		return false;
	}
	const kaVec3 &c = parms.lightCenter;
	const kaVec3 &r = parms.lightRadius;
	const float d = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
	// Rejects a zero, infinite or NaN length before it is used as a divisor.
	if (!std::isfinite(d) || !(d > 0.0f)) {
		return false;
	}
	const float nx = c.x / d, ny = c.y / d, nz = c.z / d;
	const float e = std::fabs(nx * r.x) + std::fabs(ny * r.y) + std::fabs(nz * r.z);
	if (!std::isfinite(e)) {
		return false;
	}
	// The margin is one percent of the distance but at least one unit, so a light just on the
	// box's edge is not taken for a distant one.
	const float margin = 0.01f * d > 1.0f ? 0.01f * d : 1.0f;
	return d > e + margin;
}

// ---- Filter and receiver settings ----

shadowMapFilterSettings_s R_ShadowMapProjectedFilterSettings(const viewLight_s *light) {
	shadowMapFilterSettings_s s = {};
	const shadowMapLightClassification_s c = R_ClassifyShadowMapLight(light);
	float scale = 1.0f;
	// Only projected maps of distant lights are scaled. A null light classifies as projected too,
	// hence the separate check that keeps its scale at 1.
	if (light != nullptr && c.usesProjectedMap) {
		s.distantScaled = c.parallel || c.global || c.lightClass == SHADOW_MAP_LIGHT_PARALLEL ||
		                  c.lightClass == SHADOW_MAP_LIGHT_GLOBAL || c.distantPointProjection;
		if (s.distantScaled) {
			scale = ClampFloat(r_shadowMapDistantFilterScale.GetFloat(), 0.0f, 1.0f);
		}
	}
	s.radiusScale = scale;
	s.pcfRadius = PositiveOrZero(r_shadowMapFilterRadius.GetFloat()) * scale;
	s.pcfTaps = ClampInt(r_shadowMapFilterTaps.GetInteger(), 1, 13);
	s.filterMode = ClampInt(r_shadowMapFilterMode.GetInteger(), 0, 2);
	s.pcssBlockerRadius = PositiveOrZero(r_shadowMapPCSSLightRadius.GetFloat()) * scale;
	s.pcssMaxRadius = PositiveOrZero(r_shadowMapPCSSMaxRadius.GetFloat()) * scale;
	// In mode 2 this amounts to the largest of the three radii; in lower modes the PCSS radii are
	// ignored. With PCF 2, blocker 6 and maximum 4, mode 2 gives 6 and mode 1 gives 2.
	if (s.filterMode < 2 || (s.pcfRadius > s.pcssBlockerRadius && s.pcfRadius > s.pcssMaxRadius)) {
		s.effectiveRadius = s.pcfRadius;
	} else {
		s.effectiveRadius = s.pcssBlockerRadius > s.pcssMaxRadius ? s.pcssBlockerRadius : s.pcssMaxRadius;
	}
	return s;
}

// The far distance is the length of the vector to the farthest corner of the light's box, times
// the cvar scale. A radius of 300 on each axis with a zero centre and scale 1 gives about 520. The
// result is never below 1, so it can be divided by.
float R_ShadowMapPointFarDistance(const viewLight_s *light) {
	if (light == nullptr) {
		return 1.0f;
	}
	kaVec3 extents = light->radius;
	// The definition is preferred over the view light's radius because it also holds the centre
	// offset, which lengthens the reach.
	if (light->def != nullptr) {
		const renderLight_s &parms = light->def->parms;
		for (int i = 0; i < 3; i++) {
			extents[i] = std::fabs(parms.lightCenter[i]) + std::fabs(parms.lightRadius[i]);
		}
	}
	const float length = std::sqrt(extents.x * extents.x + extents.y * extents.y + extents.z * extents.z);
	const float far = length * r_shadowMapPointFarScale.GetFloat();
	return std::isfinite(far) && far > 1.0f ? far : 1.0f;
}

// Cleans the bias settings and caps the world-space distance they add up to: the larger of the
// depth and texel terms, plus the normal offset, each times the far distance. With far 1000, size
// 1000, bias 0.002, normal bias 0.001, texel scale 0.2 and offset 1, the total is 3 + 2 = 5 units;
// a cap of 2.5 halves all four settings. A cap that is zero, negative or not finite means no cap.
shadowMapPointReceiverSettings_s R_ClampShadowMapPointReceiverSettings(float farDistance, int cubeSize, float bias,
                                                                       float normalBias, float texelBiasScale,
                                                                       float normalOffset, float maxWorldBias) {
	shadowMapPointReceiverSettings_s s;
	s.bias = PositiveOrZero(bias);
	s.normalBias = PositiveOrZero(normalBias);
	s.texelBiasScale = PositiveOrZero(texelBiasScale);
	s.normalOffset = PositiveOrZero(normalOffset);
	s.capScale = 1.0f;
	const float far = std::isfinite(farDistance) && farDistance > 0.0f ? farDistance : 1.0f;
	const float size = float(cubeSize > 1 ? cubeSize : 1);
	const float texelTerm = 5.0f * s.texelBiasScale / size;
	const float offsetTerm = 2.0f * s.normalOffset / size;
	if (std::isfinite(maxWorldBias) && maxWorldBias > 0.0f) {
		const float depth = s.bias + s.normalBias;
		const float total = depth > texelTerm ? depth * far + offsetTerm * far : texelTerm * far + offsetTerm * far;
		if (total > maxWorldBias) {
			// Every term of the total is linear in the four settings, so one common factor brings
			// it exactly to the cap and keeps their proportions.
			const float k = maxWorldBias / total;
			s.capScale = k;
			s.bias *= k;
			s.normalBias *= k;
			s.texelBiasScale *= k;
			s.normalOffset *= k;
		}
	}
	return s;
}

shadowMapPointReceiverSettings_s R_ShadowMapPointReceiverSettings(float farDistance, int cubeSize) {
	return R_ClampShadowMapPointReceiverSettings(farDistance, cubeSize, r_shadowMapPointBias.GetFloat(),
	                                             r_shadowMapPointNormalBias.GetFloat(),
	                                             r_shadowMapTexelBiasScale.GetFloat(),
	                                             r_shadowMapNormalOffsetScale.GetFloat(),
	                                             r_shadowMapPointMaxWorldBias.GetFloat());
}

shadowMapPointReceiverSettings_s R_ShadowMapPointStorageAdjustedReceiverSettings(
    const shadowMapPointReceiverSettings_s &settings, float farDistance, int cubeSize, bool nativeDepth,
    bool highPrecisionColor) {
	if (nativeDepth) {
		return settings;
	}
	// The smallest depth step an fp16 or a packed RGBA8 colour cube keeps.
	const float least = highPrecisionColor ? 0.0007324219f : 2.306805e-5f;
	const float bias = settings.bias > least ? settings.bias : least;
	// The cap is applied again after the raise, so it has the last word over the storage minimum.
	return R_ClampShadowMapPointReceiverSettings(farDistance, cubeSize, bias, settings.normalBias,
	                                             settings.texelBiasScale, settings.normalOffset,
	                                             r_shadowMapPointMaxWorldBias.GetFloat());
}

// The offset is a fraction of the far distance, like the bias settings it is summed from, and not
// a world distance. It starts from the same adjusted settings as the receiver, so a change to the
// receiver's bias carries over to it.
float R_ShadowMapPointTurnedAwayCasterOffset(float farDistance, int cubeSize, bool nativeDepth,
                                             bool highPrecisionColor) {
	const int mode = r_shadowMapDebugMode.GetInteger();
	if (mode == 8 || mode == 10) {
		return 0.0f;
	}
	const int size = cubeSize > 1 ? cubeSize : 1;
	const shadowMapPointReceiverSettings_s s = R_ShadowMapPointStorageAdjustedReceiverSettings(
	    R_ShadowMapPointReceiverSettings(farDistance, size), farDistance, size, nativeDepth, highPrecisionColor);
	// The receiver program's bias where its surface faces the light least.
	const float offset = s.bias + s.normalBias + s.texelBiasScale / float(size);
	return std::isfinite(offset) && offset > 0.0f ? offset : 0.0f;
}

// ---- Frame windows ----

namespace {

int s_lastFrameMsec = 0;
// Zero means that no usable frame time has been measured yet.
float s_smoothedFrameMsec = 0.0f;
int s_dynamicCasterFrames = 2;
int s_movingLightFrames = 2;
int s_liveCasterSinceFrame = 0;
int s_liveCasterUpdatedFrame = 0;

int WindowFrames(float frames) {
	// Compared as floats first: a huge quotient must not reach the int conversion.
	if (!(frames < 500.0f)) {
		return 500;
	}
	return frames > 2.0f ? int(frames) : 2;
}

} // namespace

// Number of frames that cover 250 ms, held within 2..500. At 16.667 ms it is 15, at 1 ms it is
// 250. An unusable frame time gives the longest window, so casters count as dynamic for longer
// rather than too briefly.
int R_ShadowMapDynamicCasterFramesFor(float msec) {
	if (!std::isfinite(msec) || msec <= 0.0f) {
		return 500;
	}
	return WindowFrames(std::ceil(250.0f / msec));
}

// Frames that cover 70 ms plus one more: 5 + 1 = 6 at 16.667 ms. An unusable frame time gives the
// shortest window here, unlike the caster window.
int R_ShadowMapMovingLightFramesFor(float msec) {
	if (!std::isfinite(msec) || msec <= 0.0f) {
		return 2;
	}
	return WindowFrames(std::ceil(70.0f / msec) + 1.0f);
}

// Moves the first frame of the live-caster window forward and never back while the frame number
// grows, even when the window widens. From 985 at frame 1000, a window of 30 would start at 971 on
// frame 1001, so 985 is kept until frame 1016 gives 986. If the frame number has dropped below the
// last update, the start is taken afresh from the current frame.
int R_ShadowMapAdvanceLiveCasterSince(int since, int updatedFrame, int frame, int window) {
	int64_t start = int64_t(frame) - window;
	if (updatedFrame <= frame && start < since) {
		return since;
	}
	start = start < INT32_MIN ? INT32_MIN : (start > INT32_MAX ? INT32_MAX : start);
	return int(start);
}

void R_ShadowMapBeginFrame(int msec) {
	const int64_t delta = int64_t(msec) - s_lastFrameMsec;
	s_lastFrameMsec = msec;
	// Differences outside 1..1000 ms, such as a repeated time, a clock running backwards or a long
	// stall, leave the smoothed time as it was.
	if (delta >= 1 && delta <= 1000) {
		float t = float(delta);
		// Slow to rise, immediate to fall: one long frame does not open the windows.
		if (s_smoothedFrameMsec > 0.0f && s_smoothedFrameMsec <= t) {
			t = s_smoothedFrameMsec + (t - s_smoothedFrameMsec) * 0.05f;
		}
		s_smoothedFrameMsec = t;
		s_dynamicCasterFrames = R_ShadowMapDynamicCasterFramesFor(t);
		s_movingLightFrames = R_ShadowMapMovingLightFramesFor(t);
	} else if (!(s_smoothedFrameMsec > 0.0f)) {
		s_dynamicCasterFrames = 500;
	}
	const int frame = tr.frameCount;
	// Runs after the window is refreshed, and reads the previous update frame before the next line
	// overwrites it; otherwise a frame counter that went back would not be noticed.
	s_liveCasterSinceFrame =
	    R_ShadowMapAdvanceLiveCasterSince(s_liveCasterSinceFrame, s_liveCasterUpdatedFrame, frame, s_dynamicCasterFrames);
	s_liveCasterUpdatedFrame = frame;
}

// Clears the whole timing state together. Resetting only part of it could leave a live-caster
// start that belongs to the old frame numbers.
void R_ShadowMapResetFrameTiming() {
	s_lastFrameMsec = 0;
	s_smoothedFrameMsec = 0.0f;
	s_dynamicCasterFrames = 2;
	s_movingLightFrames = 2;
	s_liveCasterSinceFrame = 0;
	s_liveCasterUpdatedFrame = 0;
}

int R_ShadowMapLiveCasterSinceFrame() {
	return s_liveCasterSinceFrame;
}

int R_ShadowMapDynamicCasterFrames() {
	return s_dynamicCasterFrames;
}

int R_ShadowMapMovingLightFrames() {
	return s_movingLightFrames;
}

bool R_ShadowMapLightIsMoving(const kaRenderLightLocal *light, int frame) {
	if (light == nullptr || light->lastModifiedFrameNum <= 0) {
		return false;
	}
	// The window's far end is included: at frame 100 with a window of 6, a light modified in frame
	// 94 still moves and one from frame 93 does not. The 64-bit subtraction cannot overflow.
	return int64_t(light->lastModifiedFrameNum) >= int64_t(frame) - s_movingLightFrames;
}

bool R_ShadowMapMovingLightSkipsCache(const viewLight_s *light, int frame) {
	if (r_shadowMapCacheMovingLights.GetBool() || light == nullptr || light->def == nullptr) {
		return false;
	}
	return R_ShadowMapLightIsMoving(light->def, frame);
}

// ---- Empty passes ----

bool R_ShadowMapEmptyPassNeedsStencil(bool hasBothPassVolumes, bool hasGlobalOnlyVolumes, int stencilPassMask,
                                      int passBit) {
	// Global-only volumes count solely for the pass whose bit is 2; volumes for both passes count
	// whichever pass asks.
	return hasBothPassVolumes || (hasGlobalOnlyVolumes && passBit == 2) || (stencilPassMask & passBit) != 0;
}

bool R_ShadowMapOwnershipsShareResidentDepth(bool a, bool b, bool c, bool d) {
	if (a || b) {
		return false;
	}
	return !c || d;
}

// ---- Point cube slots ----

int R_ShadowMapPointCacheSlotLimitFor(int wanted, int megabytes, int faceSize, int bytesPerTexel, int hardLimit) {
	// Up to this many slots are granted whatever the memory budget says, though the wanted count
	// and the hard limit still apply.
	const int alwaysUsable = 12;
	if (wanted < 0) {
		return 0;
	}
	const int hard = ClampInt(hardLimit, 0, 96);
	const int limit = wanted < hard ? wanted : hard;
	if (limit <= alwaysUsable) {
		return limit;
	}
	// 8192 MiB is 2^33 bytes, and a face edge near 2^31 squares past 64 bits: 128-bit products.
	using u128 = unsigned __int128;
	const u128 face = u128(faceSize > 1 ? faceSize : 1);
	const u128 texel = u128(bytesPerTexel > 1 ? bytesPerTexel : 1);
	const u128 budget = u128(megabytes > 0 ? megabytes : 0) * 1048576u;
	// One slot is six square faces. At 1024 texels and 4 bytes a slot takes 24 MiB, so 512 MiB
	// hold 21 slots, while 64 MiB would hold 2 and are raised to 12. Face and texel sizes are at
	// least 1, so the divisor is never zero.
	const u128 memorySlots = budget / (6u * face * face * texel);
	// Compared in 128 bits before narrowing, since the quotient may exceed an int.
	int slots = memorySlots < u128(hard) ? int(memorySlots) : hard;
	if (slots < alwaysUsable) {
		slots = alwaysUsable;
	}
	return slots < limit ? slots : limit;
}

int R_ShadowMapPointCacheSlotLimit(int faceSize, int bytesPerTexel, int hardLimit) {
	return R_ShadowMapPointCacheSlotLimitFor(r_shadowMapPointCacheSize.GetInteger(),
	                                         r_shadowMapPointCacheMegs.GetInteger(), faceSize, bytesPerTexel, hardLimit);
}

// ---- Atlas geometry and fit ----

int R_ShadowMapAtlasBlockEdge(int tileSize, int cellsPerSide) {
	if (tileSize <= 0 || cellsPerSide <= 0) {
		return 0;
	}
	const int64_t product = int64_t(tileSize) * cellsPerSide;
	if (product > (int64_t(1) << 30)) {
		return 0;
	}
	int64_t edge = 1;
	while (edge < product) {
		edge <<= 1;
	}
	return int(edge);
}

int R_ShadowMapAtlasRootEdge(int atlasSize) {
	if (atlasSize <= 0) {
		return 0;
	}
	int edge = 1;
	// Comparing with half the atlas size keeps the shift from overflowing. An atlas of 6000 yields
	// 4096, so only that power-of-two square counts as capacity.
	while (edge <= atlasSize / 2) {
		edge <<= 1;
	}
	return edge;
}

long long R_ShadowMapAtlasBlockCapacity(int atlasSize, int tileSize, int cellsPerSide) {
	const int edge = R_ShadowMapAtlasBlockEdge(tileSize, cellsPerSide);
	if (edge == 0) {
		return 0;
	}
	// A block larger than the root divides to 0 and gives no capacity; edge is already known not
	// to be zero.
	const long long perSide = R_ShadowMapAtlasRootEdge(atlasSize) / edge;
	return perSide * perSide;
}

// The smallest size the fitter may shrink a tile to: a quarter, but not under 128 unless the tile
// itself is smaller. 2048 gives 512, 300 gives 128 and 100 stays 100.
int R_ShadowMapAtlasMinTileSize(int size) {
	const int quarter = size / 4 > 128 ? size / 4 : 128;
	return quarter < size ? quarter : size;
}

namespace {

using atlasTexels_t = unsigned __int128;

// A block edge can reach 2^30 and a light may ask for many copies: 2^91 texels for one request,
// and 64 of them still fit 128 bits. A block past 2^30 a side never fits, so it costs more than
// any atlas instead of nothing.
atlasTexels_t AtlasRequestCost(const shadowMapAtlasRequest_s &request) {
	if (request.size <= 0 || request.cellsPerSide <= 0) {
		return 0;
	}
	const int edge = R_ShadowMapAtlasBlockEdge(request.size, request.cellsPerSide);
	const atlasTexels_t copies = atlasTexels_t(request.copies > 1 ? request.copies : 1);
	if (edge == 0) {
		// The root edge is at most 2^30, so a capacity is at most 2^60 texels and this cost
		// exceeds it.
		return (atlasTexels_t(1) << 62) * copies;
	}
	return atlasTexels_t(edge) * atlasTexels_t(edge) * copies;
}

} // namespace

// Shrinks tiles in place until the requests fit, and returns whether they do. On failure the sizes
// stay as far reduced as their minimum allowed. Comparing areas is enough because power-of-two
// squares pack into a power-of-two root without loss when the largest are placed first.
bool R_ShadowMapFitAtlasTiles(int atlasSize, shadowMapAtlasRequest_s *requests, int count) {
	if (requests == nullptr || count <= 0) {
		return true;
	}
	const int n = count < SHADOW_MAP_MAX_ATLAS_REQUESTS ? count : SHADOW_MAP_MAX_ATLAS_REQUESTS;
	const atlasTexels_t root = atlasTexels_t(R_ShadowMapAtlasRootEdge(atlasSize));
	const atlasTexels_t capacity = root * root;
	atlasTexels_t cost[SHADOW_MAP_MAX_ATLAS_REQUESTS];
	atlasTexels_t total = 0;
	int order[SHADOW_MAP_MAX_ATLAS_REQUESTS];
	for (int i = 0; i < n; i++) {
		cost[i] = AtlasRequestCost(requests[i]);
		total += cost[i];
		// Ascending priority; a new request goes before earlier ones of equal priority.
		int j = i;
		// The front of the order is halved first, so among equal priorities the request given last
		// loses size first.
		while (j > 0 && requests[order[j - 1]].priority >= requests[i].priority) {
			order[j] = order[j - 1];
			j--;
		}
		order[j] = i;
	}
	// Each round halves a request at most once, lowest priority first, and stops as soon as the
	// total fits. Three 2048 tiles with two copies each cost 24 Mi texels against 16 Mi in a 4096
	// atlas: halving the lowest leaves 18, the next 12, and the top one keeps 2048.
	while (total > capacity && !shadowMapPlanningBreakFitterForTest) {
		bool halved = false;
		for (int k = 0; k < n && total > capacity; k++) {
			shadowMapAtlasRequest_s &request = requests[order[k]];
			// The size test matters when minSize is 0: a size halved to 0 would cost nothing and
			// pass as fitting.
			if (request.size / 2 >= request.minSize && request.size > 1) {
				request.size /= 2;
				total -= cost[order[k]];
				cost[order[k]] = AtlasRequestCost(request);
				total += cost[order[k]];
				halved = true;
			}
		}
		// When no request can shrink any further the total will not change, so without this exit
		// the loop would never end.
		if (!halved) {
			break;
		}
	}
	return total <= capacity;
}

// Picks the light's own tile size if it has one, else the cvar, cut to the cell and raised to 128.
// In a 4096 atlas with 2 cells a side, 4096 becomes 2048 and 64 becomes 128. Zero means the cells
// are too small for a tile.
int R_ShadowMapProjectedTileSize(const viewLight_s *light, int cellsPerSide, int atlasSize) {
	const int cell = atlasSize / (cellsPerSide > 1 ? cellsPerSide : 1);
	if (cell < 128) {
		return 0;
	}
	const int wanted =
	    light != nullptr && light->atlasTileSize > 0 ? light->atlasTileSize : r_shadowMapSize.GetInteger();
	const int tile = wanted < cell ? wanted : cell;
	return tile > 128 ? tile : 128;
}

// ---- Projected cache budget ----

long long R_ShadowMapProjectedCacheTexelBudgetFor(int mapCount, int tileSize) {
	const long long s = ClampInt(tileSize, 128, 4096);
	return s * s * ClampInt(mapCount, 0, 16);
}

long long R_ShadowMapProjectedCacheTexelBudget() {
	return R_ShadowMapProjectedCacheTexelBudgetFor(r_shadowMapProjectedCacheSize.GetInteger(),
	                                               r_shadowMapSize.GetInteger());
}

bool R_ShadowMapProjectedCacheAdmits(long long budget, long long used, int tileSize) {
	if (tileSize <= 0 || budget <= 0) {
		return false;
	}
	// A tile that fills the budget exactly is admitted: three 2048 tiles in use and a fourth fit a
	// budget of four. A negative use counts as zero.
	const __int128 need = __int128(used > 0 ? used : 0) + __int128(tileSize) * tileSize;
	return __int128(budget) >= need;
}

// ---- Self-test ----

namespace {

bool FitCase(int atlasSize, const int *sizes, const int *cells, const float *priorities, int count,
             const int *expected, bool fits) {
	shadowMapAtlasRequest_s requests[SHADOW_MAP_MAX_ATLAS_REQUESTS];
	// Each request is for two copies, so the expected sizes below rest on doubled areas. The count
	// must not exceed the array's limit.
	for (int i = 0; i < count; i++) {
		requests[i] = {sizes[i], R_ShadowMapAtlasMinTileSize(sizes[i]), cells[i], 2, priorities[i]};
	}
	if (R_ShadowMapFitAtlasTiles(atlasSize, requests, count) != fits) {
		return false;
	}
	// Sizes are checked for failing cases too, which pins how far the fitter shrinks before it
	// gives up.
	for (int i = 0; i < count; i++) {
		if (requests[i].size != expected[i]) {
			return false;
		}
	}
	return true;
}

bool UniformFitCase(int count, int expectedSize, bool fits) {
	int sizes[SHADOW_MAP_MAX_ATLAS_REQUESTS], cells[SHADOW_MAP_MAX_ATLAS_REQUESTS],
	    expected[SHADOW_MAP_MAX_ATLAS_REQUESTS];
	float priorities[SHADOW_MAP_MAX_ATLAS_REQUESTS];
	for (int i = 0; i < count; i++) {
		sizes[i] = 2048;
		cells[i] = 1;
		priorities[i] = float(i);
		expected[i] = expectedSize;
	}
	return FitCase(4096, sizes, cells, priorities, count, expected, fits);
}

} // namespace

// Checks the atlas, fitter and window arithmetic on fixed numbers. It reads no cvars and leaves
// the frame timing state alone, so it does not disturb a running frame.
bool R_ShadowMapCachePolicySelfTest() {
	bool ok = R_ShadowMapAtlasBlockCapacity(4096, 2048, 1) == 4 && R_ShadowMapAtlasBlockCapacity(4096, 1024, 1) == 16 &&
	          R_ShadowMapAtlasBlockCapacity(4096, 4096, 1) == 1 && R_ShadowMapAtlasBlockCapacity(4096, 8192, 1) == 0 &&
	          R_ShadowMapAtlasBlockCapacity(8192, 4096, 1) == 4 && R_ShadowMapAtlasBlockCapacity(16384, 8192, 1) == 4 &&
	          R_ShadowMapAtlasBlockEdge(1024, 2) == 2048 && R_ShadowMapAtlasRootEdge(4096) == 4096;

	const int twoSizes[] = {2048, 2048}, twoCells[] = {1, 1};
	const float twoPriorities[] = {300.0f, 900.0f};
	const int twoExpected[] = {2048, 2048};
	ok = ok && FitCase(4096, twoSizes, twoCells, twoPriorities, 2, twoExpected, true);

	const int threeSizes[] = {2048, 2048, 2048}, threeCells[] = {1, 1, 1};
	const float threePriorities[] = {900.0f, 300.0f, 600.0f};
	const int threeExpected[] = {2048, 1024, 1024};
	ok = ok && FitCase(4096, threeSizes, threeCells, threePriorities, 3, threeExpected, true);

	// At the 512 minimum, 32 lights with two copies make 64 blocks, which fill 4096 squared
	// exactly. One more light cannot fit, and every size ends at 512.
	ok = ok && UniformFitCase(32, 512, true) && UniformFitCase(33, 512, false);

	// The first light needs a 4096 block for its 2 by 2 cells, so both start at 32 + 8 = 40 Mi
	// texels. Halving the second leaves 34, so the first must shrink as well despite its priority,
	// which leaves 10.
	const int mixedSizes[] = {2048, 2048}, mixedCells[] = {2, 1};
	const float mixedPriorities[] = {1e9f, 400.0f};
	const int mixedExpected[] = {1024, 1024};
	ok = ok && FitCase(4096, mixedSizes, mixedCells, mixedPriorities, 2, mixedExpected, true);

	// However fast the frames, a caster that changed stays dynamic for four 60 Hz frames.
	const float frameTimes[] = {16.667f, 6.944f, 4.167f, 1.0f};
	for (float t : frameTimes) {
		const int window = R_ShadowMapDynamicCasterFramesFor(t);
		ok = ok && window >= 2 && window <= 500 && float(window) * t >= 4.0f * 16.666f;
	}

	int since = 0, updated = 0;
	for (int frame = 900; frame <= 1000; frame++) {
		since = R_ShadowMapAdvanceLiveCasterSince(since, updated, frame, 15);
		updated = frame;
	}
	ok = ok && since == 985;
	// The window doubles here: the start must hold at 985 through frame 1015 and then follow 30
	// frames behind, reaching 1010 at frame 1040.
	for (int frame = 1001; frame <= 1040; frame++) {
		since = R_ShadowMapAdvanceLiveCasterSince(since, updated, frame, 30);
		updated = frame;
		ok = ok && since == (frame - 30 > 985 ? frame - 30 : 985);
	}
	return ok;
}
