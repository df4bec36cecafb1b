/*
 * Draws packed MD5R meshes batch by batch from client memory, loading each batch's slice of the
 * joint palette before its draw. A surface's index list comes in two layouts: with per-batch
 * counts in front, which is drawn in order, or as a plain list, which is first sorted into batches
 * by vertex range. Counts and indexes are checked before the first draw, since GL reads raw
 * pointers, and the interaction draw reports false only while nothing has been drawn. The palette
 * position advances by at least one transform per batch, and each walk over the batches must keep
 * to that.
 */
#include "renderer/shadows/PackedMD5RBatches.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

// Returns 0 for positions only, 1 for blend indices, 2 for indices and weights, and -1 for streams
// that do not fit together. With 100 vertexes, 100 index entries and no weights the result is 1;
// weights without a full index stream give -1.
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
	// The pointers below are client addresses; with a vertex buffer still bound, GL would take
	// them as offsets into it.
	vertexCache.BindArrayBuffer(0);
	const moMD5RVertexFormatDesc &format = desc.vertexFormat;
	// The stride stays 16 bytes whatever the size, so a three-component position skips the fourth
	// float of its slot.
	const int size = (!format.hasPosition || format.positionSwizzled) ? 3 : std::clamp(format.positionDimension, 2, 4);
	glVertexPointer(size, GL_FLOAT, 16, desc.positions.Ptr());
	// Formats 0 and -1 stop here with positions alone, as does a driver without vertex attributes.
	if (formatIndex <= 0 || glEnableVertexAttribArrayARB == nullptr || glVertexAttribPointerARB == nullptr) {
		return true;
	}
	// A stream shorter than the vertexes would let the driver read past it: leave it off.
	if (desc.blendIndices.Num() >= desc.numVertices) {
		glEnableVertexAttribArrayARB(1);
		// The bytes are normalised, so joint index 3 reaches the vertex program as 3/255 and not
		// as 3.
		glVertexAttribPointerARB(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4, desc.blendIndices.Ptr());
	}
	if (formatIndex == 2 && desc.blendWeights.Num() >= desc.numVertices) {
		glEnableVertexAttribArrayARB(5);
		glVertexAttribPointerARB(5, 4, GL_FLOAT, GL_FALSE, 16, desc.blendWeights.Ptr());
	}
	return true;
}

// Also turns off attributes 2, 6, 7 and 8, which the bind above does not enable; disabling an
// attribute that is already off has no effect.
void RB_ARB2_UnbindPackedMD5RStageVertexData() {
	if (glDisableVertexAttribArrayARB == nullptr) {
		return;
	}
	for (const GLuint attribute : {1u, 2u, 5u, 6u, 7u, 8u}) {
		glDisableVertexAttribArrayARB(attribute);
	}
}

// Sends the first three rows, floats 0 to 11, to three consecutive environment parameters; a
// fourth row is not sent.
void RB_ARB2_LoadMD5RPaletteTransformRows(int firstParameter, const float *transform) {
	if (glProgramEnvParameter4fARB == nullptr || transform == nullptr) {
		return;
	}
	for (int row = 0; row < 3; row++) {
		const float *r = transform + 4 * row;
		glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, firstParameter + row, r[0], r[1], r[2], r[3]);
	}
}

// Draws nothing: it answers in advance whether each batch can be drawn from the mesh's own index
// buffer, so that a caller need not stop halfway through a surface.
bool RB_ARB2_CanDrawPackedMD5RStageBatches(const drawSurf_s *surf, int paletteRows) {
	if (surf == nullptr || surf->triangles == nullptr) {
		return false;
	}
	const srfTriangles_s *tri = surf->triangles;
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	const moMD5RVertexBufferDesc *vb = R_MD5R_GetDrawVertexBufferForTri(tri);
	const moMD5RIndexBufferDesc *ib = R_MD5R_GetDrawIndexBufferForTri(tri);
	// The surface must have the mesh's full index count, because the ranges checked below address
	// the whole index buffer and not a reduced list.
	if (mesh == nullptr || vb == nullptr || ib == nullptr || mesh->numDrawIndices != tri->numIndexes ||
	    mesh->primBatches.Num() == 0 || ib->numIndices <= 0 || ib->numIndices != ib->indices.Num()) {
		return false;
	}
	const int *indexes = ib->indices.Ptr();
	int64_t paletteTotal = 0;
	for (const moMD5RPrimBatch &batch : mesh->primBatches) {
		const moMD5RGeometrySpec &g = batch.drawGeometry;
		// A batch with no transforms still takes one palette slot: counts of 0, 5 and 3 need 1, 6
		// and then 9 transforms.
		paletteTotal += std::max(batch.numTransforms, 1);
		// The sums are made in 64 bits, so a large first vertex or index from the file cannot wrap
		// round and pass the test.
		if (!batch.hasDrawGeometry || g.firstVertex < 0 || g.numVertices < 0 ||
		    int64_t(g.firstVertex) + g.numVertices > vb->numVertices || g.firstIndex < 0 || g.numPrimitives < 0 ||
		    int64_t(g.firstIndex) + 3 * int64_t(g.numPrimitives) > ib->numIndices) {
			return false;
		}
		// With paletteRows at zero or below the palette is not used, and a missing or short one
		// does not matter.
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

namespace {

// The batch's slice of the palette starts at paletteOffset; with paletteRows positive its
// transforms must all be there.
bool InteractionBatchUsable(const moMD5RPrimBatch &batch, const srfTriangles_s *tri, const moMD5RVertexBufferDesc &vb,
                            int paletteRows, int64_t paletteOffset) {
	const moMD5RGeometrySpec &g = batch.drawGeometry;
	if (!batch.hasDrawGeometry || g.firstVertex < 0 || g.numVertices < 0 ||
	    int64_t(g.firstVertex) + g.numVertices > vb.numVertices) {
		return false;
	}
	if (paletteRows > 0) {
		const int transforms = std::max(batch.numTransforms, 1);
		// The slice must end inside the palette: at offset 6, a batch of 3 transforms needs at
		// least 9. The batch limit keeps the parameters that LoadBatchPalette writes bounded.
		if (tri->skinToModelTransforms == nullptr || batch.numTransforms > MD5R_MAX_BATCH_TRANSFORMS ||
		    int64_t(tri->numSkinToModelTransforms) < paletteOffset + transforms) {
			return false;
		}
	}
	return true;
}

// Each batch's palette starts again at parameter 0 and overwrites the previous one, so it must be
// loaded right before that batch's draw. With paletteOffset 6 and k 2, the rows come from float
// 128 on and go to parameters 6 to 8.
void LoadBatchPalette(const moMD5RPrimBatch &batch, const srfTriangles_s *tri, int paletteRows, int paletteOffset) {
	if (paletteRows <= 0) {
		return;
	}
	const int transforms = std::max(batch.numTransforms, 1);
	for (int k = 0; k < transforms; k++) {
		RB_ARB2_LoadMD5RPaletteTransformRows(3 * k, tri->skinToModelTransforms + 16 * int64_t(paletteOffset + k));
	}
}

void DrawBatchIndexes(const glIndex_t *indexes, int count, int numVertices) {
	backEnd.pc.c_drawElements++;
	backEnd.pc.c_drawIndexes += count;
	backEnd.pc.c_drawVertexes += numVertices;
	// The counters above take the full count even when r_singleTriangle cuts the draw to one
	// triangle.
	const int drawn = r_singleTriangle.GetBool() ? std::min(count, 3) : count;
	glDrawElements(GL_TRIANGLES, drawn, GL_UNSIGNED_INT, indexes);
	RB_SerializeDrawForValidation();
}

// Indexes the driver reads the client-memory arrays at: all inside the buffer.
bool IndexesInsideBuffer(const glIndex_t *indexes, int count, int numVertices) {
	for (int i = 0; i < count; i++) {
		if (indexes[i] < 0 || indexes[i] >= numVertices) {
			return false;
		}
	}
	return true;
}

// The geometry's first numBatches index entries are per-batch index counts adding up to its
// index count.
bool HasBatchPrefix(const srfTriangles_s *tri, int numBatches) {
	// The counts come on top of numIndexes. Two batches with counts 3 and 6 and numIndexes 9 take
	// 11 entries, the real indexes starting at entry 2; a smaller capacity means there is no
	// prefix.
	if (int64_t(tri->indexCapacity) < int64_t(tri->numIndexes) + numBatches) {
		return false;
	}
	int64_t sum = 0;
	for (int b = 0; b < numBatches; b++) {
		const int count = tri->indexes[b];
		// Counts must be whole triangles; an ordinary index list usually fails here or on the sum,
		// and that is how the two layouts are told apart.
		if (count < 0 || count % 3 != 0) {
			return false;
		}
		sum += count;
		// Leaving as soon as the sum passes the index count also means a batch's count can never
		// lead beyond the list.
		if (sum > tri->numIndexes) {
			return false;
		}
	}
	return sum == tri->numIndexes;
}

// The indexes after the prefix are used as they stand, as positions in the whole vertex buffer.
// Relies on HasBatchPrefix having accepted the list, since the cursor moves by its counts
// unchecked.
bool DrawPrefixBatches(const srfTriangles_s *tri, const moMD5RMesh &mesh, const moMD5RVertexBufferDesc &vb,
                       int paletteRows) {
	const int numBatches = mesh.primBatches.Num();
	// Indexes are passed as client pointers; with an index buffer bound, glDrawElements would read
	// them as offsets.
	vertexCache.UnbindIndex();
	// Every batch is checked before the first draw: the caller draws the whole surface another way
	// on false, and batches drawn before a failure would get the light twice.
	const glIndex_t *cursor = tri->indexes + numBatches;
	int paletteOffset = 0;
	for (int b = 0; b < numBatches; b++) {
		const moMD5RPrimBatch &batch = mesh.primBatches[b];
		const int count = tri->indexes[b];
		if (!InteractionBatchUsable(batch, tri, vb, paletteRows, paletteOffset) ||
		    (count > 0 && !IndexesInsideBuffer(cursor, count, vb.numVertices))) {
			return false;
		}
		cursor += count;
		// Advances for batches with no indexes too, or the batches after them would load the wrong
		// joints.
		paletteOffset += std::max(batch.numTransforms, 1);
	}
	vertexCache.UnbindIndex();
	cursor = tri->indexes + numBatches;
	paletteOffset = 0;
	for (int b = 0; b < numBatches; b++) {
		const moMD5RPrimBatch &batch = mesh.primBatches[b];
		const int count = tri->indexes[b];
		if (count > 0) {
			LoadBatchPalette(batch, tri, paletteRows, paletteOffset);
			DrawBatchIndexes(cursor, count, batch.drawGeometry.numVertices);
		}
		cursor += count;
		paletteOffset += std::max(batch.numTransforms, 1);
	}
	return true;
}

// The batches own consecutive ranges of the geometry's vertexes from 0 on. A triangle is kept by
// the batch whose range holds all three of its indexes; one that another batch's range touches is
// an error at the first such batch. The triangles are sorted into their batches in one pass, so a
// mesh of many batches costs no more than its index count.
bool DrawPartitionedBatches(const srfTriangles_s *tri, const moMD5RMesh &mesh, const moMD5RVertexBufferDesc &vb,
                            int paletteRows) {
	if (tri->numIndexes % 3 != 0) {
		return false;
	}
	const int numBatches = mesh.primBatches.Num();
	// Scratch kept across calls, grown to the largest mesh met; the back end runs on one thread.
	static std::vector<int64_t> rangeStarts;
	static std::vector<int> kept;
	static std::vector<glIndex_t> sorted;
	// A batch with a negative vertex count fails its checks, so the ranges stop in front of it.
	int ranged = 0;
	// Vertex counts of 4, 0 and 6 give the starts 0, 4, 4, 10, the last being the end of the final
	// range.
	rangeStarts.assign(1, 0);
	while (ranged < numBatches && mesh.primBatches[ranged].drawGeometry.numVertices >= 0) {
		rangeStarts.push_back(rangeStarts.back() + mesh.primBatches[ranged].drawGeometry.numVertices);
		ranged++;
	}
	const auto batchOf = [&](glIndex_t index) {
		if (index < 0 || index >= rangeStarts.back()) {
			return -1;
		}
		// upper_bound finds the first start above the index, and the range before it owns the
		// index. With starts 0, 4, 4, 10, index 4 lands in batch 2, so an empty batch never
		// receives a triangle.
		return int(std::upper_bound(rangeStarts.begin(), rangeStarts.end(), int64_t(index)) - rangeStarts.begin()) - 1;
	};
	int firstError = numBatches;
	kept.assign(size_t(numBatches) + 1, 0);
	for (int t = 0; t < tri->numIndexes; t += 3) {
		const glIndex_t *v = tri->indexes + t;
		const int a = batchOf(v[0]);
		const int b = batchOf(v[1]);
		const int c = batchOf(v[2]);
		// Three equal results of -1 also come here: a triangle wholly outside the ranges is left
		// out and is not an error.
		if (a == b && b == c) {
			if (a >= 0) {
				// Counted one place further on, so that the running sum below turns counts into
				// start offsets with no second array.
				kept[size_t(a) + 1] += 3;
			}
			continue;
		}
		for (const int k : {a, b, c}) {
			if (k >= 0) {
				firstError = std::min(firstError, k);
			}
		}
	}
	// Offsets of each batch's triangles in the sorted list.
	for (int k = 0; k < numBatches; k++) {
		// Batch counts of 6, 0 and 3 become the offsets 0, 6, 6, 9; a batch's count is then the
		// difference of two neighbours.
		kept[size_t(k) + 1] += kept[size_t(k)];
	}
	if (sorted.size() < size_t(tri->numIndexes)) {
		sorted.resize(size_t(tri->numIndexes));
	}
	static std::vector<int> fill;
	// A separate write position per batch, because kept must still hold the start offsets when the
	// draws begin.
	fill.assign(kept.begin(), kept.end() - 1);
	for (int t = 0; t < tri->numIndexes; t += 3) {
		const glIndex_t *v = tri->indexes + t;
		const int a = batchOf(v[0]);
		if (a < 0 || a >= firstError || batchOf(v[1]) != a || batchOf(v[2]) != a) {
			continue;
		}
		const moMD5RGeometrySpec &g = mesh.primBatches[a].drawGeometry;
		for (int k = 0; k < 3; k++) {
			// Moves the index from the batch's consecutive range to its place in the vertex
			// buffer: with a range start of 4 and firstVertex 100, index 6 becomes 102.
			sorted[size_t(fill[size_t(a)]++)] = glIndex_t(v[k] - rangeStarts[size_t(a)] + g.firstVertex);
		}
	}
	// As on the prefix path, nothing is drawn unless every batch passes.
	if (ranged < numBatches || firstError < numBatches) {
		return false;
	}
	int paletteOffset = 0;
	for (int k = 0; k < numBatches; k++) {
		// This pass proves that each rebased index lies inside the vertex buffer, since every
		// batch's vertex range is checked against the buffer's count.
		if (!InteractionBatchUsable(mesh.primBatches[k], tri, vb, paletteRows, paletteOffset)) {
			return false;
		}
		paletteOffset += std::max(mesh.primBatches[k].numTransforms, 1);
	}
	vertexCache.UnbindIndex();
	paletteOffset = 0;
	for (int k = 0; k < numBatches; k++) {
		const moMD5RPrimBatch &batch = mesh.primBatches[k];
		const int count = kept[size_t(k) + 1] - kept[size_t(k)];
		if (count > 0) {
			LoadBatchPalette(batch, tri, paletteRows, paletteOffset);
			DrawBatchIndexes(sorted.data() + kept[size_t(k)], count, batch.drawGeometry.numVertices);
		}
		paletteOffset += std::max(batch.numTransforms, 1);
	}
	return true;
}

} // namespace

// True means the surface has been handled here; false means nothing was drawn and the caller may
// draw it another way. The count prefix is tried first, because the plain-list path would read the
// counts as vertex indexes.
bool RB_ARB2_DrawPackedMD5RInteractionBatches(const drawInteraction_t *interaction, int paletteRows) {
	if (interaction == nullptr || interaction->surface == nullptr || interaction->surface->triangles == nullptr) {
		return false;
	}
	const srfTriangles_s *tri = interaction->surface->triangles;
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	const moMD5RVertexBufferDesc *vb = R_MD5R_GetDrawVertexBufferForTri(tri);
	if (mesh == nullptr || vb == nullptr || tri->indexes == nullptr || tri->numIndexes <= 0 ||
	    mesh->primBatches.Num() == 0) {
		return false;
	}
	if (HasBatchPrefix(tri, mesh->primBatches.Num())) {
		return DrawPrefixBatches(tri, *mesh, *vb, paletteRows);
	}
	return DrawPartitionedBatches(tri, *mesh, *vb, paletteRows);
}

// Draws the surface in one call with no palette, and silently draws nothing if any index lies
// outside the buffer. The vertex arrays must be bound before the call.
void RB_ARB2_DrawPackedMD5RWhole(const srfTriangles_s *tri) {
	const moMD5RVertexBufferDesc *vb = tri != nullptr ? R_MD5R_GetDrawVertexBufferForTri(tri) : nullptr;
	// A null tri gives a null vb, so the first test also guards the reads of tri after it.
	if (vb == nullptr || tri->indexes == nullptr || tri->numIndexes <= 0) {
		return;
	}
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	const int numBatches = mesh != nullptr ? mesh->primBatches.Num() : 0;
	const glIndex_t *indexes = tri->indexes;
	if (numBatches > 0 && HasBatchPrefix(tri, numBatches)) {
		// Skips the per-batch counts, which would otherwise be drawn as vertex indexes.
		indexes += numBatches;
	}
	if (!IndexesInsideBuffer(indexes, tri->numIndexes, vb->numVertices)) {
		return;
	}
	vertexCache.UnbindIndex();
	DrawBatchIndexes(indexes, tri->numIndexes, vb->numVertices);
}

// Turns indexes into the packed vertex buffer into indexes into the parent surface's vertexes,
// where the batches lie one after another. With UNCHANGED and SKIP the outputs keep the surface's
// own list, so the caller must look at the result before using them; REMAPPED hands out frame
// memory, which must not be kept beyond the frame.
packedLightCountIndexes_t RB_PackedLightCountIndexes(const srfTriangles_s *tri, const int *&indexes, int &count) {
	indexes = tri != nullptr ? tri->indexes : nullptr;
	count = tri != nullptr ? tri->numIndexes : 0;
	if (tri == nullptr || tri->packedMeshRef == nullptr || tri->sourceSurface == nullptr || tri->indexes == nullptr ||
	    tri->numIndexes <= 0) {
		return packedLightCountIndexes_t::UNCHANGED;
	}
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	if (mesh == nullptr || mesh->primBatches.Num() == 0 || !HasBatchPrefix(tri, mesh->primBatches.Num())) {
		return packedLightCountIndexes_t::UNCHANGED;
	}
	const int numBatches = mesh->primBatches.Num();
	const int64_t parentVerts = tri->sourceSurface->numVerts;
	// Keeps the byte size below within an int: with 4-byte ints the limit is 536870911 indexes.
	if (tri->numIndexes > INT32_MAX / int(sizeof(int))) {
		return packedLightCountIndexes_t::SKIP;
	}
	int *out = static_cast<int *>(R_FrameAlloc(tri->numIndexes * int(sizeof(int))));
	if (out == nullptr) {
		return packedLightCountIndexes_t::SKIP;
	}
	const glIndex_t *cursor = tri->indexes + numBatches;
	int64_t offset = 0;
	int n = 0;
	for (int b = 0; b < numBatches; b++) {
		const moMD5RPrimBatch &batch = mesh->primBatches[b];
		const moMD5RGeometrySpec &g = batch.drawGeometry;
		if (!batch.hasDrawGeometry || g.firstVertex < 0 || g.numVertices < 0) {
			return packedLightCountIndexes_t::SKIP;
		}
		const int batchCount = tri->indexes[b];
		for (int i = 0; i < batchCount; i++) {
			const int64_t index = cursor[i];
			// If batch 0 has 40 vertexes and batch 1 starts at vertex 100, index 103 of batch 1
			// becomes 43.
			const int64_t rebased = index - g.firstVertex + offset;
			// The parent's vertexes are read at these in client memory.
			if (index < g.firstVertex || index >= int64_t(g.firstVertex) + g.numVertices || rebased >= parentVerts) {
				return packedLightCountIndexes_t::SKIP;
			}
			// n cannot pass the end of out, because HasBatchPrefix has shown that the batch counts
			// add up to numIndexes.
			out[n++] = static_cast<int>(rebased);
		}
		cursor += batchCount;
		// Moves on by the batch's full vertex count, used or not, because the parent holds each of
		// those vertexes.
		offset += g.numVertices;
	}
	// Set only after each index has passed, so a SKIP in the middle never exposes a half-filled
	// list.
	indexes = out;
	count = n;
	return packedLightCountIndexes_t::REMAPPED;
}
