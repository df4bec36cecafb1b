#pragma once

// An arena campaign definition and a file system that serves it with the maps it names.
//
//   ArenaFileSystem fs;              // the file, map declarations and ".map" files of a valid 5 x 4 ladder
//   ScopedFileSystem use(fs);
//   fs.AddFile(ARENA_CAMPAIGN_FILE, ArenaDefinitionText(2));   // another version or shape
//
// Match (t, m) plays "mp/arena<t>_<m>"; matches 0 and 3 are "DM" with three and one bots, match 1
// a "Duel" with one bot, match 2 a "Team DM" with three. Keys are "#str_9<t><m>0" (match name),
// "#str_9<t><m>1" (description), "#str_8<t>0" / "#str_8<t>1" (tier name and description). Bots
// are "Bot<t><m>_<n>" with skill offsets -1, 0, 1 in turn.

#include <string>
#include <vector>

#include "lib/dict/Dict.h"
#include "support/FakeFileSystem.h"

inline std::string ArenaMatchText(int tier, int match) {
	static const char *const types[] = {"DM", "Duel", "Team DM", "DM"};
	static const int bots[] = {3, 1, 3, 1};
	const std::string id = std::to_string(tier) + std::to_string(match);
	std::string text = "\t\tmatch {\n";
	text += "\t\t\tname \"#str_9" + id + "0\"\n";
	text += "\t\t\tdescription \"#str_9" + id + "1\"\n";
	text += "\t\t\tmap \"mp/arena" + std::to_string(tier) + "_" + std::to_string(match) + "\"\n";
	text += std::string("\t\t\tgameType \"") + types[match] + "\"\n";
	text += "\t\t\tbaseSkill " + std::to_string(1 + tier) + "\n";
	text += "\t\t\tfragLimit 10\n\t\t\ttimeLimit 8\n\t\t\troundLimit 5\n\t\t\tscoreLimit 5\n";
	text += "\t\t\tbots {\n";
	for (int n = 0; n < bots[match]; n++) {
		text += "\t\t\t\tbot \"Bot" + id + "_" + std::to_string(n) + "\" " + std::to_string(n % 3 - 1) + "\n";
	}
	text += "\t\t\t}\n\t\t}\n";
	return text;
}

inline std::string ArenaTierText(int tier, int matches = 4) {
	std::string text = "\ttier {\n";
	text += "\t\tname \"#str_8" + std::to_string(tier) + "0\"\n";
	text += "\t\tdescription \"#str_8" + std::to_string(tier) + "1\"\n";
	for (int m = 0; m < matches; m++) {
		text += ArenaMatchText(tier, m);
	}
	text += "\t}\n";
	return text;
}

inline std::string ArenaDefinitionText(int version = 1, int tiers = 5) {
	std::string text = "campaign " + std::to_string(version) + " {\n";
	for (int t = 0; t < tiers; t++) {
		text += ArenaTierText(t);
	}
	text += "}\n";
	return text;
}

class ArenaFileSystem : public FakeFileSystem {
public:
	ArenaFileSystem() {
		AddFile("arena/velmor_campaign.cfg", ArenaDefinitionText());
		for (int t = 0; t < 5; t++) {
			for (int m = 0; m < 4; m++) {
				AddMap(("mp/arena" + std::to_string(t) + "_" + std::to_string(m)).c_str());
			}
		}
	}

	// A map declaration supporting "DM" and "Team DM", and its ".map" file.
	void AddMap(const char *path) {
		kaDict decl;
		decl.Set("path", path);
		decl.Set("name", (std::string("Arena ") + path).c_str());
		decl.Set("DM", "1");
		decl.Set("Team DM", "1");
		maps.push_back(decl);
		AddFile((std::string("maps/") + path + ".map").c_str(), "");
	}

	int GetNumMaps() override { return static_cast<int>(maps.size()); }
	const kaDict *GetMapDecl(int index) override {
		return index >= 0 && index < GetNumMaps() ? &maps[static_cast<size_t>(index)] : nullptr;
	}

	std::vector<kaDict> maps;
};
