/*
 * Rebuilds drawable triangles from packed primitive batches and answers the model's queries about
 * memory, materials, joints and surfaces. The batch counts are first summed into each mesh, and
 * those sums then size the arrays that the copy functions fill and check against. Static
 * generation copies each mesh into a surface, finishes the surfaces, and links a surface back to
 * its mesh only if a second copy still matches it. Buffers are read through the getters, so a
 * model works the same over its own lists or over shared ones. Purging drops the meshes, which
 * such links point into, so the surfaces are purged first.
 */
#include "renderer/models/md5r/RenderModelMD5R.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

// What a packed payload may hold of one mesh; a profile count past its limit is stored as -1 so
// that every builder refuses the mesh instead of sizing an allocation by it.
constexpr int64_t MD5R_PROFILE_MAX_VERTS = 4194304;
constexpr int64_t MD5R_PROFILE_MAX_INDEXES = 16777216;
// A third of the index limit, rounded down: 16777216 / 3 = 5592405.
constexpr int64_t MD5R_PROFILE_MAX_TRIS = 5592405;
constexpr int64_t MD5R_PROFILE_MAX_EDGES = 8388608;
constexpr int64_t MD5R_PROFILE_MAX_TRANSFORMS = 65536;

// Sums that met a negative part are invalid as well: a batch count below zero is never a size.
struct MD5RProfileSum {
	// Summed in 64 bits, so that adding up many batches cannot wrap an int back into the accepted
	// range.
	int64_t total = 0;
	bool negative = false;

	void Add(int64_t value) {
		if (value < 0) {
			negative = true;
		} else {
			total += value;
		}
	}
	// The narrowing cast keeps the value, since each limit used fits an int. A vertex sum of
	// 4194304 is kept and 4194305 becomes -1.
	int Settle(int64_t limit) const { return negative || total > limit ? -1 : static_cast<int>(total); }
};

template<typename T>
bool MD5RFullyDecoded(const kaList<T> &list, int numVertices) {
	// An exact match is required, so a partly filled list counts as missing. For a buffer of zero
	// vertices an empty list passes.
	return list.Num() == numVertices;
}

// The material name a mesh answers to: the resolved material's, else the one the file gave.
const char *MD5RMeshMaterialName(const moMD5RMesh &mesh) {
	if (mesh.material != nullptr && mesh.material->base != nullptr) {
		// Once a material is resolved its own name wins over the one stored with the mesh, so
		// printing, touching and mask lookups agree on one name.
		return mesh.material->GetName();
	}
	return mesh.materialName.c_str();
}

bool MD5RMaterialHasPbr(const kaMaterial *material) {
	return material != nullptr && material->Pbr().hasPBR;
}

// Reused scratch for the linking pass, 16-byte aligned, grown only to the largest surface.
template<typename T>
class MD5RAlignedScratch {
public:
	MD5RAlignedScratch() = default;
	// The object owns its block; a copy would free the same memory a second time.
	MD5RAlignedScratch(const MD5RAlignedScratch &) = delete;
	MD5RAlignedScratch &operator=(const MD5RAlignedScratch &) = delete;
	~MD5RAlignedScratch() { Mem_Free16(data); }

	T *Get(int count) {
		// Growing frees the old block before allocating, so pointers from an earlier Get are
		// invalid and the contents are lost. The memory comes back uninitialised, and the caller
		// must write it before reading.
		if (count > capacity) {
			Mem_Free16(data);
			data = static_cast<T *>(Mem_Alloc16(sizeof(T) * static_cast<size_t>(count)));
			capacity = count;
		}
		return data;
	}

private:
	T *data = nullptr;
	int capacity = 0;
};

bool MD5RVertexMatches(const kaDrawVert &a, const kaDrawVert &b) {
	// The tolerance is absolute and applies per component. A NaN is never near anything, so a
	// vertex holding one does not match even itself.
	constexpr float epsilon = 1e-5f;
	const auto near = [](float x, float y) { return std::fabs(x - y) <= epsilon; };
	for (int i = 0; i < 3; i++) {
		if (!near(a.xyz[i], b.xyz[i]) || !near(a.normal[i], b.normal[i]) || !near(a.tangents[0][i], b.tangents[0][i]) ||
		    !near(a.tangents[1][i], b.tangents[1][i])) {
			return false;
		}
	}
	return near(a.st[0], b.st[0]) && near(a.st[1], b.st[1]) && std::memcmp(a.color, b.color, sizeof(a.color)) == 0;
}

// Only the upper end is clamped, because the totals passed in add up parts that are never
// negative.
int MD5RClampToInt(int64_t value) {
	return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// The draw totals the console shows; a count refused as too large (-1) adds nothing.
struct MD5RDrawTotals {
	explicit MD5RDrawTotals(const kaList<moMD5RMesh> &meshes) {
		int64_t v = 0, t = 0, b = 0;
		for (const moMD5RMesh &mesh : meshes) {
			v += mesh.numDrawVerts > 0 ? mesh.numDrawVerts : 0;
			t += mesh.numDrawTris > 0 ? mesh.numDrawTris : 0;
			b += mesh.primBatches.Num();
		}
		verts = MD5RClampToInt(v);
		tris = MD5RClampToInt(t);
		batches = MD5RClampToInt(b);
	}
	int verts, tris, batches;
};

} // namespace

/*
	Geometry copies
*/

void R_MD5R_CalcMeshGeometryProfile(moMD5RMesh &mesh) {
	// Triangle sums count only batches that have the geometry in question, while silhouette edges
	// and transforms are added for each batch. An unskinned batch still counts one transform, its
	// default.
	MD5RProfileSum silVerts, silIndexes, silTris, silEdges, drawVerts, drawIndexes, drawTris, transforms;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		if (batch.hasSilTraceGeometry) {
			silVerts.Add(batch.silTraceGeometry.numVertices);
			// Widened before the multiplication, since three times a large primitive count can
			// exceed an int.
			silIndexes.Add(3 * static_cast<int64_t>(batch.silTraceGeometry.numPrimitives));
			silTris.Add(batch.silTraceGeometry.numPrimitives);
		}
		silEdges.Add(batch.numSilEdges);
		if (batch.hasDrawGeometry) {
			drawVerts.Add(batch.drawGeometry.numVertices);
			drawIndexes.Add(3 * static_cast<int64_t>(batch.drawGeometry.numPrimitives));
			drawTris.Add(batch.drawGeometry.numPrimitives);
		}
		transforms.Add(batch.numTransforms);
	}
	// A refused count is stored as -1 on its own; the other counts of the mesh stay as computed.
	// Consumers must therefore test each count they use.
	mesh.numSilTraceVerts = silVerts.Settle(MD5R_PROFILE_MAX_VERTS);
	mesh.numSilTraceIndices = silIndexes.Settle(MD5R_PROFILE_MAX_INDEXES);
	mesh.numSilTraceTris = silTris.Settle(MD5R_PROFILE_MAX_TRIS);
	mesh.numSilEdges = silEdges.Settle(MD5R_PROFILE_MAX_EDGES);
	mesh.numDrawVerts = drawVerts.Settle(MD5R_PROFILE_MAX_VERTS);
	mesh.numDrawIndices = drawIndexes.Settle(MD5R_PROFILE_MAX_INDEXES);
	mesh.numDrawTris = drawTris.Settle(MD5R_PROFILE_MAX_TRIS);
	mesh.numTransforms = transforms.Settle(MD5R_PROFILE_MAX_TRANSFORMS);
}

bool R_MD5R_CopyDrawVertices(const moMD5RVertexBufferDesc &vb, const moMD5RGeometrySpec &spec, kaDrawVert *out) {
	// The whole buffer must have positions, not just the requested range. The end of the range is
	// added in 64 bits, so a huge firstVertex cannot wrap past the test.
	if (spec.firstVertex < 0 || spec.numVertices < 0 ||
	    static_cast<int64_t>(vb.numVertices) < static_cast<int64_t>(spec.firstVertex) + spec.numVertices ||
	    vb.positions.Num() < vb.numVertices) {
		return false;
	}
	// An empty range succeeds even with a null out, but only after its place in the buffer was
	// checked.
	if (spec.numVertices == 0) {
		return true;
	}
	if (out == nullptr) {
		return false;
	}
	// The lists' elements are held in locals: the vertices written could alias the lists otherwise,
	// and every element would be looked up again after every store.
	const kaVec4 *positions = vb.positions.Ptr();
	// A list of the wrong length is treated as absent, and its field keeps the zero set below.
	const kaVec3 *normals = MD5RFullyDecoded(vb.normals, vb.numVertices) ? vb.normals.Ptr() : nullptr;
	const kaVec3 *tangents = MD5RFullyDecoded(vb.tangents, vb.numVertices) ? vb.tangents.Ptr() : nullptr;
	const kaVec3 *binormals = MD5RFullyDecoded(vb.binormals, vb.numVertices) ? vb.binormals.Ptr() : nullptr;
	const kaVec4 *texCoords = MD5RFullyDecoded(vb.texCoords[0], vb.numVertices) ? vb.texCoords[0].Ptr() : nullptr;
	const unsigned int *colors = MD5RFullyDecoded(vb.diffuseColors, vb.numVertices) ? vb.diffuseColors.Ptr() : nullptr;
	const int first = spec.firstVertex;
	const int count = spec.numVertices;
	for (int i = 0; i < count; i++) {
		const int v = first + i;
		kaDrawVert &dv = out[i];
		// Clears the fields that have no source here, padding included, so the output does not
		// depend on what the caller's memory held.
		std::memset(static_cast<void *>(&dv), 0, sizeof(dv));
		const kaVec4 &p = positions[v];
		dv.xyz.Set(p.x, p.y, p.z);
		if (normals != nullptr) {
			dv.normal = normals[v];
		}
		if (tangents != nullptr) {
			dv.tangents[0] = tangents[v];
		}
		if (binormals != nullptr) {
			dv.tangents[1] = binormals[v];
		}
		if (texCoords != nullptr) {
			dv.st.Set(texCoords[v].x, texCoords[v].y);
		}
		// Without colours a vertex is opaque white. The lowest byte goes to color[0], so
		// 0x04030201 is stored as 1, 2, 3, 4.
		const unsigned int color = colors != nullptr ? colors[v] : 0xFFFFFFFFu;
		for (int c = 0; c < 4; c++) {
			dv.color[c] = static_cast<unsigned char>(color >> (8 * c));
		}
	}
	return true;
}

// Moves a batch's indices from buffer positions to positions in the caller's vertex array, where
// the batch starts at base. With firstVertex 100, four vertices and base 8, index 102 becomes 10.
bool R_MD5R_CopyDrawIndices(const moMD5RIndexBufferDesc &ib, const moMD5RGeometrySpec &spec, int base, int *out) {
	if (spec.firstIndex < 0 || spec.numPrimitives < 0 ||
	    static_cast<int64_t>(ib.numIndices) < static_cast<int64_t>(spec.firstIndex) + 3 * static_cast<int64_t>(spec.numPrimitives) ||
	    ib.indices.Num() < ib.numIndices) {
		return false;
	}
	// Cannot overflow: the test above showed that the range fits within numIndices, which is an
	// int.
	const int count = 3 * spec.numPrimitives;
	if (count > 0 && out == nullptr) {
		return false;
	}
	const int *in = ib.indices.Ptr() + spec.firstIndex;
	// Ranges the unsigned path cannot express are handled in 64 bits, stopping at the first bad
	// index. A negative numVertices puts high below low, so any index fails, while a batch without
	// primitives still succeeds.
	if (spec.firstVertex < 0 || spec.numVertices < 0 ||
	    static_cast<int64_t>(spec.firstVertex) + spec.numVertices > INT32_MAX) {
		const int64_t low = base;
		const int64_t high = static_cast<int64_t>(base) + spec.numVertices;
		for (int j = 0; j < count; j++) {
			const int64_t index = static_cast<int64_t>(base) + in[j] - static_cast<int64_t>(spec.firstVertex);
			if (index < low || index >= high) {
				return false;
			}
			out[j] = static_cast<int>(index);
		}
		return true;
	}
	// A range inside the int range: an index below the first vertex wraps, in unsigned arithmetic,
	// past the count and fails the same one test. Every index is checked and written; the answer
	// says whether all were in range.
	const unsigned first = static_cast<unsigned>(spec.firstVertex);
	const unsigned limit = static_cast<unsigned>(spec.numVertices);
	const unsigned start = static_cast<unsigned>(base);
	unsigned bad = 0;
	for (int j = 0; j < count; j++) {
		// Draw indexes are absolute buffer positions and must stay inside the geometry's range.
		const unsigned e = static_cast<unsigned>(in[j]) - first;
		bad |= static_cast<unsigned>(e >= limit);
		// Bad indices are written as well, so after a false result the caller must discard the
		// output.
		out[j] = static_cast<int>(start + e);
	}
	return bad == 0;
}

// Checks only the components the given format claims; lists beyond those are ignored. The format
// is passed separately, so the caller chooses which description of the buffer is tested.
bool R_MD5R_HasResolvedVertexPayload(const moMD5RVertexBufferDesc &vb, const moMD5RVertexFormatDesc &format) {
	const int n = vb.numVertices;
	if ((format.hasPosition && !MD5RFullyDecoded(vb.positions, n)) ||
	    (format.hasBlendIndex && !MD5RFullyDecoded(vb.blendIndices, n)) ||
	    (format.hasBlendWeight && !MD5RFullyDecoded(vb.blendWeights, n)) ||
	    (format.hasNormal && !MD5RFullyDecoded(vb.normals, n)) ||
	    (format.hasTangent && !MD5RFullyDecoded(vb.tangents, n)) ||
	    (format.hasBinormal && !MD5RFullyDecoded(vb.binormals, n)) ||
	    (format.hasDiffuseColor && !MD5RFullyDecoded(vb.diffuseColors, n)) ||
	    (format.hasSpecularColor && !MD5RFullyDecoded(vb.specularColors, n)) ||
	    (format.hasPointSize && !MD5RFullyDecoded(vb.pointSizes, n))) {
		return false;
	}
	for (int i = 0; i < MD5R_MAX_TEXCOORDS; i++) {
		if (format.hasTexCoord[i] && !MD5RFullyDecoded(vb.texCoords[i], n)) {
			return false;
		}
	}
	return true;
}

// Copies the batches one after another, then replaces each vertex position with that of the
// matching silhouette-trace corner. verts must hold numDrawVerts entries, indexes numDrawIndices,
// and silTraceVerts, where it is used, numSilTraceVerts. A false result may leave the arrays
// partly written.
bool moRenderModelMD5R::CopyPrimBatchTriangles(const moMD5RMesh &mesh, kaDrawVert *verts, int *indexes,
                                               const moSilTraceVertT *silTraceVerts) const {
	// The mesh's buffer numbers mean something only in the lists of the model it belongs to.
	if (mesh.model != this || verts == nullptr || indexes == nullptr) {
		return false;
	}
	// A profile count refused as too large, or one never computed: nothing can be written.
	if (mesh.numDrawVerts < 0 || mesh.numDrawIndices < 0) {
		return false;
	}
	const kaList<moMD5RVertexBufferDesc> &vbs = GetVertexBuffers();
	const kaList<moMD5RIndexBufferDesc> &ibs = GetIndexBuffers();
	// The trace index buffer is required even when positions are passed in, because it pairs trace
	// vertices with draw vertices. A missing trace vertex buffer is tolerated here and settled
	// below.
	if (mesh.drawVertexBuffer < 0 || mesh.drawVertexBuffer >= vbs.Num() || mesh.drawIndexBuffer < 0 ||
	    mesh.drawIndexBuffer >= ibs.Num() || mesh.silTraceIndexBuffer < 0 || mesh.silTraceIndexBuffer >= ibs.Num()) {
		return false;
	}
	const moMD5RVertexBufferDesc &draw = vbs[mesh.drawVertexBuffer];
	const moMD5RIndexBufferDesc &drawIb = ibs[mesh.drawIndexBuffer];
	const moMD5RIndexBufferDesc &silIb = ibs[mesh.silTraceIndexBuffer];

	const moMD5RVertexBufferDesc *silVb = nullptr;
	if (mesh.silTraceVertexBuffer >= 0 && mesh.silTraceVertexBuffer < vbs.Num()) {
		const moMD5RVertexBufferDesc &candidate = vbs[mesh.silTraceVertexBuffer];
		if (candidate.numVertices >= 0 && MD5RFullyDecoded(candidate.positions, candidate.numVertices)) {
			silVb = &candidate;
		}
	}
	// Without joints the decoded trace buffer is preferred, and positions passed in serve only
	// when that buffer is unusable.
	if (silVb != nullptr && silTraceVerts != nullptr && joints.Num() > 0) {
		silVb = nullptr; // a posed jointed mesh: the given positions win
	}
	if (silVb == nullptr && silTraceVerts == nullptr) {
		return false;
	}

	// Running starts of the current batch: f in verts, x in indexes and slice in silTraceVerts.
	// After a batch of 100 vertices and 60 triangles, the next one begins at f = 100 and x = 180.
	int64_t f = 0;
	int64_t x = 0;
	int64_t slice = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		if (!batch.hasSilTraceGeometry || !batch.hasDrawGeometry) {
			return false;
		}
		const moMD5RGeometrySpec &dg = batch.drawGeometry;
		const moMD5RGeometrySpec &sg = batch.silTraceGeometry;
		const int n = dg.numPrimitives;
		// Corner c of the draw triangles is paired with corner c of the trace triangles, so both
		// sides need the same triangle count.
		if (n < 0 || sg.numPrimitives != n) {
			return false;
		}
		const int64_t corners = 3 * static_cast<int64_t>(n);
		if (dg.firstVertex < 0 || dg.numVertices < 0 ||
		    static_cast<int64_t>(dg.firstVertex) + dg.numVertices > draw.numVertices || dg.firstIndex < 0 ||
		    dg.firstIndex + corners > drawIb.numIndices || sg.firstIndex < 0 || sg.firstIndex + corners > silIb.numIndices ||
		    sg.firstIndex + corners > silIb.indices.Num()) {
			return false;
		}
		// The caller's arrays hold the mesh's counts: a batch that would run past them fails here,
		// before anything is written beyond.
		if (f + dg.numVertices > mesh.numDrawVerts || x + corners > mesh.numDrawIndices) {
			return false;
		}
		if (silVb == nullptr && (sg.numVertices < 0 || mesh.numSilTraceVerts < 0 ||
		                         slice + sg.numVertices > mesh.numSilTraceVerts)) {
			return false;
		}
		// Passing f as the base makes the indices point into the caller's whole array. The index
		// copy also proves that the draw index list is as long as numIndices claims, which the
		// direct reads below rely on.
		if (!R_MD5R_CopyDrawVertices(draw, dg, verts + f) ||
		    !R_MD5R_CopyDrawIndices(drawIb, dg, static_cast<int>(f), indexes + x)) {
			return false;
		}
		if (silVb == nullptr) {
			// The posed path, every frame: the batch's ranges were checked above, so one unsigned test
			// per corner index is the range test (a negative one wraps past the count).
			const int *silCorners = silIb.indices.Ptr() + sg.firstIndex;
			const int *drawCorners = drawIb.indices.Ptr() + dg.firstIndex;
			const unsigned drawFirst = static_cast<unsigned>(dg.firstVertex);
			const unsigned drawCount = static_cast<unsigned>(dg.numVertices);
			const unsigned silCount = static_cast<unsigned>(sg.numVertices);
			const moSilTraceVertT *trace = silTraceVerts + slice;
			kaDrawVert *batchVerts = verts + f;
			for (int64_t c = 0; c < corners; c++) {
				// Trace indices count from the start of the batch, whereas draw indices are
				// absolute buffer positions; that is why only the latter have a first vertex
				// subtracted.
				const unsigned s = static_cast<unsigned>(silCorners[c]);
				const unsigned e = static_cast<unsigned>(drawCorners[c]) - drawFirst;
				if (e >= drawCount || s >= silCount) {
					return false;
				}
				const moSilTraceVertT &pos = trace[s];
				// A vertex used by several corners is written once per corner, and the last one
				// stands.
				batchVerts[e].xyz.Set(pos.x, pos.y, pos.z);
			}
			f += dg.numVertices;
			x += corners;
			slice += sg.numVertices;
			continue;
		}
		for (int64_t c = 0; c < corners; c++) {
			// Here the positions come from the model's own trace buffer, so the batch-relative
			// trace index still needs sg.firstVertex added. With firstVertex 40, trace index 2
			// reads position 42.
			const int64_t s = silIb.indices[static_cast<int>(sg.firstIndex + c)];
			const int64_t e = static_cast<int64_t>(drawIb.indices[static_cast<int>(dg.firstIndex + c)]) - dg.firstVertex;
			if (e < 0 || e >= dg.numVertices || s < 0 || s >= sg.numVertices) {
				return false;
			}
			kaVec3 &xyz = verts[f + e].xyz;
			if (silVb != nullptr) {
				const int64_t p = sg.firstVertex + s;
				if (p < 0 || p >= silVb->numVertices) {
					return false;
				}
				const kaVec4 &pos = silVb->positions[static_cast<int>(p)];
				xyz.Set(pos.x, pos.y, pos.z);
			} else {
				const moSilTraceVertT &pos = silTraceVerts[slice + s];
				xyz.Set(pos.x, pos.y, pos.z);
			}
		}
		f += dg.numVertices;
		x += corners;
		if (silVb == nullptr) {
			slice += sg.numVertices;
		}
	}
	// The batches must fill the arrays exactly. Coming up short would leave entries at the end
	// that were never written.
	return f == mesh.numDrawVerts && x == mesh.numDrawIndices;
}

bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *verts, int *indexes, const void *mesh,
                                   const moSilTraceVertT *silTraceVerts) {
	const moMD5RMesh *packed = static_cast<const moMD5RMesh *>(mesh);
	// Takes an untyped mesh pointer, which must really be a moMD5RMesh. A mesh that was never
	// given its model is refused, as there would be no buffers to read from.
	if (packed == nullptr || packed->model == nullptr) {
		return false;
	}
	return packed->model->CopyPrimBatchTriangles(*packed, verts, indexes, silTraceVerts);
}

/*
	Static surfaces
*/

srfTriangles_s *moRenderModelMD5R::GenerateStaticTriSurface(const moMD5RMesh &mesh) const {
	const kaList<moMD5RVertexBufferDesc> &vbs = GetVertexBuffers();
	const kaList<moMD5RIndexBufferDesc> &ibs = GetIndexBuffers();
	// Also turns away counts refused as -1, before anything is allocated from them.
	if (mesh.drawVertexBuffer < 0 || mesh.drawVertexBuffer >= vbs.Num() || mesh.drawIndexBuffer < 0 ||
	    mesh.drawIndexBuffer >= ibs.Num() || mesh.numDrawVerts <= 0 || mesh.numDrawIndices <= 0) {
		return nullptr;
	}
	const moMD5RVertexBufferDesc &draw = vbs[mesh.drawVertexBuffer];
	const moMD5RIndexBufferDesc &drawIb = ibs[mesh.drawIndexBuffer];
	if (!MD5RFullyDecoded(draw.positions, draw.numVertices)) {
		return nullptr;
	}

	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, mesh.numDrawVerts);
	R_AllocStaticTriSurfIndexes(tri, mesh.numDrawIndices);
	tri->numVerts = mesh.numDrawVerts;
	tri->numIndexes = mesh.numDrawIndices;
	// Follows the flag of the load format, not whether a normals list was in fact decoded.
	tri->smoothNormals = !draw.loadVertexFormat.hasNormal;
	tri->tangentsDerived = false;
	tri->facePlanesDerived = false;

	if (CopyPrimBatchTriangles(mesh, tri->verts, tri->indexes, nullptr)) {
		return tri;
	}

	// The trace side cannot give positions: the draw buffers alone.
	int n = 0;
	// The second attempt starts again at the front of both arrays, overwriting what the failed
	// copy left. Unlike that copy, it passes over batches without draw geometry.
	int m = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		if (!batch.hasDrawGeometry) {
			continue;
		}
		const moMD5RGeometrySpec &dg = batch.drawGeometry;
		if (dg.numVertices < 0 || dg.numPrimitives < 0 || static_cast<int64_t>(n) + dg.numVertices > tri->numVerts ||
		    static_cast<int64_t>(m) + 3 * static_cast<int64_t>(dg.numPrimitives) > tri->numIndexes ||
		    !R_MD5R_CopyDrawVertices(draw, dg, tri->verts + n) || !R_MD5R_CopyDrawIndices(drawIb, dg, n, tri->indexes + m)) {
			// From the allocation on, tri belongs to this function until it is returned, so each
			// failure must free it.
			R_FreeStaticTriSurf(tri);
			return nullptr;
		}
		n += dg.numVertices;
		m += 3 * dg.numPrimitives;
	}
	// Skipped batches or stale counts show up here: the surface was sized by the mesh's totals,
	// and a shortfall would leave unwritten vertices or indices in it.
	if (n != tri->numVerts || m != tri->numIndexes) {
		R_FreeStaticTriSurf(tri);
		return nullptr;
	}
	return tri;
}

// Works in two passes, since linking compares against the finished surfaces. A mesh that cannot be
// built is skipped and marks the model as partly decoded; the call fails only if no mesh could be
// built.
bool moRenderModelMD5R::GenerateStaticSurfaces() {
	int built = 0;
	int skipped = 0;
	for (moMD5RMesh &mesh : meshes) {
		// Reset first, so a skipped mesh does not keep the surface number of an earlier run.
		mesh.surfaceIndex = -1;
		srfTriangles_s *tri = GenerateStaticTriSurface(mesh);
		if (tri == nullptr) {
			skipped++;
			continue;
		}
		// Read before AddSurface, while the count is still the number the new surface will get.
		mesh.surfaceIndex = NumSurfaces();
		modelSurface_s surface;
		surface.id = mesh.surfaceId;
		surface.shader = mesh.material != nullptr ? mesh.material : tr.defaultMaterial;
		surface.geometry = tri;
		AddSurface(surface);
		built++;
	}
	if (built == 0) {
		// A model without meshes also returns false, but is not marked as partly decoded.
		partiallyDecoded = meshes.Num() > 0;
		return false;
	}
	partiallyDecoded = skipped > 0;
	FinishSurfaces(false);

	// Link the surfaces that finishing left as the packed batches build them, so the renderer may
	// draw those from the packed buffers.
	MD5RAlignedScratch<kaDrawVert> scratchVerts;
	MD5RAlignedScratch<int> scratchIndexes;
	for (moMD5RMesh &mesh : meshes) {
		// Meshes with a PBR material are never linked, so their surfaces are left without a packed
		// mesh.
		if (mesh.surfaceIndex < 0 || mesh.surfaceIndex >= surfaces.Num() || MD5RMaterialHasPbr(mesh.material)) {
			continue;
		}
		srfTriangles_s *tri = surfaces[mesh.surfaceIndex].geometry;
		// Finishing may have changed the counts. The comparison below reads both sides by a single
		// count, so they must be equal first.
		if (tri == nullptr || tri->verts == nullptr || tri->indexes == nullptr || mesh.numDrawVerts <= 0 ||
		    mesh.numDrawIndices <= 0 || tri->numVerts != mesh.numDrawVerts || tri->numIndexes != mesh.numDrawIndices) {
			continue;
		}
		kaDrawVert *verts = scratchVerts.Get(mesh.numDrawVerts);
		int *indexes = scratchIndexes.Get(mesh.numDrawIndices);
		// Copies into scratch memory a second time, because the surface's own arrays have since
		// been through finishing.
		if (!CopyPrimBatchTriangles(mesh, verts, indexes, nullptr)) {
			continue;
		}
		// Indices must match exactly, as a different order would pair other vertices; the vertices
		// themselves may differ by the small tolerance.
		bool same = std::memcmp(indexes, tri->indexes, sizeof(int) * static_cast<size_t>(tri->numIndexes)) == 0;
		for (int i = 0; same && i < tri->numVerts; i++) {
			same = MD5RVertexMatches(verts[i], tri->verts[i]);
		}
		if (!same) {
			continue;
		}
		// One trace vertex per draw vertex, taken from the finished positions with w set to 1.
		R_AllocStaticTriSurfSilTraceVerts(tri, tri->numVerts);
		for (int i = 0; i < tri->numVerts; i++) {
			const kaVec3 &p = tri->verts[i].xyz;
			tri->silTraceVerts[i] = moSilTraceVertT{p.x, p.y, p.z, 1.0f};
		}
		// Points into the meshes list, so adding or removing meshes after this would leave the
		// surface with a dangling pointer.
		tri->packedMeshRef = &mesh;
	}

	if (skipped > 0) {
		common->Warning("moRenderModelMD5R::GenerateStaticSurfaces: built %d/%d static MD5R surface(s) for '%s'; "
		                "unsupported buffers or geometry remain on the skipped meshes",
		                built, meshes.Num(), Name());
	}
	return true;
}

/*
	Load states
*/

void moRenderModelMD5R::PurgeModel() {
	// Must come before meshes is cleared, because linked surfaces point into that list.
	kaRenderModelStatic::PurgeModel();
	// Each deform record once: a producer that left a copied mesh beside its source must not make the
	// model free a record twice.
	std::unordered_set<deformInfo_s *> freed;
	for (moMD5RMesh &mesh : meshes) {
		// insert reports true only the first time it sees a pointer, so two meshes sharing one
		// record lead to a single free.
		if (mesh.deformInfo != nullptr && freed.insert(mesh.deformInfo).second) {
			R_FreeDeformInfo(mesh.deformInfo);
		}
		mesh.deformInfo = nullptr;
		mesh.templateVerts.Clear();
		mesh.gpuSkinningVerts.Clear();
		mesh.gpuSkinningVertices.Clear();
		mesh.gpuSkinningVertexCount = 0;
		mesh.gpuSkinningFallback = GPU_SKINNING_FALLBACK_MISSING_SKIN_VERTICES;
	}
	vertexBuffers.Clear();
	indexBuffers.Clear();
	silhouetteEdges.Clear();
	levelsOfDetail.Clear();
	meshesWithoutLod.Clear();
	meshes.Clear();
	joints.Clear();
	defaultPose.Clear();
	skinSpaceToLocalMats.Clear();
	commandLine.FreeData();
	version = 0;
	metadataOnly = false;
	partiallyDecoded = false;
	hasSky = false;
	// Shared lists are let go, not freed. From here on the getters return the model's own lists,
	// which are empty by now.
	sharedVertexBuffers = nullptr;
	sharedIndexBuffers = nullptr;
	sharedSilhouetteEdges = nullptr;
}

void moRenderModelMD5R::TouchData() {
	kaRenderModelStatic::TouchData();
	if (declManager == nullptr) {
		return;
	}
	// Looks each material up by name, so a mesh whose material was never resolved is touched
	// through its stored name. Meshes without a name are passed over.
	for (const moMD5RMesh &mesh : meshes) {
		const char *name = MD5RMeshMaterialName(mesh);
		if (name != nullptr && name[0] != '\0') {
			declManager->FindMaterial(name, true);
		}
	}
}

/*
	Console output
*/

void moRenderModelMD5R::Print() const {
	common->Printf("%s\n", Name());
	if (metadataOnly) {
		common->Printf("MD5R metadata parsed; packed surface generation is still pending in this build.\n");
	} else if (partiallyDecoded) {
		common->Printf("MD5R model with partial static-surface coverage; some packed buffers were not decoded.\n");
	} else {
		common->Printf("MD5R model.\n");
	}
	common->Printf("runtime surfaces: %s.\n", "packed primitive batches");
	common->Printf("bounds: (%f %f %f) to (%f %f %f)\n", bounds[0][0], bounds[0][1], bounds[0][2], bounds[1][0],
	               bounds[1][1], bounds[1][2]);
	common->Printf("    lod prim drawV drawT material\n");
	// The rows show counts as stored, so a refused one appears as -1 although the totals below
	// leave it out.
	for (int i = 0; i < meshes.Num(); i++) {
		const moMD5RMesh &mesh = meshes[i];
		common->Printf("%2i: %3i %4i %5i %5i %s%s\n", i, mesh.levelOfDetail, mesh.primBatches.Num(), mesh.numDrawVerts,
		               mesh.numDrawTris, MD5RMeshMaterialName(mesh),
		               MD5RMaterialHasPbr(mesh.material) ? " [classic: PBR]" : "");
	}
	const MD5RDrawTotals totals(meshes);
	common->Printf("-----\n");
	common->Printf("%4i draw verts.\n", totals.verts);
	common->Printf("%4i draw tris.\n", totals.tris);
	common->Printf("%4i prim batches.\n", totals.batches);
	common->Printf("%4i joints.\n", joints.Num());
}

void moRenderModelMD5R::List() const {
	const MD5RDrawTotals totals(meshes);
	// Whole kilobytes, rounded down: 2047 bytes are listed as 1k.
	common->Printf(" %4ik %3i %4i %4i %s(MD5R)", Memory() / 1024, meshes.Num(), totals.verts, totals.tris, Name());
	if (metadataOnly) {
		common->Printf(" (METADATA-ONLY)");
	} else if (partiallyDecoded) {
		common->Printf(" (PARTIAL)");
	}
	if (defaulted) {
		common->Printf(" (DEFAULTED)");
	}
	common->Printf("\n");
}

int moRenderModelMD5R::Memory() const {
	// Added up in 64 bits and narrowed once at the end. List contents are counted by entries in
	// use, not by the capacity the lists have reserved.
	uint64_t total = static_cast<uint64_t>(kaRenderModelStatic::Memory());
	total += commandLine.HeapAllocated();
	total += sizeof(moMD5RMesh) * static_cast<uint64_t>(meshes.Num());
	for (const moMD5RMesh &mesh : meshes) {
		total += mesh.materialName.HeapAllocated();
		total += sizeof(moMD5RPrimBatch) * static_cast<uint64_t>(mesh.primBatches.Num());
		for (const moMD5RPrimBatch &batch : mesh.primBatches) {
			total += sizeof(int) * static_cast<uint64_t>(batch.transforms.Num());
		}
		total += sizeof(kaDrawVert) * static_cast<uint64_t>(mesh.templateVerts.Num());
		if (mesh.deformInfo != nullptr) {
			total += static_cast<uint64_t>(R_DeformInfoMemoryUsed(mesh.deformInfo));
		}
	}
	total += sizeof(moMD5RLevelOfDetail) * static_cast<uint64_t>(levelsOfDetail.Num());
	for (const moMD5RLevelOfDetail &level : levelsOfDetail) {
		total += sizeof(int) * static_cast<uint64_t>(level.meshes.Num());
	}
	total += sizeof(int) * static_cast<uint64_t>(meshesWithoutLod.Num());
	total += sizeof(kaJointQuat) * static_cast<uint64_t>(defaultPose.Num());
	total += sizeof(kaMD5Joint) * static_cast<uint64_t>(joints.Num());
	for (const kaMD5Joint &joint : joints) {
		total += joint.name.HeapAllocated();
	}
	total += sizeof(kaJointMat) * static_cast<uint64_t>(skinSpaceToLocalMats.Num());
	// Shared lists are the world's: counted once there, not in every model over them.
	if (sharedVertexBuffers == nullptr && sharedIndexBuffers == nullptr && sharedSilhouetteEdges == nullptr) {
		// A model's own buffers count only when none of the three shared pointers is set; a single
		// shared list leaves out all of them.
		total += sizeof(silEdge_t) * static_cast<uint64_t>(silhouetteEdges.Num());
		total += sizeof(moMD5RIndexBufferDesc) * static_cast<uint64_t>(indexBuffers.Num());
		for (const moMD5RIndexBufferDesc &ib : indexBuffers) {
			total += sizeof(int) * static_cast<uint64_t>(ib.indices.Num());
		}
		total += sizeof(moMD5RVertexBufferDesc) * static_cast<uint64_t>(vertexBuffers.Num());
		for (const moMD5RVertexBufferDesc &vb : vertexBuffers) {
			total += sizeof(kaVec4) * static_cast<uint64_t>(vb.positions.Num());
			total += sizeof(unsigned int) * static_cast<uint64_t>(vb.blendIndices.Num());
			total += sizeof(kaVec4) * static_cast<uint64_t>(vb.blendWeights.Num());
			total += sizeof(kaVec3) * static_cast<uint64_t>(vb.normals.Num() + vb.tangents.Num() + vb.binormals.Num());
			for (int i = 0; i < MD5R_MAX_TEXCOORDS; i++) {
				total += sizeof(kaVec4) * static_cast<uint64_t>(vb.texCoords[i].Num());
			}
			total += sizeof(unsigned int) * static_cast<uint64_t>(vb.diffuseColors.Num() + vb.specularColors.Num());
			total += sizeof(float) * static_cast<uint64_t>(vb.pointSizes.Num());
		}
	}
	return kaLib::SizeToInt(total, "moRenderModelMD5R::Memory");
}

/*
	Queries
*/

dynamicModel_t moRenderModelMD5R::IsDynamicModel() const {
	// Having joints is what makes the model dynamic; the same test decides whose bounds are
	// returned below.
	return joints.Num() > 0 ? DM_CACHED : DM_STATIC;
}

kaBounds moRenderModelMD5R::Bounds(const renderEntity_s *entity) const {
	// A jointed model's extent depends on its pose, so the entity's bounds are used. Without an
	// entity the model's stored bounds have to do.
	if (entity != nullptr && joints.Num() > 0) {
		return entity->callbackBounds;
	}
	return bounds;
}

bool moRenderModelMD5R::HasCollisionSurface(const renderEntity_s *entity) const {
	for (const moMD5RMesh &mesh : meshes) {
		const kaMaterial *material = mesh.material;
		// The entity's skin or override may swap the material, so the test runs on the material
		// after remapping. Without an entity the mesh's own material is tested.
		if (entity != nullptr) {
			material = R_RemapShaderBySkin(material, entity->skin, entity->overrideMaterial);
		}
		if (R_IsCollisionOnlyMaterial(material)) {
			return true;
		}
	}
	return false;
}

kaRenderModel *moRenderModelMD5R::InstantiateDynamicModel(const renderEntity_s *entity, const viewDef_s *view,
                                                          kaRenderModel *cachedModel) {
	return InstantiateDynamicModel(entity, view, cachedModel, 0xFFFFFFBFu);
}

int moRenderModelMD5R::NumJoints() const {
	return joints.Num();
}

const kaMD5Joint *moRenderModelMD5R::GetJoints() const {
	// Callers get null for an unjointed model, so they can test the pointer instead of asking for
	// the count.
	return joints.Num() > 0 ? joints.Ptr() : nullptr;
}

jointHandle_t moRenderModelMD5R::GetJointHandle(const char *name) const {
	if (name == nullptr || name[0] == '\0') {
		return INVALID_JOINT;
	}
	for (int i = 0; i < joints.Num(); i++) {
		// Case is ignored, and if two joints share a name the lower index wins.
		if (joints[i].name.Icmp(name) == 0) {
			return static_cast<jointHandle_t>(i);
		}
	}
	return INVALID_JOINT;
}

const char *moRenderModelMD5R::GetJointName(jointHandle_t handle) const {
	const int index = static_cast<int>(handle);
	if (index < 0 || index >= joints.Num()) {
		return "<invalid joint>";
	}
	// The text belongs to the joint, so the pointer lasts only as long as the joint list is left
	// unchanged.
	return joints[index].name.c_str();
}

const kaJointQuat *moRenderModelMD5R::GetDefaultPose() const {
	return defaultPose.Num() > 0 ? defaultPose.Ptr() : nullptr;
}

const kaJointMat *moRenderModelMD5R::GetSkinSpaceToLocalMats() const {
	return skinSpaceToLocalMats.Num() > 0 ? skinSpaceToLocalMats.Ptr() : nullptr;
}

// Picks a joint from a single corner of the triangle: it finds the batch holding that vertex,
// takes its heaviest weight and maps the palette slot to a model joint. No distance is measured.
// Failures return 0, which is also a valid joint number, so a caller cannot tell the two apart.
int moRenderModelMD5R::NearestJoint(int surfaceId, int a, int b, int c) const {
	const moMD5RMesh *found = nullptr;
	for (const moMD5RMesh &mesh : meshes) {
		// A mesh with id 3 answers to both 3 and 1003. The first match in list order wins, and the
		// sum is widened so a large id cannot overflow.
		if (mesh.surfaceId == surfaceId || static_cast<int64_t>(mesh.surfaceId) + 1000 == surfaceId) {
			found = &mesh;
			break;
		}
	}
	const kaList<moMD5RVertexBufferDesc> &vbs = GetVertexBuffers();
	if (found == nullptr || found->drawVertexBuffer < 0 || found->drawVertexBuffer >= vbs.Num()) {
		return 0;
	}
	const moMD5RMesh &mesh = *found;
	const moMD5RVertexBufferDesc &vb = vbs[mesh.drawVertexBuffer];
	int v = -1;
	// The first of the three that lies inside the mesh is used; the others are not looked at.
	for (int candidate : {a, b, c}) {
		if (candidate >= 0 && candidate < mesh.numDrawVerts) {
			v = candidate;
			break;
		}
	}
	if (v < 0) {
		return 0;
	}
	const moMD5RPrimBatch *owner = nullptr;
	int64_t w = -1;
	int64_t start = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		if (!batch.hasDrawGeometry) {
			continue;
		}
		const int64_t count = batch.drawGeometry.numVertices;
		// The corner numbers run through the batches in order, as the triangle copy lays them out.
		// With batches of 100 and 50 vertices, v = 120 is the second batch's vertex 20; if that
		// batch starts at 400 in the buffer, w is 420.
		if (v >= start && v < start + count) {
			owner = &batch;
			w = v - start + batch.drawGeometry.firstVertex;
			break;
		}
		start += count;
	}
	if (owner == nullptr || w < 0 || w >= vb.numVertices) {
		return 0;
	}
	const int vertex = static_cast<int>(w);
	int slot = 0;
	if (MD5RFullyDecoded(vb.blendWeights, vb.numVertices)) {
		const kaVec4 &weights = vb.blendWeights[vertex];
		float best = std::fabs(weights[0]);
		for (int k = 1; k < 4; k++) {
			// Compared by magnitude, and strictly, so equal weights keep the lower slot. Without
			// decoded weights the slot stays 0.
			if (std::fabs(weights[k]) > best) {
				best = std::fabs(weights[k]);
				slot = k;
			}
		}
	}
	int joint = 0;
	const kaList<int> &transforms = owner->transforms;
	if (MD5RFullyDecoded(vb.blendIndices, vb.numVertices)) {
		// Each influence has one byte, lowest first: for 0x00020500 and slot 1 this gives palette
		// slot 5.
		const int paletteSlot = static_cast<int>((vb.blendIndices[vertex] >> (8 * slot)) & 0xFFu);
		const int paletteSize = owner->numTransforms > 1 ? owner->numTransforms : 1;
		if (paletteSlot >= paletteSize) {
			return 0;
		}
		// With a transform list the palette slot is translated into a model joint; without one the
		// slot is taken as the joint number itself.
		if (transforms.Num() > 0) {
			if (paletteSlot >= transforms.Num()) {
				return 0;
			}
			joint = transforms[paletteSlot];
		} else {
			joint = paletteSlot;
		}
	} else if (transforms.Num() > 0) {
		// Without blend indices the whole batch follows its first transform.
		joint = transforms[0];
	}
	// Transform entries are data and may name joints the model lacks, so the result is checked
	// before it is returned.
	if (joint < 0 || joint >= joints.Num()) {
		return 0;
	}
	return joint;
}

unsigned int moRenderModelMD5R::GetSurfaceMask(const char *materialName) const {
	if (materialName == nullptr || materialName[0] == '\0') {
		return 0;
	}
	unsigned int mask = 0;
	for (const moMD5RMesh &mesh : meshes) {
		// Ids outside 0 to 31 have no bit in the mask, and shifting by them would be undefined, so
		// such meshes are left out even if the name matches.
		if (mesh.surfaceId >= 0 && mesh.surfaceId <= 31 && kaStr::Icmp(MD5RMeshMaterialName(mesh), materialName) == 0) {
			// Several meshes may share a material: ids 0 and 3 together give 0x9. A result of 0
			// means that nothing matched.
			mask |= 1u << mesh.surfaceId;
		}
	}
	return mask;
}
