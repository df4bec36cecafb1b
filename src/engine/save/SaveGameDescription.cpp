#include "engine/save/SaveGameFile.h"

bool Session_ValidateStagedSaveDescription(const char *, const char *, saveType_t) { return false; }
bool Session_ValidateStagedSavePreview(const char *) { return false; }
bool Session_WriteSavePreviewDeletionMarker(kaFile *, const char *) { return false; }
bool Session_IsSavePreviewDeletionMarker(const char *) { return false; }
