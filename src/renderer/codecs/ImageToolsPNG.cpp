// The PNG reader, over libpng. Every PNG kind comes out as RGBA8: palettes and transparency chunks
// expanded, grey widened to three channels, 16-bit samples cut to their high byte, a missing alpha
// filled with 255, interlaced images assembled. No gamma transform is applied: textures are used as
// their bytes say.

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/codecs/ImageToolsLoad.h"

namespace {

// libpng reports errors by longjmp: nothing between the setjmp and the library calls below may
// need a destructor, so the state lives in this plain record.
struct pngReadState_t {
	const uint8_t *data;
	size_t length;
	size_t offset;
	char message[160];
};

void PngReadData(png_structp png, png_bytep out, png_size_t count) {
	pngReadState_t *state = static_cast<pngReadState_t *>(png_get_io_ptr(png));
	if (count > state->length - state->offset) {
		png_error(png, "file is truncated");
	}
	std::memcpy(out, state->data + state->offset, count);
	state->offset += count;
}

void PngError(png_structp png, png_const_charp message) {
	pngReadState_t *state = static_cast<pngReadState_t *>(png_get_error_ptr(png));
	std::snprintf(state->message, sizeof(state->message), "%s", message != nullptr ? message : "unknown error");
	png_longjmp(png, 1);
}

// libpng's own warnings (a skipped ancillary chunk and the like) are not the caller's business.
void PngWarning(png_structp, png_const_charp) {}

// The decode itself. Returns the pixels, or null with the reason in state.message.
uint8_t *DecodePng(pngReadState_t *state, int *widthOut, int *heightOut) {
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, PngError, PngWarning);
	if (png == nullptr) {
		std::snprintf(state->message, sizeof(state->message), "out of memory");
		return nullptr;
	}
	png_infop info = png_create_info_struct(png);
	uint8_t *volatile pixels = nullptr;
	png_bytep *volatile rows = nullptr;
	if (info == nullptr) {
		png_destroy_read_struct(&png, nullptr, nullptr);
		std::snprintf(state->message, sizeof(state->message), "out of memory");
		return nullptr;
	}
	if (setjmp(png_jmpbuf(png)) != 0) {
		R_StaticFree(pixels);
		R_StaticFree(rows);
		png_destroy_read_struct(&png, &info, nullptr);
		return nullptr;
	}
	png_set_read_fn(png, state, PngReadData);
	// A corrupt chunk of any kind fails the file rather than being skipped.
	png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
	png_set_user_limits(png, IMAGE_MAX_SIDE, IMAGE_MAX_SIDE);
	// Ancillary chunks are held in memory while read: a text or profile chunk cannot claim more
	// than this, nor can more than this many of them pile up.
	png_set_chunk_malloc_max(png, 8u * 1024 * 1024);
	png_set_chunk_cache_max(png, 1000);
	png_read_info(png, info);

	png_uint_32 width = 0;
	png_uint_32 height = 0;
	int bitDepth = 0;
	int colorType = 0;
	int interlace = 0;
	png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
	if (width < 1 || height < 1 || width > static_cast<png_uint_32>(IMAGE_MAX_SIDE) ||
	    height > static_cast<png_uint_32>(IMAGE_MAX_SIDE) ||
	    static_cast<uint64_t>(width) * height * 4 > IMAGE_MAX_BYTES) {
		png_error(png, "image is too large");
	}
	png_set_expand(png);
	if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
		png_set_tRNS_to_alpha(png);
	}
	png_set_strip_16(png);
	if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
		png_set_gray_to_rgb(png);
	}
	png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
	png_set_interlace_handling(png);
	png_read_update_info(png, info);
	if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
		png_error(png, "unexpected row layout");
	}

	const size_t rowBytes = static_cast<size_t>(width) * 4;
	pixels = static_cast<uint8_t *>(R_StaticAlloc(rowBytes * height));
	rows = static_cast<png_bytep *>(R_StaticAlloc(sizeof(png_bytep) * height));
	for (png_uint_32 y = 0; y < height; y++) {
		rows[y] = pixels + rowBytes * y;
	}
	png_read_image(png, rows);
	png_read_end(png, nullptr);
	R_StaticFree(rows);
	png_destroy_read_struct(&png, &info, nullptr);
	*widthOut = static_cast<int>(width);
	*heightOut = static_cast<int>(height);
	return pixels;
}

// libpng allocates a text, palette or profile chunk's claimed length before reading it, and its
// size limit is only a benign warning, so a tiny file could claim gigabytes. Every chunk up to IEND
// must fit in the bytes that are there.
bool PngChunksFitInFile(const uint8_t *data, size_t length) {
	size_t offset = 8;
	while (length - offset >= 8) {
		const uint32_t chunk = static_cast<uint32_t>(data[offset]) << 24 | static_cast<uint32_t>(data[offset + 1]) << 16 |
		                       static_cast<uint32_t>(data[offset + 2]) << 8 | data[offset + 3];
		const bool end = std::memcmp(data + offset + 4, "IEND", 4) == 0;
		if (chunk > 0x7fffffffu || length - offset - 8 < static_cast<size_t>(chunk) + 4) {
			return false;
		}
		offset += 12 + static_cast<size_t>(chunk);
		if (end) {
			return true;
		}
	}
	// A file cut inside a chunk header: libpng reports it as truncated when it gets there.
	return true;
}

} // namespace

uint8_t *R_DecodePNG(const char *name, const uint8_t *data, size_t length, int &width, int &height) {
	width = 0;
	height = 0;
	pngReadState_t state;
	state.data = data;
	state.length = data != nullptr ? length : 0;
	state.offset = 0;
	state.message[0] = '\0';
	if (state.length < 8 || png_sig_cmp(data, 0, 8) != 0) {
		common->Warning("LoadPNG( %s ): not a PNG file", name);
		return nullptr;
	}
	if (!PngChunksFitInFile(data, state.length)) {
		common->Warning("LoadPNG( %s ): file is truncated", name);
		return nullptr;
	}
	int w = 0;
	int h = 0;
	uint8_t *pixels = DecodePng(&state, &w, &h);
	if (pixels == nullptr) {
		common->Warning("LoadPNG( %s ): %s", name, state.message);
		return nullptr;
	}
	width = w;
	height = h;
	return pixels;
}
