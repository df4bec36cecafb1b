// The real dedicated server records a match two test clients play, and an independent reader walks
// the file: a clean stop, a killed server, the size limit and a full disk.


#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "apps/MVDMatch.h"
#include "engine/cvars/CVar.h"
#include "engine/net/server/AsyncServer.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LoopbackTestClient.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;
using Client = kaLoopbackTestClient;

// Holds one server process and the state its test clients share. The killed-server and full-disk
// tests never start ded; they run a server of their own through a shell command and judge its
// captured output.
class NetMVDProcessTest : public ::testing::Test {
public:
	// The test clients run in this process, and their channel's reliable queues copy with the
	// library's processor, so it is set up before the first test.
	static void SetUpTestSuite() { LibTest::SetUpTestSuite(); }

protected:
	void SetUp() override { kaCVar::RegisterStaticVars(); }

	void StartServer(const std::vector<std::string> &extra, const std::string &savePath) {
		StartMapServer(ded, port, extra, savePath);
	}

	// Needs StartServer first. The result is null when the join fails, so callers assert on it
	// before playing.
	std::unique_ptr<Client> Enter(int clientId, const char *address) {
		Client::reply_t reply;
		Client::connectRequest_t request;
		request.password = "secret";
		std::unique_ptr<Client> client = JoinAndEnter(ded, port, declChecksum, clientId, address, request, reply);
		// Commands start four frames ahead of the server: a join answered at frame 100 gives 104.
		// All clients share this one counter, so a later join moves it for the earlier ones too.
		frame = reply.gameFrame + 4;
		return client;
	}

	void Play(std::vector<std::unique_ptr<Client>> &clients, int msec) { PlayMatch(ded, clients, frame, msec); }

	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	// Declared before ded, so it is destroyed after it: the server object goes away before the
	// directory it writes to.
	ScopedTempDir tmp{"net-mvd"};
	DedServer ded;
	int port = 0;
	uint32_t declChecksum = 0;
	int frame = 0;
};

TEST_F(NetMVDProcessTest, AMatchRecordsToAFileTheReaderWalks) {
	// si_password and password reach the server info; the recording must leave them out.
	ASSERT_NO_FATAL_FAILURE(StartServer({"+set", "mvd_keyframeInterval", "1", "+set", "g_password", "secret", "+sets",
	                                     "si_password", "secret", "+sets", "password", "secret"},
	                                    tmp.Path()));
	// Recording starts before anyone joins, so the file covers both clients entering.
	ASSERT_TRUE(ded.Run("recordMVD match")) << ded.out;
	ASSERT_NE(ded.out.find("Recording multi-view demo to 'demos/match.mvd'"), std::string::npos) << ded.out;
	std::vector<std::unique_ptr<Client>> clients;
	clients.push_back(Enter(0x6001, "127.0.0.2"));
	ASSERT_TRUE(clients.back());
	clients.push_back(Enter(0x6002, "127.0.0.3"));
	ASSERT_TRUE(clients.back());
	Play(clients, 2500);
	ASSERT_TRUE(ded.Run("mvdMark first")) << ded.out;
	EXPECT_NE(ded.out.find("MVD_MARK recorded text=\"first\""), std::string::npos) << ded.out;
	Play(clients, 500);
	ASSERT_TRUE(ded.Run("stopMVD")) << ded.out;
	EXPECT_NE(ded.out.find("Stopped MVD recording (console command): 'demos/match.mvd'"), std::string::npos)
	    << ded.out;

	const std::string demos = tmp.Path() + "/basevlq/demos";
	// While recording, the data sits under the .part name; only a clean stop leaves the plain .mvd
	// name.
	EXPECT_FALSE(std::filesystem::exists(demos + "/match.mvd.part"));
	const CommandResult read = ReadMVD(demos + "/match.mvd", false);
	EXPECT_EQ(read.status, 0) << read.out;
	// The single mvdMark above accounts for records=1 and table=1.
	for (const char *line : {"MVD_ORDER ok order=1,2,3,live,20,21,22,250", "MVD_MARKERS ok records=1 table=1",
	                         "MVD_METADATA ok keys=format,engineVersion,gameModule,map,gameType,serverName,recordedAt",
	                         "password=absent", "MVD_OK"}) {
		EXPECT_NE(read.out.find(line), std::string::npos) << line << "\n" << read.out;
	}
	EXPECT_EQ(read.out.find("MVD_KEYFRAMES ok records=0"), std::string::npos) << read.out;
}

TEST_F(NetMVDProcessTest, AKilledServerLeavesAReadablePart) {
	const std::string log = tmp.Path() + "/server.log";
	const CommandResult run = RecordAndKill(tmp.Path(), "killed", 1500, log);
	const std::string out = ReadFileBytes(log);
	ASSERT_NE(out.find("Recording multi-view demo to 'demos/killed.mvd'"), std::string::npos) << out;
	// A shell reports death by a signal as 128 plus its number, so SIGKILL (9) gives 137.
	EXPECT_NE(run.out.find("killed=137"), std::string::npos) << run.out;
	const std::string demos = tmp.Path() + "/basevlq/demos";
	EXPECT_FALSE(std::filesystem::exists(demos + "/killed.mvd"));
	const CommandResult read = ReadMVD(demos + "/killed.mvd.part", true);
	EXPECT_EQ(read.status, 0) << read.out;
	EXPECT_NE(read.out.find("MVD_END missing"), std::string::npos) << read.out;
	// The reader must find at least one snapshot, so a part holding only a header would not pass.
	EXPECT_EQ(read.out.find("MVD_SNAPSHOTS ok count=0"), std::string::npos) << read.out;
}

TEST_F(NetMVDProcessTest, TheSizeLimitEndsTheRecordingKeepingItsPart) {
	ASSERT_NO_FATAL_FAILURE(StartServer({"+set", "mvd_maxSizeMB", "1", "+set", "mvd_snapshotDelay", "16"}, tmp.Path()));
	ASSERT_TRUE(ded.Run("recordMVD limited")) << ded.out;
	std::vector<std::unique_ptr<Client>> clients;
	clients.push_back(Enter(0x6201, "127.0.0.2"));
	ASSERT_TRUE(clients.back());
	// Each round offers 200 * 110 = 22,000 bytes of marker text, then 250 ms of play. The loop
	// ends once the server reports the stop; 40 rounds bound the wait if it never does.
	for (int i = 0; i < 40 && ded.out.find("partial data remains") == std::string::npos; i++) {
		// Large markers fill the MiB quickly whatever the snapshots weigh.
		for (int m = 0; m < 200; m++) {
			ded.Type("mvdMark " + std::string(110, 'm'));
		}
		Play(clients, 250);
	}
	// A marker sent after the limit has ended the recording must be refused, not written.
	ASSERT_TRUE(ded.Run("mvdMark after")) << ded.out;
	EXPECT_NE(ded.out.find("MVD recording stopped without a clean end marker (MVD recording size limit reached); "
	                       "partial data remains at 'demos/limited.mvd.part'"),
	          std::string::npos)
	    << ded.out.substr(ded.out.size() > 4000 ? ded.out.size() - 4000 : 0);
	EXPECT_NE(ded.out.find("No MVD is recording"), std::string::npos);
	const std::string part = tmp.Path() + "/basevlq/demos/limited.mvd.part";
	// The limit is a ceiling: 1 MB is 1024 * 1024 = 1048576 bytes, and the file may reach that but
	// not pass it.
	EXPECT_LE(std::filesystem::file_size(part), 1048576u);
	const CommandResult read = ReadMVD(part, true);
	EXPECT_EQ(read.status, 0) << read.out;
}

TEST_F(NetMVDProcessTest, AFullDiskEndsTheRecordingWithAnIntactPart) {
	// Tries the same user and mount namespaces the test needs. The echoed status tells a refusal
	// apart from a working run, and a refusal skips the test.
	const std::string probe = RunCommand("unshare -rm true 2>&1; echo status=$?").out;
	if (probe.find("status=0") == std::string::npos) {
		GTEST_SKIP() << "unshare is not permitted here: " << probe;
	}
	// The tmpfs lives in a private mount namespace, so the server and the reader run inside it.
	const std::string save = tmp.Path() + "/save";
	const std::string demos = save + "/basevlq/demos";
	// The directory has to exist beforehand to serve as the mount point. Only demos lies on the
	// small disk; the rest of the save path stays on the normal one.
	std::filesystem::create_directories(demos);
	std::string input = "recordMVD full\n";
	// The markers alone overfill the disk, with no client needed: 700 * 110 = 77,000 bytes of text
	// against 64 * 1024 = 65,536.
	for (int m = 0; m < 700; m++) {
		input += "mvdMark " + std::string(110, 'f') + "\n";
	}
	input += "stopMVD\nquit\n";
	const std::string inputFile = tmp.Write("input.txt", input);
	// If the mount fails, the script exits before printing READER, so the test fails at the split
	// and never records to the ordinary disk. The timeout ends a server that ignores quit. The
	// semicolons let the reader run whatever status the server returns.
	const std::string script =
	    "mount -t tmpfs -o size=64k tmpfs " + ShellQuote(demos) + " || exit 99; timeout 600 " + ShellQuote(dedPath) +
	    " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(save) +
	    " +set net_master0 '' +set net_port " + std::to_string(FreeUdpPort()) + " +spawnServer demo < " +
	    ShellQuote(inputFile) + " 2>&1; echo READER; /usr/bin/python3 " + ShellQuote(mvdFixtures + "/mvd_reader.py") + " " +
	    ShellQuote(demos + "/full.mvd.part") + " --allow-cut-tail; echo reader=$?";
	// The whole script is quoted once more, since it passes through an outer shell before /bin/sh
	// sees it.
	const CommandResult run = RunCommand("unshare -rm /bin/sh -c " + ShellQuote(script) + " 2>&1");
	// Splitting at the marker keeps the server's lines and the reader's verdict from satisfying
	// each other's checks.
	const size_t split = run.out.find("READER\n");
	ASSERT_NE(split, std::string::npos) << run.out;
	const std::string server = run.out.substr(0, split);
	const std::string reader = run.out.substr(split);
	ASSERT_NE(server.find("Recording multi-view demo to 'demos/full.mvd'"), std::string::npos) << server;
	EXPECT_NE(server.find("MVD recording stopped without a clean end marker"), std::string::npos) << server;
	EXPECT_NE(server.find("partial data remains at 'demos/full.mvd.part'"), std::string::npos) << server;
	// The input still ends with stopMVD, but by then the failed write has closed the recording, so
	// no clean stop may be reported.
	EXPECT_EQ(server.find("Stopped MVD recording"), std::string::npos) << server;
	EXPECT_NE(reader.find("MVD_OK"), std::string::npos) << reader;
	EXPECT_NE(reader.find("reader=0"), std::string::npos) << reader;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
