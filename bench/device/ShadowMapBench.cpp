// Shadow maps of a 20,000-triangle caster chain (50 surfaces) through the back end's renderers,
// each beside the same triangles drawn depth-only by a plain GL loop into depth textures of its
// own: the projected map into a 1024 tile, and the point light's 512 cube, layered and one face at
// a time, beside the plain loop drawing six faces. Every map is read back and compared with its
// baseline's texel by texel before timing; every iteration ends with glFinish, so the figures hold
// the rasterisation and not only the calls. The projected light is a parallel projection looking
// down, so the caster program's linear depth and the fixed pipeline's window depth are the same
// numbers; the point cube's distances are compared with the ones the plain cube's depths give.
// Both sides draw from client memory, as the vertex cache gives every caster today. Runs on the
// program's running device.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "BenchGridCaster.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/shadowmaps/PointShadowMap.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

int DeviceBench_RunningDevice();

namespace {

const int benchTile = 1024;
const int benchFace = 512;
const int benchSurfaces = 50;
const int benchQuadsX = 20, benchQuadsY = 10; // 400 triangles a surface
const float benchHalfWidth = 32.0f;           // the light's square: |x|, |y| <= 32
const float benchGroundHalfWidth = 45.0f;     // past the square's default 15% pad on each side
const double benchDepthStep = 1.0 / 16777215.0;

// One caster surface: a grid of quads over a rectangle at a height that undulates a little,
// every triangle facing the light above it.
struct benchCaster_t : benchGridCaster_t {
	void Build(float x0, float y0, float x1, float y1, float height, float wave) {
		for (int j = 0; j <= benchQuadsY; j++) {
			for (int i = 0; i <= benchQuadsX; i++) {
				const float x = x0 + (x1 - x0) * float(i) / float(benchQuadsX);
				const float y = y0 + (y1 - y0) * float(j) / float(benchQuadsY);
				kaDrawVert v = {};
				v.xyz = kaVec3(x, y, height + wave * std::sin(x * 0.7f) * std::cos(y * 0.9f));
				verts.push_back(v);
			}
		}
		Finish(benchQuadsX, benchQuadsY);
	}
};

// Half the surfaces tile the ground under the whole light, the other half are raised patches of
// several sizes and heights over it; chained in that order.
struct benchChain_t {
	benchCaster_t casters[benchSurfaces];
	int triangles = 0;

	benchChain_t() {
		const int side = 5; // 25 ground tiles
		const float cell = 2.0f * benchGroundHalfWidth / float(side);
		for (int k = 0; k < benchSurfaces; k++) {
			benchCaster_t &c = casters[k];
			if (k < side * side) {
				const float x = -benchGroundHalfWidth + cell * float(k % side);
				const float y = -benchGroundHalfWidth + cell * float(k / side);
				c.Build(x, y, x + cell, y + cell, 1.0f, 0.3f);
			} else {
				const int p = k - side * side;
				const float size = 3.0f + float(p % 4) * 2.5f;
				const float x = -28.0f + float((p * 7) % 23) * 2.3f, y = -28.0f + float((p * 11) % 19) * 2.7f;
				c.Build(x, y, x + size, y + size * 0.6f, 3.0f + float(p % 5) * 1.2f, 0.5f);
			}
			triangles += c.tri.numIndexes / 3;
		}
		for (int k = 0; k + 1 < benchSurfaces; k++) {
			casters[k].surf.nextInChain = &casters[k + 1].surf;
		}
	}
	const drawSurf_s *Head() const { return &casters[0].surf; }
};

benchChain_t &Chain() {
	static benchChain_t chain;
	return chain;
}

// The demo's caster programs and the receivers the test fixtures hold (the demo has none yet),
// served from memory while a benchmark runs.
struct benchFiles_t {
	benchFiles_t() {
		for (const char *extension : {".vs", ".fs"}) {
			for (const char *caster : {"glprogs/shadow_proj_caster", "glprogs/shadow_point_caster"}) {
				const std::string name = caster + std::string(extension);
				fs.files[name] = BenchReadText(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + name);
			}
			for (const char *receiver : {"glprogs/shadow_interaction", "glprogs/shadow_point_interaction"}) {
				const std::string name = receiver + std::string(extension);
				fs.files[name] = BenchReadText(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + name);
			}
		}
	}
	WholeFileMemoryFileSystem fs;
};

// The back end's view and light for one benchmark: a 640 x 480 view of the window drawn two-sided,
// and for the projected map a parallel light 10 units above the ground looking down, s and t
// across |x|, |y| <= 32 and the depth row from 0 at the light to 1 at z = 0; for the cube a point
// light 12 units above the ground, no definition, so its far distance is its radius's length
// padded. Everything the renderer built is shut down at the end.
struct benchScene_t {
	explicit benchScene_t(benchmark::State &state) {
		DeviceBench_RunningDevice();
		static benchFiles_t files;
		savedFileSystem = fileSystem;
		fileSystem = &files.fs;
		ok = BenchRequire(state, R_ImageStorageUsesGL() && glConfig.hasGlsl, "no GL image storage or GLSL");
		cvarSystem->SetCVarInteger("r_shadowMapSize", benchTile);
		cvarSystem->SetCVarInteger("r_shadowMapPointSize", benchFace);
		// Both faces of every caster, as the plain GL baseline draws them: the default culling keeps
		// only an open caster's faces turned away from the light, and these grids face it.
		cvarSystem->SetCVarInteger("r_shadowMapCasterCulling", 0);
		// No caster depth offset, which the baseline does not apply.
		cvarSystem->SetCVarFloat("r_shadowMapPolygonFactor", 0.0f);
		cvarSystem->SetCVarFloat("r_shadowMapPolygonOffset", 0.0f);
		light.globalOrigin = kaVec3(0.0f, 0.0f, 12.0f);
		light.radius = kaVec3(40.0f, 40.0f, 40.0f);
		light.projectionPlanes[0] = kaPlane(0.5f / benchHalfWidth, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.5f / benchHalfWidth, 0.0f, 0.5f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.1f, 1.0f);
		view.viewportRect.right = view.clipRect.right = 639;
		view.viewportRect.top = view.clipRect.top = 479;
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.currentRenderTargets[0] = nullptr;
		backEnd.faceCulling = CULL_UNKNOWN;
		GL_Cull(CULL_TWO_SIDED);
		// The arrays the back end's GL state keeps on.
		glEnableClientState(GL_VERTEX_ARRAY);
		glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	}
	~benchScene_t() {
		backEnd.viewDef = nullptr;
		backEnd.vLight = nullptr;
		RB_ShutdownShadowMapResources();
		tr.ProcessPendingRenderTextureDeletes();
		fileSystem = savedFileSystem;
	}
	kaFileSystem *savedFileSystem = nullptr;
	viewLight_s light;
	viewDef_s view;
	bool ok = false;
};

bool RenderOurs() {
	const bool complete = RB_RenderShadowMap(Chain().Head(), nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_FULL, nullptr);
	glFinish();
	return complete;
}

std::vector<float> ReadDepth(int size) {
	std::vector<float> depth(size_t(size) * size, -1.0f);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(0, 0, size, size, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	return depth;
}

std::vector<float> ReadOurDepth() {
	if (g_shadowMapRenderTexture == nullptr || g_shadowMapRenderTexture->GetWidth() != benchTile ||
	    !g_shadowMapRenderTexture->MakeCurrent()) {
		return {};
	}
	std::vector<float> depth = ReadDepth(benchTile);
	kaRenderTexture::BindNull();
	return depth;
}

// The plain loops' fixed-function depth-only state.
void PlainDepthOnlyState() {
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_CULL_FACE);
	glDisable(GL_BLEND);
	glDisable(GL_STENCIL_TEST);
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LEQUAL);
	glDepthMask(GL_TRUE);
}

// The plain loops' draws: positions only, every surface of the chain.
void PlainDrawChain() {
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	for (const benchCaster_t &c : Chain().casters) {
		glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), &c.verts[0].xyz);
		glDrawElements(GL_TRIANGLES, GLsizei(c.indexes.size()), GL_UNSIGNED_INT, c.indexes.data());
	}
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

// The plain loop's own target and the fixed pipeline's matrix of the same light: the renderer's x,
// y and w rows with the depth row d made window depth (2d - w in clip space).
struct plainProjected_t {
	plainProjected_t() {
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, benchTile, benchTile, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
		             nullptr);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glBindTexture(GL_TEXTURE_2D, 0);
		glGenFramebuffers(1, &framebuffer);
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
		glDrawBuffer(GL_NONE);
		glReadBuffer(GL_NONE);
		complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
	}
	~plainProjected_t() {
		glDeleteFramebuffers(1, &framebuffer);
		glDeleteTextures(1, &texture);
	}
	void SetMatrix(const kaPlane planes[4]) {
		for (int c = 0; c < 4; c++) {
			matrix[c * 4 + 0] = planes[0][c];
			matrix[c * 4 + 1] = planes[1][c];
			matrix[c * 4 + 2] = 2.0f * planes[2][c] - planes[3][c];
			matrix[c * 4 + 3] = planes[3][c];
		}
	}
	void Render() const {
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glUseProgram(0);
		glViewport(0, 0, benchTile, benchTile);
		PlainDepthOnlyState();
		glClear(GL_DEPTH_BUFFER_BIT);
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(matrix);
		glMatrixMode(GL_MODELVIEW);
		glLoadIdentity();
		PlainDrawChain();
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glFinish();
	}
	std::vector<float> Read() const {
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		std::vector<float> depth = ReadDepth(benchTile);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		return depth;
	}
	GLuint texture = 0, framebuffer = 0;
	float matrix[16] = {};
	bool complete = false;
};

// The two maps agree within 2 depth steps at 95% of the texels and within 16 at every one: the
// fixed pipeline's depth plane and the caster's interpolated depth round apart by a few steps on
// sloped triangles, while another triangle would differ by thousands. The ground covers every
// texel (nothing is left at the clear depth) and the raised patches stand out of it.
bool SameDepthMaps(const std::vector<float> &ours, const std::vector<float> &plain, size_t texels) {
	if (ours.size() != texels || plain.size() != texels) {
		return false;
	}
	size_t close = 0, raised = 0;
	for (size_t i = 0; i < ours.size(); i++) {
		const double steps = std::fabs(double(ours[i]) - double(plain[i])) / benchDepthStep;
		if (steps > 16.0 || ours[i] >= 0.99f) {
			return false;
		}
		close += steps <= 2.0 ? 1 : 0;
		raised += ours[i] < 0.8f ? 1 : 0;
	}
	return close * 100 >= texels * 95 && raised > texels / 20 && raised < texels / 2;
}

// Both benchmarks check the pair's answer before timing.
bool CheckProjectedPair(benchmark::State &state, plainProjected_t &plain) {
	if (!BenchRequire(state, Chain().triangles == 20000, "the caster chain is not 20,000 triangles") ||
	    !BenchRequire(state, plain.complete, "the plain loop's framebuffer is incomplete") ||
	    !BenchRequire(state, RenderOurs(), "the projected renderer did not complete the map")) {
		return false;
	}
	const std::vector<float> ours = ReadOurDepth();
	plain.SetMatrix(g_projectedShadowMapState.projectedClipPlanes[0]);
	plain.Render();
	return BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") &&
	       BenchRequire(state, SameDepthMaps(ours, plain.Read(), size_t(benchTile) * benchTile), "the two depth maps differ");
}

void BM_ProjectedShadowMap20kTriangles_Ours(benchmark::State &state) {
	benchScene_t scene(state); // the projected light
	if (!scene.ok) {
		return;
	}
	plainProjected_t plain;
	if (!CheckProjectedPair(state, plain)) {
		return;
	}
	bool complete = true;
	for (auto _ : state) {
		complete = RenderOurs() && complete;
	}
	BenchRequire(state, complete, "a timed map was not complete");
	state.counters["triangles/s"] =
	    benchmark::Counter(double(Chain().triangles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProjectedShadowMap20kTriangles_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProjectedShadowMap20kTriangles_PlainGL(benchmark::State &state) {
	benchScene_t scene(state); // the projected light
	if (!scene.ok) {
		return;
	}
	plainProjected_t plain;
	if (!CheckProjectedPair(state, plain)) {
		return;
	}
	for (auto _ : state) {
		plain.Render();
	}
	state.counters["triangles/s"] =
	    benchmark::Counter(double(Chain().triangles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProjectedShadowMap20kTriangles_PlainGL)->Unit(benchmark::kMillisecond)->UseRealTime();

/*
	The point cube
*/

bool RenderOurCube() {
	const bool complete =
	    RB_RenderPointShadowMap(Chain().Head(), nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_FULL, nullptr);
	glFinish();
	return complete;
}

// The light's distance at every texel centre of the six faces, face after face, over the far
// distance; 1 where nothing was drawn.
std::vector<float> ReadCubeFaces(GLuint texture) {
	std::vector<float> depth(size_t(6) * benchFace * benchFace, -1.0f);
	// A unit the back end does not track, so its cache of bindings stays true.
	glActiveTexture(GL_TEXTURE7);
	glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	for (int face = 0; face < 6; face++) {
		glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_DEPTH_COMPONENT, GL_FLOAT,
		              depth.data() + size_t(face) * benchFace * benchFace);
	}
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	glActiveTexture(GL_TEXTURE0);
	return depth;
}

// The plain loop's cube: a depth cube of its own with a framebuffer a face, drawn through the
// usual cube-face views and a 90 degree frustum from 0.5 to 100.
struct plainCube_t {
	static constexpr float nearDistance = 0.5f, farDistance = 100.0f;

	explicit plainCube_t(const kaVec3 &origin) {
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
		for (int face = 0; face < 6; face++) {
			glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_DEPTH_COMPONENT24, benchFace, benchFace, 0,
			             GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
		}
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
		glGenFramebuffers(6, framebuffers);
		complete = true;
		for (int face = 0; face < 6; face++) {
			glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[face]);
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face),
			                       texture, 0);
			glDrawBuffer(GL_NONE);
			glReadBuffer(GL_NONE);
			complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
		}
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		// Forward and up of each face, in GL_TEXTURE_CUBE_MAP_POSITIVE_X order.
		const float axes[6][2][3] = {{{1, 0, 0}, {0, -1, 0}},  {{-1, 0, 0}, {0, -1, 0}}, {{0, 1, 0}, {0, 0, 1}},
		                             {{0, -1, 0}, {0, 0, -1}}, {{0, 0, 1}, {0, -1, 0}},  {{0, 0, -1}, {0, -1, 0}}};
		for (int face = 0; face < 6; face++) {
			const kaVec3 forward(axes[face][0][0], axes[face][0][1], axes[face][0][2]);
			const kaVec3 up(axes[face][1][0], axes[face][1][1], axes[face][1][2]);
			const kaVec3 right = forward.Cross(up);
			float *m = views[face];
			for (int c = 0; c < 3; c++) {
				m[c * 4 + 0] = right[c];
				m[c * 4 + 1] = up[c];
				m[c * 4 + 2] = -forward[c];
				m[c * 4 + 3] = 0.0f;
			}
			m[12] = -(right * origin);
			m[13] = -(up * origin);
			m[14] = forward * origin;
			m[15] = 1.0f;
		}
		projection[0] = projection[5] = 1.0f;
		projection[10] = -(farDistance + nearDistance) / (farDistance - nearDistance);
		projection[11] = -1.0f;
		projection[14] = -2.0f * farDistance * nearDistance / (farDistance - nearDistance);
	}
	~plainCube_t() {
		glDeleteFramebuffers(6, framebuffers);
		glDeleteTextures(1, &texture);
	}
	void Render() const {
		glUseProgram(0);
		PlainDepthOnlyState();
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(projection);
		glMatrixMode(GL_MODELVIEW);
		for (int face = 0; face < 6; face++) {
			glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[face]);
			glViewport(0, 0, benchFace, benchFace);
			glClear(GL_DEPTH_BUFFER_BIT);
			glLoadMatrixf(views[face]);
			PlainDrawChain();
		}
		glLoadIdentity();
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glFinish();
	}
	// The window depths turned back into the light's distance at each texel centre, over far.
	std::vector<float> Distances(float far) const {
		std::vector<float> depth = ReadCubeFaces(texture);
		for (size_t i = 0; i < depth.size(); i++) {
			if (depth[i] >= 1.0f) {
				continue;
			}
			const size_t texel = i % (size_t(benchFace) * benchFace);
			const double x = 2.0 * (double(texel % benchFace) + 0.5) / benchFace - 1.0;
			const double y = 2.0 * (double(texel / benchFace) + 0.5) / benchFace - 1.0;
			const double ndc = 2.0 * double(depth[i]) - 1.0;
			const double n = nearDistance, f = farDistance;
			const double along = 2.0 * f * n / ((f + n) - ndc * (f - n));
			depth[i] = float(along * std::sqrt(1.0 + x * x + y * y) / far);
		}
		return depth;
	}
	GLuint texture = 0, framebuffers[6] = {};
	float views[6][16] = {};
	float projection[16] = {};
	bool complete = false;
};

// The cubes agree within 0.01 units of distance at all but 0.1% of the texels (edges where the
// two projections' roundings pick another surface), both leave the same texels empty, the empty
// upper face among them, and the raised patches stand out of the ground.
bool SameCubes(const std::vector<float> &ours, const std::vector<float> &plain, float far) {
	const size_t texels = size_t(6) * benchFace * benchFace;
	if (ours.size() != texels || plain.size() != texels) {
		return false;
	}
	size_t apart = 0, drawn = 0, raised = 0;
	for (size_t i = 0; i < texels; i++) {
		const bool oursEmpty = ours[i] >= 0.99999f, plainEmpty = plain[i] >= 1.0f;
		if (oursEmpty != plainEmpty || (!oursEmpty && std::fabs(ours[i] - plain[i]) * far > 0.01f)) {
			apart++;
		}
		drawn += oursEmpty ? 0 : 1;
		raised += !oursEmpty && ours[i] * far < 10.5f ? 1 : 0;
	}
	const size_t upper = size_t(4) * benchFace * benchFace; // GL_TEXTURE_CUBE_MAP_POSITIVE_Z
	for (size_t i = upper; i < upper + size_t(benchFace) * benchFace; i++) {
		if (ours[i] < 0.99999f) {
			return false;
		}
	}
	return apart * 1000 <= texels && drawn > texels / 3 && raised > texels / 100;
}

bool CheckCubePair(benchmark::State &state, const benchScene_t &scene, plainCube_t &plain, bool layered) {
	cvarSystem->SetCVarBool("r_shadowMapPointLayered", layered);
	const float far = R_ShadowMapPointFarDistance(&scene.light);
	if (!BenchRequire(state, plain.complete, "the plain loop's framebuffers are incomplete") ||
	    !BenchRequire(state, RenderOurCube(), "the point renderer did not complete the cube") ||
	    !BenchRequire(state, g_pointShadowCasterProgram.layered == layered, "the point renderer drew another variant") ||
	    !BenchRequire(state, g_pointShadowMapDepthImage != nullptr, "the point renderer has no depth cube")) {
		return false;
	}
	const std::vector<float> ours = ReadCubeFaces(GLuint(g_pointShadowMapDepthImage->texnum));
	plain.Render();
	return BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") &&
	       BenchRequire(state, SameCubes(ours, plain.Distances(far), far), "the two cubes differ");
}

void PointCubeOurs(benchmark::State &state, bool layered) {
	benchScene_t scene(state);
	if (!scene.ok) {
		return;
	}
	scene.light.isPoint = true;
	plainCube_t plain(scene.light.globalOrigin);
	if (!CheckCubePair(state, scene, plain, layered)) {
		return;
	}
	bool complete = true;
	for (auto _ : state) {
		complete = RenderOurCube() && complete;
	}
	BenchRequire(state, complete, "a timed cube was not complete");
	state.counters["triangles/s"] =
	    benchmark::Counter(6.0 * Chain().triangles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PointShadowCube20kTriangles_OursLayered(benchmark::State &state) {
	PointCubeOurs(state, true);
}
BENCHMARK(BM_PointShadowCube20kTriangles_OursLayered)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PointShadowCube20kTriangles_OursPerFace(benchmark::State &state) {
	PointCubeOurs(state, false);
}
BENCHMARK(BM_PointShadowCube20kTriangles_OursPerFace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PointShadowCube20kTriangles_PlainGL(benchmark::State &state) {
	benchScene_t scene(state);
	if (!scene.ok) {
		return;
	}
	scene.light.isPoint = true;
	plainCube_t plain(scene.light.globalOrigin);
	// Checked against the renderer's default, layered cube.
	if (!CheckCubePair(state, scene, plain, true)) {
		return;
	}
	for (auto _ : state) {
		plain.Render();
	}
	state.counters["triangles/s"] =
	    benchmark::Counter(6.0 * Chain().triangles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PointShadowCube20kTriangles_PlainGL)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
