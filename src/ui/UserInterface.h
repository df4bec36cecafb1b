#pragma once

// One interface as the engine's own screens drive it: a stock script interface or a retained
// document. Both take their texts and flags as named state and are told when it changed.
class kaUserInterface {
public:
	virtual ~kaUserInterface() {}
	virtual void SetStateString(const char *key, const char *value) = 0;
	virtual void SetStateInt(const char *key, int value) = 0;
	virtual void SetStateBool(const char *key, bool value) = 0;
	// The state changed at the time (milliseconds); with redraw it is drawn again at once.
	virtual void StateChanged(int time, bool redraw = false) = 0;
	// Raises the interface's own event of that name.
	virtual void HandleNamedEvent(const char *name) = 0;
};
