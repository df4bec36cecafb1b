// Displayed text from the network (chat, player names) through the escape handling, and console
// text through the wildcard filter and the splitter. The input is "filter \0 name".

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/math/Vector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;

	const std::string input(reinterpret_cast<const char *>(data), size);
	const size_t cut = input.find('\0');
	const std::string filter = cut == std::string::npos ? input : input.substr(0, cut);
	const std::string name = cut == std::string::npos ? std::string() : input.substr(cut + 1);
	const char *n = name.c_str();

	// Escapes.
	const int visible = kaStr::LengthWithoutEscapes(n);
	if (visible < 0 || visible > static_cast<int>(std::strlen(n))) {
		__builtin_trap();
	}
	std::string buffer(n);
	kaStr::RemoveColors(buffer.data());
	buffer = n;
	kaStr::RemoveEscapes(buffer.data(), 6);
	buffer = n;
	kaStr::RemoveEscapes(buffer.data(), 30);
	for (const char *p = n; *p != '\0'; p++) {
		kaVec4 color;
		bool reset;
		const int l = kaStr::ColorEscapeLength(p, &color, &reset);
		if (l < 0 || l > 5) {
			__builtin_trap();
		}
	}
	kaStr text(n);
	if (text.GetLastColorCode().Length() > 5) {
		__builtin_trap();
	}
	text.RemoveColors();
	if (text.Length() != static_cast<int>(std::strlen(text.c_str()))) {
		__builtin_trap();
	}
	kaStr::IcmpNoEscape(n, filter.c_str());
	kaStr::IcmpNoEscape(filter.c_str(), n);
	kaStr scrubbed(n);
	scrubbed.ScrubFileName();

	// Console text.
	kaStr::Filter(filter.c_str(), n, true);
	kaStr::Filter(filter.c_str(), n, false);
	kaList<kaStr> tokens;
	const char delimiter = filter.empty() ? ',' : filter[0];
	const char group = filter.size() < 2 ? '"' : filter[1];
	try {
		kaStr::Split(n, tokens, delimiter, group);
	} catch (const FuzzError &) {
		// An unclosed group is reported as an error.
	}
	return 0;
}
