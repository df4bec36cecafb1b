#include "engine/cache/LevelLoadCache.h"

kaLevelLoadCacheManager::kaLevelLoadCacheManager(kaFileSystem *fs) : fileSystem(fs) {
}

kaLevelLoadCacheManager::~kaLevelLoadCacheManager() {
	Cancel();
}

void kaLevelLoadCacheManager::Begin(const char *, const char *, const char *, const char *, const char *) {
	Cancel();
}

void kaLevelLoadCacheManager::Finish(bool) {
}

void kaLevelLoadCacheManager::Cancel() {
}

void kaLevelLoadCacheManager::Release() {
}

void kaLevelLoadCacheManager::RecordSemantic(levelLoadResourceType_t, const char *, const char *, unsigned int,
                                             unsigned int) {
}

void kaLevelLoadCacheManager::RecordOpenedSource(const char *, kaFile *) {
}

kaFile *kaLevelLoadCacheManager::OpenPreloadedSource(const char *, kaFile *) {
	return nullptr;
}

bool kaLevelLoadCacheManager::GeneratedCacheReadsEnabled(generatedCacheKind_t) const {
	return false;
}

bool kaLevelLoadCacheManager::GeneratedCacheWritesEnabled(generatedCacheKind_t) const {
	return false;
}

kaFile *kaLevelLoadCacheManager::OpenGeneratedCacheRead(generatedCacheKind_t, const char *, unsigned int,
                                                        const char *, const char *) {
	return nullptr;
}

bool kaLevelLoadCacheManager::WriteGeneratedCache(generatedCacheKind_t, const char *, unsigned int, const char *,
                                                  const void *, unsigned int, const char *) {
	return false;
}

void kaLevelLoadCacheManager::DiscardGeneratedCache(generatedCacheKind_t, const char *, unsigned int, const char *,
                                                    const char *) {
}
