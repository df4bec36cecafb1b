// Small questions the session's screens ask about menus, mods and texts.

#include "ui/SessionMenuHelpers.h"

#include <cmath>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "lib/dict/LangDict.h"
#include "ui/UserInterface.h"

namespace {

// The state reads as a decimal integer that is not zero; whatever truncates to 0 counts as 0.
bool StateIsNonZero(const kaUserInterface &gui, const char *key) {
	return std::fabs(gui.GetStateFloat(key, "0")) >= 1.0f;
}

// The texts come from the game's language files, so they are never used as a format: each "%s"
// takes the next text and "%%" stands for a percent sign.
kaStr FillPattern(const char *pattern, const char *first, const char *second) {
	const char *texts[2] = {first, second};
	int used = 0;
	kaStr out;
	for (const char *p = pattern; *p != '\0'; p++) {
		if (p[0] == '%' && p[1] == '%') {
			out += '%';
			p++;
		} else if (p[0] == '%' && p[1] == 's' && used < 2) {
			out += texts[used++];
			p++;
		} else {
			out += *p;
		}
	}
	return out;
}

} // namespace

bool Session_IsGameMenu(kaUserInterface *gui) {
	return gui != nullptr && StateIsNonZero(*gui, "gameDraw") && kaStr::Icmp(gui->Name(), "guis/mpmain.gui") == 0;
}

bool Session_ModSuppliesFile(const char *path) {
	if (path == nullptr || path[0] == '\0' || cvarSystem == nullptr || fileSystem == nullptr) {
		return false;
	}
	static const char *const baseFolders[] = {"basevlq", "tzbase", "tzxbase"};
	for (const char *folderCVar : {"fs_game", "fs_game_base"}) {
		const kaStr folder = cvarSystem->GetCVarString(folderCVar);
		if (folder.Length() == 0) {
			continue;
		}
		bool base = false;
		for (const char *baseFolder : baseFolders) {
			base = base || kaStr::Icmp(folder.c_str(), baseFolder) == 0;
		}
		if (base) {
			continue;
		}
		kaFile *file = fileSystem->OpenFileRead(path, false, folder.c_str());
		if (file != nullptr) {
			fileSystem->CloseFile(file);
			return true;
		}
	}
	return false;
}

kaStr Session_RetainedList(const char *first, const char *second) {
	const bool haveFirst = first != nullptr && first[0] != '\0';
	const bool haveSecond = second != nullptr && second[0] != '\0';
	if (!haveFirst || !haveSecond) {
		return haveFirst ? first : (haveSecond ? second : "");
	}
	const kaLangDict *language = common != nullptr ? common->GetLanguageDict() : nullptr;
	const char *pattern = language != nullptr ? language->GetString("#str_231533") : "%s, %s";
	return FillPattern(pattern, first, second);
}
