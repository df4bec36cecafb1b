// Image decoding and compression. R_LoadImage of a 2048 x 2048 RGBA PNG and of a 2048 x 2048 JPEG
// from an in-memory file system, beside a bare libpng simplified-API decode and a bare libjpeg-turbo
// decode of the same bytes in memory: the difference is what the name search, the file system and
// the allocation add. The "heightmap" image program on a 1024 x 1024 picture, with the time NumPy
// takes for the same formula (measured apart by Python) as a counter beside it. Load2DFromMemory to
// DXT5 of a 1024 x 1024 picture beside stb_dxt's stb_compress_dxt_block over the same blocks, each
// with the RMS error of its blocks as libsquish decodes them. R_DecodeTGA of 2048 x 2048 run-length
// TGAs stored from the bottom (long packets; mostly packets of one to three texels, 32 and 24 bits;
// the files Pillow itself writes, 32 and 24 bits) beside a plain C decoder of the same bytes and
// beside Pillow decoding the same file, timed by Python in the same run.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>
#include <squish.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// stb_dxt's implementation is compiled once for the program, in DxtEncoderBench.cpp.
#include <stb/stb_dxt.h>

#include <benchmark/benchmark.h>

#include "PythonTiming.h"
#include "QuietCommon.h"
#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "engine/common/CommonNull.h"
#include "lib/Lib.h"
#include "lib/dict/LangDict.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageProgram.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "BenchServices.h"
#include "BenchFixture.h"

namespace {

// Smooth gradients with noise: what textures look like to a codec.
std::vector<uint8_t> Picture(int size, uint32_t seed) {
	std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
	for (int y = 0; y < size; y++) {
		for (int x = 0; x < size; x++) {
			uint8_t *p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
			seed = seed * 1664525u + 1013904223u;
			const int n = static_cast<int>(seed >> 28) - 8;
			p[0] = static_cast<uint8_t>(std::abs((x * 255 / size + n) % 256));
			p[1] = static_cast<uint8_t>(std::abs((y * 255 / size - n) % 256));
			p[2] = static_cast<uint8_t>(((x + y) / 16) & 0xFF);
			p[3] = static_cast<uint8_t>(255 - (y * 64 / size));
		}
	}
	return rgba;
}

std::string EncodePng(const std::vector<uint8_t> &rgba, int size) {
	png_image image;
	std::memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	image.width = static_cast<png_uint_32>(size);
	image.height = static_cast<png_uint_32>(size);
	image.format = PNG_FORMAT_RGBA;
	png_alloc_size_t bytes = 0;
	png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr);
	std::string out(bytes, '\0');
	png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr);
	out.resize(bytes);
	return out;
}

std::string EncodeJpeg(const std::vector<uint8_t> &rgba, int size) {
	jpeg_compress_struct cinfo;
	jpeg_error_mgr err;
	cinfo.err = jpeg_std_error(&err);
	jpeg_create_compress(&cinfo);
	unsigned char *buffer = nullptr;
	unsigned long length = 0;
	jpeg_mem_dest(&cinfo, &buffer, &length);
	cinfo.image_width = static_cast<JDIMENSION>(size);
	cinfo.image_height = static_cast<JDIMENSION>(size);
	cinfo.input_components = 4;
	cinfo.in_color_space = JCS_EXT_RGBA;
	jpeg_set_defaults(&cinfo);
	jpeg_set_quality(&cinfo, 90, TRUE);
	jpeg_start_compress(&cinfo, TRUE);
	while (cinfo.next_scanline < cinfo.image_height) {
		JSAMPROW row = const_cast<uint8_t *>(&rgba[static_cast<size_t>(cinfo.next_scanline) * size * 4]);
		jpeg_write_scanlines(&cinfo, &row, 1);
	}
	jpeg_finish_compress(&cinfo);
	jpeg_destroy_compress(&cinfo);
	std::string out(reinterpret_cast<const char *>(buffer), length);
	std::free(buffer);
	return out;
}

// A 32-bit TGA stored from the top, which the loader reads at memory speed.
std::string EncodeTga(const std::vector<uint8_t> &rgba, int size) {
	std::string file(18, '\0');
	file[2] = 2;
	file[12] = static_cast<char>(size & 0xFF);
	file[13] = static_cast<char>(size >> 8);
	file[14] = static_cast<char>(size & 0xFF);
	file[15] = static_cast<char>(size >> 8);
	file[16] = 32;
	file[17] = 0x28;
	for (size_t i = 0; i < rgba.size(); i += 4) {
		file += {static_cast<char>(rgba[i + 2]), static_cast<char>(rgba[i + 1]), static_cast<char>(rgba[i]),
		         static_cast<char>(rgba[i + 3])};
	}
	return file;
}

// A 32- or 24-bit run-length TGA stored from the bottom, as image tools write one: a run packet
// for every repeat of two or more, raw packets between, none crossing a row.
std::string EncodeTgaRle(const std::vector<uint8_t> &rgba, int size, int bits = 32) {
	std::string file(18, '\0');
	file[2] = 10;
	file[12] = static_cast<char>(size & 0xFF);
	file[13] = static_cast<char>(size >> 8);
	file[14] = static_cast<char>(size & 0xFF);
	file[15] = static_cast<char>(size >> 8);
	file[16] = static_cast<char>(bits);
	file[17] = bits == 32 ? 0x08 : 0x00;
	auto bgra = [&](const uint8_t *p) {
		file += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
		if (bits == 32) {
			file += static_cast<char>(p[3]);
		}
	};
	for (int y = size - 1; y >= 0; y--) {
		const uint8_t *row = &rgba[static_cast<size_t>(y) * size * 4];
		int x = 0;
		while (x < size) {
			int run = 1;
			while (x + run < size && run < 128 && std::memcmp(row + (x + run) * 4, row + x * 4, 4) == 0) {
				run++;
			}
			if (run > 1) {
				file += static_cast<char>(0x80 | (run - 1));
				bgra(row + x * 4);
				x += run;
				continue;
			}
			int raw = 1;
			while (x + raw < size && raw < 128 &&
			       (x + raw + 1 >= size || std::memcmp(row + (x + raw) * 4, row + (x + raw + 1) * 4, 4) != 0)) {
				raw++;
			}
			file += static_cast<char>(raw - 1);
			for (int i = 0; i < raw; i++) {
				bgra(row + (x + i) * 4);
			}
			x += raw;
		}
	}
	return file;
}

// Runs of equal texels, as flat areas of a painted texture have, between noisy stretches.
std::vector<uint8_t> TgaPicture(int size) {
	std::vector<uint8_t> rgba = Picture(size, 11);
	for (int y = 0; y < size; y++) {
		for (int x = 0; x < size; x++) {
			if (((x / 64) + (y / 64)) % 3 == 0) {
				uint8_t *p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
				p[0] = 40;
				p[1] = 80;
				p[2] = static_cast<uint8_t>(y / 64);
				p[3] = 255;
			}
		}
	}
	return rgba;
}

// Few colours, so most packets are runs of two or three texels or single raw ones: the decoder's
// cost per packet, not per texel, decides.
std::vector<uint8_t> TgaShortPacketPicture(int size) {
	std::vector<uint8_t> rgba = Picture(size, 13);
	uint32_t seed = 99;
	for (size_t i = 0; i < rgba.size(); i += 4) {
		seed = seed * 1664525u + 1013904223u;
		const uint8_t v = static_cast<uint8_t>((seed >> 30) * 60);
		rgba[i] = v;
		rgba[i + 1] = static_cast<uint8_t>(v / 2);
		rgba[i + 2] = 200;
		rgba[i + 3] = 255;
	}
	return rgba;
}

// The plain decoder: each packet pixel by pixel into a buffer in file order, then every row turned
// to RGBA into its place from the bottom.
bool PlainDecodeTgaRle(const std::string &file, std::vector<uint8_t> &bgra, uint8_t *out, int size) {
	const size_t bpp = static_cast<uint8_t>(file[16]) / 8;
	const uint8_t *in = reinterpret_cast<const uint8_t *>(file.data()) + 18 + static_cast<uint8_t>(file[0]);
	const uint8_t *end = reinterpret_cast<const uint8_t *>(file.data()) + file.size();
	const size_t total = static_cast<size_t>(size) * size;
	size_t done = 0;
	while (done < total && in < end) {
		const int count = (*in & 0x7F) + 1;
		const bool run = (*in & 0x80) != 0;
		in++;
		if (static_cast<size_t>(end - in) < (run ? 1 : static_cast<size_t>(count)) * bpp) {
			return false;
		}
		for (int i = 0; i < count && done < total; i++, done++) {
			std::memcpy(&bgra[done * 4], in, bpp);
			if (!run) {
				in += bpp;
			}
		}
		if (run) {
			in += bpp;
		}
	}
	if (done != total) {
		return false;
	}
	for (int y = 0; y < size; y++) {
		const uint8_t *src = &bgra[static_cast<size_t>(size - 1 - y) * size * 4];
		uint8_t *dst = &out[static_cast<size_t>(y) * size * 4];
		for (int x = 0; x < size; x++, src += 4, dst += 4) {
			dst[0] = src[2];
			dst[1] = src[1];
			dst[2] = src[0];
			dst[3] = bpp == 4 ? src[3] : 255;
		}
	}
	return true;
}

// One run-length file of the benchmark, the pixels it holds, and Pillow's decode of it.
struct TgaCase {
	std::string file;
	std::vector<uint8_t> expected; // RGBA, top row first
	double pillowMs = -1.0;
	bool pillowSame = false; // Pillow read the expected pixels
};

std::string ReadWhole(const std::filesystem::path &path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Fixtures() {
	return std::string("/usr/bin/python3 '") + VELMOR_FIXTURES_DIR + "/images/codec_fixtures.py' ";
}

// 0: long packets, 32 bits; 1 and 2: short packets, 32 and 24 bits; 3 and 4: the files Pillow
// writes for its noisy pattern, 32 and 24 bits, whose pixels are what Pillow reads back. Pillow
// then times its decode of the same bytes.
const TgaCase &Tga(int which) {
	static std::map<int, TgaCase> cases;
	auto found = cases.find(which);
	if (found != cases.end()) {
		return found->second;
	}
	TgaCase &c = cases[which];
	char folder[] = "/tmp/velmor-tga-bench-XXXXXX";
	if (mkdtemp(folder) == nullptr) {
		return c;
	}
	const std::filesystem::path dir = folder;
	const std::string tga = (dir / "case.tga").string();
	const std::string rgba = (dir / "case.rgba").string();
	if (which <= 2) {
		std::vector<uint8_t> picture = which == 0 ? TgaPicture(2048) : TgaShortPacketPicture(2048);
		c.file = EncodeTgaRle(picture, 2048, which == 2 ? 24 : 32);
		c.expected = std::move(picture);
		std::ofstream(tga, std::ios::binary).write(c.file.data(), static_cast<std::streamsize>(c.file.size()));
	} else {
		if (std::system((Fixtures() + "writetga '" + tga + "' 2048 " + (which == 3 ? "RGBA" : "RGB")).c_str()) != 0) {
			std::filesystem::remove_all(dir);
			return c;
		}
		c.file = ReadWhole(tga);
	}
	c.pillowMs = PythonReportedMilliseconds(Fixtures() + "timetgafile '" + tga + "' '" + rgba + "'");
	const std::string pillow = ReadWhole(rgba);
	if (which > 2) {
		c.expected.assign(pillow.begin(), pillow.end());
	}
	c.pillowSame = c.pillowMs > 0 && pillow.size() == 2048u * 2048u * 4u && c.expected.size() == pillow.size() &&
	               std::memcmp(pillow.data(), c.expected.data(), pillow.size()) == 0;
	std::filesystem::remove_all(dir);
	return c;
}

struct ImageBenchFixture {
	WholeFileMemoryFileSystem fs;
	QuietCommon quiet;

	ImageBenchFixture() {
		kaLib::common = &quiet;
		common = &quiet;
		fileSystem = &fs;
		fs.files["bench/big.png"] = EncodePng(Picture(2048, 1), 2048);
		fs.files["bench/big.jpg"] = EncodeJpeg(Picture(2048, 2), 2048);
		fs.files["bench/height.tga"] = EncodeTga(Picture(1024, 3), 1024);
	}
};

ImageBenchFixture &Fixture() {
	ImageBenchFixture &fixture = BenchTakeFixture<ImageBenchFixture, BenchSavedRendererServices>();
	fileSystem = &fixture.fs;
	return fixture;
}

void LoadThroughTheEngine(benchmark::State &state, const char *name) {
	Fixture();
	for (auto _ : state) {
		uint8_t *pixels = nullptr;
		int w = 0;
		int h = 0;
		R_LoadImage(name, &pixels, &w, &h, nullptr, false);
		if (!BenchRequire(state, pixels != nullptr && w == 2048 && h == 2048, "R_LoadImage failed")) {
			break;
		}
		benchmark::DoNotOptimize(pixels[0]);
		R_StaticFree(pixels);
	}
	state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}

void BM_LoadImagePng_Ours(benchmark::State &state) {
	LoadThroughTheEngine(state, "bench/big");
}
BENCHMARK(BM_LoadImagePng_Ours)->Unit(benchmark::kMillisecond);

void BM_LoadImagePng_Other(benchmark::State &state) {
	const std::string &file = Fixture().fs.files["bench/big.png"];
	std::vector<uint8_t> out(2048u * 2048u * 4u);
	for (auto _ : state) {
		png_image image;
		std::memset(&image, 0, sizeof(image));
		image.version = PNG_IMAGE_VERSION;
		const bool ok = png_image_begin_read_from_memory(&image, file.data(), file.size()) != 0;
		image.format = PNG_FORMAT_RGBA;
		if (!BenchRequire(state, ok && png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0,
		                  "libpng failed")) {
			break;
		}
		benchmark::DoNotOptimize(out[0]);
	}
	state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
BENCHMARK(BM_LoadImagePng_Other)->Unit(benchmark::kMillisecond);

void BM_LoadImageJpeg_Ours(benchmark::State &state) {
	LoadThroughTheEngine(state, "bench/big.jpg");
}
BENCHMARK(BM_LoadImageJpeg_Ours)->Unit(benchmark::kMillisecond);

void BM_LoadImageJpeg_Other(benchmark::State &state) {
	const std::string &file = Fixture().fs.files["bench/big.jpg"];
	std::vector<uint8_t> out(2048u * 2048u * 4u);
	for (auto _ : state) {
		jpeg_decompress_struct cinfo;
		jpeg_error_mgr err;
		cinfo.err = jpeg_std_error(&err);
		jpeg_create_decompress(&cinfo);
		jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(file.data()), file.size());
		jpeg_read_header(&cinfo, TRUE);
		cinfo.out_color_space = JCS_EXT_RGBA;
		jpeg_start_decompress(&cinfo);
		while (cinfo.output_scanline < cinfo.output_height) {
			JSAMPROW row = &out[static_cast<size_t>(cinfo.output_scanline) * 2048 * 4];
			jpeg_read_scanlines(&cinfo, &row, 1);
		}
		jpeg_finish_decompress(&cinfo);
		jpeg_destroy_decompress(&cinfo);
		benchmark::DoNotOptimize(out[0]);
	}
	state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
BENCHMARK(BM_LoadImageJpeg_Other)->Unit(benchmark::kMillisecond);

// What NumPy takes for the heightmap formula on the same size, measured once by Python.
double NumPyHeightMapMs() {
	const std::string command =
	    std::string("/usr/bin/python3 '") + VELMOR_FIXTURES_DIR + "/images/codec_fixtures.py' timeheight 1024";
	return PythonReportedMilliseconds(command);
}

void BM_HeightMapProgram_Ours(benchmark::State &state) {
	Fixture();
	for (auto _ : state) {
		uint8_t *pixels = nullptr;
		int w = 0;
		int h = 0;
		const bool ok = R_LoadImageProgram("heightmap( bench/height, 4 )", &pixels, &w, &h, nullptr, nullptr);
		if (!BenchRequire(state, ok && w == 1024 && h == 1024, "the heightmap program failed")) {
			break;
		}
		benchmark::DoNotOptimize(pixels[0]);
		R_StaticFree(pixels);
	}
	static const double numpy = NumPyHeightMapMs();
	state.counters["numpy_ms"] = numpy;
	state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_HeightMapProgram_Ours)->Unit(benchmark::kMillisecond);

const int dxtSize = 1024;

const std::vector<uint8_t> &DxtSource() {
	static const std::vector<uint8_t> source = Picture(dxtSize, 7);
	return source;
}

// RMS over all four channels of the blocks as libsquish decodes them.
double DxtRms(const uint8_t *blocks) {
	const std::vector<uint8_t> &source = DxtSource();
	std::vector<uint8_t> decoded(source.size());
	squish::DecompressImage(decoded.data(), dxtSize, dxtSize, blocks, squish::kDxt5);
	double sum = 0;
	for (size_t i = 0; i < source.size(); i++) {
		const double d = static_cast<double>(decoded[i]) - source[i];
		sum += d * d;
	}
	return std::sqrt(sum / static_cast<double>(source.size()));
}

void BM_CompressDxt5_Ours(benchmark::State &state) {
	const std::vector<uint8_t> &source = DxtSource();
	double rms = 0;
	for (auto _ : state) {
		kaBinaryImage image;
		int format = imageFormatCode::DXT5;
		int color = 0;
		const bool ok = image.Load2DFromMemory(dxtSize, dxtSize, source.data(), 1, format, color, false, false);
		if (!BenchRequire(state, ok && format == imageFormatCode::DXT5, "Load2DFromMemory failed")) {
			break;
		}
		benchmark::DoNotOptimize(image.levelRecords[0].data[0]);
		state.PauseTiming();
		rms = DxtRms(image.levelRecords[0].data);
		state.ResumeTiming();
	}
	state.counters["rms"] = rms;
	state.SetItemsProcessed(state.iterations() * dxtSize * dxtSize);
}
BENCHMARK(BM_CompressDxt5_Ours)->Unit(benchmark::kMillisecond);

void BM_CompressDxt5_Other(benchmark::State &state) {
	const std::vector<uint8_t> &source = DxtSource();
	std::vector<uint8_t> blocks(static_cast<size_t>(dxtSize / 4) * (dxtSize / 4) * 16);
	for (auto _ : state) {
		uint8_t *out = blocks.data();
		uint8_t block[64];
		for (int y = 0; y < dxtSize; y += 4) {
			for (int x = 0; x < dxtSize; x += 4, out += 16) {
				for (int row = 0; row < 4; row++) {
					std::memcpy(block + row * 16, &source[(static_cast<size_t>(y + row) * dxtSize + x) * 4], 16);
				}
				stb_compress_dxt_block(out, block, 1, STB_DXT_NORMAL);
			}
		}
		benchmark::DoNotOptimize(blocks[0]);
	}
	state.counters["rms"] = DxtRms(blocks.data());
	state.SetItemsProcessed(state.iterations() * dxtSize * dxtSize);
}
BENCHMARK(BM_CompressDxt5_Other)->Unit(benchmark::kMillisecond);

void BM_DecodeTgaRle_Ours(benchmark::State &state) {
	Fixture();
	const TgaCase &c = Tga(static_cast<int>(state.range(0)));
	const auto decode = [&c](int &w, int &h) {
		return R_DecodeTGA("bench/rle.tga", reinterpret_cast<const uint8_t *>(c.file.data()), c.file.size(), w, h);
	};
	int w = 0;
	int h = 0;
	uint8_t *first = decode(w, h);
	const bool same = first != nullptr && w == 2048 && h == 2048 && c.expected.size() == 2048u * 2048u * 4u &&
	                  std::memcmp(first, c.expected.data(), c.expected.size()) == 0;
	R_StaticFree(first);
	if (!BenchRequire(state, same, "R_DecodeTGA gave other pixels")) {
		return;
	}
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		uint8_t *pixels = decode(w, h);
		benchmark::DoNotOptimize(pixels);
		R_StaticFree(pixels);
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
	}
	state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
// Manual time, the clock read around each decode, only so that its runs share the Pillow runs' names.
BENCHMARK(BM_DecodeTgaRle_Ours)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

// Its output is new memory each time, as the engine's is; its file-order buffer is allocated once,
// outside the timing, which only favours it.
void BM_DecodeTgaRle_Other(benchmark::State &state) {
	const TgaCase &c = Tga(static_cast<int>(state.range(0)));
	const size_t bytes = 2048u * 2048u * 4u;
	std::vector<uint8_t> bgra(bytes);
	{
		std::vector<uint8_t> out(bytes);
		const bool ok = PlainDecodeTgaRle(c.file, bgra, out.data(), 2048) && c.expected.size() == bytes &&
		                std::memcmp(out.data(), c.expected.data(), bytes) == 0;
		if (!BenchRequire(state, ok, "the plain decoder gave other pixels")) {
			return;
		}
	}
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		uint8_t *out = static_cast<uint8_t *>(std::malloc(bytes));
		if (out == nullptr || !PlainDecodeTgaRle(c.file, bgra, out, 2048)) {
			std::free(out);
			state.SkipWithError("the plain decoder failed");
			break;
		}
		benchmark::DoNotOptimize(out[0]);
		std::free(out);
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
	}
	state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
BENCHMARK(BM_DecodeTgaRle_Other)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

// Pillow's median time for one decode of the same file (Image.open and load, eleven decodes),
// measured by Python when the case is first met; each iteration reports it.
void BM_DecodeTgaRle_Pillow(benchmark::State &state) {
	const TgaCase &c = Tga(static_cast<int>(state.range(0)));
	if (!BenchRequire(state, c.pillowSame, "Pillow did not run, or read other pixels")) {
		return;
	}
	for (auto _ : state) {
		state.SetIterationTime(c.pillowMs / 1000.0);
	}
	state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
BENCHMARK(BM_DecodeTgaRle_Pillow)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
