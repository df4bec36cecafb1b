// A PNG file of arbitrary bytes behind R_LoadImage.

#include "ImageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1 << 20)) {
		return 0;
	}
	FuzzOneImageFile("textures/fuzz.png", "textures/fuzz", data, size);
	return 0;
}
