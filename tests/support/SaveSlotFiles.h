#pragma once

// What a save slot's files hold, told apart by generation, and the pieces of an strace log the
// save tests read: shared by the commit, storage and process tests of save games.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/save/SaveGameFile.h"
#include "support/TempDir.h"

namespace saveSlotFiles {

// A slot's nine files, in the order every state string lists them.
inline const char *const SUFFIXES[9] = {".save", ".save.tmp", ".save.prev", ".txt", ".txt.tmp",
                                        ".txt.prev", ".tga", ".tga.tmp", ".tga.prev"};

inline std::string MarkerBytes() { return std::string("VLQD\x01\0\0\0", 8); }

// A checkpoint-sized 320x240 picture whose first pixel names its generation.
inline std::string PreviewBytes(char generation) {
	std::string tga(SAVEGAME_CHECKPOINT_PREVIEW_SIZE, '\0');
	const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 1, 240, 0, 32, 0};
	tga.replace(0, 18, reinterpret_cast<const char *>(header), 18);
	tga[18] = generation;
	return tga;
}

inline bool Contains(const std::string &bytes, const std::string &text) {
	return bytes.find(text) != std::string::npos;
}

// One letter per file: 'o'/'n' the old or new generation (a save or description naming "gen_old"
// or "gen_new", a preview whose first pixel is 'o' or 'n'), 'm' a preview deletion marker, 'x'
// anything else, 'd' a folder, '-' nothing.
inline std::string SlotState(const std::string &dir, const std::string &slot) {
	namespace fs = std::filesystem;
	std::string state;
	for (int i = 0; i < 9; i++) {
		const std::string path = dir + "/" + slot + SUFFIXES[i];
		std::error_code ec;
		const fs::file_status st = fs::symlink_status(path, ec);
		if (!fs::exists(st)) {
			state += '-';
			continue;
		}
		if (fs::is_directory(st)) {
			state += 'd';
			continue;
		}
		const std::string bytes = ReadFileBytes(path);
		if (bytes == MarkerBytes()) {
			state += 'm';
		} else if (i >= 6) {
			state += bytes.size() > 18 && (bytes[18] == 'o' || bytes[18] == 'n') ? bytes[18] : 'x';
		} else {
			state += Contains(bytes, "gen_old") ? 'o' : Contains(bytes, "gen_new") ? 'n' : 'x';
		}
	}
	return state;
}

// The quoted string arguments of one strace line, in order.
inline std::vector<std::string> QuotedArguments(const std::string &line) {
	std::vector<std::string> out;
	for (size_t i = 0; i < line.size(); i++) {
		if (line[i] != '"') {
			continue;
		}
		std::string text;
		for (i++; i < line.size() && line[i] != '"'; i++) {
			if (line[i] == '\\' && i + 1 < line.size()) {
				i++;
			}
			text += line[i];
		}
		out.push_back(text);
	}
	return out;
}

inline std::string Leaf(const std::string &path) {
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline std::string SyscallName(const std::string &line) {
	// "PID name(args) = result", the process id padded with spaces to a width.
	const size_t start = line.find_first_not_of(' ', line.find(' '));
	const size_t paren = line.find('(');
	if (start == std::string::npos || paren == std::string::npos || paren < start) {
		return "";
	}
	return line.substr(start, paren - start);
}

inline bool Succeeded(const std::string &line) { return line.find(") = 0") != std::string::npos; }

} // namespace saveSlotFiles
