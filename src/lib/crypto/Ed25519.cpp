#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "lib/crypto/Crypto.h"

// Field elements mod p = 2^255 - 19 are five unsigned limbs of 51 bits. Limbs may run a few bits
// over 51 between multiplications, so sums and differences skip carries; products use 128-bit
// accumulators and fold the part above 2^255 back in times 19.
//
// Verification only handles public data, so the scalar multiplication is variable-time: both
// scalars are recoded into signed windows and share one chain of doublings.

namespace {

typedef unsigned __int128 u128;

struct fe {
	uint64_t v[5];
};

constexpr uint64_t mask51 = (uint64_t(1) << 51) - 1;

constexpr uint64_t Load64(const unsigned char *s) {
	uint64_t r = 0;
	for (int i = 7; i >= 0; i--) {
		r = (r << 8) | s[i];
	}
	return r;
}

// The low 255 bits of the little-endian bytes; bit 255 is left to the caller.
constexpr fe FromBytes(const unsigned char *s) {
	return {{Load64(s) & mask51, (Load64(s + 6) >> 3) & mask51, (Load64(s + 12) >> 6) & mask51,
			 (Load64(s + 19) >> 1) & mask51, (Load64(s + 24) >> 12) & mask51}};
}

constexpr int HexDigit(char c) {
	return c <= '9' ? c - '0' : c - 'a' + 10;
}

// 64 hex digits of a little-endian encoding.
constexpr fe FromHex(const char *hex) {
	unsigned char b[32] = {};
	for (int i = 0; i < 32; i++) {
		b[i] = static_cast<unsigned char>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
	}
	return FromBytes(b);
}

constexpr fe fe0 = {{0, 0, 0, 0, 0}};
constexpr fe fe1 = {{1, 0, 0, 0, 0}};
constexpr fe curveD = FromHex("a3785913ca4deb75abd841414d0a700098e879777940c78c73fe6f2bee6c0352");
constexpr fe curveD2 = FromHex("59f1b226949bd6eb56b183829a14e00030d1f3eef2808e19e7fcdf56dcd90624");
constexpr fe sqrtM1 = FromHex("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b");
constexpr unsigned char baseEncoding[32] = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
											0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
											0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

// The group order, little-endian bytes.
const int64_t orderL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
							0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
							0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

inline fe Add(const fe &a, const fe &b) {
	return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}

// a + 4p - b: the bias keeps every limb positive for any b below 2^53.
inline fe Sub(const fe &a, const fe &b) {
	constexpr uint64_t bias0 = 4 * ((uint64_t(1) << 51) - 19);
	constexpr uint64_t bias = 4 * mask51;
	return {{a.v[0] + bias0 - b.v[0], a.v[1] + bias - b.v[1], a.v[2] + bias - b.v[2], a.v[3] + bias - b.v[3],
			 a.v[4] + bias - b.v[4]}};
}

inline fe Neg(const fe &a) {
	return Sub(fe0, a);
}

// Brings limbs back to 51 bits (the lowest may keep a few more).
inline fe Carry(const fe &a) {
	fe r = a;
	uint64_t c;
	c = r.v[0] >> 51;
	r.v[0] &= mask51;
	r.v[1] += c;
	c = r.v[1] >> 51;
	r.v[1] &= mask51;
	r.v[2] += c;
	c = r.v[2] >> 51;
	r.v[2] &= mask51;
	r.v[3] += c;
	c = r.v[3] >> 51;
	r.v[3] &= mask51;
	r.v[4] += c;
	c = r.v[4] >> 51;
	r.v[4] &= mask51;
	r.v[0] += c * 19;
	return r;
}

// Inputs have limbs below 2^54, so each 128-bit column stays below 2^115.
inline fe Reduce(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
	fe o;
	r1 += static_cast<uint64_t>(r0 >> 51);
	o.v[0] = static_cast<uint64_t>(r0) & mask51;
	r2 += static_cast<uint64_t>(r1 >> 51);
	o.v[1] = static_cast<uint64_t>(r1) & mask51;
	r3 += static_cast<uint64_t>(r2 >> 51);
	o.v[2] = static_cast<uint64_t>(r2) & mask51;
	r4 += static_cast<uint64_t>(r3 >> 51);
	o.v[3] = static_cast<uint64_t>(r3) & mask51;
	const u128 top = u128(static_cast<uint64_t>(r4 >> 51)) * 19 + o.v[0];
	o.v[4] = static_cast<uint64_t>(r4) & mask51;
	o.v[0] = static_cast<uint64_t>(top) & mask51;
	o.v[1] += static_cast<uint64_t>(top >> 51);
	return o;
}

inline fe Mul(const fe &a, const fe &b) {
	const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
	const uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
	const uint64_t b1n = b1 * 19, b2n = b2 * 19, b3n = b3 * 19, b4n = b4 * 19;
	const u128 r0 = u128(a0) * b0 + u128(a1) * b4n + u128(a2) * b3n + u128(a3) * b2n + u128(a4) * b1n;
	const u128 r1 = u128(a0) * b1 + u128(a1) * b0 + u128(a2) * b4n + u128(a3) * b3n + u128(a4) * b2n;
	const u128 r2 = u128(a0) * b2 + u128(a1) * b1 + u128(a2) * b0 + u128(a3) * b4n + u128(a4) * b3n;
	const u128 r3 = u128(a0) * b3 + u128(a1) * b2 + u128(a2) * b1 + u128(a3) * b0 + u128(a4) * b4n;
	const u128 r4 = u128(a0) * b4 + u128(a1) * b3 + u128(a2) * b2 + u128(a3) * b1 + u128(a4) * b0;
	return Reduce(r0, r1, r2, r3, r4);
}

inline fe Square(const fe &a) {
	const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
	const uint64_t d0 = a0 * 2, d1 = a1 * 2, a1n2 = a1 * 38, a2n2 = a2 * 38, a3n = a3 * 19, a3n2 = a3 * 38,
				   a4n = a4 * 19;
	const u128 r0 = u128(a0) * a0 + u128(a1n2) * a4 + u128(a2n2) * a3;
	const u128 r1 = u128(d0) * a1 + u128(a2n2) * a4 + u128(a3n) * a3;
	const u128 r2 = u128(d0) * a2 + u128(a1) * a1 + u128(a3n2) * a4;
	const u128 r3 = u128(d0) * a3 + u128(d1) * a2 + u128(a4n) * a4;
	const u128 r4 = u128(d0) * a4 + u128(d1) * a3 + u128(a2) * a2;
	return Reduce(r0, r1, r2, r3, r4);
}

inline fe SquareTimes(fe a, int n) {
	for (int i = 0; i < n; i++) {
		a = Square(a);
	}
	return a;
}

// Writes the canonical (fully reduced) little-endian encoding.
void ToBytes(unsigned char out[32], const fe &a) {
	fe t = Carry(Carry(a));
	// t is now below 2^255 + 19; q is 1 exactly when t >= p.
	uint64_t q = (t.v[0] + 19) >> 51;
	q = (t.v[1] + q) >> 51;
	q = (t.v[2] + q) >> 51;
	q = (t.v[3] + q) >> 51;
	q = (t.v[4] + q) >> 51;
	t.v[0] += 19 * q;
	t.v[1] += t.v[0] >> 51;
	t.v[0] &= mask51;
	t.v[2] += t.v[1] >> 51;
	t.v[1] &= mask51;
	t.v[3] += t.v[2] >> 51;
	t.v[2] &= mask51;
	t.v[4] += t.v[3] >> 51;
	t.v[3] &= mask51;
	t.v[4] &= mask51;
	const uint64_t w[4] = {t.v[0] | (t.v[1] << 51), (t.v[1] >> 13) | (t.v[2] << 38), (t.v[2] >> 26) | (t.v[3] << 25),
						   (t.v[3] >> 39) | (t.v[4] << 12)};
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 8; j++) {
			out[8 * i + j] = static_cast<unsigned char>(w[i] >> (8 * j));
		}
	}
}

bool Equal(const fe &a, const fe &b) {
	unsigned char c[32], d[32];
	ToBytes(c, a);
	ToBytes(d, b);
	return kaCrypto::ConstantTimeEquals(c, d, 32);
}

int Parity(const fe &a) {
	unsigned char d[32];
	ToBytes(d, a);
	return d[0] & 1;
}

// z^(2^250 - 1), the common stem of inversion and the square-root power; z11 receives z^11.
fe PowTwo250MinusOne(const fe &z, fe &z11) {
	const fe z2 = Square(z);
	const fe z9 = Mul(SquareTimes(z2, 2), z);
	z11 = Mul(z2, z9);
	const fe e5 = Mul(Square(z11), z9);
	const fe e10 = Mul(SquareTimes(e5, 5), e5);
	const fe e20 = Mul(SquareTimes(e10, 10), e10);
	const fe e40 = Mul(SquareTimes(e20, 20), e20);
	const fe e50 = Mul(SquareTimes(e40, 10), e10);
	const fe e100 = Mul(SquareTimes(e50, 50), e50);
	const fe e200 = Mul(SquareTimes(e100, 100), e100);
	return Mul(SquareTimes(e200, 50), e50);
}

// z^(p - 2)
fe Invert(const fe &z) {
	fe z11;
	const fe e250 = PowTwo250MinusOne(z, z11);
	return Mul(SquareTimes(e250, 5), z11);
}

// z^((p - 5) / 8)
fe Pow2523(const fe &z) {
	fe z11;
	const fe e250 = PowTwo250MinusOne(z, z11);
	return Mul(SquareTimes(e250, 2), z);
}

// Extended coordinates: x = X/Z, y = Y/Z, xy = T/Z.
struct PointExt {
	fe X, Y, Z, T;
};

struct PointProj {
	fe X, Y, Z;
};

// The result of an addition or doubling before its last multiplications: x = X/Z, y = Y/T.
struct PointCompleted {
	fe X, Y, Z, T;
};

// A point prepared for repeated addition.
struct PointCached {
	fe YplusX, YminusX, Z, T2d;
};

// An affine point prepared for addition (Z = 1).
struct PointAffine {
	fe yplusx, yminusx, xy2d;
};

PointProj ToProj(const PointCompleted &p) {
	return {Mul(p.X, p.T), Mul(p.Y, p.Z), Mul(p.Z, p.T)};
}

PointExt ToExt(const PointCompleted &p) {
	return {Mul(p.X, p.T), Mul(p.Y, p.Z), Mul(p.Z, p.T), Mul(p.X, p.Y)};
}

PointCached ToCached(const PointExt &p) {
	return {Add(p.Y, p.X), Sub(p.Y, p.X), p.Z, Mul(p.T, curveD2)};
}

// Doubling on -x^2 + y^2 = 1 + d x^2 y^2; defined for every point of the curve.
PointCompleted Double(const PointProj &p) {
	const fe xx = Square(p.X);
	const fe yy = Square(p.Y);
	const fe zz = Square(p.Z);
	const fe sum = Square(Add(p.X, p.Y));
	PointCompleted r;
	r.Y = Add(yy, xx);
	r.Z = Sub(yy, xx);
	r.X = Sub(sum, r.Y);
	r.T = Sub(Add(Add(zz, zz), xx), yy);
	return r;
}

// The unified addition is complete on this curve (d is not a square), so it also serves for
// doubling and for points of small order.
PointCompleted AddCached(const PointExt &p, const PointCached &q, bool subtract) {
	const fe a = Mul(Sub(p.Y, p.X), subtract ? q.YplusX : q.YminusX);
	const fe b = Mul(Add(p.Y, p.X), subtract ? q.YminusX : q.YplusX);
	const fe c = Mul(p.T, q.T2d);
	const fe d = Mul(p.Z, q.Z);
	const fe d2 = Add(d, d);
	PointCompleted r;
	r.X = Sub(b, a);
	r.Y = Add(b, a);
	r.Z = subtract ? Sub(d2, c) : Add(d2, c);
	r.T = subtract ? Add(d2, c) : Sub(d2, c);
	return r;
}

PointCompleted AddAffine(const PointExt &p, const PointAffine &q, bool subtract) {
	const fe a = Mul(Sub(p.Y, p.X), subtract ? q.yplusx : q.yminusx);
	const fe b = Mul(Add(p.Y, p.X), subtract ? q.yminusx : q.yplusx);
	const fe c = Mul(p.T, q.xy2d);
	const fe d2 = Add(p.Z, p.Z);
	PointCompleted r;
	r.X = Sub(b, a);
	r.Y = Add(b, a);
	r.Z = subtract ? Sub(d2, c) : Add(d2, c);
	r.T = subtract ? Add(d2, c) : Sub(d2, c);
	return r;
}

void Encode(unsigned char out[32], const PointProj &p) {
	const fe zi = Invert(p.Z);
	const fe x = Mul(p.X, zi);
	const fe y = Mul(p.Y, zi);
	ToBytes(out, y);
	out[31] ^= static_cast<unsigned char>(Parity(x) << 7);
}

// Decodes a point as RFC 8032 does, negated when asked; false for an encoding that is not a point.
bool Decode(PointExt &r, const unsigned char *s, bool negate) {
	// y must be below p: the 19 encodings from p up would be second names of small y.
	bool belowP = (s[31] & 0x7f) != 0x7f || s[0] < 0xed;
	for (int i = 1; i < 31 && !belowP; i++) {
		belowP = s[i] != 0xff;
	}
	if (!belowP) {
		return false;
	}
	r.Y = FromBytes(s);
	r.Z = fe1;

	const fe yy = Square(r.Y);
	const fe num = Carry(Sub(yy, fe1));
	const fe den = Carry(Add(Mul(yy, curveD), fe1));

	// x = num den^3 (num den^7)^((p - 5) / 8), times sqrt(-1) when that squares to -num/den.
	const fe den3 = Mul(Square(den), den);
	const fe den7 = Mul(Square(den3), den);
	fe x = Mul(Mul(num, den3), Pow2523(Mul(num, den7)));
	if (!Equal(Mul(Square(x), den), num)) {
		x = Mul(x, sqrtM1);
	}
	if (!Equal(Mul(Square(x), den), num)) {
		return false;
	}

	const int sign = s[31] >> 7;
	// x = 0 has no negative, so a set sign bit there is a second encoding of the same point.
	if (sign == 1 && Equal(x, fe0)) {
		return false;
	}
	if ((Parity(x) != sign) != negate) {
		x = Carry(Neg(x));
	}
	r.X = x;
	r.T = Mul(x, r.Y);
	return true;
}

// Signed-digit recoding with odd digits below 2^(w-1) in size, each followed by at least w - 1
// zeros; the scalar is below 2^253, so 256 digits hold it.
void RecodeNAF(signed char digits[256], const unsigned char scalar[32], int w) {
	uint64_t k[5] = {};
	for (int i = 0; i < 32; i++) {
		k[i / 8] |= uint64_t(scalar[i]) << (8 * (i % 8));
	}
	const int64_t window = int64_t(1) << w;
	for (int i = 0; i < 256; i++) {
		int64_t d = 0;
		if (k[0] & 1) {
			d = static_cast<int64_t>(k[0] & (window - 1));
			if (d >= window / 2) {
				d -= window;
			}
			// k -= d leaves the low w bits zero.
			uint64_t borrowOrCarry = 0;
			if (d > 0) {
				uint64_t prev = k[0];
				k[0] -= static_cast<uint64_t>(d);
				borrowOrCarry = k[0] > prev;
				for (int j = 1; j < 5 && borrowOrCarry; j++) {
					borrowOrCarry = k[j] == 0;
					k[j]--;
				}
			} else {
				uint64_t prev = k[0];
				k[0] += static_cast<uint64_t>(-d);
				borrowOrCarry = k[0] < prev;
				for (int j = 1; j < 5 && borrowOrCarry; j++) {
					k[j]++;
					borrowOrCarry = k[j] == 0;
				}
			}
		}
		digits[i] = static_cast<signed char>(d);
		for (int j = 0; j < 4; j++) {
			k[j] = (k[j] >> 1) | (k[j + 1] << 63);
		}
		k[4] >>= 1;
	}
}

constexpr int windowA = 5;
constexpr int windowB = 8;

// B, 3B, 5B, ... (2^(windowB-1) - 1)B, made once on first use.
struct BaseTable {
	PointAffine odd[1 << (windowB - 2)];

	BaseTable() {
		PointExt b;
		Decode(b, baseEncoding, false);
		const PointExt b2 = ToExt(AddCached(b, ToCached(b), false));
		const PointCached step = ToCached(b2);
		PointExt m = b;
		for (int i = 0; i < (1 << (windowB - 2)); i++) {
			const fe zi = Invert(m.Z);
			const fe x = Mul(m.X, zi);
			const fe y = Mul(m.Y, zi);
			odd[i] = {Carry(Add(y, x)), Carry(Sub(y, x)), Mul(Mul(x, y), curveD2)};
			m = ToExt(AddCached(m, step, false));
		}
	}
};

const BaseTable &Base() {
	static const BaseTable table;
	return table;
}

// [a]A + [b]B, where A is the decoded key and B the base point.
PointProj DoubleScalarMultBase(const unsigned char a[32], const PointExt &A, const unsigned char b[32]) {
	signed char aDigits[256], bDigits[256];
	RecodeNAF(aDigits, a, windowA);
	RecodeNAF(bDigits, b, windowB);

	PointCached oddA[1 << (windowA - 2)];
	oddA[0] = ToCached(A);
	const PointExt A2 = ToExt(Double({A.X, A.Y, A.Z}));
	for (int i = 1; i < (1 << (windowA - 2)); i++) {
		oddA[i] = ToCached(ToExt(AddCached(A2, oddA[i - 1], false)));
	}
	const BaseTable &base = Base();

	int top = 255;
	while (top >= 0 && aDigits[top] == 0 && bDigits[top] == 0) {
		top--;
	}
	PointProj r = {fe0, fe1, fe1};
	for (int i = top; i >= 0; i--) {
		PointCompleted t = Double(r);
		if (aDigits[i] != 0) {
			const int d = aDigits[i];
			t = AddCached(ToExt(t), oddA[(d < 0 ? -d : d) / 2], d < 0);
		}
		if (bDigits[i] != 0) {
			const int d = bDigits[i];
			t = AddAffine(ToExt(t), base.odd[(d < 0 ? -d : d) / 2], d < 0);
		}
		r = ToProj(t);
	}
	return r;
}

void ModL(unsigned char *r, int64_t x[64]) {
	for (int i = 63; i >= 32; i--) {
		int64_t carry = 0;
		int j;
		for (j = i - 32; j < i - 12; j++) {
			x[j] += carry - 16 * x[i] * orderL[j - (i - 32)];
			carry = (x[j] + 128) >> 8;
			x[j] -= carry * 256;
		}
		x[j] += carry;
		x[i] = 0;
	}
	int64_t carry = 0;
	for (int j = 0; j < 32; j++) {
		x[j] += carry - (x[31] >> 4) * orderL[j];
		carry = x[j] >> 8;
		x[j] &= 255;
	}
	for (int j = 0; j < 32; j++) {
		x[j] -= carry * orderL[j];
	}
	for (int i = 0; i < 32; i++) {
		x[i + 1] += x[i] >> 8;
		r[i] = static_cast<unsigned char>(x[i] & 255);
	}
}

// Reduces a 512-bit little-endian number modulo L into 32 bytes.
void ReduceWide(unsigned char out[32], const unsigned char in[64]) {
	int64_t x[64];
	for (int i = 0; i < 64; i++) {
		x[i] = in[i];
	}
	ModL(out, x);
}

// S must be strictly below L, or a second S would verify for the same signature.
bool ScalarIsCanonical(const unsigned char s[32]) {
	for (int i = 31; i >= 0; i--) {
		if (s[i] < orderL[i]) {
			return true;
		}
		if (s[i] > orderL[i]) {
			return false;
		}
	}
	return false;
}

} // namespace

bool kaCrypto::Ed25519Verify(const unsigned char signature[64], const void *message, uint64_t length,
							 const unsigned char publicKey[32]) {
	if (signature == nullptr || publicKey == nullptr || (message == nullptr && length > 0)) {
		return false;
	}
	if (!ScalarIsCanonical(signature + 32)) {
		return false;
	}
	PointExt negA;
	if (!Decode(negA, publicKey, true)) {
		return false;
	}

	if (length > std::numeric_limits<size_t>::max() - 64) {
		throw std::length_error("kaCrypto::Ed25519Verify: message too long");
	}
	std::vector<unsigned char> hashed(static_cast<size_t>(64 + length));
	memcpy(hashed.data(), signature, 32);
	memcpy(hashed.data() + 32, publicKey, 32);
	if (length > 0) {
		memcpy(hashed.data() + 64, message, static_cast<size_t>(length));
	}
	unsigned char digest[64];
	SHA512(hashed.data(), hashed.size(), digest);
	unsigned char h[32];
	ReduceWide(h, digest);

	// [S]B + [h](-A) equals R for a valid signature.
	unsigned char check[32];
	Encode(check, DoubleScalarMultBase(h, negA, signature + 32));
	return ConstantTimeEquals(check, signature, 32);
}
