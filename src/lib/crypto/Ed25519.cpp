#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "lib/crypto/Crypto.h"

// Field elements mod p = 2^255 - 19 are 16 signed limbs of 16 bits; the loose limbs let sums
// and differences skip carries until a multiplication.

namespace {

typedef int64_t gf[16];

const gf gf0 = {0};
const gf gf1 = {1};
const gf curveD = {0x78a3, 0x1359, 0x4dca, 0x75eb, 0xd8ab, 0x4141, 0x0a4d, 0x0070,
				   0xe898, 0x7779, 0x4079, 0x8cc7, 0xfe73, 0x2b6f, 0x6cee, 0x5203};
const gf curveD2 = {0xf159, 0x26b2, 0x9b94, 0xebd6, 0xb156, 0x8283, 0x149a, 0x00e0,
					0xd130, 0xeef3, 0x80f2, 0x198e, 0xfce7, 0x56df, 0xd9dc, 0x2406};
const gf baseX = {0xd51a, 0x8f25, 0x2d60, 0xc956, 0xa7b2, 0x9525, 0xc760, 0x692c,
				  0xdc5c, 0xfdd6, 0xe231, 0xc0a4, 0x53fe, 0xcd6e, 0x36d3, 0x2169};
const gf baseY = {0x6658, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666,
				  0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666};
const gf sqrtM1 = {0xa0b0, 0x4a0e, 0x1b27, 0xc4ee, 0xe478, 0xad2f, 0x1806, 0x2f43,
				   0xd7a7, 0x3dfb, 0x0099, 0x2b4d, 0xdf0b, 0x4fc1, 0x2480, 0x2b83};

// The group order, little-endian bytes.
const int64_t orderL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
							0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
							0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

void Set(gf r, const gf a) {
	for (int i = 0; i < 16; i++) {
		r[i] = a[i];
	}
}

void Carry(gf o) {
	for (int i = 0; i < 16; i++) {
		o[i] += int64_t(1) << 16;
		const int64_t c = o[i] >> 16;
		// The carry out of the top limb wraps round as 2^256 = 38 (mod p).
		o[(i + 1) * (i < 15)] += c - 1 + 37 * (c - 1) * (i == 15);
		o[i] -= c * 65536;
	}
}

// Swaps p and q when b is 1, without a branch on b.
void Select(gf p, gf q, int b) {
	const int64_t mask = ~(int64_t(b) - 1);
	for (int i = 0; i < 16; i++) {
		const int64_t t = mask & (p[i] ^ q[i]);
		p[i] ^= t;
		q[i] ^= t;
	}
}

// Writes the canonical (fully reduced) little-endian encoding.
void Pack(unsigned char *o, const gf n) {
	gf m, t;
	Set(t, n);
	Carry(t);
	Carry(t);
	Carry(t);
	for (int j = 0; j < 2; j++) {
		m[0] = t[0] - 0xffed;
		for (int i = 1; i < 15; i++) {
			m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
			m[i - 1] &= 0xffff;
		}
		m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
		const int b = static_cast<int>((m[15] >> 16) & 1);
		m[14] &= 0xffff;
		Select(t, m, 1 - b);
	}
	for (int i = 0; i < 16; i++) {
		o[2 * i] = static_cast<unsigned char>(t[i] & 0xff);
		o[2 * i + 1] = static_cast<unsigned char>((t[i] >> 8) & 0xff);
	}
}

bool Differs(const gf a, const gf b) {
	unsigned char c[32], d[32];
	Pack(c, a);
	Pack(d, b);
	return !kaCrypto::ConstantTimeEquals(c, d, 32);
}

int Parity(const gf a) {
	unsigned char d[32];
	Pack(d, a);
	return d[0] & 1;
}

void Unpack(gf o, const unsigned char *n) {
	for (int i = 0; i < 16; i++) {
		o[i] = n[2 * i] + (int64_t(n[2 * i + 1]) << 8);
	}
	o[15] &= 0x7fff;
}

void Add(gf o, const gf a, const gf b) {
	for (int i = 0; i < 16; i++) {
		o[i] = a[i] + b[i];
	}
}

void Sub(gf o, const gf a, const gf b) {
	for (int i = 0; i < 16; i++) {
		o[i] = a[i] - b[i];
	}
}

void Mul(gf o, const gf a, const gf b) {
	int64_t t[31] = {};
	for (int i = 0; i < 16; i++) {
		for (int j = 0; j < 16; j++) {
			t[i + j] += a[i] * b[j];
		}
	}
	for (int i = 0; i < 15; i++) {
		t[i] += 38 * t[i + 16];
	}
	for (int i = 0; i < 16; i++) {
		o[i] = t[i];
	}
	Carry(o);
	Carry(o);
}

void Square(gf o, const gf a) {
	Mul(o, a, a);
}

void Invert(gf o, const gf in) {
	gf c;
	Set(c, in);
	// in^(p - 2)
	for (int a = 253; a >= 0; a--) {
		Square(c, c);
		if (a != 2 && a != 4) {
			Mul(c, c, in);
		}
	}
	Set(o, c);
}

void Pow2523(gf o, const gf in) {
	gf c;
	Set(c, in);
	// in^((p - 5) / 8)
	for (int a = 250; a >= 0; a--) {
		Square(c, c);
		if (a != 1) {
			Mul(c, c, in);
		}
	}
	Set(o, c);
}

// Points in extended coordinates X, Y, Z, T with x = X/Z, y = Y/Z, xy = T/Z.
void PointAdd(gf p[4], gf q[4]) {
	gf a, b, c, d, t, e, f, g, h;
	Sub(a, p[1], p[0]);
	Sub(t, q[1], q[0]);
	Mul(a, a, t);
	Add(b, p[0], p[1]);
	Add(t, q[0], q[1]);
	Mul(b, b, t);
	Mul(c, p[3], q[3]);
	Mul(c, c, curveD2);
	Mul(d, p[2], q[2]);
	Add(d, d, d);
	Sub(e, b, a);
	Sub(f, d, c);
	Add(g, d, c);
	Add(h, b, a);
	Mul(p[0], e, f);
	Mul(p[1], h, g);
	Mul(p[2], g, f);
	Mul(p[3], e, h);
}

void PointSwap(gf p[4], gf q[4], int b) {
	for (int i = 0; i < 4; i++) {
		Select(p[i], q[i], b);
	}
}

void PointPack(unsigned char *r, gf p[4]) {
	gf tx, ty, zi;
	Invert(zi, p[2]);
	Mul(tx, p[0], zi);
	Mul(ty, p[1], zi);
	Pack(r, ty);
	r[31] ^= static_cast<unsigned char>(Parity(tx) << 7);
}

// p = [s]q over all 256 bits; q is consumed.
void ScalarMult(gf p[4], gf q[4], const unsigned char *s) {
	Set(p[0], gf0);
	Set(p[1], gf1);
	Set(p[2], gf1);
	Set(p[3], gf0);
	for (int i = 255; i >= 0; i--) {
		const int b = (s[i / 8] >> (i & 7)) & 1;
		PointSwap(p, q, b);
		PointAdd(q, p);
		PointAdd(p, p);
		PointSwap(p, q, b);
	}
}

void ScalarBase(gf p[4], const unsigned char *s) {
	gf q[4];
	Set(q[0], baseX);
	Set(q[1], baseY);
	Set(q[2], gf1);
	Mul(q[3], baseX, baseY);
	ScalarMult(p, q, s);
}

// Decodes a public key as RFC 8032 does and negates it; false for an encoding that is not a point.
bool DecodeNegated(gf r[4], const unsigned char *key) {
	gf t, chk, num, den, den2, den4, den6;
	Set(r[2], gf1);
	Unpack(r[1], key);

	// y must be below p: an encoding that does not pack back the same is not canonical.
	unsigned char canonical[32];
	Pack(canonical, r[1]);
	if (memcmp(canonical, key, 31) != 0 || canonical[31] != (key[31] & 0x7f)) {
		return false;
	}

	Square(num, r[1]);
	Mul(den, num, curveD);
	Sub(num, num, r[2]);
	Add(den, r[2], den);

	Square(den2, den);
	Square(den4, den2);
	Mul(den6, den4, den2);
	Mul(t, den6, num);
	Mul(t, t, den);

	Pow2523(t, t);
	Mul(t, t, num);
	Mul(t, t, den);
	Mul(t, t, den);
	Mul(r[0], t, den);

	Square(chk, r[0]);
	Mul(chk, chk, den);
	if (Differs(chk, num)) {
		Mul(r[0], r[0], sqrtM1);
	}
	Square(chk, r[0]);
	Mul(chk, chk, den);
	if (Differs(chk, num)) {
		return false;
	}

	const int sign = key[31] >> 7;
	// x = 0 has no negative, so a set sign bit there is a second encoding of the same point.
	if (sign == 1 && !Differs(r[0], gf0)) {
		return false;
	}
	if (Parity(r[0]) == sign) {
		Sub(r[0], gf0, r[0]);
	}
	Mul(r[3], r[0], r[1]);
	return true;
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
	gf p[4], q[4];
	if (!DecodeNegated(q, publicKey)) {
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
	ScalarMult(p, q, h);
	ScalarBase(q, signature + 32);
	PointAdd(p, q);
	unsigned char check[32];
	PointPack(check, p);
	return ConstantTimeEquals(check, signature, 32);
}
