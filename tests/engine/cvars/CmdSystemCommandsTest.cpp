// Registration, lookup and the built-in commands of the command system.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/cvars/ScriptCommandPolicy.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullSession.h"
#include "support/UsercmdGenStub.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Registers commands, runs console lines and compares the output, the handlers called and the text
// left in the buffer, from lookup and listings to nested exec files, held commands and the limits
// on GUI script text. The handlers log into this shared list, which is emptied before each test,
// so the expected lists show order as well as count. Run executes its line at once, but exec and
// vstr merely queue their text, and a test has to call ExecuteCommandBuffer to see it take effect.
// Tests that point globals such as session at local fakes restore them before returning.
std::vector<std::string> calls;

void First_f(const kaCmdArgs &) {
	calls.push_back("first");
}

void Second_f(const kaCmdArgs &) {
	calls.push_back("second");
}

std::vector<std::string> names;

// CommandCompletion reports through a plain function pointer, which cannot carry state, so the
// names go to a global that CommandOrder clears first.
void CollectName(const char *name) {
	names.push_back(name);
}

class CmdSystemCommandsTest : public LibTest {
protected:
	void SetUp() override { calls.clear(); }

	// Covers what the line itself prints; text that the line queues is not run and does not show
	// up in the result.
	std::string Run(const char *line) {
		Common().prints.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}

	std::vector<std::string> CommandOrder() {
		names.clear();
		cmdSystem->CommandCompletion(CollectName);
		return names;
	}

	ScopedConsoleSystems console;
};

TEST_F(CmdSystemCommandsTest, AddAndRemoveCompareWithCaseExecutionDoesNot) {
	cmdSystem->AddCommand("fooCmd", First_f, 0, "");
	// Repeating a registration with the same handler is silent. With a different handler it prints
	// a message, and the first handler stays in place.
	cmdSystem->AddCommand("fooCmd", First_f, 0, "");
	EXPECT_EQ(Common().Output(), "");
	cmdSystem->AddCommand("fooCmd", Second_f, 0, "");
	EXPECT_EQ(Common().Output(), "kaCmdSystemLocal::AddCommand: fooCmd already defined\n");
	Run("FOOCMD");
	EXPECT_EQ(calls, std::vector<std::string>{"first"});

	// another spelling is another command for registration
	cmdSystem->AddCommand("FOOcmd", Second_f, 0, "");
	// Matches neither registered spelling and so removes nothing. The next line removes fooCmd
	// exactly, which leaves FOOcmd to answer when "foocmd" is run.
	cmdSystem->RemoveCommand("FOOCMD");
	cmdSystem->RemoveCommand("fooCmd");
	calls.clear();
	Run("foocmd");
	EXPECT_EQ(calls, std::vector<std::string>{"second"});
	cmdSystem->RemoveCommand("FOOcmd");
	EXPECT_EQ(Run("foocmd"), "Unknown command 'foocmd'\n");
}

TEST_F(CmdSystemCommandsTest, ExecutedCommandMovesToTheHead) {
	cmdSystem->AddCommand("alpha", First_f, 0, "");
	cmdSystem->AddCommand("beta", Second_f, 0, "");
	// New commands go to the front of the list, so beta, added last, leads until alpha is run.
	EXPECT_EQ(CommandOrder()[0], "beta");
	Run("ALPHA");
	const std::vector<std::string> order = CommandOrder();
	EXPECT_EQ(order[0], "alpha");
	EXPECT_EQ(order[1], "beta");
}

TEST_F(CmdSystemCommandsTest, RemoveFlaggedCommandsTakesEveryCommandWithAnyBit) {
	cmdSystem->AddCommand("r1", First_f, CMD_FL_RENDERER, "");
	cmdSystem->AddCommand("r2", First_f, CMD_FL_RENDERER | CMD_FL_CHEAT, "");
	cmdSystem->AddCommand("g1", First_f, CMD_FL_GAME, "");
	// r2 carries two flags, and sharing one with the mask is enough for removal; g1 shares none
	// and stays.
	cmdSystem->RemoveFlaggedCommands(CMD_FL_RENDERER);
	EXPECT_EQ(Run("r1"), "Unknown command 'r1'\n");
	EXPECT_EQ(Run("r2"), "Unknown command 'r2'\n");
	Run("g1");
	EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

TEST_F(CmdSystemCommandsTest, LeadingSlashIsSkippedOnlyWhenANameFollows) {
	EXPECT_EQ(Run("/echo hi"), "hi \n");
	EXPECT_EQ(Run("\\echo hi"), "hi \n");
	// With no name behind it the slash is itself taken as the command name, whereas an empty line
	// does nothing at all.
	EXPECT_EQ(Run("/"), "Unknown command '/'\n");
	EXPECT_EQ(Run(""), "");
}

TEST_F(CmdSystemCommandsTest, EchoParseAndUsageLines) {
	// echo prints a blank after each argument, which explains the space before the newline;
	// without arguments there is just the newline. exec with two names prints its usage instead of
	// running the first one.
	struct {
		const char *line;
		const char *output;
	} cases[] = {
		{"echo a \"b c\"", "a b c \n"},
		{"echo", "\n"},
		{"parse x \"y z\"", "0: parse\n1: x\n2: y z\n"},
		{"exec", "exec <filename> : execute a script file\n"},
		{"exec a b", "exec <filename> : execute a script file\n"},
		{"vstr", "vstr <variablename> : execute a variable command\n"},
		{"flashlight on", "usage: flashlight\n"},
		{"flashlight", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Run(c.line), c.output) << c.line;
	}
}

TEST_F(CmdSystemCommandsTest, ExecRunsTheFileBeforeWhatWasQueuedBehindIt) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	// Mixes a semicolon, a carriage return with line feed, and a last line without an ending. That
	// last command must not run together with the "echo after" queued behind the file.
	fs.AddFile("autoexec.cfg", "echo one;echo two\r\necho three");
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "exec autoexec\necho after\n");
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(Common().Output(), "execing autoexec\none \ntwo \nthree \nafter \n");
	EXPECT_EQ(fs.BufferCount(), 0);

	EXPECT_EQ(Run("exec missing"), "couldn't exec missing\n");
	// Executed at once, exec announces the file and leaves its text in the buffer, so none of the
	// echo lines appear yet.
	EXPECT_EQ(Run("exec autoexec.cfg"), "execing autoexec.cfg\n");
}

TEST_F(CmdSystemCommandsTest, VstrAppendsTheValueAndRefusesPrivateCvars) {
	cvarSystem->SetCVarString("greeting", "echo hello");
	cvarSystem->SetCVarString("net_secret", "echo hunter2", CVAR_PRIVATE);
	Run("vstr greeting");
	// The value is queued with a newline added, so that later text cannot join it.
	EXPECT_EQ(std::string(cmdSystemLocal.RawTextBuffer()), "echo hello\n");
	cmdSystem->ExecuteCommandBuffer();

	EXPECT_EQ(Run("vstr NET_SECRET"), "vstr is unavailable for private CVar NET_SECRET\n");
	// The refusal prints the name as typed and must queue nothing, not even the newline.
	EXPECT_EQ(cmdSystemLocal.TextLength(), 0);
	Run("vstr nobody");
	// A cvar that does not exist gives empty text, which leaves the added newline alone in the
	// buffer.
	EXPECT_EQ(std::string(cmdSystemLocal.RawTextBuffer()), "\n");
}

TEST_F(CmdSystemCommandsTest, ListingsFilterSortAndCount) {
	cmdSystem->AddCommand("zz_game", First_f, CMD_FL_GAME, "z help");
	cmdSystem->AddCommand("AA_game", First_f, CMD_FL_GAME, "a help");
	cmdSystem->AddCommand("mm_tool", First_f, CMD_FL_TOOL, "m help");
	EXPECT_EQ(Run("listGameCmds"), "  AA_game               a help\n  zz_game               z help\n2 commands\n");
	EXPECT_EQ(Run("listToolCmds"), "  mm_tool               m help\n1 commands\n");
	// The pattern is matched without regard to case and with its arguments joined, so "*_G" and
	// "AME" together find names ending in _game and leave mm_tool out.
	EXPECT_EQ(Run("listCmds *_G AME"), "  AA_game               a help\n  zz_game               z help\n2 commands\n");
	EXPECT_EQ(Run("listRendererCmds"), "0 commands\n");
	const std::string system = Run("listSystemCmds");
	EXPECT_NE(system.find("  waitMsec              delays remaining buffered commands by real milliseconds\n"),
	          std::string::npos);
	EXPECT_EQ(system.find("zz_game"), std::string::npos);
}

class FakeSession : public NullSession {
public:
	bool IsMultiplayer() override { return multiplayer; }
	bool multiplayer = true;
};

TEST_F(CmdSystemCommandsTest, CheatAndToolCommandsAreRefusedInMultiplayerWithoutCheats) {
	cmdSystem->AddCommand("god", First_f, CMD_FL_CHEAT | CMD_FL_GAME, "");
	cmdSystem->AddCommand("editor", First_f, CMD_FL_TOOL, "");
	cmdSystem->AddCommand("say", Second_f, CMD_FL_GAME, "");
	FakeSession mp;
	kaSession *const savedSession = session;
	session = &mp;
	// Typed as "God", the command is found without regard to case, and the message shows the
	// registered spelling.
	EXPECT_EQ(Run("God"), "Command 'god' not valid in multiplayer mode.\n");
	EXPECT_EQ(Run("editor"), "Command 'editor' not valid in multiplayer mode.\n");
	Run("say");
	EXPECT_EQ(calls, std::vector<std::string>{"second"});
	cvarSystem->SetCVarString("net_allowCheats", "1");
	Run("god");
	// Checks the second way to be allowed. Cheats are turned off again below, so editor can run
	// only because the session is no longer multiplayer.
	mp.multiplayer = false;
	cvarSystem->SetCVarString("net_allowCheats", "0");
	Run("editor");
	session = savedSession;
	// One entry for each command that was let through: say, god with cheats allowed, and editor
	// outside multiplayer. The refused attempts left no trace.
	EXPECT_EQ(calls, (std::vector<std::string>{"second", "first", "first"}));
}

class FakeUsercmdGen : public kaUsercmdGenStub {
public:
	// Any result other than -1 names an impulse; -1 means the word is not one, so the command
	// system goes on to report it as unknown.
	int ResolveImpulseCommand(const char *name) const override {
		return kaStr::Icmp(name, "_impulse7") == 0 ? 7 : -1;
	}
	void TriggerImpulse(int impulse) override { triggered.push_back(impulse); }
	void Clear() override {}
	int CommandStringUsercmdData(const char *) override { return 0; }
	std::vector<int> triggered;
};

TEST_F(CmdSystemCommandsTest, ImpulseNamesFallBackToTheUsercmdGenerator) {
	FakeUsercmdGen gen;
	kaUsercmdGen *const savedUsercmdGen = usercmdGen;
	usercmdGen = &gen;
	EXPECT_EQ(Run("_impulse7"), "");
	// An impulse takes no arguments, so this line is refused and must not trigger a second 7.
	EXPECT_EQ(Run("_impulse7 now"), "Command '_impulse7' does not take arguments.\n");
	EXPECT_EQ(Run("flashlight"), "");
	EXPECT_EQ(Run("_impulse8"), "Unknown command '_impulse8'\n");
	usercmdGen = savedUsercmdGen;
	// 7 comes from _impulse7 and 50 from the built-in flashlight command, which goes through the
	// same generator. The line with an argument and the unknown name added nothing.
	EXPECT_EQ(gen.triggered, (std::vector<int>{7, 50}));
}

TEST_F(CmdSystemCommandsTest, TypedCvarNameFallsBackToTheCvarSystem) {
	// No command is called g_fov, so the line reaches the cvar system, which takes the word behind
	// the name as the new value.
	cvarSystem->SetCVarString("g_fov", "90");
	EXPECT_EQ(Run("g_fov 100"), "");
	EXPECT_EQ(cvarSystem->GetCVarInteger("g_fov"), 100);
}

} // namespace

TEST_F(CmdSystemCommandsTest, ExecInsideItselfStopsWithOneWarningAndTheRestRuns) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	fs.AddFile("self.cfg", "echo self\nexec self");
	fs.AddFile("a.cfg", "echo in a\nexec b\necho a done");
	// Names the file that was started as "exec a", so the check has to ignore case and the
	// optional extension. Refusing it drops that one line: b and then a still finish.
	fs.AddFile("b.cfg", "echo in b\nexec A.CFG\necho b done");
	// Ends by exec-ing the next file, which still counts as running inside it.
	fs.AddFile("c.cfg", "exec d");
	fs.AddFile("d.cfg", "exec c");
	// The last case expects two warnings: each run of c.cfg meets its own recursion through d.cfg,
	// and the second run starts after the first has ended, so it is announced normally.
	const struct {
		const char *queued;
		const char *output;
		size_t warnings;
	} cases[] = {
	    {"exec self\necho after\n", "execing self\nself \nafter \n", 1},
	    {"exec a\necho after\n", "execing a\nin a \nexecing b\nin b \nb done \na done \nafter \n", 1},
	    {"exec c\necho after\n", "execing c\nexecing d\nafter \n", 1},
	    // One after the other is no recursion.
	    {"exec c.cfg;exec c.cfg\n", "execing c.cfg\nexecing d\nexecing c.cfg\nexecing d\n", 2},
	};
	for (const auto &c : cases) {
		// Prints and warnings are reset for each case, because both are compared as a whole.
		Common().prints.clear();
		Common().warnings.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, c.queued);
		cmdSystem->ExecuteCommandBuffer();
		EXPECT_EQ(Common().Output(), c.output) << c.queued;
		ASSERT_EQ(Common().warnings.size(), c.warnings) << c.queued;
		EXPECT_NE(Common().warnings[0].find("is already running"), std::string::npos) << Common().warnings[0];
	}
	// Once the buffer has drained no file is running, so one run at once is no recursion.
	EXPECT_EQ(Run("exec self"), "execing self\n");
}

TEST_F(CmdSystemCommandsTest, ExecNestingIsBounded) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	// Makes the chain longer than the limit, so the limit stops it and not a missing file.
	const int files = kaCmdSystemLocal::MAX_EXEC_DEPTH + 5;
	for (int i = 0; i < files; i++) {
		// The line behind each exec has to be worked off after the chain is cut, which the final
		// length of 0 confirms.
		fs.AddFile(("n" + std::to_string(i) + ".cfg").c_str(), "exec n" + std::to_string(i + 1) + "\necho back");
	}
	Common().warnings.clear();
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "exec n0\n");
	cmdSystem->ExecuteCommandBuffer();
	// The refused exec ends the chain, so one warning is expected, not one for each file that is
	// left.
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("run inside one another"), std::string::npos) << Common().warnings[0];
	EXPECT_EQ(cmdSystemLocal.TextLength(), 0);
}

// Remembers whether each buffer it frees still holds its file's text.
class WipeCheckingFileSystem : public FakeFileSystem {
public:
	// FreeFile receives nothing but the pointer, so the length is remembered here under the
	// buffer's address. A failed read leaves no buffer and is not recorded.
	int ReadFile(const char *relativePath, void **buffer, long *timestamp = nullptr) override {
		const int len = FakeFileSystem::ReadFile(relativePath, buffer, timestamp);
		if (buffer != nullptr && *buffer != nullptr) {
			lengths[*buffer] = len;
		}
		return len;
	}
	void FreeFile(void *buffer) override {
		const char *bytes = static_cast<const char *>(buffer);
		const int len = lengths[buffer];
		// Looks at the bytes before passing the buffer on, since they may not be read once it has
		// been freed.
		freedWiped.push_back(std::all_of(bytes, bytes + len, [](char b) { return b == 0; }));
		lengths.erase(buffer);
		FakeFileSystem::FreeFile(buffer);
	}
	std::map<void *, int> lengths;
	std::vector<bool> freedWiped;
};

TEST_F(CmdSystemCommandsTest, ExecWipesTheFileTextBeforeFreeingIt) {
	WipeCheckingFileSystem fs;
	ScopedFileSystem useFs(fs);
	fs.AddFile("secret.cfg", "set net_secret hunter2\n");
	cvarSystem->SetCVarString("net_secret", "", CVAR_PRIVATE);
	Run("exec secret");
	ASSERT_EQ(fs.freedWiped.size(), 1u);
	EXPECT_TRUE(fs.freedWiped[0]);
	// The command was copied into the buffer before the file's text was overwritten, so the cvar
	// still receives its value when the buffer runs.
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_STREQ(cvarSystem->GetCVarString("net_secret"), "hunter2");
}

TEST_F(CmdSystemCommandsTest, HeldCommandsRunAfterWhatRanMeanwhileAndBeforeWhatWasQueuedSince) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	fs.AddFile("held.cfg", "echo file one\necho file two");
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "exec held\n");
	kaCmdArgs tokenized;
	tokenized.AppendArg("echo");
	tokenized.AppendArg("tokenized");
	cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, tokenized);
	{
		// Takes the queued text and its argument lists out of the command system until the scope
		// ends, then puts them back in front of whatever is still queued.
		kaHeldCommands held;
		EXPECT_EQ(cmdSystemLocal.TextLength(), 0);
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "echo meanwhile\n");
		cmdSystem->ExecuteCommandBuffer();
		EXPECT_EQ(Common().Output(), "meanwhile \n");
		Common().prints.clear();
		// Queued during the hold and not yet run: it stays behind what was held.
		kaCmdArgs later;
		later.AppendArg("echo");
		later.AppendArg("later");
		// Text markers and argument lists must go back in the same order: if this list came first,
		// the held marker would print "later" where "tokenized" is due.
		cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, later);
	}
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(Common().Output(), "execing held\nfile one \nfile two \ntokenized \nlater \n");
	EXPECT_EQ(cmdSystemLocal.TokenizedCommands().Num(), 0);
}

// A GUI's "consolecmd" once rewrote the player's configuration with cheat settings and moved the
// save root. What a mod has no business changing is refused, with one warning naming the GUI;
// the menu's own settings, and the same lines typed, still run.
TEST_F(CmdSystemCommandsTest, ScriptTextMayNotChangeWhatAModHasNoBusinessChanging) {
	// Declarations register at once, as after start-up.
	kaCVar::staticVars = reinterpret_cast<kaCVar *>(~static_cast<uintptr_t>(0));
	kaCVar rom("t_rom", "1", CVAR_ROM, "");
	kaCVar init("t_init", "1", CVAR_INIT, "");
	kaCVar cheat("t_cheat", "0", 0, "");
	kaCVar archived("t_archived", "0", CVAR_ARCHIVE, "");
	// Declared with no flags, t_cheat must have been marked as a cheat on registration; without
	// that the cheat cases below would test nothing.
	ASSERT_NE(cheat.GetFlags() & CVAR_CHEAT, 0);
	cmdSystem->AddCommand("fooCmd", First_f, 0, "");
	// The engine's own commands, which this program does not register.
	cmdSystem->AddCommand("reloadEngine", Second_f, 0, "");
	// Registered so that a refusal comes from the script rules and not from the name being
	// unknown; a call that got through would log "second".
	cmdSystem->AddCommand("writeConfig", Second_f, 0, "");

	// The refusal is the end of the expected warning, behind the part that names the GUI.
	struct scriptCase_t {
		const char *line;
		const char *refusal; // null: runs
	};
	const scriptCase_t cases[] = {
		{"set t_rom 2", "\"set\": t_rom is read only"},
		{"t_rom 2", "\"t_rom\": t_rom is read only"},
		{"seta t_init 2", "\"seta\": t_init is write protected"},
		{"/sets t_cheat 1", "\"sets\": t_cheat is a cheat setting"},
		{"setu t_cheat 1", "\"setu\": t_cheat is a cheat setting"},
		{"sett t_cheat 1", "\"sett\": t_cheat is a cheat setting"},
		{"t_cheat 1", "\"t_cheat\": t_cheat is a cheat setting"},
		{"toggle t_cheat", "\"toggle\": t_cheat is a cheat setting"},
		{"reset t_rom", "\"reset\": t_rom is read only"},
		{"set fs_savepath /elsewhere", "\"set\": fs_savepath is a file system setting"},
		{"set FS_DEVPATH /elsewhere", "\"set\": FS_DEVPATH is a file system setting"},
		{"fs_game mymod", "\"fs_game\": fs_game is a file system setting"},
		{"vstr t_archived", "\"vstr\": vstr runs a cvar's text outside the script's checks"},
		{"reloadEngine", "\"reloadEngine\": it restarts the file system"},
		{"exec ../escape.cfg", "\"exec\": ../escape.cfg is not one of the game's configuration files"},
		{"exec /etc/passwd", "\"exec\": /etc/passwd is not one of the game's configuration files"},
		{"exec guis/x.cfg", "\"exec\": guis/x.cfg is not one of the game's configuration files"},
		{"exec notes.txt", "\"exec\": notes.txt is not one of the game's configuration files"},
		{"writeConfig ../../.profile", "\"writeConfig\": ../../.profile is not one of the game's configuration files"},
		{"writeConfig .cfg", "\"writeConfig\": .cfg is not one of the game's configuration files"},
		{"seta t_archived 3", nullptr},
		{"t_archived 4", nullptr},
		{"set t_made_by_script 1", nullptr},
		{"set t_made_by_script 2", nullptr},
		{"t_rom", nullptr},
		{"fooCmd", nullptr},
		{"exec menu", nullptr},
		{"exec Menu.CFG", nullptr},
	};
	for (const scriptCase_t &c : cases) {
		SCOPED_TRACE(c.line);
		// Cleared for each case, so the comparison below demands exactly one warning, from this
		// line and no earlier one.
		Common().Clear();
		velmor::CmdSystem_ExecuteScriptText(c.line, "guis/mod.gui");
		if (c.refusal == nullptr) {
			EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
		} else {
			EXPECT_EQ(Common().warnings,
			          std::vector<std::string>{std::string("GUI guis/mod.gui may not run ") + c.refusal});
		}
	}
	// Values are read after all cases, so one refused line that took effect would show here.
	// t_archived went from 3 to 4 through the two lines that were allowed.
	EXPECT_STREQ(rom.GetString(), "1");
	EXPECT_STREQ(init.GetString(), "1");
	EXPECT_STREQ(cheat.GetString(), "0");
	EXPECT_STREQ(archived.GetString(), "4");
	// A script may create a cvar and also change it afterwards, so the second set has to win over
	// the first.
	EXPECT_STREQ(cvarSystem->GetCVarString("t_made_by_script"), "2");
	// A refused set must not create the cvar either, not even under the other spelling that was
	// used.
	EXPECT_EQ(cvarSystem->Find("fs_devpath"), nullptr);
	// fooCmd is the single handler that ran; reloadEngine and writeConfig would have logged
	// "second".
	EXPECT_EQ(calls, std::vector<std::string>{"first"});
	// The script's name must be gone once its text has run, or lines typed later would be judged
	// by the script rules too.
	EXPECT_EQ(velmor::CmdSystem_ScriptSource(), nullptr);

	// Typed, the same lines are the player's own.
	Common().Clear();
	Run("t_cheat 1");
	Run("vstr t_archived");
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_STREQ(cheat.GetString(), "1");
}

}  // namespace VELMOR_FILE_SCOPE
