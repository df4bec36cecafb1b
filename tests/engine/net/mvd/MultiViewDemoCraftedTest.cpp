// Multi-view demo files from an independent Python writer: the independent reader finds each case
// whole or broken exactly where it was meant to be, the engine's container reader takes them, and
// our game module reads the good file's network state, snapshots and baselines.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File_Memory.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/FakeCommon.h"
#include "support/LoadedGameModule.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Ends in a slash because script names are appended to it directly.
const std::string fixtures = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/mvd/";
// Must stay equal to the "5eed1234" text handed to the writer in SetUpTestSuite, which is the same
// value in hexadecimal digits.
constexpr uint32_t CONTENT = 0x5eed1234;

// One file to be written and read. The name serves twice: as an argument that tells the writer
// which case to make, and as the file's base name in PathOf.
struct ReaderCase {
	const char *name;
	// Empty when the reader must accept the file; else the start of its failure line and a reason part.
	const char *fail;
	const char *reason;
};

// Adding a row is enough to have the case written and checked by the independent reader. The
// reason must match the reader's wording exactly; in end_off_by_one, for example, the end record
// claims 629 records while the reader counted 628.
const ReaderCase readerCases[] = {
    {"good", "", ""},
    {"cheats", "", ""},
    {"legacy42", "", ""},
    {"legacy43", "", ""},
    {"rate", "", ""},
    {"content", "", ""},
    {"unknown", "", ""},
    {"far_end", "", ""},
    {"no_init", "MVD_FAIL check=ORDER", "the initialization records are incomplete"},
    {"snapshot_first", "MVD_FAIL check=ORDER", "record 3 is type 11, expected 3"},
    {"gap", "MVD_FAIL check=SNAPSHOTS", "snapshot sequence 11 after 9"},
    {"no_end", "MVD_FAIL check=END", "no end record"},
    {"end_off_by_one", "MVD_FAIL check=END", "'records': 629}, stream has 600 snapshots 12 reliables 628 records"},
    {"unknown_required", "MVD_FAIL check=RECORDS", "required record 99 version 1 flags 1"},
    {"unknown_flags3", "MVD_FAIL check=RECORDS", "required record 99 version 1 flags 3"},
    {"keyframe_mismatch", "MVD_FAIL check=KEYFRAMES", "says time 22001 sequence 400, record has (22000, 400)"},
};

using Record = kaMultiViewDemo::record_t;

// The fixture writes all the case files once for the whole suite, since one run of the script can
// make them all. Tests share the directory and must not change files in it.
class MultiViewDemoCraftedTest : public LibTest {
public:
	static void SetUpTestSuite() {
		// This function hides the base class's one of the same name, so the base setup has to be
		// called by hand, before anything else here.
		LibTest::SetUpTestSuite();
		dir = new ScopedTempDir("mvd-crafted");
		std::vector<std::string> args = {"--content", "5eed1234", dir->Path()};
		for (const ReaderCase &c : readerCases) {
			args.push_back(c.name);
		}
		// The result is kept, not checked here. Each test asserts a zero status first, so a failed
		// writer shows its output instead of a row of misleading read errors.
		written = RunPythonFile(fixtures + "mvd_writer.py", args);
	}
	static void TearDownTestSuite() {
		delete dir;
		dir = nullptr;
	}

protected:
	static std::string PathOf(const char *name) { return dir->Path() + "/" + name + ".mvd"; }

	// The file's header and every record the engine's reader gives before it stops; the result of
	// the last read, and the acceptance of each record as playback would judge it.
	struct Walk {
		bool header = false;
		kaMultiViewDemo::header_t fields;
		std::vector<Record> records;
		// Stays -1 when the header is refused. After a walk it is 1 for a clean end, or 2 for a
		// broken record or one that playback would refuse.
		int last = -1;
		std::string error;
	};
	Walk WalkFile(const char *name) {
		Walk walk;
		const std::string bytes = ReadFileBytes(PathOf(name));
		kaFile_Memory in("in.mvd", bytes.data(), static_cast<int>(bytes.size()));
		kaMultiViewDemo demo;
		walk.header = demo.ReadHeader(&in, walk.fields);
		if (!walk.header) {
			walk.error = demo.GetErrorText();
			return walk;
		}
		Record record;
		while ((walk.last = demo.ReadRecord(&in, record)) == 0) {
			// The first three records may be initialization records. From the fourth on the stream
			// counts as running, which makes RecordIsSupported refuse types 2 and 3 when they are
			// required.
			const bool midStream = walk.records.size() >= 3;
			if (!demo.RecordIsSupported(record, midStream)) {
				walk.error = demo.GetErrorText();
				// A refusal is reported like a failed read, so callers test one value for both.
				// The refused record is not added to the list.
				walk.last = 2;
				break;
			}
			walk.records.push_back(record);
		}
		// Covers a failure in ReadRecord itself. The test for an empty error keeps the text
		// already saved when RecordIsSupported refused.
		if (walk.last == 2 && walk.error.empty()) {
			walk.error = demo.GetErrorText();
		}
		return walk;
	}

	static ScopedTempDir *dir;
	static CommandResult written;
};

ScopedTempDir *MultiViewDemoCraftedTest::dir = nullptr;
CommandResult MultiViewDemoCraftedTest::written;

// Holds the fixtures to an implementation that shares no code with the engine, so the engine tests
// below can trust what each file contains.
TEST_F(MultiViewDemoCraftedTest, TheIndependentReaderFindsEachCaseWholeOrBrokenWhereMeant) {
	ASSERT_EQ(written.status, 0) << written.out;
	for (const ReaderCase &c : readerCases) {
		const CommandResult read = RunPythonFile(fixtures + "mvd_reader.py", {PathOf(c.name)});
		if (c.fail[0] == '\0') {
			EXPECT_EQ(read.status, 0) << c.name << ": " << read.out;
			EXPECT_NE(read.out.find("MVD_OK"), std::string::npos) << c.name;
			continue;
		}
		EXPECT_NE(read.status, 0) << c.name;
		// Searching backwards from position 0 can match just at the start, so this is a "starts
		// with" test: the failure must be the first thing printed.
		EXPECT_EQ(read.out.rfind(c.fail, 0), 0u) << c.name << ": " << read.out;
		EXPECT_NE(read.out.find(c.reason), std::string::npos) << c.name << ": " << read.out;
	}
}

TEST_F(MultiViewDemoCraftedTest, TheEngineReadsTheGoodFileAndEveryPayloadPassesItsCheck) {
	ASSERT_EQ(written.status, 0) << written.out;
	const Walk walk = WalkFile("good");
	ASSERT_TRUE(walk.header) << walk.error;
	// A result of 1 means the file ended exactly between two records.
	ASSERT_EQ(walk.last, 1) << walk.error;
	EXPECT_EQ(walk.fields.formatMinor, 3);
	EXPECT_EQ(walk.fields.protocolMinor, 42);
	// The major part sits in the high 16 bits and the minor part in the low 16, so this is schema
	// 1.0. The module test splits the value the same way.
	EXPECT_EQ(walk.fields.gameSchema, 1u << 16);
	EXPECT_EQ(walk.fields.simulationRate, 60u);
	EXPECT_EQ(walk.fields.contentChecksum, CONTENT);

	kaMultiViewDemo demo;
	int snapshots = 0;
	int reliables = 0;
	int keyframes = 0;
	for (size_t i = 0; i < walk.records.size(); i++) {
		const Record &r = walk.records[i];
		const unsigned char *p = r.payload.Ptr();
		const int n = r.payload.Num();
		kaStr error;
		switch (r.type) {
		case MVD_RECORD_NETWORK_STATE:
			EXPECT_TRUE(demo.ValidateNetworkStateRecord(r, error)) << error.c_str();
			break;
		case MVD_RECORD_SNAPSHOT:
			EXPECT_TRUE(MVD_ValidateSnapshotPayload(p, n, r.version, error)) << i << ": " << error.c_str();
			snapshots++;
			break;
		case MVD_RECORD_RELIABLE:
			EXPECT_TRUE(MVD_ValidateReliablePayload(p, n, r.version, error)) << i << ": " << error.c_str();
			reliables++;
			break;
		case MVD_RECORD_KEYFRAME: {
			velmor_mvd::KeyframeHeader head;
			ASSERT_TRUE(velmor_mvd::ParseKeyframeHeader(p, n, head)) << i;
			// The offsets in the keyframe header count from the start of the payload, so each
			// block is checked in place without a copy.
			EXPECT_TRUE(velmor_mvd::ValidateBaseline(p + head.baselineOffset, head.baselineLength, head.sequence,
			                                          error))
			    << error.c_str();
			EXPECT_TRUE(demo.ValidateNetworkStatePayload(p + head.networkStateOffset, head.networkStateLength, error))
			    << error.c_str();
			keyframes++;
			break;
		}
		case MVD_RECORD_END: {
			velmor_mvd::EndRecord end;
			ASSERT_TRUE(velmor_mvd::ParseEndRecord(r.version, p, n, end));
			// The tallies hold what came before this record, so these comparisons pass just when
			// the end record follows all the snapshots and reliable messages.
			EXPECT_EQ(end.snapshots, snapshots);
			EXPECT_EQ(end.reliableMessages, reliables);
			// The end record leaves itself out of its count. Its index i equals the number of
			// records before it: at index 16, sixteen records precede it.
			EXPECT_EQ(end.records, static_cast<int>(i));
			break;
		}
		default:
			break;
		}
	}
	EXPECT_EQ(snapshots, 600);
	EXPECT_EQ(keyframes, 3);
	EXPECT_EQ(walk.records.back().type, MVD_RECORD_END);
}

// Unknown records are harmless while they are optional. Once flagged as required they must stop
// playback, with an error that names the type or the flag bits.
TEST_F(MultiViewDemoCraftedTest, TheEngineReaderStopsAtRequiredRecordsItCannotHandle) {
	ASSERT_EQ(written.status, 0) << written.out;
	struct Case {
		const char *name;
		const char *error; // empty: every record is read and accepted up to a clean end
	};
	const Case cases[] = {
	    {"unknown", ""},
	    {"far_end", ""},
	    {"unknown_required", "MVD contains unknown required record type 99"},
	    {"unknown_flags3", "MVD record type 99 requires unsupported flag bits 0x0002"},
	};
	for (const Case &c : cases) {
		const Walk walk = WalkFile(c.name);
		ASSERT_TRUE(walk.header) << c.name << ": " << walk.error;
		if (c.error[0] == '\0') {
			EXPECT_EQ(walk.last, 1) << c.name << ": " << walk.error;
		} else {
			EXPECT_EQ(walk.last, 2) << c.name;
			EXPECT_EQ(walk.error, c.error) << c.name;
		}
	}
	const Walk legacy = WalkFile("legacy43");
	ASSERT_TRUE(legacy.header) << legacy.error;
	EXPECT_EQ(legacy.fields.formatMinor, 1);
	// Here the schema is the plain number 43, not a major and minor pair packed into two halves as
	// in the good file.
	EXPECT_EQ(legacy.fields.gameSchema, 43u);
	EXPECT_EQ(WalkFile("rate").fields.simulationRate, 30u);
	// This case carries the complement of the usual checksum: 0x5eed1234 becomes 0xa112edcb.
	EXPECT_EQ(WalkFile("content").fields.contentChecksum, ~CONTENT);
}

// Our module, as velmor-ded loads it, reads what the writer made of its payloads.
class MultiViewDemoCraftedModuleTest : public LoadedGameModuleTest {};

// Feeds the payloads to the game in file order: the network state first, then snapshots and
// keyframe baselines as they come.
TEST_F(MultiViewDemoCraftedModuleTest, OurGameModuleReadsTheGoodFilesPayloads) {
	ASSERT_NE(game, nullptr);
	ScopedTempDir out("mvd-crafted-module");
	const CommandResult run = RunPythonFile(fixtures + "mvd_writer.py", {out.Path(), "good"});
	ASSERT_EQ(run.status, 0) << run.out;
	const std::string bytes = ReadFileBytes(out.Path() + "/good.mvd");
	kaFile_Memory in("in.mvd", bytes.data(), static_cast<int>(bytes.size()));
	kaMultiViewDemo demo;
	kaMultiViewDemo::header_t header;
	ASSERT_TRUE(demo.ReadHeader(&in, header));
	ASSERT_TRUE(game->AcceptsMVDProtocol(42, header.protocolMinor));
	ASSERT_TRUE(game->AcceptsMVDSchema(header.gameSchema >> 16, header.gameSchema & 0xFFFF));

	// The mode is set before the first payload is read and put back to zeros at the end.
	game->SetMultiViewDemoMode(2, 1, 0);
	Record r;
	int snapshots = 0;
	int baselines = 0;
	// Any result but 0 ends the loop, a failure as well as a clean end. The totals checked below
	// reveal a stream that stopped early.
	while (demo.ReadRecord(&in, r) == 0) {
		const unsigned char *p = r.payload.Ptr();
		const int n = r.payload.Num();
		if (r.type == MVD_RECORD_NETWORK_STATE) {
			kaFile_Memory state("MVD network state", reinterpret_cast<const char *>(p), n);
			game->ReadMVDNetworkState(header.startGameTime, &state, 32);
			// The module must use up the payload exactly. A shorter read would mean that its
			// layout differs from the writer's.
			EXPECT_EQ(state.Tell(), n);
			EXPECT_TRUE(game->SetMVDFollowClient(3));
		} else if (r.type == MVD_RECORD_SNAPSHOT) {
			// The sequence lies at bytes 8 to 11, lowest byte first: 2C 01 00 00 gives 300. The
			// top byte is made unsigned before its shift, so a value of 128 or more is not shifted
			// into the sign bit of an int.
			const int sequence = static_cast<int>(p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24);
			kaBitMsg msg;
			// The game's message starts after the 12 bytes that hold the time fields and the
			// sequence.
			msg.InitRead(p + 12, n - 12);
			EXPECT_TRUE(game->ReadMVDSnapshot(sequence, 0, 0, msg, r.version > 1)) << sequence;
			snapshots++;
		} else if (r.type == MVD_RECORD_KEYFRAME) {
			velmor_mvd::KeyframeHeader head;
			ASSERT_TRUE(velmor_mvd::ParseKeyframeHeader(p, n, head));
			kaFile_Memory baseline("baseline", reinterpret_cast<const char *>(p + head.baselineOffset),
			                       head.baselineLength);
			// The sequence comes from the keyframe header, while the stream covers the baseline
			// block alone, without the map and network state blocks around it.
			EXPECT_TRUE(game->ReadMVDBaseline(head.sequence, &baseline)) << head.sequence;
			baselines++;
		}
	}
	EXPECT_EQ(snapshots, 600);
	EXPECT_EQ(baselines, 3);
	// The three recorded players are still in the game at the end.
	EXPECT_EQ(game->GetMVDFollowClient(), 3);
	game->SetMultiViewDemoMode(0, 0, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
