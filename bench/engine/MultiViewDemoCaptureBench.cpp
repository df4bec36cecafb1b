// Capturing multi-view demo snapshots of 1 MB each through the recorder (game message, record
// header and checksums, limits, a disk write and flush per record) beside a plain kaFile write of
// the same bytes: the recorder's own cost per snapshot.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "BenchCheck.h"
#include "engine/common/GameModule.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/files/File_Memory.h"
#include "engine/files/File_Permanent.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "BenchFixture.h"

namespace {

constexpr int SNAPSHOT_BYTES = 1000 * 1000;
// A recording is restarted after this many snapshots, so the file stays far from every limit.
constexpr int SNAPSHOTS_PER_FILE = 256;

// Writes every file into one scratch folder and promotes by removing the staged file.
class BenchFileSystem : public kaFileSystemLocal {
public:
	// mkdtemp replaces the X's in place, so the name has to be a writable array. If it fails, dir
	// stays empty and the destructor removes nothing.
	BenchFileSystem() {
		char name[] = "/tmp/velmor-mvdcapture-XXXXXX";
		if (mkdtemp(name) != nullptr) {
			dir = name;
		}
	}
	// rmdir removes only an empty folder, so every file has to be promoted or unlinked before this
	// object goes.
	~BenchFileSystem() override {
		if (!dir.empty()) {
			rmdir(dir.c_str());
		}
	}
	kaFile *OpenFileWrite(const char *relativePath, const char *) override {
		std::string base = relativePath;
		// Keeps what follows the last slash, so demos/plain.bin becomes plain.bin and no subfolder
		// is needed. Without a slash, npos + 1 wraps to 0 and the whole name is kept.
		base = base.substr(base.rfind('/') + 1);
		const std::string path = dir + "/" + base;
		FILE *fp = std::fopen(path.c_str(), "wb");
		// The caller owns the file and ends it with CloseFile or delete; a failed open gives
		// nullptr.
		return fp != nullptr ? NewPermanentFile(fp, relativePath, path.c_str(), FS_WRITE, 0) : nullptr;
	}
	void CloseFile(kaFile *f) override { delete f; }
	int FindFile(const char *, bool) override { return 0; }
	// Reports success once the staged file is gone, so a finished recording leaves nothing behind.
	// Whoever wants its bytes must read them before the recording stops.
	bool PromoteFile(const char *stagedPath, const char *, const char *) override {
		std::string base = stagedPath;
		base = base.substr(base.rfind('/') + 1);
		return unlink((dir + "/" + base).c_str()) == 0;
	}

	std::string dir;
};

class BenchGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	bool IsMultiplayer() override { return true; }
	void GetMVDSchema(int &major, int &minor) override {
		major = 1;
		minor = 0;
	}
	void WriteMVDNetworkState(kaFile *f, int) override {
		// The array is 4 + 4 + 6 + 4 + 16 = 34 bytes; those without an initializer are zero.
		const uint8_t state[4 + 4 + 6 + 4 + 16] = {0, 0, 0, 0, 6, 0, 0, 0, 1, 2, 3, 4, 32, 0, 16};
		f->Write(state, sizeof(state));
	}
	// Each snapshot is the same prebuilt body, so the game's share of a capture is a single
	// WriteData call.
	bool WriteMVDSnapshot(int, kaBitMsg &msg, int, bool) override {
		msg.WriteData(body.data(), static_cast<int>(body.size()));
		return true;
	}

	// CapturesReadBack searches for an unbroken run of this one value, so the body has to stay
	// uniform.
	std::vector<unsigned char> body = std::vector<unsigned char>(SNAPSHOT_BYTES, 0x5A);
};

// The globals are left pointing at the caller's local objects, so TearDownRecorder has to run
// before those go out of scope, on early returns too.
void SetUpRecorder(BenchFileSystem &fs, BenchGame &benchGame) {
	BenchReleaseFixture();
	BenchStartConsole();
	fileSystem = &fs;
	kaLib::fileSystem = &fs;
	game = &benchGame;
	kaAsyncNetwork::server.active = true;
	sessLocal.mapRunning = true;
	cvarSystem->SetCVarInteger("mvd_keyframeInterval", 0);
}

void TearDownRecorder() {
	// Stopping comes first, while the file system pointers are still set, because the recorder
	// finishes its file through them. The pointers then go to null, not back to earlier values.
	kaAsyncNetwork::multiViewDemo.StopRecording("bench", true, 6);
	kaAsyncNetwork::server.active = false;
	sessLocal.mapRunning = false;
	game = nullptr;
	fileSystem = nullptr;
	kaLib::fileSystem = nullptr;
}

// The one file in the scratch folder, read whole.
std::vector<unsigned char> OnlyFile(const std::string &dir) {
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (const dirent *e = readdir(d)) {
			if (e->d_name[0] != '.') {
				names.push_back(e->d_name);
			}
		}
		closedir(d);
	}
	// No file and several files both give an empty result, which the callers count as a failure.
	if (names.size() != 1) {
		return {};
	}
	std::ifstream in(dir + "/" + names[0], std::ios::binary);
	return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Three frames captured into a fresh recording read back, from the file on disk, as three
// snapshot records that carry the game's snapshot.
bool CapturesReadBack(BenchFileSystem &fs, BenchGame &benchGame) {
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	if (!demo.StartNamedRecording("capture")) {
		return false;
	}
	// Frames 3, 6 and 9 fall at 50, 100 and 150 ms; multiplying before dividing by 60 keeps these
	// exact.
	for (int frame = 3; frame <= 9; frame += 3) {
		kaAsyncNetwork::server.gameFrame = frame;
		kaAsyncNetwork::server.gameTime = frame * 1000 / 60;
		demo.CaptureServerFrame(frame, frame * 1000 / 60);
	}
	// Read while the recording is still open, since stopping it promotes the file and so removes
	// it. The flush after each record is what makes the bytes visible here.
	std::vector<unsigned char> bytes = OnlyFile(fs.dir);
	const bool recording = demo.IsRecording();
	demo.StopRecording("bench", true, 6);
	kaFile_Memory file("capture", reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
	kaMultiViewDemo reader;
	kaMultiViewDemo::header_t header;
	kaMultiViewDemo::record_t record;
	int snapshots = 0;
	bool carried = recording && !bytes.empty() && reader.ReadHeader(&file, header);
	// Any nonzero result ends the loop, the end of the data included; the count checked below
	// shows whether it ended too early.
	while (carried && reader.ReadRecord(&file, record) == 0) {
		if (record.type == MVD_RECORD_SNAPSHOT) {
			snapshots++;
			const unsigned char *p = record.payload.Ptr();
			// The payload may be longer than the game's body, so the body is searched for as a run
			// of 1000000 equal bytes; search_n returns the end pointer when there is none.
			carried = record.payload.Num() >= SNAPSHOT_BYTES &&
			          std::search_n(p, p + record.payload.Num(), SNAPSHOT_BYTES, benchGame.body[0]) != p + record.payload.Num();
		}
	}
	return carried && snapshots == 3;
}

void BM_CaptureSnapshot(benchmark::State &state) {
	BenchFileSystem fs;
	BenchGame benchGame;
	SetUpRecorder(fs, benchGame);
	if (!BenchRequire(state, CapturesReadBack(fs, benchGame), "the captured snapshots do not read back")) {
		TearDownRecorder();
		return;
	}
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	int frame = 0;
	// Starting at the limit makes the first iteration open a recording.
	int inFile = SNAPSHOTS_PER_FILE;
	int64_t records = 0;
	for (auto _ : state) {
		if (inFile == SNAPSHOTS_PER_FILE) {
			// Closing, promoting and opening a file are kept out of the time per snapshot.
			state.PauseTiming();
			demo.StopRecording("bench", true, 6);
			if (!demo.StartNamedRecording("capture")) {
				state.SkipWithError("the recording did not start");
				break;
			}
			inFile = 0;
			state.ResumeTiming();
		}
		// The frame number runs on across recordings. frame * 1000 fits an int up to frame
		// 2147483, or about 715000 snapshots.
		frame += 3;
		kaAsyncNetwork::server.gameFrame = frame;
		kaAsyncNetwork::server.gameTime = frame * 1000 / 60;
		demo.CaptureServerFrame(frame, frame * 1000 / 60);
		// A failed capture shows only in the recorder no longer recording, so this is checked
		// after each frame.
		if (!demo.IsRecording()) {
			state.SkipWithError(demo.GetErrorText());
			break;
		}
		inFile++;
		records++;
	}
	TearDownRecorder();
	state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
	state.SetBytesProcessed(records * SNAPSHOT_BYTES);
}
BENCHMARK(BM_CaptureSnapshot)->Unit(benchmark::kMillisecond);

// The baseline: the same bytes (record head included) through a plain kaFile, flushed per record.
void BM_PlainFileWrite(benchmark::State &state) {
	BenchFileSystem fs;
	BenchReleaseFixture();
	BenchStartLibrary();
	// 24 + 12 + 1000000 = 1000036 bytes are written per record.
	std::vector<unsigned char> record(24 + 12 + SNAPSHOT_BYTES, 0x5A);
	{
		// One record written reads back from the disk as it was.
		kaFile *first = fs.OpenFileWrite("demos/plain.bin", nullptr);
		const bool wrote =
		    first != nullptr && first->Write(record.data(), static_cast<int>(record.size())) == static_cast<int>(record.size());
		// Deleting closes the file, so its bytes are on disk before OnlyFile reads them.
		delete first;
		const bool same = wrote && OnlyFile(fs.dir) == record;
		unlink((fs.dir + "/plain.bin").c_str());
		if (!BenchRequire(state, same, "the plain write does not read back")) {
			return;
		}
	}
	kaFile *file = nullptr;
	int inFile = SNAPSHOTS_PER_FILE;
	int64_t records = 0;
	for (auto _ : state) {
		if (inFile == SNAPSHOTS_PER_FILE) {
			state.PauseTiming();
			// On the first pass file is null and the delete does nothing. Later the old file is
			// closed before the same path is reopened and truncated.
			delete file;
			file = fs.OpenFileWrite("demos/plain.bin", nullptr);
			inFile = 0;
			state.ResumeTiming();
		}
		// A failed open above also ends here, through the null test.
		if (file == nullptr || file->Write(record.data(), static_cast<int>(record.size())) != static_cast<int>(record.size())) {
			state.SkipWithError("write failed");
			break;
		}
		file->Flush();
		inFile++;
		records++;
	}
	delete file;
	// Unlinked after closing, so that the folder is empty when fs removes it.
	unlink((fs.dir + "/plain.bin").c_str());
	state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
	// Counts the snapshot bytes without the 36 bytes of head, as BM_CaptureSnapshot does, so the
	// two rates compare directly.
	state.SetBytesProcessed(records * SNAPSHOT_BYTES);
}
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond);

} // namespace
