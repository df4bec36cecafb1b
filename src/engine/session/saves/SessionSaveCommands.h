#pragma once

// The save-game console commands and the small save-slot helpers the menus share.

#include "lib/strings/Str.h"

class kaCmdArgs;

// saveGame [quick | checkPoint | name]
void Session_SaveGame_f(const kaCmdArgs &args);
// testAutoSave <slot>: developer only; prints "TEST_AUTOSAVE slot=<slot> saved=<0|1>".
void Session_TestAutoSave_f(const kaCmdArgs &args);
// loadGame [quick | name]
void Session_LoadGame_f(const kaCmdArgs &args);

// True when the map belongs to the campaign that is not mounted, so its saves stay hidden.
bool Session_SaveMapFromOtherCampaign(const char *map);
// "H:MM:SS"; a negative count reads as none.
kaStr Session_RetainedPlayTime(int seconds);

// Tests see what the commands ask of the session instead of saving or loading; null restores it.
void Session_OverrideSaveCommands(bool (*save)(const char *name, int kind), bool (*load)(const char *name));
