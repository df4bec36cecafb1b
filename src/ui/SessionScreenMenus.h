#pragma once

class kaUserInterface;

// A retained document rather than a stock ".gui" script: its path ends in ".rui".
bool UI_IsRetainedPath(const char *path);
// Runs the interface's timed events up to the time without drawing it; stock interfaces have no
// timeline to run yet.
void UI_RunTimeEvents(kaUserInterface *gui, int time);
