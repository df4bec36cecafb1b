// The file system's doors to the level-load cache: the content key every cached item is tied to,
// the session calls, and the gates that keep generated caches out of pure and restricted play.

#include "engine/cache/LevelLoadCache.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"

// Describes the search chain as one string, for example
// "game=mymod|base=|p0=pak0.pk4:0000abcd:1024:12:0|d1=mymod|pure=". The number after p or d is the
// position in the chain, so reordering the same packs changes the key as surely as swapping one
// does.
void kaFileSystemLocal::BuildLevelLoadContentKey(kaStr &out) const {
	out = va("game=%s|base=%s|", fs_game.GetString(), fs_game_base.GetString());
	int index = 0;
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next, index++) {
		if (node->pack != nullptr) {
			const pack_t *pak = node->pack;
			kaStr name;
			// Just the file name goes in, in lower case, so moving a pack to another folder or
			// changing its letter case leaves its part of the key alone.
			for (const char *p = FS_PackFileName(pak->osPath.c_str()); *p != '\0'; p++) {
				name += kaStr::ToLower(*p);
			}
			out += va("p%d=", index);
			out += name;
			out += va(":%08x:%d:%d:%d|", pak->checksum, pak->length, pak->numFiles, pak->addonSearched ? 1 : 0);
		} else if (node->dir != nullptr) {
			kaStr gameDir;
			for (const char *p = node->dir->gameDir.c_str(); *p != '\0'; p++) {
				gameDir += kaStr::ToLower(*p);
			}
			out += va("d%d=", index);
			out += gameDir;
			out += '|';
		}
	}
	out += "pure=";
	// Pure packs are written in list order; without any, the key simply ends in "pure=".
	for (int i = 0; i < purePacks.Num(); i++) {
		out += va("%08x,", purePacks[i]->checksum);
	}
}

void kaFileSystemLocal::BeginLevelLoadCache(const char *mapName, const char *gameMode, const char *entityFilter,
                                            const char *settings) {
	// The loose-directory cache is switched on even when there is no level-load cache, so each
	// begin needs a cancel or a release to switch it off again.
	SetLooseDirectoryCacheActive(true);
	if (levelLoadCache != nullptr) {
		kaStr key;
		BuildLevelLoadContentKey(key);
		levelLoadCache->Begin(mapName, gameMode, entityFilter, key.c_str(), settings);
	}
}

void kaFileSystemLocal::FinishLevelLoadCache(bool success) {
	// The loose-directory cache stays on: the load still opens files until the release.
	if (levelLoadCache != nullptr) {
		levelLoadCache->Finish(success);
	}
}

// Ends a load without keeping it going: unlike FinishLevelLoadCache, this also switches the
// loose-directory cache off at once.
void kaFileSystemLocal::CancelLevelLoadCache() {
	if (levelLoadCache != nullptr) {
		levelLoadCache->Cancel();
	}
	SetLooseDirectoryCacheActive(false);
}

void kaFileSystemLocal::ReleaseLevelLoadCache() {
	if (levelLoadCache != nullptr) {
		levelLoadCache->Release();
	}
	// The setting belongs to the session; until it is registered there is nothing to show.
	if (looseDirectoryCacheActive.load() && cvarSystem != nullptr &&
	    cvarSystem->GetCVarBool("com_showLevelLoadTimes")) {
		// This has to come before the switch-off below, because the condition reads the active
		// flag.
		common->Printf("Loose search directories: %d opens skipped, %d directory checks\n",
		               GetLooseDirectoryOpensSkipped(), GetLooseDirectoryChecks());
	}
	SetLooseDirectoryCacheActive(false);
}

void FS_ReleaseLevelLoadCache() {
	fileSystemLocal.ReleaseLevelLoadCache();
}

void kaFileSystemLocal::RecordLevelLoadResource(levelLoadResourceType_t type, const char *a, const char *b,
                                                unsigned int c, unsigned int d) {
	if (levelLoadCache != nullptr) {
		levelLoadCache->RecordSemantic(type, a, b, c, d);
	}
}

// One pure pack is enough to refuse reads, whatever fs_restrict says.
bool kaFileSystemLocal::GeneratedCacheReadsRefused() const {
	return fs_restrict.GetBool() || purePacks.Num() > 0;
}

// A true result also guarantees that levelLoadCache is set. OpenGeneratedCacheRead uses the
// pointer without a test of its own on the strength of that, so the null check must stay.
bool kaFileSystemLocal::GeneratedCacheReadsEnabled(generatedCacheKind_t kind) const {
	if (GeneratedCacheReadsRefused() || levelLoadCache == nullptr) {
		return false;
	}
	return levelLoadCache->GeneratedCacheReadsEnabled(kind);
}

bool kaFileSystemLocal::GeneratedCacheWritesEnabled(generatedCacheKind_t kind) const {
	// Restricted play may still fill the cache for later unrestricted runs; pure play may not,
	// since what it loads is the server's choice.
	if (purePacks.Num() > 0 || levelLoadCache == nullptr) {
		return false;
	}
	return levelLoadCache->GeneratedCacheWritesEnabled(kind);
}

kaFile *kaFileSystemLocal::OpenGeneratedCacheRead(generatedCacheKind_t kind, const char *name, unsigned int version,
                                                  const char *variant) {
	if (!GeneratedCacheReadsEnabled(kind)) {
		return nullptr;
	}
	// The key is built anew for each call, so it reflects the search chain and pure list as they
	// are now, not as they were when the level load began.
	kaStr key;
	BuildLevelLoadContentKey(key);
	return levelLoadCache->OpenGeneratedCacheRead(kind, name, version, variant, key.c_str());
}

bool kaFileSystemLocal::WriteGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version,
                                            const char *variant, const void *data, unsigned int size) {
	// This gate also covers the null check for the levelLoadCache call below.
	if (!GeneratedCacheWritesEnabled(kind)) {
		return false;
	}
	kaStr key;
	BuildLevelLoadContentKey(key);
	return levelLoadCache->WriteGeneratedCache(kind, name, version, variant, data, size, key.c_str());
}

// Neither the read nor the write gate applies here, so an entry can be dropped in pure or
// restricted play too.
void kaFileSystemLocal::DiscardGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version,
                                              const char *variant) {
	if (levelLoadCache != nullptr) {
		kaStr key;
		BuildLevelLoadContentKey(key);
		levelLoadCache->DiscardGeneratedCache(kind, name, version, variant, key.c_str());
	}
}

void kaFileSystemLocal::RecordOpenedLevelLoadSource(const char *path, kaFile *file) {
	if (levelLoadCache != nullptr) {
		levelLoadCache->RecordOpenedSource(path, file);
	}
}

// Takes over the file passed in and returns the one to use from then on. When the cache offers a
// replacement the original is closed here, so the caller must drop its old pointer. Without a
// replacement the same file comes back, and null stays null.
kaFile *kaFileSystemLocal::UsePreloadedLevelLoadSource(const char *path, kaFile *file) {
	if (levelLoadCache == nullptr || file == nullptr) {
		return file;
	}
	kaFile *replacement = levelLoadCache->OpenPreloadedSource(path, file);
	if (replacement == nullptr) {
		return file;
	}
	CloseFile(file);
	return replacement;
}
