// The native PBR contract over 4,096 surfaces of 64 parsed materials (a quarter each opaque and
// perforated with the classic shape it accepts, with a second diffuse stage, and with bump and
// diffuse only), beside the classic stage walk that only counts each surface's bump, diffuse and
// specular stages: what deciding the native path costs over the least any classic draw does.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "BenchFixture.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/shadows/pbr/PBRNativeMaterial.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

constexpr int kMaterials = 64;
constexpr int kSurfaces = 4096;

struct world_t {
	std::vector<kaDecl *> decls;
	std::vector<std::vector<float>> registers;
	std::vector<drawSurf_s> surfaces;
	std::unique_ptr<kaScenePacketFrame> frame;
	std::vector<drawPacket_s> draws;
	int expectedNative = 0;
	int expectedLit = 0;
};

std::string Body(int i) {
	const std::string n = std::to_string(i);
	std::string block = " pbr {\n  workflow metallicRoughness\n  albedoMap textures/b/a" + n +
	                    "\n  normalMap textures/b/n" + n + "\n  normalFormat tangentRG\n  ormMap textures/b/orm" + n +
	                    "\n  roughness 0." + std::to_string(i % 10) + "\n }\n";
	const std::string bump = " bumpmap textures/b/n" + n + "\n";
	switch (i % 4) {
	case 0:
		return "{\n" + block + bump + " diffusemap textures/b/a" + n + "\n specularmap _black\n}\n";
	case 1:
		return "{\n" + block + bump + " { blend diffusemap\n map textures/b/a" + n +
		       "\n alphaTest 0.5\n }\n specularmap _black\n}\n";
	case 2:
		return "{\n" + block + bump + " diffusemap textures/b/a" + n + "\n diffusemap textures/b/d" + n +
		       "\n specularmap _black\n}\n";
	default:
		return "{\n" + block + bump + " diffusemap textures/b/a" + n + "\n}\n";
	}
}

world_t &World() {
	static world_t *world = nullptr;
	if (world != nullptr) {
		return *world;
	}
	world = new world_t;
	static MemoryFileSystem fs;
	BenchStartConsole();
	R_InstallMaterialDeclAllocator();
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;
	vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
	declManagerLocal.Init();
	world->frame = std::make_unique<kaScenePacketFrame>();
	world->frame->Clear();
	std::vector<drawSurf_s> recordSurfaces(kMaterials);
	for (int i = 0; i < kMaterials; i++) {
		kaDecl *decl = declManagerLocal.AllocateDecl(DECL_MATERIAL);
		kaMaterial *m = static_cast<kaMaterial *>(decl);
		const std::string body = Body(i);
		m->Parse(body.c_str(), static_cast<int>(body.size()));
		// Loaded as a device would have them.
		const auto load = [](kaImage *image) {
			if (image != nullptr) {
				image->texnum = 5;
				image->defaulted = false;
			}
		};
		for (int s = 0; s < m->GetNumStages(); s++) {
			load(m->GetStage(s)->texture.image);
		}
		for (int slot = 0; slot < PBR_TEXTURE_SLOTS; slot++) {
			load(m->Pbr().Slot(slot).image);
		}
		world->decls.push_back(decl);
		world->registers.emplace_back(m->ExpressionRegisters(), m->ExpressionRegisters() + m->GetNumRegisters());
		recordSurfaces[i].surfMaterial = m;
		world->frame->FindOrAddMaterialRecord(&recordSurfaces[i]);
	}
	world->draws.resize(kMaterials);
	for (int i = 0; i < kMaterials; i++) {
		world->draws[i] = drawPacket_s{};
		world->draws[i].passCategory = RPC_AMBIENT;
		world->draws[i].sceneCategory = SPC_WORLD;
		world->draws[i].materialIndex = i;
	}
	for (int s = 0; s < kSurfaces; s++) {
		// Surfaces of one material are not neighbours, as in a sorted view they rarely are.
		const int i = (s * 37) % kMaterials;
		drawSurf_s surf;
		surf.surfMaterial = static_cast<kaMaterial *>(world->decls[i]);
		surf.registers = world->registers[i].data();
		world->surfaces.push_back(surf);
		world->expectedNative += i % 4 < 2 ? 1 : 0;
		world->expectedLit += i % 4 == 2 ? 4 : i % 4 == 3 ? 2 : 3;
	}
	return *world;
}

// The resource table the contract reads, prepared from the world's materials at the start of each
// benchmark: another benchmark of the program may have made a table of its own, or shut it down,
// since the world was made. A fixture in place, which keeps a table of its own, is put away first.
const world_t &PreparedWorld() {
	BenchReleaseFixture();
	world_t &w = World();
	renderBackendCaps_s caps{};
	caps.maxTextureImageUnits = caps.maxTextureUnits = 16;
	renderFeatureSet_s features{};
	features.scenePackets = features.modern = true;
	R_MaterialResourceTable_Init(caps, features);
	materialResourceFrameSource_s source{&w.frame->MaterialRecord(0), w.frame->NumMaterialRecords(), w.draws.data(),
	                                     kMaterials};
	R_MaterialResourceTable_PrepareFrameFromSource(source);
	return w;
}

int CountNative(const world_t &w) {
	int native = 0;
	pbrNativeMaterial_s out;
	for (const drawSurf_s &surf : w.surfaces) {
		native += R_PBRNative_Material(&surf, false, out) ? 1 : 0;
	}
	return native;
}

int CountLitStages(const world_t &w) {
	int lit = 0;
	for (const drawSurf_s &surf : w.surfaces) {
		const kaMaterial *m = surf.surfMaterial;
		for (int s = 0; s < m->GetNumStages(); s++) {
			const stageLightingKind_t kind = m->GetStage(s)->lighting;
			lit += kind == STAGE_BUMP || kind == STAGE_DIFFUSE || kind == STAGE_SPECULAR ? 1 : 0;
		}
	}
	return lit;
}

void BM_PBRNativeMaterial_Ours(benchmark::State &state) {
	const world_t &w = PreparedWorld();
	if (BenchRequire(state, CountNative(w) == w.expectedNative, "the contract did not decide as generated")) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(CountNative(w));
		}
	}
	state.SetItemsProcessed(state.iterations() * kSurfaces);
}
BENCHMARK(BM_PBRNativeMaterial_Ours)->Unit(benchmark::kMicrosecond);

void BM_PBRNativeMaterial_ClassicStageWalk(benchmark::State &state) {
	const world_t &w = PreparedWorld();
	if (BenchRequire(state, CountLitStages(w) == w.expectedLit, "the stage walk did not count as generated")) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(CountLitStages(w));
		}
	}
	state.SetItemsProcessed(state.iterations() * kSurfaces);
}
BENCHMARK(BM_PBRNativeMaterial_ClassicStageWalk)->Unit(benchmark::kMicrosecond);

} // namespace
