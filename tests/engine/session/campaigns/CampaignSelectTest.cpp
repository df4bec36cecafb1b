// Choosing a campaign: its folders, remounting in place or reloading the engine, the deferred
// switch, and the selector and skill pages, against fake pages, file system and command buffer.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/CommonStartup.h"
#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "lib/text/CmdArgs.h"
#include "sound/SoundSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/ForwardingCmdSystem.h"
#include "support/RecordingGame.h"
#include "support/RecordingGui.h"
#include "support/TempDir.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Each path names one recorded page, and the tests compare Front() with the address of Page(path),
// so a path has to give the same object each time it is looked up.
const char *const HOME = "guis/menu/singleplayer.rui";
const char *const CAMPAIGNS = "guis/menu/campaigns.rui";
const char *const SKILL = "guis/menu/campaign_skill.rui";
const char *const CHAPTERS = "guis/menu/chapters.rui";
const char *const STOCK = "guis/campaign_menu.gui";

// Keeps what was queued and the reloads asked for; nothing queued is run.
class RecordingCmdSystem : public ForwardingCmdSystem {
public:
	// The text is appended with nothing added between calls, so two queued commands read as
	// "campaignRemount emberfall start\ncampaignRemount emberfall chapters\n" in the order they
	// came. The execution mode is dropped, so a test cannot tell how the text was queued.
	void BufferCommandText(cmdExecution_t, const char *text) override { buffered += text; }
	// Args(0) starts at the command name itself, so an entry reads "campaignSelect emberfall
	// start" and shows both the command and the words it would be repeated with.
	void SetupReloadEngineMenu(const kaCmdArgs &args) override { reloads.push_back(args.Args(0)); }
	std::string buffered;
	std::vector<std::string> reloads;
};

// The mounted folder, the add-on's content and one mod's manifest, as the test sets them.
class CampaignFileSystem : public FakeFileSystem {
public:
	const char *GetActiveGameDir() const override { return active.c_str(); }
	emberfallContentInfo_t GetEmberfallContentInfo() override { return content; }
	// Answers for modDir alone, ignoring case. Any other folder gets false and leaves info
	// untouched, and the error text is never filled in.
	bool GetModInfo(const char *dir, kaModInfo &info, kaStr *) override {
		if (kaStr::Icmp(dir, modDir.c_str()) != 0) {
			return false;
		}
		info.directory = dir;
		info.campaign = modCampaign.c_str();
		return true;
	}
	std::string active = "basevlq";
	emberfallContentInfo_t content;
	std::string modDir;
	std::string modCampaign;
};

// Stands in for the menu's sound world and notes each direct shader as its name and channel, so
// "main_menu 2" means main_menu on channel 2.
class MenuSoundWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *shader, int channel) override {
		played.push_back(std::string(shader) + " " + std::to_string(channel));
	}
	std::vector<std::string> played;
};

// The remount hook is a plain function with no object behind it, so the script it follows and the
// file system it changes are held at namespace scope. SetUp() resets them for each test.
CampaignFileSystem *mountedFiles = nullptr;
int remountCalls = 0;
bool remountSucceeds = true;
bool remountMoves = true; // a successful remount really mounts the folders asked for

// Plays three outcomes: a refusal that changes nothing, a success that mounts the folders, and a
// reported success that leaves the old ones in place. The count goes up before the outcome is
// chosen, so refused attempts are counted too.
bool ScriptedRemount(const char *gameDir, const char *baseDir) {
	remountCalls++;
	if (!remountSucceeds) {
		return false;
	}
	if (remountMoves) {
		// The two cvars, the active folder and the Emberfall flag change together, as the session
		// may look at any of them. The flag goes up when either folder is tzxbase, so "tzxbase"
		// over nothing and "mymod" over "tzxbase" both raise it, while "basevlq" over nothing
		// lowers it.
		cvarSystem->SetCVarString("fs_game", gameDir);
		cvarSystem->SetCVarString("fs_game_base", baseDir);
		mountedFiles->active = gameDir;
		kaFileSystemLocal::fs_emberfallActive.SetBool(kaStr::Icmp(gameDir, "tzxbase") == 0 ||
		                                              kaStr::Icmp(baseDir, "tzxbase") == 0);
	}
	return true;
}

kaCmdArgs CampaignSelectArgs(const char *text) {
	kaCmdArgs args;
	args.TokenizeString(text, false);
	return args;
}

// Puts fakes in place of the global file system, command system and page manager, and starts each
// test with Tharn 4 mounted at frame time 10000. The session is a global that outlives the
// fixture, so whatever a test points it at must be let go in TearDown().
class CampaignSelectTest : public LibTest {
protected:
	void SetUp() override {
		// Runs first because the lines below set cvars both by name and through their static
		// objects.
		kaCVar::RegisterStaticVars();
		savedFiles = fileSystem;
		savedCmd = cmdSystem;
		savedUi = uiManager;
		fileSystem = &files;
		// The real system is taken before the global pointer is replaced; the other way round, the
		// fake would forward to itself.
		cmd.real = cmdSystem;
		cmdSystem = &cmd;
		uiManager = &ui;
		mountedFiles = &files;
		remountCalls = 0;
		remountSucceeds = true;
		remountMoves = true;
		// No tool runs: a tool refuses remounts.
		savedEditors = com_editors;
		savedEditorActive = com_editorActive;
		com_editors = EDITOR_NONE;
		com_editorActive = false;
		Session_OverrideCampaignRemount(ScriptedRemount);
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		sessLocal.Clear();
		// Comes after Clear(), so that resetting the session cannot undo it.
		sessLocal.menuSoundWorld = &menuWorld;
		files.content.present = true;
		files.content.complete = true;
		// Folders, Emberfall flag and active module together describe Tharn 4 as already running.
		// Choosing tharn4 then has nothing to mount, while choosing emberfall differs in its
		// folder.
		cvarSystem->SetCVarString("fs_game", "basevlq");
		cvarSystem->SetCVarString("fs_game_base", "");
		kaFileSystemLocal::fs_emberfallActive.SetBool(false);
		com_activeGameModule.SetString("game_sp");
		com_nextGameModule.SetString("");
		cvarSystem->SetCVarInteger("ui_retained", 1);
		cvarSystem->SetCVarBool("ui_retainedReducedMotion", false);
		cvarSystem->SetCVarBool("com_campaignRemount", true);
		cvarSystem->SetCVarInteger("g_skill", 2);
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		savedFrameTime = com_frameTime;
		savedFrameRealTime = com_frameRealTime;
		com_frameRealTime = 0;
		// Expected times in the tests count from this value: a switch due 400 msec later is 10400,
		// and a 350 msec transition ends at 10350.
		com_frameTime = 10000;
		// These entries let a test tell a page given the raw key, such as "#str_200184", from one
		// given the translated text, "Hard".
		Common().languageDict.AddKeyVal("#str_230039", "Tharn 4");
		Common().languageDict.AddKeyVal("#str_200184", "Hard");
	}

	void TearDown() override {
		// The session is cleared while the fakes are still in place, because it holds pointers to
		// the menu sound world and to pages that are destroyed with this fixture.
		sessLocal.Clear();
		arenaCampaign.Shutdown();
		arenaCampaign.FreeState();
		Com_SetDedicatedServer(false);
		Session_OverrideCampaignRemount(nullptr);
		com_editors = savedEditors;
		com_editorActive = savedEditorActive;
		kaFileSystemLocal::fs_emberfallActive.SetBool(false);
		com_activeGameModule.SetString("");
		// Set back here as well as in the tests, because a failed ASSERT leaves a test before it
		// reaches its own reset.
		cvarSystem->SetCVarInteger("ui_retained", 1);
		cvarSystem->SetCVarBool("ui_retainedReducedMotion", false);
		cvarSystem->SetCVarBool("ui_retainedTrace", false);
		cvarSystem->SetCVarBool("com_campaignRemount", true);
		com_frameTime = savedFrameTime;
		com_frameRealTime = savedFrameRealTime;
		fileSystem = savedFiles;
		cmdSystem = savedCmd;
		uiManager = savedUi;
		mountedFiles = nullptr;
	}

	RecordingPage &Page(const char *path) { return ui.Page(path); }
	kaUserInterface *Front() const { return sessLocal.GetActiveMenu(); }
	std::string Printed() { return Common().Output(); }

	// The other campaign picked on the selector: its skill page shows and the switch waits.
	void DeferEmberfall() {
		// ASSERT needs a function returning void, and a failure leaves only this helper; the test
		// that called it carries on.
		sessLocal.SelectCampaign("emberfall", false, false);
		ASSERT_EQ(Front(), &Page(SKILL));
		ASSERT_EQ(sessLocal.pendingCampaignPage, &Page(SKILL));
		ASSERT_EQ(cmd.buffered, "");
	}

	// Declared first, so it is built before the fakes below and destroyed after them.
	ScopedConsoleSystems console;
	CampaignFileSystem files;
	RecordingCmdSystem cmd;
	RecordingGuiManager ui;
	RecordingGame gameModule;
	MenuSoundWorld menuWorld;
	kaFileSystem *savedFiles = nullptr;
	kaCmdSystem *savedCmd = nullptr;
	kaUserInterfaceManager *savedUi = nullptr;
	int savedFrameTime = 0;
	int savedFrameRealTime = 0;
	uint32_t savedEditors = 0;
	bool savedEditorActive = false;
};

TEST_F(CampaignSelectTest, BadArgumentsPrintTheUsageAndAWrongMenuArgumentDoesNothing) {
	const struct {
		void (*command)(const kaCmdArgs &);
		const char *text;
		const char *usage;
	} cases[] = {
		{Session_CampaignSelect_f, "campaignSelect", "usage: campaignSelect tharn4|emberfall|arena [start|chapters]\n"},
		{Session_CampaignSelect_f, "campaignSelect tharn4 fresh",
		 "usage: campaignSelect tharn4|emberfall|arena [start|chapters]\n"},
		{Session_CampaignSelect_f, "campaignSelect tharn4 start now",
		 "usage: campaignSelect tharn4|emberfall|arena [start|chapters]\n"},
		{Session_CampaignRemount_f, "campaignRemount", "usage: campaignRemount tharn4|emberfall|arena [start|chapters]\n"},
		{Session_CampaignRemount_f, "campaignRemount emberfall later",
		 "usage: campaignRemount tharn4|emberfall|arena [start|chapters]\n"},
	};
	// The cases cover a missing campaign, an unknown second word and one word too many. Clearing
	// the output each time lets the comparison be exact, so any extra line printed fails the case.
	for (const auto &c : cases) {
		Common().Clear();
		c.command(CampaignSelectArgs(c.text));
		EXPECT_EQ(Printed(), c.usage) << c.text;
	}
	EXPECT_EQ(Front(), nullptr);

	for (const char *text : {"campaignMenu skills", "campaignMenu campaigns extra"}) {
		Session_CampaignMenu_f(CampaignSelectArgs(text));
		EXPECT_EQ(Front(), nullptr) << text;
	}
	Session_CampaignMenu_f(CampaignSelectArgs("campaignMenu"));
	EXPECT_EQ(Front(), &Page(HOME));
	// The argument is matched without regard to case, as the capitals here show.
	Session_CampaignMenu_f(CampaignSelectArgs("campaignMenu CAMPAIGNS"));
	EXPECT_EQ(Front(), &Page(CAMPAIGNS));
	EXPECT_EQ(cmd.buffered, "");
}

TEST_F(CampaignSelectTest, TheMountedCampaignOpensItsSkillPageWithoutRemounting) {
	// The name is typed in capitals, yet the line printed below carries the lower-case id.
	Session_CampaignSelect_f(CampaignSelectArgs("campaignSelect THARN4"));
	EXPECT_NE(Printed().find("CAMPAIGN_SELECTED id=tharn4 gameDir=basevlq module=game_sp\n"), std::string::npos)
	    << Printed();
	RecordingPage &skill = Page(SKILL);
	EXPECT_EQ(Front(), &skill);
	// The page takes its skill from g_skill, which SetUp() made 2, and the description follows
	// that number. Title and description arrive as raw string keys.
	EXPECT_EQ(skill.State("skill"), "2");
	EXPECT_EQ(skill.State("skill_description"), "#str_200184");
	EXPECT_EQ(skill.State("turbo"), "0");
	EXPECT_EQ(skill.State("campaign_title"), "#str_230039");
	EXPECT_EQ(cmd.buffered, "");
	EXPECT_TRUE(cmd.reloads.empty());
	EXPECT_EQ(remountCalls, 0);
	EXPECT_EQ(sessLocal.pendingCampaignPage, nullptr);
}

TEST_F(CampaignSelectTest, WithoutRetainedPagesTheStockMenuShowsTheTranslatedSkillView) {
	cvarSystem->SetCVarInteger("ui_retained", 0);
	// The stock menu ships.
	RecordingPage &stock = Page(STOCK);
	sessLocal.SelectCampaign("tharn4", false, false);
	EXPECT_EQ(Front(), &stock);
	EXPECT_EQ(stock.State("campaign_view"), "1");
	// Unlike the retained page, the stock menu is handed finished text: key #str_200184 has become
	// "Hard".
	EXPECT_EQ(stock.State("skill_description"), "Hard");
	EXPECT_EQ(stock.State("campaign_title"), "Tharn 4");
	EXPECT_EQ(stock.State("chapter_count"), "31");
	EXPECT_FALSE(stock.changeTimes.empty());
	// The page is told of the change with the current frame time, 10000 from SetUp().
	EXPECT_EQ(stock.changeTimes.back(), 10000);

	// Without the stock menu either, the main menu's mission page stands in.
	ui.missing[STOCK] = true;
	// The front page is emptied first; otherwise the stock menu from the earlier selection would
	// still be there and the check for no page would mean nothing.
	sessLocal.SetGUI(nullptr, nullptr);
	sessLocal.SelectCampaign("tharn4", false, false);
	EXPECT_EQ(Front(), nullptr);
}

TEST_F(CampaignSelectTest, TheOtherCampaignShowsItsSkillPageAndRemountsFourHundredMsecLater) {
	cvarSystem->SetCVarBool("ui_retainedTrace", true);
	DeferEmberfall();
	EXPECT_EQ(Page(SKILL).State("campaign_title"), "#str_230040");
	// Frame time 10000 plus the 400 msec wait.
	EXPECT_EQ(sessLocal.pendingCampaignApplyMsec, 10400);
	EXPECT_EQ(cvarSystem->GetCVarString("si_gameType"), std::string("singleplayer"));

	// One msec before the due time nothing may be queued; at 10400 exactly the command goes out.
	com_frameTime = 10399;
	sessLocal.GuiFrameEvents();
	EXPECT_EQ(cmd.buffered, "");
	com_frameTime = 10400;
	sessLocal.GuiFrameEvents();
	EXPECT_EQ(cmd.buffered, "campaignRemount emberfall\n");
	EXPECT_TRUE(sessLocal.pendingCampaignIssued);
	// A further frame at the same time must not queue the command again. The pending page is still
	// set at this point, so the issued flag is what marks the switch as already sent.
	sessLocal.GuiFrameEvents();
	EXPECT_EQ(cmd.buffered, "campaignRemount emberfall\n");

	Common().Clear();
	// The fake only stores queued text, so the test runs the command by hand, as the command
	// buffer would have done.
	Session_CampaignRemount_f(CampaignSelectArgs("campaignRemount emberfall"));
	EXPECT_EQ(remountCalls, 1);
	EXPECT_EQ(sessLocal.pendingCampaignPage, nullptr);
	EXPECT_FALSE(sessLocal.pendingCampaignIssued);
	EXPECT_EQ(Front(), &Page(SKILL));
	EXPECT_EQ(Page(SKILL).State("campaign_title"), "#str_230040");
	EXPECT_NE(Printed().find("CAMPAIGN_SELECTED id=emberfall gameDir=tzxbase module=game_sp\n"), std::string::npos)
	    << Printed();
	// The menu music is started once after the successful remount.
	EXPECT_EQ(menuWorld.played, std::vector<std::string>{"main_menu 2"});
	EXPECT_TRUE(cmd.reloads.empty());
	cvarSystem->SetCVarBool("ui_retainedTrace", false);
}

TEST_F(CampaignSelectTest, LeavingThePageBeforeTheSwitchCancelsIt) {
	cvarSystem->SetCVarBool("ui_retainedTrace", true);
	DeferEmberfall();
	sessLocal.SetGUI(&Page(CAMPAIGNS), nullptr);
	// Well past the due time of 10400, so only the change of page can be what stops the switch.
	com_frameTime = 20000;
	sessLocal.UpdatePendingCampaignRemount();
	EXPECT_NE(Printed().find("CAMPAIGN_SWITCH cancelled to=emberfall: the page was left first\n"), std::string::npos);
	EXPECT_EQ(sessLocal.pendingCampaignPage, nullptr);
	EXPECT_TRUE(sessLocal.pendingCampaignName.IsEmpty());
	EXPECT_EQ(cmd.buffered, "");

	// A typed remount takes no page: the selection is repeated after it instead.
	Session_CampaignRemount_f(CampaignSelectArgs("campaignRemount emberfall"));
	EXPECT_EQ(remountCalls, 1);
	EXPECT_NE(Printed().find("CAMPAIGN_SELECTED id=emberfall gameDir=tzxbase"), std::string::npos);
	// The retry mark is down again once the repeated selection has succeeded, so a later choice
	// starts afresh.
	EXPECT_FALSE(sessLocal.campaignRemountRetried);
	cvarSystem->SetCVarBool("ui_retainedTrace", false);
}

TEST_F(CampaignSelectTest, ATypedRemountBeforeTheSwitchWasIssuedTakesNoPage) {
	DeferEmberfall();
	// Marks the page: g_skill is still 2, so a page kept as it was would show 4 afterwards, while
	// one published again shows 2.
	Page(SKILL).SetStateInt("skill", 4);
	Session_CampaignRemount_f(CampaignSelectArgs("campaignRemount emberfall"));
	EXPECT_EQ(remountCalls, 1);
	EXPECT_EQ(sessLocal.pendingCampaignPage, nullptr);
	// Without a page the selection ran again and published the skill page afresh.
	EXPECT_EQ(Page(SKILL).State("skill"), "2");
	EXPECT_FALSE(sessLocal.campaignRemountRetried);
}

TEST_F(CampaignSelectTest, AnEngineReloadStandsInWhereNoRemountIsAllowed) {
	const struct {
		const char *label;
		bool remountSetting;
		bool mapRunning;
		bool start;
		bool chapters;
		const char *reload;
	} cases[] = {
		{"com_campaignRemount 0", false, false, false, false, "campaignSelect emberfall"},
		{"a map runs", true, true, false, false, "campaignSelect emberfall"},
		{"a map runs, start", true, true, true, false, "campaignSelect emberfall start"},
		{"com_campaignRemount 0, chapters", false, false, false, true, "campaignSelect emberfall chapters"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		cmd.reloads.clear();
		cvarSystem->SetCVarBool("com_campaignRemount", c.remountSetting);
		sessLocal.mapRunning = c.mapRunning;
		// The case before left fs_game at tzxbase and a next module set. Both go back so that each
		// case starts from Tharn 4.
		cvarSystem->SetCVarString("fs_game", "basevlq");
		cvarSystem->SetCVarString("com_nextGameModule", "");
		sessLocal.SelectCampaign("emberfall", c.start, c.chapters);
		// The reload carries the start or chapters word along, so the choice can be taken up again
		// afterwards. The folder and module cvars checked below must already name the new campaign
		// by then.
		EXPECT_EQ(cmd.reloads, std::vector<std::string>{c.reload});
		EXPECT_EQ(cvarSystem->GetCVarString("fs_game"), std::string("tzxbase"));
		EXPECT_EQ(cvarSystem->GetCVarString("fs_game_base"), std::string(""));
		EXPECT_EQ(cvarSystem->GetCVarString("com_nextGameModule"), std::string("game_sp"));
		EXPECT_EQ(cmd.buffered, "");
		EXPECT_EQ(sessLocal.pendingCampaignPage, nullptr);
	}
	sessLocal.mapRunning = false;
}

TEST_F(CampaignSelectTest, StartingOrChaptersQueueTheRemountAtOnce) {
	sessLocal.SelectCampaign("EmberFall", true, false);
	sessLocal.SelectCampaign("emberfall", false, true);
	sessLocal.SelectCampaign("arena", false, false); // the arena runs on the base folders
	// Three selections but two lines: the arena adds none. The mixed-case name comes out in lower
	// case.
	EXPECT_EQ(cmd.buffered, "campaignRemount emberfall start\ncampaignRemount emberfall chapters\n");
	EXPECT_EQ(sessLocal.pendingCampaignPage, nullptr);

	// Without the retained skill page there is nothing to wait on.
	ui.missing[SKILL] = true;
	cmd.buffered.clear();
	sessLocal.SelectCampaign("emberfall", false, false);
	EXPECT_EQ(cmd.buffered, "campaignRemount emberfall\n");
}

TEST_F(CampaignSelectTest, AFailedRemountFallsBackToTheReload) {
	DeferEmberfall();
	// Reaching the due time issues the switch first, so the failure below strikes a remount that
	// belongs to the waiting page.
	com_frameTime = 10400;
	sessLocal.UpdatePendingCampaignRemount();
	remountSucceeds = false;
	Session_CampaignRemount_f(CampaignSelectArgs("campaignRemount emberfall"));
	EXPECT_EQ(remountCalls, 1);
	// The reload repeats campaignSelect and not campaignRemount, so the whole choice is made again
	// instead of the remount that has just failed.
	EXPECT_EQ(cmd.reloads, std::vector<std::string>{"campaignSelect emberfall"});
	EXPECT_TRUE(menuWorld.played.empty());
}

TEST_F(CampaignSelectTest, FoldersStillWrongAfterARemountWarnOnceAndReopenTheSelector) {
	// The hook reports success but changes no folder, so the selection that follows still finds
	// fs_game at basevlq.
	remountMoves = false;
	cvarSystem->SetCVarString("com_campaignSwitchExec", "harness.cfg");
	Session_CampaignRemount_f(CampaignSelectArgs("campaignRemount emberfall"));
	// One call only: the repeated selection must not ask for another remount, or a folder that
	// never mounts would loop for ever.
	EXPECT_EQ(remountCalls, 1);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find(
	              "The emberfall campaign could not be mounted (fs_game 'basevlq', fs_game_base '')"),
	          std::string::npos)
	    << Common().warnings[0];
	EXPECT_FALSE(sessLocal.campaignRemountRetried);
	EXPECT_EQ(Front(), &Page(CAMPAIGNS));
	// The configured script is queued even though the switch ended back at the selector.
	EXPECT_EQ(cmd.buffered, "exec harness.cfg\n");
	EXPECT_TRUE(cmd.reloads.empty());
	// TearDown() does not reset this cvar, so the test does.
	cvarSystem->SetCVarString("com_campaignSwitchExec", "");
}

TEST_F(CampaignSelectTest, AModStaysMountedUnlessItsManifestNamesTheOtherCampaign) {
	files.active = "mymod";
	// Matches the active folder, so GetModInfo() answers for the mounted mod with the manifest
	// campaign of each case.
	files.modDir = "mymod";
	const struct {
		const char *manifestCampaign;
		bool addOn;
		const char *gameDir;
		const char *baseDir;
		const char *message;
	} cases[] = {
		{"tharn4", true, "tzxbase", "", "Mod 'mymod' plays over Tharn 4 only (mod.json campaign); leaving it for this campaign\n"},
		{"emberfall", false, "basevlq", "",
		 "Mod 'mymod' plays over The Emberfall only (mod.json campaign); leaving it for this campaign\n"},
		{"emberfall", true, "mymod", "tzxbase", nullptr},
		{"", false, "mymod", "", nullptr},
	};
	// A manifest naming the other campaign drops the mod for that campaign's own folder and says
	// so. One naming the chosen campaign, or none, keeps the mod silently; over the add-on,
	// tzxbase becomes its base folder.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.manifestCampaign) + (c.addOn ? " add-on" : " base"));
		files.modCampaign = c.manifestCampaign;
		Common().Clear();
		kaStr gameDir;
		kaStr baseDir;
		Session_CampaignGameDirs(c.addOn, false, gameDir, baseDir);
		EXPECT_STREQ(gameDir.c_str(), c.gameDir);
		EXPECT_STREQ(baseDir.c_str(), c.baseDir);
		EXPECT_EQ(Printed(), c.message != nullptr ? c.message : "");
	}
	kaStr gameDir;
	kaStr baseDir;
	// The manifest campaign is still empty from the last case, which kept mymod when the second
	// argument was false. With true the base folder is chosen all the same.
	Session_CampaignGameDirs(false, true, gameDir, baseDir);
	EXPECT_STREQ(gameDir.c_str(), "basevlq");
}

TEST_F(CampaignSelectTest, ReloadIsNeededWhenAnyMountedFolderOrTheModuleDiffers) {
	// Folder names are compared without regard to case, so this counts as already mounted.
	EXPECT_FALSE(Session_CampaignNeedsReload("BaseVLQ", ""));
	EXPECT_TRUE(Session_CampaignNeedsReload("tzxbase", ""));
	com_activeGameModule.SetString("game_mp");
	EXPECT_TRUE(Session_CampaignNeedsReload("basevlq", ""));
	com_activeGameModule.SetString("game_sp");
	// Folder and module now match again, so the flag for the mounted add-on is the only difference
	// left.
	kaFileSystemLocal::fs_emberfallActive.SetBool(true);
	EXPECT_TRUE(Session_CampaignNeedsReload("basevlq", ""));
}

TEST_F(CampaignSelectTest, AnIncompleteAddOnIsRefusedAndTheSelectorOpens) {
	// Only completeness is taken away; the add-on still counts as present, hence emberfall_present
	// 1 beside emberfall_ready 0 below.
	files.content.complete = false;
	// The missing file is quoted in the warning, so the player learns what to restore.
	files.content.missing = "maps/game/m04_prison.cm";
	sessLocal.SelectCampaign("emberfall", true, false);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("Emberfall campaign is unavailable; missing maps/game/m04_prison.cm"),
	          std::string::npos);
	RecordingPage &selector = Page(CAMPAIGNS);
	EXPECT_EQ(Front(), &selector);
	EXPECT_EQ(selector.State("emberfall_present"), "1");
	EXPECT_EQ(selector.State("emberfall_ready"), "0");
	EXPECT_EQ(selector.State("campaign.emberfall"), "0");
	EXPECT_EQ(selector.State("summary.newgame.shot"), "gfx/guis/loadscreens/generic");
	EXPECT_EQ(cmd.buffered, "");
	EXPECT_TRUE(cmd.reloads.empty());
}

TEST_F(CampaignSelectTest, PageRequestsSetSkillAndTurboAndEverythingElseOnlyRefreshes) {
	DeferEmberfall();
	RecordingPage &skill = Page(SKILL);
	// Empties the record of changes, so the counts below cover these requests alone.
	skill.Forget();
	// There is no skill 7, so the skill stays 2, yet the page is still refreshed once.
	Session_HandleCampaignPageRequest(&sessLocal, &skill, "campaignSkill7", true);
	EXPECT_EQ(skill.State("skill"), "2");
	EXPECT_EQ(skill.changeTimes.size(), 1u);
	Session_HandleCampaignPageRequest(&sessLocal, &skill, "CAMPAIGNSKILL4", true);
	EXPECT_EQ(skill.State("skill"), "4");
	EXPECT_EQ(skill.State("skill_description"), "#str_41118");
	Session_HandleCampaignPageRequest(&sessLocal, &skill, "campaignSkillTurbo", true);
	EXPECT_EQ(skill.State("turbo"), "1");
	EXPECT_EQ(skill.changeTimes.size(), 3u);

	// The page of the waiting switch starts that campaign, with the page's skill and turbo.
	skill.SetStateString("skill", "9");
	// Frame time is still 10000, so the remount is queued 400 msec ahead of its due time, now with
	// the start word. The waiting switch is dropped so that it cannot queue a second one.
	Session_HandleCampaignPageRequest(&sessLocal, &skill, "campaignSkillStart", true);
	EXPECT_EQ(cvarSystem->GetCVarInteger("g_skill"), 4);
	EXPECT_TRUE(cvarSystem->GetCVarBool("g_turboMode"));
	EXPECT_EQ(cmd.buffered, "campaignRemount emberfall start\n");
	EXPECT_EQ(sessLocal.pendingCampaignPage, nullptr);
	// TearDown() leaves g_turboMode alone, so it is put back here.
	cvarSystem->SetCVarBool("g_turboMode", false);
}

TEST_F(CampaignSelectTest, DetailTransitionsPlayAndHandOverOrOpenAtOnceWithReducedMotion) {
	RecordingPage &campaigns = Page(CAMPAIGNS);
	sessLocal.SetGUI(&campaigns, nullptr);
	sessLocal.BeginRetainedCampaignSkill(&campaigns, "tharn4", false, false);
	EXPECT_EQ(campaigns.namedEvents, std::vector<std::string>{"detailEnterTharn4"});
	EXPECT_EQ(sessLocal.retainedDetailGui, &campaigns);
	// Kind 1 marks a transition into a detail page; leaving one gives kind 2 further down.
	EXPECT_EQ(sessLocal.retainedDetailKind, 1);
	EXPECT_EQ(sessLocal.retainedDetailEndMsec, 10350);
	// A second begin while one runs changes nothing.
	sessLocal.BeginRetainedCampaignSkill(&campaigns, "emberfall", false, true);
	EXPECT_EQ(sessLocal.retainedDetailKind, 1);

	// The selector stays in front until the end time. The skill page takes over in the frame at
	// 10350, and the transition is forgotten.
	com_frameTime = 10349;
	sessLocal.GuiFrameEvents();
	EXPECT_EQ(Front(), &campaigns);
	com_frameTime = 10350;
	sessLocal.GuiFrameEvents();
	EXPECT_EQ(sessLocal.retainedDetailGui, nullptr);
	EXPECT_EQ(Front(), &Page(SKILL));

	// Leaving the skill page plays back to the selector.
	RecordingPage &skill = Page(SKILL);
	Session_HandleCampaignPageRequest(&sessLocal, &skill, "campaignSkillBack", true);
	EXPECT_EQ(skill.namedEvents, std::vector<std::string>{"detailLeave"});
	EXPECT_EQ(sessLocal.retainedDetailKind, 2);
	// The leaving transition began at 10350, so 300 msec are enough for it to finish.
	com_frameTime = 10650;
	sessLocal.GuiFrameEvents();
	EXPECT_EQ(Front(), &campaigns);

	// A page no longer in front drops its transition.
	sessLocal.BeginRetainedCampaignSkill(&campaigns, "emberfall", false, true);
	EXPECT_EQ(campaigns.namedEvents.back(), "detailEnterChapters");
	sessLocal.SetGUI(&Page(HOME), nullptr);
	// The time has not moved since the transition began, so it is dropped because another page is
	// in front, not because it ran out.
	sessLocal.GuiFrameEvents();
	EXPECT_EQ(sessLocal.retainedDetailGui, nullptr);
	EXPECT_EQ(Front(), &Page(HOME));

	cvarSystem->SetCVarBool("ui_retainedReducedMotion", true);
	// With reduced motion no transition is recorded and no frame has to pass: the target page is
	// in front as soon as the call returns.
	sessLocal.SetGUI(&campaigns, nullptr);
	sessLocal.BeginRetainedCampaignSkill(&campaigns, "tharn4", false, true);
	EXPECT_EQ(sessLocal.retainedDetailGui, nullptr);
	EXPECT_EQ(Front(), &Page(CHAPTERS));
	sessLocal.BeginRetainedCampaignSkill(&Page(CHAPTERS), "tharn4", true, true);
	EXPECT_EQ(Front(), &campaigns);
	EXPECT_EQ(campaigns.State("from_chapters"), "1");
}

TEST_F(CampaignSelectTest, StockMenuCommandsPlayTheirSoundThenActOnTheFirstWord) {
	RecordingPage &stock = Page(STOCK);
	// Pages other than the stock menu are turned down with false.
	EXPECT_FALSE(sessLocal.HandleStockCampaignCommand(&Page(HOME), "campaignBack"));
	// After the sound, campaignBack opens the home page and campaignTharn4 is left unread; had it
	// run too, a skill page would have followed.
	EXPECT_TRUE(sessLocal.HandleStockCampaignCommand(&stock, "play guisounds_click ; campaignBack ; campaignTharn4"));
	EXPECT_EQ(menuWorld.played, std::vector<std::string>{"guisounds_click 1"});
	EXPECT_EQ(Front(), &Page(HOME));

	EXPECT_TRUE(sessLocal.HandleStockCampaignCommand(&stock, "campaignSkill1"));
	EXPECT_EQ(stock.State("skill"), "1");
	EXPECT_TRUE(sessLocal.HandleStockCampaignCommand(&stock, "campaignSkillBack"));
	EXPECT_EQ(Front(), &Page(CAMPAIGNS));
}

TEST_F(CampaignSelectTest, TheDedicatedServerHasNoCampaignPages) {
	Com_SetDedicatedServer(true);
	sessLocal.SelectCampaign("tharn4", false, false);
	sessLocal.OpenCampaignSelector(true, false, false);
	EXPECT_FALSE(sessLocal.CanRemountCampaign());
	EXPECT_FALSE(sessLocal.OpenRetainedCampaignSkill(1));
	EXPECT_FALSE(sessLocal.HandleStockCampaignCommand(&Page(STOCK), "campaignBack"));
	EXPECT_EQ(Front(), nullptr);
	// Neither the selection line nor a warning may be printed, so the calls must stop before they
	// do any work.
	EXPECT_EQ(Printed(), "");
}

// The add-on's readiness as the real file system finds it in a temporary install.
class CampaignListTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(tmp.Path().empty());
		saved = fileSystem;
		fileSystem = &local;
		// Install and save folders lie side by side in the temporary directory; the test writes
		// its add-on files below root only.
		kaFileSystemLocal::fs_basepath.SetString((tmp.Path() + "/root").c_str());
		kaFileSystemLocal::fs_savepath.SetString((tmp.Path() + "/save").c_str());
		kaFileSystemLocal::fs_cachepath.SetString("");
		kaFileSystemLocal::fs_cdpath.SetString("");
		kaFileSystemLocal::fs_emberfallpath.SetString("");
		cvarSystem->SetCVarString("fs_game", "basevlq");
	}
	void TearDown() override {
		fileSystem = saved;
		// The temporary install is gone; nothing after this test may look there.
		kaFileSystemLocal::fs_basepath.SetString("");
		kaFileSystemLocal::fs_savepath.SetString("");
	}

	// Four definition and script files, then 13 maps with three files each, 43 in all. The order
	// matters: the test leaves out the first entry and expects def/tzxdamage.def to be the one
	// reported missing.
	static std::vector<std::string> RequiredFiles() {
		std::vector<std::string> files{"def/tzxdamage.def", "def/weapons/spikegun.def", "scripts/main.script",
		                               "scripts/events.script"};
		for (const char *map : {"m01_zizididad_trench1", "m01_zizididad_trench2", "m02_trianfac", "m03_airassault",
		                        "m04_prison", "m05_bio", "m06_mcc", "m06_mcc_invasion", "m07_race", "m07_race1",
		                        "m07_race2", "m08_cryofac", "m09_valkaryne"}) {
			for (const char *extension : {".map", ".proc", ".cm"}) {
				files.push_back(std::string("maps/game/") + map + extension);
			}
		}
		return files;
	}

	std::string Listed() {
		Common().Clear();
		// Files are written between listings, and a directory listing cached earlier would hide
		// them.
		local.ClearDirCache();
		Session_CampaignList_f(kaCmdArgs());
		return Common().Output();
	}

	ScopedConsoleSystems console;
	// Declared before the file system, so the temporary folder outlives it.
	ScopedTempDir tmp{"campaign-list"};
	kaFileSystemLocal local;
	kaFileSystem *saved = nullptr;
};

TEST_F(CampaignListTest, ReportsTheAddOnAbsentPartialAndComplete) {
	std::string out = Listed();
	// rfind() with position 0 can match only at the start, so this checks the beginning of the
	// output; the long list of missing files is left to the check of its tail below.
	EXPECT_EQ(out.rfind("CAMPAIGN tharn4 available=1 gameDir=basevlq module=game_sp\n"
	                    "CAMPAIGN emberfall present=0 available=0 gameDir=tzxbase module=game_sp "
	                    "missing=def/tzxdamage.def, def/weapons/spikegun.def, ",
	                    0),
	          0u)
	    << out;
	EXPECT_NE(out.find("maps/game/m09_valkaryne.cm\n"
	                   "CAMPAIGN arena available=1 gameDir=basevlq module=game_mp active=basevlq\n"),
	          std::string::npos)
	    << out;

	const std::vector<std::string> required = RequiredFiles();
	// Starts at 1 to leave out the first required file. The add-on then counts as present but not
	// available, with that single name listed as missing.
	for (size_t i = 1; i < required.size(); i++) {
		tmp.Write("root/tzxbase/" + required[i], "x");
	}
	out = Listed();
	EXPECT_NE(out.find("CAMPAIGN emberfall present=1 available=0 gameDir=tzxbase module=game_sp "
	                   "missing=def/tzxdamage.def\n"),
	          std::string::npos)
	    << out;

	// With the last file in place the add-on becomes available. One byte per file is enough, so
	// the listing goes by whether the files exist and not by what they hold.
	tmp.Write("root/tzxbase/" + required[0], "x");
	out = Listed();
	EXPECT_NE(out.find("CAMPAIGN emberfall present=1 available=1 gameDir=tzxbase module=game_sp missing=\n"),
	          std::string::npos)
	    << out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
