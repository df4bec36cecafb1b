#include "engine/save/SaveGameFile.h"

#include "engine/files/File.h"
#include "lib/Dict.h"
#include "lib/Str.h"

const saveGameRelease_t VELMOR_SAVEGAME_RELEASES[SAVEGAME_RELEASE_COUNT] = {
	{"0.10.0", "19351be39d2d4077a74294c0442707ef9565fc7a2fa9af9b81e05fc9aca8b220", 404, 657},
	{"0.11.0", "484e95b8e36bbe39960e6f2fa4f0805e2f7d19c57ee78ed8d5bef4d72d878a3e", 404, 693},
	{"0.12.0", "f4e6e8c84f7bc1b144489afc15eb4df110c91ffddd2d8a8816735457476ba81e", 404, 719},
	{"0.13.0", "6703f7b6261cde4d425c93ce99167eea1d4acc14f8ec7afa16e5eeeab42d6b8e", 404, 853},
};

const char *Session_SaveGameSourceStamp() { return ""; }

bool Session_WriteSaveGameBytes(kaFile *, const void *, int, const char *, const char *) { return false; }
bool Session_WriteSaveGameInt(kaFile *, int, const char *, const char *) { return false; }
bool Session_WriteSaveGameString(kaFile *, const char *, const char *, const char *) { return false; }
bool Session_WriteSaveGameCString(kaFile *, const char *, const char *, const char *) { return false; }
bool Session_WriteSaveGameDict(kaFile *, const kaDict *, const char *, const char *) { return false; }
bool Session_WriteSaveTextLine(kaFile *, const char *, bool, bool, const char *, const char *) { return false; }
bool Session_ReadSaveGameInt(kaFile *, int &value, const char *, const char *) {
	value = 0;
	return false;
}
bool Session_ReadSaveGameString(kaFile *, kaStr &value, int, const char *, const char *) {
	value.Empty();
	return false;
}
bool Session_ReadSaveGameCString(kaFile *, kaStr &value, const char *, const char *) {
	value.Empty();
	return false;
}
bool Session_ReadSaveGameDict(kaFile *, kaDict &dict, const char *, const char *) {
	dict.Clear();
	return false;
}
bool Session_GetBoundedSaveGameLength(kaFile *, const char *, const char *, int &length) {
	length = -1;
	return false;
}
bool Session_CalculateSaveGameChecksum(kaFile *, int, uint32_t &crc, const char *) {
	crc = 0;
	return false;
}
bool Session_ValidateSaveGameHeader(kaFile *, const char *, const sessionVerifiedSaveChecksum_t *) { return false; }
bool Session_ValidateStagedSaveGameHeader(const char *) { return false; }
bool Session_ValidateSaveGamePayload(kaFile *, const char *, bool, sessionSaveGamePayload_t *,
                                     const sessionVerifiedSaveChecksum_t *) {
	return false;
}
