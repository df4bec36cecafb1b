#pragma once

#include <sys/socket.h>

#include <cstddef>

#include "platform/NetAdr.h"

// Conversions between the engine's addresses and the socket layer's, for the platform's own
// network code. A socket address of another family, or one too short, gives false and type 0.
bool Sys_SockaddrToNetAdr(const sockaddr *address, size_t length, netadr_t &a);
// The socket address of a; its length, or 0 for a type that has none (bad, bot).
size_t Sys_NetAdrToSockaddr(const netadr_t &a, sockaddr_storage &out);
