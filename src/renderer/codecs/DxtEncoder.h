#pragma once

#include <cstdint>

/*
	Fast block compression of RGBA8 images. Each 4 x 4 block takes the corners of its colour
	bounding box (its diagonal turned for channels that fall while the widest one rises), moved in
	by a sixteenth of the span, as its two end points, and gives every texel the colour nearest to
	its projection on the line between them; alpha likewise with eight levels. Quality is below a
	cluster fit, speed far above it: made for captures written once and read by other tools.
*/
class kaDxtEncoder {
public:
	// width and height are multiples of 4; out takes (width / 4) x (height / 4) blocks, row of
	// blocks by row, 8 bytes each (colour only, four-colour mode) for DXT1, 16 (alpha, then colour)
	// for DXT5.
	static void CompressImageDXT1Fast_Generic(const uint8_t *rgba, uint8_t *out, int width, int height);
	static void CompressImageDXT5Fast_Generic(const uint8_t *rgba, uint8_t *out, int width, int height);
};
