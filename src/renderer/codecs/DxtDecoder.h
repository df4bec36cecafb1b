#pragma once

#include <cstdint>

/*
	Decoding of DXT1 and DXT5 blocks into RGBA8, as the blocks a capture or a light-grid pack holds
	are read back without a device. Blocks run row of blocks by row, (width + 3) / 4 across; a size
	that is not a multiple of 4 keeps only the texels inside the image.
*/
class kaDxtDecoder {
public:
	// 8 bytes a block; a block whose first colour is not above the second has three colours and
	// transparent black.
	static void DecompressImageDXT1(const uint8_t *blocks, uint8_t *rgbaOut, int width, int height);
	// 16 bytes a block: eight-level alpha, then a colour block that always has four colours.
	static void DecompressImageDXT5(const uint8_t *blocks, uint8_t *rgbaOut, int width, int height);
};
