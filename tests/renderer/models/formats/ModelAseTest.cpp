// The ASE reader and its conversion: the format's edge cases as one table, hostile files, the
// conversion against the independent reader ase_reader.py on generated files, and the triangles
// against assimp's reading of the same files.

#include <cmath>
#include <cstring>
#include <fstream>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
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
#include "renderer/models/formats/Model_ase.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"
#include "support/OracleBatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "renderer/models/formats/ExpectedSurfaces.h"
#include "renderer/models/formats/FormatModelFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using AseDecls = velmorTest::FlaggedMaterialDecls;

using AseModel = velmorTest::FastLoadModel;

// When LoadASE throws, its result is not assigned, so loaded stays false beside a filled error.
struct AseResult {
	bool loaded = false;
	std::string error; // the recoverable error raised, empty when none
};

// The base fixture supplies the fake files, the materials flagged by their names and the default
// material; the helpers here add loading from a string. Texts are written in the tests themselves,
// so a test shows its whole input.
class ModelAseTest : public velmorTest::FormatModelFixture<AseDecls> {
protected:
	// Loads text as "models/test.ase" into model, before the model's finishing step.
	AseResult Load(AseModel &model, const std::string &text, bool merge = true, bool fast = false) {
		// Tests may change this setting freely, because the fixture's TearDown puts the saved
		// value back.
		r_mergeModelSurfaces.SetBool(merge);
		// The last argument is the file's timestamp, which LoadRules expects the model to report
		// after a load.
		fs.AddFile("models/test.ase", text, 1234);
		model.InitEmpty("models/test.ase");
		model.SetFastLoad(fast);
		AseResult result;
		try {
			// Errors raised by the parser and by the conversion both surface here as kaException;
			// other exception types pass through and fail the test.
			result.loaded = model.LoadASE("models/test.ase");
		} catch (const kaException &e) {
			result.error = e.GetError();
		}
		return result;
	}
	// For tests that check the message alone; the model is dropped on return.
	std::string Error(const std::string &text) {
		AseModel model;
		return Load(model, text).error;
	}

};

// One object: its vertexes, faces (file corners a b c), optional texture channel and extra mesh text.
std::string Object(const std::vector<std::array<float, 3>> &verts, const std::vector<std::array<int, 3>> &faces,
                   const std::string &extra = "", int materialRef = 0, const std::string &beforeMesh = "") {
	// The declared counts are the sizes of the two lists, but the face corners are written
	// unchecked, so a test can name a vertex that does not exist. The text in extra lands inside
	// the mesh block after the face list, and beforeMesh lands in the object ahead of the mesh,
	// where a node transform belongs.
	std::ostringstream s;
	s << "*GEOMOBJECT {\n *NODE_NAME \"o\"\n" << beforeMesh << " *MESH {\n  *MESH_NUMVERTEX " << verts.size()
	  << "\n  *MESH_NUMFACES " << faces.size() << "\n  *MESH_VERTEX_LIST {\n";
	for (size_t i = 0; i < verts.size(); i++) {
		s << "   *MESH_VERTEX " << i << " " << verts[i][0] << " " << verts[i][1] << " " << verts[i][2] << "\n";
	}
	s << "  }\n  *MESH_FACE_LIST {\n";
	for (size_t i = 0; i < faces.size(); i++) {
		s << "   *MESH_FACE " << i << ": A: " << faces[i][0] << " B: " << faces[i][1] << " C: " << faces[i][2]
		  << " AB: 1 BC: 1 CA: 1 *MESH_SMOOTHING 1 *MESH_MTLID 0\n";
	}
	s << "  }\n" << extra << " }\n *MATERIAL_REF " << materialRef << "\n}\n";
	return s.str();
}

// Each bitmap becomes one material, numbered from 0 in list order, which is the number Object
// writes as its material reference. With the fixture's declarations, "//x/base/models/a.tga" ends
// up as the material "models/a".
std::string Materials(const std::vector<std::string> &bitmaps) {
	std::ostringstream s;
	s << "*MATERIAL_LIST {\n *MATERIAL_COUNT " << bitmaps.size() << "\n";
	for (size_t i = 0; i < bitmaps.size(); i++) {
		s << " *MATERIAL " << i << " {\n  *MAP_DIFFUSE {\n   *BITMAP \"" << bitmaps[i] << "\"\n  }\n }\n";
	}
	s << "}\n";
	return s.str();
}

// The z = 0 triangle has three different corners, so a swapped winding shows up in the stored
// vertexes.
const std::vector<std::array<float, 3>> TRIANGLE = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
const std::vector<std::array<int, 3>> ONE_FACE = {{0, 1, 2}};

TEST_F(ModelAseTest, EdgeCases) {
	// One more letter makes 1023 characters. The rows below pin the limit: 1022 followed by a
	// space is accepted, 1023 is accepted when the text ends there, and 1023 followed by a space
	// is refused.
	const std::string padding(1022, 'x');
	struct Case {
		const char *what;
		std::string text;
		std::string error;    // expected error prefix, empty for a load
		std::string printed;  // a text the load must print (warnings included)
		// A count of 0 is a real expectation (a file with materials but no objects), hence -1 for
		// "not checked".
		int surfaces;         // -1: not checked
	} cases[] = {
	    {"a byte 0x80-0xFF splits a word", "*GEOM\xC0OBJECT {\n}\n", "", "Unknown token '*GEOM'", -1},
	    {"1022 characters then a space", "*COMMENT x\n" + padding + " \n", "", "", -1},
	    {"1023 characters at the end", padding + "y", "", "Unknown token '" + padding + "y'", -1},
	    {"1023 characters then a space", padding + "y ", "ASE token exceeds 1023 characters", "", -1},
	    {"'}' at depth 0", "*MATERIAL_LIST }\n", "Unexpected '}'", "", -1},
	    {"text ending inside a block", Materials({"//x/base/models/a.tga"}).substr(0, 40), "", "", -1},
	    {"a face list with 0 faces declared",
	     "*GEOMOBJECT { *MESH { *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 0 C: 0 AB: 1\n} } }",
	     "MESH_FACE_LIST face index out of range: 0 of 0", "", -1},
	    {"no geometry object", Materials({"//x/base/models/a.tga"}), "", "", 0},
	    {"a bitmap under no game folder", Materials({"/elsewhere/a.tga"}) + Object(TRIANGLE, ONE_FACE), "",
	     "kaFileSystem::OSPathToRelativePath failed on /elsewhere/a.tga", 1},
	    {"a negative face count", "*GEOMOBJECT { *MESH { *MESH_NUMFACES -1 } }", "*MESH_NUMFACES is negative: -1", "", -1},
	    {"unequal texture face count", "*GEOMOBJECT { *MESH { *MESH_NUMFACES 2 *MESH_NUMTVFACES 3 } }",
	     "MESH_NUMTVFACES != MESH_NUMFACES", "", -1},
	    {"unequal colour face count", "*GEOMOBJECT { *MESH { *MESH_NUMFACES 2 *MESH_NUMCVFACES 1 } }",
	     "MESH_NUMCVFACES != MESH_NUMFACES", "", -1},
	    {"a normal for the wrong face",
	     Object(TRIANGLE, {{0, 1, 2}, {0, 2, 1}}, "  *MESH_NORMALS {\n   *MESH_FACENORMAL 1 0 0 1\n  }\n"),
	     "MESH_NORMALS face index != currentFace", "", -1},
	    {"a vertex normal not on the face",
	     Object({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, ONE_FACE,
	            "  *MESH_NORMALS {\n   *MESH_FACENORMAL 0 0 0 1\n   *MESH_VERTEXNORMAL 3 0 0 1\n  }\n"),
	     "MESH_NORMALS vertex index doesn't match face", "", -1},
	    {"a face vertex index equal to the vertex count", Object(TRIANGLE, {{0, 1, 3}}),
	     "ConvertASEToModelSurfaces: bad vertex index in ASE file models/test.ase", "", -1},
	    {"a texture index past the texture vertexes",
	     Object(TRIANGLE, ONE_FACE,
	            "  *MESH_NUMTVERTEX 2\n  *MESH_NUMTVFACES 1\n  *MESH_TVERTLIST {\n   *MESH_TVERT 0 0 0 0\n"
	            "   *MESH_TVERT 1 0 0 0\n  }\n  *MESH_TFACELIST {\n   *MESH_TFACE 0 0 1 1\n  }\n  *MESH_NUMTVERTEX 1\n"),
	     "ConvertASEToModelSurfaces: bad tex coord index in ASE file models/test.ase", "", -1},
	    {"an unknown top-level token", "*FOO { *BAR 1 }\n", "",
	     "Unknown token '*FOO'\nUnknown token '{'\nUnknown token '*BAR'\nUnknown token '1'\nUnknown token '}'\n", -1},
	    {"a tface before the face list", "*GEOMOBJECT { *MESH { *MESH_TFACELIST { } } }",
	     "*MESH_TFACELIST before *MESH_FACE_LIST", "", -1},
	    {"an unknown token in a vertex list", "*GEOMOBJECT { *MESH { *MESH_VERTEX_LIST { *FOO } } }",
	     "Unknown token '*FOO' while parsing MESH_VERTEX_LIST", "", -1},
	    {"an unknown token in an animation", "*GEOMOBJECT { *MESH_ANIMATION { *FOO } }",
	     "Unknown token '*FOO' while parsing MESH_ANIMATION", "", -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Without this, text printed by an earlier row could satisfy the search of a later one.
		Common().Clear();
		AseModel model;
		const AseResult r = Load(model, c.text);
		if (c.error.empty()) {
			EXPECT_EQ(r.error, "");
			EXPECT_TRUE(r.loaded);
		} else {
			// Just the start of the message is compared, so a row can leave out the tail. A
			// message shorter than the expected prefix fails too, as substr then returns the
			// shorter text.
			EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
		}
		if (!c.printed.empty()) {
			// A message may arrive as plain output or as a warning, so the two are searched as one
			// text.
			const std::string out = Common().Output() + Common().WarningLines();
			EXPECT_NE(out.find(c.printed), std::string::npos) << out;
		}
		if (c.surfaces >= 0) {
			EXPECT_EQ(model.NumSurfaces(), c.surfaces);
		}
	}
}

// The bitmap lies under no game folder, so its path turns into an empty name. The default material
// is named "_default" here; reading back "" therefore shows that the empty name was looked up as a
// declaration and not replaced by the default.
TEST_F(ModelAseTest, EmptyMaterialNameTakesTheDeclarationOfTheEmptyName) {
	AseModel model;
	ASSERT_EQ(Load(model, Materials({"/elsewhere/a.tga"}) + Object(TRIANGLE, ONE_FACE)).error, "");
	ASSERT_EQ(model.NumSurfaces(), 1);
	EXPECT_STREQ(model.Surface(0)->shader->GetName(), "");
}

TEST_F(ModelAseTest, NestedTextureChannelReplacesTheFirst) {
	// The two channels differ in both coordinates, so a mixture of them would show. The second
	// gives (0.5, 0.75), stored as (0.5, 1 - 0.75) = (0.5, 0.25); keeping the first would give
	// (0.25, 0.75).
	const std::string channel = "  *MESH_NUMTVERTEX 1\n  *MESH_TVERTLIST {\n   *MESH_TVERT 0 0.25 0.25 0\n  }\n"
	                            "  *MESH_NUMTVFACES 1\n  *MESH_TFACELIST {\n   *MESH_TFACE 0 0 0 0\n  }\n";
	const std::string second = "  *MESH_MAPPINGCHANNEL 2 {\n   *MESH_NUMTVERTEX 1\n   *MESH_TVERTLIST {\n"
	                           "    *MESH_TVERT 0 0.5 0.75 0\n   }\n   *MESH_NUMTVFACES 1\n   *MESH_TFACELIST {\n"
	                           "    *MESH_TFACE 0 0 0 0\n   }\n  }\n";
	AseModel model;
	ASSERT_EQ(Load(model, Object(TRIANGLE, ONE_FACE, channel + second)).error, "");
	const srfTriangles_s *tri = model.Surface(0)->geometry;
	ASSERT_EQ(tri->numVerts, 3);
	EXPECT_FLOAT_EQ(tri->verts[0].st.x, 0.5f);
	EXPECT_FLOAT_EQ(tri->verts[0].st.y, 0.25f);
}

TEST_F(ModelAseTest, NodeTransformBeforeTheMeshRotatesTheNormals) {
	// The rows turn x into y and y into -x. TM_ROW3 is filled with nines so that a translation
	// wrongly added to a normal would change the expected values.
	const std::string tm = " *NODE_TM {\n  *TM_ROW0 0 1 0\n  *TM_ROW1 -1 0 0\n  *TM_ROW2 0 0 1\n  *TM_ROW3 9 9 9\n }\n";
	const std::string normals = "  *MESH_NORMALS {\n   *MESH_FACENORMAL 0 0 0 1\n   *MESH_VERTEXNORMAL 0 2 0 0\n"
	                            "   *MESH_VERTEXNORMAL 1 0 1 0\n   *MESH_VERTEXNORMAL 2 0 0 1\n  }\n";
	AseModel model;
	ASSERT_EQ(Load(model, Object(TRIANGLE, ONE_FACE, normals, 0, tm)).error, "");
	const srfTriangles_s *tri = model.Surface(0)->geometry;
	ASSERT_EQ(tri->numVerts, 3);
	// The file brings its own normals, so the surface must not ask for derived ones.
	EXPECT_FALSE(tri->smoothNormals);
	// Corner 0 is vertex 0: (2, 0, 0) rotated by the rows is (0, 2, 0), then normalised.
	EXPECT_EQ(tri->verts[0].normal, kaVec3(0, 1, 0));
	// Vertex 1 has the normal (0, 1, 0), which picks out the second row, (-1, 0, 0).
	EXPECT_EQ(tri->verts[2].normal, kaVec3(-1, 0, 0)); // vertex 1 is stored in corner 2
	EXPECT_EQ(tri->verts[1].normal, kaVec3(0, 0, 1));
}

TEST_F(ModelAseTest, MergingJoinsObjectsOfOneMaterialInObjectOrder) {
	// Two objects use material 0 and two use material 1, whose name contains "discrete" and so
	// gets the subview sort from the fixture's declarations. The second object sits at (5, 5, 5)
	// to make its vertexes recognisable after a merge.
	const std::string text = Materials({"//x/base/models/a.tga", "//x/base/models/discrete.tga"}) +
	                         Object(TRIANGLE, ONE_FACE, "", 0) +
	                         Object({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, ONE_FACE, "", 0) +
	                         Object(TRIANGLE, ONE_FACE, "", 1) + Object(TRIANGLE, ONE_FACE, "", 1);
	for (const bool merge : {true, false}) {
		SCOPED_TRACE(merge);
		AseModel model;
		ASSERT_EQ(Load(model, text, merge).error, "");
		// Merging joins the first pair and leaves the discrete pair apart: 1 + 2 = 3 surfaces
		// instead of 4.
		ASSERT_EQ(model.NumSurfaces(), merge ? 3 : 4);
		const srfTriangles_s *tri = model.Surface(0)->geometry;
		EXPECT_STREQ(model.Surface(0)->shader->GetName(), "models/a");
		if (merge) {
			ASSERT_EQ(tri->numVerts, 6);
			EXPECT_EQ(tri->verts[0].xyz, kaVec3(0, 0, 0));
			// The second object's vertexes follow the three of the first, so its indexes are
			// shifted by 3 and its first index, 0, becomes 3.
			EXPECT_EQ(tri->verts[3].xyz, kaVec3(5, 5, 5));
			EXPECT_EQ(tri->indexes[3], 3);
			// Discrete materials never merge.
			EXPECT_STREQ(model.Surface(1)->shader->GetName(), "models/discrete");
			EXPECT_STREQ(model.Surface(2)->shader->GetName(), "models/discrete");
		}
		for (int i = 0; i < model.NumSurfaces(); i++) {
			// Ids follow the final surface order, with no gap where an object was merged away.
			EXPECT_EQ(model.Surface(i)->id, i);
		}
	}
}

TEST_F(ModelAseTest, MergedSurfaceStillAsksForNormals) {
	// Neither object lists normals, so each would ask for derived ones alone; the joined surface
	// has to keep that request.
	const std::string text = Materials({"//x/base/models/a.tga"}) + Object(TRIANGLE, ONE_FACE) + Object(TRIANGLE, ONE_FACE);
	AseModel model;
	ASSERT_EQ(Load(model, text).error, "");
	ASSERT_EQ(model.NumSurfaces(), 1);
	EXPECT_TRUE(model.Surface(0)->geometry->smoothNormals);
}

TEST_F(ModelAseTest, LoadRules) {
	// A file that cannot be read is no model; one without objects converts to nothing and loads.
	AseModel missing;
	// This path was not added to the fake file system.
	missing.InitEmpty("models/missing.ase");
	EXPECT_FALSE(missing.LoadASE("models/missing.ase"));
	// A null parse result is accepted and reported as nothing converted.
	EXPECT_FALSE(missing.ConvertASEToModelSurfaces(nullptr));

	// A text without objects still parses to a model that is not null, and the caller has to
	// release it with ASE_Free.
	aseModel_s *empty = ASE_Parse("*COMMENT nothing", false);
	ASSERT_NE(empty, nullptr);
	AseModel model;
	// A false result here does not make LoadASE fail: the EdgeCases row without a geometry object
	// loads with 0 surfaces.
	EXPECT_FALSE(model.ConvertASEToModelSurfaces(empty));
	ASE_Free(empty);
	// Freeing null is allowed.
	ASE_Free(nullptr);

	ASSERT_EQ(Load(model, Object(TRIANGLE, ONE_FACE)).error, "");
	EXPECT_EQ(model.Timestamp(), 1234);
	// No materials: the default material, id 0.
	ASSERT_EQ(model.NumSurfaces(), 1);
	// The pointer itself is compared. The object does refer to material 0, but with no material
	// list the reference has nothing to select.
	EXPECT_EQ(model.Surface(0)->shader, &defaultMaterial);
	EXPECT_EQ(model.Surface(0)->id, 0);
}

TEST_F(ModelAseTest, HostileFilesFailCleanly) {
	// This holds a material list with one entry, so the references 7 and -3 in the rows below both
	// fall outside it.
	const std::string tri = Materials({"//x/base/models/a.tga"});
	// Some rows end in a long run of spaces, which lengthens the text without adding a token. Keep
	// these when editing: the rows about a short text expect their allocations to be refused,
	// while the padded rows test something else.
	struct Case {
		const char *what;
		std::string text;
		std::string error; // prefix; empty: loads
	} cases[] = {
	    {"more vertexes than declared",
	     "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 2 *MESH_VERTEX_LIST { *MESH_VERTEX 0 0 0 0 *MESH_VERTEX 1 1 0 0"
	     " *MESH_VERTEX 2 0 1 0 } } }",
	     "MESH_VERTEX_LIST vertex index out of range: 2 of 2"},
	    {"fewer vertexes than declared: the unfilled ones are zero",
	     "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 3 *MESH_NUMFACES 1 *MESH_VERTEX_LIST { *MESH_VERTEX 0 1 1 1 }"
	     " *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1\n} } }                                          ",
	     ""},
	    {"a count raised after the list",
	     "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 1 *MESH_VERTEX_LIST { *MESH_VERTEX 0 1 1 1 } *MESH_NUMVERTEX 5"
	     " *MESH_NUMFACES 1 *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 3 C: 4 AB: 1\n} } }                                ",
	     "ConvertASEToModelSurfaces: bad vertex index in ASE file models/test.ase"},
	    {"a list written past a raised count",
	     "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 1 *MESH_VERTEX_LIST { *MESH_VERTEX 0 1 1 1 } *MESH_NUMVERTEX 5"
	     " *MESH_VERTEX_LIST { } *MESH_NUMVERTEX 9 } *MESH { *MESH_VERTEX_LIST { *MESH_VERTEX 0 1 1 1 } } }       ",
	     "MESH_VERTEX_LIST vertex index out of range: 0 of 0"},
	    {"faces raised after the face list",
	     "*GEOMOBJECT { *MESH { *MESH_NUMFACES 1 *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 0 C: 0 AB: 1\n} *MESH_NUMFACES 4"
	     " *MESH_NUMTVFACES 4 *MESH_TFACELIST { *MESH_TFACE 0 0 0 0 } } }                                          ",
	     "MESH_TFACE_LIST referenced vertex index out of range: 0 of 0"},
	    {"lists read twice", "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 3 *MESH_VERTEX_LIST { } *MESH_VERTEX_LIST { }"
	     " *MESH_NUMFACES 1 *MESH_FACE_LIST { } *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1\n}"
	     " *MESH_NUMCVERTEX 1 *MESH_CVERTLIST { } *MESH_CVERTLIST { *MESH_VERTCOL 0 1 1 1 } } }                        ",
	     ""},
	    {"texture indexes past the array", "*GEOMOBJECT { *MESH { *MESH_NUMFACES 1 *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 0 C: 0 AB: 1\n}"
	     " *MESH_NUMTVERTEX 2 *MESH_TVERTLIST { *MESH_TVERT 0 0 0 0 } *MESH_TFACELIST { *MESH_TFACE 0 0 1 2 } } }            ",
	     "MESH_TFACE_LIST referenced vertex index out of range: 2 of 2"},
	    {"colour indexes past the array", "*GEOMOBJECT { *MESH { *MESH_NUMFACES 1 *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 0 C: 0 AB: 1\n}"
	     " *MESH_NUMCVERTEX 1 *MESH_CFACELIST { *MESH_CFACE 0 0 0 0 } } }                                                   ",
	     "MESH_CFACE_LIST referenced vertex index out of range: 0 of 0"},
	    {"a negative vertex index", Object(TRIANGLE, {{0, -1, 2}}), "ConvertASEToModelSurfaces: bad vertex index in ASE file models/test.ase"},
	    {"a material reference past the list", tri + Object(TRIANGLE, ONE_FACE, "", 7), ""},
	    {"a negative material reference", tri + Object(TRIANGLE, ONE_FACE, "", -3), ""},
	    {"a material reference without materials", Object(TRIANGLE, ONE_FACE, "", 2), ""},
	    {"normals before the face list",
	     "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 3 *MESH_NUMFACES 2 *MESH_NORMALS { *MESH_FACENORMAL 0 0 0 1 } } }        ",
	     "MESH_NORMALS face index out of range: 0"},
	    {"a vertex normal before the face list",
	     "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 3 *MESH_NUMFACES 2 *MESH_NORMALS { *MESH_VERTEXNORMAL 0 0 0 1 } } }        ",
	     "MESH_NORMALS vertex normal without a valid face normal"},
	    {"a huge count in a short text", "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 100000000 *MESH_VERTEX_LIST { } } }",
	     "*MESH_VERTEX_LIST allocation size overflow: 100000000 elements"},
	    {"many arrays of a short text", [] {
		     // The 50 lists of 40 faces ask for 2000 faces from a text of roughly a thousand
		     // characters. The expected error names the count of the list that was refused, 40,
		     // and not the total.
		     std::string s = "*GEOMOBJECT { *MESH { *MESH_NUMFACES 40";
		     for (int i = 0; i < 50; i++) {
			     s += " *MESH_FACE_LIST { }";
		     }
		     return s + " } }";
	     }(),
	     "*MESH_FACE_LIST allocation size overflow: 40 elements"},
	    {"an integer past 32 bits", "*GEOMOBJECT { *MESH { *MESH_NUMFACES 99999999999999999999 *MESH_FACE_LIST { } } }",
	     "*MESH_FACE_LIST allocation size overflow: 2147483647 elements"},
	    {"a frame mesh read twice", "*GEOMOBJECT { *MESH_ANIMATION { *MESH { *MESH_NUMVERTEX 1 *MESH_VERTEX_LIST"
	     " { *MESH_VERTEX 0 1 2 3 } *MESH_VERTEX_LIST { *MESH_VERTEX 0 1 2 3 } } } }                                    ",
	     ""},
	    {"a bitmap of one quote", "*MATERIAL_LIST { *MATERIAL 0 { *MAP_DIFFUSE { *BITMAP \" } } }", ""},
	    {"a bitmap at the end", "*MATERIAL_LIST { *MATERIAL 0 { *MAP_DIFFUSE { *BITMAP", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		AseModel model;
		const AseResult r = Load(model, c.text);
		// The whole message is compared here, unlike in EdgeCases, so a row has to spell out the
		// numbers at its end.
		EXPECT_EQ(r.error, c.error);
		// A row without an error must also load, even where its indexes or references make little
		// sense.
		EXPECT_EQ(r.loaded, c.error.empty());
	}
}

TEST_F(ModelAseTest, EntriesNoListFilledAreZero) {
	// Three vertexes declared, one listed; colours declared without colour faces.
	AseModel model;
	// The last two arguments switch on merging and fast loading.
	ASSERT_EQ(Load(model, "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 3 *MESH_NUMFACES 1 *MESH_VERTEX_LIST {"
	                      " *MESH_VERTEX 0 1 1 1 } *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1\n}"
	                      " *MESH_NUMCVERTEX 1 *MESH_CVERTLIST { *MESH_VERTCOL 0 1 1 1 } } }                    ",
	               true, true)
	              .error,
	          "");
	const srfTriangles_s *tri = model.Surface(0)->geometry;
	// Corners 1 and 2 both lie at the origin and still count as separate vertexes in this fast
	// load.
	ASSERT_EQ(tri->numVerts, 3);
	EXPECT_EQ(tri->verts[0].xyz, kaVec3(1, 1, 1));
	EXPECT_EQ(tri->verts[1].xyz, kaVec3(0, 0, 0));
	EXPECT_EQ(tri->verts[2].xyz, kaVec3(0, 0, 0));
	for (int i = 0; i < 3; i++) {
		// The OR is 0 only if all four bytes are 0. The listed colour is white, so any use of it
		// without a colour face would show, and alpha stays 0 as well.
		EXPECT_EQ(tri->verts[i].color[0] | tri->verts[i].color[1] | tri->verts[i].color[2] | tri->verts[i].color[3], 0);
	}
}

// Words that a general number reader takes for not-a-number or infinity are no numbers here: each
// spelling reads as 0 in a position, a texture coordinate and a vertex normal alike.
TEST_F(ModelAseTest, NanAndInfinityWordsReadAsZero) {
	// The list mixes cases, signs and the long and short spellings, since general number readers
	// accept all of these.
	for (const char *word : {"nan", "inf", "infinity", "-NaN", "+Infinity"}) {
		// One field at a time takes the word: 0 is the x of a position, 1 the first texture
		// coordinate, 2 the x of a vertex normal. The other two keep ordinary numbers.
		for (int field = 0; field < 3; field++) {
			SCOPED_TRACE(std::string(word) + " in field kind " + std::to_string(field));
			const std::string w = word;
			const std::string text =
			    "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 3 *MESH_NUMFACES 1 *MESH_VERTEX_LIST {"
			    " *MESH_VERTEX 0 " + (field == 0 ? w : "1") + " 2 3 *MESH_VERTEX 1 1 0 0 *MESH_VERTEX 2 0 1 0 }"
			    " *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1\n}"
			    " *MESH_NUMTVERTEX 3 *MESH_NUMTVFACES 1 *MESH_TVERTLIST { *MESH_TVERT 0 " + (field == 1 ? w : "0.5") +
			    " 0.25 0 *MESH_TVERT 1 0 0 0 *MESH_TVERT 2 0 0 0 } *MESH_TFACELIST { *MESH_TFACE 0 0 1 2 }"
			    " *MESH_NORMALS { *MESH_FACENORMAL 0 0 0 1 *MESH_VERTEXNORMAL 0 " + (field == 2 ? w : "0") +
			    " 0 1 *MESH_VERTEXNORMAL 1 0 0 1 *MESH_VERTEXNORMAL 2 0 0 1 } } }                    ";
			AseModel model;
			ASSERT_EQ(Load(model, text, true, true).error, "");
			ASSERT_EQ(model.NumSurfaces(), 1);
			const srfTriangles_s *tri = model.Surface(0)->geometry;
			ASSERT_EQ(tri->numVerts, 3);
			for (int i = 0; i < tri->numVerts; i++) {
				const kaDrawVert &v = tri->verts[i];
				for (float f : {v.xyz.x, v.xyz.y, v.xyz.z, v.st.x, v.st.y, v.normal.x, v.normal.y, v.normal.z}) {
					// This also covers the normals, where a single NaN or infinity would spread to
					// every component on normalising.
					EXPECT_TRUE(std::isfinite(f)) << i;
				}
			}
			// The word must be taken as a number that reads 0, without being reported as an
			// unknown token.
			EXPECT_EQ(Common().WarningLines(), "");
			// The vertex whose first field was the word; every normal is finite above.
			bool found = field == 2;
			// The vertexes are searched rather than addressed by index, because the stored order
			// differs from the file's.
			for (int i = 0; i < tri->numVerts; i++) {
				const kaDrawVert &v = tri->verts[i];
				// Vertex 0 is written as (1, 2, 3) when the word is elsewhere, so (0, 2, 3) can
				// come only from the word read as 0.
				if (field == 0 && v.xyz == kaVec3(0, 2, 3)) {
					found = true;
				}
				// The ordinary coordinate would be (0.5, 0.75). The other two texture vertexes are
				// stored as (0, 1), so they cannot be mistaken for this one.
				if (field == 1 && v.st.x == 0.0f && v.st.y == 1.0f - 0.25f) {
					found = true;
				}
			}
			EXPECT_TRUE(found);
		}
	}
}

TEST_F(ModelAseTest, AnErrorLeavesTheDefaultCube) {
	// The first object converts before the second fails: no surface without geometry is left.
	AseModel model;
	// Both objects have three vertexes; the second names vertex 5, so the failure comes after the
	// first has a surface.
	const AseResult r = Load(model, Materials({"//x/base/models/a.tga", "//x/base/models/b.tga"}) +
	                                    Object(TRIANGLE, ONE_FACE, "", 0) + Object(TRIANGLE, {{0, 1, 5}}, "", 1));
	EXPECT_EQ(r.error, "ConvertASEToModelSurfaces: bad vertex index in ASE file models/test.ase");
	EXPECT_TRUE(model.IsDefaultModel());
	ASSERT_EQ(model.NumSurfaces(), 1);
	// A cube with 4 vertexes on each of 6 sides has 24, which tells it from the first object's
	// 3-vertex surface.
	EXPECT_EQ(model.Surface(0)->geometry->numVerts, 24);
}

// A value is scaled by 255, cut to an integer and reduced to its low byte, not clamped: 0.5 gives
// 127.5 and so 127, -0.5 gives -127 and so 256 - 127 = 129, and 2 gives 510 - 256 = 254. The
// results for 1e30 and -1e30 are the low bytes of the largest and smallest 32-bit integers, 255
// and 0. 1e300 does not fit a float and is expected to read as 0, like the words.
TEST_F(ModelAseTest, ColourBytes) {
	struct Case {
		const char *value;
		int byte;
	} cases[] = {{"1", 255}, {"0.5", 127}, {"0", 0}, {"-0.5", 129}, {"2", 254}, {"nan", 0}, {"inf", 0},
	             {"1e30", 255}, {"-1e30", 0}, {"1e300", 0}, {"abc", 0}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value);
		// The tested value goes into red, while green 1 and blue 0 act as controls. All three
		// corners use colour 0, so looking at one vertex is enough.
		const std::string colours = std::string("  *MESH_NUMCVERTEX 1\n  *MESH_CVERTLIST {\n   *MESH_VERTCOL 0 ") + c.value +
		                            " 1 0\n  }\n  *MESH_NUMCVFACES 1\n  *MESH_CFACELIST {\n   *MESH_CFACE 0 0 0 0\n  }\n";
		AseModel model;
		ASSERT_EQ(Load(model, Object(TRIANGLE, ONE_FACE, colours)).error, "");
		const srfTriangles_s *tri = model.Surface(0)->geometry;
		ASSERT_EQ(tri->numVerts, 3);
		EXPECT_EQ(tri->verts[0].color[0], c.byte);
		EXPECT_EQ(tri->verts[0].color[1], 255);
		EXPECT_EQ(tri->verts[0].color[2], 0);
		// The file gives three components; alpha is filled in as 255 once a colour face applies.
		EXPECT_EQ(tri->verts[0].color[3], 255);
	}
}

TEST_F(ModelAseTest, FortyMegabytesOfALyingCountAreRefused) {
	const std::string line = "*MESH_NUMVERTEX 100000000\n";
	std::string text;
	// The spare 64 bytes cover the last line's overshoot, at most 25, and the closing text of 26.
	text.reserve((40u << 20) + 64);
	text = "*GEOMOBJECT { *MESH {\n";
	while (text.size() < (40u << 20)) {
		// Repeating the count only sets it again; the list at the end is what asks for memory. The
		// count exceeds twice the number of characters in the text, so even a file this long
		// cannot justify it.
		text += line;
	}
	text += "*MESH_VERTEX_LIST { } } }\n";
	EXPECT_EQ(Error(text), "*MESH_VERTEX_LIST allocation size overflow: 100000000 elements");
}

// ---- the independent reader ----

class ModelAseOracleTest : public ModelAseTest {
protected:
	// Runs once for the suite, so the Python reader generates its 300 files and their expected
	// results a single time for all tests below.
	static void SetUpTestSuite() {
		dir = new ScopedTempDir("ase-oracle");
		const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/ase_reader.py",
		                                      {"batch", dir->Path(), "300", "134"});
		ASSERT_EQ(r.status, 0);
	}
	// The directory has to outlive each single test, which is why a static pointer holds it and
	// this step deletes it.
	static void TearDownTestSuite() {
		delete dir;
		dir = nullptr;
	}
	// Valid only between the suite's set-up and tear-down, while dir is set.
	static std::string FilePath(int i, const char *extension) {
		return OracleBatchFile(*dir, i, extension);
	}
	static ScopedTempDir *dir;
};

ScopedTempDir *ModelAseOracleTest::dir = nullptr;

TEST_F(ModelAseOracleTest, ConversionEqualsTheIndependentReader) {
	int smoothSeen = 0, splitSeen = 0, mergedSeen = 0;
	for (int i = 0; i < 300; i++) {
		SCOPED_TRACE(FilePath(i, "ase"));
		const std::string text = ReadFileBytes(FilePath(i, "ase"));
		const std::vector<std::vector<velmorTest::Surface>> expected = velmorTest::ReadExpected(FilePath(i, "expect"));
		// One list for each combination of the merge and fast switches.
		ASSERT_EQ(expected.size(), 4u);
		int setting = 0;
		// The loops have to run in the order of the settings in the expected file: 0 is neither
		// switch, 1 is fast, 2 is merge, 3 is both.
		for (const bool merge : {false, true}) {
			for (const bool fast : {false, true}) {
				SCOPED_TRACE(testing::Message() << "merge " << merge << " fast " << fast);
				AseModel model;
				const AseResult r = Load(model, text, merge, fast);
				ASSERT_EQ(r.error, "");
				ASSERT_TRUE(r.loaded);
				velmorTest::ExpectSameSurfaces(model, expected[setting]);
				// The comparison's own ASSERTs do not end this test, so it stops here at the first
				// difference instead of repeating it over hundreds of files.
				if (HasFailure()) {
					return;
				}
				for (const velmorTest::Surface &s : expected[setting]) {
					smoothSeen += s.smooth;
					splitSeen += s.smooth == 0 ? 1 : 0;
				}
				// Setting 0 is unmerged, so a shorter list under a merge setting means that
				// objects really were joined.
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
}

TEST_F(ModelAseOracleTest, TheDemoCrateEqualsTheIndependentReader) {
	const std::string path = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/models/demo/crate.ase";
	const std::string text = ReadFileBytes(path);
	// An unreadable or empty crate should fail here and not as a confusing mismatch later.
	ASSERT_FALSE(text.empty());
	for (const bool merge : {false, true}) {
		for (const bool fast : {false, true}) {
			SCOPED_TRACE(testing::Message() << "merge " << merge << " fast " << fast);
			const std::string expect = dir->Path() + "/crate.expect";
			// The reader runs once per combination and prints that one setting, unlike the batch,
			// whose files hold four.
			const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/ase_reader.py",
			                                      {"convert", path, merge ? "1" : "0", fast ? "1" : "0"});
			ASSERT_EQ(r.status, 0);
			// The temporary stream is closed at the end of this statement, so the file is complete
			// before it is read back.
			std::ofstream(expect) << r.out;
			const std::vector<std::vector<velmorTest::Surface>> expected = velmorTest::ReadExpected(expect);
			ASSERT_EQ(expected.size(), 1u);
			AseModel model;
			ASSERT_EQ(Load(model, text, merge, fast).error, "");
			velmorTest::ExpectSameSurfaces(model, expected[0]);
			// The crate's two objects share one material: merging joins them.
			ASSERT_EQ(model.NumSurfaces(), merge ? 1 : 2);
			int indexes = 0;
			for (int i = 0; i < model.NumSurfaces(); i++) {
				indexes += model.Surface(i)->geometry->numIndexes;
			}
			// 36 indexes are 12 triangles. Merging changes the number of surfaces but must not
			// lose or add a triangle, so the sum is the same for all four combinations.
			EXPECT_EQ(indexes, 36);
		}
	}
}

// assimp's dump lists each face in the file's A, B, C order with positions as written and v
// unflipped; the engine stores A, C, B with t = 1 - v.
TEST_F(ModelAseOracleTest, TrianglesAreAssimpsWithTheWindingTurned) {
	if (std::system("command -v assimp >/dev/null 2>&1") != 0) {
		GTEST_SKIP() << "assimp (assimp-utils) is not installed";
	}
	using Corner = std::tuple<long, long, long, long, long>;
	using Triangle = std::array<Corner, 3>;
	// Rounding to 1/10000 turns coordinates into integers that can be compared exactly, so small
	// differences in printing do not matter: 0.25 becomes 2500.
	auto quantise = [](double x) { return std::lround(x * 10000.0); };
	int compared = 0;
	// Every second file is used, so at most 150 are dumped.
	for (int i = 0; i < 300; i += 2) {
		SCOPED_TRACE(FilePath(i, "ase"));
		const std::string text = ReadFileBytes(FilePath(i, "ase"));
		// assimp writes the frames' vertexes into the object's mesh and makes up faces for a mesh
		// without any.
		if (text.find("*MESH_ANIMATION") != std::string::npos || text.find("*MESH_NUMFACES 0\n") != std::string::npos) {
			continue;
		}
		// Files with *UVW_ settings are compared by position alone: both sides then get 0 for the
		// texture coordinates.
		const bool plainUv = text.find("*UVW_") == std::string::npos;
		const std::string xml = dir->Path() + "/dump.xml";
		const CommandResult dump = RunCommand("assimp dump " + ShellQuote(FilePath(i, "ase")) + " " + ShellQuote(xml) + " -x >/dev/null");
		ASSERT_EQ(dump.status, 0);
		// Faces, positions and the first texture set of every mesh of the dump.
		std::multiset<Triangle> dumped;
		std::istringstream in(ReadFileBytes(xml));
		std::string line;
		std::vector<std::array<int, 3>> faces;
		std::vector<std::array<double, 3>> positions;
		std::vector<std::array<double, 2>> uvs;
		enum { NONE, FACE, POS, UV, OTHER } section = NONE;
		// Face indexes count within their own mesh, so triangles are built once the mesh has been
		// read whole, and the lists are then cleared for the next one. The at() calls throw on an
		// index outside the mesh.
		auto flush = [&] {
			for (const auto &f : faces) {
				Triangle t;
				for (int k = 0; k < 3; k++) {
					const auto &p = positions.at(f[k]);
					const double u = plainUv && !uvs.empty() ? uvs.at(f[k])[0] : 0.0;
					// Turned to match the engine's stored coordinate: a dumped 0.25 becomes 0.75.
					// A mesh without a texture set gets zeros.
					const double v = plainUv && !uvs.empty() ? 1.0 - uvs.at(f[k])[1] : 0.0;
					t[k] = Corner(quantise(p[0]), quantise(p[1]), quantise(p[2]), quantise(u), quantise(v));
				}
				dumped.insert(t);
			}
			faces.clear();
			positions.clear();
			uvs.clear();
		};
		while (std::getline(in, line)) {
			if (line.find("<Mesh ") != std::string::npos) {
				// Closes the previous mesh; before the first one the lists are empty and nothing
				// is added.
				flush();
				section = NONE;
			} else if (line.find("<Face num=") != std::string::npos) {
				section = FACE;
			} else if (line.find("<Positions") != std::string::npos) {
				section = POS;
			} else if (line.find("<TextureCoords") != std::string::npos) {
				// Only set 0 of a mesh is taken. Other sets go to OTHER, whose number lines are
				// skipped.
				section = uvs.empty() && line.find("set=\"0\"") != std::string::npos ? UV : OTHER;
			} else if (line.find('<') != std::string::npos) {
				// Any remaining tag, closing tags included, ends the section, so numbers under
				// elements that are not needed are not picked up. This test has to stay behind the
				// specific ones.
				section = NONE;
			} else {
				std::istringstream s(line);
				if (section == FACE) {
					std::array<int, 3> f;
					// Lines without three numbers, such as blank ones, fail the read and are
					// dropped.
					if (s >> f[0] >> f[1] >> f[2]) {
						faces.push_back(f);
					}
				} else if (section == POS) {
					std::array<double, 3> p;
					if (s >> p[0] >> p[1] >> p[2]) {
						positions.push_back(p);
					}
				} else if (section == UV) {
					std::array<double, 2> t;
					if (s >> t[0] >> t[1]) {
						uvs.push_back(t);
					}
				}
			}
		}
		// No further mesh tag follows the last mesh, so it is added here.
		flush();

		AseModel model;
		ASSERT_EQ(Load(model, text, false, true).error, "");
		size_t engineTriangles = 0;
		for (int s = 0; s < model.NumSurfaces(); s++) {
			const srfTriangles_s *tri = model.Surface(s)->geometry;
			for (int j = 0; j + 2 < tri->numIndexes; j += 3) {
				Triangle t;
				const int order[3] = {0, 2, 1}; // the engine's A, C, B back to A, B, C
				for (int k = 0; k < 3; k++) {
					const kaDrawVert &v = tri->verts[tri->indexes[j + order[k]]];
					t[k] = Corner(quantise(v.xyz.x), quantise(v.xyz.y), quantise(v.xyz.z), plainUv ? quantise(v.st.x) : 0,
					              plainUv ? quantise(v.st.y) : 0);
				}
				// Corners are compared in sequence, so a triangle with the right corners but a
				// reversed winding or another starting corner is not found.
				const auto found = dumped.find(t);
				ASSERT_NE(found, dumped.end()) << "engine triangle " << j / 3 << " of surface " << s << ": "
				                               << std::get<0>(t[0]) << " " << std::get<1>(t[0]) << " " << std::get<2>(t[0]) << " "
				                               << std::get<3>(t[0]) << " " << std::get<4>(t[0]);
				// Erasing by iterator removes one copy. Erasing by value would drop every equal
				// triangle and hide a difference in how often it occurs.
				dumped.erase(found);
				engineTriangles++;
			}
		}
		// Each engine triangle has removed its match, so an empty set means that both sides hold
		// the same triangles, equally often.
		EXPECT_TRUE(dumped.empty()) << dumped.size() << " dumped triangles the engine lacks";
		compared += static_cast<int>(engineTriangles);
	}
	// Guards against a pass in which every file was skipped.
	EXPECT_GT(compared, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
