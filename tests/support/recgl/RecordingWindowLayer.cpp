#include "renderer/system/WindowLayer.h"
#include "support/recgl/RecordingGL.h"

// The server's window layer, with the swap recorded in the call list, in order with the GL calls
// around it.
void GLimp_SwapBuffers() {
	recGL::Append("GLimp_SwapBuffers", {});
}
