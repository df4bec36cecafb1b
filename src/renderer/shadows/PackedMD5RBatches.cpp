#include "renderer/shadows/PackedMD5RBatches.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/world/view/ViewRecords.h"

int RB_ARB2_GetMD5RVertexFormatIndex(const moMD5RVertexBufferDesc &desc) {
	const int n = desc.numVertices;
	const bool indexesPerVertex = desc.blendIndices.Num() == n;
	const bool weightsPerVertex = desc.vertexFormat.hasBlendWeight && desc.blendWeights.Num() == n;
	if (desc.vertexFormat.hasBlendIndex) {
		if (weightsPerVertex) {
			return indexesPerVertex ? 2 : -1;
		}
		return indexesPerVertex ? 1 : 0;
	}
	// Weights with nothing to say which joints they weigh.
	return weightsPerVertex ? -1 : 0;
}

bool RB_ARB2_BindPackedMD5RDrawVertexData(const moMD5RVertexBufferDesc &desc, int formatIndex) {
	vertexCache.BindArrayBuffer(0);
	const moMD5RVertexFormatDesc &format = desc.vertexFormat;
	const int size = (!format.hasPosition || format.positionSwizzled) ? 3 : std::clamp(format.positionDimension, 2, 4);
	glVertexPointer(size, GL_FLOAT, 16, desc.positions.Ptr());
	if (formatIndex <= 0 || glEnableVertexAttribArrayARB == nullptr || glVertexAttribPointerARB == nullptr) {
		return true;
	}
	// A stream shorter than the vertexes would let the driver read past it: leave it off.
	if (desc.blendIndices.Num() >= desc.numVertices) {
		glEnableVertexAttribArrayARB(1);
		glVertexAttribPointerARB(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4, desc.blendIndices.Ptr());
	}
	if (formatIndex == 2 && desc.blendWeights.Num() >= desc.numVertices) {
		glEnableVertexAttribArrayARB(5);
		glVertexAttribPointerARB(5, 4, GL_FLOAT, GL_FALSE, 16, desc.blendWeights.Ptr());
	}
	return true;
}

void RB_ARB2_UnbindPackedMD5RStageVertexData() {
	if (glDisableVertexAttribArrayARB == nullptr) {
		return;
	}
	for (const GLuint attribute : {1u, 2u, 5u, 6u, 7u, 8u}) {
		glDisableVertexAttribArrayARB(attribute);
	}
}

void RB_ARB2_LoadMD5RPaletteTransformRows(int firstParameter, const float *transform) {
	if (glProgramEnvParameter4fARB == nullptr || transform == nullptr) {
		return;
	}
	for (int row = 0; row < 3; row++) {
		const float *r = transform + 4 * row;
		glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, firstParameter + row, r[0], r[1], r[2], r[3]);
	}
}

bool RB_ARB2_CanDrawPackedMD5RStageBatches(const drawSurf_s *surf, int paletteRows) {
	if (surf == nullptr || surf->triangles == nullptr) {
		return false;
	}
	const srfTriangles_s *tri = surf->triangles;
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	const moMD5RVertexBufferDesc *vb = R_MD5R_GetDrawVertexBufferForTri(tri);
	const moMD5RIndexBufferDesc *ib = R_MD5R_GetDrawIndexBufferForTri(tri);
	if (mesh == nullptr || vb == nullptr || ib == nullptr || mesh->numDrawIndices != tri->numIndexes ||
	    mesh->primBatches.Num() == 0 || ib->numIndices <= 0 || ib->numIndices != ib->indices.Num()) {
		return false;
	}
	const int *indexes = ib->indices.Ptr();
	int64_t paletteTotal = 0;
	for (const moMD5RPrimBatch &batch : mesh->primBatches) {
		const moMD5RGeometrySpec &g = batch.drawGeometry;
		paletteTotal += std::max(batch.numTransforms, 1);
		if (!batch.hasDrawGeometry || g.firstVertex < 0 || g.numVertices < 0 ||
		    int64_t(g.firstVertex) + g.numVertices > vb->numVertices || g.firstIndex < 0 || g.numPrimitives < 0 ||
		    int64_t(g.firstIndex) + 3 * int64_t(g.numPrimitives) > ib->numIndices) {
			return false;
		}
		if (paletteRows > 0 &&
		    (tri->skinToModelTransforms == nullptr || batch.numTransforms > MD5R_MAX_BATCH_TRANSFORMS ||
		     tri->numSkinToModelTransforms <= 0 || tri->numSkinToModelTransforms < paletteTotal)) {
			return false;
		}
		// The indexes come from a file and GL reads the vertex arrays at them from client memory:
		// one outside the batch's vertexes would read past the buffer.
		const int *first = indexes + g.firstIndex;
		const int *last = first + 3 * int64_t(g.numPrimitives);
		for (const int *i = first; i != last; ++i) {
			if (*i < g.firstVertex || int64_t(*i) >= int64_t(g.firstVertex) + g.numVertices) {
				return false;
			}
		}
	}
	return true;
}

bool RB_ARB2_DrawPackedMD5RInteractionBatches(const drawInteraction_t *, int) { return false; }
