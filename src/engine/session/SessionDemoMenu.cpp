// The demo menu and the unified demo controls, which act on whichever of a multi-view demo, a
// render demo or a command demo plays.

#include "engine/framework/CmdSystem.h"
#include "engine/framework/Common.h"
#include "engine/framework/DedicatedServer.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/SessionRenderDemo.h"

// STUB(issue60-menu)
void kaSessionLocal::InitDemoSystem() {
	demoFilter = "all";
	// A dedicated server never gets the command, and ShutdownDemoSystem makes the same test before
	// removing it, so the two conditions have to change together.
	if (!Com_IsDedicatedServer()) {
		cmdSystem->AddCommand("demoRecordStatus", Session_DemoRecordStatus_f, CMD_FL_SYSTEM,
		                      "reports the render-demo recording: its state, file, frames and levels");
	}
}

void kaSessionLocal::ShutdownDemoSystem() {
	// Unlike InitDemoSystem, which needs the command system to be up, this tolerates its being
	// gone already. The library is cleared in either case.
	if (!Com_IsDedicatedServer() && cmdSystem != nullptr) {
		cmdSystem->RemoveCommand("demoRecordStatus");
	}
	demoLibrary.Clear();
}

// Either pointer being set counts as playback, so code that ends a demo must null its pointer or
// the session still reports one as playing.
bool kaSessionLocal::IsDemoPlaybackActive() const {
	return playbackDemo != nullptr || commandDemoFile != nullptr;
}

void kaSessionLocal::StopDemoPlayback() {}
void kaSessionLocal::OpenDemoMenu(bool) {}
void kaSessionLocal::CloseDemoMenu() {}
void kaSessionLocal::UpdateDemoMenuGui() {}
void kaSessionLocal::RefreshDemoLibraryList() {}
bool kaSessionLocal::HandleDemoMenuCommand(const char *) {
	return false;
}
void kaSessionLocal::SetDemoPaused(bool) {}
void kaSessionLocal::ToggleDemoPaused() {}
void kaSessionLocal::SetDemoSpeed(float) {}
bool kaSessionLocal::SkipDemoMS(int) {
	return false;
}
void kaSessionLocal::StepDemo() {}
