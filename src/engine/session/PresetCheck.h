#pragma once

#include <initializer_list>
#include <string>

#include "engine/presets/PerformancePresetDetect.h"
#include "engine/session/Session.h"

class kaSoundWorld;
class kaUserInterface;

// What the system check's controller asks of the session. The session answers by default; a test
// puts its own in place.
class kaPresetCheckHost {
public:
	virtual ~kaPresetCheckHost() {}
	virtual bool IsMapRunning() = 0;
	virtual kaUserInterface *GetMainMenuGui() = 0;
	// The interface the session shows as its menu, or null.
	virtual kaUserInterface *GetActiveMenu() = 0;
	virtual kaUserInterface *FindRetainedGui(const char *path) = 0;
	virtual kaSoundWorld *GetMenuSoundWorld() = 0;
	virtual void SetPlayingSoundWorld(kaSoundWorld *world) = 0;
	virtual void SetGUI(kaUserInterface *gui, HandleGuiCommand_t handle) = 0;
	virtual void StartMenu(bool playIntro) = 0;
};

// Puts the host in place (null: the session again) and returns the one it replaced.
kaPresetCheckHost *Session_SetPresetCheckHost(kaPresetCheckHost *host);

/*
	The pieces of the system check's screen that do not need a session: the texts it shows and the
	state it hands an interface. The controller itself is behind Session_StartPresetCheck.
*/
namespace velmor {

// One value for a dictionary text's conversion: a number for "%d" or "%i", a text for "%s".
struct PresetCheckArg {
	PresetCheckArg(int value) : number(value) {}
	PresetCheckArg(const char *value) : text(value != nullptr ? value : "") {}
	int number = 0;
	const char *text = nullptr;
};

// The dictionary's text of a key, or the built-in English text when the dictionary has none.
std::string PresetCheckText(const char *key);
// The key's text with the values put in. A dictionary text whose conversions do not fit the
// values is not trusted as a format: the built-in English text is used instead.
std::string PresetCheckFormat(const char *key, std::initializer_list<PresetCheckArg> args);
// A tier's name from the dictionary's list, the table's name where the list has none.
std::string PresetTierName(int tier);
// The GPU name as the screen shows it.
std::string PresetCheckGpuText(const char *name);
// MiB to whole GiB, rounded to nearest and at least 1 for any positive size.
int PresetCheckGiB(int mib);
// Every state key of the screen.
void PresetCheckFillState(kaUserInterface &gui, const PerformancePresetCheck &check, bool retained);

} // namespace velmor
