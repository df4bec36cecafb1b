#include "renderer/codecs/ImageProgramText.h"

#include "lib/strings/Str.h"
#include "lib/text/Lexer.h"

namespace {

// The first byte first: most tokens here are names that no bracket or comma starts.
bool Is(const kaToken &token, const char *text) {
	return token.type != TOKEN_STRING && token.c_str()[0] == text[0] && token == text;
}

void Append(kaStr &text, const kaToken &token) {
	if (text.Length() > 0 && !Is(token, "(") && !Is(token, ",") && !Is(token, ")")) {
		text += " ";
	}
	text += token.c_str();
}

} // namespace

const char *R_ParsePastImageProgram(kaLexer &src) {
	thread_local kaStr text;
	text = "";
	kaToken token;
	if (!src.ReadToken(&token)) {
		return text.c_str();
	}
	if (Is(token, "{") || Is(token, "}")) {
		src.UnreadToken(&token);
		return text.c_str();
	}
	Append(text, token);
	// A plain image name is followed by the stage's next keyword or its end, which the loop below
	// would read only to give back.
	if (src.NextTokenIsNameOrBrace()) {
		return text.c_str();
	}
	// Counted, not recursive: any nesting depth costs no stack.
	int depth = 0;
	while (src.ReadToken(&token)) {
		if (Is(token, "{") || Is(token, "}")) {
			src.UnreadToken(&token);
			break;
		}
		if (depth == 0 && !Is(token, "(")) {
			src.UnreadToken(&token);
			break;
		}
		Append(text, token);
		if (Is(token, "(")) {
			depth++;
		} else if (Is(token, ")")) {
			depth--;
			if (depth == 0) {
				break;
			}
		}
	}
	return text.c_str();
}
