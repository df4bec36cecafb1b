// The fast DXT encoders.

#include <cstring>

#include "renderer/codecs/DxtEncoder.h"

namespace {

void ExtractBlock(const uint8_t *rgba, int width, int x, int y, uint8_t block[64]) {
	for (int row = 0; row < 4; row++) {
		std::memcpy(block + row * 16, rgba + (static_cast<size_t>(y + row) * width + x) * 4, 16);
	}
}

inline uint16_t To565(const uint8_t *c) {
	return static_cast<uint16_t>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}

inline void From565(uint16_t v, int c[3]) {
	const int r = (v >> 11) & 31;
	const int g = (v >> 5) & 63;
	const int b = v & 31;
	c[0] = (r << 3) | (r >> 2);
	c[1] = (g << 2) | (g >> 4);
	c[2] = (b << 3) | (b >> 2);
}

inline void Put16(uint8_t *out, uint16_t v) {
	out[0] = static_cast<uint8_t>(v & 0xFF);
	out[1] = static_cast<uint8_t>(v >> 8);
}

void EmitColorBlock(const uint8_t block[64], uint8_t out[8]) {
	uint8_t lo[3] = {255, 255, 255};
	uint8_t hi[3] = {0, 0, 0};
	for (int i = 0; i < 16; i++) {
		for (int c = 0; c < 3; c++) {
			const uint8_t v = block[i * 4 + c];
			lo[c] = v < lo[c] ? v : lo[c];
			hi[c] = v > hi[c] ? v : hi[c];
		}
	}
	for (int c = 0; c < 3; c++) {
		const int inset = (hi[c] - lo[c]) >> 4;
		lo[c] = static_cast<uint8_t>(lo[c] + inset);
		hi[c] = static_cast<uint8_t>(hi[c] - inset);
	}
	// The endpoints span one diagonal of the box: a channel that falls while the widest one rises
	// takes its ends the other way round.
	int widest = 0;
	for (int c = 1; c < 3; c++) {
		widest = hi[c] - lo[c] > hi[widest] - lo[widest] ? c : widest;
	}
	int mean[3] = {0, 0, 0};
	for (int i = 0; i < 16; i++) {
		for (int c = 0; c < 3; c++) {
			mean[c] += block[i * 4 + c];
		}
	}
	for (int c = 0; c < 3; c++) {
		if (c == widest) {
			continue;
		}
		int covariance = 0;
		for (int i = 0; i < 16; i++) {
			covariance += (block[i * 4 + c] * 16 - mean[c]) * (block[i * 4 + widest] * 16 - mean[widest]);
		}
		if (covariance < 0) {
			const uint8_t t = lo[c];
			lo[c] = hi[c];
			hi[c] = t;
		}
	}
	uint16_t c0 = To565(hi);
	uint16_t c1 = To565(lo);
	if (c0 < c1) {
		const uint16_t t = c0;
		c0 = c1;
		c1 = t;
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
		for (int i = 0; i < 16; i++) {
			int best = 0;
			int bestDistance = 1 << 30;
			for (int p = 0; p < 4; p++) {
				int d = 0;
				for (int c = 0; c < 3; c++) {
					const int e = block[i * 4 + c] - palette[p][c];
					d += e * e;
				}
				if (d < bestDistance) {
					bestDistance = d;
					best = p;
				}
			}
			indexes |= static_cast<uint32_t>(best) << (i * 2);
		}
	}
	for (int i = 0; i < 4; i++) {
		out[4 + i] = static_cast<uint8_t>(indexes >> (i * 8));
	}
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
	if (hi > lo) {
		// Eight-value mode: entry 0 is hi, 1 is lo, 2-7 between them from hi to lo.
		int palette[8];
		palette[0] = hi;
		palette[1] = lo;
		for (int p = 1; p < 7; p++) {
			palette[p + 1] = ((7 - p) * hi + p * lo) / 7;
		}
		for (int i = 0; i < 16; i++) {
			const int a = block[i * 4 + 3];
			int best = 0;
			int bestDistance = 1 << 30;
			for (int p = 0; p < 8; p++) {
				const int d = a > palette[p] ? a - palette[p] : palette[p] - a;
				if (d < bestDistance) {
					bestDistance = d;
					best = p;
				}
			}
			indexes |= static_cast<uint64_t>(best) << (i * 3);
		}
	}
	for (int i = 0; i < 6; i++) {
		out[2 + i] = static_cast<uint8_t>(indexes >> (i * 8));
	}
}

} // namespace

void kaDxtEncoder::CompressImageDXT1Fast_Generic(const uint8_t *rgba, uint8_t *out, int width, int height) {
	uint8_t block[64];
	for (int y = 0; y + 4 <= height; y += 4) {
		for (int x = 0; x + 4 <= width; x += 4, out += 8) {
			ExtractBlock(rgba, width, x, y, block);
			EmitColorBlock(block, out);
		}
	}
}

void kaDxtEncoder::CompressImageDXT5Fast_Generic(const uint8_t *rgba, uint8_t *out, int width, int height) {
	uint8_t block[64];
	for (int y = 0; y + 4 <= height; y += 4) {
		for (int x = 0; x + 4 <= width; x += 4, out += 16) {
			ExtractBlock(rgba, width, x, y, block);
			EmitAlphaBlock(block, out);
			EmitColorBlock(block, out + 8);
		}
	}
}
