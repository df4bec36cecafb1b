// Bytes as the generated model cache's entry for "models/fuzz.md5mesh", read into a loaded MD5
// model through the generated-cache entry point. An entry is taken whole, giving a model whose
// weight groups, joint offsets and topology stay inside their arrays, or refused and discarded with
// the loaded model exactly as it was. A decoded model is posed once with its joints at rest.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ModelPayloadFuzz.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

const char *const FUZZ_MD5_MODEL = "models/fuzz.md5mesh";
const char *const FUZZ_MD5_KEY = "fuzz";

PayloadFuzzFileSystem fs;
NamedMaterialDecls decls;

// The seeds' materials; any other name is a plain material.
void MakeMaterials() {
	tr.defaultMaterial = &decls.Material("_default");
	decls.Material("models/test/md5unsmoothed").unsmoothedTangents = true;
}

void StartOnce() {
	StartPayloadFuzz(fs, decls, FUZZ_MD5_MODEL, MakeMaterials, true);
}

// Every weight group, joint offset and index of a decoded model stays inside its arrays.
void CheckModel(const kaRenderModelMD5 &model) {
	const int numJoints = model.joints.Num();
	Check(model.defaultPose.Num() == numJoints && model.skinSpaceToLocalMats.Num() == numJoints);
	for (int i = 0; i < numJoints; i++) {
		const kaMD5Joint *parent = model.joints[i].parent;
		Check(parent == nullptr || (parent >= model.joints.Ptr() && parent < model.joints.Ptr() + i));
	}
	for (int m = 0; m < model.meshes.Num(); m++) {
		const kaMD5Mesh &mesh = model.meshes[m];
		const deformInfo_s *info = mesh.deformInfo;
		Check(info != nullptr && info->numSourceVerts == mesh.NumVerts() && info->numIndexes == mesh.numTris * 3);
		int at = 0;
		for (int v = 0; v < info->numOutputVerts; v++) {
			const int n = mesh.jointWeights[at].toNextVertex / 12;
			Check(n >= 1);
			for (int k = 0; k < n; k++) {
				const int offset = mesh.jointWeights[at + k].jointOffset;
				Check(offset >= 0 && offset % 48 == 0 && offset / 48 < numJoints);
			}
			at += n;
		}
		for (int i = 0; i < info->numIndexes; i++) {
			Check(info->indexes[i] >= 0 && info->indexes[i] < info->numOutputVerts);
			Check(info->silIndexes[i] >= 0 && info->silIndexes[i] < info->numOutputVerts);
		}
		for (int i = 0; i < mesh.numWeights; i++) {
			Check(mesh.weightIndex[i * 2] / 48 < numJoints);
		}
	}
}

// One pose of every mesh with identity joints, through the snapshot the render world would draw.
void PoseOnce(kaRenderModelMD5 &model) {
	std::vector<kaJointMat> joints(static_cast<size_t>(model.NumJoints() > 0 ? model.NumJoints() : 1));
	for (kaJointMat &j : joints) {
		std::memset(j.mat, 0, sizeof(j.mat));
		j.mat[0] = j.mat[5] = j.mat[10] = 1.0f;
	}
	renderEntity_s ent;
	std::memset(static_cast<void *>(&ent), 0, sizeof(ent));
	ent.jointCount = model.NumJoints();
	ent.jointMats = joints.data();
	kaRenderModel *snapshot = model.InstantiateDynamicModel(&ent, nullptr, nullptr);
	delete snapshot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	StartOnce();
	if (size > 1 << 22) {
		return 0;
	}
	const std::string key = FUZZ_MD5_KEY;
	fs.cache.entries.clear();
	fs.cache.entries[MemoryGeneratedCache::Key(GENERATED_CACHE_MODELS, FUZZ_MD5_MODEL, MD5_MODEL_CACHE_VERSION,
	                                           key.c_str())] = std::string(reinterpret_cast<const char *>(data), size);
	{
		kaRenderModelMD5 model;
		const int discards = fs.cache.discards;
		bool read = false;
		Guarded([&] {
			read = R_TryReadGeneratedRenderModelCache(model, FUZZ_MD5_MODEL, MD5_MODEL_CACHE_VERSION, key.c_str());
		});
		if (read) {
			Check(model.DecodedFromGeneratedCache() && fs.cache.discards == discards);
			Guarded([&] { CheckModel(model); });
			CheckPayloadRewritesTheSame(model);
			Guarded([&] { PoseOnce(model); });
		} else {
			Check(fs.cache.discards == discards + 1 || fs.cache.entries.empty());
			// A stale entry decodes before it is discarded: the loader empties the model then.
			Check(!model.DecodedFromGeneratedCache());
		}
	}
	// Names the entries brought in are forgotten, so a long run does not grow.
	decls.Clear();
	MakeMaterials();
	return 0;
}
