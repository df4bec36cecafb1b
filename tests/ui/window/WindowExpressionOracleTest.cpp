/*
 * Runs a Python script that writes one tab-separated line for each case: an expression, its times
 * and the expected result bits, the last two as comma-separated lists. Each expression becomes the
 * value of a float named v in a fresh GUI, which is parsed once and then evaluated at each listed
 * time. The bits of v are compared as text with the script's.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Spells a float as the eight lowercase hex digits of its bits, so 1.0f gives "3f800000" and -0
// differs from 0. Every NaN becomes "nan", which leaves its sign and payload out of the
// comparison.
std::string Bits(float f) {
	if (std::isnan(f)) {
		return "nan";
	}
	uint32_t u = 0;
	std::memcpy(&u, &f, sizeof(u));
	char text[16];
	std::snprintf(text, sizeof(text), "%08x", u);
	return text;
}

class WindowExpressionOracleTest : public LibTest {};

// The reference compiles and evaluates 20,000 random expressions by the grammar's rules; the
// engine parses each into a one-window GUI and agrees bit for bit at three times.
TEST_F(WindowExpressionOracleTest, AgreesWithTheReference) {
	ScopedTempDir dir("gui-expr");
	ASSERT_FALSE(dir.Path().empty());
	const std::string out = dir.Path() + "/expressions.txt";
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_expr.py",
		{"write", "235", "20000", out});
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream lines(ReadFileBytes(out));
	std::string line;
	int count = 0;
	int mismatches = 0;
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string expr, times, results;
		std::getline(fields, expr, '\t');
		std::getline(fields, times, '\t');
		std::getline(fields, results, '\t');
		kaUserInterfaceLocal gui;
		gui.SetSourceFile("expr.gui");
		kaWindow *w = new kaWindow(&gui);
		gui.SetDesktop(w);
		const std::string text = "D { definefloat v " + expr + " }";
		kaParser src(text.c_str(), static_cast<int>(text.size()), "expr.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		EXPECT_TRUE(w->Parse(&src, true)) << expr;
		w->SetFlag(WINFLAG_DESKTOP);
		w->FixupParms();
		kaWinVar *v = w->GetWinVarByName("v");
		ASSERT_NE(v, nullptr) << expr;
		std::istringstream t(times), r(results);
		std::string ts, rs;
		while (std::getline(t, ts, ',') && std::getline(r, rs, ',')) {
			gui.SetTime(std::stoi(ts));
			w->EvalRegs(-1, true);
			const std::string got = Bits(v->x());
			// The increment runs only when the texts differ, so all mismatches are counted but no
			// more than ten are printed.
			if (got != rs && mismatches++ < 10) {
				ADD_FAILURE() << expr << " at " << ts << ": engine " << got << ", reference " << rs;
			}
		}
		count++;
	}
	// A short or empty file would give no mismatches, so the number of lines is checked too.
	EXPECT_EQ(count, 20000);
	EXPECT_EQ(mismatches, 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
