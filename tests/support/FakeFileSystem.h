#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/files/FileSystem.h"
#include "lib/Str.h"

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
class FakeFileSystem : public kaFileSystem {
public:
	FakeFileSystem();
	~FakeFileSystem() override;
	FakeFileSystem(const FakeFileSystem &) = delete;
	FakeFileSystem &operator=(const FakeFileSystem &) = delete;

	// Start-up belongs to the real file system; this one is ready as constructed.
	void Init() override {}
	void Restart() override {}
	void Shutdown(bool) override {}
	bool IsInitialized() const override { return true; }
	bool PerformingCopyFiles() const override { return false; }
	// No roots, so no mods and no language archives.
	kaModList *ListMods() override { return new kaModList; }
	bool GetModInfo(const char *, kaModInfo &, kaStr *error) override {
		if (error != nullptr) {
			*error = "missing mod.json";
		}
		return false;
	}
	void FreeModList(kaModList *list) override { delete list; }
	void ListAvailableLanguagePacks(kaList<kaStr> &languages) override { languages.Clear(); }
	void SetIsFileLoadingAllowed(bool allowed) override { fileLoadingAllowed = allowed; }
	bool GetIsFileLoadingAllowed() const override { return fileLoadingAllowed; }
	void FindDLL(const char *, char outPath[256], bool) override { outPath[0] = '\0'; }
	bool HasRKXP() override { return false; }
	bool RunningRKXP() override { return false; }
	bool InProductionMode() override { return false; }
	const char *GetActiveGameDir() const override { return GameName(); }
	bool fileLoadingAllowed = false;
	kaFile *OpenFileRead(const char *relativePath, bool allowCopyFiles = true, const char *gameDir = nullptr) override;
	kaFile *OpenFileWrite(const char *relativePath, const char *basePathVariable = "fs_savepath") override;
	kaFile *OpenExplicitFileRead(const char *OSPath) override;
	kaFile *OpenExplicitFileWrite(const char *OSPath) override;
	void CloseFile(kaFile *f) override;
	// No worker: a file read is done at once on the caller's thread, and a URL request fails at once
	// as the real file system's worker fails it.
	void BackgroundDownload(backgroundDownload_s *request) override;
	void StartBackgroundDownloadThread() override {}
	void StopBackgroundDownloadThread() override {}
	int ReadFile(const char *relativePath, void **buffer, long *timestamp = nullptr) override;
	int ReadFileContentStamp(const char *relativePath, void **buffer, long *stamp) override {
		return ReadFile(relativePath, buffer, stamp);
	}
	// No archives: only the loose search answers.
	kaFile *OpenFileReadFromPak(const char *, bool = true, const char * = nullptr) override { return nullptr; }
	kaFile *OpenFileReadFlags(const char *relativePath, int searchFlags, pack_t **foundInPak = nullptr,
	                          bool allowCopyFiles = true, const char *gameDir = nullptr) override;
	int FindFile(const char *relativePath, bool scheduleAddons = false) override;
	int GetFileOrigin(const char *relativePath) override { return FindFile(relativePath) != 0 ? 2 : 0; }
	// No declarations and no add-on archives: no maps, and every map gets the generic picture.
	int GetNumMaps() override { return 0; }
	const kaDict *GetMapDecl(int) override { return nullptr; }
	void FindMapScreenshot(const char *, char *buffer, int size) override {
		if (buffer != nullptr && size > 0) {
			kaStr::Copynz(buffer, "gfx/guis/loadscreens/generic.tga", size);
		}
	}
	emberfallContentInfo_t GetEmberfallContentInfo() override { return emberfallContentInfo_t(); }
	// No level-load cache: a load records nothing and every generated-cache lookup misses.
	void BeginLevelLoadCache(const char *, const char *, const char *, const char *) override {}
	void FinishLevelLoadCache(bool) override {}
	void CancelLevelLoadCache() override {}
	void RecordLevelLoadResource(levelLoadResourceType_t, const char *, const char *, unsigned int,
	                             unsigned int) override {}
	kaFile *OpenGeneratedCacheRead(generatedCacheKind_t, const char *, unsigned int, const char *) override {
		return nullptr;
	}
	bool WriteGeneratedCache(generatedCacheKind_t, const char *, unsigned int, const char *, const void *,
	                         unsigned int) override {
		return false;
	}
	void DiscardGeneratedCache(generatedCacheKind_t, const char *, unsigned int, const char *) override {}
	bool GeneratedCacheReadsEnabled(generatedCacheKind_t) const override { return false; }
	bool GeneratedCacheWritesEnabled(generatedCacheKind_t) const override { return false; }
	void ResetReadCount() override { readCount = 0; }
	int GetReadCount() override { return readCount; }
	void AddToReadCount(int c) override { readCount += c > 0 ? c : 0; }
	void FreeFile(void *buffer) override;
	const char *OSPathToRelativePath(const char *OSPath) override;
	// Paths below the temporary game directory; archives are not supported.
	const char *RelativePathToOSPath(const char *relativePath, const char *basePath = "fs_savepath") override;
	const char *BuildOSPath(const char *base, const char *game, const char *relativePath) override;
	void CreateOSPath(const char *OSPath) override;
	uint32_t AddZipFile(const char *) override { return 0; }
	// No archives and no game module: never pure, nothing to offer for download.
	bool FileIsInPAK(const char *) override { return false; }
	void UpdatePureServerChecksums() override {}
	bool UpdateGamePakChecksums() override { return false; }
	pureReply_t SetPureServerChecksums(const int *, int, int *missingChecksums, int *missingGamePakChecksum) override {
		missingChecksums[0] = 0;
		if (missingGamePakChecksum != nullptr) {
			*missingGamePakChecksum = 0;
		}
		return pureReplyNoGameCode;
	}
	void GetPureServerChecksums(int *checksums, int, int *gamePakChecksum) override {
		checksums[0] = 0;
		if (gamePakChecksum != nullptr) {
			*gamePakChecksum = 0;
		}
	}
	void SetRestartChecksums(const int *, int) override {}
	void ClearPureChecksums() override {}
	int GetOSMask() override { return -1; }
	int ValidateDownloadPakForChecksum(int, char *path, bool) override {
		path[0] = '\0';
		return 0;
	}
	bool TakePureImageCacheEviction() override { return false; }
	// Writing below the roots, the asset log and temporary files are the real file system's.
	int WriteFile(const char *, const void *, int, const char * = "fs_savepath") override { return -1; }
	bool PromoteFile(const char *, const char *, const char * = "fs_savepath") override { return false; }
	bool RemoveFileChecked(const char *, const char * = "fs_savepath") override { return false; }
	void RemoveFile(const char *, const char *) override {}
	int RemoveExplicitFile(const char *) override { return -1; }
	void SetAssetLogName(const char *) override {}
	void WriteAssetLog() override {}
	void ClearAssetLog() override {}
	const char *GetAssetLogName() override { return ""; }
	kaFile *OpenFileAppend(const char *, bool = false, const char * = "fs_savepath") override { return nullptr; }
	kaFile *OpenFileByMode(const char *, fsMode_t) override { return nullptr; }
	void CopyFile(const char *, const char *) override {}
	kaFile *MakeTemporaryFile() override { return nullptr; }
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
