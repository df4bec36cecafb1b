#pragma once

#include <cstdint>

class kaDict;
class kaFile;
class kaStr;

/*
==============================================================
	The bytes of a save-game slot: the primitive encodings with their
	messages, the ".save" header and payload envelope, the integrity
	trailer, the description lines and the preview, and the checks the
	writer, the commit, the loader and the menus share. Every failure is
	a warning and false; nothing here throws or changes a file it checks.
==============================================================
*/

enum saveType_t {
	SAVE_TYPE_NAMED = 0,
	SAVE_TYPE_QUICK = 1,
	SAVE_TYPE_AUTOSAVE = 2,
	SAVE_TYPE_CHECKPOINT = 3
};

// Four ASCII characters stored as a little-endian int, so the file shows the text.
constexpr int SaveGameMarker(const char (&text)[5]) {
	return int(uint32_t(uint8_t(text[0])) | (uint32_t(uint8_t(text[1])) << 8) | (uint32_t(uint8_t(text[2])) << 16) |
	           (uint32_t(uint8_t(text[3])) << 24));
}

const int SAVEGAME_PAYLOAD_MARKER = SaveGameMarker("VLQS");
const int SAVEGAME_FOOTER_MARKER = SaveGameMarker("VLQF");
const int SAVEGAME_INTEGRITY_MARKER = SaveGameMarker("VLQI");
const int SAVEGAME_PREVIEW_DELETION_MARKER = SaveGameMarker("VLQD");

const char *const SAVEGAME_GAME_NAME = "Tharn4";
const char *const SAVEGAME_GAME_NAME_VELMOR = "velMor";
const int SAVEGAME_OUTER_VERSION = 1834;
const int SAVEGAME_MAX_STRING = 1024;
const int SAVEGAME_MAX_CSTRING = 1023;
const int SAVEGAME_MAX_DICT_PAIRS = 16384;
const int SAVEGAME_MAX_SOURCE_STAMP = 128;
const int SAVEGAME_MAX_WIRE_ABI = 96;
const int SAVEGAME_MAX_TOTAL_SIZE = 0x20000000;
const int SAVEGAME_MAX_PROTECTED_SIZE = 0x1FFFFFF0;
const int SAVEGAME_TRAILER_SIZE = 16;
const int SAVEGAME_FOOTER_SIZE = 20;
const int SAVEGAME_PAYLOAD_VERSION_MIN = 2;
const int SAVEGAME_PAYLOAD_VERSION_MAX = 5;
const int SAVEGAME_MIN_BUILD_VERSION_2 = 546;
const int SAVEGAME_MIN_BUILD = 640;
const int SAVEGAME_CHECKSUM_BLOCK = 65536;
const int SAVEGAME_MAX_DESCRIPTION = 8192;
const int SAVEGAME_MAX_PREVIEW = 67108864;
const int SAVEGAME_CHECKPOINT_PREVIEW_SIZE = 307218;

// This program's identity as a save writer.
const int SAVEGAME_BUILD = 2636;
const int SAVEGAME_SOURCE_FILES = 439;
// The source stamp of this build: 64 lower-case hexadecimal digits the build computes.
const char *Session_SaveGameSourceStamp();

const char *const SAVEGAME_NATIVE_WIRE_ABI = "linux-itaniumabi-x64-le-raw1";
const char *const SAVEGAME_PORTABLE_WIRE_ABI = "le64-portable1";
const char *const SAVEGAME_LEGACY_WIRE_ABI = "windows-msvcabi-x64-le-raw1";

// Tagged releases: a payload whose build field is 1 is found here by file count and stamp.
struct saveGameRelease_t {
	const char *version;
	const char *sourceStamp;
	int sourceFiles;
	int build;
};
const int SAVEGAME_RELEASE_COUNT = 4;
extern const saveGameRelease_t VELMOR_SAVEGAME_RELEASES[SAVEGAME_RELEASE_COUNT];

// What payload validation found, for its caller.
struct sessionSaveGamePayload_t {
	int version = 0;
	int build = SAVEGAME_BUILD;
	bool wireAbiMismatch = false;
};

// A CRC a caller already computed, so validation need not read the file again.
struct sessionVerifiedSaveChecksum_t {
	kaFile *file = nullptr;
	int protectedLength = 0;
	uint32_t crc = 0;
};

// Writes: the file, the value, a label and the slot's file name for messages (null label: "data",
// "integer" or "string"; null name: "<unknown>").
bool Session_WriteSaveGameBytes(kaFile *file, const void *data, int length, const char *label, const char *name);
bool Session_WriteSaveGameInt(kaFile *file, int value, const char *label, const char *name);
bool Session_WriteSaveGameString(kaFile *file, const char *value, const char *label, const char *name);
bool Session_WriteSaveGameCString(kaFile *file, const char *value, const char *label, const char *name);
bool Session_WriteSaveGameDict(kaFile *file, const kaDict *dict, const char *label, const char *name);
// One description line ended by "\n": quoted in double quotes or not; escaped doubles every
// backslash and puts one before every double quote.
bool Session_WriteSaveTextLine(kaFile *file, const char *text, bool quoted, bool escaped, const char *label,
                               const char *name);

// Reads; on failure the target is left empty.
bool Session_ReadSaveGameInt(kaFile *file, int &value, const char *label, const char *name);
bool Session_ReadSaveGameString(kaFile *file, kaStr &value, int maxLength, const char *label, const char *name);
bool Session_ReadSaveGameCString(kaFile *file, kaStr &value, const char *label, const char *name);
bool Session_ReadSaveGameDict(kaFile *file, kaDict &dict, const char *label, const char *name);

bool Session_GetBoundedSaveGameLength(kaFile *file, const char *name, const char *label, int &length);
bool Session_CalculateSaveGameChecksum(kaFile *file, int length, uint32_t &crc, const char *name);
bool Session_ValidateSaveGameHeader(kaFile *file, const char *name, const sessionVerifiedSaveChecksum_t *verified);
bool Session_ValidateStagedSaveGameHeader(const char *relativeName);
// Leaves the file at the payload offset (its position on entry) whatever the result.
bool Session_ValidateSaveGamePayload(kaFile *file, const char *name, bool allowLegacy,
                                     sessionSaveGamePayload_t *payload, const sessionVerifiedSaveChecksum_t *verified);

// The staged description under the save root against its slot and kind; every rule's message,
// then "Staged save description '%s' failed validation".
bool Session_ValidateStagedSaveDescription(const char *relativeName, const char *expectedScrubbedSlot, saveType_t type);
// Whether the staged preview under the save root is a TGA the menus can show; its message when not.
bool Session_ValidateStagedSavePreview(const char *relativeName);
// Writes the 8-byte marker that stands in for a slot's missing preview.
bool Session_WriteSavePreviewDeletionMarker(kaFile *file, const char *name);
bool Session_IsSavePreviewDeletionMarker(const char *relativeName);
