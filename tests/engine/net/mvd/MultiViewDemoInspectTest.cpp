// Multi-view demos read without playing them: the file summary, "mvdInfo", "mvdRecover" and
// "mvdLibrary", over small files written record by record.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File_Memory.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/net/mvd/MvdTestPayloads.h"
#include "lib/dict/Dict.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MvdPlayTestAccess.h"
#include "support/RecordingGame.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Access = MultiViewDemoPlayTestAccess;
using namespace mvdpayload;

// The recordings' server info.
Bytes MapState() {
	kaDict info;
	info.Set("si_map", "demo");
	// The call is qualified because this function's own name hides the overload that takes a dict.
	return mvdpayload::MapState(info);
}

// Builds the body shared by the marker record and the marker table. The 4 just before the text is
// the length of "note", so the two must change together.
Bytes MarkerBody(int frame, int time) {
	Bytes b = Timed(frame, time);
	AddU16(b, 8);
	b.insert(b.end(), {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
	AddU16(b, 4);
	b.insert(b.end(), {'n', 'o', 't', 'e'});
	return b;
}

// What a small recording holds; the defaults make a sound, finished one.
struct Shape {
	// The highest sequence number written, which is also the number of snapshots unless
	// skipSequence drops one.
	int snapshots = 5;
	// Must equal the user command rate of the running engine for the file to count as compatible.
	uint32_t rate = 60;
	// Zero asks the fixture's Put to fill in the checksum of the loaded declarations, so that the
	// default file matches the content in use.
	uint32_t contentChecksum = 0;
	// When false, the index, both tables and the end record are left out, as in a recording that
	// was cut off.
	bool finish = true;
	// Makes the index claim one entry more than it holds. The record's own checksum is still
	// right, so only parsing the index shows the fault.
	bool badIndex = false;
	bool snapshotBeforeNetwork = false;
	int skipSequence = 0; // a sequence left out
	int damagedSnapshot = 0; // a snapshot whose payload checksum is broken
	int64_t endAfterLast = 0; // how long after the last snapshot the end record says the demo ends
};

struct Written {
	std::string bytes;
	int records = 0;
};

// Writes records through the container's writer into memory.
Written WriteDemo(const Shape &shape) {
	kaMultiViewDemo writer;
	kaFile_Memory out("w.mvd");
	Access::File(writer) = &out;
	// A reference into the writer, so the index offset set on it further down is what the second
	// WriteHeader stores.
	kaMultiViewDemo::header_t &h = Access::Header(writer);
	h = {1, 3, 0x3F, 0x1F, 2, 42, 0x10000, shape.rate, 100, 5000, 50, shape.contentChecksum, 0};
	EXPECT_TRUE(writer.WriteHeader());
	int records = 0;
	std::vector<int> damagedAt;
	// Returns where the record starts, which the timeline needs and which damage is measured from.
	// The count goes up after the write, so a payload that includes the count states the records
	// before it.
	auto put = [&](uint16_t type, uint16_t version, uint16_t flags, const Bytes &payload) {
		const int offset = out.Tell();
		EXPECT_TRUE(writer.WriteRecord(type, version, flags, payload.data(), static_cast<int>(payload.size()), false));
		records++;
		return offset;
	};
	kaDict meta;
	meta.Set("format", "velMor MVD");
	meta.Set("engineVersion", "test");
	meta.Set("gameModule", "game_mp");
	meta.Set("map", "maps/arena");
	meta.Set("gameType", "deathmatch");
	meta.Set("serverName", "inspect");
	meta.Set("recordedAt", "2024-01-02 03:04:05");
	put(1, 1, 0, DictBytes(meta));
	put(2, 1, 1, MapState());
	// Snapshot s is at frame 100 + 3s and time 5000 + 600s, so the five default ones run from 5600
	// to 8000.
	auto snapshot = [&](int s) {
		Bytes snap = Timed(100 + 3 * s, 5000 + 600 * s);
		AddU32(snap, s);
		snap.insert(snap.end(), {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6});
		const int offset = put(11, 2, 1, snap);
		if (s == shape.damagedSnapshot) {
			// Only noted here and flipped once everything is written, so that the stored checksum
			// still describes the undamaged payload.
			damagedAt.push_back(offset + 24 + 13);
		}
		return offset;
	};
	// This early snapshot takes sequence 1 and the loop then starts at 2. The sequence has no gap,
	// and the order of the records is the only fault. It enters neither the timeline nor the
	// snapshot count, and no keyframe is written.
	if (shape.snapshotBeforeNetwork) {
		snapshot(1);
	}
	put(3, 1, 1, NetworkState());
	Bytes reliable = Timed(100, 5000);
	reliable.insert(reliable.end(), {0, 0xFF, 0xFF, 42});
	put(10, 2, 1, reliable);
	put(99, 1, 0, {1, 2, 3}); // an optional record of a type nobody knows
	std::vector<std::array<int32_t, 3>> timeline;
	std::vector<std::array<int32_t, 3>> keyframes;
	int sequence = 0;
	int snapshotCount = 0;
	int lastOffset = 0;
	for (int s = shape.snapshotBeforeNetwork ? 2 : 1; s <= shape.snapshots; s++) {
		if (s == shape.skipSequence) {
			continue;
		}
		const int time = 5000 + 600 * s;
		lastOffset = snapshot(s);
		sequence = s;
		snapshotCount++;
		// Entries are at least 1000 ms apart. Of the default times, 5600 is taken, 6200 is too
		// close, 6800 is taken, 7400 is too close and 8000 is taken, which leaves snapshots 1, 3
		// and 5.
		if (timeline.empty() || time >= timeline.back()[0] + 1000) {
			timeline.push_back({time, lastOffset, s});
		}
		if (s == 1) {
			Bytes key = Timed(103, time);
			AddU32(key, s);
			AddU32(key, 1);
			// The records written so far, not counting the keyframe itself: six in the default
			// shape.
			AddU32(key, records);
			const Bytes map = MapState();
			const Bytes net = NetworkState();
			Bytes baseline;
			AddU32(baseline, 1);
			AddU32(baseline, s);
			baseline.push_back(0);
			AddU32(baseline, 0);
			baseline.resize(baseline.size() + 512, 7);
			// Each block follows its own length, in the order map, network, baseline.
			for (const Bytes *block : std::initializer_list<const Bytes *>{&map, &net, &baseline}) {
				AddU32(key, static_cast<uint32_t>(block->size()));
				key.insert(key.end(), block->begin(), block->end());
			}
			// The offset must be taken before the put, while the end of the file is still where
			// the keyframe will start.
			keyframes.push_back({time, out.Tell(), s});
			put(13, 1, 0, key);
		}
		if (s == 2) {
			put(14, 1, 0, MarkerBody(106, 5000 + 1200));
		}
	}
	// Needs at least one snapshot written by the loop, since timeline.back() on an empty vector is
	// undefined. A shape with no snapshots therefore has to turn finish off.
	if (shape.finish) {
		const int last = 5000 + 600 * sequence;
		// The last snapshot gets an entry even when it lies within 1000 ms of the previous one, so
		// the index reaches the end of the recording.
		if (timeline.back()[2] != sequence) {
			timeline.push_back({last, lastOffset, sequence});
		}
		Bytes index;
		AddU32(index, static_cast<uint32_t>(timeline.size() + (shape.badIndex ? 1 : 0)));
		for (const auto &e : timeline) {
			for (int32_t v : e) {
				AddU32(index, v);
			}
		}
		AddU32(index, last);
		// The index position is known only now, so the header is written again over the one at the
		// start. An unfinished file keeps the first header, without this offset.
		h.timelineIndexOffset = out.Tell();
		put(20, 1, 0, index);
		out.Seek(0, FS_SEEK_SET);
		EXPECT_TRUE(writer.WriteHeader());
		// Without going back to the end, the tables would overwrite the records that follow the
		// header.
		out.Seek(0, FS_SEEK_END);
		Bytes markerTable;
		AddU32(markerTable, 1);
		const Bytes body = MarkerBody(0, 5000 + 1200);
		// A table entry is the marker's body without its first four bytes. Its time, 6200, has to
		// agree with the marker written after snapshot 2.
		markerTable.insert(markerTable.end(), body.begin() + 4, body.end());
		put(21, 1, 0, markerTable);
		Bytes keyTable;
		AddU32(keyTable, static_cast<uint32_t>(keyframes.size()));
		for (const auto &e : keyframes) {
			for (int32_t v : e) {
				AddU32(keyTable, v);
			}
		}
		put(22, 1, 0, keyTable);
		// Added in 64 bits and capped, because 8000 + INT32_MAX would overflow an int.
		Bytes end = Timed(100 + 3 * sequence, static_cast<int>(std::min<int64_t>(last + shape.endAfterLast, INT32_MAX)));
		AddU32(end, snapshotCount);
		AddU32(end, 1);
		// Does not count the end record itself, so a finished default file says 15 here and holds
		// 16.
		AddU32(end, records);
		put(250, 1, 0, end);
	}
	// The file is declared after the writer and is destroyed first, so the writer must let go of
	// it before the function returns.
	Access::File(writer) = nullptr;
	Written w{std::string(out.GetDataPtr(), out.Length()), records};
	for (int at : damagedAt) {
		// One flipped bit is enough to make the payload disagree with its stored checksum.
		w.bytes[at] ^= 0x40;
	}
	return w;
}

// Accepts any network protocol but only major schema 1, so with this module loaded the protocol is
// not what makes a file incompatible.
class ProtocolGame : public RecordingGame {
public:
	bool SupportsMVDProtocol(int, int) override { return true; }
	bool AcceptsMVDSchema(int major, int) override { return major == 1; }
};

// Runs at 30 Hz against the 60 Hz that the recordings state.
class RateCommon : public FakeCommon {
public:
	int GetUserCmdHz() const override { return 30; }
};

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string.
std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

class MultiViewDemoInspectTest : public LibTest {
protected:
	// Points both file system globals at the fake one. The demo object is shared by all the tests,
	// so it is cleared before and after each.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		demo.Clear();
	}
	void TearDown() override {
		demo.Clear();
		// Console variables outlive a test, and one test turns this one off.
		cvarSystem->SetCVarBool("mvd_enforceContent", true);
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
	}

	std::string Put(const char *name, Shape shape = Shape()) {
		// The shape is a copy, so the caller's is unchanged. A checksum of zero cannot be asked
		// for while declarations are loaded.
		if (shape.contentChecksum == 0 && declManager != nullptr) {
			shape.contentChecksum = static_cast<uint32_t>(declManager->GetChecksum());
		}
		const Written w = WriteDemo(shape);
		fs.WriteDiskFile(name, w.bytes);
		return w.bytes;
	}
	// The expected value is about validity only: a sound file that cannot be played here still
	// returns true, with compatible false and the reason in problem.
	mvdFileInfo_t Query(const char *name, bool expected) {
		mvdFileInfo_t info;
		EXPECT_EQ(demo.QueryFileInfo(name, info), expected) << name << ": " << info.problem.c_str();
		return info;
	}
	bool Command(bool (kaMultiViewDemo::*op)(const kaCmdArgs &), const char *name, const char *arg) {
		kaCmdArgs args;
		args.AppendArg(name);
		if (arg != nullptr) {
			args.AppendArg(arg);
		}
		// Cleared before the call, so the output checked afterwards comes from this command alone.
		Common().Clear();
		return (demo.*op)(args);
	}
	bool Recover(const char *arg) { return Command(&kaMultiViewDemo::Recover, "mvdRecover", arg); }

	ScopedConsoleSystems console;
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	ProtocolGame gameModule;
	// Initialised when the fixture is constructed, before SetUp replaces the globals, so these
	// hold the real ones.
	kaFileSystem *savedFileSystem = fileSystem;
	kaFileSystem *savedLibFileSystem = kaLib::fileSystem;
	FakeFileSystem fs;
};

TEST_F(MultiViewDemoInspectTest, AFinishedRecordingSummarisesThroughItsIndex) {
	Put("demos/match.mvd");
	const mvdFileInfo_t info = Query("match", true);
	EXPECT_TRUE(info.valid && info.indexed && info.cleanEnd && info.compatible);
	EXPECT_EQ(info.snapshots, 5);
	EXPECT_EQ(info.reliableMessages, 1);
	EXPECT_EQ(info.records, 16);
	EXPECT_EQ(info.markers, 1);
	EXPECT_EQ(info.keyframes, 1);
	// From the start time 5000 in the header to the last snapshot at 8000.
	EXPECT_EQ(info.duration, 3000);
	EXPECT_EQ(info.fileSize, static_cast<int>(std::filesystem::file_size(fs.OSPath("demos/match.mvd"))));
	EXPECT_STREQ(info.map.c_str(), "maps/arena");
	EXPECT_STREQ(info.serverName.c_str(), "inspect");
	EXPECT_STREQ(info.problem.c_str(), "");

	// A readable index that does not parse: the full scan still finds a sound file.
	Shape bad;
	bad.badIndex = true;
	Put("demos/bad.mvd", bad);
	const mvdFileInfo_t scanned = Query("bad", true);
	EXPECT_TRUE(scanned.valid && scanned.cleanEnd);
	EXPECT_FALSE(scanned.indexed);
	EXPECT_EQ(scanned.snapshots, 5);
	EXPECT_EQ(scanned.records, 16);
	EXPECT_EQ(scanned.keyframes, 1);
	EXPECT_STREQ(scanned.map.c_str(), "maps/arena");
}

TEST_F(MultiViewDemoInspectTest, UnsoundFilesNameTheirFault) {
	Shape part;
	part.finish = false;
	Shape early;
	early.snapshotBeforeNetwork = true;
	Shape gap;
	gap.skipSequence = 5;
	// Six snapshots, so that one follows the gap. Leaving 5 out of five would only make a shorter
	// recording with nothing missing.
	gap.snapshots = 6;
	struct Case {
		const char *file;
		Shape shape;
		const char *query;
		const char *problem;
	};
	const Case cases[] = {
	    {"demos/cut.mvd.part", part, "cut.mvd.part", "MVD has no clean end marker"},
	    {"demos/early.mvd", early, "early", "MVD live stream began before initialization completed"},
	    {"demos/gap.mvd", gap, "gap", "invalid MVD timeline at snapshot 6"},
	};
	for (const Case &c : cases) {
		Put(c.file, c.shape);
		const mvdFileInfo_t info = Query(c.query, false);
		EXPECT_FALSE(info.valid) << c.file;
		EXPECT_STREQ(info.problem.c_str(), c.problem) << c.file;
	}
	fs.WriteDiskFile("demos/junk.mvd", "not a demo at all");
	EXPECT_STREQ(Query("junk", false).problem.c_str(), "not an velMor MVD file");
	EXPECT_STREQ(Query("missing", false).problem.c_str(), "file not found");
	EXPECT_STREQ(Query("../etc/passwd", false).problem.c_str(), "unsafe or empty MVD path");
	// The queries that failed must have closed their files too.
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

TEST_F(MultiViewDemoInspectTest, CompatibilityIsJudgedApartFromValidity) {
	Shape other;
	other.contentChecksum = 0x1234;
	Put("demos/match.mvd", other);
	// This file is wrong in both rate and content, and the rate is the one reported.
	RateCommon slow;
	kaCommon *saved = common;
	common = &slow;
	mvdFileInfo_t info = Query("match", true);
	// Put back before the checks, as the replacement lives only in this test.
	common = saved;
	EXPECT_FALSE(info.compatible);
	EXPECT_STREQ(info.problem.c_str(), "incompatible MVD simulation rate 60 Hz");

	// The file's content is 0x1234, not what is loaded here.
	info = Query("match", true);
	EXPECT_FALSE(info.compatible);
	EXPECT_STREQ(info.problem.c_str(), "incompatible MVD content checksum");
	cvarSystem->SetCVarBool("mvd_enforceContent", false);
	info = Query("match", true);
	EXPECT_TRUE(info.compatible);
	EXPECT_STREQ(info.problem.c_str(), "");

	// Content enforcement is still off, so the absent game module is the only mismatch left to
	// report.
	game = nullptr;
	info = Query("match", true);
	game = &gameModule;
	EXPECT_FALSE(info.compatible);
	EXPECT_STREQ(info.problem.c_str(), "incompatible MVD network protocol 2.42");
}

TEST_F(MultiViewDemoInspectTest, InfoPrintsTheFileDescription) {
	Put("demos/match.mvd");
	ASSERT_TRUE(Command(&kaMultiViewDemo::Inspect, "mvdInfo", "match"));
	// Compares the whole output, so a change to the default shape or to the metadata can require a
	// new fixture text.
	EXPECT_EQ(Common().Output(), ReadAll(std::string(VELMOR_FIXTURES_DIR) + "/mvd/mvdinfo_match.txt"));

	EXPECT_FALSE(Command(&kaMultiViewDemo::Inspect, "mvdInfo", nullptr));
	EXPECT_EQ(Common().Output(), "usage: mvdInfo <demo>\n");
	EXPECT_FALSE(Command(&kaMultiViewDemo::Inspect, "mvdInfo", "nothing"));
	EXPECT_EQ(Common().Output(), "MVD file not found: demos/nothing.mvd\n");
	EXPECT_FALSE(Command(&kaMultiViewDemo::Inspect, "mvdInfo", "c:/x"));
	EXPECT_TRUE(Common().Warned("Unsafe or empty MVD path"));
	Shape damaged;
	// The index and the end record are intact here, so the failure shows that mvdInfo checks the
	// snapshot records themselves.
	damaged.damagedSnapshot = 3;
	Put("demos/damaged.mvd", damaged);
	EXPECT_FALSE(Command(&kaMultiViewDemo::Inspect, "mvdInfo", "damaged"));
	EXPECT_TRUE(Common().Warned("Invalid MVD 'demos/damaged.mvd': MVD record 11 checksum mismatch at offset"))
	    << Common().WarningLines();

	// Nothing is really playing. Setting the mode is enough to make both commands refuse before
	// they touch the file.
	Access::Mode(demo) = kaMultiViewDemo::MODE_PLAYING;
	EXPECT_FALSE(Command(&kaMultiViewDemo::Inspect, "mvdInfo", "match"));
	EXPECT_EQ(Common().Output(), "Stop the active MVD before inspecting another file\n");
	EXPECT_FALSE(Recover("match"));
	EXPECT_EQ(Common().Output(), "Stop the active MVD before recovering a recording\n");
	Access::Mode(demo) = kaMultiViewDemo::MODE_IDLE;
}

// The summary gives the duration playback would give, and the size of a file past 2 GiB.
TEST_F(MultiViewDemoInspectTest, InfoReportsWhatPlaybackAndTheDiskSay) {
	// The last snapshot is 3000 ms in. An end 60 ms later gives 3060 ms, printed as 3.1. The last
	// case is capped at INT32_MAX, and such an end time must be ignored in favour of the last
	// snapshot, giving 3.0 again.
	const struct {
		int64_t endAfterLast;
		const char *duration;
	} ends[] = {
	    {0, "duration: 3.0 seconds, clean end: yes"},
	    {60, "duration: 3.1 seconds, clean end: yes"},
	    {INT32_MAX, "duration: 3.0 seconds, clean end: yes"},
	};
	for (const auto &c : ends) {
		Shape shape;
		shape.endAfterLast = c.endAfterLast;
		Put("demos/ends.mvd", shape);
		ASSERT_TRUE(Command(&kaMultiViewDemo::Inspect, "mvdInfo", "ends"));
		EXPECT_NE(Common().Output().find(c.duration), std::string::npos) << c.endAfterLast << ": " << Common().Output();
	}

	// A sparse file: the recording, then zeros to 2.2 GB, which the record scan stops at.
	Put("demos/huge.mvd");
	// Above 2147483647, so a size kept in a signed 32-bit integer would go wrong. Divided by 2^30
	// it is 2.05.
	std::filesystem::resize_file(fs.OSPath("demos/huge.mvd"), 2200000000ull);
	EXPECT_FALSE(Command(&kaMultiViewDemo::Inspect, "mvdInfo", "huge"));
	EXPECT_NE(Common().Output().find("size: 2.05 GB, records: 16"), std::string::npos) << Common().Output();
}

TEST_F(MultiViewDemoInspectTest, RecoveryFinishesAnInterruptedRecording) {
	Shape part;
	part.finish = false;
	// Kept to prove later that recovery leaves its source unchanged.
	const std::string source = Put("demos/match.mvd.part", part);

	ASSERT_TRUE(Recover("match")) << Common().Output();
	EXPECT_NE(Common().Output().find("MVD_RECOVER recovered source=\"demos/match.mvd.part\" "
	                                 "output=\"demos/match_recovered.mvd\" snapshots=5 reliables=1 records=16 "
	                                 "duration=3.0 discarded=0 tail=\"end of file\" sourceBytes=" +
	                                 std::to_string(source.size()) + "\n"),
	          std::string::npos)
	    << Common().Output();
	const mvdFileInfo_t info = Query("match_recovered", true);
	EXPECT_TRUE(info.indexed && info.cleanEnd);
	EXPECT_EQ(info.snapshots, 5);
	EXPECT_EQ(info.markers, 1);
	EXPECT_EQ(info.keyframes, 1);
	// The working file must be gone once the result has its final name.
	EXPECT_FALSE(std::filesystem::exists(fs.OSPath("demos/match_recovered.mvd.part")));
	// A reader separate from the engine must accept the result as well.
	const CommandResult reader = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/mvd/mvd_reader.py",
	                                           {fs.OSPath("demos/match_recovered.mvd")});
	EXPECT_EQ(reader.status, 0) << reader.out;

	// The first output already exists, so the second recovery has to choose a numbered name and
	// not overwrite it.
	ASSERT_TRUE(Recover("demos/match.mvd.part"));
	EXPECT_NE(Common().Output().find("output=\"demos/match_recovered_000.mvd\""), std::string::npos);
	EXPECT_EQ(ReadAll(fs.OSPath("demos/match.mvd.part")), source);

	fs.WriteDiskFile("demos/a.b.mvd.part", source);
	ASSERT_TRUE(Recover("a.b.mvd.part"));
	EXPECT_NE(Common().Output().find("output=\"demos/a.mvd\""), std::string::npos) << Common().Output();
	EXPECT_FALSE(Access::Mode(demo) != kaMultiViewDemo::MODE_IDLE);
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

TEST_F(MultiViewDemoInspectTest, RecoveryRebuildsTheNavigationOfAFinishedFile) {
	// A complete recording that still has its .part name.
	Put("demos/done.mvd.part");
	ASSERT_TRUE(Recover("done"));
	// The old index, both tables and the end record give way to new ones.
	EXPECT_NE(Common().Output().find("snapshots=5 reliables=1 records=16 duration=3.0 discarded=4 tail=\"end of file\""),
	          std::string::npos)
	    << Common().Output();
	const mvdFileInfo_t info = Query("done_recovered", true);
	EXPECT_TRUE(info.indexed);
	// The 12 records kept plus the four rebuilt ones give the original total.
	EXPECT_EQ(info.records, 16);
}

TEST_F(MultiViewDemoInspectTest, RecoveryKeepsWhatPrecedesDamage) {
	Shape damaged;
	damaged.finish = false;
	// Snapshots 4 and 5 are intact, yet recovery stops at the first bad record, so only 1 and 2
	// survive.
	damaged.damagedSnapshot = 3;
	Put("demos/hurt.mvd.part", damaged);
	ASSERT_TRUE(Recover("hurt"));
	EXPECT_NE(Common().Output().find("snapshots=2 reliables=1"), std::string::npos) << Common().Output();
	EXPECT_NE(Common().Output().find("tail=\"MVD record 11 checksum mismatch at offset"), std::string::npos);
	EXPECT_TRUE(Query("hurt_recovered", true).indexed);

	Shape none;
	none.finish = false;
	none.snapshots = 0;
	Put("demos/empty.mvd.part", none);
	EXPECT_FALSE(Recover("empty"));
	EXPECT_EQ(Common().Output(),
	          "MVD_RECOVER failed source=\"demos/empty.mvd.part\" reason=\"no complete snapshot to recover\"\n");
	// A failed recovery leaves neither a working file nor a result behind.
	EXPECT_FALSE(std::filesystem::exists(fs.OSPath("demos/empty_recovered.mvd.part")));
	EXPECT_FALSE(std::filesystem::exists(fs.OSPath("demos/empty_recovered.mvd")));

	struct Case {
		const char *arg;
		std::string output;
	};
	fs.WriteDiskFile("demos/trash.mvd.part", "garbage bytes");
	const Case cases[] = {
	    {"gone", "MVD_RECOVER missing source=\"demos/gone.mvd.part\"\n"},
	    {"trash", "MVD_RECOVER failed source=\"demos/trash.mvd.part\" reason=\"header: not an velMor MVD file\"\n"},
	};
	for (const Case &c : cases) {
		EXPECT_FALSE(Recover(c.arg));
		EXPECT_EQ(Common().Output(), c.output);
	}
	EXPECT_FALSE(Recover("../../x"));
	EXPECT_TRUE(Common().Warned("Unsafe or empty MVD path"));
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

TEST_F(MultiViewDemoInspectTest, LibraryReportsEmptyOrUnavailable) {
	kaCmdArgs args;
	args.AppendArg("mvdLibrary");
	// Library_f is static and does not go through the Command helper, so the output is cleared by
	// hand between calls.
	kaMultiViewDemo::Library_f(args);
	EXPECT_EQ(Common().Output(), "MVD_LIBRARY recordings=0 bytes=0 quotaMB=0 automaticDeletion=0\n");

	// Five bytes that are no demo still count as a recording: the library goes by files and sizes
	// and does not parse them.
	fs.WriteDiskFile("demos/a.mvd", "12345");
	Common().Clear();
	kaMultiViewDemo::Library_f(args);
	EXPECT_EQ(Common().Output(), "MVD_LIBRARY recordings=1 bytes=5 quotaMB=0 automaticDeletion=0\n");

	std::filesystem::create_directories(fs.OSPath("demos/deep"));
	// The link leads back to demos/a.mvd from a subdirectory. One link anywhere below makes the
	// whole report unavailable, where a partial total could mislead.
	ASSERT_EQ(symlink("../a.mvd", fs.OSPath("demos/deep/l.mvd").c_str()), 0);
	Common().Clear();
	kaMultiViewDemo::Library_f(args);
	EXPECT_EQ(Common().Output(),
	          "MVD_LIBRARY unavailable: directory is linked, unreadable or exceeds the scan limit\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
