/*
 * Turns game-relative paths into open files, whole buffers or simple answers about where a file
 * lives. Both the flag-based opens and the size and origin queries end in OpenFileReadSearch,
 * which walks the search chain in order and takes the first loose file or pack member that passes
 * the filters. ReadFileStamped builds on it, adding heap buffers, stamps and the journal that
 * records or replays config files. Opening a loose file also updates flags that say whether a
 * later switch to pure mode needs a restart or an eviction. The read counters and the cache of
 * missing folders each have their own mutex, while the search needs a chain that is already set
 * up.
 */
#include "engine/files/FileSystemLocal.h"

#include <climits>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

#include "engine/files/File_Permanent.h"
#include "engine/common/Common.h"
#include "engine/input/EventLoop.h"
#include "engine/frame/LoadingMessage.h"
#include "engine/session/Session.h"
#include "lib/strings/PathKey.h"
#include "lib/memory/Heap.h"

namespace {

// Long reads keep the loading screen moving.
void SessionPacifierUpdate() {
	if (session != nullptr) {
		session->PacifierUpdate();
	}
}

// The event loop's journal: 0 off, 1 recording, 2 playing back.
int JournalLevel() {
	// Without an event loop the level is 0, so config reads go straight to the file system.
	return eventLoop != nullptr ? eventLoop->JournalLevel() : 0;
}

kaFile *JournalDataFile() {
	return eventLoop != nullptr ? eventLoop->JournalDataFile() : nullptr;
}

// Bytes counted before AddToReadCount asks for a loading screen update. The comparison there is
// strict, so a total of 1048576 is the first to trigger it.
const int READ_PROGRESS_STEP = 1048575;

// The length must be that of the text. For "a.cfg" and ".cfg" it is 5 against 4, so the comparison
// starts at offset 1; the length check keeps that offset from going below zero.
bool EndsWith(const char *text, int length, const char *ending, bool caseSensitive) {
	const int n = static_cast<int>(strlen(ending));
	if (length < n) {
		return false;
	}
	return caseSensitive ? strcmp(text + length - n, ending) == 0 : kaStr::Icmp(text + length - n, ending) == 0;
}

// Needs no length check, because a text shorter than the prefix differs at its terminator and the
// comparison stops there.
bool BeginsWith(const char *text, const char *prefix, bool caseSensitive) {
	const int n = static_cast<int>(strlen(prefix));
	return caseSensitive ? strncmp(text, prefix, static_cast<size_t>(n)) == 0 : kaStr::Icmpn(text, prefix, n) == 0;
}

bool ReadIsDigit(char c) {
	return c >= '0' && c <= '9';
}

// The name part of a generated image: something, '_', a width, 'x', a height.
bool IsGeneratedImageName(const char *name, int length) {
	// Parsed backwards by index, since the name is followed by its ending and not by a terminator.
	// For "shot_640x480" the index goes from 12 to 9 over the height, to 8 past the 'x', to 5 over
	// the width and to 4 past the '_', leaving "shot" in front.
	int i = length;
	const int heightEnd = i;
	while (i > 0 && ReadIsDigit(name[i - 1])) {
		i--;
	}
	if (i == heightEnd || i == 0 || (name[i - 1] != 'x' && name[i - 1] != 'X')) {
		return false;
	}
	i--;
	const int widthEnd = i;
	while (i > 0 && ReadIsDigit(name[i - 1])) {
		i--;
	}
	if (i == widthEnd || i == 0 || name[i - 1] != '_') {
		return false;
	}
	i--;
	// At least one character must stand before the underscore, so "_64x64" is refused.
	if (i < 1) {
		return false;
	}
	// A separator means the image lies in a subfolder; only names directly under the prefix count.
	for (int j = 0; j < length; j++) {
		if (name[j] == '/' || name[j] == '\\') {
			return false;
		}
	}
	return true;
}

// Images the renderer generates itself; a pure restart evicts them instead of restarting.
bool IsGeneratedImage(const char *path) {
	struct generatedKind_t {
		const char *prefix;
		const char *ending;
		// Prefix plus ending plus one character of name: 17 + 7 + 1 = 25 and 34 + 4 + 1 = 39. It
		// keeps the prefix and the ending from overlapping in a short path.
		int minLength;
	};
	static const generatedKind_t kinds[] = {
		{"generated/images/", ".bimage", 25},
		{"guis/assets/generated/loadscreens/", ".tga", 39},
	};
	const int length = static_cast<int>(strlen(path));
	for (const generatedKind_t &kind : kinds) {
		if (length < kind.minLength || !BeginsWith(path, kind.prefix, false) ||
		    !EndsWith(path, length, kind.ending, false)) {
			continue;
		}
		const int start = static_cast<int>(strlen(kind.prefix));
		const int nameLength = length - start - static_cast<int>(strlen(kind.ending));
		// The first kind whose prefix and ending match settles the answer; later kinds are not
		// tried.
		return nameLength > 0 && IsGeneratedImageName(path + start, nameLength);
	}
	return false;
}

// The add-on campaign ships menus of its own that must never replace the base game's.
bool IsBaseMenuFile(const char *path) {
	// The first four are compared as whole paths, the last as a prefix of 10 characters, so
	// everything below guis/menu/ counts. Letter case is ignored throughout.
	return kaStr::Icmp(path, "default.cfg") == 0 || kaStr::Icmp(path, "guis/mainmenu.gui") == 0 ||
	       kaStr::Icmp(path, "guis/arena_menu.gui") == 0 || kaStr::Icmp(path, "guis/campaign_menu.gui") == 0 ||
	       kaStr::Icmpn(path, "guis/menu/", 10) == 0;
}

// Modification time in seconds, or -1.
long long OSFileTime(const char *osPath) {
	struct stat st;
	if (stat(osPath, &st) != 0) {
		return -1;
	}
	return static_cast<long long>(st.st_mtime);
}

// Mirrors a loose file into the save root during development.
void CopyLooseFile(kaFileSystemLocal &fs, const directory_t *dir, const char *relativePath,
                   const kaStr &openedOSPath) {
	// Everything written below the save root passes the write-path check, read paths too.
	if (!FS_ValidateRelativeWritePath(relativePath, nullptr)) {
		return;
	}
	const int mode = kaFileSystemLocal::fs_copyfiles.GetInteger();
	kaStr destination = fs.BuildOSPath(fs.RootPath("fs_savepath"), dir->gameDir.c_str(),
	                                   relativePath);
	// The opened name carries the case found on disk.
	kaStr openedName;
	openedOSPath.ExtractFileName(openedName);
	destination.StripFilename();
	destination.AppendPath(openedName.c_str());

	// The roots are compared by their text and may coincide, so more than one of these can be true
	// for the same folder.
	const bool fromCD = dir->path.Cmp(fs.RootPath("fs_cdpath")) == 0;
	const bool fromSave = dir->path.Cmp(fs.RootPath("fs_savepath")) == 0;
	const bool fromBase = dir->path.Cmp(fs.RootPath("fs_basepath")) == 0;
	// Mode 1 copies files found under the CD root, mode 3 adds those from the base root, and mode
	// 4 takes CD files only when the base root is a different path. Other values copy nothing.
	switch (mode) {
	case 1:
		if (fromCD) {
			fs.CopyFile(openedOSPath.c_str(), destination.c_str());
		}
		break;
	case 2:
		if (fromCD) {
			fs.CopyFile(openedOSPath.c_str(), destination.c_str());
		} else if (fromSave || fromBase) {
			const kaStr cdFile = fs.BuildOSPath(fs.RootPath("fs_cdpath"), dir->gameDir.c_str(),
			                                    relativePath);
			const long long cdTime = OSFileTime(cdFile.c_str());
			const long long destinationTime = OSFileTime(destination.c_str());
			// Refreshes an existing copy that is older than the CD file: times of 200 on the CD
			// and 100 at the destination copy, equal times do not. A missing file on either side
			// gives -1 and stops the copy.
			if (cdTime >= 0 && destinationTime >= 0 && destinationTime < cdTime) {
				fs.CopyFile(cdFile.c_str(), destination.c_str());
			}
		}
		break;
	case 3:
		if (fromCD || fromBase) {
			fs.CopyFile(openedOSPath.c_str(), destination.c_str());
		}
		break;
	case 4:
		if (fromCD && !fromBase) {
			fs.CopyFile(openedOSPath.c_str(), destination.c_str());
		}
		break;
	default:
		break;
	}
}


} // namespace

// An empty search chain stands for a file system that is not set up. Callers go on to use their
// state right after this, relying on FatalError not returning.
static void CheckInitialized(const searchNode_t *chain) {
	if (chain == nullptr) {
		common->FatalError("Filesystem call made without initialization\n");
	}
}

// Without a probe, the result is an open file or null. With one, a pack hit fills the probe and
// returns null, while a loose hit still returns an open file that the caller must close. So null
// alone does not mean missing when a probe is passed, and foundInPak stays null for loose files.
kaFile *kaFileSystemLocal::OpenFileReadSearch(const char *relativePath, int searchFlags, pack_t **foundInPak,
                                              bool allowCopyFiles, const char *gameDir, packMemberProbe_s *probe) {
	CheckInitialized(searchChain);
	if (relativePath == nullptr) {
		common->FatalError("kaFileSystemLocal::OpenFileRead: NULL 'relativePath' parameter passed\n");
	}
	if (foundInPak != nullptr) {
		*foundInPak = nullptr;
	}
	if (probe != nullptr) {
		*probe = packMemberProbe_s();
	}

	// Drops one leading separator before the name is hashed and compared, so "/maps/a" and
	// "maps/a" find the same file.
	if (relativePath[0] == '/' || relativePath[0] == '\\') {
		relativePath++;
	}
	// Nothing may reach outside the game directories or name an archive's inside.
	if (relativePath[0] == '\0' || strstr(relativePath, "..") != nullptr || strstr(relativePath, "::") != nullptr) {
		return nullptr;
	}

	// Worked out once here and reused for each pack of both chains.
	const int hash = HashFileName(relativePath);
	const packQuery_t packQuery = PackQueryOf(relativePath);
	const bool skipAddonCampaign = fs_emberfallActive.GetBool() && IsBaseMenuFile(relativePath);
	// In either state a loose file must also pass FileAllowedFromDir; packs have a separate test
	// further down.
	const bool restricted = fs_restrict.GetBool() || purePacks.Num() > 0;
	const bool oneGameDir = gameDir != nullptr && gameDir[0] != '\0';
	const int debug = fs_debug.GetInteger();
	// Folder changes reported so far are taken in once for every loose folder of the walk.
	if ((searchFlags & FSFLAG_SEARCH_DIRS) != 0) {
		folderListings.Refresh();
	}

	// One path buffer for every loose folder of the walk, not an allocation each.
	kaStr osPath;
	// The file name part, for asking each loose folder's kept listing whether any spelling of it is
	// there before anything else is worked out for that folder.
	const char *lastSlash = std::strrchr(relativePath, '/');
	const std::string_view looseName(lastSlash != nullptr ? lastSlash + 1 : relativePath);
	const bool relativeHasUpper = kaStr::HasUpper(relativePath);
	// A path that ends in a slash has no name to look up, and one with a backslash would be split
	// at the wrong place, so both leave the listings out and use the general open.
	const bool askListings = (searchFlags & FSFLAG_SEARCH_DIRS) != 0 && !looseName.empty() &&
	                         std::strchr(relativePath, '\\') == nullptr;
	// Chain order is precedence: a node that yields a file ends the walk, and each failed test
	// merely moves on to the next node.
	for (searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		if (node->dir != nullptr && (searchFlags & FSFLAG_SEARCH_DIRS) != 0) {
			const directory_t *dir = node->dir;
			if (skipAddonCampaign && dir->gameDir.Icmp("tzxbase") == 0) {
				continue;
			}
			if (restricted && !FileAllowedFromDir(relativePath)) {
				continue;
			}
			if (oneGameDir && dir->gameDir.Cmp(gameDir) != 0) {
				continue;
			}
			if (LooseDirectoryMissing(dir, relativePath)) {
				continue;
			}
			const char *built = BuildOSPath(dir->path.c_str(), dir->gameDir.c_str(), relativePath, relativeHasUpper);
			// A bare descriptor: a stream would cost its allocation and a stat of the length at every
			// open, most of an open's time.
			nativeFile_t opened;
			opened.descriptor = true;
			kaFolderListingCache::spelling_t spelling = kaFolderListingCache::SPELLING_UNKNOWN;
			if (askListings) {
				// The folder is the built path up to the separator before the file name; a path built
				// otherwise is answered by the general open below.
				const size_t builtLength = std::strlen(built);
				// Checks that the built path really ends in a separator and the file name before
				// cutting it. With "/g/base/maps/a.map" the name takes 5 of 18 characters, the
				// separator is at index 12 and the folder is the first 12 characters.
				if (builtLength > looseName.size() + 1 && built[builtLength - looseName.size() - 1] == '/' &&
				    std::string_view(built + builtLength - looseName.size(), looseName.size()) == looseName) {
					spelling = folderListings.WatchedSpelling(std::string_view(built, builtLength - looseName.size() - 1),
					                                          looseName);
				}
			}
			// The listing holds no spelling of the name, so this folder is passed over without
			// trying to open anything.
			if (spelling == kaFolderListingCache::SPELLING_NONE) {
				continue;
			}
			const char *openedPath = built;
			if (spelling == kaFolderListingCache::SPELLING_REGULAR_AS_WRITTEN) {
				// What the general open does for a name listed as written and a regular file.
				if (!OpenNative(built, "rb", opened)) {
					continue;
				}
			} else {
				osPath = built;
				if (!OpenOSFileCorrectName(osPath, "rb", true, opened)) {
					continue;
				}
				// Taken after the open, because that call may change osPath to the letter case
				// found on disk.
				openedPath = osPath.c_str();
			}
			kaFile_Permanent *file = NewReadDescriptorFile(opened.fd, relativePath, openedPath);
			if (debug != 0) {
				common->Printf("kaFileSystem::OpenFileRead: %s (found in '%s/%s')\n", relativePath, dir->path.c_str(),
				               dir->gameDir.c_str());
			}

			// A loose file that a pure server would refuse means switching to pure mode needs a
			// restart; during that restart it must not happen at all.
			if (IsGeneratedImage(relativePath)) {
				if (!loadedGeneratedImageFromDir) {
					// A set of pending checksums means a pure restart is under way. The file is
					// deleted first, since control does not come back from FatalError.
					if (pendingPureChecksums.Num() > 0) {
						delete file;
						common->FatalError(
							"'%s' loaded from directory: Failed to restart with pure mode restrictions for server connect",
							relativePath);
					}
					common->DPrintf("filesystem: switching to pure mode will evict generated images. '%s' is a "
					                "generated image.\n",
					                relativePath);
					// Once set, the flag also keeps the message above from being repeated for
					// further generated images.
					loadedGeneratedImageFromDir = true;
				}
			} else if (!loadedFileFromDir && !FileAllowedFromDir(relativePath)) {
				if (pendingPureChecksums.Num() > 0) {
					delete file;
					common->FatalError(
						"'%s' loaded from directory: Failed to restart with pure mode restrictions for server connect",
						relativePath);
				}
				common->DPrintf("filesystem: switching to pure mode will require a restart. '%s' loaded from "
				                "directory.\n",
				                relativePath);
				loadedFileFromDir = true;
			}

			if (allowCopyFiles && fs_copyfiles.GetInteger() != 0) {
				CopyLooseFile(*this, dir, relativePath, file->GetFullPath());
			}
			AddAssetLogEntry(relativePath);
			RecordOpenedLevelLoadSource(relativePath, file);
			return UsePreloadedLevelLoadSource(relativePath, file);
		}

		fileInPack_s *first = nullptr;
		if (node->pack != nullptr && (searchFlags & FSFLAG_SEARCH_PAKS) != 0 &&
		    (first = FindPackMember(node->pack, relativePath, hash, &packQuery)) != nullptr) {
			pack_t *pak = node->pack;
			if (skipAddonCampaign && IsGameDirPack(pak, "tzxbase")) {
				continue;
			}
			if (oneGameDir && !IsGameDirPack(pak, gameDir)) {
				continue;
			}
			// With a pure list in force, a pack takes part if it is on the list or its status is
			// pureStatusNever.
			if (purePacks.Num() > 0) {
				if (GetPackStatus(pak) != pureStatusNever && purePacks.FindIndex(pak) < 0) {
					continue;
				}
			}
			if ((searchFlags & FSFLAG_BINARY_ONLY) != 0) {
				// Looked up on first need and kept in the pack, so later searches skip the lookup
				// of binary.conf.
				if (pak->binaryStatus == BINARY_UNKNOWN) {
					pak->binaryStatus = PackHasFile(pak, "binary.conf") ? BINARY_YES : BINARY_NO;
				}
				if (pak->binaryStatus == BINARY_NO) {
					continue;
				}
			}
			// A pack can hold several members of the same name. If one cannot be opened the next
			// is tried, and when all fail the walk goes on to the next node. A probe opens
			// nothing, so the first member answers it.
			for (fileInPack_s *member = first; member != nullptr; member = NextPackMember(member, relativePath)) {
				kaFile *file = nullptr;
				if (probe == nullptr) {
					file = ReadFileFromZip(pak, member, relativePath);
					if (file == nullptr) {
						continue;
					}
				}
				if (foundInPak != nullptr) {
					*foundInPak = pak;
				}
				// Queries pass FSFLAG_PURE_NOREF so that asking about a file does not mark its
				// pack as referenced.
				if ((searchFlags & FSFLAG_PURE_NOREF) == 0) {
					if (!pak->referenced && debug != 0) {
						common->Printf("kaFileSystem::OpenFileRead: %s -> adding %s to referenced paks\n", relativePath,
						               pak->osPath.c_str());
					}
					pak->referenced = true;
				}
				if (debug != 0) {
					common->Printf("kaFileSystem::OpenFileRead: %s (found in '%s')\n", relativePath,
					               pak->osPath.c_str());
				}
				AddAssetLogEntry(relativePath);
				// Size and CRC come from the member's entry, so no data is read from the archive.
				if (probe != nullptr) {
					probe->found = true;
					probe->size = member->size;
					probe->crc = member->crc;
					return nullptr;
				}
				RecordOpenedLevelLoadSource(relativePath, file);
				return UsePreloadedLevelLoadSource(relativePath, file);
			}
		}
	}

	// Reached only when the whole search chain gave nothing, so add-on packs cannot override a
	// file found there. A hit here leaves the pack's referenced mark alone.
	if ((searchFlags & FSFLAG_SEARCH_ADDONS) != 0) {
		for (searchNode_t *node = addonPackChain; node != nullptr; node = node->next) {
			pack_t *pak = node->pack;
			if (pak == nullptr || pak->hashTable[hash] == nullptr) {
				continue;
			}
			if (skipAddonCampaign && IsGameDirPack(pak, "tzxbase")) {
				continue;
			}
			for (fileInPack_s *member = pak->hashTable[hash]; member != nullptr; member = member->next) {
				// Nonzero means the names differ. Different names can share a hash slot, so the
				// slot's list has to be compared name by name.
				if (FilenameCompare(member->name.c_str(), relativePath)) {
					continue;
				}
				kaFile *file = nullptr;
				if (probe == nullptr) {
					file = ReadFileFromZip(pak, member, relativePath);
					if (file == nullptr) {
						continue;
					}
				}
				if (foundInPak != nullptr) {
					*foundInPak = pak;
				}
				if (debug != 0) {
					common->Printf("kaFileSystem::OpenFileRead: %s (found in addon pk4 '%s')\n", relativePath,
					               pak->osPath.c_str());
				}
				AddAssetLogEntry(relativePath);
				if (probe != nullptr) {
					probe->found = true;
					probe->size = member->size;
					probe->crc = member->crc;
					return nullptr;
				}
				RecordOpenedLevelLoadSource(relativePath, file);
				return UsePreloadedLevelLoadSource(relativePath, file);
			}
		}
	}

	if (debug != 0) {
		common->Printf("Can't find %s\n", relativePath);
	}
	return nullptr;
}

kaFile *kaFileSystemLocal::OpenFileReadFlags(const char *relativePath, int searchFlags, pack_t **foundInPak,
                                             bool allowCopyFiles, const char *gameDir) {
	return OpenFileReadSearch(relativePath, searchFlags, foundInPak, allowCopyFiles, gameDir, nullptr);
}

// Tries a single path, the writable root plus the active game folder, without walking the search
// chain. Null covers a refused name, an empty root and a missing file alike.
kaFile *kaFileSystemLocal::OpenWrittenFileRead(const char *relativePath, const char *basePath) {
	CheckInitialized(searchChain);
	// Only a name a write could have made; a pure server refuses such a copy as any loose file, and a
	// pure restart leaves loose files to the chain, which stops on them.
	if (relativePath == nullptr || !FS_ValidateRelativeWritePath(relativePath, nullptr) ||
	    pendingPureChecksums.Num() > 0 ||
	    ((fs_restrict.GetBool() || purePacks.Num() > 0) && !FileAllowedFromDir(relativePath))) {
		return nullptr;
	}
	const char *root = WritableRoot(basePath);
	if (root == nullptr || root[0] == '\0') {
		return nullptr;
	}
	kaStr osPath = BuildOSPath(root, activeGameDir.c_str(), relativePath);
	FILE *fp = OpenOSFileCorrectName(osPath, "rb");
	if (fp == nullptr) {
		return nullptr;
	}
	if (fs_debug.GetInteger() != 0) {
		common->Printf("kaFileSystem::OpenFileRead: %s (found in '%s/%s')\n", relativePath, root,
		               activeGameDir.c_str());
	}
	// Needs no fatal branch like the one in OpenFileReadSearch, because pending pure checksums
	// have already made this method return null.
	if (IsGeneratedImage(relativePath)) {
		loadedGeneratedImageFromDir = true;
	} else if (!loadedFileFromDir && !FileAllowedFromDir(relativePath)) {
		common->DPrintf("filesystem: switching to pure mode will require a restart. '%s' loaded from directory.\n",
		                relativePath);
		loadedFileFromDir = true;
	}
	AddAssetLogEntry(relativePath);
	return NewPermanentFile(fp, relativePath, osPath.c_str(), FS_READ, DirectFileLength(fp));
}

kaFile *kaFileSystemLocal::OpenFileRead(const char *relativePath, bool allowCopyFiles, const char *gameDir) {
	return OpenFileReadFlags(relativePath, FSFLAG_SEARCH_DIRS | FSFLAG_SEARCH_PAKS, nullptr, allowCopyFiles, gameDir);
}

kaFile *kaFileSystemLocal::OpenFileReadFromPak(const char *relativePath, bool allowCopyFiles, const char *gameDir) {
	return OpenFileReadFlags(relativePath, FSFLAG_SEARCH_PAKS, nullptr, allowCopyFiles, gameDir);
}

void kaFileSystemLocal::CloseFile(kaFile *f) {
	CheckInitialized(searchChain);
	delete f;
}

// Decides by name alone which loose files are acceptable under restriction. The first list of
// endings holds in any folder; the trees allow further endings below a given prefix, so
// "screenshots/a.png" passes and "savegames/a.png" does not. Comparison is case-sensitive, and a
// null or empty path is refused.
bool kaFileSystemLocal::FileAllowedFromDir(const char *path) {
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	const int length = static_cast<int>(strlen(path));
	for (const char *ending : {".cfg", ".dat", ".dll", ".so", ".dylib", ".scriptcfg"}) {
		if (EndsWith(path, length, ending, true)) {
			return true;
		}
	}
	struct allowedTree_t {
		const char *prefix;
		// Unused places are null and skipped by the loop.
		const char *endings[3];
	};
	static const allowedTree_t trees[] = {
		{"savegames", {".tga", ".txt", ".save"}},
		{"screenshots", {".tga", ".png", nullptr}},
		{"maps/game", {".tga", nullptr, nullptr}},
		{"guis/assets/splash/addon", {".tga", nullptr, nullptr}},
	};
	for (const allowedTree_t &tree : trees) {
		if (!BeginsWith(path, tree.prefix, true)) {
			continue;
		}
		for (const char *ending : tree.endings) {
			if (ending != nullptr && EndsWith(path, length, ending, true)) {
				return true;
			}
		}
	}
	return false;
}

int kaFileSystemLocal::ReadFile(const char *relativePath, void **buffer, long *timestamp) {
	return ReadFileStamped(relativePath, buffer, timestamp, false);
}

int kaFileSystemLocal::ReadFileContentStamp(const char *relativePath, void **buffer, long *stamp) {
	return ReadFileStamped(relativePath, buffer, stamp, true);
}

// Returns the length, or -1 with the buffer null and the stamp -1. A null buffer turns the call
// into a size query. On success the caller owns the buffer and releases it with FreeFile.
int kaFileSystemLocal::ReadFileStamped(const char *relativePath, void **buffer, long *stamp, bool contentStamp) {
	CheckInitialized(searchChain);
	if (stamp != nullptr) {
		*stamp = -1;
	}
	if (buffer != nullptr) {
		*buffer = nullptr;
	}
	if (relativePath == nullptr || relativePath[0] == '\0') {
		static std::atomic<bool> warned{false};
		// The exchange lets exactly one caller see false, so the warning appears once even when
		// several threads get here.
		if (!warned.exchange(true)) {
			common->DWarning("kaFileSystemLocal::ReadFile called with empty name; treating as missing file");
		}
		return -1;
	}

	// The extension must end the path: "a.cfg" counts as a config, "a.cfg.bak" does not.
	const char *cfg = strstr(relativePath, ".cfg");
	const bool isConfig = cfg != nullptr && cfg[4] == '\0';

	// On playback the disk is not consulted at all. A record is a length followed by that many
	// bytes and carries no name, so configs must be asked for in the order they were recorded.
	if (isConfig && JournalLevel() == 2) {
		common->DPrintf("Loading %s from journal file.\n", relativePath);
		kaFile *journal = JournalDataFile();
		int length = 0;
		if (journal == nullptr || journal->ReadInt(length) != 4) {
			return -1;
		}
		// The record's length is only trusted as far as the file goes.
		if (length < 0 || length > journal->Length() - journal->Tell()) {
			common->FatalError("Read from journalDataFile failed");
		}
		char *data = static_cast<char *>(Mem_ClearedAlloc(static_cast<size_t>(length) + 1));
		if (journal->Read(data, length) != length) {
			Mem_Free(data);
			common->FatalError("Read from journalDataFile failed");
		}
		data[length] = '\0';
		if (buffer != nullptr) {
			*buffer = data;
		} else {
			// The data is read even when just the size is wanted, because that moves the journal
			// on to the next record.
			Mem_Free(data);
		}
		return length;
	}

	kaFile *f = nullptr;
	if (buffer != nullptr) {
		f = OpenFileRead(relativePath, true, nullptr);
		if (f == nullptr) {
			return -1;
		}
	} else {
		// Only the size: an archive member answers from the directory without inflating anything.
		packMemberProbe_s probe;
		f = OpenFileReadSearch(relativePath, FSFLAG_SEARCH_DIRS | FSFLAG_SEARCH_PAKS, nullptr, true, nullptr, &probe);
		if (probe.found) {
			// An int cannot report a member of 2 GiB or more, and nothing could read it whole.
			if (probe.size > static_cast<uint32_t>(INT_MAX)) {
				return -1;
			}
			// A text member too large to be read is as unreadable to a size query as to a read.
			const uint32_t textCap = FS_TextMemberCap(relativePath);
			if (textCap != 0 && probe.size > textCap) {
				common->Warning("'%s' in a pk4 is %u bytes, more than a text file may hold (%u); it is not read",
				                relativePath, probe.size, textCap);
				return -1;
			}
			// The content stamp packs size and CRC into one number, offset so that it is at most
			// -2 and cannot be taken for the -1 of a failure. Size 1 with CRC 5 gives -2 -
			// (4294967296 + 5) = -4294967303. The mask keeps 30 bits of the size so the shifted
			// value stays positive in 64 bits. A plain timestamp query on a pack member gets 0.
			if (stamp != nullptr) {
				*stamp = contentStamp
					? static_cast<long>(-2 - static_cast<int64_t>((static_cast<uint64_t>(probe.size & 0x3FFFFFFFu) << 32) |
					                                              probe.crc))
					: 0;
			}
			return static_cast<int>(probe.size);
		}
		// The probe was not filled, so this is either a loose file, measured through its handle
		// below, or nothing at all.
		if (f == nullptr) {
			return -1;
		}
	}

	const int length = f->Length();
	if (length < 0) {
		CloseFile(f);
		return -1;
	}
	// Must be taken before the file is closed on either path below.
	if (stamp != nullptr) {
		*stamp = static_cast<long>(contentStamp ? f->ContentStamp() : f->Timestamp());
	}
	if (buffer == nullptr) {
		CloseFile(f);
		return length;
	}

	char *data = nullptr;
	const int got = ReadWholeFile(f, &data);
	CloseFile(f);
	// Also catches the -1 of a failed read. The stamp was already filled in, so it is put back to
	// -1 to match the failure.
	if (got != length) {
		if (stamp != nullptr) {
			*stamp = -1;
		}
		return -1;
	}

	if (isConfig && JournalLevel() == 1) {
		kaFile *journal = JournalDataFile();
		if (journal != nullptr) {
			common->DPrintf("Writing %s to journal file.\n", relativePath);
			// The length goes first because playback sizes its buffer from it. The terminator is
			// not written; playback adds its own.
			journal->WriteInt(length);
			journal->Write(data, length);
			journal->Flush();
		}
	}

	*buffer = data;
	return length;
}

// Hands over a heap block one byte longer than the data and ending in a zero, so text can be used
// directly as a string. An empty file gives 0 and a block holding just the terminator. On failure
// the result is -1 and the output stays null.
int kaFileSystemLocal::ReadWholeFile(kaFile *f, char **out) {
	*out = nullptr;
	const int length = f != nullptr ? f->Length() : -1;
	if (length < 0) {
		return -1;
	}
	// The terminator must fit too, and the heap takes no block of 2 GiB.
	if (length == INT_MAX) {
		common->Warning("'%s' is too large to read whole", f->GetFullPath());
		return -1;
	}
	char *data = static_cast<char *>(Mem_Alloc(static_cast<size_t>(length) + 1));
	// A member whose data ends early or fails its CRC is unreadable, not a padded file.
	if (f->Read(data, length) != length) {
		Mem_Free(data);
		return -1;
	}
	data[length] = '\0';
	*out = data;
	return length;
}

// Releases buffers handed out by ReadFile. Null is a fatal error here, so callers must check that
// the read succeeded first.
void kaFileSystemLocal::FreeFile(void *buffer) {
	CheckInitialized(searchChain);
	if (buffer == nullptr) {
		common->FatalError("kaFileSystemLocal::FreeFile( NULL )");
	}
	Mem_Free(buffer);
}

// Returns 0 for a missing file, 1 for one that can be read now and 2 for one in an add-on pack
// that is not being searched yet. The lookup is a real open, so a pack found through the search
// chain becomes referenced.
int kaFileSystemLocal::FindFile(const char *relativePath, bool scheduleAddons) {
	pack_t *pak = nullptr;
	kaFile *f = OpenFileReadFlags(relativePath, FSFLAG_SEARCH_DIRS | FSFLAG_SEARCH_PAKS | FSFLAG_SEARCH_ADDONS, &pak,
	                              true, nullptr);
	if (f == nullptr) {
		return 0;
	}
	CloseFile(f);
	if (pak == nullptr) {
		return 1;
	}
	if (scheduleAddons) {
		if (!pak->isAddon) {
			return 1;
		}
		// An add-on already queued is not added twice; the answer then depends on whether it is
		// being searched already.
		if (pendingAddonChecksums.FindIndex(pak->checksum) >= 0) {
			return pak->addonSearched ? 1 : 2;
		}
		// An add-on that is already searched gets queued as well, yet still returns 1 below.
		pendingAddonChecksums.Append(pak->checksum);
	}
	// The file is there, but its add-on archive is searched only after a restart.
	if (pak->isAddon && !pak->addonSearched) {
		return 2;
	}
	return 1;
}

// Returns 0 for not found, 1 for a member of a shipped pack and 2 for a loose file or any other
// pack. Before the chain exists it answers 0 instead of failing, unlike the opening calls.
int kaFileSystemLocal::GetFileOrigin(const char *relativePath) {
	if (searchChain == nullptr || relativePath == nullptr || relativePath[0] == '\0') {
		return 0;
	}
	pack_t *pak = nullptr;
	packMemberProbe_s probe;
	kaFile *f = OpenFileReadSearch(relativePath, FSFLAG_SEARCH_DIRS | FSFLAG_SEARCH_PAKS | FSFLAG_PURE_NOREF, &pak,
	                               true, nullptr, &probe);
	if (f != nullptr) {
		CloseFile(f);
		return 2;
	}
	// The search stores the pack before it fills the probe, so the pointer is set whenever found
	// is true.
	if (probe.found) {
		return IsShippedPack(pak) ? 1 : 2;
	}
	return 0;
}

void kaFileSystemLocal::ResetReadCount() {
	std::lock_guard<std::mutex> lock(readCountMutex);
	readCount = 0;
	readProgress = 0;
}

int kaFileSystemLocal::GetReadCount() {
	std::lock_guard<std::mutex> lock(readCountMutex);
	return readCount;
}

void kaFileSystemLocal::AddToReadCount(int c) {
	if (c <= 0) {
		return;
	}
	bool pacify = false;
	{
		// The lock ends with this block, before any drawing. A read made while the screen updates
		// could come back here, and the mutex cannot be taken twice by one thread.
		std::lock_guard<std::mutex> lock(readCountMutex);
		// Compares against INT_MAX - c so that the sum cannot overflow. At INT_MAX - 10, adding 20
		// stops at INT_MAX.
		readCount = readCount > INT_MAX - c ? INT_MAX : readCount + c;
		bool taken = false;
		if (readProgress <= INT_MAX - c) {
			readProgress += c;
			taken = true;
		}
		// Progress of 1000000 plus a read of 100000 gives 1100000, which passes the step: progress
		// restarts at 0, the excess is dropped and an update is due. A read too big to add counts
		// as passing it too.
		if (!taken || readProgress > READ_PROGRESS_STEP) {
			readProgress = 0;
			pacify = true;
		}
	}
	// Only the owner thread may draw; other threads just count.
	if (std::this_thread::get_id() != ownerThread) {
		return;
	}
	if (pacify && session != nullptr) {
		SessionPacifierUpdate();
	} else {
		// Runs on the owner thread for reads that do not complete a step, and also when there is
		// no session to update.
		velMor_UpdateInitialization();
	}
}

void kaFileSystemLocal::SetLooseDirectoryCacheActive(bool on) {
	std::lock_guard<std::mutex> lock(looseDirectoryMutex);
	// Cleared on switching off as well as on, so remembered answers do not carry over to a period
	// in which folders may have been created or removed.
	looseDirectoryPresence.clear();
	looseDirectoryChecks = 0;
	looseDirectoryOpensSkipped = 0;
	// On a case-sensitive host the open resolves letter case per component, which the cache keys
	// (folded) cannot stand in for.
	looseDirectoryCacheActive.store(on && fs_cacheLooseDirectories.GetBool() && !fs_caseSensitiveOS.GetBool());
}

int kaFileSystemLocal::GetLooseDirectoryChecks() {
	std::lock_guard<std::mutex> lock(looseDirectoryMutex);
	return looseDirectoryChecks;
}

int kaFileSystemLocal::GetLooseDirectoryOpensSkipped() {
	std::lock_guard<std::mutex> lock(looseDirectoryMutex);
	return looseDirectoryOpensSkipped;
}

// Called with the cache mutex held.
bool kaFileSystemLocal::LooseDirectoryKeyMissing(const std::string &osPath, const std::string &key) {
	// Both outcomes are remembered, so each key costs one stat until the map is cleared.
	auto it = looseDirectoryPresence.find(key);
	if (it != looseDirectoryPresence.end()) {
		return !it->second;
	}
	struct stat st;
	// A regular file of that name counts as missing, since nothing can lie below it.
	const bool present = stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
	looseDirectoryChecks++;
	looseDirectoryPresence.emplace(key, present);
	return !present;
}

// True means a folder on the way to the file is known to be absent, so the open can be skipped.
// False promises nothing about the file. For "maps/game/a.map" it checks maps, then maps/game, and
// stops at the file name.
bool kaFileSystemLocal::LooseDirectoryMissing(const directory_t *dir, const char *path) {
	if (!looseDirectoryCacheActive.load()) {
		return false;
	}
	std::string root = dir->path.c_str();
	// Trailing separators are removed so that "/g/" and "/g" lead to the same key.
	while (!root.empty() && (root.back() == '/' || root.back() == '\\')) {
		root.pop_back();
	}
	if (!dir->gameDir.IsEmpty()) {
		root += '/';
		root += dir->gameDir.c_str();
	}
	std::string key = Lib_PathCompareKey(root.c_str());

	std::lock_guard<std::mutex> lock(looseDirectoryMutex);
	// Asked again under the lock, because the cache may have been switched off and emptied since
	// the first test, which avoids locking when it is off.
	if (!looseDirectoryCacheActive.load()) {
		return false;
	}
	// The root is just looked up here, not checked on disk; no entry means the walk below goes
	// ahead.
	auto rootEntry = looseDirectoryPresence.find(key);
	if (rootEntry != looseDirectoryPresence.end() && !rootEntry->second) {
		looseDirectoryOpensSkipped++;
		return true;
	}
	const char *p = path;
	while (*p != '\0') {
		const char *end = p;
		while (*end != '\0' && *end != '/' && *end != '\\') {
			end++;
		}
		if (*end == '\0') {
			break; // the file name
		}
		// Doubled or leading separators give empty components, which are skipped.
		if (end > p) {
			const std::string component(p, static_cast<size_t>(end - p));
			// Path and key grow in step: the path keeps the letter case as written for stat, the
			// key is folded for the lookup.
			root += '/';
			root += component;
			key += '/';
			key += Lib_PathCompareKey(component.c_str());
			// The first absent folder settles it, as nothing below it can exist.
			if (LooseDirectoryKeyMissing(root, key)) {
				looseDirectoryOpensSkipped++;
				return true;
			}
		}
		p = end + 1;
	}
	return false;
}
