// The MD5 mesh reader: the grammar's edge cases as one table, hostile files, the stored weight
// layouts and the bind pose checked against an independent quaternion formula, the model's queries
// and console lines; the load of generated files and the demo models against the independent
// reader md5_reader.py, and their bind-pose triangles against assimp's.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstdio>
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
#include "lib/math/simd/SIMD.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"
#include "support/OracleBatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {


// Materials by name, made on first use as the declaration manager makes defaults.
class MD5Decls : public NullDeclManager {
public:
	// Hands back the same pointer for the same name on every call and never null, as the lookup
	// creates what it does not find. The key is compared by exact case, so two spellings of one
	// name give two materials. The bool is ignored.
	const kaMaterial *FindMaterial(const char *name, bool) override {
		auto &entry = materials[name];
		if (entry == nullptr) {
			entry = std::make_unique<Entry>();
			entry->record.name = name;
			// The material points at the record beside it, so an Entry must keep its address once
			// filled; holding it by unique_ptr ensures that.
			entry->material.base = &entry->record;
		}
		finds++;
		return &entry->material;
	}
	struct Entry {
		kaDeclLocal record;
		kaMaterial material;
	};
	std::map<std::string, std::unique_ptr<Entry>> materials;
	// Counts calls, not distinct names, so a test that wants the lookups of one step must take the
	// difference of two readings.
	int finds = 0;
};

// Fixture that gives each test its own console, file system and declaration manager. The engine
// reaches the last two through global pointers, so the fixture swaps the globals and puts them
// back.
class ModelMD5Test : public LibTest {
protected:
	// The cvars go into the console member built before SetUp runs, and SIMDProcessor must be
	// chosen before a load or a test calls through it. The zeroed hook table leaves no render
	// geometry hook from an earlier test in place.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDecls = declManager;
		declManager = &decls;
		savedFiles = fileSystem;
		fileSystem = &fs;
	}
	// Runs before the members are destroyed, so the globals stop pointing at decls and fs while
	// both still exist.
	void TearDown() override {
		fileSystem = savedFiles;
		declManager = savedDecls;
	}

	// Loads text as "models/test.md5mesh"; the recoverable error raised, empty when none.
	std::string Load(kaRenderModelMD5 &model, const std::string &text) {
		// The 1234 is the file's timestamp, which LoadRules reads back from the model. Each call
		// reuses the one path, so the latest text given is the one the model reads.
		fs.AddFile("models/test.md5mesh", text, 1234);
		try {
			model.InitFromFile("models/test.md5mesh");
		} catch (const kaException &e) {
			// Only the engine's recoverable error is turned into text. Another exception type
			// passes through and fails the test in the framework.
			return e.GetError();
		}
		return "";
	}
	// For tests that need only the message: the model is dropped on return, so its state after the
	// failure cannot be checked here.
	std::string Error(const std::string &text) {
		kaRenderModelMD5 model;
		return Load(model, text);
	}

	// The cvars are registered into a console of this test's own, so none outlives it.
	ScopedConsoleSystems console;
	FakeFileSystem fs;
	ScopedFileSystem useFs{fs};
	MD5Decls decls;
	kaDeclManager *savedDecls = nullptr;
	kaFileSystem *savedFiles = nullptr;
};

// Three joints (a root, a child turned 90 degrees about z, a grandchild) and one mesh whose
// vertex 2 lists its weights lightest first.
const char *const MD5_FIGURE = R"(MD5Version 10
commandline "x"
numJoints 3
numMeshes 1
joints {
	"root" -1 ( 0 0 0 ) ( 0 0 0 )
	"arm" 0 ( 0 0 10 ) ( 0 0 0.7071068 )
	"hand" 1 ( 0 10 10 ) ( 0.1 0.2 0.3 )
}
mesh {
	name "body"
	shader "models/m"
	numverts 5
	vert 0 ( 0 0 ) 0 1
	vert 1 ( 1 0 ) 1 2
	vert 2 ( 0 1 ) 3 3
	vert 3 ( 1 1 ) 6 1
	vert 4 ( 0.5 1 ) 7 2
	numtris 2
	tri 0 0 1 2
	tri 1 2 1 3
	numweights 9
	weight 0 0 1 ( 1 2 3 )
	weight 1 1 0.25 ( 1 0 0 )
	weight 2 2 0.75 ( 0 1 0 )
	weight 3 0 0.2 ( 1 1 1 )
	weight 4 1 0.5 ( 2 2 2 )
	weight 5 2 0.3 ( 3 3 3 )
	weight 6 2 1 ( 0 0 1 )
	weight 7 2 0.5 ( 1 0 1 )
	weight 8 0 0.5 ( 0 1 1 )
})";

// Changes the first occurrence only, so a pattern must be long enough to hit the intended spot: "(
// 0 0 0 ) ( 0 0 0 )" matches the root joint alone. A pattern that is not found fails the test,
// since the unchanged text would otherwise load and make a case look covered.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
	const size_t at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos) {
		text.replace(at, from.size(), to);
	}
	return text;
}

// A text of n joints, each the child of the one before, and no meshes.
std::string MD5Chain(int numJoints) {
	std::ostringstream s;
	s << "MD5Version 10\ncommandline \"\"\nnumJoints " << numJoints << "\nnumMeshes 0\njoints {\n";
	// Joint 0 gets parent -1 from i - 1 and so becomes the root. Each position and rotation is
	// valid, so a chain can be refused only for its count.
	for (int i = 0; i < numJoints; i++) {
		s << "\t\"j" << i << "\" " << i - 1 << " ( " << i << " 0 1 ) ( 0 0 0.1 )\n";
	}
	s << "}\n";
	return s.str();
}

// Every invariant a loaded model promises its skinning paths.
void ExpectMD5Invariants(const kaRenderModelMD5 &model) {
	// The ASSERT lines leave this helper only; the calling test goes on, and sees the failure
	// through HasFailure if it asks.
	const int numJoints = model.NumJoints();
	ASSERT_EQ(model.defaultPose.Num(), numJoints);
	ASSERT_EQ(model.skinSpaceToLocalMats.Num(), numJoints);
	for (int j = 0; j < numJoints; j++) {
		// A parent is a pointer into the joints array, so subtracting the array's start gives its
		// index. It must be lower than the child's: posing walks the joints once from front to
		// back and needs the parent's matrix finished first.
		const kaMD5Joint *parent = model.joints[j].parent;
		if (parent != nullptr) {
			EXPECT_LT(parent - model.joints.Ptr(), j) << "joint " << j;
			EXPECT_GE(parent - model.joints.Ptr(), 0) << "joint " << j;
		}
		EXPECT_GE(model.defaultPose[j].q.w, -1.0f);
	}
	for (int m = 0; m < model.meshes.Num(); m++) {
		SCOPED_TRACE(testing::Message() << "mesh " << m);
		const kaMD5Mesh &mesh = model.meshes[m];
		ASSERT_NE(mesh.deformInfo, nullptr);
		const deformInfo_s &info = *mesh.deformInfo;
		ASSERT_EQ(info.numSourceVerts, mesh.NumVerts());
		// Output vertices are the source vertices followed by the mirrored copies, so an index of
		// numSourceVerts or more names a copy.
		ASSERT_EQ(info.numOutputVerts, info.numSourceVerts + info.numMirroredVerts);
		// The classic layout: groups ended by the last-of-vertex mark, one per source vertex.
		std::vector<std::pair<int, int>> groups; // first weight, count
		// Each weight has two entries in weightIndex: the byte offset of its joint matrix and the
		// last-of-vertex mark. A matrix is 12 floats, 48 bytes, so joint 2 is stored as 96 and a
		// valid offset is a multiple of 48 below 48 * numJoints.
		int start = 0;
		for (int w = 0; w < mesh.numWeights; w++) {
			EXPECT_EQ(mesh.weightIndex[w * 2] % 48, 0);
			EXPECT_GE(mesh.weightIndex[w * 2], 0);
			EXPECT_LT(mesh.weightIndex[w * 2], 48 * numJoints);
			if (mesh.weightIndex[w * 2 + 1] != 0) {
				groups.emplace_back(start, w + 1 - start);
				start = w + 1;
			}
		}
		// If the final weight had no mark, start would stay behind numWeights, and a skinning loop
		// that stops at the mark would run past the array.
		ASSERT_EQ(start, mesh.numWeights);
		ASSERT_EQ(static_cast<int>(groups.size()), mesh.NumVerts());
		// The model-space layout: the same groups, then a copy of each mirrored vertex's source group.
		int at = 0;
		for (int v = 0; v < info.numOutputVerts; v++) {
			// With 5 source vertices, output vertex 5 takes the group of mirroredVerts[0] and
			// output vertex 6 that of mirroredVerts[1].
			const int source = v < info.numSourceVerts ? v : info.mirroredVerts[v - info.numSourceVerts];
			ASSERT_GE(source, 0);
			ASSERT_LT(source, mesh.NumVerts());
			const int first = groups[size_t(source)].first;
			const int count = groups[size_t(source)].second;
			ASSERT_GE(count, 1);
			for (int k = 0; k < count; k++, at++) {
				const jointWeight_t &jw = mesh.jointWeights[at];
				// toNextVertex is the distance in bytes from this weight to the first weight of
				// the next vertex, at 12 bytes an entry. A vertex with three weights stores 36, 24
				// and 12.
				EXPECT_EQ(jw.toNextVertex, (count - k) * 12) << "vertex " << v;
				EXPECT_EQ(jw.jointOffset, mesh.weightIndex[(first + k) * 2]);
				// Compared exactly, since both layouts must hold the same stored floats and not
				// values computed twice. The base vector is the offset already multiplied by its
				// weight, as in scaledWeights.
				EXPECT_EQ(jw.weight, mesh.scaledWeights[first + k].w);
				EXPECT_EQ(mesh.baseVectors[at].x, mesh.scaledWeights[first + k].x);
				EXPECT_EQ(mesh.baseVectors[at].y, mesh.scaledWeights[first + k].y);
				EXPECT_EQ(mesh.baseVectors[at].z, mesh.scaledWeights[first + k].z);
				// Heaviest first within a vertex. NearestJoint's answers in the tests below agree
				// with the first weight of the group, so a lost order would change them.
				if (k > 0) {
					EXPECT_GE(mesh.jointWeights[at - 1].weight, jw.weight) << "vertex " << v;
				}
			}
		}
		EXPECT_NE(mesh.bindFrames, nullptr);
		EXPECT_EQ(mesh.gpuSkinningJointCount, numJoints);
	}
}

// Each case changes one spot of a text that loads, so the error can come only from that spot. Both
// sides of a limit appear where it has two, such as 4096 joints accepted and 4097 refused.
TEST_F(ModelMD5Test, GrammarEdgeCases) {
	const std::string figure = MD5_FIGURE;
	// Some numbers behind the cases: vertex 4 uses weights 7 and 8, so the furthest range ends at
	// 9 and numweights 8 is too few. A first weight of 2147483647 plus a count of 1 does not fit
	// an int. The orientation (0.600001, 0.800001, 0.0005) has squares summing to about 1.000003
	// and still loads, while (1, 1, 1) sums to 3 and is refused.
	const struct Case {
		const char *name;
		std::string text;
		const char *message; // "" when the text loads
	} cases[] = {
	    {"the figure", figure, ""},
	    {"version 11", Replaced(figure, "MD5Version 10", "MD5Version 11"), "Invalid version 11.  Should be version 10\n"},
	    {"4096 joints", MD5Chain(4096), ""},
	    {"4097 joints", MD5Chain(4097), "Invalid number of joints: 4097"},
	    {"-1 joints", Replaced(figure, "numJoints 3", "numJoints -1"), "Invalid number of joints: -1"},
	    {"2^31-1 joints", Replaced(figure, "numJoints 3", "numJoints 2147483647"), "Invalid number of joints: 2147483647"},
	    {"-1 meshes", Replaced(figure, "numMeshes 1", "numMeshes -1"), "Invalid size: -1"},
	    {"2^31-1 meshes", Replaced(figure, "numMeshes 1", "numMeshes 2147483647"), "Invalid size: 2147483647"},
	    {"parent is the last joint", Replaced(figure, "\"hand\" 1", "\"hand\" 2"), "Invalid parent for joint 'hand'"},
	    {"parent is the joint itself", Replaced(figure, "\"arm\" 0", "\"arm\" 1"), "Invalid parent for joint 'arm'"},
	    {"parent after the joint", Replaced(figure, "\"root\" -1", "\"root\" 1"), "Invalid parent for joint 'root'"},
	    {"any negative parent is a root", Replaced(figure, "\"arm\" 0", "\"arm\" -7"), ""},
	    {"a vertex without weights", Replaced(figure, "vert 3 ( 1 1 ) 6 1", "vert 3 ( 1 1 ) 6 0"), "Vertex without any joint weights."},
	    {"a negative first weight", Replaced(figure, "vert 3 ( 1 1 ) 6 1", "vert 3 ( 1 1 ) -1 1"), "Vertex with negative first weight index."},
	    {"a wrapping weight range", Replaced(figure, "vert 3 ( 1 1 ) 6 1", "vert 3 ( 1 1 ) 2147483647 1"), "Too many joint weights."},
	    {"a 100,000-weight vertex in a short text", Replaced(figure, "vert 3 ( 1 1 ) 6 1", "vert 3 ( 1 1 ) 0 100000"), "Too many joint weights."},
	    {"overlapping weight ranges", Replaced(figure, "vert 3 ( 1 1 ) 6 1", "vert 3 ( 1 1 ) 4 3"), ""},
	    {"numweights below the furthest range", Replaced(figure, "numweights 9", "numweights 8"), "Vertices reference out of range weights in model (9 of 8 weights)."},
	    {"a weight's joint is numJoints", Replaced(figure, "weight 6 2 1", "weight 6 3 1"), "Joint Index out of range(3): 3"},
	    {"a negative weight joint", Replaced(figure, "weight 6 2 1", "weight 6 -1 1"), "Joint Index out of range(3): -1"},
	    {"-1 vertices", Replaced(figure, "numverts 5", "numverts -1"), "Invalid size: -1"},
	    {"-1 triangles", Replaced(figure, "numtris 2", "numtris -1"), "Invalid size: -1"},
	    {"-1 weights", Replaced(figure, "numweights 9", "numweights -1"), "Invalid size: -1"},
	    {"numverts 100000000 in a short text", Replaced(figure, "numverts 5", "numverts 100000000"), "Invalid size: 100000000"},
	    {"numtris 2^31-1", Replaced(figure, "numtris 2", "numtris 2147483647"), "Invalid size: 2147483647"},
	    {"numweights 2^31-1", Replaced(figure, "numweights 9", "numweights 2147483647"), "Invalid size: 2147483647"},
	    {"a corner past the vertices", Replaced(figure, "tri 1 2 1 3", "tri 1 2 1 5"), "Invalid triangle index in mesh 0"},
	    {"a negative corner", Replaced(figure, "tri 1 2 1 3", "tri 1 2 -1 3"), "Invalid triangle index in mesh 0"},
	    {"a weight of 1e39", Replaced(figure, "weight 6 2 1 (", "weight 6 2 1e39 ("), "Invalid joint weight 6."},
	    {"an offset of -1e39", Replaced(figure, "( 0 0 1 )", "( 0 -1e39 1 )"), "Invalid joint weight 6."},
	    {"a misspelt keyword", Replaced(figure, "numtris", "numtri"), "expected 'numtris' but found 'numtri'"},
	    // A vector part longer than a unit quaternion's would give w and the posed vertexes no number.
	    {"a quaternion of 1e20", Replaced(figure, "( 0 0 0 ) ( 0 0 0 )", "( 0 0 0 ) ( 1e20 0 0 )"),
	     "Invalid orientation for joint 'root'"},
	    {"a quaternion of 1e39", Replaced(figure, "( 0 0 0 ) ( 0 0 0 )", "( 0 0 0 ) ( 0 1e39 0 )"),
	     "Invalid orientation for joint 'root'"},
	    {"a quaternion a rounding past unit length",
	     Replaced(figure, "( 0 0 0 ) ( 0 0 0 )", "( 0 0 0 ) ( 0.600001 0.800001 0.0005 )"), ""},
	    {"a quaternion of length 3", Replaced(figure, "( 0 0 0 ) ( 0 0 0 )", "( 0 0 0 ) ( 1 1 1 )"),
	     "Invalid orientation for joint 'root'"},
	    {"a position of 1e39", Replaced(figure, "( 0 0 0 ) ( 0 0 0 )", "( 1e39 0 0 ) ( 0 0 0 )"),
	     "Invalid orientation for joint 'root'"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A new model for each case, so nothing left by the case before can hide a failed cleanup.
		kaRenderModelMD5 model;
		const std::string error = Load(model, c.text);
		if (c.message[0] == '\0') {
			ASSERT_EQ(error, "");
			EXPECT_FALSE(model.IsDefaultModel());
			ExpectMD5Invariants(model);
			continue;
		}
		// Always the lexer's error, naming the file and line.
		EXPECT_EQ(error.rfind("file models/test.md5mesh, line ", 0), 0u) << error;
		// Only the start and the end of the message are compared. The line number between them
		// depends on where the edit sits, so the table does not have to carry it.
		const std::string tail = std::string(": ") + c.message;
		EXPECT_TRUE(error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
		    << error;
		// What stays registered is the cube, never a half-read model.
		EXPECT_TRUE(model.IsDefaultModel());
		EXPECT_EQ(model.NumJoints(), 0);
		EXPECT_EQ(model.meshes.Num(), 0);
	}
	// One message is compared whole, which also pins the line number and the trailing newline that
	// the version error carries.
	EXPECT_EQ(Error(Replaced(figure, "MD5Version 10", "MD5Version 11")),
	          "file models/test.md5mesh, line 1: Invalid version 11.  Should be version 10\n");
}

// Cuts the figure before each of its characters in turn, from the empty text to the one that lacks
// just the closing brace. No prefix is a complete file, so each must raise the lexer's error and
// leave the default model. The wording varies with the cut, so only its start is checked.
TEST_F(ModelMD5Test, EveryTruncationIsTheLexersError) {
	const std::string figure = MD5_FIGURE;
	for (size_t cut = 0; cut < figure.size(); cut++) {
		SCOPED_TRACE(cut);
		kaRenderModelMD5 model;
		const std::string error = Load(model, figure.substr(0, cut));
		ASSERT_EQ(error.rfind("file models/test.md5mesh, line ", 0), 0u) << error;
		EXPECT_TRUE(model.IsDefaultModel());
		EXPECT_EQ(model.meshes.Num(), 0);
	}
}

// One vertex owns all 100,000 weights. This covers ordering a large group, many equal weights, and
// weights of zero, which are kept and counted.
TEST_F(ModelMD5Test, AVertexWithManyWeightsLoadsWithTheHeaviestFirst) {
	const int count = 100000;
	std::ostringstream s;
	s << "MD5Version 10 commandline \"\" numJoints 2 numMeshes 1 joints { \"a\" -1 ( 0 0 0 ) ( 0 0 0 ) \"b\" 0 ( 1 0 0 ) ( 0 0 0 ) }\n"
	  << "mesh { shader \"m\" numverts 1 vert 0 ( 0 0 ) 0 " << count << " numtris 0 numweights " << count << "\n";
	for (int i = 0; i < count; i++) {
		s << "weight " << i << " " << ((i / 1000) & 1) << " " << (i % 1000) * 0.001 << " ( 1 0 0 )\n";
	}
	s << "}\n";
	kaRenderModelMD5 model;
	ASSERT_EQ(Load(model, s.str()), "");
	ExpectMD5Invariants(model);
	const kaMD5Mesh &mesh = model.meshes[0];
	ASSERT_EQ(mesh.numWeights, count);
	EXPECT_FLOAT_EQ(mesh.jointWeights[0].weight, 0.999f);
	// Equal weights keep file order: 0.999 first appears at i = 999 (joint 0), then 1999 (joint 1).
	EXPECT_EQ(mesh.jointWeights[0].jointOffset, 0);
	EXPECT_EQ(mesh.jointWeights[1].jointOffset, 48);
	// The 100 weights of zero, one from the start of each run, sort behind the others, so the last
	// entry is zero.
	EXPECT_EQ(mesh.jointWeights[count - 1].weight, 0.0f);
}

TEST_F(ModelMD5Test, WeightsAreStoredHeaviestFirstAndNameTheNearestJoint) {
	kaRenderModelMD5 model;
	ASSERT_EQ(Load(model, MD5_FIGURE), "");
	ExpectMD5Invariants(model);
	const kaMD5Mesh &mesh = model.meshes[0];
	// Vertex 2's weights start at its group in the classic layout: after 1 + 2 weights.
	const float expected[] = {0.5f, 0.3f, 0.2f};
	// The file lists vertex 2 as joint 0 at 0.2, joint 1 at 0.5 and joint 2 at 0.3. Sorted by
	// weight that is joints 1, 2, 0.
	const int joints[] = {1, 2, 0};
	for (int k = 0; k < 3; k++) {
		EXPECT_FLOAT_EQ(mesh.scaledWeights[3 + k].w, expected[k]);
		EXPECT_EQ(mesh.weightIndex[(3 + k) * 2], joints[k] * 48);
		// The mark belongs to the position, not to the weight: after sorting, it must sit on the
		// third entry whichever weight ends up there.
		EXPECT_EQ(mesh.weightIndex[(3 + k) * 2 + 1], k == 2 ? 1 : 0);
		// The stored offset is already scaled. For joint 1 the file's 2 becomes 0.5 * 2 = 1, for
		// joint 2 it is 0.3 * 3 = 0.9, and for joint 0 it is 0.2 * 1 = 0.2.
		EXPECT_FLOAT_EQ(mesh.scaledWeights[3 + k].x, expected[k] * float(joints[k] == 1 ? 2 : joints[k] == 2 ? 3 : 1));
	}
	// Vertex 4's two equal weights keep file order.
	EXPECT_EQ(mesh.weightIndex[7 * 2], 2 * 48);
	EXPECT_EQ(mesh.weightIndex[8 * 2], 0);

	// A surface may be given as the mesh index or as 1000 plus it; other numbers give joint 0. The
	// corners are tried in order and the first one inside the mesh decides by its heaviest weight.
	// For (-1, 99, 2) the first two are skipped and vertex 2 gives joint 1; for (-1, 5, 7) none is
	// valid, as the mesh has vertices 0 to 4, so the answer is 0.
	const struct {
		int surface, a, b, c, joint;
	} nearest[] = {
	    {0, 2, -1, -1, 1}, {1000, 2, 0, 0, 1}, {0, -1, 99, 2, 1}, {0, 1, 2, 3, 2}, {0, 3, 2, 1, 2},
	    {0, 0, 1, 2, 0},   {0, -1, 5, 7, 0},   {1, 2, 2, 2, 0},   {-1, 2, 2, 2, 0}, {999, 2, 2, 2, 0},
	    {1001, 2, 2, 2, 0},
	};
	for (const auto &n : nearest) {
		EXPECT_EQ(model.NearestJoint(n.surface, n.a, n.b, n.c), n.joint)
		    << n.surface << " " << n.a << " " << n.b << " " << n.c;
	}
}

// The quaternion rotation of the file's joints, written out without the matrix conversions: the
// engine's joint matrix turns a point by the conjugate of the file's quaternion.
kaVec3 MD5RotateByConjugate(const float q[4], const kaVec3 &v) {
	// Negating the vector part gives the conjugate, which is the inverse rotation only for a unit
	// quaternion. For 90 degrees about z, q = (0, 0, 0.7071, 0.7071), the point (1, 0, 0) gives t
	// = (0, -1.4142, 0) and ends at (0, -1, 0), where q itself would give (0, 1, 0).
	const kaVec3 u(-q[0], -q[1], -q[2]);
	const float w = q[3];
	const kaVec3 t = u.Cross(v) * 2.0f;
	return v + t * w + u.Cross(t);
}

TEST_F(ModelMD5Test, TheBindPoseRebuildsFromTheDefaultPose) {
	kaRenderModelMD5 model;
	ASSERT_EQ(Load(model, MD5_FIGURE), "");
	// Quaternion w is never negative: (0, 0, 0) gives 1.
	EXPECT_FLOAT_EQ(model.defaultPose[0].q.w, 1.0f);

	// What a game does with the default pose gives the bind matrices, the inverses of skinSpaceToLocal.
	const int n = model.NumJoints();
	std::vector<kaJointMat> joints(static_cast<size_t>(n));
	std::vector<int> parents(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) {
		// The root is given parent 0 only to fill the slot. TransformJoints below starts at joint
		// 1 and does not use it.
		parents[size_t(i)] = model.joints[i].parent != nullptr ? int(model.joints[i].parent - model.joints.Ptr()) : 0;
	}
	SIMDProcessor->ConvertJointQuatsToJointMats(joints.data(), model.defaultPose.Ptr(), n);
	// Turns parent-relative matrices into model-space ones in place. Joint 2 is multiplied by
	// joint 1's matrix after that one has been replaced, so parents must come before children.
	SIMDProcessor->TransformJoints(joints.data(), parents.data(), 1, n - 1);
	std::vector<kaJointMat> identity(static_cast<size_t>(n));
	SIMDProcessor->MultiplyJoints(identity.data(), joints.data(), model.skinSpaceToLocalMats.Ptr(), n);
	for (int i = 0; i < n; i++) {
		for (int r = 0; r < 3; r++) {
			for (int c = 0; c < 4; c++) {
				// Column 3 holds the translation, so the product is the identity when the three
				// diagonal entries are 1 and the other nine, translation included, are 0.
				EXPECT_NEAR(identity[size_t(i)](r, c), r == c ? 1.0f : 0.0f, 1e-5f) << i << " " << r << " " << c;
			}
		}
	}

	// The file's joints, and each vertex as the weighted sum of its offsets turned and moved by them.
	const float files[3][7] = {
	    {0, 0, 0, 0, 0, 0, 1}, {0, 0, 10, 0, 0, 0.7071068f, 0}, {0, 10, 10, 0.1f, 0.2f, 0.3f, 0}};
	float quats[3][4];
	for (int j = 0; j < 3; j++) {
		const float x = files[j][3], y = files[j][4], z = files[j][5];
		// The file stores only x, y and z, so w is rebuilt from unit length. For the hand, 1 -
		// (0.01 + 0.04 + 0.09) = 0.86 gives w of about 0.927. The absolute value keeps a sum
		// rounded just above 1 from producing NaN.
		const float q[4] = {x, y, z, std::sqrt(std::fabs(1.0f - (x * x + y * y + z * z)))};
		std::copy(q, q + 4, quats[j]);
	}
	// The weights in the file's order with unscaled offsets, not read from the model. The model
	// stores them sorted, but a weighted sum comes out the same in either order apart from
	// rounding.
	struct {
		int joint;
		float weight;
		kaVec3 offset;
	} weights[] = {{0, 1, {1, 2, 3}},   {1, 0.25f, {1, 0, 0}}, {2, 0.75f, {0, 1, 0}}, {0, 0.2f, {1, 1, 1}},
	               {1, 0.5f, {2, 2, 2}}, {2, 0.3f, {3, 3, 3}},  {2, 1, {0, 0, 1}},     {2, 0.5f, {1, 0, 1}},
	               {0, 0.5f, {0, 1, 1}}};
	// Vertex v owns the weights from firsts[v] up to firsts[v + 1], so vertex 2 has 3, 4 and 5.
	// The extra 9 at the end closes the last vertex.
	const int firsts[] = {0, 1, 3, 6, 7, 9};
	const kaMD5Mesh &mesh = model.meshes[0];
	std::vector<kaDrawVert> verts(5);
	for (kaDrawVert &v : verts) {
		v.Clear();
	}
	// The joints must already be in model space here. The scaled offsets carry their weight, so
	// the result is a sum of matrix products with no further multiplication by weight.
	SIMDProcessor->TransformVerts(verts.data(), 5, joints.data(), mesh.scaledWeights, mesh.weightIndex, mesh.numWeights);
	for (int v = 0; v < 5; v++) {
		kaVec3 expected(0, 0, 0);
		for (int w = firsts[v]; w < firsts[v + 1]; w++) {
			const int j = weights[w].joint;
			const kaVec3 at(files[j][0], files[j][1], files[j][2]);
			expected += (MD5RotateByConjugate(quats[j], weights[w].offset) + at) * weights[w].weight;
		}
		for (int k = 0; k < 3; k++) {
			EXPECT_NEAR(verts[size_t(v)].xyz[k], expected[k], 1e-4f) << "vertex " << v;
			// bindFrames holds four vectors for each vertex, the first being the position. It must
			// match both the skinned vertex and the hand-written sum, and its w is 1, the mark of
			// a point.
			EXPECT_NEAR(mesh.bindFrames[v * 4][k], expected[k], 1e-4f) << "bind frame " << v;
		}
		EXPECT_EQ(mesh.bindFrames[v * 4].w, 1.0f);
	}
}

TEST_F(ModelMD5Test, QuaternionWIsNeverNegative) {
	const struct {
		const char *q;
		// Taken from sqrt(1 - 0.36) = 0.8. The second and third cases differ in axis and sign,
		// which must not affect w.
		float w;
	} cases[] = {{"( 0 0 0 )", 1.0f}, {"( 0.6 0 0 )", 0.8f}, {"( 0 -0.6 0 )", 0.8f}};
	for (const auto &c : cases) {
		kaRenderModelMD5 model;
		ASSERT_EQ(Load(model, Replaced(MD5_FIGURE, "( 0 0 0 ) ( 0 0 0 )", std::string("( 0 0 0 ) ") + c.q)), "");
		EXPECT_FLOAT_EQ(model.defaultPose[0].q.w, c.w) << c.q;
	}
}

TEST_F(ModelMD5Test, JointQueriesAndSurfaceMasks) {
	std::ostringstream s;
	s << "MD5Version 10 commandline \"\" numJoints 2 numMeshes 34 joints { \"Root\" -1 ( 0 0 0 ) ( 0 0 0 ) "
	     "\"Hand\" 0 ( 1 0 0 ) ( 0 0 0 ) }\n";
	// 34 meshes reach past the 32 bits of a surface mask. Meshes 1, 5 and 31 to 33 share a
	// material. In each mesh vertex 2 hangs on joint 1 and the other two on joint 0, so the joint
	// queries can tell the corners apart.
	for (int i = 0; i < 34; i++) {
		const char *shader = (i == 1 || i == 5 || i >= 31) ? "models/Shared" : "models/own";
		s << "mesh { shader \"" << shader << "\" numverts 3 vert 0 ( 0 0 ) 0 1 vert 1 ( 1 0 ) 1 1 vert 2 ( 0 1 ) 2 1 "
		  << "numtris 1 tri 0 0 1 2 numweights 3 weight 0 0 1 ( 0 0 0 ) weight 1 0 1 ( 1 0 0 ) weight 2 1 1 ( 0 1 0 ) }\n";
	}
	kaRenderModelMD5 model;
	ASSERT_EQ(Load(model, s.str()), "");
	ExpectMD5Invariants(model);
	// Joint lookup ignores case, while GetJointName returns the file's spelling. An unknown name
	// gives -1, and an index just outside either end gives the placeholder text.
	EXPECT_EQ(model.GetJointHandle("hand"), 1);
	EXPECT_EQ(model.GetJointHandle("ROOT"), 0);
	EXPECT_EQ(model.GetJointHandle("foot"), -1);
	EXPECT_STREQ(model.GetJointName(1), "Hand");
	EXPECT_STREQ(model.GetJointName(-1), "<invalid joint>");
	EXPECT_STREQ(model.GetJointName(2), "<invalid joint>");
	// Meshes 32 and 33 share the material but have no bit.
	EXPECT_EQ(model.GetSurfaceMask("MODELS/shared"), (1u << 1) | (1u << 5) | (1u << 31));
	// An unknown, empty or null name selects no surface, rather than all of them.
	EXPECT_EQ(model.GetSurfaceMask("models/none"), 0u);
	EXPECT_EQ(model.GetSurfaceMask(""), 0u);
	EXPECT_EQ(model.GetSurfaceMask(nullptr), 0u);
	EXPECT_EQ(model.NearestJoint(33, 2, 0, 0), 1);
	EXPECT_EQ(model.NearestJoint(1033, 2, 0, 0), 1);
	EXPECT_EQ(model.NearestJoint(34, 2, 0, 0), 0);
}

TEST_F(ModelMD5Test, ACollisionSurfaceIsAMaterialThatOnlyCollides) {
	kaRenderModelMD5 model;
	ASSERT_EQ(Load(model, MD5_FIGURE), "");
	// The mesh keeps the pointer it got from this same entry during the load, so changing the
	// flags here changes the loaded model without another load.
	kaMaterial &material = decls.materials["models/m"]->material;
	const struct {
		int surfaceFlags, materialFlags, stages;
		bool collision;
	} cases[] = {
	    {0x40, MTL_NO_SHADOWS, 0, true},
	    {0x40, MTL_NO_SHADOWS | MTL_FORCE_SHADOWS, 0, false},
	    {0x40, 0, 0, false},
	    {0x40, MTL_NO_SHADOWS, 1, false},
	    {0, MTL_NO_SHADOWS, 0, false},
	};
	renderEntity_s entity = {};
	for (const auto &c : cases) {
		material.surfaceFlags = c.surfaceFlags;
		material.materialFlags = c.materialFlags;
		material.stageCount = c.stages;
		// Asked with no entity and with a zeroed one, which names no override, so the mesh's own
		// material must decide both times.
		EXPECT_EQ(model.HasCollisionSurface(nullptr), c.collision) << c.surfaceFlags << " " << c.materialFlags;
		EXPECT_EQ(model.HasCollisionSurface(&entity), c.collision) << c.surfaceFlags << " " << c.materialFlags;
	}
	// The loop set a stage count without any stages behind it, so the count goes back to 0 before
	// the material is destroyed.
	material.stageCount = 0;
}

// Joints without meshes are a valid file. There is no vertex to measure, so the bounds stay
// cleared and BoundsFromJoints returns false, with a joint array as well as with null.
TEST_F(ModelMD5Test, NoMeshesKeepTheBoundsCleared) {
	kaRenderModelMD5 model;
	ASSERT_EQ(Load(model, MD5Chain(2)), "");
	EXPECT_TRUE(model.Bounds().IsCleared());
	kaBounds b;
	const kaJointMat joints[2] = {};
	EXPECT_FALSE(model.BoundsFromJoints(joints, b));
	EXPECT_FALSE(model.BoundsFromJoints(nullptr, b));
}

TEST_F(ModelMD5Test, LoadRules) {
	// A missing file is the cube without a word.
	{
		kaRenderModelMD5 model;
		model.InitFromFile("models/missing.md5mesh");
		EXPECT_TRUE(model.IsDefaultModel());
		EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
		EXPECT_STREQ(model.Name(), "models/missing.md5mesh");
		// When the file appears, a reload keeps nothing of the cube.
		fs.AddFile("models/missing.md5mesh", MD5_FIGURE, 77);
		model.LoadModel();
		EXPECT_FALSE(model.IsDefaultModel());
		// The cube's surface must be gone. The meshes of a loaded file are kept in the model's own
		// mesh list, so the count of static surfaces is 0 while one mesh exists.
		EXPECT_EQ(model.NumSurfaces(), 0);
		EXPECT_EQ(model.meshes.Num(), 1);
		EXPECT_EQ(model.Timestamp(), 77);
	}
	// A purged model reads its file again; the name survives.
	kaRenderModelMD5 model;
	ASSERT_EQ(Load(model, MD5_FIGURE), "");
	EXPECT_EQ(model.Timestamp(), 1234);
	EXPECT_EQ(model.IsDynamicModel(), DM_CACHED);
	EXPECT_FALSE(model.Bounds().IsCleared());
	// Purging drops joints and meshes but keeps the name, which is all that LoadModel needs to
	// find the file again.
	model.PurgeModel();
	EXPECT_FALSE(model.IsLoaded());
	EXPECT_EQ(model.NumJoints(), 0);
	EXPECT_EQ(model.meshes.Num(), 0);
	model.LoadModel();
	EXPECT_TRUE(model.IsLoaded());
	EXPECT_EQ(model.NumJoints(), 3);
	ExpectMD5Invariants(model);
	// Touching asks for every mesh's material.
	const int before = decls.finds;
	model.TouchData();
	EXPECT_EQ(decls.finds - before, 1);
	// The expected key is built from the cvars' current values, so changing a default does not
	// break this test. A changed label, order or payload number does, and a key that left out one
	// of these settings would not change along with it.
	EXPECT_EQ(R_MD5ModelCacheKey(),
	          kaStr("md5-payload=2;merge=") + cvarSystem->GetCVarString("r_mergeModelSurfaces") + ";slopv=" +
	              cvarSystem->GetCVarString("r_slopVertex") + ";slopt=" + cvarSystem->GetCVarString("r_slopTexCoord") +
	              ";slopn=" + cvarSystem->GetCVarString("r_slopNormal") + ";silremap=" +
	              cvarSystem->GetCVarString("r_useSilRemap") + ";binary=" + cvarSystem->GetCVarString("com_binaryRead") +
	              ";force-md5r=" + cvarSystem->GetCVarString("r_forceConvertMD5R") + ";convert-md5=" +
	              cvarSystem->GetCVarString("r_convertMD5toMD5R"));
}

TEST_F(ModelMD5Test, PrintAndListLines) {
	kaRenderModelMD5 model;
	ASSERT_EQ(Load(model, MD5_FIGURE), "");
	// Removes what the load itself may have printed, so the comparison covers only the lines of
	// Print.
	Common().Clear();
	model.Print();
	EXPECT_EQ(Common().Output(), "models/test.md5mesh\n"
	                             "Dynamic model.\n"
	                             "Generated smooth normals.\n"
	                             "    verts  tris weights material\n"
	                             " 0:     5     2       9 models/m\n"
	                             "-----\n"
	                             "   5 verts.\n"
	                             "   2 tris.\n"
	                             "   9 weights.\n"
	                             "   3 joints.\n");
	Common().Clear();
	model.List();
	char line[256];
	// The size is taken from the model because it depends on the platform's type sizes. The
	// surface, vertex and triangle counts are written out as 1, 5 and 2.
	std::snprintf(line, sizeof(line), " %4ik %3i %4i %4i %s(MD5)\n", model.Memory() / 1024, 1, 5, 2, "models/test.md5mesh");
	EXPECT_EQ(Common().Output(), line);
	// A lower bound: the object itself, 52 bytes for each of the 9 weights and 8 for each of the 5
	// vertices, 508 bytes in all on top of the object. It fails if Memory leaves out the arrays
	// the model owns.
	EXPECT_GT(model.Memory(), int(sizeof(kaRenderModelMD5)) + 52 * 9 + 8 * 5);

	kaRenderModelMD5 cube;
	cube.InitFromFile("models/none.md5mesh");
	Common().Clear();
	cube.List();
	// The default cube has a surface to draw but no MD5 mesh, and this line counts meshes, so all
	// three numbers are 0.
	std::snprintf(line, sizeof(line), " %4ik %3i %4i %4i %s(MD5) (DEFAULTED)\n", cube.Memory() / 1024, 0, 0, 0,
	              "models/none.md5mesh");
	EXPECT_EQ(Common().Output(), line);
}

// ---- Against the independent reader and assimp ----

// What md5_reader.py's "bind" says a load stores.
struct MD5Expected {
	// pose holds the quaternion x, y, z, w and then the translation; inverse is a 3 by 4 matrix by
	// rows with the translation in entries 3, 7 and 11. A parent of -1 marks a root.
	struct Joint {
		std::string name;
		int parent = -1;
		float pose[7] = {};
		float inverse[12] = {};
	};
	// The offset is as in the file, not multiplied by the weight. The comparison does that
	// multiplication before looking at the stored value.
	struct Weight {
		int vertex, joint;
		float weight, offset[3];
	};
	// A vertex is its bind position followed by its two texture coordinates. mirrored lists, for
	// each copy, the source vertex it repeats.
	struct Mesh {
		std::string shader;
		int numVerts = 0, numTris = 0, numWeights = 0;
		std::vector<std::array<float, 5>> verts;
		std::vector<Weight> weights;
		std::vector<std::array<int, 3>> tris;
		std::vector<int> mirrored;
	};
	std::vector<Joint> joints;
	std::vector<Mesh> meshes;
};

// Reads one record a line, chosen by its first word; lines with an unknown word are skipped. The
// v, w, t and mirrored records join the latest mesh, so its mesh line must come first, and pose
// and inverse need their joint line before them, or at() throws.
MD5Expected ReadMD5Expected(const std::string &text) {
	MD5Expected e;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream l(line);
		std::string key;
		l >> key;
		int index = 0;
		if (key == "joint") {
			l >> index;
			e.joints.emplace_back();
			float bind[12];
			l >> e.joints.back().name >> e.joints.back().parent;
			// The bind numbers are read and dropped. The comparison uses the inverse matrix and
			// the bind positions instead.
			for (float &f : bind) {
				l >> f;
			}
		} else if (key == "pose") {
			l >> index;
			for (float &f : e.joints.at(size_t(index)).pose) {
				l >> f;
			}
		} else if (key == "inverse") {
			l >> index;
			for (float &f : e.joints.at(size_t(index)).inverse) {
				l >> f;
			}
		} else if (key == "mesh") {
			e.meshes.emplace_back();
			l >> index >> e.meshes.back().shader >> e.meshes.back().numVerts >> e.meshes.back().numTris >>
			    e.meshes.back().numWeights;
		} else if (key == "v") {
			std::array<float, 5> v;
			for (float &f : v) {
				l >> f;
			}
			e.meshes.back().verts.push_back(v);
		} else if (key == "w") {
			MD5Expected::Weight w;
			l >> w.vertex >> w.joint >> w.weight >> w.offset[0] >> w.offset[1] >> w.offset[2];
			e.meshes.back().weights.push_back(w);
		} else if (key == "t") {
			std::array<int, 3> t;
			l >> t[0] >> t[1] >> t[2];
			e.meshes.back().tris.push_back(t);
		} else if (key == "mirrored") {
			// Reads until the line runs out, so a mesh without mirrored vertices simply leaves the
			// list empty.
			for (int k; l >> k;) {
				e.meshes.back().mirrored.push_back(k);
			}
		}
	}
	return e;
}

// Float32 storage of values the oracle computes in float64.
testing::AssertionResult MD5Near(float actual, float expected, float tolerance = 1e-5f, float scale = 1.0f) {
	// The tolerance is relative for large values and absolute for small ones. With the defaults,
	// an expected 500 allows 0.005 and an expected 0.01 allows 0.00001. A NaN fails, since the
	// comparison is then false.
	if (std::fabs(actual - expected) <= tolerance * std::max(scale, std::fabs(expected))) {
		return testing::AssertionSuccess();
	}
	return testing::AssertionFailure() << actual << " vs " << expected;
}

void ExpectMD5Equals(const kaRenderModelMD5 &model, const MD5Expected &e) {
	// Sizes are asserted before the loops index the expected vectors by the model's counts; a
	// mismatch would otherwise read outside them.
	ASSERT_EQ(model.NumJoints(), static_cast<int>(e.joints.size()));
	for (int j = 0; j < model.NumJoints(); j++) {
		SCOPED_TRACE(testing::Message() << "joint " << j);
		const MD5Expected::Joint &x = e.joints[size_t(j)];
		// The lexer turns a backslash of a quoted string into a slash.
		std::string name = x.name;
		std::replace(name.begin(), name.end(), '\\', '/');
		EXPECT_EQ(model.joints[j].name.c_str(), name);
		const kaMD5Joint *parent = model.joints[j].parent;
		EXPECT_EQ(parent != nullptr ? int(parent - model.joints.Ptr()) : -1, x.parent);
		const kaJointQuat &pose = model.defaultPose[j];
		// q and -q are one rotation.
		const float sign = (pose.q.x * x.pose[0] + pose.q.y * x.pose[1] + pose.q.z * x.pose[2] + pose.q.w * x.pose[3]) < 0 ? -1.0f : 1.0f;
		// The sign comes from the dot product and applies to all four parts together. Flipping
		// parts one by one would accept a different rotation.
		for (int k = 0; k < 4; k++) {
			EXPECT_TRUE(MD5Near(sign * pose.q[k], x.pose[k])) << "q" << k;
		}
		for (int k = 0; k < 3; k++) {
			EXPECT_TRUE(MD5Near(pose.t[k], x.pose[4 + k], 1e-4f)) << "t" << k;
		}
		for (int k = 0; k < 12; k++) {
			EXPECT_TRUE(MD5Near(model.skinSpaceToLocalMats[j].mat[k], x.inverse[k], 1e-4f)) << "inverse " << k;
		}
	}
	// Positions are sums of terms as large as the joints' distances from the origin: float32
	// rounding scales with those, not with the sum.
	float scale = 1.0f;
	for (const MD5Expected::Joint &x : e.joints) {
		// Takes the largest translation found in the inverse matrices, but at least 1. If it is
		// 200, the positions below may differ by 200 * 1e-5 = 0.002.
		scale = std::max({scale, std::fabs(x.inverse[3]), std::fabs(x.inverse[7]), std::fabs(x.inverse[11])});
	}
	ASSERT_EQ(model.meshes.Num(), static_cast<int>(e.meshes.size()));
	for (int m = 0; m < model.meshes.Num(); m++) {
		SCOPED_TRACE(testing::Message() << "mesh " << m);
		const kaMD5Mesh &mesh = model.meshes[m];
		const MD5Expected::Mesh &x = e.meshes[size_t(m)];
		ASSERT_NE(mesh.shader, nullptr);
		EXPECT_STREQ(mesh.shader->GetName(), x.shader.c_str());
		ASSERT_EQ(mesh.NumVerts(), x.numVerts);
		ASSERT_EQ(mesh.NumTris(), x.numTris);
		ASSERT_EQ(mesh.numWeights, static_cast<int>(x.weights.size()));
		for (int v = 0; v < mesh.NumVerts(); v++) {
			for (int k = 0; k < 3; k++) {
				EXPECT_TRUE(MD5Near(mesh.bindFrames[v * 4][k], x.verts[size_t(v)][k], 1e-5f, scale)) << "vertex " << v;
			}
			// Texture coordinates and weights are compared exactly: they are stored as read, with
			// no arithmetic that could round them. Only computed values get a tolerance.
			EXPECT_EQ(mesh.texCoords[v].x, x.verts[size_t(v)][3]) << "vertex " << v;
			EXPECT_EQ(mesh.texCoords[v].y, x.verts[size_t(v)][4]) << "vertex " << v;
		}
		for (int w = 0; w < mesh.numWeights; w++) {
			const MD5Expected::Weight &xw = x.weights[size_t(w)];
			EXPECT_EQ(mesh.weightIndex[w * 2], xw.joint * 48) << "weight " << w;
			EXPECT_EQ(mesh.scaledWeights[w].w, xw.weight) << "weight " << w;
			for (int k = 0; k < 3; k++) {
				EXPECT_TRUE(MD5Near(mesh.scaledWeights[w][k], xw.offset[k] * xw.weight)) << "weight " << w;
			}
			// A weight is the last of its vertex when the list ends or the next entry names
			// another vertex. This relies on the reader writing the weights of a vertex together.
			const bool last = w + 1 == mesh.numWeights || x.weights[size_t(w) + 1].vertex != xw.vertex;
			EXPECT_EQ(mesh.weightIndex[w * 2 + 1], last ? 1 : 0) << "weight " << w;
		}
		const deformInfo_s &info = *mesh.deformInfo;
		ASSERT_EQ(info.numMirroredVerts, static_cast<int>(x.mirrored.size()));
		for (int k = 0; k < info.numMirroredVerts; k++) {
			EXPECT_EQ(info.mirroredVerts[k], x.mirrored[size_t(k)]);
		}
		// The deform info's corners name the mirrored copies where the seam needs them.
		ASSERT_EQ(info.numIndexes, 3 * x.numTris);
		for (int t = 0; t < x.numTris; t++) {
			for (int k = 0; k < 3; k++) {
				// An index into the copies is led back to its source vertex before comparing,
				// since the file's triangles know only source vertices. With 5 source vertices,
				// index 6 becomes mirroredVerts[1].
				int index = info.indexes[t * 3 + k];
				if (index >= info.numSourceVerts) {
					index = info.mirroredVerts[index - info.numSourceVerts];
				}
				EXPECT_EQ(index, x.tris[size_t(t)][size_t(k)]) << "triangle " << t;
			}
		}
	}
}

// Adds files generated once for the whole suite. The framework builds a new fixture object for
// each test, so the directory is held in a static pointer that the tests share and only read as
// input.
class ModelMD5OracleTest : public ModelMD5Test {
protected:
	static void SetUpTestSuite() {
		dir = new ScopedTempDir("md5-oracle");
		// The script writes each generated mesh and the values expected from it into the
		// directory. A failed run is asserted together with the script's output, so that a missing
		// interpreter or a script error can be told from a bad model.
		const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/md5_reader.py",
		                                      {"batch", dir->Path(), std::to_string(MD5_ORACLE_FILES), "136"});
		ASSERT_EQ(r.status, 0) << r.out;
	}
	static void TearDownTestSuite() {
		delete dir;
		dir = nullptr;
	}
	static std::string FilePath(int i, const char *extension) {
		return OracleBatchFile(*dir, i, extension);
	}
	static std::vector<std::string> DemoModels() {
		const std::string folder = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/models/demo/";
		return {folder + "figure.md5mesh", folder + "crate.md5mesh"};
	}
	static const int MD5_ORACLE_FILES = 200;
	static ScopedTempDir *dir;
};

ScopedTempDir *ModelMD5OracleTest::dir = nullptr;

TEST_F(ModelMD5OracleTest, TheLoadEqualsTheIndependentReader) {
	int mirroredSeen = 0, multiWeightSeen = 0;
	for (int i = 0; i < MD5_ORACLE_FILES; i++) {
		SCOPED_TRACE(FilePath(i, "md5mesh"));
		kaRenderModelMD5 model;
		ASSERT_EQ(Load(model, ReadFileBytes(FilePath(i, "md5mesh"))), "");
		ExpectMD5Invariants(model);
		const MD5Expected e = ReadMD5Expected(ReadFileBytes(FilePath(i, "expect")));
		ExpectMD5Equals(model, e);
		// The comparison helper can return early without stopping this loop. Leaving at the first
		// bad file keeps the report to that file instead of repeating one fault 200 times.
		if (HasFailure()) {
			return;
		}
		for (const MD5Expected::Mesh &m : e.meshes) {
			// Counts meshes with seam copies, and meshes with more weights than vertices, in which
			// at least one vertex must have several.
			mirroredSeen += m.mirrored.empty() ? 0 : 1;
			multiWeightSeen += m.weights.size() > m.verts.size() ? 1 : 0;
		}
	}
	// The generated files reach the paths the comparison claims.
	EXPECT_GT(mirroredSeen, 0);
	EXPECT_GT(multiWeightSeen, 0);
}

TEST_F(ModelMD5OracleTest, TheDemoModelsEqualTheIndependentReader) {
	for (const std::string &path : DemoModels()) {
		SCOPED_TRACE(path);
		// Demo files have no stored expectation, so the reader runs on each path and its printed
		// output is parsed in place of a file.
		const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/md5_reader.py", {"bind", path});
		ASSERT_EQ(r.status, 0) << r.out;
		kaRenderModelMD5 model;
		ASSERT_EQ(Load(model, ReadFileBytes(path)), "");
		ExpectMD5Invariants(model);
		ExpectMD5Equals(model, ReadMD5Expected(r.out));
	}
}

// assimp's dump poses the bind pose with its own quaternion code and lists each triangle with its
// last two corners swapped (starting at any corner); positions are compared corner by corner,
// triangles matched in any order.
TEST_F(ModelMD5OracleTest, BindPositionsAreAssimps) {
	// The tool is optional, so a machine without it reports a skip rather than a failure.
	if (std::system("command -v assimp >/dev/null 2>&1") != 0) {
		GTEST_SKIP() << "assimp (assimp-utils) is not installed";
	}
	using Triangle = std::array<kaVec3, 3>;
	std::vector<std::string> files = DemoModels();
	// Each generated file needs a process of its own, so only every fourth is used: indices 0 to
	// 196, 50 files, besides the two demo models.
	for (int i = 0; i < MD5_ORACLE_FILES; i += 4) {
		files.push_back(FilePath(i, "md5mesh"));
	}
	int compared = 0;
	for (const std::string &path : files) {
		SCOPED_TRACE(path);
		kaRenderModelMD5 model;
		ASSERT_EQ(Load(model, ReadFileBytes(path)), "");
		std::vector<Triangle> ours;
		for (int m = 0; m < model.meshes.Num(); m++) {
			const kaMD5Mesh &mesh = model.meshes[m];
			for (int t = 0; t < mesh.NumTris(); t++) {
				Triangle tri;
				for (int k = 0; k < 3; k++) {
					// The indices may name mirrored copies, so bindFrames must cover output
					// vertices and not just source ones. A copy has the position of its source,
					// which makes the triangles comparable with a reader that does not mirror.
					const kaVec4 &p = mesh.bindFrames[mesh.deformInfo->indexes[t * 3 + k] * 4];
					tri[size_t(k)].Set(p.x, p.y, p.z);
				}
				ours.push_back(tri);
			}
		}
		const std::string xml = dir->Path() + "/dump.xml";
		const CommandResult dump = RunCommand("assimp dump " + ShellQuote(path) + " " + ShellQuote(xml) + " -x >/dev/null 2>&1");
		ASSERT_EQ(dump.status, 0);
		std::vector<Triangle> theirs;
		std::istringstream in(ReadFileBytes(xml));
		std::vector<std::array<int, 3>> faces;
		std::vector<kaVec3> positions;
		enum { NONE, FACE, POS } section = NONE;
		// A face holds indices into the mesh's positions, so triangles can be built only once both
		// lists are complete. Corners 1 and 2 are swapped back here, which turns the dump's (0, 1,
		// 2) into (0, 2, 1).
		auto flush = [&] {
			for (const auto &f : faces) {
				theirs.push_back({positions.at(size_t(f[0])), positions.at(size_t(f[2])), positions.at(size_t(f[1]))});
			}
			faces.clear();
			positions.clear();
		};
		for (std::string line; std::getline(in, line);) {
			if (line.find("<Mesh ") != std::string::npos) {
				// The tag of a new mesh closes the one before. For the first mesh both lists are
				// empty and nothing is added.
				flush();
				section = NONE;
			} else if (line.find("<Face num=") != std::string::npos) {
				section = FACE;
			} else if (line.find("<Positions") != std::string::npos) {
				section = POS;
			} else if (line.find('<') != std::string::npos) {
				// Another tag ends the positions, so the numbers of a later list are not taken for
				// them. It does not end the faces, because the closing tag of each face would
				// otherwise do so.
				if (section != FACE) {
					section = NONE;
				}
			} else {
				std::istringstream l(line);
				if (section == FACE) {
					std::array<int, 3> f;
					if (l >> f[0] >> f[1] >> f[2]) {
						faces.push_back(f);
					}
				} else if (section == POS) {
					kaVec3 p;
					if (l >> p.x >> p.y >> p.z) {
						positions.push_back(p);
					}
				}
			}
		}
		// The last mesh has no following mesh tag to close it, so without this call its triangles
		// would be missing.
		flush();
		ASSERT_EQ(ours.size(), theirs.size());
		// A triangle of the dump can be claimed once, so two equal triangles on our side need two
		// on theirs. Together with the equal counts, this makes the match one to one.
		std::vector<bool> used(theirs.size(), false);
		// The dump may start a triangle at any corner; the winding must match.
		auto same = [](const Triangle &a, const Triangle &b) {
			// Tries the three rotations only: start 1 compares corners 0, 1, 2 with 1, 2, 0. A
			// triangle wound the other way matches none of them unless corners coincide.
			for (int start = 0; start < 3; start++) {
				bool all = true;
				for (int k = 0; k < 3 && all; k++) {
					const kaVec3 &p = a[size_t(k)];
					const kaVec3 &q = b[size_t((k + start) % 3)];
					for (int c = 0; c < 3; c++) {
						// Wider than the checks against the Python reader, as the dump's numbers
						// went through another program's arithmetic and decimal text: 0.001, or a
						// thousandth of the coordinate when that is above 1.
						all = all && std::fabs(p[c] - q[c]) <= 1e-3f * std::max(1.0f, std::fabs(q[c]));
					}
				}
				if (all) {
					return true;
				}
			}
			return false;
		};
		for (const Triangle &t : ours) {
			bool found = false;
			for (size_t j = 0; j < theirs.size() && !found; j++) {
				if (!used[j] && same(t, theirs[j])) {
					used[j] = found = true;
				}
			}
			EXPECT_TRUE(found) << "(" << t[0].x << " " << t[0].y << " " << t[0].z << ") (" << t[1].x << " " << t[1].y
			                   << " " << t[1].z << ") (" << t[2].x << " " << t[2].y << " " << t[2].z << ")";
			// One unmatched triangle ends the whole test, as a wrong pose would otherwise print a
			// line for nearly all the others.
			if (!found) {
				return;
			}
		}
		compared++;
	}
	// Confirms that the loop reached the end for the demo models and the sampled files alike, so a
	// pass means that each was compared.
	EXPECT_EQ(compared, static_cast<int>(files.size()));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
