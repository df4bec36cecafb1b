#pragma once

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

	ScopedTempDir tmp;
	const std::string &root = tmp.Path();
	ScopedConsoleSystems console;
	kaFileSystemLocal fsl;
};
