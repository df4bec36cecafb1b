#include "renderer/materials/Material.h"

#include "lib/text/Lexer.h"

namespace {

struct surfaceParm_t {
	const char *name;
	bool clearSolid;
	int surfaceFlags;
	int contents;
};

const int CONTENTS_SOLID = 0x1;
// The low four surface-flag bits name one surface type; a new type replaces the old one.
const int SURF_TYPE_MASK = 0xF;

const surfaceParm_t surfaceParms[] = {
    {"solid", false, 0, 0x1},
    {"water", true, 0, 0x4},
    {"lava", true, 0, 0x4000000},
    {"slime", true, 0, 0x8000000},
    {"playerclip", false, 0, 0x8},
    {"monsterclip", false, 0, 0x10},
    {"moveableclip", false, 0, 0x20},
    {"ikclip", false, 0, 0x40},
    {"blood", false, 0, 0x80},
    {"trigger", false, 0, 0x1000},
    {"projectileclip", false, 0, 0x1000000},
    {"aassolid", false, 0, 0x2000},
    {"aasobstacle", false, 0, 0x4000},
    {"flashlight_trigger", false, 0, 0x8000},
    {"sightclip", false, 0, 0x10000},
    {"shotclip", false, 0, 0x200},
    {"largeshotclip", false, 0, 0x20000},
    {"notacticalfeatures", false, 0, 0x40000},
    {"vehicleclip", false, 0, 0x80000},
    {"flyclip", false, 0, 0x400000},
    {"itemclip", false, 0, 0x800000},
    {"nonsolid", true, 0, 0},
    {"nullNormal", false, 0x1000, 0},
    {"areaportal", true, 0, 0x100000},
    {"qer_nocarve", true, 0, 0x200000},
    {"discrete", true, 0x400, 0},
    {"noFragment", false, 0x800, 0},
    {"slick", false, 0x20, 0},
    {"collision", false, 0x40, 0},
    {"noimpact", false, 0x100, 0},
    {"nodamage", false, 0x10, 0},
    {"bounce", false, 0x2000, 0},
    {"ladder", false, 0x80, 0},
    {"nosteps", false, 0x200, 0},
    {"metal", false, 1, 0},
    {"stone", false, 2, 0},
    {"flesh", false, 3, 0},
    {"wood", false, 4, 0},
    {"cardboard", false, 5, 0},
    {"liquid", false, 6, 0},
    {"glass", false, 7, 0},
    {"plastic", false, 8, 0},
    {"ricochet", false, 9, 0},
    {"surftype10", false, 10, 0},
    {"surftype11", false, 11, 0},
    {"surftype12", false, 12, 0},
    {"surftype13", false, 13, 0},
    {"surftype14", false, 14, 0},
    {"surftype15", false, 15, 0},
};

// Keywords whose argument is a name that could read like a surface parameter ("materialType
// metal"): the argument is passed over so it does not count as one.
enum argSkip_t { SKIP_TOKEN_ON_LINE, SKIP_NEXT_TOKEN, SKIP_REST_OF_LINE };
struct argKeyword_t {
	const char *name;
	argSkip_t skip;
};
const argKeyword_t argKeywords[] = {
    {"qer_editorimage", SKIP_REST_OF_LINE}, {"materialImage", SKIP_TOKEN_ON_LINE},
    {"description", SKIP_TOKEN_ON_LINE},    {"materialType", SKIP_NEXT_TOKEN},
    {"portalImage", SKIP_REST_OF_LINE},     {"guisurf", SKIP_TOKEN_ON_LINE},
    {"sort", SKIP_TOKEN_ON_LINE},           {"spectrum", SKIP_TOKEN_ON_LINE},
    {"polygonOffset", SKIP_TOKEN_ON_LINE},  {"renderbump", SKIP_REST_OF_LINE},
};

bool IsPunctuation(const kaToken &token, const char *text) {
	return token.type == TOKEN_PUNCTUATION && token == text;
}

// A brace ends the argument: it belongs to the material's own structure.
void SkipArgument(kaLexer &src, argSkip_t skip) {
	kaToken token;
	if (skip == SKIP_NEXT_TOKEN) {
		if (src.ReadToken(&token) && (IsPunctuation(token, "{") || IsPunctuation(token, "}"))) {
			src.UnreadToken(&token);
		}
		return;
	}
	while (src.ReadTokenOnLine(&token)) {
		if (IsPunctuation(token, "{") || IsPunctuation(token, "}")) {
			src.UnreadToken(&token);
			return;
		}
		if (skip == SKIP_TOKEN_ON_LINE) {
			return;
		}
	}
}

// A guide reference: its name and, when present, its parenthesised arguments.
void SkipGuide(kaLexer &src) {
	kaToken token;
	if (!src.ReadToken(&token) || !src.ReadToken(&token)) {
		return;
	}
	if (!IsPunctuation(token, "(")) {
		src.UnreadToken(&token);
		return;
	}
	int depth = 1;
	while (depth > 0 && src.ReadToken(&token)) {
		if (IsPunctuation(token, "(")) {
			depth++;
		} else if (IsPunctuation(token, ")")) {
			depth--;
		}
	}
}

} // namespace

bool kaMaterial::Parse(const char *text, const int textLength, bool noCaching) {
	// A reparse starts from nothing, so a removed keyword does not leave its flags behind.
	contentFlags = CONTENTS_SOLID;
	surfaceFlags = 0;
	cullType = CULL_FRONT;
	shouldCreateBackSides = false;

	const bool result = kaDeclPlain::Parse(text, textLength, noCaching);
	if (text == nullptr || textLength <= 0) {
		return result;
	}

	kaLexer src;
	src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
	src.SetFlags(DECL_LEXER_FLAGS);
	if (!src.SkipUntilString("{")) {
		return result;
	}

	kaToken token;
	int depth = 1;
	while (depth > 0 && src.ReadToken(&token)) {
		if (IsPunctuation(token, "{")) {
			depth++;
			continue;
		}
		if (IsPunctuation(token, "}")) {
			depth--;
			continue;
		}
		// Stage blocks have keywords of their own.
		if (depth != 1) {
			continue;
		}
		if (token.Icmp("twoSided") == 0) {
			cullType = CULL_TWO_SIDED;
			continue;
		}
		if (token.Icmp("backSided") == 0) {
			cullType = CULL_BACK;
			continue;
		}
		if (token.Icmp("guide") == 0 || token.Icmp("inlineGuide") == 0) {
			SkipGuide(src);
			continue;
		}
		bool matched = false;
		for (const argKeyword_t &keyword : argKeywords) {
			if (token.Icmp(keyword.name) == 0) {
				matched = true;
				SkipArgument(src, keyword.skip);
				break;
			}
		}
		if (matched) {
			continue;
		}
		for (const surfaceParm_t &parm : surfaceParms) {
			if (token.Icmp(parm.name) != 0) {
				continue;
			}
			if ((parm.surfaceFlags & SURF_TYPE_MASK) != 0) {
				surfaceFlags &= ~SURF_TYPE_MASK;
			}
			surfaceFlags |= parm.surfaceFlags;
			contentFlags |= parm.contents;
			if (parm.clearSolid) {
				contentFlags &= ~CONTENTS_SOLID;
			}
			break;
		}
	}
	return result;
}
