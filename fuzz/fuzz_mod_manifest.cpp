// A mod's "mod.json", written by whoever packaged the mod: the manifest reader, the JSON value
// skipper and the version parse on arbitrary bytes, and the language-archive name rule on the same
// bytes taken as a file name.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/files/FileSystemLocal.h"

namespace {

bool ValidUtf8(const kaStr &text) {
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text.c_str());
	const unsigned char *end = p + text.Length();
	while (p < end) {
		const unsigned char c = *p;
		const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
		if (c == 0 || extra < 0 || end - p <= extra) {
			return false;
		}
		for (int i = 1; i <= extra; i++) {
			if ((p[i] & 0xC0) != 0x80) {
				return false;
			}
		}
		p += extra + 1;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		started = true;
	}
	const std::string text(reinterpret_cast<const char *>(data), size);
	const int length = static_cast<int>(size);

	kaModInfo info;
	info.directory = "fuzz";
	kaStr error;
	const int result = FS_ParseModManifest(text.c_str(), length, "mod.json", info, &error);
	if (result != 1 && result != 2) {
		__builtin_trap();
	}
	if (result == 2 && error.IsEmpty()) {
		__builtin_trap();
	}
	if (result == 1) {
		velMorBaseVersion_s required;
		velMorBaseVersion_s engine;
		if (!error.IsEmpty() || info.name.IsEmpty() || info.version.IsEmpty() || info.releaseDate.IsEmpty() ||
		    info.website.IsEmpty() || info.author.IsEmpty() || info.directory != "fuzz" ||
		    !FS_ParsevelMorBaseVersion(info.requiredVersion.c_str(), required) ||
		    !FS_ParsevelMorBaseVersion(FS_VELMOR_BASE_VERSION, engine)) {
			__builtin_trap();
		}
		if (!info.campaign.IsEmpty() && info.campaign != "emberfall" && info.campaign != "tharn4") {
			__builtin_trap();
		}
		// One tab between name and version, and no line breaks in the row.
		if (info.listEntry.Find('\t') != info.listEntry.Last('\t') || info.listEntry.Find('\t') < 0 ||
		    info.listEntry.Find('\n') >= 0 || info.listEntry.Find('\r') >= 0) {
			__builtin_trap();
		}
		// Escapes only ever produce whole UTF-8 sequences: ASCII input decodes to valid UTF-8.
		bool ascii = true;
		for (size_t i = 0; i < size; i++) {
			ascii = ascii && data[i] < 0x80;
		}
		if (ascii && !(ValidUtf8(info.name) && ValidUtf8(info.version) && ValidUtf8(info.author))) {
			__builtin_trap();
		}
	}

	// The skipper never moves past the end of the text.
	const char *cursor = text.c_str();
	kaStr skipError;
	if (FS_SkipJsonValue(cursor, skipError)) {
		if (cursor < text.c_str() || cursor > text.c_str() + std::strlen(text.c_str())) {
			__builtin_trap();
		}
	} else if (skipError.IsEmpty()) {
		__builtin_trap();
	}

	velMorBaseVersion_s version;
	FS_ParsevelMorBaseVersion(text.c_str(), version);
	if (version.major < 0 || version.minor < 0 || version.patch < 0) {
		__builtin_trap();
	}

	kaStr language;
	if (FS_ParseLanguagePackName(text.c_str(), language, true)) {
		if (language.IsEmpty() || language.HasUpper() || language.Find('_') >= 0) {
			__builtin_trap();
		}
		kaStr strict;
		if (FS_ParseLanguagePackName(text.c_str(), strict, false) && strict != language) {
			__builtin_trap();
		}
	}
	return 0;
}
