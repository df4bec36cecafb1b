// The demo folder's measure for the recording quota, and "mvdLibrary".

#include "engine/net/mvd/MultiViewDemo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"

namespace {

// Adds up the size and number of recordings under the demo folder and prints them next to the
// quota. The walk covers the whole tree, counts finished and staged recordings alike, and answers
// all or nothing: a link, an unreadable entry or too many entries makes it fail, so the command
// does not print a partial total.
constexpr int MVD_LIBRARY_SCAN_LIMIT = 16384;

// Folds the case of the text alone, so the suffix must be given in lower case.
bool EndsWithNoCase(const char *text, size_t length, const char *suffix) {
	const size_t n = std::strlen(suffix);
	if (length < n) {
		return false;
	}
	for (size_t i = 0; i < n; i++) {
		char c = text[length - n + i];
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
		if (c != suffix[i]) {
			return false;
		}
	}
	return true;
}

} // namespace

namespace velmor_mvd {

bool IsRecordingName(const char *path) {
	if (path == nullptr) {
		return false;
	}
	const size_t length = std::strlen(path);
	return EndsWithNoCase(path, length, ".mvd") || EndsWithNoCase(path, length, ".mvd.part");
}

// On false the usage may hold a partial sum and must not be used.
bool ScanLibrary(const char *folder, LibraryUsage &usage) {
	usage = LibraryUsage();
	if (folder == nullptr || folder[0] == '\0') {
		return false;
	}
	struct stat st;
	if (lstat(folder, &st) != 0) {
		// A folder that does not exist yet is an empty library: true, with zero totals.
		return errno == ENOENT;
	}
	if (!S_ISDIR(st.st_mode)) {
		return false;
	}

	// An explicit stack of folders, so a deep tree cannot exhaust the call stack.
	std::vector<std::string> pending{folder};
	int visited = 0;
	while (!pending.empty()) {
		const std::string dir = pending.back();
		pending.pop_back();
		// A folder swapped for a link after its status was read must not be followed either.
		const int descriptor = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		DIR *handle = descriptor >= 0 ? fdopendir(descriptor) : nullptr;
		if (handle == nullptr) {
			// A successful fdopendir takes over the descriptor and closedir releases it; after a
			// failed one it must be closed here.
			if (descriptor >= 0) {
				close(descriptor);
			}
			return false;
		}
		bool ok = true;
		for (;;) {
			// readdir returns null both at the end and on an error; errno, cleared beforehand,
			// tells them apart.
			errno = 0;
			const dirent *entry = readdir(handle);
			if (entry == nullptr) {
				ok = errno == 0;
				break;
			}
			if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
				continue;
			}
			// Counts across the whole tree, other files and folders included: entry 16384 passes,
			// the next one fails the scan.
			if (++visited > MVD_LIBRARY_SCAN_LIMIT) {
				ok = false;
				break;
			}
			const std::string path = dir + "/" + entry->d_name;
			struct stat entryStat;
			if (lstat(path.c_str(), &entryStat) != 0 || S_ISLNK(entryStat.st_mode)) {
				ok = false;
				break;
			}
			if (S_ISDIR(entryStat.st_mode)) {
				pending.push_back(path);
			} else if (S_ISREG(entryStat.st_mode) && IsRecordingName(entry->d_name)) {
				// Tested before adding, since the signed sum must not overflow.
				if (entryStat.st_size < 0 || usage.bytes > INT64_MAX - static_cast<int64_t>(entryStat.st_size)) {
					ok = false;
					break;
				}
				usage.bytes += static_cast<int64_t>(entryStat.st_size);
				usage.recordings++;
			}
		}
		closedir(handle);
		if (!ok) {
			return false;
		}
	}
	return true;
}

} // namespace velmor_mvd

void kaMultiViewDemo::Library_f(const kaCmdArgs &) {
	const char *folder = fileSystem != nullptr ? fileSystem->RelativePathToOSPath("demos", "fs_savepath") : nullptr;
	velmor_mvd::LibraryUsage usage;
	if (folder == nullptr || !velmor_mvd::ScanLibrary(folder, usage)) {
		common->Printf("MVD_LIBRARY unavailable: directory is linked, unreadable or exceeds the scan limit\n");
		return;
	}
	common->Printf("MVD_LIBRARY recordings=%u bytes=%lld quotaMB=%d automaticDeletion=0\n", usage.recordings,
	               static_cast<long long>(usage.bytes), cvarSystem->GetCVarInteger("mvd_libraryQuotaMB"));
}
