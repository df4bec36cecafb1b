#pragma once

// What the declaration fuzz targets share. Header only, as FuzzSupport.h.

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/decls/DeclManagerLocal.h"

// Counts the warnings of a run; everything else is dropped as by FuzzCommon.
class WarningCountingCommon : public FuzzCommon {
public:
	void Warning(const char *, ...) override { warnings++; }
	int warnings = 0;
};

inline bool ContainsNoCase(const std::string &text, const char *word) {
	const size_t n = std::strlen(word);
	for (size_t i = 0; i + n <= text.size(); i++) {
		if (kaStr::Icmpn(text.c_str() + i, word, static_cast<int>(n)) == 0) {
			return true;
		}
	}
	return false;
}

// The record's text, decompressed into exactly the room the record asks for.
inline std::string StoredText(const kaDeclLocal *decl) {
	Check(decl->textLength >= 0);
	std::vector<char> buffer(static_cast<size_t>(decl->textLength) + 1, '\x7f');
	decl->GetText(buffer.data());
	Check(buffer[static_cast<size_t>(decl->textLength)] == '\0');
	return std::string(buffer.data(), static_cast<size_t>(decl->textLength));
}
