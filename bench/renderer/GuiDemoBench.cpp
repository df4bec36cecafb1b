// Writing a console frame's GUI model record to a render demo: 2,000 character quads in 2,000
// surfaces (one colour each), delta-coded against the previous frame. "Repeated" writes a frame equal
// to the previous one, so every surface is compared and written as one byte; "Recoloured" writes a
// frame whose every colour changed, so every surface is compared, found different and written
// whole. Each runs beside the same frame written with no reference model (every surface whole).
// Before timing, each record must read back, into a model holding the previous frame, as the
// frame itself.

#include <algorithm>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchFixture.h"
#include "BenchServices.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

constexpr int SURFACES = 2000;
constexpr int MATERIALS = 8;

// A demo file over a string, reused from one record to the next.
class guiDemoBenchFile_c : public kaDemoFile {
public:
	int Read(void *buffer, int length) override {
		const size_t n = std::min(size_t(length), bytes.size() - pos);
		std::memcpy(buffer, bytes.data() + pos, n);
		pos += n;
		return int(n);
	}
	int Write(const void *buffer, int length) override {
		bytes.append(static_cast<const char *>(buffer), size_t(length));
		return length;
	}
	void Close() override { open = false; }
	bool IsOpen() const override { return open; }
	void Restart() {
		bytes.clear();
		pos = 0;
		open = true;
		ResetHashStrings();
	}
	std::string bytes;
	size_t pos = 0;
	bool open = true;
};

// Surfaces filled field by field, as the console's characters would leave them.
class guiDemoBenchModel_c : public kaGuiModel {
public:
	void Fill(const kaMaterial *materials, float colourShift) {
		surfaces.SetNum(0);
		verts.SetNum(0);
		indexes.SetNum(0);
		for (int i = 0; i < SURFACES; i++) {
			const float x = float(i % 80) * 8.0f;
			const float y = float(i / 80) * 16.0f;
			const int first = verts.Num();
			const float corners[4][2] = {{0, 0}, {8, 0}, {8, 16}, {0, 16}};
			for (const auto &c : corners) {
				kaDrawVert v;
				v.xyz.Set(x + c[0], y + c[1], 0.0f);
				v.st.Set(float(i % 16) / 16.0f + c[0] / 128.0f, float(i % 6) / 16.0f + c[1] / 256.0f);
				v.normal.Set(0.0f, 0.0f, 1.0f);
				v.tangents[0].Set(1.0f, 0.0f, 0.0f);
				v.tangents[1].Set(0.0f, 1.0f, 0.0f);
				std::memset(v.color, 255, 4);
				std::memset(v.auxBytes, 255, 4);
				verts.Append(v);
			}
			for (int k : {3, 0, 2, 2, 0, 1}) {
				indexes.Append(k);
			}
			const float shade = float(i % 16) / 16.0f;
			guiModelSurface_t s = {&materials[i * MATERIALS / SURFACES], {shade + colourShift, 1.0f - shade, 0.5f, 1.0f},
			                       first, 4, indexes.Num() - 6, 6};
			surfaces.Append(s);
		}
		surf = &surfaces[surfaces.Num() - 1];
	}
};

struct guiDemoBenchFixture_s {
	kaDeclLocal records[MATERIALS];
	kaMaterial materials[MATERIALS];
	guiDemoBenchModel_c previous, repeated, recoloured;
	guiDemoBenchFile_c demo;

	guiDemoBenchFixture_s() {
		BenchStartConsole();
		static const char *const names[MATERIALS] = {"textures/bigchars", "fonts/an", "fonts/bank", "fonts/micro",
		                                             "guis/assets/white", "guis/assets/hud", "_white", "_scratch"};
		for (int m = 0; m < MATERIALS; m++) {
			records[m].name = names[m];
			records[m].declState = DECL_STATE_PARSED;
			materials[m].base = &records[m];
		}
		previous.Fill(materials, 0.0f);
		repeated.Fill(materials, 0.0f);
		recoloured.Fill(materials, 0.03125f);
	}
};

guiDemoBenchFixture_s &Fixture() {
	return BenchTakeFixture<guiDemoBenchFixture_s, BenchSavedRendererServices>();
}

// The record of frame against reference reads back, into a model holding the previous frame, as
// frame's vertices, indexes and colours; repeated frames must be all one-byte surfaces.
bool ReadsBack(guiDemoBenchFixture_s &f, const kaGuiModel &frame, const kaGuiModel *reference, size_t expectedBytes) {
	f.demo.Restart();
	frame.WriteToDemo(&f.demo, reference);
	if (expectedBytes != 0 && f.demo.bytes.size() != expectedBytes) {
		return false;
	}
	const int savedVersion = session != nullptr ? session->playbackStreamVersion : 0;
	if (session != nullptr) {
		session->playbackStreamVersion = RENDER_DEMO_STREAM_VERSION;
	}
	// Materials are not looked up: what is compared is the geometry and the colours.
	kaDeclManager *savedDecls = declManager;
	declManager = nullptr;
	guiDemoBenchModel_c reader;
	reader.Fill(f.materials, 0.0f);
	const bool read = reader.ReadFromDemo(&f.demo) && f.demo.pos == f.demo.bytes.size();
	declManager = savedDecls;
	if (session != nullptr) {
		session->playbackStreamVersion = savedVersion;
	}
	if (!read || reader.NumSurfaces() != frame.NumSurfaces() || reader.Vertices().Num() != frame.Vertices().Num() ||
	    reader.Indexes().Num() != frame.Indexes().Num()) {
		return false;
	}
	for (int i = 0; i < frame.NumSurfaces(); i++) {
		if (std::memcmp(reader.Surface(i).color, frame.Surface(i).color, sizeof(float) * 4) != 0) {
			return false;
		}
	}
	return std::memcmp(reader.Vertices().Ptr(), frame.Vertices().Ptr(), sizeof(kaDrawVert) * size_t(frame.Vertices().Num())) == 0 &&
	       std::memcmp(reader.Indexes().Ptr(), frame.Indexes().Ptr(), sizeof(int) * size_t(frame.Indexes().Num())) == 0;
}

void WriteLoop(benchmark::State &state, const kaGuiModel &frame, const kaGuiModel *reference) {
	guiDemoBenchFixture_s &f = Fixture();
	const bool repeats = reference != nullptr && &frame == &f.repeated;
	if (!BenchRequire(state, ReadsBack(f, frame, reference, repeats ? 4 + SURFACES : 0),
	                  "the GUI record does not read back as the frame")) {
		return;
	}
	for (auto _ : state) {
		f.demo.Restart();
		frame.WriteToDemo(&f.demo, reference);
		benchmark::DoNotOptimize(f.demo.bytes.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.demo.bytes.size()));
}

void BM_GuiDemoWrite_Repeated_Ours(benchmark::State &state) {
	WriteLoop(state, Fixture().repeated, &Fixture().previous);
}
BENCHMARK(BM_GuiDemoWrite_Repeated_Ours);

void BM_GuiDemoWrite_Repeated_Other(benchmark::State &state) {
	WriteLoop(state, Fixture().repeated, nullptr);
}
BENCHMARK(BM_GuiDemoWrite_Repeated_Other);

void BM_GuiDemoWrite_Recoloured_Ours(benchmark::State &state) {
	WriteLoop(state, Fixture().recoloured, &Fixture().previous);
}
BENCHMARK(BM_GuiDemoWrite_Recoloured_Ours);

void BM_GuiDemoWrite_Recoloured_Other(benchmark::State &state) {
	WriteLoop(state, Fixture().recoloured, nullptr);
}
BENCHMARK(BM_GuiDemoWrite_Recoloured_Other);

} // namespace
