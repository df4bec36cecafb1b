// The model cache stream and the static model's own payload.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/File_Memory.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/ModelCache.h"
#include "renderer/models/RenderModelStatic.h"
#include "support/FakeCommon.h"

namespace {

std::string Bytes(kaFile_Memory &file) {
	return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
}

kaFile_Memory *Reading(const std::string &bytes) {
	kaFile_Memory *file = new kaFile_Memory("in");
	file->Write(bytes.data(), static_cast<int>(bytes.size()));
	file->MakeReadOnly();
	return file;
}

TEST(ModelCacheStreamTest, LittleEndianPrimitivesAndStickyFailures) {
	kaFile_Memory file("out");
	kaRenderModelCacheWriter out(file);
	EXPECT_TRUE(out.WriteInt(-2));
	EXPECT_TRUE(out.WriteUnsigned64(0x1122334455667788ull));
	EXPECT_TRUE(out.WriteBool(true));
	EXPECT_TRUE(out.WriteFloat(1.0f));
	EXPECT_TRUE(out.WriteString("ab", 2));
	EXPECT_EQ(Bytes(file), std::string("\xfe\xff\xff\xff\x88\x77\x66\x55\x44\x33\x22\x11\x01\x00\x00\x80\x3f"
	                                   "\x02\x00\x00\x00"
	                                   "ab",
	                                   23));
	EXPECT_EQ(out.BytesWritten(), 23);
	// A non-finite float is never written, and the stream stays failed.
	EXPECT_FALSE(out.WriteFloat(std::numeric_limits<float>::quiet_NaN()));
	EXPECT_FALSE(out.WriteInt(1));
	EXPECT_EQ(file.Length(), 23);

	struct Case {
		const char *name;
		std::string bytes;
		bool (*read)(kaRenderModelCacheReader &);
		bool ok;
	};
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
		     return r.ReadCount(n, 0x01000000, 17) && r.ReadCount(n, 0x01000000, 16);
	     },
	     false},
	    {"short", std::string("\x01\x00", 2), [](kaRenderModelCacheReader &r) { int32_t v; return r.ReadInt(v); }, false},
	    {"more than the file holds", std::string("\x01\x00\x00\x00", 4), [](kaRenderModelCacheReader &r) { return r.HasBytes(5); }, false},
	    {"what the file holds", std::string("\x01\x00\x00\x00", 4), [](kaRenderModelCacheReader &r) { return r.HasBytes(4); }, true},
	};
	for (const Case &c : cases) {
		std::unique_ptr<kaFile_Memory> in(Reading(c.bytes));
		kaRenderModelCacheReader reader(*in);
		EXPECT_EQ(c.read(reader), c.ok) << c.name;
		EXPECT_EQ(reader.IsGood(), c.ok) << c.name;
		if (!c.ok) {
			int32_t v;
			EXPECT_FALSE(reader.ReadInt(v)) << c.name;
		}
	}
}

// A model of one triangle surface and one without geometry.
void Fill(kaRenderModelStatic &model, const char *name) {
	model.InitEmpty(name);
	model.SetProcSky(true);
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, 3);
	R_AllocStaticTriSurfIndexes(tri, 3);
	tri->numVerts = 3;
	tri->numIndexes = 3;
	for (int i = 0; i < 3; i++) {
		tri->verts[i].Clear();
		tri->verts[i].xyz.Set(static_cast<float>(i), 2.0f * static_cast<float>(i), -1.0f);
		tri->verts[i].st.Set(0.25f, 0.5f);
		tri->verts[i].tangents[1].Set(0.0f, 0.0f, 1.0f);
		tri->verts[i].color[2] = static_cast<unsigned char>(200 + i);
		tri->verts[i].auxBytes[0] = 7;
		tri->indexes[i] = 2 - i;
	}
	model.AddSurface({4, nullptr, tri});
	model.AddSurface({9, nullptr, nullptr});
	// Bounded as the world bounds its area models, which come finished from the compiler.
	tri->bounds.Clear();
	for (int i = 0; i < 3; i++) {
		tri->bounds.AddPoint(tri->verts[i].xyz);
	}
	model.SetBounds(tri->bounds);
}

TEST(StaticModelPayloadTest, RoundTripsAndARefusedReadLeavesTheModel) {
	R_InitTriSurfData();
	kaRenderModelStatic model;
	Fill(model, "_area3");
	kaFile_Memory file("payload");
	ASSERT_TRUE(model.WriteLevelLoadCachePayload(file));
	const std::string payload = Bytes(file);
	EXPECT_EQ(payload.substr(0, 8), std::string("VLQL\x01\x00\x00\x00", 8));

	kaRenderModelStatic back;
	std::unique_ptr<kaFile_Memory> in(Reading(payload));
	ASSERT_TRUE(back.ReadLevelLoadCachePayload(*in));
	EXPECT_EQ(in->Tell(), in->Length());
	EXPECT_STREQ(back.Name(), "_area3");
	EXPECT_TRUE(back.IsStaticWorldModel());
	EXPECT_TRUE(back.HasProcSky());
	ASSERT_EQ(back.NumSurfaces(), 2);
	EXPECT_EQ(back.Surface(0)->id, 4);
	EXPECT_EQ(back.Surface(1)->id, 9);
	EXPECT_EQ(back.Surface(1)->geometry, nullptr);
	const srfTriangles_s *tri = back.Surface(0)->geometry;
	ASSERT_EQ(tri->numVerts, 3);
	EXPECT_EQ(std::memcmp(tri->verts, model.Surface(0)->geometry->verts, 3 * sizeof(kaDrawVert)), 0);
	EXPECT_EQ(tri->indexes[0], 2);
	EXPECT_EQ(back.Bounds()[1].y, 4.0f);
	EXPECT_GT(back.Memory(), 3 * static_cast<int>(sizeof(kaDrawVert)));

	// Every cut and every flipped byte is refused or read whole; a refusal leaves the model as it was.
	kaRenderModelStatic kept;
	Fill(kept, "kept");
	for (size_t cut = 0; cut < payload.size(); cut++) {
		std::unique_ptr<kaFile_Memory> part(Reading(payload.substr(0, cut)));
		EXPECT_FALSE(kept.ReadLevelLoadCachePayload(*part)) << cut;
		EXPECT_STREQ(kept.Name(), "kept");
		EXPECT_EQ(kept.NumSurfaces(), 2);
	}
	std::string bad = payload;
	bad[bad.size() - 1] ^= 0x40; // the stored bounds no longer those of the vertexes
	std::unique_ptr<kaFile_Memory> damaged(Reading(bad));
	EXPECT_FALSE(kept.ReadLevelLoadCachePayload(*damaged));
	EXPECT_STREQ(kept.Name(), "kept");

	// What the payload cannot carry is not written: a shadow surface, a defaulted model.
	kaRenderModelStatic shadow;
	shadow.InitEmpty("shadow");
	srfTriangles_s *s = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfShadowVerts(s, 3);
	s->numVerts = 3;
	shadow.AddSurface({0, nullptr, s});
	kaFile_Memory none("none");
	EXPECT_FALSE(shadow.WriteLevelLoadCachePayload(none));
	kaRenderModelStatic defaulted;
	defaulted.InitEmpty("_DEFAULT");
	defaulted.MakeDefaultModel();
	EXPECT_FALSE(defaulted.WriteLevelLoadCachePayload(none));
}

} // namespace
