#include "lib/strings/StrPool.h"

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

kaStrPool::kaStrPool() : caseSensitive(true), pool(16), poolHash(1024, 1024) {
}

kaStrPool::~kaStrPool() {
	Clear();
}

void kaStrPool::SetCaseSensitive(bool newCaseSensitive) {
	caseSensitive = newCaseSensitive;
}

namespace {

const uint64_t HIGH_BITS = 0x8080808080808080ull;
// A plain unaligned load, which the sanitizers leave alone in the function below.
typedef uint64_t unalignedWord_t __attribute__((may_alias, aligned(1)));
const uint64_t ONES = 0x0101010101010101ull;

// Bytes from 0x80 go through the lower-case table one by one. Kept out of line: the registers it
// takes would otherwise be saved and restored on every hash of a plain name.
__attribute__((noinline)) uint64_t FoldWordByTable(uint64_t w) {
	uint64_t folded = 0;
	for (int i = 0; i < 8; i++) {
		const unsigned char c = static_cast<unsigned char>(w >> (8 * i));
		const unsigned char lower = kaStr::lowerCaseCharacter[c];
		folded |= static_cast<uint64_t>(lower != 0 ? lower : c) << (8 * i);
	}
	return folded;
}

// 'A' to 'Z' folded in eight bytes at once, so the hash folds exactly what it always did.
inline uint64_t FoldWord(uint64_t w) {
	if (__builtin_expect((w & HIGH_BITS) == 0, 1)) {
		const uint64_t atLeastA = w + ONES * (0x80 - 'A');
		const uint64_t aboveZ = w + ONES * (0x80 - 'Z' - 1);
		return w | (((atLeastA ^ aboveZ) & HIGH_BITS) >> 2);
	}
	return FoldWordByTable(w);
}

/*
	The index hash takes the text eight bytes at a time, each word mixed in by one multiply, and
	ends with a finaliser so that every bit of the text reaches the low bits the indexes use. The
	byte-at-a-time hash it replaces cost a multiply per byte; nothing stores or sends this value.
	Words are read whole while they stay inside the page, so the bytes past the terminator that
	they may take in are never outside mapped memory; they are masked off before mixing.
*/
template<bool noCase>
__attribute__((no_sanitize("address", "thread"))) int IndexHash(const char *text) {
	uint64_t hash = 0x9E3779B97F4A7C15ull;
	uint64_t length = 0;
	for (const char *p = text;; p += 8) {
		uint64_t w = 0;
		if ((reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 8) {
			w = *reinterpret_cast<const unalignedWord_t *>(p);
		} else {
			for (int i = 0; i < 8; i++) {
				w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
				if (p[i] == '\0') {
					break;
				}
			}
		}
		// The lowest flagged byte is exactly the first zero byte.
		const uint64_t zeros = (w - ONES) & ~w & HIGH_BITS;
		if (zeros != 0) {
			const int bytes = __builtin_ctzll(zeros) >> 3;
			if (bytes != 0) {
				w &= ~uint64_t(0) >> (64 - 8 * bytes);
				hash = (hash ^ (noCase ? FoldWord(w) : w)) * 0xFF51AFD7ED558CCDull;
			}
			length += static_cast<uint64_t>(bytes);
			break;
		}
		hash = (hash ^ (noCase ? FoldWord(w) : w)) * 0xFF51AFD7ED558CCDull;
		hash ^= hash >> 29;
		length += 8;
	}
	hash ^= length;
	hash ^= hash >> 33;
	hash *= 0xC4CEB9FE1A85EC53ull;
	hash ^= hash >> 33;
	return static_cast<int>(static_cast<uint32_t>(hash));
}

/*
	The key hash, the sum of each byte times its position + 119, taken sixteen bytes at a time: a
	chunk at position p adds (p + 119) times the sum of its bytes plus the sum of each byte times
	its place in the chunk (a byte sum and a multiply-add over 16-bit lanes). The values are
	exactly the byte-at-a-time sum's. Chunks are read whole while they stay inside the page, as the
	C library's string functions read, so sanitizers must not watch those reads.
*/
template<bool noCase>
__attribute__((no_sanitize("address", "thread"))) int PositionalHash(const char *text) {
	const __m128i zero = _mm_setzero_si128();
	const __m128i placesLow = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
	const __m128i placesHigh = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
	uint32_t hash = 0;
	uint32_t position = 119;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text);; p += 16, position += 16) {
		alignas(16) unsigned char bytes[16];
		__m128i v;
		if ((reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16) {
			v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
		} else {
			memset(bytes, 0, sizeof(bytes));
			for (int i = 0; i < 16 && (bytes[i] = p[i]) != 0; i++) {
			}
			v = _mm_load_si128(reinterpret_cast<const __m128i *>(bytes));
		}
		const unsigned int ends = static_cast<unsigned int>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
		unsigned int valid = 0xFFFF;
		if (ends != 0) {
			valid = (1u << __builtin_ctz(ends)) - 1;
			if (valid == 0) {
				break;
			}
			// Bytes from the terminator on count as zero.
			const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
			v = _mm_and_si128(v, _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(__builtin_ctz(ends)))));
		}
		if (noCase) {
			if (__builtin_expect((static_cast<unsigned int>(_mm_movemask_epi8(v)) & valid) == 0, 1)) {
				// 'A'..'Z' moved to the bottom of the signed range, where one compare finds them.
				const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
				const __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
				v = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
			} else {
				_mm_store_si128(reinterpret_cast<__m128i *>(bytes), v);
				for (unsigned char &c : bytes) {
					const unsigned char lower = kaStr::lowerCaseCharacter[c];
					c = lower != 0 ? lower : c;
				}
				v = _mm_load_si128(reinterpret_cast<const __m128i *>(bytes));
			}
		}
		const __m128i sums = _mm_sad_epu8(v, zero);
		const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums))));
		__m128i placed = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), placesLow),
		                               _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), placesHigh));
		placed = _mm_add_epi32(placed, _mm_shuffle_epi32(placed, _MM_SHUFFLE(1, 0, 3, 2)));
		placed = _mm_add_epi32(placed, _mm_shuffle_epi32(placed, _MM_SHUFFLE(2, 3, 0, 1)));
		hash += position * sum + static_cast<uint32_t>(_mm_cvtsi128_si32(placed));
		if (ends != 0) {
			break;
		}
	}
	return static_cast<int>(hash);
}

} // namespace

int kaStrPool::IndexHashNoCase(const char *text) {
	return IndexHash<true>(text);
}

int kaStrPool::IndexHashCase(const char *text) {
	return IndexHash<false>(text);
}

int kaStrPool::HashNoCase(const char *text) {
	return PositionalHash<true>(text);
}

int kaStrPool::HashCase(const char *text) {
	return PositionalHash<false>(text);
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
