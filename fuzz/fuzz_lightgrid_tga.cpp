// Arbitrary bytes as a baked atlas in the save path (a file in memory): the reader refuses it or
// returns width x height opaque texels, never allocating for more pixels than the file holds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "lib/memory/Heap.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size > (1 << 22)) {
		return 0;
	}
	static const int fd = memfd_create("atlas", MFD_CLOEXEC);
	Check(fd >= 0);
	Check(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == ssize_t(size) && lseek(fd, 0, SEEK_SET) == 0);
	int width = 0, height = 0;
	uint8_t *pixels = LightGrid_ReadBakedTGAFromDescriptor(fd, int64_t(size), &width, &height);
	if (pixels != nullptr) {
		Check(width >= 1 && width <= LIGHTGRID_MAX_TGA_SIDE && height >= 1 && height <= LIGHTGRID_MAX_TGA_SIDE);
		Check(size >= 18 + size_t(width) * size_t(height) * 3);
		for (size_t i = 3; i < size_t(width) * size_t(height) * 4; i += 4) {
			Check(pixels[i] == 255);
		}
		Mem_Free(pixels);
	}
	return 0;
}
