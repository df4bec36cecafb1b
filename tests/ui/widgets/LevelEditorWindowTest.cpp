// The map editor's view and splitter windows against a recording editor session: their keyword
// limits, the gestures they start, carry and end, and the label fit walk.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/editor/LevelEditorStandIns.h"
#include "ui/widgets/LevelEditorWindow.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using widgetFixture::WidgetFixture;

// Turns each call into one line of text, so a test can compare the calls, their order and their
// numbers in one string. The arguments left unnamed, such as the two flags of ViewPress and the
// size given to ViewWheel, are not recorded, so no test here notices a change in them.
class RecordingSession : public kaLevelEditorViewSession {
public:
	bool UIInputEnabled() override { return enabled; }
	void DrawView(kaDeviceContext *, const kaRectangle &r, int, int mode) override {
		Note("draw " + Num(r.w) + "x" + Num(r.h) + " mode " + std::to_string(mode));
	}
	void ViewPress(int mode, int button, float nx, float ny, float w, float h, bool, bool) override {
		Note("press " + std::to_string(mode) + " " + std::to_string(button) + " " + Num(nx) + " " + Num(ny) + " " +
		     Num(w) + " " + Num(h));
	}
	void ViewDrag(float nx, float ny) override { Note("drag " + Num(nx) + " " + Num(ny)); }
	void ViewRelease(float nx, float ny) override { Note("release " + Num(nx) + " " + Num(ny)); }
	void ViewCancel() override { Note("cancel"); }
	void ViewWheel(int mode, float nx, float ny, float, float, int direction) override {
		Note("wheel " + std::to_string(mode) + " " + Num(nx) + " " + Num(ny) + " " + std::to_string(direction));
	}
	void ViewKey(int mode, int key) override { Note("key " + std::to_string(mode) + " " + std::to_string(key)); }
	void ResizePane(int kind, float amount) override { Note("resize " + std::to_string(kind) + " " + Num(amount)); }

	static std::string Num(float f) {
		char buf[32];
		// %g rounds to six significant digits and drops trailing zeros: a float 0.3 reads 0.3 and
		// 200 reads 200, which keeps the expected strings short.
		std::snprintf(buf, sizeof(buf), "%g", f);
		return buf;
	}
	void Note(const std::string &s) { calls.push_back(s); }
	std::string Calls() const {
		std::string out;
		for (const std::string &c : calls) {
			out += (out.empty() ? "" : "; ") + c;
		}
		return out;
	}
	// Cleared by a test to act as an editor that takes no input.
	bool enabled = true;
	std::vector<std::string> calls;
};

class LevelEditorWindowTest : public WidgetFixture {
protected:
	void SetUp() override {
		WidgetFixture::SetUp();
		// The session in use is global state, so the one found here is kept and TearDown puts it
		// back. The recording one dies with the test object and must not stay installed.
		previous = LevelEditor_SetViewSession(&session);
	}
	void TearDown() override {
		LevelEditor_SetViewSession(previous);
		WidgetFixture::TearDown();
	}
	// A view at (100, 100) of 200 x 100 and a splitter of the third pane below it.
	void LoadWorkspace(const char *viewExtra = "") {
		Load(std::string("editorViewDef view { rect 100, 100, 200, 100 viewmode 2 ") + viewExtra +
		     " } editorViewDef split { rect 100, 210, 200, 10 splitter 3 }");
		view = Child<kaLevelEditorWindow>("view");
		split = Child<kaLevelEditorWindow>("split");
		// These return from this helper only, not from the test that called it.
		ASSERT_NE(view, nullptr);
		ASSERT_NE(split, nullptr);
		// The draw adds a call of its own to the record, so the record is emptied for the test to
		// start from nothing.
		Draw();
		session.calls.clear();
	}
	void Send(int key, bool down, float x, float y) {
		// The button event carries no position that is set here; the cursor has to be in place
		// before the event goes out. Sending it through the desktop lets the mouse capture decide
		// who gets it.
		gui.SetCursor(x, y);
		const sysEvent_s ev = Key(key, down);
		gui.GetDesktop()->HandleEvent(&ev, nullptr);
	}
	void Move(float x, float y) {
		gui.SetCursor(x, y);
		// The cursor is already at its new place, so the movement passed on is zero.
		gui.GetDesktop()->RouteMouseCoords(0, 0);
	}
	RecordingSession session;
	kaLevelEditorViewSession *previous = nullptr;
	kaLevelEditorWindow *view = nullptr;
	kaLevelEditorWindow *split = nullptr;
};

TEST_F(LevelEditorWindowTest, KeywordsAreKeptInRange) {
	// Modes are held to -1 through 3 and splitters to 0 through 3: 7 becomes 3, -5 becomes -1 and
	// a splitter of 9 becomes 3. The splitter rows show that -1 is also the mode of a window given
	// none.
	const struct {
		const char *body;
		int splitter, mode;
	} rows[] = {
		{"viewmode 7", 0, 3}, {"viewmode -5", 0, -1}, {"viewmode 0", 0, 0}, {"splitter -2", 0, -1},
		{"splitter 9", 3, -1}, {"splitter 2", 2, -1},
	};
	for (const auto &r : rows) {
		Load(std::string("editorViewDef e { rect 0, 0, 10, 10 ") + r.body + " }");
		kaLevelEditorWindow *e = Child<kaLevelEditorWindow>("e");
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->splitterKind, r.splitter) << r.body;
		EXPECT_EQ(e->viewMode, r.mode) << r.body;
		EXPECT_NE(e->GetFlags() & WINFLAG_CANFOCUS, 0u);
		EXPECT_EQ(e->cursor, r.splitter != 0 ? 1 : 0) << r.body;
	}
}

TEST_F(LevelEditorWindowTest, ViewGestures) {
	LoadWorkspace();
	Draw();
	EXPECT_EQ(session.Calls(), "draw 200x100 mode 2");
	session.calls.clear();
	// A wheel inside zooms at the pointer; outside it is a key like any other.
	const sysEvent_s up = Key(K_MWHEELUP);
	const sysEvent_s down = Key(K_MWHEELDOWN);
	// The view covers 100 to 300 across and 100 to 200 down, so this point is 50 / 200 and 25 /
	// 100, or 0.25 both ways.
	gui.SetCursor(150, 125);
	view->HandleEvent(&up, nullptr);
	view->HandleEvent(&down, nullptr);
	gui.SetCursor(20, 20);
	// Handed straight to the view, since the pointer is no longer over it. It arrives as a plain
	// key, with the key's number in place of a direction.
	view->HandleEvent(&up, nullptr);
	EXPECT_EQ(session.Calls(), "wheel 2 0.25 0.25 1; wheel 2 0.25 0.25 -1; key 2 196");
	session.calls.clear();
	// MOUSE1 starts, the captured pointer drags (outside too), MOUSE2's release ends it.
	Send(K_MOUSE1, true, 200, 150);
	EXPECT_EQ(gui.GetDesktop()->GetCaptureChild(), view);
	EXPECT_EQ(view->gestureState, kaLevelEditorWindow::GESTURE_VIEW);
	// Gives (250 - 100) / 200 = 0.75. The next point lies outside and gives 1.25 and 1.5: a drag's
	// position is not held to the range 0 to 1.
	Move(250, 150);
	Move(350, 250);
	Send(K_MOUSE2, false, 350, 250);
	EXPECT_EQ(session.Calls(), "press 2 1 0.5 0.5 200 100; drag 0.75 0.5; drag 1.25 1.5; release 1.25 1.5");
	EXPECT_EQ(view->gestureState, kaLevelEditorWindow::GESTURE_IDLE);
	session.calls.clear();
	// A second release, MOUSE3 and a press outside start nothing; other keys reach the view.
	Send(K_MOUSE1, false, 200, 150);
	Send(K_MOUSE3, true, 200, 150);
	// The temporary event lives until the end of the full expression, so its address is good for
	// the whole call. The pointer is still at the middle of the view, so this is the one press
	// that is recorded.
	view->HandleEvent(&(const sysEvent_s &)Key(K_MOUSE1), nullptr);
	gui.SetCursor(20, 20);
	view->HandleEvent(&(const sysEvent_s &)Key(K_MOUSE1), nullptr);
	// 102 is the code of f. The key gets through although the pointer is outside and a gesture is
	// under way.
	view->HandleEvent(&(const sysEvent_s &)Key('f'), nullptr);
	EXPECT_EQ(session.Calls(), "press 2 1 0.5 0.5 200 100; key 2 102");
	session.calls.clear();
	// With input disabled nothing reaches the session.
	Send(K_MOUSE1, false, 200, 150);
	// Drops the release of the gesture begun above, so that whatever is recorded from here on
	// arrived while input was disabled.
	session.calls.clear();
	session.enabled = false;
	Send(K_MOUSE2, true, 200, 150);
	view->HandleEvent(&(const sysEvent_s &)Key('f'), nullptr);
	Move(210, 150);
	EXPECT_EQ(session.Calls(), "");
}

TEST_F(LevelEditorWindowTest, DeactivationEndsAGestureOnce) {
	LoadWorkspace();
	Send(K_MOUSE2, true, 150, 150);
	Move(160, 150);
	ASSERT_EQ(gui.GetDesktop()->GetCaptureChild(), view);
	kaStr act;
	// Deactivating with the button still down releases the gesture at the last pointer position,
	// (160 - 100) / 200 = 0.3, and gives up the capture.
	view->Activate(false, act);
	EXPECT_EQ(session.Calls(), "press 2 2 0.25 0.5 200 100; drag 0.3 0.5; release 0.3 0.5");
	EXPECT_EQ(view->gestureState, kaLevelEditorWindow::GESTURE_IDLE);
	EXPECT_EQ(gui.GetDesktop()->GetCaptureChild(), nullptr);
	// A release after it ends nothing more.
	Send(K_MOUSE2, false, 160, 150);
	EXPECT_EQ(session.Calls(), "press 2 2 0.25 0.5 200 100; drag 0.3 0.5; release 0.3 0.5");
	// Without the capture, a gesture still under way is cancelled, not committed.
	session.calls.clear();
	// Set by hand to get a gesture with no capture behind it. Activating the window then cancels
	// it, and no release is sent.
	view->gestureState = kaLevelEditorWindow::GESTURE_VIEW;
	view->Activate(true, act);
	EXPECT_EQ(session.Calls(), "cancel");
}

TEST_F(LevelEditorWindowTest, SplittersResizeTheirPanes) {
	Load("editorViewDef left { rect 100, 100, 10, 200 splitter 1 } editorViewDef bottom { rect 100, 300, 200, 10 "
	     "splitter 3 }");
	// The record is not emptied after this draw, so the expected string below also shows that a
	// splitter draws no view.
	Draw();
	Send(K_MOUSE1, true, 105, 150);
	// A vertical bar counts only movement across: 105 to 115 is 10, and the 10 down is ignored.
	// The next step is measured from the last point and not from the press, so 115 to 112 is -3.
	Move(115, 160);
	Move(112, 100);
	Send(K_MOUSE1, false, 112, 100);
	// The button is up by now, so this must not resize anything.
	Move(130, 100);
	Send(K_MOUSE1, true, 150, 305);
	// The third pane's splitter counts only movement down, 305 to 320.
	Move(150, 320);
	Send(K_MOUSE1, false, 150, 320);
	// This press lies below both splitters, so the move after it has nothing to drag.
	Send(K_MOUSE1, true, 150, 500);
	Move(150, 520);
	EXPECT_EQ(session.Calls(), "resize 1 10; resize 1 -3; resize 3 15");
}

TEST_F(LevelEditorWindowTest, MeasuresOnlyUnboundLabels) {
	gui.SetStateString("title", "Bound title");
	// One window for each case of the walk: a text bound to a state key is skipped, a hidden
	// window is skipped with its child, and the editor view's own text is skipped while its
	// children are still measured.
	Load("windowDef bound { rect 0, 0, 60, 20 text \"gui::title\" textscale 0.25 noWrap 1 } "
	     "windowDef plain { rect 0, 30, 62, 20 text \"0123456789012345678901234\" textscale 0.25 noWrap 1 } "
	     "windowDef hidden { rect 0, 60, 60, 20 visible 0 text \"0123456789\" windowDef inner { rect 0, 0, 10, 10 "
	     "text \"inside\" } } "
	     "editorViewDef view { rect 0, 90, 60, 20 text \"0123456789\" "
	     "windowDef nested { rect 0, 0, 62, 20 text \"0123456789012345678901234\" textscale 0.25 noWrap 1 } windowDef wrapped { rect 0, 30, 60, 60 text \"0123456789\" textscale 0.25 } }");
	// The measuring below works on the rectangles as this draw leaves them.
	Draw();
	std::vector<std::string> reports;
	kaLevelEditorWindow::MeasureLabels(gui.GetDesktop(), [&](const char *name, const char *text, float needed,
	                                                          float available) {
		reports.push_back(std::string(name) + " '" + text + "' " + RecordingSession::Num(needed) + " " +
		                  RecordingSession::Num(available));
	});
	ASSERT_EQ(reports.size(), 3u) << reports[0] << " / " << reports[1] << " / " << reports[2];
	// 25 glyphs of 4 units in a text rectangle one unit inside each edge: 100 units in 60.
	EXPECT_EQ(reports[0], "plain '0123456789012345678901234' 100 60");
	EXPECT_EQ(reports[1], "nested '0123456789012345678901234' 100 60");
	// Ten glyphs of 4 would need 40 across, so 12 is not a width: a label that may wrap is
	// measured by its height, here against the 58 left of 60.
	EXPECT_EQ(reports[2], "wrapped '0123456789' 12 58");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
