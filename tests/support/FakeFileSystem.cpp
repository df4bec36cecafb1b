/*
 * Serves file requests from a map of registered texts first and from a temporary directory on disk
 * second. ReadFile, FindFile and OpenFileReadFlags all go through OpenFileRead, so they share its
 * path checks, its log and its lookup order. Disk files are opened by OpenOS, whichever method
 * asks. Counters of open files, buffers and lists rise when something is handed out and fall in
 * CloseFile, FreeFile and FreeFileList, so a test can find leaks by comparing them with zero.
 */
#include "support/FakeFileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "engine/files/File_Memory.h"
#include "engine/files/File_Permanent.h"
#include "lib/memory/Heap.h"
#include "lib/Lib.h"

namespace {

// The file system proper fills kaFile_Permanent through friendship; tests reach the same fields
// through a derived class that adds nothing to the object.
class FakePermanentFile : public kaFile_Permanent {
public:
	FakePermanentFile(FILE *handle, const char *name_, const char *osPath, int mode_, int size) {
		name = name_;
		fullPath = osPath;
		mode = mode_;
		fileSize = size;
		o = handle;
	}
};

// Errors are dropped here; if the folder could not be made, the caller's fopen fails and reports
// it in its own way.
void MakeParentDirs(const std::string &osPath) {
	const std::filesystem::path parent = std::filesystem::path(osPath).parent_path();
	if (!parent.empty()) {
		std::error_code ec;
		std::filesystem::create_directories(parent, ec);
	}
}

} // namespace

FakeFileSystem::FakeFileSystem() {
	const char *tmp = std::getenv("TMPDIR");
	// mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
	// and afterwards it holds the real directory name. An unset or empty TMPDIR falls back to
	// /tmp.
	std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/velmor-fakefs-XXXXXX";
	if (mkdtemp(pattern.data()) == nullptr) {
		std::perror("FakeFileSystem: mkdtemp");
		std::abort();
	}
	rootDir = pattern;
	gameDir = rootDir + "/" + GameName();
	std::filesystem::create_directories(gameDir);
}

FakeFileSystem::~FakeFileSystem() {
	// Clears the global only when it still points here, so another installed file system is left
	// alone.
	if (kaLib::fileSystem == this) {
		kaLib::fileSystem = nullptr;
	}
	std::error_code ec;
	// The error_code form reports failure without throwing, which matters in a destructor.
	std::filesystem::remove_all(rootDir, ec);
}

// Builds the key for the in-memory map: "Scripts\A.def" becomes "scripts/a.def", and null becomes
// "". Disk paths are not folded this way, so there the case of a name counts as the host's file
// system decides.
std::string FakeFileSystem::Canonical(const char *relativePath) {
	std::string name(relativePath != nullptr ? relativePath : "");
	for (char &c : name) {
		if (c == '\\' || c == ':') {
			c = '/';
		} else if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return name;
}

// The test for ".." is a plain substring search, so a harmless name such as "a..b" is refused too.
bool FakeFileSystem::IsSafeRelative(const char *relativePath) {
	return relativePath != nullptr && relativePath[0] != '\0' && relativePath[0] != '/' &&
	       std::strstr(relativePath, "..") == nullptr && std::strstr(relativePath, "::") == nullptr;
}

void FakeFileSystem::AddFile(const char *relativePath, const std::string &contents, int32_t timestamp) {
	memFiles[Canonical(relativePath)] = memFile_t{contents, timestamp};
}

// Drops only the in-memory entry; the overload with a base path removes only the disk file.
void FakeFileSystem::RemoveFile(const char *relativePath) {
	memFiles.erase(Canonical(relativePath));
}

void FakeFileSystem::WriteDiskFile(const char *relativePath, const std::string &contents) {
	const std::string path = OSPath(relativePath);
	MakeParentDirs(path);
	FILE *f = std::fopen(path.c_str(), "wb");
	// Aborts at once, so a test cannot go on without the file it set up.
	if (f == nullptr) {
		std::perror(path.c_str());
		std::abort();
	}
	std::fwrite(contents.data(), 1, contents.size(), f);
	std::fclose(f);
}

kaFile *FakeFileSystem::OpenOS(const char *osPath, const char *name, const char *fopenMode, int mode) {
	FILE *f = std::fopen(osPath, fopenMode);
	if (f == nullptr) {
		return nullptr;
	}
	struct stat st;
	// On POSIX systems fopen can open a directory for reading, so anything but a regular file is
	// turned away here.
	if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
		std::fclose(f);
		return nullptr;
	}
	// Counted only on success, since a null result is never passed on to CloseFile's decrement.
	// The size is taken at opening, so a file opened with "wb" starts at 0.
	openFiles++;
	return new FakePermanentFile(f, name, osPath, mode, static_cast<int>(st.st_size));
}

kaFile *FakeFileSystem::OpenFileRead(const char *relativePath, bool, const char *gameDirName) {
	if (relativePath == nullptr) {
		kaLib::FatalError("kaFileSystem::OpenFileRead: NULL 'relativePath' parameter passed");
	}
	// Logged before any check, so refused and missing names appear in readLog as well.
	readLog += relativePath;
	readLog += '\n';
	if (!IsSafeRelative(relativePath)) {
		return nullptr;
	}
	// Only one game directory exists. Null, "" and "base" in any case reach it; another name finds
	// nothing.
	if (gameDirName != nullptr && gameDirName[0] != '\0' && kaStr::Icmp(gameDirName, GameName()) != 0) {
		return nullptr;
	}
	auto it = memFiles.find(Canonical(relativePath));
	if (it != memFiles.end()) {
		// Each open gets its own copy of the contents, written first and locked afterwards,
		// because a read-only file could not be filled.
		kaFile_Memory *f = new kaFile_Memory(relativePath);
		f->Write(it->second.contents.data(), static_cast<int>(it->second.contents.size()));
		f->MakeReadOnly();
		openFiles++;
		return f;
	}
	return OpenOS(OSPath(relativePath).c_str(), relativePath, "rb", FS_READ);
}

// Writes to disk only. If an in-memory file has the same name, OpenFileRead keeps returning that
// one until it is removed.
kaFile *FakeFileSystem::OpenFileWrite(const char *relativePath, const char *) {
	if (!IsSafeRelative(relativePath)) {
		kaLib::Warning("FakeFileSystem::OpenFileWrite: refusing unsafe path '%s'", relativePath != nullptr ? relativePath : "");
		return nullptr;
	}
	const std::string path = OSPath(relativePath);
	MakeParentDirs(path);
	return OpenOS(path.c_str(), relativePath, "wb", FS_WRITE);
}

void FakeFileSystem::RemoveFile(const char *relativePath, const char *) {
	if (IsSafeRelative(relativePath)) {
		std::remove(OSPath(relativePath).c_str());
	}
}

bool FakeFileSystem::PromoteFile(const char *stagedPath, const char *finalPath, const char *) {
	if (!IsSafeRelative(stagedPath) || !IsSafeRelative(finalPath)) {
		return false;
	}
	// rename replaces an existing target in one step. It does not create folders, so promoting
	// into a missing folder returns false.
	return std::rename(OSPath(stagedPath).c_str(), OSPath(finalPath).c_str()) == 0;
}

int FakeFileSystem::RemoveExplicitFile(const char *OSPath_) {
	// The closing slash keeps a sibling folder out: ".../base2/x" does not begin with ".../base/".
	const std::string below = gameDir + "/";
	if (OSPath_ == nullptr || std::string(OSPath_).compare(0, below.size(), below) != 0) {
		return -1;
	}
	return std::remove(OSPath_) == 0 ? 0 : -1;
}

kaFile *FakeFileSystem::OpenExplicitFileRead(const char *OSPath_) {
	if (OSPath_ == nullptr) {
		return nullptr;
	}
	return OpenOS(OSPath_, OSPath_, "rb", FS_READ);
}

kaFile *FakeFileSystem::OpenExplicitFileWrite(const char *OSPath_) {
	if (OSPath_ == nullptr) {
		return nullptr;
	}
	MakeParentDirs(OSPath_);
	return OpenOS(OSPath_, OSPath_, "wb", FS_WRITE);
}

// Pass only files opened by this object, or openFiles no longer matches what is really open.
void FakeFileSystem::CloseFile(kaFile *f) {
	if (f != nullptr) {
		openFiles--;
		delete f;
	}
}

void FakeFileSystem::BackgroundDownload(backgroundDownload_s *request) {
	if (request == nullptr) {
		return;
	}
	const char *failure = nullptr;
	if (request->opcode == BACKGROUND_DOWNLOAD_URL) {
		failure = "HTTP download support is unavailable in this build";
	} else if (request->opcode != BACKGROUND_DOWNLOAD_FILE) {
		// The conditions run left to right: the pointers are checked before use and the seek comes
		// before the read. A length of 0 skips them all and succeeds, while a short read counts as
		// failure.
		failure = "unsupported background download operation";
	} else if (request->length < 0 || request->position < 0 ||
	           (request->length > 0 && (request->f == nullptr || request->buffer == nullptr ||
	                                    request->f->Seek(request->position, FS_SEEK_SET) != 0 ||
	                                    request->f->Read(request->buffer, request->length) != request->length))) {
		failure = "background file read failed";
	}
	if (failure != nullptr) {
		kaStr::Copynz(request->error, failure, sizeof(request->error));
		request->statusCode.store(-1);
		request->state.store(BACKGROUND_STATE_FAILED);
	}
	// Stored last with release order, so a thread that sees completed with an acquire load also
	// sees the data, error text and state. On success, state and statusCode keep the values the
	// caller gave them.
	request->completed.store(true, std::memory_order_release);
}

kaFile *FakeFileSystem::OpenFileReadFlags(const char *relativePath, int searchFlags, pack_t **foundInPak,
                                          bool allowCopyFiles, const char *gameDirName) {
	if (foundInPak != nullptr) {
		*foundInPak = nullptr;
	}
	// Without the directory flag nothing can match, and the request does not reach readLog.
	if ((searchFlags & FSFLAG_SEARCH_DIRS) == 0) {
		return nullptr;
	}
	return OpenFileRead(relativePath, allowCopyFiles, gameDirName);
}

// Looks a file up by opening it, so the call adds a line to readLog but leaves openFiles as it
// was.
int FakeFileSystem::FindFile(const char *relativePath, bool) {
	kaFile *f = OpenFileRead(relativePath);
	if (f == nullptr) {
		return 0;
	}
	CloseFile(f);
	return 1;
}

int FakeFileSystem::ReadFile(const char *relativePath, void **buffer, long *timestamp) {
	// Both outputs are set before the lookup, so a missing file leaves -1 and null behind.
	if (timestamp != nullptr) {
		*timestamp = -1;
	}
	if (buffer != nullptr) {
		*buffer = nullptr;
	}
	kaFile *f = OpenFileRead(relativePath);
	if (f == nullptr) {
		return -1;
	}
	const int len = f->Length();
	if (timestamp != nullptr) {
		auto it = memFiles.find(Canonical(relativePath));
		*timestamp = it != memFiles.end() ? it->second.timestamp : static_cast<long>(f->Timestamp());
	}
	// Without a buffer pointer the caller wants only the length, and there is nothing to free.
	if (buffer == nullptr) {
		CloseFile(f);
		return len;
	}
	// One extra byte holds the terminating zero, which the returned length leaves out. An empty
	// file therefore still gives a buffer that must go to FreeFile.
	char *data = static_cast<char *>(Mem_Alloc(static_cast<size_t>(len) + 1));
	const int got = f->Read(data, len);
	CloseFile(f);
	if (got != len) {
		Mem_Free(data);
		return -1;
	}
	data[len] = '\0';
	*buffer = data;
	openBuffers++;
	return len;
}

void FakeFileSystem::FreeFile(void *buffer) {
	if (buffer != nullptr) {
		openBuffers--;
		Mem_Free(buffer);
	}
}

// Keeps what follows the last "base" component: "/base/old/base/maps/a.map" gives "maps/a.map".
// The result lives in relativeResult and is overwritten by the next call.
const char *FakeFileSystem::OSPathToRelativePath(const char *OSPath_) {
	relativeResult.Empty();
	if (OSPath_ == nullptr) {
		return relativeResult.c_str();
	}
	// The text after the last path component naming the game directory.
	const size_t nameLen = std::strlen(GameName());
	const char *found = nullptr;
	for (const char *p = OSPath_; *p != '\0'; p++) {
		const bool atComponent = p == OSPath_ || p[-1] == '/' || p[-1] == '\\';
		// The name is compared first, so p[nameLen] is read only when the text is at least that
		// long.
		if (atComponent && kaStr::Icmpn(p, GameName(), static_cast<int>(nameLen)) == 0 &&
		    (p[nameLen] == '/' || p[nameLen] == '\\')) {
			found = p + nameLen + 1;
		}
	}
	if (found == nullptr) {
		kaLib::Warning("kaFileSystem::OSPathToRelativePath failed on %s", OSPath_);
		return relativeResult.c_str();
	}
	relativeResult = found;
	return relativeResult.c_str();
}

const char *FakeFileSystem::RelativePathToOSPath(const char *relativePath, const char *) {
	return BuildOSPath(rootDir.c_str(), GameName(), relativePath);
}

// RelativePathToOSPath shares builtPath with this method, so a returned pointer holds only until
// the next call of either.
const char *FakeFileSystem::BuildOSPath(const char *base, const char *game, const char *relativePath) {
	builtPath = base != nullptr ? base : "";
	builtPath.AppendPath(game);
	builtPath.AppendPath(relativePath);
	return builtPath.c_str();
}

void FakeFileSystem::CreateOSPath(const char *OSPath) {
	std::error_code ignored;
	std::filesystem::create_directories(std::filesystem::path(OSPath).parent_path(), ignored);
}

// True means the names differ, as with strcmp, not that they match.
bool FakeFileSystem::FilenameCompare(const char *s1, const char *s2) const {
	return Canonical(s1) != Canonical(s2);
}

kaFileList *FakeFileSystem::ListFiles(const char *relativePath, const char *extension, bool sort,
                                      bool fullRelativePath, const char *gameDirName) {
	listCalls++;
	// Even a refused request gets a list, an empty one, which the caller must hand to
	// FreeFileList.
	kaFileList *result = new kaFileList;
	openLists++;
	result->basePath = relativePath != nullptr ? relativePath : "";
	if (relativePath == nullptr || std::strstr(relativePath, "..") != nullptr ||
	    (gameDirName != nullptr && gameDirName[0] != '\0' && kaStr::Icmp(gameDirName, GameName()) != 0)) {
		return result;
	}
	std::string folder = Canonical(relativePath);
	while (!folder.empty() && folder.front() == '/') {
		folder.erase(0, 1);
	}
	while (!folder.empty() && folder.back() == '/') {
		folder.pop_back();
	}

	std::vector<std::string> extensions;
	const std::string extText = extension != nullptr ? extension : "";
	// Splits at each bar: ".def|.map" gives two entries. A null or empty extension gives one empty
	// entry, which matches every file.
	for (size_t start = 0;;) {
		const size_t bar = extText.find('|', start);
		extensions.push_back(extText.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
		if (bar == std::string::npos) {
			break;
		}
		start = bar + 1;
	}
	auto matches = [](const std::string &name, const std::string &ext) {
		return ext.empty() ||
		       (name.size() >= ext.size() && kaStr::Icmp(name.c_str() + name.size() - ext.size(), ext.c_str()) == 0);
	};

	std::vector<std::string> found;
	// The first spelling found wins. Memory is searched before disk, so a file present in both is
	// listed once, under its lower-case key.
	auto add = [&](const std::string &name) {
		for (const std::string &have : found) {
			if (kaStr::Icmp(have.c_str(), name.c_str()) == 0) {
				return;
			}
		}
		found.push_back(name);
	};
	for (const std::string &ext : extensions) {
		const bool folders = ext == "/";
		for (const auto &entry : memFiles) {
			std::string rest = entry.first;
			if (!folder.empty()) {
				// With folder "maps", the key "maps/e1/a.map" leaves "e1/a.map". Comparing the
				// slash too keeps "maps2/a.map" out.
				if (rest.compare(0, folder.size() + 1, folder + "/") != 0) {
					continue;
				}
				rest.erase(0, folder.size() + 1);
			}
			const size_t slash = rest.find('/');
			// A key with a further slash implies a folder, so "e1/a.map" lists "e1" when "/" is
			// asked for and is passed over when files are.
			if (folders && slash != std::string::npos) {
				add(rest.substr(0, slash));
			} else if (!folders && slash == std::string::npos && matches(rest, ext)) {
				add(rest);
			}
		}
		std::error_code ec;
		// If the folder is missing on disk, the error_code makes this an empty range, and the
		// in-memory names still count.
		for (const auto &entry : std::filesystem::directory_iterator(OSPath(folder.c_str()), ec)) {
			const std::string name = entry.path().filename().string();
			if (folders ? entry.is_directory(ec) : (entry.is_regular_file(ec) && matches(name, ext))) {
				add(name);
			}
		}
	}
	for (const std::string &name : found) {
		kaStr listed;
		if (fullRelativePath) {
			listed = relativePath;
			listed += '/';
		}
		listed += name.c_str();
		result->list.Append(listed);
	}
	// Unsorted results stay grouped by extension, in the order the extensions were given.
	if (sort) {
		result->list.Sort([](const kaStr *a, const kaStr *b) { return kaStr::IcmpPath(a->c_str(), b->c_str()); });
	}
	return result;
}

void FakeFileSystem::FreeFileList(kaFileList *fileList) {
	if (fileList != nullptr) {
		openLists--;
		delete fileList;
	}
}

// The file system is borrowed, so it must outlive this object. Nested scopes have to end in
// reverse order for each to put back the right pointer.
ScopedFileSystem::ScopedFileSystem(kaFileSystem &fs) : saved(kaLib::fileSystem) {
	kaLib::fileSystem = &fs;
}

ScopedFileSystem::~ScopedFileSystem() {
	kaLib::fileSystem = saved;
}
