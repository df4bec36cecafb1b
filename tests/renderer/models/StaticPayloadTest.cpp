// The static model's cache payload and the generated model cache: what an independent writer
// damages is refused with the live model untouched and the entry discarded, a finished model reads
// back field by field in an independent reader, and what cannot come back is never written; over
// the real cache folder the demo crate is parsed once and decoded after, and a model that was the
// default cube loads for real once its file appears.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cache/LevelLoadCache.h"
#include "engine/cvars/CVar.h"
#include "engine/files/File_Memory.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/ModelCache.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"
#include "support/PayloadText.h"
#include "support/StaticAllocProbe.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The name is both the path the fake file system serves and one part of the cache key, so planted
// entries and lookups have to agree on it.
const char *const PAYLOAD_MODEL = "models/test.ase";
// InitFromFile finds entries that the tests plant under this version, so it has to stay the
// version the static model's own loader asks for.
const unsigned PAYLOAD_VERSION = 65540;
// Several tests hand the script this stamp as the literal 777, so a change here has to be made in
// those commands as well.
const long PAYLOAD_STAMP = 777;
const char *const DEMO_CRATE = "models/demo/crate.ase";

class PayloadFiles : public GeneratedCacheFileSystem<FakeFileSystem> {
public:
	// Flattens the call into one line of text, so a test can check all five arguments with a
	// single string comparison. Nothing is passed on to the base class.
	void RecordLevelLoadResource(levelLoadResourceType_t type, const char *a, const char *b, unsigned int c,
	                             unsigned int d) override {
		std::ostringstream out;
		out << type << " " << a << " " << b << " " << c << " " << d;
		records.push_back(out.str());
	}
	std::vector<std::string> records;
};

// Sees what the reader keeps to itself.
class PayloadModel : public kaRenderModelStatic {
public:
	bool FastLoad() const { return fastLoad; }
	// Lets a model built by hand claim a source stamp; the loader takes a cached entry only while
	// its stamp matches the source file.
	void SetTimestamp(int64_t stamp) { timestamp = stamp; }
};

// Prints the minimum corner, then the maximum one, the order the script's dump has to use too.
std::string BoundsText(const kaBounds &b) {
	const float f[6] = {b[0].x, b[0].y, b[0].z, b[1].x, b[1].y, b[1].z};
	return PayloadFloats(f, 6);
}

// The model as static_payload.py prints a payload.
std::string PayloadDump(const PayloadModel &model) {
	// The text serves two comparisons: against the script's dump of the same bytes, and as a
	// before and after picture of a live model. A change to any label, space or order here needs
	// the same change in static_payload.py.
	std::ostringstream out;
	out << "model \"" << model.Name() << "\" stamp " << model.Timestamp() << " bounds " << BoundsText(model.Bounds())
	    << " world " << model.IsStaticWorldModel() << " fast " << model.FastLoad() << " reloadable "
	    << model.IsReloadable() << " sky " << model.HasProcSky() << " surfaces " << model.NumSurfaces() << "\n";
	for (int s = 0; s < model.NumSurfaces(); s++) {
		const modelSurface_s *surface = model.Surface(s);
		const srfTriangles_s *tri = surface->geometry;
		// A missing material prints as an empty name and missing geometry as 0, with nothing more
		// for that surface, so surfaces without either can still be compared.
		out << "surface " << surface->id << " \"" << (surface->shader != nullptr ? surface->shader->GetName() : "")
		    << "\" geometry " << (tri != nullptr) << "\n";
		if (tri == nullptr) {
			continue;
		}
		out << " bounds " << BoundsText(tri->bounds) << " word " << tri->modeFlag << " flags " << tri->smoothNormals
		    << " " << tri->tangentsDerived << " " << tri->facePlanesDerived << " " << tri->closedHull << " verts "
		    << tri->numVerts << " indexes " << tri->numIndexes << "\n";
		for (int v = 0; tri->verts != nullptr && v < tri->numVerts; v++) {
			const kaDrawVert &d = tri->verts[v];
			// Three position, two texture, three normal and twice three tangent components make 14
			// floats; the count passed to PayloadFloats has to follow this list.
			const float f[14] = {d.xyz.x,         d.xyz.y,         d.xyz.z,         d.st.x,          d.st.y,
			                     d.normal.x,      d.normal.y,      d.normal.z,      d.tangents[0].x, d.tangents[0].y,
			                     d.tangents[0].z, d.tangents[1].x, d.tangents[1].y, d.tangents[1].z};
			// The casts to int make the bytes print as numbers; streamed as they are, they would
			// come out as characters.
			out << " v " << PayloadFloats(f, 14) << " colour " << int(d.color[0]) << " " << int(d.color[1]) << " "
			    << int(d.color[2]) << " " << int(d.color[3]) << " aux " << int(d.auxBytes[0]) << " "
			    << int(d.auxBytes[1]) << " " << int(d.auxBytes[2]) << " " << int(d.auxBytes[3]) << "\n";
		}
		// The label and line end are written even for a null array, so each surface keeps the same
		// number of lines whatever it holds.
		auto ints = [&](const char *label, const int *values, int n) {
			out << " " << label << " ";
			for (int i = 0; values != nullptr && i < n; i++) {
				out << (i > 0 ? " " : "") << values[i];
			}
			out << "\n";
		};
		ints("i", tri->indexes, tri->numIndexes);
		// The presence flag tells an absent array from one that is there with no entries. There is
		// one silhouette index for each ordinary index.
		out << " sil " << (tri->silIndexes != nullptr) << " ";
		for (int i = 0; tri->silIndexes != nullptr && i < tri->numIndexes; i++) {
			out << (i > 0 ? " " : "") << tri->silIndexes[i];
		}
		out << "\n";
		ints("mirrored", tri->mirroredVerts, tri->numMirroredVerts);
		// numDupVerts counts pairs, not ints: entry 1 is read from elements 2 and 3.
		out << " dup ";
		for (int i = 0; i < tri->numDupVerts; i++) {
			out << (i > 0 ? " " : "") << tri->dupVerts[i * 2] << ":" << tri->dupVerts[i * 2 + 1];
		}
		out << "\n edges ";
		for (int i = 0; i < tri->numSilEdges; i++) {
			const silEdge_t &e = tri->silEdges[i];
			out << (i > 0 ? " " : "") << e.plane1 << "," << e.plane2 << "," << e.vert1 << "," << e.vert2;
		}
		// There is one plane of four floats per triangle, so 36 indexes give 36 / 3 * 4 = 48
		// floats. Below three indexes there is no plane to print, even if an array exists.
		const bool planes = tri->facePlanes != nullptr && tri->numIndexes >= 3;
		out << "\n planes " << planes << " ";
		if (planes) {
			out << PayloadFloats(reinterpret_cast<const float *>(tri->facePlanes), tri->numIndexes / 3 * 4);
		}
		out << "\n dominant " << (tri->dominantTris != nullptr) << " ";
		// Dominant triangles run per vertex, unlike the planes above, which run per triangle.
		for (int i = 0; tri->dominantTris != nullptr && i < tri->numVerts; i++) {
			const dominantTri_s &d = tri->dominantTris[i];
			out << (i > 0 ? " " : "") << d.vert2 << "," << d.vert3 << "," << PayloadG9(d.normalScale[0]) << ","
			    << PayloadG9(d.normalScale[1]) << "," << PayloadG9(d.normalScale[2]);
		}
		out << "\n caps " << tri->numIndexesWithoutFrontCaps << " " << tri->numIndexesWithoutCaps << " bits "
		    << tri->capPlaneBits << "\n";
		// The shadow vertexes are read as four packed floats each and share numVerts with the
		// drawn ones, so a surface may have them without having verts.
		const bool shadow = tri->shadowVerts != nullptr && tri->numVerts > 0;
		out << " shadow " << shadow << " ";
		if (shadow) {
			out << PayloadFloats(reinterpret_cast<const float *>(tri->shadowVerts), tri->numVerts * 4);
		}
		out << "\n transforms ";
		// Each joint transform is sixteen floats. The count alone decides here, so a surface with
		// a count above zero must also have the array.
		if (tri->numSkinToModelTransforms > 0) {
			out << PayloadFloats(tri->skinToModelTransforms, tri->numSkinToModelTransforms * 16);
		}
		out << "\n";
	}
	return out.str();
}

std::string Script() {
	// The path comes back already quoted for the shell, so callers put it into a command as it is;
	// quoting it again would break it.
	return ShellQuote(std::string(velmorTest::sourceDir) + "/tests/fixtures/models/static_payload.py");
}

// One triangle of the model's own, so a refused read can be seen to leave it.
srfTriangles_s *PayloadTriangle(float z) {
	// The corners are (0,0,z), (1,1,z) and (2,4,z): squaring i keeps them off one line, so the
	// triangle has an area. The bounds are taken last, once the vertexes and counts are in place.
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, 3);
	R_AllocStaticTriSurfIndexes(tri, 3);
	for (int i = 0; i < 3; i++) {
		// Clear comes before Set so that the fields not given here hold known values; they all
		// show up in the dumps.
		tri->verts[i].Clear();
		tri->verts[i].xyz.Set(static_cast<float>(i), static_cast<float>(i * i), z);
		tri->indexes[i] = i;
	}
	tri->numVerts = 3;
	tri->numIndexes = 3;
	R_BoundTriSurf(tri);
	return tri;
}

// Puts fakes in place of the global declaration manager, default material and file system for one
// test. Cache entries live in memory, where a test can plant, inspect or count them directly.
class StaticPayloadTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		R_InitTriSurfData();
		// An empty hook table keeps hooks left by another test from taking part in the geometry
		// work.
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDecls = declManager;
		declManager = &decls;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &decls.Material("_default");
		// FinishSurfaces builds dominant triangles for a surface with this material, which the
		// finished model test insists on.
		decls.Material("models/test/unsmoothed").unsmoothedTangents = true;
		savedFiles = fileSystem;
		fileSystem = &files;
		// The content is deliberately no model: a load that falls back to parsing ends with no
		// surfaces, so it cannot be mistaken for a decoded one.
		files.AddFile(PAYLOAD_MODEL, "not a model", PAYLOAD_STAMP);
		key = R_StaticModelCacheKey(false).c_str();
	}
	// Models local to a test body are gone before this runs, so they are freed with the fakes
	// still in place. The default material belongs to decls, which dies with the fixture; left in
	// tr it would dangle.
	void TearDown() override {
		fileSystem = savedFiles;
		tr.defaultMaterial = savedDefault;
		declManager = savedDecls;
	}

	// Has to be built from the same name, version and key that the tests pass to the read and
	// write functions, or a planted entry is never found.
	MemoryGeneratedCache::key_t Key() const {
		return MemoryGeneratedCache::Key(GENERATED_CACHE_MODELS, PAYLOAD_MODEL, PAYLOAD_VERSION, key.c_str());
	}

	// A live model of its own contents.
	void FillLive(PayloadModel &model) {
		// The ids, the materials and the stamp 12 differ from those of the base payload, whose
		// surfaces have ids 3 and 9, so even a partly applied read would change the dump.
		model.InitEmpty(PAYLOAD_MODEL);
		model.AddSurface({5, &decls.Material("models/live"), PayloadTriangle(1.0f)});
		model.AddSurface({6, &decls.Material("models/live"), PayloadTriangle(2.0f)});
		model.SetTimestamp(12);
	}

	// Each call overwrites dump.bin in the folder. A failing script is reported but does not stop
	// the test, as ASSERT macros need a void function; the error text then comes back and fails
	// the caller's comparison as well.
	std::string PythonDump(const std::string &bytes, const std::string &folder) {
		const std::string path = folder + "/dump.bin";
		WriteFile(path, bytes);
		const CommandResult r = RunCommand("/usr/bin/python3 " + Script() + " dump " + ShellQuote(path));
		EXPECT_EQ(r.status, 0) << r.out;
		return r.out;
	}

	// Declared first, so it is constructed before the other members and destroyed after them.
	ScopedConsoleSystems console;
	NamedMaterialDecls decls;
	PayloadFiles files;
	kaDeclManager *savedDecls = nullptr;
	const kaMaterial *savedDefault = nullptr;
	kaFileSystem *savedFiles = nullptr;
	std::string key;
};

TEST_F(StaticPayloadTest, IndependentlyWrittenPayloadsAreTakenOrRefusedWithTheModelUntouched) {
	ScopedTempDir dir("static-payload");
	// The script writes one file per case into its own subfolder, so the dump.bin made beside that
	// folder later does not become a case while it is being walked.
	const CommandResult made = RunCommand("/usr/bin/python3 " + Script() + " hostile " +
	                                      ShellQuote(dir.Path() + "/out") + " " + std::to_string(PAYLOAD_STAMP));
	ASSERT_EQ(made.status, 0) << made.out;
	int refused = 0;
	int accepted = 0;
	for (const auto &entry : std::filesystem::directory_iterator(dir.Path() + "/out")) {
		const std::string name = entry.path().stem().string();
		const std::string bytes = ReadFileBytes(entry.path().string());
		// The file name states the expected outcome. rfind with position 0 can match only at the
		// start, so it is a prefix test.
		const bool accept = name == "base" || name.rfind("accept_", 0) == 0;
		const bool trailing = name.rfind("trailing_", 0) == 0;

		// Straight into a live model.
		PayloadModel live;
		FillLive(live);
		const std::string before = PayloadDump(live);
		std::unique_ptr<kaFile_Memory> file(ReadOnlyMemoryFile(bytes));
		// The payload reader stops where the payload ends and does not mind bytes after it, so the
		// trailing cases succeed here; the cache pass below is where they are refused.
		EXPECT_EQ(live.ReadLevelLoadCachePayload(*file), accept || trailing) << name;
		if (!accept && !trailing) {
			// A refusal must leave no trace, which the reader can keep to only if it checks
			// everything before it changes the model.
			EXPECT_EQ(PayloadDump(live), before) << name;
			refused++;
			continue;
		}
		accepted += accept ? 1 : 0;
		if (accept) {
			// Field by field what the independent reader finds, and byte for byte what it wrote.
			EXPECT_EQ(PayloadDump(live), PythonDump(bytes, dir.Path())) << name;
			kaFile_Memory again("again");
			ASSERT_TRUE(live.WriteLevelLoadCachePayload(again)) << name;
			// The length is given explicitly because the payload holds zero bytes, at which a
			// plain C string would end.
			EXPECT_EQ(std::string(again.GetDataPtr(), static_cast<size_t>(again.Length())), bytes) << name;
			// Set to a folder, the engine's payloads are left there: the fuzz target's seeds are made so.
			if (const char *seeds = std::getenv("VELMOR_STATIC_PAYLOAD_SEEDS")) {
				WriteFile(std::string(seeds) + "/" + name + ".bin",
				          std::string(again.GetDataPtr(), static_cast<size_t>(again.Length())));
			}
		}
	}
	// Without these counts an empty folder or a renamed prefix would let the loop pass with
	// nothing checked. The 7 is the base plus six accept_ files, so a new accepted case in the
	// script has to raise it; trailing cases count in neither.
	EXPECT_GT(refused, 60);
	EXPECT_EQ(accepted, 7);

	// Through the generated cache: what is refused, or not read to its end, is discarded.
	for (const auto &entry : std::filesystem::directory_iterator(dir.Path() + "/out")) {
		const std::string name = entry.path().stem().string();
		const bool accept = name == "base" || name.rfind("accept_", 0) == 0;
		// Each case starts with only its own entry, so the count below cannot be met by one left
		// over from the case before.
		files.cache.entries.clear();
		files.cache.entries[Key()] = ReadFileBytes(entry.path().string());
		PayloadModel live;
		FillLive(live);
		// The discard counter runs on over the whole loop, so only its change since this point
		// says anything about the present case.
		const int discards = files.cache.discards;
		EXPECT_EQ(R_TryReadGeneratedRenderModelCache(live, PAYLOAD_MODEL, PAYLOAD_VERSION, key.c_str()), accept)
		    << name;
		EXPECT_EQ(live.DecodedFromGeneratedCache(), accept) << name;
		EXPECT_EQ(files.cache.discards, discards + (accept ? 0 : 1)) << name;
		EXPECT_EQ(files.cache.entries.count(Key()), accept ? 1u : 0u) << name;
	}
}

TEST_F(StaticPayloadTest, AMaterialRedefinedSinceTheEntryWasWrittenRefusesIt) {
	ScopedTempDir dir("static-payload-material");
	ASSERT_EQ(RunCommand("/usr/bin/python3 " + Script() + " hostile " + ShellQuote(dir.Path()) + " 777").status, 0);
	const std::string base = ReadFileBytes(dir.Path() + "/base.bin");
	// The stored geometry depends on some properties of its material. Each case switches one of
	// them on, expects a refusal, then switches it off again.
	struct Case {
		const char *name;
		void (*change)(kaMaterial &smooth, bool on);
	};
	// The off values have to be the ones the entry was written for, or the final read after the
	// loop would be refused too.
	const Case cases[] = {
	    {"unsmoothedTangents", [](kaMaterial &m, bool on) { m.unsmoothedTangents = on; }},
	    {"backSides", [](kaMaterial &m, bool on) { m.shouldCreateBackSides = on; }},
	    {"noShadows", [](kaMaterial &m, bool on) { m.materialFlags = on ? MTL_NO_SHADOWS : 0; }},
	    {"discrete", [](kaMaterial &m, bool on) { m.surfaceFlags = on ? MATERIAL_SURF_DISCRETE : 0; }},
	    {"deform", [](kaMaterial &m, bool on) { m.deform = on ? DFRM_SPRITE : DFRM_NONE; }},
	    {"subview", [](kaMaterial &m, bool on) { m.sort = on ? MATERIAL_SORT_SUBVIEW : 0.0f; }},
	    {"gui", [](kaMaterial &m, bool on) { m.entityGui = on ? 1 : 0; }},
	};
	kaMaterial &smooth = decls.Material("models/test/smooth");
	for (const Case &c : cases) {
		c.change(smooth, true);
		PayloadModel live;
		FillLive(live);
		const std::string before = PayloadDump(live);
		// The entry is planted anew in each round, because the refusal in the round before
		// discarded it.
		files.cache.entries[Key()] = base;
		EXPECT_FALSE(R_TryReadGeneratedRenderModelCache(live, PAYLOAD_MODEL, PAYLOAD_VERSION, key.c_str())) << c.name;
		EXPECT_EQ(PayloadDump(live), before) << c.name;
		EXPECT_EQ(files.cache.entries.count(Key()), 0u) << c.name;
		c.change(smooth, false);
	}
	// With every property back in place the same bytes are taken, so the refusals above came from
	// the changes and not from the payload.
	files.cache.entries[Key()] = base;
	PayloadModel live;
	EXPECT_TRUE(R_TryReadGeneratedRenderModelCache(live, PAYLOAD_MODEL, PAYLOAD_VERSION, key.c_str()));
}

TEST_F(StaticPayloadTest, AFinishedModelIsStoredAndReadBackFieldByField) {
	kaMaterial &smooth = decls.Material("models/test/smooth");
	kaMaterial &unsmoothed = decls.Material("models/test/unsmoothed");
	// A closed box: shared corners, silhouette edges and, on the unsmoothed side, dominant triangles.
	auto box = [](float size) {
		// Twelve triangles, two for each side, over eight shared corners. As the box is closed,
		// each edge lies between two triangles.
		static const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
		                                 {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, 8);
		R_AllocStaticTriSurfIndexes(tri, 36);
		for (int i = 0; i < 8; i++) {
			tri->verts[i].Clear();
			// Bit 1 gives y, bit 2 gives z, and x is bit 0 xor bit 1, so the corners go round the
			// square: 0 is (0,0), 1 is (size,0), 2 is (size,size) and 3 is (0,size). The face
			// table relies on this order.
			tri->verts[i].xyz.Set((i & 1) ^ ((i >> 1) & 1) ? size : 0.0f, (i & 2) ? size : 0.0f,
			                      (i & 4) ? size : 0.0f);
			tri->verts[i].st.Set(static_cast<float>(i & 1), static_cast<float>((i >> 1) & 1));
			// Gives each corner a colour of its own; the largest, 7 * 30 = 210, still fits in a
			// byte.
			tri->verts[i].color[0] = static_cast<unsigned char>(i * 30);
		}
		for (int f = 0; f < 12; f++) {
			for (int k = 0; k < 3; k++) {
				tri->indexes[f * 3 + k] = faces[f][k];
			}
		}
		tri->numVerts = 8;
		tri->numIndexes = 36;
		tri->smoothNormals = true;
		R_BoundTriSurf(tri);
		return tri;
	};
	PayloadModel model;
	model.InitEmpty(PAYLOAD_MODEL);
	model.AddSurface({0, &smooth, box(8.0f)});
	model.AddSurface({1, &unsmoothed, box(4.0f)});
	model.SetTimestamp(PAYLOAD_STAMP);
	// FinishSurfaces refuses a surface without geometry, so the third comes after.
	model.FinishSurfaces();
	// Neither material nor geometry: the payload has to carry such an empty surface through as
	// well.
	model.AddSurface({2, nullptr, nullptr});
	// Makes sure the optional arrays are really there; otherwise the comparisons below could pass
	// without ever covering them.
	ASSERT_NE(model.Surface(1)->geometry->dominantTris, nullptr);
	ASSERT_GT(model.Surface(0)->geometry->numSilEdges, 0);

	R_WriteGeneratedRenderModelCache(model, PAYLOAD_MODEL, PAYLOAD_VERSION, key.c_str());
	ASSERT_EQ(files.cache.entries.count(Key()), 1u);
	const std::string stored = files.cache.entries[Key()];
	ScopedTempDir dir("static-payload-finished");
	// Checks the writer alone against the independent reader, before the engine's own reader is
	// involved; a mistake shared by both engine sides would otherwise cancel out.
	EXPECT_EQ(PythonDump(stored, dir.Path()), PayloadDump(model));
	if (const char *seeds = std::getenv("VELMOR_STATIC_PAYLOAD_SEEDS")) {
		WriteFile(std::string(seeds) + "/finished.bin", stored);
	}

	PayloadModel back;
	// Cleared so that the count below covers this one read and not the write before it.
	files.records.clear();
	ASSERT_TRUE(R_TryReadGeneratedRenderModelCache(back, PAYLOAD_MODEL, PAYLOAD_VERSION, key.c_str()));
	EXPECT_TRUE(back.DecodedFromGeneratedCache());
	EXPECT_EQ(PayloadDump(back), PayloadDump(model));
	ASSERT_EQ(files.records.size(), 1u);
	EXPECT_EQ(files.records[0], std::string("1 ") + PAYLOAD_MODEL + " " + key + " 0 2");

	// The model is recorded for the level's manifest even when reads are refused.
	files.cache.readsEnabled = false;
	PayloadModel refusedReads;
	EXPECT_FALSE(R_TryReadGeneratedRenderModelCache(refusedReads, PAYLOAD_MODEL, PAYLOAD_VERSION, key.c_str()));
	EXPECT_EQ(files.records.size(), 2u);
	files.cache.readsEnabled = true;
	// Nothing is asked of the cache for a name, version or model it does not serve.
	EXPECT_FALSE(R_TryReadGeneratedRenderModelCache(back, "", PAYLOAD_VERSION, key.c_str()));
	EXPECT_FALSE(R_TryReadGeneratedRenderModelCache(back, PAYLOAD_MODEL, 0, key.c_str()));
	// Still two: the empty name and version 0 are turned away before a record is made.
	EXPECT_EQ(files.records.size(), 2u);
}

TEST_F(StaticPayloadTest, AnEntryThatDoesNotHoldTheCurrentSourceIsDiscardedAndTheSourceParsed) {
	ScopedTempDir dir("static-payload-load");
	ASSERT_EQ(RunCommand("/usr/bin/python3 " + Script() + " hostile " + ShellQuote(dir.Path()) + " 777").status, 0);
	struct Case {
		const char *file;
		long sourceStamp;
		bool decoded;
	};
	// The first case is the control. In the others the entry is found under the right key, and it
	// is its content, its stamp or its leftover bytes that rule it out.
	const Case cases[] = {
	    {"base.bin", PAYLOAD_STAMP, true},
	    // The source was edited after the entry was written.
	    {"base.bin", PAYLOAD_STAMP + 1, false},
	    // Decodes, then bytes are left: what it installed is emptied before the parse.
	    {"trailing_byte.bin", PAYLOAD_STAMP, false},
	    // The model of long ago.
	    {"refuse_old_payload.bin", PAYLOAD_STAMP, false},
	    // Decoded whole, but for another name or another kind of load.
	    {"accept_name_4096.bin", PAYLOAD_STAMP, false},
	    {"accept_fast_load.bin", PAYLOAD_STAMP, false},
	};
	for (const Case &c : cases) {
		files.AddFile(PAYLOAD_MODEL, "not a model", static_cast<int32_t>(c.sourceStamp));
		files.cache.entries.clear();
		const std::string stored = ReadFileBytes(dir.Path() + "/" + c.file);
		files.cache.entries[Key()] = stored;
		PayloadModel model;
		files.records.clear();
		const int discards = files.cache.discards;
		// The whole load path: look for an entry, decode it, hold it against the source, and if it
		// does not fit, discard it, parse the source and store the result.
		model.InitFromFile(PAYLOAD_MODEL);
		// One load makes one record, also when it falls back to the source.
		EXPECT_EQ(files.records.size(), 1u) << c.file;
		EXPECT_EQ(model.DecodedFromGeneratedCache(), c.decoded) << c.file;
		// A refused entry is discarded; the parse of the source (a scene without objects) then
		// stores its own.
		ASSERT_EQ(files.cache.entries.count(Key()), 1u) << c.file;
		// Old and new entry share one key, so only comparing the bytes tells whether the planted
		// one survived.
		EXPECT_EQ(files.cache.entries[Key()] == stored, c.decoded) << c.file;
		EXPECT_EQ(files.cache.discards - discards, c.decoded ? 0 : 1) << c.file;
		EXPECT_STREQ(model.Name(), PAYLOAD_MODEL) << c.file;
		int surfaceNum = 0;
		// Ids 3 and 9 are the payload's surfaces. Finding them after a fallback would mean that
		// decoded surfaces were left in the model.
		EXPECT_EQ(model.FindSurfaceWithId(3, surfaceNum), c.decoded) << c.file;
		EXPECT_EQ(model.FindSurfaceWithId(9, surfaceNum), c.decoded) << c.file;
	}
}

TEST_F(StaticPayloadTest, AModelThatCannotComeBackIsNotWritten) {
	struct Case {
		const char *name;
		void (*damage)(PayloadModel &, srfTriangles_s *);
	};
	// Each case breaks one rule of the payload, several by a single step: index 3 where three
	// vertexes allow 0 to 2, or caps of 4 over 3 indexes. The raised counts have no arrays behind
	// them, so the writer has to check counts before it walks anything.
	const Case cases[] = {
	    {"1048577 vertexes", [](PayloadModel &, srfTriangles_s *t) { t->numVerts = 1048577; }},
	    {"vertexes missing", [](PayloadModel &, srfTriangles_s *t) { t->verts = nullptr; }},
	    {"16777219 indexes", [](PayloadModel &, srfTriangles_s *t) { t->numIndexes = 16777219; }},
	    {"indexes not triangles", [](PayloadModel &, srfTriangles_s *t) { t->numIndexes = 2; }},
	    {"index out of range", [](PayloadModel &, srfTriangles_s *t) { t->indexes[1] = 3; }},
	    {"GPU skinned", [](PayloadModel &, srfTriangles_s *t) { ASSERT_TRUE(R_AllocStaticGpuSkinningJointPalette(t, 2)); }},
	    {"deformed", [](PayloadModel &, srfTriangles_s *t) { t->deformedCopy = true; }},
	    {"word 2", [](PayloadModel &, srfTriangles_s *t) { t->modeFlag = 2; }},
	    {"cap bits 128", [](PayloadModel &, srfTriangles_s *t) { t->capPlaneBits = 128; }},
	    {"caps above indexes", [](PayloadModel &, srfTriangles_s *t) { t->numIndexesWithoutFrontCaps = 4; }},
	    {"trace vertexes", [](PayloadModel &, srfTriangles_s *t) { R_AllocStaticTriSurfSilTraceVerts(t, 3); }},
	    {"edges missing", [](PayloadModel &, srfTriangles_s *t) { t->numSilEdges = 1; }},
	    {"mirrored above vertexes", [](PayloadModel &, srfTriangles_s *t) { t->numMirroredVerts = 4; }},
	    {"surface bounds nan", [](PayloadModel &, srfTriangles_s *t) { t->bounds[1].y = std::nanf(""); }},
	    {"vertex nan", [](PayloadModel &, srfTriangles_s *t) { t->verts[2].tangents[1].z = std::nanf(""); }},
	    {"face plane nan",
	     [](PayloadModel &, srfTriangles_s *t) { R_AllocStaticTriSurfPlanes(t, 3)[0] = kaPlane(0, 0, std::nanf(""), 0); }},
	    {"no material", [](PayloadModel &m, srfTriangles_s *) { m.surfaces[0].shader = nullptr; }},
	    {"model bounds nan", [](PayloadModel &m, srfTriangles_s *) { m.bounds[0].z = std::nanf(""); }},
	    {"model bounds inverted", [](PayloadModel &m, srfTriangles_s *) { m.bounds[0].z = 100.0f; }},
	    {"defaulted", [](PayloadModel &m, srfTriangles_s *) { m.MakeDefaultModel(); }},
	    {"purged", [](PayloadModel &m, srfTriangles_s *) { m.PurgeModel(); }},
	    {"65537 surfaces",
	     [](PayloadModel &m, srfTriangles_s *) {
		     // With the surface already in the model these make 65537. They have no geometry,
		     // which keeps the case cheap.
		     for (int i = 0; i < 65536; i++) {
			     m.AddSurface({i + 1, nullptr, nullptr});
		     }
	     }},
	};
	for (const Case &c : cases) {
		PayloadModel model;
		model.InitEmpty(PAYLOAD_MODEL);
		srfTriangles_s *tri = PayloadTriangle(0.0f);
		model.AddSurface({0, &decls.Material("models/test/smooth"), tri});
		// The undamaged model can be written, so a missing entry later is due to the damage alone.
		kaFile_Memory control("control");
		ASSERT_TRUE(model.WriteLevelLoadCachePayload(control)) << c.name;
		// A shallow copy: it keeps the counts and pointers, not the arrays, which is enough to
		// undo what the cases change in the struct itself.
		const srfTriangles_s intact = *tri;
		// These two cases make the model give up its surfaces, so tri may already be freed and
		// must not be touched afterwards.
		const bool replaced = std::strcmp(c.name, "defaulted") == 0 || std::strcmp(c.name, "purged") == 0;
		c.damage(model, tri);
		files.cache.entries.clear();
		R_WriteGeneratedRenderModelCache(model, PAYLOAD_MODEL, PAYLOAD_VERSION, key.c_str());
		EXPECT_TRUE(files.cache.entries.empty()) << c.name;
		// What the damage changed in place is put back, so the surface frees what it holds.
		if (!replaced) {
			tri->numVerts = intact.numVerts;
			tri->verts = intact.verts;
			tri->numIndexes = intact.numIndexes;
			tri->deformedCopy = false;
			tri->numSilEdges = 0;
			tri->numMirroredVerts = 0;
		}
	}
}

TEST_F(StaticPayloadTest, AnnouncedVertexesWhoseBytesAreMissingAreRefusedBeforeAnyArrayIsMade) {
	ScopedTempDir dir("static-payload-huge");
	ASSERT_EQ(RunCommand("/usr/bin/python3 " + Script() + " hostile " + ShellQuote(dir.Path()) + " 777").status, 0);
	const std::string bytes = ReadFileBytes(dir.Path() + "/refuse_huge_vertex_count_bytes_missing.bin");
	// An empty file would be refused as well, and would prove nothing about the vertex count.
	ASSERT_FALSE(bytes.empty());
	PayloadModel live;
	std::unique_ptr<kaFile_Memory> file(ReadOnlyMemoryFile(bytes));
	// Starts as true, so the check below passes only if the reader really ran and refused.
	bool read = true;
	// The reader has to hold the announced count against the bytes that are left before it
	// allocates; the largest single request must stay under 1 << 20 = 1048576 bytes.
	EXPECT_LT(LargestStaticAllocDuring([&] { read = live.ReadLevelLoadCachePayload(*file); }),
	          static_cast<size_t>(1 << 20));
	EXPECT_FALSE(read);

	// The same vertexes present are staged through the renderer heap, which the hook sees.
	PayloadModel control;
	std::unique_ptr<kaFile_Memory> base(ReadOnlyMemoryFile(ReadFileBytes(dir.Path() + "/base.bin")));
	// Shows that the probe does see the reader's allocations; if it saw none, the upper limit
	// above would hold for any reader.
	EXPECT_GE(LargestStaticAllocDuring([&] { EXPECT_TRUE(control.ReadLevelLoadCachePayload(*base)); }),
	          5 * sizeof(kaDrawVert));
}

// The real store: the entry goes through the level-load cache's files, and an edited source on disk
// is parsed again.
class StaticPayloadFilesTest : public LocalFileSystemTest {
protected:
	StaticPayloadFilesTest() : LocalFileSystemTest("static-payload-files") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		cacheRoot = root + "/cache";
		// This setting is static and outlives the fixture, so TearDown clears it again; it points
		// into this test's own folder.
		kaFileSystemLocal::fs_cachepath.SetString(cacheRoot.c_str());
		fsl.levelLoadCache = new kaLevelLoadCacheManager(&fsl);
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedDecls = declManager;
		declManager = &decls;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &decls.Material("_default");
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
	}
	void TearDown() override {
		// Only a test that started the model manager may shut it down. This goes first, while the
		// file system and materials its models were loaded with are still in place.
		if (managerUp) {
			localModelManager.Shutdown();
		}
		kaFileSystemLocal::fs_cachepath.SetString("");
		fsl.ClearSearchChain();
		tr.defaultMaterial = savedDefault;
		fileSystem = savedFileSystem;
		declManager = savedDecls;
	}
	std::vector<std::string> Entries() const {
		std::vector<std::string> found;
		// The folder does not exist until something is stored, and the directory iterator throws
		// on a missing path. The order of the result is unspecified, so callers index it only
		// after checking that there is a single entry.
		if (std::filesystem::exists(cacheRoot)) {
			for (const auto &entry : std::filesystem::recursive_directory_iterator(cacheRoot)) {
				if (entry.is_regular_file()) {
					found.push_back(entry.path().string());
				}
			}
		}
		return found;
	}

	// Called by the tests rather than SetUp, because one of them has to start with the file
	// missing.
	void PlaceDemoCrate() const {
		WriteFile(save + "/base/" + DEMO_CRATE,
		          ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + DEMO_CRATE));
	}

	bool managerUp = false;
	std::string save;
	std::string cacheRoot;
	NamedMaterialDecls decls;
	kaFileSystem *savedFileSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
	const kaMaterial *savedDefault = nullptr;
	ScopedFileSystem useFiles{fsl};
};

// Every vertex field and index of every surface, so two loads can be compared whole.
std::vector<float> LoadedSurfaceContents(const kaRenderModel &model) {
	// Flattens id, vertex count, position, texture coordinates, normal and indexes into one list.
	// The count goes in ahead of the vertexes so that surfaces split differently do not line up.
	// Floats hold whole numbers exactly up to 16777216, so the indexes lose nothing in a model of
	// this size.
	std::vector<float> all;
	for (int i = 0; i < model.NumSurfaces(); i++) {
		const srfTriangles_s *tri = model.Surface(i)->geometry;
		all.push_back(static_cast<float>(model.Surface(i)->id));
		if (tri == nullptr) {
			continue;
		}
		all.push_back(static_cast<float>(tri->numVerts));
		for (int v = 0; v < tri->numVerts; v++) {
			const kaDrawVert &d = tri->verts[v];
			for (const float x : {d.xyz.x, d.xyz.y, d.xyz.z, d.st.x, d.st.y, d.normal.x, d.normal.y, d.normal.z}) {
				all.push_back(x);
			}
		}
		for (int n = 0; n < tri->numIndexes; n++) {
			all.push_back(static_cast<float>(tri->indexes[n]));
		}
	}
	return all;
}

TEST_F(StaticPayloadFilesTest, TheDemoCrateIsParsedOnceThenDecodedFromTheCache) {
	PlaceDemoCrate();
	kaRenderModelStatic parsed;
	parsed.InitFromFile(DEMO_CRATE);
	EXPECT_FALSE(parsed.IsDefaultModel());
	EXPECT_FALSE(parsed.DecodedFromGeneratedCache());
	ASSERT_GE(parsed.NumSurfaces(), 1);
	// Parsing stored exactly one file, which the second load below has to find.
	ASSERT_EQ(Entries().size(), 1u);

	// A separate model object, so nothing but the entry on disk can link the two loads.
	kaRenderModelStatic decoded;
	decoded.InitFromFile(DEMO_CRATE);
	EXPECT_TRUE(decoded.DecodedFromGeneratedCache());
	EXPECT_FALSE(decoded.IsDefaultModel());
	EXPECT_EQ(decoded.Timestamp(), parsed.Timestamp());
	EXPECT_EQ(LoadedSurfaceContents(decoded), LoadedSurfaceContents(parsed));
	for (int i = 0; i < parsed.NumSurfaces(); i++) {
		// Comparing pointers is enough, as decls hands out the same material object for the same
		// name.
		EXPECT_EQ(decoded.Surface(i)->shader, parsed.Surface(i)->shader) << i;
	}
}

// The default cube stood in while the file was missing; once the file is there and the registry
// reloads, the model is the crate, no longer marked as the default, and stored.
TEST_F(StaticPayloadFilesTest, AModelWhoseFileAppearsLoadsWithoutItsDefaultMarkAndIsStored) {
	localModelManager.Init();
	// Set right after Init, so that TearDown shuts the manager down even if an ASSERT ends the
	// test early.
	managerUp = true;
	kaRenderModel *model = localModelManager.FindModel(DEMO_CRATE);
	ASSERT_NE(model, nullptr);
	EXPECT_TRUE(model->IsDefaultModel());
	EXPECT_TRUE(Entries().empty());

	PlaceDemoCrate();
	localModelManager.ReloadModels();
	// The reload fills the same object, so pointers handed out earlier stay good.
	EXPECT_EQ(localModelManager.FindModel(DEMO_CRATE), model);
	EXPECT_FALSE(model->IsDefaultModel());
	EXPECT_EQ(Entries().size(), 1u);

	auto *crate = dynamic_cast<kaRenderModelStatic *>(model);
	ASSERT_NE(crate, nullptr);
	kaRenderModelStatic decoded;
	decoded.InitFromFile(DEMO_CRATE);
	EXPECT_TRUE(decoded.DecodedFromGeneratedCache());
	EXPECT_EQ(LoadedSurfaceContents(decoded), LoadedSurfaceContents(*crate));
}

TEST_F(StaticPayloadFilesTest, AnEntryOnDiskIsReadBackUntilItsSourceChanges) {
	const std::string source = save + "/base/" + PAYLOAD_MODEL;
	WriteFile(source, "not a model");
	// Asked without a buffer, ReadFile still fills in the stamp. The model below has to carry
	// exactly this value, or InitFromFile would take its entry for stale.
	long stamp = -1;
	ASSERT_GE(fsl.ReadFile(PAYLOAD_MODEL, nullptr, &stamp), 0);
	const std::string key = R_StaticModelCacheKey(false).c_str();

	PayloadModel model;
	model.InitEmpty(PAYLOAD_MODEL);
	model.AddSurface({0, &decls.Material("models/test/smooth"), PayloadTriangle(3.0f)});
	model.SetTimestamp(stamp);
	R_WriteGeneratedRenderModelCache(model, PAYLOAD_MODEL, PAYLOAD_VERSION, key.c_str());
	const std::vector<std::string> entries = Entries();
	ASSERT_EQ(entries.size(), 1u);
	// The script reads the cache file as it lies on disk, so the entry has to be the bare payload
	// with nothing wrapped round it.
	const CommandResult dumped = RunCommand("/usr/bin/python3 " + Script() + " dump " + ShellQuote(entries[0]));
	EXPECT_EQ(dumped.status, 0) << dumped.out;
	EXPECT_EQ(dumped.out, PayloadDump(model));

	PayloadModel back;
	back.InitFromFile(PAYLOAD_MODEL);
	EXPECT_TRUE(back.DecodedFromGeneratedCache());
	EXPECT_EQ(PayloadDump(back), PayloadDump(model));

	// The source is edited: the entry keyed by the same settings no longer holds it.
	std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + std::chrono::seconds(10));
	PayloadModel edited;
	edited.InitFromFile(PAYLOAD_MODEL);
	EXPECT_FALSE(edited.DecodedFromGeneratedCache());
	int surfaceNum = 0;
	// A surface with id 0 is not wrong in itself; only one with the old material would show that
	// the stale entry got through. The order matters: surfaceNum is used only after the id was
	// found, and the name only after the material was seen to exist.
	EXPECT_FALSE(edited.FindSurfaceWithId(0, surfaceNum) && edited.Surface(surfaceNum)->shader != nullptr &&
	             std::strcmp(edited.Surface(surfaceNum)->shader->GetName(), "models/test/smooth") == 0);
	// The stale entry is gone; what the edited source parsed to (a scene without objects) is stored
	// in its place.
	const std::vector<std::string> rewritten = Entries();
	ASSERT_EQ(rewritten.size(), 1u);
	const CommandResult redumped = RunCommand("/usr/bin/python3 " + Script() + " dump " + ShellQuote(rewritten[0]));
	EXPECT_EQ(redumped.status, 0) << redumped.out;
	EXPECT_EQ(redumped.out, PayloadDump(edited));
	// Guards against the old file simply having been left there, which the count of one entry
	// could not tell.
	EXPECT_NE(redumped.out, dumped.out);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
