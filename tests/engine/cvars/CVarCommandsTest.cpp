// The cvar console commands and listings, run through the command system.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystemLocal.h"
#include "engine/cvars/CmdSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The null entry ends the list; there is no separate count.
const char *levels[] = {"low", "medium", "high", nullptr};

class CVarCommandsTest : public LibTest {
protected:
	// With all bits set in staticVars, a kaCVar registers in its constructor, as it does after
	// start-up. This must happen before a test declares its first cvar.
	void SetUp() override { kaCVar::staticVars = reinterpret_cast<kaCVar *>(~static_cast<uintptr_t>(0)); }

	// Runs one line at once, without the buffer, so a ';' does not split it. Prints and warnings
	// are cleared first, which makes the returned output that of this command alone.
	std::string Run(const char *line) {
		Common().prints.clear();
		Common().warnings.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}

	// Through the buffer, which splits lines at ';' outside quotes.
	std::string RunBuffered(const char *line) {
		Common().prints.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, line);
		// Appended text only waits in the buffer; nothing runs until this call.
		cmdSystem->ExecuteCommandBuffer();
		return Common().Output();
	}

	ScopedConsoleSystems console;
};

TEST_F(CVarCommandsTest, TypingANameShowsOrSetsIt) {
	kaCVar cvar("t_typed", "2", CVAR_INTEGER, "a described cvar");
	// The description takes a line of its own and is left out when empty, as the private cvar in
	// the next test shows.
	EXPECT_EQ(Run("t_typed"), "\"t_typed\" is:\"2\"^7 default:\"2\"\n^7a described cvar\n");
	// A leading slash and the case of the name make no difference to the lookup.
	Run("/T_TYPED 5");
	EXPECT_EQ(cvar.GetInteger(), 5);

	kaCVar rom("t_typed_rom", "1", CVAR_ROM, "");
	EXPECT_EQ(Run("t_typed_rom 2"), "t_typed_rom is read only.\n");
	EXPECT_STREQ(rom.GetString(), "1");
}

TEST_F(CVarCommandsTest, PrivateCvarsAreRedacted) {
	kaCVar secret("t_password", "default-secret", CVAR_PRIVATE, "");
	Run("t_password s3cr3t");
	// Code still reads the real value; the redaction is in what the console prints, and it covers
	// the default too.
	EXPECT_STREQ(secret.GetString(), "s3cr3t");
	EXPECT_EQ(Run("t_password"), "\"t_password\" is:\"<redacted>\"^7 default:\"<redacted>\"\n");
	EXPECT_EQ(Run("listCvars t_pass*").find("s3cr3t"), std::string::npos);
	// Reads the output that the listing on the line above left behind, so no other command may run
	// between the two.
	EXPECT_NE(Common().Output().find("t_password                       ^7\"<redacted>\"\n"), std::string::npos);
	// toggle prints the value it is about to set, which would show a private one, so it is refused
	// before that.
	EXPECT_EQ(Run("toggle t_password"), "toggle is unavailable for private CVar t_password\n");
}

TEST_F(CVarCommandsTest, SetAndItsSisters) {
	// Inside quotes the ';' belongs to the value. Without them it ends the command, so set
	// receives only "a" and "b" is run as a command of its own.
	RunBuffered("set t_s \"a;b\"\n");
	EXPECT_STREQ(cvarSystem->GetCVarString("t_s"), "a;b");
	EXPECT_EQ(RunBuffered("set t_s a;b\n"), "Unknown command 'b'\n");
	EXPECT_STREQ(cvarSystem->GetCVarString("t_s"), "a");
	// Everything after the name is joined with single spaces into one value, with no quotes
	// needed.
	Run("set t_s several words here");
	EXPECT_STREQ(cvarSystem->GetCVarString("t_s"), "several words here");

	struct flagCase_t {
		const char *command;
		int flags;
	};
	const flagCase_t cases[] = {
		{"seta", 0},
		{"sets", CVAR_SERVERINFO | CVAR_ARCHIVE},
		{"setu", CVAR_USERINFO | CVAR_ARCHIVE},
		{"sett", CVAR_TOOL},
	};
	// Limits the comparison to these four flags, since a cvar can carry others, such as the cheat
	// bit, that the set commands do not decide.
	const int mask = CVAR_SERVERINFO | CVAR_USERINFO | CVAR_ARCHIVE | CVAR_TOOL;
	for (const flagCase_t &c : cases) {
		// Each command gets a name of its own (t_seta, t_sets and so on), because a flag added by
		// one would still be there for the next.
		const std::string name = std::string("t_") + c.command;
		Run((std::string(c.command) + " " + name + " 1").c_str());
		const kaCVar *cvar = cvarSystem->Find(name.c_str());
		ASSERT_NE(cvar, nullptr) << c.command;
		EXPECT_EQ(cvar->GetFlags() & mask, c.flags) << c.command;
	}

	// Without a name nothing may be created, not even a record with an empty name.
	Run("set");
	EXPECT_EQ(cvarSystem->Find(""), nullptr);
}

// "set si_version hacked" once moved the read-only server version; every set command now refuses
// what typing "name value" refuses, with the same message, and adds no flag.
TEST_F(CVarCommandsTest, TheSetCommandsRefuseReadOnlyAndInitCvarsLikeTyping) {
	kaCVar rom("t_rom", "1", CVAR_ROM, "");
	kaCVar init("t_init", "1", CVAR_INIT, "");
	kaCVar savedRom("t_rom_saved", "1", CVAR_ROM | CVAR_ARCHIVE, "");
	kaCVar savedInit("t_init_saved", "1", CVAR_INIT | CVAR_ARCHIVE, "");
	for (const char *command : {"set", "seta", "sets", "setu", "sett"}) {
		SCOPED_TRACE(command);
		// The archive flag alone must not open a read-only or init cvar, so both kinds are tried
		// with and without it.
		for (const kaCVar *cvar : {&rom, &init, &savedRom, &savedInit}) {
			const unsigned int flagsBefore = static_cast<unsigned int>(cvar->GetFlags());
			// The typed form supplies the expected message. It is refused as well, so the value is
			// still "1" when the set command runs.
			const std::string typed = Run((std::string(cvar->GetName()) + " 2").c_str());
			EXPECT_EQ(Run((std::string(command) + " " + cvar->GetName() + " 2").c_str()), typed);
			EXPECT_NE(typed.find((cvar->GetFlags() & CVAR_ROM) != 0 ? " is read only.\n" : " is write protected.\n"),
			          std::string::npos);
			EXPECT_STREQ(cvar->GetString(), "1");
			// sets, setu and sett would normally add flags; a refused set must not leave them
			// behind.
			EXPECT_EQ(static_cast<unsigned int>(cvar->GetFlags()), flagsBefore);
		}
	}

	// While the engine runs its configuration files, they give archived ones back their saved
	// values; the others stay fixed then too.
	{
		// Works by its lifetime: archived read-only and init cvars accept values until the end of
		// this block, and the same seta is refused again right after it.
		kaCVarSavedValues savedValues;
		Run("seta t_rom_saved 3");
		Run("seta t_init_saved 3");
		EXPECT_STREQ(savedRom.GetString(), "3");
		EXPECT_STREQ(savedInit.GetString(), "3");
		EXPECT_EQ(Run("set t_rom 3"), "t_rom is read only.\n");
		EXPECT_EQ(Run("set t_init 3"), "t_init is write protected.\n");
	}
	EXPECT_EQ(Run("seta t_rom_saved 4"), "t_rom_saved is read only.\n");
	// Code still sets them.
	cvarSystem->SetCVarString("t_init", "4");
	// The refusal belongs to console input; a set by name from code goes through for an init cvar.
	EXPECT_STREQ(init.GetString(), "4");
}

// A game module declares its archived cvars after the configuration files ran: one whose value
// they gave, and that the declaration keeps, is saved already and marks nothing to write; one set
// otherwise, or whose value the declaration refuses, is written at the next save.
TEST_F(CVarCommandsTest, ADeclarationKeepingAValueTheConfigurationGaveMarksNothingToWrite) {
	{
		// Values set while this object lives count as given by the configuration. "Ann" is set
		// after the block and so does not.
		kaCVarSavedValues savedValues;
		Run("seta t_late_name Bob");
		Run("seta t_late_word abc");
	}
	Run("set t_late_typed Ann");
	// The sets above may have raised flags, so they are cleared to leave only what the
	// declarations below add.
	cvarSystem->ClearModifiedFlags(CVAR_ARCHIVE);
	kaCVar name("t_late_name", "Player", CVAR_ARCHIVE, "");
	EXPECT_STREQ(name.GetString(), "Bob");
	EXPECT_EQ(cvarSystem->GetModifiedFlags() & CVAR_ARCHIVE, 0);

	kaCVar typed("t_late_typed", "Player", CVAR_ARCHIVE, "");
	EXPECT_STREQ(typed.GetString(), "Ann");
	// The value is kept just as "Bob" was, but no configuration gave it, so it still has to be
	// written.
	EXPECT_NE(cvarSystem->GetModifiedFlags() & CVAR_ARCHIVE, 0);

	cvarSystem->ClearModifiedFlags(CVAR_ARCHIVE);
	kaCVar word("t_late_word", "5", CVAR_ARCHIVE | CVAR_INTEGER, "");
	// "abc" is no integer, so the default takes its place. The cvar now differs from what the
	// configuration holds and must be written.
	EXPECT_STREQ(word.GetString(), "5");
	EXPECT_NE(cvarSystem->GetModifiedFlags() & CVAR_ARCHIVE, 0);
}

TEST_F(CVarCommandsTest, Toggle) {
	kaCVar number("t_toggle", "0.5", CVAR_FLOAT, "");
	// Without a value list, anything but zero becomes 0 and zero becomes 1, so 0.5 goes to 0 and
	// then to 1. The message shows six decimals while the stored text is trimmed.
	EXPECT_EQ(Run("toggle t_toggle"), "set t_toggle = 0.000000\n");
	EXPECT_STREQ(number.GetString(), "0");
	EXPECT_EQ(Run("toggle t_toggle"), "set t_toggle = 1.000000\n");
	EXPECT_STREQ(number.GetString(), "1");
	// Brings the value from 1 back to 0, so that the single listed value 4 is then reached from
	// zero.
	Run("toggle t_toggle");
	Run("toggle t_toggle 4");
	EXPECT_STREQ(number.GetString(), "4");

	kaCVar text("t_cycle", "b", 0, "");
	// Each pair is the value before and the value expected after toggling through a, b, c. The
	// last entry wraps to the first, a value not in the list also goes to the first, and "A"
	// matches "a" and so moves on to "b".
	const char *cycle[][2] = {{"b", "c"}, {"c", "a"}, {"zzz", "a"}, {"A", "b"}};
	for (const auto &step : cycle) {
		text.SetString(step[0]);
		EXPECT_EQ(Run("toggle t_cycle a b c"), std::string("set t_cycle = ") + step[1] + "\n");
		EXPECT_STREQ(text.GetString(), step[1]);
	}

	EXPECT_EQ(Run("toggle").rfind("usage:\n", 0), 0u);
	Run("toggle nobody");
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"Toggle_f: cvar \"nobody\" not found"});

	kaCVar rom("t_toggle_rom", "0", CVAR_ROM, "");
	// The message is printed before the set is tried, so a refused toggle shows both lines.
	EXPECT_EQ(Run("toggle t_toggle_rom"), "set t_toggle_rom = 1.000000\nt_toggle_rom is read only.\n");
}

TEST_F(CVarCommandsTest, ResetCommand) {
	kaCVar cvar("t_r", "3", CVAR_INTEGER, "");
	cvar.SetInteger(9);
	EXPECT_EQ(Run("reset"), "usage: reset <variable>\n");
	// An unknown name is passed over without a message, unlike toggle, which warns.
	EXPECT_EQ(Run("reset nobody"), "");
	Run("reset t_r");
	EXPECT_EQ(cvar.GetInteger(), 3);
}

TEST_F(CVarCommandsTest, RestartKeepsProtectedResetsStaticAndDropsRunTimeCvars) {
	// The run-time cvars are placed before, between and after the declared ones, so the survivors
	// have to move down by different distances.
	cvarSystem->SetCVarString("t_runtime1", "x");
	kaCVar rom("t_keep_rom", "1", CVAR_ROM, "");
	kaCVar init("t_keep_init", "1", CVAR_INIT, "");
	cvarSystem->SetCVarString("t_runtime2", "y");
	kaCVar normal("t_static", "1", CVAR_INTEGER, "");
	cvarSystem->SetCVarString("t_runtime3", "z");
	// Sets through the declaration are not refused, so even the read-only cvar can be moved away
	// from its default before the restart.
	rom.SetInteger(2);
	init.SetInteger(2);
	normal.SetInteger(2);
	// Together with the three run-time cvars above, at least 43 records are removed ahead of
	// t_last, so a lookup still using its old position would miss it.
	for (int i = 0; i < 40; i++) {
		cvarSystem->SetCVarInteger(va("t_after%d", i), i);
	}
	kaCVar last("t_last", "5", CVAR_INTEGER, "");

	Run("cvar_restart");
	EXPECT_EQ(rom.GetInteger(), 2);
	EXPECT_EQ(init.GetInteger(), 2);
	EXPECT_EQ(normal.GetInteger(), 1);
	for (const char *gone : {"t_runtime1", "t_runtime2", "t_runtime3", "t_after0", "t_after39"}) {
		EXPECT_EQ(cvarSystem->Find(gone), nullptr) << gone;
	}
	// Positions moved down: every survivor is still found by name, and new names still append.
	EXPECT_EQ(cvarSystem->Find("T_LAST"), cvarSystem->Find("t_last"));
	EXPECT_EQ(last.GetInteger(), 5);
	EXPECT_EQ(cvarSystem->Find("t_keep_init"), cvarSystem->Find("T_KEEP_INIT"));
	// A removed name must be usable again, which would fail if the lookup still led to the old
	// record.
	cvarSystem->SetCVarString("t_runtime2", "again");
	EXPECT_STREQ(cvarSystem->GetCVarString("t_runtime2"), "again");
	EXPECT_STREQ(cvarSystem->GetCVarString("t_static"), "1");
}

TEST_F(CVarCommandsTest, Listings) {
	const std::string help = "listCvar [search string]          = list cvar values\n"
	                         "listCvar -help [search string]    = list cvar descriptions\n"
	                         "listCvar -type [search string]    = list cvar types\n"
	                         "listCvar -flags [search string]   = list cvar flags\n";
	// Declared before R_a but listed after it: the listing is ordered by name without regard to
	// case, not by registration.
	kaCVar b("r_b", "1", CVAR_BOOL | CVAR_RENDERER | CVAR_ARCHIVE, "a bool");
	kaCVar a("R_a", "3", CVAR_INTEGER | CVAR_ROM, "an int", 0, 10);
	kaCVar f("r_f", "0.5", CVAR_FLOAT, "", 0, 1.5f);
	kaCVar s("r_s", "low", CVAR_SYSTEM, "", levels);
	kaCVar other("x_other", "1", 0, "");
	// Clears the modified marks so that the exact listings below cannot depend on them.
	a.ClearModified();
	b.ClearModified();
	f.ClearModified();
	s.ClearModified();

	// The pattern ignores case and so takes in R_a, while x_other is left out: four of the five
	// declared here. The help text follows every listing.
	EXPECT_EQ(Run("listCvars r_*"), "R_a                              ^7\"3\"\n"
	                                "r_b                              ^7\"1\"\n"
	                                "r_f                              ^7\"0.5\"\n"
	                                "r_s                              ^7\"low\"\n"
	                                "\n4 cvars listed\n\n" +
	                                    help);
	// Bounds are shown for the bounded numbers and the allowed words for the string with a list;
	// the bool has neither.
	EXPECT_EQ(Run("listCvars -type r_*"), "R_a                              ^2int ^7[0, 10]\n"
	                                      "r_b                              ^5bool\n"
	                                      "r_f                              ^1float ^7[0, 1.5]\n"
	                                      "r_s                              ^7string ^7[^7low^7, medium^7, high^7]\n"
	                                      "\n4 cvars listed\n\n" +
	                                          help);
	// Columns keep their width when a flag is absent, so the blanks are part of the expected text.
	// CH stands only on r_f and r_s, the two with neither the read-only nor the archive flag.
	EXPECT_EQ(Run("listCvars -flags r_*"), "R_a                              ^2I ^7     "
	                                       "      ST       RO       \n"
	                                       "r_b                              ^5B ^7RNDR "
	                                       "      ST          AR    \n"
	                                       "r_f                              ^1F ^7     "
	                                       "      ST CH             \n"
	                                       "r_s                              ^7S ^7SYS  "
	                                       "      ST CH             \n"
	                                       "\n4 cvars listed\n\n" +
	                                           help);
	EXPECT_EQ(Run("listCvars -help r_b"), "r_b                              ^7a bool\n\n1 cvars listed\n\n" + help);
	// An unknown mode word is part of the search text.
	EXPECT_EQ(Run("listCvars -bogus").find("\n0 cvars listed\n"), 0u);
}

// Lays text out through the static CreateColumn, with "|" as the line break to make the cuts
// visible. At width 10, "one two three" is too long and is cut at the last space that fits, and
// that space is dropped; "three four" is exactly 10 characters and stays whole.
TEST(CVarCreateColumn, BreaksAtSpacesCommasSlashesAndNewlines) {
	struct columnCase_t {
		const char *text;
		int width;
		const char *laidOut;
	};
	const columnCase_t cases[] = {
		{"short", 10, "short"},
		{"one two three four", 10, "one two|three four"},
		{"a,b,c,d,e,f,g,h", 6, "a,b,c|d,e,f|g,h"},
		{"line\nbreak", 40, "line|break"},
		// A run longer than the column is cut at the width instead of searching back past the line.
		{"ab abcdefghijklmnop", 6, "ab|abcdef|ghijkl|mnop"},
		{"abcdefghij", 4, "abcd|efgh|ij"},
		{"", 4, ""},
	};
	for (const columnCase_t &c : cases) {
		kaStr out;
		kaCVarSystemLocal::CreateColumn(c.text, c.width, "|", out);
		EXPECT_STREQ(out.c_str(), c.laidOut) << c.text;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
