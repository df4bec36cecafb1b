// The modern shadow planner's frame: 1,024 view lights in 8 scenes (projected, cascaded and point
// lights with receivers and casters), and 1,025 (the overflow path), beside a loop that only appends
// zeroed descriptors and links them into a hash index of the planner's sizes: the planner's own
// bookkeeping without any planning. Both must describe every light before they are timed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Lights are dealt out by i % SCENES, so 1,024 lights give each scene 128, and with 1,025 the
// extra one becomes the 129th light of scene 0.
const int SCENES = 8;

// The light points at its def and surfaces by address, so an element must not be copied or moved
// once it is filled.
struct plannerBenchLight_s {
	kaRenderLightLocal def;
	viewLight_s light;
	drawSurf_s surfaces[4];
};

struct plannerBenchFrame_s {
	kaDeclLocal materialName;
	kaMaterial material;
	viewDef_s views[SCENES];
	// A deque leaves existing elements in place when emplace_back adds one. The view chains and
	// tails hold addresses into it, which a growing vector would invalidate.
	std::deque<plannerBenchLight_s> lights;
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();

	explicit plannerBenchFrame_s(int count) {
		BenchStartConsole();
		r_useShadowMap.SetBool(true);
		r_shadows.SetBool(true);
		r_shadowMapPointLights.SetBool(true);
		r_shadowMapCSM.SetBool(true);
		r_shadowMapProjectedCSM.SetBool(true);
		r_shadowMapCascadeCount.SetInteger(3);
		r_rendererBenchmarkPreset.SetString("baseline");
		glConfig.hasCubeMap = true;
		materialName.name = "lights/plannerBench";
		material.base = &materialName;
		// The last light linked into each scene, null while the scene is empty, so that appending
		// needs no walk and the chains keep index order.
		std::vector<viewLight_s *> tails(SCENES, nullptr);
		for (int i = 0; i < count; i++) {
			plannerBenchLight_s &l = lights.emplace_back();
			l.def.index = i;
			l.def.parms.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
			l.def.parms.lightRadius = kaVec3(1000.0f, 1000.0f, 1000.0f);
			l.light.def = &l.def;
			l.light.lightMaterial = &material;
			l.light.radius = l.def.parms.lightRadius;
			// Of 1,024 lights 342 are point lights (kind 0), and kinds 1 and 2 get 341 projected
			// lights each.
			const int kind = i % 3;
			if (kind == 0) {
				l.def.parms.isPointLight = l.light.isPoint = true;
			} else {
				// Planes 0 and 1 divided by plane 2 give 0.5 + y/x and 0.5 + z/x, and plane 3
				// reaches 1 at x = 2000. The views' origin (200, 0, 0) yields 0.5, 0.5 and 0.1,
				// well inside the projection.
				l.light.projectionPlanes[0] = kaPlane(0.0005f, 0.001f, 0.0f, 0.0f);
				l.light.projectionPlanes[1] = kaPlane(0.0005f, 0.0f, 0.001f, 0.0f);
				l.light.projectionPlanes[2] = kaPlane(0.001f, 0.0f, 0.0f, 0.0f);
				l.light.projectionPlanes[3] = kaPlane(0.0005f, 0.0f, 0.0f, 0.0f);
				if (kind == 1) {
					l.def.parms.onlyInViewId = 3; // one map
				}
			}
			for (int s = 0; s < 4; s++) {
				// Two chains of two surfaces: 1 leads to 0 and 3 leads to 2. The odd ones are the
				// heads handed out below as receivers and casters.
				l.surfaces[s].nextInChain = s == 1 || s == 3 ? &l.surfaces[s - 1] : nullptr;
			}
			l.light.localInteractions = &l.surfaces[1];
			l.light.staticLocalCasters = &l.surfaces[3];
			l.light.casterCount = 2;
			l.light.clipRect.left = l.light.clipRect.bottom = 0;
			l.light.clipRect.right = int16_t(16 + i % 300);
			l.light.clipRect.top = int16_t(16 + (i * 7) % 200);
			// A reference to the scene's slot, so the assignment at the end of the loop body moves
			// the stored tail itself.
			viewLight_s *&tail = tails[size_t(i % SCENES)];
			if (tail == nullptr) {
				views[i % SCENES].lights = &l.light;
			} else {
				tail->next = &l.light;
			}
			tail = &l.light;
		}
		for (viewDef_s &v : views) {
			v.temporalIdentity = 1;
			v.request.fovX = v.request.fovY = 40.0f;
			v.request.origin = kaVec3(200.0f, 0.0f, 0.0f);
			v.request.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
			frame->AddScene(&v, false);
			frame->FinishScene();
		}
		renderBackendCaps_s caps = {};
		caps.glsl = caps.ubo = true;
		caps.maxTextureUnits = 8;
		caps.maxTextureImageUnits = 32;
		renderFeatureSet_s features = {};
		features.modern = features.lowOverhead = features.scenePackets = true;
		R_ModernShadowPlanner_Init(caps, features);
	}
	// Members are destroyed after this body, so the planner shuts down while the lights, views and
	// frame it was given still exist.
	~plannerBenchFrame_s() {
		R_ModernShadowPlanner_Shutdown();
		material.base = nullptr;
	}
};

// Every planned light finds its own descriptor; the rest have none.
bool PlannerDescribesEveryLight(const plannerBenchFrame_s &f) {
	int found = 0;
	for (const plannerBenchLight_s &l : f.lights) {
		const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorForLight(&l.light);
		if (d != nullptr) {
			// A wrong descriptor must not be hidden by right ones: with about a thousand lights a
			// single -100000 keeps the sum negative, and both comparisons below fail.
			found += d->light == &l.light ? 1 : -100000;
		}
	}
	return found == R_ModernShadowPlanner_NumDescriptors() && found == std::min<int>(int(f.lights.size()), 1024);
}

void BM_ShadowPlanner_PrepareFrame(benchmark::State &state) {
	plannerBenchFrame_s f(int(state.range(0)));
	R_ModernShadowPlanner_PrepareFrame(*f.frame, true);
	if (!BenchRequire(state, PlannerDescribesEveryLight(f), "the planner lost a light") ||
	    !BenchRequire(state, R_ModernShadowPlanner_Stats().invariantFailures == 0, "a descriptor broke its contract")) {
		return;
	}
	for (auto _ : state) {
		R_ModernShadowPlanner_PrepareFrame(*f.frame, true);
		benchmark::DoNotOptimize(R_ModernShadowPlanner_Stats().mapped);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// The baseline: the same lights in the same walk, each only appended zeroed and linked.
struct appendOnly_s {
	kaList<modernShadowLightDescriptor_s> list{16};
	kaHashIndex hash{1024, 1024};
	void Run(const kaScenePacketFrame &frame) {
		list.SetNum(0);
		hash.Clear();
		for (int s = 0; s < frame.NumScenes(); s++) {
			for (const viewLight_s *light = frame.Scene(s).view->lights; light != nullptr; light = light->next) {
				// At the cap the whole walk ends, not just this scene. With 1,025 lights scenes 0
				// to 6 append 129 + 6 * 128 = 897, scene 7 adds 127, and its last light, index
				// 1,023, is left out.
				if (list.Num() >= 1024) {
					return;
				}
				modernShadowLightDescriptor_s &d = list.Alloc();
				std::memset(&d, 0, sizeof(d));
				// Written after the memset, which would wipe them. Alloc has already counted the
				// new element, hence Num() - 1.
				d.light = light;
				d.index = list.Num() - 1;
				hash.Link(int(uintptr_t(light) >> 4), d.index);
			}
		}
	}
	bool Describes(const plannerBenchFrame_s &f) const {
		int found = 0;
		for (const plannerBenchLight_s &l : f.lights) {
			// Must be the same key that Run links under. Different lights can share a bucket, so
			// the pointer comparison below decides the match.
			const int key = int(uintptr_t(&l.light) >> 4);
			for (int i = hash.FirstInBucket(key); i != -1; i = hash.NextInChain(i)) {
				if (i < list.Num() && list[i].light == &l.light) {
					found++;
					break;
				}
			}
		}
		return found == list.Num() && found == std::min<int>(int(f.lights.size()), 1024);
	}
};

void BM_ShadowPlanner_AppendAndIndexOnly(benchmark::State &state) {
	plannerBenchFrame_s f(int(state.range(0)));
	appendOnly_s baseline;
	baseline.Run(*f.frame);
	if (!BenchRequire(state, baseline.Describes(f), "the baseline lost a light")) {
		return;
	}
	for (auto _ : state) {
		baseline.Run(*f.frame);
		benchmark::DoNotOptimize(baseline.list.Ptr());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_ShadowPlanner_PrepareFrame)->Arg(1024)->Arg(1025)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShadowPlanner_AppendAndIndexOnly)->Arg(1024)->Arg(1025)->Unit(benchmark::kMicrosecond);
