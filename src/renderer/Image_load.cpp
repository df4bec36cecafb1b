#include "renderer/Image.h"

#include "lib/Heap.h"

// Placeholder until the image codecs land: no image loads.
void R_LoadImage(const char * /*name*/, uint8_t **pixels, int *width, int *height, int64_t * /*timestamp*/,
                 bool /*makePowerOf2*/) {
	*pixels = nullptr;
	if (width != nullptr) {
		*width = 0;
	}
	if (height != nullptr) {
		*height = 0;
	}
}

void R_StaticFree(void *data) {
	Mem_Free(data);
}
