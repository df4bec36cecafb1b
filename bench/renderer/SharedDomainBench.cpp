// A 2D view of 1,000 GUI surfaces (five blend and colour modes over one texture) prepared by the GUI
// domain and drawn from its record by the shared GL drawer, preflight included, beside the same
// view drawn by the classic view drawer; and the shared drawer's preflight alone (the record's view
// totals spoilt by one, so every check runs and the last refuses; nothing draws). Before timing, both pictures must be the same pixel for pixel
// and the shared drawer must have claimed the view. Needs a real device: it builds into
// bench_litroom, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BenchCheck.h"
#include "litroom/LitRoomScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/draw/shared/SharedDomainGL.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

using namespace litRoomScene;

const int SdbSurfaces = 1000;

struct sdbQuad_t {
	kaDrawVert verts[4] = {};
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	vertCache_s cache{};
	srfTriangles_s tri{};
	drawSurf_s surf{};
};

// The view, its surfaces, materials and texture, and the frame it was prepared from.
struct sdbScene_t {
	sdbScene_t() {
		std::vector<uint8_t> texels(8 * 8 * 4);
		for (size_t i = 0; i < texels.size(); i++) {
			texels[i] = uint8_t((i * 37 + 11) & 0xFF);
		}
		image.GenerateImage(texels.data(), 8, 8, TF_NEAREST, TR_REPEAT, TD_DEFAULT);
		const int bits[5] = {GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA, GLS_SRC_ONE | GLS_DST_ONE,
		                     GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_RETAINED_ALPHA,
		                     GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA, GLS_SRC_DST_COLOR | GLS_DST_ZERO};
		for (int m = 0; m < 5; m++) {
			kaMaterial &material = materials[m];
			material.registerCount = 8;
			material.coverage = COVERAGE_TRANSLUCENT;
			material.sort = 3.0f;
			material.cullType = CULL_TWO_SIDED;
			material.stages = static_cast<shaderStage_t *>(R_ClearedStaticAlloc(sizeof(shaderStage_t)));
			material.stageCount = 1;
			material.ambientStageCount = 1;
			shaderStage_t &stage = material.stages[0];
			stage.lighting = STAGE_AMBIENT;
			stage.texture.image = &image;
			stage.drawStateBits = bits[m];
			stage.vertexColor = m == 3 ? VERTEX_COLOR_MODULATE : VERTEX_COLOR_IGNORE;
			stage.colorRegisters[3] = 1;
		}
		for (int i = 0; i < 16; i++) {
			space.modelViewMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		quads.resize(SdbSurfaces);
		list.resize(SdbSurfaces);
		for (int i = 0; i < SdbSurfaces; i++) {
			sdbQuad_t &q = *(quads[size_t(i)] = std::make_unique<sdbQuad_t>());
			const float x0 = -1.0f + 1.8f * float(i % 40) / 40.0f, y0 = -1.0f + 1.8f * float(i / 40) / 25.0f;
			const float corners[4][2] = {{x0, y0}, {x0 + 0.2f, y0}, {x0 + 0.2f, y0 + 0.2f}, {x0, y0 + 0.2f}};
			for (int v = 0; v < 4; v++) {
				q.verts[v].xyz.Set(corners[v][0], corners[v][1], 0.0f);
				q.verts[v].st.Set(float(v & 1), float(v >> 1));
				for (int c = 0; c < 4; c++) {
					q.verts[v].color[c] = uint8_t(60 + 40 * v + 20 * c);
				}
			}
			q.cache.clientMemory = reinterpret_cast<uint8_t *>(q.verts);
			q.cache.size = int32_t(sizeof(q.verts));
			q.tri.numVerts = 4;
			q.tri.verts = q.verts;
			q.tri.numIndexes = 6;
			q.tri.indexes = q.indexes;
			q.tri.vertexCacheEntry = &q.cache;
			q.surf.triangles = &q.tri;
			q.surf.entity = &space;
			q.surf.surfMaterial = &materials[i % 5];
			q.surf.registers = registers;
			q.surf.clipRect = {0, 0, litRoomWidth - 1, litRoomHeight - 1, 0.0f, 1.0f};
			list[size_t(i)] = &q.surf;
		}
		view.viewportRect = {0, 0, litRoomWidth - 1, litRoomHeight - 1, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		view.surfaces = list.data();
		view.surfaceCount = SdbSurfaces;
	}
	~sdbScene_t() {
		for (kaMaterial &m : materials) {
			m.FreeData();
		}
		image.PurgeImage();
	}
	// Captures the view into a frame and prepares the material table and the GUI domain over it.
	const classicGuiDomainView_s *Prepare() {
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		if (!frame->AddScene(&view, false)) {
			return nullptr;
		}
		R_ScenePackets_AddDrawView(*frame, &view);
		R_MaterialResourceTable_PrepareFrame(*frame);
		R_ClassicGuiDomain_PrepareFrame(*frame);
		return R_ClassicGuiDomain_FindRootView(&view);
	}

	kaImage image{"guis/bench/shared"};
	kaMaterial materials[5];
	float registers[8] = {1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
	viewEntity_s space{};
	std::vector<std::unique_ptr<sdbQuad_t>> quads;
	std::vector<const drawSurf_s *> list;
	viewDef_s view{};
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
};

std::vector<unsigned char> SdbRead() {
	std::vector<unsigned char> pixels(size_t(litRoomWidth) * litRoomHeight * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, litRoomWidth, litRoomHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

void SdbClear() {
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);
}

// The drawn record is claimed again each round: the claim is the domain's bookkeeping, not drawing.
void SdbReopen(const classicGuiDomainView_s *record) {
	const_cast<classicGuiDomainView_s *>(record)->head.state[CLASSIC_DOMAIN_GL] = CLASSIC_DOMAIN_PENDING;
}

enum sdbPath_t { SDB_SHARED, SDB_CLASSIC, SDB_PREFLIGHT };

void SdbRun(benchmark::State &state, sdbPath_t path) {
	litRoomBench_t &room = LitRoom();
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return;
	}
	const bool savedGui = r_rendererSharedGui.GetBool();
	r_rendererSharedGui.SetBool(true);
	sdbScene_t scene;
	const classicGuiDomainView_s *record = scene.Prepare();
	if (!BenchRequire(state, record != nullptr && record->head.ready && record->drawable == SdbSurfaces,
	                  "the GUI domain did not prepare the view")) {
		r_rendererSharedGui.SetBool(savedGui);
		return;
	}
	drawViewCommand_t cmd{};
	cmd.viewDef = &scene.view;
	RB_SetDefaultGLState();
	SdbClear();
	RB_DrawView(&cmd);
	const std::vector<unsigned char> classic = SdbRead();
	SdbClear();
	RB_SetDefaultGLState();
	const bool drawn = RB_DrawSharedGuiView(&scene.view);
	const bool owned = record->head.state[CLASSIC_DOMAIN_GL] == CLASSIC_DOMAIN_OWNED;
	const std::vector<unsigned char> shared = SdbRead();
	if (BenchRequire(state, drawn && owned && shared == classic, "the shared drawing differs from the classic one")) {
		classicGuiDomainView_s *spoilt = const_cast<classicGuiDomainView_s *>(record);
		if (path == SDB_PREFLIGHT) {
			spoilt->counts.noopPasses++;
		}
		for (auto _ : state) {
			SdbReopen(record);
			switch (path) {
			case SDB_SHARED:
				RB_DrawSharedGuiView(&scene.view);
				break;
			case SDB_CLASSIC:
				RB_DrawView(&cmd);
				break;
			case SDB_PREFLIGHT:
				RB_DrawSharedGuiView(&scene.view);
				break;
			}
			glFinish();
		}
		if (path == SDB_PREFLIGHT) {
			spoilt->counts.noopPasses--;
		}
		state.counters["surfaces"] = SdbSurfaces;
	}
	r_rendererSharedGui.SetBool(savedGui);
	R_ClassicGuiDomain_ResetFrame();
}

void BM_SharedGuiView1000_Ours(benchmark::State &state) { SdbRun(state, SDB_SHARED); }
BENCHMARK(BM_SharedGuiView1000_Ours)->Unit(benchmark::kMicrosecond);

void BM_SharedGuiView1000_ClassicDrawView(benchmark::State &state) { SdbRun(state, SDB_CLASSIC); }
BENCHMARK(BM_SharedGuiView1000_ClassicDrawView)->Unit(benchmark::kMicrosecond);

void BM_SharedGuiView1000_PreflightOnly(benchmark::State &state) { SdbRun(state, SDB_PREFLIGHT); }
BENCHMARK(BM_SharedGuiView1000_PreflightOnly)->Unit(benchmark::kMicrosecond);

} // namespace
