// The JPEG reader, over libjpeg-turbo with its default decoding (accurate integer IDCT, smooth
// chroma upsampling). Colour, grey and CMYK files come out as RGBA8 with alpha 255.

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/codecs/ImageToolsLoad.h"

namespace {

// A progressive file may hold any number of scans, each a pass over the whole picture: more than
// this is a file made to stall the loader, not a texture.
constexpr int MAX_JPEG_SCANS = 500;

// libjpeg's default error handler calls exit(); this one jumps back to the decode instead. Nothing
// between the setjmp and the library calls below may need a destructor.
struct jpegErrorState_t {
	jpeg_error_mgr manager;
	jmp_buf jump;
	char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
	jpegErrorState_t *state = reinterpret_cast<jpegErrorState_t *>(cinfo->err);
	(*cinfo->err->format_message)(cinfo, state->message);
	longjmp(state->jump, 1);
}

// Warnings are corrupt or missing data that libjpeg would paper over with grey: the file is refused.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
	if (level < 0) {
		JpegErrorExit(cinfo);
	}
}

void JpegProgress(j_common_ptr cinfo) {
	if (cinfo->is_decompressor) {
		const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
		if (d->input_scan_number > MAX_JPEG_SCANS) {
			jpegErrorState_t *state = reinterpret_cast<jpegErrorState_t *>(cinfo->err);
			std::snprintf(state->message, sizeof(state->message), "more than %d scans", MAX_JPEG_SCANS);
			longjmp(state->jump, 1);
		}
	}
}

// Rounded a × b / 255, as image tools multiply two 8-bit coverages.
inline uint8_t MulDiv255(unsigned a, unsigned b) {
	const unsigned t = a * b + 128;
	return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

uint8_t *DecodeJpeg(jpegErrorState_t *err, const uint8_t *data, size_t length, int *widthOut, int *heightOut) {
	jpeg_decompress_struct cinfo;
	jpeg_progress_mgr progress;
	uint8_t *volatile pixels = nullptr;
	uint8_t *volatile row = nullptr;
	std::memset(&cinfo, 0, sizeof(cinfo));
	cinfo.err = jpeg_std_error(&err->manager);
	err->manager.error_exit = JpegErrorExit;
	err->manager.emit_message = JpegEmitMessage;
	if (setjmp(err->jump) != 0) {
		R_StaticFree(pixels);
		R_StaticFree(row);
		jpeg_destroy_decompress(&cinfo);
		return nullptr;
	}
	jpeg_create_decompress(&cinfo);
	progress.progress_monitor = JpegProgress;
	cinfo.progress = &progress;
	// Working memory beyond the picture itself (a progressive file's coefficients) is bounded too.
	cinfo.mem->max_memory_to_use = static_cast<long>(IMAGE_MAX_BYTES);
	jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
	jpeg_read_header(&cinfo, TRUE);
	if (cinfo.image_width < 1 || cinfo.image_height < 1 || cinfo.image_width > static_cast<JDIMENSION>(IMAGE_MAX_SIDE) ||
	    cinfo.image_height > static_cast<JDIMENSION>(IMAGE_MAX_SIDE) ||
	    static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height * 4 > IMAGE_MAX_BYTES) {
		std::snprintf(err->message, sizeof(err->message), "image is too large (%ux%u)", cinfo.image_width,
		              cinfo.image_height);
		longjmp(err->jump, 1);
	}
	bool cmyk = false;
	bool grey = false;
	if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
		cinfo.out_color_space = JCS_CMYK;
		cmyk = true;
	} else if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
		cinfo.out_color_space = JCS_GRAYSCALE;
		grey = true;
	} else {
		cinfo.out_color_space = JCS_EXT_RGBA;
	}
	jpeg_start_decompress(&cinfo);
	const size_t width = cinfo.output_width;
	const size_t height = cinfo.output_height;
	const size_t rowBytes = width * 4;
	pixels = static_cast<uint8_t *>(R_StaticAlloc(rowBytes * height));
	if (cmyk || grey) {
		row = static_cast<uint8_t *>(R_StaticAlloc(width * static_cast<size_t>(cinfo.output_components)));
	}
	while (cinfo.output_scanline < cinfo.output_height) {
		uint8_t *out = pixels + rowBytes * cinfo.output_scanline;
		JSAMPROW target = (cmyk || grey) ? row : out;
		jpeg_read_scanlines(&cinfo, &target, 1);
		if (grey) {
			for (size_t x = 0; x < width; x++) {
				out[x * 4 + 0] = out[x * 4 + 1] = out[x * 4 + 2] = row[x];
				out[x * 4 + 3] = 255;
			}
		} else if (cmyk) {
			// Adobe's CMYK files store the inks inverted, so each channel is its coverage times K's.
			for (size_t x = 0; x < width; x++) {
				const uint8_t *ink = row + x * 4;
				out[x * 4 + 0] = MulDiv255(ink[0], ink[3]);
				out[x * 4 + 1] = MulDiv255(ink[1], ink[3]);
				out[x * 4 + 2] = MulDiv255(ink[2], ink[3]);
				out[x * 4 + 3] = 255;
			}
		}
	}
	jpeg_finish_decompress(&cinfo);
	jpeg_destroy_decompress(&cinfo);
	R_StaticFree(row);
	*widthOut = static_cast<int>(width);
	*heightOut = static_cast<int>(height);
	return pixels;
}

} // namespace

uint8_t *R_DecodeJPEG(const char *name, const uint8_t *data, size_t length, int &width, int &height) {
	width = 0;
	height = 0;
	if (data == nullptr || length < 4 || data[0] != 0xFF || data[1] != 0xD8) {
		common->Warning("LoadJPG( %s ): not a JPEG file", name);
		return nullptr;
	}
	jpegErrorState_t err;
	err.message[0] = '\0';
	int w = 0;
	int h = 0;
	uint8_t *pixels = DecodeJpeg(&err, data, length, &w, &h);
	if (pixels == nullptr) {
		common->Warning("LoadJPG( %s ): %s", name, err.message[0] != '\0' ? err.message : "corrupt data");
		return nullptr;
	}
	width = w;
	height = h;
	return pixels;
}
