#include "engine/files/FileSystemLocal.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "lib/storage/RootedPath.h"
#include "platform/Sys.h"

namespace {

const int MAX_OSPATH = 1024;

// One result buffer per thread, so a worker opening files never overwrites the main thread's text.
thread_local char osPathBuffer[MAX_OSPATH];
thread_local char relativePathBuffer[MAX_OSPATH];

// Removes trailing '/' characters but keeps a lone "/".
void StripTrailingSlashes(kaStr &path) {
	int len = path.Length();
	while (len > 1 && path[len - 1] == '/') {
		len--;
	}
	if (len < path.Length()) {
		path = path.Mid(0, len);
	}
}

// Where the name of a game directory stands as a whole segment, spelled with the same case.
int FindGameDirSegment(const char *path, const char *gameDir) {
	const size_t len = std::strlen(gameDir);
	if (len == 0) {
		return -1;
	}
	for (const char *p = std::strstr(path, gameDir); p != nullptr; p = std::strstr(p + 1, gameDir)) {
		const bool startsSegment = p == path || p[-1] == '/' || p[-1] == '\\';
		const char after = p[len];
		if (startsSegment && (after == '\0' || after == '/' || after == '\\')) {
			return static_cast<int>(p - path);
		}
	}
	return -1;
}

bool IsSegment(const char *start, const char *end, const char *segment) {
	const size_t len = std::strlen(segment);
	return static_cast<size_t>(end - start) == len && std::strncmp(start, segment, len) == 0;
}

// Only regular files are opened: a directory makes no file, and a FIFO or device would block or
// hand back bytes that are no game data.
bool IsNonRegular(const char *osPath) {
	struct stat st;
	return stat(osPath, &st) == 0 && !S_ISREG(st.st_mode);
}

// Every loose folder of a chain walk asks this of its path: the C library's searches take the
// path many bytes at a time.
bool HasBackslashOrDoubleSlash(const char *path) {
	return std::strchr(path, '\\') != nullptr || std::strstr(path, "//") != nullptr;
}

void FileNamePart(const char *path, kaStr &name) {
	kaStr(path).ExtractFileName(name);
}

} // namespace

const char *kaFileSystemLocal::BuildOSPath(const char *base, const char *game, const char *relativePath) {
	return BuildOSPath(base, game, relativePath, kaStr::HasUpper(relativePath));
}

const char *kaFileSystemLocal::BuildOSPath(const char *base, const char *game, const char *relativePath,
                                           bool relativeHasUpper) {
	if (game == nullptr) {
		game = "";
	}
	if (relativePath == nullptr) {
		relativePath = "";
	}

	if (base == nullptr) {
		base = "";
	}
	// Every chain walk builds a path per loose folder: the usual one (nothing upper-case to warn
	// about or resolve, and short) is put together in place, as the general steps below would.
	if (!relativeHasUpper && !kaStr::HasUpper(game)) {
		size_t baseLength = std::strlen(base);
		while (baseLength > 0 && base[baseLength - 1] == '/') {
			baseLength--;
		}
		while (baseLength > 0 && base[baseLength - 1] == '\\') {
			baseLength--;
		}
		const size_t gameLength = std::strlen(game);
		const size_t relativeLength = std::strlen(relativePath);
		if (baseLength + gameLength + relativeLength + 2 < static_cast<size_t>(MAX_OSPATH)) {
			char *out = osPathBuffer;
			size_t n = baseLength;
			std::memcpy(out, base, baseLength);
			for (const auto &[part, length] : {std::pair<const char *, size_t>{game, gameLength},
			                                   std::pair<const char *, size_t>{relativePath, relativeLength}}) {
				if (length == 0) {
					continue;
				}
				if (n > 0 && out[n - 1] != '/') {
					out[n++] = '/';
				}
				const size_t skip = part[0] == '/' ? 1 : 0;
				std::memcpy(out + n, part + skip, length - skip);
				n += length - skip;
			}
			out[n] = '\0';
			for (char *c = std::strchr(out, '\\'); c != nullptr; c = std::strchr(c + 1, '\\')) {
				*c = '/';
			}
			return osPathBuffer;
		}
	}

	kaStr newPath(base);
	newPath.StripTrailing('/');
	newPath.StripTrailing('\\');
	newPath.AppendPath(game);
	newPath.AppendPath(relativePath);
	newPath.BackSlashesToSlashes();

	if (fs_caseSensitiveOS.GetBool() || com_developer.GetBool()) {
		kaStr testPath(game);
		testPath.AppendPath(relativePath);
		testPath.StripFilename();
		if (testPath.HasUpper()) {
			const bool quiet = !fs_caseSensitiveOS.GetBool() && relativePath[0] == '\0' &&
			                   kaStr::Icmp(game, activeGameDir.c_str()) != 0 &&
			                   kaStr::Icmp(game, fs_game.GetString()) != 0 &&
			                   kaStr::Icmp(game, fs_game_base.GetString()) != 0;
			if (!quiet) {
				common->Warning("Non-portable: path contains uppercase characters: %s", testPath.c_str());
			}

			if (fs_caseSensitiveOS.GetBool()) {
				const int relLen = static_cast<int>(std::strlen(relativePath));
				const bool isFile =
					relLen > 0 && relativePath[relLen - 1] != '/' && relativePath[relLen - 1] != '\\';
				kaStr directory(newPath);
				kaStr fileName;
				if (isFile) {
					newPath.ExtractFileName(fileName);
					directory.StripFilename();
				}
				StripTrailingSlashes(directory);
				kaStr resolved;
				if (!directory.IsEmpty() && ResolveCaseInsensitiveOSPath(directory.c_str(), resolved, false)) {
					newPath = resolved;
					if (isFile) {
						newPath.AppendPath(fileName.c_str());
					}
					newPath.BackSlashesToSlashes();
					common->DPrintf("Resolved case-sensitive path to %s\n", newPath.c_str());
				}
			}
		}
	}

	kaStr::Copynz(osPathBuffer, newPath.c_str(), MAX_OSPATH);
	return osPathBuffer;
}

const char *kaFileSystemLocal::RelativePathToOSPath(const char *relativePath, const char *basePath) {
	return BuildOSPath(WritableRoot(basePath), activeGameDir.c_str(), relativePath);
}

const char *kaFileSystemLocal::OSPathToRelativePath(const char *OSPath) {
	if (OSPath == nullptr) {
		OSPath = "";
	}

	const char *candidates[4];
	int numCandidates = 0;
	candidates[numCandidates++] = "tzbase";
	if (fs_game.GetString()[0] != '\0') {
		candidates[numCandidates++] = fs_game.GetString();
	}
	if (fs_game_base.GetString()[0] != '\0') {
		candidates[numCandidates++] = fs_game_base.GetString();
	}
	if (UsesVelmorRuntimeUnderlay()) {
		candidates[numCandidates++] = "basevlq";
	}

	for (int i = 0; i < numCandidates; i++) {
		const int start = FindGameDirSegment(OSPath, candidates[i]);
		if (start < 0) {
			continue;
		}
		const char *s = std::strchr(OSPath + start, '/');
		if (s == nullptr) {
			s = std::strchr(OSPath + start, '\\');
		}
		kaStr::Copynz(relativePathBuffer, s != nullptr ? s + 1 : "", MAX_OSPATH);
		if (fs_debug.GetInteger() > 1) {
			common->Printf("kaFileSystem::OSPathToRelativePath: %s becomes %s\n", OSPath, relativePathBuffer);
		}
		return relativePathBuffer;
	}

	common->Warning("kaFileSystem::OSPathToRelativePath failed on %s", OSPath);
	relativePathBuffer[0] = '\0';
	return relativePathBuffer;
}

bool FS_PathHasParentSegment(const char *path) {
	const char *segment = path;
	for (const char *p = path;; p++) {
		if (*p == '/' || *p == '\\' || *p == '\0') {
			if (IsSegment(segment, p, "..")) {
				return true;
			}
			if (*p == '\0') {
				return false;
			}
			segment = p + 1;
		}
	}
}

void kaFileSystemLocal::CreateOSPath(const char *OSPath) {
	if (OSPath == nullptr || std::strstr(OSPath, "::") != nullptr) {
		return;
	}
	// A path that climbs out of its root creates nothing at all.
	if (FS_PathHasParentSegment(OSPath)) {
		return;
	}

	// Below a writable root the folders are made from the root down, never through a link that
	// leads out of it; anything else (the roots themselves) is made as named.
	bool belowRoot = false;
	const std::string root = WritableRootOf(OSPath, &belowRoot);
	int folder = -1;
	std::string leaf;
	// The root itself (and the folders that hold it) is made as the user named it.
	kaStr path(belowRoot ? (root + "/").c_str() : OSPath);
	for (int i = 1; i < path.Length(); i++) {
		if (path[i] == '/') {
			path[i] = '\0';
			Sys_Mkdir(path.c_str());
			path[i] = '/';
		}
	}
	if (belowRoot) {
		// A path ending in a slash names folders only.
		const std::string path = std::string(OSPath) + (OSPath[0] != '\0' && OSPath[std::strlen(OSPath) - 1] == '/' ? "x" : "");
		if (velmor::OpenParentBelowRoot(root, path, true, folder, leaf) == 0) {
			close(folder);
		}
	}
	NoteFoldersMade();
}

void kaFileSystemLocal::NoteFoldersMade() {
	// The folders made are in no listing yet.
	folderListings.Clear();

	// A directory recorded missing may exist now.
	if (looseDirectoryCacheActive.load()) {
		std::lock_guard<std::mutex> lock(looseDirectoryMutex);
		for (auto it = looseDirectoryPresence.begin(); it != looseDirectoryPresence.end();) {
			if (!it->second) {
				it = looseDirectoryPresence.erase(it);
			} else {
				++it;
			}
		}
	}
}

bool kaFileSystemLocal::FilenameCompare(const char *s1, const char *s2) const {
	for (;; s1++, s2++) {
		int c1 = static_cast<unsigned char>(*s1);
		int c2 = static_cast<unsigned char>(*s2);
		if (c1 != c2) {
			if (c1 >= 'a' && c1 <= 'z') {
				c1 -= 'a' - 'A';
			} else if (c1 == '\\' || c1 == ':') {
				c1 = '/';
			}
			if (c2 >= 'a' && c2 <= 'z') {
				c2 -= 'a' - 'A';
			} else if (c2 == '\\' || c2 == ':') {
				c2 = '/';
			}
			if (c1 != c2) {
				return true;
			}
		}
		if (c1 == 0) {
			return false;
		}
	}
}

void kaFileSystemLocal::ReplaceSeparators(kaStr &path, char separator) {
	for (int i = 0; i < path.Length(); i++) {
		if (path[i] == '/' || path[i] == '\\') {
			path[i] = separator;
		}
	}
}

int kaFileSystemLocal::DirectFileLength(FILE *f) {
	// A regular file with nothing buffered for writing is as long as the OS says: one call where
	// seeking costs four and a read.
	struct stat st;
	if (__fpending(f) == 0 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
		return st.st_size > INT_MAX ? -1 : static_cast<int>(st.st_size);
	}
	const off_t pos = ftello(f);
	if (pos < 0 || fseeko(f, 0, SEEK_END) != 0) {
		return -1;
	}
	const off_t end = ftello(f);
	fseeko(f, pos, SEEK_SET);
	// A length that does not fit the int every caller uses is reported as a failure, not wrapped.
	if (end < 0 || end > INT_MAX) {
		return -1;
	}
	return static_cast<int>(end);
}

bool kaFileSystemLocal::ResolveCaseInsensitiveOSPath(const char *path, kaStr &resolved, bool lastIsFile) {
	if (path == nullptr || path[0] == '\0') {
		resolved.Empty();
		return false;
	}

	kaStr normalized(path);
	normalized.BackSlashesToSlashes();
	StripTrailingSlashes(normalized);

	// The segments, and where each ends in the path joined again by single slashes.
	const bool absolute = normalized[0] == '/';
	std::vector<kaStr> segments;
	std::vector<int> ends;
	kaStr joined(absolute ? "/" : "");
	for (const char *p = normalized.c_str(); *p != '\0';) {
		while (*p == '/') {
			p++;
		}
		const char *end = p;
		while (*end != '\0' && *end != '/') {
			end++;
		}
		if (end > p) {
			// Only the segment's own bytes, appended in place: copying the rest of the path, or the
			// path so far, for each segment made a long name of many segments quadratic.
			kaStr segment;
			segment.Append(p, static_cast<int>(end - p));
			segments.push_back(segment);
			if (joined.Length() > 0 && joined[joined.Length() - 1] != '/') {
				joined.Append('/');
			}
			joined.Append(segment);
			ends.push_back(joined.Length());
		}
		p = end;
	}
	const int numSegments = static_cast<int>(segments.size());
	const int numFolders = lastIsFile ? numSegments - 1 : numSegments;

	// Every folder above one that exists as written exists as written too, so the walk starts at
	// the deepest such folder instead of testing each segment from the top. The prefixes are cut
	// in place in one copy, and one the host cannot name (PATH_MAX or longer) is not asked for.
	kaStr result(absolute ? "/" : "");
	struct stat parentStat;
	bool parentKnown = false;
	int kept = 0;
	std::string prefixes(joined.c_str(), static_cast<size_t>(joined.Length()));
	for (int k = numFolders; k >= 1; k--) {
		const size_t length = static_cast<size_t>(ends[k - 1]);
		if (length >= static_cast<size_t>(PATH_MAX)) {
			continue;
		}
		const char cut = prefixes[length];
		prefixes[length] = '\0';
		const bool found = stat(prefixes.c_str(), &parentStat) == 0 && S_ISDIR(parentStat.st_mode);
		prefixes[length] = cut;
		if (found) {
			result = joined.Mid(0, ends[k - 1]);
			kept = k;
			parentKnown = true;
			break;
		}
	}

	bool changed = false;
	for (int i = kept; i < numSegments; i++) {
		const kaStr &segment = segments[i];
		const bool wantDirectory = !(i == numSegments - 1 && lastIsFile);
		kaStr candidate(result);
		candidate.AppendPath(segment.c_str());
		struct stat st;
		// The folder just below the kept one is already known not to be there as written.
		const bool knownAbsent = i == kept && wantDirectory;
		kaStr actual;
		if (!knownAbsent && stat(candidate.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) != 0) == wantDirectory) {
			actual = segment;
			parentStat = st;
			parentKnown = wantDirectory;
		} else {
			const char *parent = result.IsEmpty() ? "." : result.c_str();
			if (!FindOSPathEntry(parent, parentKnown ? &parentStat : nullptr, segment.c_str(), wantDirectory,
			                     actual)) {
				if (fs_debug.GetBool()) {
					common->Printf(
						"kaFileSystemLocal::ResolveCaseInsensitiveOSPath: could not resolve %s segment '%s' under "
						"'%s' while resolving '%s'\n",
						wantDirectory ? "directory" : "file", segment.c_str(), parent, path);
				}
				resolved = normalized;
				return false;
			}
			if (actual.Cmp(segment.c_str()) != 0) {
				changed = true;
			}
			parentKnown = false;
		}
		result.AppendPath(actual.c_str());
	}

	result.BackSlashesToSlashes();
	resolved = result;
	return changed;
}

bool kaFileSystemLocal::FindOSPathEntry(const char *parent, const struct stat *parentStat, const char *name,
                                        bool wantDirectory, kaStr &found) {
	struct stat st;
	if (parentStat == nullptr) {
		if (stat(parent, &st) != 0) {
			return false;
		}
		parentStat = &st;
	}
	if (!S_ISDIR(parentStat->st_mode)) {
		return false;
	}
	kaFolderListingCache::match_t match;
	if (folderListings.Find(parent, *parentStat, name, wantDirectory, match) != 1) {
		return false;
	}
	found = match.name.c_str();
	return true;
}

bool kaFileSystemLocal::FindCaseInsensitiveOSPathEntry(const char *parent, const char *name, bool wantDirectory,
                                                       kaStr &found) {
	if (parent == nullptr || parent[0] == '\0') {
		parent = ".";
	}
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	return FindOSPathEntry(parent, nullptr, name, wantDirectory, found);
}

bool kaFileSystemLocal::FolderCannotResolve(const std::string &folder) {
	// Up to the deepest folder that exists as written: the segment below it decides.
	std::string ancestor = folder;
	for (;;) {
		const size_t cut = ancestor.rfind('/');
		const std::string segment = ancestor.substr(cut == std::string::npos ? 0 : cut + 1);
		std::string parent = cut == std::string::npos ? std::string(1, '.')
		                     : cut == 0                ? std::string(1, '/')
		                                               : ancestor.substr(0, cut);
		ancestor.swap(parent);
		struct stat st;
		if (stat(ancestor.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
			kaFolderListingCache::match_t found;
			const int result = folderListings.Find(ancestor.c_str(), st, segment.c_str(), true, found);
			if (result == 0) {
				folderListings.RememberMissing(folder, ancestor, segment);
			}
			// A folder that cannot be listed resolves nothing either.
			return result != 1;
		}
		if (cut == std::string::npos || cut == 0) {
			return false;
		}
	}
}

bool kaFileSystemLocal::OpenNative(const char *path, const char *mode, nativeFile_t &file) {
	if (file.descriptor) {
		file.fd = open(path, O_RDONLY | O_CLOEXEC);
	} else {
		file.fp = fopen(path, mode);
	}
	return file.IsOpen();
}

bool kaFileSystemLocal::OpenOSFileFromListing(const char *osPath, const char *mode, kaStr *caseSensitiveName,
                                              nativeFile_t &file, bool changesRefreshed) {
	const char *slash = std::strrchr(osPath, '/');
	// Unusual spellings take the general search, which normalises them.
	if (slash == nullptr || slash == osPath || slash[1] == '\0' || HasBackslashOrDoubleSlash(osPath)) {
		return false;
	}
	const std::string_view folderView(osPath, static_cast<size_t>(slash - osPath));
	const char *fileName = slash + 1;

	kaFolderListingCache::match_t exactMatch;
	kaFolderListingCache::match_t firstFileMatch;
	const kaFolderListingCache::match_t *exact = nullptr;
	const kaFolderListingCache::match_t *firstFile = nullptr;
	std::vector<kaFolderListingCache::match_t> matches;
	if (!changesRefreshed) {
		folderListings.Refresh();
	}
	const int watched = folderListings.FindWatched(folderView, fileName, &exactMatch, &firstFileMatch);
	std::string folder;
	if (watched == 1) {
		// A watched folder answers with no call to the OS at all.
		exact = exactMatch.name.empty() ? nullptr : &exactMatch;
		firstFile = firstFileMatch.name.empty() ? nullptr : &firstFileMatch;
	} else {
		folder.assign(folderView);
		// A folder known missing costs one stat of the folder above it, not one of itself as well.
		if (folderListings.KnownMissing(folder)) {
			return true;
		}
		struct stat st;
		if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
			return FolderCannotResolve(folder);
		}
		if (folderListings.FindAll(folder.c_str(), st, fileName, matches) < 0) {
			return false;
		}
		for (const kaFolderListingCache::match_t &m : matches) {
			if (m.name == fileName) {
				exact = &m;
			}
			if (firstFile == nullptr && m.kind != kaFolderListingCache::ENTRY_DIRECTORY) {
				firstFile = &m;
			}
		}
	}

	if (exact != nullptr) {
		if (exact->kind == kaFolderListingCache::ENTRY_DIRECTORY) {
			return true; // a folder makes no file
		}
		if (exact->kind != kaFolderListingCache::ENTRY_REGULAR) {
			return false;
		}
		if (OpenNative(osPath, mode, file) && caseSensitiveName != nullptr) {
			*caseSensitiveName = fileName;
		}
		return file.IsOpen();
	}
	if (firstFile == nullptr) {
		return true;
	}
	// What the general search would open first; anything less plain goes there, with its warnings.
	if (firstFile->kind != kaFolderListingCache::ENTRY_REGULAR) {
		return false;
	}
	const std::string resolved = std::string(folderView) + "/" + firstFile->name;
	if (!OpenNative(resolved.c_str(), mode, file)) {
		return false;
	}
	if (caseSensitiveName != nullptr) {
		*caseSensitiveName = firstFile->name.c_str();
	}
	if (fs_debug.GetBool()) {
		common->Printf("kaFileSystemLocal::OpenFileRead: changed %s to %s\n", osPath, resolved.c_str());
	}
	return true;
}

FILE *kaFileSystemLocal::OpenOSFile(const char *osPath, const char *mode, kaStr *caseSensitiveName) {
	nativeFile_t file;
	OpenOSFileRefreshed(osPath, mode, caseSensitiveName, false, file);
	return file.fp;
}

bool kaFileSystemLocal::OpenOSFileRefreshed(const char *osPath, const char *mode, kaStr *caseSensitiveName,
                                            bool changesRefreshed, nativeFile_t &file) {
	if (osPath == nullptr || mode == nullptr) {
		return false;
	}
	// Reading on a case-sensitive host is answered from the folder's listing where it can be.
	if (mode[0] == 'r' && fs_caseSensitiveOS.GetBool() &&
	    OpenOSFileFromListing(osPath, mode, caseSensitiveName, file, changesRefreshed)) {
		return file.IsOpen();
	}
	// Without case resolution a watched folder still tells, with no call, that the name as written
	// is missing or no regular file.
	const char *slash = std::strrchr(osPath, '/');
	if (mode[0] == 'r' && !fs_caseSensitiveOS.GetBool() && slash != nullptr && slash != osPath && slash[1] != '\0' &&
	    !HasBackslashOrDoubleSlash(osPath)) {
		if (!changesRefreshed) {
			folderListings.Refresh();
		}
		kaFolderListingCache::match_t exact;
		kaFolderListingCache::match_t firstFile;
		const int watched = folderListings.FindWatched(std::string_view(osPath, static_cast<size_t>(slash - osPath)),
		                                               slash + 1, &exact, &firstFile);
		if (watched == -1 || (watched == 1 && (exact.name.empty() || exact.kind != kaFolderListingCache::ENTRY_REGULAR))) {
			return false;
		}
		if (watched == 1) {
			if (OpenNative(osPath, mode, file) && caseSensitiveName != nullptr) {
				*caseSensitiveName = slash + 1;
			}
			return file.IsOpen();
		}
	}
	OpenOSFileSearch(osPath, mode, caseSensitiveName, file);
	// A write may have made a file the listings do not show.
	if (file.IsOpen() && (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr)) {
		folderListings.Clear();
	}
	return file.IsOpen();
}

bool kaFileSystemLocal::OpenOSFileSearch(const char *osPath, const char *mode, kaStr *caseSensitiveName,
                                         nativeFile_t &file) {
	// A trailing separator names a folder; the case resolution below would drop it and open a file.
	const size_t length = std::strlen(osPath);
	if (IsNonRegular(osPath) || (length > 0 && (osPath[length - 1] == '/' || osPath[length - 1] == '\\'))) {
		return false;
	}

	OpenNative(osPath, mode, file);
	if (!file.IsOpen() && fs_caseSensitiveOS.GetBool()) {
		kaStr resolved;
		if (ResolveCaseInsensitiveOSPath(osPath, resolved, true)) {
			if (!IsNonRegular(resolved.c_str()) && OpenNative(resolved.c_str(), mode, file)) {
				if (caseSensitiveName != nullptr) {
					FileNamePart(resolved.c_str(), *caseSensitiveName);
				}
				if (fs_debug.GetBool()) {
					common->Printf("kaFileSystemLocal::OpenFileRead: changed %s to %s\n", osPath, resolved.c_str());
				}
				return true;
			}
			common->Warning("kaFileSystemLocal::OpenFileRead: fs_caseSensitiveOS 1 resolved %s to %s but could not "
			                "open it",
			                osPath, resolved.c_str());
		}

		// The file name alone may be spelled differently: scan its folder.
		kaStr directory(osPath);
		directory.StripFilename();
		StripTrailingSlashes(directory);
		kaStr resolvedDirectory;
		if (ResolveCaseInsensitiveOSPath(directory.c_str(), resolvedDirectory, false)) {
			directory = resolvedDirectory;
		}
		// Only names that complete the folder, as written, to the path can match.
		const kaStr prefix = directory + "/";
		struct stat st;
		if (directory.IsEmpty() || stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
		    kaStr::Icmpn(prefix.c_str(), osPath, prefix.Length()) != 0) {
			return false;
		}
		std::vector<kaFolderListingCache::match_t> entries;
		folderListings.FindAll(directory.c_str(), st, osPath + prefix.Length(), entries);
		for (const kaFolderListingCache::match_t &entry : entries) {
			if (entry.kind == kaFolderListingCache::ENTRY_DIRECTORY) {
				continue;
			}
			const kaStr candidate = prefix + entry.name.c_str();
			if (!IsNonRegular(candidate.c_str()) && OpenNative(candidate.c_str(), mode, file)) {
				if (caseSensitiveName != nullptr) {
					*caseSensitiveName = entry.name.c_str();
				}
				if (fs_debug.GetBool()) {
					common->Printf("kaFileSystemLocal::OpenFileRead: changed %s to %s\n", osPath, candidate.c_str());
				}
				return true;
			}
			common->Warning("kaFileSystemLocal::OpenFileRead: fs_caseSensitiveOS 1 could not open %s",
			                candidate.c_str());
		}
		return false;
	}

	if (file.IsOpen() && caseSensitiveName != nullptr) {
		FileNamePart(osPath, *caseSensitiveName);
	}
	return file.IsOpen();
}

FILE *kaFileSystemLocal::OpenOSFileCorrectName(kaStr &osPath, const char *mode) {
	nativeFile_t file;
	OpenOSFileCorrectName(osPath, mode, false, file);
	return file.fp;
}

bool kaFileSystemLocal::OpenOSFileCorrectName(kaStr &osPath, const char *mode, bool changesRefreshed,
                                              nativeFile_t &file) {
	kaStr fileName;
	if (!OpenOSFileRefreshed(osPath.c_str(), mode, &fileName, changesRefreshed, file)) {
		return false;
	}
	// Only a name spelled otherwise on disk changes the path.
	if (fileName.Length() > 0 && fileName.Length() <= osPath.Length() &&
	    std::strcmp(osPath.c_str() + osPath.Length() - fileName.Length(), fileName.c_str()) != 0) {
		kaStr directory;
		osPath.ExtractFilePath(directory);
		osPath = directory + fileName;
	}
	return true;
}
