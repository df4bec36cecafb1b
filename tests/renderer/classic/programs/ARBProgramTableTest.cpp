// The ARB program table without a context, as the server runs it: materials' programs get entries
// and nothing reaches the GL; and names a material may hand it that must not grow it.

#include <gtest/gtest.h>

#include <string>

#include "lib/text/CmdArgs.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ARBProgramTableTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		R_ResetARBProgramTableForTest();
		Common().Clear();
	}
	void TearDown() override {
		R_ResetARBProgramTableForTest();
		fileSystem = savedFileSystem;
		glConfig = savedConfig;
	}
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	glDeviceConfig_s savedConfig;
	ScopedConsoleSystems console;
};

TEST_F(ARBProgramTableTest, WithoutAContextProgramsAreListedButNeverNamed) {
	fs.AddFile("glprogs/glow.vfp", "!!ARBvp1.0\nEND\n!!ARBfp1.0\nEND\n");
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "glow.vfp"), 0u);
	EXPECT_EQ(R_FindARBProgram(ARB_FRAGMENT_PROGRAM_TARGET, "glow.vfp"), 0u);
	EXPECT_EQ(R_NumARBPrograms(), 50);
	EXPECT_STREQ(progs[48].failureReason, "pending GL initialization");
	EXPECT_STREQ(progs[48].path, "glprogs/glow.vfp");
	EXPECT_EQ(progs[48].errorPosition, -1);
	EXPECT_NE(Common().Output().find("glprogs/glow.vfp: pending GL initialization\n"), std::string::npos);
	// Before any load the built-in rows already say which are required, and that none failed anywhere.
	EXPECT_TRUE(progs[2].required);
	EXPECT_EQ(progs[2].errorPosition, -1);
	Common().Clear();
	const int32_t generation = tr.glContextGeneration;
	tr.glContextGeneration = 0; // no context ever came up
	R_ReportShaderPrograms_f(kaCmdArgs());
	tr.glContextGeneration = generation;
	const std::string report = Common().Output();
	EXPECT_NE(report.find("ARB vertex   id=  1 required=yes status=invalid path=interaction.vfp reason=unknown "
	                      "failure\n"),
	          std::string::npos)
	    << report;
	EXPECT_EQ(report.find("errorPosition"), std::string::npos);
	// A zeroed GLSL record of a process that never had a context reads as never loaded.
	EXPECT_NE(report.find("GLSL shadow projected: unloaded\n"), std::string::npos);
	EXPECT_EQ(report.find(": invalid\n"), std::string::npos);
}

TEST_F(ARBProgramTableTest, AnEmptyOrOverlongNameDoesNotGrowTheTable) {
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, ""), 0u);
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, nullptr), 0u);
	EXPECT_EQ(R_NumARBPrograms(), 48);
	// Kept as its first 63 characters, and found again by them.
	const std::string longName = std::string(70, 'a') + ".vp";
	for (int i = 0; i < 3; i++) {
		R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, longName.c_str());
	}
	EXPECT_EQ(R_NumARBPrograms(), 49);
	EXPECT_EQ(std::string(progs[48].fileName), std::string(63, 'a'));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
