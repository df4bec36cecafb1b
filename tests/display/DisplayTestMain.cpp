// The display tests' own main: one process against the one Xvfb the run started (run-with-xvfb.sh).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/sdl/SDL3WindowServices.h"

int main(int argc, char **argv) {
	// Mesa's driver would be unloaded before the leak check runs, leaving a report from an unknown
	// module that no suppression by name can reach; kept loaded, the report names its library.
	dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
	testing::InitGoogleTest(&argc, argv);
	SDL3_InstallWindowServices();
	return RUN_ALL_TESTS();
}
