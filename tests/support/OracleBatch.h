#pragma once

#include <cstdio>
#include <string>

#include "support/TempDir.h"

// File i of what a fixture reader's "batch DIR COUNT SEED" command wrote into dir: DIR/NNN.extension.
inline std::string OracleBatchFile(const ScopedTempDir &dir, int i, const char *extension) {
	char name[32];
	std::snprintf(name, sizeof(name), "/%03d.%s", i, extension);
	return dir.Path() + name;
}
