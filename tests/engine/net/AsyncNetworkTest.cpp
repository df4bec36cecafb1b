// The network front: master addresses, the leaving chat line, session commands from the game
// module, the cheat switches and the program-dependent form of net_serverDedicated.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/DedicatedServer.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullSession.h"
#include "support/RecordingGame.h"
#include "support/StubGui.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// ---- fake name lookup ----

struct FakeHost {
	// False makes the lookup fail just as a host missing from the map does, so a test can name its
	// dead host openly.
	bool found;
	netadr_t address;
};

std::map<std::string, FakeHost> fakeHosts;
std::vector<std::string> lookups;

// Stands in for the real resolver and records each request in order, failed ones included. The "
// (no DNS)" suffix means that a test comparing lookups with the bare host text also checks that
// DNS was allowed.
bool FakeResolve(const char *text, netadr_t *address, bool doDNS) {
	lookups.push_back(std::string(text) + (doDNS ? "" : " (no DNS)"));
	const auto found = fakeHosts.find(text);
	if (found == fakeHosts.end() || !found->second.found) {
		*address = netadr_t();
		return false;
	}
	*address = found->second.address;
	return true;
}

// Port 0 builds the answer for a host text that names no port, which is what makes
// GetMasterAddress fall back to 27650.
netadr_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
	netadr_t adr{};
	adr.type = NA_IP;
	adr.ip[0] = a;
	adr.ip[1] = b;
	adr.ip[2] = c;
	adr.ip[3] = d;
	adr.port = port;
	return adr;
}

// ---- commands the tests watch ----

std::vector<std::vector<std::string>> chatLines;
std::vector<std::string> ran;

// Keeps the arguments apart instead of joining them, so a chat line split at its spaces would show
// up as several strings.
void AddChatLine_f(const kaCmdArgs &args) {
	std::vector<std::string> argv;
	for (int i = 1; i < args.Argc(); i++) {
		argv.push_back(args.Argv(i));
	}
	chatLines.push_back(argv);
}

// Stores the command's own name as it was executed, which lets one handler serve several commands
// and shows both their order and their spelling.
void Record_f(const kaCmdArgs &args) {
	ran.push_back(args.Argv(0));
}

class RecordingSession : public NullSession {
public:
	void SetGUI(kaUserInterface *gui, HandleGuiCommand_t handle) override {
		guis.push_back(gui);
		handles.push_back(handle);
	}
	std::vector<kaUserInterface *> guis;
	std::vector<HandleGuiCommand_t> handles;
};

class StartMenuGame : public RecordingGame {
public:
	// A null menu, the initial state, plays a game that has nothing to show.
	kaUserInterface *InGameMenuGui() override { return menu; }
	kaUserInterface *menu = nullptr;
};

class AsyncNetworkTest : public LibTest {
protected:
	// The order matters. The static cvars are registered before anything reads them, the old
	// resolver is saved before it is replaced, and the dedicated flag is set before Init, which
	// settles the form of net_serverDedicated by it.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedDedicated = Com_IsDedicatedServer();
		savedResolve = kaAsyncNetwork::resolveAddress;
		kaAsyncNetwork::resolveAddress = FakeResolve;
		fakeHosts.clear();
		lookups.clear();
		chatLines.clear();
		ran.clear();
		Com_SetDedicatedServer(false);
		kaAsyncNetwork::Init();
		// Comes last so that whatever start-up printed is dropped, because tests compare Output()
		// with exact text.
		Common().Clear();
	}
	// Runs while consoleSystems still exists, since fixture members are destroyed only after
	// TearDown. The server flag, the resolver and the dedicated flag are static state that would
	// otherwise leak into the next test.
	void TearDown() override {
		cmdSystem->RemoveCommand("spawnServer");
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::resolveAddress = savedResolve;
		Com_SetDedicatedServer(savedDedicated);
		// The record goes with this test's cvar system.
		net_serverDedicated.SetInternalVar(&net_serverDedicated);
	}

	std::string Output() { return Common().Output(); }

	ScopedConsoleSystems consoleSystems;
	bool savedDedicated = false;
	kaAsyncNetwork::resolveAddress_t savedResolve = nullptr;
};

// ---- masters ----

TEST_F(AsyncNetworkTest, MasterAddressesTakeTheDefaultPortOnlyWhenNoneIsNamed) {
	struct Case {
		const char *text;
		netadr_t answer;
		uint16_t port;
	};
	netadr_t loopback{};
	loopback.type = NA_LOOPBACK;
	const Case cases[] = {
	    {"localhost", loopback, 27650},
	    {"master.example:27000", Ip(10, 0, 0, 1, 27000), 27000},
	    {"master.example", Ip(10, 0, 0, 1, 0), 27650},
	};
	// Each round reuses master 2, so a new cvar string must also drop the address kept from the
	// round before. For example, 27000 from the second host must not survive into the third, which
	// expects 27650.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		fakeHosts[c.text] = {true, c.answer};
		lookups.clear();
		net_master2.SetString(c.text);
		// Starts from a valid but wrong address, so a call that returned true without writing its
		// result would fail the checks below.
		netadr_t adr = Ip(1, 2, 3, 4, 5);
		ASSERT_TRUE(kaAsyncNetwork::GetMasterAddress(2, adr));
		EXPECT_EQ(adr.type, c.answer.type);
		EXPECT_EQ(adr.port, c.port);
		EXPECT_EQ(std::memcmp(adr.ip, c.answer.ip, 4), 0);
		// Kept: the next request looks nothing up.
		ASSERT_TRUE(kaAsyncNetwork::GetMasterAddress(2, adr));
		EXPECT_EQ(adr.port, c.port);
		// Two requests, one lookup. The text goes to the resolver whole, including ":27000" where
		// a port is named.
		EXPECT_EQ(lookups, std::vector<std::string>{c.text});
	}
	EXPECT_EQ(Output(), "");
}

TEST_F(AsyncNetworkTest, FailedMasterIsReportedOnceAndLookedUpAgainOnlyWhenAskedTo) {
	fakeHosts["dead.example"] = {false, {}};
	net_master1.SetString("dead.example");
	netadr_t adr = Ip(1, 2, 3, 4, 5);
	EXPECT_FALSE(kaAsyncNetwork::GetMasterAddress(1, adr));
	EXPECT_EQ(adr.type, NA_BAD);
	// The failure itself is remembered: these two calls return false without a new lookup or a
	// second message.
	EXPECT_FALSE(kaAsyncNetwork::GetMasterAddress(1, adr));
	EXPECT_FALSE(kaAsyncNetwork::GetMasterAddress(1, adr));
	EXPECT_EQ(Output(), "Failed to resolve master1: dead.example\n");
	EXPECT_EQ(lookups, std::vector<std::string>{"dead.example"});

	// A retry looks it up once more, and fails once more.
	kaAsyncNetwork::RetryMasterAddresses();
	EXPECT_FALSE(kaAsyncNetwork::GetMasterAddress(1, adr));
	EXPECT_FALSE(kaAsyncNetwork::GetMasterAddress(1, adr));
	// One lookup before the retry and one after it. The second request after the retry is again
	// answered from the remembered failure.
	EXPECT_EQ(lookups.size(), 2u);
	EXPECT_EQ(Output(), "Failed to resolve master1: dead.example\nFailed to resolve master1: dead.example\n");

	// So does a change of the cvar.
	fakeHosts["alive.example"] = {true, Ip(192, 0, 2, 7, 0)};
	// This drops the remembered failure without a retry call and causes the third lookup.
	net_master1.SetString("alive.example");
	ASSERT_TRUE(kaAsyncNetwork::GetMasterAddress(1, adr));
	EXPECT_EQ(adr.port, 27650);
	EXPECT_EQ(lookups.back(), "alive.example");

	// A retry leaves a good address alone.
	kaAsyncNetwork::RetryMasterAddresses();
	ASSERT_TRUE(kaAsyncNetwork::GetMasterAddress(1, adr));
	EXPECT_EQ(lookups.size(), 3u);
}

TEST_F(AsyncNetworkTest, MissingMastersAreRefusedWithoutALookup) {
	netadr_t adr = Ip(1, 2, 3, 4, 5);
	EXPECT_FALSE(kaAsyncNetwork::GetMasterAddress(3, adr)); // empty cvar
	// Indexes outside the master list are refused like the empty entry, and the result is set to
	// NA_BAD instead of keeping the caller's old address.
	EXPECT_FALSE(kaAsyncNetwork::GetMasterAddress(-1, adr));
	EXPECT_FALSE(kaAsyncNetwork::GetMasterAddress(5, adr));
	EXPECT_EQ(adr.type, NA_BAD);
	EXPECT_TRUE(lookups.empty());

	// Master 0 is read-only to the user and answers type 0 when it cannot be found.
	EXPECT_NE((net_master0.GetFlags() & CVAR_ROM), 0);
	EXPECT_NE(std::string(net_master0.GetString()).find(":27650"), std::string::npos);
	fakeHosts["zero.example"] = {false, {}};
	// CVAR_ROM blocks the console, not SetString from code, so the test can still change the host.
	net_master0.SetString("zero.example");
	EXPECT_EQ(kaAsyncNetwork::GetMasterAddress().type, NA_BAD);
	// An explicit port 0 counts as no port: the answer carries port 0 and the caller gets 27650.
	fakeHosts["zero.example:0"] = {true, Ip(198, 51, 100, 1, 0)};
	net_master0.SetString("zero.example:0");
	const netadr_t zero = kaAsyncNetwork::GetMasterAddress();
	EXPECT_EQ(zero.type, NA_IP);
	EXPECT_EQ(zero.port, 27650);
}

// ---- the leaving chat line ----

TEST_F(AsyncNetworkTest, LeavingChatLineCleansNameAndReason) {
	cmdSystem->AddCommand("addChatLine", AddChatLine_f, CMD_FL_SYSTEM, "test");
	const std::string longName(40, 'n');
	const std::string longReason(1100, 'r');
	// The name is cut to 32 bytes before it is cleaned. Cleaning first would remove the control
	// bytes and let "late" through, whereas here nothing is left and the fallback text is used.
	const std::string hiddenName = std::string(32, '\x01') + "late";
	struct Case {
		const char *what;
		std::string name;
		const char *reason;
		std::string line;
	};
	// Control bytes become spaces, runs collapse to one space and the ends are trimmed, so the
	// four bytes in "Bo\x01\x02\x1f\x7f" "b" give "Bo b". Literals are split where a hex digit
	// follows an escape, because "\x01b" would be read as a single escape. The name "#str_42461"
	// appears as it stands because no translation is loaded.
	const Case cases[] = {
	    {"plain", "Bob", "timed out", "Bob^0 timed out"},
	    {"control byte inside", "Bo\x01" "b", "left", "Bo b^0 left"},
	    {"run of control bytes", "Bo\x01\x02\x1f\x7f" "b", "left", "Bo b^0 left"},
	    {"beside a space", "Bo \x01" "b", "left", "Bo b^0 left"},
	    {"before a space", "Bo\x01 b", "left", "Bo b^0 left"},
	    {"at the ends", "\x01\x02" "Bob\x03", "left", "Bob^0 left"},
	    {"only control bytes", "\x01\x02\x7f", "left", "#str_42461^0 left"},
	    {"empty", "", "left", "#str_42461^0 left"},
	    {"first 32 bytes only", longName, "left", std::string(32, 'n') + "^0 left"},
	    {"hidden past 32", hiddenName, "left", "#str_42461^0 left"},
	    {"reason with control bytes", "Bob", "\x01kicked\n\tby admin\x02", "Bob^0 kicked by admin"},
	    {"reason first 1023 bytes only", "Bob", longReason.c_str(), "Bob^0 " + std::string(1023, 'r')},
	    {"no reason", "Bob", nullptr, "Bob^0 "},
	    {"bytes above 127 stay", "Jos\xc3\xa9", "left", "Jos\xc3\xa9^0 left"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		chatLines.clear();
		kaAsyncNetwork::ShowClientDisconnectMessage(c.name.c_str(), c.reason);
		ASSERT_EQ(chatLines.size(), 1u);
		// One string is expected: name, "^0 " and reason reach the command as a single argument
		// despite the spaces. No buffer is executed first, so the command has already run when the
		// call returns.
		EXPECT_EQ(chatLines[0], std::vector<std::string>{c.line});
	}
}

TEST_F(AsyncNetworkTest, UnnamedPlayerTextIsLocalised) {
	cmdSystem->AddCommand("addChatLine", AddChatLine_f, CMD_FL_SYSTEM, "test");
	Common().languageDict.AddKeyVal("#str_42461", "Unnamed player");
	kaAsyncNetwork::ShowClientDisconnectMessage("\x05", "left");
	ASSERT_EQ(chatLines.size(), 1u);
	EXPECT_EQ(chatLines[0], std::vector<std::string>{"Unnamed player^0 left"});
}

// Quotes, semicolons and slashes must arrive as plain characters of one argument. Only the newline
// changes: together with the space after it, it becomes one space.
TEST_F(AsyncNetworkTest, PeerTextInTheChatLineRunsNoCommand) {
	cmdSystem->AddCommand("addChatLine", AddChatLine_f, CMD_FL_SYSTEM, "test");
	cmdSystem->AddCommand("pwned", Record_f, CMD_FL_SYSTEM, "test");
	const char *name = "x\"; pwned; \"";
	const char *reason = "\"\n pwned ; pwned //";
	kaAsyncNetwork::ShowClientDisconnectMessage(name, reason);
	// Runs anything the call might have left in the buffer; without this, a queued "pwned" would
	// go unnoticed.
	cmdSystem->ExecuteCommandBuffer();
	ASSERT_EQ(chatLines.size(), 1u);
	EXPECT_EQ(chatLines[0], std::vector<std::string>{"x\"; pwned; \"^0 \" pwned ; pwned //"});
	EXPECT_TRUE(ran.empty());
}

TEST_F(AsyncNetworkTest, LeavingChatLineWithoutAHandlerIsOnlyReported) {
	kaAsyncNetwork::ShowClientDisconnectMessage("Bob", "left");
	EXPECT_EQ(Output(), "Unknown command 'addChatLine'\n");
}

// ---- session commands ----

TEST_F(AsyncNetworkTest, NextMapGoesFirstOnlyWhileTheServerRuns) {
	// In place of the front's own command, which would run a map change.
	cmdSystem->RemoveCommand("nextMap");
	cmdSystem->AddCommand("nextMap", Record_f, CMD_FL_SYSTEM, "test");
	cmdSystem->AddCommand("queued", Record_f, CMD_FL_SYSTEM, "test");

	// With the server inactive the command is dropped, not kept for later, as the empty record
	// after the buffer runs shows.
	kaAsyncNetwork::ExecuteSessionCommand("nextMap");
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_TRUE(ran.empty());

	kaAsyncNetwork::server.active = true;
	// Queued first but expected second, which shows that nextMap goes ahead of text already
	// waiting. The request in capitals is matched regardless of case and recorded as "nextMap".
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "queued\n");
	kaAsyncNetwork::ExecuteSessionCommand("NEXTMAP");
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(ran, (std::vector<std::string>{"nextMap", "queued"}));
}

TEST_F(AsyncNetworkTest, StartMenuShowsTheGamesMenu) {
	RecordingSession recording;
	kaSession *savedSession = session;
	// The global must point back to the saved session before recording goes out of scope at the
	// end of the test.
	session = &recording;
	{
		StartMenuGame startMenu;
		StubGui menu;
		// Must not reach SetGUI with a null menu; the single entry counted after the next call
		// proves it.
		kaAsyncNetwork::ExecuteSessionCommand("game_startmenu"); // the game has no menu to give
		startMenu.menu = &menu;
		kaAsyncNetwork::ExecuteSessionCommand("Game_StartMenu");
		ASSERT_EQ(recording.guis.size(), 1u);
		EXPECT_EQ(recording.guis[0], &menu);
		// The menu is set without a command handler.
		EXPECT_EQ(recording.handles[0], nullptr);
	}
	kaGame *savedGame = game;
	// With no game module at all the command must do nothing, so the count of recorded menus stays
	// at one.
	game = nullptr;
	kaAsyncNetwork::ExecuteSessionCommand("game_startmenu");
	game = savedGame;
	session = savedSession;
	EXPECT_EQ(recording.guis.size(), 1u);
}

TEST_F(AsyncNetworkTest, ArenaCompletionGoesToTheCampaignAndOtherTextIsIgnored) {
	kaAsyncNetwork::ExecuteSessionCommand("");
	kaAsyncNetwork::ExecuteSessionCommand(nullptr);
	// Only the whole word counts: "arenaCompleted" begins with "arenaComplete" but must not reach
	// the campaign, so no warning may appear.
	kaAsyncNetwork::ExecuteSessionCommand("arenaCompleted 5 1 10 3");
	kaAsyncNetwork::ExecuteSessionCommand("somethingElse");
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();

	// The campaign refuses a malformed one itself, which shows that it got there.
	kaAsyncNetwork::ExecuteSessionCommand("ARENACOMPLETE five");
	EXPECT_TRUE(Common().Warned("arena campaign: rejected malformed completion command")) << Common().WarningLines();
}

// ---- cheats ----

TEST_F(AsyncNetworkTest, CheatSwitchSetsBothCvars) {
	EXPECT_FALSE(kaAsyncNetwork::AreCheatsEnabled());
	kaAsyncNetwork::SetCheatsEnabled(true);
	EXPECT_TRUE(net_allowCheats.GetBool());
	EXPECT_TRUE(sv_cheats.GetBool());
	EXPECT_TRUE(kaAsyncNetwork::AreCheatsEnabled());
	kaAsyncNetwork::SetCheatsEnabled(false);
	EXPECT_FALSE(net_allowCheats.GetBool());
	EXPECT_FALSE(sv_cheats.GetBool());
	// Setting sv_cheats alone is enough for AreCheatsEnabled, even with net_allowCheats off.
	sv_cheats.SetBool(true);
	EXPECT_TRUE(kaAsyncNetwork::AreCheatsEnabled());
}

// ---- the program's form of net_serverDedicated ----

TEST_F(AsyncNetworkTest, ServerDedicatedFollowsTheProgram) {
	const kaCVar *client = cvarSystem->Find("net_serverDedicated");
	ASSERT_NE(client, nullptr);
	EXPECT_STREQ(client->GetString(), "0");
	EXPECT_EQ(client->GetFlags() & CVAR_ROM, 0);
	EXPECT_EQ(client->GetMinValue(), 0.0f);
	EXPECT_EQ(client->GetMaxValue(), 2.0f);
	// Goes through the console path, as typed text would. The value 5 is clamped to the maximum of
	// 2, not refused.
	kaCmdArgs set;
	set.TokenizeString("net_serverDedicated 5", false);
	cvarSystem->Command(set);
	EXPECT_STREQ(client->GetString(), "2"); // the range holds
}

// Leaves Init to the test itself, so that a cvar record can be made before the network starts.
class DedicatedAsyncNetworkTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedDedicated = Com_IsDedicatedServer();
		Com_SetDedicatedServer(true);
	}
	void TearDown() override {
		cmdSystem->RemoveCommand("spawnServer");
		Com_SetDedicatedServer(savedDedicated);
		net_serverDedicated.SetInternalVar(&net_serverDedicated);
	}
	ScopedConsoleSystems consoleSystems;
	bool savedDedicated = false;
};

TEST_F(DedicatedAsyncNetworkTest, ServerDedicatedIsReadOnlyAtOneWhateverCameFirst) {
	// A "+set" on the command line makes the record before the network starts.
	cvarSystem->SetCVarString("net_serverDedicated", "0");
	// Init must override the existing record: the value "0" becomes "1" and the read-only and
	// server info flags are added.
	kaAsyncNetwork::Init();
	const kaCVar *cvar = cvarSystem->Find("net_serverDedicated");
	ASSERT_NE(cvar, nullptr);
	EXPECT_STREQ(cvar->GetString(), "1");
	EXPECT_NE(cvar->GetFlags() & CVAR_ROM, 0);
	EXPECT_NE(cvar->GetFlags() & CVAR_SERVERINFO, 0);
	EXPECT_STREQ(cvar->GetDescription(), "");
	kaCmdArgs set;
	set.TokenizeString("net_serverDedicated 0", false);
	cvarSystem->Command(set);
	EXPECT_STREQ(cvar->GetString(), "1");
	// Nothing is cleared after Init here, so the exact match also shows that replacing the earlier
	// value printed no message.
	EXPECT_EQ(Common().Output(), "net_serverDedicated is read only.\n");
	EXPECT_TRUE(Com_NetServerDedicated());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
