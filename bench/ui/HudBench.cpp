// The remastered HUD's state forwarding over a frame of 200 declared values of which 20 changed,
// beside the same forwarding converting every value every frame (the change cache off); and the
// HUD settings cvars looked up by name on each read, beside a kept pointer.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"
#include "ui/hud/LegacyHudLayout.h"
#include "ui/hud/RemasteredHudImpl.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/retained/RetainedStandIn.h"

namespace {

QuietCommon quiet;

// The console's systems for the cvar benchmarks, started once for the program.
void StartConsole() {
	kaLib::common = &quiet;
	common = &quiet;
	if (!cvarSystem->IsInitialized()) {
		cmdSystem->Init();
		cvarSystem->Init();
		kaLib::cvarSystem = cvarSystem;
	}
}

struct Frame {
	std::vector<std::string> keys;
	std::vector<std::string> values[2]; // two frames that differ in every tenth value
};

Frame MakeFrame(velmor::ui::DocumentModel &model) {
	using Type = velmor::ui::DocumentModel::StateType;
	Frame frame;
	for (int i = 0; i < 200; i++) {
		const Type type = i % 3 == 0 ? Type::Number : (i % 3 == 1 ? Type::Bool : Type::String);
		std::string key = "player_state_" + std::to_string(i) + (i % 7 == 0 ? "_icon" : "");
		model.states.push_back({key, type, "", ""});
		frame.keys.push_back(key);
		const std::string base = type == Type::Number ? std::to_string(i * 1.25) :
			(type == Type::Bool ? "true" : (i % 7 == 0 ? "gfx/guis/hud/icons/gun_" + std::to_string(i) + "_colored.tga" :
				"^3Status ^ikUSE " + std::to_string(i)));
		frame.values[0].push_back(base);
		frame.values[1].push_back(i % 10 == 0 ? base + "1" : base);
	}
	return frame;
}

struct Fixture {
	velmor::ui::DocumentModel model;
	Frame frame = MakeFrame(model);
	kaUserInterfaceRetained doc{false};
	kaRemasteredHud::Impl hud;
	Fixture() {
		hud.ReadTypes(model);
		hud.ui = &doc;
	}
	~Fixture() { hud.ui = nullptr; }
	void Run(int n, bool cache) {
		const std::vector<std::string> &values = frame.values[n & 1];
		for (size_t i = 0; i < frame.keys.size(); i++) {
			if (!cache) {
				hud.values[frame.keys[i]].known = false;
			}
			hud.Forward(frame.keys[i].c_str(), values[i].c_str());
		}
	}
};

bool SameStates(Fixture &a, Fixture &b) {
	for (const std::string &key : a.frame.keys) {
		if (std::string(a.doc.GetStateString(key.c_str(), "?")) != b.doc.GetStateString(key.c_str(), "!")) {
			return false;
		}
	}
	return true;
}

void BM_RemasteredHudForward_Ours(benchmark::State &state) {
	StartConsole();
	Fixture ours;
	Fixture other;
	for (int n = 0; n < 3; n++) {
		ours.Run(n, true);
		other.Run(n, false);
	}
	if (!BenchRequire(state, SameStates(ours, other), "the forwarded states differ")) {
		return;
	}
	int n = 0;
	for (auto _ : state) {
		ours.Run(n++, true);
	}
	state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RemasteredHudForward_Ours);

void BM_RemasteredHudForward_Other(benchmark::State &state) {
	StartConsole();
	Fixture other;
	int n = 0;
	for (auto _ : state) {
		other.Run(n++, false);
	}
	state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RemasteredHudForward_Other);

void BM_HudCVarRead_Ours(benchmark::State &state) {
	StartConsole();
	cvarSystem->SetCVarString("ui_hudScale", "1.25");
	const kaCVar *kept = cvarSystem->Find("ui_hudScale");
	if (!BenchRequire(state, kept != nullptr && HudCVar(HUD_CVAR_SCALE) == kept, "the lookup finds another cvar")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(HudCVar(HUD_CVAR_SCALE)->GetFloat());
	}
}
BENCHMARK(BM_HudCVarRead_Ours);

void BM_HudCVarRead_Other(benchmark::State &state) {
	StartConsole();
	cvarSystem->SetCVarString("ui_hudScale", "1.25");
	const kaCVar *kept = cvarSystem->Find("ui_hudScale");
	for (auto _ : state) {
		benchmark::DoNotOptimize(kept->GetFloat());
	}
}
BENCHMARK(BM_HudCVarRead_Other);

} // namespace
