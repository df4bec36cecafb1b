#pragma once

// The display scenarios run as a child of the test program: each gets a context and SDL state of
// its own, and a driver fault ends only that child.

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/cvars/CVarSystem.h"
#include "platform/RenderWindowServices.h"
#include "renderer/system/RenderDevice.h"
#include "support/TempDir.h"

namespace displaytest {

inline std::string SelfExecutable() {
	char path[4096];
	const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if (n <= 0) {
		ADD_FAILURE() << "cannot read /proc/self/exe";
		return "";
	}
	return std::string(path, static_cast<size_t>(n));
}

// Runs the test `filter` in a child with `variable`=`value` and the extra environment; the child's
// own expectations decide its exit status. Returns what it printed.
inline std::string RunChildTest(const char *variable, const std::string &value, const std::string &filter,
                                const std::string &environment = "") {
	const CommandResult run = RunCommand(std::string(variable) + "=" + value + " " + environment + " " +
	                                     ShellQuote(SelfExecutable()) + " --gtest_filter=" + filter + " 2>&1");
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
	return run.out;
}

// The small hidden 64x48 window (or one of the size given) and its device most scenarios run on;
// videoHeld says whether the video system was retained, for ReleaseSmallDevice.
inline bool BringUpSmallDevice(bool &videoHeld, char *error, int errorSize, int width = 64, int height = 48) {
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarInteger("r_windowWidth", width);
	cvarSystem->SetCVarInteger("r_windowHeight", height);
	cvarSystem->SetCVarBool("r_hiddenWindow", true);
	videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
	return R_InitRendererDevice(false, false, error, errorSize);
}

inline void ReleaseSmallDevice(bool videoHeld) {
	if (videoHeld) {
		Sys_GetRenderWindowServices()->ReleaseVideoSystem();
	}
	SDL_Quit();
}

} // namespace displaytest
