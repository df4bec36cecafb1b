// The remote console's client side: the rcon2 exchange, in which the password never travels, and
// the legacy plain-text request only when the user turns it on.

#include "engine/net/AsyncClient.h"

#include "engine/framework/Common.h"
#include "lib/BitMsg.h"

// ---- stubs until the remote console client lands ----

void kaAsyncClient::RemoteConsole(const char *) {
	common->Printf("rcon: the remote console client is not available in this build\n");
}

void kaAsyncClient::UpdateRemoteConsoleRequest() {}

void kaAsyncClient::ProcessRemoteConsole2ChallengeResponse(const netadr_t, const kaBitMsg &) {}

void kaAsyncClient::ProcessRemoteConsole2Complete(const netadr_t, const kaBitMsg &) {}

void kaAsyncClient::SendRemoteConsole2Challenge() {}

void kaAsyncClient::SendRemoteConsole2Proof() {}

void kaAsyncClient::AnswerRconVerify(bool) {}

void kaAsyncClient::ClearRemoteConsoleRequest() {}

bool kaAsyncClient::IsRemoteConsolePeer(const netadr_t &) const {
	return false;
}

bool kaAsyncClient::IsRconVerifyTarget(const netadr_t &) const {
	return false;
}
