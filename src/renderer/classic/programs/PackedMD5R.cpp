/*
 * Draws packed MD5R meshes batch by batch from vertex and index arrays in client memory, for the
 * depth, fog and stencil shadow passes and for material stages. Depth, fog and stage draws go
 * through a prepare step that checks the buffers, points the vertex arrays at them and records the
 * surface and its format in globals; a batch draw then accepts only the triangles of that recorded
 * surface, and a clear step undoes the setup. Shadow volumes skip that handshake and are checked
 * and drawn in one go. When the packed route cannot draw, the depth, fog and shadow passes fall
 * back to the vertex cache under the family's first program. Matrices, origins and fog planes
 * reach the programs as environment parameters, loaded per surface because most of them are in the
 * surface's own space.
 */
#include "renderer/classic/programs/PackedMD5R.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/draw/view/FogTexGen.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/PackedMD5RBatches.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

// Each pair is filled in only after a prepare has succeeded, and is put back to null and -1 by the
// matching clear or at the start of the next prepare. The surface is borrowed, so it has to
// outlive the draw.
const drawSurf_s *g_packedStageSurf = nullptr;
int g_packedStageVertexFormatIndex = -1;
const drawSurf_s *g_packedDirectDrawSurf = nullptr;
int g_packedDirectDrawVertexFormatIndex = -1;

namespace {

// Program ids of the packed families; the variant of format f is the first id + f.
const GLuint PROG_MD5R_DEPTH = 24;
// With formats 0 to 2 this family takes 42, 43 and 44, directly below the fog family at 45 to 47.
// A format index of 3 would bind the first fog program here.
const GLuint PROG_MD5R_SHADOW = 42;
const GLuint PROG_MD5R_FOG = 45;
const GLuint PROG_SHADOW = 5;
const GLuint PROG_STENCIL_SHADOW_DEBUG = 251;

// Environment parameters of the packed vertex programs.
const int PARM_MVP = 75;
// A matrix takes one parameter per row, so the blocks must not overlap: the MVP fills 75 to 78,
// the projection 81 to 84, the three model-view rows 87 to 89 and the fog planes 93 to 96.
const int PARM_LIGHT_ORIGIN = 79;
const int PARM_VIEW_ORIGIN = 80;
const int PARM_PROJECTION = 81;
const int PARM_MODEL_VIEW = 87;
const int PARM_FOG_PLANES = 93;

// GLEW leaves an entry point null when the driver does not offer it, so the pointer itself is the
// test.
bool EnvParametersAvailable() { return glProgramEnvParameter4fARB != nullptr; }

// Formats above 0 carry joint data in generic attributes and need all three calls; format 0 direct
// and shadow draws do without them.
bool AttributesAvailable() {
	return glVertexAttribPointerARB != nullptr && glEnableVertexAttribArrayARB != nullptr &&
	       glDisableVertexAttribArrayARB != nullptr;
}

void EnvParameter(int index, float x, float y, float z, float w) {
	if (EnvParametersAvailable()) {
		glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, index, x, y, z, w);
	}
}

// Rows of a column-major matrix: row i is elements i, 4+i, 8+i and 12+i.
void EnvMatrixRows(int first, const float m[16], int rows) {
	for (int i = 0; i < rows; i++) {
		EnvParameter(first + i, m[i], m[4 + i], m[8 + i], m[12 + i]);
	}
}

// The joint attributes the format's bind enabled.
void DisableJointAttributes(int format) {
	// Attribute 5 holds the blend weights, which only format 2 has, and attribute 1 the blend
	// indices of formats 1 and 2. Format 0 or -1 leaves both alone.
	if (format == 2) {
		GL_DisableVertexAttribArray(5);
	}
	if (format >= 1) {
		GL_DisableVertexAttribArray(1);
	}
}

// Goes to the GL directly because the program table never matches id 0.
void BindVertexProgramZero() {
	if (glBindProgramARB != nullptr) {
		glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
	}
}

// Passes reportAlways as false: callers here have another way to draw, so a failed bind warns only
// at r_shaderReport 2 or more.
bool BindVertexProgram(GLuint id, const char *label) {
	return R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, id, label, false);
}

void UnbindVertexProgram() {
	BindVertexProgramZero();
	glDisable(GL_VERTEX_PROGRAM_ARB);
}

// glVertexPointer accepts only 2, 3 or 4 components, hence the clamp. A swizzled or absent
// position counts as 3 whatever its declared dimension.
int PositionSize(const moMD5RVertexFormatDesc &format) {
	return (!format.hasPosition || format.positionSwizzled) ? 3 : std::clamp(format.positionDimension, 2, 4);
}

// Limits only what is sent to the GL; the performance counters are still raised by the full count.
int DrawnCount(int count) { return r_singleTriangle.GetBool() ? std::min(count, 3) : count; }

// A packed surface's draw buffer and its format, when the batches can be drawn from it.
const moMD5RVertexBufferDesc *DrawableBuffer(const drawSurf_s *surf, int &format) {
	format = -1;
	if (surf == nullptr || surf->triangles == nullptr) {
		return nullptr;
	}
	const moMD5RVertexBufferDesc *vb = R_MD5R_GetDrawVertexBufferForTri(surf->triangles);
	if (vb == nullptr) {
		return nullptr;
	}
	format = RB_ARB2_GetMD5RVertexFormatIndex(*vb);
	// The format may already hold a usable index when null is returned from here, so callers have
	// to test the pointer and not the format.
	if (format < 0 || (format > 0 && !AttributesAvailable()) || !RB_ARB2_CanDrawPackedMD5RStageBatches(surf, format)) {
		return nullptr;
	}
	return vb;
}

// Draws the prepared surface's batches from the draw index buffer in client memory.
bool DrawPreparedBatches(const srfTriangles_s *tri, const drawSurf_s *surf, int format) {
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	const moMD5RIndexBufferDesc *ib = R_MD5R_GetDrawIndexBufferForTri(tri);
	// All checks come before the first GL call, so false means no batch was drawn and the caller
	// can still draw the surface another way.
	if (mesh == nullptr || ib == nullptr || !RB_ARB2_CanDrawPackedMD5RStageBatches(surf, format)) {
		return false;
	}
	// With an index buffer bound, glDrawElements would read the client pointer below as an offset
	// into that buffer.
	vertexCache.UnbindIndex();
	int paletteOffset = 0;
	for (const moMD5RPrimBatch &batch : mesh->primBatches) {
		// A batch listing no transforms still uses one palette entry. Batches with 4, 0 and 2
		// transforms start at palette offsets 0, 4 and 5.
		const int transforms = std::max(batch.numTransforms, 1);
		if (format > 0) {
			for (int k = 0; k < transforms; k++) {
				// Every batch reloads the palette from row 0, three rows per transform, while the
				// source matrices are 16 floats apart and run on across the batches. Transform 2
				// of a batch starting at offset 4 goes to row 6 and is read from float 96.
				RB_ARB2_LoadMD5RPaletteTransformRows(3 * k, tri->skinToModelTransforms + 16 * (paletteOffset + k));
			}
		}
		const moMD5RGeometrySpec &g = batch.drawGeometry;
		const int count = 3 * g.numPrimitives;
		backEnd.pc.c_drawElements++;
		backEnd.pc.c_drawIndexes += count;
		backEnd.pc.c_drawVertexes += g.numVertices;
		glDrawElements(GL_TRIANGLES, DrawnCount(count), GL_UNSIGNED_INT, ib->indices.Ptr() + g.firstIndex);
		RB_SerializeDrawForValidation();
		paletteOffset += transforms;
	}
	return true;
}

void LoadLocalLightOrigin(const drawSurf_s *surf) {
	// On an early return the parameter keeps the value of the last surface that loaded it.
	if (surf == nullptr || surf->entity == nullptr || backEnd.vLight == nullptr) {
		return;
	}
	kaVec3 local;
	R_GlobalPointToLocal(surf->entity->modelMat, backEnd.vLight->globalOrigin, local);
	EnvParameter(PARM_LIGHT_ORIGIN, local.x, local.y, local.z, 0.0f);
}

// The fog planes in the surface's space, with the offsets the fog and enter images are sampled at.
void LoadFogPlanes(const drawSurf_s *surf) {
	if (surf == nullptr || surf->entity == nullptr) {
		return;
	}
	kaPlane local[4];
	for (int i = 0; i < 4; i++) {
		R_GlobalPlaneToLocal(surf->entity->modelMat, fogTexGenPlanes[i], local[i]);
	}
	EnvParameter(PARM_FOG_PLANES + 0, local[0][0], local[0][1], local[0][2], local[0][3] + 0.5f);
	// A zero normal makes this coordinate a constant 0.5 for every vertex, so only the other three
	// planes vary over the surface.
	EnvParameter(PARM_FOG_PLANES + 1, 0.0f, 0.0f, 0.0f, 0.5f);
	EnvParameter(PARM_FOG_PLANES + 2, local[2][0], local[2][1], local[2][2], local[2][3] + 0.5078125f);
	EnvParameter(PARM_FOG_PLANES + 3, local[3][0], local[3][1], local[3][2], local[3][3]);
}

// The depth and fog passes: the packed batches under the family's variant, else the surface's
// ambient cache under the unskinned program.
void DrawDirectPass(const drawSurf_s *surf, GLuint family, const char *label, bool fog) {
	if (surf == nullptr || surf->triangles == nullptr) {
		return;
	}
	const srfTriangles_s *tri = surf->triangles;
	int format = -1;
	// The conditions run in this order because DrawableBuffer supplies the format that selects the
	// program variant. For the fog family, format 2 binds program 47.
	if (tr.backEndRenderer == BACKEND_ARB2 && DrawableBuffer(surf, format) != nullptr &&
	    BindVertexProgram(family + GLuint(format), label)) {
		glEnable(GL_VERTEX_PROGRAM_ARB);
		RB_ARB2_LoadMD5RMVPMatrix(surf);
		if (fog) {
			LoadFogPlanes(surf);
		}
		// The prepare repeats the buffer checks and also wants one position per vertex, so it can
		// still refuse. The program is then unbound and the cached vertices below are drawn
		// instead.
		if (RB_ARB2_PreparePackedMD5RDirectDraw(surf)) {
			RB_DrawElementsWithCounters(tri);
			RB_ARB2_ClearPreparedPackedMD5RDirectDraw();
			UnbindVertexProgram();
			return;
		}
		UnbindVertexProgram();
	}
	if (tri->vertexCacheEntry == nullptr) {
		return;
	}
	// The packed route may have pointed the vertex array at the packed buffer.
	vertexCache.BindArrayBuffer(0);
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), vertexCache.Position(tri->vertexCacheEntry));
	// Without the program the surface is still drawn, through whatever vertex processing is
	// current, so it does not drop out of the pass.
	if (!BindVertexProgram(family, label)) {
		RB_DrawElementsWithCounters(tri);
		return;
	}
	glEnable(GL_VERTEX_PROGRAM_ARB);
	RB_ARB2_LoadMD5RMVPMatrix(surf);
	if (fog) {
		LoadFogPlanes(surf);
	}
	RB_DrawElementsWithCounters(tri);
	UnbindVertexProgram();
}

// After a shadow draw: the shadow pass's own program when vertex programs were on, else none.
void RestoreShadowProgram(bool vertexProgramsWereOn) {
	// The flag has to be read before the packed program is enabled; read later it would always be
	// true.
	if (vertexProgramsWereOn) {
		BindVertexProgram(PROG_SHADOW, "stencil shadow vertex program");
		glEnable(GL_VERTEX_PROGRAM_ARB);
	} else {
		UnbindVertexProgram();
	}
}

// The shadow volume's per-batch (uncapped, capped) index counts in front of its indexes, when the
// surface carries a consistent table.
bool ShadowPairTableUsable(const srfTriangles_s *tri, int numBatches) {
	// The table takes two ints per batch ahead of the indexes, so the allocation must hold both.
	// Two batches with 21 indexes need a capacity of at least 25. The sum is done in 64 bits so
	// that large counts cannot wrap.
	if (tri->indexes == nullptr || tri->numIndexes < 0 ||
	    int64_t(tri->indexCapacity) < int64_t(tri->numIndexes) + 2 * int64_t(numBatches)) {
		return false;
	}
	int64_t sum = 0;
	for (int b = 0; b < numBatches; b++) {
		const int uncapped = tri->indexes[2 * b];
		const int capped = tri->indexes[2 * b + 1];
		// Both counts must be whole triangles, and the uncapped part is a prefix of the capped
		// one, so it cannot be longer.
		if (uncapped < 0 || capped < 0 || uncapped % 3 != 0 || capped % 3 != 0 || uncapped > capped) {
			return false;
		}
		sum += capped;
	}
	// The capped counts must account for every index. Pairs (6, 12) and (3, 9) pass only when
	// numIndexes is 21, which makes it unlikely that ordinary indexes are taken for a table.
	return sum == tri->numIndexes;
}

bool IndexesInside(const int *indexes, int count, int first, int numVertices) {
	// Computed in 64 bits so that a large first vertex cannot overflow the end. A count of zero
	// passes.
	const int64_t end = int64_t(first) + numVertices;
	for (int i = 0; i < count; i++) {
		if (indexes[i] < first || indexes[i] >= end) {
			return false;
		}
	}
	return true;
}

// The packed shadow route; false when nothing was drawn and the fallback should run.
bool DrawPackedShadowBatches(const drawSurf_s *surf, int numIndexes) {
	const srfTriangles_s *tri = surf->triangles;
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	const moMD5RVertexBufferDesc *svb = R_MD5R_GetShadowVertexBufferForTri(tri);
	if (mesh == nullptr || mesh->primBatches.Num() == 0 || svb == nullptr || svb->numVertices <= 0 ||
	    svb->positions.Num() != svb->numVertices) {
		return false;
	}
	const int format = RB_ARB2_GetMD5RVertexFormatIndex(*svb);
	if (format < 0 || (format > 0 && !AttributesAvailable())) {
		return false;
	}
	RB_ARB2_BindPackedMD5RDrawVertexData(*svb, format);
	// Sampled before the enable below, so that finish can give the shadow pass back the state it
	// had.
	const bool vertexProgramsWereOn = glIsEnabled(GL_VERTEX_PROGRAM_ARB) == GL_TRUE;
	if (!BindVertexProgram(PROG_MD5R_SHADOW + GLuint(format), "packed shadow vertex program")) {
		DisableJointAttributes(format);
		return false;
	}
	LoadLocalLightOrigin(surf);
	glEnable(GL_VERTEX_PROGRAM_ARB);
	RB_ARB2_LoadMD5RMVPMatrix(surf);

	const int numBatches = mesh->primBatches.Num();
	const bool pairTable = ShadowPairTableUsable(tri, numBatches);
	const moMD5RIndexBufferDesc *sib = nullptr;
	if (!pairTable) {
		sib = R_MD5R_GetShadowIndexBufferForTri(tri);
		// A buffer whose stated size disagrees with its array is treated as absent, since the
		// range checks in the loop rely on numIndices.
		if (sib != nullptr && (sib->numIndices <= 0 || sib->numIndices != sib->indices.Num())) {
			sib = nullptr;
		}
	}
	// Once the packed program is bound, every exit must go through here; otherwise the joint
	// arrays and the packed program would leak into the next shadow draw.
	const auto finish = [&]() {
		DisableJointAttributes(format);
		vertexCache.BindArrayBuffer(0);
		vertexCache.UnbindIndex();
		RestoreShadowProgram(vertexProgramsWereOn);
	};
	if (!pairTable && sib == nullptr) {
		finish();
		return false;
	}

	vertexCache.UnbindIndex();
	// The requested count only selects between the two variants. In the 21-index example, 21 draws
	// 12 and 9 indexes, and any other value draws the uncapped 6 and 3.
	const bool capped = numIndexes == tri->numIndexes;
	int64_t cursor = 2 * int64_t(numBatches);
	int paletteOffset = 0;
	bool drew = false;
	for (int b = 0; b < numBatches; b++) {
		const moMD5RPrimBatch &batch = mesh->primBatches[b];
		const moMD5RGeometrySpec &g = batch.shadowGeometry;
		// A bad batch ends the loop instead of being skipped. Batches already drawn stay drawn,
		// and the function then returns true so that the fallback does not draw them a second
		// time.
		if (!batch.hasShadowGeometry || g.numVertices <= 0 || g.firstVertex < 0 ||
		    int64_t(g.firstVertex) + g.numVertices > svb->numVertices) {
			break;
		}
		const int transforms = std::max(batch.numTransforms, 1);
		if (format > 0 && (tri->skinToModelTransforms == nullptr || transforms > MD5R_MAX_BATCH_TRANSFORMS ||
		                   int64_t(paletteOffset) + transforms > tri->numSkinToModelTransforms)) {
			break;
		}
		const int *indexes;
		int count;
		if (pairTable) {
			count = capped ? tri->indexes[2 * b + 1] : tri->indexes[2 * b];
			indexes = tri->indexes + cursor;
			// Advances by the capped count even when only the uncapped prefix is drawn, because
			// the caps are stored in between. With the pairs (6, 12) and (3, 9) the batches start
			// at 4 and 16 in both cases.
			cursor += tri->indexes[2 * b + 1];
		} else {
			if (g.numPrimitives < 0 || batch.shadowListExtra0 < 0 || g.numPrimitives < batch.shadowListExtra0 ||
			    g.firstIndex < 0 || int64_t(g.firstIndex) + 3 * int64_t(g.numPrimitives) > sib->numIndices) {
				break;
			}
			// Without a pair table, shadowListExtra0 gives the number of triangles in the uncapped
			// prefix of the batch.
			count = 3 * (capped ? g.numPrimitives : batch.shadowListExtra0);
			indexes = sib->indices.Ptr() + g.firstIndex;
		}
		// The driver reads the shadow positions at these indexes from client memory.
		if (!IndexesInside(indexes, count, g.firstVertex, g.numVertices)) {
			break;
		}
		if (format > 0) {
			for (int k = 0; k < transforms; k++) {
				RB_ARB2_LoadMD5RPaletteTransformRows(3 * k, tri->skinToModelTransforms + 16 * (paletteOffset + k));
			}
		}
		// Must come before the empty-batch test, or a batch without indexes would shift the
		// palette of all later ones.
		paletteOffset += transforms;
		if (count == 0) {
			continue;
		}
		backEnd.pc.c_shadowElements++;
		backEnd.pc.c_shadowIndexes += count;
		backEnd.pc.c_shadowVertexes += g.numVertices;
		glDrawElements(GL_TRIANGLES, DrawnCount(count), GL_UNSIGNED_INT, indexes);
		RB_SerializeDrawForValidation();
		drew = true;
	}
	finish();
	return drew;
}

} // namespace

bool RB_ARB2_PreparePackedMD5RProgramStageDraw(const drawSurf_s *surf) {
	// Cleared first, so that a refused prepare cannot leave an earlier surface ready to be drawn.
	g_packedStageSurf = nullptr;
	g_packedStageVertexFormatIndex = -1;
	int format = -1;
	const moMD5RVertexBufferDesc *vb = DrawableBuffer(surf, format);
	// Tangents and binormals always travel in generic attributes 9 and 10, so here even format 0
	// needs the attribute calls.
	if (vb == nullptr || !AttributesAvailable()) {
		return false;
	}
	const int n = vb->numVertices;
	// The GL reads these arrays straight from client memory with no bounds of its own, so each one
	// must have exactly one element per vertex.
	if (n <= 0 || vb->positions.Num() != n || vb->texCoords[0].Num() != n || vb->normals.Num() != n ||
	    vb->tangents.Num() != n || vb->binormals.Num() != n || (format >= 1 && vb->blendIndices.Num() != n) ||
	    (format == 2 && vb->blendWeights.Num() != n)) {
		return false;
	}
	vertexCache.BindArrayBuffer(0);
	glVertexPointer(PositionSize(vb->vertexFormat), GL_FLOAT, 16, vb->positions.Ptr());
	glTexCoordPointer(2, GL_FLOAT, 16, vb->texCoords[0].Ptr());
	glNormalPointer(GL_FLOAT, 12, vb->normals.Ptr());
	glVertexAttribPointerARB(9, 3, GL_FLOAT, GL_FALSE, 12, vb->tangents.Ptr());
	glVertexAttribPointerARB(10, 3, GL_FLOAT, GL_FALSE, 12, vb->binormals.Ptr());
	glEnableClientState(GL_NORMAL_ARRAY);
	GL_EnableVertexAttribArray(9);
	GL_EnableVertexAttribArray(10);
	if (format >= 1) {
		// The bytes are sent normalized: index 3 reaches the program as 3/255, and the program has
		// to scale it back.
		glVertexAttribPointerARB(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4, vb->blendIndices.Ptr());
		GL_EnableVertexAttribArray(1);
	} else {
		// Switched off explicitly, since an array left enabled by an earlier draw would still be
		// read through its old pointer.
		GL_DisableVertexAttribArray(1);
	}
	if (format == 2) {
		glVertexAttribPointerARB(5, 4, GL_FLOAT, GL_FALSE, 16, vb->blendWeights.Ptr());
		GL_EnableVertexAttribArray(5);
	} else {
		GL_DisableVertexAttribArray(5);
	}
	g_packedStageSurf = surf;
	g_packedStageVertexFormatIndex = format;
	return true;
}

void RB_ARB2_ClearPreparedPackedMD5RDraw() {
	// The unbind runs only after a successful prepare, while the globals still describe the draw.
	// The resets below it run in any case.
	if (g_packedStageSurf != nullptr) {
		RB_ARB2_UnbindPackedMD5RStageVertexData();
	}
	g_packedStageSurf = nullptr;
	g_packedStageVertexFormatIndex = -1;
	GL_DisableVertexAttribArray(9);
	GL_DisableVertexAttribArray(10);
	glDisableClientState(GL_NORMAL_ARRAY);
	vertexCache.BindArrayBuffer(0);
	vertexCache.UnbindIndex();
}

bool RB_ARB2_PreparePackedMD5RDirectDraw(const drawSurf_s *surf) {
	g_packedDirectDrawSurf = nullptr;
	g_packedDirectDrawVertexFormatIndex = -1;
	int format = -1;
	const moMD5RVertexBufferDesc *vb = DrawableBuffer(surf, format);
	// Depth and fog check only the positions, not the normals, tangents or texture coordinates a
	// material stage needs.
	if (vb == nullptr || vb->numVertices <= 0 || vb->positions.Num() != vb->numVertices) {
		return false;
	}
	RB_ARB2_BindPackedMD5RDrawVertexData(*vb, format);
	g_packedDirectDrawSurf = surf;
	g_packedDirectDrawVertexFormatIndex = format;
	return true;
}

void RB_ARB2_ClearPreparedPackedMD5RDirectDraw() {
	if (g_packedDirectDrawSurf != nullptr) {
		// Needs the recorded format, so it must run before the globals are reset. A repeated call
		// finds no surface and only unbinds the buffers.
		DisableJointAttributes(g_packedDirectDrawVertexFormatIndex);
	}
	g_packedDirectDrawSurf = nullptr;
	g_packedDirectDrawVertexFormatIndex = -1;
	vertexCache.BindArrayBuffer(0);
	vertexCache.UnbindIndex();
}

bool RB_ARB2_DrawPreparedPackedMD5RStageBatches(const srfTriangles_s *tri) {
	// Refuses geometry other than what was prepared, because the vertex arrays point at that
	// surface's buffer.
	if (g_packedStageSurf == nullptr || tri == nullptr || g_packedStageSurf->triangles != tri) {
		return false;
	}
	return DrawPreparedBatches(tri, g_packedStageSurf, g_packedStageVertexFormatIndex);
}

bool RB_ARB2_DrawPreparedPackedMD5RDirectBatches(const srfTriangles_s *tri) {
	if (g_packedDirectDrawSurf == nullptr || tri == nullptr || g_packedDirectDrawSurf->triangles != tri) {
		return false;
	}
	if (!DrawPreparedBatches(tri, g_packedDirectDrawSurf, g_packedDirectDrawVertexFormatIndex)) {
		// Unlike the stage variant, a failure here also drops the prepared state, so the joint
		// arrays are off before anything else is drawn.
		RB_ARB2_ClearPreparedPackedMD5RDirectDraw();
		return false;
	}
	return true;
}

void RB_ARB2_LoadMD5RMVPMatrix(const drawSurf_s *surf) {
	if (surf == nullptr || surf->entity == nullptr || backEnd.viewDef == nullptr) {
		return;
	}
	const viewEntity_s *space = surf->entity;
	float projection[16];
	// Rebuilt for each surface because the depth hack settings belong to the entity and change the
	// projection.
	R_GetDepthHackProjectionMatrix(backEnd.viewDef, space->depthHackInView, space->modelDepthHack, projection);
	float mvp[16];
	myGlMultMatrix(space->modelViewMat, projection, mvp);
	EnvMatrixRows(PARM_MVP, mvp, 4);
}

void RB_ARB2_LoadMD5RProjectionMatrix() {
	// Takes the space from the back end and not from a surface, so currentSpace must already be
	// the one being drawn.
	const viewEntity_s *space = backEnd.currentSpace;
	if (space == nullptr || backEnd.viewDef == nullptr) {
		return;
	}
	float projection[16];
	R_GetDepthHackProjectionMatrix(backEnd.viewDef, space->depthHackInView, space->modelDepthHack, projection);
	EnvMatrixRows(PARM_PROJECTION, projection, 4);
}

void RB_ARB2_LoadMD5RModelViewMatrix(const drawSurf_s *surf) {
	if (surf == nullptr || surf->entity == nullptr) {
		return;
	}
	// Three rows are enough: the last row of an affine model-view matrix is 0, 0, 0, 1.
	EnvMatrixRows(PARM_MODEL_VIEW, surf->entity->modelViewMat, 3);
}

void RB_ARB2_LoadMD5RLocalViewOrigin(const drawSurf_s *surf) {
	if (surf == nullptr || surf->entity == nullptr || backEnd.viewDef == nullptr) {
		return;
	}
	kaVec3 local;
	R_GlobalPointToLocal(surf->entity->modelMat, backEnd.viewDef->request.origin, local);
	EnvParameter(PARM_VIEW_ORIGIN, local.x, local.y, local.z, 1.0f);
}

void RB_ARB2_MD5R_DrawDepthElements(const drawSurf_s *surf) {
	DrawDirectPass(surf, PROG_MD5R_DEPTH, "packed depth vertex program", false);
}

void RB_ARB2_MD5R_DrawBasicFog(const drawSurf_s *surf) {
	DrawDirectPass(surf, PROG_MD5R_FOG, "packed fog vertex program", true);
}

void RB_ARB2_MD5R_DrawShadowElements(const drawSurf_s *surf, int numIndexes) {
	if (surf == nullptr || surf->triangles == nullptr || numIndexes < 0) {
		return;
	}
	const srfTriangles_s *tri = surf->triangles;
	// The packed route returns false only if it drew nothing, so the volume cannot be drawn twice,
	// which would upset the stencil counts.
	if (tri->packedMeshRef != nullptr && DrawPackedShadowBatches(surf, numIndexes)) {
		return;
	}
	const bool fromIndexCache = tri->indexCacheEntry != nullptr && r_useIndexBuffers.GetBool();
	if (tri->shadowCacheEntry == nullptr || (!fromIndexCache && tri->indexes == nullptr)) {
		return;
	}
	// Still the caller's state: a packed attempt that gave up has either restored the enable or
	// never changed it.
	const bool vertexProgramsWereOn = glIsEnabled(GL_VERTEX_PROGRAM_ARB) == GL_TRUE;
	// The packed route may have pointed the vertex array at the packed buffer.
	vertexCache.BindArrayBuffer(0);
	glVertexPointer(4, GL_FLOAT, sizeof(shadowCache_s), vertexCache.Position(tri->shadowCacheEntry));
	// The first id of the family is the variant for format 0, without joints. If it cannot be
	// bound, the volume is drawn with the state already in place.
	if (BindVertexProgram(PROG_MD5R_SHADOW, "packed shadow vertex program")) {
		LoadLocalLightOrigin(surf);
		RB_ARB2_LoadMD5RMVPMatrix(surf);
		glEnable(GL_VERTEX_PROGRAM_ARB);
	}
	backEnd.pc.c_shadowElements++;
	backEnd.pc.c_shadowIndexes += numIndexes;
	backEnd.pc.c_shadowVertexes += tri->numVerts;
	const int drawn = r_singleTriangle.GetBool() ? std::min(numIndexes, 3) : numIndexes;
	if (fromIndexCache) {
		glDrawElements(GL_TRIANGLES, drawn, GL_UNSIGNED_INT, vertexCache.Position(tri->indexCacheEntry));
		backEnd.pc.c_vboIndexes += numIndexes;
	} else {
		// An index buffer can be left bound only while index buffers are in use, and it would turn
		// the pointer below into an offset.
		if (r_useIndexBuffers.GetBool()) {
			vertexCache.UnbindIndex();
		}
		glDrawElements(GL_TRIANGLES, drawn, GL_UNSIGNED_INT, tri->indexes);
	}
	RB_SerializeDrawForValidation();
	RestoreShadowProgram(vertexProgramsWereOn);
}

bool RB_ARB2_BindStencilShadowDebugProgram() {
	// Asks for the warning regardless of r_shaderReport. On success fragment programs stay
	// enabled, so turning them off again is up to the caller.
	if (!R_BindARBProgram(GL_FRAGMENT_PROGRAM_ARB, PROG_STENCIL_SHADOW_DEBUG, "r_showShadows volume color", true)) {
		return false;
	}
	glEnable(GL_FRAGMENT_PROGRAM_ARB);
	return true;
}
