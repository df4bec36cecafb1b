// An MD3 model from arbitrary bytes: the file is checked and copied into a model, and a model that
// loads is instantiated once with frame numbers and a back lerp from the input. Damaged files are
// warnings or recoverable errors; nothing may crash, leak or read past a table.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/formats/RenderModelMD3.h"
#include "renderer/world/RenderWorld.h"
#include "support/NullDeclManager.h"

namespace {

class FuzzMD3Decls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *, bool) override { return &plain; }
	kaMaterial plain;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	// The first 12 bytes are the entity's shader parameters 8, 9 and 10; the rest is the file.
	if (size < 12 || size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	static bool configured = false;
	if (!configured) {
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		configured = true;
	}
	static WholeFileMemoryFileSystem fs;
	static FuzzMD3Decls decls;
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
		Check(tri != nullptr && tri->numIndexes % 3 == 0 && tri->numVerts <= SHADER_MAX_VERTEXES);
		for (int j = 0; j < tri->numIndexes; j++) {
			Check(tri->indexes[j] >= 0 && tri->indexes[j] < tri->numVerts);
		}
	}
	delete instance;
	return 0;
}
