#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPak.h"

// A local file system whose chain the test builds from archives written by Python's zipfile.
class PureFixture : public LocalFileSystemTest {
protected:
	PureFixture() : LocalFileSystemTest("pure") {}
	void TearDown() override { fsl.ClearSearchChain(); }

	// Writes the archive at root/relative and loads it; onto the add-on list kept off the chain
	// when addon is set, else onto the end of the chain.
	pack_t *Mount(const std::string &relative, const std::vector<std::string> &members, bool addon = false) {
		const std::string path = root + "/" + relative;
		const uint32_t checksum = WriteTestPak(path, members);
		pack_t *pak = fsl.LoadZipFile(path.c_str());
		EXPECT_NE(pak, nullptr) << path;
		if (pak == nullptr) {
			return nullptr;
		}
		EXPECT_EQ(pak->checksum, checksum) << path;
		searchNode_t *node = new searchNode_t;
		node->pack = pak;
		if (addon) {
			fsl.AppendAddonPackNode(node);
		} else {
			fsl.AppendSearchNode(node);
		}
		return pak;
	}

	// As the game-module lookup leaves it after finding the trusted module in a folder of its own.
	void TrustGameModule(int origin = 2) {
		fsl.gameModuleChecksum = 0x1234u;
		fsl.gameModulePakChecksum = kaFileSystemLocal::TRUSTED_GAME_CODE_TOKEN;
		fsl.gameModuleOrigin = origin;
	}

	static int Token() { return static_cast<int>(kaFileSystemLocal::TRUSTED_GAME_CODE_TOKEN); }

	bool Printed(const std::string &text) { return Common().Output().find(text) != std::string::npos; }
};
