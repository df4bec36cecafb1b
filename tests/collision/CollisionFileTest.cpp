// The collision file: a map's models written as text and read back, its pre-tokenised form, the
// older versions, and what the reader makes of damaged, lying and hostile files.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/BruteForceCollision.h"
#include "collision/CollisionFixture.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Exception.h"
#include "lib/memory/Heap.h"
#include "support/StraddlingTree.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A float exactly, so "equal" means bit for bit.
std::string Exact(float f) {
	// A float widened to double prints at most six hex digits after the point, so the longest
	// text, such as -0x1.fffffep+127, takes 16 characters and fits. Zero and minus zero come out
	// different, as 0x0p+0 and -0x0p+0.
	char text[32];
	snprintf(text, sizeof(text), "%a", static_cast<double>(f));
	return text;
}

// The edges are written in order and with their sign, so a polygon that starts at another edge or
// runs one backwards compares as different. The featureIndex is left out; the reading test checks
// it separately.
std::string Describe(const cm_polygon_s *p) {
	std::ostringstream out;
	out << "polygon";
	for (int i = 0; i < p->numEdges; i++) {
		out << ' ' << p->edges[i];
	}
	out << " plane " << Exact(p->plane.a) << ' ' << Exact(p->plane.b) << ' ' << Exact(p->plane.c) << ' '
	    << Exact(p->plane.d);
	for (int i = 0; i < 2; i++) {
		out << " bounds " << Exact(p->bounds[i].x) << ' ' << Exact(p->bounds[i].y) << ' ' << Exact(p->bounds[i].z);
	}
	// A polygon without a material gets a dash, so the name is never taken from a null pointer and
	// the lack of a material still shows in the comparison.
	out << " material " << (p->material != nullptr ? p->material->GetName() : "-") << " contents " << p->contents;
	for (int i = 0; i < 3; i++) {
		out << " st " << Exact(p->texCoords[i].x) << ' ' << Exact(p->texCoords[i].y);
	}
	out << " primitive " << p->primitiveNum;
	return out.str();
}

// Planes are listed in stored order, so two brushes of the same shape with their planes in another
// order do not compare equal.
std::string Describe(const cm_brush_s *b) {
	std::ostringstream out;
	out << "brush";
	for (int i = 0; i < b->numPlanes; i++) {
		const kaPlane &p = b->planes[i];
		out << " plane " << Exact(p.a) << ' ' << Exact(p.b) << ' ' << Exact(p.c) << ' ' << Exact(p.d);
	}
	for (int i = 0; i < 2; i++) {
		out << " bounds " << Exact(b->bounds[i].x) << ' ' << Exact(b->bounds[i].y) << ' ' << Exact(b->bounds[i].z);
	}
	out << " contents " << b->contents << " primitive " << b->primitiveNum;
	return out.str();
}

// What a model holds, in a form two models can be compared by: the arrays in order, the tree in
// pre-order with what each node files (in any order), and every polygon and brush once.
struct ModelSnapshot {
	std::string name;
	std::vector<std::string> vertices;
	std::vector<std::string> edges;
	std::vector<std::string> nodes;
	std::vector<std::string> polygons;
	std::vector<std::string> brushes;
	std::string summary;

	// The defaulted comparison covers every member, so a field added to the snapshot takes part in
	// the tests without further work.
	bool operator==(const ModelSnapshot &) const = default;
};

// Appends one entry per node in pre-order, and "null" for a missing child, so that trees of
// different shape give different lists. A model without a tree yields the single entry "null" and
// does not crash.
void SnapshotNodes(const cm_node_s *node, ModelSnapshot &s) {
	if (node == nullptr) {
		s.nodes.push_back("null");
		return;
	}
	std::vector<std::string> filed;
	for (const cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
		filed.push_back(Describe(ref->p));
	}
	for (const cm_brushRef_s *ref = node->brushes; ref != nullptr; ref = ref->next) {
		filed.push_back(Describe(ref->b));
	}
	// References are pushed at the head of a node's list on reading, which turns their order
	// round. Sorting the descriptions leaves only what is filed here, and a polygon filed twice in
	// one node still shows twice.
	std::sort(filed.begin(), filed.end());
	std::string text = std::to_string(node->planeType) + " " + Exact(node->planeDist);
	for (const std::string &f : filed) {
		text += " | " + f;
	}
	s.nodes.push_back(text);
	// A plane type of -1 marks a leaf, whose children are not looked at; other nodes are followed
	// into both children, first child first.
	if (node->planeType != -1) {
		SnapshotNodes(node->children[0], s);
		SnapshotNodes(node->children[1], s);
	}
}

// Gathers only what the file is expected to carry. The checksum, the reference count, the arenas
// and the generated-cache flag are not in the snapshot, so the tests that care about them check
// them on the model itself.
ModelSnapshot Snapshot(const kaCollisionModelLocal *model) {
	ModelSnapshot s;
	s.name = model->name.c_str();
	for (int i = 0; i < model->numVertices; i++) {
		const kaVec3 &p = model->vertices[i].p;
		s.vertices.push_back(Exact(p.x) + " " + Exact(p.y) + " " + Exact(p.z));
	}
	// Edge 0 is reserved: nothing reads it.
	for (int i = 1; i < model->numEdges; i++) {
		const cm_modelEdge_s &e = model->edges[i];
		s.edges.push_back(std::to_string(e.vertexNum[0]) + " " + std::to_string(e.vertexNum[1]) + " " +
		                  std::to_string(e.internal) + " " + std::to_string(e.numUsers));
	}
	SnapshotNodes(model->rootNode, s);
	for (const cm_polygon_s *p : Polygons(model)) {
		s.polygons.push_back(Describe(p));
	}
	// Sorted so that the comparison does not depend on the order in which the polygons are
	// gathered from the tree.
	std::sort(s.polygons.begin(), s.polygons.end());
	for (const cm_brush_s *b : velmor::bruteForce::ModelBrushes(model)) {
		s.brushes.push_back(Describe(b));
	}
	std::sort(s.brushes.begin(), s.brushes.end());
	std::ostringstream summary;
	summary << "primitives " << model->numPrimitives << " contents " << model->contents << " bounds "
	        << Exact(model->bounds[0].x) << ' ' << Exact(model->bounds[0].y) << ' ' << Exact(model->bounds[0].z) << ' '
	        << Exact(model->bounds[1].x) << ' ' << Exact(model->bounds[1].y) << ' ' << Exact(model->bounds[1].z)
	        << " polygons " << model->numPolygons << " brushes " << model->numBrushes;
	s.summary = summary.str();
	return s;
}

// The file's lines with each polygons section sorted and each brushes section sorted by brush:
// the reader files every reference at the head of its node's list, so a file written after a read
// may list them in another order.
std::vector<std::string> CanonicalLines(const std::string &text) {
	// Only the order of items within a section is evened out. Vertices, edges, nodes and the order
	// of the models pass through unchanged, so a difference there still fails the comparison.
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	std::vector<std::string> out;
	for (size_t i = 0; i < lines.size(); i++) {
		out.push_back(lines[i]);
		const bool polygons = lines[i].rfind("\tpolygons", 0) == 0;
		const bool brushes = lines[i].rfind("\tbrushes", 0) == 0;
		if (!polygons && !brushes) {
			continue;
		}
		std::vector<std::string> items;
		// The inner loop moves the same index on from the section's header to its closing line, so
		// the outer loop carries on behind the section. A line that is exactly a tab and a brace
		// closes the section; a brush's own closing line goes on with its bounds and does not
		// match.
		for (i++; i < lines.size() && lines[i] != "\t}"; i++) {
			std::string item = lines[i];
			// A brush runs from its plane count to the line that closes its planes.
			while (brushes && lines[i].rfind("\t} (", 0) != 0 && i + 1 < lines.size()) {
				// The lines of one brush are joined into one item, so that sorting moves whole
				// brushes and cannot mix the planes of two. The bound on the index stops the join
				// at the end of a text that was cut short.
				item += "\n" + lines[++i];
			}
			items.push_back(item);
		}
		std::sort(items.begin(), items.end());
		out.insert(out.end(), items.begin(), items.end());
		// In a text cut off inside a section there is no closing line to add.
		if (i < lines.size()) {
			out.push_back(lines[i]);
		}
	}
	return out;
}

// A small map: a walled room with a pillar (enough brushes for a tree) and a bent patch, a door and
// a clip lift.
std::string SmallMapText() {
	const std::string patch =
		"{\n patchDef2\n {\n  \"textures/test/solid\"\n  ( 3 3 0 0 0 )\n  (\n"
		"   ( ( 32 32 32 0 0 ) ( 32 64 48 0 0.5 ) ( 32 96 32 0 1 ) )\n"
		"   ( ( 64 32 48 0.5 0 ) ( 64 64 64 0.5 0.5 ) ( 64 96 48 0.5 1 ) )\n"
		"   ( ( 96 32 32 1 0 ) ( 96 64 48 1 0.5 ) ( 96 96 32 1 1 ) )\n  )\n }\n}\n";
	const std::string world = BoxBrushText(kaVec3(0, 0, -16), kaVec3(256, 256, 0)) +
	                          BoxBrushText(kaVec3(-16, 0, 0), kaVec3(0, 256, 128)) +
	                          BoxBrushText(kaVec3(256, 0, 0), kaVec3(272, 256, 128)) +
	                          BoxBrushText(kaVec3(0, -16, 0), kaVec3(256, 0, 128)) +
	                          BoxBrushText(kaVec3(0, 256, 0), kaVec3(256, 272, 128)) +
	                          BoxBrushText(kaVec3(112, 112, 0), kaVec3(144, 144, 64), "textures/test/other") + patch;
	// The world comes first, so the door is entity 1 of the parsed map, which the test for a
	// single entity relies on. The door is one box, which gives one brush and six polygons.
	return MapText(world, EntityText("door", BoxBrushText(kaVec3(192, 32, 0), kaVec3(200, 96, 96))) +
	                          EntityText("lift", BoxBrushText(kaVec3(32, 160, 0), kaVec3(64, 192, 8),
	                                                          "textures/test/clip")));
}

// Pieces of hand-written files: a square on a leaf root, named by edges 1 to 4.
const char *const kVertices = "\tvertices { 4 ( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 ) ( 0 64 0 ) }\n";
// The first of the five entries fills the reserved place 0. Edge n then runs from vertex n-1 to
// the next one, and edge 4 closes the square from vertex 3 back to vertex 0.
const char *const kEdges = "\tedges { 5 ( 0 0 ) 0 0 ( 0 1 ) 0 1 ( 1 2 ) 0 1 ( 2 3 ) 0 1 ( 3 0 ) 0 1 }\n";
// One node of plane type -1 at distance 0: a root that is itself a leaf, so whatever is filed in
// the model hangs on rootNode.
const char *const kNodes = "\tnodes { ( -1 0 ) }\n";
// In order: the edge count, the edges, the plane's normal and distance, the two corners of the
// bounds and the material. Texture coordinates and a primitive number may follow, and tests append
// them to this text.
const char *const kSquare = "4 ( 1 2 3 4 ) ( 0 0 1 ) 0 ( 0 0 0 ) ( 64 64 0 ) \"textures/test/solid\"";
// Six planes, each a normal and a distance, then the bounds. The file's distance has the opposite
// sign of kaPlane's d: the top plane's 8 is read as d = -8. The contents and the primitive number
// are left for the caller to append.
const char *const kSlab =
	"6 { ( 0 0 -1 ) 0 ( 0 0 1 ) 8 ( -1 0 0 ) 0 ( 1 0 0 ) 64 ( 0 -1 0 ) 0 ( 0 1 0 ) 64 } ( 0 0 0 ) ( 64 64 8 )";

// The preamble lands between the section's name and its brace, where a memory figure may stand. It
// must bring its own trailing space: "108 " gives "polygons 108 {".
std::string PolygonsSection(const std::string &body, const std::string &preamble = "") {
	return "\tpolygons " + preamble + "{\n\t" + body + "\n\t}\n";
}

std::string BrushesSection(const std::string &body, const std::string &preamble = "") {
	return "\tbrushes " + preamble + "{\n\t" + body + "\n\t}\n";
}

// A written file has a number between the name and the brace. It is left out here, and the reader
// accepts the model either way.
std::string ModelText(const std::string &name, const std::string &sections) {
	return "collisionModel \"" + name + "\" {\n" + sections + "}\n";
}

// The sections stand in the order the reader needs: polygons refer to the edges and the tree, and
// brushes to the tree, so both come after them.
std::string SquareModel(const std::string &name, const std::string &polygon = kSquare,
                        const std::string &brush = std::string(kSlab) + " \"solid\" 2") {
	return ModelText(name, std::string(kVertices) + kEdges + kNodes + PolygonsSection(polygon) + BrushesSection(brush));
}

// The version and checksum are taken as text, so that a test can put in values the writer would
// not produce.
std::string FileText(const std::string &models, const std::string &version = "4", const std::string &crc = "0") {
	return "CM \"" + version + "\"\n\n" + crc + "\n\n" + models;
}

class CollisionFileTest : public CollisionFixture {
protected:
	// A failed ASSERT leaves the test body at once, so a test cannot be relied on to switch these
	// back itself. Resetting them here keeps one test's binary mode from carrying over to the
	// next.
	void TearDown() override {
		cvarSystem->SetCVarString("com_binaryRead", "0");
		cvarSystem->SetCVarString("com_binaryWrite", "0");
		CollisionFixture::TearDown();
	}

	// Builds the small map's models (and so writes maps/small.cm).
	void BuildSmallMap() {
		// The parsed map is kept in the fixture because tests need its geometry checksum and its
		// entities after the build.
		map = WriteAndParseMap("small", SmallMapText(), "PROC \"4\" 0\n");
		cm.LoadMap(map.get(), false);
	}

	// The fixed order of names lets two results be compared as whole vectors. A missing model is
	// reported and skipped, which also makes the vector shorter than a complete one. EXPECT is
	// used because ASSERT cannot return from a function with a value.
	std::vector<ModelSnapshot> MapSnapshots() {
		std::vector<ModelSnapshot> out;
		for (const char *name : {"maps/small/worldMap", "maps/small/door", "maps/small/lift"}) {
			const kaCollisionModelLocal *model = cm.FindModel(name);
			EXPECT_NE(model, nullptr) << name;
			if (model != nullptr) {
				out.push_back(Snapshot(model));
			}
		}
		return out;
	}

	// The warnings of a read that must fail without an engine error, one a line; "read" when it did not fail.
	std::string ReadError(const char *name, unsigned int crc = 0) {
		// Drops what earlier reads reported, so that the text and the warning count examined by
		// the caller belong to this read alone.
		Common().Clear();
		try {
			if (cm.LoadCollisionModelFile(name, crc)) {
				return "read";
			}
		} catch (const kaException &e) {
			// An engine error is turned into text instead of ending the test, so the caller can
			// show which case raised it.
			return std::string("engine error: ") + e.GetError();
		}
		return Common().WarningLines();
	}

	// The name in the file is "box", and the reader puts the file's name before it, hence
	// "maps/t/box". Repeated calls overwrite the same file and read into the same name. After a
	// failed read the result may be null, so callers check it.
	kaCollisionModelLocal *Read(const std::string &models, const std::string &version = "4") {
		Put("maps/t.cm", FileText(models, version));
		EXPECT_TRUE(cm.LoadCollisionModelFile("maps/t", 0));
		return cm.FindModel("maps/t/box");
	}

	std::string Written(const char *relative) { return ReadFileBytes(PathOf(relative)); }

	// Filled by BuildSmallMap or by the test itself, and null in tests that only read hand-written
	// files.
	std::unique_ptr<kaMapFile> map;
};

TEST_F(CollisionFileTest, TheMapsModelsAreWrittenAsCommitted) {
	BuildSmallMap();
	EXPECT_NE(Common().Output().find("writing " + PathOf("maps/small.cm") + "\n"), std::string::npos)
		<< Common().Output();
	const std::string written = Written("maps/small.cm");
	EXPECT_EQ(written, CollisionFixtureText("small_map.cm"));
	// Searching backwards from position 0 can match only at the start, so a result of 0 means the
	// text begins with this header. The checksum in it must be that of the map's geometry.
	EXPECT_EQ(written.rfind("CM \"4\"\n\n" + std::to_string(map->GetGeometryCRC()) + "\n\n", 0), 0u);
	// The file is staged beside its final name and nothing of that is left.
	for (const auto &entry : std::filesystem::directory_iterator(PathOf("maps"))) {
		EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
	}
}

TEST_F(CollisionFileTest, ReadingGivesBackTheBuiltModelsAndWritesTheSameLines) {
	BuildSmallMap();
	// Taken before the read, because the read overwrites these same model objects and there would
	// be nothing left to compare with.
	const std::vector<ModelSnapshot> built = MapSnapshots();
	const std::string first = Written("maps/small.cm");
	kaCollisionModelLocal *world = cm.FindModel("maps/small/worldMap");
	ASSERT_NE(world, nullptr);

	ASSERT_TRUE(cm.LoadCollisionModelFile("maps/small", map->GetGeometryCRC()));
	// Read in place: the same objects, now holding what the file holds.
	EXPECT_EQ(cm.FindModel("maps/small/worldMap"), world);
	EXPECT_EQ(MapSnapshots(), built);
	for (const ModelSnapshot &s : MapSnapshots()) {
		const kaCollisionModelLocal *model = cm.FindModel(s.name.c_str());
		EXPECT_EQ(model->sourceChecksum, map->GetGeometryCRC());
		EXPECT_EQ(model->refCount, 0);
		EXPECT_FALSE(model->fromGeneratedCache);
		std::vector<int> features;
		for (const cm_polygon_s *p : Polygons(model)) {
			features.push_back(p->featureIndex);
		}
		// The indices must be 1 to n, each used once. Sorted, entry i has to be i + 1: three
		// polygons give 1, 2, 3, while a duplicate such as 1, 2, 2 fails at the last entry.
		std::sort(features.begin(), features.end());
		for (size_t i = 0; i < features.size(); i++) {
			EXPECT_EQ(features[i], static_cast<int>(i) + 1) << s.name;
		}
	}

	cm.WriteCollisionModelsToFile("maps/small", 0, cm.numModels, map->GetGeometryCRC());
	const std::string second = Written("maps/small.cm");
	EXPECT_EQ(CanonicalLines(second), CanonicalLines(first));
}

TEST_F(CollisionFileTest, AFileWrittenWithBinaryWriteReadsBackThroughItsCompiledForm) {
	// Must be set before the build, since it is the build that writes the files.
	cvarSystem->SetCVarString("com_binaryWrite", "1");
	BuildSmallMap();
	const std::vector<ModelSnapshot> built = MapSnapshots();
	ASSERT_FALSE(Written("maps/small.cmc").empty());

	cvarSystem->SetCVarString("com_binaryWrite", "0");
	cvarSystem->SetCVarString("com_binaryRead", "1");
	// Only the compiled form is left to read.
	std::filesystem::remove(PathOf("maps/small.cm"));
	ASSERT_TRUE(cm.LoadCollisionModelFile("maps/small", map->GetGeometryCRC()));
	EXPECT_EQ(MapSnapshots(), built);
}

TEST_F(CollisionFileTest, NamesComeBackAsTheyWereAndProcClipModelsStayOut) {
	BuildSmallMap();
	kaCollisionModelLocal *clip = cm.AllocModel();
	clip->name = "inlined_proc_clip_0";
	clip->sourceChecksum = 1;
	cm.StoreModel(clip, -1, false);
	// A name from a map's keys may hold anything; it must neither end its string nor change.
	const char *oddName = "maps/small/say \"hi\"\n1\t2";
	// The new name keeps the map's prefix, which the writer strips and the reader puts back. What
	// lies behind it holds quotes, a line break, a tab and digits.
	cm.FindModel("maps/small/lift")->name = oddName;

	// The extension is replaced, so this writes maps/small.cm. The range covers all stored models,
	// the clip model included, so its absence from the text is the writer's doing and not the
	// caller's.
	cm.WriteCollisionModelsToFile("maps/small.map", 0, cm.numModels, map->GetGeometryCRC());
	const std::string text = Written("maps/small.cm");
	EXPECT_NE(text.find("collisionModel \"worldMap\" "), std::string::npos);
	EXPECT_NE(text.find("collisionModel \"door\" "), std::string::npos);
	EXPECT_EQ(text.find("inlined_proc_clip_"), std::string::npos);
	// Quotes get a backslash, and the line break becomes its decimal code 010. The digit 1 after
	// it is written as 049, since a plain digit there could be taken as part of the number before
	// it. The tab and the 2 follow in the same way as 009 and 050.
	EXPECT_NE(text.find("collisionModel \"say \\\"hi\\\"\\010\\049\\009\\050\" "), std::string::npos) << text;

	const ModelSnapshot lift = Snapshot(cm.FindModel(oddName));
	ASSERT_TRUE(cm.LoadCollisionModelFile("maps/small", 0));
	ASSERT_NE(cm.FindModel(oddName), nullptr);
	EXPECT_EQ(Snapshot(cm.FindModel(oddName)), lift);

	// A render model's file holds its model under the whole name.
	kaCollisionModelLocal *crate = cm.AllocModel();
	crate->name = "models/props/crate.lwo";
	crate->rootNode = cm.AllocNode(crate, CM_NODE_POOL_FIRST);
	crate->sourceChecksum = 3;
	const int slot = cm.StoreModel(crate, -1, false);
	// The range from slot to slot + 1 limits the file to this one model.
	cm.WriteCollisionModelsToFile("models/props/crate.lwo", slot, slot + 1, 0);
	EXPECT_NE(Written("models/props/crate.cm").find("collisionModel \"models/props/crate.lwo\" 0 {\n"),
	          std::string::npos);
	// The geometry is released but the object stays under its name, so the read has to fill it
	// again from the file. The same pointer is expected back. This model has a root node and
	// neither polygons nor brushes, and that alone counts as holding geometry.
	cm.FreeModelMemory(crate);
	ASSERT_TRUE(cm.LoadCollisionModelFile("models/props/crate.lwo", 0));
	EXPECT_EQ(cm.FindModel("models/props/crate.lwo"), crate);
	EXPECT_TRUE(crate->HoldsGeometry());
}

TEST_F(CollisionFileTest, AnUnwritablePathWritesNothing) {
	BuildSmallMap();
	// The leading dots would lead out of the folder the files belong in. The write must be refused
	// with a warning, and the checks below look for a stray file under both the save folder and
	// the root.
	cm.WriteCollisionModelsToFile("../escape", 0, cm.numModels, 0);
	EXPECT_TRUE(Common().Warned("WriteCollisionModelsToFile: Error opening file ../escape.cm"));
	EXPECT_FALSE(std::filesystem::exists(save + "/escape.cm"));
	EXPECT_FALSE(std::filesystem::exists(root + "/escape.cm"));
}

TEST_F(CollisionFileTest, AMapEntityIsWrittenAloneWithChecksumZero) {
	map = WriteAndParseMap("small", SmallMapText(), "PROC \"4\" 0\n");
	const kaMapEntity *door = map->GetEntity(1);
	ASSERT_TRUE(cm.WriteCollisionModelForMapEntity(door, "models/test/door", true));
	// No map has been loaded here, so the call has to set up its own working tables, and this
	// checks that the vertex hash is released again afterwards.
	EXPECT_EQ(cm_vertexHash, nullptr);
	const std::string text = Written("models/test/door.cm");
	EXPECT_EQ(text.rfind("CM \"4\"\n\n0\n\ncollisionModel \"models/test/door\" ", 0), 0u) << text;

	ASSERT_TRUE(cm.LoadCollisionModelFile("models/test/door", 0));
	const kaCollisionModelLocal *model = cm.FindModel("models/test/door");
	ASSERT_NE(model, nullptr);
	EXPECT_EQ(model->numBrushes, 1);
	EXPECT_EQ(model->numPolygons, 6);

	EXPECT_FALSE(cm.WriteCollisionModelForMapEntity(door, "../door", false));
	EXPECT_NE(Common().Output().find("WriteCollisionModelForMapEntity: Error opening file ../door.cm"),
	          std::string::npos);
}

TEST_F(CollisionFileTest, OlderVersionsTakeTheOlderContentsNames) {
	const std::string brush = std::string(kSlab) + " \"shotclip,solid\" 4";
	for (const char *version : {"4", "3.00", "3", "2.00", "2"}) {
		SCOPED_TRACE(version);
		kaCollisionModelLocal *model = Read(SquareModel("box", kSquare, brush), version);
		ASSERT_NE(model, nullptr);
		ASSERT_EQ(model->numBrushes, 1);
		const bool legacy = std::string(version) != "4";
		// The solid part is 1 in every version. The shotclip part is 0x200 in version 4 and
		// 0x800000 in the older ones, which gives 0x201 and 0x800001.
		EXPECT_EQ(model->rootNode->brushes->b->contents, legacy ? 0x800001 : 0x201);
	}
}

TEST_F(CollisionFileTest, AnotherVersionOrChecksumIsNotRead) {
	Put("maps/t.cm", FileText(SquareModel("box"), "5", "1234"));
	EXPECT_FALSE(cm.LoadCollisionModelFile("maps/t", 0));
	EXPECT_TRUE(Common().Warned("maps/t.cm has version 5 instead of 4"));
	// The refused reads run before any good one, so a missing model shows that they created
	// nothing, not even an empty entry.
	EXPECT_EQ(cm.FindModel("maps/t/box"), nullptr);

	Put("maps/t.cm", FileText(SquareModel("box"), "4", "1234"));
	EXPECT_FALSE(cm.LoadCollisionModelFile("maps/t", 99));
	EXPECT_NE(Common().Output().find("maps/t.cm is out of date\n"), std::string::npos);
	EXPECT_EQ(cm.FindModel("maps/t/box"), nullptr);
	// The expected checksum must equal the file's 1234, or be 0, which accepts any. After a read
	// with 0 the model's checksum is 0 and not the one in the file.
	EXPECT_TRUE(cm.LoadCollisionModelFile("maps/t", 1234));
	EXPECT_TRUE(cm.LoadCollisionModelFile("maps/t", 0));
	ASSERT_NE(cm.FindModel("maps/t/box"), nullptr);
	EXPECT_EQ(cm.FindModel("maps/t/box")->sourceChecksum, 0u);

	EXPECT_FALSE(cm.LoadCollisionModelFile("maps/none", 0));
}

TEST_F(CollisionFileTest, TrailingDataMayBeMissing) {
	struct Case {
		const char *label;
		std::string polygon;
		std::string brush;
		// The first texture coordinate of the second point: 0.5 where the text gives coordinates,
		// 0 where it has none.
		float s1;
		int polygonPrimitive;
		int contents;
		int brushPrimitive;
	};
	const std::string square = kSquare;
	// Contents may be given as names or as a plain number: "solid" and 1 both read as 1, and
	// "solid,playerclip" reads as 9, which is 1 plus 8. Primitive numbers that are left out read
	// as 0.
	const Case cases[] = {
		{"no texture data", square, std::string(kSlab) + " \"solid\"", 0.0f, 0, 1, 0},
		{"no primitive number", square + " ( 0 0 ) ( 0.5 0 ) ( 1 1 )", std::string(kSlab) + " 1", 0.5f, 0, 1, 0},
		{"everything", square + " ( 0 0 ) ( 0.5 0 ) ( 1 1 ) 3", std::string(kSlab) + " \"solid,playerclip\" 7", 0.5f,
		 3, 9, 7},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		kaCollisionModelLocal *model = Read(SquareModel("box", c.polygon, c.brush));
		ASSERT_NE(model, nullptr);
		ASSERT_EQ(model->numPolygons, 1);
		const cm_polygon_s *p = model->rootNode->polygons->p;
		EXPECT_EQ(p->texCoords[1].x, c.s1);
		EXPECT_EQ(p->primitiveNum, c.polygonPrimitive);
		EXPECT_EQ(p->material, Material("textures/test/solid"));
		EXPECT_EQ(p->plane.d, 0.0f);
		EXPECT_EQ(p->featureIndex, 1);
		const cm_brush_s *b = model->rootNode->brushes->b;
		EXPECT_EQ(b->contents, c.contents);
		EXPECT_EQ(b->primitiveNum, c.brushPrimitive);
		EXPECT_EQ(b->planes[1].d, -8.0f);
		// The count is one more than the highest number used by either kind. In the last case that
		// is the brush's 7, so the model has 8 primitives; with no numbers at all it has 1.
		EXPECT_EQ(model->numPrimitives, std::max(c.polygonPrimitive, c.brushPrimitive) + 1);
		EXPECT_EQ(model->contents, c.contents);
	}
}

TEST_F(CollisionFileTest, AMemoryFigureOnlyDecidesWhereRecordsLive) {
	struct Case {
		const char *figure;
		bool arena;
	};
	// A figure that is missing, negative (as a wrapped number reads) or more than the file could
	// describe makes no arena.
	for (const Case &c : {Case{"", false}, Case{"108 ", true}, Case{"8 ", true}, Case{"4294967291 ", false},
	                      Case{"2000000000 ", false}, Case{"108 108 ", false}}) {
		// 4294967291 is 5 short of 2 to the 32nd and so wraps to -5. A figure of 8 bytes is
		// accepted although a plane alone is larger, so that polygon has to find its memory
		// elsewhere. Two figures in a row are tolerated but make no arena.
		SCOPED_TRACE(c.figure);
		const std::string sections = std::string(kVertices) + kEdges + kNodes + PolygonsSection(kSquare, c.figure) +
		                             BrushesSection(std::string(kSlab) + " \"solid\" 0", c.figure);
		kaCollisionModelLocal *model = Read(ModelText("box", sections));
		ASSERT_NE(model, nullptr);
		EXPECT_EQ(model->polygonArena != nullptr, c.arena);
		EXPECT_EQ(model->brushArena != nullptr, c.arena);
		EXPECT_EQ(model->numPolygons, 1);
		EXPECT_EQ(model->numBrushes, 1);
	}

	// Each figure alone fits what the rest of the file could describe, but together the models may
	// not claim more than the whole file could.
	std::string models;
	// Twenty claims of 20000 make 400000 bytes, while the text is only around six thousand. Four
	// times its size leaves room for a single such arena, and the other models must still read
	// their polygon without one.
	for (int i = 0; i < 20; i++) {
		models += ModelText("m" + std::to_string(i), std::string(kVertices) + kEdges + kNodes +
		                                                   PolygonsSection(kSquare, "20000 ") + BrushesSection(""));
	}
	Put("maps/many.cm", FileText(models));
	ASSERT_TRUE(cm.LoadCollisionModelFile("maps/many", 0));
	int64_t arenaBytes = 0;
	for (int i = 0; i < 20; i++) {
		const kaCollisionModelLocal *model = cm.FindModel(("maps/many/m" + std::to_string(i)).c_str());
		ASSERT_NE(model, nullptr);
		EXPECT_EQ(model->numPolygons, 1);
		arenaBytes += model->polygonArena != nullptr ? 20000 : 0;
	}
	// Without this, a reader that granted no arena at all would pass the upper limit below.
	EXPECT_GT(arenaBytes, 0);
	EXPECT_LE(arenaBytes, 4 * static_cast<int64_t>(FileText(models).size()));
}

// Every damaged file fails with one warning naming the fault and one naming the file, never an
// engine error, and none of its models stays behind looking finished: neither the one being read
// nor one read before it.
TEST_F(CollisionFileTest, ADamagedFileFailsWithAWarningAndLeavesNoHalfReadModel) {
	std::string deep = "\tnodes {";
	for (int i = 0; i < 1100; i++) {
		// Each node splits, and in pre-order the next one is its first child, so 1100 of them form
		// a chain that goes down past the limit of 1024 before the text runs out.
		deep += " ( 0 0 )";
	}
	deep += " }\n";
	const std::string v = kVertices;
	const std::string e = kEdges;
	const std::string n = kNodes;
	const std::string slab = std::string(kSlab) + " \"solid\" 0";
	std::string longPolygon = "65 (";
	for (int i = 0; i < 65; i++) {
		// Edge 1 exists, so the count of 65 is the only thing wrong with this polygon.
		longPolygon += " 1";
	}
	longPolygon += " ) ( 0 0 1 ) 0 ( 0 0 0 ) ( 64 64 0 ) \"textures/test/solid\"";
	struct Case {
		const char *label;
		std::string sections;
		const char *message;
	};
	// Each text has one fault. A minus sign means an edge used backwards, so -5 names edge 5,
	// while the last of five entries is 4. The vertices 9 and 9 on the reserved edge must not be
	// reported; edge 1 is the one named. 1e40 is too large for a float, and 4294967295 wraps to
	// -1.
	const Case cases[] = {
		{"more edges than the queries hold", v + e + n + PolygonsSection(longPolygon), "bad edge count 65"},
		{"no edges", v + e + n + PolygonsSection("0 ( ) ( 0 0 1 ) 0 ( 0 0 0 ) ( 0 0 0 ) \"x\""), "bad edge count 0"},
		{"the reserved edge",
		 v + e + n + PolygonsSection("3 ( 1 0 2 ) ( 0 0 1 ) 0 ( 0 0 0 ) ( 64 64 0 ) \"textures/test/solid\""),
		 "edge 0 is reserved"},
		{"an edge past the end",
		 v + e + n + PolygonsSection("3 ( 1 -5 2 ) ( 0 0 1 ) 0 ( 0 0 0 ) ( 64 64 0 ) \"textures/test/solid\""),
		 "edge -5 is outside the model's 5"},
		{"an edge naming a vertex past the end",
		 v + "\tedges { 2 ( 9 9 ) 0 0 ( 0 4 ) 0 1 }\n" + n, "edge 1 names a vertex outside the model's 4"},
		{"a split axis past z", v + e + "\tnodes { ( 3 0 ) ( -1 0 ) ( -1 0 ) }\n", "bad split axis 3"},
		{"a split axis below leaf", v + e + "\tnodes { ( -2 0 ) }\n", "bad split axis -2"},
		{"a tree too deep", v + e + deep, "deeper than 1024"},
		{"more vertices than the file holds", "\tvertices { 100000 ( 0 0 0 ) }\n", "bad vertex count 100000"},
		{"a negative vertex count", "\tvertices { -1 }\n", "bad vertex count -1"},
		{"more edges than the file holds", v + "\tedges { 50000 ( 0 0 ) 0 0 }\n", "bad edge count 50000"},
		{"polygons before the tree", v + e + PolygonsSection(kSquare), "polygons section before"},
		{"polygons before the edges", v + n + PolygonsSection(kSquare), "polygons section before"},
		{"brushes before the tree", v + e + BrushesSection(slab), "brushes section before"},
		{"vertices twice", v + v, "second vertices section"},
		{"the tree twice", v + e + n + n, "second nodes section"},
		{"a value that is not finite",
		 "\tvertices { 1 ( 0 1e40 0 ) }\n", "not a finite number"},
		{"a primitive number past any map", v + e + n + BrushesSection(std::string(kSlab) + " \"solid\" 4294967295"),
		 "bad primitive number -1"},
		{"an unknown section", v + "\tpatches { }\n", "bad token \"patches\""},
		{"a cut-off file", v + e + n + "\tpolygons {\n\t" + kSquare + " ( 0 0 ) ( 1", "couldn't read expected"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		// Both models are first read whole, so the damaged read has something to overwrite.
		Put("maps/t.cm", FileText(SquareModel("first") + SquareModel("box")));
		ASSERT_TRUE(cm.LoadCollisionModelFile("maps/t", 0));
		ASSERT_TRUE(cm.FindModel("maps/t/box")->HoldsGeometry());

		std::string text = FileText(SquareModel("first") + ModelText("box", c.sections));
		if (std::string(c.label) == "a cut-off file") {
			// The last brace is the one ModelText adds to close the model. Without it the file
			// ends in the middle of a texture coordinate.
			text = text.substr(0, text.rfind('}'));
		}
		Put("maps/t.cm", text);
		const std::string warnings = ReadError("maps/t");
		EXPECT_NE(warnings.find(c.message), std::string::npos) << warnings;
		EXPECT_EQ(Common().warnings.size(), 2u) << warnings;
		EXPECT_NE(warnings.find("maps/t.cm is damaged"), std::string::npos) << warnings;
		for (const char *name : {"maps/t/first", "maps/t/box"}) {
			const kaCollisionModelLocal *model = cm.FindModel(name);
			ASSERT_NE(model, nullptr) << name;
			// The objects stay in place, emptied, so pointers to them remain usable. The first
			// model is intact in the damaged file too, yet it is emptied along with the broken
			// one.
			EXPECT_FALSE(model->HoldsGeometry()) << name;
			EXPECT_EQ(model->numPolygons, 0) << name;
			EXPECT_EQ(model->rootNode, nullptr) << name;
		}
	}
}

// A tree that files each polygon into many leaves, or makes each look at all of it, is refused once
// that passes what the file's size could justify, and a modest one is read: the references and
// the work grow with the polygons times the nodes, the file only with their sum.
TEST_F(CollisionFileTest, ATreeThatMultipliesItsPolygonsIsRefused) {
	struct Case {
		const char *label;
		int depth;
		int squares;
		bool onlyTheLast;
		int refs; // when read
		size_t padding = 0; // comment bytes ahead of the model, which buy nothing
	};
	// A tree of depth 10 has 1024 leaves, and a square in half of them makes 512 references: two
	// squares give 1024, a hundred would give 51200. In the depth 12 tree a square ends in only 12
	// leaves, so a hundred make just 1200 references, and it is the walk through the tree that
	// costs too much.
	const Case cases[] = {
		{"into half the leaves, two squares", 10, 2, false, 2 * 512},
		{"into half the leaves, a hundred squares", 10, 100, false, -1},
		{"past the whole tree, two squares", 12, 2, true, 2 * 12},
		{"past the whole tree, a hundred squares", 12, 100, true, -1},
		{"into half the leaves, padded with a comment", 10, 100, false, -1, 1000000},
		{"past the whole tree, padded with line comments", 12, 100, true, -1, 1000000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		std::string padding;
		if (c.padding > 0) {
			// Both comment styles are tried: one block comment for the first kind of tree, line
			// comments for the second. The block is already longer than the wanted size, so the
			// loop below adds nothing to it.
			padding = c.onlyTheLast ? std::string() : "/*" + std::string(c.padding, ' ') + "*/\n";
			while (padding.size() < c.padding) {
				padding += "// " + std::string(200, 'x') + "\n";
			}
		}
		Put("maps/t.cm", FileText(padding + StraddlingTreeModel("box", c.depth, c.squares, c.onlyTheLast)));
		const std::string warnings = ReadError("maps/t");
		const kaCollisionModelLocal *model = cm.FindModel("maps/t/box");
		ASSERT_NE(model, nullptr);
		if (c.refs >= 0) {
			EXPECT_EQ(warnings, "read");
			EXPECT_EQ(model->numPolygonRefs, c.refs);
		} else {
			EXPECT_NE(warnings.find("ParsePolygons: the tree files the polygons in more leaves, or at more cost"),
			          std::string::npos)
				<< warnings;
			EXPECT_NE(warnings.find("maps/t.cm is damaged"), std::string::npos) << warnings;
			EXPECT_FALSE(model->HoldsGeometry());
		}
	}
}

// A large model: a strip of triangles, each with its own three vertices and edges.
kaCollisionModelLocal *StripModel(kaCollisionModelManagerLocal &cm, const char *name, int triangles) {
	// The model is returned without being stored; the caller passes it to StoreModel before
	// writing it.
	kaCollisionModelLocal *model = cm.AllocModel();
	model->name = name;
	model->sourceChecksum = 0;
	model->rootNode = cm.AllocNode(model, CM_NODE_POOL_FIRST);
	model->numVertices = model->maxVertices = 3 * triangles;
	model->vertices = static_cast<cm_vertex_s *>(Mem_ClearedAlloc(sizeof(cm_vertex_s) * 3 * triangles));
	model->numEdges = model->maxEdges = 3 * triangles + 1;
	// One entry more than the triangles need, since numbering starts at 1. Cleared memory leaves
	// the reserved entry 0 and the fields not set below at zero.
	model->edges = static_cast<cm_modelEdge_s *>(Mem_ClearedAlloc(sizeof(cm_modelEdge_s) * (3 * triangles + 1)));
	const kaMaterial *material = declManager->FindMaterial("textures/test/solid");
	for (int t = 0; t < triangles; t++) {
		const float x = static_cast<float>(t) * 1.25f;
		model->vertices[3 * t].p.Set(x, 0, 0);
		model->vertices[3 * t + 1].p.Set(x + 1, 0, 0);
		model->vertices[3 * t + 2].p.Set(x, 1, 0.5f);
		cm_polygon_s *p = cm.AllocPolygon(model, 3);
		p->numEdges = 3;
		for (int k = 0; k < 3; k++) {
			// Triangle 2 owns vertices 6 to 8 and edges 7 to 9. For k = 2 this is edge 9, from
			// vertex 8 back to vertex 6, the remainder closing the loop.
			cm_modelEdge_s &edge = model->edges[3 * t + k + 1];
			edge.vertexNum[0] = 3 * t + k;
			edge.vertexNum[1] = 3 * t + (k + 1) % 3;
			edge.numUsers = 1;
			p->edges[k] = 3 * t + k + 1;
		}
		// The sides (1, 0, 0) and (0, 1, 0.5) have the cross product (0, -0.5, 1), which scaled to
		// length 1 is this normal. It is the same for all triangles, and the distance is then
		// fitted through the first vertex.
		p->plane.SetNormal(kaVec3(0, -0.447213590f, 0.894427180f));
		p->plane.FitThroughPoint(model->vertices[3 * t].p);
		p->bounds.Clear();
		for (int k = 0; k < 3; k++) {
			p->bounds.AddPoint(model->vertices[3 * t + k].p);
		}
		p->material = material;
		p->contents = material->GetContentFlags();
		p->primitiveNum = t;
		cm.AddPolygonToNode(model, model->rootNode, p);
	}
	model->numPrimitives = triangles;
	return model;
}

// A writer killed at any moment leaves the file it replaces or the complete new one, never a part.
TEST_F(CollisionFileTest, AWriterKilledAtAnyMomentLeavesNoTruncatedFile) {
	const int slot = cm.StoreModel(StripModel(cm, "models/strip.lwo", 20000), -1, false);
	// The same model goes to another file name first. The text holds the model's name and not the
	// file's, so these bytes are exactly what a complete strip.cm must contain.
	cm.WriteCollisionModelsToFile("models/expected.lwo", slot, slot + 1, 0);
	const std::string expected = Written("models/expected.cm");
	// The file has to be large enough for a write to take noticeable time, or the kills would
	// hardly ever land inside one.
	ASSERT_GT(expected.size(), 1000000u);

	std::mt19937 random(45);
	// Microseconds, so each writer lives up to 0.3 seconds. The fixed seed repeats the delays from
	// run to run, though not the exact points at which the writers are struck.
	std::uniform_int_distribution<int> delay(0, 300000);
	int complete = 0;
	const std::string path = PathOf("models/strip.cm");
	for (int round = 0; round < 16; round++) {
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			try {
				for (;;) {
					cm.WriteCollisionModelsToFile("models/strip.lwo", slot, slot + 1, 0);
				}
			} catch (...) {
			}
			// Reached only if a write throws. It ends the child without running the rest of the
			// tests in it, and the normal exit status then fails the parent's check that the child
			// died by a signal.
			_exit(1);
		}
		// The last writer has finished at least once and is rewriting the file when it dies.
		for (int wait = 0; round == 15 && !std::filesystem::exists(path) && wait < 60000; wait++) {
			// One millisecond a try for at most 60000 tries, so a writer that never finishes holds
			// the last round up for about a minute and not forever.
			usleep(1000);
		}
		usleep(static_cast<useconds_t>(delay(random)));
		kill(child, SIGKILL);
		int status = 0;
		// Besides fetching the status this reaps the child. Until then its process number would
		// still exist, and a later writer could not tell that the owner of the staging file is
		// gone.
		waitpid(child, &status, 0);
		EXPECT_TRUE(WIFSIGNALED(status));

		// An early kill may come before the first write has finished, and then there is no file to
		// judge. The complete count makes sure that not every round ended that way.
		if (std::filesystem::exists(path)) {
			EXPECT_EQ(ReadFileBytes(path), expected) << "round " << round;
			complete++;
		}
	}
	ASSERT_GT(complete, 0);
	ASSERT_TRUE(cm.LoadCollisionModelFile("models/strip.lwo", 0));
	EXPECT_EQ(cm.FindModel("models/strip.lwo")->numPolygons, 20000);

	// The next write clears what the killed writers left.
	cm.WriteCollisionModelsToFile("models/strip.lwo", slot, slot + 1, 0);
	for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
		// Staging names continue after "strip.cm" with a dot, which the final name lacks, so the
		// finished file does not match this prefix.
		EXPECT_EQ(entry.path().filename().string().rfind("strip.cm.", 0), std::string::npos) << entry.path();
	}
}

// A write removes the staging files of its own file that dead writers left, and nothing else:
// not a live writer's, not another file's, not a link.
TEST_F(CollisionFileTest, AWriteRemovesTheStagingFilesOfDeadWriters) {
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		_exit(0);
	}
	// After the wait the child's number no longer belongs to a process, which gives the test a
	// number known to be dead.
	waitpid(child, nullptr, 0);
	const std::string dead = std::to_string(child);
	struct Case {
		std::string name;
		bool kept;
	};
	// Only the first name is exactly this file's, with a dead number and the right ending. The
	// others each differ in one respect: a living owner, another file, something behind the
	// ending, or a number that is not one.
	const Case cases[] = {
		{"strip.cm." + dead + ".tmp", false},
		{"strip.cm.1.tmp", true},  // init never dies
		{"other.cm." + dead + ".tmp", true},
		{"strip.cm." + dead + ".tmp.old", true},
		{"strip.cm.x" + dead + ".tmp", true},
	};
	const std::string folder = std::filesystem::path(PathOf("models/strip.cm")).parent_path().string();
	std::filesystem::create_directories(folder);
	for (const Case &c : cases) {
		WriteFile(folder + "/" + c.name, "");
	}
	const std::string target = folder + "/target";
	WriteFile(target, "kept");
	// The offset gives the link a staging name of its own, distinct from the first case's file.
	const std::string link = "strip.cm." + std::to_string(child + 1000000) + ".tmp";
	std::filesystem::create_symlink(target, folder + "/" + link);

	// Two triangles are enough, as only the cleaning up around the write matters here.
	const int slot = cm.StoreModel(StripModel(cm, "models/strip.lwo", 2), -1, false);
	cm.WriteCollisionModelsToFile("models/strip.lwo", slot, slot + 1, 0);
	ASSERT_TRUE(std::filesystem::exists(folder + "/strip.cm"));
	for (const Case &c : cases) {
		EXPECT_EQ(std::filesystem::exists(folder + "/" + c.name), c.kept) << c.name;
	}
	// The link is tested itself, not what it points to, and the target's content shows that the
	// cleaning did not reach through it.
	EXPECT_TRUE(std::filesystem::is_symlink(folder + "/" + link));
	EXPECT_EQ(ReadFileBytes(target), "kept");
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
