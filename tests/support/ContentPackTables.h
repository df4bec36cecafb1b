#pragma once

// Start-up checks the engine's runtime packs and the retail archives against two tables. Tests whose
// install roots hold their own small packs replace the tables for their lifetime: by default with
// empty ones, so nothing is checked where validation is not the subject.

#include <vector>

#include "engine/files/FileSystemLocal.h"

class ScopedContentPackTables {
public:
	ScopedContentPackTables() { Install(); }
	ScopedContentPackTables(std::vector<velMorPackTableEntry_s> runtimeRows, std::vector<officialPk4_s> officialRows)
	    : runtime(std::move(runtimeRows)), official(std::move(officialRows)) {
		Install();
	}
	~ScopedContentPackTables() { FS_SetContentPackTables(nullptr); }
	ScopedContentPackTables(const ScopedContentPackTables &) = delete;
	ScopedContentPackTables &operator=(const ScopedContentPackTables &) = delete;

private:
	void Install() {
		official.push_back({nullptr, 0, false, false});
		tables = {runtime.data(), static_cast<int>(runtime.size()), official.data()};
		FS_SetContentPackTables(&tables);
	}

	std::vector<velMorPackTableEntry_s> runtime;
	std::vector<officialPk4_s> official;
	velMorContentPackTables_s tables{};
};
