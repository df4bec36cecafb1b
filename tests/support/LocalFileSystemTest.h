#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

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
	kaFileSystemLocal fsl;
};
