// The material parser's self-tests in the real dedicated server, which has no device: every probe
// image stays unloaded and the blocks still parse.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

TEST(MaterialProcessTest, ThePbrSelfTestPassesInTheServerAndGivesItsCVarsBack) {
	ScopedTempDir tmp{"pbrselftest"};
	const CommandResult run =
	    RunServer(tmp.Path(), "+set com_makingBuild 0 +set r_pbrGeneratedLegacyFallback 0 +set r_useConstantMaterials 0"
	                          " +rendererPBRMaterialSelfTest +com_makingBuild +r_pbrGeneratedLegacyFallback"
	                          " +r_useConstantMaterials +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"RendererPBRMaterial self-test passed\n", "\"com_makingBuild\" is:\"0\"",
	                        "\"r_pbrGeneratedLegacyFallback\" is:\"0\"", "\"r_useConstantMaterials\" is:\"0\""});
	EXPECT_EQ(run.out.find("self-test failed"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("parser self-test:"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
