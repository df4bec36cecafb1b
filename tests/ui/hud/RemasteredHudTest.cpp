/*
 * Drives kaRemasteredHud through its public calls and checks what reaches the document it loads.
 * The fixture swaps the global UI manager for a fake one that hands out recording documents, and
 * points the model and viewport queries at fixed answers. Tests then fill the legacy GUI or the
 * declarations, call Draw, and inspect the recorded events, state and warnings. Declarations
 * belong in the shared model before the HUD's first draw, because joining reads them. The final
 * test works from the other end: a real legacy GUI creates its HUD peer and feeds it.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "sound/SoundSystem.h"
#include "support/DeclFixture.h"
#include "ui/UserInterfaceManager.h"
#include "ui/hud/LegacyHudLayout.h"
#include "ui/hud/RemasteredHud.h"
#include "ui/hud/RemasteredHudImpl.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/retained/RetainedStandIn.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::DocumentModel;
// A declaration's type is its initial value's alternative.
enum class StateType { Number, Bool, String };

// A document GUI that records what it is given and answers presentation values a test sets.
class FakeDocument : public kaUserInterfaceRetained {
public:
	FakeDocument() : kaUserInterfaceRetained(false) {}
	// Recorded without calling the base class, so the tests see the exact order in which events
	// arrive.
	void HandleNamedEvent(const char *name) override { events.emplace_back(name); }
	// The three setters below and this one record the name and then let the base class act, so a
	// test can check the order of calls as well as the resulting value.
	void DeleteStateVar(const char *name) override {
		deleted.emplace_back(name);
		kaUserInterfaceRetained::DeleteStateVar(name);
	}
	void SetStateString(const char *name, const char *value) override {
		sets.emplace_back(name);
		kaUserInterfaceRetained::SetStateString(name, value);
	}
	void SetStateFloat(const char *name, float value) override {
		sets.emplace_back(name);
		kaUserInterfaceRetained::SetStateFloat(name, value);
	}
	void SetStateBool(const char *name, bool value) override {
		sets.emplace_back(name);
		kaUserInterfaceRetained::SetStateBool(name, value);
	}
	// Leaves value untouched and returns false for a name the test did not set, which is how a
	// missing element looks to the HUD.
	bool GetPresentationValue(const char *name, kaStr &value) const override {
		const auto found = presentation.find(name);
		if (found == presentation.end()) {
			return false;
		}
		value = found->second.c_str();
		return true;
	}
	// Counting replaces the real work here and in Redraw, so no rendering takes place.
	void StateChanged(int, bool) override { stateChanges++; }
	void Redraw(int, bool) override { redraws++; }
	// The default text tells a key that was never set from one that holds an empty string.
	std::string State(const char *key) const { return GetStateString(key, "<absent>"); }

	std::vector<std::string> events;
	std::vector<std::string> deleted;
	std::vector<std::string> sets;
	// Draw counts as successful while this entry is "1". A test sets it to "0" to imitate a
	// document that did not appear on screen.
	std::map<std::string, std::string> presentation = {{"__retained::drawSucceeded", "1"}};
	int stateChanges = 0;
	int redraws = 0;
};

// A manager that hands out fake documents and frees them.
class FakeManager : public kaUserInterfaceManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void Touch(const char *) override {}
	void WritePrecacheCommands(kaFile *) override {}
	void SetSize(float, float) override {}
	void BeginLevelLoad() override {}
	void EndLevelLoad() override {}
	bool DrawHudPrimitives(const char *, const kaList<uiHudPrimitive_t> &) override { return false; }
	void Reload(bool) override {}
	void ListGuis() const override {}
	bool CheckGui(const char *) const override { return true; }
	kaUserInterface *Alloc() const override { return nullptr; }
	void DeAlloc(kaUserInterface *gui) override {
		freed++;
		// Clears the shortcut before the delete, so a test cannot reach a freed document through
		// last.
		if (gui == last) {
			last = nullptr;
		}
		delete gui;
	}
	kaUserInterface *FindGui(const char *path, bool autoLoad, bool needUnique, bool forceNotUnique) override {
		found.emplace_back(path);
		// The HUD must ask for a loaded copy of its own, since two HUDs sharing one document would
		// overwrite each other's state.
		EXPECT_TRUE(autoLoad && needUnique && !forceNotUnique);
		if (refuse) {
			return nullptr;
		}
		// The caller owns the document until it passes it to DeAlloc; last only points at the
		// newest one.
		last = new FakeDocument();
		return last;
	}
	kaListGUI *AllocListGUI() const override { return nullptr; }
	void FreeListGUI(kaListGUI *) override {}
	void RunAlwaysThinkGUIs(int) override {}
	void RegisterIcon(const char *, const char *, int, int, int, int) override {}
	void BuildHudText(const char *, float, float, float, kaList<uiHudPrimitive_t> &) override {}
	void PrecacheHudPrimitives(const char *) override {}
	kaUserInterface *FindDemoGui(const char *) override { return nullptr; }

	FakeDocument *last = nullptr;
	std::vector<std::string> found;
	int freed = 0;
	bool refuse = false;
};

// A legacy GUI whose presentation values a test sets.
class FakeLegacy : public kaUserInterfaceLocal {
public:
	// Uses the legacy path that the routing test maps to remastered_marine.rui, the document most
	// tests load.
	FakeLegacy() : kaUserInterfaceLocal(false) { SetSourceFile("guis/hud.gui"); }
	bool GetPresentationValue(const char *name, kaStr &value) const override {
		const auto found = presentation.find(name);
		if (found == presentation.end()) {
			return false;
		}
		value = found->second.c_str();
		return true;
	}
	std::map<std::string, std::string> presentation;
};

// An emitter whose loudness history a test sets; the world lists it as emitter 1.
class FakeEmitter : public kaSoundEmitter {
public:
	// Fills all count samples, with silence past the end of the history, and notes the channel so
	// a test can check which one was requested.
	void AmplitudeHistory(int channel, float *samples, int count) override {
		lastChannel = channel;
		for (int i = 0; i < count; i++) {
			samples[i] = i < static_cast<int>(history.size()) ? history[i] : 0.0f;
		}
	}
	std::vector<float> history;
	int lastChannel = 0;
};
class FakeWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *, int) override {}
	// Any index other than 1 has no emitter, so a test has to put 1 in the legacy state to be
	// heard.
	kaSoundEmitter *EmitterForIndex(int index) override { return index == 1 ? &emitter : nullptr; }
	FakeEmitter emitter;
};
class FakeSound : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return &world; }
	kaSoundWorld *GetSoundWorldFromId(int id) override { return id == 1 ? &world : nullptr; }
	FakeWorld world;
};

// Lives outside the fixture because the query is a plain function pointer with no access to a test
// object. SetUp resets it, so declarations do not leak from one test to the next.
DocumentModel installedModel;
const DocumentModel *InstalledModel(const kaUserInterface *) { return &installedModel; }
// A 1920 x 1080 screen with the other viewport fields at their defaults; the HUD rectangle test
// works its numbers from this size.
bool WideViewport(velmor::ui::Viewport &viewport) {
	viewport = velmor::ui::Viewport();
	viewport.width = 1920;
	viewport.height = 1080;
	return true;
}

class RemasteredHudTest : public DeclFixture {
protected:
	// Saves each global before replacing it. The sound system is only saved, as a single test
	// installs its own.
	void SetUp() override {
		DeclFixture::SetUp();
		savedManager = uiManager;
		uiManager = &manager;
		savedSound = soundSystem;
		UI_RetainedDocumentModelQuery() = InstalledModel;
		RetainedUI_DefaultViewportQuery() = WideViewport;
		installedModel = DocumentModel();
		installedModel.id = "velmor.hud";
		Declare("health", StateType::Number);
		Declare("flag", StateType::Bool);
		Declare("message", StateType::String);
		Declare("ammoIcon", StateType::String);
		Declare("weapicon", StateType::String);
		// A declaration bound to a cvar has its own source, so the HUD must not forward the legacy
		// value of the same name.
		Declare("volume", StateType::Number).cvar = "s_volume";
		Set("ui_retained", "1");
		Set("ui_hudLayout", "1");
		Set("fs_game", "");
		Set("fs_game_base", "");
		// The files have to exist, since a HUD without its document gives up silently on the first
		// draw. Their content does not matter, as the fake manager does not read it.
		Put("guis/hud/remastered_marine.rui", "<rui/>");
		Put("guis/hud/remastered_mp.rui", "<rui/>");
		savedFrameRealTime = com_frameRealTime;
		savedFrameTime = com_frameTime;
	}
	void TearDown() override {
		// The HUD goes first: it returns its document through uiManager, which must still be the
		// fake that made it.
		hud.reset();
		com_frameRealTime = savedFrameRealTime;
		com_frameTime = savedFrameTime;
		UI_RetainedDocumentModelQuery() = nullptr;
		RetainedUI_DefaultViewportQuery() = nullptr;
		soundSystem = savedSound;
		uiManager = savedManager;
		DeclFixture::TearDown();
	}
	void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }
	// Creates the entry or changes the type of an existing one, and returns it so that a caller
	// can add further fields such as the cvar.
	static velmor::ui::StateDeclaration &Declare(const char *name, StateType type) {
		velmor::ui::StateDeclaration &declaration = installedModel.state[name];
		switch (type) {
			case StateType::Number: declaration.initial = 0.0; break;
			case StateType::Bool: declaration.initial = false; break;
			case StateType::String: declaration.initial = std::string(); break;
		}
		return declaration;
	}

	// A HUD for the document, drawn once so it has joined.
	FakeDocument *Joined(const char *document = "guis/hud/remastered_marine.rui") {
		// Replaces any earlier HUD and frees its document, so pointers from a previous call are no
		// longer valid.
		hud = std::make_unique<kaRemasteredHud>(document);
		EXPECT_TRUE(hud->Draw(legacy, 100));
		EXPECT_NE(manager.last, nullptr);
		return manager.last;
	}
	std::vector<std::string> Printed(const std::string &start) {
		std::vector<std::string> lines;
		for (const std::string &line : Common().prints) {
			// Searching backward from position 0 can match only at the start of the line, which
			// makes this a prefix test.
			if (line.rfind(start, 0) == 0) {
				lines.push_back(line);
			}
		}
		return lines;
	}
	int Warnings(const std::string &text) const {
		int count = 0;
		for (const std::string &warning : const_cast<RemasteredHudTest *>(this)->Common().warnings) {
			// A warning counts once however often it contains the text.
			count += warning.find(text) != std::string::npos ? 1 : 0;
		}
		return count;
	}

	FakeManager manager;
	FakeLegacy legacy;
	std::unique_ptr<kaRemasteredHud> hud;
	kaUserInterfaceManager *savedManager = nullptr;
	kaSoundSystem *savedSound = nullptr;
	int savedFrameRealTime = 0;
	int savedFrameTime = 0;
};

// The lookup ignores case and the kind of slash but otherwise needs the whole path, so a trailing
// space finds nothing. Null means that the GUI has no document of that kind.
TEST_F(RemasteredHudTest, RoutesByKey) {
	EXPECT_STREQ(kaRemasteredHud::DocumentFor("GUIS\\HUD.GUI"), "guis/hud/remastered_marine.rui");
	EXPECT_EQ(kaRemasteredHud::DocumentFor("guis/hud.gui "), nullptr);
	EXPECT_EQ(kaRemasteredHud::DocumentFor(nullptr), nullptr);
	EXPECT_STREQ(kaRemasteredHud::DocumentFor("guis/Scoreboard.gui"), "guis/hud/remastered_scoreboard.rui");
	EXPECT_STREQ(kaRemasteredHud::AirDocumentFor("guis\\TZXHUD_kravok.gui"), "guis/hud/air_kravok.rui");
	EXPECT_EQ(kaRemasteredHud::AirDocumentFor("guis/mphud.gui"), nullptr);
}

// Both conditions are needed, so each is switched off while the other still holds.
TEST_F(RemasteredHudTest, EnabledNeedsRetainedAndANonClassicLayout) {
	EXPECT_TRUE(kaRemasteredHud::Enabled());
	Set("ui_hudLayout", "0");
	EXPECT_FALSE(kaRemasteredHud::Enabled());
	Set("ui_hudLayout", "2");
	Set("ui_retained", "0");
	EXPECT_FALSE(kaRemasteredHud::Enabled());
}

// The declared type decides the conversion. A Bool is 1 for "true" in any case or a nonzero
// number, so "0.5" is 1 but "yes" and "nan" are 0. A Number takes the leading numeric part, "42
// rounds" giving 42, and turns non-finite results such as 1e999 into 0. Icons lose folder,
// extension and the _colored suffix, unless that suffix is the entire name. Messages lose color
// codes and three-letter ^i icons but keep ^ik key names.
TEST_F(RemasteredHudTest, ConvertsForwardedValuesByDeclaredType) {
	FakeDocument *doc = Joined();
	struct row_t {
		const char *key;
		const char *value;
		const char *want;
	} rows[] = {
		{"flag", "true", "1"}, {"flag", "TRUE", "1"}, {"flag", "2", "1"}, {"flag", "0.5", "1"},
		{"flag", "false", "0"}, {"flag", "0", "0"}, {"flag", "nan", "0"}, {"flag", "yes", "0"}, {"flag", "", "0"},
		{"health", "abc", "0"}, {"health", "1e999", "0"}, {"health", "3.14159274101257", "3.14159274"},
		{"health", "-inf", "0"}, {"health", "0x10", "16"}, {"health", "42 rounds", "42"},
		{"ammoIcon", "gfx/guis/hud/icons/gun_blaster_colored.tga", "gun_blaster"},
		{"ammoIcon", "x/_colored.tga", "_colored"}, {"ammoIcon", "GFX\\Icons\\Rocket.TGA", "rocket"},
		{"message", "^1Red ^c255alert^0 press ^ikUSE to go", "Red alert press ^ikUSE to go"},
		{"message", "^iKABC key", "^iKABC key"}, {"message", "^iabc icon", " icon"},
	};
	// The HUD has already joined, so a forwarded value reaches the document at once and can be
	// read back without another draw.
	for (const row_t &row : rows) {
		hud->ForwardState(row.key, row.value);
		EXPECT_EQ(doc->State(row.key), row.want) << row.key << " = \"" << row.value << "\"";
	}
	// Undeclared keys and values with their own source are not forwarded.
	hud->ForwardState("undeclared", "1");
	// This key is declared, but with a cvar, so it stays absent for a different reason than the
	// undeclared one.
	hud->ForwardState("volume", "1");
	EXPECT_EQ(doc->State("undeclared"), "<absent>");
	EXPECT_EQ(doc->State("volume"), "<absent>");
	// The weapon icon also goes out whole; deleting it deletes both.
	hud->ForwardState("WEAPICON", "gfx/weapons/rifle_colored.tga");
	// The full path is needed for the image itself, while the shortened name under the original
	// key identifies the weapon. The upper-case key still finds its lower-case declaration.
	EXPECT_EQ(doc->State("vlq.weaponImage"), "gfx/weapons/rifle_colored.tga");
	EXPECT_EQ(doc->State("WEAPICON"), "rifle");
	hud->ForwardDelete("weapicon");
	EXPECT_EQ(doc->deleted, (std::vector<std::string>{"vlq.weaponImage", "weapicon"}));
}

// Hash and equality must fold case alike, or an unordered container could put equal keys in
// different buckets and miss them.
TEST_F(RemasteredHudTest, HashAndEqualityIgnoreCase) {
	EXPECT_EQ(StateKeyHash()("Player_Health"), StateKeyHash()("player_health"));
	// An empty key leaves the 64-bit FNV-1a starting value unchanged.
	EXPECT_EQ(StateKeyHash()(""), static_cast<size_t>(14695981039346656037ull));
	// FNV-1a of "a": the published test vector.
	EXPECT_EQ(StateKeyHash()("A"), static_cast<size_t>(0xaf63dc4c8601ec8cull));
	EXPECT_TRUE(StateKeyEqual()("HUD.Width", "hud.width"));
	EXPECT_FALSE(StateKeyEqual()("hud.width", "hud.widths"));
}

// On joining, the document gets the legacy state first, then hudJoin, then the join events whose
// condition holds, then the events that arrived earlier. Handlers can therefore rely on the state
// being there.
TEST_F(RemasteredHudTest, JoinForwardsTheStateThenQueuedEvents) {
	legacy.SetStateString("health", "75");
	legacy.SetStateString("unrelated", "x");
	legacy.presentation["hasShield"] = "1";
	legacy.presentation["noArmor"] = "0";
	// An entry pairs a condition with an event, and a leading exclamation mark inverts the
	// condition. hasShield is 1 and noArmor is 0, so shieldOn and armorOff fire; the unknown name
	// and the two malformed entries fire nothing.
	installedModel.extensions = R"({"velmor":{"joinEvents":[["hasShield","shieldOn"],["!noArmor","armorOff"],)"
		R"(["!hasShield","never"],["missing","never"],["bad"],[1,2]]}})";
	hud = std::make_unique<kaRemasteredHud>("guis/hud/remastered_marine.rui");
	// One more than the queue holds: 32 are kept and the oldest, event0, is dropped.
	for (int i = 0; i < 33; i++) {
		hud->ForwardEvent(("event" + std::to_string(i)).c_str());
	}
	ASSERT_TRUE(hud->Draw(legacy, 100));
	FakeDocument *doc = manager.last;
	EXPECT_EQ(doc->State("health"), "75");
	// hudJoin, two join events and 32 queued events make 35.
	ASSERT_EQ(doc->events.size(), 35u);
	EXPECT_EQ(doc->events[0], "hudJoin");
	EXPECT_EQ(doc->events[1], "shieldOn");
	EXPECT_EQ(doc->events[2], "armorOff");
	EXPECT_EQ(doc->events[3], "event1");
	EXPECT_EQ(doc->events[34], "event32");
	// Once joined, events go straight through.
	hud->ForwardEvent("later");
	EXPECT_EQ(doc->events.back(), "later");
	// A rejoin forwards the state and fires the join again on the next draw.
	hud->Rejoin();
	legacy.SetStateString("health", "10");
	ASSERT_TRUE(hud->Draw(legacy, 200));
	EXPECT_EQ(doc->State("health"), "10");
	// The first join filled indexes 0 to 34 and "later" took 35, so the second hudJoin lands at
	// 36.
	EXPECT_EQ(doc->events[36], "hudJoin");
}

// At 1.5 pixels per unit the screen is 1920 / 1.5 = 1280 by 1080 / 1.5 = 720 units. That is
// already 16:9, so mode 0 adds no side margin.
TEST_F(RemasteredHudTest, PublishesTheHudRectangle) {
	Set("ui_hudWidth", "0");
	FakeDocument *doc = Joined();
	// 1920 x 1080 against 960 x 720: the height gives the smaller ratio, 1.5.
	EXPECT_EQ(doc->State("hud.width"), "1280.000000");
	EXPECT_EQ(doc->State("hud.height"), "720.000000");
	EXPECT_EQ(doc->State("hud.left"), "0.000000");
	EXPECT_EQ(doc->State("hud.centerScale"), "1.000000");
	// The eight values must be written in one uninterrupted run in this order, which the recorded
	// list of setter calls shows.
	const std::vector<std::string> order = {"hud.width", "hud.height", "hud.left", "hud.right", "hud.top", "hud.bottom",
		"hud.scale", "hud.centerScale"};
	const auto first = std::find(doc->sets.begin(), doc->sets.end(), "hud.width");
	ASSERT_LE(first + 8, doc->sets.end());
	EXPECT_EQ(std::vector<std::string>(first, first + 8), order);
	// A draw announces all its state changes together, so the document is updated once per frame
	// and not once per value.
	EXPECT_EQ(doc->stateChanges, 1);
	EXPECT_EQ(doc->redraws, 1);
}

// The HUD gives up after 30 failed draws in a row. One missed frame returns false, so the caller
// can draw the stock layout for that frame.
TEST_F(RemasteredHudTest, ThirtiethUndrawnFrameDisablesWithOneWarning) {
	FakeDocument *doc = Joined();
	doc->presentation["__retained::drawSucceeded"] = "0";
	for (int i = 0; i < 29; i++) {
		EXPECT_FALSE(hud->Draw(legacy, 200 + i));
	}
	EXPECT_FALSE(hud->Failed());
	doc->presentation["__retained::drawSucceeded"] = "1";
	// A successful draw resets the count; without that, the next failure would already be the
	// thirtieth.
	EXPECT_TRUE(hud->Draw(legacy, 300));
	doc->presentation["__retained::drawSucceeded"] = "0";
	for (int i = 0; i < 29; i++) {
		EXPECT_FALSE(hud->Draw(legacy, 400 + i));
	}
	EXPECT_FALSE(hud->Failed());
	// Thirtieth failure since the good frame. The document is freed here, so doc must not be used
	// below.
	EXPECT_FALSE(hud->Draw(legacy, 500));
	EXPECT_TRUE(hud->Failed());
	EXPECT_EQ(manager.freed, 1);
	EXPECT_EQ(Warnings("Remastered HUD guis/hud/remastered_marine.rui: the document failed to draw; using the stock "
					   "layout"), 1);
	EXPECT_FALSE(hud->Draw(legacy, 600));
	// Calls on a failed HUD do nothing and add no second warning.
	hud->ForwardEvent("ignored");
	EXPECT_EQ(Common().warnings.size(), 1u);
}

// Failure is permanent for a HUD object. Broken documents give one warning with the reason, while
// a missing document or a mod's own HUD is a normal situation and stays quiet.
TEST_F(RemasteredHudTest, LoadFailuresWarnOnceWithTheirReason) {
	struct row_t {
		const char *what;
		const char *document;
		bool refuse;
		const char *extensions;
		const char *reason;
	} rows[] = {
		{"manager refuses", "guis/hud/remastered_marine.rui", true, "", "the document did not load"},
		{"bad extension", "guis/hud/remastered_marine.rui", false, "{\"velmor\":", "the document's state declarations do not parse"},
		{"extension not an object", "guis/hud/remastered_marine.rui", false, "[1]", "the document's state declarations do not parse"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		Common().warnings.clear();
		manager.refuse = row.refuse;
		installedModel.extensions = row.extensions;
		kaRemasteredHud failing(row.document);
		// Repeated draws show that the first failure is remembered and the load is not reported
		// again.
		for (int i = 0; i < 3; i++) {
			EXPECT_FALSE(failing.Draw(legacy, 100 + i));
		}
		EXPECT_TRUE(failing.Failed());
		ASSERT_EQ(Common().warnings.size(), 1u);
		EXPECT_NE(Common().warnings[0].find(std::string("Remastered HUD ") + row.document + ": " + row.reason +
											"; using the stock layout"),
			std::string::npos)
			<< Common().warnings[0];
	}
	// A game that ships no document has the stock HUD, silently.
	Common().warnings.clear();
	manager.refuse = false;
	installedModel.extensions = "";
	// SetUp did not create this document, unlike the marine and multiplayer ones.
	kaRemasteredHud absent("guis/hud/remastered_vehicle.rui");
	EXPECT_FALSE(absent.Draw(legacy, 1));
	EXPECT_TRUE(absent.Failed());
	EXPECT_TRUE(Common().warnings.empty());
	// A mod that ships its own copy of the legacy HUD keeps its stock HUD, silently.
	Common().warnings.clear();
	manager.refuse = false;
	installedModel.extensions = "";
	MountGameDir("mymod");
	Put("guis/hud.gui", "windowDef Desktop {}", "mymod");
	Set("fs_game", "mymod");
	kaRemasteredHud modded("guis/hud/remastered_marine.rui");
	EXPECT_FALSE(modded.Draw(legacy, 1));
	EXPECT_TRUE(modded.Failed());
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	// Leaves the mod again, otherwise the next HUD would fail because of the mod and not because
	// of the missing model.
	Set("fs_game", "");
	// Without a document model the declarations cannot be read either.
	UI_RetainedDocumentModelQuery() = nullptr;
	kaRemasteredHud noModel("guis/hud/remastered_marine.rui");
	EXPECT_FALSE(noModel.Draw(legacy, 1));
	EXPECT_TRUE(noModel.Failed());
}

// Compares the ammunition values of successive draws and sends an event when one rises. A change
// of weapon or of clip mode only stores the new values, since the numbers before and after
// describe different things.
TEST_F(RemasteredHudTest, AmmunitionGainsBecomeEvents) {
	auto ammoEvents = [](FakeDocument *doc, size_t from) {
		std::vector<std::string> out;
		for (size_t i = from; i < doc->events.size(); i++) {
			out.push_back(doc->events[i]);
		}
		return out;
	};
	using list = std::vector<std::string>;
	// Without the declaration nothing is decided.
	{
		legacy.SetStateString("weapicon", "rifle");
		legacy.SetStateString("player_weapon", "1");
		legacy.SetStateString("player_ammo", "5");
		legacy.SetStateString("player_totalammo", "10");
		// The first event is hudJoin, hence the check from index 1 below. Both counts rise after
		// this, yet nothing is sent because player_totalammo is not declared.
		FakeDocument *doc = Joined();
		legacy.SetStateString("player_totalammo", "90");
		legacy.SetStateString("player_ammo", "30");
		hud->Draw(legacy, 200);
		EXPECT_EQ(ammoEvents(doc, 1), list{});
	}
	Declare("player_totalammo", StateType::Number);
	// A step is one draw, judged against the step before it. With a clip, a higher clip sends
	// ammoClipGain and a higher total ammoReserveGain: 5/10 to 30/20 sends both, while 30/20 to
	// 29/25 sends only the second. A clip size of 0 or a clip of -1 means no clip, and a higher
	// total then sends ammoTotalGain.
	struct step_t {
		const char *weapon, *clip, *total, *clipSize;
		list want;
	} steps[] = {
		{"rifle", "5", "10", "30", {}},                                  // first sight: stored only
		{"rifle", "30", "20", "30", {"ammoClipGain", "ammoReserveGain"}}, // reload from a pickup
		{"rifle", "29", "25", "30", {"ammoReserveGain"}},                // pickup while firing
		{"rifle", "29", "25", "30", {}},                                 // unchanged
		{"rocket", "1", "40", "30", {}},                                 // another weapon
		{"rocket", "1", "50", "0", {}},                                  // clip mode changed
		{"rocket", "1", "55", "0", {"ammoTotalGain"}},                   // no clip: the total rose
		{"rocket", "-1", "60", "30", {"ammoTotalGain"}},                 // no clip shown: still no clip mode
		{"rocket", "5", "70", "30", {}},                                 // into clip mode: stored only
		{"rocket", "6", "70", "30", {"ammoClipGain"}},
	};
	legacy.SetStateString("mp", "0");
	// A new HUD is needed for the declaration added above to take effect.
	hud = std::make_unique<kaRemasteredHud>("guis/hud/remastered_marine.rui");
	int time = 100;
	for (const step_t &step : steps) {
		legacy.SetStateString("weapicon", step.weapon);
		legacy.SetStateString("player_ammo", step.clip);
		legacy.SetStateString("player_totalammo", step.total);
		legacy.SetStateString("player_clip_size", step.clipSize);
		FakeDocument *doc = manager.last;
		// There may be no document before the first draw, in which case events are counted from
		// zero.
		const size_t before = doc != nullptr ? doc->events.size() : 0;
		ASSERT_TRUE(hud->Draw(legacy, time++));
		doc = manager.last;
		list got = ammoEvents(doc, before);
		// The first draw also joins; its hudJoin is not an ammunition event.
		got.erase(std::remove(got.begin(), got.end(), "hudJoin"), got.end());
		EXPECT_EQ(got, step.want) << step.weapon << " " << step.clip << " " << step.total << " " << step.clipSize;
	}
}

// Forty samples of emitter loudness become forty document values, oldest first, with the newest at
// index 39.
TEST_F(RemasteredHudTest, AudioPeaksFromTheEmitterHistory) {
	FakeSound sound;
	soundSystem = &sound;
	for (int i = 0; i < 40; i++) {
		Declare(("radio.peak." + std::to_string(i)).c_str(), StateType::Number);
	}
	legacy.SetStateString("radio_audio_emitter", "1");
	legacy.SetStateString("radio_audio_channel", "3");
	for (int i = 0; i < 40; i++) {
		// Sample 0 is 7 to test the upper limit, sample 39 is 0.5 to stand out as the newest, and
		// the others are a hundredth of their index, so sample 10 is 0.1.
		sound.world.emitter.history.push_back(i == 39 ? 0.5f : (i == 0 ? 7.0f : i * 0.01f));
	}
	FakeDocument *doc = Joined();
	EXPECT_EQ(sound.world.emitter.lastChannel, 3);
	EXPECT_EQ(doc->State("radio.peak.0"), "1.000000"); // clamped to 1
	EXPECT_EQ(doc->State("radio.peak.10"), "0.100000");
	EXPECT_EQ(doc->State("radio.peak.39"), "0.500000");
	// Reduced motion: every peak takes the newest sample.
	Set("ui_retainedReducedMotion", "1");
	ASSERT_TRUE(hud->Draw(legacy, 200));
	for (int i = 0; i < 40; i++) {
		EXPECT_EQ(doc->State(("radio.peak." + std::to_string(i)).c_str()), "0.500000") << i;
	}
	Set("ui_retainedReducedMotion", "0");
	// Silence is published once, then nothing until a sample rises.
	sound.world.emitter.history.assign(40, 0.0f);
	// Counts writes to one peak in place of all forty.
	auto peakSets = [&] { return std::count(doc->sets.begin(), doc->sets.end(), std::string("radio.peak.5")); };
	const long before = peakSets();
	ASSERT_TRUE(hud->Draw(legacy, 300));
	EXPECT_EQ(peakSets(), before + 1);
	EXPECT_EQ(doc->State("radio.peak.39"), "0.000000");
	ASSERT_TRUE(hud->Draw(legacy, 400));
	ASSERT_TRUE(hud->Draw(legacy, 500));
	EXPECT_EQ(peakSets(), before + 1);
	// Only the newest sample rises, but peak 5 is written again although it is still 0: the peaks
	// are published as a set.
	sound.world.emitter.history[39] = 0.25f;
	ASSERT_TRUE(hud->Draw(legacy, 600));
	EXPECT_EQ(peakSets(), before + 2);
	// Without a sound system the emitter reads as silent.
	soundSystem = nullptr;
	ASSERT_TRUE(hud->Draw(legacy, 700));
	EXPECT_EQ(doc->State("radio.peak.39"), "0.000000");
}

// PresentsChat is static and goes by the time of the last multiplayer HUD draw. Drawn at 5000 ms,
// it holds at 5999, an age of 999, and ends at 6000.
TEST_F(RemasteredHudTest, PresentsChatForASecondAfterTheMultiplayerDraw) {
	com_frameRealTime = 5000;
	Joined("guis/hud/remastered_mp.rui");
	com_frameRealTime = 5999;
	EXPECT_TRUE(kaRemasteredHud::PresentsChat());
	com_frameRealTime = 6000;
	EXPECT_FALSE(kaRemasteredHud::PresentsChat());
	// The frame time stands in while the real frame time is not set.
	com_frameRealTime = 0;
	com_frameTime = 5500;
	EXPECT_TRUE(kaRemasteredHud::PresentsChat());
	com_frameTime = 5999;
	// At 5999 the second has not run out, so the false result comes from the classic layout alone.
	Set("ui_hudLayout", "0");
	EXPECT_FALSE(kaRemasteredHud::PresentsChat());
}

// A readback copies something about the laid-out document back into its state. Three forms appear:
// the index of the first visible row inside a list, the height of an element, and whether one
// element is wider than another. The last three entries have wrong types or lengths and are
// dropped, which leaves three.
TEST_F(RemasteredHudTest, ReadbacksFollowTheDocumentsLayout) {
	installedModel.extensions = R"({"velmor":{"readbacks":[["hud.firstVisible","list","@firstInside","row",)"
		R"("2147483647"],["hud.panelHeight","panel","@height"],["hud.wide","title","frame"],["bad",1,2],)"
		R"(["short","only"],["x","y","@height","z","3"]]}})";
	FakeDocument *doc = Joined();
	EXPECT_EQ(Warnings("Remastered HUD guis/hud/remastered_marine.rui: readback count 2147483647 is too large"), 1);
	EXPECT_EQ(hud->Internals().readbacks.size(), 3u);
	// The oversized count is cut to the limit with a warning, and the entry itself stays in use.
	EXPECT_EQ(hud->Internals().readbacks[0].count, kaRemasteredHud::Impl::MAX_READBACK_COUNT);
	// Nothing was readable on the first draw, so only the clamped count is published.
	doc->presentation["list::@y"] = "100";
	// Row 0 is inside the list but hidden, row 1 has no height, and row 2 starts at 99.6, just 0.4
	// above the list top of 100, which is close enough. The answer is therefore 2.
	doc->presentation["row0::display"] = "NONE";
	doc->presentation["row0::@height"] = "20";
	doc->presentation["row0::@y"] = "120";
	doc->presentation["row1::@height"] = "0";
	doc->presentation["row1::@y"] = "140";
	doc->presentation["row2::@height"] = "20";
	doc->presentation["row2::@y"] = "99.6";
	doc->presentation["panel::@height"] = "48";
	doc->presentation["title::@width"] = "300";
	doc->presentation["frame::@width"] = "299.6";
	ASSERT_TRUE(hud->Draw(legacy, 200));
	EXPECT_EQ(doc->State("hud.firstVisible"), "2.000000");
	EXPECT_EQ(doc->State("hud.panelHeight"), "48.000000");
	EXPECT_EQ(doc->State("hud.wide"), "<absent>"); // not more than 0.5 wider: stays false
	// 301 against 299.6 is 1.4 wider and passes the 0.5 margin. The panel moves by only 0.2, so
	// its old value stays; such margins keep rounding in the layout from causing endless updates.
	doc->presentation["title::@width"] = "301";
	doc->presentation["panel::@height"] = "48.2";
	ASSERT_TRUE(hud->Draw(legacy, 300));
	EXPECT_EQ(doc->State("hud.wide"), "1");
	EXPECT_EQ(doc->State("hud.panelHeight"), "48.000000"); // within 0.25
	// An unchanged layout skips the readbacks.
	doc->presentation["__retained::layoutChanged"] = "0";
	// A clear change that would be published if the readbacks ran.
	doc->presentation["panel::@height"] = "90";
	ASSERT_TRUE(hud->Draw(legacy, 400));
	EXPECT_EQ(doc->State("hud.panelHeight"), "48.000000");
}

// The limit covers the whole document: a row scan costs its count and a single read costs 1. So 4
// x 4096 = 16384 uses it up exactly, as do 16384 height reads.
TEST_F(RemasteredHudTest, ADocumentsReadbacksTogetherScanABoundedNumberOfNodes) {
	// Four full scans fit and the fifth is dropped; so is a single read past as many reads; each HUD says so once.
	struct Case {
		const char *entry;
		int listed;
		size_t kept;
	};
	for (const Case &c : {Case{R"(["s","list","@firstInside","row","4096"])", 5, 4u},
	         Case{R"(["h","panel","@height"])", 16385, 16384u}}) {
		std::string list;
		for (int i = 0; i < c.listed; i++) {
			list += (i == 0 ? "" : ",") + std::string(c.entry);
		}
		installedModel.extensions = R"({"velmor":{"readbacks":[)" + list + "]}}";
		// Builds a fresh HUD for each case, which reads the new list and has its own warning to
		// give.
		Joined();
		EXPECT_EQ(hud->Internals().readbacks.size(), c.kept) << c.entry;
	}
	EXPECT_EQ(Warnings("Remastered HUD guis/hud/remastered_marine.rui: readbacks past 16384 scanned nodes are ignored"),
		2);
}

// One draw followed by ProfileUnseen makes up a frame here, and the report appears once two are
// complete. Counts are averages per frame: one forwarded value over two frames is 0.5 and three
// events are 1.5.
TEST_F(RemasteredHudTest, ProfileLinesAfterTheSetFrameCount) {
	Set("ui_hudProfile", "2");
	FakeDocument *doc = Joined();
	(void)doc;
	hud->ForwardState("health", "5");
	hud->ForwardEvent("zeta");
	hud->ForwardEvent("alpha");
	hud->ForwardEvent("zeta");
	hud->ProfileUnseen(0.0);
	EXPECT_TRUE(Printed("HUD_PROFILE").empty());
	ASSERT_TRUE(hud->Draw(legacy, 200));
	hud->ProfileUnseen(0.0);
	const std::vector<std::string> lines = Printed("HUD_PROFILE");
	ASSERT_EQ(lines.size(), 3u);
	// Times differ from run to run, so only their form is checked: digits with three decimals.
	const std::string ms = "[0-9]+\\.[0-9]{3}";
	EXPECT_TRUE(std::regex_match(lines[0], std::regex("HUD_PROFILE document=guis/hud/remastered_marine\\.rui frames=2 "
		"forward_ms=" + ms + " forwards=0\\.5 event_ms=" + ms + " events=1\\.5 state_ms=" + ms + " draw_ms=" + ms +
		" unseen_ms=" + ms + " prepare_ms=" + ms + " readback_ms=" + ms + "\n")))
		<< lines[0];
	// Event lines come in name order, so alpha precedes zeta although zeta was sent first.
	EXPECT_TRUE(std::regex_match(lines[1],
		std::regex("HUD_PROFILE_EVENT document=guis/hud/remastered_marine\\.rui name=alpha count=1 ms=" + ms + "\n")))
		<< lines[1];
	EXPECT_TRUE(std::regex_match(lines[2],
		std::regex("HUD_PROFILE_EVENT document=guis/hud/remastered_marine\\.rui name=zeta count=2 ms=" + ms + "\n")))
		<< lines[2];
	// The report starts a new period.
	EXPECT_EQ(hud->Internals().frameCount, 0);
}

// Scripts can generate any number of event names, so the profile gives the first
// MAX_PROFILED_EVENTS names their own entry and adds the rest up under "(other)". No event is lost
// from the total.
TEST_F(RemasteredHudTest, ProfiledEventNamesAreCapped) {
	Set("ui_hudProfile", "1000");
	Joined();
	for (int i = 0; i < 1000; i++) {
		hud->ForwardEvent(("script_event_" + std::to_string(i)).c_str());
	}
	const auto &profile = hud->Internals().eventProfile;
	EXPECT_LE(profile.size(), static_cast<size_t>(kaRemasteredHud::Impl::MAX_PROFILED_EVENTS + 1));
	ASSERT_NE(profile.find("(other)"), profile.end());
	EXPECT_EQ(profile.at("(other)").count, 1000 - kaRemasteredHud::Impl::MAX_PROFILED_EVENTS);
	// Profiling off drops the accumulators.
	Set("ui_hudProfile", "0");
	// The changed cvar is noticed in this call, which is why the accumulators are empty only
	// afterward.
	hud->ProfileUnseen(1.0);
	EXPECT_TRUE(hud->Internals().eventProfile.empty());
}

// Claims that every document is prefetched, which lets a legacy GUI create its remastered peer
// while it loads.
bool AllPrefetched(const char *) { return true; }

TEST_F(RemasteredHudTest, LegacyGuiMakesAndFeedsItsHudPeers) {
	Put("guis/hud.gui", "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n}\n");
	{
		// Without a prefetched document no remastered peer is made at load.
		kaUserInterfaceLocal gui(false);
		ASSERT_TRUE(gui.InitFromFile("guis/hud.gui"));
		EXPECT_EQ(gui.RemasteredHud(), nullptr);
		EXPECT_EQ(gui.EssentialHud(), nullptr);
	}
	UI_RetainedPrefetchedQuery() = AllPrefetched;
	{
		kaUserInterfaceLocal gui(false);
		ASSERT_TRUE(gui.InitFromFile("guis/hud.gui"));
		kaRemasteredHud *peer = gui.RemasteredHud();
		ASSERT_NE(peer, nullptr);
		EXPECT_STREQ(peer->Document(), "guis/hud/remastered_marine.rui");
		ASSERT_NE(manager.last, nullptr); // preloaded
		FakeDocument *doc = manager.last;
		// Before the first draw the event waits in the queue and the value stays in the legacy
		// GUI; the document receives neither until it joins.
		gui.HandleNamedEvent("beforeJoin");
		gui.SetStateString("health", "12");
		EXPECT_EQ(doc->State("health"), "<absent>");
		ASSERT_TRUE(peer->Draw(gui, 10));
		EXPECT_EQ(doc->State("health"), "12");
		EXPECT_EQ(doc->events, (std::vector<std::string>{"hudJoin", "beforeJoin"}));
		// After the join, each typed setter of the legacy GUI passes its value on immediately,
		// without waiting for a draw.
		gui.SetStateInt("health", 30);
		EXPECT_EQ(doc->State("health"), "30");
		gui.SetStateFloat("health", 2.5f);
		EXPECT_EQ(doc->State("health"), "2.5");
		gui.SetStateBool("flag", true);
		EXPECT_EQ(doc->State("flag"), "1");
		gui.DeleteStateVar("health");
		EXPECT_EQ(doc->deleted, std::vector<std::string>{"health"});
		gui.HandleNamedEvent("boom");
		EXPECT_EQ(doc->events.back(), "boom");
	}
	// Destroying the legacy GUI destroyed its peer, which gave its document back exactly once.
	EXPECT_EQ(manager.freed, 1);
	// TearDown does not reset this query, so the test has to do it itself.
	UI_RetainedPrefetchedQuery() = nullptr;
	// With the retained HUD off the essential HUD draws the air meter over the stock HUD.
	Set("ui_retained", "0");
	// The essential HUD needs its own document file, which SetUp does not create.
	Put("guis/hud/air_marine.rui", "<rui/>");
	kaUserInterfaceLocal gui(false);
	ASSERT_TRUE(gui.InitFromFile("guis/hud.gui"));
	EXPECT_EQ(gui.RemasteredHud(), nullptr);
	ASSERT_NE(gui.EssentialHud(), nullptr);
	EXPECT_STREQ(gui.EssentialHud()->Document(), "guis/hud/air_marine.rui");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
