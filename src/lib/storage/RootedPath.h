#pragma once

#include <string>

#include <sys/types.h>

// Every write, append, rename and removal below a writable root (the save folder and its kind)
// goes through these. The folders between the root and the file are opened one name at a time from
// the root down, so a folder that is a link leading out of the root is refused, and a link at the
// file's own name is never followed or removed. Links between folders that stay inside the root
// keep working. The root itself is taken as the user set it, link or not.
//
// Paths are native and full: the root, then the folders and the file below it. Each call answers 0
// or an OS error number: ELOOP for a refused link, EXDEV for a path that is not below the root,
// EINVAL for an empty, "." or ".." name on the way.
namespace velmor {

// Opens the folder that holds path, making missing folders on the way when makeFolders is set (as
// real folders, never through a link). On success folderFd is an open descriptor the caller closes
// and leaf is the file's name in it.
int OpenParentBelowRoot(const std::string &root, const std::string &path, bool makeFolders, int &folderFd,
                        std::string &leaf);

// open() of the file with O_NOFOLLOW added; fd is the descriptor on success.
int OpenFileBelowRoot(const std::string &root, const std::string &path, int flags, mode_t mode, bool makeFolders,
                      int &fd);

// Removes the file; a missing file or folder answers ENOENT.
int RemoveFileBelowRoot(const std::string &root, const std::string &path);

// Renames one file onto another name below the same root, replacing what is there (a link there is
// replaced itself, never its target).
int RenameFileBelowRoot(const std::string &root, const std::string &from, const std::string &to, bool makeFolders);

// The writable root among roots that holds path (the longest that does), else path's own folder, so
// callers holding only a full path still check the file's name.
std::string WritableRootOf(const std::string &path, const std::string *roots, int count);
// The index in roots of that root, or -1 when path is below none of them.
int WritableRootIndexOf(const std::string &path, const std::string *roots, int count);

} // namespace velmor
