#pragma once

#include <filesystem>
#include <string>

#include "engine/save/DemoBlockWriter.h"
#include "support/LocalFileSystemTest.h"

// Demo files over the real local file system with a temporary save root ("<save>demos/" exists),
// and the writer's dispatch clock on demoFileNow.
inline int demoFileNow = 0;

class DemoFileFixture : public LocalFileSystemTest {
protected:
	explicit DemoFileFixture(const char *name) : LocalFileSystemTest(name) {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot() + "/base/";
		std::filesystem::create_directories(save + "demos");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedClock = demoBlockWriter_t::milliseconds;
		demoBlockWriter_t::milliseconds = [] { return demoFileNow; };
		demoFileNow = 1000;
	}

	void TearDown() override {
		demoBlockWriter_t::milliseconds = savedClock;
		fileSystem = savedFileSystem;
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
	int (*savedClock)() = nullptr;
};
