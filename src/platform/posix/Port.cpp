#include "platform/Port.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/cvars/CVar.h"
#include "engine/common/Common.h"
#include "platform/Sys.h"
#include "platform/posix/NetImpairment.h"
#include "platform/posix/SysNet.h"

kaCVar net_port("net_port", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                "local server port, 0 = the first free of 28004-28007");

kaCVar net_ip("net_ip", "", CVAR_SYSTEM | CVAR_NOCHEAT,
              "local IPv4 address network ports bind to; empty for every address");
kaCVar net_ip6("net_ip6", "", CVAR_SYSTEM | CVAR_NOCHEAT,
               "local IPv6 address network ports bind to; empty for every address");
kaCVar net_enableIPv4("net_enableIPv4", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                      "network ports open an IPv4 socket");
kaCVar net_enableIPv6("net_enableIPv6", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                      "network ports open an IPv6 socket");

namespace {

// An automatic port number the first socket got can be taken for the other family: try again.
const int AUTOMATIC_PORT_ATTEMPTS = 16;

// Reads in a row off one socket before the other gets the first look.
const int MAX_SAME_SOCKET_READS = 16;

enum openResult_t {
	OPEN_DONE,
	OPEN_FAILED,
	OPEN_TAKEN // an automatic number was taken for the second socket
};

void DeveloperPrintf(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
void DeveloperPrintf(const char *fmt, ...) {
	if (kaLib::common == nullptr) {
		return;
	}
	char text[512];
	va_list args;
	va_start(args, fmt);
	std::vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	kaLib::common->DPrintf("%s", text);
}

// Errors that mean this host has no such family (no IPv6 stack, IPv6 switched off), which leaves
// the port to the other family rather than failing it.
bool FamilyUnavailable(int error) {
	return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == EADDRNOTAVAIL;
}

// The bind address of one family from its cvar: any address when empty.
bool BindAddress(const kaCVar &cvar, int family, sockaddr_storage &out, size_t &length) {
	const char *text = cvar.GetString();
	netadr_t address = {};
	if (text[0] == '\0') {
		address.type = family == AF_INET ? NA_IP : NA_IP6;
	} else if (!Sys_StringToNetAdr(text, &address, true) ||
	           (family == AF_INET) != (address.type == NA_IP || address.type == NA_LOOPBACK) ||
	           (family == AF_INET6 && address.type != NA_IP6)) {
		if (kaLib::common != nullptr) {
			kaLib::common->Warning("kaPort::InitForPort: %s '%s' is not a local %s address", cvar.GetName(), text,
			                       family == AF_INET ? "IPv4" : "IPv6");
		}
		return false;
	}
	address.port = 0;
	length = Sys_NetAdrToSockaddr(address, out);
	return length != 0;
}

void SetPort(sockaddr_storage &address, int port) {
	if (address.ss_family == AF_INET) {
		reinterpret_cast<sockaddr_in &>(address).sin_port = htons(static_cast<uint16_t>(port));
	} else {
		reinterpret_cast<sockaddr_in6 &>(address).sin6_port = htons(static_cast<uint16_t>(port));
	}
}

// What a socket is bound to, with the number the system chose for it.
bool BoundAddress(int fd, netadr_t &adr) {
	sockaddr_storage bound = {};
	socklen_t length = sizeof(bound);
	return getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) == 0 &&
	       Sys_SockaddrToNetAdr(reinterpret_cast<const sockaddr *>(&bound), length, adr);
}

void CloseSocket(int &fd) {
	if (fd >= 0) {
		close(fd);
		fd = -1;
	}
}

} // namespace

kaPort::kaPort()
    : packetsRead(0), bytesRead(0), packetsWritten(0), bytesWritten(0), socket4(-1), socket6(-1), boundPort(0),
      boundAdr(), nextSocket(0), sameSocketReads(0), droppedOversized(false),
      delayLine(new kaNetDelayLine(&kaPort::SendReleased, this)) {
}

kaPort::~kaPort() {
	Close();
	delete delayLine;
}

bool kaPort::InitForPort(int portNumber) {
	if (portNumber < -1 || portNumber > 65535) {
		if (kaLib::common != nullptr) {
			kaLib::common->Warning("kaPort::InitForPort: invalid network port %d", portNumber);
		}
		return false;
	}
	Close();
	const bool automatic = portNumber <= 0;
	for (int attempt = 0; attempt < (automatic ? AUTOMATIC_PORT_ATTEMPTS : 1); attempt++) {
		const int result = Open(automatic ? 0 : portNumber);
		if (result == OPEN_DONE) {
			return true;
		}
		if (result == OPEN_FAILED) {
			break;
		}
	}
	Close();
	return false;
}

int kaPort::Open(int portNumber) {
	const bool want4 = net_enableIPv4.GetBool();
	const bool want6 = net_enableIPv6.GetBool();
	if (!want4 && !want6) {
		DeveloperPrintf("kaPort::InitForPort: %s and %s are both off\n", net_enableIPv4.GetName(),
		                net_enableIPv6.GetName());
		return OPEN_FAILED;
	}
	sockaddr_storage address4 = {};
	sockaddr_storage address6 = {};
	size_t length4 = 0;
	size_t length6 = 0;
	if ((want4 && !BindAddress(net_ip, AF_INET, address4, length4)) ||
	    (want6 && !BindAddress(net_ip6, AF_INET6, address6, length6))) {
		return OPEN_FAILED;
	}

	int number = portNumber;
	// IPv6 first: its socket is the one a host may lack, and the number it gets is then asked of IPv4.
	if (want6) {
		socket6 = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		const int on = 1;
		// Without this the IPv6 socket would also take the IPv4 datagrams, and the IPv4 socket could
		// not share its number.
		if (socket6 >= 0 && setsockopt(socket6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) {
			CloseSocket(socket6);
		}
		SetPort(address6, number);
		if (socket6 < 0 || bind(socket6, reinterpret_cast<const sockaddr *>(&address6), length6) != 0) {
			const int error = errno;
			CloseSocket(socket6);
			if (!FamilyUnavailable(error)) {
				DeveloperPrintf("kaPort::InitForPort: no IPv6 socket: %s\n", std::strerror(error));
				return OPEN_FAILED;
			}
			DeveloperPrintf("kaPort::InitForPort: this host gives no IPv6 socket: %s\n", std::strerror(error));
		} else if (!BoundAddress(socket6, boundAdr)) {
			CloseSocket(socket6);
			return OPEN_FAILED;
		} else {
			number = boundAdr.port;
		}
	}
	if (want4) {
		socket4 = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		const int on = 1;
		// Broadcast addresses are addresses of this port's IPv4 socket too.
		if (socket4 >= 0 && setsockopt(socket4, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
			CloseSocket(socket4);
		}
		SetPort(address4, number);
		if (socket4 < 0 || bind(socket4, reinterpret_cast<const sockaddr *>(&address4), length4) != 0) {
			const int error = errno;
			CloseSocket(socket4);
			if (error == EADDRINUSE && portNumber == 0 && socket6 >= 0) {
				CloseSocket(socket6);
				return OPEN_TAKEN;
			}
			if (!FamilyUnavailable(error) || socket6 < 0) {
				DeveloperPrintf("kaPort::InitForPort: no IPv4 socket: %s\n", std::strerror(error));
				CloseSocket(socket6);
				return OPEN_FAILED;
			}
			DeveloperPrintf("kaPort::InitForPort: this host gives no IPv4 socket: %s\n", std::strerror(error));
		} else if (!BoundAddress(socket4, boundAdr)) {
			CloseSocket(socket4);
			CloseSocket(socket6);
			return OPEN_FAILED;
		} else {
			number = boundAdr.port;
		}
	}
	if (socket4 < 0 && socket6 < 0) {
		return OPEN_FAILED;
	}
	boundPort = number;
	delayLine->SetPort(boundPort);
	return OPEN_DONE;
}

void kaPort::Close() {
	CloseSocket(socket4);
	CloseSocket(socket6);
	boundPort = 0;
	boundAdr = netadr_t();
	delayLine->SetPort(0);
}

int kaPort::SocketFor(const netadr_t &to, sockaddr_storage &address, size_t &length) const {
	length = Sys_NetAdrToSockaddr(to, address);
	if (length == 0) {
		DeveloperPrintf("kaPort::SendPacket: bad address type\n");
		return -1;
	}
	const int fd = address.ss_family == AF_INET ? socket4 : socket6;
	if (fd < 0) {
		DeveloperPrintf("kaPort::SendPacket: no socket of the family of %s\n", Sys_NetAdrToString(to));
	}
	return fd;
}

void kaPort::SendPacket(const netadr_t to, const void *data, int size) {
	if (size < 0 || (size > 0 && data == nullptr)) {
		DeveloperPrintf("kaPort::SendPacket: no datagram to %s\n", Sys_NetAdrToString(to));
		return;
	}
	sockaddr_storage address;
	size_t length;
	if (SocketFor(to, address, length) < 0) {
		return;
	}
	NetImpairment_ReleaseDue();
	if (delayLine->InUse()) {
		delayLine->Submit(to, data, size);
	} else {
		SendNow(to, data, size);
	}
}

void kaPort::SendReleased(void *port, const netadr_t &to, const void *data, int size) {
	static_cast<kaPort *>(port)->SendNow(to, data, size);
}

void kaPort::SendNow(const netadr_t &to, const void *data, int size) {
	sockaddr_storage address;
	size_t length;
	// Looked up again: a delayed copy leaves after its port may have lost a socket.
	const int fd = SocketFor(to, address, length);
	if (fd < 0) {
		return;
	}
	ssize_t sent;
	do {
		sent = sendto(fd, data, static_cast<size_t>(size), 0, reinterpret_cast<const sockaddr *>(&address),
		              static_cast<socklen_t>(length));
	} while (sent < 0 && errno == EINTR);
	if (sent < 0) {
		// A full send queue drops the datagram, as the network itself may.
		DeveloperPrintf("kaPort::SendPacket: %s: %s\n", Sys_NetAdrToString(to), std::strerror(errno));
		return;
	}
	packetsWritten++;
	bytesWritten += sent;
}

bool kaPort::GetPacket(netadr_t &from, void *data, int &size, int maxSize) {
	// Bounded, so a flood of oversized datagrams cannot hold the caller here.
	for (int skipped = 0; skipped < 64; skipped++) {
		if (GetPacketBlocking(from, data, size, maxSize, -1)) {
			return true;
		}
		if (!droppedOversized) {
			break;
		}
	}
	return false;
}

bool kaPort::GetPacketBlocking(netadr_t &from, void *data, int &size, int maxSize, int timeoutMsec) {
	size = 0;
	from = netadr_t();
	droppedOversized = false;
	if (maxSize < 0 || data == nullptr) {
		maxSize = 0;
	}
	pollfd fds[2];
	int count = 0;
	const int order[2] = {nextSocket == 0 ? socket4 : socket6, nextSocket == 0 ? socket6 : socket4};
	for (const int fd : order) {
		if (fd >= 0) {
			fds[count].fd = fd;
			fds[count].events = POLLIN;
			fds[count].revents = 0;
			count++;
		}
	}
	if (count == 0) {
		return false;
	}
	// One read off one socket without waiting: 1 for a datagram, -1 for an oversized one
	// (dropped), 0 when the socket held nothing usable.
	const auto receive = [&](int fd) -> int {
		sockaddr_storage source = {};
		iovec buffer = {data, static_cast<size_t>(maxSize)};
		msghdr message = {};
		message.msg_name = &source;
		message.msg_namelen = sizeof(source);
		message.msg_iov = &buffer;
		message.msg_iovlen = 1;
		// MSG_TRUNC makes the answer the datagram's whole length, so a cut one is seen either way.
		const ssize_t received = recvmsg(fd, &message, MSG_DONTWAIT | MSG_TRUNC);
		if (received < 0) {
			// Nothing waiting, or an error report queued on the socket, which this read took.
			return 0;
		}
		// The socket that just gave keeps going first, so a busy one costs one call per datagram,
		// but after a run of reads the other one gets the first look.
		const int gave = fd == socket4 ? 0 : 1;
		if (gave != nextSocket || ++sameSocketReads >= MAX_SAME_SOCKET_READS) {
			nextSocket = gave != nextSocket ? gave : 1 - gave;
			sameSocketReads = 0;
		}
		if ((message.msg_flags & MSG_TRUNC) != 0 || received > maxSize) {
			const bool known =
			    Sys_SockaddrToNetAdr(reinterpret_cast<const sockaddr *>(&source), message.msg_namelen, from);
			DeveloperPrintf("kaPort: dropped a datagram of %lld bytes from %s, larger than %d\n",
			                static_cast<long long>(received), known ? Sys_NetAdrToString(from) : "an unknown source",
			                maxSize);
			from = netadr_t();
			droppedOversized = true;
			return -1;
		}
		if (!Sys_SockaddrToNetAdr(reinterpret_cast<const sockaddr *>(&source), message.msg_namelen, from)) {
			return 0;
		}
		size = static_cast<int>(received);
		packetsRead++;
		bytesRead += received;
		return 1;
	};
	// A datagram already waiting is taken without a poll, which halves the system calls under load.
	NetImpairment_ReleaseDue();
	for (int i = 0; i < count; i++) {
		const int got = receive(fds[i].fd);
		if (got != 0) {
			return got > 0;
		}
	}
	if (timeoutMsec <= 0) {
		return false;
	}
	const int start = Sys_Milliseconds();
	for (;;) {
		// Delayed copies due meanwhile leave first, whichever port holds them, and the wait ends
		// when the next one is due, so a blocked reader does not hold back simulated traffic.
		NetImpairment_ReleaseDue();
		int remaining = 0;
		if (timeoutMsec > 0) {
			remaining = timeoutMsec - (Sys_Milliseconds() - start);
			if (remaining < 0) {
				remaining = 0;
			}
		}
		int wait = remaining;
		const int untilRelease = NetImpairment_MsecUntilNextRelease();
		if (untilRelease >= 0 && untilRelease < wait) {
			wait = untilRelease;
		}
		const int ready = poll(fds, static_cast<nfds_t>(count), wait);
		if (ready < 0 && errno == EINTR) {
			continue;
		}
		if (ready < 0) {
			return false;
		}
		if (ready == 0) {
			if (remaining == 0) {
				return false;
			}
			continue;
		}
		for (int i = 0; i < count; i++) {
			if (fds[i].revents == 0) {
				continue;
			}
			const int got = receive(fds[i].fd);
			if (got != 0) {
				return got > 0;
			}
		}
		if (remaining == 0) {
			// Time is up, or this call only polls, and the ready sockets gave nothing.
			return false;
		}
	}
}
