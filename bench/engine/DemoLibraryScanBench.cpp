// The demo library's scan over a "demos" folder of 200 recordings of every kind (about 450 MB),
// beside what it competes with: the same file collection with every file read whole, and, as a
// floor, the collection alone (listing and file information). The folder is written once per
// process into a scratch game folder on disk and removed at exit; the files sit in the page cache,
// so the figures are the library's own cost, not the disk's.

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchArchive.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionCmdDemo.h"
#include "engine/session/demos/SessionDemoLibrary.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "game/Game.h"
#include "lib/hash/CRC32.h"
#include "renderer/world/RenderWorld.h"
#include "BenchFixture.h"

namespace {

constexpr int LIBRARY_FILES = 200;
constexpr time_t NEWEST = 1700000000;

// Counts what the scan opens, to tell how often each file is examined.
class CountingFileSystem : public kaFileSystemLocal {
public:
	kaFile *OpenFileRead(const char *relativePath, bool allowCopyFiles, const char *gameDir) override {
		opens++;
		return kaFileSystemLocal::OpenFileRead(relativePath, allowCopyFiles, gameDir);
	}
	kaFile *OpenExplicitFileRead(const char *OSPath) override {
		opens++;
		return kaFileSystemLocal::OpenExplicitFileRead(OSPath);
	}
	int64_t opens = 0;
};

// A multi-player game that accepts the recordings' protocol and schema.
class LibraryGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	bool SupportsMVDProtocol(int, int minor) override { return minor == 42; }
	bool AcceptsMVDSchema(int major, int) override { return major == 1; }
};

// Bytes the process has read through system calls, page-cache hits included.
int64_t BytesReadByProcess() {
	std::ifstream io("/proc/self/io");
	std::string key;
	int64_t value = 0;
	while (io >> key >> value) {
		if (key == "rchar:") {
			return value;
		}
	}
	return -1;
}

using bytes_t = std::string;

void PutU16(bytes_t &b, uint32_t v) {
	b.push_back(static_cast<char>(v & 0xFF));
	b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutU32(bytes_t &b, uint32_t v) {
	for (int i = 0; i < 4; i++) {
		b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
	}
}
void PutDict(bytes_t &b, const std::vector<std::pair<std::string, std::string>> &pairs) {
	PutU32(b, static_cast<uint32_t>(pairs.size()));
	for (const auto &[key, value] : pairs) {
		b += key;
		b.push_back('\0');
		b += value;
		b.push_back('\0');
	}
}

uint32_t NextRandom(uint32_t &seed) {
	seed = seed * 1664525u + 1013904223u;
	return seed;
}

bytes_t RandomBytes(size_t length, uint32_t seed) {
	bytes_t b(length, '\0');
	for (char &c : b) {
		c = static_cast<char>(NextRandom(seed) >> 24);
	}
	return b;
}

// A multi-view recording as the recorder finishes one: header, initialization, 20 Hz snapshots of
// snapshotBytes, then (when indexed) the timeline index, and the end record.
bytes_t MultiViewRecording(int seconds, int snapshotBytes, bool indexed, uint32_t seed) {
	constexpr int START_FRAME = 100;
	constexpr int START_TIME = 1600;
	bytes_t body;
	int records = 0;
	auto record = [&](uint16_t type, uint16_t flags, const bytes_t &payload) {
		bytes_t h;
		PutU32(h, MVD_RECORD_SYNC);
		PutU16(h, 24);
		PutU16(h, type);
		PutU16(h, 1);
		PutU16(h, flags);
		PutU32(h, static_cast<uint32_t>(payload.size()));
		PutU32(h, payload.empty() ? 0 : CRC32_BlockChecksum(payload.data(), static_cast<int>(payload.size())));
		PutU32(h, CRC32_BlockChecksum(h.data(), 20));
		body += h;
		body += payload;
		records++;
	};

	bytes_t map;
	PutU32(map, 32);
	PutDict(map, {{"si_map", "arena"}, {"si_name", "library server"}});
	PutDict(map, {});
	for (int i = 0; i < 32; i++) {
		PutDict(map, {});
	}
	record(MVD_RECORD_MAP_STATE, MVD_RECORD_REQUIRED, map);
	bytes_t network;
	PutU32(network, 0);
	PutU32(network, 6);
	network += std::string("\x01\x02\x03\x04\x20\x00", 6);
	PutU32(network, 16);
	network.append(16, '\0');
	record(MVD_RECORD_NETWORK_STATE, MVD_RECORD_REQUIRED, network);

	struct entry_t {
		int time, offset, sequence;
	};
	std::vector<entry_t> timeline;
	const int snapshots = seconds * 20;
	int lastFrame = START_FRAME;
	int lastTime = START_TIME;
	const bytes_t noise = RandomBytes(static_cast<size_t>(snapshotBytes) + 4096, seed);
	for (int s = 1; s <= snapshots; s++) {
		lastFrame = START_FRAME + s * 3;
		lastTime = START_TIME + s * 50;
		if (s % 20 == 1) {
			timeline.push_back({lastTime, 64 + static_cast<int>(body.size()), s});
		}
		bytes_t snapshot;
		PutU32(snapshot, static_cast<uint32_t>(lastFrame));
		PutU32(snapshot, static_cast<uint32_t>(lastTime));
		PutU32(snapshot, static_cast<uint32_t>(s));
		PutU32(snapshot, 0x11223344);
		PutU16(snapshot, 0);
		snapshot.append(noise, static_cast<size_t>(s * 13 % 4096), static_cast<size_t>(snapshotBytes));
		record(MVD_RECORD_SNAPSHOT, MVD_RECORD_REQUIRED, snapshot);
	}
	uint32_t indexOffset = 0;
	if (indexed) {
		indexOffset = 64 + static_cast<uint32_t>(body.size());
		bytes_t index;
		PutU32(index, static_cast<uint32_t>(timeline.size()));
		for (const entry_t &e : timeline) {
			PutU32(index, static_cast<uint32_t>(e.time));
			PutU32(index, static_cast<uint32_t>(e.offset));
			PutU32(index, static_cast<uint32_t>(e.sequence));
		}
		PutU32(index, static_cast<uint32_t>(lastTime));
		record(MVD_RECORD_TIMELINE_INDEX, 0, index);
	}
	bytes_t end;
	for (int v : {lastFrame, lastTime, snapshots, 0, records}) {
		PutU32(end, static_cast<uint32_t>(v));
	}
	record(MVD_RECORD_END, 0, end);

	bytes_t h = {'V', 'L', 'Q', 'M', 'V', 'D', 0x1A, 0x0A};
	PutU32(h, 64);
	PutU16(h, 1);
	PutU16(h, 3);
	PutU32(h, MVD_BYTE_ORDER_MARKER);
	PutU32(h, 0x3F);
	PutU32(h, MVD_STREAM_WORD);
	PutU16(h, 2);
	PutU16(h, 42);
	PutU32(h, 0x00010000);
	PutU32(h, 60);
	PutU32(h, START_FRAME);
	PutU32(h, START_TIME);
	PutU32(h, 50);
	PutU32(h, 0);
	PutU32(h, indexOffset);
	PutU32(h, CRC32_BlockChecksum(h.data(), 60));
	return h + body;
}

// A render demo of the current stream version through the demo file's own writer: header and
// level records, then `frames` frames of views and GUI models (about 28 bytes each once packed);
// with a trailer summary when finished, cut where it stands otherwise.
bool WriteRenderDemo(const char *path, int frames, bool finished, uint32_t seed) {
	kaDemoFile demo;
	if (!demo.OpenForWriting(path)) {
		return false;
	}
	auto session = [&](int kind) {
		demo.WriteInt(RDT_SESSION);
		demo.WriteInt(kind);
	};
	demo.WriteInt(RDT_VERSION);
	demo.WriteInt(RENDER_DEMO_STREAM_VERSION);
	kaDict header;
	header.Set("mode", "multiplayer");
	header.Set("game", "base");
	session(RDS_HEADER);
	demo.WriteDict(header);
	demo.BeginSegment();
	session(RDS_SEGMENT);
	demo.ResetHashStrings();
	kaDict segment;
	segment.Set("map", "maps/library");
	demo.WriteDict(segment);
	session(RDS_LEVEL_LOADED);
	demo.WriteDict(kaDict());
	demo.WriteInt(RDT_RENDER);
	demo.WriteInt(DC_LOADMAP);
	demo.WriteHashString("maps/library");
	// Views wander, as a player's do, so the blocks pack like a real recording's rather than to nothing.
	for (int frame = 0; frame < frames; frame++) {
		demo.WriteInt(RDT_RENDER);
		demo.WriteInt(DC_RENDERVIEW);
		demo.WriteInt(1000 + frame * 16);
		for (int i = 0; i < 8; i++) {
			demo.WriteFloat(i >= 6 ? 90.0f : static_cast<float>(NextRandom(seed) >> 8) / 4096.0f);
		}
		demo.WriteInt(RDT_RENDER);
		demo.WriteInt(DC_GUI_MODEL);
		demo.WriteInt(static_cast<int>(NextRandom(seed) >> 20));
		session(RDS_FRAME_TIME);
		demo.WriteInt(16000);
		demo.WriteInt(RDT_RENDER);
		demo.WriteInt(DC_END_FRAME);
		demo.EndFrame(16000);
	}
	if (!finished) {
		demo.Close();
		return true;
	}
	kaDict trailer;
	trailer.Set("version", va("%d", RENDER_DEMO_STREAM_VERSION));
	trailer.Set("frames", va("%d", frames));
	trailer.Set("durationMS", va("%d", frames * 16));
	trailer.Set("segments", "1");
	return demo.CloseWithTrailer(trailer);
}

// A command demo of `seconds` of 60 Hz command records after its map-spawn header.
bytes_t CommandDemo(int seconds) {
	bytes_t b;
	for (int i = 0; i < 65; i++) {
		PutU32(b, 0);
	}
	b.append(1152, '\0');
	b.append(static_cast<size_t>(seconds) * 60 * CMD_DEMO_RECORD_SIZE, '\0');
	return b;
}

struct libraryCounts_t {
	int files = 0;
	int kinds[7] = {};
	int playable = 0;
	int64_t bytes = 0;
};

// The "demos" folder of a game folder in the system's temporary folder, mounted once per process
// and removed at exit.
class ScratchLibrary {
public:
	ScratchLibrary() {
		char folder[] = "/tmp/velmor-bench-demolibrary-XXXXXX";
		root = mkdtemp(folder) != nullptr ? folder : "";
		if (root.empty()) {
			return;
		}
		demos = root + "/base/demos/";
		std::filesystem::create_directories(demos);
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = root.c_str();
		node->dir->gameDir = "base";
		fsl.AppendSearchNode(node);
		fsl.SetActiveGameDir("base");
	}
	~ScratchLibrary() {
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}
	ScratchLibrary(const ScratchLibrary &) = delete;
	ScratchLibrary &operator=(const ScratchLibrary &) = delete;

	std::string root;
	std::string demos;
	CountingFileSystem fsl;
	libraryCounts_t expected;
	bool filled = false;
};

ScratchLibrary &Scratch() {
	static ScratchLibrary library;
	return library;
}

// Installs the scratch file system, a game and the cvars the scan reads, and puts every global
// back afterwards, so the other benchmarks of this program see nothing of it.
class LibraryRig {
public:
	LibraryRig() {
		BenchReleaseFixture();
		BenchStartConsole();
		kaCVar::RegisterStaticVars();
		savedSavePath = kaFileSystemLocal::fs_savepath.GetString();
		savedGameDir = kaFileSystemLocal::fs_game.GetString();
		savedEnforce = cvarSystem->GetCVarString("mvd_enforceContent");
		kaFileSystemLocal::fs_savepath.SetString(Scratch().root.c_str());
		kaFileSystemLocal::fs_game.SetString("base");
		cvarSystem->SetCVarBool("mvd_enforceContent", false);
		savedFs = fileSystem;
		savedLibFs = kaLib::fileSystem;
		savedGame = game;
		savedDecls = declManager;
		// No declarations are loaded here; map names come from the paths.
		declManager = nullptr;
		fileSystem = &Scratch().fsl;
		kaLib::fileSystem = &Scratch().fsl;
		game = &libraryGame;
		sessLocal.Clear();
	}
	~LibraryRig() {
		sessLocal.demoLibrary.Clear();
		sessLocal.Clear();
		game = savedGame;
		declManager = savedDecls;
		fileSystem = savedFs;
		kaLib::fileSystem = savedLibFs;
		cvarSystem->SetCVarString("mvd_enforceContent", savedEnforce.c_str());
		kaFileSystemLocal::fs_savepath.SetString(savedSavePath.c_str());
		kaFileSystemLocal::fs_game.SetString(savedGameDir.c_str());
	}
	LibraryRig(const LibraryRig &) = delete;
	LibraryRig &operator=(const LibraryRig &) = delete;

private:
	LibraryGame libraryGame;
	kaFileSystem *savedFs = nullptr;
	kaFileSystem *savedLibFs = nullptr;
	kaGame *savedGame = nullptr;
	kaDeclManager *savedDecls = nullptr;
	kaStr savedSavePath;
	kaStr savedGameDir;
	std::string savedEnforce;
};

bool WriteFile(const std::string &path, const bytes_t &bytes) {
	std::ofstream out(path, std::ios::binary);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	return static_cast<bool>(out);
}

// The mix: 70 multi-view demos (4 of them without a timeline index), 68 render demos (4 cut
// without a trailer), 33 command demos, 10 network demos, 10 unfinished recordings, and broken
// and legacy files; modification times one minute apart.
bool FillLibrary(ScratchLibrary &lib) {
	libraryCounts_t &expected = lib.expected;
	std::vector<std::string> names;
	auto add = [&](const std::string &name, int kind, bool playable) {
		names.push_back(name);
		expected.kinds[kind]++;
		expected.playable += playable;
	};
	auto copy = [&](const std::string &from, const std::string &to) {
		std::error_code ec;
		return std::filesystem::copy_file(lib.demos + from, lib.demos + to,
		                                  std::filesystem::copy_options::overwrite_existing, ec);
	};

	// Multi-view demos of about 2, 3 and 4 MB (100 to 200 s of 1 KB snapshots at 20 Hz).
	const int mvdSeconds[] = {100, 150, 200};
	for (int t = 0; t < 3; t++) {
		if (!WriteFile(lib.demos + va("match_%02d.mvd", t), MultiViewRecording(mvdSeconds[t], 1000, true, 7u + t))) {
			return false;
		}
		add(va("match_%02d.mvd", t), 1, true);
	}
	for (int i = 3; i < 66; i++) {
		const std::string name = va("match_%02d.mvd", i);
		if (!copy(va("match_%02d.mvd", i % 3), name)) {
			return false;
		}
		add(name, 1, true);
	}
	for (int i = 0; i < 4; i++) {
		const std::string name = va("noindex_%d.mvd", i);
		if (!WriteFile(lib.demos + name, MultiViewRecording(150, 1000, false, 30u + i))) {
			return false;
		}
		add(name, 1, true);
	}
	for (int i = 0; i < 3; i++) {
		const std::string name = va("corrupt_%d.mvd", i);
		if (!WriteFile(lib.demos + name, RandomBytes(1 << 20, 50u + i))) {
			return false;
		}
		add(name, 1, false);
	}
	// Recordings interrupted part-way: a cut stream, and command captures.
	{
		const bytes_t whole = MultiViewRecording(150, 1000, true, 60u);
		for (int i = 0; i < 6; i++) {
			const std::string name = va("interrupted_%d.mvd.part", i);
			if (!WriteFile(lib.demos + name, whole.substr(0, whole.size() / 2))) {
				return false;
			}
			add(name, 6, false);
		}
	}
	for (int i = 0; i < 4; i++) {
		const std::string name = va("capture_%d.ucmd", i);
		if (!WriteFile(lib.demos + name, bytes_t(200 * 1024, '\0'))) {
			return false;
		}
		add(name, 6, false);
	}

	// Render demos of about 2, 3 and 4 MB on disk (21 to 42 minutes at 60 Hz).
	const int renderFrames[] = {76000, 114000, 152000};
	for (int t = 0; t < 3; t++) {
		const std::string name = va("level_%02d.demo", t);
		if (!WriteRenderDemo(va("demos/%s", name.c_str()), renderFrames[t], true, 70u + t)) {
			return false;
		}
		add(name, 2, true);
	}
	for (int i = 3; i < 64; i++) {
		const std::string name = va("level_%02d.demo", i);
		if (!copy(va("level_%02d.demo", i % 3), name)) {
			return false;
		}
		add(name, 2, true);
	}
	for (int i = 0; i < 4; i++) {
		const std::string name = va("crashed_%d.demo", i);
		if (!WriteRenderDemo(va("demos/%s", name.c_str()), 114000, false, 80u + i)) {
			return false;
		}
		add(name, 2, true);
	}
	for (int i = 0; i < 2; i++) {
		const std::string name = va("garbage_%d.demo", i);
		if (!WriteFile(lib.demos + name, RandomBytes(1 << 20, 90u + i))) {
			return false;
		}
		add(name, 2, false);
	}
	for (int i = 0; i < 2; i++) {
		const std::string name = va("retail_%d.demo", i);
		if (!WriteFile(lib.demos + name, std::string("Tharn4 RDEMO\0", 13) + RandomBytes(300 * 1024, 95u + i))) {
			return false;
		}
		add(name, 5, false);
	}

	// Command demos of one to five minutes, two left empty by a failed write.
	for (int i = 0; i < 33; i++) {
		const std::string name = va("timedemo_%02d.cdemo", i);
		if (!WriteFile(lib.demos + name, CommandDemo(60 + (i % 5) * 60))) {
			return false;
		}
		add(name, 3, true);
	}
	for (int i = 0; i < 2; i++) {
		const std::string name = va("empty_%d.cdemo", i);
		if (!WriteFile(lib.demos + name, bytes_t())) {
			return false;
		}
		add(name, 3, false);
	}
	for (int i = 0; i < 10; i++) {
		const std::string name = va("server_%d.netdemo", i);
		bytes_t b = "NDMO";
		PutU32(b, 3);
		PutU32(b, 7);
		if (!WriteFile(lib.demos + name, b + RandomBytes(500 * 1024, 100u + i))) {
			return false;
		}
		add(name, 4, false);
	}

	time_t modified = NEWEST;
	for (const std::string &name : names) {
		const std::string path = lib.demos + name;
		utimbuf times{modified, modified};
		struct stat info {};
		if (utime(path.c_str(), &times) != 0 || stat(path.c_str(), &info) != 0) {
			return false;
		}
		modified -= 60;
		expected.bytes += info.st_size;
	}
	expected.files = static_cast<int>(names.size());
	// The file system takes a folder's listing again on every lookup while the folder changed within
	// the last two seconds; a library on disk has long settled, so the timing waits until it has.
	struct stat folder {};
	if (stat(lib.demos.c_str(), &folder) != 0) {
		return false;
	}
	const time_t changed = std::max(folder.st_mtime, folder.st_ctime);
	while (time(nullptr) <= changed + 3) {
		usleep(100000);
	}
	return expected.files == LIBRARY_FILES;
}

ScratchLibrary *TheLibrary() {
	ScratchLibrary &lib = Scratch();
	static const bool filled = [&] {
		if (lib.root.empty()) {
			return false;
		}
		LibraryRig rig;
		return FillLibrary(lib);
	}();
	return filled ? &lib : nullptr;
}

// The library's own listing.
void CollectDemoPaths(kaList<kaStr> &paths) {
	paths.Clear();
	DemoCollectExtension(paths);
}

// Listing and file information of every file; the total of the sizes.
int64_t CollectWithInfo(kaList<kaStr> &paths) {
	CollectDemoPaths(paths);
	int64_t total = 0;
	for (int i = 0; i < paths.Num(); i++) {
		int64_t size = 0;
		int64_t timestamp = 0;
		if (kaDemoFile::FileInfo(paths[i].c_str(), size, timestamp) && size > 0) {
			total += size;
		}
		benchmark::DoNotOptimize(timestamp);
	}
	return total;
}

void BM_DemoLibraryScan(benchmark::State &state) {
	ScratchLibrary *lib = TheLibrary();
	if (lib == nullptr) {
		state.SkipWithError("the demo folder could not be written");
		return;
	}
	LibraryRig rig;
	// One untimed scan for what a scan reads and opens.
	const int64_t openedBefore = lib->fsl.opens;
	const int64_t readBefore = BytesReadByProcess();
	sessLocal.ScanDemoLibrary();
	const int64_t readPerScan = BytesReadByProcess() - readBefore;
	const int64_t opensPerScan = lib->fsl.opens - openedBefore;
	// What the untimed scan found must be the library as written.
	libraryCounts_t found;
	found.files = sessLocal.demoLibrary.Num();
	for (int i = 0; i < found.files; i++) {
		const demoLibraryEntry_t &e = sessLocal.demoLibrary[i];
		if (e.kind >= 0 && e.kind < 7) {
			found.kinds[e.kind]++;
		}
		found.playable += e.playable;
	}
	if (found.files != lib->expected.files || found.playable != lib->expected.playable ||
	    std::memcmp(found.kinds, lib->expected.kinds, sizeof(found.kinds)) != 0) {
		char text[256];
		std::snprintf(text, sizeof(text), "scan found %d entries (%d playable; kinds %d %d %d %d %d %d %d), not %d (%d)",
		              found.files, found.playable, found.kinds[0], found.kinds[1], found.kinds[2], found.kinds[3],
		              found.kinds[4], found.kinds[5], found.kinds[6], lib->expected.files, lib->expected.playable);
		state.SkipWithError(text);
		return;
	}
	for (auto _ : state) {
		sessLocal.ScanDemoLibrary();
		benchmark::DoNotOptimize(sessLocal.demoLibrary.Num());
	}
	state.counters["files"] = found.files;
	state.counters["libraryMB"] = static_cast<double>(lib->expected.bytes) / (1024.0 * 1024.0);
	state.counters["readKBPerScan"] = static_cast<double>(readPerScan) / 1024.0;
	state.counters["opensPerFile"] = static_cast<double>(opensPerScan) / found.files;
}
BENCHMARK(BM_DemoLibraryScan)->Unit(benchmark::kMillisecond);

// What a scan that did not stop at headers would cost: the same collection, every file read whole.
void BM_DemoLibraryScan_CollectAndReadWhole(benchmark::State &state) {
	ScratchLibrary *lib = TheLibrary();
	if (lib == nullptr) {
		state.SkipWithError("the demo folder could not be written");
		return;
	}
	LibraryRig rig;
	kaList<kaStr> paths;
	std::vector<char> buffer(1 << 20);
	int64_t read = 0;
	const auto readWhole = [&] {
		const int64_t listed = CollectWithInfo(paths);
		read = 0;
		for (int i = 0; i < paths.Num(); i++) {
			kaFile *file = fileSystem->OpenFileRead(paths[i].c_str());
			if (file == nullptr) {
				continue;
			}
			int n;
			while ((n = file->Read(buffer.data(), static_cast<int>(buffer.size()))) > 0) {
				read += n;
			}
			fileSystem->CloseFile(file);
		}
		benchmark::DoNotOptimize(buffer.data());
		return paths.Num() == lib->expected.files && listed == lib->expected.bytes && read == listed;
	};
	// Once untimed: every file listed and read whole.
	if (!BenchRequire(state, readWhole(), "the collection or the reads came short")) {
		return;
	}
	for (auto _ : state) {
		if (!readWhole()) {
			state.SkipWithError("the collection or the reads came short");
			return;
		}
	}
	state.counters["files"] = paths.Num();
	state.SetBytesProcessed(state.iterations() * read);
}
BENCHMARK(BM_DemoLibraryScan_CollectAndReadWhole)->Unit(benchmark::kMillisecond);

// The floor every scan pays: listing the folders and each file's size and time.
void BM_DemoLibraryScan_CollectOnly(benchmark::State &state) {
	ScratchLibrary *lib = TheLibrary();
	if (lib == nullptr) {
		state.SkipWithError("the demo folder could not be written");
		return;
	}
	LibraryRig rig;
	kaList<kaStr> paths;
	const int64_t listedFirst = CollectWithInfo(paths);
	if (paths.Num() != lib->expected.files || listedFirst != lib->expected.bytes) {
		state.SkipWithError("the collection came short");
		return;
	}
	for (auto _ : state) {
		const int64_t listed = CollectWithInfo(paths);
		if (paths.Num() != lib->expected.files || listed != lib->expected.bytes) {
			state.SkipWithError("the collection came short");
			return;
		}
	}
	state.counters["files"] = paths.Num();
}
BENCHMARK(BM_DemoLibraryScan_CollectOnly)->Unit(benchmark::kMillisecond);

} // namespace
