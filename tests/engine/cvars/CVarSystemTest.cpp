// The cvar system: lookup, sets by name, dictionaries, configuration lines, the private filter and
// the completion snapshot.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File_Memory.h"
#include "engine/cvars/CVarSystemLocal.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/dict/Dict.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Shared because the completion callback is a plain function pointer; SetUp empties it for each
// test.
std::vector<std::string> lines;

void SystemCollect(const char *s) {
	lines.push_back(s);
}

// Does nothing and is used only for its address, as a completion different from the one a cvar was
// declared with.
void OtherCompletion(const kaCmdArgs &, void (*)(const char *)) {}

class CVarSystemTest : public LibTest {
protected:
	void SetUp() override {
		// Makes each kaCVar declared in a test register in its constructor, so it has to be set
		// before the first of them.
		kaCVar::staticVars = reinterpret_cast<kaCVar *>(~static_cast<uintptr_t>(0));
		lines.clear();
	}

	ScopedConsoleSystems console;
};

TEST_F(CVarSystemTest, FindIgnoresCaseAndKeepsTheFirstSpelling) {
	cvarSystem->SetCVarString("com_journal", "1");
	cvarSystem->SetCVarString("COM_JOURNAL", "2");
	EXPECT_EQ(cvarSystem->Find("COM_JOURNAL"), cvarSystem->Find("com_journal"));
	// The second set changed the value of the existing record but not the spelling of its name.
	EXPECT_STREQ(cvarSystem->Find("CoM_JoUrNaL")->GetName(), "com_journal");
	EXPECT_EQ(cvarSystem->GetCVarInteger("com_journal"), 2);

	EXPECT_EQ(cvarSystem->Find("nobody"), nullptr);
	EXPECT_STREQ(cvarSystem->GetCVarString("nobody"), "");
	EXPECT_FALSE(cvarSystem->GetCVarBool("nobody"));
	EXPECT_EQ(cvarSystem->GetCVarFloat("nobody"), 0.0f);
	EXPECT_EQ(cvarSystem->Find(nullptr), nullptr);
}

// Names are looked up in upper case after being created in lower case, so this covers both losing
// a record as their number grows and a lookup that depends on case.
TEST_F(CVarSystemTest, ManyNamesAllStayReachable) {
	for (int i = 0; i < 3000; i++) {
		cvarSystem->SetCVarInteger(va("t_many%d", i), i);
	}
	for (int i = 0; i < 3000; i++) {
		ASSERT_EQ(cvarSystem->GetCVarInteger(va("T_MANY%d", i)), i);
	}
}

TEST_F(CVarSystemTest, CreatingByNameDoesNotReportModifiedFlagsButChangingDoes) {
	// All bits are set in -1, so this clears every flag.
	cvarSystem->ClearModifiedFlags(-1);
	cvarSystem->SetCVarString("t_new", "1", CVAR_ARCHIVE | CVAR_STATIC);
	const kaCVar *cvar = cvarSystem->Find("t_new");
	EXPECT_TRUE(cvar->IsModified());
	// The static flag belongs to cvars declared in code, so it is dropped when a caller passes it
	// with a set by name.
	EXPECT_EQ(cvar->GetFlags() & CVAR_STATIC, 0);
	EXPECT_EQ(cvarSystem->GetModifiedFlags(), 0);
	cvarSystem->SetCVarString("t_new", "2");
	// A change reports all flags of the changed cvar, not just that something was modified.
	EXPECT_EQ(cvarSystem->GetModifiedFlags(), cvar->GetFlags());

	cvarSystem->SetCVarBool("t_new", true);
	EXPECT_STREQ(cvar->GetString(), "1");
	cvarSystem->SetCVarFloat("t_new", 2.5f);
	EXPECT_STREQ(cvar->GetString(), "2.5");

	// A nameless record could never be named again.
	cvarSystem->SetCVarString("", "x");
	cvarSystem->SetCVarString(nullptr, "x");
	EXPECT_EQ(cvarSystem->Find(""), nullptr);
}

TEST_F(CVarSystemTest, DictionariesSkipPrivateAndRespectAuthority) {
	kaCVar user("t_user", "u", CVAR_USERINFO, "");
	kaCVar server("t_server", "s", CVAR_SERVERINFO, "");
	kaCVar secret("t_secret", "pw", CVAR_USERINFO | CVAR_PRIVATE, "");
	kaCVar local("t_local", "l", 0, "");

	const kaDict *first = cvarSystem->MoveCVarsToDict(CVAR_USERINFO);
	// t_secret has the user info flag too but is private, so one entry is left.
	ASSERT_EQ(first->GetNumKeyVals(), 1);
	EXPECT_STREQ(first->GetKeyVal(0)->Key().c_str(), "t_user");
	// Both calls return the same dictionary, refilled each time. A caller that needs the earlier
	// contents must copy them before calling again.
	EXPECT_EQ(cvarSystem->MoveCVarsToDict(CVAR_SERVERINFO), first);
	EXPECT_STREQ(first->GetKeyVal(0)->Key().c_str(), "t_server");

	kaDict remote;
	remote.Set("t_user", "U2");
	remote.Set("t_server", "S2");
	remote.Set("t_secret", "stolen");
	remote.Set("t_local", "L2");
	remote.Set("t_unknown", "x");

	// A value that is not accepted as an authority refuses the whole dictionary with one warning,
	// before any cvar is touched.
	for (int authority : {0x600, 0x1000, 0}) {
		Common().warnings.clear();
		EXPECT_FALSE(cvarSystem->SetCVarsFromDictByFlags(remote, authority));
		EXPECT_EQ(Common().warnings, std::vector<std::string>{va(
		                                 "SetCVarsFromDictByFlags: invalid remote CVar authority 0x%x", authority)});
	}
	EXPECT_STREQ(user.GetString(), "u");

	// The authority decides which entries count: t_user is in the same dictionary but lacks the
	// server info flag, so it keeps "u".
	EXPECT_TRUE(cvarSystem->SetCVarsFromDictByFlags(remote, CVAR_SERVERINFO));
	EXPECT_STREQ(server.GetString(), "S2");
	EXPECT_STREQ(user.GetString(), "u");

	// Now the user info entry is taken. The private cvar and the one without a matching flag keep
	// their values, and an unknown name does not create a cvar.
	cvarSystem->SetCVarsFromDict(remote);
	EXPECT_STREQ(user.GetString(), "U2");
	EXPECT_STREQ(secret.GetString(), "pw");
	EXPECT_STREQ(local.GetString(), "l");
	EXPECT_EQ(cvarSystem->Find("t_unknown"), nullptr);
}

TEST_F(CVarSystemTest, WrittenLinesSkipPrivateAndCannotCarryCommands) {
	kaCVar saved("t_saved", "1", CVAR_ARCHIVE, "");
	kaCVar secret("t_pw", "x", CVAR_ARCHIVE | CVAR_PRIVATE, "");
	kaCVar name("t_name", "x", CVAR_ARCHIVE | CVAR_USERINFO, "");
	kaCVar skipped("t_notsaved", "1", 0, "");
	// As a server could send it: a quote and line breaks that would end the quoted value. The
	// file object writes line ends as CR LF.
	name.SetString("evil\";quit;\"\r\nquit");

	kaFile_Memory file("config");
	cvarSystem->WriteFlaggedVariables(CVAR_ARCHIVE, "seta", &file);
	const std::string text(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	// Each double quote has become an apostrophe, and CR and LF one space each, hence the two
	// spaces before the last word. The value stays inside its quotes on one line, so reading the
	// file back cannot run its "quit".
	EXPECT_EQ(text, "seta t_saved \"1\"\r\nseta t_name \"evil';quit;'  quit\"\r\n");
}

TEST_F(CVarSystemTest, ReadDefault) {
	kaCVar plain("t_default", "dflt", 0, "");
	kaCVar secret("t_default_pw", "pw", CVAR_PRIVATE, "");
	plain.SetString("other");
	// Gives the output a known text, because a failed read must leave it alone.
	kaStr out("untouched");
	EXPECT_FALSE(CVar_ReadDefault("t_default_pw", out));
	EXPECT_FALSE(CVar_ReadDefault("nobody", out));
	EXPECT_FALSE(CVar_ReadDefault("", out));
	EXPECT_FALSE(CVar_ReadDefault(nullptr, out));
	EXPECT_STREQ(out.c_str(), "untouched");
	// Yields the declared default "dflt", not the current value "other", and ignores case.
	EXPECT_TRUE(CVar_ReadDefault("T_DEFAULT", out));
	EXPECT_STREQ(out.c_str(), "dflt");
}

// A match counts only when no name character touches it on either side. Spaces, ';' and the ends
// of the text are boundaries, while digits, '_' and '.' belong to a name, so "my.net_foo" does not
// match. After a failed match the search goes on, which is how "a net_foo2 net_foo" is found.
TEST(PrivateCommand, BoundedTokenSearch) {
	struct tokenCase_t {
		const char *text;
		bool found;
	};
	const tokenCase_t cases[] = {
		{"set net_foo 1", true}, {"vstr;net_foo", true}, {"NET_FOO", true},    {"x net_foo2", false},
		{"my.net_foo", false},   {"net_foo_net_foo", false}, {"a net_foo2 net_foo", true}, {"net_fo", false},
		{"", false},
	};
	for (const tokenCase_t &c : cases) {
		EXPECT_EQ(kaPrivateCommand::ContainsBoundedCaseInsensitiveToken(c.text, "net_foo"), c.found) << c.text;
	}
	EXPECT_FALSE(kaPrivateCommand::ContainsBoundedCaseInsensitiveToken(nullptr, "a"));
	EXPECT_FALSE(kaPrivateCommand::ContainsBoundedCaseInsensitiveToken("a", nullptr));
	// An empty name would otherwise match at any position.
	EXPECT_FALSE(kaPrivateCommand::ContainsBoundedCaseInsensitiveToken("a", ""));
}

TEST_F(CVarSystemTest, CommandContainsPrivateCVar) {
	kaCVar secret("t_token", "pw", CVAR_PRIVATE, "");
	kaCVar open("t_open", "x", 0, "");
	EXPECT_TRUE(cvarSystem->CommandContainsPrivateCVar("set T_TOKEN abc"));
	// The name is found anywhere in the line, also behind a ';', and not only as the first
	// argument.
	EXPECT_TRUE(cvarSystem->CommandContainsPrivateCVar("vstr;t_token"));
	EXPECT_FALSE(cvarSystem->CommandContainsPrivateCVar("set t_open t_token2"));
	EXPECT_FALSE(cvarSystem->CommandContainsPrivateCVar(""));
	EXPECT_FALSE(cvarSystem->CommandContainsPrivateCVar(nullptr));
}

TEST_F(CVarSystemTest, ArgCompletionUsesTheCvarsOwnCompletion) {
	kaCVar flag("t_flag", "0", CVAR_BOOL, "");
	cvarSystem->ArgCompletion("/T_FLAG", SystemCollect);
	// The slash is ignored for the lookup, but the candidates repeat the name exactly as it was
	// typed.
	EXPECT_EQ(lines, (std::vector<std::string>{"/T_FLAG 0", "/T_FLAG 1"}));

	lines.clear();
	// Takes the completion away from the cvars with this flag; the cvar itself stays registered
	// and offers nothing from then on.
	cvarSystem->RemoveFlaggedAutoCompletion(CVAR_BOOL);
	cvarSystem->ArgCompletion("t_flag", SystemCollect);
	cvarSystem->ArgCompletion("nobody", SystemCollect);
	EXPECT_TRUE(lines.empty());
}

TEST_F(CVarSystemTest, CompletionSnapshotPutsBackWhatWasCaptured) {
	kaCVar flag("t_snap", "0", CVAR_BOOL, "");
	kaCVar plain("t_snap_plain", "0", 0, "");
	kaCVarCompletionSnapshot snapshot;
	// With nothing captured, Restore must change nothing, rather than treat every cvar as new.
	EXPECT_EQ(snapshot.Restore(), 0);

	snapshot.Capture();
	localCVarSystem.FindInternal("t_snap")->SetValueCompletion(OtherCompletion);
	localCVarSystem.FindInternal("t_snap_plain")->SetValueCompletion(OtherCompletion);
	kaCVar later("t_snap_later", "0", CVAR_BOOL, "");
	// The result is the number of cvars changed: the two replaced completions, and t_snap_later,
	// which was declared after the capture and therefore loses its own.
	EXPECT_EQ(snapshot.Restore(), 3);
	EXPECT_EQ(flag.GetValueCompletion(), kaCmdSystem::ArgCompletion_Boolean);
	EXPECT_EQ(plain.GetValueCompletion(), nullptr);
	EXPECT_EQ(later.GetValueCompletion(), nullptr);
	// Everything already matches the snapshot, so a second call has nothing to count.
	EXPECT_EQ(snapshot.Restore(), 0);

	snapshot.Clear();
	localCVarSystem.FindInternal("t_snap")->SetValueCompletion(OtherCompletion);
	// Clear returns the snapshot to its empty state, so the replaced completion is left in place.
	EXPECT_EQ(snapshot.Restore(), 0);
}

TEST_F(CVarSystemTest, ResetFlaggedVariablesMarksModified) {
	kaCVar cvar("t_flagged", "3", CVAR_INTEGER | CVAR_GAME, "");
	cvar.SetInteger(8);
	// Clears the mark left by setting 8, so that the one checked below can only come from the
	// reset.
	cvar.ClearModified();
	cvarSystem->ResetFlaggedVariables(CVAR_GAME);
	EXPECT_EQ(cvar.GetInteger(), 3);
	EXPECT_TRUE(cvar.IsModified());
}

} // namespace

TEST_F(CVarSystemTest, NamesThatCouldNotBeWrittenSafelyAreNotCreatedFromText) {
	const struct {
		const char *name;
		bool created;
	} cases[] = {
	    {"x;echo INJECTED", false}, {"a b", false},   {"a\"b", false},    {"a//b", false},
	    {"a/*b", false},            {"a\tb", false},  {"a\x01z", false},  {"a\x7fz", false},
	    {"a\nb", false},            {"t_plain", true}, {"a/b", true},      {"t.dot", true},
	    {"t_\xc3\xbc", true},
	};
	for (const auto &c : cases) {
		Common().warnings.clear();
		kaCmdArgs args;
		// The arguments are put together by hand because tokenizing a line would split names such
		// as "a b" before the command saw them.
		args.AppendArg("sets");
		args.AppendArg(c.name);
		args.AppendArg("1");
		cmdSystem->BufferCommandArgs(CMD_EXEC_NOW, args);
		EXPECT_EQ(cvarSystem->Find(c.name) != nullptr, c.created) << c.name;
		EXPECT_EQ(Common().warnings.size(), c.created ? 0u : 1u) << c.name;
	}
}

TEST_F(CVarSystemTest, ANameThatSlippedInIsNeverWritten) {
	// A declaration in code does not pass the text check; the writer still refuses the name.
	kaCVar bad("t_bad;echo INJECTED", "1", CVAR_ARCHIVE, "");
	// Declared after the refused name, to show that the writer skips that one line and carries on.
	kaCVar good("t_good", "1", CVAR_ARCHIVE, "");
	kaFile_Memory file("config");
	cvarSystem->WriteFlaggedVariables(CVAR_ARCHIVE, "seta", &file);
	const std::string text(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	EXPECT_EQ(text, "seta t_good \"1\"\r\n");
}

}  // namespace VELMOR_FILE_SCOPE
