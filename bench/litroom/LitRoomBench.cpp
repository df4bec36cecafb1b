// The demo's first view drawn through the render system at 640 x 480 (its three lights, stencil
// shadows and interactions), beside a minimal GL program drawing the same world triangles with a
// depth pass and one additive pass per light (fixed-function lighting, no shadows). Each frame
// ends with the swap and a glFinish, so llvmpipe's work is inside the time. Needs a display:
// scripts/bench runs this program under one Xvfb of its own.

#include <GL/glew.h>

#include <cmath>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "LitRoomScene.h"
#include "platform/sdl/SDL3WindowServices.h"

namespace {

using namespace litRoomScene;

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
