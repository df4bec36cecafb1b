// Our game module's side of the snapshot, loaded in process: its body, whose commands each client
// receives, and when it asks the server to have a snapshot applied.

#include <cstdint>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LoadedGameModule.h"
#include "support/ModuleFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class GameModuleSnapshotTest : public LoadedGameModuleTest {
protected:
	struct Built {
		int frame;
		int entered;
		uint32_t relay;
		int size;
	};
	Built Build(int client, int sequence) {
		uint8_t buffer[64];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		uint32_t relay = 0;
		game->ServerBuildSnapshot(client, sequence, msg, relay, 32, 0);
		Built built{msg.ReadLong(), msg.ReadByte(), relay, msg.GetSize()};
		return built;
	}

};

TEST_F(GameModuleSnapshotTest, EachClientGetsTheCommandsOfTheOthersInTheGame) {
	ASSERT_NE(game, nullptr);
	for (int client : {0, 2, 5}) {
		game->ServerClientConnected(client, "guid");
	}
	game->ServerClientEntered(0, false, nullptr);
	game->ServerClientEntered(2, false, nullptr);
	game->ServerClientEntered(7, true, "bot");

	// Slot 5 is still connecting: nobody receives its commands.
	const Built zero = Build(0, 1);
	EXPECT_EQ(zero.frame, 0);
	EXPECT_EQ(zero.entered, 3);
	EXPECT_EQ(zero.relay, (1u << 2) | (1u << 7));
	// Frame, entered count and the count of players standing in the world: no map runs, so none.
	EXPECT_EQ(zero.size, 6);
	EXPECT_EQ(Build(2, 1).relay, (1u << 0) | (1u << 7));

	game->ServerClientDropped(2);
	EXPECT_EQ(Build(0, 2).relay, 1u << 7);
	for (int bad : {-1, 32}) {
		EXPECT_EQ(Build(bad, 1).size, 0);
	}
}

TEST_F(GameModuleSnapshotTest, TheFirstSnapshotOfAStreamIsAppliedOnce) {
	ASSERT_NE(game, nullptr);
	game->ServerClientConnected(3, "guid");
	game->ServerClientEntered(3, false, nullptr);
	// Entering acknowledges nothing yet.
	EXPECT_FALSE(game->ServerSnapshotAcknowledged(3, 0));
	Build(3, 1);
	Build(3, 2);
	EXPECT_FALSE(game->ServerSnapshotAcknowledged(3, 0));
	// A later acknowledgement covers a lost first one.
	EXPECT_TRUE(game->ServerSnapshotAcknowledged(3, 2));
	Build(3, 3);
	EXPECT_FALSE(game->ServerSnapshotAcknowledged(3, 2));
	EXPECT_FALSE(game->ServerSnapshotAcknowledged(3, 3));

	// Another client in the slot starts over: its acknowledgements and sequences go back.
	EXPECT_FALSE(game->ServerSnapshotAcknowledged(3, 0));
	Build(3, 1);
	EXPECT_TRUE(game->ServerSnapshotAcknowledged(3, 1));
	EXPECT_FALSE(game->ServerSnapshotAcknowledged(3, 1));

	for (int bad : {-1, 32}) {
		EXPECT_FALSE(game->ServerSnapshotAcknowledged(bad, 1));
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
