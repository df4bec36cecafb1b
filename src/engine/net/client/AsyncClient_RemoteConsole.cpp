// The remote console's client side: the rcon2 exchange, in which the password never travels, and
// the legacy plain-text request only when the user turns it on.

#include "engine/net/client/AsyncClient.h"

#include <cstring>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/Rcon2.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/strings/Str.h"
#include "lib/crypto/Crypto.h"

namespace {

// Counted without the terminator: a command of 1023 bytes is accepted and one of 1024 gets the
// usage text.
constexpr int MAX_RCON_COMMAND = 1023;
constexpr uint32_t REQUEST_LIFETIME_MSEC = 10000;
constexpr uint32_t VERIFY_LIFETIME_MSEC = 10000;
// Compared with <=, so a repeat goes out once 1000 ms have passed.
constexpr uint32_t RESEND_AFTER_MSEC = 999;
// Version, client nonce, server nonce, salt, iteration count, second server nonce and request
// hash: 101 bytes. The handler demands exactly this length, so a change to the packet must change
// this sum too.
constexpr int CHALLENGE_RESPONSE_BYTES = 1 + 16 + 16 + 16 + 4 + 16 + 32;
constexpr int COMPLETE_BYTES = 1 + 16 + 16;
constexpr int CHALLENGE_BUFFER_BYTES = 128;
constexpr int PROOF_BUFFER_BYTES = 16384;

// The port counts here, unlike in the channel's check in ProcessMessage: a reply from another port
// on the same host does not match.
bool RconSameHostAndPort(const netadr_t &a, const netadr_t &b) {
	return a.port == b.port && Sys_CompareNetAdrBase(a, b);
}

// Unsigned, so a clock that went back reads as a very long time.
uint32_t Elapsed(int now, int since) {
	// With since at 501 and now at 500 this gives 4294967295, beyond both lifetimes. A signed
	// counter that wraps from its highest to its lowest value still gives 1.
	return static_cast<uint32_t>(now) - static_cast<uint32_t>(since);
}

} // namespace

// Starts one request, either legacy (mode 1) or rcon2 (mode 2, then 3 once the challenge is
// answered). A return after InitPort has succeeded but before a target is recorded leaves
// targetUnset true, and UpdateRemoteConsoleRequest then answers a pending verification with false.
void kaAsyncClient::RemoteConsole(const char *command) {
	// Commands run between frames, and the first one may come before any frame has set realTime.
	const int now = milliseconds();
	// The verification is only bookkeeping beside the request: the command itself still goes to
	// the server like any other. Starting again overwrites a verification that is still pending.
	if (command != nullptr && kaStr::Icmp(command, "verifyRconPass") == 0) {
		rconVerify.pending = true;
		rconVerify.targetUnset = true;
		rconVerify.target = {};
		rconVerify.startTime = now;
	}
	if (!InitPort()) {
		// Without a port no frame would ever end the verification.
		AnswerRconVerify(false);
		return;
	}
	if (command == nullptr || command[0] == '\0' || strlen(command) > static_cast<size_t>(MAX_RCON_COMMAND)) {
		common->Printf("usage: rcon <command> (maximum %d bytes)\n", MAX_RCON_COMMAND);
		return;
	}

	netadr_t target = {};
	// While the client is active its own server wins over the configured remote console address.
	if (active) {
		target = serverAddress;
	} else if (!Sys_StringToNetAdr(net_clientRemoteConsoleAddress.GetString(), &target, true)) {
		common->Printf("Couldn't resolve remote console address \"%s\"\n", net_clientRemoteConsoleAddress.GetString());
		return;
	}
	if (target.port == 0) {
		target.port = ASYNC_CLIENT_DEFAULT_SERVER_PORT;
	}

	// There is one request slot. Emptying it first means that a failure further down leaves mode
	// 0, with nothing to resend or match.
	ClearRemoteConsoleRequest();

	const char *password = net_clientRemoteConsolePassword.GetString();
	if (password[0] == '\0') {
		common->Printf("Set net_clientRemoteConsolePassword before using rcon.\n");
		ClearRemoteConsoleRequest();
		return;
	}

	if (net_clientUseLegacyRcon.GetBool()) {
		uint8_t buffer[PROOF_BUFFER_BYTES];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		msg.WriteShort(-1);
		msg.WriteString("rcon");
		msg.WriteString(password);
		msg.WriteString(command);
		// Checked before mode is set, so an oversized request is not recorded. The buffer already
		// holds the password by now, hence the wipe on this path too.
		if (msg.IsOverflowed()) {
			common->Printf("rcon: the password and the command do not fit in one packet\n");
			kaRcon2::Wipe("packet", buffer, sizeof(buffer));
			return;
		}
		// Mode 1 has no handshake. The record is kept so that IsRemoteConsolePeer recognises the
		// server's replies until the request expires.
		rconRequest.mode = 1;
		rconRequest.peer = target;
		rconRequest.requestTime = now;
		rconRequest.lastSendTime = now;
		common->Warning("sending legacy rcon password as plaintext because net_clientUseLegacyRcon is enabled");
		// From here the verification waits for this address, and UpdateRemoteConsoleRequest gives
		// it its full lifetime instead of failing it at once.
		if (rconVerify.pending && rconVerify.targetUnset) {
			rconVerify.target = target;
			rconVerify.targetUnset = false;
		}
		kaRcon2::SendAndWipe(clientPort, target, msg, buffer, sizeof(buffer));
		return;
	}

	if (strlen(password) < static_cast<size_t>(kaRcon2::MIN_PASSWORD_BYTES)) {
		common->Printf("rcon2 requires a password of at least %u bytes.\n",
		               static_cast<unsigned>(kaRcon2::MIN_PASSWORD_BYTES));
		ClearRemoteConsoleRequest();
		return;
	}
	// Mode 2 means the challenge is out and its response is awaited. requestTime stays fixed for
	// the whole exchange, while lastSendTime moves with each resend.
	rconRequest.mode = 2;
	rconRequest.peer = target;
	rconRequest.requestTime = now;
	rconRequest.lastSendTime = now;
	kaStr::Copynz(rconRequest.command, command, sizeof(rconRequest.command));
	// The nonce ties the server's answers to this request, so without a secure random source the
	// request is dropped rather than sent with a weaker one.
	if (secureRandom == nullptr || !secureRandom(rconRequest.clientNonce, sizeof(rconRequest.clientNonce))) {
		common->Warning("OS secure random unavailable; rcon2 request cancelled");
		ClearRemoteConsoleRequest();
		return;
	}
	// The challenge carries this hash in place of the command, and the server must echo it before
	// the command is sent.
	kaRcon2::HashRequest(rconRequest.command, rconRequest.requestHash);
	if (rconVerify.pending && rconVerify.targetUnset) {
		rconVerify.target = target;
		rconVerify.targetUnset = false;
	}
	SendRemoteConsole2Challenge();
	// The send stamps realTime, which may lag this command's clock.
	rconRequest.lastSendTime = now;
}

// Drives both timers from realTime: the verification's deadline, and the request's expiry and
// resends. The two are independent, so a verification can outlive the request that began it.
void kaAsyncClient::UpdateRemoteConsoleRequest() {
	if (rconVerify.pending &&
	    (rconVerify.targetUnset || Elapsed(realTime, rconVerify.startTime) > VERIFY_LIFETIME_MSEC)) {
		AnswerRconVerify(false);
	}
	if (rconRequest.mode == 0) {
		return;
	}
	// Measured from the command, not from the last packet: moving on to the proof does not extend
	// the time, and resends stop here.
	if (Elapsed(realTime, rconRequest.requestTime) > REQUEST_LIFETIME_MSEC) {
		common->Printf("remote console request timed out\n");
		ClearRemoteConsoleRequest();
		return;
	}
	// The legacy path stores neither command nor password in rconRequest, so there is nothing to
	// send again.
	if (rconRequest.mode == 1 || Elapsed(realTime, rconRequest.lastSendTime) <= RESEND_AFTER_MSEC) {
		return;
	}
	// A resend repeats the stored nonce, hash or proof, so a late reply to an earlier copy still
	// matches.
	if (rconRequest.mode == 2) {
		SendRemoteConsole2Challenge();
	} else if (rconRequest.mode == 3) {
		SendRemoteConsole2Proof();
	}
}

// Checks the server's challenge, derives the verifier from the password and salt, and answers with
// a proof. Moving to mode 3 makes a second response, such as one caused by a resend, fall out at
// the first test.
void kaAsyncClient::ProcessRemoteConsole2ChallengeResponse(const netadr_t from, const kaBitMsg &msg) {
	// Packets that fail here are ignored and the request goes on. The length is tested before
	// ReadByte consumes the version, so it counts that byte.
	if (rconRequest.mode != 2 || !RconSameHostAndPort(from, rconRequest.peer) ||
	    msg.GetRemainingData() != CHALLENGE_RESPONSE_BYTES || msg.ReadByte() != kaRcon2::VERSION) {
		return;
	}
	uint8_t clientNonce[kaRcon2::NONCE_BYTES];
	uint8_t serverNonce[kaRcon2::NONCE_BYTES];
	uint8_t salt[kaRcon2::SALT_BYTES];
	uint8_t serverNonce2[kaRcon2::NONCE_BYTES];
	uint8_t requestHash[kaRcon2::HASH_BYTES];
	uint8_t verifier[kaRcon2::HASH_BYTES];
	// The derivation is skipped when an earlier check fails, so the array gets defined contents
	// first.
	kaCrypto::SecureZero(verifier, sizeof(verifier));
	msg.ReadData(clientNonce, sizeof(clientNonce));
	msg.ReadData(serverNonce, sizeof(serverNonce));
	msg.ReadData(salt, sizeof(salt));
	const int iterations = msg.ReadLong();
	msg.ReadData(serverNonce2, sizeof(serverNonce2));
	msg.ReadData(requestHash, sizeof(requestHash));

	// The cheap checks first: the derivation costs the full iteration count.
	const bool sameNonce = kaCrypto::ConstantTimeEquals(clientNonce, rconRequest.clientNonce, sizeof(clientNonce));
	const bool sameHash = kaCrypto::ConstantTimeEquals(requestHash, rconRequest.requestHash, sizeof(requestHash));
	// The iteration count must equal the client's own constant, so the server cannot choose the
	// cost. DeriveVerifier stands last in the && chain and runs only when the other checks hold.
	// It reads the password cvar anew, so a change made since the challenge takes effect.
	const bool accepted = !msg.IsReadOverflowed() && iterations == kaRcon2::ITERATIONS && sameNonce && sameHash &&
	                      kaRcon2::DeriveVerifier(net_clientRemoteConsolePassword.GetString(), salt, verifier);
	if (accepted) {
		// Kept because the proof packet and the completion check both need it. The second server
		// nonce goes into the proof alone and is not stored.
		memcpy(rconRequest.serverNonce, serverNonce, sizeof(serverNonce));
		kaRcon2::ComputeProof(verifier, rconRequest.clientNonce, serverNonce, serverNonce2, rconRequest.requestHash,
		                      rconRequest.proof);
		// Must precede the send, which does nothing outside mode 3.
		rconRequest.mode = 3;
		SendRemoteConsole2Proof();
	} else {
		common->Warning("invalid rcon2 challenge response");
		ClearRemoteConsoleRequest();
	}
	kaRcon2::Wipe("client nonce", clientNonce, sizeof(clientNonce));
	kaRcon2::Wipe("server nonce", serverNonce, sizeof(serverNonce));
	kaRcon2::Wipe("salt", salt, sizeof(salt));
	kaRcon2::Wipe("second server nonce", serverNonce2, sizeof(serverNonce2));
	kaRcon2::Wipe("request hash", requestHash, sizeof(requestHash));
	kaRcon2::Wipe("verifier", verifier, sizeof(verifier));
}

// Ends the exchange when the server returns both nonces. A reply with the wrong nonces is ignored,
// and the proof is resent until the request expires.
void kaAsyncClient::ProcessRemoteConsole2Complete(const netadr_t from, const kaBitMsg &msg) {
	if (rconRequest.mode != 3 || !RconSameHostAndPort(from, rconRequest.peer) ||
	    msg.GetRemainingData() != COMPLETE_BYTES || msg.ReadByte() != kaRcon2::VERSION) {
		return;
	}
	uint8_t clientNonce[kaRcon2::NONCE_BYTES];
	uint8_t serverNonce[kaRcon2::NONCE_BYTES];
	msg.ReadData(clientNonce, sizeof(clientNonce));
	msg.ReadData(serverNonce, sizeof(serverNonce));
	const bool sameClient = kaCrypto::ConstantTimeEquals(clientNonce, rconRequest.clientNonce, sizeof(clientNonce));
	const bool sameServer = kaCrypto::ConstantTimeEquals(serverNonce, rconRequest.serverNonce, sizeof(serverNonce));
	if (!msg.IsReadOverflowed() && sameClient && sameServer) {
		// Stops the resends and erases the command and proof. A pending verification is left as it
		// is, since its state lives in rconVerify.
		ClearRemoteConsoleRequest();
	}
	kaRcon2::Wipe("client nonce", clientNonce, sizeof(clientNonce));
	kaRcon2::Wipe("server nonce", serverNonce, sizeof(serverNonce));
}

void kaAsyncClient::SendRemoteConsole2Challenge() {
	if (rconRequest.mode != 2) {
		return;
	}
	uint8_t buffer[CHALLENGE_BUFFER_BYTES];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	// A leading -1 marks a packet outside the channel, the same value ProcessMessage tests for on
	// arrival.
	msg.WriteShort(-1);
	msg.WriteString("rcon2Challenge");
	msg.WriteByte(kaRcon2::VERSION);
	msg.WriteData(rconRequest.clientNonce, sizeof(rconRequest.clientNonce));
	msg.WriteData(rconRequest.requestHash, sizeof(rconRequest.requestHash));
	kaRcon2::SendAndWipe(clientPort, rconRequest.peer, msg, buffer, sizeof(buffer));
	rconRequest.lastSendTime = realTime;
}

// Everything written here comes from rconRequest, so a resend needs no new derivation and is not
// affected by a later password change.
void kaAsyncClient::SendRemoteConsole2Proof() {
	if (rconRequest.mode != 3) {
		return;
	}
	uint8_t buffer[PROOF_BUFFER_BYTES];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(-1);
	msg.WriteString("rcon2");
	msg.WriteByte(kaRcon2::VERSION);
	msg.WriteData(rconRequest.clientNonce, sizeof(rconRequest.clientNonce));
	msg.WriteData(rconRequest.serverNonce, sizeof(rconRequest.serverNonce));
	msg.WriteString(rconRequest.command);
	msg.WriteData(rconRequest.proof, sizeof(rconRequest.proof));
	kaRcon2::SendAndWipe(clientPort, rconRequest.peer, msg, buffer, sizeof(buffer));
	rconRequest.lastSendTime = realTime;
}

// Reports the outcome to the game once; further calls return at the pending test.
void kaAsyncClient::AnswerRconVerify(bool accepted) {
	if (!rconVerify.pending) {
		return;
	}
	// Reset before the call into the game, so that a new verification started from there is not
	// wiped afterwards.
	rconVerify = rconVerify_t();
	if (game != nullptr) {
		game->RemoteConsolePasswordResult(accepted);
	}
}

// Zero bytes must remain a valid idle request, with mode 0. A member that owns memory would be
// overwritten without being released, so the struct has to stay plain data.
void kaAsyncClient::ClearRemoteConsoleRequest() {
	kaCrypto::SecureZero(&rconRequest, sizeof(rconRequest));
}

// Tests the age itself, because an expired request stays in place until the next update clears it.
bool kaAsyncClient::IsRemoteConsolePeer(const netadr_t &from) const {
	return rconRequest.mode != 0 && Elapsed(realTime, rconRequest.requestTime) <= REQUEST_LIFETIME_MSEC &&
	       RconSameHostAndPort(from, rconRequest.peer);
}

// Uses its own copy of the address, since rconRequest.peer is zeroed when the request ends while
// the verification may still be waiting.
bool kaAsyncClient::IsRconVerifyTarget(const netadr_t &from) const {
	return rconVerify.pending && !rconVerify.targetUnset && RconSameHostAndPort(from, rconVerify.target);
}
