// Bytes as the generated model cache's entry for "models/fuzz.ase", read into a loaded model
// through the generated-cache entry point. An entry is taken whole, giving a model whose surfaces
// hold what their counts say, or refused and discarded with the loaded model exactly as it was.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ModelPayloadFuzz.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

const char *const FUZZ_MODEL = "models/fuzz.ase";
const unsigned FUZZ_VERSION = 65540;
const char *const FUZZ_KEY = "fuzz";

PayloadFuzzFileSystem fs;
NamedMaterialDecls decls;

// The seeds' materials; any other name is a plain material.
void MakeMaterials() {
	tr.defaultMaterial = &decls.Material("_default");
	decls.Material("models/test/unsmoothed").unsmoothedTangents = true;
	decls.Material("models/test/twosided").shouldCreateBackSides = true;
}

// The loaded model is the default cube, which is finished as any model is.
void StartOnce() {
	StartPayloadFuzz(fs, decls, FUZZ_MODEL, MakeMaterials, false);
}

// Every array the surfaces announce is there and indexes stay inside their vertexes.
void CheckModel(const kaRenderModelStatic &model) {
	for (int s = 0; s < model.NumSurfaces(); s++) {
		const srfTriangles_s *tri = model.Surface(s)->geometry;
		if (tri == nullptr) {
			continue;
		}
		Check(tri->numVerts >= 0 && tri->numIndexes >= 0 && tri->numIndexes % 3 == 0);
		Check(tri->numIndexes == 0 || tri->indexes != nullptr);
		for (int i = 0; tri->indexes != nullptr && i < tri->numIndexes; i++) {
			Check(tri->indexes[i] >= 0 && tri->indexes[i] < tri->numVerts);
		}
		for (int i = 0; i < tri->numSilEdges; i++) {
			Check(tri->silEdges[i].plane2 <= tri->numIndexes / 3 && tri->silEdges[i].vert2 < tri->numVerts);
		}
		for (int i = 0; tri->dominantTris != nullptr && i < tri->numVerts; i++) {
			Check(tri->dominantTris[i].vert3 >= 0 && tri->dominantTris[i].vert3 < tri->numVerts);
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	StartOnce();
	if (size > 1 << 22) {
		return 0;
	}
	const std::string key = FUZZ_KEY;
	fs.cache.entries.clear();
	fs.cache.entries[MemoryGeneratedCache::Key(GENERATED_CACHE_MODELS, FUZZ_MODEL, FUZZ_VERSION, key.c_str())] =
	    std::string(reinterpret_cast<const char *>(data), size);
	{
		kaRenderModelStatic model;
		Guarded([&] {
			model.InitEmpty(FUZZ_MODEL);
			model.MakeDefaultModel();
		});
		const int discards = fs.cache.discards;
		bool read = false;
		Guarded([&] { read = R_TryReadGeneratedRenderModelCache(model, FUZZ_MODEL, FUZZ_VERSION, key.c_str()); });
		if (read) {
			Check(model.DecodedFromGeneratedCache() && fs.cache.discards == discards);
			Guarded([&] { CheckModel(model); });
			CheckPayloadRewritesTheSame(model);
		} else {
			Check(fs.cache.discards == discards + 1 || fs.cache.entries.empty());
			Check(!model.DecodedFromGeneratedCache());
		}
	}
	// Names the entries brought in are forgotten, so a long run does not grow.
	decls.Clear();
	MakeMaterials();
	return 0;
}
