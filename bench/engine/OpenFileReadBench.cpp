// Opening a file by its relative name through a player-sized search chain (8 loose game folders,
// each followed by 5 archives of 200 members), for a loose hit, an archive hit behind every
// folder and a miss, beside what the same lookups come down to: open of the one loose file, stat
// of the path in each loose folder, and for the archive hit a hash-map lookup of the member plus
// opening it. The default setting resolves letter case, answered from each folder's kept listing
// after one stat of the folder; the variants without it show the walk itself.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "BenchCheck.h"
#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "lib/Lib.h"
#include "platform/Sys.h"

namespace {

const int numFolders = 8;
const int paksPerFolder = 5;
const int membersPerPak = 200;

const char *const looseHit = "maps/loose.map";
const char *const pakHit = "textures/last/item_0199.tga"; // only in the very last archive
const char *const miss = "maps/nowhere.map";

struct ChainFixture {
	std::string root;
	std::vector<std::string> folders; // OS path of each loose game folder
	kaFileSystemLocal fs;
	bool ready = false;

	ChainFixture() {
		BenchStartLibrary();
		cmdSystem->Init();
		cvarSystem->Init();
		kaLib::cvarSystem = cvarSystem;
		kaCVar::RegisterStaticVars();

		root = "/tmp/velmor-openbench-" + std::to_string(getpid());
		const std::string script = root + "/make.py";
		std::filesystem::create_directories(root);
		std::ofstream(script) << "import sys, zipfile\n"
		                         "root, folders, paks, members = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), "
		                         "int(sys.argv[4])\n"
		                         "for f in range(folders):\n"
		                         "    for p in range(paks):\n"
		                         "        last = f == folders - 1 and p == paks - 1\n"
		                         "        z = zipfile.ZipFile('%s/root%d/base/pak%03d.pk4' % (root, f, p), 'w', "
		                         "zipfile.ZIP_DEFLATED)\n"
		                         "        for m in range(members):\n"
		                         "            folder = 'textures/last' if last else 'textures/p%d_%d' % (f, p)\n"
		                         "            z.writestr('%s/item_%04d.tga' % (folder, m), 'member %d' % m)\n"
		                         "        z.close()\n";
		for (int f = 0; f < numFolders; f++) {
			folders.push_back(root + "/root" + std::to_string(f) + "/base");
			std::filesystem::create_directories(folders.back() + "/maps");
		}
		std::ofstream(folders.back() + "/" + looseHit) << "loose";
		const std::string command = "/usr/bin/python3 " + script + " " + root + " " + std::to_string(numFolders) +
		                            " " + std::to_string(paksPerFolder) + " " + std::to_string(membersPerPak);
		if (std::system(command.c_str()) != 0) {
			return;
		}
		// Each folder directly followed by its archives, as start-up mounts them.
		for (int f = 0; f < numFolders; f++) {
			searchNode_t *node = new searchNode_t;
			node->dir = new directory_t;
			node->dir->path = (root + "/root" + std::to_string(f)).c_str();
			node->dir->gameDir = "base";
			fs.AppendSearchNode(node);
			for (int p = 0; p < paksPerFolder; p++) {
				char name[32];
				std::snprintf(name, sizeof(name), "/pak%03d.pk4", p);
				pack_t *pak = fs.LoadZipFile((folders[f] + name).c_str());
				if (pak == nullptr) {
					return;
				}
				searchNode_t *pakNode = new searchNode_t;
				pakNode->pack = pak;
				fs.AppendSearchNode(pakNode);
			}
		}
		// Installed data is older than the moments after a change in which a folder's listing is
		// not trusted to stay valid.
		std::this_thread::sleep_for(std::chrono::nanoseconds(kaFolderListingCache::RACY_MARGIN_NS) +
		                            std::chrono::milliseconds(200));
		ready = true;
	}

	~ChainFixture() {
		fs.ClearSearchChain();
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}
};

ChainFixture &Get() {
	static ChainFixture fixture;
	return fixture;
}

// What the fixture wrote at a path: the loose map's word, or the member's name and number.
std::string Written(const char *path) {
	return std::string(path) == looseHit ? "loose" : std::string(path) == pakHit ? "member 199" : "";
}

// The whole file, or nothing for none.
std::string Contents(kaFile *file) {
	std::string text;
	if (file != nullptr && file->Length() > 0) {
		text.resize(static_cast<size_t>(file->Length()));
		if (file->Read(text.data(), file->Length()) != file->Length()) {
			text.clear();
		}
	}
	return text;
}

void OpenThroughChain(benchmark::State &state, const char *path, bool expectFound) {
	ChainFixture &f = Get();
	if (!f.ready) {
		state.SkipWithError("the search chain could not be built");
		return;
	}
	{
		// Once untimed: found or missed as the fixture has it, and holding what was written there.
		kaFile *file = f.fs.OpenFileRead(path, false);
		const bool right = (file != nullptr) == expectFound && (!expectFound || Contents(file) == Written(path));
		f.fs.CloseFile(file);
		if (!BenchRequire(state, right, "the lookup found the wrong file or none")) {
			return;
		}
	}
	for (auto _ : state) {
		kaFile *file = f.fs.OpenFileRead(path, false);
		if ((file != nullptr) != expectFound) {
			state.SkipWithError("unexpected lookup result");
			break;
		}
		f.fs.CloseFile(file);
	}
}

void BM_OpenFileRead_LooseHit(benchmark::State &state) {
	OpenThroughChain(state, looseHit, true);
}
BENCHMARK(BM_OpenFileRead_LooseHit);

void BM_OpenFileRead_PakHit(benchmark::State &state) {
	OpenThroughChain(state, pakHit, true);
}
BENCHMARK(BM_OpenFileRead_PakHit);

void BM_OpenFileRead_Miss(benchmark::State &state) {
	OpenThroughChain(state, miss, false);
}
BENCHMARK(BM_OpenFileRead_Miss);

// The chain walk alone: without the per-segment case resolution of failed opens.
void BM_OpenFileRead_MissNoCaseResolution(benchmark::State &state) {
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	OpenThroughChain(state, miss, false);
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(true);
}
BENCHMARK(BM_OpenFileRead_MissNoCaseResolution);

void BM_OpenFileRead_PakHitNoCaseResolution(benchmark::State &state) {
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	OpenThroughChain(state, pakHit, true);
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(true);
}
BENCHMARK(BM_OpenFileRead_PakHitNoCaseResolution);

// The same miss with the case resolution off and the loose-directory cache of a level load on.
void BM_OpenFileRead_MissLevelLoadCache(benchmark::State &state) {
	ChainFixture &f = Get();
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	f.fs.SetLooseDirectoryCacheActive(true);
	OpenThroughChain(state, "models/nowhere/x.md5mesh", false);
	f.fs.SetLooseDirectoryCacheActive(false);
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(true);
}
BENCHMARK(BM_OpenFileRead_MissLevelLoadCache);

// Baseline of a loose hit: one open and close of the OS path.
void BM_PlainOpen_LooseHit(benchmark::State &state) {
	ChainFixture &f = Get();
	const std::string path = f.folders.back() + "/" + looseHit;
	{
		char text[16] = {};
		const int fd = open(path.c_str(), O_RDONLY);
		const bool right = fd >= 0 && read(fd, text, sizeof(text)) == 5 && std::string(text) == Written(looseHit);
		if (fd >= 0) {
			close(fd);
		}
		if (!BenchRequire(state, right, "the loose file does not hold what was written")) {
			return;
		}
	}
	for (auto _ : state) {
		const int fd = open(path.c_str(), O_RDONLY);
		if (fd < 0) {
			state.SkipWithError("open failed");
			break;
		}
		close(fd);
	}
}
BENCHMARK(BM_PlainOpen_LooseHit);

// Baseline of an archive hit: the member found in one hash map over every archive, then opened.
void BM_MapLookupAndMemberRead_PakHit(benchmark::State &state) {
	ChainFixture &f = Get();
	if (!f.ready) {
		state.SkipWithError("the search chain could not be built");
		return;
	}
	std::unordered_map<std::string, std::pair<pack_t *, fileInPack_s *>> members;
	for (const searchNode_t *node = f.fs.GetSearchChain(); node != nullptr; node = node->next) {
		if (node->pack == nullptr) {
			continue;
		}
		for (int i = 0; i < node->pack->numFiles; i++) {
			members.emplace(node->pack->members[i].name.c_str(), std::make_pair(node->pack, &node->pack->members[i]));
		}
	}
	const std::string wanted(pakHit);
	{
		auto it = members.find(wanted);
		kaFile *file = it != members.end() ? f.fs.ReadFileFromZip(it->second.first, it->second.second, pakHit) : nullptr;
		const bool right = Contents(file) == Written(pakHit);
		delete file;
		if (!BenchRequire(state, right, "the member does not hold what was written")) {
			return;
		}
	}
	for (auto _ : state) {
		auto it = members.find(wanted);
		kaFile *file = it != members.end() ? f.fs.ReadFileFromZip(it->second.first, it->second.second, pakHit) : nullptr;
		if (file == nullptr) {
			state.SkipWithError("the member did not open");
			break;
		}
		delete file;
	}
}
BENCHMARK(BM_MapLookupAndMemberRead_PakHit);

// Baseline of a miss: one failed stat in each loose folder.
void BM_PlainStat_Miss(benchmark::State &state) {
	ChainFixture &f = Get();
	std::vector<std::string> paths;
	for (const std::string &folder : f.folders) {
		paths.push_back(folder + "/" + miss);
	}
	{
		// None of the misses exists, where the loose hit beside them does.
		struct stat st;
		bool right = stat((f.folders.back() + "/" + looseHit).c_str(), &st) == 0;
		for (const std::string &p : paths) {
			right = right && stat(p.c_str(), &st) != 0;
		}
		if (!BenchRequire(state, right, "the stats do not see the folders as written")) {
			return;
		}
	}
	for (auto _ : state) {
		int found = 0;
		for (const std::string &p : paths) {
			struct stat st;
			found += stat(p.c_str(), &st) == 0;
		}
		benchmark::DoNotOptimize(found);
		if (found != 0) {
			state.SkipWithError("the missing file exists");
			break;
		}
	}
}
BENCHMARK(BM_PlainStat_Miss);

} // namespace
