/*
 * Checks command paths, writes the exact JSON spelling of strings and floats, and stores finished
 * text as a file. The two appenders only add to the caller's string, so a receipt is built in
 * memory first and reaches the disk through ImportWriteFile at the end. None of the functions
 * keeps state between calls.
 */
#include "ui/inspect/ImportJson.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"
#include "ui/retained/FloatChars.h"

bool ImportPath(const char *path) {
	// Null is tested before the first byte is read. A ".." is refused wherever it stands, so
	// "a..b" fails as well as "../a".
	if (path == nullptr || path[0] == '\0' || path[0] == '/' || std::strstr(path, "..") != nullptr) {
		return false;
	}
	for (const char *p = path; *p != '\0'; p++) {
		const char c = *p;
		const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
		                c == '.' || c == '/' || c == '_';
		if (!ok) {
			return false;
		}
	}
	return true;
}

void ImportString(std::string &out, const char *bytes, size_t length) {
	static const char hex[] = "0123456789abcdef";
	// Most bytes are printable, so a large source is made room for at once; the room at least
	// doubles, so the many short texts of a token stream do not reallocate at every call.
	if (out.capacity() - out.size() < length + 2) {
		// The 2 is for the quotes; escapes can need more room, which the appends below then claim
		// themselves.
		out.reserve(std::max(out.capacity() * 2, out.size() + length + 2));
	}
	out.push_back('"');
	for (size_t i = 0; i < length; i++) {
		const unsigned char c = static_cast<unsigned char>(bytes[i]);
		if (c == '"' || c == '\\') {
			out.push_back('\\');
			out.push_back(static_cast<char>(c));
		} else if (c < 32 || c > 126) {
			out.append("\\u00");
			out.push_back(hex[c >> 4]);
			out.push_back(hex[c & 15]);
		} else {
			out.push_back(static_cast<char>(c));
		}
	}
	out.push_back('"');
}

void LegacyFloat(std::string &out, float value) {
	if (!std::isfinite(value)) {
		out.append("null");
		return;
	}
	char text[64];
	// Nine significant digits tell any two floats apart; 0.1f is written as 0.100000001.
	const std::to_chars_result result =
		velmor::ui::float_chars_detail::Precise(text, text + sizeof(text), static_cast<double>(value),
		                                        velmor::ui::float_chars_detail::Style::General, 9);
	if (result.ec != std::errc()) {
		throw std::runtime_error("float formatting failed");
	}
	out.append(text, static_cast<size_t>(result.ptr - text));
}

bool ImportHasExtension(const char *path, const char *extension) {
	const size_t length = std::strlen(path);
	const size_t extensionLength = std::strlen(extension);
	// The length test comes first, so the index cannot wrap below zero for a short path.
	if (length < extensionLength + 1 || path[length - extensionLength - 1] != '.') {
		return false;
	}
	return kaStr::Icmp(path + length - extensionLength, extension) == 0;
}

bool ImportHasPrefix(const char *path, const char *prefix) {
	return kaStr::Icmpn(path, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

bool ImportWriteFile(const char *relativePath, const std::string &text) {
	// WriteFile takes its length as an int, so longer text is refused before the cast.
	if (fileSystem == nullptr || text.size() > 0x7fffffffu) {
		return false;
	}
	const std::string staged = std::string(relativePath) + ".partial";
	const int written = fileSystem->WriteFile(staged.c_str(), text.data(), static_cast<int>(text.size()), "fs_savepath");
	if (written == static_cast<int>(text.size()) &&
	    fileSystem->PromoteFile(staged.c_str(), relativePath, "fs_savepath")) {
		return true;
	}
	fileSystem->RemoveFileChecked(staged.c_str(), "fs_savepath");
	return false;
}
