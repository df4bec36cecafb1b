#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/cache/LevelLoadCache.h"
#include "engine/files/File.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"

class kaDict;
class kaFile;
struct pack_t;

// Modes of OpenFileByMode.
enum fsMode_t : int {
	FS_MODE_READ = 0,
	FS_MODE_WRITE = 1,
	FS_MODE_APPEND = 2
};

// True when a relative path may be written below a writable root: it cannot leave the root and is
// portable to every platform the game ships on. Otherwise false, and reason (when given) gets a
// static text saying why.
bool FS_ValidateRelativeWritePath(const char *path, const char **reason);

// From now on a content-pack problem ends start-up at once; one found earlier on the client, which
// waited for the language dictionary, raises its translated fatal error now.
void FS_RaiseDeferredContentPackFailure();

// A pure list holds at most MAX_PURE_PAKS - 1 archive checksums; the arrays that carry one have
// MAX_PURE_PAKS slots, ended by a 0.
const int MAX_PURE_PAKS = 128;
// Size of the relative-path buffer of ValidateDownloadPakForChecksum.
const int MAX_DOWNLOAD_PATH = 1024;

// What a client must do to play on a pure server, from SetPureServerChecksums.
enum pureReply_t : int {
	pureReplyOk = 0,        // the local archives already match
	pureReplyRestart = 1,   // all are present, but the file system must restart in pure mode
	pureReplyMissing = 2,   // some are missing; their checksums are returned
	pureReplyNoGameCode = 3 // the server's game code is not the trusted one, or none is loaded here
};

// Search flags of OpenFileReadFlags.
const int FSFLAG_SEARCH_DIRS = 1;    // the loose directories of the chain
const int FSFLAG_SEARCH_PAKS = 2;    // the pk4 archives of the chain
const int FSFLAG_PURE_NOREF = 4;     // do not mark the archive that served the file as referenced
const int FSFLAG_BINARY_ONLY = 8;    // only archives holding a "binary.conf"
const int FSFLAG_SEARCH_ADDONS = 16; // then the add-on archives kept off the chain

// How much of the add-on campaign is installed.
struct emberfallContentInfo_t {
	bool present = false;  // at least one required file was found
	bool complete = false; // every required file was found and is not empty
	kaStr missing;         // the required files missing or empty, joined by ", "
};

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

// A mod's description, from the manifest "mod.json" in its game directory.
struct kaModInfo {
	kaStr directory; // set by the lookup, not read from the manifest
	kaStr name;
	kaStr version;
	kaStr releaseDate;
	kaStr website;
	kaStr author;
	kaStr requiredVersion;
	kaStr campaign;  // lower case; empty when the manifest names none
	kaStr listEntry; // the mods menu's row: name, a tab, version
};

// Every valid mod under the roots, sorted by name; from ListMods until FreeModList.
class kaModList {
public:
	int GetNumMods() const { return mods.Num(); }
	const kaModInfo &GetMod(int index) const { return mods[index]; }

	kaList<kaModInfo> mods{16};
};

// Operations of a background request.
const int BACKGROUND_DOWNLOAD_URL = 0;  // fetch url into f
const int BACKGROUND_DOWNLOAD_FILE = 1; // read length bytes of f at position into buffer

// Values of backgroundDownload_s::state the caller and the file system exchange.
const int BACKGROUND_STATE_ABORT = 3;  // written by the caller to ask for an abort
const int BACKGROUND_STATE_FAILED = 4; // written by the file system; error says why

// One request for the file system's background worker. The caller owns it and keeps it, with f
// and buffer, untouched until completed reads true; then every other field may be read.
struct backgroundDownload_s {
	backgroundDownload_s *next = nullptr; // the file system's queue link
	int opcode = BACKGROUND_DOWNLOAD_FILE;
	kaFile *f = nullptr;

	// File reads.
	int position = 0;
	int length = 0;
	void *buffer = nullptr;

	// URL downloads.
	kaStr url;
	char error[1024] = {};
	int expectedSize = 0;
	std::atomic<int> total{0};
	std::atomic<int> received{0};
	std::atomic<int> statusCode{0}; // -1 after a failure
	std::atomic<int> state{0};

	// Written last, with release ordering: whoever reads it true (acquire) sees the results.
	std::atomic<bool> completed{false};
};

// The game file system: packs and directories on the search path, and the writable save area.
class kaFileSystem {
public:
	// Slots in the order the game module is handed them.
	virtual ~kaFileSystem() = default;
	// First start-up: settles the roots and builds the search chain.
	virtual void Init() = 0;
	// Rebuilds the search chain for new fs_game/fs_game_base values.
	virtual void Restart() = 0;
	// reloading keeps what the next start-up needs (the level-load cache, the add-on packs in use).
	virtual void Shutdown(bool reloading) = 0;
	virtual bool IsInitialized() const = 0;
	virtual bool PerformingCopyFiles() const = 0;
	// Never null; free it with FreeModList.
	virtual kaModList *ListMods() = 0;
	// Looks the mod dir up under the roots; error, when given, gets the reason it is not usable.
	virtual bool GetModInfo(const char *dir, kaModInfo &info, kaStr *error) = 0;
	// Null is allowed.
	virtual void FreeModList(kaModList *list) = 0;
	// Files (or, for the extension "/", folders) directly in one folder; extensions may be joined
	// with '|'. fullRelativePath prefixes every name with the folder and a '/'.
	virtual kaFileList *ListFiles(const char *relativePath, const char *extension, bool sort = false,
	                              bool fullRelativePath = false, const char *gameDir = nullptr) = 0;
	// Files in a folder and all its subfolders, with their full relative paths.
	virtual kaFileList *ListFilesTree(const char *relativePath, const char *extension, bool sort = false,
	                                  const char *gameDir = nullptr) = 0;
	// Null is allowed.
	virtual void FreeFileList(kaFileList *fileList) = 0;
	// The languages of the base game's mounted language archives, known languages first.
	virtual void ListAvailableLanguagePacks(kaList<kaStr> &languages) = 0;
	// The part after the game-directory component; valid until the next call on this thread.
	virtual const char *OSPathToRelativePath(const char *OSPath) = 0;
	// basePath names the cvar holding the root; empty means fs_savepath.
	virtual const char *RelativePathToOSPath(const char *relativePath, const char *basePath = "fs_savepath") = 0;
	// Valid until the next call on this thread.
	virtual const char *BuildOSPath(const char *base, const char *game, const char *relativePath) = 0;
	// Creates the folders leading to the file named by OSPath.
	virtual void CreateOSPath(const char *OSPath) = 0;
	// True when the file is a member of an archive that may be read now.
	virtual bool FileIsInPAK(const char *relativePath) = 0;
	// Server: rebuilds the pure list from the archives of the chain that can affect play.
	virtual void UpdatePureServerChecksums() = 0;
	// True when a trusted game module is loaded; fills the per-platform game-code tokens.
	virtual bool UpdateGamePakChecksums() = 0;
	// Client: matches the server's 0-terminated list and game-code token against the local archives.
	// missingChecksums gets the checksums no local archive has, in the server's order, 0-terminated.
	virtual pureReply_t SetPureServerChecksums(const int pureChecksums[MAX_PURE_PAKS], int gamePakChecksum,
	                                           int missingChecksums[MAX_PURE_PAKS], int *missingGamePakChecksum) = 0;
	// The pure list, 0-terminated. OS 0 to 5 asks that platform's game-code token, -1 the loaded one.
	virtual void GetPureServerChecksums(int checksums[MAX_PURE_PAKS], int OS, int *gamePakChecksum) = 0;
	// Keeps the server's list and token for the next start-up; fatal when an archive is missing.
	virtual void SetRestartChecksums(const int pureChecksums[MAX_PURE_PAKS], int gamePakChecksum) = 0;
	virtual void ClearPureChecksums() = 0;
	// Bit i for each platform with a game-code token; all bits when none has one.
	virtual int GetOSMask() = 0;
	// Reads a whole file into a new zero-terminated buffer: -1 when missing or unreadable, 0 when
	// empty. With a null buffer only the length (and the stamp) is asked for. The stamp is -1 when
	// nothing was read.
	virtual int ReadFile(const char *relativePath, void **buffer, long *timestamp = nullptr) = 0;
	// As ReadFile, with a stamp that identifies the content (archive members: -2 or below).
	virtual int ReadFileContentStamp(const char *relativePath, void **buffer, long *stamp) = 0;
	virtual void FreeFile(void *buffer) = 0;
	// Writes a whole file below the root named by the cvar basePath (empty: fs_savepath); the bytes
	// written, or -1 when the path is refused or anything failed on the way to the disk.
	virtual int WriteFile(const char *relativePath, const void *buffer, int size,
	                      const char *basePath = "fs_savepath") = 0;
	// Replaces finalPath with the complete, already closed stagedPath in one step.
	virtual bool PromoteFile(const char *stagedPath, const char *finalPath, const char *basePath = "fs_savepath") = 0;
	// True when the file is gone, including when it never existed.
	virtual bool RemoveFileChecked(const char *relativePath, const char *basePath = "fs_savepath") = 0;
	virtual void RemoveFile(const char *relativePath, const char *basePath = "fs_savepath") = 0;
	// 0 when removed, -1 otherwise.
	virtual int RemoveExplicitFile(const char *OSPath) = 0;
	// The asset log records only while loading is allowed.
	virtual void SetIsFileLoadingAllowed(bool allowed) = 0;
	virtual bool GetIsFileLoadingAllowed() const = 0;
	// Names the asset log after a map; tools read which files the map needed from it.
	virtual void SetAssetLogName(const char *name) = 0;
	virtual void WriteAssetLog() = 0;
	virtual void ClearAssetLog() = 0;
	virtual const char *GetAssetLogName() = 0;
	// With a non-empty gameDir only that game directory is searched.
	virtual kaFile *OpenFileRead(const char *relativePath, bool allowCopyFiles = true, const char *gameDir = nullptr) = 0;
	// Archives only.
	virtual kaFile *OpenFileReadFromPak(const char *relativePath, bool allowCopyFiles = true,
	                                    const char *gameDir = nullptr) = 0;
	// Creates or truncates under the folder named by the cvar basePathVariable; null for an unsafe path.
	virtual kaFile *OpenFileWrite(const char *relativePath, const char *basePathVariable = "fs_savepath") = 0;
	// Creates the file when missing; sync flushes after every write.
	virtual kaFile *OpenFileAppend(const char *relativePath, bool sync = false, const char *basePath = "fs_savepath") = 0;
	virtual kaFile *OpenFileByMode(const char *relativePath, fsMode_t mode) = 0;
	virtual kaFile *OpenExplicitFileRead(const char *OSPath) = 0;
	virtual kaFile *OpenExplicitFileWrite(const char *OSPath) = 0;
	// Null is allowed.
	virtual void CloseFile(kaFile *f) = 0;
	// Hands a request to the background worker: a read of a native file and a URL download are
	// queued, a read of any other file is done before this returns. Every outcome, including a
	// refusal, ends with completed set; failures have state BACKGROUND_STATE_FAILED, statusCode -1
	// and a reason in error.
	virtual void BackgroundDownload(backgroundDownload_s *request) = 0;
	// Bytes read since the last reset, for the loading screen; saturates.
	virtual void ResetReadCount() = 0;
	virtual int GetReadCount() = 0;
	virtual void AddToReadCount(int c) = 0;
	// Full path of the game module file for baseName, looked for only in trusted folders; the empty
	// text when none was found or the lookup was refused. updateChecksums records what was found.
	virtual void FindDLL(const char *baseName, char outPath[256], bool updateChecksums) = 0;
	virtual bool HasRKXP() = 0;
	virtual bool RunningRKXP() = 0;
	virtual void CopyFile(const char *fromOSPath, const char *toOSPath) = 0;
	// The length of the archive a client may download for the checksum, with its path below the
	// root in path; 0 when none may be offered.
	virtual int ValidateDownloadPakForChecksum(int checksum, char path[MAX_DOWNLOAD_PATH], bool isBinary) = 0;
	// Read-write, removed when closed.
	virtual kaFile *MakeTemporaryFile() = 0;
	// Loads an archive below fs_savepath onto the end of the search chain; its checksum, or 0.
	virtual uint32_t AddZipFile(const char *name) = 0;
	// 0 missing, 1 found, 2 found only in an add-on archive that is searched after a restart.
	virtual int FindFile(const char *relativePath, bool scheduleAddons = false) = 0;
	// Map declarations, then the maps add-on archives declare.
	virtual int GetNumMaps() = 0;
	// One shared dictionary, valid until the next call; null past the last map.
	virtual const kaDict *GetMapDecl(int index) = 0;
	// The relative path of the picture shown while the map loads; always answers.
	virtual void FindMapScreenshot(const char *mapPath, char *buffer, int size) = 0;
	// True when the two names differ; ASCII case is folded, and a backslash or ':' equals '/'.
	virtual bool FilenameCompare(const char *s1, const char *s2) const = 0;
	virtual bool InProductionMode() = 0;
	// A level load: Begin, then any records, cache reads and writes, then Finish and the release;
	// Cancel may end it at any point. Generated caches are keyed by what the search chain offers.
	virtual void BeginLevelLoadCache(const char *mapName, const char *gameMode, const char *entityFilter,
	                                 const char *settings) = 0;
	virtual void FinishLevelLoadCache(bool success) = 0;
	virtual void CancelLevelLoadCache() = 0;
	virtual void RecordLevelLoadResource(levelLoadResourceType_t type, const char *a, const char *b, unsigned int c,
	                                     unsigned int d) = 0;
	// Null when reads are refused or nothing valid is stored: the caller converts its sources.
	virtual kaFile *OpenGeneratedCacheRead(generatedCacheKind_t kind, const char *name, unsigned int version,
	                                       const char *variant) = 0;
	virtual bool WriteGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version,
	                                 const char *variant, const void *data, unsigned int size) = 0;
	virtual void DiscardGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version,
	                                   const char *variant) = 0;
	virtual emberfallContentInfo_t GetEmberfallContentInfo() = 0;
	// The game directory files are written to and mods are named by.
	virtual const char *GetActiveGameDir() const = 0;
	// Restricted play never reads generated caches; pure play neither reads nor writes them.
	virtual bool GeneratedCacheReadsEnabled(generatedCacheKind_t kind) const = 0;
	virtual bool GeneratedCacheWritesEnabled(generatedCacheKind_t kind) const = 0;
	// True once after a pure match when generated images read from a folder must be evicted.
	virtual bool TakePureImageCacheEviction() = 0;
	// 0 missing, 1 in a shipped archive, 2 anywhere else.
	virtual int GetFileOrigin(const char *relativePath) = 0;
	// The worker that serves BackgroundDownload; stopping completes every request still queued.
	virtual void StartBackgroundDownloadThread() = 0;
	virtual void StopBackgroundDownloadThread() = 0;
	// searchFlags is a set of FSFLAG_ bits; foundInPak, when given, gets the archive that served the
	// file (none for a loose file).
	virtual kaFile *OpenFileReadFlags(const char *relativePath, int searchFlags, pack_t **foundInPak = nullptr,
	                                  bool allowCopyFiles = true, const char *gameDir = nullptr) = 0;
	// The copy of a file that writes under the root named by basePath (as WriteFile and PromoteFile
	// take it) put in the active game folder, where loose files of that name may be read; none
	// otherwise. The chain searches the base folder and its packs before the save folder, so what
	// the engine writes back for itself to read again is opened here first.
	virtual kaFile *OpenWrittenFileRead(const char *relativePath, const char *basePath) = 0;
};

extern kaFileSystem *fileSystem;

// How map references are trimmed wherever a map is named: leading and trailing spaces and tabs,
// trailing white space, then surrounding quotes.
void TrimMapReference(kaStr &text);

// A whole-file read for a reader with a size limit of its own; inline, so the modules that reach
// the file system only through this interface have it too. The length the file system reports
// is checked before anything is read (a pk4 member may inflate a thousandfold), and no more than it
// reported is read. MISSING covers a file that cannot be opened or read; the caller says why it failed.
enum fsReadWithin_t { FS_READ_OK, FS_READ_MISSING, FS_READ_TOO_LARGE };

inline fsReadWithin_t FS_ReadFileWithin(kaFileSystem *fs, const char *relativePath, size_t limit,
                                        std::string &content, long *timestamp = nullptr) {
	content.clear();
	if (timestamp != nullptr) {
		*timestamp = -1;
	}
	if (fs == nullptr || relativePath == nullptr) {
		return FS_READ_MISSING;
	}
	// A size query answers from an archive's directory without inflating anything.
	long stamp = -1;
	const int reported = fs->ReadFile(relativePath, nullptr, &stamp);
	if (reported < 0) {
		return FS_READ_MISSING;
	}
	kaFile *f = static_cast<size_t>(reported) <= limit ? fs->OpenFileRead(relativePath) : nullptr;
	if (f == nullptr && static_cast<size_t>(reported) <= limit) {
		return FS_READ_MISSING;
	}
	// The file opened may have grown since it was measured.
	const int length = f != nullptr ? f->Length() : reported;
	if (length < 0 || static_cast<size_t>(length) > limit) {
		if (f != nullptr) {
			fs->CloseFile(f);
		}
		return length < 0 ? FS_READ_MISSING : FS_READ_TOO_LARGE;
	}
	content.resize(static_cast<size_t>(length));
	const int got = length > 0 ? f->Read(content.data(), length) : 0;
	fs->CloseFile(f);
	if (got != length) {
		content.clear();
		return FS_READ_MISSING;
	}
	if (timestamp != nullptr) {
		*timestamp = stamp;
	}
	return FS_READ_OK;
}
