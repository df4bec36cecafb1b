// Players of our game module walking the demo map over the engine's real collision model manager:
// landing, walking speed, walls, sliding, jumping, the view commands, determinism through a save,
// old saves and first-schema recordings that hold no moving state, and random walks that must
// never leave the player's box inside solid.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionModel_local.h"
#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/Particle.h"
#include "effects/SegmentTemplate.h"
#include "effects/EffectsManager.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/Exception.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File_Memory.h"
#include "engine/net/AsyncNetwork.h"
#include "game/DemoWorld.h"
#include "game/GameLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/geometry/TraceModel.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorld.h"
#include "support/ConsoleSystems.h"
#include "support/FakeRenderWorld.h"
#include "support/FakeCommon.h"
#include "support/ModuleFileSystem.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

constexpr int TICS_PER_SECOND = 60;
// The demo map's player start.
const kaVec3 demoSpawn(128, 256, 40);

usercmd_t Cmd(int forward, int right, int up, float yaw) {
	usercmd_t cmd = {};
	cmd.forwardmove = static_cast<int8_t>(forward);
	cmd.rightmove = static_cast<int8_t>(right);
	cmd.upmove = static_cast<int8_t>(up);
	cmd.angles[1] = static_cast<int16_t>(std::lround(yaw * 65536.0f / 360.0f));
	return cmd;
}

class GamePlayerMoveTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(tmp.Path().empty());
		const std::string base = MountDemoGameFolder(fs, tmp.Path());
		WriteFile(base + "maps/demo.map", DemoSource("maps/demo.map"));
		WriteFile(base + "maps/demo.proc", DemoSource("maps/demo.proc"));

		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		savedDeclManager = declManager;
		savedCollision = collisionModelManager;
		savedDedicated = Com_IsDedicatedServer();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		collisionModelManager = &cm;
		savedEffectAllocator = vuzAllocDeclEffect;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		declManagerLocal.Init();
		cm.Init();
		declManager = nullptr;
		Com_SetDedicatedServer(true);
		cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
		local.LoadGameDLL();
		declManager = &declManagerLocal;
		ASSERT_NE(game, nullptr);
		savedGravity = cvarSystem->GetCVarString("g_gravity");
		StartDemo();
	}

	void TearDown() override {
		if (game != nullptr) {
			cvarSystem->SetCVarString("g_gravity", savedGravity.c_str());
			game->Shutdown();
			game->ShutdownAfterDecls();
			local.UnloadGameDLL();
		}
		cm.Shutdown();
		declManagerLocal.Shutdown();
		vuzAllocDeclEffect = savedEffectAllocator;
		Com_SetDedicatedServer(savedDedicated);
		Com_SetGameModuleLoadPhase(0);
		collisionModelManager = savedCollision;
		declManager = savedDeclManager;
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
	}

	void StartDemo() {
		try {
			game->StartMap("maps/demo", nullptr, true, false, 0);
		} catch (const kaException &e) {
			FAIL() << e.GetError();
		} catch (const kaFatalErrorForTest &e) {
			FAIL() << e.message;
		}
		game->SpawnClient(0, 0, 0);
		tic = 0;
		world = cm.FindModel("maps/demo/worldMap");
		ASSERT_NE(world, nullptr);
		box.SetupBox(kaBounds(kaVec3(-16, -16, 0), kaVec3(16, 16, 72)));
	}

	kaPlayer &Player() { return *static_cast<kaPlayer *>(gameEdit->FirstEntity()); }

	int32_t Tic(const usercmd_t &cmd) {
		usercmd_t cmds[GAME_MAX_CLIENTS] = {};
		cmds[0] = cmd;
		return game->AdvanceTic(cmds, 0, true, tic++).consistencyHash;
	}
	void Run(const usercmd_t &cmd, int tics) {
		for (int i = 0; i < tics; i++) {
			Tic(cmd);
		}
	}
	void Place(const kaVec3 &origin) {
		Player().origin = origin;
		Player().velocity.Zero();
		Player().onGround = 0;
	}

	// Whether the player's box at its origin overlaps the world, as collision sees it.
	bool Stuck() {
		return cm.Contents(Player().origin, &box, mat3_identity, -1, world, vec3_origin, mat3_identity) != 0;
	}

	std::string Printed(const std::string &command) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, command.c_str());
		return Common().Output();
	}

	ScopedConsoleSystems console;
	ScopedTempDir tmp{"game-move"};
	ModuleFileSystem fs;
	kaCollisionModelManagerLocal cm;
	kaCommonLocal local;
	kaCollisionModel *world = nullptr;
	kaTraceModel box;
	int tic = 0;
	std::string savedGravity;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaDeclManager *savedDeclManager = nullptr;
	kaCollisionModelManager *savedCollision = nullptr;
	bool savedDedicated = false;
	kaDecl *(*savedEffectAllocator)() = nullptr;
};

TEST_F(GamePlayerMoveTest, ADroppedPlayerLandsAndRestsOnTheFloor) {
	Place(kaVec3(128, 256, 64));
	Run(usercmd_t{}, TICS_PER_SECOND / 2);
	EXPECT_LT(Player().origin.z, 40.0f) << "it falls";
	Run(usercmd_t{}, 3 * TICS_PER_SECOND / 2);
	EXPECT_EQ(Player().onGround, 1);
	EXPECT_GE(Player().origin.z, 0.0f);
	EXPECT_LT(Player().origin.z, 0.5f);
	EXPECT_EQ(Player().velocity.z, 0.0f);
	const kaVec3 rest = Player().origin;
	Run(usercmd_t{}, 10);
	EXPECT_TRUE(Player().origin.Compare(rest)) << Player().origin.ToString();
	EXPECT_FALSE(Stuck());
}

TEST_F(GamePlayerMoveTest, ASecondOfForwardMoveCoversTheWalkingSpeed) {
	Run(usercmd_t{}, TICS_PER_SECOND);
	const kaVec3 start = Player().origin;
	Run(Cmd(127, 0, 0, 0.0f), TICS_PER_SECOND);
	const kaVec3 moved = Player().origin - start;
	EXPECT_NEAR(moved.x, PLAYER_WALK_SPEED, PLAYER_WALK_SPEED * 0.05f) << moved.ToString();
	EXPECT_NEAR(moved.y, 0.0f, 0.01f);
	EXPECT_NEAR(moved.z, 0.0f, 0.01f);
	// Without a command, friction stops it.
	Run(usercmd_t{}, TICS_PER_SECOND);
	EXPECT_EQ(Player().velocity.Length(), 0.0f);
}

// Walking west ends at the west room's wall; walking into it at 45 degrees slides along it.
TEST_F(GamePlayerMoveTest, AWallStopsThePlayerAndSlidesItAlong) {
	Run(usercmd_t{}, TICS_PER_SECOND);
	Run(Cmd(127, 0, 0, 180.0f), 2 * TICS_PER_SECOND);
	EXPECT_GE(Player().origin.x, PLAYER_HALF_WIDTH);
	EXPECT_LT(Player().origin.x, PLAYER_HALF_WIDTH + 0.5f);
	EXPECT_FALSE(Stuck());

	Place(kaVec3(64, 128, 0.25f));
	Run(usercmd_t{}, 10);
	Run(Cmd(127, 0, 0, 135.0f), TICS_PER_SECOND / 2);
	ASSERT_LT(Player().origin.x, PLAYER_HALF_WIDTH + 0.5f) << "at the wall";
	const kaVec3 from = Player().origin;
	Run(Cmd(127, 0, 0, 135.0f), TICS_PER_SECOND / 2);
	const float along = (Player().origin.y - from.y) * 2.0f;
	EXPECT_GE(along, PLAYER_WALK_SPEED * std::sqrt(0.5f) * 0.95f) << Player().origin.ToString();
	EXPECT_LE(along, PLAYER_WALK_SPEED * 1.05f);
	EXPECT_LT(Player().origin.x, PLAYER_HALF_WIDTH + 0.5f);
	EXPECT_FALSE(Stuck());
}

TEST_F(GamePlayerMoveTest, AJumpRisesAndLands) {
	Run(usercmd_t{}, TICS_PER_SECOND);
	const float floor = Player().origin.z;
	Tic(Cmd(0, 0, 127, 0.0f));
	float peak = floor;
	for (int i = 0; i < TICS_PER_SECOND; i++) {
		Tic(usercmd_t{});
		peak = std::max(peak, Player().origin.z);
	}
	// 270 units per second against 1066 of gravity: about 34 units up.
	EXPECT_NEAR(peak - floor, 34.0f, 3.0f);
	EXPECT_EQ(Player().onGround, 1);
	EXPECT_NEAR(Player().origin.z, floor, 0.01f);
}

// Each direction of the movement keys at two yaws and on a diagonal, the commands going through
// the network form a client sends (each a delta against the one before) to the game's tic: half a
// second from the middle of the first room ends moving along the expected axis at the walking
// speed, and no way across it. Right of a view along +x is -y.
TEST_F(GamePlayerMoveTest, EachMoveKeyWalksItsWayAtTheWalkingSpeed) {
	struct Case {
		const char *name;
		int forward, right;
		float yaw;
		kaVec3 direction;
	};
	const float half = std::sqrt(0.5f);
	const Case cases[] = {
	    {"forward at 0", 127, 0, 0.0f, kaVec3(1, 0, 0)},    {"back at 0", -127, 0, 0.0f, kaVec3(-1, 0, 0)},
	    {"right at 0", 0, 127, 0.0f, kaVec3(0, -1, 0)},     {"left at 0", 0, -127, 0.0f, kaVec3(0, 1, 0)},
	    {"forward at 90", 127, 0, 90.0f, kaVec3(0, 1, 0)},  {"back at 90", -127, 0, 90.0f, kaVec3(0, -1, 0)},
	    {"right at 90", 0, 127, 90.0f, kaVec3(1, 0, 0)},    {"left at 90", 0, -127, 90.0f, kaVec3(-1, 0, 0)},
	    {"forward and right at 0", 127, 127, 0.0f, kaVec3(half, -half, 0)},
	    {"back and left at 90", -127, -127, 90.0f, kaVec3(-half, -half, 0)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Place(kaVec3(252, 256, 0.25f));
		Run(usercmd_t{}, 10);
		ASSERT_EQ(Player().onGround, 1);
		const kaVec3 start = Player().origin;
		usercmd_t sent = {};
		for (int i = 0; i < TICS_PER_SECOND / 2; i++) {
			const usercmd_t cmd = Cmd(c.forward, c.right, 0, c.yaw);
			uint8_t buffer[64];
			kaBitMsg msg;
			msg.InitWrite(buffer, sizeof(buffer));
			kaAsyncNetwork::WriteUserCmdDelta(msg, cmd, &sent);
			kaBitMsg in;
			in.InitRead(buffer, msg.GetSize());
			usercmd_t received = {};
			ASSERT_TRUE(kaAsyncNetwork::ReadUserCmdDelta(in, received, &sent));
			sent = received;
			Tic(received);
		}
		EXPECT_NEAR(Player().viewAngles.y, c.yaw, 0.01f);
		const kaVec3 moved = Player().origin - start;
		const float along = moved * c.direction;
		// Half a second at the walking speed, less what speeding up from rest takes.
		EXPECT_GT(along, PLAYER_WALK_SPEED * 0.5f * 0.85f) << moved.ToString();
		EXPECT_LT(along, PLAYER_WALK_SPEED * 0.5f * 1.01f) << moved.ToString();
		EXPECT_LT((moved - c.direction * along).Length(), 0.5f) << moved.ToString();
		EXPECT_NEAR(Player().velocity * c.direction, PLAYER_WALK_SPEED, PLAYER_WALK_SPEED * 0.02f)
		    << Player().velocity.ToString();
		EXPECT_LT((Player().velocity - c.direction * (Player().velocity * c.direction)).Length(), 1.0f)
		    << Player().velocity.ToString();
		EXPECT_FALSE(Stuck());
	}
}

// Jump held for two seconds: the player never rises past the apex of one jump tapped from the
// floor, and each jump starts from the ground it landed on, never in the air.
TEST_F(GamePlayerMoveTest, HoldingJumpNeverJumpsInTheAir) {
	Run(usercmd_t{}, TICS_PER_SECOND);
	ASSERT_EQ(Player().onGround, 1);
	const float floor = Player().origin.z;
	Tic(Cmd(0, 0, 127, 0.0f));
	float apex = floor;
	for (int i = 0; i < TICS_PER_SECOND; i++) {
		Tic(usercmd_t{});
		apex = std::max(apex, Player().origin.z);
	}
	ASSERT_EQ(Player().onGround, 1);
	// 270 units per second against 1066 of gravity: about 34 units up.
	ASSERT_NEAR(apex - floor, 34.0f, 3.0f);

	float peak = floor;
	int jumps = 0;
	for (int i = 0; i < 2 * TICS_PER_SECOND; i++) {
		const bool grounded = Player().onGround != 0 && Player().origin.z - floor < 0.5f;
		const float climb = Player().velocity.z;
		Tic(Cmd(0, 0, 127, 0.0f));
		// Landing stops the fall; only a jump leaves the tic rising faster than it came.
		if (Player().velocity.z > 100.0f && Player().velocity.z > climb + 100.0f) {
			jumps++;
			EXPECT_TRUE(grounded) << "a jump at tic " << i << " to " << Player().origin.ToString();
		}
		peak = std::max(peak, Player().origin.z);
		ASSERT_LE(Player().origin.z, apex + 0.01f) << "tic " << i;
	}
	EXPECT_GE(jumps, 1);
	EXPECT_NEAR(peak, apex, 0.01f);
	EXPECT_FALSE(Stuck());
}

TEST_F(GamePlayerMoveTest, TheViewFollowsTheCommandPlusTheSpawnYaw) {
	Run(usercmd_t{}, TICS_PER_SECOND);
	Tic(Cmd(0, 0, 0, 90.0f));
	EXPECT_NEAR(Player().viewAngles.y, 90.0f, 0.01f);
	const kaVec3 eye = Player().origin + kaVec3(0, 0, PLAYER_VIEW_HEIGHT);
	char line[128];
	std::snprintf(line, sizeof(line), "game: view %.1f %.1f %.1f yaw %.1f pitch %.1f\n", eye.x, eye.y, eye.z, 90.0f,
	              0.0f);
	EXPECT_EQ(Printed("getviewpos"), line);

	Printed("setviewpos 300 200 100 45");
	EXPECT_TRUE(Player().origin.Compare(kaVec3(300, 200, 100 - PLAYER_VIEW_HEIGHT))) << Player().origin.ToString();
	EXPECT_NEAR(Player().viewAngles.y, 45.0f, 0.01f);
	// The command still says 90: the turn is kept as a delta.
	Tic(Cmd(0, 0, 0, 90.0f));
	EXPECT_NEAR(Player().viewAngles.y, 45.0f, 0.01f);
	const kaVec3 placed = Player().origin;
	// In the floor, and beside the map with nothing below: refused, where the player would be stuck or
	// fall for ever.
	EXPECT_EQ(Printed("setviewpos 300 200 20"), "setviewpos: the player does not fit there\n");
	EXPECT_EQ(Printed("setviewpos 768 -200 110"), "setviewpos: there is no floor below that position\n");
	EXPECT_TRUE(Player().origin.Compare(placed)) << Player().origin.ToString();
	for (const char *bad : {"setviewpos 1 2", "setviewpos nan 0 0", "setviewpos 1e30 0 0", "setviewpos 1 2 3x",
	                        "setviewpos 0 0 inf 0"}) {
		const std::string out = Printed(bad);
		EXPECT_NE(out.find("setviewpos"), std::string::npos) << bad << ": " << out;
		EXPECT_TRUE(Player().origin.Compare(placed, 2.0f)) << bad;
	}
}

// The same commands give the same hashes, also when the game is saved and restored between them;
// and gravity, read live, changes them.
TEST_F(GamePlayerMoveTest, TheSameCommandsGiveTheSameHashesThroughASave) {
	std::vector<usercmd_t> cmds;
	// The yaw turns in steps of eight tics that hold across the save (tics 116 to 123), as a mouse
	// at rest does: the first command after a restore realigns the view with whatever it says.
	for (int i = 0; i < 4 * TICS_PER_SECOND; i++) {
		cmds.push_back(Cmd(i % 90 < 60 ? 127 : 0, i % 50 < 20 ? -127 : 0, i % 70 == 5 ? 127 : 0,
		                   float((i + 4) / 8 * 8 % 360)));
	}
	const auto play = [&](size_t from, size_t to) {
		std::vector<int32_t> hashes;
		for (size_t i = from; i < to; i++) {
			hashes.push_back(Tic(cmds[i]));
		}
		return hashes;
	};
	const std::vector<int32_t> first = play(0, cmds.size());
	const kaVec3 end = Player().origin;
	EXPECT_GT((end - demoSpawn).Length(), 100.0f) << end.ToString();

	StartDemo();
	const size_t half = cmds.size() / 2;
	std::vector<int32_t> second = play(0, half);
	kaFile_Memory saved("save");
	game->SaveGame(&saved, 0);
	game->EndMap();
	kaFile_Memory restore("save", saved.GetDataPtr(), saved.Length());
	ASSERT_TRUE(game->StartMapFromSave("maps/demo", nullptr, &restore)) << Common().Output();
	const std::vector<int32_t> rest = play(half, cmds.size());
	second.insert(second.end(), rest.begin(), rest.end());
	EXPECT_EQ(first, second);
	EXPECT_TRUE(Player().origin.Compare(end)) << Player().origin.ToString();

	StartDemo();
	cvarSystem->SetCVarFloat("g_gravity", 800.0f);
	EXPECT_NE(play(0, cmds.size()), first);
}

// The input starts afresh with a load (its angles at zero, or wherever a new start left them): the
// restored player still looks where it looked when saved, pitch included, and turns from there.
TEST_F(GamePlayerMoveTest, ARestoreKeepsAMouseTurnedViewWhateverTheNextCommandsAngles) {
	usercmd_t turned = Cmd(0, 0, 0, -16.5f);
	turned.angles[0] = static_cast<int16_t>(std::lround(62.7f * 65536.0f / 360.0f));
	Run(turned, TICS_PER_SECOND);
	const kaVec3 looked = Player().viewAngles;
	ASSERT_NEAR(looked.x, 62.7f, 0.01f);
	ASSERT_NEAR(looked.y, -16.5f, 0.01f);
	kaFile_Memory saved("save");
	game->SaveGame(&saved, 0);
	game->EndMap();
	for (const float cmdYaw : {0.0f, 120.0f}) {
		kaFile_Memory restore("save", saved.GetDataPtr(), saved.Length());
		ASSERT_TRUE(game->StartMapFromSave("maps/demo", nullptr, &restore)) << Common().Output();
		Tic(Cmd(0, 0, 0, cmdYaw));
		EXPECT_NEAR(Player().viewAngles.y, looked.y, 0.01f) << cmdYaw;
		EXPECT_NEAR(Player().viewAngles.x, looked.x, 0.01f) << cmdYaw;
		// A turn of the mouse after the load turns the restored view.
		usercmd_t next = Cmd(0, 0, 0, cmdYaw + 10.0f);
		next.angles[0] = static_cast<int16_t>(std::lround(-5.0f * 65536.0f / 360.0f));
		Tic(next);
		EXPECT_NEAR(Player().viewAngles.y, looked.y + 10.0f, 0.01f) << cmdYaw;
		EXPECT_NEAR(Player().viewAngles.x, looked.x - 5.0f, 0.01f) << cmdYaw;
		game->EndMap();
	}
}

using Bytes = std::string;

uint32_t U32At(const Bytes &bytes, size_t at) {
	uint32_t value = 0;
	for (int i = 0; i < 4; i++) {
		value |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
	}
	return value;
}

Bytes U32(uint32_t value) {
	Bytes out(4, '\0');
	for (int i = 0; i < 4; i++) {
		out[i] = char(value >> (8 * i));
	}
	return out;
}

Bytes BytesOf(kaFile_Memory &file) {
	return Bytes(file.GetDataPtr(), size_t(file.Length()));
}

// A save of the layout before players moved holds no moving state: its players come back at the
// map's start, looking the way it faces, with what else it holds kept.
TEST_F(GamePlayerMoveTest, AnOldSaveRestoresItsPlayersAtTheStart) {
	const kaVec3 startAngles = Player().viewAngles;
	Run(Cmd(127, 0, 0, 90.0f), TICS_PER_SECOND);
	ASSERT_GT((Player().origin - demoSpawn).Length(), 100.0f) << Player().origin.ToString();
	Player().health = 57;
	kaFile_Memory saved("save");
	game->SaveGame(&saved, 0);
	const Bytes now = BytesOf(saved);

	// Marker, version, build, the source stamp, the file count and the wire ABI come before the
	// layout; the one player's 41 bytes of moving state end where the 20-byte footer starts.
	const size_t stamp = 12;
	const size_t abi = stamp + 4 + U32At(now, stamp) + 4;
	const size_t layout = abi + 4 + U32At(now, abi);
	ASSERT_EQ(U32At(now, layout), 2u);
	const size_t footer = now.size() - 20;
	ASSERT_EQ(U32At(now, footer + 8), footer);
	Bytes old = now.substr(0, footer - PLAYER_STATE_BYTES) + now.substr(footer);
	old.replace(layout, 4, U32(1));
	old.replace(footer - PLAYER_STATE_BYTES + 8, 4, U32(uint32_t(footer - PLAYER_STATE_BYTES)));

	game->EndMap();
	kaFile_Memory restore("old save", old.c_str(), int(old.size()));
	ASSERT_TRUE(game->StartMapFromSave("maps/demo", nullptr, &restore)) << Common().Output();
	EXPECT_NE(Common().Output().find("game: restored frame 60 "), std::string::npos) << Common().Output();
	EXPECT_TRUE(Player().origin.Compare(demoSpawn)) << Player().origin.ToString();
	EXPECT_TRUE(Player().velocity.Compare(vec3_origin)) << Player().velocity.ToString();
	EXPECT_TRUE(Player().viewAngles.Compare(startAngles)) << Player().viewAngles.ToString();
	EXPECT_EQ(Player().health, 57);
	// It walks on from there as a fresh player does.
	Run(usercmd_t{}, TICS_PER_SECOND);
	const kaVec3 landed = Player().origin;
	Run(Cmd(127, 0, 0, 0.0f), TICS_PER_SECOND);
	EXPECT_NEAR((Player().origin - landed).x, PLAYER_WALK_SPEED, PLAYER_WALK_SPEED * 0.05f);

	// The old layout with moving state left in is not either layout: the footer no longer matches.
	Bytes mixed = now;
	mixed.replace(layout, 4, U32(1));
	game->EndMap();
	kaFile_Memory refused("mixed save", mixed.c_str(), int(mixed.size()));
	EXPECT_FALSE(game->StartMapFromSave("maps/demo", nullptr, &refused));
}

// A multi-view demo of the first schema carries no moving state: its network state, snapshots
// and baselines read whole and stand the recorded players at the map's start, and payloads that
// carry moving state are not of such a recording.
TEST_F(GamePlayerMoveTest, AFirstSchemaRecordingStandsItsPlayersAtTheStart) {
	game->ServerClientConnected(0, "guid");
	game->ServerClientEntered(0, false, nullptr);
	Run(Cmd(127, 0, 0, 0.0f), TICS_PER_SECOND);
	ASSERT_GT((Player().origin - demoSpawn).Length(), 100.0f) << Player().origin.ToString();
	kaFile_Memory stateFile("state");
	game->WriteMVDNetworkState(&stateFile, 32);
	const Bytes state = BytesOf(stateFile);
	uint8_t buffer[256];
	kaBitMsg snapshotMsg;
	snapshotMsg.InitWrite(buffer, sizeof(buffer));
	ASSERT_TRUE(game->WriteMVDSnapshot(7, snapshotMsg, 0, true));
	const Bytes snapshot(reinterpret_cast<const char *>(buffer), size_t(snapshotMsg.GetSize()));
	kaFile_Memory baselineFile("baseline");
	ASSERT_TRUE(game->WriteMVDBaseline(7, &baselineFile));
	const Bytes baseline = BytesOf(baselineFile);

	// The network state ends in the game state's length, its 20 bytes, then the count of moving
	// players and the one player's slot and state: the first schema stops after the 20 bytes.
	const size_t gameState = state.size() - (4 + 20 + 4 + 4 + PLAYER_STATE_BYTES);
	ASSERT_EQ(U32At(state, gameState), uint32_t(20 + 4 + 4 + PLAYER_STATE_BYTES));
	const Bytes oldState = state.substr(0, gameState) + U32(20) + state.substr(gameState + 4, 20);
	// The snapshot's head is 15 bytes; the baseline's one entry loses its state and says 8 bytes.
	ASSERT_EQ(snapshot.size(), 15u + 2 + PLAYER_STATE_BYTES);
	const Bytes oldSnapshot = snapshot.substr(0, 15);
	ASSERT_EQ(baseline.size(), 13u + 4 + 8 + PLAYER_STATE_BYTES + 512);
	const Bytes oldBaseline = baseline.substr(0, 15) + Bytes("\x08\x00", 2) + baseline.substr(17, 8) +
	                          baseline.substr(25 + PLAYER_STATE_BYTES);

	const auto readState = [&](const Bytes &bytes) {
		kaFile_Memory in("MVD network state", bytes.data(), int(bytes.size()));
		game->ReadMVDNetworkState(1000, &in, 32);
		return size_t(in.Tell());
	};
	const auto readSnapshot = [&](const Bytes &bytes) {
		kaBitMsg msg;
		msg.InitRead(reinterpret_cast<const uint8_t *>(bytes.data()), int(bytes.size()));
		return game->ReadMVDSnapshot(7, 0, 0, msg, true);
	};
	const auto readBaseline = [&](const Bytes &bytes) {
		kaFile_Memory in("baseline", bytes.data(), int(bytes.size()));
		return game->ReadMVDBaseline(7, &in);
	};
	const auto atStart = [&]() {
		return Player().origin.Compare(demoSpawn) && Player().velocity.Compare(vec3_origin);
	};

	game->SetMultiViewDemoMode(2, 1, 0);
	ASSERT_EQ(readState(oldState), oldState.size());
	EXPECT_TRUE(atStart()) << Player().origin.ToString();
	EXPECT_FALSE(readSnapshot(snapshot));
	EXPECT_TRUE(readSnapshot(oldSnapshot));
	EXPECT_FALSE(readBaseline(baseline));
	EXPECT_TRUE(readBaseline(oldBaseline));
	EXPECT_TRUE(atStart()) << Player().origin.ToString();

	// The current schema's network state sets the schema again, and its payloads move the player.
	ASSERT_EQ(readState(state), state.size());
	EXPECT_FALSE(atStart());
	EXPECT_FALSE(readSnapshot(oldSnapshot));
	EXPECT_FALSE(readBaseline(oldBaseline));
	EXPECT_TRUE(readBaseline(baseline));
	EXPECT_FALSE(atStart());
	game->SetMultiViewDemoMode(0, 0, 0);
}

// Random walks over the three rooms: whatever the commands, the box never ends a tic inside
// solid and never leaves the rooms.
TEST_F(GamePlayerMoveTest, RandomWalksNeverLeaveTheBoxInSolid) {
	uint32_t seed = 211;
	const auto next = [&seed](uint32_t range) {
		seed = seed * 1664525u + 1013904223u;
		return (seed >> 8) % range;
	};
	const int moves[] = {-127, 0, 127};
	int stuck = 0;
	int outside = 0;
	float farthest = 0.0f;
	for (int walk = 0; walk < 1000; walk++) {
		Place(demoSpawn);
		usercmd_t cmd = {};
		for (int t = 0; t < 10 * TICS_PER_SECOND; t++) {
			if (t % 20 == 0) {
				cmd = Cmd(moves[next(3)], moves[next(3)], next(8) == 0 ? 127 : 0, float(next(360)));
			}
			Tic(cmd);
			const kaVec3 &origin = Player().origin;
			outside += InDemoOpenSpace(origin + kaVec3(0, 0, 1)) ? 0 : 1;
			if (t % 10 == 9) {
				if (Stuck()) {
					stuck++;
					ADD_FAILURE() << "walk " << walk << " tic " << t << ": " << Player().origin.ToString() << " velocity "
					              << Player().velocity.ToString();
				}
			}
		}
		farthest = std::max(farthest, Player().origin.x);
	}
	EXPECT_EQ(stuck, 0);
	EXPECT_EQ(outside, 0);
	// Some walks reach the middle room through the doorway.
	EXPECT_GT(farthest, 520.0f);
}


// An effects manager that starts every effect, lasts half a second and admits a limited number of
// game starts; the render world keeps the effect defs handed to it.
class EffectCountingManager : public moVUZManagerDisabled {
public:
	bool PlayEffect(moRenderEffect *, float) override { return true; }
	bool CanPlayRateLimited(int category) override {
		EXPECT_EQ(category, 1);
		return admitted-- > 0;
	}
	float EffectDuration(moRenderEffect *) override { return 0.5f; }
	int admitted = 1000;
};

class EffectDefWorld : public FakeRenderWorld {
public:
	int AddEffectDef(const renderEffect_s *re, int) override {
		added.push_back(*re);
		defs.push_back(std::make_unique<moRenderEffect>());
		return static_cast<int>(defs.size()) - 1;
	}
	const moRenderEffect *GetEffectDef(int handle) const override {
		return handle >= 0 && handle < static_cast<int>(defs.size()) ? defs[handle].get() : nullptr;
	}
	// The effect ends at the time given by overAt, when that is set.
	bool UpdateEffectDef(int handle, const renderEffect_s *re, int time) override {
		EXPECT_NE(GetEffectDef(handle), nullptr) << "updated after its free: " << handle;
		updates.push_back({handle, time, re->effectDecl, re->effectFlag40});
		return overAt >= 0 && time >= overAt;
	}
	void FreeEffectDef(int handle) override {
		ASSERT_NE(GetEffectDef(handle), nullptr) << "freed twice: " << handle;
		defs[handle].reset();
		freed++;
	}
	int Live() const {
		int live = 0;
		for (const auto &def : defs) {
			live += def != nullptr;
		}
		return live;
	}
	// Two areas, split at x = 5000, that see each other only while their door is open.
	int PointInArea(const kaVec3 &p) const override { return p.x < 5000.0f ? 0 : 1; }
	bool AreasAreConnected(int a, int b, portalConnection_t) override { return doorOpen && a != b; }
	struct update_t {
		int handle;
		int time;
		const kaDeclBase *decl;
		bool connected;
	};
	bool doorOpen = false;
	std::vector<renderEffect_s> added;
	std::vector<std::unique_ptr<moRenderEffect>> defs;
	std::vector<update_t> updates;
	int overAt = -1;
	int freed = 0;
};

class GameEffectServicesTest : public GamePlayerMoveTest {
protected:
	void SetUp() override {
		savedVuz = vuz;
		vuz = &effects;
		GamePlayerMoveTest::SetUp();
		game->StartMap("maps/demo", &effectWorld, true, false, 0);
		game->SpawnClient(0, 0, 0);
		effect = declManagerLocal.FindEffect("effects/any", true);
	}
	void TearDown() override {
		GamePlayerMoveTest::TearDown();
		vuz = savedVuz;
	}
	EffectCountingManager effects;
	EffectDefWorld effectWorld;
	const kaDecl *effect = nullptr;
	moVUZManager *savedVuz = nullptr;
};

TEST_F(GameEffectServicesTest, TheViewpointIsThePlayersEye) {
	kaVec3 origin;
	kaMat3 axis;
	game->GetLocalViewpoint(origin, axis);
	EXPECT_EQ(origin, Player().origin + kaVec3(0, 0, PLAYER_VIEW_HEIGHT));
	kaMat3 expected;
	kaAngles(Player().viewAngles.x, Player().viewAngles.y, Player().viewAngles.z).ToMat3(expected);
	EXPECT_EQ(axis, expected);
	game->EndMap();
	game->GetLocalViewpoint(origin, axis);
	EXPECT_EQ(origin, kaVec3(0, 0, 0));
	EXPECT_EQ(axis, mat3_identity);
}

TEST_F(GameEffectServicesTest, ATraceFromTheStartStopsAtTheWestWall) {
	const kaVec3 start = demoSpawn + kaVec3(0, 0, 32);
	const kaVec3 end = start - kaVec3(400, 0, 0);
	trace_s trace;
	game->EffectTrace(trace, start, end, nullptr, 0x801);
	trace_s expected;
	cm.Translation(&expected, start, end, nullptr, mat3_identity, 0x801, world, vec3_origin, mat3_identity);
	ASSERT_LT(trace.fraction, 1.0f);
	EXPECT_FLOAT_EQ(trace.fraction, expected.fraction);
	EXPECT_NEAR(trace.endPos.x, 0.0f, 0.5f);
	EXPECT_EQ(trace.contact.normal, kaVec3(1, 0, 0));
	// Toward open space nothing is hit.
	game->EffectTrace(trace, start, start + kaVec3(50, 0, 0), nullptr, 0x801);
	EXPECT_EQ(trace.fraction, 1.0f);
}

// A running effect only moves on when its def is given a later time: each tic hands it the map's,
// and one the world reports over is freed at once.
TEST_F(GameEffectServicesTest, EachTicUpdatesAPlayedEffectWithTheMapsTimeUntilTheWorldEndsIt) {
	Run(Cmd(0, 0, 0, 0), 3);
	game->PlayEffect(effect, kaVec3(1, 2, 3), mat3_identity, false, vec3_origin, 0, 0, 0, kaVec4(1, 1, 1, 1));
	ASSERT_EQ(effectWorld.added.size(), 1u);
	Run(Cmd(0, 0, 0, 0), 2);
	ASSERT_EQ(effectWorld.updates.size(), 2u);
	// The map's time: three tics before the effect and one since.
	const int msec = common->GetUserCmdMSec();
	ASSERT_GT(msec, 0);
	const int start = 3 * msec;
	for (size_t i = 0; i < 2; i++) {
		EXPECT_EQ(effectWorld.updates[i].handle, 0);
		EXPECT_EQ(effectWorld.updates[i].decl, effect->base);
		EXPECT_EQ(effectWorld.updates[i].time, start + static_cast<int>(i + 1) * msec);
	}
	effectWorld.overAt = start + 3 * msec;
	Run(Cmd(0, 0, 0, 0), 1);
	EXPECT_EQ(effectWorld.Live(), 0);
	EXPECT_EQ(effectWorld.freed, 1);
	Run(Cmd(0, 0, 0, 0), 2);
	EXPECT_EQ(effectWorld.updates.size(), 3u);
}

// Impacts and child effects play only where a player can see: each tic says whether the effect's
// area is the player's or one the player's area sees into.
TEST_F(GameEffectServicesTest, AnEffectIsInAConnectedAreaOnlyWhereAPlayerSeesInto) {
	game->PlayEffect(effect, kaVec3(1, 2, 3), mat3_identity, false, vec3_origin, 0, 0, 0, kaVec4(1, 1, 1, 1));
	game->PlayEffect(effect, kaVec3(6000, 2, 3), mat3_identity, false, vec3_origin, 0, 0, 0, kaVec4(1, 1, 1, 1));
	ASSERT_EQ(effectWorld.added.size(), 2u);
	const auto flags = [&] {
		std::vector<bool> connected(2);
		for (const auto &u : effectWorld.updates) {
			connected[static_cast<size_t>(u.handle)] = u.connected;
		}
		effectWorld.updates.clear();
		return connected;
	};
	Run(Cmd(0, 0, 0, 0), 1);
	EXPECT_EQ(flags(), (std::vector<bool>{true, false}));
	effectWorld.doorOpen = true;
	Run(Cmd(0, 0, 0, 0), 1);
	EXPECT_EQ(flags(), (std::vector<bool>{true, true}));
}

TEST_F(GameEffectServicesTest, APlayedEffectIsFreedAfterItsDurationAndTheWorldHoldsAtMost256) {
	const kaVec3 origin(100, 200, 30);
	game->PlayEffect(effect, origin, mat3_identity, false, vec3_origin, 0, 0, 0, kaVec4(1, 0.5f, 0.25f, 1));
	ASSERT_EQ(effectWorld.added.size(), 1u);
	EXPECT_EQ(effectWorld.added[0].effectDecl, effect->base);
	EXPECT_EQ(effectWorld.added[0].origin, origin);
	EXPECT_FALSE(effectWorld.added[0].looping);
	EXPECT_EQ(effectWorld.added[0].materialParms[1], 0.5f);
	// 0.5 s and the second after it.
	Run(Cmd(0, 0, 0, 0), TICS_PER_SECOND);
	EXPECT_EQ(effectWorld.Live(), 1);
	Run(Cmd(0, 0, 0, 0), TICS_PER_SECOND);
	EXPECT_EQ(effectWorld.Live(), 0);

	// A chain of effects playing effects: the oldest defs go first, and the rate limit ends it.
	for (int i = 0; i < 300; i++) {
		game->PlayEffect(effect, origin, mat3_identity, false, vec3_origin, 0, 0, 0, kaVec4(1, 1, 1, 1));
	}
	EXPECT_EQ(effectWorld.Live(), 256);
	EXPECT_EQ(effectWorld.GetEffectDef(1), nullptr);
	EXPECT_NE(effectWorld.GetEffectDef(300), nullptr);
	effects.admitted = 0;
	game->PlayEffect(effect, origin, mat3_identity, false, vec3_origin, 0, 0, 0, kaVec4(1, 1, 1, 1));
	EXPECT_EQ(effectWorld.added.size(), 301u);
	// The map's end takes every def back.
	game->EndMap();
	EXPECT_EQ(effectWorld.Live(), 0);
}

// The demo fountain's sparks thrown at the hall's floor through the game's collision service:
// they bounce, come to rest on the floor the collision model reports, and each asks the game to
// play the puff where it ends; with physics off they fall through.
TEST_F(GameEffectServicesTest, TheFountainsSparksRestOnTheFloorAndEndInAPuff) {
	// The demo's fountain and puff, read by the engine's declaration manager from the game folder.
	for (const char *file : {"effects/demo_fountain.fx", "effects/demo_puff.fx"}) {
		WriteFile(tmp.Path() + "/save/base/" + file, DemoSource(file));
	}
	declManagerLocal.RegisterDeclFolder("effects", ".fx", DECL_EFFECT);
	const kaDecl *fountain = declManagerLocal.FindEffect("effects/demo_fountain", false);
	ASSERT_NE(fountain, nullptr);
	vuz = &vuzLocal;
	// The floor under the fountain, as the collision model has it.
	trace_s down;
	game->EffectTrace(down, kaVec3(320, 256, 64), kaVec3(320, 256, -64), nullptr, 0x801);
	ASSERT_LT(down.fraction, 1.0f);
	const float floor = down.endPos.z;
	for (const char *physics : {"1", "0"}) {
		SCOPED_TRACE(physics);
		cvarSystem->SetCVarString("vuz_physics", physics);
		effectWorld.added.clear();
		moRenderEffectLocal def;
		def.parms.axis = mat3_identity;
		def.parms.origin.Set(320, 256, 64);
		def.parms.gravity.Set(0, 0, -1066);
		def.parms.effectParm1 = 1.0f;
		def.parms.effectDecl = fountain->base;
		def.parms.effectStartTime = 1.0f;
		def.parms.looping = true;
		// In an area the view connects to: child effects play.
		def.parms.effectFlag40 = true;
		ASSERT_TRUE(vuzLocal.PlayEffect(&def, 1.0f));
		moVUZ *effect = static_cast<moVUZ *>(def.effect);
		ASSERT_NE(effect, nullptr);
		ASSERT_EQ(effect->segments.Num(), 7);
		// A fifth of a second in, a few sparks are out.
		def.startTime = 1200;
		vuzLocal.ServiceEffect(&def, 1.2f, 1.2f);
		moSegment &sparks = effect->segments[3];
		std::vector<moParticle *> thrown;
		for (moParticle *p = sparks.usedHead; p != nullptr; p = p->next) {
			// 14 units above the floor, down at 100 units a second, still for half its life.
			p->initPos.Set(0, 0, floor + 14.0f - 64.0f);
			p->velocity.Set(0, 0, -100);
			p->acceleration.Zero();
			p->friction.Zero();
			thrown.push_back(p);
		}
		ASSERT_FALSE(thrown.empty());
		std::vector<kaVec3> at(thrown.size());
		float life = 0.0f;
		for (const moParticle *p : thrown) {
			life = std::max(life, p->endTime);
		}
		float first = life;
		for (const moParticle *p : thrown) {
			first = std::min(first, p->endTime);
		}
		for (int frame = 1; 1.2f + frame / 60.0f < first - 0.01f; frame++) {
			const float now = 1.2f + frame / 60.0f;
			def.startTime = static_cast<int>(now * 1000.0f);
			vuzLocal.ServiceEffect(&def, now, now);
			for (size_t i = 0; i < thrown.size(); i++) {
				kaVec3 p;
				thrown[i]->EvaluatePosition(effect, &sparks.GetSegmentTemplate()->particleTemplate, p, now);
				at[i] = p * effect->axis + effect->origin;
			}
		}
		for (size_t i = 0; i < thrown.size(); i++) {
			if (physics[0] == '1') {
				EXPECT_NE(thrown[i]->flags & PFLAG_AT_REST, 0u) << i;
				EXPECT_GE(at[i].z, floor - 0.01f) << i;
				EXPECT_LE(at[i].z, floor + 2.5f) << i;
			} else {
				EXPECT_LT(at[i].z, floor - 10.0f) << i;
			}
		}
		// Past the sparks' life: each thrown one asked for the puff where it was last.
		for (int frame = 0; frame < 6; frame++) {
			const float now = life + frame / 60.0f;
			def.startTime = static_cast<int>(now * 1000.0f);
			vuzLocal.ServiceEffect(&def, now, now);
		}
		// Resting, each ends where it lies (later sparks, not thrown, end in the air with puffs of
		// their own).
		for (size_t i = 0; i < thrown.size() && physics[0] == '1'; i++) {
			bool found = false;
			for (const renderEffect_s &added : effectWorld.added) {
				found |= added.effectDecl != nullptr && std::string(added.effectDecl->GetName()) == "effects/demo_puff" &&
				         (added.origin - at[i]).Length() < 2.0f;
			}
			EXPECT_TRUE(found) << i;
		}
		vuzLocal.FreeEffect(&def);
	}
	cvarSystem->SetCVarString("vuz_physics", "1");
	vuz = &effects;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
