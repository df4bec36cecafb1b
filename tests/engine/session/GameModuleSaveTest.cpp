// Our single-player module's part of a save, driven the way the session drives it: the payload it
// writes after the engine's header, the engine's own check of that payload, and the restore.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/GameLocal.h"

#include "engine/files/File_Memory.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/save/SaveGameFile.h"
#include "lib/hash/CRC32.h"
#include "support/LoadedGameModule.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Bytes the engine would have written in front of the payload, so the payload does not start at 0.
const std::string HEADER = "engine header";

// Brings up the single-player module through the session's own loader. StartPlaying and Play drive
// the game, Save and Restore carry it through a file in memory, and HashLine and Persistent turn
// its state into text that can be compared before and after.
class GameModuleSaveTest : public GameModuleHarnessTest {
protected:
	void SetUp() override {
		GameModuleHarnessTest::SetUp();
		WriteFile(folder.Path() + "/base/maps/test.map", "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n");
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = folder.Path().c_str();
		node->dir->gameDir = "base";
		moduleFileSystem.AppendSearchNode(node);
		moduleFileSystem.SetActiveGameDir("base");
		declManager = nullptr;
		savedSkill = cvarSystem->GetCVarString("g_skill");
		cvarSystem->SetCVarString("com_nextGameModule", "game_sp");
		// com_nextGameModule names the module to load, so it is set before this call. The
		// assertions below end SetUp if no module or a multiplayer one came up, and googletest
		// then skips the test body.
		local.LoadGameDLL();
		ASSERT_NE(game, nullptr);
		ASSERT_FALSE(game->IsMultiplayer());
	}
	void TearDown() override {
		// TearDown runs even when SetUp stopped at an assertion, so the module's cvars are put
		// back only if a module was loaded.
		if (game != nullptr) {
			cvarSystem->SetCVarString("g_skill", savedSkill.c_str());
			cvarSystem->SetCVarBool("g_testCinematic", false);
		}
		GameModuleHarnessTest::TearDown();
	}

	void Play(int tics) {
		usercmd_t cmd = {};
		for (int i = 0; i < tics; i++) {
			// Only the last tic's hash survives the loop, so Play(1) leaves the hash of exactly
			// the next frame.
			lastHash = game->AdvanceTic(&cmd, 0, true, 0).consistencyHash;
		}
	}
	// Starts the map and spawns the client at once. Skill, server info or carried player info must
	// therefore be set before the call.
	void StartPlaying(int tics) {
		game->StartMap("maps/test", nullptr, false, false, 0);
		game->SpawnClient(0, 0, 0);
		Play(tics);
	}
	// A whole ".save" as the engine leaves it: its header, the module's payload, the trailer.
	std::string Save(int kind = SAVE_TYPE_QUICK) {
		kaFile_Memory file("savegames/test.save.tmp");
		file.Write(HEADER.data(), int(HEADER.size()));
		game->SaveGame(&file, kind);
		std::string bytes(file.GetDataPtr(), size_t(file.Length()));
		// Size and CRC cover the header plus the payload. Both are taken before the loop below
		// appends anything, so the trailer does not count itself.
		const uint32_t crc = CRC32_BlockChecksum(bytes.data(), int(bytes.size()));
		for (uint32_t value : {uint32_t(SAVEGAME_INTEGRITY_MARKER), 1u, uint32_t(bytes.size()), crc}) {
			for (int i = 0; i < 4; i++) {
				// Low byte first whatever the host's byte order: 1 becomes 01 00 00 00.
				bytes.push_back(char(value >> (8 * i)));
			}
		}
		return bytes;
	}
	std::string HashLine() {
		// Drops the output captured so far, so messages from an earlier step have to be checked
		// before HashLine is called.
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "gameStateHash");
		return Common().Output();
	}
	std::string Persistent(const char *key) {
		const kaDict info = game->PersistentInfoOf(0);
		const kaKeyValue *kv = info.FindKey(key);
		// The value belongs to the local dictionary, so it is copied into the returned string
		// before that goes away. "(none)" tells a missing key from an empty value.
		return kv != nullptr ? kv->Value().c_str() : "(none)";
	}
	bool Restore(const std::string &bytes, const char *map = "maps/test") {
		kaFile_Memory file("savegames/test.save", bytes.data(), int(bytes.size()));
		// The module reads from the current position, which must be the first byte after the
		// engine's header.
		file.Seek(long(HEADER.size()), FS_SEEK_SET);
		return game->StartMapFromSave(map, nullptr, &file);
	}

	ScopedTempDir folder{"game-module-save"};
	std::string savedSkill;
	int32_t lastHash = 0;
};

TEST_F(GameModuleSaveTest, PayloadPassesTheEnginesCheck) {
	StartPlaying(5);
	const std::string bytes = Save();
	Common().developer = true;
	Common().Clear();
	kaFile_Memory file("test.save", bytes.data(), int(bytes.size()));
	file.Seek(long(HEADER.size()), FS_SEEK_SET);
	sessionSaveGamePayload_t payload;
	EXPECT_TRUE(Session_ValidateSaveGamePayload(&file, "test.save", false, &payload, nullptr))
	    << Common().WarningLines();
	EXPECT_EQ(payload.version, 5);
	EXPECT_EQ(payload.build, SAVEGAME_BUILD);
	EXPECT_FALSE(payload.wireAbiMismatch);
	// The module signs with this program's identity, so no note about another build is printed.
	EXPECT_EQ(Common().Output(), "");
	// The check has to leave the file at the start of the payload, where a restore would begin to
	// read.
	EXPECT_EQ(file.Tell(), int(HEADER.size()));
	EXPECT_EQ(bytes.compare(HEADER.size(), 4, "VLQS"), 0);
}

TEST_F(GameModuleSaveTest, PersistentInfoCarriesHealthSkillAndPlayTime) {
	kaDict carried;
	carried.Set("velmor_playSeconds", "61");
	game->ApplyPersistentInfo(0, carried);
	cvarSystem->SetCVarInteger("g_skill", 3);
	// 125 tics of 16 ms are two seconds of play on top of what the player brought in.
	StartPlaying(125);
	EXPECT_EQ(Persistent("health"), "100");
	EXPECT_EQ(Persistent("velmor_skill"), "3");
	EXPECT_EQ(Persistent("velmor_playSeconds"), "63");
}

TEST_F(GameModuleSaveTest, RestoreGivesTheSameFrameAndHash) {
	cvarSystem->SetCVarInteger("g_skill", 2);
	StartPlaying(700);
	const std::string bytes = Save();
	const std::string savedLine = HashLine();
	// Taken before the extra tic, so it describes the same frame 700 as the saved bytes.
	const kaDict header = game->PersistentInfoOf(0);
	Play(1);
	// Hash of frame 701 in the uninterrupted game, the reference for the one tic played after the
	// restore.
	const int32_t nextHash = lastHash;

	// Another game runs in between, at another skill.
	game->EndMap();
	cvarSystem->SetCVarInteger("g_skill", 0);
	StartPlaying(3);
	game->EndMap();

	// The carried info already holds 11 seconds, from 700 tics of 16 ms or 11200 ms. Expecting 11
	// again below, not 22, shows that the play time is not counted twice.
	game->ApplyPersistentInfo(0, header);
	Common().Clear();
	ASSERT_TRUE(Restore(bytes)) << Common().WarningLines();
	// Has to come before HashLine, which clears this text.
	EXPECT_NE(Common().Output().find("game: restored frame 700 hash"), std::string::npos);
	EXPECT_EQ(HashLine(), savedLine);
	EXPECT_EQ(Persistent("health"), "100");
	// The skill comes from the save, not from the 0 set for the game in between.
	EXPECT_EQ(Persistent("velmor_skill"), "2");
	EXPECT_EQ(Persistent("velmor_playSeconds"), "11");
	ASSERT_NE(gameEdit->FirstEntity(), nullptr);
	// Exactly one entity exists after the restore: there is a first one and nothing follows it.
	EXPECT_EQ(gameEdit->NextEntity(gameEdit->FirstEntity()), nullptr);
	EXPECT_TRUE(gameEdit->GameIsRunning());
	Play(1);
	EXPECT_EQ(lastHash, nextHash);

	Common().Clear();
	game->SaveCommitted();
	EXPECT_EQ(Common().Output(), "game: save committed at frame 701\n");
}

// Offsets inside the payload, from its marker.
constexpr int STAMP_END = 16 + 64;
// 80 + 4 + 4 + 14 puts the state at byte 102, counted from the payload's marker and not from the
// start of the file.
constexpr int STATE = STAMP_END + 4 + 4 + 14;
constexpr int FRAME = STATE + 4;
constexpr int MAP_LENGTH = FRAME + 8;
// The 9 is the length of "maps/test". Saving under a longer or shorter map name shifts this offset
// and those built on it.
constexpr int GAME_MODULE_SAVE_SKILL = MAP_LENGTH + 4 + 9;
constexpr int DICT_COUNT = GAME_MODULE_SAVE_SKILL + 4;
// Follows the dictionary count directly, which holds only while the saved dictionary has no
// entries.
constexpr int PLAYERS = DICT_COUNT + 4;
// A player record: slot, health, play time, then its moving state (origin first, pitch at 24).
constexpr int PLAYER_MOVES = PLAYERS + 4 + 12;
// Placed right behind the first player's record, so the layout fits a save with one player.
constexpr int FOOTER = PLAYER_MOVES + PLAYER_STATE_BYTES;

TEST_F(GameModuleSaveTest, DamagedPayloadIsRefusedAndNothingStarts) {
	StartPlaying(4);
	const std::string good = Save();
	game->EndMap();
	// Guards the table below: if a field moved, the damage would land in the wrong place and the
	// cases would prove nothing.
	ASSERT_EQ(good.compare(HEADER.size() + FOOTER, 4, "VLQF"), 0) << "the payload layout moved";

	struct damage_t {
		const char *what;
		int offset;      // from the payload marker; -1 cuts the file there instead
		int32_t value;
		int cutAt;
	};
	// Values are written as raw 32-bit words, so the float fields receive bit patterns: 0x7fc00000
	// is NaN, 0x4f000000 is 2147483648.0 and 0x43000000 is 128.0.
	const damage_t cases[] = {
	    {"marker", 0, 0x12345678, 0},
	    {"payload version 4", 4, 4, 0},
	    {"stamp length beyond the file", 12, 0x7fffffff, 0},
	    {"state layout", STATE, 3, 0},
	    {"origin not a number", PLAYER_MOVES, 0x7fc00000, 0},
	    {"origin outside the world", PLAYER_MOVES + 8, 0x4f000000, 0},
	    {"pitch past straight down", PLAYER_MOVES + 24, 0x43000000, 0},
	    {"cut inside a player's moves", -1, 0, PLAYER_MOVES + 10},
	    {"negative frame", FRAME, -1, 0},
	    {"map name length", MAP_LENGTH, 100000, 0},
	    {"skill", GAME_MODULE_SAVE_SKILL, 9, 0},
	    {"dictionary count", DICT_COUNT, 0x40000000, 0},
	    {"player count", PLAYERS, 33, 0},
	    {"player slot", PLAYERS + 4, 40, 0},
	    {"footer marker", FOOTER, 0, 0},
	    {"footer offset", FOOTER + 8, 5, 0},
	    {"footer object count", FOOTER + 12, 2, 0},
	    {"cut inside the state", -1, 0, FRAME + 2},
	    {"cut inside the footer", -1, 0, FOOTER + 6},
	};
	for (const damage_t &damage : cases) {
		std::string bytes = good;
		if (damage.offset >= 0) {
			for (int i = 0; i < 4; i++) {
				bytes[HEADER.size() + damage.offset + i] = char(uint32_t(damage.value) >> (8 * i));
			}
		} else {
			bytes.resize(HEADER.size() + damage.cutAt);
		}
		Common().Clear();
		EXPECT_FALSE(Restore(bytes)) << damage.what;
		EXPECT_TRUE(Common().Warned("game: cannot restore 'savegames/test.save'")) << damage.what;
		// Also the starting condition of the next case, which would mean little with a map already
		// running.
		EXPECT_FALSE(gameEdit->GameIsRunning()) << damage.what;
	}

	// A payload of another map is not this map's state.
	Common().Clear();
	EXPECT_FALSE(Restore(good, "maps/other"));
	EXPECT_TRUE(Common().Warned("holds map 'maps/test', not 'maps/other'")) << Common().WarningLines();
	EXPECT_FALSE(gameEdit->GameIsRunning());
	// The undamaged bytes still restore after the refusals, so it was the damage that failed and
	// no refusal left something behind that blocks a later load.
	EXPECT_TRUE(Restore(good)) << Common().WarningLines();
}

TEST_F(GameModuleSaveTest, StateThatCannotBeWrittenFailsTheEnginesCheck) {
	kaDict info;
	info.Set("si_map", "test");
	// The 2000-character value is what makes the state impossible to write.
	info.Set("si_name", std::string(2000, 'x').c_str());
	game->ApplyServerInfo(info);
	StartPlaying(1);
	Common().Clear();
	const std::string bytes = Save();
	EXPECT_TRUE(Common().Warned("game: could not save the game state into 'savegames/test.save.tmp'"))
	    << Common().WarningLines();
	EXPECT_EQ(Common().Output().find("game: saved frame"), std::string::npos);
	kaFile_Memory file("test.save", bytes.data(), int(bytes.size()));
	file.Seek(long(HEADER.size()), FS_SEEK_SET);
	// Save() adds its trailer even after the module failed, so the bytes look finished at the end.
	// It is the missing payload footer that gives them away.
	EXPECT_FALSE(Session_ValidateSaveGamePayload(&file, "test.save", false, nullptr, nullptr));
	EXPECT_TRUE(Common().Warned("invalid payload footer marker")) << Common().WarningLines();
}

TEST_F(GameModuleSaveTest, CinematicStateFollowsTheRunningMap) {
	cvarSystem->SetCVarBool("g_testCinematic", true);
	// The cvar alone is not enough; a map has to be running too.
	EXPECT_FALSE(game->InCinematic());
	StartPlaying(1);
	EXPECT_TRUE(game->InCinematic());
	cvarSystem->SetCVarBool("g_testCinematic", false);
	EXPECT_FALSE(game->InCinematic());
	cvarSystem->SetCVarBool("g_testCinematic", true);
	game->EndMap();
	EXPECT_FALSE(game->InCinematic());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
