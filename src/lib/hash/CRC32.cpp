#include "lib/hash/CRC32.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include <immintrin.h>

namespace {

// Table j gives the CRC contribution of a byte followed by j zero bytes.
uint32_t crc32_slice[16][256];
std::once_flag crc32_sliceOnce;

void CRC32_BuildSliceTables() {
	for (int i = 0; i < 256; i++) {
		crc32_slice[0][i] = crc32_table[i];
	}
	for (int j = 1; j < 16; j++) {
		for (int i = 0; i < 256; i++) {
			const uint32_t prev = crc32_slice[j - 1][i];
			crc32_slice[j][i] = (prev >> 8) ^ crc32_table[prev & 0xFF];
		}
	}
}

inline uint32_t LoadLittle32(const unsigned char *p) {
	uint32_t v;
	memcpy(&v, p, 4);	// the host is little-endian
	return v;
}

void CRC32_UpdateSlicing(uint32_t &crcvalue, const unsigned char *p, int length) {
	std::call_once(crc32_sliceOnce, CRC32_BuildSliceTables);
	const uint32_t (*t)[256] = crc32_slice;
	uint32_t crc = crcvalue;

	while (length >= 16) {
		const uint32_t w0 = LoadLittle32(p) ^ crc;
		const uint32_t w1 = LoadLittle32(p + 4);
		const uint32_t w2 = LoadLittle32(p + 8);
		const uint32_t w3 = LoadLittle32(p + 12);
		crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
			  t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
			  t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
			  t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
		p += 16;
		length -= 16;
	}
	if (length >= 8) {
		const uint32_t w0 = LoadLittle32(p) ^ crc;
		const uint32_t w1 = LoadLittle32(p + 4);
		crc = t[7][w0 & 0xFF] ^ t[6][(w0 >> 8) & 0xFF] ^ t[5][(w0 >> 16) & 0xFF] ^ t[4][w0 >> 24] ^
			  t[3][w1 & 0xFF] ^ t[2][(w1 >> 8) & 0xFF] ^ t[1][(w1 >> 16) & 0xFF] ^ t[0][w1 >> 24];
		p += 8;
		length -= 8;
	}
	while (length > 0) {
		crc = (crc >> 8) ^ crc32_table[(crc ^ *p++) & 0xFF];
		length--;
	}
	crcvalue = crc;
}

// Folding constants, in the bit-reflected form the carry-less multiply works on.
// x^n mod P, reflected, shifted up one bit: the reflected product of two 64-bit lanes comes out
// one bit low, and the shift puts it back.
constexpr uint64_t CRC32_XPowModP(int n) {
	uint32_t v = 0x80000000u;	// x^0, reflected
	for (int i = 0; i < n; i++) {
		v = (v >> 1) ^ ((v & 1) ? 0xEDB88320u : 0u);
	}
	return static_cast<uint64_t>(v) << 1;
}

// floor(x^64 / P) for the Barrett step, reflected over its 33 bits.
constexpr uint64_t CRC32_BarrettQuotient() {
	const unsigned __int128 poly = 0x104C11DB7ull;	// P with its x^32 term, unreflected
	unsigned __int128 num = static_cast<unsigned __int128>(1) << 64;
	uint64_t q = 0;
	for (int s = 32; s >= 0; s--) {
		if (((num >> (32 + s)) & 1) != 0) {
			q |= 1ull << s;
			num ^= poly << s;
		}
	}
	uint64_t r = 0;
	for (int i = 0; i <= 32; i++) {
		r |= ((q >> i) & 1) << (32 - i);
	}
	return r;
}

constexpr uint64_t crc32_k1 = CRC32_XPowModP(4 * 128 + 32);	// fold by four blocks
constexpr uint64_t crc32_k2 = CRC32_XPowModP(4 * 128 - 32);
constexpr uint64_t crc32_k3 = CRC32_XPowModP(128 + 32);	// fold by one block
constexpr uint64_t crc32_k4 = CRC32_XPowModP(128 - 32);
constexpr uint64_t crc32_k5 = CRC32_XPowModP(64);	// 64 bits down to 32
constexpr uint64_t crc32_mu = CRC32_BarrettQuotient();
constexpr uint64_t crc32_polyReflected = (static_cast<uint64_t>(0xEDB88320u) << 1) | 1;

// Cross-checked against an independent polynomial-division script.
static_assert(crc32_k1 == 0x154442bd4ull && crc32_k2 == 0x1c6e41596ull);
static_assert(crc32_k3 == 0x1751997d0ull && crc32_k4 == 0x0ccaa009eull);
static_assert(crc32_k5 == 0x163cd6124ull && crc32_mu == 0x1f7011641ull);

// Folds a multiple of 16 bytes, at least 64. Works on the running (pre-final-XOR) value, so it
// chains with the slicing code in either direction.
inline __m128i CRC32_Load(const unsigned char *q) {
	return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

// One 128-bit lane carried forward by the distance its constants were made for.
__attribute__((target("pclmul,sse4.1"))) inline __m128i CRC32_FoldLane(__m128i x, __m128i k) {
	return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t CRC32_Fold(uint32_t crc, const unsigned char *p, size_t length) {

	__m128i x1 = _mm_xor_si128(CRC32_Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
	__m128i x2 = CRC32_Load(p + 16);
	__m128i x3 = CRC32_Load(p + 32);
	__m128i x4 = CRC32_Load(p + 48);
	p += 64;
	length -= 64;

	__m128i k = _mm_set_epi64x(static_cast<long long>(crc32_k2), static_cast<long long>(crc32_k1));
	while (length >= 64) {
		x1 = _mm_xor_si128(CRC32_FoldLane(x1, k), CRC32_Load(p));
		x2 = _mm_xor_si128(CRC32_FoldLane(x2, k), CRC32_Load(p + 16));
		x3 = _mm_xor_si128(CRC32_FoldLane(x3, k), CRC32_Load(p + 32));
		x4 = _mm_xor_si128(CRC32_FoldLane(x4, k), CRC32_Load(p + 48));
		p += 64;
		length -= 64;
	}

	k = _mm_set_epi64x(static_cast<long long>(crc32_k4), static_cast<long long>(crc32_k3));
	x1 = _mm_xor_si128(CRC32_FoldLane(x1, k), x2);
	x1 = _mm_xor_si128(CRC32_FoldLane(x1, k), x3);
	x1 = _mm_xor_si128(CRC32_FoldLane(x1, k), x4);
	while (length >= 16) {
		x1 = _mm_xor_si128(CRC32_FoldLane(x1, k), CRC32_Load(p));
		p += 16;
		length -= 16;
	}

	// 128 bits down to 96: the low half times x^96, added to the high half.
	x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));

	// 96 down to 64.
	const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
	k = _mm_set_epi64x(0, static_cast<long long>(crc32_k5));
	x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00));

	// Barrett reduction of the last 64 bits to the 32-bit remainder.
	k = _mm_set_epi64x(static_cast<long long>(crc32_mu), static_cast<long long>(crc32_polyReflected));
	__m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
	t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), k, 0x00);
	x1 = _mm_xor_si128(x1, t);
	return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CRC32_CpuHasFolding() {
	static const bool has = [] {
		__builtin_cpu_init();	// may run from another unit's static constructor
		return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
	}();
	return has;
}

std::atomic<bool> crc32_forceSlicing{false};

} // namespace

void CRC32_InitChecksum(uint32_t &crcvalue) {
	crcvalue = 0xFFFFFFFFu;
}

void CRC32_UpdateChecksum(uint32_t &crcvalue, const void *data, int length) {
	if (length <= 0) {
		return;
	}
	const unsigned char *p = static_cast<const unsigned char *>(data);
	if (length >= 64 && CRC32_UsesFolding()) {
		const int bulk = length & ~15;
		crcvalue = CRC32_Fold(crcvalue, p, static_cast<size_t>(bulk));
		p += bulk;
		length -= bulk;
	}
	CRC32_UpdateSlicing(crcvalue, p, length);
}

bool CRC32_UsesFolding() {
	return CRC32_CpuHasFolding() && !crc32_forceSlicing.load(std::memory_order_relaxed);
}

void CRC32_ForceSlicing(bool force) {
	crc32_forceSlicing.store(force, std::memory_order_relaxed);
}

void CRC32_FinishChecksum(uint32_t &crcvalue) {
	crcvalue ^= 0xFFFFFFFFu;
}

uint32_t CRC32_BlockChecksum(const void *data, int length) {
	uint32_t crc;
	CRC32_InitChecksum(crc);
	CRC32_UpdateChecksum(crc, data, length);
	CRC32_FinishChecksum(crc);
	return crc;
}
