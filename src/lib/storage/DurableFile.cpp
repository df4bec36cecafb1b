/*
 * Reads whole files, and creates, replaces, moves and removes them so that new contents become
 * visible under the final name in a single link or rename. The writers check the path, open the
 * parent folder, inspect the target without following a link, fill and sync a temporary in that
 * same folder, publish it and then sync the folder. The public functions clear the error text and
 * turn a failed allocation into an error result, while static functions beneath them do the work.
 * A lease locks a lock file and, once taken, sweeps the temporaries of dead processes from its
 * folder.
 */
#include "lib/storage/DurableFile.h"
#include "lib/storage/RootedPath.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace velmor {
namespace durable_detail {

// Shared by all threads of the process, so two of them creating temporaries at once draw different
// numbers.
std::atomic<std::uint64_t> tempSequence{0};

namespace {

constexpr std::size_t MAX_PATH_BYTES = 32700;
// Upper bound of a single read or write call; longer transfers loop.
constexpr std::size_t CHUNK_BYTES = 65536;
// Temporaries are named TEMP_PREFIX + process id + "-" + sequence number + ".tmp".
constexpr char TEMP_PREFIX[] = ".velmor-durable-";

} // namespace

// Callers ask this hook at a step that can fail and treat true as the failure of that step, mostly
// as EIO.
bool Fail(Point) {
	return false;
}

static int LastError() {
	return errno;
}

// Only ENOENT counts as absence. When a component on the way is a file instead of a folder the
// system reports ENOTDIR, and that stays an error.
static bool MissingError(int osError) {
	return osError == ENOENT;
}

// Linux frees the descriptor even when close reports an interruption, so that is not a failure.
static int CloseRaw(int fd) {
	if (::close(fd) != 0 && errno != EINTR) {
		return errno;
	}
	return 0;
}

// The code arrives by value, read before the text is built, because the string work here may
// itself change errno.
bool Error(std::string &error, const char *message, int osError) {
	error = message;
	if (osError != 0) {
		error += " (OS error ";
		error += std::to_string(osError);
		error += ")";
	}
	return false;
}

// Memory ran out already: if even the message cannot be stored, leave the text empty rather than throw.
static void AllocationError(std::string &error, const char *message) {
	try {
		error = message;
	} catch (...) {
		error.clear();
	}
}

// A zero byte is refused although it is valid UTF-8, since it would cut the path short once it is
// passed on through c_str(). An empty text passes here; ParsePath refuses it on its own.
bool Utf8(const std::string &text) {
	const std::size_t n = text.size();
	std::size_t i = 0;
	while (i < n) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c == 0) {
			return false;
		}
		if (c < 0x80) {
			i++;
			continue;
		}
		std::size_t extra;
		unsigned char lo = 0x80, hi = 0xBF; // range of the first continuation byte
		// The bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through
		// to the rejection below, as do stray continuation bytes and anything above 0xF4.
		if (c >= 0xC2 && c <= 0xDF) {
			extra = 1;
		} else if (c >= 0xE0 && c <= 0xEF) {
			extra = 2;
			if (c == 0xE0) {
				lo = 0xA0; // overlong
			} else if (c == 0xED) {
				hi = 0x9F; // surrogates
			}
		} else if (c >= 0xF0 && c <= 0xF4) {
			extra = 3;
			if (c == 0xF0) {
				lo = 0x90; // overlong
			} else if (c == 0xF4) {
				hi = 0x8F; // above U+10FFFF
			}
		} else {
			return false;
		}
		// A sequence cut off by the end of the text: with 0xE2 0x82 as the last two bytes one byte
		// remains after the lead, but two are needed. This check also keeps the loop below inside
		// the text.
		if (n - i - 1 < extra) {
			return false;
		}
		for (std::size_t k = 1; k <= extra; k++) {
			const unsigned char d = static_cast<unsigned char>(text[i + k]);
			// The narrowed range holds for the first continuation byte alone: 0xE0 0x80 0x80 fails
			// because 0x80 is below 0xA0, while 0xE0 0xA0 0x80 passes.
			if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) {
				return false;
			}
		}
		i += 1 + extra;
	}
	return true;
}

// Works on the text alone, without touching the disk. "/a/b.txt" gives the parent "/a" and the
// leaf "b.txt"; "/b.txt" gives the parent "/". The result is written only after the whole text has
// passed.
bool ParsePath(const std::string &text, Path &path, std::string &error) {
	if (text.empty() || text.size() > MAX_PATH_BYTES || !Utf8(text)) {
		return Error(error, "Invalid or overlong UTF-8 path");
	}
	if (text[0] != '/') {
		return Error(error, "Path must be absolute");
	}
	std::size_t start = 1;
	while (true) {
		const std::size_t end = std::min(text.find('/', start), text.size());
		const std::size_t length = end - start;
		// A zero length covers a double slash, a trailing slash and the path "/" itself, where
		// start and end are both 1. With dot components refused as well, MoveExact can compare two
		// parents as plain text.
		if (length == 0 || (length == 1 && text[start] == '.') || (length == 2 && text.compare(start, 2, "..") == 0)) {
			return Error(error, "Path must contain a file and no empty or dot components");
		}
		if (end == text.size()) {
			break;
		}
		start = end + 1;
	}
	const std::size_t slash = text.rfind('/');
	path.full = text;
	path.parent = slash == 0 ? std::string("/") : text.substr(0, slash);
	path.leaf = text.substr(slash + 1);
	return true;
}

namespace {

// An owned descriptor: the opened parent directory, or the file being read or leased.
class Handle {
public:
	Handle() = default;
	explicit Handle(int d) : fd(d) {}
	~Handle() {
		// Descriptor 0 is valid, so only a negative value means that nothing is held.
		if (fd >= 0) {
			CloseRaw(fd);
		}
	}
	Handle(const Handle &) = delete;
	Handle &operator=(const Handle &) = delete;

	int Get() const { return fd; }
	// Gives up ownership without closing; the caller must now close the descriptor or keep it, as
	// the lease does.
	int Release() {
		const int d = fd;
		fd = -1;
		return d;
	}
	// The held descriptor is closed first, so d must not be that same one.
	void Reset(int d) {
		if (fd >= 0) {
			CloseRaw(fd);
		}
		fd = d;
	}

private:
	int fd = -1;
};

// What InspectTarget found under a name. Failed also covers things that exist but are no regular
// file, such as folders and links, and comes with the error text already set.
enum class Target { Missing, Regular, Failed };

// With an empty root the file's own parent serves as the root. No folder then lies between the
// two, so makeFolders is dropped and the parent must exist. osErrorOut hands out the bare error
// number, by which RemoveExact tells a missing folder from other failures.
bool OpenParent(const Path &path, const std::string &root, bool makeFolders, Handle &dir, std::string &error,
                int *osErrorOut = nullptr) {
	int fd = -1;
	std::string leaf;
	const int e = OpenParentBelowRoot(root.empty() ? path.parent : root, path.full, makeFolders && !root.empty(), fd,
	                                  leaf);
	if (e != 0) {
		if (osErrorOut != nullptr) {
			*osErrorOut = e;
		}
		return Error(error, e == ELOOP ? "A folder on the way is a link leading out of the writable root"
		                              : "Cannot open parent directory",
		             e);
	}
	dir.Reset(fd);
	return true;
}

Target InspectTarget(int dirFd, const std::string &leaf, std::string &error) {
	struct stat st;
	// The name itself is examined, so a symbolic link is reported as no regular file, whatever it
	// points to. The answer can be outdated by the time it is used, which is why CreateExact still
	// handles EEXIST when it publishes.
	if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
		const int e = LastError();
		if (MissingError(e)) {
			return Target::Missing;
		}
		Error(error, "Cannot inspect target", e);
		return Target::Failed;
	}
	if (!S_ISREG(st.st_mode)) {
		Error(error, "Target is not a regular file");
		return Target::Failed;
	}
	return Target::Regular;
}

// The fstat check of an opened file; size is its length on success.
bool Regular(int fd, std::size_t &size, std::string &error) {
	struct stat st;
	if (::fstat(fd, &st) != 0) {
		return Error(error, "Cannot inspect regular file", LastError());
	}
	// st_size is signed; a negative value would turn into a huge size in the cast below.
	if (!S_ISREG(st.st_mode) || st.st_size < 0) {
		return Error(error, "Target is not a regular file");
	}
	size = static_cast<std::size_t>(st.st_size);
	return true;
}

// A write may take fewer bytes than offered, so the loop continues from done. If no call falls
// short, 150000 bytes go out as 65536, 65536 and 18928. Empty contents succeed without any call.
bool WriteAll(int fd, const char *data, std::size_t size, std::string &error) {
	std::size_t done = 0;
	while (done < size) {
		if (Fail(Point::Write)) {
			return Error(error, "File write failed", EIO);
		}
		const ssize_t n = ::write(fd, data + done, std::min(size - done, CHUNK_BYTES));
		if (n < 0) {
			if (errno == EINTR) {
				continue;
			}
			return Error(error, "File write failed", LastError());
		}
		// Without this exit a write that keeps returning 0 would loop forever.
		if (n == 0) {
			return Error(error, "File write made no progress");
		}
		done += static_cast<std::size_t>(n);
	}
	return true;
}

// Bytes read, 0 at the end of the file, -1 on failure with errno set.
ssize_t ReadChunk(int fd, char *buffer, std::size_t size) {
	while (true) {
		const ssize_t n = ::read(fd, buffer, std::min(size, CHUNK_BYTES));
		if (n >= 0 || errno != EINTR) {
			return n;
		}
	}
}

// Returns 0 or the OS error; an interrupted sync is started again because it has confirmed
// nothing.
int SyncRaw(int fd) {
	while (::fsync(fd) != 0) {
		if (errno != EINTR) {
			return errno;
		}
	}
	return 0;
}

bool SyncFile(int fd, std::string &error) {
	const int e = Fail(Point::FileSync) ? EIO : SyncRaw(fd);
	return e == 0 ? true : Error(error, "File sync failed", e);
}

// A link, rename or unlink changes the folder, not the file, so syncing the file does not make the
// name last. By the time this runs the change has already happened: a failure means it is visible
// but may not survive a crash.
bool SyncDirectory(int dirFd, std::string &error) {
	const int e = Fail(Point::DirectorySync) ? EIO : SyncRaw(dirFd);
	return e == 0 ? true : Error(error, "Namespace durability could not be confirmed", e);
}

// A temporary file beside the target; removed again unless it was published.
class Temp {
public:
	~Temp() {
		if (fd >= 0) {
			CloseRaw(fd);
		}
		// Any early return of a writer thus removes its unfinished temporary.
		if (owned) {
			::unlinkat(dirFd, name.c_str(), 0);
		}
	}

	// O_EXCL makes a taken name fail with EEXIST instead of opening someone's file, and the next
	// number is tried. Such a name can be left by an earlier process with the same id, as the
	// sequence starts at 0 in each process. Mode 0600 keeps the contents private until a caller
	// widens it.
	bool Create(int directory, std::string &error) {
		dirFd = directory;
		const std::string prefix = TEMP_PREFIX + std::to_string(::getpid()) + "-";
		for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; attempt++) {
			name = prefix + std::to_string(tempSequence.fetch_add(1)) + ".tmp";
			int d;
			do {
				// The hook's branch sets errno itself, so an injected failure runs through the
				// same tests as a real one; EIO is neither EINTR nor EEXIST and ends the attempts.
				d = Fail(Point::TempCreate) ? (errno = EIO, -1)
				                            : ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
			} while (d < 0 && errno == EINTR);
			if (d >= 0) {
				fd = d;
				owned = true;
				return true;
			}
			if (errno != EEXIST) {
				return Error(error, "Temporary file creation failed", LastError());
			}
		}
		return Error(error, "Temporary file collision budget exhausted");
	}

	// Writes the contents, syncs and closes the file: what the temporary holds is then on disk.
	bool Fill(const std::string &contents, std::string &error) {
		if (!WriteAll(fd, contents.data(), contents.size(), error) || !SyncFile(fd, error)) {
			return false;
		}
		// The member is cleared before the close, or the destructor would close the same number
		// again, which another thread may have been given by then.
		const int d = fd;
		fd = -1;
		const int closed = CloseRaw(d);
		// The descriptor is really closed before the hook is asked, so an injected failure leaks
		// none.
		const int e = Fail(Point::Close) ? EIO : closed;
		return e == 0 ? true : Error(error, "File close failed", e);
	}

	const std::string &Name() const { return name; }
	int Fd() const { return fd; }
	// To be called once the temporary's name is gone, after a rename or a successful unlink, so
	// that the destructor does not try to remove it.
	void Disown() { owned = false; }

private:
	int fd = -1;
	// Borrowed from the caller's Handle, which must outlive this object. The writers declare the
	// Handle first, and locals are destroyed in reverse order.
	int dirFd = -1;
	std::string name;
	bool owned = false;
};

// ENOSYS stands for a kernel without the call, EINVAL for a file system that does not know the
// no-replace flag.
bool UnsupportedRename(int e) {
	return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}

// EMLINK means that the file's link count is full rather than that links are missing, but a plain
// rename needs no further link and can still succeed.
bool UnsupportedLink(int e) {
	return e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK;
}

} // namespace

// The new name is made before the old one goes, so the file is never without a name. linkat fails
// with EEXIST when the destination exists, which is what keeps this move from replacing anything.
int MoveByLink(int dirFd, const char *from, const char *to) {
	if (::linkat(dirFd, from, dirFd, to, 0) != 0) {
		return errno;
	}
	if (::unlinkat(dirFd, from, 0) != 0) {
		// Both names now point at the file; take the new one back so the move fails cleanly.
		const int e = errno;
		::unlinkat(dirFd, to, 0);
		// Reports why the old name could not be removed; taking back the new one may have changed
		// errno since.
		return e;
	}
	return 0;
}

// Goes from the strongest way to the weakest. Only an error that means "not supported" leads on to
// the next one, so an EEXIST from either of the first two is returned and does not reach the plain
// rename.
int RenameNoReplace(int dirFd, const char *from, const char *to) {
	if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) {
		return 0;
	}
	int e = errno;
	if (!UnsupportedRename(e)) {
		return e;
	}
	// A link never replaces either; only where hard links are missing too does a plain rename
	// remain, and the destination was seen absent just before.
	e = MoveByLink(dirFd, from, to);
	if (e == 0 || !UnsupportedLink(e)) {
		return e;
	}
	return ::renameat(dirFd, from, dirFd, to) == 0 ? 0 : errno;
}

} // namespace durable_detail

using namespace durable_detail;

// Collects the file in a local buffer that is swapped into contents as the very last step, so a
// failure on the way hands out no partial data.
static int ReadExact(const std::string &text, std::size_t budget, std::string &contents, std::string &error) {
	if (budget > DURABLE_FILE_LIMIT) {
		Error(error, "Read budget exceeds durable-file limit");
		return 2;
	}
	Path path;
	if (!ParsePath(text, path, error)) {
		return 2;
	}
	// O_NONBLOCK keeps the open from waiting on a FIFO with no writer, which the regular-file
	// check then refuses. O_NOFOLLOW makes a link in the last place fail.
	Handle file(::open(path.full.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
	if (file.Get() < 0) {
		const int e = LastError();
		if (MissingError(e)) {
			return 0;
		}
		Error(error, "File open failed", e);
		return 2;
	}
	std::size_t size = 0;
	if (!Regular(file.Get(), size, error)) {
		return 2;
	}
	// Checked before the buffer is allocated; a file of exactly the budget's size is accepted.
	if (size > budget) {
		Error(error, "File exceeds read budget");
		return 2;
	}
	std::string bytes(size, '\0');
	std::size_t have = 0;
	while (have < size) {
		const ssize_t n = ReadChunk(file.Get(), bytes.data() + have, size - have);
		if (n < 0) {
			Error(error, "File read failed", LastError());
			return 2;
		}
		if (n == 0) {
			Error(error, "File shortened during read");
			return 2;
		}
		have += static_cast<std::size_t>(n);
	}
	char extra;
	// Asks for one byte beyond the expected end to notice a file that grew: if the size was 10, an
	// eleventh byte means it changed. The second size check below catches a change made after
	// that.
	const ssize_t more = ReadChunk(file.Get(), &extra, 1);
	if (more < 0) {
		Error(error, "File read failed", LastError());
		return 2;
	}
	std::size_t sizeAfter = 0;
	if (more > 0) {
		Error(error, "File changed size during read");
		return 2;
	}
	if (!Regular(file.Get(), sizeAfter, error)) {
		return 2;
	}
	if (sizeAfter != size) {
		Error(error, "File changed size during read");
		return 2;
	}
	// Closed here and not by the destructor, so that a close error counts as a failed read.
	const int e = CloseRaw(file.Release());
	if (e != 0) {
		Error(error, "File close failed", e);
		return 2;
	}
	contents.swap(bytes);
	return 1;
}

int DurableReadExact(const std::string &path, std::size_t budget, std::string &contents, std::string &error) {
	error.clear();
	// Cleared before the path is looked at, so path must not be the same string as contents or
	// error.
	contents.clear();
	try {
		return ReadExact(path, budget, contents, error);
	} catch (const std::bad_alloc &) {
		contents.clear();
		AllocationError(error, "Durable read allocation failed");
		return 2;
	}
}

static int CreateExact(const std::string &text, const std::string &contents, std::string &error,
                       const std::string &root) {
	if (contents.size() > DURABLE_FILE_LIMIT) {
		Error(error, "New file exceeds durable-file limit");
		return 2;
	}
	Path path;
	Handle dir;
	// Folders made on the way to the file stay, even if a later step fails.
	if (!ParsePath(text, path, error) || !OpenParent(path, root, true, dir, error)) {
		return 2;
	}
	switch (InspectTarget(dir.Get(), path.leaf, error)) {
	case Target::Regular: return 1;
	case Target::Failed: return 2;
	case Target::Missing: break;
	}
	Temp temp;
	if (!temp.Create(dir.Get(), error) || !temp.Fill(contents, error)) {
		return 2;
	}
	// A hard link publishes the file because, unlike a plain rename, it refuses an existing name.
	// The contents were synced before, so whoever finds the name finds them whole.
	const int e = Fail(Point::Publish) ? EIO
	              : ::linkat(dir.Get(), temp.Name().c_str(), dir.Get(), path.leaf.c_str(), 0) == 0 ? 0 : LastError();
	if (e != 0) {
		if (e == EEXIST) {
			return 1; // someone else created it meanwhile; theirs stays
		}
		Error(error, "New-file publication failed; publication/durability may be uncertain", e);
		return 2;
	}
	// The file has both names at this point. If the temporary one cannot be removed the result is
	// 2 although the new file is in place and stays; temp still owns its name, so its destructor
	// tries once more.
	if (Fail(Point::Cleanup) || ::unlinkat(dir.Get(), temp.Name().c_str(), 0) != 0) {
		Error(error, "New file published; temporary cleanup/durability unconfirmed");
		return 2;
	}
	temp.Disown();
	return SyncDirectory(dir.Get(), error) ? 0 : 2;
}

int DurableCreateExact(const std::string &path, const std::string &contents, std::string &error,
                       const std::string &root) {
	error.clear();
	try {
		return CreateExact(path, contents, error, root);
	} catch (const std::bad_alloc &) {
		AllocationError(error, "Durable new-file allocation failed");
		return 2;
	}
}

// The permissions a plain write would give a new file: 0666 less the process's umask, read without
// changing it (umask() would race with other threads creating files).
static mode_t DefaultFileMode() {
	// Used when the status file cannot be opened or holds no Umask line.
	mode_t mask = 022;
	if (FILE *status = ::fopen("/proc/self/status", "re")) {
		char line[128];
		while (::fgets(line, sizeof(line), status) != nullptr) {
			unsigned int value;
			if (std::sscanf(line, "Umask: %o", &value) == 1) {
				mask = static_cast<mode_t>(value & 0777);
				break;
			}
		}
		::fclose(status);
	}
	// A mask of 022 gives 0644, and 077 gives 0600.
	return 0666 & ~mask;
}

// document lifts the size limit and selects the permissions. Without it the file takes over the
// temporary's mode 0600, whatever the old one had.
static bool ReplaceExact(const std::string &text, const std::string &contents, std::string &error, bool document,
                         const std::string &root) {
	if (!document && contents.size() > DURABLE_FILE_LIMIT) {
		return Error(error, "Replacement exceeds durable-file limit");
	}
	Path path;
	Handle dir;
	if (!ParsePath(text, path, error) || !OpenParent(path, root, true, dir, error)) {
		return false;
	}
	const Target target = InspectTarget(dir.Get(), path.leaf, error);
	if (target == Target::Failed) {
		return false;
	}
	Temp temp;
	if (!temp.Create(dir.Get(), error)) {
		return false;
	}
	if (document) {
		struct stat old;
		// The mask strips the file-type bits, so 0100644 becomes 0644. If the old file vanished
		// after the inspection, the default mode is used instead.
		const mode_t mode = target == Target::Regular && ::fstatat(dir.Get(), path.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0
		                        ? (old.st_mode & 07777)
		                        : DefaultFileMode();
		// Done before the rename, so the target never appears with the temporary's private mode.
		// fchmod sets exactly this mode, whereas the one given to openat is cut by the umask.
		if (::fchmod(temp.Fd(), mode) != 0) {
			return Error(error, "Temporary file creation failed", LastError());
		}
	}
	if (!temp.Fill(contents, error)) {
		return false;
	}
	// The rename switches the name from the old file to the new one in one step; up to here a
	// failure leaves the old contents untouched.
	const int e = Fail(Point::Publish) ? EIO
	              : ::renameat(dir.Get(), temp.Name().c_str(), dir.Get(), path.leaf.c_str()) == 0 ? 0 : LastError();
	if (e != 0) {
		return Error(error, "Replacement rename failed", e);
	}
	temp.Disown();
	return SyncDirectory(dir.Get(), error);
}

static bool Replace(const std::string &path, const std::string &contents, std::string &error, bool document,
                    const std::string &root) {
	error.clear();
	try {
		return ReplaceExact(path, contents, error, document, root);
	} catch (const std::bad_alloc &) {
		AllocationError(error, "Durable replacement allocation failed");
		return false;
	}
}

bool DurableReplaceExact(const std::string &path, const std::string &contents, std::string &error,
                         const std::string &root) {
	return Replace(path, contents, error, false, root);
}

bool DurableReplaceDocumentExact(const std::string &path, const std::string &contents, std::string &error,
                                 const std::string &root) {
	return Replace(path, contents, error, true, root);
}

static bool MoveExact(const std::string &fromText, const std::string &toText, bool &moved, std::string &error,
                      const std::string &root) {
	Path from, to;
	if (!ParsePath(fromText, from, error) || !ParsePath(toText, to, error)) {
		return false;
	}
	// One folder descriptor then serves both names, and one sync covers both changes. The parents
	// are compared as text, so the same folder reached by two spellings counts as two.
	if (from.parent != to.parent) {
		return Error(error, "Durable move must stay within one directory");
	}
	Handle dir;
	if (!OpenParent(from, root, false, dir, error)) {
		return false;
	}
	switch (InspectTarget(dir.Get(), from.leaf, error)) {
	case Target::Missing: return Error(error, "Move source is missing");
	case Target::Failed: return false;
	case Target::Regular: break;
	}
	// The check matters beyond its clearer message, because the last fallback of RenameNoReplace
	// relies on it. Moving a file onto its own name also ends here as occupied.
	switch (InspectTarget(dir.Get(), to.leaf, error)) {
	case Target::Regular: return Error(error, "Move destination is occupied");
	case Target::Failed: return false;
	case Target::Missing: break;
	}
	const int e = Fail(Point::Publish) ? EIO : RenameNoReplace(dir.Get(), from.leaf.c_str(), to.leaf.c_str());
	if (e == EEXIST) {
		return Error(error, "Move destination is occupied");
	}
	if (e != 0) {
		return Error(error, "Move rename failed", e);
	}
	moved = true;
	return SyncDirectory(dir.Get(), error);
}

bool DurableMoveExact(const std::string &from, const std::string &to, bool &moved, std::string &error,
                      const std::string &root) {
	moved = false;
	error.clear();
	try {
		return MoveExact(from, to, moved, error, root);
	} catch (const std::bad_alloc &) {
		AllocationError(error, "Durable move allocation failed");
		return false;
	}
}

static bool RemoveExact(const std::string &text, std::string &error, const std::string &root) {
	Path path;
	if (!ParsePath(text, path, error)) {
		return false;
	}
	Handle dir;
	int openError = 0;
	if (!OpenParent(path, root, false, dir, error, &openError)) {
		// Without its folder the file cannot exist either, so this is success, and the message
		// that OpenParent stored has to go.
		if (MissingError(openError)) {
			error.clear();
			return true;
		}
		return false;
	}
	switch (InspectTarget(dir.Get(), path.leaf, error)) {
	case Target::Failed: return false;
	case Target::Missing: break;
	case Target::Regular:
		// Gone by itself in the meantime is as good as removed.
		if (::unlinkat(dir.Get(), path.leaf.c_str(), 0) != 0 && !MissingError(errno)) {
			return Error(error, "Removal failed", LastError());
		}
		break;
	}
	// Runs for a file that was already missing too, so that a removal made earlier but not yet on
	// disk is confirmed before the answer is true.
	return SyncDirectory(dir.Get(), error);
}

bool DurableRemoveExact(const std::string &path, std::string &error, const std::string &root) {
	error.clear();
	try {
		return RemoveExact(path, error, root);
	} catch (const std::bad_alloc &) {
		AllocationError(error, "Durable removal allocation failed");
		return false;
	}
}

DurableFileLease::~DurableFileLease() {
	Release();
}

// Closing the last descriptor of the opened file drops its lock, while the lock file itself stays.
// Without a lease this does nothing, so it may be called repeatedly.
void DurableFileLease::Release() {
	if (fd >= 0) {
		CloseRaw(fd);
		fd = -1;
	}
}

namespace durable_detail {

// The process id in a temporary's name ".velmor-durable-<pid>-<n>.tmp", or 0 for other names.
static pid_t TempOwner(const char *name) {
	if (std::strncmp(name, TEMP_PREFIX, sizeof(TEMP_PREFIX) - 1) != 0) {
		return 0;
	}
	const char *p = name + sizeof(TEMP_PREFIX) - 1;
	long long pid = 0;
	const char *digits = p;
	for (; *p >= '0' && *p <= '9'; p++) {
		pid = pid * 10 + (*p - '0');
		// Tested after each digit, so the value is at most INT_MAX before the next multiplication
		// and cannot overflow; 2147483648 already gives 0.
		if (pid > INT_MAX) {
			return 0;
		}
	}
	// Demands a digit on both sides of the dash: ".velmor-durable-12-7.tmp" goes on and yields 12,
	// ".velmor-durable-12-.tmp" yields 0.
	if (p == digits || *p++ != '-' || *p < '0' || *p > '9') {
		return 0;
	}
	while (*p >= '0' && *p <= '9') {
		p++;
	}
	return std::strcmp(p, ".tmp") == 0 ? static_cast<pid_t>(pid) : 0;
}

} // namespace durable_detail

bool RemoveFilesOfDeadWriters(const std::string &folder, const std::function<pid_t(const char *name)> &ownerOf) {
	const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dirFd < 0) {
		return false;
	}
	// fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
	// dirFd usable for the checks, removals and the final sync.
	const int listFd = ::dup(dirFd);
	DIR *listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
	if (listing == nullptr) {
		if (listFd >= 0) {
			CloseRaw(listFd);
		}
		CloseRaw(dirFd);
		return false;
	}
	const pid_t self = ::getpid();
	bool removed = false;
	while (const dirent *entry = ::readdir(listing)) {
		const pid_t owner = ownerOf(entry->d_name);
		// Signal 0 only probes. ESRCH alone proves that the process is gone; EPERM means it lives
		// under another user. Ids of 0 and below must be skipped first, because kill would address
		// process groups with them. An id that has been reused merely keeps the file for a later
		// sweep.
		if (owner <= 0 || owner == self || ::kill(owner, 0) == 0 || errno != ESRCH) {
			continue;
		}
		struct stat st;
		if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
		    ::unlinkat(dirFd, entry->d_name, 0) == 0) {
			removed = true;
		}
	}
	::closedir(listing);
	if (removed) {
		::fsync(dirFd);
	}
	CloseRaw(dirFd);
	return removed;
}

bool DurableFileLease::TryAcquire(const std::string &text, std::string &error) {
	error.clear();
	try {
		// A second lock on the same object would overwrite fd and lose the descriptor that holds
		// the first.
		if (fd >= 0) {
			return Error(error, "Durable file lease is already held by this instance");
		}
		Path path;
		if (!ParsePath(text, path, error)) {
			return false;
		}
		// There is no O_EXCL because a lock file from an earlier run is normal; the lock counts,
		// not the file's existence. The folder must already exist.
		Handle file(::open(path.full.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
		if (file.Get() < 0) {
			return Error(error, "Cannot acquire durable file lease", LastError());
		}
		std::size_t size = 0;
		if (!Regular(file.Get(), size, error)) {
			return false;
		}
		// The lock belongs to this opening of the file and not to the process, so a second lease
		// object in the same process is turned away as well.
		while (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
			if (errno != EINTR) {
				return Error(error, "Durable file lease is busy or unsupported", LastError());
			}
		}
		// Taken over only once the lock is held; on the returns above the Handle closes the file.
		fd = file.Release();
		// The lease holder owns the folder, so the temporaries of dead writers there are its to remove.
		RemoveFilesOfDeadWriters(path.parent, durable_detail::TempOwner);
		return true;
	} catch (const std::bad_alloc &) {
		AllocationError(error, "Durable file lease allocation failed");
		return false;
	}
}

} // namespace velmor
