// The session's menu operations in their least form: one foreground GUI and one test GUI, retained
// documents only as loaded pages, and no message boxes anyone could answer. The dedicated server
// never shows a GUI.

#include "engine/files/FileSystem.h"
#include "engine/input/KeyCodes.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "platform/NativeInput.h"
#include "sound/SoundSystem.h"
#include "ui/MainMenuCommands.h"
#include "ui/RetainedCVars.h"
#include "ui/SessionCampaignMenus.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"
#include "ui/retained/RetainedUI.h"

namespace {

// Where input goes depends on these two GUIs, so every change of either is a native-input
// transition.
void ChangeGui(kaUserInterface *&slot, kaUserInterface *gui) {
	if (slot != gui) {
		velmor::NativeInputBeforeSessionChange();
		slot = gui;
	}
}

} // namespace

bool kaSessionLocal::IsMultiplayer() {
	return kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive();
}

bool kaSessionLocal::IsGUIActive() const {
	return foregroundGui != nullptr || testGui != nullptr || RetainedUI_IsOpen();
}

kaUserInterface *kaSessionLocal::GetActiveGUI() const {
	return testGui != nullptr ? testGui : foregroundGui;
}

bool kaSessionLocal::IsMainMenuIntroPlaying() const {
	return mainMenuIntroPlaying;
}

void kaSessionLocal::StartMenu(bool) {
	if (mainMenuGui != nullptr) {
		// The game holds still under the menu, which is heard instead.
		if (foregroundGui != mainMenuGui) {
			if (gameSoundWorld != nullptr && !gameSoundWorld->IsPaused()) {
				gameSoundWorld->Pause();
			}
			SetPlayingSoundWorld(menuSoundWorld);
		}
		SetGUI(mainMenuGui, HandleMainMenuCommands);
		// The bind fields show the keys as they are now, and the lists read what the scripts and
		// the session put in the state.
		mainMenuGui->SetKeyBindingNames();
		// Over a running map the menu's first item goes back to it.
		mainMenuGui->SetStateString("playText", mapRunning ? "Resume" : "Play");
		// What the menu covers, for its scripts: 0 no map, 1 a single-player map, 2 a multiplayer one.
		const int inGame = !mapRunning ? 0 : IsMultiplayer() ? 2 : 1;
		mainMenuGui->SetStateInt("inGame", inGame);
		mainMenuGui->SetStateInt("ingame", inGame);
		mainMenuGui->StateChanged(com_frameTime);
	}
}

void kaSessionLocal::SetGUI(kaUserInterface *gui, HandleGuiCommand_t handle) {
	ChangeGui(foregroundGui, gui);
	foregroundGuiHandler = handle;
}

void kaSessionLocal::GuiFrameEvents() {
	UpdateRetainedLoadingHold();
	PrecacheRetainedLevelshots(false, true);
	UI_UpdateCampaignDetailTransition(this);
	UpdatePendingCampaignRemount();
}

const char *kaSessionLocal::MessageBox(msgBoxType_t, const char *, const char *, bool, const char *, const char *,
                                       bool) {
	// No message box can be shown yet. A waiting box must not spin either: nothing could ever
	// answer it, so it reports that it was stopped.
	return nullptr;
}

void kaSessionLocal::StopBox() {}

void kaSessionLocal::DownloadProgressBox(backgroundDownload_s *download, const char *, int, int) {
	if (download == nullptr) {
		return;
	}
	// The reduced frame keeps the network and the console alive while the file system works.
	while (!download->completed.load(std::memory_order_acquire)) {
		common->GUIFrame(false, true);
	}
}

void kaSessionLocal::ExitMenu() {
	const char *name = foregroundGui != nullptr && foregroundGui->Name() != nullptr ? foregroundGui->Name() : "";
	const bool arenaPause = kaStr::Icmp(name, "guis/arena_pause.gui") == 0;
	SetGUI(nullptr, nullptr);
	SetPlayingSoundWorld(gameSoundWorld);
	// The arena's pause keeps its game still when it closes.
	if (!arenaPause && gameSoundWorld != nullptr && gameSoundWorld->IsPaused()) {
		gameSoundWorld->UnPause();
	}
}

bool kaSessionLocal::MenuEvent(const sysEvent_s *event) {
	if (foregroundGui == nullptr || event == nullptr) {
		return false;
	}
	// Escape leaves the main menu for the map it covers; without a map the menu is all there is.
	if (foregroundGui == mainMenuGui && mapRunning && event->evType == SE_KEY && event->evValue == K_ESCAPE &&
	    event->evValue2 != 0) {
		ExitMenu();
		return true;
	}
	const char *command = foregroundGui->HandleEvent(event, com_frameTime, nullptr);
	if (command != nullptr && command[0] != '\0') {
		// The demo menu is made active from several places; its commands always reach the menu.
		if (foregroundGui == demoMenuGUI) {
			HandleDemoMenuCommand(command);
		} else if (foregroundGuiHandler != nullptr) {
			foregroundGuiHandler(command);
		}
	}
	// A foreground GUI holds the input, whether or not it answered.
	return true;
}

void kaSessionLocal::OpenRestartMenu() {
	SetGUI(restartMenuGui, nullptr);
}

// The test GUI is a copy of its own, so releasing it never takes a GUI another screen shows.
void kaSessionLocal::TestGUI(const char *path) {
	kaUserInterface *gui = nullptr;
	if (path != nullptr && path[0] != '\0') {
		if (uiManager == nullptr) {
			return;
		}
		gui = uiManager->FindGui(path, true, true, false);
		if (gui == nullptr) {
			return;
		}
	}
	kaUserInterface *previous = testGui;
	ChangeGui(testGui, nullptr);
	if (previous != nullptr && previous != foregroundGui) {
		previous->Activate(false, com_frameTime);
		Session_PumpApplicationActions(previous, this);
		if (uiManager != nullptr) {
			uiManager->DeAlloc(previous);
		}
	}
	if (gui != nullptr) {
		ChangeGui(testGui, gui);
		gui->Activate(true, com_frameTime);
		Session_PumpApplicationActions(gui, this);
	}
}

// The least form: the document is loaded through the interface manager, and one that cannot be is
// remembered so the stock screen is used from then on without asking again.
kaUserInterface *kaSessionLocal::FindRetainedGui(const char *path, bool unique, bool) {
	if (path == nullptr || path[0] == '\0' || uiManager == nullptr || Com_IsDedicatedServer() ||
	    ui_retained.GetInteger() == 0) {
		return nullptr;
	}
	for (const kaStr &failed : retainedFailedPages) {
		if (kaStr::Cmp(failed.c_str(), path) == 0) {
			return nullptr;
		}
	}
	kaUserInterface *gui = uiManager->FindGui(path, true, unique, false);
	if (gui == nullptr) {
		common->DPrintf("retained UI: '%s' could not be loaded; the stock screen presents instead\n", path);
		retainedFailedPages.Append(path);
	}
	return gui;
}

bool kaSessionLocal::RetainedPageActive() const {
	return RetainedUI_IsOpen();
}

// Only the stock box exists: without one loaded, the GUI in front serves as the box.
void kaSessionLocal::SelectMessageBox(bool) {
	if (messageGui == nullptr) {
		messageGui = GetActiveGUI();
	}
	ChangeGui(foregroundGui, messageGui);
}

void kaSessionLocal::RetireRetainedMultiplayer(bool) {
	if (cvarSystem != nullptr) {
		cvarSystem->SetCVarBool("s_voiceChatTest", false);
	}
}

void kaSessionLocal::PrefetchRetainedScreens() {}
void kaSessionLocal::PrefetchRetainedNextPages() {}
void kaSessionLocal::WarmRetainedPages() {}
void kaSessionLocal::PreloadRetainedScreens() {}
void kaSessionLocal::PrimeMainMenuGuiResources() {}
