// The conversion of LightWave objects: its edge cases on small built files, the surfaces and ASE
// models against the independent conversion lwo_convert.py on generated files, and the triangles
// against assimp's reading of the same files.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystem.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/formats/ExpectedSurfaces.h"
#include "renderer/models/formats/FormatModelFixture.h"
#include "renderer/models/formats/Model_ase.h"
#include "renderer/models/formats/Model_lwo.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"
#include "support/OracleBatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The flagged materials, where what follows a '#' is no part of the material's name: "name#n" is
// another surface of material "name".
class LwoDecls : public velmorTest::FlaggedMaterialDecls {
public:
	// Cutting the name at the first '#' lets "models/a#1" and "models/a#2" resolve to one
	// material, "models/a". Without a '#', find gives npos and substr keeps the whole name.
	const kaMaterial *FindMaterial(const char *name, bool) override {
		return Named(std::string(name).substr(0, std::string(name).find('#')));
	}
};

using LwoModel = velmorTest::FastLoadModel;

// ---- a small LWO2 writer ----

std::string LwcU2(int v) {
	// Big-endian, as LWO2 stores its numbers: 300 becomes the bytes 1 and 44. The braced list
	// gives a string of exactly two characters even when one is zero; bits above the low sixteen
	// are dropped.
	return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// The high half goes first, so 0x00012345 becomes 00 01 23 45.
std::string LwcU4(uint32_t v) {
	return LwcU2(static_cast<int>(v >> 16)) + LwcU2(static_cast<int>(v & 0xFFFF));
}

// The float's bit pattern is copied, not its value converted: 1.0f is 0x3F800000 and is written 3F
// 80 00 00.
std::string LwcF4(float f) {
	uint32_t bits;
	std::memcpy(&bits, &f, 4);
	return LwcU4(bits);
}

// The terminating zero counts towards the even length: "uv" takes three bytes and gets a fourth,
// while "uvd" fills four with its terminator and gets none.
std::string LwcS0(const std::string &s) {
	std::string out = s + '\0';
	if (out.size() % 2) {
		out += '\0';
	}
	return out;
}

// Chunks must start on even offsets. The pad byte is not part of the data, so callers write the
// length from the unpadded string.
std::string LwcPad(std::string data) {
	if (data.size() % 2) {
		data += '\0';
	}
	return data;
}

// The id must have at least four characters, because exactly four are copied. The length is that
// of the data before padding, as the format wants it.
std::string LwcChunk(const char *id, const std::string &data) {
	return std::string(id, 4) + LwcU4(static_cast<uint32_t>(data.size())) + LwcPad(data);
}

// Like a chunk but with a two-byte length, as subchunks inside SURF have, so the data must stay
// below 65536 bytes.
std::string LwcSub(const char *id, const std::string &data) {
	return std::string(id, 4) + LwcU2(static_cast<int>(data.size())) + LwcPad(data);
}

// The length covers the four bytes of "LWO2" as well as the chunks, hence the + 4. No padding is
// needed, since LwcChunk has already made each chunk even.
std::string LwcForm(const std::string &chunks) {
	return "FORM" + LwcU4(static_cast<uint32_t>(chunks.size() + 4)) + "LWO2" + chunks;
}

using LwcPoint = std::array<float, 3>;

std::string LwcPoints(const std::vector<LwcPoint> &points) {
	std::string data;
	for (const LwcPoint &p : points) {
		data += LwcF4(p[0]) + LwcF4(p[1]) + LwcF4(p[2]);
	}
	return LwcChunk("PNTS", data);
}

// Each polygon is its corner count followed by its point indexes. Two-byte indexes reach only the
// points below 0xFF00, and the count shares its word with flag bits in the top six, so it must
// stay under 1024.
std::string LwcPolygons(const std::vector<std::vector<int>> &polys) {
	std::string data = "FACE";
	for (const auto &p : polys) {
		data += LwcU2(static_cast<int>(p.size()));
		for (int i : p) {
			data += LwcU2(i);
		}
	}
	return LwcChunk("POLS", data);
}

// A name's zero-based position in this list is its tag number, which LwcPolygonTags refers to. The
// order is independent of the order in which the SURF chunks follow.
std::string LwcTags(const std::vector<std::string> &tags) {
	std::string data;
	for (const std::string &t : tags) {
		data += LwcS0(t);
	}
	return LwcChunk("TAGS", data);
}

// Entry i of the argument is the tag of polygon i, so {1, 0} puts the first polygon on the second
// tag's surface and the second polygon on the first's.
std::string LwcPolygonTags(const std::vector<int> &tagOfPolygon) {
	std::string data = "SURF";
	for (size_t i = 0; i < tagOfPolygon.size(); i++) {
		data += LwcU2(static_cast<int>(i)) + LwcU2(tagOfPolygon[i]);
	}
	return LwcChunk("PTAG", data);
}

// COLR holds 14 bytes: three floats and a two-byte envelope index, 0 for none. No smoothing angle
// is written, so the corners keep the normals of their own faces.
std::string LwcSurface(const std::string &name, float r, float g, float b) {
	return LwcChunk("SURF", LwcS0(name) + LwcS0("") + LwcSub("COLR", LwcF4(r) + LwcF4(g) + LwcF4(b) + LwcU2(0)));
}

// (point, u, v) records of a point map, or (point, polygon, u, v) of a per-polygon one.
std::string LwcTexMap(const std::vector<std::array<float, 3>> &records) {
	// The point number travels as a float and is cast back, which is exact for the small indexes
	// used here. Each record takes 10 bytes: a two-byte point and two floats, the 2 being the
	// map's dimension.
	std::string data = "TXUV" + LwcU2(2) + LwcS0("uv");
	for (const auto &r : records) {
		data += LwcU2(static_cast<int>(r[0])) + LwcF4(r[1]) + LwcF4(r[2]);
	}
	return LwcChunk("VMAP", data);
}

// The map's name differs from the point map's "uv"; the override case in TextureCoordinates
// therefore also shows that the value wins although the names differ.
std::string LwcPolyTexMap(const std::vector<std::array<float, 4>> &records) {
	std::string data = "TXUV" + LwcU2(2) + LwcS0("uvd");
	for (const auto &r : records) {
		data += LwcU2(static_cast<int>(r[0])) + LwcU2(static_cast<int>(r[1])) + LwcF4(r[2]) + LwcF4(r[3]);
	}
	return LwcChunk("VMAD", data);
}

// The points and polygons that follow this chunk belong to its layer, and their indexes count from
// zero again. The three zero floats are the pivot.
std::string LwcLayer(int index) {
	return LwcChunk("LAYR", LwcU2(index) + LwcU2(0) + LwcF4(0) + LwcF4(0) + LwcF4(0) + LwcS0("layer"));
}

// A triangle in LightWave's xz plane whose normal is (0, 1, 0).
const std::vector<LwcPoint> LWC_UP_TRIANGLE = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};

class ModelLwoConvertTest : public velmorTest::FormatModelFixture<LwoDecls> {
protected:
	// Reads bytes as "models/test.lwo"; null when the reader refuses them.
	st_lwObject *Read(const std::string &bytes) {
		// Every read goes through the same path, so a test that reads several files relies on
		// AddFile replacing the bytes stored there before.
		fs.AddFile("models/test.lwo", bytes, 4321);
		return lwGetObject("models/test.lwo", nullptr, nullptr);
	}

	// Converts bytes into model; false when the reader refuses them or the conversion fails.
	bool Convert(LwoModel &model, const std::string &bytes, bool merge = true, bool fast = false) {
		// The merge setting is a cvar and not a member of the model, so it has to be in place
		// before the conversion runs.
		r_mergeModelSurfaces.SetBool(merge);
		model.InitEmpty("models/test.lwo");
		model.SetFastLoad(fast);
		st_lwObject *lwo = Read(bytes);
		if (lwo == nullptr) {
			return false;
		}
		// The result is kept in a local so that the object is freed whether or not the conversion
		// worked. The tests look at the model only afterwards, so it must hold nothing that points
		// into the object.
		const bool converted = model.ConvertLWOToModelSurfaces(lwo);
		lwFreeObject(lwo);
		return converted;
	}

	// Counts occurrences of the text, not lines, among the warnings gathered since the last Clear.
	// A test that expects an exact number has to clear first if earlier steps could have warned.
	int CountWarnings(const std::string &text) {
		const std::string all = Common().WarningLines();
		int n = 0;
		for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
			n++;
		}
		return n;
	}

};

TEST_F(ModelLwoConvertTest, AxesAndNormalsSwapAndDegenerateNormalsSnap) {
	// There is no PTAG chunk, yet both polygons are expected on the one surface. The second
	// triangle's points lie on one line, so its cross product is zero.
	const std::string file = LwcForm(LwcTags({"models/a"}) + LwcPoints({{1, 2, 3}, {1, 2, 4}, {2, 2, 3}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}}) +
	                              LwcPolygons({{0, 1, 2}, {3, 4, 5}}) + LwcSurface("models/a", 1, 0.5f, 0));
	LwoModel model;
	r_mergeModelSurfaces.SetBool(true);
	model.InitEmpty("models/test.lwo");
	model.SetFastLoad(true);
	st_lwObject *read = Read(file);
	ASSERT_NE(read, nullptr);
	// The steps of Convert are written out here because the stamp has to be set between reading
	// and converting; the check below then shows that the conversion hands it on to the model.
	read->timeStamp = 4321;
	ASSERT_TRUE(model.ConvertLWOToModelSurfaces(read));
	lwFreeObject(read);
	EXPECT_EQ(model.Timestamp(), 4321);
	ASSERT_EQ(model.NumSurfaces(), 1);
	const srfTriangles_s *tri = model.Surface(0)->geometry;
	ASSERT_EQ(tri->numIndexes, 6);
	ASSERT_EQ(tri->numVerts, 6);
	// Swapping y and z takes the file's (1, 2, 3) to (1, 3, 2). The swap is a reflection, so a
	// normal has to be swapped along with the positions and cannot be recomputed from the same
	// corner order without changing sign.
	EXPECT_EQ(tri->verts[0].xyz, kaVec3(1, 3, 2));
	// (1, 2, 3), (1, 2, 4), (2, 2, 3) face LightWave's +y: the engine's +z.
	EXPECT_EQ(tri->verts[0].normal, kaVec3(0, 0, 1));
	// A collinear triangle has a zero normal: (0, 0, -1).
	EXPECT_EQ(tri->verts[3].normal, kaVec3(0, 0, -1));
	EXPECT_EQ(tri->verts[0].color[0], 255);
	// Channels are scaled by 255 and truncated: 0.5 gives 127.5, stored as 127. The file has no
	// alpha, which comes out as 255.
	EXPECT_EQ(tri->verts[0].color[1], 127);
	EXPECT_EQ(tri->verts[0].color[2], 0);
	EXPECT_EQ(tri->verts[0].color[3], 255);
	EXPECT_FALSE(tri->smoothNormals);

	// The ASE model keeps the zero normal and the file's corner order, unwelded.
	st_lwObject *lwo = Read(file);
	ASSERT_NE(lwo, nullptr);
	lwo->timeStamp = 4321;
	aseModel_s *ase = model.ConvertLWOToASE(lwo, "models/test.lwo");
	lwFreeObject(lwo);
	ASSERT_NE(ase, nullptr);
	EXPECT_EQ(ase->timeStamp, 4321);
	ASSERT_EQ(ase->objects.Num(), 1);
	const aseMesh_t &mesh = ase->objects[0]->mesh;
	ASSERT_EQ(mesh.numFaces, 2);
	EXPECT_EQ(mesh.vertexes[0], kaVec3(1, 3, 2));
	EXPECT_EQ(mesh.faces[0].faceNormal, kaVec3(0, 0, 1));
	EXPECT_EQ(mesh.faces[1].vertexNormals[0], kaVec3(0, 0, 0));
	// Unwelded corners are numbered straight through, three to a face, so corner 1 of face 1 is 3
	// * 1 + 1 = 4.
	EXPECT_EQ(mesh.faces[1].vertexNum[1], 4);
	EXPECT_TRUE(mesh.colorsParsed);
	EXPECT_TRUE(mesh.normalsParsed);
	ASE_Free(ase);
}

TEST_F(ModelLwoConvertTest, QuadsAreSkippedWithOneWarningEach) {
	// The tags {1, 0} give the quad to "models/b" and the triangle to "models/a", so one surface
	// keeps its geometry and the other loses all of it.
	const std::string file = LwcForm(LwcTags({"models/a", "models/b"}) + LwcPoints({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}}) +
	                              LwcPolygons({{0, 1, 3, 2}, {0, 1, 2}}) + LwcPolygonTags({1, 0}) +
	                              LwcSurface("models/a", 1, 1, 1) + LwcSurface("models/b", 1, 1, 1));
	Common().Clear();
	LwoModel model;
	ASSERT_TRUE(Convert(model, file, false, false));
	EXPECT_EQ(CountWarnings("has too many verts for a poly! Make sure you triplet it down"), 1);
	ASSERT_EQ(model.NumSurfaces(), 2);
	EXPECT_EQ(model.Surface(0)->geometry->numIndexes, 3);
	// The quad-only surface keeps its model surface with an empty triangle surface.
	ASSERT_NE(model.Surface(1)->geometry, nullptr);
	EXPECT_EQ(model.Surface(1)->geometry->numIndexes, 0);
	EXPECT_EQ(model.Surface(1)->geometry->numVerts, 0);
	EXPECT_STREQ(model.Surface(1)->shader->GetName(), "models/b");
}

// The engine's t runs the other way from LightWave's v: (0.25, 0.25) in the file is expected as
// (0.25, 0.75). Without a map the corners are plain (0, 0), not a flipped (0, 1), and the model
// warns once.
TEST_F(ModelLwoConvertTest, TextureCoordinates) {
	const std::string base = LwcTags({"models/a"}) + LwcPoints(LWC_UP_TRIANGLE) + LwcPolygons({{0, 1, 2}}) + LwcSurface("models/a", 1, 1, 1);
	struct Case {
		const char *what;
		std::string chunks;
		int uvWarnings;
		std::array<float, 6> st; // s, t of the three corners
	} cases[] = {
	    {"no TXUV map", "", 1, {0, 0, 0, 0, 0, 0}},
	    {"a point map", LwcTexMap({{0, 0.25f, 0.25f}, {1, 0.5f, 0.0f}, {2, 1.0f, 1.0f}}), 0, {0.25f, 0.75f, 0.5f, 1, 1, 0}},
	    {"a per-polygon value wins over the point's",
	     LwcTexMap({{0, 0.25f, 0.25f}, {1, 0.5f, 0.0f}, {2, 1.0f, 1.0f}}) + LwcPolyTexMap({{1, 0, 0.125f, 0.5f}}), 0,
	     {0.25f, 0.75f, 0.125f, 0.5f, 1, 0}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Common().Clear();
		LwoModel model;
		ASSERT_TRUE(Convert(model, LwcForm(base + c.chunks), true, true));
		EXPECT_EQ(CountWarnings("ConvertLWOToModelSurfaces: model 'models/test.lwo' has bad or missing uv data"), c.uvWarnings);
		const srfTriangles_s *tri = model.Surface(0)->geometry;
		ASSERT_EQ(tri->numVerts, 3);
		for (int k = 0; k < 3; k++) {
			// Corners are looked up through the indexes, so the check does not depend on the order
			// in which the conversion stores its vertexes.
			EXPECT_FLOAT_EQ(tri->verts[tri->indexes[k]].st.x, c.st[2 * k]) << k;
			EXPECT_FLOAT_EQ(tri->verts[tri->indexes[k]].st.y, c.st[2 * k + 1]) << k;
		}
	}
}

TEST_F(ModelLwoConvertTest, SurfacesOfOneMaterialMergeInSurfaceOrder) {
	// Two surfaces of material "models/a", read in the order #1, #2, whose polygons come in the
	// other order; and two of a discrete material, which never merge.
	const std::string file =
	    LwcForm(LwcTags({"models/a#2", "models/a#1", "models/discrete#1", "models/discrete#2"}) +
	         LwcPoints({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {5, 0, 5}, {5, 0, 6}, {6, 0, 5}}) +
	         LwcPolygons({{3, 4, 5}, {0, 1, 2}, {0, 1, 2}, {3, 4, 5}}) + LwcPolygonTags({0, 1, 2, 3}) +
	         LwcSurface("models/a#1", 1, 1, 1) + LwcSurface("models/a#2", 1, 1, 1) + LwcSurface("models/discrete#1", 1, 1, 1) +
	         LwcSurface("models/discrete#2", 1, 1, 1));
	for (const bool merge : {true, false}) {
		SCOPED_TRACE(merge);
		LwoModel model;
		ASSERT_TRUE(Convert(model, file, merge, true));
		// Merged, the two "models/a" surfaces become one beside the two discrete ones, 3 in all;
		// unmerged, each of the 4 stays. The ids must run without gaps either way.
		ASSERT_EQ(model.NumSurfaces(), merge ? 3 : 4);
		for (int i = 0; i < model.NumSurfaces(); i++) {
			EXPECT_EQ(model.Surface(i)->id, i);
		}
		EXPECT_STREQ(model.Surface(0)->shader->GetName(), "models/a");
		const srfTriangles_s *tri = model.Surface(0)->geometry;
		ASSERT_EQ(tri->numVerts, merge ? 6 : 3);
		EXPECT_EQ(tri->verts[0].xyz, kaVec3(0, 0, 0));
		if (merge) {
			// Tag 0 is "models/a#2", so the first polygon, on points 3, 4 and 5, belongs to the
			// second surface. In surface order its corners come after the three of "#1": vertex 3
			// is the file's (5, 0, 5) with y and z swapped.
			EXPECT_EQ(tri->verts[3].xyz, kaVec3(5, 5, 0));
			EXPECT_EQ(tri->indexes[3], 3);
		}
		EXPECT_STREQ(model.Surface(merge ? 1 : 2)->shader->GetName(), "models/discrete");
	}
}

TEST_F(ModelLwoConvertTest, SecondLayerContributesNothing) {
	const std::string file = LwcForm(LwcTags({"models/a"}) + LwcLayer(0) + LwcPoints(LWC_UP_TRIANGLE) + LwcPolygons({{0, 1, 2}}) + LwcLayer(1) +
	                              LwcPoints({{9, 9, 9}, {9, 9, 8}, {8, 9, 9}}) + LwcPolygons({{0, 1, 2}}) +
	                              LwcSurface("models/a", 1, 1, 1));
	LwoModel model;
	ASSERT_TRUE(Convert(model, file, true, false));
	ASSERT_EQ(model.NumSurfaces(), 1);
	const srfTriangles_s *tri = model.Surface(0)->geometry;
	ASSERT_EQ(tri->numVerts, 3);
	for (int i = 0; i < 3; i++) {
		// The first layer's x values are 0 and 1, the second's 8 and 9, so a limit of 2 tells
		// which layer a vertex came from.
		EXPECT_LT(tri->verts[i].xyz.x, 2.0f);
	}
}

TEST_F(ModelLwoConvertTest, RenderBumpMaterialMatchesCornersWithoutNormals) {
	// Two triangles folded along a shared edge: their corner normals differ, so a plain material
	// splits the shared points and a render-bump one shares them.
	const std::vector<LwcPoint> points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
	for (const char *material : {"models/plain", "models/bump"}) {
		SCOPED_TRACE(material);
		// In the file's axes the first triangle faces +y and the second +z, sharing points 0 and
		// 1. Keeping normals apart gives 3 + 3 = 6 vertexes; matching without them leaves one for
		// each of the 4 points.
		const std::string file = LwcForm(LwcTags({material}) + LwcPoints(points) + LwcPolygons({{0, 2, 1}, {0, 1, 3}}) +
		                              LwcSurface(material, 1, 1, 1));
		LwoModel model;
		ASSERT_TRUE(Convert(model, file, true, false));
		const srfTriangles_s *tri = model.Surface(0)->geometry;
		// The flag is read from the material's name, so it has to agree with the names for which
		// the fixture's materials carry the render-bump flag.
		const bool bump = std::strstr(material, "bump") != nullptr;
		EXPECT_EQ(tri->smoothNormals, bump);
		EXPECT_EQ(tri->numVerts, bump ? 4 : 6);
	}
}

TEST_F(ModelLwoConvertTest, LoadRules) {
	LwoModel model;
	model.InitEmpty("models/missing.lwo");
	EXPECT_FALSE(model.LoadLWO("models/missing.lwo"));
	// Both converters take the null that a refused read gives and answer with a failure value, so
	// a caller may pass the reader's result straight on.
	EXPECT_FALSE(model.ConvertLWOToModelSurfaces(nullptr));
	EXPECT_EQ(model.ConvertLWOToASE(nullptr, "x"), nullptr);

	// Surfaces but no points: the surfaces stay, without geometry, and the load still succeeds.
	const std::string noPoints = LwcForm(LwcTags({"models/a"}) + LwcSurface("models/a", 1, 1, 1));
	st_lwObject *lwo = Read(noPoints);
	ASSERT_NE(lwo, nullptr);
	Common().Clear();
	model.InitEmpty("models/test.lwo");
	// False here does not mean the model is untouched: its surface has been added, with a null
	// geometry that a caller must check before using it.
	EXPECT_FALSE(model.ConvertLWOToModelSurfaces(lwo));
	EXPECT_EQ(CountWarnings("ConvertLWOToModelSurfaces: model 'models/test.lwo' has bad or missing vertex data"), 1);
	ASSERT_EQ(model.NumSurfaces(), 1);
	EXPECT_EQ(model.Surface(0)->geometry, nullptr);
	// The same object goes through both converters and is freed once, at the end, so neither may
	// free or alter it. The warnings begin with the converter's name, which keeps the counts apart
	// although nothing is cleared in between.
	aseModel_s *ase = model.ConvertLWOToASE(lwo, "models/test.lwo");
	EXPECT_EQ(CountWarnings("ConvertLWOToASE: model 'models/test.lwo' has bad or missing vertex data"), 1);
	EXPECT_EQ(CountWarnings("ConvertLWOToASE: model 'models/test.lwo' has bad or missing uv data"), 1);
	ASSERT_EQ(ase->objects.Num(), 1);
	// Even without a texture map the mesh has one texture vertex, so the count is 1 and not 0.
	EXPECT_EQ(ase->objects[0]->mesh.numTVertexes, 1);
	ASE_Free(ase);
	lwFreeObject(lwo);

	fs.AddFile("models/test.lwo", noPoints, 1);
	LwoModel loaded;
	loaded.InitEmpty("models/test.lwo");
	// LoadLWO is given the bytes whose conversion has just returned false, and still reports
	// success: its result tells whether the object could be read, not whether it had geometry.
	EXPECT_TRUE(loaded.LoadLWO("models/test.lwo"));

	// Through the file loading: a converted object is no default cube; a damaged one is.
	const std::string good = LwcForm(LwcTags({"models/a"}) + LwcPoints(LWC_UP_TRIANGLE) + LwcPolygons({{0, 1, 2}}) + LwcSurface("models/a", 1, 1, 1));
	fs.AddFile("models/good.lwo", good, 7);
	LwoModel viaFile;
	viaFile.InitFromFile("models/good.lwo");
	EXPECT_FALSE(viaFile.IsDefaultModel());
	ASSERT_EQ(viaFile.NumSurfaces(), 1);
	EXPECT_EQ(viaFile.Surface(0)->geometry->numIndexes, 3);
	// Nine bytes off the end leave the final COLR with 5 of its 14 data bytes, while the lengths
	// in the headers still promise them all. The reader has to notice this, and the model falls
	// back to the default cube.
	fs.AddFile("models/bad.lwo", good.substr(0, good.size() - 9), 7);
	LwoModel damaged;
	damaged.InitFromFile("models/bad.lwo");
	EXPECT_TRUE(damaged.IsDefaultModel());
}

// ---- against the independent conversion ----

// The ASE model in lwo_convert.py's form.
std::string LwcPrintAse(const aseModel_s *ase) {
	std::ostringstream s;
	// Nine significant digits are enough to tell any two floats apart, so printing loses nothing.
	// The numbers are separated by blanks but not followed by one; the caller adds what comes
	// next.
	auto g = [&s](const float *v, int n) {
		for (int i = 0; i < n; i++) {
			char buf[32];
			std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(v[i]));
			s << (i ? " " : "") << buf;
		}
	};
	s << "materials " << ase->materials.Num() << "\n";
	for (int i = 0; i < ase->materials.Num(); i++) {
		// The texts are compared word by word, so a name must be exactly one word: an empty one is
		// printed as "-" and blanks become underscores.
		std::string name = ase->materials[i]->name[0] ? ase->materials[i]->name : "-";
		std::replace(name.begin(), name.end(), ' ', '_');
		s << "material " << name << "\n";
	}
	s << "objects " << ase->objects.Num() << "\n";
	for (int i = 0; i < ase->objects.Num(); i++) {
		const aseGeomObject_t *o = ase->objects[i];
		const aseMesh_t &m = o->mesh;
		// The object line prints only one face count, so the texture faces are checked here to be
		// as many as the faces. A mismatch is reported without stopping the printing.
		EXPECT_EQ(m.numFaces, m.numTVFaces);
		EXPECT_EQ(m.allocatedFaces, m.numFaces);
		s << "object " << o->materialRef << " " << m.numVertexes << " " << m.numTVertexes << " " << m.numFaces << "\n";
		for (int j = 0; j < m.numVertexes; j++) {
			s << "v ";
			g(m.vertexes[j].ToFloatPtr(), 3);
			s << "\n";
		}
		for (int j = 0; j < m.numTVertexes; j++) {
			s << "t ";
			g(m.tvertexes[j].ToFloatPtr(), 2);
			s << "\n";
		}
		for (int j = 0; j < m.numFaces; j++) {
			const aseMeshFace_t &f = m.faces[j];
			s << "f ";
			g(f.faceNormal.ToFloatPtr(), 3);
			s << "\n";
			for (int k = 0; k < 3; k++) {
				s << "c " << f.vertexNum[k] << " " << f.tVertexNum[k] << " ";
				g(f.vertexNormals[k].ToFloatPtr(), 3);
				for (int b = 0; b < 4; b++) {
					// The cast makes the stream print a number; a byte would come out as a
					// character.
					s << " " << static_cast<int>(f.vertexColors[k][b]);
				}
				s << "\n";
			}
		}
	}
	return s.str();
}

// Word by word: numbers within 1e-6 (normals, on "f" and "c" lines, within 1e-5, as the reader's
// oracle gives them), everything else equal.
void LwcExpectSameText(const std::string &got, const std::string &expected) {
	// ASSERT macros return from this function only, so the caller has to ask HasFailure before it
	// goes on.
	std::istringstream a(got), b(expected);
	std::string x, y;
	int word = 0;
	double tolerance = 1e-6;
	while (true) {
		const bool more = static_cast<bool>(a >> x);
		const bool moreExpected = static_cast<bool>(b >> y);
		// Both streams advance together, so a text that ends early fails here instead of passing
		// as a matching prefix.
		ASSERT_EQ(more, moreExpected) << "word " << word;
		if (!more) {
			return;
		}
		// A one-letter word starts a record and sets the tolerance until the next such word. After
		// "c 0 0" the normal is compared within 1e-5; a following "v" returns to 1e-6. Longer
		// words such as "object" leave it as it is.
		if (x.size() == 1 && std::isalpha(static_cast<unsigned char>(x[0]))) {
			tolerance = x == "f" || x == "c" ? 1e-5 : 1e-6;
		}
		char *endX = nullptr, *endY = nullptr;
		const double dx = std::strtod(x.c_str(), &endX), dy = std::strtod(y.c_str(), &endY);
		// Two words are compared as numbers only if strtod used up both completely. For "f" or a
		// material name it stops early, and the words must then be equal.
		if (*endX == '\0' && *endY == '\0' && !x.empty() && !y.empty()) {
			ASSERT_TRUE(velmorTest::Near(dx, dy, tolerance)) << "word " << word << ": " << x << " != " << y;
		} else {
			ASSERT_EQ(x, y) << "word " << word;
		}
		word++;
	}
}

class ModelLwoOracleTest : public ModelLwoConvertTest {
protected:
	static const int FILES = 300;
	// The generator runs once for the whole suite and its directory is shared, so the tests must
	// leave the generated files as they are. FilePath may be used only while the directory exists.
	static void SetUpTestSuite() {
		dir = new ScopedTempDir("lwo-convert-oracle");
		const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/lwo_convert.py",
		                                      {"batch", dir->Path(), std::to_string(FILES), "135"});
		ASSERT_EQ(r.status, 0) << r.out;
	}
	static void TearDownTestSuite() {
		delete dir;
		// Clearing the pointer leaves nothing dangling should the suite be set up again in the
		// same process.
		dir = nullptr;
	}
	static std::string FilePath(int i, const char *extension) {
		return OracleBatchFile(*dir, i, extension);
	}
	static ScopedTempDir *dir;
};

ScopedTempDir *ModelLwoOracleTest::dir = nullptr;

TEST_F(ModelLwoOracleTest, ConversionEqualsTheIndependentOne) {
	int smoothSeen = 0, splitSeen = 0, mergedSeen = 0;
	for (int i = 0; i < FILES; i++) {
		SCOPED_TRACE(FilePath(i, "lwo"));
		const std::string bytes = ReadFileBytes(FilePath(i, "lwo"));
		const std::vector<std::vector<velmorTest::Surface>> expected = velmorTest::ReadExpected(FilePath(i, "expect"));
		// Each file has four expectations in the order of the two loops: 0 unmerged, 1 unmerged
		// and fast, 2 merged, 3 merged and fast. Changing the loops' order would pair models with
		// the wrong ones.
		ASSERT_EQ(expected.size(), 4u);
		int setting = 0;
		for (const bool merge : {false, true}) {
			for (const bool fast : {false, true}) {
				SCOPED_TRACE(testing::Message() << "merge " << merge << " fast " << fast);
				// Every third file is the reader's generator's, with smoothed normals the oracle
				// computes in double: fastLoad's exact normal match is compared on the others.
				if (fast && i % 3 == 2) {
					// The index has to move on even for a skipped setting; otherwise, after
					// skipping 1, the merged model would be compared with expectation 1 instead of
					// 2.
					setting++;
					continue;
				}
				LwoModel model;
				// The result is ignored on purpose of the comparison: a conversion that returns
				// false can still leave surfaces, and these are compared too.
				Convert(model, bytes, merge, fast);
				// The reader's oracle gives vertex normals to 1e-5.
				velmorTest::ExpectSameSurfaces(model, expected[setting], 1e-5);
				if (HasFailure()) {
					return;
				}
				for (const velmorTest::Surface &s : expected[setting]) {
					smoothSeen += s.smooth;
					splitSeen += s.smooth == 0 ? 1 : 0;
				}
				// Expectation 0 is unmerged, so fewer surfaces than it has means that merging
				// really joined some in this file.
				if (merge && expected[0].size() > expected[setting].size()) {
					mergedSeen++;
				}
				setting++;
			}
		}
	}
	// These guard against a generator whose files would no longer contain smooth, split or
	// mergeable surfaces, with which the comparison would pass while testing less.
	EXPECT_GT(smoothSeen, 0);
	EXPECT_GT(splitSeen, 0);
	EXPECT_GT(mergedSeen, 0);
}

TEST_F(ModelLwoOracleTest, AseModelEqualsTheIndependentOne) {
	for (int i = 0; i < FILES; i++) {
		SCOPED_TRACE(FilePath(i, "lwo"));
		st_lwObject *lwo = Read(ReadFileBytes(FilePath(i, "lwo")));
		ASSERT_NE(lwo, nullptr);
		LwoModel model;
		model.InitEmpty("models/test.lwo");
		// There is one expectation for each file and neither merging nor fast loading is set, so
		// the ASE model must not depend on either. Files left out of the fast comparison above are
		// included here.
		aseModel_s *ase = model.ConvertLWOToASE(lwo, "models/test.lwo");
		lwFreeObject(lwo);
		ASSERT_NE(ase, nullptr);
		LwcExpectSameText(LwcPrintAse(ase), ReadFileBytes(FilePath(i, "ase.expect")));
		ASE_Free(ase);
		if (HasFailure()) {
			return;
		}
	}
}

// assimp's dump lists each face's corners in the file's reverse order with positions (x, y, -z)
// of the file's; the engine keeps the file's order with positions (x, z, y), so a dumped (x, y, z)
// is the engine's (x, -z, y).
TEST_F(ModelLwoOracleTest, TrianglesAreAssimps) {
	if (std::system("command -v assimp >/dev/null 2>&1") != 0) {
		GTEST_SKIP() << "assimp (assimp-utils) is not installed";
	}
	using Corner = std::tuple<long, long, long>;
	using Triangle = std::array<Corner, 3>;
	// Printed with six decimals, as the dump prints, so both sides round alike.
	auto quantise = [](double x) {
		// Whole millionths give exact keys for the multiset: 0.1234567 prints as 0.123457 and
		// becomes 123457. Negative zero, which the sign change in flush can produce, becomes plain
		// 0.
		char text[64];
		std::snprintf(text, sizeof(text), "%.6f", x);
		return std::lround(std::strtod(text, nullptr) * 1000000.0);
	};
	int compared = 0;
	for (int i = 0; i < FILES; i += 3) {
		SCOPED_TRACE(FilePath(i, "lwo"));
		const std::string bytes = ReadFileBytes(FilePath(i, "lwo"));
		LwoModel model;
		// A failed conversion can leave surfaces with null geometry, which the count below would
		// dereference, so such files are passed over.
		if (!Convert(model, bytes, false, true)) {
			continue;
		}
		size_t engineTriangles = 0;
		for (int s = 0; s < model.NumSurfaces(); s++) {
			engineTriangles += static_cast<size_t>(model.Surface(s)->geometry->numIndexes / 3);
		}
		if (engineTriangles == 0) {
			continue;
		}
		const std::string xml = dir->Path() + "/dump.xml";
		const CommandResult dump =
		    RunCommand("assimp dump " + ShellQuote(FilePath(i, "lwo")) + " " + ShellQuote(xml) + " -x >/dev/null");
		ASSERT_EQ(dump.status, 0);
		std::multiset<Triangle> dumped;
		std::istringstream in(ReadFileBytes(xml));
		std::string line;
		std::vector<std::array<int, 3>> faces;
		std::vector<std::array<double, 3>> positions;
		enum { NONE, FACE, POS } section = NONE;
		// Faces name positions by index, so a mesh's triangles can be built only when both lists
		// are complete. The lists are emptied afterwards because the next mesh counts its
		// positions from zero again.
		auto flush = [&] {
			for (const auto &f : faces) {
				Triangle t;
				for (int k = 0; k < 3; k++) {
					const auto &p = positions.at(f[2 - k]);
					// The file's point (1, 2, 3) is dumped as (1, 2, -3); taking x, -z, y gives
					// (1, 3, 2), the engine's position. Reading the corners as f[2 - k] restores
					// the file's order.
					t[k] = Corner(quantise(p[0]), quantise(-p[2]), quantise(p[1]));
				}
				dumped.insert(t);
			}
			faces.clear();
			positions.clear();
		};
		while (std::getline(in, line)) {
			if (line.find("<Mesh ") != std::string::npos) {
				// A new mesh closes the one before it. At the first mesh both lists are still
				// empty and nothing is added.
				flush();
				section = NONE;
			} else if (line.find("<Face num=\"3\"") != std::string::npos) {
				section = FACE;
			} else if (line.find("<Positions") != std::string::npos) {
				section = POS;
			} else if (line.find('<') != std::string::npos) {
				// Any other tag, closing ones included, ends the section, so numbers under normals
				// or under faces without three corners are not taken for data.
				section = NONE;
			} else {
				std::istringstream s(line);
				if (section == FACE) {
					std::array<int, 3> f;
					if (s >> f[0] >> f[1] >> f[2]) {
						faces.push_back(f);
					}
				} else if (section == POS) {
					std::array<double, 3> p;
					if (s >> p[0] >> p[1] >> p[2]) {
						positions.push_back(p);
					}
				}
			}
		}
		// No further mesh tag follows the last mesh, so its triangles have to be added here.
		flush();
		for (int s = 0; s < model.NumSurfaces(); s++) {
			const srfTriangles_s *tri = model.Surface(s)->geometry;
			for (int j = 0; j + 2 < tri->numIndexes; j += 3) {
				Triangle t;
				for (int k = 0; k < 3; k++) {
					const kaDrawVert &v = tri->verts[tri->indexes[j + k]];
					t[k] = Corner(quantise(v.xyz.x), quantise(v.xyz.y), quantise(v.xyz.z));
				}
				// Corners must agree in order, first corner included, since no rotation is tried.
				// Erasing through the iterator removes a single copy, so a triangle that the
				// engine has twice must be in the dump twice.
				const auto found = dumped.find(t);
				ASSERT_NE(found, dumped.end()) << "engine triangle " << j / 3 << " of surface " << s;
				dumped.erase(found);
				compared++;
			}
		}
	}
	// Files without triangles are skipped above, so this makes sure that at least one triangle was
	// really compared.
	EXPECT_GT(compared, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
