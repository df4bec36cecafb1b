/*
 * Checks table declarations: how their text is read, what they store and what a lookup returns.
 * Most tests parse a text straight into a table that lies outside the manager's lists, and one
 * goes through files and the manager. The stored list ends with a copy of the first value, which
 * lets a wrapping lookup interpolate past the last one. Lookups are tested with hand-picked edge
 * cases and then with random ones compared against a Python script. The fixture starts the manager
 * before any table is made and destroys its tables before the shared teardown.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "support/DeclFixture.h"
#include "support/SlotOf.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Converting an infinity, a NaN or a huge float to int is undefined in C++, so a lookup has to
// deal with such indexes before it converts. These two values feed those cases.
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Matches a part of a warning, since those from files carry the file name and line in front of the
// reason.
bool TableAnyWarningHas(const std::vector<std::string> &warnings, const std::string &part) {
	for (const std::string &w : warnings) {
		if (w.find(part) != std::string::npos) {
			return true;
		}
	}
	return false;
}

// The game module calls tables by slot: the base class's operations where kaDecl has them, the
// lookup right after them.
TEST(DeclTableSlots, KeepTheBaseOrderAndEndWithTheLookup) {
	// The casts choose between the two overloads of Parse, whose address is ambiguous without
	// them.
	typedef bool (kaDecl::*parse2_t)(const char *, const int);
	typedef bool (kaDecl::*parse3_t)(const char *, const int, bool);
	EXPECT_EQ(SlotOf(static_cast<parse2_t>(&kaDeclTable::Parse)), SlotOf(static_cast<parse2_t>(&kaDecl::Parse)));
	EXPECT_EQ(SlotOf(static_cast<parse3_t>(&kaDeclTable::Parse)), SlotOf(static_cast<parse3_t>(&kaDecl::Parse)));
	EXPECT_EQ(SlotOf(&kaDeclTable::DefaultDefinition), SlotOf(&kaDecl::DefaultDefinition));
	EXPECT_EQ(SlotOf(&kaDeclTable::FreeData), SlotOf(&kaDecl::FreeData));
	EXPECT_EQ(SlotOf(&kaDeclTable::Size), SlotOf(&kaDecl::Size));
	EXPECT_EQ(SlotOf(&kaDeclTable::RebuildTextSource), SlotOf(&kaDecl::RebuildTextSource));
	EXPECT_EQ(SlotOf(&kaDeclTable::Validate), SlotOf(&kaDecl::Validate));
	EXPECT_EQ(SlotOf(&kaDeclTable::TableLookup), SlotOf(&kaDecl::Validate) + 1);
}

class DeclTableTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// Tables are allocated through the manager, so it has to run before the first call of
		// Table. The messages of its start are then cleared.
		declManagerLocal.Init();
		Common().Clear();
	}
	void TearDown() override {
		// These tables are in none of the manager's lists, so they are destroyed here, while the
		// manager still runs. The record pointer is read first because it is reached through the
		// table. The table's data goes next, then the table and last its record.
		for (kaDeclTable *table : made) {
			kaDeclBase *record = table->base;
			table->FreeData();
			delete table;
			delete record;
		}
		DeclFixture::TearDown();
	}

	// A table of its own record, outside the manager's lists, parsed from the text.
	kaDeclTable *Table(const std::string &text, bool *parsed = nullptr) {
		kaDeclTable *table = static_cast<kaDeclTable *>(declManagerLocal.AllocateDecl(DECL_TABLE));
		// Noted before parsing, so the table is cleaned up whatever the text does.
		made.push_back(table);
		// Calls the table's own Parse and not the record's. A successful parse therefore leaves
		// the record's state as unparsed.
		const bool ok = table->Parse(text.c_str(), static_cast<int>(text.size()));
		if (parsed != nullptr) {
			*parsed = ok;
		}
		return table;
	}

	// Includes the copy at the end: a text with three values gives four here.
	static std::vector<float> Stored(const kaDeclTable *table) {
		std::vector<float> values;
		for (int i = 0; i < table->NumValues(); i++) {
			values.push_back(table->GetValue(i));
		}
		return values;
	}

	// Owns the tables and, through them, their records until TearDown.
	std::vector<kaDeclTable *> made;
};

TEST_F(DeclTableTest, ReadsItsSyntaxAndDefaultsOnEveryFault) {
	// Several groups are joined into one list, so { 1 } { 2, 3 } is stored as 1, 2, 3 and the copy
	// 1. Reading stops at the brace that closes the table, and a missing one is accepted once the
	// values are complete. A fault throws away everything read so far, flags included: the row
	// with "wobble" ends without clamp and with the default values 0 and 0.
	const struct {
		const char *text;
		bool parsed;
		std::vector<float> stored;
		bool clamp;
		bool snap;
		const char *warning; // nullptr: none
	} cases[] = {
	    {"{ clamp { 0, 0.5, 1 } }", true, {0, 0.5f, 1, 0}, true, false, nullptr},
	    {"{ snap { 1 } { 2, 3 } }", true, {1, 2, 3, 1}, false, true, nullptr},
	    // Everything before the first brace is passed over; words are case-insensitive.
	    {"table t1 { SNAP Clamp { -2, 5 } }", true, {-2, 5, -2}, true, true, nullptr},
	    {"{ { 4 } }", true, {4, 4}, false, false, nullptr},
	    {"{ { 1 } } { { 9 } }", true, {1, 1}, false, false, nullptr},
	    {"{ { 7 } ", true, {7, 7}, false, false, nullptr},
	    {"{ { 1 2 } }", false, {0, 0}, false, false, "expected comma or brace"},
	    {"{ { 1, 2", false, {0, 0}, false, false, "expected comma or brace"},
	    {"{ clamp wobble { 1 } }", false, {0, 0}, false, false, "unknown token 'wobble'"},
	    {"{ { 1, x } }", false, {0, 0}, false, false, "expected float value, found 'x'"},
	    {"{ { 1, - x } }", false, {0, 0}, false, false, "expected a number"},
	    {"{ { 1,", false, {0, 0}, false, false, "couldn't read expected floating point number"},
	    {"{ snap }", false, {0, 0}, false, false, "table 'unnamed' has no values"},
	    {"", false, {0, 0}, false, false, "has no values"},
	    {"{ } } }", false, {0, 0}, false, false, "has no values"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		bool parsed = false;
		const kaDeclTable *table = Table(c.text, &parsed);
		EXPECT_EQ(parsed, c.parsed) << c.text;
		EXPECT_EQ(Stored(table), c.stored) << c.text;
		EXPECT_EQ(table->IsClamped(), c.clamp) << c.text;
		EXPECT_EQ(table->IsSnapped(), c.snap) << c.text;
		// A fault moves the record to the default state even when Parse is called directly.
		EXPECT_EQ(table->GetState(), c.parsed ? DECL_STATE_UNPARSED : DECL_STATE_DEFAULTED) << c.text;
		if (c.warning != nullptr) {
			EXPECT_TRUE(TableAnyWarningHas(Common().warnings, c.warning)) << c.text << "\n" << Common().Output();
		} else {
			EXPECT_TRUE(Common().warnings.empty()) << c.text << "\n" << Common().Output();
		}
	}
}

TEST_F(DeclTableTest, RangeLeavesOutTheCopyAndFreeDataResets) {
	kaDeclTable *table = Table("{ clamp snap { 3, -1.5, 8, 2 } }");
	EXPECT_EQ(table->GetLowestValue(), -1.5f);
	EXPECT_EQ(table->GetHighestValue(), 8.0f);

	// Seventeen values and the copy take two steps of sixteen slots.
	std::string text = "{ {";
	// The values 0 to 16 and the copy make 18 floats. Storage grows by 16, so room for 32 is
	// reported, not for 18.
	for (int i = 0; i < 17; i++) {
		text += (i > 0 ? ", " : " ") + std::to_string(i);
	}
	table = Table(text + " } }");
	EXPECT_EQ(table->NumValues(), 18);
	EXPECT_EQ(table->Size(), sizeof(kaDeclTable) + 32 * sizeof(float));

	table->FreeData();
	EXPECT_EQ(table->NumValues(), 0);
	EXPECT_EQ(table->Size(), sizeof(kaDeclTable));
	EXPECT_FALSE(table->IsClamped());
	// With no values the range is inside out: the lowest is above the highest. Code that uses the
	// range can't take it as valid for an empty table.
	EXPECT_EQ(table->GetLowestValue(), 1e30f);
	EXPECT_EQ(table->GetHighestValue(), -1e30f);
	// An empty table gives 1, as a table with a single value does.
	EXPECT_EQ(table->TableLookup(0.5f), 1.0f);
}

TEST_F(DeclTableTest, LookupEdgeCases) {
	// Wrapping scales the index by the number of values. For { 1, 2 } the index -0.25 counts as
	// 0.75, which lands at 1.5, halfway between 2 and the copy 1, and gives 1.5. Clamping scales
	// by one less, so index 1 hits the last value exactly. Snapping drops the fraction: 0.74 of
	// four values is 2.96, which reads entry 2, the value 3. A single value is not looked up at
	// all and gives 1, whatever it is.
	const struct {
		const char *text;
		float index;
		float expected;
	} cases[] = {
	    // One value: every index, both modes.
	    {"{ { 5 } }", 0.0f, 1.0f},
	    {"{ { 5 } }", 0.7f, 1.0f},
	    {"{ clamp { 5 } }", -3.0f, 1.0f},
	    {"{ clamp { 5 } }", nan, 1.0f},
	    // Wrapping.
	    {"{ { 1, 2 } }", 0.0f, 1.0f},
	    {"{ { 1, 2 } }", 0.25f, 1.5f},
	    {"{ { 1, 2 } }", 0.5f, 2.0f},
	    {"{ { 1, 2 } }", 1.0f, 1.0f},
	    {"{ { 1, 2 } }", -0.25f, 1.5f},
	    {"{ { 1, 2 } }", 2.75f, 1.5f},
	    // Clamped.
	    {"{ clamp { 1, 2 } }", 1.0f, 2.0f},
	    {"{ clamp { 1, 2 } }", 7.0f, 2.0f},
	    {"{ clamp { 1, 2 } }", 0.0f, 1.0f},
	    {"{ clamp { 1, 2 } }", -2.0f, 1.0f},
	    {"{ clamp { 1, 2 } }", 0.5f, 1.5f},
	    // Snapped.
	    {"{ snap { 1, 2, 3, 4 } }", 0.74f, 3.0f},
	    {"{ { 1, 2, 3, 4 } }", 0.5f, 3.0f},
	    {"{ snap clamp { 1, 2, 3, 4 } }", 0.9f, 3.0f},
	    // The default definition.
	    {"{ { 0 } }", 0.3f, 1.0f},
	    // Indexes no int holds read the first value in wrap mode; NaN reads as index 0.
	    {"{ { 1, 2, 3 } }", nan, 1.0f},
	    {"{ { 1, 2, 3 } }", inf, 1.0f},
	    {"{ { 1, 2, 3 } }", -inf, 1.0f},
	    {"{ { 1, 2, 3 } }", 1e30f, 1.0f},
	    {"{ { 1, 2, 3 } }", -1e30f, 1.0f},
	    {"{ snap { 1, 2, 3 } }", nan, 1.0f},
	    {"{ snap { 1, 2, 3 } }", inf, 1.0f},
	    {"{ snap { 1, 2, 3 } }", -inf, 1.0f},
	    {"{ snap { 1, 2, 3 } }", 1e30f, 1.0f},
	    {"{ clamp { 1, 2, 3 } }", nan, 1.0f},
	    {"{ clamp { 1, 2, 3 } }", inf, 3.0f},
	    {"{ clamp { 1, 2, 3 } }", -inf, 1.0f},
	    {"{ clamp { 1, 2, 3 } }", 1e30f, 3.0f},
	    {"{ clamp { 1, 2, 3 } }", -1e30f, 1.0f},
	    {"{ clamp snap { 1, 2, 3 } }", nan, 1.0f},
	    {"{ clamp snap { 1, 2, 3 } }", 1e30f, 3.0f},
	};
	for (const auto &c : cases) {
		const kaDeclTable *table = Table(c.text);
		// Exact comparison works because the interpolated rows use fractions such as 0.25, which a
		// float holds without rounding.
		EXPECT_EQ(table->TableLookup(c.index), c.expected) << c.text << " at " << c.index;
	}
}

TEST_F(DeclTableTest, LookupsMatchThePythonModel) {
	// The fixed seed makes a failure repeatable with the same standard library.
	std::mt19937 random(20261218u);
	std::uniform_real_distribution<float> valueOf(-10.0f, 10.0f);
	std::uniform_real_distribution<float> indexOf(-3.0f, 3.0f);
	// Starts at one so that the special case of a single value is drawn too.
	std::uniform_int_distribution<int> lengthOf(1, 12);
	const int tablesPerMode = 25;
	const int lookupsPerMode = 10000;

	std::vector<const kaDeclTable *> tables;
	std::string cases;
	char number[32];
	// Bit 0 of the mode means clamp and bit 1 means snap, so mode 3 has both. The 25 tables of a
	// mode lie next to each other in the list, which the lookups below rely on.
	for (int mode = 0; mode < 4; mode++) {
		for (int t = 0; t < tablesPerMode; t++) {
			std::string text = "{ ";
			text += (mode & 1) != 0 ? "clamp " : "";
			text += (mode & 2) != 0 ? "snap " : "";
			text += "{";
			const int length = lengthOf(random);
			for (int i = 0; i < length; i++) {
				std::snprintf(number, sizeof(number), "%s %.6f", i > 0 ? "," : "", valueOf(random));
				text += number;
			}
			bool parsed = false;
			const kaDeclTable *table = Table(text + " } }", &parsed);
			ASSERT_TRUE(parsed) << text;
			tables.push_back(table);
			cases += std::string("t ") + ((mode & 1) != 0 ? "1" : "0") + ((mode & 2) != 0 ? " 1" : " 0");
			// The script gets the stored floats with the copy, not the six decimals of the text.
			// Nine significant digits bring a float back exactly, so both sides work from the same
			// numbers.
			for (int i = 0; i < table->NumValues(); i++) {
				std::snprintf(number, sizeof(number), " %.9g", table->GetValue(i));
				cases += number;
			}
			cases += "\n";
		}
	}
	struct Lookup {
		int table;
		float index;
	};
	std::vector<Lookup> lookups;
	for (int mode = 0; mode < 4; mode++) {
		for (int i = 0; i < lookupsPerMode; i++) {
			// Picks a table of the current mode: mode 2 draws from 50 to 74.
			std::uniform_int_distribution<int> tableOf(mode * tablesPerMode, (mode + 1) * tablesPerMode - 1);
			// Braced initialisers are evaluated from left to right, so the two draws happen in a
			// fixed order.
			Lookup q = {tableOf(random), indexOf(random)};
			// Every fortieth index sits exactly on a knot, where the integer part decides.
			if (i % 40 == 0) {
				// Takes the copy off the count. At i = 40 the numerator is 40 % 7 - 3 = 2, so a
				// table of four values is asked at 0.5. The numerators run from -3 to 3, which
				// also reaches indexes outside 0 to 1.
				const int domain = tables[static_cast<size_t>(q.table)]->NumValues() - 1;
				q.index = static_cast<float>(i % 7 - 3) / static_cast<float>(domain > 1 ? domain : 1);
			}
			lookups.push_back(q);
			std::snprintf(number, sizeof(number), " %.9g", q.index);
			// The number in the line is the table's place in the order of the "t" lines.
			cases += "q " + std::to_string(q.table) + number + "\n";
		}
	}
	const std::string file = tmp.Write("table_cases.txt", cases);

	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/decls/table_lookup.py", {file});
	ASSERT_EQ(run.status, 0) << run.out;
	std::vector<float> expected;
	size_t at = 0;
	// Reads one number per line, passes over empty lines and accepts a last line without a
	// newline.
	while (at < run.out.size()) {
		size_t end = run.out.find('\n', at);
		if (end == std::string::npos) {
			end = run.out.size();
		}
		if (end > at) {
			expected.push_back(std::stof(run.out.substr(at, end - at)));
		}
		at = end + 1;
	}
	// Results and lookups are matched by position, so their counts must agree before any are
	// compared.
	ASSERT_EQ(expected.size(), lookups.size());
	int mismatches = 0;
	for (size_t i = 0; i < lookups.size(); i++) {
		const float got = tables[static_cast<size_t>(lookups[i].table)]->TableLookup(lookups[i].index);
		// Written as a negated "less or equal" so that a NaN result counts as a mismatch. The
		// counter goes up for each mismatch, but only the first ten are printed.
		if (!(std::fabs(got - expected[i]) <= 1e-6f) && ++mismatches <= 10) {
			ADD_FAILURE() << "table " << lookups[i].table << " at " << lookups[i].index << ": " << got << " vs "
			              << expected[i];
		}
	}
	EXPECT_EQ(mismatches, 0);
}

TEST_F(DeclTableTest, ValidateIsATrialParse) {
	// Taken before any table is made, so the later comparison covers both the allocation in Table
	// and the trial parses.
	const int before = declManagerLocal.GetNumDecls(DECL_TABLE);
	const kaDeclTable *table = Table("{ { 1 } }");
	kaStr errors = "untouched";
	// The lengths are character counts without the terminator and must follow any change to the
	// texts.
	EXPECT_TRUE(table->Validate("{ clamp { 1, 2 } }", 18, errors));
	EXPECT_FALSE(table->Validate("{ { 1 2 } }", 11, errors));
	EXPECT_FALSE(table->Validate("{ }", 3, errors));
	EXPECT_STREQ(errors.c_str(), "untouched");
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_TABLE), before);
	// The table itself keeps what it held.
	EXPECT_EQ(Stored(table), (std::vector<float>{1, 1}));
}

TEST_F(DeclTableTest, FileTablesAreFoundParsedAndWarnWithTheirFileAndLine) {
	// Parsers count lines from where the declaration's span starts; here that is the brace's line.
	Put("materials/tables.mtr",
	    "table broken {\n"
	    "\t{ 1\n"
	    "\t2 }\n"
	    "}\n"
	    "table ramp { clamp { 0, 10 } }\n");
	// SetUp started the manager before the file was written, so it is restarted to pick the file
	// up.
	declManagerLocal.Shutdown();
	declManagerLocal.Init();
	Common().Clear();

	const kaDeclTable *ramp = declManagerLocal.FindTable("ramp", false);
	ASSERT_NE(ramp, nullptr);
	EXPECT_EQ(ramp->GetState(), DECL_STATE_PARSED);
	// Clamping scales by one step between two values: 0.25 of the way from 0 to 10 is 2.5.
	EXPECT_EQ(ramp->TableLookup(0.25f), 2.5f);
	// The faulty table is in the same file but has not been asked for. The lack of warnings shows
	// that a declaration is parsed on its lookup, so this check has to come before the next one.
	EXPECT_TRUE(Common().warnings.empty()) << Common().Output();

	const kaDeclTable *broken = declManagerLocal.FindTable("broken", false);
	ASSERT_NE(broken, nullptr);
	EXPECT_EQ(broken->GetState(), DECL_STATE_DEFAULTED);
	EXPECT_EQ(broken->TableLookup(0.25f), 1.0f);
	// The 2 on the third line stands where a comma or brace was due.
	EXPECT_TRUE(TableAnyWarningHas(Common().warnings, "materials/tables.mtr, line 3: expected comma or brace"))
	    << ::testing::PrintToString(Common().warnings);

	// A missing table with makeDefault is a defaulted one.
	const kaDeclTable *missing = declManagerLocal.FindTable("nowhere");
	ASSERT_NE(missing, nullptr);
	EXPECT_EQ(missing->GetState(), DECL_STATE_DEFAULTED);
	// The default definition holds one zero and its copy.
	EXPECT_EQ(missing->NumValues(), 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
