// Map source text through the map reader: the whole file, its entities and primitives, and the
// same bytes once more as a region file beside a valid map, so a failed read must leave the
// earlier map intact.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "lib/mapfile/MapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	static MemoryFileSystem fs;
	kaLib::fileSystem = &fs;

	fs.files.clear();
	fs.files["maps/f.map"] = std::string(reinterpret_cast<const char *>(data), size);
	fs.files["maps/g.map"] = "{\n\"classname\" \"worldspawn\"\n}\n";
	fs.files["maps/g.reg"] = fs.files["maps/f.map"];

	kaMapFile map;
	Guarded([&] { map.Parse("maps/f.map"); });

	kaMapFile kept;
	bool read = false;
	Guarded([&] { read = kept.Parse("maps/g.map", true); });
	if (!read || kept.GetNumEntities() != 1) {
		__builtin_trap();
	}
	Guarded([&] { kept.Parse("maps/g.map"); });
	if (kept.GetNumEntities() < 0) {
		__builtin_trap();
	}
	return 0;
}
