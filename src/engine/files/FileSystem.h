#pragma once

#include <cstdint>

#include "lib/Str.h"
#include "lib/containers/List.h"

class kaFile;

// The names a listing found; the caller owns it until FreeFileList.
class kaFileList {
public:
	const char *GetBasePath() const { return basePath.c_str(); }
	int GetNumFiles() const { return list.Num(); }
	const char *GetFile(int index) const { return list[index].c_str(); }
	const kaList<kaStr> &GetList() const { return list; }

	kaStr basePath; // the folder listed, as given
	kaList<kaStr> list;
};

// The game file system: packs and directories on the search path, and the writable save area.
class kaFileSystem {
public:
	virtual ~kaFileSystem() = default;

	// With a non-empty gameDir only that game directory is searched.
	virtual kaFile *OpenFileRead(const char *relativePath, bool allowCopyFiles = true, const char *gameDir = nullptr) = 0;
	// Creates or truncates under the folder named by the cvar basePathVariable; null for an unsafe path.
	virtual kaFile *OpenFileWrite(const char *relativePath, const char *basePathVariable = "fs_savepath") = 0;
	virtual kaFile *OpenExplicitFileRead(const char *OSPath) = 0;
	virtual kaFile *OpenExplicitFileWrite(const char *OSPath) = 0;
	// Null is allowed.
	virtual void CloseFile(kaFile *f) = 0;
	// Reads a whole file into a new zero-terminated buffer: negative when unreadable, 0 when empty.
	virtual int ReadFile(const char *relativePath, void **buffer, int32_t *timestamp = nullptr) = 0;
	virtual void FreeFile(void *buffer) = 0;
	// Files (or, for the extension "/", folders) directly in one folder; extensions may be joined
	// with '|'. fullRelativePath prefixes every name with the folder and a '/'.
	virtual kaFileList *ListFiles(const char *relativePath, const char *extension, bool sort = false,
	                              bool fullRelativePath = false, const char *gameDir = nullptr) = 0;
	// Null is allowed.
	virtual void FreeFileList(kaFileList *fileList) = 0;
	// The part after the game-directory component; valid until the next call.
	virtual const char *OSPathToRelativePath(const char *OSPath) = 0;
};

extern kaFileSystem *fileSystem;
