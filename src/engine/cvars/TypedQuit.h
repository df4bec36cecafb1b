#pragma once

// True for "quit" or "exit" alone on a line (a leading slash allowed), as a person types it: such a
// line ends the program at once instead of waiting behind what the command buffer holds.
bool Cmd_IsLoneQuit(const char *text);
