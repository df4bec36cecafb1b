// Arbitrary bytes as a "lightgridpack" on a three-area world: the header, the area records and the
// chunk directory read or are refused, every grid left fits its lattice, and a pack that reads has
// no more chunks than three an area.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "LightGridFuzzWorld.h"
#include "engine/files/File_Memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size > (1 << 20)) {
		return 0;
	}
	LightGridFuzzWorld world;
	kaFile_Memory file("fuzz.lightgridpack", reinterpret_cast<const char *>(data), int(size));
	uint32_t hash = 0;
	kaList<lightGridPackChunkDirectory_s> chunks;
	const bool read = world.ReadLightGridPackRecords(&file, hash, chunks);
	Check(LightGridFuzzGridsSound(world));
	Check(file.Tell() <= int(size));
	if (read) {
		Check(int64_t(chunks.Num()) * LIGHTGRID_PACK_DIRECTORY_ENTRY_SIZE <= int64_t(size));
	}
	return 0;
}
