#pragma once

struct sysEvent_s;

// The drop-down console: scroll-back of everything printed, notify lines, the input line and its
// history. Reached through `console`, which points at the one static object from program start.
class kaConsole {
public:
	virtual ~kaConsole() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	virtual void LoadGraphics() = 0;
	// True when the event was consumed.
	virtual bool ProcessEvent(const sysEvent_s *event, bool force) = 0;
	virtual bool Active() = 0;
	virtual void ClearNotifyLines() = 0;
	virtual void Close() = 0;
	virtual void SetProcFileOutOfDate(bool outOfDate) = 0;
	virtual void SetAASFileOutOfDate(bool outOfDate) = 0;
	virtual void SetMousePosition(float x, float y) = 0;
	virtual void Draw(bool forceFullScreen) = 0;
	virtual void Print(const char *text) = 0;
	// While set, frames are drawn without the console's panel, notify lines and pointer, its state
	// untouched: a capture shows the game, and the console is as the player left it afterwards.
	virtual void SetHiddenForCapture(bool) {}
};

extern kaConsole *console;

namespace velmor {
// The platform's native input routing holds keys back from the game while the console is open.
bool Console_BlocksNativeInput();
} // namespace velmor
