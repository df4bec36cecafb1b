/*
 * Looks for add-on content in two separate ways. One scans the start-up command line for maps
 * about to be loaded and queues the checksum of add-on archives that provide them; it walks the
 * search chain, so that chain must be built first. The other leaves the search chain alone and
 * probes the disk roots itself, loose files and archives alike, to report whether the "tzxbase"
 * campaign is there and which of its files are missing or empty.
 */
#include "engine/files/FileSystemLocal.h"

#include <cstdio>

#include "engine/common/Common.h"
#include "engine/common/CommonStartup.h"

namespace {

const char *const ADDON_GAME_DIR = "tzxbase";

// The files the add-on campaign cannot be played without, looked up inside "tzxbase".
const char *const EMBERFALL_MAPS[] = {"m01_zizididad_trench1", "m01_zizididad_trench2", "m02_trianfac",
                                      "m03_airassault",        "m04_prison",            "m05_bio",
                                      "m06_mcc",               "m06_mcc_invasion",      "m07_race",
                                      "m07_race1",             "m07_race2",             "m08_cryofac",
                                      "m09_valkaryne"};

// Gives 4 fixed files plus 13 maps with 3 extensions each, 43 names in all.
// GetEmberfallContentInfo keeps its found and nonEmpty lists in step with this order by index.
kaList<kaStr> EmberfallRequiredFiles() {
	kaList<kaStr> files;
	for (const char *name : {"def/tzxdamage.def", "def/weapons/spikegun.def", "scripts/main.script",
	                         "scripts/events.script"}) {
		files.Append(name);
	}
	for (const char *map : EMBERFALL_MAPS) {
		for (const char *extension : {".map", ".proc", ".cm"}) {
			files.Append(kaStr("maps/game/") + map + extension);
		}
	}
	return files;
}

bool IsMapCommand(const char *command) {
	for (const char *name : {"map", "devmap", "testmap", "velmor_startSingleplayer"}) {
		if (kaStr::Icmp(command, name) == 0) {
			return true;
		}
	}
	return false;
}

} // namespace

void kaFileSystemLocal::StageStartupAddonPaks() {
	if (fs_searchAddons.GetBool()) {
		return;
	}

	kaList<kaStr> maps;
	kaStr serverMap;
	bool haveServerMap = false;
	const auto addMap = [&](const char *reference) {
		kaStr map;
		// Normalising comes before the comparison, so two spellings that normalise alike take one
		// slot. A reference that cannot be normalised is dropped without a message.
		if (!NormalizeMapPath(reference, map)) {
			return;
		}
		for (int i = 0; i < maps.Num(); i++) {
			if (!FilenameCompare(maps[i].c_str(), map.c_str())) {
				return;
			}
		}
		maps.Append(map);
	};
	const int numLines = Com_GetNumStartupCommandLines();
	for (int i = 0; i < numLines; i++) {
		const kaCmdArgs *line = Com_GetStartupCommandLine(i);
		if (line == nullptr || line->Argc() == 0) {
			continue;
		}
		const char *command = line->Argv(0);
		// Lines are read in order, so a bare spawnServer uses the last si_map set before it: "set
		// si_map a", "set si_map b", "spawnServer" adds b. A set that follows the spawnServer line
		// does not affect it.
		if (line->Argc() >= 3 && kaStr::Icmp(command, "set") == 0 && kaStr::Icmp(line->Argv(1), "si_map") == 0) {
			serverMap = line->Argv(2);
			haveServerMap = true;
		} else if (IsMapCommand(command)) {
			if (line->Argc() >= 2) {
				addMap(line->Argv(1));
			}
		} else if (kaStr::Icmp(command, "spawnServer") == 0) {
			if (line->Argc() >= 2) {
				addMap(line->Argv(1));
			} else if (haveServerMap) {
				addMap(serverMap.c_str());
			}
		}
	}
	if (maps.Num() == 0) {
		return;
	}

	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		const pack_t *pak = node->pack;
		// Directory nodes carry no pack. Checking the pending list keeps a second call, or a
		// second copy of an archive, from queuing the same checksum twice.
		if (pak == nullptr || !pak->isAddon || pendingAddonChecksums.FindIndex(pak->checksum) >= 0) {
			continue;
		}
		for (int i = 0; i < maps.Num(); i++) {
			if (AddonPackProvidesMap(pak, maps[i].c_str())) {
				pendingAddonChecksums.Append(pak->checksum);
				common->Printf("Queued addon pk4 %s with checksum 0x%x for startup map %s\n", pak->osPath.c_str(),
				               pak->checksum, maps[i].c_str());
				// One matching map is enough; going on would append the checksum again for every
				// further map this pack provides.
				break;
			}
		}
	}
}

emberfallContentInfo_t kaFileSystemLocal::GetEmberfallContentInfo() {
	// The save root stays first even when empty, so the walk below ends there.
	kaList<kaStr> roots;
	roots.Append(RootPath("fs_savepath"));
	const kaStr emberfallRoot = FS_EmberfallRoot();
	for (const char *root : {RootPath("fs_cachepath"), RootPath("fs_basepath"), RootPath("fs_cdpath"),
	                         emberfallRoot.c_str()}) {
		bool known = false;
		for (int i = 0; i < roots.Num() && !known; i++) {
			known = roots[i].Cmp(root) == 0;
		}
		if (!known) {
			roots.Append(root);
		}
	}

	const kaList<kaStr> required = EmberfallRequiredFiles();
	kaList<bool> found;
	kaList<bool> nonEmpty;
	for (int i = 0; i < required.Num(); i++) {
		found.Append(false);
		nonEmpty.Append(false);
	}

	// Later roots first, and each root's archives from the last loaded back.
	for (int r = roots.Num() - 1; r >= 0; r--) {
		const char *root = roots[r].c_str();
		if (root[0] == '\0') {
			continue;
		}
		for (int i = 0; i < required.Num(); i++) {
			// The first copy met settles the entry, even an empty one: a zero-length loose file
			// hides a full copy visited later and ends up in the missing list.
			if (found[i]) {
				continue;
			}
			kaStr osPath = BuildOSPath(root, ADDON_GAME_DIR, required[i].c_str());
			FILE *fp = OpenOSFileCorrectName(osPath, "rb");
			if (fp == nullptr) {
				continue;
			}
			found[i] = true;
			nonEmpty[i] = std::fgetc(fp) != EOF;
			std::fclose(fp);
		}

		kaStr osDir = BuildOSPath(root, ADDON_GAME_DIR, "");
		while (osDir.Length() > 0 && (osDir[osDir.Length() - 1] == '/' || osDir[osDir.Length() - 1] == '\\')) {
			osDir = osDir.Mid(0, osDir.Length() - 1);
		}
		kaList<kaStr> pakFiles;
		if (ListOSFiles(osDir.c_str(), ".pk4", pakFiles) <= 0) {
			continue;
		}
		FS_SortPk4FilesForLoadOrder(pakFiles);
		for (int p = pakFiles.Num() - 1; p >= 0; p--) {
			const kaStr pakPath = BuildOSPath(root, ADDON_GAME_DIR, pakFiles[p].c_str());
			pack_t *pak = LoadZipFile(pakPath.c_str());
			if (pak == nullptr) {
				continue;
			}
			for (int i = 0; i < required.Num(); i++) {
				if (found[i]) {
					continue;
				}
				const char *name = required[i].c_str();
				for (const fileInPack_s *member = pak->hashTable[HashFileName(name)]; member != nullptr;
				     member = member->next) {
					if (!FilenameCompare(member->name.c_str(), name)) {
						// The size comes from the archive's directory entry, so no member has to
						// be unpacked to tell whether it is empty.
						found[i] = true;
						nonEmpty[i] = member->size != 0;
						break;
					}
				}
			}
			// The pack was loaded just for this probe and never joins the search chain, so it is
			// released here before the next one is opened.
			FreePack(pak);
		}
	}

	emberfallContentInfo_t info;
	info.complete = true;
	for (int i = 0; i < required.Num(); i++) {
		// One file is enough for present, while complete needs all 43 with content. With 42 good
		// files and one of zero bytes, present is true, complete is false and missing names that
		// one.
		info.present |= found[i];
		if (!found[i] || !nonEmpty[i]) {
			info.complete = false;
			if (!info.missing.IsEmpty()) {
				info.missing += ", ";
			}
			info.missing += required[i];
		}
	}
	return info;
}
