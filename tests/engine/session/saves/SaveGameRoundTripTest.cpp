// A single-player game saved and loaded through the session with our real game module: the load
// brings back the very frame and state that were saved, not the later ones.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "renderer/world/RenderWorld.h"
#include "support/FakeRenderSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullDeclManager.h"
#include "support/ScriptedPresentation.h"
#include "support/SinglePlayerModuleSession.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;

int FreeSpace(const char *) {
	return 1000;
}

// The text after `head` up to the end of its line, from the last line that starts with it.
std::string LastLine(const std::string &output, const std::string &head) {
	const size_t at = output.rfind(head);
	if (at == std::string::npos) {
		return "";
	}
	const size_t end = output.find('\n', at);
	return output.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}

class SaveGameRoundTripTest : public SinglePlayerModuleTest {
protected:
	SaveGameRoundTripTest() : SinglePlayerModuleTest("saveroundtrip") {}

	void SetUp() override {
		SinglePlayerModuleTest::SetUp();
		dir = saveRoot + "/base/savegames";
		fs::create_directories(dir);
		Sys_SetDriveFreeSpaceHook(FreeSpace);
	}

	void TearDown() override {
		Sys_SetDriveFreeSpaceHook(nullptr);
		SinglePlayerModuleTest::TearDown();
	}

	std::string dir;
};

TEST_F(SaveGameRoundTripTest, LoadRestoresTheSavedFrameAndHash) {
	sessLocal.StartNewGame("demo", false, "");
	ASSERT_TRUE(sessLocal.mapRunning) << Common().WarningLines();
	Play(40);

	Common().Clear();
	ASSERT_TRUE(sessLocal.SaveGame("roundtrip", SAVE_TYPE_NAMED)) << Common().WarningLines();
	const std::string savedLine = LastLine(Common().Output(), "game: saved frame ");
	ASSERT_NE(savedLine, "") << Common().Output();

	std::ifstream in(dir + "/roundtrip.save", std::ios::binary);
	const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GE(bytes.size(), 14u);
	EXPECT_EQ(bytes.substr(0, 14), std::string("\x06\0\0\0Tharn4\x2A\x07\0\0", 14));

	// The game moves on, so a load that kept the running state would name another frame.
	Play(25);
	Common().Clear();
	ASSERT_TRUE(sessLocal.SaveGame("later", SAVE_TYPE_NAMED)) << Common().WarningLines();
	ASSERT_NE(LastLine(Common().Output(), "game: saved frame "), savedLine);

	Common().Clear();
	ASSERT_TRUE(sessLocal.LoadGame("roundtrip")) << Common().WarningLines();
	EXPECT_EQ(LastLine(Common().Output(), "game: restored frame "), savedLine) << Common().Output();
	EXPECT_TRUE(sessLocal.mapRunning);
	EXPECT_EQ(sessLocal.saveLoadStatus, 0);
}

// The saved skill set to 99 with the integrity checksum recomputed: the envelope holds, the game
// module refuses the state, and the load fails instead of starting the map afresh.
TEST_F(SaveGameRoundTripTest, AStateTheModuleRefusesFailsTheLoad) {
	sessLocal.StartNewGame("demo", false, "");
	ASSERT_TRUE(sessLocal.mapRunning) << Common().WarningLines();
	Play(10);
	ASSERT_TRUE(sessLocal.SaveGame("forged", SAVE_TYPE_NAMED)) << Common().WarningLines();
	const std::string writer = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/save/save_writer.py";
	const CommandResult forge = RunPython(
	    "import json, struct, subprocess, sys, zlib\n"
	    "path = sys.argv[2]\n"
	    "data = bytearray(open(path, 'rb').read())\n"
	    "info = json.loads(subprocess.check_output([sys.executable, sys.argv[1], 'parse', path]))\n"
	    "at = info['state_offset'] + 12\n" // layout, frame, play time
	    "at += 4 + struct.unpack_from('<i', data, at)[0]\n" // the map name
	    "struct.pack_into('<i', data, at, 99)\n"
	    "struct.pack_into('<I', data, len(data) - 4, zlib.crc32(bytes(data[:-16])))\n"
	    "open(path, 'wb').write(data)\n"
	    "info = json.loads(subprocess.check_output([sys.executable, sys.argv[1], 'parse', path]))\n"
	    "print(info['integrity']['crc_ok'])\n",
	    {writer, dir + "/forged.save"});
	ASSERT_EQ(forge.status, 0) << forge.out;
	ASSERT_EQ(forge.out, "True\n");

	Common().Clear();
	EXPECT_FALSE(sessLocal.LoadGame("forged"));
	EXPECT_NE(Common().WarningLines().find("its game state is out of range"), std::string::npos)
	    << Common().WarningLines();
	EXPECT_NE(Common().WarningLines().find(
	              "LoadGame 'forged': could not restore saved state: the game module refused the saved state"),
	          std::string::npos)
	    << Common().WarningLines();
	EXPECT_EQ(sessLocal.saveLoadStatus, 5);
	EXPECT_FALSE(sessLocal.mapRunning);
	EXPECT_FALSE(sessLocal.IsLoadingSaveGame());
	EXPECT_EQ(sessLocal.restoreSaveFile, nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
