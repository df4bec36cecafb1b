/*
 * Maps integer keys to chains of indices into an array that the caller owns; keys are not stored,
 * so the caller compares the elements itself. heads holds the newest index of each bucket and
 * chains[i] the index after i, with -1 ending a chain. Memory is allocated by the first Link;
 * before that both pointers aim at a shared -1 and activeMask is 0. Sizes can therefore be set or
 * changed while nothing is allocated.
 */
#include "lib/containers/HashIndex.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "lib/Lib.h"

const int kaHashIndex::INVALID_INDEX = -1;

static void FillInvalid(int *array, const int count) {
	// Every byte 0xff makes every int -1.
	memset(array, 0xff, static_cast<size_t>(count) * sizeof(array[0]));
}

kaHashIndex::kaHashIndex() {
	// Must precede Init, whose call to Free would otherwise test and delete uninitialized
	// pointers.
	PointAtSentinel();
	Init(DEFAULT_HASH_SIZE, DEFAULT_HASH_GRANULARITY);
}

kaHashIndex::kaHashIndex(const int initialHeadCount, const int initialChainCount) {
	PointAtSentinel();
	Init(initialHeadCount, initialChainCount);
}

kaHashIndex::kaHashIndex(const kaHashIndex &other) {
	PointAtSentinel();
	Init(other.headCount, other.chainCount);
	*this = other;
}

kaHashIndex::~kaHashIndex() {
	Free();
}

void kaHashIndex::PointAtSentinel() {
	// The sentinel is never written: every writer checks activeMask first.
	heads = const_cast<int *>(&INVALID_INDEX);
	chains = const_cast<int *>(&INVALID_INDEX);
	activeMask = 0;
}

kaHashIndex &kaHashIndex::operator=(const kaHashIndex &other) {
	if (this == &other) {
		return *this;
	}
	// An unallocated source has no entries, so only its sizes are taken over.
	if (!other.IsAllocated()) {
		Free();
		headCount = other.headCount;
		chainCount = other.chainCount;
	} else {
		// Build the copy before letting go of ours, so a failed allocation leaves us intact.
		int *newHeads = new int[other.headCount];
		int *newChains;
		try {
			newChains = new int[other.chainCount];
		} catch (...) {
			delete[] newHeads;
			throw;
		}
		memcpy(newHeads, other.heads, static_cast<size_t>(other.headCount) * sizeof(int));
		memcpy(newChains, other.chains, static_cast<size_t>(other.chainCount) * sizeof(int));
		Free();
		heads = newHeads;
		chains = newChains;
		headCount = other.headCount;
		chainCount = other.chainCount;
		activeMask = -1;
	}
	headMask = other.headMask;
	granularity = other.granularity;
	return *this;
}

// Bucket counts must be powers of two because headMask is the count minus one. 1000 becomes 1024,
// 64 stays as it is, and zero or less gives the default.
int kaHashIndex::NormalizeHashSize(const int n) {
	if (n <= 0) {
		return DEFAULT_HASH_SIZE;
	}
	if ((n & (n - 1)) == 0) {
		return n;
	}
	if (n > MAX_HASH_SIZE) {
		return MAX_HASH_SIZE;
	}
	int size = 1;
	while (size < n) {
		size <<= 1;
	}
	return size;
}

int kaHashIndex::NormalizeIndexSize(const int n) {
	return n < 0 ? 0 : n;
}

// Records sizes and drops any contents; the arrays themselves wait for the first Link.
void kaHashIndex::Init(const int initialHeadCount, const int initialChainCount) {
	Free();
	headCount = NormalizeHashSize(initialHeadCount);
	headMask = headCount - 1;
	chainCount = NormalizeIndexSize(initialChainCount);
	granularity = DEFAULT_HASH_GRANULARITY;
}

// Drops the old contents first. The members are set only after both arrays exist, so a failed
// allocation leaves a valid, empty index.
void kaHashIndex::Allocate(const int newHeadCount, const int newChainCount) {
	const int newHeads = NormalizeHashSize(newHeadCount);
	const int newChains = newChainCount < 1 ? 1 : newChainCount;
	Free();
	int *h = new int[newHeads];
	int *c;
	try {
		c = new int[newChains];
	} catch (...) {
		delete[] h;
		throw;
	}
	FillInvalid(h, newHeads);
	FillInvalid(c, newChains);
	heads = h;
	chains = c;
	headCount = newHeads;
	headMask = newHeads - 1;
	chainCount = newChains;
	activeMask = -1;
}

// Keeps headCount and chainCount, so a later Link allocates at the same sizes again.
void kaHashIndex::Free() {
	if (IsAllocated()) {
		delete[] heads;
		delete[] chains;
	}
	PointAtSentinel();
}

// Unlike Init, leaves the granularity as the caller set it.
void kaHashIndex::Reset(const int newHeadCount, const int newChainCount) {
	Free();
	headCount = NormalizeHashSize(newHeadCount);
	headMask = headCount - 1;
	chainCount = NormalizeIndexSize(newChainCount);
}

void kaHashIndex::Clear() {
	if (IsAllocated()) {
		FillInvalid(heads, headCount);
		FillInvalid(chains, chainCount);
	}
}

// Grows only, rounding up to a multiple of granularity: with 1024, a request for 1500 gives 2048.
// Close to INT_MAX the request is used unrounded. Without arrays it just records the count for the
// later allocation.
void kaHashIndex::ResizeIndex(const int newChainCount) {
	if (newChainCount <= chainCount) {
		return;
	}
	if (granularity <= 0) {
		granularity = 1;
	}
	int64_t newSize = newChainCount;
	const int64_t mod = newSize % granularity;
	if (mod != 0 && newSize + (granularity - mod) <= INT_MAX) {
		newSize += granularity - mod;
	}
	if (newSize < 0) {
		newSize = 0;
	}
	const int newCount = static_cast<int>(newSize);
	if (IsAllocated()) {
		int *newChains = new int[newCount];
		memcpy(newChains, chains, static_cast<size_t>(chainCount) * sizeof(int));
		// The new tail must read as -1, and chainCount has to keep its old value until this is
		// done.
		FillInvalid(newChains + chainCount, newCount - chainCount);
		delete[] chains;
		chains = newChains;
	}
	chainCount = newCount;
}

// Puts index at the front of its bucket, growing the chain array if needed. An index must be
// unlinked before it is linked again: linking the head of a bucket a second time would make it its
// own successor.
void kaHashIndex::Link(const int key, const int index) {
	// A negative index has no chain entry to hold it.
	if (index < 0) {
		return;
	}
	const int needed = kaLib::SizeToInt(static_cast<uint64_t>(index) + 1, "kaHashIndex::Link");
	if (!IsAllocated()) {
		Allocate(headCount, chainCount > needed ? chainCount : needed);
	} else if (index >= chainCount) {
		// Past four steps the chain array grows by half its size, so linking elements one by one
		// copies it a bounded number of times per element.
		const int64_t step = granularity > 0 ? granularity : 1;
		int64_t grown = chainCount;
		// With a step of 1024, a full array of 3072 grows to 4096, while one of 4096 grows to
		// 6144.
		if (grown >= 4 * step) {
			grown += grown / 2;
		}
		ResizeIndex(grown > needed && grown <= INT_MAX ? static_cast<int>(grown) : needed);
	}
	if (index >= chainCount) {
		return;	// only when the size check above returned instead of raising
	}
	// The mask also turns negative keys into valid buckets; with 1024 heads, key -1 lands in
	// bucket 1023.
	const int h = key & headMask;
	chains[index] = heads[h];
	heads[h] = index;
}

// key must be the one given to Link. With another, the index is not found and stays in its old
// chain, while clearing its entry below cuts off whatever followed it there.
void kaHashIndex::Unlink(const int key, const int index) {
	if (!IsAllocated() || index < 0 || index >= chainCount) {
		return;
	}
	const int h = key & headMask;
	if (heads[h] == index) {
		heads[h] = chains[index];
	} else {
		// Bounded so that a chain the caller tangled (one index linked twice) cannot hang us.
		int steps = chainCount;
		for (int i = heads[h]; i >= 0 && i < chainCount && steps > 0; i = chains[i], steps--) {
			if (chains[i] == index) {
				chains[i] = chains[index];
				break;
			}
		}
	}
	chains[index] = -1;
}

// For removing an element from an array whose later elements then move down by one. It scans both
// arrays in full, so its cost depends on their sizes, not on the number of entries.
void kaHashIndex::UnlinkAndRenumber(const int key, const int index) {
	if (!IsAllocated() || index < 0 || index >= chainCount) {
		return;
	}
	Unlink(key, index);
	int maxSeen = index;
	for (int i = 0; i < headCount; i++) {
		// Nothing refers to index itself after Unlink, so this lowers just the higher ones.
		// maxSeen records the highest value before lowering.
		if (heads[i] >= index) {
			if (heads[i] > maxSeen) {
				maxSeen = heads[i];
			}
			heads[i]--;
		}
	}
	for (int i = 0; i < chainCount; i++) {
		if (chains[i] >= index) {
			if (chains[i] > maxSeen) {
				maxSeen = chains[i];
			}
			chains[i]--;
		}
	}
	if (maxSeen >= chainCount) {
		maxSeen = chainCount - 1;
	}
	// The entries follow their renumbered owners. Removing 3 when the highest index is 7 moves
	// entries 4 to 7 into 3 to 6 and clears entry 7.
	for (int i = index; i < maxSeen; i++) {
		chains[i] = chains[i + 1];
	}
	chains[maxSeen] = -1;
}

int kaHashIndex::BucketLength(const int bucket) const {
	// Bounded by the chain size so that a tangled chain cannot hang the count.
	int length = 0;
	for (int j = heads[bucket]; j >= 0 && j < chainCount && length < chainCount; j = chains[j]) {
		length++;
	}
	return length;
}

// Rates how evenly entries fill the buckets, 100 being best. A bucket may differ from the average
// by one for free. Eight entries in one of four buckets: the average is 2, the differences 6, 2,
// 2, 2 cost 5 + 1 + 1 + 1 = 8, and the result is 100 - 800 / 8 = 0.
int kaHashIndex::GetSpread() const {
	if (!IsAllocated() || headCount <= 0 || chainCount <= 0) {
		return 100;
	}
	int64_t total = 0;
	for (int i = 0; i < headCount; i++) {
		total += BucketLength(i);
	}
	if (total <= 1) {
		return 100;
	}
	const int64_t average = total / headCount;
	int64_t error = 0;
	for (int i = 0; i < headCount; i++) {
		int64_t diff = BucketLength(i) - average;
		if (diff < 0) {
			diff = -diff;
		}
		if (diff > 1) {
			error += diff - 1;
		}
	}
	const int64_t spread = 100 - error * 100 / total;
	return spread < 0 ? 0 : static_cast<int>(spread);
}

// Counts the bytes of the two arrays, not the object itself.
size_t kaHashIndex::Allocated() const {
	if (!IsAllocated()) {
		return 0;
	}
	return (static_cast<size_t>(headCount) + static_cast<size_t>(chainCount)) * sizeof(int);
}
