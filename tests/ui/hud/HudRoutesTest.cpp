/*
 * Tests how a GUI file's path and the HUD cvars choose between its stock rectangles, a published
 * remastered layout and separate retained documents. The fixture saves the cvars it changes and
 * adds three GUI files with identical text, so differences come from path and settings alone.
 * Tests load a kaUserInterfaceLocal, set cvars or state, then publish, raise an event or draw, and
 * read the outcome back through state strings and accessors. The draw test swaps uiManager for
 * DocumentManager, which hands out DrawnDocument objects and tracks their release. The probe tests
 * go through uiManagerLocal, whose GUIs HudTest drives.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "ui/hud/LegacyHudLayout.h"
#include "ui/hud/RemasteredHud.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/retained/RetainedStandIn.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::DocumentModel;

// The two text windows read the state keys that a pickup event fills, one window for each message
// slot. Their names also give the probe test a real presentation alias, pickup0_text::text.
const char *const HUD = "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n"
	"\twindowDef pickup0_text { rect 0, 0, 200, 20 text \"gui::vlq_pick0_text\" }\n"
	"\twindowDef pickup1_text { rect 0, 20, 200, 20 text \"gui::vlq_pick1_text\" }\n}\n";

// A retained document that loads and reports every draw as drawn.
class DrawnDocument : public kaUserInterfaceRetained {
public:
	DrawnDocument() : kaUserInterfaceRetained(false) {}
	bool GetPresentationValue(const char *name, kaStr &value) const override {
		// One exact name is answered, with "1", which tells the caller that the last draw worked.
		// For other names the result is false and value is left as it was.
		if (kaStr::Cmp(name, "__retained::drawSucceeded") != 0) {
			return false;
		}
		value = "1";
		return true;
	}
	void Redraw(int, bool) override { draws++; }
	int draws = 0;
};

// The manager, except that retained documents load as drawn documents the test can see.
class DocumentManager : public kaUserInterfaceManagerLocal {
public:
	// The flags are ignored and each call makes a new document, even for a path asked for before.
	// found keeps the request after the document is gone, so a test can check what was loaded and
	// how often.
	kaUserInterface *FindGui(const char *path, bool, bool, bool) override {
		found.emplace_back(path);
		DrawnDocument *doc = new DrawnDocument();
		documents.push_back(doc);
		return doc;
	}
	// The manager owns the documents it made. The entry leaves the list before the object is
	// deleted, and a pointer not in the list is ignored.
	void DeAlloc(kaUserInterface *gui) override {
		for (size_t i = 0; i < documents.size(); i++) {
			if (documents[i] == gui) {
				documents.erase(documents.begin() + static_cast<long>(i));
				delete gui;
				return;
			}
		}
	}
	std::vector<std::string> found;
	std::vector<DrawnDocument *> documents;
};

// The model lives at file level because HudModel hands out its address whichever GUI is asked
// about. The draw test resets it before installing the query.
DocumentModel hudModel;
const DocumentModel *HudModel(const kaUserInterface *) { return &hudModel; }
bool WideView(velmor::ui::Viewport &viewport) {
	viewport = velmor::ui::Viewport();
	viewport.width = 1280;
	viewport.height = 720;
	return true;
}

class HudRoutesTest : public ManagerFixture {
protected:
	void SetUp() override {
		ManagerFixture::SetUp();
		// The old values are read before the Set calls below change them, and TearDown writes them
		// back. Both game directory cvars are then emptied, so that guis/hud.gui does not count as
		// a mod's own file unless a test says so.
		for (const char *name : {"ui_retained", "ui_hudLayout", "ui_hudOpacity", "fs_game", "fs_game_base"}) {
			saved.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		Set("ui_retained", "1");
		Set("ui_hudLayout", "1");
		Set("ui_hudOpacity", "1");
		Set("fs_game", "");
		Set("fs_game_base", "");
		Put("guis/hud.gui", HUD);
		Put("guis/scoreboard.gui", HUD);
		Put("guis/plain.gui", HUD);
	}
	void TearDown() override {
		for (const auto &entry : saved) {
			cvarSystem->SetCVarString(entry.first.c_str(), entry.second.c_str());
		}
		ManagerFixture::TearDown();
	}
	static void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }
	static std::string Value(const kaUserInterfaceLocal &gui, const char *key) {
		// The default text tells a key that was not published from one published as an empty
		// string.
		return gui.GetStateString(key, "(absent)");
	}
	static void Run(const char *line) {
		kaCmdArgs args;
		// The line is split as a console command would be, so its first word is the command name
		// and the GUI name comes second. HudTest is then called directly, without the command
		// system.
		args.TokenizeString(line, false);
		uiManagerLocal.HudTest(args);
	}
	int Warned(const std::string &text) {
		int count = 0;
		for (const std::string &warning : Common().warnings) {
			// A warning counts once however often it contains the text, so the result is the
			// number of warnings, not of matches.
			count += warning.find(text) != std::string::npos ? 1 : 0;
		}
		return count;
	}

	std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(HudRoutesTest, DeclaresTheHudCvars) {
	// Most rows share these flags; ui_hudProfile spells its own out because it lacks CVAR_ARCHIVE
	// and so is not kept between runs. The bool rows expect a minimum of 1 and a maximum of -1, a
	// reversed pair that stands for no range.
	const int gui = CVAR_GUI | CVAR_ARCHIVE;
	struct {
		const char *name;
		const char *value;
		int flags;
		float min, max;
		const char *description;
	} rows[] = {
		{"ui_hudLayout", "1", gui | CVAR_INTEGER, 0, 3,
			"HUD layout: 0 Classic (the stock rectangles), 1 Remastered (anchored to the safe area), 2 Minimal "
			"(health, armor, ammunition and the crosshair), 3 Competitive (multiplayer: the match bar, team status "
			"and network quality; elsewhere Remastered)"},
		{"ui_hudWidth", "1", gui | CVAR_INTEGER, 0, 2,
			"how far edge HUD groups spread on wide views: 0 16:9, 1 21:9, 2 the full view"},
		{"ui_hudOpacity", "1", gui | CVAR_FLOAT, 0.25f, 1, "Remastered HUD opacity"},
		{"ui_hudDamageDirection", "1", gui | CVAR_BOOL, 1, -1, "Remastered HUD: show the damage direction indicator"},
		{"ui_hudPickups", "1", gui | CVAR_BOOL, 1, -1, "Remastered HUD: show pickup messages"},
		{"ui_hudWeaponStrip", "1", gui | CVAR_BOOL, 1, -1, "Remastered HUD: show the weapon strip on a weapon change"},
		{"ui_reducedFlashing", "0", gui | CVAR_BOOL, 1, -1,
			"reduce flashing: cap hit indicators at 0.40, dim full-screen white flashes and drop the death afterimage"},
		{"ui_cinematicShake", "1", gui | CVAR_FLOAT, 0, 1,
			"added cinematic camera movement: 0 disables, 1 full; disabled in VR"},
		{"ui_hudProfile", "0", CVAR_GUI | CVAR_INTEGER, 0, 1000,
			"print Remastered HUD timings averaged over this many frames"},
	};
	for (const auto &row : rows) {
		const kaCVar *cvar = cvarSystem->Find(row.name);
		ASSERT_NE(cvar, nullptr) << row.name;
		kaStr value;
		// The declared default is read, not the current value, because SetUp has already set some
		// of these cvars.
		EXPECT_TRUE(CVar_ReadDefault(row.name, value)) << row.name;
		EXPECT_STREQ(value.c_str(), row.value) << row.name;
		// The modified bit depends on what has run before, so it is masked out together with the
		// cheat bit, and neither is tested. CVAR_STATIC is added to the expected flags because
		// these cvars are declared in code.
		EXPECT_EQ(cvar->GetFlags() & ~(CVAR_MODIFIED | CVAR_CHEAT), row.flags | CVAR_STATIC) << row.name;
		EXPECT_EQ(cvar->GetMinValue(), row.min) << row.name;
		EXPECT_EQ(cvar->GetMaxValue(), row.max) << row.name;
		EXPECT_STREQ(cvar->GetDescription(), row.description) << row.name;
	}
}

TEST_F(HudRoutesTest, ResolvesTheRouteOncePerLoad) {
	kaUserInterfaceLocal hud(false);
	// Capitals and a backslash must lead to the same route as guis/hud.gui, so the lookup cannot
	// depend on how the path was spelled.
	ASSERT_TRUE(hud.InitFromFile("GUIS\\HUD.GUI"));
	const kaUserInterfaceLocal::HudRoute &route = hud.ResolveHudRoute();
	EXPECT_TRUE(route.resolved);
	EXPECT_STREQ(route.remasteredDocument, "guis/hud/remastered_marine.rui");
	EXPECT_STREQ(route.airDocument, "guis/hud/air_marine.rui");
	EXPECT_TRUE(route.fades);
	EXPECT_TRUE(route.scales);
	EXPECT_FALSE(route.modOwns);

	kaUserInterfaceLocal board(false);
	ASSERT_TRUE(board.InitFromFile("guis/scoreboard.gui"));
	EXPECT_NE(board.ResolveHudRoute().remasteredDocument, nullptr);
	// A scoreboard has a remastered document but neither fades nor scales, which is why its alpha
	// stays at 1 in the republishing test below.
	EXPECT_FALSE(board.ResolveHudRoute().fades);
	EXPECT_FALSE(board.ResolveHudRoute().scales);

	kaUserInterfaceLocal plain(false);
	ASSERT_TRUE(plain.InitFromFile("guis/plain.gui"));
	EXPECT_EQ(plain.ResolveHudRoute().remasteredDocument, nullptr);
	EXPECT_EQ(plain.ResolveHudRoute().airDocument, nullptr);
	EXPECT_FALSE(plain.ResolveHudRoute().covers);
}

TEST_F(HudRoutesTest, PublishesTheLayoutOnlyForRemasteredHuds) {
	struct row_t {
		const char *what;
		const char *path;
		const char *layout;
		const char *retained;
		const char *mod; // fs_game, a mod that ships guis/hud.gui
		bool published;
		bool edges;
		bool keepStock;
	} rows[] = {
		{"no remastered document", "guis/plain.gui", "1", "1", "", false, false, false},
		{"remastered", "guis/hud.gui", "1", "1", "", true, true, false},
		{"classic over retained views keeps the stock rectangles", "guis/hud.gui", "0", "1", "", true, false, true},
		{"classic without retained views", "guis/hud.gui", "0", "0", "", true, false, false},
		{"a mod's own HUD is classic", "guis/hud.gui", "1", "1", "mymod", true, false, false},
	};
	MountGameDir("mymod");
	Put("guis/hud.gui", HUD, "mymod");
	// Each row loads a new GUI after its cvars are set, so neither state values nor a resolved
	// route carry over from the row before. The opacity is 0.5 in all of them, which lets the
	// alpha check tell the remastered row from the others.
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		Set("ui_hudLayout", row.layout);
		Set("ui_retained", row.retained);
		Set("fs_game", row.mod);
		Set("ui_hudOpacity", "0.5");
		kaUserInterfaceLocal gui(false);
		ASSERT_TRUE(gui.InitFromFile(row.path));
		gui.PublishLegacyHud(106.0f, 0.0f);
		EXPECT_EQ(Value(gui, "vlq_hudLayout") != "(absent)", row.published);
		EXPECT_EQ(Value(gui, "vlq_hudEdgeLeft") != "(absent)", row.published);
		// Published keys and published edges are separate facts: the classic rows write the state
		// keys but report no edges.
		EXPECT_EQ(gui.LegacyEdgesPublished(), row.edges);
		EXPECT_EQ(gui.HudKeepStockRects(), row.keepStock);
		// Only the remastered layout of a fading HUD takes the opacity.
		EXPECT_EQ(gui.Alpha(), row.edges ? 0.5f : 1.0f);
		if (!row.published) {
			// The sevens are markers: a refused query must return false and leave the caller's
			// array alone.
			float edges[4] = {7, 7, 7, 7};
			EXPECT_FALSE(gui.LegacyEdges(edges));
			EXPECT_EQ(edges[0], 7.0f);
		}
		if (row.mod[0] != '\0') {
			// The cvar asks for layout 1 in this row, yet the GUI is told 0, because the mod's
			// file overrides the player's choice.
			EXPECT_EQ(Value(gui, "vlq_hudLayout"), "0");
		}
	}
}

TEST_F(HudRoutesTest, RepublishesOnlyWhatChangedAndTheBoardsNeverFade) {
	kaUserInterfaceLocal gui(false);
	ASSERT_TRUE(gui.InitFromFile("guis/hud.gui"));
	gui.PublishLegacyHud(106.0f, 0.0f);
	EXPECT_EQ(Value(gui, "vlq_hudEdgeLeft"), "106.000000");
	// Overwriting a published key by hand shows whether the next call writes: "kept" survives a
	// call with the same arguments, and a real publish puts 1.000000 back.
	gui.SetStateString("vlq_hudScale", "kept");
	gui.PublishLegacyHud(106.0f, 0.0f);
	EXPECT_EQ(Value(gui, "vlq_hudScale"), "kept");
	// The opacity is not a state value, but a change of it publishes the settings again.
	Set("ui_hudOpacity", "0.5");
	gui.PublishLegacyHud(106.0f, 0.0f);
	EXPECT_EQ(Value(gui, "vlq_hudScale"), "1.000000");
	EXPECT_EQ(gui.Alpha(), 0.5f);
	gui.SetStateString("vlq_hudScale", "kept");
	// Changing one inset from 106 to 50 rewrites the whole set, so the scale comes back along with
	// the left edge.
	gui.PublishLegacyHud(50.0f, 0.0f);
	EXPECT_EQ(Value(gui, "vlq_hudScale"), "1.000000");
	EXPECT_EQ(Value(gui, "vlq_hudEdgeLeft"), "50.000000");

	kaUserInterfaceLocal board(false);
	ASSERT_TRUE(board.InitFromFile("guis/scoreboard.gui"));
	board.PublishLegacyHud(106.0f, 0.0f);
	EXPECT_TRUE(board.LegacyEdgesPublished());
	// The opacity cvar is still 0.5 from above, so an alpha of 1 shows that the board ignores it.
	EXPECT_EQ(board.Alpha(), 1.0f);
}

TEST_F(HudRoutesTest, PickupsMergeWithinTheirWindowAndAlternateSlots) {
	// The "x" in "Shells x2" comes from this language string, so it has to be loaded before the
	// first repeated pickup. The dictionary is cleared at the end to keep it out of later tests.
	Put("strings/pickup.lang", "{\n\t\"#str_231060\"\t\"x\"\n}\n");
	ASSERT_TRUE(Common().languageDict.Load("strings/pickup.lang"));
	struct step_t {
		int time;
		const char *text;
		int slot;
		const char *display;
	} steps[] = {
		{1000, "Shells", 1, "Shells"},
		{4249, "Shells", 1, "Shells x2"},     // 3249 ms after the last: counted
		{7499, "Shells", 0, "Shells"},        // 3250 ms: a new message in the other slot
		{7600, "Armor", 1, "Armor"},          // another text
		{7000, "Armor", 0, "Armor"},          // earlier than the slot's time
		{7100, "Armor", 0, "Armor x2"},
	};
	kaUserInterfaceLocal gui(false);
	ASSERT_TRUE(gui.InitFromFile("guis/hud.gui"));
	gui.SetStateString("itemicon", "gfx/icon");
	for (const step_t &step : steps) {
		SCOPED_TRACE(std::to_string(step.time) + " " + step.text);
		// Time and text are set before the event, since the handler works from the GUI's current
		// time and its itemtext value. The window runs from the latest pickup and not the first:
		// 7499 is compared with 4249, giving 3250 and a new message. Going back from 7600 to 7000
		// also starts a new message, although the text is the same.
		gui.SetTime(step.time);
		gui.SetStateString("itemtext", step.text);
		gui.HandleNamedEvent("ITEMPICKUP");
		EXPECT_EQ(gui.PickupNewest(), step.slot);
		const std::string n = std::to_string(step.slot);
		EXPECT_EQ(Value(gui, ("vlq_pick" + n + "_text").c_str()), step.display);
		EXPECT_EQ(Value(gui, ("vlq_pick" + n + "_icon").c_str()), "gfx/icon");
		EXPECT_EQ(Value(gui, "vlq_pick_newest"), n);
		// No device context is ready here, so nothing is measured.
		EXPECT_EQ(Value(gui, ("vlq_pick" + n + "_width").c_str()), "0.000000");
	}
	// The last two steps both landed in slot 0, the second merging 100 ms after the first.
	EXPECT_EQ(gui.Pickup(0).count, 2);

	// A GUI without a remastered document publishes no pickups.
	kaUserInterfaceLocal plain(false);
	ASSERT_TRUE(plain.InitFromFile("guis/plain.gui"));
	plain.SetStateString("itemtext", "Shells");
	plain.HandleNamedEvent("itemPickup");
	// Slot 1 is where a first pickup goes, as the first step above shows, so its absence means
	// that nothing was published.
	EXPECT_EQ(Value(plain, "vlq_pick1_text"), "(absent)");
	Common().languageDict.Clear();
}

TEST_F(HudRoutesTest, TheRemasteredDrawReplacesTheEssentialHud) {
	DocumentManager documents;
	kaUserInterfaceManager *const savedManager = uiManager;
	// Documents now come from the local manager, which builds them without reading a file, so the
	// "<rui/>" text put below is just a placeholder.
	uiManager = &documents;
	hudModel = DocumentModel();
	UI_RetainedDocumentModelQuery() = HudModel;
	RetainedUI_DefaultViewportQuery() = WideView;
	Put("guis/hud/remastered_marine.rui", "<rui/>");
	Put("guis/hud/air_marine.rui", "<rui/>");
	{
		// The inner scope ends the GUI's life while uiManager still points at the local manager,
		// so the documents it holds are returned there and can be counted afterwards.
		kaUserInterfaceLocal gui(false);
		ASSERT_TRUE(gui.InitFromFile("guis/hud.gui"));
		struct row_t {
			const char *air;
			const char *health;
			bool essential;
		} rows[] = {{"100", "1", false}, {"99", "0", false}, {"99", "1", true}};
		Set("ui_hudLayout", "0");
		for (const row_t &row : rows) {
			gui.SetStateString("player_air", row.air);
			gui.SetStateString("player_health", row.health);
			EXPECT_FALSE(gui.DrawRemasteredHud(10));
			gui.DrawEssentialHud(10);
			EXPECT_EQ(gui.EssentialHud() != nullptr, row.essential) << row.air << "/" << row.health;
		}
		// One request over three rows shows that the document is not loaded until the meter is
		// needed.
		EXPECT_EQ(documents.found, std::vector<std::string>{"guis/hud/air_marine.rui"});
		EXPECT_FALSE(gui.RemasteredActive());

		// With the remastered route on, its draw answers and the air meter goes.
		Set("ui_hudLayout", "1");
		EXPECT_TRUE(gui.RemasteredActive());
		EXPECT_TRUE(gui.DrawRemasteredHud(20));
		EXPECT_EQ(gui.EssentialHud(), nullptr);
		EXPECT_NE(gui.RemasteredHud(), nullptr);
		kaStr active;
		EXPECT_TRUE(gui.GetPresentationValue("__REMASTERED::ACTIVE", active));
		EXPECT_STREQ(active.c_str(), "1");
		// Air is still 99 and health 1, so the meter would qualify; it stays away because the
		// remastered HUD is active.
		gui.DrawEssentialHud(20);
		EXPECT_EQ(gui.EssentialHud(), nullptr);
		// With no retained views in the program the retained route is not taken at all.
		EXPECT_FALSE(gui.DrawRetainedHud());
		EXPECT_EQ(gui.RetainedHudObject(), nullptr);
		// Turned off, the remastered HUD is dropped and answers false.
		Set("ui_retained", "0");
		EXPECT_FALSE(gui.DrawRemasteredHud(30));
		EXPECT_EQ(gui.RemasteredHud(), nullptr);
		EXPECT_FALSE(gui.DrawRetainedHud());
		EXPECT_EQ(gui.RetainedHudObject(), nullptr);
	}
	// An empty list means that the GUI gave back each document it took, those dropped during the
	// test and any held at its end.
	EXPECT_TRUE(documents.documents.empty());
	UI_RetainedDocumentModelQuery() = nullptr;
	RetainedUI_DefaultViewportQuery() = nullptr;
	// The local manager is about to go out of scope, so the global pointer must be restored before
	// the test returns.
	uiManager = savedManager;
}

TEST_F(HudRoutesTest, TheProbeDrivesEveryGuiOfTheName) {
	kaUserInterface *first = uiManagerLocal.FindGui("guis/hud.gui", true, true, false);
	kaUserInterface *second = uiManagerLocal.FindGui("guis/hud.gui", true, true, false);
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	// Two separate GUIs of one name are needed, because the checks below count one result for
	// each.
	ASSERT_NE(first, second);
	// Output from loading is dropped so that the checks below see what the probe prints.
	Common().Clear();

	Run("ui_hudTest guis/hud.gui");
	EXPECT_EQ(Printed("ui_hudTest <source.gui> report"), std::vector<std::string>{
		"ui_hudTest <source.gui> report | event <name> | state <key> <value> | get <key> | presentation <alias> "
		"<value>\n"});

	// The name matches regardless of case, and the one command changes both GUIs.
	Run("ui_hudTest GUIS/HUD.GUI state player_health 25");
	EXPECT_STREQ(first->GetStateString("player_health"), "25");
	EXPECT_STREQ(second->GetStateString("player_health"), "25");
	Run("ui_hudTest guis/hud.gui get player_health");
	EXPECT_EQ(Printed("HUD_STATE"), (std::vector<std::string>{"HUD_STATE source=guis/hud.gui key=player_health value=25\n",
		"HUD_STATE source=guis/hud.gui key=player_health value=25\n"}));
	Run("ui_hudTest guis/hud.gui report");
	EXPECT_EQ(Printed("HUD_REPORT").size(), 2u);
	EXPECT_EQ(Printed("HUD_REPORT")[0], "HUD_REPORT source=guis/hud.gui drawn=0\n");
	Run("ui_hudTest guis/hud.gui presentation pickup0_text::text Hello");
	kaStr text;
	EXPECT_TRUE(first->GetPresentationValue("pickup0_text::text", text));
	EXPECT_STREQ(text.c_str(), "Hello");
	EXPECT_EQ(Warned("HUD probe"), 0);

	struct row_t {
		const char *line;
		const char *warning;
	} rows[] = {
		{"ui_hudTest guis/hud.gui get player_health extra", "HUD probe: no matching GUI or operation: guis/hud.gui"},
		{"ui_hudTest x get k", "HUD probe: no matching GUI or operation: x"},
		{"ui_hudTest guis/hud.gui event", "HUD probe: no matching GUI or operation: guis/hud.gui"},
		{"ui_hudTest guis/hud.gui dance", "HUD probe: no matching GUI or operation: guis/hud.gui"},
		{"ui_hudTest guis/hud.gui presentation nowhere::x 1", "HUD probe: unknown presentation alias nowhere::x"},
	};
	for (const row_t &row : rows) {
		Common().Clear();
		Run(row.line);
		// A command that matches nothing or is malformed warns once as a whole. An unknown alias
		// is found out in each GUI separately, so the two GUIs give two warnings.
		EXPECT_EQ(Warned(row.warning), std::string(row.line).find("presentation") != std::string::npos ? 2 : 1)
			<< row.line;
		EXPECT_TRUE(Printed("HUD_STATE").empty()) << row.line;
	}
}

// A HUD whose named event frees a GUI, as a script reloading or closing one can.
class FreeingGui : public kaUserInterfaceLocal {
public:
	void HandleNamedEvent(const char *name) override {
		kaUserInterfaceLocal::HandleNamedEvent(name);
		// The pointer is copied and the member cleared before the release, because the member may
		// no longer exist afterwards. Clearing it also makes the release happen once, so a later
		// event cannot free the same GUI again.
		kaUserInterface *gui = frees;
		frees = nullptr;
		if (gui != nullptr) {
			uiManagerLocal.DeAlloc(gui); // may be this one: nothing of it is touched after
		}
	}
	kaUserInterface *frees = nullptr;
};

// The probe visits the GUIs of the name in allocation order; one that its event freed is skipped,
// and one that freed itself gets no state notification (the sanitizer build sees either use).
TEST_F(HudRoutesTest, TheProbeSkipsGuisItsEventsFreed) {
	// It lives on the heap because DeAlloc will delete it, and it is made before the second GUI so
	// that the probe reaches it first.
	FreeingGui *freeing = new FreeingGui();
	ASSERT_TRUE(freeing->InitFromFile("guis/hud.gui"));
	kaUserInterface *later = uiManagerLocal.FindGui("guis/hud.gui", true, true, false);
	ASSERT_NE(later, nullptr);
	// Taken while both live: the pointers are only compared once freed.
	const kaUserInterfaceManaged *const laterEntry = static_cast<kaUserInterfaceManaged *>(later);
	const kaUserInterfaceManaged *const freeingEntry = freeing;
	freeing->frees = later;
	Common().Clear();
	Run("ui_hudTest guis/hud.gui event vlqProbe");
	EXPECT_EQ(Warned("HUD probe"), 0);
	EXPECT_EQ(uiManagerLocal.Allocations().FindIndex(const_cast<kaUserInterfaceManaged *>(laterEntry)), -1);

	// The other GUI is gone, so this one is now the sole match and frees itself while its own
	// event is being handled. No warning may follow: the probe did find a GUI, even though none is
	// left when it finishes.
	freeing->frees = freeing;
	Run("ui_hudTest guis/hud.gui event vlqProbe");
	EXPECT_EQ(Warned("HUD probe"), 0);
	EXPECT_EQ(uiManagerLocal.Allocations().FindIndex(const_cast<kaUserInterfaceManaged *>(freeingEntry)), -1);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
