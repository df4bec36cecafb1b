// The session's start and shutdown in both programs, under fake render, sound and GUI systems.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NeutralGui.h"
#include "engine/net/AsyncNetwork.h"

#include "engine/decls/DeclManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/DedicatedServer.h"
#include "engine/session/SessionLocal.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/NullRenderSystem.h"
#include "sound/SoundSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/StubGui.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class InitRunningRenderSystem : public NullRenderSystem {
public:
	bool IsOpenGLRunning() const override { return true; }
	// Makes a real render world, which the session holds until it gives it back through
	// FreeRenderWorld; that call deletes it.
	kaRenderWorld *AllocRenderWorld() override {
		allocated++;
		return new kaRenderWorldLocal;
	}
	void FreeRenderWorld(kaRenderWorld *world) override {
		// The address is noted before the delete. Afterwards the list serves for comparing
		// addresses only and its entries must not be used as worlds.
		freed.push_back(world);
		delete world;
	}
	mutable int allocated = 0;
	std::vector<kaRenderWorld *> freed;
};

class InitQuietSoundWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *, int) override {}
};

class CountingSoundSystem : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return nullptr; }
	kaSoundWorld *AllocSoundWorld(kaRenderWorld *world) override {
		// Null is recorded as well, so the length of the list is the number of sound worlds made,
		// even when there is no render world.
		renderWorlds.push_back(world);
		return new InitQuietSoundWorld;
	}
	void FreeSoundWorld(kaSoundWorld *world) override {
		freed++;
		delete world;
	}
	std::vector<kaRenderWorld *> renderWorlds;
	int freed = 0;
};

// Remembers the last GUI and name it was configured with, which shows which list was bound to
// which screen.
class RecordingList : public NeutralListGUI {
public:
	void Config(kaUserInterface *gui, const char *name) override {
		configGui = gui;
		configName = name;
	}
	void Shutdown() override { shutdowns++; }
	int Num() override { return 0; }
	kaUserInterface *configGui = nullptr;
	std::string configName;
	int shutdowns = 0;
};

class InitRecordingUiManager : public NeutralUiManager {
public:
	// The manager owns the GUIs that FindGui made. It is a member of the fixture, so they outlive
	// the session shutdown in TearDown.
	~InitRecordingUiManager() override {
		for (StubGui *gui : guis) {
			delete gui;
		}
	}
	void Init() override {}
	void Shutdown() override {}
	void RunAlwaysThinkGUIs(int) override {}
	// Every screen ships: the session loads each one it asks for.
	bool CheckGui(const char *) const override { return true; }
	// The flags are checked on every request, so a wrong one fails whichever test caused it. Each
	// call makes a new GUI, and its index in guis is its place in the order of requests.
	kaUserInterface *FindGui(const char *path, bool autoLoad, bool needUnique, bool forceShared) override {
		EXPECT_TRUE(autoLoad);
		EXPECT_FALSE(needUnique);
		EXPECT_TRUE(forceShared);
		guis.push_back(new StubGui(path));
		return guis.back();
	}
	// The session's map list, the client's server list, then the demo menu's list.
	kaListGUI *AllocListGUI() const override {
		// The method is const but the session needs lists it can change, hence the casts and the
		// mutable counter. A fourth request would get the demo list again, not run off the array.
		RecordingList *lists[] = {const_cast<RecordingList *>(&list), const_cast<RecordingList *>(&serverList),
		                          const_cast<RecordingList *>(&demoList)};
		return lists[std::min(allocated++, 2)];
	}
	// Only noted: the lists are members of this manager and are not deleted.
	void FreeListGUI(kaListGUI *freedList) override { freedLists.push_back(freedList); }

	std::vector<StubGui *> guis;
	RecordingList list;
	RecordingList serverList;
	RecordingList demoList;
	mutable int allocated = 0;
	std::vector<kaListGUI *> freedLists;
};

class SessionInitTest : public LibTest {
protected:
	// Only saves the globals; each test then installs the systems it wants. What a test does not
	// install stays as it was before.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedDedicated = Com_IsDedicatedServer();
		savedRender = renderSystem;
		savedSound = soundSystem;
		savedUi = uiManager;
		savedDecls = declManager;
		declManager = nullptr;
		sessLocal.Clear();
	}
	void TearDown() override {
		// Comes before the globals are restored, because the worlds and lists must go back to the
		// fakes that made them. A test that has already shut the session down gets a second
		// shutdown here.
		sessLocal.Shutdown();
		// The client's server list holds the test's GUI and list until it lets them go.
		kaAsyncNetwork::client.serverList.Shutdown();
		Com_SetDedicatedServer(savedDedicated);
		renderSystem = savedRender;
		soundSystem = savedSound;
		uiManager = savedUi;
		declManager = savedDecls;
	}

	// Every name is followed by a space, the last one too, so the expected strings end in one.
	std::string Guis() const {
		std::string names;
		for (const StubGui *gui : ui.guis) {
			names += gui->path + " ";
		}
		return names;
	}

	ScopedConsoleSystems consoleSystems;
	InitRunningRenderSystem render;
	CountingSoundSystem sound;
	InitRecordingUiManager ui;
	bool savedDedicated = false;
	kaRenderSystem *savedRender = nullptr;
	kaSoundSystem *savedSound = nullptr;
	kaUserInterfaceManager *savedUi = nullptr;
	kaDeclManager *savedDecls = nullptr;
};

TEST_F(SessionInitTest, ClientPreloadsItsGuisAndCreatesMissingMenuCvars) {
	Com_SetDedicatedServer(false);
	renderSystem = &render;
	soundSystem = &sound;
	uiManager = &ui;
	// Set before Init and without the archive flag, so that the checks below can tell an untouched
	// cvar from one that Init created again.
	cvarSystem->SetCVarString("bot_skill", "7", CVAR_INTEGER);

	sessLocal.Init();

	EXPECT_EQ(Common().Output(), "-------- Initializing Session --------\n"
	                             "session initialized\n"
	                             "--------------------------------------\n");
	ASSERT_NE(sessLocal.gameRenderWorld, nullptr);
	// One sound world for the game and one for the menu; the game's is made first and tied to the
	// session's render world.
	ASSERT_EQ(sound.renderWorlds.size(), 2u);
	EXPECT_EQ(sound.renderWorlds[0], sessLocal.gameRenderWorld);
	EXPECT_NE(sessLocal.gameSoundWorld, nullptr);
	EXPECT_NE(sessLocal.menuSoundWorld, nullptr);
	EXPECT_NE(sessLocal.gameSoundWorld, sessLocal.menuSoundWorld);

	EXPECT_EQ(Guis(), "guis/mainmenu.gui guis/restart.gui guis/gameover.gui guis/msg.gui guis/takeNotes.gui "
	                  "guis/intro.gui guis/demo_menu.gui guis/arena_menu.gui ");
	// Indexes follow the list above: 0 is the main menu, 3 the message box, 6 the demo menu. The
	// main menu carries both the map list and the server list.
	EXPECT_EQ(sessLocal.mainMenuGui, ui.guis[0]);
	EXPECT_EQ(ui.list.configGui, ui.guis[0]);
	EXPECT_EQ(ui.list.configName, "mapList");
	EXPECT_EQ(ui.serverList.configGui, ui.guis[0]);
	EXPECT_EQ(ui.serverList.configName, "serverList");
	EXPECT_EQ(sessLocal.demoMenuGUI, ui.guis[6]);
	EXPECT_EQ(ui.demoList.configGui, ui.guis[6]);
	EXPECT_EQ(ui.demoList.configName, "demoList");
	EXPECT_EQ(sessLocal.messageGui, ui.guis[3]);

	// An existing cvar keeps its value and flags; a missing one is created archived and of the game.
	EXPECT_STREQ(cvarSystem->GetCVarString("bot_skill"), "7");
	EXPECT_EQ(cvarSystem->Find("bot_skill")->GetFlags() & CVAR_ARCHIVE, 0);
	struct Created {
		const char *name;
		const char *value;
		int flags;
	};
	const Created created[] = {
	    {"g_mapQueue", "1", 0x1}, {"si_overtime", "120", 0x402}, {"ui_weaponOrder", "", 0x200},
	    {"ui_spectatorSpeed", "100", 0x202}, {"si_maxBrightskin", "1", 0x404},
	};
	for (const Created &c : created) {
		SCOPED_TRACE(c.name);
		const kaCVar *cvar = cvarSystem->Find(c.name);
		ASSERT_NE(cvar, nullptr);
		EXPECT_STREQ(cvar->GetString(), c.value);
		// Only the expected bits are compared, so further flags are allowed. For g_mapQueue the
		// bits are 0x1 and 0x20080, together 0x20081.
		EXPECT_EQ(cvar->GetFlags() & (c.flags | 0x20080), c.flags | 0x20080);
	}

	// Kept here because Shutdown sets the session's own pointer to null, and the address is needed
	// to check what was freed.
	kaRenderWorld *world = sessLocal.gameRenderWorld;
	sessLocal.Shutdown();
	// The world goes back to the render system that made it.
	EXPECT_EQ(render.freed, std::vector<kaRenderWorld *>{world});
	EXPECT_EQ(sound.freed, 2);
	EXPECT_EQ(ui.list.shutdowns, 1);
	EXPECT_EQ(ui.demoList.shutdowns, 1);
	// The server list is missing on purpose: it is held by the network client, which lets it go
	// when TearDown shuts that list down.
	EXPECT_EQ(ui.freedLists, (std::vector<kaListGUI *>{&ui.list, &ui.demoList}));
	EXPECT_EQ(sessLocal.gameRenderWorld, nullptr);
	EXPECT_EQ(sessLocal.mainMenuGui, nullptr);
}

// No render system is installed by this test. Init prints its opening banner and then leaves, so
// there are no worlds, no GUIs and no menu cvars, and the closing lines are missing.
TEST_F(SessionInitTest, ClientWithoutRendererStopsAfterItsCommands) {
	Com_SetDedicatedServer(false);
	soundSystem = &sound;
	uiManager = &ui;
	sessLocal.Init();
	EXPECT_EQ(Common().Output(), "-------- Initializing Session --------\n");
	EXPECT_TRUE(sound.renderWorlds.empty());
	EXPECT_TRUE(ui.guis.empty());
	EXPECT_EQ(cvarSystem->Find("g_mapQueue"), nullptr);
}

// A server gets through the whole of Init, unlike a client without a renderer, but asks for no GUI
// and creates none of the menu cvars.
TEST_F(SessionInitTest, ServerSkipsTheClientGuis) {
	Com_SetDedicatedServer(true);
	uiManager = &ui;
	soundSystem = &sound;
	sessLocal.Init();
	EXPECT_EQ(Common().Output(), "-------- Initializing Session --------\n"
	                             "Dedicated server: skipping client GUI preload.\n"
	                             "session initialized\n"
	                             "--------------------------------------\n");
	EXPECT_TRUE(ui.guis.empty());
	// The render world is the render system's: without one there is none, and a map change fails.
	// The server's sound system gives it its sound worlds all the same, for the null render world.
	EXPECT_EQ(sessLocal.gameRenderWorld, nullptr);
	EXPECT_NE(sessLocal.gameSoundWorld, nullptr);
	EXPECT_NE(sessLocal.menuSoundWorld, nullptr);
	EXPECT_EQ(sound.renderWorlds, (std::vector<kaRenderWorld *>{nullptr, nullptr}));
	EXPECT_EQ(cvarSystem->Find("g_mapQueue"), nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
