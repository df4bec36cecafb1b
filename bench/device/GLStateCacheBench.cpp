// 10^6 texture and buffer binds, three in four of them binding what GL already holds, through the GL
// state cache beside the same calls made straight to GL. Both runs are checked to leave the same
// bindings (the ones the sequence ends with) before timing. Runs on the program's running device.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "BenchCheck.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/images/ImageStorage.h"

int DeviceBench_RunningDevice();

namespace {

const int bindCalls = 1000000;
const int benchUnits = 8;
const GLenum benchBufferTargets[2] = {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER};

struct bindCall_t {
	bool texture;
	uint8_t slot; // the unit, or the buffer target's index
	GLuint name;
};

struct bindBench_t {
	std::vector<bindCall_t> calls;
	GLuint textures[8] = {};
	GLuint buffers[4] = {};
	GLuint finalTextures[benchUnits] = {};
	GLuint finalBuffers[2] = {};
};

// One call in four binds a new name; the other three bind again what one of the slots holds now.
bindBench_t *BindBench(benchmark::State &state) {
	static bindBench_t *bench = nullptr;
	static int builtOn = 0;
	const int generation = DeviceBench_RunningDevice();
	if (!R_ImageStorageUsesGL() || R_GLStateCache().TextureUnitCount() < benchUnits) {
		state.SkipWithError("no GL context with eight texture units");
		return nullptr;
	}
	if (bench != nullptr && builtOn == generation) {
		return bench;
	}
	bench = new bindBench_t; // a bench of a device shut down went with its context
	builtOn = generation;
	glGenTextures(8, bench->textures);
	for (GLuint name : bench->textures) {
		glBindTexture(GL_TEXTURE_2D, name);
	}
	glBindTexture(GL_TEXTURE_2D, 0);
	glGenBuffers(4, bench->buffers);
	for (GLuint name : bench->buffers) {
		glBindBuffer(GL_COPY_WRITE_BUFFER, name);
	}
	glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
	std::mt19937 random(148u);
	GLuint *textures = bench->finalTextures;
	GLuint *buffers = bench->finalBuffers;
	bench->calls.reserve(bindCalls);
	for (int i = 0; i < bindCalls; i++) {
		const bool texture = random() % 4 != 0;
		const uint8_t slot = static_cast<uint8_t>(texture ? random() % benchUnits : random() % 2);
		GLuint &held = texture ? textures[slot] : buffers[slot];
		if (i % 4 == 0) {
			GLuint next = held;
			while (next == held) {
				next = texture ? bench->textures[random() % 8] : bench->buffers[random() % 4];
			}
			held = next;
		}
		bench->calls.push_back({texture, slot, held});
	}
	return bench;
}

void RunStraight(const bindBench_t &bench) {
	for (const bindCall_t &c : bench.calls) {
		if (c.texture) {
			glActiveTexture(GL_TEXTURE0 + c.slot);
			glBindTexture(GL_TEXTURE_2D, c.name);
		} else {
			glBindBuffer(benchBufferTargets[c.slot], c.name);
		}
	}
}

void RunCached(const bindBench_t &bench, kaGLStateCache &cache) {
	for (const bindCall_t &c : bench.calls) {
		if (c.texture) {
			cache.BindTexture(c.slot, GL_TEXTURE_2D, c.name);
		} else {
			cache.BindBuffer(benchBufferTargets[c.slot], c.name);
		}
	}
}

// What GL holds against the sequence's last bindings; the units and buffers are cleared first so
// a run that binds nothing cannot pass.
void ClearBindings() {
	for (int unit = 0; unit < benchUnits; unit++) {
		glActiveTexture(GL_TEXTURE0 + unit);
		glBindTexture(GL_TEXTURE_2D, 0);
	}
	glActiveTexture(GL_TEXTURE0);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	R_GLStateCache().InvalidateAll("bench");
	// The back end's own record of what each unit holds, which the straight binds went past: left
	// as it was, an image bound later would find its name recorded and skip a bind the unit needs.
	for (trackedTextureUnit &tracked : backEnd.textureUnits) {
		tracked = trackedTextureUnit{};
	}
	backEnd.currentTextureUnit = 0;
}

// Every unit the benchmark bound put back to nothing, in GL and in both records, whichever way the
// benchmark ends, so that the program's other benchmarks find the units as the records say.
struct unboundAfter_t {
	unboundAfter_t() = default;
	unboundAfter_t(const unboundAfter_t &) = delete;
	unboundAfter_t &operator=(const unboundAfter_t &) = delete;
	~unboundAfter_t() { ClearBindings(); }
};

bool HoldsFinalBindings(const bindBench_t &bench) {
	GLint active = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	bool same = true;
	for (int unit = 0; unit < benchUnits; unit++) {
		GLint bound = 0;
		glActiveTexture(GL_TEXTURE0 + unit);
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
		same &= static_cast<GLuint>(bound) == bench.finalTextures[unit];
	}
	glActiveTexture(static_cast<GLenum>(active));
	GLint arrayBuffer = 0, elementBuffer = 0;
	glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
	glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
	R_GLStateCache().InvalidateAll("bench");
	return same && static_cast<GLuint>(arrayBuffer) == bench.finalBuffers[0] &&
	       static_cast<GLuint>(elementBuffer) == bench.finalBuffers[1] && glGetError() == GL_NO_ERROR;
}

void BM_GLStateCacheBinds_Ours(benchmark::State &state) {
	bindBench_t *bench = BindBench(state);
	if (bench == nullptr) {
		return;
	}
	kaGLStateCache &cache = R_GLStateCache();
	const unboundAfter_t unbound;
	ClearBindings();
	RunCached(*bench, cache);
	if (!BenchRequire(state, HoldsFinalBindings(*bench), "the cached binds left other bindings")) {
		return;
	}
	for (auto _ : state) {
		RunCached(*bench, cache);
	}
	state.SetItemsProcessed(state.iterations() * bindCalls);
}
BENCHMARK(BM_GLStateCacheBinds_Ours)->Unit(benchmark::kMillisecond);

void BM_GLStateCacheBinds_Other(benchmark::State &state) {
	bindBench_t *bench = BindBench(state);
	if (bench == nullptr) {
		return;
	}
	const unboundAfter_t unbound;
	ClearBindings();
	RunStraight(*bench);
	if (!BenchRequire(state, HoldsFinalBindings(*bench), "the straight binds left other bindings")) {
		return;
	}
	for (auto _ : state) {
		RunStraight(*bench);
	}
	state.SetItemsProcessed(state.iterations() * bindCalls);
}
BENCHMARK(BM_GLStateCacheBinds_Other)->Unit(benchmark::kMillisecond);

} // namespace
