/*
 * Poses one mesh for a view and answers questions about its pose from the same weight tables.
 * UpdateLod decides whether a surface needs posing at all; UpdateSurface then readies the
 * geometry, picks a skinning path and finishes mirrors, bounds and tangents. Two weight layouts
 * are in play: the classic scaledWeights and weightIndex cover source vertices, while
 * jointWeights, with baseVectors or bindFrames, covers mirrored output vertices too. Matrices must
 * suit the data: scaledWeights and baseVectors take plain joints, bindFrames take skin matrices.
 * The GPU tables are built once the bind frames exist and are read whenever a surface asks for GPU
 * skinning.
 */
#include "renderer/models/md5/RenderModelMD5.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cvars/CVar.h"
#include "lib/memory/Heap.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"

/*
==============================================================
	Posing a mesh

	The per-view work: the topology is the deform info's, shared by every posed copy; only the
	vertices are written, into geometry that is kept while its counts match.
==============================================================
*/

namespace {

// Below this many weights the scaled copy lives on the stack; above it, in a per-thread work array
// that only grows, so a mesh of millions of weights neither blows the stack nor allocates each view.
const int MD5_SCALED_STACK_WEIGHTS = 1024;
// The scratch vertices of the bounds stay on the stack below this many.
const int MD5_BOUNDS_STACK_VERTS = 4096;

// Blocks from std::aligned_alloc must be released with std::free, which the default deleter would
// not do.
struct md5AlignedFree_t {
	void operator()(kaVec4 *p) const { std::free(p); }
};

struct md5ScaledWork_t {
	std::unique_ptr<kaVec4, md5AlignedFree_t> data;
	size_t capacity = 0;

	// Returns room for count vectors with unspecified contents. A larger request frees the old
	// block without copying it, so a pointer holds until the next Get on the same thread. On
	// failure the result is null and the old block stays.
	kaVec4 *Get(size_t count) {
		if (count > capacity) {
			// Doubling saves allocations when requests creep upwards: with a capacity of 2000,
			// asking for 2001 yields 4000.
			size_t grown = std::max(count, capacity * 2);
			kaVec4 *p = static_cast<kaVec4 *>(std::aligned_alloc(16, grown * sizeof(kaVec4)));
			if (p == nullptr) {
				return nullptr;
			}
			data.reset(p);
			capacity = grown;
		}
		return data.get();
	}
};

// One array per thread, so meshes posed on several threads do not overwrite each other's scaled
// weights.
thread_local md5ScaledWork_t md5ScaledWork;

kaVec3 MD5_Xyz(const kaVec4 &v) {
	return kaVec3(v.x, v.y, v.z);
}

int MD5_OutputVerts(const kaMD5Mesh &mesh) {
	return mesh.deformInfo != nullptr ? mesh.deformInfo->numOutputVerts : mesh.NumVerts();
}

// Mirrored copies take every field of their source again after the source was posed.
void MD5_CopyMirrors(srfTriangles_s *tri) {
	// Mirrors sit at the tail: with 100 vertices of which 10 are mirrored, slots 90 to 99 are
	// refilled from the sources that mirroredVerts names.
	const int first = tri->numVerts - tri->numMirroredVerts;
	for (int k = 0; k < tri->numMirroredVerts; k++) {
		tri->verts[first + k] = tri->verts[tri->mirroredVerts[k]];
	}
}

} // namespace

// Writes the pose into surf, which owns its geometry: a fitting surface is reused, any other is
// freed and replaced. ent may be null, as when the parser poses the bind frames; joints must then
// be plain joints. Passing tangents asks for the bindFrames path, which needs skin matrices in
// joints, and so does allowGpuSkinning.
void kaMD5Mesh::UpdateSurface(const renderEntity_s *ent, const kaJointMat *joints, modelSurface_s *surf,
                              bool tangents, bool allowGpuSkinning) {
	surf->shader = shader;
	if (deformInfo == nullptr) {
		// Nothing to pose: a mesh that never got its topology draws nothing.
		R_FreeStaticTriSurf(surf->geometry);
		surf->geometry = nullptr;
		return;
	}
	tr.frameCounters[FC_DEFORMED_SURFACES]++;
	tr.frameCounters[FC_DEFORMED_VERTS] += deformInfo->numOutputVerts;
	tr.frameCounters[FC_DEFORMED_INDEXES] += deformInfo->numIndexes;

	srfTriangles_s *tri = surf->geometry;
	if (tri != nullptr) {
		if (tri->numVerts == deformInfo->numOutputVerts && tri->numIndexes == deformInfo->numIndexes) {
			R_FreeStaticTriSurfVertexCaches(tri);
		} else {
			R_FreeStaticTriSurf(tri);
			tri = nullptr;
		}
	}
	if (tri == nullptr) {
		tri = R_AllocStaticTriSurf();
		surf->geometry = tri;
	}

	R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_NONE);
	// Fills in the counts and mirror table that the allocation and MD5_CopyMirrors read from tri,
	// so it has to come before both.
	R_BorrowDeformInfoTopology(tri, deformInfo);
	tri->tangentsDerived = false;
	tri->facePlanesDerived = false;
	// Has to run before any path writes vertices, or the last drawn positions would be lost to the
	// motion history.
	R_TemporalPresentation_CapturePreviousPositions(tri);

	// Texture coordinates are written just here, when the vertices are allocated. Later poses
	// reuse them, so a skinning pass must leave st alone.
	if (tri->verts == nullptr) {
		R_AllocStaticTriSurfVerts(tri, tri->numVerts);
		const int numSource = deformInfo->numSourceVerts;
		for (int v = 0; v < numSource; v++) {
			tri->verts[v].Clear();
			tri->verts[v].st = texCoords[v];
		}
		MD5_CopyMirrors(tri);
	}

	bool tangentsValid = false;
	bool gpuSkinned = false;
	bool contractAttached = false;
	// Set by the paths that use the classic layout: they write source vertices alone and compute
	// no bounds, so both are made up for after the pose.
	bool copyMirrorsAndBound = false;
	bool cpuStep = true;
	int64_t t0 = 0;

	// A skin scale outranks GPU skinning, since the scale is applied to a processor-side copy of
	// the weights.
	if (ent != nullptr && ent->skinScale != 0.0f) {
		R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_SKIN_SCALE);
		t0 = R_GpuSkinning_ReadMicroseconds();
		// The scaled weights are joint-relative: they pose right only with the entity's own joints,
		// never with skin matrices.
		TransformScaledVerts(tri->verts, ent->jointMats != nullptr ? ent->jointMats : joints, ent->skinScale);
		copyMirrorsAndBound = true;
		cpuStep = false;
	} else if (!allowGpuSkinning) {
		R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_UNSUPPORTED_PASS);
		t0 = R_GpuSkinning_ReadMicroseconds();
	} else if (!r_gpuSkinning.GetBool()) {
		R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_DISABLED);
		t0 = R_GpuSkinning_ReadMicroseconds();
	} else if (!r_useNewSkinning.GetBool()) {
		R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_UNSUPPORTED_PASS);
		t0 = R_GpuSkinning_ReadMicroseconds();
	} else {
		contractAttached = R_GpuSkinning_AttachSurfaceContract(
		    tri, gpuSkinningVerts.Ptr(), gpuSkinningVertices.Ptr(), gpuSkinningVerts.Num(), joints->ToFloatPtr(),
		    gpuSkinningJointCount, 12, false, gpuSkinningFallback, gpuSkinningPaletteSize);
		t0 = R_GpuSkinning_ReadMicroseconds();
		// If the contract was refused or the weights are missing, cpuStep stays true and the
		// ordinary processor path below poses the mesh.
		if (contractAttached && jointWeights != nullptr && baseVectors != nullptr) {
			// The processor copy serves shadows and traces; baseVectors are joint-relative.
			const kaJointMat *own = ent != nullptr && ent->jointMats != nullptr ? ent->jointMats : joints;
			SIMDProcessor->TransformVertsNew(tri->verts, tri->numVerts, tri->bounds, own, baseVectors, jointWeights,
			                                 numWeights);
			gpuSkinned = true;
			cpuStep = false;
		}
	}

	if (cpuStep) {
		if (jointWeights == nullptr || baseVectors == nullptr) {
			TransformVerts(tri->verts, joints);
			copyMirrorsAndBound = true;
		} else if (tangents && r_useNewSkinning.GetBool() && bindFrames != nullptr) {
			if (r_useFastSkinning.GetBool()) {
				SIMDProcessor->TransformVertsAndTangentsFast(tri->verts, tri->numVerts, tri->bounds, joints, bindFrames,
				                                             jointWeights, numWeights);
			} else {
				SIMDProcessor->TransformVertsAndTangents(tri->verts, tri->numVerts, tri->bounds, joints, bindFrames,
				                                         jointWeights, numWeights);
			}
			tangentsValid = true;
		} else {
			SIMDProcessor->TransformVertsNew(tri->verts, tri->numVerts, tri->bounds, joints, baseVectors, jointWeights,
			                                 numWeights);
		}
	}
	if (copyMirrorsAndBound) {
		MD5_CopyMirrors(tri);
		R_BoundTriSurf(tri);
	}

	tri->tangentsDerived = tangentsValid;

	// Rebuilds the second tangent at right angles to the other two while keeping its handedness.
	// With normal (0, 0, 1) and tangent (1, 0, 0) the cross product is (0, 1, 0); if the skinned
	// one was (0, -1, 0), the dot product is -1 and the result is flipped to match.
	if (tangentsValid && r_deriveBiTangents.GetBool()) {
		for (int v = 0; v < tri->numVerts; v++) {
			kaDrawVert &dv = tri->verts[v];
			kaVec3 b = dv.normal.Cross(dv.tangents[0]);
			if (b * dv.tangents[1] < 0.0f) {
				b = -b;
			}
			dv.tangents[1] = b;
		}
	}

	// With deferred tangents or an attached contract, tangentsDerived stays false and the work is
	// not done here.
	if (!tangentsValid && !r_useDeferredTangents.GetBool() && !contractAttached) {
		R_DeriveTangents(tri, true);
	}

	const int64_t elapsed = R_GpuSkinning_ReadMicroseconds() - t0;
	R_GpuSkinning_RecordCpuSkinning(std::max<int64_t>(0, elapsed), tri->numVerts, gpuSkinned);
	R_TemporalPresentation_MarkPositionsDrawn(tri);
}

// Returns true when the mesh should be posed now. Missing geometry, no view entity, the feature
// being off or an entity override all force a pose.
bool kaMD5Mesh::UpdateLod(const renderEntity_s *ent, const viewEntity_s *viewEnt, const modelSurface_s *surf) {
	if (surf->geometry == nullptr || viewEnt == nullptr || r_lod_animations_distance.GetInteger() == 0 ||
	    (ent != nullptr && ent->lodOverride == 1)) {
		return true;
	}
	if (lodTimer > r_lod_animations_wait.GetFloat() || viewEnt->eyeDistanceSq < r_lod_animations_distance.GetFloat()) {
		lodTimer = 0.0f;
		return true;
	}
	// Small on screen: skip the pose and add up the time skipped. With a wait of 100 and frames of
	// 16, seven calls are skipped, the timer reaches 112, and the eighth call poses and resets it.
	if (viewEnt->screenCoverage < r_lod_animations_coverage.GetFloat()) {
		lodTimer += tr.frameTime;
		return false;
	}
	return true;
}

void kaMD5Mesh::TransformVerts(kaDrawVert *verts, const kaJointMat *joints) {
	SIMDProcessor->TransformVerts(verts, NumVerts(), joints, scaledWeights, weightIndex, numWeights);
}

// Scales a copy because the weights belong to the mesh while the scale belongs to one entity.
// Without weights the vertices are left as they are.
void kaMD5Mesh::TransformScaledVerts(kaDrawVert *verts, const kaJointMat *joints, float scale) {
	if (numWeights <= 0 || scaledWeights == nullptr) {
		return;
	}
	alignas(16) kaVec4 onStack[MD5_SCALED_STACK_WEIGHTS];
	kaVec4 *scaled = numWeights <= MD5_SCALED_STACK_WEIGHTS ? onStack : md5ScaledWork.Get(size_t(numWeights));
	if (scaled == nullptr) {
		// Out of memory for the copy: unscaled is better than nothing drawn.
		TransformVerts(verts, joints);
		return;
	}
	// All four floats are scaled, offset and weight alike: (0.5, 0, 1, 0.5) at scale 2 becomes (1,
	// 0, 2, 1). Scaling the offset alone would leave the joint's translation unscaled.
	SIMDProcessor->Mul(scaled[0].ToFloatPtr(), scale, scaledWeights[0].ToFloatPtr(), numWeights * 4);
	SIMDProcessor->TransformVerts(verts, NumVerts(), joints, scaled, weightIndex, numWeights);
}

// Poses into scratch vertices and keeps just the box. joints must be plain joints, as both layouts
// used here are joint-relative. A mesh with nothing to pose returns cleared bounds.
kaBounds kaMD5Mesh::CalcBounds(const kaJointMat *joints) {
	kaBounds bounds;
	bounds.Clear();
	const bool newLayout = jointWeights != nullptr && baseVectors != nullptr;
	const int count = newLayout ? MD5_OutputVerts(*this) : NumVerts();
	if (count <= 0 || (!newLayout && (scaledWeights == nullptr || weightIndex == nullptr))) {
		return bounds;
	}
	// Room for 4095 vertices, so a count of 4096 already goes to the heap. The allocation, the
	// release and this size must keep the same limit.
	alignas(16) unsigned char onStack[(MD5_BOUNDS_STACK_VERTS - 1) * sizeof(kaDrawVert)];
	kaDrawVert *verts = reinterpret_cast<kaDrawVert *>(onStack);
	if (count >= MD5_BOUNDS_STACK_VERTS) {
		verts = static_cast<kaDrawVert *>(Mem_Alloc16(size_t(count) * sizeof(kaDrawVert)));
	}
	if (newLayout) {
		SIMDProcessor->TransformVertsNew(verts, count, bounds, joints, baseVectors, jointWeights, numWeights);
	} else {
		TransformVerts(verts, joints);
		SIMDProcessor->MinMax(bounds[0], bounds[1], verts, count);
	}
	if (count >= MD5_BOUNDS_STACK_VERTS) {
		Mem_Free16(verts);
	}
	return bounds;
}

// Uses the first of the three indexes that names a source vertex; mirrored ones lie past NumVerts
// and are passed over. Joint 0 is also the answer when nothing fits.
int kaMD5Mesh::NearestJoint(int a, int b, int c) const {
	const int numVerts = NumVerts();
	int v = -1;
	if (a >= 0 && a < numVerts) {
		v = a;
	} else if (b >= 0 && b < numVerts) {
		v = b;
	} else if (c >= 0 && c < numVerts) {
		v = c;
	}
	if (v < 0 || weightIndex == nullptr) {
		return 0;
	}
	// Weights are stored heaviest first, so a vertex's first weight is its nearest joint.
	int w = 0;
	// Finds the vertex's first weight by counting end marks. For vertices with 2, 1 and 3 weights
	// the marks are 0 1 1 0 0 1, so vertex 2 passes two marks and stops at weight 3.
	for (int marks = 0; marks < v && w < numWeights; w++) {
		if (weightIndex[w * 2 + 1] != 0) {
			marks++;
		}
	}
	if (w >= numWeights) {
		return 0;
	}
	return weightIndex[w * 2] / int(sizeof(kaJointMat));
}

// Must run after bindFrames and jointWeights are filled, which is why ParseMesh calls it last. A
// failure is kept as a fallback reason that UpdateSurface hands on when attaching the contract.
void kaMD5Mesh::BuildGpuSkinningSidecar(int jointCount) {
	gpuSkinningVerts.Clear();
	gpuSkinningVertices.Clear();
	gpuSkinningJointCount = jointCount;
	gpuSkinningPaletteSize = 0;
	gpuSkinningFallback = GPU_SKINNING_FALLBACK_NONE;
	if (deformInfo == nullptr || bindFrames == nullptr || jointWeights == nullptr || deformInfo->numOutputVerts <= 0) {
		gpuSkinningFallback = GPU_SKINNING_FALLBACK_MISSING_BIND_POSE;
		return;
	}
	const int numOutput = deformInfo->numOutputVerts;
	const int numSource = NumVerts();
	gpuSkinningVerts.SetNum(numOutput);
	gpuSkinningVertices.SetNum(numOutput);
	std::vector<gpuSkinningInfluence_s> influences;
	int w = 0;
	for (int v = 0; v < numOutput; v++) {
		kaDrawVert &dv = gpuSkinningVerts[v];
		dv.Clear();
		const kaVec4 *frame = bindFrames + 4 * v;
		dv.xyz = MD5_Xyz(frame[0]);
		dv.normal = MD5_Xyz(frame[1]);
		dv.tangents[0] = MD5_Xyz(frame[2]);
		dv.tangents[1] = MD5_Xyz(frame[3]);
		// Bind frames hold no texture coordinates: source vertices take their own, mirrored ones
		// those of the vertex they copy.
		if (v < numSource) {
			dv.st = texCoords[v];
		} else {
			const int k = v - numSource;
			if (k < deformInfo->numMirroredVerts) {
				const int source = deformInfo->mirroredVerts[k];
				if (source >= 0 && source < numSource) {
					dv.st = texCoords[source];
				}
			}
		}
		// At the first weight of a group, toNextVertex spans the whole group in bytes, so dividing
		// gives the weight count. Zero or less would give no influences and no way forward to the
		// next vertex.
		const int n = jointWeights[w].toNextVertex / int(sizeof(jointWeight_t));
		if (n <= 0) {
			gpuSkinningFallback = GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS;
			return;
		}
		influences.resize(size_t(n));
		for (int k = 0; k < n; k++) {
			influences[size_t(k)].joint = jointWeights[w + k].jointOffset / int(sizeof(kaJointMat));
			influences[size_t(k)].weight = jointWeights[w + k].weight;
		}
		gpuSkinningPackResult_s result;
		// The palette must reach the highest joint used: joint 41 needs 42 entries. After a failed
		// vertex the loop goes on, but the first reason is the one kept.
		if (R_GpuSkinning_PackVertexExact(influences.data(), n, jointCount, false, gpuSkinningVertices[v], result)) {
			gpuSkinningPaletteSize = std::max(gpuSkinningPaletteSize, result.highestJoint + 1);
		} else if (gpuSkinningFallback == GPU_SKINNING_FALLBACK_NONE) {
			gpuSkinningFallback = result.reason;
		}
		w += n;
	}
}
