// Compiled world text through the map loader, as a map change meets it.

#include <cstddef>
#include <cstdint>

#include "FuzzWorldLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzLoadWorldFile("maps/fuzz.proc", data, size);
	return 0;
}
