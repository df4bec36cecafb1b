// The material parser over a generated file of 5,000 materials beside the lexer alone tokenising
// the same text (the floor any parser pays), and the evaluation of a 200-op material's registers
// beside the same expressions written as a C++ function.

#include <cmath>
#include <memory>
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
#include "lib/text/Lexer.h"
#include "renderer/materials/Material.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

constexpr int kMaterials = 5000;
constexpr int kExpressions = 40; // five ops each

MemoryFileSystem &Files() {
	static MemoryFileSystem fs;
	return fs;
}

void StartDecls() {
	static bool started = false;
	if (started) {
		return;
	}
	started = true;
	BenchStartConsole();
	R_InstallMaterialDeclAllocator();
	Files().files["materials/tables.mtr"] = "table sinTable { { 0, 1, 0, -1 } }\ntable cosTable { { 1, 0, -1, 0 } }\n";
	kaLib::fileSystem = &Files();
	fileSystem = &Files();
	declManager = &declManagerLocal;
	vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
	declManagerLocal.Init();
}

// Material bodies over the common keywords: surface parameters, sorts, stages with blends, maps,
// matrices, colours and alpha tests, shorthand stages.
std::vector<std::string> Bodies() {
	std::mt19937 random(5000);
	const char *globals[] = {"twoSided", "noShadows", "metal", "nonsolid", "sort decal", "polygonOffset 1",
	                         "translucent", "qer_editorimage textures/e\n", "decalInfo 5, 1"};
	const char *blends[] = {"blend", "add", "filter", "bumpmap", "diffusemap", "specularmap", "GL_ONE, GL_ZERO"};
	std::vector<std::string> bodies;
	for (int i = 0; i < kMaterials; i++) {
		std::string body = "{\n";
		for (int g = 0; g < 2; g++) {
			body += std::string("\t") + globals[random() % std::size(globals)] + "\n";
		}
		const int stages = 1 + static_cast<int>(random() % 3);
		for (int s = 0; s < stages; s++) {
			body += "\t{\n\t\tblend " + std::string(blends[random() % std::size(blends)]) + "\n";
			body += "\t\tmap textures/gen/m" + std::to_string(i) + "_" + std::to_string(s) + "\n";
			body += "\t\tscroll time * 0." + std::to_string(random() % 9 + 1) + ", parm" + std::to_string(random() % 12) +
			        "\n";
			body += "\t\trgb ( parm0 + " + std::to_string(random() % 100) + " ) * 0.5\n";
			if (random() % 3 == 0) {
				body += "\t\talphaTest 0.5\n\t\trotate time\n";
			}
			body += "\t}\n";
		}
		if (random() % 2 == 0) {
			body += "\tdiffusemap textures/gen/d" + std::to_string(i) + "\n";
		}
		body += "}\n";
		bodies.push_back(body);
	}
	return bodies;
}

void BM_MaterialParse_Ours(benchmark::State &state) {
	StartDecls();
	const std::vector<std::string> bodies = Bodies();
	std::vector<kaDecl *> decls;
	for (int i = 0; i < kMaterials; i++) {
		decls.push_back(declManagerLocal.AllocateDecl(DECL_MATERIAL));
	}
	int stages = 0;
	for (auto _ : state) {
		stages = 0;
		for (int i = 0; i < kMaterials; i++) {
			kaMaterial *m = static_cast<kaMaterial *>(decls[i]);
			m->FreeData();
			m->Parse(bodies[i].c_str(), static_cast<int>(bodies[i].size()));
			stages += m->GetNumStages();
		}
		benchmark::DoNotOptimize(stages);
	}
	BenchRequire(state, stages > kMaterials, "the generated materials parsed no stages");
	for (kaDecl *decl : decls) {
		kaDeclBase *record = decl->base;
		decl->base = nullptr;
		decl->FreeData();
		delete decl;
		delete record;
	}
}
BENCHMARK(BM_MaterialParse_Ours)->Unit(benchmark::kMillisecond);

void BM_MaterialParse_LexerAlone(benchmark::State &state) {
	const std::vector<std::string> bodies = Bodies();
	for (auto _ : state) {
		int tokens = 0;
		for (const std::string &body : bodies) {
			kaLexer src;
			src.LoadMemory(body.c_str(), static_cast<int>(body.size()), "bench");
			src.SetFlags(0x189c);
			kaToken token;
			while (src.ReadToken(&token)) {
				tokens++;
			}
		}
		benchmark::DoNotOptimize(tokens);
	}
}
BENCHMARK(BM_MaterialParse_LexerAlone)->Unit(benchmark::kMillisecond);


std::string ExpressionText(int i) {
	// Distinct constants per expression keep the folding from merging them.
	return "( time * " + std::to_string(1 + i) + ".5 + parm" + std::to_string(i % 12) + " ) * ( parm" +
	       std::to_string((i + 1) % 12) + " - " + std::to_string(i) + ".25 ) + " + std::to_string(i) + ".75";
}

void Native(float time, const float *parms, float *out) {
	for (int i = 0; i < kExpressions; i++) {
		out[i] = (time * (static_cast<float>(1 + i) + 0.5f) + parms[i % 12]) *
		             (parms[(i + 1) % 12] - (static_cast<float>(i) + 0.25f)) +
		         (static_cast<float>(i) + 0.75f);
	}
}

void BM_EvaluateRegisters_Ours(benchmark::State &state) {
	StartDecls();
	std::string body = "{\n";
	for (int i = 0; i < kExpressions; i++) {
		body += "\t{ map a\n\t\trgb " + ExpressionText(i) + "\n\t}\n";
	}
	body += "}\n";
	kaDecl *decl = declManagerLocal.AllocateDecl(DECL_MATERIAL);
	kaMaterial *m = static_cast<kaMaterial *>(decl);
	m->Parse(body.c_str(), static_cast<int>(body.size()));
	if (!BenchRequire(state, m->GetNumOps() == 5 * kExpressions, "the material did not compile to 200 ops")) {
		return;
	}
	std::vector<float> registers(m->GetNumRegisters());
	auto view = std::make_unique<viewDef_s>();
	float parms[12];
	for (int i = 0; i < 12; i++) {
		parms[i] = 0.1f * static_cast<float>(i);
	}
	float time = 0.0f;
	for (auto _ : state) {
		view->shaderTimeSec = time;
		m->EvaluateRegisters(registers.data(), parms, view.get(), nullptr);
		benchmark::DoNotOptimize(registers.data());
		time += 0.001f;
	}
	// The same values as the C++ function.
	float native[kExpressions];
	Native(view->shaderTimeSec, parms, native);
	bool same = true;
	for (int i = 0; i < kExpressions; i++) {
		same = same && registers[m->GetStage(i)->colorRegisters[0]] == native[i];
	}
	BenchRequire(state, same, "the registers differ from the C++ expressions");
	kaDeclBase *record = decl->base;
	decl->base = nullptr;
	decl->FreeData();
	delete decl;
	delete record;
}
BENCHMARK(BM_EvaluateRegisters_Ours);

void BM_EvaluateRegisters_Native(benchmark::State &state) {
	float parms[12];
	for (int i = 0; i < 12; i++) {
		parms[i] = 0.1f * static_cast<float>(i);
	}
	float out[kExpressions];
	float time = 0.0f;
	for (auto _ : state) {
		Native(time, parms, out);
		benchmark::DoNotOptimize(out);
		time += 0.001f;
	}
}
BENCHMARK(BM_EvaluateRegisters_Native);

} // namespace
