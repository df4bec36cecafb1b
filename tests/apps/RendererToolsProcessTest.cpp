// The renderer's tools in the real dedicated server, which never brings a device up.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/SelfTestTable.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(RendererToolsProcessTest, WithoutADeviceGfxInfoIsOneLineAndTheBenchmarkHasNoView) {
	ScopedTempDir tmp{"tools"};
	const CommandResult run = RunServer(tmp.Path(), "+echo before +gfxInfo +benchmark +echo after +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// echo ends its text with a blank.
	const size_t before = run.out.find("before \n");
	const size_t after = run.out.find("after \n");
	ASSERT_NE(before, std::string::npos) << run.out;
	ASSERT_NE(after, std::string::npos) << run.out;
	EXPECT_EQ(run.out.substr(before, after - before),
	          "before \ngfxInfo: graphics device is unavailable\nNo primaryView for benchmarking\n")
	    << run.out;
}

// The capture prints its summary and marker; the trace goes only to a relative path inside the
// save folder.
TEST(RendererToolsProcessTest, TheBenchmarkCaptureWritesItsTraceOnlyInsideTheSaveFolder) {
	ScopedTempDir tmp{"capture"};
	const CommandResult run = RunServer(tmp.Path(), "+rendererBenchmarkCapture ../escape.csv "
	                                                "+rendererBenchmarkCapture benchmarks/trace.csv "
	                                                "+rendererBenchmarkCapture a b +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "VELMOR_FRAME_TIMING_V1 "), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "usage: rendererBenchmarkCapture [\"relative CSV path\"]\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "rendererBenchmarkCapture: use benchmarks/<name>.csv\n"), 1u) << run.out;
	EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/../escape.csv"));
	EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/escape.csv"));
	EXPECT_TRUE(std::filesystem::exists(tmp.Path() + "/basevlq/benchmarks/trace.csv")) << run.out;
}

// The configuration is rewritten at quit only when a setting changed, so a capture written over it
// would be what the next start runs.
TEST(RendererToolsProcessTest, ACaptureNamedAfterTheConfigurationLeavesItsBytesAlone) {
	ScopedTempDir tmp{"capture-config"};
	ASSERT_TRUE(ExitedWith(RunServer(tmp.Path(), "+quit"), 0));
	const std::string config = tmp.Path() + "/basevlq/velMorConfig.cfg";
	const std::string before = ReadFileBytes(config);
	ASSERT_NE(before.find("seta "), std::string::npos) << before;
	for (const char *command : {"+screenshot velMorConfig.cfg", "+rendererBenchmarkCapture velMorConfig.cfg",
	                            "+screenshot screenshots/../velMorConfig.cfg",
	                            "+rendererBenchmarkCapture benchmarks/../velMorConfig.cfg"}) {
		const CommandResult run = RunServer(tmp.Path(), std::string(command) + " +quit");
		EXPECT_TRUE(ExitedWith(run, 0)) << command << "\n" << run.out;
		EXPECT_EQ(ReadFileBytes(config), before) << command;
	}
}

// Without a device the table is never initialised: the PBR stage runs over images that hold no
// texture, and the rest is skipped as passed.
TEST(RendererToolsProcessTest, TheMaterialResourceTableSelfTestSkipsWhatNeedsADevice) {
	ScopedTempDir tmp{"material-table"};
	const CommandResult run = RunServer(tmp.Path(), "+rendererMaterialResourceTableSelfTest +gfxInfo +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("RendererMaterialResourceTable PBR contract self-test passed\n"
	                       "RendererMaterialResourceTable full self-test skipped: material resource table "
	                       "uninitialized\n"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(Count(run.out, "Renderer material resource-table self-test failed"), 0u) << run.out;
}

// The geometry records need no device: the server runs the whole self-test.
TEST(RendererToolsProcessTest, TheGeometryResourceSelfTestPassesWithoutADevice) {
	ScopedTempDir tmp{"georec"};
	const CommandResult run = RunServer(tmp.Path(), "+rendererGeometryResourceSelfTest +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "RendererGeometryResource self-test passed (maxGeometry=4096 maxInstances=4096 "
	                         "categories=ok overflow=ok)\n"),
	          1u)
	    << run.out;
	EXPECT_EQ(Count(run.out, "Renderer geometry resource self-test failed"), 0u) << run.out;
}

// All 46 self-test commands, each as its row says.
TEST(RendererToolsProcessTest, EverySelfTestCommandReportsAsItsRowSays) {
	ScopedTempDir tmp{"selftests"};
	const std::vector<selfTestTable::row_t> rows = selfTestTable::Rows();
	tmp.Write("basevlq/selftests.cfg", selfTestTable::Config(rows));
	const CommandResult run = RunServer(tmp.Path(), "+exec selftests.cfg +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	selfTestTable::Check(run.out, rows, false);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
