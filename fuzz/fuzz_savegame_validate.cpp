// Arbitrary ".save" bytes through header and payload validation and the dictionary reader. The
// checks hold for every input: validation leaves the file where it found the payload, never
// throws, and a failed dictionary read leaves nothing behind.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/files/File_Memory.h"
#include "engine/save/SaveGameFile.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size > (1u << 20)) {
		return 0;
	}
	const char *bytes = reinterpret_cast<const char *>(data);
	const int length = static_cast<int>(size);

	kaFile_Memory header("fuzz.save", bytes, length);
	if (Session_ValidateSaveGameHeader(&header, "fuzz.save", nullptr)) {
		// An accepted save is accepted again from where validation left it, and with its own CRC.
		const int payloadOffset = header.Tell();
		sessionSaveGamePayload_t payload;
		Check(Session_ValidateSaveGamePayload(&header, "fuzz.save", false, &payload, nullptr));
		Check(header.Tell() == payloadOffset);
		Check(payload.version >= 2 && payload.version <= 5 && !payload.wireAbiMismatch);
	}

	// The payload from an offset the input picks, with legacy allowed.
	if (size >= 2) {
		kaFile_Memory file("fuzz.save", bytes, length);
		const int offset = (data[0] | (data[1] << 8)) % (length + 1);
		file.Seek(offset, FS_SEEK_SET);
		sessionSaveGamePayload_t payload;
		Session_ValidateSaveGamePayload(&file, "fuzz.save", true, &payload, nullptr);
		Check(file.Tell() == offset);
	}

	kaFile_Memory dictFile("fuzz.save", bytes, length);
	kaDict dict;
	dict.Set("stale", "1");
	if (!Session_ReadSaveGameDict(&dictFile, dict, "fuzz", "fuzz.save")) {
		Check(dict.GetNumKeyVals() == 0);
	} else {
		Check(dict.GetNumKeyVals() <= SAVEGAME_MAX_DICT_PAIRS);
	}
	kaStr text;
	if (!Session_ReadSaveGameString(&dictFile, text, SAVEGAME_MAX_STRING, "fuzz", "fuzz.save")) {
		Check(text.Length() == 0);
	}
	return 0;
}
