#include "renderer/system/WindowLayer.h"
#include "support/recgl/RecordingGL.h"

// The window layer of the programs that link the recording GL: no window, as on the server, but the
// swap is recorded in the call list, in order with the GL calls around it.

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

void GLimp_SwapBuffers() {
	recGL::Append("GLimp_SwapBuffers", {});
}

void GLimp_SetGamma(const uint16_t *, const uint16_t *, const uint16_t *) {}

void GLimp_EnableLogging(bool) {}

void GLimp_ActivateContext() {}

void GLimp_DeactivateContext() {}
