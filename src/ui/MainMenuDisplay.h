#pragma once

class kaUserInterface;

// The main menu's display list. Without a system display list (the dedicated server) it offers the
// one localized "no display" entry.
void PopulateMainMenuDisplayChoices(kaUserInterface *gui);
// The main menu's video-option GUI variables.
void SetMainMenuVideoGuiVars(kaUserInterface *gui);
