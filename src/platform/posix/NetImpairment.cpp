#include "platform/posix/NetImpairment.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cvars/CVar.h"
#include "engine/common/Common.h"
#include "platform/Sys.h"

kaCVar net_forceLatency("net_forceLatency", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                        "simulated latency of sent datagrams in milliseconds", 0, 10000);
kaCVar net_forceJitter("net_forceJitter", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                       "simulated random extra latency of sent datagrams, up to this many milliseconds", 0, 10000);
kaCVar net_forceDrop("net_forceDrop", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                     "simulated percentage of sent datagrams dropped", 0, 100);
kaCVar net_forceDuplicate("net_forceDuplicate", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                          "simulated percentage of sent datagrams sent twice", 0, 100);

namespace {

// Enough for a few seconds of a busy server's traffic at the longest latency; past that the line
// drops, as a congested router would, rather than growing without bound.
const int MAX_HELD_COPIES = 2048;
const int HELD_BYTES = 2 * 1024 * 1024;

// Recursive: a failed send under it prints, and a console that forwards prints to a peer sends
// again from inside. Built on first use, since ports can be static objects of other files.
std::recursive_mutex &Lock() {
	static std::recursive_mutex lock;
	return lock;
}
kaNetDelayLine *lines = nullptr;
// Copies held on every line, so ports skip the lock while the simulation has nothing to do.
std::atomic<int> totalHeld{0};
uint64_t generator = 0x9E3779B97F4A7C15ull;
int (*testClock)() = nullptr;

int Now() {
	return testClock != nullptr ? testClock() : Sys_Milliseconds();
}

// The millisecond clock wraps after 24 days: compare by difference.
int Until(int when, int now) {
	return static_cast<int>(static_cast<uint32_t>(when) - static_cast<uint32_t>(now));
}

uint32_t NextRandom() {
	// splitmix64: one state word, any seed (0 included) is good.
	generator += 0x9E3779B97F4A7C15ull;
	uint64_t z = generator;
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// 0 .. bound-1 without the bias of a remainder.
int RandomBelow(int bound) {
	return static_cast<int>((static_cast<uint64_t>(NextRandom()) * static_cast<uint64_t>(bound)) >> 32);
}

int Clamped(const kaCVar &cvar, int low, int high) {
	return std::clamp(cvar.GetInteger(), low, high);
}

bool SimulationOn() {
	return net_forceLatency.GetInteger() > 0 || net_forceJitter.GetInteger() > 0 || net_forceDrop.GetInteger() > 0 ||
	       net_forceDuplicate.GetInteger() > 0;
}

} // namespace

kaNetDelayLine::kaNetDelayLine(send_t sendFunction, void *ownerPort)
    : submitted(0), dropped(0), duplicated(0), delayed(0), released(0), overflowed(0), discarded(0),
      send(sendFunction), owner(ownerPort), port(0), next(nullptr), firstEntry(0), entryCount(0), byteHead(0),
      byteTail(0), wrapped(false), nextOrder(0) {
	std::lock_guard<std::recursive_mutex> guard(Lock());
	next = lines;
	lines = this;
}

kaNetDelayLine::~kaNetDelayLine() {
	std::lock_guard<std::recursive_mutex> guard(Lock());
	DiscardAll();
	for (kaNetDelayLine **link = &lines; *link != nullptr; link = &(*link)->next) {
		if (*link == this) {
			*link = next;
			break;
		}
	}
}

bool kaNetDelayLine::InUse() const {
	if (SimulationOn()) {
		return true;
	}
	if (totalHeld.load(std::memory_order_relaxed) == 0) {
		return false;
	}
	std::lock_guard<std::recursive_mutex> guard(Lock());
	return entryCount > 0;
}

void kaNetDelayLine::SetPort(int portNumber) {
	std::lock_guard<std::recursive_mutex> guard(Lock());
	port = portNumber;
	if (portNumber == 0) {
		DiscardAll();
	}
}

void kaNetDelayLine::Submit(const netadr_t &to, const void *data, int size) {
	std::lock_guard<std::recursive_mutex> guard(Lock());
	const int now = Now();
	submitted++;
	const int latency = Clamped(net_forceLatency, 0, 10000);
	const int jitter = Clamped(net_forceJitter, 0, 10000);
	// One draw for each decision whatever the settings, so a seed gives the same fates however
	// latency and jitter are set.
	const bool drop = RandomBelow(100) < Clamped(net_forceDrop, 0, 100);
	const bool twice = RandomBelow(100) < Clamped(net_forceDuplicate, 0, 100);
	const int delays[2] = {latency + RandomBelow(jitter + 1), latency + RandomBelow(jitter + 1)};
	if (drop) {
		dropped++;
		return;
	}
	if (twice) {
		duplicated++;
	}
	for (int copy = 0; copy < (twice ? 2 : 1); copy++) {
		if (delays[copy] == 0) {
			send(owner, to, data, size);
		} else {
			Queue(to, data, size, delays[copy], now);
		}
	}
}

bool kaNetDelayLine::Reserve(int size, int &offset) {
	if (bytes.empty()) {
		// Taken at the first held copy and kept: ports that never simulate pay nothing.
		bytes.resize(HELD_BYTES);
		entries.resize(MAX_HELD_COPIES);
	}
	if (entryCount == MAX_HELD_COPIES || size > HELD_BYTES) {
		return false;
	}
	if (entryCount == 0) {
		byteHead = byteTail = 0;
		wrapped = false;
	}
	if (!wrapped) {
		if (byteHead + size <= HELD_BYTES) {
			offset = byteHead;
		} else if (size <= byteTail) {
			// Start again at the front; the end left over stays unused until the tail passes it.
			wrapped = true;
			offset = 0;
		} else {
			return false;
		}
	} else if (byteHead + size <= byteTail) {
		offset = byteHead;
	} else {
		return false;
	}
	byteHead = offset + size;
	return true;
}

void kaNetDelayLine::Queue(const netadr_t &to, const void *data, int size, int delay, int now) {
	int offset = 0;
	if (!Reserve(size, offset)) {
		overflowed++;
		return;
	}
	entry_t &e = entries[(firstEntry + entryCount) % MAX_HELD_COPIES];
	e.releaseTime = static_cast<int>(static_cast<uint32_t>(now) + static_cast<uint32_t>(delay));
	e.order = nextOrder++;
	e.to = to;
	e.offset = offset;
	e.size = size;
	e.waiting = true;
	if (size > 0) {
		std::memcpy(bytes.data() + offset, data, static_cast<size_t>(size));
	}
	entryCount++;
	totalHeld.fetch_add(1, std::memory_order_relaxed);
	delayed++;
}

void kaNetDelayLine::TrimOldest() {
	while (entryCount > 0 && !entries[firstEntry].waiting) {
		firstEntry = (firstEntry + 1) % MAX_HELD_COPIES;
		entryCount--;
		if (entryCount == 0) {
			byteHead = byteTail = 0;
			wrapped = false;
			break;
		}
		// Copies before the wrap sit at rising offsets, so a lower one is the first after it.
		const int newTail = entries[firstEntry].offset;
		if (newTail < byteTail) {
			wrapped = false;
		}
		byteTail = newTail;
	}
}

void kaNetDelayLine::ReleaseDue(int now) {
	if (entryCount == 0) {
		return;
	}
	// Due copies leave in the order of their release times.
	int due[MAX_HELD_COPIES];
	int dueCount = 0;
	for (int i = 0; i < entryCount; i++) {
		const int index = (firstEntry + i) % MAX_HELD_COPIES;
		if (entries[index].waiting && Until(entries[index].releaseTime, now) <= 0) {
			due[dueCount++] = index;
		}
	}
	std::sort(due, due + dueCount, [this](int a, int b) {
		const int byTime = Until(entries[a].releaseTime, entries[b].releaseTime);
		if (byTime != 0) {
			return byTime < 0;
		}
		return static_cast<int32_t>(entries[a].order - entries[b].order) < 0;
	});
	for (int i = 0; i < dueCount; i++) {
		entry_t &e = entries[due[i]];
		e.waiting = false;
		totalHeld.fetch_sub(1, std::memory_order_relaxed);
		released++;
		send(owner, e.to, bytes.data() + e.offset, e.size);
	}
	TrimOldest();
}

void kaNetDelayLine::DiscardAll() {
	for (int i = 0; i < entryCount; i++) {
		entry_t &e = entries[(firstEntry + i) % MAX_HELD_COPIES];
		if (e.waiting) {
			e.waiting = false;
			totalHeld.fetch_sub(1, std::memory_order_relaxed);
			discarded++;
		}
	}
	firstEntry = entryCount = 0;
	byteHead = byteTail = 0;
	wrapped = false;
}

void NetImpairment_ReleaseDue() {
	if (totalHeld.load(std::memory_order_relaxed) == 0) {
		return;
	}
	std::lock_guard<std::recursive_mutex> guard(Lock());
	// A send that fails may print, and a print may send: that inner send must not release the copies
	// the outer loop is still sending, or they would leave twice.
	static bool releasing = false;
	if (releasing) {
		return;
	}
	releasing = true;
	const int now = Now();
	for (kaNetDelayLine *line = lines; line != nullptr; line = line->next) {
		line->ReleaseDue(now);
	}
	releasing = false;
}

int NetImpairment_MsecUntilNextRelease() {
	if (totalHeld.load(std::memory_order_relaxed) == 0) {
		return -1;
	}
	std::lock_guard<std::recursive_mutex> guard(Lock());
	const int now = Now();
	int soonest = -1;
	for (const kaNetDelayLine *line = lines; line != nullptr; line = line->next) {
		for (int i = 0; i < line->entryCount; i++) {
			const kaNetDelayLine::entry_t &e = line->entries[(line->firstEntry + i) % MAX_HELD_COPIES];
			if (e.waiting) {
				const int wait = std::max(0, Until(e.releaseTime, now));
				soonest = soonest < 0 ? wait : std::min(soonest, wait);
			}
		}
	}
	return soonest;
}

void Sys_NetImpairmentSeed(uint32_t seed) {
	std::lock_guard<std::recursive_mutex> guard(Lock());
	generator = seed;
}

void Sys_NetImpairmentSetClock(int (*milliseconds)()) {
	std::lock_guard<std::recursive_mutex> guard(Lock());
	testClock = milliseconds;
}

void Sys_NetImpairmentReport() {
	if (kaLib::common == nullptr) {
		return;
	}
	// Gathered first and printed after, so a slow console never holds up other threads' sends.
	std::vector<std::string> text;
	char line[512];
	{
		std::lock_guard<std::recursive_mutex> guard(Lock());
		std::snprintf(line, sizeof(line), "network impairment %s: %s %d ms, %s %d ms, %s %d%%, %s %d%%\n",
		              SimulationOn() ? "on" : "off", net_forceLatency.GetName(), net_forceLatency.GetInteger(),
		              net_forceJitter.GetName(), net_forceJitter.GetInteger(), net_forceDrop.GetName(),
		              net_forceDrop.GetInteger(), net_forceDuplicate.GetName(), net_forceDuplicate.GetInteger());
		text.push_back(line);
		for (const kaNetDelayLine *l = lines; l != nullptr; l = l->next) {
			if (l->port == 0) {
				continue;
			}
			int held = 0;
			for (int i = 0; i < l->entryCount; i++) {
				held += l->entries[(l->firstEntry + i) % MAX_HELD_COPIES].waiting ? 1 : 0;
			}
			std::snprintf(line, sizeof(line),
			              "port %d: %lld sent, %lld dropped, %lld duplicated, %lld delayed, %lld released, "
			              "%d waiting, %lld overflowed, %lld discarded\n",
			              l->port, static_cast<long long>(l->submitted), static_cast<long long>(l->dropped),
			              static_cast<long long>(l->duplicated), static_cast<long long>(l->delayed),
			              static_cast<long long>(l->released), held, static_cast<long long>(l->overflowed),
			              static_cast<long long>(l->discarded));
			text.push_back(line);
		}
	}
	if (text.size() == 1) {
		text.push_back("no open network ports\n");
	}
	for (const std::string &t : text) {
		kaLib::common->Printf("%s", t.c_str());
	}
}
