// Save-slot management around writing and loading: the console commands, deleting a slot, the
// other campaign's saves, play time and free numbered file names.

#include "engine/session/saves/SessionSaveCommands.h"

#include <cstdio>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/console/Console.h"
#include "engine/common/DedicatedServer.h"
#include "engine/save/SaveGameCommit.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "lib/text/CmdArgs.h"

namespace {

bool (*saveOverride)(const char *name, int kind) = nullptr;
bool (*loadOverride)(const char *name) = nullptr;

bool Save(const char *name, int kind) {
	return saveOverride != nullptr ? saveOverride(name, kind) : sessLocal.SaveGame(name, kind);
}

bool Load(const char *name) {
	return loadOverride != nullptr ? loadOverride(name) : sessLocal.LoadGame(name);
}

void CloseConsole() {
	if (console != nullptr) {
		console->Close();
	}
}

bool EndsInDigit(const kaStr &name) {
	return name.Length() > 0 && name[name.Length() - 1] >= '0' && name[name.Length() - 1] <= '9';
}

// The quick-save name before this one, so the next quick save takes the slot just deleted.
kaStr PreviousQuicksaveName(const kaStr &last) {
	kaStr base = last;
	int number = 3;
	if (EndsInDigit(last)) {
		number = (last[last.Length() - 1] - '0' + 3) % 4;
		base = last.Mid(0, last.Length() - 1);
	}
	if (base.IsEmpty()) {
		base = "Quicksave";
	}
	base += static_cast<char>('0' + number);
	return base;
}

} // namespace

void Session_OverrideSaveCommands(bool (*save)(const char *name, int kind), bool (*load)(const char *name)) {
	saveOverride = save;
	loadOverride = load;
}

void Session_SaveGame_f(const kaCmdArgs &args) {
	const char *argument = args.Argc() > 1 ? args.Argv(1) : "";
	if (argument[0] == '\0' || kaStr::Icmp(argument, "quick") == 0) {
		Save(nullptr, SAVE_TYPE_QUICK);
	} else if (kaStr::Icmp(argument, "checkPoint") == 0) {
		Save(nullptr, SAVE_TYPE_CHECKPOINT);
	} else {
		Save(argument, SAVE_TYPE_NAMED);
	}
}

void Session_TestAutoSave_f(const kaCmdArgs &args) {
	if (args.Argc() != 2 || !com_developer.GetBool()) {
		common->Printf("testAutoSave <slot> requires developer 1\n");
		return;
	}
	const bool saved = Save(args.Argv(1), SAVE_TYPE_AUTOSAVE);
	common->Printf("TEST_AUTOSAVE slot=%s saved=%d\n", args.Argv(1), saved ? 1 : 0);
}

void Session_LoadGame_f(const kaCmdArgs &args) {
	CloseConsole();
	const char *argument = args.Argc() > 1 ? args.Argv(1) : "";
	// An empty name is the last quick save.
	Load(kaStr::Icmp(argument, "quick") == 0 ? "" : argument);
}

bool kaSessionLocal::DeleteGame(const char *name) {
	FinishPendingSave(true);
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	kaStr slot = name;
	ScrubSaveGameFileName(slot);
	if (slot.IsEmpty()) {
		common->Warning("Save name '%s' does not contain a valid file name\n", name);
		return false;
	}

	const kaStr last = com_lastQuicksave.GetString();
	kaStr lastSlot = last;
	ScrubSaveGameFileName(lastSlot);
	if (slot.Icmp(lastSlot.c_str()) == 0) {
		com_lastQuicksave.SetString(PreviousQuicksaveName(last).c_str());
	}

	for (const char *extension : {".save", ".tga", ".txt"}) {
		const kaStr file = kaStr("savegames/") + slot + extension;
		Session_RemoveRelativeSaveFile(file.c_str());
		Session_RemoveRelativeSaveFile((file + ".tmp").c_str());
		Session_RemoveRelativeSaveFile((file + ".prev").c_str());
	}
	return true;
}

// This build has no retained load page that could select the save, so the stock box says it.
void kaSessionLocal::ShowSaveRestoreFailure(const char *) {
	if (Com_IsDedicatedServer()) {
		return;
	}
	StartMenu(false);
	// A table without these texts must not put raw identifiers in front of the player.
	MessageBox(MSGBOX_ACCEPT, Session_TranslateOr("#str_231190", "The saved game could not be restored."),
	           Session_TranslateOr("#str_231191", "Load Failed"), false, nullptr, nullptr, false);
}

kaStr kaSessionLocal::FindUnusedFileName(const char *pattern) {
	if (pattern == nullptr) {
		return kaStr();
	}
	char name[1024];
	for (int i = 0;; i++) {
		std::snprintf(name, sizeof(name), pattern, i);
		// The search is bounded; past it the last number is reused rather than none returned.
		if (i >= 998 || fileSystem == nullptr || fileSystem->ReadFile(name, nullptr) <= 0) {
			break;
		}
	}
	return kaStr(name);
}

bool Session_SaveMapFromOtherCampaign(const char *map) {
	kaStr path, filter;
	Session_NormalizeMapPathAndEntityFilter(map, "", path, filter, false);
	if (path.IsEmpty()) {
		return false;
	}
	const bool addOnActive = cvarSystem != nullptr && cvarSystem->GetCVarBool("fs_emberfallActive");
	const sessionChapter_t *chapters = addOnActive ? SESSION_THARN4_CHAPTERS : SESSION_EMBERFALL_CHAPTERS;
	const int count = addOnActive ? SESSION_THARN4_CHAPTER_COUNT : SESSION_EMBERFALL_CHAPTER_COUNT;
	for (int i = 0; i < count; i++) {
		if (path.Icmp(chapters[i].map) == 0) {
			return true;
		}
	}
	return false;
}

kaStr Session_RetainedPlayTime(int seconds) {
	if (seconds < 0) {
		seconds = 0;
	}
	char text[32];
	std::snprintf(text, sizeof(text), "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
	return kaStr(text);
}
