/*
 * Keeps text pairs in the order they were added, finds them through a hash index that ignores
 * case, and moves them to and from script text, files and memory blocks. The strings sit in two
 * pools shared by all dictionaries; a stored pair holds a claim on its key and its value and gives
 * them back when it is replaced or dropped. The index stores positions in the pair list, so the
 * two must change together. Init sets how the pools compare texts and belongs before the first
 * use, and after Shutdown the pooled strings must not be touched.
 */
#include "lib/dict/Dict.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/files/File.h"
#include "engine/common/Common.h"
#include "lib/hash/CRC32.h"
#include "lib/math/Angles.h"
#include "lib/math/Matrix.h"
#include "lib/math/Random.h"
#include "lib/math/Vector.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"

kaStrPool kaDict::globalKeys;
kaStrPool kaDict::globalValues;
bool kaDict::poolsShutDown = false;

namespace {

// Destroyed before the pools, so dictionaries that outlive them at exit release only their own
// arrays instead of touching freed strings.
struct kaDictPoolGuard {
	// Statics of one source file are destroyed in reverse order of definition, so this object has
	// to stay below the two pools.
	~kaDictPoolGuard() { kaDict::Shutdown(); }
} dictPoolGuard;

const int MAX_RANDOM_PREFIX = 2048;

// The text goes in as an argument to "%s", so a percent sign in it prints as it stands.
void DevWarning(const char *text) {
	if (kaLib::common != nullptr) {
		kaLib::common->DWarning("%s", text);
	}
}

// Has to ignore case just as the Icmp lookups do; otherwise "Name" and "name" could fall into
// different buckets and both be stored.
int KeyHash(const char *key) {
	return kaStrPool::IndexHashNoCase(key);
}

// Compares with regard to case, unlike the lookups, which gives Checksum one fixed order.
int SortByKey(const kaKeyValue *a, const kaKeyValue *b) {
	return kaStr::Cmp(a->Key().c_str(), b->Key().c_str());
}

int SortPoolStrNoCase(const kaPoolStr *const *a, const kaPoolStr *const *b) {
	return kaStr::Icmp((*a)->c_str(), (*b)->c_str());
}

// Writes the text with its terminator: 1022 characters, the longest allowed, take 1023 bytes. That
// stays within what ReadFileString accepts.
void WriteFileString(kaFile *f, const char *s) {
	if (s == nullptr) {
		s = "";
	}
	const int len = kaLib::SizeToInt(strlen(s), "WriteString");
	if (len > kaDict::MAX_WRITE_STRING) {
		kaLib::Error("kaDict::WriteToFileHandle: bad string");
	}
	const int offset = f->Tell();
	const int written = f->Write(s, len + 1);
	if (written < len + 1) {
		kaLib::Error("kaDict::WriteToFileHandle: failed to write %s at offset %d (wrote %d of %d)", "string", offset, written, len + 1);
	}
}

// Reads one zero-terminated string of at most MAX_READ_STRING bytes into buffer.
void ReadFileString(kaFile *f, char (&buffer)[kaDict::MAX_READ_STRING + 1]) {
	for (int len = 0;; len++) {
		char c;
		if (f->Read(&c, 1) != 1) {
			kaLib::Error("kaDict::ReadFromFileHandle: truncated string");
		}
		if (c == '\0') {
			buffer[len] = '\0';
			return;
		}
		// The limit is tested only after the terminator check, so a string of exactly 1023
		// characters still passes and its terminator lands in the last buffer slot.
		if (len >= kaDict::MAX_READ_STRING) {
			kaLib::Error("kaDict::ReadFromFileHandle: bad string");
		}
		buffer[len] = c;
	}
}

} // namespace

kaDict::kaDict() : changeLink(nullptr), args(16), argHash(128, 16) {
	argHash.SetGranularity(16);
}

kaDict::kaDict(const kaDict &other) : kaDict() {
	*this = other;
}

kaDict::~kaDict() {
	Clear();
}

// Clears the outside cell and forgets it, so an attached link reports one change only; its owner
// must attach again to hear of the next.
void kaDict::DetachChangeLink() {
	if (changeLink != nullptr) {
		*changeLink = nullptr;
		changeLink = nullptr;
	}
}

const kaPoolStr *kaDict::ShareKey(const kaPoolStr *str) {
	return globalKeys.CopyString(str);
}

const kaPoolStr *kaDict::ShareValue(const kaPoolStr *str) {
	return globalValues.CopyString(str);
}

void kaDict::ReleasePair(const kaKeyValue &kv) {
	globalKeys.FreeString(kv.key);
	globalValues.FreeString(kv.value);
}

// Takes over the claims the caller got from the pools. It does not look for an equal key, so
// callers make sure first that the key is missing.
void kaDict::AppendPair(const kaPoolStr *key, const kaPoolStr *value) {
	kaKeyValue kv;
	kv.key = key;
	kv.value = value;
	kaListDoubleWhenFull(args);
	const int index = args.Append(kv);
	// Growing from 128 buckets gives 512. All positions must be linked anew because a key's bucket
	// depends on the number of buckets.
	if (argHash.Crowded(args.Num())) {
		// Every pair is linked again under four times the buckets, so long dictionaries keep short
		// chains; the new pair is among them.
		argHash.Allocate(argHash.GetHashSize() * 4, args.NumAllocated());
		for (int i = 0; i < args.Num(); i++) {
			argHash.Link(KeyHash(args[i].key->c_str()), i);
		}
		return;
	}
	argHash.ReserveFor(index);
	argHash.Link(KeyHash(key->c_str()), index);
}

kaDict &kaDict::operator=(const kaDict &other) {
	if (this == &other) {
		return *this;
	}
	Clear();
	// The pairs keep their positions, so the other dictionary's index fits unchanged. Until the
	// loop below has run, the copied pointers are only borrowed; each must be claimed here, or
	// clearing one dictionary would free strings the other still uses.
	args = other.args;
	argHash = other.argHash;
	for (int i = 0; i < args.Num(); i++) {
		args[i].key = ShareKey(args[i].key);
		args[i].value = ShareValue(args[i].value);
	}
	return *this;
}

void kaDict::Copy(const kaDict &other) {
	if (this == &other) {
		return;
	}
	DetachChangeLink();
	const int n = other.args.Num();
	// Positions are looked up before anything changes. They stay right during the second loop
	// because overwriting moves no pair and new pairs go to the end. With "b" stored here and "A",
	// "B" in other, found holds -1 and 0: "A" is appended and "B" overwrites.
	std::vector<int> found(static_cast<size_t>(n), -1);
	if (args.Num() > 0) {
		for (int i = 0; i < n; i++) {
			found[static_cast<size_t>(i)] = FindKeyIndex(other.args[i].key->c_str());
		}
	}
	for (int i = 0; i < n; i++) {
		const kaKeyValue &kv = other.args[i];
		const int index = found[static_cast<size_t>(i)];
		if (index != -1) {
			// Share the new value before letting go of the old one: they may be the same string.
			const kaPoolStr *value = ShareValue(kv.value);
			globalValues.FreeString(args[index].value);
			args[index].value = value;
		} else {
			AppendPair(ShareKey(kv.key), ShareValue(kv.value));
		}
	}
}

void kaDict::TransferKeyValues(kaDict &other) {
	if (this == &other) {
		return;
	}
	// The pointers move over without being pooled again, so both dictionaries must use the same
	// pools; the first key stands for the rest. After Shutdown that key may already be freed, so
	// it is not looked at.
	if (!poolsShutDown && other.args.Num() > 0 && other.args[0].key->GetPool() != &globalKeys) {
		kaLib::FatalError("kaDict::TransferKeyValues: can't transfer values across a DLL boundary");
	}
	Clear();
	// The claims travel with the pairs, so no string is shared or freed. The other list receives
	// the emptied one, and its index is reset to match.
	args.Swap(other.args);
	argHash = other.argHash;
	other.DetachChangeLink();
	other.args.Clear();
	other.argHash.Init(128, 16);
	other.argHash.SetGranularity(16);
}

void kaDict::SetDefaults(const kaDict *dict) {
	if (dict == nullptr || dict == this) {
		return;
	}
	for (int i = 0; i < dict->args.Num(); i++) {
		const kaKeyValue &kv = dict->args[i];
		// A key that is present keeps its value, even an empty one. The change link is cut only
		// once a pair is really added, so a call that adds nothing leaves it attached.
		if (FindKeyIndex(kv.key->c_str()) != -1) {
			continue;
		}
		DetachChangeLink();
		AppendPair(ShareKey(kv.key), ShareValue(kv.value));
	}
}

void kaDict::Clear() {
	DetachChangeLink();
	// After Shutdown the pool strings are gone, so the pairs are dropped without being released.
	if (!poolsShutDown) {
		for (int i = 0; i < args.Num(); i++) {
			ReleasePair(args[i]);
		}
	}
	args.Clear();
	// An emptied dictionary starts again as a new one does, with its few buckets.
	argHash.Init(128, 16);
	argHash.SetGranularity(16);
}

void kaDict::Print() const {
	for (int i = 0; i < args.Num(); i++) {
		kaLib::Printf("%s = %s\n", args[i].key->c_str(), args[i].value->c_str());
	}
}

size_t kaDict::Allocated() const {
	size_t bytes = argHash.Allocated() + static_cast<size_t>(args.NumAllocated()) * 16;
	// A string shared by several dictionaries is counted in each of them, so adding up their sizes
	// gives more than the pools hold.
	for (int i = 0; i < args.Num(); i++) {
		bytes += 128 + args[i].key->HeapAllocated() + args[i].value->HeapAllocated();
	}
	return bytes;
}

void kaDict::Set(const char *key, const char *value) {
	if (key == nullptr || key[0] == '\0') {
		return;
	}
	if (value == nullptr) {
		value = "";
	}
	const int index = FindKeyIndex(key);
	DetachChangeLink();
	if (index == -1) {
		AppendPair(globalKeys.AllocString(key), globalValues.AllocString(value));
		return;
	}
	// The new value is pooled before the old one is released, because value may point into the old
	// text.
	const kaPoolStr *newValue = globalValues.AllocString(value);
	globalValues.FreeString(args[index].value);
	args[index].value = newValue;
}

void kaDict::Delete(const char *key) {
	if (key == nullptr) {
		return;
	}
	// The hash is taken up front because key may be the stored key's own text, which ReleasePair
	// can free. Nothing below reads key after that.
	const int hash = KeyHash(key);
	for (int i = argHash.FirstInBucket(hash); i != -1; i = argHash.NextInChain(i)) {
		if (i >= args.Num()) {
			break;
		}
		if (kaStr::Icmp(args[i].key->c_str(), key) == 0) {
			DetachChangeLink();
			ReleasePair(args[i]);
			// Removal moves the later pairs down one place, so the index must follow: after
			// deleting position 1 of three, the pair at 2 is found at 1.
			args.RemoveIndex(i);
			argHash.UnlinkAndRenumber(hash, i);
			return;
		}
	}
}

// The result points into the pair list, so adding or removing pairs can leave it stale. Copy the
// pair or look it up again after a change.
const kaKeyValue *kaDict::FindKey(const char *key) const {
	if (key == nullptr || key[0] == '\0') {
		DevWarning("kaDict::FindKey: empty key");
		return nullptr;
	}
	const int hash = KeyHash(key);
	for (int i = argHash.FirstInBucket(hash); i != -1; i = argHash.NextInChain(i)) {
		if (i >= args.Num()) {
			break;
		}
		if (kaStr::Icmp(args[i].key->c_str(), key) == 0) {
			return &args[i];
		}
	}
	return nullptr;
}

int kaDict::FindKeyIndex(const char *key) const {
	if (key == nullptr || key[0] == '\0') {
		DevWarning("kaDict::FindKeyIndex: empty key");
		return -1;
	}
	const int hash = KeyHash(key);
	for (int i = argHash.FirstInBucket(hash); i != -1; i = argHash.NextInChain(i)) {
		if (i >= args.Num()) {
			break;
		}
		if (kaStr::Icmp(args[i].key->c_str(), key) == 0) {
			return i;
		}
	}
	return -1;
}

const kaKeyValue *kaDict::MatchPrefix(const char *prefix, const kaKeyValue *lastMatch) const {
	if (prefix == nullptr) {
		return nullptr;
	}
	const int len = kaLib::SizeToInt(strlen(prefix), "kaDict::MatchPrefix");
	int start = 0;
	if (lastMatch != nullptr) {
		for (start = 0; start < args.Num(); start++) {
			// The last match is recognised by its pooled pointers, not its address, so a copy of
			// the pair works too. If that pair was removed or given another value meanwhile, the
			// search ends with null. Each call walks from the start to find its place.
			if (args[start].key == lastMatch->key && args[start].value == lastMatch->value) {
				break;
			}
		}
		if (start >= args.Num()) {
			return nullptr;
		}
		start++;
	}
	for (int i = start; i < args.Num(); i++) {
		if (kaStr::Icmpn(args[i].key->c_str(), prefix, len) == 0) {
			return &args[i];
		}
	}
	return nullptr;
}

// Collects up to 2048 matching values and picks one by remainder: with three matches, a draw of 7
// gives list[1]. Matches beyond the limit are never picked, and without a match no random number
// is drawn.
const char *kaDict::RandomPrefix(const char *prefix, kaRandom &random, const char *defaultString) const {
	const char *list[MAX_RANDOM_PREFIX];
	int count = 0;
	for (const kaKeyValue *kv = MatchPrefix(prefix); kv != nullptr && count < MAX_RANDOM_PREFIX; kv = MatchPrefix(prefix, kv)) {
		list[count++] = kv->value->c_str();
	}
	if (count == 0) {
		return defaultString;
	}
	return list[random.RandomInt() % count];
}

// The default stands in only for a missing key; a key stored with an empty value returns that
// empty text.
const char *kaDict::ValueOrDefault(const char *key, const char *defaultString, bool &found) const {
	const kaKeyValue *kv = FindKey(key);
	found = kv != nullptr;
	return found ? kv->value->c_str() : defaultString;
}

bool kaDict::GetFloat(const char *key, const char *defaultString, float &out) const {
	bool found;
	const char *s = ValueOrDefault(key, defaultString, found);
	// A null default reads as an empty text, which atof turns into 0, as it does any text that
	// does not begin with a number.
	out = static_cast<float>(atof(s != nullptr ? s : ""));
	return found;
}

bool kaDict::GetInt(const char *key, const char *defaultString, int &out) const {
	bool found;
	const char *s = ValueOrDefault(key, defaultString, found);
	// Reads decimal digits up to the first other character: "12abc" gives 12 and "0x10" gives 0.
	out = static_cast<int>(strtol(s != nullptr ? s : "", nullptr, 10));
	return found;
}

bool kaDict::GetBool(const char *key, const char *defaultString, bool &out) const {
	bool found;
	const char *s = ValueOrDefault(key, defaultString, found);
	// The value counts as a number, not a word: "1" and "-3" are true, while "true" reads as 0 and
	// is false.
	out = strtol(s != nullptr ? s : "", nullptr, 10) != 0;
	return found;
}

int kaDict::GetInt(const char *key, const char *defaultString) const {
	int out;
	GetInt(key, defaultString != nullptr ? defaultString : "0", out);
	return out;
}

bool kaDict::GetBool(const char *key, const char *defaultString) const {
	bool out;
	GetBool(key, defaultString != nullptr ? defaultString : "0", out);
	return out;
}

bool kaDict::GetAngles(const char *key, const char *defaultString, kaAngles &out) const {
	bool found;
	const char *s = ValueOrDefault(key, defaultString != nullptr ? defaultString : "0 0 0", found);
	// sscanf leaves the fields it does not reach alone, so they are zeroed first: "10 20" gives
	// pitch 10, yaw 20 and roll 0.
	out.Zero();
	sscanf(s, "%f %f %f", &out.pitch, &out.yaw, &out.roll);
	return found;
}

bool kaDict::GetVector(const char *key, const char *defaultString, kaVec3 &out) const {
	bool found;
	const char *s = ValueOrDefault(key, defaultString != nullptr ? defaultString : "0 0 0", found);
	out.Zero();
	sscanf(s, "%f %f %f", &out.x, &out.y, &out.z);
	return found;
}

bool kaDict::GetVec2(const char *key, const char *defaultString, kaVec2 &out) const {
	bool found;
	const char *s = ValueOrDefault(key, defaultString != nullptr ? defaultString : "0 0", found);
	out.Zero();
	sscanf(s, "%f %f", &out.x, &out.y);
	return found;
}

bool kaDict::GetVec4(const char *key, const char *defaultString, kaVec4 &out) const {
	bool found;
	const char *s = ValueOrDefault(key, defaultString != nullptr ? defaultString : "0 0 0 0", found);
	out.Zero();
	sscanf(s, "%f %f %f %f", &out.x, &out.y, &out.z, &out.w);
	return found;
}

bool kaDict::GetMatrix(const char *key, const char *defaultString, kaMat3 &out) const {
	bool found;
	const char *s = ValueOrDefault(key, defaultString != nullptr ? defaultString : "1 0 0 0 1 0 0 0 1", found);
	// Starting from the identity matrix means a short text replaces only its leading entries, row
	// by row, and the rest keep their identity values.
	out = kaMat3(1, 0, 0, 0, 1, 0, 0, 0, 1);
	sscanf(s, "%f %f %f %f %f %f %f %f %f",
		&out[0][0], &out[0][1], &out[0][2],
		&out[1][0], &out[1][1], &out[1][2],
		&out[2][0], &out[2][1], &out[2][2]);
	return found;
}

uint32_t kaDict::Checksum() const {
	// Works on a copy so the dictionary keeps its order. The copied pairs merely borrow the pooled
	// strings, so nothing has to be released afterwards.
	kaList<kaKeyValue> sorted = args;
	sorted.Sort(SortByKey);
	uint32_t crc;
	CRC32_InitChecksum(crc);
	for (int i = 0; i < sorted.Num(); i++) {
		CRC32_UpdateChecksum(crc, sorted[i].key->c_str(), sorted[i].key->Length());
		CRC32_UpdateChecksum(crc, sorted[i].value->c_str(), sorted[i].value->Length());
	}
	CRC32_FinishChecksum(crc);
	return crc;
}

// Adds to what is already stored, so a key present before the call also counts as repeated. The
// later value wins and reading goes on, with false returned at the end. After a syntax error the
// pairs read so far remain.
bool kaDict::Parse(kaParser &parser) {
	kaToken token;
	kaToken value;
	bool errors = false;

	if (!parser.ExpectTokenString("{")) {
		return false;
	}
	if (!parser.ReadToken(&token)) {
		parser.Error("Unexpected end of file");
		return false;
	}
	// Only a bare brace closes the list; a quoted one has type TOKEN_STRING and is taken as a key.
	while (token.type != TOKEN_PUNCTUATION || token != "}") {
		// The parser's flags may make its errors return; a failed read must still end the loop.
		if (token.type != TOKEN_STRING) {
			parser.Error("Expected quoted string, but found '%s'", token.c_str());
			return false;
		}
		if (!parser.ReadToken(&value)) {
			parser.Error("Unexpected end of file");
			return false;
		}
		if (FindKey(token.c_str()) != nullptr) {
			parser.Warning("'%s' already defined", token.c_str());
			errors = true;
		}
		Set(token.c_str(), value.c_str());
		if (!parser.ReadToken(&token)) {
			parser.Error("Unexpected end of file");
			return false;
		}
	}
	return !errors;
}

void kaDict::WriteToFileHandle(kaFile *f) const {
	if (args.Num() > MAX_KEY_VALUE_COUNT) {
		kaLib::Error("kaDict::WriteToFileHandle: invalid key/value count %d", args.Num());
	}
	const int offset = f->Tell();
	// The count goes out in little-endian order, which ReadFromFileHandle turns back, so files
	// move between machines.
	const int32_t count = LittleLong(args.Num());
	const int written = f->Write(&count, 4);
	if (written < 4) {
		kaLib::Error("kaDict::WriteToFileHandle: failed to write %s at offset %d (wrote %d of %d)", "key/value count", offset, written, 4);
	}
	for (int i = 0; i < args.Num(); i++) {
		WriteFileString(f, args[i].key->c_str());
		WriteFileString(f, args[i].value->c_str());
	}
}

void kaDict::ReadFromFileHandle(kaFile *f) {
	Clear();
	int32_t count = 0;
	if (f->Read(&count, 4) != 4) {
		kaLib::Error("kaDict::ReadFromFileHandle: truncated key/value count");
	}
	count = LittleLong(count);
	// A negative count is as corrupt as an oversized one.
	if (count < 0 || count > MAX_KEY_VALUE_COUNT) {
		kaLib::Error("kaDict::ReadFromFileHandle: invalid key/value count %d", count);
	}
	char key[MAX_READ_STRING + 1];
	char value[MAX_READ_STRING + 1];
	for (int i = 0; i < count; i++) {
		ReadFileString(f, key);
		ReadFileString(f, value);
		// Both strings are read before the key is judged, so skipping an empty key leaves the file
		// at the next pair. A repeated key takes its last value.
		if (key[0] != '\0') {
			Set(key, value);
		}
	}
}

// The count is in the machine's own byte order, unlike the file form. One pair "a" = "bc" takes 4
// + 2 + 3 = 9 bytes. With size 8 the value no longer fits and 6 is returned, though the count
// still says one pair; ReadFromMemory copes with that cut. Measuring with a null dest is bounded
// by size as well.
int kaDict::WriteToMemory(void *dest, int size) const {
	// Not even the count fits: write nothing rather than past the buffer.
	if (size < 4) {
		return 0;
	}
	char *out = static_cast<char *>(dest);
	if (out != nullptr) {
		const int32_t count = args.Num();
		memcpy(out, &count, 4);
	}
	int pos = 4;
	for (int i = 0; i < args.Num(); i++) {
		const kaStr *strings[2] = { args[i].key, args[i].value };
		for (const kaStr *s : strings) {
			const int len = s->Length() + 1;
			if (len > size - pos) {
				return pos;
			}
			if (out != nullptr) {
				memcpy(out + pos, s->c_str(), static_cast<size_t>(len));
			}
			pos += len;
		}
	}
	return pos;
}

void kaDict::ReadFromMemory(const void *src, int size) {
	Clear();
	if (src == nullptr || size < 4) {
		return;
	}
	const char *in = static_cast<const char *>(src);
	int32_t count;
	memcpy(&count, in, 4);
	int pos = 4;
	// The count is not relied on: a negative one reads nothing, and one too large ends when no
	// terminator is found in the bytes left. Complete pairs read before that are kept.
	for (int i = 0; i < count; i++) {
		const char *key = in + pos;
		const char *keyEnd = static_cast<const char *>(memchr(key, '\0', static_cast<size_t>(size - pos)));
		if (keyEnd == nullptr) {
			return;
		}
		const int valuePos = static_cast<int>(keyEnd - in) + 1;
		if (valuePos >= size) {
			return;
		}
		const char *value = in + valuePos;
		const char *valueEnd = static_cast<const char *>(memchr(value, '\0', static_cast<size_t>(size - valuePos)));
		if (valueEnd == nullptr) {
			return;
		}
		pos = static_cast<int>(valueEnd - in) + 1;
		if (key[0] != '\0') {
			Set(key, value);
		}
	}
}

void kaDict::Init() {
	// Keys that differ only in case share one pooled string, while values such as "Red" and "red"
	// have to stay apart.
	globalKeys.SetCaseSensitive(false);
	globalValues.SetCaseSensitive(true);
	poolsShutDown = false;
}

void kaDict::Shutdown() {
	if (poolsShutDown) {
		return;
	}
	globalKeys.Clear();
	globalValues.Clear();
	// From here on Clear leaves pooled strings alone, and a second Shutdown does nothing until
	// Init has run again.
	poolsShutDown = true;
}

void kaDict::ShowMemoryUsage_f(const kaCmdArgs &) {
	// Shifting by 10 divides by 1024 and rounds down, so 1500 bytes print as 1 KB.
	kaLib::Printf("%5zu KB in %d keys\n", globalKeys.Size() >> 10, globalKeys.Num());
	kaLib::Printf("%5zu KB in %d values\n", globalValues.Size() >> 10, globalValues.Num());
}

namespace {

void ListPool(const kaStrPool &pool, const char *what) {
	// Sorts a list of pointers, leaving the pool's own order as it was.
	kaList<const kaPoolStr *> list(16);
	for (int i = 0; i < pool.Num(); i++) {
		list.Append(pool[i]);
	}
	list.Sort(SortPoolStrNoCase);
	for (int i = 0; i < list.Num(); i++) {
		kaLib::Printf("%s\n", list[i]->c_str());
	}
	kaLib::Printf("%5d %s\n", list.Num(), what);
}

} // namespace

void kaDict::ListKeys_f(const kaCmdArgs &) {
	ListPool(globalKeys, "keys");
}

void kaDict::ListValues_f(const kaCmdArgs &) {
	ListPool(globalValues, "values");
}
