// Frame memory beside glibc's heap for the same mixed sizes, and a 1,000-command frame issued and
// completed by the least back end over the server's constant GL (no device).

#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"

namespace {

const int ALLOCS_PER_FRAME = 1024;

const std::vector<int> &MixedSizes() {
	static const std::vector<int> sizes = [] {
		std::mt19937 random(11);
		std::uniform_int_distribution<int> size(16, 4096);
		std::vector<int> out(ALLOCS_PER_FRAME);
		for (int &s : out) {
			s = size(random);
		}
		return out;
	}();
	return sizes;
}

void StartFrameData() {
	BenchStartConsole();
	if (frameData == nullptr) {
		R_InitFrameData();
	}
}

// One frame's blocks, each tagged at its first and last byte once all are taken: none is null and
// none overlaps another.
template <class ALLOC>
bool BlocksApart(const std::vector<int> &sizes, ALLOC alloc, std::vector<void *> &blocks) {
	blocks.resize(sizes.size());
	for (size_t i = 0; i < sizes.size(); i++) {
		blocks[i] = alloc(sizes[i]);
		if (blocks[i] == nullptr) {
			return false;
		}
	}
	for (size_t i = 0; i < sizes.size(); i++) {
		auto *p = static_cast<unsigned char *>(blocks[i]);
		p[0] = p[sizes[i] - 1] = static_cast<unsigned char>(i * 7 + 1);
	}
	for (size_t i = 0; i < sizes.size(); i++) {
		const auto *p = static_cast<const unsigned char *>(blocks[i]);
		const auto tag = static_cast<unsigned char>(i * 7 + 1);
		if (p[0] != tag || p[sizes[i] - 1] != tag) {
			return false;
		}
	}
	return true;
}

// A frame's worth of allocations, then the frame data is recycled as the end of a frame does.
void BM_FrameAlloc_Ours(benchmark::State &state) {
	StartFrameData();
	const std::vector<int> &sizes = MixedSizes();
	std::vector<void *> taken;
	const bool apart = BlocksApart(sizes, [](int size) { return R_FrameAlloc(size); }, taken);
	R_ToggleSmpFrame();
	if (!BenchRequire(state, apart, "frame memory handed out overlapping blocks")) {
		return;
	}
	for (auto _ : state) {
		for (int size : sizes) {
			benchmark::DoNotOptimize(R_FrameAlloc(size));
		}
		R_ToggleSmpFrame();
	}
	state.SetItemsProcessed(state.iterations() * ALLOCS_PER_FRAME);
}
BENCHMARK(BM_FrameAlloc_Ours);

void BM_FrameAlloc_Malloc(benchmark::State &state) {
	const std::vector<int> &sizes = MixedSizes();
	std::vector<void *> blocks(sizes.size());
	const bool apart = BlocksApart(sizes, [](int size) { return std::malloc(static_cast<size_t>(size)); }, blocks);
	for (void *block : blocks) {
		std::free(block);
	}
	if (!BenchRequire(state, apart, "malloc handed out overlapping blocks")) {
		return;
	}
	blocks.assign(sizes.size(), nullptr);
	for (auto _ : state) {
		for (size_t i = 0; i < sizes.size(); i++) {
			blocks[i] = std::malloc(static_cast<size_t>(sizes[i]));
			benchmark::DoNotOptimize(blocks[i]);
		}
		for (void *block : blocks) {
			std::free(block);
		}
	}
	state.SetItemsProcessed(state.iterations() * ALLOCS_PER_FRAME);
}
BENCHMARK(BM_FrameAlloc_Malloc);

// Set-buffer, 998 draw views and the swap, issued and completed: the list built in frame memory,
// walked by the back end, the statistics booked and the frame data rotated.
void BM_Frame_1000Commands(benchmark::State &state) {
	StartFrameData();
	viewDef_s view;
	const auto frame = [&] {
		setBufferCommand_t *set = static_cast<setBufferCommand_t *>(R_GetCommandBuffer(sizeof(setBufferCommand_t)));
		set->commandId = BECMD_SET_BUFFER;
		set->buffer = 0x405;
		set->frameCount = 1;
		for (int i = 0; i < 998; i++) {
			R_AddDrawViewCmd(&view);
		}
		emptyCommand_t *swap = static_cast<emptyCommand_t *>(R_GetCommandBuffer(sizeof(emptyCommand_t)));
		swap->commandId = BECMD_SWAP_BUFFERS;
		R_IssueRenderCommands();
		tr.CompleteBackEndFrame();
	};
	// The back end saw every command of the list.
	frame();
	const bool walked = backEnd.commandCounts[BECOUNT_VIEWS_2D] == 998 && backEnd.commandCounts[BECOUNT_VIEWS_3D] == 0 &&
	                    backEnd.commandCounts[BECOUNT_SET_BUFFER] == 1 && backEnd.commandCounts[BECOUNT_SWAP] == 1;
	if (!BenchRequire(state, walked, "the back end did not walk the whole list")) {
		return;
	}
	for (auto _ : state) {
		frame();
	}
	state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Frame_1000Commands);

} // namespace
