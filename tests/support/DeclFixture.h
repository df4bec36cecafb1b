#pragma once

#include <string>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystemLocal.h"
#include "sound/SoundSample.h"
#include "support/LocalFileSystemTest.h"

// The engine's declaration manager over a scratch game folder "base" of a local file system, with
// the effect allocator installed. Tests write files with Put, then start the manager or scan.
class DeclFixture : public LocalFileSystemTest {
protected:
	DeclFixture() : LocalFileSystemTest("decls") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		// Samples decoded by an earlier test came from another folder.
		soundSampleCache.Purge();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl;
		savedEffectAllocator = vuzAllocDeclEffect;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
	}

	void TearDown() override {
		declManagerLocal.Shutdown();
		soundSampleCache.Purge();
		vuzAllocDeclEffect = savedEffectAllocator;
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
	}

	// Writes a file of the game folder "base" (or another game folder of the save root).
	void Put(const std::string &relative, const std::string &text, const std::string &gameDir = "base") {
		tmp.Write("save/" + gameDir + "/" + relative, text);
	}
	std::string PathOf(const std::string &relative, const std::string &gameDir = "base") const {
		return save + "/" + gameDir + "/" + relative;
	}

	// Adds a further game folder of the save root to the end of the search chain.
	void MountGameDir(const char *gameDir) {
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = save.c_str();
		node->dir->gameDir = gameDir;
		fsl.AppendSearchNode(node);
	}

	kaDeclLocal *Record(declType_t type, const char *name) {
		return declManagerLocal.FindTypeWithoutParsing(type, name, false);
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaDecl *(*savedEffectAllocator)() = nullptr;
};
