// The client's server lists: the master's internet list, the local network scan and info
// requests to one server.

#include "engine/net/AsyncClient.h"

#include "engine/framework/Common.h"
#include "lib/BitMsg.h"

// ---- stubs until the server lists land ----

void kaAsyncClient::GetNETServers() {}

void kaAsyncClient::GetLANServers() {}

void kaAsyncClient::GetServerInfo(const netadr_t &) {}

void kaAsyncClient::GetServerInfo(const char *) {
	common->Printf("no server found\n");
}

void kaAsyncClient::ListServers() {}

void kaAsyncClient::ProcessServersListMessage(const netadr_t, const kaBitMsg &) {}

void kaAsyncClient::ProcessServersListExtMessage(const netadr_t, const kaBitMsg &) {}
