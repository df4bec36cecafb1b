// A LightWave object (LWO2 or LWOB) from arbitrary bytes: the reader either refuses it or builds
// an object whose every index its finishing steps and the conversions rely on is in range.
// Nothing may crash, leak or read past a chunk.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "renderer/models/formats/Model_lwo.h"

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
	lwFreeObject(obj);
	return 0;
}
