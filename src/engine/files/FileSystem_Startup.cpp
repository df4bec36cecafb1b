/*
 * Builds, orders and tears down the chain of folders and pk4 archives in which files are looked
 * up. Init settles the root paths and fixes them, then runs Startup and FinishStartup; Restart
 * runs Shutdown and the same two steps, without looking for roots again. Startup corrects the game
 * cvars, mounts folders so that a later mount stands in front, parks unwanted add-on packs on a
 * second chain and, for a pure server, reorders what is left. The lists of pending pure and add-on
 * checksums live through a reload and tell the next Startup what to mount.
 */
#include "engine/files/FileSystemLocal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cache/LevelLoadCache.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/DedicatedServer.h"
#include "platform/Sys.h"

namespace {

const char *const STARTUP_BASE_GAME_DIR = "tzbase";
const char *const STARTUP_RUNTIME_GAME_DIR = "basevlq";
const char *const STARTUP_ADDON_GAME_DIR = "tzxbase";
const char *const REFUSED_GAME_DIR = "rkxp";
const char *const DEFAULT_ASSET_LOG = "assetlogs/default";

bool IsEmpty(const char *s) {
	return s == nullptr || s[0] == '\0';
}

// Directory names compare without regard to case, as everywhere in the file system.
bool Same(const char *a, const char *b) {
	return kaStr::Icmp(a, b) == 0;
}

// Stays false on the dedicated server, which only ever hosts multiplayer.
bool SinglePlayerContext() {
	if (Com_IsDedicatedServer() || cvarSystem == nullptr) {
		return false;
	}
	// A pending switch to game_mp already counts as multiplayer, even while si_gameType still says
	// singleplayer.
	return kaStr::Icmp(cvarSystem->GetCVarString("si_gameType"), "singleplayer") == 0 &&
	       kaStr::Icmp(cvarSystem->GetCVarString("com_nextGameModule"), "game_mp") != 0;
}

// The game-code archives of the base game are of no use to this engine.
bool IsUnneededGameBinaryPak(const char *name) {
	static const char *const names[] = {"game000.pk4", "game100.pk4", "game200.pk4", "game300.pk4"};
	for (const char *binary : names) {
		if (kaStr::Icmp(name, binary) == 0) {
			return true;
		}
	}
	// The wildcard covers a whole family, for example gamex100.pk4. A name such as game400.pk4
	// passes both tests and is loaded.
	return kaStr::Filter("gamex*.pk4", name, false);
}

// AddGameDirectory puts this test only to single-digit paks of the runtime folder: pak3.pk4 is
// skipped there, while pak10.pk4 has two digits and is loaded without being asked.
bool IsRuntimeContentPakName(const char *name) {
	return kaStr::Icmp(name, "pak0.pk4") == 0 || kaStr::Icmp(name, "pak1.pk4") == 0 ||
	       kaStr::Icmp(name, "pak2.pk4") == 0;
}

void DefaultConfigMissing(bool afterRestart) {
	common->FatalError("velMor startup config 'default.cfg' could not be loaded%s.\n\nRebuild or reinstall velMor so "
	                   "'%s/pak0.pk4' contains the runtime config files, and keep retail Tharn 4 media PK4s in '%s'.",
	                   afterRestart ? " after filesystem restart" : "", STARTUP_RUNTIME_GAME_DIR, STARTUP_BASE_GAME_DIR);
}

} // namespace

// Accepts "pak", digits and ".pk4" in either case, with or without folders in front.
// "mods/pak007.pk4" gives number 7 and digits 3. The output is reset first, so a false result
// never leaves values from an earlier call in it.
bool FS_ParseNumberedPakName(const char *name, numberedPakName_t &out) {
	out = numberedPakName_t();
	if (IsEmpty(name)) {
		return false;
	}
	const char *base = name;
	for (const char *s = name; *s != '\0'; s++) {
		if (*s == '/' || *s == '\\') {
			base = s + 1;
		}
	}
	if (kaStr::Icmpn(base, "pak", 3) != 0) {
		return false;
	}
	const char *s = base + 3;
	int number = 0;
	int digits = 0;
	for (; *s >= '0' && *s <= '9'; s++) {
		// The number stops growing once it passes 999999, so a long run of digits cannot overflow
		// the int: pak12345678.pk4 gives number 1234567, yet digits 8. Names that end up with
		// equal numbers this way are told apart by text in FS_ComparePk4LoadOrder.
		if (number <= 999999) {
			number = number * 10 + (*s - '0');
		}
		digits++;
	}
	// Nothing may stand between the digits and the extension, so pak0_extra.pk4 and pak.pk4 both
	// count as unnumbered.
	if (digits == 0 || kaStr::Icmp(s, ".pk4") != 0) {
		return false;
	}
	out.number = number;
	out.digits = digits;
	return true;
}

// A negative result means that a is loaded before b. AddGameDirectory puts a later pack in front
// of an earlier one, so the name that sorts last wins when two packs hold the same file.
int FS_ComparePk4LoadOrder(kaStr *const *a, kaStr *const *b) {
	numberedPakName_t na;
	numberedPakName_t nb;
	const bool aNumbered = FS_ParseNumberedPakName((*a)->c_str(), na);
	const bool bNumbered = FS_ParseNumberedPakName((*b)->c_str(), nb);
	if (aNumbered && bNumbered) {
		// More digits load first: for pak000.pk4 against pak0.pk4 the result is 1 - 3 = -2, so
		// pak0.pk4 is mounted later and overrides pak000.pk4.
		if (na.digits != nb.digits) {
			return nb.digits - na.digits;
		}
		if (na.number != nb.number) {
			return na.number < nb.number ? -1 : 1;
		}
		return kaStr::Icmp((*a)->c_str(), (*b)->c_str());
	}
	// The numbered paks stand as one block at the place of the word "pak": mod.pk4 sorts before
	// all of them, zpak_english.pk4 after. Comparing full text here would break the consistent
	// order std::sort needs: pak30 precedes pak2 by digits, pak2.pk4 precedes pak2x.pk4 by text,
	// and pak2x.pk4 would precede pak30.pk4 again.
	if (aNumbered != bNumbered) {
		const int other = kaStr::Icmp((aNumbered ? *b : *a)->c_str(), "pak");
		if (other == 0) {
			return aNumbered ? -1 : 1;
		}
		const int sign = other < 0 ? -1 : 1;
		return aNumbered ? -sign : sign;
	}
	return kaStr::Icmp((*a)->c_str(), (*b)->c_str());
}

// Sorts pointers instead of strings, then copies the names over in their new order. The pointers
// lead into the list itself, so it must not change before the copy is complete; that is why the
// swap comes last.
void FS_SortPk4FilesForLoadOrder(kaList<kaStr> &names) {
	if (names.Num() < 2) {
		return;
	}
	std::vector<kaStr *> order;
	order.reserve(static_cast<size_t>(names.Num()));
	for (int i = 0; i < names.Num(); i++) {
		order.push_back(&names[i]);
	}
	std::sort(order.begin(), order.end(),
	          [](kaStr *a, kaStr *b) { return FS_ComparePk4LoadOrder(&a, &b) < 0; });
	kaList<kaStr> sorted;
	sorted.SetGrowthStep(names.Num());
	for (kaStr *name : order) {
		sorted.Append(*name);
	}
	names.Swap(sorted);
}

// There is no separate flag. The first node that AddGameDirectory links makes this true, and the
// write methods refuse to work before that.
bool kaFileSystemLocal::IsInitialized() const {
	return searchChain != nullptr;
}

bool kaFileSystemLocal::PerformingCopyFiles() const {
	return fs_copyfiles.GetInteger() > 0;
}

void kaFileSystemLocal::SetIsFileLoadingAllowed(bool allowed) {
	fileLoadingAllowed = allowed;
}

bool kaFileSystemLocal::GetIsFileLoadingAllowed() const {
	return fileLoadingAllowed;
}

// Without a cvar system the answer is false, so the call is allowed early in start-up.
bool kaFileSystemLocal::InProductionMode() {
	return cvarSystem != nullptr && cvarSystem->GetCVarInteger("com_productionMode") != 0;
}

bool kaFileSystemLocal::RunningRKXP() {
	return kaStr::Icmp(fs_game.GetString(), REFUSED_GAME_DIR) == 0 ||
	       kaStr::Icmp(fs_game_base.GetString(), REFUSED_GAME_DIR) == 0;
}

// Does not look at the disk itself: a stored 1 is reported as found, and any other state becomes
// -1.
bool kaFileSystemLocal::HasRKXP() {
	if (rkxpState == 1) {
		return true;
	}
	rkxpState = -1;
	return false;
}

void kaFileSystemLocal::Init() {
	// The thread that calls Init is recorded as the owner; Restart leaves this as it is.
	ownerThread = std::this_thread::get_id();

	static const char *const startupVariables[] = {"fs_basepath",     "fs_homepath", "fs_savepath",
	                                               "fs_game",         "fs_game_base", "fs_emberfallpath",
	                                               "fs_copyfiles",    "fs_restrict", "fs_searchAddons"};
	// These values must be in place before the checks below, which read and partly replace them.
	for (const char *name : startupVariables) {
		common->StartupVariable(name, Same(name, "fs_game") || Same(name, "fs_game_base"));
	}

	for (kaCVar *gameVar : {&fs_game, &fs_game_base}) {
		if (kaStr::Icmp(gameVar->GetString(), REFUSED_GAME_DIR) == 0) {
			gameVar->SetString(nullptr);
		}
	}

	if (!IsEmpty(fs_basepath.GetString())) {
		kaStr root;
		if (!FS_TryResolveBasePathCandidate(fs_basepath.GetString(), root)) {
			common->Warning("fs_basepath '%s' has no %s game files, auto-discovery will be attempted",
			                fs_basepath.GetString(), STARTUP_BASE_GAME_DIR);
			// Emptying the cvar is what sends control into the discovery block below.
			fs_basepath.SetString("");
		} else {
			// Naming the game folder itself must not mount "<game folder>/tzbase": use the root the
			// test found above it.
			kaStr given(fs_basepath.GetString());
			// Brings the given path to one form, so "/games/t4/" equals a found root "/games/t4"
			// and the cvar is left alone.
			given.BackSlashesToSlashes();
			given.StripTrailing('/');
			if (root.Cmp(given.c_str()) != 0) {
				fs_basepath.SetString(root.c_str());
			}
		}
	}
	// Reached with a path that was never given as well as one refused above. The platform default
	// is the last resort when discovery finds nothing.
	if (IsEmpty(fs_basepath.GetString())) {
		kaStr root;
		if (FS_DiscoverInstallRoot(root)) {
			fs_basepath.SetString(root.c_str());
			common->Printf("Auto-detected fs_basepath: %s\n", root.c_str());
		} else {
			fs_basepath.SetString(Sys_DefaultBasePath());
		}
	}

	// The home and save paths fill each other in. With only one set, the other copies it; with
	// neither set, both get the default save path. The cache path then follows the save path, so
	// these three blocks must keep their order.
	if (IsEmpty(fs_homepath.GetString())) {
		fs_homepath.SetString(!IsEmpty(fs_savepath.GetString()) ? fs_savepath.GetString() : Sys_DefaultSavePath());
	}
	if (IsEmpty(fs_savepath.GetString())) {
		fs_savepath.SetString(fs_homepath.GetString());
	}
	if (IsEmpty(fs_cachepath.GetString())) {
		fs_cachepath.SetString(fs_savepath.GetString());
	}
	// Set without a test, so an earlier value of this cvar is replaced.
	fs_cdpath.SetString(Sys_DefaultCDPath());
	// Must come after the last change to a root cvar, because RootPath answers from this copy from
	// now on and Startup mounts through it.
	FixRoots();

	common->Printf("Filesystem paths: fs_basepath='%s' fs_homepath='%s' fs_savepath='%s' fs_cachepath='%s' "
	               "fs_cdpath='%s' fs_game='%s' fs_game_base='%s'\n",
	               fs_basepath.GetString(), fs_homepath.GetString(), fs_savepath.GetString(),
	               fs_cachepath.GetString(), fs_cdpath.GetString(), fs_game.GetString(), fs_game_base.GetString());

	Startup();
	FinishStartup(false);
}

// Takes the root cvars as they stand, without the discovery and defaults of Init. Shutdown is told
// that this is a reload, so the checksum lists a caller has filled reach Startup.
void kaFileSystemLocal::Restart() {
	Shutdown(true);
	// The one place after start-up where a changed root takes effect.
	FixRoots();
	Startup();
	FinishStartup(true);
}

void kaFileSystemLocal::FinishStartup(bool afterRestart) {
	// Shutdown keeps the manager on a reload, so it is created here only at the first start or
	// after a full shutdown.
	if (levelLoadCache == nullptr) {
		levelLoadCache = new kaLevelLoadCacheManager(this);
	}
	StartBackgroundDownloadThread();
	assetLogName = DEFAULT_ASSET_LOG;
	assetLogBaseName = DEFAULT_ASSET_LOG;
	// A result of zero or below counts as missing. The test comes after mounting, since the file
	// is looked up through the new chain.
	if (ReadFile("default.cfg", nullptr, nullptr) < 1) {
		DefaultConfigMissing(afterRestart);
	}
}

// The order of the stages matters: the game cvars are corrected before anything is mounted, the
// add-on packs are sorted out once the whole chain exists, and the pure order is applied last, to
// the packs that remained on it.
void kaFileSystemLocal::Startup() {
	common->Printf("------ Initializing File System ------\n");
	if (pendingPureChecksums.Num() != 0) {
		common->Printf("restarting in pure mode with %d pak files\n", pendingPureChecksums.Num());
	}
	if (pendingAddonChecksums.Num() != 0) {
		common->Printf("restarting filesystem with %d addon pak file(s) to include\n", pendingAddonChecksums.Num());
	}

	const bool dedicated = Com_IsDedicatedServer();
	const bool singlePlayer = SinglePlayerContext();
	// Outside single player the add-on is never mounted through these cvars: as a base it is
	// dropped, and as the game it is replaced by the runtime folder.
	if (!singlePlayer) {
		if (Same(fs_game_base.GetString(), STARTUP_ADDON_GAME_DIR)) {
			fs_game_base.SetString("");
		}
		if (Same(fs_game.GetString(), STARTUP_ADDON_GAME_DIR)) {
			fs_game.SetString(STARTUP_RUNTIME_GAME_DIR);
		}
	}

	// fs_game.
	kaStr reason;
	if (!IsEmpty(fs_game.GetString()) && !Same(fs_game.GetString(), STARTUP_BASE_GAME_DIR) &&
	    !ValidateConfiguredGameDir(fs_game.GetString(), &reason)) {
		// The runtime folder is what other refused games fall back to, so a failure here has
		// nothing to fall back on and ends start-up.
		if (Same(fs_game.GetString(), STARTUP_RUNTIME_GAME_DIR)) {
			PrintContentSearchDiagnostics();
			common->FatalError("velMor runtime directory '%s' is missing a compatible mod.json.\n\n%s\nRebuild or "
			                   "reinstall velMor so '<velMor package root>/%s/mod.json' is present and matches this "
			                   "engine version. Do not replace '%s' with retail Tharn 4 assets.",
			                   fs_game.GetString(), reason.c_str(), STARTUP_RUNTIME_GAME_DIR, STARTUP_RUNTIME_GAME_DIR);
		}
		common->Warning("Ignoring fs_game '%s': %s", fs_game.GetString(), reason.c_str());
		fs_game.SetString(STARTUP_RUNTIME_GAME_DIR);
	}

	// The campaign a mod plays over.
	kaStr notice;
	// The notice is only collected here and printed after mounting, when the paths have been
	// settled.
	bool noticeIsWarning = false;
	// This points into the text of fs_game. It stays usable in the mod branch below because only
	// fs_game_base is set there.
	const char *game = fs_game.GetString();
	const bool isMod = !IsEmpty(game) && !Same(game, STARTUP_BASE_GAME_DIR) && !Same(game, STARTUP_RUNTIME_GAME_DIR) &&
	                   !Same(game, STARTUP_ADDON_GAME_DIR);
	if (isMod) {
		kaModInfo info;
		if (!dedicated && GetModInfo(game, info, nullptr)) {
			// A base chosen by the user wins over the mod's wish. With fs_game "mymod", this
			// campaign and no base, the base becomes tzxbase and the search order is mymod,
			// tzxbase, basevlq, tzbase.
			if (info.campaign == "emberfall" && singlePlayer) {
				if (IsEmpty(fs_game_base.GetString())) {
					notice = va("Mod '%s' plays over The Emberfall (mod.json campaign); mounting tzxbase beneath it",
					              game);
					fs_game_base.SetString(STARTUP_ADDON_GAME_DIR);
				} else if (!Same(fs_game_base.GetString(), STARTUP_ADDON_GAME_DIR)) {
					notice = va("Mod '%s' asks for The Emberfall, but fs_game_base '%s' was set; keeping it", game,
					              fs_game_base.GetString());
					noticeIsWarning = true;
				}
			} else if (info.campaign == "tharn4") {
				if (Same(fs_game_base.GetString(), STARTUP_ADDON_GAME_DIR)) {
					notice = va("Mod '%s' plays over Tharn 4 only (mod.json campaign); not mounting tzxbase", game);
					fs_game_base.SetString("");
				}
			}
		}
	} else if (Same(fs_game_base.GetString(), STARTUP_ADDON_GAME_DIR)) {
		// The add-on is played as the game itself.
		fs_game.SetString(STARTUP_ADDON_GAME_DIR);
		// The add-on moves from base to game, so the base is emptied to keep one role for it. The
		// move happens before validation; if that fails, the runtime folder takes over as the
		// game.
		fs_game_base.SetString("");
		if (!ValidateConfiguredGameDir(STARTUP_ADDON_GAME_DIR, &reason)) {
			common->Warning("Ignoring fs_game_base 'tzxbase': %s", reason.c_str());
			fs_game.SetString(STARTUP_RUNTIME_GAME_DIR);
		}
	}

	// fs_game_base.
	if (!IsEmpty(fs_game_base.GetString()) && !Same(fs_game_base.GetString(), STARTUP_BASE_GAME_DIR) &&
	    !ValidateConfiguredGameDir(fs_game_base.GetString(), &reason)) {
		// A bad base is not fatal, whichever folder it names: the game then runs without one.
		common->Warning("Ignoring fs_game_base '%s': %s", fs_game_base.GetString(), reason.c_str());
		fs_game_base.SetString("");
	}

	// Copies: a cvar's text may move when it is set.
	const kaStr gameDir(fs_game.GetString());
	const kaStr baseDir(fs_game_base.GetString());
	// The retail folder named as game or base counts as none, because it is mounted in any case as
	// the bottom layer.
	const bool hasGame = !gameDir.IsEmpty() && gameDir != STARTUP_BASE_GAME_DIR;
	const bool hasBase = !baseDir.IsEmpty() && baseDir != STARTUP_BASE_GAME_DIR;
	// This is the folder below each root into which the write methods put files: the game if there
	// is one, else the base, else tzbase.
	activeGameDir = hasGame ? gameDir : hasBase ? baseDir : kaStr(STARTUP_BASE_GAME_DIR);

	// Each step goes in front of the ones before it.
	SetupGameDirectories(STARTUP_BASE_GAME_DIR);
	// A mod or the add-on gets the runtime folder beneath it. When the game or the base is that
	// folder itself, its own step below mounts it, and with no game set this step is left out.
	if (hasGame && gameDir != STARTUP_RUNTIME_GAME_DIR && baseDir != STARTUP_RUNTIME_GAME_DIR) {
		SetupGameDirectories(STARTUP_RUNTIME_GAME_DIR);
	}
	if (hasBase) {
		SetupGameDirectories(baseDir.c_str());
		if (baseDir == STARTUP_ADDON_GAME_DIR) {
			// The add-on may have a root of its own besides the named ones. It is added after them
			// and so is searched before them; AddGameDirectory ignores it if the same pair is
			// already mounted.
			const kaStr root = FS_EmberfallRoot();
			if (!root.IsEmpty()) {
				AddGameDirectory(root.c_str(), STARTUP_ADDON_GAME_DIR);
			}
		}
	}
	// Skipped when both cvars name one folder, which the base step has already mounted.
	if (hasGame && gameDir != baseDir) {
		SetupGameDirectories(gameDir.c_str());
	}
	if (gameDir == STARTUP_ADDON_GAME_DIR) {
		const kaStr root = FS_EmberfallRoot();
		if (!root.IsEmpty()) {
			AddGameDirectory(root.c_str(), STARTUP_ADDON_GAME_DIR);
		}
	}

	const bool emberfall = gameDir == STARTUP_ADDON_GAME_DIR || baseDir == STARTUP_ADDON_GAME_DIR;
	// Written when false too, so that a restart without the add-on resets the value left by the
	// last start.
	fs_emberfallActive.SetBool(emberfall);
	if (emberfall) {
		common->Printf("The Emberfall mounted: fs_game '%s', fs_game_base '%s'\n", gameDir.c_str(), baseDir.c_str());
	}

	if (noticeIsWarning) {
		common->Warning("%s", notice.c_str());
	} else if (!notice.IsEmpty()) {
		common->Printf("%s\n", notice.c_str());
	}

	CheckStartupContentPacks();

	if (fs_validateOfficialPaks.GetBool() && !dedicated && !HasBaseLanguageMediaPack()) {
		common->Warning("No recognized base Tharn 4 language media archive (zpak_<language>.pk4, without a numeric "
		                "suffix) was found in '%s'; character dialogue will be incomplete or silent. Numbered patch "
		                "archives such as zpak_english_01.pk4 do not replace the base archive. Install or verify the "
		                "unsuffixed retail language archive in '<Tharn 4 install root>/%s', or launch with +set "
		                "fs_basepath pointing at the install root that contains it.",
		                STARTUP_BASE_GAME_DIR, STARTUP_BASE_GAME_DIR);
	}

	StageStartupAddonPaks();

	// Add-on packs: searched when asked for, otherwise kept off the chain until a restart needs them.
	for (searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		// This pass only decides and unlinks nothing. Following the dependencies of one pack can
		// concern others anywhere on the chain, so the split waits for the loop below.
		pack_t *pak = node->pack;
		if (pak == nullptr || !pak->isAddon) {
			continue;
		}
		if (fs_searchAddons.GetBool()) {
			pak->addonSearched = true;
			continue;
		}
		const int index = pendingAddonChecksums.FindIndex(pak->checksum);
		if (index >= 0) {
			pak->addonSearched = true;
			// A wanted checksum is used up by the first pack that has it, so a second pack with
			// the same checksum is not chosen by it.
			pendingAddonChecksums.RemoveIndex(index);
			FollowAddonDependencies(pak);
		}
	}
	// The link is the pointer that leads to the current node, so the head needs no special case.
	// After a node is taken out, the link already leads to the next one and must not be advanced.
	for (searchNode_t **link = &searchChain; *link != nullptr;) {
		searchNode_t *node = *link;
		pack_t *pak = node->pack;
		if (pak == nullptr || !pak->isAddon) {
			link = &node->next;
			continue;
		}
		if (!pak->addonSearched) {
			*link = node->next;
			// The node is taken out of the search chain before its next pointer is reused here.
			// Each parked pack goes in front, so the add-on list runs in the reverse of the search
			// order.
			node->next = addonPackChain;
			addonPackChain = node;
			common->Printf("Addon pk4 %s with checksum 0x%x is on addon list\n", pak->osPath.c_str(), pak->checksum);
			continue;
		}
		common->Printf("Addon pk4 %s with checksum 0x%x is on the search list\n", pak->osPath.c_str(), pak->checksum);
		link = &node->next;
	}
	// What is left matched no pack on the chain. An empty list also lets the next reload record
	// the add-ons in use, which Shutdown does only when nothing is pending.
	pendingAddonChecksums.Clear();

	// Walks the chain and makes its listed packs follow the server's order. With chain A, B, C and
	// list C, A, B, first A and then B go to the end, which gives C, A, B, and then all three
	// match in turn. Folders and packs not on the list are stepped over and stay mounted.
	if (pendingPureChecksums.Num() != 0) {
		// Packs the server lists later than the one it wants next move to the end of the chain.
		bool lastMatchedLater = false;
		int laterIndex = 0;
		uint32_t laterChecksum = 0;
		int movesWithoutProgress = 0;
		searchNode_t **cursor = &searchChain;
		while (*cursor != nullptr && pendingPureChecksums.Num() != 0) {
			searchNode_t *node = *cursor;
			const int index = node->pack != nullptr ? pendingPureChecksums.FindIndex(node->pack->checksum) : -1;
			if (index < 0) {
				cursor = &node->next;
				// The count restarts whenever the cursor moves forward. That bounds the loop:
				// every reset leaves fewer nodes ahead.
				movesWithoutProgress = 0;
				continue;
			}
			if (index == 0) {
				purePacks.Append(node->pack);
				pendingPureChecksums.RemoveIndex(0);
				cursor = &node->next;
				movesWithoutProgress = 0;
				continue;
			}
			// Once every node left has been moved once without progress, the pack wanted next is
			// not on the chain: moving them again would go round forever.
			int remaining = 0;
			for (const searchNode_t *n = node; n != nullptr; n = n->next) {
				remaining++;
			}
			// With chain X, Y and list Z, X, Y, two moves bring X back to the front; the count 2
			// has then reached the 2 nodes remaining, and the walk stops. A last node that is not
			// the one wanted stops it at once, since moving it would change nothing.
			if (node->next == nullptr || movesWithoutProgress >= remaining) {
				lastMatchedLater = node->next == nullptr;
				laterIndex = index;
				laterChecksum = node->pack->checksum;
				break;
			}
			*cursor = node->next;
			// The node becomes the new end of the chain, so its old next pointer must go before
			// the search for the tail.
			node->next = nullptr;
			searchNode_t **tail = cursor;
			while (*tail != nullptr) {
				tail = &(*tail)->next;
			}
			*tail = node;
			movesWithoutProgress++;
		}
		// Any checksum still pending means the server's set cannot be met. The details are printed
		// first because the fatal error ends start-up.
		if (pendingPureChecksums.Num() != 0) {
			if (fs_debug.GetInteger() != 0) {
				if (lastMatchedLater) {
					common->Printf("found pure checksum %x at index %d, but the end of search path is reached\n",
					               laterChecksum, laterIndex);
				}
				kaStr packs;
				for (int i = 0; i < purePacks.Num(); i++) {
					packs += va("%p ", static_cast<void *>(purePacks[i]));
				}
				common->Printf("%d pure paks - %s \n", purePacks.Num(), packs.c_str());
				kaStr left;
				for (int i = 0; i < pendingPureChecksums.Num(); i++) {
					left += va("%x ", pendingPureChecksums[i]);
				}
				common->Printf("%d paks left - %s\n", pendingPureChecksums.Num(), left.c_str());
			}
			common->FatalError("Failed to restart with pure mode restrictions for server connect");
		}
		// Taken over only once the complete pure list has been matched.
		gameModulePakChecksum = pendingGamePakChecksum;
	}

	if (cmdSystem != nullptr) {
		cmdSystem->AddCommand("dir", Dir_f, CMD_FL_SYSTEM, "lists a folder", kaCmdSystem::ArgCompletion_FileName);
		cmdSystem->AddCommand("dirtree", DirTree_f, CMD_FL_SYSTEM, "lists a folder with subfolders");
		cmdSystem->AddCommand("path", Path_f, CMD_FL_SYSTEM, "lists search paths");
		cmdSystem->AddCommand("touchFile", TouchFile_f, CMD_FL_SYSTEM, "touches a file");
		cmdSystem->AddCommand("touchFileList", TouchFileList_f, CMD_FL_SYSTEM, "touches a list of files");
		cmdSystem->AddCommand("velmor_mapLevelshot", MapLevelshot_f, CMD_FL_SYSTEM,
		                      "prints the levelshot the menus show for a map");
	}

	PrintSearchPath();
	common->Printf("file system initialized.\n");
	common->Printf("--------------------------------------\n");
}

// Takes a copy of the root cvars, so that changing one while the game runs cannot send writes to a
// root that was never mounted.
void kaFileSystemLocal::FixRoots() {
	roots.fixed = true;
	roots.base = fs_basepath.GetString();
	roots.home = fs_homepath.GetString();
	roots.save = fs_savepath.GetString();
	roots.cache = fs_cachepath.GetString();
	roots.cd = fs_cdpath.GetString();
}

// AddGameDirectory puts its folder in front, so this order is the reverse of the search order:
// fs_cdpath is searched first and fs_savepath last. A root that is unset is passed over.
void kaFileSystemLocal::SetupGameDirectories(const char *dir) {
	for (const char *name : {"fs_savepath", "fs_cachepath", "fs_basepath", "fs_cdpath"}) {
		const char *root = RootPath(name);
		if (!IsEmpty(root)) {
			AddGameDirectory(root, dir);
		}
	}
}

void kaFileSystemLocal::AddGameDirectory(const char *path, const char *dir) {
	// The same root and folder are mounted once and keep their first place. This is an ordinary
	// case, as the cache path defaults to the save path.
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		if (node->dir != nullptr && node->dir->path.Cmp(path) == 0 && node->dir->gameDir.Cmp(dir) == 0) {
			return;
		}
	}

	searchNode_t *dirNode = new searchNode_t;
	dirNode->dir = new directory_t;
	dirNode->dir->path = path;
	dirNode->dir->gameDir = dir;
	dirNode->next = searchChain;
	searchChain = dirNode;

	kaStr osDir = BuildOSPath(path, dir, "");
	// The path built with an empty file name can end in separators, which are removed before the
	// folder is listed.
	while (osDir.Length() > 0 && (osDir[osDir.Length() - 1] == '/' || osDir[osDir.Length() - 1] == '\\')) {
		osDir = osDir.Mid(0, osDir.Length() - 1);
	}
	kaList<kaStr> pakFiles;
	ListOSFiles(osDir.c_str(), ".pk4", pakFiles);
	if (fs_debug.GetInteger() != 0) {
		common->Printf("Found %d pk4 file(s) in %s\n", pakFiles.Num(), osDir.c_str());
	}
	FS_SortPk4FilesForLoadOrder(pakFiles);

	const bool baseGame = kaStr::Icmp(dir, STARTUP_BASE_GAME_DIR) == 0;
	const bool runtime = Same(dir, STARTUP_RUNTIME_GAME_DIR);
	for (int i = 0; i < pakFiles.Num(); i++) {
		const char *name = pakFiles[i].c_str();
		const kaStr pakPath = BuildOSPath(path, dir, name);
		if (baseGame && IsUnneededGameBinaryPak(name)) {
			common->Printf("Ignoring unneeded game binary pk4 %s\n", pakPath.c_str());
			continue;
		}
		numberedPakName_t numbered;
		// Counts digits and not the value: pak0.pk4 qualifies, pak000.pk4 does not.
		const bool singleDigit = FS_ParseNumberedPakName(name, numbered) && numbered.digits == 1;
		if (runtime && singleDigit && !IsRuntimeContentPakName(name)) {
			common->Warning("Ignoring %s: this version of velMor does not use it. It was left by another release and "
			                "can be deleted.",
			                pakPath.c_str());
			continue;
		}
		pack_t *pak = LoadZipFile(pakPath.c_str());
		if (pak == nullptr) {
			continue;
		}
		// The name is tested first, so only single-digit packs are compared with the core pack.
		// The pack is already loaded but on no chain, so it must be freed here.
		if (!runtime && singleDigit && IsVelmorCorePackCopy(pak)) {
			common->Warning("Ignoring %s: it is a copy of velMor's own content pack, which belongs only in the %s "
			                "folder. It can be deleted.",
			                pakPath.c_str(), STARTUP_RUNTIME_GAME_DIR);
			FreePack(pak);
			continue;
		}
		// Runs before the new pack is linked, so the chain searched for copies holds only packs
		// mounted earlier.
		DropMountedPakCopies(pak, dir);
		searchNode_t *pakNode = new searchNode_t;
		pakNode->pack = pak;
		// Packs go directly behind their folder node. Loading pak000 and then pak001 gives folder,
		// pak001, pak000: loose files come first, then the pack loaded last.
		pakNode->next = dirNode->next;
		dirNode->next = pakNode;
		common->Printf("Loaded pk4 %s with checksum 0x%x\n", pak->osPath.c_str(), pak->checksum);
	}
}

void kaFileSystemLocal::Shutdown(bool reloading) {
	if (levelLoadCache != nullptr) {
		levelLoadCache->Cancel();
		if (!reloading) {
			delete levelLoadCache;
			levelLoadCache = nullptr;
		}
	}
	StopBackgroundDownloadThread();

	activeGameDir.Empty();
	// These are pointers to packs on the search chain, so they must be gone before the chain is
	// cleared below.
	purePacks.Clear();

	if (!reloading) {
		pendingPureChecksums.Clear();
		pendingAddonChecksums.Clear();
		// From here RootPath reads the cvars again, until the next FixRoots.
		roots.fixed = false;
	} else if (pendingAddonChecksums.Num() == 0) {
		// The add-on packs in use go back on the chain after the restart.
		for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
			// Must happen while the chain still exists. Only packs actually searched are noted,
			// one entry for each checksum, and only when no caller has already asked for a set of
			// its own.
			const pack_t *pak = node->pack;
			if (pak != nullptr && pak->isAddon && pak->addonSearched &&
			    pendingAddonChecksums.FindIndex(pak->checksum) < 0) {
				pendingAddonChecksums.Append(pak->checksum);
				common->Printf("Preserving addon pk4 %s with checksum 0x%x for reload\n", pak->osPath.c_str(),
				               pak->checksum);
			}
		}
	}

	loadedFileFromDir = false;
	loadedGeneratedImageFromDir = false;
	pureImageEvictionPending = false;
	gameModuleChecksum = 0;
	gameModulePakChecksum = 0;
	gameModuleOrigin = 0;
	for (uint32_t &checksum : osGamePakChecksums) {
		checksum = 0;
	}
	ClearDirCache();

	ClearSearchChain();

	// "touchFileList" stays: registering it again at the next start-up is a no-op.
	if (cmdSystem != nullptr) {
		for (const char *name : {"path", "dir", "dirtree", "touchFile", "velmor_mapLevelshot"}) {
			cmdSystem->RemoveCommand(name);
		}
	}

	mapDict.Clear();
}

void kaFileSystemLocal::PrintSearchPath() const {
	const bool developer = com_developer.GetBool();
	common->Printf("Current search path:\n");
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		if (node->dir != nullptr) {
			common->Printf("%s/%s\n", node->dir->path.c_str(), node->dir->gameDir.c_str());
			continue;
		}
		// A node without a folder holds a pack, so no null test is needed after the branch above.
		const pack_t *pak = node->pack;
		if (developer) {
			// The closing bracket and line end come from the last argument, which also carries the
			// add-on mark.
			common->Printf("%s (%i files - 0x%x %s%s", pak->osPath.c_str(), pak->numFiles, pak->checksum,
			               pak->referenced ? "referenced" : "not referenced", pak->isAddon ? " - addon)\n" : ")\n");
		} else {
			common->Printf("%s (%i files)\n", pak->osPath.c_str(), pak->numFiles);
		}
		if (purePacks.Num() != 0) {
			bool onList = false;
			for (int i = 0; i < purePacks.Num(); i++) {
				// Compares pointers, so a second pack with an equal checksum does not pass for the
				// listed one.
				onList |= purePacks[i] == pak;
			}
			common->Printf(onList ? "    on the pure list\n" : "    not on the pure list\n");
		}
	}
	common->Printf("game DLL: 0x%x in pak: 0x%x\n", gameModuleChecksum, gameModulePakChecksum);
	for (int i = 0; i < NUM_OS_GAME_PAKS; i++) {
		if (osGamePakChecksums[i] != 0) {
			common->Printf("OS %d - pak 0x%x\n", i, osGamePakChecksums[i]);
		}
	}
	common->Printf("Addon pk4s:\n");
	for (const searchNode_t *node = addonPackChain; node != nullptr; node = node->next) {
		// Startup moves only pack nodes to this list, so the pointer is set on each of them.
		const pack_t *pak = node->pack;
		if (developer) {
			common->Printf("%s (%i files - 0x%x)\n", pak->osPath.c_str(), pak->numFiles, pak->checksum);
		} else {
			common->Printf("%s (%i files)\n", pak->osPath.c_str(), pak->numFiles);
		}
	}
}

void kaFileSystemLocal::Path_f(const kaCmdArgs &) {
	fileSystemLocal.PrintSearchPath();
}
