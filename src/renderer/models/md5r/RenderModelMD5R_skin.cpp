#include "renderer/models/md5r/RenderModelMD5R.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include <emmintrin.h>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelWorkArray.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

/*
==============================================================
	Skinning and per-view instances of jointed packed models

	A jointed mesh is posed either straight from its packed batches (only the silhouette-trace
	vertices are skinned; the draw vertices take their positions by triangle corner) or through the
	deformation template built at load. Every joint a vertex reaches goes through its batch's
	palette, and every palette slot and joint index is checked before it is read: they come from
	files.
==============================================================
*/

namespace {

const int MD5R_BACK_SIDE_ID = 1000;
// Palettes above this many entries are refused: no batch layout of a real model comes near it.
const int MD5R_MAX_PALETTE = 65536;
// Up to this many joints combine on the stack; more go to the module's work array.
const int MD5R_STACK_SKIN_JOINTS = 256;
// Up to this many silhouette-trace vertices are skinned into stack scratch.
const int MD5R_STACK_SCRATCH_VERTS = 256;

// What a side of a bounds that took no value answers (kaMath's member; the C macro set aside).
#pragma push_macro("INFINITY")
#undef INFINITY
const float MD5R_SKIN_BOUNDS_NONE = kaMath::INFINITY;
#pragma pop_macro("INFINITY")

// 16-byte blocks, so a work array of them is aligned for the SIMD kernels whatever it holds.
struct alignas(16) md5rBlock16_t {
	unsigned char bytes[16];
};

template <typename T> T *MD5R_AlignedWork(std::vector<md5rBlock16_t> &array, int count) {
	static_assert(alignof(T) <= 16);
	const int64_t bytes = int64_t(count) * int64_t(sizeof(T));
	const int64_t blocks = (bytes + 15) / 16;
	if (blocks <= 0 || blocks > INT32_MAX) {
		return nullptr;
	}
	return reinterpret_cast<T *>(R_ModelWorkArray(array, int(blocks)));
}

thread_local std::vector<md5rBlock16_t> md5rJointWork;
thread_local std::vector<md5rBlock16_t> md5rPositionWork;
thread_local std::vector<char> md5rEnabledWork;

bool MD5R_Decoded(int listCount, const moMD5RVertexBufferDesc &vb) {
	return vb.numVertices > 0 && listCount == vb.numVertices;
}

int MD5R_PaletteSlots(const moMD5RPrimBatch &batch) {
	return batch.numTransforms > 1 ? batch.numTransforms : 1;
}

// Σ max(numTransforms, 1) over the batches, in 64 bits: the counts come from files.
int64_t MD5R_PaletteSize(const moMD5RMesh &mesh) {
	int64_t total = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		total += MD5R_PaletteSlots(batch);
	}
	return total;
}

// The influence whose stored weight the reader derived from the others, or -1.
int MD5R_ImplicitSlot(const moMD5RVertexBufferDesc &vb) {
	const moMD5RVertexFormatDesc &format = vb.hasLoadVertexFormat ? vb.loadVertexFormat : vb.vertexFormat;
	if (format.hasBlendWeight && format.numBlendWeights >= 0 && format.numBlendWeights <= 3 &&
	    format.numBlendTransforms == format.numBlendWeights + 1) {
		return format.numBlendWeights;
	}
	return -1;
}

// The batch's palette slot to a model joint; false for a slot past the list or a negative entry.
bool MD5R_SlotJoint(const moMD5RPrimBatch &batch, int slot, int &joint) {
	if (batch.transforms.Num() == 0) {
		joint = slot;
		return true;
	}
	if (slot < 0 || slot >= batch.transforms.Num()) {
		return false;
	}
	joint = batch.transforms.Ptr()[slot];
	return joint >= 0;
}

// The joint of influence k of vertex v, checked against the palette and the joints given.
bool MD5R_InfluenceJoint(const moMD5RVertexBufferDesc &vb, int v, const moMD5RPrimBatch &batch, int k,
                         int numJoints, int &joint) {
	int slot = 0;
	if (MD5R_Decoded(vb.blendIndices.Num(), vb)) {
		slot = int((vb.blendIndices.Ptr()[v] >> (8 * k)) & 0xFFu);
		if (slot >= MD5R_PaletteSlots(batch)) {
			return false;
		}
	}
	if (!MD5R_SlotJoint(batch, slot, joint)) {
		return false;
	}
	return joint < numJoints;
}

inline kaVec3 MD5R_Transform(const kaJointMat &m, float x, float y, float z, float w) {
	const float *f = m.ToFloatPtr();
	return kaVec3(f[0] * x + f[1] * y + f[2] * z + f[3] * w, f[4] * x + f[5] * y + f[6] * z + f[7] * w,
	              f[8] * x + f[9] * y + f[10] * z + f[11] * w);
}

inline kaVec3 MD5R_Rotate(const kaJointMat &m, const kaVec3 &v) {
	return MD5R_Transform(m, v.x, v.y, v.z, 0.0f);
}

// The batches' palettes, slot j of a batch at p + j as a 4x4 matrix with the row (0, 0, 0, 1);
// false for a bad slot or joint, or a palette that does not come out at exactly paletteSize.
bool MD5R_FillPalette(const moMD5RMesh &mesh, const kaJointMat *joints, int numJoints, float *palette,
                      int paletteSize) {
	int p = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		const int slots = MD5R_PaletteSlots(batch);
		if (slots > paletteSize - p) {
			return false;
		}
		for (int j = 0; j < slots; j++) {
			int joint = 0;
			if (!MD5R_SlotJoint(batch, j, joint) || joint >= numJoints) {
				return false;
			}
			float *entry = palette + size_t(p + j) * 16;
			std::memcpy(entry, joints[joint].ToFloatPtr(), 12 * sizeof(float));
			entry[12] = 0.0f;
			entry[13] = 0.0f;
			entry[14] = 0.0f;
			entry[15] = 1.0f;
		}
		p += slots;
	}
	return p == paletteSize;
}

bool MD5R_MaterialHasPbr(const kaMaterial *material) {
	return material != nullptr && material->Pbr().hasPBR;
}

bool MD5R_MaterialDrawn(const kaMaterial *material) {
	return material->GetNumStages() > 0 || material->HasGui();
}

bool MD5R_MaterialCastsShadows(const kaMaterial *material) {
	const int flags = material->GetMaterialFlags();
	return (flags & MTL_FORCE_SHADOWS) != 0 || (flags & MTL_NO_SHADOWS) == 0;
}

void MD5R_RecordCpuSkinning(int64_t start, const srfTriangles_s *tri, bool attached) {
	int64_t elapsed = R_GpuSkinning_ReadMicroseconds() - start;
	if (elapsed < 0) {
		elapsed = 0;
	}
	R_GpuSkinning_RecordCpuSkinning(elapsed, tri != nullptr ? tri->numVerts : 0, attached);
}

/*
	Where each surface id sits in the instance being built, so that a model of many meshes is not a
	scan of every surface per mesh. Only the instantiation turns it on, for its own instance, and
	keeps it current through every change it makes; like FindSurfaceWithId it answers the first
	surface of an id.
*/
struct md5rSurfaceIds_t {
	const kaRenderModelStatic *instance = nullptr;
	std::unordered_map<int, int> first;

	void Build(const kaRenderModelStatic &model) {
		instance = &model;
		first.clear();
		for (int i = 0; i < model.NumSurfaces(); i++) {
			first.emplace(model.surfaces[i].id, i);
		}
	}
};
thread_local md5rSurfaceIds_t md5rSurfaceIds;

// Starts the index for an instantiation and ends it when the instantiation returns.
class md5rSurfaceIdScope_t {
public:
	explicit md5rSurfaceIdScope_t(const kaRenderModelStatic &instance) { md5rSurfaceIds.Build(instance); }
	~md5rSurfaceIdScope_t() {
		md5rSurfaceIds.instance = nullptr;
		md5rSurfaceIds.first.clear();
	}
	md5rSurfaceIdScope_t(const md5rSurfaceIdScope_t &) = delete;
	md5rSurfaceIdScope_t &operator=(const md5rSurfaceIdScope_t &) = delete;
};

int MD5R_FindSurface(const kaRenderModelStatic &instance, int id) {
	if (md5rSurfaceIds.instance == &instance) {
		const auto it = md5rSurfaceIds.first.find(id);
		return it != md5rSurfaceIds.first.end() ? it->second : -1;
	}
	int index = -1;
	return instance.FindSurfaceWithId(id, index) ? index : -1;
}

void MD5R_DeleteSurface(kaRenderModelStatic &instance, int id) {
	if (md5rSurfaceIds.instance == &instance && md5rSurfaceIds.first.count(id) == 0) {
		return;
	}
	if (instance.DeleteSurfaceWithId(id) && md5rSurfaceIds.instance == &instance) {
		md5rSurfaceIds.Build(instance);
	}
}

int MD5R_AppendSurface(kaRenderModelStatic &instance, int id) {
	const int index = instance.NumSurfaces();
	instance.AddSurface({id, nullptr, nullptr});
	if (md5rSurfaceIds.instance == &instance) {
		md5rSurfaceIds.first.emplace(id, index);
	}
	return index;
}

void MD5R_RemoveOverlays(kaRenderModelStatic &instance) {
	const int before = instance.NumSurfaces();
	kaRenderModelOverlay::RemoveOverlaySurfacesFromModel(&instance);
	if (instance.NumSurfaces() != before && md5rSurfaceIds.instance == &instance) {
		md5rSurfaceIds.Build(instance);
	}
}

// Drops a mesh's surface and its back side from the instance.
bool MD5R_RemoveSurface(kaRenderModelStatic &instance, moMD5RMesh &mesh) {
	MD5R_DeleteSurface(instance, mesh.surfaceId);
	MD5R_DeleteSurface(instance, mesh.surfaceId + MD5R_BACK_SIDE_ID);
	mesh.surfaceIndex = -1;
	return false;
}

// The mirrored copy of front in back's geometry: same vertices with negated normals, each triangle
// wound the other way.
void MD5R_WriteBackSide(modelSurface_s &backSurface, const srfTriangles_s *front) {
	backSurface.geometry = R_WriteMirroredBackSide(backSurface.geometry, front);
	backSurface.geometry->smoothNormals = front->smoothNormals;
}

/*
	Posing a mesh whose trace and draw vertices are the same vertices (one buffer, the same range in
	every batch) with its full basis. Each vertex is skinned once, four lanes at a time, and written
	whole, with its trace copy and the bounds taken as it goes; the draw corners are copied and
	checked first, and a batch whose trace corners name other vertices than its draw corners moves
	those draw vertices to the named ones' positions afterwards, as the corners say. The blend, the
	transforms and the bounds make the float operations of R_MD5R_SkinVertexBasis and
	SIMDProcessor->MinMax in their order, lane by lane, so the answers are theirs bit for bit.
*/

// The skin matrix of each palette slot of a batch, null for a slot that names no joint given. Slots
// are bytes, so 256 entries cover every slot a vertex can name.
struct md5rSlotRows_t {
	const float *rows[256];
	unsigned count;
};

void MD5R_BatchSlotRows(const moMD5RPrimBatch &batch, const kaJointMat *joints, int numJoints, md5rSlotRows_t &table) {
	const int slots = MD5R_PaletteSlots(batch);
	table.count = unsigned(slots < 256 ? slots : 256);
	for (unsigned s = 0; s < table.count; s++) {
		int joint = 0;
		table.rows[s] = MD5R_SlotJoint(batch, int(s), joint) && joint < numJoints ? joints[joint].ToFloatPtr() : nullptr;
	}
}

// The blended matrix of a vertex as three rows; false for a weighted influence (or, with none, the
// first) whose slot names no joint.
inline bool MD5R_BlendRows(const md5rSlotRows_t &table, unsigned slots, __m128 weights, __m128 rows[3]) {
	alignas(16) float h[4];
	_mm_store_ps(h, weights);
	// A NaN weight is not zero: it blends, as the scalar test lets it.
	const unsigned live = unsigned(_mm_movemask_ps(_mm_cmpneq_ps(weights, _mm_setzero_ps())));
	bool any = false;
	for (int k = 0; k < 4; k++) {
		if ((live & (1u << k)) == 0) {
			continue;
		}
		const unsigned slot = (slots >> (8 * k)) & 0xFFu;
		const float *m = slot < table.count ? table.rows[slot] : nullptr;
		if (m == nullptr) {
			return false;
		}
		const __m128 w = _mm_set1_ps(h[k]);
		const __m128 a = _mm_mul_ps(w, _mm_loadu_ps(m));
		const __m128 b = _mm_mul_ps(w, _mm_loadu_ps(m + 4));
		const __m128 c = _mm_mul_ps(w, _mm_loadu_ps(m + 8));
		if (any) {
			rows[0] = _mm_add_ps(rows[0], a);
			rows[1] = _mm_add_ps(rows[1], b);
			rows[2] = _mm_add_ps(rows[2], c);
		} else {
			rows[0] = a;
			rows[1] = b;
			rows[2] = c;
			any = true;
		}
	}
	if (!any) {
		const unsigned slot = slots & 0xFFu;
		const float *m = slot < table.count ? table.rows[slot] : nullptr;
		if (m == nullptr) {
			return false;
		}
		rows[0] = _mm_loadu_ps(m);
		rows[1] = _mm_loadu_ps(m + 4);
		rows[2] = _mm_loadu_ps(m + 8);
	}
	return true;
}

// ((c0 x + c1 y) + c2 z) + c3 w per lane: MD5R_Transform's sum, with the matrix in columns (the last
// product given, as the basis shares it).
inline __m128 MD5R_ApplyColumns(const __m128 columns[4], __m128 x, __m128 y, __m128 z, __m128 wColumn) {
	return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(columns[0], x), _mm_mul_ps(columns[1], y)),
	                             _mm_mul_ps(columns[2], z)),
	                  wColumn);
}

// A direction through the columns: the translation column times zero is given.
inline __m128 MD5R_RotateColumns(const __m128 columns[4], const kaVec3 &d, __m128 wColumn) {
	return MD5R_ApplyColumns(columns, _mm_load1_ps(&d.x), _mm_load1_ps(&d.y), _mm_load1_ps(&d.z), wColumn);
}

inline __m128 MD5R_TransformColumns(const __m128 columns[4], __m128 x, __m128 y, __m128 z, __m128 w) {
	return MD5R_ApplyColumns(columns, x, y, z, _mm_mul_ps(columns[3], w));
}

// Copies a batch's draw corners as surface indexes (base + corner - first vertex), checking every
// trace and draw corner against its batch; same tells whether each trace corner is its draw corner.
bool MD5R_CopyBatchCorners(const int *silCorners, const int *drawCorners, int count, unsigned silVerts,
                           unsigned drawFirst, unsigned drawVerts, unsigned base, int *out, bool &same) {
	// Four corners at a time; the unsigned range tests as signed ones on values with the top bit
	// flipped, which SSE2 has.
	const __m128i flip = _mm_set1_epi32(int(0x80000000u));
	const __m128i silLimit = _mm_set1_epi32(int(silVerts ^ 0x80000000u));
	const __m128i drawLimit = _mm_set1_epi32(int(drawVerts ^ 0x80000000u));
	const __m128i first = _mm_set1_epi32(int(drawFirst));
	const __m128i baseLanes = _mm_set1_epi32(int(base));
	__m128i inRange = _mm_set1_epi32(-1);
	__m128i differ = _mm_setzero_si128();
	int c = 0;
	for (; c + 4 <= count; c += 4) {
		const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(silCorners + c));
		const __m128i e = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(drawCorners + c)), first);
		inRange = _mm_and_si128(inRange, _mm_cmplt_epi32(_mm_xor_si128(s, flip), silLimit));
		inRange = _mm_and_si128(inRange, _mm_cmplt_epi32(_mm_xor_si128(e, flip), drawLimit));
		differ = _mm_or_si128(differ, _mm_xor_si128(s, e));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_add_epi32(e, baseLanes));
	}
	bool bad = _mm_movemask_epi8(inRange) != 0xFFFF;
	bool differs = _mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) != 0xFFFF;
	for (; c < count; c++) {
		const unsigned s = unsigned(silCorners[c]);
		const unsigned e = unsigned(drawCorners[c]) - drawFirst;
		bad = bad || s >= silVerts || e >= drawVerts;
		differs = differs || s != e;
		out[c] = int(base + e);
	}
	same = !differs;
	return !bad;
}

struct md5rPoseBounds_t {
	__m128 mins = _mm_set1_ps(std::numeric_limits<float>::infinity());
	__m128 maxs = _mm_set1_ps(-std::numeric_limits<float>::infinity());

	// A value only when it is strictly beyond, in turn: MinMax's rule (NaNs never register, the
	// first of equal values stays).
	void Add(__m128 p) {
		mins = _mm_min_ps(p, mins);
		maxs = _mm_max_ps(p, maxs);
	}
	void Store(kaBounds &bounds) const {
		const __m128 minStart = _mm_set1_ps(std::numeric_limits<float>::infinity());
		const __m128 maxStart = _mm_set1_ps(-std::numeric_limits<float>::infinity());
		const __m128 mnUntouched = _mm_cmpeq_ps(mins, minStart);
		const __m128 mxUntouched = _mm_cmpeq_ps(maxs, maxStart);
		const __m128 mn = _mm_or_ps(_mm_and_ps(mnUntouched, _mm_set1_ps(MD5R_SKIN_BOUNDS_NONE)), _mm_andnot_ps(mnUntouched, mins));
		const __m128 mx = _mm_or_ps(_mm_and_ps(mxUntouched, _mm_set1_ps(-MD5R_SKIN_BOUNDS_NONE)), _mm_andnot_ps(mxUntouched, maxs));
		alignas(16) float lanes[8];
		_mm_store_ps(lanes, mn);
		_mm_store_ps(lanes + 4, mx);
		bounds[0].Set(lanes[0], lanes[1], lanes[2]);
		bounds[1].Set(lanes[4], lanes[5], lanes[6]);
	}
};

/*
	One batch's vertices posed into verts (the batch's draw vertices, first at verts[0]). With
	trace, each vertex's position also goes to its trace copy and into the bounds; with positions,
	to positions instead (a batch whose corners move vertices finishes them itself).
*/
bool MD5R_PoseBatchFullBasis(const moMD5RVertexBufferDesc &vb, const moMD5RPrimBatch &batch, const md5rSlotRows_t &table,
                             int implicitSlot, kaDrawVert *verts, moSilTraceVertT *trace, md5rPoseBounds_t *bounds,
                             moSilTraceVertT *positions) {
	// Locals throughout: the stores could alias anything read through a reference or pointer.
	const int first = batch.drawGeometry.firstVertex;
	const int count = batch.drawGeometry.numVertices;
	__m128 mins = bounds != nullptr ? bounds->mins : _mm_setzero_ps();
	__m128 maxs = bounds != nullptr ? bounds->maxs : _mm_setzero_ps();
	const kaVec4 *pos = vb.positions.Ptr();
	const unsigned *slots = vb.blendIndices.Ptr();
	const kaVec4 *weights = MD5R_Decoded(vb.blendWeights.Num(), vb) ? vb.blendWeights.Ptr() : nullptr;
	const kaVec3 *normals = vb.normals.Ptr();
	const kaVec3 *tangents = vb.tangents.Ptr();
	const kaVec3 *binormals = vb.binormals.Ptr();
	const kaVec4 *texCoords = MD5R_Decoded(vb.texCoords[0].Num(), vb) ? vb.texCoords[0].Ptr() : nullptr;
	const unsigned *colors = MD5R_Decoded(vb.diffuseColors.Num(), vb) ? vb.diffuseColors.Ptr() : nullptr;

	// The implicit weight keeps its sign, the stored ones count by magnitude.
	alignas(16) uint32_t magnitude[4] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};
	if (implicitSlot >= 0 && implicitSlot < 4) {
		magnitude[implicitSlot] = 0xFFFFFFFFu;
	}
	const __m128 weightMask = _mm_load_ps(reinterpret_cast<const float *>(magnitude));
	const __m128 noWeights = _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f);
	const __m128 xyzMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
	const __m128 unitW = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
	const __m128 one = _mm_set1_ps(1.0f);
	const __m128 zero = _mm_setzero_ps();

	for (int k = 0; k < count; k++) {
		const int v = first + k;
		const __m128 w = _mm_and_ps(weights != nullptr ? _mm_loadu_ps(&weights[v].x) : noWeights, weightMask);
		__m128 rows[3];
		if (!MD5R_BlendRows(table, slots[v], w, rows)) {
			return false;
		}
		// Rows to columns; the fourth row is zero, so every result's fourth lane is.
		const __m128 t0 = _mm_unpacklo_ps(rows[0], rows[1]);
		const __m128 t1 = _mm_unpackhi_ps(rows[0], rows[1]);
		const __m128 t2 = _mm_unpacklo_ps(rows[2], zero);
		const __m128 t3 = _mm_unpackhi_ps(rows[2], zero);
		const __m128 columns[4] = {_mm_movelh_ps(t0, t2), _mm_movehl_ps(t2, t0), _mm_movelh_ps(t1, t3),
		                           _mm_movehl_ps(t3, t1)};
		const __m128 p = _mm_loadu_ps(&pos[v].x);
		const __m128 xyz = MD5R_ApplyColumns(columns, _mm_shuffle_ps(p, p, 0x00), _mm_shuffle_ps(p, p, 0x55),
		                                     _mm_shuffle_ps(p, p, 0xAA), _mm_mul_ps(columns[3], one));
		const __m128 rotated = _mm_mul_ps(columns[3], zero);
		const __m128 normal = MD5R_RotateColumns(columns, normals[v], rotated);
		const __m128 tangent = MD5R_RotateColumns(columns, tangents[v], rotated);
		const __m128 binormal = MD5R_RotateColumns(columns, binormals[v], rotated);

		// The vertex as kaDrawVert lays it out: xyz and color, normal and the zero aux bytes, the
		// first tangent and the second's x, the rest of the second and st.
		const unsigned color = colors != nullptr ? colors[v] : 0xFFFFFFFFu;
		const __m128 st = texCoords != nullptr ? _mm_loadu_ps(&texCoords[v].x) : zero;
		const __m128 position = _mm_and_ps(xyz, xyzMask);
		float *out = reinterpret_cast<float *>(&verts[k]);
		_mm_storeu_ps(out, _mm_or_ps(position, _mm_castsi128_ps(_mm_slli_si128(_mm_cvtsi32_si128(int(color)), 12))));
		_mm_storeu_ps(out + 4, _mm_and_ps(normal, xyzMask));
		const __m128 zx = _mm_shuffle_ps(tangent, binormal, _MM_SHUFFLE(0, 0, 2, 2));
		_mm_storeu_ps(out + 8, _mm_shuffle_ps(tangent, zx, _MM_SHUFFLE(2, 0, 1, 0)));
		_mm_storeu_ps(out + 12, _mm_shuffle_ps(binormal, st, _MM_SHUFFLE(1, 0, 2, 1)));
		const __m128 traced = _mm_or_ps(position, unitW);
		if (positions != nullptr) {
			_mm_storeu_ps(&positions[k].x, traced);
		} else {
			_mm_storeu_ps(&trace[k].x, traced);
			mins = _mm_min_ps(xyz, mins);
			maxs = _mm_max_ps(xyz, maxs);
		}
	}
	if (bounds != nullptr) {
		bounds->mins = mins;
		bounds->maxs = maxs;
	}
	return true;
}

// The whole mesh: indexes, vertices, trace copies and bounds of tri, which holds the mesh's counts.
bool MD5R_PoseMeshFullBasis(const moMD5RMesh &mesh, const moMD5RVertexBufferDesc &vb,
                            const moMD5RIndexBufferDesc &silIb, const moMD5RIndexBufferDesc &drawIb,
                            const kaJointMat *joints, int numJoints, srfTriangles_s *tri) {
	if (!MD5R_Decoded(vb.blendIndices.Num(), vb) || !MD5R_Decoded(vb.positions.Num(), vb) ||
	    !MD5R_Decoded(vb.normals.Num(), vb) || !MD5R_Decoded(vb.tangents.Num(), vb) ||
	    !MD5R_Decoded(vb.binormals.Num(), vb) || silIb.indices.Num() != silIb.numIndices ||
	    drawIb.indices.Num() != drawIb.numIndices) {
		return false;
	}
	const int implicitSlot = MD5R_ImplicitSlot(vb);
	md5rSlotRows_t table;
	md5rPoseBounds_t bounds;
	int64_t f = 0;
	int64_t x = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		const moMD5RGeometrySpec &dg = batch.drawGeometry;
		const moMD5RGeometrySpec &sg = batch.silTraceGeometry;
		const int64_t corners = 3 * int64_t(dg.numPrimitives);
		if (!batch.hasDrawGeometry || !batch.hasSilTraceGeometry || sg.firstVertex != dg.firstVertex ||
		    sg.numVertices != dg.numVertices || sg.numPrimitives != dg.numPrimitives || dg.firstVertex < 0 ||
		    dg.numVertices < 0 || dg.numPrimitives < 0 || dg.firstIndex < 0 || sg.firstIndex < 0 ||
		    int64_t(dg.firstVertex) + dg.numVertices > vb.numVertices || dg.firstIndex + corners > drawIb.numIndices ||
		    sg.firstIndex + corners > silIb.numIndices || f + dg.numVertices > tri->numVerts ||
		    x + corners > tri->numIndexes) {
			return false;
		}
		bool same = true;
		if (!MD5R_CopyBatchCorners(silIb.indices.Ptr() + sg.firstIndex, drawIb.indices.Ptr() + dg.firstIndex,
		                           int(corners), unsigned(sg.numVertices), unsigned(dg.firstVertex),
		                           unsigned(dg.numVertices), unsigned(f), tri->indexes + x, same)) {
			return false;
		}
		MD5R_BatchSlotRows(batch, joints, numJoints, table);
		kaDrawVert *verts = tri->verts + f;
		moSilTraceVertT *trace = tri->silTraceVerts + f;
		if (same) {
			if (!MD5R_PoseBatchFullBasis(vb, batch, table, implicitSlot, verts, trace, &bounds, nullptr)) {
				return false;
			}
		} else {
			// Every vertex first takes its own pose; then each corner gives its draw vertex the
			// position of its trace vertex, the last corner winning.
			moSilTraceVertT *positions = MD5R_AlignedWork<moSilTraceVertT>(md5rPositionWork, dg.numVertices);
			if (positions == nullptr ||
			    !MD5R_PoseBatchFullBasis(vb, batch, table, implicitSlot, verts, nullptr, nullptr, positions)) {
				return false;
			}
			const int *silCorners = silIb.indices.Ptr() + sg.firstIndex;
			const int *drawCorners = drawIb.indices.Ptr() + dg.firstIndex;
			for (int64_t c = 0; c < corners; c++) {
				const moSilTraceVertT &p = positions[silCorners[c]];
				verts[drawCorners[c] - dg.firstVertex].xyz.Set(p.x, p.y, p.z);
			}
			for (int k = 0; k < dg.numVertices; k++) {
				const kaVec3 &p = verts[k].xyz;
				trace[k] = {p.x, p.y, p.z, 1.0f};
				bounds.Add(_mm_setr_ps(p.x, p.y, p.z, 0.0f));
			}
		}
		f += dg.numVertices;
		x += corners;
	}
	if (f != tri->numVerts || x != tri->numIndexes) {
		return false;
	}
	bounds.Store(tri->bounds);
	return true;
}

/*
	Posing only the trace positions (a mesh whose draw vertices are not its trace vertices, or that
	has no full basis): R_MD5R_SkinVertexPosition's sum, each influence's transform of (x, y, z, w)
	weighted and added in turn, four lanes at a time with the same operations in the same order.
	The joints of a batch's slots are turned into columns once per batch.
*/
struct md5rSlotColumns_t {
	__m128 columns[256][4];
	bool valid[256];
	unsigned count;
};

void MD5R_BatchSlotColumns(const moMD5RPrimBatch &batch, const kaJointMat *joints, int numJoints,
                           md5rSlotColumns_t &table) {
	const int slots = MD5R_PaletteSlots(batch);
	table.count = unsigned(slots < 256 ? slots : 256);
	const __m128 zero = _mm_setzero_ps();
	for (unsigned s = 0; s < table.count; s++) {
		int joint = 0;
		table.valid[s] = MD5R_SlotJoint(batch, int(s), joint) && joint < numJoints;
		if (!table.valid[s]) {
			continue;
		}
		const float *m = joints[joint].ToFloatPtr();
		const __m128 t0 = _mm_unpacklo_ps(_mm_loadu_ps(m), _mm_loadu_ps(m + 4));
		const __m128 t1 = _mm_unpackhi_ps(_mm_loadu_ps(m), _mm_loadu_ps(m + 4));
		const __m128 t2 = _mm_unpacklo_ps(_mm_loadu_ps(m + 8), zero);
		const __m128 t3 = _mm_unpackhi_ps(_mm_loadu_ps(m + 8), zero);
		table.columns[s][0] = _mm_movelh_ps(t0, t2);
		table.columns[s][1] = _mm_movehl_ps(t2, t0);
		table.columns[s][2] = _mm_movelh_ps(t1, t3);
		table.columns[s][3] = _mm_movehl_ps(t3, t1);
	}
}

// 16 KB: a work record of the thread's rather than the stack's.
thread_local md5rSlotColumns_t md5rSlotColumnWork;

// The trace positions of a batch's trace vertices, (x, y, z, 1) from positions[0]; false for a
// weighted influence (or, with none that counts, the first) whose slot names no joint.
// A function of its own, so that its loop has the vector registers to itself.
[[gnu::noinline]] bool MD5R_PoseBatchPositions(const moMD5RVertexBufferDesc &vb, const moMD5RGeometrySpec &g,
                                               const md5rSlotColumns_t &table, int implicitSlot,
                                               moSilTraceVertT *positions) {
	const int first = g.firstVertex;
	const int count = g.numVertices;
	const unsigned tableCount = table.count;
	const kaVec4 *pos = vb.positions.Ptr();
	const unsigned *slots = MD5R_Decoded(vb.blendIndices.Num(), vb) ? vb.blendIndices.Ptr() : nullptr;
	const kaVec4 *weights = MD5R_Decoded(vb.blendWeights.Num(), vb) ? vb.blendWeights.Ptr() : nullptr;
	alignas(16) uint32_t magnitude[4] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};
	if (implicitSlot >= 0 && implicitSlot < 4) {
		magnitude[implicitSlot] = 0xFFFFFFFFu;
	}
	const __m128 weightMask = _mm_load_ps(reinterpret_cast<const float *>(magnitude));
	const __m128 noWeights = _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f);
	const __m128 xyzMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
	const __m128 unitW = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
	const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
	// Every influence is transformed; one whose weight is zero adds +0 where the scalar sum skips it,
	// which leaves the sum's bits as they were (the sum starts at +0 and never becomes -0).
	for (int k = 0; k < count; k++) {
		const int v = first + k;
		const __m128 w = _mm_and_ps(weights != nullptr ? _mm_loadu_ps(&weights[v].x) : noWeights, weightMask);
		const __m128 liveLanes = _mm_cmpneq_ps(w, _mm_setzero_ps());
		const unsigned live = unsigned(_mm_movemask_ps(liveLanes));
		const unsigned word = slots != nullptr ? slots[v] : 0u;
		const __m128 p = _mm_loadu_ps(&pos[v].x);
		const __m128 x = _mm_shuffle_ps(p, p, 0x00), y = _mm_shuffle_ps(p, p, 0x55);
		const __m128 z = _mm_shuffle_ps(p, p, 0xAA), pw = _mm_shuffle_ps(p, p, 0xFF);
		const unsigned s0 = word & 0xFFu, s1 = (word >> 8) & 0xFFu, s2 = (word >> 16) & 0xFFu, s3 = word >> 24;
		// A live influence must name a joint; a dead one reads a table entry it then drops.
		const unsigned named = (unsigned(s0 < tableCount && table.valid[s0]) << 0) |
		                       (unsigned(s1 < tableCount && table.valid[s1]) << 1) |
		                       (unsigned(s2 < tableCount && table.valid[s2]) << 2) |
		                       (unsigned(s3 < tableCount && table.valid[s3]) << 3);
		if ((live & ~named) != 0) {
			return false;
		}
		const __m128 h0 = _mm_shuffle_ps(w, w, 0x00), h1 = _mm_shuffle_ps(w, w, 0x55);
		const __m128 h2 = _mm_shuffle_ps(w, w, 0xAA), h3 = _mm_shuffle_ps(w, w, 0xFF);
		const __m128 m0 = _mm_shuffle_ps(liveLanes, liveLanes, 0x00), m1 = _mm_shuffle_ps(liveLanes, liveLanes, 0x55);
		const __m128 m2 = _mm_shuffle_ps(liveLanes, liveLanes, 0xAA), m3 = _mm_shuffle_ps(liveLanes, liveLanes, 0xFF);
		__m128 sum = _mm_setzero_ps();
		sum = _mm_add_ps(sum, _mm_and_ps(m0, _mm_mul_ps(MD5R_TransformColumns(table.columns[s0], x, y, z, pw), h0)));
		sum = _mm_add_ps(sum, _mm_and_ps(m1, _mm_mul_ps(MD5R_TransformColumns(table.columns[s1], x, y, z, pw), h1)));
		sum = _mm_add_ps(sum, _mm_and_ps(m2, _mm_mul_ps(MD5R_TransformColumns(table.columns[s2], x, y, z, pw), h2)));
		sum = _mm_add_ps(sum, _mm_and_ps(m3, _mm_mul_ps(MD5R_TransformColumns(table.columns[s3], x, y, z, pw), h3)));
		// The weights' magnitudes in turn, as the scalar total adds them (a dead one adds +0).
		alignas(16) float h[4];
		_mm_store_ps(h, _mm_and_ps(w, absMask));
		const float total = ((h[0] + h[1]) + h[2]) + h[3];
		if (total <= 0.0f) {
			if ((named & 1u) == 0) {
				return false;
			}
			sum = MD5R_TransformColumns(table.columns[s0], x, y, z, pw);
		}
		_mm_storeu_ps(&positions[k].x, _mm_or_ps(_mm_and_ps(sum, xyzMask), unitW));
	}
	return true;
}

} // namespace

// The four weights as the skinning uses them: the implicit one keeps its sign, the stored ones
// count by magnitude.
void R_MD5R_InfluenceWeights(const moMD5RVertexBufferDesc &vb, int v, float out[4]) {
	kaVec4 w(1.0f, 0.0f, 0.0f, 0.0f);
	if (MD5R_Decoded(vb.blendWeights.Num(), vb)) {
		w = vb.blendWeights.Ptr()[v];
	}
	const int g = MD5R_ImplicitSlot(vb);
	for (int k = 0; k < 4; k++) {
		out[k] = k == g ? w[k] : std::fabs(w[k]);
	}
}


bool R_MD5R_SkinVertexPosition(const moMD5RVertexBufferDesc &vb, int vertex, const moMD5RPrimBatch &batch,
                               const kaJointMat *joints, int numJoints, float scale, kaVec3 &out) {
	if (joints == nullptr || vertex < 0 || vertex >= vb.numVertices || vb.positions.Num() != vb.numVertices) {
		return false;
	}
	const kaVec4 &pos = vb.positions.Ptr()[vertex];
	float weights[4];
	R_MD5R_InfluenceWeights(vb, vertex, weights);
	kaVec3 sum(0.0f, 0.0f, 0.0f);
	float total = 0.0f;
	for (int k = 0; k < 4; k++) {
		if (weights[k] == 0.0f) {
			continue;
		}
		int joint = 0;
		if (!MD5R_InfluenceJoint(vb, vertex, batch, k, numJoints, joint)) {
			return false;
		}
		sum += MD5R_Transform(joints[joint], pos.x, pos.y, pos.z, pos.w) * weights[k];
		total += std::fabs(weights[k]);
	}
	if (total <= 0.0f) {
		int joint = 0;
		if (!MD5R_InfluenceJoint(vb, vertex, batch, 0, numJoints, joint)) {
			return false;
		}
		sum = MD5R_Transform(joints[joint], pos.x, pos.y, pos.z, pos.w);
	}
	if (scale != 0.0f) {
		sum *= scale;
	}
	out = sum;
	return true;
}

bool R_MD5R_SkinVertexBasis(const moMD5RVertexBufferDesc &vb, int vertex, const moMD5RPrimBatch &batch,
                            const kaJointMat *joints, int numJoints, kaDrawVert &out) {
	if (joints == nullptr || vertex < 0 || vertex >= vb.numVertices) {
		return false;
	}
	const int n = vb.numVertices;
	if (vb.positions.Num() != n || vb.blendIndices.Num() != n || vb.normals.Num() != n || vb.tangents.Num() != n ||
	    vb.binormals.Num() != n) {
		return false;
	}
	float weights[4];
	R_MD5R_InfluenceWeights(vb, vertex, weights);
	// Zeroed only so that -O3 sees it set on every path; the loop or the fallback below fills it.
	kaJointMat blended = {};
	bool any = false;
	for (int k = 0; k < 4; k++) {
		if (weights[k] == 0.0f) {
			continue;
		}
		int joint = 0;
		if (!MD5R_InfluenceJoint(vb, vertex, batch, k, numJoints, joint)) {
			return false;
		}
		const float *m = joints[joint].ToFloatPtr();
		float *b = blended.ToFloatPtr();
		const float h = weights[k];
		if (any) {
			for (int i = 0; i < 12; i++) {
				b[i] += h * m[i];
			}
		} else {
			for (int i = 0; i < 12; i++) {
				b[i] = h * m[i];
			}
			any = true;
		}
	}
	if (!any) {
		int joint = 0;
		if (!MD5R_InfluenceJoint(vb, vertex, batch, 0, numJoints, joint)) {
			return false;
		}
		blended = joints[joint];
	}
	const kaVec4 &pos = vb.positions.Ptr()[vertex];
	out.xyz = MD5R_Transform(blended, pos.x, pos.y, pos.z, 1.0f);
	out.normal = MD5R_Rotate(blended, vb.normals.Ptr()[vertex]);
	out.tangents[0] = MD5R_Rotate(blended, vb.tangents.Ptr()[vertex]);
	out.tangents[1] = MD5R_Rotate(blended, vb.binormals.Ptr()[vertex]);
	return true;
}

bool R_MD5R_CanUsePackedDynamicSurface(const moMD5RMesh &mesh, const kaList<moMD5RVertexBufferDesc> &vertexBuffers,
                                       const kaList<moMD5RIndexBufferDesc> &indexBuffers) {
	if (mesh.numDrawVerts <= 0 || mesh.numDrawIndices <= 0 || mesh.numSilTraceVerts <= 0 ||
	    mesh.numSilTraceIndices <= 0 || mesh.primBatches.Num() == 0) {
		return false;
	}
	auto vertexBuffer = [&](int index) -> const moMD5RVertexBufferDesc * {
		if (index < 0 || index >= vertexBuffers.Num()) {
			return nullptr;
		}
		const moMD5RVertexBufferDesc &vb = vertexBuffers[index];
		return vb.positions.Num() == vb.numVertices && vb.numVertices > 0 ? &vb : nullptr;
	};
	auto indexBuffer = [&](int index) -> const moMD5RIndexBufferDesc * {
		if (index < 0 || index >= indexBuffers.Num()) {
			return nullptr;
		}
		const moMD5RIndexBufferDesc &ib = indexBuffers[index];
		return ib.indices.Num() == ib.numIndices ? &ib : nullptr;
	};
	const moMD5RVertexBufferDesc *silVerts = vertexBuffer(mesh.silTraceVertexBuffer);
	const moMD5RVertexBufferDesc *drawVerts = vertexBuffer(mesh.drawVertexBuffer);
	const moMD5RIndexBufferDesc *silIndexes = indexBuffer(mesh.silTraceIndexBuffer);
	const moMD5RIndexBufferDesc *drawIndexes = indexBuffer(mesh.drawIndexBuffer);
	if (silVerts == nullptr || drawVerts == nullptr || silIndexes == nullptr || drawIndexes == nullptr) {
		return false;
	}
	auto rangeFits = [](const moMD5RGeometrySpec &spec, const moMD5RVertexBufferDesc &vb,
	                    const moMD5RIndexBufferDesc &ib) {
		if (spec.firstVertex < 0 || spec.numVertices < 0 || spec.firstIndex < 0 || spec.numPrimitives < 0) {
			return false;
		}
		return int64_t(spec.firstVertex) + spec.numVertices <= vb.numVertices &&
		       int64_t(spec.firstIndex) + 3 * int64_t(spec.numPrimitives) <= ib.numIndices;
	};
	int64_t drawVertSum = 0, silVertSum = 0, drawIndexSum = 0, silIndexSum = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		if (!batch.hasSilTraceGeometry || !batch.hasDrawGeometry ||
		    batch.silTraceGeometry.numPrimitives != batch.drawGeometry.numPrimitives) {
			return false;
		}
		if (!rangeFits(batch.silTraceGeometry, *silVerts, *silIndexes) ||
		    !rangeFits(batch.drawGeometry, *drawVerts, *drawIndexes)) {
			return false;
		}
		drawVertSum += batch.drawGeometry.numVertices;
		silVertSum += batch.silTraceGeometry.numVertices;
		drawIndexSum += 3 * int64_t(batch.drawGeometry.numPrimitives);
		silIndexSum += 3 * int64_t(batch.silTraceGeometry.numPrimitives);
	}
	return drawVertSum == mesh.numDrawVerts && silVertSum == mesh.numSilTraceVerts &&
	       drawIndexSum == mesh.numDrawIndices && silIndexSum == mesh.numSilTraceIndices;
}

bool R_MD5R_AttachGpuSkinningContract(const moMD5RMesh &mesh, srfTriangles_s *surface, float skinScale, bool allow) {
	if (surface == nullptr) {
		return false;
	}
	if (skinScale != 0.0f) {
		R_GpuSkinning_ClearSurfaceContract(surface, GPU_SKINNING_FALLBACK_SKIN_SCALE);
		return false;
	}
	if (!allow) {
		R_GpuSkinning_ClearSurfaceContract(surface, GPU_SKINNING_FALLBACK_UNSUPPORTED_PASS);
		return false;
	}
	if (!r_gpuSkinning.GetBool()) {
		R_GpuSkinning_ClearSurfaceContract(surface, GPU_SKINNING_FALLBACK_DISABLED);
		return false;
	}
	const int count =
	    mesh.gpuSkinningVertexCount == surface->numVerts ? mesh.gpuSkinningVertexCount : mesh.gpuSkinningVerts.Num();
	return R_GpuSkinning_AttachSurfaceContract(surface, mesh.gpuSkinningVerts.Ptr(), mesh.gpuSkinningVertices.Ptr(),
	                                           count, surface->skinToModelTransforms, surface->numSkinToModelTransforms,
	                                           16, true, gpuSkinningFallbackReason_t(mesh.gpuSkinningFallback),
	                                           mesh.gpuSkinningPaletteSize);
}

kaRenderModel *moRenderModelMD5R::InstantiateDynamicModel(const renderEntity_s *entity, const viewDef_s *view,
                                                          kaRenderModel *cachedModel, unsigned int flags) {
	// A purged model has no joints until it is loaded again, so the reload comes before the joint
	// test; and before the cached instance can be dropped, so a reload that raises its error leaves
	// the caller's instance as it was.
	if (purged) {
		common->DWarning("model %s instantiated while purged", name.c_str());
		LoadModel();
	}
	if (joints.Num() == 0) {
		if (cachedModel != this) {
			delete cachedModel;
		}
		return this;
	}
	if (cachedModel != nullptr && !r_useCachedDynamicModels.GetBool()) {
		delete cachedModel;
		cachedModel = nullptr;
	}
	if (entity == nullptr || entity->jointMats == nullptr) {
		common->Printf("moRenderModelMD5R::InstantiateDynamicModel: NULL joints on renderEntity for '%s'\n",
		               name.c_str());
		delete cachedModel;
		return nullptr;
	}
	const int numJoints = joints.Num();
	if (entity->jointCount != numJoints) {
		common->Printf("moRenderModelMD5R::InstantiateDynamicModel: renderEntity has different number of joints than "
		               "model for '%s'\n",
		               name.c_str());
		delete cachedModel;
		return nullptr;
	}

	const kaJointMat *meshJoints = entity->jointMats;
	alignas(16) kaJointMat stackSkin[MD5R_STACK_SKIN_JOINTS];
	if (skinSpaceToLocalMats.Num() == numJoints) {
		kaJointMat *skin = numJoints <= MD5R_STACK_SKIN_JOINTS ? stackSkin
		                                                       : MD5R_AlignedWork<kaJointMat>(md5rJointWork, numJoints);
		SIMDProcessor->MultiplyJoints(skin, entity->jointMats, skinSpaceToLocalMats.Ptr(), numJoints);
		meshJoints = skin;
	}

	kaRenderModelStatic *instance = dynamic_cast<kaRenderModelStatic *>(cachedModel);
	if (instance == nullptr) {
		delete cachedModel;
		instance = new kaRenderModelStatic;
		instance->InitEmpty("_MD5R_Snapshot_");
	}
	instance->bounds.Clear();

	if (r_showSkel.GetInteger() > 1) {
		instance->InitEmpty("_MD5R_Snapshot_");
		return instance;
	}

	int level = -1;
	if (view != nullptr) {
		const float distanceSq = (view->request.origin - entity->origin).LengthSqr();
		for (int i = 0; i < levelsOfDetail.Num(); i++) {
			if (levelsOfDetail[i].rangeEndSquared > distanceSq) {
				level = i;
				break;
			}
		}
	} else if (levelsOfDetail.Num() > 0) {
		level = 0;
	}

	md5rSurfaceIdScope_t surfaceIds(*instance);
	const int numMeshes = meshes.Num();
	char *enabled = R_ModelWorkArray(md5rEnabledWork, numMeshes);
	if (numMeshes > 0) {
		std::memset(enabled, 0, size_t(numMeshes));
	}
	for (const int m : meshesWithoutLod) {
		if (m >= 0 && m < numMeshes) {
			enabled[m] = 1;
		}
	}
	if (level >= 0) {
		for (const int m : levelsOfDetail[level].meshes) {
			if (m >= 0 && m < numMeshes) {
				enabled[m] = 1;
			}
		}
	}
	for (int i = 0; i < numMeshes; i++) {
		moMD5RMesh &mesh = meshes[i];
		if (enabled[i] != 0) {
			GenerateDynamicSurface(*instance, mesh, *entity, meshJoints, flags);
		} else {
			MD5R_RemoveSurface(*instance, mesh);
		}
	}
	return instance;
}

bool moRenderModelMD5R::GenerateDynamicSurface(kaRenderModelStatic &instance, moMD5RMesh &mesh,
                                               const renderEntity_s &entity, const kaJointMat *jointMats,
                                               unsigned int flags) {
	const bool collisionOnly = (flags & INSTANTIATE_COLLISION_SURFACES) != 0;
	if (!r_skipSuppress.GetBool() && mesh.surfaceId >= 0 && mesh.surfaceId <= 31 &&
	    (uint32_t(entity.hiddenSurfaceMask) & (1u << mesh.surfaceId)) != 0) {
		return MD5R_RemoveSurface(instance, mesh);
	}
	const kaMaterial *material = R_RemapShaderBySkin(mesh.material, entity.skin, entity.overrideMaterial);
	bool keep = false;
	if (material != nullptr) {
		if (collisionOnly) {
			keep = (material->GetSurfaceFlags() & MATERIAL_SURF_COLLISION) != 0;
		} else {
			keep = MD5R_MaterialDrawn(material) || MD5R_MaterialCastsShadows(material);
		}
	}
	if (!keep) {
		return MD5R_RemoveSurface(instance, mesh);
	}

	const bool packable = entity.skinScale == 0.0f && !MD5R_MaterialHasPbr(mesh.material) &&
	                      R_MD5R_CanUsePackedDynamicSurface(mesh, GetVertexBuffers(), GetIndexBuffers()) &&
	                      (mesh.numDrawVerts == mesh.numSilTraceVerts ||
	                       (!collisionOnly && MD5R_MaterialDrawn(material) && !MD5R_MaterialCastsShadows(material)));
	// A mesh whose blend indices or palette name joints it does not have is left out of the
	// snapshot, and said so once.
	const auto unskinnable = [&]() {
		if (!mesh.skinningFailureReported) {
			mesh.skinningFailureReported = true;
			common->Warning("moRenderModelMD5R: mesh %d ('%s') of model '%s' names a joint or palette entry it does "
			                "not have: not drawn",
			                int(&mesh - meshes.Ptr()), mesh.materialName.c_str(), name.c_str());
		}
		return MD5R_RemoveSurface(instance, mesh);
	};
	if (!packable && !BuildDynamicMeshTemplate(mesh)) {
		return unskinnable();
	}

	if (mesh.deformInfo != nullptr && (mesh.deformInfo->numOutputVerts != mesh.gpuSkinningVerts.Num() ||
	                                   mesh.deformInfo->numOutputVerts != mesh.gpuSkinningVertices.Num())) {
		BuildGpuSkinningSidecar(mesh);
	}

	int index = MD5R_FindSurface(instance, mesh.surfaceId);
	if (index < 0) {
		// New front surfaces go before any overlay is put back on top.
		MD5R_RemoveOverlays(instance);
		index = MD5R_AppendSurface(instance, mesh.surfaceId);
	}
	mesh.surfaceIndex = index;

	const bool allowGpuSkinning = !collisionOnly && !material->HasGui();
	if (!UpdateDynamicSurface(mesh, jointMats, instance.surfaces[index], !collisionOnly, entity.skinScale,
	                          allowGpuSkinning)) {
		return unskinnable();
	}
	instance.surfaces[index].shader = material;
	if (instance.surfaces[index].geometry == nullptr) {
		return MD5R_RemoveSurface(instance, mesh);
	}

	const int backId = mesh.surfaceId + MD5R_BACK_SIDE_ID;
	if (!collisionOnly && material->ShouldCreateBackSides()) {
		int backIndex = MD5R_FindSurface(instance, backId);
		if (backIndex < 0) {
			backIndex = MD5R_AppendSurface(instance, backId);
		}
		modelSurface_s &back = instance.surfaces[backIndex];
		back.shader = material;
		MD5R_WriteBackSide(back, instance.surfaces[index].geometry);
	} else {
		MD5R_DeleteSurface(instance, backId);
	}
	index = MD5R_FindSurface(instance, mesh.surfaceId);
	mesh.surfaceIndex = index;
	instance.bounds.AddBounds(instance.surfaces[index].geometry->bounds);
	return true;
}

bool moRenderModelMD5R::UpdateDynamicSurface(const moMD5RMesh &mesh, const kaJointMat *jointMats,
                                             modelSurface_s &surface, bool allowTangents, float skinScale,
                                             bool allowGpuSkinning) const {
	const int64_t start = R_GpuSkinning_ReadMicroseconds();
	const bool gpuReady = allowGpuSkinning && r_gpuSkinning.GetBool() &&
	                      mesh.gpuSkinningFallback == GPU_SKINNING_FALLBACK_NONE &&
	                      mesh.gpuSkinningVerts.Num() == mesh.numDrawVerts &&
	                      mesh.gpuSkinningVertices.Num() == mesh.numDrawVerts;
	const kaList<moMD5RVertexBufferDesc> &vertexBuffers = GetVertexBuffers();
	const int numJoints = joints.Num();

	if (skinScale == 0.0f && !MD5R_MaterialHasPbr(mesh.material) && jointMats != nullptr &&
	    R_MD5R_CanUsePackedDynamicSurface(mesh, vertexBuffers, GetIndexBuffers())) {
		const moMD5RVertexBufferDesc &S = vertexBuffers[mesh.silTraceVertexBuffer];
		const moMD5RVertexBufferDesc &D = vertexBuffers[mesh.drawVertexBuffer];
		const int64_t paletteSize = MD5R_PaletteSize(mesh);
		// A palette from a file is bounded before anything is sized by it.
		if (paletteSize >= 1 && paletteSize <= MD5R_MAX_PALETTE) {
			const int P = int(paletteSize);
			srfTriangles_s *tri = surface.geometry;
			const bool kept = tri != nullptr && tri->packedMeshRef != nullptr && tri->numVerts == mesh.numDrawVerts &&
			                  tri->numIndexes == mesh.numDrawIndices;
			if (kept) {
				R_FreeStaticTriSurfVertexCaches(tri);
			} else {
				R_FreeStaticTriSurf(tri);
				tri = R_AllocStaticTriSurf();
				surface.geometry = tri;
			}

			const int n = D.numVertices;
			const bool candidate = MD5R_Decoded(D.blendIndices.Num(), D) && MD5R_Decoded(D.positions.Num(), D) &&
			                       MD5R_Decoded(D.normals.Num(), D) && MD5R_Decoded(D.tangents.Num(), D) &&
			                       MD5R_Decoded(D.binormals.Num(), D) && n > 0 &&
			                       mesh.silTraceVertexBuffer == mesh.drawVertexBuffer;
			bool fullBasis = candidate;
			for (int b = 0; fullBasis && b < mesh.primBatches.Num(); b++) {
				const moMD5RPrimBatch &batch = mesh.primBatches[b];
				fullBasis = batch.silTraceGeometry.firstVertex == batch.drawGeometry.firstVertex &&
				            batch.silTraceGeometry.numVertices == batch.drawGeometry.numVertices;
			}

			tri->deformedCopy = true;
			tri->facePlanesDerived = false;
			if (candidate) {
				tri->smoothNormals = !fullBasis;
				tri->tangentsDerived = fullBasis;
			} else {
				const bool normals = MD5R_Decoded(D.normals.Num(), D);
				const bool indices = MD5R_Decoded(D.blendIndices.Num(), D);
				tri->smoothNormals = normals ? indices : true;
				tri->tangentsDerived = normals && MD5R_Decoded(D.tangents.Num(), D) &&
				                       MD5R_Decoded(D.binormals.Num(), D) && !indices;
			}

			tri->numVerts = mesh.numDrawVerts;
			tri->numIndexes = mesh.numDrawIndices;
			tri->silIndexes = nullptr;
			tri->numMirroredVerts = 0;
			tri->mirroredVerts = nullptr;
			tri->numDupVerts = 0;
			tri->dupVerts = nullptr;
			tri->dominantTris = nullptr;
			tri->numSilEdges = 0;
			tri->silEdges = nullptr;
			if (tri->verts == nullptr) {
				R_AllocStaticTriSurfVerts(tri, tri->numVerts);
			}
			if (tri->indexes == nullptr) {
				R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
			}
			// A kept geometry's trace array was made here for the same count.
			if (!kept || tri->silTraceVertStorage == nullptr || tri->silTraceVerts != tri->silTraceVertStorage) {
				R_AllocStaticTriSurfSilTraceVerts(tri, tri->numVerts);
			}
			R_AllocStaticSkinToModelTransforms(tri, P);
			tri->packedMeshRef = const_cast<moMD5RMesh *>(&mesh);

			const kaList<silEdge_t> &modelSilEdges = GetSilhouetteEdges();
			if (mesh.primBatches.Num() == 1 && mesh.numSilEdges > 0) {
				const moMD5RPrimBatch &batch = mesh.primBatches[0];
				if (batch.firstSilEdge >= 0 && int64_t(batch.firstSilEdge) + mesh.numSilEdges <= modelSilEdges.Num()) {
					tri->numSilEdges = mesh.numSilEdges;
					tri->silEdges = const_cast<silEdge_t *>(modelSilEdges.Ptr()) + batch.firstSilEdge;
				}
			} else if (mesh.primBatches.Num() > 1 && mesh.deformInfo != nullptr && mesh.deformInfo->numSilEdges > 0 &&
			           mesh.deformInfo->numSourceVerts == mesh.numDrawVerts &&
			           mesh.deformInfo->numIndexes == mesh.numDrawIndices) {
				tri->numSilEdges = mesh.deformInfo->numSilEdges;
				tri->silEdges = mesh.deformInfo->silEdges;
			}

			bool ok = tri->verts != nullptr && tri->indexes != nullptr && tri->silTraceVerts != nullptr &&
			          tri->skinToModelTransforms != nullptr && mesh.model == this;
			ok = ok && MD5R_FillPalette(mesh, jointMats, numJoints, tri->skinToModelTransforms, P);
			if (fullBasis) {
				ok = ok && MD5R_PoseMeshFullBasis(mesh, S, GetIndexBuffers()[mesh.silTraceIndexBuffer],
				                                  GetIndexBuffers()[mesh.drawIndexBuffer], jointMats, numJoints, tri);
			} else {
				const int numSil = mesh.numSilTraceVerts;
				alignas(16) moSilTraceVertT stackPositions[MD5R_STACK_SCRATCH_VERTS];
				moSilTraceVertT *positions = numSil <= MD5R_STACK_SCRATCH_VERTS
				                                 ? stackPositions
				                                 : MD5R_AlignedWork<moSilTraceVertT>(md5rPositionWork, numSil);
				ok = ok && positions != nullptr && MD5R_Decoded(S.positions.Num(), S);
				const int implicitSlot = MD5R_ImplicitSlot(S);
				int64_t s = 0;
				for (int b = 0; ok && b < mesh.primBatches.Num(); b++) {
					const moMD5RPrimBatch &batch = mesh.primBatches[b];
					const moMD5RGeometrySpec &sil = batch.silTraceGeometry;
					if (sil.firstVertex < 0 || sil.numVertices < 0 || int64_t(sil.firstVertex) + sil.numVertices > S.numVertices ||
					    s + sil.numVertices > numSil) {
						ok = false;
						break;
					}
					MD5R_BatchSlotColumns(batch, jointMats, numJoints, md5rSlotColumnWork);
					ok = MD5R_PoseBatchPositions(S, sil, md5rSlotColumnWork, implicitSlot, positions + s);
					s += sil.numVertices;
				}
				ok = ok && s == numSil && CopyPrimBatchTriangles(mesh, tri->verts, tri->indexes, positions);
				if (ok) {
					for (int i = 0; i < tri->numVerts; i++) {
						const kaVec3 &xyz = tri->verts[i].xyz;
						tri->silTraceVerts[i] = {xyz.x, xyz.y, xyz.z, 1.0f};
					}
					SIMDProcessor->MinMax(tri->bounds[0], tri->bounds[1], tri->verts, tri->numVerts);
				}
			}
			if (ok) {
				if (!gpuReady && allowTangents && !tri->tangentsDerived && !r_useDeferredTangents.GetBool()) {
					R_DeriveTangents(tri, true);
				}
				const bool attached = R_MD5R_AttachGpuSkinningContract(mesh, tri, skinScale, allowGpuSkinning);
				MD5R_RecordCpuSkinning(start, tri, attached);
				return true;
			}
			// Abandoned: the template path below makes its own geometry, as this one carries the mesh.
		}
	}

	if (mesh.deformInfo == nullptr || mesh.deformInfo->numSourceVerts != mesh.templateVerts.Num() ||
	    mesh.drawVertexBuffer < 0 || mesh.drawVertexBuffer >= vertexBuffers.Num()) {
		return false;
	}
	const deformInfo_s &info = *mesh.deformInfo;
	const moMD5RVertexBufferDesc &D = vertexBuffers[mesh.drawVertexBuffer];
	srfTriangles_s *tri = surface.geometry;
	if (tri == nullptr || tri->packedMeshRef != nullptr || tri->numVerts != info.numOutputVerts ||
	    tri->numIndexes != info.numIndexes) {
		R_FreeStaticTriSurf(tri);
		tri = R_AllocStaticTriSurf();
		surface.geometry = tri;
	} else {
		R_FreeStaticTriSurfVertexCaches(tri);
	}
	R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_NONE);
	tri->deformedCopy = true;
	tri->smoothNormals = true;
	tri->tangentsDerived = false;
	tri->facePlanesDerived = false;
	tri->numIndexes = info.numIndexes;
	tri->indexes = info.indexes;
	tri->silIndexes = info.silIndexes;
	tri->numMirroredVerts = info.numMirroredVerts;
	tri->mirroredVerts = info.mirroredVerts;
	tri->numDupVerts = info.numDupVerts;
	tri->dupVerts = info.dupVerts;
	tri->numSilEdges = info.numSilEdges;
	tri->silEdges = info.silEdges;
	tri->dominantTris = info.dominantTris;
	tri->numVerts = info.numOutputVerts;
	if (tri->verts == nullptr) {
		R_AllocStaticTriSurfVerts(tri, tri->numVerts);
	}
	if (tri->verts == nullptr) {
		return false;
	}

	bool attached = false;
	bool paletteDone = false;
	if (jointMats != nullptr && mesh.primBatches.Num() > 0) {
		const int64_t paletteSize = MD5R_PaletteSize(mesh);
		if (paletteSize >= 1 && paletteSize <= MD5R_MAX_PALETTE) {
			R_AllocStaticSkinToModelTransforms(tri, int(paletteSize));
			if (tri->skinToModelTransforms != nullptr &&
			    MD5R_FillPalette(mesh, jointMats, numJoints, tri->skinToModelTransforms, int(paletteSize))) {
				paletteDone = true;
				attached = R_MD5R_AttachGpuSkinningContract(mesh, tri, skinScale, allowGpuSkinning);
			}
		}
	}
	if (!paletteDone) {
		R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_JOINT_COUNT);
	}

	const int n = D.numVertices;
	const bool basisSkin = skinScale == 0.0f && tri->numMirroredVerts == 0 && n > 0 && D.positions.Num() == n &&
	                       D.blendIndices.Num() == n && D.normals.Num() == n && D.tangents.Num() == n &&
	                       D.binormals.Num() == n;
	const int templateCount = mesh.templateVerts.Num();
	int o = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		if (!batch.hasDrawGeometry) {
			continue;
		}
		const moMD5RGeometrySpec &draw = batch.drawGeometry;
		for (int k = 0; k < draw.numVertices; k++) {
			const int out = o + k;
			if (out >= templateCount) {
				return false;
			}
			kaDrawVert &vert = tri->verts[out];
			vert = mesh.templateVerts[out];
			const int v = draw.firstVertex + k;
			if (basisSkin) {
				if (!R_MD5R_SkinVertexBasis(D, v, batch, jointMats, numJoints, vert)) {
					return false;
				}
			} else {
				kaVec3 xyz;
				if (!R_MD5R_SkinVertexPosition(D, v, batch, jointMats, numJoints, skinScale, xyz)) {
					return false;
				}
				vert.xyz = xyz;
			}
		}
		o += draw.numVertices;
	}
	tri->tangentsDerived = basisSkin;
	if (o != templateCount) {
		return false;
	}
	const int mirrors = tri->numMirroredVerts;
	for (int m = 0; m < mirrors; m++) {
		const int source = tri->mirroredVerts[m];
		const int target = tri->numVerts - mirrors + m;
		if (source < 0 || source >= tri->numVerts || target < 0) {
			return false;
		}
		tri->verts[target] = tri->verts[source];
	}
	R_BoundTriSurf(tri);
	if (allowTangents && !r_useDeferredTangents.GetBool() && !attached && !basisSkin) {
		R_DeriveTangents(tri, true);
	}
	MD5R_RecordCpuSkinning(start, tri, attached);
	return true;
}

bool moRenderModelMD5R::BuildDynamicMeshTemplate(moMD5RMesh &mesh) {
	if (mesh.deformInfo != nullptr && mesh.templateVerts.Num() > 0) {
		return true;
	}
	if (mesh.deformInfo != nullptr) {
		R_FreeDeformInfo(mesh.deformInfo);
		mesh.deformInfo = nullptr;
	}
	mesh.templateVerts.Clear();
	srfTriangles_s *tri = GenerateStaticTriSurface(mesh);
	if (tri == nullptr) {
		return false;
	}
	if (tri->verts == nullptr || tri->indexes == nullptr || tri->numVerts <= 0 || tri->numIndexes <= 0) {
		R_FreeStaticTriSurf(tri);
		return false;
	}
	mesh.templateVerts.SetNum(tri->numVerts);
	std::memcpy(mesh.templateVerts.Ptr(), tri->verts, sizeof(kaDrawVert) * size_t(tri->numVerts));
	// The deform info copies the indexes it keeps.
	mesh.deformInfo = R_BuildDeformInfo(tri->numVerts, mesh.templateVerts.Ptr(), tri->numIndexes, tri->indexes, false);
	R_FreeStaticTriSurf(tri);
	if (mesh.deformInfo == nullptr) {
		mesh.templateVerts.Clear();
		return false;
	}
	return true;
}

void moRenderModelMD5R::BuildGpuSkinningSidecar(moMD5RMesh &mesh) const {
	mesh.gpuSkinningVerts.Clear();
	mesh.gpuSkinningVertices.Clear();
	mesh.gpuSkinningVertexCount = 0;
	mesh.gpuSkinningPaletteSize = 0;
	mesh.gpuSkinningFallback = GPU_SKINNING_FALLBACK_NONE;

	const kaList<moMD5RVertexBufferDesc> &vertexBuffers = GetVertexBuffers();
	if (mesh.deformInfo == nullptr || mesh.deformInfo->numSourceVerts != mesh.templateVerts.Num() ||
	    mesh.drawVertexBuffer < 0 || mesh.drawVertexBuffer >= vertexBuffers.Num()) {
		mesh.gpuSkinningFallback = GPU_SKINNING_FALLBACK_MISSING_BIND_POSE;
		return;
	}
	const moMD5RVertexBufferDesc &D = vertexBuffers[mesh.drawVertexBuffer];
	const int64_t paletteSize = MD5R_PaletteSize(mesh);
	if (paletteSize < 1 || paletteSize > MD5R_MAX_PALETTE) {
		mesh.gpuSkinningFallback = GPU_SKINNING_FALLBACK_JOINT_COUNT;
		return;
	}
	const int P = int(paletteSize);
	const deformInfo_s &info = *mesh.deformInfo;
	const int N = mesh.templateVerts.Num();
	mesh.gpuSkinningVertexCount = N;
	if (info.numOutputVerts < N) {
		mesh.gpuSkinningFallback = GPU_SKINNING_FALLBACK_VERTEX_COUNT;
		return;
	}
	mesh.gpuSkinningVerts.SetNum(info.numOutputVerts);
	mesh.gpuSkinningVertices.SetNum(info.numOutputVerts);
	std::memcpy(mesh.gpuSkinningVerts.Ptr(), mesh.templateVerts.Ptr(), sizeof(kaDrawVert) * size_t(N));
	std::memset(static_cast<void *>(mesh.gpuSkinningVertices.Ptr()), 0,
	            sizeof(gpuSkinningVertex_s) * size_t(info.numOutputVerts));

	const bool withIndices = MD5R_Decoded(D.blendIndices.Num(), D);
	int p = 0;
	int o = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		const int slots = MD5R_PaletteSlots(batch);
		if (batch.hasDrawGeometry) {
			const moMD5RGeometrySpec &draw = batch.drawGeometry;
			for (int k = 0; k < draw.numVertices; k++) {
				const int out = o + k;
				const int v = draw.firstVertex + k;
				if (out >= N || v < 0 || v >= D.numVertices) {
					mesh.gpuSkinningFallback = GPU_SKINNING_FALLBACK_VERTEX_COUNT;
					return;
				}
				float weights[4];
				R_MD5R_InfluenceWeights(D, v, weights);
				gpuSkinningInfluence_s influences[4];
				for (int i = 0; i < 4; i++) {
					const int local = withIndices ? int((D.blendIndices[v] >> (8 * i)) & 0xFFu) : 0;
					if (local >= slots && weights[i] != 0.0f) {
						mesh.gpuSkinningFallback = GPU_SKINNING_FALLBACK_JOINT_INDEX;
						return;
					}
					influences[i].joint = p + local;
					influences[i].weight = weights[i];
				}
				gpuSkinningPackResult_s result;
				if (R_GpuSkinning_PackVertexExact(influences, 4, P, true, mesh.gpuSkinningVertices[out], result)) {
					if (result.highestJoint + 1 > mesh.gpuSkinningPaletteSize) {
						mesh.gpuSkinningPaletteSize = result.highestJoint + 1;
					}
				} else if (mesh.gpuSkinningFallback == GPU_SKINNING_FALLBACK_NONE) {
					mesh.gpuSkinningFallback = result.reason;
				}
			}
			o += draw.numVertices;
		}
		p += slots;
	}
	if (p != P || o != N) {
		mesh.gpuSkinningFallback = GPU_SKINNING_FALLBACK_VERTEX_COUNT;
		return;
	}
	for (int m = 0; m < info.numMirroredVerts; m++) {
		const int source = info.mirroredVerts[m];
		const int out = N + m;
		if (source < 0 || source >= N || out >= info.numOutputVerts) {
			mesh.gpuSkinningFallback = GPU_SKINNING_FALLBACK_VERTEX_COUNT;
			return;
		}
		mesh.gpuSkinningVerts[out] = mesh.gpuSkinningVerts[source];
		mesh.gpuSkinningVertices[out] = mesh.gpuSkinningVertices[source];
	}
}
