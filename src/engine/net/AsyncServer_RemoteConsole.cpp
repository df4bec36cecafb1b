/*
 * Remote-console requests are left unread and unanswered here; the permission checks return false
 * and RconRateSlot returns -1. The one method with an effect is ClearRconSecurityState, which
 * wipes the console state kept in the server object.
 */
#include "engine/net/AsyncServer.h"

#include "lib/BitMsg.h"
#include "lib/crypto/Crypto.h"

void kaAsyncServer::ProcessRemoteConsoleMessage(const netadr_t, const kaBitMsg &) {}

void kaAsyncServer::ProcessRemoteConsole2ChallengeMessage(const netadr_t, const kaBitMsg &) {}

void kaAsyncServer::ProcessRemoteConsole2Message(const netadr_t, const kaBitMsg &) {}

void kaAsyncServer::ExecuteRemoteConsoleCommand(const netadr_t, const char *, bool) {}

void kaAsyncServer::RemoteConsoleOutput(const char *) {}

void kaAsyncServer::RConRedirect(const char *) {}

bool kaAsyncServer::RefreshRcon2Verifier() {
	return false;
}

void kaAsyncServer::SendRemoteConsole2Complete(const netadr_t, const uint8_t[16], const uint8_t[16]) {}

int kaAsyncServer::RconRateSlot(const netadr_t, bool) {
	return -1;
}

bool kaAsyncServer::AllowRconChallenge(const netadr_t) {
	return false;
}

bool kaAsyncServer::AllowRconProofAttempt(const netadr_t) {
	return false;
}

void kaAsyncServer::RecordRconFailure(const netadr_t) {}

bool kaAsyncServer::RconLimitIsPenalised(int) const {
	return false;
}

void kaAsyncServer::ClearRconSecurityState(bool alsoRateSlots) {
	kaCrypto::SecureZero(rcon2Salt, sizeof(rcon2Salt));
	kaCrypto::SecureZero(rcon2Verifier, sizeof(rcon2Verifier));
	kaCrypto::SecureZero(rcon2Challenges, sizeof(rcon2Challenges));
	// The rate slots outlive a plain clear; they are wiped when the caller asks for it.
	if (alsoRateSlots) {
		kaCrypto::SecureZero(rconRateSlots, sizeof(rconRateSlots));
	}
	// Both flags must fall together with the bytes above, or zeroed memory would still be marked
	// as a usable verifier.
	rcon2VerifierReady = false;
	rcon2VerifierValid = false;
	rconAddress = netadr_t();
	noRconOutput = false;
	rconCommandExecuted = false;
}
