/*
 * Answers the window-layer calls without touching a window or GL: set-up and context calls report
 * success, extension lookups give null, native gamma ramps and the window-system hold are refused,
 * and the rest do nothing.
 */
#include "renderer/system/WindowLayer.h"

// The dedicated server has no window and no context.

bool GLimp_Init(glimpParms_t) {
	return true;
}

bool GLimp_SetScreenParms(glimpParms_t) {
	return true;
}

bool GLimp_EnsureActiveContext(const char *) {
	return true;
}

GLExtension_t GLimp_ExtensionPointer(const char *) {
	return nullptr;
}

bool GLimp_UseNativeGammaRamps() {
	return false;
}

void GLimp_Shutdown() {}

bool GLimp_HoldWindowSystem() {
	return false;
}

void GLimp_ReleaseWindowSystem() {}

void GLimp_SetGamma(const uint16_t *, const uint16_t *, const uint16_t *) {}

void GLimp_EnableLogging(bool) {}

void GLimp_ActivateContext() {}

void GLimp_DeactivateContext() {}
