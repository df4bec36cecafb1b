// The render world's generated-cache payload: a world written and read back is the world the text
// gave, every payload an independent writer damages is refused without touching the world, and a
// world that cannot come back the same is never written.

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/files/File_Memory.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelCache.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/cache/RenderWorldCache.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using CachingFileSystem = GeneratedCacheFileSystem<FakeFileSystem>;

// Two areas, a model of two surfaces (one empty), a shadow model and a tree of two nodes.
const char *const SHADOWED_ROOMS = R"(PROC "4"
777
model { "_area0" 1 0
  { "textures/a" 4 6
    ( -64 0 0 0 0 0 0 1 ) ( -64 64 0 1 0 0 0 1 ) ( 0 64 0 1 1 0 0 1 ) ( 0 0 0 0 1 0 0 1 )
    0 1 2 0 2 3 }
}
model { "_area1" 2 1
  { "textures/b" 3 3
    ( 0 0 0 0 0 0 0 1 -5 300 7 255 ) ( 64 0 0 1 0 0 0 1 1 2 3 4 ) ( 64 64 0 1 1 0 0 1 0 0 0 0 )
    0 1 2 }
  { "textures/c" 0 0 }
}
shadowModel { "_prelight_lamp_0" 4 3 6 12 5
  ( 0 0 0 ) ( 8 0 0 ) ( 0 8 0 ) ( 0 0 8 )
  0 1 2 0 2 3 0 3 1 1 3 2
}
interAreaPortals { 2 1
  4 1 0 ( 0 0 0 ) ( 0 64 0 ) ( 0 64 64 ) ( 0 0 64 )
}
nodes { 2
  ( 1 0 0 0 ) 1 -1
  ( 0 1 0 -32 ) -2 0
}
)";

// Nine significant digits tell any two different floats apart, so equal text means equal values,
// down to the sign of a zero: 0.1f becomes 0.100000001 and -0.0f becomes -0. Long results such as
// -1.17549435e-38 still fit the buffer.
std::string PayloadF(float f) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(f));
	return text;
}

// Everything of the world a payload carries or a reader rebuilds, bit for bit.
std::string WorldText(const kaRenderWorldLocal &world) {
	// The text goes from header to models, portals, area lists and nodes, so a failed comparison
	// shows the line that differs. worldFromCache is left out because it differs by design between
	// a text load and a cached one; the tests check it apart.
	std::ostringstream out;
	out << "world \"" << world.worldName.c_str() << "\" time " << world.worldTimeStamp << " crc " << world.worldCrc
	    << "\n";
	for (int m = 0; m < world.worldModels.Num(); m++) {
		const kaRenderModel *model = world.worldModels[m];
		const kaBounds b = model->Bounds();
		// The cast is unchecked: each entry of worldModels must be a kaRenderModelStatic.
		out << "model " << m << " \"" << model->Name() << "\" surfaces " << model->NumSurfaces() << " sky "
		    << static_cast<const kaRenderModelStatic *>(model)->HasProcSky() << " world "
		    << model->IsStaticWorldModel() << " bounds " << PayloadF(b[0].x) << " " << PayloadF(b[0].y) << " " << PayloadF(b[0].z) << " "
		    << PayloadF(b[1].x) << " " << PayloadF(b[1].y) << " " << PayloadF(b[1].z) << "\n";
		for (int s = 0; s < model->NumSurfaces(); s++) {
			const modelSurface_s *surface = model->Surface(s);
			const srfTriangles_s *tri = surface->geometry;
			out << " surface " << surface->id << " material " << (surface->shader != nullptr ? "set" : "none");
			// Missing geometry gets its own wording, so it cannot pass for geometry with zero
			// vertices, and the rest of the line, which would read through the null pointer, is
			// skipped.
			if (tri == nullptr) {
				out << " no geometry\n";
				continue;
			}
			out << " verts " << tri->numVerts << " indexes " << tri->numIndexes << " caps "
			    << tri->numIndexesWithoutCaps << " " << tri->numIndexesWithoutFrontCaps << " bits " << tri->capPlaneBits
			    << " tb " << PayloadF(tri->bounds[0].x) << " " << PayloadF(tri->bounds[1].z) << "\n";
			for (int v = 0; v < tri->numVerts; v++) {
				// Drawn surfaces fill verts and shadow models fill shadowVerts, both counted by
				// numVerts. The two get different letters, so vertices that come back in the wrong
				// array are noticed.
				if (tri->verts != nullptr) {
					const kaDrawVert &d = tri->verts[v];
					out << "  v " << PayloadF(d.xyz.x) << " " << PayloadF(d.xyz.y) << " " << PayloadF(d.xyz.z) << " " << PayloadF(d.st.x) << " "
					    << PayloadF(d.st.y) << " " << PayloadF(d.normal.x) << " " << PayloadF(d.normal.y) << " " << PayloadF(d.normal.z) << " "
					    << int(d.color[0]) << " " << int(d.color[1]) << " " << int(d.color[2]) << " "
					    << int(d.color[3]) << "\n";
				}
				if (tri->shadowVerts != nullptr) {
					const shadowCache_s &d = tri->shadowVerts[v];
					out << "  s " << PayloadF(d.x) << " " << PayloadF(d.y) << " " << PayloadF(d.z) << " " << PayloadF(d.w) << "\n";
				}
			}
			out << "  i";
			for (int i = 0; i < tri->numIndexes; i++) {
				out << " " << tri->indexes[i];
			}
			out << "\n";
		}
	}
	out << "areas " << world.numPortalAreas << " portals " << world.numInterAreaPortals << "\n";
	for (int i = 0; i < world.numInterAreaPortals; i++) {
		for (int side = 0; side < 2; side++) {
			// Both sides are printed, though the winding of one is the reverse of the other, so a
			// side rebuilt wrongly by the reader is seen. The fade image is printed only as
			// present or absent, because the pointer's value means nothing from one load to the
			// next.
			const portal_s *p = world.interAreaPortals[i].sides[side];
			out << "portal " << i << " side " << side << " to " << p->toArea << " fade " << (p->fadeImage != nullptr)
			    << " " << PayloadF(p->distanceNear) << " " << PayloadF(p->distanceFar) << " plane " << PayloadF(p->plane[0]) << " "
			    << PayloadF(p->plane[1]) << " " << PayloadF(p->plane[2]) << " " << PayloadF(p->plane[3]) << " points";
			for (int k = 0; k < p->winding->GetNumPoints(); k++) {
				const kaVec5 &q = (*p->winding)[k];
				out << " (" << PayloadF(q.x) << " " << PayloadF(q.y) << " " << PayloadF(q.z) << ")";
			}
			out << "\n";
		}
	}
	for (int a = 0; a < world.numPortalAreas; a++) {
		out << "area " << a;
		// The list order is part of the text, so linking the same sides in another order counts as
		// a difference. An entry such as 0:1>1 is side 1 of portal 0, leading to area 1; the
		// subtraction needs pair to point into interAreaPortals. The list must end in null, so a
		// world with a side linked to itself cannot be printed.
		for (const portal_s *p = world.portalAreas[a].portals; p != nullptr; p = p->next) {
			out << " " << (p->pair - world.interAreaPortals) << ":" << (p->pair->sides[1] == p) << ">" << p->toArea;
		}
		out << "\n";
	}
	for (int n = 0; n < world.numAreaNodes; n++) {
		const areaNode_t &node = world.areaNodes[n];
		out << "node " << n << " " << PayloadF(node.plane[0]) << " " << PayloadF(node.plane[1]) << " " << PayloadF(node.plane[2]) << " "
		    << PayloadF(node.plane[3]) << " " << node.children[0] << " " << node.children[1] << " common " << node.commonArea
		    << "\n";
	}
	return out.str();
}

std::string Script() {
	return ShellQuote(std::string(velmorTest::sourceDir) + "/tests/fixtures/world/world_payload.py");
}

// The fixture replaces the globals that loading reaches and keeps payloads in files.cache.entries,
// where tests can count, copy and replace them. The usual path is LoadText, which parses the text
// and leaves a stored payload, then an empty InitFromMap to drop the world, then a second
// InitFromMap that has to find the payload. WorldText before and after gives the comparison.
class WorldPayloadTest : public LibTest {
protected:
	void SetUp() override {
		savedFileSystem = fileSystem;
		fileSystem = &files;
		savedDecls = declManager;
		declManager = &decls;
		savedModels = renderModelManager;
		renderModelManager = &localModelManager;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &decls.Material("_default");
		R_InitTriSurfData();
		for (const char *name : {"com_binaryRead", "com_binaryWrite", "r_forceConvertMD5R", "r_convertProcToMD5R"}) {
			cvarSystem->SetCVarString(name, "0");
		}
		// Taken once the settings above are fixed, and copied, since it is part of the key for
		// every payload looked up.
		identity = R_RenderWorld_CacheIdentity().c_str();
	}

	void TearDown() override {
		// The world goes first, while the managers and materials it was loaded with are still
		// installed. Its own destructor runs only after TearDown, when the globals point
		// elsewhere.
		world.InitFromMap("");
		tr.defaultMaterial = savedDefault;
		fileSystem = savedFileSystem;
		declManager = savedDecls;
		renderModelManager = savedModels;
	}

	// The key has to be built from the same parts as the loader's; if either side changes, the
	// tests find no entry under it.
	MemoryGeneratedCache::key_t Key(const char *proc) const {
		return MemoryGeneratedCache::Key(GENERATED_CACHE_WORLDS, proc, 4, identity.c_str());
	}

	// The text world loaded afresh, with its payload stored.
	std::string LoadText(const char *map, const char *proc, const std::string &text, int32_t time) {
		files.AddFile(proc, text, time);
		// Both steps are needed for the text to be parsed: a world of the same name could be
		// retained, and a stored payload would be decoded instead. Emptying the entries also means
		// that what is found afterwards came from this load.
		world.InitFromMap("");
		files.cache.entries.clear();
		EXPECT_TRUE(world.InitFromMap(map));
		EXPECT_FALSE(world.worldFromCache);
		return WorldText(world);
	}

	ScopedConsoleSystems console;
	CachingFileSystem files;
	ScopedFileSystem useFiles{files};
	kaFileSystem *savedFileSystem = nullptr;
	NamedMaterialDecls decls;
	kaDeclManager *savedDecls = nullptr;
	kaRenderModelManager *savedModels = nullptr;
	const kaMaterial *savedDefault = nullptr;
	std::string identity;
	kaRenderWorldLocal world;
};

TEST_F(WorldPayloadTest, ASecondLoadIsTheCachedWorldAndEqualsTheText) {
	struct Case {
		const char *map;
		const char *proc;
		std::string text;
	};
	const std::string demoPath = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
	const Case cases[] = {{"maps/two", "maps/two.proc", SHADOWED_ROOMS},
	                      {"maps/demo", "maps/demo.proc", ReadFileBytes(demoPath)}};
	for (const Case &c : cases) {
		const std::string fromText = LoadText(c.map, c.proc, c.text, 500);
		// Checked before the lookup, because operator[] on a missing key would quietly add an
		// empty payload.
		ASSERT_EQ(files.cache.entries.count(Key(c.proc)), 1u) << c.map;
		const std::string payload = files.cache.entries[Key(c.proc)];

		world.InitFromMap("");
		Common().Clear();
		Common().developer = true;
		const int writes = files.cache.writes;
		ASSERT_TRUE(world.InitFromMap(c.map));
		Common().developer = false;
		EXPECT_NE(Common().Output().find(std::string("Loaded generated render-world cache for '") + c.proc + "'"),
		          std::string::npos)
		    << Common().Output();
		EXPECT_TRUE(world.worldFromCache);
		EXPECT_EQ(files.cache.writes, writes);
		EXPECT_EQ(WorldText(world), fromText) << c.map;

		// The independent reader finds every field of the compiled world in what was written.
		ScopedTempDir dir("world-payload");
		const std::string file = dir.Path() + "/payload.bin";
		WriteFile(file, payload);
		const std::string procFile = dir.Path() + "/world.proc";
		WriteFile(procFile, c.text);
		// The script compares the payload with the source text in a separate process, so a mistake
		// shared by the C++ writer and reader, which would cancel out in the check above, can
		// still show. Both the exit status and the leading ok are required.
		const CommandResult checked = RunCommand("/usr/bin/python3 " + Script() + " check " + ShellQuote(file) + " " +
		                                         ShellQuote(procFile) + " " + c.map);
		EXPECT_EQ(checked.status, 0) << checked.out;
		EXPECT_EQ(checked.out.rfind("ok ", 0), 0u) << checked.out;
	}
}

TEST_F(WorldPayloadTest, GeneratedWorldsComeBackAsTheyWereRead) {
	ScopedTempDir dir("world-payload-generated");
	const CommandResult made = RunCommand("/usr/bin/python3 " +
	                                      ShellQuote(std::string(velmorTest::sourceDir) +
	                                                 "/tests/fixtures/world/make_worlds.py") +
	                                      " " + ShellQuote(dir.Path()) + " 112 8");
	ASSERT_EQ(made.status, 0) << made.out;
	std::vector<std::string> texts = {SHADOWED_ROOMS,
	                                  ReadFileBytes(std::string(velmorTest::sourceDir) +
	                                                "/demo/basevlq/pak0/maps/demo.proc")};
	// The bound matches the 8 passed to make_worlds.py, whose files are read as world_0 to
	// world_7.
	for (int i = 0; i < 8; i++) {
		texts.push_back(ReadFileBytes(dir.Path() + "/world_" + std::to_string(i) + ".proc"));
	}
	// Set to a folder, the payloads are left there: the fuzz target's seeds are made so.
	const char *seeds = std::getenv("VELMOR_WORLD_PAYLOAD_SEEDS");
	for (size_t i = 0; i < texts.size(); i++) {
		const std::string fromText = LoadText("maps/fuzz", "maps/fuzz.proc", texts[i], 1000);
		ASSERT_EQ(files.cache.entries.count(Key("maps/fuzz.proc")), 1u) << i;
		const std::string payload = files.cache.entries[Key("maps/fuzz.proc")];
		world.InitFromMap("");
		ASSERT_TRUE(world.InitFromMap("maps/fuzz")) << i;
		EXPECT_TRUE(world.worldFromCache) << i;
		EXPECT_EQ(WorldText(world), fromText) << i;
		const std::string file = dir.Path() + "/payload.bin";
		const std::string procFile = dir.Path() + "/text.proc";
		WriteFile(file, payload);
		WriteFile(procFile, texts[i]);
		const CommandResult checked = RunCommand("/usr/bin/python3 " + Script() + " check " + ShellQuote(file) + " " +
		                                         ShellQuote(procFile) + " maps/fuzz");
		EXPECT_EQ(checked.status, 0) << i << " " << checked.out;
		// The number is the place in texts, not the generator's own: the first two are the fixed
		// worlds, so the generated world_0.proc ends up as world_2.bin.
		if (seeds != nullptr) {
			WriteFile(std::string(seeds) + "/world_" + std::to_string(i) + ".bin", payload);
		}
	}
}

TEST_F(WorldPayloadTest, DamagedPayloadsAreRefusedWithTheWorldUntouchedAndDiscarded) {
	const std::string fromText = LoadText("maps/two", "maps/two.proc", SHADOWED_ROOMS, 500);
	const std::string payload = files.cache.entries[Key("maps/two.proc")];
	ScopedTempDir dir("world-payload-hostile");
	WriteFile(dir.Path() + "/payload.bin", payload);
	const CommandResult made = RunCommand("/usr/bin/python3 " + Script() + " hostile " +
	                                      ShellQuote(dir.Path() + "/payload.bin") + " " + ShellQuote(dir.Path() + "/out"));
	ASSERT_EQ(made.status, 0) << made.out;

	int refused = 0;
	int accepted = 0;
	for (const auto &entry : std::filesystem::directory_iterator(dir.Path() + "/out")) {
		const std::string name = entry.path().stem().string();
		const std::string bytes = ReadFileBytes(entry.path().string());
		// The script puts the expected outcome in the file name: a name starting with accept_ must
		// load, and the rest must be refused.
		const bool accept = name.rfind("accept_", 0) == 0;

		// Read straight into the loaded world.
		std::unique_ptr<kaFile_Memory> file(ReadOnlyMemoryFile(bytes));
		// Reading over a loaded world shows that a refusal is all or nothing: the world has to
		// print the same as before, so a payload that fails late may not leave its earlier parts
		// behind.
		EXPECT_EQ(world.ReadLevelLoadCachePayload(*file, "maps/two", 500), accept) << name;
		if (!accept) {
			EXPECT_EQ(WorldText(world), fromText) << name;
			refused++;
		} else {
			accepted++;
		}

		// Through the loader: a refused entry is discarded and the text read instead.
		world.InitFromMap("");
		// The bytes under test are now the only entry, stored under the key the loader will ask
		// for. A load succeeds either way; what tells the cases apart is one more discard and
		// worldFromCache false for a refused payload, no discard and true for an accepted one.
		files.cache.entries.clear();
		files.cache.entries[Key("maps/two.proc")] = bytes;
		const int discards = files.cache.discards;
		ASSERT_TRUE(world.InitFromMap("maps/two")) << name;
		EXPECT_EQ(files.cache.discards, discards + (accept ? 0 : 1)) << name;
		EXPECT_EQ(world.worldFromCache, accept) << name;
		if (!accept) {
			EXPECT_EQ(WorldText(world), fromText) << name;
		}
		if (name == "accept_name_differs_in_case") {
			EXPECT_STREQ(world.worldName.c_str(), "MAPS/TWO");
		}
		world.InitFromMap("");
		// Accepted payloads may leave a different world behind, so the original is loaded again
		// for the next file's comparison with fromText.
		LoadText("maps/two", "maps/two.proc", SHADOWED_ROOMS, 500);
	}
	// An empty folder would pass the loop without testing anything, so the counts make sure the
	// script really produced its files.
	EXPECT_GT(refused, 40);
	EXPECT_EQ(accepted, 2);
}

TEST_F(WorldPayloadTest, AStoredNameInAnotherCaseIsReloadedFromTheCacheEachTime) {
	LoadText("maps/two", "maps/two.proc", SHADOWED_ROOMS, 500);
	// The loader asks under the spelling it was given; the stored one stays.
	files.cache.entries[Key("MAPS/TWO.proc")] = files.cache.entries[Key("maps/two.proc")];
	world.InitFromMap("");
	ASSERT_TRUE(world.InitFromMap("MAPS/TWO"));
	EXPECT_TRUE(world.worldFromCache);
	EXPECT_STREQ(world.worldName.c_str(), "maps/two");
	// The world is now called maps/two while the request says MAPS/TWO, so the loader does not
	// take them for the same map: it reads the cache exactly once more and prints no message about
	// retaining.
	const int reads = files.cache.reads;
	Common().Clear();
	ASSERT_TRUE(world.InitFromMap("MAPS/TWO"));
	EXPECT_EQ(files.cache.reads, reads + 1);
	EXPECT_EQ(Common().Output().find("retaining existing map"), std::string::npos);
}

TEST_F(WorldPayloadTest, ACachedWorldIsReadAgainFromTheTextOnceCacheReadsAreRefused) {
	const std::string fromText = LoadText("maps/two", "maps/two.proc", SHADOWED_ROOMS, 500);
	world.InitFromMap("");
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	ASSERT_TRUE(world.worldFromCache);
	// The map name still matches, so with reads allowed the loaded world could simply stay. A
	// world that came from the cache may not outlive the permission to read it, and has to be
	// parsed from the text.
	files.cache.readsEnabled = false;
	Common().Clear();
	ASSERT_TRUE(world.InitFromMap("maps/two"));
	EXPECT_NE(Common().Output().find("kaRenderWorldLocal::InitFromMap: reloading a world decoded from the generated "
	                                 "cache: generated-cache reads are refused\n"),
	          std::string::npos)
	    << Common().Output();
	EXPECT_FALSE(world.worldFromCache);
	EXPECT_EQ(WorldText(world), fromText);
	files.cache.readsEnabled = true;
}

// All cases work on one loaded world, so each repair must undo its damage exactly. The line in a
// case is the complete output expected, which ties the refusal to the check meant to catch it.
TEST_F(WorldPayloadTest, AWorldThatCannotComeBackTheSameIsNeverWritten) {
	struct Case {
		const char *name;
		void (*damage)(kaRenderWorldLocal &);
		void (*repair)(kaRenderWorldLocal &);
		const char *line;
	};
	// Static because only a lambda that captures nothing can become a plain function pointer, and
	// such a lambda can still reach static variables. Of packedData only the address is used, as a
	// pointer that is not null.
	static kaRenderModelStatic *extra = nullptr;
	static int packedData = 0;
	const Case cases[] = {
	    {"packed", [](kaRenderWorldLocal &w) { w.md5rProcData = reinterpret_cast<md5rProcWorldData_t *>(&packedData); },
	     [](kaRenderWorldLocal &w) { w.md5rProcData = nullptr; },
	     "Render-world cache skipped for 'maps/two': packed MD5R world\n"},
	    {"freed", [](kaRenderWorldLocal &w) { w.worldName = "<FREED>"; },
	     [](kaRenderWorldLocal &w) { w.worldName = "maps/two"; }, "Render-world cache skipped: invalid map identity\n"},
	    {"no time", [](kaRenderWorldLocal &w) { w.worldTimeStamp = -1; },
	     [](kaRenderWorldLocal &w) { w.worldTimeStamp = 500; }, "Render-world cache skipped: invalid map identity\n"},
	    {"names in two cases",
	     [](kaRenderWorldLocal &w) {
		     // The name differs from _area1 only in case, so names have to be unique without
		     // regard to case.
		     extra = new kaRenderModelStatic;
		     extra->InitEmpty("_AREA1");
		     w.worldModels.Append(extra);
	     },
	     [](kaRenderWorldLocal &w) {
		     // Taken off the list before it is deleted, so the world does not keep a dangling
		     // pointer.
		     w.worldModels.RemoveIndex(w.worldModels.Num() - 1);
		     delete extra;
	     },
	     "Render-world cache skipped for 'maps/two': model validation failed\n"},
	    {"fade differs",
	     [](kaRenderWorldLocal &w) {
		     w.interAreaPortals[0].sides[1]->fadeImage = reinterpret_cast<const kaImage *>(&packedData);
	     },
	     [](kaRenderWorldLocal &w) { w.interAreaPortals[0].sides[1]->fadeImage = nullptr; },
	     "Render-world cache skipped for 'maps/two': portal validation failed\n"},
	    {"distance differs", [](kaRenderWorldLocal &w) { w.interAreaPortals[0].sides[1]->distanceFar += 1.0f; },
	     [](kaRenderWorldLocal &w) { w.interAreaPortals[0].sides[1]->distanceFar -= 1.0f; },
	     "Render-world cache skipped for 'maps/two': portal validation failed\n"},
	    {"not the reverse", [](kaRenderWorldLocal &w) { (*w.interAreaPortals[0].sides[1]->winding)[0].x += 0.5f; },
	     [](kaRenderWorldLocal &w) { (*w.interAreaPortals[0].sides[1]->winding)[0].x -= 0.5f; },
	     "Render-world cache skipped for 'maps/two': portal validation failed\n"},
	    {"side listed twice",
	     [](kaRenderWorldLocal &w) { w.portalAreas[0].portals->next = w.portalAreas[0].portals; },
	     [](kaRenderWorldLocal &w) { w.portalAreas[0].portals->next = nullptr; },
	     "Render-world cache skipped for 'maps/two': portal validation failed\n"},
	    {"cycle", [](kaRenderWorldLocal &w) { w.areaNodes[1].children[1] = 1; },
	     [](kaRenderWorldLocal &w) { w.areaNodes[1].children[1] = 0; },
	     "Render-world cache skipped for 'maps/two': BSP validation failed\n"},
	    {"shadow material",
	     [](kaRenderWorldLocal &w) { const_cast<modelSurface_s *>(w.worldModels[2]->Surface(0))->shader = nullptr; },
	     [](kaRenderWorldLocal &w) {
		     const_cast<modelSurface_s *>(w.worldModels[2]->Surface(0))->shader = tr.defaultMaterial;
	     },
	     "Render-world cache skipped for 'maps/two': model payload 2 ('_prelight_lamp_0') failed\n"},
	    {"shadow w", [](kaRenderWorldLocal &w) { w.worldModels[2]->Surface(0)->geometry->shadowVerts[1].w = 0.5f; },
	     [](kaRenderWorldLocal &w) { w.worldModels[2]->Surface(0)->geometry->shadowVerts[1].w = 1.0f; },
	     "Render-world cache skipped for 'maps/two': model payload 2 ('_prelight_lamp_0') failed\n"},
	};
	LoadText("maps/two", "maps/two.proc", SHADOWED_ROOMS, 500);
	Common().developer = true;
	for (const Case &c : cases) {
		c.damage(world);
		Common().Clear();
		kaFile_Memory out("out");
		EXPECT_FALSE(world.WriteLevelLoadCachePayload(out)) << c.name;
		// Nothing may reach the file from a refused world, not even the start of a payload.
		EXPECT_EQ(out.Length(), 0) << c.name;
		EXPECT_EQ(Common().Output(), c.line) << c.name;
		c.repair(world);
		// A successful write after the repair shows that the damage alone caused the refusal, and
		// that the world is whole again for the next case.
		kaFile_Memory again("again");
		EXPECT_TRUE(world.WriteLevelLoadCachePayload(again)) << c.name;
	}
	Common().developer = false;
}

TEST(RenderWorldCacheTest, TheModelListAndTheHolders) {
	R_InitTriSurfData();
	std::vector<std::unique_ptr<kaRenderModelStatic>> owned;
	auto make = [&](const char *name) {
		owned.emplace_back(new kaRenderModelStatic);
		owned.back()->InitEmpty(name);
		return owned.back().get();
	};
	kaRenderModel *models[3] = {make("_area0"), make("_area1"), make("lamp")};
	// The arguments are the list, its length and the number of areas. Two areas need _area0 and
	// _area1 present, and other models such as lamp may follow.
	EXPECT_TRUE(R_RenderWorld_IsValidModelList(models, 3, 2));
	EXPECT_FALSE(R_RenderWorld_IsValidModelList(models, 3, 4));
	EXPECT_FALSE(R_RenderWorld_IsValidModelList(models, 1, 2));
	kaRenderModel *missingArea[2] = {make("_area0"), make("lamp")};
	EXPECT_FALSE(R_RenderWorld_IsValidModelList(missingArea, 2, 2));
	// Only _area0 is required here and it is present, so the null entry alone causes the refusal.
	kaRenderModel *withNull[2] = {models[0], nullptr};
	EXPECT_FALSE(R_RenderWorld_IsValidModelList(withNull, 2, 1));
	kaRenderModelStatic *defaulted = make("_area1");
	defaulted->MakeDefaultModel();
	kaRenderModel *withDefault[2] = {models[0], defaulted};
	EXPECT_FALSE(R_RenderWorld_IsValidModelList(withDefault, 2, 2));
	kaRenderModel *unsafe[2] = {models[0], make("bad\x7fname")};
	EXPECT_FALSE(R_RenderWorld_IsValidModelList(unsafe, 2, 1));

	// The model holder deletes what was not handed over; one that was is the taker's.
	static int deleted = 0;
	struct Counted : kaRenderModelStatic {
		~Counted() override { deleted++; }
	};
	{
		kaRenderWorldCacheModelOwner owner;
		owner.Add(new Counted);
		owner.Add(new Counted);
	}
	EXPECT_EQ(deleted, 2);
	std::vector<kaRenderModel *> taken;
	{
		kaRenderWorldCacheModelOwner owner;
		owner.Add(new Counted);
		// After Release the holder must not delete the model, so the count stays at 2 and the test
		// deletes it itself.
		taken = owner.Release();
	}
	EXPECT_EQ(deleted, 2);
	ASSERT_EQ(taken.size(), 1u);
	delete taken[0];

	// No file system, no scratch file.
	kaFileSystem *saved = fileSystem;
	// Set to null for the whole life of the holder, its destructor included, and put back only
	// after the inner scope has closed.
	fileSystem = nullptr;
	{
		kaRenderWorldCacheMemoryFileOwner scratch;
		EXPECT_EQ(scratch.Get(), nullptr);
	}
	fileSystem = saved;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
