// Bytes become a light definition as a map file gives it (origin, axis, radius, centre, the
// projection vectors, the point and parallel flags, the view restrictions), its view-light copy, a
// view (fields of view or tangents, origin, axis, the reduced near plane) and the shadow-map
// settings within their ranges, run through the light's classification and settings, the base
// projections, the projected state's build, its contract and its hash. No crash; a state that
// keeps its contract holds only finite values; equal inputs hash equal.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

struct LightReader : FuzzBytes {
	// Mostly map-sized values, now and then any float bits at all (NaN, infinities, -0, huge).
	float Value(float scale) {
		const uint8_t kind = Byte();
		if (kind < 16) {
			return Float();
		}
		if (kind < 24) {
			return kind & 1 ? -0.0f : 0.0f;
		}
		return float(int16_t(Byte() | (Byte() << 8))) * scale / 32768.0f;
	}
	kaVec3 Vec(float scale) {
		const float x = Value(scale), y = Value(scale), z = Value(scale);
		return kaVec3(x, y, z);
	}
	// A fraction of a cvar's range.
	float Within(float lo, float hi) { return lo + (hi - lo) * float(Byte()) / 255.0f; }
};

void FillPlane(LightReader &in, kaPlane &p) {
	for (int k = 0; k < 4; k++) {
		p[k] = in.Value(k == 3 ? 4.0f : 0.01f);
	}
}

bool AllFinite(const float *v, size_t count) {
	for (size_t i = 0; i < count; i++) {
		if (!std::isfinite(v[i])) {
			return false;
		}
	}
	return true;
}

// Every float of the state a receiver or caster reads.
bool StateFinite(const shadowMapProjectedLightState_s &s) {
	const int n = s.cascadeCount;
	bool ok = std::isfinite(s.projectionPad) && std::isfinite(s.projectionScale) &&
	          AllFinite(s.projectedBaseClipPlanes[0].ToFloatPtr(), 16) && AllFinite(s.shadowMatrix, 16);
	for (int c = 0; c < n; c++) {
		const float values[] = {s.cascadeSplitDepths[c], s.cascadeBiasScale[c],       s.texelDepthBias[c],
		                        s.worldTexelSize[c],     s.distantDepthTexelScale[c], s.sliceNear[c],
		                        s.sliceFar[c],           s.depthRange[c],             s.clipZExtent[c]};
		ok = ok && AllFinite(values, sizeof(values) / sizeof(values[0])) &&
		     AllFinite(s.projectedClipPlanes[c][0].ToFloatPtr(), 16) && AllFinite(s.projectedAtlasRect[c], 4);
	}
	return ok;
}

void SetSettings(LightReader &in) {
	r_shadowMapCSM.SetBool((in.Byte() & 1) != 0);
	r_shadowMapProjectedCSM.SetBool((in.Byte() & 1) != 0);
	r_shadowMapPointLights.SetBool((in.Byte() & 1) != 0);
	r_shadowMapCascadeCount.SetInteger(1 + in.Byte() % 4);
	r_shadowMapCascadeFarMap.SetBool((in.Byte() & 1) != 0);
	r_shadowMapCascadeStabilize.SetBool((in.Byte() & 1) != 0);
	r_shadowMapProjectionPad.SetFloat(in.Within(0.0f, 1.0f));
	r_shadowMapCascadeDistance.SetFloat(in.Within(64.0f, 8192.0f));
	r_shadowMapCascadeLambda.SetFloat(in.Within(0.0f, 1.0f));
	r_shadowMapCascadeBlend.SetFloat(in.Within(0.0f, 0.5f));
	r_shadowMapTexelBiasScale.SetFloat(in.Within(0.0f, 8.0f));
	r_shadowMapFilterRadius.SetFloat(in.Within(0.0f, 8.0f));
	r_shadowMapFilterMode.SetInteger(in.Byte() % 3);
	r_shadowMapPCSSLightRadius.SetFloat(in.Within(0.0f, 16.0f));
	r_shadowMapPCSSMaxRadius.SetFloat(in.Within(0.0f, 16.0f));
	r_shadowMapDistantFilterScale.SetFloat(in.Within(0.0f, 1.0f));
	r_znear.SetFloat(in.Within(0.001f, 200.0f));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsoleWithCVars();
	if (size > 4096) {
		return 0;
	}
	static kaRenderLightLocal def;
	static viewLight_s light;
	static viewDef_s view;
	LightReader in{{data, size}};
	SetSettings(in);

	renderLight_s &parms = def.parms;
	parms = renderLight_s{};
	const uint8_t flags = in.Byte();
	parms.isPointLight = (flags & 1) != 0;
	parms.isParallel = (flags & 2) != 0;
	parms.hiddenInViewId = (flags & 4) != 0 ? 3 : 0;
	parms.onlyInViewId = (flags & 8) != 0 ? 5 : 0;
	parms.origin = in.Vec(8192.0f);
	for (int i = 0; i < 3; i++) {
		parms.axis[i] = in.Vec(1.0f);
	}
	parms.lightRadius = in.Vec(4096.0f);
	parms.lightCenter = in.Vec(8192.0f);
	parms.projTarget = in.Vec(4096.0f);
	parms.projRight = in.Vec(4096.0f);
	parms.projUp = in.Vec(4096.0f);
	parms.projStart = in.Vec(4096.0f);
	parms.projEnd = in.Vec(4096.0f);

	light = viewLight_s{};
	light.def = (flags & 16) != 0 ? nullptr : &def;
	// The copy usually follows its definition, as the front end makes it; now and then it differs.
	light.isPoint = (flags & 32) != 0 ? !parms.isPointLight : parms.isPointLight;
	light.isParallel = (flags & 64) != 0 ? !parms.isParallel : parms.isParallel;
	light.radius = parms.lightRadius;
	light.axis = parms.axis;
	light.globalOrigin = parms.origin + parms.axis[0] * parms.lightCenter.x + parms.axis[1] * parms.lightCenter.y +
	                     parms.axis[2] * parms.lightCenter.z;
	if ((flags & 128) != 0) {
		light.globalOrigin = in.Vec(16384.0f);
		light.radius = in.Vec(4096.0f);
	}
	for (kaPlane &p : light.projectionPlanes) {
		FillPlane(in, p);
	}

	view.request = renderView_s{};
	const uint8_t viewFlags = in.Byte();
	view.request.cramNearPlane = (viewFlags & 1) != 0;
	view.request.useFovTangents = (viewFlags & 2) != 0;
	view.request.fovX = in.Value(180.0f);
	view.request.fovY = in.Value(180.0f);
	for (float &t : view.request.fovTangents) {
		t = in.Value(4.0f);
	}
	view.request.origin = in.Vec(8192.0f);
	for (int i = 0; i < 3; i++) {
		view.request.axis[i] = in.Vec(1.0f);
	}
	const viewDef_s *viewUsed = (viewFlags & 4) != 0 ? nullptr : &view;
	const int tileSize = (viewFlags & 8) != 0 ? int(in.Word()) : 128 << (in.Byte() % 8);

	(void)R_ClassifyShadowMapLight(&light);
	(void)R_ShadowMapProjectedFilterSettings(&light);
	const float far = R_ShadowMapPointFarDistance(&light);
	const shadowMapPointReceiverSettings_s point = R_ShadowMapPointReceiverSettings(far, tileSize);
	(void)R_ShadowMapPointStorageAdjustedReceiverSettings(point, far, tileSize, (flags & 1) != 0, (flags & 2) != 0);

	kaPlane planes[4];
	float farWidth = 0.0f;
	R_ShadowMapBuildBaseClipPlanesForLight(&light, planes);
	(void)R_ShadowMapBuildParallelClipPlanes(&light, planes);
	(void)R_ShadowMapBuildDistantPointClipPlanes(&light, planes, &farWidth);
	R_ShadowMapBuildClipPlanes(light.projectionPlanes, planes);
	R_ShadowMapBuildBaseClipPlanesForLight(nullptr, planes);

	shadowMapProjectedLightState_s state, again;
	R_BuildShadowMapProjectedLightState(&light, viewUsed, tileSize, state);
	const char *reason = nullptr;
	if (RB_ShadowMapValidateProjectedStateContract(&light, state, &reason)) {
		Check(StateFinite(state));
	}
	Check(reason != nullptr);
	float steps[4];
	R_ShadowMapProjectedTexelDepthSteps(state, steps);
	for (int c = -1; c <= 4; c++) {
		(void)R_ShadowMapProjectedNormalOffsetWorld(state, c, 1.0f, (c & 1) != 0);
	}

	// The same light and view again, through a copy of the view light: the same hash.
	const viewLight_s copy = light;
	R_BuildShadowMapProjectedLightState(&copy, viewUsed, tileSize, again);
	Check(R_ShadowMapProjectedStateHash(17, state) == R_ShadowMapProjectedStateHash(17, again));
	return 0;
}
