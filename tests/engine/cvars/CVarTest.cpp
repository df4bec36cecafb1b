// Declared cvars and their records: value normalisation, setting, resetting, merging, wiping.

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystemLocal.h"
#include "engine/cvars/InternalCVar.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Ends with null, which is how the declaration finds the length of the list.
const char *cvarLevels[] = {"low", "medium", "high", nullptr};

class CVarTest : public LibTest {
protected:
	// As after start-up: declarations register in their constructor.
	void SetUp() override { kaCVar::staticVars = reinterpret_cast<kaCVar *>(~static_cast<uintptr_t>(0)); }

	ScopedConsoleSystems console;
};

// One input with the text, integer and float it should leave in the cvar.
struct valueCase_t {
	const char *input;
	const char *text;
	int integer;
	float number;
};

// Sets the text once and checks all three views of it, since they are kept side by side and must
// agree. Nothing is reset between calls, so a refused input is expected to show the values of the
// case before it.
void ExpectValues(kaCVar &cvar, const valueCase_t &c) {
	cvar.SetString(c.input);
	EXPECT_STREQ(cvar.GetString(), c.text) << "input " << c.input;
	EXPECT_EQ(cvar.GetInteger(), c.integer) << "input " << c.input;
	EXPECT_FLOAT_EQ(cvar.GetFloat(), c.number) << "input " << c.input;
}

TEST_F(CVarTest, IntegerClampsToBoundsAndSaturates) {
	kaCVar cvar("t_int", "5", CVAR_INTEGER, "", 0, 10);
	// The order of the cases matters: "7.9" is cut to 7, and "abc" is then refused and leaves that
	// 7.
	const valueCase_t cases[] = {
		{"12", "10", 10, 10}, {"-3", "0", 0, 0}, {"7.9", "7", 7, 7}, {"abc", "7", 7, 7}, {"8", "8", 8, 8},
	};
	for (const valueCase_t &c : cases) {
		ExpectValues(cvar, c);
	}

	// A word is no number: it is said, and the value stays. Text that starts with a number, an
	// empty text and the default still set it as they did.
	const struct {
		const char *input;
		const char *text;
		bool refused;
	} words[] = {
	    {"abc", "8", true},  {"-x", "8", true}, {"3abc", "3", false}, {" 4", "4", false},
	    {"", "0", false},    {"nan", "0", true}, {"5", "5", false},
	};
	// Continues from the 8 set last above. "abc" and "-x" leave it, "3abc" gives 3, " 4" gives 4
	// and the empty text gives 0, so the refused "nan" finds 0 and leaves it.
	for (const auto &w : words) {
		// Empties the log, so a message can only come from the set that follows.
		Common().Clear();
		cvar.SetString(w.input);
		EXPECT_STREQ(cvar.GetString(), w.text) << "input '" << w.input << "'";
		const std::string said = std::string("t_int: \"") + w.input + "\" is not a number";
		EXPECT_EQ(Common().Output().find(said) != std::string::npos, w.refused) << Common().Output();
	}

	// Past 32 bits the value saturates rather than wraps, and the text says so.
	kaCVar wide("t_wide", "0", CVAR_INTEGER, "");
	// Without declared bounds the limits are those of a 32-bit integer: 4294967297 would wrap to 1
	// but has to become 2147483647.
	const valueCase_t wideCases[] = {
		{"4294967297", "2147483647", 2147483647, 2147483647.0f},
		{"-4294967297", "-2147483648", -2147483647 - 1, -2147483648.0f},
		{"99999999999999999999999", "2147483647", 2147483647, 2147483647.0f},
		{"-17", "-17", -17, -17},
	};
	for (const valueCase_t &c : wideCases) {
		ExpectValues(wide, c);
	}
}

TEST_F(CVarTest, FloatClampsAndNeverHoldsNanOrUnboundedInfinity) {
	kaCVar unit("t_unit", "0.5", CVAR_FLOAT, "", 0, 1);
	// With bounds, infinity is clamped to the nearer one and "nan" goes to the minimum. The text
	// is rewritten from the number, so "1e-1" reads back as "0.1".
	const valueCase_t unitCases[] = {
		{"2", "1", 1, 1.0f},   {"0.25", "0.25", 0, 0.25f}, {"1e-1", "0.1", 0, 0.1f},
		{"nan", "0", 0, 0.0f}, {"inf", "1", 1, 1.0f},      {"-inf", "0", 0, 0.0f},
	};
	for (const valueCase_t &c : unitCases) {
		ExpectValues(unit, c);
	}

	kaCVar offset("t_offset", "1", CVAR_FLOAT, "", 0.5f, 2);
	// The minimum is not zero here, which shows that NaN ends up inside the bounds rather than at
	// 0.
	ExpectValues(offset, {"NaN", "0.5", 0, 0.5f});

	kaCVar free("t_free", "1", CVAR_FLOAT, "");
	// There is no bound to clamp to, so NaN and infinity become 0, as does "1e999", which is too
	// large for the type. 3e9 is held as a float, while its integer view stops at the 32-bit
	// limit.
	const valueCase_t freeCases[] = {
		{"nan", "0", 0, 0.0f}, {"-inf", "0", 0, 0.0f}, {"1e999", "0", 0, 0.0f}, {"2.5", "2.5", 2, 2.5f},
		{"3e9", "3000000000", 2147483647, 3e9f},
	};
	for (const valueCase_t &c : freeCases) {
		ExpectValues(free, c);
	}
}

TEST_F(CVarTest, BoolValueStringsAndPlainStrings) {
	kaCVar flag("t_bool", "0", CVAR_BOOL, "");
	ExpectValues(flag, {"2", "1", 1, 1});
	// A bool is read as a number, so a word such as "On" counts as 0.
	ExpectValues(flag, {"On", "0", 0, 0});
	ExpectValues(flag, {"4294967296", "1", 1, 1}); // wrapping would have made it false

	kaCVar quality("t_quality", "low", 0, "", cvarLevels);
	// The match ignores case, the text takes the spelling of the list, and the number is the index
	// in it: "medium" is entry 1. A word not in the list falls back to the first entry.
	ExpectValues(quality, {"MEDIUM", "medium", 1, 1});
	ExpectValues(quality, {"other", "low", 0, 0});

	kaCVar text("t_text", "", 0, "");
	ExpectValues(text, {"3.7", "3.7", 3, 3.7f});
	// 32 digits are kept as text but not read as a number, so both numeric views are 0.
	ExpectValues(text, {"12345678901234567890123456789012", "12345678901234567890123456789012", 0, 0});
	ExpectValues(text, {"-5e9", "-5e9", -2147483647 - 1, -5e9f});
	// A string cvar keeps its text; its integer stays defined even when the number is not.
	text.SetString("nan");
	EXPECT_STREQ(text.GetString(), "nan");
	EXPECT_EQ(text.GetInteger(), 0);
}

TEST_F(CVarTest, FloatFormattingDropsTrailingZerosAndPoint) {
	EXPECT_STREQ(kaInternalCVar::FormatFloat(0.5f).c_str(), "0.5");
	EXPECT_STREQ(kaInternalCVar::FormatFloat(2.0f).c_str(), "2");
	// Only zeros after the decimal point are dropped, and then the point itself; the zeros of
	// "100" have to stay.
	EXPECT_STREQ(kaInternalCVar::FormatFloat(100.0f).c_str(), "100");
	EXPECT_STREQ(kaInternalCVar::FormatFloat(-0.125f).c_str(), "-0.125");
	// Smaller than the decimals that are printed, so just zeros are left and they trim down to
	// "0".
	EXPECT_STREQ(kaInternalCVar::FormatFloat(1e-7f).c_str(), "0");
}

TEST_F(CVarTest, ConsoleSetsAreRefusedForReadOnlyAndInitButForcedSetsPass) {
	kaCVar rom("t_rom", "1", CVAR_ROM, "");
	kaCVar init("t_init", "1", CVAR_INIT, "");
	kaInternalCVar *romRecord = localCVarSystem.FindInternal("t_rom");
	kaInternalCVar *initRecord = localCVarSystem.FindInternal("t_init");
	// Registering may leave the mark set, so it is cleared to show that a refused set does not
	// raise it.
	romRecord->ClearModified();

	// Goes to the record with neither option set, which is the unforced path a console set takes.
	// The declaration's own setters further down are forced and pass.
	romRecord->Set("2", false, false);
	initRecord->Set("2", false, false);
	EXPECT_EQ(Common().Output(), "t_rom is read only.\nt_init is write protected.\n");
	EXPECT_STREQ(rom.GetString(), "1");
	EXPECT_FALSE(rom.IsModified());

	rom.SetInteger(3);
	init.SetFloat(0.5f);
	EXPECT_STREQ(rom.GetString(), "3");
	EXPECT_STREQ(init.GetString(), "0.5");
}

TEST_F(CVarTest, UnchangedValueMarksTheCaptureButNotModified) {
	kaCVar cvar("t_same", "Abc", 0, "");
	cvar.ClearModified();
	cvarSystem->ClearModifiedFlags(-1);

	const char *watched[] = {"T_SAME"};
	unsigned char seen[1] = {};
	velmor::CVarAssignmentCapture capture(watched, seen, 1);
	// Differs from "Abc" only in case, which counts as the same value: the capture notes the
	// assignment, but the text and the modified mark stay as they are.
	cvar.SetString("aBC");
	EXPECT_EQ(seen[0], 1);
	EXPECT_FALSE(cvar.IsModified());
	EXPECT_STREQ(cvar.GetString(), "Abc");

	cvar.SetString("x");
	EXPECT_TRUE(cvar.IsModified());
	// The flags of the changed cvar are merged into those of the system, so its static bit appears
	// there.
	EXPECT_EQ(cvarSystem->GetModifiedFlags() & CVAR_STATIC, CVAR_STATIC);

	// With the case-sensitive bit a change of case is a change.
	kaCVar exact("t_exact", "Abc", CVAR_CASE_SENSITIVE, "");
	exact.SetString("aBC");
	EXPECT_STREQ(exact.GetString(), "aBC");
}

TEST_F(CVarTest, ResetRestoresTheDefaultWithoutMarkingModified) {
	kaCVar cvar("t_reset", "4", CVAR_INTEGER | CVAR_ARCHIVE, "");
	cvar.SetString("9");
	cvar.ClearModified();
	cvarSystem->ClearModifiedFlags(-1);
	// Resetting the record itself is silent; ResetFlaggedVariables, by contrast, leaves the cvar
	// marked modified.
	localCVarSystem.FindInternal("t_reset")->Reset();
	EXPECT_EQ(cvar.GetInteger(), 4);
	EXPECT_FALSE(cvar.IsModified());
	EXPECT_EQ(cvarSystem->GetModifiedFlags(), 0);
}

TEST_F(CVarTest, SecondDeclarationWarnsAndTakesTheNewDefaultKeepingTheValue) {
	kaCVar first("t_twice", "1", CVAR_INTEGER, "first", 0, 10);
	first.SetString("7");
	// Meets the record left by the first declaration. The value 7 stays because it fits the new
	// bounds, while the default and description are replaced.
	kaCVar second("t_twice", "2", CVAR_FLOAT, "second", 0, 20);
	EXPECT_EQ(Common().warnings, (std::vector<std::string>{
	                                 "CVar 't_twice' declared multiple times with different initial value",
	                                 "CVar 't_twice' declared multiple times with different type",
	                                 "CVar 't_twice' declared multiple times with different minimum/maximum",
	                             }));
	EXPECT_STREQ(second.GetString(), "7");
	EXPECT_STREQ(localCVarSystem.FindInternal("t_twice")->GetResetString(), "2");
	EXPECT_STREQ(second.GetDescription(), "second");
	// Flags of the two declarations are combined rather than replaced, so both type bits are set,
	// and the first declaration sees this because they share one record.
	EXPECT_EQ(first.GetFlags() & (CVAR_INTEGER | CVAR_FLOAT), CVAR_INTEGER | CVAR_FLOAT);
}

// A value given before the declaration (the command line's "+set", a configuration) meets the
// declared type when the name registers, as a later set would.
TEST_F(CVarTest, ValueSetBeforeTheDeclarationIsCheckedWhenItRegisters) {
	struct pendingCase_t {
		const char *name;
		const char *pending;
		const char *held;
		const char *message;
	};
	// The declaration below has the default 10 and the bounds 0 to 100: 5000 is clamped to 100, -3
	// to 0 and 7.9 cut to 7. "abc" is no number, so the default is used and the message says so.
	const pendingCase_t cases[] = {
		{"t_late_clamped", "5000", "100", ""},
		{"t_late_low", "-3", "0", ""},
		{"t_late_kept", "42", "42", ""},
		{"t_late_word", "abc", "10", "t_late_word: \"abc\" is not a number; it stays 10.\n"},
		{"t_late_fraction", "7.9", "7", ""},
	};
	for (const pendingCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		cvarSystem->SetCVarString(c.name, c.pending);
		Common().prints.clear();
		kaCVar cvar(c.name, "10", CVAR_INTEGER, "", 0, 100);
		// The record made by the earlier set is not a declaration, so its different default, type
		// and bounds must not cause the warnings of a second one.
		EXPECT_TRUE(Common().warnings.empty());
		EXPECT_STREQ(cvar.GetString(), c.held);
		EXPECT_EQ(Common().Output(), c.message);
		// The same word set afterwards says the same.
		Common().prints.clear();
		// The message names the value that stays, which is now the one held since registering and
		// not the default.
		cvar.SetString("abc");
		EXPECT_EQ(Common().Output(), std::string(c.name) + ": \"abc\" is not a number; it stays " + c.held + ".\n");
	}

	// Other types too: a bool and a list of value strings take their checked form.
	cvarSystem->SetCVarString("t_late_bool", "yes");
	kaCVar flag("t_late_bool", "1", CVAR_BOOL, "");
	// "yes" is not a number and becomes 0; it does not fall back to the default of 1.
	EXPECT_STREQ(flag.GetString(), "0");
	const char *modes[] = {"low", "high", nullptr};
	cvarSystem->SetCVarString("t_late_mode", "HIGH");
	kaCVar mode("t_late_mode", "low", 0, "", modes);
	EXPECT_STREQ(mode.GetString(), "high");
	EXPECT_EQ(mode.GetInteger(), 1);
}

TEST_F(CVarTest, CheatBitFollowsTheExemptFlags) {
	kaCVar plain("t_plain", "0", 0, "");
	kaCVar archived("t_archived", "0", CVAR_ARCHIVE, "");
	EXPECT_NE(plain.GetFlags() & CVAR_CHEAT, 0);
	EXPECT_EQ(archived.GetFlags() & CVAR_CHEAT, 0);
	// The cheat bit is worked out again when flags are added, so gaining an exempt flag later
	// removes it.
	cvarSystem->SetCVarString("t_plain", "1", CVAR_USERINFO);
	EXPECT_EQ(plain.GetFlags() & CVAR_CHEAT, 0);
}

TEST_F(CVarTest, RecordOwnsItsValueStrings) {
	const char *mutableLevels[] = {"a", "b", nullptr};
	kaCVar cvar("t_owned", "b", 0, "", mutableLevels);
	// Changes the caller's array after the declaration. The record has to match against its own
	// copy, or "B" would no longer find "b".
	mutableLevels[1] = "changed";
	cvar.SetString("B");
	EXPECT_STREQ(cvar.GetString(), "b");
	EXPECT_STREQ(cvar.GetValueStrings()[1], "b");
}

TEST_F(CVarTest, UnregisteredDeclarationIgnoresSets) {
	// Null is the state before start-up, in which the constructor does not register the cvar with
	// the system.
	kaCVar::staticVars = nullptr;
	kaCVar cvar("t_unregistered", "1", CVAR_INTEGER, "");
	cvar.SetInteger(5);
	// The set is dropped, and the default "1" has not been read either: without a record the
	// integer view is 0.
	EXPECT_EQ(cvar.GetInteger(), 0);
	EXPECT_EQ(cvarSystem->Find("t_unregistered"), nullptr);
	// The declaration is a local object, so the list must not go on pointing at it after the test.
	kaCVar::staticVars = nullptr;
}

TEST(CVarAssignString, WipedAssignmentLeavesNoOldBytesInTheBuffer) {
	const char *secret = "hunter2hunter2hunter2hunter2";
	kaStr wiped(secret);
	CVar_AssignString(wiped, "x", true);
	EXPECT_STREQ(wiped.c_str(), "x");
	// Starts at the terminator behind "x" and checks the whole allocation, because the old text is
	// longer than the new one and would remain beyond its end.
	for (int i = 1; i < wiped.Allocated(); i++) {
		EXPECT_EQ(wiped[i], '\0') << "byte " << i;
	}

	// Without the wipe the old text is still there, which is what the wipe is for.
	kaStr plain(secret);
	CVar_AssignString(plain, "x", false);
	// The new text and its terminator cover the first two bytes, so the old text is looked for
	// from the third.
	EXPECT_EQ(std::memcmp(&plain[2], secret + 2, 5), 0);

	// Text taken from the string itself survives its own wipe; null is the empty text.
	kaStr self("abcdefghijklmnopqrstuvwxyz0123");
	// The source is the tail "0123" at offset 26 of the same buffer, so it has to be saved before
	// the wipe reaches it.
	CVar_AssignString(self, self.c_str() + 26, true);
	EXPECT_STREQ(self.c_str(), "0123");
	CVar_AssignString(self, nullptr, true);
	EXPECT_STREQ(self.c_str(), "");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
