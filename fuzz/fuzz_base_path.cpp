// Where the install is looked for: a Steam library file and an environment path list, both
// written by others. The input up to its first line "%%" is the library file, the rest the
// variable's value. Every path either yields is normalised and listed once.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "FuzzSupport.h"
#include "engine/files/FileSystemLocal.h"

namespace {

const char *const envName = "VELMOR_FUZZ_BASE_PATHS";

std::string SteamRoot() {
	return "/tmp/velmor-fuzz-steam-" + std::to_string(getpid());
}

void RemoveSteamRoot() {
	std::error_code ignored;
	std::filesystem::remove_all(SteamRoot(), ignored);
}

void CheckList(const kaList<kaStr> &list, bool fromEnvironment) {
	for (int i = 0; i < list.Num(); i++) {
		const kaStr &path = list[i];
		if (path.IsEmpty() || path.Find('\\') >= 0 || path[path.Length() - 1] == '/') {
			__builtin_trap();
		}
		// The list separators split the variable; no piece may keep one.
		if (fromEnvironment && (path.Find(':') >= 0 || path.Find(';') >= 0)) {
			__builtin_trap();
		}
		for (int j = 0; j < i; j++) {
			if (path.IcmpPath(list[j].c_str()) == 0) {
				__builtin_trap();
			}
		}
	}
	// Adding what is listed changes nothing.
	kaList<kaStr> again = list;
	for (int i = 0; i < list.Num(); i++) {
		FS_AddUniquePath(again, list[i].c_str());
	}
	if (again.Num() != list.Num()) {
		__builtin_trap();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static std::string steamRoot;
	if (steamRoot.empty()) {
		FuzzStartConsole();
		steamRoot = SteamRoot();
		std::filesystem::create_directories(steamRoot + "/steamapps");
		std::atexit(RemoveSteamRoot);
	}
	const std::string input(reinterpret_cast<const char *>(data), size);
	const size_t split = input.find("\n%%\n");
	const std::string vdf = input.substr(0, split);
	const std::string env = split != std::string::npos ? input.substr(split + 4) : std::string();

	const std::string vdfPath = steamRoot + "/steamapps/libraryfolders.vdf";
	FILE *out = std::fopen(vdfPath.c_str(), "wb");
	if (out == nullptr) {
		return 0;
	}
	const bool written = std::fwrite(vdf.data(), 1, vdf.size(), out) == vdf.size();
	if (std::fclose(out) != 0 || !written) {
		return 0;
	}
	kaList<kaStr> libraries;
	FS_AppendSteamLibrariesFromVdf(steamRoot.c_str(), libraries);
	CheckList(libraries, false);

	// The variable holds the text up to its first zero byte, as the environment would.
	setenv(envName, env.c_str(), 1);
	kaList<kaStr> paths;
	FS_AppendEnvPathList(paths, envName);
	CheckList(paths, true);
	FS_AppendEnvPathList(paths, envName);
	CheckList(paths, true);
	return 0;
}
