// An overlay's demo record from arbitrary bytes, read from a demo stream; a record that reads is
// then rebuilt into a small instance, whose base surfaces its stale ids, indexes and vertex numbers
// may not fit. Refusals print their reason and close the demo; nothing may crash, leak or read past
// the record.

#include <cstddef>
#include <cstdint>

#include "DemoRecordFuzz.h"
#include "MemoryFileSystem.h"
#include "ModelFuzzSupport.h"
#include "engine/save/DemoFile.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/models/RenderModelStatic.h"
#include "support/NullDeclManager.h"

namespace {

const char *const PATH = "demos/fuzz-overlay.demo";

// Two base surfaces, ids 0 and 1, of four and three vertices.
void FuzzOverlayInstance(kaRenderModelStatic &model) {
	model.InitEmpty("_fuzz_overlay_instance");
	for (int id = 0; id < 2; id++) {
		const int numVerts = 4 - id;
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, numVerts);
		R_AllocStaticTriSurfIndexes(tri, 3);
		tri->numVerts = numVerts;
		tri->numIndexes = 3;
		for (int v = 0; v < numVerts; v++) {
			tri->verts[v].Clear();
			tri->verts[v].xyz.Set(float(v), float(id), 0.0f);
		}
		for (int i = 0; i < 3; i++) {
			tri->indexes[i] = i;
		}
		R_BoundTriSurf(tri);
		model.surfaces.Append({id, nullptr, tri});
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartModelGeometry(false);
	static MemoryFileSystem fs;
	static NullDeclManager decls;
	fs.files.clear();
	fileSystem = &fs;
	declManager = &decls;

	kaDemoFile in;
	if (!FuzzOpenDemoRecord(in, PATH, data, size)) {
		return 0;
	}
	kaRenderModelOverlay *overlay = kaRenderModelOverlay::Alloc();
	if (overlay->ReadFromDemoFile(&in)) {
		kaRenderModelStatic model;
		FuzzOverlayInstance(model);
		overlay->AddOverlaySurfacesToModel(&model);
		// Again on the same instance, reusing or replacing its overlay surfaces.
		overlay->AddOverlaySurfacesToModel(&model);
		if (model.NumBaseSurfaces() != 2) {
			__builtin_trap();
		}
	}
	kaRenderModelOverlay::Free(overlay);
	return 0;
}
