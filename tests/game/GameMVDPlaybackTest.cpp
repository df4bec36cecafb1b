// Our game module playing back its own multi-view demo payloads, loaded in process: what it writes
// it reads back whole, what is damaged it refuses without taking any of it, and the camera rules.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/files/File_Memory.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "game/Game.h"
#include "game/GameLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "support/LoadedGameModule.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes are copied out, so the result outlives the memory file, which the callers keep as a
// local.
Bytes FileBytes(kaFile_Memory &file) {
	const unsigned char *data = reinterpret_cast<const unsigned char *>(file.GetDataPtr());
	return Bytes(data, data + file.Length());
}

// Drives the loaded game module through its server calls to build a world, then through its MVD
// calls to write and read it. The helpers hand payloads around as plain byte vectors, so a test
// can compare two states with == or damage a single byte by its offset.
class GameMVDPlaybackTest : public LoadedGameModuleTest {
protected:
	void SetUp() override {
		LoadedGameModuleTest::SetUp();
		ASSERT_NE(game, nullptr);
		savedTrack = cvarSystem->GetCVarString("demo_autoTrack");
		savedTeam = cvarSystem->GetCVarString("demo_autoTrackTeam");
	}
	// googletest runs this even when the ASSERT in SetUp has failed. In that case game is null and
	// the saved strings were never filled, so neither may be used. The cvars and the demo mode go
	// back before the base class tears down the module they are set for.
	void TearDown() override {
		if (game != nullptr) {
			cvarSystem->SetCVarString("demo_autoTrack", savedTrack.c_str());
			cvarSystem->SetCVarString("demo_autoTrackTeam", savedTeam.c_str());
			game->SetMultiViewDemoMode(0, 0, 0);
		}
		LoadedGameModuleTest::TearDown();
	}

	// Slots 1 and 4 play, 6 is a bot, 9 is still connecting; 1 and 6 stand in the world.
	void Populate() {
		// This leaves three kinds of slot to tell apart: 1 and 6 are entered and spawned, 4 is
		// entered but has no body in the world, and 9 is connected and nothing more. The expected
		// masks, mover counts and refusals in the tests below rest on this split.
		for (int client : {1, 4, 6, 9}) {
			game->ServerClientConnected(client, "guid");
		}
		game->ServerClientEntered(1, false, nullptr);
		game->ServerClientEntered(4, false, nullptr);
		game->ServerClientEntered(6, true, "bot");
		game->SpawnClient(1, 0, 0);
		game->SpawnClient(6, 0, 0);
		usercmd_t cmds[33] = {};
		for (int i = 0; i < 5; i++) {
			game->AdvanceTic(cmds, 0, true, i);
		}
	}
	void Forget() {
		// Goes over all 32 slots whether or not they are in use, so a test need not know who was
		// connected. No tic is run here.
		for (int i = 0; i < 32; i++) {
			game->ServerClientDropped(i);
		}
	}
	// Brings in a player without spawning one, which is enough for the follow camera. A null team
	// leaves ui_team out of the user info altogether, which differs from an empty value.
	void Enter(int client, const char *team) {
		game->ServerClientConnected(client, "guid");
		game->ServerClientEntered(client, false, nullptr);
		kaDict info;
		info.Set("ui_name", "player");
		if (team != nullptr) {
			info.Set("ui_team", team);
		}
		game->ApplyUserInfo(client, info, true);
	}
	Bytes NetworkState() {
		kaFile_Memory out("state");
		game->WriteMVDNetworkState(&out, 32);
		return FileBytes(out);
	}
	Bytes Baseline(int sequence) {
		kaFile_Memory out("baseline");
		EXPECT_TRUE(game->WriteMVDBaseline(sequence, &out));
		return FileBytes(out);
	}
	// The snapshot message after the engine's head, as the recorder fills it.
	Bytes Snapshot(int sequence) {
		// The vector takes just the GetSize() bytes written, not the whole buffer, so cutting it
		// by one byte really removes payload.
		uint8_t buffer[256];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		EXPECT_TRUE(game->WriteMVDSnapshot(sequence, msg, 0, true));
		return Bytes(buffer, buffer + msg.GetSize());
	}
	// How far the reader took the file: the engine wants all of it, and nothing of a refused one.
	int ReadNetworkState(const Bytes &bytes) {
		// The verdict is read off the file position: the full size after a good payload, 0 after a
		// refused one.
		kaFile_Memory in("MVD network state", reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
		game->ReadMVDNetworkState(1000, &in, 32);
		return in.Tell();
	}
	bool ReadSnapshot(int sequence, const Bytes &bytes) {
		kaBitMsg msg;
		msg.InitRead(bytes.data(), static_cast<int>(bytes.size()));
		return game->ReadMVDSnapshot(sequence, 100, 2000, msg, true);
	}
	bool ReadBaseline(int sequence, const Bytes &bytes) {
		kaFile_Memory in("baseline", reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
		return game->ReadMVDBaseline(sequence, &in);
	}

	// The auto-track cvars as they stood before the test; they belong to the engine's cvar system
	// and would otherwise carry over into later tests.
	std::string savedTrack;
	std::string savedTeam;
};

TEST_F(GameMVDPlaybackTest, TheRecordedProtocolAndSchemaAreOursOnly) {
	EXPECT_TRUE(game->AcceptsMVDProtocol(42, 42));
	EXPECT_TRUE(game->SupportsMVDProtocol(42, 42));
	// Refusing the neighbours on both sides of 42 shows that the match is exact, not a minimum or
	// a maximum.
	for (int recorded : {41, 43, 0}) {
		EXPECT_FALSE(game->AcceptsMVDProtocol(42, recorded)) << recorded;
		EXPECT_FALSE(game->SupportsMVDProtocol(42, recorded)) << recorded;
	}
	int major = 0;
	int minor = 0;
	// The schema is asked from the module instead of written here, so the checks stay valid when
	// its numbers change.
	game->GetMVDSchema(major, minor);
	EXPECT_TRUE(game->AcceptsMVDSchema(major, minor));
	EXPECT_FALSE(game->AcceptsMVDSchema(major, minor + 1));
	EXPECT_FALSE(game->AcceptsMVDSchema(major + 1, minor));
	EXPECT_FALSE(game->AcceptsMVDSchema(major, -1));
}

TEST_F(GameMVDPlaybackTest, ANetworkStateReadsBackWholeAndRestoresTheSlots) {
	Populate();
	const Bytes written = NetworkState();
	kaStr error;
	ASSERT_TRUE(kaAsyncNetwork::multiViewDemo.ValidateNetworkStatePayload(written.data(),
	                                                                      static_cast<int>(written.size()), error))
	    << error.c_str();

	// The slots are emptied first; otherwise the comparison below would pass even if the reader
	// restored nothing.
	Forget();
	game->SetMultiViewDemoMode(2, 1, 0);
	EXPECT_EQ(ReadNetworkState(written), static_cast<int>(written.size()));
	// Written again, the restored world gives the same bytes: slots, bots, spawns and frame.
	EXPECT_EQ(NetworkState(), written);
	// Client 4 was entered but never spawned, so being in the game is enough to be followed.
	EXPECT_TRUE(game->SetMVDFollowClient(4));
	EXPECT_FALSE(game->SetMVDFollowClient(9)) << "still connecting";
}

TEST_F(GameMVDPlaybackTest, ADamagedNetworkStateIsLeftUnreadAndChangesNothing) {
	Populate();
	const Bytes good = NetworkState();
	Forget();
	// The reference for "nothing changed". No tic runs between the two writes, so it differs from
	// the good payload by the slots and not by the time.
	const Bytes empty = NetworkState();

	std::vector<std::pair<std::string, Bytes>> cases;
	// Covers each proper prefix, from no bytes at all to one byte short. The full length is left
	// out because it is valid.
	for (size_t n = 0; n < good.size(); n++) {
		cases.push_back({"cut at " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
	}
	auto patched = [&](const char *name, size_t at, unsigned char value) {
		Bytes b = good;
		b[at] = value;
		cases.push_back({name, b});
	};
	patched("33 players", 0, 33);
	// The first entry's slot goes from 1 to 9, and the next entry is slot 4, so the numbers no
	// longer rise.
	patched("players out of order", 4, 9);
	patched("unknown player flag", 8, 4);
	Bytes longer = good;
	longer.push_back(0);
	cases.push_back({"trailing byte", longer});
	// The game state ends the payload: its length, 20 bytes of slots and frame, then the moving
	// state of the two spawned players, 1 and 6.
	const size_t state = good.size() - 4 - (24 + 2 * (4 + PLAYER_STATE_BYTES));
	// Offsets from here on count from the length word: 4 bytes of length, 20 of slots and frame,
	// the mover count at 24, the first mover's slot at 28 and its moving state from 32.
	patched("game state of 19 bytes", state, 19);
	patched("map running 2", state + 8, 2);
	patched("entered but not connected", state + 12, 0);
	patched("three moving players", state + 24, 3);
	// Slot 4 is in the game but was not spawned, so it may not have a moving state.
	patched("moves of a player not in the world", state + 28, 4);
	// The first player's origin x (0 here) far outside the world, then a NaN; its pitch past
	// straight down.
	patched("origin outside the world", state + 35, 0x7f);
	Bytes nan = good;
	// With the low bytes zero the little-endian float is 0x7fc00000, a quiet NaN. The case before
	// sets the top byte alone, giving 0x7f000000, which is finite but about 1.7e38.
	nan[state + 34] = 0xc0;
	nan[state + 35] = 0x7f;
	cases.push_back({"origin not a number", nan});
	// Pitch is the float at byte 24 of the moving state and 27 is its top byte. With 0x43 there
	// the value is at least 128 whatever the lower bytes hold, well past 90 degrees.
	patched("pitch out of range", state + 32 + 27, 0x43);

	for (const auto &c : cases) {
		const int consumed = ReadNetworkState(c.second);
		if (c.first == "trailing byte") {
			// What is ours reads; the engine sees the byte left over and refuses the file.
			EXPECT_EQ(consumed, static_cast<int>(good.size()));
			// This payload was taken in, so the slots must be emptied again before a later case is
			// compared with the empty state.
			Forget();
			continue;
		}
		EXPECT_EQ(consumed, 0) << c.first;
		EXPECT_EQ(NetworkState(), empty) << c.first;
	}
}

TEST_F(GameMVDPlaybackTest, ASnapshotSetsWhoIsInTheGameAndLeavingEndsTheFollow) {
	Populate();
	const Bytes first = Snapshot(1);
	// The engine's envelope check of the payload, head included.
	Bytes payload(12, 0);
	payload.insert(payload.end(), first.begin(), first.end());
	kaStr error;
	EXPECT_TRUE(MVD_ValidateSnapshotPayload(payload.data(), static_cast<int>(payload.size()), 2, error))
	    << error.c_str();

	// The second snapshot differs by the missing player 1, the one the camera will follow when it
	// is read.
	game->ServerClientDropped(1);
	const Bytes second = Snapshot(2);
	Forget();
	game->SetMultiViewDemoMode(2, 1, 0);
	ASSERT_TRUE(ReadSnapshot(1, first));
	EXPECT_EQ(Snapshot(1), first);
	ASSERT_TRUE(game->SetMVDFollowClient(1));
	EXPECT_EQ(game->GetMVDFollowClient(), 1);
	ASSERT_TRUE(ReadSnapshot(2, second));
	EXPECT_EQ(Snapshot(2), second);
	EXPECT_EQ(game->GetMVDFollowClient(), -1);
}

TEST_F(GameMVDPlaybackTest, AMalformedSnapshotIsRefused) {
	Populate();
	const Bytes good = Snapshot(5);
	std::vector<std::pair<std::string, Bytes>> cases;
	for (size_t n = 0; n < good.size(); n++) {
		cases.push_back({"cut at " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
	}
	Bytes b = good;
	// The sequence in the bytes becomes 4 while the reader is still told to expect 5.
	b[0] = 4;
	cases.push_back({"another sequence", b});
	b = good;
	// Byte 10 holds the number of players in the game, and the mask comes after it. The mask still
	// names 1, 4 and 6, three players against a count of 2.
	b[10] = 2;
	cases.push_back({"count and mask differ", b});
	b = good;
	b[4] = 200;
	cases.push_back({"queue past the end", b});
	b = good;
	b.push_back(0);
	cases.push_back({"trailing byte", b});
	b = good;
	// Byte 9 is the top byte of the little-endian frame word at 6, so 0x80 sets its sign bit.
	b[9] = 0x80;
	cases.push_back({"negative frame", b});
	// The first player's velocity x, after the count and its slot, becomes infinite.
	b = good;
	// Byte 15 is the mover count and 16 the first slot, so the state starts at 17 with velocity x
	// 12 bytes in. The four bytes make 0x7f800000, positive infinity.
	b[15 + 2 + 12] = 0;
	b[15 + 2 + 13] = 0;
	b[15 + 2 + 14] = 0x80;
	b[15 + 2 + 15] = 0x7f;
	cases.push_back({"infinite velocity", b});
	b = good;
	b[16] = 9;
	cases.push_back({"moves of a player not in the game", b});
	for (const auto &c : cases) {
		EXPECT_FALSE(ReadSnapshot(5, c.second)) << c.first;
	}
	// The untouched bytes are accepted after all the refusals, so it was the damage that was
	// refused and not the sequence or the state of the world.
	EXPECT_TRUE(ReadSnapshot(5, good));
}

TEST_F(GameMVDPlaybackTest, ABaselineReadsBackAndAWrongOneIsRefused) {
	Populate();
	const Bytes good = Baseline(3);
	// 13 bytes of head and 512 of map name frame the entities; anything larger means the entity
	// list is not empty.
	ASSERT_GT(good.size(), 13u + 512u);
	// Players 1 and 6 leave and enter again without being spawned. They are in the game but not in
	// the world, so the baseline has something to restore.
	game->ServerClientDropped(1);
	game->ServerClientDropped(6);
	game->ServerClientEntered(1, false, nullptr);
	game->ServerClientEntered(6, true, "bot");
	const Bytes bare = Baseline(3);
	ASSERT_NE(bare, good);

	std::vector<std::pair<std::string, Bytes>> cases;
	for (size_t n = 0; n < good.size(); n++) {
		cases.push_back({"cut at " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
	}
	Bytes b = good;
	b[0] = 2;
	cases.push_back({"version 2", b});
	b = good;
	b[8] = 2;
	cases.push_back({"flag 2", b});
	b = good;
	b[9] = 33;
	cases.push_back({"33 entities", b});
	// The second entry's entity number, after the first entry's head and body.
	b = good;
	// The second entry is player 6. Changing its number to 0 puts it behind the first entry,
	// player 1.
	b[13 + 4 + 8 + PLAYER_STATE_BYTES] = 0;
	cases.push_back({"entities out of order", b});
	b = good;
	// The map name fills the last 512 bytes, and writing x over all of them leaves no terminating
	// zero.
	std::memset(b.data() + b.size() - 512, 'x', 512);
	cases.push_back({"unterminated map name", b});
	for (const auto &c : cases) {
		EXPECT_FALSE(ReadBaseline(3, c.second)) << c.first;
		EXPECT_EQ(Baseline(3), bare) << c.first;
	}
	EXPECT_FALSE(ReadBaseline(4, good)) << "another sequence";
	EXPECT_TRUE(ReadBaseline(3, good));
	EXPECT_EQ(Baseline(3), good);
}

TEST_F(GameMVDPlaybackTest, FollowingWalksTheEnteredPlayersInACycle) {
	EXPECT_TRUE(game->SetMVDFollowClient(-1));
	game->SetMultiViewDemoMode(2, 1, 0);
	EXPECT_FALSE(game->SetMVDFollowClient(-2)) << "nobody to follow";
	EXPECT_FALSE(game->SetMVDFollowClient(-3));
	for (int client : {3, 12, 30}) {
		Enter(client, nullptr);
	}
	// One call in a sequence: the target passed, whether the game agrees, and whom the camera
	// follows afterwards. Each step starts from where the previous one left the camera.
	struct Step {
		int target;
		bool agrees;
		int follow;
	};
	// Target -2 goes to the next player, -3 to the previous one, and both wrap: 30 leads on to 3,
	// and 3 back to 30. -1 frees the camera, and -3 from there starts at the highest slot. An
	// empty slot, one out of range or an unknown negative is refused and leaves 30 followed.
	const Step steps[] = {
	    {-2, true, 3},  {-2, true, 12}, {-2, true, 30}, {-2, true, 3},   {-3, true, 30}, {-3, true, 12},
	    {-1, true, -1}, {-3, true, 30}, {5, false, 30}, {32, false, 30}, {-4, false, 30}, {12, true, 12},
	};
	for (const Step &s : steps) {
		EXPECT_EQ(game->SetMVDFollowClient(s.target), s.agrees) << s.target;
		EXPECT_EQ(game->GetMVDFollowClient(), s.follow) << s.target;
	}
	const kaDict *info = game->ReadUserInfo(12);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(game->ReadUserInfo(5), nullptr);
	EXPECT_EQ(game->ReadUserInfo(32), nullptr);
	// Leaving playback frees the camera.
	game->SetMultiViewDemoMode(0, 0, 0);
	EXPECT_EQ(game->GetMVDFollowClient(), -1);
	// Client 12 could be followed a moment ago, so it is the mode that refuses here.
	EXPECT_FALSE(game->SetMVDFollowClient(12));
}

TEST_F(GameMVDPlaybackTest, TheViewerFrameMovesOnAndAutoTrackingPicksATeamPlayer) {
	game->SetMultiViewDemoMode(2, 1, 0);
	Enter(2, "kravok");
	Enter(5, "marine");
	Enter(7, "Marine");
	usercmd_t cmds[33] = {};
	struct Case {
		const char *mode;
		const char *team;
		int before;
		int follow;
	};
	// Teams compare without regard to case. A followed player who already fits is kept, as 7 is
	// though 5 comes first; otherwise the lowest matching slot is taken, and "any" matches every
	// team.
	const Case cases[] = {
	    {"0", "marine", -1, -1}, // off: the viewer's choice stands
	    {"1", "marine", -1, 5},  {"1", "marine", 7, 7},   {"2", "MARINE", 2, 5},
	    {"1", "kravok", 5, 2},   {"2", "any", -1, 2},
	};
	for (const Case &c : cases) {
		cvarSystem->SetCVarString("demo_autoTrack", c.mode);
		cvarSystem->SetCVarString("demo_autoTrackTeam", c.team);
		game->SetMVDFollowClient(c.before);
		const gameTicResult_t result = game->ClientPrediction(32, cmds, true, false);
		EXPECT_STREQ(result.sessionCommand, "") << c.mode << " " << c.team;
		EXPECT_EQ(game->GetMVDFollowClient(), c.follow) << c.mode << " " << c.team << " from " << c.before;
	}

	// Nobody of the team left: the camera flies freely.
	game->ServerClientDropped(2);
	cvarSystem->SetCVarString("demo_autoTrackTeam", "kravok");
	game->SetMVDFollowClient(5);
	game->ClientPrediction(32, cmds, true, false);
	EXPECT_EQ(game->GetMVDFollowClient(), -1);

	// Tracking is switched off so that the two snapshots below differ by the frame alone.
	cvarSystem->SetCVarString("demo_autoTrack", "0");
	const Bytes before = Snapshot(1);
	game->ClientPrediction(32, cmds, true, false);
	game->ClientFrameStart();
	game->ClientFrameEnd();
	const Bytes after = Snapshot(1);
	// The frame word follows the sequence and the empty queue.
	int32_t frameBefore = 0;
	int32_t frameAfter = 0;
	// Copied with memcpy because offset 6 is not aligned for a 32-bit integer.
	std::memcpy(&frameBefore, before.data() + 6, 4);
	std::memcpy(&frameAfter, after.data() + 6, 4);
	// One prediction with its frame start and end adds exactly one, so the start and end calls do
	// not count a frame of their own.
	EXPECT_EQ(frameAfter, frameBefore + 1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
