// The server browser's scan: the addresses to query, the pacing of "getInfo" queries, the answers
// and the end of a scan.

#include "engine/net/ServerScan.h"

kaServerScan::kaServerScan()
    : scanState(IDLE), incoming(false), incomingUsesTimeout(false), incomingDeadline(0), lanPingTime(-1),
      nextQuery(0), gui(nullptr), listGUI(nullptr), sortKey(SORT_PING), sortAscending(true), favoritesLoaded(false),
      retryTime(0), challenge(0), revision(0), loadFraction(0.0f), scannedCount(-1), hoverOverride(-1),
      lastHovered(-2), lastHoverRevision(-1) {
	servers.SetGrowthStep(16);
	netServers.SetGrowthStep(16);
	LocalClear();
}

// ---- stubs until the scan lands: answers are only collected ----

void kaServerScan::AddServer(int, const char *) {}
void kaServerScan::StartServers(bool) {}
void kaServerScan::EndServers() {}
void kaServerScan::EmitGetInfo(const netadr_t &) {}
void kaServerScan::SetupLANScan() {}
void kaServerScan::NetScan() {}
void kaServerScan::RunFrame() {}

int kaServerScan::InfoResponse(networkServer_t &server) {
	return servers.Num() >= MAX_SERVERS ? -1 : servers.Append(server);
}

void kaServerScan::LocalClear() {
	revision++;
}

void kaServerScan::Clear() {
	LocalClear();
	servers.Clear();
}

void kaServerScan::Shutdown() {
	servers.Clear();
}

bool kaServerScan::GetBestPing(networkServer_t &) {
	return false;
}

void kaServerScan::SendQuery() {}
