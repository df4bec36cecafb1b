#pragma once

#include "engine/cvars/CVar.h"

// The switches of the retained interface that the session's screens read.
extern kaCVar ui_retained;
extern kaCVar ui_retainedMultiplayer;
extern kaCVar ui_retainedReducedMotion;
extern kaCVar ui_retainedTrace;
extern kaCVar ui_autoJoin;
