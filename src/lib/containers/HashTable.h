#pragma once

#include <cstdint>

#include "lib/strings/Str.h"

/*
==============================================================

	kaHashTable

	String-keyed table of values. Keys are compared with case (kaStr::Cmp) and every bucket's
	chain is kept in ascending key order. The table owns its nodes. Once it averages more than
	two entries a bucket it takes four times the buckets, so tables filled from large files keep
	short chains.

==============================================================
*/

template<class T>
class kaHashTable {
public:
	struct hashnode_t {
		kaStr key;
		T value;
		hashnode_t *next;

		hashnode_t(const char *k, const T &v, hashnode_t *n) : key(k), value(v), next(n) {}
	};

	static const int DEFAULT_BUCKET_COUNT = 256;

	explicit kaHashTable(int newBucketCount = DEFAULT_BUCKET_COUNT);
	~kaHashTable();

	// Nodes are owned: a shallow copy would free them twice.
	kaHashTable(const kaHashTable &) = delete;
	kaHashTable &operator=(const kaHashTable &) = delete;

	// Inserts the pair, or replaces the value of an equal key.
	void Put(const char *key, const T &value);
	hashnode_t *Find(const char *key) const;
	// True when the key is present; its value goes to *value when that is not null.
	bool Get(const char *key, T **value = nullptr) const;
	// Deletes every node; the bucket array stays.
	void Clear();
	// For tables that own the objects their values point to: deletes each of them, then Clear.
	void DeleteContents();

	int Num() const { return entryCount; }
	int GetBucketCount() const { return bucketCount; }

	// Sum of each byte times (its position + 119), in wrapping 32-bit arithmetic.
	static int GetHash(const char *key);

private:
	hashnode_t **buckets;
	int bucketCount;
	int entryCount;
	int bucketMask;

	int BucketOf(const char *key) const { return GetHash(key) & bucketMask; }
	void Rehash(int newBucketCount);
};

template<class T>
kaHashTable<T>::kaHashTable(int newBucketCount) {
	// The bucket mask needs a power of two.
	if (newBucketCount <= 0) {
		newBucketCount = DEFAULT_BUCKET_COUNT;
	}
	int count = 1;
	while (count < newBucketCount && count < (1 << 30)) {
		count <<= 1;
	}
	bucketCount = count;
	bucketMask = count - 1;
	entryCount = 0;
	buckets = new hashnode_t *[count]();
}

template<class T>
kaHashTable<T>::~kaHashTable() {
	Clear();
	delete[] buckets;
}

template<class T>
int kaHashTable<T>::GetHash(const char *key) {
	uint32_t hash = 0;
	uint32_t position = 119;
	for (const unsigned char *s = reinterpret_cast<const unsigned char *>(key); *s != '\0'; s++, position++) {
		hash += static_cast<uint32_t>(*s) * position;
	}
	return static_cast<int>(hash);
}

template<class T>
void kaHashTable<T>::Put(const char *key, const T &value) {
	if (key == nullptr) {
		key = "";
	}
	hashnode_t **link = &buckets[BucketOf(key)];
	for (hashnode_t *node = *link; node != nullptr; link = &node->next, node = *link) {
		const int order = kaStr::Cmp(node->key.c_str(), key);
		if (order == 0) {
			node->value = value;
			return;
		}
		if (order > 0) {
			break;
		}
	}
	*link = new hashnode_t(key, value, *link);
	entryCount++;
	if (entryCount > 2 * bucketCount && bucketCount <= (1 << 28)) {
		Rehash(bucketCount * 4);
	}
}

template<class T>
void kaHashTable<T>::Rehash(int newBucketCount) {
	hashnode_t **newBuckets = new hashnode_t *[newBucketCount]();
	hashnode_t ***tails;
	try {
		tails = new hashnode_t **[newBucketCount];
	} catch (...) {
		delete[] newBuckets;
		throw;
	}
	for (int i = 0; i < newBucketCount; i++) {
		tails[i] = &newBuckets[i];
	}
	const int newMask = newBucketCount - 1;
	// A new bucket takes its nodes from one old bucket only, whose chain is already in order, so
	// appending at its tail keeps the new chain sorted.
	for (int i = 0; i < bucketCount; i++) {
		hashnode_t *node = buckets[i];
		while (node != nullptr) {
			hashnode_t *next = node->next;
			const int b = GetHash(node->key.c_str()) & newMask;
			node->next = nullptr;
			*tails[b] = node;
			tails[b] = &node->next;
			node = next;
		}
	}
	delete[] tails;
	delete[] buckets;
	buckets = newBuckets;
	bucketCount = newBucketCount;
	bucketMask = newMask;
}

template<class T>
typename kaHashTable<T>::hashnode_t *kaHashTable<T>::Find(const char *key) const {
	if (key == nullptr) {
		key = "";
	}
	for (hashnode_t *node = buckets[BucketOf(key)]; node != nullptr; node = node->next) {
		const int order = kaStr::Cmp(node->key.c_str(), key);
		if (order == 0) {
			return node;
		}
		// Chains are sorted: nothing equal lies further on.
		if (order > 0) {
			break;
		}
	}
	return nullptr;
}

template<class T>
bool kaHashTable<T>::Get(const char *key, T **value) const {
	hashnode_t *node = Find(key);
	if (value != nullptr) {
		*value = node != nullptr ? &node->value : nullptr;
	}
	return node != nullptr;
}

template<class T>
void kaHashTable<T>::Clear() {
	for (int i = 0; i < bucketCount; i++) {
		hashnode_t *node = buckets[i];
		while (node != nullptr) {
			hashnode_t *next = node->next;
			delete node;
			node = next;
		}
		buckets[i] = nullptr;
	}
	entryCount = 0;
}

template<class T>
void kaHashTable<T>::DeleteContents() {
	for (int i = 0; i < bucketCount; i++) {
		for (hashnode_t *node = buckets[i]; node != nullptr; node = node->next) {
			delete node->value;
			node->value = nullptr;
		}
	}
	Clear();
}
