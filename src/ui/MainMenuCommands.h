#pragma once

class kaUserInterface;

// The main menu's command handler: the command text a main-menu GUI event returned.
const char *HandleMainMenuCommands(const char *command);

// The same, for the menu given: "bind KEY COMMAND" and "clearBind COMMAND" change the key
// bindings and refresh the menu's key names; "play MAP" goes back to the running map or starts
// MAP, "resume" goes back to the running map, "quit" quits; other commands are not handled yet.
void RunMainMenuCommands(kaUserInterface *menu, const char *command);
