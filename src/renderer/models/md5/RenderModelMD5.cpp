#include "renderer/models/md5/RenderModelMD5.h"

#include <utility>

#include "lib/memory/Heap.h"
#include "renderer/geometry/RenderGeometryCleanup.h"

// ---- Meshes ----

kaMD5Mesh::kaMD5Mesh()
    : numWeights(0), jointWeights(nullptr), baseVectors(nullptr), bindFrames(nullptr), scaledWeights(nullptr),
      weightIndex(nullptr), shader(nullptr), numTris(0), deformInfo(nullptr), surfaceNum(0), lodTimer(0.0f),
      gpuSkinningJointCount(0), gpuSkinningPaletteSize(0), gpuSkinningFallback(GPU_SKINNING_FALLBACK_MISSING_SKIN_VERTICES) {
	texCoords.SetGrowthStep(16);
	gpuSkinningVerts.SetGrowthStep(16);
	gpuSkinningVertices.SetGrowthStep(16);
}

kaMD5Mesh::~kaMD5Mesh() {
	Mem_Free16(jointWeights);
	Mem_Free16(baseVectors);
	Mem_Free16(bindFrames);
	Mem_Free16(scaledWeights);
	Mem_Free16(weightIndex);
	if (deformInfo != nullptr) {
		R_FreeDeformInfo(deformInfo);
	}
}

kaMD5Mesh::kaMD5Mesh(kaMD5Mesh &&other) noexcept : kaMD5Mesh() {
	Swap(other);
}

kaMD5Mesh &kaMD5Mesh::operator=(kaMD5Mesh &&other) noexcept {
	Swap(other);
	return *this;
}

void kaMD5Mesh::Swap(kaMD5Mesh &other) {
	texCoords.Swap(other.texCoords);
	std::swap(numWeights, other.numWeights);
	std::swap(jointWeights, other.jointWeights);
	std::swap(baseVectors, other.baseVectors);
	std::swap(bindFrames, other.bindFrames);
	std::swap(scaledWeights, other.scaledWeights);
	std::swap(weightIndex, other.weightIndex);
	std::swap(shader, other.shader);
	std::swap(numTris, other.numTris);
	std::swap(deformInfo, other.deformInfo);
	std::swap(surfaceNum, other.surfaceNum);
	std::swap(lodTimer, other.lodTimer);
	gpuSkinningVerts.Swap(other.gpuSkinningVerts);
	gpuSkinningVertices.Swap(other.gpuSkinningVertices);
	std::swap(gpuSkinningJointCount, other.gpuSkinningJointCount);
	std::swap(gpuSkinningPaletteSize, other.gpuSkinningPaletteSize);
	std::swap(gpuSkinningFallback, other.gpuSkinningFallback);
}

// ---- The model ----

kaRenderModelMD5::kaRenderModelMD5() : viewEntity(nullptr) {
	joints.SetGrowthStep(16);
	defaultPose.SetGrowthStep(16);
	skinSpaceToLocalMats.SetGrowthStep(16);
	meshes.SetGrowthStep(16);
}

kaRenderModelMD5::~kaRenderModelMD5() {
	meshes.Clear();
	defaultPose.Clear();
	skinSpaceToLocalMats.Clear();
	joints.Clear();
}

void kaRenderModelMD5::InitFromFile(const char *fileName) {
	name = fileName;
	LoadModel();
}

void kaRenderModelMD5::PurgeModel() {
	purged = true;
	joints.Clear();
	defaultPose.Clear();
	skinSpaceToLocalMats.Clear();
	meshes.Clear();
	decodedFromGeneratedCache = false;
}

void kaRenderModelMD5::LoadModel() {
	// TODO(md5parse): the reader.
	MakeDefaultModel();
}

void kaRenderModelMD5::TouchData() {}

void kaRenderModelMD5::Print() const {}

void kaRenderModelMD5::List() const {}

int kaRenderModelMD5::Memory() const {
	return static_cast<int>(sizeof(*this));
}

kaBounds kaRenderModelMD5::Bounds(const renderEntity_s *ent) const {
	return kaRenderModelStatic::Bounds(ent);
}

bool kaRenderModelMD5::BoundsFromJoints(const kaJointMat *, kaBounds &) const {
	return false;
}

bool kaRenderModelMD5::HasCollisionSurface(const renderEntity_s *) const {
	return false;
}

jointHandle_t kaRenderModelMD5::GetJointHandle(const char *) const {
	return INVALID_JOINT;
}

const char *kaRenderModelMD5::GetJointName(jointHandle_t) const {
	return "<invalid joint>";
}

int kaRenderModelMD5::NearestJoint(int, int, int, int) const {
	return 0;
}

unsigned int kaRenderModelMD5::GetSurfaceMask(const char *) const {
	return 0;
}

void kaRenderModelMD5::CalculateBounds(const kaJointMat *) {}

kaStr R_MD5ModelCacheKey() {
	return kaStr();
}
