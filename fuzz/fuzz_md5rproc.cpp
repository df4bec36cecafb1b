// An MD5RProc companion through the map loader, which prefers it to the compiled world. There is no
// compiled world beside it, so a companion that is refused falls back to nothing; the empty world
// that follows every input frees the companion's shared lists too.

#include <cstddef>
#include <cstdint>

#include "FuzzWorldLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (const kaRenderWorldLocal *world = FuzzLoadWorldFile("maps/fuzz.MD5RProc", data, size)) {
		Check(world->md5rProcData == nullptr);
	}
	return 0;
}
