// The display tests' own main: one process against the one Xvfb the run started (run-with-xvfb.sh).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/sdl/SDL3WindowServices.h"

// Read by LeakSanitizer when it starts, so the suppression needs no file path (a checkout's path may
// hold blanks, which its options cannot carry). SDL's D-Bus start leaves libdbus's own allocations
// behind even after SDL_Quit, and Mesa's driver leaves small strings of the shader and program
// compiles behind; nothing of ours is suppressed.
extern "C" const char *__lsan_default_suppressions() {
	return "leak:libdbus-1.so\nleak:swrast_dri.so\n";
}

int main(int argc, char **argv) {
	// Mesa's driver would be unloaded before the leak check runs, leaving a report from an unknown
	// module that no suppression by name can reach; kept loaded, the report names its library.
	dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
	testing::InitGoogleTest(&argc, argv);
	SDL3_InstallWindowServices();
	return RUN_ALL_TESTS();
}
