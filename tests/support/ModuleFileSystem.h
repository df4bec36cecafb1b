#pragma once

#include <cstring>
#include <string>

#include "engine/files/FileSystemLocal.h"
#include "support/TestPaths.h"

// A local file system whose game-module lookup answers with the modules of this build (or with
// modulePath when set), since a test program has no modules beside it.
class ModuleFileSystem : public kaFileSystemLocal {
public:
	void FindDLL(const char *baseName, char outPath[256], bool) override {
		const std::string path =
		    modulePath.empty() ? std::string(VELMOR_BINARY_DIR) + "/src/apps/basevlq/" + baseName + ".so" : modulePath;
		std::strncpy(outPath, path.c_str(), 255);
		outPath[255] = '\0';
	}
	std::string modulePath;
};
