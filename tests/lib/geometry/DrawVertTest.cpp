/*
 * Pins down kaDrawVert::LerpAll: colour bytes truncate and saturate, float fields follow (b - a) *
 * f + a exactly, and the destination keeps its own auxBytes.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "lib/geometry/DrawVert.h"

namespace VELMOR_FILE_SCOPE {

namespace {

kaDrawVert MakeVert(float base, unsigned char colour, unsigned char aux) {
	kaDrawVert v;
	v.xyz.Set(base, base + 1.0f, base + 2.0f);
	v.normal.Set(base * 2.0f, 0.0f, -base);
	v.tangents[0].Set(base, -base, 0.5f);
	v.tangents[1].Set(0.25f, base * 3.0f, base);
	v.st.Set(base * 0.5f, -base);
	for (int i = 0; i < 4; i++) {
		// Channels hold consecutive values, so mixing up two of them changes the result.
		v.color[i] = static_cast<unsigned char>(colour + i);
		v.auxBytes[i] = aux;
	}
	return v;
}

} // namespace

TEST(DrawVert, LerpAllColourBytesTruncate) {
	const struct {
		unsigned char a, b;
		float f;
		unsigned char expected;
	} cases[] = {
		{ 10, 20, 0.55f, 15 },  // 15.5 truncated
		{ 10, 20, 1.0f, 20 },
		{ 10, 20, 0.0f, 10 },
		{ 200, 10, 0.5f, 105 }, // negative difference
		{ 0, 255, 0.999f, 254 },
		// Factors outside [0, 1] saturate instead of wrapping.
		{ 10, 200, 2.0f, 255 },
		{ 200, 10, 2.0f, 0 },
		{ 10, 20, -5.0f, 0 },
	};
	for (const auto &c : cases) {
		kaDrawVert a = MakeVert(0.0f, 0, 0);
		kaDrawVert b = MakeVert(0.0f, 0, 0);
		a.color[0] = c.a;
		b.color[0] = c.b;
		kaDrawVert out = MakeVert(0.0f, 0, 0);
		out.LerpAll(a, b, c.f);
		EXPECT_EQ(out.color[0], c.expected) << int(c.a) << " " << int(c.b) << " " << c.f;
	}
}

TEST(DrawVert, LerpAllFloatsAndAuxBytes) {
	const kaDrawVert a = MakeVert(1.0f, 10, 1);
	const kaDrawVert b = MakeVert(3.0f, 30, 2);
	// Neither input holds 0x7e, so finding it afterwards shows that auxBytes were not written.
	kaDrawVert out = MakeVert(0.0f, 0, 0x7e);
	const float f = 0.3f;
	out.LerpAll(a, b, f);

	// Copying into float arrays lets one loop compare fields by index; slots 3 and 7 are left out
	// because they are not float fields.
	float pa[16], pb[16], po[16];
	memcpy(pa, &a, sizeof(pa));
	memcpy(pb, &b, sizeof(pb));
	memcpy(po, &out, sizeof(po));
	// Position, normal, tangents and st are the float fields; the same formula holds for each.
	const int floatFields[] = { 0, 1, 2, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
	for (int k : floatFields) {
		EXPECT_EQ(po[k], (pb[k] - pa[k]) * f + pa[k]) << k;
	}
	// Channel 0 runs from 10 to 30, so 10 + 20 * 0.3 = 16; channel 3 runs from 13 to 33 and gives
	// 19.
	EXPECT_EQ(out.color[0], 16);
	EXPECT_EQ(out.color[3], 19);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(out.auxBytes[i], 0x7e);
	}

	// In place on one of the inputs.
	kaDrawVert self = a;
	// The destination is also the first input, so each field must be read before it is
	// overwritten.
	self.LerpAll(self, b, 1.0f);
	EXPECT_EQ(self.xyz, b.xyz);
	EXPECT_EQ(self.color[2], b.color[2]);
	EXPECT_EQ(self.auxBytes[0], a.auxBytes[0]);
}

}  // namespace VELMOR_FILE_SCOPE
