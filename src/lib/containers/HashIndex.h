#pragma once

#include <cstddef>

/*
==============================================================

	kaHashIndex

	Maps caller-computed 32-bit hashes to chains of element indices into some list, so a list
	can be searched by name without storing its keys twice. Until the first Link both arrays
	point at one shared -1 and the active mask is 0, so an empty index costs no memory and its
	lookups need no test.

	Walk a bucket with:
		for ( int i = index.FirstInBucket( key ); i != -1; i = index.NextInChain( i ) ) ...

==============================================================
*/

class kaHashIndex {
public:
	static const int DEFAULT_HASH_SIZE = 1024;
	static const int DEFAULT_HASH_GRANULARITY = 1024;
	static const int MAX_HASH_SIZE = 1 << 30;

	// Shared by every unallocated index; only ever read.
	static const int INVALID_INDEX;

	kaHashIndex();
	kaHashIndex(const int initialHeadCount, const int initialChainCount);
	kaHashIndex(const kaHashIndex &other);
	~kaHashIndex();

	kaHashIndex &operator=(const kaHashIndex &other);

	void Init(const int initialHeadCount = DEFAULT_HASH_SIZE, const int initialChainCount = DEFAULT_HASH_GRANULARITY);
	void Allocate(const int newHeadCount, const int newChainCount);
	void Free();
	void Reset(const int newHeadCount, const int newChainCount);
	// Empties every bucket but keeps the arrays.
	void Clear();
	void ResizeIndex(const int newChainCount);

	void Link(const int key, const int index);
	void Unlink(const int key, const int index);
	// For a list that removed element `index` and moved the later ones down by one.
	void UnlinkAndRenumber(const int key, const int index);

	int FirstInBucket(const int key) const { return heads[key & headMask & activeMask]; }
	// Indices outside the chain array end the walk instead of reading past it.
	int NextInChain(const int index) const {
		if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(chainCount)) {
			return -1;
		}
		return chains[index & activeMask];
	}

	// 0 to 100: how evenly the elements spread over the buckets; 100 is even.
	int GetSpread() const;

	int GetHashSize() const { return headCount; }
	int GetIndexSize() const { return chainCount; }
	int GetGranularity() const { return granularity; }
	void SetGranularity(const int newGranularity) { granularity = newGranularity; }
	bool IsAllocated() const { return activeMask != 0; }
	// True when `count` elements would average more than two a bucket: the owner should allocate
	// four times the buckets and link its elements again, so lookups stay short as it grows.
	bool Crowded(const int count) const { return count > 2 * headCount && headCount < MAX_HASH_SIZE / 4; }
	// Makes room for element `index` ahead of linking it: past 1024 entries the chain array doubles
	// rather than growing by its granularity.
	void ReserveFor(const int index) {
		if (index >= chainCount && index >= 1024) {
			ResizeIndex(index < MAX_HASH_SIZE ? index * 2 : index + 1);
		}
	}
	// Bytes held on the heap: nothing while unallocated.
	size_t Allocated() const;

	static int NormalizeHashSize(const int n);
	static int NormalizeIndexSize(const int n);

private:
	int headCount;
	int *heads;
	int chainCount;
	int *chains;
	int granularity;
	int headMask;
	int activeMask;

	void PointAtSentinel();
	int BucketLength(const int bucket) const;
};
