#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/files/FileSystem.h"
#include "support/ArchivelessFileSystem.h"
#include "lib/strings/Str.h"

class kaFile;

// A kaFileSystem for tests, serving files from two places:
// - in-memory files the test registers, looked up first (names compare without ASCII case, with
//   "\" and ":" equal to "/");
// - real files in a temporary game directory the object creates (GameDir(), ".../base") and
//   removes again, where OpenFileWrite writes and OpenFileRead also looks.
//
//   FakeFileSystem fs;
//   fs.AddFile("scripts/a.def", "text");
//   ScopedFileSystem use(fs);                  // or kaLib::fileSystem = &fs; and restore it
//   kaFile *f = kaLib::fileSystem->OpenFileRead("scripts/a.def");
//   ...
//   kaFile *out = fs.OpenFileWrite("out/b.def");        // lands in fs.OSPath("out/b.def")
//   kaFile *raw = fs.OpenExplicitFileRead(fs.OSPath("out/b.def").c_str());
//
// Files opened from disk are real kaFile_Permanent objects; in-memory ones are read-only
// kaFile_Memory copies, so replacing a registered file never disturbs an open one.
// Relative paths holding ".." or "::", or starting with "/", are refused.
class FakeFileSystem : public kaArchivelessFileSystem {
public:
	FakeFileSystem();
	~FakeFileSystem() override;
	FakeFileSystem(const FakeFileSystem &) = delete;
	FakeFileSystem &operator=(const FakeFileSystem &) = delete;

	const char *GetActiveGameDir() const override { return GameName(); }
	kaFile *OpenFileRead(const char *relativePath, bool allowCopyFiles = true, const char *gameDir = nullptr) override;
	kaFile *OpenFileWrite(const char *relativePath, const char *basePathVariable = "fs_savepath") override;
	kaFile *OpenExplicitFileRead(const char *OSPath) override;
	kaFile *OpenExplicitFileWrite(const char *OSPath) override;
	void CloseFile(kaFile *f) override;
	// No worker: a file read is done at once on the caller's thread, and a URL request fails at once
	// as the real file system's worker fails it.
	void BackgroundDownload(backgroundDownload_s *request) override;
	int ReadFile(const char *relativePath, void **buffer, long *timestamp = nullptr) override;
	int ReadFileContentStamp(const char *relativePath, void **buffer, long *stamp) override {
		return ReadFile(relativePath, buffer, stamp);
	}
	// No archives: only the loose search answers.
	kaFile *OpenFileReadFlags(const char *relativePath, int searchFlags, pack_t **foundInPak = nullptr,
	                          bool allowCopyFiles = true, const char *gameDir = nullptr) override;
	int FindFile(const char *relativePath, bool scheduleAddons = false) override;
	int GetFileOrigin(const char *relativePath) override { return FindFile(relativePath) != 0 ? 2 : 0; }
	void ResetReadCount() override { readCount = 0; }
	int GetReadCount() override { return readCount; }
	void AddToReadCount(int c) override { readCount += c > 0 ? c : 0; }
	void FreeFile(void *buffer) override;
	const char *OSPathToRelativePath(const char *OSPath) override;
	// Paths below the temporary game directory; archives are not supported.
	const char *RelativePathToOSPath(const char *relativePath, const char *basePath = "fs_savepath") override;
	const char *BuildOSPath(const char *base, const char *game, const char *relativePath) override;
	void CreateOSPath(const char *OSPath) override;
	// Disk files below the game directory, as OpenFileWrite wrote them.
	void RemoveFile(const char *relativePath, const char *basePath) override;
	bool PromoteFile(const char *stagedPath, const char *finalPath, const char *basePath = "fs_savepath") override;
	// Only below the game directory: a test never deletes anything else.
	int RemoveExplicitFile(const char *OSPath) override;
	bool FilenameCompare(const char *s1, const char *s2) const override;
	// Lists the in-memory files and the game directory; folders of in-memory files are implied by
	// their names.
	kaFileList *ListFiles(const char *relativePath, const char *extension, bool sort = false,
	                      bool fullRelativePath = false, const char *gameDir = nullptr) override;
	// Only the top folder's files are listed.
	kaFileList *ListFilesTree(const char *relativePath, const char *extension, bool sort = false,
	                          const char *gameDir = nullptr) override {
		return ListFiles(relativePath, extension, sort, true, gameDir);
	}
	void FreeFileList(kaFileList *fileList) override;

	// Registers (or replaces) an in-memory file; contents may hold zero bytes.
	void AddFile(const char *relativePath, const std::string &contents, int32_t timestamp = 0);
	void RemoveFile(const char *relativePath);
	// Writes a real file below the game directory, creating folders.
	void WriteDiskFile(const char *relativePath, const std::string &contents);

	// The temporary game directory (its last component is GameName()) and its parent.
	const std::string &GameDir() const { return gameDir; }
	const std::string &RootDir() const { return rootDir; }
	static const char *GameName() { return "base"; }
	std::string OSPath(const char *relativePath) const { return gameDir + "/" + relativePath; }

	// Files opened and not yet closed, and buffers from ReadFile not yet freed.
	int OpenFileCount() const { return openFiles; }
	int BufferCount() const { return openBuffers; }
	// Calls of ListFiles so far, and lists not yet freed.
	int listCalls = 0;
	int openLists = 0;
	// Every relative name OpenFileRead or ReadFile was asked for, in order.
	std::string readLog;

private:
	struct memFile_t {
		std::string contents;
		int32_t timestamp;
	};
	static std::string Canonical(const char *relativePath);
	static bool IsSafeRelative(const char *relativePath);
	kaFile *OpenOS(const char *osPath, const char *name, const char *fopenMode, int mode);

	std::string rootDir;
	std::string gameDir;
	std::map<std::string, memFile_t> memFiles;
	kaStr relativeResult;
	kaStr builtPath;
	int openFiles = 0;
	int openBuffers = 0;
	int readCount = 0;
};

// Installs a file system into kaLib for the life of the object, restoring the previous one.
class ScopedFileSystem {
public:
	explicit ScopedFileSystem(kaFileSystem &fs);
	~ScopedFileSystem();
	ScopedFileSystem(const ScopedFileSystem &) = delete;
	ScopedFileSystem &operator=(const ScopedFileSystem &) = delete;

private:
	kaFileSystem *saved;
};
