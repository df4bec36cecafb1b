#pragma once

#include <cstdint>
#include <vector>

#include "platform/NetAdr.h"

/*
==============================================================
	kaNetDelayLine: what the network-impairment simulation does to the
	datagrams one port sends. Each datagram is dropped, passed on, or
	passed on twice, and each copy waits net_forceLatency plus a random
	share of net_forceJitter before it leaves, so copies overtake each
	other. The storage is taken once, when the line first holds a
	datagram, so a busy port allocates nothing per datagram.

	Every line is linked into one process-wide list: any port's read or
	send releases what is due on all of them, so two ports in one process
	see each other's delayed traffic whichever of them is polled. The list,
	the lines and the random generator share one lock.
==============================================================
*/
class kaNetDelayLine {
public:
	// Sends one released datagram on the owner's socket, without the simulation.
	typedef void (*send_t)(void *owner, const netadr_t &to, const void *data, int size);

	kaNetDelayLine(send_t send, void *owner);
	~kaNetDelayLine();
	kaNetDelayLine(const kaNetDelayLine &) = delete;
	kaNetDelayLine &operator=(const kaNetDelayLine &) = delete;

	// True while any of the four settings is not 0, or this line still holds datagrams.
	bool InUse() const;
	// Passes one datagram through the simulation; copies without delay are sent at once.
	void Submit(const netadr_t &to, const void *data, int size);
	// The port's bound number, for the report; 0 while closed. Closing forgets what is held.
	void SetPort(int port);

	// What this line has done since its port was constructed.
	int64_t submitted;  // datagrams given to the simulation
	int64_t dropped;
	int64_t duplicated;
	int64_t delayed;    // copies that waited before leaving
	int64_t released;   // copies that left after waiting
	int64_t overflowed; // copies dropped because the line was full
	int64_t discarded;  // copies still waiting when the port closed

private:
	friend void NetImpairment_ReleaseDue();
	friend int NetImpairment_MsecUntilNextRelease();
	friend void Sys_NetImpairmentReport();

	struct entry_t {
		int releaseTime;
		uint32_t order; // ties leave in the order they came
		netadr_t to;
		int offset;     // into bytes
		int size;
		bool waiting;
	};

	// Under the lock.
	void Queue(const netadr_t &to, const void *data, int size, int delay, int now);
	void ReleaseDue(int now);
	void DiscardAll();
	bool Reserve(int size, int &offset);
	void TrimOldest();

	send_t send;
	void *owner;
	int port;
	kaNetDelayLine *next; // the process-wide list

	// A ring of copies in the order they came and one of their bytes. A copy released out of
	// order leaves its room taken until every older copy has left too.
	std::vector<entry_t> entries;
	std::vector<uint8_t> bytes;
	int firstEntry;
	int entryCount;
	int byteHead; // where the next copy's bytes go
	int byteTail; // the oldest copy's bytes
	bool wrapped; // the head has started again at the front, before the tail
	uint32_t nextOrder;
};

// Sends every delayed copy that is due, on every port.
void NetImpairment_ReleaseDue();
// Milliseconds until the next delayed copy on any port is due (0 when one is due now), or -1 when
// none waits.
int NetImpairment_MsecUntilNextRelease();
