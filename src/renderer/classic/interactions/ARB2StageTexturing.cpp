/*
 * Sets up and tears down the GL state for drawing one material stage on a surface whose vertexes
 * are packed MD5R data. RB_ARB2_PrepareStageTexturing finds the packed buffer, picks a program
 * from the stage's texture generation, checks the streams, binds arrays and programs, loads the
 * parameters and, last of all, records the surface in g_packedStageSurf. The draw follows, and
 * RB_ARB2_DisableStageTexturing then undoes the state. The checks come before any GL call, so a
 * surface refused by them leaves GL as it was.
 */
#include "renderer/classic/interactions/ARB2StageTexturing.h"

#include <GL/glew.h>

#include <algorithm>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/PackedMD5RBatches.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

void (*glSelectTextureNoClientObserver)(int unit) = nullptr;

// Switches only the server's active unit and leaves the client unit alone, so texture coordinate
// array calls still go to the unit selected before. The unit is recorded even when GL is not
// initialised, and it is not range checked.
void GL_SelectTextureNoClient(int unit) {
	// Filtering trusts currentTextureUnit, so code that changes the active unit behind its back
	// would make this skip a switch that is needed.
	if (backEnd.currentTextureUnit == unit && r_useRedundantStateFiltering.GetBool()) {
		return;
	}
	backEnd.currentTextureUnit = unit;
	if (glSelectTextureNoClientObserver != nullptr) {
		glSelectTextureNoClientObserver(unit);
	}
	if (glConfig.isInitialized && glActiveTextureARB != nullptr) {
		glActiveTextureARB(GL_TEXTURE0_ARB + unit);
		R_NoteActiveTextureUnit(unit);
	}
	RB_LogComment("glActiveTextureARB( %i )\n", unit);
}

namespace {

// Base ids of the packed stage program families; format f binds base + f.
const GLuint PROG_MD5R_STDTEX = 27;
// The bases lie three apart, one id for each vertex format 0 to 2: a reflect-cube stage on format
// 2 binds 36 + 2 = 38, just below the next family at 39. A fourth format would run into the
// neighbouring family.
const GLuint PROG_MD5R_SKYBOX = 30;
const GLuint PROG_MD5R_ENV_NORMAL = 33;
const GLuint PROG_MD5R_ENV_REFLECT = 36;
const GLuint PROG_MD5R_ENV_BUMP = 39;
// A single program shared by all formats, so no format is added to this id.
const GLuint PROG_BUMPY_ENVIRONMENT_FRAGMENT = 13;

const int PARM_SKYBOX_VIEW_ORIGIN = 80;
// The first of three consecutive slots, filled as base + i; PARM_MODEL_MATRIX works the same way.
const int PARM_SKYBOX_ROWS = 81;
const int PARM_TEXTURE_MATRIX_S = 85;
const int PARM_TEXTURE_MATRIX_T = 86;
const int PARM_MODEL_MATRIX = 87;
const int PARM_COLOR_MODULATE = 91;
const int PARM_COLOR_ADD = 92;

const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// What a texture coordinate generation draws with.
struct stageProgram_t {
	GLuint baseId;
	const char *label;
	bool texCoords;
	bool normals;
	// Tangents bring binormals with them on formats 0 and 1; format 2 goes without a binormal
	// stream.
	bool tangents;
	bool reflect; // loads the local view origin
	bool bumpy;   // adds the bumpy environment fragment program and the model matrix rows
	bool skybox;  // loads the packed texture-generation record
	bool textureMatrix;
};

const stageProgram_t stdTexProgram = {PROG_MD5R_STDTEX, "packed stage texturing vertex program", true, false, false,
                                      false, false, false, true};
const stageProgram_t envNormalProgram = {PROG_MD5R_ENV_NORMAL, "packed diffuse-cube stage vertex program", false,
                                         true, false, false, false, false, false};
const stageProgram_t envReflectProgram = {PROG_MD5R_ENV_REFLECT, "packed reflect-cube stage vertex program", false,
                                          true, false, true, false, false, false};
// Reads every optional stream and both extra parameter sets, the view origin and the model matrix,
// yet loads no texture matrix rows.
const stageProgram_t envBumpProgram = {PROG_MD5R_ENV_BUMP, "packed bumpy reflect-cube stage vertex program", true,
                                       true, true, true, true, false, false};
const stageProgram_t skyboxProgram = {PROG_MD5R_SKYBOX, "packed skybox stage vertex program", false, false, false,
                                      false, false, true, false};

// The program of a generation, or null when the stage is not prepared here ("screen" and values
// the material never stores).
const stageProgram_t *ProgramForGeneration(int texgen, bool materialHasBump) {
	switch (texgen) {
		case TEXGEN_EXPLICIT:
		case TEXGEN_POT_CORRECTION:
		case TEXGEN_SCREEN2:
		case TEXGEN_GLASS_WARP: return &stdTexProgram;
		case TEXGEN_DIFFUSE_CUBE: return &envNormalProgram;
		// A bump stage anywhere in the material moves a reflect-cube stage to the bumpy program,
		// which also occupies texture unit 1. RB_ARB2_DisableStageTexturing repeats this test to
		// know when to empty that unit.
		case TEXGEN_REFLECT_CUBE: return materialHasBump ? &envBumpProgram : &envReflectProgram;
		case TEXGEN_SKYBOX:
		case TEXGEN_WOBBLE_SKY: return &skyboxProgram;
		default: return nullptr;
	}
}

const shaderStage_t *MaterialBumpStage(const drawSurf_s *surf) {
	return surf != nullptr && surf->surfMaterial != nullptr ? surf->surfMaterial->GetBumpStage() : nullptr;
}

// These pointers are null when the driver lacks the extension, and calling one would crash, so
// they are tested before any array or parameter is touched.
bool EntryPointsAvailable() {
	return glVertexAttribPointerARB != nullptr && glEnableVertexAttribArrayARB != nullptr &&
	       glDisableVertexAttribArrayARB != nullptr && glProgramEnvParameter4fARB != nullptr;
}

void EnvParameter(int index, const float v[4]) {
	glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, index, v[0], v[1], v[2], v[3]);
}

void EnvParameter(int index, float x, float y, float z, float w) {
	glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, index, x, y, z, w);
}

// The data pointer is a client address, which GL honours only while no array buffer is bound;
// BindStageArrays unbinds it first.
void Attribute(GLuint index, int size, GLenum type, bool normalized, int stride, const void *data) {
	glVertexAttribPointerARB(index, size, type, normalized ? GL_TRUE : GL_FALSE, stride, data);
	glEnableVertexAttribArrayARB(index);
}

// Every stream the program reads covers the buffer's vertexes, or the driver would read past one.
bool ArrayCountsMatch(const moMD5RVertexBufferDesc &vb, int format, const stageProgram_t &program) {
	const int n = vb.numVertices;
	// An empty buffer is refused here, so the later tests compare against a positive count.
	if (n <= 0 || vb.positions.Num() != n) {
		return false;
	}
	// Format 1 needs blend indexes, and format 2 needs weights as well. For 100 vertexes in format
	// 2 with the bumpy program, positions, indexes, weights, coordinates, normals and tangents
	// must each hold 100 entries, while binormals are not looked at. Colours are left out because
	// BindStageArrays copes without them.
	if (format >= 1 && vb.blendIndices.Num() != n) {
		return false;
	}
	if (format == 2 && vb.blendWeights.Num() != n) {
		return false;
	}
	if (program.texCoords && vb.texCoords[0].Num() != n) {
		return false;
	}
	if (program.normals && vb.normals.Num() != n) {
		return false;
	}
	if (program.tangents && (vb.tangents.Num() != n || (format <= 1 && vb.binormals.Num() != n))) {
		return false;
	}
	return true;
}

// True when the colour array was pointed at the buffer's colours.
bool BindStageArrays(const moMD5RVertexBufferDesc &vb, int format, const stageProgram_t &program, bool vertexColor) {
	// The arrays below are client memory; with a buffer still bound, GL would read their addresses
	// as offsets into it.
	vertexCache.BindArrayBuffer(0);
	const moMD5RVertexFormatDesc &desc = vb.vertexFormat;
	// A missing or swizzled position is read as three floats; otherwise the declared dimension is
	// held to the 2 to 4 that glVertexPointer accepts, so 1 becomes 2. The stride stays at 16
	// bytes whatever the size.
	const int positionSize = (!desc.hasPosition || desc.positionSwizzled) ? 3 : std::clamp(desc.positionDimension, 2, 4);
	glVertexPointer(positionSize, GL_FLOAT, 16, vb.positions.Ptr());

	const bool colorArray = vertexColor && vb.diffuseColors.Num() == vb.numVertices;
	if (colorArray) {
		glColorPointer(4, GL_UNSIGNED_BYTE, 4, vb.diffuseColors.Ptr());
		glEnableClientState(GL_COLOR_ARRAY);
	} else {
		glDisableClientState(GL_COLOR_ARRAY);
		if (vertexColor) {
			// The programs multiply the current colour in place of the missing array.
			glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
		}
	}

	if (program.texCoords) {
		Attribute(8, 2, GL_FLOAT, false, 16, vb.texCoords[0].Ptr());
	} else {
		// Streams the program does not read are switched off explicitly, since one left on from an
		// earlier stage would still be fetched for this draw from its old pointer.
		glDisableVertexAttribArrayARB(8);
	}
	if (program.normals) {
		Attribute(2, 3, GL_FLOAT, false, 12, vb.normals.Ptr());
	} else {
		glDisableVertexAttribArrayARB(2);
	}
	if (program.tangents) {
		Attribute(6, 3, GL_FLOAT, false, 12, vb.tangents.Ptr());
		if (format <= 1) {
			Attribute(7, 3, GL_FLOAT, false, 12, vb.binormals.Ptr());
		} else {
			glDisableVertexAttribArrayARB(7);
		}
	} else {
		glDisableVertexAttribArrayARB(6);
		glDisableVertexAttribArrayARB(7);
	}

	// The blend streams follow the format whatever the program.
	if (format >= 1) {
		// Normalised bytes reach the program as fractions: index 3 arrives as 3/255, so the
		// program has to scale it back before using it. The weights below are plain floats.
		Attribute(1, 4, GL_UNSIGNED_BYTE, true, 4, vb.blendIndices.Ptr());
	} else {
		glDisableVertexAttribArrayARB(1);
	}
	if (format == 2) {
		Attribute(5, 4, GL_FLOAT, false, 16, vb.blendWeights.Ptr());
	} else {
		glDisableVertexAttribArrayARB(5);
	}
	return colorArray;
}

// Binds the vertex program (and the bumpy fragment program with its bump image); false when the
// vertex program does not bind.
bool BindStagePrograms(const stageProgram_t &program, const shaderStage_t *bumpStage, int format) {
	// The bump image goes on unit 1, and unit 0 is selected again so that the caller's own binds
	// land where it expects.
	if (program.bumpy) {
		GL_SelectTexture(1);
		if (bumpStage != nullptr && bumpStage->texture.image != nullptr) {
			bumpStage->texture.image->Bind();
		}
		GL_SelectTexture(0);
		if (R_BindARBProgram(GL_FRAGMENT_PROGRAM_ARB, PROG_BUMPY_ENVIRONMENT_FRAGMENT,
		                     "packed reflect-cube stage fragment program", false)) {
			glEnable(GL_FRAGMENT_PROGRAM_ARB);
		}
	}
	// Only this bind decides the result. On failure the fragment program is switched off again, so
	// that it does not shade the caller's fallback draw.
	if (!R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, program.baseId + GLuint(format), program.label, false)) {
		if (program.bumpy) {
			glDisable(GL_FRAGMENT_PROGRAM_ARB);
		}
		return false;
	}
	glEnable(GL_VERTEX_PROGRAM_ARB);
	return true;
}

void LoadTextureMatrixRows(const shaderStage_t *stage, const drawSurf_s *surf) {
	if (!stage->texture.hasMatrix) {
		EnvParameter(PARM_TEXTURE_MATRIX_S, RB_ARB2_MD5RIdentityTextureMatrixRows[0]);
		EnvParameter(PARM_TEXTURE_MATRIX_T, RB_ARB2_MD5RIdentityTextureMatrixRows[1]);
		return;
	}
	float m[16];
	RB_GetShaderTextureMatrix(surf->registers, &stage->texture, m);
	// The matrix is stored by columns, so a row is every fourth element and the translation sits
	// in m[12] and m[13]. A shift of 0.5 along S with no scaling gives the row (1, 0, 0, 0.5),
	// which turns s into s + 0.5, because a two-component attribute has w = 1.
	EnvParameter(PARM_TEXTURE_MATRIX_S, m[0], m[4], m[8], m[12]);
	EnvParameter(PARM_TEXTURE_MATRIX_T, m[1], m[5], m[9], m[13]);
}

} // namespace

void RB_ARB2_LoadMD5RStageColor(const shaderStage_t *stage, const drawSurf_s *surf, bool depthPass) {
	if (stage == nullptr || surf == nullptr || surf->registers == nullptr || glProgramEnvParameter4fARB == nullptr) {
		return;
	}
	const float *registers = surf->registers;
	// Multiplying by zero removes the vertex colour, so a register alpha of 0.5 comes out as (0,
	// 0, 0, 0.5) whatever the vertexes hold.
	if (depthPass) {
		EnvParameter(PARM_COLOR_MODULATE, zero);
		// Any mode but ignore passes the vertex colour through unchanged: times one, plus zero.
		// The stage's registers are not read in this branch.
		EnvParameter(PARM_COLOR_ADD, 0.0f, 0.0f, 0.0f, registers[stage->colorRegisters[3]]);
	} else if (stage->vertexColor != VERTEX_COLOR_IGNORE) {
		EnvParameter(PARM_COLOR_MODULATE, one);
		EnvParameter(PARM_COLOR_ADD, zero);
	} else {
		EnvParameter(PARM_COLOR_MODULATE, zero);
		EnvParameter(PARM_COLOR_ADD, registers[stage->colorRegisters[0]], registers[stage->colorRegisters[1]],
		             registers[stage->colorRegisters[2]], registers[stage->colorRegisters[3]]);
	}
}

void RB_ARB2_PrepareStageTexturing(const shaderStage_t *stage, const drawSurf_s *surf, bool depthPass) {
	const moMD5RVertexBufferDesc *vb =
	    surf != nullptr && surf->triangles != nullptr ? R_MD5R_GetDrawVertexBufferForTri(surf->triangles) : nullptr;
	// Cleared before the first refusal, so an early return cannot leave the record of an earlier
	// surface looking like success for this one.
	g_packedStageSurf = nullptr;
	g_packedStageVertexFormatIndex = -1;
	// A null surface also ends here, because it never gets a buffer; the code below can use surf
	// without testing it.
	if (vb == nullptr) {
		return;
	}
	const int format = RB_ARB2_GetMD5RVertexFormatIndex(*vb);
	// The colour and the texture matrix come from the surface's evaluated registers.
	if (format < 0 || format > 2 || stage == nullptr || surf->registers == nullptr || !EntryPointsAvailable()) {
		return;
	}

	const shaderStage_t *bumpStage = MaterialBumpStage(surf);
	const stageProgram_t *program = ProgramForGeneration(stage->texture.texgen, bumpStage != nullptr);
	// The sky box reads its rows and origin from texGenTransform, so without that record it cannot
	// be prepared.
	if (program == nullptr || (program->skybox && surf->texGenTransform == nullptr)) {
		return;
	}
	// The depth pass takes nothing but alpha from the registers, so the colour array is not bound
	// even when the stage asks for vertex colours.
	const bool vertexColor = !depthPass && stage->vertexColor != VERTEX_COLOR_IGNORE;

	if (!RB_ARB2_CanDrawPackedMD5RStageBatches(surf, format) || !ArrayCountsMatch(*vb, format, *program)) {
		return;
	}
	const bool colorArray = BindStageArrays(*vb, format, *program, vertexColor);

	if (stage->privatePolygonOffset != 0.0f) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		// The stage's offset scales the units only: with r_offsetUnits at 2 and a stage offset of
		// 3, GL gets 6 units, while the factor is used as it is.
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * stage->privatePolygonOffset);
	}

	if (!BindStagePrograms(*program, bumpStage, format)) {
		RB_ARB2_UnbindPackedMD5RStageVertexData();
		// The caller draws the surface its own way: a colour array left pointing at the packed
		// colours would be read at that draw's indexes.
		if (colorArray) {
			glDisableClientState(GL_COLOR_ARRAY);
		}
		return;
	}

	RB_ARB2_LoadMD5RStageColor(stage, surf, depthPass);
	RB_ARB2_LoadMD5RMVPMatrix(surf);
	if (program->reflect) {
		RB_ARB2_LoadMD5RLocalViewOrigin(surf);
	}
	if (program->bumpy && surf->entity != nullptr) {
		const float *m = surf->entity->modelMat;
		// Turns the column-stored matrix into rows: row 0 is m[0], m[4], m[8], m[12], so the
		// translation ends up in w. The fourth row is not sent.
		for (int i = 0; i < 3; i++) {
			EnvParameter(PARM_MODEL_MATRIX + i, m[i], m[i + 4], m[i + 8], m[i + 12]);
		}
	}
	if (program->skybox) {
		// The record holds at least sixteen floats: three rows of four, then the view origin from
		// element 12 on.
		const float *record = surf->texGenTransform;
		EnvParameter(PARM_SKYBOX_VIEW_ORIGIN, record + 12);
		for (int i = 0; i < 3; i++) {
			EnvParameter(PARM_SKYBOX_ROWS + i, record + 4 * i);
		}
	}
	if (program->textureMatrix) {
		LoadTextureMatrixRows(stage, surf);
	}

	// Written only after everything is bound and loaded, because the packed draw takes a match
	// here as proof that the surface is ready.
	g_packedStageSurf = surf;
	g_packedStageVertexFormatIndex = format;
}

void RB_ARB2_DisableStageTexturing(const shaderStage_t *stage, const drawSurf_s *surf) {
	const kaMaterial *material = surf != nullptr ? surf->surfMaterial : nullptr;
	// A material-wide offset stays with the material's own passes.
	if (stage != nullptr && stage->privatePolygonOffset != 0.0f &&
	    (material == nullptr || (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) == 0)) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	// Drops the record only if it belongs to this surface; undoing an unpacked surface leaves
	// another one's preparation alone.
	if (surf != nullptr && surf == g_packedStageSurf) {
		RB_ARB2_ClearPreparedPackedMD5RDraw();
	}
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	// This runs for unpacked surfaces too, where nothing has checked that the entry point exists.
	if (glBindProgramARB != nullptr) {
		glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
	}
	vertexCache.BindArrayBuffer(0);
	vertexCache.UnbindIndex();
	// The same test that chose the bumpy program, so the bump image does not stay on unit 1 for
	// later draws. Unit 0 is selected again afterwards, as in BindStagePrograms.
	if (stage != nullptr && stage->texture.texgen == TEXGEN_REFLECT_CUBE && MaterialBumpStage(surf) != nullptr) {
		GL_SelectTexture(1);
		if (globalImages != nullptr) {
			globalImages->BindNull();
		}
		GL_SelectTexture(0);
	}
}
