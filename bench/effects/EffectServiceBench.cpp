// Servicing and drawing 2000 running looping fountains through the effects manager, beside a plain
// loop over the same defs that only copies each owner's origin and axis into an array: the cost the
// manager, the instance and its segments' particle work add per effect and frame.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

const int EFFECT_COUNT = 2000;
const int FRAME_MSEC = 16;

std::string ReadSource(const char *relative) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + relative, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

struct placement_t {
	kaVec3 origin;
	kaMat3 axis;
};

struct ServiceFixture {
	BenchSavedServices saved;
	ListingMemoryFileSystem fs;
	std::vector<moRenderEffectLocal *> defs;
	viewDef_s view;
	int msec = 1000;
	const char *failure = nullptr;

	ServiceFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &declManagerLocal;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		for (const char *file : {"effects/demo_fountain.fx", "sound/demo.sndshd", "sound/demo/ambient.wav"}) {
			fs.files[file] = ReadSource(file);
		}
		declManagerLocal.Init();
		const kaDecl *fountain = declManagerLocal.FindEffect("effects/demo_fountain", false);
		if (fountain == nullptr) {
			failure = "the demo fountain does not load";
			return;
		}
		for (int i = 0; i < EFFECT_COUNT; i++) {
			moRenderEffectLocal *def = new moRenderEffectLocal;
			def->index = i;
			def->parms.effectDecl = fountain->base;
			def->parms.origin = kaVec3(static_cast<float>(i % 50) * 64.0f, static_cast<float>(i / 50) * 64.0f, 32.0f);
			def->parms.axis = mat3_identity;
			def->parms.looping = true;
			def->parms.effectParm1 = 1.0f;
			for (int p = 0; p < 4; p++) {
				def->parms.materialParms[p] = 1.0f;
			}
			def->startTime = msec;
			// A static model is reused from frame to frame, as the render world keeps it.
			def->effectModel = new kaRenderModelStatic;
			defs.push_back(def);
			if (!vuzLocal.PlayEffect(def, static_cast<float>(msec) * 0.001f)) {
				failure = "the manager refused a fountain";
				return;
			}
		}
		view.request.origin = kaVec3(0.0f, 0.0f, 64.0f);
	}
	~ServiceFixture() {
		for (moRenderEffectLocal *def : defs) {
			vuzLocal.FreeEffect(def);
			delete def->effectModel;
			def->effectModel = nullptr;
			delete def;
		}
		declManagerLocal.Shutdown();
	}

	// One frame of ours: every def serviced at the frame's time and drawn for the view.
	bool Frame() {
		msec += FRAME_MSEC;
		const float now = static_cast<float>(msec) * 0.001f;
		view.shaderTimeSec = now;
		bool allRunning = true;
		for (moRenderEffectLocal *def : defs) {
			def->startTime = msec;
			allRunning &= !vuzLocal.ServiceEffect(def, now, now);
			allRunning &= vuzLocal.RenderEffect(def, &view) == def->effectModel && def->effectModel != nullptr;
		}
		return allRunning;
	}
};

// The baseline: each owner's origin and axis copied out, which the manager does at least.
void CopyPlacements(const std::vector<moRenderEffectLocal *> &defs, std::vector<placement_t> &out) {
	for (size_t i = 0; i < defs.size(); i++) {
		out[i].origin = defs[i]->parms.origin;
		out[i].axis = defs[i]->parms.axis;
	}
}

void BM_EffectService_Ours(benchmark::State &state) {
	// Made for each run: other benchmarks of the program change the services it is built over.
	ServiceFixture f;
	if (!BenchRequire(state, f.failure == nullptr, f.failure != nullptr ? f.failure : "")) {
		return;
	}
	// The answers before any timing: every fountain keeps running, and its bounds are the cube
	// of the declaration's size around its own origin (the def's frame).
	bool sound = f.Frame();
	for (const moRenderEffectLocal *def : f.defs) {
		const moVUZ *e = static_cast<const moVUZ *>(def->effect);
		const float s = e->decl->GetSize();
		sound &= def->effectBounds[0].Compare(kaVec3(-s, -s, -s)) && def->effectBounds[1].Compare(kaVec3(s, s, s));
		sound &= e->origin.Compare(def->parms.origin);
	}
	if (!BenchRequire(state, sound, "a serviced fountain stopped or lost its bounds")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.Frame());
	}
	state.SetItemsProcessed(state.iterations() * EFFECT_COUNT);
}
BENCHMARK(BM_EffectService_Ours)->Unit(benchmark::kMicrosecond);

void BM_EffectService_PlacementCopy(benchmark::State &state) {
	// Made for each run: other benchmarks of the program change the services it is built over.
	ServiceFixture f;
	if (!BenchRequire(state, f.failure == nullptr, f.failure != nullptr ? f.failure : "")) {
		return;
	}
	std::vector<placement_t> out(f.defs.size());
	CopyPlacements(f.defs, out);
	bool same = true;
	for (size_t i = 0; i < f.defs.size(); i++) {
		same &= out[i].origin.Compare(f.defs[i]->parms.origin) && out[i].axis.Compare(f.defs[i]->parms.axis);
	}
	if (!BenchRequire(state, same, "the copy differs from the defs")) {
		return;
	}
	for (auto _ : state) {
		CopyPlacements(f.defs, out);
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * EFFECT_COUNT);
}
BENCHMARK(BM_EffectService_PlacementCopy)->Unit(benchmark::kMicrosecond);

} // namespace
