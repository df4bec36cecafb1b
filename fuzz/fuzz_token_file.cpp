// Compiled token files through the binary reader, and text through the compiled form and back.
// The first byte chooses the text lexer's flags; the rest is read twice: as a compiled token file
// (any bytes, as a corrupt or truncated file would be), and as text that a text lexer compiles
// while it reads it, after which the compiled tokens must equal the text lexer's.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"

namespace {

void CheckBinaryToken(const kaToken &token) {
	Check(token.type >= TOKEN_STRING && token.type <= TOKEN_PUNCTUATION);
	if (token.type == TOKEN_NUMBER) {
		Check((token.subtype & NUMBER_VALUES_VALID) != 0);
	} else if (token.type != TOKEN_PUNCTUATION) {
		Check(token.subtype == token.Length());
	}
}

bool SameText(const kaToken &a, const kaToken &b) {
	return a.Length() == b.Length() && std::memcmp(a.c_str(), b.c_str(), static_cast<size_t>(a.Length())) == 0;
}

// The compiled file as outside input: never a crash, and every token well formed.
void ReadCompiled(MemoryFileSystem &fs, const std::string &bytes) {
	fs.files["in.txtc"] = bytes;
	Lexer lexer("in.txt", LEXER_READ_BINARY);
	Check(lexer.IsLoaded());
	Guarded([&] {
		kaToken token;
		while (lexer.ReadToken(&token)) {
			CheckBinaryToken(token);
		}
		Check(lexer.EndOfFile());
	});
	// The typed reads over the same stream; errors in binary mode are engine errors.
	lexer.Reset();
	Guarded([&] {
		float m[6];
		lexer.Parse2DMatrix(2, 3, m);
	});
	Guarded([&] { lexer.SkipBracedSection(false); });
	Guarded([&] {
		float m[4];
		lexer.Parse1DMatrixOpenEnded(4, m);
	});
	Guarded([&] {
		bool error;
		for (int i = 0; i < 8 && !lexer.EndOfFile(); i++) {
			lexer.ParseFloat(&error);
			lexer.ParseInt();
		}
	});
}

// Text compiled while a text lexer reads it reads back as the same tokens.
void RoundTrip(MemoryFileSystem &fs, const std::string &text, int flags) {
	fs.files["rt.txt"] = text;
	fs.files.erase("rt.txtc");
	std::vector<kaToken> expected;
	{
		kaLexer lexer("rt.txt", flags | LEXER_WRITE_BINARY | LEXER_NO_ERRORS | LEXER_NO_WARNINGS);
		Check(lexer.IsLoaded());
		Guarded([&] {
			kaToken token;
			while (lexer.ReadToken(&token)) {
				expected.push_back(token);
			}
		});
	}
	const auto it = fs.files.find("rt.txtc");
	if (it == fs.files.end() || it->second.empty()) {
		return;     // abandoned, or no tokens
	}
	Lexer lexer("rt.txt", LEXER_READ_BINARY);
	size_t n = 0;
	kaToken token;
	while (lexer.ReadToken(&token)) {
		Check(n < expected.size());
		kaToken &want = expected[n];
		Check(token.type == want.type);
		switch (want.type) {
			case TOKEN_NUMBER:
				if (!(want.subtype & NUMBER_VALUES_VALID)) {
					want.NumberValue();
				}
				if (want.subtype & NUMBER_INTEGER) {
					Check(token.intValue == want.intValue);
				} else {
					const float a = static_cast<float>(token.floatValue);
					const float b = static_cast<float>(want.floatValue);
					Check(a == b || (std::isnan(a) && std::isnan(b)));
				}
				break;
			case TOKEN_LITERAL:
				Check(SameText(token, want));
				break;
			default:
				Check(SameText(token, want));
				Check(token.subtype == want.subtype);
				break;
		}
		n++;
	}
	Check(n == expected.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	MemoryFileSystem fs;
	kaFileSystem *saved = kaLib::fileSystem;
	kaLib::fileSystem = &fs;
	if (size >= 1) {
		static const int flagChoices[8] = {
			0,
			LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES,
			LEXER_IP_ADDRESSES,
			LEXER_NUMBER_NAMES,
			LEXER_FLOAT_EXCEPTIONS,
			LEXER_ONLY_STRINGS,
			LEXER_NO_STRING_CONCAT | LEXER_BACKSLASH_STRING_CONCAT,
			LEXER_MULTI_CHAR_LITERALS | LEXER_IP_ADDRESSES | LEXER_FLOAT_EXCEPTIONS,
		};
		const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
		ReadCompiled(fs, rest);
		RoundTrip(fs, rest, flagChoices[data[0] & 7]);
	}
	kaLib::fileSystem = saved;
	return 0;
}
