// 1,000 generated PBR materials, each with a physically based block (separate maps to pack, a height
// map, scalars) and every fourth with a specular probe, beside the same materials with those blocks
// removed: what validating the blocks, packing their maps and adding the fallback stages costs.

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/materials/Material.h"

namespace {

constexpr int kMaterials = 1000;

MemoryFileSystem &Files() {
	static MemoryFileSystem fs;
	return fs;
}

void StartDecls() {
	// Every call, since a fixture of another benchmark puts back the services it found when it goes.
	kaLib::fileSystem = &Files();
	fileSystem = &Files();
	declManager = &declManagerLocal;
	vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
	static bool started = false;
	if (started) {
		return;
	}
	started = true;
	BenchStartConsole();
	R_InstallMaterialDeclAllocator();
	declManagerLocal.Init();
}

// Each material twice: with its blocks, and the same text without them.
struct bodies_t {
	std::vector<std::string> with;
	std::vector<std::string> without;
};

bodies_t Bodies() {
	std::mt19937 random(1000);
	bodies_t out;
	for (int i = 0; i < kMaterials; i++) {
		const std::string n = std::to_string(i);
		const std::string stages = "\t{\n\t\tblend add\n\t\tmap textures/pbr/glow" + n + "\n\t\trgb 0.5\n\t}\n";
		std::string block = "\tpbr {\n\t\tworkflow metallicRoughness\n\t\talbedoMap textures/pbr/a" + n + "\n";
		block += "\t\tnormalMap textures/pbr/n" + n + "\n\t\tnormalFormat " +
		         std::string(random() % 2 ? "tangentRG" : "tharn4AGB") + "\n";
		block += "\t\taoMap textures/pbr/ao" + n + "\n\t\troughnessMap textures/pbr/r" + n + "\n";
		if (random() % 2) {
			block += "\t\tmetallicMap nearest textures/pbr/m" + n + "\n";
		}
		if (random() % 3 == 0) {
			block += "\t\theightMap textures/pbr/h" + n + "\n\t\theightScale 0.05\n";
		}
		block += "\t\temissiveMap textures/pbr/e" + n + "\n\t\temissiveColor 0.1, 0.2, 0.3\n";
		block += "\t\tmetallic 0." + std::to_string(random() % 10) + "\n\t\troughness time * 0.1\n\t}\n";
		if (i % 4 == 0) {
			block += "\tvelMorSpecularProbe {\n\t\tcubeMap normalCubeMap\n\t\ttint 1 0.9 0.8\n\t\tintensity 2\n"
			         "\t\tpriority " + std::to_string(i % 256) + "\n\t\tboxParallax\n\t}\n";
		}
		out.with.push_back("{\n" + stages + block + "}\n");
		out.without.push_back("{\n" + stages + "}\n");
	}
	return out;
}

void Parse(benchmark::State &state, bool blocks) {
	StartDecls();
	const bodies_t all = Bodies();
	const std::vector<std::string> &bodies = blocks ? all.with : all.without;
	std::vector<kaDecl *> decls;
	for (int i = 0; i < kMaterials; i++) {
		decls.push_back(declManagerLocal.AllocateDecl(DECL_MATERIAL));
	}
	int stages = 0, pbr = 0;
	const auto parseAll = [&] {
		stages = 0;
		pbr = 0;
		for (int i = 0; i < kMaterials; i++) {
			kaMaterial *m = static_cast<kaMaterial *>(decls[i]);
			m->FreeData();
			m->Parse(bodies[i].c_str(), static_cast<int>(bodies[i].size()));
			stages += m->GetNumStages();
			pbr += m->Pbr().hasPBR ? 1 : 0;
		}
	};
	// Once untimed: every material has its one stage and the three a block adds, and a PBR block
	// exactly where one was written.
	parseAll();
	if (BenchRequire(state, stages == kMaterials * (blocks ? 4 : 1) && pbr == (blocks ? kMaterials : 0),
	                 "the materials did not parse as generated")) {
		for (auto _ : state) {
			parseAll();
			benchmark::DoNotOptimize(stages);
		}
	}
	for (kaDecl *decl : decls) {
		kaDeclBase *record = decl->base;
		decl->base = nullptr;
		decl->FreeData();
		delete decl;
		delete record;
	}
}

void BM_PbrMaterialParse_Ours(benchmark::State &state) {
	Parse(state, true);
}
BENCHMARK(BM_PbrMaterialParse_Ours)->Unit(benchmark::kMillisecond);

void BM_PbrMaterialParse_WithoutBlocks(benchmark::State &state) {
	Parse(state, false);
}
BENCHMARK(BM_PbrMaterialParse_WithoutBlocks)->Unit(benchmark::kMillisecond);

} // namespace
