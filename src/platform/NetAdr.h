#pragma once

#include <cstdint>

// Kinds of network address. The values travel in saved and exchanged records.
enum netadrtype_t : int32_t {
	NA_BAD = 0,
	NA_LOOPBACK = 1,
	NA_BROADCAST = 2,       // IPv4 broadcast
	NA_IP = 3,
	NA_IP6 = 4,
	NA_BOT = 5,             // a slot without a remote end
	NA_MULTICAST_IP6 = 6
};

// A network address with its port. Address bytes are in network order.
struct netadr_t {
	netadrtype_t type;
	uint8_t ip[4];
	uint8_t ip6[16];
	uint32_t scope_id;      // IPv6 scope (interface index)
	uint16_t port;
};

// ---- Address text and classification (posix/SysNet.cpp) ----

// Reads an address literal with an optional ":port" (0 to 65535; 0 when none is given): a dotted
// IPv4 address of exactly four decimal parts, or an IPv6 address, bracketed or bare (a bare one
// takes no port), with an optional numeric "%scope". 127.0.0.1 is the loopback type and IPv4-mapped
// IPv6 addresses become IPv4. With doDNS a host name is looked up as well, IPv4 answers first.
// False, with the address cleared to type 0, for anything else.
bool Sys_StringToNetAdr(const char *s, netadr_t *a, bool doDNS);
// The same text rules, but a host name gives every address it resolves to (IPv4 first, each once,
// at most capacity), all with the given port. Returns how many were written; 0 when none.
int Sys_StringToNetAdrCandidates(const char *s, netadr_t *addresses, int capacity, bool doDNS);
// "a.b.c.d:port" for the IPv4 types (loopback always "127.0.0.1:port"), "[shortest IPv6%scope]:port"
// for IPv6, "bot" and "bad" for the others. The text lives in a rotating per-thread buffer that
// the eighth later call on the same thread reuses.
const char *Sys_NetAdrToString(const netadr_t a);
// Same type and address, ports ignored: loopback addresses are all equal, IPv6 compares the scope
// too. Bad and bot addresses are never equal, with a message.
bool Sys_CompareNetAdrBase(const netadr_t a, const netadr_t b);
// Loopback, private and link-local IPv4 ranges and the subnets of this machine's interfaces; IPv6
// loopback, link-local (fe80::/10), unique-local (fc00::/7) and the prefixes of this machine's
// interfaces.
bool Sys_IsLANAddress(const netadr_t a);
