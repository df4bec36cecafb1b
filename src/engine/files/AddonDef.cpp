#include "engine/files/Pack.h"

#include <cstdio>
#include <memory>

#include "lib/Dict.h"
#include "lib/text/Lexer.h"

namespace {

// No string concatenation, escapes left in strings, path names as tokens, multi-character
// literals, backslash concatenation, errors reported as warnings.
const int ADDON_LEXER_FLAGS = 6300;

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
		unsigned int checksum = 0;
		if (std::sscanf(token.c_str(), "0x%x", &checksum) != 1 && std::sscanf(token.c_str(), "%x", &checksum) != 1) {
			src.Warning("Could not parse checksum '%s'", token.c_str());
			return nullptr;
		}
		info->depends.Append(static_cast<int>(checksum));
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
