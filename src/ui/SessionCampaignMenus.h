#pragma once

#include "engine/cvars/CVar.h"
#include "lib/strings/Str.h"

class kaSessionLocal;
class kaUserInterface;

// ---- menu services the campaign pages use, in their least form ----
// Sets the state key to the picture and, for a non-empty path, precaches it.
void Session_PublishSummaryShot(kaSessionLocal *session, kaUserInterface *page, const char *stateKey,
                                const char *picturePath, const char *alternativeName);
// True when the save's description file was read.
bool Session_MenuReadSaveDescription(const char *saveName, kaStr &description);
// The picture to show for a save.
kaStr Session_RetainedSaveShot(const char *saveName, const char *description, bool descriptionRead,
                               const char *fallback);
// The session's callback for the manager's pump: runs one command of a GUI as its application
// actions, hands the session the requests they raised, and closes the page when they ask; a command
// the GUI does not handle goes to its legacy menu handler.
void Session_DispatchApplicationCommand(kaUserInterface *gui, const char *command, void *session);
// Runs the page's pending application actions through the session's command dispatch.
void Session_PumpApplicationActions(kaUserInterface *page, kaSessionLocal *session);
// The retained view is open over the game.
bool UI_RetainedViewOpen();
// The pause pages choose their family again after the mounted campaign changed.
void UI_ForgetRetainedPauseFamily(kaSessionLocal *session);

extern kaCVar com_campaignRemount;
extern kaCVar com_campaignSwitchExec;
