#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/input/KeyCodes.h"
#include "platform/EventQueue.h"
#include "platform/SDLWindow.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "support/NullRenderSystem.h"
#include "ui/inspect/LegacyObservation.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Counts how often the interface asks its desktop to evaluate the state.
class ProbeWindow : public kaWindow {
public:
	explicit ProbeWindow(kaUserInterfaceLocal *gui) : kaWindow(gui) {}
	void StateChanged(bool redraw) override {
		evaluations++;
		kaWindow::StateChanged(redraw);
	}
	int evaluations = 0;
};

// Counts the events it is given and answers with its name.
class EventProbe : public kaWindow {
public:
	EventProbe(kaUserInterfaceLocal *gui, const char *answer) : kaWindow(gui), answer(answer) {}
	const char *HandleEvent(const sysEvent_s *, bool *) override {
		events++;
		return answer;
	}
	const char *answer;
	int events = 0;
};

// Sets a cvar for the test's length and puts the old value back.
class ScopedCVar {
public:
	ScopedCVar(const char *name, const char *value) : name(name), saved(cvarSystem->GetCVarString(name)) {
		cvarSystem->SetCVarString(name, value);
	}
	~ScopedCVar() { cvarSystem->SetCVarString(name.c_str(), saved.c_str()); }

private:
	std::string name;
	std::string saved;
};

const char *const PLAIN = "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n\twindowDef a { rect 0, 0, 10, 10 }\n}\n";
const char *const MENU = "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n\tmenugui 1\n}\n";

class UserInterfaceLocalTest : public ManagerFixture {
protected:
	void SetUp() override {
		ManagerFixture::SetUp();
		savedWindow = engineWindowState;
		engineWindowState = sdlWindowState_t{};
		engineWindowState.uiViewportWidth = 640;
		engineWindowState.uiViewportHeight = 480;
	}
	void TearDown() override {
		engineWindowState = savedWindow;
		ManagerFixture::TearDown();
	}
	static sysEvent_s Mouse(int dx, int dy) {
		sysEvent_s ev{};
		ev.evType = SE_MOUSE;
		ev.evValue = dx;
		ev.evValue2 = dy;
		return ev;
	}
	std::string Value(const kaUserInterfaceLocal &gui, const char *key) {
		const kaKeyValue *kv = gui.State().FindKey(key);
		return kv != nullptr ? kv->Value().c_str() : "(absent)";
	}
	sdlWindowState_t savedWindow;
};

TEST_F(UserInterfaceLocalTest, Loading) {
	Put("guis/two.gui", "windowDef Desktop\n{\n\twindowDef a { }\n}\nWINDOWDEF Desktop\n{\n\twindowDef b { }\n}\n");
	Put("guis/bad.gui", "windowDef Desktop\n{\n}\njunk\n");
	// One brace too many after the last window, and bodies nested past the parser's guard.
	Put("guis/brace.gui", "windowDef Desktop\n{\n\twindowDef a { text \"x\" }\n}\n}\n");
	std::string deep;
	for (int i = 0; i < MAX_WINDOW_NESTING + 8; i++) {
		deep += "windowDef w" + std::to_string(i) + " { ";
	}
	Put("guis/deep.gui", deep + std::string(MAX_WINDOW_NESTING + 8, '}'));
	// One window more than a GUI file may make, in two top-level definitions (the second reads
	// into the desktop anew, but the first's windows were made all the same).
	std::string many = "windowDef Desktop {\n";
	for (int i = 0; i < MAX_GUI_WINDOWS / 2; i++) {
		many += "windowDef a" + std::to_string(i) + " { }\n";
	}
	many += "}\nwindowDef Desktop {\n";
	for (int i = 0; i <= MAX_GUI_WINDOWS / 2; i++) {
		many += "windowDef b" + std::to_string(i) + " { }\n";
	}
	Put("guis/many.gui", many + "}\n");
	Put("guis/enough.gui", many.substr(0, many.rfind("windowDef b")) + "}\n");
	std::string defines;
	for (int i = 1; i <= 39; i++) {
		defines += "#define D" + std::to_string(i) + " D" + std::to_string(i - 1) + " D" + std::to_string(i - 1) + "\n";
	}
	Put("guis/defines.gui", defines + "windowDef Desktop {\n\ttext D39\n\twindowDef after { }\n}\n");
	Put("guis/plain.gui", PLAIN);

	kaUserInterfaceLocal gui(false);
	EXPECT_FALSE(gui.InitFromFile(""));
	EXPECT_FALSE(gui.InitFromFile(nullptr));
	EXPECT_EQ(gui.GetDesktop(), nullptr);

	// A missing file shows a placeholder naming it, in white on black.
	ASSERT_TRUE(gui.InitFromFile("guis/none.gui"));
	kaWindow *desktop = gui.GetDesktop();
	ASSERT_NE(desktop, nullptr);
	EXPECT_STREQ(desktop->GetName(), "Desktop");
	EXPECT_EQ(desktop->rect.ToVec4(), kaVec4(0, 0, 640, 480));
	EXPECT_STREQ(desktop->text.c_str(), "Invalid GUI: guis/none.gui");
	EXPECT_EQ(desktop->foreColor.ToVec4(), kaVec4(1, 1, 1, 1));
	EXPECT_EQ(desktop->backColor.ToVec4(), kaVec4(0, 0, 0, 1));
	EXPECT_NE(desktop->GetFlags() & WINFLAG_DESKTOP, 0u);
	EXPECT_EQ(Common().WarningLines(), "Couldn't load gui: 'guis/none.gui'\n");
	EXPECT_EQ(Value(gui, "text"), "Test Text!");
	EXPECT_EQ(Value(gui, "name"), "(absent)");
	Common().Clear();

	// Every top-level windowDef reads into the one desktop, the last one's body last.
	ASSERT_TRUE(gui.InitFromFile("guis/two.gui"));
	ASSERT_NE(gui.GetDesktop(), nullptr);
	EXPECT_EQ(Common().WarningLines(), "");
	EXPECT_NE(gui.GetDesktop()->FindChildByName("b"), nullptr);
	EXPECT_NE(gui.GetDesktop()->GetFlags() & WINFLAG_DESKTOP, 0u);
	EXPECT_EQ(Value(gui, "name"), "guis/two.gui");

	// Without rebuild the existing desktop is read into again.
	kaWindow *kept = gui.GetDesktop();
	ASSERT_TRUE(gui.InitFromFile("guis/plain.gui", false));
	EXPECT_EQ(gui.GetDesktop(), kept);
	ASSERT_TRUE(gui.InitFromFile("guis/plain.gui", true));

	// A stray top-level token, a stray brace or what a nesting guard left unread is a warning
	// naming the GUI, which loads as the default GUI; it can load again afterwards.
	const struct {
		const char *path;
		const char *warning;
		size_t warnings; // the nesting guard warns as well
	} damaged[] = {
		{"guis/bad.gui", "Parsing gui guis/bad.gui invalid token junk", 1},
		{"guis/brace.gui", "Parsing gui guis/brace.gui invalid token }", 1},
		{"guis/deep.gui", "Parsing gui guis/deep.gui invalid token", 2},
		{"guis/many.gui", "GUI guis/many.gui: more than 16384 windows, refused", 1},
	};
	for (const auto &c : damaged) {
		SCOPED_TRACE(c.path);
		Common().Clear();
		ASSERT_TRUE(gui.InitFromFile(c.path));
		EXPECT_TRUE(Common().errors.empty());
		int mentions = 0;
		for (const std::string &w : Common().warnings) {
			mentions += w.find(c.warning) != std::string::npos ? 1 : 0;
		}
		EXPECT_EQ(mentions, 1);
		EXPECT_EQ(Common().warnings.size(), c.warnings) << Common().WarningLines();
		EXPECT_FALSE(gui.Loading());
		ASSERT_NE(gui.GetDesktop(), nullptr);
		EXPECT_EQ(gui.GetDesktop()->GetChildCount(), 0);
		EXPECT_EQ(std::string(gui.GetDesktop()->text.c_str()), std::string("Invalid GUI: ") + c.path);
		ASSERT_TRUE(gui.InitFromFile("guis/plain.gui"));
		EXPECT_FALSE(gui.Loading());
	}
	// Defines that stand for 2^39 tokens: the file is refused with the parser's one message,
	// and nothing after it is read.
	Common().Clear();
	ASSERT_TRUE(gui.InitFromFile("guis/defines.gui"));
	EXPECT_EQ(Common().WarningLines(),
		"file guis/defines.gui, line 41: define 'D39' expands to more than 1048576 tokens\n");
	EXPECT_EQ(gui.GetDesktop()->FindChildByName("after"), nullptr);
	EXPECT_FALSE(gui.Loading());

	// As many windows as the budget allows load, and the next load has a budget of its own.
	for (int load = 0; load < 2; load++) {
		Common().Clear();
		ASSERT_TRUE(gui.InitFromFile("guis/enough.gui"));
		EXPECT_EQ(Common().WarningLines(), "");
		EXPECT_NE(gui.GetDesktop()->FindChildByName(("b" + std::to_string(MAX_GUI_WINDOWS / 2 - 1)).c_str()), nullptr);
	}
}

TEST_F(UserInterfaceLocalTest, StateValuesAndTraces) {
	kaUserInterfaceLocal gui(false);
	gui.SetSourceFile("guis/t.gui");
	const struct {
		float value;
		const char *text;
	} floats[] = {{3.0f, "3.000000"}, {0.5f, "0.500000"}, {-0.0f, "-0.000000"}, {-2.25f, "-2.250000"},
		{-7.0f, "-7.000000"}, {1e10f, "10000000000.000000"}, {-2147483648.0f, "-2147483648.000000"}};
	for (const auto &row : floats) {
		SCOPED_TRACE(row.text);
		gui.SetStateFloat("f", row.value);
		EXPECT_EQ(Value(gui, "f"), row.text);
	}
	gui.SetStateBool("b", true);
	EXPECT_EQ(Value(gui, "b"), "1");
	gui.SetStateBool("b", false);
	EXPECT_EQ(Value(gui, "b"), "0");
	gui.SetStateInt("i", -12);
	EXPECT_EQ(Value(gui, "i"), "-12");
	gui.SetStateVec4("v", kaVec4(1, 0.5f, 0, 1));
	EXPECT_EQ(Value(gui, "v"), "1 0.5 0 1");
	EXPECT_EQ(gui.GetStateInt("i"), -12);
	EXPECT_TRUE(gui.GetStateBool("missing", "3"));
	EXPECT_EQ(gui.GetStateFloat("f"), -2147483648.0f);

	// An unchanged value keeps the very string the dictionary pooled.
	gui.SetStateString("s", "same");
	const char *pooled = gui.State().FindKey("s")->Value().c_str();
	gui.SetStateString("s", "same");
	EXPECT_EQ(gui.State().FindKey("s")->Value().c_str(), pooled);

	// The traces: one line for each real change, none for a change of case only.
	const ScopedCVar trace("gui_debugScript", "4");
	Common().Clear();
	gui.SetStateString("s", "SAME");
	gui.SetStateString("s", "other");
	gui.SetStateString("new", nullptr);
	gui.SetStateBool("b", true);
	gui.SetStateBool("b", true);
	gui.SetStateInt("i", 5);
	gui.SetStateFloat("g", 0.5f);
	gui.DeleteStateVar("s");
	gui.SetStateString("s", "back");
	std::string lines;
	for (const std::string &line : Common().prints) {
		lines += line;
	}
	EXPECT_EQ(lines,
		"GUI: state s = \"other\" (was \"SAME\") gui=guis/t.gui\n"
		"GUI: state b = 1 (was 0) gui=guis/t.gui\n"
		"GUI: state i = 5 (was -12) gui=guis/t.gui\n"
		"GUI: state g = 0.5000 (was 0.0000) gui=guis/t.gui\n"
		"GUI: state s = \"back\" (was \"\") gui=guis/t.gui\n");
}

TEST_F(UserInterfaceLocalTest, StateChangedEvaluatesWithoutARemasteredHud) {
	kaUserInterfaceLocal gui(false);
	ProbeWindow *probe = new ProbeWindow(&gui);
	gui.SetDesktop(probe);
	gui.SetStateString("k", "v");
	gui.StateChanged(100);
	gui.SetStateString("k", "v");
	// No remastered HUD draws this GUI, so nothing may stand in for the desktop's own evaluation.
	gui.StateChanged(100);
	EXPECT_EQ(probe->evaluations, 2);
	EXPECT_FALSE(gui.SnapshotValid());
	EXPECT_EQ(gui.GetTime(), 100);

	// "noninteractive" wins over the desktop's own answer.
	gui.SetStateString("noninteractive", "1");
	gui.SetInteractive(true);
	gui.StateChanged(200);
	EXPECT_FALSE(gui.IsInteractive());
	EXPECT_EQ(probe->evaluations, 3);
}

TEST_F(UserInterfaceLocalTest, CursorClamps) {
	Put("guis/plain.gui", PLAIN);
	Put("guis/menu.gui", MENU);
	const ScopedCVar aspect("ui_aspectCorrection", "1");
	kaUserInterfaceLocal gui(false);
	ASSERT_TRUE(gui.InitFromFile("guis/plain.gui"));
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	const struct {
		float x, y;
		float wantX, wantY;
	} set[] = {{nan, nan, 0, 0}, {inf, -inf, 0, 0}, {700, -5, 640, 0}, {12.5f, 479, 12.5f, 479}};
	for (const auto &row : set) {
		gui.SetCursor(row.x, row.y);
		EXPECT_EQ(gui.CursorX(), row.wantX);
		EXPECT_EQ(gui.CursorY(), row.wantY);
	}
	gui.SetCursor(0, 0);
	const sysEvent_s far = Mouse(1000, 1000);
	gui.HandleEvent(&far, 0);
	EXPECT_EQ(gui.CursorX(), 640.0f);
	EXPECT_EQ(gui.CursorY(), 480.0f);
	// A flood of motion leaves the cursor on the screen.
	for (int i = 0; i < 10000; i++) {
		const sysEvent_s ev = Mouse(i % 2 == 0 ? 2000000000 : -7, -2000000000);
		gui.HandleEvent(&ev, i);
	}
	EXPECT_EQ(gui.CursorX(), 633.0f);
	EXPECT_EQ(gui.CursorY(), 0.0f);

	// A menu on a 16:9 viewport may reach into the area aspect correction adds on the sides.
	engineWindowState.uiViewportWidth = 1280;
	engineWindowState.uiViewportHeight = 720;
	kaUserInterfaceLocal menu(false);
	ASSERT_TRUE(menu.InitFromFile("guis/menu.gui"));
	ASSERT_TRUE(menu.IsMenuGui());
	float ex = 0.0f;
	float ey = 0.0f;
	uiManagerLocal.GetDC()->GetAspectCorrectedScreenExpansion(640, 480, ex, ey);
	ASSERT_GT(ex, 100.0f);
	const sysEvent_s left = Mouse(-1000, 1000);
	menu.HandleEvent(&left, 0);
	EXPECT_EQ(menu.CursorX(), -ex);
	EXPECT_EQ(menu.CursorY(), 480.0f);
	{
		const ScopedCVar off("ui_aspectCorrection", "0");
		menu.SetCursor(-50, 0);
		EXPECT_EQ(menu.CursorX(), 0.0f);
	}
	// The plain GUI keeps the stock bounds on the same viewport.
	gui.SetCursor(-50, 0);
	EXPECT_EQ(gui.CursorX(), 0.0f);
}

TEST_F(UserInterfaceLocalTest, RedrawInitialisesOnceAndPublishesTheCursor) {
	Put("guis/init.gui", "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n\tonInit { set \"gui::inited\" \"1\" ; }\n}\n");
	// The cvar's range stops at 3, which still draws: the GUI's own skip above 5 is out of reach.
	for (const char *skip : {"0", "3", "6"}) {
		SCOPED_TRACE(skip);
		const ScopedCVar skipCVar("r_skipGuiShaders", skip);
		kaUserInterfaceLocal gui(false);
		ASSERT_TRUE(gui.InitFromFile("guis/init.gui"));
		gui.SetCursor(12.75f, 300.5f);
		EXPECT_EQ(Value(gui, "inited"), "(absent)");
		gui.Redraw(50, true);
		EXPECT_EQ(Value(gui, "mousex"), "12");
		EXPECT_EQ(Value(gui, "mousey"), "300");
		EXPECT_EQ(Value(gui, "inited"), "1");
		gui.SetStateString("inited", "0");
		gui.Redraw(60, true);
		EXPECT_EQ(Value(gui, "inited"), "0");
		// A reload initialises again on the next draw.
		ASSERT_TRUE(gui.InitFromFile("guis/init.gui", false));
		gui.Redraw(70, true);
		EXPECT_EQ(Value(gui, "inited"), "1");
	}
}

// With a device context ready: the screen layout goes into the state only when it changes, and the
// summary GUI's exit prompt takes the key icon into its language text as plain text.
TEST_F(UserInterfaceLocalTest, RedrawPublishesTheLayoutWhenItChangesAndTheSummaryPrompt) {
	NullRenderSystem render;
	kaRenderSystem *const savedRender = renderSystem;
	renderSystem = &render;
	Put("guis/summary.gui", PLAIN);
	Put("strings/summary.lang", "{\n\t\"#str_231257\"\t\"%n leave with %s, %s\"\n}\n");
	declManagerLocal.Init();
	ASSERT_TRUE(Common().languageDict.Load("strings/summary.lang"));
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	ASSERT_FALSE(dc->IsInitialized());
	dc->Init();
	{
		kaUserInterfaceLocal gui(false);
		ASSERT_TRUE(gui.InitFromFile("guis/summary.gui"));
		gui.Redraw(10, true);
		EXPECT_EQ(Value(gui, "vlq_summary_exit"), "%n leave with ^ik1B, %s");
		EXPECT_EQ(Value(gui, "virtual_screen_aspect"), "1.333333");
		EXPECT_EQ(Value(gui, "cinematic_visible_area_h"), "360.000000");
		// An unchanged layout is not written again; a forgotten one is.
		gui.SetStateString("cinematic_visible_area_h", "kept");
		gui.Redraw(20, true);
		EXPECT_EQ(Value(gui, "cinematic_visible_area_h"), "kept");
		gui.ResetHudPresentation(false);
		gui.Redraw(30, true);
		EXPECT_EQ(Value(gui, "cinematic_visible_area_h"), "360.000000");
		// A wider viewport is a new layout.
		engineWindowState.uiViewportWidth = 1280;
		engineWindowState.uiViewportHeight = 720;
		gui.Redraw(40, true);
		EXPECT_NE(Value(gui, "virtual_screen_x_expand"), "0.000000");
		EXPECT_EQ(dc->ClipRects().Num(), 0);
	}
	dc->Shutdown();
	R_DoneFreeType(false);
	Common().languageDict.Clear();
	renderSystem = savedRender;
}

TEST_F(UserInterfaceLocalTest, ABindWindowTakesTheNextKeyPressOnly) {
	kaUserInterfaceLocal gui(false);
	EventProbe *desktop = new EventProbe(&gui, "desktop");
	gui.SetDesktop(desktop);
	EventProbe bind(&gui, "bound");
	gui.SetBindHandler(&bind);
	sysEvent_s release{};
	release.evType = SE_KEY;
	release.evValue = K_ENTER;
	sysEvent_s press = release;
	press.evValue2 = 1;
	sysEvent_s text{};
	text.evType = SE_CHAR;
	text.evValue = 'a';
	const struct {
		const sysEvent_s *event;
		const char *answer;
	} rows[] = {{&release, "desktop"}, {&text, "desktop"}, {&press, "bound"}, {&press, "desktop"}};
	for (const auto &row : rows) {
		EXPECT_STREQ(gui.HandleEvent(row.event, 5), row.answer);
	}
	EXPECT_EQ(bind.events, 1);
	EXPECT_EQ(desktop->events, 3);
	EXPECT_EQ(gui.BindHandler(), nullptr);
}

TEST_F(UserInterfaceLocalTest, DesktopLightColourAndFlags) {
	kaUserInterfaceLocal gui(false);
	gui.SetStateString("name", "marine");
	// A window bound through "gui::" reads and writes the interface's state.
	kaWindow *desktop = new kaWindow(&gui);
	gui.SetDesktop(desktop);
	EXPECT_NE(desktop->flags & WINFLAG_DESKTOP, 0u);
	desktop->text.Init("gui::name", desktop);
	EXPECT_STREQ(desktop->text.c_str(), "marine");
	desktop->text = "pilot";
	EXPECT_STREQ(gui.GetStateString("name"), "pilot");
	// Replacing the desktop deletes the one before (AddressSanitizer sees a leak otherwise).
	gui.SetDesktop(new kaWindow(&gui));
	gui.HandleNamedEvent("anything");

	float edges[4] = {1, 2, 3, 4};
	EXPECT_FALSE(gui.LegacyEdges(edges));
	EXPECT_EQ(edges[3], 4.0f);

	kaUserInterface &base = gui;
	EXPECT_EQ(base.GetLightColor(), kaVec4(0, 0, 0, 0));
	kaWinVec4 light;
	light = kaVec4(0.5f, 0.25f, 1, 1);
	gui.SetLightColorVar(&light);
	EXPECT_EQ(base.GetLightColor(), kaVec4(0.5f, 0.25f, 1, 1));
	gui.SetLightColorVar(nullptr);
	EXPECT_FALSE(gui.Active());
	EXPECT_FALSE(gui.IsMenuGui());
	EXPECT_FALSE(gui.AlwaysThink());
	EXPECT_FALSE(UI_LegacyObservationActive(gui.GetDesktop()));
	EXPECT_GT(gui.Size(), 928u);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
