// Input dispatch over a GUI's window tree against the model of it in gui_events.py: the demo's menu
// and generated GUIs, each from a fresh load, through random mouse moves, keys, pad buttons and
// characters; after every event the returned text, hover, focus, capture, the navigation mode, the
// selection and the colours the hover scripts set must agree.

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclTable.h"
#include "engine/input/KeyCodes.h"
#include "platform/EventQueue.h"
#include "renderer/system/RenderSystem.h"
#include "support/OracleBatch.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A file that can't be opened yields an empty string rather than a failure, so a wrong path shows
// up later, when the GUI fails to load. Binary mode keeps the bytes as they are on disk.
std::string ReadSource(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// Turns a key name from the reference's event lines into the engine's code. An unknown name gives
// -1, which Compare turns into a fatal failure, so a key added to the reference must be added here
// too.
int KeyCode(const std::string &name) {
	static const std::map<std::string, int> codes = {{"MOUSE1", K_MOUSE1}, {"MOUSE2", K_MOUSE2},
		{"MOUSE3", K_MOUSE3}, {"ESCAPE", K_ESCAPE}, {"ENTER", K_ENTER}, {"KP_ENTER", K_KP_ENTER},
		{"MWHEELUP", K_MWHEELUP}, {"PGDN", K_PGDN}, {"JOY1", 197}, {"JOY2", 198}, {"JOY3", 199},
		{"JOY4", 200}, {"JOY7", 203}, {"JOY8", 204}};
	const auto found = codes.find(name);
	return found != codes.end() ? found->second : -1;
}

class GuiEventsOracleTest : public ManagerFixture {
protected:
	void SetUp() override {
		ManagerFixture::SetUp();
		savedRender = renderSystem;
		// One virtual unit per mouse count, as on a 640 x 480 screen.
		renderSystem = nullptr;
		// Copied into a std::string before the cvar is changed, so TearDown doesn't depend on the
		// returned pointer still holding the old value.
		savedSwap = cvarSystem->GetCVarString("in_swapConfirmBack");
		cvarSystem->SetCVarString("in_swapConfirmBack", "1");
	}
	void TearDown() override {
		// The cvar and the renderer go back before the base fixture is torn down, the reverse of
		// SetUp.
		cvarSystem->SetCVarString("in_swapConfirmBack", savedSwap.c_str());
		renderSystem = savedRender;
		ManagerFixture::TearDown();
	}

	// Writes the GUI's state in the very form of the reference's S lines, because Compare matches
	// the two as whole strings: field order, separators and the placeholders "(null)" and "-" all
	// count. With nothing hovered, selected or recoloured the line reads
	// "ret=(null)|hovered=|hover=|focus=-|capture=-|nav=0|sel=|back=".
	static std::string State(kaUserInterfaceLocal &gui, const char *ret, const std::vector<std::string> &recoloured) {
		std::string hovered, hover, sel, back;
		auto join = [](std::string &list, const std::string &item) {
			list += (list.empty() ? "" : ",") + item;
		};
		struct walk_t {
			std::function<void(kaWindow *)> fn;
		} walk;
		// The lambda holds walk by reference so that it can call itself. A window is listed before
		// its children and siblings go in child order, which fixes the order of names in every
		// list.
		walk.fn = [&](kaWindow *w) {
			// Two separate records of hovering: "hovered" pairs a parent with the child it points
			// to, as "Desktop>title", while "hover" names the windows whose own flag is set. They
			// can disagree, so both are compared.
			if (w->GetHoveredChild() != nullptr) {
				join(hovered, std::string(w->GetName()) + ">" + w->GetHoveredChild()->GetName());
			}
			if (w->hover) {
				join(hover, w->GetName());
			}
			if ((w->GetFlags() & WINFLAG_SELECTED) != 0) {
				join(sel, w->GetName());
			}
			for (const std::string &name : recoloured) {
				if (name == w->GetName()) {
					const kaVec4 c = w->backColor.ToVec4();
					char text[128];
					// %g prints 1.0 as "1" and 0.5 as "0.5" and keeps six significant digits, so
					// smaller differences between engine and reference don't count.
					snprintf(text, sizeof(text), "%s:%g %g %g %g", name.c_str(), c.x, c.y, c.z, c.w);
					join(back, text);
				}
			}
			for (int i = 0; i < w->children.Num(); i++) {
				walk.fn(w->children[i]);
			}
		};
		kaWindow *desktop = gui.GetDesktop();
		walk.fn(desktop);
		const kaWindow *focus = desktop->GetFocusedChild();
		const kaWindow *capture = desktop->GetCaptureChild();
		return std::string("ret=") + (ret != nullptr ? ret : "(null)") + "|hovered=" + hovered + "|hover=" + hover +
			"|focus=" + (focus != nullptr ? focus->GetName() : "-") + "|capture=" +
			(capture != nullptr ? capture->GetName() : "-") + "|nav=" + (gui.NavigationMode() ? "1" : "0") +
			"|sel=" + sel + "|back=" + back;
	}

	// Plays the reference's sequences on fresh loads of the GUI; the first difference is reported.
	void Compare(const std::string &path, const std::string &file, const std::string &expected, bool edit) {
		ScopedCVar editing(kaWindow::gui_edit, edit ? "1" : "0");
		std::unique_ptr<kaUserInterfaceLocal> gui;
		std::vector<std::string> history;
		std::vector<std::string> recoloured;
		bool recolouredRead = false;
		sysEvent_s ev{};
		// Holds what the last E line returned until the S line after it is compared.
		const char *ret = nullptr;
		std::istringstream lines(expected);
		std::string line;
		while (std::getline(lines, line)) {
			// The substr(2) calls below would throw on an empty or one-character line.
			if (line.size() < 2) {
				continue;
			}
			if (line.rfind("seq ", 0) == 0) {
				gui = std::make_unique<kaUserInterfaceLocal>(false);
				ASSERT_TRUE(gui->InitFromFile(path.c_str())) << path;
				ASSERT_NE(gui->GetDesktop(), nullptr);
				// The reference's sequences start with the cursor in the middle of the screen.
				gui->SetCursor(320.0f, 240.0f);
				history.clear();
				recolouredRead = false;
				continue;
			}
			// Both events and states are kept, from the last "seq " line on, so a failure can
			// print the whole path that led to it.
			history.push_back(line);
			std::istringstream in(line.substr(2));
			// An event line is "E M" with two motion values, "E C" with a character code, or "E"
			// with another letter, a key name and a second value. "E K MOUSE1 1" would give SE_KEY
			// with evValue K_MOUSE1 and evValue2 1.
			if (line.rfind("E ", 0) == 0) {
				char kind = 0;
				in >> kind;
				// Cleared for each event, or a character would carry the evValue2 of the mouse
				// move before it.
				ev = sysEvent_s{};
				if (kind == 'M') {
					ev.evType = SE_MOUSE;
					in >> ev.evValue >> ev.evValue2;
				} else if (kind == 'C') {
					ev.evType = SE_CHAR;
					in >> ev.evValue;
				} else {
					std::string name;
					ev.evType = SE_KEY;
					in >> name >> ev.evValue2;
					ev.evValue = KeyCode(name);
					ASSERT_GE(ev.evValue, 0) << name;
				}
				ret = gui->HandleEvent(&ev, 0);
			} else if (line.rfind("S ", 0) == 0) {
				// The first S line of a sequence decides which windows have their colours reported
				// until the next "seq " line. The back list is the last field, and 6 is the length
				// of "|back=": from "|back=a:1 0 0 1,b:0 0 0 1" come the names a and b.
				if (!recolouredRead) {
					recolouredRead = true;
					recoloured.clear();
					std::string list = line.substr(line.find("|back=") + 6);
					std::istringstream items(list);
					std::string item;
					while (std::getline(items, item, ',')) {
						recoloured.push_back(item.substr(0, item.find(':')));
					}
				}
				const std::string want = line.substr(2);
				const std::string got = State(*gui, ret, recoloured);
				if (got != want) {
					std::string trail;
					for (const std::string &h : history) {
						trail += h + "\n";
					}
					FAIL() << file << "\nengine:    " << got << "\nreference: " << want << "\nafter:\n" << trail;
				}
			}
		}
	}

	kaRenderSystem *savedRender = nullptr;
	std::string savedSwap;
};

TEST_F(GuiEventsOracleTest, TheDemoMenuAgreesWithTheReference) {
	Put("guis/demo_menu.gui", ReadSource("demo/basevlq/pak2/guis/demo_menu.gui"));
	Put("tables/demo.tbl", ReadSource("demo/basevlq/pak0/tables/demo.tbl"));
	declManagerLocal.Init();
	declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
	ScopedTempDir dir("gui-events");
	ASSERT_FALSE(dir.Path().empty());
	// The progress bar's rect follows an expression: the reference takes the engine's value at time 0.
	kaUserInterfaceLocal probe(false);
	ASSERT_TRUE(probe.InitFromFile("guis/demo_menu.gui"));
	// A mouse event without motion at time 0 goes to the probe before its rect is read. The probe
	// is a GUI of its own, so this leaves no trace in the ones Compare loads.
	sysEvent_s still{};
	still.evType = SE_MOUSE;
	probe.HandleEvent(&still, 0);
	drawWin_t *progress = probe.GetDesktop()->FindChildByName("progress");
	ASSERT_NE(progress, nullptr);
	ASSERT_NE(progress->win, nullptr);
	const kaVec4 r = progress->win->rect.ToVec4();
	const std::string rects = dir.Path() + "/rects.txt";
	// The stream is a temporary, closed at the end of this statement, so the file is complete
	// before the Python process opens it.
	std::ofstream(rects) << "progress " << r.x << " " << r.y << " " << r.z << " " << r.w << "\n";
	const std::string file = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui";
	const CommandResult run = RunPythonFile(
		std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_events.py", {"sequences", file, rects, "2000", "239", "0"});
	ASSERT_EQ(run.status, 0) << run.out;
	Compare("guis/demo_menu.gui", file, run.out, false);
}

TEST_F(GuiEventsOracleTest, GeneratedGuisAgreeWithTheReference) {
	declManagerLocal.Init();
	ScopedTempDir dir("gui-events");
	ASSERT_FALSE(dir.Path().empty());
	const CommandResult batch =
		RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_events.py", {"batch", dir.Path(), "50", "239"});
	ASSERT_EQ(batch.status, 0) << batch.out;
	for (int i = 0; i < 50; i++) {
		const std::string file = OracleBatchFile(dir, i, "gui");
		const std::string path = "guis/gen/" + std::to_string(i) + ".gui";
		Put(path, ReadFileBytes(file));
		// Every other GUI in edit mode, where a border press takes capture and MOUSE3 selects.
		Compare(path, file, ReadFileBytes(OracleBatchFile(dir, i, "txt")), i % 2 == 1);
		// A fatal assertion in Compare leaves that function alone, not this loop. Without this
		// check the remaining GUIs would run on after the first difference.
		if (HasFatalFailure() || HasFailure()) {
			return;
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
