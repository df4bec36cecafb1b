#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

// Whole-file operations on exact native paths that either complete and are on disk, or fail with
// a readable text and leave the previous state in place. They bypass the engine's file system on
// purpose: callers pass paths they have already built below a writable root.
//
// Given a writable root, an operation opens the file's folder from the root down without following a
// folder link that leads out of it (see RootedPath.h), and a new file's missing folders are made on
// the way; without one, the file's own folder is its root.
//
// Every operation empties the error text on success. On failure it holds a fixed message, followed
// by " (OS error N)" when the operating system gave a number.
namespace velmor {

// Every content passed to or read from these operations is at most this many bytes.
constexpr std::size_t DURABLE_FILE_LIMIT = 16u * 1024u * 1024u;

// 0 = the file (or its directory) does not exist, contents and error empty; 1 = read whole into
// contents; 2 = failed, error set.
int DurableReadExact(const std::string &path, std::size_t budget, std::string &contents, std::string &error);

// 0 = created; 1 = a regular file already exists at the path (left unchanged, error empty);
// 2 = failed, error set.
int DurableCreateExact(const std::string &path, const std::string &contents, std::string &error,
                       const std::string &root = std::string());

// Readers see either the old or the complete new contents, never a mixture.
bool DurableReplaceExact(const std::string &path, const std::string &contents, std::string &error,
                         const std::string &root = std::string());

// The same replacement for the user's own documents (saved maps): they may outgrow the limit, and
// they keep the permissions the file had, or get the process's default ones, instead of private ones.
bool DurableReplaceDocumentExact(const std::string &path, const std::string &contents, std::string &error,
                                 const std::string &root = std::string());

// Renames within one directory without ever overwriting. moved is true once the rename happened,
// even when the directory sync that follows fails.
bool DurableMoveExact(const std::string &from, const std::string &to, bool &moved, std::string &error,
                      const std::string &root = std::string());

// A missing file, or a missing parent directory, counts as removed.
bool DurableRemoveExact(const std::string &path, std::string &error, const std::string &root = std::string());

// A writer killed between creating its temporary and publishing it leaves the temporary behind.
// Removes the regular files of `folder` to whose names `ownerOf` gives the id of a process that is
// gone (0 for names that are no writer's); a live process, this one included, may still be writing
// its own. Answers whether any file went; the folder is synced after a removal.
bool RemoveFilesOfDeadWriters(const std::string &folder, const std::function<pid_t(const char *name)> &ownerOf);

// An exclusive, non-blocking lock on a lock file, which is created when absent and never deleted.
// It excludes other processes and other lease objects of this process alike.
class DurableFileLease {
public:
	DurableFileLease() = default;
	~DurableFileLease();
	DurableFileLease(const DurableFileLease &) = delete;
	DurableFileLease &operator=(const DurableFileLease &) = delete;

	bool TryAcquire(const std::string &path, std::string &error);
	void Release();
	bool IsHeld() const { return fd >= 0; }

private:
	int fd = -1;
};

namespace durable_detail {

// Each temporary name takes the current value and increments it.
extern std::atomic<std::uint64_t> tempSequence;

// Number of temporary names tried before giving up.
constexpr int TEMP_NAME_ATTEMPTS = 32;

// Fault-injection points; the hook injects nothing in this build.
enum class Point { TempCreate, Write, FileSync, Close, Publish, Cleanup, DirectorySync };
bool Fail(Point point);

struct Path {
	std::string full;
	std::string parent; // "/" for a file directly under the root
	std::string leaf;
};

// Sets error to message, with the OS error suffix when osError is non-zero, and returns false.
bool Error(std::string &error, const char *message, int osError = 0);

// Renames from onto to within the directory dirFd without replacing an existing to; 0 or the OS
// error (EEXIST when to exists). Where the no-replace rename is unsupported it links and unlinks.
int RenameNoReplace(int dirFd, const char *from, const char *to);
// The link-then-unlink move: 0 or the OS error; on failure both names are as before.
int MoveByLink(int dirFd, const char *from, const char *to);

bool Utf8(const std::string &text);
bool ParsePath(const std::string &text, Path &path, std::string &error);

} // namespace durable_detail
} // namespace velmor
