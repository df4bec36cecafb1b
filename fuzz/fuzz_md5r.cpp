// A packed MD5R model from arbitrary bytes: the first byte picks the form, the rest is an ".md5r"
// text read through InitFromFile, or its pre-tokenised companion read with com_binaryRead 1.
// Malformed input is the lexer's recoverable error and leaves the default model; nothing may
// crash, leak, read past a list or allocate past what the input could hold.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MD5RFuzzStage.h"
#include "MemoryFileSystem.h"
#include "ModelFuzzSupport.h"
#include "renderer/models/md5r/RenderModelMD5R.h"

namespace {

// What later stages trust of a model that loaded: every list of a decoded buffer holds its
// vertices, and every mesh refers to buffers that exist.
void CheckModel(const moRenderModelMD5R &model) {
	const kaList<moMD5RVertexBufferDesc> &vbs = model.GetVertexBuffers();
	const kaList<moMD5RIndexBufferDesc> &ibs = model.GetIndexBuffers();
	for (int i = 0; i < vbs.Num(); i++) {
		const moMD5RVertexBufferDesc &vb = vbs[i];
		Check(vb.numVertices >= 1 && vb.numVertices <= 4194304);
		Check(vb.metadataOnly || !vb.loadVertexFormat.hasPosition || vb.positions.Num() == vb.numVertices);
	}
	for (int i = 0; i < ibs.Num(); i++) {
		Check(ibs[i].indices.Num() == ibs[i].numIndices);
	}
	for (int m = 0; m < model.meshes.Num(); m++) {
		const moMD5RMesh &mesh = model.meshes[m];
		Check(mesh.drawVertexBuffer >= -1 && mesh.drawVertexBuffer < vbs.Num());
		Check(mesh.silTraceVertexBuffer >= -1 && mesh.silTraceVertexBuffer < vbs.Num());
		Check(mesh.shadowVertexBuffer >= -1 && mesh.shadowVertexBuffer < vbs.Num());
		Check(mesh.drawIndexBuffer >= -1 && mesh.drawIndexBuffer < ibs.Num());
		Check(mesh.silTraceIndexBuffer >= -1 && mesh.silTraceIndexBuffer < ibs.Num());
		Check(mesh.shadowIndexBuffer >= -1 && mesh.shadowIndexBuffer < ibs.Num());
		for (int b = 0; b < mesh.primBatches.Num(); b++) {
			const moMD5RPrimBatch &batch = mesh.primBatches[b];
			Check(batch.transforms.Num() == 0 || batch.transforms.Num() == batch.numTransforms);
		}
	}
	for (int j = 0; j < model.joints.Num(); j++) {
		const kaMD5Joint *parent = model.joints[j].parent;
		Check(parent == nullptr || (parent >= model.joints.Ptr() && parent < model.joints.Ptr() + j));
	}
	Check(model.defaultPose.Num() == model.joints.Num() && model.skinSpaceToLocalMats.Num() == model.joints.Num());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 20)) {
		return 0;
	}
	// Static surfaces of a model that loads are bounded and cleaned up by the SIMD processor.
	FuzzStartModelGeometry();
	static MemoryFileSystem fs;
	static FuzzPlainDecls decls;
	fileSystem = &fs;
	kaLib::fileSystem = &fs;
	declManager = &decls;

	const bool compiled = (data[0] & 1) != 0;
	const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
	fs.files.clear();
	if (compiled) {
		// The text beside it is never a model, so what loads came from the companion.
		fs.files["models/fuzz.md5rc"] = bytes;
		fs.files["models/fuzz.md5r"] = "not a model";
	} else {
		fs.files["models/fuzz.md5r"] = bytes;
	}
	cvarSystem->SetCVarString("com_binaryRead", compiled ? "1" : "0");
	cvarSystem->SetCVarString("com_binaryWrite", "0");

	moRenderModelMD5R model;
	try {
		model.InitFromFile("models/fuzz.md5r");
	} catch (const FuzzError &) {
		Check(model.IsDefaultModel());
		return 0;
	} catch (const kaException &) {
		Check(model.IsDefaultModel());
		return 0;
	}
	if (!model.IsDefaultModel()) {
		CheckModel(model);
		FuzzMD5RStage(model, data, size);
	}
	return 0;
}
