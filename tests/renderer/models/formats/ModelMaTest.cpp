// The Maya ASCII reader and its conversion: the format's rules and errors as tables, hostile files,
// and the conversion against the independent reader ma_reader.py on generated files and the demo
// pillar.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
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
#include "renderer/models/formats/Model_ma.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"
#include "support/OracleBatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using MaDecls = velmorTest::FlaggedMaterialDecls;

using MaModel = velmorTest::FastLoadModel;

// The fake file system and MA_Parse are both given this name, so the text in PREFIX fits an error
// from either route.
const char *const FILE_NAME = "models/test.ma";
const std::string PREFIX = "Maya Loader 'models/test.ma': ";

// Load runs a text through the file system, the reader and the conversion into a render model;
// ParseError stops after the reader. Tests that look at single faces, corners or vertices call
// MA_Parse themselves and must hand the result to MA_Free.
class ModelMaTest : public velmorTest::FormatModelFixture<MaDecls> {
protected:
	// Loads text as FILE_NAME into model, before the model's finishing step; the recoverable error
	// raised, if any.
	std::string Load(MaModel &model, const std::string &text, bool merge = true, bool fast = false) {
		// Set on each load, so that a test which turned merging off leaves nothing behind for the
		// next load.
		r_mergeModelSurfaces.SetBool(merge);
		// LoadRules expects this 1234 back as the model's timestamp.
		fs.AddFile(FILE_NAME, text, 1234);
		model.InitEmpty(FILE_NAME);
		model.SetFastLoad(fast);
		try {
			loaded = model.LoadMA(FILE_NAME);
		} catch (const kaException &e) {
			// When LoadMA throws, the assignment above does not happen and loaded would keep the
			// value of an earlier load.
			loaded = false;
			return e.GetError();
		}
		// An empty string means that nothing was thrown. LoadMA may still have returned false, so
		// callers that care check loaded as well.
		return "";
	}
	// The reader's error for text, empty when it reads.
	static std::string ParseError(const std::string &text) {
		try {
			// When MA_Parse throws there is no result, and MA_Free is not reached.
			MA_Free(MA_Parse(text.c_str(), FILE_NAME));
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "";
	}

	// The result of the latest Load: false when LoadMA returned false or threw.
	bool loaded = false;
};

// A mesh of one triangle per face: vertices (Maya axes), edges, and face lines.
std::string Mesh(const std::string &name, const std::string &body, const std::string &parent = "") {
	return "createNode mesh -n \"" + name + "\"" + (parent.empty() ? "" : " -p \"" + parent + "\"") + ";\n" + body;
}

// Each edge is two vertex numbers and a flag, 0 here and 1 for the smooth edge in
// SharedCornersTakeTheEarlierFacesNormal. The face lists edges, not vertices: edges 0, 1 and 2
// start at vertices 0, 1 and 2, so those are its corners.
const std::string TRIANGLE_BODY = "\tsetAttr -s 3 \".vt[0:2]\" 0 0 0  1 0 0  0 1 0;\n"
                                  "\tsetAttr -s 3 \".ed[0:2]\" 0 1 0  1 2 0  2 0 0;\n"
                                  "\tsetAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 0 1 2;\n";

// Links a mesh to an image in three steps: the mesh joins the shading group's dsm, the group's ss
// comes from the lambert's oc, and the lambert's c comes from the file node's oc. The node names
// are built from group, so two chains in one text stay apart as long as their groups differ.
std::string Chain(const std::string &mesh, const std::string &group, const std::string &path) {
	return "createNode lambert -n \"" + group + "_sh\";\ncreateNode shadingEngine -n \"" + group +
	       "\";\ncreateNode file -n \"" + group + "_file\";\n\tsetAttr \".ftn\" -type \"string\" \"" + path +
	       "\";\nconnectAttr \"" + group + "_sh.oc\" \"" + group + ".ss\";\nconnectAttr \"" + group + "_file.oc\" \"" +
	       group + "_sh.c\";\nconnectAttr \"" + mesh + ".iog\" \"" + group + ".dsm\" -na;\n";
}

// Each text goes through twice: first the reader alone, for the exact message, then InitFromFile,
// which must turn the same error into one warning and the default model instead of letting it out.
TEST_F(ModelMaTest, ReaderErrorsAreOneWarningAndTheDefaultCube) {
	// The largest int as a declared size: multiplying it by an element size does not fit an int,
	// and a short text could not fill it anyway.
	const std::string big = std::to_string(2147483647);
	// Most cases break a single rule. In the one with three sizes of 40, vertices and edges pass
	// and the normals are refused, so the limit is on the sum of the sizes. The two vertex
	// transform cases differ in the same careful way: one puts two entries in one slot, the other
	// has a slot for entry 4 but a mesh of three vertices.
	struct Case {
		const char *what;
		// A negative edge number n in a face means edge -n - 1 walked backwards. So -4 is edge 3
		// of a mesh that has edges 0 to 2, and -2 is edge 1, whose second end is vertex 3 of a
		// mesh that has vertices 0 to 2.
		std::string text;
		// The message without PREFIX, which both checks below add.
		std::string message;
	} cases[] = {
	    {"a four-vertex face", Mesh("m", "\tsetAttr -s 4 \".vt[0:3]\" 0 0 0 1 0 0 1 1 0 0 1 0;\n"
	                                     "\tsetAttr -s 4 \".ed[0:3]\" 0 1 0 1 2 0 2 3 0 3 0 0;\n"
	                                     "\tsetAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 4 0 1 2 3;\n"),
	     "Face is not a triangle."},
	    {"a vertex range past the array", Mesh("m", "\tsetAttr -s 8 \".vt[0:8]\" 0 0 0;\n"),
	     "vertex range [0:8] outside count 8."},
	    {"a reversed range", Mesh("m", "\tsetAttr -s 8 \".ed[3:2]\" 0 0 0;\n"), "edge range [3:2] outside count 8."},
	    {"a negative range", Mesh("m", "\tsetAttr -s 8 \".n[-1:2]\" 0 0 0;\n"), "normal range [-1:2] outside count 8."},
	    {"values without a size", Mesh("m", "\tsetAttr \".clr[0]\" 1 1 1 1;\n"), "color range [0:0] outside count 0."},
	    {"a negative size", Mesh("m", "\tsetAttr -s -2 \".vt[0]\" 0 0 0;\n"), "vertex array has negative count -2."},
	    {"a size of 2^31 - 1 in a short file", Mesh("m", "\tsetAttr -s " + big + " \".fc[0]\" f 3 0 1 2;\n"),
	     "face array allocation size overflow."},
	    {"sizes the text cannot fill together",
	     Mesh("m", "\tsetAttr -s 40 \".vt\";\n\tsetAttr -s 40 \".ed\";\n\tsetAttr -s 40 \".n\";\n"),
	     "normal array allocation size overflow."},
	    {"a face past the face array", Mesh("m", TRIANGLE_BODY + "\tsetAttr \".fc[0]\" f 3 0 1 2 f 3 0 1 2;\n"),
	     "face face index 1 outside count 1."},
	    {"texture indexes before a face", Mesh("m", "\tsetAttr -s 1 \".fc[0]\" mu 0 3 0 1 2;\n"),
	     "texture coordinate face index -1 outside count 1."},
	    {"a quad's texture indexes", Mesh("m", "\tsetAttr -s 1 \".fc[0]\" f 3 0 1 2 mf 4 0 1 2 3;\n"),
	     "Invalid texture coordinates."},
	    {"a quad's colour indexes", Mesh("m", "\tsetAttr -s 1 \".fc[0]\" f 3 0 1 2 fc 2 0 1;\n"), "Invalid vertex color."},
	    {"colour indexes before a face", Mesh("m", "\tsetAttr -s 1 \".fc[0]\" fc 3 0 1 2;\n"),
	     "vertex color face index -1 outside count 1."},
	    {"an edge index past the edges",
	     Mesh("m", "\tsetAttr -s 3 \".vt[0:2]\" 0 0 0 1 0 0 0 1 0;\n\tsetAttr -s 3 \".ed[0:2]\" 0 1 0 1 2 0 2 0 0;\n"
	               "\tsetAttr -s 1 \".fc[0]\" f 3 0 1 -4;\n"),
	     "Face edge index out of range."},
	    {"faces without edges", Mesh("m", "\tsetAttr -s 1 \".fc[0]\" f 3 0 1 2;\n"), "Face edge index out of range."},
	    {"an edge to a vertex past the vertices",
	     Mesh("m", "\tsetAttr -s 3 \".vt[0:2]\" 0 0 0 1 0 0 0 1 0;\n\tsetAttr -s 3 \".ed[0:2]\" 0 1 0 1 3 0 2 0 0;\n"
	               "\tsetAttr -s 1 \".fc[0]\" f 3 0 -2 2;\n"),
	     "Face vertex index out of range."},
	    {"an edge end of 1e30",
	     Mesh("m", "\tsetAttr -s 3 \".vt[0:2]\" 0 0 0 1 0 0 0 1 0;\n\tsetAttr -s 3 \".ed[0:2]\" 1e30 1 0 1 2 0 2 0 0;\n"
	               "\tsetAttr -s 1 \".fc[0]\" f 3 0 1 2;\n"),
	     "Face vertex index out of range."},
	    {"fewer normals than corners",
	     Mesh("m", "\tsetAttr -s 2 \".n[0:1]\" 0 0 1 0 0 1;\n" + TRIANGLE_BODY), "Invalid Normals Index."},
	    {"more vertex transforms than slots", Mesh("m", "\tsetAttr -s 1 \".pt[0:1]\" -type \"float3\" 0 0 0 0 0 0;\n"),
	     "Too many vertex transforms."},
	    {"a vertex transform past the vertices", Mesh("m", "\tsetAttr -s 5 \".pt[4]\" 1 1 1;\n" + TRIANGLE_BODY),
	     "Vertex transform index out of range."},
	    {"a transform without its type", "createNode transform -n \"t\";\n\tsetAttr \".t\" 1 2 3;\n", "Invalid Vec3"},
	    {"a connection without an attribute", "connectAttr \"a\" \"b.c\";\n", "Invalid Connect Attribute."},
	    {"a list cut short", Mesh("m", "\tsetAttr -s 3 \".vt[0:2]\" 0 0 0 1 0"), "Unexpected end of file, expected a number."},
	    {"a word among the values", Mesh("m", "\tsetAttr -s 3 \".vt[0:2]\" 0 0 zero"),
	     "Expected a number, found 'zero' on line 2."},
	};
	// The range rule itself first: a range it lets through is written element by element.
	const struct {
		// A range fits when first is not negative, first is not above last, and last is below
		// count. For the row from 0 to 2147483647 the length, last - first + 1, does not fit an
		// int, so a rule that computed the length first would go wrong there.
		int first, last, count;
		bool fits;
	} ranges[] = {{0, 7, 8, true}, {7, 7, 8, true}, {0, 8, 8, false}, {8, 8, 8, false}, {0, 0, 0, false},
	              {3, 2, 8, false}, {-1, 2, 8, false}, {0, 2147483647, 2147483647, false}};
	for (const auto &r : ranges) {
		ASSERT_EQ(MA_HeaderRangeFits(r.first, r.last, r.count), r.fits) << r.first << ":" << r.last << " of " << r.count;
	}
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(ParseError(c.text), PREFIX + c.message);

		// Warnings of the case before would otherwise be counted again below.
		Common().Clear();
		fs.AddFile(FILE_NAME, c.text, 1);
		// A plain static model, since this half is about the public loading route and not the
		// LoadMA call that the fixture makes.
		kaRenderModelStatic model;
		model.InitFromFile(FILE_NAME);
		EXPECT_TRUE(model.IsDefaultModel());
		int readerWarnings = 0;
		for (const std::string &w : Common().warnings) {
			// Other warnings may come with a failed load; the count covers those that carry the
			// reader's own name.
			readerWarnings += w.find("Maya Loader") != std::string::npos ? 1 : 0;
		}
		EXPECT_EQ(readerWarnings, 1) << Common().WarningLines();
		EXPECT_TRUE(Common().Warned(PREFIX + c.message)) << Common().WarningLines();
	}
}

TEST_F(ModelMaTest, LoadRules) {
	// A missing file is no model and no reader warning; a file without a mesh converts to nothing.
	Common().Clear();
	// This name is not added to the file system, so the load fails before there is any text to
	// read.
	MaModel missing;
	missing.InitEmpty("models/missing.ma");
	EXPECT_FALSE(missing.LoadMA("models/missing.ma"));
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	EXPECT_EQ(MA_Load("models/missing.ma"), nullptr);
	// Freeing null must be harmless, since MA_Load returns null for a missing file.
	MA_Free(nullptr);

	MaModel empty;
	// Without a parsed model the conversion returns false, while the scene without a mesh below
	// returns true with no surfaces. Callers can tell the two apart.
	EXPECT_FALSE(empty.ConvertMAToModelSurfaces(nullptr));
	EXPECT_EQ(Load(empty, "//Maya ASCII 2008 scene\ncreateNode transform -n \"t\";\nselect -ne :time1;\n"), "");
	EXPECT_TRUE(loaded);
	EXPECT_EQ(empty.NumSurfaces(), 0);

	MaModel model;
	ASSERT_EQ(Load(model, Mesh("m", TRIANGLE_BODY)), "");
	EXPECT_EQ(model.Timestamp(), 1234);
	ASSERT_EQ(model.NumSurfaces(), 1);
	// The mesh is connected to no shading group, so it gets the default material.
	EXPECT_EQ(model.Surface(0)->shader, &defaultMaterial);
	const srfTriangles_s *tri = model.Surface(0)->geometry;
	ASSERT_EQ(tri->numVerts, 3);
	// (x, y, z) of Maya is (x, -z, y); the winding turns over.
	EXPECT_EQ(tri->verts[tri->indexes[0]].xyz, kaVec3(0, 0, 0));
	// The second index is now Maya's vertex 2: (0, 1, 0) becomes (0, 0, 1). Without the turned
	// winding it would be vertex 1, which the next line expects last.
	EXPECT_EQ(tri->verts[tri->indexes[1]].xyz, kaVec3(0, 0, 1));
	EXPECT_EQ(tri->verts[tri->indexes[2]].xyz, kaVec3(1, 0, 0));
	// The text lists no normals. The pillar at the end, which has its own, expects this flag to be
	// clear.
	EXPECT_TRUE(tri->smoothNormals);
}

// The edges' first vertices are 0 and 1 for the first two corners. A reader that dropped the sign
// of -3 but found edge 2 would take its first vertex, 3, which is in the mesh to make that mistake
// visible.
TEST_F(ModelMaTest, FaceCornersFollowTheirEdges) {
	// Edge -3 is edge 2 backwards: the corner takes edge 2's second vertex.
	const std::string body = "\tsetAttr -s 4 \".vt[0:3]\" 0 0 0  1 0 0  0 1 0  5 5 5;\n"
	                         "\tsetAttr -s 3 \".ed[0:2]\" 0 1 0  1 2 0  3 2 0;\n"
	                         "\tsetAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 0 1 -3;\n";
	maModel_s *ma = MA_Parse(Mesh("m", body).c_str(), FILE_NAME);
	ASSERT_NE(ma, nullptr);
	const maTriFace_t &face = ma->objects[0]->mesh.faces[0];
	// Stored after the winding turned: corners 0, 2, 1.
	EXPECT_EQ(face.vertexIndexes[0], 0);
	EXPECT_EQ(face.vertexIndexes[2], 1);
	EXPECT_EQ(face.vertexIndexes[1], 2);
	MA_Free(ma);
}

// The order of the steps shows in the results. Scaling first gives Maya (2, 0, 0) and then (3, 2,
// 3), here (3, -3, 2); translating first would give 4 for x. In the last case, turning before the
// child's move would end at (1, 1, 0) instead of (0, 2, 0). The pivot case keeps .rp from being
// matched as .r, which would turn the vertex to (0, 1, 0).
TEST_F(ModelMaTest, TransformsApplyChildFirst) {
	struct Case {
		const char *what;
		std::string text;
		kaVec3 expected; // where Maya's (1, 0, 0) ends
	} cases[] = {
	    // Maya's (1, 0, 0) is (1, 0, 0) here; a turn of 90 about Maya's y is one about z here.
	    {"rotate (0, 90, 0)", "createNode transform -n \"t\";\n\tsetAttr \".r\" -type \"double3\" 0 90 0;\n",
	     kaVec3(0, 1, 0)},
	    {"scale then translate", "createNode transform -n \"t\";\n\tsetAttr \".t\" -type \"double3\" 1 2 3;\n"
	                             "\tsetAttr \".s\" -type \"double3\" 2 1 1;\n",
	     kaVec3(3, -3, 2)},
	    {"a pivot is not the rotation", "createNode transform -n \"t\";\n\tsetAttr \".rp\" -type \"double3\" 0 90 0;\n",
	     kaVec3(1, 0, 0)},
	    // The child moves the vertex by Maya's (1, 0, 0) to (2, 0, 0); then the parent turns it.
	    {"a child before its parent", "createNode transform -n \"p\";\n\tsetAttr \".r\" -type \"double3\" 0 90 0;\n"
	                                  "createNode transform -n \"t\" -p \"p\";\n\tsetAttr \".t\" -type \"double3\" 1 0 0;\n",
	     kaVec3(0, 2, 0)},
	};
	// Vertices without faces are enough, because the reader itself applies the transforms, before
	// any conversion to surfaces.
	const std::string body = "\tsetAttr -s 3 \".vt[0:2]\" 1 0 0  1 0 0  1 0 0;\n";
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// The mesh hangs under t, which in the last case hangs under p in turn.
		maModel_s *ma = MA_Parse((c.text + Mesh("m", body, "t")).c_str(), FILE_NAME);
		ASSERT_NE(ma, nullptr);
		const kaVec3 &v = ma->objects[0]->mesh.vertices[0];
		// The sine and cosine of 90 degrees are not exact in floating point, so the comparison
		// needs a tolerance.
		EXPECT_NEAR(v.x, c.expected.x, 1e-5);
		EXPECT_NEAR(v.y, c.expected.y, 1e-5);
		EXPECT_NEAR(v.z, c.expected.z, 1e-5);
		MA_Free(ma);
	}
}

TEST_F(ModelMaTest, MaterialsAndMerging) {
	// Meshes a and b share the plain image, c and d the discrete one, and e has no shading group.
	// Each pair goes through one group, with the second mesh connected by hand after Chain.
	const std::string text = Mesh("a", TRIANGLE_BODY) + Mesh("b", TRIANGLE_BODY) + Mesh("c", TRIANGLE_BODY) +
	                         Mesh("d", TRIANGLE_BODY) + Mesh("e", TRIANGLE_BODY) +
	                         Chain("a", "sg1", "C:/game/base/textures/plain.tga") +
	                         Chain("c", "sg3", "C:/game/base/textures/discrete.tga") +
	                         "connectAttr \"b.iog\" \"sg1.dsm\" -na;\nconnectAttr \"d.iog\" \"sg3.dsm\" -na;\n";
	for (const bool merge : {true, false}) {
		SCOPED_TRACE(merge);
		MaModel model;
		ASSERT_EQ(Load(model, text, merge), "");
		std::vector<std::string> names;
		for (int i = 0; i < model.NumSurfaces(); i++) {
			// Ids must follow the position in the surface list, also after merging has made the
			// list shorter.
			EXPECT_EQ(model.Surface(i)->id, i);
			names.push_back(model.Surface(i)->shader->GetName());
		}
		// Ordinary materials merge; discrete ones and the default material of "e" follow their
		// own rules.
		const std::vector<std::string> expected =
		    merge ? std::vector<std::string>{"textures/plain", "textures/discrete", "textures/discrete", "_default"}
		          : std::vector<std::string>{"textures/plain", "textures/plain", "textures/discrete",
		                                     "textures/discrete", "_default"};
		// The names also show how an image path becomes a material name:
		// C:/game/base/textures/plain.tga loses everything up to and including base/ and its
		// extension.
		EXPECT_EQ(names, expected);
		if (merge) {
			// Three vertices from a and three from b. The two triangles lie in the same place, yet
			// merging keeps the vertices of both.
			EXPECT_EQ(model.Surface(0)->geometry->numVerts, 6);
		}
	}
}

TEST_F(ModelMaTest, CornerColours) {
	// Face 0 has colours; face 1 has none, face 2 names colours past the list and below it.
	const std::string body = "\tsetAttr -s 3 \".vt[0:2]\" 0 0 0  1 0 0  0 1 0;\n"
	                         "\tsetAttr -s 3 \".ed[0:2]\" 0 1 0  1 2 0  2 0 0;\n"
	                         "\tsetAttr -s 2 \".clr[0:1]\" 1 0 0 1  0 0.5 1e39 1;\n"
	                         "\tsetAttr -s 3 \".fc[0:2]\" -type \"polyFaces\" f 3 0 1 2 fc 3 0 1 1 f 3 0 1 2"
	                         " f 3 0 1 2 fc 3 2 -999 7;\n";
	MaModel model;
	ASSERT_EQ(Load(model, Mesh("m", body), true, true), "");
	const srfTriangles_s *tri = model.Surface(0)->geometry;
	// Three faces of three corners: the faces share all their positions, and none may be dropped,
	// or the corner numbers below would point at other faces.
	ASSERT_EQ(tri->numIndexes, 9);
	// Corners are counted in index order, after the winding has turned. Face 0 gives its second
	// and third corners the same colour 1, so the expectation for corner 1 holds either way.
	auto colour = [&](int corner) {
		const kaDrawVert &v = tri->verts[tri->indexes[corner]];
		return std::vector<int>{v.color[0], v.color[1], v.color[2], v.color[3]};
	};
	EXPECT_EQ(colour(0), (std::vector<int>{255, 0, 0, 255}));
	// The half channel shows that the scaling cuts off: 0.5 * 255 is 127.5 and becomes 127.
	EXPECT_EQ(colour(1), (std::vector<int>{0, 127, 0, 255})); // past the float range is 0
	// Corners 3 to 5 belong to the face without colours and 6 to 8 to the one with bad indexes.
	// With two colours in the list, 2 is the first index past it. Both faces fall back to opaque
	// white instead of failing the load.
	for (int corner = 3; corner < 9; corner++) {
		EXPECT_EQ(colour(corner), (std::vector<int>{255, 255, 255, 255})) << corner;
	}
}

// Face 1 is edges 3, 4 and -2. Edge 3 starts at vertex 1, edge 4 at vertex 3, and -2 is edge 1
// backwards, which gives vertex 2. Both faces thus use edge 1, the one edge whose flag is 1.
TEST_F(ModelMaTest, SharedCornersTakeTheEarlierFacesNormal) {
	// Two faces over a smooth edge 1-2: face 1's corners on it take face 0's normals; its third
	// corner takes the next normal in the list.
	const std::string body = "\tsetAttr -s 4 \".vt[0:3]\" 0 0 0  1 0 0  0 1 0  1 1 0;\n"
	                         "\tsetAttr -s 5 \".ed[0:4]\" 0 1 0  1 2 1  2 0 0  1 3 0  3 2 0;\n"
	                         "\tsetAttr -s 6 \".n[0:5]\" 1 0 0  0 1 0  0 0 1  0 0 -1  -1 0 0  0 -1 0;\n"
	                         "\tsetAttr -s 2 \".fc[0:1]\" -type \"polyFaces\" f 3 0 1 2 f 3 3 4 -2;\n";
	maModel_s *ma = MA_Parse(Mesh("m", body).c_str(), FILE_NAME);
	ASSERT_NE(ma, nullptr);
	const maMesh_t &mesh = ma->objects[0]->mesh;
	// Face 0: vertex 0 is on no smooth edge and takes normal 0; vertices 1 and 2 are shared but
	// have no earlier face, so they take normals 1 and 2. Stored with corners 1 and 2 swapped.
	EXPECT_EQ(mesh.faces[0].normals[0], kaVec3(1, 0, 0));
	EXPECT_EQ(mesh.faces[0].normals[2], kaVec3(0, 0, 1));  // Maya (0, 1, 0)
	EXPECT_EQ(mesh.faces[0].normals[1], kaVec3(0, -1, 0)); // Maya (0, 0, 1)
	// Face 1 is 1, 3, 2: vertex 1 and 2 shared with face 0, vertex 3 takes normal 3.
	EXPECT_EQ(mesh.faces[1].vertexIndexes[0], 1);
	// The same vertex sits at different corners of the two faces: vertex 1 is stored as corner 0
	// here and as corner 2 in face 0.
	EXPECT_EQ(mesh.faces[1].normals[0], mesh.faces[0].normals[2]);
	EXPECT_EQ(mesh.faces[1].normals[2], kaVec3(0, 1, 0)); // Maya (0, 0, -1)
	EXPECT_EQ(mesh.faces[1].normals[1], mesh.faces[0].normals[1]);
	// Face 0 takes three normals and face 1 one, so two of the six stay unread. A corner that
	// reuses a normal must not move the cursor, or later corners would get the wrong entries.
	EXPECT_EQ(mesh.normalCursor, 4);
	MA_Free(ma);
}

// Three slots are declared and one is filled, for vertex 1. Its offset is added in Maya's axes:
// (1, 0, 0) + (0, 0, 2) is (1, 0, 2), here (1, -2, 0). The two empty slots must not be applied,
// and the cursor tells how many were read.
TEST_F(ModelMaTest, OnlyTheVertexTransformsReadMoveVertices) {
	const std::string body = "\tsetAttr -s 3 \".vt[0:2]\" 0 0 0  1 0 0  0 1 0;\n"
	                         "\tsetAttr -s 3 \".pt[1]\" -type \"float3\" 0 0 2;\n";
	maModel_s *ma = MA_Parse(Mesh("m", body).c_str(), FILE_NAME);
	ASSERT_NE(ma, nullptr);
	const maMesh_t &mesh = ma->objects[0]->mesh;
	EXPECT_EQ(mesh.vertexTransformCursor, 1);
	EXPECT_EQ(mesh.vertices[0], kaVec3(0, 0, 0));
	EXPECT_EQ(mesh.vertices[1], kaVec3(1, -2, 0));
	EXPECT_EQ(mesh.vertices[2], kaVec3(0, 0, 1));
	MA_Free(ma);
}

// These texts are odd or extreme but break no rule, so each must load without an error and in
// bounded time and stack.
TEST_F(ModelMaTest, HostileStructuresLoad) {
	struct Case {
		const char *what;
		std::string text;
		// Surfaces after merging, which Load leaves on by default: where a text has two meshes
		// with the same material, they end up as one.
		int surfaces;
	} cases[] = {
	    {"a transform chain 10,000 deep", [] {
		     std::string s = "createNode transform -n \"t0\";\n\tsetAttr \".t\" -type \"double3\" 0 0 0.001;\n";
		     // Each transform names the one before as its parent, so mesh m has 10,000 ancestors
		     // and mesh n joins the chain about halfway. A walk that called itself once per parent
		     // would need stack in proportion to the depth.
		     for (int i = 1; i < 10000; i++) {
			     s += "createNode transform -n \"t" + std::to_string(i) + "\" -p \"t" + std::to_string(i - 1) +
			          "\";\n\tsetAttr \".t\" -type \"double3\" 0 0 0.001;\n";
		     }
		     return s + Mesh("m", TRIANGLE_BODY, "t9999") + Mesh("n", TRIANGLE_BODY, "t5000");
	     }(),
	     1},
	    {"a shading chain 10,000 deep", [] {
		     std::string s = Mesh("m", TRIANGLE_BODY) + Mesh("n", TRIANGLE_BODY) +
		                     "createNode file -n \"f\";\n\tsetAttr \".ftn\" -type \"string\" \"/x/base/textures/deep.tga\";\n";
		     // All the nodes are created before the first connection names them.
		     for (int i = 0; i < 10000; i++) {
			     s += "createNode lambert -n \"s" + std::to_string(i) + "\";\n";
		     }
		     for (int i = 1; i < 10000; i++) {
			     // Each node feeds the one before it, so the search for the image runs from s0 up
			     // to s9999, where the file node is connected. Mesh n enters at s5000 and must
			     // arrive at the same image, or the two meshes would not merge into one surface.
			     s += "connectAttr \"s" + std::to_string(i) + ".oc\" \"s" + std::to_string(i - 1) + ".ss\";\n";
		     }
		     return s + "connectAttr \"f.oc\" \"s9999.c\";\nconnectAttr \"m.iog\" \"s0.dsm\";\nconnectAttr \"n.iog\" \"s5000.dsm\";\n";
	     }(),
	     1},
	    {"shading nodes that feed each other", Mesh("m", TRIANGLE_BODY) + "createNode lambert -n \"a\";\ncreateNode blinn -n \"b\";\n"
	                                           "connectAttr \"a.oc\" \"b.c\";\nconnectAttr \"b.oc\" \"a.c\";\n"
	                                           "connectAttr \"m.iog\" \"a.dsm\";\n",
	     1},
	    {"names met again", "createNode transform -n \"t\";\ncreateNode transform -n \"t\" -p \"t\";\n"
	                        "createNode lambert -n \"s\";\ncreateNode lambert -n \"s\";\ncreateNode file -n \"f\";\n"
	                        "\tsetAttr \".ftn\" -type \"string\" \"a\";\n\tsetAttr \".ftn\" -type \"string\" \"b\";\n" +
	                            Mesh("m", TRIANGLE_BODY, "t") + Mesh("m", TRIANGLE_BODY, "t"),
	     1},
	    {"a declared size larger than the entries", Mesh("m", "\tsetAttr -s 40 \".vt[0:2]\" 0 0 0  1 0 0  0 1 0;\n"
	                                                     "\tsetAttr -s 3 \".ed[0:2]\" 0 1 0  1 2 0  2 0 0;\n"
	                                                     "\tsetAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 0 1 2;\n"
	                                                     "                                                         "),
	     1},
	    {"attributes and nodes the reader does not know", "createNode camera -n \"c\";\n\tsetAttr \".fl\" 35;\nselect -ne :time1;\n"
	                                                      "setAttr \".vt[0]\" 1 2 3;\n" + Mesh("m", TRIANGLE_BODY + "\tsetAttr \".cd\" 1;\n"),
	     1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		MaModel model;
		ASSERT_EQ(Load(model, c.text), "");
		EXPECT_TRUE(loaded);
		EXPECT_EQ(model.NumSurfaces(), c.surfaces);
	}
}

// The list holds one coordinate and the face's last corner asks for index 1. The reader accepts
// this, and the conversion is the step that refuses it.
TEST_F(ModelMaTest, ConversionIndexErrorsAreRecoverable) {
	// A texture index past the coordinates is the conversion's error; the model is left the cube.
	const std::string body = "\tsetAttr -s 1 \".uvst[0].uvsp[0]\" -type \"float2\" 0.5 0.5;\n"
	                         "\tsetAttr -s 3 \".vt[0:2]\" 0 0 0  1 0 0  0 1 0;\n"
	                         "\tsetAttr -s 3 \".ed[0:2]\" 0 1 0  1 2 0  2 0 0;\n"
	                         "\tsetAttr -s 1 \".fc[0]\" f 3 0 1 2 mu 0 3 0 0 1;\n";
	MaModel model;
	// The message has no PREFIX, which shows that the error came from the conversion and not from
	// the reader.
	EXPECT_EQ(Load(model, Mesh("m", body)), "ConvertMAToModelSurfaces: bad tex coord index in MA file models/test.ma");
	EXPECT_TRUE(model.IsDefaultModel());
}

// ---- the independent reader ----

class ModelMaOracleTest : public ModelMaTest {
protected:
	// Runs the script once for all tests of the suite, because generating the files for each test
	// would repeat the same work.
	static void SetUpTestSuite() {
		dir = new ScopedTempDir("ma-oracle");
		const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/ma_reader.py",
		                                      {"batch", dir->Path(), "200", "145"});
		ASSERT_EQ(r.status, 0) << r.out;
	}
	static void TearDownTestSuite() {
		delete dir;
		// Cleared so that the pointer does not outlive the directory object.
		dir = nullptr;
	}
	static std::string FilePath(int i, const char *extension) {
		return OracleBatchFile(*dir, i, extension);
	}
	// Owned by the suite: created before its first test and deleted after its last. It is static
	// because each test runs on a fixture object of its own.
	static ScopedTempDir *dir;
};

ScopedTempDir *ModelMaOracleTest::dir = nullptr;

TEST_F(ModelMaOracleTest, ConversionEqualsTheIndependentReader) {
	// Counts of what the expected surfaces contain. Without them the comparison could pass on
	// files that have no smooth, split, merged or textured surface at all.
	int smoothSeen = 0, splitSeen = 0, mergedSeen = 0, materialSeen = 0;
	for (int i = 0; i < 200; i++) {
		SCOPED_TRACE(FilePath(i, "ma"));
		const std::string text = ReadFileBytes(FilePath(i, "ma"));
		const std::vector<std::vector<velmorTest::Surface>> expected = velmorTest::ReadExpected(FilePath(i, "expect"));
		// One list of surfaces for each pair of merge and fast.
		ASSERT_EQ(expected.size(), 4u);
		// Follows the order of the two loops: 0 is neither, 1 is fast, 2 is merge, and 3 is both.
		// The expected lists are taken in this order, so swapping the loops would compare the
		// wrong settings.
		int setting = 0;
		for (const bool merge : {false, true}) {
			for (const bool fast : {false, true}) {
				SCOPED_TRACE(testing::Message() << "merge " << merge << " fast " << fast);
				MaModel model;
				ASSERT_EQ(Load(model, text, merge, fast), "");
				ASSERT_TRUE(loaded);
				velmorTest::ExpectSameSurfaces(model, expected[setting], 1e-5);
				if (HasFailure()) {
					// Stops at the first difference, since one fault would likely repeat through
					// the rest of the 800 comparisons.
					return;
				}
				for (const velmorTest::Surface &s : expected[setting]) {
					smoothSeen += s.smooth;
					splitSeen += s.smooth == 0 ? 1 : 0;
					materialSeen += s.material != "_default" ? 1 : 0;
				}
				// List 0 is the one without merging, so a shorter list under merge means that
				// surfaces were really joined.
				if (merge && expected[0].size() > expected[setting].size()) {
					mergedSeen++;
				}
				setting++;
			}
		}
	}
	// The generated files reach every path the comparison claims.
	EXPECT_GT(smoothSeen, 0);
	EXPECT_GT(splitSeen, 0);
	EXPECT_GT(mergedSeen, 0);
	EXPECT_GT(materialSeen, 0);
}

TEST_F(ModelMaOracleTest, TheDemoPillarEqualsTheIndependentReader) {
	const std::string path = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/models/demo/pillar.ma";
	const std::string text = ReadFileBytes(path);
	// Stops here if nothing was read, before an empty text could be taken for a scene without
	// meshes.
	ASSERT_FALSE(text.empty());
	for (const bool merge : {false, true}) {
		for (const bool fast : {false, true}) {
			SCOPED_TRACE(testing::Message() << "merge " << merge << " fast " << fast);
			// Goes into the suite's temporary directory and is written anew for each of the four
			// settings.
			const std::string expect = dir->Path() + "/pillar.expect";
			// This mode prints the result for a single pair of settings, where the batch mode
			// wrote four lists per file.
			const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/ma_reader.py",
			                                      {"convert", path, merge ? "1" : "0", fast ? "1" : "0"});
			ASSERT_EQ(r.status, 0);
			// The stream is a temporary that closes at the end of this statement, so the text is
			// on disk before ReadExpected opens the file.
			std::ofstream(expect) << r.out;
			const std::vector<std::vector<velmorTest::Surface>> expected = velmorTest::ReadExpected(expect);
			ASSERT_EQ(expected.size(), 1u);
			MaModel model;
			ASSERT_EQ(Load(model, text, merge, fast), "");
			velmorTest::ExpectSameSurfaces(model, expected[0], 1e-5);
			// One mesh: twelve triangles, every corner its own normal, colour or texture corner.
			ASSERT_EQ(model.NumSurfaces(), 1);
			// Twelve triangles of three indexes each, the same under all four settings.
			EXPECT_EQ(model.Surface(0)->geometry->numIndexes, 36);
			EXPECT_FALSE(model.Surface(0)->geometry->smoothNormals);
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
