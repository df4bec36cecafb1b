#include "engine/session/Session.h"

kaSession *session = nullptr;

// No save is ever written before the session exists.
void Session_FinishPendingSave() {}

void velMor_RecordMultiplayerFramePacing() {}

// No frames are paced before the session exists, so there is nothing to report.
void velMor_PrintFramePacingSnapshot(const char *) {}
