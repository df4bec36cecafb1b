#pragma once

class kaFile;
class kaFileSystem;

// Kinds of generated data the cache may hold; the file system passes them through.
enum generatedCacheKind_t {
	GENERATED_CACHE_NONE = 0
};

// Kinds of resource a level load records; the file system passes them through.
enum levelLoadResourceType_t {
	LEVEL_LOAD_RESOURCE_NONE = 0
};

/*
==============================================================
	kaLevelLoadCacheManager: remembers what a level load opened so the
	next load of the same level can preload it. No cache is kept yet:
	nothing is recorded and every lookup misses, so callers always take
	their uncached path.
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

private:
	kaFileSystem *fileSystem;
};
