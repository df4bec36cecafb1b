/*
 * Information requests, heartbeats and statistics updates have no effect here, and
 * AsyncServer_WriteFittedDict returns 0 without touching the message.
 */
#include "engine/net/AsyncServer.h"

#include "lib/BitMsg.h"

int AsyncServer_WriteFittedDict(kaBitMsg &, const char *const *, int, bool, int) {
	return 0;
}

void kaAsyncServer::ProcessGetInfoMessage(const netadr_t, const kaBitMsg &) {}

void kaAsyncServer::MasterHeartbeat(bool) {}

void kaAsyncServer::PrintLocalServerInfo() {}

void kaAsyncServer::UpdateAsyncStatsAvg() {}
