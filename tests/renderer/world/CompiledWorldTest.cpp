// The compiled world reader and InitFromMap's choice of sources, over in-memory files.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/Lexer.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/world/RenderWorldValidation.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"
#include "support/NullDeclManager.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The cast checks nothing at run time, so pass only a model whose real type is kaRenderModelStatic
// or derives from it. DumpWorld reaches this call only for models whose first surface has no
// shadowVerts.
bool IsProcSky(const kaRenderModel *model) {
	return static_cast<const kaRenderModelStatic *>(model)->HasProcSky();
}

// Sees what the world records and serves the generated cache from memory.
class RecordingFileSystem : public GeneratedCacheFileSystem<FakeFileSystem> {
public:
	// While failPromotion is set, the && stops before the base call, so the staged file is never
	// moved and the writer sees false, as if the final move had failed. The base is named
	// explicitly, which also bypasses any override between it and this class.
	bool PromoteFile(const char *stagedPath, const char *finalPath, const char *basePath = "fs_savepath") override {
		return !failPromotion && FakeFileSystem::PromoteFile(stagedPath, finalPath, basePath);
	}
	bool failPromotion = false;
	void RecordLevelLoadResource(levelLoadResourceType_t type, const char *a, const char *b, unsigned int c,
	                             unsigned int d) override {
		// Flattens one call into one string so that a test can compare whole records, as in "6
		// maps/two.proc classic-proc 0 3". The enum is printed as its number. a and b go straight
		// into string concatenation, so neither may be null.
		records.push_back(std::to_string(type) + " " + a + " " + b + " " + std::to_string(c) + " " +
		                  std::to_string(d));
	}

	// Grows by one entry per call in call order and is never cleared here, so a test that loads
	// twice sees both entries.
	std::vector<std::string> records;
};

// Names the materials the reader looked up.
class MaterialLog : public NamedMaterialDecls {
public:
	const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
		// The mark after the name shows the makeDefault argument: "textures/a+" was looked up with
		// true, "textures/a-" with false. Split relies on there being exactly one such character
		// and on the space between entries, so a name holding a space would be taken apart.
		names += std::string(name) + (makeDefault ? "+" : "-") + " ";
		return NamedMaterialDecls::FindMaterial(name, makeDefault);
	}
	std::string names;
};

// Two areas side by side along x, joined at x = 0 by one portal; a tree of one node.
const char *const TWO_ROOMS = R"(PROC "4"
12345
/* a comment */
model { "_area0" 1 0
  { "textures/a" 4 6
    ( -64 0 0 0 0 0 0 1 ) ( -64 64 0 1 0 0 0 1 ) ( 0 64 0 1 1 0 0 1 ) ( 0 0 0 0 1 0 0 1 )
    0 1 2 0 2 3 }
}
model { "_area1" 1 1
  { "textures/b" 3 3
    ( 0 0 0 0 0 0 0 1 -5 300 7 255 ) ( 64 0 0 1 0 0 0 1 1 2 3 4 ) ( 64 64 0 1 1 0 0 1 1e39 0 0 0 )
    0 1 2 }
}
interAreaPortals { 2 1
  4 1 0 ( 0 0 0 ) ( 0 64 0 ) ( 0 64 64 ) ( 0 0 64 )
}
nodes { 1
  ( 1 0 0 0 ) -2 -1
}
)";

// Nine significant digits are enough to tell any two floats apart, so equal text means equal
// values. Negative zero prints as "-0" and therefore differs from "0" in a comparison.
std::string F(float f) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(f));
	return text;
}

std::string BoundsText(const kaBounds &b) {
	// Bounds that hold no point have their low corner above their high one, and print as one word
	// instead of huge limits. Only x is tested, so bounds inverted along y or z alone would still
	// print as numbers.
	if (b[0].x > b[1].x) {
		return "none";
	}
	return F(b[0].x) + " " + F(b[0].y) + " " + F(b[0].z) + " " + F(b[1].x) + " " + F(b[1].y) + " " + F(b[1].z);
}

// An order-dependent hash that wraps modulo 2 to the 32nd. Starting from 0, mixing 2 then 3 gives
// 2 * 31 + 3 = 65, while 3 then 2 gives 95, so swapped vertices or indexes change the result.
uint32_t Mix(uint32_t hash, uint32_t v) {
	return hash * 31u + v;
}

// Hashing needs the exact bit pattern, not a rounded value. Copying the bytes is the defined way
// to get it, where reading the float through an integer pointer would break the aliasing rules. 0
// and -0 give different bits.
uint32_t Bits(float f) {
	uint32_t b;
	std::memcpy(&b, &f, sizeof(b));
	return b;
}

// The loaded world in the oracle's summary lines.
// materials: the names the reader looked up, in order; one per surface.
std::string DumpWorld(const kaRenderWorldLocal &world, const std::vector<std::string> &materials,
                      const std::vector<kaVec3> &points) {
	// The result is compared as one string with the output of proc_reader.py, so every space,
	// label and line order below is a format shared with that script. A change here needs the same
	// change there.
	std::ostringstream out;
	size_t nextMaterial = 0;
	// Hands out the looked-up names one at a time, in reader order. If the world made fewer
	// lookups than the dump needs, the surplus surfaces show "?" and the comparison fails on that
	// text instead of reading past the vector.
	auto material = [&]() { return nextMaterial < materials.size() ? materials[nextMaterial++] : std::string("?"); };
	char line[256];
	out << "crc " << world.worldCrc << "\n";
	for (int m = 0; m < world.worldModels.Num(); m++) {
		const kaRenderModel *model = world.worldModels[m];
		const srfTriangles_s *first = model->NumSurfaces() > 0 ? model->Surface(0)->geometry : nullptr;
		// A shadow model is recognised by its first surface having shadowVerts. A model with no
		// surfaces leaves first null and takes the ordinary branch, where it prints "surfaces 0".
		if (first != nullptr && first->shadowVerts != nullptr) {
			// The name is thrown away, but it must be taken: the reader looks up "_default" for a
			// shadow model too. Without this step each later surface would be printed with the
			// name of the one before it.
			material();
			out << "shadowModel " << m << " \"" << model->Name() << "\" verts " << first->numVerts << " indexes "
			    << first->numIndexes << " caps " << first->numIndexesWithoutCaps << " "
			    << first->numIndexesWithoutFrontCaps << " bits " << first->capPlaneBits << " bounds "
			    << BoundsText(first->bounds) << "\n";
			continue;
		}
		out << "model " << m << " \"" << model->Name() << "\" surfaces " << model->NumSurfaces() << " sky "
		    << (IsProcSky(model) ? 1 : 0) << " bounds " << BoundsText(model->Bounds()) << "\n";
		for (int s = 0; s < model->NumSurfaces(); s++) {
			const modelSurface_s *surface = model->Surface(s);
			const srfTriangles_s *tri = surface->geometry;
			uint32_t hash = 0;
			for (int v = 0; v < tri->numVerts; v++) {
				const kaDrawVert &dv = tri->verts[v];
				// Eight floats, then four colour bytes, then after all vertices the indexes: this
				// order is part of the hash. The independent reader has to feed its values in the
				// same order to arrive at the same number.
				for (float f : {dv.xyz.x, dv.xyz.y, dv.xyz.z, dv.st.x, dv.st.y, dv.normal.x, dv.normal.y, dv.normal.z}) {
					hash = Mix(hash, Bits(f));
				}
				for (int c = 0; c < 4; c++) {
					hash = Mix(hash, dv.color[c]);
				}
			}
			for (int i = 0; i < tri->numIndexes; i++) {
				hash = Mix(hash, static_cast<uint32_t>(tri->indexes[i]));
			}
			// Worked out again from the vertices and not taken from tri->bounds, so the printed
			// extents describe the positions that were really read.
			kaBounds bounds;
			bounds.Clear();
			for (int v = 0; v < tri->numVerts; v++) {
				bounds.AddPoint(tri->verts[v].xyz);
			}
			std::snprintf(line, sizeof(line), " hash %08x", hash);
			// material() advances the shared cursor, so it must run exactly once per surface, in
			// model and then surface order.
			out << "surface " << surface->id << " \"" << material() << "\" verts "
			    << tri->numVerts << " indexes " << tri->numIndexes << " bounds " << BoundsText(bounds) << line << "\n";
		}
	}
	out << "areas " << world.numPortalAreas << " portals " << world.numInterAreaPortals << "\n";
	for (int i = 0; i < world.numInterAreaPortals; i++) {
		const interAreaPortal_s &iap = world.interAreaPortals[i];
		const portal_s *side0 = iap.sides[0];
		// Portals are numbered from 1. Side 1 leads into the positive area and side 0 into the
		// negative one, so the file's "4 1 0" prints as "pos 1 neg 0 points 4".
		out << "portal " << i + 1 << " pos " << iap.sides[1]->toArea << " neg " << side0->toArea << " points "
		    << side0->winding->GetNumPoints() << " fade \"" << (side0->fadeImage != nullptr ? side0->fadeImage->GetName() : "") << "\" "
		    << F(side0->distanceNear) << " " << F(side0->distanceFar) << "\n";
		for (int side = 0; side < 2; side++) {
			const kaPlane &pl = iap.sides[side]->plane;
			out << "side " << side << " plane " << F(pl[0]) << " " << F(pl[1]) << " " << F(pl[2]) << " " << F(pl[3])
			    << "\n";
		}
	}
	for (int a = 0; a < world.numPortalAreas; a++) {
		out << "area " << a << " ";
		// Follows the area's linked list as it stands, so the order in which the reader linked the
		// portals is compared as well as which ones belong to the area.
		for (const portal_s *p = world.portalAreas[a].portals; p != nullptr; p = p->next) {
			// pair points at an element of interAreaPortals, which makes this subtraction the
			// portal's index. For the two rooms, area 0 holds side 1 of portal 1 and prints
			// "1:1>1", and area 1 holds side 0 and prints "1:0>0": portal, side, destination.
			const int index = static_cast<int>(p->pair - world.interAreaPortals);
			out << (p == world.portalAreas[a].portals ? "" : " ") << index + 1 << ":" << (p->pair->sides[1] == p ? 1 : 0)
			    << ">" << p->toArea;
		}
		out << "\n";
	}
	out << "nodes " << world.numAreaNodes << "\n";
	for (int n = 0; n < world.numAreaNodes; n++) {
		const areaNode_t &node = world.areaNodes[n];
		out << "node " << n << " ( " << F(node.plane[0]) << " " << F(node.plane[1]) << " " << F(node.plane[2]) << " "
		    << F(node.plane[3]) << " ) " << node.children[0] << " " << node.children[1] << " common "
		    << node.commonArea << "\n";
	}
	for (const kaVec3 &p : points) {
		out << "point " << F(p.x) << " " << F(p.y) << " " << F(p.z) << " area " << world.PointInArea(p) << "\n";
	}
	return out.str();
}

std::string Oracle(const std::string &file, const std::string &points) {
	// The script path and the file are quoted because they may contain spaces. The points are left
	// bare on purpose: the shell splits them at the spaces into one argument each.
	const CommandResult result = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(velmorTest::sourceDir) +
	                                                   "/tests/fixtures/world/proc_reader.py") +
	                                        " " + ShellQuote(file) + " " + points);
	// EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
	// function that returns a string. After a failed run the output is still returned, and the
	// caller's comparison most likely fails with it.
	EXPECT_EQ(result.status, 0) << result.out;
	return result.out;
}

std::string ReadText(const std::string &path) {
	return ReadFileBytes(path);
}

// Swaps the engine's global file system, declaration manager and model manager for the fixture's
// own, so that InitFromMap reads files put in with AddFile. Each test gets a fresh fixture, and
// with it an empty name log and an empty record list.
class CompiledWorldTest : public LibTest {
protected:
	void SetUp() override {
		savedFileSystem = fileSystem;
		fileSystem = &files;
		savedDecls = declManager;
		declManager = &decls;
		savedModels = renderModelManager;
		renderModelManager = &localModelManager;
		R_InitTriSurfData();
		// These switches decide which form of a world is read and whether it is converted. Setting
		// all four to "0" keeps a value left behind by one test from changing the source another
		// test reads; a test that needs one turns it on itself.
		for (const char *name : {"com_binaryRead", "com_binaryWrite", "r_forceConvertMD5R", "r_convertProcToMD5R"}) {
			cvarSystem->SetCVarString(name, "0");
		}
		// With writes off, a load leaves nothing in the generated cache for a later load in the
		// same test to find. The cache test switches this on before its first load.
		files.cache.writesEnabled = false;
	}

	void TearDown() override {
		// The world has to be emptied first, while the fixture's managers are still installed. The
		// world member itself is destroyed only after this function, when the globals already
		// point back at the saved ones.
		world.InitFromMap("");
		// The maps' area models stay registered otherwise, over triangles a later test's
		// allocator shutdown frees under them.
		localModelManager.Shutdown();
		fileSystem = savedFileSystem;
		declManager = savedDecls;
		renderModelManager = savedModels;
	}

	// The error a load raised, or "" when it returned.
	std::string LoadError(const char *map) {
		// Only an exception yields text here. The result of InitFromMap is dropped, so a load that
		// returns false without throwing, such as one with a bad header, also gives "". Tests that
		// care about the difference call InitFromMap themselves.
		try {
			world.InitFromMap(map);
		} catch (const kaException &error) {
			return error.GetError();
		}
		return "";
	}

	ScopedConsoleSystems console;
	// Declared before useFiles, which is built from it, and before world. Members are destroyed in
	// reverse order, so the file system and the material log are still alive when the world's
	// destructor runs.
	RecordingFileSystem files;
	ScopedFileSystem useFiles{files};
	kaFileSystem *savedFileSystem = nullptr;
	MaterialLog decls;
	kaDeclManager *savedDecls = nullptr;
	kaRenderModelManager *savedModels = nullptr;
	kaRenderWorldLocal world;
};

TEST_F(CompiledWorldTest, ReadsAreasPortalsModelsAndTheTree) {
	files.AddFile("maps/two.proc", TWO_ROOMS, 100);
	ASSERT_TRUE(world.InitFromMap("maps/two.map"));
	EXPECT_EQ(world.worldName, "maps/two.map");
	EXPECT_EQ(world.worldCrc, 12345u);
	EXPECT_EQ(world.worldTimeStamp, 100);
	ASSERT_EQ(world.NumAreas(), 2);
	// The one node has the plane x = 0 with children -2 and -1. A negative child c is a leaf for
	// area -1 - c: x = -10 is behind the plane and takes -1, area 0, while x = 10 takes -2, area
	// 1.
	EXPECT_EQ(world.PointInArea(kaVec3(-10, 10, 10)), 0);
	EXPECT_EQ(world.PointInArea(kaVec3(10, 10, 10)), 1);
	// -2 marks a node whose subtree holds more than one area. When all leaves below agree, the
	// field holds that area's number instead, as the shared subtree test shows with 0.
	EXPECT_EQ(world.areaNodes[0].commonArea, -2);

	// Side 0 sits in the positive-side area and leads into the negative one.
	ASSERT_EQ(world.numInterAreaPortals, 1);
	const portal_s *side0 = world.interAreaPortals[0].sides[0];
	const portal_s *side1 = world.interAreaPortals[0].sides[1];
	EXPECT_EQ(world.portalAreas[1].portals, side0);
	EXPECT_EQ(world.portalAreas[0].portals, side1);
	EXPECT_EQ(side0->toArea, 0);
	EXPECT_EQ(side1->toArea, 1);
	// The portal has no fade in the text, so its near distance keeps the default of 262144 and it
	// has no image.
	EXPECT_EQ(side0->distanceNear, 262144.0f);
	EXPECT_EQ(side0->fadeImage, nullptr);
	ASSERT_EQ(side1->winding->GetNumPoints(), 4);
	// The two sides hold the same four corners in opposite order: corner 0 of one is corner 3 of
	// the other. That is why their planes face each other, and the product of the unit normals, a
	// dot product, is -1.
	EXPECT_EQ((*side1->winding)[0].y, (*side0->winding)[3].y);
	EXPECT_EQ((*side1->winding)[0].z, (*side0->winding)[3].z);
	EXPECT_EQ(side0->plane.Normal() * side1->plane.Normal(), -1.0f);
	// Asks for the first portal of area 1. The handle is the portal's index plus one, so 0 is
	// never the handle of a real portal, and areas[1] is the area on the far side.
	const areaPortalDesc_t desc = world.GetPortal(1, 0);
	EXPECT_EQ(desc.portalHandle, 1);
	EXPECT_EQ(desc.areas[1], 0);

	ASSERT_EQ(world.worldModels.Num(), 2);
	const kaRenderModel *area0 = world.worldModels[0];
	EXPECT_STREQ(area0->Name(), "_area0");
	EXPECT_FALSE(IsProcSky(area0));
	EXPECT_TRUE(IsProcSky(world.worldModels[1]));
	ASSERT_EQ(area0->NumSurfaces(), 1);
	const srfTriangles_s *tri = area0->Surface(0)->geometry;
	EXPECT_EQ(tri->numVerts, 4);
	EXPECT_EQ(tri->numIndexes, 6);
	EXPECT_EQ(tri->indexes[5], 3);
	// The smallest and largest x and y of the four vertices in the text: x runs from -64 to 0 and
	// y from 0 to 64, with z flat at 0.
	EXPECT_EQ(tri->bounds[0], kaVec3(-64, 0, 0));
	EXPECT_EQ(area0->Bounds()[1], kaVec3(0, 64, 0));
	// Eight numbers give opaque black; colours are clamped, not wrapped.
	EXPECT_EQ(tri->verts[0].color[3], 255);
	const kaDrawVert *v = world.worldModels[1]->Surface(0)->geometry->verts;
	// The first row ends in -5 300 7 255: -5 becomes 0, 300 becomes 255 and 7 stays.
	EXPECT_EQ(v[0].color[0], 0);
	EXPECT_EQ(v[0].color[1], 255);
	EXPECT_EQ(v[0].color[2], 7);
	EXPECT_EQ(v[1].color[3], 4);
	// This channel is written as 1e39, which is beyond the range of a float (about 3.4e38). It
	// must still end up as 255 and not as whatever an out-of-range conversion would give.
	EXPECT_EQ(v[2].color[0], 255);
	EXPECT_EQ(v[2].color[1], 0);
	// One lookup per surface, in file order and with makeDefault true. DumpWorld pairs names with
	// surfaces on the strength of this. The portal adds no lookup, as it has no fade.
	EXPECT_EQ(decls.names, "textures/a+ textures/b+ ");
}

struct HostileCase {
	const char *what;
	std::string text;
	std::string error;
};

// A valid start with checksum 1, ending in a newline. The newline matters to the test that expects
// a certain line number.
std::string Header() {
	return "PROC \"4\" 1\n";
}

// The smallest world with an area: one model named "_area0", which the area lookup requires, and
// one area without portals. It has no nodes section, so a case can append its own. The area count
// must come first because nodes are checked against it.
std::string OneArea() {
	return "model { \"_area0\" 0 }\ninterAreaPortals { 1 0 }\n";
}

TEST_F(CompiledWorldTest, HostileFilesAreRefusedWithTheirSectionsMessage) {
	const std::string surface = "model { \"m\" 1 { \"x\" ";
	// The case with both areas out of range and 2 points expects the area message, which fixes the
	// order of those checks. The case with 4097 points lists none, since the count must be refused
	// before any point is read. In the node cases -2 means area 1, which does not exist in a
	// one-area world, and a normal of 0.4472 has squared length 0.2, under the limit of 0.25.
	const std::vector<HostileCase> cases = {
	    {"numSurfaces -1", "model { \"m\" -1 }", "R_ParseModel: bad numSurfaces"},
	    {"9-number row", surface + "1 0 ( 1 2 3 4 5 6 7 8 9 ) } }", "R_ParseModel: bad vertex read"},
	    {"10-number row", surface + "1 0 ( 1 2 3 4 5 6 7 8 9 10 ) } }", "R_ParseModel: bad vertex read"},
	    {"11-number row", surface + "1 0 ( 1 2 3 4 5 6 7 8 9 10 11 ) } }", "R_ParseModel: bad vertex read"},
	    {"numVerts 1048577", surface + "1048577 0 } }", "R_ParseModel: bad surface counts"},
	    {"numIndexes 16777217", surface + "0 16777217 } }", "R_ParseModel: bad surface counts"},
	    {"numIndexes 7", surface + "0 7 } }", "R_ParseModel: bad surface counts"},
	    {"index = numVerts",
	     surface + "3 3 ( 0 0 0 0 0 0 0 1 ) ( 1 0 0 0 0 0 0 1 ) ( 0 1 0 0 0 0 0 1 ) 0 1 3 } }",
	     "R_ParseModel: index 3 out of range (3 verts)"},
	    {"areas out of range and 2 points", "interAreaPortals { 2 1 2 0 5 ( 0 0 0 ) ( 0 1 0 ) }",
	     "R_ParseInterAreaPortals: portal 0 references area out of range (0, 5 of 2)"},
	    {"2 points", "interAreaPortals { 2 1 2 0 1 ( 0 0 0 ) ( 0 1 0 ) }",
	     "R_ParseInterAreaPortals: portal 0 has bad point count 2"},
	    {"4097 points", "interAreaPortals { 2 1 4097 0 1 }", "R_ParseInterAreaPortals: portal 0 has bad point count 4097"},
	    {"a portal into its own area", "interAreaPortals { 2 1 3 1 1 ( 0 0 0 ) ( 0 1 0 ) ( 0 1 1 ) }",
	     "R_ParseInterAreaPortals: portal 0 joins area 1 to itself"},
	    // The nodes were checked against three areas; the second section would leave one.
	    {"a second portal section after the nodes",
	     "interAreaPortals { 3 0 }\nnodes { 2 ( 1 0 0 0 ) 1 -3 ( 0 1 0 0 ) -1 -2 }\ninterAreaPortals { 1 0 }",
	     "R_ParseInterAreaPortals: repeated interAreaPortals section"},
	    {"a second portal section before the nodes", "interAreaPortals { 1 0 }\ninterAreaPortals { 1 0 }",
	     "R_ParseInterAreaPortals: repeated interAreaPortals section"},
	    {"numPortalAreas -1", "interAreaPortals { -1 0 }", "R_ParseInterAreaPortals: bad numPortalAreas"},
	    {"numPortalAreas huge", "interAreaPortals { 2147483647 0 }", "R_ParseInterAreaPortals: bad numPortalAreas"},
	    {"numInterAreaPortals huge", "interAreaPortals { 1 2147483647 }",
	     "R_ParseInterAreaPortals: bad numInterAreaPortals"},
	    {"numAreaNodes huge", OneArea() + "nodes { 2147483647 }", "R_ParseNodes: bad numAreaNodes"},
	    {"numAreaNodes -1", OneArea() + "nodes { -1 }", "R_ParseNodes: bad numAreaNodes"},
	    {"nodes before areas", "nodes { 1 ( 1 0 0 0 ) -1 -1 }" + OneArea(), "R_ParseNodes: invalid area node graph"},
	    {"a cycle", OneArea() + "nodes { 2 ( 1 0 0 0 ) 1 -1 ( 0 1 0 0 ) 1 -1 }", "R_ParseNodes: invalid area node graph"},
	    {"unreachable node", OneArea() + "nodes { 2 ( 1 0 0 0 ) -1 -1 ( 0 1 0 0 ) -1 -1 }",
	     "R_ParseNodes: invalid area node graph"},
	    {"child out of range", OneArea() + "nodes { 1 ( 1 0 0 0 ) 1 -1 }", "R_ParseNodes: invalid area node graph"},
	    {"leaf out of range", OneArea() + "nodes { 1 ( 1 0 0 0 ) -2 -1 }", "R_ParseNodes: invalid area node graph"},
	    {"short normal", OneArea() + "nodes { 1 ( 0.4472 0 0 0 ) -1 -1 }", "R_ParseNodes: invalid area node graph"},
	    {"noFrontCaps below noCaps", "shadowModel { \"s\" 0 6 3 6 0 }", "R_ParseShadowModel: bad shadow model counts"},
	    {"noCaps not a multiple of 3", "shadowModel { \"s\" 0 1 3 6 0 }", "R_ParseShadowModel: bad shadow model counts"},
	    {"shadow numVerts huge", "shadowModel { \"s\" 1048577 0 0 0 0 }", "R_ParseShadowModel: bad shadow model counts"},
	    {"shadow index = numVerts", "shadowModel { \"s\" 3 0 0 3 0 ( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) 0 1 3 }",
	     "R_ParseShadowModel: index 3 out of range (3 verts)"},
	    {"unknown section", "foo { }", "kaRenderWorldLocal::InitFromMap: bad token \"foo\""},
	};
	for (const HostileCase &c : cases) {
		// All cases share one path and one timestamp, which is exactly the condition under which a
		// loaded map is kept. A case that wrongly left its name and time behind would therefore
		// show up in the second load.
		files.AddFile("maps/bad.proc", Header() + c.text, 7);
		const std::string error = LoadError("maps/bad");
		EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
		// A failed load is never the map the next load may keep.
		Common().Clear();
		// The same bad file again: it has to be read and refused afresh, without the message about
		// retaining the map.
		LoadError("maps/bad");
		EXPECT_EQ(Common().Output().find("retaining existing map"), std::string::npos) << c.what;
	}
	// The reader's messages come through the lexer with the file and line.
	files.AddFile("maps/bad.proc", Header() + "\n\nfoo", 7);
	EXPECT_EQ(LoadError("maps/bad"), "file maps/bad.proc, line 4: kaRenderWorldLocal::InitFromMap: bad token \"foo\"");
}

TEST_F(CompiledWorldTest, NestedNodesPastTheWalksDepthAreRefused) {
	// The two sides of the limit: a chain of 1024 nodes is accepted and one of 1025 is refused.
	for (const int depth : {1024, 1025}) {
		std::string text = Header() + OneArea() + "nodes { " + std::to_string(depth) + "\n";
		for (int i = 0; i < depth; i++) {
			// Node i leads on to node i + 1, and the last one ends in leaf -1, area 0. The second
			// child 0 is no link back to node 0: it stands for solid space, with no area behind
			// it. Were it a link, even the shorter chain would be a cycle.
			const std::string next = i + 1 < depth ? std::to_string(i + 1) : "-1";
			text += "( 1 0 0 " + std::to_string(i) + " ) " + next + " 0\n";
		}
		// depth doubles as the timestamp, so the second file differs from the first in its time
		// and is not taken for the map already loaded.
		files.AddFile("maps/deep.proc", text + "}\n", depth);
		const std::string error = LoadError("maps/deep");
		EXPECT_EQ(error.find("invalid area node graph") != std::string::npos, depth > 1024) << depth << error;
	}
}

TEST_F(CompiledWorldTest, SharedSubtreesAreWalkedOnce) {
	// Every node's two children are the next node: a walk that revisited them would never end.
	const int numNodes = 200;
	// 200 levels with both children shared would mean about 2 to the 200th visits for a walk
	// without memory of where it has been. The validity check and the common area pass both have
	// to visit a node once.
	std::string text = Header() + OneArea() + "nodes { " + std::to_string(numNodes) + "\n";
	for (int i = 0; i < numNodes; i++) {
		const std::string next = i + 1 < numNodes ? std::to_string(i + 1) : "-1";
		text += "( 1 0 0 " + std::to_string(i) + " ) " + next + " " + next + "\n";
	}
	files.AddFile("maps/shared.proc", text + "}\n", 1);
	ASSERT_TRUE(world.InitFromMap("maps/shared"));
	// Every path ends in leaf -1, so the whole tree has one common area, 0.
	EXPECT_EQ(world.areaNodes[0].commonArea, 0);
	// x = 1000 lies in front of each plane, since 1000 + i is positive for every i, so a descent
	// would follow the first child down the chain to area 0.
	EXPECT_EQ(world.PointInArea(kaVec3(1000, 0, 0)), 0);
}

// loaded is the expected return value, output the complete console text and crc the checksum the
// world holds afterwards, which is 0 whenever the header was refused.
struct HeaderCase {
	const char *what;
	std::string text;
	bool loaded;
	std::string output;
	uint32_t crc;
};

TEST_F(CompiledWorldTest, TheHeaderDecidesBeforeAnySection) {
	const std::vector<HeaderCase> cases = {
	    {"empty", "", false, "kaRenderWorldLocal::InitFromMap: bad id '' instead of 'PROC'\n", 0},
	    {"version 3", "PROC \"3\"", false, "kaRenderWorldLocal::InitFromMap: bad version '3' instead of '4'\n", 0},
	    {"case folded", "proc \"4\" 77 model { \"_area0\" 0 }", true, "", 77},
	    // The map checksum is an unsigned integer, as the collision loader also wants it.
	    {"no checksum", "PROC \"4\" \"m\" model { \"_area0\" 0 }", false,
	     "kaRenderWorldLocal::InitFromMap: bad map checksum 'm'\n", 0},
	    {"fraction", "PROC \"4\" 92971246.5 model { \"_area0\" 0 }", false,
	     "kaRenderWorldLocal::InitFromMap: bad map checksum '92971246.5'\n", 0},
	    {"keyword", "PROC \"4\" model { \"m\" 0 }", false, "kaRenderWorldLocal::InitFromMap: bad map checksum 'model'\n",
	     0},
	    {"cut", "PROC \"4\"", false, "kaRenderWorldLocal::InitFromMap: bad map checksum ''\n", 0},
	};
	for (const HeaderCase &c : cases) {
		files.AddFile("maps/h.proc", c.text, 3);
		// The path and timestamp are the same in every case. Without this reset, a map loaded by
		// one case could be retained and the next case's text would not be read.
		world.InitFromMap("");
		Common().Clear();
		EXPECT_EQ(world.InitFromMap("maps/h"), c.loaded) << c.what;
		// An exact match, so a successful load must print nothing at all.
		EXPECT_EQ(Common().Output(), c.output) << c.what;
		EXPECT_EQ(world.worldCrc, c.crc) << c.what;
	}
	// Only the header: the empty world, whose one area has no model to show it.
	files.AddFile("maps/h.proc", "PROC 4 0", 4);
	// The message stands without the file and line that lexer errors carry. The header itself is
	// accepted here, with the version written as a bare number instead of a quoted string.
	EXPECT_EQ(LoadError("maps/h"), "kaRenderWorldLocal::InitFromMap: bad area model lookup");
}

TEST_F(CompiledWorldTest, ModelsWithoutSurfacesAndTheSkyFlag) {
	// The flag after the surface count may be left out: "a" has none and must not be sky, while
	// "b" has 1 and must be, even though it has no surface.
	files.AddFile("maps/m.proc", Header() + "model { \"a\" 0 } model { \"b\" 0 1 }" + OneArea(), 1);
	ASSERT_TRUE(world.InitFromMap("maps/m"));
	ASSERT_EQ(world.worldModels.Num(), 3);
	EXPECT_EQ(world.worldModels[0]->NumSurfaces(), 0);
	EXPECT_FALSE(IsProcSky(world.worldModels[0]));
	EXPECT_TRUE(IsProcSky(world.worldModels[1]));
	// Areas without a tree are the empty world.
	EXPECT_EQ(world.NumAreas(), 1);
	EXPECT_EQ(world.PointInArea(kaVec3(5, 5, 5)), 0);
}

TEST_F(CompiledWorldTest, AShadowModelKeepsItsCountsAndBounds) {
	// The numbers after the name are vertices, indexes without caps, indexes without front caps,
	// all indexes, and cap plane bits: 3 0 3 3 5. They must satisfy 0 <= 3 <= 3, the order the
	// refused cases above break.
	files.AddFile("maps/s.proc",
	              Header() + "shadowModel { \"_prelight_x\" 3 0 3 3 5 ( 0 0 0 ) ( 4 0 -2 ) ( 0 8 0 ) 0 1 2 }" +
	                  "model { \"_area0\" 0 }",
	              1);
	ASSERT_TRUE(world.InitFromMap("maps/s"));
	ASSERT_EQ(world.worldModels.Num(), 2);
	const srfTriangles_s *tri = world.worldModels[0]->Surface(0)->geometry;
	EXPECT_EQ(tri->numIndexesWithoutCaps, 0);
	EXPECT_EQ(tri->numIndexesWithoutFrontCaps, 3);
	EXPECT_EQ(tri->capPlaneBits, 5u);
	// The text gives three coordinates per shadow vertex; the fourth is filled in as 1.
	EXPECT_EQ(tri->shadowVerts[1].w, 1.0f);
	// The corners come from (0 0 0), (4 0 -2) and (0 8 0), taken axis by axis: the low corner is
	// (0 0 -2) and the high one (4 8 0).
	EXPECT_EQ(tri->bounds[0], kaVec3(0, 0, -2));
	EXPECT_EQ(tri->bounds[1], kaVec3(4, 8, 0));
	// A shadow model costs one material lookup although its text names none, which is what
	// DumpWorld allows for.
	EXPECT_EQ(decls.names, "_default+ ");
}

TEST_F(CompiledWorldTest, AnUnchangedMapIsKeptAndATouchedOneReread) {
	files.AddFile("maps/two.proc", TWO_ROOMS, 100);
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	// Addresses and not contents are remembered, because a reread world would have equal contents.
	// Only a world that was really kept still has the same area array and the same model.
	const portalArea_s *areas = world.portalAreas;
	const kaRenderModel *model = world.worldModels[0];
	Common().Clear();
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	EXPECT_EQ(Common().Output(), "kaRenderWorldLocal::InitFromMap: retaining existing map\n");
	EXPECT_EQ(world.portalAreas, areas);
	EXPECT_EQ(world.worldModels[0], model);
	// The area entities are made again, once each: one def per area, one reference in each area.
	int defs = 0;
	for (int i = 0; i < world.entityDefs.Num(); i++) {
		// Freed slots in the list are null, so the used ones are counted instead of trusting
		// Num().
		defs += world.entityDefs[i] != nullptr;
	}
	EXPECT_EQ(defs, world.NumAreas());
	for (int i = 0; i < world.NumAreas(); i++) {
		const areaReference_s &head = world.portalAreas[i].entityRefs;
		// The references form a ring through the head. If the head's next entry is the head
		// itself, the ring is empty; if the entry after the first is the head, it holds exactly
		// one. A second load that added entities without dropping the old ones would fail here.
		ASSERT_NE(head.areaNext, &head) << i;
		EXPECT_EQ(head.areaNext->areaNext, &head) << i;
		EXPECT_EQ(head.areaNext->refEntity->parms.hModel, world.FindAreaModel(i)) << i;
	}

	// Names compare with case.
	Common().Clear();
	// The file itself is found under the other spelling, so the load succeeds. It prints nothing,
	// neither of keeping the map nor of a changed time, because the loaded name is compared
	// exactly and counts as a different map.
	ASSERT_TRUE(world.InitFromMap("maps/TWO"));
	EXPECT_EQ(Common().Output(), "");

	// The current map is named maps/TWO at this point, so this load only brings back the
	// lower-case name. The message about the timestamp can be expected from the next load, where
	// the name matches and just the time differs.
	files.AddFile("maps/two.proc", TWO_ROOMS, 101);
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	Common().Clear();
	files.AddFile("maps/two.proc", TWO_ROOMS, 102);
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	EXPECT_EQ(Common().Output(), "kaRenderWorldLocal::InitFromMap: timestamp has changed, reloading.\n");
	EXPECT_EQ(world.worldTimeStamp, 102);
	EXPECT_EQ(world.NumAreas(), 2);
}

TEST_F(CompiledWorldTest, AMissingWorldLeavesTheEmptyWorld) {
	files.AddFile("maps/two.proc", TWO_ROOMS, 100);
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	Common().Clear();
	// A failed load does not leave the previous world in place: the two rooms are gone, and what
	// remains is one area without a model that contains every point.
	EXPECT_FALSE(world.InitFromMap("maps/x"));
	EXPECT_EQ(Common().Output(), "kaRenderWorldLocal::InitFromMap: maps/x.proc not found\n");
	EXPECT_EQ(world.NumAreas(), 1);
	EXPECT_EQ(world.worldModels.Num(), 0);
	EXPECT_EQ(world.PointInArea(kaVec3(10, 10, 10)), 0);
}

TEST_F(CompiledWorldTest, RecordsItsSourceAndDiscardsACacheEntryItCannotRead) {
	const std::string identity = R_RenderWorld_CacheIdentity().c_str();
	// The identity is part of the cache key together with the path and the version 4. If the
	// string changes, entries stored under the old one are no longer found, so a change in it
	// should be deliberate.
	EXPECT_EQ(identity, "proc4-static-cpu-v2-m1-s1-v3c23d70a-t3a83126f-n3ca3d70a");
	files.cache.writesEnabled = true;
	// Plants an entry under exactly the key the load will ask for, with a payload that cannot be
	// decoded. The load must find it, drop it and go on to the text.
	files.cache.entries[MemoryGeneratedCache::Key(GENERATED_CACHE_WORLDS, "maps/two.proc", 4, identity.c_str())] =
	    "stale payload";
	files.AddFile("maps/two.proc", TWO_ROOMS, 100);
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	EXPECT_EQ(files.cache.reads, 1);
	EXPECT_EQ(files.cache.discards, 1);
	// The text read in its place is stored afresh.
	EXPECT_EQ(files.cache.writes, 1);
	// Still one entry, so the new payload was stored under the same key as the discarded one.
	ASSERT_EQ(files.cache.entries.size(), 1u);
	EXPECT_NE(files.cache.entries.begin()->second, "stale payload");
	EXPECT_EQ(world.NumAreas(), 2);
	// Loading the map again adds a second, identical record: the source is reported for each load,
	// even when nothing about the file has changed.
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	const std::vector<std::string> want = {"6 maps/two.proc classic-proc 0 3", "6 maps/two.proc classic-proc 0 3"};
	EXPECT_EQ(files.records, want);
}

TEST_F(CompiledWorldTest, ACompanionThatCannotBeReadFallsBackToTheClassicWorld) {
	files.AddFile("maps/two.proc", TWO_ROOMS, 100);
	files.AddFile("maps/two.MD5RProc", "MD5RProcVersion 3\n0\n", 100);
	Common().developer = true;
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	EXPECT_TRUE(Common().Warned("kaRenderWorldLocal::InitFromMap: unsupported MD5RProc version in 'maps/two.MD5RProc' "
	                            "(expected 4)"))
	    << Common().WarningLines();
	EXPECT_NE(Common().Output().find("Found MD5RProc companion 'maps/two.MD5RProc' for map 'maps/two'"),
	          std::string::npos);
	EXPECT_TRUE(Common().Warned(
	    "kaRenderWorldLocal::InitFromMap: falling back to classic proc 'maps/two.proc' after MD5RProc companion "
	    "'maps/two.MD5RProc'"))
	    << Common().WarningLines();
	EXPECT_EQ(world.NumAreas(), 2);

	// With conversion forced, the companion is not considered at all: neither the message about
	// finding it nor its warnings may appear. The world is emptied before the load so that it
	// cannot simply be retained.
	cvarSystem->SetCVarString("r_forceConvertMD5R", "1");
	world.InitFromMap("");
	Common().Clear();
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	EXPECT_EQ(Common().Output().find("MD5RProc"), std::string::npos);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(CompiledWorldTest, AStaleCompiledFormIsTheOneReadWithBinaryReading) {
	files.AddFile("maps/two.proc", TWO_ROOMS, 100);
	kaLexer::WriteBinaryFile("maps/two.proc");
	long compiledTime = -1;
	// A null buffer asks for the length and time only. -1 would mean that WriteBinaryFile had
	// produced no "maps/two.procc".
	ASSERT_NE(files.ReadFile("maps/two.procc", nullptr, &compiledTime), -1);
	// The text moves on without its compiled form: one area fewer.
	files.AddFile("maps/two.proc", Header() + OneArea() + "nodes { 1 ( 1 0 0 0 ) -1 -1 }", compiledTime + 50);

	cvarSystem->SetCVarString("com_binaryRead", "1");
	kaStr found;
	// The time returned belongs to the file that would be opened, which is the compiled one
	// although the text is 50 newer. found reports which of the two it was.
	EXPECT_EQ(R_RenderWorld_ReadBinaryAwareTimestamp("maps/two.proc", &found), compiledTime);
	EXPECT_EQ(found, "maps/two.procc");
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	EXPECT_EQ(world.worldTimeStamp, compiledTime);
	// Two areas can come only from the compiled form, as the text now describes one.
	EXPECT_EQ(world.NumAreas(), 2);
	EXPECT_EQ(files.records.back(), "6 maps/two.procc classic-proc 0 3");

	cvarSystem->SetCVarString("com_binaryRead", "0");
	// No reset is needed before this load: the text's time differs from the compiled one's, so the
	// world in memory is stale and is replaced.
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	EXPECT_EQ(world.NumAreas(), 1);
	EXPECT_EQ(R_RenderWorld_ReadBinaryAwareTimestamp("maps/none.proc", &found), -1);
	// A miss clears the name as well, so the path left over from the earlier call cannot be
	// mistaken for a result.
	EXPECT_EQ(found, "");
}

TEST_F(CompiledWorldTest, AWorldCutAfterEveryTokenNeverBreaksTheNextLoad) {
	// The demo's world cut after every token, and the small world cut at every byte.
	const std::string demo = ReadText(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc");
	std::vector<std::string> cuts;
	for (size_t i = 1; i < demo.size(); i++) {
		// A cut falls on the first space or newline after a token, so a run of them yields one
		// cut, and the kept part ends with the token itself. Starting at 1 keeps demo[i - 1]
		// within the string.
		if ((demo[i] == ' ' || demo[i] == '\n') && demo[i - 1] != ' ' && demo[i - 1] != '\n') {
			cuts.push_back(demo.substr(0, i));
		}
	}
	const std::string small = TWO_ROOMS;
	// Starts at length 0, the empty file, and stops one byte short of the whole text.
	for (size_t cut = 0; cut < small.size(); cut++) {
		cuts.push_back(small.substr(0, cut));
	}
	// The small world has fewer than 1000 characters, so this also fails when the demo file was
	// empty or its cuts were not made.
	ASSERT_GT(cuts.size(), 1000u);
	int loads = 0;
	for (size_t i = 0; i < cuts.size(); i++) {
		// The index serves as timestamp, which gives each text a time of its own and rules out
		// that a world from an earlier cut is retained.
		files.AddFile("maps/cut.proc", cuts[i], static_cast<int32_t>(i));
		loads += LoadError("maps/cut").empty() ? 1 : 0;
	}
	// Only cuts that end after a whole section read.
	EXPECT_GT(loads, 0);
	EXPECT_LT(loads, static_cast<int>(cuts.size()));
	// -1 differs from every index used above. The same world object, after all those broken loads,
	// must now build the complete demo world.
	files.AddFile("maps/cut.proc", demo, -1);
	ASSERT_EQ(LoadError("maps/cut"), "");
	EXPECT_EQ(world.NumAreas(), 3);
	EXPECT_EQ(world.worldModels.Num(), 3);
}

TEST(RenderWorldValidationTest, TheSharedTests) {
	// Bytes from 0x80 up pass and so does a space, while an empty name, a tab and 0x7f do not. The
	// length limit is inclusive: 4096 characters pass and 4097 fail.
	EXPECT_TRUE(R_RenderWorld_IsSafeString("textures/a b\x80"));
	for (const char *bad : {"", "a\tb", "a\x7f"}) {
		EXPECT_FALSE(R_RenderWorld_IsSafeString(bad)) << bad;
	}
	EXPECT_FALSE(R_RenderWorld_IsSafeString(nullptr));
	EXPECT_TRUE(R_RenderWorld_IsSafeString(std::string(4096, 'a').c_str()));
	EXPECT_FALSE(R_RenderWorld_IsSafeString(std::string(4097, 'a').c_str()));

	EXPECT_TRUE(R_RenderWorld_IsValidVector(kaVec3(1e9f, -1e9f, 0)));
	EXPECT_FALSE(R_RenderWorld_IsValidVector(kaVec3(2e9f, 0, 0)));

	// Three points on one line enclose no area and are refused. Adding (2 1 0) makes a real
	// polygon, which passes although its first three points still lie on a line.
	kaWinding line;
	line.AppendPoint(kaVec3(0, 0, 0));
	line.AppendPoint(kaVec3(1, 0, 0));
	line.AppendPoint(kaVec3(2, 0, 0));
	EXPECT_FALSE(R_RenderWorld_IsValidWinding(line));
	line.AppendPoint(kaVec3(2, 1, 0));
	EXPECT_TRUE(R_RenderWorld_IsValidWinding(line));

	// Bounds may be flat: both x values are 0 here. What is refused is a low corner above the high
	// one, as with y 2 over 1.
	EXPECT_TRUE(R_RenderWorld_IsValidBounds(kaBounds(kaVec3(0, 0, 0), kaVec3(0, 1, 2))));
	EXPECT_FALSE(R_RenderWorld_IsValidBounds(kaBounds(kaVec3(0, 2, 0), kaVec3(0, 1, 2))));

	// Shared subtrees pass; normals of squared length 0.25 and 4 are the limits.
	areaNode_t nodes[3] = {};
	// Node 2 is reached both from node 0 and from node 1, which is allowed. Its children are -2,
	// area 1, and 0, solid space.
	nodes[0].plane = kaPlane(0.5f, 0, 0, 0);
	nodes[0].children[0] = 1;
	nodes[0].children[1] = 2;
	nodes[1].plane = kaPlane(2, 0, 0, 0);
	nodes[1].children[0] = 2;
	nodes[1].children[1] = -1;
	nodes[2].plane = kaPlane(0, 1, 0, 0);
	nodes[2].children[0] = -2;
	nodes[2].children[1] = 0;
	EXPECT_TRUE(R_RenderWorld_IsValidNodeGraph(nodes, 3, 2));
	// With a single area, leaf -2 points past the end. 4097 areas are refused whatever the leaves
	// say.
	EXPECT_FALSE(R_RenderWorld_IsValidNodeGraph(nodes, 3, 1));
	EXPECT_FALSE(R_RenderWorld_IsValidNodeGraph(nodes, 3, 4097));
	// Node 1 leads to node 2 and node 2 now leads back to node 1, a cycle that a point lookup
	// could follow for ever.
	nodes[2].children[1] = 1;
	EXPECT_FALSE(R_RenderWorld_IsValidNodeGraph(nodes, 3, 2));
}

} // namespace

namespace {

// Used both for the script's arguments and by OraclePoints, so the two sides are asked about the
// same points. The numbers within a point are joined by commas without spaces, because both
// readers split the list at spaces.
const char *const ORACLE_POINTS = "128,256,40 768,256,64 1280,256,64 -100,256,64 511,256,200 100,100,50 600,100,50";

std::vector<kaVec3> OraclePoints() {
	std::vector<kaVec3> points;
	std::istringstream in(ORACLE_POINTS);
	std::string item;
	while (in >> item) {
		kaVec3 p;
		std::sscanf(item.c_str(), "%f,%f,%f", &p.x, &p.y, &p.z);
		points.push_back(p);
	}
	return points;
}

std::vector<std::string> Split(const std::string &names) {
	std::vector<std::string> out;
	std::istringstream in(names);
	std::string name;
	while (in >> name) {
		// Takes off the mark that MaterialLog puts after a name: "textures/a+" becomes
		// "textures/a". Extraction with >> never yields an empty word, so size() - 1 cannot wrap
		// around.
		out.push_back(name.substr(0, name.size() - 1));
	}
	return out;
}

TEST_F(CompiledWorldTest, TheDemoWorldReadsAsTheIndependentReaderReadsIt) {
	const std::string path = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
	files.AddFile("maps/demo.proc", ReadText(path), 5);
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	// Everything is compared in a single string: geometry hashes, portal planes, list order, tree
	// and point lookups. A mismatch is therefore printed by the test as a difference between two
	// texts.
	EXPECT_EQ(DumpWorld(world, Split(decls.names), OraclePoints()), Oracle(path, ORACLE_POINTS));
	// The player start in the west room, then the middle and east rooms; a wall is outside.
	EXPECT_EQ(world.PointInArea(kaVec3(128, 256, 40)), 0);
	EXPECT_EQ(world.PointInArea(kaVec3(768, 256, 64)), 1);
	EXPECT_EQ(world.PointInArea(kaVec3(1280, 256, 64)), 2);
	// This point is inside the wall between the rooms, where the tree ends in solid space, and -1
	// says that it belongs to no area.
	EXPECT_EQ(world.PointInArea(kaVec3(508, 100, 64)), -1);
	EXPECT_EQ(world.NumAreas(), 3);
	EXPECT_EQ(world.numInterAreaPortals, 2);
	EXPECT_EQ(world.worldModels.Num(), 3);
}

// No vertex of the demo world lies inside another triangle's edge: an edge split on one side only
// (a T-junction) rasterises with cracks along it, and a shadow map sees the light through them.
TEST_F(CompiledWorldTest, TheDemoWorldsSurfacesMeetWithoutTJunctions) {
	const std::string path = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
	files.AddFile("maps/demo.proc", ReadText(path), 5);
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	std::vector<kaVec3> points;
	std::vector<std::pair<kaVec3, kaVec3>> edges;
	for (int m = 0; m < world.worldModels.Num(); m++) {
		for (int s = 0; s < world.worldModels[m]->NumSurfaces(); s++) {
			const srfTriangles_s *tri = world.worldModels[m]->Surface(s)->geometry;
			ASSERT_NE(tri, nullptr);
			for (int v = 0; v < tri->numVerts; v++) {
				points.push_back(tri->verts[v].xyz);
			}
			// Steps through whole triangles; the i + 2 keeps an incomplete last triple from being
			// read. The (k + 1) % 3 closes each triangle, giving the edges 0-1, 1-2 and 2-0.
			for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
				for (int k = 0; k < 3; k++) {
					edges.emplace_back(tri->verts[tri->indexes[i + k]].xyz, tri->verts[tri->indexes[i + (k + 1) % 3]].xyz);
				}
			}
		}
	}
	// Without edges the loops below would find nothing and the test would pass without having
	// checked anything.
	ASSERT_FALSE(edges.empty());
	int junctions = 0;
	for (const auto &[a, b] : edges) {
		const kaVec3 along = b - a;
		const float length = along.Length();
		for (const kaVec3 &p : points) {
			const kaVec3 to = p - a;
			// t is how far along the edge the vertex projects. For an edge from (0 0 0) to (64 0
			// 0) and the vertex (32 0 0) it is 2048 / 4096 = 0.5, in the middle of the edge and a
			// junction.
			const float t = (to * along) / (length * length);
			// Skips vertices at or beyond the edge's ends, which include the edge's own corners,
			// and those more than a thousandth of a unit off the line. The tolerance on t is a
			// share of the edge's length, the one on distance is not.
			if (t <= 1e-4f || t >= 1.0f - 1e-4f || (to - along * t).Length() > 1e-3f) {
				continue;
			}
			// Only the first five are described, to keep a badly broken world from flooding the
			// log; the count still covers them all.
			if (junctions++ < 5) {
				ADD_FAILURE() << "vertex " << p.x << " " << p.y << " " << p.z << " lies inside the edge " << a.x << " "
				              << a.y << " " << a.z << " - " << b.x << " " << b.y << " " << b.z;
			}
		}
	}
	EXPECT_EQ(junctions, 0);
}

// Materials by name, as the declaration manager hands them out; each name is one material.
class NamedMaterials : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool) override {
		// The reference stays valid while the function runs, and the unique_ptr keeps each Named
		// at a fixed address when further names are added. Both matter: callers hold the returned
		// pointer, and material.base points into the same object, so a Named must not be copied or
		// moved.
		std::unique_ptr<Named> &slot = materials[name];
		if (slot == nullptr) {
			slot = std::make_unique<Named>();
			slot->record.name = name;
			slot->material.base = &slot->record;
		}
		// Logged on every lookup, also for a name already in the map, so the log matches the
		// surfaces one to one. No makeDefault mark is added.
		names += std::string(name) + " ";
		return &slot->material;
	}
	struct Named {
		kaDeclLocal record;
		kaMaterial material;
	};
	std::map<std::string, std::unique_ptr<Named>> materials;
	std::string names;
};

class CompanionWorldTest : public CompiledWorldTest {
protected:
	void SetUp() override {
		CompiledWorldTest::SetUp();
		// Must follow the base SetUp, which installs the base's own log. The base TearDown puts
		// the original manager back, so nothing has to be saved here.
		declManager = &named;
	}
	void TearDown() override {
		// named belongs to this class and is destroyed before the base's world member. The world
		// has to let go of its materials while they still exist.
		world.InitFromMap("");
		CompiledWorldTest::TearDown();
	}
	// Reads the companion from disk, where WriteMD5R puts it, and so fails on a file that was
	// announced but never written.
	std::string Companion() const { return ReadText(files.OSPath("maps/demo.MD5RProc")); }

	NamedMaterials named;
};

TEST_F(CompanionWorldTest, TheDemoWorldsInterimCompanionReadsBackAsTheSameWorld) {
	const std::string path = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
	files.AddFile("maps/demo.proc", ReadText(path), 5);
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	const std::string classic = DumpWorld(world, Split(named.names), OraclePoints());
	Common().Clear();
	ASSERT_TRUE(world.WriteMD5R(false));
	EXPECT_NE(Common().Output().find("writing maps/demo.MD5RProc\n"), std::string::npos);
	EXPECT_NE(Common().Output().find("kaRenderWorldLocal::WriteMD5R: wrote interim MD5RProc companion "
	                                 "'maps/demo.MD5RProc' for world 'maps/demo'\n"),
	          std::string::npos);
	const std::string text = Companion();
	// Searching backwards from position 0 tests whether the text starts with the string. The
	// second line is the checksum of demo.proc, carried over unchanged.
	EXPECT_EQ(text.rfind("MD5RProcVersion 4\n92971246\n\n", 0), 0u) << text.substr(0, 80);
	// The independent reader takes the companion for the world the compiled file describes.
	EXPECT_EQ(Oracle(files.OSPath("maps/demo.MD5RProc"), ORACLE_POINTS), Oracle(path, ORACLE_POINTS));

	// The next load prefers it and builds the same world.
	kaRenderWorldLocal again;
	// The log still holds the first load's names. The dump takes them from the front, so it has to
	// contain this load's lookups only.
	named.names.clear();
	Common().Clear();
	ASSERT_TRUE(again.InitFromMap("maps/demo"));
	EXPECT_NE(Common().Output().find("kaRenderWorldLocal::InitFromMap: loaded MD5RProc companion "
	                                 "'maps/demo.MD5RProc' for map 'maps/demo'\n"),
	          std::string::npos);
	EXPECT_EQ(DumpWorld(again, Split(named.names), OraclePoints()), classic);
	// An interim companion is plain model sections, so it leads to a data block with no packed
	// model in it. A missing block counts as -1 and fails without being dereferenced.
	EXPECT_EQ(again.md5rProcData != nullptr ? again.md5rProcData->packedModels.Num() : -1, 0);
	again.InitFromMap("");
}

TEST_F(CompanionWorldTest, TheWriterSkipsSurfacesWithoutIndexesAndFadesAndKeepsShadowModels) {
	const std::string text = std::string("PROC \"4\" 77\n") +
	                         "model { \"_area0\" 1 0 { \"textures/a\" 3 3 ( 0 0 0 0 0 0 0 1 ) ( 1 0 0 1 0 0 0 1 ) "
	                         "( 0 1 0 0 1 0 0 1 ) 0 1 2 } }\n"
	                         "model { \"bare\" 1 { \"textures/b\" 3 0 ( 0 0 0 0 0 0 0 1 ) ( 1 0 0 1 0 0 0 1 ) "
	                         "( 0 1 0 0 1 0 0 1 ) } }\n"
	                         "shadowModel { \"_prelight_x\" 3 0 0 3 64 ( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) 0 1 2 }\n"
	                         "interAreaPortals { 1 0 }\n"
	                         "nodes { 1 ( 1 0 0 0 ) -1 -1 }\n";
	files.AddFile("maps/demo.proc", text, 5);
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	EXPECT_FALSE(R_RenderWorld_IsShadowModel(world.worldModels[0]));
	EXPECT_TRUE(R_RenderWorld_IsShadowModel(world.worldModels[2]));
	// Shared buffers without packed models still give the interim form.
	R_RenderWorld_EnsureMD5RProcData(&world)->silEdges.Append(silEdge_t{0, 1, 0, 1});
	ASSERT_TRUE(world.WriteMD5R(false));
	const std::string out = Companion();
	// The surface of "bare" has three vertices but no index and draws nothing. The writer leaves
	// it out and writes the reduced count: the first 0 is the number of surfaces, the second the
	// sky flag.
	EXPECT_NE(out.find("model {\n\"bare\"\n0\n0\n}\n\n"), std::string::npos) << out;
	EXPECT_NE(out.find("shadowModel {\n\"_prelight_x\"\n3 0 0 3 64\n( 1 2 3 )\n( 4 5 6 )\n( 7 8 9 )\n0\n1\n2\n}\n\n"),
	          std::string::npos)
	    << out;
	EXPECT_NE(out.find("interAreaPortals {\n1\n0\n}\n\n"), std::string::npos) << out;
	EXPECT_NE(out.find("nodes {\n1\n( 1 0 0 0 ) -1 -1\n}\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("VertexBuffer"), std::string::npos);
	EXPECT_EQ(out.find("SilhouetteEdge"), std::string::npos);
	R_RenderWorld_ClearMD5RProcData(&world);
	EXPECT_EQ(world.md5rProcData, nullptr);
}

TEST_F(CompanionWorldTest, NamesWithQuotesAndControlBytesReadBackWhole) {
	// The compiled world's reader takes escapes in quoted names; the companion must give them back.
	const std::string text = std::string("PROC \"4\" 1\n") +
	                         "model { \"_area0\" 1 0 { \"textures/a\\\"b\\tc\" 3 3 ( 0 0 0 0 0 0 0 1 ) "
	                         "( 1 0 0 1 0 0 0 1 ) ( 0 1 0 0 1 0 0 1 ) 0 1 2 } }\n"
	                         "model { \"odd\\\" name\\n\" 0 }\n"
	                         "interAreaPortals { 1 0 }\nnodes { 1 ( 1 0 0 0 ) -1 -1 }\n";
	files.AddFile("maps/demo.proc", text, 5);
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	ASSERT_EQ(world.worldModels.Num(), 2);
	// After the C++ escapes, the file holds odd\" name\n with real backslashes. The lexer turns
	// these into a quote and a newline, which the writer then has to escape again.
	ASSERT_STREQ(world.worldModels[1]->Name(), "odd\" name\n");
	ASSERT_TRUE(world.WriteMD5R(false));
	kaRenderWorldLocal again;
	named.names.clear();
	ASSERT_TRUE(again.InitFromMap("maps/demo")) << Companion();
	// The classic file is still there, so a companion that failed to parse would be replaced by it
	// and the names would match all the same. The absence of warnings proves that the companion
	// was the source.
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	ASSERT_EQ(again.worldModels.Num(), 2) << Companion();
	EXPECT_STREQ(again.worldModels[1]->Name(), "odd\" name\n");
	EXPECT_EQ(named.names, "textures/a\"b\tc ");
	again.InitFromMap("");
}

TEST_F(CompanionWorldTest, TheBinaryFlagWritesTheCompiledFormAndWithoutItAStaleOneGoes) {
	const std::string path = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
	files.AddFile("maps/demo.proc", ReadText(path), 5);
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	const std::string compiled = files.OSPath("maps/demo.MD5RProcc");
	ASSERT_TRUE(world.WriteMD5R(true));
	EXPECT_TRUE(std::filesystem::exists(compiled));
	ASSERT_TRUE(world.WriteMD5R(false));
	// A compiled form left from the earlier write would be out of step with the new text, and with
	// binary reading on the compiled form is the one that is read.
	EXPECT_FALSE(std::filesystem::exists(compiled));
	EXPECT_TRUE(std::filesystem::exists(files.OSPath("maps/demo.MD5RProc")));

	kaRenderWorldLocal empty;
	Common().Clear();
	EXPECT_FALSE(empty.WriteMD5R(false));
	EXPECT_TRUE(Common().Warned("kaRenderWorldLocal::WriteMD5R: no active world is loaded")) << Common().WarningLines();
}

// A companion that cannot be published whole leaves the earlier one as it was and no staging file.
TEST_F(CompanionWorldTest, AWriteThatCannotBePublishedKeepsTheEarlierCompanion) {
	const std::string path = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
	files.AddFile("maps/demo.proc", ReadText(path), 5);
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	ASSERT_TRUE(world.WriteMD5R(false));
	const std::string before = Companion();
	ASSERT_FALSE(before.empty());
	// Set after the first write succeeded, so that there is an earlier companion to protect. The
	// second write can still stage its file and fails at the final move.
	files.failPromotion = true;
	Common().Clear();
	EXPECT_FALSE(world.WriteMD5R(false));
	EXPECT_TRUE(Common().Warned("kaRenderWorldLocal::WriteMD5R: couldn't open 'maps/demo.MD5RProc'"))
	    << Common().WarningLines();
	EXPECT_EQ(Companion(), before);
	const std::filesystem::path folder = std::filesystem::path(files.OSPath("maps/demo.MD5RProc")).parent_path();
	for (const auto &entry : std::filesystem::directory_iterator(folder)) {
		EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
	}
}

TEST_F(CompanionWorldTest, BadCompanionsWarnAndFallBackToTheClassicWorld) {
	files.AddFile("maps/two.proc", TWO_ROOMS, 100);
	// A world of one area, on purpose unlike the two rooms of the classic file, so the area count
	// tells which of the two sources was used.
	const std::string area = "model { \"_area0\" 0 }\ninterAreaPortals { 1 0 }\nnodes { 1 ( 1 0 0 0 ) -1 -1 }\n";
	struct Case {
		std::string text;
		std::string warning;
	};
	const Case cases[] = {
	    {"PROC 4\n1\n" + area,
	     "kaRenderWorldLocal::InitFromMap: bad MD5RProc id 'PROC' in 'maps/two.MD5RProc' instead of 'MD5RProcVersion'"},
	    {"MD5RProcVersion 3\n1\n" + area,
	     "kaRenderWorldLocal::InitFromMap: unsupported MD5RProc version in 'maps/two.MD5RProc' (expected 4)"},
	    {"MD5RProcVersion 4\n", "kaRenderWorldLocal::InitFromMap: 'maps/two.MD5RProc' has no MD5RProc CRC token"},
	    // The fourth token is taken for the checksum, so the model's brace is met on its own.
	    {"MD5RProcVersion 4\n" + area,
	     "kaRenderWorldLocal::InitFromMap: unsupported token '{' in MD5RProc companion 'maps/two.MD5RProc'; falling "
	     "back to the classic .proc world if available"},
	    // Shared lists after a packed model would change what its buffer references name.
	    {"MD5RProcVersion 4\n1\nModel[ 1 ]\n{\n\tModel \"p\"\n\t{\n\t\tMesh[ 0 ]\n\t\t{\n\t\t}\n\t}\n}\n"
	     "VertexBuffer[ 0 ]\n{\n}\n" + area,
	     "kaRenderWorldLocal::InitFromMap: unsupported token 'VertexBuffer' in MD5RProc companion 'maps/two.MD5RProc'; "
	     "falling back to the classic .proc world if available"},
	    {"MD5RProcVersion 4\n1\nModel[ -2 ]\n{\n}\n" + area,
	     "kaRenderWorldLocal::InitFromMap: invalid packed MD5RProc model count -2 in 'maps/two.MD5RProc'"},
	};
	for (const Case &c : cases) {
		files.AddFile("maps/two.MD5RProc", c.text, 100);
		// Each case falls back to the same classic file with the same time, so without this the
		// next load could keep that world and never open the companion.
		world.InitFromMap("");
		Common().Clear();
		ASSERT_TRUE(world.InitFromMap("maps/two")) << c.text;
		EXPECT_TRUE(Common().Warned(c.warning)) << c.text << "\n" << Common().WarningLines();
		EXPECT_TRUE(Common().Warned("kaRenderWorldLocal::InitFromMap: falling back to classic proc 'maps/two.proc' "
		                            "after MD5RProc companion 'maps/two.MD5RProc'"))
		    << c.text;
		EXPECT_EQ(world.NumAreas(), 2) << c.text;
		// 12345 is the classic file's checksum; the companions carry 1 or none. With the two areas
		// it shows that nothing of the rejected companion was left in the world.
		EXPECT_EQ(world.worldCrc, 12345u) << c.text;
	}

	// An empty packed list is just its braces; a checksum that is not a number reads as 0.
	files.AddFile("maps/two.MD5RProc", "MD5RProcVersion 4\nabc\nModel[ 0 ]\n{\n}\n" + area, 100);
	world.InitFromMap("");
	Common().Clear();
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	EXPECT_EQ(world.NumAreas(), 1);
	EXPECT_EQ(world.worldCrc, 0u);

	// A section reader's error, a cut or forged companion, names the file and falls back too.
	struct Damaged {
		const char *text;
		const char *message; // the reader's own message, when the case is about one
	};
	const Damaged damagedCompanions[] = {
	    {"MD5RProcVersion 4\n1\nmodel { \"m\" -1 }\n", ""},
	    {"MD5RProcVersion 4\n1\nmodel { \"m\" 1\n", ""},
	    // Packed forms: a model block without its mesh list, a count larger than the models that
	    // follow, a mesh drawing from a buffer past the shared lists, a cut shared list.
	    {"MD5RProcVersion 4\n1\nModel[ 1 ]\n{\n\tModel \"p\"\n\t{\n\t}\n}\n", ""},
	    {"MD5RProcVersion 4\n1\nModel[ 2147483647 ]\n{\n\tModel \"p\"\n\t{\n\t\tMesh[ 0 ]\n\t\t{\n\t\t}\n\t}\n}\n",
	     ""},
	    {"MD5RProcVersion 4\n1\nModel[ 1 ]\n{\n\tModel \"p\"\n\t{\n"
	     "\t\tMesh[ 1 ]\n\t\t{\n\t\t\tMesh\n\t\t\t{\n\t\t\t\tMaterial \"m\"\n\t\t\t\tDrawBuffers 0 0\n"
	     "\t\t\t\tPrimBatch[ 0 ]\n\t\t\t\t{\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n",
	     "Invalid buffer reference by DrawBuffers statement"},
	    {"MD5RProcVersion 4\n1\nVertexBuffer[ 3 ]\n{\n", ""},
	};
	// Walks the global list that links the MD5R models in existence. A model created during a
	// failed read and then forgotten raises the count, even when no world refers to it.
	auto liveMD5RModels = []() {
		int n = 0;
		for (const moRenderModelMD5R *m = moRenderModelMD5R::modelList; m != nullptr; m = m->next) {
			n++;
		}
		return n;
	};
	for (const Damaged &damaged : damagedCompanions) {
		files.AddFile("maps/two.MD5RProc", damaged.text, 100);
		world.InitFromMap("");
		// Counted after the world was emptied, so that it is the baseline without this map's
		// models.
		const int live = liveMD5RModels();
		Common().Clear();
		// The reader does raise an error, but InitFromMap handles it and turns to the classic
		// file. Nothing may reach the caller.
		EXPECT_EQ(LoadError("maps/two"), "") << damaged.text;
		EXPECT_TRUE(Common().Warned("kaRenderWorldLocal::InitFromMap: MD5RProc companion 'maps/two.MD5RProc' is "
		                            "damaged: file maps/two.MD5RProc, line "))
		    << damaged.text << "\n" << Common().WarningLines();
		// An empty message is found in any text, so for those cases this check always passes and
		// only the warning above it counts.
		EXPECT_NE(Common().WarningLines().find(damaged.message), std::string::npos)
		    << damaged.text << "\n" << Common().WarningLines();
		EXPECT_EQ(world.NumAreas(), 2) << damaged.text;
		// The fallen-back world holds no packed model and none was left alive.
		EXPECT_EQ(world.md5rProcData, nullptr) << damaged.text;
		// Matters most where the declared count exceeds the models that follow: the first one is
		// complete before the read fails and has to be freed again.
		EXPECT_EQ(liveMD5RModels(), live) << damaged.text;
	}
}

// A packed companion written by gen_md5r.py: shared buffers and two "Model" blocks over them load
// as packed area models holding the world's shared lists, built as md5r_reader.py builds them; a
// draw pair past the shared lists is the reader's error and the world falls back whole.
TEST_F(CompanionWorldTest, APackedCompanionLoadsItsModelsOverTheSharedLists) {
	ScopedTempDir tmp("packed companion");
	const std::string script = std::string(velmorTest::fixturesDir) + "/models/";
	for (const bool bad : {false, true}) {
		const std::string path = tmp.Path() + (bad ? "/bad.MD5RProc" : "/good.MD5RProc");
		std::vector<std::string> args = {"world", path, "3"};
		if (bad) {
			args.push_back("bad");
		}
		const CommandResult gen = RunPythonFile(script + "gen_md5r.py", args);
		ASSERT_EQ(gen.status, 0) << gen.out;
		files.AddFile("maps/two.proc", TWO_ROOMS, 100);
		files.AddFile("maps/two.MD5RProc", ReadText(path), 100);
		world.InitFromMap("");
		Common().Clear();
		if (bad) {
			// In the bad file the damage lies in a draw pair, after the shared lists and models
			// have begun to load. The load must still end without an error and with no packed data
			// left.
			EXPECT_EQ(LoadError("maps/two"), "");
			EXPECT_NE(Common().WarningLines().find("Invalid buffer reference by DrawBuffers statement"),
			          std::string::npos)
			    << Common().WarningLines();
			EXPECT_EQ(world.md5rProcData, nullptr);
			EXPECT_EQ(world.NumAreas(), 2);
			continue;
		}
		ASSERT_TRUE(world.InitFromMap("maps/two")) << Common().WarningLines();
		EXPECT_NE(Common().Output().find("kaRenderWorldLocal::InitFromMap: loaded MD5RProc companion "
		                                 "'maps/two.MD5RProc' for map 'maps/two'\n"),
		          std::string::npos)
		    << Common().Output() << Common().WarningLines();
		ASSERT_NE(world.md5rProcData, nullptr);
		const md5rProcWorldData_t &data = *world.md5rProcData;
		EXPECT_EQ(data.vertexBuffers.Num(), 2);
		EXPECT_EQ(data.indexBuffers.Num(), 4);
		EXPECT_EQ(data.silEdges.Num(), 2);
		ASSERT_EQ(data.packedModels.Num(), 2);
		ASSERT_EQ(world.worldModels.Num(), 2);
		EXPECT_EQ(world.NumAreas(), 2);
		EXPECT_EQ(world.worldCrc, 12345u);

		const CommandResult oracle = RunPythonFile(script + "md5r_reader.py", {"world", path});
		ASSERT_EQ(oracle.status, 0) << oracle.out;
		for (int m = 0; m < 2; m++) {
			const moRenderModelMD5R *model = data.packedModels[m];
			EXPECT_EQ(world.worldModels[m], model);
			EXPECT_STREQ(model->Name(), va("_area%d", m));
			EXPECT_EQ(model->source, MD5R_SOURCE_PROC_WORLD);
			// The addresses must be those of the world's own lists, not of equal copies. The
			// models own no buffers, so they must not outlive the world's data.
			EXPECT_EQ(model->sharedVertexBuffers, &data.vertexBuffers);
			EXPECT_EQ(model->sharedIndexBuffers, &data.indexBuffers);
			EXPECT_EQ(model->sharedSilhouetteEdges, &data.silEdges);
			EXPECT_EQ(model->vertexBuffers.Num(), 0);
			// The oracle's surface of the model's one mesh: built or skipped, with its counts.
			const std::string block = oracle.out.substr(oracle.out.find(va("file _area%d\n", m)));
			const size_t at = block.find("surface 0 ");
			ASSERT_NE(at, std::string::npos) << oracle.out;
			const std::string surface = block.substr(at, block.find('\n', at) - at);
			if (surface == "surface 0 skipped") {
				EXPECT_EQ(model->NumSurfaces(), 0) << surface;
				continue;
			}
			int id = 0, verts = 0, indexes = 0;
			// Three converted numbers are required, so a line in another format fails here instead
			// of comparing against the zeros set above.
			ASSERT_EQ(std::sscanf(surface.c_str(), "surface 0 id %d verts %d indexes %d", &id, &verts, &indexes), 3);
			ASSERT_EQ(model->NumSurfaces(), 1) << surface;
			EXPECT_EQ(model->meshes[0].numDrawVerts, verts);
			EXPECT_EQ(model->meshes[0].numDrawIndices, indexes);
		}
		// Written back, the shared lists and the model blocks are the text md5r_writer.py works out,
		// and that companion loads to the same packed models again.
		const std::string want = tmp.Path() + "/good.want";
		const CommandResult writer = RunPythonFile(script + "md5r_writer.py", {"world", path, want});
		ASSERT_EQ(writer.status, 0) << writer.out;
		ASSERT_TRUE(world.WriteMD5R(false));
		EXPECT_NE(Common().Output().find("kaRenderWorldLocal::WriteMD5R: wrote packed MD5RProc companion "
		                                 "'maps/two.MD5RProc' for world 'maps/two'\n"),
		          std::string::npos)
		    << Common().Output();
		const std::string written = ReadText(files.OSPath("maps/two.MD5RProc"));
		const std::string blocks = ReadText(want);
		const size_t lists = written.find("VertexBuffer[");
		ASSERT_NE(lists, std::string::npos) << written;
		// Starts at the first shared list and compares as many characters as the expected text
		// has. What comes before, the header, and what follows the model blocks are not part of
		// that text.
		EXPECT_EQ(written.substr(lists, blocks.size()), blocks);
		files.AddFile("maps/two.MD5RProc", written, 101);
		world.InitFromMap("");
		ASSERT_TRUE(world.InitFromMap("maps/two")) << Common().WarningLines();
		ASSERT_NE(world.md5rProcData, nullptr);
		EXPECT_EQ(world.md5rProcData->packedModels.Num(), 2);
		ASSERT_TRUE(world.WriteMD5R(false));
		// Writing, loading and writing again must give the same bytes, so repeated saving cannot
		// slowly alter a world.
		EXPECT_EQ(ReadText(files.OSPath("maps/two.MD5RProc")), written);
		// Freeing the world frees its packed models with the shared lists they draw from.
		world.InitFromMap("");
		EXPECT_EQ(world.md5rProcData, nullptr);
	}
}

// Converted worlds: one packed model per area model, one mesh per drawn surface, all over one set of
// shared lists numbered model after model.
void ExpectConvertedWorld(const kaRenderWorldLocal &world, const std::vector<int> &drawnSurfaces) {
	// An ASSERT in here leaves only this helper; the calling test carries on with its next line,
	// though it is already marked as failed.
	ASSERT_NE(world.md5rProcData, nullptr);
	const md5rProcWorldData_t &data = *world.md5rProcData;
	ASSERT_EQ(data.packedModels.Num(), int(drawnSurfaces.size()));
	// Counts meshes over all models. Each mesh must use the vertex and index buffer with its own
	// running number: for two models of one surface the first uses 0, the second 1, and both lists
	// end with 2 entries.
	int next = 0;
	for (int i = 0; i < data.packedModels.Num(); i++) {
		const moRenderModelMD5R *model = data.packedModels[i];
		SCOPED_TRACE(model->Name());
		EXPECT_EQ(model->source, MD5R_SOURCE_PROC_WORLD);
		EXPECT_EQ(&model->GetVertexBuffers(), &data.vertexBuffers);
		EXPECT_EQ(&model->GetIndexBuffers(), &data.indexBuffers);
		EXPECT_EQ(model->vertexBuffers.Num(), 0);
		ASSERT_EQ(model->meshes.Num(), drawnSurfaces[size_t(i)]);
		EXPECT_EQ(model->NumSurfaces(), drawnSurfaces[size_t(i)]);
		for (const moMD5RMesh &mesh : model->meshes) {
			EXPECT_EQ(mesh.drawVertexBuffer, next);
			EXPECT_EQ(mesh.drawIndexBuffer, next);
			// One surface becomes one mesh with a single batch, not split further.
			ASSERT_EQ(mesh.primBatches.Num(), 1);
			next++;
		}
	}
	EXPECT_EQ(data.vertexBuffers.Num(), next);
	EXPECT_EQ(data.indexBuffers.Num(), next);
}

TEST_F(CompanionWorldTest, AConvertedWorldDrawsItsAreasFromSharedLists) {
	files.AddFile("maps/two.proc", TWO_ROOMS, 100);
	cvarSystem->SetCVarString("r_convertProcToMD5R", "1");
	Common().Clear();
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	// Conversion takes place during the load, so the switch can go back at once, and later loads
	// in the test are unaffected.
	cvarSystem->SetCVarString("r_convertProcToMD5R", "0");
	EXPECT_FALSE(Common().Warned("kaRenderWorldLocal::ConvertProcToMD5R: failed to convert proc model '_area0' to "
	                             "shared MD5R data"))
	    << Common().WarningLines();
	EXPECT_NE(Common().Output().find("kaRenderWorldLocal::ConvertProcToMD5R: converted 2 proc model(s) to shared "
	                                 "MD5R data for 'maps/two'\n"),
	          std::string::npos)
	    << Common().Output();
	ASSERT_EQ(world.worldModels.Num(), 2);
	EXPECT_STREQ(world.worldModels[0]->Name(), "_area0");
	EXPECT_EQ(world.NumAreas(), 2);
	EXPECT_NE(dynamic_cast<moRenderModelMD5R *>(world.worldModels[0]), nullptr);
	// The converted model still exposes its surface through the usual interface, with the same
	// four vertices as in the text.
	EXPECT_EQ(world.worldModels[0]->Surface(0)->geometry->numVerts, 4);
	ExpectConvertedWorld(world, {1, 1});
}

TEST_F(CompanionWorldTest, TheDemoWorldConvertsEveryDrawnSurface) {
	const std::string path = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
	files.AddFile("maps/demo.proc", ReadText(path), 5);
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	std::vector<int> drawn;
	for (int i = 0; i < world.worldModels.Num(); i++) {
		const kaRenderModel *model = world.worldModels[i];
		int count = 0;
		// The shadow model test is part of the loop condition, so for such a model the count stays
		// 0 and the step below drops it.
		for (int s = 0; s < model->NumSurfaces() && !R_RenderWorld_IsShadowModel(model); s++) {
			const modelSurface_s *surface = model->Surface(s);
			const srfTriangles_s *tri = surface->geometry;
			count += surface->shader != nullptr && tri != nullptr && tri->verts != nullptr && tri->indexes != nullptr &&
			         tri->numVerts > 0 && tri->numIndexes > 0;
		}
		// Models without a drawn surface get no packed model. Leaving them out keeps this list
		// aligned with packedModels, entry by entry.
		if (count > 0) {
			drawn.push_back(count);
		}
	}
	ASSERT_FALSE(drawn.empty());
	// Name and time are the same for the second load. Without the reset the unconverted world
	// could be retained and the switch would have no effect.
	world.InitFromMap("");
	cvarSystem->SetCVarString("r_convertProcToMD5R", "1");
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	cvarSystem->SetCVarString("r_convertProcToMD5R", "0");
	ExpectConvertedWorld(world, drawn);
}

// A converted world writes its packed companion: the shared lists and one "Model" block per area,
// which the next load reads back as the same packed models.
TEST_F(CompanionWorldTest, AConvertedWorldWritesAndReadsItsPackedCompanion) {
	files.AddFile("maps/two.proc", TWO_ROOMS, 100);
	cvarSystem->SetCVarString("r_convertProcToMD5R", "1");
	Common().Clear();
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	cvarSystem->SetCVarString("r_convertProcToMD5R", "0");
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	ASSERT_NE(world.md5rProcData, nullptr);
	ASSERT_EQ(world.md5rProcData->packedModels.Num(), 2);
	Common().Clear();
	ASSERT_TRUE(world.WriteMD5R(false));
	EXPECT_NE(Common().Output().find("kaRenderWorldLocal::WriteMD5R: wrote packed MD5RProc companion "
	                                 "'maps/two.MD5RProc' for world 'maps/two'\n"),
	          std::string::npos)
	    << Common().Output();
	const std::string written = ReadText(files.OSPath("maps/two.MD5RProc"));
	EXPECT_NE(written.find("Model[ 2 ]\n{\n\tModel \"_area0\"\n\t{\n\t\tMesh[ "), std::string::npos) << written;
	EXPECT_NE(written.find("\tModel \"_area1\"\n\t{\n\t\tMesh[ "), std::string::npos) << written;

	// A second world, so that the converted models and the ones read back exist side by side and
	// can be compared field by field.
	kaRenderWorldLocal again;
	files.AddFile("maps/two.MD5RProc", written, 101);
	Common().Clear();
	ASSERT_TRUE(again.InitFromMap("maps/two")) << Common().WarningLines();
	EXPECT_NE(Common().Output().find("kaRenderWorldLocal::InitFromMap: loaded MD5RProc companion "
	                                 "'maps/two.MD5RProc' for map 'maps/two'\n"),
	          std::string::npos)
	    << Common().Output() << Common().WarningLines();
	ASSERT_NE(again.md5rProcData, nullptr);
	ASSERT_EQ(again.md5rProcData->packedModels.Num(), 2);
	for (int m = 0; m < 2; m++) {
		const moRenderModelMD5R *before = world.md5rProcData->packedModels[m];
		const moRenderModelMD5R *after = again.md5rProcData->packedModels[m];
		EXPECT_STREQ(after->Name(), before->Name());
		ASSERT_EQ(after->meshes.Num(), before->meshes.Num());
		EXPECT_EQ(after->NumSurfaces(), before->NumSurfaces());
		for (int i = 0; i < before->meshes.Num(); i++) {
			// Materials are compared by name and geometry by its counts; the buffers' contents are
			// not compared here.
			EXPECT_EQ(after->meshes[i].numDrawVerts, before->meshes[i].numDrawVerts);
			EXPECT_EQ(after->meshes[i].numDrawIndices, before->meshes[i].numDrawIndices);
			EXPECT_STREQ(after->meshes[i].materialName.c_str(), before->meshes[i].materialName.c_str());
		}
	}
	EXPECT_EQ(again.md5rProcData->vertexBuffers.Num(), world.md5rProcData->vertexBuffers.Num());
	EXPECT_EQ(again.md5rProcData->indexBuffers.Num(), world.md5rProcData->indexBuffers.Num());
	EXPECT_EQ(again.NumAreas(), 2);
	// Empties the second world while the managers it was loaded with are still installed.
	again.InitFromMap("");
}

TEST_F(CompiledWorldTest, GeneratedWorldsReadAsTheIndependentReaderReadsThem) {
	ScopedTempDir dir("worlds");
	const CommandResult made = RunCommand("/usr/bin/python3 " +
	                                      ShellQuote(std::string(velmorTest::sourceDir) +
	                                                 "/tests/fixtures/world/make_worlds.py") +
	                                      " " + ShellQuote(dir.Path()) + " 105 12");
	ASSERT_EQ(made.status, 0);
	for (int i = 0; i < 12; i++) {
		const std::string path = dir.Path() + "/world_" + std::to_string(i) + ".proc";
		// Taken from the text once and used for both passes below, so the compiled form has to
		// give exactly what the text gives.
		const std::string want = Oracle(path, ORACLE_POINTS);
		files.AddFile("maps/gen.proc", ReadText(path), 1000 + i);
		// The text is read first, before a compiled form of this world exists. The second pass
		// writes that form and then reads through it.
		for (const char *binary : {"0", "1"}) {
			cvarSystem->SetCVarString("com_binaryRead", binary);
			if (binary[0] == '1') {
				kaLexer::WriteBinaryFile("maps/gen.proc");
			}
			// The log grows with every load, and the dump starts at its beginning, so it has to be
			// empty before each pass.
			decls.names.clear();
			world.InitFromMap("");
			ASSERT_TRUE(world.InitFromMap("maps/gen")) << i;
			EXPECT_EQ(DumpWorld(world, Split(decls.names), OraclePoints()), want) << "world " << i << " binary " << binary;
		}
		// Removes the compiled form so that the next world starts without one and cannot be
		// represented by this one's.
		files.RemoveFile("maps/gen.procc", "fs_savepath");
	}
}

} // namespace

namespace {

// The engine's own file system over a loose copy of the demo's compiled world.
class CompiledWorldFilesTest : public LocalFileSystemTest {
protected:
	CompiledWorldFilesTest() : LocalFileSystemTest("compiled-world") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedDecls = declManager;
		declManager = &decls;
		R_InitTriSurfData();
	}
	void TearDown() override {
		fileSystem = savedFileSystem;
		declManager = savedDecls;
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
	MaterialLog decls;
	kaDeclManager *savedDecls = nullptr;
	// fsl is a member of the base class and thus already built when this one is initialised from
	// it.
	ScopedFileSystem useFiles{fsl};
	kaRenderWorldLocal world;
};

TEST_F(CompiledWorldFilesTest, ATouchedWorldIsReadAgain) {
	const std::string proc = save + "/base/maps/demo.proc";
	// Copied into the mounted save folder so that the test can change the file's time without
	// touching the demo in the source tree.
	WriteFile(proc, ReadFileBytes(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc"));
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	EXPECT_EQ(world.NumAreas(), 3);
	const long firstTime = static_cast<long>(world.worldTimeStamp);
	Common().Clear();
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	EXPECT_EQ(Common().Output(), "kaRenderWorldLocal::InitFromMap: retaining existing map\n");

	// Moves the time 10 seconds on from the file's own, which needs no waiting and shows even
	// where times are kept in whole seconds. The contents stay the same, so the time alone causes
	// the reload.
	std::filesystem::last_write_time(proc, std::filesystem::last_write_time(proc) + std::chrono::seconds(10));
	Common().Clear();
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	EXPECT_EQ(Common().Output(), "kaRenderWorldLocal::InitFromMap: timestamp has changed, reloading.\n");
	EXPECT_NE(world.worldTimeStamp, firstTime);
	EXPECT_EQ(world.NumAreas(), 3);
	EXPECT_EQ(world.PointInArea(kaVec3(1280, 256, 64)), 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
