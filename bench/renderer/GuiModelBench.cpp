// One frame of console-like 2D drawing through the GUI model: 2,000 character rectangles in 8
// materials with 16 colour changes, collected and emitted as a full-screen view. Beside it a naive
// collector that keeps one surface per call in a std::vector and emits each as a draw surface of its
// own with the same geometry, so the ratio shows what merging calls into surfaces saves.

#include <cstring>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchFixture.h"
#include "BenchServices.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

constexpr int CALLS = 2000;
constexpr int MATERIALS = 8;
constexpr int COLOURS = 16;

// A character of a console page: its cell, its material and its colour.
struct guiBenchCall_s {
	float x, y, s, t;
	int material;
	int colour;
};

struct guiModelBenchFixture_s {
	kaMaterial materials[MATERIALS];
	float colours[COLOURS][4];
	std::vector<guiBenchCall_s> calls;
	kaGuiModel model;

	guiModelBenchFixture_s() {
		BenchStartConsole();
		renderSystem = &tr;
		R_InitFrameData();
		glConfig.isInitialized = true;
		glConfig.windowWidth = 640;
		glConfig.windowHeight = 480;
		tr.renderCrops[0] = {0, 0, 640, 480};
		tr.currentRenderCrop = 0;
		tr.currentRenderTexture = nullptr;
		tr.useUIViewportFor2D = false;
		tr.viewDef = nullptr;
		for (int c = 0; c < COLOURS; c++) {
			colours[c][0] = 0.25f + 0.05f * float(c);
			colours[c][1] = 1.0f - 0.05f * float(c);
			colours[c][2] = 0.5f;
			colours[c][3] = 1.0f;
		}
		// Lines of 80 characters, a run of one material at a time, the colour changing every 125.
		for (int i = 0; i < CALLS; i++) {
			const int ch = 33 + (i * 7) % 94;
			calls.push_back({float(i % 80) * 8.0f, float(i / 80) * 16.0f, float(ch % 16) / 16.0f,
			                 float(ch / 16) / 16.0f, i * MATERIALS / CALLS, i * COLOURS / CALLS});
		}
		model.Clear();
	}
	~guiModelBenchFixture_s() {
		R_ShutdownFrameData();
		glConfig = glDeviceConfig_s{};
	}
};

guiModelBenchFixture_s &Fixture() {
	return BenchTakeFixture<guiModelBenchFixture_s, BenchSavedRendererServices>();
}

// Fresh frame memory and an empty command list.
void NextFrame() {
	R_ToggleSmpFrame();
	R_ToggleSmpFrame();
}

void OursFrame(guiModelBenchFixture_s &f) {
	kaGuiModel &m = f.model;
	m.Clear();
	int colour = -1;
	for (const guiBenchCall_s &c : f.calls) {
		if (c.colour != colour) {
			colour = c.colour;
			const float *rgba = f.colours[colour];
			m.SetColor(rgba[0], rgba[1], rgba[2], rgba[3]);
		}
		m.DrawStretchPic(c.x, c.y, 8.0f, 16.0f, c.s, c.t, c.s + 0.0625f, c.t + 0.0625f, &f.materials[c.material]);
	}
	m.EmitFullScreen();
}

// The naive collector: every call a surface of its own, kept in a std::vector.
struct naiveSurface_s {
	const kaMaterial *material;
	float colour[4];
	kaDrawVert verts[4];
};

struct naiveCollector_s {
	std::vector<naiveSurface_s> surfaces;
	float colour[4] = {1, 1, 1, 1};

	void SetColor(const float rgba[4]) { std::memcpy(colour, rgba, sizeof(colour)); }
	void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *material) {
		naiveSurface_s &s = surfaces.emplace_back();
		s.material = material;
		std::memcpy(s.colour, colour, sizeof(colour));
		const float corners[4][4] = {{x, y, s1, t1}, {x + w, y, s2, t1}, {x + w, y + h, s2, t2}, {x, y + h, s1, t2}};
		for (int i = 0; i < 4; i++) {
			kaDrawVert &v = s.verts[i];
			v.xyz.Set(corners[i][0], corners[i][1], 0.0f);
			v.st.Set(corners[i][2], corners[i][3]);
			v.normal.Set(0.0f, 0.0f, 1.0f);
			v.tangents[0].Set(1.0f, 0.0f, 0.0f);
			v.tangents[1].Set(0.0f, 1.0f, 0.0f);
			for (int c = 0; c < 4; c++) {
				v.color[c] = 255;
				v.auxBytes[c] = 255;
			}
		}
	}
	// The same 2D view as the model's, one draw surface per call.
	void EmitFullScreen() {
		static const glIndex_t quad[6] = {3, 0, 2, 2, 0, 1};
		viewDef_s *view = new (R_ClearedFrameAlloc(int(sizeof(viewDef_s)))) viewDef_s;
		renderViewport_t rect;
		tr.RenderViewToViewport(view->request, rect);
		view->viewportRect = {rect.x1, rect.y1, rect.x2, rect.y2, 0.0f, 1.0f};
		view->clipRect = {0, 0, int16_t(rect.x2 - rect.x1), int16_t(rect.y2 - rect.y1), 0.0f, 1.0f};
		view->projectionMat[0] = 2.0f / 640.0f;
		view->projectionMat[5] = -2.0f / 480.0f;
		view->projectionMat[10] = -2.0f;
		view->projectionMat[12] = -1.0f;
		view->projectionMat[13] = 1.0f;
		view->projectionMat[14] = -1.0f;
		view->projectionMat[15] = 1.0f;
		std::memset(view->worldEntity.modelMat, 0, sizeof(view->worldEntity.modelMat));
		view->surfaces = static_cast<const drawSurf_s *const *>(R_FrameAlloc(int(surfaces.size() * sizeof(drawSurf_s *))));
		view->surfaceCapacity = int(surfaces.size());
		viewDef_s *previous = tr.viewDef;
		tr.viewDef = view;
		for (const naiveSurface_s &s : surfaces) {
			srfTriangles_s *tri = static_cast<srfTriangles_s *>(R_ClearedFrameAlloc(int(sizeof(srfTriangles_s))));
			tri->numVerts = 4;
			tri->numIndexes = 6;
			tri->verts = static_cast<kaDrawVert *>(R_FrameAlloc(int(sizeof(s.verts))));
			std::memcpy(static_cast<void *>(tri->verts), s.verts, sizeof(s.verts));
			tri->indexes = static_cast<glIndex_t *>(R_FrameAlloc(int(sizeof(quad))));
			std::memcpy(tri->indexes, quad, sizeof(quad));
			tri->vertexCacheEntry = vertexCache.AllocFrameTemp(tri->verts, int(sizeof(s.verts)), false);
			renderEntity_s parms;
			std::memset(static_cast<void *>(&parms), 0, sizeof(parms));
			std::memcpy(parms.materialParms, s.colour, sizeof(s.colour));
			viewEntity_s *space = new (R_ClearedFrameAlloc(int(sizeof(viewEntity_s)))) viewEntity_s;
			std::memcpy(space->modelMat, view->worldEntity.modelMat, sizeof(space->modelMat));
			std::memcpy(space->modelViewMat, view->worldEntity.modelViewMat, sizeof(space->modelViewMat));
			R_AddDrawSurf(tri, space, &parms, s.material, view->clipRect, 0);
		}
		tr.viewDef = previous;
		R_AddDrawViewCmd(view);
	}
};

void NaiveFrame(guiModelBenchFixture_s &f, naiveCollector_s &n) {
	n.surfaces.clear();
	int colour = -1;
	for (const guiBenchCall_s &c : f.calls) {
		if (c.colour != colour) {
			colour = c.colour;
			n.SetColor(f.colours[colour]);
		}
		n.DrawStretchPic(c.x, c.y, 8.0f, 16.0f, c.s, c.t, c.s + 0.0625f, c.t + 0.0625f, &f.materials[c.material]);
	}
	n.EmitFullScreen();
}

// What the frame's last view draws, vertex by vertex: position, texture coordinates, material and
// colour, and each triangle by the vertices it names.
struct drawnFrame_s {
	std::vector<float> verts;
	std::vector<int> triangles;
	int surfaces = 0;
	bool operator==(const drawnFrame_s &o) const { return verts == o.verts && triangles == o.triangles; }
};

drawnFrame_s Drawn(const guiModelBenchFixture_s &f) {
	drawnFrame_s drawn;
	const viewDef_s *view = nullptr;
	for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
		if (cmd->commandId == BECMD_DRAW_VIEW) {
			view = static_cast<const drawViewCommand_t *>(cmd)->viewDef;
		}
	}
	if (view == nullptr) {
		return drawn;
	}
	drawn.surfaces = view->surfaceCount;
	int base = 0;
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *s = view->surfaces[i];
		const srfTriangles_s *tri = s->triangles;
		for (int v = 0; v < tri->numVerts; v++) {
			const kaDrawVert &d = tri->verts[v];
			drawn.verts.insert(drawn.verts.end(), {d.xyz.x, d.xyz.y, d.st.x, d.st.y, float(s->surfMaterial - f.materials),
			                                       s->registers[1], s->registers[2], s->registers[3], s->registers[4]});
		}
		for (int k = 0; k < tri->numIndexes; k++) {
			drawn.triangles.push_back(base + tri->indexes[k]);
		}
		base += tri->numVerts;
	}
	return drawn;
}

// Both collectors draw the same vertices in the same materials and colours, ours in far fewer
// surfaces.
bool SameFrame(guiModelBenchFixture_s &f) {
	NextFrame();
	OursFrame(f);
	const drawnFrame_s ours = Drawn(f);
	NextFrame();
	naiveCollector_s naive;
	NaiveFrame(f, naive);
	const drawnFrame_s theirs = Drawn(f);
	return theirs.surfaces == CALLS && ours.surfaces > 0 && ours.surfaces <= MATERIALS + COLOURS &&
	       ours.verts.size() == size_t(CALLS) * 4 * 9 && ours == theirs;
}

void BM_GuiModelConsoleFrame_Ours(benchmark::State &state) {
	guiModelBenchFixture_s &f = Fixture();
	if (!BenchRequire(state, SameFrame(f), "the GUI model and the naive collector draw different frames")) {
		return;
	}
	for (auto _ : state) {
		NextFrame();
		OursFrame(f);
		benchmark::DoNotOptimize(frameData->commandTail);
	}
}
BENCHMARK(BM_GuiModelConsoleFrame_Ours);

void BM_GuiModelConsoleFrame_Other(benchmark::State &state) {
	guiModelBenchFixture_s &f = Fixture();
	if (!BenchRequire(state, SameFrame(f), "the GUI model and the naive collector draw different frames")) {
		return;
	}
	naiveCollector_s naive;
	for (auto _ : state) {
		NextFrame();
		NaiveFrame(f, naive);
		benchmark::DoNotOptimize(frameData->commandTail);
	}
}
BENCHMARK(BM_GuiModelConsoleFrame_Other);

} // namespace
