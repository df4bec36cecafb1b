#pragma once

#include <cstdlib>

#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"

struct sysEvent_s;

// One interface as the engine's own screens drive it: a stock script interface or a retained
// document. Both take their texts and flags as named state and are told when it changed.
class kaUserInterface {
public:
	virtual ~kaUserInterface() {}
	virtual void SetStateString(const char *key, const char *value) = 0;
	virtual void SetStateInt(const char *key, int value) = 0;
	virtual void SetStateBool(const char *key, bool value) = 0;
	virtual void SetStateFloat(const char * /*key*/, float /*value*/) {}
	// The state variable read as a number, or the default text read so when it is not set.
	virtual float GetStateFloat(const char * /*key*/, const char *defaultValue = "0") const {
		return static_cast<float>(atof(defaultValue));
	}
	// The state changed at the time (milliseconds); with redraw it is drawn again at once.
	virtual void StateChanged(int time, bool redraw = false) = 0;
	// Raises the interface's own event of that name.
	virtual void HandleNamedEvent(const char *name) = 0;
	// The path it was loaded from.
	virtual const char *Name() const { return ""; }
	// Gives the interface an input event at the time; the command text it returns, empty for none.
	virtual const char *HandleEvent(const sysEvent_s * /*event*/, int /*time*/, bool * /*updateVisuals*/ = nullptr) {
		return "";
	}
	// Activates or deactivates it; the activation's command text, empty for none.
	virtual const char *Activate(bool /*activate*/, int /*time*/) { return ""; }

	// The whole state, every variable the engine or the interface set.
	virtual const kaDict &State() const {
		static const kaDict empty;
		return empty;
	}
	virtual void DeleteStateVar(const char * /*key*/) {}
	// A value the interface presents (such as a retained page's current desktop); false without one.
	virtual bool GetPresentationValue(const char * /*name*/, kaStr & /*value*/) const { return false; }

	// ---- drawing ----
	// Draws it into the current frame at the time; hud draws it as the game's overlay.
	virtual void Redraw(int /*time*/, bool /*hud*/ = false) {}

	// Added last so the earlier slots keep their places.
	// Takes events (a world surface's GUI is pointed at only then).
	virtual bool IsInteractive() const { return false; }
	// The cursor in the interface's own coordinates.
	virtual float CursorX() { return 0.0f; }
	virtual float CursorY() { return 0.0f; }
};

// A list of text entries shown by a list window of a stock interface.
class kaListGUI {
public:
	virtual ~kaListGUI() {}
	// Binds the list to the interface under the name.
	virtual void Config(kaUserInterface *gui, const char *name) = 0;
	// Forgets the interface and the name, and clears the entries.
	virtual void Shutdown() = 0;
	virtual int Num() const = 0;
	// Bound to an interface and a name.
	virtual bool IsConfigured() const { return false; }
	virtual void Clear() {}
	// Adds an entry (tab-separated columns), or replaces the text of the entry with that id.
	virtual void Add(int /*id*/, const char * /*text*/) {}
	// Selects a row; -1 for none.
	virtual void SetSelection(int /*row*/) {}
	// The id of the selected entry, negative when none.
	virtual int GetSelection() const { return -1; }
	// While on, every change is mirrored into the interface's state under the list's name;
	// switching it on publishes the whole list.
	virtual void SetStateChanges(bool /*publish*/) {}
};
