// The material resource table's self-test end to end, as "rendererMaterialResourceTableSelfTest"
// runs it on a device's table between frames: the demo's declarations, an image manager whose four
// built-in images have texture names, and a live table of one prepared record, which the self-test
// puts back each time. A figure for testers; nothing else does this work, so there is no baseline.

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "BenchFixture.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystemLocal.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialSelfTests.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/materials/ResourceTableSelfTestSetting.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// Keeps what the self-test prints, so the check before timing can see which stages ran.
class selfTestOutputCommon_t : public BenchCommon {
public:
	void Printf(const char *format, ...) override {
		va_list args;
		va_start(args, format);
		VPrintf(format, args);
		va_end(args);
	}
	void VPrintf(const char *format, va_list args) override {
		char text[2048];
		std::vsnprintf(text, sizeof(text), format, args);
		out += text;
	}
	std::string out;
};

// Everything the self-test reads, set up for one run of the benchmark and put back after it, so the
// benchmarks that share the process find the declaration manager, the file system, the images and
// the table as they left them.
struct selfTestBenchSetting_s {
	std::string root;
	kaFileSystemLocal fs;
	resourceTableSelfTestSetting_t selfTest; // puts the images and the default material back last
	std::unique_ptr<materialResourceTable_s> savedTable;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaDeclManager *savedDeclManager = nullptr;
	kaDecl *(*savedEffectAllocator)() = nullptr;
	bool managerWasStarted = false;
	bool ready = false;

	selfTestBenchSetting_s() {
		BenchStartConsole();
		savedTable = std::make_unique<materialResourceTable_s>(rg_materialResourceTable);
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		savedDeclManager = declManager;
		savedEffectAllocator = vuzAllocDeclEffect;
		managerWasStarted = declManagerLocal.GetNumDeclTypes() > 0;

		// The demo's declaration folders, copied as the game's archive holds them.
		root = "/tmp/velmor-resourcetable-selftest-" + std::to_string(getpid());
		const std::string demo = std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/";
		std::error_code ec;
		for (const char *folder : {"materials", "materials/types", "guides", "tables"}) {
			std::filesystem::create_directories(root + "/base/" + folder, ec);
			for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(demo + folder, ec)) {
				if (entry.is_regular_file()) {
					std::filesystem::copy_file(entry.path(), root + "/base/" + folder + "/" + entry.path().filename().string(),
					                           std::filesystem::copy_options::overwrite_existing, ec);
				}
			}
		}
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = root.c_str();
		node->dir->gameDir = "base";
		fs.AppendSearchNode(node);
		fs.SetActiveGameDir("base");
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &declManagerLocal;
		R_InstallMaterialDeclAllocator();
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		if (managerWasStarted) {
			declManagerLocal.Shutdown();
		}
		declManagerLocal.Init();

		selfTest.InstallImagesAndDefaultMaterial();
		ready = tr.defaultMaterial != nullptr && declManagerLocal.GetNumDecls(DECL_MATERIAL) > 0;
	}

	selfTestBenchSetting_s(const selfTestBenchSetting_s &) = delete;
	selfTestBenchSetting_s &operator=(const selfTestBenchSetting_s &) = delete;

	~selfTestBenchSetting_s() {
		declManagerLocal.Shutdown();
		rg_materialResourceTable = *savedTable;
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		declManager = savedDeclManager;
		vuzAllocDeclEffect = savedEffectAllocator;
		if (managerWasStarted) {
			declManagerLocal.Init();
		}
		fs.ClearSearchChain();
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}
};

// Whether the self-test passes every stage, prints the passed line of the whole run (not a skip),
// and leaves the live frame it found.
bool SelfTestRunsWhole() {
	selfTestOutputCommon_t capture;
	kaCommon *const quiet = common;
	common = &capture;
	const uint32_t generation = R_MaterialResourceTable_Generation();
	const bool passed = RendererMaterialResourceTable_RunSelfTest();
	common = quiet;
	const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(0);
	const bool whole = capture.out.find("RendererMaterialResourceTable self-test passed (records=") != std::string::npos &&
	                   capture.out.find("failed") == std::string::npos &&
	                   capture.out.find("skipped") == std::string::npos;
	if (!passed || !whole) {
		std::fputs(capture.out.c_str(), stderr);
	}
	return passed && whole && R_MaterialResourceTable_Generation() == generation &&
	       R_MaterialResourceTable_Stats()->records == 1 && record != nullptr && record->material == tr.defaultMaterial;
}

void BM_MaterialResourceTable_SelfTest(benchmark::State &state) {
	// The setting restarts the declaration manager: no other fixture may hold it meanwhile.
	BenchReleaseFixture();
	selfTestBenchSetting_s setting;
	if (!BenchRequire(state, setting.ready, "the demo's declarations or the default material did not load")) {
		return;
	}
	setting.selfTest.PrepareLiveFrame();
	if (!BenchRequire(state, SelfTestRunsWhole(), "the self-test did not pass whole or did not restore the live table")) {
		return;
	}
	bool passed = true;
	for (auto _ : state) {
		passed = RendererMaterialResourceTable_RunSelfTest() && passed;
	}
	BenchRequire(state, passed, "the self-test failed while it was timed");
}
BENCHMARK(BM_MaterialResourceTable_SelfTest)->Unit(benchmark::kMicrosecond);

} // namespace
