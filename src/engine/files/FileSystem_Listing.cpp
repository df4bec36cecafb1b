/*
 * Lists folders of the operating system and, when fs_caseSensitiveOS is set, keeps recent listings
 * in a ring of kaDEntry slots guarded by dirCacheMutex. A folder that cannot be listed as spelled
 * is looked up again without regard to case, and the result is stored under the spelling that
 * worked.
 */
#include "engine/files/FileSystemLocal.h"

#include "engine/common/Common.h"
#include "platform/Sys.h"

// Ignoring case lets a listing stored as "maps" also answer a later request for "Maps".
bool kaDEntry::Matches(const char *directory, const char *extension) const {
	return this->directory.Icmp(directory != nullptr ? directory : "") == 0 &&
	       this->extension.Icmp(extension != nullptr ? extension : "") == 0;
}

void kaDEntry::Init(const char *directory, const char *extension, const kaList<kaStr> &list) {
	this->directory = directory != nullptr ? directory : "";
	this->extension = extension != nullptr ? extension : "";
	kaList<kaStr>::operator=(list);
}

void kaDEntry::Clear() {
	directory.Empty();
	extension.Empty();
	kaList<kaStr>::Clear();
}

int kaFileSystemLocal::ListOSFiles(const char *directory, const char *extension, kaList<kaStr> &list) {
	if (extension == nullptr) {
		extension = "";
	}
	if (!fs_caseSensitiveOS.GetBool()) {
		return Sys_ListFiles(directory, extension, list);
	}

	// Worker threads that open loose files by a misspelled name reach the cache too.
	std::lock_guard<std::mutex> lock(dirCacheMutex);

	// Newest first, so a folder listed again after a change is answered by its latest listing.
	for (int i = 0; i < dirCacheCount; i++) {
		// dirCacheIndex is the next slot to write, so the newest entry sits one before it; adding
		// MAX_CACHED_DIRS keeps the sum from going negative.
		const kaDEntry &entry = dirCache[(dirCacheIndex - 1 - i + MAX_CACHED_DIRS) % MAX_CACHED_DIRS];
		if (entry.Matches(directory, extension)) {
			list = entry;
			return list.Num();
		}
	}

	kaStr listed(directory != nullptr ? directory : "");
	int count = Sys_ListFiles(directory, extension, list);
	if (count == -1) {
		kaStr resolved;
		if (!ResolveCaseInsensitiveOSPath(directory, resolved, false)) {
			return -1;
		}
		if (fs_debug.GetBool()) {
			common->Printf("kaFileSystemLocal::ListOSFiles: changed %s to %s\n", listed.c_str(), resolved.c_str());
		}
		listed = resolved;
		count = Sys_ListFiles(listed.c_str(), extension, list);
		if (count == -1) {
			return -1;
		}
	}

	dirCache[dirCacheIndex].Init(listed.c_str(), extension, list);
	dirCacheIndex = (dirCacheIndex + 1) % MAX_CACHED_DIRS;
	if (dirCacheCount < MAX_CACHED_DIRS) {
		dirCacheCount++;
	}
	return count;
}

void kaFileSystemLocal::ClearDirCache() {
	folderListings.Clear();
	std::lock_guard<std::mutex> lock(dirCacheMutex);
	dirCacheIndex = 0;
	dirCacheCount = 0;
	for (kaDEntry &entry : dirCache) {
		entry.Clear();
	}
}
