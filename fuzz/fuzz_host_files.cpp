// Host files (os-release, device-tree model, cpuinfo, DMI names) from outside input: the whole
// input stands in for every file the host signals read. A token wholly inside one line of less
// than 511 characters must be found.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "engine/frame/PlatformProfile.h"

namespace {

std::string root;

void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
	if (FILE *f = std::fopen(path.c_str(), "wb")) {
		std::fwrite(data, 1, size, f);
		std::fclose(f);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	FuzzStartConsole();
	if (root.empty()) {
		// Memory-backed where the host has it: the files are rewritten for every input.
		char shm[] = "/dev/shm/velmor-fuzz-host-XXXXXX";
		char tmp[] = "/tmp/velmor-fuzz-host-XXXXXX";
		const char *made = mkdtemp(shm);
		if (made == nullptr) {
			made = mkdtemp(tmp);
		}
		if (made == nullptr) {
			std::abort();
		}
		root = made;
		std::atexit([] {
			std::error_code ignored;
			std::filesystem::remove_all(root, ignored);
		});
		for (const char *folder : {"/etc", "/run", "/run/host", "/proc", "/proc/device-tree", "/sys", "/sys/devices",
		                           "/sys/devices/virtual", "/sys/devices/virtual/dmi", "/sys/devices/virtual/dmi/id"}) {
			mkdir((root + folder).c_str(), 0700);
		}
		// Every host file is a link to one input file, so each input costs one write.
		for (const char *file : {"/etc/os-release", "/run/host/os-release", "/proc/device-tree/model", "/proc/cpuinfo",
		                         "/sys/devices/virtual/dmi/id/product_name", "/sys/devices/virtual/dmi/id/board_name"}) {
			if (symlink((root + "/input").c_str(), (root + file).c_str()) != 0) {
				std::abort();
			}
		}
	}
	WriteFile(root + "/input", data, size);
	Common_SetPlatformHostRoot(root.c_str());
	// One reader per input, chosen by the first byte: each opens several files, and across inputs
	// every reader still sees every kind of text.
	switch (size > 0 ? data[0] % 3 : 0) {
	case 0:
		Common_HasExplicitLowPowerHostSignal();
		Common_HasSteamDeckHostSignal();
		break;
	case 1:
		Common_HasRaspberryPiHostSignal();
		break;
	default:
		Common_HasSteamDeckHostSignal();
		break;
	}

	const std::string text(reinterpret_cast<const char *>(data), size);
	const char *tokens[] = {"steamos"};
	const bool found = Common_FileContainsAnyToken((root + "/etc/os-release").c_str(), tokens, 1);
	// The oracle: the token inside one short line (no NUL, no line end before it).
	size_t start = 0;
	bool expected = false;
	while (start <= text.size() && !expected) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos) {
			end = text.size();
		}
		std::string line = text.substr(start, end - start);
		if (line.size() < 511 && line.find('\0') == std::string::npos) {
			for (char &c : line) {
				c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
			}
			expected = line.find("steamos") != std::string::npos;
		}
		start = end + 1;
	}
	if (expected) {
		Check(found);
	}
	return 0;
}
