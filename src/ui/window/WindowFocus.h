#pragma once

#include "lib/containers/List.h"

class kaWindow;

// Keyboard and pad focus of the legacy GUI windows, for event dispatch.

// Appends the focus candidates of win's subtree to list in navigation order: columns left to
// right, rows top to bottom within a column, left to right within a row.
void CollectFocusWindows(kaWindow *win, kaList<kaWindow *> &list);
// Moves the GUI's focus one candidate forward (direction > 0) or back (direction < 0), wrapping
// around; with hover the windows left and entered also play their mouse-exit and mouse-enter scripts.
void NavigateFocus(kaWindow *win, int direction, bool hover);
// Whether win keeps key for itself instead of letting it move the focus.
bool WindowConsumesDirectionalNavigation(kaWindow *win, int key);
