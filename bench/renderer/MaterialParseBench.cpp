// The material parser over 500, 5,000 and 50,000 generated materials beside the same parser given
// a new zero-filled parse buffer for every material (what each parse allocated and cleared before
// the buffer was reused) and beside the lexer alone tokenising the same text (the floor any parser
// pays); and the evaluation of a 200-op material's registers beside the same expressions written
// as a C++ function.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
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
#include "renderer/materials/MaterialParseData.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

constexpr int kExpressions = 40; // five ops each

// One that lists its files, so that the declaration manager finds the tables "rotate" needs.
ListingMemoryFileSystem &Files() {
	static ListingMemoryFileSystem fs;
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
	Files().files["materials/tables.mtr"] = "table sinTable { { 0, 1, 0, -1 } }\ntable cosTable { { 1, 0, -1, 0 } }\n";
	declManagerLocal.Init();
}

// Material bodies over the common keywords: surface parameters, sorts, stages with blends, maps,
// matrices, colours and alpha tests, shorthand stages. Their images come from a pool of 256
// names, so that the image registry is the same small one for every count (the registry has its
// own benchmark).
std::vector<std::string> Bodies(int count) {
	std::mt19937 random(5000);
	const char *globals[] = {"twoSided", "noShadows", "metal", "nonsolid", "sort decal", "polygonOffset 1",
	                         "translucent", "qer_editorimage textures/e\n", "decalInfo 5, 1"};
	const char *blends[] = {"blend", "add", "filter", "bumpmap", "diffusemap", "specularmap", "GL_ONE, GL_ZERO"};
	std::vector<std::string> bodies;
	for (int i = 0; i < count; i++) {
		std::string body = "{\n";
		for (int g = 0; g < 2; g++) {
			body += std::string("\t") + globals[random() % std::size(globals)] + "\n";
		}
		const int stages = 1 + static_cast<int>(random() % 3);
		for (int s = 0; s < stages; s++) {
			body += "\t{\n\t\tblend " + std::string(blends[random() % std::size(blends)]) + "\n";
			body += "\t\tmap textures/gen/m" + std::to_string((i * 3 + s) % 192) + "\n";
			body += "\t\tscroll time * 0." + std::to_string(random() % 9 + 1) + ", parm" + std::to_string(random() % 12) +
			        "\n";
			body += "\t\trgb ( parm0 + " + std::to_string(random() % 100) + " ) * 0.5\n";
			if (random() % 3 == 0) {
				body += "\t\talphaTest 0.5\n\t\trotate time\n";
			}
			body += "\t}\n";
		}
		if (random() % 2 == 0) {
			body += "\tdiffusemap textures/gen/d" + std::to_string(i % 64) + "\n";
		}
		body += "}\n";
		bodies.push_back(body);
	}
	return bodies;
}

// The generated materials of one size, each with its declaration.
struct MaterialSet {
	std::vector<std::string> bodies;
	std::vector<kaDecl *> decls;
	uint64_t expected = 0; // the digest of a parse with a new buffer for every material
	bool same = false;     // whether the parse with reused buffers gave that digest
};

// Everything the parse leaves in the materials: counts, register values and ops.
uint64_t Digest(const std::vector<kaDecl *> &decls) {
	uint64_t h = 1469598103934665603ull;
	const auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
	for (kaDecl *decl : decls) {
		const kaMaterial *m = static_cast<const kaMaterial *>(decl);
		mix(static_cast<uint64_t>(m->GetNumStages()));
		mix(static_cast<uint64_t>(m->GetNumRegisters()));
		mix(static_cast<uint64_t>(m->GetNumOps()));
		for (int i = 0; i < m->GetNumRegisters(); i++) {
			uint32_t bits;
			std::memcpy(&bits, &m->ExpressionRegisters()[i], 4);
			mix(bits);
		}
		for (int i = 0; i < m->GetNumOps(); i++) {
			const materialOp_t &op = m->GetOps()[i];
			mix((static_cast<uint64_t>(op.type) << 48) ^ (static_cast<uint64_t>(op.a) << 32) ^
			    (static_cast<uint64_t>(op.b) << 16) ^ static_cast<uint64_t>(op.c));
		}
		for (int i = 0; i < m->GetNumStages(); i++) {
			mix(static_cast<uint64_t>(m->GetStage(i)->drawStateBits));
		}
	}
	return h;
}

int Defaulted(const std::vector<kaDecl *> &decls) {
	int defaulted = 0;
	for (kaDecl *decl : decls) {
		defaulted += (static_cast<const kaMaterial *>(decl)->GetMaterialFlags() & MTL_DEFAULTED) != 0 ? 1 : 0;
	}
	return defaulted;
}

// Parses every material once. With freshBuffers each parse finds no spare and allocates a new
// zero-filled buffer, as every parse did before buffers were reused; the spare it gives back is
// taken and deleted at once. Answers the stages parsed.
int ParseAll(MaterialSet &set, bool freshBuffers) {
	if (freshBuffers) {
		// The spares earlier parses left (at most four) go first.
		materialParseData_t *held[4];
		for (materialParseData_t *&spare : held) {
			spare = R_AcquireMaterialParseData();
		}
		for (materialParseData_t *spare : held) {
			delete spare;
		}
	}
	int stages = 0;
	for (size_t i = 0; i < set.decls.size(); i++) {
		kaMaterial *m = static_cast<kaMaterial *>(set.decls[i]);
		m->FreeData();
		m->Parse(set.bodies[i].c_str(), static_cast<int>(set.bodies[i].size()));
		if (freshBuffers) {
			delete R_AcquireMaterialParseData();
		}
		stages += m->GetNumStages();
	}
	return stages;
}

MaterialSet MakeSet(int count) {
	MaterialSet set;
	set.bodies = Bodies(count);
	for (int i = 0; i < count; i++) {
		set.decls.push_back(declManagerLocal.AllocateDecl(DECL_MATERIAL));
	}
	const int freshStages = ParseAll(set, true);
	set.expected = Digest(set.decls);
	const int freshDefaulted = Defaulted(set.decls);
	const int reusedStages = ParseAll(set, false);
	set.same = freshStages > count && freshDefaulted == 0 && Defaulted(set.decls) == 0 &&
	           reusedStages == freshStages && Digest(set.decls) == set.expected;
	return set;
}

// All three sizes are made at the first call, whichever size asks, so that what the parses find
// (images, declarations) does not depend on the order the benchmarks run in.
MaterialSet &Materials(int count) {
	static std::map<int, MaterialSet> sets;
	if (sets.empty()) {
		StartDecls();
		for (const int size : {500, 5000, 50000}) {
			sets[size] = MakeSet(size);
		}
	}
	return sets.at(count);
}

void MaterialParse(benchmark::State &state, bool freshBuffers) {
	MaterialSet &set = Materials(static_cast<int>(state.range(0)));
	if (!BenchRequire(state, set.same, "materials defaulted, or reused parse buffers gave other materials than fresh ones")) {
		return;
	}
	int stages = 0;
	for (auto _ : state) {
		stages = ParseAll(set, freshBuffers);
		benchmark::DoNotOptimize(stages);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
	// The digest, so that two builds can be seen to parse to the same materials.
	char label[32];
	std::snprintf(label, sizeof(label), "digest=%016llx", static_cast<unsigned long long>(set.expected));
	state.SetLabel(label);
}

void BM_MaterialParse_Ours(benchmark::State &state) {
	MaterialParse(state, false);
}
BENCHMARK(BM_MaterialParse_Ours)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_MaterialParse_FreshBuffer(benchmark::State &state) {
	MaterialParse(state, true);
}
BENCHMARK(BM_MaterialParse_FreshBuffer)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_MaterialParse_LexerAlone(benchmark::State &state) {
	const std::vector<std::string> bodies = Bodies(static_cast<int>(state.range(0)));
	const auto lex = [&bodies] {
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
		return tokens;
	};
	// Every body has at least its two braces, two globals and a stage's braces.
	const int expected = lex();
	if (!BenchRequire(state, expected >= 6 * static_cast<int>(bodies.size()), "the lexer read too few tokens")) {
		return;
	}
	for (auto _ : state) {
		const int tokens = lex();
		if (tokens != expected) {
			state.SkipWithError("the lexer read other tokens the second time");
			break;
		}
		benchmark::DoNotOptimize(tokens);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MaterialParse_LexerAlone)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);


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
