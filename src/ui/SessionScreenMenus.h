#pragma once

// UI_IsRetainedPath and UI_RunTimeEvents, which the screen's layers use, are the manager's.
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"
