// The loading screen: which GUI a map change shows, what it is filled with, how long it stays up
// before blocking work starts, its sounds, and the level's first view drawn once unseen.

#include "engine/framework/Common.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterfaceManager.h"

// A dedicated server without a renderer has no loading screen. Elsewhere, until the loading
// screen's state and backgrounds exist, the map's own loading interface or the generic one is
// loaded, without filling it in.
void kaSessionLocal::LoadLoadingGui(const char *mapName) {
	loadingGui = nullptr;
	if (IsDedicatedServer() || uiManager == nullptr) {
		return;
	}
	kaStr base = mapName != nullptr ? mapName : "";
	base.StripPath();
	base.StripFileExtension();
	const kaStr mapGui = va("guis/map/%s.gui", base.c_str());
	const char *path = "guis/loading/generic.gui";
	if (base.Length() != 0 && mapGui.Length() <= 1024 && uiManager->CheckGui(mapGui.c_str())) {
		path = mapGui.c_str();
	} else if (kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive()) {
		path = "guis/loading/mplevel.gui";
	}
	loadingGui = SelectRetainedLoadingGui(uiManager->FindGui(path, true, false, true), false);
}

void kaSessionLocal::ShowLoadingGui() {}

int kaSessionLocal::WarmFirstGameFrame() {
	return 0;
}

void Session_PlayLoadingScreenSound(const char *shaderName, bool trace) {
	kaSoundWorld *world = soundSystem != nullptr ? soundSystem->GetPlayingSoundWorld() : nullptr;
	if (world != nullptr) {
		world->PlayShaderDirectly(shaderName, 1);
	}
	if (trace) {
		const char *label = "none";
		if (world != nullptr) {
			label = world == sessLocal.frontendSoundWorld ? "menu" : world == sessLocal.gameSoundWorld ? "game" : "other";
		}
		common->Printf("Loading screen sound %s world=%s muted=%d\n", shaderName, label,
		               soundSystem != nullptr && soundSystem->IsMuted() ? 1 : 0);
	}
}
