// The demo's first view in its flat copy (flat diffuse materials and lights, as the client tests draw
// it, r_shadows 0, which the modern path can own) drawn through the render system at 640 x 480 with r_rendererModernVisible
// 1, beside the same frames drawn by the classic back end. Before timing, the modern frame must have
// owned the view (the ownership table armed, the frame composed, nothing failed closed) and its
// window must equal the classic one within the composition's bounds (mean difference at most 0.5,
// 99.9th percentile at most 2, largest 4 per channel), both equal to the lit room's ray cast, on the
// pixels the ray cast leaves unmasked (modern_visible_windows.py). Each frame ends with the swap and a
// glFinish. Needs a display: scripts/bench runs this program under one Xvfb of its own.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BenchCheck.h"
#include "BenchPaths.h"
#include "LitRoomScene.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/system/metrics/RendererMetrics.h"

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
	// The lights keep the falloff and projection images they derived when they were added, so freeing
	// the interactions alone would light the flat copy through the old images: derive everything again.
	void Rebuild() {
		if (!changed.empty()) {
			room.world->RegenerateWorld();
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

// The two windows against each other and against the ray cast, from modern_visible_windows.py; -1
// where its lines are missing.
struct windowCheck_t {
	double mean = -1, p999 = -1;
	int worst = -1, whole = -1;
	long pixels = -1;
	long unmasked[2] = {-1, -1}, within[2] = {-1, -1};
	int referenceWorst[2] = {-1, -1};
	std::string text;
};

// A shell word holding text as it is.
std::string Quoted(const std::string &text) {
	std::string quoted = "'";
	for (const char c : text) {
		quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
	}
	return quoted + "'";
}

bool WriteWindow(const std::string &path, const std::vector<unsigned char> &pixels) {
	FILE *file = std::fopen(path.c_str(), "wb");
	if (file == nullptr) {
		return false;
	}
	const bool written = std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
	return std::fclose(file) == 0 && written;
}

windowCheck_t CompareWindows(const litRoomBench_t &room, const std::vector<unsigned char> &classic,
                             const std::vector<unsigned char> &modern) {
	windowCheck_t check;
	char pattern[] = "/tmp/velmor-modern-visible-XXXXXX";
	if (mkdtemp(pattern) == nullptr) {
		check.text = "no temporary folder";
		return check;
	}
	const std::string dir = pattern;
	if (WriteWindow(dir + "/classic.rgba", classic) && WriteWindow(dir + "/modern.rgba", modern)) {
		// The view as a render demo's view line: size, fields of view, origin and axis rows.
		char view[512];
		const renderView_s &v = room.view;
		std::snprintf(view, sizeof(view), "view %d 0 0 0 %d %d %g %g origin=%g,%g,%g axis=%g,%g,%g,%g,%g,%g,%g,%g,%g",
		              v.viewID, litRoomWidth, litRoomHeight, v.fovX, v.fovY, v.origin.x, v.origin.y, v.origin.z,
		              v.axis[0].x, v.axis[0].y, v.axis[0].z, v.axis[1].x, v.axis[1].y, v.axis[1].z, v.axis[2].x,
		              v.axis[2].y, v.axis[2].z);
		const std::string source = VELMOR_SOURCE_DIR;
		const std::string command = "/usr/bin/python3 " + Quoted(source + "/bench/litroom/modern_visible_windows.py") +
		                            " " + Quoted(dir + "/classic.rgba") + " " + Quoted(dir + "/modern.rgba") + " " +
		                            Quoted(source + "/demo/basevlq/pak0/maps/demo.map") + " " + Quoted(view) + " " +
		                            Quoted(cvarSystem->GetCVarString("r_lightScale")) + " 2>&1";
		if (FILE *pipe = popen(command.c_str(), "r")) {
			char line[512];
			while (std::fgets(line, sizeof(line), pipe) != nullptr) {
				check.text += line;
				std::sscanf(line, "windows mean=%lf p999=%lf worst=%d pixels=%ld whole=%d", &check.mean, &check.p999,
				            &check.worst, &check.pixels, &check.whole);
				std::sscanf(line, "reference classic unmasked=%ld within2=%ld worst=%d", &check.unmasked[0],
				            &check.within[0], &check.referenceWorst[0]);
				std::sscanf(line, "reference modern unmasked=%ld within2=%ld worst=%d", &check.unmasked[1],
				            &check.within[1], &check.referenceWorst[1]);
			}
			pclose(pipe);
		}
	}
	std::error_code ignored;
	std::filesystem::remove_all(dir, ignored);
	return check;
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
	state.counters["armed"] = rg_modernGLPassOwnership.armed ? 1 : 0;
	// Which lighting the modern frame showed: the classic interactions accumulated (1) or forward+'s own.
	state.counters["classicLighting"] = rg_modernClassicExecuted ? 1 : 0;
	if (!BenchRequire(state, owned, (std::string("the modern path did not own the frame: ") + s.status + " / " +
	                                 rg_modernGLPassOwnership.reason + " / blocker '" + s.blocker + "'")
	                                    .c_str())) {
		return false;
	}
	// A classic frame after the modern one must be the first classic frame again: the modern path
	// leaves the back end as it found it.
	const std::vector<unsigned char> classicAgain = DrawAndRead(room, false);
	int again = 0;
	for (size_t i = 0; i < classic.size(); i++) {
		again = std::max(again, std::abs(int(classic[i]) - int(classicAgain[i])));
	}
	state.counters["classicAgainWorstDiff"] = again;
	const std::string againText = "a classic frame after the modern one differs by " + std::to_string(again);
	if (!BenchRequire(state, again <= 1, againText.c_str())) {
		return false;
	}
	const windowCheck_t w = CompareWindows(room, classic, modern);
	state.counters["meanDiff"] = w.mean;
	state.counters["p999Diff"] = w.p999;
	state.counters["worstDiff"] = w.worst;
	// Over every pixel, the lights' box edges included, where the two paths filter the light images apart.
	state.counters["wholeWorstDiff"] = w.whole;
	bool equal = w.pixels > 200000 && w.mean >= 0 && w.mean <= 0.5 && w.p999 <= 2.0 && w.worst <= 4;
	// The lit room's bounds: within 2 per channel on all but 1% of the compared pixels, 8 on every one.
	for (int i = 0; i < 2; i++) {
		equal = equal && w.unmasked[i] > 200000 && w.within[i] * 100 >= w.unmasked[i] * 99 &&
		        w.referenceWorst[i] >= 0 && w.referenceWorst[i] <= 8;
	}
	std::string figures = w.text;
	std::replace(figures.begin(), figures.end(), '\n', ';');
	return BenchRequire(state, equal, ("the windows differ from each other or from the ray cast: " + figures).c_str());
}

// Where the GPU time goes, from the metrics' pass timers over a few frames before the timing (whole
// milliseconds): the modern frame's forward+ pass, the 3D commands of the classic passes, the
// render-target set-up, the 2D commands, copies, the swap, the composition and the indirect pass.
void GpuPassCounters(benchmark::State &state, litRoomBench_t &room) {
	const std::string metrics = cvarSystem->GetCVarString("r_rendererMetrics");
	cvarSystem->SetCVarInteger("r_rendererMetrics", 2);
	for (int i = 0; i < 8; i++) {
		DrawOurs(room);
	}
	rendererGpuTimerRecord_s timers = {};
	R_RendererMetrics_GetGpuTimerRecord(timers);
	cvarSystem->SetCVarString("r_rendererMetrics", metrics.c_str());
	if (timers.valid) {
		state.counters["gpuForwardMs"] = timers.passMsec[RENDERER_GPU_TIMER_FORWARD];
		state.counters["gpu3dMs"] = timers.passMsec[RENDERER_GPU_TIMER_3D];
		state.counters["gpuSetbufMs"] = timers.passMsec[RENDERER_GPU_TIMER_SETBUF];
		state.counters["gpu2dMs"] = timers.passMsec[RENDERER_GPU_TIMER_2D];
		state.counters["gpuCopyMs"] = timers.passMsec[RENDERER_GPU_TIMER_COPY];
		state.counters["gpuSwapMs"] = timers.passMsec[RENDERER_GPU_TIMER_SWAP];
		state.counters["gpuCompositeMs"] = timers.passMsec[RENDERER_GPU_TIMER_COMPOSITE];
		state.counters["gpuIndirectMs"] = timers.passMsec[RENDERER_GPU_TIMER_INDIRECT];
	}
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
	GpuPassCounters(state, room);
	for (auto _ : state) {
		DrawOurs(room);
	}
}

void BM_ModernVisibleFirstView_Modern(benchmark::State &state) { MvDraw(state, true); }
BENCHMARK(BM_ModernVisibleFirstView_Modern)->Unit(benchmark::kMillisecond);

void BM_ModernVisibleFirstView_Classic(benchmark::State &state) { MvDraw(state, false); }
BENCHMARK(BM_ModernVisibleFirstView_Classic)->Unit(benchmark::kMillisecond);

} // namespace
