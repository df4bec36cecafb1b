// PNG encoding of a 1920x1080 RGB capture at zlib levels 1 and 6, ours beside libpng's full writer
// at the same level and with its default filters (benchmark-only linking); the encoded sizes are
// reported as counters. And the tiled readback of a 4096x4096 capture over the server's constant GL,
// per megapixel.

#include <benchmark/benchmark.h>

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "BenchCheck.h"

#include "renderer/codecs/ImageWrite.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/Screenshot.h"

namespace {

// A rendered-looking picture: smooth gradients with a band of noise.
std::vector<uint8_t> Capture() {
	std::vector<uint8_t> pixels(1920u * 1080u * 3u);
	uint32_t seed = 12345;
	for (int y = 0; y < 1080; y++) {
		for (int x = 0; x < 1920; x++) {
			uint8_t *p = &pixels[(static_cast<size_t>(y) * 1920 + x) * 3];
			// The generator steps for each pixel, inside the noise band or not, so the picture is
			// the same on every call. Unsigned wrap-around is well defined, and the band takes the
			// top byte because the low bits of such a generator repeat quickly.
			seed = seed * 1664525u + 1013904223u;
			// The divisors keep the gradients inside a byte without wrapping: 1919 / 8 is 239,
			// 1079 / 5 is 215 and (1919 + 1079) / 12 is 249.
			p[0] = static_cast<uint8_t>(x / 8);
			p[1] = static_cast<uint8_t>(y / 5);
			p[2] = static_cast<uint8_t>(y > 400 && y < 600 ? seed >> 24 : (x + y) / 12);
		}
	}
	return pixels;
}

// The file read back by libpng holds the capture, bottom row first as the capture stores it.
bool DecodesToCapture(const std::vector<uint8_t> &png, const std::vector<uint8_t> &capture) {
	png_image image = {};
	image.version = PNG_IMAGE_VERSION;
	if (png.empty() || !png_image_begin_read_from_memory(&image, png.data(), png.size())) {
		return false;
	}
	// The format has to be set between beginning and finishing the read: libpng converts to it,
	// and PNG_IMAGE_SIZE computes the buffer from it, here 1920 * 1080 * 3 = 6,220,800 bytes.
	image.format = PNG_FORMAT_RGB;
	std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
	// The dimensions are compared first, so a picture of another size is rejected without decoding
	// its rows.
	const bool read = image.width == 1920 && image.height == 1080 &&
	                  png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
	// Frees what beginning the read allocated, which matters when the size test kept
	// png_image_finish_read from running.
	png_image_free(&image);
	if (!read) {
		return false;
	}
	const size_t row = 1920u * 3u;
	for (size_t y = 0; y < 1080; y++) {
		// Decoded row 0 is the top one and must equal the capture's row 1079, which starts at byte
		// 1079 * 5760 = 6,215,040.
		if (!std::equal(pixels.begin() + y * row, pixels.begin() + (y + 1) * row, capture.begin() + (1079 - y) * row)) {
			return false;
		}
	}
	return true;
}

void BM_PngWrite_Ours(benchmark::State &state) {
	const std::vector<uint8_t> capture = Capture();
	std::vector<uint8_t> png;
	const char *reason = "";
	const bool encoded = R_EncodePNG(capture.data(), 1920, 1080, 3, true, static_cast<int>(state.range(0)), png, reason);
	if (!BenchRequire(state, encoded && DecodesToCapture(png, capture), "our PNG does not read back as the capture")) {
		return;
	}
	for (auto _ : state) {
		R_EncodePNG(capture.data(), 1920, 1080, 3, true, static_cast<int>(state.range(0)), png, reason);
		benchmark::DoNotOptimize(png.data());
	}
	state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_PngWrite_Ours)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// libpng calls this repeatedly with pieces of the stream; the io pointer is the vector LibpngWrite
// registered, and the pieces are joined in order.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
	auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
	out->insert(out->end(), data, data + length);
}

void LibpngWrite(const std::vector<uint8_t> &capture, int level, std::vector<uint8_t> &out) {
	// Clearing keeps the vector's capacity, so timed calls after the first reuse the memory
	// already grown.
	out.clear();
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	png_set_write_fn(png, &out, AppendToVector, nullptr);
	png_set_compression_level(png, level);
	png_set_IHDR(png, info, 1920, 1080, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
	             PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	for (int r = 0; r < 1080; r++) {
		// PNG wants the top row first, so the rows are handed over from the capture's last to its
		// first.
		png_write_row(png, capture.data() + static_cast<size_t>(1079 - r) * 1920 * 3);
	}
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
}

void BM_PngWrite_Other(benchmark::State &state) {
	const std::vector<uint8_t> capture = Capture();
	std::vector<uint8_t> out;
	const int level = static_cast<int>(state.range(0));
	LibpngWrite(capture, level, out);
	if (!BenchRequire(state, DecodesToCapture(out, capture), "libpng's PNG does not read back as the capture")) {
		return;
	}
	for (auto _ : state) {
		LibpngWrite(capture, level, out);
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_PngWrite_Other)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_TiledReadback(benchmark::State &state) {
	const int savedWidth = glConfig.windowWidth, savedHeight = glConfig.windowHeight;
	// The capture is larger than this window in both directions. The old size is put back below,
	// also when the check fails, since that path does not return early.
	glConfig.windowWidth = 1280;
	glConfig.windowHeight = 720;
	// The non-zero fill lets the check tell a buffer written black from one left untouched.
	std::vector<uint8_t> rgb(4096u * 4096u * 3u, 0xab);
	// Without a window the picture is black, every byte of it.
	const bool black = R_ReadTiledPixels(4096, 4096, rgb.data(), nullptr) &&
	                   std::all_of(rgb.begin(), rgb.end(), [](uint8_t b) { return b == 0; });
	if (BenchRequire(state, black, "the windowless capture is not black")) {
		for (auto _ : state) {
			R_ReadTiledPixels(4096, 4096, rgb.data(), nullptr);
			benchmark::DoNotOptimize(rgb.data());
		}
	}
	glConfig.windowWidth = savedWidth;
	glConfig.windowHeight = savedHeight;
	// 4096 * 4096 pixels are 16.777216 megapixels. The rate is megapixels per second and the
	// inversion makes it seconds per megapixel: 10 iterations in one second give about 0.006.
	state.counters["per_megapixel"] =
	    benchmark::Counter(16.777216 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
	                                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_TiledReadback)->Unit(benchmark::kMillisecond);

} // namespace
