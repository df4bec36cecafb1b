// A Maya ASCII scene from arbitrary bytes: the text is read and converted into a static model's
// surfaces, with and without welding and surface merging. Malformed text is the reader's error and
// leaves nothing allocated; nothing may crash, leak or read past an array.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "engine/common/Exception.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/formats/Model_ma.h"
#include "support/NullDeclManager.h"

namespace {

// Every named material is one plain material, the empty name a discrete one.
class FuzzMaDecls : public NullDeclManager {
public:
	FuzzMaDecls() { discrete.SetSort(MATERIAL_SORT_SUBVIEW); }
	const kaMaterial *FindMaterial(const char *name, bool) override {
		return name != nullptr && name[0] != '\0' ? &plain : &discrete;
	}
	kaMaterial plain;
	kaMaterial discrete;
};

class FuzzMaModel : public kaRenderModelStatic {
public:
	void SetFastLoad(bool fast) { fastLoad = fast; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 20)) {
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
	static MemoryFileSystem fs;
	static FuzzMaDecls decls;
	fileSystem = &fs;
	declManager = &decls;

	// The first byte picks the settings; the rest is the text, which a NUL ends.
	const uint8_t settings = data[0];
	const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
	r_mergeModelSurfaces.SetBool((settings & 1) != 0);

	maModel_s *ma = nullptr;
	try {
		ma = MA_Parse(text.c_str(), "models/fuzz.ma");
	} catch (const kaException &) {
		return 0; // refused; the parse freed what it had built
	} catch (const FuzzError &) {
		return 0;
	}
	FuzzMaModel model;
	model.InitEmpty("models/fuzz.ma");
	model.SetFastLoad((settings & 2) != 0);
	try {
		model.ConvertMAToModelSurfaces(ma);
		for (int i = 0; i < model.NumSurfaces(); i++) {
			const srfTriangles_s *tri = model.Surface(i)->geometry;
			Check(tri != nullptr);
			Check(tri->numIndexes % 3 == 0);
			for (int j = 0; j < tri->numIndexes; j++) {
				Check(tri->indexes[j] >= 0 && tri->indexes[j] < tri->numVerts);
			}
		}
	} catch (const FuzzError &) {
		// A bad index: the model keeps the surfaces it had and frees them.
	} catch (const kaException &) {
	}
	MA_Free(ma);
	return 0;
}
