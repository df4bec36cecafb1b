#pragma once

#include <filesystem>
#include <string>

#include "support/TempDir.h"

// The environment of a velmor-client a process test starts: its data and caches (instance lock,
// Mesa's shader cache) in the test's own folder, never the user's; and the sanitizer build's leak
// check, which SDL's D-Bus start and Mesa's driver would fail: libdbus's blocks are suppressed by
// name, and the driver is kept loaded (a preloaded library) so that what it leaves is named by its
// library. The same library checks, under the sanitizers, that no draw reads past a client array.
// LD_PRELOAD splits its list at spaces and colons, which the build folder may hold, so the library
// is preloaded from a copy in the test's folder.
inline std::string ClientProcessEnvironment(const ScopedTempDir &dir) {
	const std::string suppressions = dir.Write("lsan.supp", "leak:libdbus-1.so\nleak:swrast_dri.so\n");
	std::filesystem::create_directories(dir.Path() + "/data");
	std::filesystem::create_directories(dir.Path() + "/lib");
	const std::string preload = dir.Path() + "/lib/libvelmor_test_client_preload.so";
	std::filesystem::copy_file(VELMOR_TEST_CLIENT_PRELOAD, preload, std::filesystem::copy_options::overwrite_existing);
	return "XDG_DATA_HOME=" + ShellQuote(dir.Path() + "/data") + " XDG_CACHE_HOME=" +
	       ShellQuote(dir.Path() + "/cache") + " XDG_CONFIG_HOME=" + ShellQuote(dir.Path() + "/config") +
	       " LD_PRELOAD=" + ShellQuote(preload) + " LSAN_OPTIONS=suppressions=" + ShellQuote(suppressions) +
	       ":$LSAN_OPTIONS";
}
