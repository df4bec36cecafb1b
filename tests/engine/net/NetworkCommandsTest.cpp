// The network console commands: what each says without a server, how connect joins its address,
// and the add-on campaign's folder being left before a network game.

#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/DedicatedServer.h"
#include "engine/net/AsyncNetwork.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs console command lines through the command system and checks the text they print and the
// cvars they leave behind. Run empties the fake common's log, executes one line at once and
// returns the output followed by the warnings, so a case can search a single string for either.
// Each test starts as a non-dedicated process with the multiplayer module named as active. The
// client, the server and the deferred-spawn flag are statics of kaAsyncNetwork that outlive a
// test, so TearDown puts back what a command may have changed.
class NetworkCommandsTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedDedicated = Com_IsDedicatedServer();
		Com_SetDedicatedServer(false);
		kaAsyncNetwork::Init();
		cvarSystem->SetCVarString("com_activeGameModule", "game_mp");
		Common().Clear();
	}
	void TearDown() override {
		// A connect leaves the shared client challenging on an open port.
		kaAsyncNetwork::client.DisconnectFromServer();
		kaAsyncNetwork::client.ClosePort();
		kaAsyncNetwork::dedicatedSpawnDeferred = false;
		Com_SetDedicatedServer(savedDedicated);
		// The static cvar outlives consoleSystems, which is destroyed after TearDown, so it is
		// made its own internal variable again.
		net_serverDedicated.SetInternalVar(&net_serverDedicated);
	}

	std::string Run(const char *line) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output() + Common().WarningLines();
	}

	ScopedConsoleSystems consoleSystems;
	bool savedDedicated = false;
};

// The kick rows give the same answer for 0 and 32, so the missing server is reported before the
// client number matters. For updateUI the argument count is checked first: none or two arguments
// is an error of usage even though no server is active.
TEST_F(NetworkCommandsTest, WithoutAServerTheServerCommandsOnlySaySo) {
	const struct {
		const char *line;
		const char *said;
	} cases[] = {
		{"kick 0", "server is not running\n"},
		{"kick 32", "server is not running\n"},
		{"heartbeat", "server is not running\n"},
		{"nextMap", "server is not running\n"},
		{"updateUI", "kaAsyncNetwork::UpdateUI_f: wrong arguments"},
		{"updateUI 1 2", "kaAsyncNetwork::UpdateUI_f: wrong arguments"},
		{"updateUI 1", "kaAsyncNetwork::UpdateUI_f: server is not active"},
	};
	for (const auto &c : cases) {
		EXPECT_NE(Run(c.line).find(c.said), std::string::npos) << c.line << ": " << Run(c.line);
	}
}

TEST_F(NetworkCommandsTest, ConnectJoinsItsArgumentsWithoutSeparators) {
	EXPECT_EQ(Run("connect"), "USAGE: connect <serverName>\n");
	const std::string said = Run("connect 10.0.0.1:27666");
	EXPECT_NE(said.find("\"10.0.0.1:27666\" resolved to 10.0.0.1:27666"), std::string::npos) << said;
	// The first connect left the client busy, so it is disconnected before the second one starts.
	kaAsyncNetwork::client.DisconnectFromServer();
	cvarSystem->SetCVarString("si_gameType", "singleplayer");
	kaCmdArgs split;
	for (const char *piece : {"connect", "127.0.0.1", ":", "27666"}) {
		split.AppendArg(piece);
	}
	Common().Clear();
	cmdSystem->BufferCommandArgs(CMD_EXEC_NOW, split);
	EXPECT_NE(Common().Output().find("\"127.0.0.1:27666\" resolved to"), std::string::npos) << Common().Output();
	EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "DM");
}

TEST_F(NetworkCommandsTest, ConnectFromTheAddonCampaignLeavesItsFolderFirst) {
	cvarSystem->SetCVarString("fs_game", "TZXBase");
	cvarSystem->SetCVarString("fs_game_base", "tzxbase");
	const std::string said = Run("connect host");
	EXPECT_EQ(said.find("connect host: "), std::string::npos) << said;
	EXPECT_STREQ(cvarSystem->GetCVarString("fs_game"), "basevlq");
	EXPECT_STREQ(cvarSystem->GetCVarString("fs_game_base"), "");
	EXPECT_STREQ(cvarSystem->GetCVarString("com_nextGameModule"), "game_mp");
}

TEST_F(NetworkCommandsTest, ADeferredDedicatedSpawnComesBackAsADedicatedServer) {
	kaAsyncNetwork::dedicatedSpawnDeferred = true;
	// The single-player module is loaded: the spawn asks for the multiplayer one first.
	cvarSystem->SetCVarString("com_activeGameModule", "game_sp");
	// SetUp made the process non-dedicated, so the 1 in net_serverDedicated can only come from the
	// deferred flag, which the command uses up. No server is active yet because the module change
	// has to come first.
	Run("spawnServer");
	EXPECT_FALSE(kaAsyncNetwork::dedicatedSpawnDeferred);
	EXPECT_EQ(cvarSystem->GetCVarInteger("net_serverDedicated"), 1);
	EXPECT_STREQ(cvarSystem->GetCVarString("com_nextGameModule"), "game_mp");
	EXPECT_FALSE(kaAsyncNetwork::server.IsActive());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
