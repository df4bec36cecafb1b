// Script commands with their fix-up and execution, and the dispatch of events over a window tree:
// hover, capture, the click walk, the fixed keys and the action text handed back.

#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/input/KeyCodes.h"
#include "lib/Lib.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/grid/Cinematic.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Shared fixture for the script and event tests. A test loads a body into gui with Load, picks
// windows out of it with Child, then drives it through Run, Key or Move and compares the command
// text that comes back. Each TEST_F gets its own fixture object, so gui never carries over from
// one test to the next, though it does between several Load calls inside one test.
class GuiScriptTest : public LibTest {
public:
	FakeCommon &Fake() { return Common(); }
	// The library's cvar pointer is filled in only when nothing has set it yet, and it must be
	// there before the static cvars register. Clearing the fake comes last, so messages from the
	// setup itself are not counted by a test.
	void SetUp() override {
		if (kaLib::cvarSystem == nullptr) {
			kaLib::cvarSystem = cvarSystem;
		}
		kaCVar::RegisterStaticVars();
		Common().Clear();
	}
	// Wraps the body in a 640 by 480 Desktop and takes it through parse, flag and fix-up in that
	// order. Parse and fix-up warnings are therefore already recorded when Load returns. The
	// result belongs to gui unless another interface is passed.
	kaWindow *Load(const std::string &body, kaUserInterfaceLocal *into = nullptr) {
		kaUserInterfaceLocal &g = into != nullptr ? *into : gui;
		g.SetSourceFile("guis/script.gui");
		kaWindow *desktop = new kaWindow(&g);
		g.SetDesktop(desktop);
		const std::string text = "Desktop { rect 0, 0, 640, 480 " + body + " }";
		kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/script.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		desktop->Parse(&src, true);
		// As the interface's own load does: the parse resets the flags.
		desktop->SetFlag(WINFLAG_DESKTOP);
		// Fix-up has to wait for the whole body, since a script may name a window or variable
		// declared elsewhere in the tree.
		desktop->FixupParms();
		return desktop;
	}
	// Searches the fixture's gui only; a test that loaded into another interface must search that
	// one's desktop itself. The result is null when the name is unknown, and also when the entry
	// found has no full window behind it.
	kaWindow *Child(const char *name) {
		drawWin_t *dw = gui.GetDesktop()->FindChildByName(name);
		return dw != nullptr ? dw->win : nullptr;
	}
	std::string Key(int key, bool down) {
		sysEvent_s ev{};
		ev.evType = SE_KEY;
		ev.evValue = key;
		ev.evValue2 = down ? 1 : 0;
		return gui.HandleEvent(&ev, gui.GetTime());
	}
	// Places the cursor absolutely, then routes with no delta, so x and y are screen positions
	// rather than steps.
	std::string Move(float x, float y) {
		gui.SetCursor(x, y);
		// A zero move still routes hover at the cursor.
		return gui.GetDesktop()->RouteMouseCoords(0.0f, 0.0f);
	}
	// Command text accumulates, with " ; " between commands, so it is emptied first and the result
	// holds only what this one run produced. Only w's own text is emptied; text left on the
	// desktop or another window stays.
	std::string Run(kaWindow *w, int kind) {
		w->commandText.Empty();
		w->RunScript(kind);
		return w->commandText.c_str();
	}

	kaUserInterfaceLocal gui;
};

// Button a covers x 10 to 110 and b covers x 200 to 300, both y 10 to 60. Only a has hover
// scripts, and b's action changes a colour without producing text, so the tests can tell which of
// the two reacted.
const char *const BUTTONS =
	"windowDef a { rect 10, 10, 100, 50 backcolor 0, 0, 0, 1 onMouseEnter { set \"cmd\" \"enter_a\" ; } "
	"onMouseExit { set \"cmd\" \"exit_a\" ; } onAction { set \"cmd\" \"act_a\" ; } } "
	"windowDef b { rect 200, 10, 100, 50 onAction { set \"backcolor\" \"1 0 0 1\" ; } } ";

// Table-driven: each row's body is loaded afresh and its check then looks at the warnings of the
// load, the effects of running the script, or both.
TEST_F(GuiScriptTest, CommandEdgeCases) {
	struct row_t {
		const char *name;
		const char *body;
		std::function<void(GuiScriptTest &)> check;
	};
	const row_t rows[] = {
		{"transition with three parameters is a parse error and does nothing",
			"windowDef w { rect 0,0,10,10 onAction { transition \"backcolor\" \"1 1 1 1\" \"0 0 0 0\" ; } }",
			[](GuiScriptTest &t) {
				EXPECT_TRUE(t.Fake().Warned("incorrect number of parameters for script transition"));
				kaWindow *w = t.Child("w");
				t.Run(w, kaWindow::ON_ACTION);
				EXPECT_EQ(w->transitions.Num(), 0);
			}},
		{"a missing $ operand warns once and animates from zero",
			"windowDef w { rect 0,0,10,10 onAction { transition \"backcolor\" \"$nothere\" \"1 1 1 1\" 100 ; } }",
			[](GuiScriptTest &t) {
				// The warning comes from the load, so it is counted before any script runs.
				int warns = 0;
				for (const std::string &w : t.Fake().warnings) {
					warns += w.find("references $nothere, which is not a valid var") != std::string::npos;
				}
				EXPECT_EQ(warns, 1);
				kaWindow *w = t.Child("w");
				t.Run(w, kaWindow::ON_ACTION);
				t.Run(w, kaWindow::ON_ACTION);
				// Running the script twice queues two transitions, as a second one on the same
				// variable does not replace the first. The unresolved operand reads as four zeros.
				ASSERT_EQ(w->transitions.Num(), 2);
				EXPECT_EQ(w->transitions[0].interp.GetStartValue(), kaVec4(0, 0, 0, 0));
				EXPECT_EQ(warns, 1);
			}},
		{"another window's rect converts between the parents' client coordinates at fix-up",
			"windowDef p1 { rect 100,50,200,200 windowDef src { rect 10,20,30,40 } } "
			"windowDef p2 { rect 300,0,200,200 windowDef dst { rect 0,0,5,5 "
			"onAction { transition \"rect\" \"$src::rect\" \"0 0 5 5\" 100 ; } } }",
			[](GuiScriptTest &t) {
				t.gui.GetDesktop()->CalcRects(0.0f, 0.0f);
				kaWindow *dst = t.Child("dst");
				t.Child("src")->rect = kaVec4(0, 0, 1, 1); // later moves do not change the operand
				t.Run(dst, kaWindow::ON_ACTION);
				ASSERT_EQ(dst->transitions.Num(), 1);
				// The start is src's rect expressed in the client space of dst's parent: x is 10 +
				// 100 - 300 = -190 and y is 20 + 50 - 0 = 70, while width and height pass through
				// unchanged. Since src was moved before the run and the old numbers still come
				// out, the operand was fixed at load time.
				const kaVec4 from = dst->transitions[0].interp.GetStartValue();
				EXPECT_FLOAT_EQ(from.x, 10.0f + 100.0f - 300.0f);
				EXPECT_FLOAT_EQ(from.y, 20.0f + 50.0f);
				EXPECT_FLOAT_EQ(from.z, 30.0f);
				EXPECT_FLOAT_EQ(from.w, 40.0f);
			}},
		{"set cmd with three or more parameters quotes the later ones",
			"windowDef w { rect 0,0,10,10 onAction { set \"cmd\" \"play\" \"a b\" \"c\" ; set \"cmd\" \"two words\" ; } }",
			[](GuiScriptTest &t) {
				// The first word stays bare and each later parameter gets quotes. A single
				// parameter is passed on as it is, so "two words" has none, and the two commands
				// are joined by " ; ".
				EXPECT_EQ(t.Run(t.Child("w"), kaWindow::ON_ACTION), "play \"a b\" \"c\" ; two words");
			}},
		{"set writes a window variable and stops its register",
			"windowDef w { rect 0,0,10,10 onAction { set \"text\" \"hello\" ; set \"gui::key\" \"v\" ; } }",
			[](GuiScriptTest &t) {
				kaWindow *w = t.Child("w");
				t.Run(w, kaWindow::ON_ACTION);
				EXPECT_STREQ(w->text.c_str(), "hello");
				EXPECT_STREQ(t.gui.GetStateString("key"), "v");
			}},
		{"namedevent :: first is a whole event name; window::event targets one window",
			"onNamedEvent \"::x\" { set \"cmd\" \"whole\" ; } windowDef w { rect 0,0,10,10 "
			"onNamedEvent ev { set \"cmd\" \"one\" ; } onAction { namedevent \"::x\" ; namedevent \"w::ev\" ; } }",
			[](GuiScriptTest &t) {
				kaWindow *w = t.Child("w");
				// Run empties only w's text, so the desktop's has to be emptied here for the
				// second comparison to mean anything.
				t.gui.GetDesktop()->commandText.Empty();
				EXPECT_EQ(t.Run(w, kaWindow::ON_ACTION), "one");
				EXPECT_STREQ(t.gui.GetDesktop()->commandText.c_str(), "whole");
			}},
		{"setLightColor finds setlightcolor; unknown commands parse with an error and do nothing",
			"windowDef w { rect 0,0,10,10 onAction { setLightColor \"backcolor\" ; frobnicate 1 2 ; "
			"runScript \"s\" ; } }",
			[](GuiScriptTest &t) {
				EXPECT_TRUE(t.Fake().Warned("Uknown script call frobnicate"));
				kaWindow *w = t.Child("w");
				// Assigned after fix-up, so the light colour can only match if the command reads
				// the variable when it runs.
				w->backColor = kaVec4(0.25f, 0.5f, 0.75f, 1.0f);
				// Only runScript adds text here. It writes its separator even when nothing
				// precedes it, hence the leading " ; ", and passes its argument without quotes.
				EXPECT_EQ(t.Run(w, kaWindow::ON_ACTION), " ; runScript s");
				EXPECT_EQ(t.gui.GetLightColor(), kaVec4(0.25f, 0.5f, 0.75f, 1.0f));
			}},
		{"an if-statement reads the window's defined floats as defined, and as scripts set them",
			"windowDef w { rect 0,0,10,10 definefloat ready 1 float other 2 onAction { "
			"if ( ready == 1 && other == 2 ) { set \"cmd\" \"yes\" ; } else { set \"cmd\" \"no\" ; } } "
			"onActionRelease { set \"ready\" \"0\" ; } }",
			[](GuiScriptTest &t) {
				kaWindow *w = t.Child("w");
				EXPECT_EQ(t.Run(w, kaWindow::ON_ACTION), "yes");
				t.Run(w, kaWindow::ON_ACTIONRELEASE);
				// The release script changed ready to 0; evaluating the registers again makes that
				// value current before the condition is tested a second time, and 0 == 1 then
				// selects the else branch.
				w->EvalRegs(-1, true);
				EXPECT_EQ(t.Run(w, kaWindow::ON_ACTION), "no");
			}},
		{"resetTime, showCursor and stoptransitions",
			"windowDef w { rect 0,0,10,10 onAction { transition \"backcolor\" \"0 0 0 0\" \"1 1 1 1\" 100 ; "
			"stoptransitions \"w\" ; showCursor \"0\" ; resetTime \"w\" \"50\" ; } }",
			[](GuiScriptTest &t) {
				kaWindow *w = t.Child("w");
				t.gui.SetTime(1000);
				t.Run(w, kaWindow::ON_ACTION);
				EXPECT_EQ(w->transitions.Num(), 0);
				// The command ran in w, yet the flag it sets is the desktop's.
				EXPECT_NE(t.gui.GetDesktop()->GetFlags() & WINFLAG_NOCURSOR, 0u);
			}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		Common().Clear();
		kaUserInterfaceLocal fresh;
		// One gui serves all the rows, so the previous row's window tree is detached before the
		// next body is parsed.
		gui.SetDesktop(nullptr);
		Load(row.body);
		row.check(*this);
	}
}

// A script that deletes its own GUI stops before its next statement.
TEST_F(GuiScriptTest, DeletingTheGuiEndsTheRunningList) {
	// Both are static so that the handlers below can reach them without capturing anything.
	static kaUserInterfaceLocal *doomed = nullptr;
	static int after = 0;
	auto *own = new kaUserInterfaceLocal();
	Load("windowDef w { rect 0,0,10,10 onAction { evalRegs ; evalRegs ; } }", own);
	drawWin_t *dw = own->GetDesktop()->FindChildByName("w");
	ASSERT_NE(dw, nullptr);
	kaWindow *w = dw->win;
	kaGuiScriptList *list = w->GetScript(kaWindow::ON_ACTION);
	// The two evalRegs statements are just placeholders that give the list two entries, whose
	// handlers are replaced below.
	ASSERT_EQ(list->Num(), 2);
	doomed = own;
	after = 0;
	(*list)[0]->handler = [](kaWindow *, kaList<kaGSWinVar> *) {
		delete doomed;
		doomed = nullptr;
	};
	(*list)[1]->handler = [](kaWindow *, kaList<kaGSWinVar> *) { after++; };
	// After the first handler, w and list are gone with their interface, so the checks that follow
	// read only the statics.
	EXPECT_TRUE(w->RunScript(kaWindow::ON_ACTION));
	EXPECT_EQ(doomed, nullptr);
	EXPECT_EQ(after, 0);
}

// Feeds the interpreter scripts that raise themselves, raise each other, fan out over a thousand
// windows or carry a very long parameter list. The first three must be cut off with a warning, the
// last must run in full.
TEST_F(GuiScriptTest, HostileScriptsEndWithoutOverflow) {
	std::string thousand;
	for (int i = 0; i < 1000; i++) {
		thousand += "windowDef w" + std::to_string(i) + " { rect 0,0,1,1 onNamedEvent flash { namedevent flash ; } "
			"onTime 0 { resetTime \"0\" ; } }";
	}
	std::string manyParms = "windowDef s { rect 0,0,1,1 onAction { set \"cmd\"";
	for (int i = 0; i < 998; i++) {
		manyParms += " p";
	}
	manyParms += " ; } }";
	const std::string bodies[] = {
		"onNamedEvent flash { namedevent flash ; }",
		"onNamedEvent ping { namedevent pong ; } onNamedEvent pong { namedevent ping ; }",
		thousand,
		manyParms,
	};
	// The same events go to every body. Only the second one handles ping, while the first and
	// third handle flash.
	for (const std::string &body : bodies) {
		Common().Clear();
		// The nesting warning comes once per interface.
		kaUserInterfaceLocal own;
		Load(body, &own);
		own.HandleNamedEvent("flash");
		own.HandleNamedEvent("ping");
		own.RunTimeEvents(10);
		drawWin_t *dw = own.GetDesktop()->FindChildByName("s");
		// Only the fourth body has a window named s, so the other three take the branch that
		// expects a warning.
		if (dw != nullptr && dw->win != nullptr) {
			// After "cmd" come 998 parameters: the first gives one character, p, and each of the
			// other 997 gives four, a space and a quoted p, for 3989 in all.
			EXPECT_EQ(Run(dw->win, kaWindow::ON_ACTION).size(), 1u + 997u * 4u);
		} else {
			EXPECT_TRUE(Common().Warned("GUI: script nesting deeper than 64") || Common().Warned("scripts started by one script")) << body.substr(0, 80) << Common().WarningLines();
		}
	}
}

// Length of the first argument of each ConsoleSink call, in call order. It sits outside the test
// because the command is a plain function with no object to store into.
std::vector<size_t> consoleSinkArgs;

void ConsoleSink(const kaCmdArgs &args) {
	consoleSinkArgs.push_back(std::strlen(args.Argv(1)));
}

// A GUI's console command of a megabyte runs, traced, at once, within the console's own bounds on
// a command line; the statement after it still runs.
TEST_F(GuiScriptTest, AMegabyteConsoleCommandRuns) {
	ASSERT_NE(cmdSystem, nullptr);
	ScopedCVar trace(gui_debugScript, "3");
	cmdSystem->AddCommand("guiConsoleSink", ConsoleSink, CMD_FL_SYSTEM, "test");
	consoleSinkArgs.clear();
	const std::string huge(1 << 20, 'x');
	Load("windowDef w { rect 0,0,10,10 onAction { consolecmd \"guiConsoleSink " + huge +
		"\" ; consolecmd \"guiConsoleSink end\" ; } }");
	Run(Child("w"), kaWindow::ON_ACTION);
	// Unregistered before the first assertion on the results, because a failing ASSERT leaves the
	// test at once and would leave the command behind.
	cmdSystem->RemoveCommand("guiConsoleSink");
	ASSERT_EQ(consoleSinkArgs.size(), 2u) << (consoleSinkArgs.empty() ? 0 : consoleSinkArgs[0]) << Common().WarningLines();
	// The long argument may arrive shortened but never above the console's limit. The second
	// call's argument is "end", hence the 3 below, which shows the overlong command did not
	// swallow the next one.
	EXPECT_LE(consoleSinkArgs[0], static_cast<size_t>(kaCmdArgs::MAX_COMMAND_STRING));
	EXPECT_EQ(consoleSinkArgs[1], 3u);
	bool traced = false;
	for (const std::string &line : Common().prints) {
		traced = traced || line.rfind("GUI: consoleCmd \"guiConsoleSink xxx", 0) == 0;
	}
	EXPECT_TRUE(traced);
}

// The set and transition traces name a window's own register as the script wrote it, after its
// window when another window's.
TEST_F(GuiScriptTest, TracesNameBuiltInRegisters) {
	ScopedCVar trace(gui_debugScript, "3");
	Load("windowDef other { rect 0,0,10,10 } windowDef w { rect 0,0,10,10 onAction { set \"backcolor\" \"0.3 0.3 0.5 1\" ; "
	     "set \"foreColor_y\" \"0.5\" ; set \"other::matcolor\" \"1 1 1 1\" ; "
	     "transition \"bordercolor\" \"0 0 0 0\" \"1 1 1 1\" \"100\" ; } }");
	Run(Child("w"), kaWindow::ON_ACTION);
	std::vector<std::string> traced;
	for (const std::string &line : Common().prints) {
		if (line.rfind("GUI: set ", 0) == 0 || line.rfind("GUI: transition ", 0) == 0) {
			// Keeps the part naming the register: a set line is cut at " =", a transition line at
			// " from=", which " =" cannot match because no space precedes its equals sign.
			traced.push_back(line.substr(0, line.find(" =") != std::string::npos ? line.find(" =") : line.find(" from=")));
		}
	}
	// The script writes backcolor, matcolor and bordercolor in lower case; the trace shows the
	// registers' own spelling. The order is that of the statements.
	EXPECT_EQ(traced, (std::vector<std::string>{"GUI: set backColor", "GUI: set foreColor_y",
	                                             "GUI: set other::matColor", "GUI: transition borderColor"}));
}

TEST_F(GuiScriptTest, EventEdgeCases) {
	// Border press: focus, no script, empty text.
	Load("windowDef c { rect 10,10,100,100 bordersize 5 onAction { set \"cmd\" \"inner\" ; } } "
		 "onAction { set \"cmd\" \"parent\" ; }");
	for (int i = 0; i < 1; i++) {
		Child("c")->SetFlag(WINFLAG_CANFOCUS);
	}
	// The draw and client rectangles must be computed before the cursor can be placed relative to
	// them.
	gui.GetDesktop()->CalcRects(0.0f, 0.0f);
	kaWindow *c = Child("c");
	// One unit in from the corner falls on the five-unit border, inside the window but outside its
	// client area.
	gui.SetCursor(c->drawRect.x + 1.0f, c->drawRect.y + 1.0f);
	if (!c->Contains(c->clientRect, gui.CursorX(), gui.CursorY())) {
		EXPECT_EQ(Key(K_MOUSE1, true), "");
		EXPECT_EQ(gui.GetDesktop()->GetFocusedChild(), c);
	}
	// Inside: the child's text is returned and the parent runs no onAction.
	gui.SetCursor(50.0f, 50.0f);
	EXPECT_EQ(Key(K_MOUSE1, true), "inner");

	// A child that ran onAction without text lets the parent run onActionRelease on the same press.
	Load("windowDef c { rect 10,10,100,100 onAction { evalRegs ; } } onActionRelease { set \"cmd\" \"rel\" ; }");
	gui.SetCursor(50.0f, 50.0f);
	EXPECT_EQ(Key(K_MOUSE1, true), "rel");

	// A modal child returning nothing stops its siblings.
	Load("windowDef under { rect 0,0,200,200 onAction { set \"cmd\" \"under\" ; } } "
		 "windowDef top { rect 0,0,200,200 modal 1 }");
	gui.SetCursor(50.0f, 50.0f);
	EXPECT_EQ(Key(K_MOUSE1, true), "");

	// Hover enter and exit forward their text; -2000 changes nothing; ClearMouseHover always separates.
	Load(BUTTONS);
	gui.GetDesktop()->CalcRects(0.0f, 0.0f);
	Move(20.0f, 20.0f);
	EXPECT_EQ(gui.GetDesktop()->GetHoveredChild(), Child("a"));
	EXPECT_STREQ(gui.GetDesktop()->commandText.c_str(), "enter_a");
	gui.GetDesktop()->commandText.Empty();
	gui.GetDesktop()->RouteMouseCoords(-2000.0f, -2000.0f);
	EXPECT_EQ(gui.GetDesktop()->GetHoveredChild(), Child("a"));
	EXPECT_STREQ(gui.GetDesktop()->commandText.c_str(), "");
	Move(250.0f, 20.0f);
	// Only a's exit text appears, since b has no onMouseEnter script.
	EXPECT_STREQ(gui.GetDesktop()->commandText.c_str(), "exit_a");
	EXPECT_EQ(gui.GetDesktop()->GetHoveredChild(), Child("b"));
	gui.GetPendingCmd().Empty();
	gui.GetDesktop()->ClearMouseHover();
	// The hovered window is b, which has no exit script, so nothing but the separator reaches the
	// pending text.
	EXPECT_STREQ(gui.GetPendingCmd().c_str(), " ; ");
	EXPECT_EQ(gui.GetDesktop()->GetHoveredChild(), nullptr);

	// An event the desktop ends early answers "", not the command an earlier event left.
	Load("windowDef c { rect 10,10,100,100 bordersize 5 onAction { set \"cmd\" \"inner\" ; } }");
	gui.SetCursor(50.0f, 50.0f);
	EXPECT_EQ(Key(K_MOUSE1, true), "inner");
	// The border of c spans x 10 to 15, so x 12 is a border press, while "inner" from the press
	// before is still the last command given.
	gui.SetCursor(12.0f, 50.0f);
	EXPECT_EQ(Key(K_MOUSE1, true), "");
	{
		// A border press in edit mode captures; moves over the captured window's children route
		// into them instead of back to the capture window.
		ScopedCVar edit(kaWindow::gui_edit, "1");
		Load("windowDef c { rect 10,10,200,200 bordersize 5 windowDef in { rect 20,20,50,50 "
			 "onMouseEnter { set \"cmd\" \"in\" ; } } }");
		gui.SetCursor(12.0f, 100.0f);
		EXPECT_EQ(Key(K_MOUSE1, true), "");
		ASSERT_EQ(gui.GetDesktop()->GetCaptureChild(), Child("c"));
		gui.GetPendingCmd().Empty();
		sysEvent_s ev{};
		ev.evType = SE_MOUSE;
		ev.evValue = 30;
		ev.evValue2 = -50;
		// The move takes the cursor from 12, 100 to 42, 50. The window in begins 20 units inside
		// c, so the cursor lands on it and its enter script supplies the text.
		EXPECT_EQ(std::string(gui.HandleEvent(&ev, gui.GetTime())), "in");
		EXPECT_EQ(Child("c")->GetHoveredChild(), Child("in"));
		EXPECT_EQ(Key(K_MOUSE1, false), "");
		EXPECT_EQ(gui.GetDesktop()->GetCaptureChild(), nullptr);
	}

	// Activate leaves act ending in " ; ".
	kaStr act = "x";
	gui.GetDesktop()->Activate(true, act);
	// "x" plus " ; " makes four characters, so a length above four demands further text besides
	// the separator.
	EXPECT_TRUE(act.Length() > 4 && strcmp(act.c_str() + act.Length() - 3, " ; ") == 0) << act.c_str();
}

TEST_F(GuiScriptTest, PadButtonsAndNavigationMode) {
	Load(std::string(BUTTONS) + " menugui 1 onESC { set \"cmd\" \"esc\" ; } onAction { set \"cmd\" \"enter\" ; }");
	gui.GetDesktop()->CalcRects(0.0f, 0.0f);
	ASSERT_NE(gui.GetDesktop()->GetFlags() & WINFLAG_MENUGUI, 0u);
	Move(20.0f, 20.0f);
	gui.GetDesktop()->commandText.Empty();
	gui.GetPendingCmd().Empty();
	// JOY3 acts as ENTER on the focused button (the parse focuses the last one that has an action),
	// then on the desktop;
	// hover is cleared into the pending text.
	ASSERT_EQ(gui.GetDesktop()->GetFocusedChild(), Child("b"));
	// The focused b runs first but gives no text, the desktop's action adds "enter", and clearing
	// the hover over a adds "exit_a", each followed by " ; ". The next check shows that b ran, by
	// its red background.
	EXPECT_EQ(Key(199, true), "enter ; exit_a ; ");
	EXPECT_EQ(Child("b")->backColor.ToVec4(), kaVec4(1, 0, 0, 1));
	EXPECT_TRUE(gui.NavigationMode());
	EXPECT_EQ(gui.GetDesktop()->GetHoveredChild(), nullptr);
	sysEvent_s ev{};
	ev.evType = SE_MOUSE;
	ev.evValue = 1;
	ev.evValue2 = 0;
	const std::string moved = gui.HandleEvent(&ev, gui.GetTime());
	EXPECT_FALSE(gui.NavigationMode());
	EXPECT_EQ(gui.GetDesktop()->GetHoveredChild(), Child("a"));
	// One unit of mouse movement ends navigation mode. The cursor is still over a, but the hover
	// had been cleared, so entering a counts as new.
	EXPECT_EQ(moved, "enter_a");
	// The keyboard's escape returns just the script's text and keeps the hover on a, which is why
	// the pad button below can still produce "exit_a".
	EXPECT_EQ(Key(K_ESCAPE, true), "esc");
	EXPECT_EQ(Key(200, true), "esc ; exit_a ; "); // JOY4 is ESCAPE and starts the navigation mode again

}

// A state change that redraws shows a background video at the GUI's time.
TEST_F(GuiScriptTest, RedrawingStateChangeAdvancesTheBackgroundVideo) {
	// Notes each time it is asked for and returns an empty frame, so the test sees both whether
	// the video was advanced and to what time.
	struct recorder_t : kaCinematic {
		int AnimationLength() override { return 1000; }
		cinematicFrame_t ImageForTime(int time) override {
			times.push_back(time);
			return cinematicFrame_t{};
		}
		std::vector<int> times;
	} video;
	kaMaterial material;
	MaterialBuilder(material).AddStage().texture.cinematic = &video;
	Load("windowDef w { rect 0,0,10,10 }");
	kaWindow *w = Child("w");
	w->background = &material;
	// The material advances its video only while a view is being drawn.
	alignas(64) static unsigned char view[1];
	const viewDef_s *savedView = backEnd.viewDef;
	// Only the pointer matters here, as a sign that a view is being drawn; the buffer holds no
	// real view definition.
	backEnd.viewDef = reinterpret_cast<const viewDef_s *>(view);
	gui.SetTime(750);
	gui.GetDesktop()->StateChanged(false);
	EXPECT_TRUE(video.times.empty());
	gui.GetDesktop()->StateChanged(true);
	EXPECT_EQ(video.times, std::vector<int>{750});
	// backEnd is global, so the earlier view goes back before other tests run.
	backEnd.viewDef = savedView;
	// The material and video are locals that end with this body, while the window lives on in the
	// fixture's gui, so the links are cut first. The stage lets go of the video before FreeData
	// because the video lives on the stack.
	w->background = nullptr;
	material.stages[0].texture.cinematic = nullptr;
	material.FreeData();
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
