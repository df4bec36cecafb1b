// Arbitrary text as a "lightgrid" file on a three-area world: the token loop and its blocks parse
// it or refuse it without a crash, leave only grids whose points fit their lattices, and the
// statistics read of the same text ends either way.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "LightGridFuzzWorld.h"
#include "lib/text/Lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size > (1 << 18)) {
		return 0;
	}
	const char *text = reinterpret_cast<const char *>(data);
	LightGridFuzzWorld world;
	Guarded([&] {
		kaLexer lexer(text, int(size), "fuzz.lightgrid", LIGHTGRID_LEXER_FLAGS);
		world.ParseLightGridFile(lexer, "fuzz.lightgrid");
	});
	Check(LightGridFuzzGridsSound(world));
	Guarded([&] {
		try {
			kaRecoverableLibErrors recover;
			kaLexer lexer(text, int(size), "fuzz.lightgrid", LIGHTGRID_STATS_LEXER_FLAGS);
			int version = 0, header = 0;
			uint32_t hash = 0;
			if (LightGrid_ReadBakeStatsHash(lexer, &version, &header, &hash)) {
				Check(version == LIGHTGRID_FILE_VERSION && header == LIGHTGRID_BAKE_STATS_HEADER_VERSION);
			}
		} catch (const kaException &) {
		}
	});
	return 0;
}
