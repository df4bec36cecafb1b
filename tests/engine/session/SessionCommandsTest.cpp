// The session's console commands and cvars against the real command and cvar systems.

#include <cstdarg>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "sound/SoundSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/ForwardingCmdSystem.h"
#include "support/NeutralGui.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Name and description are copied into strings, while the completion stays a pointer so tests can
// compare it with a known function.
struct registration_t {
	std::string name;
	int flags;
	std::string description;
	argCompletion_t completion;
};

// Hands everything to the real command system and keeps what AddCommand was given.
class CommandsRecordingCmdSystem : public ForwardingCmdSystem {
public:
	void AddCommand(const char *name, cmdFunction_t function, int flags, const char *description,
	                argCompletion_t completion) override {
		// Recorded before forwarding, so the list keeps the order of the calls whatever order the
		// real system stores them in.
		added.push_back({name, flags, description, completion});
		real->AddCommand(name, function, flags, description, completion);
	}

	std::vector<registration_t> added;
};

// The sound fakes and the sleep hook share this one list, which is what lets a test check their
// order relative to each other.
std::vector<std::string> events; // what the hitch did, in order

class RecordingSoundWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *, int) override {}
	void Pause() override {
		paused = true;
		events.push_back("pause");
	}
	void UnPause() override {
		paused = false;
		events.push_back("unpause");
	}
	bool IsPaused() override { return paused; }
	bool paused = false;
};

class RecordingSoundSystem : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return playing; }
	void SetMute(bool mute) override {
		muted = mute;
		events.push_back(mute ? "mute" : "unmute");
	}
	bool IsMuted() override { return muted; }
	kaSoundWorld *playing = nullptr;
	bool muted = false;
};

RecordingSoundSystem sound;
RecordingSoundWorld world;

// Takes the place of the real sleep, so no test waits. The suffixes give the sound state at the
// moment of the stall: 30 msec with both flags set becomes "sleep 30 muted paused".
void RecordSleep(int msec) {
	std::string line = "sleep " + std::to_string(msec);
	if (sound.muted) {
		line += " muted";
	}
	if (world.paused) {
		line += " paused";
	}
	events.push_back(line);
}

// Filled by CollectLine, which only appends. A test that asks for a second completion must clear
// it in between.
std::vector<std::string> lines;

void CollectLine(const char *line) {
	lines.push_back(line);
}

constexpr int SYS = CMD_FL_SYSTEM;
constexpr int CHEAT = CMD_FL_SYSTEM | CMD_FL_CHEAT;

struct expectedCommand_t {
	const char *name;
	int flags;
};

// Listed in registration order and compared index by index with exact flags, so a new command has
// to be entered at the matching place, not just at the end.
const expectedCommand_t clientCommands[] = {
	{"writePrecache", CHEAT},
	{"velmor_startSingleplayer", SYS},
	{"velmor_assertMapState", CHEAT},
	{"velmor_assertMPGameplayView", CHEAT},
	{"velmor_assertMenuActivation", CHEAT},
	{"velmor_resumeBakeLightGrids", CHEAT},
	{"iamtheduke", CHEAT},
	{"bakeLightGrids", CHEAT},
	{"campaignSelect", SYS},
	{"campaignRemount", SYS},
	{"campaignList", SYS},
	{"campaignMenu", SYS},
	{"campaignChapters", SYS},
	{"campaignChapter", SYS},
	{"map", SYS},
	{"devmap", SYS},
	{"testmap", SYS},
	{"restartLevel", SYS},
	{"framePacingSnapshot", SYS},
	{"framePacingReset", SYS},
	{"testWaitBox", CHEAT},
	{"testControllerLoss", CHEAT},
	{"testControlsKey", CHEAT},
	{"testMessageBox", CHEAT},
	{"writeCmdDemo", SYS},
	{"playCmdDemo", SYS},
	{"timeCmdDemo", SYS},
	{"exitCmdDemo", SYS},
	{"aviCmdDemo", SYS},
	{"aviGame", SYS},
	{"recordDemo", SYS},
	{"stopRecording", SYS},
	{"playDemo", SYS},
	{"timeDemo", SYS},
	{"timeDemoQuit", SYS},
	{"aviDemo", SYS},
	{"compressDemo", SYS},
	{"disconnect", SYS},
	{"demoShot", SYS},
	{"testGUI", SYS},
	{"velmor_retainedGui", SYS},
	{"velmor_summaryChat", SYS},
	{"velmor_system", SYS},
	{"ui_retainedStatus", SYS},
	{"GuiEvent", SYS},
	{"velmor_guiSet", CHEAT},
	{"velmor_guiGet", CHEAT},
	{"velmor_guiAction", CHEAT},
	{"velmor_guiFocus", CHEAT},
	{"velmor_browser", CHEAT},
	{"saveGame", CHEAT},
	{"testAutoSave", CHEAT},
	{"loadGame", CHEAT},
	{"resumeAfterRendererRestart", CHEAT},
	{"takeViewNotes", SYS},
	{"takeViewNotes2", SYS},
	{"rescanSI", SYS},
	{"publishSI", SYS},
	{"hitch", CHEAT},
};

// Each of these is also in the client table with the same flags and in the same relative order.
const expectedCommand_t serverCommands[] = {
	{"writePrecache", CHEAT}, {"disconnect", SYS}, {"demoShot", SYS},       {"testGUI", SYS}, {"takeViewNotes", SYS},
	{"takeViewNotes2", SYS},  {"rescanSI", SYS},   {"publishSI", SYS},      {"hitch", CHEAT},
};

class SessionCommandsTest : public LibTest {
protected:
	void SetUp() override {
		cmdSystem = &recorder;
		savedSound = soundSystem;
		// With no sound system a hitch is only its sleep. The test that wants muting and pausing
		// installs the fake itself.
		soundSystem = nullptr;
		savedServerActive = kaAsyncNetwork::server.active;
		events.clear();
		lines.clear();
		// The sound fake lives as long as the program, so a world set by an earlier test would
		// otherwise still be playing here.
		sound.playing = nullptr;
		Session_OverrideHitchSleep(RecordSleep);
	}

	void TearDown() override {
		// A null pointer takes the recording hook out again, and the globals changed by SetUp or
		// by a test are put back after it.
		Session_OverrideHitchSleep(nullptr);
		Com_SetDedicatedServer(false);
		kaAsyncNetwork::server.active = savedServerActive;
		soundSystem = savedSound;
		cmdSystem = recorder.real;
	}

	void Register() {
		// Dropping the earlier entries makes the table checks count only what this registration
		// added.
		recorder.added.clear();
		sessLocal.RegisterCommands();
	}

	std::string Run(const char *line) {
		Common().prints.clear();
		// CMD_EXEC_NOW runs the line before the call returns, so the output read next is complete.
		// The prints were cleared first, so it holds this command's text alone.
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}

	// The reference points into recorder.added and is good only until the next Register.
	const registration_t &Added(const char *name) {
		for (const registration_t &entry : recorder.added) {
			if (entry.name == name) {
				return entry;
			}
		}
		ADD_FAILURE() << name << " was not registered";
		// A missing name is a non-fatal failure, so the caller goes on and needs something to
		// read: an entry with an empty description and a null completion.
		static const registration_t none = {};
		return none;
	}

	// N is deduced from the table passed in, so rows can be added without keeping a count
	// elsewhere.
	template<size_t N>
	void ExpectRegistered(const expectedCommand_t (&expected)[N]) {
		// Must be fatal, since the loop below indexes both lists up to N. It leaves only this
		// helper, and the calling test continues.
		ASSERT_EQ(recorder.added.size(), N);
		for (size_t i = 0; i < N; i++) {
			EXPECT_EQ(recorder.added[i].name, expected[i].name) << "at " << i;
			EXPECT_EQ(recorder.added[i].flags, expected[i].flags) << expected[i].name;
		}
		// The command system took every one of them (it lists the newest first).
		lines.clear();
		cmdSystem->CommandCompletion(CollectLine);
		// At least N rather than exactly N, because the real system may also hold commands that
		// the session did not register.
		ASSERT_GE(lines.size(), N);
		for (size_t i = 0; i < N; i++) {
			// With the newest first, the nine server commands come out reversed: lines[8] is the
			// first one registered and lines[0] the last.
			EXPECT_EQ(lines[N - 1 - i], expected[i].name);
		}
	}

	// Declared first, so the console systems, which shut down the real one, go before it.
	CommandsRecordingCmdSystem recorder;
	ScopedConsoleSystems console;
	kaSoundSystem *savedSound = nullptr;
	bool savedServerActive = false;
};

TEST_F(SessionCommandsTest, ClientRegistersEveryCommandInOrderWithItsFlags) {
	Register();
	ExpectRegistered(clientCommands);

	EXPECT_EQ(Added("hitch").description, "hitches the game");
	EXPECT_EQ(Added("publishSI").description,
	          "internal - publish the named serverinfo cvars only: publishSI <cvar> [cvar...]");
	EXPECT_EQ(Added("testWaitBox").description,
	          "opens a timed wait box and prints frame-pacing stats: testWaitBox <msec> [network 0/1] [reason]");

	for (const char *name : {"map", "devmap", "testmap"}) {
		EXPECT_EQ(Added(name).completion, &kaCmdSystem::ArgCompletion_MapName) << name;
	}
	// The demo commands must share one completion function. Its value is taken from playDemo and
	// compared, so the test need not name it.
	const argCompletion_t demos = Added("playDemo").completion;
	ASSERT_NE(demos, nullptr);
	for (const char *name : {"timeDemo", "timeDemoQuit", "aviDemo", "compressDemo"}) {
		EXPECT_EQ(Added(name).completion, demos) << name;
	}
	EXPECT_NE(Added("loadGame").completion, nullptr);
	// loadGame lists a different folder, so sharing the demo completion would be wrong here.
	EXPECT_NE(Added("loadGame").completion, demos);
	EXPECT_EQ(Added("saveGame").completion, nullptr);
}

TEST_F(SessionCommandsTest, DedicatedServerRegistersOnlyItsNine) {
	// Has to be set before Register, which picks the shorter list by it. TearDown switches it off
	// again.
	Com_SetDedicatedServer(true);
	Register();
	ExpectRegistered(serverCommands);
	EXPECT_EQ(Added("takeViewNotes2").description, "extended take view notes");
}

TEST_F(SessionCommandsTest, UnbuiltCommandsSayTheyAreNotAvailable) {
	Register();
	EXPECT_EQ(Run("velmor_retainedGui"), "velmor_retainedGui: not available in this build\n");
}

// Records the named events it is sent.
class NamedEventGui : public NeutralGui {
public:
	void HandleNamedEvent(const char *name) override { events.push_back(name); }
	// This member hides the file-level events inside the class, so named events never mix with the
	// hitch record.
	std::vector<std::string> events;
};

TEST_F(SessionCommandsTest, GuiEventSendsItsWordsAsOneNamedEventToTheActiveGui) {
	Register();
	NamedEventGui gui;
	kaUserInterface *const saved = sessLocal.testGui;
	kaUserInterface *const savedForeground = sessLocal.foregroundGui;
	// Both pointers are cleared so that no GUI is active. The command then prints nothing and
	// sends nothing.
	sessLocal.testGui = nullptr;
	sessLocal.foregroundGui = nullptr;
	EXPECT_EQ(Run("GuiEvent lost"), "");
	sessLocal.testGui = &gui;
	Run("GuiEvent");
	Run("GuiEvent panel  glow \"two words\"");
	sessLocal.testGui = saved;
	sessLocal.foregroundGui = savedForeground;
	// One entry after two commands: the bare GuiEvent sent nothing. In the other, the double space
	// and the quotes are gone and the words are joined by single spaces.
	EXPECT_EQ(gui.events, std::vector<std::string>{"panel glow two words"});
}

// Answers one window variable, keeps the GUI state it is given and counts its evaluations.
class ValueGui : public NeutralGui {
public:
	// Returning false for any other name is what leads to the "unknown GUI variable" answers in
	// the table below.
	bool GetPresentationValue(const char *name, kaStr &out) const override {
		if (kaStr::Cmp(name, "slider::value") != 0) {
			return false;
		}
		out = value.c_str();
		return true;
	}
	bool SetPresentationValue(const char *name, const char *text, bool freeze) override {
		if (kaStr::Cmp(name, "slider::value") != 0) {
			return false;
		}
		value = text;
		frozen = freeze;
		return true;
	}
	// Keeps only the latest pair, as "key=value".
	void SetStateString(const char *name, const char *text) override { state = std::string(name) + "=" + text; }
	void StateChanged(int, bool) override { evaluations++; }
	std::string value = "0.5";
	std::string state;
	bool frozen = false;
	int evaluations = 0;
};

TEST_F(SessionCommandsTest, TheGuiValidationCommandsNeedAnActiveGuiAndTheirArguments) {
	Register();
	ValueGui gui;
	kaUserInterface *const saved = sessLocal.testGui;
	kaUserInterface *const savedForeground = sessLocal.foregroundGui;
	sessLocal.testGui = nullptr;
	sessLocal.foregroundGui = nullptr;
	const std::string setUsage = "usage: velmor_guiSet <window::variable|gui::key> <value> with an active GUI\n";
	const std::string getUsage = "usage: velmor_guiGet <window::variable> with an active GUI\n";
	const std::string actionUsage = "usage: velmor_guiAction <window> [back] with an active classic GUI\n";
	const std::string focusUsage = "usage: velmor_guiFocus [next|previous] with an active classic GUI\n";
	// All four commands are given acceptable arguments here, so the usage text can only be due to
	// the missing GUI.
	EXPECT_EQ(Run("velmor_guiSet slider::value 1"), setUsage);
	EXPECT_EQ(Run("velmor_guiGet slider::value"), getUsage);
	EXPECT_EQ(Run("velmor_guiAction first"), actionUsage);
	EXPECT_EQ(Run("velmor_guiFocus"), focusUsage);
	sessLocal.testGui = &gui;
	// The rows run in order on one GUI and depend on each other: the value reads 0.5, is set to
	// 0.75 and is read back as 0.75. They also show that "GUI::" and "BACK" are accepted in upper
	// case, while any word other than back gives the usage text.
	const struct {
		const char *line;
		std::string out;
	} rows[] = {
		{"velmor_guiSet slider::value", setUsage},
		{"velmor_guiGet", getUsage},
		{"velmor_guiGet slider::value", "GUI_VALUE slider::value=0.5\n"},
		{"velmor_guiGet other::value", "velmor_guiGet: unknown GUI variable\n"},
		{"velmor_guiSet other::value 1", "velmor_guiSet: unknown GUI variable\n"},
		{"velmor_guiSet gui:: 1", "velmor_guiSet: unknown GUI variable\n"},
		{"velmor_guiSet slider::value 0.75", ""},
		{"velmor_guiGet slider::value", "GUI_VALUE slider::value=0.75\n"},
		{"velmor_guiSet GUI::player 7", ""},
		{"velmor_guiAction", actionUsage},
		{"velmor_guiAction first forward", actionUsage},
		{"velmor_guiAction first", "velmor_guiAction: first has no reachable onAction\n"},
		{"velmor_guiAction first BACK", "velmor_guiAction: first has no reachable onBackAction\n"},
		{"velmor_guiFocus sideways", focusUsage},
		{"velmor_guiFocus next again", focusUsage},
		// Not a classic GUI: the step answers nothing.
		{"velmor_guiFocus next", focusUsage},
	};
	for (const auto &row : rows) {
		EXPECT_EQ(Run(row.line), row.out) << row.line;
	}
	// Set by the slider row, whose command asks for the new value to be frozen.
	EXPECT_TRUE(gui.frozen);
	// The key arrives without its "GUI::" prefix.
	EXPECT_EQ(gui.state, "player=7");
	// Matches the two accepted sets, the slider and the player key. The refused ones do not
	// evaluate the GUI.
	EXPECT_EQ(gui.evaluations, 2);
	sessLocal.testGui = saved;
	sessLocal.foregroundGui = savedForeground;
}

TEST_F(SessionCommandsTest, CheatCommandsAreRefusedInMultiplayerWithoutCheats) {
	Register();
	// An active server is enough to count as multiplayer. SetUp saved the old value and TearDown
	// restores it.
	kaAsyncNetwork::server.active = true;
	EXPECT_EQ(Run("hitch 5"), "Command 'hitch' not valid in multiplayer mode.\n");
	EXPECT_EQ(Run("writePrecache"), "Command 'writePrecache' not valid in multiplayer mode.\n");
	// The refusal must come before the command body: a hitch that printed the message and still
	// stalled would leave a sleep here.
	EXPECT_TRUE(events.empty());
	// System commands still run.
	EXPECT_EQ(Run("velmor_retainedGui"), "velmor_retainedGui: not available in this build\n");

	cvarSystem->SetCVarBool("net_allowCheats", true);
	Run("hitch 5");
	// The same line that was refused above now reaches its sleep, so the cvar alone made the
	// difference.
	EXPECT_EQ(events, std::vector<std::string>{"sleep 5"});
}

TEST_F(SessionCommandsTest, HitchReadsOneArgumentAsMilliseconds) {
	Register();
	const std::string bounded = "hitch: a hitch lasts at most 5000 msec\n";
	// The result is held to 0 through 5000: -40 becomes 0, and 5001 becomes 5000 with a message,
	// while exactly 5000 passes silently. Text that is not a number reads as 0, not as the default
	// of 100.
	struct {
		const char *line;
		int msec;
		std::string output;
	} cases[] = {
		{"hitch", 100, ""},
		{"hitch 250", 250, ""},
		{"hitch 0", 0, ""},
		{"hitch -40", 0, ""},
		{"hitch soon", 0, ""},
		{"hitch 10 20", 100, ""}, // two arguments: the default
		{"hitch 5000", 5000, ""},
		{"hitch 5001", 5000, bounded},
		// Read saturating, so a number past any range is the longest stall, never a wrapped one.
		{"hitch 99999999999999999999999", 5000, bounded},
	};
	for (const auto &c : cases) {
		// Needed on each pass, since the expected list has exactly one sleep.
		events.clear();
		const std::string output = Run(c.line);
		EXPECT_EQ(events, std::vector<std::string>{"sleep " + std::to_string(c.msec)}) << c.line;
		EXPECT_EQ(output, c.output) << c.line;
	}
}

TEST_F(SessionCommandsTest, HitchSilencesAndPausesThePlayingWorldAroundTheStall) {
	Register();
	// The sound system is present but has no playing world. That alone must keep the hitch from
	// muting, as the single sleep entry shows.
	soundSystem = &sound;
	Run("hitch 30");
	EXPECT_EQ(events, std::vector<std::string>{"sleep 30"}) << "no playing world: only the stall";

	events.clear();
	sound.playing = &world;
	Run("hitch 30");
	// The steps nest: muted before paused, and unpaused before unmuted. The middle entry proves
	// that both were in force during the stall, not merely called around it.
	EXPECT_EQ(events, (std::vector<std::string>{"mute", "pause", "sleep 30 muted paused", "unpause", "unmute"}));
	EXPECT_FALSE(sound.muted);
	EXPECT_FALSE(world.paused);
}

TEST_F(SessionCommandsTest, DemoAndSaveCompletionsListTheirFolders) {
	Register();
	FakeFileSystem fs;
	// Each folder gets one file with the right extension and one without, so a completion that
	// skipped the extension filter would return two lines.
	fs.AddFile("demos/intro.demo", "x");
	fs.AddFile("demos/notes.txt", "x");
	fs.AddFile("savegames/quick.save", "x");
	fs.AddFile("savegames/quick.txt", "x");
	ScopedFileSystem use(fs);

	cmdSystem->ArgCompletion("playDemo ", CollectLine);
	// A completion is the whole command line with the file name filled in, extension included, but
	// without the folder.
	EXPECT_EQ(lines, std::vector<std::string>{"playDemo intro.demo"});
	lines.clear();
	cmdSystem->ArgCompletion("loadGame ", CollectLine);
	EXPECT_EQ(lines, std::vector<std::string>{"loadGame quick.save"});
}

TEST_F(SessionCommandsTest, DeclaredCvarsCarryTheirDefaultsFlagsAndRanges) {
	// The cvars are declared as static objects, and Find can only see them by name once they are
	// registered.
	kaCVar::RegisterStaticVars();
	struct {
		const char *name;
		const char *value;
		int flags;
		// Rows with no range expect min 1 and max -1, a reversed pair that no value could satisfy.
		// A real range such as 0 to 10 has min below max.
		float min, max;
		const char *description;
	} rows[] = {
		{"com_fixedTic", "0", CVAR_SYSTEM | CVAR_INTEGER, 0, 10, ""},
		{"com_aviDemoTics", "2", CVAR_SYSTEM | CVAR_INTEGER, 1, 60, ""},
		{"com_guid", "", CVAR_SYSTEM | CVAR_ROM | CVAR_ARCHIVE, 1, -1, ""},
		{"com_lastQuicksave", "Quicksave0", CVAR_SYSTEM | CVAR_ARCHIVE, 1, -1, "last quicksave slot"},
		{"com_minLoadingGuiMsec", "250", CVAR_SYSTEM | CVAR_INTEGER, 0, 2000,
		 "minimum time to show the loading GUI before blocking map work starts"},
		{"com_captureLoadingScreen", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, 1, -1,
		 "diagnostic: capture each map's finished loading screen with the engine screenshot command, as "
		 "screenshots/loading_<n>.tga"},
		{"s_muteUnfocused", "1", CVAR_BOOL | CVAR_ARCHIVE, 1, -1,
		 "mute all audio when the application is out of focus"},
		{"ui_chaptersEmberfall", "1", CVAR_INTEGER | CVAR_GUI | CVAR_NOCHEAT | CVAR_ARCHIVE, 1, -1,
		 "the Emberfall campaign's chapters reached: bit n is its (n+1)th level in campaign order"},
	};
	for (const auto &row : rows) {
		const kaCVar *cvar = cvarSystem->Find(row.name);
		// Fatal, because the checks after it dereference the pointer.
		ASSERT_NE(cvar, nullptr) << row.name;
		EXPECT_STREQ(cvar->GetString(), row.value) << row.name;
		// The cvar system itself makes a cheat of every cvar that nothing exempts.
		EXPECT_EQ(cvar->GetFlags() & ~(CVAR_MODIFIED | CVAR_CHEAT), row.flags | CVAR_STATIC) << row.name;
		EXPECT_EQ(cvar->GetMinValue(), row.min) << row.name;
		EXPECT_EQ(cvar->GetMaxValue(), row.max) << row.name;
		EXPECT_STREQ(cvar->GetDescription(), row.description) << row.name;
	}

	// The range holds what is typed.
	Run("com_fixedTic 50");
	// 50 is above the maximum and is held at 10. Below, 0 is under the minimum of 1 and is raised
	// to it.
	EXPECT_EQ(com_fixedTic.GetInteger(), 10);
	Run("com_aviDemoTics 0");
	EXPECT_EQ(com_aviDemoTics.GetInteger(), 1);
}

TEST_F(SessionCommandsTest, IntegerCompletionOffersTheWholeRange) {
	kaCVar::RegisterStaticVars();
	cvarSystem->ArgCompletion("com_minLoadingGuiMsec ", CollectLine);
	// Both ends are offered, so 0 to 2000 gives 2001 lines. As the range starts at 0, a line's
	// index equals its value, which the check at 250 uses.
	ASSERT_EQ(lines.size(), 2001u);
	EXPECT_EQ(lines.front(), "com_minLoadingGuiMsec 0");
	EXPECT_EQ(lines[250], "com_minLoadingGuiMsec 250");
	EXPECT_EQ(lines.back(), "com_minLoadingGuiMsec 2000");

	lines.clear();
	cvarSystem->ArgCompletion("com_loadingContinueAutoAdvance ", CollectLine);
	// A much larger range, 0 to 60000, must also be listed in full and not cut short.
	ASSERT_EQ(lines.size(), 60001u);
	EXPECT_EQ(lines.back(), "com_loadingContinueAutoAdvance 60000");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
