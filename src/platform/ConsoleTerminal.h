#pragma once

// True when the console's input is a terminal, so its lines are typed by a person rather than
// piped in as a script whose order must hold.
bool Sys_ConsoleInputIsTerminal();
