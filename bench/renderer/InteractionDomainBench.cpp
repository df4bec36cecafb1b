// The classic interaction domain: texture registration of 8,192 distinct images and then the same
// images again through the domain's lookup cache, beside std::unordered_map doing the same
// de-duplication (image pointer to handle, handles numbered in order of first sight).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/images/Image.h"

namespace {

/*
	AddTexture
*/

struct textureSet_s {
	std::vector<std::unique_ptr<kaImage>> images;

	textureSet_s() {
		for (int i = 0; i < CLASSIC_INTERACTION_MAX_TEXTURES; i++) {
			auto image = std::make_unique<kaImage>(("textures/bench/t" + std::to_string(i)).c_str());
			image->texnum = 1 + i;
			image->resourceIdentity = uint64_t(i) + 1;
			images.push_back(std::move(image));
		}
	}
};

// One frame's registrations: every image once, then every image again. Answers the handles.
bool DomainFrame(const textureSet_s &set, std::vector<classicDomainTextureHandle> &handles) {
	R_ClassicInteractionDomain_ResetFrame();
	bool ok = true;
	classicDomainTextureHandle handle = 0;
	for (size_t i = 0; i < set.images.size(); i++) {
		ok &= R_ClassicInteractionDomain_AddTexture(set.images[i].get(), &handle, nullptr, 0);
		handles[i] = handle;
	}
	for (size_t i = 0; i < set.images.size(); i++) {
		ok &= R_ClassicInteractionDomain_AddTexture(set.images[i].get(), &handle, nullptr, 0);
		ok &= handle == handles[i];
	}
	return ok;
}

bool MapFrame(const textureSet_s &set, std::unordered_map<const kaImage *, uint64_t> &map, uint32_t generation,
              std::vector<classicDomainTextureHandle> &handles) {
	map.clear();
	bool ok = true;
	for (int pass = 0; pass < 2; pass++) {
		for (size_t i = 0; i < set.images.size(); i++) {
			const uint64_t next = (uint64_t(generation) << 32) | (map.size() + 1);
			const uint64_t handle = map.try_emplace(set.images[i].get(), next).first->second;
			if (pass == 0) {
				handles[i] = handle;
			} else {
				ok &= handle == handles[i];
			}
		}
	}
	return ok;
}

// Both give every image the handle of its first registration in this frame.
bool SameHandles(const textureSet_s &set) {
	std::vector<classicDomainTextureHandle> ours(set.images.size()), theirs(set.images.size());
	if (!DomainFrame(set, ours)) {
		return false;
	}
	std::unordered_map<const kaImage *, uint64_t> map;
	map.reserve(set.images.size());
	return MapFrame(set, map, R_ClassicInteractionDomain_TextureGeneration(), theirs) && ours == theirs &&
	       R_ClassicInteractionDomain_MutableState().textures.numEntries == CLASSIC_INTERACTION_MAX_TEXTURES;
}

void BM_InteractionAddTexture_Ours(benchmark::State &state) {
	textureSet_s set;
	if (!BenchRequire(state, SameHandles(set), "the domain and the map disagree on the handles")) {
		return;
	}
	std::vector<classicDomainTextureHandle> handles(set.images.size());
	for (auto _ : state) {
		benchmark::DoNotOptimize(DomainFrame(set, handles));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(set.images.size()));
	R_ClassicInteractionDomain_ResetFrame();
}
BENCHMARK(BM_InteractionAddTexture_Ours)->Unit(benchmark::kMicrosecond);

void BM_InteractionAddTexture_UnorderedMap(benchmark::State &state) {
	textureSet_s set;
	if (!BenchRequire(state, SameHandles(set), "the domain and the map disagree on the handles")) {
		return;
	}
	std::vector<classicDomainTextureHandle> handles(set.images.size());
	std::unordered_map<const kaImage *, uint64_t> map;
	map.reserve(set.images.size());
	uint32_t generation = 1;
	for (auto _ : state) {
		benchmark::DoNotOptimize(MapFrame(set, map, generation, handles));
		benchmark::ClobberMemory();
		generation = ClassicDomain_NextGeneration(generation);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(set.images.size()));
}
BENCHMARK(BM_InteractionAddTexture_UnorderedMap)->Unit(benchmark::kMicrosecond);

} // namespace

// --- stencil walk ---
