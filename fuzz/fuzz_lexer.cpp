// Text of declarations, GUIs, maps and configuration files through the lexer. The first two bytes
// choose the lexer flags and the operations; the rest is the source, copied into a buffer of
// exactly its size with no terminator after it, so any read past the end is caught.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "lib/text/Lexer.h"

namespace {

const punctuation_s customPunctuation[] = {{"=", 1}, {"==", 2}, {"===", 3}, {"<", 4}, {"<>", 5}, {nullptr, 0}};

void CheckToken(kaToken &token) {
	if (token.type < TOKEN_STRING || token.type > TOKEN_PUNCTUATION) {
		__builtin_trap();
	}
	if ((token.type == TOKEN_STRING || token.type == TOKEN_NAME) && token.subtype != token.Length()) {
		__builtin_trap();
	}
	if (token.type == TOKEN_NUMBER) {
		token.NumberValue();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	if (size < 2) {
		return 0;
	}
	const int flags = (data[0] | (data[1] << 8)) & 0x3FFF;
	const bool custom = (data[1] & 0x40) != 0;
	const bool typed = (data[1] & 0x80) != 0;
	const int length = static_cast<int>(size - 2);
	std::vector<char> text(data + 2, data + size);
	const char *source = length > 0 ? text.data() : "";

	kaLexer lexer(flags);
	if (custom) {
		lexer.SetPunctuations(customPunctuation);
	}
	lexer.LoadMemory(source, length, "fuzz");

	// Plain token stream; every successful read moves forward, so this ends.
	Guarded([&] {
		kaToken token;
		while (lexer.ReadToken(&token)) {
			CheckToken(token);
		}
	});

	if (typed) {
		kaStr out;
		float values[16];
		lexer.Reset();
		Guarded([&] { lexer.ParseBracedSectionExact(out, data[0] & 3); });
		lexer.Reset();
		Guarded([&] { lexer.ParseBracedSection(out); });
		lexer.Reset();
		for (int i = 0; i < 64 && !lexer.EndOfFile(); i++) {
			Guarded([&] {
				switch ((i + data[0]) % 8) {
					case 0: lexer.ParseInt(); break;
					case 1: { bool error; lexer.ParseFloat(&error); break; }
					case 2: lexer.Parse1DMatrixOpenEnded(16, values); break;
					case 3: lexer.ReadRestOfLine(out); break;
					case 4: lexer.ParseRestOfLine(out); break;
					case 5: lexer.SkipBracedSection(true); break;
					case 6: { kaToken token; lexer.ReadTokenOnLine(&token); lexer.CheckTokenType(TOKEN_NUMBER, 0, &token); break; }
					default: lexer.Parse1DMatrix(3, values); break;
				}
			});
			// An operation that fails without reading leaves the position where it was: stop there.
			Guarded([&] {
				kaToken token;
				if (!lexer.ReadToken(&token) && !lexer.EndOfFile()) {
					lexer.FreeSource();
				}
			});
			if (!lexer.IsLoaded()) {
				break;
			}
		}
	}
	return 0;
}
