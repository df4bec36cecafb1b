/*
 * Turns rows of compressed 4 by 4 blocks into RGBA8 pixels. Both public calls go through
 * DecodeImage, which walks the blocks, has a small lambda decode each into 16 texels and copies
 * those inside the image to the output. Nothing is kept between calls or blocks. The caller
 * provides every block, including partly covered ones at the right and bottom, and room for width
 * * height * 4 bytes.
 */
#include "renderer/codecs/DxtDecoder.h"

#include <cstddef>

namespace {

void Expand565(unsigned c, int out[3]) {
	const int r = int(c >> 11) & 31, g = int(c >> 5) & 63, b = int(c) & 31;
	// The top bits are repeated in the low ones so the range ends stay exact: 31 becomes 255, 0
	// stays 0 and 16 becomes 132.
	out[0] = (r << 3) | (r >> 2);
	out[1] = (g << 2) | (g >> 4);
	out[2] = (b << 3) | (b >> 2);
}

// The block's four colours (RGBA) and then the texels' two-bit indexes.
void DecodeColourBlock(const uint8_t *block, bool alwaysFour, uint8_t texels[16][4]) {
	const unsigned c0 = block[0] | (block[1] << 8);
	const unsigned c1 = block[2] | (block[3] << 8);
	int e0[3], e1[3];
	Expand565(c0, e0);
	Expand565(c1, e1);
	uint8_t palette[4][4];
	for (int k = 0; k < 3; k++) {
		palette[0][k] = uint8_t(e0[k]);
		palette[1][k] = uint8_t(e1[k]);
		// The mode hangs on the packed 16-bit values, not the expanded colours. Ends of 255 and 0
		// give 170 and 85 with four colours, or 127 and black with three.
		if (alwaysFour || c0 > c1) {
			palette[2][k] = uint8_t((2 * e0[k] + e1[k]) / 3);
			palette[3][k] = uint8_t((e0[k] + 2 * e1[k]) / 3);
		} else {
			palette[2][k] = uint8_t((e0[k] + e1[k]) / 2);
			palette[3][k] = 0;
		}
	}
	palette[0][3] = palette[1][3] = palette[2][3] = 255;
	palette[3][3] = alwaysFour || c0 > c1 ? 255 : 0;
	const uint32_t indexes = uint32_t(block[4]) | (uint32_t(block[5]) << 8) | (uint32_t(block[6]) << 16) |
	                         (uint32_t(block[7]) << 24);
	// Texel 0 has the lowest two bits; texels run left to right, then down.
	for (int i = 0; i < 16; i++) {
		const uint8_t *c = palette[(indexes >> (2 * i)) & 3];
		texels[i][0] = c[0];
		texels[i][1] = c[1];
		texels[i][2] = c[2];
		texels[i][3] = c[3];
	}
}

void DecodeAlphaBlock(const uint8_t *block, uint8_t texels[16][4]) {
	const int a0 = block[0], a1 = block[1];
	// The levels between the ends as hardware decoders make them: a lerp whose weight is kept in
	// 1/256 steps, never more than one from the exact level.
	const int steps = a0 > a1 ? 7 : 5;
	int levels[8] = {a0, a1, 0, 0, 0, 0, 0, 255}; // with five steps the last two are 0 and 255
	for (int i = 1; i < steps; i++) {
		const int weight = i * 256 / steps;
		// From 255 to 0 in seven steps, the first weight is 36 and the level 255 - 36 = 219.
		levels[i + 1] = a0 + (((a1 - a0) * weight) >> 8);
	}
	// All 48 index bits are joined first, because three-bit codes cross byte borders: texel 2 uses
	// bits 6 to 8.
	uint64_t bits = 0;
	for (int i = 0; i < 6; i++) {
		bits |= uint64_t(block[2 + i]) << (8 * i);
	}
	for (int i = 0; i < 16; i++) {
		texels[i][3] = uint8_t(levels[(bits >> (3 * i)) & 7]);
	}
}

template<class D>
void DecodeImage(const uint8_t *blocks, uint8_t *rgbaOut, int width, int height, int blockBytes, D decode) {
	if (blocks == nullptr || rgbaOut == nullptr || width <= 0 || height <= 0) {
		return;
	}
	const int across = (width + 3) / 4, down = (height + 3) / 4;
	for (int by = 0; by < down; by++) {
		for (int bx = 0; bx < across; bx++) {
			uint8_t texels[16][4];
			decode(blocks + (size_t(by) * across + bx) * size_t(blockBytes), texels);
			// For a width of 5, the second block gives only its first column.
			for (int y = 0; y < 4 && by * 4 + y < height; y++) {
				for (int x = 0; x < 4 && bx * 4 + x < width; x++) {
					uint8_t *out = rgbaOut + ((size_t(by) * 4 + y) * size_t(width) + size_t(bx) * 4 + x) * 4;
					for (int k = 0; k < 4; k++) {
						out[k] = texels[y * 4 + x][k];
					}
				}
			}
		}
	}
}

} // namespace

void kaDxtDecoder::DecompressImageDXT1(const uint8_t *blocks, uint8_t *rgbaOut, int width, int height) {
	DecodeImage(blocks, rgbaOut, width, height, 8,
	            [](const uint8_t *block, uint8_t texels[16][4]) { DecodeColourBlock(block, false, texels); });
}

void kaDxtDecoder::DecompressImageDXT5(const uint8_t *blocks, uint8_t *rgbaOut, int width, int height) {
	DecodeImage(blocks, rgbaOut, width, height, 16, [](const uint8_t *block, uint8_t texels[16][4]) {
		// Colour goes first: it sets every alpha to 255, which the alpha block then replaces.
		DecodeColourBlock(block + 8, true, texels);
		DecodeAlphaBlock(block, texels);
	});
}
