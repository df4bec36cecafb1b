// An MD3 model from arbitrary bytes: the file is checked and copied into a model, and a model that
// loads is instantiated once with frame numbers and a back lerp from the input. Damaged files are
// warnings or recoverable errors; nothing may crash, leak or read past a table.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "MemoryFileSystem.h"
#include "ModelFuzzSupport.h"
#include "renderer/models/formats/RenderModelMD3.h"
#include "renderer/world/RenderWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	// The first 12 bytes are the entity's shader parameters 8, 9 and 10; the rest is the file.
	if (size < 12 || size > (1u << 20)) {
		return 0;
	}
	FuzzStartModelGeometry();
	static WholeFileMemoryFileSystem fs;
	static FuzzPlainDecls decls;
	fileSystem = &fs;
	kaLib::fileSystem = &fs;
	declManager = &decls;

	renderEntity_s ent = {};
	std::memcpy(&ent.materialParms[8], data, 12);
	fs.files["models/fuzz.md3"] = std::string(reinterpret_cast<const char *>(data + 12), size - 12);

	kaRenderModelMD3 model;
	try {
		model.InitFromFile("models/fuzz.md3");
	} catch (const FuzzError &) {
		// Refused: nothing of the file stays.
		Check(model.Header() == nullptr && model.ShaderMaterials().Num() == 0);
		return 0;
	}
	ent.hModel = &model;
	kaRenderModel *instance = model.InstantiateDynamicModel(&ent, nullptr, nullptr);
	Check(instance != nullptr);
	const md3Header_s *header = model.Header();
	Check(instance->NumSurfaces() <= (header != nullptr ? header->numSurfaces : 0));
	for (int i = 0; i < instance->NumSurfaces(); i++) {
		const srfTriangles_s *tri = instance->Surface(i)->geometry;
		Check(tri != nullptr && tri->numVerts <= SHADER_MAX_VERTEXES);
		CheckTriIndexes(tri);
	}
	delete instance;
	return 0;
}
