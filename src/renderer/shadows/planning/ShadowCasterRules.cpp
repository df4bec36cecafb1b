/*
 * Decides how a surface casts into shadow maps: which faces are drawn, whether a cube face can
 * skip it, and whether an alpha-tested or blended material can be reproduced and how strongly it
 * blocks light. Face culling combines the mode, the handedness of the light's projection and the
 * winding of the caster's transform. The functions keep no state between calls; they work from
 * their arguments, some CVars and, in one case, glConfig. When the geometry cannot be judged they
 * choose the answer that draws more. The self-test at the end checks handedness first, then a
 * table of face choices.
 */
#include "renderer/shadows/planning/ShadowCasterRules.h"

#include <cmath>
#include <cstdint>

#include "engine/common/Common.h"
#include "lib/math/Angles.h"
#include "lib/math/Matrix.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The faces a material's cull type draws; a mirroring projection swaps front and back.
int MaterialFaces(int cullType, bool mirrored) {
	const int m = mirrored ? 1 : 0;
	if (cullType == CULL_TWO_SIDED) {
		return SHADOW_CASTER_FACES_BOTH;
	}
	if (cullType == CULL_BACK) {
		// Mirroring makes 1 and 2 trade places: this type gives 2, or 1 when mirrored, and the
		// remaining one-sided type gives 1, or 2 when mirrored.
		return 2 - m;
	}
	return 1 + m;
}

// The cull choice that leaves the faces turned away from the light: those a stencil volume is built
// from.
int TurnedAwayFaces(bool mirrored, int winding) {
	// A mirroring projection and a mirroring transform each reverse the winding, so together they
	// cancel. With mirrored true and winding 1 the front is culled; with mirrored true and winding
	// -1 the back is, just as with neither. Winding 0 would pass for positive here, so callers
	// sort it out first.
	return mirrored == (winding < 0) ? SHADOW_CASTER_CULL_BACK : SHADOW_CASTER_CULL_FRONT;
}

// Works on the upper 3x3 of a column-major matrix, where m[0], m[4] and m[8] form the first row.
// Double products keep the sign of scales whose float products would overflow or vanish.
double TransformDeterminant(const float *m) {
	const double a = m[0], b = m[4], c = m[8];
	const double d = m[1], e = m[5], f = m[9];
	const double g = m[2], h = m[6], i = m[10];
	return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

bool IsConstantRegister(const kaMaterial *material, int index) {
	float value = 0.0f;
	return material->GetConstantRegisterValue(index, value);
}

// A stage's register, or 0 when the index lies outside the material's register file.
float RegisterValue(const float *registers, const kaMaterial *material, int index) {
	const int count = material != nullptr ? material->GetNumRegisters() : 0;
	// Without a material there is no count to check against, so only a negative index is refused.
	// Read as a condition, the 0 switches the stage off.
	return index >= 0 && (material == nullptr || index < count) ? registers[index] : 0.0f;
}

bool HasTexture(const shaderStage_t *stage) {
	return stage->texture.image != nullptr || stage->texture.cinematic != nullptr;
}

// The alpha-tested stages the surface's registers enable, and whether each can be reproduced.
void PerforatedStages(const drawSurf_s *surf, int &enabled, int &unreproducible) {
	// Cleared before the early return, so a surface without a material or registers reports no
	// stages, and both predicates built on this answer false.
	enabled = unreproducible = 0;
	const kaMaterial *material = surf != nullptr ? surf->surfMaterial : nullptr;
	if (material == nullptr || surf->registers == nullptr) {
		return;
	}
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (!stage->hasAlphaTest || RegisterValue(surf->registers, material, stage->conditionRegister) == 0.0f) {
			continue;
		}
		enabled++;
		// Counted among the enabled stages as well: one such stage is enough to rule out the whole
		// surface, however many others could be drawn.
		if (!HasTexture(stage) || stage->texture.texgen != TEXGEN_EXPLICIT) {
			unreproducible++;
		}
	}
}

// The weights add up to 1, so white gives 1. Nothing is clamped, and colours above 1 give more
// than 1.
float Luminance(const float color[4]) {
	return 0.2126f * color[0] + 0.7152f * color[1] + 0.0722f * color[2];
}

// Kept within 0 to 1 even for colours outside that range: 0.25 gives 0.75, 1.5 gives 0 and -1
// gives 1.
float InverseLuminance(float l) {
	return l < 0.0f ? 1.0f : (l > 1.0f ? 0.0f : 1.0f - l);
}

} // namespace

int R_ShadowMapCasterCullingMode() {
	const int mode = r_shadowMapCasterCulling.GetInteger();
	return mode < 0 ? 0 : (mode > 4 ? 4 : mode);
}

// Mode 0 draws both sides and mode 1 follows the material, neither looking at the geometry. Mode 3
// always takes the faces turned from the light. Modes 2 and 4 follow the material for a sealed
// hull and part only for an open one, where 2 takes the turned-away faces and 4 both. Without
// geometry or a usable winding, modes 2 to 4 draw both.
int R_ShadowMapCasterFaces(int mode, const viewLight_s *light, bool mirrored, bool haveGeometry, bool sealed,
                           const float *modelMatrix, const float *boundsMin, const float *boundsMax,
                           int materialCullType) {
	if (mode <= 0) {
		return SHADOW_CASTER_FACES_BOTH;
	}
	if (mode == 1) {
		return MaterialFaces(materialCullType, mirrored);
	}
	if (!haveGeometry) {
		return SHADOW_CASTER_FACES_BOTH;
	}
	const int w = R_ShadowMapCasterTransformWinding(modelMatrix);
	if (w == 0) {
		return SHADOW_CASTER_FACES_BOTH;
	}
	const int aligned = TurnedAwayFaces(mirrored, w);
	if (mode == 3) {
		return aligned;
	}
	if (!sealed) {
		return mode == 2 ? aligned : SHADOW_CASTER_FACES_BOTH;
	}
	// A closed hull around its own light has no near faces to draw; a mirrored one shows its inside.
	if (w < 0 || R_ShadowMapLightOriginInsideCasterBounds(light, modelMatrix, boundsMin, boundsMax)) {
		return SHADOW_CASTER_FACES_BOTH;
	}
	// Reached only by modes 2 and 4, for a sealed and unmirrored hull with the light outside its
	// bounds.
	return MaterialFaces(materialCullType, mirrored);
}

// Tells a caller whether a choice made by R_ShadowMapCasterFaces amounts to the turned-away side,
// whichever mode led to it. Drawing both faces, or a transform without a winding, never counts.
bool R_ShadowMapCasterFacesTurnedAway(int faces, bool mirrored, const float *modelMatrix) {
	const int w = R_ShadowMapCasterTransformWinding(modelMatrix);
	return w != 0 && faces != SHADOW_CASTER_FACES_BOTH && faces == TurnedAwayFaces(mirrored, w);
}

// The sign of the determinant: 1 keeps the winding, -1 mirrors it. 0 stands for no usable answer,
// from a null, flattened or non-finite matrix, and callers must not read it as a direction.
int R_ShadowMapCasterTransformWinding(const float *modelMatrix) {
	if (modelMatrix == nullptr) {
		return 0;
	}
	const double det = TransformDeterminant(modelMatrix);
	if (!std::isfinite(det) || det == 0.0) {
		return 0;
	}
	return det > 0.0 ? 1 : -1;
}

bool R_ShadowMapCasterTransformNeedsTwoSided(const float *modelMatrix) {
	// Covers the mirrored case (-1) and the undecidable one (0) alike.
	return R_ShadowMapCasterTransformWinding(modelMatrix) <= 0;
}

bool R_ShadowMapLightOriginInsideCasterBounds(const viewLight_s *light, const float *modelMatrix,
                                              const float *boundsMin, const float *boundsMax) {
	// True is the cautious answer throughout this function, because R_ShadowMapCasterFaces then
	// draws both sides. Missing input, a matrix that cannot be inverted and unusable bounds are
	// all treated as if the light were inside.
	if (light == nullptr || modelMatrix == nullptr || boundsMin == nullptr || boundsMax == nullptr) {
		return true;
	}
	// The true inverse, not the transpose: a scaled caster must measure the light in its own units.
	kaMat4 inverse;
	for (int row = 0; row < 4; row++) {
		for (int col = 0; col < 4; col++) {
			// The model matrix is stored by columns and kaMat4 is indexed by row, so the indices
			// are swapped while copying.
			inverse[row][col] = modelMatrix[col * 4 + row];
		}
	}
	if (!inverse.InverseSelf()) {
		return true;
	}
	const kaVec4 local = inverse * kaVec4(light->globalOrigin.x, light->globalOrigin.y, light->globalOrigin.z, 1.0f);
	if (!std::isfinite(local.w) || local.w == 0.0f) {
		return true;
	}
	for (int i = 0; i < 3; i++) {
		const float v = local[i] / local.w;
		if (!std::isfinite(v) || !std::isfinite(boundsMin[i]) || !std::isfinite(boundsMax[i]) ||
		    boundsMin[i] > boundsMax[i]) {
			return true;
		}
		// One axis outside is enough to decide. A light exactly on a side counts as inside.
		if (v < boundsMin[i] || v > boundsMax[i]) {
			return false;
		}
	}
	return true;
}

// Takes the sign of the triple product of the x row, the y row and the viewing axis; negative
// means the projection mirrors. Rows (1,0,0), (0,1,0) and (0,0,1) give 1, and turning the last one
// round gives -1.
bool R_ShadowMapClipPlanesMirrorWinding(const kaPlane planes[4]) {
	if (planes == nullptr) {
		return false;
	}
	const kaVec3 p = planes[0].Normal(), q = planes[1].Normal();
	kaVec3 r = planes[3].Normal();
	if (r * r <= 0.0f) {
		// A parallel projection has no w row: its depth row gives the axis.
		r = planes[2].Normal();
	}
	const double cx = double(q.y) * r.z - double(q.z) * r.y;
	const double cy = double(q.z) * r.x - double(q.x) * r.z;
	const double cz = double(q.x) * r.y - double(q.y) * r.x;
	return double(p.x) * cx + double(p.y) * cy + double(p.z) * cz < 0.0;
}

bool R_ShadowMapLightMirrorsCasterWinding(const viewLight_s *light) {
	// Cube-mapped point lights are answered here without building planes; for the others the base
	// projection speaks for the whole light.
	if (light == nullptr || R_ClassifyShadowMapLight(light).usesPointCube) {
		return false;
	}
	kaPlane planes[4];
	R_ShadowMapBuildBaseClipPlanesForLight(light, planes);
	return R_ShadowMapClipPlanesMirrorWinding(planes);
}

// True only when the caster's box surely misses the 90 degree pyramid of one cube face. Any input
// that cannot be judged gives false, so the caster is drawn.
bool R_ShadowMapCasterOutsidePointFace(const viewLight_s *light, const float *m, const float *boundsMin,
                                       const float *boundsMax, int face) {
	if (light == nullptr || m == nullptr || boundsMin == nullptr || boundsMax == nullptr || face < 0 || face > 5) {
		return false;
	}
	for (int i = 0; i < 16; i++) {
		if (!std::isfinite(m[i])) {
			return false;
		}
	}
	// The box arithmetic below holds only for an affine transform, whose last row is 0 0 0 1.
	if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f) {
		return false;
	}
	double centre[3], half[3];
	for (int j = 0; j < 3; j++) {
		if (!std::isfinite(boundsMin[j]) || !std::isfinite(boundsMax[j]) || boundsMin[j] > boundsMax[j]) {
			return false;
		}
		centre[j] = (double(boundsMin[j]) + boundsMax[j]) * 0.5;
		half[j] = (double(boundsMax[j]) - boundsMin[j]) * 0.5;
	}
	// The box's centre from the light and its half extent, both in world axes: two comparisons per
	// face instead of eight corners against four planes.
	double d[3], e[3];
	for (int i = 0; i < 3; i++) {
		d[i] = double(m[12 + i]) - light->globalOrigin[i];
		e[i] = 0.0;
		for (int j = 0; j < 3; j++) {
			d[i] += double(m[i + 4 * j]) * centre[j];
			// Adding the absolute contributions gives the half size of the world-aligned box
			// around the turned one. It can be larger than the caster but never smaller, so the
			// test errs towards drawing.
			e[i] += std::fabs(double(m[i + 4 * j])) * half[j];
		}
		if (!std::isfinite(d[i]) || !std::isfinite(e[i])) {
			return false;
		}
	}
	const int a = face / 2;
	// Faces come in pairs per axis, the even one looking along plus and the odd one along minus; f
	// is the centre's depth along that direction.
	const double f = (face & 1) != 0 ? -d[a] : d[a];
	for (int step = 1; step <= 2; step++) {
		const int k = (a + step) % 3;
		// Outside if the greatest depth is still less than the smallest sideways distance, with
		// one unit to spare. A box of half size 16 centred 100 units along x from the light misses
		// face 2 (+y): 0 + 16 < 100 - 16 - 1. On face 0 it stays, since 116 is not below -17.
		if (f + e[a] < std::fabs(d[k]) - e[k] - 1.0) {
			return true;
		}
	}
	return false;
}

// False promises that the cut-out shape stays the same from frame to frame. Materials that are not
// perforated have no such shape and give false too.
bool R_ShadowMapCutoutCoverageAnimates(const kaMaterial *material) {
	if (material == nullptr || material->Coverage() != COVERAGE_PERFORATED) {
		return false;
	}
	if (!r_shadowMapStaticCutouts.GetBool() || material->Deform() != DFRM_NONE) {
		return true;
	}
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (!stage->hasAlphaTest) {
			continue;
		}
		// All three registers shape the holes: whether the stage is on, its alpha and the
		// threshold it is tested against. One that can vary makes the coverage vary.
		if (!IsConstantRegister(material, stage->conditionRegister) ||
		    !IsConstantRegister(material, stage->colorRegisters[3]) ||
		    !IsConstantRegister(material, stage->alphaTestRegister)) {
			return true;
		}
		const textureStage_t &texture = stage->texture;
		if (texture.hasMatrix) {
			// Both rows of the texture matrix are checked, since a scrolling or turning texture
			// moves the holes even with constant alpha.
			for (int r = 0; r < 2; r++) {
				for (int c = 0; c < 3; c++) {
					if (!IsConstantRegister(material, texture.matrix[r][c])) {
						return true;
					}
				}
			}
		}
		// A cinematic or dynamic image changes by itself. One that is missing, not loaded or
		// defaulted may still be replaced by the real picture, so its coverage is not settled
		// either.
		if (texture.cinematic != nullptr || texture.dynamic != DYNAMIC_STATIC || texture.image == nullptr ||
		    texture.image->texnum == kaImage::TEXTURE_NOT_LOADED || texture.image->defaulted) {
			return true;
		}
	}
	return false;
}

// Continues the hash passed in over the alpha-tested stages in order, and returns it untouched for
// materials that are not perforated. The arithmetic is unsigned because the multiplications are
// meant to wrap.
int R_ShadowMapCutoutCoverageSignature(const kaMaterial *material, int hash) {
	if (material == nullptr || material->Coverage() != COVERAGE_PERFORATED) {
		return hash;
	}
	const uint32_t prime = 16777619u;
	uint32_t h = static_cast<uint32_t>(hash);
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (!stage->hasAlphaTest) {
			continue;
		}
		uint32_t high = 0;
		if (stage->texture.image != nullptr) {
			// A reload draws a new identity, so a cached map of the old image is not reused.
			const uint64_t identity = stage->texture.image->resourceIdentity;
			h ^= static_cast<uint32_t>(identity);
			high = static_cast<uint32_t>(identity >> 32);
		}
		// The identity has 64 bits and the hash 32, so the halves go in one after the other with a
		// multiplication between them; otherwise they could cancel.
		h = ((h * prime) ^ high) * prime;
		h = (h ^ static_cast<uint32_t>(stage->alphaFunc)) * prime;
	}
	const uint32_t hashed = r_shadowMapHashedAlpha.GetBool() ? 1u : 0u;
	const uint32_t stable = r_shadowMapStableAlphaHash.GetBool() ? 1u : 0u;
	// Both settings go in for every perforated material, so switching either one leads to other
	// keys. The multiplication between them keeps one being on distinct from the other being on.
	h = (((h ^ hashed) * prime) ^ stable) * prime;
	return static_cast<int>(h);
}

bool RB_ShadowMapPerforatedCoverageUnreproducible(const drawSurf_s *surf) {
	int enabled = 0, unreproducible = 0;
	PerforatedStages(surf, enabled, unreproducible);
	return unreproducible > 0;
}

// Not the opposite of the predicate above: a surface whose alpha-tested stages are all switched
// off fails both.
bool RB_ShadowMapCanProgramPerforatedCaster(const drawSurf_s *surf) {
	int enabled = 0, unreproducible = 0;
	PerforatedStages(surf, enabled, unreproducible);
	return enabled > 0 && unreproducible == 0;
}

// Sorts a stage by the low byte of its state bits and by its texture coordinates. Stages with a
// newStage or without a texture, and combinations not listed, cast no translucent shadow.
translucentShadowStageMode_t RB_TranslucentShadowStageMode(const shaderStage_t *stage) {
	if (stage == nullptr || stage->newStage != nullptr || !HasTexture(stage)) {
		return TRANSLUCENT_SHADOW_STAGE_NONE;
	}
	const int blend = stage->drawStateBits & 0xff;
	const texCoordGen_t texgen = stage->texture.texgen;
	if ((blend == 0x65 || blend == 0x60) && texgen == TEXGEN_EXPLICIT) {
		return TRANSLUCENT_SHADOW_STAGE_ALPHA;
	}
	if (blend == 0x20 && texgen == TEXGEN_EXPLICIT) {
		return TRANSLUCENT_SHADOW_STAGE_ADDITIVE;
	}
	// Reflect coordinates are regenerated in the caster program, which needs GLSL 1.30.
	if (blend == 0x20 && texgen == TEXGEN_REFLECT_CUBE && glConfig.hasGlsl130) {
		return TRANSLUCENT_SHADOW_STAGE_ADDITIVE_REFLECT;
	}
	return TRANSLUCENT_SHADOW_STAGE_NONE;
}

bool RB_TranslucentShadowStageCanProvideCoverage(const shaderStage_t *stage, const float *registers) {
	return stage != nullptr && registers != nullptr && stage->newStage == nullptr &&
	       registers[stage->conditionRegister] != 0.0f && HasTexture(stage) &&
	       stage->texture.texgen == TEXGEN_EXPLICIT;
}

const shaderStage_t *RB_FindTranslucentShadowCoverageStage(const kaMaterial *material, const float *registers) {
	if (material == nullptr || registers == nullptr) {
		return nullptr;
	}
	const shaderStage_t *best = nullptr;
	int bestScore = -1;
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (!RB_TranslucentShadowStageCanProvideCoverage(stage, registers)) {
			continue;
		}
		const translucentShadowStageMode_t mode = RB_TranslucentShadowStageMode(stage);
		// An alpha test outweighs all the rest: such a stage has at least 500, while one without
		// it reaches at most 100 + 300 + 20 = 420. The blend mode decides next, and ambient
		// lighting only breaks ties.
		int score = stage->hasAlphaTest ? 500 : 100;
		score += mode == TRANSLUCENT_SHADOW_STAGE_ALPHA ? 300 : (mode == TRANSLUCENT_SHADOW_STAGE_ADDITIVE ? 150 : 0);
		score += stage->lighting == STAGE_AMBIENT ? 20 : 0;
		// Strictly greater, so of several equal stages the earliest wins.
		if (score > bestScore) {
			best = stage;
			bestScore = score;
		}
	}
	return best;
}

void RB_TranslucentShadowStageColor(const shaderStage_t *stage, const float *registers, float out[4]) {
	for (int i = 0; i < 4; i++) {
		// A null stage or null registers give opaque white, which keeps the scale functions below
		// defined.
		out[i] = stage != nullptr && registers != nullptr ? registers[stage->colorRegisters[i]] : 1.0f;
	}
}

float RB_TranslucentShadowStageOpacityScale(const shaderStage_t *stage, const float *registers,
                                            translucentShadowStageMode_t mode) {
	float color[4];
	RB_TranslucentShadowStageColor(stage, registers, color);
	const float l = Luminance(color);
	if (mode == TRANSLUCENT_SHADOW_STAGE_ALPHA) {
		return color[3];
	}
	if (mode == TRANSLUCENT_SHADOW_STAGE_ADDITIVE_REFLECT) {
		return InverseLuminance(l);
	}
	// An additive stage can be bright with little alpha, so the stronger of the two counts. Modes
	// without a branch above end here as well.
	return std::fmax(color[3], l);
}

float RB_TranslucentShadowCoverageScale(const shaderStage_t *stage, const float *registers) {
	if (stage == nullptr || registers == nullptr) {
		return 1.0f;
	}
	float color[4];
	RB_TranslucentShadowStageColor(stage, registers, color);
	switch (RB_TranslucentShadowStageMode(stage)) {
	case TRANSLUCENT_SHADOW_STAGE_NONE:
		// Here a stage without a translucent mode goes by its alpha, with negative values raised
		// to 0. RB_TranslucentShadowStageOpacityScale, given the same mode, would take the larger
		// of alpha and luminance.
		return color[3] > 0.0f ? color[3] : 0.0f;
	case TRANSLUCENT_SHADOW_STAGE_ALPHA:
		return color[3];
	case TRANSLUCENT_SHADOW_STAGE_ADDITIVE:
		return std::fmax(color[3], Luminance(color));
	case TRANSLUCENT_SHADOW_STAGE_ADDITIVE_REFLECT:
		return InverseLuminance(Luminance(color));
	}
	return 1.0f;
}

namespace {

// A point light whose source stands far outside its volume, turned and moved by k.
struct casterSelfTestLight_s {
	kaRenderLightLocal def;
	viewLight_s light;
	explicit casterSelfTestLight_s(int k) {
		def.parms = renderLight_s{};
		def.parms.isPointLight = true;
		def.parms.lightRadius = kaVec3(512.0f, 320.0f, 192.0f);
		def.parms.lightCenter = kaVec3(2000.0f, -1200.0f, 1800.0f);
		def.parms.origin = kaVec3(3000.0f * k, -1700.0f * k, 64.0f);
		// k = 0 leaves only the 5 degree turn in the last angle; higher k turns the light further
		// about the other two while also moving it, so handedness is tried in four poses.
		def.parms.axis = kaAngles(11.0f * k, 41.0f * k, 5.0f).ToMat3();
		light.def = &def;
		light.isPoint = true;
		light.radius = def.parms.lightRadius;
		light.axis = def.parms.axis;
		const kaMat3 &axis = def.parms.axis;
		const kaVec3 &centre = def.parms.lightCenter;
		light.globalOrigin = def.parms.origin + axis[0] * centre.x + axis[1] * centre.y + axis[2] * centre.z;
	}
};

bool CasterSelfTestProjections(int &projections) {
	kaPlane reference[4] = {kaPlane(-1.1245f, 0.0f, 0.0f, 0.0f), kaPlane(0.0f, 0.8479f, 0.7066f, 0.0f),
	                        kaPlane(0.0f, 0.6402f, -0.7682f, 0.0f), kaPlane(0.0f, 0.00159f, -0.00182f, 0.0f)};
	kaPlane planes[4];
	R_ShadowMapBuildClipPlanes(reference, planes);
	if (R_ShadowMapClipPlanesMirrorWinding(planes)) {
		common->Printf("Caster face self-test FAILED: the reference projection mirrors\n");
		return false;
	}
	// Reversing one row must reverse the answer. Together with the check above, this shows that
	// the function can give both results.
	reference[0][0] = 1.1245f;
	R_ShadowMapBuildClipPlanes(reference, planes);
	if (!R_ShadowMapClipPlanesMirrorWinding(planes)) {
		common->Printf("Caster face self-test FAILED: the flipped reference projection does not mirror\n");
		return false;
	}
	projections = 2;
	for (int k = 0; k < 4; k++) {
		casterSelfTestLight_s test(k);
		// Rigid turns and moves cannot change handedness, so each of the four poses has to mirror.
		const bool built = R_ShadowMapBuildDistantPointClipPlanes(&test.light, planes, nullptr);
		if (!built || !R_ShadowMapClipPlanesMirrorWinding(planes)) {
			common->Printf("Caster face self-test FAILED: distant point projection %d %s\n", k,
			               built ? "does not mirror" : "did not build");
			return false;
		}
		projections++;
		// The flag is set in the definition and in the view light, so both records describe the
		// same parallel light.
		test.def.parms.isParallel = true;
		test.light.isParallel = true;
		const bool builtParallel = R_ShadowMapBuildParallelClipPlanes(&test.light, planes);
		if (!builtParallel || !R_ShadowMapClipPlanesMirrorWinding(planes)) {
			common->Printf("Caster face self-test FAILED: parallel projection %d %s\n", k,
			               builtParallel ? "does not mirror" : "did not build");
			return false;
		}
		// Two reference projections and two for each of four poses make 10 in the pass line.
		projections++;
	}
	return true;
}

} // namespace

bool R_ShadowMapCasterFacesSelfTest() {
	int projections = 0;
	if (!CasterSelfTestProjections(projections)) {
		return false;
	}
	static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	static const float mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// Flattens z, so its determinant is 0 and no winding can be derived.
	static const float singular[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	viewLight_s light;
	// Far above the small bounds of 16 and well inside the wide ones of 8192, which lets one light
	// serve both kinds of case.
	light.globalOrigin = kaVec3(0.0f, 0.0f, 4096.0f);
	struct faceCase_s {
		int mode;
		bool mirrored;
		bool sealed;
		bool wide; // bounds of 8192 that hold the light
		const float *matrix;
		int cullType;
		int expected;
	};
	// Cull types and results are written as plain numbers; a result of 0 means both faces. The
	// fourth mode 2 row, for instance, is a sealed hull with a mirroring matrix: its winding is
	// -1, so both faces are expected although the light is outside.
	const faceCase_s cases[] = {
	    {0, false, true, false, identity, 0, 0},  {1, false, false, false, identity, 0, 1},
	    {1, false, false, false, identity, 1, 2}, {1, true, false, false, identity, 0, 2},
	    {2, false, true, false, identity, 0, 1},  {2, true, true, false, identity, 0, 2},
	    {2, false, true, true, identity, 0, 0},   {2, false, true, false, mirror, 0, 0},
	    {2, false, true, false, identity, 2, 0},  {2, false, false, false, identity, 0, 2},
	    {2, false, false, false, identity, 1, 2}, {2, false, false, false, identity, 2, 2},
	    {2, true, false, false, identity, 0, 1},  {2, false, false, false, mirror, 0, 1},
	    {2, true, false, false, mirror, 0, 2},    {2, false, false, false, singular, 0, 0},
	    {3, false, true, false, identity, 0, 2},  {3, true, true, false, identity, 0, 1},
	    {4, false, false, false, identity, 0, 0}, {4, false, true, false, identity, 0, 1},
	};
	const int caseCount = int(sizeof(cases) / sizeof(cases[0]));
	for (int i = 0; i < caseCount; i++) {
		const faceCase_s &c = cases[i];
		const float extent = c.wide ? 8192.0f : 16.0f;
		const float lo[3] = {-extent, -extent, -extent}, hi[3] = {extent, extent, extent};
		if (R_ShadowMapCasterFaces(c.mode, &light, c.mirrored, true, c.sealed, c.matrix, lo, hi, c.cullType) !=
		    c.expected) {
			common->Printf("Caster face self-test FAILED: case %d\n", i);
			return false;
		}
	}
	const float lo[3] = {-16, -16, -16}, hi[3] = {16, 16, 16};
	// The table always passes geometry as present, so its absence is checked here: the same input
	// with it would give 1 in mode 2, without it both faces.
	if (R_ShadowMapCasterFaces(2, &light, false, false, true, identity, lo, hi, 0) != SHADOW_CASTER_FACES_BOTH ||
	    R_ShadowMapCasterTransformWinding(identity) != 1 || R_ShadowMapCasterTransformWinding(mirror) != -1 ||
	    R_ShadowMapCasterTransformWinding(singular) != 0 || R_ShadowMapCasterTransformWinding(nullptr) != 0) {
		common->Printf("Caster face self-test FAILED: geometry and windings\n");
		return false;
	}
	common->Printf("Caster face self-test passed: %d projections, %d face cases\n", projections, caseCount);
	return true;
}
