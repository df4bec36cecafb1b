// Save-game file names and the list of saves on disk.

#include <algorithm>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/SessionLocal.h"

namespace {

const int MAX_SAVE_FILE_NAME = 96;

bool IsScrubbedByte(unsigned char c) {
	if (c >= 128 || c < 33) {
		return true;
	}
	static const char punctuation[] = "',.~!@#$%^&*()[]{}<>\\|/=?+;:-\"";
	for (const char *p = punctuation; *p != '\0'; p++) {
		if (static_cast<unsigned char>(*p) == c) {
			return true;
		}
	}
	return false;
}

// Names the host's file systems reserve for devices, whatever the extension.
bool IsReservedDeviceName(const kaStr &name) {
	kaStr upper;
	for (int i = 0; i < name.Length(); i++) {
		upper += kaStr::ToUpper(name[i]);
	}
	if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CLOCK_") {
		return true;
	}
	return upper.Length() == 4 && (upper.Cmpn("COM", 3) == 0 || upper.Cmpn("LPT", 3) == 0) && upper[3] >= '1' &&
	       upper[3] <= '9';
}

} // namespace

void kaSessionLocal::ScrubSaveGameFileName(kaStr &name) {
	name.StripFileExtension();
	kaStr scrubbed;
	const int length = std::min(name.Length(), MAX_SAVE_FILE_NAME);
	for (int i = 0; i < length; i++) {
		const unsigned char c = static_cast<unsigned char>(name[i]);
		scrubbed += IsScrubbedByte(c) ? '_' : static_cast<char>(c);
	}
	if (IsReservedDeviceName(scrubbed)) {
		scrubbed = kaStr("_") + scrubbed;
	}
	name = scrubbed;
}

void kaSessionLocal::GetSaveGameList(kaList<kaStr> &names, kaList<saveGameTime_t> &times) {
	names.Clear();
	times.Clear();
	// A save still being written would be missing from the list, or listed half-done.
	FinishPendingSave(true);
	if (fileSystem == nullptr) {
		return;
	}
	const char *gameDir = cvarSystem != nullptr ? cvarSystem->GetCVarString("fs_game") : "";
	if (gameDir[0] == '\0') {
		gameDir = nullptr;
	}
	kaFileList *files = fileSystem->ListFiles("savegames", ".save", true, false, gameDir);
	if (files == nullptr) {
		return;
	}
	for (int i = 0; i < files->GetNumFiles(); i++) {
		kaStr file = files->GetFile(i);
		// The listed folder comes first on the search chain, so the stamp is that file's.
		long stamp = 0;
		fileSystem->ReadFile(va("savegames/%s", file.c_str()), nullptr, &stamp);
		file.StripFileExtension();
		times.Append({names.Num(), stamp});
		names.Append(file);
	}
	fileSystem->FreeFileList(files);
	std::stable_sort(times.begin(), times.end(), [](const saveGameTime_t &a, const saveGameTime_t &b) {
		return a.time != b.time ? a.time > b.time : a.index < b.index;
	});
}
