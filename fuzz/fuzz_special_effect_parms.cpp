// The values the screen finishes, the special effects and the player overlays upload, from
// parameters a game, a demo or a configuration sets: the 36 effect parameters, the underwater
// amount, tint and visibility, the brightness, gamma and CRT settings, and the player-visibility
// colours, widths and distances (NaN, infinities, huge and negative values included). Every value
// the preparation hands the programs is finite and inside its clamp.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "lib/geometry/Bounds.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/post/CelOutlines.h"
#include "renderer/draw/post/ColorMappings.h"
#include "renderer/draw/post/SpecialEffects.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

struct Reader {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	float Float() {
		float v = 0.0f;
		if (at + 4 <= size) {
			std::memcpy(&v, data + at, 4);
			at += 4;
		}
		return v;
	}
};

void Within(float v, float lo, float hi) { Check(std::isfinite(v) && v >= lo && v <= hi); }

void SetFloatCVar(const char *name, float v) {
	char text[64];
	std::snprintf(text, sizeof(text), "%.9g", v);
	cvarSystem->SetCVarString(name, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > 1024) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	Reader in{data, size};

	// Colour mappings.
	float b = 0.0f, g = 0.0f;
	RB_ColorMappingParms(in.Float(), in.Float(), b, g);
	Within(b, 0.0f, 16.0f);
	Within(g, 0.001f, FLT_MAX);

	// The CRT, from its cvars as a configuration may hold them.
	const char *crtCVars[] = {"r_crtAmount", "r_crtScanlineStrength", "r_crtMaskStrength", "r_crtCurvature",
	                          "r_crtChromatic"};
	for (const char *name : crtCVars) {
		SetFloatCVar(name, in.Float());
	}
	rbCRTParms_t crt;
	RB_CRTParms(crt);
	Within(crt.amount, 0.0f, 1.0f);
	Within(crt.scanlineStrength, 0.0f, 1.0f);
	Within(crt.maskStrength, 0.0f, 1.0f);
	Within(crt.curvature, 0.0f, 0.25f);
	Within(crt.chromaticAberration, 0.0f, 0.35f);

	// The underwater view.
	const char *underwaterCVars[] = {"r_underwaterWarp",      "r_underwaterBlur",      "r_underwaterEdgeSoften",
	                                 "r_underwaterCaustics",  "r_underwaterBloom",     "r_underwaterAberration",
	                                 "r_underwaterParticles", "r_underwaterVisibility"};
	for (const char *name : underwaterCVars) {
		SetFloatCVar(name, in.Float());
	}
	const float amount = in.Float();
	const float tint[3] = {in.Float(), in.Float(), in.Float()};
	rbUnderwaterParms_t water;
	RB_UnderwaterParms(amount, tint, in.Float(), water);
	Within(water.amount, 0.0f, 1.0f);
	for (const float t : water.tint) {
		Within(t, 0.0f, 1.0f);
	}
	Within(water.visibility, 1.0f, 3.0e38f);
	Within(water.effectParams0[0], 0.0f, 0.014f);
	Within(water.effectParams0[1], 0.0f, 4.0f);
	Within(water.effectParams0[2], 0.0f, 2.0f);
	Within(water.effectParams0[3], 0.0f, 0.5f);
	Within(water.effectParams1[0], 0.0f, 4.0f);
	Within(water.effectParams1[1], 0.0f, 4.0f);
	Within(water.effectParams1[2], 0.0f, 2.0f);

	// The 36 effect parameters: the blur block reaches the composite.
	float parms[36];
	for (float &p : parms) {
		p = in.Float();
	}
	rbMOSpecialBlurParms_t blur;
	RB_MOSpecialBlurParms(&parms[12], blur);
	Within(blur.effectRange, 0.01f, 3.5e38f);
	Within(blur.focus, 0.0f, 1.0f);
	Within(blur.approachPercent, 0.0f, 1.0f);
	for (const float c : blur.approachColor) {
		Within(c, 0.0f, 1.0f);
	}

	// A light's sprite against a view whose matrices come from the input.
	viewDef_s view;
	for (int i = 0; i < 16; i++) {
		view.worldEntity.modelViewMat[i] = parms[i];
		view.projectionMat[i] = parms[16 + i];
	}
	const float origin[3] = {parms[32], parms[33], parms[34]};
	float rect[4], eye[3];
	if (RB_MOSpecialLightRect(&view, origin, 640, 480, rect, eye)) {
		for (const float r : rect) {
			Check(std::isfinite(r));
		}
		Check(rect[0] <= rect[2] && rect[1] <= rect[3]);
		Check(std::isfinite(eye[2]) && eye[2] < 0.0f);
	}

	// Player visibility: the fill's colour and the fallback shell's scale.
	const float fill[4] = {in.Float(), in.Float(), in.Float(), in.Float()};
	float colour[4];
	RB_PlayerVisibilityFillColor(fill, colour);
	for (const float c : colour) {
		Within(c, 0.0f, 1.0f);
	}
	kaRenderEntityLocal def;
	const float lo[3] = {in.Float(), in.Float(), in.Float()};
	def.referenceBounds = kaBounds(kaVec3(lo[0], lo[1], lo[2]), kaVec3(lo[0] + std::fabs(in.Float()),
	                                                                     lo[1] + std::fabs(in.Float()), lo[2] + 1.0f));
	viewEntity_s entity;
	entity.def = &def;
	entity.eyeDistanceSq = in.Float();
	srfTriangles_s tri{};
	drawSurf_s surf;
	surf.entity = &entity;
	surf.triangles = &tri;
	view.request.fovY = in.Float();
	view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	backEnd.viewDef = &view;
	const float scale = RB_PlayerVisibilityOutlineScale(&surf, in.Float());
	Within(scale, 1.001f, 2.0f);
	backEnd.viewDef = nullptr;
	return 0;
}
