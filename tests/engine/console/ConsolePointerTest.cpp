// The console's pointer: where it starts, clicks and drags in the input line and the log, copying
// the log, the log scrollbar and the pointer's own drawing, driven by scripted events and checked
// on the recorded 2-D calls.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/input/KeyInput.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/materials/Material.h"
#include "support/ConsoleDrawSupport.h"
#include "support/ConsoleEvents.h"
#include "support/ConsoleSystems.h"
#include "support/FakeClipboard.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"
#include "ui/PointerCursor.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Call = FakeRenderSystem::call_t;

// On a 640x480 screen a character is 8 wide: the input text starts at x 16 and log column c at
// x 8 (c + 1).
const float CW = 8.0f;

class ConsolePointerTest : public LibTest {
protected:
	void SetUp() override {
		render.recordVertexPics = true;
		kaCVar::RegisterStaticVars();
		savedFileSystem = fileSystem;
		fileSystem = nullptr;
		com_frameRealTime = 1000;
		kaKeyInput::Init();
		kaKeyInput::SetOverstrikeMode(false);
		cvarSystem->SetCVarString("con_speed", "0");
		cvarSystem->SetCVarString("con_scrollSmooth", "0");
		con = std::make_unique<kaConsoleLocal>();
		con->Init();
		con->LoadGraphics();
		events = std::make_unique<ConsoleEvents>(*con);
	}
	void TearDown() override {
		cvarSystem->SetCVarString("con_speed", "3");
		cvarSystem->SetCVarString("con_scrollSmooth", "1");
		cvarSystem->SetCVarString("con_height", "0.5");
		events.reset();
		con.reset();
		kaKeyInput::ClearStates();
		kaKeyInput::Shutdown();
		sdlWindowState = sdlWindowState_t{};
		fileSystem = savedFileSystem;
		com_frameRealTime = 0;
	}

	// Opens the console to a panel `height` pixels high and draws a frame so it is that high.
	void Open(int height) {
		cvarSystem->SetCVarString("con_height", std::to_string(height / 480.0).c_str());
		con->OpenForInput(false);
		Frame(0);
		ASSERT_EQ(con->GetDrawnHeight(), height);
	}
	void Frame(double seconds) {
		clock.ticks += seconds * 1e9;
		render.calls.clear();
		con->Draw(false);
	}
	// Prints "line 0" .. "line n-1", the last without a line end.
	void PrintLines(int n) {
		for (int i = 0; i < n; i++) {
			con->Print(("line " + std::to_string(i) + (i + 1 < n ? "\n" : "")).c_str());
		}
	}
	// Moves the pointer to (x, y) with one motion event, as a mouse would.
	void MoveTo(float x, float y) {
		con->EnsureMouseInitialized();
		con->SetMousePosition(x, y);
		events->Move(0, 0);
	}
	void Press(float x, float y, std::initializer_list<int> modifiers = {}) {
		MoveTo(x, y);
		for (int m : modifiers) {
			kaKeyInput::PreliminaryKeyEvent(m, true);
		}
		EXPECT_TRUE(events->Button(K_MOUSE1, true));
		for (int m : modifiers) {
			kaKeyInput::PreliminaryKeyEvent(m, false);
		}
	}
	void Release() { EXPECT_TRUE(events->Button(K_MOUSE1, false)); }
	// The texts of every log line still in the scroll-back.
	std::vector<std::string> LogText() const {
		std::vector<std::string> lines;
		for (int line = 0; line <= con->GetCurrentLine(); line++) {
			std::string text;
			for (int c = 0; c < con->GetLineWidth(); c++) {
				text += static_cast<char>(con->LinePtr(line)[c] & 0xFF);
			}
			lines.push_back(text);
		}
		return lines;
	}
	std::string Line() const { return con->GetInputText(); }
	std::string LogSelection() const {
		char text[4096];
		con->BuildLogSelectionText(text, sizeof(text));
		return text;
	}
	// Solid rectangles drawn in a colour, in order.
	std::vector<Call> Rects(const kaVec4 &color) const {
		std::vector<Call> out;
		kaVec4 current(1, 1, 1, 1);
		for (const Call &c : render.calls) {
			if (c.kind == FakeRenderSystem::SET_COLOR) {
				current = c.color;
			} else if (c.kind == FakeRenderSystem::STRETCH_PIC && c.material == con->GetWhiteMaterial() &&
			           std::fabs(current.x - color.x) < 1e-4f && std::fabs(current.y - color.y) < 1e-4f &&
			           std::fabs(current.z - color.z) < 1e-4f && std::fabs(current.w - color.w) < 1e-4f) {
				out.push_back(c);
			}
		}
		return out;
	}
	// The log scrollbar's track and thumb, the last solid rectangles at the right edge before the
	// panel is flushed.
	bool Scrollbar(Call &track, Call &thumb) const {
		std::vector<Call> pics;
		for (const Call &c : render.calls) {
			if (c.kind == FakeRenderSystem::FLUSH_GUI) {
				break;
			}
			if (c.kind == FakeRenderSystem::STRETCH_PIC && c.material == con->GetWhiteMaterial() && c.x > 630) {
				pics.push_back(c);
			}
		}
		if (pics.size() < 2) {
			return false;
		}
		track = pics[pics.size() - 2];
		thumb = pics[pics.size() - 1];
		return true;
	}

	// The pointer's one vertex-list picture, drawn after the panel is flushed, with the UI viewport
	// switched on around it and the previous mode restored.
	std::vector<Call> PointerPics() const {
		size_t on = 0;
		while (on < render.calls.size() && render.calls[on].kind != FakeRenderSystem::UI_VIEWPORT) {
			on++;
		}
		EXPECT_LT(on + 2, render.calls.size());
		if (on + 2 >= render.calls.size()) {
			return {};
		}
		EXPECT_GE(on, 1u);
		EXPECT_EQ(render.calls[on - 1].kind, FakeRenderSystem::FLUSH_GUI);
		EXPECT_EQ(render.calls[on].ch, 1);
		const size_t n = render.calls.size();
		EXPECT_EQ(render.calls[n - 2].kind, FakeRenderSystem::FLUSH_GUI);
		EXPECT_EQ(render.calls[n - 1].kind, FakeRenderSystem::UI_VIEWPORT);
		EXPECT_EQ(render.calls[n - 1].ch, 0);
		std::vector<Call> pics;
		for (size_t i = on + 1; i < n - 2; i++) {
			if (render.calls[i].kind == FakeRenderSystem::VERTEX_PIC) {
				pics.push_back(render.calls[i]);
			}
		}
		return pics;
	}
	// True when the frame drew the kind's pointer mesh at that scale with its hot spot at pixel
	// (x, y) of a width x height viewport.
	bool DrewPointer(pointerCursor_t kind, float x, float y, float scale, float width, float height) const {
		const std::vector<Call> pics = PointerPics();
		if (pics.size() != 1) {
			return false;
		}
		const pointerCursor::CursorMesh &mesh = pointerCursor::Mesh(kind, scale);
		if (pics[0].verts.size() != mesh.verts.size() || pics[0].indexes != mesh.indexes) {
			return false;
		}
		for (size_t i = 0; i < mesh.verts.size(); i++) {
			if (std::fabs(pics[0].verts[i].xyz.x - (mesh.verts[i].xyz.x + x) * 640.0f / width) > 1e-3f ||
			    std::fabs(pics[0].verts[i].xyz.y - (mesh.verts[i].xyz.y + y) * 480.0f / height) > 1e-3f) {
				return false;
			}
		}
		return true;
	}

	ScopedConsoleSystems systems;
	ScopedFakeClipboard clipboard;
	ScopedConsoleScreen screen;
	FakeRenderSystem &render = screen.render;
	ManualClock &clock = screen.clock;
	std::unique_ptr<kaConsoleLocal> con;
	std::unique_ptr<ConsoleEvents> events;
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(ConsolePointerTest, TheFirstMotionAfterOpeningStartsFromTheRightEdgeHalfWayDown) {
	Open(240);
	// The drawn frame placed it.
	EXPECT_TRUE(con->IsPointerValid());
	events->Move(-8, 5);
	EXPECT_TRUE(con->IsPointerValid());
	EXPECT_FLOAT_EQ(con->GetPointerX(), 620.0f);
	EXPECT_FLOAT_EQ(con->GetPointerY(), 125.0f);
	// The pointer is not clamped.
	events->Move(100, -300);
	EXPECT_FLOAT_EQ(con->GetPointerX(), 720.0f);
	EXPECT_FLOAT_EQ(con->GetPointerY(), -175.0f);

	// Closing forgets it; the next opening starts again, before its first frame from the height
	// the panel is heading for.
	con->CloseFromInput();
	EXPECT_FALSE(con->IsPointerValid());
	cvarSystem->SetCVarString("con_height", "1");
	con->OpenForInput(false);
	con->SetDrawnHeight(0);
	events->Move(0, 0);
	EXPECT_FLOAT_EQ(con->GetPointerX(), 628.0f);
	EXPECT_FLOAT_EQ(con->GetPointerY(), 240.0f);
}

TEST_F(ConsolePointerTest, EveryMouseButtonIsTakenAndMouse1OutsideThePanelClosesIt) {
	Open(240);
	MoveTo(300, 300);
	for (int button = K_MOUSE1 + 1; button <= K_MOUSE8; button++) {
		EXPECT_TRUE(events->Button(button, true)) << button;
		EXPECT_TRUE(events->Button(button, false)) << button;
		EXPECT_TRUE(con->Active()) << button;
	}
	// Inside the panel a press stays in the console.
	Press(300, 100);
	Release();
	EXPECT_TRUE(con->Active());
	Press(300, 241);
	EXPECT_FALSE(con->Active());
}

TEST_F(ConsolePointerTest, PointerPositionsRoundHalfToEven) {
	Open(240);
	events->Type("abcdefghij");
	// The input text starts at x 16; a click on a character puts the cursor after it, and the very
	// left edge of a character rounds to the even side.
	const struct {
		float x;
		int position;
	} input[] = {{10, 0}, {16, 0}, {17, 1}, {20, 1}, {24, 2}, {32, 2}, {33, 3}, {40, 4}, {48, 4}, {600, 10}};
	for (const auto &c : input) {
		con->SetMousePosition(c.x, 215);
		EXPECT_EQ(con->GetInputCursorFromMouse(), c.position) << c.x;
	}
	// Log columns are the gaps between cells, cell c drawn from x 8 (c + 1).
	const struct {
		float x;
		int column;
	} log[] = {{0, 0}, {12, 0}, {13, 1}, {20, 2}, {28, 2}, {36, 4}, {639, 78}};
	int line = 0;
	int column = 0;
	for (const auto &c : log) {
		con->SetMousePosition(c.x, 200);
		ASSERT_TRUE(con->GetLogPositionFromMouse(line, column)) << c.x;
		EXPECT_EQ(column, c.column) << c.x;
	}
}

TEST_F(ConsolePointerTest, ThePointerPicksTheLogRowItIsDrawnOn) {
	PrintLines(40);
	Open(240);
	// The bottom row, line 39, is drawn from y 192 to 208, just above the input row; each line
	// above it 16 higher, on either half of its row.
	const struct {
		float y;
		int line;
		bool hit;
	} rows[] = {{207, 39, true}, {193, 39, true}, {191, 38, true}, {177, 38, true}, {175, 37, true},
	            {162, 37, true}, {1, 27, true},   {-1, 0, false},  {215, 0, false}};
	for (const auto &r : rows) {
		con->SetMousePosition(300, r.y);
		int line = -1;
		int column = -1;
		EXPECT_EQ(con->GetLogPositionFromMouse(line, column), r.hit) << r.y;
		if (r.hit) {
			EXPECT_EQ(line, r.line) << r.y;
		}
	}
	// Scrolled back, the bottom row shows the marks and stands for the line above them.
	con->PageUp();
	const int bottom = con->GetBottomLine();
	ASSERT_LT(bottom, 39);
	int line = -1;
	int column = -1;
	con->SetMousePosition(300, 200);
	ASSERT_TRUE(con->GetLogPositionFromMouse(line, column));
	EXPECT_EQ(line, bottom - 1);
	con->SetMousePosition(300, 185);
	ASSERT_TRUE(con->GetLogPositionFromMouse(line, column));
	EXPECT_EQ(line, bottom - 1);
}

TEST_F(ConsolePointerTest, DraggingASelectedWordMovesItAndDroppingItOnItselfChangesNothing) {
	Open(240);
	const float y = 214; // inside the input row, 208..224
	const struct {
		float dropX;
		const char *line;
	} cases[] = {
	    // To the end of the line.
	    {16 + 9 * CW + 2, " restword"},
	    // Back inside its own range, and onto either end of it.
	    {16 + 3 * CW - 2, "word rest"},
	    {16 + 4 * CW - 2, "word rest"},
	};
	for (const auto &c : cases) {
		con->GetInputField().Clear();
		events->Type("word rest");
		events->Press(K_HOME);
		for (int i = 0; i < 4; i++) {
			events->Press(K_RIGHTARROW, {K_SHIFT});
		}
		Press(16 + 1.5f * CW, y);
		EXPECT_TRUE(con->IsDragPending());
		MoveTo(c.dropX, y);
		EXPECT_TRUE(con->IsDragActive());
		EXPECT_STREQ(con->GetDragText(), "word");
		EXPECT_TRUE(con->IsDropValid());
		// The drop cursor shows where the text would land.
		Frame(0);
		const int drop = con->GetDropCursor();
		const std::vector<Call> marks = Rects(kaVec4(0.9412f, 0.6196f, 0.051f, 0.9f));
		ASSERT_EQ(marks.size(), 1u) << c.dropX;
		EXPECT_FLOAT_EQ(marks[0].x, 16 + drop * CW);
		EXPECT_FLOAT_EQ(marks[0].w, 2.0f);
		EXPECT_FLOAT_EQ(marks[0].h, 16.0f);
		Release();
		EXPECT_EQ(Line(), c.line) << c.dropX;
		EXPECT_FALSE(con->IsDragActive());
	}

	// A press inside the selection that does not travel is a click: it places the cursor.
	events->Press(K_HOME);
	events->Press(K_END, {K_SHIFT});
	Press(16 + 2.5f * CW, y);
	MoveTo(16 + 2.5f * CW + 3, y + 3);
	EXPECT_FALSE(con->IsDragActive());
	Release();
	EXPECT_EQ(con->GetInputCursor(), 3);
	EXPECT_FALSE(con->HasInputSelection());
	EXPECT_EQ(Line(), "word rest");

	// Dropped anywhere but the input row, nothing moves.
	events->Press(K_HOME);
	events->Press(K_RIGHTARROW, {K_SHIFT});
	Press(16 + 0.2f * CW, y);
	MoveTo(300, 100);
	EXPECT_TRUE(con->IsDragActive());
	EXPECT_FALSE(con->IsDropValid());
	Release();
	EXPECT_EQ(Line(), "word rest");
}

TEST_F(ConsolePointerTest, ADropAfterTheLineWasEditedDuringTheDragDeletesNothing) {
	Open(240);
	events->Type("word rest");
	events->Press(K_HOME);
	for (int i = 0; i < 4; i++) {
		events->Press(K_RIGHTARROW, {K_SHIFT});
	}
	Press(16 + 1.5f * CW, 214);
	MoveTo(16 + 9 * CW + 2, 214);
	ASSERT_TRUE(con->IsDragActive());
	// A key while the button is held rewrites the line under the dragged range.
	events->Press(K_HOME);
	events->Type("XY");
	const std::string edited = Line();
	Release();
	EXPECT_EQ(Line(), edited);
}

TEST_F(ConsolePointerTest, DraggingALogSelectionIntoTheInputInsertsACopy) {
	con->Print("alpha beta gamma\nsecond line\n");
	Open(240);
	events->Type("echo ");
	const std::vector<std::string> before = LogText();
	// Line 0 is drawn from y 160 to 176: select "beta" by dragging over it.
	Press(8 + 6 * CW, 170);
	EXPECT_TRUE(con->IsLogSelecting());
	MoveTo(8 + 10 * CW, 166);
	Release();
	EXPECT_EQ(LogSelection(), "beta");
	EXPECT_EQ(con->GetLogFocus(), 1);

	ASSERT_EQ(Line(), "echo ");
	Press(8 + 7.5f * CW, 168);
	EXPECT_TRUE(con->IsDragPending());
	MoveTo(16 + 5 * CW + 2, 215);
	ASSERT_TRUE(con->IsDragActive());
	EXPECT_TRUE(con->IsDropValid());
	Release();
	EXPECT_EQ(Line(), "echo beta");
	EXPECT_EQ(LogText(), before);
}

TEST_F(ConsolePointerTest, AThreeLineSelectionCopiesThreeLinesWithoutTrailingSpaces) {
	con->Print("first line   \nsecond   \nthird line\n");
	Open(240);
	// Lines 0..2 are drawn from y 144, 160 and 176; press on line 0 at column 6 and drag to line 2,
	// column 5.
	Press(8 + 6 * CW, 150);
	MoveTo(8 + 3 * CW, 165);
	MoveTo(8 + 5 * CW, 180);
	Release();
	events->Press('c', {K_CTRL});
	EXPECT_EQ(clipboard.text, "line\nsecond\nthird");

	// The highlight covers what is selected, row by row.
	Frame(0);
	const std::vector<Call> rows = Rects(kConsoleSelectionColor);
	ASSERT_EQ(rows.size(), 3u);
	const struct {
		float x, y, w;
	} expected[] = {{CW, 176, 5 * CW}, {CW, 160, 78 * CW}, {7 * CW, 144, 72 * CW}}; // drawn bottom up
	for (int i = 0; i < 3; i++) {
		EXPECT_FLOAT_EQ(rows[i].x, expected[i].x) << i;
		EXPECT_FLOAT_EQ(rows[i].y, expected[i].y) << i;
		EXPECT_FLOAT_EQ(rows[i].w, expected[i].w) << i;
		EXPECT_FLOAT_EQ(rows[i].h, 16.0f) << i;
	}

	// Shift+click extends the selection the log already has.
	Press(8 + 2 * CW, 180, {K_SHIFT});
	Release();
	EXPECT_EQ(LogSelection(), "line\nsecond\nth");
}

TEST_F(ConsolePointerTest, ASelectionScrolledOutOfTheLogCopiesNothingOfTheReusedRows) {
	con->Print("kept\nsecret one\nsecret two\n");
	Open(240);
	con->SetLogCursor(1, 0, false);
	con->SetLogCursor(2, 10, true);
	ASSERT_EQ(LogSelection(), "secret one\nsecret two");
	clipboard.Set("before");
	PrintLines(1000);
	events->Press('c', {K_CTRL});
	EXPECT_EQ(clipboard.text, "before");
	EXPECT_FALSE(con->HasLogSelection());

	// A selection whose start has since scrolled out keeps what is still there. Line n holds
	// "line n-3" now.
	ASSERT_EQ(con->GetCurrentLine(), 1002);
	con->SetLogCursor(235, 0, false);
	con->SetLogCursor(1002, 3, true);
	for (int i = 0; i < 10; i++) {
		con->Print("x\n");
	}
	std::vector<char> text(100000);
	con->BuildLogSelectionText(text.data(), static_cast<int>(text.size()));
	const std::string all = text.data();
	EXPECT_EQ(all.substr(0, 9), "line 242\n");
	EXPECT_EQ(all.substr(all.size() - 4), "\nlin");
	EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1002 - 245);
}

TEST_F(ConsolePointerTest, TextLongerThan255BytesIsCutWhenDragged) {
	for (int i = 0; i < 8; i++) {
		con->Print((std::string(60, static_cast<char>('a' + i)) + "\n").c_str());
	}
	Open(240);
	con->SelectAllLog();
	ASSERT_GT(LogSelection().size(), 255u);
	Press(8 + 10 * CW, 150);
	ASSERT_TRUE(con->IsDragPending());
	MoveTo(16 + 2, 214);
	ASSERT_TRUE(con->IsDragActive());
	EXPECT_EQ(std::strlen(con->GetDragText()), 255u);
	Release();
	EXPECT_EQ(Line().size(), 254u);
}

TEST_F(ConsolePointerTest, TheScrollbarThumbIsTheVisibleShareAndDragsTheLog) {
	PrintLines(20);
	// 176 pixels give 10 rows over a track from y 0 to 144.
	Open(176);
	ASSERT_EQ(con->GetLogRowCount(), 10);
	Call track, thumb;
	ASSERT_TRUE(Scrollbar(track, thumb));
	EXPECT_FLOAT_EQ(track.x, 636.0f);
	EXPECT_FLOAT_EQ(track.y, 0.0f);
	EXPECT_FLOAT_EQ(track.w, 2.0f);
	EXPECT_FLOAT_EQ(track.h, 144.0f);
	EXPECT_FLOAT_EQ(thumb.h, 72.0f);
	EXPECT_FLOAT_EQ(thumb.y, 72.0f);

	// Grab the thumb 10 pixels down and pull it to the top.
	Press(630, 82);
	EXPECT_TRUE(con->IsScrollbarDragging());
	events->Move(0, -72);
	EXPECT_EQ(con->GetBottomLine(), 9);
	EXPECT_FLOAT_EQ(con->GetSmoothBottomLine(), 9.0f);
	events->Move(0, -50);
	EXPECT_EQ(con->GetBottomLine(), 9);
	events->Move(0, 86);
	EXPECT_EQ(con->GetBottomLine(), 14);
	Release();
	EXPECT_FALSE(con->IsScrollbarDragging());
	events->Move(0, 40);
	EXPECT_EQ(con->GetBottomLine(), 14);

	// A press on the track away from the thumb centres the thumb on the pointer.
	Press(632, 140);
	EXPECT_EQ(con->GetBottomLine(), 19);
	Release();
	Frame(0);
	ASSERT_TRUE(Scrollbar(track, thumb));
	EXPECT_FLOAT_EQ(thumb.y, 72.0f);
}

TEST_F(ConsolePointerTest, AShortThumbKeepsEighteenPixelsAndALogThatFitsHasNoScrollbar) {
	PrintLines(10);
	Open(176);
	Call track, thumb;
	EXPECT_FALSE(Scrollbar(track, thumb));
	// Its edge is ordinary log: a press there starts a selection.
	Press(632, 130);
	EXPECT_TRUE(con->IsLogSelecting());
	EXPECT_FALSE(con->IsScrollbarDragging());
	Release();

	PrintLines(700);
	Frame(0);
	ASSERT_TRUE(Scrollbar(track, thumb));
	EXPECT_FLOAT_EQ(thumb.h, 18.0f);
	EXPECT_FLOAT_EQ(thumb.y + thumb.h, 144.0f);
}

TEST_F(ConsolePointerTest, HoveringWidensTheScrollbarFromTwoToFivePixelsIn1Over12Second) {
	PrintLines(40);
	Open(240);
	MoveTo(631, 50);
	Call track, thumb;
	ASSERT_TRUE(Scrollbar(track, thumb));
	EXPECT_FLOAT_EQ(track.w, 2.0f);
	const struct {
		double seconds;
		float width;
	} frames[] = {{1.0 / 24.0, 3.5f}, {1.0 / 24.0, 5.0f}, {1.0, 5.0f}};
	for (const auto &f : frames) {
		Frame(f.seconds);
		ASSERT_TRUE(Scrollbar(track, thumb));
		EXPECT_NEAR(track.w, f.width, 1e-3f);
		EXPECT_NEAR(track.x, 638.0f - f.width, 1e-3f);
		EXPECT_NEAR(thumb.w, f.width, 1e-3f);
	}
	// Away from it, it narrows again at the same pace.
	MoveTo(300, 50);
	Frame(1.0 / 24.0);
	ASSERT_TRUE(Scrollbar(track, thumb));
	EXPECT_NEAR(track.w, 3.5f, 1e-3f);
}

TEST_F(ConsolePointerTest, CtrlShiftUpExtendsTheLogSelectionAndScrollsItIntoView) {
	PrintLines(40);
	Open(240);
	ASSERT_EQ(con->GetLogRowCount(), 14);
	// The top row of the view is line 39 - 13.
	con->SetLogCursor(26, 3, false);
	con->SetLogCursor(26, 3, true);
	ASSERT_EQ(con->GetBottomLine(), 39);
	EXPECT_TRUE(events->Press(K_UPARROW, {K_CTRL, K_SHIFT}));
	EXPECT_EQ(LogSelection(), "e 25\nlin");
	EXPECT_EQ(con->GetBottomLine(), 38);
	EXPECT_FLOAT_EQ(con->GetSmoothBottomLine(), 38.0f);
	// Without the log's focus the same keys are the input line's.
	events->Type("x");
	EXPECT_EQ(con->GetLogFocus(), 0);
	const int bottom = con->GetBottomLine();
	events->Press(K_UPARROW, {K_CTRL, K_SHIFT});
	EXPECT_EQ(con->GetBottomLine(), bottom);
	EXPECT_FALSE(con->HasLogSelection());
}

TEST_F(ConsolePointerTest, ThePointerIsDrawnLastInTheUIViewportAsAnIBeamOverTheInput) {
	Open(240);
	// The arrow's hot spot is its tip, the I-beam's its middle.
	MoveTo(300, 100);
	Frame(0);
	EXPECT_TRUE(DrewPointer(POINTER_CURSOR_ARROW, 300, 100, 1, 640, 480));

	MoveTo(300, 215);
	Frame(0);
	EXPECT_TRUE(DrewPointer(POINTER_CURSOR_TEXT, 300, 215, 1, 640, 480));

	// An I-beam also while selecting in the input, wherever the pointer goes.
	events->Type("some text");
	Press(20, 215);
	MoveTo(300, 100);
	EXPECT_TRUE(con->IsInputSelecting());
	EXPECT_EQ(con->GetInputCursor(), 9);
	Frame(0);
	EXPECT_TRUE(DrewPointer(POINTER_CURSOR_TEXT, 300, 100, 1, 640, 480));
	Release();
	EXPECT_EQ(con->GetInputSelectionAnchor(), 1);
	Frame(0);
	EXPECT_TRUE(DrewPointer(POINTER_CURSOR_ARROW, 300, 100, 1, 640, 480));
}

TEST_F(ConsolePointerTest, ThePointerScalesToTheUIViewportAndSkipsBadSizes) {
	// A 1280x960 viewport: pixel positions halve back into the 640x480 space, art at scale 2.
	sdlWindowState.uiViewportWidth = 1280;
	sdlWindowState.uiViewportHeight = 960;
	Open(240);
	MoveTo(100, 50);
	Frame(0);
	EXPECT_TRUE(DrewPointer(POINTER_CURSOR_ARROW, 200, 100, 2, 1280, 960));

	const struct {
		float x, y, w, h, scale;
	} bad[] = {{10, 10, 0, 480, 1},
	           {10, 10, 640, 0, 1},
	           {10, 10, 640, 480, 0},
	           {NAN, 10, 640, 480, 1},
	           {10, INFINITY, 640, 480, 1}};
	for (const auto &b : bad) {
		render.calls.clear();
		UI_DrawPointerCursor(POINTER_CURSOR_ARROW, b.x, b.y, b.w, b.h, b.scale);
		EXPECT_TRUE(render.calls.empty());
	}
	// Without a renderer, as on the server, nothing is drawn and nothing breaks.
	renderSystem = nullptr;
	UI_DrawPointerCursor(POINTER_CURSOR_TEXT, 10, 10, 640, 480, 1);
	con->DrawMouseCursor();
	renderSystem = &render;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
