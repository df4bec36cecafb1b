#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/NetAdr.h"

class kaCVar;

// The local server's UDP port; 0 takes the first free of 28004-28007.
extern kaCVar net_port;

class kaNetDelayLine;
struct sockaddr_storage;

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

	// Sends one datagram through the socket of the address's family, by way of the impairment
	// simulation while any net_force* setting is on.
	void SendPacket(const netadr_t to, const void *data, int size);
	// One datagram if one is waiting, without waiting. Datagrams larger than maxSize are dropped
	// on the way, so one that does not fit never hides those queued behind it.
	bool GetPacket(netadr_t &from, void *data, int &size, int maxSize);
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
	// pass 2^31 bytes, hence 64 bits. The written ones count what reached the socket: a delayed
	// copy counts when it leaves, from whichever thread's read or send released it.
	int64_t packetsRead;
	int64_t bytesRead;
	int64_t packetsWritten;
	int64_t bytesWritten;

private:
	// One attempt at opening the sockets; an openResult_t.
	int Open(int portNumber);
	// The socket a datagram to the address leaves by and the address in socket form; -1 with a
	// developer message when there is none.
	int SocketFor(const netadr_t &to, sockaddr_storage &address, size_t &length) const;
	void SendNow(const netadr_t &to, const void *data, int size);
	static void SendReleased(void *port, const netadr_t &to, const void *data, int size);

	int socket4;
	int socket6;
	int boundPort;
	netadr_t boundAdr;
	int nextSocket;      // which socket is read first (0: IPv4)
	int sameSocketReads; // reads in a row off the socket read first; bounded so neither starves the other
	bool droppedOversized; // the last read gave nothing because the datagram did not fit
	kaNetDelayLine *delayLine;
};
