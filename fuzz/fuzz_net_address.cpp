// Address text from players, configuration and peers through the parser without name lookup, and
// every address through the formatter: what parses formats and parses back to the same address,
// and what is refused leaves a cleared address. The input's first bytes also stand for a raw
// address record, as a peer's message could carry one.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "platform/NetAdr.h"

namespace {

const uint8_t MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool Cleared(const netadr_t &a) {
	static const uint8_t zero[16] = {};
	return a.type == NA_BAD && std::memcmp(a.ip, zero, 4) == 0 && std::memcmp(a.ip6, zero, 16) == 0 &&
	       a.scope_id == 0 && a.port == 0;
}

bool Same(const netadr_t &a, const netadr_t &b) {
	return a.type == b.type && std::memcmp(a.ip, b.ip, 4) == 0 && std::memcmp(a.ip6, b.ip6, 16) == 0 &&
	       a.scope_id == b.scope_id && a.port == b.port;
}

void ParseText(const std::string &text) {
	netadr_t a;
	std::memset(&a, 0x5A, sizeof(a));
	if (!Sys_StringToNetAdr(text.c_str(), &a, false)) {
		Check(Cleared(a));
		return;
	}
	Check(a.type == NA_LOOPBACK || a.type == NA_IP || a.type == NA_IP6);
	const std::string formatted = Sys_NetAdrToString(a);
	netadr_t again;
	Check(Sys_StringToNetAdr(formatted.c_str(), &again, false));
	Check(Same(a, again));
	Check(Sys_CompareNetAdrBase(a, again));
	Check(formatted == Sys_NetAdrToString(again));
	Sys_IsLANAddress(a);
}

// A record of any bytes formats without harm; the address types come back from their text.
void FormatRecord(const uint8_t *data, size_t size) {
	netadr_t a;
	if (size < sizeof(a)) {
		return;
	}
	std::memcpy(&a, data, sizeof(a));
	const std::string formatted = Sys_NetAdrToString(a);
	Check(formatted.size() < 80);
	Sys_IsLANAddress(a);
	Sys_CompareNetAdrBase(a, a);
	netadr_t back;
	const bool parsed = Sys_StringToNetAdr(formatted.c_str(), &back, false);
	switch (a.type) {
		case NA_LOOPBACK:
			Check(parsed && back.type == NA_LOOPBACK && back.port == a.port);
			break;
		case NA_BROADCAST:
		case NA_IP:
			Check(parsed && (back.type == NA_IP || back.type == NA_LOOPBACK) && std::memcmp(back.ip, a.ip, 4) == 0 &&
			      back.port == a.port);
			break;
		case NA_IP6:
		case NA_MULTICAST_IP6:
			Check(parsed);
			if (std::memcmp(a.ip6, MAPPED_PREFIX, sizeof(MAPPED_PREFIX)) != 0) {
				Check(back.type == NA_IP6 && std::memcmp(back.ip6, a.ip6, 16) == 0 && back.scope_id == a.scope_id &&
				      back.port == a.port);
			}
			break;
		default:
			Check(!parsed && Cleared(back));
			break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	Guarded([&] {
		// The parser reads up to the first zero byte, as it would from a C string.
		ParseText(std::string(reinterpret_cast<const char *>(data), size));
		FormatRecord(data, size);
	});
	return 0;
}
