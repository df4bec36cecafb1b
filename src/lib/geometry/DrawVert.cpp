#include "lib/geometry/DrawVert.h"

namespace {

// Truncates toward zero like a plain conversion, but a factor outside [0, 1] (or NaN) must not
// turn into an out-of-range float-to-byte conversion.
unsigned char LerpByte(const unsigned char a, const unsigned char b, const float f) {
	const float v = static_cast<float>(a) + f * static_cast<float>(static_cast<int>(b) - static_cast<int>(a));
	if (!(v > 0.0f)) {
		return 0;
	}
	if (v >= 255.0f) {
		return 255;
	}
	return static_cast<unsigned char>(v);
}

} // namespace

void kaDrawVert::LerpAll(const kaDrawVert &a, const kaDrawVert &b, const float f) {
	xyz = (b.xyz - a.xyz) * f + a.xyz;
	normal = (b.normal - a.normal) * f + a.normal;
	tangents[0] = (b.tangents[0] - a.tangents[0]) * f + a.tangents[0];
	tangents[1] = (b.tangents[1] - a.tangents[1]) * f + a.tangents[1];
	st = (b.st - a.st) * f + a.st;
	for (int i = 0; i < 4; i++) {
		color[i] = LerpByte(a.color[i], b.color[i], f);
	}
}
