#pragma once

// Start-up looks for an install in the working directory, the environment and the home folder
// before the configured root. This points all three at empty places below a scratch folder
// (<scratch>/cwd and <scratch>/home) for its lifetime, so only the root a test names is found.

#include <cstdlib>
#include <filesystem>
#include <string>

class ScopedInstallDiscovery {
public:
	explicit ScopedInstallDiscovery(const std::string &scratch) {
		std::filesystem::create_directories(scratch + "/cwd");
		std::filesystem::create_directories(scratch + "/home");
		savedCwd = std::filesystem::current_path();
		std::filesystem::current_path(scratch + "/cwd");
		for (const char *name : {"XDG_DATA_HOME", "VELMOR_THARN4_PATH", "VELMOR_THARN4_ROOT", "VELMOR_STEAM_ROOT",
		                         "VELMOR_STEAM_ROOTS", "STEAM_COMPAT_CLIENT_INSTALL_PATH", "VELMOR_STEAM_LIBRARY",
		                         "VELMOR_STEAM_LIBRARIES"}) {
			unsetenv(name);
		}
		setenv("HOME", (scratch + "/home").c_str(), 1);
	}
	~ScopedInstallDiscovery() { std::filesystem::current_path(savedCwd); }
	ScopedInstallDiscovery(const ScopedInstallDiscovery &) = delete;
	ScopedInstallDiscovery &operator=(const ScopedInstallDiscovery &) = delete;

private:
	std::filesystem::path savedCwd;
};
