/*
 * Sorts archives into those that must, may or need never be on the pure list, builds that list
 * from the search chain and compares it with a list sent by a server. The shared state is
 * purePacks: while it is empty no pack is held back, and once it is filled lookups are limited to
 * its packs and to harmless ones. GetPackStatus supplies the verdict for both building and lookup
 * and stores it in the pack. A server's list goes through SetPureServerChecksums, whose reply
 * tells whether play can go on, packs are missing or a restart is needed; SetRestartChecksums then
 * records what the restart should use.
 */
#include <cstring>

#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"

// A pure server lets the game read only from archives every player has byte for byte: the pure
// list. Archives whose every member is harmless (interface scripts, language files, voice-over,
// fonts) never need to be on it.

namespace {

// Declared ahead because the test's signature takes the rule that itself stores a pointer to such
// a test.
struct pureExclusion_s;
using pureExclusionTest_t = bool (*)(const pureExclusion_s &rule, int length, const char *name);

// One row of the table below. A row leaves name or extension null when its test does not look at
// it, so a new row must fill the fields its test reads.
struct pureExclusion_s {
	int nameLength;      // filled before main runs
	int extensionLength; // filled before main runs
	const char *name;
	const char *extension;
	pureExclusionTest_t test; // none ends the table
};

// The name must be longer than the extension, so a member called just ".gui" (4 characters against
// 4) does not match. A folder entry such as "maps/" does match the "/" row, by its last character.
bool excludeExtension(const pureExclusion_s &rule, int length, const char *name) {
	return length > rule.extensionLength &&
	       kaStr::Icmp(name + length - rule.extensionLength, rule.extension) == 0;
}

bool excludeFullName(const pureExclusion_s &rule, int length, const char *name) {
	return length == rule.nameLength && kaStr::Icmp(name, rule.name) == 0;
}

// Both ends must fit: for "sound/VO/a.ogg" the last 4 of 14 characters are compared with ".ogg"
// and the first 8 with "sound/VO".
bool excludePathPrefixAndExtension(const pureExclusion_s &rule, int length, const char *name) {
	return length > rule.nameLength && length >= rule.extensionLength &&
	       kaStr::Icmp(name + length - rule.extensionLength, rule.extension) == 0 &&
	       kaStr::IcmpnPath(name, rule.name, rule.nameLength) == 0;
}

// The members that cannot affect play. Zip folder entries come first.
pureExclusion_s pureExclusions[] = {
	{0, 0, nullptr, "/", excludeExtension},
	{0, 0, nullptr, "\\", excludeExtension},
	{0, 0, nullptr, ".pda", excludeExtension},
	{0, 0, nullptr, ".gui", excludeExtension},
	{0, 0, nullptr, ".pd", excludeExtension},
	{0, 0, nullptr, ".lang", excludeExtension},
	{0, 0, "sound/VO", ".ogg", excludePathPrefixAndExtension},
	{0, 0, "sound/VO", ".wav", excludePathPrefixAndExtension},
	{0, 0, "sound/feedback", ".ogg", excludePathPrefixAndExtension},
	{0, 0, "sound/feedback", ".wav", excludePathPrefixAndExtension},
	{0, 0, "guis/assets/mainmenu/chnote.tga", nullptr, excludeFullName},
	{0, 0, "textures/bigchars.tga", nullptr, excludeFullName},
	{0, 0, "dds/textures/bigchars.dds", nullptr, excludeFullName},
	{0, 0, "fonts", ".tga", excludePathPrefixAndExtension},
	{0, 0, "dds/fonts", ".dds", excludePathPrefixAndExtension},
	{0, 0, "default.cfg", nullptr, excludeFullName},
	{0, 0, "fonts", ".dat", excludePathPrefixAndExtension},
	{0, 0, "guis/temp.guied", nullptr, excludeFullName},
	{0, 0, nullptr, nullptr, nullptr},
};

class kaInitExclusions {
public:
	// Fills the lengths once, so the tests need no strlen of the rule's text for each member. The
	// table is constant data and stands ready before this constructor runs; the walk relies on the
	// last row having no test.
	kaInitExclusions() {
		for (pureExclusion_s *rule = pureExclusions; rule->test != nullptr; rule++) {
			rule->nameLength = rule->name != nullptr ? static_cast<int>(std::strlen(rule->name)) : 0;
			rule->extensionLength = rule->extension != nullptr ? static_cast<int>(std::strlen(rule->extension)) : 0;
		}
	}
};

const kaInitExclusions initExclusions;

// One matching rule is enough, so the order of the rows affects only speed.
bool MemberIsHarmless(const char *name) {
	const int length = static_cast<int>(std::strlen(name));
	for (const pureExclusion_s *rule = pureExclusions; rule->test != nullptr; rule++) {
		if (rule->test(*rule, length, name)) {
			return true;
		}
	}
	return false;
}


bool IsSeparator(char c) {
	return c == '/' || c == '\\';
}

// The entries of a peer's list before its 0, but never more than a pure list holds: the list may be
// unterminated or longer than its array.
int PureListLength(const int *checksums) {
	int count = 0;
	// A null list counts as empty, and {5, 7, 0, 9} counts as 2. Stopping one short of
	// MAX_PURE_PAKS leaves room for a closing 0 when entries are copied to an array of that size.
	while (checksums != nullptr && count < MAX_PURE_PAKS - 1 && checksums[count] != 0) {
		count++;
	}
	return count;
}

} // namespace

// The first call decides and stores the status; later calls return it without looking at the
// members again. The pack must not be null.
int kaFileSystemLocal::GetPackStatus(pack_t *pak) {
	if (pak->pureStatus != pureStatusUnknown) {
		return pak->pureStatus;
	}
	// The member scan is needed only when this gives no verdict.
	int status = PureStatusFromPackTables(pak);
	if (status == pureStatusUnknown) {
		// Members in hash order; the first that can affect play ends the scan. Members refused at
		// load are in no bucket, so a pack holding one is never taken as harmless.
		int harmless = 0;
		bool scanning = true;
		for (int bucket = 0; bucket < FILE_HASH_SIZE && scanning; bucket++) {
			for (const fileInPack_s *member = pak->hashTable[bucket]; member != nullptr; member = member->next) {
				if (!MemberIsHarmless(member->name.c_str())) {
					common->DPrintf("pak '%s' candidate for pure: '%s'\n", pak->osPath.c_str(), member->name.c_str());
					scanning = false;
					break;
				}
				harmless++;
			}
		}
		// Every member has to be harmless: with 3 files and one that matters the count stays below
		// 3. A pack with no files gives 0 == 0 and is never needed either.
		if (harmless == pak->numFiles) {
			status = pureStatusNever;
		} else if (kaStr::IcmpnPath(FS_PackFileName(pak->osPath.c_str()), "pak", 3) == 0) {
			status = pureStatusAlways;
		} else {
			// A neutral pack joins the pure list only once something has marked it referenced.
			status = pureStatusNeutral;
		}
	}
	pak->pureStatus = status;
	return status;
}

bool kaFileSystemLocal::PackUsableWhilePure(pack_t *pak) {
	// The status comes last because it may have to scan a whole pack, while the other two tests
	// are short.
	return purePacks.Num() == 0 || purePacks.FindIndex(pak) >= 0 || GetPackStatus(pak) == pureStatusNever;
}

// The search chain goes first, so when both chains hold the checksum the pack already in use is
// returned. Nodes without a pack are skipped.
pack_t *kaFileSystemLocal::GetPackForChecksum(uint32_t checksum, bool searchAddons) {
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		if (node->pack != nullptr && node->pack->checksum == checksum) {
			return node->pack;
		}
	}
	if (searchAddons) {
		for (const searchNode_t *node = addonPackChain; node != nullptr; node = node->next) {
			if (node->pack != nullptr && node->pack->checksum == checksum) {
				return node->pack;
			}
		}
	}
	return nullptr;
}

bool kaFileSystemLocal::FileIsInPAK(const char *relativePath) {
	if (searchChain == nullptr) {
		common->FatalError("Filesystem call made without initialization\n");
	}
	if (relativePath == nullptr) {
		common->FatalError("kaFileSystemLocal::FileIsInPAK: NULL 'relativePath' parameter passed\n");
	}
	if (relativePath[0] == '/' || relativePath[0] == '\\') {
		// Just one leading separator is dropped, and this must happen before hashing, since
		// members are looked up by the hash of the remaining name.
		relativePath++;
	}
	if (strstr(relativePath, "..") != nullptr || strstr(relativePath, "::") != nullptr) {
		return false;
	}
	const int hash = HashFileName(relativePath);
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		pack_t *pak = node->pack;
		// The empty bucket is tested before the pure check, which spares most packs a possible
		// member scan.
		if (pak == nullptr || pak->hashTable[hash] == nullptr || !PackUsableWhilePure(pak)) {
			continue;
		}
		for (const fileInPack_s *member = pak->hashTable[hash]; member != nullptr; member = member->next) {
			// FilenameCompare returns true when the names differ, hence the negation.
			if (!FilenameCompare(member->name.c_str(), relativePath)) {
				return true;
			}
		}
	}
	return false;
}

// Rebuilds the list from nothing in search order, the order SetPureServerChecksums compares by.
// Neutral packs depend on their referenced mark, so the result reflects what has been read up to
// this call.
void kaFileSystemLocal::UpdatePureServerChecksums() {
	purePacks.Clear();
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		pack_t *pak = node->pack;
		if (pak == nullptr) {
			continue;
		}
		const int status = GetPackStatus(pak);
		if (status == pureStatusNever || (status == pureStatusNeutral && !pak->referenced)) {
			continue;
		}
		bool known = false;
		for (int i = 0; i < purePacks.Num() && !known; i++) {
			// Two copies of one archive share a checksum; the one found first in the chain stands
			// for both.
			known = purePacks[i]->checksum == pak->checksum;
		}
		if (known) {
			continue;
		}
		purePacks.Append(pak);
		// Reaching the limit is already fatal, because the last slot of a checksum array is kept
		// for the closing 0.
		if (purePacks.Num() >= MAX_PURE_PAKS) {
			common->FatalError("MAX_PURE_PAKS ( %d ) exceeded\n", MAX_PURE_PAKS);
		}
	}
	if (fs_debug.GetInteger() != 0) {
		kaStr checksums;
		for (int i = 0; i < purePacks.Num(); i++) {
			checksums += va("%x ", purePacks[i]->checksum);
		}
		common->Printf("set pure list - %d paks ( %s)\n", purePacks.Num(), checksums.c_str());
	}
}

bool kaFileSystemLocal::UpdateGamePakChecksums() {
	// Zeroed first, so a failed call leaves no entry set and GetOSMask then answers -1.
	for (uint32_t &checksum : osGamePakChecksums) {
		checksum = 0;
	}
	if (gameModuleChecksum != 0 && gameModulePakChecksum == TRUSTED_GAME_CODE_TOKEN && gameModuleOrigin != 0) {
		// With no cvar system the setting counts as off, and game code from a mod is refused.
		const bool serverMods = cvarSystem != nullptr && cvarSystem->GetCVarBool("net_serverAllowServerMod");
		if (gameModuleOrigin == 1 && !serverMods) {
			common->Warning("The active mod supplies game code (net_serverAllowServerMod is off)");
			return false;
		}
		for (int i = 0; i < 3; i++) {
			osGamePakChecksums[i] = TRUSTED_GAME_CODE_TOKEN;
		}
		return true;
	}
	common->Warning("No trusted velMor game module is loaded for pure-server startup");
	return false;
}

// Compares the server's list with the local one, and edits purePacks while doing so. The game code
// is checked before anything else, so a mismatch there leaves the list untouched. An empty server
// list lifts the lock and succeeds.
pureReply_t kaFileSystemLocal::SetPureServerChecksums(const int pureChecksums[MAX_PURE_PAKS], int gamePakChecksum,
                                                      int missingChecksums[MAX_PURE_PAKS],
                                                      int *missingGamePakChecksum) {
	// Ended at once, so the caller can read the array whatever the reply is.
	missingChecksums[0] = 0;
	if (missingGamePakChecksum != nullptr) {
		*missingGamePakChecksum = 0;
	}
	const bool debug = fs_debug.GetInteger() != 0;

	if (static_cast<uint32_t>(gamePakChecksum) != TRUSTED_GAME_CODE_TOKEN ||
	    gameModulePakChecksum != TRUSTED_GAME_CODE_TOKEN || gameModuleChecksum == 0 || gameModuleOrigin == 0) {
		if (debug) {
			common->Printf("pure server supplied unsupported game-code token 0x%x\n",
			               static_cast<uint32_t>(gamePakChecksum));
		}
		return pureReplyNoGameCode;
	}

	const int count = PureListLength(pureChecksums);
	if (count == 0) {
		ClearPureChecksums();
		return pureReplyOk;
	}
	if (purePacks.Num() == 0) {
		// Without a local list yet, one is built from the packs in use to have something to
		// compare with.
		UpdatePureServerChecksums();
	}

	// j is the next local entry to match. Local B, C against server A, B, C: A differs from B and
	// is inserted at 0, j becomes 1, then B and C match and j ends at 3, the list's size. Against
	// server B, A, C: B matches and ends prepending, so A fails and the reply is a restart.
	int j = 0;
	bool success = true;
	bool canPrepend = true;
	int missing = 0;
	for (int i = 0; i < count; i++) {
		const uint32_t checksum = static_cast<uint32_t>(pureChecksums[i]);
		if (j < purePacks.Num() && purePacks[j]->checksum == checksum) {
			j++;
			canPrepend = false;
			continue;
		}
		pack_t *pak = GetPackForChecksum(checksum, true);
		if (pak == nullptr) {
			missingChecksums[missing] = pureChecksums[i];
			// The 0 moves along with each entry, which stays in bounds because count is at most
			// MAX_PURE_PAKS - 1.
			missingChecksums[missing + 1] = 0;
			missing++;
			success = false;
			if (debug) {
				common->Printf("checksum not found - 0x%x\n", checksum);
			}
			continue;
		}
		// Such a pack is known but not searched in this session, so it can only take effect after
		// a restart. The loop still goes on, to make the list of missing packs complete.
		if (pak->isAddon && !pak->addonSearched) {
			success = false;
			if (debug) {
				common->Printf("pak %s checksumed 0x%x is on addon list. Restart required.\n", pak->osPath.c_str(),
				               checksum);
			}
		}
		if (pak->newlyDownloaded) {
			success = false;
			if (debug) {
				common->Printf("pak %s checksumed 0x%x is a newly downloaded file. Restart required.\n",
				               pak->osPath.c_str(), checksum);
			}
		}
		if (canPrepend) {
			if (debug) {
				common->Printf("prepend pak %s checksumed 0x%x at index %d\n", pak->osPath.c_str(), checksum, j);
			}
			purePacks.Insert(pak, j);
			j++;
			continue;
		}
		success = false;
		if (debug) {
			const int at = purePacks.FindIndex(pak);
			if (at >= 0) {
				common->Printf("pak %s checksumed 0x%x is in the pure list at wrong index. Current index is %d, "
				               "found at %d\n",
				               pak->osPath.c_str(), checksum, j, at);
			} else {
				common->Printf("pak %s checksumed 0x%x can't be added to pure list because of search order\n",
				               pak->osPath.c_str(), checksum);
			}
		}
	}
	// Local packs the server did not name: local A, B, C against server A, B leaves j at 2, and C
	// forces a restart.
	for (int k = j; k < purePacks.Num(); k++) {
		success = false;
		if (debug) {
			common->Printf("pak %s checksumed 0x%x is an extra reference at the end of local pure list\n",
			               purePacks[k]->osPath.c_str(), purePacks[k]->checksum);
		}
	}

	// Missing packs outrank a restart, because SetRestartChecksums ends in a fatal error for a
	// checksum it cannot find.
	if (missing > 0) {
		return pureReplyMissing;
	}
	// Matching lists are not enough here: data already loaded from a loose folder is covered by no
	// checksum, so only a restart gets rid of it.
	if (loadedFileFromDir) {
		if (debug) {
			common->Printf("SetPureServerChecksums: there are files loaded from dir\n");
		}
		return pureReplyRestart;
	}
	if (!success) {
		return pureReplyRestart;
	}
	// Generated images need no restart; a flag is left for TakePureImageCacheEviction to hand
	// over.
	if (purePacks.Num() > 0 && loadedGeneratedImageFromDir) {
		pureImageEvictionPending = true;
		if (debug) {
			common->Printf("SetPureServerChecksums: generated images were loaded from a directory; they must be "
			               "evicted\n");
		}
	}
	return pureReplyOk;
}

void kaFileSystemLocal::GetPureServerChecksums(int checksums[MAX_PURE_PAKS], int OS, int *gamePakChecksum) {
	// A client's list can outgrow the array once a server's packs were prepended to it.
	int i = 0;
	for (; i < purePacks.Num() && i < MAX_PURE_PAKS - 1; i++) {
		checksums[i] = static_cast<int>(purePacks[i]->checksum);
	}
	checksums[i] = 0;
	if (gamePakChecksum != nullptr) {
		// A valid index picks that system's entry, -1 the game module loaded here, and other
		// values give 0.
		if (OS >= 0 && OS < NUM_OS_GAME_PAKS) {
			*gamePakChecksum = static_cast<int>(osGamePakChecksums[OS]);
		} else if (OS == -1) {
			*gamePakChecksum = static_cast<int>(gameModulePakChecksum);
		} else {
			*gamePakChecksum = 0;
		}
	}
}

// Every checksum must belong to a known pack, in the search chain or among the add-ons, or the
// call is fatal. The pure list is replaced, whereas add-ons are added to those already pending,
// without duplicates.
void kaFileSystemLocal::SetRestartChecksums(const int pureChecksums[MAX_PURE_PAKS], int gamePakChecksum) {
	pendingPureChecksums.Clear();
	const int count = PureListLength(pureChecksums);
	for (int i = 0; i < count; i++) {
		const uint32_t checksum = static_cast<uint32_t>(pureChecksums[i]);
		const pack_t *pak = GetPackForChecksum(checksum, true);
		if (pak == nullptr) {
			common->FatalError("SetRestartChecksums failed: no pak for checksum 0x%x\n", checksum);
		}
		if (pak->isAddon && pendingAddonChecksums.FindIndex(checksum) < 0) {
			pendingAddonChecksums.Append(checksum);
		}
		pendingPureChecksums.Append(checksum);
	}
	pendingGamePakChecksum = static_cast<uint32_t>(gamePakChecksum);
}

// With purePacks empty, PackUsableWhilePure accepts every pack again. A pending image eviction is
// dropped too, as it served only the lock.
void kaFileSystemLocal::ClearPureChecksums() {
	common->DPrintf("Cleared pure server lock\n");
	purePacks.Clear();
	pureImageEvictionPending = false;
	for (uint32_t &checksum : osGamePakChecksums) {
		checksum = 0;
	}
}

// Bit i stands for entry i, so entries 0 and 2 give 1 + 4 = 5. With no entry set the result is -1,
// not 0.
int kaFileSystemLocal::GetOSMask() {
	int mask = 0;
	for (int i = 0; i < NUM_OS_GAME_PAKS; i++) {
		if (osGamePakChecksums[i] != 0) {
			mask |= 1 << i;
		}
	}
	return mask != 0 ? mask : -1;
}

// Answers true once for each request. The caller that gets true has to do the eviction, because
// both flags are cleared here and a later pure check will not ask again for the same images.
bool kaFileSystemLocal::TakePureImageCacheEviction() {
	if (!pureImageEvictionPending) {
		return false;
	}
	pureImageEvictionPending = false;
	loadedGeneratedImageFromDir = false;
	return true;
}

// Opens each copy of the file along the search chain and computes its checksum, so a copy that
// differs does not hide a matching one in a later pack. Loose folders and the pure list play no
// part.
pack_t *kaFileSystemLocal::FindPakForFileChecksum(const char *relativePath, uint32_t checksum, bool markReferenced) {
	const bool debug = fs_debug.GetInteger() != 0;
	const int hash = HashFileName(relativePath);
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		pack_t *pak = node->pack;
		if (pak == nullptr) {
			continue;
		}
		for (fileInPack_s *member = pak->hashTable[hash]; member != nullptr; member = member->next) {
			if (FilenameCompare(member->name.c_str(), relativePath)) {
				continue;
			}
			kaFile *file = ReadFileFromZip(pak, member, relativePath);
			if (file == nullptr) {
				continue;
			}
			const uint32_t found = GetFileChecksum(file);
			// Released before the comparison, so neither the return nor the next round leaks it.
			delete file;
			if (found == checksum) {
				if (debug) {
					common->Printf("found '%s' with checksum 0x%x in pak '%s'\n", relativePath, checksum,
					               pak->osPath.c_str());
				}
				if (markReferenced) {
					// This mark is what lets a neutral pack into the list the next time
					// UpdatePureServerChecksums runs.
					pak->referenced = true;
				}
				return pak;
			}
			if (debug) {
				common->Printf("'%s' in pak '%s' has != checksum %x\n", relativePath, pak->osPath.c_str(), found);
			}
		}
	}
	if (debug) {
		common->Printf("no pak file found for '%s' checksumed %x\n", relativePath, checksum);
	}
	return nullptr;
}

// Returns the pack's length and writes its path below one of the roots, or returns 0 with an empty
// path.
int kaFileSystemLocal::ValidateDownloadPakForChecksum(int checksum, char path[MAX_DOWNLOAD_PATH], bool isBinary) {
	path[0] = '\0';
	// Add-ons outside the search chain are not offered.
	pack_t *pak = GetPackForChecksum(static_cast<uint32_t>(checksum), false);
	if (pak == nullptr) {
		return 0;
	}
	const char *osPath = pak->osPath.c_str();
	// Only lower case: that is how the archives that ship with the game are named.
	if (strncmp(FS_PackFileName(osPath), "pak", 3) == 0) {
		common->DPrintf("%s is not a donwloadable pak\n", osPath);
		return 0;
	}
	// Looked up once per pack; the answer is kept for later requests.
	if (pak->binaryStatus == BINARY_UNKNOWN) {
		pak->binaryStatus = BINARY_NO;
		if (PackHasFile(pak, "binary.conf")) {
			pak->binaryStatus = BINARY_YES;
		}
	}
	if ((pak->binaryStatus == BINARY_YES) != isBinary) {
		common->DPrintf("%s binary flag mismatch\n", osPath);
		return 0;
	}
	for (const kaCVar *rootVar : {&fs_cdpath, &fs_basepath, &fs_savepath}) {
		const char *root = rootVar->GetString();
		const int length = static_cast<int>(std::strlen(root));
		// An empty root is skipped, as a prefix of length 0 would match every path.
		if (length == 0 || kaStr::Icmpn(osPath, root, length) != 0) {
			continue;
		}
		// The root must end at a folder boundary, or "/srv/game" would claim "/srv/gameold/x.pk4".
		const char *relative = osPath + length;
		// For root "/srv/game" (9 characters) and "/srv/game/base/x.pk4" the rest begins with "/",
		// which is skipped to give "base/x.pk4". A root that ends in a separator has already
		// consumed it.
		if (!IsSeparator(root[length - 1])) {
			if (!IsSeparator(*relative)) {
				continue;
			}
			relative++;
		}
		// A cut path would name another file.
		if (relative[0] == '\0' || std::strlen(relative) >= static_cast<size_t>(MAX_DOWNLOAD_PATH)) {
			break;
		}
		kaStr::Copynz(path, relative, MAX_DOWNLOAD_PATH);
		return pak->length;
	}
	// Reached when no root holds the pack, and also when the remaining path is empty or too long.
	common->Warning("kaFileSystem::ValidateDownloadPak: failed to extract relative path for %s", osPath);
	return 0;
}
