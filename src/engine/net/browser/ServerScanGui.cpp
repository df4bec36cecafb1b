// What the server browser publishes to its GUI: the list rows, the selected server, the hover
// tooltip, the status line and the scan's progress.

#include "engine/net/browser/ServerScan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/common/CommonLocal.h"
#include "engine/files/FileSystem.h"
#include "engine/net/client/AsyncClient.h"
#include "engine/session/SessionLocal.h"
#include "ui/ListGUILocal.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace {

// Publishes the scan's results to the join-game GUI as list rows and state variables. ApplyFilter
// rebuilds the rows, then refreshes the selected server's panel and the status line, while
// GUIUpdateHover fills the tooltip through VisibleServers and GetServerDetails. The revision
// counter ties them together: it rises when the list, the status or the progress changes, and the
// hover code uses it to skip needless updates. GUIConfig has to supply a GUI and a configured list
// before rows, selection or tooltip can appear.
const char *Value(const kaDict &info, const char *key) {
	const kaKeyValue *found = info.FindKey(key);
	return found != nullptr ? found->Value().c_str() : "";
}

// "Set" is a non-zero decimal integer; a missing value reads as 0.
bool IsSet(const kaDict &info, const char *key) {
	return info.GetInt(key, "0") != 0;
}

// A player's name from the answer, which need not be terminated within its slot.
kaStr PlayerName(const char (&name)[32], int maxLength) {
	// One byte longer than the slot, so a name that fills all 32 bytes keeps its last one.
	char text[sizeof(name) + 1];
	std::memcpy(text, name, sizeof(name));
	text[sizeof(name)] = '\0';
	return ServerBrowserText(text, maxLength);
}

kaStr Decimal(int value) {
	char text[16];
	snprintf(text, sizeof(text), "%d", value);
	return kaStr(text);
}

constexpr int MAX_TOOLTIP_PLAYERS = 32;
// GetServerDetails writes seven fixed lines and at most one for modifiers; a further line there
// needs a higher limit here to be shown.
constexpr int MAX_TOOLTIP_SETTINGS = 8;
constexpr int MAX_SELECTED_PLAYERS = 8;

} // namespace

bool kaServerScan::GuiReady() const {
	return gui != nullptr && listGUI != nullptr && listGUI->IsConfigured();
}

void kaServerScan::GUIConfig(kaUserInterface *newGui, const char *name) {
	gui = newGui;
	// The list GUI is allocated once and configured again for each new GUI or list name.
	if (listGUI == nullptr && uiManager != nullptr) {
		listGUI = uiManager->AllocListGUI();
	}
	listName = name != nullptr ? name : "";
	if (listGUI != nullptr) {
		listGUI->Config(gui, listName.c_str());
	}
	// -2 is neither a server index nor the -1 for no hover, so the next GUIUpdateHover is sure to
	// publish.
	lastHovered = -2;
	if (gui != nullptr) {
		// SetLoadProgress skips unchanged values, so a new GUI has to be given the current ones
		// here.
		gui->SetStateString("loadNotice", loadNotice.c_str());
		gui->SetStateFloat("loadPct", loadFraction);
		gui->StateChanged(Session_GuiTime());
	}
}

void kaServerScan::GUIInit() {
	// Favourites come first because the rows built by the next call show their mark. Step 0 leaves
	// the mod filter as it is, publishes its text and fills the list.
	LoadFavorites();
	UpdateFilterByMod(0);
}

void kaServerScan::ApplyFilter() {
	// Raised even without a GUI, so whoever polls GetRevision still learns of the change.
	revision++;
	if (!GuiReady()) {
		return;
	}
	// Read before the list is cleared. GetSelection gives the id passed to Add, which is the
	// server's index and not its row, so the selection can follow the server to a new row.
	const int previous = gui->State().GetInt("serverList_sel_0", "-1") >= 0 ? listGUI->GetSelection(nullptr, 0, 0) : -1;
	listGUI->SetStateChanges(false);
	listGUI->Clear();
	int rows = 0;
	int selectedRow = -1;
	const int count = sortedIndex.Num();
	for (int i = 0; i < count; i++) {
		const int index = sortedIndex[sortAscending ? i : count - 1 - i];
		if (index < 0 || index >= servers.Num() || IsFiltered(servers[index])) {
			continue;
		}
		GUIAdd(index, servers[index]);
		// With sorted indices 4, 2, 7, where 2 is filtered out and 7 was selected, the new
		// selection is row 1. If the selected server is itself hidden, selectedRow stays -1.
		if (index == previous) {
			selectedRow = rows;
		}
		rows++;
	}
	listGUI->SetSelection(selectedRow);
	gui->SetStateInt("serverList_selid_0", -1);
	listGUI->SetStateChanges(true);
	// Runs after the selection is restored, because the panel is filled from it.
	GUIUpdateSelected();
	UpdateBrowserStatus();
}

void kaServerScan::GUIAdd(int index, const networkServer_t &server) {
	if (listGUI == nullptr) {
		return;
	}
	const kaDict &info = server.serverInfo;
	// Tabs separate the columns of a row. ServerBrowserText turns control bytes into spaces, so a
	// tab in a server's name can't shift the columns after it.
	kaStr name = ServerBrowserText(Value(info, "si_name"), 96);
	if (name.IsEmpty()) {
		name = Sys_NetAdrToString(server.adr);
	}
	const int players = std::clamp(server.clients, 0, MAX_PENDING_QUERIES);
	const int maxPlayers = std::clamp(info.GetInt("si_maxPlayers", "0"), 0, MAX_PENDING_QUERIES);
	const kaStr matchType = ServerBrowserText(MatchTypeName(info).c_str(), 64);
	const kaStr mapName = ServerBrowserText(Value(info, "si_mapName"), 64);
	// The texts are cut to 96, 64 and 64 bytes, which keeps a row well below this size.
	char row[1024];
	snprintf(row, sizeof(row), "%s\t%s\t%s\t%s\t%s\t%d\t%s\t%d/%d\t%s\t%s",
	         IsFavoriteServer(index) ? "mtr_favorite" : "", IsSet(info, "si_usePass") ? "mtr_locked" : "",
	         IsSet(info, "net_serverDedicated") ? "mtr_dedicated" : "", IsSet(info, "sv_punkbuster") ? "mtr_pb" : "",
	         name.c_str(), std::max(server.ping, 0), IsSet(info, "si_repeater") ? "mtr_repeater" : "", players,
	         maxPlayers, matchType.c_str(), mapName.c_str());
	// The adaptor the manager hands out; Add is the implementation's own.
	static_cast<kaListGUILocal *>(listGUI)->Add(index, row);
}

bool kaServerScan::GetSelectedAddress(kaStr &text) {
	// Emptied first, so a false return always leaves an empty text.
	text.Empty();
	if (!GuiReady() || gui->State().GetInt("serverList_sel_0", "-1") < 0) {
		return false;
	}
	const int index = listGUI->GetSelection(nullptr, 0, 0);
	// The selection may point at a server that is gone or now filtered out; it then counts as
	// none.
	if (index < 0 || index >= servers.Num() || IsFiltered(servers[index])) {
		gui->SetStateInt("serverList_selid_0", -1);
		return false;
	}
	text = Sys_NetAdrToString(servers[index].adr);
	return true;
}

void kaServerScan::GUIUpdateSelected() {
	if (!GuiReady()) {
		return;
	}
	kaStr address;
	const bool selected = GetSelectedAddress(address);
	// Both branches below write the same set of variables, so nothing of an earlier selection
	// stays on screen.
	gui->SetStateBool("browser_selected", selected);
	gui->SetStateString("favoriteStatus", ServerBrowserLocalized("#str_200292"));
	gui->SetStateString("server_IP", address.c_str());
	if (selected) {
		// GetSelectedAddress has just checked this index against the list.
		const int index = listGUI->GetSelection(nullptr, 0, 0);
		const networkServer_t &server = servers[index];
		const kaDict &info = server.serverInfo;
		gui->SetStateString("server_name", ServerBrowserText(Value(info, "si_name"), 96).c_str());
		const int players = std::clamp(server.clients, 0, MAX_PENDING_QUERIES);
		for (int i = 0; i < MAX_SELECTED_PLAYERS; i++) {
			// Slots beyond the client count are blanked: with 3 clients, player4 to player8 become
			// empty.
			const kaStr player = i < players ? PlayerName(server.nickname[i], 31) : kaStr();
			gui->SetStateString(va("player%d", i + 1), player.c_str());
		}
		gui->SetStateString("server_map", ServerBrowserText(Value(info, "si_mapName"), 96).c_str());
		char levelShot[1024] = "";
		const char *map = Value(info, "si_map");
		// The map path comes from the server, so it must pass the path check before it reaches the
		// file system. Otherwise the level shot stays empty.
		if (ServerBrowserMapPath(map) && fileSystem != nullptr) {
			fileSystem->FindMapScreenshot(map, levelShot, sizeof(levelShot));
			levelShot[sizeof(levelShot) - 1] = '\0';
		}
		gui->SetStateString("browser_levelshot", levelShot);
		gui->SetStateString("server_gameType", ServerBrowserText(MatchTypeName(info).c_str(), 96).c_str());
		gui->SetStateString("server_passworded", IsSet(info, "si_usePass") ? ServerBrowserLocalized("#str_200933") : "");
		gui->SetStateString("favoriteStatus", ServerBrowserLocalized(IsFavoriteServer(index) ? "#str_200293" : "#str_200292"));
	} else {
		gui->SetStateString("server_name", "");
		for (int i = 0; i < MAX_SELECTED_PLAYERS; i++) {
			gui->SetStateString(va("player%d", i + 1), "");
		}
		gui->SetStateString("server_map", "");
		gui->SetStateString("browser_levelshot", "");
		gui->SetStateString("server_gameType", "");
		gui->SetStateString("server_IP", "");
		gui->SetStateString("server_passworded", "");
	}
	gui->StateChanged(Session_GuiTime());
}

bool kaServerScan::GetServerDetails(int index, kaStr &address, kaList<kaStr> &players,
                                    kaList<kaStr> &settings) const {
	// The outputs are cleared even when the index is refused. Filters play no part here; the
	// caller picks the server.
	address.Empty();
	players.Clear();
	settings.Clear();
	if (index < 0 || index >= servers.Num()) {
		return false;
	}
	const networkServer_t &server = servers[index];
	const kaDict &info = server.serverInfo;
	address = Sys_NetAdrToString(server.adr);
	const int count = std::clamp(server.clients, 0, MAX_PENDING_QUERIES);
	for (int i = 0; i < count; i++) {
		players.Append(PlayerName(server.nickname[i], 31));
	}

	const auto line = [&settings](const char *label, const char *value) {
		settings.Append(kaStr(ServerBrowserLocalized(label)) + ": " + value);
	};
	const auto yesNo = [&info](const char *key) { return ServerBrowserLocalized(IsSet(info, key) ? "#str_107703" : "#str_107704"); };
	// Passed by reference, so the call can replace the frag limit with the key and label that suit
	// the game type.
	const char *limitKey = "si_fragLimit";
	const char *limitLabel = "#str_107660";
	ServerBrowserMatchLimit(Value(info, "si_gameType"), limitKey, limitLabel);
	line("#str_107702", ServerBrowserText(Value(info, "si_mapName"), 96).c_str());
	line("#str_107659", ServerBrowserText(Value(info, "si_timeLimit"), 16).c_str());
	line(limitLabel, ServerBrowserText(Value(info, limitKey), 16).c_str());
	line("#str_107664", yesNo("si_teamDamage"));
	line("#str_107666", yesNo("si_autobalance"));
	line("#str_107662", yesNo("si_pure"));
	line("#str_104254", yesNo("si_spectators"));

	const char *modifiers = Value(info, "si_modifiers");
	kaStr present;
	// Joins the entries with ", " and puts no separator before the first.
	const auto add = [&present](const char *text) {
		if (!present.IsEmpty()) {
			present += ", ";
		}
		present += text;
	};
	for (const serverBrowserToken_t &modifier : serverBrowserModifiers) {
		if (ServerBrowserHasToken(modifiers, modifier.token)) {
			add(ServerBrowserLocalized(modifier.label));
		}
	}
	for (const serverBrowserToken_t &arena : serverBrowserArenas) {
		if (ServerBrowserHasToken(modifiers, arena.token)) {
			add(ServerBrowserFill(ServerBrowserLocalized("#str_231970"), {ServerBrowserLocalized(arena.label)}).c_str());
			// Only the first matching arena in table order is named, even if the server lists
			// several.
			break;
		}
	}
	if (ServerBrowserHasToken(modifiers, "nopowerups")) {
		add(ServerBrowserLocalized("#str_231987"));
	}
	if (!present.IsEmpty()) {
		line("#str_231986", present.c_str());
	}
	return true;
}

void kaServerScan::GUIUpdateHover() {
	if (!GuiReady()) {
		return;
	}
	// An override of 0 or more wins over the GUI's own hover row. A row past the visible list
	// gives -1, which hides the tooltip.
	const int row = hoverOverride >= 0 ? hoverOverride : gui->State().GetInt(va("%s_hover", listName.c_str()), "-1");
	kaList<int> visible;
	VisibleServers(visible);
	const int hovered = row >= 0 && row < visible.Num() ? visible[row] : -1;
	// The same server is published again only if the revision has moved. With nothing hovered the
	// tooltip is empty whatever the list holds, so the revision doesn't matter.
	if (hovered == lastHovered && (hovered < 0 || revision == lastHoverRevision)) {
		return;
	}
	lastHovered = hovered;
	lastHoverRevision = revision;

	kaStr address;
	kaList<kaStr> players;
	kaList<kaStr> settings;
	const bool details = hovered >= 0 && GetServerDetails(hovered, address, players, settings);
	gui->SetStateBool("serverinfo_visible", details);
	gui->SetStateString("server_tooltip_ip", address.c_str());
	// All slots are visited so that a shorter list removes the old tail: going from 10 players to
	// 3 deletes items 3 to 9.
	for (int i = 0; i < MAX_TOOLTIP_PLAYERS; i++) {
		const char *key = va("server_tooltip_playerlist_item_%d", i);
		if (i < players.Num()) {
			gui->SetStateString(key, players[i].c_str());
		} else {
			gui->DeleteStateVar(key);
		}
	}
	for (int i = 0; i < MAX_TOOLTIP_SETTINGS; i++) {
		const char *key = va("server_tooltip_settingslist_item_%d", i);
		if (i < settings.Num()) {
			gui->SetStateString(key, settings[i].c_str());
		} else {
			gui->DeleteStateVar(key);
		}
	}
	gui->StateChanged(Session_GuiTime());
}

void kaServerScan::UpdateBrowserStatus() {
	// Comes before the GUI check because the progress is tracked without a GUI too.
	UpdateLoadProgress();
	if (!GuiReady()) {
		return;
	}
	int visible = 0;
	for (int i = 0; i < servers.Num(); i++) {
		visible += IsFiltered(servers[i]) ? 0 : 1;
	}
	const int total = servers.Num();
	kaStr status;
	if (scanState == LAN_SCAN) {
		status = ServerBrowserLocalized("#str_107293");
	} else if (scanState == IDLE) {
		// The Decimal strings are temporaries that live until the end of this statement. Keeping
		// their c_str() in a variable first would leave dangling pointers.
		status = ServerBrowserFill(ServerBrowserLocalized("#str_42861"), {Decimal(visible).c_str(), Decimal(total).c_str()});
	} else {
		status = ServerBrowserFill(ServerBrowserLocalized("#str_107298"), {Decimal(visible).c_str()});
	}
	gui->SetStateInt("browser_count", visible);
	gui->SetStateInt("browser_total", total);
	gui->SetStateBool("browser_scanning", scanState != IDLE);
	const kaKeyValue *shown = gui->State().FindKey("sortNotice");
	// Only a changed status line raises the revision, so repeated calls with the same text don't
	// trigger a tooltip refresh.
	if (kaStr::Icmp(shown != nullptr ? shown->Value().c_str() : "", status.c_str()) != 0) {
		gui->SetStateString("sortNotice", status.c_str());
		revision++;
		gui->StateChanged(Session_GuiTime());
	}
}

void kaServerScan::UpdateLoadProgress() {
	const int now = kaAsyncClient::milliseconds();
	kaStr notice;
	float fraction = 0.0f;
	switch (scanState) {
	case LAN_SCAN:
		fraction = static_cast<float>(now - lanPingTime) / 999.0f;
		notice = lastServerName.IsEmpty() ? kaStr(ServerBrowserLocalized("#str_107293"))
		                                  : ServerBrowserFill(ServerBrowserLocalized("#str_107298"), {lastServerName.c_str()});
		break;
	case NET_SCAN:
	case WAIT_ON_INIT: {
		const int total = netServers.Num();
		// Queries still pending are not done yet: nextQuery 40 with 32 pending gives 8, and of 200
		// servers that is 0.04. Before the scan has started the count is 0.
		const int done = scanState == NET_SCAN ? std::max(nextQuery - pendingQueries.GetNumKeyVals(), 0) : 0;
		fraction = total < 1 ? 0.0f : static_cast<float>(done) / static_cast<float>(total);
		if (!lastServerName.IsEmpty()) {
			notice = ServerBrowserFill(ServerBrowserLocalized("#str_107297"),
			              {Decimal(done).c_str(), Decimal(total).c_str(), lastServerName.c_str()});
		} else if (incoming) {
			notice = ServerBrowserLocalized("#str_107736");
		}
		break;
	}
	case IDLE:
		// -1 stands for no result to report and leaves the notice empty and the bar at 0.
		if (scannedCount != -1) {
			fraction = 1.0f;
			notice = ServerBrowserFill(ServerBrowserLocalized("#str_107294"), {Decimal(scannedCount).c_str()});
		}
		break;
	}
	SetLoadProgress(notice.c_str(), fraction);
}

void kaServerScan::SetLoadProgress(const char *notice, float fraction) {
	if (notice == nullptr) {
		notice = "";
	}
	// Written as a negated test so that NaN, which fails every comparison, also becomes 0.
	if (!(fraction > 0.0f)) {
		fraction = 0.0f;
	} else if (fraction > 1.0f) {
		fraction = 1.0f;
	}
	// Rounded to whole hundredths, so small steps don't reach the GUI: 500 ms of a LAN scan is 500
	// / 999 = 0.5005, which becomes 0.5. The stored value was rounded the same way, so the exact
	// comparison below works.
	const float rounded = static_cast<float>(static_cast<int>(fraction * 100.0f + 0.5f)) / 100.0f;
	if (rounded == loadFraction && loadNotice == notice) {
		return;
	}
	loadFraction = rounded;
	loadNotice = notice;
	revision++;
	if (gui != nullptr) {
		gui->SetStateString("loadNotice", loadNotice.c_str());
		gui->SetStateFloat("loadPct", loadFraction);
		gui->StateChanged(Session_GuiTime());
	}
}

void kaServerScan::SetHoverOverride(int row) {
	hoverOverride = row;
	// Forces the next GUIUpdateHover to publish, even if the new row leads to the same server.
	lastHovered = -2;
}
