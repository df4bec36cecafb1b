// Pure lists on the client, download requests and offers, and the pak downloads.

#include "engine/net/AsyncClient.h"

#include "lib/BitMsg.h"

bool kaAsyncClient::ValidatePureServerChecksums(const netadr_t, const kaBitMsg &) {
	return false;
}

void kaAsyncClient::ProcessPureMessage(const netadr_t, const kaBitMsg &) {}

void kaAsyncClient::ProcessReliableMessagePure(const kaBitMsg &) {}

int kaAsyncClient::GetDownloadRequest(const int *, int, int) {
	return -1;
}

void kaAsyncClient::ProcessDownloadInfoMessage(const netadr_t, const kaBitMsg &) {}

void kaAsyncClient::HandleDownloads() {}
