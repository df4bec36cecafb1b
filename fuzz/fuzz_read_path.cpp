// Names that maps, scripts, the console and peers ask the file system to read. The first byte
// picks the settings (case-insensitive host resolution, pure restrictions); the rest up to a zero
// byte is the name, and what follows a zero byte a second name to compare it with. Whatever the
// name, a read may only open a file inside the game folder, and the OS paths built from it stay
// below their root.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "FuzzSupport.h"
#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"

namespace {

struct Tree {
	std::string top;    // holds the root and a file beside it that no read may reach
	std::string root;   // the base path
	std::string inside; // canonical game folder, with a trailing '/'
};

void RemoveTree() {
	const std::string top = "/tmp/velmor-fuzz-read-" + std::to_string(getpid());
	std::error_code ignored;
	std::filesystem::remove_all(top, ignored);
}

Tree MakeTree() {
	Tree t;
	t.top = "/tmp/velmor-fuzz-read-" + std::to_string(getpid());
	t.root = t.top + "/root";
	for (const char *file : {"root/base/default.cfg", "root/base/maps/Golden.map", "root/base/guis/assets/splash/addon/a.tga",
	                         "root/base/savegames/s.save", "root/other/x.cfg", "secret.cfg"}) {
		const std::filesystem::path path = t.top + "/" + file;
		std::filesystem::create_directories(path.parent_path());
		std::ofstream(path) << "data";
	}
	t.inside = std::filesystem::canonical(t.root + "/base").string() + "/";
	std::atexit(RemoveTree);
	return t;
}

bool Inside(const std::string &path, const std::string &prefix) {
	return path.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static kaFileSystemLocal *fs = nullptr;
	static Tree tree;
	if (fs == nullptr) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		tree = MakeTree();
		fs = new kaFileSystemLocal();
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = tree.root.c_str();
		node->dir->gameDir = "base";
		fs->AppendSearchNode(node);
		fs->SetActiveGameDir("base");
	}
	kaLib::common = &fuzzCommon;
	if (size == 0) {
		return 0;
	}
	const uint8_t flags = data[0];
	const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
	const char *name = input.c_str();
	const size_t zero = input.find('\0');
	const char *other = zero != std::string::npos ? input.c_str() + zero + 1 : "";
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool((flags & 1) != 0);
	kaFileSystemLocal::fs_restrict.SetBool((flags & 2) != 0);

	// Comparing names is symmetric, and a name equals itself.
	if (fs->FilenameCompare(name, other) != fs->FilenameCompare(other, name) || fs->FilenameCompare(name, name)) {
		__builtin_trap();
	}
	if (kaFileSystemLocal::FileAllowedFromDir(name) != kaFileSystemLocal::FileAllowedFromDir(name)) {
		__builtin_trap();
	}
	kaStr separated(name);
	kaFileSystemLocal::ReplaceSeparators(separated, '/');
	if (separated.Find('\\') >= 0 || separated.Length() != static_cast<int>(std::strlen(name))) {
		__builtin_trap();
	}

	Guarded([&] {
		const std::string built = fs->BuildOSPath(tree.root.c_str(), "base", name);
		if (!Inside(built, tree.root + "/base")) {
			__builtin_trap();
		}
		fs->OSPathToRelativePath(built.c_str());
		fs->RelativePathToOSPath(name, "fs_basepath");
		kaStr resolved;
		fs->ResolveCaseInsensitiveOSPath(built.c_str(), resolved, (flags & 4) != 0);
	});

	Guarded([&] {
		std::unique_ptr<kaFile> f(fs->OpenFileRead(name, false));
		if (f == nullptr) {
			return;
		}
		std::error_code error;
		const std::string opened = std::filesystem::canonical(f->GetFullPath(), error).string();
		if (error || !Inside(opened, tree.inside)) {
			__builtin_trap();
		}
	});
	return 0;
}
