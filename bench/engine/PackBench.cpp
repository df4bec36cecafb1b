// Pk4 member lookup and member reading, each beside its baselines: the 1024-bucket name table
// against std::unordered_map and minizip's unzLocateFile; reading a large deflated member through
// the engine's archive file against zlib's uncompress of the same bytes (alone, and followed by the
// CRC-32 a member read must check) and `unzip -p`; reading
// small members, and opening and indexing the whole archive, against minizip doing the same.

#include <cstdint>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "BenchArchive.h"
#include "BenchCheck.h"
#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/common/Common.h"
#include "lib/Lib.h"
#include "platform/Sys.h"

namespace {

// The archive holds these 4000 small members plus the one large member, so the name lists have
// 4001 entries. Small members are numbered 0 to 3999, which leaves item_9999 free as a name that
// must not be found.
const int numSmallMembers = 4000;
// 8 << 20 is 8388608 bytes. The large-member benchmarks compare what they read with this exact
// size.
const int largeSize = 8 << 20;
const char *const largeName = "maps/large.bin";

// Level-data-like bytes: repetitive text with some noise, so deflate gets about 3:1.
std::vector<char> MakeLargeContent() {
	// The fixed seed gives the same content on every run, so timings of different runs compare the
	// same bytes.
	std::mt19937 rng(7);
	const char *const words[] = {"wall ", "floor ", "{\n", "}\n", "textures/base/", "0.5 ", "-128 ", "light\t"};
	std::vector<char> out;
	out.reserve(largeSize);
	// Whole words are appended, so the last pass can overshoot by a few bytes; the resize after
	// the loop cuts the content to exactly largeSize.
	while (static_cast<int>(out.size()) < largeSize) {
		const char *w = words[rng() % 8];
		out.insert(out.end(), w, w + std::strlen(w));
		// About one word in four is followed by a random byte, which breaks up the repetition that
		// deflate would otherwise exploit.
		if (rng() % 4 == 0) {
			out.push_back(static_cast<char>(rng()));
		}
	}
	out.resize(largeSize);
	return out;
}

// Shared state of the benchmarks below: one archive on disk, opened both by the engine (pak) and
// by minizip (unz), with the expected names and contents kept in memory to check against. The
// constructor leaves pak or unz null when that reader cannot open the archive, so a benchmark
// tests the handle it needs before using it.
struct Fixture {
	std::string path;
	std::vector<std::string> names;   // every member name, lower case
	std::vector<std::string> queries; // the same names in a scattered order
	std::vector<char> large;
	std::vector<unsigned char> largeZlib; // the large content as one zlib stream
	kaFileSystemLocal fs;
	pack_t *pak = nullptr;
	unzFile unz = nullptr;

	Fixture() {
		BenchStartLibrary();

		path = "/tmp/velmor-packbench-" + std::to_string(getpid()) + ".pk4";
		large = MakeLargeContent();
		zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
		if (z == nullptr) {
			std::abort();
		}
		const char *const folders[] = {"textures/base/", "models/weapons/", "sound/ambient/", "def/", "maps/"};
		const char *const extensions[] = {".tga", ".md5mesh", ".ogg", ".def", ".map"};
		for (int i = 0; i < numSmallMembers; i++) {
			char name[128];
			// Folder and extension are picked by the same remainder, so they stay paired: i = 7
			// gives 7 % 5 = 2 and the name "sound/ambient/item_0007.ogg". SmallBody depends on the
			// "item_" and the four digits that follow.
			std::snprintf(name, sizeof(name), "%sitem_%04d%s", folders[i % 5], i, extensions[i % 5]);
			names.push_back(name);
			// The number is written without padding, so member 7 holds "member 7\n". SmallBody
			// must rebuild exactly this text.
			const std::string body = "member " + std::to_string(i) + "\n";
			zipOpenNewFileInZip(z, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
			zipWriteInFileInZip(z, body.data(), static_cast<unsigned>(body.size()));
			zipCloseFileInZip(z);
		}
		names.push_back(largeName);
		zipOpenNewFileInZip(z, largeName, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
		zipWriteInFileInZip(z, large.data(), static_cast<unsigned>(large.size()));
		zipCloseFileInZip(z);
		// Closing writes the central directory at the end of the archive. Both readers find
		// members through it, so this has to come before LoadZipFile and unzOpen.
		zipClose(z, nullptr);

		// zlen goes in as the capacity of the buffer, the worst case for this input, and comes
		// back as the size really used. The second resize trims the vector to it, so
		// largeZlib.size() is the length of the stream.
		uLongf zlen = compressBound(large.size());
		largeZlib.resize(zlen);
		compress2(largeZlib.data(), &zlen, reinterpret_cast<const Bytef *>(large.data()), large.size(), Z_DEFAULT_COMPRESSION);
		largeZlib.resize(zlen);

		queries = names;
		// Scattering matters most to the linear search of minizip: its cost depends on where a
		// member sits in the directory, and the shuffle mixes near and far ones. Another fixed
		// seed keeps the order repeatable.
		std::shuffle(queries.begin(), queries.end(), std::mt19937(11));

		pak = fs.LoadZipFile(path.c_str());
		unz = unzOpen(path.c_str());
	}

	// The body runs before the members are destroyed, so fs is still alive to free the pack it
	// loaded. The archive is removed last, after both readers have let go of it.
	~Fixture() {
		fs.FreePack(pak);
		if (unz != nullptr) {
			unzClose(unz);
		}
		unlink(path.c_str());
	}
};

// The archive is built on the first call, not when the benchmarks are registered, and goes when
// the program ends. All callers get the same object, so the position inside unz is shared between
// benchmarks too.
Fixture &Get() {
	static Fixture fixture;
	return fixture;
}

// Every member (or the first `limit` of the scattered queries) is found and a name beside them
// is not.
template <class FIND>
bool FindsEveryMember(const Fixture &f, FIND find, size_t limit = SIZE_MAX) {
	// A limit below 4001 switches to the shuffled list, so a sample of 64 comes from all over the
	// archive and not just from its first entries. The default limit takes every name in written
	// order.
	const std::vector<std::string> &names = limit < f.queries.size() ? f.queries : f.names;
	for (size_t i = 0; i < names.size() && i < limit; i++) {
		if (!find(names[i])) {
			return false;
		}
	}
	// The unknown name catches a lookup that says yes to everything, and the test for an empty
	// list keeps the check from passing without having looked up anything.
	return !find("textures/base/item_9999.tga") && !f.names.empty();
}

// What the fixture wrote in a small member: its name's number.
std::string SmallBody(const std::string &name) {
	// Works for small members only, since the large member has no "item_" in its name.
	// "def/item_0008.def" yields "0008", which stoi turns into 8, dropping the zeros, and the
	// result is "member 8\n".
	const size_t at = name.find("item_");
	return "member " + std::to_string(std::stoi(name.substr(at + 5, 4))) + "\n";
}

void BM_Lookup_PackBuckets(benchmark::State &state) {
	Fixture &f = Get();
	if (f.pak == nullptr) {
		state.SkipWithError("the archive did not load");
		return;
	}
	if (!BenchRequire(state, FindsEveryMember(f, [&](const std::string &n) { return f.fs.PackHasFile(f.pak, n.c_str()); }),
	                  "the archive's lookup misses a member or finds a stranger")) {
		return;
	}
	// The index walks the scattered queries and wraps by comparison, which spares the timed loop a
	// division.
	size_t i = 0;
	int found = 0;
	for (auto _ : state) {
		found += f.fs.PackHasFile(f.pak, f.queries[i].c_str());
		i = i + 1 == f.queries.size() ? 0 : i + 1;
	}
	benchmark::DoNotOptimize(found);
	// Each lookup adds one when it succeeds, so the sum must equal the iteration count. Checking
	// it once here keeps a failure branch out of the timed loop.
	if (found != static_cast<int>(state.iterations())) {
		state.SkipWithError("a member was not found");
	}
}
BENCHMARK(BM_Lookup_PackBuckets);

void BM_Lookup_UnorderedMap(benchmark::State &state) {
	Fixture &f = Get();
	// Built before the timed loop, so the figure covers lookups and not insertion.
	std::unordered_map<std::string, int> map;
	for (size_t n = 0; n < f.names.size(); n++) {
		map.emplace(f.names[n], static_cast<int>(n));
	}
	if (!BenchRequire(state, FindsEveryMember(f, [&](const std::string &n) { return map.count(n) != 0; }),
	                  "the map misses a member or finds a stranger")) {
		return;
	}
	size_t i = 0;
	int found = 0;
	for (auto _ : state) {
		found += map.count(f.queries[i]) != 0;
		i = i + 1 == f.queries.size() ? 0 : i + 1;
	}
	benchmark::DoNotOptimize(found);
	if (found != static_cast<int>(state.iterations())) {
		state.SkipWithError("a member was not found");
	}
}
BENCHMARK(BM_Lookup_UnorderedMap);

// minizip walks the central directory from the first entry: linear in the member count.
void BM_Lookup_UnzLocateFile(benchmark::State &state) {
	Fixture &f = Get();
	if (f.unz == nullptr) {
		state.SkipWithError("minizip could not open the archive");
		return;
	}
	if (!BenchRequire(state,
	                  // Each search walks the directory: a sample of the queries keeps the check short.
	                  FindsEveryMember(
	                      f, [&](const std::string &n) { return unzLocateFile(f.unz, n.c_str(), 2) == UNZ_OK; }, 64),
	                  "minizip misses a member or finds a stranger")) {
		return;
	}
	size_t i = 0;
	int found = 0;
	for (auto _ : state) {
		// The 2 asks minizip for a comparison that ignores case. Each call starts again at the
		// first entry, so the cost of one search does not depend on where the previous one
		// stopped.
		found += unzLocateFile(f.unz, f.queries[i].c_str(), 2) == UNZ_OK;
		i = i + 1 == f.queries.size() ? 0 : i + 1;
	}
	benchmark::DoNotOptimize(found);
	if (found != static_cast<int>(state.iterations())) {
		state.SkipWithError("a member was not found");
	}
}
BENCHMARK(BM_Lookup_UnzLocateFile);

void BM_ReadLarge_FileInZip(benchmark::State &state) {
	Fixture &f = Get();
	if (f.pak == nullptr) {
		state.SkipWithError("the archive did not load");
		return;
	}
	fileInPack_s *member = nullptr;
	// The member is resolved once, outside the timing. Different names can share a bucket, so the
	// chain is walked and each name compared; FilenameCompare gives zero for a match.
	for (fileInPack_s *m = f.pak->hashTable[f.fs.HashFileName(largeName)]; m != nullptr; m = m->next) {
		if (!f.fs.FilenameCompare(m->name.c_str(), largeName)) {
			member = m;
		}
	}
	if (member == nullptr) {
		state.SkipWithError("the large member is missing");
		return;
	}
	// One output buffer serves the check and every iteration, so its allocation is not measured.
	std::vector<char> out(largeSize);
	{
		kaFile *file = f.fs.ReadFileFromZip(f.pak, member, largeName);
		// The length is tested before the contents, so a short read already fails. The caller owns
		// the file and deletes it, which does nothing for a null pointer.
		const bool same = file != nullptr && file->Read(out.data(), largeSize) == largeSize && out == f.large;
		delete file;
		if (!BenchRequire(state, same, "the large member does not read as written")) {
			return;
		}
	}
	for (auto _ : state) {
		// Opening, reading and deleting the file are all inside the timing: the figure is for a
		// complete member read, not for inflating alone.
		kaFile *file = f.fs.ReadFileFromZip(f.pak, member, largeName);
		if (file == nullptr || file->Read(out.data(), largeSize) != largeSize) {
			delete file;
			state.SkipWithError("the large member did not read");
			return;
		}
		delete file;
		benchmark::DoNotOptimize(out.data());
	}
	// Counts uncompressed bytes, as the zlib and unzip variants do, so their throughputs can be
	// compared directly.
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(largeSize));
}
BENCHMARK(BM_ReadLarge_FileInZip)->Unit(benchmark::kMillisecond);

// zlib alone, and with the CRC-32 that a member read must also check.
void ReadLargeWithZlib(benchmark::State &state, bool withCrc) {
	Fixture &f = Get();
	std::vector<char> out(largeSize);
	{
		uLongf len = largeSize;
		const bool same =
		    uncompress(reinterpret_cast<Bytef *>(out.data()), &len, f.largeZlib.data(), f.largeZlib.size()) == Z_OK &&
		    len == uLongf(largeSize) && out == f.large;
		if (!BenchRequire(state, same, "zlib does not inflate the large content as written")) {
			return;
		}
	}
	for (auto _ : state) {
		// uncompress takes len as the room in the output and overwrites it with the size produced,
		// so it is set again for each iteration.
		uLongf len = largeSize;
		if (uncompress(reinterpret_cast<Bytef *>(out.data()), &len, f.largeZlib.data(), f.largeZlib.size()) != Z_OK) {
			state.SkipWithError("uncompress failed");
			return;
		}
		// The checksum is a second pass over the inflated bytes. Its result goes to DoNotOptimize
		// because nothing else uses it and the compiler could otherwise drop the work.
		if (withCrc) {
			benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef *>(out.data()), static_cast<uInt>(len)));
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(largeSize));
}

void BM_ReadLarge_ZlibUncompress(benchmark::State &state) {
	ReadLargeWithZlib(state, false);
}
BENCHMARK(BM_ReadLarge_ZlibUncompress)->Unit(benchmark::kMillisecond);

void BM_ReadLarge_ZlibUncompressCrc32(benchmark::State &state) {
	ReadLargeWithZlib(state, true);
}
BENCHMARK(BM_ReadLarge_ZlibUncompressCrc32)->Unit(benchmark::kMillisecond);

// Walks one bucket's chain and returns the first member whose name matches, or null. The caller
// must have checked that f.pak loaded.
fileInPack_s *FindMember(Fixture &f, const char *name) {
	for (fileInPack_s *m = f.pak->hashTable[f.fs.HashFileName(name)]; m != nullptr; m = m->next) {
		if (!f.fs.FilenameCompare(m->name.c_str(), name)) {
			return m;
		}
	}
	return nullptr;
}

// Small members in a scattered order, each opened, read whole and closed, as level loading does.
void BM_ReadSmall_FileInZip(benchmark::State &state) {
	Fixture &f = Get();
	if (f.pak == nullptr) {
		state.SkipWithError("the archive did not load");
		return;
	}
	// Members are looked up beforehand, so the timed loop measures open, read and close without
	// the name search. The name pointers refer to strings in f.queries, which must stay unchanged
	// while this list is in use.
	std::vector<std::pair<fileInPack_s *, const char *>> members;
	for (const std::string &name : f.queries) {
		if (name != largeName) {
			members.emplace_back(FindMember(f, name.c_str()), name.c_str());
		}
	}
	char buffer[64];
	bool same = true;
	for (size_t m = 0; same && m < members.size(); m++) {
		kaFile *file = members[m].first != nullptr ? f.fs.ReadFileFromZip(f.pak, members[m].first, members[m].second) : nullptr;
		// This pass proves for every member what the timed loop takes for granted: the entry was
		// found and its contents fit the buffer. The longest body, "member 3999\n", has 12 bytes
		// against 64.
		same = file != nullptr && file->Length() < int(sizeof(buffer)) && file->Read(buffer, file->Length()) == file->Length() &&
		       std::string(buffer, static_cast<size_t>(file->Length())) == SmallBody(members[m].second);
		delete file;
	}
	if (!BenchRequire(state, same, "a small member does not read as written")) {
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		kaFile *file = f.fs.ReadFileFromZip(f.pak, members[i].first, members[i].second);
		if (file == nullptr || file->Read(buffer, file->Length()) != file->Length()) {
			delete file;
			state.SkipWithError("a small member did not read");
			return;
		}
		delete file;
		benchmark::DoNotOptimize(buffer);
		i = i + 1 == members.size() ? 0 : i + 1;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadSmall_FileInZip);

// minizip reaches each member through a position recorded beforehand, so its linear name search
// stays out of the figure.
void BM_ReadSmall_Minizip(benchmark::State &state) {
	Fixture &f = Get();
	if (f.unz == nullptr) {
		state.SkipWithError("minizip could not open the archive");
		return;
	}
	// Found once: each search walks the whole directory, and the framework calls this body often.
	static std::vector<std::string> bodies;
	// bodies is declared first because this initialiser fills it in step with the positions: entry
	// m of one belongs to entry m of the other. The static initialiser runs on the first call
	// only.
	static std::vector<unz_file_pos> positions = [&f] {
		std::vector<unz_file_pos> found;
		for (const std::string &name : f.queries) {
			unz_file_pos pos;
			if (name != largeName && unzLocateFile(f.unz, name.c_str(), 2) == UNZ_OK &&
			    unzGetFilePos(f.unz, &pos) == UNZ_OK) {
				found.push_back(pos);
				bodies.push_back(SmallBody(name));
			}
		}
		return found;
	}();
	char buffer[64];
	// A name that minizip could not locate was left out of the list, so a failed search shows up
	// here as a count below 4000.
	bool same = positions.size() == size_t(numSmallMembers);
	for (size_t m = 0; same && m < positions.size(); m++) {
		same = unzGoToFilePos(f.unz, &positions[m]) == UNZ_OK && unzOpenCurrentFile(f.unz) == UNZ_OK;
		// The buffer is larger than any small body, so one call returns the whole member. If the
		// member did not open, n is -1 and the comparison below is never reached.
		const int n = same ? unzReadCurrentFile(f.unz, buffer, sizeof(buffer)) : -1;
		same = same && n > 0 && std::string(buffer, static_cast<size_t>(n)) == bodies[m];
		unzCloseCurrentFile(f.unz);
	}
	if (!BenchRequire(state, same, "minizip does not read a small member as written")) {
		return;
	}
	size_t i = 0;
	for (auto _ : state) {
		// Going to a recorded position only selects the member; it still has to be opened before
		// its data can be read.
		if (unzGoToFilePos(f.unz, &positions[i]) != UNZ_OK || unzOpenCurrentFile(f.unz) != UNZ_OK) {
			state.SkipWithError("minizip could not open a small member");
			return;
		}
		benchmark::DoNotOptimize(unzReadCurrentFile(f.unz, buffer, sizeof(buffer)));
		unzCloseCurrentFile(f.unz);
		i = i + 1 == positions.size() ? 0 : i + 1;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadSmall_Minizip);

// Opening the archive and building its name index, then freeing it.
void BM_OpenIndex_LoadZipFile(benchmark::State &state) {
	Fixture &f = Get();
	{
		// A second pack of the same archive, separate from f.pak, which other benchmarks go on
		// using. Its member count must be all 4001 names, so an extra entry fails as well as a
		// lost one.
		pack_t *pak = f.fs.LoadZipFile(f.path.c_str());
		const bool indexed = pak != nullptr && pak->numFiles == static_cast<int>(f.names.size()) &&
		                     FindsEveryMember(f, [&](const std::string &n) { return f.fs.PackHasFile(pak, n.c_str()); });
		f.fs.FreePack(pak);
		if (!BenchRequire(state, indexed, "the archive's index misses a member")) {
			return;
		}
	}
	for (auto _ : state) {
		pack_t *pak = f.fs.LoadZipFile(f.path.c_str());
		if (pak == nullptr) {
			state.SkipWithError("the archive did not load");
			return;
		}
		f.fs.FreePack(pak);
	}
	// Items are members here, not archives: each iteration counts 4001, giving a rate of members
	// indexed per second.
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.names.size()));
}
BENCHMARK(BM_OpenIndex_LoadZipFile)->Unit(benchmark::kMicrosecond);

// minizip's walk of the central directory, keeping each name and position in a hash map.
void BM_OpenIndex_Minizip(benchmark::State &state) {
	Fixture &f = Get();
	char name[256];
	std::unordered_map<std::string, unz_file_pos> index;
	const auto build = [&] {
		unzFile unz = unzOpen(f.path.c_str());
		// Cleared before the handle is tested, so a failed open leaves an empty index and not the
		// entries of the build before. Discarding those entries is part of the timed work.
		index.clear();
		if (unz == nullptr) {
			return false;
		}
		index.reserve(f.names.size());
		// Any result other than UNZ_OK ends the walk, be it the end of the list or an error. The
		// callers therefore compare the index size with the number of names to notice a walk that
		// stopped early.
		for (int r = unzGoToFirstFile(unz); r == UNZ_OK; r = unzGoToNextFile(unz)) {
			unz_file_info info;
			unz_file_pos pos;
			// The fixture's names are built in 128 characters at most, so they fit this buffer
			// with their terminator.
			unzGetCurrentFileInfo(unz, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
			unzGetFilePos(unz, &pos);
			index.emplace(name, pos);
		}
		unzClose(unz);
		return true;
	};
	if (!BenchRequire(state,
	                  build() && index.size() == f.names.size() &&
	                      FindsEveryMember(f, [&](const std::string &n) { return index.count(n) != 0; }),
	                  "minizip's index misses a member")) {
		return;
	}
	for (auto _ : state) {
		if (!build()) {
			state.SkipWithError("minizip could not open the archive");
			return;
		}
		if (index.size() != f.names.size()) {
			state.SkipWithError("minizip indexed a different member count");
			return;
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.names.size()));
}
BENCHMARK(BM_OpenIndex_Minizip)->Unit(benchmark::kMicrosecond);

// The command-line tool, including its start-up and the pipe.
void BM_ReadLarge_UnzipP(benchmark::State &state) {
	Fixture &f = Get();
	// The command goes through the shell; the quotes keep the path a single argument.
	const std::string command = "unzip -p '" + f.path + "' " + largeName;
	std::vector<char> out(1 << 16);
	{
		// Once: the tool's output is the large member as written.
		FILE *p = popen(command.c_str(), "r");
		std::vector<char> all;
		size_t n;
		// Output is collected in pieces of up to 64 KiB until the pipe closes, as one fread into
		// this buffer cannot hold 8 MiB.
		while (p != nullptr && (n = std::fread(out.data(), 1, out.size(), p)) > 0) {
			all.insert(all.end(), out.data(), out.data() + n);
		}
		// pclose waits for the tool and returns its exit status, so a failure of unzip is caught
		// as well as wrong bytes. Reading to the end first lets the tool finish writing.
		const bool same = p != nullptr && pclose(p) == 0 && all == f.large;
		if (!BenchRequire(state, same, "unzip -p does not give the large member as written")) {
			return;
		}
	}
	for (auto _ : state) {
		FILE *p = popen(command.c_str(), "r");
		if (p == nullptr) {
			state.SkipWithError("cannot run unzip");
			return;
		}
		size_t total = 0, n;
		// Only the bytes are counted here; comparing the contents again would add work that is not
		// part of the tool's cost.
		while ((n = std::fread(out.data(), 1, out.size(), p)) > 0) {
			total += n;
		}
		// Waiting for the child inside the loop puts its whole lifetime, from start to exit, into
		// the measured time.
		if (pclose(p) != 0 || total != static_cast<size_t>(largeSize)) {
			state.SkipWithError("unzip -p failed");
			return;
		}
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(largeSize));
}
// The work happens in the child process: wall time is the measure.
BENCHMARK(BM_ReadLarge_UnzipP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
