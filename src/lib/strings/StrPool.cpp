#include "lib/strings/StrPool.h"

#include <cstdint>

kaStrPool::kaStrPool() : caseSensitive(true), pool(16), poolHash(1024, 1024) {
}

kaStrPool::~kaStrPool() {
	Clear();
}

void kaStrPool::SetCaseSensitive(bool newCaseSensitive) {
	caseSensitive = newCaseSensitive;
}

int kaStrPool::HashNoCase(const char *text) {
	uint32_t hash = 0;
	for (uint32_t i = 0; text[i] != '\0'; i++) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		const unsigned char lower = kaStr::lowerCaseCharacter[c];
		hash += static_cast<uint32_t>(lower != 0 ? lower : c) * (i + 119u);
	}
	return static_cast<int>(hash);
}

int kaStrPool::HashCase(const char *text) {
	uint32_t hash = 0;
	for (uint32_t i = 0; text[i] != '\0'; i++) {
		hash += static_cast<uint32_t>(static_cast<unsigned char>(text[i])) * (i + 119u);
	}
	return static_cast<int>(hash);
}

int kaStrPool::IndexHashNoCase(const char *text) {
	uint32_t hash = 2166136261u;
	for (const char *p = text; *p != '\0'; p++) {
		const unsigned char c = static_cast<unsigned char>(*p);
		const unsigned char lower = kaStr::lowerCaseCharacter[c];
		hash = (hash ^ (lower != 0 ? lower : c)) * 16777619u;
	}
	// Indexes take the low bits: fold the well-mixed high ones in.
	return static_cast<int>(hash ^ (hash >> 15));
}

int kaStrPool::IndexHashCase(const char *text) {
	uint32_t hash = 2166136261u;
	for (const char *p = text; *p != '\0'; p++) {
		hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
	}
	return static_cast<int>(hash ^ (hash >> 15));
}

int kaStrPool::GetHash(const char *text) const {
	return caseSensitive ? IndexHashCase(text) : IndexHashNoCase(text);
}

const kaPoolStr *kaStrPool::AllocString(const char *text) {
	if (text == nullptr) {
		text = "";
	}
	const int hash = GetHash(text);
	for (int i = poolHash.FirstInBucket(hash); i != -1; i = poolHash.NextInChain(i)) {
		if (i < pool.Num() && Compare(pool[i]->c_str(), text) == 0) {
			pool[i]->numUsers++;
			return pool[i];
		}
	}
	kaPoolStr *poolStr = new kaPoolStr;
	*static_cast<kaStr *>(poolStr) = text;
	poolStr->pool = this;
	poolStr->numUsers = 1;
	kaListDoubleWhenFull(pool);
	const int index = pool.Append(poolStr);
	if (poolHash.Crowded(pool.Num())) {
		// The pools hold every key and value of the process: their buckets grow with them.
		poolHash.Allocate(poolHash.GetHashSize() * 4, pool.NumAllocated());
		for (int i = 0; i < pool.Num(); i++) {
			poolHash.Link(GetHash(pool[i]->c_str()), i);
		}
		return poolStr;
	}
	poolHash.ReserveFor(index);
	poolHash.Link(hash, index);
	return poolStr;
}

const kaPoolStr *kaStrPool::CopyString(const kaPoolStr *poolStr) {
	if (poolStr->pool == this) {
		poolStr->numUsers++;
		return poolStr;
	}
	// Another pool's string is pooled here as an equal copy.
	return AllocString(poolStr->c_str());
}

void kaStrPool::FreeString(const kaPoolStr *poolStr) {
	if (poolStr == nullptr) {
		return;
	}
	kaAssert(poolStr->numUsers >= 1);
	poolStr->numUsers--;
	if (poolStr->numUsers > 0) {
		return;
	}
	const int hash = GetHash(poolStr->c_str());
	int i;
	for (i = poolHash.FirstInBucket(hash); i != -1; i = poolHash.NextInChain(i)) {
		if (i < pool.Num() && Compare(pool[i]->c_str(), poolStr->c_str()) == 0) {
			break;
		}
	}
	if (i == -1 || i >= pool.Num() || pool[i] != poolStr) {
		// Not ours: it only loses its last user.
		return;
	}
	delete pool[i];
	poolHash.Unlink(hash, i);
	const int last = pool.Num() - 1;
	if (i < last) {
		// Fill the hole with the last string so the list stays dense.
		const int lastHash = GetHash(pool[last]->c_str());
		poolHash.Unlink(lastHash, last);
		poolHash.Link(lastHash, i);
		pool[i] = pool[last];
	}
	pool.RemoveIndex(last);
}

void kaStrPool::Clear() {
	for (int i = 0; i < pool.Num(); i++) {
		pool[i]->numUsers = 0;
		delete pool[i];
	}
	pool.Clear();
	poolHash.Free();
}

size_t kaStrPool::Size() const {
	size_t bytes = poolHash.Allocated() + static_cast<size_t>(pool.NumAllocated()) * 8 + 72;
	for (int i = 0; i < pool.Num(); i++) {
		bytes += 56 + pool[i]->HeapAllocated();
	}
	return bytes;
}
