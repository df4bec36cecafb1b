// The server browser's filters, sort order and favourites.

#include <algorithm>
#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/net/browser/ServerScan.h"
#include "ui/UserInterface.h"

// Decides which of the collected servers are shown and in what order, and keeps the favourite
// addresses. Filter choices live in archived cvars, except the player search, which is a member.
// IsFiltered tests one server; SortIndex orders sortedIndex, a list of indices into servers, and
// VisibleServers walks it in the chosen direction, leaving filtered servers out. Changes to a
// filter, the sort key or the favourites end in ApplyFilter, which rebuilds the GUI's rows.
// LoadFavorites must have run before a favourite test can match.
static kaCVar gui_filter_password("gui_filter_password", "0", CVAR_GUI | CVAR_INTEGER | CVAR_ARCHIVE,
                                  "Password filter");
static kaCVar gui_filter_players("gui_filter_players", "0", CVAR_GUI | CVAR_INTEGER | CVAR_ARCHIVE,
                                 "Players filter: 0 shows every server, 1 hides full ones, 2 empty ones, 3 both");
static kaCVar gui_filter_gameType("gui_filter_gameType", "0", CVAR_GUI | CVAR_INTEGER | CVAR_ARCHIVE,
                                  "Gametype filter");
static kaCVar gui_filter_idle("gui_filter_idle", "0", CVAR_GUI | CVAR_INTEGER | CVAR_ARCHIVE, "Idle servers filter");
static kaCVar gui_filter_game("gui_filter_game", "0", CVAR_GUI | CVAR_INTEGER | CVAR_ARCHIVE, "Game filter");
static kaCVar gui_filter_mod("gui_filter_mod", "", CVAR_GUI | CVAR_ARCHIVE,
                             "Server browser mod filter; empty shows every mod");

namespace {

const char *const FAVORITES_FILE = "server_favorites.list";
const char *const FAVORITES_PENDING = "server_favorites.pending";
// Room for a full list: 256 lines of 127 characters plus a line feed come to exactly 32768 bytes.
const int FAVORITES_MAX_BYTES = 32768;
const int FAVORITE_LINE_MAX = 128;
const int DEFAULT_SERVER_PORT = 28004;
const int GAME_TYPE_ROWS = 12;
const int MAX_LISTED_CLIENTS = 32;

// Null means the key is missing, which IsFiltered treats differently from an empty value; InfoText
// is for callers that don't care.
const char *InfoValue(const kaDict &info, const char *key) {
	const kaKeyValue *kv = info.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : nullptr;
}

const char *InfoText(const kaDict &info, const char *key) {
	const char *value = InfoValue(info, key);
	return value != nullptr ? value : "";
}

// A flag of the info: set when it reads as a non-zero decimal integer.
int InfoFlag(const kaDict &info, const char *key) {
	return std::atoi(InfoText(info, key)) != 0 ? 1 : 0;
}

// Compares instead of subtracting, so extreme values can't overflow.
int Order(int a, int b) {
	return a < b ? -1 : (a > b ? 1 : 0);
}

// Favourite lines in their canonical form, in file order, at most MAX_FAVORITES.
void ParseFavorites(const char *data, int length, kaList<kaStr> &out) {
	int pos = 0;
	while (pos < length && out.Num() < kaServerScan::MAX_FAVORITES) {
		char line[FAVORITE_LINE_MAX + 1];
		int lineLength = 0;
		bool usable = true;
		for (; pos < length && data[pos] != '\n'; pos++) {
			const char c = data[pos];
			if (c == '\r') {
				continue;
			}
			if (c == '\0') {
				usable = false;
			}
			// Bytes past the limit are dropped, but the loop still runs to the line feed, so the
			// tail of a long line isn't read as another favourite. A line that fills all 128
			// places is rejected below; 127 is the longest accepted.
			if (lineLength < FAVORITE_LINE_MAX) {
				line[lineLength++] = c;
			}
		}
		pos++; // past the line feed
		line[lineLength] = '\0';
		if (!usable || lineLength < 1 || lineLength >= FAVORITE_LINE_MAX) {
			continue;
		}
		kaStr text = line;
		if (text.Icmpn("localhost:", 10) == 0) {
			text = kaStr("127.0.0.1:") + text.Right(text.Length() - 10);
		}
		netadr_t address;
		if (!Sys_StringToNetAdr(text.c_str(), &address, false)) {
			continue;
		}
		if (address.type != NA_LOOPBACK && address.type != NA_IP && address.type != NA_IP6) {
			continue;
		}
		if (address.port == 0) {
			address.port = DEFAULT_SERVER_PORT;
		}
		// Duplicates are found on the canonical text, after the default port is filled in: an
		// address without a port and the same one with 28004 make one entry.
		const kaStr canonical = kaServerScan::CanonicalAddress(address);
		if (out.FindIndex(canonical) < 0) {
			out.Append(canonical);
		}
	}
}

} // namespace

// ---- filters ----

bool kaServerScan::IsFiltered(const networkServer_t &server) const {
	// True means hidden. Nicknames have 32 slots, so a server claiming more clients than that is
	// never listed.
	if (server.clients > MAX_LISTED_CLIENTS) {
		return true;
	}
	const kaDict &info = server.serverInfo;

	const int password = gui_filter_password.GetInteger();
	// Mode 1 hides open servers and mode 2 protected ones. Only the first character counts: "0" is
	// open, anything else protected. A server that doesn't send the key passes both modes.
	if (const char *usePass = InfoValue(info, "si_usePass")) {
		const bool open = usePass[0] == '0';
		if ((password == 1 && open) || (password == 2 && !open)) {
			return true;
		}
	}

	const int players = gui_filter_players.GetInteger();
	// The two bits are independent, so 3 hides full and empty servers alike. A missing or zero
	// maximum never counts as full; 16 clients of 16 does.
	if ((players & 1) != 0) {
		const char *maxText = InfoValue(info, "si_maxPlayers");
		const int maxPlayers = maxText != nullptr ? std::atoi(maxText) : 0;
		if (maxPlayers > 0 && server.clients >= maxPlayers) {
			return true;
		}
	}
	if ((players & 2) != 0 && server.clients <= 0) {
		return true;
	}

	const int gameType = gui_filter_gameType.GetInteger();
	if (gameType != 0) {
		// A cvar value outside the table has no row and hides every server until
		// StepGameTypeFilter or ClearFilters resets it.
		const char *wanted = GameTypeRow(gameType, nullptr);
		const char *type = InfoValue(info, "si_gameType");
		if (wanted == nullptr || type == nullptr || kaStr::Icmp(type, wanted) != 0) {
			return true;
		}
	}

	if (gui_filter_idle.GetInteger() == 0 && kaStr::Icmp(InfoText(info, "si_idleServer"), "1") == 0) {
		return true;
	}

	const char *mod = gui_filter_mod.GetString();
	if (mod[0] != '\0' && ServerBrowserMod(InfoValue(info, "fs_game")).Icmp(mod) != 0) {
		return true;
	}

	// This test has to stay last, because a matching name returns false at once and would skip any
	// filter placed after it. A server with no clients can't match and is hidden during a search.
	if (playerSearch.Length() > 0) {
		const int count = std::min(std::max(server.clients, 0), MAX_LISTED_CLIENTS);
		for (int i = 0; i < count; i++) {
			char raw[sizeof(server.nickname[i]) + 1];
			kaStr::Copynz(raw, server.nickname[i], sizeof(server.nickname[i]));
			kaStr name = ServerBrowserText(raw, 31);
			name.RemoveColors();
			if (name.Find(playerSearch.c_str(), false) >= 0) {
				return false;
			}
		}
		return true;
	}
	return false;
}

bool kaServerScan::IsFilterSet(browserFilter_t filter) const {
	switch (filter) {
	case BROWSER_FILTER_FULL:
		return (gui_filter_players.GetInteger() & 1) != 0;
	case BROWSER_FILTER_EMPTY:
		return (gui_filter_players.GetInteger() & 2) != 0;
	case BROWSER_FILTER_PASSWORD:
		return gui_filter_password.GetInteger() == 2;
	}
	return false;
}

void kaServerScan::ToggleFilter(browserFilter_t filter) {
	switch (filter) {
	case BROWSER_FILTER_PASSWORD:
		// Mode 1, which hides open servers, has no toggle of its own: IsFilterSet reports it as
		// off and a toggle turns it into 2.
		gui_filter_password.SetInteger(gui_filter_password.GetInteger() == 2 ? 0 : 2);
		break;
	case BROWSER_FILTER_FULL:
	case BROWSER_FILTER_EMPTY: {
		const int bit = filter == BROWSER_FILTER_FULL ? 1 : 2;
		// The mask drops stray bits of a hand-set cvar, then the XOR flips one filter and keeps
		// the other: 1 with the empty filter toggled gives 3, and toggled again gives 1.
		gui_filter_players.SetInteger((gui_filter_players.GetInteger() & 3) ^ bit);
		break;
	}
	}
	ApplyFilter();
}

void kaServerScan::PublishModFilter(const char *choice) {
	if (gui == nullptr) {
		return;
	}
	if (choice == nullptr || choice[0] == '\0') {
		gui->SetStateString("filterMod", ServerBrowserLocalized("#str_41502"));
	} else {
		gui->SetStateString("filterMod", ServerBrowserText(choice, 64).c_str());
	}
}

// The idle filter and the sort order are left as they are. The cvars and the search change first,
// so one ApplyFilter covers them all.
void kaServerScan::ClearFilters() {
	gui_filter_players.SetInteger(0);
	gui_filter_password.SetInteger(0);
	gui_filter_gameType.SetInteger(0);
	gui_filter_mod.SetString("");
	playerSearch = "";
	PublishModFilter("");
	ApplyFilter();
}

int kaServerScan::GetGameTypeFilter() const {
	return gui_filter_gameType.GetInteger();
}

// Only the sign of step matters. The 13 values (0 for no filter, then the 12 rows) wrap round:
// back from 0 gives (0 + 12) % 13 = 12, and forward from 12 gives 0. An out-of-range cvar counts
// as 0.
void kaServerScan::StepGameTypeFilter(int step) {
	const int values = GAME_TYPE_ROWS + 1;
	int value = gui_filter_gameType.GetInteger();
	if (value < 0 || value > GAME_TYPE_ROWS) {
		value = 0;
	}
	if (step < 0) {
		value = (value + values - 1) % values;
	} else if (step > 0) {
		value = (value + 1) % values;
	}
	gui_filter_gameType.SetInteger(value);
	ApplyFilter();
}

kaStr kaServerScan::GameTypeFilterName(int value) const {
	const char *label = nullptr;
	if (GameTypeRow(value, &label) == nullptr) {
		return kaStr();
	}
	return kaStr(ServerBrowserLocalized(label));
}

// The text gets the same cleaning and 31-byte cut as the nicknames in IsFiltered; otherwise a
// pasted coloured name would not match. An empty result switches the search off.
void kaServerScan::SetPlayerSearch(const char *text) {
	kaStr search = ServerBrowserText(text, 31);
	search.RemoveColors();
	search.StripLeading(' ');
	search.StripTrailing(' ');
	if (search.Cmp(playerSearch.c_str()) != 0) {
		playerSearch = search;
		ApplyFilter();
	}
}

// Steps through the mods the listed servers run. The empty choice, meaning every mod, and
// "basevlq" are there even with no servers, so the list has at least two entries.
void kaServerScan::UpdateFilterByMod(int step) {
	kaList<kaStr> choices;
	choices.Append(kaStr());
	choices.Append(kaStr("basevlq"));
	for (int i = 0; i < servers.Num(); i++) {
		const char *game = InfoValue(servers[i].serverInfo, "fs_game");
		if (game == nullptr || game[0] == '\0') {
			continue;
		}
		const kaStr mod = ServerBrowserMod(game);
		if (mod.Length() > 0 && choices.FindIndex(mod) < 0) {
			choices.Append(mod);
		}
	}
	std::sort(choices.begin(), choices.end(), [](const kaStr &a, const kaStr &b) { return a.Icmp(b.c_str()) < 0; });

	const char *filter = gui_filter_mod.GetString();
	const kaStr current = filter[0] != '\0' ? ServerBrowserMod(filter) : kaStr();
	const int count = choices.Num();
	const int found = choices.FindIndex(current);
	int chosen;
	if (found >= 0) {
		// With three choices, a step forward from the last gives (2 + 1) % 3 = 0, the empty
		// choice, which sorts first.
		chosen = step > 0 ? (found + 1) % count : (step < 0 ? (found + count - 1) % count : found);
	} else if (step > 0) {
		chosen = 1 % count;
	} else if (step < 0) {
		chosen = count - 1;
	} else {
		// Step 0 keeps a filter that no listed server matches. GUIInit relies on this: the
		// archived mod would otherwise be lost when the browser opens before any server has
		// answered.
		chosen = choices.Append(current);
	}
	const kaStr choice = choices[chosen];
	gui_filter_mod.SetString(choice.c_str());
	PublishModFilter(choice.c_str());
	ApplyFilter();
}

// ---- sorting ----

int kaServerScan::Cmp(int a, int b) const {
	if (a < 0 || b < 0 || a >= servers.Num() || b >= servers.Num()) {
		return 0;
	}
	const networkServer_t &sa = servers[a];
	const networkServer_t &sb = servers[b];
	const kaDict &ia = sa.serverInfo;
	const kaDict &ib = sb.serverInfo;
	switch (sortKey) {
	case SORT_PING:
		return Order(sa.ping, sb.ping);
	case SORT_SERVERNAME:
		// Names are compared as displayed, so colour escapes don't affect the order.
		return ServerBrowserText(InfoValue(ia, "si_name"), 96).Icmp(ServerBrowserText(InfoValue(ib, "si_name"), 96));
	case SORT_PLAYERS:
		return Order(sa.clients, sb.clients);
	case SORT_GAMETYPE:
		return kaStr::Icmp(InfoText(ia, "si_gameType"), InfoText(ib, "si_gameType"));
	case SORT_MAP:
		return kaStr::Icmp(InfoText(ia, "si_mapName"), InfoText(ib, "si_mapName"));
	case SORT_MOD:
		return kaStr::Icmp(InfoText(ia, "fs_game"), InfoText(ib, "fs_game"));
	case SORT_FAVORITE:
		// Here and in the flag keys below, b comes before a on purpose: servers with the flag set
		// sort first. If only a is a favourite, Order(0, 1) gives -1.
		return Order(IsFavoriteServer(b) ? 1 : 0, IsFavoriteServer(a) ? 1 : 0);
	case SORT_PASSWORD:
		return Order(InfoFlag(ib, "si_usePass"), InfoFlag(ia, "si_usePass"));
	case SORT_DEDICATED:
		return Order(InfoFlag(ib, "net_serverDedicated"), InfoFlag(ia, "net_serverDedicated"));
	case SORT_PUNKBUSTER:
		return Order(InfoFlag(ib, "sv_punkbuster"), InfoFlag(ia, "sv_punkbuster"));
	case SORT_REPEATER:
		return Order(InfoFlag(ib, "si_repeater"), InfoFlag(ia, "si_repeater"));
	case SORT_ARRIVAL:
		return Order(a, b);
	}
	return 0;
}

// Always sorts ascending; sortAscending is applied only when the list is read.
void kaServerScan::SortIndex() {
	std::sort(sortedIndex.begin(), sortedIndex.end(), [this](int a, int b) { return Cmp(a, b) < 0; });
}

void kaServerScan::SetSorting(serverSort_t key) {
	if (key == sortKey) {
		// The list is already in this key's order: showing it from the other end reverses it.
		sortAscending = !sortAscending;
	} else {
		sortKey = key;
		sortAscending = true;
		SortIndex();
	}
	ApplyFilter();
}

void kaServerScan::ResetSorting() {
	sortKey = SORT_ARRIVAL;
	sortAscending = true;
	SortIndex();
	ApplyFilter();
}

// Row n of the result is row n of the GUI list, since ApplyFilter walks and filters the same way.
// GUIUpdateHover depends on that, so change both together.
void kaServerScan::VisibleServers(kaList<int> &list) const {
	list.Clear();
	const int count = sortedIndex.Num();
	for (int n = 0; n < count; n++) {
		const int index = sortedIndex[sortAscending ? n : count - 1 - n];
		if (index >= 0 && index < servers.Num() && !IsFiltered(servers[index])) {
			list.Append(index);
		}
	}
}

// ---- favourites ----

kaStr kaServerScan::CanonicalAddress(const netadr_t &address) {
	if (address.type == NA_LOOPBACK) {
		return kaStr(va("127.0.0.1:%u", static_cast<unsigned>(address.port)));
	}
	return kaStr(Sys_NetAdrToString(address));
}

void kaServerScan::LoadFavorites() {
	if (favoritesLoaded || fileSystem == nullptr) {
		return;
	}
	// Set before the file is opened, so a missing or unreadable file isn't tried again. Without a
	// file system the flag stays clear and a later call can still load.
	favoritesLoaded = true;
	kaFile *file = fileSystem->OpenFileReadFlags(FAVORITES_FILE, FSFLAG_SEARCH_DIRS | FSFLAG_PURE_NOREF);
	if (file == nullptr) {
		return;
	}
	const int length = file->Length();
	if (length >= 1 && length <= FAVORITES_MAX_BYTES) {
		char *data = new char[length];
		if (file->Read(data, length) == length) {
			ParseFavorites(data, length, favorites);
		}
		delete[] data;
	}
	fileSystem->CloseFile(file);
}

bool kaServerScan::IsFavorite(const netadr_t &address) const {
	return favorites.FindIndex(CanonicalAddress(address)) >= 0;
}

bool kaServerScan::IsFavoriteServer(int index) const {
	return index >= 0 && index < servers.Num() && IsFavorite(servers[index].adr);
}

bool kaServerScan::ToggleFavoriteServer(int index) {
	LoadFavorites();
	if (index < 0 || index >= servers.Num()) {
		return false;
	}
	// Works on a copy: favorites changes only once the file is saved, so a failed save leaves
	// memory as it was. The limit is checked only when adding, so a full list can still shrink.
	kaList<kaStr> changed = favorites;
	const kaStr canonical = CanonicalAddress(servers[index].adr);
	const int found = changed.FindIndex(canonical);
	if (found >= 0) {
		changed.RemoveIndex(found);
	} else if (changed.Num() >= MAX_FAVORITES) {
		common->Warning("Server favorites limit reached (%d)", MAX_FAVORITES);
		return false;
	} else {
		changed.Append(canonical);
	}

	kaStr text;
	for (int i = 0; i < changed.Num(); i++) {
		text += changed[i];
		text += '\n';
	}
	// The list is staged whole and swapped in, so a failed write never leaves half a file.
	bool saved = false;
	if (fileSystem != nullptr) {
		if (kaFile *file = fileSystem->OpenFileWrite(FAVORITES_PENDING, "fs_savepath")) {
			const bool written = file->Write(text.c_str(), text.Length()) == text.Length();
			// The file must be closed before it is promoted, so that all its data has been handed
			// over.
			fileSystem->CloseFile(file);
			saved = written && fileSystem->PromoteFile(FAVORITES_PENDING, FAVORITES_FILE, "fs_savepath");
		}
		if (!saved) {
			fileSystem->RemoveFile(FAVORITES_PENDING, "fs_savepath");
		}
	}
	if (!saved) {
		common->Warning("Could not save server favorites");
		return false;
	}
	favorites = changed;
	// The order may depend on the favourites, so the index is sorted again before the rows are
	// rebuilt.
	SortIndex();
	ApplyFilter();
	return true;
}

void kaServerScan::ToggleFavorite() {
	LoadFavorites();
	kaStr address;
	// The address is not used; the call only confirms that a visible server is selected.
	if (GetSelectedAddress(address) && listGUI != nullptr) {
		ToggleFavoriteServer(listGUI->GetSelection(nullptr, 0, 0));
	}
}

void kaServerScan::AddFavoriteServers() {
	LoadFavorites();
	for (int i = 0; i < favorites.Num(); i++) {
		AddServer(i, favorites[i].c_str());
	}
}
