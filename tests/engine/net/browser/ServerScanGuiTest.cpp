// What the server browser publishes to its GUI, against a recording GUI and list GUI: the rows,
// the selection, the selected server's fields, the hover tooltip and the progress values.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclEntityDef.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/browser/ServerScan.h"
#include "engine/net/client/AsyncClient.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullDeclManager.h"
#include "support/RecordingGui.h"
#include "support/RecordingListGUI.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Time handed to the client code through kaAsyncClient::milliseconds. It moves only when a test or
// Answer sets it, so the pings come out as exact numbers.
int guiNow = 0;
int GuiClock() {
	return guiNow;
}

// A page whose state variables can also be removed, recording each removal.
class DeletingPage : public RecordingPage {
public:
	// The key is recorded even when state holds no such entry, so deletes lists the calls made, in
	// order, and not just the variables that existed.
	void DeleteStateVar(const char *key) override {
		deletes.push_back(key);
		state.erase(key);
	}
	std::vector<std::string> deletes;
};

// Knows one map, whose display name is a language key.
class OneMapDecls : public NullDeclManager {
public:
	OneMapDecls() { map.dict.Set("name", "#str_map_q2dm1"); }
	// The path is compared without regard to case. For another type or path the result is null,
	// which is how the hover test gets a map without a declaration.
	const kaDecl *FindType(declType_t type, const char *name, bool, bool) override {
		return type == DECL_MAPDEF && kaStr::Icmp(name, "maps/mp/q2dm1") == 0 ? &map : nullptr;
	}
	kaDeclEntityDef map;
};

class ServerScanGuiTest : public LibTest {
protected:
	// The replaced globals have to be in place before GUIConfig at the end, because configuring
	// the scan already allocates its list GUI from uiManager.
	void SetUp() override {
		asyncServerTest::UseLoopbackSockets();
		savedClock = kaAsyncClient::milliseconds;
		kaAsyncClient::milliseconds = GuiClock;
		guiNow = 1000;
		savedManager = uiManager;
		uiManager = &manager;
		savedDecls = declManager;
		declManager = &decls;
		Common().languageDict.AddKeyVal("#str_map_q2dm1", "The Edge");
		Common().languageDict.AddKeyVal("#str_107679", "Deathmatch");
		Common().languageDict.AddKeyVal("#str_107702", "Map");
		Common().languageDict.AddKeyVal("#str_107703", "Yes");
		Common().languageDict.AddKeyVal("#str_107704", "No");
		scan.GUIConfig(&page, "serverList");
	}
	// Shutdown comes first, while uiManager still points at the recording manager, so the list GUI
	// goes back to the manager that handed it out.
	void TearDown() override {
		scan.Shutdown();
		uiManager = savedManager;
		declManager = savedDecls;
		kaAsyncClient::milliseconds = savedClock;
	}

	// One LAN answer after ping milliseconds; its index.
	int Answer(const char *address, int ping, std::initializer_list<std::pair<const char *, const char *>> info,
	           std::initializer_list<const char *> players = {}) {
		networkServer_t server;
		EXPECT_TRUE(Sys_StringToNetAdr(address, &server.adr, false));
		// The scan's current challenge is copied into the answer; an answer with another challenge
		// would be ignored.
		server.challenge = scan.GetChallenge();
		for (const auto &pair : info) {
			server.serverInfo.Set(pair.first, pair.second);
		}
		for (const char *player : players) {
			strncpy(server.nickname[server.clients++], player, 31);
		}
		// The clock is set from the start of the scan, not advanced, so answers may come with any
		// order of pings. After an answer at 30 ms, one with ping 10 moves the clock back to
		// lanStart + 10.
		guiNow = lanStart + ping;
		return scan.InfoResponse(server);
	}
	void StartLan() {
		// Taken before the scan starts, so both share the same start time and Answer's ping is the
		// one the scan computes.
		lanStart = guiNow;
		scan.SetupLANScan();
	}
	std::string RowText(int index) const {
		for (const auto &row : manager.list.Rows()) {
			if (row.first == index) {
				return row.second;
			}
		}
		return "<none>";
	}

	// Declared first, so it is constructed before the scan and the GUIs and destroyed after them.
	ScopedConsoleSystems consoleSystems;
	RecordingListGuiManager manager;
	OneMapDecls decls;
	kaDeclManager *savedDecls = nullptr;
	DeletingPage page;
	kaServerScan scan;
	int lanStart = 0;
	kaUserInterfaceManager *savedManager = nullptr;
	kaAsyncClient::milliseconds_t savedClock = nullptr;
};

TEST_F(ServerScanGuiTest, RowsCarryTheTenCellsInTheShownOrder) {
	EXPECT_EQ(manager.allocated, 1);
	EXPECT_TRUE(manager.list.IsConfigured());
	EXPECT_EQ(manager.list.name, "serverList");
	StartLan();
	const int alpha = Answer("127.0.0.2:28004", 20,
	                         {{"si_name", "^1Al^7pha"}, {"si_usePass", "1"}, {"net_serverDedicated", "1"},
	                          {"si_maxPlayers", "64"}, {"si_gameType", "DM"}, {"si_map", "maps/mp/q2dm1"}},
	                         {"a", "b", "c"});
	const int unnamed = Answer("127.0.0.3:28005", 30, {{"sv_punkbuster", "1"}, {"si_repeater", "2"}});
	// Cells are split by tabs: an empty one, lock, dedicated, PunkBuster, name, ping, repeater,
	// players, game type and map. The colour codes are gone from the name, and si_maxPlayers 64 is
	// shown as 32.
	EXPECT_EQ(RowText(alpha), "\tmtr_locked\tmtr_dedicated\t\tAlpha\t20\t\t3/32\tDeathmatch\tThe Edge");
	// Without si_name the address takes the name's place. A missing player limit reads as 0, and a
	// missing game type or map leaves its cell empty.
	EXPECT_EQ(RowText(unnamed), "\t\t\tmtr_pb\t127.0.0.3:28005\t30\tmtr_repeater\t0/0\t\t");
	EXPECT_EQ(manager.list.IdList(), (std::vector<int>{alpha, unnamed}));
	EXPECT_EQ(page.State("browser_total"), "2");
	EXPECT_EQ(page.State("browser_scanning"), "1");
	// Rows are rebuilt with the list's own publishing off.
	const auto &calls = manager.list.calls;
	// Guards the indexes below: with fewer than three calls, size() - 3 would wrap round to a huge
	// number.
	ASSERT_GE(calls.size(), 3u);
	EXPECT_EQ(calls[calls.size() - 3], "Clear");
	EXPECT_EQ(calls[calls.size() - 1], "SetStateChanges 1");
}

TEST_F(ServerScanGuiTest, SelectionFollowsItsServerUntilAFilterHidesIt) {
	StartLan();
	Answer("127.0.0.2:28004", 20, {{"si_name", "Open"}});
	const int locked = Answer("127.0.0.3:28004", 30, {{"si_name", "Locked"}, {"si_usePass", "1"}}, {"p1", "p2"});
	// Row 1 is the locked server, since its ping of 30 sorts after 20. The choice is set both in
	// the page's state and in the list GUI.
	page.SetStateInt("serverList_sel_0", 1);
	manager.list.SetSelection(1);
	// A faster server arrives and moves the selected one down a row.
	Answer("127.0.0.4:28004", 10, {{"si_name", "Fast"}});
	// Sorted by ping the rows are now 10, 20 and 30, so the locked server sits in row 2 and the
	// selection has gone with it.
	EXPECT_EQ(manager.list.selectedRow, 2);
	EXPECT_EQ(manager.list.GetSelection(nullptr, 0, 0), locked);
	EXPECT_EQ(page.State("browser_selected"), "1");
	EXPECT_EQ(page.State("server_IP"), "127.0.0.3:28004");
	EXPECT_EQ(page.State("server_name"), "Locked");
	EXPECT_EQ(page.State("player2"), "p2");
	EXPECT_EQ(page.State("player3"), "");
	EXPECT_EQ(page.State("serverList_selid_0"), "-1");

	// With this value the filter hides servers that need a password, so the selected one
	// disappears. The cvar is put back after ApplyFilter without filtering again, and the checks
	// below still see the filtered list.
	cvarSystem->SetCVarString("gui_filter_password", "2");
	scan.ApplyFilter();
	cvarSystem->SetCVarString("gui_filter_password", "0");
	EXPECT_EQ(manager.list.selectedRow, -1);
	EXPECT_EQ(page.State("browser_selected"), "0");
	for (const char *key : {"server_name", "server_IP", "player1", "player2", "server_map", "server_passworded"}) {
		EXPECT_EQ(page.State(key), "") << key;
	}
}

TEST_F(ServerScanGuiTest, HoverPublishesItsPlayersAndSettingsAndRemovesTheRest) {
	StartLan();
	Answer("127.0.0.2:28004", 20, {{"si_name", "Three"}, {"si_map", "maps/x"}, {"si_pure", "1"}},
	       {"one", "two", "three"});
	page.SetStateInt("serverList_hover", 0);
	// Drops the writes recorded so far, so that what is recorded next comes from the hover update.
	page.Forget();
	scan.GUIUpdateHover();
	EXPECT_EQ(page.State("serverinfo_visible"), "1");
	EXPECT_EQ(page.State("server_tooltip_ip"), "127.0.0.2:28004");
	EXPECT_EQ(page.State("server_tooltip_playerlist_item_2"), "three");
	// A map without a declaration keeps its path as its name.
	EXPECT_EQ(page.State("server_tooltip_settingslist_item_0"), "Map: maps/x");
	// These labels have no entry in the language dictionary and appear as their keys. si_pure
	// gives the Yes; the setting after it was not sent and reads as No.
	EXPECT_EQ(page.State("server_tooltip_settingslist_item_5"), "#str_107662: Yes");
	EXPECT_EQ(page.State("server_tooltip_settingslist_item_6"), "#str_104254: No");
	std::vector<std::string> removed;
	// The tooltip has 32 player slots and 8 settings slots. Three players and seven settings lines
	// leave player slots 3 to 31 and settings slot 7 to be removed.
	for (int i = 3; i < 32; i++) {
		removed.push_back("server_tooltip_playerlist_item_" + std::to_string(i));
	}
	removed.push_back("server_tooltip_settingslist_item_7");
	EXPECT_EQ(page.deletes, removed);

	// The same server at the same revision is not published again.
	page.Forget();
	page.deletes.clear();
	scan.GUIUpdateHover();
	EXPECT_TRUE(page.writes.empty());
	// Moving off the list empties the tooltip once.
	page.SetStateInt("serverList_hover", 5);
	page.Forget();
	scan.GUIUpdateHover();
	EXPECT_EQ(page.State("serverinfo_visible"), "0");
	// 32 player slots plus 8 settings slots. The list was emptied before the repeated hover, so
	// this also shows that the repeat removed nothing.
	EXPECT_EQ(page.deletes.size(), 40u);
	page.Forget();
	scan.GUIUpdateHover();
	EXPECT_TRUE(page.writes.empty());
}

TEST_F(ServerScanGuiTest, ModifiersAddAnEighthSettingsLine) {
	Common().languageDict.AddKeyVal("#str_231986", "Modifiers");
	Common().languageDict.AddKeyVal("#str_231960", "Instagib");
	Common().languageDict.AddKeyVal("#str_231970", "%s Arena");
	Common().languageDict.AddKeyVal("#str_200111", "Railgun");
	StartLan();
	// The result follows the order of the modifier table, so Instagib comes first although the
	// server named it second. The unknown token %n adds nothing to the line.
	const int index = Answer("127.0.0.2:28004", 20, {{"si_modifiers", "arena:railgun instagib %n"}});
	kaStr address;
	kaList<kaStr> players;
	kaList<kaStr> settings;
	ASSERT_TRUE(scan.GetServerDetails(index, address, players, settings));
	ASSERT_EQ(settings.Num(), 8);
	EXPECT_STREQ(settings[7].c_str(), "Modifiers: Instagib, Railgun Arena");
	EXPECT_FALSE(scan.GetServerDetails(index + 1, address, players, settings));
}

TEST_F(ServerScanGuiTest, ProgressIsRoundedToHundredthsAndUnchangedValuesAreNotRepublished) {
	// 0.666 is rounded to 0.67. The later 0.6701 rounds to the same value, so neither the revision
	// nor the page changes.
	scan.SetLoadProgress("scanning", 0.666f);
	EXPECT_FLOAT_EQ(page.GetStateFloat("loadPct"), 0.67f);
	EXPECT_EQ(page.State("loadNotice"), "scanning");
	const int revision = scan.GetRevision();
	page.Forget();
	scan.SetLoadProgress("scanning", 0.6701f);
	EXPECT_EQ(scan.GetRevision(), revision);
	EXPECT_TRUE(page.writes.empty());
	// The notice is compared with regard to case: a capital S is enough to raise the revision,
	// even with the same progress.
	scan.SetLoadProgress("Scanning", 0.67f);
	EXPECT_EQ(scan.GetRevision(), revision + 1);
	// Values above 1 are cut to 1.
	scan.SetLoadProgress("", 7.0f);
	EXPECT_FLOAT_EQ(page.GetStateFloat("loadPct"), 1.0f);
}

TEST_F(ServerScanGuiTest, ShutdownDetachesAndReturnsTheListGui) {
	// TearDown calls Shutdown again after this, so a second call must be harmless.
	scan.Shutdown();
	EXPECT_FALSE(manager.list.IsConfigured());
	ASSERT_EQ(manager.freed.size(), 1u);
	EXPECT_EQ(manager.freed[0], &manager.list);
	// Nothing is published any more.
	page.Forget();
	scan.ApplyFilter();
	EXPECT_TRUE(page.writes.empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
