#pragma once

// The programs' common run: start the engine on the command line's words (argv[0] is the program),
// then run frames until a quit ends the process. afterInit runs once the engine has started,
// beforeFrame before every frame; either may be null.
[[noreturn]] void Com_RunProgram(int argc, char **argv, void (*afterInit)() = nullptr,
                                 void (*beforeFrame)() = nullptr);
