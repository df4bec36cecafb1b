#pragma once

#include <cstdint>

#include "platform/NetAdr.h"

/*
==============================================================
	kaPort: one UDP port over an IPv4 and an IPv6 socket, opened on the
	same port number as net_enableIPv4 and net_enableIPv6 allow and bound
	to net_ip and net_ip6 (any address when empty).
==============================================================
*/
class kaPort {
public:
	kaPort();
	~kaPort();
	kaPort(const kaPort &) = delete;
	kaPort &operator=(const kaPort &) = delete;

	// Closes, then opens every allowed socket on port (-1 or 0: a free port the system picks, the
	// same for both sockets). A port outside -1..65535 is refused with a warning and changes
	// nothing. True when at least one socket is bound; a family this host lacks is left out, but a
	// port another program holds fails the whole call.
	bool InitForPort(int portNumber);
	void Close();

	// Sends one datagram through the socket of the address's family.
	void SendPacket(const netadr_t to, const void *data, int size);
	// Waits up to timeoutMsec (a negative time-out only polls) for a datagram on either socket.
	// True with the datagram, its size and its source. False with size 0 when nothing arrived, and
	// also when the datagram waiting did not fit in maxSize bytes: that one is dropped, so the next
	// call gets the one after it.
	bool GetPacketBlocking(netadr_t &from, void *data, int &size, int maxSize, int timeoutMsec);

	// The bound port number; 0 while closed.
	int GetPort() const { return boundPort; }
	// The bound address of the IPv4 socket, or of the IPv6 socket when there is no IPv4 one.
	netadr_t GetAdr() const { return boundAdr; }

	// Datagrams and bytes through this port since it was constructed; a long-running server can
	// pass 2^31 bytes, hence 64 bits.
	int64_t packetsRead;
	int64_t bytesRead;
	int64_t packetsWritten;
	int64_t bytesWritten;

private:
	// One attempt at opening the sockets; an openResult_t.
	int Open(int portNumber);

	int socket4;
	int socket6;
	int boundPort;
	netadr_t boundAdr;
	int nextSocket; // which socket is read first, taking turns so neither starves the other
};
