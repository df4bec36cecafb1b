// The demo's first view in its flat copy (flat diffuse materials and lights, as the client tests draw
// it, r_shadows 0, which the modern path can own) drawn through the render system at 640 x 480 with r_rendererModernVisible
// 1, beside the same frames drawn by the classic back end. Before timing, the modern frame must have
// owned the view (the ownership table armed, the frame composed, nothing failed closed) and its
// window must equal the classic one within the composition's bounds (mean difference at most 0.5,
// largest 4 per channel). Each frame ends with the swap and a glFinish. Needs a display:
// scripts/bench runs this program under one Xvfb of its own.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "BenchCheck.h"
#include "LitRoomScene.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

using namespace litRoomScene;

// The cvars a benchmark runs under, put back when it ends.
struct modernVisibleSettings_t {
	explicit modernVisibleSettings_t(bool modern) {
		for (const char *name : {"r_rendererModernVisible", "r_shadows", "r_screenFraction", "r_lightScale"}) {
			saved.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		Apply(modern);
	}
	~modernVisibleSettings_t() {
		for (const auto &[name, value] : saved) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
	}
	static void Apply(bool modern) {
		cvarSystem->SetCVarBool("r_rendererModernVisible", modern);
		cvarSystem->SetCVarInteger("r_shadows", 0);
		cvarSystem->SetCVarInteger("r_screenFraction", 100);
		// The classic lighting view needs a light scale of exactly 1; then the modern frame shows the
		// accumulated interactions the classic passes drew.
		cvarSystem->SetCVarInteger("r_lightScale", 1);
	}
	std::vector<std::pair<std::string, std::string>> saved;
};

// An 8 x 8 (or larger) uncompressed TGA of one colour, rows from the bottom.
std::vector<unsigned char> SolidTga(int size, unsigned char r, unsigned char g, unsigned char b) {
	std::vector<unsigned char> tga(18, 0);
	tga[2] = 2;
	tga[12] = static_cast<unsigned char>(size);
	tga[14] = static_cast<unsigned char>(size);
	tga[16] = 24;
	for (int i = 0; i < size * size; i++) {
		tga.insert(tga.end(), {b, g, r});
	}
	return tga;
}

// The flat copy the client tests draw (tests/apps/FlatRoomDemo.h), made in this process for as long
// as the object lives: every world material a flat diffuse one (the PBR panel the plain wall, the arch
// without its glow), the lights' materials flat and white inside their boxes, so that the modern path
// can own the frame. The materials are parsed again in place; the old texts come back at the end.
struct flatCopy_t {
	explicit flatCopy_t(litRoomBench_t &room) : room(room) {
		const struct {
			const char *name;
			int size;
			unsigned char rgb[3];
		} images[] = {{"textures/flat/floor.tga", 8, {100, 110, 120}},
		              {"textures/flat/wall.tga", 8, {120, 100, 90}},
		              {"textures/flat/ceiling.tga", 8, {90, 120, 100}},
		              {"lights/flat.tga", 64, {255, 255, 255}}};
		for (const auto &image : images) {
			const std::vector<unsigned char> tga = SolidTga(image.size, image.rgb[0], image.rgb[1], image.rgb[2]);
			fileSystem->WriteFile(image.name, tga.data(), static_cast<int>(tga.size()));
		}
		const std::string light = "{\n\tlightFalloffImage lights/flat\n\t{\n\t\tmap lights/flat\n\t\tcolored\n\t\tzeroClamp\n\t}\n}\n";
		const auto diffuse = [](const char *image, const char *extra) {
			return std::string("{\n") + extra + "\tdiffusemap " + image + "\n\tbumpmap _flat\n}\n";
		};
		const std::pair<const char *, std::string> flat[] = {
		    {"textures/demo/floor", diffuse("textures/flat/floor", "")},
		    {"textures/demo/wall", diffuse("textures/flat/wall", "")},
		    {"textures/demo/pbr_panel", diffuse("textures/flat/wall", "")},
		    {"textures/demo/ceiling", diffuse("textures/flat/ceiling", "")},
		    {"textures/demo/arch", diffuse("textures/flat/wall", "\tnoShadows\n")},
		    {"lights/defaultPointLight", light},
		    {"lights/defaultProjectedLight", light},
		    {"lights/demo/round", light},
		};
		for (const auto &[name, body] : flat) {
			kaMaterial *material = const_cast<kaMaterial *>(declManager->FindMaterial(name, false));
			if (!room.loaded || material == nullptr) {
				continue;
			}
			std::string old(static_cast<size_t>(material->GetTextLength()) + 1, '\0');
			material->GetText(old.data());
			old.resize(static_cast<size_t>(material->GetTextLength()));
			changed.emplace_back(material, old);
			SetMaterialText(material, std::string(name) + "\n" + body);
		}
		Rebuild();
	}
	~flatCopy_t() {
		for (const auto &[material, text] : changed) {
			SetMaterialText(material, text);
		}
		Rebuild();
	}
	flatCopy_t(const flatCopy_t &) = delete;
	flatCopy_t &operator=(const flatCopy_t &) = delete;
	static void SetMaterialText(kaMaterial *material, const std::string &text) {
		material->SetText(text.c_str());
		material->FreeData();
		material->Parse(text.c_str(), static_cast<int>(text.size()));
	}
	void Rebuild() {
		if (!changed.empty()) {
			static_cast<kaRenderWorldLocal *>(room.world)->FreeInteractions();
		}
	}
	litRoomBench_t &room;
	std::vector<std::pair<kaMaterial *, std::string>> changed;
};

// The second frame under the setting (the first may load what the view needs).
std::vector<unsigned char> DrawAndRead(litRoomBench_t &room, bool modern) {
	modernVisibleSettings_t::Apply(modern);
	DrawOurs(room);
	DrawOurs(room);
	return LitRoomReadWindow();
}

bool ModernOwnsAnEqualFrame(benchmark::State &state, litRoomBench_t &room) {
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return false;
	}
	const std::vector<unsigned char> classic = DrawAndRead(room, false);
	const std::vector<unsigned char> modern = DrawAndRead(room, true);
	const modernGLExecutorStats_s &s = R_ModernGLExecutor_Stats();
	const bool owned = rg_modernGLPassOwnership.armed && s.modernVisible.composedFlag &&
	                   s.modernPassOwnership.failClosed == 0;
	double sum = 0;
	int worst = 0;
	std::vector<long> histogram(256, 0);
	for (size_t i = 0; i < classic.size(); i += 4) {
		for (int c = 0; c < 3; c++) {
			const int d = std::abs(int(classic[i + c]) - int(modern[i + c]));
			sum += d;
			worst = std::max(worst, d);
			histogram[d]++;
		}
	}
	const double channels = double(classic.size()) / 4.0 * 3.0;
	const double mean = sum / channels;
	// The 99.9th percentile of the channel differences.
	int p999 = 0;
	for (long below = 0; p999 < 255 && (below += histogram[p999]) < 0.999 * channels;) {
		p999++;
	}
	long over4 = 0;
	for (int d = 5; d < 256; d++) {
		over4 += histogram[d];
	}
	state.counters["armed"] = rg_modernGLPassOwnership.armed ? 1 : 0;
	state.counters["meanDiff"] = mean;
	state.counters["worstDiff"] = worst;
	state.counters["lit"] = LitRoomLitShare(classic);
	if (!BenchRequire(state, owned, (std::string("the modern path did not own the frame: ") + s.status + " / " +
	                                 rg_modernGLPassOwnership.reason + " / blocker '" + s.blocker + "'")
	                                    .c_str())) {
		return false;
	}
	const std::string figures = "mean " + std::to_string(mean) + " p99.9 " + std::to_string(p999) + " worst " +
	                            std::to_string(worst) + " over4 " + std::to_string(over4) + " lit " +
	                            std::to_string(LitRoomLitShare(classic));
	return BenchRequire(state, mean <= 0.5 && worst <= 4 && LitRoomLitShare(classic) > 0.6,
	                    ("the modern window differs from the classic one: " + figures).c_str());
}

void MvDraw(benchmark::State &state, bool modern) {
	litRoomBench_t &room = LitRoom();
	flatCopy_t flat(room);
	modernVisibleSettings_t settings(modern);
	if (!ModernOwnsAnEqualFrame(state, room)) {
		return;
	}
	modernVisibleSettings_t::Apply(modern);
	DrawOurs(room);
	for (auto _ : state) {
		DrawOurs(room);
	}
}

void BM_ModernVisibleFirstView_Modern(benchmark::State &state) { MvDraw(state, true); }
BENCHMARK(BM_ModernVisibleFirstView_Modern)->Unit(benchmark::kMillisecond);

void BM_ModernVisibleFirstView_Classic(benchmark::State &state) { MvDraw(state, false); }
BENCHMARK(BM_ModernVisibleFirstView_Classic)->Unit(benchmark::kMillisecond);

} // namespace
