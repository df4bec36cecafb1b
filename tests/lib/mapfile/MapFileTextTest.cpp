// The map writer's number text and the reader's number values against the C library: every float
// the writer can meet must print as printf("%.10f") trimmed, and every number text must read as the
// lexer's generic token path reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/files/File_Memory.h"
#include "lib/mapfile/MapFile.h"
#include "lib/text/Lexer.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class MapFileText : public LibTest {};

// The writer's text as it was first written: printf, then trailing zeros and point removed.
std::string PrintfText(float value) {
	char out[128];
	int len = snprintf(out, sizeof(out), "%.10f", static_cast<double>(value));
	if (strchr(out, '.') != nullptr) {
		while (len > 0 && out[len - 1] == '0') {
			len--;
		}
		if (len > 0 && out[len - 1] == '.') {
			len--;
		}
		out[len] = '\0';
	}
	return out;
}

float FromBits(uint32_t bits) {
	float f;
	std::memcpy(&f, &bits, sizeof(f));
	return f;
}

std::string FloatText(float value) {
	char out[64];
	const int len = kaMapFile::FloatToText(value, out, sizeof(out));
	EXPECT_EQ(len, static_cast<int>(strlen(out)));
	return out;
}

TEST_F(MapFileText, MatchesPrintfOnSpecialAndRandomFloats) {
	std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 64.0f, 0.03125f, 0.5f, 1.0f / 3.0f, -2.0f / 3.0f,
	                             1e-11f, -1e-11f, 5e-11f, -5e-11f, 4.9999997e-11f, 5.0000004e-11f, 1e-10f, 1.5e-10f,
	                             0.1f, 0.7f, 123456.789f, 16777216.0f, 16777217.0f, 2147483648.0f, 4294967296.0f,
	                             1.8446744e19f, 3.4028235e38f, -3.4028235e38f,
	                             std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
	                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
	                             std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
	// Exact ties at the tenth decimal, both parities, and their neighbours.
	for (int n = 11; n <= 24; n++) {
		for (int k = 1; k < 64; k += 2) {
			const float tie = std::ldexp(static_cast<float>(k), -n);
			values.push_back(tie);
			values.push_back(-tie);
			values.push_back(std::nextafter(tie, 0.0f));
			values.push_back(std::nextafter(tie, 1.0f));
			values.push_back(tie + 1024.0f);
		}
	}
	std::mt19937 rng(20261218);
	// Every exponent, through the raw bits.
	for (int i = 0; i < 400000; i++) {
		values.push_back(FromBits(static_cast<uint32_t>(rng())));
	}
	// The range maps live in: grid values, integers, and arbitrary values near them.
	std::uniform_int_distribution<int> grid(-131072 * 64, 131072 * 64);
	std::uniform_real_distribution<float> near(-70000.0f, 70000.0f);
	for (int i = 0; i < 200000; i++) {
		values.push_back(static_cast<float>(grid(rng)) / 64.0f);
		values.push_back(static_cast<float>(grid(rng) / 64));
		values.push_back(near(rng));
		values.push_back(near(rng) * 1e-6f);
	}
	int mismatches = 0;
	for (float v : values) {
		const std::string expected = PrintfText(v);
		const std::string got = FloatText(v);
		if (got != expected && ++mismatches <= 10) {
			ADD_FAILURE() << "bits 0x" << std::hex << [&] {
				uint32_t b;
				std::memcpy(&b, &v, sizeof(b));
				return b;
			}() << std::dec << ": printf '" << expected << "', writer '" << got << "'";
		}
	}
	EXPECT_EQ(mismatches, 0);
}

TEST_F(MapFileText, ShortBufferGivesEmptyTextAsPrintfWouldNotFit) {
	// The untrimmed "%.10f" text must fit: "0.5000000000" is 12 bytes plus the zero.
	struct Case {
		float value;
		int size;
		const char *text;
	};
	const Case cases[] = {
		{0.5f, 13, "0.5"}, {0.5f, 12, ""}, {-0.0f, 14, "-0"}, {-0.0f, 13, ""},
		{3.4028235e38f, 51, "340282346638528859811704183484516925440"}, {3.4028235e38f, 50, ""},
	};
	for (const Case &c : cases) {
		char out[64];
		memset(out, 'x', sizeof(out));
		EXPECT_EQ(kaMapFile::FloatToText(c.value, out, c.size), static_cast<int>(strlen(c.text)));
		EXPECT_STREQ(out, c.text) << c.value << " into " << c.size;
	}
	char one = 'x';
	EXPECT_EQ(kaMapFile::FloatToText(1.0f, &one, 1), 0);
	EXPECT_EQ(one, '\0');
	EXPECT_EQ(kaMapFile::FloatToText(1.0f, nullptr, 64), 0);
}

// The writer gathers text before handing it to the file: pieces larger than what it gathers, and
// integers at their limits, must come out as the format says.
TEST_F(MapFileText, EntityWithLongValuesAndExtremeCountsIsWrittenWhole) {
	kaMapEntity ent;
	const std::string longValue(40000, 'v');
	ent.epairs.Set("classname", "func_static");
	ent.epairs.Set("long", longValue.c_str());
	kaMapPatch *patch = new kaMapPatch(1, 1);
	patch->SetSize(1, 1);
	patch->SetMaterial(std::string(20000, 'm').c_str());
	patch->SetHorzSubdivisions(std::numeric_limits<int>::min());
	patch->SetVertSubdivisions(std::numeric_limits<int>::max());
	patch->SetExplicitlySubdivided(true);
	patch->verts[0].xyz.Set(-0.0f, 1.0f / 3.0f, 1e30f);
	patch->verts[0].st.Set(0.03125f, -64.0f);
	ent.AddPrimitive(patch);

	kaFile_Memory out("long.map");
	ASSERT_TRUE(ent.Write(&out, -7));
	const std::string expected = "// entity -7\n{\n\"classname\" \"func_static\"\n\"long\" \"" + longValue +
	                             "\"\n// primitive 0\n{\n patchDef3\n {\n  \"" + std::string(20000, 'm') +
	                             "\"\n  ( 1 1 -2147483648 2147483647 0 0 0 )\n  (\n   (  ( -0 0.3333333433 " +
	                             PrintfText(1e30f) + " 0.03125 -64 ) )\n  )\n }\n}\n}\n";
	EXPECT_EQ(std::string(out.GetDataPtr(), out.Length()), expected);
}

// A lexer with its own copy of the default punctuation reads every token the general way, so it is
// the reference for what the map reader's number and bracket reads must give.
std::vector<punctuation_s> CopiedDefaultPunctuation() {
	std::vector<punctuation_s> list;
	for (int i = 0; default_punctuations[i].p != nullptr; i++) {
		list.push_back(default_punctuations[i]);
	}
	list.push_back({nullptr, 0});
	return list;
}

// Number texts of every form the lexer knows, well-formed or not, among the separators a map can
// hold between them.
std::string RandomNumberSoup(std::mt19937 &rng, int items) {
	static const char *const fixed[] = {
		"0", "00", "007", "08", "0.5", ".5", "5.", ".", "-", "- 7", "--3", "-=", "->", "-.25", "1e5", "1.5e-3",
		"2e", "1E5", "1.#INF", "1.#IND", "1.#QNAN", "1.2.3", "0x1F", "0b101", "1.5f", "2L", "3u", "9_", "12ab",
		"4294967296", "4294967297.5", "123456789012345678901234.5", "0.000000000000000000000001", "(", ")",
		"{", "}", "\"text\"", "name", "-\"q\"", "1.5)", "7)", "3,", "8#", "1/2", "5.5.", "\xC0", "65536.125",
	};
	static const char *const separators[] = {" ", " ", " ", "\n", "\t", "\r\n", "", "/* c */", "// line\n",
	                                         "/*\n*/", " \x01 "};
	std::uniform_int_distribution<int> pick(0, 3);
	std::uniform_int_distribution<int> digits(0, 18);
	std::string text;
	for (int i = 0; i < items; i++) {
		switch (pick(rng)) {
			case 0:
				text += fixed[rng() % (sizeof(fixed) / sizeof(fixed[0]))];
				break;
			default: {
				if (rng() % 3 == 0) {
					text += rng() % 2 == 0 ? "-" : "- ";
				}
				const int whole = digits(rng);
				for (int d = 0; d < whole; d++) {
					text += static_cast<char>('0' + rng() % 10);
				}
				if (whole == 0 || rng() % 3 != 0) {
					text += '.';
					const int frac = digits(rng) + (whole == 0 ? 1 : 0);
					for (int d = 0; d < frac; d++) {
						text += static_cast<char>('0' + rng() % 10);
					}
				}
				break;
			}
		}
		text += separators[rng() % (sizeof(separators) / sizeof(separators[0]))];
	}
	return text;
}

// Everything a caller can see after each typed read: what it returned, where the lexer stands,
// and what it reported.
std::vector<std::string> ReadTrace(const std::vector<char> &bytes, bool reference, std::vector<std::string> &warnings) {
	const std::vector<punctuation_s> copied = CopiedDefaultPunctuation();
	kaLexer lex(bytes.data(), static_cast<int>(bytes.size()), "soup", MAPFILE_LEXER_FLAGS | LEXER_NO_FATAL_ERRORS);
	if (reference) {
		lex.SetPunctuations(copied.data());
	}
	warnings.clear();
	std::vector<std::string> trace;
	for (int step = 0; !lex.EndOfFile() && step < 20000; step++) {
		char line[256];
		switch (step % 5) {
			case 0:
			case 1: {
				bool bad = false;
				const float f = lex.ParseFloat(&bad);
				uint32_t b;
				std::memcpy(&b, &f, sizeof(b));
				snprintf(line, sizeof(line), "float %08x %d", b, bad ? 1 : 0);
				break;
			}
			case 2: {
				float m[3] = {1.0f, 2.0f, 3.0f};
				const bool ok = lex.Parse1DMatrix(3, m);
				uint32_t b[3];
				std::memcpy(b, m, sizeof(b));
				snprintf(line, sizeof(line), "matrix %d %08x %08x %08x", ok ? 1 : 0, b[0], b[1], b[2]);
				break;
			}
			case 3:
				snprintf(line, sizeof(line), "expect %d", lex.ExpectTokenString(step % 2 == 0 ? "(" : ")") ? 1 : 0);
				break;
			default: {
				kaToken token;
				const bool ok = lex.ReadToken(&token);
				snprintf(line, sizeof(line), "token %d %d '%s' %d", ok ? 1 : 0, token.type, token.c_str(),
				         token.linesCrossed);
				break;
			}
		}
		kaStr white;
		lex.GetLastWhiteSpace(white);
		trace.push_back(std::string(line) + " @" + std::to_string(lex.GetFileOffset()) + " line " +
		                std::to_string(lex.GetLineNum()) + " ws '" + white.c_str() + "' err " +
		                std::to_string(lex.HadError() ? 1 : 0));
	}
	return trace;
}

TEST_F(MapFileText, NumbersAndBracketsReadAsTheGeneralTokenPathReadsThem) {
	std::mt19937 rng(4711);
	for (int round = 0; round < 300; round++) {
		const std::string text = RandomNumberSoup(rng, 60);
		// Cut anywhere, without a terminating zero: the reads must stop at the end of the buffer.
		const size_t length = round % 3 == 0 ? rng() % (text.size() + 1) : text.size();
		const std::vector<char> bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));

		const std::vector<std::string> reference = ReadTrace(bytes, true, Common().warnings);
		const std::vector<std::string> referenceWarnings = Common().warnings;
		const std::vector<std::string> fast = ReadTrace(bytes, false, Common().warnings);
		ASSERT_EQ(fast, reference) << "text: " << std::string(bytes.begin(), bytes.end());
		ASSERT_EQ(Common().warnings, referenceWarnings) << "text: " << std::string(bytes.begin(), bytes.end());
	}
}

// Decimal texts whose float depends on the last bits of the double sum: midpoints between
// neighbouring floats, written with many digits, and grid values of every length.
TEST_F(MapFileText, DecimalValuesMatchTheTokenPathNearRoundingBoundaries) {
	std::mt19937 rng(99);
	std::uniform_real_distribution<float> range(-40000.0f, 40000.0f);
	std::string text;
	char buf[96];
	for (int i = 0; i < 300000; i++) {
		const float f = range(rng) * (i % 4 == 0 ? 1e-4f : 1.0f);
		const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e9f))) / 2.0;
		snprintf(buf, sizeof(buf), "%.*f ", static_cast<int>(rng() % 22), mid);
		text += buf;
		snprintf(buf, sizeof(buf), "%.9g\n", static_cast<double>(f));
		text += buf;
		snprintf(buf, sizeof(buf), "%ld.%06ld ", static_cast<long>(rng() % 100000000), static_cast<long>(rng() % 1000000));
		text += buf;
	}
	text.pop_back();
	const std::vector<punctuation_s> copied = CopiedDefaultPunctuation();
	kaLexer fast(text.data(), static_cast<int>(text.size()), "fast", MAPFILE_LEXER_FLAGS);
	kaLexer reference(text.data(), static_cast<int>(text.size()), "reference", MAPFILE_LEXER_FLAGS);
	reference.SetPunctuations(copied.data());
	int compared = 0;
	int mismatches = 0;
	while (!reference.EndOfFile()) {
		const float want = reference.ParseFloat();
		const float got = fast.ParseFloat();
		uint32_t a, b;
		std::memcpy(&a, &want, sizeof(a));
		std::memcpy(&b, &got, sizeof(b));
		if (a != b && ++mismatches <= 10) {
			ADD_FAILURE() << "at offset " << reference.GetFileOffset() << ": token path " << want << ", read " << got;
		}
		compared++;
	}
	EXPECT_EQ(mismatches, 0);
	EXPECT_EQ(compared, 900000);
	EXPECT_EQ(fast.GetFileOffset(), reference.GetFileOffset());
}

// While a compiled mirror is written, every token read goes into it, typed reads included.
TEST_F(MapFileText, TypedReadsStillFillTheCompiledMirror) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	const std::string text = "( 1 -2.5 .5 ) ( ( 0 7. - 3 ) )\n{ 10 }";
	auto compile = [&](bool typed) {
		fs.AddFile("m/a.map", text);
		{
			kaLexer lex("m/a.map", MAPFILE_LEXER_FLAGS | LEXER_WRITE_BINARY);
			if (typed) {
				float m[6];
				EXPECT_TRUE(lex.Parse1DMatrix(3, m));
				EXPECT_TRUE(lex.Parse2DMatrix(1, 3, m + 3));
				EXPECT_TRUE(lex.ExpectTokenString("{"));
				EXPECT_EQ(lex.ParseFloat(), 10.0f);
				EXPECT_TRUE(lex.ExpectTokenString("}"));
			} else {
				kaToken token;
				while (lex.ReadToken(&token)) {
				}
			}
		}
		std::ifstream in(fs.OSPath("m/a.mapc"), std::ios::binary);
		std::stringstream bytes;
		bytes << in.rdbuf();
		return bytes.str();
	};
	const std::string everyToken = compile(false);
	ASSERT_FALSE(everyToken.empty());
	EXPECT_EQ(compile(true), everyToken);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
