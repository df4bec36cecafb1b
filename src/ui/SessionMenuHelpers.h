#pragma once

#include "lib/strings/Str.h"

class kaUserInterface;

// The game's in-game multiplayer menu: "guis/mpmain.gui" while the game draws it (its "gameDraw"
// state is a non-zero integer).
bool Session_IsGameMenu(kaUserInterface *gui);

// The active mod ("fs_game", then "fs_game_base"; the base game folders are no mod) ships the file
// in its own folder.
bool Session_ModSuppliesFile(const char *path);

// Two display texts joined through the language's list pattern; only one of them when the other is
// empty, empty when both are.
kaStr Session_RetainedList(const char *first, const char *second);
