/*
 * Adds light to surfaces with GLSL in two separate ways. The chain path binds the shared material
 * program once, then lets the interaction builder call back for each interaction, which uploads
 * its vectors, binds six images and draws. The custom path fills an interaction itself for each
 * pair of light stage and lighting stage and draws it with the material's own program. Both read
 * the current light or view from backEnd and put back program 0 and texture unit 0 after drawing.
 * The chain path reports success by comparing a draw counter before and after.
 */
#include "renderer/shadows/receivers/MaterialInteraction.h"

#include <GL/glew.h>

#include <algorithm>

#include "lib/geometry/DrawVert.h"
#include "lib/math/Plane.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {
namespace materialInteraction {

// Interactions drawn since start-up; a chain drew when this moved.
int drawCount = 0;

// The redundancy cache's slots past the twelve shared vectors.
const int CACHE_DIFFUSE_COLOR = 12;
const int CACHE_SPECULAR_COLOR = 13;
// Cache slots are not uniform indexes: the vertex colour pair has slot 18 here but is entry 12 of
// the uniform name table.
const int CACHE_VERTEX_COLOR = 18;
const int AMBIENT_NORMAL_UNIT = 5;

// A location is -1 when the linked program does not use the uniform or the record was never built;
// the upload is then skipped.
void Uniform1f(int location, float value) {
	if (location >= 0) {
		glUniform1fARB(location, value);
	}
}

void Sampler(int location, int unit) {
	if (location >= 0) {
		glUniform1iARB(location, unit);
	}
}

// A null image still selects the unit but leaves its earlier binding in place.
void BindUnit(int unit, const kaImage *image) {
	GL_SelectTextureNoClient(unit);
	if (image != nullptr) {
		// Binding only updates the image's residency and the unit's tracked state.
		const_cast<kaImage *>(image)->Bind();
	}
}

void BindNullOnUnit(int unit) {
	GL_SelectTextureNoClient(unit);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
}

// The GL program a validated stage draws with: its shared entry's, else its own.
uint32_t StageProgramObject(const newShaderStage_t *stage) {
	// The shared index counts from one, and zero means the stage has no shared entry: index 1
	// reads element 0. An index past the list or an empty element falls through to the stage's own
	// program.
	if (stage->glslSharedIndex > 0 && stage->glslSharedIndex <= rbSharedGLSLPrograms.Num() &&
	    rbSharedGLSLPrograms[stage->glslSharedIndex - 1] != nullptr) {
		return rbSharedGLSLPrograms[stage->glslSharedIndex - 1]->program;
	}
	return stage->glslProgramObject;
}

bool IsGLSLLightingStage(const shaderStage_t *stage) {
	return stage != nullptr && stage->newStage != nullptr && stage->newStage->hasGlslProgram &&
	       stage->newStage->customLighting;
}

// The stage's parameters: a built-in binding where it has one (forgotten by the stage's cache,
// which it bypassed), else up to four of the surface's registers.
void BindStageParameters(const shaderStage_t *stage, const drawInteraction_t &inter, const float *registers) {
	const newShaderStage_t *program = stage->newStage;
	// The clamp keeps the loop inside the fixed parameter arrays whatever count the stage holds.
	const int parms = std::clamp(program->numShaderParms, 0, int(MAX_GLSL_SHADER_PARMS));
	for (int i = 0; i < parms; i++) {
		const int location = program->shaderParmLocations[i];
		if (location < 0) {
			continue;
		}
		if (RB_BindGLSLShaderParm(program->shaderParmKinds[i], location, stage, &inter)) {
			RB_GLSLStageForgetUniform(program, location);
			continue;
		}
		const int components = program->shaderParmComponents[i];
		if (components >= 1 && components <= 4) {
			float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
			for (int c = 0; c < components; c++) {
				// Each component names its own register, and they need not be adjacent: a
				// two-component parameter with registers 4 and 7 uploads registers[4] and
				// registers[7].
				values[c] = registers[program->shaderParmRegisters[i][c]];
			}
			RB_GLSLStageUniform(program, location, components, values);
		}
	}
}

// One custom GLSL lighting stage under the interaction's light stage.
void DrawLightingStage(const drawSurf_s *surf, const shaderStage_t *stage, drawInteraction_t &inter,
                       const float lightColor[4]) {
	const float *registers = surf->registers;
	const kaImage *image = nullptr;
	kaVec4 matrix[2];
	float color[4];
	R_SetDrawInteraction(stage, registers, &image, matrix, color);
	// A lighting stage has a single image and matrix, which serve as bump, specular and diffuse
	// alike. Without an image, diffuse falls back to white while bump and specular stay null.
	inter.bumpImage = image;
	inter.specularImage = image;
	inter.diffuseImage = image != nullptr ? image : globalImages != nullptr ? globalImages->whiteImage : nullptr;
	for (int i = 0; i < 2; i++) {
		inter.bumpMatrix[i] = matrix[i];
		inter.diffuseMatrix[i] = matrix[i];
		inter.specularMatrix[i] = matrix[i];
	}
	for (int i = 0; i < 4; i++) {
		// The light colour already includes the light scale, so a light of 1.0 and a stage colour
		// of 0.25 give 0.25. Alpha is multiplied in the same way.
		inter.diffuseColor[i] = lightColor[i] * color[i];
		inter.specularColor[i] = lightColor[i] * color[i];
	}
	// Has to follow the lines above, since it is handed the chosen diffuse image and the finished
	// diffuse colour.
	RB_ApplyFlatDiffuseStage(surf, inter.diffuseImage, &inter.diffuseColor[0], inter.flatDiffuseParms);
	inter.vertexColor = stage->vertexColor;

	const newShaderStage_t *program = stage->newStage;
	// Leaving here is harmless to GL state, as no program or texture has been bound for this stage
	// yet.
	if (!R_ValidateGLSLProgram(program)) {
		return;
	}
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	glUseProgramObjectARB(StageProgramObject(program));
	BindStageParameters(stage, inter, registers);
	const int textures = std::clamp(program->numShaderTextures, 0, int(MAX_GLSL_SHADER_TEXTURES));
	for (int i = 0; i < textures; i++) {
		// The bind order may differ from the slot order, so i counts steps and slot says which
		// texture is bound; a slot outside the count is skipped.
		const int slot = RB_GLSLShaderTextureBindOrder(textures, i);
		if (slot < 0 || slot >= textures) {
			continue;
		}
		kaImage *bound = RB_ResolveGLSLShaderTextureImage(program, slot, &inter);
		if (bound != nullptr) {
			RB_BindGLSLShaderTexture(program, slot, bound, true);
		}
	}
	RB_GLSLInteractionDrawTriangles(surf);
	// Slots that resolve only through an interaction (the light's images) are left bound; the
	// first slot is always emptied.
	for (int slot = textures - 1; slot >= 1; slot--) {
		// Passing null in place of the interaction is how the material's own images are told apart
		// from the light's.
		if (RB_ResolveGLSLShaderTextureImage(program, slot, nullptr) != nullptr) {
			RB_UnbindGLSLShaderTexture(slot, true);
		}
	}
	RB_UnbindGLSLShaderTexture(0, true);
	GL_SelectTexture(0);
	glUseProgramObjectARB(0);
}

} // namespace materialInteraction
} // namespace

// Uploads what varies between interactions and draws one. The program and its sampler units are
// set once by the chain function, so the unit numbers bound here must agree with the ones assigned
// there. Unchanged vectors can be skipped through the cache, which the chain function empties
// after binding the program.
void RB_GLSLMaterial_DrawInteraction(const drawInteraction_t *din) {
	if (din == nullptr || din->surface == nullptr || din->surface->triangles == nullptr) {
		return;
	}
	using namespace materialInteraction;
	const glslProgramRecord_s &program = g_materialInteractionProgram;
	RB_GLSLInteractionCommonVectors(program, din);
	RB_GLSLInteractionCachedVector(program.uniforms[MI_DIFFUSE_COLOR], CACHE_DIFFUSE_COLOR,
	                               din->diffuseColor.ToFloatPtr(), 4);
	RB_GLSLInteractionCachedVector(program.uniforms[MI_SPECULAR_COLOR], CACHE_SPECULAR_COLOR,
	                               din->specularColor.ToFloatPtr(), 4);
	// This vector has no cache slot here and is uploaded for each interaction.
	if (program.uniforms[MI_FLAT_DIFFUSE_PARAMS] >= 0) {
		glUniform4fvARB(program.uniforms[MI_FLAT_DIFFUSE_PARAMS], 1, din->flatDiffuseParms.ToFloatPtr());
	}
	Uniform1f(program.uniforms[MI_AMBIENT_LIGHT], din->ambientLight != 0 ? 1.0f : 0.0f);
	// A scale and an offset for the vertex colour. For a colour of 0.25 the default pair (0, 1)
	// gives 1, modulate (1, 0) gives 0.25 and inverse modulate (-1, 1) gives 0.75.
	float vertexColor[2] = {0.0f, 1.0f};
	if (din->vertexColor == VERTEX_COLOR_MODULATE) {
		vertexColor[0] = 1.0f;
		vertexColor[1] = 0.0f;
	} else if (din->vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
		vertexColor[0] = -1.0f;
		vertexColor[1] = 1.0f;
	}
	RB_GLSLInteractionCachedVector(program.uniforms[MI_VERTEX_COLOR_PARAMS], CACHE_VERTEX_COLOR, vertexColor, 2);

	BindUnit(0, din->bumpImage);
	BindUnit(1, din->lightFalloffImage);
	BindUnit(2, din->lightImage);
	BindUnit(3, din->diffuseImage);
	BindUnit(4, din->specularImage);
	BindUnit(AMBIENT_NORMAL_UNIT, globalImages != nullptr ? globalImages->ambientNormalMap : nullptr);
	// Reached only past the null checks at the top, so a refused interaction does not make the
	// chain count as drawn.
	drawCount++;
	RB_GLSLInteractionDrawTriangles(din->surface);
}

// Gives false for two reasons: the program is not loaded, in which case no GL state has been
// touched, or no surface got as far as a draw, in which case the state has been set and cleaned up
// again.
bool RB_GLSLMaterial_CreateDrawInteractions(const drawSurf_s *chain, bool stock) {
	using namespace materialInteraction;
	const glslProgramRecord_s &program = g_materialInteractionProgram;
	if (!program.loaded || program.program == 0) {
		return false;
	}
	// One plus one blending sums the lights: contributions of 0.3 and 0.4 leave 0.7 in the target.
	// Depth is tested but not written, so the passes that follow meet the same depth values.
	GL_State(backEnd.depthFunc | GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	glUseProgramObjectARB(program.program);
	// Locations differ between programs: nothing cached for another one holds here.
	g_glslInteractionUniformCache.valid = 0;

	// Sampler values belong to the program and hold for the whole chain; these numbers must match
	// the units the draw callback binds.
	Sampler(program.uniforms[MI_BUMP_MAP], 0);
	Sampler(program.uniforms[MI_LIGHT_FALLOFF_MAP], 1);
	Sampler(program.uniforms[MI_LIGHT_PROJECTION_MAP], 2);
	Sampler(program.uniforms[MI_DIFFUSE_MAP], 3);
	Sampler(program.uniforms[MI_SPECULAR_MAP], 4);
	Sampler(program.uniforms[MI_AMBIENT_NORMAL_MAP], AMBIENT_NORMAL_UNIT);
	// The -1 stands for the enhanced switch, for which this program's name table has no uniform;
	// the setter skips negative locations.
	RB_MaterialInteractionSetEnhancementUniforms(program.uniforms[MI_MATERIAL_NORMAL_SCALE],
	                                             program.uniforms[MI_MATERIAL_SPECULAR_BOOST],
	                                             program.uniforms[MI_MATERIAL_FRESNEL], -1, stock);
	Uniform1f(program.uniforms[MI_STOCK_INTERACTION], stock ? 1.0f : 0.0f);

	// Relies on the attribute numbers from the first texture coordinate to the normal being
	// contiguous. The loop after the draws must cover the same range, or arrays would stay enabled
	// for later code.
	for (GLuint attribute = GLSL_ATTRIB_TEXCOORD0; attribute <= GLSL_ATTRIB_NORMAL; attribute++) {
		GL_EnableVertexAttribArray(attribute);
	}
	glEnableClientState(GL_COLOR_ARRAY);

	const int drawsBefore = drawCount;
	const int celLocation = program.uniforms[MI_CEL_PARAMS];
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		const kaDrawVert *verts = nullptr;
		// A surface whose vertexes cannot be prepared is passed over and the chain goes on with
		// the next.
		if (!RB_GLSLPrepareInteractionVertexCache(surf, verts)) {
			continue;
		}
		// The array pointers refer to this surface's vertexes, so they are set again before its
		// interactions are built.
		RB_GLSLShadowReceiverVertexArrays(verts);
		if (celLocation >= 0) {
			RB_SetCelInteractionUniform(celLocation, surf);
		}
		RB_CreateSingleDrawInteractions(surf, RB_GLSLMaterial_DrawInteraction);
	}

	for (GLuint attribute = GLSL_ATTRIB_TEXCOORD0; attribute <= GLSL_ATTRIB_NORMAL; attribute++) {
		GL_DisableVertexAttribArray(attribute);
	}
	glDisableClientState(GL_COLOR_ARRAY);
	for (const int unit : {4, 5, 3, 2, 1, 0}) {
		BindNullOnUnit(unit);
	}
	glUseProgramObjectARB(0);
	// No unit has the number -1, so the selection below cannot be mistaken for one that is already
	// current.
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
	return drawCount != drawsBefore;
}

// Works out what depends only on the entity and the light once, then loops over light stages and,
// inside, over the surface's stages. Missing geometry, registers, light or view make it draw
// nothing.
void RB_ARB2_CreateCustomGLSLDrawInteractionsForSurface(const drawSurf_s *surf) {
	using namespace materialInteraction;
	if (surf == nullptr || surf->triangles == nullptr || surf->triangles->vertexCacheEntry == nullptr ||
	    surf->entity == nullptr || surf->surfMaterial == nullptr || surf->registers == nullptr) {
		return;
	}
	const viewLight_s *vLight = backEnd.vLight;
	const viewDef_s *view = backEnd.viewDef;
	const kaMaterial *lightShader = vLight != nullptr ? vLight->lightMaterial : nullptr;
	if (lightShader == nullptr || vLight->registers == nullptr || view == nullptr) {
		return;
	}
	const viewEntity_s *space = surf->entity;
	// The result must reach the matching leave call at the end, so the loops between must not
	// return early.
	const bool depthHack = RB_EnterInteractionSurface(surf);

	drawInteraction_t inter{};
	inter.surface = surf;
	inter.lightFalloffImage = vLight->attenuationImage;
	inter.ambientLight = lightShader->IsAmbientLight() ? 1 : 0;
	kaVec3 local;
	// Origins and planes are moved into the entity's space, where the surface's vertexes already
	// are, so vertexes need no transform for lighting.
	R_GlobalPointToLocal(space->modelMat, vLight->globalOrigin, local);
	inter.localLightOrigin.Set(local.x, local.y, local.z, 0.0f);
	R_GlobalPointToLocal(space->modelMat, view->request.origin, local);
	inter.localViewOrigin.Set(local.x, local.y, local.z, 1.0f);
	kaPlane localPlanes[4];
	for (int i = 0; i < 4; i++) {
		R_GlobalPlaneToLocal(space->modelMat, vLight->projectionPlanes[i], localPlanes[i]);
	}

	const kaMaterial *surfaceShader = surf->surfMaterial;
	const float *lightRegs = vLight->registers;
	for (int lightStageNum = 0; lightStageNum < lightShader->GetNumStages(); lightStageNum++) {
		const shaderStage_t *lightStage = lightShader->GetStage(lightStageNum);
		// Light stages are switched by the light's registers, surface stages further down by the
		// surface's own.
		if (lightRegs[lightStage->conditionRegister] == 0.0f) {
			continue;
		}
		inter.lightImage = lightStage->texture.image;
		// A fresh copy for each light stage, because baking a texture matrix changes the planes in
		// place. Without it, a second stage would inherit the first one's matrix.
		kaPlane planes[4] = {localPlanes[0], localPlanes[1], localPlanes[2], localPlanes[3]};
		if (lightStage->texture.hasMatrix) {
			RB_GetShaderTextureMatrix(lightRegs, &lightStage->texture, backEnd.lightTextureMatrix);
			RB_BakeTextureMatrixIntoTexgen(planes, backEnd.lightTextureMatrix);
		}
		for (int i = 0; i < 4; i++) {
			inter.lightProjection[i].Set(planes[i][0], planes[i][1], planes[i][2], planes[i][3]);
		}
		// The light scale applies to red, green and blue but not to alpha: with a scale of 2,
		// registers of 0.5 give 1.0 for a colour channel and 0.5 for alpha.
		const float lightColor[4] = {lightRegs[lightStage->colorRegisters[0]] * backEnd.lightScale,
		                             lightRegs[lightStage->colorRegisters[1]] * backEnd.lightScale,
		                             lightRegs[lightStage->colorRegisters[2]] * backEnd.lightScale,
		                             lightRegs[lightStage->colorRegisters[3]]};
		for (int stageNum = 0; stageNum < surfaceShader->GetNumStages(); stageNum++) {
			const shaderStage_t *stage = surfaceShader->GetStage(stageNum);
			if (!IsGLSLLightingStage(stage) || surf->registers[stage->conditionRegister] == 0.0f) {
				continue;
			}
			DrawLightingStage(surf, stage, inter, lightColor);
		}
	}

	if (depthHack) {
		RB_LeaveDepthHack();
	}
}

bool RB_GLSLInteractionsOwnedByModernPath() {
	// With no view being drawn the answer is false and the executor is not asked.
	return backEnd.viewDef != nullptr && R_ModernGLExecutor_LegacyPassCanSkipForView(RPC_ARB2_INTERACTION, backEnd.viewDef);
}
