// The modern shader library's start on the running device (all fourteen kinds at every version the
// context offers: 56 programs on llvmpipe's GL 4.5) beside the floor: compiling and linking the
// same texts with no reflection, checks or unit set-up.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/modern/shaders/ShaderLibraryText.h"
#include "renderer/system/RenderSystemLocal.h"

int DeviceBench_RunningDevice();

namespace {

renderFeatureSet_s AllFeatures() {
	renderFeatureSet_s f{};
	f.modern = f.shaderLibrary = f.gl41 = f.gpuDriven = f.lowOverhead = true;
	return f;
}

struct texts_s {
	std::string vertex, fragment;
};

// The vertex and fragment texts of every program the library builds, assembled as it assembles them.
std::vector<texts_s> LibraryTexts() {
	int versions[4];
	const int count = R_ModernGLShaderLibrary_ChooseVersions(glConfig.backendCaps, AllFeatures(), versions);
	std::vector<texts_s> texts;
	static char body[MODERN_GL_SHADER_SOURCE_BYTES];
	for (int v = 0; v < count; v++) {
		for (int kind = 0; kind < MGSP_KIND_COUNT; kind++) {
			const std::string version = "#version " + std::to_string(versions[v]) + "\n";
			texts_s t;
			t.vertex = version + (kind == MGSP_DEFERRED_LIGHT_RESOLVE ? R_ModernGLShaderText_FullscreenVertex()
			                                                          : R_ModernGLShaderText_CommonVertex(versions[v] >= 430));
			R_ModernGLShaderLibrary_BuildFragmentBody(versions[v], modernGLShaderProgramKind_t(kind), body);
			const std::string b(body);
			const size_t line = b.find('\n') + 1;
			t.fragment = b.substr(0, line) + R_ModernGLShaderText_PBRBlock() + b.substr(line);
			texts.push_back(t);
		}
	}
	return texts;
}

GLuint Compile(GLenum type, const std::string &text) {
	const GLuint shader = glCreateShader(type);
	const char *source = text.c_str();
	glShaderSource(shader, 1, &source, nullptr);
	glCompileShader(shader);
	return shader;
}

void BM_ShaderLibraryInit(benchmark::State &state) {
	DeviceBench_RunningDevice();
	for (auto _ : state) {
		R_ModernGLShaderLibrary_Init(glConfig.backendCaps, AllFeatures());
		const modernGLShaderLibraryStats_s &s = R_ModernGLShaderLibrary_Stats();
		if (!BenchRequire(state, s.available && s.programs == 56, "the library did not build its 56 programs")) {
			break;
		}
	}
	// The library stays built: the benchmarks after this one draw with the running device's
	// programs, and a library shut down here left them none.
}
BENCHMARK(BM_ShaderLibraryInit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShaderLibraryCompileAndLinkOnly(benchmark::State &state) {
	DeviceBench_RunningDevice();
	const std::vector<texts_s> texts = LibraryTexts();
	for (auto _ : state) {
		int linked = 0;
		for (const texts_s &t : texts) {
			const GLuint vs = Compile(GL_VERTEX_SHADER, t.vertex);
			const GLuint fs = Compile(GL_FRAGMENT_SHADER, t.fragment);
			const GLuint program = glCreateProgram();
			glAttachShader(program, vs);
			glAttachShader(program, fs);
			glLinkProgram(program);
			GLint ok = 0;
			glGetProgramiv(program, GL_LINK_STATUS, &ok);
			linked += ok != 0 ? 1 : 0;
			glDetachShader(program, vs);
			glDetachShader(program, fs);
			glDeleteShader(vs);
			glDeleteShader(fs);
			glDeleteProgram(program);
		}
		if (!BenchRequire(state, linked == 56, "the texts did not link into 56 programs")) {
			break;
		}
	}
}
BENCHMARK(BM_ShaderLibraryCompileAndLinkOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
