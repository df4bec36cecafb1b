#pragma once

#include <cstddef>

#include "lib/strings/Str.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"

class kaStrPool;

/*
==============================================================
	kaPoolStr: a string shared through a kaStrPool, with its owner and the
	number of users. Only the pool creates and deletes them.
==============================================================
*/
class kaPoolStr : public kaStr {
	friend class kaStrPool;

public:
	kaPoolStr() : pool(nullptr), numUsers(0) {}
	kaPoolStr(const kaPoolStr &) = delete;
	kaPoolStr &operator=(const kaPoolStr &) = delete;

	const kaStrPool *GetPool() const { return pool; }
	int GetNumUsers() const { return numUsers; }

private:
	kaStrPool *pool;
	mutable int numUsers;
};

/*
==============================================================
	kaStrPool: reference-counted pool of strings. Equal texts (by the pool's
	case rule) share one kaPoolStr; a string lives while it has users.
	A new pool is case-sensitive.
==============================================================
*/
class kaStrPool {
public:
	kaStrPool();
	~kaStrPool();
	kaStrPool(const kaStrPool &) = delete;
	kaStrPool &operator=(const kaStrPool &) = delete;

	void SetCaseSensitive(bool caseSensitive);
	bool IsCaseSensitive() const { return caseSensitive; }

	int Num() const { return pool.Num(); }
	const kaPoolStr *operator[](int index) const { return pool[index]; }

	// One more user of the pooled string equal to text; pooled first when missing.
	const kaPoolStr *AllocString(const char *text);
	// One user fewer; at zero the string leaves the pool.
	void FreeString(const kaPoolStr *poolStr);
	// One more user of a string already in this pool.
	const kaPoolStr *CopyString(const kaPoolStr *poolStr);
	// Forgets every user and deletes every string.
	void Clear();

	// Bytes as the memory report counts them.
	size_t Size() const;

	// Hash of the pool's case rule, for its index.
	int GetHash(const char *text) const;
	// The index hashes of both case rules, a word-at-a-time multiplicative hash over the bytes
	// (folded to lower case for the first): the positional sums below give whole families of
	// numbered texts (key_1207, key_2017, ...) one value, and chains then grow with the family.
	static int IndexHashNoCase(const char *text);
	static int IndexHashCase(const char *text);
	// The key hash: bytes folded to lower case, weighted by position + 119.
	static int HashNoCase(const char *text);
	static int HashCase(const char *text);

private:
	bool caseSensitive;
	kaList<kaPoolStr *> pool;
	kaHashIndex poolHash;

	int Compare(const char *a, const char *b) const {
		return caseSensitive ? kaStr::Cmp(a, b) : kaStr::Icmp(a, b);
	}
};
