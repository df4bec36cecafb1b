/*
 * Fills a moRenderModelMD5R from an MD5 model or a static model that is already loaded. The MD5
 * path copies the skeleton first, because AppendConvertedMD5Mesh checks joint offsets against it,
 * and then converts the meshes one by one. The static path turns each usable surface into a buffer
 * pair, written either to the model's own lists or to lists shared by a whole world. Meshes name
 * their buffers by index and batches name their edges by first index and count, so both survive a
 * list moving as it grows. Both paths purge the model first and build the levels of detail once
 * all the meshes exist. A false return rolls nothing back: what was appended until then stays.
 */
#include "renderer/models/md5r/RenderModelMD5R.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/geometry/JointTransform.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5/RenderModelMD5.h"

/*
==============================================================
	Conversions to the packed form from models already in memory

	An MD5 mesh becomes a draw buffer D (one vertex per batch and output vertex), a shadow buffer S
	(two vertices per vertex of D), a trace index buffer T (relative to each batch's first vertex)
	and a draw index buffer R (absolute). Its triangles are cut into batches whose joint palettes
	stay within MD5R_MAX_BATCH_JOINTS, so a batch can be skinned with a small uniform palette.
	A static surface becomes one buffer pair, one mesh and one batch.
==============================================================
*/

namespace {

// Has to be at least 3 * MD5R_MAX_VERTEX_WEIGHTS = 12, since a triangle with twelve different
// joints must still fit in an empty batch, and at most 256, since a palette slot is packed into
// one byte of the blend index.
constexpr int MD5R_MAX_BATCH_JOINTS = 25;
constexpr int MD5R_MAX_VERTEX_WEIGHTS = 4;
// The source weight index holds byte offsets into the joint matrices, not joint numbers: offset 96
// is joint 96 / 48 = 2.
constexpr int MD5_JOINT_MATRIX_BYTES = 48;

const int TYPE_FLOAT = 0x80;
const int TYPE_INT = 0;

// The lists a conversion appends to double as they grow: their elements copy deeply when a list
// moves, so a fixed step would make a world of many surfaces quadratic.
template<typename T>
int MD5RAppendSlot(kaList<T> &list) {
	// Raises the step only when the list is full and already longer than the step: a full list of
	// 32 items with a step of 16 gets a step of 32 before the append. The append may move the
	// elements, so references taken earlier into the same list are no longer valid.
	if (list.Num() == list.NumAllocated() && list.Num() > list.GetGrowthStep()) {
		list.SetGrowthStep(list.Num());
	}
	return list.Append(T());
}

// Room for extra more items, at least doubling, so that reserving surface after surface stays linear.
template<typename T>
void MD5RReserve(kaList<T> &list, int extra) {
	// Summed in 64 bits so that a large count plus extra can't overflow. With 90 items, room for
	// 100 and 20 more wanted, 110 is needed but doubling gives 200, so 200 is reserved. A size
	// that doesn't fit an int leaves the list as it is.
	const int64_t wanted = int64_t(list.Num()) + extra;
	if (wanted <= list.NumAllocated()) {
		return;
	}
	const int64_t doubled = 2 * int64_t(list.NumAllocated());
	const int64_t size = wanted > doubled ? wanted : doubled;
	if (size <= INT32_MAX) {
		list.Resize(int(size));
	}
}

// Never returns null: a material that is missing or has no base yields an empty name.
const char *MD5RMaterialName(const kaMaterial *material) {
	return material != nullptr && material->base != nullptr ? material->GetName() : "";
}

// Three stored weights and the implicit fourth.
void MD5RSetBlendWeights(moMD5RVertexFormatDesc &f) {
	f.hasBlendWeight = true;
	f.numBlendWeights = 3;
	f.numBlendTransforms = 4;
	f.blendWeightType = TYPE_FLOAT;
}

// The blend index is present even without blend weights, because a vertex with one joint still has
// to name its palette slot.
moMD5RVertexFormatDesc MD5RDrawFormat(bool blendWeights) {
	moMD5RVertexFormatDesc f;
	f.hasPosition = true;
	f.positionDimension = 3;
	f.positionType = TYPE_FLOAT;
	f.hasBlendIndex = true;
	f.blendIndexType = TYPE_INT;
	if (blendWeights) {
		MD5RSetBlendWeights(f);
	}
	f.hasNormal = f.hasTangent = f.hasBinormal = true;
	f.normalType = f.tangentType = f.binormalType = TYPE_FLOAT;
	f.hasDiffuseColor = true;
	f.diffuseColorType = TYPE_INT;
	f.hasTexCoord[0] = true;
	f.texCoordDimension[0] = 2;
	f.texCoordType[0] = TYPE_FLOAT;
	return f;
}

moMD5RVertexFormatDesc MD5RShadowFormat(bool blendWeights) {
	moMD5RVertexFormatDesc f;
	f.hasPosition = true;
	// With blend weights the fourth component is needed: it is 1 for the near copy of a shadow
	// vertex and 0 for the extruded one. Without them that mark sits in the blend index, so three
	// components are enough.
	f.positionDimension = blendWeights ? 4 : 3;
	f.positionType = TYPE_FLOAT;
	f.hasBlendIndex = true;
	f.blendIndexType = TYPE_INT;
	if (blendWeights) {
		MD5RSetBlendWeights(f);
	}
	return f;
}

// The draw format of a rigid mesh without its blend index, as a static surface has no palette to
// look up.
moMD5RVertexFormatDesc MD5RStaticFormat() {
	moMD5RVertexFormatDesc f = MD5RDrawFormat(false);
	f.hasBlendIndex = false;
	f.blendIndexType = 0;
	return f;
}

// The joints and weights of one source vertex, four slots, the unused ones repeating slot 0's
// joint with weight 0.
struct md5rVertexWeights_t {
	int joints[MD5R_MAX_VERTEX_WEIGHTS];
	float weights[MD5R_MAX_VERTEX_WEIGHTS];
	int count;
};

// A triangle's joints not yet in the batch, each once; stamps keep the work per triangle constant.
struct md5rJointCollector_t {
	std::vector<int> inBatch;   // per joint: the last batch that took it
	std::vector<int> collected; // per joint: the last triangle that collected it
	int list[3 * MD5R_MAX_VERTEX_WEIGHTS];
	int num = 0;

	// Fills list with the joints the triangle would add to the batch. It doesn't mark them as
	// taken: the caller writes inBatch once it knows which batch gets the triangle. The triangle
	// value is a stamp and must differ from call to call, or joints collected by the earlier call
	// would be skipped. Three corners of four weights give at most 12 entries, which is the size
	// of list.
	void Collect(const md5rVertexWeights_t *const corners[3], int batch, int triangle) {
		num = 0;
		for (int c = 0; c < 3; c++) {
			const md5rVertexWeights_t &w = *corners[c];
			for (int k = 0; k < w.count; k++) {
				const int j = w.joints[k];
				if (inBatch[size_t(j)] != batch && collected[size_t(j)] != triangle) {
					collected[size_t(j)] = triangle;
					list[num++] = j;
				}
			}
		}
	}
};

struct md5rBatchRange_t {
	int firstTri = 0;
	int numTris = 0;
	int firstVertex = 0; // in D
	int numVerts = 0;
	int firstPalette = 0; // in the palette list
	int numPalette = 0;
};

} // namespace

/*
	MD5 meshes
*/

bool moRenderModelMD5R::InitFromMD5Model(const kaRenderModelMD5 &md5) {
	// The default model and models without meshes or joints are refused, but only after the purge,
	// so the previous content is gone in either case.
	PurgeModel();
	InitEmpty(md5.Name());
	reloadable = true;
	source = MD5R_SOURCE_MD5;
	purged = false;
	version = 1;

	const int numJoints = md5.joints.Num();
	if (md5.IsDefaultModel() || md5.meshes.Num() == 0 || numJoints == 0) {
		return false;
	}
	// Every joint needs its pose and skinning matrix: callers index both by joint.
	if (md5.defaultPose.Num() != numJoints || md5.skinSpaceToLocalMats.Num() != numJoints) {
		return false;
	}

	// Sized in full before the loop, because the parent pointers set below point into this same
	// list and would dangle if it moved.
	joints.SetNum(numJoints);
	for (int i = 0; i < numJoints; i++) {
		joints[i].name = md5.joints[i].name;
		joints[i].parent = nullptr;
		const kaMD5Joint *parent = md5.joints[i].parent;
		if (parent != nullptr) {
			const ptrdiff_t p = parent - md5.joints.Ptr();
			// A parent must come before its child, which also rules out cycles and a joint that is
			// its own parent.
			if (p < 0 || p >= i) {
				return false;
			}
			joints[i].parent = &joints[int(p)];
		}
	}
	defaultPose.SetNum(numJoints);
	skinSpaceToLocalMats.SetNum(numJoints);
	for (int i = 0; i < numJoints; i++) {
		defaultPose[i] = md5.defaultPose[i];
		skinSpaceToLocalMats[i] = md5.skinSpaceToLocalMats[i];
	}
	bounds = md5.Bounds();
	hasSky = false;

	// One mesh that can't be converted fails the whole model, unlike a static surface, which is
	// skipped. Mesh i here is therefore also mesh i of the source.
	for (int i = 0; i < md5.meshes.Num(); i++) {
		if (!AppendConvertedMD5Mesh(md5.meshes[i], i)) {
			return false;
		}
	}
	if (meshes.Num() == 0) {
		return false;
	}
	BuildLevelsOfDetail();
	for (int i = 0; i < meshes.Num(); i++) {
		if (!BuildDynamicMeshTemplate(meshes[i])) {
			return false;
		}
	}
	// Taken over only when everything has succeeded.
	timestamp = md5.Timestamp();
	decodedFromGeneratedCache = md5.DecodedFromGeneratedCache();
	return true;
}

// Works in two halves. Steps 1 to 5 only read the source and plan batches, vertices, palettes and
// edges in local arrays, so a failure there leaves the model's lists untouched. Steps 6 to 8
// append the buffers and the mesh and fill them from that plan. The model's joints must already be
// set.
bool moRenderModelMD5R::AppendConvertedMD5Mesh(const kaMD5Mesh &mesh, int meshIndex) {
	// 1. What the conversion reads must be there and agree.
	const deformInfo_s *info = mesh.deformInfo;
	if (mesh.shader == nullptr || info == nullptr || mesh.bindFrames == nullptr || mesh.scaledWeights == nullptr ||
	    mesh.weightIndex == nullptr || mesh.numWeights <= 0) {
		return false;
	}
	const int numSource = info->numSourceVerts;
	const int numOutput = info->numOutputVerts;
	const int numIndexes = info->numIndexes;
	// Output vertices are the source vertices followed by the mirrored ones, so the two counts
	// must add up exactly; step 3 relies on that to fill sourceOf without gaps.
	if (numSource <= 0 || numSource != mesh.NumVerts() || info->numMirroredVerts < 0 ||
	    int64_t(numSource) + info->numMirroredVerts != numOutput) {
		return false;
	}
	if (numIndexes <= 0 || numIndexes % 3 != 0 || info->indexes == nullptr || info->silIndexes == nullptr) {
		return false;
	}
	if (info->numSilEdges < 0 || (info->numSilEdges > 0 && info->silEdges == nullptr) ||
	    (info->numMirroredVerts > 0 && info->mirroredVerts == nullptr)) {
		return false;
	}
	const int numJoints = joints.Num();

	// 2. Each source vertex's weights, consecutively up to the one marked last.
	std::vector<md5rVertexWeights_t> vertexWeights(static_cast<size_t>(numSource));
	int maxWeights = 0;
	int w = 0;
	for (int v = 0; v < numSource; v++) {
		md5rVertexWeights_t &vw = vertexWeights[size_t(v)];
		vw.count = 0;
		for (;;) {
			// Fails when the weights run out before a vertex has its last one, and when a vertex
			// would need a fifth.
			if (w >= mesh.numWeights || vw.count == MD5R_MAX_VERTEX_WEIGHTS) {
				return false;
			}
			const int offset = mesh.weightIndex[2 * w];
			if (offset < 0 || offset % MD5_JOINT_MATRIX_BYTES != 0 || offset / MD5_JOINT_MATRIX_BYTES >= numJoints) {
				return false;
			}
			vw.joints[vw.count] = offset / MD5_JOINT_MATRIX_BYTES;
			vw.weights[vw.count] = mesh.scaledWeights[w].w;
			vw.count++;
			// The second number of each pair ends the vertex when it isn't zero. With flags 0, 1,
			// 1 the first vertex takes weights 0 and 1 and the second takes weight 2.
			const bool last = mesh.weightIndex[2 * w + 1] != 0;
			w++;
			if (last) {
				break;
			}
		}
		// Repeating joint 0 keeps all four slots valid for the packed blend index; a weight of 0
		// gives the copies no influence.
		for (int k = vw.count; k < MD5R_MAX_VERTEX_WEIGHTS; k++) {
			vw.joints[k] = vw.joints[0];
			vw.weights[k] = 0.0f;
		}
		if (vw.count > maxWeights) {
			maxWeights = vw.count;
		}
	}
	// Weights left over mean that the vertex count and the weight list don't belong together.
	if (w != mesh.numWeights) {
		return false;
	}
	// Every vertex has at least one weight by now, so false means that each has exactly one and
	// the whole mesh is rigid per vertex.
	const bool blendWeights = maxWeights != 1;

	// 3. Output vertices to source vertices; every index in range.
	std::vector<int> sourceOf(static_cast<size_t>(numOutput));
	for (int o = 0; o < numSource; o++) {
		sourceOf[size_t(o)] = o;
	}
	for (int m = 0; m < info->numMirroredVerts; m++) {
		const int s = info->mirroredVerts[m];
		if (s < 0 || s >= numSource) {
			return false;
		}
		// With 100 source vertices, output vertex 102 is mirrored vertex 2 and takes its weights
		// and texture coordinates from mirroredVerts[2].
		sourceOf[size_t(numSource + m)] = s;
	}
	// Both lists are used as subscripts from here on without further checks.
	for (int i = 0; i < numIndexes; i++) {
		if (info->indexes[i] < 0 || info->indexes[i] >= numOutput || info->silIndexes[i] < 0 ||
		    info->silIndexes[i] >= numOutput) {
			return false;
		}
	}

	// 4. Batches of at most MD5R_MAX_BATCH_JOINTS distinct joints, cut at the triangle that would
	// pass the limit.
	const int numTris = numIndexes / 3;
	// Triangles keep their order, so a batch is a contiguous range of them. The index ranges and
	// the tests for which batch an edge's triangle is in depend on that.
	std::vector<md5rBatchRange_t> batches(1);
	std::vector<int> batchOfTri(static_cast<size_t>(numTris));
	{
		md5rJointCollector_t collector;
		collector.inBatch.assign(size_t(numJoints), -1);
		collector.collected.assign(size_t(numJoints), -1);
		int setSize = 0;
		for (int t = 0; t < numTris; t++) {
			const md5rVertexWeights_t *corners[3];
			for (int c = 0; c < 3; c++) {
				corners[c] = &vertexWeights[size_t(sourceOf[size_t(info->indexes[3 * t + c])])];
			}
			int b = int(batches.size()) - 1;
			collector.Collect(corners, b, t);
			// With 22 joints in the batch and a triangle that brings 5 new ones, 27 passes the
			// limit of 25, so the batch ends before this triangle and the next one starts with it.
			// The first batch can't end up empty, as one triangle has at most 12 joints.
			if (setSize + collector.num > MD5R_MAX_BATCH_JOINTS) {
				batches.back().numTris = t - batches.back().firstTri;
				md5rBatchRange_t next;
				next.firstTri = t;
				batches.push_back(next);
				b++;
				setSize = 0;
				// A fresh stamp: every joint of the triangle is new to the new batch.
				collector.Collect(corners, b, t + numTris);
			}
			for (int k = 0; k < collector.num; k++) {
				collector.inBatch[size_t(collector.list[k])] = b;
			}
			setSize += collector.num;
			batchOfTri[size_t(t)] = b;
		}
		batches.back().numTris = numTris - batches.back().firstTri;
	}
	const int numBatches = int(batches.size());

	// 5. Per batch, its vertices in first-use order and its palette in weight order.
	std::vector<int> drawVerts;                          // output vertex per vertex of D
	std::vector<int> localOf(static_cast<size_t>(numIndexes));        // local number per index position
	std::vector<int> palette;                            // model joint per slot, batch after batch
	std::vector<int> vertBatch(static_cast<size_t>(numOutput), -1);   // last batch that took the vertex
	std::vector<int> vertLocal(static_cast<size_t>(numOutput), 0);    // its local number there
	std::vector<int> jointBatch(static_cast<size_t>(numJoints), -1);  // last batch whose palette took the joint
	std::vector<int> jointSlot(static_cast<size_t>(numJoints), 0);    // its slot there
	drawVerts.reserve(size_t(numOutput));
	for (int b = 0; b < numBatches; b++) {
		md5rBatchRange_t &range = batches[size_t(b)];
		range.firstVertex = int(drawVerts.size());
		range.firstPalette = int(palette.size());
		const int first = 3 * range.firstTri;
		const int end = 3 * (range.firstTri + range.numTris);
		for (int i = first; i < end; i++) {
			const int o = info->indexes[i];
			// The stamp is the batch number, so nothing has to be cleared between batches: a
			// vertex last taken by batch 0 counts as new in batch 1 and gets a second copy with
			// its own local number.
			if (vertBatch[size_t(o)] != b) {
				vertBatch[size_t(o)] = b;
				vertLocal[size_t(o)] = int(drawVerts.size()) - range.firstVertex;
				drawVerts.push_back(o);
				const md5rVertexWeights_t &vw = vertexWeights[size_t(sourceOf[size_t(o)])];
				for (int k = 0; k < vw.count; k++) {
					const int j = vw.joints[k];
					if (jointBatch[size_t(j)] != b) {
						jointBatch[size_t(j)] = b;
						jointSlot[size_t(j)] = int(palette.size()) - range.firstPalette;
						palette.push_back(j);
					}
				}
			}
			localOf[size_t(i)] = vertLocal[size_t(o)];
		}
		range.numVerts = int(drawVerts.size()) - range.firstVertex;
		range.numPalette = int(palette.size()) - range.firstPalette;
		// The palette gathers the same joints that step 4 counted for these triangles, so this
		// only fails if the two steps stop agreeing.
		if (range.numPalette > MD5R_MAX_BATCH_JOINTS) {
			return false;
		}
	}
	const int numDraw = int(drawVerts.size());
	// The shadow buffer holds two vertices for each draw vertex, and its size and subscripts are
	// ints.
	if (int64_t(numDraw) * 2 > INT32_MAX) {
		return false;
	}

	// The edges of each batch, in edge order: an edge between two batches goes to both.
	std::vector<int> edgeStart(static_cast<size_t>(numBatches) + 1, 0);
	std::vector<int> edgeOrder;
	{
		// A plane outside the triangle range means there is no triangle on that side, which gives
		// -1 and assigns the edge to no batch for that side.
		auto batchOf = [&](int plane) { return plane >= 0 && plane < numTris ? batchOfTri[size_t(plane)] : -1; };
		for (int e = 0; e < info->numSilEdges; e++) {
			const int b1 = batchOf(info->silEdges[e].plane1);
			const int b2 = batchOf(info->silEdges[e].plane2);
			if (b1 >= 0) {
				edgeStart[size_t(b1) + 1]++;
			}
			if (b2 >= 0 && b2 != b1) {
				edgeStart[size_t(b2) + 1]++;
			}
		}
		for (int b = 0; b < numBatches; b++) {
			edgeStart[size_t(b) + 1] += edgeStart[size_t(b)];
		}
		// Can be larger than numSilEdges, as an edge between two batches is counted in both.
		edgeOrder.resize(size_t(edgeStart[size_t(numBatches)]));
		// A copy of the starts that moves forward as the edges are placed; edgeStart itself has to
		// stay intact for step 7.
		std::vector<int> fill(edgeStart.begin(), edgeStart.end() - 1);
		for (int e = 0; e < info->numSilEdges; e++) {
			const int b1 = batchOf(info->silEdges[e].plane1);
			const int b2 = batchOf(info->silEdges[e].plane2);
			if (b1 >= 0) {
				edgeOrder[size_t(fill[size_t(b1)]++)] = e;
			}
			if (b2 >= 0 && b2 != b1) {
				edgeOrder[size_t(fill[size_t(b2)]++)] = e;
			}
		}
	}

	// 6. The buffers and the mesh.
	kaList<moMD5RVertexBufferDesc> &vbs = vertexBuffers;
	kaList<moMD5RIndexBufferDesc> &ibs = indexBuffers;
	// All slots are appended before a reference into either list is taken, because a later append
	// could move the elements and leave D or T pointing at old memory.
	const int drawIndex = MD5RAppendSlot(vbs);
	const int shadowIndex = MD5RAppendSlot(vbs);
	const int traceIndexBuffer = MD5RAppendSlot(ibs);
	const int drawIndexBuffer = MD5RAppendSlot(ibs);
	moMD5RVertexBufferDesc &D = vbs[drawIndex];
	R_MD5R_InitVertexBufferDesc(D, MD5RDrawFormat(blendWeights), numDraw);
	moMD5RVertexBufferDesc &S = vbs[shadowIndex];
	R_MD5R_InitVertexBufferDesc(S, MD5RShadowFormat(blendWeights), 2 * numDraw);
	moMD5RIndexBufferDesc &T = ibs[traceIndexBuffer];
	R_MD5R_InitIndexBufferDesc(T, numIndexes);
	moMD5RIndexBufferDesc &R = ibs[drawIndexBuffer];
	R_MD5R_InitIndexBufferDesc(R, numIndexes);

	const int meshSlot = MD5RAppendSlot(meshes);
	moMD5RMesh &out = meshes[meshSlot];
	out.model = this;
	out.material = mesh.shader;
	out.materialName = MD5RMaterialName(mesh.shader);
	out.silTraceVertexBuffer = drawIndex;
	out.silTraceIndexBuffer = traceIndexBuffer;
	out.drawVertexBuffer = drawIndex;
	out.drawIndexBuffer = drawIndexBuffer;
	out.shadowVertexBuffer = shadowIndex;
	// The shadow vertices get no index buffer here, which is why the batches below carry a shadow
	// vertex range but zeros for its indexes.
	out.shadowIndexBuffer = -1;
	out.surfaceId = meshIndex;
	out.levelOfDetail = -1;
	out.primBatches.SetNum(numBatches);

	// 7. Fill them batch by batch.
	std::vector<int> silBatch(static_cast<size_t>(numOutput), -1); // last batch that mapped the silhouette vertex
	std::vector<int> silLocal(static_cast<size_t>(numOutput), 0);
	MD5RReserve(silhouetteEdges, int(edgeOrder.size()));
	for (int b = 0; b < numBatches; b++) {
		const md5rBatchRange_t &range = batches[size_t(b)];
		// Step 5 left each joint with its slot in the last batch that took it. A joint shared by
		// several batches may have a different slot in each, so this batch's slots are put back
		// before any vertex is packed.
		for (int p = 0; p < range.numPalette; p++) {
			jointSlot[size_t(palette[size_t(range.firstPalette + p)])] = p;
		}
		for (int k = 0; k < range.numVerts; k++) {
			const int W = range.firstVertex + k;
			const int o = drawVerts[size_t(W)];
			const md5rVertexWeights_t &vw = vertexWeights[size_t(sourceOf[size_t(o)])];
			// Four vectors per output vertex: position, normal, tangent and binormal. They are
			// read by output vertex, so a mirrored vertex has its own frame although it shares
			// weights and texture coordinates with its source.
			const kaVec4 *frame = mesh.bindFrames + 4 * size_t(o);
			unsigned int word = 0;
			for (int i = 0; i < MD5R_MAX_VERTEX_WEIGHTS; i++) {
				// Weight i goes into byte i. Two joints in slots 3 and 7 pack as 3, 7, 3, 3, which
				// is 0x03030703.
				word |= (unsigned int)(jointSlot[size_t(vw.joints[i])] & 0xFF) << (8 * i);
			}
			const kaVec3 normal(frame[1].x, frame[1].y, frame[1].z);
			const kaVec3 tangent(frame[2].x, frame[2].y, frame[2].z);
			const kaVec3 binormal(frame[3].x, frame[3].y, frame[3].z);
			D.positions[W] = kaVec4(frame[0].x, frame[0].y, frame[0].z, 1.0f);
			D.blendIndices[W] = word;
			D.normals[W] = normal;
			D.tangents[W] = tangent;
			D.binormals[W] = binormal;
			D.diffuseColors[W] = 0;
			const kaVec2 &st = mesh.texCoords[sourceOf[size_t(o)]];
			D.texCoords[0][W] = kaVec4(st.x, st.y, 0.0f, 0.0f);
			const float w0 = vw.weights[0], w1 = vw.weights[1], w2 = vw.weights[2];
			// Worked out from the unsigned weights, before the sign is applied to the first one;
			// the fourth stored weight isn't read.
			const float implicit = 1.0f - (w0 + w1 + w2);
			if (blendWeights) {
				// The first weight's sign carries the binormal's handedness; skinning uses |w0|.
				const float signedW0 = binormal * normal.Cross(tangent) > 0.0f ? -w0 : w0;
				D.blendWeights[W] = kaVec4(signedW0, w1, w2, implicit);
				// The fourth component separates the pair: 1 stays at the surface, 0 is the copy
				// to be extruded.
				S.positions[2 * W] = kaVec4(frame[0].x, frame[0].y, frame[0].z, 1.0f);
				S.positions[2 * W + 1] = kaVec4(frame[0].x, frame[0].y, frame[0].z, 0.0f);
				S.blendIndices[2 * W] = word;
				S.blendIndices[2 * W + 1] = word;
				// Shadow vertices have no binormal, so their first weight stays unsigned even
				// where the draw vertex stores it negated.
				S.blendWeights[2 * W] = kaVec4(w0, w1, w2, implicit);
				S.blendWeights[2 * W + 1] = kaVec4(w0, w1, w2, implicit);
			} else {
				// One joint a vertex: byte 3 is free and tells the extruded copy from the near one.
				S.positions[2 * W] = kaVec4(frame[0].x, frame[0].y, frame[0].z, 1.0f);
				S.positions[2 * W + 1] = kaVec4(frame[0].x, frame[0].y, frame[0].z, 1.0f);
				// For slot 5 the word is 0x05050505, so the near copy becomes 0xFF050505 and the
				// extruded one 0x00050505. Bytes 0 to 2 still name the slot.
				S.blendIndices[2 * W] = (word & 0x00FFFFFFu) | 0xFF000000u;
				S.blendIndices[2 * W + 1] = word & 0x00FFFFFFu;
			}
		}
		const int first = 3 * range.firstTri;
		const int end = 3 * (range.firstTri + range.numTris);
		for (int i = first; i < end; i++) {
			// Both buffers keep the source's index positions, so one index range serves tracing
			// and drawing. With firstVertex 120 and local vertex 7, T gets 7 and R gets 127.
			T.indices[i] = localOf[size_t(i)];
			R.indices[i] = range.firstVertex + localOf[size_t(i)];
			const int s = info->silIndexes[i];
			// A silhouette index may name a vertex that the batch doesn't draw. The first draw
			// vertex found at an index position with that silhouette index stands in for it. The
			// whole batch must be mapped before its edges are converted below.
			if (silBatch[size_t(s)] != b) {
				silBatch[size_t(s)] = b;
				silLocal[size_t(s)] = localOf[size_t(i)];
			}
		}

		moMD5RPrimBatch &batch = out.primBatches[b];
		batch = moMD5RPrimBatch();
		batch.numTransforms = range.numPalette;
		batch.transforms.SetNum(range.numPalette);
		for (int p = 0; p < range.numPalette; p++) {
			// Takes a vertex's slot number back to the model's joint.
			batch.transforms[p] = palette[size_t(range.firstPalette + p)];
		}
		batch.silTraceGeometry = {range.firstVertex, range.numVerts, 3 * range.firstTri, range.numTris};
		batch.drawGeometry = batch.silTraceGeometry;
		batch.shadowGeometry = {2 * range.firstVertex, 2 * range.numVerts, 0, 0};
		batch.hasSilTraceGeometry = batch.hasDrawGeometry = batch.hasShadowGeometry = true;
		batch.shadowListExtra0 = batch.shadowListExtra1 = 0;

		// The edge list is shared by all meshes of the model, so the batch records where its part
		// begins. The planes and vertices in its edges are counted from the start of the batch.
		batch.firstSilEdge = silhouetteEdges.Num();
		const int lastTri = range.firstTri + range.numTris;
		auto inBatch = [&](int plane) { return plane >= range.firstTri && plane < lastTri; };
		for (int n = edgeStart[size_t(b)]; n < edgeStart[size_t(b) + 1]; n++) {
			const silEdge_t &edge = info->silEdges[edgeOrder[size_t(n)]];
			silEdge_t local;
			int a, c;
			// In the stored edge plane1 is always a triangle of this batch, and plane2 equal to
			// numTris means that the other side lies outside it. If only the source's plane2 is
			// inside, planes and vertices are swapped together, so the edge keeps its direction
			// relative to its triangle. For a batch of 20 triangles from 10 on, an edge with
			// planes 5 and 12 becomes 2 and 20 with its ends exchanged.
			if (inBatch(edge.plane1)) {
				local.plane1 = edge.plane1 - range.firstTri;
				local.plane2 = inBatch(edge.plane2) ? edge.plane2 - range.firstTri : range.numTris;
				a = edge.vert1;
				c = edge.vert2;
			} else {
				local.plane1 = edge.plane2 - range.firstTri;
				local.plane2 = range.numTris;
				a = edge.vert2;
				c = edge.vert1;
			}
			// Both ends must have been mapped in this batch; otherwise silLocal would still hold a
			// number from another batch.
			if (a < 0 || a >= numOutput || c < 0 || c >= numOutput || silBatch[size_t(a)] != b ||
			    silBatch[size_t(c)] != b) {
				return false;
			}
			local.vert1 = silLocal[size_t(a)];
			local.vert2 = silLocal[size_t(c)];
			silhouetteEdges.Append(local);
		}
		batch.numSilEdges = silhouetteEdges.Num() - batch.firstSilEdge;
	}

	// 8. Bounds and profile.
	out.bounds.Clear();
	// Covers the bind pose positions only, not the poses an animation may reach.
	for (int W = 0; W < numDraw; W++) {
		out.bounds.AddPoint(kaVec3(D.positions[W].x, D.positions[W].y, D.positions[W].z));
	}
	R_MD5R_CalcMeshGeometryProfile(out);
	return true;
}

/*
	Static models
*/

bool moRenderModelMD5R::InitFromStaticModel(const kaRenderModelStatic &model, moMD5RSource_t modelSource) {
	// World models skip both the default model check and the timestamp. Without shared lists the
	// model fills its own.
	if (modelSource == MD5R_SOURCE_PROC_WORLD) {
		return InitFromStaticModelInternal(model, modelSource, nullptr, nullptr, nullptr);
	}
	if (model.IsDefaultModel()) {
		return false;
	}
	if (!InitFromStaticModelInternal(model, modelSource, nullptr, nullptr, nullptr)) {
		return false;
	}
	timestamp = model.Timestamp();
	return true;
}

// The model keeps pointers to these three lists, so they must outlive it. Each call adds to their
// end, which lets all models of a world share them.
bool moRenderModelMD5R::InitFromProcWorldStaticModel(const kaRenderModelStatic &model,
                                                     kaList<moMD5RVertexBufferDesc> &worldVertexBuffers,
                                                     kaList<moMD5RIndexBufferDesc> &worldIndexBuffers,
                                                     kaList<silEdge_t> &worldSilEdges) {
	return InitFromStaticModelInternal(model, MD5R_SOURCE_PROC_WORLD, &worldVertexBuffers, &worldIndexBuffers,
	                                   &worldSilEdges);
}

namespace {

// Silhouette edges aren't required: a surface without them is still converted, with an edge count
// of 0.
bool MD5RSurfaceConvertible(const modelSurface_s &surface) {
	const srfTriangles_s *tri = surface.geometry;
	return surface.shader != nullptr && tri != nullptr && tri->verts != nullptr && tri->indexes != nullptr &&
	       tri->numVerts > 0 && tri->numIndexes > 0;
}

bool MD5RIsCollision(const kaMaterial *material) {
	return material != nullptr && (material->GetSurfaceFlags() & MATERIAL_SURF_COLLISION) != 0;
}

// Any one sign is enough: the portal sky property, a sky texgen, or the material's name, compared
// without regard to case.
bool MD5RIsSkyMaterial(const kaMaterial *material) {
	if (material == nullptr) {
		return false;
	}
	const texCoordGen_t texgen = material->Texgen();
	return material->IsPortalSky() || texgen == TEXGEN_SKYBOX || texgen == TEXGEN_WOBBLE_SKY ||
	       (material->base != nullptr && kaStr::Icmp(material->GetName(), "textures/smf/portal_sky") == 0);
}

} // namespace

bool moRenderModelMD5R::InitFromStaticModelInternal(const kaRenderModelStatic &model, moMD5RSource_t modelSource,
                                                    kaList<moMD5RVertexBufferDesc> *sharedVbs,
                                                    kaList<moMD5RIndexBufferDesc> *sharedIbs,
                                                    kaList<silEdge_t> *sharedEdges) {
	PurgeModel();
	InitEmpty(model.Name());
	source = modelSource;
	purged = false;
	version = 1;
	// A world model isn't marked reloadable, whichever of the two public functions it came
	// through.
	reloadable = modelSource != MD5R_SOURCE_PROC_WORLD;
	bounds = model.Bounds();

	const int numSurfaces = model.NumSurfaces();
	hasSky = false;
	if (modelSource == MD5R_SOURCE_PROC_WORLD) {
		hasSky = model.HasProcSky();
		// Looks at every surface until one matches, including those that are skipped further down.
		for (int s = 0; s < numSurfaces && !hasSky; s++) {
			hasSky = MD5RIsSkyMaterial(model.Surface(s)->shader);
		}
	}
	SetProcSky(hasSky);

	// The shared lists are used only if all three are given; otherwise all the data goes to the
	// model's own lists.
	const bool shared = sharedVbs != nullptr && sharedIbs != nullptr && sharedEdges != nullptr;
	kaList<moMD5RVertexBufferDesc> &vbs = shared ? *sharedVbs : vertexBuffers;
	kaList<moMD5RIndexBufferDesc> &ibs = shared ? *sharedIbs : indexBuffers;
	kaList<silEdge_t> &edges = shared ? *sharedEdges : silhouetteEdges;
	if (shared) {
		sharedVertexBuffers = sharedVbs;
		sharedIndexBuffers = sharedIbs;
		sharedSilhouetteEdges = sharedEdges;
	}

	// Collision surfaces are for the collision model alone unless the model has nothing else.
	bool drawnSurface = false;
	// Must be settled before the conversion loop, since whether a collision surface is skipped
	// depends on surfaces that may come after it.
	for (int s = 0; s < numSurfaces && !drawnSurface; s++) {
		const modelSurface_s &surface = *model.Surface(s);
		drawnSurface = MD5RSurfaceConvertible(surface) && !MD5RIsCollision(surface.shader);
	}

	const moMD5RVertexFormatDesc format = MD5RStaticFormat();
	for (int s = 0; s < numSurfaces; s++) {
		const modelSurface_s &surface = *model.Surface(s);
		if (!MD5RSurfaceConvertible(surface) || (drawnSurface && MD5RIsCollision(surface.shader))) {
			continue;
		}
		const srfTriangles_s &tri = *surface.geometry;
		const int vbIndex = MD5RAppendSlot(vbs);
		moMD5RVertexBufferDesc &vb = vbs[vbIndex];
		R_MD5R_InitVertexBufferDesc(vb, format, tri.numVerts);
		for (int v = 0; v < tri.numVerts; v++) {
			const kaDrawVert &dv = tri.verts[v];
			vb.positions[v] = kaVec4(dv.xyz.x, dv.xyz.y, dv.xyz.z, 1.0f);
			vb.normals[v] = dv.normal;
			vb.tangents[v] = dv.tangents[0];
			vb.binormals[v] = dv.tangents[1];
			// The first colour byte ends up lowest: 1, 2, 3, 4 packs to 0x04030201.
			vb.diffuseColors[v] = (unsigned int)dv.color[0] | ((unsigned int)dv.color[1] << 8) |
			                      ((unsigned int)dv.color[2] << 16) | ((unsigned int)dv.color[3] << 24);
			vb.texCoords[0][v] = kaVec4(dv.st.x, dv.st.y, 0.0f, 0.0f);
		}
		const int ibIndex = MD5RAppendSlot(ibs);
		moMD5RIndexBufferDesc &ib = ibs[ibIndex];
		R_MD5R_InitIndexBufferDesc(ib, tri.numIndexes);
		for (int i = 0; i < tri.numIndexes; i++) {
			ib.indices[i] = tri.indexes[i];
		}
		// Noted before appending, as the list may already hold edges of earlier surfaces or, when
		// shared, of other models.
		const int firstEdge = edges.Num();
		const int numEdges = tri.silEdges != nullptr && tri.numSilEdges > 0 ? tri.numSilEdges : 0;
		MD5RReserve(edges, numEdges);
		for (int e = 0; e < numEdges; e++) {
			// Copied unchanged: the single batch holds all of the surface's triangles and vertices
			// in their old order, so no number needs adjusting.
			edges.Append(tri.silEdges[e]);
		}

		// Counts converted surfaces, not source surfaces: if surface 1 of three is skipped,
		// surface 2 becomes mesh 1 with surfaceId 1.
		const int meshIndex = meshes.Num();
		moMD5RMesh &mesh = meshes[MD5RAppendSlot(meshes)];
		mesh.model = this;
		mesh.material = surface.shader;
		mesh.materialName = MD5RMaterialName(surface.shader);
		mesh.bounds = tri.bounds;
		mesh.silTraceVertexBuffer = mesh.drawVertexBuffer = vbIndex;
		mesh.silTraceIndexBuffer = mesh.drawIndexBuffer = ibIndex;
		// Static meshes get no shadow buffers, and the batch's shadow geometry flag isn't set
		// below.
		mesh.shadowVertexBuffer = mesh.shadowIndexBuffer = -1;
		mesh.surfaceId = meshIndex;
		mesh.levelOfDetail = -1;
		mesh.primBatches.SetNum(1);
		moMD5RPrimBatch &batch = mesh.primBatches[0];
		batch = moMD5RPrimBatch();
		batch.numTransforms = 1;
		// Starts at 0 even with shared lists, because each surface has its own buffers and only
		// the lists holding them are shared.
		batch.silTraceGeometry = {0, tri.numVerts, 0, tri.numIndexes / 3};
		batch.drawGeometry = batch.silTraceGeometry;
		batch.hasSilTraceGeometry = batch.hasDrawGeometry = true;
		batch.firstSilEdge = numEdges > 0 ? firstEdge : 0;
		batch.numSilEdges = numEdges;
		R_MD5R_CalcMeshGeometryProfile(mesh);
	}

	// Reached with no mesh when no surface had a material, vertices and indexes; such a model
	// counts as a failure.
	if (meshes.Num() == 0) {
		return false;
	}
	BuildLevelsOfDetail();
	if (!GenerateStaticSurfaces() || partiallyDecoded) {
		return false;
	}
	decodedFromGeneratedCache = model.DecodedFromGeneratedCache();
	return true;
}
