#include "renderer/codecs/DxtEncoder.h"

#include <cstring>

namespace {

void ExtractBlock(const uint8_t *rgba, int width, int bx, int by, uint8_t block[64]) {
	for (int row = 0; row < 4; row++) {
		const uint8_t *from = rgba + ((static_cast<size_t>(by) * 4 + row) * static_cast<size_t>(width) + bx * 4) * 4;
		std::memcpy(block + row * 16, from, 16);
	}
}

uint16_t To565(const int c[3]) {
	// Rounded, not truncated: the decoder expands each field back over 0..255.
	const int r = (c[0] * 31 + 127) / 255;
	const int g = (c[1] * 63 + 127) / 255;
	const int b = (c[2] * 31 + 127) / 255;
	return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

void From565(uint16_t v, int c[3]) {
	const int r = (v >> 11) & 31;
	const int g = (v >> 5) & 63;
	const int b = v & 31;
	c[0] = (r << 3) | (r >> 2);
	c[1] = (g << 2) | (g >> 4);
	c[2] = (b << 3) | (b >> 2);
}

void Put16(uint8_t *out, uint32_t v) {
	out[0] = static_cast<uint8_t>(v);
	out[1] = static_cast<uint8_t>(v >> 8);
}

void EmitColourBlock(const uint8_t block[64], uint8_t out[8]) {
	int lo[3] = {255, 255, 255};
	int hi[3] = {0, 0, 0};
	int mean[3] = {0, 0, 0};
	for (int i = 0; i < 16; i++) {
		for (int c = 0; c < 3; c++) {
			const int v = block[i * 4 + c];
			lo[c] = v < lo[c] ? v : lo[c];
			hi[c] = v > hi[c] ? v : hi[c];
			mean[c] += v;
		}
	}
	// The box's main diagonal fits colours that rise together; a channel that falls while the
	// widest one rises takes the other diagonal, or a two-colour block would lose its hue.
	int widest = 0;
	for (int c = 1; c < 3; c++) {
		widest = hi[c] - lo[c] > hi[widest] - lo[widest] ? c : widest;
	}
	for (int c = 0; c < 3; c++) {
		if (c == widest) {
			continue;
		}
		long covariance = 0;
		for (int i = 0; i < 16; i++) {
			covariance += static_cast<long>(block[i * 4 + widest] * 16 - mean[widest]) *
			              static_cast<long>(block[i * 4 + c] * 16 - mean[c]);
		}
		if (covariance < 0) {
			const int swap = lo[c];
			lo[c] = hi[c];
			hi[c] = swap;
		}
	}
	// Moving the end points in by a sixteenth of the span lowers the error of blocks whose colours
	// spread over the box, at the price of its exact corners.
	for (int c = 0; c < 3; c++) {
		const int inset = (hi[c] - lo[c]) / 16;
		lo[c] += inset;
		hi[c] -= inset;
	}
	uint16_t c0 = To565(hi);
	uint16_t c1 = To565(lo);
	// Four-colour mode needs c0 > c1; equal end points are the only three-colour case, and there
	// index 0 is the colour itself.
	if (c0 < c1) {
		const uint16_t swap = c0;
		c0 = c1;
		c1 = swap;
	}
	Put16(out, c0);
	Put16(out + 2, c1);
	uint32_t indexes = 0;
	if (c0 != c1) {
		int palette[4][3];
		From565(c0, palette[0]);
		From565(c1, palette[1]);
		for (int c = 0; c < 3; c++) {
			palette[2][c] = (2 * palette[0][c] + palette[1][c]) / 3;
			palette[3][c] = (palette[0][c] + 2 * palette[1][c]) / 3;
		}
		// Each texel projected onto the line between the end points, rounded to a third: the
		// nearest palette colour along the line, without trying all four.
		const int axis[3] = {palette[0][0] - palette[1][0], palette[0][1] - palette[1][1], palette[0][2] - palette[1][2]};
		const int length = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
		static const uint32_t thirdToIndex[4] = {1, 3, 2, 0};
		for (int i = 0; i < 16; i++) {
			const int along = (block[i * 4 + 0] - palette[1][0]) * axis[0] + (block[i * 4 + 1] - palette[1][1]) * axis[1] +
			                  (block[i * 4 + 2] - palette[1][2]) * axis[2];
			int third = along <= 0 ? 0 : (along * 6 + length) / (2 * length);
			third = third > 3 ? 3 : third;
			indexes |= thirdToIndex[third] << (2 * i);
		}
	}
	out[4] = static_cast<uint8_t>(indexes);
	out[5] = static_cast<uint8_t>(indexes >> 8);
	out[6] = static_cast<uint8_t>(indexes >> 16);
	out[7] = static_cast<uint8_t>(indexes >> 24);
}

void EmitAlphaBlock(const uint8_t block[64], uint8_t out[8]) {
	int lo = 255;
	int hi = 0;
	for (int i = 0; i < 16; i++) {
		const int a = block[i * 4 + 3];
		lo = a < lo ? a : lo;
		hi = a > hi ? a : hi;
	}
	const int inset = (hi - lo) >> 5;
	lo += inset;
	hi -= inset;
	out[0] = static_cast<uint8_t>(hi);
	out[1] = static_cast<uint8_t>(lo);
	uint64_t indexes = 0;
	// With one value every texel is level 0: the eight-level mode needs a0 > a1.
	if (hi != lo) {
		// Level k of seven steps from hi down to lo; codes 0 and 1 are the end points, 2..7 the
		// steps between them.
		static const uint64_t stepToCode[8] = {0, 2, 3, 4, 5, 6, 7, 1};
		const int span = hi - lo;
		for (int i = 0; i < 16; i++) {
			const int a = block[i * 4 + 3];
			int step = a >= hi ? 0 : (a <= lo ? 7 : ((hi - a) * 14 + span) / (2 * span));
			step = step > 7 ? 7 : step;
			indexes |= stepToCode[step] << (3 * i);
		}
	}
	for (int i = 0; i < 6; i++) {
		out[2 + i] = static_cast<uint8_t>(indexes >> (8 * i));
	}
}

} // namespace

void kaDxtEncoder::CompressImageDXT1Fast_Generic(const uint8_t *rgba, uint8_t *out, int width, int height) {
	uint8_t block[64];
	for (int by = 0; by < height / 4; by++) {
		for (int bx = 0; bx < width / 4; bx++) {
			ExtractBlock(rgba, width, bx, by, block);
			EmitColourBlock(block, out);
			out += 8;
		}
	}
}

void kaDxtEncoder::CompressImageDXT5Fast_Generic(const uint8_t *rgba, uint8_t *out, int width, int height) {
	uint8_t block[64];
	for (int by = 0; by < height / 4; by++) {
		for (int bx = 0; bx < width / 4; bx++) {
			ExtractBlock(rgba, width, bx, by, block);
			EmitAlphaBlock(block, out);
			EmitColourBlock(block, out + 8);
			out += 16;
		}
	}
}
