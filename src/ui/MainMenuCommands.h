#pragma once

class kaUserInterface;

// The main menu's command handler: the command text a main-menu GUI event returned.
const char *HandleMainMenuCommands(const char *command);

// The same, for the menu given (the main menu): "bind KEY COMMAND" and "clearBind COMMAND" change
// the key bindings and refresh the menu's key names; "startMap [MAP]" starts a new game with the
// menu's options and leaves the menu when it is the active one; "close" goes back to the running
// map; "play [CHANNEL] SOUND" plays a sound on the menus' sound world; "sound" restarts the sound
// output; "quit" quits; other commands are not handled yet.
void RunMainMenuCommands(kaUserInterface *menu, const char *command);

// A new-game option of the GUI: its window's presentation value, the state's presentation value,
// or the state integers of the same keys, the first that exists; the fallback otherwise.
int MainMenuGetNewGameOption(kaUserInterface *gui, const char *windowKey, const char *stateKey, int fallback);
// Skill (0 to 4) and turbo mode from the GUI into "g_skill" and "g_turboMode".
void MainMenuApplyNewGameOptions(kaUserInterface *gui);
