/*
 * Loads a jointed model from MD5 text or from a generated cache entry and answers queries about
 * its joints, meshes and bounds. LoadModel empties the model, tries the cache under a key made
 * from settings, and otherwise parses the text and writes a new entry. Parsing takes the joints
 * before the meshes, because their model-space bind matrices are passed to each mesh and then to
 * the bounds. What the model keeps is different: poses relative to the parent joint, and the
 * inverses of the bind matrices.
 */
#include "renderer/models/md5/RenderModelMD5.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/cache/LevelLoadCache.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "lib/math/Matrix.h"
#include "lib/memory/Heap.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/materials/Material.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

const int MD5_VERSION = 10;
const int MD5_MAX_JOINTS = 4096;
// Back sides of mesh i are snapshot surface i + this.

} // namespace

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
	// The mesh owns these five arrays, which must come from the allocator that pairs with
	// Mem_Free16. The material is not released here.
	Mem_Free16(jointWeights);
	Mem_Free16(baseVectors);
	Mem_Free16(bindFrames);
	Mem_Free16(scaledWeights);
	Mem_Free16(weightIndex);
	if (deformInfo != nullptr) {
		R_FreeDeformInfo(deformInfo);
	}
}

// Starting from the default constructor means that the source receives an empty state in the swap,
// which its destructor can handle.
kaMD5Mesh::kaMD5Mesh(kaMD5Mesh &&other) noexcept : kaMD5Mesh() {
	Swap(other);
}

kaMD5Mesh &kaMD5Mesh::operator=(kaMD5Mesh &&other) noexcept {
	// The previous contents are not freed here: they pass to the source and go when it is
	// destroyed.
	Swap(other);
	return *this;
}

// Both move operations rest on this, so a member added to the mesh has to be added here too, or it
// stays behind with the source.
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
	// LoadModel takes its file from name, so this must be set first; it also lets LoadModel run
	// again later for the same file.
	name = fileName;
	LoadModel();
}

// Keeps the name, which a later LoadModel needs. It also sets purged, which is why LoadModel
// resets the flag after purging.
void kaRenderModelMD5::PurgeModel() {
	purged = true;
	joints.Clear();
	defaultPose.Clear();
	skinSpaceToLocalMats.Clear();
	meshes.Clear();
	decodedFromGeneratedCache = false;
}

void kaRenderModelMD5::LoadModel() {
	// The name may be replaced below (a cache entry of another model, the default cube).
	const kaStr fileName = name;

	if (!purged) {
		PurgeModel();
	}
	purged = false;
	// A model that was the default cube and now reads its file keeps nothing of the cube.
	kaRenderModelStatic::PurgeModel();
	purged = false;
	defaulted = false;
	bounds.Clear();

	// Built once, so that reading, discarding and writing use the same key even if a setting
	// changes during the load.
	const kaStr key = R_MD5ModelCacheKey();
	const bool decoded = R_TryReadGeneratedRenderModelCache(*this, fileName.c_str(), MD5_MODEL_CACHE_VERSION, key.c_str());
	// Decoding installs the name stored in the entry. The entry counts only if that is the
	// requested file, compared without regard to case.
	if (decoded && name.Icmp(fileName.c_str()) == 0) {
		return;
	}
	// An entry that decoded but belongs to another model is dropped, so that the next load does
	// not meet it again.
	if (decoded && fileSystem != nullptr) {
		fileSystem->DiscardGeneratedCache(GENERATED_CACHE_MODELS, fileName.c_str(), MD5_MODEL_CACHE_VERSION,
		                                  key.c_str());
	}
	// A read that failed may still have installed what it decoded: the text is parsed into an empty model.
	PurgeModel();
	kaRenderModelStatic::PurgeModel();
	name = fileName;
	purged = false;
	defaulted = false;
	bounds.Clear();

	kaLexer parser(LEXER_PATH_NAMES | LEXER_NO_STRING_ESCAPES);
	// A file that cannot be opened is no error here: the model becomes the default one, and no
	// cache entry is written for it.
	if (!parser.LoadFile(fileName.c_str())) {
		MakeDefaultModel();
		purged = false;
		return;
	}

	try {
		ParseFile(parser);
	} catch (...) {
		// A half-read model would be instantiated with meshes missing their topology: the caller
		// gets the error and a registered model keeps nothing but the cube.
		PurgeModel();
		MakeDefaultModel();
		purged = false;
		name = fileName;
		throw;
	}

	long fileTime = 0;
	if (fileSystem != nullptr) {
		// Only the time stamp is wanted, hence the null buffer.
		fileSystem->ReadFile(fileName.c_str(), nullptr, &fileTime);
	}
	timestamp = fileTime;
	// Comes last, after a parse without an exception, so neither the default model nor a half-read
	// one gets into the cache.
	R_WriteGeneratedRenderModelCache(*this, fileName.c_str(), MD5_MODEL_CACHE_VERSION, key.c_str());
}

void kaRenderModelMD5::ParseFile(kaLexer &parser) {
	kaToken token;

	parser.ExpectTokenString("MD5Version");
	const int version = parser.ParseInt();
	if (version != MD5_VERSION) {
		parser.Error("Invalid version %d.  Should be version %d\n", version, MD5_VERSION);
	}

	parser.ExpectTokenString("commandline");
	// The text of the command line is read and dropped.
	parser.ExpectAnyToken(&token);

	parser.ExpectTokenString("numJoints");
	const int numJoints = parser.ParseInt();
	// As unsigned, -1 becomes 4294967295, so one comparison refuses negative and oversized counts
	// alike; 4096 itself passes.
	if (static_cast<unsigned>(numJoints) > static_cast<unsigned>(MD5_MAX_JOINTS)) {
		parser.Error("Invalid number of joints: %d", numJoints);
	}
	joints.SetGrowthStep(1);
	// Sized once, before any joint is parsed: the parent pointers lead into this array, so it must
	// not be reallocated while they are in use.
	joints.SetNum(numJoints);
	defaultPose.SetGrowthStep(1);
	defaultPose.SetNum(numJoints);
	skinSpaceToLocalMats.SetGrowthStep(1);
	skinSpaceToLocalMats.SetNum(numJoints);
	std::vector<kaJointMat> bindMats(static_cast<size_t>(numJoints));
	std::vector<kaMat3> bindRotations(static_cast<size_t>(numJoints));

	parser.ExpectTokenString("numMeshes");
	const int numMeshes = parser.ParseInt();
	// Ties the count to the length of the text before anything is allocated for it: a file of 800
	// bytes may announce at most 100 meshes.
	if (numMeshes < 0 || numMeshes > parser.GetFileLength() / 8) {
		parser.Error("Invalid size: %d", numMeshes);
	}
	meshes.SetGrowthStep(1);
	meshes.SetNum(numMeshes);

	parser.ExpectTokenString("joints");
	parser.ExpectTokenString("{");
	for (int i = 0; i < numJoints; i++) {
		// The pose arrives in model space and is rewritten in place further down to be relative to
		// the parent.
		kaJointQuat &pose = defaultPose[i];
		ParseJoint(parser, &joints[i], &pose);

		// The joint matrix keeps the rotation transposed, as the joint kernels build it.
		const kaMat3 rotation = pose.q.ToMat3();
		// Saved before the pose is made relative, because the children of this joint need its
		// model-space rotation and position.
		bindRotations[size_t(i)] = rotation;
		kaJointMat &bind = bindMats[size_t(i)];
		for (int row = 0; row < 3; row++) {
			for (int column = 0; column < 3; column++) {
				bind(row, column) = rotation[column][row];
			}
		}
		bind.SetTranslation(pose.t);

		// The parent's entries in the bind arrays are filled only when its own turn has come, so a
		// parent has to precede its children in the file.
		if (joints[i].parent != nullptr) {
			const int parent = static_cast<int>(joints[i].parent - joints.Ptr());
			// For a pure rotation the transpose is the inverse. With an unrotated parent at (10,
			// 0, 0), a child at (10, 0, 5) is stored as (0, 0, 5).
			const kaMat3 parentInverse = bindRotations[size_t(parent)].Transpose();
			pose.q = (rotation * parentInverse).ToQuat();
			pose.t = (pose.t - bindMats[size_t(parent)].ToVec3()) * parentInverse;
		}
	}
	parser.ExpectTokenString("}");

	for (int i = 0; i < numJoints; i++) {
		const kaJointMat &bind = bindMats[size_t(i)];
		// Inverts a rotation with translation without a general matrix inverse: the rotation is
		// transposed, then the negated position is turned by it. The rotation must be complete
		// before the last column is computed. Without rotation, a joint at (1, 2, 3) gets (-1, -2,
		// -3) there.
		kaJointMat &inverse = skinSpaceToLocalMats[i];
		for (int row = 0; row < 3; row++) {
			for (int column = 0; column < 3; column++) {
				inverse(row, column) = bind(column, row);
			}
		}
		const kaVec3 t = bind.ToVec3();
		for (int row = 0; row < 3; row++) {
			inverse(row, 3) = -(inverse(row, 0) * t.x + inverse(row, 1) * t.y + inverse(row, 2) * t.z);
		}
	}

	for (int i = 0; i < numMeshes; i++) {
		parser.ExpectTokenString("mesh");
		// The bind matrices are local to this function, so a mesh may use them while parsing but
		// must not keep the pointer.
		meshes[i].ParseMesh(parser, numJoints, bindMats.data());
		if (meshes[i].deformInfo == nullptr) {
			parser.Error("Invalid triangle index in mesh %d", i);
		}
	}

	// These are the bounds of the bind pose, which Bounds returns when no entity is given; the
	// meshes must be parsed by now.
	CalculateBounds(bindMats.data());
}

void kaRenderModelMD5::TouchData() {
	if (declManager == nullptr) {
		return;
	}
	for (int i = 0; i < meshes.Num(); i++) {
		if (meshes[i].shader != nullptr) {
			// The returned material is dropped; only the lookup by name matters here.
			declManager->FindMaterial(meshes[i].shader->GetName(), true);
		}
	}
}

void kaRenderModelMD5::Print() const {
	common->Printf("%s\n", name.c_str());
	common->Printf("Dynamic model.\n");
	common->Printf("Generated smooth normals.\n");
	common->Printf("    verts  tris weights material\n");
	int totalVerts = 0;
	int totalTris = 0;
	int totalWeights = 0;
	for (int i = 0; i < meshes.Num(); i++) {
		const kaMD5Mesh &mesh = meshes[i];
		totalVerts += mesh.NumVerts();
		totalTris += mesh.NumTris();
		totalWeights += mesh.NumWeights();
		common->Printf("%2i: %5i %5i %7i %s\n", i, mesh.NumVerts(), mesh.NumTris(), mesh.NumWeights(),
		               mesh.shader != nullptr ? mesh.shader->GetName() : "");
	}
	common->Printf("-----\n");
	common->Printf("%4i verts.\n", totalVerts);
	common->Printf("%4i tris.\n", totalTris);
	common->Printf("%4i weights.\n", totalWeights);
	common->Printf("%4i joints.\n", joints.Num());
}

void kaRenderModelMD5::List() const {
	int totalVerts = 0;
	int totalTris = 0;
	for (int i = 0; i < meshes.Num(); i++) {
		totalVerts += meshes[i].NumVerts();
		totalTris += meshes[i].NumTris();
	}
	common->Printf(" %4ik %3i %4i %4i %s(MD5)", Memory() / 1024, meshes.Num(), totalVerts, totalTris, Name());
	if (defaulted) {
		common->Printf(" (DEFAULTED)");
	}
	common->Printf("\n");
}

int kaRenderModelMD5::Memory() const {
	// Summed in 64 bits, so that the parts cannot wrap the total; only the final sum becomes an
	// int.
	uint64_t total = sizeof(*this);
	total += uint64_t(sizeof(kaJointQuat)) * uint64_t(defaultPose.Num());
	total += uint64_t(sizeof(kaMD5Joint)) * uint64_t(joints.Num());
	total += uint64_t(sizeof(kaJointMat)) * uint64_t(skinSpaceToLocalMats.Num());
	total += uint64_t(sizeof(kaMD5Mesh)) * uint64_t(meshes.Num());
	for (int i = 0; i < joints.Num(); i++) {
		total += joints[i].name.HeapAllocated();
	}
	for (int i = 0; i < meshes.Num(); i++) {
		const kaMD5Mesh &mesh = meshes[i];
		// Vertices and weights count with fixed sizes per element. A mesh with 100 vertices and
		// 300 weights adds 808 and 15600 bytes, besides its deform data.
		total += 8 * uint64_t(mesh.NumVerts()) + 8;
		if (mesh.deformInfo != nullptr) {
			total += uint64_t(R_DeformInfoMemoryUsed(mesh.deformInfo));
			total += 64 * uint64_t(mesh.deformInfo->numOutputVerts);
		}
		total += 52 * uint64_t(mesh.numWeights);
	}
	return kaLib::SizeToInt(total, "kaRenderModelMD5::Memory");
}

kaBounds kaRenderModelMD5::Bounds(const renderEntity_s *ent) const {
	if (ent != nullptr) {
		// The entity's box is returned as it stands, so whoever moves the joints must keep
		// callbackBounds up to date.
		return ent->callbackBounds;
	}
	return bounds;
}

bool kaRenderModelMD5::BoundsFromJoints(const kaJointMat *entityJoints, kaBounds &result) const {
	if (entityJoints == nullptr) {
		return false;
	}
	result.Clear();
	for (int i = 0; i < meshes.Num(); i++) {
		// CalcBounds cannot be called on a const mesh, hence the cast.
		result.AddBounds(const_cast<kaMD5Mesh &>(meshes[i]).CalcBounds(entityJoints));
	}
	// A cleared box has its minimum above its maximum, so the result is false when nothing was
	// added, as for a model without meshes. The box must not be used then.
	return result[0].x <= result[1].x;
}

bool kaRenderModelMD5::HasCollisionSurface(const renderEntity_s *ent) const {
	for (int i = 0; i < meshes.Num(); i++) {
		const kaMaterial *shader = meshes[i].shader;
		if (ent != nullptr) {
			// With an entity, the material judged is the one left after its skin and override, so
			// two entities sharing this model can get different answers.
			shader = R_RemapShaderBySkin(shader, ent->skin, ent->overrideMaterial);
		}
		if (R_IsCollisionOnlyMaterial(shader)) {
			return true;
		}
	}
	return false;
}

jointHandle_t kaRenderModelMD5::GetJointHandle(const char *jointName) const {
	if (jointName == nullptr) {
		return INVALID_JOINT;
	}
	// The handle is simply the index in the list. Case is ignored, and the first of several equal
	// names wins.
	for (int i = 0; i < joints.Num(); i++) {
		if (joints[i].name.Icmp(jointName) == 0) {
			return static_cast<jointHandle_t>(i);
		}
	}
	return INVALID_JOINT;
}

const char *kaRenderModelMD5::GetJointName(jointHandle_t handle) const {
	if (handle < 0 || handle >= joints.Num()) {
		// A handle out of range gives a text and not null, so the result can be printed directly.
		return "<invalid joint>";
	}
	return joints[handle].name.c_str();
}

int kaRenderModelMD5::NearestJoint(int surfaceNum, int a, int b, int c) const {
	// Front and back of a mesh share their joints: MD5_BACK_SIDE_ID + 2 is treated as mesh 2.
	if (surfaceNum >= MD5_BACK_SIDE_ID) {
		surfaceNum -= MD5_BACK_SIDE_ID;
	}
	if (surfaceNum < 0 || surfaceNum >= meshes.Num()) {
		// Joint 0 is also a regular answer, so the caller cannot tell an unknown surface from it.
		return 0;
	}
	return meshes[surfaceNum].NearestJoint(a, b, c);
}

unsigned int kaRenderModelMD5::GetSurfaceMask(const char *materialName) const {
	if (materialName == nullptr || materialName[0] == '\0') {
		return 0;
	}
	unsigned int mask = 0;
	// The mask has 32 bits and a shift by 32 or more would be undefined, so later meshes never
	// appear in it. If meshes 0 and 3 use the material, the result is 9; 0 means no match.
	for (int i = 0; i < meshes.Num() && i < 32; i++) {
		const kaMaterial *shader = meshes[i].shader;
		if (shader != nullptr && kaStr::Icmp(shader->GetName(), materialName) == 0) {
			mask |= 1u << i;
		}
	}
	return mask;
}

void kaRenderModelMD5::CalculateBounds(const kaJointMat *entityJoints) {
	// Starts afresh, so the old box does not widen the new one; without meshes the box stays
	// cleared.
	bounds.Clear();
	for (int i = 0; i < meshes.Num(); i++) {
		bounds.AddBounds(meshes[i].CalcBounds(entityJoints));
	}
}

kaStr R_MD5ModelCacheKey() {
	char key[1024];
	// The text of each setting is part of the key, so changing one makes LoadModel look for a
	// different entry and not reuse data built under other settings. A further setting that
	// affects the generated data has to be added here.
	kaStr::snPrintf(key, sizeof(key),
	                "md5-payload=2;merge=%s;slopv=%s;slopt=%s;slopn=%s;silremap=%s;binary=%s;force-md5r=%s;"
	                "convert-md5=%s",
	                R_ModelCacheCVarText("r_mergeModelSurfaces"), R_ModelCacheCVarText("r_slopVertex"),
	                R_ModelCacheCVarText("r_slopTexCoord"), R_ModelCacheCVarText("r_slopNormal"),
	                R_ModelCacheCVarText("r_useSilRemap"), R_ModelCacheCVarText("com_binaryRead"),
	                R_ModelCacheCVarText("r_forceConvertMD5R"), R_ModelCacheCVarText("r_convertMD5toMD5R"));
	return kaStr(key);
}
