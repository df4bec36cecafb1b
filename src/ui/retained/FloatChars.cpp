#include "ui/retained/FloatChars.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace velmor::ui::float_chars_detail {

namespace {

constexpr uint32_t POW5_13 = 1220703125u;
constexpr uint32_t POW5[13] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625, 48828125, 244140625};
constexpr uint32_t POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
constexpr uint32_t CHUNK = 1000000000u;
// A shift may leave room for one more limb, which the long division's working copy needs.
constexpr int SHIFT_LIMBS = BIG_LIMBS - 1;
constexpr int DIVISOR_LIMBS = BIG_LIMBS - 2;
constexpr uint64_t FRACTION_MASK = (uint64_t(1) << 52) - 1;
constexpr uint64_t SIGN_BIT = uint64_t(1) << 63;

void Trim(Big &value) {
	while (value.count > 0 && value.limbs[value.count - 1] == 0) {
		value.count--;
	}
}

void SetU64(Big &value, uint64_t x) {
	value.count = 0;
	value.overflow = false;
	if (x != 0) {
		value.limbs[value.count++] = static_cast<uint32_t>(x);
		if ((x >> 32) != 0) {
			value.limbs[value.count++] = static_cast<uint32_t>(x >> 32);
		}
	}
}

// A carry out of the top limb becomes a new limb, or the overflow when there is no room.
void PushCarry(Big &value, uint64_t carry) {
	if (carry == 0) {
		return;
	}
	if (value.count == BIG_LIMBS) {
		value.overflow = true;
		return;
	}
	value.limbs[value.count++] = static_cast<uint32_t>(carry);
}

void MulSmall(Big &value, uint32_t factor) {
	uint64_t carry = 0;
	for (int i = 0; i < value.count; ++i) {
		const uint64_t product = uint64_t(value.limbs[i]) * factor + carry;
		value.limbs[i] = static_cast<uint32_t>(product);
		carry = product >> 32;
	}
	PushCarry(value, carry);
}

void AddSmall(Big &value, uint32_t addend) {
	uint64_t carry = addend;
	for (int i = 0; i < value.count && carry != 0; ++i) {
		const uint64_t sum = uint64_t(value.limbs[i]) + carry;
		value.limbs[i] = static_cast<uint32_t>(sum);
		carry = sum >> 32;
	}
	PushCarry(value, carry);
}

void MulPow5(Big &value, int64_t power) {
	for (; power >= 13 && !value.overflow; power -= 13) {
		MulSmall(value, POW5_13);
	}
	if (power > 0 && !value.overflow) {
		MulSmall(value, POW5[power]);
	}
}

// Numbers in base 10^9 for the exact expansion, least significant chunk first, no zero top chunk.
// value *= factor; the value has room for two more chunks.
constexpr void MulChunksSmall(uint32_t *value, int &count, uint32_t factor) {
	uint64_t carry = 0;
	for (int i = 0; i < count; ++i) {
		const uint64_t product = uint64_t(value[i]) * factor + carry;
		value[i] = static_cast<uint32_t>(product % CHUNK);
		carry = product / CHUNK;
	}
	for (; carry != 0; carry /= CHUNK) {
		value[count++] = static_cast<uint32_t>(carry % CHUNK);
	}
}

// out = a x b, which has room for aCount + bCount chunks; returns out's chunk count.
int MulChunks(const uint32_t *a, int aCount, const uint32_t *b, int bCount, uint32_t *out) {
	const int most = aCount + bCount;
	for (int i = 0; i < most; ++i) {
		out[i] = 0;
	}
	for (int j = 0; j < bCount; ++j) {
		uint64_t carry = 0;
		for (int i = 0; i < aCount; ++i) {
			// Below 10^18 + 2 x 10^9: no overflow.
			const uint64_t sum = uint64_t(a[i]) * b[j] + out[i + j] + carry;
			out[i + j] = static_cast<uint32_t>(sum % CHUNK);
			carry = sum / CHUNK;
		}
		out[aCount + j] = static_cast<uint32_t>(carry);
	}
	int count = most;
	while (count > 0 && out[count - 1] == 0) {
		count--;
	}
	return count;
}

// 5^(13 k) and 2^(29 k) in base 10^9 for every k whose power has at most 800 digits, made by the
// compiler: an expansion is then a few passes over its chunks, where a multiplication by 5^13 for
// every 13 of the exponent and a division by 10^9 for every 9 digits made it quadratic.
constexpr int POW5_STEP = 13;
constexpr int POW2_STEP = 29;
constexpr int POW5_ENTRIES = 89; // 5^1144 has 800 digits
constexpr int POW2_ENTRIES = 92; // 2^2639 has 795, 2^2668 has 804
constexpr int POWER_CHUNKS = (DECIMAL_DIGITS + 8) / 9;
// A power times the rest of its step (one chunk) and a 64-bit mantissa (three): four chunks more.
constexpr int PRODUCT_CHUNKS = POWER_CHUNKS + 4;

struct ChunkPowers {
	uint32_t chunks[POW2_ENTRIES][POWER_CHUNKS];
	int counts[POW2_ENTRIES];
};

constexpr ChunkPowers MakeChunkPowers(uint32_t factor, int entries) {
	ChunkPowers table{};
	uint32_t value[POWER_CHUNKS + 2] = {1};
	int count = 1;
	for (int k = 0; k < entries; ++k) {
		for (int i = 0; i < count; ++i) {
			table.chunks[k][i] = value[i];
		}
		table.counts[k] = count;
		if (k + 1 < entries) {
			MulChunksSmall(value, count, factor);
		}
	}
	return table;
}

constexpr ChunkPowers POW5_CHUNKS = MakeChunkPowers(POW5_13, POW5_ENTRIES);
constexpr ChunkPowers POW2_CHUNKS = MakeChunkPowers(uint32_t(1) << POW2_STEP, POW2_ENTRIES);
static_assert(POW5_CHUNKS.counts[POW5_ENTRIES - 1] == POWER_CHUNKS &&
              POW2_CHUNKS.counts[POW2_ENTRIES - 1] <= POWER_CHUNKS);

uint32_t LimbAt(const Big &value, int64_t i) {
	return i >= 0 && i < value.count ? value.limbs[i] : 0;
}

// The 128 bits of value from bit shift up.
unsigned __int128 Bits128(const Big &value, int64_t shift) {
	const int64_t first = shift / 32;
	const int bit = static_cast<int>(shift % 32);
	unsigned __int128 bits = 0;
	for (int j = 3; j >= 0; --j) {
		uint32_t limb = LimbAt(value, first + j) >> bit;
		if (bit != 0) {
			limb |= LimbAt(value, first + j + 1) << (32 - bit);
		}
		bits = (bits << 32) | limb;
	}
	return bits;
}

void MulU64(Big &value, uint64_t factor) {
	if (factor == 0) {
		value.count = 0;
		return;
	}
	unsigned __int128 carry = 0;
	for (int i = 0; i < value.count; ++i) {
		const unsigned __int128 product = static_cast<unsigned __int128>(value.limbs[i]) * factor + carry;
		value.limbs[i] = static_cast<uint32_t>(product);
		carry = product >> 32;
	}
	// A zero limb below a nonzero one is a limb too.
	for (; carry != 0; carry >>= 32) {
		if (value.count == BIG_LIMBS) {
			value.overflow = true;
			return;
		}
		value.limbs[value.count++] = static_cast<uint32_t>(carry);
	}
}

int Compare(const Big &a, const Big &b) {
	if (a.count != b.count) {
		return a.count < b.count ? -1 : 1;
	}
	for (int i = a.count - 1; i >= 0; --i) {
		if (a.limbs[i] != b.limbs[i]) {
			return a.limbs[i] < b.limbs[i] ? -1 : 1;
		}
	}
	return 0;
}

// a -= b, with a >= b.
void Subtract(Big &a, const Big &b) {
	int64_t borrow = 0;
	for (int i = 0; i < a.count; ++i) {
		int64_t difference = int64_t(a.limbs[i]) - (i < b.count ? int64_t(b.limbs[i]) : 0) - borrow;
		borrow = difference < 0 ? 1 : 0;
		a.limbs[i] = static_cast<uint32_t>(difference + (borrow << 32));
	}
	Trim(a);
}

int64_t BitLength(const Big &value) {
	if (value.count == 0) {
		return 0;
	}
	return int64_t(value.count - 1) * 32 + (32 - __builtin_clz(value.limbs[value.count - 1]));
}

void TrimZeros(Decimal &value) {
	while (value.count > 0 && value.digits[value.count - 1] == 0) {
		value.count--;
	}
	if (value.count == 0) {
		value.point = 0;
	}
}

// Orders two nonzero decimals.
int Compare(const Decimal &a, const Decimal &b) {
	if (a.point != b.point) {
		return a.point < b.point ? -1 : 1;
	}
	const int common = std::min(a.count, b.count);
	const int order = std::memcmp(a.digits, b.digits, static_cast<size_t>(common));
	if (order != 0) {
		return order;
	}
	// No trailing zeros: the longer one has a nonzero digit more.
	return a.count == b.count ? 0 : (a.count < b.count ? -1 : 1);
}

void PutDigits(Writer &writer, const uint8_t *digits, int64_t n) {
	for (int64_t i = 0; i < n; ++i) {
		if (writer.cur >= writer.end) {
			writer.overflow = true;
			return;
		}
		*writer.cur++ = static_cast<char>('0' + digits[i]);
	}
}

std::to_chars_result Finish(const Writer &writer) {
	if (writer.overflow) {
		return {writer.end, std::errc::value_too_large};
	}
	return {writer.cur, std::errc()};
}

struct Fields {
	bool negative;
	bool special; // infinity or NaN, already written
	bool zero;
	uint64_t mantissa;
	int exponent;
	uint64_t fraction;
	uint32_t biased;
};

// Writes the sign and the non-finite words; splits a finite value into mantissa x 2^exponent.
Fields Split(Writer &writer, double value) {
	uint64_t bits;
	std::memcpy(&bits, &value, sizeof(bits));
	Fields parts{};
	parts.negative = (bits & SIGN_BIT) != 0;
	parts.biased = static_cast<uint32_t>((bits >> 52) & 0x7ff);
	parts.fraction = bits & FRACTION_MASK;
	if (parts.negative) {
		writer.Put('-');
	}
	if (parts.biased == 0x7ff) {
		writer.PutText(parts.fraction != 0 ? "nan" : "inf");
		parts.special = true;
		return parts;
	}
	if (parts.biased == 0) {
		parts.mantissa = parts.fraction;
		parts.exponent = -1074;
	} else {
		parts.mantissa = parts.fraction | (uint64_t(1) << 52);
		parts.exponent = static_cast<int>(parts.biased) - 1075;
	}
	parts.zero = parts.mantissa == 0;
	return parts;
}

// Keeps the first n digits and adds one unit at the last of them; the nines it carries through
// become trailing zeros and go, and a carry out of the first digit gives "1" one place up.
void RaiseTo(Decimal &value, int n) {
	int i = n - 1;
	while (i >= 0 && value.digits[i] == 9) {
		i--;
	}
	if (i < 0) {
		value.digits[0] = 1;
		value.count = 1;
		value.point++;
		return;
	}
	value.digits[i]++;
	value.count = i + 1;
}

// The first keep digits of value, one unit added at the last of them when up is set.
void Candidate(const Decimal &value, int keep, bool up, Decimal &out) {
	std::memcpy(out.digits, value.digits, static_cast<size_t>(keep));
	out.count = keep;
	out.point = value.point;
	if (up) {
		RaiseTo(out, keep);
	} else {
		TrimZeros(out);
	}
}

bool IsDigit(char c) {
	return c >= '0' && c <= '9';
}

char Lower(char c) {
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithWord(const char *p, const char *last, const char *word) {
	const size_t length = std::strlen(word);
	if (static_cast<size_t>(last - p) < length) {
		return false;
	}
	for (size_t i = 0; i < length; ++i) {
		if (Lower(p[i]) != word[i]) {
			return false;
		}
	}
	return true;
}

} // namespace

void Writer::Put(char c) {
	if (cur < end) {
		*cur++ = c;
	} else {
		overflow = true;
	}
}

void Writer::PutZeros(int64_t n) {
	if (n <= 0) {
		return;
	}
	if (end - cur >= n) {
		std::memset(cur, '0', static_cast<size_t>(n));
		cur += n;
	} else {
		overflow = true;
		cur = end;
	}
}

void Writer::PutText(const char *text) {
	for (; *text != '\0'; ++text) {
		Put(*text);
	}
}

bool Expand(uint64_t mantissa, int exponent, Decimal &out) {
	out.count = 0;
	out.point = 0;
	if (mantissa == 0) {
		return true;
	}
	// mantissa x 2^exponent is the integer N = mantissa x 5^-exponent (or x 2^exponent) scaled by a
	// power of ten: N in base 10^9 is a power from the table, times the rest of the power, times the
	// mantissa.
	const bool fraction = exponent < 0;
	const int64_t power = fraction ? -int64_t(exponent) : int64_t(exponent);
	const int64_t step = fraction ? POW5_STEP : POW2_STEP;
	const int64_t entry = power / step;
	if (entry >= (fraction ? POW5_ENTRIES : POW2_ENTRIES)) {
		return false; // more than 800 digits whatever the mantissa
	}
	const ChunkPowers &table = fraction ? POW5_CHUNKS : POW2_CHUNKS;
	const int rest = static_cast<int>(power % step);
	uint32_t factor[5];
	int factorCount = 0;
	for (uint64_t m = mantissa; m != 0; m /= CHUNK) {
		factor[factorCount++] = static_cast<uint32_t>(m % CHUNK);
	}
	MulChunksSmall(factor, factorCount, fraction ? POW5[rest] : uint32_t(1) << rest);
	uint32_t chunks[PRODUCT_CHUNKS];
	const int chunkCount = MulChunks(table.chunks[entry], table.counts[entry], factor, factorCount, chunks);
	int topDigits = 1;
	while (topDigits < 9 && chunks[chunkCount - 1] >= POW10[topDigits]) {
		topDigits++;
	}
	const int count = topDigits + 9 * (chunkCount - 1);
	if (count > DECIMAL_DIGITS) {
		return false;
	}
	int at = 0;
	for (int c = chunkCount - 1; c >= 0; --c) {
		uint32_t chunk = chunks[c];
		const int width = c == chunkCount - 1 ? topDigits : 9;
		for (int i = width - 1; i >= 0; --i) {
			out.digits[at + i] = static_cast<uint8_t>(chunk % 10);
			chunk /= 10;
		}
		at += width;
	}
	out.count = count;
	// The value was scaled up by 10^-exponent to make it an integer.
	out.point = fraction ? count + exponent : count;
	TrimZeros(out);
	return true;
}

void Round(const Decimal &in, int64_t keep, Decimal &out) {
	if (keep >= in.count) {
		if (&out != &in) {
			std::memcpy(out.digits, in.digits, static_cast<size_t>(in.count));
			out.count = in.count;
			out.point = in.point;
		}
		return;
	}
	if (keep < 0) {
		out.count = 0;
		out.point = 0;
		return;
	}
	const int n = static_cast<int>(keep);
	const uint8_t next = in.digits[n];
	// Trailing zeros are gone, so any digit after the next one is a nonzero remainder.
	const bool more = in.count > n + 1;
	const bool odd = n > 0 && (in.digits[n - 1] & 1) != 0;
	const bool up = next > 5 || (next == 5 && (more || odd));
	out.point = in.point;
	if (&out != &in) {
		std::memcpy(out.digits, in.digits, static_cast<size_t>(n));
	}
	out.count = n;
	if (up) {
		RaiseTo(out, n);
	} else {
		TrimZeros(out);
	}
}

void PutFixed(Writer &writer, const Decimal &value, int64_t precision) {
	const int64_t point = value.point;
	const int64_t count = value.count;
	if (point <= 0) {
		writer.Put('0');
	} else {
		const int64_t lead = std::min(point, count);
		PutDigits(writer, value.digits, lead);
		writer.PutZeros(point - lead);
	}
	if (precision <= 0) {
		return;
	}
	writer.Put('.');
	int64_t position = point;
	int64_t remaining = precision;
	if (position < 0) {
		const int64_t zeros = std::min(remaining, -position);
		writer.PutZeros(zeros);
		remaining -= zeros;
		position += zeros;
	}
	if (remaining > 0 && position < count) {
		const int64_t n = std::min(remaining, count - position);
		PutDigits(writer, value.digits + position, n);
		remaining -= n;
	}
	writer.PutZeros(remaining);
}

void PutScientific(Writer &writer, const Decimal &value, int64_t precision) {
	writer.Put(value.count > 0 ? static_cast<char>('0' + value.digits[0]) : '0');
	if (precision >= 1) {
		writer.Put('.');
		const int64_t n = std::min<int64_t>(precision, std::max(value.count - 1, 0));
		PutDigits(writer, value.digits + 1, n);
		writer.PutZeros(precision - n);
	}
	writer.Put('e');
	int exponent = value.count > 0 ? value.point - 1 : 0;
	writer.Put(exponent < 0 ? '-' : '+');
	if (exponent < 0) {
		exponent = -exponent;
	}
	char text[12];
	int length = 0;
	do {
		text[length++] = static_cast<char>('0' + exponent % 10);
		exponent /= 10;
	} while (exponent > 0);
	if (length < 2) {
		text[length++] = '0';
	}
	while (length > 0) {
		writer.Put(text[--length]);
	}
}

std::to_chars_result Precise(char *first, char *last, double value, Style style, int precision) {
	Writer writer{first, last};
	const Fields parts = Split(writer, value);
	if (parts.special) {
		return Finish(writer);
	}
	Decimal decimal;
	if (!Expand(parts.mantissa, parts.exponent, decimal)) {
		return {last, std::errc::value_too_large};
	}
	const int64_t p = precision < 0 ? 6 : precision;
	if (style == Style::Fixed) {
		Round(decimal, decimal.point + p, decimal);
		PutFixed(writer, decimal, p);
	} else if (style == Style::Scientific) {
		Round(decimal, p + 1, decimal);
		PutScientific(writer, decimal, p);
	} else {
		const int64_t significant = p == 0 ? 1 : p;
		Round(decimal, significant, decimal);
		if (decimal.count == 0) {
			writer.Put('0');
		} else {
			const int64_t x = decimal.point - 1;
			if (x >= significant || x < -4) {
				PutScientific(writer, decimal, std::min<int64_t>(significant - 1, decimal.count - 1));
			} else {
				PutFixed(writer, decimal, std::min<int64_t>(significant - 1 - x, decimal.count - decimal.point));
			}
		}
	}
	return Finish(writer);
}

std::to_chars_result Shortest(char *first, char *last, double value, Style style) {
	Writer writer{first, last};
	const Fields parts = Split(writer, value);
	if (parts.special) {
		return Finish(writer);
	}
	if (parts.zero) {
		writer.PutText(style == Style::Scientific ? "0e+00" : "0");
		return Finish(writer);
	}
	const uint64_t m = parts.mantissa;
	const int e = parts.exponent;
	Decimal exact;
	Decimal high;
	Decimal low;
	// At a power of two the double below is twice as close as the one above.
	const bool closerBelow = parts.fraction == 0 && parts.biased >= 2;
	if (!Expand(m, e, exact) || !Expand(2 * m + 1, e - 1, high) ||
	    !(closerBelow ? Expand(4 * m - 1, e - 2, low) : Expand(2 * m - 1, e - 1, low))) {
		return {last, std::errc::value_too_large};
	}
	// A decimal exactly on a bound reads back to the even mantissa.
	const bool inclusive = (m & 1) == 0;
	const auto inside = [&](const Decimal &x) {
		const int below = Compare(low, x);
		const int above = Compare(x, high);
		return inclusive ? below <= 0 && above <= 0 : below < 0 && above < 0;
	};

	Decimal result;
	Round(exact, 17, result);
	Decimal truncated;
	Decimal raised;
	for (int i = 1; i <= 17 && i < exact.count; ++i) {
		Candidate(exact, i, false, truncated);
		Candidate(exact, i, true, raised);
		const uint8_t next = exact.digits[i];
		const bool upNearer =
		    next > 5 || (next == 5 && (exact.count > i + 1 || (exact.digits[i - 1] & 1) != 0));
		const Decimal &nearer = upNearer ? raised : truncated;
		const Decimal &other = upNearer ? truncated : raised;
		if (inside(nearer)) {
			Round(nearer, nearer.count, result);
			break;
		}
		if (inside(other)) {
			Round(other, other.count, result);
			break;
		}
	}

	const int c = result.count;
	const int q = result.point;
	bool fixed = false;
	switch (style) {
	case Style::Plain: fixed = c == 1 ? (q >= -2 && q <= 5) : (q >= -3 && q - c <= 5); break;
	case Style::Fixed: fixed = true; break;
	case Style::General: fixed = q >= -3 && q <= 6; break;
	default: fixed = false; break;
	}
	if (!fixed) {
		PutScientific(writer, result, c - 1);
	} else if (q <= c) {
		PutFixed(writer, result, c - q);
	} else {
		// Beyond its shortest digits the value is an integer: print it exactly.
		PutFixed(writer, exact, 0);
	}
	return Finish(writer);
}

void ShiftLeft(Big &value, int64_t bits) {
	if (value.count == 0 || bits <= 0) {
		return;
	}
	if (bits > int64_t(SHIFT_LIMBS) * 32) {
		value.overflow = true;
		return;
	}
	const int limbShift = static_cast<int>(bits / 32);
	const int bitShift = static_cast<int>(bits % 32);
	const int top = value.count + limbShift;
	const uint32_t spill = bitShift != 0 ? value.limbs[value.count - 1] >> (32 - bitShift) : 0;
	const int newCount = top + (spill != 0 ? 1 : 0);
	if (newCount > SHIFT_LIMBS) {
		value.overflow = true;
		return;
	}
	if (spill != 0) {
		value.limbs[top] = spill;
	}
	for (int i = value.count - 1; i >= 0; --i) {
		const uint32_t low = bitShift != 0 && i > 0 ? value.limbs[i - 1] >> (32 - bitShift) : 0;
		value.limbs[i + limbShift] = (value.limbs[i] << bitShift) | low;
	}
	for (int i = 0; i < limbShift; ++i) {
		value.limbs[i] = 0;
	}
	value.count = newCount;
}

uint64_t Divide(Big &numerator, const Big &denominator) {
	if (denominator.count == 0 || denominator.count > DIVISOR_LIMBS) {
		numerator.overflow = true;
		return 0;
	}
	// A divisor the largest quotient would not fit beside is refused.
	Big working = denominator;
	ShiftLeft(working, 53);
	if (working.overflow) {
		numerator.overflow = true;
		return 0;
	}
	// The quotient from the top 64 bits of the divisor and the bits of the dividend above the same
	// place: with a quotient below 2^54 that is the true one or one off either way, and one product
	// and a subtraction or two make it exact, where a long division took 54 passes over the limbs.
	const int64_t length = BitLength(denominator);
	const int64_t shift = length > 64 ? length - 64 : 0;
	const uint64_t divisor = static_cast<uint64_t>(Bits128(denominator, shift));
	uint64_t quotient = static_cast<uint64_t>(Bits128(numerator, shift) / divisor);
	Big product = denominator;
	MulU64(product, quotient);
	for (int i = 0; i < 2 && Compare(product, numerator) > 0; ++i) {
		Subtract(product, denominator);
		quotient--;
	}
	// Further off only when the quotient does not fit: refused rather than counted out unit by unit.
	if (product.overflow || Compare(product, numerator) > 0) {
		numerator.overflow = true;
		return 0;
	}
	Subtract(numerator, product);
	for (int i = 0; i < 2 && Compare(numerator, denominator) >= 0; ++i) {
		Subtract(numerator, denominator);
		quotient++;
	}
	if (Compare(numerator, denominator) >= 0) {
		numerator.overflow = true;
		return 0;
	}
	return quotient;
}

bool Assemble(const uint8_t *digits, int count, bool dropped, int64_t exponent, uint64_t &bits) {
	if (count <= 0 || count > DECIMAL_DIGITS) {
		return false;
	}
	const int64_t firstExponent = exponent + count - 1;
	if (firstExponent < -324 || firstExponent > 308) {
		return false;
	}
	Big n;
	Big d;
	SetU64(n, 0);
	SetU64(d, 1);
	int at = 0;
	while (at < count) {
		const int width = at == 0 ? (count % 9 == 0 ? 9 : count % 9) : 9;
		uint32_t chunk = 0;
		for (int i = 0; i < width; ++i) {
			chunk = chunk * 10 + digits[at + i];
		}
		MulSmall(n, POW10[width]);
		AddSmall(n, chunk);
		at += width;
	}
	// The factor 2^exponent stays in the power-of-two exponent.
	if (exponent >= 0) {
		MulPow5(n, exponent);
	} else {
		MulPow5(d, -exponent);
	}
	if (n.overflow || d.overflow) {
		return false;
	}
	int64_t b = BitLength(n) - BitLength(d);
	Big aligned = b >= 0 ? d : n;
	ShiftLeft(aligned, b >= 0 ? b : -b);
	if (aligned.overflow) {
		return false;
	}
	if (b >= 0 ? Compare(n, aligned) < 0 : Compare(aligned, d) < 0) {
		b--;
	}
	const int64_t k = b + exponent; // 2^k <= value < 2^(k+1)
	if (k > 1023) {
		return false;
	}
	int64_t f = std::max<int64_t>(k, -1022);
	// Scale so that n / d is the value in units of the last place, 2^(f - 52).
	const int64_t scale = exponent - f + 52;
	if (scale > 0) {
		ShiftLeft(n, scale);
	} else if (scale < 0) {
		ShiftLeft(d, -scale);
	}
	if (n.overflow || d.overflow) {
		return false;
	}
	uint64_t q = Divide(n, d);
	if (n.overflow) {
		return false;
	}
	ShiftLeft(n, 1);
	if (n.overflow) {
		return false;
	}
	const int half = Compare(n, d);
	if (half > 0 || (half == 0 && (dropped || (q & 1) != 0))) {
		q++;
	}
	if (q == uint64_t(1) << 53) {
		q >>= 1;
		f++;
		if (f > 1023) {
			return false;
		}
	}
	if (q == 0) {
		return false;
	}
	bits = q >= (uint64_t(1) << 52) ? (uint64_t(f + 1023) << 52) | (q & FRACTION_MASK) : q;
	return true;
}

std::from_chars_result Parse(const char *first, const char *last, double &value, std::chars_format format) {
	const bool scientific = format == std::chars_format::scientific;
	const bool fixed = format == std::chars_format::fixed;
	if ((!scientific && !fixed && format != std::chars_format::general) || first == nullptr || first >= last) {
		return {first, std::errc::invalid_argument};
	}
	const char *p = first;
	const bool negative = *p == '-';
	if (negative) {
		++p;
		if (p == last) {
			return {first, std::errc::invalid_argument};
		}
	}
	const uint64_t sign = negative ? SIGN_BIT : 0;
	if (StartsWithWord(p, last, "inf")) {
		p += 3;
		if (StartsWithWord(p, last, "inity")) {
			p += 5;
		}
		const uint64_t bits = sign | (uint64_t(0x7ff) << 52);
		std::memcpy(&value, &bits, sizeof(value));
		return {p, std::errc()};
	}
	if (StartsWithWord(p, last, "nan")) {
		p += 3;
		if (p < last && *p == '(') {
			const char *q = p + 1;
			while (q < last && (IsDigit(*q) || (Lower(*q) >= 'a' && Lower(*q) <= 'z') || *q == '_')) {
				++q;
			}
			if (q < last && *q == ')') {
				p = q + 1;
			}
		}
		const uint64_t bits = sign | (uint64_t(0x7ff) << 52) | (uint64_t(1) << 51);
		std::memcpy(&value, &bits, sizeof(value));
		return {p, std::errc()};
	}

	uint8_t digits[DECIMAL_DIGITS];
	int count = 0;
	bool dropped = false;
	bool sawDigit = false;
	int64_t exponent = 0;
	for (; p < last && IsDigit(*p); ++p) {
		sawDigit = true;
		const uint8_t digit = static_cast<uint8_t>(*p - '0');
		if (count == DECIMAL_DIGITS) {
			exponent++;
			dropped = dropped || digit != 0;
		} else if (count > 0 || digit != 0) {
			digits[count++] = digit;
		}
	}
	if (p < last && *p == '.') {
		for (++p; p < last && IsDigit(*p); ++p) {
			sawDigit = true;
			const uint8_t digit = static_cast<uint8_t>(*p - '0');
			if (count == 0 && digit == 0) {
				exponent--;
			} else if (count < DECIMAL_DIGITS) {
				digits[count++] = digit;
				exponent--;
			} else {
				dropped = dropped || digit != 0;
			}
		}
	}
	if (!sawDigit) {
		return {first, std::errc::invalid_argument};
	}
	bool sawExponent = false;
	if (!fixed && p < last && (*p == 'e' || *p == 'E')) {
		const char *q = p + 1;
		bool exponentNegative = false;
		if (q < last && (*q == '+' || *q == '-')) {
			exponentNegative = *q == '-';
			++q;
		}
		if (q < last && IsDigit(*q)) {
			int64_t written = 0;
			for (; q < last && IsDigit(*q); ++q) {
				// Far past any double's range: the rest only needs consuming.
				if (written <= 99999999) {
					written = written * 10 + (*q - '0');
				}
			}
			exponent += exponentNegative ? -written : written;
			p = q;
			sawExponent = true;
		}
	}
	if (scientific && !sawExponent) {
		return {first, std::errc::invalid_argument};
	}
	while (count > 0 && digits[count - 1] == 0) {
		count--;
		exponent++;
	}
	if (count == 0) {
		const uint64_t bits = sign;
		std::memcpy(&value, &bits, sizeof(value));
		return {p, std::errc()};
	}
	uint64_t bits = 0;
	if (!Assemble(digits, count, dropped, exponent, bits)) {
		return {p, std::errc::result_out_of_range};
	}
	bits |= sign;
	std::memcpy(&value, &bits, sizeof(value));
	return {p, std::errc()};
}

} // namespace velmor::ui::float_chars_detail
