// The drawn frame, as the client's "benchmark" command times it (the frame through the render system,
// then glFinish), at 640 x 480 over the flat copy of the demo the lit-room screen tests draw, beside
// bare OpenGL 3.3 programs drawing the same room's triangles with one per-pixel point-light shader:
//  - BM_LitFrame_Ours: the first view with its three lights and stencil shadows;
//  - BM_LitFrame_OnePass: the bare program in one pass, the three lights summed, no shadows;
//  - BM_LitFrame_FillMatched: the bare program with the fill the engine's frame makes: a depth pass,
//    then per light its shadow volumes (two-sided stencil; depth-pass counting without the caps at
//    infinity unless the eye or the near plane is in the volume, as the engine's) and an additive
//    pass where the stencil is clear, each light's passes scissored to its box on screen.
// And each post effect's cost, the frame with it less the frame without (one of each per iteration,
// each after a frame that settles the switch), beside the same for the fill-matched program drawing
// its scene where the engine does (into an RGBA16F target, or for the haze into the window with a copy
// of its depth) and making the effect's passes and reads (BarePostPasses.h):
//  - BM_PostPass_Ours/N and BM_PostPass_Bare/N for N 0 temporal anti-aliasing, 1 bloom, 2 ambient
//    occlusion, 3 volumetric haze.
// Before anything is timed every answer is checked: the engine's window and the fill-matched
// program's are the ray cast of tests/fixtures/classic/room_reference.py (the one-pass program's is
// its ray cast without shadows), the effects' windows pass their screen tests' checks, and each bare
// pass equals the sum its inputs give. Needs a display: scripts/bench runs it under an Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "BarePasses.h"
#include "BarePostPasses.h"
#include "BenchCheck.h"
#include "BenchRenderSystem.h"
#include "QuietCommon.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/geometry/DrawVert.h"
#include "platform/sdl/SDL3WindowServices.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/RenderWorld.h"

namespace {

constexpr int FRAME_WIDTH = 640, FRAME_HEIGHT = 480;
const char FRAME_VIEW[] = "view 1120 1 0 0 640 480 90 73.7398 origin=128,256,108 axis=1,0,0,0,1,0,0,0,1";
const float EYE[3] = {128.0f, 256.0f, 108.0f};
const float FOV_X = 90.0f, FOV_Y = 73.7398f, Z_NEAR = 3.0f;
// The light scale the flat materials' diffuse colours carry, as the reference's default.
const float LIGHT_SCALE = 2.0f;

struct frameLight_t {
	float origin[3], radius[3], colour[3];
};
// The flat map's three lights (its "light" entities).
const frameLight_t FRAME_LIGHTS[3] = {
    {{256, 256, 224}, {384, 384, 256}, {1.0f, 0.9f, 0.8f}},
    {{768, 256, 224}, {384, 384, 256}, {1.0f, 1.0f, 1.0f}},
    {{1280, 256, 224}, {384, 384, 256}, {0.8f, 0.9f, 1.0f}},
};

std::string SourcePath(const std::string &relative) { return std::string(VELMOR_SOURCE_DIR) + "/" + relative; }

std::string ShellQuote(const std::string &s) {
	std::string out = "'";
	for (const char c : s) {
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	}
	return out + "'";
}

std::string RunText(const std::string &command) {
	std::string out;
	FILE *pipe = popen((command + " 2>&1").c_str(), "r");
	if (pipe == nullptr) {
		return out;
	}
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
		out.append(buffer, n);
	}
	pclose(pipe);
	return out;
}

long Field(const std::string &text, const std::string &name) {
	const size_t at = text.rfind(name + "=");
	return at == std::string::npos ? -1 : std::atol(text.c_str() + at + name.size() + 1);
}

double FieldFloat(const std::string &text, const std::string &name) {
	const size_t at = text.rfind(name + "=");
	return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + name.size() + 1);
}

// The window's back buffer, RGBA rows from the bottom.
std::vector<unsigned char> ReadWindow() {
	std::vector<unsigned char> pixels(FRAME_WIDTH * FRAME_HEIGHT * 4);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	glReadBuffer(GL_BACK);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, FRAME_WIDTH, FRAME_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// A version 7 window dump of 32-bit pixels, rows from the top, as xwd writes it and the references
// read it.
void WriteDump(const std::string &path, const std::vector<unsigned char> &rgba) {
	uint32_t header[25] = {};
	header[0] = 100;
	header[1] = 7;
	header[2] = 2; // ZPixmap
	header[3] = 24;
	header[4] = FRAME_WIDTH;
	header[5] = FRAME_HEIGHT;
	header[7] = 0; // least significant byte first
	header[10] = 32;
	header[11] = 32;
	header[12] = FRAME_WIDTH * 4;
	header[13] = 4; // true colour
	header[14] = 0xff0000;
	header[15] = 0x00ff00;
	header[16] = 0x0000ff;
	header[17] = 8;
	header[18] = 256;
	std::ofstream out(path, std::ios::binary);
	for (const uint32_t field : header) {
		const unsigned char be[4] = {static_cast<unsigned char>(field >> 24), static_cast<unsigned char>(field >> 16),
		                             static_cast<unsigned char>(field >> 8), static_cast<unsigned char>(field)};
		out.write(reinterpret_cast<const char *>(be), 4);
	}
	for (int y = FRAME_HEIGHT - 1; y >= 0; y--) {
		for (int x = 0; x < FRAME_WIDTH; x++) {
			const unsigned char *p = &rgba[(size_t(y) * FRAME_WIDTH + x) * 4];
			const unsigned char le[4] = {p[2], p[1], p[0], 0};
			out.write(reinterpret_cast<const char *>(le), 4);
		}
	}
}

// room_reference.py's comparison of a dump with the ray cast of the flat map from the view, and the
// lit-room screen tests' bounds on it: most of the window compared, within 2 per channel on all but
// 1% of it and within 8 on every pixel.
bool RoomMatches(const std::string &dump, const std::string &map, bool shadows, std::string &text) {
	text = RunText("/usr/bin/python3 -B " + ShellQuote(SourcePath("tests/fixtures/classic/room_reference.py")) +
	               (shadows ? "" : " --no-shadows") + " --view " + ShellQuote(FRAME_VIEW) + " --compare " +
	               ShellQuote(dump) + " " + ShellQuote(map));
	const long unmasked = Field(text, "unmasked"), within = Field(text, "within2"), worst = Field(text, "worst");
	return unmasked >= 200000 && within * 100 >= unmasked * 99 && worst >= 0 && worst <= 8;
}

double Seconds() {
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The processor time of the whole process, llvmpipe's threads included: the work a frame made, which
// a loaded machine stretches less than its wall time.
double ProcessSeconds() {
	timespec t{};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the frame once per iteration and reports its processor time per frame beside the wall time.
template <typename frame_t> void TimeFrames(benchmark::State &state, frame_t frame) {
	const double start = ProcessSeconds();
	for (auto _ : state) {
		frame();
	}
	state.counters["processMs"] = (ProcessSeconds() - start) * 1e3 / double(std::max<int64_t>(state.iterations(), 1));
}

// Per iteration: the frame with the effect after one that settles the switch, then the frame without
// it likewise; the iteration's time is the difference, and so is the processor time reported.
template <typename frame_t> void TimeEffect(benchmark::State &state, frame_t frame) {
	double work = 0.0;
	for (auto _ : state) {
		frame(true);
		const double t0 = Seconds(), c0 = ProcessSeconds();
		frame(true);
		const double on = Seconds() - t0, onWork = ProcessSeconds() - c0;
		frame(false);
		const double t1 = Seconds(), c1 = ProcessSeconds();
		frame(false);
		const double off = Seconds() - t1, offWork = ProcessSeconds() - c1;
		work += onWork - offWork;
		state.SetIterationTime(std::max(on - off, 1e-6));
	}
	state.counters["processMs"] = work * 1e3 / double(std::max<int64_t>(state.iterations(), 1));
}

// A column-major 4 x 4 product a * b.
std::array<float, 16> Multiply(const std::array<float, 16> &a, const std::array<float, 16> &b) {
	std::array<float, 16> out{};
	for (int c = 0; c < 4; c++) {
		for (int r = 0; r < 4; r++) {
			float sum = 0.0f;
			for (int k = 0; k < 4; k++) {
				sum += a[k * 4 + r] * b[c * 4 + k];
			}
			out[c * 4 + r] = sum;
		}
	}
	return out;
}

// The view's clip transform with the far plane at infinity, so that the volumes' points at infinity
// (w 0) project: x forward, y left, z up becomes GL's -z, -x, y.
std::array<float, 16> ViewProjection() {
	const float tx = std::tan(FOV_X * 0.5f * 3.14159265f / 180.0f), ty = std::tan(FOV_Y * 0.5f * 3.14159265f / 180.0f);
	const float epsilon = 1e-6f;
	const std::array<float, 16> projection = {1.0f / tx, 0, 0, 0, 0, 1.0f / ty, 0, 0, 0, 0, -1.0f + epsilon, -1.0f,
	                                          0, 0, (-2.0f + epsilon) * Z_NEAR, 0};
	const std::array<float, 16> axes = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
	const std::array<float, 16> translate = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -EYE[0], -EYE[1], -EYE[2], 1};
	return Multiply(projection, Multiply(axes, translate));
}

// The light's box on screen, as a scissor; the whole window when a corner lies behind the eye.
void LightScissor(const std::array<float, 16> &m, const frameLight_t &light, int box[4]) {
	float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
	for (int corner = 0; corner < 8; corner++) {
		float p[3];
		for (int k = 0; k < 3; k++) {
			p[k] = light.origin[k] + ((corner >> k) & 1 ? light.radius[k] : -light.radius[k]);
		}
		float clip[4];
		for (int r = 0; r < 4; r++) {
			clip[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
		}
		if (clip[3] <= Z_NEAR * 0.5f) {
			box[0] = box[1] = 0;
			box[2] = FRAME_WIDTH;
			box[3] = FRAME_HEIGHT;
			return;
		}
		for (int k = 0; k < 2; k++) {
			const float ndc = clip[k] / clip[3];
			lo[k] = std::min(lo[k], ndc);
			hi[k] = std::max(hi[k], ndc);
		}
	}
	const int size[2] = {FRAME_WIDTH, FRAME_HEIGHT};
	int out[4];
	for (int k = 0; k < 2; k++) {
		out[k] = std::clamp(static_cast<int>(std::floor((lo[k] * 0.5f + 0.5f) * size[k])), 0, size[k]);
		out[k + 2] = std::clamp(static_cast<int>(std::ceil((hi[k] * 0.5f + 0.5f) * size[k])), 0, size[k]);
	}
	box[0] = out[0];
	box[1] = out[1];
	box[2] = out[2] - out[0];
	box[3] = out[3] - out[1];
}

struct box_t {
	float mins[3], maxs[3];
};

// The shadow volume of an axial box under a point light outside it: the faces turned away from the
// light, where they are (the near cap) and sent to infinity (the far cap), and the silhouette edges
// extruded to infinity; every triangle wound outward. Points at infinity have w 0. The lit faces
// are left out of the volume: they are the receivers' own planes, and a cap there would shadow
// them wherever rounding put it in front. The volume is not convex (it wraps the box's far side),
// so each triangle's winding comes from what it is: a near cap faces into the box, a far cap away
// from it, a side away from the box it extrudes. Without farCap the volume is for depth-pass counting,
// where nothing at infinity lies in front of the scene.
void AppendBoxVolume(const box_t &b, const float light[3], bool farCap, std::vector<float> &out) {
	float corners[8][3];
	for (int i = 0; i < 8; i++) {
		for (int k = 0; k < 3; k++) {
			corners[i][k] = (i >> k) & 1 ? b.maxs[k] : b.mins[k];
		}
	}
	const auto facing = [&](int axis, int side) {
		return side ? light[axis] > b.maxs[axis] : light[axis] < b.mins[axis];
	};
	// A point at infinity stands as the point far along its direction from the light.
	const auto triangle = [&](const float *p[3], const float w[3], const float toward[3]) {
		float q[3][3];
		for (int i = 0; i < 3; i++) {
			for (int k = 0; k < 3; k++) {
				q[i][k] = w[i] > 0.5f ? p[i][k] : light[k] + (p[i][k] - light[k]) * 1e4f;
			}
		}
		const float e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
		const float e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
		const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
		const float d = n[0] * toward[0] + n[1] * toward[1] + n[2] * toward[2];
		const int order[3] = {0, d >= 0.0f ? 1 : 2, d >= 0.0f ? 2 : 1};
		for (const int i : order) {
			if (w[i] > 0.5f) {
				out.insert(out.end(), {p[i][0], p[i][1], p[i][2], 1.0f});
			} else {
				out.insert(out.end(), {p[i][0] - light[0], p[i][1] - light[1], p[i][2] - light[2], 0.0f});
			}
		}
	};
	for (int axis = 0; axis < 3; axis++) {
		for (int side = 0; side < 2; side++) {
			if (facing(axis, side)) {
				continue;
			}
			const int u = (axis + 1) % 3, v = (axis + 2) % 3;
			int c[4];
			const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
			for (int i = 0; i < 4; i++) {
				c[i] = (side << axis) | (order[i][0] << u) | (order[i][1] << v);
			}
			float outward[3] = {0, 0, 0};
			outward[axis] = side ? 1.0f : -1.0f;
			const float inward[3] = {-outward[0], -outward[1], -outward[2]};
			const float *t1[3] = {corners[c[0]], corners[c[1]], corners[c[2]]};
			const float *t2[3] = {corners[c[0]], corners[c[2]], corners[c[3]]};
			const float nearW[3] = {1, 1, 1}, farW[3] = {0, 0, 0};
			triangle(t1, nearW, inward);
			triangle(t2, nearW, inward);
			if (farCap) {
				triangle(t1, farW, outward);
				triangle(t2, farW, outward);
			}
		}
	}
	// Silhouette edges: of the box's twelve edges, those between a lit face and one turned away.
	float centre[3];
	for (int k = 0; k < 3; k++) {
		centre[k] = 0.5f * (b.mins[k] + b.maxs[k]);
	}
	for (int i = 0; i < 8; i++) {
		for (int axis = 0; axis < 3; axis++) {
			if ((i >> axis) & 1) {
				continue;
			}
			const int j = i | (1 << axis);
			const int u = (axis + 1) % 3, v = (axis + 2) % 3;
			if (facing(u, (i >> u) & 1) == facing(v, (i >> v) & 1)) {
				continue;
			}
			const float away[3] = {corners[i][0] - centre[0], corners[i][1] - centre[1], corners[i][2] - centre[2]};
			const float *a[3] = {corners[i], corners[j], corners[j]};
			const float wa[3] = {1.0f, 1.0f, 0.0f};
			triangle(a, wa, away);
			const float *c[3] = {corners[i], corners[j], corners[i]};
			const float wc[3] = {1.0f, 0.0f, 0.0f};
			triangle(c, wc, away);
		}
	}
}

// Whether p lies in the box's shadow: the segment from the light to p passes through the box.
bool InShadowOf(const box_t &b, const float light[3], const float p[3]) {
	float t0 = 0.0f, t1 = 1.0f;
	for (int k = 0; k < 3; k++) {
		const float d = p[k] - light[k];
		if (std::fabs(d) < 1e-6f) {
			if (light[k] < b.mins[k] || light[k] > b.maxs[k]) {
				return false;
			}
			continue;
		}
		float a = (b.mins[k] - light[k]) / d, c = (b.maxs[k] - light[k]) / d;
		if (a > c) {
			std::swap(a, c);
		}
		t0 = std::max(t0, a);
		t1 = std::min(t1, c);
	}
	return t0 <= t1;
}

// Whether the eye or a corner of the near plane lies in the box's shadow: then only the depth-fail
// count, with both caps, is right.
bool NeedsDepthFail(const box_t &b, const float light[3]) {
	const float tx = std::tan(FOV_X * 0.5f * 3.14159265f / 180.0f), ty = std::tan(FOV_Y * 0.5f * 3.14159265f / 180.0f);
	const float points[5][3] = {{EYE[0], EYE[1], EYE[2]},
	                            {EYE[0] + Z_NEAR, EYE[1] + Z_NEAR * tx, EYE[2] + Z_NEAR * ty},
	                            {EYE[0] + Z_NEAR, EYE[1] - Z_NEAR * tx, EYE[2] + Z_NEAR * ty},
	                            {EYE[0] + Z_NEAR, EYE[1] + Z_NEAR * tx, EYE[2] - Z_NEAR * ty},
	                            {EYE[0] + Z_NEAR, EYE[1] - Z_NEAR * tx, EYE[2] - Z_NEAR * ty}};
	for (const float *p : points) {
		if (InShadowOf(b, light, p)) {
			return true;
		}
	}
	return false;
}

const char *const BARE_VERTEX = R"(#version 330 core
uniform mat4 clipFromWorld;
in vec3 position;
in vec3 normal;
in vec3 diffuse;
out vec3 worldPosition;
out vec3 worldNormal;
out vec3 colour;
void main() {
	worldPosition = position;
	worldNormal = normal;
	colour = diffuse;
	gl_Position = clipFromWorld * vec4(position, 1.0);
}
)";

// One point light's diffuse term, per pixel, inside the light's box; lightCount lights summed.
const char *const BARE_LIGHT_FRAGMENT = R"(#version 330 core
uniform vec3 lightOrigin[3];
uniform vec3 lightRadius[3];
uniform vec3 lightColour[3];
uniform int lightCount;
in vec3 worldPosition;
in vec3 worldNormal;
in vec3 colour;
out vec4 result;
void main() {
	vec3 n = normalize(worldNormal);
	vec3 sum = vec3(0.0);
	for (int i = 0; i < lightCount; i++) {
		vec3 toLight = lightOrigin[i] - worldPosition;
		float inBox = all(lessThanEqual(abs(toLight), lightRadius[i])) ? 1.0 : 0.0;
		sum += colour * lightColour[i] * (max(dot(n, normalize(toLight)), 0.0) * inBox);
	}
	result = vec4(sum, 1.0);
}
)";

const char *const BARE_BLACK_FRAGMENT = "#version 330 core\nout vec4 result;\nvoid main() { result = vec4(0.0, 0.0, 0.0, 1.0); }\n";

const char *const BARE_VOLUME_VERTEX = R"(#version 330 core
uniform mat4 clipFromWorld;
in vec4 position;
void main() { gl_Position = clipFromWorld * position; }
)";

// The bare program: the room's triangles with their flat colours, and per light its shadow volumes.
struct bareFrame_t {
	GLuint roomArray = 0, roomBuffer = 0, volumeArray = 0, volumeBuffer = 0;
	GLsizei roomVertices = 0;
	// Per light: the volumes counted where they pass in front of the scene, and those (the eye in
	// their shadow) counted where they pass behind it.
	std::vector<GLint> passFirst, passCount, failFirst, failCount;
	GLuint litProgram = 0, blackProgram = 0, volumeProgram = 0;
	std::array<float, 16> clip{};
	int scissors[3][4] = {};
	// The scene target the post effects' bare passes read: RGBA16F colour, depth and stencil.
	barePasses::texture_t sceneColour, sceneDepth;
	GLuint sceneFramebuffer = 0;
	bool ready = false;

	void Build(const std::vector<float> &room, const std::vector<box_t> &boxes) {
		clip = ViewProjection();
		roomVertices = static_cast<GLsizei>(room.size() / 9);
		glGenVertexArrays(1, &roomArray);
		glBindVertexArray(roomArray);
		glGenBuffers(1, &roomBuffer);
		glBindBuffer(GL_ARRAY_BUFFER, roomBuffer);
		glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(room.size() * sizeof(float)), room.data(), GL_STATIC_DRAW);
		for (GLuint a = 0; a < 3; a++) {
			glEnableVertexAttribArray(a);
			glVertexAttribPointer(a, 3, GL_FLOAT, GL_FALSE, 36, reinterpret_cast<const void *>(uintptr_t(a * 12)));
		}
		std::vector<float> volumes;
		for (const frameLight_t &light : FRAME_LIGHTS) {
			for (const bool depthFail : {false, true}) {
				(depthFail ? failFirst : passFirst).push_back(GLint(volumes.size() / 4));
				for (const box_t &b : boxes) {
					// A box outside the light's box shadows nothing in it.
					bool touches = true;
					for (int k = 0; k < 3; k++) {
						touches = touches && b.maxs[k] >= light.origin[k] - light.radius[k] &&
						          b.mins[k] <= light.origin[k] + light.radius[k];
					}
					if (touches && NeedsDepthFail(b, light.origin) == depthFail) {
						AppendBoxVolume(b, light.origin, depthFail, volumes);
					}
				}
				std::vector<GLint> &count = depthFail ? failCount : passCount;
				count.push_back(GLint(volumes.size() / 4) - (depthFail ? failFirst : passFirst).back());
			}
		}
		glGenVertexArrays(1, &volumeArray);
		glBindVertexArray(volumeArray);
		glGenBuffers(1, &volumeBuffer);
		glBindBuffer(GL_ARRAY_BUFFER, volumeBuffer);
		glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(volumes.size() * sizeof(float)), volumes.data(), GL_STATIC_DRAW);
		glEnableVertexAttribArray(0);
		glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
		glBindVertexArray(0);
		glBindBuffer(GL_ARRAY_BUFFER, 0);

		litProgram = barePasses::CompileProgram(BARE_VERTEX, BARE_LIGHT_FRAGMENT);
		blackProgram = barePasses::CompileProgram(BARE_VERTEX, BARE_BLACK_FRAGMENT);
		volumeProgram = barePasses::CompileProgram(BARE_VOLUME_VERTEX, BARE_BLACK_FRAGMENT);
		for (int i = 0; i < 3; i++) {
			LightScissor(clip, FRAME_LIGHTS[i], scissors[i]);
		}
		sceneColour = barePasses::MakeTexture(FRAME_WIDTH, FRAME_HEIGHT, false);
		sceneDepth = barePasses::MakeTexture(FRAME_WIDTH, FRAME_HEIGHT, true);
		glGenFramebuffers(1, &sceneFramebuffer);
		glBindFramebuffer(GL_FRAMEBUFFER, sceneFramebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sceneColour.texture, 0);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, sceneDepth.texture, 0);
		const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		ready = litProgram != 0 && blackProgram != 0 && volumeProgram != 0 && roomVertices > 0 && complete;
	}

	// The window's depth into the scene's depth texture, as the engine copies it for the haze.
	void CopyWindowDepth() {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
		glReadBuffer(GL_BACK);
		glBindTexture(GL_TEXTURE_2D, sceneDepth.texture);
		glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, FRAME_WIDTH, FRAME_HEIGHT);
		glBindTexture(GL_TEXTURE_2D, 0);
		RB_InvalidateTextureBindingCache();
	}

	void Uniforms(GLuint program, int first, int count) {
		glUseProgram(program);
		glUniformMatrix4fv(glGetUniformLocation(program, "clipFromWorld"), 1, GL_FALSE, clip.data());
		if (program != litProgram) {
			return;
		}
		float origin[9], radius[9], colour[9];
		for (int i = 0; i < count; i++) {
			for (int k = 0; k < 3; k++) {
				origin[i * 3 + k] = FRAME_LIGHTS[first + i].origin[k];
				radius[i * 3 + k] = FRAME_LIGHTS[first + i].radius[k];
				colour[i * 3 + k] = FRAME_LIGHTS[first + i].colour[k] * LIGHT_SCALE;
			}
		}
		glUniform3fv(glGetUniformLocation(program, "lightOrigin"), count, origin);
		glUniform3fv(glGetUniformLocation(program, "lightRadius"), count, radius);
		glUniform3fv(glGetUniformLocation(program, "lightColour"), count, colour);
		glUniform1i(glGetUniformLocation(program, "lightCount"), count);
	}

	// One frame into the window or the scene target; fillMatched false is the one-pass program.
	void Draw(bool fillMatched, bool intoTarget) {
		glBindFramebuffer(GL_FRAMEBUFFER, intoTarget ? sceneFramebuffer : 0);
		glDrawBuffer(intoTarget ? GL_COLOR_ATTACHMENT0 : GL_BACK);
		glViewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
		glDisable(GL_SCISSOR_TEST);
		glDisable(GL_BLEND);
		glDisable(GL_CULL_FACE);
		glDisable(GL_ALPHA_TEST);
		glDisable(GL_POLYGON_OFFSET_FILL);
		glDisable(GL_STENCIL_TEST);
		glDisable(GL_FRAMEBUFFER_SRGB);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glDepthMask(GL_TRUE);
		glStencilMask(0xff);
		glClearColor(0, 0, 0, 0);
		glClearStencil(0);
		glClearDepth(1.0);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LEQUAL);
		glBindVertexArray(roomArray);
		if (!fillMatched) {
			Uniforms(litProgram, 0, 3);
			glDrawArrays(GL_TRIANGLES, 0, roomVertices);
		} else {
			Uniforms(blackProgram, 0, 0);
			glDrawArrays(GL_TRIANGLES, 0, roomVertices);
			glDepthMask(GL_FALSE);
			glEnable(GL_SCISSOR_TEST);
			glEnable(GL_STENCIL_TEST);
			for (int i = 0; i < 3; i++) {
				const int *s = scissors[i];
				glScissor(s[0], s[1], s[2], s[3]);
				glClear(GL_STENCIL_BUFFER_BIT);
				// The volumes: in front of the scene front faces count up and back faces down; behind it,
				// for the volumes the eye is in, back faces up and front faces down.
				glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
				glDepthFunc(GL_LESS);
				glStencilFunc(GL_ALWAYS, 0, 0xff);
				Uniforms(volumeProgram, 0, 0);
				glBindVertexArray(volumeArray);
				glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, GL_INCR_WRAP);
				glStencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_DECR_WRAP);
				glDrawArrays(GL_TRIANGLES, passFirst[i], passCount[i]);
				glStencilOpSeparate(GL_BACK, GL_KEEP, GL_INCR_WRAP, GL_KEEP);
				glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_DECR_WRAP, GL_KEEP);
				glDrawArrays(GL_TRIANGLES, failFirst[i], failCount[i]);
				// The light where nothing stands between.
				glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
				glDepthFunc(GL_EQUAL);
				glStencilFunc(GL_EQUAL, 0, 0xff);
				glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
				glEnable(GL_BLEND);
				glBlendFunc(GL_ONE, GL_ONE);
				Uniforms(litProgram, i, 1);
				glBindVertexArray(roomArray);
				glDrawArrays(GL_TRIANGLES, 0, roomVertices);
				glDisable(GL_BLEND);
			}
			glDisable(GL_STENCIL_TEST);
			glDisable(GL_SCISSOR_TEST);
			glDepthMask(GL_TRUE);
		}
		glDepthFunc(GL_LEQUAL);
		glBindVertexArray(0);
		glUseProgram(0);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDrawBuffer(GL_BACK);
		// The back end's records of what is bound no longer hold.
		RB_InvalidateTextureBindingCache();
		RB_SetDefaultGLState();
	}
};

// The engine, render system and the flat room's world; the player's first view from the default
// start (eye 68 above it, looking east); the bare program over the same triangles.
struct frameBench_t {
	frameBench_t() {
		scratch = std::filesystem::temp_directory_path().string() + "/velmor-frame-bench-" + std::to_string(getpid());
		base = scratch + "/demo";
		map = base + "/basevlq/maps/demo.map";
		std::filesystem::create_directories(scratch);
		const std::string made = RunText("/usr/bin/python3 -B " + ShellQuote(SourcePath("bench/frame/make_flat_room.py")) +
		                                 " " + ShellQuote(std::string(VELMOR_BINARY_DIR) + "/demo") + " " +
		                                 ShellQuote(VELMOR_SOURCE_DIR) + " " + ShellQuote(base));
		if (!std::filesystem::exists(map)) {
			error = "the flat room was not made: " + made;
			return;
		}
		console = BenchStartRenderSystem(quiet, "velmor-frame-bench", FRAME_WIDTH, FRAME_HEIGHT, base.c_str());
		// What the first launch's preset runs with on this software renderer.
		cvarSystem->SetCVarInteger("image_anisotropy", 1);
		cvarSystem->SetCVarBool("r_shadows", true);
		char detail[256] = {};
		renderWindowRequest_s request = {};
		request.windowWidth = FRAME_WIDTH;
		request.windowHeight = FRAME_HEIGHT;
		request.hidden = true;
		request.displayIndex = -1;
		if (!R_TryInitializeDisplay(&request, detail, sizeof(detail))) {
			std::fprintf(stderr, "FrameBench: no device (%s)\n", detail);
			std::exit(1);
		}
		world = tr.AllocRenderWorld();
		if (world == nullptr || !world->InitFromMap("maps/demo")) {
			error = "the flat room's world did not load";
			return;
		}
		for (const frameLight_t &l : FRAME_LIGHTS) {
			renderLight_s light;
			std::memset(&light, 0, sizeof(light));
			light.axis.Identity();
			light.isPointLight = true;
			light.detailLevel = 10.0f;
			light.origin = kaVec3(l.origin[0], l.origin[1], l.origin[2]);
			light.lightRadius = kaVec3(l.radius[0], l.radius[1], l.radius[2]);
			for (int k = 0; k < 3; k++) {
				light.materialParms[k] = l.colour[k];
			}
			light.materialParms[3] = 1.0f;
			world->AddLightDef(&light);
		}
		view.viewID = 1;
		view.width = FRAME_WIDTH;
		view.height = FRAME_HEIGHT;
		view.fovX = FOV_X;
		view.fovY = FOV_Y;
		view.origin = kaVec3(EYE[0], EYE[1], EYE[2]);
		view.axis.Identity();

		std::vector<float> room;
		CollectTriangles(room);
		std::vector<box_t> boxes;
		std::istringstream lines(RunText("/usr/bin/python3 -B " + ShellQuote(SourcePath("bench/frame/frame_answers.py")) +
		                                 " boxes " + ShellQuote(map)));
		for (std::string line; std::getline(lines, line);) {
			box_t b;
			if (std::sscanf(line.c_str(), "box %f %f %f %f %f %f", &b.mins[0], &b.mins[1], &b.mins[2], &b.maxs[0],
			                &b.maxs[1], &b.maxs[2]) == 6) {
				boxes.push_back(b);
			}
		}
		if (room.empty() || boxes.empty()) {
			error = "the room's triangles or boxes are missing";
			return;
		}
		bare.Build(room, boxes);
		if (!bare.ready) {
			error = "the bare program did not build";
		}
	}

	// The flat copy and the dumps go with the program.
	~frameBench_t() {
		std::error_code ignored;
		std::filesystem::remove_all(scratch, ignored);
	}
	frameBench_t(const frameBench_t &) = delete;
	frameBench_t &operator=(const frameBench_t &) = delete;

	// The world's area surfaces unindexed: position, normal and the flat material's colour.
	void CollectTriangles(std::vector<float> &out) {
		const std::map<std::string, std::array<float, 3>> flat = {{"textures/demo/floor", {100, 110, 120}},
		                                                          {"textures/demo/wall", {120, 100, 90}},
		                                                          {"textures/demo/pbr_panel", {120, 100, 90}},
		                                                          {"textures/demo/ceiling", {90, 120, 100}},
		                                                          {"textures/demo/arch", {120, 100, 90}}};
		for (int area = 0; area < world->NumAreas(); area++) {
			kaRenderModel *model = renderModelManager->CheckModel(("_area" + std::to_string(area)).c_str());
			for (int s = 0; model != nullptr && s < model->NumSurfaces(); s++) {
				const modelSurface_s *surface = model->Surface(s);
				const srfTriangles_s *tri = surface != nullptr ? surface->geometry : nullptr;
				if (tri == nullptr || surface->shader == nullptr || !surface->shader->IsDrawn()) {
					continue;
				}
				const auto found = flat.find(surface->shader->GetName());
				const std::array<float, 3> colour = found != flat.end() ? found->second : std::array<float, 3>{0, 0, 0};
				for (int i = 0; i < tri->numIndexes; i++) {
					const kaDrawVert &v = tri->verts[tri->indexes[i]];
					out.insert(out.end(), {v.xyz.x, v.xyz.y, v.xyz.z, v.normal.x, v.normal.y, v.normal.z,
					                       colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f});
				}
			}
		}
	}

	void DrawOurs() {
		view.time = (time += 16);
		tr.BeginFrame(FRAME_WIDTH, FRAME_HEIGHT);
		world->RenderScene(&view);
		tr.EndFrame(nullptr, nullptr);
		glFinish();
	}

	std::string Dump(const std::string &name) {
		const std::string path = scratch + "/" + name + ".xwd";
		WriteDump(path, ReadWindow());
		return path;
	}

	::QuietCommon quiet;
	ScopedConsoleSystems *console = nullptr;
	kaRenderWorld *world = nullptr;
	renderView_s view;
	int time = 0;
	std::string scratch, base, map, error;
	bareFrame_t bare;
	// The answers checked, by name: each is checked once.
	std::map<std::string, std::string> failures;
	std::map<std::string, bool> checked;
};

frameBench_t &Frame() {
	static frameBench_t bench;
	return bench;
}

// Checks an answer once; later calls give the first verdict.
bool Checked(benchmark::State &state, frameBench_t &f, const std::string &name, bool (*check)(frameBench_t &, std::string &)) {
	if (!BenchRequire(state, f.error.empty(), f.error.c_str())) {
		return false;
	}
	if (f.checked.find(name) == f.checked.end()) {
		std::string why;
		f.checked[name] = check(f, why);
		// One line: the reference's lines joined.
		while (!why.empty() && why.back() == '\n') {
			why.pop_back();
		}
		for (char &c : why) {
			c = c == '\n' ? ';' : c;
		}
		f.failures[name] = name + ": " + why;
	}
	return BenchRequire(state, f.checked[name], f.failures[name].c_str());
}

bool CheckOurs(frameBench_t &f, std::string &why) {
	f.DrawOurs();
	f.DrawOurs();
	return RoomMatches(f.Dump("ours"), f.map, true, why);
}

bool CheckFillMatched(frameBench_t &f, std::string &why) {
	f.bare.Draw(true, false);
	glFinish();
	return RoomMatches(f.Dump("fill-matched"), f.map, true, why);
}

bool CheckOnePass(frameBench_t &f, std::string &why) {
	f.bare.Draw(false, false);
	glFinish();
	return RoomMatches(f.Dump("one-pass"), f.map, false, why);
}

void BM_LitFrame_Ours(benchmark::State &state) {
	frameBench_t &f = Frame();
	if (!Checked(state, f, "ours", CheckOurs)) {
		return;
	}
	TimeFrames(state, [&] { f.DrawOurs(); });
}
BENCHMARK(BM_LitFrame_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LitFrame_FillMatched(benchmark::State &state) {
	frameBench_t &f = Frame();
	if (!Checked(state, f, "fill-matched", CheckFillMatched)) {
		return;
	}
	TimeFrames(state, [&] {
		f.bare.Draw(true, false);
		GLimp_SwapBuffers();
		glFinish();
	});
}
BENCHMARK(BM_LitFrame_FillMatched)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LitFrame_OnePass(benchmark::State &state) {
	frameBench_t &f = Frame();
	if (!Checked(state, f, "one-pass", CheckOnePass)) {
		return;
	}
	TimeFrames(state, [&] {
		f.bare.Draw(false, false);
		GLimp_SwapBuffers();
		glFinish();
	});
}
BENCHMARK(BM_LitFrame_OnePass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cvar that turns each effect on, in BarePostPasses.h's order.
const char *const EFFECT_CVARS[barePasses::BARE_EFFECTS] = {"r_temporalAA", "r_bloom", "r_ssao",
                                                            "r_rendererFroxelVolumetrics"};

// Temporal anti-aliasing runs as its screen test runs it, without the present's sharpening, whose
// overshoot at the edges that test's check of them does not allow.
void SetEffect(int effect, bool on) {
	cvarSystem->SetCVarInteger(EFFECT_CVARS[effect], on ? 1 : 0);
	cvarSystem->SetCVarFloat("r_temporalAASharpness", 0.0f);
}

// Each effect's window against the frame without it, by its screen test's check.
bool CheckEffect(frameBench_t &f, int effect, std::string &why) {
	if (!CheckOurs(f, why)) {
		return false;
	}
	const std::string plain = f.Dump("plain");
	const temporalResolveStats_s resolvesBefore = rg_temporalResolveStats;
	SetEffect(effect, true);
	for (int i = 0; i < 24; i++) {
		f.DrawOurs();
	}
	// A spatial present of the jittered scene also leaves its edges between their two sides: the
	// resolves themselves say whether history was read.
	const int historyResolves = rg_temporalResolveStats.outcomes[TRO_HISTORY] - resolvesBefore.outcomes[TRO_HISTORY];
	const int fallbacks = rg_temporalResolveStats.outcomes[TRO_FALLBACK] - resolvesBefore.outcomes[TRO_FALLBACK];
	const std::string with = f.Dump(std::string("with-") + barePasses::BareEffectName(effect));
	SetEffect(effect, false);
	f.DrawOurs();
	switch (effect) {
		case barePasses::BARE_TAA: {
			// A still view's accumulated history is the scene's ray cast but for its edges, which lie
			// between their two sides, an eighth of them averaged (at the window's own size the jitter
			// blends fewer than the screen test's upscaled scene does).
			why = RunText("/usr/bin/python3 -B " + ShellQuote(SourcePath("bench/frame/frame_answers.py")) + " taa " +
			              ShellQuote(f.map) + " " + ShellQuote(FRAME_VIEW) + " " + ShellQuote(with));
			why += " historyResolves=" + std::to_string(historyResolves) + " fallbacks=" + std::to_string(fallbacks);
			const long pixels = Field(why, "pixels"), between = Field(why, "between"), blended = Field(why, "blended");
			return historyResolves >= 20 && fallbacks == 0 && Field(why, "unmasked") >= 200000 && Field(why, "worst") >= 0 && Field(why, "worst") <= 5 &&
			       pixels >= 1000 && between == pixels && blended * 8 >= pixels;
		}
		case barePasses::BARE_BLOOM: {
			why = RunText("/usr/bin/python3 -B " + ShellQuote(SourcePath("tests/fixtures/draw/bloom_reference.py")) +
			              " compare-bloom " + ShellQuote(with) + " " + ShellQuote(plain));
			return Field(why, "darker") == 0 && Field(why, "brighter") > FRAME_WIDTH * FRAME_HEIGHT / 50;
		}
		case barePasses::BARE_SSAO: {
			why = RunText("/usr/bin/python3 -B " + ShellQuote(SourcePath("bench/frame/frame_answers.py")) + " ssao " +
			              ShellQuote(f.map) + " " + ShellQuote(FRAME_VIEW) + " " + ShellQuote(with) + " " +
			              ShellQuote(plain));
			const double edge = FieldFloat(why.substr(0, why.find("middle")), "ratio"), middle = FieldFloat(why, "ratio");
			return edge >= 0.0 && edge <= 0.9 && middle >= 0.98;
		}
		default: {
			why = RunText("/usr/bin/python3 -B " + ShellQuote(SourcePath("tests/fixtures/draw/volumetric_ref.py")) +
			              " compare-transmittance " + ShellQuote(with) + " " + ShellQuote(plain) + " " +
			              ShellQuote(f.map) + " " + ShellQuote(FRAME_VIEW) + " 0.00012 2048");
			return Field(why, "compared") > FRAME_WIDTH * FRAME_HEIGHT / 4 && Field(why, "within") == Field(why, "compared");
		}
	}
}

template <int effect> bool CheckEffectOf(frameBench_t &f, std::string &why) { return CheckEffect(f, effect, why); }
bool (*const EFFECT_CHECKS[barePasses::BARE_EFFECTS])(frameBench_t &, std::string &) = {
    CheckEffectOf<0>, CheckEffectOf<1>, CheckEffectOf<2>, CheckEffectOf<3>};

void BM_PostPass_Ours(benchmark::State &state) {
	frameBench_t &f = Frame();
	const int effect = static_cast<int>(state.range(0));
	state.SetLabel(barePasses::BareEffectName(effect));
	if (!Checked(state, f, std::string("ours ") + barePasses::BareEffectName(effect), EFFECT_CHECKS[effect])) {
		return;
	}
	TimeEffect(state, [&](bool on) {
		SetEffect(effect, on);
		f.DrawOurs();
	});
}
BENCHMARK(BM_PostPass_Ours)->DenseRange(0, barePasses::BARE_EFFECTS - 1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PostPass_Bare(benchmark::State &state) {
	frameBench_t &f = Frame();
	const int effect = static_cast<int>(state.range(0));
	state.SetLabel(barePasses::BareEffectName(effect));
	if (!Checked(state, f, "fill-matched", CheckFillMatched)) {
		return;
	}
	const auto passes = barePasses::MakeBareEffect(effect, &f.bare.sceneColour, &f.bare.sceneDepth);
	if (!BenchRequire(state, passes->built, "the bare passes did not build")) {
		return;
	}
	f.bare.Draw(true, barePasses::BareEffectDrawsIntoTarget(effect));
	if (!barePasses::BareEffectDrawsIntoTarget(effect)) {
		f.bare.CopyWindowDepth();
	}
	const double share = barePasses::CheckPasses(passes->passes);
	if (!BenchRequire(state, share == 1.0, "a bare pass differs from the sum of its inputs")) {
		return;
	}
	const bool intoTarget = barePasses::BareEffectDrawsIntoTarget(effect);
	const auto frame = [&](bool withEffect) {
		f.bare.Draw(true, withEffect && intoTarget);
		if (withEffect) {
			if (!intoTarget) {
				f.bare.CopyWindowDepth();
			}
			barePasses::DrawPasses(passes->passes);
		}
		GLimp_SwapBuffers();
		glFinish();
	};
	TimeEffect(state, frame);
}
BENCHMARK(BM_PostPass_Bare)->DenseRange(0, barePasses::BARE_EFFECTS - 1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
