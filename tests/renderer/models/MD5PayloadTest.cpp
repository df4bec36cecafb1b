// The MD5 model's cache payload: what an independent writer damages is refused with the live model
// untouched and the entry discarded, a parsed model (with mirrored vertices and dominant triangles)
// is stored, read back field by field by an independent reader and decoded to the same model with
// the same GPU-skinning side data, an entry older than its source is discarded, and what cannot
// come back is never written.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/files/File_Memory.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"
#include "support/PayloadText.h"
#include "support/StaticAllocProbe.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks models by turning them into text: a dump of the engine's arrays is compared as a string
// with another dump, or with what a Python script prints for the same bytes. The fixture replaces
// the global file system, declaration manager and default material with in-memory ones, so
// InitFromFile parses the text below and leaves its cache entry in a map the tests can clear, fill
// and count. The script also writes the payloads for the refusal tests, and the start of each file
// name says what outcome is expected. Tests that load a model twice depend on the first load
// having stored the entry that the second one decodes.
const char *const MD5_PAYLOAD_MODEL = "models/test.md5mesh";
// SetUp adds the source under this stamp and Hostile hands the same number to the script. FillLive
// uses 12 instead, so a dump shows at once whose contents a model holds.
const long MD5_PAYLOAD_STAMP = 777;
const char *const MD5_PAYLOAD_KEY = "test-key";

// Two meshes: the first has a mirrored texture seam (vertices 0 and 2 are used by triangles of
// both texture windings), the second is on a material with unsmoothed tangents.
const char *const MD5_PAYLOAD_TEXT = R"(MD5Version 10
commandline ""
numJoints 3
numMeshes 2
joints {
	"origin" -1 ( 0 0 0 ) ( 0 0 0 )
	"pelvis" 0 ( 0 0 32 ) ( 0 0 0.7071067 )
	"head" 1 ( 8 0 32 ) ( 0 0 0.7071067 )
}
mesh {
	shader "models/test/md5skin"
	numverts 4
	vert 0 ( 0 0 ) 0 1
	vert 1 ( 1 0 ) 1 2
	vert 2 ( 1 1 ) 3 1
	vert 3 ( 1 -1 ) 4 3
	numtris 2
	tri 0 0 1 2
	tri 1 0 2 3
	numweights 7
	weight 0 0 1 ( 0 0 0 )
	weight 1 1 0.25 ( 8 0 0 )
	weight 2 0 0.75 ( 8 0 0 )
	weight 3 2 1 ( 0 8 0 )
	weight 4 1 0.2 ( 0 8 2 )
	weight 5 2 0.5 ( 0 8 0 )
	weight 6 0 0.3 ( 4 8 0 )
}
mesh {
	shader "models/test/md5unsmoothed"
	numverts 3
	vert 0 ( 0 0 ) 0 1
	vert 1 ( 1 0 ) 1 1
	vert 2 ( 0 1 ) 2 2
	numtris 1
	tri 0 0 2 1
	numweights 4
	weight 0 2 1 ( 0 0 4 )
	weight 1 1 1 ( 4 0 4 )
	weight 2 0 0.4 ( 0 4 4 )
	weight 3 1 0.6 ( 0 4 4 )
}
)";

// Holds the source files and the cache in one object: AddFile supplies what a parse reads, while
// cache.entries and cache.discards show what the engine stored or threw away.
class MD5PayloadFiles : public GeneratedCacheFileSystem<FakeFileSystem> {};

// Sees what the reader keeps to itself.
class MD5PayloadModel : public kaRenderModelMD5 {
public:
	bool FastLoad() const { return fastLoad; }
	void SetTimestamp(int64_t stamp) { timestamp = stamp; }
	void SetName(const char *newName) { name = newName; }
	// Sets the flag alone and leaves the arrays as they are, so a refusal to write the model can
	// only come from the flag.
	void MarkPurged() { purged = true; }
};

// The length of the joint weight array: the source vertices' groups, then each mirrored copy's.
int MD5JointWeightCount(const kaMD5Mesh &mesh) {
	// Only the first weight of each group is read, since its toNextVertex is the distance in bytes
	// to the next vertex's first weight. For the first mesh of the test text the groups hold 1, 2,
	// 1 and 3 weights, giving offsets 12, 24, 12 and 36, or 7 weights. The mirrored copies of
	// vertices 0 and 2 add one each, so the result is 9.
	int at = 0;
	for (int v = 0; v < mesh.deformInfo->numOutputVerts; v++) {
		// One joint weight takes 12 bytes, so the division turns the byte distance into a number
		// of array entries.
		at += mesh.jointWeights[at].toNextVertex / 12;
	}
	return at;
}

// The model as md5_payload.py prints a payload.
std::string MD5PayloadDump(const MD5PayloadModel &model) {
	// The text has to agree with the script's to the last space, because the tests compare whole
	// strings. A change to the wording, order or number format here needs the same change in the
	// script.
	std::ostringstream out;
	const kaBounds b = model.Bounds();
	const float bounds[6] = {b[0].x, b[0].y, b[0].z, b[1].x, b[1].y, b[1].z};
	out << "model \"" << model.Name() << "\" stamp " << model.Timestamp() << " bounds " << PayloadFloats(bounds, 6)
	    << " world " << model.IsStaticWorldModel() << " fast " << model.FastLoad() << " reloadable "
	    << model.IsReloadable() << " sky " << model.HasProcSky() << " surfaces " << model.NumSurfaces() << "\n";
	out << "joints " << model.joints.Num() << "\n";
	for (int i = 0; i < model.joints.Num(); i++) {
		const kaMD5Joint &joint = model.joints[i];
		const kaJointQuat &pose = model.defaultPose[i];
		const float q[7] = {pose.q.x, pose.q.y, pose.q.z, pose.q.w, pose.t.x, pose.t.y, pose.t.z};
		// The parent is a pointer into the model's own joint list, so it is printed as an index,
		// with -1 for a root. That lets two models with different arrays in memory give the same
		// text.
		out << "joint " << i << " \"" << joint.name.c_str() << "\" parent "
		    << (joint.parent != nullptr ? static_cast<int>(joint.parent - model.joints.Ptr()) : -1) << "\n";
		out << "pose " << PayloadFloats(q, 7) << "\n";
		out << "matrix " << PayloadFloats(model.skinSpaceToLocalMats[i].ToFloatPtr(), 12) << "\n";
	}
	out << "meshes " << model.meshes.Num() << "\n";
	for (int i = 0; i < model.meshes.Num(); i++) {
		const kaMD5Mesh &mesh = model.meshes[i];
		const deformInfo_s *info = mesh.deformInfo;
		const int numJointWeights = MD5JointWeightCount(mesh);
		out << "mesh " << i << " \"" << mesh.shader->GetName() << "\" verts " << mesh.NumVerts() << " weights "
		    << mesh.numWeights << " jointWeights " << numJointWeights << " tris " << mesh.numTris << " surface "
		    << mesh.surfaceNum << " output " << info->numOutputVerts << " mirrored " << info->numMirroredVerts
		    << " dup " << info->numDupVerts << " edges " << info->numSilEdges << " dominant "
		    << (info->dominantTris != nullptr) << "\n";
		out << " st " << PayloadFloats(reinterpret_cast<const float *>(mesh.texCoords.Ptr()), mesh.NumVerts() * 2) << "\n";
		out << " jw";
		for (int w = 0; w < numJointWeights; w++) {
			out << " " << PayloadG9(mesh.jointWeights[w].weight) << "," << mesh.jointWeights[w].jointOffset
			    << "," << mesh.jointWeights[w].toNextVertex;
		}
		// With no weights the loop prints nothing, and this adds the space that the other lists
		// put after their label even when they are empty.
		out << (numJointWeights == 0 ? " " : "") << "\n";
		// Base vectors run over the whole joint weight array, mirrored copies included, while the
		// scaled weights below stop at numWeights. In the first test mesh that is 9 entries
		// against 7.
		out << " base " << PayloadFloats(mesh.baseVectors[0].ToFloatPtr(), numJointWeights * 4) << "\n";
		out << " scaled " << PayloadFloats(mesh.scaledWeights[0].ToFloatPtr(), mesh.numWeights * 4) << "\n";
		out << " wi ";
		// Each weight has a pair of integers here. The second is a mark, and the writer test below
		// shows that a mark of 2, or a mark of 0 on the last weight, keeps the model from being
		// written.
		for (int w = 0; w < mesh.numWeights; w++) {
			out << (w > 0 ? " " : "") << mesh.weightIndex[w * 2] << "," << mesh.weightIndex[w * 2 + 1];
		}
		out << "\n i ";
		for (int n = 0; n < info->numIndexes; n++) {
			out << (n > 0 ? " " : "") << info->indexes[n] << "," << info->silIndexes[n];
		}
		out << "\n mirrored ";
		for (int n = 0; n < info->numMirroredVerts; n++) {
			out << (n > 0 ? " " : "") << info->mirroredVerts[n];
		}
		out << "\n dup ";
		for (int n = 0; n < info->numDupVerts; n++) {
			out << (n > 0 ? " " : "") << info->dupVerts[n * 2] << ":" << info->dupVerts[n * 2 + 1];
		}
		out << "\n edges ";
		for (int n = 0; n < info->numSilEdges; n++) {
			const silEdge_t &e = info->silEdges[n];
			out << (n > 0 ? " " : "") << e.plane1 << "," << e.plane2 << "," << e.vert1 << "," << e.vert2;
		}
		out << "\n dominant ";
		// The null test sits in the loop condition, so a mesh without dominant triangles prints an
		// empty list. The flag in the mesh line tells that apart from a mesh that has them.
		for (int n = 0; info->dominantTris != nullptr && n < info->numOutputVerts; n++) {
			const dominantTri_s &d = info->dominantTris[n];
			out << (n > 0 ? " " : "") << d.vert2 << "," << d.vert3 << "," << PayloadG9(d.normalScale[0]) << ","
			    << PayloadG9(d.normalScale[1]) << "," << PayloadG9(d.normalScale[2]);
		}
		// Sixteen floats for each output vertex, so the mirrored copies have bind frames of their
		// own.
		out << "\n bind " << PayloadFloats(mesh.bindFrames[0].ToFloatPtr(), info->numOutputVerts * 16) << "\n";
	}
	return out.str();
}

// The side data GPU skinning reads, whole.
std::string MD5SidecarDump(const kaRenderModelMD5 &model) {
	// Kept apart from MD5PayloadDump because this data is compared only between models of the
	// engine, not with the script's output. It covers the counts, the fallback code, the vertices
	// and the packed joints and weights, so a decoded model that missed the rebuild would differ.
	std::ostringstream out;
	for (int i = 0; i < model.meshes.Num(); i++) {
		const kaMD5Mesh &mesh = model.meshes[i];
		out << "mesh " << i << " joints " << mesh.gpuSkinningJointCount << " palette " << mesh.gpuSkinningPaletteSize
		    << " fallback " << static_cast<int>(mesh.gpuSkinningFallback) << " verts " << mesh.gpuSkinningVerts.Num()
		    << " packed " << mesh.gpuSkinningVertices.Num() << "\n";
		for (int v = 0; v < mesh.gpuSkinningVerts.Num(); v++) {
			const kaDrawVert &d = mesh.gpuSkinningVerts[v];
			const float f[14] = {d.xyz.x,         d.xyz.y,         d.xyz.z,         d.st.x,          d.st.y,
			                     d.normal.x,      d.normal.y,      d.normal.z,      d.tangents[0].x, d.tangents[0].y,
			                     d.tangents[0].z, d.tangents[1].x, d.tangents[1].y, d.tangents[1].z};
			out << " v " << PayloadFloats(f, 14) << "\n";
		}
		for (int v = 0; v < mesh.gpuSkinningVertices.Num(); v++) {
			const gpuSkinningVertex_s &p = mesh.gpuSkinningVertices[v];
			out << " p " << p.joints[0] << " " << p.joints[1] << " " << p.joints[2] << " " << p.joints[3] << " "
			    << PayloadFloats(p.weights, 4) << "\n";
		}
	}
	return out.str();
}

std::string MD5PayloadScript() {
	// Quoted for the shell, since the source folder's path may hold spaces.
	return ShellQuote(std::string(velmorTest::sourceDir) + "/tests/fixtures/models/md5_payload.py");
}

class MD5PayloadTest : public LibTest {
protected:
	void SetUp() override {
		// The console variables, SIMD and triangle surface data are set up before any test loads a
		// model, and the empty hook table replaces whatever hooks an earlier test may have set.
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDecls = declManager;
		declManager = &decls;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &decls.Material("_default");
		// This has to be set before the first parse, because the second mesh gets its dominant
		// triangles only when its material asks for unsmoothed tangents.
		decls.Material("models/test/md5unsmoothed").unsmoothedTangents = true;
		savedFiles = fileSystem;
		fileSystem = &files;
		files.AddFile(MD5_PAYLOAD_MODEL, MD5_PAYLOAD_TEXT, MD5_PAYLOAD_STAMP);
	}
	void TearDown() override {
		// The globals are put back here, while the fixture's members still exist. Left as they
		// were, they would point at decls and files after those are destroyed.
		fileSystem = savedFiles;
		tr.defaultMaterial = savedDefault;
		declManager = savedDecls;
	}

	MemoryGeneratedCache::key_t Key() const {
		// The kind of entry, the source name, the format version and the engine's key string
		// together name an entry. This is the key of the embedded model alone; the test that also
		// loads the figure builds a key for each name.
		return MemoryGeneratedCache::Key(GENERATED_CACHE_MODELS, MD5_PAYLOAD_MODEL, MD5_MODEL_CACHE_VERSION,
		                                 R_MD5ModelCacheKey().c_str());
	}

	// A live model of its own contents: the test text parsed under another name.
	void FillLive(MD5PayloadModel &model) {
		// The name and the stamp 12 both appear in the dump, so even a refused payload that
		// changed only the header fields would be noticed. The function returns void because
		// ASSERT_EQ needs that, and a failure there leaves this helper but not the calling test.
		files.AddFile("models/live.md5mesh", MD5_PAYLOAD_TEXT, 12);
		model.InitFromFile("models/live.md5mesh");
		ASSERT_EQ(model.meshes.Num(), 2);
	}

	std::string PythonDump(const std::string &bytes, const std::string &folder) {
		// Each call writes over the same file, so the folder must not be one that a test is
		// walking through at the time.
		const std::string path = folder + "/dump.bin";
		WriteFile(path, bytes);
		const CommandResult r = RunCommand("/usr/bin/python3 " + MD5PayloadScript() + " dump " + ShellQuote(path));
		EXPECT_EQ(r.status, 0) << r.out;
		return r.out;
	}

	std::string Hostile(const std::string &folder) {
		// Fills the folder with one file per payload. The stamp is passed along so that the
		// payloads can carry the one under which the source is known to the fake file system.
		const CommandResult made = RunCommand("/usr/bin/python3 " + MD5PayloadScript() + " hostile " + ShellQuote(folder) + " " +
		                                      std::to_string(MD5_PAYLOAD_STAMP));
		EXPECT_EQ(made.status, 0) << made.out;
		return folder;
	}

	ScopedConsoleSystems console;
	NamedMaterialDecls decls;
	// Declared before useFiles, which is initialised from it: members are made in this order and
	// destroyed in reverse.
	MD5PayloadFiles files;
	// The lexer opens the text through the library's file system.
	ScopedFileSystem useFiles{files};
	kaDeclManager *savedDecls = nullptr;
	const kaMaterial *savedDefault = nullptr;
	kaFileSystem *savedFiles = nullptr;
};

TEST_F(MD5PayloadTest, IndependentlyWrittenPayloadsAreTakenOrRefusedWithTheModelUntouched) {
	ScopedTempDir dir("md5-payload");
	// The payloads go into a folder of their own below the temporary one, because PythonDump
	// writes dump.bin into the upper folder and the directory walk must not meet it.
	const std::string out = Hostile(dir.Path() + "/out");
	// These two flags keep the test from passing on nothing: if the script wrote no files, or only
	// one kind, the loop would have found no mismatch.
	bool sawBase = false;
	bool sawRefusal = false;
	for (const auto &entry : std::filesystem::directory_iterator(out)) {
		const std::string name = entry.path().stem().string();
		const std::string bytes = ReadFileBytes(entry.path().string());
		// The file name carries the expected outcome. Here rfind with position 0 can match only at
		// the start, so it works as a prefix test.
		const bool accept = name == "base" || name.rfind("accept_", 0) == 0;
		const bool trailing = name.rfind("trailing_", 0) == 0;
		sawBase = sawBase || name == "base";
		sawRefusal = sawRefusal || name.rfind("refuse_", 0) == 0;

		// Straight into a live model.
		MD5PayloadModel live;
		FillLive(live);
		const std::string before = MD5PayloadDump(live);
		const std::string sidecarBefore = MD5SidecarDump(live);
		std::unique_ptr<kaFile_Memory> file(ReadOnlyMemoryFile(bytes));
		// A payload with bytes after its end is taken here, because the reader stops at the end of
		// the model and does not look further. The same file is refused in the second loop, where
		// the cache also wants the entry read to its end.
		EXPECT_EQ(live.ReadLevelLoadCachePayload(*file), accept || trailing) << name;
		// Both dumps were taken before the read, so a reader that had replaced even one array
		// before finding the damage would show up here.
		if (!accept && !trailing) {
			EXPECT_EQ(MD5PayloadDump(live), before) << name;
			EXPECT_EQ(MD5SidecarDump(live), sidecarBefore) << name;
			continue;
		}
		EXPECT_EQ(live.viewEntity, nullptr) << name;
		if (accept) {
			// Field by field what the independent reader finds, and byte for byte what it wrote.
			EXPECT_EQ(MD5PayloadDump(live), PythonDump(bytes, dir.Path())) << name;
			kaFile_Memory again("again");
			// Writing the model again must give the script's bytes, which also catches a field
			// that both dumps leave out.
			ASSERT_TRUE(live.WriteLevelLoadCachePayload(again)) << name;
			EXPECT_EQ(std::string(again.GetDataPtr(), static_cast<size_t>(again.Length())), bytes) << name;
			// Set to a folder, the engine's payloads are left there: the fuzz target's seeds are made so.
			if (const char *seeds = std::getenv("VELMOR_MD5_PAYLOAD_SEEDS")) {
				WriteFile(std::string(seeds) + "/" + name + ".bin", bytes);
			}
		}
	}
	EXPECT_TRUE(sawBase);
	EXPECT_TRUE(sawRefusal);

	// Through the generated cache: what is refused, or not read to its end, is discarded.
	const std::string key = R_MD5ModelCacheKey().c_str();
	for (const auto &entry : std::filesystem::directory_iterator(out)) {
		const std::string name = entry.path().stem().string();
		const bool accept = name == "base" || name.rfind("accept_", 0) == 0;
		// Leaves the planted payload as the only entry, so the count at the end of the round
		// speaks of this file alone.
		files.cache.entries.clear();
		files.cache.entries[Key()] = ReadFileBytes(entry.path().string());
		MD5PayloadModel live;
		const int discards = files.cache.discards;
		EXPECT_EQ(R_TryReadGeneratedRenderModelCache(live, MD5_PAYLOAD_MODEL, MD5_MODEL_CACHE_VERSION, key.c_str()),
		          accept)
		    << name;
		EXPECT_EQ(live.DecodedFromGeneratedCache(), accept) << name;
		// The counter runs on through the loop, so only the difference from the value taken before
		// the read is compared: 0 for an accepted payload, 1 for any other.
		EXPECT_EQ(files.cache.discards, discards + (accept ? 0 : 1)) << name;
		EXPECT_EQ(files.cache.entries.count(Key()), accept ? 1u : 0u) << name;
	}
}

TEST_F(MD5PayloadTest, AParsedModelIsStoredReadBackFieldByFieldAndDecodedWithTheSameSideData) {
	const char *const figure = "models/demo/figure.md5mesh";
	files.AddFile(figure,
	              ReadFileBytes(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/" + figure),
	              MD5_PAYLOAD_STAMP);
	struct Case {
		const char *name;
		bool dominant; // the second mesh has unsmoothed tangents
	};
	// Two sources, so that both forms of the second mesh are stored: one with dominant triangles
	// and one without. Both have mirrored vertices in their first mesh, which the assertions below
	// make sure of.
	const Case cases[] = {{MD5_PAYLOAD_MODEL, true}, {figure, false}};
	const std::string key = R_MD5ModelCacheKey().c_str();
	for (const Case &c : cases) {
		const auto entryKey = MemoryGeneratedCache::Key(GENERATED_CACHE_MODELS, c.name, MD5_MODEL_CACHE_VERSION,
		                                                key.c_str());
		MD5PayloadModel parsed;
		parsed.InitFromFile(c.name);
		ASSERT_FALSE(parsed.IsDefaultModel()) << c.name;
		EXPECT_FALSE(parsed.DecodedFromGeneratedCache()) << c.name;
		ASSERT_EQ(parsed.meshes.Num(), 2) << c.name;
		// Mirrored copies repeat their source's weight group past numWeights.
		ASSERT_GT(parsed.meshes[0].deformInfo->numMirroredVerts, 0) << c.name;
		// Shows that the payload really carries weights past numWeights; for the embedded text
		// this is 9 against 7.
		ASSERT_GT(MD5JointWeightCount(parsed.meshes[0]), parsed.meshes[0].numWeights) << c.name;
		ASSERT_EQ(parsed.meshes[1].deformInfo->dominantTris != nullptr, c.dominant) << c.name;
		ASSERT_EQ(files.cache.entries.count(entryKey), 1u) << c.name;
		// A copy, taken before the second load, so the last check can tell whether decoding wrote
		// the entry anew.
		const std::string stored = files.cache.entries[entryKey];
		ScopedTempDir dir("md5-payload-parsed");
		EXPECT_EQ(PythonDump(stored, dir.Path()), MD5PayloadDump(parsed)) << c.name;
		if (const char *seeds = std::getenv("VELMOR_MD5_PAYLOAD_SEEDS")) {
			WriteFile(std::string(seeds) + "/parsed_" + std::to_string(c.dominant) + ".bin", stored);
		}

		MD5PayloadModel decoded;
		// Same name and same stamp as the first load, so this one finds the entry that the parse
		// stored and does not parse again.
		decoded.InitFromFile(c.name);
		EXPECT_TRUE(decoded.DecodedFromGeneratedCache()) << c.name;
		EXPECT_EQ(MD5PayloadDump(decoded), MD5PayloadDump(parsed)) << c.name;
		// Rebuilt from the decoded arrays, so it is what the parse built.
		EXPECT_EQ(MD5SidecarDump(decoded), MD5SidecarDump(parsed)) << c.name;
		// Not the constructor's state: the side data was built for the decoded joints.
		EXPECT_NE(decoded.meshes[0].gpuSkinningFallback, GPU_SKINNING_FALLBACK_MISSING_SKIN_VERTICES) << c.name;
		EXPECT_EQ(decoded.meshes[0].gpuSkinningJointCount, 3) << c.name;
		EXPECT_EQ(decoded.meshes[0].gpuSkinningVerts.Num(), decoded.meshes[0].deformInfo->numOutputVerts) << c.name;
		for (int i = 0; i < parsed.meshes.Num(); i++) {
			// Pointers are compared, not names: both loads must end up at the same material
			// object.
			EXPECT_EQ(decoded.meshes[i].shader, parsed.meshes[i].shader) << c.name << " " << i;
		}
		// The entry read back is the one the parse stored.
		EXPECT_EQ(files.cache.entries[entryKey], stored) << c.name;
	}
}

TEST_F(MD5PayloadTest, AnEntryWrittenBeforeItsSourceChangedIsDiscardedAndTheSourceParsed) {
	{
		MD5PayloadModel first;
		first.InitFromFile(MD5_PAYLOAD_MODEL);
		ASSERT_EQ(files.cache.entries.count(Key()), 1u);
	}
	const std::string stored = files.cache.entries[Key()];
	struct Case {
		long sourceStamp;
		bool decoded;
	};
	// The stamps tried are 777, 778 and 776. A source that looks older than the entry is refused
	// like a newer one, so the stamps have to be equal, not merely in order.
	const Case cases[] = {{MD5_PAYLOAD_STAMP, true}, {MD5_PAYLOAD_STAMP + 1, false}, {MD5_PAYLOAD_STAMP - 1, false}};
	for (const Case &c : cases) {
		files.AddFile(MD5_PAYLOAD_MODEL, MD5_PAYLOAD_TEXT, static_cast<int32_t>(c.sourceStamp));
		// The round before may have left a freshly stored entry, so the first model's bytes are
		// planted again each time.
		files.cache.entries.clear();
		files.cache.entries[Key()] = stored;
		const int discards = files.cache.discards;
		MD5PayloadModel model;
		model.InitFromFile(MD5_PAYLOAD_MODEL);
		EXPECT_EQ(model.DecodedFromGeneratedCache(), c.decoded) << c.sourceStamp;
		EXPECT_EQ(files.cache.discards - discards, c.decoded ? 0 : 1) << c.sourceStamp;
		EXPECT_EQ(model.Timestamp(), c.sourceStamp);
		EXPECT_EQ(model.meshes.Num(), 2);
		// The parse stored its own entry in the stale one's place.
		ASSERT_EQ(files.cache.entries.count(Key()), 1u);
		// The payload contains the source's stamp, so an entry stored after a new parse differs
		// from the old bytes even though the model text is the same.
		EXPECT_EQ(files.cache.entries[Key()] == stored, c.decoded) << c.sourceStamp;
	}
}

TEST_F(MD5PayloadTest, AModelThatCannotComeBackIsNotWritten) {
	struct Case {
		const char *name;
		void (*damage)(MD5PayloadModel &);
	};
	// Each case breaks one rule in an otherwise good model. With 3 joints, a joint offset of 3 *
	// 48 is the first byte past the matrices; with 2 triangles there are 6 indexes, and numTris 3
	// would need 9. The last vertex of the second mesh owns 2 weights, so its offset is 24, and 12
	// makes the groups add up to 3 weights where the mesh has 4.
	const Case cases[] = {
	    {"parent equal to its own index", [](MD5PayloadModel &m) { m.joints[1].parent = &m.joints[1]; }},
	    {"parent after its own index", [](MD5PayloadModel &m) { m.joints[0].parent = &m.joints[2]; }},
	    {"joint without a name", [](MD5PayloadModel &m) { m.joints[2].name = ""; }},
	    {"pose count differs", [](MD5PayloadModel &m) { m.defaultPose.SetNum(2); }},
	    {"matrix count differs", [](MD5PayloadModel &m) { m.skinSpaceToLocalMats.SetNum(2); }},
	    {"pose nan", [](MD5PayloadModel &m) { m.defaultPose[1].t.y = std::nanf(""); }},
	    {"purged", [](MD5PayloadModel &m) { m.MarkPurged(); }},
	    {"defaulted", [](MD5PayloadModel &m) { m.MakeDefaultModel(); }},
	    {"no material", [](MD5PayloadModel &m) { m.meshes[1].shader = nullptr; }},
	    {"weights missing", [](MD5PayloadModel &m) {
		     // The array is freed first, as clearing the pointer would lose the way to it.
		     Mem_Free16(m.meshes[0].scaledWeights);
		     m.meshes[0].scaledWeights = nullptr;
	     }},
	    {"bind frames missing", [](MD5PayloadModel &m) {
		     Mem_Free16(m.meshes[1].bindFrames);
		     m.meshes[1].bindFrames = nullptr;
	     }},
	    {"deform info missing", [](MD5PayloadModel &m) {
		     R_FreeDeformInfo(m.meshes[1].deformInfo);
		     m.meshes[1].deformInfo = nullptr;
	     }},
	    {"surface number -2", [](MD5PayloadModel &m) { m.meshes[0].surfaceNum = -2; }},
	    {"triangles past the indexes", [](MD5PayloadModel &m) { m.meshes[0].numTris = 3; }},
	    {"next-vertex offset 6", [](MD5PayloadModel &m) { m.meshes[1].jointWeights[0].toNextVertex = 6; }},
	    {"groups short of the weights", [](MD5PayloadModel &m) { m.meshes[1].jointWeights[2].toNextVertex = 12; }},
	    {"mirrored group pattern", [](MD5PayloadModel &m) {
		     kaMD5Mesh &mesh = m.meshes[0];
		     // The entry at numWeights begins the first mirrored copy's group. Adding 12 makes
		     // that group one weight longer than the group it repeats.
		     mesh.jointWeights[mesh.numWeights].toNextVertex += 12;
	     }},
	    {"mark 2", [](MD5PayloadModel &m) { m.meshes[0].weightIndex[1] = 2; }},
	    {"last mark 0", [](MD5PayloadModel &m) { m.meshes[1].weightIndex[m.meshes[1].numWeights * 2 - 1] = 0; }},
	    {"joint offset past the joints", [](MD5PayloadModel &m) { m.meshes[1].jointWeights[0].jointOffset = 3 * 48; }},
	    {"negative weight", [](MD5PayloadModel &m) { m.meshes[1].jointWeights[0].weight = -1.0f; }},
	    {"index past the vertices", [](MD5PayloadModel &m) { m.meshes[1].deformInfo->indexes[1] = 3; }},
	    {"edge second plane past the triangles",
	     [](MD5PayloadModel &m) { m.meshes[0].deformInfo->silEdges[0].plane2 = m.meshes[0].numTris + 1; }},
	    {"dominant triangle vertex past the vertices",
	     [](MD5PayloadModel &m) { m.meshes[1].deformInfo->dominantTris[0].vert3 = 3; }},
	    {"bind frame nan", [](MD5PayloadModel &m) { m.meshes[1].bindFrames[3].y = std::nanf(""); }},
	    {"a base surface", [](MD5PayloadModel &m) { m.AddSurface({0, nullptr, nullptr}); }},
	};
	for (const Case &c : cases) {
		MD5PayloadModel model;
		model.InitFromFile(MD5_PAYLOAD_MODEL);
		kaFile_Memory control("control");
		// Proves that the model could be written before the damage, so the missing entry below is
		// due to the damage and not to the fixture.
		ASSERT_TRUE(model.WriteLevelLoadCachePayload(control)) << c.name;
		c.damage(model);
		// InitFromFile has already stored an entry for the undamaged model, which would otherwise
		// be mistaken for one written now.
		files.cache.entries.clear();
		R_WriteGeneratedRenderModelCache(model, MD5_PAYLOAD_MODEL, MD5_MODEL_CACHE_VERSION, R_MD5ModelCacheKey().c_str());
		EXPECT_TRUE(files.cache.entries.empty()) << c.name;
	}
}

TEST_F(MD5PayloadTest, AnnouncedJointWeightsWhoseBytesAreMissingAreRefusedBeforeAnyArrayIsMade) {
	ScopedTempDir dir("md5-payload-huge");
	Hostile(dir.Path());
	const std::string bytes = ReadFileBytes(dir.Path() + "/refuse_huge_joint_weights_bytes_missing.bin");
	ASSERT_FALSE(bytes.empty());
	MD5PayloadModel live;
	std::unique_ptr<kaFile_Memory> file(ReadOnlyMemoryFile(bytes));
	// Starts as true, so the false expected below must come from the call.
	bool read = true;
	// The payload announces far more weights than it has bytes for. Staying below 65536 bytes
	// shows that the reader compares the count with the bytes left before it allocates.
	EXPECT_LT(LargestStaticAllocDuring([&] { read = live.ReadLevelLoadCachePayload(*file); }),
	          static_cast<size_t>(1 << 16));
	EXPECT_FALSE(read);

	// The same weights present are staged through the renderer heap, which the hook sees.
	MD5PayloadModel control;
	std::unique_ptr<kaFile_Memory> base(ReadOnlyMemoryFile(ReadFileBytes(dir.Path() + "/base.bin")));
	// The counterpart that gives the first limit its meaning: the probe does see the reader's
	// arrays, here one of at least nine joint weights, or 108 bytes.
	EXPECT_GE(LargestStaticAllocDuring([&] { EXPECT_TRUE(control.ReadLevelLoadCachePayload(*base)); }),
	          9 * sizeof(jointWeight_t));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
