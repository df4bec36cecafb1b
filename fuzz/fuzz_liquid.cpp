// A liquid parameter file from arbitrary bytes: the model either refuses it (the default cube, which
// instantiates to nothing) or builds its grid; then it is instantiated at view times from the input,
// forward, far ahead and back, including both ends of 32 bits. Nothing may crash, leak, overflow a
// signed integer or write outside the grid.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "MemoryFileSystem.h"
#include "ModelFuzzSupport.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/models/RenderModelLiquid.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The side a "verts_x" or "verts_y" in the text sets last, or the default; a rough scan of the
// plain keyword only.
double ScannedSide(const std::string &text, const char *key) {
	double side = 32.0;
	for (int at = kaStr::FindText(text.c_str(), key, false); at >= 0;
	     at = kaStr::FindText(text.c_str(), key, false, at + 1)) {
		side = std::strtod(text.c_str() + at + std::strlen(key), nullptr);
	}
	return side;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	// Four bytes of view-time seed, one of settings, then the file.
	if (size < 5 || size > (1u << 16)) {
		return 0;
	}
	FuzzStartModelGeometry();
	static MemoryFileSystem fs;
	static FuzzPlainDecls decls;
	fileSystem = &fs;
	kaLib::fileSystem = &fs;
	declManager = &decls;

	uint32_t timeSeed = 0;
	std::memcpy(&timeSeed, data, 4);
	const uint8_t settings = data[4];
	const std::string text(reinterpret_cast<const char *>(data + 5), size - 5);
	// Grids that load with hundreds of thousands of vertices take seconds each under the sanitizers
	// and would starve the run; the refusals past the limit stay in.
	const double cells = ScannedSide(text, "verts_x") * ScannedSide(text, "verts_y");
	if (cells > 65536.0 && cells <= 2.0 * LIQUID_MAX_VERTS) {
		return 0;
	}
	fs.files["models/fuzz.liquid"] = text;
	r_useDeferredTangents.SetBool((settings & 1) != 0);

	try {
		kaRenderModelLiquid model;
		model.InitFromFile("models/fuzz.liquid");
		if (model.DeformInfo() == nullptr) {
			Check(model.IsDefaultModel());
			Check(model.InstantiateDynamicModel(nullptr, nullptr, nullptr) == nullptr);
			return 0;
		}
		Check(static_cast<long long>(model.VertsX()) * model.VertsY() <= LIQUID_MAX_VERTS);
		viewDef_s view;
		const int fixed[] = {0, 40, 33 * 7, INT_MAX, INT_MIN, INT_MAX - 1, -1};
		kaRenderModel *instance = nullptr;
		for (int i = 0; i < 12; i++) {
			if (i < 7 && (settings & 2) != 0) {
				view.request.time = fixed[i];
			} else {
				timeSeed = timeSeed * 1664525u + 1013904223u;
				view.request.time = static_cast<int>(timeSeed);
			}
			instance = model.InstantiateDynamicModel(nullptr, (settings & 4) != 0 && i == 3 ? nullptr : &view, instance);
			Check(instance != nullptr);
			const srfTriangles_s *tri = instance->Surface(0)->geometry;
			Check(tri != nullptr && tri->numVerts == model.DeformInfo()->numOutputVerts);
			for (int j = 0; j < tri->numIndexes; j++) {
				Check(tri->indexes[j] >= 0 && tri->indexes[j] < tri->numVerts);
			}
			if ((settings & 8) != 0) {
				model.Reset();
			}
		}
		delete instance;
	} catch (const FuzzError &) {
	}
	return 0;
}
