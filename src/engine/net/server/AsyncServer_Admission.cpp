// Admission: challenges, the connect checks, the pure pak exchanges and the connect response.

#include <climits>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/ConnectRoster.h"
#include "engine/net/OutOfBandReply.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/crypto/Crypto.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"

namespace {

// Expired() compares with a strict greater-than, so a record aged exactly 30000 ms is still valid
// and one aged 30001 ms is not.
constexpr int CHALLENGE_LIFETIME_MSEC = 30000;
// The test that uses this is inclusive: a client back after 1999 ms is turned away, one back after
// 2000 ms passes.
constexpr int RECONNECT_GUARD_MSEC = 1999;
// Highest operating system index accepted. The limit also keeps the shift 1 << os in range,
// because os arrives as a 16-bit value from the network.
constexpr int MAX_OS = 5;
// The fixed head of a connect request: protocol 4, OS 2, declaration checksum 4, challenge 4,
// client id 2 and rate 4 make 20 bytes. Change it together with the reads at the top of
// ProcessConnectMessage.
constexpr int CONNECT_MIN_BYTES = 20;
// A 2-byte field that is skipped, the 4-byte tag and the 4-byte flags.
constexpr int CONNECT_EXTENSION_BYTES = 10;
constexpr uint32_t ADMISSION_CONNECT_EXTENSION_TAG = 0x564C5143u; // "VLQC"
constexpr int PASSWORD_SIZE = 17;
// Same size as serverClient_s::guid, so the copy into the slot cannot cut the text short.
constexpr int GUID_SIZE = 12;
constexpr int REASON_SIZE = 1024;
constexpr int DEFERRED_RESPONSE_LIMIT = 1232;
// "print", code and "#str_04840": a sender never gets more bytes back than it sent.
constexpr int CHALLENGE_REFUSAL_BYTES = 2 + 6 + 4 + 11;

// The unsigned subtraction cannot overflow and turns a start in the future into a huge age: now
// 1000 and start 5000 give 4294963296, far above any lifetime used here.
uint32_t Age(int now, int start) {
	return static_cast<uint32_t>(now) - static_cast<uint32_t>(start);
}

// A challenge whose issue time lies in the future belongs to a clock reset by a map change, and
// counts as expired like one that is too old.
bool Expired(const challenge_s &record, int now) {
	// A free record never counts as expired, so callers still have to test inUse after clearing
	// the expired ones.
	return record.inUse && Age(now, record.issueTime) > static_cast<uint32_t>(CHALLENGE_LIFETIME_MSEC);
}

// Ports are left out on purpose. Callers that must tell two clients behind one address apart
// compare the port or the client id themselves.
bool SameAddress(const netadr_t &a, const netadr_t &b) {
	// Free slots keep no address; their type differs from any sender's, which keeps the
	// comparison from complaining about them.
	return a.type == b.type && Sys_CompareNetAdrBase(a, b);
}

// Never returns null, so the result can go straight into a message even without a cvar system.
const char *CVarText(const char *name) {
	const char *text = cvarSystem != nullptr ? cvarSystem->GetCVarString(name) : nullptr;
	return text != nullptr ? text : "";
}

// The roster of a connect response: every other in-game slot, and how many are still connecting.
int AsyncServer_WriteConnectRoster(kaAsyncServer &server, kaBitMsg &msg, int newClient, int limit) {
	kaConnectRoster::roster_t roster;
	kaConnectRoster::Clear(roster);
	int connecting = 0;
	for (int i = 0; i < kaAsyncServer::MAX_CLIENTS; i++) {
		const serverClient_s &client = server.clients[i];
		// The joining client's slot can still hold the state of its previous connection, which
		// must not be listed as another player.
		if (i == newClient) {
			continue;
		}
		if (client.state == SCS_INGAME) {
			const bool bot = client.channel.GetRemoteAddress().type == NA_BOT;
			kaConnectRoster::AddPlayer(roster, i, bot, &sessLocal.mapSpawnData.clientUserInfo[i]);
		} else if (client.state > SCS_ZOMBIE) {
			// Reached by SCS_PUREWAIT and SCS_CONNECTED, the states between zombie and in game.
			connecting++;
		}
	}
	// At most 31 slots can be counted, so the narrowing loses nothing.
	roster.connectingCount = static_cast<uint8_t>(connecting);
	return kaConnectRoster::WriteToMessage(msg, roster, limit);
}

} // namespace

bool kaAsyncServer::IsPureServer() const {
	return sessLocal.mapSpawnData.serverInfoDict.GetInt("si_pure", "0") != 0;
}

// ---- challenge ----

void kaAsyncServer::ProcessChallengeMessage(const netadr_t from, const kaBitMsg &msg) {
	const int remaining = msg.GetRemainingData();
	// Five bytes are recognised by length alone and never parsed. The sender only learns the
	// server's protocol, and no challenge record is made.
	if (remaining == 5) {
		if (AllowConnectionlessAnswer(from, RESPONSE_CHALLENGE)) {
			common->DPrintf("challenge from %s has the Tharn 4 1.4.x layout; refusing its protocol\n",
			                Sys_NetAdrToString(from));
			PrintOOB(from, PRINT_CODE_PROTOCOL,
			         va("server uses protocol %d.%d\n", ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR));
		}
		return;
	}
	if (remaining != 4) {
		return;
	}
	// All 32 bits are stored, while the connect and pure requests carry the id as an unsigned
	// short. A record is therefore found again only if its id lies between 0 and 65535.
	const int clientId = msg.ReadLong();

	// One pass over the table clears expired records, looks for the sender's own record and notes
	// the two fallbacks, the first free record and the oldest live one. The fallbacks matter only
	// when the pass ends without a match, and then every record has been seen.
	challenge_s *record = nullptr;
	challenge_s *firstFree = nullptr;
	challenge_s *oldest = nullptr;
	for (challenge_s &candidate : challenges) {
		if (Expired(candidate, realTime)) {
			candidate = challenge_s();
		}
		if (!candidate.inUse) {
			if (firstFree == nullptr) {
				firstFree = &candidate;
			}
			continue;
		}
		// Repeating the request finds the same record, so a client whose answer was lost gets the
		// same challenge again instead of using up a second record.
		if (!candidate.connected && candidate.address.port == from.port &&
		    SameAddress(candidate.address, from) && candidate.clientId == clientId) {
			record = &candidate;
			break;
		}
		if (oldest == nullptr || Age(realTime, candidate.issueTime) > Age(realTime, oldest->issueTime)) {
			oldest = &candidate;
		}
	}

	// Asked before a record is created or replaced, so a request over the budget cannot push out
	// another client's pending challenge.
	if (!AllowConnectionlessAnswer(from, RESPONSE_CHALLENGE)) {
		return;
	}
	if (record == nullptr) {
		uint32_t random = 0;
		// Without secure random bytes no challenge is issued at all; there is no weaker fallback,
		// since the number has to be unpredictable to prove that the sender receives mail at its
		// address.
		if (!Sys_GetSecureRandomBytes(&random, sizeof(random))) {
			common->Warning("OS secure random unavailable; connection challenge not issued");
			return;
		}
		// With no free record, the oldest live one gives way. It cannot be null here, because a
		// pass without a free record or a match has considered all of them.
		record = firstFree != nullptr ? firstFree : oldest;
		*record = challenge_s();
		record->inUse = true;
		record->address = from;
		record->clientId = clientId;
		// A drawn zero becomes 1, so an issued challenge is never 0.
		record->challenge = random != 0 ? static_cast<int32_t>(random) : 1;
		// Set only on creation. A repeated request does not renew it, so the 30 seconds and the
		// reported ping both count from the first request.
		record->issueTime = realTime;
		record->pingTime = realTime;
		record->connected = false;
		record->state = CHALLENGE_NONE;
	}

	common->DPrintf("sending connection challenge to %s\n", Sys_NetAdrToString(from));
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg body;
	body.InitWrite(buffer, sizeof(buffer));
	body.WriteLong(record->challenge);
	body.WriteShort(serverId);
	body.WriteString(CVarText("fs_game_base"));
	body.WriteString(CVarText("fs_game"));
	SendConnectionless(from, "challengeResponse", &body);

	// The answer has already gone out; a client from outside the LAN is refused later, when it
	// connects. Setting the state here also takes a reused record back from CHALLENGE_PURE_WAIT or
	// CHALLENGE_PURE_OK, so a client that asks again repeats the pure exchange.
	if (!Sys_IsLANAddress(from) && net_LANServer.GetBool()) {
		common->Printf("net_LANServer is enabled. Client %s is not a LAN address, will be rejected\n",
		               Sys_NetAdrToString(from));
		record->state = CHALLENGE_LAN_ONLY;
	} else {
		record->state = CHALLENGE_ACCEPTED;
	}
}

int kaAsyncServer::ValidateChallenge(const netadr_t from, int challenge, int clientId, int requestSize) {
	// Looks for a slot this client already holds, zombies included: same address and either the
	// same client id or the same port. The first such slot alone decides whether the client is
	// back too soon, and that refusal sends no answer.
	for (int i = 0; i < MAX_CLIENTS; i++) {
		const serverClient_s &client = clients[i];
		if (client.state == SCS_FREE || !SameAddress(client.channel.GetRemoteAddress(), from)) {
			continue;
		}
		if (client.clientId != clientId && client.channel.GetRemoteAddress().port != from.port) {
			continue;
		}
		if (realTime - client.connectTime <= RECONNECT_GUARD_MSEC) {
			common->DPrintf("%s: reconnect rejected : too soon\n", Sys_NetAdrToString(from));
			return -1;
		}
		break;
	}

	// The loop goes on after a match so that expired records are cleared across the whole table;
	// found keeps the first match.
	int found = -1;
	for (int i = 0; i < MAX_CHALLENGES; i++) {
		challenge_s &record = challenges[i];
		if (Expired(record, realTime)) {
			record = challenge_s();
		}
		if (found == -1 && record.inUse && !record.connected && record.address.port == from.port &&
		    SameAddress(record.address, from) && record.clientId == clientId && record.challenge == challenge) {
			found = i;
		}
	}
	if (found != -1) {
		return found;
	}
	// The length is tested first, so a request too short to be answered does not use up the
	// sender's response budget. With a refusal of 23 bytes, a 22-byte request gets silence.
	if (requestSize >= CHALLENGE_REFUSAL_BYTES && AllowConnectionlessResponse(from, false)) {
		PrintOOB(from, PRINT_CODE_CHALLENGE, "#str_04840");
	}
	return -1;
}

// ---- connect ----

void kaAsyncServer::ProcessConnectMessage(const netadr_t from, const kaBitMsg &msg) {
	// Joining a pure server takes two rounds. The first connect passes the checks, is sent the pak
	// list and leaves the record in CHALLENGE_PURE_WAIT; ProcessPureMessage moves it to
	// CHALLENGE_PURE_OK; the next connect runs the checks again and gets a slot. Any other server
	// admits on the first connect.
	if (msg.GetRemainingData() < CONNECT_MIN_BYTES) {
		return;
	}
	const char *fromText = Sys_NetAdrToString(from);
	const int protocol = msg.ReadLong();
	const int os = msg.ReadUShort();
	const uint32_t declChecksum = static_cast<uint32_t>(msg.ReadLong());
	const int challenge = msg.ReadLong();
	// Widened the way slots and challenge records keep it.
	const int clientId = msg.ReadUShort();
	const int requestedRate = msg.ReadLong();

	if (os > MAX_OS) {
		common->DPrintf("connect from %s rejected: invalid OS %d\n", fromText, os);
		return;
	}
	const bool pure = IsPureServer();
	if (pure) {
		// Without a file system the mask is -1 and every client is turned away. Otherwise bit os
		// must be set: os 1 needs the mask to contain 2.
		const int mask = fileSystem != nullptr ? fileSystem->GetOSMask() : -1;
		if (mask < 0 || (mask & (1 << os)) == 0) {
			common->DPrintf("connect from %s rejected: unsupported pure OS %d\n", fromText, os);
			return;
		}
	}
	// Precedes the detailed refusals below, so those go only to a sender that returned the
	// challenge issued to its address and port.
	const int index = ValidateChallenge(from, challenge, clientId, msg.GetSize());
	if (index < 0) {
		return;
	}
	// A reference into the table: assigning an empty challenge_s to it frees the record.
	challenge_s &record = challenges[index];

	// Only the answer is subject to the limiter. Over budget the client hears nothing, and the
	// connect fails all the same, since callers return afterwards.
	auto refuse = [&](int code, const char *text) {
		if (AllowConnectionlessResponse(from, false)) {
			PrintOOB(from, code, text);
		}
	};

	if (protocol != ASYNC_PROTOCOL_VERSION) {
		refuse(PRINT_CODE_PROTOCOL, va("server uses protocol %d.%d\n", ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR));
		return;
	}
	// On a pure server this comparison waits until the pak exchange has passed, so a client with
	// differing content is sent the pak list first instead of being refused here.
	if (!pure && declChecksum != serverDeclChecksum) {
		common->DPrintf("Decl checksum mismatch from %s: client=0x%08x server=0x%08x (non-pure)\n", fromText,
		                declChecksum, serverDeclChecksum);
		refuse(PRINT_CODE_STATUS, "#str_04842");
		return;
	}

	char guid[GUID_SIZE];
	msg.ReadString(guid, sizeof(guid));
	// The length check at the top covers the fixed fields, so an overflow here can come only from
	// the GUID.
	if (msg.IsReadOverflowed()) {
		common->DPrintf("connect from %s rejected: truncated GUID\n", fromText);
		return;
	}
	// The pure answer does not carry the OS. ProcessPureMessage takes it from the record to choose
	// the checksum list to compare with.
	record.os = os;

	if (record.state == CHALLENGE_LAN_ONLY) {
		common->DPrintf("%s: not a lan client\n", fromText);
		refuse(PRINT_CODE_STATUS, "#str_04843");
		return;
	}
	// A second connect while the pak answer is outstanding means the list may have been lost, so
	// it is sent again without asking the game module. If that fails, the record is freed and the
	// client must start over with a new challenge.
	if (record.state == CHALLENGE_PURE_WAIT) {
		if (!SendPureServerMessage(from, os)) {
			common->DPrintf("client %s: pure challenge resend failed; rejecting connection\n", fromText);
			refuse(PRINT_CODE_STATUS, "#str_04337");
			record = challenge_s();
		}
		return;
	}

	// Counts slots in pure wait, connected and in game, including an old slot of this same client
	// that is not yet dropped.
	int numClients = 0;
	for (const serverClient_s &client : clients) {
		numClients += client.state > SCS_ZOMBIE ? 1 : 0;
	}
	// One address must not hold every slot by joining from many ports. A client taking its own
	// slot back is not one more; LAN play often puts many players behind one address.
	const int cap = Sys_IsLANAddress(from) ? net_serverLANClientsPerAddress.GetInteger()
	                                       : net_serverClientsPerAddress.GetInteger();
	// Zero or a negative setting turns the limit off. With a limit of 4, a fifth client from one
	// requester is refused, but one of the four may reconnect.
	if (cap > 0) {
		int fromAddress = 0;
		bool reconnecting = false;
		for (const serverClient_s &client : clients) {
			const netadr_t &adr = client.channel.GetRemoteAddress();
			// Reconnecting needs the exact address plus a matching id or port, the same rule that
			// picks the slot further down. The count below uses the wider requester rule, under
			// which IPv6 addresses of one /64 add up.
			if (SameAddress(adr, from) && (client.clientId == clientId || adr.port == from.port)) {
				reconnecting = true;
			}
			if (client.state > SCS_ZOMBIE && adr.type == from.type && AsyncServer_SameRequester(adr, from)) {
				fromAddress++;
			}
		}
		if (!reconnecting && fromAddress >= cap) {
			common->DPrintf("connect from %s refused: %d clients from that address already\n", fromText, fromAddress);
			refuse(PRINT_CODE_STATUS, "#str_04845");
			return;
		}
	}

	char password[PASSWORD_SIZE];
	msg.ReadString(password, sizeof(password));
	if (msg.IsReadOverflowed()) {
		// The plain password is wiped on each way out once it has been read, here and right after
		// the game module has seen it.
		kaCrypto::SecureZero(password, sizeof(password));
		common->DPrintf("connect from %s rejected: truncated password\n", fromText);
		return;
	}

	int flags = 0;
	// The extension is optional. If it is missing, or its tag differs, flags stays 0 and the
	// client gets the complete server information in the response.
	if (msg.GetRemainingData() >= CONNECT_EXTENSION_BYTES) {
		msg.ReadShort();
		if (static_cast<uint32_t>(msg.ReadLong()) == ADMISSION_CONNECT_EXTENSION_TAG) {
			flags = msg.ReadLong();
		}
	}
	// Only the lowest bit counts: flags 3 defers the server information, flags 2 does not.
	const bool deferServerInfo = (flags & 1) != 0;

	char reason[REASON_SIZE] = {};
	// With no game module the client is admitted. On a pure server a joining client is asked about
	// twice, before the pak list goes out and again after it has passed.
	const int refusal =
	    game != nullptr ? game->ServerAdmitClient(clientId, numClients, fromText, guid, password, password, reason) : 0;
	kaCrypto::SecureZero(password, sizeof(password));
	if (refusal != 0) {
		// Terminates the text whatever the module wrote into the buffer, since it is sent as a
		// string.
		reason[sizeof(reason) - 1] = '\0';
		common->DPrintf("game denied connection for %s\n", fromText);
		if (AllowConnectionlessResponse(from, false)) {
			uint8_t buffer[MAX_MESSAGE_SIZE];
			kaBitMsg body;
			body.InitWrite(buffer, sizeof(buffer));
			// Built by hand because this print carries the module's own refusal number between the
			// code and the text, which PrintOOB has no argument for.
			body.WriteLong(PRINT_CODE_GAME_REFUSED);
			body.WriteLong(refusal);
			body.WriteString(reason);
			SendConnectionless(from, "print", &body);
		}
		return;
	}

	// The state changes only once the list is on its way; otherwise a pak answer would be accepted
	// for a list that was never sent.
	if (pure && record.state != CHALLENGE_PURE_OK) {
		if (SendPureServerMessage(from, os)) {
			record.state = CHALLENGE_PURE_WAIT;
		} else {
			common->DPrintf("client %s: pure challenge could not be issued; rejecting connection\n", fromText);
			refuse(PRINT_CODE_STATUS, "#str_04337");
			record = challenge_s();
		}
		return;
	}
	if (pure && declChecksum != serverDeclChecksum) {
		common->DPrintf("Decl checksum mismatch from %s: client=0x%08x server=0x%08x (pure)\n", fromText,
		                declChecksum, serverDeclChecksum);
		refuse(PRINT_CODE_STATUS, "#str_04844");
		return;
	}

	// Measured from the issue of the challenge, so it includes the pure exchange and the client's
	// own delays. The 64-bit difference cannot overflow, and the result is capped for printing.
	const int64_t ping = static_cast<int64_t>(realTime) - record.pingTime;
	common->Printf("challenge from %s connecting with %d ping\n", fromText,
	               static_cast<int>(ping > INT_MAX ? INT_MAX : ping));
	// From here neither ValidateChallenge nor ProcessChallengeMessage finds this record, so a
	// repeated connect packet cannot join with it. A completed join clears it below; on a full
	// server it stays until it expires or is replaced.
	record.connected = true;

	// The order of the three searches matters. First comes the slot this client held before,
	// dropped if still active, so that it never occupies two. Next comes an inactive slot last
	// used from the same address on whatever port, then a free one. A zombie slot of another
	// address is not taken.
	int slot = -1;
	for (int i = 0; i < MAX_CLIENTS && slot == -1; i++) {
		const serverClient_s &client = clients[i];
		if (SameAddress(client.channel.GetRemoteAddress(), from) &&
		    (client.clientId == clientId || client.channel.GetRemoteAddress().port == from.port)) {
			slot = i;
			if (client.state > SCS_ZOMBIE) {
				DropClient(i, "#str_07138");
			}
		}
	}
	for (int i = 0; i < MAX_CLIENTS && slot == -1; i++) {
		const serverClient_s &client = clients[i];
		if (client.state <= SCS_ZOMBIE && SameAddress(client.channel.GetRemoteAddress(), from)) {
			slot = i;
		}
	}
	for (int i = 0; i < MAX_CLIENTS && slot == -1; i++) {
		if (clients[i].state == SCS_FREE) {
			slot = i;
		}
	}
	if (slot == -1) {
		refuse(PRINT_CODE_STATUS, "#str_04845");
		return;
	}

	serverClient_s &client = clients[slot];
	client.channel.Init(from, serverId, static_cast<uint32_t>(challenge));
	client.os = os;
	kaStr::Copynz(client.guid, guid, sizeof(client.guid));
	common->Printf("sending connect response to %s\n", fromText);

	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg response;
	response.InitWrite(buffer, sizeof(buffer));
	// The header goes into the same message, not through SendConnectionless, so that
	// AsyncServer_WriteFittedDict counts it when measuring what still fits.
	response.WriteShort(-1);
	response.WriteString("connectResponse");
	response.WriteLong(slot);
	if (deferServerInfo) {
		common->DPrintf("connect response to %s defers the server info to the game-init message\n", fromText);
		// Takes the place of the game instance id. The client gets only the keys it needs for
		// loading, and the rest follows with the game-init message sent below.
		response.WriteLong(-1);
		response.WriteLong(gameFrame);
		response.WriteLong(gameTime);
		AsyncServer_WriteFittedDict(response, kaOutOfBandReply::LOADING_KEYS, kaOutOfBandReply::NUM_LOADING_KEYS, true,
		                            0);
		// This roster is limited so that the deferred response stays small; the complete response
		// below sets no such limit.
		AsyncServer_WriteConnectRoster(*this, response, slot, DEFERRED_RESPONSE_LIMIT);
	} else {
		response.WriteLong(gameInitId);
		response.WriteLong(gameFrame);
		response.WriteLong(gameTime);
		response.WriteDeltaDict(sessLocal.mapSpawnData.serverInfoDict, nullptr);
		AsyncServer_WriteConnectRoster(*this, response, slot, kaConnectRoster::NO_LIMIT);
	}
	if (!response.IsOverflowed()) {
		port.SendPacket(from, response.GetReadData(), response.GetSize());
	}

	InitClient(slot, clientId, requestedRate);
	client.gameInitSequence = 1;
	client.snapshotSequence = 1;
	if (deferServerInfo) {
		// The deferral must be recorded before the game-init message is sent, as that message
		// delivers the server information left out above.
		client.serverInfoDeferred = true;
		SendGameInitToClient(slot);
	}
	// One challenge serves one join; the next connection needs a new one.
	record = challenge_s();
}

// ---- pure paks ----

bool kaAsyncServer::SendPureServerMessage(const netadr_t to, int os) {
	int checksums[MAX_PURE_PAKS] = {};
	int gamePak = 0;
	if (fileSystem != nullptr) {
		fileSystem->GetPureServerChecksums(checksums, os, &gamePak);
	}
	// The lists end at the first zero, so a zero in front means an empty list, which is also the
	// result when there is no file system. Callers must then refuse the client, as there is
	// nothing to compare with.
	if (checksums[0] == 0 || gamePak == 0) {
		common->Warning("pure server has no referenced pak files or compatible game module");
		return false;
	}
	common->DPrintf("client %s: sending pure pak list\n", Sys_NetAdrToString(to));
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg body;
	body.InitWrite(buffer, sizeof(buffer));
	for (int i = 0; i < MAX_PURE_PAKS && checksums[i] != 0; i++) {
		body.WriteLong(checksums[i]);
	}
	// The zero ends the list and the game pak follows: paks A and B are sent as A, B, 0, game pak,
	// 16 bytes. VerifyChecksumMessage reads answers in the same layout.
	body.WriteLong(0);
	body.WriteLong(gamePak);
	SendConnectionless(to, "pureServer", &body);
	return true;
}

void kaAsyncServer::ProcessPureMessage(const netadr_t from, const kaBitMsg &msg) {
	const int challenge = msg.ReadLong();
	const int clientId = msg.ReadUShort();
	if (msg.IsReadOverflowed()) {
		return;
	}
	// The pure answer has to carry the same challenge and id as the connect, and is held to the
	// same reconnect delay.
	const int index = ValidateChallenge(from, challenge, clientId, msg.GetSize());
	if (index < 0) {
		return;
	}
	challenge_s &record = challenges[index];
	if (record.state != CHALLENGE_PURE_WAIT) {
		common->DPrintf("client %s: got pure message, not in CHALLENGE_PURE_WAIT\n", Sys_NetAdrToString(from));
		return;
	}
	kaStr reason;
	// A failed check leaves the record in CHALLENGE_PURE_WAIT, so the client can answer again, or
	// connect again to be sent the list once more, until the challenge expires.
	if (!VerifyChecksumMessage(index, &from, msg, reason, record.os)) {
		if (AllowConnectionlessResponse(from, false)) {
			PrintOOB(from, PRINT_CODE_STATUS, reason.c_str());
		}
		return;
	}
	common->DPrintf("client %s: passed pure checks\n", Sys_NetAdrToString(from));
	// Nothing is sent on success. The client gets its slot only by connecting again with the same
	// challenge.
	record.state = CHALLENGE_PURE_OK;
}

bool kaAsyncServer::VerifyChecksumMessage(int who, const netadr_t *from, const kaBitMsg &msg, kaStr &reason, int os) {
	// The number in who serves only as a name in the log, and only when there is no address.
	const kaStr name = from != nullptr ? kaStr(Sys_NetAdrToString(*from)) : kaStr(va("%d", who));

	int clientList[MAX_PURE_PAKS] = {};
	int count = 0;
	for (;;) {
		const int checksum = msg.ReadLong();
		if (msg.IsReadOverflowed()) {
			// A list that runs off the message is as unusable as one that is too long.
			common->DPrintf("client %s: pure pak list cut short\n", name.c_str());
			reason = "#str_07144";
			return false;
		}
		if (checksum == 0) {
			break;
		}
		// The last element is never filled, so clientList always ends in a zero and the comparison
		// below can rely on it.
		if (count == MAX_PURE_PAKS - 1) {
			common->Warning("MAX_PURE_PAKS ( %d ) exceeded in kaAsyncServer::ProcessPureMessage\n", MAX_PURE_PAKS);
			reason = "#str_07144";
			return false;
		}
		clientList[count++] = checksum;
	}
	const int clientGamePak = msg.ReadLong();

	int serverList[MAX_PURE_PAKS] = {};
	int serverGamePak = 0;
	if (fileSystem != nullptr) {
		fileSystem->GetPureServerChecksums(serverList, os, &serverGamePak);
	}
	// The overflow test covers the game pak just read, which would otherwise be compared as if it
	// had been sent.
	if (msg.IsReadOverflowed() || clientGamePak != serverGamePak) {
		common->Printf("client %s: invalid game code pak ( 0x%x )\n", name.c_str(), clientGamePak);
		reason = "#str_07145";
		return false;
	}
	// Both lists must agree in content and order. For a server list of 7, 9, a client sending 9, 7
	// is told that 7 is missing, one sending only 7 is told that 9 is missing, and one sending 7,
	// 9, 11 fails the test after the loop for the extra 11.
	int i = 0;
	for (; i < MAX_PURE_PAKS && serverList[i] != 0; i++) {
		if (clientList[i] != serverList[i]) {
			common->DPrintf("client %s: pak missing ( 0x%x )\n", name.c_str(), serverList[i]);
			reason = va("pak missing ( 0x%x )\n", serverList[i]);
			return false;
		}
	}
	if (i < MAX_PURE_PAKS && clientList[i] != 0) {
		common->DPrintf("client %s: extra pak file referenced ( 0x%x )\n", name.c_str(), clientList[i]);
		reason = va("extra pak file referenced ( 0x%x )\n", clientList[i]);
		return false;
	}
	return true;
}

bool kaAsyncServer::SendReliablePureToClient(int clientNum) {
	if (clientNum < 0 || clientNum >= MAX_CLIENTS) {
		return false;
	}
	int checksums[MAX_PURE_PAKS] = {};
	int gamePak = 0;
	if (fileSystem != nullptr) {
		fileSystem->GetPureServerChecksums(checksums, clients[clientNum].os, &gamePak);
	}
	if (checksums[0] == 0 || gamePak == 0) {
		common->Warning("pure server has no referenced pak files or compatible game module");
		return false;
	}
	common->DPrintf("client %d: sending pure pak list (reliable channel) @ gameInitId %d\n", clientNum, gameInitId);
	// The listen server's own player and bots have no remote end to ask. They count as success,
	// but only after the server's own list has proved usable.
	if (clientNum == localClientNum || IsBot(clientNum)) {
		return true;
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteByte(SERVER_RELIABLE_MESSAGE_PURE);
	// The client's answer has to name this instance; ProcessReliablePure uses it to discard
	// answers that belong to an earlier map.
	msg.WriteLong(gameInitId);
	for (int i = 0; i < MAX_PURE_PAKS && checksums[i] != 0; i++) {
		msg.WriteLong(checksums[i]);
	}
	msg.WriteLong(0);
	msg.WriteLong(gamePak);
	SendReliableMessage(clientNum, msg);
	return true;
}

void kaAsyncServer::ProcessReliablePure(int clientNum, const kaBitMsg &msg) {
	if (clientNum < 0 || clientNum >= MAX_CLIENTS) {
		return;
	}
	serverClient_s &client = clients[clientNum];
	// A dropped or free slot is never brought back by a late answer.
	if (client.state <= SCS_ZOMBIE) {
		return;
	}
	const int instance = msg.ReadLong();
	// The client is not punished for an old answer, which can still be in transit when the map
	// changes.
	if (instance != gameInitId) {
		common->DPrintf("client %d: ignoring reliable pure from an old gameInit (%d)\n", clientNum, instance);
		return;
	}
	if (client.state == SCS_PUREWAIT) {
		kaStr reason;
		if (VerifyChecksumMessage(clientNum, nullptr, msg, reason, client.os)) {
			common->DPrintf("client %d: passed pure checks (reliable channel)\n", clientNum);
			client.state = SCS_CONNECTED;
		} else {
			// Unlike a failed connectionless check, which can be repeated, a failure here ends the
			// connection, with the reason set by VerifyChecksumMessage.
			DropClient(clientNum, reason.c_str());
		}
		return;
	}
	common->DPrintf("client %d: got reliable pure while != SCS_PUREWAIT, sending a reload\n", clientNum);
	// The local player and bots have no remote end that could act on a reload.
	if (clientNum != localClientNum && !IsBot(clientNum)) {
		uint8_t buffer[16];
		kaBitMsg reload;
		reload.InitWrite(buffer, sizeof(buffer));
		reload.WriteByte(SERVER_RELIABLE_MESSAGE_RELOAD);
		SendReliableMessage(clientNum, reload);
	}
	// A client that has already entered the game is dropped after the reload message has been
	// queued, so the order of the two steps must stay.
	if (client.state == SCS_INGAME || client.enteredGame) {
		DropClient(clientNum, "#str_07138");
	} else {
		client.state = SCS_CONNECTED;
	}
}
