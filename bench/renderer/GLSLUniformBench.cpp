// 10,000 draws of one shared material GLSL program with eight vec4 uniforms, two of them changing at
// every draw, through the stage uniform cache with r_glslSkipRedundantUniforms 1, beside the same
// draws with it 0 (every value uploaded: the honest baseline). The driver's upload is a stand-in
// that copies the values into its own store, so the figures are the engine's side and a floor
// for what a real driver's uploads save.

#include <GL/glew.h>

#include <cstring>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/materials/Material.h"

namespace {

float glslBenchDriverStore[8][4];
int glslBenchUploads = 0;

void GLAPIENTRY GlslBenchUniform4fv(GLint location, GLsizei count, const GLfloat *values) {
	std::memcpy(glslBenchDriverStore[location & 7], values, sizeof(float) * 4 * size_t(count));
	glslBenchUploads++;
	benchmark::ClobberMemory();
}

void GlslBenchDraws(benchmark::State &state, bool skip) {
	BenchStartConsole();
	cvarSystem->SetCVarBool("r_glslSkipRedundantUniforms", skip);
	const PFNGLUNIFORM4FVARBPROC saved = glUniform4fvARB;
	glUniform4fvARB = GlslBenchUniform4fv;

	newShaderStage_t stage = {};
	stage.hasGlslProgram = true;
	auto *entry = new rbSharedGLSLProgram_t;
	entry->key = "glprogs/bench.vs + glprogs/bench.fs #00000000";
	entry->linked = true;
	entry->stageCount = 1;
	stage.glslSharedIndex = rbSharedGLSLPrograms.Append(entry) + 1;

	const float constant[6][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0.5f, 1},
	                              {2, 2, 2, 2},  {0, 0, 0, 1}};
	glslBenchUploads = 0;
	for (auto _ : state) {
		for (int draw = 0; draw < 10000; draw++) {
			const float moving[2][4] = {{float(draw), 0, 0, 1}, {0, float(draw) * 0.5f, 0, 1}};
			RB_GLSLStageUniform(&stage, 0, 4, moving[0]);
			RB_GLSLStageUniform(&stage, 1, 4, moving[1]);
			for (int u = 0; u < 6; u++) {
				RB_GLSLStageUniform(&stage, 2 + u, 4, constant[u]);
			}
		}
	}
	// Every value reached the driver store either way; with the cache only the changed ones travel.
	const bool same = std::memcmp(glslBenchDriverStore[2], constant[0], sizeof(constant[0])) == 0 &&
	                  glslBenchDriverStore[0][0] == 9999.0f;
	BenchRequire(state, same, "the driver store does not hold the last values");
	state.counters["uploads/draw"] =
	    double(glslBenchUploads) / (double(state.iterations()) * 10000.0);
	state.SetItemsProcessed(int64_t(state.iterations()) * 10000);

	RB_FreeGLSLProgram(&stage);
	glUniform4fvARB = saved;
	cvarSystem->SetCVarBool("r_glslSkipRedundantUniforms", true);
}

void BM_GLSLStageUniforms_OursSkipRedundant(benchmark::State &state) {
	GlslBenchDraws(state, true);
}

void BM_GLSLStageUniforms_EveryUpload(benchmark::State &state) {
	GlslBenchDraws(state, false);
}

} // namespace

BENCHMARK(BM_GLSLStageUniforms_OursSkipRedundant)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GLSLStageUniforms_EveryUpload)->Unit(benchmark::kMicrosecond);
