/*
 * Exercises uiManagerLocal over the whole life of its GUIs: allocation, sharing by path, level
 * loads, reloads, thinking, listing and shutdown. GUIs come either from files written with Put and
 * loaded through Find, or from ScriptedGui objects, which register themselves when constructed and
 * count their loads, activations and thinks. The manager tracks several sets that a GUI joins at
 * different moments: all allocated GUIs, the loaded ones, those that always think and those of a
 * demo. Much of the evidence is text collected by Common(), so tests clear it right before the
 * call they measure. The manager outlives each test, which is why some tests put a changed value
 * back.
 */
#include <cstdint>
#include <string>
#include <filesystem>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/text/CmdArgs.h"
#include "platform/NativeInput.h"
#include "renderer/materials/Material.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Sets no menu flag and no text: a GUI loaded from it loses its references at a level load, and a
// placeholder text can't be mistaken for its own.
const char *const GUI_TEXT = "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n}\n";

class UserInterfaceManagerTest : public ManagerFixture {
protected:
	// The defaults ask for a shareable GUI that is loaded if need be. The flags are positional:
	// (path, true, true) asks for a GUI of one's own, (path, true, false, true) forces sharing.
	kaUserInterface *Find(const char *path, bool autoLoad = true, bool needUnique = false, bool forceNotUnique = false) {
		return uiManagerLocal.FindGui(path, autoLoad, needUnique, forceNotUnique);
	}
};

TEST_F(UserInterfaceManagerTest, IdentitiesStartAtOneAndKeepRisingAfterDestruction) {
	// The counter runs on across tests, so it is set back to make the numbers below predictable:
	// the next identity is the counter plus one.
	uiManagerLocal.AllocationCounterForTests() = 0;
	kaUserInterface *first = uiManagerLocal.Alloc();
	kaUserInterface *second = uiManagerLocal.Alloc();
	EXPECT_EQ(Managed(first)->allocationId, 1u);
	EXPECT_EQ(Managed(second)->allocationId, 2u);
	EXPECT_EQ(Allocated(), 2);
	uiManagerLocal.DeAlloc(first);
	kaUserInterface *third = uiManagerLocal.Alloc();
	// The freed identity 1 is not handed out again. A new GUI may land at an old address, so the
	// identity is what tells two allocations apart.
	EXPECT_EQ(Managed(third)->allocationId, 3u);
	EXPECT_EQ(Allocated(), 2);
	// Pointers the manager never handed out are ignored, even one inside a GUI it knows.
	ScriptedGui sibling("guis/x.gui");
	// Constructing the object is enough to register it: it takes the next identity and counts as
	// allocated, here as the third beside second and third.
	EXPECT_EQ(sibling.allocationId, 4u);
	uiManagerLocal.DeAlloc(nullptr);
	// This address holds a string, not a GUI. DeAlloc may only compare it with the addresses it
	// knows; any use of it as an object before a match would read the string's bytes as a GUI.
	uiManagerLocal.DeAlloc(reinterpret_cast<kaUserInterface *>(&sibling.path));
	EXPECT_EQ(Allocated(), 3);
}

TEST_F(UserInterfaceManagerTest, AnExhaustedIdentityCounterIsFatalAndRegistersNothing) {
	const uint64_t saved = uiManagerLocal.AllocationCounterForTests();
	// One more step would wrap the unsigned counter to 0 and then repeat identities already given
	// out, so Alloc has to stop with a fatal error before it registers anything.
	uiManagerLocal.AllocationCounterForTests() = std::numeric_limits<uint64_t>::max();
	EXPECT_THROW(uiManagerLocal.Alloc(), kaFatalErrorForTest);
	EXPECT_EQ(Allocated(), 0);
	ASSERT_EQ(Common().fatalErrors.size(), 1u);
	EXPECT_NE(Common().fatalErrors[0].find("GUI allocation identity exhausted"), std::string::npos);
	// Without this, every later Alloc in the same process would end in the same fatal error.
	uiManagerLocal.AllocationCounterForTests() = saved;
}

TEST_F(UserInterfaceManagerTest, FindGuiSharesOnlyWhatMayBeShared) {
	Put("guis/hud.gui", GUI_TEXT);
	kaUserInterface *shared = Find("guis/hud.gui");
	ASSERT_NE(shared, nullptr);
	EXPECT_TRUE(Loaded(shared));
	EXPECT_EQ(Managed(shared)->refs, 1);
	EXPECT_EQ(Find("GUIS/HUD.GUI"), shared);
	EXPECT_EQ(Find("guis/hud.gui"), shared);
	// One reference from the load and one from each of the two later finds; the upper-case
	// spelling finds the same GUI.
	EXPECT_EQ(Managed(shared)->refs, 3);

	// A uniqued request makes a GUI of its own every time, and it is not shared afterwards.
	kaUserInterface *unique = Find("guis/hud.gui", true, true);
	ASSERT_NE(unique, nullptr);
	EXPECT_NE(unique, shared);
	EXPECT_TRUE(unique->IsUniqued());
	EXPECT_NE(Find("guis/hud.gui", true, true), unique);
	// Uniqued GUIs of the same path are passed over in the search, so a plain request still
	// reaches the shared one and takes its count to 4.
	EXPECT_EQ(Find("guis/hud.gui"), shared);

	// An interactive GUI is shared only when the caller forces it, and then not uniqued.
	shared->SetInteractive(true);
	// Kept so the next two requests can be told apart: the refused one must leave the count alone,
	// the forced one adds exactly one.
	const int refs = Managed(shared)->refs;
	kaUserInterface *copy = Find("guis/hud.gui");
	// Interactive state belongs to one user, so a plain request now gets a fresh GUI of the same
	// path instead of the shared one.
	EXPECT_NE(copy, shared);
	EXPECT_EQ(Managed(shared)->refs, refs);
	EXPECT_EQ(Find("guis/hud.gui", true, false, true), shared);
	EXPECT_EQ(Managed(shared)->refs, refs + 1);

	// The first match decides: the shareable copy further down is not looked at.
	const int before = Allocated();
	// The search meets the interactive GUI first and stops there, so a third GUI is built although
	// copy would have been shareable. Repeated plain requests for an interactive GUI therefore
	// allocate each time.
	kaUserInterface *another = Find("guis/hud.gui");
	EXPECT_NE(another, copy);
	EXPECT_NE(another, shared);
	EXPECT_EQ(Allocated(), before + 1);
}

TEST_F(UserInterfaceManagerTest, FindGuiWithNothingToShareOrLoadGivesNullAndAllocatesNothing) {
	Put("guis/hud.gui", GUI_TEXT);
	Put("guis/page.rui", "{}");
	// Lies outside the folder that Put writes to, where "../outside.gui" would reach it. It is a
	// valid GUI, so reading it would show as a missing placeholder text below.
	tmp.Write("save/outside.gui", GUI_TEXT);
	struct Case {
		const char *path;
		bool autoLoad;
	} cases[] = {{nullptr, true}, {"", true}, {"guis/hud.gui", false}, {"guis/page.rui", true},
	             {"guis/absent.rui", true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
		// The path may be unusable, loading may be forbidden with nothing loaded yet, or the path
		// may be a retained document. Each round checks the counts as well, so a GUI that was
		// allocated and then abandoned would show up.
		EXPECT_EQ(Find(c.path, c.autoLoad), nullptr);
		EXPECT_EQ(Allocated(), 0);
		EXPECT_EQ(uiManagerLocal.Guis().Num(), 0);
	}
	// Until the retained runtime lands, a document that exists is named once per attempt.
	EXPECT_EQ(Common().WarningLines(), "Retained UI not available: guis/page.rui\n");

	// A legacy file that is missing, or that the file system will not open, loads as the
	// placeholder that names it; nothing outside the game folder is read.
	for (const char *path : {"guis/missing.gui", "../outside.gui"}) {
		SCOPED_TRACE(path);
		kaUserInterface *gui = Find(path, true);
		ASSERT_NE(gui, nullptr);
		// A legacy path never gives null when loading is allowed, so callers have to look at the
		// desktop's text to notice a missing file.
		EXPECT_EQ(std::string(static_cast<kaUserInterfaceLocal *>(gui)->GetDesktop()->text.c_str()),
			std::string("Invalid GUI: ") + path);
	}
}

TEST_F(UserInterfaceManagerTest, ADamagedGuiLoadsAsTheDefaultGuiWithOneWarning) {
	// The desktop before the stray word is well formed, yet it is not kept: a single bad token
	// after it turns the whole GUI into the default one.
	Put("guis/stray.gui", std::string(GUI_TEXT) + "stray\n");
	kaUserInterface *gui = Find("guis/stray.gui");
	ASSERT_NE(gui, nullptr);
	EXPECT_EQ(Allocated(), 1);
	EXPECT_TRUE(Common().errors.empty());
	// Must stop the test on failure, since the next line indexes the first warning.
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("Parsing gui guis/stray.gui invalid token stray"), std::string::npos);
	EXPECT_EQ(std::string(static_cast<kaUserInterfaceLocal *>(gui)->GetDesktop()->text.c_str()),
		"Invalid GUI: guis/stray.gui");
}

TEST_F(UserInterfaceManagerTest, TouchKeepsALoadedGuiWithOneReferenceAndNoOwner) {
	Put("guis/touched.gui", GUI_TEXT);
	uiManagerLocal.Touch("guis/touched.gui");
	// A missing file is kept as its placeholder, as every caller of a missing GUI gets it.
	uiManagerLocal.Touch("guis/absent.gui");
	ASSERT_EQ(uiManagerLocal.Guis().Num(), 2);
	EXPECT_EQ(Allocated(), 2);
	kaUserInterfaceManaged *touched = uiManagerLocal.Guis()[0];
	EXPECT_STREQ(touched->GetSourceFile(), "guis/touched.gui");
	// Checked before the find below, which would add a reference. The one counted here comes from
	// Touch itself, although no caller holds the GUI.
	EXPECT_EQ(touched->refs, 1);
	EXPECT_EQ(Find("guis/touched.gui"), touched);
}

TEST_F(UserInterfaceManagerTest, ALevelLoadDestroysWhatNothingFoundAgainOrNames) {
	Put("guis/kept.gui", GUI_TEXT);
	Put("guis/dropped.gui", GUI_TEXT);
	Put("guis/refound.gui", GUI_TEXT);
	// The first material names kept.gui through guiSurf. That mention alone has to carry the GUI
	// through the level load; the second material names none.
	Put("materials/screens.mtr", "textures/screen\n{\n\tguiSurf guis/kept.gui\n}\ntextures/plain\n{\n}\n");
	declManagerLocal.Init();
	const kaMaterial *screen = declManagerLocal.FindMaterial("textures/screen");
	ASSERT_NE(screen, nullptr);
	// Asking the material for its GUI loads it, so it is in the manager's list before the level
	// load begins.
	kaUserInterface *kept = screen->GlobalGui();
	ASSERT_NE(kept, nullptr);
	kaUserInterface *dropped = Find("guis/dropped.gui");
	kaUserInterface *refound = Find("guis/refound.gui");
	// The desktop's own flag makes a menu; one in a child window does not.
	Put("guis/menu.gui", "windowDef Desktop\n{\n\tmenuGui 1\n\twindowDef child { menuGui 0 }\n}\n");
	// The mirror of the file above: a child's flag neither clears the desktop's nor stands in for
	// it.
	Put("guis/notmenu.gui", "windowDef Desktop\n{\n\twindowDef child { menuGui 1 }\n}\n");
	kaUserInterface *menu = Find("guis/menu.gui");
	kaUserInterface *notMenu = Find("guis/notmenu.gui");
	ASSERT_NE(menu, nullptr);
	EXPECT_TRUE(menu->IsMenuGui());
	EXPECT_FALSE(notMenu->IsMenuGui());
	ASSERT_EQ(uiManagerLocal.Guis().Num(), 5);

	// Begin takes every reference away except a menu's, End destroys what still has none. A find
	// between the two counts as a use by the new level.
	uiManagerLocal.BeginLevelLoad();
	EXPECT_EQ(Managed(kept)->refs, 0);
	EXPECT_EQ(Managed(dropped)->refs, 0);
	EXPECT_EQ(Managed(menu)->refs, 1);
	EXPECT_EQ(Find("guis/refound.gui"), refound);
	uiManagerLocal.EndLevelLoad();

	// kept survives without a reference because a material names it, refound through the find
	// above, menu through the reference it never lost.
	EXPECT_TRUE(Loaded(kept));
	EXPECT_TRUE(Loaded(refound));
	EXPECT_TRUE(Loaded(menu));
	// dropped and notMenu point at destroyed objects from here on and may only be compared as
	// addresses.
	EXPECT_FALSE(Loaded(dropped));
	EXPECT_FALSE(Loaded(notMenu));
	// Five were loaded and two destroyed.
	EXPECT_EQ(Allocated(), 3);
}

TEST_F(UserInterfaceManagerTest, AGuiDestroyedByAnotherDuringAReloadIsNotTouchedAgain) {
	ScriptedGui *first = new ScriptedGui("guis/first.gui");
	ScriptedGui *victim = new ScriptedGui("guis/victim.gui");
	// For a scripted GUI this call counts as a load and enters it in the loaded list, so loads
	// stands at 1 before the reload starts.
	first->InitFromFile("", true, true);
	victim->InitFromFile("", true, true);
	// A reload activates again only a GUI that was active, and that activation is the moment the
	// list changes under the loop.
	first->activeNow = true;
	ScriptedGui *replacement = nullptr;
	// Reactivating the first destroys the second and makes a new GUI, maybe at the same address.
	first->onActivate = [&] {
		// Runs its body once: a second activation would otherwise delete victim twice.
		if (replacement == nullptr) {
			delete victim;
			replacement = new ScriptedGui("guis/victim.gui");
			replacement->InitFromFile("", true, true);
		}
	};
	Common().Clear();
	uiManagerLocal.Reload(true);
	EXPECT_EQ(first->loads, 2);
	ASSERT_NE(replacement, nullptr);
	// The count of 1 is its own InitFromFile. A reload that trusted the old pointer would make it
	// 2 if the new object took the old address, or use freed memory if it did not.
	EXPECT_EQ(replacement->loads, 1);
	EXPECT_EQ(Printed("reloading "), std::vector<std::string>{"reloading guis/first.gui.\n"});
	EXPECT_EQ(first->activations.size(), 1u);
}

TEST_F(UserInterfaceManagerTest, AGuiDestroyedByAnotherWhileThinkingIsNotRunAfterwards) {
	ScriptedGui *first = new ScriptedGui("guis/first.gui");
	ScriptedGui *victim = new ScriptedGui("guis/victim.gui");
	ScriptedGui *quiet = new ScriptedGui("guis/quiet.gui");
	// Has to be set before InitFromFile, which is when a GUI joins the always-think list; the
	// replacement below keeps the same order.
	first->think = victim->think = quiet->think = true;
	first->InitFromFile("", true, true);
	victim->InitFromFile("", true, true);
	quiet->InitFromFile("", true, true);
	ASSERT_EQ(uiManagerLocal.AlwaysThinkGuis().Num(), 3);
	ScriptedGui *replacement = nullptr;
	first->onThink = [&] {
		if (replacement == nullptr) {
			delete victim;
			replacement = new ScriptedGui("guis/victim.gui");
			replacement->think = true;
			replacement->InitFromFile("", true, true);
		}
	};
	// A GUI that stopped thinking leaves the list instead of running.
	quiet->think = false;
	// The pass begins with first, victim and quiet. first thinks, victim is gone by its turn,
	// quiet is dropped, and the replacement that joined meanwhile waits for the next pass.
	uiManagerLocal.RunAlwaysThinkGUIs(500);
	EXPECT_EQ(first->thinks, std::vector<int>{500});
	EXPECT_TRUE(replacement->thinks.empty());
	EXPECT_TRUE(quiet->thinks.empty());
	// first and the replacement remain.
	EXPECT_EQ(uiManagerLocal.AlwaysThinkGuis().Num(), 2);
	uiManagerLocal.RunAlwaysThinkGUIs(600);
	// A single entry, 600, shows that the replacement was on the list but left out at 500.
	EXPECT_EQ(replacement->thinks, std::vector<int>{600});
}

TEST_F(UserInterfaceManagerTest, AReloadOfChangedFilesTakesOnlyNewerOnesAndSkipsMissingOnes) {
	Put("guis/a.gui", GUI_TEXT);
	Put("guis/b.gui", GUI_TEXT);
	Put("guis/c.gui", GUI_TEXT);
	ASSERT_NE(Find("guis/a.gui"), nullptr);
	ASSERT_NE(Find("guis/b.gui"), nullptr);
	ASSERT_NE(Find("guis/c.gui"), nullptr);
	const std::filesystem::path a = PathOf("guis/a.gui");
	// Moves the stamp itself instead of rewriting the file, as a write right after the load might
	// get the same stamp on a file system with coarse times.
	std::filesystem::last_write_time(a, std::filesystem::last_write_time(a) + std::chrono::seconds(30));
	// A file that is gone has no newer stamp to offer, so the reload of changed files leaves c.gui
	// as it was loaded.
	std::filesystem::remove(PathOf("guis/c.gui"));

	Common().Clear();
	uiManagerLocal.Reload(false);
	EXPECT_EQ(Printed("reloading "), std::vector<std::string>{"reloading guis/a.gui.\n"});
	// The reload took the new stamp: nothing is newer now.
	Common().Clear();
	uiManagerLocal.Reload(false);
	EXPECT_TRUE(Printed("reloading ").empty());

	Common().Clear();
	uiManagerLocal.Reload(true);
	// With true the stamps don't count: all three reload in the order they were loaded, even the
	// one whose file is gone.
	EXPECT_EQ(Printed("reloading "), (std::vector<std::string>{"reloading guis/a.gui.\n", "reloading guis/b.gui.\n",
	                                                           "reloading guis/c.gui.\n"}));
}

TEST_F(UserInterfaceManagerTest, TheLevelLoadReloadSkipsTheGuisThatKeepTheirLoad) {
	ScriptedGui *kept = new ScriptedGui("guis/kept.gui");
	ScriptedGui *fresh = new ScriptedGui("guis/fresh.gui");
	// Stands for a GUI that asks to keep its load. The reload then passes it over without a
	// message, and loads stays at 1.
	kept->keep = true;
	kept->InitFromFile("", true, true);
	fresh->InitFromFile("", true, true);
	Common().Clear();
	UI_ReloadForLevelLoad();
	EXPECT_EQ(kept->loads, 1);
	EXPECT_EQ(fresh->loads, 2);
	EXPECT_EQ(Printed("reloading "), std::vector<std::string>{"reloading guis/fresh.gui.\n"});
}

TEST_F(UserInterfaceManagerTest, ThePrecacheCommandsTouchEveryLoadedGui) {
	Put("guis/one.gui", GUI_TEXT);
	Put("guis/two.gui", GUI_TEXT);
	Find("guis/one.gui");
	Find("guis/two.gui");
	kaFile *file = fsl.OpenFileWrite("precache.cfg");
	ASSERT_NE(file, nullptr);
	Common().Clear();
	// Each line goes to the file and is printed as well, so both outputs are checked.
	uiManagerLocal.WritePrecacheCommands(file);
	// Closing first makes sure that everything written has reached the disk before the bytes are
	// read back.
	fsl.CloseFile(file);
	const std::string expected = "touchGui \"guis/one.gui\"\ntouchGui \"guis/two.gui\"\n";
	EXPECT_EQ(Common().Output(), expected);
	// The file's text lines end as the configuration files do.
	EXPECT_EQ(ReadFileBytes(PathOf("precache.cfg")), "touchGui \"guis/one.gui\"\r\ntouchGui \"guis/two.gui\"\r\n");
}

// Lives outside the test because a command handler is a plain function and can't capture a local;
// it is cleared before each use.
std::vector<std::string> precacheRun;

void RecordPrecacheCommand(const kaCmdArgs &args) {
	// The bar makes argument borders visible: a name kept whole gives "touch|two words", one that
	// fell apart gives "touch|two|words".
	std::string line = args.Argv(0);
	for (int i = 1; i < args.Argc(); i++) {
		line += std::string("|") + args.Argv(i);
	}
	precacheRun.push_back(line);
}

TEST_F(UserInterfaceManagerTest, APrecacheLineTouchesOnlyItsGuiWhateverTheName) {
	// A map names its GUIs: the written lines are run later, so a name is one argument and never a
	// command of its own.
	Put("guis/a;injected.gui", GUI_TEXT);
	ASSERT_NE(Find("guis/a;injected.gui"), nullptr);
	// Quoting copes with a space, and with the semicolon above. A line break or a quote inside the
	// name would end the quoted argument early, so the next two GUIs must get no line at all.
	ScriptedGui *spaced = new ScriptedGui("guis/two words.gui");
	ScriptedGui *broken = new ScriptedGui("guis/b.gui\ninjected");
	ScriptedGui *quoted = new ScriptedGui("guis/c\";injected");
	for (ScriptedGui *gui : {spaced, broken, quoted}) {
		gui->InitFromFile("", true, true);
	}
	Common().Clear();
	// A null file is allowed: the lines are then only printed, which is enough to collect them
	// here.
	uiManagerLocal.WritePrecacheCommands(nullptr);
	const std::string written = Common().Output();
	// The command buffer runs the text as it runs the file: each line one touch of one argument. The
	// command is renamed so that a real touchGui registered by another suite does not answer.
	std::string run;
	for (size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1) {
		const std::string line = written.substr(start, end + 1 - start);
		ASSERT_EQ(line.rfind("touchGui ", 0), 0u) << line;
		// Cuts the eight letters of "touchGui" and keeps the space, the quoted name and the line
		// break.
		run += "precacheTouchTest" + line.substr(8);
	}
	// Besides the renamed touch, this registers the words that would run as commands if a name
	// broke out of its quotes, so an escape would be recorded and not just reported as unknown.
	for (const char *name : {"precacheTouchTest", "injected.gui", "injected"}) {
		cmdSystem->AddCommand(name, RecordPrecacheCommand, CMD_FL_SYSTEM, "test");
	}
	precacheRun.clear();
	// Appending only queues the text; nothing runs until ExecuteCommandBuffer. The handlers must
	// stay registered until then.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, run.c_str());
	cmdSystem->ExecuteCommandBuffer();
	for (const char *name : {"precacheTouchTest", "injected.gui", "injected"}) {
		cmdSystem->RemoveCommand(name);
	}
	EXPECT_EQ(precacheRun, (std::vector<std::string>{"precacheTouchTest|guis/a;injected.gui",
	                                                 "precacheTouchTest|guis/two words.gui"}))
	    << written;
}

TEST_F(UserInterfaceManagerTest, ListGuisPrintsTheTableOfLoadedGuis) {
	Put("guis/one.gui", GUI_TEXT);
	Put("guis/two.gui", GUI_TEXT);
	kaUserInterface *one = Find("guis/one.gui");
	kaUserInterface *two = Find("guis/two.gui");
	Find("guis/one.gui");
	// Being interactive moves it from the copies to the unique ones in the table, though it was
	// found by a plain request.
	two->SetInteractive(true);
	Common().Clear();
	uiManagerLocal.ListGuis();
	const size_t sizeOne = one->Size();
	const size_t sizeTwo = two->Size();
	char expected[512];
	// Takes the sizes from the GUIs themselves, since they differ between builds. A size of 2048
	// bytes prints as "   2.0k", and the total is in units of 1048576 bytes.
	snprintf(expected, sizeof(expected),
	         "\n   size   refs   name\n"
	         "%6.1fk    2 (copy) guis/one.gui ( 0 transitions )\n"
	         "%6.1fk    1 (unique) guis/two.gui ( 0 transitions )\n"
	         "===========\n  2 total Guis ( 1 copies, 1 unique ), %.2f total Mbytes\n",
	         static_cast<double>(sizeOne) / 1024.0, static_cast<double>(sizeTwo) / 1024.0,
	         static_cast<double>(sizeOne + sizeTwo) / 1048576.0);
	EXPECT_EQ(Common().Output(), expected);
}

TEST_F(UserInterfaceManagerTest, SetSizeTakesOnlyAPositiveSize) {
	uiManagerLocal.SetSize(640.0f, 480.0f);
	uiManagerLocal.SetSize(0.0f, 480.0f);
	uiManagerLocal.SetSize(800.0f, -1.0f);
	// A bad side refuses the whole call: (800, -1) does not leave a width of 800 behind.
	EXPECT_EQ(uiManagerLocal.ScreenRect().w, 640.0f);
	EXPECT_EQ(uiManagerLocal.ScreenRect().h, 480.0f);
	uiManagerLocal.SetSize(1024.0f, 768.0f);
	EXPECT_EQ(uiManagerLocal.ScreenRect().w, 1024.0f);
	EXPECT_EQ(uiManagerLocal.ScreenRect().h, 768.0f);
	// The size stays in the manager after the test, so it goes back to 640 by 480 for those that
	// follow.
	uiManagerLocal.SetSize(640.0f, 480.0f);
}

TEST_F(UserInterfaceManagerTest, DemoGuisAreFoundByPathWithoutAReference) {
	ScriptedGui *demo = new ScriptedGui("guis/demo.gui");
	demo->RegisterDemo();
	EXPECT_EQ(uiManagerLocal.FindDemoGui("GUIS/Demo.gui"), demo);
	// The one reference dates from construction; a demo lookup adds none, so its caller must not
	// count on the GUI being kept alive.
	EXPECT_EQ(demo->refs, 1);
	EXPECT_EQ(uiManagerLocal.FindDemoGui("guis/other.gui"), nullptr);
	EXPECT_EQ(uiManagerLocal.FindDemoGui(""), nullptr);
	EXPECT_EQ(uiManagerLocal.FindDemoGui(nullptr), nullptr);
	delete demo;
	// The destructor takes the GUI off the demo list as well, or the next lookup would compare
	// paths on freed memory.
	EXPECT_TRUE(uiManagerLocal.DemoGuis().Num() == 0);
}

TEST_F(UserInterfaceManagerTest, TimeEventsRunOnlyForGuisTheManagerKnows) {
	ScriptedGui *known = new ScriptedGui("guis/known.gui");
	UI_RunTimeEvents(known, 42);
	// The event reaches the GUI as a think with the given time. A null GUI is simply ignored.
	EXPECT_EQ(known->thinks, std::vector<int>{42});
	UI_RunTimeEvents(nullptr, 43);
	delete known;
}

TEST_F(UserInterfaceManagerTest, DestroyingAGuiRevokesTheNativeRouteBoundToItsAllocation) {
	kaUserInterface *bound = uiManagerLocal.Alloc();
	kaUserInterface *other = uiManagerLocal.Alloc();
	// The route is tied to the identity, not to the pointer, so destroying another GUI leaves it
	// bound.
	velmor::NativeInputBindUiRoute(Managed(bound)->allocationId, 0);
	uiManagerLocal.DeAlloc(other);
	EXPECT_TRUE(velmor::NativeInputUiRoute().bound);
	uiManagerLocal.DeAlloc(bound);
	EXPECT_FALSE(velmor::NativeInputUiRoute().bound);

	// Off the route's event thread the route is only marked, for that thread to revoke.
	kaUserInterface *remote = uiManagerLocal.Alloc();
	// The thread that binds becomes the route's event thread. The identity is copied into the
	// lambda, and join makes sure the binding is finished before the GUI is destroyed.
	std::thread([id = Managed(remote)->allocationId] { velmor::NativeInputBindUiRoute(id, 0); }).join();
	uiManagerLocal.DeAlloc(remote);
	EXPECT_TRUE(velmor::NativeInputUiRoute().bound);
	EXPECT_TRUE(velmor::NativeInputUiRoute().revocationPending);
	// Binds again from this thread, which may then revoke directly. Identities start at 1, so a
	// change for 0 and 0 names nothing and must leave the route bound; with 9 as the second number
	// the pair matches and the route goes.
	velmor::NativeInputBindUiRoute(0, 0);
	velmor::NativeInputBeforeUiChange(0, 0);
	EXPECT_TRUE(velmor::NativeInputUiRoute().bound);
	velmor::NativeInputBindUiRoute(0, 9);
	velmor::NativeInputBeforeUiChange(0, 9);
	EXPECT_FALSE(velmor::NativeInputUiRoute().bound);
}

TEST_F(UserInterfaceManagerTest, AnIconRegisteredThroughTheManagerReachesTheDeviceContext) {
	declManagerLocal.Init();
	uiManagerLocal.Init();
	// Calls through the base class, to show that the interface leads to the same device context as
	// the one asked below.
	kaUserInterfaceManager *manager = &uiManagerLocal;
	manager->RegisterIcon("mgr", "dc/art", 1, 2, 3, 4);
	embeddedIcon_t icon;
	ASSERT_TRUE(uiManagerLocal.GetDC()->FindIcon("mgr", icon));
	EXPECT_STREQ(icon.material->GetName(), "dc/art");
	EXPECT_EQ(icon.x, 1);
	EXPECT_EQ(icon.h, 4);
	// The key-binding names stay refused on this path too.
	manager->RegisterIcon("k1f", "dc/art", -1, -1, -1, -1);
	EXPECT_FALSE(uiManagerLocal.GetDC()->FindIcon("k1f", icon));
	// Undoes Init, so the next test doesn't start with the manager's commands and device context
	// still set up.
	uiManagerLocal.Shutdown();
}

TEST_F(UserInterfaceManagerTest, ShutdownDestroysEveryGuiAndRemovesTheCommandsInitAdded) {
	// The device context's art comes from the declarations, which start before the manager.
	declManagerLocal.Init();
	uiManagerLocal.Init();
	EXPECT_EQ(uiManagerLocal.ScreenRect().w, 640.0f);
	Common().Clear();
	// CMD_EXEC_NOW runs the line at once. The reply proves that Init registered the command; the
	// same line after Shutdown has to go unanswered by it.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "chatInput hello");
	EXPECT_EQ(Common().Output(), "chatInput: open message mode first\n");
	uiManagerLocal.Alloc();
	// No pointer is kept: Shutdown deletes every registered GUI, including those it did not
	// allocate itself. One still registered by then must therefore live on the heap.
	new ScriptedGui("guis/a.gui");
	uiManagerLocal.Shutdown();
	EXPECT_EQ(Allocated(), 0);
	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "chatInput hello");
	// Looks only for the command's own reply, as an unknown command may print a message of its
	// own.
	EXPECT_EQ(Common().Output().find("open message mode"), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
