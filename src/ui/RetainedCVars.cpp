// The switches of the retained interface that the session's screens read.

#include "ui/RetainedCVars.h"

// Defines the console variables that choose and tune the retained interface; other files reach
// them through the extern declarations in the header. Only this one is on by default, and it is an
// integer where the others are booleans.
kaCVar ui_retained("ui_retained", "1", CVAR_GUI | CVAR_INTEGER | CVAR_ARCHIVE,
                   "use the retained interface by default; 0 selects the stock interface");
kaCVar ui_retainedMultiplayer("ui_retainedMultiplayer", "0", CVAR_GUI | CVAR_BOOL | CVAR_NOCHEAT,
                              "use the in-development retained multiplayer menu card, which ui_retained includes "
                              "only once all its pages are built");
kaCVar ui_retainedReducedMotion("ui_retainedReducedMotion", "0", CVAR_GUI | CVAR_BOOL | CVAR_ARCHIVE,
                                "reduce decorative motion in the retained UI preview");
// UI_UpdateCampaignDetailTransition reads this to print a line at each handover from a campaign
// detail page.
kaCVar ui_retainedTrace("ui_retainedTrace", "0", CVAR_GUI | CVAR_BOOL | CVAR_NOCHEAT,
                        "trace retained event commits and typed application dispatch for semantic validation");
kaCVar ui_autoJoin("ui_autoJoin", "0", CVAR_GUI | CVAR_BOOL | CVAR_ARCHIVE,
                   "join a multiplayer match at once instead of waiting on the welcome card");
