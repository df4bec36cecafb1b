// What observing image loads costs: 256 generated 256 x 256 RGBA8 images with their mip chains
// uploaded into the recording store, each inside a consumed-load scope whose allocation and uploads
// pass the image operation records (Ours), beside the same allocations and uploads made on the
// store directly, with neither the scope nor the records (Other). The images are built once,
// outside the timing; both sides must leave every level of every image stored, and ours must accept
// every load.

#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"

namespace {

constexpr int IMAGE_COUNT = 256;
constexpr int IMAGE_SIDE = 256;

struct consumedBenchSet_t {
	std::vector<std::unique_ptr<kaBinaryImage>> data;
	std::vector<std::unique_ptr<kaImage>> images;
};

consumedBenchSet_t &ConsumedBenchSet() {
	static consumedBenchSet_t set = [] {
		consumedBenchSet_t s;
		std::vector<uint8_t> pixels(IMAGE_SIDE * IMAGE_SIDE * 4);
		for (int i = 0; i < IMAGE_COUNT; i++) {
			for (size_t p = 0; p < pixels.size(); p++) {
				pixels[p] = static_cast<uint8_t>(p * 31 + i * 7);
			}
			auto data = std::make_unique<kaBinaryImage>("bench");
			int format = FMT_RGBA8, color = 0;
			data->Load2DFromMemory(IMAGE_SIDE, IMAGE_SIDE, pixels.data(), 0, format, color, false, false);
			s.data.push_back(std::move(data));
			auto image = std::make_unique<kaImage>(("textures/bench/" + std::to_string(i)).c_str());
			image->allowDownSize = false;
			s.images.push_back(std::move(image));
		}
		return s;
	}();
	return set;
}

void PrepareDevice() {
	glConfig.isInitialized = true;
	R_SelectImageStorage(&R_RecordingImageStorage());
	R_ImagePolicyBindRendererThread();
	R_DisplayPresentationRecordForTest().generation = 1;
}

void TakeHeader(kaImage &image, const kaBinaryImage &data) {
	image.opts.textureType = data.textureType;
	image.opts.format = static_cast<textureFormat_t>(data.format);
	image.opts.width = data.width;
	image.opts.height = data.height;
	image.opts.numLevels = data.numLevels;
}

// Every level of every image as the store keeps it.
bool AllStored(const consumedBenchSet_t &set) {
	for (int i = 0; i < IMAGE_COUNT; i++) {
		recordedTexture_t texture;
		if (!R_RecordingImageStorage().Find(set.images[i]->texnum, texture) ||
		    texture.uploads != static_cast<int>(set.data[i]->levelRecords.size())) {
			return false;
		}
	}
	return true;
}

void BM_ConsumedImageLoads_Ours(benchmark::State &state) {
	PrepareDevice();
	consumedBenchSet_t &set = ConsumedBenchSet();
	int accepted = 0;
	for (auto _ : state) {
		accepted = 0;
		for (int i = 0; i < IMAGE_COUNT; i++) {
			kaImage &image = *set.images[i];
			const kaBinaryImage &data = *set.data[i];
			{
				imageConsumedLoad_t load(image);
				load.Content(data, ICS_DECODED);
				TakeHeader(image, data);
				image.AllocImage();
				for (const binaryImageLevel_t &r : data.levelRecords) {
					image.SubImageUpload(r.level, 0, 0, r.face, r.width, r.height, r.data);
				}
				imageReductionResult_t reduction;
				R_ResolveImageReduction(imageDownsizePolicy_t{}, data.width, data.height, 0, reduction);
				load.Reduction(reduction);
				load.Loaded(ICS_DECODED);
			}
			accepted += image.consumedPolicy.outcome == IMAGE_CONSUMED_ACCEPTED ? 1 : 0;
		}
		state.PauseTiming();
		const bool stored = AllStored(set);
		R_RecordingImageStorage().Clear();
		state.ResumeTiming();
		if (!BenchRequire(state, stored && accepted == IMAGE_COUNT, "a load was not stored whole or not accepted")) {
			break;
		}
	}
	state.counters["loads"] = IMAGE_COUNT;
}
BENCHMARK(BM_ConsumedImageLoads_Ours)->Unit(benchmark::kMillisecond);

void BM_ConsumedImageLoads_Other(benchmark::State &state) {
	PrepareDevice();
	consumedBenchSet_t &set = ConsumedBenchSet();
	kaImageStorage &store = R_ImageStorage();
	for (auto _ : state) {
		for (int i = 0; i < IMAGE_COUNT; i++) {
			kaImage &image = *set.images[i];
			const kaBinaryImage &data = *set.data[i];
			TakeHeader(image, data);
			image.storageGeneration++;
			store.Allocate(image);
			for (const binaryImageLevel_t &r : data.levelRecords) {
				store.Upload(image, r.level, 0, 0, r.face, r.width, r.height, r.data, 0);
			}
		}
		state.PauseTiming();
		const bool stored = AllStored(set);
		R_RecordingImageStorage().Clear();
		state.ResumeTiming();
		if (!BenchRequire(state, stored, "a load was not stored whole")) {
			break;
		}
	}
	state.counters["loads"] = IMAGE_COUNT;
}
BENCHMARK(BM_ConsumedImageLoads_Other)->Unit(benchmark::kMillisecond);

} // namespace
