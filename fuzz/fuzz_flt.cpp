// An elevation grid from arbitrary bytes: the reader refuses it or builds one bounded surface
// over the raised samples, every index in range and every vertex finite, and writes the grid's
// grey picture, whole, into the memory file system. Nothing may crash, leak or read past the
// samples.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

class FuzzFltModel : public kaRenderModelStatic {
public:
	bool FastLoad() const { return fastLoad; }
};

int FuzzGridSide(size_t length) {
	const size_t samples = length / 4;
	size_t side = 0;
	while ((side + 1) * (side + 1) <= samples) {
		side++;
	}
	return static_cast<int>(side);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	static bool configured = false;
	static kaMaterial defaultMaterial;
	if (!configured) {
		Swap_Init(); // the samples are big-endian
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		configured = true;
	}
	tr.defaultMaterial = &defaultMaterial;
	static SavingFileSystem<WholeFileMemoryFileSystem> fs;
	fileSystem = &fs;
	fs.files.clear();
	fs.files["models/fuzz.flt"] = std::string(reinterpret_cast<const char *>(data), size);

	FuzzFltModel model;
	model.InitEmpty("models/fuzz.flt");
	const bool loaded = model.LoadFLT("models/fuzz.flt");
	const int side = FuzzGridSide(size);
	Check(loaded == (side >= 1));
	// The grey picture goes to the engine's generated folder, never beside the model.
	const auto picture = fs.files.find("generated/elevation/models/fuzz.tga");
	Check(fs.files.find("models/fuzz.tga") == fs.files.end());
	if (!loaded) {
		Check(picture == fs.files.end());
		Check(model.NumSurfaces() == 0);
		return 0;
	}
	Check(model.FastLoad());
	Check(picture != fs.files.end());
	const std::string &tga = picture->second;
	Check(tga.size() == 18 + 4 * static_cast<size_t>(side) * static_cast<size_t>(side));
	for (size_t at = 18; at + 3 < tga.size(); at += 4) {
		Check(tga[at] == tga[at + 1] && tga[at + 1] == tga[at + 2] && static_cast<uint8_t>(tga[at + 3]) == 255);
	}

	Check(model.NumSurfaces() <= 1);
	if (model.NumSurfaces() == 1) {
		const srfTriangles_s *tri = model.Surface(0)->geometry;
		Check(tri != nullptr && tri->numVerts >= 1 && tri->numVerts <= side * side);
		Check(tri->numIndexes % 6 == 0);
		for (int i = 0; i < tri->numIndexes; i++) {
			Check(tri->indexes[i] >= 0 && tri->indexes[i] < tri->numVerts);
		}
		for (int i = 0; i < tri->numVerts; i++) {
			const kaDrawVert &v = tri->verts[i];
			Check(std::isfinite(v.xyz.x) && std::isfinite(v.xyz.y) && std::isfinite(v.xyz.z));
			Check(v.st.x >= 0.0f && v.st.x <= 1.0f && v.st.y >= 0.0f && v.st.y <= 1.0f);
		}
		// The rectangle's top-left vertex is the origin.
		Check(tri->verts[0].xyz.x == 0.0f && tri->verts[0].xyz.y == 0.0f);
	}
	model.FinishSurfaces();
	return 0;
}
