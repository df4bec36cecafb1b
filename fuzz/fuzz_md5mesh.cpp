// An MD5 mesh from arbitrary bytes: the text is read into a model, and a model that loads is
// instantiated once with the joints a game builds from its default pose, then converted to a packed
// model that is instantiated the same way. Malformed text is a recoverable error; nothing may crash,
// leak or read past an array.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MemoryFileSystem.h"
#include "ModelFuzzSupport.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/RenderWorld.h"
#include "support/NullDeclManager.h"

namespace {

// Every material is one of two: plain, or two-sided with generated back sides.
class FuzzMD5Decls : public NullDeclManager {
public:
	FuzzMD5Decls() { twoSided.shouldCreateBackSides = true; }
	const kaMaterial *FindMaterial(const char *name, bool) override {
		return name != nullptr && name[0] == 'b' ? &twoSided : &plain;
	}
	kaMaterial plain;
	kaMaterial twoSided;
};

// What every skinning path trusts of a loaded mesh: its weight groups cover its vertices, name
// existing joints and keep their heaviest first.
void CheckMesh(const kaMD5Mesh &mesh, int numJoints) {
	Check(mesh.deformInfo != nullptr && mesh.deformInfo->numSourceVerts == mesh.NumVerts());
	int groups = 0;
	for (int w = 0; w < mesh.numWeights; w++) {
		const int offset = mesh.weightIndex[w * 2];
		Check(offset >= 0 && offset < 48 * numJoints && offset % 48 == 0);
		groups += mesh.weightIndex[w * 2 + 1];
		Check(w == 0 || mesh.weightIndex[w * 2 - 1] != 0 || !(mesh.scaledWeights[w].w > mesh.scaledWeights[w - 1].w));
	}
	Check(groups == mesh.NumVerts());
	Check(mesh.numWeights == 0 || mesh.weightIndex[mesh.numWeights * 2 - 1] == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 20)) {
		return 0;
	}
	FuzzStartModelGeometry();
	static MemoryFileSystem fs;
	static FuzzMD5Decls decls;
	fileSystem = &fs;
	kaLib::fileSystem = &fs;
	declManager = &decls;

	// The first byte picks the skinning settings; the rest is the text.
	const uint8_t settings = data[0];
	fs.files["models/fuzz.md5mesh"] = std::string(reinterpret_cast<const char *>(data + 1), size - 1);
	r_useNewSkinning.SetBool((settings & 1) != 0);

	kaRenderModelMD5 model;
	try {
		model.InitFromFile("models/fuzz.md5mesh");
	} catch (const FuzzError &) {
		// Refused: what stays is the cube.
		Check(model.IsDefaultModel() && model.meshes.Num() == 0 && model.NumJoints() == 0);
		return 0;
	}
	if (model.IsDefaultModel() || model.NumJoints() == 0) {
		return 0;
	}

	const int numJoints = model.NumJoints();
	for (int i = 0; i < model.meshes.Num(); i++) {
		CheckMesh(model.meshes[i], numJoints);
	}
	std::vector<kaJointMat> joints(static_cast<size_t>(numJoints));
	std::vector<int> parents(static_cast<size_t>(numJoints));
	for (int i = 0; i < numJoints; i++) {
		const kaMD5Joint *parent = model.GetJoints()[i].parent;
		parents[static_cast<size_t>(i)] = parent != nullptr ? static_cast<int>(parent - model.GetJoints()) : 0;
		Check(parent == nullptr || parents[static_cast<size_t>(i)] < i);
	}
	SIMDProcessor->ConvertJointQuatsToJointMats(joints.data(), model.GetDefaultPose(), numJoints);
	SIMDProcessor->TransformJoints(joints.data(), parents.data(), 1, numJoints - 1);

	renderEntity_s entity = {};
	entity.hModel = &model;
	entity.axis = kaMat3(1, 0, 0, 0, 1, 0, 0, 0, 1);
	entity.jointCount = numJoints;
	entity.jointMats = joints.data();
	entity.skinScale = (settings & 2) != 0 ? 1.5f : 0.0f;
	entity.lodOverride = 1;
	kaRenderModel *snapshot = nullptr;
	try {
		snapshot = model.InstantiateDynamicModel(&entity, nullptr, nullptr);
		if (snapshot != nullptr) {
			CheckSurfaceIndexes(*snapshot);
			// Again into the same snapshot, whose geometry is reused.
			snapshot = model.InstantiateDynamicModel(&entity, nullptr, snapshot);
			if (snapshot != nullptr) {
				CheckSurfaceIndexes(*snapshot);
			}
		}
	} catch (const FuzzError &) {
	}
	delete snapshot;

	// The packed form: every batch's palette within its limit, every posed surface within its vertices.
	moRenderModelMD5R packed;
	if (packed.InitFromMD5Model(model)) {
		for (const moMD5RMesh &mesh : packed.meshes) {
			for (const moMD5RPrimBatch &batch : mesh.primBatches) {
				Check(batch.transforms.Num() <= 25 && batch.numTransforms == batch.transforms.Num());
			}
		}
		kaRenderModel *instance = nullptr;
		try {
			instance = packed.InstantiateDynamicModel(&entity, nullptr, nullptr);
			if (instance != nullptr) {
				CheckSurfaceIndexes(*instance);
			}
		} catch (const FuzzError &) {
		}
		delete instance;
	}
	return 0;
}
