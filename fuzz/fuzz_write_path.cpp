// Relative paths that a map, a mod or the network may ask to write: every accepted path, joined to
// a writable root the way OS paths are built and resolved lexically, must stay inside that root.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/FileSystem.h"

namespace {

const char *const REASONS[] = {
	"path is empty",
	"path is rooted",
	"path contains an OS path separator or volume marker",
	"path contains a non-portable filename character",
	"path contains an empty segment",
	"path contains a dot directory segment",
	"path segment starts or ends in a character normalized by Windows",
	"path contains a Windows device name",
};

// The segments of path after "." and ".." are resolved; false when ".." climbs above the top.
bool Resolve(const std::string &path, std::vector<std::string> &segments) {
	segments.clear();
	size_t start = 0;
	while (start <= path.size()) {
		size_t end = path.find('/', start);
		if (end == std::string::npos) {
			end = path.size();
		}
		const std::string segment = path.substr(start, end - start);
		if (segment == "..") {
			if (segments.empty()) {
				return false;
			}
			segments.pop_back();
		} else if (!segment.empty() && segment != ".") {
			segments.push_back(segment);
		}
		start = end + 1;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::string input(reinterpret_cast<const char *>(data), size);
	const char *path = input.c_str(); // up to the first zero byte, as a C caller passes it

	const char *reason = "unset";
	const bool accepted = FS_ValidateRelativeWritePath(path, &reason);
	if (accepted != FS_ValidateRelativeWritePath(path, nullptr)) {
		__builtin_trap();
	}
	if (!accepted) {
		bool known = false;
		for (const char *r : REASONS) {
			known = known || (reason != nullptr && std::strcmp(reason, r) == 0);
		}
		if (!known) {
			__builtin_trap();
		}
		return 0;
	}
	if (reason != nullptr) {
		__builtin_trap();
	}

	// Joined as OS paths are built: root, game folder, path, every backslash made a slash.
	const std::string root = "/home/player/.local/share/velmor";
	std::string joined = root + "/basevlq/" + path;
	for (char &c : joined) {
		if (c == '\\') {
			c = '/';
		}
	}
	std::vector<std::string> rootSegments;
	std::vector<std::string> segments;
	Resolve(root + "/basevlq", rootSegments);
	if (!Resolve(joined, segments) || segments.size() <= rootSegments.size()) {
		__builtin_trap();
	}
	for (size_t i = 0; i < rootSegments.size(); i++) {
		if (segments[i] != rootSegments[i]) {
			__builtin_trap();
		}
	}
	return 0;
}
