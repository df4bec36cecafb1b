/*
 * Opens, removes and renames files below a given root by walking down from the root one folder at
 * a time. The path is first split as text into names; then each folder is opened relative to the
 * one before, and the file functions act on the last name relative to the folder so reached. A
 * folder link is followed only if the folder it opens lies within the real root. These functions
 * return 0 or an errno value; the last two instead pick, by text alone, the root a path belongs
 * to.
 */
#include "lib/storage/RootedPath.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace velmor {

namespace {

// One spelling for comparing: single slashes and none at the end; the empty root is ".".
std::string RootedPlainSpelling(const std::string &text) {
	std::string plain;
	for (const char c : text) {
		// Skips a slash that follows a slash: "//a///b/" becomes "/a/b/" here and "/a/b" after the
		// loop below, which leaves a lone "/" as it is.
		if (c != '/' || plain.empty() || plain.back() != '/') {
			plain += c;
		}
	}
	while (plain.size() > 1 && plain.back() == '/') {
		plain.pop_back();
	}
	return plain.empty() ? std::string(".") : plain;
}

// The names below root that lead to path, or EXDEV when path is not below it.
int RootedNames(const std::string &root, const std::string &path, std::vector<std::string> &names) {
	const std::string base = RootedPlainSpelling(root);
	const std::string full = RootedPlainSpelling(path);
	size_t start;
	// The root "." takes relative paths only, with or without a leading "./".
	if (base == ".") {
		start = full.compare(0, 2, "./") == 0 ? 2 : 0;
		if (!full.empty() && full[0] == '/') {
			return EXDEV;
		}
	} else if (base == "/") {
		start = 1;
		if (full.empty() || full[0] != '/') {
			return EXDEV;
		}
	} else {
		// The byte after the root must be a slash, or "/data/mapsold/x" would count as below
		// "/data/maps". The size test demands at least one more character after that slash.
		if (full.size() <= base.size() + 1 || full.compare(0, base.size(), base) != 0 || full[base.size()] != '/') {
			return EXDEV;
		}
		start = base.size() + 1;
	}
	names.clear();
	while (start <= full.size()) {
		size_t end = full.find('/', start);
		if (end == std::string::npos) {
			end = full.size();
		}
		const std::string name = full.substr(start, end - start);
		// Dot names are refused, not resolved, since ".." could climb out although the text begins
		// with the root. The root itself given as the path "/" yields an empty name and ends here
		// too.
		if (name.empty() || name == "." || name == "..") {
			return EINVAL;
		}
		names.push_back(name);
		start = end + 1;
	}
	return names.empty() ? EINVAL : 0;
}

// Keeps errno as it was, because close may change it.
int RootedClose(int fd) {
	const int saved = errno;
	::close(fd);
	errno = saved;
	return -1;
}

// True when the opened folder is the real root or below it.
bool RootedFolderInside(int fd, const std::string &root, std::string &realRoot) {
	// Resolved at the first folder link and then kept by the caller for the rest of the walk, so a
	// path without links never needs it.
	if (realRoot.empty()) {
		char resolved[PATH_MAX];
		if (::realpath(RootedPlainSpelling(root).c_str(), resolved) == nullptr) {
			return false;
		}
		realRoot = resolved;
	}
	char link[64];
	std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	char target[PATH_MAX];
	// This link names the folder that the descriptor really refers to, after all links were
	// followed. readlink adds no terminating zero, hence the explicit length below.
	const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
	if (n <= 0) {
		return false;
	}
	const std::string where(target, static_cast<size_t>(n));
	if (realRoot == "/") {
		return true;
	}
	return where == realRoot || (where.size() > realRoot.size() && where.compare(0, realRoot.size(), realRoot) == 0 &&
	                             where[realRoot.size()] == '/');
}

// The next folder below dir, or -1 with errno set.
int RootedOpenFolder(int dir, const std::string &name, bool makeFolders, const std::string &root,
                     std::string &realRoot) {
	const int plain = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
	// The first attempt refuses links, so an ordinary folder needs no further check.
	int next = ::openat(dir, name.c_str(), plain | O_NOFOLLOW);
	if (next < 0 && errno == ENOENT && makeFolders) {
		// EEXIST means that someone else made the folder in the meantime, which serves as well.
		if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
			return -1;
		}
		next = ::openat(dir, name.c_str(), plain | O_NOFOLLOW);
	}
	// A link refused by O_NOFOLLOW shows up as one of these two errors; any other result is final.
	if (next >= 0 || (errno != ELOOP && errno != ENOTDIR)) {
		return next;
	}
	struct stat st;
	if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
		errno = ENOTDIR;
		return -1;
	}
	// A folder link is judged by where the opened folder really is, not by what the link says.
	next = ::openat(dir, name.c_str(), plain);
	if (next >= 0 && !RootedFolderInside(next, root, realRoot)) {
		RootedClose(next);
		errno = ELOOP;
		return -1;
	}
	return next;
}

} // namespace

// On 0 the caller owns folderFd and must close it; on failure it stays -1 and nothing is left
// open.
int OpenParentBelowRoot(const std::string &root, const std::string &path, bool makeFolders, int &folderFd,
                        std::string &leaf) {
	folderFd = -1;
	std::vector<std::string> names;
	const int bad = RootedNames(root, path, names);
	if (bad != 0) {
		return bad;
	}
	int dir = ::open(RootedPlainSpelling(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0) {
		return errno;
	}
	std::string realRoot;
	// Stops before the last name, which is the file's own. Root "/r" and path "/r/a/b/c.txt" open
	// a, then b, and give the leaf c.txt; for "/r/c.txt" the root's own descriptor is returned.
	for (size_t i = 0; i + 1 < names.size(); i++) {
		const int next = RootedOpenFolder(dir, names[i], makeFolders, root, realRoot);
		const int e = errno;
		::close(dir);
		if (next < 0) {
			return e;
		}
		dir = next;
	}
	folderFd = dir;
	leaf = names.back();
	return 0;
}

int OpenFileBelowRoot(const std::string &root, const std::string &path, int flags, mode_t mode, bool makeFolders,
                      int &fd) {
	fd = -1;
	int dir = -1;
	std::string leaf;
	const int e = OpenParentBelowRoot(root, path, makeFolders, dir, leaf);
	if (e != 0) {
		return e;
	}
	// O_NOFOLLOW is added whatever flags the caller passes, so a link in the file's place fails to
	// open.
	fd = ::openat(dir, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
	const int opened = fd >= 0 ? 0 : errno;
	::close(dir);
	return opened;
}

int RemoveFileBelowRoot(const std::string &root, const std::string &path) {
	int dir = -1;
	std::string leaf;
	const int e = OpenParentBelowRoot(root, path, false, dir, leaf);
	if (e != 0) {
		return e;
	}
	struct stat st;
	int result = 0;
	if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
		// A link is refused with ELOOP instead of being unlinked; a missing file reports ENOENT.
		result = errno;
	} else if (S_ISLNK(st.st_mode)) {
		result = ELOOP;
	} else if (S_ISDIR(st.st_mode)) {
		result = EISDIR;
	} else if (::unlinkat(dir, leaf.c_str(), 0) != 0) {
		result = errno;
	}
	::close(dir);
	return result;
}

int RenameFileBelowRoot(const std::string &root, const std::string &from, const std::string &to, bool makeFolders) {
	int fromDir = -1;
	int toDir = -1;
	std::string fromLeaf;
	std::string toLeaf;
	// The source folder is opened first and never created, so a missing one fails before any
	// folder is made for the destination.
	int e = OpenParentBelowRoot(root, from, false, fromDir, fromLeaf);
	if (e != 0) {
		return e;
	}
	e = OpenParentBelowRoot(root, to, makeFolders, toDir, toLeaf);
	if (e == 0) {
		struct stat st;
		if (::fstatat(fromDir, fromLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
			e = errno;
		} else if (S_ISLNK(st.st_mode)) {
			// A link is not moved. An existing file at the destination, however, is replaced by
			// the rename.
			e = ELOOP;
		} else if (::renameat(fromDir, fromLeaf.c_str(), toDir, toLeaf.c_str()) != 0) {
			e = errno;
		}
		::close(toDir);
	}
	::close(fromDir);
	return e;
}

int WritableRootIndexOf(const std::string &path, const std::string *roots, int count) {
	const std::string full = RootedPlainSpelling(path);
	int best = -1;
	size_t bestLength = 0;
	for (int i = 0; i < count; i++) {
		// An unset root would be spelled "." and claim relative paths.
		if (roots[i].empty()) {
			continue;
		}
		const std::string base = RootedPlainSpelling(roots[i]);
		const bool below = base == "/" ? full.size() > 1 && full[0] == '/'
		                               : full.size() > base.size() + 1 && full.compare(0, base.size(), base) == 0 &&
		                                     full[base.size()] == '/';
		// The longest root wins: with "/a" and "/a/b", the path "/a/b/c" belongs to the second.
		// Between equal ones the first stays.
		if (below && (best < 0 || base.size() > bestLength)) {
			best = i;
			bestLength = base.size();
		}
	}
	return best;
}

std::string WritableRootOf(const std::string &path, const std::string *roots, int count) {
	const int index = WritableRootIndexOf(path, roots, count);
	if (index >= 0) {
		return RootedPlainSpelling(roots[index]);
	}
	// No root matched, so the file's own folder stands in: "/x/y" gives "/x", "/y" gives "/" and
	// "y" gives ".".
	const std::string full = RootedPlainSpelling(path);
	const size_t slash = full.rfind('/');
	return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : full.substr(0, slash);
}

} // namespace velmor
