#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MemoryGeneratedCache.h"
#include "support/TempDir.h"

// The local file system, whose generated caches go to an in-memory store while a test sets one.
class kaTestFileSystemLocal : public kaFileSystemLocal {
public:
	bool GeneratedCacheReadsEnabled(generatedCacheKind_t kind) const override {
		return memoryCache != nullptr ? memoryCache->readsEnabled : kaFileSystemLocal::GeneratedCacheReadsEnabled(kind);
	}
	bool GeneratedCacheWritesEnabled(generatedCacheKind_t kind) const override {
		return memoryCache != nullptr ? memoryCache->writesEnabled : kaFileSystemLocal::GeneratedCacheWritesEnabled(kind);
	}
	kaFile *OpenGeneratedCacheRead(generatedCacheKind_t kind, const char *name, unsigned int version,
	                               const char *variant) override {
		return memoryCache != nullptr ? memoryCache->OpenRead(kind, name, version, variant)
		                              : kaFileSystemLocal::OpenGeneratedCacheRead(kind, name, version, variant);
	}
	bool WriteGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant,
	                         const void *data, unsigned int size) override {
		return memoryCache != nullptr ? memoryCache->Write(kind, name, version, variant, data, size)
		                              : kaFileSystemLocal::WriteGeneratedCache(kind, name, version, variant, data, size);
	}
	void DiscardGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version,
	                           const char *variant) override {
		if (memoryCache != nullptr) {
			memoryCache->Discard(kind, name, version, variant);
		} else {
			kaFileSystemLocal::DiscardGeneratedCache(kind, name, version, variant);
		}
	}

	MemoryGeneratedCache *memoryCache = nullptr;
};

// A local file system with the fs_* settings registered, over a scratch folder of its own.
class LocalFileSystemTest : public LibTest {
protected:
	explicit LocalFileSystemTest(const char *tag) : tmp(tag) {}

	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(root.empty());
	}

	// Makes <root>/save/<gameDir> the writable root, mounts it as the only search-chain node and
	// activates the game folder. Returns the save root.
	std::string MountSaveRoot(const char *gameDir = "base") {
		const std::string save = root + "/save";
		std::filesystem::create_directories(save + "/" + gameDir);
		kaFileSystemLocal::fs_savepath.SetString(save.c_str());
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = save.c_str();
		node->dir->gameDir = gameDir;
		fsl.AppendSearchNode(node);
		fsl.SetActiveGameDir(gameDir);
		return save;
	}

	ScopedTempDir tmp;
	const std::string &root = tmp.Path();
	ScopedConsoleSystems console;
	kaTestFileSystemLocal fsl;
};
