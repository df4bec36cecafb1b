// The model cache stream and the static model's own payload.

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File_Memory.h"
#include "renderer/models/ModelCache.h"
#include "support/FakeCommon.h"
#include "support/MemoryGeneratedCache.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks the byte stream behind the model cache: a writer puts primitives, arrays, bounds and draw
// vertices into a memory file, and a reader takes them back from raw bytes. Bytes turns a written
// file into a string, which a test compares with an exact layout or feeds to a reader through
// ReadOnlyMemoryFile. Table rows get a reader or writer of their own, since one failure leaves a
// stream failed for good. The reader also charges counts and strings to a memory budget, which
// Reserve tests directly.
std::string Bytes(kaFile_Memory &file) {
	return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
}

TEST(ModelCacheStreamTest, LittleEndianPrimitivesAndStickyFailures) {
	kaFile_Memory file("out");
	kaRenderModelCacheWriter out(file);
	EXPECT_TRUE(out.WriteInt(-2));
	EXPECT_TRUE(out.WriteUnsigned64(0x1122334455667788ull));
	EXPECT_TRUE(out.WriteBool(true));
	EXPECT_TRUE(out.WriteFloat(1.0f));
	EXPECT_TRUE(out.WriteString("ab", 2));
	// The layout is 4 bytes of int, 8 of the 64-bit value with its low byte first, 1 of bool, 4 of
	// float (1.0f is 0x3f800000), then a 4-byte string length and the 2 characters without a
	// terminator: 23 in all. The explicit length is needed because the literal holds zero bytes.
	EXPECT_EQ(Bytes(file), std::string("\xfe\xff\xff\xff\x88\x77\x66\x55\x44\x33\x22\x11\x01\x00\x00\x80\x3f"
	                                   "\x02\x00\x00\x00"
	                                   "ab",
	                                   23));
	EXPECT_EQ(out.BytesWritten(), 23);
	// A non-finite float is never written, and the stream stays failed.
	EXPECT_FALSE(out.WriteFloat(std::numeric_limits<float>::quiet_NaN()));
	// A plain int would be fine by itself; it is refused because the NaN before it failed the
	// stream. The unchanged length shows that neither call left a partial value behind.
	EXPECT_FALSE(out.WriteInt(1));
	EXPECT_EQ(file.Length(), 23);

	struct Case {
		const char *name;
		std::string bytes;
		// A plain function pointer, so the lambdas in the table must not capture anything.
		bool (*read)(kaRenderModelCacheReader &);
		bool ok;
	};
	// The literals are split after the length bytes because a hex escape takes as many hex digits
	// as follow: joined up, "\x00abc" would be one escape instead of a zero and three letters. In
	// "count at max", 16 elements of 4 bytes charge 64 to the budget.
	const Case cases[] = {
	    {"bool 1", std::string("\x01", 1), [](kaRenderModelCacheReader &r) { bool b; return r.ReadBool(b) && b; }, true},
	    {"bool 2", std::string("\x02", 1), [](kaRenderModelCacheReader &r) { bool b; return r.ReadBool(b); }, false},
	    {"infinity", std::string("\x00\x00\x80\x7f", 4), [](kaRenderModelCacheReader &r) { float f; return r.ReadFloat(f); }, false},
	    {"largest float", std::string("\xff\xff\x7f\x7f", 4), [](kaRenderModelCacheReader &r) { float f; return r.ReadFloat(f); }, true},
	    {"u64 low word first", std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8),
	     [](kaRenderModelCacheReader &r) { uint64_t v; return r.ReadUnsigned64(v) && v == 0x200000001ull; }, true},
	    {"string zero inside", std::string("\x03\x00\x00\x00" "a\0b", 7),
	     [](kaRenderModelCacheReader &r) { kaStr s; return r.ReadString(s, 10); }, false},
	    {"string over max", std::string("\x03\x00\x00\x00" "abc", 7),
	     [](kaRenderModelCacheReader &r) { kaStr s; return r.ReadString(s, 2); }, false},
	    {"string longer than file", std::string("\x09\x00\x00\x00" "abc", 7),
	     [](kaRenderModelCacheReader &r) { kaStr s; return r.ReadString(s, 100); }, false},
	    {"string", std::string("\x03\x00\x00\x00" "abc", 7),
	     [](kaRenderModelCacheReader &r) { kaStr s; return r.ReadString(s, 3) && s == "abc"; }, true},
	    {"count at max", std::string("\x10\x00\x00\x00", 4), [](kaRenderModelCacheReader &r) { int n; return r.ReadCount(n, 16, 4) && n == 16 && r.BudgetUsed() == 64; }, true},
	    {"count above max", std::string("\x11\x00\x00\x00", 4), [](kaRenderModelCacheReader &r) { int n; return r.ReadCount(n, 16, 4); }, false},
	    {"negative count", std::string("\xff\xff\xff\xff", 4), [](kaRenderModelCacheReader &r) { int n; return r.ReadCount(n, 16, 4); }, false},
	    // Two counts that each fit but together overdraw the 512 MiB budget by 16 MiB.
	    {"budget", std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8),
	     [](kaRenderModelCacheReader &r) {
		     int n;
		     // The first count charges 16777216 * 17 bytes, which is 272 MiB, and the second 256
		     // MiB; the sum of 528 is what fails, not either count.
		     return r.ReadCount(n, 0x01000000, 17) && r.ReadCount(n, 0x01000000, 16);
	     },
	     false},
	    {"short", std::string("\x01\x00", 2), [](kaRenderModelCacheReader &r) { int32_t v; return r.ReadInt(v); }, false},
	    {"more than the file holds", std::string("\x01\x00\x00\x00", 4), [](kaRenderModelCacheReader &r) { return r.HasBytes(5); }, false},
	    {"what the file holds", std::string("\x01\x00\x00\x00", 4), [](kaRenderModelCacheReader &r) { return r.HasBytes(4); }, true},
	};
	for (const Case &c : cases) {
		std::unique_ptr<kaFile_Memory> in(ReadOnlyMemoryFile(c.bytes));
		kaRenderModelCacheReader reader(*in);
		EXPECT_EQ(c.read(reader), c.ok) << c.name;
		EXPECT_EQ(reader.IsGood(), c.ok) << c.name;
		// A failed HasBytes(5) shows why this matters: the 4 bytes of an int are still unread
		// there, yet ReadInt has to refuse them.
		if (!c.ok) {
			int32_t v;
			EXPECT_FALSE(reader.ReadInt(v)) << c.name;
		}
	}
}

TEST(ModelCacheStreamTest, TheBudgetFailsANegativeCountAnOverflowingProductOrAnOverdrawnSum) {
	// Kept as size_t so that limit + 1 and limit / 3 in the table have the type Reserve receives.
	const size_t limit = 0x20000000;
	struct Case {
		const char *name;
		int before; // bytes charged first, as one count of 1-byte elements
		int count;
		size_t elementSize;
		bool ok;
		int64_t used; // the budget after
	};
	// limit / 3 is 178956970, and three of those come to 536870910, two bytes under the limit; one
	// byte more per element gives 536870913 and fails. A refused charge leaves the budget where it
	// was, so "used" then equals what "before" charged.
	const Case cases[] = {
	    {"zero of anything", 0, 0, SIZE_MAX, true, 0},
	    {"zero with the budget spent", 0x20000000, 0, 64, true, 0x20000000},
	    {"negative", 0, -1, 1, false, 0},
	    {"the whole budget at once", 0, 1, limit, true, 0x20000000},
	    {"one byte past it", 0, 1, limit + 1, false, 0},
	    {"limit / count exactly", 0, 3, limit / 3, true, static_cast<int64_t>(limit / 3 * 3)},
	    {"limit / count below the size", 0, 3, limit / 3 + 1, false, 0},
	    {"a product that would wrap", 0, 0x7fffffff, SIZE_MAX / 2, false, 0},
	    {"the sum reaches the limit", 0x10000000, 0x10000000, 1, true, 0x20000000},
	    {"the sum passes it by one", 0x10000001, 0x10000000, 1, false, 0x10000001},
	    {"64 MiB of vertexes", 0, 1048576, 64, true, 64 << 20},
	};
	for (const Case &c : cases) {
		// Reserve is plain arithmetic on the budget and needs no bytes in the file, so an empty
		// one will do.
		kaFile_Memory empty("empty");
		kaRenderModelCacheReader reader(empty);
		ASSERT_TRUE(reader.Reserve(c.before, 1)) << c.name;
		EXPECT_EQ(reader.Reserve(c.count, c.elementSize), c.ok) << c.name;
		EXPECT_EQ(reader.IsGood(), c.ok) << c.name;
		EXPECT_EQ(reader.BudgetUsed(), c.used) << c.name;
		if (!c.ok) {
			EXPECT_FALSE(reader.Reserve(0, 1)) << c.name; // and stays failed
		}
	}
	// A string charges its length and one byte more.
	std::unique_ptr<kaFile_Memory> in(ReadOnlyMemoryFile(std::string("\x03\x00\x00\x00" "abc", 7)));
	kaRenderModelCacheReader reader(*in);
	kaStr text;
	ASSERT_TRUE(reader.ReadString(text, 3));
	EXPECT_EQ(reader.BudgetUsed(), 4);
}

TEST(ModelCacheStreamTest, ArraysBoundsAndVec2) {
	// Negative zero and the largest finite float are the edge values that a range or sign mistake
	// would lose.
	const float floats[3] = {1.5f, -0.0f, 3.4028235e38f};
	const int32_t ints[2] = {-7, 0x01020304};
	kaFile_Memory file("out");
	kaRenderModelCacheWriter out(file);
	EXPECT_TRUE(out.WriteFloatArray(floats, 3));
	EXPECT_TRUE(out.WriteIntArray(ints, 2));
	// A null pointer is accepted with a count of zero; the refused writes below show that it fails
	// with a count of one.
	EXPECT_TRUE(out.WriteIntArray(nullptr, 0));
	EXPECT_TRUE(out.WriteVec2(kaVec2(0.25f, -2.0f)));
	EXPECT_TRUE(out.WriteByte(200));
	EXPECT_TRUE(out.WriteString(nullptr, 0));
	kaBounds cleared;
	cleared.Clear();
	EXPECT_TRUE(out.WriteBounds(cleared));
	// The two ints start after the three floats, at byte 12, and are stored low byte first.
	EXPECT_EQ(Bytes(file).substr(12, 8), std::string("\xf9\xff\xff\xff\x04\x03\x02\x01", 8));

	std::unique_ptr<kaFile_Memory> in(ReadOnlyMemoryFile(Bytes(file)));
	kaRenderModelCacheReader reader(*in);
	float f[3];
	int32_t n[2];
	kaVec2 v;
	unsigned char b = 0;
	// Starts out non-empty so that the check below proves that reading a zero-length string clears
	// its destination.
	kaStr empty = "x";
	kaBounds bounds;
	// The stream carries no type tags, so the reads must follow the order of the writes exactly.
	EXPECT_TRUE(reader.ReadFloatArray(f, 3));
	// Compared as bits, because -0.0f == 0.0f would hide a lost sign.
	EXPECT_EQ(std::memcmp(f, floats, sizeof(f)), 0);
	EXPECT_TRUE(reader.ReadIntArray(n, 2));
	EXPECT_EQ(n[1], 0x01020304);
	EXPECT_TRUE(reader.ReadVec2(v));
	EXPECT_EQ(v.y, -2.0f);
	EXPECT_TRUE(reader.ReadByte(b));
	EXPECT_EQ(b, 200);
	EXPECT_TRUE(reader.ReadString(empty, 0));
	EXPECT_TRUE(empty.IsEmpty());
	EXPECT_TRUE(reader.ReadBounds(bounds, true));
	EXPECT_TRUE(bounds.IsCleared());

	struct Case {
		const char *name;
		bool (*write)(kaRenderModelCacheWriter &);
	};
	// Static, so the captureless lambdas below can still name it.
	static float nan[1] = {std::numeric_limits<float>::quiet_NaN()};
	// 134217729 elements of 4 bytes are 536870916 bytes, 4 past 512 MiB. The array behind the
	// pointer has one element, so the int row relies on the count being turned down before the
	// elements are walked.
	const Case refusedWrites[] = {
	    {"nan in an array", [](kaRenderModelCacheWriter &w) { return w.WriteFloatArray(nan, 1); }},
	    {"134217729 floats", [](kaRenderModelCacheWriter &w) { return w.WriteFloatArray(nan, 134217729); }},
	    {"134217729 ints", [](kaRenderModelCacheWriter &w) { return w.WriteIntArray(reinterpret_cast<int32_t *>(nan), 134217729); }},
	    {"null array", [](kaRenderModelCacheWriter &w) { return w.WriteIntArray(nullptr, 1); }},
	    {"nan bounds", [](kaRenderModelCacheWriter &w) { kaBounds b(kaVec3(0, 0, 0)); b[1].y = nan[0]; return w.WriteBounds(b); }},
	    {"nan vertex", [](kaRenderModelCacheWriter &w) { kaDrawVert d; d.Clear(); d.st.y = nan[0]; return w.WriteDrawVerts(&d, 1); }},
	};
	for (const Case &c : refusedWrites) {
		kaFile_Memory none("none");
		kaRenderModelCacheWriter w(none);
		EXPECT_FALSE(c.write(w)) << c.name;
		// A refused write must leave nothing in the file, not even the values before the bad one.
		EXPECT_EQ(none.Length(), 0) << c.name;
	}

	struct ReadCase {
		const char *name;
		std::string bytes;
		bool (*read)(kaRenderModelCacheReader &);
		bool ok;
	};
	// Bounds are six floats, minimum corner first. With 1.0 as the first float, min x lies above
	// max x, which passes as empty if the flag allows it; an inversion in y alone is refused even
	// then. The last row's lambda returns false only if the read failed and the string was emptied
	// as well.
	const ReadCase reads[] = {
	    {"inverted bounds", std::string("\x00\x00\x80\x3f\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24),
	     [](kaRenderModelCacheReader &r) { kaBounds b; return r.ReadBounds(b, false); }, false},
	    {"empty bounds allowed", std::string("\x00\x00\x80\x3f\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24),
	     [](kaRenderModelCacheReader &r) { kaBounds b; return r.ReadBounds(b, true) && b[0].x == 1.0f; }, true},
	    {"inverted y is not empty", std::string("\0\0\0\0\x00\x00\x80\x3f\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24),
	     [](kaRenderModelCacheReader &r) { kaBounds b; return r.ReadBounds(b, true); }, false},
	    {"nan in an array", std::string("\0\0\0\0\x00\x00\xc0\x7f", 8),
	     [](kaRenderModelCacheReader &r) { float f[2]; return r.ReadFloatArray(f, 2); }, false},
	    {"array past the file", std::string("\0\0\0\0", 4),
	     [](kaRenderModelCacheReader &r) { int32_t n[2]; return r.ReadIntArray(n, 2); }, false},
	    {"null destination", std::string("\0\0\0\0", 4),
	     [](kaRenderModelCacheReader &r) { return r.ReadIntArray(nullptr, 1); }, false},
	    {"134217729 ints", std::string("\0\0\0\0", 4),
	     [](kaRenderModelCacheReader &r) { int32_t n[1]; return r.ReadIntArray(n, 134217729); }, false},
	    {"a failed string is emptied", std::string("\x05\x00\x00\x00" "ab", 6),
	     [](kaRenderModelCacheReader &r) { kaStr s = "kept"; return r.ReadString(s, 10) || !s.IsEmpty(); }, false},
	};
	for (const ReadCase &c : reads) {
		std::unique_ptr<kaFile_Memory> file(ReadOnlyMemoryFile(c.bytes));
		kaRenderModelCacheReader r(*file);
		EXPECT_EQ(c.read(r), c.ok) << c.name;
	}
}

TEST(ModelCacheStreamTest, DrawVertexesMoveInTheStreamsFieldOrderAcrossBlocks) {
	std::vector<kaDrawVert> verts(130);
	for (size_t i = 0; i < verts.size(); i++) {
		kaDrawVert &v = verts[i];
		// Steps of 16 leave room for the 14 floats of a vertex, so no value occurs twice and a
		// swapped field or vertex shows up. The largest, 129 * 16 + 14 = 2078, is exact in a
		// float.
		const float b = static_cast<float>(i) * 16.0f;
		v.xyz.Set(b + 1, b + 2, b + 3);
		v.st.Set(b + 4, b + 5);
		v.normal.Set(b + 6, b + 7, b + 8);
		v.tangents[0].Set(b + 9, b + 10, b + 11);
		v.tangents[1].Set(b + 12, b + 13, b + 14);
		for (int k = 0; k < 4; k++) {
			v.color[k] = static_cast<unsigned char>(i + k);
			v.auxBytes[k] = static_cast<unsigned char>(200 - i - k);
		}
	}
	kaFile_Memory file("verts");
	kaRenderModelCacheWriter out(file);
	ASSERT_TRUE(out.WriteDrawVerts(verts.data(), 130));
	const std::string bytes = Bytes(file);
	// 14 floats take 56 bytes, and the two groups of 4 bytes bring a vertex to 64.
	ASSERT_EQ(bytes.size(), 130u * 64u);
	// Vertex 65, in the second block: floats 1 .. 14 in order, then colour and the spare word.
	const std::string v65 = bytes.substr(65 * 64, 64);
	for (int k = 0; k < 14; k++) {
		float f;
		std::memcpy(&f, v65.data() + 4 * k, 4);
		EXPECT_EQ(f, 65.0f * 16.0f + static_cast<float>(k + 1)) << k;
	}
	// Vertex 65 has colours from 65 (0x41) upwards and spare bytes from 200 - 65 = 135 (0x87)
	// downwards.
	EXPECT_EQ(v65.substr(56, 8), std::string("\x41\x42\x43\x44\x87\x86\x85\x84", 8));

	std::unique_ptr<kaFile_Memory> in(ReadOnlyMemoryFile(bytes));
	kaRenderModelCacheReader reader(*in);
	std::vector<kaDrawVert> back(130);
	ASSERT_TRUE(reader.ReadDrawVerts(back.data(), 130));
	EXPECT_EQ(std::memcmp(back.data(), verts.data(), 130 * sizeof(kaDrawVert)), 0);

	// A NaN in the last block fails the whole read.
	std::string damaged = bytes;
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Byte 52 of a vertex is its fourteenth float, tangents[1].z, so the bad value is the last
	// float of the last vertex and everything before it is valid.
	std::memcpy(&damaged[129 * 64 + 52], &nan, 4);
	std::unique_ptr<kaFile_Memory> bad(ReadOnlyMemoryFile(damaged));
	kaRenderModelCacheReader badReader(*bad);
	EXPECT_FALSE(badReader.ReadDrawVerts(back.data(), 130));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
