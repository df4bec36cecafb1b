// Server information for browsers and masters: the fitted dictionary, "getInfo", the heartbeat,
// the local information print and the outgoing-rate average.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/OutOfBandReply.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"

namespace {

// An answer must fit one unfragmented datagram; the dictionary gets the few bytes the answer's
// fixed tail leaves over.
constexpr int FITTED_DICT_BUDGET = 1232;
// ProcessGetInfoMessage fits the player names against this. It is 4 below FITTED_DICT_BUDGET
// because PlayerBytes does not count the four-byte OS mask at the end of the answer.
constexpr int INFO_RESPONSE_BUDGET = 1228;
// Five minutes.
constexpr int HEARTBEAT_INTERVAL_MSEC = 300000;
constexpr int PLAYER_RECORD_BYTES = 8; // slot, ping, rate and the name's end
// Slots of the stats_outrate ring that UpdateAsyncStatsAvg fills, scans and divides by; the array
// must hold at least this many.
constexpr int RATE_HISTORY = 60;
const char *const MISSING_NAME = "Player";

bool IsListedKey(const char *key, const char *const *keys, int numKeys) {
	for (int i = 0; i < numKeys; i++) {
		if (std::strcmp(key, keys[i]) == 0) {
			return true;
		}
	}
	return false;
}

// Without a file system the result is -1, which has every bit set and prints as 0xffffffff.
int OSMask() {
	return fileSystem != nullptr ? fileSystem->GetOSMask() : -1;
}

// The name is borrowed from a user info dictionary or from MISSING_NAME, so a record is good only
// while that dictionary stays unchanged.
struct infoPlayer_t {
	int slot;
	const char *name;
	int length;
};

// Bytes of the player records and the end marker when every name keeps at most limit characters
// (limit < 0: whole names).
int PlayerBytes(const infoPlayer_t *players, int count, int limit) {
	// The 1 is the end marker. Names of 5 and 12 characters with a limit of 10 give 1 + (5 + 8) +
	// (10 + 8) = 32.
	int bytes = 1;
	for (int i = 0; i < count; i++) {
		bytes += (limit < 0 ? players[i].length : std::min(players[i].length, limit)) + PLAYER_RECORD_BYTES;
	}
	return bytes;
}

} // namespace

// Writes the server info as key and value strings. Listed keys go in whatever their size; the
// others are taken in dictionary order while they fit. The result is the number of pairs left out.
// The caller must already have written its header to msg and passes in reserve the bytes it will
// append afterwards.
int AsyncServer_WriteFittedDict(kaBitMsg &msg, const char *const *keys, int numKeys, bool keysOnly, int reserve) {
	const kaDict &info = sessLocal.mapSpawnData.serverInfoDict;
	const int numPairs = info.GetNumKeyVals();
	// With 23 bytes already written and a reserve of 5, the dictionary may take 1232 - 23 - 5 =
	// 1204 bytes. For keysOnly the budget is 0, which no unlisted pair can meet.
	const int budget = keysOnly ? 0 : FITTED_DICT_BUDGET - msg.GetSize() - reserve;

	// Up to the dictionary's own size: both passes decide before anything is written.
	std::vector<char> included(static_cast<size_t>(numPairs), 0);
	// The two empty strings that close the dictionary take one byte each.
	int used = 2;
	for (int i = 0; i < numPairs; i++) {
		const kaKeyValue *pair = info.GetKeyVal(i);
		included[i] = IsListedKey(pair->Key().c_str(), keys, numKeys);
		if (included[i]) {
			used += pair->Key().Length() + pair->Value().Length() + 2;
		}
	}
	int leftOut = 0;
	for (int i = 0; i < numPairs; i++) {
		if (included[i]) {
			continue;
		}
		const kaKeyValue *pair = info.GetKeyVal(i);
		const int cost = pair->Key().Length() + 1 + pair->Value().Length() + 1;
		// A pair that is too big does not end the pass: with 90 of 100 bytes used, one of 15 is
		// left out and a later one of 8 still goes in.
		if (used + cost <= budget) {
			included[i] = true;
			used += cost;
		} else {
			leftOut++;
		}
	}

	for (int i = 0; i < numPairs; i++) {
		if (included[i]) {
			const kaKeyValue *pair = info.GetKeyVal(i);
			msg.WriteString(pair->Key().c_str());
			msg.WriteString(pair->Value().c_str());
		}
	}
	msg.WriteString("");
	msg.WriteString("");
	return leftOut;
}

void kaAsyncServer::ProcessGetInfoMessage(const netadr_t from, const kaBitMsg &msg) {
	// The request must hold exactly the four-byte challenge, which is echoed in the answer.
	if (!active || msg.GetRemainingData() != 4) {
		return;
	}
	if (!AllowConnectionlessResponse(from, true)) {
		return;
	}
	const char *fromText = Sys_NetAdrToString(from);
	common->DPrintf("Sending info response to %s\n", fromText);

	const int challenge = msg.ReadLong();
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg out;
	out.InitWrite(buffer, sizeof(buffer));
	out.WriteShort(-1);
	out.WriteString("infoResponse");
	out.WriteLong(challenge);
	out.WriteLong(ASYNC_PROTOCOL_VERSION);

	const kaDict &info = sessLocal.mapSpawnData.serverInfoDict;
	// Counts the listed keys just as AsyncServer_WriteFittedDict does, so names are cut to make
	// room for them before any optional key is considered.
	int keyBytes = 2;
	for (int i = 0; i < info.GetNumKeyVals(); i++) {
		const kaKeyValue *pair = info.GetKeyVal(i);
		if (IsListedKey(pair->Key().c_str(), kaOutOfBandReply::BROWSER_KEYS, kaOutOfBandReply::NUM_BROWSER_KEYS)) {
			keyBytes += pair->Key().Length() + 1 + pair->Value().Length() + 1;
		}
	}

	infoPlayer_t players[MAX_CLIENTS];
	int numPlayers = 0;
	int longest = 0;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (!IsConnected(i)) {
			continue;
		}
		const kaKeyValue *name = sessLocal.mapSpawnData.clientUserInfo[i].FindKey("ui_name");
		infoPlayer_t &player = players[numPlayers++];
		player.slot = i;
		player.name = name != nullptr ? name->Value().c_str() : MISSING_NAME;
		player.length = static_cast<int>(std::strlen(player.name));
		longest = std::max(longest, player.length);
	}

	// What the player records may take. The header is 2 + 13 + 4 + 4 = 23 bytes, so with 205 bytes
	// of listed keys 1228 - 23 - 205 = 1000 remain.
	const int budget = INFO_RESPONSE_BUDGET - out.GetSize() - keyBytes;
	int nameLimit = -1;
	int leftOut = 0;
	if (numPlayers == 0) {
		leftOut = AsyncServer_WriteFittedDict(out, kaOutOfBandReply::BROWSER_KEYS, kaOutOfBandReply::NUM_BROWSER_KEYS,
		                                      false, 5);
		if (leftOut > 0 || budget <= 0) {
			common->DPrintf("info response to %s: %d server-info keys left out, names cut to %d bytes\n", fromText,
			                leftOut, budget > 0 ? -1 : 0);
		}
	} else {
		if (budget < PlayerBytes(players, numPlayers, -1)) {
			// A limit equal to the longest name would save nothing, so the search starts one below
			// it and shortens until the records fit or the names are empty. Names already shorter
			// than the limit stay whole.
			nameLimit = std::max(longest - 1, 0);
			while (budget < PlayerBytes(players, numPlayers, nameLimit) && nameLimit > 0) {
				nameLimit--;
			}
		}
		// The 4 is the OS mask. The dictionary is written before the players, so their space has
		// to be held back here.
		const int reserve = PlayerBytes(players, numPlayers, nameLimit) + 4;
		leftOut = AsyncServer_WriteFittedDict(out, kaOutOfBandReply::BROWSER_KEYS, kaOutOfBandReply::NUM_BROWSER_KEYS,
		                                      false, reserve);
		if (leftOut > 0 || nameLimit >= 0) {
			common->DPrintf("info response to %s: %d server-info keys left out, names cut to %d bytes\n", fromText,
			                leftOut, nameLimit);
		}
	}

	for (int i = 0; i < numPlayers; i++) {
		const serverClient_s &client = clients[players[i].slot];
		out.WriteByte(players[i].slot);
		out.WriteShort(client.ping);
		out.WriteLong(client.channel.GetMaxOutgoingRate());
		// The length passed here includes the terminating zero, hence the + 1: a limit of 7 writes
		// at most 8 bytes.
		out.WriteString(players[i].name, nameLimit < 0 ? -1 : nameLimit + 1);
	}
	// A value no slot has, placed where the next slot byte would be, ends the player list.
	out.WriteByte(MAX_CLIENTS);
	out.WriteLong(OSMask());
	// Listed keys are never dropped, so huge values can still overflow; such an answer is not sent.
	if (!out.IsOverflowed()) {
		port.SendPacket(from, out.GetReadData(), out.GetSize());
	}
}

void kaAsyncServer::MasterHeartbeat(bool force) {
	if (net_LANServer.GetBool()) {
		if (force) {
			common->Printf("net_LANServer is enabled. Not sending heartbeats\n");
		}
		return;
	}
	// Setting the time to 0 makes the interval test below pass at once, and the master addresses
	// get another try before they are read.
	if (force) {
		nextHeartbeatTime = 0;
		kaAsyncNetwork::RetryMasterAddresses();
	}
	if (realTime < nextHeartbeatTime) {
		return;
	}
	// Set before the loop, so the next attempt waits the full interval even if no master address
	// is available now.
	nextHeartbeatTime = realTime + HEARTBEAT_INTERVAL_MSEC;
	for (int i = 0; i < kaAsyncNetwork::MAX_MASTER_SERVERS; i++) {
		netadr_t address;
		if (kaAsyncNetwork::GetMasterAddress(i, address)) {
			common->Printf("Sending heartbeat to %s\n", Sys_NetAdrToString(address));
			SendConnectionless(address, "heartbeat", nullptr);
		}
	}
}

void kaAsyncServer::PrintLocalServerInfo() {
	const kaDict &info = sessLocal.mapSpawnData.serverInfoDict;
	const kaKeyValue *name = info.FindKey("si_name");
	common->Printf("server '%s' IP = %s\nprotocol %d.%d OS mask 0x%x\n", name != nullptr ? name->Value().c_str() : "",
	               Sys_NetAdrToString(port.GetAdr()), ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR,
	               static_cast<unsigned>(OSMask()));
	info.Print();
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (!IsConnected(i)) {
			continue;
		}
		const kaKeyValue *playerName = sessLocal.mapSpawnData.clientUserInfo[i].FindKey("ui_name");
		common->Printf("client %2d: %s, ping = %d, rate = %d\n", i,
		               playerName != nullptr ? playerName->Value().c_str() : MISSING_NAME, clients[i].ping,
		               clients[i].channel.GetMaxOutgoingRate());
	}
}

// Puts one rate sample into a ring of 60 and keeps its sum and maximum up to date without adding
// up the whole ring each time. The average divides by 60 regardless of how many samples have been
// taken.
void kaAsyncServer::UpdateAsyncStatsAvg() {
	const int sample = GetOutgoingRate();
	// The outgoing sample must leave the sum before its slot is overwritten: replacing 900 with
	// 300 lowers the sum by 600.
	stats_average_sum -= stats_outrate[stats_current];
	stats_outrate[stats_current] = sample;
	stats_average_sum += sample;
	if (sample > stats_max) {
		stats_max = sample;
		stats_max_index = stats_current;
	} else if (stats_current == stats_max_index) {
		stats_max = stats_outrate[0];
		stats_max_index = 0;
		for (int i = 1; i < RATE_HISTORY; i++) {
			if (stats_outrate[i] > stats_max) {
				stats_max = stats_outrate[i];
				stats_max_index = i;
			}
		}
	}
	stats_current = (stats_current + 1) % RATE_HISTORY;
	statsAvgMsg = va("avrg out: %d B/s - max %d B/s ( over %d ms )", stats_average_sum / RATE_HISTORY, stats_max,
	                 net_serverSnapshotDelay.GetInteger() * RATE_HISTORY);
}
