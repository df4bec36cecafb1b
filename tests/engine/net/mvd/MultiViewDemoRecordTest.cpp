// The recorder in process: names, refusals, limits, markers, a stop right after the start, the
// snapshot cadence and keyframes, read back through the container's own reader.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

constexpr int MIB = 1048576;

// Writes the integer's bytes as they lie in memory, so the result is little-endian on a
// little-endian host, which the test expects to run on.
void PutLe32(kaFile *f, int32_t v) {
	f->Write(&v, 4);
}

// A game module whose recording slots write the smallest payloads the readers accept.
class RecorderGame : public RecordingGame {
public:
	// The pair ends up in the header as major * 65536 + minor, so 1.0 is stored as 65536. A major
	// of 0 makes the recorder refuse to start.
	void GetMVDSchema(int &major, int &minor) override {
		major = schemaMajor;
		minor = 0;
	}
	// Keeps the recording flag of each call, so a test can check that the module was told of the
	// start (1) and the stop (0), in that order.
	void SetMultiViewDemoMode(int recording, int, int) override { modes.push_back(recording); }
	// Layout: a player count, then two blocks that each follow their own byte length, 6 and 16.
	// The lengths come from sizeof, so an array can change without its prefix going wrong.
	void WriteMVDNetworkState(kaFile *f, int) override {
		PutLe32(f, 0); // no players
		const uint8_t start[6] = {1, 2, 3, 4, 32, 0};
		PutLe32(f, sizeof(start));
		f->Write(start, sizeof(start));
		const uint8_t state[16] = {};
		PutLe32(f, sizeof(state));
		f->Write(state, sizeof(state));
	}
	// Writes 4 + 2 + 6 = 12 bytes by default. extraSnapshotBytes lengthens the tail, which lets a
	// test push a snapshot over its size limit. The function returns true even then, so noticing
	// the overflow is left to the recorder.
	bool WriteMVDSnapshot(int, kaBitMsg &msg, int, bool) override {
		msg.WriteLong(0x11223344);
		msg.WriteShort(0); // no queued messages
		for (int i = 0; i < 6 + extraSnapshotBytes; i++) {
			msg.WriteByte(i & 0x7F);
		}
		return true;
	}
	// Writes the passed sequence back into the data, which ties a keyframe's baseline to the
	// snapshot it belongs to. The 512 filler bytes give the keyframe some body.
	bool WriteMVDBaseline(int sequence, kaFile *f) override {
		PutLe32(f, 1);
		PutLe32(f, sequence);
		const uint8_t flag = 0;
		f->Write(&flag, 1);
		PutLe32(f, 0);
		const std::string tail(512, 'b');
		f->Write(tail.data(), static_cast<int>(tail.size()));
		return true;
	}

	int schemaMajor = 1;
	int extraSnapshotBytes = 0;
	std::vector<int> modes;
};

// A staged file that claims to be longer than it is, so the size limits can be reached cheaply.
class LongFile : public kaFile {
public:
	// Takes ownership of the inner file, which the destructor deletes; the caller must not close
	// it separately.
	explicit LongFile(kaFile *inner_) : inner(inner_) {}
	~LongFile() override { delete inner; }
	const char *GetName() override { return inner->GetName(); }
	const char *GetFullPath() override { return inner->GetFullPath(); }
	int Read(void *buffer, int len) override { return inner->Read(buffer, len); }
	int Write(const void *buffer, int len) override { return inner->Write(buffer, len); }
	// Only the length is falsified. Writes, reads and positions go to the inner file, so what
	// lands on disk stays a normal recording that can be read back. The largest claim in use, 2047
	// MiB less 40 bytes, leaves about 1 MiB below the int limit for the bytes really written.
	int Length() override { return static_cast<int>(inner->Length() + extra); }
	int Tell() override { return inner->Tell(); }
	void ForceFlush() override { inner->ForceFlush(); }
	void Flush() override { inner->Flush(); }
	bool Sync() override { return inner->Sync(); }
	int Seek(long offset, fsOrigin_t origin) override { return inner->Seek(offset, origin); }

	// Zero until a test raises it, so a start sees the true length.
	int64_t extra = 0;

private:
	kaFile *inner;
};

class LongFileSystem : public FakeFileSystem {
public:
	kaFile *OpenFileWrite(const char *relativePath, const char *basePath = "fs_savepath") override {
		kaFile *f = FakeFileSystem::OpenFileWrite(relativePath, basePath);
		// A failed open stays null instead of being wrapped. `last` merely borrows the file, so it
		// may be used while the recording still holds it open.
		last = f != nullptr ? new LongFile(f) : nullptr;
		return last;
	}
	LongFile *last = nullptr;
};

// A record as found in the file. `offset` is where the record itself begins, not its payload, so
// it can be compared with the offsets stored in the index and tables.
struct Record {
	int offset;
	uint16_t type;
	std::vector<unsigned char> payload;
};

// Copies instead of casting because fields may be unaligned, such as the one at byte 9 of a user
// info. The caller must make sure that four bytes exist at `at`.
int32_t I32(const std::vector<unsigned char> &p, size_t at) {
	int32_t v;
	std::memcpy(&v, p.data() + at, 4);
	return v;
}

// The recorder under test is the static one in kaAsyncNetwork, shared by all tests, and so are the
// server and session state it reads. SetUp therefore builds a running server with a map, and
// TearDown takes everything back.
class MultiViewDemoRecordTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		fileSystem = &fs;
		// The engine and the library each hold a file system pointer of their own; both must lead
		// to the fake one.
		kaLib::fileSystem = &fs;
		kaAsyncNetwork::server.active = true;
		kaAsyncNetwork::server.gameFrame = 0;
		kaAsyncNetwork::server.gameTime = 0;
		sessLocal.mapRunning = true;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "maps/arena");
		sessLocal.mapSpawnData.serverInfoDict.Set("si_name", "test server");
		kaAsyncNetwork::multiViewDemo.Init();
	}
	void TearDown() override {
		// Covers tests that leave a recording open. It has to come while the fake file system is
		// still installed, because the staged file belongs to it.
		demo.StopRecording("test ended", false, 6);
		demo.Clear();
		demo.Shutdown();
		sessLocal.mapRunning = false;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::server.gameFrame = 0;
		kaAsyncNetwork::server.gameTime = 0;
		// The saved values were taken when the members were constructed, before SetUp replaced the
		// pointers.
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
	}

	// A null name leaves the argument out, so the recorder numbers the file itself. An empty
	// string is passed on as an argument and leads to a different name.
	bool Start(const char *name = nullptr) {
		kaCmdArgs args;
		args.AppendArg("recordMVD");
		if (name != nullptr) {
			args.AppendArg(name);
		}
		return demo.StartRecording(args);
	}
	serverMVDRecordingResult_t Result() {
		serverMVDRecordingResult_t result{};
		EXPECT_TRUE(demo.CopyRecordingResult(result));
		return result;
	}
	std::string Path() {
		// Room for 160 characters and the terminator, the longest path the result keeps.
		char path[161];
		return demo.CopyRecordingQPath(path, sizeof(path)) ? path : "";
	}
	// One server frame at 60 Hz.
	void Frame(int frame) {
		// The server's clock and the arguments get the same values, so it does not matter which
		// the recorder uses. Multiplying before dividing keeps the rounding from adding up: frame
		// 1 is 16 ms, frame 4 is 66, frame 7 is 116.
		kaAsyncNetwork::server.gameFrame = frame;
		kaAsyncNetwork::server.gameTime = frame * 1000 / 60;
		demo.CaptureServerFrame(frame, frame * 1000 / 60);
	}
	// Every record of a file below the save folder, through the container's reader.
	std::vector<Record> Records(const std::string &relative, kaMultiViewDemo::header_t *headerOut = nullptr) {
		std::vector<Record> records;
		kaFile *f = fs.OpenExplicitFileRead(fs.OSPath(relative.c_str()).c_str());
		EXPECT_NE(f, nullptr) << relative;
		if (f == nullptr) {
			return records;
		}
		// A separate object does the reading, so the shared recorder's state stays untouched.
		kaMultiViewDemo reader;
		kaMultiViewDemo::header_t header;
		EXPECT_TRUE(reader.ReadHeader(f, header)) << reader.GetErrorText();
		if (headerOut != nullptr) {
			*headerOut = header;
		}
		kaMultiViewDemo::record_t record;
		for (;;) {
			// The position must be taken before the read, which moves on to the next record.
			const int offset = f->Tell();
			const int status = reader.ReadRecord(f, record);
			// 0 means a record was read and 1 a regular end of the file. Another value fails the
			// test with the reader's own error text, but the records read so far are still
			// returned.
			if (status != 0) {
				EXPECT_EQ(status, 1) << reader.GetErrorText();
				break;
			}
			records.push_back({offset, record.type,
			                   std::vector<unsigned char>(record.payload.Ptr(),
			                                              record.payload.Ptr() + record.payload.Num())});
		}
		fs.CloseFile(f);
		return records;
	}
	static std::vector<uint16_t> Types(const std::vector<Record> &records) {
		std::vector<uint16_t> types;
		for (const Record &r : records) {
			types.push_back(r.type);
		}
		return types;
	}
	// Returns the first match as a pointer into the caller's vector, or null. It stays valid as
	// long as that vector is alive and unchanged.
	static const Record *Find(const std::vector<Record> &records, uint16_t type) {
		for (const Record &r : records) {
			if (r.type == type) {
				return &r;
			}
		}
		return nullptr;
	}

	ScopedConsoleSystems console;
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	RecorderGame game;
	kaFileSystem *savedFileSystem = fileSystem;
	kaFileSystem *savedLibFileSystem = kaLib::fileSystem;
	LongFileSystem fs;
};

// The cases show the cleaning rules: folders go, with either kind of slash; a known extension is
// replaced; a colon becomes an underscore; the name is cut at 64 characters; and an empty one
// becomes "mvd".
TEST_F(MultiViewDemoRecordTest, NamesAreCleanedCutAndMadeUnique) {
	struct Case {
		const char *argument;
		std::string expected;
	};
	const std::string hundred(100, 'n');
	const Case cases[] = {
	    {"../x.dem", "demos/x.mvd"},
	    {"a:b", "demos/a_b.mvd"},
	    {"..\\..\\etc\\passwd", "demos/passwd.mvd"},
	    {hundred.c_str(), "demos/" + std::string(64, 'n') + ".mvd"},
	    {"", "demos/mvd.mvd"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.argument);
		ASSERT_TRUE(Start(c.argument)) << Common().WarningLines();
		EXPECT_EQ(Path(), c.expected);
		// A clean stop moves the staged file to its final name and frees the recorder for the next
		// case.
		EXPECT_TRUE(demo.StopRecording("", true, 6));
		EXPECT_TRUE(std::filesystem::exists(fs.OSPath(c.expected.c_str())));
	}

	// A leftover staged file occupies its number too: 000 is taken by the .part file although no
	// finished mvd_000.mvd exists.
	fs.WriteDiskFile("demos/mvd_000.mvd.part", "x");
	ASSERT_TRUE(Start());
	EXPECT_EQ(Path(), "demos/mvd_001.mvd");
	const serverMVDRecordingResult_t pending = Result();
	// State 0 is a recording still under way. The final path stays empty until the stop, so it
	// cannot be taken for a finished file.
	EXPECT_EQ(pending.state, 0u);
	EXPECT_STREQ(pending.stagedPath, "demos/mvd_001.mvd.part");
	EXPECT_STREQ(pending.finalPath, "");
}

// State 2 is failure, and the reason tells how far the start got. Without a map, nothing was
// staged and the path is empty; with a bad schema, the staged file had already been created and is
// named.
TEST_F(MultiViewDemoRecordTest, RefusedStartsLeaveTheObjectIdleWithAFailedResult) {
	sessLocal.mapRunning = false;
	EXPECT_FALSE(Start("m"));
	EXPECT_NE(Common().Output().find("recordMVD requires an active multiplayer server map\n"), std::string::npos);
	serverMVDRecordingResult_t result = Result();
	EXPECT_EQ(result.state, 2u);
	EXPECT_EQ(result.reason, 1u);
	EXPECT_STREQ(result.stagedPath, "");
	EXPECT_FALSE(demo.IsRecording());

	sessLocal.mapRunning = true;
	game.schemaMajor = 0;
	EXPECT_FALSE(Start("m"));
	result = Result();
	EXPECT_EQ(result.reason, 4u);
	EXPECT_STREQ(result.stagedPath, "demos/m.mvd.part");
	EXPECT_TRUE(Common().Warned("Game module reported invalid MVD schema 0.0"));
	EXPECT_FALSE(demo.IsRecording());
	// The staged file remains, with no bytes in it: the schema is checked before the header
	// reaches the disk.
	EXPECT_EQ(std::filesystem::file_size(fs.OSPath("demos/m.mvd.part")), 0u);
}

// Pins the quota to the byte. Both recordings together leave first 164 and then 165 bytes of 1
// MiB, and the reason changes from 1, the quota, to 5, the initialization not fitting.
TEST_F(MultiViewDemoRecordTest, TheLibraryQuotaCountsEveryRecordingByte) {
	cvarSystem->SetCVarInteger("mvd_libraryQuotaMB", 1);
	// 164 bytes left refuse; with 165 the quota lets the start go on, though the budget then cannot
	// hold the initialization records.
	fs.WriteDiskFile("demos/old.mvd", std::string(MIB - 164 - 10, 'o'));
	// Counted despite the subfolder, the capital letters and the .part ending; these are the 10
	// bytes subtracted above.
	fs.WriteDiskFile("demos/sub/older.MVD.part", std::string(10, 'o'));
	// Must not count: its 5000 bytes would overfill the quota in the second attempt as well.
	fs.WriteDiskFile("demos/notes.txt", std::string(5000, 't'));
	EXPECT_FALSE(Start("q"));
	EXPECT_EQ(Result().reason, 1u);
	EXPECT_TRUE(Common().Warned("MVD library quota is full; archive recordings explicitly before recording again"));

	Common().Clear();
	fs.WriteDiskFile("demos/old.mvd", std::string(MIB - 165 - 10, 'o'));
	EXPECT_FALSE(Start("q"));
	EXPECT_FALSE(Common().Warned("MVD library quota is full"));
	EXPECT_EQ(Result().reason, 5u);
	EXPECT_TRUE(Common().Warned("MVD recording size limit reached"));

	velmor_mvd::LibraryUsage usage;
	ASSERT_TRUE(velmor_mvd::ScanLibrary(fs.OSPath("demos").c_str(), usage));
	// The two files written above plus demos/q.mvd.part. The first attempt added none, as the
	// quota is checked before a file is staged.
	EXPECT_EQ(usage.recordings, 3u); // with the staged file of the refused start
}

TEST_F(MultiViewDemoRecordTest, TheStatusNamesTheLibrarySizeTheRecorderMeasured) {
	cvarSystem->SetCVarInteger("mvd_libraryQuotaMB", 10);
	fs.WriteDiskFile("demos/old.mvd", std::string(1000, 'o'));
	fs.WriteDiskFile("demos/sub/older.MVD.part", std::string(10, 'o'));
	fs.WriteDiskFile("demos/notes.txt", std::string(5000, 't'));
	ASSERT_TRUE(Start("q")) << Common().WarningLines();
	Common().Clear();
	kaMultiViewDemo::Status_f(kaCmdArgs());
	// 1000 + 10 bytes; the text file is left out, and so is the new recording, because the library
	// was measured before it began.
	EXPECT_NE(Common().Output().find("MVD_RECORDING_BUDGET libraryBytes=1010\n"), std::string::npos)
	    << Common().Output();
}

// Following a link could lead the scan out of the library, here to the root of the disk. The scan
// fails as a whole instead of skipping the link, and without a measurement the recording is
// refused.
TEST_F(MultiViewDemoRecordTest, ALinkInsideTheLibraryRefusesToMeasureIt) {
	cvarSystem->SetCVarInteger("mvd_libraryQuotaMB", 10);
	fs.WriteDiskFile("demos/a.mvd", "x");
	ASSERT_EQ(symlink("/", fs.OSPath("demos/link").c_str()), 0);
	EXPECT_FALSE(Start("l"));
	EXPECT_EQ(Result().reason, 1u);
	EXPECT_TRUE(Common().Warned("MVD library quota could not measure the writable recording directory"));

	velmor_mvd::LibraryUsage usage;
	EXPECT_FALSE(velmor_mvd::ScanLibrary(fs.OSPath("demos/link").c_str(), usage)); // a linked folder itself
	// A folder that does not exist counts as an empty library, so a first recording is possible
	// before the folder has been made.
	EXPECT_TRUE(velmor_mvd::ScanLibrary(fs.OSPath("missing").c_str(), usage));
	EXPECT_EQ(usage.recordings, 0u);
}

TEST_F(MultiViewDemoRecordTest, LibraryScanStopsPastItsEntryLimit) {
	const std::string dir = fs.OSPath("demos");
	std::filesystem::create_directories(dir);
	// One entry more than the limit of 16384. The names have no recording extension, which shows
	// that the limit applies to directory entries of any kind.
	for (int i = 0; i < 16385; i++) {
		const std::string path = dir + "/" + std::to_string(i);
		FILE *f = fopen(path.c_str(), "w");
		ASSERT_NE(f, nullptr);
		fclose(f);
	}
	velmor_mvd::LibraryUsage usage;
	EXPECT_FALSE(velmor_mvd::ScanLibrary(dir.c_str(), usage));
	std::filesystem::remove(dir + "/0");
	EXPECT_TRUE(velmor_mvd::ScanLibrary(dir.c_str(), usage));
}

TEST_F(MultiViewDemoRecordTest, StopRightAfterStartCommitsAnEmptyStream) {
	ASSERT_TRUE(Start("empty"));
	// The server moves on without a captured frame, so the 7 and 116 found in the end record must
	// have been read from the server at the stop.
	kaAsyncNetwork::server.gameFrame = 7;
	kaAsyncNetwork::server.gameTime = 116;
	// A null reason is reported as "server request".
	EXPECT_TRUE(demo.StopRecordingCleanly(nullptr));
	EXPECT_NE(Common().Output().find("Stopped MVD recording (server request): 'demos/empty.mvd', 0 snapshots"),
	          std::string::npos);
	const serverMVDRecordingResult_t result = Result();
	EXPECT_EQ(result.state, 1u);
	EXPECT_EQ(result.reason, 0u);
	EXPECT_STREQ(result.finalPath, "demos/empty.mvd");
	EXPECT_FALSE(std::filesystem::exists(fs.OSPath("demos/empty.mvd.part")));
	EXPECT_EQ(game.modes, (std::vector<int>{1, 0}));

	kaMultiViewDemo::header_t header;
	const std::vector<Record> records = Records("demos/empty.mvd", &header);
	// Types 1, 2 and 3 are the initialization and 250 the end. Without a snapshot there is nothing
	// to index, so no table is written and the header's index offset stays 0.
	EXPECT_EQ(Types(records), (std::vector<uint16_t>{1, 2, 3, 250}));
	EXPECT_EQ(header.timelineIndexOffset, 0u);
	EXPECT_EQ(header.snapshotDelay, 50u);
	EXPECT_EQ(header.simulationRate, 60u);
	EXPECT_EQ(header.gameSchema, 65536u);
	ASSERT_EQ(records.back().payload.size(), 20u);
	const std::vector<unsigned char> &end = records.back().payload;
	// The end record's five integers: last frame, last time, snapshots, reliable messages, and the
	// number of records before it, here the three of the initialization.
	EXPECT_EQ((std::vector<int>{I32(end, 0), I32(end, 4), I32(end, 8), I32(end, 12), I32(end, 16)}),
	          (std::vector<int>{7, 116, 0, 0, 3}));

	mvdFileInfo_t info;
	kaMultiViewDemo reader;
	kaMultiViewDemo::record_t metadata;
	// Record keeps no version, so the reader's record is put together by hand with the type and
	// version it expects.
	metadata.type = 1;
	metadata.version = 1;
	for (unsigned char b : records[0].payload) {
		metadata.payload.Append(b);
	}
	ASSERT_TRUE(reader.ReadMetadataRecord(metadata, info));
	EXPECT_STREQ(info.map.c_str(), "maps/arena");
	EXPECT_STREQ(info.serverName.c_str(), "test server");
	// The text changes with each run, so only its presence is checked.
	EXPECT_GT(info.recordedAt.Length(), 0);
}

TEST_F(MultiViewDemoRecordTest, SnapshotsFollowTheDelayAndTheTimelineKeepsOnePerSecond) {
	// Zero turns keyframes off, so neither keyframes (13) nor their table (22) may appear.
	cvarSystem->SetCVarInteger("mvd_keyframeInterval", 0);
	ASSERT_TRUE(Start("cadence"));
	for (int frame = 1; frame <= 150; frame++) {
		Frame(frame);
	}
	ASSERT_TRUE(demo.StopRecording("", true, 6));
	kaMultiViewDemo::header_t header;
	const std::vector<Record> records = Records("demos/cadence.mvd", &header);
	std::vector<int> frames;
	std::vector<int> offsets;
	for (const Record &r : records) {
		if (r.type == 11) {
			frames.push_back(I32(r.payload, 0));
			// Sequence numbers start at 1 and have no gaps.
			EXPECT_EQ(I32(r.payload, 8), static_cast<int>(frames.size()));
			offsets.push_back(r.offset);
		}
		EXPECT_NE(r.type, 13);
		EXPECT_NE(r.type, 22);
	}
	ASSERT_EQ(frames.size(), 50u);
	for (size_t i = 0; i < frames.size(); i++) {
		// A delay of 50 ms is three frames at 60 Hz, so snapshots fall on frames 1, 4, 7 and so on
		// up to 148, which makes 50 of them.
		EXPECT_EQ(frames[i], 1 + 3 * static_cast<int>(i));
	}
	const Record *index = Find(records, 20);
	ASSERT_NE(index, nullptr);
	// The header is written before the index exists, so the offset must have been filled in
	// afterwards; it points at the start of the index record.
	EXPECT_EQ(static_cast<int>(header.timelineIndexOffset), index->offset);
	kaList<int> times, indexOffsets, sequences;
	int finalTime = 0;
	ASSERT_TRUE(MVD_ParseTimelineIndex(index->payload.data(), static_cast<int>(index->payload.size()), 64,
	                                   index->offset, times, indexOffsets, sequences, finalTime));
	// Frames 1, 61, 121 (each a second on) and the last snapshot, added at the stop.
	ASSERT_EQ(sequences.Num(), 4);
	// Sequence 21 is frame 1 + 3 * 20 = 61, and 41 is frame 121. The last one, 50, is less than a
	// second after 41 and is there because the stop adds it.
	EXPECT_EQ((std::vector<int>{sequences[0], sequences[1], sequences[2], sequences[3]}),
	          (std::vector<int>{1, 21, 41, 50}));
	EXPECT_EQ(indexOffsets[0], offsets[0]);
	EXPECT_EQ(indexOffsets[3], offsets[49]);
	// The final time is that of the last snapshot, frame 148 (2466 ms), not of the last server
	// frame, 150.
	EXPECT_EQ(finalTime, 148 * 1000 / 60);
}

TEST_F(MultiViewDemoRecordTest, KeyframesFollowTheirIntervalAndGetATable) {
	cvarSystem->SetCVarInteger("mvd_keyframeInterval", 1);
	ASSERT_TRUE(Start("keys"));
	for (int frame = 1; frame <= 300; frame++) { // five seconds
		Frame(frame);
	}
	ASSERT_TRUE(demo.StopRecording("", true, 6));
	const std::vector<Record> records = Records("demos/keys.mvd");
	std::vector<int> keyTimes;
	std::vector<int> keyOffsets;
	int lastSnapshotSequence = 0;
	for (const Record &r : records) {
		if (r.type == 11) {
			lastSnapshotSequence = I32(r.payload, 8);
		} else if (r.type == 13) {
			velmor_mvd::KeyframeHeader head;
			ASSERT_TRUE(velmor_mvd::ParseKeyframeHeader(r.payload.data(), static_cast<int>(r.payload.size()), head));
			EXPECT_EQ(head.sequence, lastSnapshotSequence); // right after its snapshot
			keyTimes.push_back(head.gameTime);
			keyOffsets.push_back(r.offset);
		}
	}
	// Five seconds give four keyframes. Had the first come with frame 1, at 16 ms, there would
	// have been a fifth near 4016 ms.
	ASSERT_EQ(keyTimes.size(), 4u);
	for (size_t i = 1; i < keyTimes.size(); i++) {
		EXPECT_GE(keyTimes[i] - keyTimes[i - 1], 1000);
		// A keyframe waits for a snapshot, and those are 50 ms apart, so the gap may run slightly
		// over the interval but never under it.
		EXPECT_LT(keyTimes[i] - keyTimes[i - 1], 1100);
	}
	const Record *table = Find(records, 22);
	ASSERT_NE(table, nullptr);
	kaList<velmor_mvd::Keyframe> keyframes;
	ASSERT_TRUE(velmor_mvd::ParseKeyframeTable(table->payload.data(), static_cast<int>(table->payload.size()), 64,
	                                           table->offset, keyframes));
	ASSERT_EQ(keyframes.Num(), 4);
	EXPECT_EQ(keyframes[3].offset, keyOffsets[3]);
}

// The limit is checked against the file's claimed length, which is raised after a normal start. A
// setting of 0 lifts the chosen limit, yet the ceiling below 2 GiB still holds, since file lengths
// are ints.
TEST_F(MultiViewDemoRecordTest, LimitsEndTheRecordingUncleanly) {
	struct Case {
		const char *name;
		const char *maxSizeMB;
		int64_t claimed;
		bool aborted;
	};
	const Case cases[] = {
	    {"one MiB", "1", MIB, true},
	    {"no limit still stops below 2 GiB", "0", 2047LL * MIB - 40, true},
	    {"no limit above the default", "0", 1100LL * MIB, false},
	    {"the setting cannot pass 2047", "2047", 2047LL * MIB - 40, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		cvarSystem->SetCVarString("mvd_maxSizeMB", c.maxSizeMB);
		ASSERT_TRUE(Start(c.name));
		// Read while the recording is still running; an aborted one stays under this staged name.
		const std::string staged = Result().stagedPath;
		fs.last->extra = c.claimed;
		Frame(1);
		EXPECT_EQ(demo.IsRecording(), !c.aborted);
		if (c.aborted) {
			const serverMVDRecordingResult_t result = Result();
			EXPECT_EQ(result.state, 2u);
			EXPECT_EQ(result.reason, 6u);
			EXPECT_TRUE(Common().Warned("MVD recording stopped without a clean end marker (MVD recording size limit reached)"));
			// The snapshot that would have crossed the limit was not written at all, and neither
			// was an end record, so the file finishes on a whole record.
			EXPECT_EQ(Types(Records(staged)), (std::vector<uint16_t>{1, 2, 3}));
		} else {
			// This case is still recording, and the next start would be refused as busy.
			demo.StopRecording("", false, 6);
		}
		Common().Clear();
	}
}

// The duration is measured on the server's real-time clock, not in game time: a minute passes on
// that clock while the game frames cover about 100 ms.
TEST_F(MultiViewDemoRecordTest, TheDurationLimitStopsCleanly) {
	asyncServerTest::ScopedServerClock clock(1000);
	cvarSystem->SetCVarInteger("mvd_maxDurationMinutes", 1);
	ASSERT_TRUE(Start("long"));
	Frame(1);
	asyncServerTest::nowMsec += 59999;
	// At 59999 ms the recording continues and this snapshot is kept; one millisecond more reaches
	// the limit.
	Frame(4);
	EXPECT_TRUE(demo.IsRecording());
	asyncServerTest::nowMsec += 1;
	Frame(7);
	EXPECT_FALSE(demo.IsRecording());
	EXPECT_EQ(Result().state, 1u);
	EXPECT_NE(Common().Output().find("Stopped MVD recording (duration limit reached)"), std::string::npos);
	int snapshots = 0;
	for (const Record &r : Records("demos/long.mvd")) {
		snapshots += r.type == 11;
	}
	// Frames 1 and 4. The limit is tested before frame 7 is captured, so that frame adds no
	// snapshot.
	EXPECT_EQ(snapshots, 2);
}

TEST_F(MultiViewDemoRecordTest, AnOverflowingSnapshotAbortsTheRecording) {
	cvarSystem->SetCVarInteger("mvd_maxSnapshotMB", 1);
	ASSERT_TRUE(Start("big"));
	Frame(1);
	// The twelve normal bytes come on top of a full MiB, so the message buffer overflows.
	game.extraSnapshotBytes = MIB;
	Frame(4);
	EXPECT_FALSE(demo.IsRecording());
	EXPECT_EQ(Result().reason, 6u);
	EXPECT_TRUE(Common().Warned("MVD snapshot exceeded 1 MiB"));
	// The earlier snapshot survives and nothing of the overflowing one is written. Without an end
	// record, the file keeps its .part name.
	EXPECT_EQ(Types(Records("demos/big.mvd.part")), (std::vector<uint16_t>{1, 2, 3, 11}));
}

TEST_F(MultiViewDemoRecordTest, MarkersAreCheckedCleanedAndCapped) {
	ASSERT_TRUE(Start("marks"));
	struct Case {
		int kind, client, instance;
	};
	// One value past each edge: kinds run from 1 to 8, clients from -1 to 31 and instances from -1
	// to 7, where -1 stands for none.
	const Case refused[] = {{9, -1, -1}, {0, -1, -1}, {1, 32, -1}, {1, -2, -1}, {1, -1, 8}};
	for (const Case &c : refused) {
		serverMVDMarker_t marker{};
		marker.kind = c.kind;
		marker.client = c.client;
		marker.instance = c.instance;
		EXPECT_FALSE(demo.RecordMarker(marker));
	}
	EXPECT_TRUE(Common().Warned("Ignoring invalid MVD marker kind 9 client -1 instance -1"));
	// A bad marker costs only itself, never the recording.
	EXPECT_TRUE(demo.IsRecording());

	kaCmdArgs mark;
	// A tab and two bytes outside ASCII, which must not reach the file; the check below allows the
	// characters 32 to 126.
	mark.TokenizeString("mvdMark first\tone \xC3\xA9", false);
	kaMultiViewDemo::Mark_f(mark);
	EXPECT_NE(Common().Output().find("MVD_MARK recorded text=\""), std::string::npos);
	// Starts at 1 because the console mark already took one place. 1 + i % 8 runs through all
	// valid kinds.
	for (int i = 1; i < MVD_MAX_MARKERS; i++) {
		serverMVDMarker_t marker{};
		marker.kind = 1 + i % 8;
		marker.client = -1;
		marker.instance = -1;
		ASSERT_TRUE(demo.RecordMarker(marker)) << i;
	}
	serverMVDMarker_t extra{};
	extra.kind = 8;
	extra.client = -1;
	extra.instance = -1;
	EXPECT_FALSE(demo.RecordMarker(extra));
	EXPECT_TRUE(demo.IsRecording());
	// The loss is counted silently and reported once at the stop, so a flood of markers does not
	// become a flood of warnings.
	EXPECT_FALSE(Common().Warned("MVD dropped"));
	ASSERT_TRUE(demo.StopRecording("", true, 6));
	// Just the one beyond the limit. The five invalid markers were refused earlier and are not
	// counted as dropped.
	EXPECT_TRUE(Common().Warned("MVD dropped 1 markers beyond its 20000-marker limit"));

	const std::vector<Record> records = Records("demos/marks.mvd");
	const Record *table = Find(records, 21);
	ASSERT_NE(table, nullptr);
	kaList<velmor_mvd::Marker> markers;
	ASSERT_TRUE(velmor_mvd::ParseMarkerTable(table->payload.data(), static_cast<int>(table->payload.size()), markers));
	ASSERT_EQ(markers.Num(), MVD_MAX_MARKERS);
	for (const char *p = markers[0].text; *p != '\0'; p++) {
		EXPECT_TRUE(*p >= 32 && *p <= 126) << static_cast<int>(*p);
	}
	EXPECT_EQ(markers[0].kind, 8);
}

TEST_F(MultiViewDemoRecordTest, InvalidCapturesAreIgnoredAndTheRecordingGoesOn) {
	ASSERT_TRUE(Start("captures"));
	const uint8_t bytes[3] = {1, 2, 3};
	kaBitMsg msg;
	msg.InitRead(bytes, sizeof(bytes));
	kaBitMsg empty;
	empty.InitRead(bytes, 0);
	demo.CaptureReliableMessage(msg, 3, -1, -1);
	demo.CaptureReliableMessage(msg, 0, 32, -1);
	// Route 0 does not take an instance, so even the otherwise valid 0 is refused; it has to be
	// -1.
	demo.CaptureReliableMessage(msg, 0, 1, 0);
	demo.CaptureReliableMessage(msg, 2, 1, 8);
	demo.CaptureReliableMessage(empty, 0, 1, -1);
	EXPECT_TRUE(Common().Warned("Ignoring invalid MVD reliable route type 3"));
	EXPECT_TRUE(Common().Warned("Ignoring invalid MVD reliable route/client/instance or payload size (0, 32, -1, 3)"));
	// The one valid message, using the highest permitted instance.
	demo.CaptureReliableMessage(msg, 2, 5, 7);

	kaDict big;
	big.Set("ui_name", "x");
	// About 80000 bytes in total, which is too much for one user info, although each pair is small
	// enough by itself.
	for (int i = 0; i < 80; i++) {
		big.Set(("k" + std::to_string(i)).c_str(), std::string(1000, 'v').c_str());
	}
	demo.CaptureUserInfo(3, big);
	EXPECT_TRUE(Common().Warned("Ignoring oversized MVD user info for client 3"));
	kaDict small;
	small.Set("ui_name", "Ann");
	// Client 32 is just past the last valid one and leaves no record.
	demo.CaptureUserInfo(32, small);
	demo.CaptureUserInfo(3, small);
	// A value longer than the file form carries is left out, and the rest of the info recorded.
	kaDict longValue;
	longValue.Set("ui_name", "Bo");
	longValue.Set("ui_clan", std::string(1023, 'c').c_str());
	demo.CaptureUserInfo(4, longValue);
	EXPECT_TRUE(demo.IsRecording());
	ASSERT_TRUE(demo.StopRecording("", true, 6));
	const std::vector<Record> records = Records("demos/captures.mvd");
	// One reliable message (10) and two user infos (12), for clients 3 and 4, remain of all the
	// captures.
	EXPECT_EQ(Types(records), (std::vector<uint16_t>{1, 2, 3, 10, 12, 12, 250}));
	const std::vector<unsigned char> &userInfo = records[5].payload;
	// The pair count follows two integers and a client byte, hence offset 4 + 4 + 1 = 9.
	EXPECT_EQ(I32(userInfo, 9), 1); // one pair: the name
	const std::vector<unsigned char> &reliable = records[3].payload;
	// Route, client and instance are single bytes after the frame and time. The casts restore the
	// sign, as -1 is a legal value for the last two.
	EXPECT_EQ((std::vector<int>{reliable[8], static_cast<int8_t>(reliable[9]), static_cast<int8_t>(reliable[10])}),
	          (std::vector<int>{2, 5, 7}));
	// The fourth integer of the end record counts reliable messages; user infos are not part of
	// it.
	EXPECT_EQ(I32(records.back().payload, 12), 1);
}

TEST_F(MultiViewDemoRecordTest, QueriesAndTheConsole) {
	char buffer[8] = "junk";
	EXPECT_FALSE(demo.CopyRecordingQPath(buffer, sizeof(buffer)));
	// A failed query empties the buffer, so a caller who ignores the return value does not read
	// old text.
	EXPECT_STREQ(buffer, "");
	EXPECT_FALSE(demo.CopyRecordingQPath(nullptr, 10));
	ASSERT_TRUE(Start("console"));
	EXPECT_FALSE(demo.CopyRecordingQPath(buffer, sizeof(buffer))); // too short for the path
	Common().Clear();
	EXPECT_FALSE(Start("again"));
	EXPECT_NE(Common().Output().find("MVD system is already busy\n"), std::string::npos);
	// A start refused because a recording is running must not replace that recording's result,
	// unlike the refusals from an idle recorder.
	EXPECT_EQ(Result().state, 0u);

	kaCmdArgs stop;
	stop.TokenizeString("stopMVD", false);
	kaMultiViewDemo::Stop_f(stop);
	EXPECT_EQ(Result().state, 1u);
	Common().Clear();
	// Stopping twice is harmless: the second call just reports that nothing is running.
	kaMultiViewDemo::Stop_f(stop);
	EXPECT_NE(Common().Output().find("MVD system is idle\n"), std::string::npos);
	kaCmdArgs mark;
	mark.TokenizeString("mvdMark x", false);
	kaMultiViewDemo::Mark_f(mark);
	EXPECT_NE(Common().Output().find("No MVD is recording\n"), std::string::npos);

	// Names longer than the result's path field are cut to 160 characters.
	const std::string longName(300, 'p');
	// The arguments are state, reason, final path and staged path. Of the 300 characters, 160
	// remain, and the text stays terminated.
	demo.SetRecordingResult(2, 9, longName.c_str(), "s");
	const serverMVDRecordingResult_t result = Result();
	EXPECT_EQ(std::strlen(result.finalPath), 160u);
	EXPECT_STREQ(result.stagedPath, "s");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
