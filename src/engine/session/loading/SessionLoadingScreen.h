#pragma once

// Tests put in a scripted clock for the loading screen's minimum display and first-frame warm-up;
// null puts the platform's back.
void Session_OverrideLoadingScreenClock(int (*milliseconds)());
