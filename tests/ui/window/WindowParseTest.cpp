/*
 * Feeds short GUI texts to the window parser and checks the tree, variables, registers, ops and
 * warnings that come out. Load goes through the loader's steps (parse, mark as desktop, fix up
 * names) and Value adds an evaluation at a chosen time. Warnings pile up in Common() until
 * cleared, so a test that looks for one clears them before loading. The later tests cover restored
 * transition targets and texts that are broken, very deep or very wide.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"

#include "engine/common/Exception.h"

#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// With LEXER_NO_FATAL_ERRORS a broken text ends in a warning and a false result from Parse, which
// the error rows rely on.
const int kGuiFlags =
	LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT;

class WindowParseTest : public LibTest {
protected:
	void SetUp() override { gui.SetSourceFile("test.gui"); }

	// Reads text, a top-level "windowDef" and its body, into the desktop, as the loader does.
	kaWindow *Load(const std::string &text, bool *parsed = nullptr) {
		// The parser is given the text's own length, so text has to outlive src; both last until
		// Load returns.
		kaParser src(text.c_str(), static_cast<int>(text.size()), "test.gui", kGuiFlags);
		kaToken token;
		// Takes the leading "windowDef" off the text, because Parse expects to start at the
		// window's name.
		EXPECT_TRUE(src.ReadToken(&token));
		kaWindow *desktop = new kaWindow(&gui);
		// The GUI has its desktop before the text is read, since a definition inside a child can
		// land on the desktop, as "definevec4" does.
		gui.SetDesktop(desktop);
		const bool ok = desktop->Parse(&src, true);
		if (parsed != nullptr) {
			*parsed = ok;
		}
		// These steps run even after a failed parse, so a test can still examine what was read
		// before the fault.
		desktop->SetFlag(WINFLAG_DESKTOP);
		desktop->FixupParms();
		return desktop;
	}

	// The value of the defined float named v of the desktop after an evaluation at time ms.
	float Value(const std::string &expression, int ms = 0) {
		kaWindow *d = Load("windowDef D { definefloat v " + expression + " }");
		// The time has to be set before EvalRegs, as an expression that names time takes its value
		// during that evaluation.
		gui.SetTime(ms);
		d->EvalRegs(-1, true);
		kaWinVar *v = d->GetWinVarByName("v");
		// This number stands for "v was never defined"; no row expects it, so a missing variable
		// shows up as a wrong result.
		return v != nullptr ? v->x() : -12345.0f;
	}

	// Compares bits, so -0 and 0 differ, but takes any two NaNs as equal whatever their payload.
	static bool Same(float a, float b) {
		return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(a)) == 0;
	}

	// No op of the tree still carries a name to resolve.
	static int UnresolvedOps(kaWindow *w) {
		// An op whose b is -2 still waits for its name. The count includes all nested children,
		// and after FixupParms it should be 0.
		int n = 0;
		for (int i = 0; i < w->ops.Num(); i++) {
			n += w->ops[i].b == -2 ? 1 : 0;
		}
		for (int i = 0; i < w->children.Num(); i++) {
			n += UnresolvedOps(w->children[i]);
		}
		return n;
	}

	kaUserInterfaceLocal gui;
};

TEST_F(WindowParseTest, ExpressionRules) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Operators of equal rank group from the right: 10 - 4 - 3 is 10 - (4 - 3) = 9, and 8 / 4 / 2
	// is 8 / (4 / 2) = 4. Parentheses restore the usual reading, as in ( 10 - 4 ) - 3 = 3.
	// Multiplication still binds tighter than addition.
	const struct {
		const char *expression;
		// In milliseconds. It matters beyond the rows that name time: a "?" without its ":" yields
		// the time when the condition is false, so "0 ? 5 x" at 1234 gives 1234.
		int time;
		// Odd operands have fixed results. 5 / 0 keeps the 5, and a remainder by 0 or of NaN is 0.
		// -2147483648 % -1 is also 0, although the matching int division would overflow. NaN
		// counts as true in "?", "&&" and "||", yet every comparison with it except != gives 0. An
		// unknown name counts as 0.
		float expected;
		const char *warning; // a warning that must be printed, or null
	} cases[] = {
		{"10 - 4 - 3", 0, 9.0f, nullptr},
		{"2 * 3 + 1", 0, 7.0f, nullptr},
		{"1 + 2 * 3", 0, 7.0f, nullptr},
		{"8 / 4 / 2", 0, 4.0f, nullptr},
		{"( 10 - 4 ) - 3", 0, 3.0f, nullptr},
		{"0 ? 5 x", 1234, 1234.0f, nullptr},
		{"1 ? 5 x", 1234, 5.0f, nullptr},
		{"0 ? 5 : 6", 0, 6.0f, nullptr},
		{"time + 0", 777, 777.0f, nullptr},
		{"- time + 0", 55, 55.0f, "Bad negative number 'time'"},
		{"-2 * 3", 0, -6.0f, nullptr},
		{"5 / 0", 0, 5.0f, "Divide by zero in window 'D' in test.gui"},
		{"7 % 0", 0, 0.0f, nullptr},
		{"7 % 3", 0, 1.0f, nullptr},
		{"-7 % 3", 0, -1.0f, nullptr},
		{"-2147483648 % -1", 0, 0.0f, nullptr},
		{"1.#QNAN % 3", 0, 0.0f, nullptr},
		{"1.#QNAN > 1", 0, 0.0f, nullptr},
		{"1.#QNAN < 1", 0, 0.0f, nullptr},
		{"1.#QNAN == 1.#QNAN", 0, 0.0f, nullptr},
		{"1.#QNAN != 1.#QNAN", 0, 1.0f, nullptr},
		{"1.#QNAN ? 3 : 4", 0, 3.0f, nullptr},
		{"1.#QNAN && 1", 0, 1.0f, nullptr},
		{"0 || 1.#QNAN", 0, 1.0f, nullptr},
		{"1.#QNAN + 1", 0, nan, nullptr},
		{"nosuch + 2", 0, 2.0f, nullptr},
		{"backColor_r + 1", 0, 1.0f, "Var expression not vec4, float or int 'backColor_r'"},
		{"3 > 2 && 2 > 3", 0, 0.0f, nullptr},
		{"3 > 2 || 2 > 3", 0, 1.0f, nullptr},
	};
	for (const auto &c : cases) {
		// Cleared for each row, so a warning left by an earlier row cannot satisfy this one.
		Common().Clear();
		const float got = Value(c.expression, c.time);
		EXPECT_TRUE(Same(got, c.expected)) << c.expression << " gave " << got;
		if (c.warning != nullptr) {
			EXPECT_TRUE(Common().Warned(c.warning)) << c.expression << "\n" << Common().WarningLines();
		}
	}
}

TEST_F(WindowParseTest, RegistersAndConstants) {
	// "time" takes register 0 and no op; a constant first appends the time register.
	kaWindow *d = Load("windowDef D { definefloat t time definefloat a 5 definefloat b 5 }");
	EXPECT_EQ(d->regList.FindReg("t")->regs[0], 0);
	EXPECT_EQ(d->ops.Num(), 0);
	// Three floats need only two registers: number 0 for the time and one 5 that a and b share.
	EXPECT_EQ(d->expressionRegisters.Num(), 2);
	// Load does not evaluate, so the time register still holds its starting value.
	EXPECT_EQ(d->expressionRegisters[0], -9999999.0f);
	EXPECT_EQ(d->regList.FindReg("a")->regs[0], d->regList.FindReg("b")->regs[0]);

	// A temporary before any constant takes register 0.
	d = Load("windowDef D { definefloat v time * time }");
	EXPECT_EQ(d->ops.Num(), 1);
	EXPECT_EQ(d->ops[0].c, 0);

	// NaN constants are never shared.
	d = Load("windowDef D { definefloat a 1.#QNAN definefloat b 1.#QNAN }");
	EXPECT_NE(d->regList.FindReg("a")->regs[0], d->regList.FindReg("b")->regs[0]);

	// A name defined further down is resolved by the fix-up.
	d = Load("windowDef D { definefloat a later + 1 definefloat later 5 }");
	EXPECT_EQ(UnresolvedOps(d), 0);
	kaWinVar *later = d->GetWinVarByName("later");
	ASSERT_NE(later, nullptr);
	// Giving later its value first means a comes to 5 + 1 = 6 no matter which of the two registers
	// the evaluation writes first.
	later->Set("5");
	d->EvalRegs(-1, true);
	EXPECT_EQ(d->GetWinVarByName("a")->x(), 6.0f);

	// Re-adding a register re-binds it and re-reads its components, keeping enabled and type.
	d = Load("windowDef D { rect 1, 2, 3, 4 }");
	d->DisableRegister("rect");
	const std::string again = "5, 6, 7, 8";
	kaParser src(again.c_str(), static_cast<int>(again.size()), "again", kGuiFlags);
	// The FLOAT passed here differs from the register's own type, so the RECTANGLE found below
	// shows that the old type is kept.
	d->regList.AddReg("rect", kaRegister::FLOAT, &src, d, &d->rect);
	ASSERT_EQ(d->regList.Num(), 1);
	EXPECT_FALSE(d->regList[0]->enabled);
	EXPECT_EQ(d->regList[0]->type, kaRegister::RECTANGLE);
	// regs[0] is an index into expressionRegisters; it now leads to 5, the first of the four new
	// components, and no longer to 1.
	EXPECT_EQ(d->expressionRegisters[d->regList[0]->regs[0]], 5.0f);

	// "#str_" text is localised when the register is made, and not when it is re-bound.
	Common().languageDict.AddKeyVal("#str_900001", "Localised");
	d = Load("windowDef D { text \"#str_900001\" }");
	EXPECT_STREQ(d->text.c_str(), "Localised");
	d = Load("windowDef D { text \"#str_900001\" text \"#str_900001\" }");
	EXPECT_STREQ(d->text.c_str(), "#str_900001");
}

TEST_F(WindowParseTest, ExhaustedOpsLeaveTheFirstOpAloneAndWarnOncePerExpression) {
	// As long an expression as a hostile file held: 400,000 terms.
	std::string expr = "1";
	for (int i = 0; i < 400000; i++) {
		expr += " + 1";
	}
	// Counts the warning lines that contain the text, since the tests below need the exact number
	// and not just whether one was printed.
	const auto count = [this](const char *text) {
		int n = 0;
		for (const std::string &w : Common().warnings) {
			n += w.find(text) != std::string::npos ? 1 : 0;
		}
		return n;
	};
	Common().Clear();
	kaWindow *d = Load("windowDef D { definefloat v " + expr + " }");
	EXPECT_EQ(d->ops.Num(), kaWindow::MAX_EXPRESSION_OPS);
	EXPECT_EQ(count("expressionOp: gui test.gui hit MAX_EXPRESSION_OPS"), 1);
	// All 400,001 terms share one constant register, so here it is the temporaries, one for each
	// op's result, that use up the registers.
	EXPECT_EQ(count("expressionTemporary: gui test.gui hit MAX_EXPRESSION_REGISTERS"), 1);
	// The first op is the innermost 1 + 1, untouched by the requests past the limit.
	EXPECT_EQ(d->ops[0].opType, WEXP_OP_ADD);
	// Register 0 is the time, 1 the shared constant 1, and 2 the first temporary. Since the chain
	// groups from the right, this op is the last pair of the text.
	EXPECT_EQ(d->ops[0].a, 1);
	EXPECT_EQ(d->ops[0].b, 1);
	EXPECT_EQ(d->ops[0].c, 2);

	// Each expression past the limits says so once: two expressions, two warnings of each.
	std::string constants = "0";
	// These 5000 numbers all differ and cannot share a register, so this time the constants fill
	// the registers.
	for (int i = 1; i < 5000; i++) {
		constants += " + " + std::to_string(i);
	}
	Common().Clear();
	d = Load("windowDef D { definefloat v " + constants + " definefloat w " + constants + " + 0.5 }");
	EXPECT_EQ(d->expressionRegisters.Num(), kaWindow::MAX_EXPRESSION_REGISTERS);
	EXPECT_EQ(count("expressionConstant: gui test.gui hit MAX_EXPRESSION_REGISTERS"), 2);
	EXPECT_EQ(count("expressionOp: gui test.gui hit MAX_EXPRESSION_OPS"), 2);
}

TEST_F(WindowParseTest, DefinitionRules) {
	// "animationDef" clears the enclosing window's visible and rect before the child is read.
	{
		// Built by hand and not through Load, because rect needs a value before the parse for its
		// clearing to be visible. The text therefore starts at the name, without "windowDef".
		kaWindow *d = new kaWindow(&gui);
		gui.SetDesktop(d);
		d->rect = kaVec4(1, 2, 3, 4);
		const std::string text = "D { animationDef A { } }";
		kaParser src(text.c_str(), static_cast<int>(text.size()), "test.gui", kGuiFlags);
		EXPECT_TRUE(d->Parse(&src, false));
		EXPECT_FALSE(static_cast<bool>(d->visible));
		EXPECT_EQ(d->rect.ToVec4(), kaVec4(0, 0, 0, 0));
		EXPECT_EQ(d->children.Num(), 1);
	}
	// A windowDef named as the enclosing window or an existing descendant re-parses into it.
	kaWindow *d = Load("windowDef D { windowDef d { note1 1\n} }");
	// Names match whatever their case, so d means D itself: no child is made and note1 is defined
	// on D.
	EXPECT_EQ(d->children.Num(), 0);
	EXPECT_NE(d->GetWinVarByName("note1"), nullptr);
	d = Load("windowDef D { windowDef A { windowDef B { } } windowDef b { note2 2\n} windowDef C { } }");
	// b matches the grandchild B inside A, so D gets only A and C. The search goes below the
	// direct children.
	ASSERT_EQ(d->children.Num(), 2);
	ASSERT_EQ(d->children[0]->children.Num(), 1);
	EXPECT_NE(d->children[0]->children[0]->GetWinVarByName("note2"), nullptr);

	// A window re-read while it is being read drops the children it had, and the desktop forgets the
	// one of them that held the focus.
	d = Load("windowDef D { windowDef C { windowDef G { onAction { } } windowDef c { } } }");
	// c re-opens C while C is still being read. That drops G, which its onAction had made the
	// focused child.
	ASSERT_EQ(d->children.Num(), 1);
	EXPECT_EQ(d->children[0]->children.Num(), 0);
	EXPECT_EQ(d->GetFocusedChild(), nullptr);
	d = Load("windowDef D { windowDef C { windowDef G { onAction { } } } }");
	// The same text without the inner c: G stays, and so does its focus.
	EXPECT_EQ(d->GetFocusedChild(), d->children[0]->children[0]);
	EXPECT_NE(d->GetFocusedChild()->flags & WINFLAG_FOCUS, 0u);

	// Widget keywords make their classes.
	d = Load("windowDef D { editDef E { } listDef L { } editorViewDef V { } }");
	ASSERT_EQ(d->children.Num(), 3);
	EXPECT_STREQ(d->children[2]->GetName(), "V");

	// Time lines.
	d = Load("windowDef D { onTime 1000 { } onTime +500 { } onTime + 250 { } }");
	ASSERT_EQ(d->timeLineEvents.Num(), 3);
	// A "+" counts from the previous event, with or without a space after it: 1000 + 500 = 1500,
	// then 1500 + 250 = 1750.
	EXPECT_EQ(d->timeLineEvents[1]->time, 1500);
	EXPECT_EQ(d->timeLineEvents[2]->time, 1750);
	d = Load("windowDef D { onTime +500 { } onTime \"-2147483648\" { } }");
	ASSERT_EQ(d->timeLineEvents.Num(), 2);
	// With no event before it, "+500" counts from 0.
	EXPECT_EQ(d->timeLineEvents[0]->time, 500);
	// Written as a subtraction because 2147483648 does not fit an int literal.
	EXPECT_EQ(d->timeLineEvents[1]->time, -2147483647 - 1);
	// Each row ends the parse with a message. 2147483648 is one more than an int holds, and
	// 2147483000 + 1000 passes the same limit by addition. The last three rows test a missing
	// time, a missing event name and a stray brace.
	const struct {
		const char *body;
		const char *message;
	} badTimes[] = {
		{"onTime 2147483648 { } }", "Invalid onTime value '2147483648'"},
		{"onTime 1234567890123456789012345678901234567890 { } }", "Invalid onTime value '"},
		{"onTime \"12a\" { } }", "Invalid onTime value '12a'"},
		{"onTime \"-\" { } }", "Invalid onTime value '-'"},
		{"onTime \"\" { } }", "Invalid onTime value"},
		{"onTime 2147483000 { } onTime +1000 { } }", "onTime value '1000' overflows the timeline"},
		{"onTime", "Unexpected end of file"},
		{"onNamedEvent", "Expected event name"},
		{"onAction { { } } }", "Unexpected {"},
	};
	for (const auto &bt : badTimes) {
		Common().Clear();
		bool parsed = true;
		Load(std::string("windowDef D { ") + bt.body, &parsed);
		EXPECT_FALSE(parsed) << bt.body;
		EXPECT_TRUE(Common().Warned(bt.message)) << bt.body << "\n" << Common().WarningLines();
		// Besides its message, each fault has to give the file name and line.
		EXPECT_TRUE(Common().Warned("file test.gui, line 1")) << bt.body;
	}

	// "definevec4" in a child lands on the desktop.
	d = Load("windowDef D { windowDef A { definevec4 tint 1, 2, 3, 4 } }");
	EXPECT_NE(d->regList.FindReg("tint"), nullptr);
	EXPECT_EQ(d->children[0]->regList.FindReg("tint"), nullptr);
	kaWinVec4 *tint = dynamic_cast<kaWinVec4 *>(d->GetWinVarByName("tint"));
	ASSERT_NE(tint, nullptr);
	EXPECT_EQ(tint->ToVec4(), kaVec4(1, 2, 3, 4));

	// Assignments: a whole line, a bare name taking "}", numbers by kind.
	d = Load("windowDef D {\ncaption hello big world\ncount 12\nratio 0.5\nword hi\n}");
	EXPECT_STREQ(d->GetWinVarByName("caption")->c_str(), "hello big world");
	// The number's spelling picks the type: 12 becomes an int variable and 0.5 a float.
	EXPECT_NE(dynamic_cast<kaWinInt *>(d->GetWinVarByName("count")), nullptr);
	EXPECT_NE(dynamic_cast<kaWinFloat *>(d->GetWinVarByName("ratio")), nullptr);
	EXPECT_STREQ(d->GetWinVarByName("word")->c_str(), "hi");
	bool parsed = true;
	Common().Clear();
	d = Load("windowDef D { flag }", &parsed);
	// flag takes the "}" as its value, so nothing closes D and the parse runs into the end of the
	// text.
	EXPECT_FALSE(parsed);
	EXPECT_STREQ(d->GetWinVarByName("flag")->c_str(), "}");
	EXPECT_TRUE(Common().Warned("Unexpected end of file"));
	d = Load("windowDef D { flag", &parsed);
	// With nothing at all after it, the name becomes a bool set to true.
	kaWinBool *flag = dynamic_cast<kaWinBool *>(d->GetWinVarByName("flag"));
	ASSERT_NE(flag, nullptr);
	EXPECT_TRUE(static_cast<bool>(*flag));

	// "shear" without its comma reports and falls to the assignment.
	Common().Clear();
	d = Load("windowDef D {\nshear 0.5 0.25 x\n}");
	EXPECT_TRUE(Common().Warned("Expected comma in shear definiation"));
	EXPECT_NE(d->GetWinVarByName("shear"), nullptr);
	d = Load("windowDef D { shear 0.5, 0.25 }");
	EXPECT_EQ(d->shear, kaVec2(0.5f, 0.25f));

	// "gui::" alone creates nothing; a longer name binds to the state.
	d = Load("windowDef D { }");
	const int before = d->definedVars.Num();
	EXPECT_EQ(d->GetWinVarByName("gui::"), nullptr);
	EXPECT_EQ(d->definedVars.Num(), before);
	gui.SetStateString("score", "42");
	kaWinVar *score = d->GetWinVarByName("gui::score");
	ASSERT_NE(score, nullptr);
	EXPECT_STREQ(score->c_str(), "42");

	// The fix-up lookup of "rect" disables its register; "$rect" does not.
	d = Load("windowDef D { rect 1, 2, 3, 4 }");
	// "$rect" has to be looked up first, since the plain lookup leaves the register disabled for
	// the rest of the test.
	d->GetWinVarByName("$rect", true);
	EXPECT_TRUE(d->regList.FindReg("rect")->enabled);
	d->GetWinVarByName("rect", true);
	EXPECT_FALSE(d->regList.FindReg("rect")->enabled);

	// "window::variable" reaches another window of the desktop during the fix-up.
	d = Load("windowDef D { windowDef A { definefloat f 3 } windowDef B { definefloat g \"A::f\" + 1 } }");
	EXPECT_EQ(UnresolvedOps(d), 0);
	// A goes first, so that f holds 3 by the time B works out 3 + 1 = 4.
	d->children[0]->EvalRegs(-1, true);
	d->children[1]->EvalRegs(-1, true);
	EXPECT_EQ(d->children[1]->GetWinVarByName("g")->x(), 4.0f);
}

TEST_F(WindowParseTest, BuiltInKeywordsAndAlignment) {
	kaWindow *d = Load("windowDef D { showtime 1 nowrap 0 matcover 1 matcover 0 matfit 1 modal 1 menugui 1 "
	                   "bordersize 2 shadow 257 textalign 2 textStyle 3 font \"fonts/x\" comment \"note\" "
	                   "screenalignx right screenaligny 7 hudanchorx none hudanchory top name Renamed }");
	EXPECT_NE(d->flags & WINFLAG_SHOWTIME, 0u);
	EXPECT_EQ(d->flags & WINFLAG_NOWRAP, 0u);
	// The later of two settings counts: "matcover 0" clears the flag that "matcover 1" set.
	EXPECT_EQ(d->flags & WINFLAG_MATCOVER, 0u);
	EXPECT_NE(d->flags & WINFLAG_MATFIT, 0u);
	EXPECT_NE(d->flags & (WINFLAG_MODAL | WINFLAG_MENUGUI), 0u);
	EXPECT_NE(d->flags & WINFLAG_BORDER, 0u);
	// 257 does not fit and wraps round to 257 - 256 = 1.
	EXPECT_EQ(d->textShadow, 1);
	EXPECT_EQ(d->textAlign, 2);
	EXPECT_EQ(static_cast<float>(d->textStyle), 3.0f);
	EXPECT_STREQ(d->comment.c_str(), "note");
	// "right" stands for 2. The 7 given for the vertical alignment is above the range and is
	// brought down to 2, its highest value.
	EXPECT_EQ(d->screenAlignX, 2);
	EXPECT_EQ(d->screenAlignY, 2);
	// "none" has a code of its own, 3, after the three positions that the messages below list.
	EXPECT_EQ(d->hudAnchorX, 3);
	EXPECT_EQ(d->hudAnchorY, 1);
	EXPECT_STREQ(d->GetName(), "Renamed");

	// The keywords ending in h and v are other spellings of those ending in x and y, so they
	// report under the same names.
	const struct {
		const char *keyword;
		const char *message;
	} aligns[] = {
		{"screenalignx", "Unknown screenAlignX value 'up' in window 'W' (expected: middle|left|right)"},
		{"screenalignh", "Unknown screenAlignX value 'up' in window 'W' (expected: middle|left|right)"},
		{"screenaligny", "Unknown screenAlignY value 'up' in window 'W' (expected: middle|top|bottom)"},
		{"screenalignv", "Unknown screenAlignY value 'up' in window 'W' (expected: middle|top|bottom)"},
		{"hudanchorx", "Unknown hudanchorx value 'up' in window 'W' (expected: middle|left|right)"},
		{"hudanchory", "Unknown hudanchory value 'up' in window 'W' (expected: middle|top|bottom)"},
	};
	for (const auto &a : aligns) {
		Common().Clear();
		d = Load(std::string("windowDef W { ") + a.keyword + " up }");
		EXPECT_TRUE(Common().Warned(a.message)) << a.keyword << "\n" << Common().WarningLines();
	}
	unsigned char out = 9;
	// "top" is no horizontal value, so the call fails and leaves out as it was; 9 can therefore be
	// told from any real result.
	EXPECT_FALSE(kaWindow::ParseScreenAlignXToken("top", out));
	EXPECT_EQ(out, 9);
	// Names are matched whatever their case. The next call shows that a number below the range is
	// raised to 0.
	EXPECT_TRUE(kaWindow::ParseScreenAlignYToken("Bottom", out));
	EXPECT_EQ(out, 2);
	EXPECT_TRUE(kaWindow::ParseScreenAlignXToken("-4", out));
	EXPECT_EQ(out, 0);

	// Scripts: commands, an else-if without braces, parameter-count and unknown-command reports.
	Common().Clear();
	d = Load("windowDef D { onAction { set \"cmd\" \"go\" ; if 1 { resetTime ; } else if 0 { evalRegs ; } "
	         "else { bogus 1 ; } transition a b ; } }");
	kaGuiScriptList *list = d->GetScript(kaWindow::ON_ACTION);
	ASSERT_NE(list, nullptr);
	// These are set, if and transition. The wrong parameter count of transition is reported, but
	// the command stays in the list.
	ASSERT_EQ(list->Num(), 3);
	EXPECT_STREQ((*list)[0]->command->name, "set");
	EXPECT_EQ((*list)[0]->parms.Num(), 2);
	// The "else if" turns into an else list holding a single if, and the final else belongs to
	// that inner if.
	ASSERT_NE((*list)[1]->elseList, nullptr);
	ASSERT_EQ((*list)[1]->elseList->Num(), 1);
	EXPECT_NE((*(*list)[1]->elseList)[0]->elseList, nullptr);
	EXPECT_TRUE(Common().Warned("Uknown script call bogus"));
	EXPECT_TRUE(Common().Warned("incorrect number of parameters for script transition"));
	// Having an onAction script is enough to make the window able to take focus.
	EXPECT_NE(d->flags & WINFLAG_CANFOCUS, 0u);

	// The transition target codes.
	d = Load("windowDef D { windowDef A { } }");
	drawWin_t owner;
	// 1552 is also what FixupTransitions turns back into borderColorW in the next test, so both
	// directions have to agree on the numbers. owner receives the window that holds the variable.
	EXPECT_EQ(d->GetWinVarOffset(&d->children[0]->borderColorW, &owner), 1552);
	EXPECT_EQ(owner.win, d->children[0]);
	EXPECT_EQ(d->GetWinVarOffset(&d->rotate, &owner), 1632);
	// A text variable has no transition code, which the -1 reports.
	EXPECT_EQ(d->GetWinVarOffset(&d->text, &owner), -1);
}

// Restored transitions find their targets by window name and saved code.
TEST_F(WindowParseTest, FixupTransitions) {
	const struct {
		const char *target;
		int code;
		// Selects the numbering in which code is read: 1552 without it and 25 with it both lead to
		// borderColorW. 1553 and 28 match nothing in their own numbering and fail.
		bool indexCodes;
		const char *error; // null: resolves
	} cases[] = {
		{"A", 1552, false, nullptr},
		{"a", 25, true, nullptr},
		{"D", 352, false, nullptr},
		{"A", 1553, false, "could not resolve saved transition target 'A' offset 1553 for window 'D' in gui 'test.gui'"},
		{"A", 28, true, "could not resolve saved transition target 'A' offset 28"},
		{"nosuch", 352, false, "could not resolve saved transition target 'nosuch' offset 352"},
		{nullptr, 352, false, "transition 0 for window 'D' in gui 'test.gui' has no saved target"},
	};
	for (const auto &c : cases) {
		kaWindow *d = Load("windowDef D { windowDef A { } }");
		kaTransitionData t;
		// A null target stands for a transition that was restored without any saved target.
		t.hasSavedTarget = c.target != nullptr;
		t.savedTargetName = c.target != nullptr ? c.target : "";
		t.savedTargetCode = c.code;
		d->transitions.Append(t);
		// Cleared after Load, so the single error expected below must come from FixupTransitions.
		Common().Clear();
		if (c.error == nullptr) {
			EXPECT_TRUE(d->FixupTransitions(c.indexCodes));
			// Window names are compared without case here as well: "a" finds window A, the only
			// child.
			kaWindow *owner = kaStr::Icmp(c.target, "D") == 0 ? d : d->children[0];
			EXPECT_EQ(d->transitions[0].target, c.code == 352 ? static_cast<kaWinVar *>(&owner->rect)
			                                                  : static_cast<kaWinVar *>(&owner->borderColorW));
		} else {
			// Unlike a bad text, a target that cannot be found is an error that throws.
			EXPECT_THROW(d->FixupTransitions(c.indexCodes), kaException);
			ASSERT_EQ(Common().errors.size(), 1u);
			EXPECT_NE(Common().errors[0].find(c.error), std::string::npos) << Common().errors[0];
		}
	}
}

// Hostile files: each stops with a parser message, keeps what it read and crashes nothing.
TEST_F(WindowParseTest, HostileFiles) {
	auto repeat = [](const std::string &s, int n) {
		std::string out;
		out.reserve(s.size() * static_cast<size_t>(n));
		for (int i = 0; i < n; i++) {
			out += s;
		}
		return out;
	};
	const int deep = 100000;
	const struct {
		std::string text;
		// Null means that no particular message is expected. That row has a window name of 1 << 20
		// = 1,048,576 characters, and its parse result is left open.
		const char *message;
	} cases[] = {
		{"windowDef D { " + repeat("windowDef W { ", deep), "Window definitions nested too deeply"},
		{"windowDef D { onAction { " + repeat("if 1 { ", deep), "Script blocks nested too deeply"},
		{"windowDef D { definefloat v " + repeat("( ", deep) + "1", "Expression nested too deeply"},
		{"windowDef D { definefloat v 1 ? " + repeat("1 ? ", deep) + "1", "Expression nested too deeply"},
		{"windowDef D { text \"unterminated", "missing trailing quote"},
		{"windowDef " + std::string(1 << 20, 'n') + " { }", nullptr},
	};
	for (const auto &c : cases) {
		Common().Clear();
		bool parsed = true;
		kaWindow *d = Load(c.text, &parsed);
		if (c.message != nullptr) {
			EXPECT_FALSE(parsed);
			EXPECT_TRUE(Common().Warned(c.message)) << c.text.substr(0, 60) << "\n" << Common().WarningLines();
		}
		// Holds for a parse that was cut short too, since Load still runs the fix-up on whatever
		// was read.
		EXPECT_EQ(UnresolvedOps(d), 0);
		EXPECT_GT(d->Size(), 0);
	}
	// A wide file: 16,000 siblings (within the budget of windows), then a definition that
	// re-opens one of them.
	std::string wide = "windowDef D {\n";
	for (int i = 0; i < 16000; i++) {
		wide += "windowDef w" + std::to_string(i) + " { }\n";
	}
	// W7 matches w7, so this definition adds no sibling: the count stays at 16,000 and extra goes
	// to child 7.
	wide += "windowDef W7 { extra 1\n}\n}\n";
	bool wideParsed = false;
	kaWindow *w = Load(wide, &wideParsed);
	EXPECT_TRUE(wideParsed);
	ASSERT_EQ(w->children.Num(), 16000);
	EXPECT_NE(w->children[7]->GetWinVarByName("extra"), nullptr);

	// What was read before the fault stays.
	Common().Clear();
	kaWindow *d = Load("windowDef D { definefloat kept 3 windowDef A { } " + repeat("windowDef W { ", 2000));
	EXPECT_NE(d->GetWinVarByName("kept"), nullptr);
	// These are A and the outermost W. Each further W carries the name of the window around it and
	// re-opens that one instead of adding a child to D.
	EXPECT_EQ(d->children.Num(), 2);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
