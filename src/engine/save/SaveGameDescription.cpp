/*
 * Checks a staged save's description text and preview image before they are accepted, and writes
 * or recognises the small marker that stands in for a missing preview. The checks reopen the files
 * by name under the save root, so they judge the bytes on disk and not what a writer meant to
 * store. A description goes through size, token, slot name, material and save type rules in that
 * order, and the first broken rule ends the check. A preview is judged by its size and TGA header
 * alone. The functions share no state, so they can be called in whatever order suits the caller.
 */
#include "engine/save/SaveGameFile.h"

#include <cstring>
#include <string>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "lib/text/Lexer.h"

namespace {

const int TGA_HEADER_SIZE = 18;
// The header is read whole before its fields are looked at, so a shorter file is turned away by
// size first.
const int MIN_PREVIEW_SIZE = TGA_HEADER_SIZE;
const int MAX_PREVIEW_DIMENSION = 8192;
// Longest slot, label or material accepted, in characters: 1023 passes and 1024 fails.
const int MAX_DESCRIPTION_TOKEN = 1023;
const int PREVIEW_DELETION_VERSION = 1;
// Two 4-byte integers, the marker and its version. Adding a field to the marker means changing
// this size too.
const int PREVIEW_DELETION_SIZE = 8;

const char *NameOrUnknown(const char *name) {
	return name != nullptr ? name : "<unknown>";
}

// Staged and final slot files live in the save root only: neither the install folders nor an
// archive may answer for them, and a name must not climb out of the game folder.
kaFile *OpenUnderSaveRoot(const char *relativeName) {
	// The ".." test looks for the two dots anywhere, so a harmless name such as "a..b" is refused
	// as well. Callers must expect null both for a refused name and for a file that would not
	// open.
	if (fileSystem == nullptr || relativeName == nullptr || relativeName[0] == '\0' || relativeName[0] == '/' ||
	    relativeName[0] == '\\' || std::strstr(relativeName, "..") != nullptr) {
		return nullptr;
	}
	const kaStr osPath = fileSystem->RelativePathToOSPath(relativeName, "fs_savepath");
	if (osPath.IsEmpty()) {
		return nullptr;
	}
	return fileSystem->OpenExplicitFileRead(osPath.c_str());
}

bool IsUnsafeMaterial(const kaStr &material) {
	if (material.Length() > MAX_DESCRIPTION_TOKEN || material[0] == '/' || material[0] == '\\' ||
	    std::strstr(material.c_str(), "..") != nullptr) {
		return true;
	}
	// Accepts bytes 33 to 127 except the listed punctuation, so "guis/a b" fails on its space. The
	// range test has to come before strchr, which would find the string's own terminator if given
	// a zero byte.
	for (int i = 0; i < material.Length(); i++) {
		const unsigned char c = static_cast<unsigned char>(material[i]);
		if (c < 33 || c >= 128 || std::strchr("\":<>\\|", c) != nullptr) {
			return true;
		}
	}
	return false;
}

// Every rule but the closing message, which the caller adds to any failure.
bool CheckDescription(const char *name, const char *expectedScrubbedSlot, saveType_t type) {
	kaFile *opened = OpenUnderSaveRoot(name);
	if (opened == nullptr) {
		common->Warning("Failed to reopen staged save description '%s' for validation", name);
		return false;
	}
	kaFileLocal file(opened);
	const int length = opened->Length();
	if (length < 1 || length > SAVEGAME_MAX_DESCRIPTION) {
		common->Warning("Staged save description '%s' has invalid size %d (max %d)", name, length,
		                SAVEGAME_MAX_DESCRIPTION);
		return false;
	}
	// The size test above keeps this buffer to 8192 bytes at most.
	std::string text(static_cast<size_t>(length), '\0');
	const int read = opened->Read(text.data(), length);
	if (read != length) {
		common->Warning("Staged save description '%s' is truncated (read %d of %d)", name, read < 0 ? 0 : read,
		                length);
		return false;
	}

	// The menus read descriptions with the same settings, so what passes here is what they show.
	kaLexer lexer(LEXER_NO_ERRORS | LEXER_NO_WARNINGS | LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT);
	if (!lexer.LoadMemory(text.c_str(), length, name)) {
		return false;
	}
	// A valid description has at most four tokens: slot, label, material and marker. The fifth
	// place exists only to notice that something follows them.
	const int MAX_TOKENS = 5;
	kaToken tokens[MAX_TOKENS];
	int count = 0;
	while (count < MAX_TOKENS && lexer.ReadToken(&tokens[count])) {
		count++;
	}
	// A malformed token (an unterminated string, a bad escape) could hide the rest of the file.
	if (lexer.HadError() || count < 2) {
		return false;
	}
	const kaToken &slot = tokens[0];
	const kaToken &label = tokens[1];
	// Position decides meaning, so a checkpoint, which needs the marker but may not name a
	// material, must hold an empty third token: "slot" "label" "" nooverwrite.
	const kaStr material = count >= 3 ? kaStr(tokens[2]) : kaStr();
	const bool hasMarker = count >= 4;

	if (hasMarker && tokens[3].Icmp("nooverwrite") != 0) {
		common->Warning("Staged save description '%s' has unexpected token '%s'", name, tokens[3].c_str());
		return false;
	}
	if (count >= 5) {
		common->Warning("Staged save description '%s' has trailing token '%s'", name, tokens[4].c_str());
		return false;
	}
	// Scrubbing changes the string in place, so it works on a copy and the slot token stays as
	// written for the length test below.
	kaStr scrubbed = slot;
	kaSessionLocal::ScrubSaveGameFileName(scrubbed);
	// A null expectation becomes an empty name, which cannot match because an empty scrubbed slot
	// is refused as well.
	const char *expected = expectedScrubbedSlot != nullptr ? expectedScrubbedSlot : "";
	if (scrubbed.IsEmpty() || scrubbed.Icmp(expected) != 0) {
		common->Warning("Staged save description '%s' names slot '%s', expected '%s'", name, scrubbed.c_str(),
		                expected);
		return false;
	}
	if (slot.Length() > MAX_DESCRIPTION_TOKEN || label.Length() > MAX_DESCRIPTION_TOKEN) {
		common->Warning("Staged save description '%s' has an oversized display token", name);
		return false;
	}
	// An empty material skips this test; whether it may be empty depends on the save type and is
	// settled below.
	if (!material.IsEmpty() && IsUnsafeMaterial(material)) {
		common->Warning("Staged save description '%s' has unsafe screenshot material '%s'", name, material.c_str());
		return false;
	}
	const bool wantsMarker = type == SAVE_TYPE_AUTOSAVE || type == SAVE_TYPE_CHECKPOINT;
	if (hasMarker != wantsMarker) {
		common->Warning("Staged save description '%s' no-overwrite marker is %s but expected %s", name,
		                hasMarker ? "present" : "absent", wantsMarker ? "present" : "absent");
		return false;
	}
	if (type == SAVE_TYPE_AUTOSAVE) {
		if (material.IsEmpty()) {
			common->Warning("Staged autosave description '%s' is missing its loadscreen material", name);
			return false;
		}
	} else if (!material.IsEmpty()) {
		common->Warning("Staged save description '%s' unexpectedly names screenshot material '%s'", name,
		                material.c_str());
		return false;
	}
	return true;
}

} // namespace

bool Session_ValidateStagedSaveDescription(const char *relativeName, const char *expectedScrubbedSlot, saveType_t type) {
	const char *name = NameOrUnknown(relativeName);
	if (!CheckDescription(name, expectedScrubbedSlot, type)) {
		// Unreadable or missing tokens fail without a message of their own, so for them this is
		// the only warning.
		common->Warning("Staged save description '%s' failed validation", name);
		return false;
	}
	return true;
}

bool Session_ValidateStagedSavePreview(const char *relativeName) {
	const char *name = NameOrUnknown(relativeName);
	kaFile *opened = OpenUnderSaveRoot(relativeName);
	kaFileLocal file(opened);
	// A missing preview reports -1, as a missing save does.
	const int length = opened != nullptr ? opened->Length() : -1;
	// The -1 of an unopened file falls below the minimum, so this test also keeps a null file from
	// reaching the Read below.
	if (length < MIN_PREVIEW_SIZE || length > SAVEGAME_MAX_PREVIEW) {
		common->Warning("Staged save preview '%s' has invalid size %d (max %d)", name, length, SAVEGAME_MAX_PREVIEW);
		return false;
	}
	unsigned char header[TGA_HEADER_SIZE];
	if (opened->Read(header, TGA_HEADER_SIZE) != TGA_HEADER_SIZE) {
		common->Warning("Staged save preview '%s' is truncated while reading TGA header", name);
		return false;
	}
	// In TGA, type 2 is uncompressed true-colour and type 10 is the same with run-length encoding.
	const int imageType = header[2];
	if (imageType != 2 && imageType != 10) {
		common->Warning("Staged save preview '%s' has unsupported TGA image type %d", name, imageType);
		return false;
	}
	// Sizes are 16-bit with the low byte first: bytes 0x80 0x02 give 128 + 512 = 640.
	const int width = header[12] | (header[13] << 8);
	const int height = header[14] | (header[15] << 8);
	if (width < 1 || width > MAX_PREVIEW_DIMENSION || height < 1 || height > MAX_PREVIEW_DIMENSION) {
		common->Warning("Staged save preview '%s' has invalid dimensions %dx%d", name, width, height);
		return false;
	}
	const int bits = header[16];
	if (bits != 24 && bits != 32) {
		common->Warning("Staged save preview '%s' has unsupported TGA bit depth %d", name, bits);
		return false;
	}
	return true;
}

bool Session_WriteSavePreviewDeletionMarker(kaFile *file, const char *name) {
	// The marker goes first, and a failed write stops the second one, so a partial marker has the
	// wrong size and is not recognised.
	return Session_WriteSaveGameInt(file, SAVEGAME_PREVIEW_DELETION_MARKER, "preview deletion marker", name) &&
	       Session_WriteSaveGameInt(file, PREVIEW_DELETION_VERSION, "preview deletion version", name);
}

bool Session_IsSavePreviewDeletionMarker(const char *relativeName) {
	kaFile *opened = OpenUnderSaveRoot(relativeName);
	if (opened == nullptr) {
		return false;
	}
	kaFileLocal file(opened);
	// A valid preview has at least 18 bytes, so an exact size of 8 already separates the two kinds
	// of file. A mismatch is an ordinary answer here and gives no warning.
	if (opened->Length() != PREVIEW_DELETION_SIZE) {
		return false;
	}
	int marker = 0;
	int version = 0;
	return opened->ReadInt(marker) == 4 && opened->ReadInt(version) == 4 && marker == SAVEGAME_PREVIEW_DELETION_MARKER &&
	       version == PREVIEW_DELETION_VERSION;
}
