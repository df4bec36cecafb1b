#pragma once

#include <map>
#include <string>
#include <tuple>

#include "engine/cache/LevelLoadCache.h"
#include "engine/files/File_Memory.h"

// A read-only memory file holding bytes, positioned at its start.
inline kaFile_Memory *ReadOnlyMemoryFile(const std::string &bytes, const char *name = "payload") {
	kaFile_Memory *file = new kaFile_Memory(name);
	file->Write(bytes.data(), static_cast<int>(bytes.size()));
	file->MakeReadOnly();
	return file;
}

// Generated caches held in memory by kind, name, version and variant, so a test can see what a
// writer stored, damage it, and see whether a reader discarded it.
class MemoryGeneratedCache {
public:
	using key_t = std::tuple<int, std::string, unsigned int, std::string>;

	static key_t Key(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant) {
		return key_t(kind, name != nullptr ? name : "", version, variant != nullptr ? variant : "");
	}

	// A copy of the stored payload, positioned at its start.
	kaFile *OpenRead(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant) {
		if (!readsEnabled) {
			return nullptr;
		}
		const auto it = entries.find(Key(kind, name, version, variant));
		if (it == entries.end()) {
			return nullptr;
		}
		reads++;
		return ReadOnlyMemoryFile(it->second, "memory-generated-cache");
	}
	bool Write(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant, const void *data,
	           unsigned int size) {
		if (!writesEnabled) {
			return false;
		}
		writes++;
		entries[Key(kind, name, version, variant)] = std::string(static_cast<const char *>(data), size);
		return true;
	}
	void Discard(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant) {
		discards++;
		entries.erase(Key(kind, name, version, variant));
	}

	bool readsEnabled = true;
	bool writesEnabled = true;
	int reads = 0;
	int writes = 0;
	int discards = 0;
	std::map<key_t, std::string> entries;
};

// A file system whose generated caches are a MemoryGeneratedCache, over any test file system.
template <typename Base>
class GeneratedCacheFileSystem : public Base {
public:
	kaFile *OpenGeneratedCacheRead(generatedCacheKind_t kind, const char *name, unsigned int version,
	                               const char *variant) override {
		return cache.OpenRead(kind, name, version, variant);
	}
	bool WriteGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant,
	                         const void *data, unsigned int size) override {
		return cache.Write(kind, name, version, variant, data, size);
	}
	void DiscardGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version,
	                           const char *variant) override {
		cache.Discard(kind, name, version, variant);
	}
	bool GeneratedCacheReadsEnabled(generatedCacheKind_t) const override { return cache.readsEnabled; }
	bool GeneratedCacheWritesEnabled(generatedCacheKind_t) const override { return cache.writesEnabled; }

	MemoryGeneratedCache cache;
};
