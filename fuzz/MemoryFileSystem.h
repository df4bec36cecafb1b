#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "engine/files/File_Memory.h"
#include "engine/files/FileSystem.h"
#include "lib/Heap.h"

// Files live in memory, so neither the disk nor other runs enter the picture: reads are views of
// the stored bytes, writes are stored when closed. Shared by fuzz targets and benchmarks; header
// only, as they link the engine's libraries and nothing else.
class MemoryFileSystem : public kaFileSystem {
public:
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
	const char *GetActiveGameDir() const override { return "base"; }
	bool fileLoadingAllowed = false;
	kaFile *OpenFileRead(const char *name, bool, const char *) override {
		auto it = files.find(name);
		if (it == files.end()) {
			return nullptr;
		}
		const char *bytes = it->second.data();     // const: the read-only view, not a write buffer
		return new kaFile_Memory(name, bytes, static_cast<int>(it->second.size()));
	}
	kaFile *OpenFileWrite(const char *name, const char *) override {
		kaFile_Memory *f = new kaFile_Memory(name);
		writing[f] = name;
		return f;
	}
	kaFile *OpenExplicitFileRead(const char *name) override { return OpenFileRead(name, false, nullptr); }
	kaFile *OpenExplicitFileWrite(const char *name) override { return OpenFileWrite(name, nullptr); }
	void CloseFile(kaFile *f) override {
		auto it = writing.find(f);
		if (it != writing.end()) {
			const char *data = f->GetDataPtr();
			files[it->second] = data != nullptr ? std::string(data, static_cast<size_t>(f->Length())) : std::string();
			writing.erase(it);
		}
		delete f;
	}
	// No worker and no network: requests end at once, failed.
	void BackgroundDownload(backgroundDownload_s *request) override {
		if (request != nullptr) {
			kaStr::Copynz(request->error, "unsupported background download operation", sizeof(request->error));
			request->statusCode.store(-1);
			request->state.store(BACKGROUND_STATE_FAILED);
			request->completed.store(true, std::memory_order_release);
		}
	}
	void StartBackgroundDownloadThread() override {}
	void StopBackgroundDownloadThread() override {}
	int ReadFile(const char *, void **buffer, long *) override {
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		return -1;
	}
	void FreeFile(void *) override {}
	kaFile *OpenFileReadFromPak(const char *, bool, const char *) override { return nullptr; }
	kaFile *OpenFileReadFlags(const char *name, int searchFlags, pack_t **foundInPak, bool, const char *) override {
		if (foundInPak != nullptr) {
			*foundInPak = nullptr;
		}
		return (searchFlags & FSFLAG_SEARCH_DIRS) != 0 ? OpenFileRead(name, false, nullptr) : nullptr;
	}
	int ReadFileContentStamp(const char *name, void **buffer, long *stamp) override { return ReadFile(name, buffer, stamp); }
	int FindFile(const char *name, bool) override {
		kaFile *f = OpenFileRead(name, false, nullptr);
		if (f == nullptr) {
			return 0;
		}
		delete f;
		return 1;
	}
	int GetFileOrigin(const char *name) override { return FindFile(name, false) != 0 ? 2 : 0; }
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
	void ResetReadCount() override {}
	int GetReadCount() override { return 0; }
	void AddToReadCount(int) override {}
	const char *OSPathToRelativePath(const char *) override { return ""; }
	const char *RelativePathToOSPath(const char *, const char *) override { return ""; }
	const char *BuildOSPath(const char *, const char *, const char *) override { return ""; }
	void CreateOSPath(const char *) override {}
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
	void RemoveFile(const char *, const char * = "fs_savepath") override {}
	int RemoveExplicitFile(const char *) override { return -1; }
	void SetAssetLogName(const char *) override {}
	void WriteAssetLog() override {}
	void ClearAssetLog() override {}
	const char *GetAssetLogName() override { return ""; }
	kaFile *OpenFileAppend(const char *, bool = false, const char * = "fs_savepath") override { return nullptr; }
	kaFile *OpenFileByMode(const char *, fsMode_t) override { return nullptr; }
	void CopyFile(const char *, const char *) override {}
	kaFile *MakeTemporaryFile() override { return nullptr; }
	bool FilenameCompare(const char *s1, const char *s2) const override { return std::string(s1) != s2; }
	kaFileList *ListFiles(const char *relativePath, const char *, bool, bool, const char *) override {
		kaFileList *list = new kaFileList;
		list->basePath = relativePath != nullptr ? relativePath : "";
		return list;
	}
	kaFileList *ListFilesTree(const char *relativePath, const char *, bool, const char *) override {
		kaFileList *list = new kaFileList;
		list->basePath = relativePath != nullptr ? relativePath : "";
		return list;
	}
	void FreeFileList(kaFileList *list) override { delete list; }

	std::map<std::string, std::string> files;

protected:
	// A stored file as ReadFile gives it: a zero-ended heap copy freed with Mem_Free, or -1.
	int ReadStored(const char *name, void **buffer) const {
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		const auto it = files.find(name);
		if (it == files.end()) {
			return -1;
		}
		if (buffer != nullptr) {
			char *data = static_cast<char *>(Mem_ClearedAlloc(it->second.size() + 1));
			std::memcpy(data, it->second.data(), it->second.size());
			*buffer = data;
		}
		return static_cast<int>(it->second.size());
	}
	std::map<kaFile *, std::string> writing;
};

// The same with whole-file reads served from the stored files, stamped 1.
class WholeFileMemoryFileSystem : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		const int length = ReadStored(name, buffer);
		if (length >= 0 && timestamp != nullptr) {
			*timestamp = 1;
		}
		return length;
	}
	void FreeFile(void *buffer) override { Mem_Free(buffer); }
};
