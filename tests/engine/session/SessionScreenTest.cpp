// The session's frames, layers, wipes and overlays against a render system, interfaces, a game
// and a console that record what they are asked to draw, in one trace.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/Exception.h"
#include "engine/common/GameModule.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/SessionScreen.h"
#include "game/Game.h"
#include "platform/SDLWindow.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"
#include "support/NullDeclManager.h"
#include "support/RecordingGui.h"
#include "support/UsercmdGenStub.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The render, interface, game view and console fakes all append here, so a test can compare the
// order of calls across those systems and not only within one.
std::vector<std::string> trace;
int ticNow = 0; // the async tic counter as the screen code reads it

void Trace(const std::string &line) {
	trace.push_back(line);
}

// %g drops trailing zeros and keeps six significant digits, so 1.0f becomes "1" and 0.5f "0.5".
// Expected lines can then be written by hand.
std::string Num(float value) {
	char text[32];
	std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
	return text;
}

// Materials by name; a name that is not declared is null unless a default is asked for.
class MaterialDecls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
		const std::string key = name != nullptr ? name : "";
		// These two names count as declared without any set-up, because the fills and the large
		// text of the screen code need them in many tests.
		const bool known = key == "_white" || key == "fonts/english/bigchars" || declared.count(key) != 0;
		if (!known && !makeDefault) {
			return nullptr;
		}
		// Undeclared names that ask for a default share the one slot "default". The map owns the
		// materials through pointers, so an address handed out stays valid while more are added,
		// and names can use it as a key.
		std::unique_ptr<kaMaterial> &slot = materials[known ? key : "default"];
		if (slot == nullptr) {
			slot = std::make_unique<kaMaterial>();
			names[slot.get()] = known ? key : "default";
		}
		return slot.get();
	}
	// A null material is never in the map, so it comes out as "null". The small string tests rely
	// on this, since they pass no material.
	std::string NameOf(const kaMaterial *material) const {
		const auto found = names.find(material);
		return found != names.end() ? found->second : "null";
	}
	std::map<std::string, std::unique_ptr<kaMaterial>> materials;
	std::map<const kaMaterial *, std::string> names;
	std::map<std::string, bool> declared;
};

// Lets ScreenRender turn a material pointer back into its name. It is set only between SetUp and
// TearDown, and DrawStretchPic uses it without a null check.
MaterialDecls *decls = nullptr;

// The fake's 2-D recording, with the frame, crop and capture calls, in the shared trace.
class ScreenRender : public FakeRenderSystem {
public:
	void SetColor(const kaVec4 &rgba) override {
		// The base class is still called because some tests read its own records, such as
		// render.calls and useUIViewport, next to the trace.
		FakeRenderSystem::SetColor(rgba);
		Trace("color " + Num(rgba.x) + " " + Num(rgba.y) + " " + Num(rgba.z) + " " + Num(rgba.w));
	}
	void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *material) override {
		FakeRenderSystem::DrawStretchPic(x, y, w, h, s1, t1, s2, t2, material);
		Trace("pic " + decls->NameOf(material) + " " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h));
	}
	void SetUseUIViewportFor2D(bool on) override {
		FakeRenderSystem::SetUseUIViewportFor2D(on);
		Trace(on ? "viewport on" : "viewport off");
	}
	void BeginFrame(int width, int height) override {
		Trace("begin " + std::to_string(width) + "x" + std::to_string(height));
	}
	void EndFrame(int *front, int *back) override {
		// "timed" is added only if the caller passes both time pointers, which UpdateScreen does
		// while com_speeds is on.
		Trace(std::string("end") + (front != nullptr && back != nullptr ? " timed" : ""));
		// Tics advance only here, so a loop that waits for a tic ends after a number of frames
		// that can be counted.
		ticNow += ticsPerFrame;
	}
	void SetLoadingScreenSwapIntervalBypass(bool bypass) override { Trace(bypass ? "bypass on" : "bypass off"); }
	void CropRenderSize(int width, int height, bool powerOfTwo, bool force) override {
		Trace("crop " + std::to_string(width) + "x" + std::to_string(height) + (powerOfTwo ? " pow2" : "") +
		      (force ? " force" : ""));
	}
	void UnCrop() override { Trace("uncrop"); }
	void CaptureRenderToImage(const char *name) override { Trace(std::string("capture ") + name); }
	void DrawDemoPics() override { Trace("demo pics"); }
	int ticsPerFrame = 0; // the tic thread's progress while a frame is presented
};

class DrawnGui : public RecordingGui {
public:
	explicit DrawnGui(const char *path) : RecordingGui(path) {}
	void Redraw(int, bool) override {
		// Traced before the callback runs, so whatever the callback draws or throws comes after
		// this line.
		Trace("redraw " + path);
		if (onRedraw) {
			onRedraw();
		}
	}
	// A plain function pointer, so only lambdas without captures fit; they reach the session
	// through the global sessLocal.
	void (*onRedraw)() = nullptr;
};

class ScreenViewGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	bool DrawView(int client, bool) override {
		Trace("view " + std::to_string(client));
		return draws;
	}
	// False stands for a game that has nothing to draw, which makes several layers fill the screen
	// with black instead.
	bool draws = true;
};

// Entities are byte blocks: the engine only asks the type and reads the health at its offset.
class EntityEdit : public kaGameEdit {
public:
	struct entity_t {
		// The 16 extra bytes leave room for the 32-bit health at its offset, and the alignment
		// suits a block that is read as if it were an object.
		alignas(8) unsigned char bytes[GAME_PLAYER_HEALTH_OFFSET + 16] = {};
		bool player = false;
	};
	bool GameIsRunning() override { return running; }
	kaEntity *FirstEntity() override { return At(0); }
	kaEntity *NextEntity(kaEntity *entity) override {
		// An entity pointer is really the address of a byte block, so the index has to be searched
		// for. After the last entity At gets an index past the end and returns null, which ends
		// the caller's walk.
		for (size_t i = 0; i < entities.size(); i++) {
			if (At(i) == entity) {
				return At(i + 1);
			}
		}
		return nullptr;
	}
	bool EntityIsType(const kaEntity *entity, const char *type) override {
		for (size_t i = 0; i < entities.size(); i++) {
			if (At(i) == entity) {
				return entities[i].player && std::strcmp(type, "kaPlayer") == 0;
			}
		}
		return false;
	}
	// Growing the vector may move the blocks, so pointers from At must not be kept across a call
	// to Add. The health is copied in bytewise because no real object lies at that offset.
	void Add(bool player, int32_t health) {
		entities.emplace_back();
		entities.back().player = player;
		std::memcpy(entities.back().bytes + GAME_PLAYER_HEALTH_OFFSET, &health, sizeof(health));
	}
	kaEntity *At(size_t i) {
		return i < entities.size() ? reinterpret_cast<kaEntity *>(entities[i].bytes) : nullptr;
	}
	std::vector<entity_t> entities;
	bool running = true;
};

// Only Close and Draw leave a trace. The console never reports itself active and takes no events,
// so it does not change what the session draws.
class TracedConsole : public kaConsole {
public:
	void Init() override {}
	void Shutdown() override {}
	void LoadGraphics() override {}
	bool ProcessEvent(const sysEvent_s *, bool) override { return false; }
	bool Active() override { return false; }
	void ClearNotifyLines() override {}
	void Close() override { Trace("console close"); }
	void SetProcFileOutOfDate(bool) override {}
	void SetAASFileOutOfDate(bool) override {}
	void SetMousePosition(float, float) override {}
	void Draw(bool) override { Trace("console"); }
	void Print(const char *) override {}
};

// The second view angle of tic n has n in its high byte and noise in its low byte.
class AngleUsercmds : public kaUsercmdGenStub {
public:
	usercmd_t TicCmd(int tic) override {
		asked.push_back(tic);
		usercmd_t cmd{};
		// Masking comes before the shift, so negative tics work too: -50 & 0xff is 0xce, which
		// gives the angle 0xce5a, a negative int16_t. The graph must cope with that sign and
		// ignore the low byte.
		cmd.angles[1] = static_cast<int16_t>(static_cast<uint16_t>((tic & 0xff) << 8 | 0x5a));
		return cmd;
	}
	void Clear() override {}
	int CommandStringUsercmdData(const char *) override { return 0; }
	int ResolveImpulseCommand(const char *) const override { return -1; }
	void TriggerImpulse(int) override {}
	std::vector<int> asked;
};

class WorldSound : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *, int) override {}
};

class PlayingSound : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return playing; }
	void SetPlayingSoundWorld(kaSoundWorld *world) override { playing = world; }
	kaSoundWorld *playing = nullptr;
};

int screenClockMsec = 0;
int sleepStep = 0;
int ScreenScriptedClock() {
	return screenClockMsec;
}
int ScriptedTic() {
	return ticNow;
}
// Moves the clock instead of waiting. Without that a loop that runs until a given time would never
// end here. sleepStep lengthens each pause, so few frames cover a long fade.
void ScreenScriptedSleep(int msec) {
	screenClockMsec += msec + sleepStep;
}

// Returns the address of a static byte, good only for a test against null. Nothing may read
// through it as a demo file.
kaDemoFile *PlayingDemo() {
	static char demo;
	return reinterpret_cast<kaDemoFile *>(&demo);
}

class SessionScreenTest : public LibTest {
public:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		trace.clear();
		screenClockMsec = 1000;
		ticNow = 100;
		sleepStep = 0;
		Session_OverrideScreenClock(ScreenScriptedClock, ScriptedTic, ScreenScriptedSleep);
		// The values follow the member order of the struct saved below; a change to one needs the
		// same change to the other.
		saved = {renderSystem, declManager, game, gameEdit, console, usercmdGen, soundSystem};
		decls = &materials;
		renderSystem = &render;
		declManager = &materials;
		game = &view;
		gameEdit = &edit;
		console = &tracedConsole;
		usercmdGen = &usercmds;
		// With no sound system most tests leave sound out altogether. The sound test installs its
		// own.
		soundSystem = nullptr;
		render.openGLRunning = true;
		render.screenWidth = 1920;
		render.screenHeight = 1080;
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		// sessLocal is a global that outlives each test, so its state is reset after the fakes are
		// in place.
		ResetSession();
	}

	void TearDown() override {
		// Runs first, while the fakes are still installed, because the session holds pointers to
		// interfaces that are members of this fixture and die with it.
		ResetSession();
		Session_OverrideScreenClock(nullptr, nullptr, nullptr);
		// These globals are not covered by ResetSession. A test that stops early on a failed
		// assertion would otherwise pass them on to the next one.
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::client.active = false;
		Com_SetDedicatedServer(false);
		sdlWindowFocused = true;
		engineWindowState = sdlWindowState_t();
		renderSystem = saved.render;
		declManager = saved.decls;
		game = saved.gameModule;
		gameEdit = saved.edit;
		console = saved.console;
		usercmdGen = saved.usercmds;
		soundSystem = saved.sound;
		decls = nullptr;
	}

	void ResetSession() {
		// PlayingDemo() only marks a demo as playing; there is no file for Clear to delete.
		sessLocal.playbackDemo = nullptr;
		sessLocal.Clear();
		// These fields are set by hand in addition to Clear, since table tests call this between
		// rows and a leftover menu, fade or timer would change the next row's picture.
		sessLocal.systemSettingsGui = nullptr;
		sessLocal.retainedHomeGui = nullptr;
		sessLocal.retainedMultiplayerGui = nullptr;
		sessLocal.retainedMultiplayerShown = false;
		sessLocal.retainedMultiplayerOverlayGui = nullptr;
		sessLocal.mainMenuFadeActive = false;
		sessLocal.mainMenuFadeHeld = false;
		sessLocal.mainMenuFadeStartMsec = -1;
		sessLocal.demoMenuGUI = nullptr;
		sessLocal.demoControlsOverlay = false;
		sessLocal.startupScreenMsec = -1;
		sessLocal.holdGui = nullptr;
		// Has to point to this fixture's own material, or the fills would not be traced under the
		// name _white.
		sessLocal.solidWhiteMaterial = materials.FindMaterial("_white", true);
	}

	// The trace of one Draw.
	std::vector<std::string> Drawn() {
		trace.clear();
		sessLocal.Draw();
		return trace;
	}

	struct {
		kaRenderSystem *render;
		kaDeclManager *decls;
		kaGame *gameModule;
		kaGameEdit *edit;
		kaConsole *console;
		kaUsercmdGen *usercmds;
		kaSoundSystem *sound;
	} saved = {};

	ScopedConsoleSystems consoleSystems;
	MaterialDecls materials;
	ScreenRender render;
	ScreenViewGame view;
	EntityEdit edit;
	TracedConsole tracedConsole;
	AngleUsercmds usercmds;
	// The path is what the trace shows, so each interface has its own. The code under test looks
	// at some paths as well, as the sound test shows with arena_pause.
	DrawnGui loading{"guis/loading/generic.gui"};
	DrawnGui message{"guis/msg.gui"};
	DrawnGui mainMenu{"guis/mainmenu.gui"};
	DrawnGui testGui{"guis/test.gui"};
	DrawnGui notes{"guis/takeNotes.gui"};
	DrawnGui demoMenu{"guis/demo.gui"};
	DrawnGui settings{"guis/settings.gui"};
	DrawnGui inGame{"guis/mpmain.gui"};
	DrawnGui plain{"guis/plain.gui"};
	DrawnGui home{"guis/menu/home.rui"};
	DrawnGui card{"guis/menu/multiplayer.rui"};
	DrawnGui overlay{"guis/menu/overlay.rui"};
};

// An opaque black fill of the whole 640x480 virtual screen, as it appears in the trace.
const std::vector<std::string> BLACK = {"color 0 0 0 1", "pic _white 0 0 640 480"};

// Joins two pieces of an expected trace; the first is taken by value and extended, so constants
// such as BLACK stay unchanged.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string> &b) {
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Each row arranges a session state and compares the whole trace of one Draw, so both a missing
// layer and an extra one fail. The rows also show which state wins when several are set at once.
TEST_F(SessionScreenTest, MainLayerFollowsTheSessionState) {
	struct layerCase_t {
		const char *name;
		// A function pointer rather than a capturing lambda, so the row gets the fixture as an
		// argument to reach its interfaces.
		void (*arrange)(SessionScreenTest &t);
		std::vector<std::string> expected;
	};
	const layerCase_t cases[] = {
	    {"loading", [](SessionScreenTest &t) { sessLocal.mapChangeLoading = true; sessLocal.loadingGui = &t.loading; },
	     {"redraw guis/loading/generic.gui", "console"}},
	    {"loading under a message box",
	     [](SessionScreenTest &t) {
		     // The loading screen stays the background although the message box is the foreground
		     // interface.
		     sessLocal.mapChangeLoading = true;
		     sessLocal.loadingGui = &t.loading;
		     sessLocal.messageGui = &t.message;
		     sessLocal.foregroundGui = &t.message;
	     },
	     {"redraw guis/loading/generic.gui", "redraw guis/msg.gui", "console"}},
	    {"test GUI on black",
	     [](SessionScreenTest &t) {
		     // A running map alone does not put the game behind the test GUI. The next row turns
		     // on ui_testGuiInGame, and the view takes the place of the black fill.
		     sessLocal.mapRunning = true;
		     sessLocal.testGui = &t.testGui;
	     },
	     Then(BLACK, {"redraw guis/test.gui", "console"})},
	    {"test GUI over the game",
	     [](SessionScreenTest &t) {
		     cvarSystem->SetCVarBool("ui_testGuiInGame", true);
		     sessLocal.mapRunning = true;
		     sessLocal.testGui = &t.testGui;
	     },
	     {"view 0", "redraw guis/test.gui", "console"}},
	    {"message box over the main menu",
	     [](SessionScreenTest &t) {
		     sessLocal.mainMenuGui = &t.mainMenu;
		     sessLocal.messageGui = &t.message;
		     // The interface to be restored after the message box is the one drawn behind it.
		     sessLocal.messageRestoreGui = &t.mainMenu;
		     sessLocal.foregroundGui = &t.message;
	     },
	     {"redraw guis/mainmenu.gui", "redraw guis/msg.gui", "console"}},
	    {"message box over the retained home",
	     [](SessionScreenTest &t) {
		     sessLocal.mainMenuGui = &t.mainMenu;
		     // The restore pointer still names the classic main menu, but the retained home is
		     // drawn in its place.
		     sessLocal.retainedHomeGui = &t.home;
		     sessLocal.messageGui = &t.message;
		     sessLocal.messageRestoreGui = &t.mainMenu;
		     sessLocal.foregroundGui = &t.message;
	     },
	     {"redraw guis/menu/home.rui", "redraw guis/msg.gui", "console"}},
	    {"take notes over the game",
	     [](SessionScreenTest &t) {
		     sessLocal.mapRunning = true;
		     sessLocal.takeNotesGui = &t.notes;
		     sessLocal.foregroundGui = &t.notes;
	     },
	     {"view 0", "redraw guis/takeNotes.gui", "console"}},
	    {"take notes leaves no black when the view fails",
	     [](SessionScreenTest &t) {
		     // Here a failed view gets no black fill, in contrast to the system settings further
		     // down, where the same failure adds one.
		     t.view.draws = false;
		     sessLocal.mapRunning = true;
		     sessLocal.takeNotesGui = &t.notes;
		     sessLocal.foregroundGui = &t.notes;
	     },
	     {"view 0", "redraw guis/takeNotes.gui", "console"}},
	    {"demo menu over a playing demo",
	     [](SessionScreenTest &t) {
		     // With a demo playing, the background comes from the demo's pictures and the game is
		     // not asked for a view.
		     sessLocal.playbackDemo = PlayingDemo();
		     sessLocal.demoMenuGUI = &t.demoMenu;
		     sessLocal.foregroundGui = &t.demoMenu;
	     },
	     {"demo pics", "redraw guis/demo.gui", "console"}},
	    {"system settings fill black without a view",
	     [](SessionScreenTest &t) {
		     t.view.draws = false;
		     sessLocal.mapRunning = true;
		     sessLocal.systemSettingsGui = &t.settings;
		     sessLocal.foregroundGui = &t.settings;
	     },
	     Then({"view 0"}, Then(BLACK, {"redraw guis/settings.gui", "console"}))},
	    {"a GUI that asks for the game behind it",
	     [](SessionScreenTest &t) {
		     sessLocal.mapRunning = true;
		     // The interface itself asks for the view through its state variable gameDraw. In the
		     // next row nothing sets it, so the interface is drawn alone even though a map is
		     // running.
		     t.inGame.SetStateInt("gameDraw", 1);
		     sessLocal.foregroundGui = &t.inGame;
	     },
	     {"view 0", "redraw guis/mpmain.gui", "console"}},
	    {"a GUI alone",
	     [](SessionScreenTest &t) {
		     sessLocal.mapRunning = true;
		     sessLocal.foregroundGui = &t.plain;
	     },
	     {"redraw guis/plain.gui", "console"}},
	    {"the retained home stands for the main menu",
	     [](SessionScreenTest &t) {
		     sessLocal.mainMenuGui = &t.mainMenu;
		     sessLocal.retainedHomeGui = &t.home;
		     sessLocal.foregroundGui = &t.mainMenu;
	     },
	     {"redraw guis/menu/home.rui", "console"}},
	    {"the multiplayer card covers the GUI",
	     [](SessionScreenTest &t) {
		     sessLocal.retainedMultiplayerGui = &t.card;
		     // The shown card replaces the foreground interface completely, so plain.gui does not
		     // appear in the trace.
		     sessLocal.retainedMultiplayerShown = true;
		     sessLocal.foregroundGui = &t.plain;
	     },
	     {"redraw guis/menu/multiplayer.rui", "console"}},
	    {"a playing demo", [](SessionScreenTest &) { sessLocal.playbackDemo = PlayingDemo(); }, {"demo pics", "console"}},
	    {"the running map",
	     [](SessionScreenTest &t) {
		     sessLocal.mapRunning = true;
		     // The overlay is drawn after the view, and it needs no foreground interface.
		     sessLocal.retainedMultiplayerOverlayGui = &t.overlay;
	     },
	     {"view 0", "redraw guis/menu/overlay.rui", "console"}},
	    {"the running map fills black when the game draws nothing",
	     [](SessionScreenTest &t) {
		     t.view.draws = false;
		     sessLocal.mapRunning = true;
	     },
	     Then({"view 0"}, Then(BLACK, {"console"}))},
	    {"skipping the game's view", [](SessionScreenTest &) {
		     // The game is not even called, so no "view 0" stands before the black fill. The last
		     // row, with nothing to show, is the only one where the console is not drawn.
		     cvarSystem->SetCVarBool("com_skipGameDraw", true);
		     sessLocal.mapRunning = true;
	     },
	     Then(BLACK, {"console"})},
	    {"nothing to show",
	     [](SessionScreenTest &) {},
	     {"color " + Num(24.0f / 255.0f) + " " + Num(26.0f / 255.0f) + " " + Num(8.0f / 255.0f) + " 1",
	      "pic _white 0 0 640 480", "color 1 1 1 1"}},
	};
	for (const layerCase_t &c : cases) {
		ResetSession();
		view.draws = true;
		// gameDraw lives in the interface and not in the session, so ResetSession does not remove
		// it.
		inGame.state.clear();
		cvarSystem->SetCVarBool("ui_testGuiInGame", false);
		cvarSystem->SetCVarBool("com_skipGameDraw", false);
		c.arrange(*this);
		EXPECT_EQ(Drawn(), c.expected) << c.name;
	}
	cvarSystem->SetCVarBool("ui_testGuiInGame", false);
	cvarSystem->SetCVarBool("com_skipGameDraw", false);
}

TEST_F(SessionScreenTest, FallbackScreenOpensTheMainMenuAfterThreeSeconds) {
	struct fallbackCase_t {
		const char *name;
		bool fromInitView;
		bool haveMainMenu;
		int secondFrameMsec; // after the first at 1000
		bool opens;
	};
	// The first frame at 1000 starts the timer. 3999 is 2999 ms later and too early, while 4000 is
	// exactly 3000 ms later and opens the menu. A start from the start-up view, or no main menu to
	// open, prevents it however long the wait.
	const fallbackCase_t cases[] = {
	    {"just under", false, true, 3999, false},
	    {"just over", false, true, 4000, true},
	    {"started from the start-up view", true, true, 9000, false},
	    {"no main menu", false, false, 9000, false},
	};
	for (const fallbackCase_t &c : cases) {
		ResetSession();
		sessLocal.loadingFromInitView = c.fromInitView;
		sessLocal.mainMenuGui = c.haveMainMenu ? &mainMenu : nullptr;
		screenClockMsec = 1000;
		Drawn();
		screenClockMsec = c.secondFrameMsec;
		Drawn();
		EXPECT_EQ(sessLocal.foregroundGui == &mainMenu, c.opens) << c.name;
	}

	// Anything else on screen stops the timer; it starts again with the next fallback frame.
	ResetSession();
	sessLocal.mainMenuGui = &mainMenu;
	screenClockMsec = 1000;
	Drawn();
	sessLocal.mapRunning = true;
	screenClockMsec = 2000;
	Drawn();
	EXPECT_EQ(sessLocal.startupScreenMsec, -1);
	sessLocal.mapRunning = false;
	screenClockMsec = 2500;
	Drawn();
	screenClockMsec = 5000;
	// 4000 ms have passed since the very first frame, but only 2500 since the timer started again
	// at 2500, so the menu stays closed.
	Drawn();
	EXPECT_EQ(sessLocal.foregroundGui, nullptr);
}

TEST_F(SessionScreenTest, SplashKeepsItsShapeWithAspectCorrection) {
	materials.declared["gfx/splashScreen"] = true;
	// A 1920x1080 window stretches the virtual screen by 3 across and 2.25 down. To look 4:3 the
	// picture must be 1440 pixels wide, which is 1440 / 3 = 480 units, placed at (640 - 480) / 2 =
	// 80.
	engineWindowState.windowWidth = 1920;
	engineWindowState.windowHeight = 1080;
	cvarSystem->SetCVarBool("ui_aspectCorrection", true, 0);
	const std::vector<std::string> drawn = Drawn();
	EXPECT_NE(std::find(drawn.begin(), drawn.end(), "pic gfx/splashScreen 80 0 480 480"), drawn.end());
	cvarSystem->SetCVarBool("ui_aspectCorrection", false, 0);
	const std::vector<std::string> stretched = Drawn();
	EXPECT_NE(std::find(stretched.begin(), stretched.end(), "pic gfx/splashScreen 0 0 640 480"), stretched.end());
}

TEST_F(SessionScreenTest, MainMenuFadesInFromBlackOverTheWholeScreen) {
	sessLocal.mainMenuGui = &mainMenu;
	sessLocal.foregroundGui = &mainMenu;
	sessLocal.mainMenuFadeActive = true;
	struct fadeCase_t {
		int msec;
		bool held;
		const char *alpha; // empty: nothing drawn
	};
	// Counted from the first frame drawn, which is not the first one asked for while held.
	const fadeCase_t frames[] = {{500, true, "1"}, {5000, false, "1"}, {5175, false, "0.5"}, {5350, false, ""}};
	for (const fadeCase_t &f : frames) {
		screenClockMsec = f.msec;
		sessLocal.mainMenuFadeHeld = f.held;
		const std::vector<std::string> drawn = Drawn();
		// The cover is measured in screen pixels and not in 640x480 units, which is why the
		// viewport must be switched off just before it.
		const auto cover = std::find(drawn.begin(), drawn.end(), "pic _white 0 0 1920 1080");
		if (f.alpha[0] == '\0') {
			EXPECT_EQ(cover, drawn.end()) << f.msec;
		} else {
			ASSERT_NE(cover, drawn.end()) << f.msec;
			EXPECT_EQ(*(cover - 1), std::string("color 0 0 0 ") + f.alpha) << f.msec;
			EXPECT_EQ(*(cover - 2), "viewport off");
		}
	}
	EXPECT_FALSE(sessLocal.mainMenuFadeActive);
	EXPECT_FALSE(render.useUIViewport);
}

TEST_F(SessionScreenTest, OverlaysAndLayersAboveTheMain) {
	// A running game gets the guide and the overlay; the hold, the wipe and the command graph
	// follow in that order, and the console comes last.
	DrawnGui hold("guis/menu/hold.rui");
	sessLocal.mapRunning = true;
	sessLocal.holdGui = &hold;
	cvarSystem->SetCVarBool("com_showLevelshotBounds", true);
	cvarSystem->SetCVarBool("com_showAngles", true);
	const std::vector<std::string> drawn = Drawn();
	cvarSystem->SetCVarBool("com_showLevelshotBounds", false);
	cvarSystem->SetCVarBool("com_showAngles", false);
	// Gives the index of the first such line. A line that was not drawn gets drawn.size(), which
	// is greater than the index of any drawn line.
	const auto at = [&drawn](const std::string &line) {
		return std::find(drawn.begin(), drawn.end(), line) - drawn.begin();
	};
	// The first bar belongs to the levelshot guide: at 1080 high a 4:3 box is 1440 wide and starts
	// at 240. The picture at 0 352 further down is the background of the command graph.
	EXPECT_LT(at("view 0"), at("pic _white 240 0 1440 2"));
	EXPECT_LT(at("pic _white 240 0 1440 2"), at("redraw guis/menu/hold.rui"));
	EXPECT_LT(at("redraw guis/menu/hold.rui"), at("pic _white 0 352 192 128"));
	EXPECT_EQ(drawn.back(), "console");

	// While loading neither the hold nor the game's overlays are drawn.
	sessLocal.mapChangeLoading = true;
	const std::vector<std::string> loadingFrame = Drawn();
	EXPECT_EQ(std::find(loadingFrame.begin(), loadingFrame.end(), "redraw guis/menu/hold.rui"), loadingFrame.end());
}

TEST_F(SessionScreenTest, DemoControlsAreDrawnOverAPlayingDemo) {
	sessLocal.playbackDemo = PlayingDemo();
	sessLocal.demoMenuGUI = &demoMenu;
	sessLocal.demoControlsOverlay = true;
	// The controls appear through the flag alone; no foreground interface is set here.
	EXPECT_EQ(Drawn(), (std::vector<std::string>{"demo pics", "redraw guis/demo.gui", "console"}));
}

TEST_F(SessionScreenTest, UpdateScreenBracketsOneFrameAndIgnoresReentry) {
	sessLocal.mapChangeLoading = true;
	sessLocal.loadingGui = &loading;
	// The loading screen's redraw asks for another frame, as a long load's progress may.
	loading.onRedraw = [] { sessLocal.UpdateScreen(false); };
	cvarSystem->SetCVarBool("com_speeds", true);
	sessLocal.UpdateScreen(true);
	cvarSystem->SetCVarBool("com_speeds", false);
	loading.onRedraw = nullptr;
	// There is a single begin and a single end although the redraw asked for another frame: the
	// inner call returns without drawing. While loading, the swap interval bypass is switched on
	// before the frame begins.
	EXPECT_EQ(trace, (std::vector<std::string>{"bypass on", "begin 1920x1080", "redraw guis/loading/generic.gui",
	                                           "console", "end timed"}));
	// The flag has to be down again after the frame, or the next UpdateScreen would be taken for a
	// nested call.
	EXPECT_FALSE(sessLocal.drawingFrame);

	trace.clear();
	sessLocal.mapChangeLoading = false;
	sessLocal.UpdateScreen(false);
	// Outside of loading the bypass is switched off explicitly on each frame, so it cannot linger
	// after a load.
	EXPECT_EQ(trace.front(), "bypass off");
	EXPECT_EQ(trace.back(), "end");
}

TEST_F(SessionScreenTest, DedicatedServerDrawsNothing) {
	Com_SetDedicatedServer(true);
	sessLocal.mapRunning = true;
	sessLocal.UpdateScreen(true);
	sessLocal.StartWipe("gfx/wipes/fade_blend", false);
	sessLocal.CompleteWipe();
	EXPECT_TRUE(trace.empty());
	// A wipe that had started would carry the current tic, 100, as its beginning.
	EXPECT_EQ(sessLocal.wipeBeginTic, 1);
}

TEST_F(SessionScreenTest, ClassicWipeLastsItsSecondsInWholeTics) {
	// With ui_retained on, this wipe name would start the retained fade, which is timed in
	// milliseconds and leaves retainedFadeActive set.
	cvarSystem->SetCVarInteger("ui_retained", 0);
	struct wipeCase_t {
		const char *seconds;
		int tics;
	};
	// Seconds become tics at 60 per second, rounded up: 0.51 * 60 = 30.6 gives 31 and 4.99 * 60 =
	// 299.4 gives 300. Negative values count as 0, and anything above 5 seconds is cut to 300
	// tics.
	const wipeCase_t cases[] = {{"0", 0}, {"1", 60}, {"0.51", 31}, {"-2", 0}, {"1e30", 300}, {"5", 300}, {"4.99", 300}};
	for (const wipeCase_t &c : cases) {
		cvarSystem->SetCVarString("com_wipeSeconds", c.seconds);
		ticNow = 100;
		sessLocal.StartWipe("gfx/wipes/fade", false);
		EXPECT_EQ(sessLocal.wipeBeginTic, 100) << c.seconds;
		EXPECT_EQ(sessLocal.wipeEndTic - sessLocal.wipeBeginTic, c.tics) << c.seconds;
		EXPECT_FALSE(sessLocal.retainedFadeActive);
	}
	// No wipe: nothing of it is drawn.
	cvarSystem->SetCVarString("com_wipeSeconds", "0");
	sessLocal.StartWipe("gfx/wipes/fade", true);
	trace.clear();
	sessLocal.DrawWipeModel();
	EXPECT_TRUE(trace.empty());
	cvarSystem->SetCVarString("com_wipeSeconds", "1");
	// The retained fade tests expect this to be on, so it is switched back.
	cvarSystem->SetCVarInteger("ui_retained", 1);
}

TEST_F(SessionScreenTest, ClassicWipeCapturesTheScreenAndFades) {
	materials.declared["gfx/wipes/fade_blend"] = true;
	sessLocal.mapRunning = true;
	sessLocal.StartWipe("gfx/wipes/fade_blend", false);
	// The console is closed before the capture, then one picture is drawn into a cropped 640x480
	// area and stored as _scratch. There is no begin or end, as this is not a presented frame.
	// Unlike plain fade, the name fade_blend takes this route even with ui_retained on.
	EXPECT_EQ(trace, (std::vector<std::string>{"console close", "crop 640x480 pow2", "view 0", "console",
	                                           "capture _scratch", "uncrop"}));
	EXPECT_FALSE(sessLocal.drawingFrame);

	struct alphaCase_t {
		int tic;
		bool keep;
		const char *alpha; // empty: nothing drawn
	};
	// The wipe runs from tic 100 to 160, so alpha is (tic - 100) / 60: 130 gives 0.5. At its end
	// it vanishes unless it is kept. A kept wipe is not limited to 1, and tic 190 gives 90 / 60 =
	// 1.5.
	const alphaCase_t cases[] = {{100, false, "0"}, {130, false, "0.5"}, {160, false, ""}, {160, true, "1"},
	                             {190, true, "1.5"}};
	for (const alphaCase_t &c : cases) {
		sessLocal.wipeKeep = c.keep;
		ticNow = c.tic;
		trace.clear();
		sessLocal.DrawWipeModel();
		if (c.alpha[0] == '\0') {
			EXPECT_TRUE(trace.empty()) << c.tic;
		} else {
			EXPECT_EQ(trace, (std::vector<std::string>{std::string("color 1 1 1 ") + c.alpha,
			                                           "pic gfx/wipes/fade_blend 0 0 640 480"}))
			    << c.tic;
		}
	}
}

TEST_F(SessionScreenTest, CaptureThatThrowsStillUncrops) {
	sessLocal.foregroundGui = &plain;
	// The exception leaves from the middle of the captured picture, after the crop was set. If the
	// crop were not undone on that way out, later frames would still be drawn at the cropped size.
	plain.onRedraw = [] { throw kaException("broken interface"); };
	EXPECT_THROW(sessLocal.StartWipe("gfx/wipes/fade_blend", false), kaException);
	plain.onRedraw = nullptr;
	EXPECT_EQ(trace.back(), "uncrop");
}

TEST_F(SessionScreenTest, CompleteWipeRunsFramesUntilTheEndTic) {
	sessLocal.wipeBeginTic = 100;
	sessLocal.wipeEndTic = 130;
	ticNow = 100;
	render.ticsPerFrame = 10;
	sessLocal.CompleteWipe();
	// Each frame adds 10 tics, so frames start at 100, 110 and 120, and at 130 the end is reached.
	EXPECT_EQ(std::count(trace.begin(), trace.end(), "end"), 3);

	// Before the first tic the wipe cannot end by the counter: one frame, and it is over.
	trace.clear();
	ticNow = 0;
	sessLocal.wipeEndTic = 60;
	sessLocal.CompleteWipe();
	EXPECT_EQ(std::count(trace.begin(), trace.end(), "end"), 1);
	// An end tic of 0 marks the wipe as finished, so nothing goes on waiting for tic 60.
	EXPECT_EQ(sessLocal.wipeEndTic, 0);
}

TEST_F(SessionScreenTest, RetainedFadeIsSmoothAndShorterWithReducedMotion) {
	struct fadeCase_t {
		bool reducedMotion;
		int msec;
	};
	for (const fadeCase_t c : {fadeCase_t{false, 240}, fadeCase_t{true, 80}}) {
		cvarSystem->SetCVarBool("ui_retainedReducedMotion", c.reducedMotion);
		screenClockMsec = 1000;
		trace.clear();
		// The mixed case shows that the wipe's name is compared without regard to case.
		sessLocal.StartWipe("GFX/Wipes/Fade", false);
		EXPECT_TRUE(sessLocal.retainedFadeActive);
		EXPECT_EQ(sessLocal.retainedFadeMsec, c.msec);
		EXPECT_EQ(trace, (std::vector<std::string>{"console close"})) << "nothing is captured";

		// Halfway through, at 120 of 240 ms or 40 of 80, alpha is exactly 0.5. The second
		// "viewport off" below puts back the state from before the fade, which was off already.
		screenClockMsec = 1000 + c.msec / 2;
		trace.clear();
		sessLocal.DrawWipeModel();
		EXPECT_EQ(trace, (std::vector<std::string>{"viewport off", "color 0 0 0 0.5", "pic _white 0 0 640 480",
		                                           "viewport off"}));
	}
	cvarSystem->SetCVarBool("ui_retainedReducedMotion", false);

	// At its end the fade is gone unless it is kept, then it stays black.
	screenClockMsec = 1000 + 80;
	// The loop ended with reduced motion, so this fade began at 1000 and is over after 80 ms.
	trace.clear();
	sessLocal.DrawWipeModel();
	EXPECT_TRUE(trace.empty());
	sessLocal.wipeKeep = true;
	screenClockMsec = 5000;
	sessLocal.DrawWipeModel();
	// Entry 0 is the viewport line, so the colour is at 1. Long after its end the kept fade stays
	// at alpha 1, whereas a kept classic wipe goes on rising.
	EXPECT_EQ(trace.at(1), "color 0 0 0 1");
}

TEST_F(SessionScreenTest, CompleteRetainedFadeEndsOnBlack) {
	cvarSystem->SetCVarBool("ui_retainedTrace", true);
	screenClockMsec = 1000;
	sessLocal.StartWipe("gfx/wipes/fade", true);
	// The loop ends by the clock, so the length of a pause sets the number of frames: a 1 ms sleep
	// plus this step makes 60 ms.
	sleepStep = 59; // each pause between frames lasts 60 ms
	trace.clear();
	sessLocal.CompleteWipe();
	cvarSystem->SetCVarBool("ui_retainedTrace", false);
	// Frames at 0, 60, 120 and 180 ms, then the black one.
	EXPECT_EQ(std::count(trace.begin(), trace.end(), "end"), 5);
	// The line is printed because ui_retainedTrace is on. The check after it searches backwards:
	// from the closing viewport line of the last fade, two steps back is its colour.
	EXPECT_NE(Common().Output().find("RETAINED_LOAD_FADE duration=240 terminal=black\n"), std::string::npos);
	// The last frame is all black.
	EXPECT_EQ(*(std::find(trace.rbegin(), trace.rend(), "viewport off") + 2), "color 0 0 0 1");
}

TEST_F(SessionScreenTest, LevelshotGuideIsTheLargestCentredFourByThree) {
	struct guideCase_t {
		int width, height;
		std::vector<std::string> bars;
	};
	// A wide screen limits the height: 1080 * 4 / 3 = 1440, from (1920 - 1440) / 2 = 240. A tall
	// one limits the width: 1080 * 3 / 4 = 810, from (1920 - 810) / 2 = 555. The bars lie inside
	// the box, so the lower one is at 555 + 810 - 2 = 1363. A zero width draws nothing.
	const guideCase_t cases[] = {
	    {1920, 1080,
	     {"pic _white 240 0 1440 2", "pic _white 240 1078 1440 2", "pic _white 240 0 2 1080",
	      "pic _white 1678 0 2 1080"}},
	    {1080, 1920,
	     {"pic _white 0 555 1080 2", "pic _white 0 1363 1080 2", "pic _white 0 555 2 810",
	      "pic _white 1078 555 2 810"}},
	    {640, 480,
	     {"pic _white 0 0 640 1", "pic _white 0 479 640 1", "pic _white 0 0 1 480", "pic _white 639 0 1 480"}},
	    {0, 480, {}},
	};
	for (const guideCase_t &c : cases) {
		render.screenWidth = c.width;
		render.screenHeight = c.height;
		// Set directly, so it leaves no trace line. The "viewport on" expected at the end shows
		// that the guide restores the former state and does not simply leave it off.
		render.useUIViewport = true;
		trace.clear();
		sessLocal.DrawLevelshotGuide();
		std::vector<std::string> expected;
		if (!c.bars.empty()) {
			expected = {"viewport off", "color 1 0.65 0 0.9"};
			expected.insert(expected.end(), c.bars.begin(), c.bars.end());
			expected.push_back("viewport on");
		}
		EXPECT_EQ(trace, expected) << c.width << "x" << c.height;
	}
}

TEST_F(SessionScreenTest, CommandGraphReadsTheLastSixtyTics) {
	sessLocal.latchedTic = 10;
	sessLocal.DrawCmdGraph();
	ASSERT_EQ(usercmds.asked.size(), 60u);
	// The window runs from latchedTic - 60 to latchedTic - 1. Early in a game it therefore reaches
	// below zero, and negative tics are really asked for.
	EXPECT_EQ(usercmds.asked.front(), -50);
	EXPECT_EQ(usercmds.asked.back(), 9);
	EXPECT_EQ(trace.at(0), "color 0.1 0.1 0.1 1");
	// The background is 128 high because a bar uses seven bits and is at most 127. Sixty bars
	// three units apart fill 180 of its 192 units, so the last one, number 59, stands at x 177.
	EXPECT_EQ(trace.at(1), "pic _white 0 352 192 128");
	EXPECT_EQ(trace.at(2), "color 0.9 0.9 0.9 1");
	// Tic -50 has 0xce in its high byte, of which seven bits count: a bar 78 high.
	EXPECT_EQ(trace.at(3), "pic _white 0 402 1 78");
	// Tic 9 stands 9 high at x 177.
	EXPECT_EQ(trace.back(), "pic _white 177 471 1 9");
}

TEST_F(SessionScreenTest, IAmTheDukeRefusesOutsideALiveSinglePlayerGame) {
	struct dukeCase_t {
		const char *name;
		void (*arrange)(SessionScreenTest &t);
		const char *printed;
	};
	// Network games are refused by an active server, an active client or the game type alone.
	// After that a map, a game module and a running game are required, and last a living player.
	// Health 0 already counts as dead, but having no player at all does not block the command.
	const dukeCase_t cases[] = {
	    {"server", [](SessionScreenTest &) { kaAsyncNetwork::server.active = true; },
	     "iamtheduke is single-player only.\n"},
	    {"client", [](SessionScreenTest &) { kaAsyncNetwork::client.active = true; },
	     "iamtheduke is single-player only.\n"},
	    {"multiplayer game type", [](SessionScreenTest &) { cvarSystem->SetCVarString("si_gameType", "DM"); },
	     "iamtheduke is single-player only.\n"},
	    {"no map", [](SessionScreenTest &) { sessLocal.mapRunning = false; },
	     "You must be in a single-player game to use this command.\n"},
	    {"no game module", [](SessionScreenTest &) { gameEdit = nullptr; },
	     "You must be in a single-player game to use this command.\n"},
	    {"no game", [](SessionScreenTest &t) { t.edit.running = false; },
	     "You must be in a single-player game to use this command.\n"},
	    {"dead player", [](SessionScreenTest &t) { t.edit.Add(true, 0); }, "You must be alive to use this command.\n"},
	    {"only the first player counts",
	     [](SessionScreenTest &t) {
		     // The first entity has health 0 but is no player, so it is passed over. The player
		     // with 25 decides, and the dead one after it is not looked at.
		     t.edit.Add(false, 0);
		     t.edit.Add(true, 25);
		     t.edit.Add(true, -5);
	     },
	     "iamtheduke ON\n"},
	    {"no player at all", [](SessionScreenTest &) {}, "iamtheduke ON\n"},
	};
	for (const dukeCase_t &c : cases) {
		// The command toggles, so the reset must also switch the overlay off. Otherwise the second
		// of the two rows that expect ON would print OFF.
		ResetSession();
		sessLocal.mapRunning = true;
		edit.entities.clear();
		edit.running = true;
		// One row sets the pointer to null, so it is put back before each row.
		gameEdit = &edit;
		cvarSystem->SetCVarString("si_gameType", "singleplayer");
		c.arrange(*this);
		// Cleared after the arrangement, so the output holds the command's own message and nothing
		// else.
		Common().Clear();
		sessLocal.ToggleIAmTheDuke();
		EXPECT_EQ(Common().Output(), c.printed) << c.name;
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::client.active = false;
	}
	gameEdit = &edit;
	cvarSystem->SetCVarString("si_gameType", "");
}

TEST_F(SessionScreenTest, IAmTheDukeCommandTogglesTheOverlay) {
	sessLocal.RegisterCommands();
	sessLocal.mapRunning = true;
	edit.Add(true, 100);
	Common().Clear();
	// CMD_EXEC_NOW runs the command within this call, so its output can be checked right away.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "iamtheduke");
	EXPECT_EQ(Common().Output(), "iamtheduke ON\n");
	EXPECT_TRUE(sessLocal.IsIAmTheDukeActive());

	// The overlay's first line is 13 characters: 46 wide, and lines 149 high from y 16.
	const std::vector<std::string> drawn = Drawn();
	EXPECT_EQ(drawn.at(0), "view 0");
	EXPECT_EQ(drawn.at(1), "viewport off");
	EXPECT_EQ(drawn.at(2), "color 0 0 0 0.95");
	// The dark shadow is drawn first, a tenth of a character width to the left: 21 - 4.6 = 16.4.
	// The x of 21 centres 13 characters, (640 - 13 * 46) / 2, and 12 characters give 44. The third
	// line stands at 16 + 2 * 149 = 314.
	EXPECT_EQ(drawn.at(3), "pic fonts/english/bigchars " + Num(21.0f - 4.6f) + " 16 46 149");
	EXPECT_NE(std::find(drawn.begin(), drawn.end(), "pic fonts/english/bigchars 21 16 46 149"), drawn.end());
	// The third line, "CHEAT ACTIVE", is 12 characters at x 44.
	EXPECT_NE(std::find(drawn.begin(), drawn.end(), "pic fonts/english/bigchars 44 314 46 149"), drawn.end());

	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "iamtheduke");
	EXPECT_EQ(Common().Output(), "iamtheduke OFF\n");
	EXPECT_FALSE(sessLocal.IsIAmTheDukeActive());

	// The flag alone draws nothing outside a running single-player map.
	sessLocal.iAmTheDukeActive = true;
	// An active server is enough to suppress the overlay, even with the flag set and the map
	// running.
	kaAsyncNetwork::server.active = true;
	EXPECT_FALSE(sessLocal.IsIAmTheDukeActive());
}

TEST_F(SessionScreenTest, SmallCharactersUseUnsignedGlyphCells) {
	EXPECT_EQ(Session_CountVisibleSmallChars(nullptr), 0);
	// ^1 and ^c123 are colour escapes and do not count. A, B, the blank and the lone ^ at the end
	// do.
	EXPECT_EQ(Session_CountVisibleSmallChars("^1A^c123B ^"), 4);

	struct cellCase_t {
		const char *text;
		float s1, t1;
	};
	// The font is a 16x16 grid: the low four bits of the character give the column and the high
	// four the row. 'A' is 0x41, so s is 1/16 and t is 4/16; 0xe9 gives 9/16 and 14/16. Read as a
	// signed char, the last two would point outside the grid.
	const cellCase_t cells[] = {{"A", 0.0625f, 0.25f}, {"\xe9", 0.5625f, 0.875f}, {"\xff", 0.9375f, 0.9375f}};
	for (const cellCase_t &c : cells) {
		render.calls.clear();
		Session_DrawScaledSmallString(10, 20, 8, 16, c.text, colorWhite, false, nullptr);
		// The three calls are the colour, the glyph and the colour reset at the end, so the glyph
		// is at index 1.
		ASSERT_EQ(render.calls.size(), 3u);
		EXPECT_FLOAT_EQ(render.calls[1].s1, c.s1);
		EXPECT_FLOAT_EQ(render.calls[1].t1, c.t1);
		EXPECT_FLOAT_EQ(render.calls[1].s2, c.s1 + 0.0625f);
		EXPECT_FLOAT_EQ(render.calls[1].t2, c.t1 + 0.0625f);
	}

	// A blank takes room without a quad; escapes recolour with the given alpha unless forced.
	const kaVec4 half(1.0f, 1.0f, 1.0f, 0.5f);
	trace.clear();
	// The blank takes the place at x 18, so b stands at 10 + 2 * 8 = 26. The escape takes no room,
	// and its green keeps the caller's alpha of 0.5. With the colour forced, below, the escape is
	// still skipped but changes nothing.
	Session_DrawScaledSmallString(10, 20, 8, 16, "a ^2b", half, false, nullptr);
	EXPECT_EQ(trace, (std::vector<std::string>{"color 1 1 1 0.5", "pic null 10 20 8 16", "color 0 1 0 0.5",
	                                           "pic null 26 20 8 16", "color 1 1 1 1"}));
	trace.clear();
	Session_DrawScaledSmallString(10, 20, 8, 16, "a ^2b", half, true, nullptr);
	EXPECT_EQ(trace, (std::vector<std::string>{"color 1 1 1 0.5", "pic null 10 20 8 16", "pic null 26 20 8 16",
	                                           "color 1 1 1 1"}));
}

TEST_F(SessionScreenTest, SoundWorldFollowsTheScreenAndTheWindowFocus) {
	PlayingSound sound;
	WorldSound gameWorld;
	WorldSound menuWorld;
	soundSystem = &sound;
	struct soundCase_t {
		const char *name;
		void (*arrange)(SessionScreenTest &t);
		bool menu;
	};
	const soundCase_t cases[] = {
	    {"the game", [](SessionScreenTest &) {}, false},
	    {"main menu", [](SessionScreenTest &t) { sessLocal.foregroundGui = &t.mainMenu; }, true},
	    {"arena pause",
	     [](SessionScreenTest &t) {
		     // The pause screen is recognised by its path, whatever the case, and gets the menu's
		     // sound although a map is running.
		     t.plain.path = "GUIS/Arena_Pause.gui";
		     sessLocal.foregroundGui = &t.plain;
	     },
	     true},
	    {"system settings", [](SessionScreenTest &t) { sessLocal.foregroundGui = &t.settings; }, true},
	    {"message box over the settings",
	     [](SessionScreenTest &t) {
		     // A message box takes its sound from the interface it will return to: the settings
		     // give the menu's, and an ordinary interface in a running game, as in the next row,
		     // keeps the game's.
		     sessLocal.messageRestoreGui = &t.settings;
		     sessLocal.foregroundGui = &t.message;
	     },
	     true},
	    {"message box in a game",
	     [](SessionScreenTest &t) {
		     sessLocal.messageRestoreGui = &t.plain;
		     sessLocal.foregroundGui = &t.message;
	     },
	     false},
	    {"message box outside a game",
	     [](SessionScreenTest &t) {
		     // Without a running map the box gets the menu's sound even with nothing to return to.
		     sessLocal.mapRunning = false;
		     sessLocal.foregroundGui = &t.message;
	     },
	     true},
	    {"retained page outside a game",
	     [](SessionScreenTest &t) {
		     sessLocal.mapRunning = false;
		     sessLocal.foregroundGui = &t.card;
	     },
	     true},
	    {"retained page in a game", [](SessionScreenTest &t) { sessLocal.foregroundGui = &t.card; }, false},
	    {"loading screen", [](SessionScreenTest &t) { sessLocal.foregroundGui = sessLocal.loadingGui = &t.loading; },
	     true},
	};
	for (const soundCase_t &c : cases) {
		ResetSession();
		// The arena pause row changes this path, and ResetSession does not touch the interfaces.
		plain.path = "guis/plain.gui";
		sessLocal.gameSoundWorld = &gameWorld;
		sessLocal.menuSoundWorld = &menuWorld;
		sessLocal.mainMenuGui = &mainMenu;
		sessLocal.messageGui = &message;
		sessLocal.systemSettingsGui = &settings;
		sessLocal.mapRunning = true;
		c.arrange(*this);
		sessLocal.SetPlayingSoundWorld();
		kaSoundWorld *expected = c.menu ? static_cast<kaSoundWorld *>(&menuWorld) : &gameWorld;
		EXPECT_EQ(sessLocal.playingSoundWorld, expected) << c.name;
		EXPECT_EQ(sound.playing, expected) << c.name;
	}

	// Out of focus nothing is heard, unless muting is off.
	sdlWindowFocused = false;
	sessLocal.SetPlayingSoundWorld(&gameWorld);
	EXPECT_EQ(sound.playing, nullptr);
	// The session still remembers its choice while the sound system gets null. That is how
	// UpdateSoundWorldFocus can bring back the same world without being told which one.
	EXPECT_EQ(sessLocal.playingSoundWorld, &gameWorld);
	cvarSystem->SetCVarBool("s_muteUnfocused", false);
	sessLocal.UpdateSoundWorldFocus();
	EXPECT_EQ(sound.playing, &gameWorld);
	cvarSystem->SetCVarBool("s_muteUnfocused", true);
	// sound is a local of this test, so the global must let go of it before the test returns;
	// TearDown still resets the session after that.
	soundSystem = nullptr;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
