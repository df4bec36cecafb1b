// AVI capture: the game or a demo run at a fixed step per drawn frame, counted as video frames,
// with the encoder's parameter file written at the end.

#include "engine/session/SessionLocal.h"
#include "engine/session/SessionRenderDemo.h"

// STUB(issue59-avi)
void kaSessionLocal::BeginAVICapture(const char *) {}
void kaSessionLocal::EndAVICapture() {
	aviCaptureMode = false;
}
void kaSessionLocal::AVIGame(const char *) {}
void kaSessionLocal::AVIRenderDemo(const char *) {}
void kaSessionLocal::AVICmdDemo(const char *) {}
void Session_AviDemo_f(const kaCmdArgs &) {}
void Session_AviGame_f(const kaCmdArgs &) {}
void Session_AviCmdDemo_f(const kaCmdArgs &) {}
