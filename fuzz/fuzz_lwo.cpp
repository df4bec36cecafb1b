// A LightWave object (LWO2 or LWOB) from arbitrary bytes: the reader either refuses it or builds
// an object whose every index its finishing steps and the conversions rely on is in range; the
// object is then converted into static-model surfaces (merging and welding chosen by the input's
// length) and into an ASE model. Nothing may crash, leak or read past a chunk.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MemoryFileSystem.h"
#include "ModelFuzzSupport.h"
#include "renderer/models/formats/Model_ase.h"
#include "renderer/models/formats/Model_lwo.h"

namespace {

// The ASE model copies the layer's points into every surface's object; past this many copies the
// harness skips it, so a small input cannot ask for more memory than the fuzzer allows.
const long long FUZZ_LWO_ASE_COPIES = 1 << 22;

void FuzzLwoConvert(st_lwObject *obj, size_t size) {
	FuzzStartModelGeometry();
	static FuzzNamedOrDiscreteDecls decls;
	declManager = &decls;
	r_mergeModelSurfaces.SetBool((size & 1) != 0);

	FuzzStaticModel model;
	model.InitEmpty("models/fuzz.lwo");
	model.SetFastLoad((size & 2) != 0);
	model.ConvertLWOToModelSurfaces(obj);
	for (int i = 0; i < model.NumSurfaces(); i++) {
		const srfTriangles_s *tri = model.Surface(i)->geometry;
		if (tri != nullptr) {
			CheckTriIndexes(tri);
		}
	}

	const long long points = obj->layer != nullptr ? obj->layer->point.count : 0;
	if (static_cast<long long>(obj->nsurfs) * (points + 1) <= FUZZ_LWO_ASE_COPIES) {
		aseModel_s *ase = model.ConvertLWOToASE(obj, "models/fuzz.lwo");
		Check(ase != nullptr);
		for (int i = 0; i < ase->objects.Num(); i++) {
			const aseMesh_t &mesh = ase->objects[i]->mesh;
			Check(mesh.numFaces <= mesh.allocatedFaces);
			for (int j = 0; j < mesh.numFaces; j++) {
				for (int k = 0; k < 3; k++) {
					Check(mesh.faces[j].vertexNum[k] >= 0 && mesh.faces[j].vertexNum[k] < mesh.numVertexes);
					Check(mesh.faces[j].tVertexNum[k] >= 0 && mesh.faces[j].tVertexNum[k] < mesh.numTVertexes);
				}
			}
		}
		ASE_Free(ase);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	static MemoryFileSystem fs;
	fileSystem = &fs;
	fs.files["models/fuzz.lwo"] = std::string(reinterpret_cast<const char *>(data), size);

	unsigned int failId = 0;
	int failPos = 0;
	st_lwObject *obj = lwGetObject("models/fuzz.lwo", &failId, &failPos);
	if (obj == nullptr) {
		return 0;
	}
	Check(obj->layer != nullptr && obj->nlayers >= 1);
	for (const st_lwLayer *l = obj->layer; l != nullptr; l = l->next) {
		for (int i = 0; i < l->polygon.count; i++) {
			const st_lwPolygon &p = l->polygon.pol[i];
			Check(p.nverts == 0 || p.surf != nullptr);
			for (int k = 0; k < p.nverts; k++) {
				Check(p.v[k].index >= 0 && p.v[k].index < l->point.count);
				for (int m = 0; m < p.v[k].nvmaps; m++) {
					Check(p.v[k].vm[m].index >= 0 && p.v[k].vm[m].index < p.v[k].vm[m].vmap->nverts);
				}
			}
		}
		for (int i = 0; i < l->point.count; i++) {
			const st_lwPoint &pt = l->point.pt[i];
			for (int k = 0; k < pt.npols; k++) {
				Check(pt.pol[k] >= 0 && pt.pol[k] < l->polygon.count);
			}
		}
	}
	for (st_lwEnvelope *e = obj->env; e != nullptr; e = e->next) {
		for (float t : {-1e6f, -1.5f, 0.0f, 0.25f, 3.0f, 1e6f}) {
			(void)evalEnvelope(e, t);
		}
	}
	FuzzLwoConvert(obj, size);
	lwFreeObject(obj);
	return 0;
}
