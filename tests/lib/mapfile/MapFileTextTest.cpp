// The map writer's number text and the reader's number values against the C library: every float
// the writer can meet must print as printf("%.10f") trimmed, and every number text must read as the
// lexer's generic token path reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/files/File_Memory.h"
#include "lib/mapfile/MapFile.h"
#include "support/FakeCommon.h"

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

} // namespace
