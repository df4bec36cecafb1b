// The menu services the campaign pages use, in their least form until the menus are built.

#include "ui/SessionCampaignMenus.h"

#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/session/SessionLocal.h"
#include "platform/NativeInput.h"
#include "ui/MainMenuCommands.h"
#include "ui/RetainedCVars.h"
#include "ui/SessionPrefetchMenus.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"
#include "ui/retained/RetainedUI.h"

// Connects menu pages to the session. Commands of a page go through
// Session_DispatchApplicationCommand, which runs them as application actions, passes the resulting
// requests to the session and then closes the page if asked. UI_UpdateCampaignDetailTransition is
// meant to be called repeatedly and finishes a timed change of campaign page once its end time is
// reached. The remaining functions supply save texts and pictures, and act on what a game menu
// returned.
kaCVar com_campaignRemount("com_campaignRemount", "1", CVAR_BOOL | CVAR_SYSTEM,
                           "switch between Tharn 4 and The Emberfall in place at the menu; 0 reloads the engine "
                           "for each switch");
kaCVar com_campaignSwitchExec("com_campaignSwitchExec", "", CVAR_SYSTEM,
                              "a cfg executed after each in-place campaign switch, for test harnesses");

namespace {

// Save names come from the listing of one folder; anything that could name another file is refused.
bool PlainSaveName(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	// ".." is refused anywhere in the name, so "a..b" fails as "../a" does, while a single dot as
	// in "a.b" passes.
	const kaStr text = name;
	return text.Find('/') < 0 && text.Find('\\') < 0 && text.Find(':') < 0 && text.Find("..") < 0;
}

} // namespace

void Session_PublishSummaryShot(kaSessionLocal *session, kaUserInterface *page, const char *stateKey,
                                const char *picturePath, const char *alternativeName) {
	if (page == nullptr || stateKey == nullptr) {
		return;
	}
	// A null path is stored as an empty one, so the key does not keep the picture of an earlier
	// summary.
	const char *path = picturePath != nullptr ? picturePath : "";
	page->SetStateString(stateKey, path);
	if (path[0] == '\0') {
		return;
	}
	// Precached now, so the idle queue need not fetch it a second time.
	if (session != nullptr) {
		// Runs backwards so that removing an entry does not shift one that is still to be looked
		// at.
		for (int i = session->levelshotQueue.Num() - 1; i >= 0; i--) {
			const kaSessionLocal::retainedLevelshot_t &entry = session->levelshotQueue[i];
			const bool same = entry.name.Icmp(path) == 0 ||
			                  (alternativeName != nullptr && alternativeName[0] != '\0' &&
			                   entry.name.Icmp(alternativeName) == 0);
			if (same) {
				session->levelshotQueue.RemoveIndex(i);
			}
		}
	}
	UI_RetainedPrecacheImage(path);
}

bool Session_MenuReadSaveDescription(const char *saveName, kaStr &description) {
	// Emptied first, so every failure below leaves an empty text and not the caller's old one.
	description.Empty();
	if (fileSystem == nullptr || !PlainSaveName(saveName)) {
		return false;
	}
	void *buffer = nullptr;
	const int length = fileSystem->ReadFile(va("savegames/%s.txt", saveName), &buffer);
	if (length < 0 || buffer == nullptr) {
		return false;
	}
	// Read as a C string, so it relies on ReadFile ending the buffer with a zero; the buffer may
	// be freed only after this.
	description = static_cast<const char *>(buffer);
	fileSystem->FreeFile(buffer);
	return true;
}

kaStr Session_RetainedSaveShot(const char *saveName, const char *, bool, const char *fallback) {
	if (fileSystem != nullptr && PlainSaveName(saveName)) {
		const kaStr preview = va("savegames/%s.tga", saveName);
		// Asked for the length alone, without a buffer; a result of zero or less leads to the
		// fallback picture.
		if (fileSystem->ReadFile(preview.c_str(), nullptr) > 0) {
			return preview;
		}
	}
	return fallback != nullptr ? fallback : "";
}

// A page that keeps raising session requests for one command cannot hold the frame.
static const int SESSION_REQUESTS_PER_COMMAND = 256;

void Session_DispatchApplicationCommand(kaUserInterface *gui, const char *command, void *userData) {
	kaSessionLocal *session = static_cast<kaSessionLocal *>(userData);
	if (session == nullptr || gui == nullptr || command == nullptr) {
		return;
	}
	bool dismissed = false;
	if (!UI_DispatchApplicationActions(gui, command, dismissed)) {
		// Not the page's own actions: the command of a legacy menu.
		if (gui == session->foregroundGui && session->foregroundGuiHandler != nullptr) {
			session->foregroundGuiHandler(command);
		}
		return;
	}
	kaStr request;
	// The count is tested first, so after 256 requests no further one is taken from the page.
	for (int i = 0; i < SESSION_REQUESTS_PER_COMMAND && UI_TakeSessionRequest(gui, command, request); i++) {
		session->HandleRetainedSessionRequest(gui, request.c_str());
	}
	// Closing waits until the requests are handled. They may have changed the session's menus, so
	// the page is compared with the current ones, and nothing is closed when it is neither of
	// them.
	if (dismissed) {
		if (gui == session->testGui) {
			session->TestGUI(nullptr);
		} else if (gui == session->foregroundGui) {
			session->ExitMenu();
		}
	}
}

void Session_PumpApplicationActions(kaUserInterface *page, kaSessionLocal *session) {
	if (page != nullptr && session != nullptr) {
		// The session travels as the user data and is cast back in
		// Session_DispatchApplicationCommand, so it must be a kaSessionLocal pointer.
		UI_PumpApplicationActions(Session_DispatchApplicationCommand, session, page);
	}
}

bool UI_RetainedViewOpen() {
	return RetainedUI_IsOpen();
}

// The pause pages keep no answer about their family yet; nothing is cached that could be stale.
void UI_ForgetRetainedPauseFamily(kaSessionLocal *) {}

void UI_UpdateCampaignDetailTransition(kaSessionLocal *session) {
	if (session == nullptr || Com_IsDedicatedServer() || session->retainedDetailGui == nullptr) {
		return;
	}
	const int kind = session->retainedDetailKind;
	if (kind < 1 || kind > 4) {
		return;
	}
	kaUserInterface *page = session->retainedDetailGui;
	// Another menu has taken over: the transition is dropped without a handover.
	if (session->GetActiveMenu() != page) {
		session->retainedDetailGui = nullptr;
		return;
	}
	const int now = Session_GuiTime();
	// Until the end time the page stays set and the next call looks again; with an end of 5000,
	// 4999 still waits and 5000 goes on.
	if (now < session->retainedDetailEndMsec) {
		return;
	}
	// Cleared before the handover, which may start a deferred switch that a running transition cancels.
	const kaStr campaign = session->retainedDetailCampaign;
	const bool entering = session->retainedDetailEntering;
	session->retainedDetailGui = nullptr;
	if (ui_retainedTrace.GetBool()) {
		common->Printf("RETAINED_DETAIL handover level=%d gui=%s\n", entering ? 4 : 3, page->Name());
	}
	// Even kinds open the campaign selector and odd ones select the stored campaign; 3 and 4
	// differ from 1 and 2 in passing true as the last argument.
	if (kind == 2 || kind == 4) {
		session->OpenCampaignSelector(true, false, kind == 4);
	} else {
		session->SelectCampaign(campaign.c_str(), false, kind == 3);
	}
}

kaUserInterface *kaSessionLocal::RetainedArenaPage() {
	if (Com_IsDedicatedServer()) {
		return nullptr;
	}
	return FindRetainedGui("guis/menu/arena.rui");
}

void kaSessionLocal::HandleGameMenuReturn(const char *result) {
	// No result means the menu is done: the arena pause page leaves through ExitMenu, any other is
	// just detached, after native input has been told.
	if (result == nullptr) {
		const char *name = foregroundGui != nullptr && foregroundGui->Name() != nullptr ? foregroundGui->Name() : "";
		if (kaStr::Icmp(name, "guis/arena_pause.gui") == 0) {
			ExitMenu();
		} else if (foregroundGui != nullptr) {
			velmor::NativeInputBeforeSessionChange();
			foregroundGui = nullptr;
		}
		return;
	}
	if (kaStr::Icmp(result, "main") == 0) {
		StartMenu(false);
	} else if (kaStr::Icmpn(result, "main ", 5) == 0) {
		StartMenu(false);
		// "main  resume" opens the menu and then sends it the event "resume"; with nothing but
		// blanks after "main" it just opens.
		const char *event = result + 5;
		while (*event == ' ' || *event == '\t') {
			event++;
		}
		if (event[0] != '\0' && mainMenuGui != nullptr) {
			mainMenuGui->HandleNamedEvent(event);
		}
	} else if (kaStr::Cmpn(result, "sound ", 6) == 0) {
		// The whole text is passed on, with its leading word. This prefix is matched with case,
		// unlike "main", and any other result is ignored.
		HandleMainMenuCommands(result);
	}
}
