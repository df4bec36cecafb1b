/*
 * Decides which game module binary the engine should load and records a checksum for it. FindDLL
 * turns a base name into the platform's file name, collects the allowed root folders and passes
 * both to FindDLLInTrustedRoots, which checks the mod folder name, tries each root in a fixed
 * order and writes the winning path. The name checks stand apart from the file system state, while
 * the search writes the gameModule fields, and only when its caller asks for that. A failed search
 * shows up as an empty output path.
 */
#include <sys/stat.h>

#include <cstring>

#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/common/Common.h"
#include "lib/memory/Heap.h"
#include "lib/hash/MD4.h"
#include "platform/Sys.h"

// The game module is native code: it is only ever taken from folders the installation owns, never
// through the search chain, an archive, the working directory or anything a download can write.

namespace {

const char *const BASE_MODULE_DIR = "basevlq";
const int MAX_MODULE_PATH = 256;

bool IsRegularFile(const char *path) {
	struct stat st;
	return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Only the part before the first dot counts, so "con.txt" is as much a device name as "CON", while
// "console" has seven characters there and passes.
bool kaGameDirPolicy::IsWindowsDeviceName(const char *name, int length) {
	if (name == nullptr || length <= 0) {
		return false;
	}
	int part = 0;
	while (part < length && name[part] != '.') {
		part++;
	}
	const auto lower = [name](int i) {
		const char c = name[i];
		return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
	};
	// Reads three characters without a bounds check, so it may only be called once part is known
	// to be at least 3.
	const auto startsWith = [&](const char *prefix) {
		return lower(0) == prefix[0] && lower(1) == prefix[1] && lower(2) == prefix[2];
	};
	if (part == 3) {
		return startsWith("con") || startsWith("prn") || startsWith("aux") || startsWith("nul");
	}
	// COM and LPT need one digit from 1 to 9 or a superscript 1, 2 or 3. The superscript is one
	// byte in Latin-1 but two in UTF-8, where 0xC2 comes first, hence the length of 4 or 5. "com0"
	// is not matched.
	if ((part == 4 || part == 5) && (startsWith("com") || startsWith("lpt"))) {
		const auto byte = [name](int i) { return static_cast<unsigned char>(name[i]); };
		const auto superscript = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
		if (part == 4) {
			return (byte(3) >= '1' && byte(3) <= '9') || superscript(byte(3));
		}
		return byte(3) == 0xC2 && superscript(byte(4));
	}
	return false;
}

// Accepts a single folder name only: separators, drive colons and the dot names are rejected, so
// the result cannot climb out of the root it is appended to.
bool kaGameDirPolicy::IsPortableDirectoryName(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	const size_t length = std::strlen(name);
	if (length > 255) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		const unsigned char c = static_cast<unsigned char>(name[i]);
		// strchr would also match the terminating zero, but c is never zero here because the loop
		// stops at strlen.
		if ((c >= 0x01 && c <= 0x1F) || std::strchr("\"*/:<>?\\|", c) != nullptr) {
			return false;
		}
	}
	if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
		return false;
	}
	// Windows drops trailing dots and spaces, so such a name could end up meaning a different
	// folder there.
	if (name[0] == ' ' || name[length - 1] == ' ' || name[length - 1] == '.') {
		return false;
	}
	return !IsWindowsDeviceName(name, static_cast<int>(length));
}

// Adds one path to a " | " separated list. With an empty list the result is the bare path, which
// lets the search build its candidate and its log text with the same code.
void FS_AppendGameModuleSearchPath(kaStr &attempted, const kaStr &root, const char *dir, const char *fileName) {
	kaStr path(root);
	if (dir != nullptr && dir[0] != '\0') {
		path.AppendPath(dir);
	}
	path.AppendPath(fileName);
	if (!attempted.IsEmpty()) {
		attempted += " | ";
	}
	attempted += path;
}

// Reads the whole file into memory and leaves its position at the end. An empty file gets the
// checksum of zero bytes, not an error.
uint32_t kaFileSystemLocal::GetFileChecksum(kaFile *file) {
	file->Seek(0, FS_SEEK_END);
	const int length = file->Tell();
	file->Seek(0, FS_SEEK_SET);
	if (length <= 0) {
		return MD4_BlockChecksum("", 0);
	}
	void *buffer = Mem_Alloc(length);
	const int got = file->Read(buffer, length);
	if (got != length) {
		Mem_Free(buffer);
		common->FatalError("Short read in kaFileSystemLocal::GetFileChecksum()\n");
		return 0;
	}
	const uint32_t checksum = MD4_BlockChecksum(buffer, length);
	Mem_Free(buffer);
	return checksum;
}

// The order of the list is the order of the search, with the executable's folder first. A root
// equal to an earlier one, ignoring case, is left out so that no folder is tried twice.
void kaFileSystemLocal::GetGameModuleTrustedRoots(kaList<kaStr> &roots) {
	roots.Clear();
	kaStr exeFolder(Sys_EXEPath());
	exeFolder.StripFilename();
	roots.Append(exeFolder);

	char buffer[MAX_MODULE_PATH];
	if (Sys_GetPackageRootDirectory(buffer, sizeof(buffer)) && kaStr::Icmp(buffer, roots[0].c_str()) != 0) {
		roots.Append(kaStr(buffer));
	}
	if (Sys_GetGameModuleRootDirectory(buffer, sizeof(buffer))) {
		bool known = false;
		for (const kaStr &root : roots) {
			known = known || kaStr::Icmp(buffer, root.c_str()) == 0;
		}
		if (!known) {
			roots.Append(kaStr(buffer));
		}
	}
}

void kaFileSystemLocal::FindDLL(const char *baseName, char outPath[256], bool updateChecksums) {
	char fileName[MAX_MODULE_PATH];
	Sys_DLL_GetFileName(baseName, fileName, sizeof(fileName));
	kaList<kaStr> roots;
	GetGameModuleTrustedRoots(roots);
	FindDLLInTrustedRoots(fileName, roots, outPath, updateChecksums);
}

// With fs_game "mymod" and roots A and B the order is A/mymod, B/mymod, A/basevlq, B/basevlq, A,
// B. Origin records which stage matched: 1 for the mod folder, 2 for the base folder, 3 for the
// root itself.
void kaFileSystemLocal::FindDLLInTrustedRoots(const char *fileName, const kaList<kaStr> &trustedRoots,
                                              char outPath[256], bool updateChecksums) {
	outPath[0] = '\0';
	// Zeroes the record on every failed exit, so values from an earlier module cannot be taken for
	// this one.
	const auto clearRecord = [&] {
		if (updateChecksums) {
			gameModuleChecksum = 0;
			gameModulePakChecksum = 0;
			gameModuleOrigin = 0;
		}
	};

	kaStr requestedDir(fs_game.GetString());
	if (requestedDir.IsEmpty() || kaStr::Icmp(requestedDir.c_str(), "tzxbase") == 0) {
		requestedDir = BASE_MODULE_DIR;
	}
	if (!kaGameDirPolicy::IsPortableDirectoryName(requestedDir.c_str())) {
		common->Warning("Refusing game module lookup for unsafe fs_game '%s'", requestedDir.c_str());
		clearRecord();
		return;
	}
	const bool requestedIsBase = kaStr::Icmp(requestedDir.c_str(), BASE_MODULE_DIR) == 0;

	// A folder that is empty or relative would resolve against the working directory, which anyone
	// who can place a file there controls.
	kaList<kaStr> roots;
	kaStr rootText;
	for (const kaStr &root : trustedRoots) {
		if (root.IsEmpty() || root[0] != '/') {
			continue;
		}
		roots.Append(root);
		if (!rootText.IsEmpty()) {
			rootText += " | ";
		}
		rootText += root;
	}

	kaStr attempted;
	kaStr foundPath;
	kaFile *found = nullptr;
	int origin = 0;
	// Stops at the first match and leaves that file open in found, because the checksum is read
	// from it later.
	const auto tryFolders = [&](const char *dir, int originIfFound) {
		for (int i = 0; i < roots.Num() && found == nullptr; i++) {
			kaStr candidate;
			FS_AppendGameModuleSearchPath(candidate, roots[i], dir, fileName);
			FS_AppendGameModuleSearchPath(attempted, roots[i], dir, fileName);
			// The caller loads the path it is given: one that does not fit would name another file.
			if (fileName[0] == '\0' || candidate.Length() >= MAX_MODULE_PATH) {
				// The path is already in attempted, so the failure message lists skipped
				// candidates too. The limit leaves room for the terminator: 255 characters fit,
				// 256 do not.
				continue;
			}
			kaFile *file = OpenExplicitFileRead(candidate.c_str());
			if (file == nullptr) {
				continue;
			}
			// A case-folded match opened a file the path as written does not name; the loader needs
			// the real spelling.
			kaStr path(file->GetFullPath());
			if (!IsRegularFile(path.c_str())) {
				kaStr resolved;
				if (!ResolveCaseInsensitiveOSPath(path.c_str(), resolved, true) || !IsRegularFile(resolved.c_str()) ||
				    resolved.Length() >= MAX_MODULE_PATH) {
					CloseFile(file);
					continue;
				}
				path = resolved;
			}
			found = file;
			foundPath = path;
			origin = originIfFound;
		}
	};

	tryFolders(requestedDir.c_str(), requestedIsBase ? 2 : 1);
	if (found == nullptr && !requestedIsBase) {
		tryFolders(BASE_MODULE_DIR, 2);
		if (found != nullptr) {
			common->DPrintf("Game DLL '%s' not found in mod directory '%s'; falling back to '%s'.\n", fileName,
			                requestedDir.c_str(), BASE_MODULE_DIR);
		}
	}
	if (found == nullptr) {
		tryFolders(nullptr, 3);
	}

	if (found == nullptr) {
		clearRecord();
		common->Printf("Game module search failed: binary='%s' requestedGameDir='%s' trustedRoots='%s' "
		               "attemptedPaths='%s'\n",
		               fileName, requestedDir.c_str(), rootText.c_str(), attempted.c_str());
		return;
	}
	// Must run before CloseFile, since the checksum reads through the open handle. The pak field
	// gets a fixed token, as the module comes from a plain folder and not from an archive.
	if (updateChecksums) {
		gameModuleChecksum = GetFileChecksum(found);
		gameModuleOrigin = origin;
		gameModulePakChecksum = TRUSTED_GAME_CODE_TOKEN;
	}
	kaStr::Copynz(outPath, foundPath.c_str(), MAX_MODULE_PATH);
	CloseFile(found);
}
