#pragma once

#include <cstdint>
#include <initializer_list>

#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "platform/NetAdr.h"

class kaUserInterface;
class kaListGUI;

// One answering server: its "infoResponse" and what the browser adds to it.
struct networkServer_t {
	netadr_t adr = {};
	kaDict serverInfo;
	int ping = 0;
	int id = 0;
	int clients = 0;
	char nickname[32][32] = {};
	short pings[32] = {};
	int rate[32] = {};
	uint32_t OSMask = 0;
	int challenge = 0;
};

enum serverSort_t {
	SORT_PING = 0,
	SORT_SERVERNAME = 1,
	SORT_PLAYERS = 2,
	SORT_GAMETYPE = 3,
	SORT_MAP = 4,
	SORT_MOD = 5,
	SORT_FAVORITE = 6,
	SORT_PASSWORD = 7,
	SORT_DEDICATED = 8,
	SORT_PUNKBUSTER = 9,
	SORT_REPEATER = 10,
	SORT_ARRIVAL = 11
};

// ---- server texts (ServerScanTexts.cpp) ----
// The display text of a server's value: colour escapes dropped, control bytes as spaces, invalid
// UTF-8 as "?", cut to maxLength bytes on a character boundary.
kaStr ServerBrowserText(const char *text, int maxLength);
bool ServerBrowserHasToken(const char *list, const char *token);
bool ServerBrowserMapPath(const char *path);
kaStr ServerBrowserMod(const char *name);
const char *ServerBrowserGameType(const char *value);
kaStr ServerBrowserMatchType(const kaDict &info);
// The limit a game type shows: the server-info key and the label key of its line.
void ServerBrowserMatchLimit(const char *gameType, const char *&key, const char *&label);
// The language file's text of a "#str_" key; the key itself when it has none.
const char *ServerBrowserLocalized(const char *key);
// A language text with its %s, %d and %i filled in order from already written arguments, never
// more than given: translations come from files, so they never reach printf.
kaStr ServerBrowserFill(const char *format, std::initializer_list<const char *> args);
// The tokens of "si_modifiers": the modifiers with their label and match-type format keys, and the
// weapon arenas with their label keys (no format).
struct serverBrowserToken_t {
	const char *token;
	const char *label;
	const char *format;
};
extern const serverBrowserToken_t serverBrowserModifiers[4];
extern const serverBrowserToken_t serverBrowserArenas[10];

/*
==============================================================
	kaServerScan: the server browser, the network client's server list.
	It queries the addresses masters and favourites give, takes the
	"infoResponse" answers, filters and sorts them and publishes them to
	the join-game GUI.
==============================================================
*/
class kaServerScan {
public:
	enum scanState_t { IDLE = 0, WAIT_ON_INIT = 1, LAN_SCAN = 2, NET_SCAN = 3 };
	enum browserFilter_t { BROWSER_FILTER_FULL = 0, BROWSER_FILTER_EMPTY = 1, BROWSER_FILTER_PASSWORD = 2 };

	static constexpr int MAX_SERVERS = 4096;
	static constexpr int MAX_PENDING_QUERIES = 32;
	static constexpr int MAX_FAVORITES = 256;

	struct inServer_t {
		netadr_t adr = {};
		int id = 0;
		int time = 0;
	};

	kaServerScan();
	kaServerScan(const kaServerScan &) = delete;
	kaServerScan &operator=(const kaServerScan &) = delete;

	// ---- the scan (ServerScan.cpp) ----
	void AddServer(int id, const char *text);
	void StartServers(bool timeout);
	void EndServers();
	int GetChallenge() const { return challenge; }
	void EmitGetInfo(const netadr_t &address);
	void SetupLANScan();
	void NetScan();
	void RunFrame();
	// The server's index in the list; 0 or 1 when ignored, -1 when refused.
	int InfoResponse(networkServer_t &server);
	void LocalClear();
	void Clear();
	void Shutdown();
	bool GetBestPing(networkServer_t &server);
	int Num() const { return servers.Num(); }
	const networkServer_t &operator[](int index) const { return servers[index]; }
	scanState_t GetState() const { return scanState; }
	int GetRevision() const { return revision; }

	// ---- filters, sorting, favourites (ServerScanFilters.cpp) ----
	bool ValidMapPath(const char *path) const { return ServerBrowserMapPath(path); }
	const char *GameTypeName(const char *value) const { return ServerBrowserGameType(value); }
	kaStr MatchTypeName(const kaDict &info) const { return ServerBrowserMatchType(info); }
	bool IsFiltered(const networkServer_t &server) const;
	bool IsFilterSet(browserFilter_t filter) const;
	void ToggleFilter(browserFilter_t filter);
	void ClearFilters();
	int GetGameTypeFilter() const;
	void StepGameTypeFilter(int step);
	kaStr GameTypeFilterName(int value) const;
	void SetPlayerSearch(const char *text);
	void UpdateFilterByMod(int step);
	void SetSorting(serverSort_t key);
	void ResetSorting();
	// The order of two server indices under the current key: negative, 0 or positive.
	int Cmp(int a, int b) const;
	// Sorts the index list with Cmp (an unstable sort).
	void SortIndex();
	void VisibleServers(kaList<int> &list) const;
	void LoadFavorites();
	bool IsFavorite(const netadr_t &address) const;
	bool IsFavoriteServer(int index) const;
	bool ToggleFavoriteServer(int index);
	void ToggleFavorite();
	void AddFavoriteServers();
	// "127.0.0.1:<port>" for a loopback address, else the address text.
	static kaStr CanonicalAddress(const netadr_t &address);

	// ---- the GUI (ServerScanGui.cpp) ----
	void GUIConfig(kaUserInterface *gui, const char *listName);
	void GUIInit();
	void ApplyFilter();
	void GUIAdd(int index, const networkServer_t &server);
	void GUIUpdateSelected();
	bool GetSelectedAddress(kaStr &text);
	void GUIUpdateHover();
	bool GetServerDetails(int index, kaStr &address, kaList<kaStr> &players, kaList<kaStr> &settings) const;
	void UpdateBrowserStatus();
	void UpdateLoadProgress();
	void SetLoadProgress(const char *notice, float fraction);
	// A session command may force the hovered row (0..4095, -1 for the GUI's own).
	void SetHoverOverride(int row);

private:
	friend struct ServerScanTestAccess;

	void SendQuery();
	// Ends a scan that found that many servers.
	void FinishScan(int found);
	// A GUI and a configured list GUI to publish to.
	bool GuiReady() const;
	// The value of a game-type filter row (1 to 12) and its label key; null outside the table.
	static const char *GameTypeRow(int row, const char **label);
	// The text shown for a mod filter choice.
	void PublishModFilter(const char *choice);

	// ---- data ----
	kaList<networkServer_t> servers;
	scanState_t scanState;
	bool incoming;
	bool incomingUsesTimeout;
	int incomingDeadline;
	int lanPingTime;
	kaDict pendingQueries;
	kaList<inServer_t> netServers;
	int nextQuery;
	kaUserInterface *gui;
	kaListGUI *listGUI;
	serverSort_t sortKey;
	bool sortAscending;
	kaList<int> sortedIndex;
	kaStr playerSearch;
	kaList<kaStr> favorites;
	bool favoritesLoaded;
	int retryTime;
	int challenge;
	int revision;
	kaStr loadNotice;
	float loadFraction;
	kaStr lastServerName;
	int scannedCount;
	kaStr listName;
	int hoverOverride;
	int lastHovered;
	int lastHoverRevision;
};
