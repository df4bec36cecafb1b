/*
 * Sets up and takes down the texture coordinates, matrices, polygon offset and ARB programs that
 * one material stage needs around its draw. RB_PrepareStageTexturing picks a path by the stage's
 * texgen, and RB_FinishStageTexturing walks the same choice to put the GL state back, so the two
 * calls must get the same stage, surface and vertexes. Packed surfaces leave early for the ARB2
 * versions of both steps. The work is done on global GL state, with the helpers that switch
 * texture units returning to unit 0 when they succeed.
 */
#include "renderer/draw/view/StageTexturing.h"

#include <GL/glew.h>

#include <cstddef>

#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/interactions/ARB2StageTexturing.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const GLuint PROG_ENVIRONMENT_VERTEX = 2;
const GLuint PROG_BUMPY_ENVIRONMENT_VERTEX = 3;
const GLuint PROG_ENVIRONMENT_FRAGMENT = 12;
const GLuint PROG_BUMPY_ENVIRONMENT_FRAGMENT = 13;
const GLuint PROG_GLASSWARP_FRAGMENT = 18;

// Vertex attributes of the environment programs.
const GLuint ATTRIB_TANGENT = 9;
const GLuint ATTRIB_BITANGENT = 10;

// Stands in for a missing entity or view matrix, and resets a texture matrix after a stage.
const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool IsARB2() { return tr.backEndRenderer == BACKEND_ARB2; }

// Tests each link of the chain, so a surface without triangles counts as not packed.
bool IsPacked(const drawSurf_s *surf) {
	return surf != nullptr && surf->triangles != nullptr && surf->triangles->packedMeshRef != nullptr;
}

const shaderStage_t *BumpStage(const drawSurf_s *surf) {
	return surf->surfMaterial != nullptr ? surf->surfMaterial->GetBumpStage() : nullptr;
}

// A field of the ambient vertexes, rebound: a stage's generated coordinates may be bound now.
const void *At(const drawSurf_s *surf, const kaDrawVert *vertices, size_t offset) {
	return RB_AmbientField(surf->triangles, vertices, offset);
}

// Acts on the selected texture unit and leaves the matrix mode at modelview.
void LoadTextureMatrix(const float m[16]) {
	glMatrixMode(GL_TEXTURE);
	glLoadMatrixf(m);
	glMatrixMode(GL_MODELVIEW);
}

void SelectUnit(int unit) { GL_SelectTextureNoClient(unit); }

void BindNullImage() {
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
}

void BindImage(kaImage *image) {
	if (image != nullptr) {
		image->Bind();
	}
}

// The clip-space x, y and w of the surface's vertexes as S, T and Q, so a projective lookup lands
// on the screen position.
void ScreenTexGen(const drawSurf_s *surf) {
	const viewDef_s *view = backEnd.viewDef;
	const float *modelView = surf->entity != nullptr ? surf->entity->modelViewMat : identity;
	float mat[16];
	// The product is column-major and takes object space to clip space, so a row is read with a
	// stride of four: elements 0, 4, 8 and 12 give clip x. If both matrices are identity, S is the
	// object x, T is the object y and Q is 1.
	myGlMultMatrix(modelView, view != nullptr ? view->projectionMat : identity, mat);
	const float s[4] = {mat[0], mat[4], mat[8], mat[12]};
	const float t[4] = {mat[1], mat[5], mat[9], mat[13]};
	const float q[4] = {mat[3], mat[7], mat[11], mat[15]};
	// Object planes take effect in object-linear generation mode, which is not set here and so
	// must already be in force on the selected unit.
	glTexGenfv(GL_S, GL_OBJECT_PLANE, s);
	glTexGenfv(GL_T, GL_OBJECT_PLANE, t);
	glTexGenfv(GL_Q, GL_OBJECT_PLANE, q);
	glEnable(GL_TEXTURE_GEN_S);
	glEnable(GL_TEXTURE_GEN_T);
	glEnable(GL_TEXTURE_GEN_Q);
}

void DisableScreenTexGen() {
	glDisable(GL_TEXTURE_GEN_S);
	glDisable(GL_TEXTURE_GEN_T);
	glDisable(GL_TEXTURE_GEN_Q);
}

void NormalArray(const drawSurf_s *surf, const kaDrawVert *vertices) {
	glNormalPointer(GL_FLOAT, sizeof(kaDrawVert), At(surf, vertices, offsetof(kaDrawVert, normal)));
	glEnableClientState(GL_NORMAL_ARRAY);
}

// Stops at the first failure: if the fragment program does not bind, the vertex program is not
// tried. Binding does not enable either target; the caller does that once both have succeeded.
bool BindProgramPair(GLuint fragment, const char *fragmentLabel, GLuint vertex, const char *vertexLabel) {
	return R_BindARBProgram(GL_FRAGMENT_PROGRAM_ARB, fragment, fragmentLabel, false) &&
	       R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, vertex, vertexLabel, false);
}

// Without ARB2 this reports success and sets nothing up. The program is bound before any unit is
// switched, so a failure returns with the unit selection unchanged.
bool PrepareGlassWarp(const drawSurf_s *surf) {
	if (!IsARB2()) {
		return true;
	}
	if (!R_BindARBProgram(GL_FRAGMENT_PROGRAM_ARB, PROG_GLASSWARP_FRAGMENT, "glasswarp fragment program", false)) {
		return false;
	}
	glEnable(GL_FRAGMENT_PROGRAM_ARB);
	SelectUnit(2);
	BindImage(globalImages != nullptr ? globalImages->scratchImage : nullptr);
	SelectUnit(1);
	BindImage(globalImages != nullptr ? globalImages->scratchImage2 : nullptr);
	// Texture generation is state of the selected unit, so this has to run while unit 1 is still
	// selected.
	ScreenTexGen(surf);
	SelectUnit(0);
	return true;
}

// Without ARB2 the reflection comes from generated coordinates fed by the normals. With ARB2, a
// bump stage in the material selects the bumpy pair, which also needs the bump image on unit 1 and
// both tangents as vertex attributes; otherwise the normals alone are added.
bool PrepareReflect(const drawSurf_s *surf, const kaDrawVert *vertices) {
	if (!IsARB2()) {
		RB_EnableReflectionTexGen(At(surf, vertices, offsetof(kaDrawVert, normal)));
		return true;
	}
	const shaderStage_t *bump = BumpStage(surf);
	if (bump != nullptr) {
		if (!BindProgramPair(PROG_BUMPY_ENVIRONMENT_FRAGMENT, "bumpy environment fragment program",
		                     PROG_BUMPY_ENVIRONMENT_VERTEX, "bumpy environment vertex program")) {
			return false;
		}
		SelectUnit(1);
		BindImage(bump->texture.image);
		SelectUnit(0);
		NormalArray(surf, vertices);
		glVertexAttribPointerARB(ATTRIB_BITANGENT, 3, GL_FLOAT, GL_FALSE, sizeof(kaDrawVert),
		                         At(surf, vertices, offsetof(kaDrawVert, tangents[1])));
		glEnableVertexAttribArrayARB(ATTRIB_BITANGENT);
		glVertexAttribPointerARB(ATTRIB_TANGENT, 3, GL_FLOAT, GL_FALSE, sizeof(kaDrawVert),
		                         At(surf, vertices, offsetof(kaDrawVert, tangents[0])));
		glEnableVertexAttribArrayARB(ATTRIB_TANGENT);
	} else {
		if (!BindProgramPair(PROG_ENVIRONMENT_FRAGMENT, "environment fragment program", PROG_ENVIRONMENT_VERTEX,
		                     "environment vertex program")) {
			return false;
		}
		NormalArray(surf, vertices);
	}
	glEnable(GL_FRAGMENT_PROGRAM_ARB);
	glEnable(GL_VERTEX_PROGRAM_ARB);
	return true;
}

// Asks for the bump stage again to learn which path was prepared, so the surface's material must
// not change between the two calls.
void FinishReflect(const drawSurf_s *surf) {
	if (!IsARB2()) {
		RB_DisableReflectionTexGen();
		return;
	}
	if (BumpStage(surf) != nullptr) {
		SelectUnit(1);
		BindNullImage();
		SelectUnit(0);
		// The extension's entry points are pointers that stay null when it is not loaded.
		if (glDisableVertexAttribArrayARB != nullptr) {
			glDisableVertexAttribArrayARB(ATTRIB_TANGENT);
			glDisableVertexAttribArrayARB(ATTRIB_BITANGENT);
		}
	}
	glDisableClientState(GL_NORMAL_ARRAY);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	if (glBindProgramARB != nullptr) {
		glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
	}
}

void FinishGlassWarp(const shaderStage_t *stage) {
	if (!IsARB2()) {
		return;
	}
	SelectUnit(2);
	BindNullImage();
	SelectUnit(1);
	if (stage->texture.hasMatrix) {
		LoadTextureMatrix(identity);
	}
	// Still on unit 1, where the preparation turned generation on.
	DisableScreenTexGen();
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	BindNullImage();
	SelectUnit(0);
}

} // namespace

// Returns false for a null stage or surface, or when a needed ARB program does not bind. The flag
// is passed on for packed surfaces and has no effect on others.
bool RB_PrepareStageTexturing(const shaderStage_t *stage, const drawSurf_s *surf, kaDrawVert *ambientVertices,
                              bool packedFlag) {
	if (stage == nullptr || surf == nullptr) {
		return false;
	}
	if (IsPacked(surf)) {
		if (IsARB2()) {
			RB_ARB2_PrepareStageTexturing(stage, surf, packedFlag);
		}
		return true;
	}
	if (stage->privatePolygonOffset != 0.0f) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		// The stage's value scales the units but not the factor: with r_offsetUnits at 10 and a
		// stage value of 2, the units become 20.
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * stage->privatePolygonOffset);
	}
	if (stage->texture.hasMatrix) {
		// Loaded before the switch, while the caller's unit is still selected, because the glass
		// warp and reflection paths change units.
		RB_LoadShaderTextureMatrix(surf->registers, &stage->texture);
	}
	switch (stage->texture.texgen) {
	case TEXGEN_DIFFUSE_CUBE:
		// The normal serves as a three-component cube map direction.
		glTexCoordPointer(3, GL_FLOAT, sizeof(kaDrawVert), At(surf, ambientVertices, offsetof(kaDrawVert, normal)));
		break;
	case TEXGEN_SKYBOX:
	case TEXGEN_WOBBLE_SKY:
		if (surf->texGenCoords != nullptr) {
			// These coordinates are a separate, tightly packed array of three floats per vertex,
			// hence the stride of 0. When there are none, the current pointer stays.
			glTexCoordPointer(3, GL_FLOAT, 0, vertexCache.Position(surf->texGenCoords));
		}
		break;
	case TEXGEN_SCREEN:
	case TEXGEN_SCREEN2: ScreenTexGen(surf); break;
	case TEXGEN_GLASS_WARP: return PrepareGlassWarp(surf);
	case TEXGEN_REFLECT_CUBE: return PrepareReflect(surf, ambientVertices);
	// Other texgens keep the texture coordinate pointer that is already set.
	default: break;
	}
	return true;
}

// Undoes the preparation in the same cases. Null arguments are ignored.
void RB_FinishStageTexturing(const shaderStage_t *stage, const drawSurf_s *surf, kaDrawVert *ambientVertices) {
	if (stage == nullptr || surf == nullptr) {
		return;
	}
	if (IsPacked(surf)) {
		RB_ARB2_DisableStageTexturing(stage, surf);
		return;
	}
	const kaMaterial *material = surf->surfMaterial;
	// A material-wide offset stays on for the material's own passes.
	if (stage->privatePolygonOffset != 0.0f &&
	    (material == nullptr || (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) == 0)) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	switch (stage->texture.texgen) {
	case TEXGEN_DIFFUSE_CUBE:
	case TEXGEN_SKYBOX:
	case TEXGEN_WOBBLE_SKY:
		// Back to the two-component coordinates in the vertexes, since later stages with a plain
		// texgen do not set the pointer themselves.
		glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), At(surf, ambientVertices, offsetof(kaDrawVert, st)));
		break;
	case TEXGEN_SCREEN:
	case TEXGEN_SCREEN2: DisableScreenTexGen(); break;
	case TEXGEN_GLASS_WARP: FinishGlassWarp(stage); break;
	case TEXGEN_REFLECT_CUBE: FinishReflect(surf); break;
	default: break;
	}
	// Comes after the switch, whose glass warp and bumpy reflection cases end on unit 0, so the
	// reset reaches the stage's own unit and not unit 1.
	if (stage->texture.hasMatrix) {
		LoadTextureMatrix(identity);
	}
}
