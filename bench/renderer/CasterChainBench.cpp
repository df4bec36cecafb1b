// The projected caster chain on the running device, each beside its honest baseline:
//  - 20,000 perforated caster triangles (an alpha checkerboard, "alphaTest 0.5") into a 1024 tile
//    beside the same triangles opaque: what the caster program's alpha test costs;
//  - a four-cascade 2048 map whose chain culls each caster box per cascade beside the same casters
//    drawn into every cascade.
// Before timing, the perforated map must keep the opaque map's depth or show a hole at every texel
// (and have both), and the culled atlas must equal the unculled one texel for texel. Every
// iteration ends with glFinish, so the figures hold llvmpipe's rasterisation. The second of each
// pair reports its time over the first's ("x baseline"). Builds into bench_device, which
// scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "BenchGridCaster.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"

int DeviceBench_RunningDevice();

namespace {

const int ccbSurfaces = 50;
const int ccbQuadsX = 20, ccbQuadsY = 10; // 400 triangles a surface
const float ccbHalfWidth = 32.0f;
const double ccbDepthStep = 1.0 / 16777215.0;

// A flat grid of quads facing the light above it; texture coordinates of a quarter a unit, so the
// checkerboard's squares come out about two units wide.
struct ccbCaster_t : benchGridCaster_t {
	void Build(float x0, float y0, float x1, float y1, float height) {
		for (int j = 0; j <= ccbQuadsY; j++) {
			for (int i = 0; i <= ccbQuadsX; i++) {
				kaDrawVert v = {};
				v.xyz = kaVec3(x0 + (x1 - x0) * float(i) / float(ccbQuadsX), y0 + (y1 - y0) * float(j) / float(ccbQuadsY),
				               height);
				v.st = kaVec2(v.xyz.x * 0.0625f, v.xyz.y * 0.0625f);
				verts.push_back(v);
			}
		}
		Finish(ccbQuadsX, ccbQuadsY);
	}
};

// Half the surfaces tile the light's square, the other half are smaller patches above them.
struct ccbChain_t {
	ccbCaster_t casters[ccbSurfaces];
	int triangles = 0;

	ccbChain_t() {
		const int side = 5;
		const float cell = 2.0f * ccbHalfWidth / float(side);
		for (int k = 0; k < ccbSurfaces; k++) {
			ccbCaster_t &c = casters[k];
			if (k < side * side) {
				const float x = -ccbHalfWidth + cell * float(k % side), y = -ccbHalfWidth + cell * float(k / side);
				c.Build(x, y, x + cell, y + cell, 1.0f);
			} else {
				const int p = k - side * side;
				const float size = 3.0f + float(p % 4) * 2.5f;
				const float x = -28.0f + float((p * 7) % 23) * 2.3f, y = -28.0f + float((p * 11) % 19) * 2.7f;
				c.Build(x, y, x + size, y + size * 0.6f, 3.0f + float(p % 5) * 1.2f);
			}
			triangles += c.tri.numIndexes / 3;
		}
		for (int k = 0; k + 1 < ccbSurfaces; k++) {
			casters[k].surf.nextInChain = &casters[k + 1].surf;
		}
	}
	void SetMaterial(const kaMaterial *material, const float *registers) {
		for (ccbCaster_t &c : casters) {
			c.surf.surfMaterial = material;
			c.surf.registers = registers;
		}
	}
	const drawSurf_s *Head() const { return &casters[0].surf; }
};

ccbChain_t &CcbChain() {
	static ccbChain_t chain;
	return chain;
}

// The perforated material: one alpha-tested stage over an alpha checkerboard of 8-texel squares.
struct ccbPerforated_t {
	ccbPerforated_t() {
		record.name = "textures/bench/grate";
		material.base = &record;
		material.registerCount = 4;
		MaterialBuilder(material).Coverage(COVERAGE_PERFORATED);
		checker = globalImages->ImageFromFunction("_casterChainChecker", [](kaImage *image) {
			std::vector<uint8_t> pixels(64 * 64 * 4, 255);
			for (int y = 0; y < 64; y++) {
				for (int x = 0; x < 64; x++) {
					pixels[size_t(y * 64 + x) * 4 + 3] = ((x / 8 + y / 8) & 1) != 0 ? 255 : 0;
				}
			}
			image->GenerateImage(pixels.data(), 64, 64, TF_NEAREST, TR_REPEAT, TD_DEFAULT);
		});
		shaderStage_t &stage = MaterialBuilder(material).AddStage(checker);
		stage.hasAlphaTest = true;
		stage.alphaFunc = GL_GREATER;
		stage.conditionRegister = 0;
		stage.colorRegisters[0] = stage.colorRegisters[1] = stage.colorRegisters[2] = stage.colorRegisters[3] = 1;
		stage.alphaTestRegister = 2;
	}
	kaDeclLocal record;
	kaMaterial material;
	kaImage *checker = nullptr;
	float registers[4] = {1.0f, 1.0f, 0.5f, 0.0f};
};

// A depth-only target of its own and the state a projected caster pass gives the chain.
struct ccbScene_t {
	ccbScene_t(benchmark::State &state, int edge) : edge(edge) {
		DeviceBench_RunningDevice();
		for (const char *extension : {".vs", ".fs"}) {
			const std::string name = std::string("glprogs/shadow_proj_caster") + extension;
			fs.files[name] = BenchReadText(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + name);
		}
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		ok = BenchRequire(state, R_ImageStorageUsesGL() && glConfig.hasGlsl, "no GL image storage or GLSL") &&
		     BenchRequire(state, RB_LoadGLSLProgramRecord(g_shadowMapCasterProgram, rb_shadowMapCasterProgramSource),
		                  "the caster program did not build");
		// On a unit the back end does not track, so its cache of bindings stays true.
		glActiveTexture(GL_TEXTURE7);
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, edge, edge, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glBindTexture(GL_TEXTURE_2D, 0);
		glActiveTexture(GL_TEXTURE0);
		glGenFramebuffers(1, &framebuffer);
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
		glDrawBuffer(GL_NONE);
		glReadBuffer(GL_NONE);
		ok = ok && BenchRequire(state, glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE,
		                        "the target is incomplete");
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -0.1f, 1.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
		backEnd.vLight = &light;
	}
	~ccbScene_t() {
		CcbChain().SetMaterial(nullptr, nullptr);
		backEnd.vLight = nullptr;
		backEnd.currentSpace = nullptr;
		glDeleteFramebuffers(1, &framebuffer);
		glDeleteTextures(1, &texture);
		RB_ShadowMapFreeCasterProgram();
		g_projectedShadowMapState = {};
		fileSystem = savedFileSystem;
	}
	// One map of the light's whole square, or four cascades over its quadrants in the atlas's tiles;
	// the cascade count the chain sees decides whether it culls.
	void SetCascades(int count, int seenCount) {
		g_projectedShadowMapState = {};
		g_projectedShadowMapState.cascadeCount = seenCount;
		cascades = count;
		for (int k = 0; k < count; k++) {
			kaPlane *p = g_projectedShadowMapState.projectedClipPlanes[k];
			const float scale = count == 1 ? 1.0f / ccbHalfWidth : 2.0f / ccbHalfWidth;
			const float cx = count == 1 ? 0.0f : ((k & 1) != 0 ? 16.0f : -16.0f);
			const float cy = count == 1 ? 0.0f : ((k & 2) != 0 ? 16.0f : -16.0f);
			p[0] = kaPlane(scale, 0.0f, 0.0f, -cx * scale);
			p[1] = kaPlane(0.0f, scale, 0.0f, -cy * scale);
			p[2] = light.projectionPlanes[2];
			p[3] = light.projectionPlanes[3];
		}
	}
	bool Render() {
		const glslProgramRecord_s &program = g_shadowMapCasterProgram;
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glUseProgramObjectARB(program.program);
		RB_ShadowMapSetCasterDepthOffsetUniform(program.uniforms[SM_CASTER_DEPTH_OFFSET]);
		GL_Uniform1f(program.uniforms[SM_CASTER_ALPHA_TEST_ENABLED], 0.0f);
		GL_Uniform1i(program.uniforms[SM_CASTER_ALPHA_MAP], 0);
		GL_Uniform1f(program.uniforms[SM_CASTER_ALPHA_REF], 0.0f);
		GL_Uniform1f(program.uniforms[SM_CASTER_ALPHA_SCALE], 1.0f);
		glDisable(GL_BLEND);
		glDisable(GL_STENCIL_TEST);
		glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LEQUAL);
		glDepthMask(GL_TRUE);
		glDisable(GL_SCISSOR_TEST);
		glViewport(0, 0, edge, edge);
		glClear(GL_DEPTH_BUFFER_BIT);
		glEnable(GL_SCISSOR_TEST);
		g_shadowMapCasterWindingMirrored = false;
		g_shadowMapCasterCullApplied = -1;
		RB_ShadowMapApplyCasterCull(nullptr, nullptr, nullptr);
		glEnableClientState(GL_VERTEX_ARRAY);
		bool complete = true;
		const int tile = cascades == 1 ? edge : edge / 2;
		for (int k = 0; k < cascades; k++) {
			const kaPlane *p = g_projectedShadowMapState.projectedClipPlanes[k];
			float matrix[16];
			for (int c = 0; c < 4; c++) {
				matrix[c * 4 + 0] = p[0][c];
				matrix[c * 4 + 1] = p[1][c];
				matrix[c * 4 + 2] = 2.0f * p[2][c] - p[3][c];
				matrix[c * 4 + 3] = p[3][c];
			}
			glMatrixMode(GL_PROJECTION);
			glLoadMatrixf(matrix);
			glMatrixMode(GL_MODELVIEW);
			const int x = (k & 1) * tile, y = ((k >> 1) & 1) * tile;
			glViewport(x, y, tile, tile);
			glScissor(x, y, tile, tile);
			backEnd.currentSpace = nullptr;
			complete = RB_ShadowMapDrawCasterChain(CcbChain().Head(), k, false) && complete;
		}
		glDisable(GL_SCISSOR_TEST);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glUseProgramObjectARB(0);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glFinish();
		return complete;
	}
	std::vector<float> Read() const {
		std::vector<float> depth(size_t(edge) * edge, -1.0f);
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		glReadPixels(0, 0, edge, edge, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		return depth;
	}

	WholeFileMemoryFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	viewLight_s light;
	int edge = 0;
	int cascades = 1;
	GLuint texture = 0, framebuffer = 0;
	bool ok = false;
};

// The perforated map keeps the opaque depth where the checker is solid and shows a hole (a farther
// caster or nothing) elsewhere; never a nearer depth, and both kinds in good number.
bool PerforatedAgreesWithOpaque(const std::vector<float> &perforated, const std::vector<float> &opaque) {
	if (perforated.size() != opaque.size() || perforated.empty()) {
		return false;
	}
	size_t kept = 0, holes = 0;
	for (size_t i = 0; i < opaque.size(); i++) {
		const double steps = (double(perforated[i]) - double(opaque[i])) / ccbDepthStep;
		if (steps < -2.0) {
			return false;
		}
		(steps <= 2.0 ? kept : holes)++;
	}
	return kept * 5 > opaque.size() && holes * 5 > opaque.size();
}

double ccbBaselineSeconds[2] = {0.0, 0.0}; // per iteration: opaque chain, unculled cascades

// Times the loop and, for the second of a pair, reports the ratio to the first.
template <typename F>
void CcbTime(benchmark::State &state, F render, int pair, bool baseline) {
	bool complete = true;
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state) {
		complete = render() && complete;
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
	                       double(state.iterations() > 0 ? state.iterations() : 1);
	BenchRequire(state, complete, "a timed map was not complete");
	if (baseline) {
		ccbBaselineSeconds[pair] = seconds;
	} else if (ccbBaselineSeconds[pair] > 0.0) {
		state.counters["x baseline"] = seconds / ccbBaselineSeconds[pair];
	}
	state.counters["triangles/s"] =
	    benchmark::Counter(double(CcbChain().triangles), benchmark::Counter::kIsIterationInvariantRate);
}

bool CheckPerforatedPair(benchmark::State &state, ccbScene_t &scene, ccbPerforated_t &perforated) {
	scene.SetCascades(1, 1);
	CcbChain().SetMaterial(nullptr, nullptr);
	if (!BenchRequire(state, CcbChain().triangles == 20000, "the caster chain is not 20,000 triangles") ||
	    !BenchRequire(state, perforated.checker != nullptr && perforated.checker->IsLoaded(), "no checker image") ||
	    !BenchRequire(state, scene.Render(), "the opaque chain did not complete")) {
		return false;
	}
	const std::vector<float> opaque = scene.Read();
	CcbChain().SetMaterial(&perforated.material, perforated.registers);
	if (!BenchRequire(state, scene.Render(), "the perforated chain did not complete")) {
		return false;
	}
	return BenchRequire(state, glGetError() == GL_NO_ERROR, "GL reported an error") &&
	       BenchRequire(state, PerforatedAgreesWithOpaque(scene.Read(), opaque),
	                    "the perforated map is not the opaque map with holes");
}

void BM_CasterChain20kTriangles_Opaque(benchmark::State &state) {
	ccbScene_t scene(state, 1024);
	ccbPerforated_t perforated;
	if (!scene.ok || !CheckPerforatedPair(state, scene, perforated)) {
		return;
	}
	CcbChain().SetMaterial(nullptr, nullptr);
	CcbTime(state, [&] { return scene.Render(); }, 0, true);
}
BENCHMARK(BM_CasterChain20kTriangles_Opaque)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CasterChain20kTriangles_Perforated(benchmark::State &state) {
	ccbScene_t scene(state, 1024);
	ccbPerforated_t perforated;
	if (!scene.ok || !CheckPerforatedPair(state, scene, perforated)) {
		return;
	}
	CcbChain().SetMaterial(&perforated.material, perforated.registers);
	CcbTime(state, [&] { return scene.Render(); }, 0, false);
}
BENCHMARK(BM_CasterChain20kTriangles_Perforated)->Unit(benchmark::kMillisecond)->UseRealTime();

bool CheckCascadePair(benchmark::State &state, ccbScene_t &scene) {
	CcbChain().SetMaterial(nullptr, nullptr);
	scene.SetCascades(4, 1);
	g_shadowMapStats = {};
	if (!BenchRequire(state, scene.Render(), "the unculled cascades did not complete")) {
		return false;
	}
	const int unculledDraws = g_shadowMapStats.casterDraws;
	const std::vector<float> unculled = scene.Read();
	scene.SetCascades(4, 4);
	g_shadowMapStats = {};
	if (!BenchRequire(state, scene.Render(), "the culled cascades did not complete")) {
		return false;
	}
	const int culledDraws = g_shadowMapStats.casterDraws;
	return BenchRequire(state, unculledDraws == 4 * ccbSurfaces && culledDraws < unculledDraws,
	                    "the culling dropped no caster") &&
	       BenchRequire(state, scene.Read() == unculled, "the culled atlas differs from the unculled one");
}

void BM_CasterChainFourCascades_EveryCascade(benchmark::State &state) {
	ccbScene_t scene(state, 2048);
	if (!scene.ok || !CheckCascadePair(state, scene)) {
		return;
	}
	scene.SetCascades(4, 1);
	CcbTime(state, [&] { return scene.Render(); }, 1, true);
}
BENCHMARK(BM_CasterChainFourCascades_EveryCascade)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CasterChainFourCascades_Culled(benchmark::State &state) {
	ccbScene_t scene(state, 2048);
	if (!scene.ok || !CheckCascadePair(state, scene)) {
		return;
	}
	scene.SetCascades(4, 4);
	g_shadowMapStats = {};
	CcbTime(state, [&] { return scene.Render(); }, 1, false);
	state.counters["draws/map"] = double(g_shadowMapStats.casterDraws) / double(state.iterations());
}
BENCHMARK(BM_CasterChainFourCascades_Culled)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
