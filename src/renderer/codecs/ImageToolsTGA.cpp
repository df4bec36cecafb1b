// The TGA reader: true-colour (24 and 32 bits) and 8-bit grey images, raw or run-length.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/codecs/ImageToolsLoad.h"

namespace {

const size_t TGA_HEADER_SIZE = 18;
const int TGA_TYPE_TRUECOLOR = 2;
const int TGA_TYPE_TRUECOLOR_RLE = 10;
const int TGA_TYPE_GREY = 3;
const int TGA_TYPE_GREY_RLE = 11;
const uint8_t TGA_RIGHT_TO_LEFT = 0x10;
const uint8_t TGA_TOP_TO_BOTTOM = 0x20;

int ReadShort(const uint8_t *p) {
	return p[0] | (p[1] << 8);
}

// Stored blue, green, red (and alpha) to red, green, blue, alpha.
void ConvertBGRA(const uint8_t *in, uint8_t *out, size_t count) {
	for (size_t i = 0; i < count; i++) {
		uint32_t v;
		std::memcpy(&v, in + i * 4, 4);
		v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
		std::memcpy(out + i * 4, &v, 4);
	}
}

// Whole words out, in the byte order of memory on this little-endian machine.
void ConvertGrey(const uint8_t *in, uint8_t *out, size_t count) {
	for (size_t i = 0; i < count; i++) {
		const uint32_t v = in[i] * 0x010101u | 0xFF000000u;
		std::memcpy(out + i * 4, &v, 4);
	}
}

void ConvertBGR(const uint8_t *in, uint8_t *out, size_t count) {
	for (size_t i = 0; i < count; i++, in += 3) {
		const uint32_t v = in[2] | (in[1] << 8) | (static_cast<uint32_t>(in[0]) << 16) | 0xFF000000u;
		std::memcpy(out + i * 4, &v, 4);
	}
}

// One stored pixel format to RGBA.
void Convert(const uint8_t *in, uint8_t *out, size_t count, size_t bytesPerPixel) {
	if (bytesPerPixel == 4) {
		ConvertBGRA(in, out, count);
	} else if (bytesPerPixel == 3) {
		ConvertBGR(in, out, count);
	} else {
		ConvertGrey(in, out, count);
	}
}

// One stored pixel as the RGBA word it becomes.
template<size_t BPP>
inline uint32_t TgaPixel(const uint8_t *in) {
	if constexpr (BPP == 4) {
		uint32_t v;
		std::memcpy(&v, in, 4);
		return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
	} else if constexpr (BPP == 3) {
		return in[2] | (in[1] << 8) | (static_cast<uint32_t>(in[0]) << 16) | 0xFF000000u;
	} else {
		return in[0] * 0x010101u | 0xFF000000u;
	}
}

// A raw packet's texels to RGBA words. Three-byte texels are read as whole words when a byte
// follows the last one, which is nearly always.
template<size_t BPP>
inline void TgaRawTexels(const uint8_t *source, const uint8_t *end, uint8_t *p, size_t count) {
	if constexpr (BPP == 3) {
		if (static_cast<size_t>(end - source) > count * 3) {
			for (size_t i = 0; i < count; i++, source += 3) {
				uint32_t v;
				std::memcpy(&v, source, 4);
				v = (__builtin_bswap32(v) >> 8) | 0xFF000000u;
				std::memcpy(p + i * 4, &v, 4);
			}
			return;
		}
	}
	for (size_t i = 0; i < count; i++, source += BPP) {
		const uint32_t v = TgaPixel<BPP>(source);
		std::memcpy(p + i * 4, &v, 4);
	}
}

// The run-length packets in file order, each cut into spans that end with a row and written
// straight to its row, so no pass over the picture follows; a packet inside one row, the common
// case, is one tight loop. Answers the pixels decoded: fewer than w * h when the data ends early.
template<size_t BPP>
size_t TgaDecodeRuns(const uint8_t *in, const uint8_t *end, uint8_t *out, int w, int h, bool bottomUp) {
	const size_t width = static_cast<size_t>(w);
	const size_t numPixels = width * static_cast<size_t>(h);
	const size_t rowBytes = width * 4;
	size_t done = 0;
	size_t x = 0;
	int y = 0;
	uint8_t *row = out + static_cast<size_t>(bottomUp ? h - 1 : 0) * rowBytes;
	while (done < numPixels && in < end) {
		const uint8_t packet = *in++;
		const size_t count = static_cast<size_t>(packet & 0x7F) + 1;
		const bool run = (packet & 0x80) != 0;
		const size_t packetBytes = run ? BPP : count * BPP;
		if (static_cast<size_t>(end - in) < packetBytes) {
			break;
		}
		const uint8_t *source = in;
		in += packetBytes;
		// The common case: the packet ends inside the current row, so it cannot pass the last pixel.
		if (count < width - x) {
			uint8_t *p = row + x * 4;
			if (run) {
				const uint32_t pixel = TgaPixel<BPP>(source);
				if (count <= 8 && width - x >= 8) {
					// Short runs are most runs: eight texels in two stores and no loop to mispredict.
					// What lies past the run stays in this row, and the packets after it overwrite it.
					const uint32_t eight[8] = {pixel, pixel, pixel, pixel, pixel, pixel, pixel, pixel};
					std::memcpy(p, eight, sizeof(eight));
				} else {
					for (size_t i = 0; i < count; i++) {
						std::memcpy(p + i * 4, &pixel, 4);
					}
				}
			} else if (BPP == 4 && count <= 4 && width - x >= 4 && static_cast<size_t>(end - source) >= 16) {
				// As for short runs: four texels whatever the count, the extra ones overwritten later.
				uint32_t four[4];
				std::memcpy(four, source, sizeof(four));
				for (uint32_t &v : four) {
					v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
				}
				std::memcpy(p, four, sizeof(four));
			} else {
				TgaRawTexels<BPP>(source, end, p, count);
			}
			x += count;
			done += count;
			continue;
		}
		const uint32_t pixel = run ? TgaPixel<BPP>(source) : 0;
		// A packet reaching past the last pixel is cut there.
		size_t left = count < numPixels - done ? count : numPixels - done;
		done += left;
		while (left > 0) {
			const size_t span = left < width - x ? left : width - x;
			uint8_t *p = row + x * 4;
			if (run) {
				for (size_t i = 0; i < span; i++) {
					std::memcpy(p + i * 4, &pixel, 4);
				}
			} else {
				TgaRawTexels<BPP>(source, end, p, span);
				source += span * BPP;
			}
			left -= span;
			x += span;
			if (x == width && ++y < h) {
				x = 0;
				row = out + static_cast<size_t>(bottomUp ? h - 1 - y : y) * rowBytes;
			}
		}
	}
	return done;
}

} // namespace

// Decodes a whole TGA file held in memory into new RGBA pixels, or warns and gives null. Every
// size the header names is checked against the bytes that are there before anything is allocated,
// so a lying header costs nothing.
uint8_t *R_DecodeTGA(const char *name, const uint8_t *data, size_t length, int &width, int &height) {
	if (length < TGA_HEADER_SIZE) {
		common->Warning("LoadTGA( %s ): file is truncated", name);
		return nullptr;
	}
	const int idLength = data[0];
	const int colorMapType = data[1];
	const int imageType = data[2];
	const int colorMapLength = ReadShort(data + 5);
	const int colorMapEntryBits = data[7];
	const int w = ReadShort(data + 12);
	const int h = ReadShort(data + 14);
	const int pixelBits = data[16];
	const uint8_t descriptor = data[17];

	const bool grey = imageType == TGA_TYPE_GREY || imageType == TGA_TYPE_GREY_RLE;
	if (imageType != TGA_TYPE_TRUECOLOR && imageType != TGA_TYPE_TRUECOLOR_RLE && !grey) {
		common->Warning("LoadTGA( %s ): only true-colour and grey images (types 2 and 3) and their run-length "
		                "forms (types 10 and 11) are supported, not type %d",
		                name, imageType);
		return nullptr;
	}
	if (grey && pixelBits != 8) {
		common->Warning("LoadTGA( %s ): only 8 bit grey images are supported, not %d bits", name, pixelBits);
		return nullptr;
	}
	if (!grey && pixelBits != 24 && pixelBits != 32) {
		common->Warning("LoadTGA( %s ): only 24 and 32 bit images are supported, not %d bits", name, pixelBits);
		return nullptr;
	}
	const bool runLength = imageType == TGA_TYPE_TRUECOLOR_RLE || imageType == TGA_TYPE_GREY_RLE;
	if (w < 1 || h < 1) {
		common->Warning("LoadTGA( %s ): image has no pixels (%dx%d)", name, w, h);
		return nullptr;
	}
	const size_t numPixels = static_cast<size_t>(w) * static_cast<size_t>(h);
	// A run-length file claims up to 128 pixels a packet, so its size alone does not bound the picture.
	if (w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE || numPixels * 4 > IMAGE_MAX_BYTES) {
		common->Warning("LoadTGA( %s ): image is too large (%dx%d)", name, w, h);
		return nullptr;
	}

	// A colour map may be present even in a true-colour image; it is skipped.
	size_t offset = TGA_HEADER_SIZE + static_cast<size_t>(idLength);
	if (colorMapType != 0) {
		offset += static_cast<size_t>(colorMapLength) * static_cast<size_t>((colorMapEntryBits + 7) / 8);
	}
	const size_t bytesPerPixel = static_cast<size_t>(pixelBits / 8);
	const size_t available = offset <= length ? length - offset : 0;
	// The fewest bytes the pixel data can take: every pixel once, or a run packet per 128 pixels.
	const size_t needed = !runLength ? numPixels * bytesPerPixel
	                                                      : (numPixels + 127) / 128 * (1 + bytesPerPixel);
	if (offset > length || available < needed) {
		common->Warning("LoadTGA( %s ): file is truncated (%dx%d needs more than its %zu bytes)", name, w, h,
		                length);
		return nullptr;
	}

	uint8_t *out = static_cast<uint8_t *>(R_StaticAlloc(numPixels * 4));
	const uint8_t *in = data + offset;
	const uint8_t *end = data + length;
	const size_t rowBytes = static_cast<size_t>(w) * 4;
	// Rows are stored from the bottom unless the descriptor says otherwise; readers want the top first.
	const bool bottomUp = (descriptor & TGA_TOP_TO_BOTTOM) == 0;
	if (!runLength) {
		const size_t inRowBytes = static_cast<size_t>(w) * bytesPerPixel;
		for (int y = 0; y < h; y++, in += inRowBytes) {
			uint8_t *row = out + static_cast<size_t>(bottomUp ? h - 1 - y : y) * rowBytes;
			Convert(in, row, static_cast<size_t>(w), bytesPerPixel);
		}
	} else {
		const size_t done = bytesPerPixel == 4   ? TgaDecodeRuns<4>(in, end, out, w, h, bottomUp)
		                    : bytesPerPixel == 3 ? TgaDecodeRuns<3>(in, end, out, w, h, bottomUp)
		                                         : TgaDecodeRuns<1>(in, end, out, w, h, bottomUp);
		if (done < numPixels) {
			common->Warning("LoadTGA( %s ): run-length data ends after %zu of %zu pixels", name, done, numPixels);
			R_StaticFree(out);
			return nullptr;
		}
	}
	if ((descriptor & TGA_RIGHT_TO_LEFT) != 0) {
		for (int y = 0; y < h; y++) {
			uint8_t *row = out + static_cast<size_t>(y) * rowBytes;
			for (int l = 0, r = w - 1; l < r; l++, r--) {
				uint8_t t[4];
				std::memcpy(t, row + l * 4, 4);
				std::memcpy(row + l * 4, row + r * 4, 4);
				std::memcpy(row + r * 4, t, 4);
			}
		}
	}
	width = w;
	height = h;
	return out;
}

