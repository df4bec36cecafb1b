#include "platform/Sys.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/common/Common.h"

namespace {

const int MAX_EXE_PATH = 4096;

// Name of our folder under the user's data home.
const char *const USER_DATA_FOLDER = "velmor";
// Install folders tried when the executable does not sit beside the game data.
const char *const SANDBOX_BASE_PATH = "/app/share/velmor";
const char *const INSTALL_BASE_PATH = "/usr/share/games/velmor";

void DeveloperPrintf(const char *fmt, const char *a, const char *b) {
	if (kaLib::common != nullptr) {
		kaLib::common->DPrintf(fmt, a, b);
	}
}

bool IsDirectory(const char *path) {
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A symbolic link, or a file system that does not report entry types, needs a stat of the target.
bool EntryIsDirectory(const char *directory, const dirent *d) {
	if (d->d_type == DT_DIR) {
		return true;
	}
	if (d->d_type != DT_UNKNOWN && d->d_type != DT_LNK) {
		return false;
	}
	kaStr path(directory);
	path += "/";
	path += d->d_name;
	return IsDirectory(path.c_str());
}

int (*driveFreeSpaceHook)(const char *path) = nullptr;

const char *FileExtension(const char *name) {
	const char *dot = std::strrchr(name, '.');
	return dot != nullptr ? dot + 1 : "";
}

} // namespace

int Sys_ListFiles(const char *directory, const char *extension, kaList<kaStr> &list) {
	list.Clear();
	if (directory == nullptr || directory[0] == '\0') {
		return -1;
	}
	if (extension == nullptr) {
		extension = "";
	}
	const bool directoriesOnly = std::strcmp(extension, "/") == 0;
	// The dot is skipped only when it is there, so "tga" still means ".tga".
	const char *wanted = extension[0] == '.' ? extension + 1 : extension;
	const bool anyFile = extension[0] == '\0';

	DIR *dir = opendir(directory);
	if (dir == nullptr) {
		return -1;
	}
	while (const dirent *d = readdir(dir)) {
		if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) {
			continue;
		}
		const bool isDirectory = EntryIsDirectory(directory, d);
		if (directoriesOnly) {
			if (!isDirectory) {
				continue;
			}
		} else if (isDirectory || (!anyFile && kaStr::Icmp(FileExtension(d->d_name), wanted) != 0)) {
			continue;
		}
		list.Append(d->d_name);
	}
	closedir(dir);
	return list.Num();
}

int64_t Sys_FileTimeStamp(FILE *fp) {
	struct stat st;
	if (fp == nullptr || fstat(fileno(fp), &st) != 0) {
		return -1;
	}
	return static_cast<int64_t>(st.st_mtime);
}

kaStr Sys_TimeStampToStr(int64_t timeStamp) {
	const time_t when = static_cast<time_t>(timeStamp);
	struct tm local;
	char text[64];
	if (localtime_r(&when, &local) == nullptr || strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) == 0) {
		return kaStr();
	}
	return kaStr(text);
}

void Sys_Mkdir(const char *path) {
	if (path == nullptr || path[0] == '\0') {
		return;
	}
	if (mkdir(path, 0777) == 0) {
		return;
	}
	const int error = errno;
	if (error == EEXIST && IsDirectory(path)) {
		return;
	}
	DeveloperPrintf("Sys_Mkdir: could not create directory %s: %s\n", path, std::strerror(error));
}

const char *Sys_EXEPath() {
	// The running executable does not change, so it is read once (and safely from any thread).
	static const char *const exePath = [] {
		static char buffer[MAX_EXE_PATH];
		const char *link = "/proc/self/exe";
		const ssize_t len = readlink(link, buffer, sizeof(buffer));
		if (len < 0) {
			kaLib::Printf("couldn't stat exe path link %s: %s\n", link, std::strerror(errno));
			buffer[0] = '\0';
		} else if (len >= static_cast<ssize_t>(sizeof(buffer))) {
			kaLib::Printf("exe path link %s is too long for the %d byte buffer\n", link, MAX_EXE_PATH);
			buffer[0] = '\0';
		} else {
			buffer[len] = '\0';
		}
		return buffer;
	}();
	return exePath;
}

// These answer start-up, which runs on the main thread; each call refreshes its buffer.
const char *Sys_DefaultBasePath() {
	static kaStr basePath;
	kaStr exeDir(Sys_EXEPath());
	exeDir.StripFilename();
	for (const char *gameDir : {"tzbase", "basevlq"}) {
		kaStr candidate(exeDir);
		candidate.AppendPath(gameDir);
		if (!exeDir.IsEmpty() && IsDirectory(candidate.c_str())) {
			basePath = exeDir;
			return basePath.c_str();
		}
	}
	for (const char *installed : {SANDBOX_BASE_PATH, INSTALL_BASE_PATH}) {
		if (IsDirectory(installed)) {
			basePath = installed;
			return basePath.c_str();
		}
	}
	basePath = exeDir.IsEmpty() ? Sys_DefaultCDPath() : exeDir.c_str();
	return basePath.c_str();
}

const char *Sys_DefaultSavePath() {
	static kaStr savePath;
	const char *dataHome = std::getenv("XDG_DATA_HOME");
	// A relative data home is to be ignored, as the XDG rules say.
	if (dataHome != nullptr && dataHome[0] == '/') {
		savePath = dataHome;
	} else {
		const char *home = std::getenv("HOME");
		if (home == nullptr || home[0] == '\0') {
			const passwd *pw = getpwuid(getuid());
			home = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
		}
		savePath = home;
		savePath.AppendPath(".local/share");
	}
	savePath.AppendPath(USER_DATA_FOLDER);
	return savePath.c_str();
}

const char *Sys_DefaultCDPath() {
	static char cwd[MAX_EXE_PATH];
	if (getcwd(cwd, sizeof(cwd)) == nullptr) {
		return ".";
	}
	return cwd;
}

bool Sys_GetPackageRootDirectory(char *buffer, int size) {
	if (buffer != nullptr && size > 0) {
		buffer[0] = '\0';
	}
	return false;
}

bool Sys_GetGameModuleRootDirectory(char *buffer, int size) {
	if (buffer != nullptr && size > 0) {
		buffer[0] = '\0';
	}
	return false;
}

void Sys_SetDriveFreeSpaceHook(int (*freeSpace)(const char *path)) {
	driveFreeSpaceHook = freeSpace;
}

int Sys_GetDriveFreeSpace(const char *path) {
	if (path == nullptr) {
		path = "";
	}
	if (driveFreeSpaceHook != nullptr) {
		return driveFreeSpaceHook(path);
	}
	// A save folder that does not exist yet lives on the drive of its nearest existing parent.
	std::string candidate = path[0] != '\0' ? path : ".";
	struct statvfs st;
	while (statvfs(candidate.c_str(), &st) != 0) {
		const int error = errno;
		while (candidate.size() > 1 && candidate.back() == '/') {
			candidate.pop_back();
		}
		const size_t slash = candidate.rfind('/');
		const bool canClimb = (error == ENOENT || error == ENOTDIR) && candidate != "." && candidate != "/";
		if (!canClimb) {
			DeveloperPrintf("Sys_GetDriveFreeSpace: statvfs failed for '%s': %s\n", candidate.c_str(),
			                std::strerror(error));
			return 26;
		}
		if (slash == std::string::npos) {
			candidate.assign(1, '.');
		} else {
			candidate.resize(slash == 0 ? 1 : slash);
		}
	}
	const unsigned long unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
	// 128 bits: a large array's block count times its fragment size may not fit in 64.
	const unsigned __int128 megabytes = static_cast<unsigned __int128>(st.f_bavail) * unit / 1048576u;
	return megabytes > static_cast<unsigned __int128>(INT_MAX) ? INT_MAX : static_cast<int>(megabytes);
}
