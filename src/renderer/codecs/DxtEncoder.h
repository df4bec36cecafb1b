#pragma once

#include <cstdint>

// Fast DXT1 and DXT5 block encoders. Endpoints come from each block's colour (and alpha) bounding
// box inset by a sixteenth (alpha a thirty-second) of its range, indexes from the nearest palette
// entry: quick enough for load time, within a few levels of an exhaustive encoder on smooth data.
class kaDxtEncoder {
public:
	// width and height are multiples of 4; blocks are written row of blocks by row, 8 bytes each
	// for DXT1 (always four-colour blocks: alpha is dropped) and 16 for DXT5.
	static void CompressImageDXT1Fast_Generic(const uint8_t *rgba, uint8_t *out, int width, int height);
	static void CompressImageDXT5Fast_Generic(const uint8_t *rgba, uint8_t *out, int width, int height);
};
