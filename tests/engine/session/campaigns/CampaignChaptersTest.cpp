// Campaign chapters: the reached masks, chapter autosaves, starting a chapter and the chapter
// pages, with a real map change under fakes where a chapter starts fresh.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/EffectsManager.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/files/File_Memory.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/text/CmdArgs.h"
#include "platform/EventQueue.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/world/RenderWorld.h"
#include "sound/SoundSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderWorld.h"
#include "support/NullDeclManager.h"
#include "support/NullRenderSystem.h"
#include "support/RecordingGui.h"
#include "support/UsercmdGenStub.h"
#include "ui/SessionPrefetchMenus.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using QuietRenderWorld = FakeRenderWorld;

// Differs from the null renderer only in reporting that OpenGL is running, which lets the session
// code take the paths it would take with a live window.
class RunningRenderSystem : public NullRenderSystem {
public:
	bool IsOpenGLRunning() const override { return true; }
};

class QuietSoundWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *, int) override {}
};

class QuietSoundSystem : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return nullptr; }
};

// Writes down each map the session asks it to start and spawns nothing. An empty list therefore
// proves that no map change reached the game.
class SinglePlayerGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	void StartMap(const char *map, kaRenderWorld *, bool, bool, int) override { started.push_back(map); }
	std::vector<std::string> started;
};

class QuietUsercmdGen : public kaUsercmdGenStub {
public:
	void Clear() override {}
	int CommandStringUsercmdData(const char *) override { return 0; }
	int ResolveImpulseCommand(const char *) const override { return -1; }
	void TriggerImpulse(int) override {}
};

// Serves one map declaration, so a row's label can come from it.
class ChapterFileSystem : public FakeFileSystem {
public:
	ChapterFileSystem() {
		// Only this map has a declaration with a display name. The other chapters have none to
		// find, so their rows show the map path instead.
		hangar.Set("path", "game/hangar1");
		hangar.Set("name", "#str_hangar");
	}
	int GetNumMaps() override { return 1; }
	const kaDict *GetMapDecl(int index) override { return index == 0 ? &hangar : nullptr; }
	kaDict hangar;
};

// Time stands still until something sleeps, so the waits of a map change end at once and do not
// depend on the speed of the machine.
int clockMsec = 1000;
int ScriptedClock() {
	return clockMsec;
}
void ScriptedSleep(int msec) {
	clockMsec += msec;
}
double presentationTicks = 0.0;
// The entries are matched to the struct's members by position, so their order must follow its
// declaration. The first one advances by a tick at each call, so a loop waiting on it makes
// progress.
const presentationHost_t scriptedHost = {
	[] { return presentationTicks += 1.0; },
	[] { return 1000.0; },
	ScriptedClock,
	[](uint64_t) {},
	[](int) {},
	[] { return true; },
	[] { return 60.0f; },
	[] { return false; },
	[](uint64_t) {},
};

// Puts both arguments into the path, so a test can read back which map and filter were asked for.
// A null filter leaves the end empty, as in "shots/game/hangar1/".
kaStr ShotOfMap(const char *map, const char *filter) {
	return kaStr(va("shots/%s/%s", map, filter != nullptr ? filter : ""));
}

kaCmdArgs Args(const char *text) {
	kaCmdArgs args;
	args.TokenizeString(text, false);
	return args;
}

// Runs the real session object against fakes for the systems around it. Those systems are reached
// through global pointers, so SetUp saves and replaces them and TearDown puts them back.
class CampaignChaptersTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Must list the globals in the order of the members of the saved struct, since the values
		// are assigned by position.
		saved = {renderSystem, soundSystem, declManager, uiManager, vuz, game, usercmdGen, fileSystem};
		renderSystem = &render;
		soundSystem = &sound;
		declManager = &decls;
		uiManager = &ui;
		vuz = &effects;
		game = &gameModule;
		usercmdGen = &usercmds;
		fileSystem = &files;
		Session_OverrideMapChangeClock(ScriptedClock, ScriptedSleep);
		Common_SetPresentationHost(&scriptedHost);
		Session_PauseShotQuery() = ShotOfMap;
		// Clear comes before the worlds are assigned, so that nothing it resets can undo them.
		sessLocal.Clear();
		sessLocal.gameRenderWorld = &world;
		sessLocal.gameSoundWorld = &gameWorld;
		sessLocal.menuSoundWorld = &menuWorld;
		cvarSystem->SetCVarBool("com_skipLoadingContinue", true);
		cvarSystem->SetCVarInteger("ui_retained", 1);
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		cvarSystem->SetCVarString("fs_game", FakeFileSystem::GameName());
		com_activeGameModule.SetString("game_sp");
		// Each test starts in the base campaign with only chapter 1 reached in either mask.
		kaFileSystemLocal::fs_emberfallActive.SetBool(false);
		ui_chaptersTharn4.SetInteger(1);
		ui_chaptersEmberfall.SetInteger(1);
		// Gives the declared map name a translation, so a row can show "Hangar Bay" and not the
		// string key.
		Common().languageDict.AddKeyVal("#str_hangar", "Hangar Bay");
		Sys_ClearEvents();
	}

	void TearDown() override {
		// The session is cleared while the fakes are still installed, because it holds pointers to
		// worlds that are members of this fixture.
		sessLocal.Clear();
		Sys_ClearEvents();
		// These flags are static and a test may have set them. Left on, later tests would record
		// no chapters.
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::client.active = false;
		Session_OverrideMapChangeClock(nullptr, nullptr);
		Common_SetPresentationHost(nullptr);
		Session_PauseShotQuery() = nullptr;
		kaFileSystemLocal::fs_emberfallActive.SetBool(false);
		com_activeGameModule.SetString("");
		ui_chaptersTharn4.SetInteger(1);
		ui_chaptersEmberfall.SetInteger(1);
		renderSystem = saved.render;
		soundSystem = saved.sound;
		declManager = saved.decls;
		uiManager = saved.ui;
		vuz = saved.effects;
		game = saved.gameModule;
		usercmdGen = saved.usercmds;
		fileSystem = saved.files;
	}

	std::string Printed() { return Common().Output(); }

	int Count(const std::string &text) {
		const std::string out = Printed();
		int n = 0;
		// Moves on by one character after each match, so overlapping matches are counted as well.
		for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
			n++;
		}
		return n;
	}

	// Fakes a running map by writing its spawn info only; nothing is loaded. Clear also removes a
	// filter or devmap key left by an earlier call, and a null filter leaves the key absent
	// instead of empty.
	void RunningMap(const char *map, const char *filter) {
		kaDict &info = sessLocal.mapSpawnData.serverInfoDict;
		info.Clear();
		info.Set("si_map", map);
		if (filter != nullptr) {
			info.Set("si_entityFilter", filter);
		}
	}

	struct {
		kaRenderSystem *render;
		kaSoundSystem *sound;
		kaDeclManager *decls;
		kaUserInterfaceManager *ui;
		moVUZManager *effects;
		kaGame *gameModule;
		kaUsercmdGen *usercmds;
		kaFileSystem *files;
	} saved = {};

	ScopedConsoleSystems console;
	QuietRenderWorld world;
	RunningRenderSystem render;
	QuietSoundSystem sound;
	QuietSoundWorld gameWorld;
	QuietSoundWorld menuWorld;
	NullDeclManager decls;
	moVUZManagerDisabled effects;
	RecordingGuiManager ui;
	SinglePlayerGame gameModule;
	QuietUsercmdGen usercmds;
	ChapterFileSystem files;
};

// game/storage1 has a row for "first" and another for "second", so a map name alone does not
// identify a chapter. With 31 rows the base campaign uses bits 0 to 30 of its 32-bit mask.
TEST_F(CampaignChaptersTest, TheTablesHoldEveryChapterInCampaignOrder) {
	ASSERT_EQ(SESSION_THARN4_CHAPTER_COUNT, 31);
	ASSERT_EQ(SESSION_EMBERFALL_CHAPTER_COUNT, 13);
	EXPECT_STREQ(SESSION_THARN4_CHAPTERS[19].map, "game/storage1");
	EXPECT_STREQ(SESSION_THARN4_CHAPTERS[19].filter, "first");
	EXPECT_STREQ(SESSION_THARN4_CHAPTERS[21].filter, "second");
	EXPECT_STREQ(SESSION_THARN4_CHAPTERS[26].map, "game/process1");
	EXPECT_STREQ(SESSION_THARN4_CHAPTERS[30].map, "game/core2");
	EXPECT_STREQ(SESSION_EMBERFALL_CHAPTERS[12].map, "game/m09_valkaryne");
}

TEST_F(CampaignChaptersTest, ANewProfileReachesOnlyTheFirstChapter) {
	ui_chaptersTharn4.SetInteger(0); // bit 0 counts as set whatever is stored
	Session_CampaignChapters_f(Args("campaignChapters"));
	const std::string out = Printed();
	EXPECT_NE(out.find("CAMPAIGN_CHAPTER 1 map=game/airdefense1 filter=- reached=1 save=-\n"), std::string::npos)
	    << out;
	EXPECT_NE(out.find("CAMPAIGN_CHAPTER 2 map=game/airdefense2 filter=- reached=0 save=-\n"), std::string::npos);
	EXPECT_NE(out.find("CAMPAIGN_CHAPTER 20 map=game/storage1 filter=first reached=0 save=-\n"), std::string::npos);
	EXPECT_EQ(Count("CAMPAIGN_CHAPTER "), 31);
	// Listing the chapters also stores the corrected mask, so the 0 set above has become 1.
	EXPECT_EQ(ui_chaptersTharn4.GetInteger(), 1);
}

// Numbers are typed from 1 and echoed as typed, but clamped to the range of int when too long. The
// lowest int needs its own row because turning it into an index by subtracting 1 would overflow.
TEST_F(CampaignChaptersTest, LockedAndOutOfRangeNumbersAreRefusedWithTheNumberTyped) {
	const struct {
		const char *text;
		const char *printed;
	} cases[] = {
		{"campaignChapter 2", "CAMPAIGN_CHAPTER refused 2: locked\n"},
		{"campaignChapter 0", "CAMPAIGN_CHAPTER refused 0: locked\n"},
		{"campaignChapter 99", "CAMPAIGN_CHAPTER refused 99: locked\n"},
		{"campaignChapter -4", "CAMPAIGN_CHAPTER refused -4: locked\n"},
		{"campaignChapter 99999999999999999999", "CAMPAIGN_CHAPTER refused 2147483647: locked\n"},
		{"campaignChapter -99999999999999999999", "CAMPAIGN_CHAPTER refused -2147483648: locked\n"},
		{"campaignChapter -2147483648", "CAMPAIGN_CHAPTER refused -2147483648: locked\n"},
		{"campaignChapter", "usage: campaignChapter <number>\n"},
		{"campaignChapter 1 2", "usage: campaignChapter <number>\n"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		Session_CampaignChapter_f(Args(c.text));
		EXPECT_EQ(Printed(), c.printed) << c.text;
	}
	// A refusal has to come before any map change.
	EXPECT_TRUE(gameModule.started.empty());
	// The operation itself refuses any index outside the table without overflowing.
	Common().Clear();
	// The operation takes an index from 0 and prints index + 1. Here that is 2147483648, which
	// does not fit an int, so the sum needs a wider type.
	EXPECT_FALSE(sessLocal.StartCampaignChapter(2147483647));
	EXPECT_EQ(Printed(), "CAMPAIGN_CHAPTER refused 2147483648: locked\n");
}

// The map is matched without regard to case, the "maps/" prefix or the ".map" ending, and the
// filter may also follow the map name in one string. Chapter 22 is bit 21, so game/storage1 with
// "second" should leave 1 | 1 << 21.
TEST_F(CampaignChaptersTest, RecordingMarksTheRowOfTheMapAndItsFilter) {
	const struct {
		const char *map;
		const char *filter;
		int chapter; // 0 for none
	} cases[] = {
		{"game/storage1", "second", 22},
		{"game/storage1", "FIRST", 20},
		{"game/storage1 second", nullptr, 22},
		{"maps/game/Hangar2.map", nullptr, 4},
		{"game/process1", "second", 27},
		{"game/unknown", nullptr, 0},
		{"mp/arena1", nullptr, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.map);
		// Back to chapter 1 only, so that each row shows the bit it adds by itself.
		ui_chaptersTharn4.SetInteger(1);
		Common().Clear();
		RunningMap(c.map, c.filter);
		sessLocal.RecordCampaignChapter();
		const uint32_t expected = 1u | (c.chapter != 0 ? 1u << (c.chapter - 1) : 0u);
		EXPECT_EQ(static_cast<uint32_t>(ui_chaptersTharn4.GetInteger()), expected);
		// The message repeats the map text as it was given, not the tidied name used for the
		// lookup.
		EXPECT_EQ(Printed(), c.chapter != 0 ? va("CAMPAIGN_CHAPTER reached %d %s\n", c.chapter, c.map) : "");
	}
	// Reaching it again prints nothing.
	Common().Clear();
	sessLocal.RecordCampaignChapter();
	EXPECT_EQ(Printed(), "");
}

TEST_F(CampaignChaptersTest, DeveloperAndNetworkMapsRecordNothingAndTheAddOnKeepsItsOwnMask) {
	RunningMap("game/hangar1", nullptr);
	sessLocal.mapSpawnData.serverInfoDict.Set("devmap", "1");
	sessLocal.RecordCampaignChapter();
	// Setting the map again removes the devmap key, so here the active server is the only thing
	// that blocks recording.
	RunningMap("game/hangar1", nullptr);
	kaAsyncNetwork::server.active = true;
	sessLocal.RecordCampaignChapter();
	kaAsyncNetwork::server.active = false;
	EXPECT_EQ(ui_chaptersTharn4.GetInteger(), 1);

	kaFileSystemLocal::fs_emberfallActive.SetBool(true);
	RunningMap("game/m04_prison", nullptr);
	sessLocal.RecordCampaignChapter();
	// The map is row 4 of the add-on's table, so its mask becomes 1 | 16 = 17 while the base mask
	// stays at 1.
	EXPECT_EQ(ui_chaptersEmberfall.GetInteger(), 1 | 1 << 4);
	EXPECT_EQ(ui_chaptersTharn4.GetInteger(), 1);
}

// An autosave's name is built from the map with its slash turned into an underscore, plus the
// filter, and is compared without case. The two files match rows 2 and 21, which join bit 0 in the
// mask.
TEST_F(CampaignChaptersTest, AnAutosaveReachesItsChapterAndTheMaskOutlivesIt) {
	files.AddFile("savegames/autosave_GAME_hangar1.save", "s", 50);
	files.AddFile("savegames/Autosave_game_storage1_second.save", "s", 60);
	kaList<kaStr> autosaves;
	uint32_t mask = Session_CampaignChaptersReached(&sessLocal, autosaves);
	ASSERT_EQ(autosaves.Num(), 31);
	EXPECT_EQ(mask, 1u | 1u << 2 | 1u << 21);
	EXPECT_EQ(autosaves[2].Icmp("autosave_GAME_hangar1"), 0) << autosaves[2].c_str();
	EXPECT_EQ(autosaves[21].Icmp("Autosave_game_storage1_second"), 0) << autosaves[21].c_str();
	// Row 19 is the same map with the other filter, so the save for "second" must not be offered
	// there.
	EXPECT_STREQ(autosaves[19].c_str(), "");
	EXPECT_EQ(static_cast<uint32_t>(ui_chaptersTharn4.GetInteger()), mask);

	files.RemoveFile("savegames/autosave_GAME_hangar1.save");
	// The bit was stored in the cvar by the first call, so the chapter stays reached once its file
	// is gone. Only the save name is empty now.
	mask = Session_CampaignChaptersReached(&sessLocal, autosaves);
	EXPECT_EQ(mask, 1u | 1u << 2 | 1u << 21);
	EXPECT_STREQ(autosaves[2].c_str(), "");
}

TEST_F(CampaignChaptersTest, TheMasksSurviveAConfigurationWriteAndRead) {
	// Bit 31 makes the value negative as an int, so this checks that the sign survives being
	// written as text. The bit also lies past the 31 chapters and must be kept all the same.
	ui_chaptersTharn4.SetInteger(static_cast<int>(0x80200005u));
	ui_chaptersEmberfall.SetInteger(0x1fff);
	kaFile_Memory file("config.cfg");
	cvarSystem->WriteFlaggedVariables(CVAR_ARCHIVE, "seta", &file);
	const std::string text(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	// Both masks are overwritten first, so the values checked below can only have come from the
	// written text.
	ui_chaptersTharn4.SetInteger(1);
	ui_chaptersEmberfall.SetInteger(1);
	// The configuration text holds console commands, and buffering them changes nothing until the
	// buffer is executed.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, text.c_str());
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(static_cast<uint32_t>(ui_chaptersTharn4.GetInteger()), 0x80200005u) << text;
	EXPECT_EQ(ui_chaptersEmberfall.GetInteger(), 0x1fff);
}

// The call takes an index from 0, so 4 starts chapter 5, whose bit was set just above. With no
// autosave in the fake files it has to start fresh.
TEST_F(CampaignChaptersTest, ALaterChapterStartedFreshRunsAsDevmapUntilSpawnedThenSaves) {
	ui_chaptersTharn4.SetInteger(1 | 1 << 4);
	EXPECT_TRUE(sessLocal.StartCampaignChapter(4));
	EXPECT_EQ(gameModule.started, std::vector<std::string>{"maps/game/mcc_landing"});
	EXPECT_TRUE(sessLocal.mapRunning);
	// The devmap key must be gone once the map has spawned, otherwise the chapter's own save would
	// be skipped and later progress would not be recorded.
	EXPECT_EQ(sessLocal.mapSpawnData.serverInfoDict.FindKey("devmap"), nullptr);
	EXPECT_NE(Printed().find("CAMPAIGN_CHAPTER start 5 fresh\n"), std::string::npos) << Printed();
	// The session's level-start save was skipped for the developer map; the chapter's own is written.
	// The fake player has no health, so the one save attempt is refused.
	EXPECT_EQ(Count("You must be alive to save the game\n"), 1) << Printed();
	EXPECT_EQ(static_cast<uint32_t>(ui_chaptersTharn4.GetInteger()), 1u | 1u << 4);
}

TEST_F(CampaignChaptersTest, TheFirstChapterIsNoDeveloperMapAndARefusedAutosaveStartsFresh) {
	// The single byte is no loadable save. The file is found and tried, then refused, and the
	// chapter falls back to a fresh start.
	files.AddFile("savegames/Autosave_game_airdefense1.save", "s", 70);
	EXPECT_TRUE(sessLocal.StartCampaignChapter(0));
	const std::string out = Printed();
	// The fake file system lists its names in lower case.
	const size_t from = out.find("CAMPAIGN_CHAPTER start 1 from autosave_game_airdefense1\n");
	const size_t fresh = out.find("CAMPAIGN_CHAPTER autosave_game_airdefense1 refused; starting the level fresh\n");
	// ASSERT is needed for both positions, as comparing their order means nothing when a line is
	// missing.
	ASSERT_NE(from, std::string::npos) << out;
	ASSERT_NE(fresh, std::string::npos) << out;
	EXPECT_LT(from, fresh);
	// One entry shows that the refused load never got as far as starting the map.
	EXPECT_EQ(gameModule.started, std::vector<std::string>{"maps/game/airdefense1"});
	// The fake player has no health, so the one save attempt is refused.
	EXPECT_EQ(Count("You must be alive to save the game\n"), 1) << Printed();
}

// Asking for a locked row is allowed: index 5 is shown as selected but not open, with the generic
// picture and not its own. Row names join a two-digit number to the label, so index 2 reads "03
// Hangar Bay".
TEST_F(CampaignChaptersTest, PublishingShowsRowsAndALockedSelectionWithTheGenericPicture) {
	ui_chaptersTharn4.SetInteger(1 | 1 << 2);
	RecordingPage &page = ui.Page("guis/menu/chapters.rui");
	sessLocal.PublishCampaignChapters(&page, 5);
	EXPECT_EQ(page.State("chapter.count"), "31");
	EXPECT_EQ(page.State("chapter.first"), "0");
	EXPECT_EQ(page.State("chapter.row0.name"), "01  game/airdefense1");
	EXPECT_EQ(page.State("chapter.row2.name"), "03  Hangar Bay");
	EXPECT_EQ(page.State("chapter.row2.open"), "1");
	EXPECT_EQ(page.State("chapter.row2.location"), "#str_231284");
	EXPECT_EQ(page.State("chapter.row5.open"), "0");
	EXPECT_EQ(page.State("chapter.row5.location"), "#str_231285");
	EXPECT_EQ(page.State("chapter.selected"), "5");
	EXPECT_EQ(page.State("chapter.open"), "0");
	EXPECT_EQ(page.State("chapter.shot"), "gfx/guis/loadscreens/generic");
	EXPECT_EQ(page.State("chapter.detail"), "#str_231288");
	EXPECT_EQ(page.State("chapter.name"), "06  game/mcc_1");

	// No selection given: -1 never matches, the page's own locked choice is dropped, and the last
	// reached row is shown.
	page.SetStateInt("chapter.selected", 5);
	page.SetStateInt("skill", 1);
	// Reached bits are 0 and 2, so with neither the argument nor the page's choice usable, row 2
	// is picked as the last reached one.
	sessLocal.PublishCampaignChapters(&page, -1);
	EXPECT_EQ(page.State("chapter.selected"), "2");
	EXPECT_EQ(page.State("chapter.shot"), "shots/game/hangar1/");
	EXPECT_EQ(page.State("chapter.detail"), "#str_231287");
	// Setting the state values is not enough; the page must also be told that its state changed.
	EXPECT_FALSE(page.changeTimes.empty());

	// The page's own reached choice is kept.
	page.SetStateInt("chapter.selected", 0);
	// Index 40 is past the table and is treated as no choice. The result is 0 and not the last
	// reached row 2, which shows that the page's own selection won.
	sessLocal.PublishCampaignChapters(&page, 40);
	EXPECT_EQ(page.State("chapter.selected"), "0");
}

// This page takes each row as one text with a tab between its two columns. A locked row puts the
// ^8 colour code in front of both columns and sets a separate greyed flag.
TEST_F(CampaignChaptersTest, TheStockPageGetsGreyedItemsAndItsSelectionAsText) {
	files.AddFile("savegames/Autosave_game_airdefense2.save", "s", 80);
	RecordingPage &stock = ui.Page("guis/campaign_menu.gui");
	sessLocal.PublishCampaignChapters(&stock, 1);
	EXPECT_EQ(stock.State("chapters_item_0"), "01  game/airdefense1\t#str_231284");
	// The second column differs by state: #str_231283 with an autosave, #str_231284 when reached
	// without one and #str_231285 when locked. The autosave file alone is enough to open chapter 2
	// here.
	EXPECT_EQ(stock.State("chapters_item_1"), "02  game/airdefense2\t#str_231283");
	EXPECT_EQ(stock.State("chapters_item_3"), "^804  game/hangar2\t^8#str_231285");
	EXPECT_EQ(stock.State("chapters_item_3_greyed"), "1");
	EXPECT_EQ(stock.State("chapter_count"), "31");
	EXPECT_EQ(stock.State("chapters_sel_0"), "1");
	EXPECT_EQ(stock.State("chapter_detail"), "#str_231286");
	// The two kinds of page use different state names, and this one must not receive the names
	// meant for the retained page.
	EXPECT_FALSE(stock.Has("chapter.count"));
}

TEST_F(CampaignChaptersTest, SelectorPicturesAreTheFirstAndTheFurthestReachedChapter) {
	// The set bits are 0, 3 and 21. The furthest chapter is the highest set bit, row 21, and its
	// filter is passed on to the picture lookup.
	ui_chaptersTharn4.SetInteger(1 | 1 << 21 | 1 << 3);
	kaStr first;
	kaStr furthest;
	sessLocal.CampaignSummaryShots(first, furthest);
	EXPECT_STREQ(first.c_str(), "shots/game/airdefense1/");
	EXPECT_STREQ(furthest.c_str(), "shots/game/storage1/second");

	// Bits past the table are kept but never read.
	ui_chaptersEmberfall.SetInteger(1 | 1 << 20);
	kaFileSystemLocal::fs_emberfallActive.SetBool(true);
	sessLocal.CampaignSummaryShots(first, furthest);
	// The add-on has 13 chapters, so bit 20 names no row and the furthest one is again the first.
	EXPECT_STREQ(furthest.c_str(), "shots/game/m01_zizididad_trench1/");
	EXPECT_EQ(ui_chaptersEmberfall.GetInteger(), 1 | 1 << 20);
}

TEST_F(CampaignChaptersTest, TheRetainedChaptersPageOpensOnlyWhenRetainedPagesAreOn) {
	EXPECT_TRUE(sessLocal.OpenRetainedCampaignChapters());
	EXPECT_EQ(sessLocal.GetActiveMenu(), &ui.Page("guis/menu/chapters.rui"));
	// Closes the page that was just opened, so the null menu at the end shows that the second
	// attempt opened nothing.
	sessLocal.SetGUI(nullptr, nullptr);
	cvarSystem->SetCVarInteger("ui_retained", 0);
	EXPECT_FALSE(sessLocal.OpenRetainedCampaignChapters());
	EXPECT_EQ(sessLocal.GetActiveMenu(), nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
