#include "engine/files/Pack.h"

#include <cstdint>
#include <memory>

#include "lib/dict/Dict.h"
#include "lib/text/Lexer.h"

namespace {

// No string concatenation, escapes left in strings, path names as tokens, multi-character
// literals, backslash concatenation, errors reported as warnings.
const int ADDON_LEXER_FLAGS = 6300;

int HexDigit(char c) {
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
		return (c | 0x20) - 'a' + 10;
	}
	return -1;
}

// Reads hex as the C library's "%x" does (leading blanks, a sign, an optional "0x", then digits;
// anything after them is ignored), except that a value that does not fit 32 bits is refused
// rather than taken in part: archives come from anywhere.
bool ScanHex(const char *s, uint32_t &value) {
	while (*s == ' ' || (*s >= '\t' && *s <= '\r')) {
		s++;
	}
	bool negative = false;
	if (*s == '+' || *s == '-') {
		negative = *s == '-';
		s++;
	}
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && HexDigit(s[2]) >= 0) {
		s += 2;
	}
	uint64_t accumulated = 0;
	int digits = 0;
	for (; HexDigit(*s) >= 0; s++, digits++) {
		accumulated = accumulated * 16 + static_cast<uint64_t>(HexDigit(*s));
		if (accumulated > 0xFFFFFFFFu) {
			return false;
		}
	}
	if (digits == 0) {
		return false;
	}
	value = negative ? 0u - static_cast<uint32_t>(accumulated) : static_cast<uint32_t>(accumulated);
	return true;
}

// With a leading "0x" first, then as it stands.
bool ParseChecksum(const char *text, uint32_t &value) {
	return (text[0] == '0' && text[1] == 'x' && ScanHex(text + 2, value)) || ScanHex(text, value);
}

} // namespace

addonDefinition_t::~addonDefinition_t() {
	mapDecls.DeleteContents(true);
}

addonDefinition_t *ParseAddonDef(const char *text, int length) {
	if (text == nullptr || length < 0) {
		return nullptr;
	}
	kaLexer src(ADDON_LEXER_FLAGS);
	src.LoadMemory(text, length, "<addon.conf>");
	kaToken token;

	if (!src.SkipUntilString("addonDef")) {
		src.Warning("ParseAddonDef: no addonDef");
		return nullptr;
	}
	if (!src.ReadToken(&token)) {
		src.Warning("Expected {");
		return nullptr;
	}

	std::unique_ptr<addonDefinition_t> info(new addonDefinition_t);
	while (true) {
		if (!src.ReadToken(&token)) {
			return nullptr;
		}
		if (token == "}") {
			break;
		}
		if (token.type != TOKEN_STRING) {
			src.Warning("Expected quoted string, but found '%s'", token.c_str());
			return nullptr;
		}
		uint32_t checksum = 0;
		if (!ParseChecksum(token.c_str(), checksum)) {
			src.Warning("Could not parse checksum '%s'", token.c_str());
			return nullptr;
		}
		// A fixed growth step would copy the list once per step, quadratic in a long list.
		kaList<int> &depends = info->depends;
		if (depends.Num() == depends.NumAllocated() && depends.Num() > depends.GetGrowthStep()) {
			depends.SetGrowthStep(depends.Num());
		}
		depends.Append(static_cast<int>(checksum));
	}

	while (src.SkipUntilString("mapDef")) {
		if (!src.ReadToken(&token)) {
			src.Warning("Expected map path");
			return nullptr;
		}
		std::unique_ptr<kaDict> dict(new kaDict);
		dict->Set("path", token.c_str());
		if (!src.ReadToken(&token)) {
			src.Warning("Expected {");
			return nullptr;
		}
		while (src.ReadToken(&token) && token != "}") {
			if (token.type != TOKEN_STRING) {
				src.Warning("Expected quoted string, but found '%s'", token.c_str());
				return nullptr;
			}
			kaToken value;
			if (!src.ReadToken(&value)) {
				src.Warning("Unexpected end of file");
				return nullptr;
			}
			if (dict->FindKey(token.c_str()) != nullptr) {
				src.Warning("'%s' already defined", token.c_str());
			}
			dict->Set(token.c_str(), value.c_str());
		}
		info->mapDecls.Append(dict.release());
	}
	return info.release();
}
