// Start-up's runtime-pack validation over a 300 MB core pack: every pack hashed (no verified-packs
// file) beside the same packs accepted from the file's records, which costs a stat per pack; and the
// whole-file MD5 the hashing runs on beside the md5sum command on the same file.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchArchive.h"
#include "engine/files/FileSystemLocal.h"
#include "lib/hash/MD5.h"

namespace {

// Builds a game tree in a temporary directory, hashes its packs and starts the real file system on
// it. An early return from the constructor leaves ready false but still yields a complete object,
// so the destructor removes whatever was written.
struct PackFixture {
	std::string root;
	std::string pak0;
	char digests[3][33] = {};
	velMorPackTableEntry_s runtime[3] = {};
	officialPk4_s official[1] = {{nullptr, 0, false, false}};
	velMorContentPackTables_s tables{};
	bool ready = false;

	PackFixture() {
		BenchStartConsole();
		// The process id keeps two runs at the same time out of each other's directory.
		root = "/tmp/velmor-packbench-" + std::to_string(getpid());
		pak0 = root + "/root/basevlq/pak0.pk4";
		const std::string script = root + "/make.py";
		// The script's zipfile and open calls do not create parent directories, so both pack
		// folders must exist before it runs.
		std::filesystem::create_directories(root + "/root/tzbase");
		std::filesystem::create_directories(root + "/root/basevlq");
		// If the script cannot be written, python exits with an error for want of it, and the
		// status check below catches that too.
		if (FILE *f = std::fopen(script.c_str(), "w")) {
			// The members are stored uncompressed and filled with random bytes: 30 members of 10
			// << 20 bytes make pak0 a little over 314,572,800 bytes, with other contents in every
			// run.
			std::fputs("import os, sys, zipfile\n"
			           "root = sys.argv[1]\n"
			           "def pak(path, members):\n"
			           "    with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:\n"
			           "        for name, data in members:\n"
			           "            z.writestr(name, data)\n"
			           "pak(root + '/tzbase/pak001.pk4', [('a.txt', b'a')])\n"
			           "big = [('default.cfg', b'bind x y')]\n"
			           "big += [('data/%02d.bin' % i, os.urandom(10 << 20)) for i in range(30)]\n"
			           "pak(root + '/basevlq/pak0.pk4', big)\n"
			           "pak(root + '/basevlq/pak1.pk4', [('lightgrids/a.txt', b'1')])\n"
			           "pak(root + '/basevlq/pak2.pk4', [('guis/b.txt', b'2')])\n"
			           "open(root + '/basevlq/mod.json', 'w').write('{\"name\": \"velMor\", \"version\": \"0.15.0\", "
			           "\"releaseDate\": \"2026-11-22\", \"website\": \"https://velmor.invalid/\", "
			           "\"author\": \"The velMor developers\", \"requiredvelMorVersion\": \"0.15.0\"}')\n",
			           f);
			std::fclose(f);
		}
		const std::string command = "/usr/bin/python3 '" + script + "' '" + root + "/root'";
		if (std::system(command.c_str()) != 0) {
			std::fprintf(stderr, "could not write the packs under %s\n", root.c_str());
			return;
		}
		const char *names[3] = {"pak0.pk4", "pak1.pk4", "pak2.pk4"};
		for (int i = 0; i < 3; i++) {
			// pak0's random contents rule out a fixed digest, so the table is filled from the
			// files just written.
			if (!MD5_FileChecksum((root + "/root/basevlq/" + names[i]).c_str(), digests[i])) {
				return;
			}
			runtime[i] = {names[i], digests[i], i != 0, "", "pack"};
		}
		// The tables are built on this object's arrays and passed by address, so the fixture has
		// to stay in place while they are in use; the static in Fixture() keeps it until exit.
		tables = {runtime, 3, official};
		FS_SetContentPackTables(&tables);
		// Both paths are set before Init, so the file system starts on this tree. The save path
		// lies under root as well, so the destructor clears it too.
		kaFileSystemLocal::fs_basepath.SetString((root + "/root").c_str());
		kaFileSystemLocal::fs_savepath.SetString((root + "/save").c_str());
		fileSystemLocal.Init();
		ready = true;
	}

	~PackFixture() {
		// With an error code remove_all reports a failed removal instead of throwing, and a throw
		// from a destructor would end the program.
		std::error_code ignored;
		std::filesystem::remove_all(root, ignored);
	}
};

PackFixture &Fixture() {
	// Built on the first call, outside any timed loop, and shared by all four benchmarks. A failed
	// build is not tried again.
	static PackFixture fixture;
	return fixture;
}

void Validate(benchmark::State &state, bool cache) {
	PackFixture &fixture = Fixture();
	if (!fixture.ready) {
		state.SkipWithError("no fixture");
		return;
	}
	// Both benchmarks share one file system, so the mode is set on each run, ahead of the untimed
	// call below.
	kaFileSystemLocal::fs_cacheVerifiedPaks.SetBool(cache);
	kaStr problems;
	bool onlyClient = true;
	// Records the packs once, as a first start does; they are the official ones.
	if (!BenchRequire(state, fileSystemLocal.ValidateVelmorPaks(problems, onlyClient), "the packs did not validate")) {
		return;
	}
	for (auto _ : state) {
		const bool ok = fileSystemLocal.ValidateVelmorPaks(problems, onlyClient);
		benchmark::DoNotOptimize(ok);
		if (!ok) {
			state.SkipWithError(problems.c_str());
			// SkipWithError does not leave the loop by itself.
			break;
		}
	}
}

void BM_ValidatePaks_VerifiedFile(benchmark::State &state) {
	Validate(state, true);
}
BENCHMARK(BM_ValidatePaks_VerifiedFile)->Unit(benchmark::kMillisecond);

void BM_ValidatePaks_HashEveryPack(benchmark::State &state) {
	Validate(state, false);
}
BENCHMARK(BM_ValidatePaks_HashEveryPack)->Unit(benchmark::kMillisecond);

// Both digests of the first pack, ours and md5sum's, in lower-case hex.
bool SameDigest(const PackFixture &fixture) {
	char ours[33] = {};
	if (!fixture.ready || !MD5_FileChecksum(fixture.pak0.c_str(), ours)) {
		return false;
	}
	FILE *pipe = popen(("md5sum '" + fixture.pak0 + "'").c_str(), "r");
	if (pipe == nullptr) {
		return false;
	}
	char theirs[64] = {};
	// The line starts with 32 hex digits, so a long path cut off at 63 characters does no harm.
	const bool read = std::fgets(theirs, sizeof(theirs), pipe) != nullptr;
	pclose(pipe);
	kaStr lower(ours);
	lower.ToLower();
	// Had md5sum printed less than a digest, the zeros left in the buffer would make the
	// comparison fail.
	return read && std::string(theirs, 32) == lower.c_str();
}

void BM_FileMD5_MD5FileChecksum(benchmark::State &state) {
	PackFixture &fixture = Fixture();
	if (!BenchRequire(state, SameDigest(fixture), "our digest is not md5sum's")) {
		return;
	}
	char digest[33];
	for (auto _ : state) {
		MD5_FileChecksum(fixture.pak0.c_str(), digest);
		benchmark::DoNotOptimize(digest);
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(fixture.pak0)));
}
BENCHMARK(BM_FileMD5_MD5FileChecksum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileMD5_Md5sumCommand(benchmark::State &state) {
	PackFixture &fixture = Fixture();
	const std::string command = "md5sum '" + fixture.pak0 + "' > /dev/null";
	// SameDigest is false when the fixture is not ready, and the command is then not run.
	if (!BenchRequire(state, SameDigest(fixture) && std::system(command.c_str()) == 0, "md5sum's digest is not ours")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(std::system(command.c_str()));
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(fixture.pak0)));
}
// The command's work is done in a child process, which this process's CPU time leaves out, so wall
// time is used here and, to compare like with like, for our own hash.
BENCHMARK(BM_FileMD5_Md5sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
