// The declaration manager at start-up and in play. Scanning a folder tree of 500 material files
// holding 50,000 declarations (listing, reading, cutting into declarations, compressing and
// recording each body), beside reading the same files through the same file system. Finding a
// parsed declaration by name with FindType, beside a std::unordered_map from canonical names to
// the same objects: the map is asked with the caller's name made canonical first (lower case,
// "/" for "\", no extension), as FindType does, since only then do both give the same answer; a
// second map baseline skips that step to show what it costs.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>


#include "DeclBench.h"
#include "../lib/DeclText.h"
#include "BenchArchive.h"
#include "BenchCheck.h"
#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPlain.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "BenchFixture.h"

namespace {

const int numFolders = 10;
const int filesPerFolder = 50;
const int declsPerFile = 100;
const int numDecls = numFolders * filesPerFolder * declsPerFile;

struct ScanFixture {
	std::string root;
	std::vector<std::string> folders; // relative folders holding the files
	int64_t bytes = 0;
	kaFileSystemLocal fs;
	bool ready = false;

	ScanFixture() {
		BenchStartConsole();
		root = "/tmp/velmor-declscanbench-" + std::to_string(getpid());
		int next = 0;
		for (int f = 0; f < numFolders; f++) {
			char folder[64];
			std::snprintf(folder, sizeof(folder), "materials/set%02d", f);
			folders.push_back(folder);
			std::filesystem::create_directories(root + "/base/" + folder);
			for (int i = 0; i < filesPerFolder; i++) {
				std::string text;
				for (int d = 0; d < declsPerFile; d++) {
					AppendDeclaration(text, next++);
				}
				char name[32];
				std::snprintf(name, sizeof(name), "/file%03d.mtr", i);
				std::ofstream(root + "/base/" + folder + name, std::ios::binary) << text;
				bytes += static_cast<int64_t>(text.size());
			}
		}
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = root.c_str();
		node->dir->gameDir = "base";
		fs.AppendSearchNode(node);
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &declManagerLocal;
		// Installed data is older than the moments after a change in which a folder's listing is
		// not trusted to stay valid.
		std::this_thread::sleep_for(std::chrono::nanoseconds(kaFolderListingCache::RACY_MARGIN_NS) +
		                            std::chrono::milliseconds(200));
		ready = true;
	}

	~ScanFixture() {
		declManagerLocal.Shutdown();
		fs.ClearSearchChain();
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}

	static void FreshManager() { FreshDeclManager(); }

	// The manager after one scan of the tree, every declaration parsed once.
	void ScannedAndParsed() {
		FreshManager();
		declManagerLocal.RegisterDeclFolder("materials", ".mtr", DECL_MATERIAL);
		for (int i = 0; i < declManagerLocal.GetNumDecls(DECL_MATERIAL); i++) {
			declManagerLocal.DeclByIndex(DECL_MATERIAL, i, true);
		}
	}
};

ScanFixture &Get() {
	return BenchTakeFixture<ScanFixture, BenchSavedServices>();
}

void BM_DeclFolderScan(benchmark::State &state) {
	ScanFixture &f = Get();
	if (!f.ready) {
		state.SkipWithError("the declaration tree could not be written");
		return;
	}
	ScanFixture::FreshManager();
	declManagerLocal.RegisterDeclFolderWrapper("materials", ".mtr", DECL_MATERIAL, false, false);
	bool recorded = declManagerLocal.GetNumDecls(DECL_MATERIAL) == numDecls;
	for (int i = 0; recorded && i < numDecls; i++) {
		recorded = declManagerLocal.FindType(DECL_MATERIAL, DeclarationName(i).c_str(), false) != nullptr;
	}
	if (!BenchRequire(state, recorded, "the scan did not record every declaration")) {
		return;
	}
	for (auto _ : state) {
		state.PauseTiming();
		ScanFixture::FreshManager();
		state.ResumeTiming();
		declManagerLocal.RegisterDeclFolderWrapper("materials", ".mtr", DECL_MATERIAL, false, false);
	}
	state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_DeclFolderScan)->Unit(benchmark::kMillisecond);

// Baseline: the same folders listed and the same files read whole through the same file system.
void BM_ReadSameFiles(benchmark::State &state) {
	ScanFixture &f = Get();
	if (!f.ready) {
		state.SkipWithError("the declaration tree could not be written");
		return;
	}
	const auto readAll = [&] {
		int64_t read = 0;
		kaFileList *top = f.fs.ListFiles("materials", "/", true);
		for (int t = 0; t < top->GetNumFiles(); t++) {
			const std::string folder = std::string("materials/") + top->GetFile(t);
			kaFileList *files = f.fs.ListFiles(folder.c_str(), ".mtr", true);
			for (int i = 0; i < files->GetNumFiles(); i++) {
				void *buffer = nullptr;
				const std::string name = folder + "/" + files->GetFile(i);
				const int length = f.fs.ReadFile(name.c_str(), &buffer);
				if (length > 0) {
					read += length;
					f.fs.FreeFile(buffer);
				}
			}
			f.fs.FreeFileList(files);
		}
		f.fs.FreeFileList(top);
		return read;
	};
	if (!BenchRequire(state, readAll() == f.bytes, "the files did not read back whole")) {
		return;
	}
	for (auto _ : state) {
		if (readAll() != f.bytes) {
			state.SkipWithError("the files did not read back whole");
			break;
		}
	}
	state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_ReadSameFiles)->Unit(benchmark::kMillisecond);

// The tree scanned and every declaration parsed; false (and the benchmark skipped) without it.
bool ScannedAndParsed(benchmark::State &state) {
	ScanFixture &f = Get();
	if (!f.ready) {
		state.SkipWithError("the declaration tree could not be written");
		return false;
	}
	f.ScannedAndParsed();
	return true;
}

// Every declaration asked for once, in a shuffled order, so neither side runs on a warm line.
std::vector<std::string> QueryNames() {
	std::vector<std::string> names;
	names.reserve(numDecls);
	for (int i = 0; i < numDecls; i++) {
		names.push_back(DeclarationName(i));
	}
	std::shuffle(names.begin(), names.end(), std::mt19937(1234));
	return names;
}

void BM_FindTypeHit(benchmark::State &state) {
	if (!ScannedAndParsed(state)) {
		return;
	}
	const std::vector<std::string> names = QueryNames();
	for (const std::string &name : names) {
		const kaDecl *decl = declManagerLocal.FindType(DECL_MATERIAL, name.c_str(), false);
		if (decl == nullptr || decl->GetState() != DECL_STATE_PARSED) {
			state.SkipWithError("a scanned declaration was not found parsed");
			return;
		}
	}
	for (auto _ : state) {
		for (const std::string &name : names) {
			benchmark::DoNotOptimize(declManagerLocal.FindType(DECL_MATERIAL, name.c_str(), false));
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_FindTypeHit)->Unit(benchmark::kMicrosecond);

// The objects of the scanned declarations under their canonical names.
std::unordered_map<std::string, const kaDecl *> CanonicalMap() {
	std::unordered_map<std::string, const kaDecl *> map;
	map.reserve(numDecls);
	for (int i = 0; i < declManagerLocal.GetNumDecls(DECL_MATERIAL); i++) {
		const kaDecl *decl = declManagerLocal.DeclByIndex(DECL_MATERIAL, i, false);
		map.emplace(decl->GetName(), decl);
	}
	return map;
}

// The caller's name made canonical: separators turned, case folded, the extension dropped.
inline void CanonicalKey(const std::string &name, std::string &key) {
	key.clear();
	size_t dot = std::string::npos;
	for (char c : name) {
		if (c == '\\') {
			c = '/';
		} else if (c == '.') {
			dot = key.size();
		} else {
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		}
		key.push_back(c);
	}
	if (dot != std::string::npos) {
		key.resize(dot);
	}
}

// The map finds, for every name, the object the manager finds.
bool MapAgreesWithManager(const std::unordered_map<std::string, const kaDecl *> &map,
                          const std::vector<std::string> &names, bool canonical) {
	std::string key;
	for (const std::string &name : names) {
		if (canonical) {
			CanonicalKey(name, key);
		} else {
			key = name;
		}
		const auto it = map.find(key);
		if (it == map.end() || it->second != declManagerLocal.FindType(DECL_MATERIAL, name.c_str(), false)) {
			return false;
		}
	}
	return map.size() == names.size();
}

// Baseline: the caller's name made canonical into a reused key, then looked up.
void BM_UnorderedMapCanonicalHit(benchmark::State &state) {
	if (!ScannedAndParsed(state)) {
		return;
	}
	const std::unordered_map<std::string, const kaDecl *> map = CanonicalMap();
	const std::vector<std::string> names = QueryNames();
	if (!BenchRequire(state, MapAgreesWithManager(map, names, true), "the map does not hold every declaration")) {
		return;
	}
	std::string key;
	key.reserve(1024);
	for (auto _ : state) {
		for (const std::string &name : names) {
			CanonicalKey(name, key);
			const auto it = map.find(key);
			benchmark::DoNotOptimize(it != map.end() ? it->second : nullptr);
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_UnorderedMapCanonicalHit)->Unit(benchmark::kMicrosecond);

// Baseline without the canonical step: the name taken as the key as it is.
void BM_UnorderedMapPlainHit(benchmark::State &state) {
	if (!ScannedAndParsed(state)) {
		return;
	}
	const std::unordered_map<std::string, const kaDecl *> map = CanonicalMap();
	const std::vector<std::string> names = QueryNames();
	if (!BenchRequire(state, MapAgreesWithManager(map, names, false), "the map does not hold every declaration")) {
		return;
	}
	for (auto _ : state) {
		for (const std::string &name : names) {
			const auto it = map.find(name);
			benchmark::DoNotOptimize(it != map.end() ? it->second : nullptr);
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_UnorderedMapPlainHit)->Unit(benchmark::kMicrosecond);

} // namespace
