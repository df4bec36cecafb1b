// A packed declaration file of many file blocks (one declaration each, eight files a folder), at
// three sizes so the growth shows, beside the same declarations in one block: what the blocks add
// is finding or making each block's folder and file record, which should cost the same per block
// at every size.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "DeclBench.h"
#include "BenchArchive.h"
#include "BenchCheck.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystemLocal.h"
#include "BenchFixture.h"

namespace {

std::string Entry(int index, const std::string &text) {
	return std::to_string(index) + "\n" + std::to_string(text.size() + 1) + "\n" + text + "\n";
}

std::string DeclText(int i) {
	char text[64];
	std::snprintf(text, sizeof(text), "material m%06d\n{ x }", i);
	return text;
}

std::string ManyBlocks(int n) {
	std::string out = std::to_string(n) + "\n";
	char name[64];
	for (int i = 0; i < n; i++) {
		std::snprintf(name, sizeof(name), "materials/s%05d/f%06d.mtr\n1\n1\n", i / 8, i);
		out += name + Entry(i, DeclText(i));
	}
	return out + "0\n";
}

std::string OneBlock(int n) {
	std::string out = "1\nmaterials/all.mtr\n1\n" + std::to_string(n) + "\n";
	for (int i = 0; i < n; i++) {
		out += Entry(i, DeclText(i));
	}
	return out + "0\n";
}

struct BlocksFixture {
	std::string root;
	kaFileSystemLocal fs;

	BlocksFixture() {
		BenchStartConsole();
		root = "/tmp/velmor-declblocksbench-" + std::to_string(getpid());
		std::filesystem::create_directories(root + "/base");
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = root.c_str();
		node->dir->gameDir = "base";
		fs.AppendSearchNode(node);
		fs.SetActiveGameDir("base");
	}
	~BlocksFixture() {
		fs.ClearSearchChain();
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}
	void Write(const std::string &name, const std::string &text) {
		std::ofstream(root + "/base/" + name, std::ios::binary) << text;
	}
};

BlocksFixture &Blocks() {
	static BlocksFixture fixture;
	return fixture;
}

void ReadPacked(benchmark::State &state, const std::string &name, const std::string &text, int numDecls) {
	// The declaration manager is started afresh here: a fixture holding it must let it go first.
	BenchReleaseFixture();
	BlocksFixture &fixture = Blocks();
	fixture.Write(name, text);
	// Another benchmark of this program may have its own file system in place.
	kaFileSystem *const savedFs = fileSystem;
	kaFileSystem *const savedLibFs = kaLib::fileSystem;
	kaDeclManager *const savedDecls = declManager;
	fileSystem = &fixture.fs;
	kaLib::fileSystem = &fixture.fs;
	declManager = &declManagerLocal;
	com_singleDeclFileName.SetString(name.c_str());
	const auto load = [] {
		declManagerLocal.StartLoadingDecls();
		declManagerLocal.LoadDeclsFromFile();
		declManagerLocal.LoadDeclsFromFile();
		declManagerLocal.FinishLoadingDecls();
	};
	// Every declaration of the file is defined under its own name.
	FreshDeclManager();
	load();
	bool defined = declManagerLocal.GetNumDecls(DECL_MATERIAL) == numDecls;
	char declName[32];
	for (int i = 0; defined && i < numDecls; i++) {
		std::snprintf(declName, sizeof(declName), "m%06d", i);
		defined = declManagerLocal.FindType(DECL_MATERIAL, declName, false) != nullptr;
	}
	if (BenchRequire(state, defined, "the packed file did not define every declaration")) {
		for (auto _ : state) {
			state.PauseTiming();
			FreshDeclManager();
			state.ResumeTiming();
			load();
		}
	}
	declManagerLocal.Shutdown();
	com_singleDeclFileName.SetString("");
	fileSystem = savedFs;
	kaLib::fileSystem = savedLibFs;
	declManager = savedDecls;
	state.SetItemsProcessed(state.iterations() * numDecls);
}

void BM_DeclPackedFileBlocks(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	ReadPacked(state, "blocks" + std::to_string(n) + ".decls", ManyBlocks(n), n);
}
BENCHMARK(BM_DeclPackedFileBlocks)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Baseline: the same declarations in a single block.
void BM_DeclPackedOneBlock(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	ReadPacked(state, "one" + std::to_string(n) + ".decls", OneBlock(n), n);
}
BENCHMARK(BM_DeclPackedOneBlock)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

} // namespace
