/*
 * Answers cel shading questions from the cvars and from a draw surface's own records. The
 * predicates first sort a surface into world, view weapon or other model, since each class has its
 * own switches, and then look at its material. The outline queries share one cached parse of the
 * colour text, whose alpha also serves as an off switch: at 0 both kinds of outline are disabled.
 * Values are clamped where they are read, so callers get usable numbers even from an out-of-range
 * cvar.
 */
#include "renderer/classic/CelShading.h"

#include <cmath>
#include <cstdio>

#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The cvar system keeps these in range, but a value can reach the drawing Parts before that (or
// NaN from a careless caller): clamp here too, NaN to the low end.
float CelClamp(float v, float lo, float hi) {
	if (!(v >= lo)) {
		return lo;
	}
	return v > hi ? hi : v;
}

// Expects t within 0..1 and has zero slope at both ends, so neighbouring bands join without a
// crease: 0.25 gives 0.15625 and 0.5 stays 0.5.
float CelSmoothStep(float t) { return t * t * (3.0f - 2.0f * t); }

int outlineColorParses = 0;

// The outline colour text as 0..1 components, parsed again only when the text changes.
void R_CelParsedOutlineColor(kaVec4 &color) {
	static kaStr cachedText;
	static kaVec4 cachedColor(0.0f, 0.0f, 0.0f, 1.0f);
	// Needed because an empty cachedText would otherwise match an empty cvar before anything was
	// parsed.
	static bool cachedValid = false;

	const char *text = r_celOutlineColor.GetString();
	if (text == nullptr) {
		text = "";
	}
	if (cachedValid && cachedText.Cmp(text) == 0) {
		color = cachedColor;
		return;
	}
	outlineColorParses++;
	float c[4] = {0.0f, 0.0f, 0.0f, 255.0f};
	const int read = std::sscanf(text, "%f %f %f %f", &c[0], &c[1], &c[2], &c[3]);
	// sscanf may have stored one or two components before it stopped, so a short text is reset as
	// a whole: "255 128" becomes opaque black, not orange. "255 128 0" is complete and takes alpha
	// 255.
	if (read < 3) {
		c[0] = c[1] = c[2] = 0.0f;
		c[3] = 255.0f;
	} else if (read == 3) {
		c[3] = 255.0f;
	}
	// "nan" reads as a number; it becomes 0 rather than reach the outline passes.
	cachedColor.Set(CelClamp(c[0] / 255.0f, 0.0f, 1.0f), CelClamp(c[1] / 255.0f, 0.0f, 1.0f),
	                CelClamp(c[2] / 255.0f, 0.0f, 1.0f), CelClamp(c[3] / 255.0f, 0.0f, 1.0f));
	cachedText = text;
	cachedValid = true;
	color = cachedColor;
}

float CelParsedOutlineAlpha() {
	kaVec4 color;
	R_CelParsedOutlineColor(color);
	return color.w;
}

bool CelMaterialHasStagesOrGui(const kaMaterial *material) {
	return material->GetNumStages() > 0 || material->HasGui();
}

// The on/off switches for one surface, shared by banding and the model outline. A true result also
// promises non-null entity, triangles and surfMaterial, which both callers then dereference
// without a check of their own.
bool R_CelSurfaceParticipates(const drawSurf_s *surf) {
	if (surf == nullptr || surf->entity == nullptr || surf->triangles == nullptr || surf->surfMaterial == nullptr) {
		return false;
	}
	if ((surf->surfFlags & drawSurf_s::DSF_EFFECT) != 0) {
		return false;
	}
	// The world test comes first, so a surface that counts as world follows r_celShadingWorld
	// alone, whatever r_celShading and r_celViewWeapon say.
	if (R_CelSurfaceIsWorld(surf)) {
		return r_celShadingWorld.GetBool();
	}
	if (R_CelSurfaceIsViewWeapon(surf)) {
		return r_celShading.GetBool() && r_celViewWeapon.GetBool();
	}
	return r_celShading.GetBool();
}

} // namespace

bool R_CelShadingEnabled() { return r_celShading.GetBool(); }

bool R_CelShadingWorldEnabled() { return r_celShadingWorld.GetBool(); }

bool R_CelShadingAnyEnabled() { return R_CelShadingEnabled() || R_CelShadingWorldEnabled(); }

int R_CelBandCount() {
	const int steps = r_celShadingSteps.GetInteger();
	return steps < 2 ? 2 : steps > 8 ? 8 : steps;
}

float R_CelBandSoftness() { return CelClamp(r_celShadingSoftness.GetFloat(), 0.0f, 1.0f); }

float R_CelQuantizeUnitValue(float v) {
	// Passes the softness unclamped, because a value above 1 selects a different curve below;
	// R_CelBandSoftness() would cut it to 1.
	return R_CelQuantizeUnitValue(v, R_CelBandCount(), r_celShadingSoftness.GetFloat());
}

float R_CelQuantizeUnitValue(float v, int bands, float softness) {
	if (!(v > 0.0f)) {
		return 0.0f;
	}
	// Values above 1 keep their full brightness instead of being flattened to the top band.
	if (v >= 1.0f) {
		return v;
	}
	bands = bands < 2 ? 2 : bands > 8 ? 8 : bands;
	// N bands have N - 1 gaps between them. With 4 bands, v = 0.5 gives a = 1.5, and the hard
	// steps round that to 2 / 3 = 0.667.
	const float n = static_cast<float>(bands - 1);
	const float a = v * n;
	// NaN softness compares false everywhere and takes the hard steps.
	if (!(softness > 0.0f)) {
		return CelClamp(std::floor(a + 0.5f), 0.0f, n) / n;
	}
	const float f = std::floor(a);
	if (softness > 1.0f) {
		return CelClamp((f + CelSmoothStep(a - f)) / n, 0.0f, 1.0f);
	}
	// The transition window sits around the middle of the gap. With 4 bands and softness 0.5 it
	// runs from 0.25 to 0.75: v = 0.4 gives a = 1.2, whose fraction 0.2 lies below it, so the
	// result stays at 1/3, while v = 0.5 is halfway through and gives 0.5.
	const float lo = 0.5f - softness * 0.5f;
	const float hi = 0.5f + softness * 0.5f;
	const float t = CelClamp((a - f - lo) / (hi - lo), 0.0f, 1.0f);
	return CelClamp((f + CelSmoothStep(t)) / n, 0.0f, 1.0f);
}

bool R_CelOutlineEnabled() {
	return r_celShading.GetBool() && r_celOutline.GetBool() && CelParsedOutlineAlpha() > 0.0f;
}

bool R_CelWorldOutlineEnabled() {
	// Independent of r_celShading: world edges can be on while models are drawn without cel
	// shading.
	return r_celShadingWorld.GetBool() && r_celShadingWorldAlpha.GetFloat() > 0.0f && CelParsedOutlineAlpha() > 0.0f;
}

bool R_CelSurfaceIsWorld(const drawSurf_s *surf) {
	if (surf == nullptr || surf->entity == nullptr) {
		return false;
	}
	const kaRenderEntityLocal *def = surf->entity->def;
	if (def == nullptr) {
		return true;
	}
	const kaRenderModel *model = def->parms.hModel;
	return model == nullptr || model->IsStaticWorldModel();
}

bool R_CelSurfaceIsViewWeapon(const drawSurf_s *surf) {
	if (surf == nullptr || surf->entity == nullptr) {
		return false;
	}
	if (surf->entity->depthHackInView) {
		return true;
	}
	// The entity's weapon view id is its weapon depth hack: set, it is some view's weapon.
	const kaRenderEntityLocal *def = surf->entity->def;
	return def != nullptr && def->parms.weaponInViewId != 0;
}

bool R_CelShadingSurfaceActive(const drawSurf_s *surf) {
	if (!r_celShadingBands.GetBool() || !R_CelSurfaceParticipates(surf)) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	return CelMaterialHasStagesOrGui(material) && material->Coverage() != COVERAGE_TRANSLUCENT;
}

bool R_CelOutlineSurfaceActive(const drawSurf_s *surf) {
	if (!R_CelOutlineEnabled()) {
		return false;
	}
	// World surfaces are left out here because their edges have a separate pass. The participation
	// test must stay ahead of the material and triangle reads below, as it rules out their null
	// pointers.
	if (R_CelSurfaceIsWorld(surf) || !R_CelSurfaceParticipates(surf) || !(R_CelOutlineAlphaForSurface(surf) > 0.0f)) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	if (!CelMaterialHasStagesOrGui(material) || material->Coverage() == COVERAGE_TRANSLUCENT) {
		return false;
	}
	const float sort = material->GetSort();
	// The negated comparison also refuses a NaN sort. A GUI material passes the stages-or-GUI test
	// above but is dropped here, so in effect a material needs stages and no GUI.
	if (!(sort < 100.0f) || sort == MATERIAL_SORT_SUBVIEW || material->HasGui() || material->SuppressInSubview()) {
		return false;
	}
	return surf->triangles->numIndexes > 0;
}

float R_CelOutlineWidthForSurface(const drawSurf_s *surf) {
	const float width = R_CelSurfaceIsViewWeapon(surf) ? r_celViewWeaponOutlineWidth.GetFloat()
	                                                   : r_celOutlineWidth.GetFloat();
	return CelClamp(width, 0.5f, 8.0f);
}

float R_CelOutlineAlphaForSurface(const drawSurf_s *surf) {
	const float alpha = R_CelSurfaceIsViewWeapon(surf) ? r_celViewWeaponOutlineAlpha.GetFloat()
	                                                   : r_celOutlineAlpha.GetFloat();
	return CelClamp(alpha, 0.0f, 1.0f);
}

void R_CelOutlineColorForSurface(const drawSurf_s *surf, kaVec4 &color) {
	R_CelParsedOutlineColor(color);
	// The two opacities multiply: a text alpha of 128 (0.502) with a surface opacity of 0.5 gives
	// about 0.251.
	color.w *= R_CelOutlineAlphaForSurface(surf);
}

void R_CelWorldOutlineColor(kaVec4 &color) {
	R_CelParsedOutlineColor(color);
	color.w *= R_CelWorldOutlineAlpha();
}

float R_CelWorldOutlineWidth() { return CelClamp(r_celShadingWorldWidth.GetFloat(), 1.0f, 8.0f); }

float R_CelWorldOutlineAlpha() { return CelClamp(r_celShadingWorldAlpha.GetFloat(), 0.0f, 1.0f); }

float R_CelWorldOutlineDepthThreshold() {
	return CelClamp(r_celShadingWorldDepthThreshold.GetFloat(), 0.0001f, 0.02f);
}

float R_CelWorldOutlineNormalThreshold() { return CelClamp(r_celShadingWorldNormalThreshold.GetFloat(), 0.0f, 1.0f); }

int R_CelOutlineColorParseCount() { return outlineColorParses; }
