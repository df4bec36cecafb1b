#include "platform/NetAdr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "platform/Sys.h"
#include "platform/posix/SysNet.h"

namespace {

// No address, bracketed IPv6 with a scope and a port included, comes near this; longer text is
// refused before it is copied or looked up.
const size_t MAX_ADDRESS_TEXT = 255;
// The longest name the domain name system carries.
const size_t MAX_HOST_NAME = 253;

const uint8_t LOOPBACK_IPV4[4] = {127, 0, 0, 1};
const uint8_t IPV4_MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool IsDigit(char c) {
	return c >= '0' && c <= '9';
}

// Decimal digits only, 0 to 65535: no sign, no blanks, nothing after.
bool ParsePort(const std::string &text, uint16_t &port) {
	if (text.empty() || text.size() > 5) {
		return false;
	}
	uint32_t value = 0;
	for (const char c : text) {
		if (!IsDigit(c)) {
			return false;
		}
		value = value * 10 + static_cast<uint32_t>(c - '0');
	}
	if (value > 65535) {
		return false;
	}
	port = static_cast<uint16_t>(value);
	return true;
}

void SetIPv4(netadr_t &a, const uint8_t bytes[4]) {
	a.type = std::memcmp(bytes, LOOPBACK_IPV4, 4) == 0 ? NA_LOOPBACK : NA_IP;
	std::memcpy(a.ip, bytes, 4);
}

// IPv4-mapped addresses are the IPv4 peers they stand for, so both spellings compare equal.
void SetIPv6(netadr_t &a, const uint8_t bytes[16], uint32_t scope) {
	if (std::memcmp(bytes, IPV4_MAPPED_PREFIX, sizeof(IPV4_MAPPED_PREFIX)) == 0) {
		SetIPv4(a, bytes + 12);
		return;
	}
	a.type = NA_IP6;
	std::memcpy(a.ip6, bytes, 16);
	a.scope_id = scope;
}

// inet_pton takes exactly four decimal parts without leading zeros, so "127.1" and the octal
// "010.0.0.1" that other readers take are refused.
bool ParseIPv4(const std::string &text, netadr_t &a) {
	uint8_t bytes[4];
	if (inet_pton(AF_INET, text.c_str(), bytes) != 1) {
		return false;
	}
	SetIPv4(a, bytes);
	return true;
}

// An IPv6 literal with an optional numeric "%scope".
bool ParseIPv6(const std::string &text, netadr_t &a) {
	const size_t percent = text.find('%');
	uint32_t scope = 0;
	if (percent != std::string::npos) {
		const std::string zone = text.substr(percent + 1);
		if (zone.empty() || zone.size() > 10) {
			return false;
		}
		uint64_t value = 0;
		for (const char c : zone) {
			if (!IsDigit(c)) {
				return false;
			}
			value = value * 10 + static_cast<uint64_t>(c - '0');
		}
		if (value > UINT32_MAX) {
			return false;
		}
		scope = static_cast<uint32_t>(value);
	}
	uint8_t bytes[16];
	if (inet_pton(AF_INET6, text.substr(0, percent).c_str(), bytes) != 1) {
		return false;
	}
	SetIPv6(a, bytes, scope);
	return true;
}

// A host name's top label is never all digits, so text of digits and dots that is not an address
// ("256.1.1.1", "1.2.3.4.5") names no machine and is not worth a lookup.
bool IsHostNameText(const std::string &host) {
	if (host.empty() || host.size() > MAX_HOST_NAME) {
		return false;
	}
	bool digitsAndDots = true;
	for (const char c : host) {
		const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
		if (!letter && !IsDigit(c) && c != '-' && c != '.' && c != '_') {
			return false;
		}
		if (!IsDigit(c) && c != '.') {
			digitsAndDots = false;
		}
	}
	return !digitsAndDots;
}

// The resolver reads "127.1", "0x7f.1" and octal parts as numbers; only the strict dotted form
// is an IPv4 address here, so text the resolver takes for a number is no host name either.
bool ResolverReadsAsNumber(const std::string &host) {
	addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_DGRAM;
	hints.ai_flags = AI_NUMERICHOST;
	addrinfo *result = nullptr;
	if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
		return false;
	}
	freeaddrinfo(result);
	return true;
}

// IPv4 answers first: servers and peers of this engine are reached over IPv4 unless told otherwise.
bool Resolve(const std::string &host, netadr_t &a) {
	if (!IsHostNameText(host) || ResolverReadsAsNumber(host)) {
		return false;
	}
	addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo *result = nullptr;
	if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
		return false;
	}
	const addrinfo *chosen = nullptr;
	for (const addrinfo *entry = result; entry != nullptr; entry = entry->ai_next) {
		if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
			chosen = entry;
			break;
		}
		if (chosen == nullptr && entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
			chosen = entry;
		}
	}
	bool found = false;
	if (chosen != nullptr) {
		found = Sys_SockaddrToNetAdr(chosen->ai_addr, chosen->ai_addrlen, a);
	}
	freeaddrinfo(result);
	return found;
}

// Every answer for a name, IPv4 first, each address once.
int ResolveAll(const std::string &host, netadr_t *out, int capacity) {
	if (capacity <= 0 || !IsHostNameText(host) || ResolverReadsAsNumber(host)) {
		return 0;
	}
	addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo *result = nullptr;
	if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
		return 0;
	}
	int count = 0;
	for (const int family : {AF_INET, AF_INET6}) {
		for (const addrinfo *entry = result; entry != nullptr && count < capacity; entry = entry->ai_next) {
			if (entry->ai_family != family) {
				continue;
			}
			netadr_t a;
			if (!Sys_SockaddrToNetAdr(entry->ai_addr, entry->ai_addrlen, a)) {
				continue;
			}
			a.port = 0;
			bool seen = false;
			for (int i = 0; i < count && !seen; i++) {
				seen = out[i].type == a.type && Sys_CompareNetAdrBase(out[i], a);
			}
			if (!seen) {
				out[count++] = a;
			}
		}
	}
	freeaddrinfo(result);
	return count;
}

void FormatIPv6(const uint8_t bytes[16], uint32_t scope, char *out, size_t size) {
	uint16_t groups[8];
	for (int i = 0; i < 8; i++) {
		groups[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
	}
	// The longest run of two or more zero groups becomes "::", the first of equal runs.
	int bestStart = -1;
	int bestLength = 1;
	for (int i = 0; i < 8;) {
		if (groups[i] != 0) {
			i++;
			continue;
		}
		int end = i;
		while (end < 8 && groups[end] == 0) {
			end++;
		}
		if (end - i > bestLength) {
			bestStart = i;
			bestLength = end - i;
		}
		i = end;
	}
	std::string text;
	for (int i = 0; i < 8;) {
		if (i == bestStart) {
			text += "::";
			i += bestLength;
			continue;
		}
		if (!text.empty() && text.back() != ':') {
			text += ':';
		}
		char group[8];
		std::snprintf(group, sizeof(group), "%x", groups[i]);
		text += group;
		i++;
	}
	if (scope != 0) {
		std::snprintf(out, size, "%s%%%u", text.c_str(), scope);
	} else {
		std::snprintf(out, size, "%s", text.c_str());
	}
}

// ---- Networks of this machine, for the LAN test ----

struct localNetwork_t {
	int family;
	uint8_t address[16];
	uint8_t mask[16];
};

// Interfaces come and go (a lease renewed, a cable plugged): the list is read again when it is
// older than this.
const int LOCAL_NETWORKS_LIFETIME_MSEC = 10000;

std::mutex localNetworksLock;
std::vector<localNetwork_t> localNetworks;
bool localNetworksRead = false;
int localNetworksReadAt = 0;

bool MaskIsEmpty(const uint8_t *mask, int length) {
	for (int i = 0; i < length; i++) {
		if (mask[i] != 0) {
			return false;
		}
	}
	return true;
}

void ReadLocalNetworks() {
	localNetworks.clear();
	ifaddrs *list = nullptr;
	if (getifaddrs(&list) != 0) {
		return;
	}
	for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
		if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || (entry->ifa_flags & IFF_UP) == 0) {
			continue;
		}
		localNetwork_t network = {};
		network.family = entry->ifa_addr->sa_family;
		if (network.family == AF_INET) {
			std::memcpy(network.address, &reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr, 4);
			std::memcpy(network.mask, &reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask)->sin_addr, 4);
		} else if (network.family == AF_INET6) {
			std::memcpy(network.address, &reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr, 16);
			std::memcpy(network.mask, &reinterpret_cast<const sockaddr_in6 *>(entry->ifa_netmask)->sin6_addr, 16);
		} else {
			continue;
		}
		// A zero mask would make the whole internet local.
		if (!MaskIsEmpty(network.mask, network.family == AF_INET ? 4 : 16)) {
			localNetworks.push_back(network);
		}
	}
	freeifaddrs(list);
}

bool OnLocalNetwork(int family, const uint8_t *address) {
	const int length = family == AF_INET ? 4 : 16;
	std::lock_guard<std::mutex> lock(localNetworksLock);
	const int now = Sys_Milliseconds();
	if (!localNetworksRead || now - localNetworksReadAt > LOCAL_NETWORKS_LIFETIME_MSEC) {
		ReadLocalNetworks();
		localNetworksRead = true;
		localNetworksReadAt = now;
	}
	for (const localNetwork_t &network : localNetworks) {
		if (network.family != family) {
			continue;
		}
		bool same = true;
		for (int i = 0; i < length && same; i++) {
			same = ((address[i] ^ network.address[i]) & network.mask[i]) == 0;
		}
		if (same) {
			return true;
		}
	}
	return false;
}

bool IsLANIPv4(const uint8_t ip[4]) {
	if (ip[0] == 127 || ip[0] == 10) {
		return true;
	}
	if ((ip[0] == 172 && (ip[1] & 0xf0) == 16) || (ip[0] == 192 && ip[1] == 168) || (ip[0] == 169 && ip[1] == 254)) {
		return true;
	}
	return OnLocalNetwork(AF_INET, ip);
}

bool IsLANIPv6(const uint8_t ip6[16]) {
	static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	if (std::memcmp(ip6, loopback, 16) == 0) {
		return true;
	}
	// link-local fe80::/10 and unique-local fc00::/7
	if ((ip6[0] == 0xfe && (ip6[1] & 0xc0) == 0x80) || (ip6[0] & 0xfe) == 0xfc) {
		return true;
	}
	return OnLocalNetwork(AF_INET6, ip6);
}

} // namespace

bool Sys_SockaddrToNetAdr(const sockaddr *address, size_t length, netadr_t &a) {
	std::memset(&a, 0, sizeof(a));
	if (address == nullptr) {
		return false;
	}
	if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
		const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(address);
		uint8_t bytes[4];
		std::memcpy(bytes, &in->sin_addr, 4);
		SetIPv4(a, bytes);
		a.port = ntohs(in->sin_port);
		return true;
	}
	if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
		const sockaddr_in6 *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
		uint8_t bytes[16];
		std::memcpy(bytes, &in6->sin6_addr, 16);
		SetIPv6(a, bytes, in6->sin6_scope_id);
		a.port = ntohs(in6->sin6_port);
		return true;
	}
	return false;
}

size_t Sys_NetAdrToSockaddr(const netadr_t &a, sockaddr_storage &out) {
	std::memset(&out, 0, sizeof(out));
	switch (a.type) {
		case NA_LOOPBACK:
		case NA_BROADCAST:
		case NA_IP: {
			sockaddr_in *in = reinterpret_cast<sockaddr_in *>(&out);
			in->sin_family = AF_INET;
			in->sin_port = htons(a.port);
			std::memcpy(&in->sin_addr, a.type == NA_LOOPBACK ? LOOPBACK_IPV4 : a.ip, 4);
			return sizeof(sockaddr_in);
		}
		case NA_IP6:
		case NA_MULTICAST_IP6: {
			sockaddr_in6 *in6 = reinterpret_cast<sockaddr_in6 *>(&out);
			in6->sin6_family = AF_INET6;
			in6->sin6_port = htons(a.port);
			std::memcpy(&in6->sin6_addr, a.ip6, 16);
			in6->sin6_scope_id = a.scope_id;
			return sizeof(sockaddr_in6);
		}
		default:
			return 0;
	}
}

bool Sys_StringToNetAdr(const char *s, netadr_t *a, bool doDNS) {
	if (a == nullptr) {
		return false;
	}
	std::memset(a, 0, sizeof(*a));
	if (s == nullptr) {
		return false;
	}
	const size_t length = strnlen(s, MAX_ADDRESS_TEXT + 1);
	if (length == 0 || length > MAX_ADDRESS_TEXT) {
		return false;
	}
	const std::string text(s, length);
	netadr_t parsed = {};
	uint16_t port = 0;
	bool ok = false;

	if (text[0] == '[') {
		// Bracketed: IPv6 only, never a name.
		const size_t close = text.find(']');
		if (close == std::string::npos) {
			return false;
		}
		const std::string rest = text.substr(close + 1);
		if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), port))) {
			return false;
		}
		const std::string host = text.substr(1, close - 1);
		ok = host.find(':') != std::string::npos && ParseIPv6(host, parsed);
	} else {
		const size_t colon = text.find(':');
		if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
			// Two colons or more: a bare IPv6 address, which cannot carry a port.
			ok = ParseIPv6(text, parsed);
		} else {
			const std::string host = text.substr(0, colon);
			if (colon != std::string::npos && !ParsePort(text.substr(colon + 1), port)) {
				return false;
			}
			ok = ParseIPv4(host, parsed) || (doDNS && Resolve(host, parsed));
		}
	}
	if (!ok) {
		return false;
	}
	parsed.port = port;
	*a = parsed;
	return true;
}

int Sys_StringToNetAdrCandidates(const char *s, netadr_t *addresses, int capacity, bool doDNS) {
	if (addresses == nullptr || capacity <= 0) {
		return 0;
	}
	// A literal, or a name the single lookup already refuses, gives what the single form gives.
	if (Sys_StringToNetAdr(s, &addresses[0], false)) {
		return 1;
	}
	if (!doDNS || s == nullptr) {
		return 0;
	}
	const size_t length = strnlen(s, MAX_ADDRESS_TEXT + 1);
	if (length == 0 || length > MAX_ADDRESS_TEXT || s[0] == '[') {
		return 0;
	}
	const std::string text(s, length);
	const size_t colon = text.find(':');
	if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
		return 0;
	}
	uint16_t port = 0;
	if (colon != std::string::npos && !ParsePort(text.substr(colon + 1), port)) {
		return 0;
	}
	const int count = ResolveAll(text.substr(0, colon), addresses, capacity);
	for (int i = 0; i < count; i++) {
		addresses[i].port = port;
	}
	return count;
}

const char *Sys_NetAdrToString(const netadr_t a) {
	static const int BUFFERS = 8;
	static thread_local char buffers[BUFFERS][80];
	static thread_local int next = 0;
	char *out = buffers[next];
	next = (next + 1) % BUFFERS;

	switch (a.type) {
		case NA_LOOPBACK:
			std::snprintf(out, sizeof(buffers[0]), "127.0.0.1:%u", a.port);
			break;
		case NA_BROADCAST:
		case NA_IP:
			std::snprintf(out, sizeof(buffers[0]), "%u.%u.%u.%u:%u", a.ip[0], a.ip[1], a.ip[2], a.ip[3], a.port);
			break;
		case NA_IP6:
		case NA_MULTICAST_IP6: {
			char address[64];
			FormatIPv6(a.ip6, a.scope_id, address, sizeof(address));
			std::snprintf(out, sizeof(buffers[0]), "[%s]:%u", address, a.port);
			break;
		}
		case NA_BOT:
			std::snprintf(out, sizeof(buffers[0]), "bot");
			break;
		default:
			std::snprintf(out, sizeof(buffers[0]), "bad");
			break;
	}
	return out;
}

bool Sys_CompareNetAdrBase(const netadr_t a, const netadr_t b) {
	if (a.type != b.type) {
		return false;
	}
	switch (a.type) {
		case NA_LOOPBACK:
			return true;
		case NA_BROADCAST:
		case NA_IP:
			return std::memcmp(a.ip, b.ip, sizeof(a.ip)) == 0;
		case NA_IP6:
		case NA_MULTICAST_IP6:
			// Link-local addresses on different interfaces are different peers.
			return std::memcmp(a.ip6, b.ip6, sizeof(a.ip6)) == 0 && a.scope_id == b.scope_id;
		default:
			if (kaLib::common != nullptr) {
				kaLib::common->Printf("Sys_CompareNetAdrBase: bad address type\n");
			}
			return false;
	}
}

bool Sys_IsLANAddress(const netadr_t a) {
	switch (a.type) {
		case NA_LOOPBACK:
			return true;
		case NA_BROADCAST:
		case NA_IP:
			return IsLANIPv4(a.ip);
		case NA_IP6:
		case NA_MULTICAST_IP6:
			return IsLANIPv6(a.ip6);
		default:
			return false;
	}
}

bool Sys_GetSecureRandomBytes(void *buffer, size_t length) {
	if (length == 0) {
		return true;
	}
	if (buffer == nullptr) {
		return false;
	}
	uint8_t *out = static_cast<uint8_t *>(buffer);
	size_t filled = 0;
	while (filled < length) {
		// Large requests may come back short, and a signal may cut the wait for the pool at boot.
		const ssize_t got = getrandom(out + filled, length - filled, 0);
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got <= 0) {
			// Keys and challenges are drawn from this: a part-filled buffer must not pass for random.
			std::memset(buffer, 0, length);
			return false;
		}
		filled += static_cast<size_t>(got);
	}
	return true;
}
