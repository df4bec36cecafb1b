// The server browser's scan: the addresses to query, the pacing of "getInfo" queries, the answers
// and the end of a scan.

#include "engine/net/browser/ServerScan.h"

#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/decls/DeclEntityDef.h"
#include "engine/decls/DeclManager.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/client/AsyncClient.h"
#include "lib/Lib.h"
#include "lib/dict/LangDict.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace {

// Silent servers are given up after this long, so one dead address never stalls a scan.
constexpr int QUERY_TIMEOUT_MSEC = 999;
// A LAN scan has no list of pending queries to empty, so elapsed time alone ends it.
constexpr int LAN_SCAN_MSEC = 999;
constexpr int PORT_WAIT_MSEC = 1000;
// How long a new list waits for its first address, and for more after each one.
constexpr int FIRST_ADDRESS_WAIT_MSEC = 10000;
constexpr int NEXT_ADDRESS_WAIT_MSEC = 1500;

int Now() {
	return kaAsyncClient::milliseconds();
}

// The port counts as well, so two servers on one host remain two entries.
bool ScanSameHostAndPort(const netadr_t &a, const netadr_t &b) {
	return a.port == b.port && Sys_CompareNetAdrBase(a, b);
}

} // namespace

kaServerScan::kaServerScan()
    : scanState(IDLE), incoming(false), incomingUsesTimeout(false), incomingDeadline(0), lanPingTime(-1),
      nextQuery(0), gui(nullptr), listGUI(nullptr), sortKey(SORT_PING), sortAscending(true), favoritesLoaded(false),
      retryTime(0), challenge(0), revision(0), loadFraction(0.0f), scannedCount(-1), hoverOverride(-1),
      lastHovered(-2), lastHoverRevision(-1) {
	servers.SetGrowthStep(16);
	netServers.SetGrowthStep(16);
	// Runs after the initialisers because it tests listGUI, which must already be null here.
	LocalClear();
}

void kaServerScan::AddServer(int id, const char *text) {
	if (netServers.Num() >= MAX_SERVERS) {
		return;
	}
	incoming = true;
	// Set before the text is parsed, so even an unreadable or duplicate address extends the wait
	// for more. A full list returns earlier and leaves the deadline alone.
	incomingDeadline = Now() + NEXT_ADDRESS_WAIT_MSEC;

	inServer_t entry;
	if (text == nullptr || !Sys_StringToNetAdr(text, &entry.adr, false)) {
		common->DPrintf("kaServerScan::AddServer: failed to parse server %s\n", text != nullptr ? text : "");
		return;
	}
	// The default port is filled in before the duplicate search, so an address given with and
	// without that port is recognised as one server.
	if (entry.adr.port == 0) {
		entry.adr.port = ASYNC_CLIENT_DEFAULT_SERVER_PORT;
	}
	for (int i = 0; i < netServers.Num(); i++) {
		if (ScanSameHostAndPort(netServers[i].adr, entry.adr)) {
			return;
		}
	}
	entry.id = id;
	entry.time = 0;
	netServers.Append(entry);
}

void kaServerScan::StartServers(bool timeout) {
	incoming = true;
	// Without the timeout, a net scan stays open until EndServers or a clear says that no more
	// addresses will come.
	incomingUsesTimeout = timeout;
	incomingDeadline = Now() + FIRST_ADDRESS_WAIT_MSEC;
}

void kaServerScan::EndServers() {
	incoming = false;
	SortIndex();
	ApplyFilter();
}

void kaServerScan::EmitGetInfo(const netadr_t &address) {
	kaAsyncNetwork::client.GetServerInfo(address);
}

void kaServerScan::SetupLANScan() {
	LocalClear();
	servers.Clear();
	GUIUpdateSelected();
	// A new number for each scan lets InfoResponse refuse answers to an earlier one.
	challenge++;
	// Must follow LocalClear, which sets the state to IDLE and lanPingTime to -1.
	scanState = LAN_SCAN;
	lanPingTime = Now();
	UpdateBrowserStatus();
	common->DPrintf("SetupLANScan with challenge %d\n", challenge);
}

void kaServerScan::NetScan() {
	kaAsyncClient &client = kaAsyncNetwork::client;
	if (client.clientPort.GetPort() == 0) {
		// A freshly opened port is given a moment before the burst of queries goes out.
		client.InitPort();
		// RunFrame calls NetScan again once the wait is over; no query has gone out yet and the
		// address list is kept.
		scanState = WAIT_ON_INIT;
		retryTime = Now() + PORT_WAIT_MSEC;
		lastServerName.Empty();
		scannedCount = -1;
		UpdateBrowserStatus();
		return;
	}
	client.InitPort();
	challenge++;
	revision++;
	scanState = NET_SCAN;
	// The addresses stay: a refresh queries the same servers again.
	servers.Clear();
	sortedIndex.Clear();
	pendingQueries.Clear();
	nextQuery = 0;
	if (listGUI != nullptr) {
		listGUI->Clear();
		listGUI->SetSelection(-1);
	}
	GUIUpdateSelected();
	lastServerName.Empty();
	scannedCount = -1;
	UpdateBrowserStatus();
	common->DPrintf("NetScan with challenge %d\n", challenge);

	// Sends the first batch at once. RunFrame sends the rest as answers or timeouts free places.
	while (nextQuery < netServers.Num() && nextQuery < MAX_PENDING_QUERIES) {
		SendQuery();
	}
}

// The caller must have checked that nextQuery is below netServers.Num(). The entry's time serves
// both the timeout and the ping, and the pending list maps the address text to the entry's index.
void kaServerScan::SendQuery() {
	inServer_t &entry = netServers[nextQuery];
	EmitGetInfo(entry.adr);
	entry.time = Now();
	pendingQueries.Set(Sys_NetAdrToString(entry.adr), va("%d", nextQuery));
	nextQuery++;
}

// The count means different things: a LAN scan passes the servers that answered, a net scan the
// queries it sent.
void kaServerScan::FinishScan(int found) {
	incoming = false;
	scanState = IDLE;
	scannedCount = found;
	SortIndex();
	ApplyFilter();
}

void kaServerScan::RunFrame() {
	const int now = Now();
	switch (scanState) {
	case IDLE:
		return;
	case WAIT_ON_INIT:
		if (now - retryTime >= 0) {
			// NetScan sets the state itself, and goes back to WAIT_ON_INIT for another second if
			// the port is still zero.
			scanState = IDLE;
			NetScan();
		} else {
			UpdateLoadProgress();
		}
		return;
	case LAN_SCAN:
		if (now - lanPingTime > LAN_SCAN_MSEC) {
			common->Printf("Scanned for servers on the LAN\n");
			FinishScan(servers.Num());
		} else {
			UpdateLoadProgress();
		}
		return;
	case NET_SCAN:
		break;
	}

	// Keys are gathered first and deleted afterwards, since deleting during the walk would disturb
	// the indices it uses.
	kaList<kaStr> expired;
	for (int i = 0; i < pendingQueries.GetNumKeyVals(); i++) {
		const kaKeyValue *pending = pendingQueries.GetKeyVal(i);
		const int index = atoi(pending->Value().c_str());
		// A query sent at 5000 is still pending at 5999 and expires at 6000. An index outside the
		// address list expires at once, as it has no send time to check.
		if (index < 0 || index >= netServers.Num() || now - netServers[index].time > QUERY_TIMEOUT_MSEC) {
			expired.Append(pending->Key());
		}
	}
	for (int i = 0; i < expired.Num(); i++) {
		common->DPrintf("timeout %s\n", expired[i].c_str());
		pendingQueries.Delete(expired[i].c_str());
	}

	while (nextQuery < netServers.Num() && pendingQueries.GetNumKeyVals() < MAX_PENDING_QUERIES) {
		SendQuery();
	}

	// The scan ends when each address has been queried, no query is pending and no more addresses
	// are expected. With the timeout in use, an address added at 20000 sets the deadline to 21500,
	// so the end can come from 21501 on.
	if (nextQuery >= netServers.Num() && pendingQueries.GetNumKeyVals() == 0 &&
	    (!incoming || (incomingUsesTimeout && now - incomingDeadline > 0))) {
		common->Printf("Scanned %d servers.\n", nextQuery);
		FinishScan(nextQuery);
	}
	UpdateBrowserStatus();
}

int kaServerScan::InfoResponse(networkServer_t &server) {
	if ((scanState != LAN_SCAN && scanState != NET_SCAN) || server.clients > MAX_PENDING_QUERIES ||
	    servers.Num() >= MAX_SERVERS) {
		return -1;
	}
	const kaStr address = Sys_NetAdrToString(server.adr);
	// Checked before the pending entry is touched, so a late answer from an earlier scan does not
	// use up the current query.
	if (server.challenge != challenge) {
		common->DPrintf("kaServerScan::InfoResponse - ignoring response from %s, wrong challenge %d.", address.c_str(),
		                server.challenge);
		return 0;
	}
	const int now = Now();
	if (scanState == NET_SCAN) {
		const kaKeyValue *pending = pendingQueries.FindKey(address.c_str());
		const int index = pending != nullptr ? atoi(pending->Value().c_str()) : -1;
		if (index < 0 || index >= netServers.Num()) {
			common->DPrintf("kaServerScan::InfoResponse NET_SCAN: reply from unknown %s\n", address.c_str());
			return 0;
		}
		// Removing the entry frees a place for the next query, and makes a second answer from this
		// address count as unknown.
		pendingQueries.Delete(address.c_str());
		server.ping = now - netServers[index].time;
		server.id = netServers[index].id;
	} else {
		// LAN answers share one start time, as there is no send time for each server.
		server.ping = now - lanPingTime;
		server.id = 0;
		for (int i = 0; i < servers.Num(); i++) {
			if (ScanSameHostAndPort(servers[i].adr, server.adr)) {
				common->DPrintf("kaServerScan::InfoResponse LAN_SCAN: duplicate server %s\n", address.c_str());
				return 1;
			}
		}
	}

	const kaKeyValue *map = server.serverInfo.FindKey("si_map");
	const char *mapPath = map != nullptr ? map->Value().c_str() : "";
	kaStr mapName = mapPath;
	// The raw path stays as the name unless the path is accepted, declarations are available and a
	// map declaration is found.
	if (ServerBrowserMapPath(mapPath) && declManager != nullptr) {
		const kaDeclEntityDef *mapDef =
		    dynamic_cast<const kaDeclEntityDef *>(declManager->FindType(DECL_MAPDEF, mapPath, false));
		if (mapDef != nullptr) {
			const kaKeyValue *name = mapDef->dict.FindKey("name");
			mapName = ServerBrowserLocalized(name != nullptr && !name->Value().IsEmpty() ? name->Value().c_str() : mapPath);
		}
	}
	// Set before the append below, so the stored entry carries the display name.
	server.serverInfo.Set("si_mapName", mapName.c_str());

	const kaKeyValue *name = server.serverInfo.FindKey("si_name");
	lastServerName = ServerBrowserText(name != nullptr ? name->Value().c_str() : "", 96);
	if (lastServerName.IsEmpty()) {
		lastServerName = address;
	}

	const int index = servers.Append(server);
	// The new index has to be in sortedIndex before SortIndex and ApplyFilter run, or the server
	// would be left out of both.
	sortedIndex.Append(index);
	SortIndex();
	ApplyFilter();
	return index;
}

// Drops the addresses, queries and rows but not the answers in servers; callers that want those
// gone clear them separately, as Clear and SetupLANScan do.
void kaServerScan::LocalClear() {
	revision++;
	scanState = IDLE;
	incoming = false;
	incomingUsesTimeout = false;
	lanPingTime = -1;
	pendingQueries.Clear();
	netServers.Clear();
	nextQuery = 0;
	if (listGUI != nullptr && listGUI->IsConfigured()) {
		listGUI->Clear();
		listGUI->SetSelection(-1);
		if (gui != nullptr) {
			gui->SetStateInt("serverList_selid_0", -1);
		}
	}
	sortedIndex.Clear();
	lastServerName.Empty();
	scannedCount = -1;
	SetLoadProgress("", 0.0f);
}

void kaServerScan::Clear() {
	LocalClear();
	servers.Clear();
}

void kaServerScan::Shutdown() {
	gui = nullptr;
	if (listGUI != nullptr) {
		// The list is detached from its GUI before it is freed, and the pointer is then nulled so
		// a second Shutdown does nothing.
		listGUI->Config(nullptr, "");
		if (uiManager != nullptr) {
			uiManager->FreeListGUI(listGUI);
		}
		listGUI = nullptr;
	}
}

bool kaServerScan::GetBestPing(networkServer_t &server) {
	int best = -1;
	for (int i = 0; i < servers.Num(); i++) {
		// The test for no choice yet comes first, so servers[-1] is not read. The strict
		// comparison keeps the earlier server on a tie: pings 40, 25, 25 choose index 1.
		if (best < 0 || servers[i].ping < servers[best].ping) {
			best = i;
		}
	}
	if (best < 0) {
		// With no answers the caller's server is left unchanged.
		return false;
	}
	server = servers[best];
	return true;
}
