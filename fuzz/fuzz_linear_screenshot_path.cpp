// The linear screenshot's name rule (a console argument) against a model written apart from it:
// every name it accepts starts with "screenshots/" in any case, holds no "..", ':' or '\', ends in
// ".pfm" after a name, and stays inside the screenshots folder once resolved.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "renderer/modern/executor/LinearScreenshot.h"

namespace {

bool LowerStartsWith(const std::string &s, const std::string &prefix) {
	if (s.size() < prefix.size()) {
		return false;
	}
	for (size_t i = 0; i < prefix.size(); i++) {
		if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) {
			return false;
		}
	}
	return true;
}

bool Model(const std::string &path) {
	const std::string folder = "screenshots/", extension = ".pfm";
	if (!LowerStartsWith(path, folder) || path.size() <= folder.size() + extension.size()) {
		return false;
	}
	std::string tail = path.substr(path.size() - extension.size());
	for (char &c : tail) {
		c = char(std::tolower(static_cast<unsigned char>(c)));
	}
	if (tail != extension || path[path.size() - extension.size() - 1] == '/') {
		return false;
	}
	return path.find("..") == std::string::npos && path.find(':') == std::string::npos &&
	       path.find('\\') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	// The console hands over a C string: it ends at the first zero byte.
	std::string path;
	for (size_t i = 0; i < size && data[i] != 0; i++) {
		path.push_back(char(data[i]));
	}
	const bool accepted = R_LinearScreenshot_PathValid(path.c_str());
	if (accepted != Model(path)) {
		std::abort();
	}
	if (accepted) {
		// Joined as the file system joins a name to its root: as text, so "screenshots//x" stays below.
		const std::filesystem::path root = "/save/basevlq/screenshots";
		const std::filesystem::path resolved = std::filesystem::path(root.string() + "/" + path.substr(12)).lexically_normal();
		const std::string text = resolved.string(), under = root.string() + "/";
		if (text.compare(0, under.size(), under) != 0 || resolved.extension() == "" || text.size() <= under.size()) {
			std::abort();
		}
	}
	return 0;
}
