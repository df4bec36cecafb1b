#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "lib/strings/Str.h"

class kaFile;
class kaFileSystem;

// Kinds of generated data the cache may hold; the file system passes them through. Sized, so a
// value this build does not name still passes unharmed.
enum generatedCacheKind_t : int {
	GENERATED_CACHE_NONE = 0,
	GENERATED_CACHE_MODELS = 1,
	GENERATED_CACHE_WORLDS = 2,
	GENERATED_CACHE_COLLISION = 3,
	GENERATED_CACHE_IMAGES = 4
};

// Kinds of resource a level load records; the file system passes them through, whatever the value.
enum levelLoadResourceType_t : int {
	LEVEL_LOAD_RESOURCE_NONE = 0
};

// A stored payload larger than this is refused, on writing and on reading.
const uint32_t LEVEL_CACHE_MAX_PAYLOAD = 536870912u;
// Longer names and variants are refused: they are stored in full in every entry.
const uint32_t LEVEL_CACHE_MAX_NAME = 4096u;
const uint32_t LEVEL_CACHE_MAX_VARIANT = 65536u;

/*
==============================================================
	Generated-cache entries. One file per kind, name, version,
	variant and content key, below "generated/<kind>/" of the cache
	root (fs_cachepath, else fs_savepath) in the active game folder;
	its file name is the SHA-256 of those five, so no caller's text
	ever becomes part of a path. Little-endian:
		"VLLC", envelope version 1, kind, payload version (u32 each),
		name and variant (u32 length, then the bytes),
		SHA-256 of the content key, payload length (u64),
		SHA-256 of the payload, the payload.
	An entry is used only when every field equals the request and
	the file holds exactly the payload the header announces.
==============================================================
*/

// The entry's path relative to the game folder of the cache root; empty for a kind the cache does
// not keep. name and variant must not be null.
kaStr LevelCache_EntryPath(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant,
                           const char *contentKey);

// The whole entry for a payload; false (out untouched) when a field is over its limit.
bool LevelCache_BuildEntry(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant,
                           const char *contentKey, const void *data, unsigned int size, std::string &out);

// Reads an entry from the start of file and checks it against the request: a read-only memory file
// holding exactly the payload, positioned at its start, or none. Sizes the file announces are
// checked against its length before anything is allocated.
kaFile *LevelCache_ReadEntry(kaFile *file, generatedCacheKind_t kind, const char *name, unsigned int version,
                             const char *variant, const char *contentKey);

/*
==============================================================
	kaLevelLoadCacheManager: the level-load session and the store of
	generated caches. Sources are not preloaded yet: every preload
	lookup misses, so callers read their own files.
==============================================================
*/
class kaLevelLoadCacheManager {
public:
	explicit kaLevelLoadCacheManager(kaFileSystem *fileSystem);
	~kaLevelLoadCacheManager();
	kaLevelLoadCacheManager(const kaLevelLoadCacheManager &) = delete;
	kaLevelLoadCacheManager &operator=(const kaLevelLoadCacheManager &) = delete;

	void Begin(const char *mapName, const char *gameMode, const char *entityFilter, const char *contentKey,
	           const char *settings);
	void Finish(bool success);
	void Cancel();
	void Release();

	void RecordSemantic(levelLoadResourceType_t type, const char *a, const char *b, unsigned int c, unsigned int d);
	void RecordOpenedSource(const char *path, kaFile *file);
	// Null: the caller reads its own file.
	kaFile *OpenPreloadedSource(const char *path, kaFile *file);

	bool GeneratedCacheReadsEnabled(generatedCacheKind_t kind) const;
	bool GeneratedCacheWritesEnabled(generatedCacheKind_t kind) const;
	kaFile *OpenGeneratedCacheRead(generatedCacheKind_t kind, const char *name, unsigned int version,
	                               const char *variant, const char *contentKey);
	bool WriteGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant,
	                         const void *data, unsigned int size, const char *contentKey);
	void DiscardGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant,
	                           const char *contentKey);

	kaFileSystem *GetFileSystem() const { return fileSystem; }
	// The running level load: whether one is open (from Begin to Finish, Cancel or Release), and the
	// map and content key it began with.
	bool SessionActive() const;
	kaStr SessionMapName() const;
	kaStr SessionContentKey() const;

private:
	kaFileSystem *fileSystem;
	mutable std::mutex lock;
	bool sessionActive = false;
	kaStr sessionMapName;
	kaStr sessionContentKey;
};
