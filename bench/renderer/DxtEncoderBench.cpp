// The fast DXT1 and DXT5 encoders on a 2048x2048 capture-like image, each beside stb_dxt's block
// encoder and libsquish's range fit (benchmark-only linking). Every run decodes its blocks with
// libsquish and reports the RMS error of the colour channels (and of alpha for DXT5), so speed is
// read beside quality.

#include <benchmark/benchmark.h>

#include <squish.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include "BenchCheck.h"
#include "renderer/codecs/DxtEncoder.h"

namespace {

// Encodes one generated RGBA image to DXT1 and DXT5 with three encoders each. Each benchmark
// encodes once untimed and decodes that result to check its quality, then times whole-image
// encodes into the same buffer, and finally measures the error of the last pass. The flags and the
// alpha choice must agree throughout a benchmark, since they select both the block format and the
// image the decoded pixels are compared with. The side must stay a multiple of 4, as the block
// counts are kSide / 4 each way.
const int kSide = 2048;

// Smooth gradients, hard edges and a noisy band; alpha waves for DXT5, or opaque for DXT1, where
// libsquish would otherwise spend blocks on punch-through alpha.
const std::vector<uint8_t> &Image(bool alpha) {
	// Both images are filled together on the first call, and an empty pixels marks them as not yet
	// built. That call comes from the untimed first encode.
	static std::vector<uint8_t> pixels;
	static std::vector<uint8_t> opaque;
	if (pixels.empty()) {
		pixels.resize(static_cast<size_t>(kSide) * kSide * 4);
		uint32_t seed = 12345;
		for (int y = 0; y < kSide; y++) {
			for (int x = 0; x < kSide; x++) {
				uint8_t *p = &pixels[(static_cast<size_t>(y) * kSide + x) * 4];
				// Steps for every pixel, inside the band or not, and wraps modulo 2^32. The fixed
				// start gives the same image on every run.
				seed = seed * 1664525u + 1013904223u;
				const bool band = y > 800 && y < 1100;
				p[0] = static_cast<uint8_t>(x / 8);
				// Squares of 64 pixels alternate between flat 200 and a vertical ramp: x = 70, y =
				// 10 gives 1 + 0, odd, so 200, while x = 10, y = 10 gives 10 / 9 = 1. The ramp
				// ends at 2047 / 9 = 227, within a byte.
				p[1] = static_cast<uint8_t>(((x / 64 + y / 64) & 1) != 0 ? 200 : y / 9);
				// The noise takes the top byte because the low bits of such a generator repeat
				// after short periods.
				p[2] = static_cast<uint8_t>(band ? seed >> 24 : (x + y) / 16);
				p[3] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(x / 5.0) * std::cos(y / 7.0));
			}
		}
		opaque = pixels;
		// Only alpha is replaced, so DXT1 and DXT5 are given the same colours.
		for (size_t i = 3; i < opaque.size(); i += 4) {
			opaque[i] = 255;
		}
	}
	return alpha ? pixels : opaque;
}

// Both errors are in 8-bit levels, on the scale of 0 to 255.
struct dxtError_t {
	double rgb;
	double alpha;
};

// The RMS error of the colour channels and of alpha, decoded by libsquish.
dxtError_t DecodeError(const std::vector<uint8_t> &blocks, int flags, bool alpha) {
	const std::vector<uint8_t> &image = Image(alpha);
	std::vector<uint8_t> decoded(image.size());
	squish::DecompressImage(decoded.data(), kSide, kSide, blocks.data(), flags);
	double colour = 0.0;
	double alphaSum = 0.0;
	for (size_t i = 0; i < image.size(); i += 4) {
		for (int c = 0; c < 3; c++) {
			const double d = double(image[i + c]) - double(decoded[i + c]);
			colour += d * d;
		}
		const double a = double(image[i + 3]) - double(decoded[i + 3]);
		alphaSum += a * a;
	}
	const double pixels = double(kSide) * kSide;
	// Colour is averaged over three samples a pixel and alpha over one. If only red were off by 3
	// in every pixel, rgb would be sqrt(9 / 3), about 1.73.
	return {std::sqrt(colour / (pixels * 3.0)), std::sqrt(alphaSum / pixels)};
}

void ReportError(benchmark::State &state, const std::vector<uint8_t> &blocks, int flags, bool alpha) {
	const dxtError_t error = DecodeError(blocks, flags, alpha);
	state.counters["rms_rgb"] = error.rgb;
	if (alpha) {
		state.counters["rms_alpha"] = error.alpha;
	}
	const double pixels = double(kSide) * kSide;
	// Rate and invert together give seconds per megapixel. The image is 4 megapixels, so 10
	// iterations in 2 seconds make 40 / 2 = 20 a second, reported as 0.05.
	state.counters["per_megapixel"] = benchmark::Counter(pixels / 1048576.0 * double(state.iterations()),
	                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every encoder here reaches this quality on this image (libsquish's range fit, the loosest, is
// near 4.7 and 2.1); a block written wrong or left unwritten costs far more.
bool EncodesWell(benchmark::State &state, const std::vector<uint8_t> &blocks, int flags, bool alpha) {
	const dxtError_t error = DecodeError(blocks, flags, alpha);
	// Alpha counts only for DXT5; the DXT1 runs are judged on colour alone.
	return BenchRequire(state, error.rgb < 6.0 && (!alpha || error.alpha < 3.0),
	                    "the blocks decode far from the image");
}

void StbImage(std::vector<uint8_t> &blocks, bool alpha) {
	const std::vector<uint8_t> &image = Image(alpha);
	const int blockBytes = alpha ? 16 : 8;
	uint8_t block[64];
	uint8_t *out = blocks.data();
	// Blocks are written row by row from the top left, the order in which libsquish decodes them.
	for (int by = 0; by < kSide / 4; by++) {
		for (int bx = 0; bx < kSide / 4; bx++) {
			for (int r = 0; r < 4; r++) {
				// Gathers four RGBA pixels, 16 bytes, for row r of the block. For by = 2, bx = 3,
				// r = 1 the source is row 9, column 12, at byte (9 * 2048 + 12) * 4 = 73776.
				std::memcpy(block + r * 16, &image[((static_cast<size_t>(by) * 4 + r) * kSide + bx * 4) * 4], 16);
			}
			// The alpha argument makes stb write 16 bytes instead of 8, so it must agree with
			// blockBytes or blocks would overlap or leave gaps.
			stb_compress_dxt_block(out, block, alpha ? 1 : 0, STB_DXT_NORMAL);
			out += blockBytes;
		}
	}
}

void BM_DXT1_Ours(benchmark::State &state) {
	// 512 * 512 blocks of 8 bytes, 2 MiB in all.
	std::vector<uint8_t> blocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * 8);
	kaDxtEncoder::CompressImageDXT1Fast_Generic(Image(false).data(), blocks.data(), kSide, kSide);
	if (!EncodesWell(state, blocks, squish::kDxt1, false)) {
		return;
	}
	for (auto _ : state) {
		kaDxtEncoder::CompressImageDXT1Fast_Generic(Image(false).data(), blocks.data(), kSide, kSide);
		benchmark::DoNotOptimize(blocks.data());
	}
	// Decoding happens after the loop, so it adds nothing to the measured time.
	ReportError(state, blocks, squish::kDxt1, false);
}
BENCHMARK(BM_DXT1_Ours)->Unit(benchmark::kMillisecond);

void BM_DXT1_Other(benchmark::State &state) {
	std::vector<uint8_t> blocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * 8);
	StbImage(blocks, false);
	if (!EncodesWell(state, blocks, squish::kDxt1, false)) {
		return;
	}
	for (auto _ : state) {
		StbImage(blocks, false);
		benchmark::DoNotOptimize(blocks.data());
	}
	ReportError(state, blocks, squish::kDxt1, false);
}
BENCHMARK(BM_DXT1_Other)->Unit(benchmark::kMillisecond);

void BM_DXT1_SquishRangeFit(benchmark::State &state) {
	std::vector<uint8_t> blocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * 8);
	// The range fit flag only steers compression, so the checks below pass kDxt1 alone.
	squish::CompressImage(Image(false).data(), kSide, kSide, blocks.data(), squish::kDxt1 | squish::kColourRangeFit);
	if (!EncodesWell(state, blocks, squish::kDxt1, false)) {
		return;
	}
	for (auto _ : state) {
		squish::CompressImage(Image(false).data(), kSide, kSide, blocks.data(), squish::kDxt1 | squish::kColourRangeFit);
		benchmark::DoNotOptimize(blocks.data());
	}
	ReportError(state, blocks, squish::kDxt1, false);
}
BENCHMARK(BM_DXT1_SquishRangeFit)->Unit(benchmark::kMillisecond);

void BM_DXT5_Ours(benchmark::State &state) {
	// A DXT5 block is 16 bytes, 8 for alpha and 8 for colour, so the buffer is twice that of DXT1.
	std::vector<uint8_t> blocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * 16);
	kaDxtEncoder::CompressImageDXT5Fast_Generic(Image(true).data(), blocks.data(), kSide, kSide);
	if (!EncodesWell(state, blocks, squish::kDxt5, true)) {
		return;
	}
	for (auto _ : state) {
		kaDxtEncoder::CompressImageDXT5Fast_Generic(Image(true).data(), blocks.data(), kSide, kSide);
		benchmark::DoNotOptimize(blocks.data());
	}
	ReportError(state, blocks, squish::kDxt5, true);
}
BENCHMARK(BM_DXT5_Ours)->Unit(benchmark::kMillisecond);

void BM_DXT5_Other(benchmark::State &state) {
	std::vector<uint8_t> blocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * 16);
	StbImage(blocks, true);
	if (!EncodesWell(state, blocks, squish::kDxt5, true)) {
		return;
	}
	for (auto _ : state) {
		StbImage(blocks, true);
		benchmark::DoNotOptimize(blocks.data());
	}
	ReportError(state, blocks, squish::kDxt5, true);
}
BENCHMARK(BM_DXT5_Other)->Unit(benchmark::kMillisecond);

void BM_DXT5_SquishRangeFit(benchmark::State &state) {
	std::vector<uint8_t> blocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * 16);
	// Without libsquish's flag for weighting colour by alpha, nearly transparent pixels count as
	// much as opaque ones in the fit, just as they do in rms_rgb.
	squish::CompressImage(Image(true).data(), kSide, kSide, blocks.data(), squish::kDxt5 | squish::kColourRangeFit);
	if (!EncodesWell(state, blocks, squish::kDxt5, true)) {
		return;
	}
	for (auto _ : state) {
		squish::CompressImage(Image(true).data(), kSide, kSide, blocks.data(), squish::kDxt5 | squish::kColourRangeFit);
		benchmark::DoNotOptimize(blocks.data());
	}
	ReportError(state, blocks, squish::kDxt5, true);
}
BENCHMARK(BM_DXT5_SquishRangeFit)->Unit(benchmark::kMillisecond);

} // namespace
