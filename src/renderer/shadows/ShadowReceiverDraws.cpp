/*
 * Draws single light interactions with the projected or point shadow receiver program and holds
 * the uniform name tables of both. A draw checks the interaction, sends its vectors, binds its
 * images on units 0-4 and submits the triangles. Most vectors pass through one cache shared by
 * both programs, which skips a value equal to the last one sent. The uniforms go to whichever
 * program is bound, so the matching one must be bound first and the cache's valid bits cleared
 * whenever its contents stop describing that program. The remaining functions filter stages, probe
 * surfaces and count wrapped receivers.
 */
#include "renderer/shadows/ShadowReceiverDraws.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/CelShading.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/draw/PBRReceiverServices.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// Zero valid bits mean no slot is believed, so the first vector of each slot is sent whatever its
// value.
glslInteractionUniformCache_s g_glslInteractionUniformCache = {};

// Entry i names the uniform whose location is read as uniforms[i], so the order must follow
// shadowMapReceiverUniform_t exactly: entry 12 is uShadowRow0[0] because SMR_SHADOW_ROW0 is 12.
// Adding a name means adding the enumerator at the same place. A name ending in [0] is the first
// element of an array uniform.
const char *const rb_shadowMapReceiverUniformNames[SMR_UNIFORM_COUNT] = {
    "uLocalLightOrigin",
    "uLocalViewOrigin",
    "uLightProjectionS",
    "uLightProjectionT",
    "uLightProjectionQ",
    "uLightFalloffS",
    "uBumpMatrixS",
    "uBumpMatrixT",
    "uDiffuseMatrixS",
    "uDiffuseMatrixT",
    "uSpecularMatrixS",
    "uSpecularMatrixT",
    "uShadowRow0[0]",
    "uShadowRow1[0]",
    "uShadowRow2[0]",
    "uShadowRow3[0]",
    "uVertexColorParams",
    "uDiffuseColor",
    "uSpecularColor",
    "uFlatDiffuseParams",
    "uMaterialEnhanced",
    "uMaterialNormalScale",
    "uMaterialSpecularBoost",
    "uMaterialFresnel",
    "uShadowTexelSize",
    "uShadowBias",
    "uShadowNormalBias",
    "uShadowTexelDepthBias[0]",
    "uShadowTexelDepthStep[0]",
    "uShadowNormalOffsetWorld[0]",
    "uShadowReceiverPlaneBias",
    "uShadowFilterRadius",
    "uShadowFilterTaps",
    "uShadowFilterMode",
    "uShadowPCSSLightRadius",
    "uShadowPCSSMaxRadius",
    "uShadowAtlasRect[0]",
    "uShadowSplitDepths[0]",
    "uShadowCascadeBiasScale[0]",
    "uShadowCascadeCount",
    "uShadowCascadeBlend",
    "uShadowWholeLightCascade",
    "uShadowDebugMode",
    "uShadowReceiverDebugReason",
    "uTranslucentShadowEnabled",
    "uTranslucentShadowDensity",
    "uTranslucentShadowFilterRadius",
    "uTranslucentShadowMinVariance",
    "uTranslucentShadowBleedReduction",
    "uBumpMap",
    "uLightFalloffMap",
    "uLightProjectionMap",
    "uDiffuseMap",
    "uSpecularMap",
    "uShadowMap",
    "uTranslucentShadowMapR",
    "uTranslucentShadowMapG",
    "uTranslucentShadowMapB",
    "uCelParams",
};

// Follows pointShadowMapReceiverUniform_t, which continues after the twelve shared entries. From
// index 12 on the two tables part: here 12 is the first model row, in the projected table the
// first shadow row.
const char *const rb_pointShadowMapReceiverUniformNames[PSR_UNIFORM_COUNT] = {
    "uLocalLightOrigin",
    "uLocalViewOrigin",
    "uLightProjectionS",
    "uLightProjectionT",
    "uLightProjectionQ",
    "uLightFalloffS",
    "uBumpMatrixS",
    "uBumpMatrixT",
    "uDiffuseMatrixS",
    "uDiffuseMatrixT",
    "uSpecularMatrixS",
    "uSpecularMatrixT",
    "uModelMatrixRow0",
    "uModelMatrixRow1",
    "uModelMatrixRow2",
    "uGlobalLightOrigin",
    "uPointShadowFar",
    "uVertexColorParams",
    "uDiffuseColor",
    "uSpecularColor",
    "uFlatDiffuseParams",
    "uMaterialEnhanced",
    "uMaterialNormalScale",
    "uMaterialSpecularBoost",
    "uMaterialFresnel",
    "uShadowBias",
    "uShadowNormalBias",
    "uPointShadowTexelDepthBias",
    "uPointShadowNormalOffsetWorld",
    "uShadowFilterRadius",
    "uShadowFilterTaps",
    "uShadowFilterMode",
    "uShadowDebugMode",
    "uShadowReceiverDebugReason",
    "uPointShadowTexelScale",
    "uPointShadowDepthMode",
    "uTranslucentShadowEnabled",
    "uTranslucentShadowDensity",
    "uTranslucentShadowFilterRadius",
    "uTranslucentShadowMinVariance",
    "uTranslucentShadowBleedReduction",
    "uBumpMap",
    "uLightFalloffMap",
    "uLightProjectionMap",
    "uDiffuseMap",
    "uSpecularMap",
    "uPointShadowMap",
    "uPointTranslucentShadowMapR",
    "uPointTranslucentShadowMapG",
    "uPointTranslucentShadowMapB",
    "uCelParams",
};

namespace {
namespace receiverDraws {

// The cache's value slots.
enum uniformCacheSlot_t {
	// Slots 0-11 belong to the common vectors. The model rows take three slots, 14 to 16, so 17 is
	// the next free one after them.
	CACHE_MODEL_ROW0 = 14,
	CACHE_GLOBAL_LIGHT_ORIGIN = 17,
	CACHE_VERTEX_COLOR = 18,
	CACHE_DIFFUSE_COLOR = 12,
	CACHE_SPECULAR_COLOR = 13,
};

// Ordered comparison: a NaN never matches, so it is sent every time.
bool SameFloats(const float *a, const float *b, int n) {
	// Negative and positive zero compare equal, so a change between them is not sent.
	for (int i = 0; i < n; i++) {
		if (!(a[i] == b[i])) {
			return false;
		}
	}
	return true;
}

// Sends n floats (2 or 4) at location through the cache slot; nothing for an absent location.
void CachedVector(int location, int slot, const float *v, int n) {
	// GL gives -1 for a uniform the linked program does not use.
	if (location < 0) {
		return;
	}
	glslInteractionUniformCache_s &cache = g_glslInteractionUniformCache;
	// The slot indexes both a bit of valid and a row of values, so it must stay between 0 and 18.
	const uint32_t bit = 1u << slot;
	// Only the first n floats are compared, so a slot has to be used with the same n each time.
	if (r_useRedundantStateFiltering.GetBool() && (cache.valid & bit) != 0 && SameFloats(cache.values[slot], v, n)) {
		return;
	}
	// The value is recorded even while filtering is off, so the cache is already right if the
	// setting is turned on later.
	std::memcpy(cache.values[slot], v, sizeof(float) * size_t(n));
	cache.valid |= bit;
	// Any n other than 2 is sent as a vec4, so v must then hold four floats.
	if (n == 2) {
		glUniform2fARB(location, v[0], v[1]);
	} else {
		glUniform4fvARB(location, 1, v);
	}
}

// The twelve vectors every receiver takes first, at the same locations in both programs.
void SetCommonVectors(const glslProgramRecord_s &program, const drawInteraction_t *din) {
	// The order is that of the first twelve enumerators. The fourth light projection row goes to
	// the falloff uniform at index 5.
	const kaVec4 *blocks[12] = {&din->localLightOrigin, &din->localViewOrigin, &din->lightProjection[0],
	                            &din->lightProjection[1], &din->lightProjection[2], &din->lightProjection[3],
	                            &din->bumpMatrix[0],      &din->bumpMatrix[1],      &din->diffuseMatrix[0],
	                            &din->diffuseMatrix[1],   &din->specularMatrix[0],  &din->specularMatrix[1]};
	// The same i picks the uniform and the cache slot, which works because both number these
	// vectors from 0 to 11.
	for (int i = 0; i < 12; i++) {
		CachedVector(program.uniforms[i], i, blocks[i]->ToFloatPtr(), 4);
	}
}

// The callers pass their own enumerators because the programs place these uniforms differently:
// the diffuse colour is entry 17 in the projected table and 18 in the point one.
void SetColorsAndVertexColor(const glslProgramRecord_s &program, const drawInteraction_t *din, int diffuse,
                             int specular, int flat, int vertexColor) {
	CachedVector(program.uniforms[diffuse], CACHE_DIFFUSE_COLOR, din->diffuseColor.ToFloatPtr(), 4);
	CachedVector(program.uniforms[specular], CACHE_SPECULAR_COLOR, din->specularColor.ToFloatPtr(), 4);
	// The flat parameters have no cache slot and are sent with every draw.
	if (program.uniforms[flat] >= 0) {
		glUniform4fvARB(program.uniforms[flat], 1, din->flatDiffuseParms.ToFloatPtr());
	}
	// The pair is a scale and an add for the vertex colour. Read as colour * scale + add, a colour
	// of 0.25 gives 1 when ignored (0, 1), 0.25 when modulating (1, 0) and 0.75 when inverted (-1,
	// 1).
	float params[2] = {0.0f, 1.0f};
	if (din->vertexColor == VERTEX_COLOR_MODULATE) {
		params[0] = 1.0f;
		params[1] = 0.0f;
	} else if (din->vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
		params[0] = -1.0f;
		params[1] = 1.0f;
	}
	CachedVector(program.uniforms[vertexColor], CACHE_VERTEX_COLOR, params, 2);
}

// With a null image the unit keeps the texture it already had, though it still becomes the
// selected unit.
void BindInteractionUnit(int unit, const kaImage *image) {
	GL_SelectTextureNoClient(unit);
	if (image != nullptr) {
		// Binding only updates the image's residency and the unit's tracked state.
		const_cast<kaImage *>(image)->Bind();
	}
}

// Units 0-4 (never the ARB interaction's 1-5), the PBR inputs during a PBR pass, then the draw.
void BindImagesAndDraw(const drawInteraction_t *din) {
	BindInteractionUnit(0, din->bumpImage);
	BindInteractionUnit(1, din->lightFalloffImage);
	BindInteractionUnit(2, din->lightImage);
	BindInteractionUnit(3, din->diffuseImage);
	BindInteractionUnit(4, din->specularImage);
	// A PBR pass may draw other geometry than the surface's own: the bind call returns the
	// triangles that suit its inputs, and those are submitted instead.
	if (g_activeReceiverPBRUniforms != nullptr) {
		const srfTriangles_s *geometry = RB_GLPBR_BindReceiverInteraction(*g_activeReceiverPBRUniforms, din);
		RB_GLSLInteractionDrawGeometry(din->surface, geometry);
		RB_GLPBR_CountMappedInteraction();
		return;
	}
	RB_GLSLInteractionDrawTriangles(din->surface);
}

// A world-space plane in the space's model coordinates: the model matrix's transpose applied.
void PlaneToModel(const kaPlane &plane, const float model[16], float out[4]) {
	// The matrix is column-major, so out[j] is the plane dotted with column j. With a model moved
	// by 10 along x, the world plane (1, 0, 0, -5) gets out[3] = 1 * 10 - 5 = 5, and local x = -5
	// is world x = 5.
	for (int j = 0; j < 4; j++) {
		out[j] = plane[0] * model[j * 4 + 0] + plane[1] * model[j * 4 + 1] + plane[2] * model[j * 4 + 2] +
		         plane[3] * model[j * 4 + 3];
	}
}

void UploadShadowRows(const glslProgramRecord_s &program, const viewEntity_s *space) {
	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	// At least one cascade is sent, even for a count of 0, and at most four, the size of the rows
	// array below.
	const int n = std::clamp(state.cascadeCount, 1, 4);
	static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// Without a space the planes stay in world coordinates.
	const float *model = space != nullptr ? space->modelMat : identity;
	for (int row = 0; row < 4; row++) {
		const int location = program.uniforms[SMR_SHADOW_ROW0 + row];
		if (location < 0) {
			continue;
		}
		float rows[4][4];
		for (int c = 0; c < n; c++) {
			PlaneToModel(state.projectedClipPlanes[c][row], model, rows[c]);
		}
		// One call fills the array uniform for this clip row, with one vec4 per cascade.
		glUniform4fvARB(location, n, &rows[0][0]);
	}
}

// Must pass before a draw, since the code after it follows surface and triangles without further
// tests.
bool ValidInteraction(const drawInteraction_t *din) {
	return din != nullptr && din->surface != nullptr && din->surface->triangles != nullptr;
}

} // namespace receiverDraws
} // namespace

void RB_GLSLInteractionCachedVector(int location, int slot, const float *v, int n) {
	receiverDraws::CachedVector(location, slot, v, n);
}

void RB_GLSLInteractionCommonVectors(const glslProgramRecord_s &program, const drawInteraction_t *interaction) {
	receiverDraws::SetCommonVectors(program, interaction);
}

// The surface must not be null: its triangles are read before anything is checked.
void RB_GLSLInteractionDrawTriangles(const drawSurf_s *surf) { RB_GLSLInteractionDrawGeometry(surf, surf->triangles); }

void RB_GLSLInteractionDrawGeometry(const drawSurf_s *surf, const srfTriangles_s *geometry) {
	const kaMaterial *material = surf->surfMaterial;
	const bool offset = material != nullptr && (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) != 0;
	if (offset) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		// The units are scaled by the material and the factor is not: units of 2 with a material
		// offset of 3 give 6.
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset());
	}
	RB_DrawElementsWithCounters(geometry);
	// Turned off again so that the offset does not leak into the next surface.
	if (offset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
}

// Draws one interaction of a projected light. The cascades' clip planes are taken into the
// surface's model space on the CPU, so the program can use local vertexes directly.
void RB_GLSLShadowMap_DrawInteraction(const drawInteraction_t *din) {
	if (!receiverDraws::ValidInteraction(din)) {
		return;
	}
	const glslProgramRecord_s &program = g_shadowMapProgram;
	g_shadowMapInteractionDrawCount++;
	const viewEntity_s *space = din->surface->entity;
	// Neighbouring surfaces of one space share their rows. Only a change of space is noticed here,
	// so the marker must be reset when the light's projected state changes, or the rows of the
	// earlier light would stay in use.
	if (space != g_shadowMapInteractionLastSpace) {
		g_shadowMapInteractionLastSpace = space;
		receiverDraws::UploadShadowRows(program, space);
	}
	receiverDraws::SetCommonVectors(program, din);
	receiverDraws::SetColorsAndVertexColor(program, din, SMR_DIFFUSE_COLOR, SMR_SPECULAR_COLOR, SMR_FLAT_DIFFUSE_PARAMS,
	                        SMR_VERTEX_COLOR_PARAMS);
	if (program.uniforms[SMR_SHADOW_RECEIVER_DEBUG_REASON] >= 0) {
		glUniform1fARB(program.uniforms[SMR_SHADOW_RECEIVER_DEBUG_REASON], g_shadowMapReceiverDebugReason);
	}
	receiverDraws::BindImagesAndDraw(din);
}

// Draws one interaction of a point light. Unlike the projected draw it sends no clip planes: the
// program gets the model rows and the light's world origin instead.
void RB_GLSLPointShadowMap_DrawInteraction(const drawInteraction_t *din) {
	if (!receiverDraws::ValidInteraction(din)) {
		return;
	}
	const glslProgramRecord_s &program = g_pointShadowMapProgram;
	g_pointShadowMapInteractionDrawCount++;
	receiverDraws::SetCommonVectors(program, din);
	static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	const float *model = din->surface->entity != nullptr ? din->surface->entity->modelMat : identity;
	for (int r = 0; r < 3; r++) {
		// Picks row r out of the column-major matrix; its last element is the translation along
		// that axis.
		const float row[4] = {model[r], model[r + 4], model[r + 8], model[r + 12]};
		receiverDraws::CachedVector(program.uniforms[PSR_MODEL_MATRIX_ROW0 + r], receiverDraws::CACHE_MODEL_ROW0 + r, row, 4);
	}
	// The origin comes from the back end's current light, so that must be the light being drawn;
	// without one the world origin is sent.
	const kaVec3 origin = backEnd.vLight != nullptr ? backEnd.vLight->globalOrigin : kaVec3(0.0f, 0.0f, 0.0f);
	const float lightOrigin[4] = {origin.x, origin.y, origin.z, 1.0f};
	receiverDraws::CachedVector(program.uniforms[PSR_GLOBAL_LIGHT_ORIGIN], receiverDraws::CACHE_GLOBAL_LIGHT_ORIGIN, lightOrigin, 4);
	receiverDraws::SetColorsAndVertexColor(program, din, PSR_DIFFUSE_COLOR, PSR_SPECULAR_COLOR, PSR_FLAT_DIFFUSE_PARAMS,
	                        PSR_VERTEX_COLOR_PARAMS);
	if (program.uniforms[PSR_SHADOW_RECEIVER_DEBUG_REASON] >= 0) {
		glUniform1fARB(program.uniforms[PSR_SHADOW_RECEIVER_DEBUG_REASON], g_pointShadowMapReceiverDebugReason);
	}
	receiverDraws::BindImagesAndDraw(din);
}

// The registers are ignored. A stage is refused only when its new-style program is GLSL and does
// its own lighting; a plain stage without such a program passes.
bool RB_ShadowMapReceiverStageFilter(const shaderStage_t *stage, const float *) {
	if (stage == nullptr) {
		return false;
	}
	const newShaderStage_t *program = stage->newStage;
	return !(program != nullptr && program->hasGlslProgram && program->customLighting);
}

// A surface already refused for another reason gives false, so it is not counted as a preparation
// failure too. The test really prepares the vertex cache, and is therefore not free of side
// effects.
bool RB_SurfaceShadowMapReceiverPrepareFailed(const drawSurf_s *surface) {
	if (RB_SurfaceShadowMapReceiverFallbackReason(surface) != SHADOW_MAP_RECEIVER_ELIGIBLE) {
		return false;
	}
	const kaDrawVert *verts = nullptr;
	return !RB_GLSLPrepareInteractionVertexCache(surface, verts);
}

// Walks the whole receiver chain, and a pass without wrapped receivers leaves the statistics
// untouched.
void RB_ShadowMapTrackWrappedCustomGLSLReceivers(const viewLight_s *light, int passKind, const drawSurf_s *receivers) {
	int count = 0;
	for (const drawSurf_s *surface = receivers; surface != nullptr; surface = surface->nextInChain) {
		if (RB_SurfaceUsesWrappedCustomGLSLShadowReceiver(surface)) {
			count++;
		}
	}
	if (count == 0) {
		return;
	}
	const bool global = passKind == SHADOW_MAP_PASS_GLOBAL;
	// Index 1 counts global passes and index 0 every other kind.
	g_shadowMapStats.wrappedReceiverPasses[global ? 1 : 0]++;
	g_shadowMapStats.wrappedReceiverSurfaces += count;
	// The line needs a report level of at least 3 and a frame chosen for reporting.
	if (r_shadowMapReport.GetInteger() > 2 && g_shadowMapReportThisFrame) {
		// A light without a definition is printed with index -1.
		const int index = light != nullptr && light->def != nullptr ? light->def->index : -1;
		const bool point = light != nullptr && light->isPoint && !light->isParallel;
		common->Printf("SM receiver-wrapper %s[%d] type=%s customGLSL=%d path=stock-shadowmap-interaction\n",
		               global ? "global" : "local", index, point ? "point" : "projected", count);
	}
}


