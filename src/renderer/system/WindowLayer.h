#pragma once

#include <cstdint>

#include "platform/RenderWindowServices.h"

// The renderer's window layer: the OpenGL window and context. In velmor-client it belongs to the
// renderer module and sits on the platform's window services; velmor-ded's bodies create nothing
// and answer as a device that is always there, so the calling code takes its deviceless path.
typedef void (*GLExtension_t)();

// Whether the requested window exists.
bool GLimp_Init(glimpParms_t parms);
bool GLimp_SetScreenParms(glimpParms_t parms);
// Whether the context is current.
bool GLimp_EnsureActiveContext(const char *reason);
GLExtension_t GLimp_ExtensionPointer(const char *name);
bool GLimp_UseNativeGammaRamps();
void GLimp_Shutdown();
// Keeps the window system itself up across a shutdown and the next GLimp_Init, so that a device
// restart never has to start it again (which can fail on X11 and leave the retry's full screen).
// Whether a hold was taken; each taken hold is released once.
bool GLimp_HoldWindowSystem();
void GLimp_ReleaseWindowSystem();
void GLimp_SwapBuffers();
// Three 256-entry ramps.
void GLimp_SetGamma(const uint16_t red[256], const uint16_t green[256], const uint16_t blue[256]);
void GLimp_EnableLogging(bool enable);
void GLimp_ActivateContext();
void GLimp_DeactivateContext();
