/*
 * Draws the surfaces that receive a light's shadow map with the projected or the point GLSL
 * program, adding their light to the target. A chain passes through BeginReceivers, which sets
 * program, uniforms, textures and arrays, then a loop that sorts each surface by its fallback
 * reason and draws the accepted ones, then RestoreReceiverState. The PBR pass reuses the same
 * chain code by swapping its program record into the stock program's global, so each swap must be
 * undone before anyone else uses that global. Both light types run through the same functions but
 * keep separate counters, debug reasons and program records.
 */
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "engine/common/Common.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

// Set for each surface before it is accepted or skipped: 0 eligible, 1 eligible with a wrapped
// custom GLSL stage, 2 any other reason, 3 custom GLSL, 4 generated skinned.
float g_shadowMapReceiverDebugReason = 0.0f;
float g_pointShadowMapReceiverDebugReason = 0.0f;
// DrawReceiverChain reads its counter before and after the loop and takes a change as proof that
// something was drawn, so a draw that does not raise the counter goes unnoticed.
int g_shadowMapInteractionDrawCount = 0;
int g_pointShadowMapInteractionDrawCount = 0;
const viewEntity_s *g_shadowMapInteractionLastSpace = nullptr;
// Overwritten at the end of each chain, so after a PBR chain it holds that chain's failures and no
// longer those of the stock chain before it.
int g_shadowMapMaskPrepareFailures = 0;

// The settings the last PBR build was tried with. Together with the context generation they decide
// whether the program must be built again.
bool g_shadowMapPBRAttemptCompare = false;
bool g_shadowMapPBRAttemptParallax = false;
bool g_pointShadowMapPBRAttemptCompare = false;
bool g_pointShadowMapPBRAttemptParallax = false;
glPBRReceiverUniforms_s g_shadowMapPBRUniforms = {};
glPBRReceiverUniforms_s g_pointShadowMapPBRUniforms = {};
// Set only while a PBR chain is being drawn, and null during a stock chain.
const glPBRReceiverUniforms_s *g_activeReceiverPBRUniforms = nullptr;

namespace {
namespace receiverPass {

const int SHADOW_UNIT = 5;
const int FIRST_MOMENT_UNIT = 6;
// In these two debug modes surfaces that would fall back are drawn as well, so that their reason
// can be shown.
const int DEBUG_MODE_RECEIVER_ELIGIBILITY = 13;
const int DEBUG_MODE_RECEIVER_FALLBACK = 14;

void Uniform1fv(int location, int count, const float *values) {
	if (location >= 0) {
		glUniform1fvARB(location, count, values);
	}
}

// A setting outside the range lands on the nearest mode: 20 becomes 14, which turns on the
// receiver fallback view.
int DebugMode() { return std::clamp(r_shadowMapDebugMode.GetInteger(), 0, 14); }

int LightIndex(const viewLight_s *light) {
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

// The five material samplers, the map on unit 5 and the moments on 6-8 (below both unit limits).
void SetSamplers(const glslProgramRecord_s &program, int first, int shadow, int firstMoment) {
	// The five material samplers must stand next to each other in the record's uniform list,
	// beginning at first; the three moment samplers likewise from firstMoment.
	for (int unit = 0; unit < 5; unit++) {
		GL_Uniform1i(program.uniforms[first + unit], unit);
	}
	GL_Uniform1i(program.uniforms[shadow], SHADOW_UNIT);
	for (int i = 0; i < 3; i++) {
		const int unit = FIRST_MOMENT_UNIT + i;
		// With a limit of 8 units, 6 and 7 are assigned and unit 8 is left out.
		if (unit < glConfig.maxTextureUnits && unit < glConfig.maxTextureImageUnits) {
			GL_Uniform1i(program.uniforms[firstMoment + i], unit);
		}
	}
}

// The five uniforms must follow each other in this order in both receivers' lists, since only the
// first index is passed: enabled, density, filter radius, minimum variance, bleed reduction.
void SetTranslucentCVars(const glslProgramRecord_s &program, int enabledIndex, bool enabled) {
	GL_Uniform1f(program.uniforms[enabledIndex], enabled ? 1.0f : 0.0f);
	GL_Uniform1f(program.uniforms[enabledIndex + 1], r_shadowMapTranslucentDensity.GetFloat());
	GL_Uniform1f(program.uniforms[enabledIndex + 2], r_shadowMapTranslucentFilterRadius.GetFloat());
	GL_Uniform1f(program.uniforms[enabledIndex + 3], r_shadowMapTranslucentMinVariance.GetFloat());
	GL_Uniform1f(program.uniforms[enabledIndex + 4], r_shadowMapTranslucentBleedReduction.GetFloat());
}

// Works on four neighbouring uniforms from enhancedIndex on. The flag is sent first and its
// location is handed on again with the other three.
void SetEnhancement(const glslProgramRecord_s &program, int enhancedIndex) {
	const int enhanced = program.uniforms[enhancedIndex];
	GL_Uniform1f(enhanced, glConfig.hasGlsl && r_enhancedMaterials.GetBool() ? 1.0f : 0.0f);
	RB_MaterialInteractionSetEnhancementUniforms(program.uniforms[enhancedIndex + 1], program.uniforms[enhancedIndex + 2],
	                                             program.uniforms[enhancedIndex + 3], enhanced, false);
}

void SetProjectedLightUniforms(const glslProgramRecord_s &program, const viewLight_s *light) {
	const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
	const int *u = program.uniforms;
	SetSamplers(program, SMR_BUMP_MAP, SMR_SHADOW_MAP, SMR_TRANSLUCENT_MAP_R);

	// A size of 1 stands in when there is no render texture, so the divisions below never divide
	// by zero.
	int width = 1;
	int height = 1;
	if (g_shadowMapRenderTexture != nullptr) {
		width = std::max(1, g_shadowMapRenderTexture->GetWidth());
		height = std::max(1, g_shadowMapRenderTexture->GetHeight());
	}
	if (u[SMR_SHADOW_TEXEL_SIZE] >= 0) {
		glUniform2fARB(u[SMR_SHADOW_TEXEL_SIZE], 1.0f / float(width), 1.0f / float(height));
	}
	GL_Uniform1f(u[SMR_SHADOW_BIAS], r_shadowMapBias.GetFloat());
	GL_Uniform1f(u[SMR_SHADOW_NORMAL_BIAS], r_shadowMapNormalBias.GetFloat());
	Uniform1fv(u[SMR_SHADOW_TEXEL_DEPTH_BIAS], 4, state.texelDepthBias);
	float steps[4];
	R_ShadowMapProjectedTexelDepthSteps(state, steps);
	Uniform1fv(u[SMR_SHADOW_TEXEL_DEPTH_STEP], 4, steps);
	float offsets[4];
	// A negative scale counts as 0, so the setting can switch the offset off but not reverse it.
	const float offsetScale = std::max(0.0f, r_shadowMapNormalOffsetScale.GetFloat());
	for (int c = 0; c < 4; c++) {
		offsets[c] = R_ShadowMapProjectedNormalOffsetWorld(state, c, offsetScale,
		                                                   r_shadowMapDistantNormalOffsetDepth.GetInteger() != 0);
	}
	Uniform1fv(u[SMR_SHADOW_NORMAL_OFFSET_WORLD], 4, offsets);
	GL_Uniform1f(u[SMR_SHADOW_RECEIVER_PLANE_BIAS], r_shadowMapReceiverPlaneBias.GetBool() ? 1.0f : 0.0f);

	const shadowMapFilterSettings_s filter = R_ShadowMapProjectedFilterSettings(light);
	GL_Uniform1f(u[SMR_SHADOW_FILTER_RADIUS], filter.pcfRadius);
	GL_Uniform1f(u[SMR_SHADOW_FILTER_TAPS], float(filter.pcfTaps));
	GL_Uniform1f(u[SMR_SHADOW_FILTER_MODE], float(filter.filterMode));
	GL_Uniform1f(u[SMR_SHADOW_PCSS_LIGHT_RADIUS], filter.pcssBlockerRadius);
	GL_Uniform1f(u[SMR_SHADOW_PCSS_MAX_RADIUS], filter.pcssMaxRadius);

	if (u[SMR_SHADOW_ATLAS_RECT] >= 0) {
		// The cascade's rectangle in the light's block, the block at the slot origin, over the target.
		const float extent = float(state.atlasGrid * state.tileSize);
		const float ox = float(g_shadowMapActiveSlotOriginX);
		const float oy = float(g_shadowMapActiveSlotOriginY);
		float rects[4][4];
		for (int c = 0; c < 4; c++) {
			const float *r = state.projectedAtlasRect[c];
			// All four values take the slot origin, so r holds two opposite corners and not a
			// corner with a size. With a grid of 2, tiles of 1024, an origin of 2048 and a target
			// 4096 wide, r[0] = 0.5 gives (0.5 * 2048 + 2048) / 4096 = 0.75.
			rects[c][0] = (r[0] * extent + ox) / float(width);
			rects[c][1] = (r[1] * extent + oy) / float(height);
			rects[c][2] = (r[2] * extent + ox) / float(width);
			rects[c][3] = (r[3] * extent + oy) / float(height);
		}
		glUniform4fvARB(u[SMR_SHADOW_ATLAS_RECT], 4, &rects[0][0]);
	}
	// All four entries are sent whatever the number of cascades in use; the count goes up
	// separately below.
	Uniform1fv(u[SMR_SHADOW_SPLIT_DEPTHS], 4, state.cascadeSplitDepths);
	Uniform1fv(u[SMR_SHADOW_CASCADE_BIAS_SCALE], 4, state.cascadeBiasScale);
	GL_Uniform1i(u[SMR_SHADOW_CASCADE_COUNT], state.cascadeCount);
	GL_Uniform1f(u[SMR_SHADOW_CASCADE_BLEND], std::clamp(r_shadowMapCascadeBlend.GetFloat(), 0.0f, 0.5f));
	// Shifted up by one, so cascade 0 is sent as 1 and a value of -1 as 0.
	GL_Uniform1f(u[SMR_SHADOW_WHOLE_LIGHT_CASCADE], float(state.wholeLightCascade + 1));
	GL_Uniform1f(u[SMR_SHADOW_DEBUG_MODE], float(DebugMode()));
	SetTranslucentCVars(program, SMR_TRANSLUCENT_ENABLED, RB_ProjectedTranslucentShadowEnabled());
	SetEnhancement(program, SMR_MATERIAL_ENHANCED);
}

void SetPointLightUniforms(const glslProgramRecord_s &program, const viewLight_s *light) {
	const int *u = program.uniforms;
	int size = std::clamp(r_shadowMapPointSize.GetInteger(), 128, 2048);
	if (g_pointShadowMapRenderTexture != nullptr) {
		size = std::max(1, g_pointShadowMapRenderTexture->GetWidth());
	}
	const float far = R_ShadowMapPointFarDistance(light);
	const bool highPrecision = r_shadowMapPointHighPrecision.GetBool();
	// The base settings follow from the far distance and the map size; the outer call then adapts
	// them to whether depth comparison and high precision are in use. Far and size must be the
	// same in both calls.
	const shadowMapPointReceiverSettings_s settings = R_ShadowMapPointStorageAdjustedReceiverSettings(
	    R_ShadowMapPointReceiverSettings(far, size), far, size, RB_PointShadowMapDepthCompareEnabled(), highPrecision);
	SetSamplers(program, PSR_BUMP_MAP, PSR_POINT_SHADOW_MAP, PSR_TRANSLUCENT_MAP_R);
	GL_Uniform1f(u[PSR_SHADOW_BIAS], settings.bias);
	GL_Uniform1f(u[PSR_SHADOW_NORMAL_BIAS], settings.normalBias);
	GL_Uniform1f(u[PSR_TEXEL_DEPTH_BIAS], settings.texelBiasScale / float(size));
	// The offset is given in texels and scaled by the same 2 / size as the texel scale below.
	GL_Uniform1f(u[PSR_NORMAL_OFFSET_WORLD], settings.normalOffset * 2.0f / float(size));
	GL_Uniform1f(u[PSR_SHADOW_FILTER_RADIUS], r_shadowMapPointFilterRadius.GetFloat());
	GL_Uniform1f(u[PSR_SHADOW_FILTER_TAPS], float(std::clamp(r_shadowMapPointFilterTaps.GetInteger(), 1, 13)));
	GL_Uniform1f(u[PSR_SHADOW_FILTER_MODE], float(std::clamp(r_shadowMapPointFilterMode.GetInteger(), 0, 1)));
	GL_Uniform1f(u[PSR_SHADOW_DEBUG_MODE], float(DebugMode()));
	if (u[PSR_GLOBAL_LIGHT_ORIGIN] >= 0) {
		const kaVec3 origin = light != nullptr ? light->globalOrigin : kaVec3(0.0f, 0.0f, 0.0f);
		glUniform4fARB(u[PSR_GLOBAL_LIGHT_ORIGIN], origin.x, origin.y, origin.z, 1.0f);
	}
	GL_Uniform1f(u[PSR_POINT_SHADOW_FAR], far);
	// A cube face spans -1 to 1 at distance 1, so one texel is 2 / size wide per unit of distance:
	// about 0.00195 for a size of 1024.
	GL_Uniform1f(u[PSR_TEXEL_SCALE], 2.0f / float(size));
	GL_Uniform1f(u[PSR_DEPTH_MODE], highPrecision ? 1.0f : 0.0f);
	SetTranslucentCVars(program, PSR_TRANSLUCENT_ENABLED, RB_PointTranslucentShadowEnabled());
	SetEnhancement(program, PSR_MATERIAL_ENHANCED);
}

// Acts on the texture bound to the active unit, so the caller must select the unit and bind the
// image first. With comparison on, linear filtering blends the comparison results; with it off,
// nearest filtering returns stored depths unmixed.
void SetShadowTextureParameters(GLenum target, bool compare) {
	glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, compare ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
	glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
	glTexParameteri(target, GL_TEXTURE_MIN_FILTER, compare ? GL_LINEAR : GL_NEAREST);
	glTexParameteri(target, GL_TEXTURE_MAG_FILTER, compare ? GL_LINEAR : GL_NEAREST);
}

void BindProjectedTextures() {
	// When translucent shadows are off the moment units are bound to nothing, so no map from an
	// earlier light stays on them.
	const bool moments = RB_ProjectedTranslucentShadowEnabled();
	for (int i = 0; i < 3; i++) {
		RB_ShadowMapBindMomentTexture(FIRST_MOMENT_UNIT + i, GL_TEXTURE_2D,
		                              moments ? g_translucentShadowMomentImages[i] : nullptr);
	}
	if (g_shadowMapDepthImage != nullptr) {
		// Selected after the moment units, since binding those changes the active unit and the
		// parameters must reach the depth image.
		GL_SelectTextureNoClient(SHADOW_UNIT);
		g_shadowMapDepthImage->Bind();
		SetShadowTextureParameters(GL_TEXTURE_2D, RB_ShadowMapDepthCompareEnabled());
	}
}

void BindPointTextures() {
	GL_SelectTextureNoClient(SHADOW_UNIT);
	// Comparison needs the depth cube map. Without it, or when that image is missing, the colour
	// cube map is sampled with comparison turned off.
	if (RB_PointShadowMapDepthCompareEnabled() && g_pointShadowMapDepthImage != nullptr) {
		g_pointShadowMapDepthImage->Bind();
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	} else if (g_pointShadowMapColorImage != nullptr) {
		g_pointShadowMapColorImage->Bind();
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_COMPARE_MODE, GL_NONE);
	}
	const bool moments = RB_PointTranslucentShadowEnabled();
	for (int i = 0; i < 3; i++) {
		RB_ShadowMapBindMomentTexture(FIRST_MOMENT_UNIT + i, GL_TEXTURE_CUBE_MAP,
		                              moments ? g_pointTranslucentShadowMomentImages[i] : nullptr);
	}
}

void AttributePointer(GLuint index, GLint size, const void *p) {
	if (glVertexAttribPointerARB != nullptr) {
		glVertexAttribPointerARB(index, size, GL_FLOAT, GL_FALSE, sizeof(kaDrawVert), p);
	}
}

// The base comes from the vertex cache and each field's offset is added to it. The attributes use
// the fixed indexes 8-11 that were bound when the program was linked; position and colour go
// through the classic arrays.
void PointArrays(const kaDrawVert *verts) {
	const unsigned char *base = reinterpret_cast<const unsigned char *>(verts);
	const GLsizei stride = sizeof(kaDrawVert);
	glColorPointer(4, GL_UNSIGNED_BYTE, stride, R_VertexCacheOffset(base, offsetof(kaDrawVert, color)));
	AttributePointer(GLSL_ATTRIB_NORMAL, 3, R_VertexCacheOffset(base, offsetof(kaDrawVert, normal)));
	// The bitangent is the second vector of tangents, one kaVec3 after the tangent.
	AttributePointer(GLSL_ATTRIB_BITANGENT, 3,
	                 R_VertexCacheOffset(base, offsetof(kaDrawVert, tangents) + sizeof(kaVec3)));
	AttributePointer(GLSL_ATTRIB_TANGENT, 3, R_VertexCacheOffset(base, offsetof(kaDrawVert, tangents)));
	AttributePointer(GLSL_ATTRIB_TEXCOORD0, 2, R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
	glVertexPointer(3, GL_FLOAT, stride, R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
}

} // namespace receiverPass
} // namespace

void RB_GLSLShadowReceiverVertexArrays(const kaDrawVert *verts) { receiverPass::PointArrays(verts); }

namespace {
namespace receiverPass {

// What one chain met, for the report and the caller.
struct chainCounts_t {
	// Each surface ends up in exactly one of skipped, prepareFailed and prepared, so those three
	// add up to surfaces: 10 may be 3 + 1 + 6. The counts by reason run beside them and say why.
	int surfaces = 0;
	int skipped = 0;
	int prepared = 0;
	int prepareFailed = 0;
	int invalid = 0;
	int customGLSL = 0;
	int generatedSkinned = 0;
	int wrapped = 0;
	// Filled by CountPointGeometry for point lights only, from surfaces that were not skipped; the
	// projected report leaves them out.
	int triCache = 0, triVerts = 0, triPrim = 0;
	int ambientSurface = 0, ambientCache = 0, ambientVerts = 0, ambientPrim = 0;
};

void CountPointGeometry(const srfTriangles_s *tri, chainCounts_t &n) {
	if (tri == nullptr) {
		return;
	}
	// Each comparison adds 0 or 1, so a field counts the surfaces that have that kind of geometry.
	n.triCache += tri->vertexCacheEntry != nullptr;
	n.triVerts += tri->verts != nullptr;
	n.triPrim += tri->packedMeshRef != nullptr;
	// The geometry this surface was derived from stands for its ambient surface.
	const srfTriangles_s *ambient = tri->sourceSurface;
	if (ambient != nullptr) {
		n.ambientSurface++;
		n.ambientCache += ambient->vertexCacheEntry != nullptr;
		n.ambientVerts += ambient->verts != nullptr;
		n.ambientPrim += ambient->packedMeshRef != nullptr;
	}
}

float DebugReasonFor(int reason, const drawSurf_s *surface) {
	switch (reason) {
	case SHADOW_MAP_RECEIVER_ELIGIBLE:
		return RB_SurfaceUsesWrappedCustomGLSLShadowReceiver(surface) ? 1.0f : 0.0f;
	case SHADOW_MAP_RECEIVER_CUSTOM_GLSL:
		return 3.0f;
	case SHADOW_MAP_RECEIVER_GENERATED_SKINNED:
		return 4.0f;
	// Whatever is left, invalid surfaces included, reads as 2.
	default:
		return 2.0f;
	}
}

void RestoreReceiverState(GLenum momentTarget) {
	// The loop depends on the four attribute indexes being consecutive, with TEXCOORD0 the lowest
	// and NORMAL the highest.
	for (GLuint attribute = GLSL_ATTRIB_TEXCOORD0; attribute <= GLSL_ATTRIB_NORMAL; attribute++) {
		GL_DisableVertexAttribArray(attribute);
	}
	glDisableClientState(GL_COLOR_ARRAY);
	for (int i = 0; i < 3; i++) {
		RB_ShadowMapBindMomentTexture(FIRST_MOMENT_UNIT + i, momentTarget, nullptr);
	}
	// Counts down from the map unit, so the material units 0-4 are emptied as well and unit 0
	// comes last.
	for (int unit = SHADOW_UNIT; unit >= 0; unit--) {
		GL_SelectTextureNoClient(unit);
		if (globalImages != nullptr) {
			globalImages->BindNull();
		}
	}
	glUseProgramObjectARB(0);
	// No unit has the number -1, so the tracked value cannot already equal 0 when
	// GL_SelectTexture(0) follows.
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
}

// Called only for a chain that drew nothing, which is why submitted is a fixed 0 in both texts.
void Report(bool point, const chainCounts_t &n, const char *firstMaterial) {
	const int light = LightIndex(backEnd.vLight);
	const char *material = firstMaterial != nullptr ? firstMaterial : "<none>";
	if (point) {
		common->Printf("SM mask-submit type=point light=%d submitted=0 surfaces=%d skipped=%d prepared=%d "
		               "prepareFailed=%d invalid=%d customGLSL=%d generatedSkinned=%d wrappedCustomGLSL=%d "
		               "tri(cache=%d verts=%d prim=%d) ambient(surface=%d cache=%d verts=%d prim=%d) "
		               "firstMaterial='%s'\n",
		               light, n.surfaces, n.skipped, n.prepared, n.prepareFailed, n.invalid, n.customGLSL,
		               n.generatedSkinned, n.wrapped, n.triCache, n.triVerts, n.triPrim, n.ambientSurface,
		               n.ambientCache, n.ambientVerts, n.ambientPrim, material);
	} else {
		common->Printf("SM mask-submit type=projected light=%d submitted=0 surfaces=%d skipped=%d prepared=%d "
		               "prepareFailed=%d invalid=%d customGLSL=%d generatedSkinned=%d wrappedCustomGLSL=%d "
		               "firstMaterial='%s'\n",
		               light, n.surfaces, n.skipped, n.prepared, n.prepareFailed, n.invalid, n.customGLSL,
		               n.generatedSkinned, n.wrapped, material);
	}
}

// One chain with the bound stock (or swapped-in PBR) receiver program of the light type.
// The chain's program, per-light uniforms, map and moment units, stencil and arrays.
void BeginReceivers(const glslProgramRecord_s &program, const viewLight_s *light, bool point) {
	// Blending one to one adds this light to what the target already holds. Depth is tested with
	// the back end's current function but not written, so further lights can be added on the same
	// surfaces.
	GL_State(GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE | backEnd.depthFunc);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	// Must come before the uniforms are set, since the GL uniform calls write to the program in
	// use.
	glUseProgramObjectARB(program.program);
	// The cached values were set under whatever program ran before, so the cache is marked invalid
	// for the newly bound one.
	g_glslInteractionUniformCache.valid = 0;

	if (point) {
		SetPointLightUniforms(program, light);
		BindPointTextures();
	} else {
		SetProjectedLightUniforms(program, light);
		BindProjectedTextures();
	}

	// The stencil test passes for every pixel and keeps what is stored, so stencil contents
	// neither cut into these surfaces nor change; shadowing is left to the map.
	glStencilMask(255);
	glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
	glStencilFunc(GL_ALWAYS, 128, 255);
	for (GLuint attribute = GLSL_ATTRIB_TEXCOORD0; attribute <= GLSL_ATTRIB_NORMAL; attribute++) {
		GL_EnableVertexAttribArray(attribute);
	}
	glEnableClientState(GL_COLOR_ARRAY);
	// Cleared so that the first projected surface cannot match a space remembered from an earlier
	// chain, whose matrices went to another program or light.
	if (!point) {
		g_shadowMapInteractionLastSpace = nullptr;
	}
}

// Draws one chain for the current light; the program must be loaded already. The result is true as
// soon as one surface was prepared, even if none of its stages produced an interaction, so false
// means that nothing in the chain could be used.
bool DrawReceiverChain(const drawSurf_s *receivers, bool point) {
	// Read from the globals each time, which is what lets the PBR pass run this same code on its
	// own record.
	const glslProgramRecord_s &program = point ? g_pointShadowMapProgram : g_shadowMapProgram;
	const viewLight_s *light = backEnd.vLight;

	BeginReceivers(program, light, point);

	int &drawCount = point ? g_pointShadowMapInteractionDrawCount : g_shadowMapInteractionDrawCount;
	float &debugReason = point ? g_pointShadowMapReceiverDebugReason : g_shadowMapReceiverDebugReason;
	const int drawsBefore = drawCount;
	const int debugMode = DebugMode();
	const bool debugShow = debugMode == DEBUG_MODE_RECEIVER_ELIGIBILITY || debugMode == DEBUG_MODE_RECEIVER_FALLBACK;
	const int celLocation = program.uniforms[point ? int(PSR_CEL_PARAMS) : int(SMR_CEL_PARAMS)];

	chainCounts_t n;
	const char *firstMaterial = nullptr;
	for (const drawSurf_s *surface = receivers; surface != nullptr; surface = surface->nextInChain) {
		n.surfaces++;
		if (firstMaterial == nullptr && surface->surfMaterial != nullptr && surface->surfMaterial->base != nullptr) {
			firstMaterial = surface->surfMaterial->GetName();
		}
		const int reason = RB_SurfaceShadowMapReceiverFallbackReason(surface);
		debugReason = DebugReasonFor(reason, surface);
		if (reason == SHADOW_MAP_RECEIVER_INVALID) {
			n.invalid++;
		} else if (reason == SHADOW_MAP_RECEIVER_CUSTOM_GLSL) {
			n.customGLSL++;
		} else if (reason == SHADOW_MAP_RECEIVER_GENERATED_SKINNED) {
			n.generatedSkinned++;
		} else if (reason == SHADOW_MAP_RECEIVER_ELIGIBLE && debugReason == 1.0f) {
			// The exact comparison holds because DebugReasonFor returns the constant 1.0f for this
			// case, and for no other.
			n.wrapped++;
		}
		// An invalid surface is skipped in every mode. One that falls back for another reason is
		// skipped unless debug mode 13 or 14 asks to see it.
		if (reason == SHADOW_MAP_RECEIVER_INVALID || (reason != SHADOW_MAP_RECEIVER_ELIGIBLE && !debugShow)) {
			n.skipped++;
			continue;
		}
		if (point) {
			CountPointGeometry(surface->triangles, n);
		}
		const kaDrawVert *verts = nullptr;
		// A failure drops only this surface. The number of failures is passed on after the loop,
		// so the caller can tell an incomplete chain from a full one.
		if (!RB_GLSLPrepareInteractionVertexCache(surface, verts)) {
			n.prepareFailed++;
			continue;
		}
		n.prepared++;
		// Repeated for each surface, as each may have its vertices in a different place.
		PointArrays(verts);
		if (celLocation >= 0) {
			RB_SetCelInteractionUniform(celLocation, surface);
		}
		// Eligible surfaces pass the receiver stage filter. Surfaces drawn only for a debug mode
		// get no filter, so their stages are not sorted out here.
		RB_CreateSingleDrawInteractionsFiltered(
		    surface, point ? RB_GLSLPointShadowMap_DrawInteraction : RB_GLSLShadowMap_DrawInteraction,
		    reason == SHADOW_MAP_RECEIVER_ELIGIBLE ? RB_ShadowMapReceiverStageFilter : nullptr);
	}

	RestoreReceiverState(point ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D);

	const bool drew = drawCount != drawsBefore;
	// Needs a report level of 3 or more in a frame chosen for reporting, and only speaks up when
	// the chain drew nothing.
	if (r_shadowMapReport.GetInteger() > 2 && g_shadowMapReportThisFrame && !drew) {
		Report(point, n, firstMaterial);
	}
	g_shadowMapMaskPrepareFailures = n.prepareFailed;
	return drew || n.prepared > 0;
}

} // namespace receiverPass
} // namespace

// Binds an image to a moment unit, or clears the unit when image is null. A unit outside the
// hardware limit is ignored, so callers can pass all three moment units without checking.
void RB_ShadowMapBindMomentTexture(int unit, GLenum target, kaImage *image) {
	if (unit < 0 || unit >= glConfig.maxTextureImageUnits) {
		return;
	}
	// Units the back end tracks go through its own selection, which keeps its record of the active
	// unit right. Unit 8 always takes the direct path below, whatever the limits are.
	if (unit != 8 && unit < glConfig.maxTextureUnits && unit < MAX_TRACKED_TEXTURE_UNITS) {
		GL_SelectTextureNoClient(unit);
		if (image != nullptr) {
			image->Bind();
		} else if (globalImages != nullptr) {
			globalImages->BindNull();
		}
		return;
	}
	// Beyond the tracked units: bound directly, with unit 0 left active.
	GL_SelectTextureNoClient(0);
	GLuint texture = 0;
	if (image != nullptr) {
		image->Bind();
		// A texnum of zero or less becomes 0, which unbinds the unit. The target matters on this
		// path: it must be the kind the image was made as, or the kind that is to be cleared.
		texture = image->texnum > 0 ? GLuint(image->texnum) : 0;
	}
	glActiveTextureARB(GL_TEXTURE0 + GLenum(unit));
	glBindTexture(target, texture);
	// Unit 0 was selected through the tracking above, so GL has to be put back on it or the
	// tracked unit would no longer be the real one.
	glActiveTextureARB(GL_TEXTURE0);
}

bool RB_GLSLShadowMap_CreateDrawInteractions(const drawSurf_s *receivers) { return receiverPass::DrawReceiverChain(receivers, false); }

bool RB_GLSLPointShadowMap_CreateDrawInteractions(const drawSurf_s *receivers) {
	return receiverPass::DrawReceiverChain(receivers, true);
}

// Draws the chain again with the PBR version of the receiver program, building that version when
// needed. It returns early when PBR debugging is on or the chain has no surface owned by the PBR
// path.
void RB_GLSLShadowMap_DrawPBRReceivers(const drawSurf_s *receivers, bool point) {
	if (r_pbrDebug.GetInteger() != 0 || !RB_GLPBR_ChainHasOwned(receivers)) {
		return;
	}
	glslProgramRecord_s &stock = point ? g_pointShadowMapProgram : g_shadowMapProgram;
	glslProgramRecord_s &pbr = point ? g_pointShadowMapPBRProgram : g_shadowMapPBRProgram;
	int &attempt = point ? g_pointShadowMapPBRAttempt : g_shadowMapPBRAttempt;
	bool &attemptCompare = point ? g_pointShadowMapPBRAttemptCompare : g_shadowMapPBRAttemptCompare;
	bool &attemptParallax = point ? g_pointShadowMapPBRAttemptParallax : g_shadowMapPBRAttemptParallax;
	glPBRReceiverUniforms_s &uniforms = point ? g_pointShadowMapPBRUniforms : g_shadowMapPBRUniforms;
	const auto load = [point] { return point ? RB_PointShadowMapLoadProgram() : RB_ShadowMapLoadProgram(); };

	// A program belongs to its context: a new context, with or without a video restart, tries again.
	const int generation = tr.glContextGeneration;
	const bool compare = point ? RB_PointShadowMapDepthCompareEnabled() : RB_ShadowMapDepthCompareEnabled();
	const bool parallax = RB_GLPBR_ParallaxCompiled();
	// The same generation and settings mean the last attempt still counts, even a failed one: a
	// program that did not build is not tried on every light, only after the context, the
	// comparison or the parallax setting changes.
	if (attempt == generation && attemptCompare == compare && attemptParallax == parallax) {
		if (!pbr.loaded) {
			return;
		}
	} else {
		// Built by the stock loader in the stock record's place; the stock record comes back as it was.
		g_receiverProgramDefines = RB_GLPBR_ReceiverDefines(false);
		g_receiverProgramVertexLibrary = RB_GLPBR_VertexLibrary();
		g_receiverProgramFragmentLibrary = RB_GLPBR_FragmentLibrary();
		// From here to the second swap the stock global holds the PBR record, so the free and load
		// calls below act on that one and the stock program's objects stay untouched.
		std::swap(stock, pbr);
		if (point) {
			RB_PointShadowMapFreeProgram();
		} else {
			RB_ShadowMapFreeProgram();
		}
		const bool loaded = load();
		// Swapped back before the result is looked at, so the stock record returns whether or not
		// the build worked.
		std::swap(stock, pbr);
		attempt = generation;
		attemptCompare = compare;
		attemptParallax = parallax;
		// Cleared on success and failure alike; left set, they would also go into the next build
		// of the stock program.
		g_receiverProgramDefines = nullptr;
		g_receiverProgramVertexLibrary = nullptr;
		g_receiverProgramFragmentLibrary = nullptr;
		if (!loaded) {
			return;
		}
		// Locations belong to one linked program, so they are looked up again after each new build
		// and reused until the next.
		RB_GLPBR_LookupReceiverUniforms(pbr.program, uniforms);
	}

	RB_GLPBR_BeginNativePass();
	g_activeReceiverPBRUniforms = &uniforms;
	// The PBR record takes the stock place for the draw. The loader is called on it once more
	// before drawing, and a projected light also needs a valid projected state.
	std::swap(stock, pbr);
	if (receivers != nullptr && load() && (point || g_projectedShadowMapState.valid)) {
		receiverPass::DrawReceiverChain(receivers, point);
	}
	// Reached whether or not the chain was drawn, so the stock record, the active uniforms and the
	// native pass are always put back.
	std::swap(stock, pbr);
	g_activeReceiverPBRUniforms = nullptr;
	RB_GLPBR_EndNativePass();
	RB_GLPBR_UnbindReceiverUnits();
}

// Draws the stock chain, then the PBR surfaces over it. False means that there was no chain, the
// program or the projected state was not ready, or no surface could be prepared; the PBR pass is
// then left out. Its outcome does not change the result.
bool RB_GLSLShadowMap_CreateDrawInteractionsWithPBR(const drawSurf_s *receivers, bool point) {
	if (receivers == nullptr) {
		return false;
	}
	if (point) {
		if (!RB_PointShadowMapLoadProgram()) {
			return false;
		}
	} else if (!RB_ShadowMapLoadProgram() || !g_projectedShadowMapState.valid) {
		return false;
	}
	if (!receiverPass::DrawReceiverChain(receivers, point)) {
		return false;
	}
	RB_GLSLShadowMap_DrawPBRReceivers(receivers, point);
	return true;
}

// For callers that draw receivers themselves: sets the same state as a chain, for the light in the
// back end. The program must be loaded, and RB_GLSLShadowReceivers_End must follow.
void RB_GLSLShadowReceivers_Begin(bool point) {
	receiverPass::BeginReceivers(point ? g_pointShadowMapProgram : g_shadowMapProgram, backEnd.vLight, point);
}

// Takes the same value of point as the matching Begin, since it selects the texture target the
// moment units are cleared on.
void RB_GLSLShadowReceivers_End(bool point) { receiverPass::RestoreReceiverState(point ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D); }
