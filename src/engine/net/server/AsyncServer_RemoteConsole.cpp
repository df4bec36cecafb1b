// The remote console of the server: rcon2 challenges and proofs, the legacy plain-text "rcon",
// the per-address throttle and shut-out, and the return of a command's output to its sender.

#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/Rcon2.h"
#include "engine/net/server/AsyncServer.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/crypto/Crypto.h"
#include "lib/strings/Str.h"

namespace {

constexpr int RCON_STRING_SIZE = 1024;
constexpr int RCON_REDIRECT_SIZE = 952;
constexpr int RCON_CHALLENGE_LIFETIME_MSEC = 10000;
constexpr int REQUEST_WINDOW_MSEC = 10000;
constexpr int REQUEST_SPACING_MSEC = 500;
constexpr int REQUESTS_PER_WINDOW = 5;
constexpr int FAILURE_WINDOW_MSEC = 60000;
constexpr int FAILURES_BEFORE_PENALTY = 5;
constexpr int PENALTY_MSEC = 30000;
constexpr int CHALLENGE_REQUEST_BYTES = 1 + 16 + 32;
constexpr int PROOF_REQUEST_MIN_BYTES = 66;
// The refusal "print" packet: head, name, code and the text key.
constexpr int LEGACY_REFUSAL_BYTES = 2 + 6 + 4 + 11;

bool SameSender(const netadr_t &a, const netadr_t &b) {
	return a.port == b.port && Sys_CompareNetAdrBase(a, b);
}

// A challenge younger than this is never given up for another address's: the administrator needs
// the time to derive the proof and send it.
constexpr int RCON2_CHALLENGE_GRACE_MSEC = 3000;

// One key per requester, as the answer limiter counts them: an IPv4 address, or an IPv6 /64
// outside the link-local range. Keys that collide only share an eviction count.
uint64_t Rcon2RequesterKey(const netadr_t &adr) {
	if (adr.type == NA_IP6) {
		const bool linkLocal = adr.ip6[0] == 0xFE && (adr.ip6[1] & 0xC0) == 0x80;
		uint64_t key = 0;
		memcpy(&key, adr.ip6, sizeof(key));
		if (linkLocal) {
			uint64_t rest = 0;
			memcpy(&rest, adr.ip6 + 8, sizeof(rest));
			key ^= rest * 0x9E3779B97F4A7C15ull ^ adr.scope_id;
		}
		return key;
	}
	uint32_t ip = 0;
	memcpy(&ip, adr.ip, sizeof(ip));
	return (static_cast<uint64_t>(adr.type) << 32) | ip;
}

// The record a new challenge takes when the table is full: the oldest challenge of the requester
// that holds the most, so that a flood from many addresses takes its room from its own senders and
// never from one that asked once; when every requester holds one, the oldest that is past its
// grace. Null when every challenge is still fresh: the request then goes unanswered.
rcon2Challenge_s *Rcon2ChallengeToReplace(rcon2Challenge_s *table, int count, int now) {
	constexpr int SLOTS = 2 * MAX_RCON2_CHALLENGES;
	static_assert((SLOTS & (SLOTS - 1)) == 0, "a power of two");
	struct requester_t {
		uint64_t key;
		int held;
		int oldest;
	};
	static thread_local requester_t seen[SLOTS];
	for (requester_t &r : seen) {
		r.held = 0;
	}
	auto age = [now](const rcon2Challenge_s &c) { return static_cast<uint32_t>(now - c.issueTime); };
	requester_t *busiest = nullptr;
	rcon2Challenge_s *oldest = nullptr;
	for (int i = 0; i < count; i++) {
		rcon2Challenge_s &c = table[i];
		if (!c.inUse) {
			continue;
		}
		if (oldest == nullptr || age(c) > age(*oldest)) {
			oldest = &c;
		}
		const uint64_t key = Rcon2RequesterKey(c.address);
		uint64_t slot = ((key * 0x9E3779B97F4A7C15ull) >> 32) & (SLOTS - 1);
		while (seen[slot].held != 0 && seen[slot].key != key) {
			slot = (slot + 1) & (SLOTS - 1);
		}
		requester_t &r = seen[slot];
		if (r.held == 0) {
			r.key = key;
			r.oldest = i;
		} else if (age(c) > age(table[r.oldest])) {
			r.oldest = i;
		}
		r.held++;
		if (busiest == nullptr || r.held > busiest->held) {
			busiest = &r;
		}
	}
	if (busiest != nullptr && busiest->held > 1) {
		return &table[busiest->oldest];
	}
	if (oldest != nullptr && age(*oldest) >= static_cast<uint32_t>(RCON2_CHALLENGE_GRACE_MSEC)) {
		return oldest;
	}
	return nullptr;
}

// A remote command may run the map loader, which polls the port: a second command arriving then
// must not take over the first one's redirect and reply address.
bool executingRemoteCommand = false;

} // namespace

// ---- verifier ----

bool kaAsyncServer::RefreshRcon2Verifier() {
	if (rcon2VerifierReady && !net_serverRemoteConsolePassword.IsModified()) {
		return rcon2VerifierValid;
	}
	kaCrypto::SecureZero(rcon2Challenges, sizeof(rcon2Challenges));
	kaCrypto::SecureZero(rcon2Salt, sizeof(rcon2Salt));
	kaCrypto::SecureZero(rcon2Verifier, sizeof(rcon2Verifier));
	rcon2VerifierReady = true;
	rcon2VerifierValid = false;
	net_serverRemoteConsolePassword.ClearModified();

	const char *password = net_serverRemoteConsolePassword.GetString();
	const size_t length = strlen(password);
	if (length == 0) {
		return false;
	}
	if (length < static_cast<size_t>(kaRcon2::MIN_PASSWORD_BYTES)) {
		common->Warning("rcon2 is disabled: net_serverRemoteConsolePassword must contain at least %u bytes",
		                static_cast<unsigned>(kaRcon2::MIN_PASSWORD_BYTES));
		return false;
	}
	if (!secureRandom(rcon2Salt, sizeof(rcon2Salt))) {
		kaCrypto::SecureZero(rcon2Salt, sizeof(rcon2Salt));
		common->Warning("rcon2 is disabled: OS secure random is unavailable");
		return false;
	}
	if (!kaRcon2::DeriveVerifier(password, rcon2Salt, rcon2Verifier)) {
		kaCrypto::SecureZero(rcon2Salt, sizeof(rcon2Salt));
		kaCrypto::SecureZero(rcon2Verifier, sizeof(rcon2Verifier));
		common->Warning("rcon2 verifier derivation failed");
		return false;
	}
	rcon2VerifierValid = true;
	return true;
}

// ---- throttle ----

int kaAsyncServer::RconRateSlot(const netadr_t from, bool create) {
	int freeSlot = -1;
	for (int i = 0; i < MAX_RCON_RATE_SLOTS; i++) {
		if (!rconRateSlots[i].inUse) {
			if (freeSlot < 0) {
				freeSlot = i;
			}
			continue;
		}
		if (AsyncServer_SameRequester(rconRateSlots[i].address, from)) {
			return i;
		}
	}
	if (!create) {
		return -1;
	}
	int chosen = freeSlot;
	if (chosen < 0) {
		// A full table must still take a newcomer, or failures from many addresses would shut out
		// one that never failed. Evicted first: the stalest slot without failures, then the one
		// whose failures are oldest, and only then the penalty that ends soonest.
		int chosenRank = 0;
		int chosenAge = 0;
		for (int i = 0; i < MAX_RCON_RATE_SLOTS; i++) {
			const rconRateLimit_s &candidate = rconRateSlots[i];
			const bool penaltyRuns = candidate.penaltyUntil != 0 && realTime < candidate.penaltyUntil;
			int rank = 0;
			int age = realTime - candidate.lastRequest;
			if (penaltyRuns) {
				rank = 2;
				age = realTime - candidate.penaltyUntil;
			} else if (RconLimitIsPenalised(i)) {
				rank = 1;
				age = realTime - candidate.failureWindowStart;
			}
			if (chosen < 0 || rank < chosenRank || (rank == chosenRank && age > chosenAge)) {
				chosen = i;
				chosenRank = rank;
				chosenAge = age;
			}
		}
	}
	rconRateLimit_s &slot = rconRateSlots[chosen];
	slot.inUse = true;
	slot.address = from;
	slot.windowStart = realTime;
	slot.lastRequest = realTime;
	slot.requests = 0;
	slot.failureWindowStart = realTime;
	slot.failures = 0;
	slot.penaltyUntil = 0;
	return chosen;
}

bool kaAsyncServer::RconLimitIsPenalised(int slot) const {
	if (slot < 0 || slot >= MAX_RCON_RATE_SLOTS) {
		return false;
	}
	const rconRateLimit_s &s = rconRateSlots[slot];
	if (s.penaltyUntil != 0 && realTime < s.penaltyUntil) {
		return true;
	}
	return s.failures > 0 && realTime - s.failureWindowStart < FAILURE_WINDOW_MSEC;
}

bool kaAsyncServer::AllowRconChallenge(const netadr_t from) {
	// The same slot and penalty rule as a proof attempt, then the request window.
	if (!AllowRconProofAttempt(from)) {
		return false;
	}
	rconRateLimit_s &slot = rconRateSlots[RconRateSlot(from, false)];
	if (slot.requests > 0) {
		if (realTime - slot.lastRequest < REQUEST_SPACING_MSEC) {
			return false;
		}
		if (realTime - slot.windowStart >= REQUEST_WINDOW_MSEC) {
			slot.windowStart = realTime;
			slot.requests = 1;
		} else if (slot.requests >= REQUESTS_PER_WINDOW) {
			return false;
		} else {
			slot.requests++;
		}
	} else if (realTime - slot.windowStart < REQUEST_WINDOW_MSEC) {
		slot.requests = 1;
	} else {
		slot.windowStart = realTime;
		slot.requests = 1;
	}
	slot.lastRequest = realTime;
	return true;
}

bool kaAsyncServer::AllowRconProofAttempt(const netadr_t from) {
	const int index = RconRateSlot(from, true);
	if (index < 0) {
		return false;
	}
	rconRateLimit_s &slot = rconRateSlots[index];
	if (slot.penaltyUntil != 0) {
		if (realTime < slot.penaltyUntil) {
			return false;
		}
		slot.penaltyUntil = 0;
	}
	return true;
}

void kaAsyncServer::RecordRconFailure(const netadr_t from) {
	const int index = RconRateSlot(from, true);
	if (index < 0) {
		return;
	}
	rconRateLimit_s &slot = rconRateSlots[index];
	if (realTime - slot.failureWindowStart >= FAILURE_WINDOW_MSEC) {
		slot.failureWindowStart = realTime;
		slot.failures = 1;
		return;
	}
	slot.failures++;
	if (slot.failures != FAILURES_BEFORE_PENALTY) {
		return;
	}
	slot.penaltyUntil = realTime + PENALTY_MSEC;
	for (rcon2Challenge_s &challenge : rcon2Challenges) {
		if (challenge.inUse && AsyncServer_SameRequester(challenge.address, from)) {
			kaCrypto::SecureZero(&challenge, sizeof(challenge));
		}
	}
}

// ---- rcon2 ----

void kaAsyncServer::ProcessRemoteConsole2ChallengeMessage(const netadr_t from, const kaBitMsg &msg) {
	if (!active || msg.GetRemainingData() != CHALLENGE_REQUEST_BYTES || !RefreshRcon2Verifier()) {
		return;
	}
	if (msg.ReadByte() != kaRcon2::VERSION) {
		return;
	}
	uint8_t clientNonce[kaRcon2::NONCE_BYTES];
	uint8_t commandHash[kaRcon2::HASH_BYTES];
	msg.ReadData(clientNonce, sizeof(clientNonce));
	msg.ReadData(commandHash, sizeof(commandHash));

	rcon2Challenge_s *pending = nullptr;
	rcon2Challenge_s *lastFree = nullptr;
	for (rcon2Challenge_s &challenge : rcon2Challenges) {
		if (challenge.inUse && realTime - challenge.issueTime > RCON_CHALLENGE_LIFETIME_MSEC) {
			kaCrypto::SecureZero(&challenge, sizeof(challenge));
		}
		if (!challenge.inUse) {
			lastFree = &challenge;
			continue;
		}
		if (pending == nullptr && SameSender(challenge.address, from) &&
		    kaCrypto::ConstantTimeEquals(challenge.clientNonce, clientNonce, sizeof(clientNonce)) &&
		    kaCrypto::ConstantTimeEquals(challenge.commandHash, commandHash, sizeof(commandHash))) {
			pending = &challenge;
		}
	}
	rcon2Challenge_s *record = pending;
	if (record == nullptr) {
		record = lastFree != nullptr ? lastFree : Rcon2ChallengeToReplace(rcon2Challenges, MAX_RCON2_CHALLENGES, realTime);
		if (record == nullptr) {
			kaRcon2::Wipe("client nonce", clientNonce, sizeof(clientNonce));
			kaRcon2::Wipe("command hash", commandHash, sizeof(commandHash));
			return;
		}
	}

	// Answered as a challenge: the sender's own allowance holds, and no flood from others can
	// spend the administrator's.
	bool send = AllowRconChallenge(from) && AllowConnectionlessAnswer(from, RESPONSE_CHALLENGE);
	if (send && pending == nullptr) {
		uint8_t random[2 * kaRcon2::NONCE_BYTES];
		if (!secureRandom(random, sizeof(random))) {
			common->Warning("OS secure random unavailable; rcon2 challenge not issued");
			send = false;
		} else {
			pending = record;
			kaCrypto::SecureZero(pending, sizeof(*pending));
			pending->inUse = true;
			pending->address = from;
			memcpy(pending->clientNonce, clientNonce, sizeof(clientNonce));
			memcpy(pending->serverNonce, random, kaRcon2::NONCE_BYTES);
			memcpy(pending->secondServerNonce, random + kaRcon2::NONCE_BYTES, kaRcon2::NONCE_BYTES);
			memcpy(pending->commandHash, commandHash, sizeof(commandHash));
		}
		kaRcon2::Wipe("random", random, sizeof(random));
	}
	if (send) {
		pending->issueTime = realTime;
		uint8_t buffer[192];
		kaBitMsg answer;
		answer.InitWrite(buffer, sizeof(buffer));
		answer.WriteShort(-1);
		answer.WriteString("rcon2ChallengeResponse");
		answer.WriteByte(kaRcon2::VERSION);
		answer.WriteData(pending->clientNonce, kaRcon2::NONCE_BYTES);
		answer.WriteData(pending->serverNonce, kaRcon2::NONCE_BYTES);
		answer.WriteData(rcon2Salt, sizeof(rcon2Salt));
		answer.WriteLong(kaRcon2::ITERATIONS);
		answer.WriteData(pending->secondServerNonce, kaRcon2::NONCE_BYTES);
		answer.WriteData(pending->commandHash, kaRcon2::HASH_BYTES);
		kaRcon2::SendAndWipe(port, from, answer, buffer, sizeof(buffer));
	}
	kaRcon2::Wipe("client nonce", clientNonce, sizeof(clientNonce));
	kaRcon2::Wipe("command hash", commandHash, sizeof(commandHash));
}

void kaAsyncServer::ProcessRemoteConsole2Message(const netadr_t from, const kaBitMsg &msg) {
	if (!active || msg.GetRemainingData() < PROOF_REQUEST_MIN_BYTES || !RefreshRcon2Verifier()) {
		return;
	}
	if (!AllowRconProofAttempt(from)) {
		return;
	}
	if (msg.ReadByte() != kaRcon2::VERSION) {
		return;
	}
	uint8_t clientNonce[kaRcon2::NONCE_BYTES];
	uint8_t serverNonce[kaRcon2::NONCE_BYTES];
	msg.ReadData(clientNonce, sizeof(clientNonce));
	msg.ReadData(serverNonce, sizeof(serverNonce));

	rcon2Challenge_s challenge{};
	bool found = false;
	for (rcon2Challenge_s &candidate : rcon2Challenges) {
		if (!candidate.inUse || realTime - candidate.issueTime > RCON_CHALLENGE_LIFETIME_MSEC ||
		    !SameSender(candidate.address, from)) {
			continue;
		}
		const bool sameClient = kaCrypto::ConstantTimeEquals(candidate.clientNonce, clientNonce, sizeof(clientNonce));
		const bool sameServer = kaCrypto::ConstantTimeEquals(candidate.serverNonce, serverNonce, sizeof(serverNonce));
		if (sameClient && sameServer) {
			// One attempt per challenge, whatever its outcome.
			challenge = candidate;
			kaCrypto::SecureZero(&candidate, sizeof(candidate));
			found = true;
			break;
		}
	}

	char command[RCON_STRING_SIZE];
	uint8_t proof[kaRcon2::HASH_BYTES];
	uint8_t expected[kaRcon2::HASH_BYTES];
	uint8_t hash[kaRcon2::HASH_BYTES];
	command[0] = '\0';
	kaCrypto::SecureZero(proof, sizeof(proof));
	kaCrypto::SecureZero(expected, sizeof(expected));
	kaCrypto::SecureZero(hash, sizeof(hash));

	if (found) {
		msg.ReadString(command, sizeof(command));
		if (command[0] == '\0' || msg.IsReadOverflowed() || msg.GetRemainingData() != kaRcon2::HASH_BYTES) {
			RecordRconFailure(from);
		} else {
			msg.ReadData(proof, sizeof(proof));
			kaRcon2::HashRequest(command, hash);
			kaRcon2::ComputeProof(rcon2Verifier, challenge.clientNonce, challenge.serverNonce,
			                      challenge.secondServerNonce, challenge.commandHash, expected);
			const bool hashMatches = kaCrypto::ConstantTimeEquals(hash, challenge.commandHash, sizeof(hash));
			const bool proofMatches = kaCrypto::ConstantTimeEquals(proof, expected, sizeof(proof));
			if (hashMatches && proofMatches) {
				const int slot = RconRateSlot(from, false);
				if (slot >= 0) {
					rconRateSlots[slot].failures = 0;
					rconRateSlots[slot].failureWindowStart = realTime;
				}
				ExecuteRemoteConsoleCommand(from, command, true);
			} else {
				RecordRconFailure(from);
				PrintOOB(from, PRINT_CODE_STATUS, "#str_04847");
			}
			SendRemoteConsole2Complete(from, challenge.clientNonce, challenge.serverNonce);
		}
	}

	kaRcon2::Wipe("command", command, sizeof(command));
	kaRcon2::Wipe("proof", proof, sizeof(proof));
	kaRcon2::Wipe("expected proof", expected, sizeof(expected));
	kaRcon2::Wipe("command hash", hash, sizeof(hash));
	kaRcon2::Wipe("challenge", &challenge, sizeof(challenge));
	kaRcon2::Wipe("client nonce", clientNonce, sizeof(clientNonce));
	kaRcon2::Wipe("server nonce", serverNonce, sizeof(serverNonce));
}

void kaAsyncServer::SendRemoteConsole2Complete(const netadr_t to, const uint8_t clientNonce[16],
                                               const uint8_t serverNonce[16]) {
	uint8_t buffer[128];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(-1);
	msg.WriteString("rcon2Complete");
	msg.WriteByte(kaRcon2::VERSION);
	msg.WriteData(clientNonce, kaRcon2::NONCE_BYTES);
	msg.WriteData(serverNonce, kaRcon2::NONCE_BYTES);
	kaRcon2::SendAndWipe(port, to, msg, buffer, sizeof(buffer));
}

// ---- legacy rcon ----

void kaAsyncServer::ProcessRemoteConsoleMessage(const netadr_t from, const kaBitMsg &msg) {
	const char *expected = net_serverRemoteConsolePassword.GetString();
	if (!net_serverAllowLegacyRcon.GetBool() || expected[0] == '\0') {
		return;
	}
	if (!AllowRconChallenge(from) || !AllowConnectionlessResponse(from, false)) {
		return;
	}
	// One byte more than a field may hold tells an overlong field from one that fits: cut to size,
	// the command would run as something else than what was sent.
	char password[RCON_STRING_SIZE + 1];
	char command[RCON_STRING_SIZE + 1];
	const int passwordLength = msg.ReadString(password, sizeof(password));
	const int commandLength = msg.ReadString(command, sizeof(command));
	const bool overlong = passwordLength >= RCON_STRING_SIZE || commandLength >= RCON_STRING_SIZE;
	if (overlong) {
		common->DPrintf("remote console request from %s refused: a field is longer than %d bytes\n",
		                Sys_NetAdrToString(from), RCON_STRING_SIZE - 1);
	}
	if (!overlong && !msg.IsReadOverflowed() && msg.GetRemainingData() == 0 && command[0] != '\0') {
		const size_t length = strlen(expected);
		const bool matches =
		    strlen(password) == length && kaCrypto::ConstantTimeEquals(password, expected, length);
		kaCrypto::SecureZero(password, sizeof(password));
		if (matches) {
			ExecuteRemoteConsoleCommand(from, command, false);
		} else {
			RecordRconFailure(from);
			// Never more bytes back than a stranger sent.
			if (msg.GetSize() >= LEGACY_REFUSAL_BYTES) {
				PrintOOB(from, PRINT_CODE_STATUS, "#str_04847");
			}
		}
	}
	kaRcon2::Wipe("password", password, sizeof(password));
	kaRcon2::Wipe("command", command, sizeof(command));
}

// ---- execution and output ----

void kaAsyncServer::ExecuteRemoteConsoleCommand(const netadr_t from, const char *command, bool authenticated) {
	const char *kind = authenticated ? "authenticated" : "legacy plaintext";
	if (kaStr::Icmp(command, "verifyRconPass") == 0) {
		common->Printf("%s remote console password check accepted from %s\n", kind, Sys_NetAdrToString(from));
		PrintOOB(from, PRINT_CODE_RCON, "#str_107250");
		return;
	}
	if (executingRemoteCommand) {
		common->Printf("remote console command from %s ignored: another one is running\n", Sys_NetAdrToString(from));
		return;
	}
	common->Printf("%s remote console command accepted from %s\n", kind, Sys_NetAdrToString(from));
	noRconOutput = true;
	rconCommandExecuted = true;
	rconAddress = from;
	executingRemoteCommand = true;
	char output[RCON_REDIRECT_SIZE];
	common->BeginRedirect(output, sizeof(output), RConRedirect);
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, command);
	common->EndRedirect();
	executingRemoteCommand = false;
	// The command may have stopped or restarted the server; the frame must end either way.
	rconCommandExecuted = true;
	if (noRconOutput) {
		PrintOOB(rconAddress, PRINT_CODE_RCON, "#str_04848");
	}
	kaRcon2::Wipe("output", output, sizeof(output));
}

void kaAsyncServer::RemoteConsoleOutput(const char *text) {
	noRconOutput = false;
	PrintOOB(rconAddress, PRINT_CODE_RCON, text);
}

void kaAsyncServer::RConRedirect(const char *text) {
	kaAsyncNetwork::server.RemoteConsoleOutput(text);
}

// ---- life cycle ----

void kaAsyncServer::ClearRconSecurityState(bool alsoRateSlots) {
	kaCrypto::SecureZero(rcon2Salt, sizeof(rcon2Salt));
	kaCrypto::SecureZero(rcon2Verifier, sizeof(rcon2Verifier));
	kaCrypto::SecureZero(rcon2Challenges, sizeof(rcon2Challenges));
	if (alsoRateSlots) {
		kaCrypto::SecureZero(rconRateSlots, sizeof(rconRateSlots));
	}
	rcon2VerifierReady = false;
	rcon2VerifierValid = false;
	// The reply address and the executed flag stay: a remote "killserver" gets here while its
	// output is still being sent, and its frame must still end.
}
