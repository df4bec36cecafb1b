// Surface lists and single-stage interactions over the recording GL layer (no device).

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "backend/BackEndBenchEngine.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"

namespace surfacelistbench {

/*
	The list walker: 4,096 surfaces in 256 spaces, sorted by space as a view's lists are, with one
	scissor, beside a plain loop calling the same function over the same list.
*/

const int SURFACES = 4096;
const int SPACES = 256;

struct surfaceList_t {
	viewDef_s view;
	std::vector<viewEntity_s> spaces = std::vector<viewEntity_s>(SPACES);
	std::vector<drawSurf_s> surfaces = std::vector<drawSurf_s>(SURFACES);
	std::vector<drawSurf_s *> list = std::vector<drawSurf_s *>(SURFACES);

	surfaceList_t() {
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		view.clipRect = view.viewportRect;
		view.entities = &spaces[0];
		for (int i = 0; i < SPACES; i++) {
			spaces[i].modelViewMat[12] = static_cast<float>(i);
		}
		for (int i = 0; i < SURFACES; i++) {
			surfaces[i].entity = &spaces[i / (SURFACES / SPACES)];
			surfaces[i].clipRect = view.clipRect;
			list[i] = &surfaces[i];
		}
	}
};

surfaceList_t &SurfaceList() {
	static surfaceList_t list;
	return list;
}

void NoOp(const drawSurf_s *surf) {
	benchmark::DoNotOptimize(surf);
}

// What the check's function saw: how many surfaces, and a sum that follows their order.
int64_t seenCount = 0;
uint64_t seenOrder = 0;
void Seen(const drawSurf_s *surf) {
	seenCount++;
	seenOrder = seenOrder * 31u + static_cast<uint64_t>(surf - SurfaceList().surfaces.data());
}

uint64_t ExpectedOrder() {
	uint64_t order = 0;
	for (int i = 0; i < SURFACES; i++) {
		order = order * 31u + static_cast<uint64_t>(i);
	}
	return order;
}

// Every surface once and in order, one model-view load per space, no scissor, the space back to none.
bool WalkerAnswers() {
	surfaceList_t &s = SurfaceList();
	backEnd.viewDef = &s.view;
	backEnd.currentScissor = s.view.clipRect;
	seenCount = 0;
	seenOrder = 0;
	recGL::Reset();
	RB_RenderDrawSurfListWithFunction(s.list.data(), SURFACES, Seen);
	const bool ok = seenCount == SURFACES && seenOrder == ExpectedOrder() && recGL::Count("glLoadMatrixf") == SPACES &&
	                recGL::Count("glScissor") == 0 && backEnd.currentSpace == &s.spaces[SPACES - 1];
	recGL::Reset();
	return ok;
}

bool PlainLoopAnswers() {
	surfaceList_t &s = SurfaceList();
	seenCount = 0;
	seenOrder = 0;
	for (int i = 0; i < SURFACES; i++) {
		Seen(s.list[i]);
	}
	return seenCount == SURFACES && seenOrder == ExpectedOrder();
}

void BM_SurfaceListWalk_Ours(benchmark::State &state) {
	BackEndBenchEngine();
	if (!BenchRequire(state, WalkerAnswers(), "the walker did not run the function over every surface in order")) {
		return;
	}
	surfaceList_t &s = SurfaceList();
	backEnd.viewDef = &s.view;
	backEnd.currentScissor = s.view.clipRect;
	for (auto _ : state) {
		// The recorded calls of one walk are dropped before the next, as in the plain loop.
		recGL::Clear();
		RB_RenderDrawSurfListWithFunction(s.list.data(), SURFACES, NoOp);
	}
	recGL::Reset();
	backEnd.viewDef = nullptr;
	state.SetItemsProcessed(state.iterations() * SURFACES);
}
BENCHMARK(BM_SurfaceListWalk_Ours);

void BM_SurfaceListWalk_PlainLoop(benchmark::State &state) {
	BackEndBenchEngine();
	if (!BenchRequire(state, PlainLoopAnswers(), "the plain loop did not run the function over every surface")) {
		return;
	}
	surfaceList_t &s = SurfaceList();
	void (*volatile fn)(const drawSurf_s *) = NoOp;
	for (auto _ : state) {
		recGL::Clear();
		drawSurf_s *const *list = s.list.data();
		for (int i = 0; i < SURFACES; i++) {
			fn(list[i]);
		}
	}
	state.SetItemsProcessed(state.iterations() * SURFACES);
}
BENCHMARK(BM_SurfaceListWalk_PlainLoop);

} // namespace surfacelistbench

/*
	Single-stage interactions: RB_CreateSingleDrawInteractions over a bump, diffuse, specular,
	diffuse material lit by a two-stage light (two interactions a light stage, four a call), beside
	the same four calls of the draw function alone: the builder's cost over what it hands out.
*/
namespace interactionbench {

int drawCount = 0;
const kaImage *lastDiffuse = nullptr;
void NoteDraw(const drawInteraction_t *din) {
	drawCount++;
	lastDiffuse = din->diffuseImage;
	benchmark::DoNotOptimize(din);
}
// Called through a pointer the compiler cannot see through, as the builder calls it.
void (*volatile drawFunction)(const drawInteraction_t *) = NoteDraw;

struct scene_t {
	scene_t() {
		BackEndBenchEngine();
		savedImages = globalImages;
		globalImages = &images;
		images.blackImage = images.AllocImage("_black");
		images.flatNormalMap = images.AllocImage("_flat");
		images.whiteImage = images.AllocImage("_white");
		kaImage *bump = images.AllocImage("bench/bump");
		diffuse[0] = images.AllocImage("bench/diffuse0");
		diffuse[1] = images.AllocImage("bench/diffuse1");
		kaImage *specular = images.AllocImage("bench/specular");
		registers.assign(8, 1.0f);
		for (kaImage *image : {images.AllocImage("bench/light0"), images.AllocImage("bench/light1")}) {
			MaterialBuilder(lightMaterial).AddStage(image);
		}
		MaterialBuilder(surfaceMaterial).AddStage(bump, STAGE_BUMP);
		MaterialBuilder(surfaceMaterial).AddStage(diffuse[0], STAGE_DIFFUSE);
		MaterialBuilder(surfaceMaterial).AddStage(specular, STAGE_SPECULAR);
		MaterialBuilder(surfaceMaterial).AddStage(diffuse[1], STAGE_DIFFUSE);
		tri = srfTriangles_s{};
		tri.vertexCacheEntry = &cache;
		surf.triangles = &tri;
		surf.entity = &space;
		surf.surfMaterial = &surfaceMaterial;
		surf.registers = registers.data();
		light.lightMaterial = &lightMaterial;
		light.registers = registers.data();
		light.projectionPlanes[0] = kaPlane(0.01f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.01f, 0.0f, 0.5f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, 0.01f, 0.5f);
		view.viewportRect = kaScreenRect{0, 0, 639, 479, 0.0f, 1.0f};
	}
	// The same space and scissor as the last call, as along a chain of one entity.
	void Enter() {
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.lightScale = 1.0f;
		backEnd.currentSpace = &space;
		backEnd.currentScissor = surf.clipRect;
	}

	kaImageManager images;
	kaImageManager *savedImages = nullptr;
	kaImage *diffuse[2] = {};
	std::vector<float> registers;
	kaMaterial lightMaterial, surfaceMaterial;
	vertCache_s cache;
	srfTriangles_s tri;
	viewEntity_s space;
	drawSurf_s surf;
	viewLight_s light;
	viewDef_s view;
};

scene_t &Scene() {
	static scene_t scene;
	return scene;
}

const int DRAWS_PER_CALL = 4;

void BM_SingleDrawInteractions_4Stage2StageLight_Ours(benchmark::State &state) {
	scene_t &scene = Scene();
	scene.Enter();
	drawCount = 0;
	RB_CreateSingleDrawInteractions(&scene.surf, drawFunction);
	if (!BenchRequire(state, drawCount == DRAWS_PER_CALL && lastDiffuse == scene.diffuse[1],
	                  "the builder did not hand out two interactions a light stage")) {
		return;
	}
	recGL::Reset();
	for (auto _ : state) {
		RB_CreateSingleDrawInteractions(&scene.surf, drawFunction);
	}
	if (!BenchRequire(state, recGL::Calls().empty(), "an unchanged space and scissor reached GL")) {
		return;
	}
	state.SetItemsProcessed(state.iterations() * DRAWS_PER_CALL);
}
BENCHMARK(BM_SingleDrawInteractions_4Stage2StageLight_Ours);

void BM_SingleDrawInteractions_4Stage2StageLight_EmptyCalls(benchmark::State &state) {
	scene_t &scene = Scene();
	drawInteraction_t din{};
	din.diffuseImage = scene.diffuse[1];
	drawCount = 0;
	for (int i = 0; i < DRAWS_PER_CALL; i++) {
		drawFunction(&din);
	}
	if (!BenchRequire(state, drawCount == DRAWS_PER_CALL && lastDiffuse == scene.diffuse[1],
	                  "the empty calls did not reach the draw function")) {
		return;
	}
	for (auto _ : state) {
		for (int i = 0; i < DRAWS_PER_CALL; i++) {
			drawFunction(&din);
		}
	}
	state.SetItemsProcessed(state.iterations() * DRAWS_PER_CALL);
}
BENCHMARK(BM_SingleDrawInteractions_4Stage2StageLight_EmptyCalls);

} // namespace interactionbench
