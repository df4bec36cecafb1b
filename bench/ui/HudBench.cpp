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

// ---- the retained HUD element's frame ----

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/controls/HudElement.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace {

using velmor::ui::HudElement;
using velmor::ui::HudPrimitive;

// 200 quads of the demo HUD's artwork on a grid, each frame moved by a whole pixel and recoloured.
// With tile set they go through the window cache and are batched; without, every moved quad is
// compiled on its own pixel quad and drawn as geometries of its own, as a HUD without either would.
struct HudElementFixture {
	explicit HudElementFixture(bool tile) : tile(tile) {
		std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/hud/artwork.rui", std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		std::vector<velmor::ui::Diagnostic> diagnostics;
		viewport.width = 1280;
		viewport.height = 960;
		std::string error;
		ok = view.LoadDocument(text.str(), "guis/hud/artwork.rui", diagnostics) && view.Layout(viewport, 0.0) &&
		     view.SetHudPresentation({}, viewport, error);
	}
	HudElement &Element() { return *velmor::ui::RuntimeTestAccess::Impl(view).hud; }
	std::vector<HudPrimitive> Primitives(int frame) const {
		static const char *const names[] = {"health-bar", "health-bar-back", "crosshair", "ammo-back"};
		std::vector<HudPrimitive> list(200);
		for (int i = 0; i < 200; i++) {
			HudPrimitive &p = list[static_cast<size_t>(i)];
			p.artwork = names[i % 4];
			const float x = 10.0f + 30.0f * static_cast<float>(i % 20) + static_cast<float>(frame % 2) * 0.5f;
			const float y = 10.0f + 45.0f * static_cast<float>(i / 20);
			const float w = 24.0f, h = i % 4 == 0 ? 8.0f : 24.0f;
			const float corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
			std::copy(&corners[0][0], &corners[0][0] + 8, &p.corners[0][0]);
			p.color[0] = static_cast<float>(frame % 7) / 7.0f;
			p.generated = tile;
		}
		return list;
	}
	bool Frame(int frame) {
		std::string error;
		bool changed = false;
		if (!Element().Prepare(Primitives(frame), &velmor::ui::RuntimeTestAccess::Impl(view).document->Model().root,
		                       viewport.width, viewport.height, statistics, error, changed)) {
			return false;
		}
		Element().Batch();
		if (!tile) {
			// Drawn on their own: every entry's geometries built from its meshes.
			Rml::RenderManager &manager = *Element().GetRenderManager();
			for (HudElement::Entry &e : Element().entries) {
				if (!e.geometries.empty() || e.compiled == nullptr) {
					continue;
				}
				for (size_t m = 0; m < e.compiled->meshes.size(); m++) {
					Rml::Mesh mesh;
					velmor::ui::Append(e.primitive, e.compiled->meshes[m], e.compiled->blends[m], e.offset, mesh);
					e.geometries.push_back(manager.MakeGeometry(std::move(mesh)));
					statistics.uploads++;
				}
			}
		}
		return true;
	}
	// What each entry draws, as the area its triangles cover weighted by their vertex alpha bytes.
	std::vector<double> Coverage() {
		std::vector<double> covered;
		for (const HudElement::Entry &e : Element().entries) {
			Rml::Mesh mesh;
			for (size_t m = 0; e.compiled != nullptr && m < e.compiled->meshes.size(); m++) {
				velmor::ui::Append(e.primitive, e.compiled->meshes[m], e.compiled->blends[m], e.offset, mesh);
			}
			double total = 0.0;
			for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
				const auto &a = mesh.vertices[size_t(mesh.indices[t])], &b = mesh.vertices[size_t(mesh.indices[t + 1])],
				           &c = mesh.vertices[size_t(mesh.indices[t + 2])];
				const double area = std::fabs((b.position.x - a.position.x) * (c.position.y - a.position.y) -
				                              (b.position.y - a.position.y) * (c.position.x - a.position.x)) /
				                    2.0;
				total += area * (a.colour.alpha + b.colour.alpha + c.colour.alpha) / (3.0 * 255.0);
			}
			covered.push_back(total);
		}
		return covered;
	}

	bool tile;
	bool ok = false;
	RecordingRetainedHost host;
	velmor::ui::Runtime view{host};
	velmor::ui::Viewport viewport;
	velmor::ui::RuntimeStatistics statistics;
};

// Both draw the same: per entry, the same covered area within a hundredth of a pixel.
bool SameHudFrames() {
	std::vector<double> answers[2];
	for (int side = 0; side < 2; side++) {
		HudElementFixture fixture(side == 0);
		if (!fixture.ok || !fixture.Frame(0) || !fixture.Frame(1)) {
			return false;
		}
		answers[side] = fixture.Coverage();
	}
	if (answers[0].size() != answers[1].size()) {
		return false;
	}
	for (size_t i = 0; i < answers[0].size(); i++) {
		if (std::fabs(answers[0][i] - answers[1][i]) > 0.01 || answers[0][i] <= 0.0) {
			return false;
		}
	}
	return true;
}

void RunHudElement(benchmark::State &state, bool tile) {
	if (!BenchRequire(state, SameHudFrames(), "the retained HUD frames differ")) {
		return;
	}
	HudElementFixture fixture(tile);
	int frame = 0;
	if (!BenchRequire(state, fixture.ok && fixture.Frame(frame++), "the HUD frame failed")) {
		return;
	}
	const uint64_t uploads = fixture.statistics.uploads;
	for (auto _ : state) {
		benchmark::DoNotOptimize(fixture.Frame(frame++));
	}
	state.counters["uploads_per_frame"] =
	    static_cast<double>(fixture.statistics.uploads - uploads) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void BM_RetainedHudElement_Ours(benchmark::State &state) {
	RunHudElement(state, true);
}
BENCHMARK(BM_RetainedHudElement_Ours);

void BM_RetainedHudElement_Other(benchmark::State &state) {
	RunHudElement(state, false);
}
BENCHMARK(BM_RetainedHudElement_Other);

} // namespace
