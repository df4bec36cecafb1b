// Hit maps: MT_GetMaterialTypeArray on a 2048 x 2048 image painted in 16 key colours, served from
// memory with the cache neither read nor written, per pixel. Beside it the plain way: the same
// image loaded the same way, then every pixel searched against the 16 key colours (exact first,
// else the nearest), with no memory of values already seen. Two images: one painted in blocks, as
// hit images are, and one whose neighbouring pixels rarely share a colour.

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "../../fuzz/MemoryFileSystem.h"
#include "BenchArchive.h"
#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclMatType.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/memory/Heap.h"
#include "renderer/materials/Image.h"
#include "BenchFixture.h"

namespace {

const int size = 2048;
const int numTypes = 16;


struct HitFixture {
	WholeFileMemoryFileSystem fs;
	uint8_t keys[numTypes][3];

	HitFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManagerLocal.Shutdown();
		SetupHuffman();
		declManagerLocal.RegisterDeclType("materialType", DECL_MATERIALTYPE, kaDeclAllocator<moDeclMatType>);
		std::mt19937 rng(5);
		for (int i = 0; i < numTypes; i++) {
			for (uint8_t &c : keys[i]) {
				c = static_cast<uint8_t>(rng() & 0xFF);
			}
			const std::string text = "{ rgb " + std::to_string(keys[i][0]) + "," + std::to_string(keys[i][1]) + "," +
			                         std::to_string(keys[i][2]) + " }";
			declManagerLocal.FindTypeWithoutParsing(DECL_MATERIALTYPE, ("type" + std::to_string(i)).c_str(), true)
			    ->SetText(text.c_str());
		}
		cvarSystem->SetCVarBool("mat_useHitMaterials", false);
		cvarSystem->SetCVarBool("mat_writeHitMaterials", false);
		fs.files["hit/blocks.tga"] = Image(true);
		fs.files["hit/noise.tga"] = Image(false);
	}
	~HitFixture() { declManagerLocal.Shutdown(); }

	// An uncompressed 32-bit TGA, rows from the top, in the 16 key colours.
	std::string Image(bool blocks) const {
		const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, size & 0xFF, size >> 8,
		                                  size & 0xFF, size >> 8, 32, 0x28};
		std::string file(reinterpret_cast<const char *>(header), 18);
		file.resize(18 + static_cast<size_t>(size) * size * 4);
		std::mt19937 rng(9);
		unsigned char *out = reinterpret_cast<unsigned char *>(file.data()) + 18;
		for (int y = 0; y < size; y++) {
			for (int x = 0; x < size; x++) {
				const int type = blocks ? ((x / 64) * 7 + (y / 64) * 3) % numTypes : static_cast<int>(rng() % numTypes);
				unsigned char *p = out + (static_cast<size_t>(y) * size + x) * 4;
				p[0] = keys[type][2];
				p[1] = keys[type][1];
				p[2] = keys[type][0];
				p[3] = 255;
			}
		}
		return file;
	}
};

// Other benchmarks of this program put their own file systems in place; the images are in this one.
HitFixture &Fixture() {
	return BenchTakeFixture<HitFixture, BenchSavedServices>();
}

const char *ImageName(const benchmark::State &state) {
	return state.range(0) != 0 ? "hit/blocks.tga" : "hit/noise.tga";
}

// The types the image was painted with, pixel by pixel.
std::vector<uint8_t> PaintedTypes(bool blocks) {
	std::vector<uint8_t> types(static_cast<size_t>(size) * size);
	std::mt19937 rng(9);
	for (int y = 0; y < size; y++) {
		for (int x = 0; x < size; x++) {
			types[static_cast<size_t>(y) * size + x] =
			    static_cast<uint8_t>(blocks ? ((x / 64) * 7 + (y / 64) * 3) % numTypes : static_cast<int>(rng() % numTypes));
		}
	}
	return types;
}

// The hit map's bytes, or nothing.
std::vector<uint8_t> HitMap(const char *name) {
	int width = 0;
	int height = 0;
	unsigned char *bytes = MT_GetMaterialTypeArray(name, width, height);
	std::vector<uint8_t> out;
	if (bytes != nullptr) {
		if (width == size && height == size) {
			out.assign(bytes, bytes + static_cast<size_t>(width) * height);
		}
		Mem_Free(bytes);
	}
	return out;
}

// The type whose key the pixel is, when it is one and opaque; otherwise the nearest key's.
inline unsigned char NearestType(const HitFixture &fixture, const uint8_t *p) {
	int best = 0;
	int bestDistance = INT_MAX;
	for (int t = 0; t < numTypes; t++) {
		const uint8_t *k = fixture.keys[t];
		if (p[3] == 255 && p[0] == k[0] && p[1] == k[1] && p[2] == k[2]) {
			return static_cast<unsigned char>(t);
		}
		const int dr = p[0] - k[0];
		const int dg = p[1] - k[1];
		const int db = p[2] - k[2];
		const int distance = dr * dr + dg * dg + db * db;
		if (distance < bestDistance) {
			bestDistance = distance;
			best = t;
		}
	}
	return static_cast<unsigned char>(best);
}

// The baseline's search over every pixel of the loaded image; empty without the image.
std::vector<uint8_t> SearchEveryPixel(const HitFixture &fixture, const char *imageName) {
	uint8_t *pixels = nullptr;
	int width = 0;
	int height = 0;
	kaStr name = imageName;
	name.StripFileExtension();
	R_LoadImage(name.c_str(), &pixels, &width, &height, nullptr, false);
	if (pixels == nullptr) {
		return {};
	}
	const int count = width * height;
	std::vector<uint8_t> bytes(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		bytes[i] = NearestType(fixture, pixels + static_cast<size_t>(i) * 4);
	}
	R_StaticFree(pixels);
	return bytes;
}

// The hit map and the per-pixel search both give every pixel the type it was painted with.
bool BothFindThePaint(const benchmark::State &state) {
	const std::vector<uint8_t> painted = PaintedTypes(state.range(0) != 0);
	return HitMap(ImageName(state)) == painted && SearchEveryPixel(Fixture(), ImageName(state)) == painted;
}

void BM_MT_GetMaterialTypeArray(benchmark::State &state) {
	Fixture();
	if (!BenchRequire(state, BothFindThePaint(state), "the hit map differs from the painted types")) {
		return;
	}
	for (auto _ : state) {
		int width = 0;
		int height = 0;
		unsigned char *bytes = MT_GetMaterialTypeArray(ImageName(state), width, height);
		if (bytes == nullptr || width != size) {
			state.SkipWithError("no hit map");
			return;
		}
		benchmark::DoNotOptimize(bytes[width * height - 1]);
		Mem_Free(bytes);
	}
	state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_MT_GetMaterialTypeArray)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The baseline: every pixel searched on its own.
void BM_PerPixelNearestSearch(benchmark::State &state) {
	HitFixture &fixture = Fixture();
	if (!BenchRequire(state, BothFindThePaint(state), "the search differs from the painted types")) {
		return;
	}
	for (auto _ : state) {
		uint8_t *pixels = nullptr;
		int width = 0;
		int height = 0;
		kaStr name = ImageName(state);
		name.StripFileExtension();
		R_LoadImage(name.c_str(), &pixels, &width, &height, nullptr, false);
		if (pixels == nullptr) {
			state.SkipWithError("no image");
			return;
		}
		const int count = width * height;
		unsigned char *bytes = static_cast<unsigned char *>(Mem_Alloc(static_cast<size_t>(count)));
		for (int i = 0; i < count; i++) {
			bytes[i] = NearestType(fixture, pixels + static_cast<size_t>(i) * 4);
		}
		R_StaticFree(pixels);
		benchmark::DoNotOptimize(bytes[count - 1]);
		Mem_Free(bytes);
	}
	state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_PerPixelNearestSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
