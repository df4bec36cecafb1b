/*
 * Checks how a kaServerScan filters, sorts and steps through listed servers, and how it loads and
 * saves the favourites file. Servers are described as ServerSpec values; MakeServer turns them
 * into network records, which go either straight to IsFiltered or through List, which plays them
 * in as answers to a LAN scan. The filter settings live in global cvars, so a value stays in force
 * until a test or TearDown resets it. The fixture also replaces the global file system, clock,
 * declaration manager and GUI manager, and puts the old ones back afterwards.
 */
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/net/browser/ServerScan.h"
#include "engine/net/client/AsyncClient.h"
#include "support/LocalFileSystemTest.h"
#include "support/RecordingGui.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The time the scan sees. It moves only when a test sets it, which makes pings exact.
int fakeNow = 0;
int FakeMilliseconds() {
	return fakeNow;
}

// The local file system whose promotion can be made to fail.
class PromoteFailFileSystem : public kaTestFileSystemLocal {
public:
	// On a forced failure nothing is moved: the staged file stays where it is and the final one
	// keeps its content, so cleaning up is left to the caller.
	bool PromoteFile(const char *staged, const char *final, const char *basePath) override {
		return failPromote ? false : kaTestFileSystemLocal::PromoteFile(staged, final, basePath);
	}
	bool failPromote = false;
};

struct ServerSpec {
	using info_t = std::vector<std::pair<const char *, const char *>>;
	// Must stay usable without an explicit call, because the case tables build specs from nested
	// braces. Trailing values may be left out: address and info alone mean no clients, no names
	// and ping 0.
	ServerSpec(const char *address, info_t info, int clients = 0, std::vector<const char *> names = {}, int ping = 0)
	    : address(address), info(std::move(info)), clients(clients), names(std::move(names)), ping(ping) {}
	const char *address;
	info_t info;
	int clients;
	std::vector<const char *> names;
	int ping;
};

// The ping is not copied here; List produces it through the clock. The client count is set apart
// from the names, so a server can report 40 clients and name only one.
networkServer_t MakeServer(const ServerSpec &spec) {
	networkServer_t server;
	EXPECT_TRUE(Sys_StringToNetAdr(spec.address, &server.adr, false)) << spec.address;
	for (const auto &kv : spec.info) {
		server.serverInfo.Set(kv.first, kv.second);
	}
	server.clients = spec.clients;
	for (size_t i = 0; i < spec.names.size() && i < 32; i++) {
		kaStr::Copynz(server.nickname[i], spec.names[i], sizeof(server.nickname[i]));
	}
	return server;
}

// The order matters: TearDown picks out the mod filter by its index 5, since its neutral value is
// an empty string and not 0.
const char *const FILTER_CVARS[] = {"gui_filter_password", "gui_filter_players", "gui_filter_gameType",
                                    "gui_filter_idle",     "gui_filter_game",    "gui_filter_mod"};

class ServerScanFiltersTest : public LibTest {
protected:
	ServerScanFiltersTest() : tmp("serverscan") {}

	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(tmp.Path().empty());
		save = tmp.Path() + "/save";
		// The favourites file is expected in this game directory, so it has to exist before a test
		// writes there directly.
		std::filesystem::create_directories(save + "/base");
		// The save path and the search node below use the same root, so what the scan saves is
		// also where it looks when it loads.
		kaFileSystemLocal::fs_savepath.SetString(save.c_str());
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = save.c_str();
		node->dir->gameDir = "base";
		fsl.AppendSearchNode(node);
		fsl.SetActiveGameDir("base");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedClock = kaAsyncClient::milliseconds;
		kaAsyncClient::milliseconds = FakeMilliseconds;
		fakeNow = 1000;
		// Map names then stay the raw map paths.
		savedDeclManager = declManager;
		declManager = nullptr;
		// The filters are tested without a list GUI: these scans are never shut down to free one.
		savedUiManager = uiManager;
		uiManager = nullptr;
	}
	void TearDown() override {
		// A filter left on would hide servers in whichever test runs next.
		for (const char *name : FILTER_CVARS) {
			cvarSystem->SetCVarString(name, name == FILTER_CVARS[5] ? "" : "0");
		}
		declManager = savedDeclManager;
		uiManager = savedUiManager;
		kaAsyncClient::milliseconds = savedClock;
		fileSystem = savedFileSystem;
	}

	// Lists the servers in the browser as answers of one LAN scan, each ping as given.
	void List(kaServerScan &scan, const std::vector<ServerSpec> &specs) {
		scan.SetupLANScan();
		// Each ping counts from this one moment and not from the previous answer: with a start of
		// 1000, pings of 50 and 5 arrive at 1050 and 1005.
		const int start = fakeNow;
		for (const ServerSpec &spec : specs) {
			networkServer_t server = MakeServer(spec);
			// The answer carries the scan's own challenge, as a reply to this scan would.
			server.challenge = scan.GetChallenge();
			fakeNow = start + spec.ping;
			ASSERT_GE(scan.InfoResponse(server), 0) << spec.address;
		}
	}

	// Returns the servers' indices in the order shown. An index is the server's place in the order
	// of arrival, which is what the expected lists below use.
	std::vector<int> Visible(const kaServerScan &scan) {
		kaList<int> list;
		scan.VisibleServers(list);
		return std::vector<int>(list.begin(), list.end());
	}

	std::string FavoritesPath() const { return save + "/base/server_favorites.list"; }
	// The new list is staged under this name and then promoted to the final one, so this file must
	// be gone after a save, whether it worked or not.
	std::string PendingPath() const { return save + "/base/server_favorites.pending"; }
	void WriteFavorites(const std::string &text) const { WriteFile(FavoritesPath(), text); }

	// Declared first and therefore destroyed last, so the directory outlives the file system that
	// works in it.
	ScopedTempDir tmp;
	ScopedConsoleSystems console;
	PromoteFailFileSystem fsl;
	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
	kaAsyncClient::milliseconds_t savedClock = nullptr;
	kaDeclManager *savedDeclManager = nullptr;
	kaUserInterfaceManager *savedUiManager = nullptr;
};

TEST_F(ServerScanFiltersTest, EveryFilterHidesWhatItShould) {
	// A null cvar means that no filter is set; such a row shows what is hidden or shown
	// regardless.
	struct Case {
		const char *cvar;
		const char *value;
		ServerSpec server;
		bool hidden;
	};
	// More than 32 clients hide a server even with no filter. The players value combines 1 for
	// full and 2 for empty, and a missing or zero maximum does not count as full. A game type
	// outside the known range, such as 13 or -1, matches no server. For idle servers it is the
	// value 0 that hides. A server without fs_game counts as basevlq, and a mod name with a space
	// is hidden only while a mod filter is set.
	const Case cases[] = {
	    {nullptr, nullptr, {"10.0.0.1:28004", {}, 33}, true},
	    {nullptr, nullptr, {"10.0.0.1:28004", {}, 32}, false},
	    {"gui_filter_password", "1", {"10.0.0.1:28004", {{"si_usePass", "0"}}}, true},
	    {"gui_filter_password", "1", {"10.0.0.1:28004", {{"si_usePass", "1"}}}, false},
	    {"gui_filter_password", "1", {"10.0.0.1:28004", {}}, false},
	    {"gui_filter_password", "2", {"10.0.0.1:28004", {{"si_usePass", "1"}}}, true},
	    {"gui_filter_password", "2", {"10.0.0.1:28004", {{"si_usePass", "0"}}}, false},
	    {"gui_filter_players", "3", {"10.0.0.1:28004", {{"si_maxPlayers", "8"}}, 0}, true},
	    {"gui_filter_players", "3", {"10.0.0.1:28004", {{"si_maxPlayers", "8"}}, 8}, true},
	    {"gui_filter_players", "3", {"10.0.0.1:28004", {{"si_maxPlayers", "8"}}, 7}, false},
	    {"gui_filter_players", "1", {"10.0.0.1:28004", {}, 5}, false},
	    {"gui_filter_players", "1", {"10.0.0.1:28004", {{"si_maxPlayers", "0"}}, 5}, false},
	    {"gui_filter_players", "1", {"10.0.0.1:28004", {{"si_maxPlayers", "8"}}, 0}, false},
	    {"gui_filter_players", "2", {"10.0.0.1:28004", {}, 0}, true},
	    {"gui_filter_gameType", "4", {"10.0.0.1:28004", {{"si_gameType", "ctf"}}}, false},
	    {"gui_filter_gameType", "4", {"10.0.0.1:28004", {{"si_gameType", "DM"}}}, true},
	    {"gui_filter_gameType", "4", {"10.0.0.1:28004", {}}, true},
	    {"gui_filter_gameType", "12", {"10.0.0.1:28004", {{"si_gameType", "Arena One Flag CTF"}}}, false},
	    {"gui_filter_gameType", "13", {"10.0.0.1:28004", {{"si_gameType", "DM"}}}, true},
	    {"gui_filter_gameType", "-1", {"10.0.0.1:28004", {{"si_gameType", "DM"}}}, true},
	    {"gui_filter_idle", "0", {"10.0.0.1:28004", {{"si_idleServer", "1"}}}, true},
	    {"gui_filter_idle", "1", {"10.0.0.1:28004", {{"si_idleServer", "1"}}}, false},
	    {"gui_filter_idle", "0", {"10.0.0.1:28004", {{"si_idleServer", "0"}}}, false},
	    {"gui_filter_mod", "BaseVLQ", {"10.0.0.1:28004", {}}, false},
	    {"gui_filter_mod", "basevlq", {"10.0.0.1:28004", {{"fs_game", "Other"}}}, true},
	    {"gui_filter_mod", "other", {"10.0.0.1:28004", {{"fs_game", "OTHER"}}}, false},
	    {"gui_filter_mod", "x", {"10.0.0.1:28004", {{"fs_game", "a b"}}}, true},
	    {nullptr, nullptr, {"10.0.0.1:28004", {{"fs_game", "a b"}}}, false},
	};
	kaServerScan scan;
	for (const Case &c : cases) {
		if (c.cvar != nullptr) {
			cvarSystem->SetCVarString(c.cvar, c.value);
		}
		EXPECT_EQ(scan.IsFiltered(MakeServer(c.server)), c.hidden)
		    << (c.cvar ? c.cvar : "none") << "=" << (c.value ? c.value : "");
		// Back to neutral, so each row is judged by its own filter alone.
		if (c.cvar != nullptr) {
			cvarSystem->SetCVarString(c.cvar, std::strcmp(c.cvar, "gui_filter_mod") == 0 ? "" : "0");
		}
	}
}

TEST_F(ServerScanFiltersTest, PlayerSearchMatchesCleanedNames) {
	kaServerScan scan;
	// The hex escape ends after 01 because J is not a hex digit. That control character acts as a
	// space in the cleaned name, which is why the search for "blue jay" finds it.
	const networkServer_t server = MakeServer({"10.0.0.1:28004", {}, 2, {"^1Red^7Fox", "Blue\x01Jay"}});
	const networkServer_t listed40 = MakeServer({"10.0.0.2:28004", {}, 40, {"RedFox"}});
	struct Case {
		const char *search;
		bool hidden;
	};
	// Cleaning applies to both sides: "dfo" matches across the colour code inside the first name,
	// and the padded, coloured "FOX" is reduced to the bare word. An empty search hides nobody.
	const Case cases[] = {{"dfo", false}, {"  ^2FOX ", false}, {"blue jay", false}, {"zzz", true}, {"", false}};
	for (const Case &c : cases) {
		scan.SetPlayerSearch(c.search);
		EXPECT_EQ(scan.IsFiltered(server), c.hidden) << c.search;
	}
	scan.SetPlayerSearch("fox");
	// The name matches, but 40 clients are over the limit of 32, and that hides the server first.
	EXPECT_TRUE(scan.IsFiltered(listed40));
	// A name that fills its whole slot without a terminator is still read within it.
	networkServer_t full = server;
	std::memset(full.nickname[0], 'x', sizeof(full.nickname[0]));
	std::memset(full.nickname[1], 'y', sizeof(full.nickname[1]));
	full.nickname[2][0] = 'f';
	EXPECT_TRUE(scan.IsFiltered(full));
}

TEST_F(ServerScanFiltersTest, FilterSwitches) {
	kaServerScan scan;
	cvarSystem->SetCVarInteger("gui_filter_password", 1);
	// Only the value 2 counts as set for the password switch, so toggling goes from 1 to 2 and
	// then from 2 to 0.
	EXPECT_FALSE(scan.IsFilterSet(kaServerScan::BROWSER_FILTER_PASSWORD));
	scan.ToggleFilter(kaServerScan::BROWSER_FILTER_PASSWORD);
	EXPECT_EQ(cvarSystem->GetCVarInteger("gui_filter_password"), 2);
	EXPECT_TRUE(scan.IsFilterSet(kaServerScan::BROWSER_FILTER_PASSWORD));
	scan.ToggleFilter(kaServerScan::BROWSER_FILTER_PASSWORD);
	EXPECT_EQ(cvarSystem->GetCVarInteger("gui_filter_password"), 0);

	// 5 is outside the range 0 to 3. Its lowest bit is the one for full servers; toggling that
	// leaves 0, so the stray higher bit does not survive either.
	cvarSystem->SetCVarInteger("gui_filter_players", 5);
	scan.ToggleFilter(kaServerScan::BROWSER_FILTER_FULL);
	EXPECT_EQ(cvarSystem->GetCVarInteger("gui_filter_players"), 0);
	scan.ToggleFilter(kaServerScan::BROWSER_FILTER_EMPTY);
	EXPECT_EQ(cvarSystem->GetCVarInteger("gui_filter_players"), 2);
	EXPECT_TRUE(scan.IsFilterSet(kaServerScan::BROWSER_FILTER_EMPTY));
	EXPECT_FALSE(scan.IsFilterSet(kaServerScan::BROWSER_FILTER_FULL));

	RecordingGui gui;
	Common().languageDict.AddKeyVal("#str_41502", "All mods");
	scan.GUIConfig(&gui, "serverList");
	// Sets everything to a non-neutral value first. Clearing resets players, game type, mod and
	// player search, but keeps the idle and game settings.
	cvarSystem->SetCVarInteger("gui_filter_gameType", 3);
	cvarSystem->SetCVarInteger("gui_filter_idle", 1);
	cvarSystem->SetCVarInteger("gui_filter_game", 2);
	cvarSystem->SetCVarString("gui_filter_mod", "x");
	scan.SetPlayerSearch("abc");
	scan.ClearFilters();
	EXPECT_EQ(cvarSystem->GetCVarInteger("gui_filter_players"), 0);
	EXPECT_EQ(cvarSystem->GetCVarInteger("gui_filter_gameType"), 0);
	EXPECT_STREQ(cvarSystem->GetCVarString("gui_filter_mod"), "");
	EXPECT_EQ(cvarSystem->GetCVarInteger("gui_filter_idle"), 1);
	EXPECT_EQ(cvarSystem->GetCVarInteger("gui_filter_game"), 2);
	EXPECT_EQ(gui.State("filterMod"), "All mods");
	// The name does not contain "abc", so this server would still be hidden if the player search
	// had survived.
	EXPECT_FALSE(scan.IsFiltered(MakeServer({"10.0.0.1:28004", {}, 1, {"zzz"}})));
	// gui is declared after scan and so destroyed before it; detaching it here keeps the scan from
	// holding a pointer to a dead GUI.
	scan.GUIConfig(nullptr, "");
}

TEST_F(ServerScanFiltersTest, GameTypeFilterSteps) {
	struct Case {
		int start;
		int step;
		int result;
	};
	// The valid values are 0 to 12 and wrap at both ends. A start outside them counts as 0, so 13
	// and -4 both step up to 1. Only the direction of the step matters: 3 with a step of -7 gives
	// 2.
	const Case cases[] = {{13, 1, 1}, {13, -1, 12}, {0, -1, 12}, {12, 1, 0}, {5, 0, 5}, {-4, 1, 1}, {3, -7, 2}};
	kaServerScan scan;
	for (const Case &c : cases) {
		cvarSystem->SetCVarInteger("gui_filter_gameType", c.start);
		scan.StepGameTypeFilter(c.step);
		EXPECT_EQ(scan.GetGameTypeFilter(), c.result) << c.start << " " << c.step;
	}
	Common().languageDict.AddKeyVal("#str_107678", "Capture The Flag");
	EXPECT_STREQ(scan.GameTypeFilterName(4).c_str(), "Capture The Flag");
	EXPECT_STREQ(scan.GameTypeFilterName(0).c_str(), "");
	EXPECT_STREQ(scan.GameTypeFilterName(13).c_str(), "");
}

TEST_F(ServerScanFiltersTest, ModFilterChoices) {
	kaServerScan scan;
	// Zeta and ZETA differ only in case and become one choice. The name with a space is left out,
	// and the server without fs_game contributes basevlq.
	List(scan, {{"10.0.0.1:28004", {{"fs_game", "Zeta"}}},
	            {"10.0.0.2:28004", {{"fs_game", "alpha"}}},
	            {"10.0.0.3:28004", {{"fs_game", "bad name"}}},
	            {"10.0.0.4:28004", {}},
	            {"10.0.0.5:28004", {{"fs_game", "ZETA"}}}});
	RecordingGui gui;
	Common().languageDict.AddKeyVal("#str_41502", "All mods");
	scan.GUIConfig(&gui, "serverList");
	// The choices are "", "alpha", "basevlq", "zeta".
	struct Case {
		const char *start;
		int step;
		const char *result;
		const char *shown;
	};
	// An unknown start steps as if it were the empty choice: forward to the first mod, backward to
	// the last. A step of 0 keeps it and only refreshes the text shown, in lower case.
	const Case cases[] = {
	    {"", 1, "alpha", "alpha"},      {"alpha", 1, "basevlq", "basevlq"}, {"", -1, "zeta", "zeta"},
	    {"Zeta", 1, "", "All mods"},    {"unknown", 1, "alpha", "alpha"},   {"unknown", -1, "zeta", "zeta"},
	    {"Unknown", 0, "unknown", "unknown"}, {"alpha", 0, "alpha", "alpha"},
	};
	for (const Case &c : cases) {
		cvarSystem->SetCVarString("gui_filter_mod", c.start);
		scan.UpdateFilterByMod(c.step);
		// The cvar's value keeps its case when only the case differs; the filter ignores case.
		EXPECT_STRCASEEQ(cvarSystem->GetCVarString("gui_filter_mod"), c.result) << c.start << " " << c.step;
		EXPECT_EQ(gui.State("filterMod"), c.shown);
	}
	scan.GUIConfig(nullptr, "");
}

TEST_F(ServerScanFiltersTest, SortKeysOrderTheShownList) {
	struct Case {
		serverSort_t key;
		std::vector<ServerSpec> servers; // listed in arrival order; expected shown order given below
		std::vector<int> order;
	};
	// Missing text sorts first, so a server without fs_game comes before "AA" here, although the
	// filter takes it for basevlq. Names are compared without colour codes and case. For the
	// yes-or-no keys the servers that have the property come first: "abc" reads as no password,
	// while -1 and 2 read as yes.
	const Case cases[] = {
	    {SORT_PING, {{"10.0.0.1:28004", {}, 0, {}, 50}, {"10.0.0.2:28004", {}, 0, {}, 5}, {"10.0.0.3:28004", {}, 0, {}, 20}}, {1, 2, 0}},
	    {SORT_SERVERNAME,
	     {{"10.0.0.1:28004", {{"si_name", "^1zed"}}}, {"10.0.0.2:28004", {{"si_name", "Bravo"}}}, {"10.0.0.3:28004", {}}},
	     {2, 1, 0}},
	    {SORT_PLAYERS, {{"10.0.0.1:28004", {}, 9}, {"10.0.0.2:28004", {}, 1}, {"10.0.0.3:28004", {}, 4}}, {1, 2, 0}},
	    {SORT_GAMETYPE, {{"10.0.0.1:28004", {{"si_gameType", "tourney"}}}, {"10.0.0.2:28004", {{"si_gameType", "CTF"}}}}, {1, 0}},
	    {SORT_MAP, {{"10.0.0.1:28004", {{"si_map", "maps/b"}}}, {"10.0.0.2:28004", {{"si_map", "Maps/A"}}}}, {1, 0}},
	    {SORT_MOD, {{"10.0.0.1:28004", {{"fs_game", "zz"}}}, {"10.0.0.2:28004", {}}, {"10.0.0.3:28004", {{"fs_game", "AA"}}}}, {1, 2, 0}},
	    {SORT_PASSWORD, {{"10.0.0.1:28004", {{"si_usePass", "abc"}}}, {"10.0.0.2:28004", {{"si_usePass", "1"}}}}, {1, 0}},
	    {SORT_DEDICATED, {{"10.0.0.1:28004", {}}, {"10.0.0.2:28004", {{"net_serverDedicated", "2"}}}}, {1, 0}},
	    {SORT_PUNKBUSTER, {{"10.0.0.1:28004", {{"sv_punkbuster", "0"}}}, {"10.0.0.2:28004", {{"sv_punkbuster", "-1"}}}}, {1, 0}},
	    {SORT_REPEATER, {{"10.0.0.1:28004", {}}, {"10.0.0.2:28004", {{"si_repeater", "1"}}}}, {1, 0}},
	};
	for (const Case &c : cases) {
		kaServerScan scan;
		List(scan, c.servers);
		// Choosing the current key again reverses the order, so the test must start from a state
		// without a key.
		scan.ResetSorting();
		scan.SetSorting(c.key);
		EXPECT_EQ(Visible(scan), c.order) << "key " << c.key;
		// The same key again shows the other end first.
		scan.SetSorting(c.key);
		// An exact reversal can be expected only because no two servers in a case share a key
		// value.
		EXPECT_EQ(Visible(scan), std::vector<int>(c.order.rbegin(), c.order.rend())) << "key " << c.key;
		scan.ResetSorting();
		std::vector<int> arrival;
		for (size_t i = 0; i < c.servers.size(); i++) {
			arrival.push_back(static_cast<int>(i));
		}
		EXPECT_EQ(Visible(scan), arrival);
	}
}

TEST_F(ServerScanFiltersTest, ShownListSkipsFilteredServers) {
	kaServerScan scan;
	List(scan, {{"10.0.0.1:28004", {{"si_usePass", "1"}}, 0, {}, 30}, {"10.0.0.2:28004", {}, 0, {}, 10}, {"10.0.0.3:28004", {}, 0, {}, 20}});
	scan.ResetSorting();
	scan.SetSorting(SORT_PING);
	// Set after sorting, yet it takes effect at once: the filters are applied when the shown list
	// is asked for. Index 0 drops out and the pings 10 and 20 remain.
	cvarSystem->SetCVarInteger("gui_filter_password", 2);
	EXPECT_EQ(Visible(scan), (std::vector<int>{1, 2}));
	scan.SetSorting(SORT_PING);
	EXPECT_EQ(Visible(scan), (std::vector<int>{2, 1}));
}

TEST_F(ServerScanFiltersTest, FavoritesFileIsParsed) {
	// The address has 14 characters and the spaces fill the line to exactly 128. That is already
	// too long: the line is missing from the file saved below, just like the one with 300 digits.
	const std::string line128 = "10.1.2.3:28004" + std::string(128 - 14, ' ');
	// Other cases in this text: a carriage return, a missing port that becomes 28004, localhost in
	// either case, a second spelling of the first entry that is dropped as a duplicate, a host
	// name that is not looked up, and a last line without a line break.
	WriteFavorites("localhost:28010\r\n"
	               "192.168.1.5\n"
	               "[::1]:28005\n"
	               "127.0.0.1:28010\n"
	               "LOCALHOST:9\n"
	               "not an address\n"
	               "example.com:28004\n"
	               "\n" +
	               line128 + "\n" + std::string(300, '1') +
	               "\n"
	               "10.0.0.1:5");
	kaServerScan scan;
	List(scan, {{"10.0.0.9:28004", {}}, {"127.0.0.1:28010", {}}, {"[::1]:28005", {}}});
	EXPECT_FALSE(scan.IsFavoriteServer(1)); // not read before it is needed
	scan.LoadFavorites();
	EXPECT_TRUE(scan.IsFavoriteServer(1));
	EXPECT_TRUE(scan.IsFavoriteServer(2));
	EXPECT_FALSE(scan.IsFavoriteServer(0));
	// Indices outside the list, 3 and -1, are simply not favourites.
	EXPECT_FALSE(scan.IsFavoriteServer(3));
	EXPECT_FALSE(scan.IsFavoriteServer(-1));
	scan.ResetSorting();
	scan.SetSorting(SORT_FAVORITE);
	const std::vector<int> shown = Visible(scan);
	ASSERT_EQ(shown.size(), 3u);
	EXPECT_EQ(shown.back(), 0); // favourites first; their own order is not defined

	// Adding one server rewrites the whole file from the parsed list, so the expected text shows
	// which lines were accepted, and in which form and order.
	ASSERT_TRUE(scan.ToggleFavoriteServer(0));
	EXPECT_EQ(ReadFileBytes(FavoritesPath()), "127.0.0.1:28010\n"
	                                          "192.168.1.5:28004\n"
	                                          "[::1]:28005\n"
	                                          "127.0.0.1:9\n"
	                                          "10.0.0.1:5\n"
	                                          "10.0.0.9:28004\n");
	EXPECT_FALSE(std::filesystem::exists(PendingPath()));
	EXPECT_TRUE(scan.IsFavoriteServer(0));
}

TEST_F(ServerScanFiltersTest, OversizedFavoritesFileIsIgnored) {
	std::string text;
	// Lines of 15 bytes end the loop at 2185 lines, or 32775 bytes, just over the limit. They
	// repeat one address, so it is the size and not the number of favourites that gets the file
	// ignored.
	while (text.size() <= 32768) {
		text += "10.0.0.1:28004\n";
	}
	WriteFavorites(text);
	kaServerScan scan;
	List(scan, {{"10.0.0.1:28004", {}}});
	scan.LoadFavorites();
	EXPECT_FALSE(scan.IsFavoriteServer(0));
}

TEST_F(ServerScanFiltersTest, TheLimitRefusesThe257th) {
	std::string text;
	for (int i = 0; i < 257; i++) {
		// The last number stays below 200, so the 257 addresses are all different. The text stays
		// far below the size limit, which leaves the count as the only reason to refuse.
		text += "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200) + ":28004\n";
	}
	WriteFavorites(text);
	kaServerScan scan;
	// Listed in this order: the address on the 257th line, one that is not in the file, and the
	// one on the first line.
	List(scan, {{"10.0.1.56:28004", {}}, {"10.9.9.9:28004", {}}, {"10.0.0.0:28004", {}}});
	scan.LoadFavorites();
	EXPECT_FALSE(scan.IsFavoriteServer(0)); // the 257th line is not read
	EXPECT_FALSE(scan.ToggleFavoriteServer(1));
	EXPECT_TRUE(Common().Warned("Server favorites limit reached (256)")) << Common().WarningLines();
	// A refused addition must not rewrite the file; even the surplus line is still there.
	EXPECT_EQ(ReadFileBytes(FavoritesPath()), text);
	EXPECT_FALSE(scan.IsFavoriteServer(1));
	// Removing one still works at the limit.
	EXPECT_TRUE(scan.ToggleFavoriteServer(2));
	EXPECT_FALSE(scan.IsFavoriteServer(2));
}

TEST_F(ServerScanFiltersTest, RemovingTheLastFavoriteLeavesAnEmptyFile) {
	WriteFavorites("10.0.0.1:28004\n");
	kaServerScan scan;
	List(scan, {{"10.0.0.1:28004", {}}});
	// LoadFavorites was not called, so the toggle has to read the file itself; otherwise it would
	// add the server instead of removing it.
	ASSERT_TRUE(scan.ToggleFavoriteServer(0));
	EXPECT_TRUE(std::filesystem::exists(FavoritesPath()));
	EXPECT_EQ(ReadFileBytes(FavoritesPath()), "");
	EXPECT_FALSE(scan.IsFavoriteServer(0));

	// A second scan reads from disk, which shows that the removal was saved and that an empty file
	// loads as an empty list.
	kaServerScan reread;
	List(reread, {{"10.0.0.1:28004", {}}});
	reread.LoadFavorites();
	EXPECT_FALSE(reread.IsFavoriteServer(0));
	EXPECT_FALSE(reread.ToggleFavoriteServer(7));
}

TEST_F(ServerScanFiltersTest, AFailedSaveChangesNothing) {
	WriteFavorites("10.0.0.1:28004\n");
	kaServerScan scan;
	List(scan, {{"10.0.0.1:28004", {}}, {"10.0.0.2:28004", {}}});
	fsl.failPromote = true;
	// Tries an addition and then a removal. Both are undone in memory when the file cannot be
	// replaced, so memory and disk still agree.
	EXPECT_FALSE(scan.ToggleFavoriteServer(1));
	EXPECT_FALSE(scan.ToggleFavoriteServer(0));
	EXPECT_TRUE(Common().Warned("Could not save server favorites")) << Common().WarningLines();
	EXPECT_FALSE(std::filesystem::exists(PendingPath()));
	EXPECT_EQ(ReadFileBytes(FavoritesPath()), "10.0.0.1:28004\n");
	EXPECT_TRUE(scan.IsFavoriteServer(0));
	EXPECT_FALSE(scan.IsFavoriteServer(1));
	fsl.failPromote = false;
	EXPECT_TRUE(scan.ToggleFavoriteServer(1));
	// The exact text shows that the failed attempts left nothing behind: the old entry is still
	// there and the new one appears once.
	EXPECT_EQ(ReadFileBytes(FavoritesPath()), "10.0.0.1:28004\n10.0.0.2:28004\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
