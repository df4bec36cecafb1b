// The demo world's MD5RProc companion: writing it from the loaded world beside writing the compiled
// world's own text through the same file system, and loading the map from it beside loading it from
// the compiled world.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "renderer/materials/Material.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/NullDeclManager.h"
#include "BenchServices.h"
#include "GeometryChecks.h"
#include "BenchFixture.h"

namespace {

[[noreturn]] void Abort(const char *what) {
	std::fprintf(stderr, "CompanionWorldBench: %s\n", what);
	std::abort();
}

// Materials by name, so the companion writes every surface as the compiled world holds it.
class NamedMaterials : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool) override {
		std::unique_ptr<Named> &slot = materials[name];
		if (slot == nullptr) {
			slot = std::make_unique<Named>();
			slot->record.name = name;
			slot->material.base = &slot->record;
		}
		return &slot->material;
	}
	struct Named {
		kaDeclLocal record;
		kaMaterial material;
	};
	std::map<std::string, std::unique_ptr<Named>> materials;
};

struct CompanionFixture {
	WholeFileMemoryFileSystem fs;
	NamedMaterials decls;
	std::string procText;
	kaRenderWorldLocal world;

	CompanionFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &decls;
		R_InitTriSurfData();
		std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/maps/demo.proc");
		std::stringstream text;
		text << in.rdbuf();
		procText = text.str();
		if (procText.empty()) {
			Abort("the demo world's compiled file could not be read");
		}
		fs.files["maps/demo.proc"] = procText;
		LoadClassic();
		if (!world.WriteMD5R(false) || fs.files.count("maps/demo.MD5RProc") == 0) {
			Abort("the companion was not written");
		}
	}

	void LoadClassic() {
		cvarSystem->SetCVarBool("r_forceConvertMD5R", true); // passes the companion over
		world.InitFromMap("");
		if (!world.InitFromMap("maps/demo") || world.NumAreas() != 3) {
			Abort("the demo world did not load");
		}
		cvarSystem->SetCVarBool("r_forceConvertMD5R", false);
	}
	void LoadCompanion() {
		world.InitFromMap("");
		if (!world.InitFromMap("maps/demo") || world.NumAreas() != 3 || world.md5rProcData == nullptr) {
			Abort("the companion did not load");
		}
	}
};

using benchChecks::Shape;
using benchChecks::worldShape_t;

CompanionFixture &Get() {
	return BenchTakeFixture<CompanionFixture, BenchSavedRendererServices>();
}

// The map read from the companion is the map read from the compiled world.
bool CompanionReadsAsClassic(CompanionFixture &f) {
	f.LoadClassic();
	const worldShape_t classic = Shape(f.world);
	f.LoadCompanion();
	const worldShape_t companion = Shape(f.world);
	return classic.indexes > 0 && companion == classic;
}

void BM_CompanionRead_Ours(benchmark::State &state) {
	CompanionFixture &f = Get();
	if (!BenchRequire(state, CompanionReadsAsClassic(f), "the companion reads as another world")) {
		return;
	}
	for (auto _ : state) {
		f.LoadCompanion();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	                        static_cast<int64_t>(f.fs.files["maps/demo.MD5RProc"].size()));
}
BENCHMARK(BM_CompanionRead_Ours)->Unit(benchmark::kMicrosecond);

// Baseline: the same map from its compiled world.
void BM_CompanionRead_Other(benchmark::State &state) {
	CompanionFixture &f = Get();
	if (!BenchRequire(state, CompanionReadsAsClassic(f), "the compiled world reads as another world")) {
		return;
	}
	for (auto _ : state) {
		f.LoadClassic();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.procText.size()));
}
BENCHMARK(BM_CompanionRead_Other)->Unit(benchmark::kMicrosecond);

void BM_CompanionWrite_Ours(benchmark::State &state) {
	CompanionFixture &f = Get();
	// What it writes reads back as the world it was written from.
	f.fs.files.erase("maps/demo.MD5RProc");
	f.LoadClassic();
	const bool written = f.world.WriteMD5R(false) && f.fs.files.count("maps/demo.MD5RProc") != 0;
	if (!BenchRequire(state, written && CompanionReadsAsClassic(f), "the written companion reads as another world")) {
		return;
	}
	f.LoadClassic();
	for (auto _ : state) {
		if (!f.world.WriteMD5R(false)) {
			Abort("the companion was not written");
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	                        static_cast<int64_t>(f.fs.files["maps/demo.MD5RProc"].size()));
}
BENCHMARK(BM_CompanionWrite_Ours)->Unit(benchmark::kMicrosecond);

// Baseline: the compiled world's text written in one piece through the same file system.
void BM_CompanionWrite_Other(benchmark::State &state) {
	CompanionFixture &f = Get();
	const auto write = [&] {
		kaFile *file = f.fs.OpenFileWrite("maps/copy.proc", "fs_savepath");
		file->Write(f.procText.data(), static_cast<int>(f.procText.size()));
		f.fs.CloseFile(file);
	};
	f.fs.files.erase("maps/copy.proc");
	write();
	if (!BenchRequire(state, f.fs.files.count("maps/copy.proc") != 0 && f.fs.files["maps/copy.proc"] == f.procText,
	                  "the copy is not the compiled world's text")) {
		return;
	}
	for (auto _ : state) {
		write();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.procText.size()));
}
BENCHMARK(BM_CompanionWrite_Other)->Unit(benchmark::kMicrosecond);

} // namespace
