/*
 * Loads a real shared library through the Sys_DLL functions, calls a symbol found in it, and
 * checks both the returned values and the messages that failures print. The messages are read back
 * from the recording kept by Common(), in the order the calls were made, so adding or moving a
 * failing call changes what the later checks must expect. The file name cases need no library at
 * all: they only look at the text that Sys_DLL_GetFileName writes into the caller's buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include <dlfcn.h>

#include "platform/Sys.h"
#include "support/FakeCommon.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class SysDLLTest : public LibTest {};

} // namespace

TEST_F(SysDLLTest, LoadsFindsAndUnloads) {
	const uintptr_t handle = Sys_DLL_Load(VELMOR_TEST_DLL);
	ASSERT_NE(handle, 0u);
	auto answer = reinterpret_cast<int (*)()>(Sys_DLL_GetProcAddress(handle, "VelmorTestDll_Answer"));
	ASSERT_NE(answer, nullptr);
	EXPECT_EQ(answer(), 42);
	EXPECT_TRUE(Common().prints.empty());

	EXPECT_EQ(Sys_DLL_GetProcAddress(handle, "NoSuchSymbol"), nullptr);
	ASSERT_EQ(Common().prints.size(), 1u);
	EXPECT_EQ(Common().prints[0].rfind("dlsym 'NoSuchSymbol' failed: ", 0), 0u) << Common().prints[0];
	EXPECT_NE(Common().prints[0].find("NoSuchSymbol\n"), std::string::npos) << Common().prints[0];

	Sys_DLL_Unload(handle);
	// Handle 0 is what a failed load returns, so unloading it has to be harmless.
	Sys_DLL_Unload(0);
}

TEST_F(SysDLLTest, FailuresPrintTheirMessages) {
	EXPECT_EQ(Sys_DLL_Load(""), 0u);
	EXPECT_EQ(Sys_DLL_Load(nullptr), 0u);
	const char *missing = "/nonexistent/velmor/module.so";
	EXPECT_EQ(Sys_DLL_Load(missing), 0u);
	// The loader's own text for the same failure is the oracle.
	EXPECT_EQ(dlopen(missing, RTLD_NOW), nullptr);
	// dlerror describes the latest dl failure and clears it when read, so it has to be taken
	// before any other loader call.
	const std::string loaderError = dlerror();

	EXPECT_EQ(Sys_DLL_GetProcAddress(0, "VelmorTestDll_Answer"), nullptr);
	const uintptr_t handle = Sys_DLL_Load(VELMOR_TEST_DLL);
	ASSERT_NE(handle, 0u);
	EXPECT_EQ(Sys_DLL_GetProcAddress(handle, ""), nullptr);
	EXPECT_EQ(Sys_DLL_GetProcAddress(handle, nullptr), nullptr);
	Sys_DLL_Unload(handle);

	const std::vector<std::string> expected = {
		"dlopen failed: empty path\n",
		"dlopen failed: empty path\n",
		std::string("dlopen '") + missing + "' failed: " + loaderError + "\n",
		"dlsym failed: invalid handle or symbol\n",
		"dlsym failed: invalid handle or symbol\n",
		"dlsym failed: invalid handle or symbol\n",
	};
	EXPECT_EQ(Common().prints, expected);
}

TEST(SysDLLFileNameTest, ModulesGetSoOthersX64So) {
	const struct {
		const char *base;
		const char *expected;
	} cases[] = {
		{"game_sp", "game_sp.so"},
		{"GAME-mp", "GAME-mp.so"},
		{"Renderer-gl", "Renderer-gl.so"},
		{"game", "gamex64.so"},
		{"gamex", "gamexx64.so"},
		{"renderer", "rendererx64.so"},
		{"tools", "toolsx64.so"},
		{"", "x64.so"},
	};
	for (const auto &c : cases) {
		char buffer[256];
		Sys_DLL_GetFileName(c.base, buffer, sizeof(buffer));
		EXPECT_STREQ(buffer, c.expected) << c.base;
	}
}

TEST(SysDLLFileNameTest, NameThatDoesNotFitLeavesTheBufferEmpty) {
	char buffer[11] = "untouched";
	Sys_DLL_GetFileName("game_sp", buffer, 11); // "game_sp.so" and its zero just fit
	EXPECT_STREQ(buffer, "game_sp.so");
	// "game_mp2.so" has 11 characters and needs 12 bytes with its zero, one more than given; the
	// result is an empty string, not a cut-off name.
	Sys_DLL_GetFileName("game_mp2", buffer, 11);
	EXPECT_STREQ(buffer, "");
}

}  // namespace VELMOR_FILE_SCOPE
