/*
 * Draws the material stages that are not lit by interactions: fixed-function, GLSL and ARB program
 * stages, in the order the surface list and the material give them. RB_STD_DrawShaderPasses walks
 * a list, decides when the scene colour and depth must be copied, and hands surfaces to
 * RB_STD_T_RenderShaderPasses, which sets up the surface's GL state and sends its stages to one of
 * three stage drawers. The copied flags, current space and current scissor in backEnd are shared
 * along the way, so the walk resets the space before its first surface. A stage drawer undoes the
 * arrays, units and programs it turned on, because the next stage may use another path. The
 * filters at the end sort surfaces into the passes before and after fog, and tell which of them
 * need this path's scene copies.
 */
#include "renderer/draw/view/ShaderPasses.h"

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/geometry/DrawVert.h"
#include "lib/math/Plane.h"
#include "lib/strings/Str.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/classic/interactions/ARB2StageTexturing.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/StageTexturing.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// These are compared with the low byte of a stage's state bits, as SpBlend returns it. Source zero
// with destination one leaves the target as it was, so such a stage need not be drawn here.
const int SP_BLEND_NOTHING = GLS_SRC_ZERO | GLS_DST_ONE;               // 0x21
const int SP_BLEND_ADD = GLS_SRC_ONE | GLS_DST_ONE;                    // 0x20
const int SP_BLEND_ALPHA = GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA; // 0x65
// Sort limits used as half-open ranges: 2 up to 3 is a decal, below 4 is drawn before fog, 4 up to
// 100 after it, and from 100 on a surface is post-process and needs a copy of the finished scene.
const float SP_SORT_POST_PROCESS = 100.0f;
const float SP_SORT_DECAL = 2.0f;
const float SP_SORT_FAR = 3.0f;
const float SP_SORT_MEDIUM = 4.0f;

// Generic attribute slots for the tangent frame. The GLSL path feeds all three; the ARB path feeds
// the two tangents here and passes the normal through the conventional normal array.
const GLuint SP_ATTRIB_TANGENT = 9;
const GLuint SP_ATTRIB_BITANGENT = 10;
const GLuint SP_ATTRIB_NORMAL = 11;

int SpBlend(const shaderStage_t *stage) { return stage->drawStateBits & 0xff; }

bool SpPacked(const drawSurf_s *surf) { return surf->triangles != nullptr && surf->triangles->packedMeshRef != nullptr; }

// The viewport's edges are inclusive, hence the added one: left 0 and right 639 give 640. Without
// a view the size is 0, which callers test before dividing or copying.
int SpViewportWidth() {
	const viewDef_s *view = backEnd.viewDef;
	return view != nullptr ? view->viewportRect.right - view->viewportRect.left + 1 : 0;
}
int SpViewportHeight() {
	const viewDef_s *view = backEnd.viewDef;
	return view != nullptr ? view->viewportRect.top - view->viewportRect.bottom + 1 : 0;
}

// A render target that is neither the scene target nor its partner holds someone else's picture:
// copying from it would give the stages the wrong scene.
bool SpForeignTargetCurrent() {
	// A null target, which means drawing to the default framebuffer, does not count as foreign, so
	// copies are still taken there.
	const kaRenderTexture *target = backEnd.currentRenderTargets[0];
	return target != nullptr && target != rbSceneRenderTexture && target != backEnd.currentRenderTargets[1];
}

void SpCopyCurrentRender() { RB_CaptureCurrentRenderImage(SpViewportWidth(), SpViewportHeight()); }
void SpCopyCurrentDepth() { RB_CaptureCurrentDepthImage(SpViewportWidth(), SpViewportHeight()); }

// Leaves the given unit selected. Callers that go on to work on unit 0 have to select it again.
void SpUnbindUnit(int unit) {
	GL_SelectTexture(unit);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
}

kaImage *SpCurrentDepthImage() { return globalImages != nullptr ? globalImages->currentDepthImage : nullptr; }

// Matches either the engine's own image by pointer or an image whose name begins with the prefix,
// ignoring case. A null intrinsic image does no harm, since a null image was already refused and
// the name is then compared.
bool SpNamedImage(const kaImage *image, const char *prefix, const kaImage *intrinsic) {
	if (image == nullptr) {
		return false;
	}
	if (image == intrinsic) {
		return true;
	}
	return kaStr::Icmpn(image->GetName(), prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

bool SpDepthImage(const kaImage *image) { return SpNamedImage(image, "_currentDepth", SpCurrentDepthImage()); }

// Reads the evaluated registers without a check, so the surface's registers must not be null. The
// stage holds register indexes, not values.
void SpColor(const drawSurf_s *surf, const shaderStage_t *stage, float color[4]) {
	for (int i = 0; i < 4; i++) {
		color[i] = surf->registers[stage->colorRegisters[i]];
	}
}

// Whether the stage's colour leaves it invisible: black added, or nothing blended.
bool SpColorSkips(const shaderStage_t *stage, const float color[4]) {
	// Only these two blends can be judged from the colour alone. Adding (0, 0, 0, 1) changes
	// nothing and blending (1, 1, 1, 0) by alpha changes nothing, but black under a modulating
	// blend would darken the target, so other blends are always drawn.
	const int blend = SpBlend(stage);
	if (blend == SP_BLEND_ADD && color[0] <= 0.0f && color[1] <= 0.0f && color[2] <= 0.0f) {
		return true;
	}
	return blend == SP_BLEND_ALPHA && color[3] <= 0.0f;
}

// The colour array: the decal's per-stage stream when it covers stage index, else the vertexes'
// own colours.
bool SpStageColorArray(const drawSurf_s *surf, int index, const kaDrawVert *vertices) {
	if (surf->stageColorCache != nullptr && index < surf->stageColorCount) {
		// The per-stage streams lie one after another, the stride being the distance between
		// streams and not between vertexes. With offset 256 and stride 400, stage 2 starts at byte
		// 1056. Inside a stream the colours are tightly packed, so the pointer's own stride is 0.
		const size_t offset = static_cast<size_t>(surf->stageColorOffset) +
		                      static_cast<size_t>(index) * static_cast<size_t>(surf->stageColorStride);
		const void *start = R_VertexCacheOffset(vertexCache.Position(surf->stageColorCache), offset);
		glColorPointer(4, GL_UNSIGNED_BYTE, 0, start);
		glEnableClientState(GL_COLOR_ARRAY);
		return true;
	}
	// The colour sits 12 bytes into a vertex. Returning false tells the fixed-function path that
	// the stage's colour is still to be multiplied in.
	glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(kaDrawVert), RB_AmbientField(surf->triangles, vertices, 12));
	glEnableClientState(GL_COLOR_ARRAY);
	return false;
}

uint32_t SpGLSLProgram(const newShaderStage_t *stage) {
	// The shared index counts from one, so 3 reads entry 2 and 0 means the stage has no shared
	// program. An index out of range or an empty entry falls back to the stage's own program
	// object.
	if (stage->glslSharedIndex > 0 && stage->glslSharedIndex <= rbSharedGLSLPrograms.Num() &&
	    rbSharedGLSLPrograms[stage->glslSharedIndex - 1] != nullptr) {
		return rbSharedGLSLPrograms[stage->glslSharedIndex - 1]->program;
	}
	return stage->glslProgramObject;
}

float SpClampedFadeDistance() {
	const float d = r_softParticleFadeDistance.GetFloat();
	// Written as a negated comparison so that a NaN also ends up at 1. The result stays within 1
	// to 512, and 0.25 becomes 1, so the program gets a fade distance above zero.
	if (!(d >= 1.0f)) {
		return 1.0f;
	}
	return d > 512.0f ? 512.0f : d;
}

bool spSoftParticleStageBuilt = false;

// True when the soft-particle program drew the stage.
bool SpDrawSoftParticleStage(const drawSurf_s *surf, const shaderStage_t *stage, int index, const float color[4],
                             kaDrawVert *vertices) {
	// A false return sends the caller on to the fixed-function path for the same stage, so each
	// failing exit must leave no array enabled behind it.
	const viewDef_s *view = backEnd.viewDef;
	kaImage *depth = SpCurrentDepthImage();
	if (!r_softParticles.GetBool() || !glConfig.hasGlsl || depth == nullptr || view == nullptr ||
	    !RB_SoftParticleStageContractSupported(surf, stage)) {
		return false;
	}
	RB_InitSoftParticleStage();
	// The depth copy is made here on first need and reused while the flag holds. It is not
	// attempted when the program failed to validate or the viewport is empty.
	if (R_ValidateGLSLProgram(&rbSoftParticleStage) && SpViewportWidth() > 0 && SpViewportHeight() > 0 &&
	    !backEnd.currentDepthCopied) {
		SpCopyCurrentDepth();
	}
	// The copy may not have succeeded, so the flag and the image size are tested again. The sizes
	// are divided by below and must be at least 1.
	if (!backEnd.currentDepthCopied || depth->opts.width < 1 || depth->opts.height < 1 ||
	    !R_ValidateGLSLProgram(&rbSoftParticleStage)) {
		return false;
	}
	bool colorArray = false;
	if (stage->vertexColor == VERTEX_COLOR_IGNORE) {
		// The stage's colour travels as a uniform in this path, so the vertex colour is set to
		// white here instead of to the stage colour.
		glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	} else {
		SpStageColorArray(surf, index, vertices);
		colorArray = true;
	}
	GL_SelectTexture(0);
	RB_BindVariableStageImage(&stage->texture, surf->registers);
	GL_State(stage->drawStateBits);
	if (!RB_PrepareStageTexturing(stage, surf, vertices, false)) {
		RB_FinishStageTexturing(stage, surf, vertices);
		if (colorArray) {
			glDisableClientState(GL_COLOR_ARRAY);
		}
		return false;
	}
	GL_SelectTexture(1);
	depth->Bind();
	// Must follow the bind, because it changes parameters of the texture bound on the selected
	// unit, which is unit 1 here.
	RB_EnsureCurrentDepthSampledPlain(depth);
	GL_SelectTexture(0);
	if (glConfig.hasVertexPrograms) {
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}
	if (glConfig.hasFragmentPrograms) {
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
	}
	const newShaderStage_t &soft = rbSoftParticleStage;
	glUseProgram(SpGLSLProgram(&soft));
	// The sampler order given in RB_InitSoftParticleStage decides the units: the particle's
	// picture on 0 and the scene depth on 1. A negative location means the linked program does not
	// use that name.
	for (int i = 0; i < 2; i++) {
		if (soft.shaderTextureLocations[i] >= 0) {
			glUniform1iARB(soft.shaderTextureLocations[i], i);
		}
	}
	// Tells the program how to use the vertex colour: 1 multiplies by it, 2 by its inverse, 0
	// ignores it.
	const float mode = stage->vertexColor == VERTEX_COLOR_MODULATE          ? 1.0f
	                   : stage->vertexColor == VERTEX_COLOR_INVERSE_MODULATE ? 2.0f
	                                                                         : 0.0f;
	// The rows must stay in the order of the uniform table in RB_InitSoftParticleStage, since they
	// are matched by index. Elements 10 and 14 of the projection are the terms that relate stored
	// depth to view distance. For a depth image 2048 wide the inverse size is about 0.000488.
	const float values[7][4] = {
	    {color[0], color[1], color[2], color[3]},
	    {mode, 0, 0, 0},
	    {view->projectionMat[10], view->projectionMat[14], 0, 0},
	    {static_cast<float>(view->viewportRect.left), static_cast<float>(view->viewportRect.bottom), 0, 0},
	    {1.0f / static_cast<float>(depth->opts.width), 1.0f / static_cast<float>(depth->opts.height), 0, 0},
	    {SpClampedFadeDistance(), 0, 0, 0},
	    {SpBlend(stage) == SP_BLEND_ADD ? 1.0f : 0.0f, 0, 0, 0},
	};
	for (int i = 0; i < 7; i++) {
		const int location = soft.shaderParmLocations[i];
		if (location < 0) {
			continue;
		}
		// The component count picks the GL call, as setting a uniform with a call of the wrong
		// size is a GL error and leaves its value unchanged.
		switch (soft.shaderParmComponents[i]) {
		case 1: glUniform1fARB(location, values[i][0]); break;
		case 2: glUniform2fARB(location, values[i][0], values[i][1]); break;
		default: glUniform4fvARB(location, 1, values[i]); break;
		}
	}
	RB_DrawElementsWithCounters(surf->triangles);
	glUseProgram(0);
	SpUnbindUnit(1);
	GL_SelectTexture(0);
	RB_FinishStageTexturing(stage, surf, vertices);
	if (colorArray) {
		glDisableClientState(GL_COLOR_ARRAY);
	}
	return true;
}

void SpFinishTexturing(const shaderStage_t *stage, const drawSurf_s *surf, kaDrawVert *vertices) {
	// Packed meshes had their texturing set up by the ARB2 code, so they are undone there. It is
	// called even when preparing failed, to clear whatever was already set.
	if (SpPacked(surf)) {
		RB_ARB2_DisableStageTexturing(stage, surf);
	} else {
		RB_FinishStageTexturing(stage, surf, vertices);
	}
}

void SpFixedFunctionStage(const drawSurf_s *surf, const shaderStage_t *stage, int index, kaDrawVert *vertices) {
	// Stages whose image is a rendered reflection or refraction are not drawn by the
	// fixed-function path.
	if (stage->texture.dynamic == DYNAMIC_REFLECTION_RENDER || stage->texture.dynamic == DYNAMIC_REFRACTION_RENDER) {
		return;
	}
	float color[4];
	SpColor(surf, stage, color);
	if (SpColorSkips(stage, color)) {
		return;
	}
	// The soft version is tried first and replaces the plain draw when it succeeds. When it
	// returns false the stage is drawn below with a hard edge where it meets the scene.
	if (SpDrawSoftParticleStage(surf, stage, index, color, vertices)) {
		return;
	}
	bool colorArray = false;
	bool unit1 = false;
	if (stage->vertexColor == VERTEX_COLOR_IGNORE) {
		glColor4fv(color);
	} else {
		colorArray = true;
		// With a vertex colour array in use, the current colour no longer reaches the draw, so the
		// stage's colour needs another way in. A per-stage stream is used as it is; otherwise unit
		// 1 multiplies by the constant. Plain white needs no second unit, as multiplying by 1
		// changes nothing.
		const bool perStage = SpStageColorArray(surf, index, vertices);
		if (stage->vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
			GL_SelectTexture(0);
			RB_InverseModulateTexEnv();
		}
		if (!perStage && !(color[0] == 1.0f && color[1] == 1.0f && color[2] == 1.0f && color[3] == 1.0f)) {
			RB_ConstantColorTextureUnit(color);
			unit1 = true;
		}
	}
	GL_SelectTexture(0);
	RB_BindVariableStageImage(&stage->texture, surf->registers);
	GL_State(stage->drawStateBits);
	// When preparing fails the draw is left out, but the cleanup below still runs.
	if (RB_PrepareStageTexturing(stage, surf, vertices, false)) {
		RB_DrawElementsWithCounters(surf->triangles);
	}
	SpFinishTexturing(stage, surf, vertices);
	if (colorArray) {
		glDisableClientState(GL_COLOR_ARRAY);
		// Unit 1 must go back to plain modulate with no image, or later fixed-function draws would
		// still be multiplied by this stage's colour. Unit 0 likewise loses the inverse combine
		// set above.
		if (unit1) {
			GL_SelectTexture(1);
			GL_TexEnv(GL_MODULATE);
			SpUnbindUnit(1);
			GL_SelectTexture(0);
		}
		if (stage->vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
			GL_SelectTexture(0);
			GL_TexEnv(GL_MODULATE);
		}
	}
}

bool SpIsSMAAStage(const newShaderStage_t *program) {
	// The name is compared without regard to case, with and without the folder, since the material
	// may give either form.
	static const char *const names[] = {"smaa_edge.fs",    "glprogs/smaa_edge.fs",  "smaa_weights.fs",
	                                    "glprogs/smaa_weights.fs", "smaa_blend.fs", "glprogs/smaa_blend.fs"};
	for (const char *name : names) {
		if (kaStr::Icmp(program->glslProgramName, name) == 0) {
			return true;
		}
	}
	return false;
}

bool spPoisonLinePrinted = false;

int SpMin(int a, int b) { return a < b ? a : b; }

void SpDrawSMAAQuad() {
	// The number of units touched is the smaller of the two driver limits, and at most 8.
	int n = SpMin(SpMin(glConfig.maxTextureUnits, glConfig.maxTextureImageUnits), 8);
	if (r_postAAStatePoisonTest.GetBool()) {
		if (!spPoisonLinePrinted) {
			spPoisonLinePrinted = true;
			common->Printf("PostAA state-poison validation active: dirtying active texture/client state before SMAA "
			               "fullscreen draws.\n");
		}
		// The test selects another unit on purpose, to show that the draw does not depend on unit
		// 0 being current. With 8 units it picks 3, with 2 it picks 1, and with fewer it stays on
		// 0.
		GL_SelectTexture(n < 2 ? 0 : SpMin(3, n - 1));
	}
	glDisableClientState(GL_VERTEX_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);
	glDisableClientState(GL_NORMAL_ARRAY);
	// The conventional arrays still point at the surface's vertexes. They are turned off on these
	// units so that the four-vertex draw takes its data from the generic arrays set below.
	for (int unit = 0; unit < SpMin(n, 8); unit++) {
		glClientActiveTexture(GL_TEXTURE0 + unit);
		glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	}
	GLint savedBuffer = 0;
	glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &savedBuffer);
	// The positions and coordinates are client memory. With a buffer still bound, GL would read
	// their addresses as offsets into that buffer, so it is unbound first and the old one restored
	// afterwards.
	vertexCache.BindArrayBuffer(0);
	// Four corners in clip space as a strip: top left, bottom left, top right, bottom right. The
	// coordinates run from 0 to 1 with t upwards, so (-1, -1) reads (0, 0) and the picture is not
	// flipped.
	static const float positions[8] = {-1, 1, -1, -1, 1, 1, 1, -1};
	static const float coords[8] = {0, 1, 0, 0, 1, 1, 1, 0};
	glVertexAttribPointerARB(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
	glVertexAttribPointerARB(8, 2, GL_FLOAT, GL_FALSE, 0, coords);
	GL_EnableVertexAttribArray(0);
	GL_EnableVertexAttribArray(8);
	// The quad is drawn two-sided so that its winding cannot cull it, then the culling tracked
	// before it is put back.
	const int savedCull = backEnd.faceCulling;
	GL_Cull(CULL_TWO_SIDED);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	backEnd.pc.c_drawElements++;
	backEnd.pc.c_drawIndexes += 4;
	GL_Cull(savedCull);
	GL_DisableVertexAttribArray(0);
	GL_DisableVertexAttribArray(8);
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(savedBuffer));
	GL_SelectTexture(0);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

void SpGLSLStage(const drawSurf_s *surf, const shaderStage_t *stage, int index, kaDrawVert *vertices) {
	const newShaderStage_t *program = stage->newStage;
	// A program that does not validate drops the stage altogether; there is no fixed-function
	// fallback for it.
	if (!R_ValidateGLSLProgram(program)) {
		return;
	}
	const bool smaa = SpIsSMAAStage(program);
	float color[4];
	SpColor(surf, stage, color);
	bool colorArray = false;
	// The SMAA stages draw their own quad without the surface's vertexes, so no colour array is
	// set up for them even if the material asks for vertex colour.
	if (stage->vertexColor == VERTEX_COLOR_IGNORE || smaa) {
		glColor4fv(color);
	} else {
		SpStageColorArray(surf, index, vertices);
		colorArray = true;
	}
	GL_State(stage->drawStateBits);
	glUseProgram(SpGLSLProgram(program));
	const int parms = SpMin(program->numShaderParms, MAX_GLSL_SHADER_PARMS);
	for (int i = 0; i < parms; i++) {
		const int location = program->shaderParmLocations[i];
		if (location < 0) {
			continue;
		}
		// Parms the engine fills in by kind are handled first, and their location is then dropped
		// from the stage's uniform record, since the value did not come through
		// RB_GLSLStageUniform. The rest take one to four components from the surface's registers.
		if (RB_BindGLSLShaderParm(program->shaderParmKinds[i], location, stage, nullptr)) {
			RB_GLSLStageForgetUniform(program, location);
			continue;
		}
		const int components = program->shaderParmComponents[i];
		if (components >= 1 && components <= 4) {
			float values[4] = {0, 0, 0, 0};
			for (int c = 0; c < components; c++) {
				values[c] = surf->registers[program->shaderParmRegisters[i][c]];
			}
			RB_GLSLStageUniform(program, location, components, values);
		}
	}
	const int textures = SpMin(program->numShaderTextures, MAX_GLSL_SHADER_TEXTURES);
	bool resolved[MAX_GLSL_SHADER_TEXTURES] = {};
	for (int i = 0; i < textures; i++) {
		// Images are bound in the order this function gives, which need not be slot order. A slot
		// outside the range is skipped, and the slots that did get an image are noted so that the
		// end of the stage can release exactly those.
		const int slot = RB_GLSLShaderTextureBindOrder(textures, i);
		if (slot < 0 || slot >= textures) {
			continue;
		}
		kaImage *image = RB_ResolveGLSLShaderTextureImage(program, slot, nullptr);
		if (image != nullptr) {
			RB_BindGLSLShaderTexture(program, slot, image, true);
			resolved[slot] = true;
		}
	}
	if (!smaa) {
		GL_SelectTexture(0);
		if (RB_PrepareStageTexturing(stage, surf, vertices, false)) {
			// Rebound: the stage's generated coordinates may be the array buffer now.
			const void *base = RB_AmbientField(surf->triangles, vertices, 0);
			// Byte offsets within a vertex: the normal at 16, the tangents at 32 and 44. The
			// normal is given twice, as the conventional array and as generic attribute 11, so a
			// program can read it either way.
			glNormalPointer(GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, 16));
			glEnableClientState(GL_NORMAL_ARRAY);
			glVertexAttribPointerARB(SP_ATTRIB_TANGENT, 3, GL_FLOAT, GL_FALSE, sizeof(kaDrawVert),
			                         R_VertexCacheOffset(base, 32));
			glVertexAttribPointerARB(SP_ATTRIB_BITANGENT, 3, GL_FLOAT, GL_FALSE, sizeof(kaDrawVert),
			                         R_VertexCacheOffset(base, 44));
			glVertexAttribPointerARB(SP_ATTRIB_NORMAL, 3, GL_FLOAT, GL_FALSE, sizeof(kaDrawVert),
			                         R_VertexCacheOffset(base, 16));
			GL_EnableVertexAttribArray(SP_ATTRIB_TANGENT);
			GL_EnableVertexAttribArray(SP_ATTRIB_BITANGENT);
			GL_EnableVertexAttribArray(SP_ATTRIB_NORMAL);
			RB_DrawElementsWithCounters(surf->triangles);
			GL_DisableVertexAttribArray(SP_ATTRIB_TANGENT);
			GL_DisableVertexAttribArray(SP_ATTRIB_BITANGENT);
			GL_DisableVertexAttribArray(SP_ATTRIB_NORMAL);
			glDisableClientState(GL_NORMAL_ARRAY);
		}
		SpFinishTexturing(stage, surf, vertices);
	} else {
		SpDrawSMAAQuad();
	}
	// Starts at 1, so slot 0 keeps its image; the next stage binds its own there.
	for (int slot = 1; slot < textures; slot++) {
		if (resolved[slot]) {
			RB_UnbindGLSLShaderTexture(slot, true);
		}
	}
	GL_SelectTexture(0);
	glUseProgram(0);
	if (colorArray) {
		glDisableClientState(GL_COLOR_ARRAY);
	}
}

void SpLocalParameters(const drawSurf_s *surf, const newShaderStage_t *program, bool vertexBound, bool fragmentBound) {
	const int vertexParms = SpMin(program->numVertexParms, MAX_VERTEX_PARMS);
	const int fragmentParms = SpMin(program->numFragmentParms, MAX_FRAGMENT_PARMS);
	// The registers hold the values and the program holds which four registers make up a parm. If
	// the program lists no fragment parms, the vertex parms go to both programs: two vertex parms
	// and no fragment parms fill locals 0 and 1 on each side.
	for (int i = 0; i < vertexParms; i++) {
		float values[4];
		for (int c = 0; c < 4; c++) {
			values[c] = surf->registers[program->vertexParms[i][c]];
		}
		if (vertexBound) {
			glProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, i, values[0], values[1], values[2], values[3]);
		}
		if (fragmentBound && fragmentParms == 0) {
			glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, i, values[0], values[1], values[2], values[3]);
		}
	}
	for (int i = 0; fragmentBound && i < fragmentParms; i++) {
		float values[4];
		for (int c = 0; c < 4; c++) {
			values[c] = surf->registers[program->fragmentParms[i][c]];
		}
		glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, i, values[0], values[1], values[2], values[3]);
	}
}

void SpBindFragmentMaps(const newShaderStage_t *program) {
	for (int i = 0; i < SpMin(program->numFragmentMaps, MAX_FRAGMENT_IMAGES); i++) {
		if (program->fragmentMaps[i] != nullptr) {
			GL_SelectTexture(i);
			program->fragmentMaps[i]->Bind();
		}
	}
}

// Undoes what the stage set up for the mesh, by the same choice of path that set it up. The colour
// array is turned off too, because the unpacked path always enables it.
void SpUndoARBArrays(bool packed) {
	if (packed) {
		RB_ARB2_ClearPreparedPackedMD5RDraw();
		return;
	}
	glDisableClientState(GL_COLOR_ARRAY);
	GL_DisableVertexAttribArray(SP_ATTRIB_TANGENT);
	GL_DisableVertexAttribArray(SP_ATTRIB_BITANGENT);
	glDisableClientState(GL_NORMAL_ARRAY);
}

void SpARBStage(const drawSurf_s *surf, const shaderStage_t *stage, int index, kaDrawVert *vertices) {
	// Under another back end the stage is skipped without any state being touched.
	if (tr.backEndRenderer != BACKEND_ARB2) {
		return;
	}
	const newShaderStage_t *program = stage->newStage;
	// A packed mesh takes the special path only if the material has a vertex program made for it;
	// otherwise it goes through the arrays like an ordinary mesh.
	const bool packed = SpPacked(surf) && program->md5rVertexProgram != 0;
	bool vertexBound = false;
	if (packed) {
		if (!RB_ARB2_PreparePackedMD5RProgramStageDraw(surf)) {
			return;
		}
		GL_State(stage->drawStateBits);
		if (!R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, static_cast<uint32_t>(program->md5rVertexProgram),
		                      "material stage vertex program", false)) {
			RB_ARB2_ClearPreparedPackedMD5RDraw();
			return;
		}
		glEnable(GL_VERTEX_PROGRAM_ARB);
		vertexBound = true;
		// These loads follow the bind because they fill the parameters that the packed vertex
		// program needs for this surface's transform.
		RB_ARB2_LoadMD5RLocalViewOrigin(surf);
		RB_ARB2_LoadMD5RMVPMatrix(surf);
		RB_ARB2_LoadMD5RProjectionMatrix();
		RB_ARB2_LoadMD5RModelViewMatrix(surf);
	} else {
		SpStageColorArray(surf, index, vertices);
		// Rebound: the decal's colour stream may be the array buffer now.
		const void *base = RB_AmbientField(surf->triangles, vertices, 0);
		glVertexAttribPointerARB(SP_ATTRIB_TANGENT, 3, GL_FLOAT, GL_FALSE, sizeof(kaDrawVert),
		                         R_VertexCacheOffset(base, 32));
		glVertexAttribPointerARB(SP_ATTRIB_BITANGENT, 3, GL_FLOAT, GL_FALSE, sizeof(kaDrawVert),
		                         R_VertexCacheOffset(base, 44));
		glNormalPointer(GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, 16));
		GL_EnableVertexAttribArray(SP_ATTRIB_TANGENT);
		GL_EnableVertexAttribArray(SP_ATTRIB_BITANGENT);
		glEnableClientState(GL_NORMAL_ARRAY);
		GL_State(stage->drawStateBits);
		// A stage may have no vertex program, in which case the fixed-function transform stays
		// active and only a fragment program may be bound.
		if (program->vertexProgram != 0) {
			if (!R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, static_cast<uint32_t>(program->vertexProgram),
			                      "material stage vertex program", false)) {
				SpUndoARBArrays(false);
				return;
			}
			glEnable(GL_VERTEX_PROGRAM_ARB);
			vertexBound = true;
		}
	}
	bool fragmentBound = false;
	if (program->fragmentProgram != 0) {
		if (!R_BindARBProgram(GL_FRAGMENT_PROGRAM_ARB, static_cast<uint32_t>(program->fragmentProgram),
		                      "material stage fragment program", false)) {
			// The vertex program may already be enabled here, so it is turned off and unbound
			// before leaving; otherwise the following surfaces would be transformed by it.
			glDisable(GL_VERTEX_PROGRAM_ARB);
			glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
			SpUndoARBArrays(packed);
			return;
		}
		glEnable(GL_FRAGMENT_PROGRAM_ARB);
		fragmentBound = true;
	}
	SpLocalParameters(surf, program, vertexBound, fragmentBound);

	// Decides whether the fragment program also needs the scene's depth, so that it can reject
	// samples by depth.
	const bool reject = fragmentBound && r_heatHazeDepthReject.GetBool() &&
	                    R_ARBProgramUsesSceneDepthReject(static_cast<uint32_t>(program->fragmentProgram));
	if (reject) {
		kaImage *depth = SpCurrentDepthImage();
		if (!backEnd.currentDepthCopied && depth != nullptr && backEnd.viewDef != nullptr) {
			SpCopyCurrentDepth();
		}
		SpBindFragmentMaps(program);
		// The depth goes on unit 7 after the material's own maps, so none of them can replace it.
		GL_SelectTexture(7);
		const int width = SpViewportWidth();
		const int height = SpViewportHeight();
		// The scale maps the viewport to the part of the depth image it fills: 1280 pixels of an
		// image 2048 wide give 0.625. Without a usable copy the white image is bound with scale 1,
		// so the program still samples something defined.
		float scale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
		if (backEnd.currentDepthCopied && depth != nullptr && depth->opts.width >= 1 && depth->opts.height >= 1 &&
		    width >= 1 && height >= 1) {
			depth->Bind();
			RB_EnsureCurrentDepthSampledPlain(depth);
			scale[0] = static_cast<float>(width) / static_cast<float>(depth->opts.width);
			scale[1] = static_cast<float>(height) / static_cast<float>(depth->opts.height);
		} else if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
			globalImages->whiteImage->Bind();
		}
		// Set after SpLocalParameters, so it replaces a material parm stored in local 7.
		glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 7, scale[0], scale[1], scale[2], scale[3]);
		RB_DrawElementsWithCounters(surf->triangles);
		SpUnbindUnit(7);
	} else {
		SpBindFragmentMaps(program);
		RB_DrawElementsWithCounters(surf->triangles);
	}
	// Unit 0 is left bound, and the higher units are emptied so that they do not take part in a
	// later fixed-function draw.
	for (int i = 1; i < SpMin(program->numFragmentMaps, MAX_FRAGMENT_IMAGES); i++) {
		SpUnbindUnit(i);
	}
	GL_SelectTexture(0);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
	SpUndoARBArrays(packed);
}

bool SpStageReadsCurrentRender(const shaderStage_t *stage) {
	if (RB_ImageIsCurrentRender(stage->texture.image)) {
		return true;
	}
	const newShaderStage_t *program = stage->newStage;
	if (program == nullptr) {
		return false;
	}
	// A program may read the scene through its fragment maps or its GLSL textures, so both lists
	// are searched. A missed use would let the stage sample an old or empty copy.
	for (int i = 0; i < SpMin(program->numFragmentMaps, MAX_FRAGMENT_IMAGES); i++) {
		if (RB_ImageIsCurrentRender(program->fragmentMaps[i])) {
			return true;
		}
	}
	for (int i = 0; i < SpMin(program->numShaderTextures, MAX_GLSL_SHADER_TEXTURES); i++) {
		if (RB_ImageIsCurrentRender(program->shaderTextureImages[i])) {
			return true;
		}
	}
	return false;
}

void SpLoadAmbientArrays(const srfTriangles_s *tri, const kaDrawVert *vertices) {
	const void *base = RB_AmbientField(tri, vertices, 0);
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), base);
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, 56));
}

bool SpSurfacePBROwned(const drawSurf_s *surf) {
	return surf->surfMaterial->Pbr().hasPBR && RB_GLPBR_SurfaceOwned(surf);
}

void SpReportPostProcess(drawSurf_s **surfs, int count) {
	const int every = r_lightGridReport.GetInteger();
	// With an interval of 60 the line is printed on frames 0, 60, 120 and so on; zero or less
	// turns it off. The caller has already made sure that the list holds at least one entry, which
	// the read of the first one below relies on.
	if (every <= 0 || backEnd.frameCount % every != 0) {
		return;
	}
	kaStr sample;
	// At most eight names are listed, while the count in the line is still the full one.
	const int shown = SpMin(count, 8);
	for (int i = 0; i < shown; i++) {
		if (i > 0) {
			sample += ", ";
		}
		const kaMaterial *material = surfs[i] != nullptr ? surfs[i]->surfMaterial : nullptr;
		if (material == nullptr) {
			sample += "<null>";
		} else {
			sample += material->GetName();
		}
	}
	const kaMaterial *first = surfs[0] != nullptr ? surfs[0]->surfMaterial : nullptr;
	common->Printf("PostProcess surface pass: frame %i count=%i currentRender=%i renderTexture=%i first=%s sample=[%s]\n",
	               backEnd.frameCount, count, backEnd.currentRenderCopied ? 1 : 0,
	               backEnd.currentRenderTargets[0] != nullptr ? 1 : 0, first != nullptr ? first->GetName() : "<null>",
	               sample.c_str());
}

bool SpStageEnabled(const drawSurf_s *surf, const shaderStage_t *stage) {
	// Registers that are missing count as enabled, as there is no condition value to test.
	return surf->registers == nullptr || surf->registers[stage->conditionRegister] != 0.0f;
}

} // namespace

// Sets the selected unit to texture times one minus the vertex colour: a vertex value of 0.25 lets
// 0.75 of the texture through. Only the RGB side is written. The caller must select the unit first
// and later set it back to modulate.
void RB_InverseModulateTexEnv() {
	GL_TexEnv(GL_COMBINE_ARB);
	glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_MODULATE);
	glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_TEXTURE);
	glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_PRIMARY_COLOR_ARB);
	glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
	glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_ONE_MINUS_SRC_COLOR);
	glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 1);
}

// Multiplies the result of unit 0 by a constant, for colour and alpha alike, and returns with unit
// 0 selected. An image is bound only because a fixed-function unit without a texture is passed
// over; its texels take no part in the combine.
void RB_ConstantColorTextureUnit(const float color[4]) {
	GL_SelectTexture(1);
	if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
		globalImages->whiteImage->Bind();
	}
	GL_TexEnv(GL_COMBINE_ARB);
	glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
	glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_MODULATE);
	glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PREVIOUS_ARB);
	glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_CONSTANT_ARB);
	glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
	glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_SRC_COLOR);
	glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 1);
	glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_ARB, GL_MODULATE);
	glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_ARB, GL_PREVIOUS_ARB);
	glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA_ARB, GL_CONSTANT_ARB);
	glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_ARB, GL_SRC_ALPHA);
	glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA_ARB, GL_SRC_ALPHA);
	glTexEnvi(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 1);
	GL_SelectTexture(0);
}

void (*rbShaderPassWalkObserver)(drawSurf_s **surfs, int count, bool (*filter)(const drawSurf_s *)) = nullptr;

void RB_BakeTextureMatrixIntoTexgen(kaPlane planes[4], const float *textureMatrix) {
	// Rows s, t, r (none) and q of the generation, stored as GL stores a matrix.
	float gen[16];
	// GL stores matrices by column, so entry i of each plane goes into column i: the x factors of
	// s, t and q land in elements 0, 1 and 3.
	for (int i = 0; i < 4; i++) {
		gen[i * 4 + 0] = planes[0][i];
		gen[i * 4 + 1] = planes[1][i];
		gen[i * 4 + 2] = 0.0f;
		gen[i * 4 + 3] = planes[2][i];
	}
	float final[16];
	myGlMultMatrix(gen, textureMatrix, final);
	// Only s and t are written back. The q plane stays as it was passed in, which fits a texture
	// matrix that leaves q alone.
	for (int i = 0; i < 4; i++) {
		planes[0][i] = final[i * 4 + 0];
		planes[1][i] = final[i * 4 + 1];
	}
}

void RB_InitSoftParticleStage() {
	if (spSoftParticleStageBuilt) {
		return;
	}
	// Set before building, so a build that fails is not tried again for each particle; users find
	// out through R_ValidateGLSLProgram.
	spSoftParticleStageBuilt = true;
	// SpDrawSoftParticleStage fills these by position, so a change of order or size here has to be
	// made in its value table too.
	static const rbEffectUniform_t uniforms[7] = {{"stageColor", 4},     {"vertexColorMode", 1}, {"depthProjection", 2},
	                                              {"viewportOrigin", 2}, {"invDepthTexSize", 2}, {"fadeDistance", 1},
	                                              {"additiveBlend", 1}};
	static const char *const samplers[2] = {"ParticleTexture", "SceneDepth"};
	RB_InitEffectStage(rbSoftParticleStage, "soft_particle.fs", uniforms, 7, samplers, 2);
}

bool RB_ImageIsCurrentRender(const kaImage *image) {
	return SpNamedImage(image, "_currentRender", globalImages != nullptr ? globalImages->currentRenderImage : nullptr);
}

bool RB_StageUsesCurrentDepth(const shaderStage_t *stage) {
	if (stage == nullptr) {
		return false;
	}
	if (SpDepthImage(stage->texture.image)) {
		return true;
	}
	const newShaderStage_t *program = stage->newStage;
	if (program == nullptr) {
		return false;
	}
	for (int i = 0; i < SpMin(program->numFragmentMaps, MAX_FRAGMENT_IMAGES); i++) {
		if (SpDepthImage(program->fragmentMaps[i])) {
			return true;
		}
	}
	for (int i = 0; i < SpMin(program->numShaderTextures, MAX_GLSL_SHADER_TEXTURES); i++) {
		if (SpDepthImage(program->shaderTextureImages[i])) {
			return true;
		}
	}
	return false;
}

void RB_EnsureCurrentDepthSampledPlain(kaImage *image) {
	// Remembers the last image set up and its storage generation, so the parameters are sent again
	// only for another image or after its storage was made anew. The caller must have the image
	// bound on the selected unit.
	static const kaImage *configured = nullptr;
	static uint64_t configuredGeneration = 0;
	if (image == nullptr || (image == configured && image->storageGeneration == configuredGeneration)) {
		return;
	}
	// With compare mode on, a sampler would return the result of a comparison. Turned off, it
	// returns the stored depth itself, as luminance.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
	glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
	configured = image;
	configuredGeneration = image->storageGeneration;
}

// Says whether a stage could be drawn soft, without looking at cvars, the program or the depth
// copy. Both the drawer and the surface query use it, so their choice of stages stays the same.
bool RB_SoftParticleStageContractSupported(const drawSurf_s *surf, const shaderStage_t *stage) {
	if (surf == nullptr || stage == nullptr || surf->triangles == nullptr || surf->surfMaterial == nullptr) {
		return false;
	}
	if ((surf->surfFlags & drawSurf_s::DSF_EFFECT) == 0 || (surf->triangles->modeFlag & 1) == 0 || SpPacked(surf)) {
		return false;
	}
	const viewEntity_s *space = surf->entity;
	// Surfaces with a depth hack are refused: their depth is altered on purpose, so its distance
	// to the copied scene depth would mean nothing.
	if (space == nullptr || space->depthHackInView || space->modelDepthHack != 0.0f) {
		return false;
	}
	if (stage->newStage != nullptr || stage->lighting != STAGE_AMBIENT || stage->hasAlphaTest) {
		return false;
	}
	if (stage->texture.image == nullptr && stage->texture.cinematic == nullptr) {
		return false;
	}
	if (stage->texture.texgen != TEXGEN_EXPLICIT && stage->texture.texgen != TEXGEN_POT_CORRECTION) {
		return false;
	}
	const int blend = SpBlend(stage);
	const float sort = surf->surfMaterial->GetSort();
	// The fade works by weakening the colour or alpha, which only fits these two blends. The sort
	// must lie from 3 up to but not including 100, so a decal at 2 and a post-process surface at
	// 100 are both refused.
	return (blend == SP_BLEND_ALPHA || blend == SP_BLEND_ADD) && sort >= SP_SORT_FAR && sort < SP_SORT_POST_PROCESS;
}

bool RB_DrawSurfHasSoftParticleStage(const drawSurf_s *surf) {
	if (!r_softParticles.GetBool() || !glConfig.hasGlsl || surf == nullptr || surf->triangles == nullptr ||
	    surf->surfMaterial == nullptr || surf->surfMaterial->GetNumAmbientStages() <= 0) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (!RB_SoftParticleStageContractSupported(surf, stage)) {
			continue;
		}
		// With registers at hand, a stage that is switched off or invisible does not count.
		// Without them a stage that meets the contract is enough, so the answer may be true for
		// something that is not drawn in the end.
		if (surf->registers != nullptr) {
			float color[4];
			SpColor(surf, stage, color);
			if (!SpStageEnabled(surf, stage) || SpColorSkips(stage, color)) {
				continue;
			}
		}
		return true;
	}
	return false;
}

void RB_SetProgramEnvironment() {
	if (!glConfig.hasVertexPrograms) {
		return;
	}
	const viewDef_s *view = backEnd.viewDef;
	const float width = static_cast<float>(SpViewportWidth());
	const float height = static_cast<float>(SpViewportHeight());
	const kaImage *render = globalImages != nullptr ? globalImages->currentRenderImage : nullptr;
	// Parameter 0 is the share of the render copy that the viewport fills, which turns screen
	// positions into texture coordinates: 1280 of 2048 gives 0.625. It stays at 1 while the copy
	// has no size.
	float parm[4] = {1.0f, 1.0f, 0.0f, 1.0f};
	if (render != nullptr && render->opts.width > 0 && render->opts.height > 0) {
		parm[0] = width / static_cast<float>(render->opts.width);
		parm[1] = height / static_cast<float>(render->opts.height);
	}
	glProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, parm);
	if (glConfig.hasFragmentPrograms) {
		glProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, parm);
		// For fragment programs parameter 1 is one over the viewport size, turning a window
		// position into the range 0 to 1. Vertex programs use the same index for the view origin,
		// as the two targets have separate parameters.
		const float inverse[4] = {width > 0.0f ? 1.0f / width : 0.0f, height > 0.0f ? 1.0f / height : 0.0f, 0.0f,
		                          1.0f};
		glProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 1, inverse);
	}
	const float origin[4] = {view != nullptr ? view->request.origin[0] : 0.0f,
	                         view != nullptr ? view->request.origin[1] : 0.0f,
	                         view != nullptr ? view->request.origin[2] : 0.0f, 1.0f};
	glProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 1, origin);
}

void RB_SetProgramEnvironmentSpace() {
	if (!glConfig.hasVertexPrograms) {
		return;
	}
	const viewEntity_s *space = backEnd.currentSpace;
	const viewDef_s *view = backEnd.viewDef;
	if (space == nullptr || view == nullptr) {
		return;
	}
	// Vertex programs get the view origin in the entity's own space in parameter 5, so they can
	// work on untransformed vertexes.
	kaVec3 local;
	R_GlobalPointToLocal(space->modelMat, view->request.origin, local);
	const float origin[4] = {local[0], local[1], local[2], 1.0f};
	glProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 5, origin);
	// The model matrix is stored by column, so a row is made of every fourth element. The last row
	// is left out, leaving three rows in parameters 6 to 8.
	for (int row = 0; row < 3; row++) {
		const float values[4] = {space->modelMat[row], space->modelMat[row + 4], space->modelMat[row + 8],
		                         space->modelMat[row + 12]};
		glProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 6 + row, values);
	}
}

void RB_STD_T_RenderShaderPasses(const drawSurf_s *surf) {
	if (surf == nullptr || surf->surfMaterial == nullptr || surf->triangles == nullptr) {
		return;
	}
	const kaMaterial *material = surf->surfMaterial;
	const bool pbrOwned = SpSurfacePBROwned(surf);
	// A surface owned by the PBR path goes on even without ambient stages, because its environment
	// light is drawn here as well.
	if ((!pbrOwned && material->GetNumAmbientStages() <= 0) || material->IsPortalSky()) {
		return;
	}
	const viewEntity_s *space = surf->entity;
	// The matrix, winding and program space are loaded only when the entity changes. This relies
	// on the space in backEnd naming what is really loaded, which is why the walk clears it first.
	if (space != nullptr && space != backEnd.currentSpace) {
		glLoadMatrixf(space->modelViewMat);
		backEnd.currentSpace = space;
		RB_SetSurfaceWinding(space);
		if (glConfig.hasVertexPrograms) {
			RB_SetProgramEnvironmentSpace();
		}
	}
	if (r_useScissor.GetBool() && backEnd.viewDef != nullptr && !surf->clipRect.Equals(backEnd.currentScissor)) {
		backEnd.currentScissor = surf->clipRect;
		const kaScreenRect &viewport = backEnd.viewDef->viewportRect;
		// The clip rectangle is relative to the viewport and has inclusive edges: left 10 and
		// right 19 make a width of 10.
		glScissor(viewport.left + surf->clipRect.left, viewport.bottom + surf->clipRect.bottom,
		          surf->clipRect.right + 1 - surf->clipRect.left, surf->clipRect.top + 1 - surf->clipRect.bottom);
	}
	const srfTriangles_s *tri = surf->triangles;
	if (tri->numIndexes <= 0) {
		return;
	}
	// The second argument is true when the material also has stages that are not ambient.
	if (!RB_EnsurePackedClassicDrawCaches(surf, material->GetNumStages() > material->GetNumAmbientStages())) {
		return;
	}
	if (tri->vertexCacheEntry == nullptr) {
		common->Printf("RB_T_RenderShaderPasses: !tri->ambientCache\n");
		return;
	}
	if (surf->registers == nullptr) {
		return;
	}

	GL_Cull(material->GetCullType());
	const bool polygonOffset = (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) != 0;
	// No return may be added from here to the cleanup at the end, or the offset, coverage or depth
	// hack set below would leak into the next surface.
	if (polygonOffset) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset());
	}
	const bool alphaToCoverage = RB_UseAlphaToCoverage(material);
	if (alphaToCoverage) {
		glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
	bool hack = false;
	if (space != nullptr && space->depthHackInView) {
		RB_EnterWeaponDepthHack();
		hack = true;
	}
	// Runs after the weapon hack, so when both apply the model's setting is the last one made. One
	// leave at the end serves both.
	if (space != nullptr && space->modelDepthHack != 0.0f) {
		RB_EnterModelDepthHack(space->modelDepthHack);
		hack = true;
	}
	kaDrawVert *vertices = static_cast<kaDrawVert *>(const_cast<void *>(vertexCache.Position(tri->vertexCacheEntry)));
	SpLoadAmbientArrays(tri, vertices);

	if (pbrOwned) {
		RB_GLPBR_DrawEnvironment(surf);
	}
	const bool packed = SpPacked(surf);
	bool coordsReplaced = false;
	for (int i = 0; i < material->GetNumStages(); i++) {
		const shaderStage_t *stage = material->GetStage(i);
		if (!SpStageEnabled(surf, stage) || stage->lighting != STAGE_AMBIENT) {
			continue;
		}
		// The PBR path is offered the stage before the blend test. If it takes the stage as
		// emission or as a transparent layer, the classic version must not be drawn on top.
		if (pbrOwned && (RB_GLPBR_DrawEmissionStage(surf, i) || RB_GLPBR_DrawTransparentStage(surf, i))) {
			continue;
		}
		if (SpBlend(stage) == SP_BLEND_NOTHING) {
			continue;
		}
		// Puts back the arrays that an earlier stage replaced. A packed mesh reloads them for each
		// drawn stage; other meshes reload the coordinates only when the flag says so, and the
		// flag outlives stages that were skipped in between.
		if (packed) {
			SpLoadAmbientArrays(tri, vertices);
		} else if (coordsReplaced) {
			glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), RB_AmbientField(tri, vertices, 56));
		}
		coordsReplaced = false;
		if (stage->texture.texgen == TEXGEN_POT_CORRECTION && surf->texGenCoords != nullptr) {
			glTexCoordPointer(2, GL_FLOAT, 0, vertexCache.Position(surf->texGenCoords));
			coordsReplaced = true;
		}
		// The copies are made just before the first stage that reads them, so they hold what was
		// drawn up to that point. While a foreign target is current none is taken.
		if (!SpForeignTargetCurrent()) {
			if (!backEnd.currentRenderCopied && SpStageReadsCurrentRender(stage)) {
				SpCopyCurrentRender();
			}
			if (!backEnd.currentDepthCopied && RB_StageUsesCurrentDepth(stage)) {
				SpCopyCurrentDepth();
			}
		}
		if (stage->newStage != nullptr) {
			if (stage->newStage->customLighting ||
			    (r_skipNewAmbient.GetBool() && material->GetSort() < SP_SORT_POST_PROCESS)) {
				continue;
			}
			if (stage->newStage->hasGlslProgram) {
				SpGLSLStage(surf, stage, i, vertices);
			} else {
				SpARBStage(surf, stage, i, vertices);
			}
			continue;
		}
		SpFixedFunctionStage(surf, stage, i, vertices);
	}

	if (polygonOffset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	if (hack) {
		RB_LeaveDepthHack();
	}
	if (alphaToCoverage) {
		glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
}

// Returns how many entries were dealt with. Less than the count means the walk stopped at a
// post-process surface, and the caller can go on from that entry once it is ready for the scene
// copy.
int RB_STD_DrawShaderPasses(drawSurf_s **surfs, int count, rbDrawSurfFilter_t filter) {
	if (rbShaderPassWalkObserver != nullptr) {
		// Called before any test, so the observer also sees null or empty lists and passes that
		// are skipped.
		rbShaderPassWalkObserver(surfs, count, filter);
	}
	if (surfs == nullptr || count <= 0) {
		return 0;
	}
	const viewDef_s *view = backEnd.viewDef;
	// The cvar affects only views with a world, so 2D views are still drawn. The full count is
	// returned, so the caller takes the list as finished.
	if (view != nullptr && view->world != nullptr && r_skipAmbient.GetBool()) {
		return count;
	}
	RB_LogComment("---------- RB_STD_DrawShaderPasses ----------\n");
	const kaMaterial *firstMaterial = surfs[0] != nullptr ? surfs[0]->surfMaterial : nullptr;
	// The first entry decides whether this is a post-process pass. If so the scene is copied anew,
	// since what was drawn since an earlier copy must be in it.
	if (firstMaterial != nullptr && firstMaterial->GetSort() >= SP_SORT_POST_PROCESS) {
		SpReportPostProcess(surfs, count);
		if (r_skipPostProcess.GetBool()) {
			return 0;
		}
		bool usesDepth = false;
		for (int i = 0; i < count && !usesDepth; i++) {
			const kaMaterial *material = surfs[i] != nullptr ? surfs[i]->surfMaterial : nullptr;
			for (int s = 0; material != nullptr && s < material->GetNumStages() && !usesDepth; s++) {
				usesDepth = RB_StageUsesCurrentDepth(material->GetStage(s));
			}
		}
		if (SpForeignTargetCurrent()) {
			// Marked as copied though nothing was captured: this keeps the foreign picture out of
			// the copy and stops the loop below from breaking at the first post-process surface.
			backEnd.currentRenderCopied = 1;
		} else {
			SpCopyCurrentRender();
			if (usesDepth) {
				SpCopyCurrentDepth();
			}
		}
	}

	SpUnbindUnit(1);
	GL_SelectTexture(0);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	if (glConfig.hasVertexPrograms) {
		RB_SetProgramEnvironment();
	}
	// Clearing the space makes the first surface load its matrix, whatever earlier passes left in
	// GL.
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);

	int i = 0;
	for (; i < count; i++) {
		const drawSurf_s *surf = surfs[i];
		if (surf == nullptr || surf->surfMaterial == nullptr || (filter != nullptr && !filter(surf))) {
			continue;
		}
		// The clustered path must both own the decal and accept it. If submitting fails, the decal
		// falls through and is drawn here, so it is not lost.
		if (R_ModernClusteredLighting_DecalOwnsSurface(view, surf) &&
		    R_ModernGLExecutor_SubmitForwardPlusDecalSurface(view, surf)) {
			continue;
		}
		const kaMaterial *material = surf->surfMaterial;
		if (material->SuppressInSubview()) {
			continue;
		}
		// Materials flagged this way read the scene while it is still being drawn, so the copy is
		// made at the first of them and shared by the later ones.
		if ((material->GetMaterialFlags() & MTL_NEEDS_CURRENT_RENDER) != 0 &&
		    material->GetSort() < SP_SORT_POST_PROCESS && !backEnd.currentRenderCopied) {
			if (SpForeignTargetCurrent()) {
				backEnd.currentRenderCopied = 1;
			} else {
				SpCopyCurrentRender();
			}
		}
		if (material->GetSort() >= SP_SORT_POST_PROCESS && !backEnd.currentRenderCopied) {
			// Stops the walk instead of skipping the surface, so that the index returned points at
			// it.
			break;
		}
		RB_STD_T_RenderShaderPasses(surf);
	}
	GL_Cull(CULL_FRONT);
	glColor3f(1.0f, 1.0f, 1.0f);
	return i;
}

bool RB_DrawSurfIsPreFogMaterialPass(const drawSurf_s *surf) {
	if (surf == nullptr || surf->surfMaterial == nullptr ||
	    R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(backEnd.viewDef, CLASSIC_DOMAIN_GL, surf)) {
		return false;
	}
	const float sort = surf->surfMaterial->GetSort();
	// A surface with per-stage colour streams is treated as a decal whatever its sort, so the
	// decal cvar hides it too. Others go by sort: 3.5 belongs here, 4 does not.
	if (surf->stageColorCache != nullptr || (sort >= SP_SORT_DECAL && sort < SP_SORT_FAR)) {
		return !r_skipDecals.GetBool();
	}
	return sort < SP_SORT_MEDIUM;
}

bool RB_DrawSurfIsPostFogMaterialPass(const drawSurf_s *surf) {
	if (surf == nullptr || surf->surfMaterial == nullptr ||
	    R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(backEnd.viewDef, CLASSIC_DOMAIN_GL, surf)) {
		return false;
	}
	const float sort = surf->surfMaterial->GetSort();
	return sort >= SP_SORT_MEDIUM && sort < SP_SORT_POST_PROCESS;
}

bool RB_DrawSurfNeedsLegacyFeedback(const drawSurf_s *surf) {
	if (surf == nullptr || surf->surfMaterial == nullptr) {
		return false;
	}
	const kaMaterial *material = surf->surfMaterial;
	// True for surfaces that depend on this path's copies of the scene or on a subview: soft
	// particles need the depth, flagged materials the colour.
	return RB_DrawSurfHasSoftParticleStage(surf) || (material->GetMaterialFlags() & MTL_NEEDS_CURRENT_RENDER) != 0 ||
	       material->HasSubview() || material->GetSort() == MATERIAL_SORT_SUBVIEW;
}

bool RB_DrawSurfNeedsPreFogLegacyFeedback(const drawSurf_s *surf) {
	return RB_DrawSurfIsPreFogMaterialPass(surf) && RB_DrawSurfNeedsLegacyFeedback(surf);
}

bool RB_DrawSurfNeedsPostFogLegacyFeedback(const drawSurf_s *surf) {
	return RB_DrawSurfIsPostFogMaterialPass(surf) && RB_DrawSurfNeedsLegacyFeedback(surf);
}
