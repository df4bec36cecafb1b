#pragma once

#include "lib/strings/Str.h"

// The per-platform configuration file that game start-up executes between the engine defaults
// and the user's configuration; empty when the profile has none. The name is reduced to
// letters, digits, '-' and '_' first, so blanks, punctuation and case do not matter and
// nothing from the setting can reach the path.
kaStr Common_BuildPlatformProfileConfigName(const char *profileName);
