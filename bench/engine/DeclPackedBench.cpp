// Start-up of the declaration manager from a packed declaration file, beside the loose folder scan
// of the same generated tree (500 material files in 10 folders, 50,000 declarations) that the file
// was written from. Both end with every declaration recorded with its text, unparsed.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>


#include "DeclBench.h"
#include "../lib/DeclText.h"
#include "BenchArchive.h"
#include "engine/decls/DeclHuffman.h"
#include "BenchCheck.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPlain.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "BenchFixture.h"

namespace {

// Both benchmarks work on one global manager, declManagerLocal, which reads through the file
// system of the fixture that Get() hands out. The fixture writes the material tree, scans and
// parses it once, and has the manager write the packed file from that. A benchmark then empties
// the manager, loads it once untimed to check every name, and repeats the load in the timed loop
// with the emptying paused out. The manager has to be emptied before each load, since it keeps its
// declarations from one pass to the next.
const int numFolders = 10;
const int filesPerFolder = 50;
const int declsPerFile = 100;
const int numDecls = numFolders * filesPerFolder * declsPerFile;

struct PackedFixture {
	std::string root;
	kaFileSystemLocal fs;
	bool ready = false;

	PackedFixture() {
		BenchStartConsole();
		root = "/tmp/velmor-declpackedbench-" + std::to_string(getpid());
		// The counter runs on across files and folders, so no index is used twice:
		// set01/file000.mtr starts at 1 * 50 * 100 = 5000.
		int next = 0;
		for (int f = 0; f < numFolders; f++) {
			char folder[64];
			std::snprintf(folder, sizeof(folder), "materials/set%02d", f);
			std::filesystem::create_directories(root + "/base/" + folder);
			for (int i = 0; i < filesPerFolder; i++) {
				std::string text;
				for (int d = 0; d < declsPerFile; d++) {
					AppendDeclaration(text, next++);
				}
				char name[32];
				std::snprintf(name, sizeof(name), "/file%03d.mtr", i);
				// The temporary stream is destroyed at the end of the statement, so the file is
				// flushed and closed before anything scans it.
				std::ofstream(root + "/base/" + folder + name, std::ios::binary) << text;
			}
		}
		// The save path and the search node name the same root, so the file written below is
		// looked for in the tree that the manager reads from.
		kaFileSystemLocal::fs_savepath.SetString(root.c_str());
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = root.c_str();
		node->dir->gameDir = "base";
		fs.AppendSearchNode(node);
		fs.SetActiveGameDir("base");
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &declManagerLocal;
		// The folders have only just changed. Waiting out the listing cache's margin, plus 200 ms,
		// lets their listings count as settled, as those of installed data would.
		std::this_thread::sleep_for(std::chrono::nanoseconds(kaFolderListingCache::RACY_MARGIN_NS) +
		                            std::chrono::milliseconds(200));

		// The packed file of a loose run that used every declaration.
		FreshManager();
		declManagerLocal.RegisterDeclFolder("materials", ".mtr", DECL_MATERIAL);
		for (int i = 0; i < declManagerLocal.GetNumDecls(DECL_MATERIAL); i++) {
			declManagerLocal.DeclByIndex(DECL_MATERIAL, i, true);
		}
		declManagerLocal.WriteDeclFile();
		// If the write failed, ready stays false and both benchmarks skip with an error instead of
		// timing a load of nothing.
		ready = std::filesystem::exists(root + "/base/default.decls");
	}

	// The manager shuts down while its file system is still whole, and the tree goes last. The
	// error_code overload keeps a failed removal from throwing out of the destructor.
	~PackedFixture() {
		declManagerLocal.Shutdown();
		fs.ClearSearchChain();
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}

	static void FreshManager() { FreshDeclManager(); }
};

PackedFixture &Get() {
	return BenchTakeFixture<PackedFixture, BenchSavedServices>();
}

// Every generated material is defined, by its own name, and nothing else.
bool DefinesEveryDecl() {
	if (declManagerLocal.GetNumDecls(DECL_MATERIAL) != numDecls) {
		return false;
	}
	char name[64];
	for (int i = 0; i < numDecls; i++) {
		// The padding is a minimum width: 7 gives panel_0007 and 12345 gives panel_12345, so all
		// 50,000 names differ.
		std::snprintf(name, sizeof(name), "textures/base_wall/panel_%04d", i);
		if (declManagerLocal.FindType(DECL_MATERIAL, name, false) == nullptr) {
			return false;
		}
	}
	return true;
}

// The untimed check and the timed loop share this sequence, so what was checked is what is timed.
void StartFromPackedFile() {
	declManagerLocal.StartLoadingDecls();
	declManagerLocal.LoadDeclsFromFile();
	declManagerLocal.LoadDeclsFromFile();
	declManagerLocal.FinishLoadingDecls();
}

void BM_DeclStartupFromPackedFile(benchmark::State &state) {
	if (!Get().ready) {
		state.SkipWithError("the packed declaration file could not be written");
		return;
	}
	PackedFixture::FreshManager();
	StartFromPackedFile();
	if (!BenchRequire(state, DefinesEveryDecl(), "the packed file did not define every declaration")) {
		return;
	}
	for (auto _ : state) {
		state.PauseTiming();
		PackedFixture::FreshManager();
		state.ResumeTiming();
		StartFromPackedFile();
	}
	// Comparing the count is enough here, as the names were looked up before the loop; it covers
	// the last pass only.
	if (declManagerLocal.GetNumDecls(DECL_MATERIAL) != numDecls) {
		state.SkipWithError("the packed file did not define every declaration");
	}
	state.SetItemsProcessed(state.iterations() * numDecls);
}
BENCHMARK(BM_DeclStartupFromPackedFile)->Unit(benchmark::kMillisecond);

// Baseline: the loose scan of the tree the file was written from.
void BM_DeclStartupLooseScan(benchmark::State &state) {
	if (!Get().ready) {
		state.SkipWithError("the packed declaration file could not be written");
		return;
	}
	PackedFixture::FreshManager();
	declManagerLocal.RegisterDeclFolderWrapper("materials", ".mtr", DECL_MATERIAL, false, false);
	if (!BenchRequire(state, DefinesEveryDecl(), "the scan did not record every declaration")) {
		return;
	}
	for (auto _ : state) {
		state.PauseTiming();
		PackedFixture::FreshManager();
		state.ResumeTiming();
		declManagerLocal.RegisterDeclFolderWrapper("materials", ".mtr", DECL_MATERIAL, false, false);
	}
	if (declManagerLocal.GetNumDecls(DECL_MATERIAL) != numDecls) {
		state.SkipWithError("the scan did not record every declaration");
	}
	state.SetItemsProcessed(state.iterations() * numDecls);
}
BENCHMARK(BM_DeclStartupLooseScan)->Unit(benchmark::kMillisecond);

} // namespace
