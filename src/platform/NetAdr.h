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
