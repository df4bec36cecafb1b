#include "engine/files/FileSystemLocal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "engine/files/File_Permanent.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "lib/memory/Heap.h"

namespace {

const char *const REASON_EMPTY = "path is empty";
const char *const REASON_ROOTED = "path is rooted";
const char *const REASON_SEPARATOR = "path contains an OS path separator or volume marker";
const char *const REASON_CHARACTER = "path contains a non-portable filename character";
const char *const REASON_EMPTY_SEGMENT = "path contains an empty segment";
const char *const REASON_DOT_SEGMENT = "path contains a dot directory segment";
const char *const REASON_NORMALIZED = "path segment starts or ends in a character normalized by Windows";
const char *const REASON_DEVICE = "path contains a Windows device name";

bool IsNonPortableCharacter(unsigned char c) {
	return (c >= 1 && c <= 31) || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|';
}

// Windows opens these names as devices in every folder and with every extension.
bool IsDeviceName(const unsigned char *segment, int length) {
	int base = 0;
	while (base < length && segment[base] != '.') {
		base++;
	}
	const char *s = reinterpret_cast<const char *>(segment);
	if (base == 3) {
		for (const char *device : {"con", "prn", "aux", "nul"}) {
			if (kaStr::Icmpn(s, device, 3) == 0) {
				return true;
			}
		}
		return false;
	}
	if (base != 4 && base != 5) {
		return false;
	}
	if (kaStr::Icmpn(s, "com", 3) != 0 && kaStr::Icmpn(s, "lpt", 3) != 0) {
		return false;
	}
	if (base == 4) {
		const unsigned char c = segment[3];
		return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
	}
	return segment[3] == 0xC2 && (segment[4] == 0xB9 || segment[4] == 0xB2 || segment[4] == 0xB3);
}

const char *CheckSegment(const unsigned char *segment, int length) {
	if (length == 0) {
		return REASON_EMPTY_SEGMENT;
	}
	if ((length == 1 && segment[0] == '.') || (length == 2 && segment[0] == '.' && segment[1] == '.')) {
		return REASON_DOT_SEGMENT;
	}
	if (length == 2 && segment[0] == '.') {
		if (segment[1] == ' ') {
			return REASON_NORMALIZED;
		}
	} else if (segment[0] == ' ' || segment[length - 1] == '.' || segment[length - 1] == ' ') {
		return REASON_NORMALIZED;
	}
	if (IsDeviceName(segment, length)) {
		return REASON_DEVICE;
	}
	return nullptr;
}

void CheckInitialized(const kaFileSystemLocal &fs) {
	if (!fs.IsInitialized()) {
		common->FatalError("Filesystem call made without initialization\n");
	}
}

// Flushes and closes a file opened for writing; false when any of it did not reach the system.
bool FinishWrite(FILE *o) {
	bool ok = std::fflush(o) == 0 && std::ferror(o) == 0;
	if (std::fclose(o) != 0) {
		ok = false;
	}
	return ok;
}

// Makes a finished rename or write survive a power cut.
bool SyncPath(const char *osPath, bool directory) {
	const int fd = open(osPath, O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
	if (fd < 0) {
		return false;
	}
	const bool ok = fsync(fd) == 0;
	const int saved = errno;
	close(fd);
	errno = saved;
	return ok;
}

kaStr FolderOf(const kaStr &osPath) {
	kaStr folder(osPath);
	folder.StripFilename();
	folder.StripTrailing('/');
	if (folder.IsEmpty()) {
		folder = osPath[0] == '/' ? "/" : ".";
	}
	return folder;
}

// One spelling of a path for comparing: forward slashes, single ones, none at the end.
std::string PlainSpelling(const char *path) {
	std::string plain;
	for (const char *p = path; *p != '\0'; p++) {
		const char c = *p == '\\' ? '/' : *p;
		if (c != '/' || plain.empty() || plain.back() != '/') {
			plain += c;
		}
	}
	while (plain.size() > 1 && plain.back() == '/') {
		plain.pop_back();
	}
	return plain;
}

// True when no folder between the writable root and the file is a link leading out of the root;
// warns otherwise. Folders not made yet become real folders below the last one that exists.
bool FoldersStayInRoot(const char *root, const kaStr &osPath, const char *caller) {
	// An empty root is the current folder, as the path built from it is relative.
	const std::string rootPath = PlainSpelling(root);
	const std::string prefix = rootPath.empty() || rootPath.back() == '/' ? rootPath : rootPath + "/";
	const std::string path = PlainSpelling(osPath.c_str());
	bool inside = path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
	std::string realRoot;
	for (size_t slash = path.find('/', prefix.size()); inside && slash != std::string::npos;
	     slash = path.find('/', slash + 1)) {
		const std::string folder = path.substr(0, slash);
		struct stat st;
		if (lstat(folder.c_str(), &st) != 0) {
			break; // made below, or not reachable at all, and then the open fails
		}
		if (!S_ISLNK(st.st_mode)) {
			continue;
		}
		char resolved[PATH_MAX];
		if (realRoot.empty()) {
			if (realpath(rootPath.empty() ? "." : rootPath.c_str(), resolved) == nullptr) {
				inside = false;
				break;
			}
			realRoot = resolved;
			if (realRoot.back() != '/') {
				realRoot += '/';
			}
		}
		inside = realpath(folder.c_str(), resolved) != nullptr &&
		         (std::string(resolved) + "/").compare(0, realRoot.size(), realRoot) == 0;
	}
	if (!inside) {
		common->Warning("%s: refusing %s: a folder on its way is a link leading out of %s", caller, osPath.c_str(),
		                root);
	}
	return inside;
}

// Opens a regular file for writing ("wb") or appending ("ab") without following a link at its name,
// so a link planted in a writable folder cannot aim the write elsewhere.
FILE *OpenWithoutLink(const kaStr &osPath, const char *mode, const char *caller) {
	struct stat st;
	if (lstat(osPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
		if (S_ISLNK(st.st_mode)) {
			common->Warning("%s: refusing %s: it is a link", caller, osPath.c_str());
		}
		return nullptr;
	}
	// Non-blocking, so a pipe put in the file's place after the check cannot hold the open forever.
	const int flags =
	    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
	const int fd = open(osPath.c_str(), flags, 0644);
	if (fd < 0) {
		return nullptr;
	}
	const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, flags & O_APPEND) == 0;
	FILE *fp = regular ? fdopen(fd, mode) : nullptr;
	if (fp == nullptr) {
		close(fd);
	}
	return fp;
}

} // namespace

bool FS_ValidateRelativeWritePath(const char *path, const char **reason) {
	const char *problem = nullptr;
	if (path == nullptr || path[0] == '\0') {
		problem = REASON_EMPTY;
	} else if (path[0] == '/' || path[0] == '\\') {
		problem = REASON_ROOTED;
	} else {
		const unsigned char *p = reinterpret_cast<const unsigned char *>(path);
		int segmentStart = 0;
		for (int i = 0; problem == nullptr; i++) {
			const unsigned char c = p[i];
			if (c == '\\' || c == ':') {
				problem = REASON_SEPARATOR;
			} else if (IsNonPortableCharacter(c)) {
				problem = REASON_CHARACTER;
			} else if (c == '/' || c == '\0') {
				problem = CheckSegment(p + segmentStart, i - segmentStart);
				if (c == '\0') {
					break;
				}
				segmentStart = i + 1;
			}
		}
	}
	if (reason != nullptr) {
		*reason = problem;
	}
	return problem == nullptr;
}

const char *kaFileSystemLocal::WritableRoot(const char *basePath) const {
	const char *root = "";
	if (basePath != nullptr && basePath[0] != '\0' && cvarSystem != nullptr) {
		root = cvarSystem->GetCVarString(basePath);
	}
	if (root == nullptr || root[0] == '\0') {
		root = fs_savepath.GetString();
	}
	return root;
}

kaFile_Permanent *kaFileSystemLocal::NewPermanentFile(FILE *fp, const char *name, const char *fullPath, int mode,
                                                      int length, bool sync) {
	kaFile_Permanent *f = new kaFile_Permanent();
	f->o = fp;
	f->name = name;
	f->fullPath = fullPath;
	f->mode = mode;
	f->fileSize = length > 0 ? length : 0;
	f->handleSync = sync;
	return f;
}

kaFile *kaFileSystemLocal::OpenFileWrite(const char *relativePath, const char *basePath) {
	CheckInitialized(*this);
	const char *reason = nullptr;
	if (!FS_ValidateRelativeWritePath(relativePath, &reason)) {
		common->Warning("kaFileSystemLocal::OpenFileWrite: refusing unsafe relative path (%s)", reason);
		return nullptr;
	}
	const char *root = WritableRoot(basePath);
	const kaStr osPath = BuildOSPath(root, activeGameDir.c_str(), relativePath);
	if (fs_debug.GetInteger() != 0) {
		common->Printf("kaFileSystem::OpenFileWrite: %s\n", osPath.c_str());
	}
	ClearDirCache();
	common->DPrintf("writing to: %s\n", osPath.c_str());
	if (!FoldersStayInRoot(root, osPath, "kaFileSystemLocal::OpenFileWrite")) {
		return nullptr;
	}
	CreateOSPath(osPath.c_str());

	FILE *fp = OpenWithoutLink(osPath, "wb", "kaFileSystemLocal::OpenFileWrite");
	folderListings.Clear();
	if (fp == nullptr) {
		return nullptr;
	}
	return NewPermanentFile(fp, relativePath, osPath.c_str(), FS_WRITE, 0);
}

int kaFileSystemLocal::WriteFile(const char *relativePath, const void *buffer, int size, const char *basePath) {
	CheckInitialized(*this);
	if (relativePath == nullptr || buffer == nullptr) {
		common->FatalError("kaFileSystemLocal::WriteFile: NULL parameter");
	}
	const char *reason = nullptr;
	if (!FS_ValidateRelativeWritePath(relativePath, &reason)) {
		common->Warning("kaFileSystemLocal::WriteFile: refusing unsafe relative path (%s)", reason);
		return -1;
	}
	// A negative size is no write at all; opening would only truncate the file.
	if (size < 0) {
		return -1;
	}
	kaFile *f = OpenFileWrite(relativePath, basePath);
	if (f == nullptr) {
		common->Printf("Failed to open %s\n", relativePath);
		return -1;
	}
	kaFile_Permanent *file = static_cast<kaFile_Permanent *>(f);
	const int written = size > 0 ? file->Write(buffer, size) : 0;
	// A full disk often shows only when the buffered tail is flushed, or at close.
	const bool finished = FinishWrite(file->o);
	file->o = nullptr;
	delete file;
	if (written != size || !finished) {
		common->Warning("kaFileSystemLocal::WriteFile: could not write '%s'", relativePath);
		return -1;
	}
	return written;
}

kaFile *kaFileSystemLocal::OpenFileAppend(const char *relativePath, bool sync, const char *basePath) {
	CheckInitialized(*this);
	const char *reason = nullptr;
	if (!FS_ValidateRelativeWritePath(relativePath, &reason)) {
		common->Warning("kaFileSystemLocal::OpenFileAppend: refusing unsafe relative path (%s)", reason);
		return nullptr;
	}
	const char *root = WritableRoot(basePath);
	const kaStr osPath = BuildOSPath(root, activeGameDir.c_str(), relativePath);
	if (!FoldersStayInRoot(root, osPath, "kaFileSystemLocal::OpenFileAppend")) {
		return nullptr;
	}
	CreateOSPath(osPath.c_str());
	if (fs_debug.GetInteger() != 0) {
		common->Printf("kaFileSystem::OpenFileAppend: %s\n", osPath.c_str());
	}
	FILE *fp = OpenWithoutLink(osPath, "ab", "kaFileSystemLocal::OpenFileAppend");
	folderListings.Clear();
	if (fp == nullptr) {
		return nullptr;
	}
	return NewPermanentFile(fp, relativePath, osPath.c_str(), FS_WRITE | FS_APPEND, DirectFileLength(fp), sync);
}

kaFile *kaFileSystemLocal::OpenFileByMode(const char *relativePath, fsMode_t mode) {
	CheckInitialized(*this);
	switch (mode) {
	case FS_MODE_READ:
		return OpenFileRead(relativePath, true, nullptr);
	case FS_MODE_WRITE:
		return OpenFileWrite(relativePath, "fs_savepath");
	case FS_MODE_APPEND:
		return OpenFileAppend(relativePath, true, "fs_basepath");
	default:
		break;
	}
	common->FatalError("kaFileSystemLocal::OpenFileByMode: bad mode");
	return nullptr;
}

kaFile *kaFileSystemLocal::OpenExplicitFileRead(const char *OSPath) {
	CheckInitialized(*this);
	if (OSPath == nullptr) {
		return nullptr;
	}
	if (fs_debug.GetInteger() != 0) {
		common->Printf("kaFileSystem::OpenExplicitFileRead: %s\n", OSPath);
	}
	FILE *fp = OpenOSFile(OSPath, "rb");
	if (fp == nullptr) {
		return nullptr;
	}
	return NewPermanentFile(fp, OSPath, OSPath, FS_READ, DirectFileLength(fp));
}

kaFile *kaFileSystemLocal::OpenExplicitFileWrite(const char *OSPath) {
	CheckInitialized(*this);
	if (OSPath == nullptr) {
		return nullptr;
	}
	if (fs_debug.GetInteger() != 0) {
		common->Printf("kaFileSystem::OpenExplicitFileWrite: %s\n", OSPath);
	}
	common->DPrintf("writing to: %s\n", OSPath);
	CreateOSPath(OSPath);
	FILE *fp = OpenOSFile(OSPath, "wb");
	if (fp == nullptr) {
		return nullptr;
	}
	return NewPermanentFile(fp, OSPath, OSPath, FS_WRITE, 0);
}

namespace {

// The second half of both copies: the buffer goes to a new native file.
void WriteCopy(kaFileSystemLocal &fs, const char *toOSPath, const void *buffer, int length, const char *shortWrite) {
	fs.CreateOSPath(toOSPath);
	FILE *out = fs.OpenOSFile(toOSPath, "wb");
	if (out == nullptr) {
		common->Printf("could not create destination file\n");
		return;
	}
	const size_t wrote = length > 0 ? std::fwrite(buffer, 1, static_cast<size_t>(length), out) : 0;
	// Bytes still buffered can fail at the flush as well as in the write.
	const bool finished = FinishWrite(out);
	if (wrote != static_cast<size_t>(length) || !finished) {
		common->FatalError("%s", shortWrite);
	}
}

} // namespace

void kaFileSystemLocal::CopyFile(const char *fromOSPath, const char *toOSPath) {
	if (fromOSPath == nullptr || toOSPath == nullptr) {
		return;
	}
	common->Printf("copy %s to %s\n", fromOSPath, toOSPath);
	FILE *in = OpenOSFile(fromOSPath, "rb");
	if (in == nullptr) {
		return;
	}
	const int length = DirectFileLength(in);
	void *buffer = Mem_Alloc(static_cast<size_t>(length > 0 ? length : 0) + 1);
	const bool complete =
		length >= 0 && std::fread(buffer, 1, static_cast<size_t>(length), in) == static_cast<size_t>(length);
	std::fclose(in);
	if (!complete) {
		Mem_Free(buffer);
		common->FatalError("short read in kaFileSystemLocal::CopyFile()\n");
	}
	try {
		WriteCopy(*this, toOSPath, buffer, length, "short write in kaFileSystemLocal::CopyFile()\n");
	} catch (...) {
		Mem_Free(buffer);
		throw;
	}
	Mem_Free(buffer);
}

void kaFileSystemLocal::CopyFile(kaFile *from, const char *toOSPath) {
	if (from == nullptr || toOSPath == nullptr) {
		return;
	}
	common->Printf("copy %s to %s\n", from->GetName(), toOSPath);
	from->Seek(0, FS_SEEK_END);
	const int length = from->Tell();
	from->Seek(0, FS_SEEK_SET);
	void *buffer = Mem_Alloc(static_cast<size_t>(length > 0 ? length : 0) + 1);
	if (length < 0 || from->Read(buffer, length) != length) {
		Mem_Free(buffer);
		common->FatalError("Short read in kaFileSystemLocal::CopyFile()\n");
	}
	try {
		WriteCopy(*this, toOSPath, buffer, length, "Short write in kaFileSystemLocal::CopyFile()\n");
	} catch (...) {
		Mem_Free(buffer);
		throw;
	}
	Mem_Free(buffer);
}

bool kaFileSystemLocal::RemoveFileChecked(const char *relativePath, const char *basePath) {
	if (!IsInitialized()) {
		common->Warning("kaFileSystemLocal::RemoveFileChecked: filesystem is not initialized");
		return false;
	}
	const char *reason = nullptr;
	if (!FS_ValidateRelativeWritePath(relativePath, &reason)) {
		common->Warning("kaFileSystemLocal::RemoveFileChecked: refusing unsafe relative path (%s)",
		                reason != nullptr ? reason : "invalid path");
		return false;
	}
	if (basePath == nullptr || basePath[0] == '\0') {
		common->Warning("kaFileSystemLocal::RemoveFileChecked: writable root is empty");
		return false;
	}
	const char *root = cvarSystem != nullptr ? cvarSystem->GetCVarString(basePath) : "";
	if (root == nullptr || root[0] == '\0') {
		if (kaStr::Icmp(basePath, "fs_savepath") != 0) {
			common->Warning("kaFileSystemLocal::RemoveFileChecked: writable root '%s' is unset", basePath);
			return false;
		}
		root = fs_savepath.GetString();
		if (root[0] == '\0') {
			common->Warning("kaFileSystemLocal::RemoveFileChecked: fs_savepath is unset");
			return false;
		}
	}
	const kaStr osPath = BuildOSPath(root, activeGameDir.c_str(), relativePath);
	if (remove(osPath.c_str()) != 0 && errno != ENOENT) {
		common->Warning("Could not remove '%s' from '%s' (error %d)", relativePath, basePath, errno);
		return false;
	}
	ClearDirCache();
	return true;
}

void kaFileSystemLocal::RemoveFile(const char *relativePath, const char *basePath) {
	const char *reason = nullptr;
	if (!FS_ValidateRelativeWritePath(relativePath, &reason)) {
		common->Warning("kaFileSystemLocal::RemoveFile: refusing unsafe relative path (%s)", reason);
		return;
	}
	if (basePath == nullptr) {
		basePath = "";
	}
	if (kaStr::Icmp(basePath, "fs_savepath") != 0) {
		const char *root = cvarSystem != nullptr && basePath[0] != '\0' ? cvarSystem->GetCVarString(basePath) : "";
		if (root != nullptr && root[0] != '\0') {
			remove(kaStr(BuildOSPath(root, activeGameDir.c_str(), relativePath)).c_str());
		}
		ClearDirCache();
		return;
	}
	const char *cdPath = fs_cdpath.GetString();
	const char *savePath = fs_savepath.GetString();
	if (cdPath[0] != '\0') {
		remove(kaStr(BuildOSPath(cdPath, activeGameDir.c_str(), relativePath)).c_str());
	}
	if (savePath[0] != '\0' && kaStr::Icmp(savePath, cdPath) != 0) {
		remove(kaStr(BuildOSPath(savePath, activeGameDir.c_str(), relativePath)).c_str());
	}
	ClearDirCache();
}

int kaFileSystemLocal::RemoveExplicitFile(const char *OSPath) {
	const int result = OSPath != nullptr ? remove(OSPath) : -1;
	ClearDirCache();
	return result != 0 ? -1 : 0;
}

bool kaFileSystemLocal::PromoteFile(const char *stagedPath, const char *finalPath, const char *basePath) {
	CheckInitialized(*this);
	const char *reason = nullptr;
	if (!FS_ValidateRelativeWritePath(stagedPath, &reason) || !FS_ValidateRelativeWritePath(finalPath, &reason)) {
		common->Warning("kaFileSystemLocal::PromoteFile: refusing unsafe qpath (%s)",
		                reason != nullptr ? reason : "invalid path");
		return false;
	}
	if (kaStr::Icmp(stagedPath, finalPath) == 0) {
		common->Warning("kaFileSystemLocal::PromoteFile: staged and final qpaths are identical");
		return false;
	}
	const char *root = WritableRoot(basePath);
	const kaStr stagedOSPath = BuildOSPath(root, activeGameDir.c_str(), stagedPath);
	const kaStr finalOSPath = BuildOSPath(root, activeGameDir.c_str(), finalPath);
	if (!FoldersStayInRoot(root, stagedOSPath, "kaFileSystemLocal::PromoteFile") ||
	    !FoldersStayInRoot(root, finalOSPath, "kaFileSystemLocal::PromoteFile")) {
		return false;
	}
	CreateOSPath(finalOSPath.c_str());

	// The content must be on the disk before the name points at it, or a power cut can leave the
	// final name on an empty file.
	if (!SyncPath(stagedOSPath.c_str(), false) || rename(stagedOSPath.c_str(), finalOSPath.c_str()) != 0) {
		common->Warning("Could not atomically promote '%s' to '%s' (error %d)", stagedPath, finalPath, errno);
		return false;
	}
	ClearDirCache();
	// The rename itself lives in the folders; until they are on the disk it can be undone by a crash.
	const kaStr finalFolder = FolderOf(finalOSPath);
	const kaStr stagedFolder = FolderOf(stagedOSPath);
	bool synced = SyncPath(finalFolder.c_str(), true);
	if (synced && stagedFolder.Cmp(finalFolder.c_str()) != 0) {
		synced = SyncPath(stagedFolder.c_str(), true);
	}
	if (!synced) {
		common->Warning("Could not atomically promote '%s' to '%s' (error %d)", stagedPath, finalPath, errno);
		return false;
	}
	return true;
}

kaFile *kaFileSystemLocal::MakeTemporaryFile() {
	FILE *fp = tmpfile();
	if (fp == nullptr) {
		common->Warning("kaFileSystem::MakeTemporaryFile failed: %s", strerror(errno));
		return nullptr;
	}
	return NewPermanentFile(fp, "<tempfile>", "<tempfile>", FS_READ | FS_WRITE, 0);
}
