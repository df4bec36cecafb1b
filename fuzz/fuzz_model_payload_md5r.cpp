// Bytes as a packed model's level-load cache payload, read into a fresh packed model over a memory
// file. A payload is taken whole, giving a model whose meshes name buffers that exist and whose
// batches stay inside them, or refused with the model exactly as it was made. A decoded model
// writes a payload that reads back to the same bytes, and then goes through the stage a loaded
// packed model goes through: instances, light triangles, shadow volumes and decals.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "MD5RFuzzStage.h"
#include "ModelPayloadFuzz.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

const char *const FUZZ_MD5R_MODEL = "models/fuzz.md5r";

PayloadFuzzFileSystem fs;
NamedMaterialDecls decls;

// The seeds' materials are plain ones of any name.
void MakeMaterials() {
	tr.defaultMaterial = &decls.Material("_default");
}

void StartOnce() {
	StartPayloadFuzz(fs, decls, FUZZ_MD5R_MODEL, MakeMaterials, true);
	static renderGeoHooks_s none = {};
	RenderGeo_SetHooks(&none);
}

bool RangeInside(const moMD5RGeometrySpec &spec, int numVertices) {
	return spec.firstVertex >= 0 && spec.numVertices >= 0 &&
	       static_cast<int64_t>(spec.firstVertex) + spec.numVertices <= numVertices;
}

// What the surface builders trust of a decoded model.
void CheckModel(const moRenderModelMD5R &model) {
	Check(model.sharedVertexBuffers == nullptr && model.sharedIndexBuffers == nullptr &&
	      model.sharedSilhouetteEdges == nullptr);
	const kaList<moMD5RVertexBufferDesc> &vbs = model.vertexBuffers;
	const kaList<moMD5RIndexBufferDesc> &ibs = model.indexBuffers;
	for (const moMD5RIndexBufferDesc &ib : ibs) {
		Check(ib.indices.Num() == ib.numIndices);
	}
	const int numJoints = model.joints.Num();
	Check(model.defaultPose.Num() == numJoints && model.skinSpaceToLocalMats.Num() == numJoints);
	for (int j = 0; j < numJoints; j++) {
		const kaMD5Joint *parent = model.joints[j].parent;
		Check(parent == nullptr || (parent >= model.joints.Ptr() && parent < model.joints.Ptr() + j));
	}
	for (const moMD5RMesh &mesh : model.meshes) {
		Check(mesh.model == &model && mesh.material != nullptr);
		for (const moMD5RPrimBatch &batch : mesh.primBatches) {
			for (int t : batch.transforms) {
				Check(t >= 0 && t < numJoints);
			}
			if (batch.hasDrawGeometry) {
				Check(mesh.drawVertexBuffer >= 0 && mesh.drawVertexBuffer < vbs.Num());
				Check(RangeInside(batch.drawGeometry, vbs[mesh.drawVertexBuffer].numVertices));
			}
			if (batch.hasSilTraceGeometry) {
				Check(mesh.silTraceVertexBuffer >= 0 && mesh.silTraceVertexBuffer < vbs.Num());
				Check(RangeInside(batch.silTraceGeometry, vbs[mesh.silTraceVertexBuffer].numVertices));
			}
			if (batch.hasShadowGeometry) {
				Check(mesh.shadowVertexBuffer >= 0 && mesh.shadowVertexBuffer < vbs.Num());
				Check(RangeInside(batch.shadowGeometry, vbs[mesh.shadowVertexBuffer].numVertices));
			}
			Check(static_cast<int64_t>(batch.firstSilEdge) + batch.numSilEdges <= model.silhouetteEdges.Num());
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	StartOnce();
	if (size > 1 << 22) {
		return 0;
	}
	{
		moRenderModelMD5R model;
		std::unique_ptr<kaFile_Memory> file(
		    ReadOnlyMemoryFile(std::string(reinterpret_cast<const char *>(data), size), FUZZ_MD5R_MODEL));
		const std::string nameBefore = model.Name();
		bool read = false;
		Guarded([&] { read = model.ReadLevelLoadCachePayload(*file); });
		if (read) {
			Guarded([&] { CheckModel(model); });
			CheckPayloadRewritesTheSame(model);
			Guarded([&] { FuzzMD5RStage(model, data, size); });
		} else {
			// Refused: the fresh model is as it was made.
			Check(model.meshes.Num() == 0 && model.vertexBuffers.Num() == 0 && model.indexBuffers.Num() == 0);
			Check(model.joints.Num() == 0 && model.NumSurfaces() == 0);
			Check(nameBefore == model.Name());
		}
	}
	// Names the payloads brought in are forgotten, so a long run does not grow.
	decls.Clear();
	MakeMaterials();
	return 0;
}
