#pragma once

class kaDeviceContext;
class kaRectangle;

// The map editor session's view services. The session is not built yet: input is never enabled
// and every view call does nothing. A test may put a session of its own behind the calls.
class kaLevelEditorViewSession {
public:
	virtual ~kaLevelEditorViewSession() = default;
	virtual bool UIInputEnabled() = 0;
	virtual void DrawView(kaDeviceContext *dc, const kaRectangle &rect, int time, int viewMode) = 0;
	virtual void ViewPress(int viewMode, int button, float nx, float ny, float width, float height, bool shiftDown,
	                       bool controlDown) = 0;
	virtual void ViewDrag(float nx, float ny) = 0;
	virtual void ViewRelease(float nx, float ny) = 0;
	virtual void ViewCancel() = 0;
	virtual void ViewWheel(int viewMode, float nx, float ny, float width, float height, int direction) = 0;
	virtual void ViewKey(int viewMode, int key) = 0;
	virtual void ResizePane(int kind, float amount) = 0;
};

// Null until the editor session exists; the previous session is returned.
kaLevelEditorViewSession *LevelEditor_SetViewSession(kaLevelEditorViewSession *session);

bool LevelEditor_UIInputEnabled();
void LevelEditor_DrawView(kaDeviceContext *dc, const kaRectangle &rect, int time, int viewMode);
void LevelEditor_ViewPress(int viewMode, int button, float nx, float ny, float width, float height, bool shiftDown,
                           bool controlDown);
void LevelEditor_ViewDrag(float nx, float ny);
void LevelEditor_ViewRelease(float nx, float ny);
void LevelEditor_ViewCancel();
void LevelEditor_ViewWheel(int viewMode, float nx, float ny, float width, float height, int direction);
void LevelEditor_ViewKey(int viewMode, int key);
void LevelEditor_ResizePane(int kind, float amount);
