// Command demos through the session with our real game module: headers written by an outside
// writer are checked against every bound, and a recorded game replays to the same hashes.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/File_Memory.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionCmdDemo.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "renderer/world/RenderWorld.h"
#include "support/FakeRenderSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullDeclManager.h"
#include "support/ScriptedPresentation.h"
#include "support/SinglePlayerModuleSession.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;

using namespace scriptedPresentation;

// Looks up a key and gives an empty string when it is absent, so a missing key and an empty value
// look the same to the tests.
std::string Value(const kaDict &dict, const char *key) {
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "";
}

// Demos reach these tests in three ways: written by an outside Python script, by the session's own
// writeCmdDemo, or as raw bytes altered by the test. All land in one real folder, from which the
// session reads them back as "demos/...".
class CmdDemoTest : public SinglePlayerModuleTest {
protected:
	CmdDemoTest() : SinglePlayerModuleTest("cmddemo") {}

	void SetUp() override {
		SinglePlayerModuleTest::SetUp();
		demos = saveRoot + "/base/demos";
		// The script and WriteBytes work on the real path, and an output file stream does not
		// create missing folders.
		fs::create_directories(demos);
		sessLocal.RegisterCommands();
	}

	// Replays tics until the demo's file closes; the bound only guards a replay that never ends.
	void ReplayToEnd() {
		for (int i = 0; i < 100000 && sessLocal.commandDemoFile != nullptr; i++) {
			sessLocal.RunGameTic();
		}
	}
	// Clears the old output first and executes the command at once, so the result holds just what
	// this command printed. Warnings are kept apart and stay readable through Common() until the
	// next Run.
	std::string Run(const std::string &command) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, command.c_str());
		return Common().Output();
	}
	// A file that cannot be opened reads as an empty string.
	std::string Bytes(const std::string &name) {
		std::ifstream in(demos + "/" + name, std::ios::binary);
		return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}
	void WriteBytes(const std::string &name, const std::string &bytes) {
		// The temporary stream closes at the end of this statement, so the bytes are written out
		// before the next command opens the file.
		std::ofstream(demos + "/" + name, std::ios::binary) << bytes;
	}
	void WriteFixtures() {
		const CommandResult result = RunPythonFile(
		    std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/cmd_demo_writer.py", {demos});
		// A failed ASSERT returns from this helper alone; the calling test carries on to its own
		// checks.
		ASSERT_EQ(result.status, 0) << result.out;
	}

	std::string demos;
};

TEST_F(CmdDemoTest, HeadersFromTheOutsideWriterMeetEveryBound) {
	WriteFixtures();
	// A record takes 40 bytes. Sizes 40 and 80 are whole records, 0 and 39 hold none, and 41 and
	// 79 leave a partial record after a whole one, which gives a different error. Strings may have
	// 1023 characters before their terminator; 1024 is refused.
	const struct {
		const char *file;
		const char *error; // empty when the header is accepted
	} cases[] = {
	    {"frames40.cdemo", ""},
	    {"frames80.cdemo", ""},
	    {"frames0.cdemo", "command demo contains no complete command frames"},
	    {"frames39.cdemo", "command demo contains no complete command frames"},
	    {"frames41.cdemo", "command-demo command stream is truncated or ABI-incompatible"},
	    {"frames79.cdemo", "command-demo command stream is truncated or ABI-incompatible"},
	    {"count16385.cdemo", "invalid command-demo dictionary count 16385"},
	    {"countNegative.cdemo", "invalid command-demo dictionary count -1"},
	    {"totalPairs.cdemo", "invalid command-demo dictionary count 1"},
	    {"key1023.cdemo", ""},
	    {"value1023.cdemo", ""},
	    {"key1024.cdemo", "unterminated command-demo dictionary string"},
	    {"cutSpawn.cdemo", "truncated command-demo map user commands"},
	    {"cutAtSpawn.cdemo", "truncated command-demo map user commands"},
	    {"cutString.cdemo", "truncated command-demo dictionary string"},
	    {"cutCount.cdemo", "truncated command-demo dictionary count"},
	    {"empty.cdemo", "empty command-demo file"},
	    {"missing.cdemo", "command-demo file not found"},
	};
	for (const auto &c : cases) {
		// The old text shows that an accepted header clears the error, since the table then
		// expects an empty string.
		kaStr error = "stale";
		const bool valid = sessLocal.ValidateCmdDemoFile((std::string("demos/") + c.file).c_str(), error);
		EXPECT_EQ(valid, c.error[0] == '\0') << c.file;
		EXPECT_STREQ(error.c_str(), c.error) << c.file;
	}
}

TEST_F(CmdDemoTest, LoadingTakesTheSpawnDataAndStopsAtTheFirstRecord) {
	WriteFixtures();
	// This key is not in the file, so it must be gone after loading: the dictionary is replaced,
	// not merged.
	sessLocal.mapSpawnData.serverInfoDict.Set("kept", "1");
	kaFile *file = fileSystem->OpenFileRead("demos/key1023.cdemo");
	ASSERT_NE(file, nullptr);
	kaStr error;
	ASSERT_TRUE(sessLocal.LoadCmdDemoFromFile(file, error)) << error.c_str();
	// One 40-byte record is left unread, which is where the replay has to begin.
	EXPECT_EQ(file->Length() - file->Tell(), 40);
	fileSystem->CloseFile(file);
	EXPECT_EQ(Value(sessLocal.mapSpawnData.serverInfoDict, std::string(1023, 'k').c_str()), "v");
	EXPECT_EQ(Value(sessLocal.mapSpawnData.serverInfoDict, "kept"), "");
	// These values come after the dictionaries in the header, so they match only if every string
	// before them was consumed to its exact length.
	EXPECT_EQ(sessLocal.mapSpawnData.settleUsercmds[0].sequence, 7);
	EXPECT_EQ(sessLocal.mapSpawnData.settleUsercmds[0].angles[1], 16384);

	// A rejected header leaves the session's spawn data alone.
	file = fileSystem->OpenFileRead("demos/frames39.cdemo");
	ASSERT_NE(file, nullptr);
	// This file fails on its records, not on its dictionaries, so a loader that filled the
	// session's data while parsing would lose the key here.
	sessLocal.mapSpawnData.serverInfoDict.Set("kept", "2");
	EXPECT_FALSE(sessLocal.LoadCmdDemoFromFile(file, error));
	fileSystem->CloseFile(file);
	EXPECT_EQ(Value(sessLocal.mapSpawnData.serverInfoDict, "kept"), "2");
}

// The size limits count from where the header begins, not from the start of whatever holds it.
TEST_F(CmdDemoTest, BoundsAreMeasuredFromTheHeaderStart) {
	WriteFixtures();
	const std::string header = Bytes("frames40.cdemo");
	const std::string longHeader = std::string(1022, 'k');
	// The header starts 16 bytes beyond the largest allowed header position. A check on the
	// absolute file position would refuse it; one measured from the start accepts it.
	std::string held(CMD_DEMO_MAX_HEADER_POSITION + 16, '\0');
	const int start = static_cast<int>(held.size());
	held += header;
	kaFile_Memory file("held", static_cast<const char *>(held.data()), static_cast<int>(held.size()));
	file.Seek(start, FS_SEEK_SET);
	mapSpawnData_t *data = new mapSpawnData_t;
	kaStr error;
	EXPECT_TRUE(Session_ParseCmdDemoHeader(&file, *data, error)) << error.c_str();
	EXPECT_EQ(Value(data->serverInfoDict, "si_map"), "maps/demo");

	// Strings that carry the dictionaries past the header's largest size are refused there.
	std::string huge;
	// Each pair takes two strings of 1022 characters plus a terminator, 2 * 1023 = 2046 bytes.
	// Dividing rounds down, so one more pair puts the total past the limit whatever its value.
	const int pairs = CMD_DEMO_MAX_HEADER_POSITION / 2046 + 1;
	huge.append(reinterpret_cast<const char *>(&pairs), 4);
	for (int i = 0; i < pairs; i++) {
		// The index overwrites the front of the key, which keeps the keys distinct and their
		// length at 1022: pair 12 is "12" followed by 1020 letters.
		huge += std::to_string(i) + longHeader.substr(std::to_string(i).size()) + '\0' + longHeader + '\0';
	}
	// The zeros keep the file from running out right after the strings, so the refusal comes from
	// the size limit and not from truncation.
	huge += std::string(4 * 64 + 1152 + 40, '\0');
	kaFile_Memory big("big", static_cast<const char *>(huge.data()), static_cast<int>(huge.size()));
	EXPECT_FALSE(Session_ParseCmdDemoHeader(&big, *data, error));
	EXPECT_STREQ(error.c_str(), "command-demo header exceeds the supported size");
	delete data;
}

TEST_F(CmdDemoTest, PlayAddsTheExtensionUnlessItIsThere) {
	WriteFixtures();
	Run("playCmdDemo test");
	EXPECT_EQ(Common().WarningLines(),
	          "Rejected command demo 'demos/test.cdemo': command demo contains no complete command frames\n");
	EXPECT_EQ(sessLocal.commandDemoFile, nullptr);
	// The extension is recognised in any case and the name is kept as typed. The different error
	// shows that a different file was read.
	Run("playCmdDemo test.CDEMO");
	EXPECT_EQ(Common().WarningLines(), "Rejected command demo 'demos/test.CDEMO': command-demo command stream is "
	                                   "truncated or ABI-incompatible\n");
	// A missing file is reported as ordinary output, whereas a rejected one gives a warning.
	EXPECT_EQ(Run("playCmdDemo absent"), "Couldn't open demos/absent.cdemo\n");
	EXPECT_EQ(sessLocal.commandDemoFile, nullptr);
}

TEST_F(CmdDemoTest, ARecordedGameReplaysToTheSameHashes) {
	sessLocal.StartNewGame("demo", false, "");
	ASSERT_TRUE(sessLocal.mapRunning) << Common().WarningLines();
	// These 30 tics become 30 records, so the replay has to complete at logIndex 30.
	Play(30);
	Run("writeCmdDemo rt");
	kaStr error;
	ASSERT_TRUE(sessLocal.ValidateCmdDemoFile("demos/rt.cdemo", error)) << error.c_str();

	Run("playCmdDemo rt");
	ASSERT_NE(sessLocal.commandDemoFile, nullptr) << Common().WarningLines();
	EXPECT_TRUE(sessLocal.mapRunning);
	EXPECT_EQ(sessLocal.logIndex, 1) << "the start runs the first tic";
	Common().Clear();
	ReplayToEnd();
	EXPECT_NE(Common().Output().find("Command demo completed at logIndex 30\n"), std::string::npos)
	    << Common().Output();
	EXPECT_EQ(Common().Output().find("Consistency failure"), std::string::npos);
	EXPECT_TRUE(sessLocal.mapRunning) << "play goes on from live input";

	// Another command at one tic diverges there, and the replay stops.
	std::string bytes = Bytes("rt.cdemo");
	// Of the 30 records, 25 lie from here to the end, so five come before it and this is index 5
	// counted from 0.
	const size_t recordFive = bytes.size() - 25 * 40;
	// Only the command changes; the hash stored with it stays, so the game computes another one at
	// this tic.
	bytes[recordFive + 12] = 1; // the buttons
	WriteBytes("bent.cdemo", bytes);
	Run("playCmdDemo bent");
	// Drops what starting the demo printed, so the failure line can be compared as the whole
	// output.
	Common().Clear();
	ReplayToEnd();
	EXPECT_EQ(Common().Output(), "Consistency failure on logIndex 5\n");
	EXPECT_EQ(sessLocal.commandDemoFile, nullptr);
	// A divergence ends the game, unlike a replay that reaches its end.
	EXPECT_FALSE(sessLocal.mapRunning);
}

TEST_F(CmdDemoTest, ADemoWrittenBeforeTheFirstTicHasNoFrames) {
	sessLocal.StartNewGame("demo", false, "");
	ASSERT_TRUE(sessLocal.mapRunning) << Common().WarningLines();
	// Writing succeeds even with no tics played; it is the reader that refuses such a file.
	EXPECT_EQ(Run("writeCmdDemo early"), "writing save data to demos/early.cdemo\n");
	kaStr error;
	EXPECT_FALSE(sessLocal.ValidateCmdDemoFile("demos/early.cdemo", error));
	EXPECT_STREQ(error.c_str(), "command demo contains no complete command frames");
}

TEST_F(CmdDemoTest, CommandsNameTheirFilesAndReportTheReplay) {
	sessLocal.StartNewGame("demo", false, "");
	ASSERT_TRUE(sessLocal.mapRunning) << Common().WarningLines();
	Play(200);
	EXPECT_EQ(Run("writeCmdDemo"), "writing save data to demos/cmdDemo000.cdemo\n");
	EXPECT_EQ(Run("writeCmdDemo"), "writing save data to demos/cmdDemo001.cdemo\n");
	// Too many arguments give the usage line, and nothing is written under the first name.
	EXPECT_EQ(Run("writeCmdDemo a b"), "usage: writeCmdDemo [demoName]\n");
	EXPECT_FALSE(fs::exists(demos + "/a.cdemo"));

	EXPECT_EQ(Run("exitCmdDemo"), "not reading from a cmdDemo\n");
	Run("playCmdDemo cmdDemo000");
	// Starting the demo already ran one tic, so nine more make 10.
	Play(9);
	EXPECT_EQ(Run("exitCmdDemo"), "Command demo exited at logIndex 10\n");
	EXPECT_EQ(sessLocal.commandDemoFile, nullptr);

	// 200 tics of the file, then the one that finds its end.
	const std::string timed = Run("timeCmdDemo cmdDemo001");
	EXPECT_NE(timed.find("Command demo completed at logIndex 200\n"), std::string::npos) << timed;
	// The game time is fixed, 200 tics at 60 a second being 3.3 and shown as 3. The real time
	// varies from run to run, so just its form is matched.
	EXPECT_TRUE(std::regex_search(timed, std::regex("\n3 seconds of game, replayed in +[0-9]+\\.[0-9] seconds\n$")))
	    << timed;
}

TEST_F(CmdDemoTest, DedicatedServersPlayNone) {
	WriteFixtures();
	render.openGLRunning = false;
	cvarSystem->SetCVarInteger("net_serverDedicated", 1);
	// The header check accepts this file, so the refusal can come from nothing but the server
	// setting.
	EXPECT_EQ(Run("playCmdDemo frames40"), "Dedicated servers cannot play demos.\n");
	// The timing report is printed even when no demo was started.
	EXPECT_EQ(Run("timeCmdDemo frames40"),
	          "Dedicated servers cannot play demos.\n0 seconds of game, replayed in   0.0 seconds\n");
}

// What a tic hashes: the same commands from the same start give the same hashes, others differ.
TEST_F(CmdDemoTest, TheGameHashesTheCommandsOfEachTic) {
	// Each call starts the map afresh and ends it again, so no state carries over between the
	// sequences compared. The buttons are pressed on the middle tic alone.
	const auto hashes = [](int buttons) {
		game->StartMap("maps/demo", nullptr, true, true, 0);
		game->SpawnClient(0, 0, 0);
		std::vector<int32_t> out;
		for (int tic = 0; tic < 3; tic++) {
			usercmd_t cmd = {};
			cmd.buttons = static_cast<uint16_t>(tic == 1 ? buttons : 0);
			out.push_back(game->AdvanceTic(&cmd, 0, true, 0).consistencyHash);
		}
		game->EndMap();
		return out;
	};
	const std::vector<int32_t> still = hashes(0);
	EXPECT_EQ(hashes(0), still);
	const std::vector<int32_t> pressed = hashes(1);
	EXPECT_EQ(pressed[0], still[0]);
	EXPECT_NE(pressed[1], still[1]);
	// The last tic matches again, so a hash does not carry an earlier tic's buttons forward.
	EXPECT_EQ(pressed[2], still[2]);
	// The hash tells one button value from another, not merely pressed from unpressed.
	EXPECT_NE(hashes(2)[1], pressed[1]);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
