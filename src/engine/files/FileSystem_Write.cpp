/*
 * Writes, appends, copies, removes and renames files, and keeps these changes below the writable
 * roots. For a relative name the path goes through the name check, the choice of a root and the
 * active game folder; for a native path the root is worked out from the path itself. Files are
 * then opened by one common helper that refuses links leading out and anything but a regular file,
 * and are handed out as permanent file objects. Refusals by the rooted helpers meet in one
 * function that words the warning and keeps errno for the caller.
 */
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
#include "lib/storage/RootedPath.h"

namespace {

const char *const REASON_EMPTY = "path is empty";
const char *const REASON_ROOTED = "path is rooted";
const char *const REASON_SEPARATOR = "path contains an OS path separator or volume marker";
const char *const REASON_CHARACTER = "path contains a non-portable filename character";
const char *const REASON_EMPTY_SEGMENT = "path contains an empty segment";
const char *const REASON_DOT_SEGMENT = "path contains a dot directory segment";
const char *const REASON_NORMALIZED = "path segment starts or ends in a character normalized by Windows";
const char *const REASON_DEVICE = "path contains a Windows device name";

// Zero is left out because it ends the string. Slash, backslash and colon are judged by the
// caller, which gives separators a meaning or a reason of their own.
bool IsNonPortableCharacter(unsigned char c) {
	return (c >= 1 && c <= 31) || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|';
}

// Windows opens these names as devices in every folder and with every extension.
bool IsDeviceName(const unsigned char *segment, int length) {
	// Only the part before the first dot counts, so con.txt and nul.tar.gz are both caught, while
	// console.txt has a base of 7 and passes.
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
	// A length of 5 is needed for a superscript digit in UTF-8, which takes two bytes after "com"
	// or "lpt".
	if (base != 4 && base != 5) {
		return false;
	}
	if (kaStr::Icmpn(s, "com", 3) != 0 && kaStr::Icmpn(s, "lpt", 3) != 0) {
		return false;
	}
	if (base == 4) {
		// The three high values are the superscript digits 1, 2 and 3 in Latin-1. Zero is not in
		// the range, so com0 passes.
		const unsigned char c = segment[3];
		return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
	}
	// The same superscripts as UTF-8 pairs. The plain name com10 also has five bytes, but its
	// fourth is '1', so it passes.
	return segment[3] == 0xC2 && (segment[4] == 0xB9 || segment[4] == 0xB2 || segment[4] == 0xB3);
}

const char *CheckSegment(const unsigned char *segment, int length) {
	// Must come first: the tests below read the first and last byte of the segment.
	if (length == 0) {
		return REASON_EMPTY_SEGMENT;
	}
	if ((length == 1 && segment[0] == '.') || (length == 2 && segment[0] == '.' && segment[1] == '.')) {
		return REASON_DOT_SEGMENT;
	}
	// Two characters with a leading dot: ".." was refused above, ". " is refused here, and ".a"
	// goes on to the device test.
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

// The write methods call this before they use the roots or the active game folder, both of which
// Startup settles.
void CheckInitialized(const kaFileSystemLocal &fs) {
	if (!fs.IsInitialized()) {
		common->FatalError("Filesystem call made without initialization\n");
	}
}

// Flushes and closes a file opened for writing; false when any of it did not reach the system.
bool FinishWrite(FILE *o) {
	// ferror also reports a failure from an earlier write, even if this flush has nothing left to
	// do. The file is closed in either case, so the handle must not be used afterwards.
	bool ok = std::fflush(o) == 0 && std::ferror(o) == 0;
	if (std::fclose(o) != 0) {
		ok = false;
	}
	return ok;
}

// Makes a finished rename or write survive a power cut.
bool SyncPath(const char *osPath, bool directory) {
	// fsync works on a descriptor opened for reading, so no write access is needed, which a folder
	// would not grant.
	const int fd = open(osPath, O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
	if (fd < 0) {
		return false;
	}
	const bool ok = fsync(fd) == 0;
	// close can change errno, and PromoteFile reports the value that fsync left.
	const int saved = errno;
	close(fd);
	errno = saved;
	return ok;
}

kaStr FolderOf(const kaStr &osPath) {
	kaStr folder(osPath);
	folder.StripFilename();
	folder.StripTrailing('/');
	// A file directly below "/" or one without a folder leaves nothing after stripping: "/a.cfg"
	// gives "/", and "a.cfg" gives ".".
	if (folder.IsEmpty()) {
		folder = osPath[0] == '/' ? "/" : ".";
	}
	return folder;
}

// Warns about a write, rename or removal the rooted helper refused; false for the caller to return.
bool RefusedBelowRoot(int error, const char *root, const kaStr &osPath, const char *caller) {
	// The helper reports a link by one code, so lstat, which does not follow links, tells whether
	// the file itself or a folder on its way is meant.
	if (error == ELOOP) {
		struct stat st;
		if (lstat(osPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
			common->Warning("%s: refusing %s: it is a link", caller, osPath.c_str());
		} else {
			common->Warning("%s: refusing %s: a folder on its way is a link leading out of %s", caller, osPath.c_str(),
			                root);
		}
	} else if (error == EXDEV || error == EINVAL) {
		common->Warning("%s: refusing %s: it is not a file below %s", caller, osPath.c_str(), root);
	}
	// Neither lstat nor the printing may hide the original error. Codes not named above, zero
	// among them, pass without a warning, so callers may hand over any result.
	errno = error;
	return false;
}

// Opens a regular file for writing ("wb") or appending ("ab") below its writable root, making the
// folders on the way; a link at its name, or a folder link leading out of the root, is refused.
FILE *OpenBelowWritableRoot(const char *root, const kaStr &osPath, const char *mode, const char *caller) {
	// Non-blocking, so a pipe put in the file's place cannot hold the open forever.
	const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | (mode[0] == 'a' ? O_APPEND : 0);
	// The descriptor belongs to this function until fdopen succeeds; from then on it is closed
	// through the FILE.
	int fd = -1;
	const int error = velmor::OpenFileBelowRoot(root, osPath.c_str(), flags, 0644, true, fd);
	if (error != 0) {
		RefusedBelowRoot(error, root, osPath, caller);
		return nullptr;
	}
	// Besides the type check, the chain below clears the non-blocking flag again and keeps only
	// O_APPEND, so that later writes behave normally. If one step fails, the later ones are not
	// run.
	struct stat st;
	// Truncated only once it is known to be a regular file of ours.
	const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, flags & O_APPEND) == 0 &&
	                     (mode[0] == 'a' || ftruncate(fd, 0) == 0);
	FILE *fp = regular ? fdopen(fd, mode) : nullptr;
	if (fp == nullptr) {
		close(fd);
	}
	return fp;
}

} // namespace

// Stops at the first problem and reports that one; on success the reason is set to null.
// "maps/con.txt" passes the segment "maps" and fails on "con.txt" as a device name. Callers check
// here before they build a native path from the name.
bool FS_ValidateRelativeWritePath(const char *path, const char **reason) {
	const char *problem = nullptr;
	if (path == nullptr || path[0] == '\0') {
		problem = REASON_EMPTY;
	} else if (path[0] == '/' || path[0] == '\\') {
		problem = REASON_ROOTED;
	} else {
		const unsigned char *p = reinterpret_cast<const unsigned char *>(path);
		int segmentStart = 0;
		// Has no length limit of its own: it ends at a problem or at the terminating zero.
		for (int i = 0; problem == nullptr; i++) {
			const unsigned char c = p[i];
			if (c == '\\' || c == ':') {
				problem = REASON_SEPARATOR;
			} else if (IsNonPortableCharacter(c)) {
				problem = REASON_CHARACTER;
			} else if (c == '/' || c == '\0') {
				// The terminator is treated like a slash, so the last segment is checked as well.
				// A trailing slash, as in "saves/", leaves a segment of length 0 and is refused.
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

// Maps the name of a root cvar, in either case, to its path; an unknown name gives null. The text
// belongs to the cvar or to the fixed copy, so it is not for the caller to free or to keep across
// a restart.
const char *kaFileSystemLocal::RootPath(const char *basePath) const {
	if (basePath == nullptr) {
		return nullptr;
	}
	const struct {
		const kaCVar &cvar;
		const kaStr &root;
	} named[] = {{fs_savepath, roots.save}, {fs_basepath, roots.base}, {fs_cdpath, roots.cd},
	             {fs_homepath, roots.home}, {fs_cachepath, roots.cache}};
	for (const auto &entry : named) {
		if (kaStr::Icmp(basePath, entry.cvar.GetName()) == 0) {
			// Before FixRoots, and after a full shutdown, the cvar itself is the source.
			return roots.fixed ? entry.root.c_str() : entry.cvar.GetString();
		}
	}
	return nullptr;
}

// A null, unknown or unset root falls back to the save path. That one can itself be empty, which
// the removal methods test for before they use it.
const char *kaFileSystemLocal::WritableRoot(const char *basePath) const {
	const char *root = RootPath(basePath);
	return root != nullptr && root[0] != '\0' ? root : RootPath("fs_savepath");
}

kaFile_Permanent *kaFileSystemLocal::NewPermanentFile(FILE *fp, const char *name, const char *fullPath, int mode,
                                                      int length, bool sync) {
	kaFile_Permanent *f = new kaFile_Permanent();
	f->o = fp;
	f->name = name;
	f->fullPath = fullPath;
	f->mode = mode;
	// A failed length measurement is negative and is stored as 0.
	f->fileSize = length > 0 ? length : 0;
	f->handleSync = sync;
	return f;
}

// Wraps a bare descriptor where the other maker takes a FILE. The length is not measured here, so
// the size starts at -1.
kaFile_Permanent *kaFileSystemLocal::NewReadDescriptorFile(int fd, const char *name, const char *fullPath) {
	kaFile_Permanent *f = new kaFile_Permanent();
	f->fd = fd;
	f->name = name;
	f->fullPath = fullPath;
	f->mode = FS_READ;
	f->fileSize = -1;
	return f;
}

kaFile *kaFileSystemLocal::OpenFileWrite(const char *relativePath, const char *basePath) {
	CheckInitialized(*this);
	const char *reason = nullptr;
	// A refused name is only a warning and a null result, so callers must test the file they get
	// back.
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
	CreateOSPath(osPath.c_str());
	FILE *fp = OpenBelowWritableRoot(root, osPath, "wb", "kaFileSystemLocal::OpenFileWrite");
	// Called after the open, since folders may be made by the open as well as by CreateOSPath, and
	// before the null test, since folders can exist even when the open failed.
	NoteFoldersMade();
	if (fp == nullptr) {
		return nullptr;
	}
	return NewPermanentFile(fp, relativePath, osPath.c_str(), FS_WRITE, 0);
}

// Returns the number of bytes written, or -1. A size of 0 is a valid write that leaves an empty
// file, whereas a null name or buffer is fatal.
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
	// The cast holds because OpenFileWrite returns nothing but permanent files. It is needed to
	// reach the FILE and learn how the close went.
	kaFile_Permanent *file = static_cast<kaFile_Permanent *>(f);
	const int written = size > 0 ? file->Write(buffer, size) : 0;
	// A full disk often shows only when the buffered tail is flushed, or at close.
	const bool finished = FinishWrite(file->o);
	// FinishWrite has closed the handle, so it is taken out of the object before the object is
	// deleted.
	file->o = nullptr;
	delete file;
	// Both tests are needed: the count shows a short write, the flag a failure in the flush or
	// close. The file stays on the disk in the state it reached.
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
	if (fs_debug.GetInteger() != 0) {
		common->Printf("kaFileSystem::OpenFileAppend: %s\n", osPath.c_str());
	}
	CreateOSPath(osPath.c_str());
	FILE *fp = OpenBelowWritableRoot(root, osPath, "ab", "kaFileSystemLocal::OpenFileAppend");
	NoteFoldersMade();
	if (fp == nullptr) {
		return nullptr;
	}
	// The size starts at the existing length, because appending keeps the old content.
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
		// Appending goes to the base path with sync on, while writing goes to the save path. If
		// the base root is unset, WritableRoot turns to the save path here too.
		return OpenFileAppend(relativePath, true, "fs_basepath");
	default:
		break;
	}
	common->FatalError("kaFileSystemLocal::OpenFileByMode: bad mode");
	return nullptr;
}

// The path is used as given, with no name check and no root, and serves as both the name and the
// full path.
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
	// Folders outside every writable root are made as named; below one, from the root down.
	CreateOSPath(OSPath);
	// There is no cvar name to choose a root by, so it is worked out from the path and then limits
	// the open like any other write.
	const std::string root = WritableRootOf(OSPath);
	FILE *fp = OpenBelowWritableRoot(root.c_str(), OSPath, "wb", "kaFileSystemLocal::OpenExplicitFileWrite");
	NoteFoldersMade();
	if (fp == nullptr) {
		return nullptr;
	}
	return NewPermanentFile(fp, OSPath, OSPath, FS_WRITE, 0);
}

namespace {

// The second half of both copies: the buffer goes to a new native file.
void WriteCopy(kaFileSystemLocal &fs, const char *toOSPath, const void *buffer, int length, const char *shortWrite) {
	fs.CreateOSPath(toOSPath);
	const std::string root = fs.WritableRootOf(toOSPath);
	FILE *out = OpenBelowWritableRoot(root.c_str(), toOSPath, "wb", "kaFileSystemLocal::CopyFile");
	fs.NoteFoldersMade();
	// A destination that cannot be opened only prints a line and the copy is given up, whereas a
	// short write below is fatal.
	if (out == nullptr) {
		common->Printf("could not create destination file\n");
		return;
	}
	// An empty source still creates the destination; only the write is left out.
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
	// The extra byte keeps the request above zero for an empty file, and the cast never sees a
	// negative length.
	void *buffer = Mem_Alloc(static_cast<size_t>(length > 0 ? length : 0) + 1);
	const bool complete =
		length >= 0 && std::fread(buffer, 1, static_cast<size_t>(length), in) == static_cast<size_t>(length);
	std::fclose(in);
	// The buffer is freed before the fatal error is raised, because control does not come back
	// here after it.
	if (!complete) {
		Mem_Free(buffer);
		common->FatalError("short read in kaFileSystemLocal::CopyFile()\n");
	}
	// WriteCopy can raise a fatal error that leaves by an exception. The buffer is a plain
	// allocation with no owner to release it, so it is freed here and the exception passed on.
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
	// The length is found by seeking to the end, so the caller's read position is lost. The source
	// is left open and belongs to the caller.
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

// True means that the file is gone, including when it never existed. Unlike the other calls, it
// answers a missing initialization with a warning and false instead of a fatal error.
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
	const char *root = RootPath(basePath);
	// A known root that is unset is refused here, before WritableRoot could turn to the save path
	// and remove a file of the same name there. fs_savepath is let through to get its own message
	// below.
	if (root != nullptr && root[0] == '\0' && kaStr::Icmp(basePath, "fs_savepath") != 0) {
		common->Warning("kaFileSystemLocal::RemoveFileChecked: writable root '%s' is unset", basePath);
		return false;
	}
	// A name that is no root wrote below the save root.
	root = WritableRoot(basePath);
	if (root[0] == '\0') {
		common->Warning("kaFileSystemLocal::RemoveFileChecked: fs_savepath is unset");
		return false;
	}
	const kaStr osPath = BuildOSPath(root, activeGameDir.c_str(), relativePath);
	const int error = velmor::RemoveFileBelowRoot(root, osPath.c_str());
	// A missing file counts as success. Other errors may print two lines: the cause, if it is a
	// refusal, and then the failed removal.
	if (error != 0 && error != ENOENT) {
		RefusedBelowRoot(error, root, osPath, "kaFileSystemLocal::RemoveFileChecked");
		common->Warning("Could not remove '%s' from '%s' (error %d)", relativePath, basePath, error);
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
	// The save path is the special case: its removal also covers the CD path, while another name
	// touches one root only.
	if (kaStr::Icmp(basePath, "fs_savepath") != 0) {
		const char *root = WritableRoot(basePath);
		if (root[0] != '\0') {
			RemoveBelowRoot(root, relativePath);
		}
		ClearDirCache();
		return;
	}
	const char *cdPath = RootPath("fs_cdpath");
	const char *savePath = RootPath("fs_savepath");
	if (cdPath[0] != '\0') {
		RemoveBelowRoot(cdPath, relativePath);
	}
	// When both roots are the same path, the first removal has already done the work.
	if (savePath[0] != '\0' && kaStr::Icmp(savePath, cdPath) != 0) {
		RemoveBelowRoot(savePath, relativePath);
	}
	ClearDirCache();
}

void kaFileSystemLocal::RemoveBelowRoot(const char *root, const char *relativePath) {
	const kaStr osPath = BuildOSPath(root, activeGameDir.c_str(), relativePath);
	// The result is dropped, as RemoveFile reports none. A missing file stays silent because
	// ENOENT is not among the errors that warn.
	RefusedBelowRoot(velmor::RemoveFileBelowRoot(root, osPath.c_str()), root, osPath, "kaFileSystemLocal::RemoveFile");
}

int kaFileSystemLocal::RemoveExplicitFile(const char *OSPath) {
	int result = -1;
	if (OSPath != nullptr) {
		const std::string root = WritableRootOf(OSPath);
		const int error = velmor::RemoveFileBelowRoot(root, OSPath);
		// Called on success too, where an error of 0 prints nothing.
		RefusedBelowRoot(error, root.c_str(), OSPath, "kaFileSystemLocal::RemoveExplicitFile");
		result = error == 0 ? 0 : -1;
	}
	ClearDirCache();
	return result;
}

std::string kaFileSystemLocal::WritableRootOf(const char *osPath, bool *belowRoot) const {
	// All five names are known to RootPath, so none of these strings is built from null. The count
	// passed to the helpers must match the length of this array.
	const std::string fixed[] = {RootPath("fs_savepath"), RootPath("fs_cdpath"), RootPath("fs_basepath"),
	                             RootPath("fs_homepath"), RootPath("fs_cachepath")};
	if (belowRoot != nullptr) {
		*belowRoot = velmor::WritableRootIndexOf(osPath, fixed, 5) >= 0;
	}
	return velmor::WritableRootOf(osPath, fixed, 5);
}


// Gives a finished file its final name in three steps: flush the content, rename, flush the
// folders. Both names lie below the same root and game folder.
bool kaFileSystemLocal::PromoteFile(const char *stagedPath, const char *finalPath, const char *basePath) {
	CheckInitialized(*this);
	const char *reason = nullptr;
	if (!FS_ValidateRelativeWritePath(stagedPath, &reason) || !FS_ValidateRelativeWritePath(finalPath, &reason)) {
		common->Warning("kaFileSystemLocal::PromoteFile: refusing unsafe qpath (%s)",
		                reason != nullptr ? reason : "invalid path");
		return false;
	}
	// Compared without case, so "Save.cfg" and "save.cfg" count as the same file.
	if (kaStr::Icmp(stagedPath, finalPath) == 0) {
		common->Warning("kaFileSystemLocal::PromoteFile: staged and final qpaths are identical");
		return false;
	}
	const char *root = WritableRoot(basePath);
	const kaStr stagedOSPath = BuildOSPath(root, activeGameDir.c_str(), stagedPath);
	const kaStr finalOSPath = BuildOSPath(root, activeGameDir.c_str(), finalPath);
	// The content must be on the disk before the name points at it, or a power cut can leave the
	// final name on an empty file.
	const int error = SyncPath(stagedOSPath.c_str(), false)
	                      ? velmor::RenameFileBelowRoot(root, stagedOSPath.c_str(), finalOSPath.c_str(), true)
	                      : errno;
	NoteFoldersMade();
	if (error != 0) {
		// A link error is put down to the final path, other errors to the staged one, so the
		// warning names the likelier file.
		RefusedBelowRoot(error, root, error == ELOOP ? finalOSPath : stagedOSPath, "kaFileSystemLocal::PromoteFile");
		common->Warning("Could not atomically promote '%s' to '%s' (error %d)", stagedPath, finalPath, error);
		return false;
	}
	ClearDirCache();
	// The rename itself lives in the folders; until they are on the disk it can be undone by a crash.
	const kaStr finalFolder = FolderOf(finalOSPath);
	const kaStr stagedFolder = FolderOf(stagedOSPath);
	bool synced = SyncPath(finalFolder.c_str(), true);
	// Renaming "tmp/a.cfg" to "a.cfg" changes two folders, and both need a flush. Within one
	// folder the first flush covers both names.
	if (synced && stagedFolder.Cmp(finalFolder.c_str()) != 0) {
		synced = SyncPath(stagedFolder.c_str(), true);
	}
	// This failure comes after the rename, so false does not mean that the staged file is still
	// there: the final name already holds the new content.
	if (!synced) {
		common->Warning("Could not atomically promote '%s' to '%s' (error %d)", stagedPath, finalPath, errno);
		return false;
	}
	return true;
}

// tmpfile removes the file by itself when it is closed. The name given to the object is only a
// label and cannot be opened.
kaFile *kaFileSystemLocal::MakeTemporaryFile() {
	FILE *fp = tmpfile();
	if (fp == nullptr) {
		common->Warning("kaFileSystem::MakeTemporaryFile failed: %s", strerror(errno));
		return nullptr;
	}
	return NewPermanentFile(fp, "<tempfile>", "<tempfile>", FS_READ | FS_WRITE, 0);
}
