#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/strings/Str.h"
#include "lib/strings/StrPool.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"

class kaCmdArgs;
class kaFile;
class kaParser;
class kaRandom;
class kaVec2;
class kaVec3;
class kaVec4;
class kaAngles;
class kaMat3;

/*
==============================================================
	kaKeyValue: one pair of a dictionary; both strings are pooled.
==============================================================
*/
class kaKeyValue {
	friend class kaDict;

public:
	kaKeyValue() : key(nullptr), value(nullptr) {}

	const kaStr &Key() const { return *key; }
	const kaStr &Value() const { return *value; }

	bool operator==(const kaKeyValue &other) const { return key == other.key && value == other.value; }

private:
	const kaPoolStr *key;
	const kaPoolStr *value;
};

/*
==============================================================
	kaDict: ordered key-value dictionary. Keys are unique without regard to
	ASCII case; pairs keep the order of their first insertion. Keys and
	values live in two process-wide pools, so equal texts are stored once.
	A stored key reads as the first equal key ever pooled in the process.
==============================================================
*/
class kaDict {
public:
	// Limits of the binary file form.
	static const int MAX_KEY_VALUE_COUNT = 16384;
	static const int MAX_WRITE_STRING = 1022;
	static const int MAX_READ_STRING = 1023;

	kaDict();
	kaDict(const kaDict &other);
	~kaDict();

	kaDict &operator=(const kaDict &other);
	// Adds or overwrites every pair of other.
	void Copy(const kaDict &other);
	// Moves other's pairs here, leaving other empty.
	void TransferKeyValues(kaDict &other);
	// Adds each pair of dict whose key is missing here.
	void SetDefaults(const kaDict *dict);
	void Clear();

	void Print() const;
	// Bytes held by the dictionary beyond its own object.
	size_t Allocated() const;
	size_t Size() const { return sizeof(*this) + Allocated(); }

	// A null or empty key is ignored; value must be a text.
	void Set(const char *key, const char *value);
	void Delete(const char *key);

	int GetNumKeyVals() const { return args.Num(); }
	const kaKeyValue *GetKeyVal(int index) const {
		return index >= 0 && index < args.Num() ? &args[index] : nullptr;
	}

	const kaKeyValue *FindKey(const char *key) const;
	int FindKeyIndex(const char *key) const;
	// Next pair after lastMatch (from the start when null) whose key begins with prefix.
	const kaKeyValue *MatchPrefix(const char *prefix, const kaKeyValue *lastMatch = nullptr) const;
	// The value of a randomly chosen pair whose key begins with prefix, or defaultString.
	const char *RandomPrefix(const char *prefix, kaRandom &random, const char *defaultString = nullptr) const;

	// Each parses the key's value, or defaultString when the key is missing, and returns whether
	// the key was found.
	bool GetFloat(const char *key, const char *defaultString, float &out) const;
	bool GetInt(const char *key, const char *defaultString, int &out) const;
	bool GetBool(const char *key, const char *defaultString, bool &out) const;
	bool GetAngles(const char *key, const char *defaultString, kaAngles &out) const;
	bool GetVector(const char *key, const char *defaultString, kaVec3 &out) const;
	bool GetVec2(const char *key, const char *defaultString, kaVec2 &out) const;
	bool GetVec4(const char *key, const char *defaultString, kaVec4 &out) const;
	bool GetMatrix(const char *key, const char *defaultString, kaMat3 &out) const;
	int GetInt(const char *key, const char *defaultString) const;
	bool GetBool(const char *key, const char *defaultString) const;

	// CRC-32 over the pairs sorted by key (case-sensitive), so insertion order does not matter.
	uint32_t Checksum() const;

	// Reads a brace-enclosed list of quoted keys and values; false when a key was repeated.
	bool Parse(kaParser &parser);

	// The binary file form: count, then zero-terminated key and value per pair.
	void WriteToFileHandle(kaFile *f) const;
	void ReadFromFileHandle(kaFile *f);

	// The memory form: returns the bytes written (or needed, with a null dest).
	int WriteToMemory(void *dest, int size) const;
	// Reads at most size bytes of src.
	void ReadFromMemory(const void *src, int size);

	// An outside object may keep a pointer cell that every change of the pairs clears.
	void AttachChangeLink(void **cell) { changeLink = cell; }

	static void Init();
	static void Shutdown();

	static void ShowMemoryUsage_f(const kaCmdArgs &args);
	static void ListKeys_f(const kaCmdArgs &args);
	static void ListValues_f(const kaCmdArgs &args);

	static kaStrPool globalKeys;
	static kaStrPool globalValues;

private:
	void **changeLink;
	kaList<kaKeyValue> args;
	kaHashIndex argHash;

	static bool poolsShutDown;

	void DetachChangeLink();
	// Pools a key or value of another dictionary: shared when it is already ours.
	static const kaPoolStr *ShareKey(const kaPoolStr *str);
	static const kaPoolStr *ShareValue(const kaPoolStr *str);
	void ReleasePair(const kaKeyValue &kv);
	void AppendPair(const kaPoolStr *key, const kaPoolStr *value);
	const char *ValueOrDefault(const char *key, const char *defaultString, bool &found) const;
};
