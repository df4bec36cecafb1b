// The demo's first lit view through the whole render system, shared by the lit room's benchmarks:
// one engine, render system and world per program.

#pragma once

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "BenchRenderSystem.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "platform/Sys.h"
#include "platform/sdl/SDL3WindowServices.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/RenderWorld.h"
#include "support/ConsoleSystems.h"
#include "QuietCommon.h"

namespace litRoomScene {

inline constexpr int litRoomWidth = 640;
inline constexpr int litRoomHeight = 480;

struct litRoomLight_t {
	float origin[3];
	float radius[3];
	float colour[3];
};

// The demo map's three lights, as the game module spawns them.
inline const litRoomLight_t litRoomLights[3] = {
    {{256, 256, 224}, {384, 384, 256}, {1.0f, 0.9f, 0.8f}},
    {{768, 256, 224}, {384, 384, 256}, {1.0f, 1.0f, 1.0f}},
    {{1280, 256, 224}, {384, 384, 256}, {0.8f, 0.9f, 1.0f}},
};

// The engine, the render system and the demo's world over the demo install, the device up; the
// player's first view from the default start (eye 68 above it, looking east).
struct litRoomBench_t {
	litRoomBench_t() {
		console = BenchStartRenderSystem(quiet, "velmor-litroom-bench", litRoomWidth, litRoomHeight);
		// What the first launch's preset runs with on this software renderer, as the client draws.
		cvarSystem->SetCVarInteger("image_anisotropy", 1);
		char detail[256] = {};
		renderWindowRequest_s request = {};
		request.windowWidth = litRoomWidth;
		request.windowHeight = litRoomHeight;
		request.hidden = true;
		request.displayIndex = -1;
		if (!R_TryInitializeDisplay(&request, detail, sizeof(detail))) {
			std::fprintf(stderr, "LitRoomBench: no device (%s)\n", detail);
			std::exit(1);
		}
		world = tr.AllocRenderWorld();
		loaded = world != nullptr && world->InitFromMap("maps/demo");
		if (!loaded) {
			return;
		}
		for (const litRoomLight_t &l : litRoomLights) {
			renderLight_s light;
			std::memset(&light, 0, sizeof(light));
			light.axis.Identity();
			light.isPointLight = true;
			light.detailLevel = 10.0f;
			light.origin = kaVec3(l.origin[0], l.origin[1], l.origin[2]);
			light.lightRadius = kaVec3(l.radius[0], l.radius[1], l.radius[2]);
			light.materialParms[0] = l.colour[0];
			light.materialParms[1] = l.colour[1];
			light.materialParms[2] = l.colour[2];
			light.materialParms[3] = 1.0f;
			world->AddLightDef(&light);
		}
		view.viewID = 1;
		view.width = litRoomWidth;
		view.height = litRoomHeight;
		view.fovX = 90.0f;
		view.fovY = 73.7398f;
		view.origin = kaVec3(128.0f, 256.0f, 108.0f);
		CollectTriangles();
	}

	// The world's area surfaces, positions and normals unindexed, for the minimal program.
	void CollectTriangles() {
		for (int area = 0; area < world->NumAreas(); area++) {
			kaRenderModel *model = renderModelManager->CheckModel(("_area" + std::to_string(area)).c_str());
			if (model == nullptr) {
				continue;
			}
			for (int s = 0; s < model->NumSurfaces(); s++) {
				const modelSurface_s *surface = model->Surface(s);
				const srfTriangles_s *tri = surface != nullptr ? surface->geometry : nullptr;
				if (tri == nullptr || surface->shader == nullptr || !surface->shader->IsDrawn()) {
					continue;
				}
				for (int i = 0; i < tri->numIndexes; i++) {
					const kaDrawVert &v = tri->verts[tri->indexes[i]];
					triangles.insert(triangles.end(), {v.xyz.x, v.xyz.y, v.xyz.z, v.normal.x, v.normal.y, v.normal.z});
				}
			}
		}
	}

	::QuietCommon quiet;
	ScopedConsoleSystems *console = nullptr;
	kaRenderWorld *world = nullptr;
	bool loaded = false;
	renderView_s view;
	std::vector<float> triangles; // x y z nx ny nz per vertex
	int time = 0;
};

inline litRoomBench_t &LitRoom() {
	static litRoomBench_t bench;
	return bench;
}

// The window's back buffer, RGBA rows from the bottom.
inline std::vector<unsigned char> LitRoomReadWindow() {
	std::vector<unsigned char> pixels(litRoomWidth * litRoomHeight * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, litRoomWidth, litRoomHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// The share of pixels with some colour.
inline double LitRoomLitShare(const std::vector<unsigned char> &pixels) {
	int lit = 0;
	for (size_t i = 0; i < pixels.size(); i += 4) {
		lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0 ? 1 : 0;
	}
	return static_cast<double>(lit) / (litRoomWidth * litRoomHeight);
}

// The share of pixels whose colour differs by more than a rounding in some channel.
inline double LitRoomDifferingShare(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
	int differing = 0;
	for (size_t i = 0; i < a.size(); i += 4) {
		for (int c = 0; c < 3; c++) {
			if (std::abs(static_cast<int>(a[i + c]) - static_cast<int>(b[i + c])) > 2) {
				differing++;
				break;
			}
		}
	}
	return static_cast<double>(differing) / (litRoomWidth * litRoomHeight);
}

inline void DrawOurs(litRoomBench_t &room) {
	room.view.time = (room.time += 16);
	tr.BeginFrame(litRoomWidth, litRoomHeight);
	room.world->RenderScene(&room.view);
	tr.EndFrame(nullptr, nullptr);
	glFinish();
}

// Runs work inside the first view's drawing, after the view's own passes, with the named switches on
// for that frame: the executor's plans, its targets and the view's clustered grid are current there.
inline std::function<void()> &FirstViewWork() {
	static std::function<void()> work;
	return work;
}

inline void DrawViewThenFirstViewWork() {
	RB_STD_DrawView();
	const viewDef_s *view = backEnd.viewDef;
	if (view != nullptr && view->entities != nullptr && FirstViewWork()) {
		std::function<void()> work = std::move(FirstViewWork());
		FirstViewWork() = nullptr;
		work();
	}
}

inline void InFirstView(litRoomBench_t &room, std::initializer_list<const char *> switches, std::function<void()> work) {
	std::vector<std::string> saved;
	for (const char *name : switches) {
		saved.push_back(cvarSystem->GetCVarString(name));
		cvarSystem->SetCVarBool(name, true);
	}
	FirstViewWork() = std::move(work);
	rb_drawViewFunction = DrawViewThenFirstViewWork;
	DrawOurs(room);
	rb_drawViewFunction = RB_STD_DrawView;
	FirstViewWork() = nullptr;
	size_t i = 0;
	for (const char *name : switches) {
		cvarSystem->SetCVarString(name, saved[i++].c_str());
	}
}

} // namespace litRoomScene
