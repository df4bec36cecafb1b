// The compiled-form reader against the text lexer: a varied generated text is lexed as text and
// compiled, then read back; every field of every token read back must be what the text's token
// becomes in the compiled form, whatever sizes the file delivers its bytes in.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/files/File.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Hands out compiled files that deliver at most maxRead bytes a read and report a length off
// by lengthDelta, as a slow or lying file would.
class ShapedFile : public kaFile {
public:
	ShapedFile(kaFile *inner, int maxRead, int lengthDelta) : inner(inner), maxRead(maxRead), lengthDelta(lengthDelta) {}
	~ShapedFile() override { delete inner; }
	const char *GetName() override { return inner->GetName(); }
	const char *GetFullPath() override { return inner->GetFullPath(); }
	int Read(void *buffer, int len) override { return inner->Read(buffer, len < maxRead ? len : maxRead); }
	int Length() override { return inner->Length() + lengthDelta; }
	int Tell() override { return inner->Tell(); }
	int Seek(long offset, fsOrigin_t origin) override { return inner->Seek(offset, origin); }

private:
	kaFile *inner;
	int maxRead;
	int lengthDelta;
};

class ShapingFileSystem : public FakeFileSystem {
public:
	kaFile *OpenFileRead(const char *relativePath, bool allowCopyFiles = true, const char *gameDir = nullptr) override {
		kaFile *f = FakeFileSystem::OpenFileRead(relativePath, allowCopyFiles, gameDir);
		const size_t n = std::strlen(relativePath);
		if (f == nullptr || n == 0 || relativePath[n - 1] != 'c') {
			return f;
		}
		return new ShapedFile(f, maxRead, lengthDelta);
	}
	int maxRead = 1 << 30;
	int lengthDelta = 0;
};

std::string TokenReadOSFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Text of every kind of token the compiled form holds, with lengths around the short-text limit
// and the inline buffer, texts far longer than any read-ahead, and every number size and form.
class TextGenerator {
public:
	explicit TextGenerator(uint32_t seed) : rng(seed) {}

	std::string Make(size_t size) {
		std::string text;
		while (text.size() < size) {
			text += Token();
			text += Separator();
		}
		return text;
	}

private:
	int Pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

	int TextLength() {
		static const int lengths[] = {0, 1, 2, 19, 20, 21, 30, 31, 32, 33, 63, 64, 200};
		if (Pick(150) == 0) {
			return 4000 + Pick(6000);
		}
		switch (Pick(4)) {
			case 0: return lengths[Pick(static_cast<int>(sizeof(lengths) / sizeof(lengths[0])))];
			default: return Pick(40);
		}
	}

	std::string Name() {
		static const char first[] = "abcxyzABCXYZ_\xC0\xE9";
		static const char rest[] = "abcxyzABCXYZ_0123456789\xC0\xE9";
		int n = TextLength();
		std::string s(1, first[Pick(static_cast<int>(sizeof(first)) - 1)]);
		for (int i = 1; i < n; i++) {
			s += rest[Pick(static_cast<int>(sizeof(rest)) - 1)];
		}
		return s;
	}

	std::string Quoted(char quote, int n) {
		static const char plain[] = "abc XYZ 019 ~!@#$%^&*()-=+[]{};:,.<>/?|\xA0\xFF";
		static const char *const escapes[] = {"\\n", "\\t", "\\\\", "\\x41", "\\101", "\\?"};
		std::string s(1, quote);
		for (int i = 0; i < n; i++) {
			if (Pick(10) == 0) {
				s += escapes[Pick(6)];
			} else {
				s += plain[Pick(static_cast<int>(sizeof(plain)) - 1)];
			}
		}
		return s + quote;
	}

	std::string Integer() {
		static const uint32_t limits[] = {127, 128, 255, 256, 32767, 32768, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
		const uint32_t limit = limits[Pick(10)];
		const uint32_t v = Pick(3) == 0 ? limit : static_cast<uint32_t>(rng()) % (limit + 1ull);
		static const char *const suffixes[] = {"", "", "", "U", "u", "L", "UL", "lu"};
		char buf[64];
		switch (Pick(6)) {
			case 0: std::snprintf(buf, sizeof(buf), "0x%X", v); break;
			case 1: std::snprintf(buf, sizeof(buf), "0%o", v); break;
			case 2: {
				std::string bits = "0b";
				for (int i = 31; i >= 0; i--) {
					if ((v >> i) != 0 || i == 0) {
						bits += static_cast<char>('0' + ((v >> i) & 1));
					}
				}
				return bits + suffixes[Pick(8)];
			}
			default: std::snprintf(buf, sizeof(buf), "%u", v); break;
		}
		return buf + std::string(suffixes[Pick(8)]);
	}

	std::string Float() {
		static const char *const fixed[] = {"2.0", "300.0", "32767.0", "32768.0", "70000.0", "1e10", "1e40", "0.1",
		                                    ".5", "3.", "1e3", "2.5e-3", "123456789.0", "0.0", "1.#INF", "1.#IND",
		                                    "1.#QNAN", "1.#SNAN", "4294967296.0", "2147483648.0"};
		std::string s;
		char buf[64];
		switch (Pick(4)) {
			case 0: s = fixed[Pick(20)]; break;
			case 1: std::snprintf(buf, sizeof(buf), "%d.%d", Pick(100), Pick(1000)); s = buf; break;
			case 2: std::snprintf(buf, sizeof(buf), "%u.%06u", static_cast<unsigned>(rng()), Pick(1000000)); s = buf; break;
			default: std::snprintf(buf, sizeof(buf), "%d.%de%s%d", Pick(10), Pick(100), Pick(2) ? "-" : "+", Pick(12)); s = buf; break;
		}
		// "#" forms take no suffix; an extended suffix has no record form.
		if (s.find('#') == std::string::npos && Pick(3) == 0) {
			s += Pick(2) ? "f" : "F";
		}
		return s;
	}

	std::string Punctuation() {
		const punctuation_s &p = default_punctuations[Pick(54)];
		return p.p;
	}

	std::string Token() {
		switch (Pick(12)) {
			case 0: case 1: case 2: return Name();
			case 3: return Quoted('"', TextLength());
			case 4: return Quoted('\'', Pick(4));
			case 5: case 6: return Integer();
			case 7: case 8: return Float();
			default: return Punctuation();
		}
	}

	std::string Separator() {
		static const char *const separators[] = {" ", " ", "\n", "\t", "\r\n", " /* c\n */ ", " // c\n", "\n\n  "};
		return separators[Pick(8)];
	}

	std::mt19937 rng;
};

// The token the compiled form gives back for a token of the text.
struct Expected {
	int type;
	int subtype;
	std::string text;
	bool number;
	uint32_t intValue;
	double floatValue;
};

Expected Compiled(kaToken t) {
	Expected e{t.type, t.subtype, std::string(t.c_str(), static_cast<size_t>(t.Length())), false, 0, 0.0};
	switch (t.type) {
		case TOKEN_STRING:
		case TOKEN_LITERAL:
		case TOKEN_NAME:
			e.subtype = t.Length();
			break;
		case TOKEN_NUMBER: {
			e.number = true;
			const uint32_t i = t.GetUnsignedIntValue();
			char buf[512];
			if (t.subtype & NUMBER_INTEGER) {
				const bool asUnsigned = (t.subtype & NUMBER_UNSIGNED) || i > 0x7FFFFFFFu;
				std::snprintf(buf, sizeof(buf), asUnsigned ? "%u" : "%d", i);
				e.subtype = asUnsigned ? 0x10043 : 0x10003;
				e.intValue = i;
				e.floatValue = asUnsigned ? static_cast<double>(i) : static_cast<double>(static_cast<int32_t>(i));
			} else {
				const float f = static_cast<float>(t.GetDoubleValue());
				const int32_t si = static_cast<int32_t>(i);
				const bool smallWhole = static_cast<float>(si) == f && si >= -32768 && si <= 32767;
				e.subtype = smallWhole || (t.subtype & NUMBER_SINGLE) ? 0x10182 : 0x10282;
				// A value stored as a float gets its integer from the float itself, as a cast would
				// give it on this processor (out of range and NaN: 0x80000000).
				e.intValue = smallWhole ? i : f > -2147483649.0f && f < 2147483648.0f ? static_cast<uint32_t>(static_cast<int32_t>(f)) : 0x80000000u;
				e.floatValue = f;
				std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(f));
			}
			e.text = buf;
			break;
		}
		default:
			break;
	}
	return e;
}

bool SameDouble(double a, double b) {
	return std::memcmp(&a, &b, sizeof(a)) == 0;
}

class TokenFileReadTest : public LibTest {
protected:
	TokenFileReadTest() : useFs(fs) {}

	// Compiles text as "r/src.txtc" and returns what the compiled form must give back.
	std::vector<Expected> CompileText(const std::string &text, int flags) {
		fs.AddFile("o/src.txt", text);
		{
			kaLexer compiler("o/src.txt", flags | LEXER_WRITE_BINARY);
			kaToken token;
			while (compiler.ReadToken(&token)) {
			}
			EXPECT_FALSE(compiler.HadError());
		}
		const std::string bytes = TokenReadOSFile(fs.OSPath("o/src.txtc"));
		EXPECT_GT(bytes.size(), text.size() / 4) << "the compile was given up";
		// Without a text beside it, only the compiled form can be what is read.
		fs.AddFile("r/src.txtc", bytes);

		std::vector<Expected> expected;
		kaLexer lexer(text.c_str(), static_cast<int>(text.size()), "src", flags);
		kaToken token;
		while (lexer.ReadToken(&token)) {
			expected.push_back(Compiled(token));
		}
		return expected;
	}

	// Reads the compiled form with a token whose every field is stale, and checks each field;
	// n is the count read.
	void ReadAndCompare(const std::vector<Expected> &expected, const std::string &where, size_t &n) {
		Lexer reader("r/src.txt", LEXER_READ_BINARY);
		EXPECT_TRUE(reader.IsLoaded()) << where;
		static const char source[] = "white space";
		kaToken next;
		kaToken token;
		for (n = 0;; n++) {
			// Alternate stale texts in and beyond the inline buffer.
			token = n % 2 != 0 ? "stale" : "a stale text longer than any inline buffer of a string";
			token.type = 99;
			token.subtype = 0x5A5A;
			token.line = 1234;
			token.linesCrossed = 56;
			token.flags = 0x77;
			token.intValue = 0xDEADBEEF;
			token.floatValue = -42.25;
			token.whiteSpaceStart = source;
			token.whiteSpaceEnd = source + 5;
			token.next = &next;
			if (!reader.ReadToken(&token)) {
				break;
			}
			if (n >= expected.size()) {
				ADD_FAILURE() << where << ": more tokens than the text holds";
				break;
			}
			const Expected &e = expected[n];
			const std::string at = where + ", token " + std::to_string(n) + " '" + e.text.substr(0, 40) + "'";
			ASSERT_EQ(token.type, e.type) << at;
			ASSERT_EQ(token.subtype, e.subtype) << at;
			ASSERT_EQ(std::string(token.c_str(), static_cast<size_t>(token.Length())), e.text) << at;
			ASSERT_EQ(token.c_str()[token.Length()], '\0') << at;
			ASSERT_EQ(token.intValue, e.number ? e.intValue : 0xDEADBEEF) << at;
			ASSERT_TRUE(SameDouble(token.floatValue, e.number ? e.floatValue : -42.25)) << at << ": " << token.floatValue;
			// What the compiled form does not hold stays as it was.
			ASSERT_EQ(token.line, 1234) << at;
			ASSERT_EQ(token.linesCrossed, 56) << at;
			ASSERT_EQ(token.flags, 0x77) << at;
			ASSERT_EQ(token.whiteSpaceStart, source) << at;
			ASSERT_EQ(token.whiteSpaceEnd, source + 5) << at;
			ASSERT_EQ(token.next, &next) << at;
		}
		EXPECT_TRUE(reader.EndOfFile()) << where;
		EXPECT_FALSE(reader.ReadToken(&token)) << where << ": the stream stays ended";
	}

	ShapingFileSystem fs;
	ScopedFileSystem useFs;
};

TEST_F(TokenFileReadTest, EveryFieldOfEveryTokenIsWhatTheTextBecomes) {
	const int flagSets[] = {
		LEXER_MULTI_CHAR_LITERALS | LEXER_FLOAT_EXCEPTIONS,
		LEXER_MULTI_CHAR_LITERALS | LEXER_FLOAT_EXCEPTIONS | LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES |
			LEXER_PATH_NAMES,
	};
	// Whole reads, and reads of a few bytes that split every record somewhere.
	const int readSizes[] = {1 << 30, 1, 7, 5000};
	for (uint32_t seed = 1; seed <= 3; seed++) {
		for (const int flags : flagSets) {
			const std::string text = TextGenerator(seed).Make(150000);
			const std::vector<Expected> expected = CompileText(text, flags);
			ASSERT_GT(expected.size(), 3000u);
			for (const int readSize : readSizes) {
				fs.maxRead = readSize;
				const std::string where = "seed " + std::to_string(seed) + ", flags " + std::to_string(flags) +
				                          ", reads of " + std::to_string(readSize);
				size_t n = 0;
				ReadAndCompare(expected, where, n);
				EXPECT_EQ(n, expected.size()) << where;
			}
			fs.maxRead = 1 << 30;
		}
	}
}

TEST_F(TokenFileReadTest, ALengthThatLiesEndsTheStreamWithoutReadingPastTheBytes) {
	const std::string text = TextGenerator(7).Make(20000);
	const std::vector<Expected> expected = CompileText(text, LEXER_MULTI_CHAR_LITERALS | LEXER_FLOAT_EXCEPTIONS);
	// Longer than the bytes: every token, then the end. Shorter: the tokens before the cut, with
	// the record the cut falls in dropped.
	const struct {
		int delta;
		size_t fewestTokens;
	} cases[] = {
		{1, expected.size()},
		{1 << 28, expected.size()},
		{-1, expected.size() - 1},
		{-40, expected.size() - 40},
	};
	for (const auto &c : cases) {
		fs.lengthDelta = c.delta;
		const std::string where = "length off by " + std::to_string(c.delta);
		size_t n = 0;
		ReadAndCompare(expected, where, n);
		EXPECT_GE(n, c.fewestTokens) << where;
		EXPECT_LE(n, expected.size()) << where;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
