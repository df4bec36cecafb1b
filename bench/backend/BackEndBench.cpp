// The classic back end over the recording GL layer (no device): GL_State over 10,000 stage words
// beside the same words with every group's calls made unconditionally, and one 1,000-command list
// walked over the stand-ins.

#include <GL/glew.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "backend/BackEndBenchEngine.h"
#include "QuietCommon.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "platform/Sys.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/recgl/RecordingGL.h"

namespace {

backEndBenchEngine_t &Engine() {
	return BackEndBenchEngine();
}

/*
	GL_State
*/

// Words of the kinds materials and passes use: opaque, blended, additive, filters, depth fills,
// equal-depth interactions, 2D, perforated alpha tests, and the retained interface's rule.
const int stageWords[] = {
    0x00000000, 0x00000065, 0x00000020, 0x00000003, 0x00000103, 0x00001F00, 0x00020120,
    0x00010065, 0x40000000, 0x00000165, 0x00040065, 0x00020165, 0x00002000, 0x20000100,
};

// 10,000 words, a new one about every fourth.
const std::vector<int> &RecordedWords() {
	static const std::vector<int> words = [] {
		std::mt19937 random(147);
		std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(stageWords) / sizeof(stageWords[0])) - 1);
		std::vector<int> out;
		int current = 0;
		for (int i = 0; i < 10000; i++) {
			if (random() % 4 == 0) {
				int next;
				do {
					next = stageWords[pick(random)];
				} while (next == current);
				current = next;
			}
			out.push_back(current);
		}
		return out;
	}();
	return words;
}

int Changes(const std::vector<int> &words) {
	int n = 0;
	for (size_t i = 1; i < words.size(); i++) {
		n += words[i] != words[i - 1] ? 1 : 0;
	}
	return n;
}

GLenum SrcFactor(int bits) {
	static const GLenum factors[16] = {GL_ONE, GL_ZERO, 0, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
	                                   GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
	                                   GL_SRC_ALPHA_SATURATE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR};
	return factors[bits & 0xF];
}

GLenum DstFactor(int bits) {
	static const GLenum factors[16] = {GL_ZERO, 0, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
	                                   GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
	return factors[(bits >> 4) & 0xF];
}

// The baseline: no tracked word, every group's calls for every word.
void ApplyEveryGroup(int bits) {
	glDepthFunc((bits & GLS_DEPTH_EQUAL) != 0 ? GL_EQUAL : (bits & GLS_DEPTH_ALWAYS) != 0 ? GL_ALWAYS : GL_LEQUAL);
	if ((bits & GLS_RETAINED_ALPHA) != 0) {
		glBlendFuncSeparate(SrcFactor(bits), DstFactor(bits), GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
	} else {
		glBlendFunc(SrcFactor(bits), DstFactor(bits));
	}
	glDepthMask((bits & GLS_NO_DEPTH_WRITE) != 0 ? GL_FALSE : GL_TRUE);
	glColorMask((bits & GLS_NO_RED) == 0, (bits & GLS_NO_GREEN) == 0, (bits & GLS_NO_BLUE) == 0,
	            (bits & GLS_NO_ALPHA) == 0);
	glPolygonMode(GL_FRONT_AND_BACK, (bits & GLS_LINE_MODE) != 0 ? GL_LINE : GL_FILL);
	switch (bits & GLS_ALPHA_TEST_BITS) {
		case 0: glDisable(GL_ALPHA_TEST); break;
		case GLS_ALPHA_TEST_EQ_255: glEnable(GL_ALPHA_TEST); glAlphaFunc(GL_EQUAL, 1.0f); break;
		case GLS_ALPHA_TEST_LT_128: glEnable(GL_ALPHA_TEST); glAlphaFunc(GL_LESS, 0.5f); break;
		case GLS_ALPHA_TEST_GE_128: glEnable(GL_ALPHA_TEST); glAlphaFunc(GL_GEQUAL, 0.5f); break;
		default: break;
	}
}

// What the recorded calls leave GL in: the last value each state call set.
struct glEffect_t {
	std::vector<double> depthFunc, blend, depthMask, colorMask, polygonMode, alphaTest, alphaFunc;
	bool operator==(const glEffect_t &o) const {
		return depthFunc == o.depthFunc && blend == o.blend && depthMask == o.depthMask && colorMask == o.colorMask &&
		       polygonMode == o.polygonMode && alphaTest == o.alphaTest && alphaFunc == o.alphaFunc;
	}
};

glEffect_t EffectOfCalls() {
	glEffect_t e;
	for (const recGLCall_t &call : recGL::Calls()) {
		std::vector<double> args;
		for (int a = 0; a < call.numArgs; a++) {
			args.push_back(call.Number(a));
		}
		const std::string name = call.name;
		if (name == "glDepthFunc") e.depthFunc = args;
		if (name == "glBlendFunc") e.blend = {args[0], args[1], args[0], args[1]};
		if (name == "glBlendFuncSeparate") e.blend = args;
		if (name == "glDepthMask") e.depthMask = args;
		if (name == "glColorMask") e.colorMask = args;
		if (name == "glPolygonMode") e.polygonMode = args;
		if ((name == "glEnable" || name == "glDisable") && args[0] == GL_ALPHA_TEST) e.alphaTest = {name == "glEnable" ? 1.0 : 0.0};
		if (name == "glAlphaFunc") e.alphaFunc = args;
	}
	return e;
}

// Both give GL the same final state, and ours ends on the last word.
bool SameEffect() {
	const std::vector<int> &words = RecordedWords();
	recGL::Reset();
	for (int word : words) {
		ApplyEveryGroup(word);
	}
	const glEffect_t baseline = EffectOfCalls();
	const size_t baselineCalls = recGL::Calls().size();
	recGL::Reset();
	GL_ClearStateDelta();
	for (int word : words) {
		GL_State(word);
	}
	const glEffect_t ours = EffectOfCalls();
	const bool fewer = recGL::Calls().size() < baselineCalls;
	recGL::Reset();
	return ours == baseline && fewer && backEnd.glStateBits == words.back() && !baseline.blend.empty();
}

void BM_GLState_10000Words_Ours(benchmark::State &state) {
	Engine();
	const std::vector<int> &words = RecordedWords();
	if (!BenchRequire(state, Changes(words) > 2000 && Changes(words) < 3000, "not about one change in four") ||
	    !BenchRequire(state, SameEffect(), "GL_State leaves GL in another state than every group's calls")) {
		return;
	}
	for (auto _ : state) {
		recGL::Clear();
		GL_ClearStateDelta();
		for (int word : words) {
			GL_State(word);
		}
		benchmark::DoNotOptimize(recGL::Calls().data());
	}
	recGL::Reset();
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_GLState_10000Words_Ours);

void BM_GLState_10000Words_EveryGroup(benchmark::State &state) {
	Engine();
	const std::vector<int> &words = RecordedWords();
	if (!BenchRequire(state, SameEffect(), "GL_State leaves GL in another state than every group's calls")) {
		return;
	}
	for (auto _ : state) {
		recGL::Clear();
		for (int word : words) {
			ApplyEveryGroup(word);
		}
		benchmark::DoNotOptimize(recGL::Calls().data());
	}
	recGL::Reset();
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_GLState_10000Words_EveryGroup);

/*
	A 1,000-command list
*/

// Set-buffer, 998 draw views and the swap, walked by the back end over the stand-ins: the start
// state of the list, the walk, its timers and counts, and the frame end.
void BM_BackEnd_1000Commands(benchmark::State &state) {
	Engine();
	viewDef_s view;
	setBufferCommand_t set = {};
	set.commandId = BECMD_SET_BUFFER;
	set.buffer = GL_BACK;
	set.frameCount = 1;
	std::vector<drawViewCommand_t> views(998);
	emptyCommand_t swap = {};
	swap.commandId = BECMD_SWAP_BUFFERS;
	emptyCommand_t *previous = &set;
	for (drawViewCommand_t &draw : views) {
		draw = {};
		draw.commandId = BECMD_DRAW_VIEW;
		draw.viewDef = &view;
		previous->next = &draw;
		previous = &draw;
	}
	previous->next = &swap;
	recGL::Reset();
	RB_ExecuteBackEndCommands(&set);
	const bool walked = backEnd.commandCounts[BECOUNT_VIEWS_2D] == 998 && backEnd.commandCounts[BECOUNT_VIEWS_3D] == 0 &&
	                    backEnd.commandCounts[BECOUNT_SET_BUFFER] == 1 && backEnd.commandCounts[BECOUNT_SWAP] == 1 &&
	                    recGL::Count("glDrawBuffer") == 1 && recGL::Count("GLimp_SwapBuffers") == 1;
	if (!BenchRequire(state, walked, "the back end did not walk the whole list")) {
		return;
	}
	for (auto _ : state) {
		recGL::Clear();
		RB_ExecuteBackEndCommands(&set);
	}
	recGL::Reset();
	state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BackEnd_1000Commands)->Unit(benchmark::kMicrosecond);

} // namespace
