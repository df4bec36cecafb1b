// Render-demo playback: the stream fed to the game render world and sound world frame by frame,
// paced by a play clock against the recorded frame times, level by level.

#include "engine/session/SessionLocal.h"
#include "engine/session/SessionRenderDemo.h"

// STUB(issue59-play)
bool DemoReadRenderSessionInfo(const char *, demoRenderSessionInfo_t &) {
	return false;
}
bool Session_RenderDemoContentMatches(const char *, kaStr &reason) {
	reason.Empty();
	return true;
}
void kaSessionLocal::StartPlayingRenderDemo(kaStr) {}
void kaSessionLocal::AdvanceRenderDemo(bool) {}
void kaSessionLocal::StopPlayingRenderDemo() {
	playbackDemo = nullptr;
}
void kaSessionLocal::TimeRenderDemo(const char *, bool) {}
void kaSessionLocal::ResetRenderDemoPlaybackSession() {}
bool kaSessionLocal::ProcessRenderDemoSessionRecord(bool &finished) {
	finished = false;
	return false;
}
bool kaSessionLocal::CompleteRenderDemoFrame() {
	return false;
}
int kaSessionLocal::RenderDemoFramesToMS(int) {
	return 0;
}
int kaSessionLocal::RenderDemoCurrentTimeMS() {
	return 0;
}
double kaSessionLocal::RenderDemoCaptureStepUS() {
	return 0.0;
}
double kaSessionLocal::RenderDemoPlaybackElapsedUS() {
	return 0.0;
}
void kaSessionLocal::SyncRenderDemoPlayClock() {}
void kaSessionLocal::CloseRenderDemoLevelLoad() {}
void Session_PlayDemo_f(const kaCmdArgs &) {}
void Session_TimeDemo_f(const kaCmdArgs &) {}
void Session_TimeDemoQuit_f(const kaCmdArgs &) {}
