// The client's reading of a server's download offer: whatever the bytes, it never reads outside the
// message, and the list it keeps holds only safe pak paths with bounded HTTP(S) URLs, sizes above 0
// and a total that fits.
//
// Input: byte 0 sets net_clientDownload (bits 0-1) and the user's answer (bit 2: yes), bit 3 makes
// the pending request's id the offer's own; byte 1 is the pending request's entry count; the rest
// is the offer (int32 request id, byte kind, entries).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVar.h"
#include "engine/files/URLPolicy.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/client/AsyncClient.h"
#include "engine/session/Session.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/NullSession.h"

namespace {

class AnsweringSession : public NullSession {
public:
	const char *MessageBox(msgBoxType_t, const char *, const char *, bool, const char *fireYes, const char *,
	                       bool) override {
		return yes ? fireYes : nullptr;
	}
	bool yes = false;
};

AnsweringSession answering;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size < 2 || size > MAX_MESSAGE_SIZE) {
		return 0;
	}
	static bool registered = false;
	if (!registered) {
		registered = true;
		kaCVar::RegisterStaticVars();
		// No browser is ever started: the server program refuses to open pages.
		Com_SetDedicatedServer(true);
		session = &answering;
	}
	cvarSystem->SetCVarInteger("net_clientDownload", data[0] & 3);
	answering.yes = (data[0] & 4) != 0;

	kaAsyncClient &client = kaAsyncNetwork::client;
	client.dlList.Clear();
	client.downloadRequestCount = data[1];
	for (int i = 0; i < MAX_PURE_PAKS; i++) {
		client.downloadRequestChecksums[i] = 0x1000u + static_cast<uint32_t>(i);
	}
	int offerId = 0x2468;
	if (size >= 6) {
		std::memcpy(&offerId, data + 2, sizeof(offerId));
	}
	client.downloadRequestId = (data[0] & 8) != 0 ? offerId : 0x1357;

	kaBitMsg msg;
	msg.InitRead(data + 2, static_cast<int>(size - 2));
	netadr_t from = {};
	from.type = NA_IP;
	from.ip[0] = 127;
	from.ip[3] = 1;
	from.port = 28004;
	try {
		client.ProcessDownloadInfoMessage(from, msg);
	} catch (const FuzzError &) {
	}

	long long total = 0;
	for (int i = 0; i < client.dlList.Num(); i++) {
		const pakDlEntry_t &entry = client.dlList[i];
		if (entry.url.Length() == 0) {
			Check(entry.size == 0);
			continue;
		}
		Check(kaURLPolicy::IsAllowedHTTPURL(entry.url.c_str()));
		Check(entry.size > 0);
		const kaStr path = "/" + entry.filename;
		Check(entry.filename.Length() >= 5 && path.Find("/../") < 0 && path.Find("/./") < 0 && path.Find("//") < 0 &&
		      entry.filename.Find('\\') < 0);
		Check(kaStr::Icmp(entry.filename.c_str() + entry.filename.Length() - 4, ".pk4") == 0);
		total += entry.size;
	}
	Check(total <= INT_MAX);
	client.dlList.Clear();
	client.downloadRequestId = -1;
	client.downloadRequestCount = -1;
	return 0;
}
