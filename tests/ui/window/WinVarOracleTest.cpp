/*
 * Compares the save records of GUI variables with an independent Python script, once in each
 * direction. In one test the engine fills 2000 random variables, appends their records to a single
 * memory file and gives the script a tab-separated manifest that says what went into each. In the
 * other the script produces the records and the manifest, and the engine reads them back in order.
 * A record is matched to its variable class through the kind name in the manifest line, so lines
 * and records have to stay in step. Floats and strings cross over as hex, so no precision or odd
 * byte is lost on the way.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include "engine/files/File_Memory.h"
#include "lib/dict/Dict.h"
#include "ui/window/WinVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The index is the kind number used by MakeVar, RandomSetText and both tests, and the text is the
// manifest's name for it. A change of order here has to be made in MakeVar's switch too.
const char *const KINDS[] = {"str", "background", "bool", "int", "float", "floatptr", "vec2", "vec4", "rect"};

// Two hex digits per byte keep tabs and newlines out of the manifest. An empty string becomes "-",
// which cannot be mistaken for data because hex output has no dash.
std::string Hex(const std::string &s) {
	if (s.empty()) {
		return "-";
	}
	std::string out;
	char b[3];
	// Taken as unsigned so that byte 0xff prints as "ff"; a negative char would be widened and
	// fill the buffer with the wrong digits.
	for (unsigned char c : s) {
		std::snprintf(b, sizeof(b), "%02x", c);
		out += b;
	}
	return out;
}

// The inverse of Hex: "-" gives the empty string and "4142" gives "AB".
std::string Unhex(const std::string &s) {
	std::string out;
	if (s == "-") {
		return out;
	}
	for (size_t i = 0; i + 1 < s.size(); i += 2) {
		out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
	}
	return out;
}

// Writes each float as its bit pattern, so {1, -2} becomes "3f800000,c0000000". Comparing these
// strings tells -0 from 0, which comparing floats would not.
std::string Bits(const float *v, int n) {
	std::string out;
	char b[16];
	for (int i = 0; i < n; i++) {
		uint32_t u;
		std::memcpy(&u, &v[i], 4);
		std::snprintf(b, sizeof(b), "%s%08x", i > 0 ? "," : "", u);
		out += b;
	}
	return out;
}

// One variable of each kind, a floatptr aliasing a colour of its own.
struct Made {
	std::unique_ptr<kaWinVar> var;
	// Null except for the floatptr kind, where it keeps the colour alive that the variable points
	// into.
	std::unique_ptr<kaWinVec4> owner;
};

Made MakeVar(int kind) {
	Made m;
	switch (kind) {
	case 0: m.var.reset(new kaWinStr); break;
	case 1: m.var.reset(new kaWinBackground); break;
	case 2: m.var.reset(new kaWinBool); break;
	case 3: m.var.reset(new kaWinInt); break;
	case 4: m.var.reset(new kaWinFloat); break;
	case 5: {
		m.owner.reset(new kaWinVec4);
		kaWinFloatPtr *p = new kaWinFloatPtr;
		// The pointer stays valid when m is returned, because moving a unique_ptr does not move
		// the kaWinVec4 it owns.
		p->SetPointer(m.owner->Component(2), m.owner.get());
		m.var.reset(p);
		break;
	}
	case 6: m.var.reset(new kaWinVec2); break;
	case 7: m.var.reset(new kaWinVec4); break;
	default: m.var.reset(new kaWinRectangle); break;
	}
	return m;
}

// Texts that Set sees from scripts: numbers in every form the "%f" and integer prefixes take,
// separators, missing components and trailing junk.
std::string RandomNumberText(std::mt19937 &rng) {
	std::uniform_int_distribution<int> pick(0, 11);
	char b[64];
	switch (pick(rng)) {
	// The cast to int comes before the subtraction because rng() is unsigned; the result runs from
	// -1000 to 1000.
	case 0: std::snprintf(b, sizeof(b), "%d", static_cast<int>(rng() % 2001) - 1000); break;
	case 1: std::snprintf(b, sizeof(b), "%.3f", (static_cast<int>(rng() % 200001) - 100000) / 100.0); break;
	case 2: std::snprintf(b, sizeof(b), "%.2e", (static_cast<int>(rng() % 2001) - 1000) * 1.5e5); break;
	case 3: std::snprintf(b, sizeof(b), "%s", rng() % 2 ? "nan" : "-inf"); break;
	// Above the largest float, about 3.4e38, so this form reaches infinity without spelling it.
	case 4: std::snprintf(b, sizeof(b), "1e39"); break;
	case 5: std::snprintf(b, sizeof(b), "0x1.8p%d", static_cast<int>(rng() % 20)); break;
	case 6: std::snprintf(b, sizeof(b), ".%u", static_cast<unsigned>(rng() % 1000)); break;
	case 7: std::snprintf(b, sizeof(b), "%u.", static_cast<unsigned>(rng() % 1000)); break;
	case 8: std::snprintf(b, sizeof(b), "99999999999"); break;
	case 9: std::snprintf(b, sizeof(b), "+%ux", static_cast<unsigned>(rng() % 50)); break;
	case 10: std::snprintf(b, sizeof(b), "abc"); break;
	default: std::snprintf(b, sizeof(b), "  %d", static_cast<int>(rng() % 9)); break;
	}
	return b;
}

// Kinds 0 and 1 take raw bytes, the others a list of 0 to 5 numbers, which can be fewer or more
// than the variable has components.
std::string RandomSetText(std::mt19937 &rng, int kind) {
	if (kind <= 1) {
		std::string s;
		const int n = static_cast<int>(rng() % 64);
		for (int i = 0; i < n; i++) {
			// The range is 1 to 255: a zero byte would end the C string that Set receives.
			s.push_back(static_cast<char>(1 + rng() % 255));
		}
		return s;
	}
	const int parts = static_cast<int>(rng() % 6);
	const char *sep = rng() % 2 ? "," : (rng() % 2 ? " " : "  ");
	std::string s;
	for (int i = 0; i < parts; i++) {
		if (i > 0) {
			s += sep;
		}
		s += RandomNumberText(rng);
	}
	return s;
}

class WinVarOracleTest : public LibTest {};

// The engine writes 2000 variables set from random texts; the reference checks each text form and
// reads every record back with its own reader and writer.
TEST_F(WinVarOracleTest, ReferenceReadsTheEnginesRecords) {
	ScopedTempDir dir("winvar-oracle");
	ASSERT_FALSE(dir.Path().empty());
	std::mt19937 rng(20270101);
	kaDict dict;
	kaFile_Memory records("records");
	std::ostringstream manifest;
	for (int n = 0; n < 2000; n++) {
		const int kind = static_cast<int>(rng() % 9);
		Made m = MakeVar(kind);
		kaWinVar &var = *m.var;
		var.SetGuiInfo(&dict, "k");
		// Set leaves components that the text does not mention as they were, so the reference has
		// to know the values from before. "-" means that no start value was given.
		std::string prior = "-";
		if (kind == 4 || kind >= 6) {
			float v[4];
			for (float &c : v) {
				// Steps of 1/8 between -1250 and 1250 are exact in a float.
				c = static_cast<float>(static_cast<int>(rng() % 20001) - 10000) / 8.0f;
			}
			if (kind == 4) {
				static_cast<kaWinFloat &>(var) = v[0];
			} else if (kind == 6) {
				static_cast<kaWinVec2 &>(var) = kaVec2(v[0], v[1]);
			} else if (kind == 7) {
				static_cast<kaWinVec4 &>(var) = kaVec4(v[0], v[1], v[2], v[3]);
			} else {
				static_cast<kaWinRectangle &>(var) = kaVec4(v[0], v[1], v[2], v[3]);
			}
			prior = Bits(v, kind == 4 ? 1 : kind == 6 ? 2 : 4);
		}
		const std::string text = RandomSetText(rng, kind);
		var.Set(text.c_str());
		// The text and the dictionary value are taken before SanitizeNonFinite, so the manifest
		// shows what Set itself made of a NaN or an infinity.
		const std::string cstr = var.c_str();
		const kaKeyValue *kv = dict.FindKey("k");
		const std::string stored = kv != nullptr ? kv->Value().c_str() : "";
		// Emptied for each variable, otherwise a value stored by the last one could pass for this
		// one's.
		dict.Clear();
		var.SetEval(rng() % 2 == 1);
		// Must come before the write, which refuses a non-finite value with an exception.
		var.SanitizeNonFinite();
		var.WriteToSaveGame(&records);
		manifest << KINDS[kind] << '\t' << (var.GetEval() ? 1 : 0) << '\t' << prior << '\t' << Hex(text) << '\t'
				 << Hex(cstr) << '\t' << Hex(stored) << '\n';
	}
	// The length is passed along because records contain zero bytes.
	const std::string recordsPath =
		dir.Write("records.bin", std::string(records.GetDataPtr(), static_cast<size_t>(records.Length())));
	const std::string manifestPath = dir.Write("manifest.txt", manifest.str());
	const CommandResult run = RunPythonFile(std::string(velmorTest::fixturesDir) + "/ui/winvar_reference.py",
		{"check", recordsPath, manifestPath});
	EXPECT_EQ(run.status, 0) << run.out;
	// The count is checked as well as the status, so a run that stopped early does not pass.
	EXPECT_EQ(run.out, "checked 2000\n");
}

// The reference writes 2000 records of its own, non-finite floats among them; the engine reads
// each back to the value the reference expects.
TEST_F(WinVarOracleTest, EngineReadsTheReferencesRecords) {
	ScopedTempDir dir("winvar-oracle");
	ASSERT_FALSE(dir.Path().empty());
	const std::string recordsPath = dir.Path() + "/records.bin";
	const std::string manifestPath = dir.Path() + "/manifest.txt";
	const CommandResult run = RunPythonFile(std::string(velmorTest::fixturesDir) + "/ui/winvar_reference.py",
		{"write", "99", "2000", recordsPath, manifestPath});
	ASSERT_EQ(run.status, 0) << run.out;
	const std::string bytes = ReadFileBytes(recordsPath);
	kaFile_Memory file("records", bytes.data(), static_cast<int>(bytes.size()));
	std::istringstream lines(ReadFileBytes(manifestPath));
	std::string line;
	int count = 0;
	// One manifest line goes with one record. The file position carries over, so a record read too
	// short or too long upsets the ones after it.
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string kindName, evalField, value;
		std::getline(fields, kindName, '\t');
		std::getline(fields, evalField, '\t');
		std::getline(fields, value, '\t');
		int kind = 0;
		// Stops at 9 for an unknown name, which the assertion below turns into a failure.
		while (kind < 9 && kindName != KINDS[kind]) {
			kind++;
		}
		ASSERT_LT(kind, 9) << line;
		Made m = MakeVar(kind);
		m.var->ReadFromSaveGame(&file);
		SCOPED_TRACE(std::to_string(count) + ": " + line.substr(0, 80));
		EXPECT_EQ(m.var->GetEval(), evalField == "1");
		switch (kind) {
		case 0:
		case 1: EXPECT_EQ(std::string(m.var->c_str()), Unhex(value)); break;
		case 2: EXPECT_EQ(static_cast<bool>(static_cast<kaWinBool &>(*m.var)), value == "1"); break;
		case 3: EXPECT_EQ(static_cast<int>(static_cast<kaWinInt &>(*m.var)), std::stoi(value)); break;
		case 4: {
			const float f = static_cast<kaWinFloat &>(*m.var);
			EXPECT_EQ(Bits(&f, 1), value);
			break;
		}
		case 6: EXPECT_EQ(Bits(&static_cast<const kaVec2 &>(static_cast<kaWinVec2 &>(*m.var)).x, 2), value); break;
		case 7: EXPECT_EQ(Bits(&static_cast<kaWinVec4 &>(*m.var).ToVec4().x, 4), value); break;
		default: {
			const kaRectangle &r = static_cast<kaWinRectangle &>(*m.var);
			EXPECT_EQ(Bits(r.ToFloatPtr(), 4), value);
			break;
		}
		}
		count++;
	}
	EXPECT_EQ(count, 2000);
	// All bytes were consumed: the last record ended exactly at the end of the file.
	EXPECT_EQ(file.Tell(), file.Length());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
