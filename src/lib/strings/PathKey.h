#pragma once

#include <string>

// A path folded as kaStr::IcmpPath compares paths: ASCII case and the kind of slash do not matter,
// so equal keys mean paths that compare equal.
inline std::string Lib_PathCompareKey(const char *text) {
	std::string key(text != nullptr ? text : "");
	for (char &c : key) {
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		} else if (c == '\\') {
			c = '/';
		}
	}
	return key;
}
