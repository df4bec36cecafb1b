#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "engine/files/FileSystem.h"
#include "engine/files/FolderListingCache.h"
#include "engine/files/Pack.h"
#include "engine/cvars/CVar.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"

// Where a search found an archive member, when the caller asked only that.
struct packMemberProbe_s {
	bool found = false;
	uint32_t size = 0xFFFFFFFFu; // uncompressed
	uint32_t crc = 0;
};

class kaFile_Permanent;

// A row of the engine's own runtime packs, which ship with it in "basevlq".
struct velMorPackTableEntry_s {
	const char *fileName;
	const char *expectedDigest; // MD5 of the released file, lower-case hex
	bool clientOnly;
	const char *descriptionKey;
	const char *description;
};

// A row of the retail archives; a checksum of 0 means the pack's presence is all that is checked.
struct officialPk4_s {
	const char *name; // null ends the table
	uint32_t checksum;
	bool required;
	bool alwaysPure;
};

// Both tables; the built-in ones unless a test replaced them.
struct velMorContentPackTables_s {
	const velMorPackTableEntry_s *runtime;
	int numRuntime;
	const officialPk4_s *official;
};
const velMorContentPackTables_s &FS_ContentPackTables();
// For tests: null restores the built-in tables. Pending problems are forgotten and wait again for the
// language dictionary, as at program start.
void FS_SetContentPackTables(const velMorContentPackTables_s *tables);

// A runtime pack's file identity: when it is unchanged, the pack's earlier hash still holds.
struct velMorPakStamp_s {
	uint64_t size = 0;
	uint64_t modified = 0; // nanoseconds
	uint64_t changed = 0;  // nanoseconds
	uint64_t reserved = 0;
	uint64_t fileId = 0;
	uint32_t packChecksum = 0;
	uint32_t fileCount = 0;

	bool operator==(const velMorPakStamp_s &) const = default;
};

struct verifiedVelmorPak_s {
	kaStr osPath;
	velMorPakStamp_s stamp;
	char md5[33] = {};
};

struct velMorPackProblem_s {
	const velMorPackTableEntry_s *entry = nullptr;
	int missing = 0; // 1 not loaded at all, 0 present but different or unreadable
};

struct pack_t;
// Fills the stamp; false when the file cannot be opened or stat'ed or is not a regular file (the
// pack's checksum and file count are filled in any case).
bool FS_StampVelmorPak(const pack_t *pak, velMorPakStamp_s &stamp);
// A translated text with its "%s" places filled in order ("%%" is a percent sign); every other '%' stays
// as it is, since the text comes from a language file and is never a printf format.
kaStr FS_FillTextPlaces(const char *format, std::initializer_list<const char *> texts);
// Where the verified-packs file lives, relative to the cache root's game folder.
extern const char *const FS_VERIFIED_PAKS_FILE;
// The file's header line, without its line feed.
extern const char *const FS_VERIFIED_PAKS_HEADER;
// Parses the text of a verified-packs file into at most 16 records; bad lines are skipped, a bad
// header or an oversized text leaves the list empty.
void FS_ParseVerifiedVelmorPaks(const char *text, int length, kaList<verifiedVelmorPak_s> &list);
// The file's text for the records, in list order.
kaStr FS_FormatVerifiedVelmorPaks(const kaList<verifiedVelmorPak_s> &list);

// A loose game directory on the search chain: root path and game directory name under it.
class kaLevelLoadCacheManager;

// A pak name "pak<digits>.pk4": its value and how many digits it has.
struct numberedPakName_t {
	int number = 0;
	int digits = 0;
};

struct directory_t {
	kaStr path;
	kaStr gameDir;
};

// One node of the search chain; exactly one of pack and dir is set.
struct searchNode_t {
	pack_t *pack = nullptr;
	directory_t *dir = nullptr;
	searchNode_t *next = nullptr;
};

// One remembered native directory listing.
class kaDEntry : public kaList<kaStr> {
public:
	kaDEntry() = default;
	virtual ~kaDEntry() = default;

	bool Matches(const char *directory, const char *extension) const;
	void Init(const char *directory, const char *extension, const kaList<kaStr> &list);
	void Clear();

private:
	kaStr directory;
	kaStr extension;
};

/*
==============================================================
	kaFileSystemLocal: the engine's file system over the search chain
	of loose game directories and pk4 archives.
==============================================================
*/
class kaFileSystemLocal : public kaFileSystem {
public:
	kaFileSystemLocal();
	~kaFileSystemLocal() override;

	kaFileSystemLocal(const kaFileSystemLocal &) = delete;
	kaFileSystemLocal &operator=(const kaFileSystemLocal &) = delete;

	// Writing, copying, removing and promoting below the writable roots (FileSystem_Write.cpp).
	kaFile *OpenFileWrite(const char *relativePath, const char *basePathVariable = "fs_savepath") override;
	kaFile *OpenFileAppend(const char *relativePath, bool sync = false, const char *basePath = "fs_savepath") override;
	kaFile *OpenFileByMode(const char *relativePath, fsMode_t mode) override;
	kaFile *OpenExplicitFileRead(const char *OSPath) override;
	kaFile *OpenExplicitFileWrite(const char *OSPath) override;
	int WriteFile(const char *relativePath, const void *buffer, int size,
	              const char *basePath = "fs_savepath") override;
	void CopyFile(const char *fromOSPath, const char *toOSPath) override;
	// The source stays open.
	void CopyFile(kaFile *from, const char *toOSPath);
	bool RemoveFileChecked(const char *relativePath, const char *basePath = "fs_savepath") override;
	void RemoveFile(const char *relativePath, const char *basePath = "fs_savepath") override;
	int RemoveExplicitFile(const char *OSPath) override;
	bool PromoteFile(const char *stagedPath, const char *finalPath, const char *basePath = "fs_savepath") override;
	kaFile *MakeTemporaryFile() override;
	// The fixed root basePath names ("fs_savepath", "fs_cdpath", ...), or the save root when it
	// names none or that root is empty.
	const char *WritableRoot(const char *basePath) const;
	// The fixed root basePath names, null when it names none. Never the cvar itself: a "set" of
	// a cvar nobody declared, or of a root after start-up, must not move where files go.
	const char *RootPath(const char *basePath) const;

	// The asset log and the touch commands (FileSystem_AssetLog.cpp).
	void SetAssetLogName(const char *name) override;
	void WriteAssetLog() override;
	void ClearAssetLog() override;
	const char *GetAssetLogName() override;
	void AddAssetLogEntry(const char *relativePath);
	static void TouchFile_f(const kaCmdArgs &args);
	static void TouchFileList_f(const kaCmdArgs &args);

	// Listing through the chain (FileSystem_ListFiles.cpp).
	kaFileList *ListFiles(const char *relativePath, const char *extension, bool sort = false,
	                      bool fullRelativePath = false, const char *gameDir = nullptr) override;
	void FreeFileList(kaFileList *fileList) override;

	// Reading through the chain (FileSystem_Read.cpp).
	kaFile *OpenFileRead(const char *relativePath, bool allowCopyFiles = true, const char *gameDir = nullptr) override;
	kaFile *OpenFileReadFromPak(const char *relativePath, bool allowCopyFiles = true,
	                            const char *gameDir = nullptr) override;
	kaFile *OpenFileReadFlags(const char *relativePath, int searchFlags, pack_t **foundInPak = nullptr,
	                          bool allowCopyFiles = true, const char *gameDir = nullptr) override;
	kaFile *OpenWrittenFileRead(const char *relativePath, const char *basePath) override;
	// With a probe, an archive member is only located (the probe is filled, nothing is opened and
	// the result is none); loose files are opened either way.
	kaFile *OpenFileReadSearch(const char *relativePath, int searchFlags, pack_t **foundInPak, bool allowCopyFiles,
	                           const char *gameDir, packMemberProbe_s *probe);
	void CloseFile(kaFile *f) override;
	int ReadFile(const char *relativePath, void **buffer, long *timestamp = nullptr) override;
	int ReadFileContentStamp(const char *relativePath, void **buffer, long *stamp) override;
	int ReadFileStamped(const char *relativePath, void **buffer, long *stamp, bool contentStamp);
	void FreeFile(void *buffer) override;
	// Reads an open file from its position to its length into a terminated block from Mem_Alloc;
	// the length, or -1 (and no block) when the file is too large or ends early.
	static int ReadWholeFile(kaFile *f, char **out);
	int FindFile(const char *relativePath, bool scheduleAddons = false) override;
	int GetFileOrigin(const char *relativePath) override;
	// The loose files a pure server still allows.
	static bool FileAllowedFromDir(const char *path);
	void ResetReadCount() override;
	int GetReadCount() override;
	void AddToReadCount(int c) override;
	// True when the cache knows a directory leading to path is missing under that node.
	bool LooseDirectoryMissing(const directory_t *dir, const char *path);
	void SetLooseDirectoryCacheActive(bool on);
	int GetLooseDirectoryChecks();
	int GetLooseDirectoryOpensSkipped();
	// Loading-screen updates are driven only from this thread.
	std::thread::id ownerThread = std::this_thread::get_id();
	kaList<uint32_t> pendingPureChecksums;
	kaList<uint32_t> pendingAddonChecksums;
	// Set when a loose file would stop a pure restart from matching the server.
	bool loadedFileFromDir = false;
	bool loadedGeneratedImageFromDir = false;

	// OS paths and case resolution (FileSystem_Paths.cpp).
	const char *OSPathToRelativePath(const char *OSPath) override;
	const char *RelativePathToOSPath(const char *relativePath, const char *basePath = "fs_savepath") override;
	const char *BuildOSPath(const char *base, const char *game, const char *relativePath) override;
	// The same, told whether relativePath holds upper case (a walk works it out once for all its
	// folders).
	const char *BuildOSPath(const char *base, const char *game, const char *relativePath, bool relativeHasUpper);
	void CreateOSPath(const char *OSPath) override;
	// The writable root (save, cd or base path) a full path lies below, else the path's own folder.
	std::string WritableRootOf(const char *osPath, bool *belowRoot = nullptr) const;
	// Forgets listings and missing-folder records once folders may have been made.
	void NoteFoldersMade();
	// Removes relativePath of the active game below root, refusing links as every write does.
	void RemoveBelowRoot(const char *root, const char *relativePath);
	bool FilenameCompare(const char *s1, const char *s2) const override;
	static void ReplaceSeparators(kaStr &path, char separator);
	static int DirectFileLength(FILE *f);
	// A native file the file system opened; a negative length counts as empty.
	static kaFile_Permanent *NewPermanentFile(FILE *fp, const char *name, const char *fullPath, int mode, int length,
	                                          bool sync = false);
	// A loose file read through a bare descriptor; its length is read when first asked.
	static kaFile_Permanent *NewReadDescriptorFile(int fd, const char *name, const char *fullPath);
	// What an open of a native file made: a stdio stream, or where descriptor was asked for (reads
	// only), a bare descriptor, which costs the open alone.
	struct nativeFile_t {
		bool descriptor = false;
		FILE *fp = nullptr;
		int fd = -1;
		bool IsOpen() const { return fp != nullptr || fd >= 0; }
	};
	static bool OpenNative(const char *path, const char *mode, nativeFile_t &file);
	bool ResolveCaseInsensitiveOSPath(const char *path, kaStr &resolved, bool lastIsFile);
	bool FindCaseInsensitiveOSPathEntry(const char *parent, const char *name, bool wantDirectory, kaStr &found);
	FILE *OpenOSFile(const char *osPath, const char *mode, kaStr *caseSensitiveName = nullptr);
	FILE *OpenOSFileCorrectName(kaStr &osPath, const char *mode);
	// The listings case resolution reads, kept while their folders stay unchanged.
	kaFolderListingCache folderListings;

	// Native listings through the six-entry cache (FileSystem_Listing.cpp).
	int ListOSFiles(const char *directory, const char *extension, kaList<kaStr> &list);
	void ClearDirCache();

	// Listings merged over the search chain, and the "dir" and "dirtree" commands (FileSystem_ListFiles.cpp).
	kaFileList *ListFilesTree(const char *relativePath, const char *extension, bool sort = false,
	                          const char *gameDir = nullptr) override;
	void GetExtensionList(const char *extension, kaList<kaStr> &extensionList) const;
	int GetFileList(const char *relativePath, const kaList<kaStr> &extensions, kaList<kaStr> &list,
	                kaHashIndex &hashIndex, bool fullRelativePath, const char *gameDir = nullptr);
	int GetFileListTree(const char *relativePath, const kaList<kaStr> &extensions, kaList<kaStr> &list,
	                    kaHashIndex &hashIndex, const char *gameDir = nullptr);
	int AddUnique(const char *name, kaList<kaStr> &list, kaHashIndex &hashIndex) const;
	static void Dir_f(const kaCmdArgs &args);
	static void DirTree_f(const kaCmdArgs &args);
	// Completes any file or folder name below the game folder.

	// The content roots searched before a fatal content error (FileSystem_BasePath.cpp).
	void PrintContentSearchDiagnostics();

	// Pure servers (FileSystem_Pure.cpp).
	bool FileIsInPAK(const char *relativePath) override;
	void UpdatePureServerChecksums() override;
	bool UpdateGamePakChecksums() override;
	pureReply_t SetPureServerChecksums(const int pureChecksums[MAX_PURE_PAKS], int gamePakChecksum,
	                                   int missingChecksums[MAX_PURE_PAKS], int *missingGamePakChecksum) override;
	void GetPureServerChecksums(int checksums[MAX_PURE_PAKS], int OS, int *gamePakChecksum) override;
	void SetRestartChecksums(const int pureChecksums[MAX_PURE_PAKS], int gamePakChecksum) override;
	void ClearPureChecksums() override;
	int GetOSMask() override;
	int ValidateDownloadPakForChecksum(int checksum, char path[MAX_DOWNLOAD_PATH], bool isBinary) override;
	bool TakePureImageCacheEviction() override;
	// Pure status of a pack (a pureStatus_t), computed on first use and kept in the pack.
	int GetPackStatus(pack_t *pak);
	// The first pack of the chain with the checksum; then, with searchAddons, the first add-on pack.
	pack_t *GetPackForChecksum(uint32_t checksum, bool searchAddons);
	// The first pack of the chain holding relativePath with that content checksum.
	pack_t *FindPakForFileChecksum(const char *relativePath, uint32_t checksum, bool markReferenced);
	// True when a pack may be read from while a pure list is set.
	bool PackUsableWhilePure(pack_t *pak);

	// Pk4 archives (FileSystem_Pack.cpp).
	pack_t *LoadZipFile(const char *osPath);
	kaFile *ReadFileFromZip(pack_t *pak, fileInPack_s *pakFile, const char *relativePath);
	uint32_t AddZipFile(const char *name) override;
	void FreePack(pack_t *pak) const;
	bool PackHasFile(const pack_t *pak, const char *name) const;
	// The record of a member by name as the bucket walk finds it (the latest of equal names first),
	// and the next one of the same name after it; hash is HashFileName(name).
	fileInPack_s *FindPackMember(const pack_t *pak, const char *name, int hash) const;
	// What a name's lookups in every archive of a walk share, worked out once for the walk.
	struct packQuery_t {
		uint32_t keyHash;   // the name's case-folded index hash
		bool plain;         // no '\\' or ':' in it
	};
	static packQuery_t PackQueryOf(const char *name);
	fileInPack_s *FindPackMember(const pack_t *pak, const char *name, int hash, const packQuery_t *shared) const;
	fileInPack_s *NextPackMember(const fileInPack_s *member, const char *name) const;
	bool IsGameDirPack(const pack_t *pak, const char *gameDir) const;
	bool IsBaseGamePack(const pack_t *pak) const;
	pack_t *FindGamePackByName(const char *fileName, const char *gameDir) const;
	pack_t *FindBaseGamePackByName(const char *fileName) const;
	void DropMountedPakCopies(const pack_t *pak, const char *gameDir);
	int HashFileName(const char *fname) const;

	// Search chain, for start-up and the tests: appends a node and takes ownership.
	void AppendSearchNode(searchNode_t *node);
	// Frees every node of both chains.
	void ClearSearchChain();
	searchNode_t *GetSearchChain() const { return searchChain; }
	// For the tests: appends a node to the add-on packs kept off the chain and takes ownership.
	void AppendAddonPackNode(searchNode_t *node);
	searchNode_t *GetAddonPackChain() const { return addonPackChain; }
	void SetActiveGameDir(const char *gameDir) { activeGameDir = gameDir; }

	// Start-up and the search chain (FileSystem_Startup.cpp).
	void Init() override;
	void Restart() override;
	void Shutdown(bool reloading) override;
	bool IsInitialized() const override;
	bool PerformingCopyFiles() const override;
	void SetIsFileLoadingAllowed(bool allowed) override;
	bool GetIsFileLoadingAllowed() const override;
	bool HasRKXP() override;
	bool RunningRKXP() override;
	bool InProductionMode() override;
	const char *GetActiveGameDir() const override { return activeGameDir.c_str(); }
	void Startup();
	// What Init and Restart do once the chain is built: the cache manager, the download thread, the
	// asset-log names and the check for "default.cfg".
	void FinishStartup(bool afterRestart);
	void AddGameDirectory(const char *path, const char *dir);
	void SetupGameDirectories(const char *dir);
	void PrintSearchPath() const;
	static void Path_f(const kaCmdArgs &args);
	bool pureImageEvictionPending = false;
	uint32_t pendingGamePakChecksum = 0; // the game-code token a pure restart adopts
	uint32_t gameModuleChecksum = 0;
	uint32_t gameModulePakChecksum = 0;
	int gameModuleOrigin = 0;
	static const int NUM_OS_GAME_PAKS = 6;
	uint32_t osGamePakChecksums[NUM_OS_GAME_PAKS] = {};
	kaStr assetLogName;
	kaStr assetLogBaseName; // before the entity-filter suffix
	kaList<kaStr> assetLog;
	kaDict mapDict;
	kaLevelLoadCacheManager *levelLoadCache = nullptr;
	bool fileLoadingAllowed = false; // the asset log records only while set
	int rkxpState = 0;               // 0 unknown, -1 absent, 1 present

	// The game-module lookup (FileSystem_GameModule.cpp).
	void FindDLL(const char *baseName, char outPath[256], bool updateChecksums) override;
	// The lookup over the given trusted folders, in order; FindDLL passes the platform's.
	void FindDLLInTrustedRoots(const char *fileName, const kaList<kaStr> &trustedRoots, char outPath[256],
	                           bool updateChecksums);
	// The executable's folder, then the package and game-module roots the platform has.
	static void GetGameModuleTrustedRoots(kaList<kaStr> &roots);
	// Checksum of a file's whole contents.
	uint32_t GetFileChecksum(kaFile *file);
	// The game-code token every program of the system holds; servers and clients compare it.
	static const uint32_t TRUSTED_GAME_CODE_TOKEN = 0x564C4D01u;

	// Mods and their manifests (FileSystem_Mods.cpp).
	kaModList *ListMods() override;
	bool GetModInfo(const char *dir, kaModInfo &info, kaStr *error) override;
	void FreeModList(kaModList *list) override;
	// Whether a configured fs_game or fs_game_base may be used; error gets the reason when not.
	bool ValidateConfiguredGameDir(const char *dir, kaStr *error);
	// 0 no manifest, 1 valid, 2 present but unreadable or invalid (error says why).
	int ReadModManifestFromSearchPath(const char *root, const char *dir, kaModInfo &info, kaStr *error);
	int ReadModManifestFile(const char *path, kaModInfo &info, kaStr *error);

	// Language archives of the base game (FileSystem_Language.cpp).
	void ListAvailableLanguagePacks(kaList<kaStr> &languages) override;
	bool HasBaseLanguageMediaPack() const;

	// The level-load cache hooks and the content key (FileSystem_Cache.cpp).
	void BeginLevelLoadCache(const char *mapName, const char *gameMode, const char *entityFilter,
	                         const char *settings) override;
	void FinishLevelLoadCache(bool success) override;
	void CancelLevelLoadCache() override;
	void ReleaseLevelLoadCache();
	void RecordLevelLoadResource(levelLoadResourceType_t type, const char *a, const char *b, unsigned int c,
	                             unsigned int d) override;
	bool GeneratedCacheReadsEnabled(generatedCacheKind_t kind) const override;
	bool GeneratedCacheWritesEnabled(generatedCacheKind_t kind) const override;
	bool GeneratedCacheReadsRefused() const;
	kaFile *OpenGeneratedCacheRead(generatedCacheKind_t kind, const char *name, unsigned int version,
	                               const char *variant) override;
	bool WriteGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant,
	                         const void *data, unsigned int size) override;
	void DiscardGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version,
	                           const char *variant) override;
	void RecordOpenedLevelLoadSource(const char *path, kaFile *file);
	kaFile *UsePreloadedLevelLoadSource(const char *path, kaFile *file);
	// What every cached item is keyed with: the game folders, every search node and the pure list.
	void BuildLevelLoadContentKey(kaStr &out) const;
	bool LooseDirectoryCacheActive() const { return looseDirectoryCacheActive.load(); }

	// The engine's runtime packs and the retail archives (FileSystem_ContentPacks.cpp).
	// Validates the runtime packs; false with one line per problem in problems.
	bool ValidateVelmorPaks(kaStr &problems, bool &onlyClientPacks);
	void ReadVerifiedVelmorPaks(kaList<verifiedVelmorPak_s> &list);
	bool WriteVerifiedVelmorPaks(const kaList<verifiedVelmorPak_s> &list);
	const velMorPackTableEntry_s *FindVelmorPackTableEntry(const pack_t *pak) const;
	bool IsVelmorPurePack(const pack_t *pak) const;
	bool IsVelmorClientOnlyPack(const pack_t *pak) const;
	bool IsVelmorCorePackCopy(const pack_t *pak) const;
	// A mod is active and the runtime directory lies under it.
	bool UsesVelmorRuntimeUnderlay() const;
	bool FindMisplacedOfficialPaks(kaStr &findings);
	bool ValidateRequiredOfficialPaks(kaStr &problems);
	bool IsShippedPack(const pack_t *pak) const;
	// What start-up does with the packs once the chain is mounted: the runtime packs, then the retail ones.
	void CheckStartupContentPacks();
	// The pure status the content-pack tables give a pack, or pureStatusUnknown when they have no say.
	int PureStatusFromPackTables(const pack_t *pak) const;

	// Pieces built later, in their least form (FileSystem_Pending.cpp).
	void FollowAddonDependencies(pack_t *pack);

	// The background worker and its queue (FileSystem_Download.cpp).
	void BackgroundDownload(backgroundDownload_s *request) override;
	void StartBackgroundDownloadThread() override;
	void StopBackgroundDownloadThread() override;
	bool BackgroundDownloadThreadRunning() const { return backgroundThread.threadHandle != 0; }
	// A record of the worker's own kind, ready for use: a file read already completed.
	backgroundDownload_s defaultBackgroundDownload;

	// Add-on packs and the add-on campaign (FileSystem_Addons.cpp).
	void StageStartupAddonPaks();
	emberfallContentInfo_t GetEmberfallContentInfo() override;

	// Map lists and level shots (FileSystem_Maps.cpp).
	int GetNumMaps() override;
	const kaDict *GetMapDecl(int index) override;
	void FindMapScreenshot(const char *mapPath, char *buffer, int size) override;
	bool NormalizeMapPath(const char *text, kaStr &out) const;
	bool AddonPackProvidesMap(const pack_t *pak, const char *mapPath) const;
	static void MapLevelshot_f(const kaCmdArgs &args);

	static kaCVar fs_restrict;
	static kaCVar fs_debug;
	static kaCVar fs_copyfiles;
	static kaCVar fs_basepath;
	static kaCVar fs_homepath;
	static kaCVar fs_savepath;
	static kaCVar fs_cachepath;
	static kaCVar fs_emberfallpath;
	static kaCVar fs_emberfallActive;
	static kaCVar fs_cdpath;
	static kaCVar fs_game;
	static kaCVar fs_game_base;
	static kaCVar fs_caseSensitiveOS;
	static kaCVar fs_searchAddons;
	static kaCVar fs_validateOfficialPaks;
	static kaCVar fs_cacheVerifiedPaks;
	static kaCVar fs_cacheLooseDirectories;

	static const int MAX_CACHED_DIRS = 6;

	// Packs a pure server accepted, in its order; empty while not pure.
	kaList<pack_t *> purePacks{16};

private:
	// Newest first; read and written only inside critical section 0.
	backgroundDownload_s *backgroundDownloads = nullptr;
	xthreadInfo backgroundThread;
	static void BackgroundDownloadThread(void *parameter);
	// Serves one request taken off the queue, on the worker.
	static void RunQueuedRequest(backgroundDownload_s *request);

	searchNode_t *searchChain = nullptr;
	searchNode_t *addonPackChain = nullptr;
	kaStr activeGameDir;

	// The roots the cvars held when the file system started or last restarted; every read and
	// write goes below these. Until it has started (a chain mounted by hand) the cvars are the roots.
	struct fixedRoots_t {
		bool fixed = false;
		kaStr base;
		kaStr home;
		kaStr save;
		kaStr cache;
		kaStr cd;
	};
	fixedRoots_t roots;
	void FixRoots();

	// Loose-directory cache: which search directories exist, kept during a level load.
	std::mutex looseDirectoryMutex;
	std::atomic<bool> looseDirectoryCacheActive{false};
	std::unordered_map<std::string, bool> looseDirectoryPresence;
	int looseDirectoryChecks = 0;
	int looseDirectoryOpensSkipped = 0;
	bool LooseDirectoryKeyMissing(const std::string &osPath, const std::string &key);

	std::mutex readCountMutex;
	int readCount = 0;
	int readProgress = 0; // bytes since the last loading-screen update

	// parentStat, when given, is a stat of parent taken just before.
	bool FindOSPathEntry(const char *parent, const struct stat *parentStat, const char *name, bool wantDirectory,
	                     kaStr &found);
	// True when no spelling of the folder exists; remembers why, so the next asking costs one stat.
	bool FolderCannotResolve(const std::string &folder);
	// True when the read open was decided from the listing of its folder (fp, possibly none).
	// changesRefreshed: the listings already took in the folder changes reported before this open
	// began (the chain walk does so once for all its folders).
	bool OpenOSFileFromListing(const char *osPath, const char *mode, kaStr *caseSensitiveName, nativeFile_t &file,
	                           bool changesRefreshed);
	bool OpenOSFileRefreshed(const char *osPath, const char *mode, kaStr *caseSensitiveName, bool changesRefreshed,
	                         nativeFile_t &file);
	bool OpenOSFileCorrectName(kaStr &osPath, const char *mode, bool changesRefreshed, nativeFile_t &file);
	bool OpenOSFileSearch(const char *osPath, const char *mode, kaStr *caseSensitiveName, nativeFile_t &file);

	std::mutex dirCacheMutex;
	kaDEntry dirCache[MAX_CACHED_DIRS];
	int dirCacheIndex = 0;
	int dirCacheCount = 0;
};

// The rules a game directory name must meet: one folder name that is portable to every platform.
class kaGameDirPolicy {
public:
	// Names Windows opens as devices (con, com1, ...), whatever follows the first '.'.
	static bool IsWindowsDeviceName(const char *name, int length);
	static bool IsPortableDirectoryName(const char *name);
};

// Mod manifests (FileSystem_Mods.cpp).
struct velMorBaseVersion_s {
	int major = 0;
	int minor = 0;
	int patch = 0;
};
// The engine version a manifest's required version is compared with.
extern const char *const FS_VELMOR_BASE_VERSION;
// A manifest larger than this is refused unread.
// The largest pk4 member of a text kind that is read whole: declarations, configurations, guides,
// scripts and materials, and the larger world texts (maps, compiled worlds, collision and area files).
constexpr uint32_t FS_MAX_TEXT_MEMBER = 32u << 20;
constexpr uint32_t FS_MAX_WORLD_TEXT_MEMBER = 128u << 20;
// The cap of the member's kind, or 0 for kinds the loaders stream.
uint32_t FS_TextMemberCap(const char *name);

const int MAX_MOD_MANIFEST_SIZE = 1 << 20;
// Arrays and objects nested deeper than this are refused, so hostile input cannot exhaust the stack.
const int MAX_JSON_NESTING = 64;
// The JSON helpers take the cursor by reference and leave it after what they read.
const char *FS_SkipJsonWhitespace(const char *cursor);
bool FS_ParseJsonString(const char *&cursor, kaStr &value, kaStr &error);
bool FS_ParseJsonHex4(const char *&cursor, unsigned &value, kaStr &error);
bool FS_SkipJsonValue(const char *&cursor, kaStr &error);
// "major.minor.patch", with spaces or tabs around it; numbers above 2147483647 are refused.
bool FS_ParsevelMorBaseVersion(const char *text, velMorBaseVersion_s &out);
// Parses a manifest held in memory (length bytes and a terminating zero); path names it in reasons.
// 1 valid, 2 invalid with the reason in error.
int FS_ParseModManifest(const char *text, int length, const char *path, kaModInfo &info, kaStr *error);

// Language archives (FileSystem_Language.cpp).
// True when the file name is "zpak_<language>.pk4" of a known language (a suffix after a further '_'
// only when allowSuffix); language gets it in lower case.
bool FS_ParseLanguagePackName(const char *path, kaStr &language, bool allowSuffix);
// Appends a non-empty language the list does not hold yet (without regard to case).
void FS_AppendUniqueLanguage(kaList<kaStr> &list, const char *language);
// The language dictionary's text for key when it has one, else fallback.
const char *FS_LocalizedOr(const char *key, const char *fallback);

// Appends root/dir/fileName to attempted, after " | " when attempted is not empty; dir may be absent.
void FS_AppendGameModuleSearchPath(kaStr &attempted, const kaStr &root, const char *dir, const char *fileName);

// The part of an OS path after its last separator.
const char *FS_PackFileName(const char *osPath);

// Sorts paths without regard to case, a slash and a backslash alike.
void kaStrListSortPaths(kaList<kaStr> &list);

// Base-path discovery (FileSystem_BasePath.cpp).
void FS_AddUniquePath(kaList<kaStr> &list, const char *path);
void FS_AppendEnvPathList(kaList<kaStr> &list, const char *name);
void FS_AppendSteamLibrariesFromVdf(const char *steamRoot, kaList<kaStr> &list);
bool FS_HasGameFilesAtGameDirPath(const char *gameDir);
bool FS_TryResolveBasePathCandidate(const char *candidate, kaStr &root);
bool FS_FindFirstValidInstallPath(const kaList<kaStr> &candidates, kaStr &root);
void FS_LogPathList(const char *title, const kaList<kaStr> &list);
// Searches the working directory, the environment, Steam and the store-style folders for an
// install root holding the base game's first archive.
bool FS_DiscoverInstallRoot(kaStr &root);

// Start-up and the search chain (FileSystem_Startup.cpp).
bool FS_ParseNumberedPakName(const char *name, numberedPakName_t &out);
int FS_ComparePk4LoadOrder(kaStr *const *a, kaStr *const *b);
void FS_SortPk4FilesForLoadOrder(kaList<kaStr> &names);
// The add-on campaign's own content root, or empty.
kaStr FS_EmberfallRoot();

// True when the folder that directly holds the archive is named gameDir (without regard to case).
bool FS_PakPathIsInGameDir(const char *pakPath, const char *gameDir);
// True when a segment of the path, between '/' or '\\' separators, is "..".
bool FS_PathHasParentSegment(const char *path);

extern kaFileSystemLocal fileSystemLocal;

// Ends fileSystemLocal's level-load cache session (the session's map change calls it last).
void FS_ReleaseLevelLoadCache();
