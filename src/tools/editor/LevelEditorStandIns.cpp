/*
 * Forwards the level editor's view calls to one session object held behind a file-wide pointer.
 * While that pointer is null, as it is at the start, the drawing, mouse, key and resize calls do
 * nothing and input reads as disabled, so callers need no check of their own.
 */
#include "tools/editor/LevelEditorStandIns.h"

namespace {

// Borrowed, not owned: nothing here deletes it, so whoever installs a session must take it out
// before destroying it.
kaLevelEditorViewSession *viewSession = nullptr;

} // namespace

kaLevelEditorViewSession *LevelEditor_SetViewSession(kaLevelEditorViewSession *session) {
	// The old pointer is handed back so that a caller can put it back later; passing null removes
	// the session.
	kaLevelEditorViewSession *previous = viewSession;
	viewSession = session;
	return previous;
}

bool LevelEditor_UIInputEnabled() {
	return viewSession != nullptr && viewSession->UIInputEnabled();
}

void LevelEditor_DrawView(kaDeviceContext *dc, const kaRectangle &rect, int time, int viewMode) {
	if (viewSession != nullptr) {
		viewSession->DrawView(dc, rect, time, viewMode);
	}
}

void LevelEditor_ViewPress(int viewMode, int button, float nx, float ny, float width, float height, bool shiftDown,
                           bool controlDown) {
	if (viewSession != nullptr) {
		viewSession->ViewPress(viewMode, button, nx, ny, width, height, shiftDown, controlDown);
	}
}

void LevelEditor_ViewDrag(float nx, float ny) {
	if (viewSession != nullptr) {
		viewSession->ViewDrag(nx, ny);
	}
}

void LevelEditor_ViewRelease(float nx, float ny) {
	if (viewSession != nullptr) {
		viewSession->ViewRelease(nx, ny);
	}
}

void LevelEditor_ViewCancel() {
	if (viewSession != nullptr) {
		viewSession->ViewCancel();
	}
}

void LevelEditor_ViewWheel(int viewMode, float nx, float ny, float width, float height, int direction) {
	if (viewSession != nullptr) {
		viewSession->ViewWheel(viewMode, nx, ny, width, height, direction);
	}
}

void LevelEditor_ViewKey(int viewMode, int key) {
	if (viewSession != nullptr) {
		viewSession->ViewKey(viewMode, key);
	}
}

void LevelEditor_ResizePane(int kind, float amount) {
	if (viewSession != nullptr) {
		viewSession->ResizePane(kind, amount);
	}
}
