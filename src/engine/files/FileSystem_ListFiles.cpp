/*
 * Builds lists of the files in a game folder by merging loose folders on disk with the members of
 * pack archives, in search chain order. ListFiles handles one folder and ListFilesTree a folder
 * with those below it; both split the extension string, fill a fresh list through GetFileList and
 * hand it to the caller, who gives it back through FreeFileList. The list and its hash index
 * travel together through the calls, and AddUnique keeps them in step so that a name found in
 * several places appears once. The search chain has to exist before a listing is asked for. The
 * console commands at the end print what these methods return.
 */
#include "engine/files/FileSystemLocal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"

namespace {

const int LISTFILES_GROWTH = 16;
const int LISTFILESTREE_GROWTH = 4096;
// AddUnique picks a bucket by masking the key with the table size less one, so this size and
// FOLDER_HASH_SIZE must stay powers of two.
const int MERGE_HASH_SIZE = 4096;
const int MERGE_INDEX_GRANULARITY = 4096;
const int FOLDER_HASH_SIZE = 1024;
const int FOLDER_INDEX_GRANULARITY = 128;
const int FOLDER_LIST_GROWTH = 128;

// A loose folder on the current walk, by the chain node that holds it, so a symlink that leads
// back to an ancestor is recognised whatever name it is reached through.
struct walkedFolder_t {
	int node;
	dev_t device;
	ino_t inode;
};

// Appends the identity of every existing loose folder of relativePath on the chain.
void LooseFolderIdentities(const kaFileSystemLocal &fs, const char *relativePath, const char *gameDir,
                           std::vector<walkedFolder_t> &out) {
	// Counts every node, including the ones skipped below, so a number means the same place in the
	// chain on each call and can be compared across folders.
	int nodeNumber = 0;
	for (const searchNode_t *node = fs.GetSearchChain(); node != nullptr; node = node->next, nodeNumber++) {
		if (node->dir == nullptr) {
			continue;
		}
		if (gameDir != nullptr && gameDir[0] != '\0' && node->dir->gameDir.Cmp(gameDir) != 0) {
			continue;
		}
		// Built by hand: the listing itself already warned about the spelling of this path.
		kaStr osPath = node->dir->path;
		osPath.StripTrailing('/');
		osPath.AppendPath(node->dir->gameDir.c_str());
		osPath.AppendPath(relativePath);
		// stat follows symbolic links, so a link reports the device and inode of the folder it
		// leads to. That is what lets a link back to an ancestor compare equal to it.
		struct stat st;
		if (osPath.IsEmpty() || stat(osPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
			continue;
		}
		out.push_back({nodeNumber, st.st_dev, st.st_ino});
	}
}

// One match is enough: if a single chain node leads back to an ancestor, the caller skips the
// folder for all nodes. Empty lists, as for a folder that exists only in packs, never match.
bool RevisitsWalk(const std::vector<walkedFolder_t> &folder, const std::vector<walkedFolder_t> &walk) {
	for (const walkedFolder_t &f : folder) {
		for (const walkedFolder_t &w : walk) {
			if (f.node == w.node && f.device == w.device && f.inode == w.inode) {
				return true;
			}
		}
	}
	return false;
}

// walk already holds the loose folders of relativePath and of every folder above it.
int FileListTree(kaFileSystemLocal &fs, const char *relativePath, const kaList<kaStr> &extensions,
                 kaList<kaStr> &list, kaHashIndex &hashIndex, const char *gameDir,
                 std::vector<walkedFolder_t> &walk) {
	kaList<kaStr> slash;
	slash.Append("/");
	kaList<kaStr> folders(FOLDER_LIST_GROWTH);
	kaHashIndex folderIndex(FOLDER_HASH_SIZE, FOLDER_INDEX_GRANULARITY);
	folderIndex.SetGranularity(FOLDER_INDEX_GRANULARITY);
	// The pseudo extension "/" asks for folders. Names come back relative to the game folder, so
	// each can be passed straight to the next level of the recursion.
	fs.GetFileList(relativePath, slash, folders, folderIndex, true, gameDir);

	std::vector<walkedFolder_t> child;
	for (int i = 0; i < folders.Num(); i++) {
		const kaStr &folder = folders[i];
		if (folder[0] == '.' || folder.Icmp(relativePath) == 0) {
			continue;
		}
		// A symlinked folder that leads back up the walk would be listed forever.
		child.clear();
		LooseFolderIdentities(fs, folder.c_str(), gameDir, child);
		if (RevisitsWalk(child, walk)) {
			continue;
		}
		const size_t mark = walk.size();
		walk.insert(walk.end(), child.begin(), child.end());
		FileListTree(fs, folder.c_str(), extensions, list, hashIndex, gameDir, walk);
		// Back to the ancestors of this level only. A sibling is thus never compared with a folder
		// already finished, and two links to the same place are both listed under their own names.
		walk.resize(mark);
	}

	// The folder's own files follow those of its subfolders, in the same list and index that the
	// whole walk shares.
	fs.GetFileList(relativePath, extensions, list, hashIndex, true, gameDir);
	return list.Num();
}

// The name relative to the game folder: the folder listed, a slash and the entry. The root's
// entries are their own relative names.
kaStr FullRelativeName(const char *relativePath, const char *entry) {
	if (relativePath[0] == '\0') {
		return entry;
	}
	kaStr work = relativePath;
	work += '/';
	work += entry;
	return work;
}

// Like a read, a listing stays inside the game folders: one leading separator names the root,
// anything else absolute or a ".." segment would reach the host's folders.
bool ListedFolderIsUnsafe(const char *relativePath) {
	// "/maps" is checked as "maps" and passes, while "//maps" still starts with a separator after
	// the first is dropped and is refused.
	const char *path = relativePath[0] == '/' || relativePath[0] == '\\' ? relativePath + 1 : relativePath;
	return path[0] == '/' || path[0] == '\\' || FS_PathHasParentSegment(path);
}

bool RefuseUnsafeFolder(const char *relativePath) {
	if (!ListedFolderIsUnsafe(relativePath)) {
		return false;
	}
	common->Warning("Refusing to list '%s': folders must stay inside the game folders", relativePath);
	return true;
}

// nameLength must be the length of name. For "maps/a.MAP" (10) and ".map" (4) the compare starts
// at offset 6 and succeeds; an empty suffix matches every name.
bool EndsWithNoCase(const char *name, int nameLength, const kaStr &suffix) {
	const int suffixLength = suffix.Length();
	return suffixLength <= nameLength && kaStr::Icmp(name + nameLength - suffixLength, suffix.c_str()) == 0;
}

} // namespace

// The caller owns the result and returns it to FreeFileList. A null or refused folder still gives
// a list object, with no entries, so callers need no null check.
kaFileList *kaFileSystemLocal::ListFiles(const char *relativePath, const char *extension, bool sort,
                                         bool fullRelativePath, const char *gameDir) {
	kaList<kaStr> extensionList;
	GetExtensionList(extension, extensionList);

	// Held until filled: a fatal error in the walk may unwind through here.
	std::unique_ptr<kaFileList> fileList(new kaFileList);
	fileList->basePath = relativePath != nullptr ? relativePath : "";
	fileList->list.SetGrowthStep(LISTFILES_GROWTH);

	kaHashIndex hashIndex(MERGE_HASH_SIZE, MERGE_INDEX_GRANULARITY);
	hashIndex.SetGranularity(MERGE_INDEX_GRANULARITY);
	GetFileList(relativePath, extensionList, fileList->list, hashIndex, fullRelativePath, gameDir);

	if (sort) {
		// Sorting moves entries away from the positions that hashIndex recorded, so it has to come
		// last, when nothing more will be added through AddUnique.
		kaStrListSortPaths(fileList->list);
	}
	return fileList.release();
}

kaFileList *kaFileSystemLocal::ListFilesTree(const char *relativePath, const char *extension, bool sort,
                                             const char *gameDir) {
	kaList<kaStr> extensionList;
	GetExtensionList(extension, extensionList);

	// Held until filled: a fatal error in the walk may unwind through here.
	std::unique_ptr<kaFileList> fileList(new kaFileList);
	fileList->basePath = relativePath != nullptr ? relativePath : "";
	fileList->list.SetGrowthStep(LISTFILESTREE_GROWTH);

	kaHashIndex hashIndex(MERGE_HASH_SIZE, MERGE_INDEX_GRANULARITY);
	hashIndex.SetGranularity(MERGE_INDEX_GRANULARITY);
	GetFileListTree(relativePath, extensionList, fileList->list, hashIndex, gameDir);

	if (sort) {
		kaStrListSortPaths(fileList->list);
	}
	return fileList.release();
}

void kaFileSystemLocal::FreeFileList(kaFileList *fileList) {
	delete fileList;
}

// Splits at each bar: ".tga|.dds" appends ".tga" and ".dds". Null or empty input appends one empty
// extension, so the list is never left empty; a trailing bar adds an empty extension too, which
// matches every pack member of the folder.
void kaFileSystemLocal::GetExtensionList(const char *extension, kaList<kaStr> &extensionList) const {
	if (extension == nullptr) {
		extension = "";
	}
	const char *start = extension;
	for (;;) {
		const char *bar = std::strchr(start, '|');
		if (bar == nullptr) {
			extensionList.Append(kaStr(start));
			return;
		}
		kaStr piece;
		piece.Append(start, static_cast<int>(bar - start));
		extensionList.Append(piece);
		start = bar + 1;
	}
}

// Adds to whatever list already holds and returns the size of the whole list, not the number of
// names added. A null path or an empty extension list returns 0 and leaves the list as it was.
int kaFileSystemLocal::GetFileList(const char *relativePath, const kaList<kaStr> &extensions, kaList<kaStr> &list,
                                   kaHashIndex &hashIndex, bool fullRelativePath, const char *gameDir) {
	if (searchChain == nullptr) {
		common->FatalError("Filesystem call made without initialization\n");
	}
	if (extensions.Num() == 0 || relativePath == nullptr) {
		return 0;
	}
	if (RefuseUnsafeFolder(relativePath)) {
		return list.Num();
	}

	// Counts the slash after the folder, so "maps" gives 5 and the entry in "maps/a.map" starts at
	// offset 5. The root has no such slash and gives 0. The path must come without a trailing
	// slash, or no pack member will match.
	const int pathLength = relativePath[0] != '\0' ? kaLib::SizeToInt(std::strlen(relativePath) + 1u, "GetFileList") : 0;

	for (searchNode_t *search = searchChain; search != nullptr; search = search->next) {
		if (search->dir != nullptr) {
			if (gameDir != nullptr && gameDir[0] != '\0' && search->dir->gameDir.Cmp(gameDir) != 0) {
				continue;
			}
			// Copied: the built path lives only until the next path is built.
			const kaStr netpath = BuildOSPath(search->dir->path.c_str(), search->dir->gameDir.c_str(), relativePath);
			for (int i = 0; i < extensions.Num(); i++) {
				kaList<kaStr> sysFiles;
				// Covers both a folder this node does not have and one with nothing that matches.
				if (ListOSFiles(netpath.c_str(), extensions[i].c_str(), sysFiles) <= 0) {
					continue;
				}
				const bool folders = extensions[i] == "/";
				for (int j = 0; j < sysFiles.Num(); j++) {
					// Joined to their parent these would become names such as "maps/.", which the
					// tree walk's test of the first character would not stop.
					if (folders && (sysFiles[j] == "." || sysFiles[j] == "..")) {
						continue;
					}
					if (fullRelativePath) {
						AddUnique(FullRelativeName(relativePath, sysFiles[j].c_str()).c_str(), list, hashIndex);
					} else {
						AddUnique(sysFiles[j].c_str(), list, hashIndex);
					}
				}
			}
		} else if (search->pack != nullptr) {
			pack_t *pak = search->pack;
			// Once a set of pure packs is in force, other packs stay out of the listing unless
			// their status is pureStatusNever.
			if (purePacks.Num() > 0 && purePacks.FindIndex(pak) < 0 && GetPackStatus(pak) != pureStatusNever) {
				continue;
			}
			for (int i = 0; i < pak->numFiles && pak->members != nullptr; i++) {
				const fileInPack_s &member = pak->members[i];
				// Names that climb out of the game folder or are absolute are never listed.
				if (member.refused) {
					continue;
				}
				const char *name = member.name.c_str();
				const int nameLength = member.name.Length();
				// The name must have at least one character past the folder and its slash; this
				// also drops the member for the folder itself and keeps the index below within the
				// name.
				if (nameLength <= pathLength) {
					continue;
				}
				// Checking the slash apart from the prefix keeps "mapsold/a.map" out of a listing
				// of "maps".
				if (pathLength > 0 &&
				    (kaStr::Icmpn(name, relativePath, pathLength - 1) != 0 || name[pathLength - 1] != '/')) {
					continue;
				}
				const char *rest = name + pathLength;
				const char *slash = std::strchr(rest, '/');
				// A slash in the middle means the member lies deeper: "sub/b.map" is skipped. A
				// slash at the very end marks a folder member such as "sub/", which stays and can
				// match the "/" extension.
				if (slash != nullptr && slash[1] != '\0') {
					continue;
				}
				for (int k = 0; k < extensions.Num(); k++) {
					if (!EndsWithNoCase(name, nameLength, extensions[k])) {
						continue;
					}
					kaStr entry = rest;
					entry.StripTrailing('/');
					if (!entry.IsEmpty()) {
						if (fullRelativePath) {
							AddUnique(FullRelativeName(relativePath, entry.c_str()).c_str(), list, hashIndex);
						} else {
							AddUnique(entry.c_str(), list, hashIndex);
						}
					}
					// The member is in the list now, so further extensions cannot add anything.
					break;
				}
			}
		}
	}
	return list.Num();
}

int kaFileSystemLocal::GetFileListTree(const char *relativePath, const kaList<kaStr> &extensions,
                                       kaList<kaStr> &list, kaHashIndex &hashIndex, const char *gameDir) {
	if (searchChain == nullptr) {
		common->FatalError("Filesystem call made without initialization\n");
	}
	if (relativePath == nullptr) {
		return 0;
	}
	if (RefuseUnsafeFolder(relativePath)) {
		return list.Num();
	}
	// Seeded with the starting folder, so a link leading back to the start is caught at the first
	// level.
	std::vector<walkedFolder_t> walk;
	LooseFolderIdentities(*this, relativePath, gameDir, walk);
	return FileListTree(*this, relativePath, extensions, list, hashIndex, gameDir, walk);
}

// Returns the position of the name, whether it was there before or has just been added. The
// position weights make the order of letters count: "ab" gives 97*119 + 98*120 = 23303, which is
// bucket 2823 of 4096. The index must have been filled from this same list.
int kaFileSystemLocal::AddUnique(const char *name, kaList<kaStr> &list, kaHashIndex &hashIndex) const {
	uint32_t key = 0;
	for (uint32_t i = 0; name[i] != '\0'; i++) {
		key += static_cast<uint32_t>(static_cast<unsigned char>(name[i])) * (119u + i);
	}
	const int hashKey = static_cast<int>(key & static_cast<uint32_t>(hashIndex.GetHashSize() - 1));
	for (int i = hashIndex.FirstInBucket(hashKey); i != -1; i = hashIndex.NextInChain(i)) {
		if (list[i].Icmp(name) == 0) {
			return i;
		}
	}
	const int index = list.Append(kaStr(name));
	hashIndex.Link(hashKey, index);
	return index;
}

void kaStrListSortPaths(kaList<kaStr> &list) {
	if (list.Num() <= 1) {
		return;
	}
	// Sorts pointers so the strings stay put during the sort, then copies them once in order. The
	// pointers refer to list, which must not change before the swap.
	std::vector<const kaStr *> pointers;
	pointers.reserve(static_cast<size_t>(list.Num()));
	for (const kaStr &s : list) {
		pointers.push_back(&s);
	}
	std::sort(pointers.begin(), pointers.end(),
	          [](const kaStr *a, const kaStr *b) { return kaStr::IcmpPath(a->c_str(), b->c_str()) < 0; });
	kaList<kaStr> sorted(list.GetGrowthStep());
	sorted.Resize(list.Num());
	for (const kaStr *s : pointers) {
		sorted.Append(*s);
	}
	list.Swap(sorted);
}

namespace {

// Shared by "dir" and "dirtree": checks the arguments, then prints the listing.
void ListCommand(const kaCmdArgs &args, bool tree) {
	if (args.Argc() < 2 || args.Argc() > 3) {
		common->Printf("usage: %s <directory> [extension]\n", tree ? "dirtree" : "dir");
		return;
	}
	kaStr relativePath = args.Argv(1);
	kaStr extension;
	if (args.Argc() == 3) {
		extension = args.Argv(2);
		if (extension[0] != '.') {
			common->Warning("extension should have a leading dot");
		}
	}
	relativePath.BackSlashesToSlashes();
	// The pack search expects the folder name to end where the slash begins, so "maps/" is cut to
	// "maps".
	relativePath.StripTrailing('/');

	common->Printf("Listing of %s/*%s%s\n", relativePath.c_str(), extension.c_str(), tree ? " /s" : "");
	common->Printf("---------------\n");

	// The tree listing prints names relative to the game folder and the plain one bare names. The
	// null game folder means that all of them are searched.
	kaFileList *fileList = tree ? fileSystemLocal.ListFilesTree(relativePath.c_str(), extension.c_str(), false, nullptr)
	                            : fileSystemLocal.ListFiles(relativePath.c_str(), extension.c_str(), false, false, nullptr);
	for (int i = 0; i < fileList->GetNumFiles(); i++) {
		common->Printf("%s\n", fileList->GetFile(i));
	}
	common->Printf("%d files\n", fileList->GetNumFiles());
	fileSystemLocal.FreeFileList(fileList);
}

} // namespace

void kaFileSystemLocal::Dir_f(const kaCmdArgs &args) {
	ListCommand(args, false);
}

void kaFileSystemLocal::DirTree_f(const kaCmdArgs &args) {
	ListCommand(args, true);
}
