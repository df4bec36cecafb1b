// The demo's first view drawn through the render system at 640 x 480 (its three lights, stencil
// shadows and interactions), beside a minimal GL program drawing the same world triangles with a
// depth pass and one additive pass per light (fixed-function lighting, no shadows). Each frame
// ends with the swap and a glFinish, so llvmpipe's work is inside the time. Needs a display:
// scripts/bench runs this program under one Xvfb of its own.

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "BenchEngine.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "platform/Sys.h"
#include "platform/sdl/SDL3WindowServices.h"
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

namespace {

constexpr int litRoomWidth = 640;
constexpr int litRoomHeight = 480;

struct litRoomLight_t {
	float origin[3];
	float radius[3];
	float colour[3];
};

// The demo map's three lights, as the game module spawns them.
const litRoomLight_t litRoomLights[3] = {
    {{256, 256, 224}, {384, 384, 256}, {1.0f, 0.9f, 0.8f}},
    {{768, 256, 224}, {384, 384, 256}, {1.0f, 1.0f, 1.0f}},
    {{1280, 256, 224}, {384, 384, 256}, {0.8f, 0.9f, 1.0f}},
};

// The engine, the render system and the demo's world over the demo install, the device up; the
// player's first view from the default start (eye 68 above it, looking east).
struct litRoomBench_t {
	litRoomBench_t() {
		console = BenchStartEngine(quiet);
		cvarSystem->SetCVarInteger("r_windowWidth", litRoomWidth);
		cvarSystem->SetCVarInteger("r_windowHeight", litRoomHeight);
		cvarSystem->SetCVarBool("r_hiddenWindow", true);
		const std::string save = std::filesystem::temp_directory_path().string() + "/velmor-litroom-bench";
		std::filesystem::create_directories(save);
		cvarSystem->SetCVarString("fs_basepath", VELMOR_BINARY_DIR "/demo");
		cvarSystem->SetCVarString("fs_savepath", save.c_str());
		fileSystem->Init();
		kaLib::fileSystem = fileSystem;
		SDL3_InstallWindowServices();
		R_RendererModule_SetBuiltinRenderer(true);
		renderModelManager = &localModelManager;
		R_InstallMaterialDeclAllocator();
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		vuz->Init();
		declManager->Init();
		renderSystem = &tr;
		tr.Init();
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

litRoomBench_t &LitRoom() {
	static litRoomBench_t bench;
	return bench;
}

void DrawOurs(litRoomBench_t &room) {
	room.view.time = (room.time += 16);
	tr.BeginFrame(litRoomWidth, litRoomHeight);
	room.world->RenderScene(&room.view);
	tr.EndFrame(nullptr, nullptr);
	glFinish();
}

// The same view's transforms in GL's fixed-function form: x forward, y left, z up becomes GL's
// -z, -x, y.
void LoadViewMatrices(const litRoomBench_t &room) {
	const float zNear = 3.0f, zFar = 4096.0f;
	const float tx = std::tan(room.view.fovX * 0.5f * 3.14159265f / 180.0f);
	const float ty = std::tan(room.view.fovY * 0.5f * 3.14159265f / 180.0f);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glFrustum(-tx * zNear, tx * zNear, -ty * zNear, ty * zNear, zNear, zFar);
	glMatrixMode(GL_MODELVIEW);
	const GLfloat toGL[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
	glLoadMatrixf(toGL);
	glTranslatef(-room.view.origin.x, -room.view.origin.y, -room.view.origin.z);
}

// A depth pass, then per light an additive pass over equal depth, lit per vertex by a point
// light of the light's colour at twice its strength over the demo's wall colour.
void DrawMinimal(const litRoomBench_t &room, GLuint buffer) {
	// What the render system's back end leaves set goes first.
	glUseProgram(0);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	glActiveTexture(GL_TEXTURE0);
	glClientActiveTexture(GL_TEXTURE0);
	glDisable(GL_TEXTURE_2D);
	glDisable(GL_CULL_FACE);
	glDisable(GL_POLYGON_OFFSET_FILL);
	glDisable(GL_ALPHA_TEST);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	glViewport(0, 0, litRoomWidth, litRoomHeight);
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_STENCIL_TEST);
	glDepthMask(GL_TRUE);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glClearColor(0, 0, 0, 0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	LoadViewMatrices(room);
	glBindBuffer(GL_ARRAY_BUFFER, buffer);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_NORMAL_ARRAY);
	glVertexPointer(3, GL_FLOAT, 24, nullptr);
	glNormalPointer(GL_FLOAT, 24, reinterpret_cast<const void *>(12));
	const GLsizei count = static_cast<GLsizei>(room.triangles.size() / 6);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LEQUAL);
	glDisable(GL_BLEND);
	glDisable(GL_LIGHTING);
	glColor3f(0, 0, 0);
	glDrawArrays(GL_TRIANGLES, 0, count);
	glDepthMask(GL_FALSE);
	glDepthFunc(GL_EQUAL);
	glEnable(GL_BLEND);
	glBlendFunc(GL_ONE, GL_ONE);
	glEnable(GL_LIGHTING);
	glEnable(GL_LIGHT0);
	const GLfloat material[4] = {0.6f, 0.33f, 0.27f, 1.0f};
	glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
	const GLfloat none[4] = {0, 0, 0, 1};
	glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
	for (const litRoomLight_t &l : litRoomLights) {
		const GLfloat position[4] = {l.origin[0], l.origin[1], l.origin[2], 1.0f};
		const GLfloat colour[4] = {2 * l.colour[0], 2 * l.colour[1], 2 * l.colour[2], 1.0f};
		glLightfv(GL_LIGHT0, GL_POSITION, position);
		glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
		glLightfv(GL_LIGHT0, GL_AMBIENT, none);
		glLightfv(GL_LIGHT0, GL_SPECULAR, none);
		glDrawArrays(GL_TRIANGLES, 0, count);
	}
	glDisable(GL_LIGHT0);
	glDisable(GL_LIGHTING);
	glDisable(GL_BLEND);
	glDepthMask(GL_TRUE);
	glDepthFunc(GL_LEQUAL);
	glDisableClientState(GL_NORMAL_ARRAY);
	glDisableClientState(GL_VERTEX_ARRAY);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	GLimp_SwapBuffers();
	glFinish();
}

// The share of the window's pixels that are not black: the lit part of the room. The back buffer
// after the swap is what llvmpipe keeps of the frame.
double LitShare() {
	std::vector<unsigned char> pixels(litRoomWidth * litRoomHeight * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, litRoomWidth, litRoomHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	int lit = 0;
	for (size_t i = 0; i < pixels.size(); i += 4) {
		lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0 ? 1 : 0;
	}
	return static_cast<double>(lit) / (litRoomWidth * litRoomHeight);
}

GLuint MinimalBuffer(const litRoomBench_t &room) {
	static GLuint buffer = 0;
	if (buffer == 0) {
		glGenBuffers(1, &buffer);
		glBindBuffer(GL_ARRAY_BUFFER, buffer);
		glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(room.triangles.size() * sizeof(float)),
		             room.triangles.data(), GL_STATIC_DRAW);
		glBindBuffer(GL_ARRAY_BUFFER, 0);
	}
	return buffer;
}

// Both draws must light most of the window (the first view sees floor, walls and ceiling of the
// west room lit) before either is timed.
bool BothLightTheRoom(benchmark::State &state, litRoomBench_t &room) {
	if (!BenchRequire(state, room.loaded && !room.triangles.empty(), "the demo's world did not load")) {
		return false;
	}
	DrawOurs(room);
	DrawOurs(room);
	const double ours = LitShare();
	DrawMinimal(room, MinimalBuffer(room));
	const double minimal = LitShare();
	state.counters["oursLit"] = ours;
	state.counters["minimalLit"] = minimal;
	state.counters["triangles"] = static_cast<double>(room.triangles.size() / 18);
	return BenchRequire(state, ours > 0.6 && minimal > 0.6, "a draw left most of the window unlit");
}

void BM_LitRoomFirstView_Ours(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!BothLightTheRoom(state, room)) {
		return;
	}
	for (auto _ : state) {
		DrawOurs(room);
	}
}
BENCHMARK(BM_LitRoomFirstView_Ours)->Unit(benchmark::kMillisecond);

void BM_LitRoomFirstView_Minimal(benchmark::State &state) {
	litRoomBench_t &room = LitRoom();
	if (!BothLightTheRoom(state, room)) {
		return;
	}
	const GLuint buffer = MinimalBuffer(room);
	for (auto _ : state) {
		DrawMinimal(room, buffer);
	}
}
BENCHMARK(BM_LitRoomFirstView_Minimal)->Unit(benchmark::kMillisecond);

} // namespace
