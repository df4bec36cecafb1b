// Light triangles of a 50,000-triangle sphere under a point light that cuts it, on the generic and
// the SSE2 processor, beside a plain loop over per-vertex clip bits and per-triangle facing; and one
// light's 200 interactions added to a view in the frame that creates them beside a later frame that
// finds them created; and the scissor of each of those interactions by the polytope intersection
// beside the frustum-clipped one. Items are triangles and interactions.

#include <cstring>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/MeshFixtures.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/interaction/Interaction.h"
#include "renderer/world/interaction/IntersectionScissor.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewLights.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

struct lightTrisScene_s {
	srfTriangles_s *tri = nullptr;
	kaRenderEntityLocal entity;
	kaRenderLightLocal light;
	kaMaterial lightMaterial;

	lightTrisScene_s() {
		kaSIMD::Init();
		kaSIMD::InitProcessor("bench", false);
		cmdSystem->Init();
		cvarSystem->Init();
		kaLib::cvarSystem = cvarSystem;
		kaCVar::RegisterStaticVars();
		R_InitTriSurfData();
		velmorTest::Mesh mesh = velmorTest::SeamedSphere(160, 160);
		for (kaDrawVert &v : mesh.verts) {
			v.xyz = v.xyz * 20.0f;
		}
		tri = velmorTest::MeshSurface(mesh);
		R_CleanupTriangles(tri, true, false, false);
		R_AxisToModelMatrix(mat3_identity, kaVec3(0, 0, 0), entity.modelMatrix);
		entity.parms.axis = mat3_identity;
		lightMaterial.lightFalloffImage = reinterpret_cast<kaImage *>(&lightMaterial);
		light.parms.axis = mat3_identity;
		light.parms.origin.Set(12, 4, 30);
		light.parms.isPointLight = true;
		light.parms.lightRadius.Set(30, 30, 30);
		light.parms.lightMaterial = &lightMaterial;
		R_DeriveLightData(&light);
	}
};

lightTrisScene_s &LightTrisScene() {
	static lightTrisScene_s scene;
	return scene;
}

// What the plain loop keeps: the triangles facing the light that some corner reaches inside. Each
// vertex's clip bits are computed once; a triangle goes when its corners share an outside bit or
// its light side is behind it.
int ScalarLightTris(const lightTrisScene_s &s, std::vector<unsigned char> &bits, std::vector<int> &kept) {
	kaVec3 localOrigin;
	R_GlobalPointToLocal(s.entity.modelMatrix, s.light.globalLightOrigin, localOrigin);
	kaPlane planes[6];
	for (int i = 0; i < 6; i++) {
		R_GlobalPlaneToLocal(s.entity.modelMatrix, -s.light.frustumPlanes[i], planes[i]);
	}
	const srfTriangles_s *tri = s.tri;
	bits.resize(static_cast<size_t>(tri->numVerts));
	for (int v = 0; v < tri->numVerts; v++) {
		const kaVec3 &p = tri->verts[v].xyz;
		int out = 0;
		for (int k = 0; k < 6; k++) {
			out |= planes[k].Distance(p) < LIGHT_CLIP_EPSILON ? 1 << k : 0;
		}
		bits[v] = static_cast<unsigned char>(out);
	}
	kept.clear();
	for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
		const int ia = tri->indexes[i], ib = tri->indexes[i + 1], ic = tri->indexes[i + 2];
		if ((bits[ia] & bits[ib] & bits[ic]) != 0) {
			continue;
		}
		const kaVec3 &a = tri->verts[ia].xyz;
		const kaVec3 &b = tri->verts[ib].xyz;
		const kaVec3 &c = tri->verts[ic].xyz;
		if ((a - b).Cross(c - b) * (localOrigin - b) < 0.0f) {
			continue;
		}
		kept.push_back(ia);
		kept.push_back(ib);
		kept.push_back(ic);
	}
	return static_cast<int>(kept.size());
}

// The light triangles R_CreateLightTris keeps, as an index list (empty when it keeps none).
std::vector<int> OursLightTris(lightTrisScene_s &s) {
	srfCullInfo_t info = {};
	srfTriangles_s *lit = R_CreateLightTris(&s.entity, s.tri, &s.light, nullptr, info, false, false);
	R_FreeInteractionCullInfo(info);
	std::vector<int> indexes;
	if (lit != nullptr) {
		indexes.assign(lit->indexes, lit->indexes + lit->numIndexes);
		R_FreeStaticTriSurf(lit);
	}
	return indexes;
}

// Both keep the same triangles in the same order, and the light really cuts the sphere.
bool SameLightTris(lightTrisScene_s &s, const std::vector<int> &ours) {
	std::vector<unsigned char> bits;
	std::vector<int> plain;
	const int count = ScalarLightTris(s, bits, plain);
	return count > 0 && count < s.tri->numIndexes && ours == plain;
}

// Ours, on the processor the argument names (0 generic, 1 SSE2).
void BM_CreateLightTris_Ours(benchmark::State &state) {
	lightTrisScene_s &s = LightTrisScene();
	kaSIMD::InitProcessor("bench", state.range(0) == 0);
	if (BenchRequire(state, SameLightTris(s, OursLightTris(s)), "the light triangles differ from the plain loop's")) {
		for (auto _ : state) {
			srfCullInfo_t info = {};
			srfTriangles_s *lit = R_CreateLightTris(&s.entity, s.tri, &s.light, nullptr, info, false, false);
			R_FreeInteractionCullInfo(info);
			benchmark::DoNotOptimize(lit);
			if (lit != nullptr) {
				R_FreeStaticTriSurf(lit);
			}
		}
	}
	kaSIMD::InitProcessor("bench", false);
	state.SetItemsProcessed(state.iterations() * (s.tri->numIndexes / 3));
}
BENCHMARK(BM_CreateLightTris_Ours)->Arg(0)->Arg(1);

// The baseline: the plain loop, with the same processor set up.
void BM_CreateLightTris_Other(benchmark::State &state) {
	lightTrisScene_s &s = LightTrisScene();
	kaSIMD::InitProcessor("bench", state.range(0) == 0);
	std::vector<unsigned char> bits;
	std::vector<int> kept;
	kept.reserve(static_cast<size_t>(s.tri->numIndexes));
	if (BenchRequire(state, SameLightTris(s, OursLightTris(s)), "the plain loop's light triangles differ from ours")) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(ScalarLightTris(s, bits, kept));
			benchmark::DoNotOptimize(kept.data());
		}
	}
	kaSIMD::InitProcessor("bench", false);
	state.SetItemsProcessed(state.iterations() * (s.tri->numIndexes / 3));
}
BENCHMARK(BM_CreateLightTris_Other)->Arg(0)->Arg(1);

// ---- Active interactions ----

const int NUM_ENTITIES = 200;

// One light among 200 small boxes, each an entity of its own, all in one view.
// The switches the active scene is made and measured under, put back when it is made and when a
// benchmark ends, so that the program's other benchmarks (in any order) run under their own.
struct activeSettings_t {
	activeSettings_t()
	    : glInitialized(glConfig.isInitialized), skipSpecular(r_skipSpecular.GetBool()),
	      culling(r_useInteractionCulling.GetBool()), scissors(r_useInteractionScissors.GetInteger()) {
		glConfig.isInitialized = true;
		r_skipSpecular.SetBool(true);
		r_useInteractionCulling.SetBool(false);
		r_useInteractionScissors.SetInteger(0);
	}
	~activeSettings_t() {
		glConfig.isInitialized = glInitialized;
		r_skipSpecular.SetBool(skipSpecular);
		r_useInteractionCulling.SetBool(culling);
		r_useInteractionScissors.SetInteger(scissors);
	}
	activeSettings_t(const activeSettings_t &) = delete;
	activeSettings_t &operator=(const activeSettings_t &) = delete;

	bool glInitialized, skipSpecular, culling;
	int scissors;
};

struct activeScene_s {
	kaRenderWorldLocal world;
	kaRenderLightLocal light;
	kaMaterial lightMaterial;
	kaMaterial surfaceMaterial;
	kaRenderModelStatic model;
	std::vector<kaRenderEntityLocal *> entities;
	std::vector<kaInteraction *> interactions;

	activeScene_s() {
		LightTrisScene(); // the library and the cvars
		const activeSettings_t settings;
		R_InitFrameData();
		surfaceMaterial.registerCount = EXP_REG_NUM_PREDEFINED;
		surfaceMaterial.coverage = COVERAGE_OPAQUE;
		AddLitStage(surfaceMaterial);
		lightMaterial.registerCount = EXP_REG_NUM_PREDEFINED;
		lightMaterial.lightFalloffImage = reinterpret_cast<kaImage *>(&lightMaterial);
		light.parms.axis = mat3_identity;
		light.parms.origin.Set(0, 0, 100);
		light.parms.isPointLight = true;
		light.parms.lightRadius.Set(400, 400, 400);
		light.parms.lightMaterial = &lightMaterial;
		light.world = &world;
		light.index = 0;
		R_DeriveLightData(&light);

		velmorTest::Mesh mesh = velmorTest::SeamedSphere(8, 8);
		for (kaDrawVert &v : mesh.verts) {
			v.xyz = v.xyz * 6.0f;
		}
		srfTriangles_s *tri = velmorTest::MeshSurface(mesh);
		R_CleanupTriangles(tri, true, true, false);
		model.InitEmpty("bench_ball");
		model.AddSurface({0, &surfaceMaterial, tri});
		model.FinishSurfaces();
		for (int i = 0; i < NUM_ENTITIES; i++) {
			kaRenderEntityLocal *def = new kaRenderEntityLocal();
			def->world = &world;
			def->index = i;
			def->parms.hModel = &model;
			def->parms.axis = mat3_identity;
			def->parms.origin.Set(static_cast<float>((i % 20) * 30 - 300), static_cast<float>((i / 20) * 30 - 150), 0);
			def->referenceBounds = model.Bounds(nullptr);
			R_AxisToModelMatrix(def->parms.axis, def->parms.origin, def->modelMatrix);
			entities.push_back(def);
			interactions.push_back(kaInteraction::AllocAndLink(def, &light));
		}
	}

	static void AddLitStage(kaMaterial &material) {
		material.stages = static_cast<shaderStage_t *>(R_ClearedStaticAlloc(sizeof(shaderStage_t)));
		material.stageCount = 1;
		material.stages[0].lighting = STAGE_DIFFUSE;
	}

	// A fresh frame and view that sees the light and every entity. A fixture of another benchmark may
	// have shut the frame data down since the scene was made.
	void BeginView() {
		if (frameData == nullptr) {
			R_InitFrameData();
		}
		R_ToggleSmpFrame();
		viewDef_s *view = new (R_ClearedFrameAlloc(sizeof(viewDef_s))) viewDef_s();
		view->viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view->clipRect = view->viewportRect;
		for (kaPlane &plane : view->frustumPlanes) {
			plane = kaPlane(0, 0, 0, -1);
		}
		tr.viewDef = view;
		tr.viewCount++;
		tr.frameCount++;
		viewLight_s *vl = R_SetLightDefViewLight(&light);
		vl->clipRect = view->clipRect;
		for (kaRenderEntityLocal *def : entities) {
			viewEntity_s *ve = R_SetEntityDefViewEntity(def);
			ve->clipRect = view->clipRect;
		}
		model.Surface(0)->geometry->viewCount = tr.viewCount;
	}
};

activeScene_s &ActiveScene() {
	static activeScene_s scene;
	return scene;
}

int LinkedInteractions(const viewLight_s *vl) {
	int n = 0;
	for (const drawSurf_s *s = vl->globalInteractions; s != nullptr; s = s->nextInChain) {
		n++;
	}
	return n;
}

void AddActive(benchmark::State &state, bool create) {
	activeScene_s &s = ActiveScene();
	const activeSettings_t settings;
	for (auto _ : state) {
		state.PauseTiming();
		s.BeginView();
		if (create) {
			for (kaInteraction *inter : s.interactions) {
				inter->FreeSurfaces();
			}
		}
		state.ResumeTiming();
		for (kaInteraction *inter : s.interactions) {
			inter->AddActiveInteraction();
		}
		state.PauseTiming();
		const bool all = LinkedInteractions(s.light.viewLight) == NUM_ENTITIES;
		state.ResumeTiming();
		if (!BenchRequire(state, all, "not every interaction was linked")) {
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * NUM_ENTITIES);
}

void BM_AddActiveInteraction_CreatingFrame(benchmark::State &state) {
	AddActive(state, true);
}
BENCHMARK(BM_AddActiveInteraction_CreatingFrame);

void BM_AddActiveInteraction_CreatedFrame(benchmark::State &state) {
	AddActive(state, false);
}
BENCHMARK(BM_AddActiveInteraction_CreatedFrame);

// ---- Interaction scissors ----

// The active scene seen from 800 units above, looking down, with its projection, frustum and every
// interaction created and culled by that frustum.
viewDef_s *ScissorView(activeScene_s &s) {
	s.BeginView();
	viewDef_s *view = tr.viewDef;
	view->request.origin.Set(0, 0, 800);
	view->request.axis = kaMat3(kaVec3(0, 0, -1), kaVec3(0, 1, 0), kaVec3(1, 0, 0));
	view->request.fovX = 90.0f;
	view->request.fovY = 73.74f;
	R_SetViewMatrix(view);
	R_SetupProjection();
	view->viewVolume.SetOrigin(view->request.origin);
	view->viewVolume.SetAxis(view->request.axis);
	view->viewVolume.SetSize(3.0f, 4096.0f, 3.0f, 2.25f);
	for (kaInteraction *inter : s.interactions) {
		inter->AddActiveInteraction();
		inter->frustumState = 0;
		inter->CullInteractionByViewFrustum(view->viewVolume);
	}
	return view;
}

int NonEmpty(const kaScreenRect &rect) {
	return rect.IsEmpty() ? 0 : 1;
}

void BM_InteractionScissor_Ours(benchmark::State &state) {
	activeScene_s &s = ActiveScene();
	const activeSettings_t settings;
	const viewDef_s *view = ScissorView(s);
	int seen = 0;
	for (auto _ : state) {
		seen = 0;
		for (kaInteraction *inter : s.interactions) {
			seen += NonEmpty(R_CalcIntersectionScissor(&s.light, inter->entityDef, view));
		}
		benchmark::DoNotOptimize(seen);
	}
	BenchRequire(state, seen > 0, "no interaction had a scissor");
	state.SetItemsProcessed(state.iterations() * NUM_ENTITIES);
}
BENCHMARK(BM_InteractionScissor_Ours);

// The baseline: each interaction's frustum clipped to the light's scissor (r_useInteractionScissors 1).
void BM_InteractionScissor_Other(benchmark::State &state) {
	activeScene_s &s = ActiveScene();
	const activeSettings_t settings;
	const viewDef_s *view = ScissorView(s);
	r_useInteractionScissors.SetInteger(1);
	int seen = 0;
	for (auto _ : state) {
		seen = 0;
		for (kaInteraction *inter : s.interactions) {
			seen += NonEmpty(inter->CalcInteractionScissorRectangle(view->viewVolume));
		}
		benchmark::DoNotOptimize(seen);
	}
	BenchRequire(state, seen > 0, "no interaction had a scissor");
	state.SetItemsProcessed(state.iterations() * NUM_ENTITIES);
}
BENCHMARK(BM_InteractionScissor_Other);

} // namespace
