/*
 * Turns the cvars, a view and its lights into the plain numbers a ray-marched haze needs, and
 * keeps statistics of what was done with them. For a view the settings come first, with a reason
 * when it does not scatter, then the transforms. A light is flattened into a record, classified
 * against the settings and the number of lights already injected, and counted. The finished view
 * statistics are merged into one record per back end, which the status command prints. Cvars are
 * read when a function runs, so a change reaches the next view that is set up.
 */
#include "renderer/draw/post/Volumetric.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/cvars/CVar.h"
#include "lib/math/Matrix.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

kaCVar r_volumetricIntensity("r_volumetricIntensity", "12.0", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"volumetric lighting: in-scattered light as a multiple of r_froxelVolumetricDensity (how bright beams are for a "
	"given haze thickness)",
	0.0f, 64.0f);
kaCVar r_volumetricAnisotropy("r_volumetricAnisotropy", "0.35", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"volumetric lighting: forward scattering of the medium (0 scatters evenly, towards 0.9 the light gathers around "
	"its source as you look into it)",
	0.0f, 0.9f);
kaCVar r_volumetricSunIntensity("r_volumetricSunIntensity", "0.08", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"volumetric lighting: scale of sunlight and other parallel, global or distant lights, whose beams cross the "
	"whole view instead of one room",
	0.0f, 4.0f);
kaCVar r_volumetricResolution("r_volumetricResolution", "2", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"volumetric lighting resolution: 1 full, 2 half (depth-aware upsampled)", 1.0f, 2.0f,
	kaCmdSystem::ArgCompletion_Integer<1, 2>);
kaCVar r_volumetricStencilLights("r_volumetricStencilLights", "0", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"volumetric lighting for lights drawn with stencil shadows, which have no shadow map to sample: 0 add no "
	"scattering, 1 scatter unshadowed (beams pass through their casters)",
	0.0f, 1.0f, kaCmdSystem::ArgCompletion_Integer<0, 1>);
kaCVar r_volumetricMaxLights("r_volumetricMaxLights", "32", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"volumetric lighting: most lights that scatter in one view, in view order (0 = no limit)", 0.0f, 256.0f);
kaCVar r_volumetricSubviews("r_volumetricSubviews", "1", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_BOOL,
	"volumetric lighting in mirrors, remote cameras and other subviews");
// Without the archive flag this switch is not written to the config, so the view over black ends
// with the session.
kaCVar r_volumetricDebug("r_volumetricDebug", "0", CVAR_RENDERER | CVAR_BOOL,
	"volumetric lighting: show the in-scattered light alone over black");

// R_Volumetric_PublishViewStats writes slot 0 or 1. A slot means nothing while its name below is
// empty, because its zeroed counters would read like a real record of frame 0.
volumetricViewStats_s rg_volumetricStats[2] = {};
const char *rg_volumetricStatsBackend[2] = {"", ""};

namespace {

// Indexed by volumetricLightOutcome_e, so the order has to follow the enum. The status command
// prints the same texts as the keys of its counters.
const char *const outcomeNames[VOLUMETRIC_OUTCOMES] = {
    "shadowMapped",  "unshadowed",      "stencilUnshadowed", "skippedStencil", "skippedNoMap",
    "skippedDistance", "skippedBudget", "skippedNoStage",    "skippedFailed",
};

// ClampOr falls back to these for a NaN or an infinity; a finite value out of range goes to the
// nearest limit instead. The intensity, anisotropy and sun values repeat the cvar defaults above
// and have to change with them.
const float DEFAULT_DENSITY = 0.00012f;
const float DEFAULT_INTENSITY = 12.0f;
const float DEFAULT_ANISOTROPY = 0.35f;
const float DEFAULT_MAX_DISTANCE = 2048.0f;
const float DEFAULT_SUN_INTENSITY = 0.08f;

// Clamps a finite value into [lo, hi]; a NaN or an infinity takes the default.
float ClampOr(float value, float lo, float hi, float fallback) {
	if (!std::isfinite(value)) {
		return fallback;
	}
	return value < lo ? lo : (value > hi ? hi : value);
}

int ClampInt(int value, int lo, int hi) { return value < lo ? lo : (value > hi ? hi : value); }

// The upper limit of 16 matches the fixed loop bound in the injection shader; a larger count would
// shrink the step length while the loop still stopped at 16, leaving the far part of the volume
// unmarched.
int StepsFromCVar() { return ClampInt(r_froxelVolumetricSlices.GetInteger(), 4, VOLUMETRIC_MAX_STEPS); }
int DivisorFromCVar() { return r_volumetricResolution.GetInteger() >= 2 ? 2 : 1; }

bool MasterOn() { return r_rendererModernQuality.GetInteger() != 0; }
bool LeafOn() { return r_rendererFroxelVolumetrics.GetInteger() != 0; }

// A colour register times the scale; a negative or non-finite product gives nothing.
float StageColor(float reg, float scale) {
	const float value = reg * scale;
	return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

void CopyPlane(const kaPlane &plane, float out[4]) {
	for (int i = 0; i < 4; i++) {
		out[i] = plane[i];
	}
}

// Copying the bytes avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t FloatBits(float value) {
	uint32_t bits;
	std::memcpy(&bits, &value, sizeof(bits));
	return bits;
}

} // namespace

const char *R_Volumetric_OutcomeName(volumetricLightOutcome_e outcome) {
	const int index = static_cast<int>(outcome);
	return index >= 0 && index < VOLUMETRIC_OUTCOMES ? outcomeNames[index] : "unknown";
}

bool R_Volumetric_OutcomeScatters(volumetricLightOutcome_e outcome) {
	const int index = static_cast<int>(outcome);
	// Relies on the enum keeping the three scattering outcomes at 0, 1 and 2. A new scattering
	// outcome placed after them would be treated as a skip.
	return index >= 0 && index < 3;
}

bool R_Volumetric_Requested() { return MasterOn() && LeafOn(); }

// Fills the settings from zero and stops at the first cause that keeps the view from scattering,
// in the order off, no 3D view, subview, caller's reason; the numeric fields then stay zero. The
// reason is kept as a pointer, so its text must outlive the settings. Null or empty means the
// caller has no objection.
void R_Volumetric_BuildViewSettings(const viewDef_s *view, const char *reason, volumetricViewSettings_s &settings) {
	settings = volumetricViewSettings_s{};
	settings.reason = "";
	if (!R_Volumetric_Requested()) {
		settings.reason = "off";
		return;
	}
	// Set before the remaining checks, so that a view declined further down can still be told from
	// one drawn while the feature is off.
	settings.requested = true;
	if (view == nullptr || view->lights == nullptr || view->entities == nullptr) {
		settings.reason = "no-3d-view";
		return;
	}
	if (view->subview && !r_volumetricSubviews.GetBool()) {
		settings.reason = "subview";
		return;
	}
	if (reason != nullptr && reason[0] != '\0') {
		settings.reason = reason;
		return;
	}
	settings.density = ClampOr(r_froxelVolumetricDensity.GetFloat(), 0.00001f, 0.01f, DEFAULT_DENSITY);
	const float intensity = ClampOr(r_volumetricIntensity.GetFloat(), 0.0f, 64.0f, DEFAULT_INTENSITY);
	// Brightness follows thickness: with the defaults 12 x 0.00012 gives 0.00144 of in-scattered
	// light per unit of distance, and doubling the density doubles it.
	settings.scatter = intensity * settings.density;
	settings.anisotropy = ClampOr(r_volumetricAnisotropy.GetFloat(), 0.0f, 0.9f, DEFAULT_ANISOTROPY);
	settings.maxDistance = ClampOr(r_froxelVolumetricMaxDistance.GetFloat(), 64.0f, 8192.0f, DEFAULT_MAX_DISTANCE);
	settings.steps = StepsFromCVar();
	settings.divisor = DivisorFromCVar();
	settings.stencilLights = ClampInt(r_volumetricStencilLights.GetInteger(), 0, 1);
	const int maxLights = r_volumetricMaxLights.GetInteger();
	settings.maxLights = maxLights < 0 ? 0 : maxLights;
	settings.debug = r_volumetricDebug.GetInteger() != 0;
	// Under temporal jitter the march offset cycles through four phases: frame 6 gives 6 % 4 = 2
	// and so 0.5. Adding 4 before the second modulo keeps a negative frame count within 0..3.
	settings.jitter = view->temporalJittered ? static_cast<float>(((tr.frameCount % 4) + 4) % 4) * 0.25f : 0.0f;
	settings.effective = true;
}

// Builds the matrix that takes clip coordinates back to world space, plus the eye and view
// direction in world space. After false the outputs must not be used: the matrix may be partly
// written, and eye and forward are untouched.
bool R_Volumetric_ViewTransforms(const viewDef_s *view, float clipToWorld[16], float eye[4], float forward[4]) {
	if (view == nullptr) {
		return false;
	}
	const float *mv = view->worldEntity.modelViewMat;
	const float *p = view->projectionMat;
	// kaMat4 rows hold the columns of the column-major GL product; the inverse of the transpose is
	// the transpose of the inverse, so its rows come out as the inverse's columns.
	kaMat4 m;
	for (int c = 0; c < 4; c++) {
		for (int r = 0; r < 4; r++) {
			float sum = 0.0f;
			for (int k = 0; k < 4; k++) {
				// Column c, row r of projection x modelview. Both inputs are column-major, so row
				// r of column k in p is p[k * 4 + r].
				sum += p[k * 4 + r] * mv[c * 4 + k];
			}
			m[c][r] = sum;
		}
	}
	if (!m.InverseSelf()) {
		return false;
	}
	const float *inverse = m.ToFloatPtr();
	for (int i = 0; i < 16; i++) {
		// A nearly singular matrix can be inverted and still overflow. One such element would
		// spoil the positions the shaders rebuild from depth, so the view is refused instead.
		if (!std::isfinite(inverse[i])) {
			return false;
		}
		clipToWorld[i] = inverse[i];
	}
	const kaVec3 &origin = view->request.origin;
	const kaVec3 &axis = view->request.axis[0];
	eye[0] = origin.x;
	eye[1] = origin.y;
	eye[2] = origin.z;
	eye[3] = 1.0f;
	forward[0] = axis.x;
	forward[1] = axis.y;
	forward[2] = axis.z;
	forward[3] = 0.0f;
	return true;
}

// Flattens a light into at most four lit stages plus origin, falloff image and bounds. A stage
// gets its own copy of the light's planes, because its texture matrix may change S and T. When the
// result is false the record has a stage count of 0.
bool R_Volumetric_BuildLightRecord(const viewLight_s *light, float lightScale, float overBright,
                                   volumetricLightRecord_s &record) {
	record = volumetricLightRecord_s{};
	if (light == nullptr || light->lightMaterial == nullptr || light->registers == nullptr) {
		return false;
	}
	const kaMaterial *material = light->lightMaterial;
	if (material->IsFogLight() || material->IsBlendLight() || material->IsAmbientLight()) {
		return false;
	}
	float scale = lightScale * overBright;
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	if (classification.parallel || classification.global || classification.distantPointProjection) {
		// Scaled before the stage colours are tested below, so a sun setting near zero can drop
		// all the stages and with them the light.
		scale *= ClampOr(r_volumetricSunIntensity.GetFloat(), 0.0f, 4.0f, DEFAULT_SUN_INTENSITY);
	}
	const float *registers = light->registers;
	// The limit counts stored entries, not stages looked at: a skipped stage takes no slot, and
	// lit stages after the fourth stored one are ignored.
	for (int i = 0; i < material->GetNumStages() && record.stageCount < VOLUMETRIC_MAX_STAGES; i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (stage == nullptr || registers[stage->conditionRegister] == 0.0f ||
		    stage->texture.image == nullptr) {
			continue;
		}
		float color[3];
		for (int c = 0; c < 3; c++) {
			color[c] = StageColor(registers[stage->colorRegisters[c]], scale);
		}
		if (!(color[0] + color[1] + color[2] > 0.0001f)) {
			continue;
		}
		volumetricLightStage_s &entry = record.stages[record.stageCount++];
		entry.image = stage->texture.image;
		CopyPlane(light->projectionPlanes[0], entry.projS);
		CopyPlane(light->projectionPlanes[1], entry.projT);
		CopyPlane(light->projectionPlanes[2], entry.projQ);
		CopyPlane(light->projectionPlanes[3], entry.falloff);
		entry.color[0] = color[0];
		entry.color[1] = color[1];
		entry.color[2] = color[2];
		entry.color[3] = 1.0f;
		if (stage->texture.hasMatrix) {
			float m[16];
			RB_GetShaderTextureMatrix(registers, &stage->texture, m);
			float s[4], t[4];
			for (int k = 0; k < 4; k++) {
				// The matrix acts on homogeneous S, T and Q, so its translation is multiplied by
				// Q: an offset m[12] of 0.25 turns the later S / Q into S / Q + 0.25. The results
				// go to temporaries because T is worked out from the untransformed S.
				s[k] = m[0] * entry.projS[k] + m[4] * entry.projT[k] + m[12] * entry.projQ[k];
				t[k] = m[1] * entry.projS[k] + m[5] * entry.projT[k] + m[13] * entry.projQ[k];
			}
			std::memcpy(entry.projS, s, sizeof(s));
			std::memcpy(entry.projT, t, sizeof(t));
		}
	}
	if (record.stageCount == 0) {
		return false;
	}
	const kaVec3 &origin = light->globalOrigin;
	record.origin[0] = origin.x;
	record.origin[1] = origin.y;
	record.origin[2] = origin.z;
	record.origin[3] = light->isParallel ? 0.0f : 1.0f;
	record.falloffImage = const_cast<kaImage *>(light->attenuationImage);
	// The box starts inverted, so a light without frustum geometry fails the ordering test below
	// and takes the covering box. That test is written negated because a comparison with NaN is
	// false, which sends NaN bounds the same way.
	float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
	if (light->frustumGeometry != nullptr) {
		for (int k = 0; k < 3; k++) {
			lo[k] = light->frustumGeometry->bounds[0][k];
			hi[k] = light->frustumGeometry->bounds[1][k];
		}
	}
	// Cleared, inverted or unreadable bounds cover everything rather than nothing.
	if (!(lo[0] <= hi[0]) || !(lo[1] <= hi[1]) || !(lo[2] <= hi[2])) {
		for (int k = 0; k < 3; k++) {
			lo[k] = -1e6f;
			hi[k] = 1e6f;
		}
	}
	for (int k = 0; k < 3; k++) {
		record.boundsMin[k] = lo[k];
		record.boundsMax[k] = hi[k];
	}
	return true;
}

// Tests run in a fixed order: stages, distance, shadow kind, budget. The budget comes last, so a
// light refused for another reason is reported under that reason even when the limit is reached. A
// null view leaves out the distance test.
volumetricLightOutcome_e R_Volumetric_ClassifyLight(const volumetricViewSettings_s &settings, const viewDef_s *view,
                                                    const volumetricLightRecord_s &record,
                                                    volumetricShadowKind_e kind, bool stencilShadowed,
                                                    bool missingMap, int lightsInjected) {
	if (record.stageCount <= 0) {
		return VOLUMETRIC_SKIPPED_NO_STAGE;
	}
	if (view != nullptr) {
		const kaVec3 &eye = view->request.origin;
		double distanceSq = 0.0;
		for (int k = 0; k < 3; k++) {
			// Distance from the eye to the light's box, axis by axis. For a box from 100 to 200
			// and an eye at 0, below is 100, above is -200 and the gap is 100. Between the faces
			// neither is positive and the axis adds nothing, so an eye inside the box is at
			// distance 0.
			const double below = double(record.boundsMin[k]) - eye[k], above = eye[k] - double(record.boundsMax[k]);
			const double gap = below > above ? below : above;
			if (gap > 0.0) {
				distanceSq += gap * gap;
			}
		}
		if (distanceSq > double(settings.maxDistance) * settings.maxDistance) {
			return VOLUMETRIC_SKIPPED_DISTANCE;
		}
	}
	volumetricLightOutcome_e candidate;
	// A map that was drawn outranks both flags. A missing map is tested before stencil shadows, so
	// r_volumetricStencilLights cannot let such a light scatter.
	if (kind == VOLUMETRIC_SHADOW_PROJECTED || kind == VOLUMETRIC_SHADOW_POINT) {
		candidate = VOLUMETRIC_SHADOW_MAPPED;
	} else if (missingMap) {
		return VOLUMETRIC_SKIPPED_NO_MAP;
	} else if (stencilShadowed) {
		if (settings.stencilLights == 0) {
			return VOLUMETRIC_SKIPPED_STENCIL;
		}
		candidate = VOLUMETRIC_STENCIL_UNSHADOWED;
	} else {
		candidate = VOLUMETRIC_UNSHADOWED;
	}
	// With a limit of 32, the light that arrives when 31 are injected still passes and the next
	// one is refused.
	if (settings.maxLights > 0 && lightsInjected >= settings.maxLights) {
		return VOLUMETRIC_SKIPPED_BUDGET;
	}
	return candidate;
}

// Fills the projected-light fields and leaves shadowImage to the caller. atlasRects must hold at
// least as many rows as the clamped cascade count.
void R_Volumetric_FillProjectedShadow(const shadowMapProjectedLightState_s &state, const float atlasRects[][4],
                                      volumetricShadowParams_s &params) {
	params.kind = VOLUMETRIC_SHADOW_PROJECTED;
	params.cascadeCount = ClampInt(state.cascadeCount, 1, VOLUMETRIC_MAX_CASCADES);
	float steps[4] = {};
	R_ShadowMapProjectedTexelDepthSteps(state, steps);
	const float bias = r_shadowMapBias.GetFloat() > 0.0f ? r_shadowMapBias.GetFloat() : 0.0f;
	for (int i = 0; i < params.cascadeCount; i++) {
		for (int r = 0; r < 4; r++) {
			CopyPlane(state.projectedClipPlanes[i][r], params.cascadeRows[i][r]);
		}
		for (int k = 0; k < 4; k++) {
			params.atlasRects[i][k] = atlasRects[i][k];
		}
		params.splitDepths[i] = state.cascadeSplitDepths[i];
		// Three parts add up: the cvar bias scaled for the cascade, the cascade's own texel bias
		// and twice its depth step. With 0.001 x 2, 0.0005 and 2 x 0.0002 the result is 0.0029.
		// Negative texel biases and steps count as zero, so they cannot reduce the sum.
		params.biases[i] = bias * state.cascadeBiasScale[i] +
		                   (state.texelDepthBias[i] > 0.0f ? state.texelDepthBias[i] : 0.0f) +
		                   2.0f * (steps[i] > 0.0f ? steps[i] : 0.0f);
	}
}

void R_Volumetric_TargetExtent(const volumetricViewSettings_s &settings, int width, int height, int &targetWidth,
                               int &targetHeight) {
	const int d = settings.divisor <= 0 ? 1 : settings.divisor;
	const auto extent = [d](int n) {
		// Rounds up so that an odd last column keeps a texel: 1281 at divisor 2 gives 641. The sum
		// is 64-bit so a huge size cannot overflow, and an empty size gives 1, since a target
		// needs at least one texel.
		const long long value = n > 0 ? (static_cast<long long>(n) + d - 1) / d : 0;
		return value < 1 ? 1 : static_cast<int>(value);
	};
	targetWidth = extent(width);
	targetHeight = extent(height);
}

void R_Volumetric_PackViewParams(const volumetricViewSettings_s &settings, float params0[4], float params1[4]) {
	// The order is a contract with uParams0 and uParams1 in the shaders, which read the components
	// by position.
	params0[0] = settings.density;
	params0[1] = settings.scatter;
	params0[2] = settings.anisotropy;
	params0[3] = settings.maxDistance;
	params1[0] = static_cast<float>(settings.steps);
	params1[1] = settings.jitter;
	params1[2] = settings.debug ? 1.0f : 0.0f;
	params1[3] = static_cast<float>(settings.divisor);
}

void R_Volumetric_BeginViewStats(volumetricViewStats_s &stats, const volumetricViewSettings_s &settings) {
	stats = volumetricViewStats_s{};
	stats.frame = tr.frameCount;
	stats.views = 1;
	stats.decline = settings.reason;
}

void R_Volumetric_CountOutcome(volumetricViewStats_s &stats, volumetricLightOutcome_e outcome) {
	// An outcome outside the table still raises the light count, so lights may exceed the sum of
	// the counters.
	const int index = static_cast<int>(outcome);
	if (index >= 0 && index < VOLUMETRIC_OUTCOMES) {
		stats.outcomes[index]++;
	}
	stats.lights++;
}

void R_Volumetric_PublishViewStats(const char *backendName, const volumetricViewStats_s &stats) {
	// Dropped so that a 2D view does not replace or pad the record of the frame's 3D views.
	if (!stats.effective && stats.decline != nullptr && std::strcmp(stats.decline, "no-3d-view") == 0) {
		return;
	}
	const bool vulkan = backendName != nullptr && strcasecmp(backendName, "Vulkan") == 0;
	const int slot = vulkan ? 1 : 0;
	volumetricViewStats_s &record = rg_volumetricStats[slot];
	const bool published = rg_volumetricStatsBackend[slot] != nullptr && rg_volumetricStatsBackend[slot][0] != '\0';
	// The first view of a frame replaces the record and later ones add to it. The name test is
	// needed because an untouched record also says frame 0.
	if (!published || record.frame != stats.frame) {
		record = stats;
		record.views = 1;
	} else {
		record.views++;
		record.lights += stats.lights;
		record.passes += stats.passes;
		for (int i = 0; i < VOLUMETRIC_OUTCOMES; i++) {
			record.outcomes[i] += stats.outcomes[i];
		}
		record.effective = record.effective || stats.effective;
		// The frame reports its largest target by area, and below it the first decline reason
		// given, so a frame can be effective and still show why one of its views was not.
		if (static_cast<long long>(stats.targetWidth) * stats.targetHeight >
		    static_cast<long long>(record.targetWidth) * record.targetHeight) {
			record.targetWidth = stats.targetWidth;
			record.targetHeight = stats.targetHeight;
		}
		if (record.decline == nullptr || record.decline[0] == '\0') {
			record.decline = stats.decline;
		}
	}
	rg_volumetricStatsBackend[slot] = vulkan ? "Vulkan" : "OpenGL";
}

void R_Volumetric_PrintStatus() {
	const bool master = MasterOn(), leaf = LeafOn();
	common->Printf("Volumetric lighting: requested=%d leaf=%d master=%d density=%.6f intensity=%.2f sun=%.2f "
	               "anisotropy=%.2f distance=%.0f steps=%d resolution=1/%d stencilLights=%d maxLights=%d "
	               "subviews=%d\n",
	               master && leaf ? 1 : 0, leaf ? 1 : 0, master ? 1 : 0,
	               static_cast<double>(r_froxelVolumetricDensity.GetFloat()),
	               static_cast<double>(r_volumetricIntensity.GetFloat()),
	               static_cast<double>(r_volumetricSunIntensity.GetFloat()),
	               static_cast<double>(r_volumetricAnisotropy.GetFloat()),
	               static_cast<double>(r_froxelVolumetricMaxDistance.GetFloat()), StepsFromCVar(), DivisorFromCVar(),
	               r_volumetricStencilLights.GetInteger(), r_volumetricMaxLights.GetInteger(),
	               r_volumetricSubviews.GetBool() ? 1 : 0);
	for (int slot = 0; slot < 2; slot++) {
		const char *name = rg_volumetricStatsBackend[slot];
		if (name == nullptr || name[0] == '\0') {
			continue;
		}
		const volumetricViewStats_s &s = rg_volumetricStats[slot];
		kaStr line = va("Volumetric lighting %s: effective=%d frame=%d age=%d views=%d target=%dx%d lights=%d "
		                "passes=%d decline=%s",
		                name, s.effective ? 1 : 0, s.frame, tr.frameCount - s.frame, s.views, s.targetWidth,
		                s.targetHeight, s.lights, s.passes,
		                s.decline != nullptr && s.decline[0] != '\0' ? s.decline : "none");
		for (int i = 0; i < VOLUMETRIC_OUTCOMES; i++) {
			line += va(" %s=%d", outcomeNames[i], s.outcomes[i]);
		}
		common->Printf("%s\n", line.c_str());
	}
}

void R_Volumetric_PrintStatus_f(const kaCmdArgs &) { R_Volumetric_PrintStatus(); }

int R_Volumetric_ConfigSignature() {
	if (!R_Volumetric_Requested()) {
		return 0;
	}
	// The raw cvar values are hashed, not the clamped ones, so a change that clamps to the same
	// effective setting can still change the signature.
	const uint32_t words[10] = {
	    FloatBits(r_froxelVolumetricDensity.GetFloat()),
	    FloatBits(r_volumetricIntensity.GetFloat()),
	    FloatBits(r_volumetricAnisotropy.GetFloat()),
	    FloatBits(r_froxelVolumetricMaxDistance.GetFloat()),
	    FloatBits(static_cast<float>(r_froxelVolumetricSlices.GetInteger())),
	    FloatBits(static_cast<float>(r_volumetricResolution.GetInteger())),
	    FloatBits(static_cast<float>(r_volumetricStencilLights.GetInteger())),
	    FloatBits(static_cast<float>(r_volumetricMaxLights.GetInteger())),
	    FloatBits(r_volumetricSubviews.GetBool() ? 1.0f : 0.0f),
	    FloatBits(r_volumetricDebug.GetBool() ? 1.0f : 0.0f),
	};
	uint32_t hash = 2166136261u;
	for (const uint32_t word : words) {
		hash = (hash ^ word) * 16777619u;
	}
	// Forcing the lowest bit keeps a hash that happens to be 0 apart from the 0 that means off.
	return static_cast<int>(hash | 1u);
}

void R_Volumetric_RegisterCommands() {
	if (cmdSystem == nullptr) {
		return;
	}
	cmdSystem->AddCommand("rendererVolumetricStatus", R_Volumetric_PrintStatus_f, CMD_FL_RENDERER,
	                      "report requested and effective volumetric lighting (REN-09) and how each light was treated",
	                      nullptr);
}
