// The volumetric lighting's front half over hostile settings and lights: the thirteen cvars from the
// input (as typed text, or as raw values the cvar system would never hand over: NaN, infinities,
// negatives, huge integers) and a synthetic view and light (empty, inverted or NaN frustum bounds,
// NaN planes, 0-8 stages with random registers and texture matrices) through the settings, the
// view transforms, the light record, its classification, the target extent, the packed parameters
// and the signature. Whatever comes in, the packed parameters are finite, the march takes 4 to 16
// steps, the divisor is 1 or 2, the target is at least 1 x 1 and a stored stage's colour is finite.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"

namespace {

// Entry i here and entry i of the pointer table below must be the same setting: text goes in by
// name, raw records by pointer, and the restore at the end looks the name up to reset the pointer.
const char *const cvarNames[13] = {
    "r_rendererModernQuality",   "r_rendererFroxelVolumetrics", "r_froxelVolumetricDensity",
    "r_froxelVolumetricMaxDistance", "r_froxelVolumetricSlices", "r_volumetricIntensity",
    "r_volumetricAnisotropy",    "r_volumetricSunIntensity",    "r_volumetricResolution",
    "r_volumetricStencilLights", "r_volumetricMaxLights",       "r_volumetricSubviews",
    "r_volumetricDebug",
};
kaCVar *const cvars[13] = {
    &r_rendererModernQuality,   &r_rendererFroxelVolumetrics, &r_froxelVolumetricDensity,
    &r_froxelVolumetricMaxDistance, &r_froxelVolumetricSlices, &r_volumetricIntensity,
    &r_volumetricAnisotropy,    &r_volumetricSunIntensity,    &r_volumetricResolution,
    &r_volumetricStencilLights, &r_volumetricMaxLights,       &r_volumetricSubviews,
    &r_volumetricDebug,
};

// A record standing in for a registered cvar, holding values the cvar system would have clamped.
struct rawCVar_t : kaCVar {
	// The fields are written directly, so the float, the integer and the text need not agree with
	// each other. Pointing internalVar at the record itself makes the record its own source of
	// values.
	void Set(float f, int i) {
		name = "raw";
		value = "raw";
		description = "";
		flags = 0;
		floatValue = f;
		integerValue = i;
		internalVar = this;
	}
};

// Special values are likelier than random bit patterns find them.
float Special(FuzzBytes &in) {
	const uint8_t pick = in.Byte();
	// Five of the eight remainders give a fixed value and three read a float from the input: byte
	// 12 gives 12 % 8 = 4, so 3.0e38f, still finite but infinite once doubled.
	switch (pick % 8) {
	case 0: return std::nanf("");
	case 1: return INFINITY;
	case 2: return -INFINITY;
	case 3: return -1.0f;
	case 4: return 3.0e38f;
	default: return in.Float();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > 4096) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	FuzzBytes in{data, size};
	const bool raw = (in.Byte() & 1) != 0;
	// These live on the stack while the global cvars point at them, so no return may come between
	// the loop below and the restore at the end.
	rawCVar_t raws[13];
	for (int i = 0; i < 13; i++) {
		const float f = Special(in);
		const int n = static_cast<int>(in.Word());
		if (raw) {
			raws[i].Set(f, n);
			cvars[i]->SetInternalVar(&raws[i]);
		} else {
			char text[64];
			if ((in.Byte() & 1) != 0) {
				std::snprintf(text, sizeof(text), "%d", n);
			} else {
				// "%g" prints non-finite floats as words such as "nan" and "inf", so the cvar
				// system's own text parsing meets them too.
				std::snprintf(text, sizeof(text), "%g", static_cast<double>(f));
			}
			cvarSystem->SetCVarString(cvarNames[i], text);
		}
	}
	tr.frameCount = static_cast<int>(in.Word());

	kaImage image("_fuzzVolumetric");
	viewEntity_s entity{};
	viewDef_s view;
	viewLight_s light;
	// One byte value in four leaves the pointer null. The light is only linked here; its fields
	// are filled in before the view is first used.
	view.lights = (in.Byte() & 3) != 0 ? &light : nullptr;
	view.entities = (in.Byte() & 3) != 0 ? &entity : nullptr;
	view.subview = (in.Byte() & 1) != 0;
	view.temporalJittered = (in.Byte() & 1) != 0;
	for (float &v : view.projectionMat) {
		v = Special(in);
	}
	for (float &v : view.worldEntity.modelViewMat) {
		v = Special(in);
	}
	view.request.origin = kaVec3(Special(in), Special(in), Special(in));

	float registers[16];
	for (float &r : registers) {
		r = Special(in);
	}
	kaMaterial material;
	const int stages = in.Byte() % 9;
	for (int s = 0; s < stages; s++) {
		shaderStage_t &stage = MaterialBuilder(material).AddStage((in.Byte() & 3) != 0 ? &image : nullptr);
		// Every register index is taken modulo 16, the length of the registers array, so a stage
		// never points past it.
		stage.conditionRegister = in.Byte() % 16;
		for (int c = 0; c < 4; c++) {
			stage.colorRegisters[c] = in.Byte() % 16;
		}
		stage.texture.hasMatrix = (in.Byte() & 1) != 0;
		for (int r = 0; r < 2; r++) {
			for (int c = 0; c < 3; c++) {
				stage.texture.matrix[r][c] = in.Byte() % 16;
			}
		}
	}
	// One byte sets the light's shape. The low three bits pick at most one light kind; the higher
	// bits act independently, so a light can be both parallel and point. For example 41 = 32 + 8 +
	// 1 is the first kind, without a material, parallel.
	const uint8_t kind = in.Byte();
	MaterialBuilder(material).LightKind((kind & 7) == 1, (kind & 7) == 2);
	light.lightMaterial = (kind & 8) != 0 ? nullptr : &material;
	light.registers = (kind & 16) != 0 ? nullptr : registers;
	light.isParallel = (kind & 32) != 0;
	light.isPoint = (kind & 64) != 0;
	light.globalOrigin = kaVec3(Special(in), Special(in), Special(in));
	for (kaPlane &plane : light.projectionPlanes) {
		plane = kaPlane(Special(in), Special(in), Special(in), Special(in));
	}
	srfTriangles_s frustum{};
	// The two corners are drawn independently, so a minimum may lie above its maximum.
	frustum.bounds[0] = kaVec3(Special(in), Special(in), Special(in));
	frustum.bounds[1] = kaVec3(Special(in), Special(in), Special(in));
	light.frustumGeometry = (in.Byte() & 3) != 0 ? &frustum : nullptr;

	volumetricViewSettings_s settings;
	R_Volumetric_BuildViewSettings(&view, (in.Byte() & 7) == 0 ? "post-process-skipped" : nullptr, settings);
	Check(settings.reason != nullptr);
	Check(settings.effective == (settings.reason[0] == '\0'));
	if (settings.effective) {
		float p0[4], p1[4];
		R_Volumetric_PackViewParams(settings, p0, p1);
		for (int k = 0; k < 4; k++) {
			Check(std::isfinite(p0[k]) && std::isfinite(p1[k]));
		}
		Check(settings.steps >= 4 && settings.steps <= 16);
		Check(settings.divisor == 1 || settings.divisor == 2);
		// A comparison with NaN is false, so these bounds reject NaN as well.
		Check(settings.density > 0.0f && settings.maxDistance >= 64.0f);
	}
	int tw = 0, th = 0;
	// Called even when the settings are not effective, and with any two integers as the size, zero
	// and negative ones included.
	R_Volumetric_TargetExtent(settings, static_cast<int>(in.Word()), static_cast<int>(in.Word()), tw, th);
	Check(tw >= 1 && th >= 1);

	float clipToWorld[16], eye[4], forward[4];
	if (R_Volumetric_ViewTransforms(&view, clipToWorld, eye, forward)) {
		for (const float v : clipToWorld) {
			Check(std::isfinite(v));
		}
	}

	volumetricLightRecord_s record;
	const float lightScale = Special(in), overBright = Special(in);
	if (R_Volumetric_BuildLightRecord(&light, lightScale, overBright, record)) {
		Check(record.stageCount >= 1 && record.stageCount <= VOLUMETRIC_MAX_STAGES);
		for (int s = 0; s < record.stageCount; s++) {
			for (int c = 0; c < 3; c++) {
				// Both tests are needed: infinity would pass the sign test alone.
				Check(std::isfinite(record.stages[s].color[c]) && record.stages[s].color[c] >= 0.0f);
			}
			// Some stages were built without an image, so a stored stage must be one that had it.
			Check(record.stages[s].image == &image);
		}
		for (int k = 0; k < 3; k++) {
			// Inverted or NaN bounds fail this on some axis, so a light with such bounds must be
			// refused or have them put right.
			Check(record.boundsMin[k] <= record.boundsMax[k]);
		}
	} else {
		// A refused light leaves an empty record, which the classification below still receives.
		Check(record.stageCount == 0);
	}
	const volumetricLightOutcome_e outcome =
	    R_Volumetric_ClassifyLight(settings, &view, record, static_cast<volumetricShadowKind_e>(in.Byte() % 3),
	                               (in.Byte() & 1) != 0, (in.Byte() & 1) != 0, static_cast<int>(in.Word()));
	Check(outcome >= 0 && outcome < VOLUMETRIC_OUTCOMES);
	Check(std::string(R_Volumetric_OutcomeName(outcome)) != "unknown");

	shadowMapProjectedLightState_s state;
	R_ShadowMapResetProjectedLightState(state);
	// Only these two fields are overwritten after the reset. Any integer may arrive as the count,
	// so 0 or a negative one must still come out as at least 1.
	state.cascadeCount = static_cast<int>(in.Word());
	state.tileSize = static_cast<int>(in.Word());
	float rects[4][4];
	for (auto &rect : rects) {
		for (float &v : rect) {
			v = Special(in);
		}
	}
	volumetricShadowParams_s params{};
	R_Volumetric_FillProjectedShadow(state, rects, params);
	Check(params.cascadeCount >= 1 && params.cascadeCount <= VOLUMETRIC_MAX_CASCADES);

	volumetricViewStats_s stats;
	R_Volumetric_BeginViewStats(stats, settings);
	R_Volumetric_CountOutcome(stats, outcome);
	// This value may be no enumerator at all; it must still add one to the lights, hence the total
	// of 2 below.
	R_Volumetric_CountOutcome(stats, static_cast<volumetricLightOutcome_e>(in.Word()));
	Check(stats.lights == 2);
	R_Volumetric_PublishViewStats((in.Byte() & 1) != 0 ? "vulkan" : "OpenGL", stats);

	const int signature = R_Volumetric_ConfigSignature();
	// Zero is allowed only when nothing is requested, and any other signature must have bit 0 set:
	// 7 passes, 6 does not. It is taken while the raw records are still installed.
	Check(signature == 0 ? !R_Volumetric_Requested() : (signature & 1) == 1);

	// Without this the cvars would keep pointing into this call's dead stack frame when the next
	// input runs. Text mode never replaced the pointers.
	if (raw) {
		for (int i = 0; i < 13; i++) {
			cvars[i]->SetInternalVar(cvarSystem->Find(cvarNames[i]));
		}
	}
	material.FreeData();
	return 0;
}
