// DDS block decoding and the generated image cache. BC1 and BC3 decoding of 2048 x 2048 blocks
// beside libsquish's DecompressImage of the same blocks. A generated-cache hit of a 1024 x 1024
// DXT5 image with its mip chain (the store's envelope checked and the record read, from memory, so
// the disk is not measured) beside what the hit saves: decoding its 2048 x 2048 PNG source through
// R_LoadImage, resizing it to 1024 and compressing the chain to DXT5.

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <squish.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "QuietCommon.h"
#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "engine/cache/LevelLoadCache.h"
#include "engine/common/CommonNull.h"
#include "engine/files/File_Memory.h"
#include "lib/Lib.h"
#include "lib/dict/LangDict.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageFile_dds.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPixels.h"
#include "BenchServices.h"
#include "BenchFixture.h"

namespace {

// A multiple of 4, so the level divides into whole blocks: 512 x 512 of them, which is 2 MiB at 8
// bytes a block and 4 MiB at 16.
constexpr int kSide = 2048;

// Repeatable noise: the same size and seed give the same bytes, so the blocks checked in
// DecodesAsSquish are the very ones timed later.
std::vector<uint8_t> RandomBlocks(size_t bytes, uint32_t seed) {
	std::vector<uint8_t> out(bytes);
	for (uint8_t &b : out) {
		seed = seed * 1664525u + 1013904223u;
		// The top byte is used because the low bits of such a generator repeat after short
		// periods.
		b = static_cast<uint8_t>(seed >> 24);
	}
	return out;
}

// Our decoding of the level and libsquish's, pixel by pixel within rounding of the blended colours.
bool DecodesAsSquish(ddsPixelKind_t kind, int flags, int blockBytes) {
	const std::vector<uint8_t> blocks = RandomBlocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * blockBytes, 9);
	std::vector<uint8_t> ours(static_cast<size_t>(kSide) * kSide * 4), theirs(ours.size());
	ddsFileLayout_t layout;
	layout.kind = kind;
	layout.width = layout.height = kSide;
	if (!R_DecodeDDSLevel(layout, blocks.data(), blocks.size(), kSide, kSide, ours.data())) {
		return false;
	}
	squish::DecompressImage(theirs.data(), kSide, kSide, blocks.data(), flags);
	int worst = 0;
	for (size_t i = 0; i < ours.size(); i++) {
		worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
	}
	// Decoders may round a blended colour differently. Two thirds of 100 is 66.67, which one may
	// give as 66 and another as 67, so a difference of up to 2 in a channel is accepted and
	// anything larger fails.
	return worst <= 2;
}

// Our decoder over a whole level, as the loader calls it.
void DecodeOurs(benchmark::State &state, ddsPixelKind_t kind, int blockBytes) {
	// The block size picks the matching libsquish flag: 8 bytes for DXT1, otherwise DXT5. The kind
	// and block size passed in therefore have to agree.
	if (!BenchRequire(state, DecodesAsSquish(kind, blockBytes == 8 ? squish::kDxt1 : squish::kDxt5, blockBytes),
	                  "our decoding differs from libsquish's")) {
		return;
	}
	// Size and seed match those in DecodesAsSquish. Changing the seed in one place only would time
	// blocks that were never compared.
	const std::vector<uint8_t> blocks = RandomBlocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * blockBytes, 9);
	std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
	ddsFileLayout_t layout;
	layout.kind = kind;
	layout.width = layout.height = kSide;
	for (auto _ : state) {
		if (!BenchRequire(state, R_DecodeDDSLevel(layout, blocks.data(), blocks.size(), kSide, kSide, out.data()),
		                  "decode failed")) {
			break;
		}
		benchmark::DoNotOptimize(out[0]);
	}
	// An item is a pixel, 4,194,304 for each pass, so BC1 and BC3 rates compare directly although
	// their blocks differ in size.
	state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// The mirror of DecodeOurs: the same check, blocks and output size, with the kind derived from the
// block size this time.
void DecodeSquish(benchmark::State &state, int flags, int blockBytes) {
	if (!BenchRequire(state, DecodesAsSquish(blockBytes == 8 ? DDS_KIND_DXT1 : DDS_KIND_DXT5, flags, blockBytes),
	                  "libsquish's decoding differs from ours")) {
		return;
	}
	const std::vector<uint8_t> blocks = RandomBlocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * blockBytes, 9);
	std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
	for (auto _ : state) {
		squish::DecompressImage(out.data(), kSide, kSide, blocks.data(), flags);
		benchmark::DoNotOptimize(out[0]);
	}
	state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_DecodeBC1_Ours(benchmark::State &state) {
	DecodeOurs(state, DDS_KIND_DXT1, 8);
}
BENCHMARK(BM_DecodeBC1_Ours)->Unit(benchmark::kMillisecond);
void BM_DecodeBC1_Other(benchmark::State &state) {
	DecodeSquish(state, squish::kDxt1, 8);
}
BENCHMARK(BM_DecodeBC1_Other)->Unit(benchmark::kMillisecond);
void BM_DecodeBC3_Ours(benchmark::State &state) {
	DecodeOurs(state, DDS_KIND_DXT5, 16);
}
BENCHMARK(BM_DecodeBC3_Ours)->Unit(benchmark::kMillisecond);
void BM_DecodeBC3_Other(benchmark::State &state) {
	DecodeSquish(state, squish::kDxt5, 16);
}
BENCHMARK(BM_DecodeBC3_Other)->Unit(benchmark::kMillisecond);

// Whole files in memory, and generated caches kept as the store's envelopes in memory.
class CacheFileSystem : public WholeFileMemoryFileSystem {
public:
	kaFile *OpenGeneratedCacheRead(generatedCacheKind_t kind, const char *name, unsigned int version,
	                               const char *variant) override {
		// With no entry stored, a lookup is a miss. CacheFixture relies on this: if building the
		// entry fails, the check before each benchmark reports it.
		if (entry.empty()) {
			return nullptr;
		}
		// A read-only view of the stored envelope.
		const char *bytes = entry.data();
		// This file object lives only until the function returns, so the file handed back has to
		// stand without it. Opening and checking the envelope anew on each call is part of the
		// measured hit.
		kaFile_Memory stored("entry", bytes, static_cast<int>(entry.size()));
		return LevelCache_ReadEntry(&stored, kind, name, version, variant, "bench");
	}
	bool GeneratedCacheReadsEnabled(generatedCacheKind_t) const override { return true; }
	// One envelope serves every request, whatever the kind or name. Telling whether it matches is
	// left to LevelCache_ReadEntry, which is given what the caller asked for.
	std::string entry;
};

std::string EncodePng(const std::vector<uint8_t> &rgba, int size) {
	png_image image;
	std::memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	image.width = static_cast<png_uint_32>(size);
	image.height = static_cast<png_uint_32>(size);
	image.format = PNG_FORMAT_RGBA;
	png_alloc_size_t bytes = 0;
	// With no buffer given, libpng only reports the room it needs. The second call writes the
	// file, and the string is then cut to the bytes really written.
	png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr);
	std::string out(bytes, '\0');
	png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr);
	out.resize(bytes);
	return out;
}

// Gradients with a little noise, so that neighbouring pixels differ and neither the PNG nor the
// DXT5 compression works on flat colour. The fixed seed makes the picture the same on every run.
std::vector<uint8_t> Picture(int size) {
	std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
	uint32_t seed = 5;
	for (int y = 0; y < size; y++) {
		for (int x = 0; x < size; x++) {
			uint8_t *p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
			seed = seed * 1664525u + 1013904223u;
			// The top four bits give 0 to 15, shifted to -8 to 7. At x = 0 with n = -3 the red
			// value is abs(-3) = 3, and near the right edge 254 + 7 = 261 wraps to 5.
			const int n = static_cast<int>(seed >> 28) - 8;
			p[0] = static_cast<uint8_t>(std::abs((x * 255 / size + n) % 256));
			p[1] = static_cast<uint8_t>(std::abs((y * 255 / size - n) % 256));
			p[2] = static_cast<uint8_t>(((x + y) / 16) & 0xFF);
			// Alpha falls from 255 in the top row to 192 in the bottom row of a 2048 picture, so
			// the alpha half of each DXT5 block has real values to encode.
			p[3] = static_cast<uint8_t>(255 - (y * 64 / size));
		}
	}
	return rgba;
}

// The entry is stored under this name and looked up by an image of the same name, so both sides
// have to use this constant.
const char kGeneratedName[] = "textures/bench/diffuse#__0200.tga";

// The fresh load the cache saves: decode, resize to 1024, compress the chain.
bool FreshLoad(kaBinaryImage &image) {
	uint8_t *pixels = nullptr;
	int w = 0;
	int h = 0;
	R_LoadImage("textures/bench/diffuse", &pixels, &w, &h, nullptr, false);
	if (pixels == nullptr) {
		return false;
	}
	uint8_t *resized = R_ResampleTexture(pixels, w, h, 1024, 1024);
	R_StaticFree(pixels);
	if (resized == nullptr) {
		return false;
	}
	int format = imageFormatCode::DXT5;
	int color = 0;
	const bool ok = image.Load2DFromMemory(1024, 1024, resized, 0, format, color, false, false);
	R_StaticFree(resized);
	return ok;
}

struct CacheFixture {
	CacheFileSystem fs;
	QuietCommon quiet;
	// The services and the PNG have to be in place before FreshLoad, which reads its source
	// through fileSystem. The 1000 is the timestamp written into the record, and the benchmarks
	// recognise a hit by getting it back. If a step fails, fs.entry stays empty.
	CacheFixture() {
		kaLib::common = &quiet;
		common = &quiet;
		fileSystem = &fs;
		fs.files["textures/bench/diffuse.png"] = EncodePng(Picture(kSide), kSide);
		kaBinaryImage image(kGeneratedName);
		std::string record;
		if (FreshLoad(image) && image.WriteToMemory(1000, record)) {
			LevelCache_BuildEntry(GENERATED_CACHE_IMAGES, kGeneratedName, 1, "standard", "bench", record.data(),
			                      static_cast<unsigned int>(record.size()), fs.entry);
		}
	}
};

CacheFixture &Cache() {
	CacheFixture &fixture = BenchTakeFixture<CacheFixture, BenchSavedRendererServices>();
	// Set on every call and not only when the fixture is built, because another benchmark may have
	// pointed fileSystem elsewhere since.
	fileSystem = &fixture.fs;
	return fixture;
}

// The cached image is the freshly built one: the same levels, byte for byte.
bool CacheHoldsFreshImage() {
	Cache();
	kaBinaryImage cached(kGeneratedName);
	kaBinaryImage fresh(kGeneratedName);
	// Eleven levels are the full chain from 1024 down to 1. The level counts are compared here so
	// that the loop below can index both lists together.
	if (cached.LoadFromGeneratedFileUnchecked() != 1000 || !FreshLoad(fresh) || cached.numLevels != 11 ||
	    fresh.numLevels != 11 || cached.levelRecords.size() != fresh.levelRecords.size()) {
		return false;
	}
	for (size_t i = 0; i < cached.levelRecords.size(); i++) {
		const binaryImageLevel_t &a = cached.levelRecords[i];
		const binaryImageLevel_t &b = fresh.levelRecords[i];
		// The sizes are compared before the bytes, so memcmp reads no further than either level
		// holds, and an empty level counts as a failure.
		if (a.width != b.width || a.height != b.height || a.dataSize != b.dataSize || a.dataSize <= 0 ||
		    std::memcmp(a.data, b.data, static_cast<size_t>(a.dataSize)) != 0) {
			return false;
		}
	}
	return true;
}

void BM_GeneratedCacheHit1024Dxt5_Ours(benchmark::State &state) {
	Cache();
	if (!BenchRequire(state, CacheHoldsFreshImage(), "the cached image differs from the fresh one")) {
		return;
	}
	for (auto _ : state) {
		// A new image on each pass, so no levels from an earlier load remain and its construction
		// and release are timed on both sides.
		kaBinaryImage image(kGeneratedName);
		if (!BenchRequire(state, image.LoadFromGeneratedFileUnchecked() == 1000 && image.numLevels == 11,
		                  "cache miss")) {
			break;
		}
		benchmark::DoNotOptimize(image.levelRecords[0].data[0]);
	}
}
BENCHMARK(BM_GeneratedCacheHit1024Dxt5_Ours)->Unit(benchmark::kMillisecond);

void BM_GeneratedCacheHit1024Dxt5_Other(benchmark::State &state) {
	Cache();
	if (!BenchRequire(state, CacheHoldsFreshImage(), "the fresh image differs from the cached one")) {
		return;
	}
	for (auto _ : state) {
		kaBinaryImage image(kGeneratedName);
		// Times the whole path that a hit avoids, PNG decoding included. The source is held in
		// memory as well, so neither side measures the disk.
		if (!BenchRequire(state, FreshLoad(image) && image.numLevels == 11, "fresh load failed")) {
			break;
		}
		benchmark::DoNotOptimize(image.levelRecords[0].data[0]);
	}
}
BENCHMARK(BM_GeneratedCacheHit1024Dxt5_Other)->Unit(benchmark::kMillisecond);

} // namespace
