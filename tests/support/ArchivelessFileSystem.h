#pragma once

// What the test and fuzz file systems share: no start-up, no roots, no archives and so no pure
// lists, mods, language archives, maps or add-ons, no level-load cache and no background worker,
// and nothing written below the roots. Each double adds the files it serves.

#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"

class kaArchivelessFileSystem : public kaFileSystem {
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
	bool fileLoadingAllowed = false;
	void StartBackgroundDownloadThread() override {}
	void StopBackgroundDownloadThread() override {}
	kaFile *OpenFileReadFromPak(const char *, bool = true, const char * = nullptr) override { return nullptr; }
	kaFile *OpenWrittenFileRead(const char *, const char *) override { return nullptr; }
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
	int RemoveExplicitFile(const char *) override { return -1; }
	void SetAssetLogName(const char *) override {}
	void WriteAssetLog() override {}
	void ClearAssetLog() override {}
	const char *GetAssetLogName() override { return ""; }
	kaFile *OpenFileAppend(const char *, bool = false, const char * = "fs_savepath") override { return nullptr; }
	kaFile *OpenFileByMode(const char *, fsMode_t) override { return nullptr; }
	void CopyFile(const char *, const char *) override {}
	kaFile *MakeTemporaryFile() override { return nullptr; }
};
