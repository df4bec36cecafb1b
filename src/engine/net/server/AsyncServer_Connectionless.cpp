#include <cstring>

#include "engine/net/server/AsyncServer.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/strings/Str.h"

namespace {

constexpr int MAX_COMMAND_NAME = 2048;
constexpr int RESPONSE_WINDOW_MSEC = 1000;
constexpr int INFO_ANSWERS_PER_ADDRESS = 16;
constexpr int INFO_ANSWERS_PER_LAN_ADDRESS = 32;
constexpr int INFO_ANSWERS_GLOBAL = 512;
constexpr int OTHER_ANSWERS_PER_ADDRESS = 4;
constexpr int OTHER_ANSWERS_GLOBAL = 256;
// A client that lost its slot needs one notice: junk from many sources must not buy more than a
// few of them a second.
constexpr int NOTICES_PER_ADDRESS = 4;
constexpr int NOTICES_GLOBAL = 64;

bool IsLinkLocal6(const netadr_t &adr) {
	return adr.ip6[0] == 0xFE && (adr.ip6[1] & 0xC0) == 0x80;
}

uint32_t ConnectionlessAge(int now, int start) {
	return static_cast<uint32_t>(now) - static_cast<uint32_t>(start);
}

} // namespace

// One IPv6 /64 is one requester: anybody who holds one can pick any address inside it.
bool AsyncServer_SameRequester(const netadr_t &a, const netadr_t &b) {
	if (a.type == NA_IP6 && b.type == NA_IP6 && !IsLinkLocal6(a) && !IsLinkLocal6(b)) {
		return memcmp(a.ip6, b.ip6, 8) == 0;
	}
	return Sys_CompareNetAdrBase(a, b);
}

bool kaAsyncServer::ConnectionlessMessage(const netadr_t from, const kaBitMsg &msg) {
	char name[MAX_COMMAND_NAME];
	msg.ReadString(name, sizeof(name));

	if (kaStr::Icmp(name, "getInfo") == 0) {
		ProcessGetInfoMessage(from, msg);
		return false;
	}
	if (kaStr::Icmp(name, "rcon") == 0) {
		rconCommandExecuted = false;
		ProcessRemoteConsoleMessage(from, msg);
		return rconCommandExecuted;
	}
	if (kaStr::Icmp(name, "rcon2Challenge") == 0) {
		ProcessRemoteConsole2ChallengeMessage(from, msg);
		return false;
	}
	if (kaStr::Icmp(name, "rcon2") == 0) {
		rconCommandExecuted = false;
		ProcessRemoteConsole2Message(from, msg);
		return rconCommandExecuted;
	}

	const bool isChallenge = kaStr::Icmp(name, "challenge") == 0;
	const bool isConnect = kaStr::Icmp(name, "connect") == 0;
	if (active) {
		if (isChallenge) {
			ProcessChallengeMessage(from, msg);
		} else if (isConnect) {
			ProcessConnectMessage(from, msg);
		} else if (kaStr::Icmp(name, "pureClient") == 0) {
			ProcessPureMessage(from, msg);
		} else if (kaStr::Icmp(name, "downloadRequest") == 0) {
			ProcessDownloadRequestMessage(from, msg);
		}
		return false;
	}

	// The notice is larger than most requests: only someone who is trying to join gets it.
	const int remaining = msg.GetRemainingData();
	const bool wantsToJoin = (isChallenge && remaining == 4) || (isConnect && remaining >= 20);
	if (wantsToJoin && AllowConnectionlessResponse(from, false)) {
		PrintOOB(from, PRINT_CODE_STATUS, "#str_04849");
	}
	return false;
}

void kaAsyncServer::SendConnectionless(const netadr_t to, const char *name, const kaBitMsg *body) {
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(-1);
	msg.WriteString(name);
	if (body != nullptr) {
		msg.WriteData(body->GetReadData(), body->GetSize());
	}
	if (msg.IsOverflowed()) {
		return;
	}
	port.SendPacket(to, msg.GetReadData(), msg.GetSize());
}

void kaAsyncServer::PrintOOB(const netadr_t to, int code, const char *text) {
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg body;
	body.InitWrite(buffer, sizeof(buffer));
	body.WriteLong(code);
	body.WriteString(text != nullptr ? text : "");
	SendConnectionless(to, "print", &body);
}

bool kaAsyncServer::AllowConnectionlessAnswer(const netadr_t from, responseKind_t kind) {
	if (ConnectionlessAge(realTime, responseWindowStart) >= RESPONSE_WINDOW_MSEC) {
		responseWindowStart = realTime;
		responseWindowInfo = 0;
		responseWindowOther = 0;
		responseWindowChallenges = 0;
		responseWindowNotices = 0;
	}

	responseLimit_s *record = nullptr;
	responseLimit_s *lastFree = nullptr;
	responseLimit_s *oldest = nullptr;
	for (responseLimit_s &candidate : responseLimits) {
		if (!candidate.inUse) {
			lastFree = &candidate;
			continue;
		}
		if (AsyncServer_SameRequester(candidate.address, from)) {
			record = &candidate;
			break;
		}
		if (oldest == nullptr || ConnectionlessAge(realTime, candidate.windowStart) > ConnectionlessAge(realTime, oldest->windowStart)) {
			oldest = &candidate;
		}
	}
	if (record == nullptr) {
		record = lastFree != nullptr ? lastFree : oldest;
		record->inUse = true;
		record->address = from;
		record->windowStart = realTime;
		record->infoResponses = 0;
		record->otherResponses = 0;
		record->notices = 0;
	} else if (ConnectionlessAge(realTime, record->windowStart) >= RESPONSE_WINDOW_MSEC) {
		record->windowStart = realTime;
		record->infoResponses = 0;
		record->otherResponses = 0;
		record->notices = 0;
	}

	if (kind == RESPONSE_NOTICE) {
		if (record->notices >= NOTICES_PER_ADDRESS || responseWindowNotices >= NOTICES_GLOBAL) {
			return false;
		}
		record->notices++;
		responseWindowNotices++;
		return true;
	}
	if (kind == RESPONSE_INFORMATION) {
		const int limit = Sys_IsLANAddress(from) ? INFO_ANSWERS_PER_LAN_ADDRESS : INFO_ANSWERS_PER_ADDRESS;
		if (record->infoResponses >= limit || responseWindowInfo >= INFO_ANSWERS_GLOBAL) {
			return false;
		}
		record->infoResponses++;
		responseWindowInfo++;
		return true;
	}
	// Challenge answers share the sender's own allowance with its other answers, but no budget for
	// all senders: a challenge answer is about the size of its request, so it lends a flood no
	// weight, while any such budget lets spoofed sources, each within its own allowance, spend it
	// and lock every newcomer out.
	if (kind == RESPONSE_CHALLENGE) {
		if (record->otherResponses >= OTHER_ANSWERS_PER_ADDRESS) {
			return false;
		}
		record->otherResponses++;
		responseWindowChallenges++;
		return true;
	}
	if (record->otherResponses >= OTHER_ANSWERS_PER_ADDRESS || responseWindowOther >= OTHER_ANSWERS_GLOBAL) {
		return false;
	}
	record->otherResponses++;
	responseWindowOther++;
	return true;
}
