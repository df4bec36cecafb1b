// Download requests: which of the paks a client lacks this server knows, and where the game module
// says they can be had. The server transfers no files itself.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/files/FileSystem.h"
#include "engine/net/server/AsyncServer.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"

namespace {

// Answers a connectionless request from a client that is waiting on its pure check: it reads the
// checksums the client lacks, looks them up through the file system, hands the names to the game
// module and turns the module's text reply into one datagram. Position ties these stages together:
// entry 0 is the game pak, the further paks follow in request order, and field j + 1 of the reply
// belongs to pak j. Unknown paks therefore stay in the list with an empty name instead of being
// removed.
constexpr int MAX_FURTHER_PAKS = 127;
constexpr int GAME_REPLY_SIZE = 1024;
// Room the list's end marker and the datagram's slack need after the last entry.
constexpr int ANSWER_SLACK = 6;

// REDIRECT and LIST are read from the start of the game's reply and passed on as the answer's kind
// byte; NONE is sent when the game declines or names more addresses than there are paks.
enum downloadReply_t { DOWNLOAD_REPLY_REDIRECT = 1, DOWNLOAD_REPLY_LIST = 2, DOWNLOAD_REPLY_NONE = 3 };
enum downloadEntry_t { SERVER_DOWNLOAD_ENTRY_NOT_OFFERED = 0, SERVER_DOWNLOAD_ENTRY_OFFERED = 1, SERVER_DOWNLOAD_ENTRY_END = 2 };

// A size of 0 marks a pak that is unknown, or a game pak the client did not ask for; the name is
// then empty.
struct downloadPak_t {
	kaStr name;
	int size = 0;
};

// The size of the pak and its name, or 0 and an empty name when the server has no such pak.
int LookUpPak(int checksum, bool isGamePak, kaStr &name) {
	name = "";
	if (fileSystem == nullptr) {
		return 0;
	}
	char path[MAX_DOWNLOAD_PATH];
	path[0] = '\0';
	const int size = fileSystem->ValidateDownloadPakForChecksum(checksum, path, isGamePak);
	path[sizeof(path) - 1] = '\0';
	if (size <= 0) {
		return 0;
	}
	name = path;
	return size;
}

// Splits at semicolons and keeps empty fields, because a field's position tells which pak it
// belongs to: "2;;a" gives "2", "" and "a". An empty text still gives one empty field, so the
// caller can read fields[0] without a check.
std::vector<kaStr> SplitFields(const char *text) {
	std::vector<kaStr> fields;
	const char *start = text;
	for (const char *c = text;; c++) {
		if (*c == ';' || *c == '\0') {
			kaStr field;
			field.Append(start, static_cast<int>(c - start));
			fields.push_back(field);
			if (*c == '\0') {
				break;
			}
			start = c + 1;
		}
	}
	return fields;
}

} // namespace

void kaAsyncServer::ProcessDownloadRequestMessage(const netadr_t from, const kaBitMsg &msg) {
	const char *fromText = Sys_NetAdrToString(from);
	const int challenge = msg.ReadLong();
	const int clientId = msg.ReadUShort();
	const int requestId = msg.ReadLong();
	if (msg.IsReadOverflowed()) {
		common->DPrintf("download request from %s is cut short\n", fromText);
		return;
	}
	const int index = ValidateChallenge(from, challenge, clientId, msg.GetSize());
	if (index < 0) {
		return;
	}
	if (challenges[index].state != CHALLENGE_PURE_WAIT) {
		common->DPrintf("download request from %s: not in CHALLENGE_PURE_WAIT\n", fromText);
		return;
	}
	if (!AllowConnectionlessResponse(from, false)) {
		return;
	}

	std::vector<downloadPak_t> paks;
	// Room for the game pak and 127 further ones, 128 in all, so the vector does not reallocate
	// while the loop fills it.
	paks.reserve(1 + MAX_FURTHER_PAKS);
	int missing = 0;
	const int gamePakChecksum = msg.ReadLong();
	// The game pak gets its entry even for checksum 0, so the further paks start at index 1 in
	// every request.
	downloadPak_t &gamePak = paks.emplace_back();
	if (gamePakChecksum != 0) {
		gamePak.size = LookUpPak(gamePakChecksum, true, gamePak.name);
		if (gamePak.size == 0) {
			common->Warning("client requested unknown game pak 0x%x", static_cast<unsigned>(gamePakChecksum));
		}
	}
	if (gamePak.size == 0) {
		missing++;
	}
	for (int further = 0;; further++) {
		const int checksum = msg.ReadLong();
		if (msg.IsReadOverflowed()) {
			// A list without its end is not a request the client meant.
			common->DPrintf("download request from %s: pak list is cut short\n", fromText);
			return;
		}
		if (checksum == 0) {
			break;
		}
		// Tested after the end marker: 127 further paks followed by 0 pass, while a 128th nonzero
		// checksum discards the whole request.
		if (further == MAX_FURTHER_PAKS) {
			common->Warning("client requested too many download paks");
			return;
		}
		downloadPak_t &pak = paks.emplace_back();
		pak.size = LookUpPak(checksum, false, pak.name);
		if (pak.size == 0) {
			common->Warning("client requested an unknown pak 0x%x", static_cast<unsigned>(checksum));
			missing++;
		}
	}

	// An unknown pak adds no name but keeps its separator: "", "a" and "b" join to ";a;b", so the
	// positions survive.
	kaStr joined;
	for (size_t i = 0; i < paks.size(); i++) {
		if (i > 0) {
			joined += ";";
		}
		joined += paks[i].name;
	}
	common->DPrintf("got download request for %d paks - %s\n", static_cast<int>(paks.size()) - missing,
	                joined.c_str());

	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg out;
	out.InitWrite(buffer, sizeof(buffer));
	out.WriteShort(-1);
	out.WriteString("downloadInfo");
	out.WriteLong(requestId);

	char reply[GAME_REPLY_SIZE];
	std::memset(reply, 0, sizeof(reply));
	const bool offered = game != nullptr && game->ServerDownloadRequest(fromText, "", joined.c_str(), reply);
	reply[sizeof(reply) - 1] = '\0';
	if (!offered) {
		common->DPrintf("game: no downloads\n");
		out.WriteByte(DOWNLOAD_REPLY_NONE);
		port.SendPacket(from, out.GetReadData(), out.GetSize());
		return;
	}

	const std::vector<kaStr> fields = SplitFields(reply);
	// Text without a leading number gives 0, which matches neither kind and ends without an
	// answer.
	const int kind = std::atoi(fields[0].c_str());
	if (kind == DOWNLOAD_REPLY_LIST) {
		const int numAddresses = static_cast<int>(fields.size()) - 1;
		// More addresses than paks would make the loop below index past paks. Fewer are accepted,
		// and the paks after the last address are not mentioned in the answer.
		if (numAddresses > static_cast<int>(paks.size())) {
			common->Warning("game returned %d download URLs for only %d requested paks", numAddresses,
			                static_cast<int>(paks.size()));
			out.WriteByte(DOWNLOAD_REPLY_NONE);
			port.SendPacket(from, out.GetReadData(), out.GetSize());
			return;
		}
		out.WriteByte(DOWNLOAD_REPLY_LIST);
		int64_t total = 0;
		int count = 0;
		for (int j = 0; j < numAddresses; j++) {
			const downloadPak_t &pak = paks[j];
			const kaStr &address = fields[j + 1];
			const bool available = pak.size > 0 && address.Length() > 0;
			// The sum is 64-bit, so the test itself cannot overflow. With 2,000,000,000 bytes
			// already offered, a pak of 200,000,000 passes INT_MAX and is listed as not offered,
			// while a smaller one after it may still fit.
			const bool withinTotal = total + pak.size <= INT_MAX;
			const bool offer = available && withinTotal;
			// Kind byte and terminated name, plus the terminated address and a four-byte size when
			// offered: a 5-character name with a 20-character address costs 1 + 5 + 1 + 20 + 1 + 4
			// = 32 bytes.
			const int cost = offer ? 1 + pak.name.Length() + 1 + address.Length() + 1 + 4 : 1 + pak.name.Length() + 1;
			// Stops before an entry that would not fit whole; the end marker is still written
			// after the loop.
			if (out.GetSize() + cost > MAX_MESSAGE_SIZE - ANSWER_SLACK) {
				break;
			}
			if (offer) {
				out.WriteByte(SERVER_DOWNLOAD_ENTRY_OFFERED);
				out.WriteString(pak.name.c_str());
				out.WriteString(address.c_str());
				out.WriteLong(pak.size);
				total += pak.size;
				count++;
			} else {
				if (available) {
					common->Warning("download response exceeds the supported total size; omitting '%s'",
					                pak.name.c_str());
				}
				out.WriteByte(SERVER_DOWNLOAD_ENTRY_NOT_OFFERED);
				out.WriteString(pak.name.c_str());
			}
		}
		out.WriteByte(SERVER_DOWNLOAD_ENTRY_END);
		common->DPrintf("download request: download %d paks, %d bytes\n", count, static_cast<int>(total));
		port.SendPacket(from, out.GetReadData(), out.GetSize());
		return;
	}
	if (fields.size() < 2) {
		return;
	}
	if (kind == DOWNLOAD_REPLY_REDIRECT) {
		common->DPrintf("download request: redirect to URL %s\n", fields[1].c_str());
		out.WriteByte(DOWNLOAD_REPLY_REDIRECT);
		out.WriteString(fields[1].c_str());
		port.SendPacket(from, out.GetReadData(), out.GetSize());
		return;
	}
	common->DPrintf("wrong op type %d\n", kind);
}
