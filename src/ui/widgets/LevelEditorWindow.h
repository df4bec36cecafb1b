#pragma once

#include <functional>

#include "ui/window/Window.h"

/*
	A window of the map editor's workspace ("editorViewDef"): a view, which draws a map view and
	turns pointer and keys into the editor session's view gestures, or a splitter, which resizes a
	docked pane while dragged. The parser makes it without a device context and gives it one with
	SetDC; the editor state lives in the session, never here.
*/
class kaLevelEditorWindow : public kaWindow {
public:
	explicit kaLevelEditorWindow(kaUserInterfaceLocal *gui);
	~kaLevelEditorWindow() override;

	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void PostParse() override;
	void Activate(bool activate, kaStr &act) override;
	void LoseCapture() override;
	void Draw(int time, float x, float y) override;
	const char *RouteMouseCoords(float xd, float yd) override;
	bool ParseInternalVar(const char *name, kaParser *src) override;

	// The pointer relative to the draw rectangle, 0 on an axis without extent; not clamped.
	void Normalized(float &nx, float &ny) const;

	using labelReport_t = std::function<void(const char *name, const char *text, float needed, float available)>;
	// Reports every visible, unbound label below window with the size its text needs and has.
	static void MeasureLabels(kaWindow *window, const labelReport_t &report);

	enum { GESTURE_IDLE = 0, GESTURE_SPLITTER = 1, GESTURE_VIEW = 2 };

	// 0 a view; 1 to 3 the splitter of that docked pane.
	int splitterKind = 0;
	// The view a view window shows; -1 follows the editor session's mode.
	int viewMode = -1;
	int gestureState = GESTURE_IDLE;
	float lastPointerX = 0.0f;
	float lastPointerY = 0.0f;
};
