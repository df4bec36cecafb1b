#pragma once

#include <cstring>

#include "lib/strings/Str.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"

/*
==============================================================
	kaTokenReader: the token-level helpers kaLexer, Lexer and kaParser have
	in common, written once over any reader R that offers ReadToken,
	UnreadToken, Error and Warning (and, for the typed ones, the reader's own
	ParseInt, ParseFloat and Parse1DMatrix/Parse2DMatrix, so a reader's
	members still call each other as before). How a token is read and how a
	problem is reported stay the reader's own; where the readers differ in a
	helper's steps, the difference is a parameter:
	- putBack(token): what happens to a token read one too far: the text
	  lexer rewinds its text, the parser pushes the token back on its pending
	  list, the compiled-form reader cannot rewind and keeps it consumed;
	- punctuationText(id): the text that names an expected punctuation.
==============================================================
*/
class kaTokenReader {
public:
	template<class R>
	static bool ExpectTokenString(R &reader, const char *string) {
		kaToken token;
		if (!reader.ReadToken(&token)) {
			reader.Error("couldn't find expected '%s'", string);
			return false;
		}
		if (token != string) {
			reader.Error("expected '%s' but found '%s'", string, token.c_str());
			return false;
		}
		return true;
	}

	template<class R, class PunctuationText>
	static bool ExpectTokenType(R &reader, int type, int subtype, kaToken *token, PunctuationText punctuationText) {
		if (!reader.ReadToken(token)) {
			reader.Error("couldn't read expected token");
			return false;
		}
		if (token->type != type) {
			const char *str;
			switch (type) {
				case TOKEN_STRING: str = "string"; break;
				case TOKEN_LITERAL: str = "literal"; break;
				case TOKEN_NUMBER: str = "number"; break;
				case TOKEN_NAME: str = "name"; break;
				case TOKEN_PUNCTUATION: str = "punctuation"; break;
				default: str = "unknown type"; break;
			}
			reader.Error("expected a %s but found '%s'", str, token->c_str());
			return false;
		}
		if (token->type == TOKEN_NUMBER) {
			if ((token->subtype & subtype) != subtype) {
				kaStr str;
				if (subtype & NUMBER_DECIMAL) {
					str = "decimal ";
				}
				if (subtype & NUMBER_HEX) {
					str = "hex ";
				}
				if (subtype & NUMBER_OCTAL) {
					str = "octal ";
				}
				if (subtype & NUMBER_BINARY) {
					str = "binary ";
				}
				if (subtype & NUMBER_UNSIGNED) {
					str += "unsigned ";
				}
				if (subtype & NUMBER_LONG) {
					str += "long ";
				}
				if (subtype & NUMBER_FLOAT) {
					str += "float ";
				}
				if (subtype & NUMBER_INTEGER) {
					str += "integer ";
				}
				str.StripTrailing(' ');
				reader.Error("expected %s but found '%s'", str.c_str(), token->c_str());
				return false;
			}
		} else if (token->type == TOKEN_PUNCTUATION) {
			if (subtype < 0) {
				reader.Error("BUG: wrong punctuation subtype");
				return false;
			}
			if (token->subtype != subtype) {
				reader.Error("expected '%s' but found '%s'", punctuationText(subtype), token->c_str());
				return false;
			}
		}
		return true;
	}

	template<class R>
	static bool ExpectAnyToken(R &reader, kaToken *token) {
		if (!reader.ReadToken(token)) {
			reader.Error("couldn't read expected token");
			return false;
		}
		return true;
	}

	template<class R>
	static bool CheckTokenString(R &reader, const char *string) {
		kaToken tok;
		if (!reader.ReadToken(&tok)) {
			return false;
		}
		if (tok == string) {
			return true;
		}
		reader.UnreadToken(&tok);
		return false;
	}

	template<class R, class PutBack>
	static bool CheckTokenType(R &reader, int type, int subtype, kaToken *token, PutBack putBack) {
		kaToken tok;
		if (!reader.ReadToken(&tok)) {
			return false;
		}
		if (tok.type == type && (tok.subtype & subtype) == subtype) {
			*token = tok;
			return true;
		}
		putBack(tok);
		return false;
	}

	template<class R>
	static bool PeekTokenString(R &reader, const char *string) {
		kaToken tok;
		if (!reader.ReadToken(&tok)) {
			return false;
		}
		reader.UnreadToken(&tok);
		return tok == string;
	}

	template<class R>
	static bool SkipUntilString(R &reader, const char *string) {
		kaToken token;
		while (reader.ReadToken(&token)) {
			if (token == string) {
				return true;
			}
		}
		return false;
	}

	template<class R, class PutBack>
	static bool SkipRestOfLine(R &reader, PutBack putBack) {
		kaToken token;
		while (reader.ReadToken(&token)) {
			if (token.linesCrossed > 0) {
				putBack(token);
				return true;
			}
		}
		return false;
	}

	template<class R>
	static bool SkipBracedSection(R &reader, bool parseFirstBrace) {
		kaToken token;
		int depth = parseFirstBrace ? 0 : 1;
		do {
			if (!reader.ReadToken(&token)) {
				return false;
			}
			if (token.type == TOKEN_PUNCTUATION) {
				if (token == "{") {
					depth++;
				} else if (token == "}") {
					depth--;
				}
			}
		} while (depth != 0);
		return true;
	}

	// The section re-read as tokens. tabs < 0 keeps the line breaks only; otherwise each new line
	// is indented by its brace depth, starting at tabs.
	template<class R>
	static const char *ParseBracedSection(R &reader, kaStr &out, int tabs) {
		kaToken token;
		out.Empty();
		if (!reader.ExpectTokenString("{")) {
			return out.c_str();
		}
		out = "{";
		int depth = 1;
		const bool doTabs = tabs >= 0;
		do {
			if (!reader.ReadToken(&token)) {
				reader.Error("missing closing brace");
				return out.c_str();
			}
			for (int i = 0; i < token.linesCrossed; i++) {
				out += "\r\n";
			}
			if (doTabs && token.linesCrossed != 0) {
				int i = tabs;
				if (token[0] == '}' && i > 0) {
					i--;
				}
				while (i-- > 0) {
					out += "\t";
				}
			}
			if (token.type == TOKEN_PUNCTUATION) {
				if (token[0] == '{') {
					depth++;
					if (doTabs) {
						tabs++;
					}
				} else if (token[0] == '}') {
					depth--;
					if (doTabs) {
						tabs--;
					}
				}
			}
			if (token.type == TOKEN_STRING) {
				out += "\"";
				out += token;
				out += "\"";
			} else {
				out += token;
			}
			out += " ";
		} while (depth != 0);
		return out.c_str();
	}

	template<class R>
	static int ParseInt(R &reader) {
		kaToken token;
		if (!reader.ReadToken(&token)) {
			reader.Error("couldn't read expected integer");
			return 0;
		}
		if (token.type == TOKEN_PUNCTUATION && token == "-") {
			reader.ExpectTokenType(TOKEN_NUMBER, NUMBER_INTEGER, &token);
			// Wrapping negation: -(-2147483648) stays -2147483648 instead of overflowing.
			return static_cast<int>(0u - token.GetUnsignedIntValue());
		}
		if (token.type != TOKEN_NUMBER) {
			reader.Error("expected integer value, found '%s'", token.c_str());
			return 0;
		}
		return token.GetIntValue();
	}

	template<class R>
	static bool ParseBool(R &reader) {
		kaToken token;
		if (!reader.ExpectTokenType(TOKEN_NUMBER, 0, &token)) {
			reader.Error("couldn't read expected boolean");
			return false;
		}
		return token.GetIntValue() != 0;
	}

	// With errorFlag null problems are errors; otherwise warnings that set *errorFlag.
	template<class R>
	static float ParseFloat(R &reader, bool *errorFlag) {
		kaToken token;
		if (errorFlag != nullptr) {
			*errorFlag = false;
		}
		if (!reader.ReadToken(&token)) {
			if (errorFlag != nullptr) {
				reader.Warning("couldn't read expected floating point number");
				*errorFlag = true;
			} else {
				reader.Error("couldn't read expected floating point number");
			}
			return 0.0f;
		}
		if (token.type == TOKEN_PUNCTUATION && token == "-") {
			reader.ExpectTokenType(TOKEN_NUMBER, 0, &token);
			return -static_cast<float>(token.GetDoubleValue());
		}
		if (token.type != TOKEN_NUMBER) {
			if (errorFlag != nullptr) {
				reader.Warning("expected float value, found '%s'", token.c_str());
				*errorFlag = true;
			} else {
				reader.Error("expected float value, found '%s'", token.c_str());
			}
			return 0.0f;
		}
		return static_cast<float>(token.GetDoubleValue());
	}

	// ( x values )
	template<class R>
	static bool Parse1DMatrix(R &reader, int x, float *m) {
		if (!reader.ExpectTokenString("(")) {
			return false;
		}
		for (int i = 0; i < x; i++) {
			m[i] = reader.ParseFloat();
		}
		return reader.ExpectTokenString(")");
	}

	template<class R>
	static bool Parse2DMatrix(R &reader, int y, int x, float *m) {
		if (!reader.ExpectTokenString("(")) {
			return false;
		}
		for (int i = 0; i < y; i++) {
			if (!reader.Parse1DMatrix(x, m + i * x)) {
				return false;
			}
		}
		return reader.ExpectTokenString(")");
	}

	template<class R>
	static bool Parse3DMatrix(R &reader, int z, int y, int x, float *m) {
		if (!reader.ExpectTokenString("(")) {
			return false;
		}
		for (int i = 0; i < z; i++) {
			if (!reader.Parse2DMatrix(y, x, m + i * x * y)) {
				return false;
			}
		}
		return reader.ExpectTokenString(")");
	}

	// The number of values read, 0 on failure.
	template<class R>
	static int Parse1DMatrixOpenEnded(R &reader, int maxCount, float *m) {
		if (!reader.ExpectTokenString("(")) {
			return 0;
		}
		int i = 0;
		for (; i < maxCount; i++) {
			kaToken token;
			if (!reader.ReadToken(&token)) {
				return 0;
			}
			if (token == ")") {
				return i;
			}
			reader.UnreadToken(&token);
			m[i] = reader.ParseFloat();
		}
		if (!reader.ExpectTokenString(")")) {
			return 0;
		}
		return i;
	}

	// 32-bit values, ParseFloat where the element's subtype has NUMBER_FLOAT, else ParseInt.
	template<class R>
	static void ParseNumericStructArray(R &reader, int numStructElements, const int tokenSubTypeStructElements[],
	                                    int arrayLength, void *arrayStructs) {
		unsigned char *out = static_cast<unsigned char *>(arrayStructs);
		for (int i = 0; i < arrayLength; i++) {
			for (int j = 0; j < numStructElements; j++) {
				if ((tokenSubTypeStructElements[j] & NUMBER_FLOAT) != 0) {
					const float f = reader.ParseFloat();
					std::memcpy(out, &f, sizeof(f));
				} else {
					const int v = reader.ParseInt();
					std::memcpy(out, &v, sizeof(v));
				}
				out += 4;
			}
		}
	}

	// Lookups in a punctuation list (null-terminated); a null list holds nothing.
	static const char *PunctuationText(const punctuation_s *list, int id, const char *unknown) {
		if (list != nullptr) {
			for (int i = 0; list[i].p != nullptr; i++) {
				if (list[i].n == id) {
					return list[i].p;
				}
			}
		}
		return unknown;
	}

	static int PunctuationId(const punctuation_s *list, const char *p) {
		if (list == nullptr || p == nullptr) {
			return 0;
		}
		for (int i = 0; list[i].p != nullptr; i++) {
			if (std::strcmp(list[i].p, p) == 0) {
				return list[i].n;
			}
		}
		return 0;
	}
};
