// The demo's first view with a baked grid attached to every area, drawn through the render system:
// "Ours" draws the view with the light-grid pass (every opaque world surface a receiver of the
// "lightgrid_indirect" program), "Other" the same view without it and then the same surfaces once
// more with a one-texture fixed-function pass, added over the frame. Before timing, the grid
// frame must differ from the plain one and the pass must have submitted receivers, and the plain
// pass must have drawn. Needs a real device: it builds into bench_litroom, which scripts/bench runs
// under its own Xvfb.

#include <GL/glew.h>

#include <string>
#include <vector>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "litroom/LitRoomScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/view/LightGridIndirect.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

using namespace litRoomScene;

const int LGB_TILE = 8, LGB_BORDER = 2;

kaImage *LgbImage(const std::string &name, const std::vector<uint8_t> &pixels, int width, int height) {
	kaImage *image = globalImages->AllocImage(name.c_str());
	image->GenerateImage(pixels.data(), width, height, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
	return image;
}

// A 2 x 2 x 2 grid of one warm irradiance with full visibility over every area.
void AttachGrids(litRoomBench_t &room) {
	kaRenderWorldLocal *world = static_cast<kaRenderWorldLocal *>(room.world);
	const int width = 4 * LGB_TILE, height = 2 * LGB_TILE;
	std::vector<uint8_t> irradiance(size_t(width) * height * 4), visibility(size_t(width) * height * 4, 255);
	for (size_t i = 0; i < irradiance.size(); i += 4) {
		irradiance[i] = 51;
		irradiance[i + 1] = 26;
		irradiance[i + 2] = 13;
		irradiance[i + 3] = 255;
	}
	std::vector<uint8_t> probes(4 * 2 * 4, 128);
	for (int area = 0; area < world->NumAreas(); area++) {
		const std::string n = std::to_string(area);
		LightGrid grid;
		grid.lightGridSize = kaVec3(512, 512, 256);
		grid.lightGridBounds[0] = grid.lightGridBounds[1] = grid.lightGridBounds[2] = 2;
		grid.probeSize = LGB_TILE;
		grid.probeBorder = LGB_BORDER;
		grid.irradianceImage = LgbImage("_lightgrid_bench_irr" + n, irradiance, width, height);
		grid.visibilityImage = LgbImage("_lightgrid_bench_vis" + n, visibility, width, height);
		grid.probePositionImage = LgbImage("_lightgrid_bench_probe" + n, probes, 4, 2);
		grid.lightGridPoints.SetNum(8);
		grid.totalPoints = 8;
		for (lightGridPoint_t &p : grid.lightGridPoints) {
			p.state = LGPS_VALID;
		}
		world->AttachAreaLightGrid(area, grid);
	}
}

void DetachGrids(litRoomBench_t &room) {
	kaRenderWorldLocal *world = static_cast<kaRenderWorldLocal *>(room.world);
	for (int area = 0; area < world->NumAreas(); area++) {
		world->AttachAreaLightGrid(area, LightGrid());
	}
}

// The baseline: the room's triangles once more with one texture, added over the frame with a depth
// test of their own.
void DrawPlainPass(litRoomBench_t &room, GLuint texture) {
	glViewport(0, 0, litRoomWidth, litRoomHeight);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glFrustum(-1.0, 1.0, -0.75, 0.75, 1.0, 4096.0);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	// Quake's axes: the view looks down +x with z up.
	const float toGL[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
	glLoadMatrixf(toGL);
	glTranslatef(-room.view.origin.x, -room.view.origin.y, -room.view.origin.z);
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_STENCIL_TEST);
	glDisable(GL_CULL_FACE);
	glDepthMask(GL_TRUE);
	glClear(GL_DEPTH_BUFFER_BIT);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);
	glEnable(GL_BLEND);
	glBlendFunc(GL_ONE, GL_ONE);
	glActiveTexture(GL_TEXTURE0);
	glEnable(GL_TEXTURE_2D);
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
	glColor4f(0.2f, 0.1f, 0.05f, 1.0f);
	glBegin(GL_TRIANGLES);
	for (size_t i = 0; i + 5 < room.triangles.size(); i += 6) {
		glTexCoord2f(room.triangles[i] * 0.03125f, room.triangles[i + 1] * 0.03125f);
		glVertex3f(room.triangles[i], room.triangles[i + 1], room.triangles[i + 2]);
	}
	glEnd();
	glBindTexture(GL_TEXTURE_2D, 0);
	glDisable(GL_TEXTURE_2D);
	glDisable(GL_BLEND);
	glFinish();
	RB_InvalidateTextureBindingCache();
	RB_SetDefaultGLState();
}

void DrawOther(litRoomBench_t &room, GLuint texture) {
	room.view.time = (room.time += 16);
	tr.BeginFrame(litRoomWidth, litRoomHeight);
	room.world->RenderScene(&room.view);
	tr.EndFrame(nullptr, nullptr);
	DrawPlainPass(room, texture);
}

void RunGrid(benchmark::State &state, bool ours) {
	litRoomBench_t &room = LitRoom();
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return;
	}
	const std::string saved = cvarSystem->GetCVarString("r_useLightGrid");
	AttachGrids(room);
	kaImage *texture = globalImages->whiteImage;
	cvarSystem->SetCVarBool("r_useLightGrid", false);
	DrawOurs(room);
	const std::vector<unsigned char> plain = LitRoomReadWindow();
	DrawOther(room, GLuint(texture->texnum));
	const std::vector<unsigned char> other = LitRoomReadWindow();
	cvarSystem->SetCVarBool("r_useLightGrid", true);
	DrawOurs(room);
	DrawOurs(room);
	const std::vector<unsigned char> grid = LitRoomReadWindow();
	const rbLightGridPassStats_t stats = rbLightGridLastPassStats;
	state.counters["receivers"] = stats.submitted;
	state.counters["differing"] = LitRoomDifferingShare(grid, plain);
	const bool checked =
	    BenchRequire(state, stats.submitted > 0 && stats.draw.stageSubmit > 0, "the pass submitted no receiver") &&
	    BenchRequire(state, LitRoomDifferingShare(grid, plain) > 0.2, "the grid frame looks like the plain one") &&
	    BenchRequire(state, LitRoomDifferingShare(other, plain) > 0.2, "the one-texture pass drew nothing");
	if (checked) {
		cvarSystem->SetCVarBool("r_useLightGrid", ours);
		for (auto _ : state) {
			if (ours) {
				DrawOurs(room);
			} else {
				DrawOther(room, GLuint(texture->texnum));
			}
		}
	}
	cvarSystem->SetCVarString("r_useLightGrid", saved.c_str());
	DetachGrids(room);
}

void BM_LightGridView_Ours(benchmark::State &state) { RunGrid(state, true); }
void BM_LightGridView_Other(benchmark::State &state) { RunGrid(state, false); }

BENCHMARK(BM_LightGridView_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightGridView_Other)->Unit(benchmark::kMillisecond);

} // namespace
