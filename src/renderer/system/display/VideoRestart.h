#pragma once

// Video restarts: the console's vid_restart (full or partial), and the strict, recoverable
// operations the settings services drive through the renderer module (a full device restart, the
// first display, an in-place display transition). The strict operations check the request before
// anything changes, never stop the engine, and leave one sentence in the caller's detail buffer on
// failure. Main thread only.

#include "lib/strings/Str.h"
#include "platform/RenderWindowServices.h"

class kaCmdArgs;

// Thrown by any step of a strict operation to reject it; the operation catches it.
struct rendererRestartFailure_t {
	kaStr reason;
};

// A strict operation is running; bring-up and the window layer take the request from it.
extern bool r_recoverableRendererRestart;
// The running operation wants the windowed size.
extern bool r_forceWindowRendererRestart;
// The running operation's request, or null.
extern const renderWindowRequest_s *r_recoverableWindowRequest;

bool R_IsRecoverableRendererRestart();
bool R_ForceWindowForRendererRestart();
const renderWindowRequest_s *R_GetRecoverableWindowRequest();
// Throws rendererRestartFailure_t while a strict operation runs; nothing otherwise.
void R_RejectRecoverableRendererRestart(const char *reason);

// The request checks the strict operations share; null when the request passes, else the sentence.
const char *R_CheckDisplayRequest(const renderWindowRequest_s &request);

void R_PerformFullVidRestart(bool forceWindowed);
void R_VidRestart_f(const kaCmdArgs &args);

bool R_TryFullVidRestart(const renderWindowRequest_s *request, char *detail, int detailSize);
bool R_TryFullVidRestartForImagePolicy(const renderWindowRequest_s *request, char *detail, int detailSize);
bool R_TryInitializeDisplay(const renderWindowRequest_s *request, char *detail, int detailSize);
bool R_TryDisplayTransition(const renderWindowRequest_s *request, char *detail, int detailSize);
