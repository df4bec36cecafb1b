#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/text/CmdArgs.h"
#include "support/TempDir.h"
#include "ui/manager/ManagerFixture.h"

// The manager over a scratch game folder whose save root is where the receipts land, with the
// commands run through their handlers as the console would.
class InspectFixture : public ManagerFixture {
protected:
	// The save root's game folder, where relative writes under "fs_savepath" go.
	std::string Written(const std::string &relative) const { return PathOf(relative); }
	bool Exists(const std::string &relative) const {
		std::error_code error;
		return std::filesystem::exists(std::filesystem::symlink_status(Written(relative), error));
	}
	static kaCmdArgs Args(const std::string &line) {
		kaCmdArgs args;
		args.TokenizeString(line.c_str(), false);
		return args;
	}
	// Everything printed, in order (warnings are kept apart).
	std::string Output() { return Common().Output(); }
};
