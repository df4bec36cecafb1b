/*
 * Finds the folder that holds the retail game when it has to be discovered. Paths from the
 * environment, Steam library files and usual install places are gathered into lists without
 * duplicates, and the lists are then probed in order until one holds the first retail archive.
 * List order is therefore priority, and the output root is written on success alone. A separate
 * diagnostic prints the configured roots and the pk4 files found under them.
 */
#include "engine/files/FileSystemLocal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/common/Common.h"

namespace {

const char *const BASE_GAME_DIR = "tzbase";
const char *const RUNTIME_GAME_DIR = "basevlq";
const char *const FIRST_RETAIL_PAK = "pak001.pk4";
const char *const STEAM_GAME_FOLDER = "Tharn 4";
const char *const STEAM_FLATPAK_ID = "com.valvesoftware.Steam";

// Paths come from Windows-style library files and hand-written settings alike, so separators are
// made uniform before anything is compared or joined.
kaStr NormalisePath(const char *path) {
	kaStr result(path != nullptr ? path : "");
	result.Replace("\\\\", "\\");
	result.ReplaceChar('\\', '/');
	result.StripTrailing('/');
	return result;
}

kaStr JoinPath(const char *base, std::initializer_list<const char *> parts) {
	kaStr result(base);
	for (const char *part : parts) {
		result.AppendPath(part);
	}
	return result;
}

// An empty variable counts as unset, so callers need to test for null alone.
const char *EnvValue(const char *name) {
	const char *value = std::getenv(name);
	return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Adds a library root and the game's install folder inside it.
void AddSteamLibrary(const char *library, kaList<kaStr> &probeRoots, kaList<kaStr> &candidates) {
	FS_AddUniquePath(probeRoots, library);
	FS_AddUniquePath(candidates, JoinPath(library, {"steamapps", "common", STEAM_GAME_FOLDER}).c_str());
}

} // namespace

// Entries are stored normalised, and the first one added keeps its place, which matters because
// candidates are tried in list order. Null, empty and "/" add nothing.
void FS_AddUniquePath(kaList<kaStr> &list, const char *path) {
	const kaStr normalised = NormalisePath(path);
	if (normalised.IsEmpty()) {
		return;
	}
	for (int i = 0; i < list.Num(); i++) {
		if (NormalisePath(list[i].c_str()).IcmpPath(normalised.c_str()) == 0) {
			return;
		}
	}
	list.Append(normalised);
}

void FS_AppendEnvPathList(kaList<kaStr> &list, const char *name) {
	const char *value = name != nullptr ? EnvValue(name) : nullptr;
	if (value == nullptr) {
		return;
	}
	const char *start = value;
	// The loop has no end test, so that the terminator closes the last piece just as a separator
	// does. "/a:/b;/c" gives three pieces; "/a::/b" gives two, as the empty one fails s > start.
	for (const char *s = value;; s++) {
		if (*s != ':' && *s != ';' && *s != '\0') {
			continue;
		}
		if (s > start) {
			kaStr piece;
			piece.Append(start, static_cast<int>(s - start));
			// Blanks are stripped before quotes, so a quoted path with a space in front of it
			// still loses its quotes.
			for (char c : {' ', '\t', '"'}) {
				piece.StripLeading(c);
				piece.StripTrailing(c);
			}
			FS_AddUniquePath(list, piece.c_str());
		}
		if (*s == '\0') {
			break;
		}
		start = s + 1;
	}
}

void FS_AppendSteamLibrariesFromVdf(const char *steamRoot, kaList<kaStr> &list) {
	if (steamRoot == nullptr || steamRoot[0] == '\0') {
		return;
	}
	const kaStr fileName = JoinPath(steamRoot, {"steamapps", "libraryfolders.vdf"});
	FILE *f = std::fopen(fileName.c_str(), "rb");
	if (f == nullptr) {
		return;
	}
	static const int MAX_LINE = 4096;
	static const int MAX_STRING = 2047;
	char line[MAX_LINE];
	while (std::fgets(line, sizeof(line), f) != nullptr) {
		kaStr strings[2];
		int count = 0;
		// Takes the first two quoted strings of the line as key and value. Braces and section
		// names yield fewer than two and are skipped below.
		for (const char *s = line; count < 2;) {
			const char *open = std::strchr(s, '"');
			if (open == nullptr) {
				break;
			}
			const char *close = std::strchr(open + 1, '"');
			if (close == nullptr) {
				break;
			}
			const int length = static_cast<int>(close - open - 1);
			// A longer string is cut to 2047 characters, but the scan still resumes after its
			// closing quote.
			strings[count++].Append(open + 1, length < MAX_STRING ? length : MAX_STRING);
			s = close + 1;
		}
		if (count < 2) {
			continue;
		}
		const kaStr value = NormalisePath(strings[1].c_str());
		if (strings[0].Icmp("path") == 0) {
			FS_AddUniquePath(list, value.c_str());
		} else if (strings[0].IsNumeric() && std::strpbrk(value.c_str(), "/\\:") != nullptr) {
			FS_AddUniquePath(list, value.c_str());
		}
	}
	std::fclose(f);
}

bool FS_HasGameFilesAtGameDirPath(const char *gameDir) {
	if (gameDir == nullptr || gameDir[0] == '\0') {
		return false;
	}
	// Being able to open this one archive for reading is the whole test; neither its contents nor
	// the other archives are looked at.
	const kaStr pakPath = JoinPath(gameDir, {FIRST_RETAIL_PAK});
	FILE *f = std::fopen(pakPath.c_str(), "rb");
	if (f == nullptr) {
		return false;
	}
	std::fclose(f);
	return true;
}

// Leaves root untouched on failure, so one variable can be passed along a whole list of
// candidates.
bool FS_TryResolveBasePathCandidate(const char *candidate, kaStr &root) {
	if (candidate == nullptr || candidate[0] == '\0') {
		return false;
	}
	const kaStr path = NormalisePath(candidate);
	if (path.IsEmpty()) {
		return false;
	}
	if (FS_HasGameFilesAtGameDirPath(JoinPath(path.c_str(), {BASE_GAME_DIR}).c_str())) {
		root = path;
		return true;
	}
	// The user may name the game folder itself rather than the install root above it.
	if (FS_HasGameFilesAtGameDirPath(path.c_str())) {
		// For "/games/Tharn 4/tzbase" the last slash splits off "/games/Tharn 4" as root. With
		// "/tzbase" the slash is at 0, there is no parent to name, and the candidate fails.
		const int slash = path.Last('/');
		kaStr parent = slash > 0 ? path.Mid(0, slash) : kaStr();
		parent.StripTrailing('/');
		if (!parent.IsEmpty()) {
			root = parent;
			return true;
		}
	}
	return false;
}

bool FS_FindFirstValidInstallPath(const kaList<kaStr> &candidates, kaStr &root) {
	for (int i = 0; i < candidates.Num(); i++) {
		if (FS_TryResolveBasePathCandidate(candidates[i].c_str(), root)) {
			return true;
		}
	}
	return false;
}

void FS_LogPathList(const char *title, const kaList<kaStr> &list) {
	if (common == nullptr) {
		return;
	}
	common->Printf("%s (%d):\n", title, list.Num());
	for (int i = 0; i < list.Num(); i++) {
		common->Printf("  %s\n", list[i].c_str());
	}
}

// Tries the working directory before anything else, environment variables included. After that the
// order is: install paths named in the environment, explicitly named libraries, libraries found
// through Steam roots, and last the GOG folders. Moving one of the append calls changes which
// install wins when several exist.
bool FS_DiscoverInstallRoot(kaStr &root) {
	char cwd[255];
	if (getcwd(cwd, sizeof(cwd)) != nullptr && FS_TryResolveBasePathCandidate(cwd, root)) {
		return true;
	}

	kaList<kaStr> discoveryRoots;
	kaList<kaStr> explicitLibraries;
	kaList<kaStr> probeRoots;
	kaList<kaStr> candidates;

	FS_AppendEnvPathList(candidates, "VELMOR_THARN4_PATH");
	FS_AppendEnvPathList(candidates, "VELMOR_THARN4_ROOT");
	FS_AppendEnvPathList(discoveryRoots, "VELMOR_STEAM_ROOT");
	FS_AppendEnvPathList(discoveryRoots, "VELMOR_STEAM_ROOTS");
	FS_AppendEnvPathList(discoveryRoots, "STEAM_COMPAT_CLIENT_INSTALL_PATH");
	FS_AppendEnvPathList(explicitLibraries, "VELMOR_STEAM_LIBRARY");
	FS_AppendEnvPathList(explicitLibraries, "VELMOR_STEAM_LIBRARIES");
	if (const char *dataHome = EnvValue("XDG_DATA_HOME")) {
		FS_AddUniquePath(discoveryRoots, JoinPath(dataHome, {"Steam"}).c_str());
	}
	const char *home = EnvValue("HOME");
	if (home != nullptr) {
		FS_AddUniquePath(discoveryRoots, JoinPath(home, {".steam", "steam"}).c_str());
		FS_AddUniquePath(discoveryRoots, JoinPath(home, {".steam", "root"}).c_str());
		FS_AddUniquePath(discoveryRoots, JoinPath(home, {".local", "share", "Steam"}).c_str());
		FS_AddUniquePath(discoveryRoots,
		                 JoinPath(home, {".var", "app", STEAM_FLATPAK_ID, ".local", "share", "Steam"}).c_str());
	}
	for (int i = 0; i < explicitLibraries.Num(); i++) {
		AddSteamLibrary(explicitLibraries[i].c_str(), probeRoots, candidates);
	}
	// A Steam root is itself a library, so it heads its own list even when the library file cannot
	// be read. If that file names the root again, the unique add drops the repeat.
	for (int i = 0; i < discoveryRoots.Num(); i++) {
		kaList<kaStr> libraries;
		FS_AddUniquePath(libraries, discoveryRoots[i].c_str());
		FS_AppendSteamLibrariesFromVdf(discoveryRoots[i].c_str(), libraries);
		for (int j = 0; j < libraries.Num(); j++) {
			AddSteamLibrary(libraries[j].c_str(), probeRoots, candidates);
		}
	}

	// These lists are printed before probing, so the log shows what was considered even when
	// nothing is found. probeRoots serves this output alone; the search uses candidates.
	FS_LogPathList("Steam install discovery roots", discoveryRoots);
	FS_LogPathList("Steam explicit library roots", explicitLibraries);
	FS_LogPathList("Steam library roots to probe", probeRoots);
	FS_LogPathList("Steam Tharn 4 install candidates", candidates);

	if (FS_FindFirstValidInstallPath(candidates, root)) {
		return true;
	}

	// The Steam candidates have all failed by now, and clearing them avoids a second probe.
	candidates.Clear();
	if (home != nullptr) {
		FS_AddUniquePath(candidates, JoinPath(home, {"GOG Games", STEAM_GAME_FOLDER}).c_str());
		FS_AddUniquePath(candidates, JoinPath(home, {"Games", "GOG Games", STEAM_GAME_FOLDER}).c_str());
	}
	return FS_FindFirstValidInstallPath(candidates, root);
}

void kaFileSystemLocal::PrintContentSearchDiagnostics() {
	common->Printf("----- content search diagnostics -----\n");
	common->Printf("fs_game      = '%s'\n", fs_game.GetString());
	common->Printf("fs_game_base = '%s'\n", fs_game_base.GetString());

	const kaCVar *roots[] = {&fs_basepath, &fs_savepath, &fs_cdpath};
	for (int r = 0; r < 3; r++) {
		const char *value = roots[r]->GetString();
		if (value[0] == '\0') {
			common->Printf("%s = <unset>\n", roots[r]->GetName());
			continue;
		}
		common->Printf("%s = '%s'\n", roots[r]->GetName(), value);
		bool listedBefore = false;
		for (int e = 0; e < r; e++) {
			listedBefore |= kaStr::Icmp(roots[e]->GetString(), value) == 0;
		}
		// Settings that share a value are each printed, but the folders below it are listed once.
		if (listedBefore) {
			continue;
		}
		for (const char *gameDir : {BASE_GAME_DIR, RUNTIME_GAME_DIR}) {
			kaStr osPath = BuildOSPath(value, gameDir, "");
			osPath.StripTrailing('/');
			osPath.StripTrailing('\\');
			kaList<kaStr> pk4s;
			// A negative result is reported as a missing directory, while 0 means the directory
			// exists without pk4 files and prints a count of 0.
			if (ListOSFiles(osPath.c_str(), ".pk4", pk4s) < 0) {
				common->Printf("   %s: directory not found (note: paths are case sensitive on Linux)\n",
				               osPath.c_str());
				continue;
			}
			common->Printf("   %s: %d pk4 file(s)\n", osPath.c_str(), pk4s.Num());
			for (int i = 0; i < pk4s.Num(); i++) {
				common->Printf("      %s\n", pk4s[i].c_str());
			}
		}
	}
	common->Printf("-------------------------------------\n");
}
