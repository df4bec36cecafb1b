// The remastered HUD's state forwarding over a frame of 200 declared values of which 20 changed,
// beside the same forwarding converting every value every frame (the change cache off); the
// HUD settings cvars looked up by name on each read, beside a kept pointer; and the retained HUD's
// cached material resolution beside resolving every primitive afresh.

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
#include "ui/hud/RetainedHud.h"
#include "ui/manager/UserInterfaceLocal.h"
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
	enum class Type { Number, Bool, String };
	Frame frame;
	for (int i = 0; i < 200; i++) {
		const Type type = i % 3 == 0 ? Type::Number : (i % 3 == 1 ? Type::Bool : Type::String);
		std::string key = "player_state_" + std::to_string(i) + (i % 7 == 0 ? "_icon" : "");
		// A declaration's type is its initial value's alternative.
		velmor::ui::StateValue &initial = model.state[key].initial;
		if (type == Type::Number) {
			initial = 0.0;
		} else if (type == Type::Bool) {
			initial = false;
		} else {
			initial = std::string();
		}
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

// ---- the retained HUD's material resolution ----
// A steady frame of 200 primitives over 40 materials of a 200-entry coverage registry, drawn
// through a view that takes the presentation: with the per-HUD mapping cache (ours) beside the
// same draw with the cache emptied before every frame, so every primitive normalises its name and
// searches the catalog.

namespace {

std::vector<velmor::ui::HudPrimitive> retainedBenchPresented;

bool RetainedBenchViewport(velmor::ui::Viewport &viewport) {
	viewport = velmor::ui::Viewport();
	viewport.width = 1920;
	viewport.height = 1080;
	return true;
}

struct RetainedFixture {
	std::vector<velmor::ui::HudPrimitive> frame;
	kaRetainedHud hud;
	RetainedFixture() {
		StartConsole();
		retainedViewServices_t &s = RetainedUI_ViewServices();
		s.prepareView = [](retainedUIView_t *) { return true; };
		s.drawViewRoot = [](retainedUIView_t *, const velmor::ui::Viewport &) { return true; };
		s.setHudPresentation = [](retainedUIView_t *, std::vector<velmor::ui::HudPrimitive> &&primitives,
		                          const velmor::ui::Viewport &, std::string &) {
			retainedBenchPresented = std::move(primitives);
			return true;
		};
		RetainedUI_DefaultViewportQuery() = RetainedBenchViewport;
		std::string registry = R"({"version": 1, "materials": {)";
		for (int i = 0; i < 200; i++) {
			registry += (i > 0 ? "," : "") + std::string("\"GFX/Guis/HUD/Element_") + std::to_string(i) + "\": \"art" +
			            std::to_string(i) + "\"";
		}
		registry += R"(}, "images": ["gfx/guis/hud/icons/ammo"]})";
		kaRetainedHud::Impl &impl = hud.Internals();
		// An artwork document the catalog accepts (one it refuses leaves the catalog empty).
		static const std::string artwork =
		    R"({"format": "retained-ui", "version": 1, "id": "velmor.hud-artwork", "canvas": {"height": 480, )"
		    R"("minWidth": 640}, "root": {"id": "artwork", "type": "group", "children": []}})";
		impl.catalog = kaRetainedHud::BuildCatalog(registry, artwork, 0);
		impl.prepared = true;
		static char token;
		impl.view = reinterpret_cast<retainedUIView_t *>(&token);
		for (int i = 0; i < 200; i++) {
			velmor::ui::HudPrimitive p;
			p.material = i % 5 == 0 ? "gfx/guis/hud/icons/ammo" : va("gfx/guis/hud/element_%d", (i * 7) % 40);
			frame.push_back(p);
		}
	}
	~RetainedFixture() {
		hud.Internals().view = nullptr;
		RetainedUI_ViewServices() = retainedViewServices_t{};
		RetainedUI_DefaultViewportQuery() = nullptr;
	}
	bool Run(bool cache) {
		if (!cache) {
			hud.Internals().mappings.clear();
		}
		std::vector<velmor::ui::HudPrimitive> copy = frame;
		return hud.Draw("bench", std::move(copy));
	}
};

std::vector<std::string> RetainedPresented() {
	std::vector<std::string> out;
	for (const velmor::ui::HudPrimitive &p : retainedBenchPresented) {
		out.push_back(std::string(p.material.c_str()) + "|" + p.artwork.c_str());
	}
	return out;
}

} // namespace

static void BM_RetainedHudResolve_Ours(benchmark::State &state) {
	RetainedFixture fixture;
	if (!BenchRequire(state, fixture.Run(false), "the uncached draw fails")) {
		return;
	}
	const std::vector<std::string> expected = RetainedPresented();
	if (!BenchRequire(state, fixture.Run(true) && fixture.Run(true) && RetainedPresented() == expected,
	                  "the cached draw presents otherwise than the uncached one")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(fixture.Run(true));
	}
}
BENCHMARK(BM_RetainedHudResolve_Ours);

static void BM_RetainedHudResolve_Other(benchmark::State &state) {
	RetainedFixture fixture;
	if (!BenchRequire(state, fixture.Run(false), "the uncached draw fails")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(fixture.Run(false));
	}
}
BENCHMARK(BM_RetainedHudResolve_Other);

// ---- the legacy HUD's per-frame publication ----

namespace {

// A main HUD with a game's worth of state, the layout published once.
struct PublishFixture {
	kaUserInterfaceLocal gui{false};
	PublishFixture() {
		gui.SetSourceFile("guis/hud.gui");
		for (int i = 0; i < 200; i++) {
			gui.SetStateString(("player_state_" + std::to_string(i)).c_str(), std::to_string(i).c_str());
		}
		gui.PublishLegacyHud(106.666641f, 0.0f);
	}
	// One frame: with resend, the publication is forgotten first, as a redraw that re-sent it every
	// frame would behave.
	void Frame(bool resend) {
		if (resend) {
			gui.ResetHudPresentation(false);
		}
		gui.PublishLegacyHud(106.666641f, 0.0f);
	}
};

bool SamePublication(const PublishFixture &a, const PublishFixture &b) {
	const kaDict &x = a.gui.State();
	const kaDict &y = b.gui.State();
	if (x.GetNumKeyVals() != y.GetNumKeyVals()) {
		return false;
	}
	for (int i = 0; i < x.GetNumKeyVals(); i++) {
		const kaKeyValue *other = y.FindKey(x.GetKeyVal(i)->Key().c_str());
		if (other == nullptr || other->Value().Cmp(x.GetKeyVal(i)->Value().c_str()) != 0) {
			return false;
		}
	}
	return a.gui.LegacyEdgesPublished() && b.gui.LegacyEdgesPublished();
}

void BM_LegacyHudPublish_Ours(benchmark::State &state) {
	StartConsole();
	cvarSystem->SetCVarString("ui_hudLayout", "1");
	PublishFixture ours;
	PublishFixture other;
	ours.Frame(false);
	other.Frame(true);
	if (!BenchRequire(state, SamePublication(ours, other), "the published states differ")) {
		return;
	}
	for (auto _ : state) {
		ours.Frame(false);
	}
}
BENCHMARK(BM_LegacyHudPublish_Ours);

void BM_LegacyHudPublish_Other(benchmark::State &state) {
	StartConsole();
	cvarSystem->SetCVarString("ui_hudLayout", "1");
	PublishFixture other;
	for (auto _ : state) {
		other.Frame(true);
	}
}
BENCHMARK(BM_LegacyHudPublish_Other);

} // namespace
