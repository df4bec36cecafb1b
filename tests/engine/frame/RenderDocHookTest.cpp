// The RenderDoc capture hook against a stand-in RenderDoc library of our own, opened by path so the
// hook's lookup finds it under RenderDoc's soname. The stand-in writes every call it receives to a
// log file; its answers and missing functions are chosen through its environment variables.

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/frame/RenderDocHook.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string unavailable = "RenderDoc API unavailable. Launch velMor through RenderDoc first (for example "
                                "tools/debug/renderdoc_capture.ps1 or renderdoccmd capture).\n";

class RenderDocHookTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		RenderDoc_RegisterCommands();
		savedFileSystem = fileSystem;
		fileSystem = &files;
		logPath = temp.Path() + "/calls.log";
		setenv("VELMOR_FAKE_RENDERDOC_LOG", logPath.c_str(), 1);
		unsetenv("VELMOR_FAKE_RENDERDOC_ANSWER");
		unsetenv("VELMOR_FAKE_RENDERDOC_MISSING");
	}
	void TearDown() override {
		RenderDoc_Shutdown();
		Unload();
		fileSystem = savedFileSystem;
		unsetenv("VELMOR_FAKE_RENDERDOC_LOG");
		unsetenv("VELMOR_FAKE_RENDERDOC_ANSWER");
		unsetenv("VELMOR_FAKE_RENDERDOC_MISSING");
	}

	void Load() {
		fake = dlopen(VELMOR_FAKE_RENDERDOC, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(fake, nullptr) << dlerror();
	}
	void Unload() {
		if (fake != nullptr) {
			dlclose(fake);
			fake = nullptr;
		}
	}

	// What the command printed.
	std::string Run(const std::string &command) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, command.c_str());
		return Common().Output();
	}
	// The calls the stand-in received since the last look.
	std::string Calls() {
		const std::string calls = ReadFileBytes(logPath);
		std::remove(logPath.c_str());
		return calls;
	}
	std::string Template() const { return files.RootDir() + "/" + files.GameName() + "/renderdoc/velmor"; }

	ScopedConsoleSystems console;
	FakeFileSystem files;
	kaFileSystem *savedFileSystem = nullptr;
	ScopedTempDir temp{"renderdoc"};
	std::string logPath;
	void *fake = nullptr;
};

TEST_F(RenderDocHookTest, WithoutRenderDocBothCommandsSayItIsUnavailable) {
	EXPECT_FALSE(RenderDoc_IsInjected());
	EXPECT_EQ(Run("renderDocStatus"), unavailable);
	EXPECT_EQ(Run("renderDocCapture 3"), unavailable);
	EXPECT_EQ(Calls(), "");
}

TEST_F(RenderDocHookTest, CaptureArmsTheFramesAskedFor) {
	Load();
	EXPECT_TRUE(RenderDoc_IsInjected());
	const std::string arrow = " -> " + Template() + "\n";
	const struct {
		const char *command;
		const char *call;
		std::string printed;
	} cases[] = {
	    {"renderDocCapture", "TriggerCapture", "RenderDoc armed the next-frame capture" + arrow},
	    {"renderDocCapture 1", "TriggerCapture", "RenderDoc armed the next-frame capture" + arrow},
	    {"renderDocCapture 0", "TriggerCapture", "RenderDoc armed the next-frame capture" + arrow},
	    {"renderDocCapture -4", "TriggerCapture", "RenderDoc armed the next-frame capture" + arrow},
	    {"renderDocCapture many", "TriggerCapture", "RenderDoc armed the next-frame capture" + arrow},
	    {"renderDocCapture 7", "TriggerMultiFrameCapture 7", "RenderDoc armed a 7-frame capture" + arrow},
	    {"renderDocCapture 12x", "TriggerMultiFrameCapture 12", "RenderDoc armed a 12-frame capture" + arrow},
	    {"renderDocCapture 1024", "TriggerMultiFrameCapture 1024", "RenderDoc armed a 1024-frame capture" + arrow},
	    {"renderDocCapture 5000", "TriggerMultiFrameCapture 1024", "RenderDoc armed a 1024-frame capture" + arrow},
	    {"renderDocCapture 99999999999999999999", "TriggerMultiFrameCapture 1024",
	     "RenderDoc armed a 1024-frame capture" + arrow},
	};
	bool first = true;
	for (const auto &c : cases) {
		EXPECT_EQ(Run(c.command), c.printed) << c.command;
		// The lookup happens once, on first use.
		const std::string lookup = first ? "RENDERDOC_GetAPI 10600\nGetAPIVersion\n" : "";
		EXPECT_EQ(Calls(), lookup + "SetCaptureFilePathTemplate " + Template() + "\n" + c.call + "\n") << c.command;
		first = false;
	}
	// The capture folder is there for RenderDoc to write into.
	EXPECT_TRUE(std::filesystem::is_directory(files.RootDir() + "/" + files.GameName() + "/renderdoc"));
}

TEST_F(RenderDocHookTest, StatusReportsTheInterfaceAndItsTemplate) {
	const std::string active = "RenderDoc API 1.6.7 active. target control: connected. session captures: 3\n";
	const std::string asked = "IsTargetControlConnected\nGetNumCaptures\nGetCaptureFilePathTemplate\n";
	Load();
	// Without a file system the engine has no template of its own, so RenderDoc's is shown.
	fileSystem = nullptr;
	EXPECT_EQ(Run("renderDocStatus"), active + "RenderDoc capture template: /fake-renderdoc/own/template\n");
	EXPECT_EQ(Calls(), "RENDERDOC_GetAPI 10600\nGetAPIVersion\n" + asked);
	EXPECT_EQ(Run("renderDocCapture 2"), "RenderDoc armed a 2-frame capture\n");
	EXPECT_EQ(Calls(), "TriggerMultiFrameCapture 2\n");

	fileSystem = &files;
	EXPECT_EQ(Run("renderDocStatus"), active + "RenderDoc capture template: " + Template() + "\n");
	EXPECT_EQ(Calls(), "SetCaptureFilePathTemplate " + Template() + "\n" + asked);
}

TEST_F(RenderDocHookTest, MissingFunctionsAreSkipped) {
	fileSystem = nullptr;
	const struct {
		const char *missing;
		const char *command;
		const char *printed;
	} cases[] = {
	    {"TriggerCapture", "renderDocCapture 4", "RenderDoc API is active but capture triggering is unavailable.\n"},
	    {"TriggerMultiFrameCapture", "renderDocCapture 4", "RenderDoc armed the next-frame capture\n"},
	    {"GetAPIVersion,IsTargetControlConnected,GetNumCaptures,GetCaptureFilePathTemplate", "renderDocStatus",
	     "RenderDoc API 0.0.0 active. target control: not connected. session captures: 0\n"},
	    {"GetCaptureFilePathTemplate", "renderDocStatus",
	     "RenderDoc API 1.6.7 active. target control: connected. session captures: 3\n"},
	};
	Load();
	for (const auto &c : cases) {
		setenv("VELMOR_FAKE_RENDERDOC_MISSING", c.missing, 1);
		RenderDoc_Shutdown();
		EXPECT_EQ(Run(c.command), c.printed) << c.missing;
	}
}

TEST_F(RenderDocHookTest, AnInterfaceThatIsRefusedCountsAsUnavailable) {
	Load();
	for (const char *answer : {"refuse", "null"}) {
		setenv("VELMOR_FAKE_RENDERDOC_ANSWER", answer, 1);
		RenderDoc_Shutdown();
		EXPECT_EQ(Run("renderDocStatus"), unavailable) << answer;
		EXPECT_EQ(Run("renderDocCapture 5"), unavailable) << answer;
		EXPECT_EQ(Calls(), "RENDERDOC_GetAPI 10600\n") << answer;
	}
	// The library is still present even though its interface was refused.
	EXPECT_TRUE(RenderDoc_IsInjected());
}

TEST_F(RenderDocHookTest, ShutdownForgetsTheLookupAndLetsTheLibraryGo) {
	// Found absent once, RenderDoc stays absent for the run until shutdown clears the state.
	EXPECT_EQ(Run("renderDocStatus"), unavailable);
	Load();
	EXPECT_EQ(Run("renderDocStatus"), unavailable);
	EXPECT_EQ(Calls(), "");
	RenderDoc_Shutdown();
	EXPECT_NE(Run("renderDocStatus"), unavailable);
	EXPECT_EQ(Calls().rfind("RENDERDOC_GetAPI 10600\n", 0), 0u);

	// Shutdown closes the hook's own handle: once ours goes too, the library leaves the process.
	RenderDoc_Shutdown();
	Unload();
	EXPECT_FALSE(RenderDoc_IsInjected());
	EXPECT_EQ(Run("renderDocCapture"), unavailable);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
