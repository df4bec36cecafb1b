// MD5 snapshots: instances posed with random joints against md5_reader.py on every skinning path,
// the instantiation's edge cases (suppression, back sides, the animation detail, missing joints,
// skins) and the skeleton the debug store receives.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclSkin.h"
#include "engine/session/Session.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderWorld.h"
#include "support/MaterialBuilder.h"
#include "support/NamedMaterialDecls.h"
#include "support/NullSession.h"
#include "support/OracleBatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Poses MD5 models and checks the snapshots that InstantiateDynamicModel returns. Models come as
// md5mesh text through a fake file system, and a SkinEntity supplies the joint matrices. The
// oracle suite sends the same files, joints and bind frames through a Python reader and compares
// the results on several skinning paths; the other tests take one rule at a time. The fixture
// swaps engine globals for fakes and restores them, while cvars are held by scoped objects. A
// snapshot passed in again belongs to the model unless the call throws, so callers go on with the
// returned pointer.
class SkinCvar {
public:
	// The old value is copied into a string of its own before the new one is set.
	SkinCvar(kaCVar &cvar, const char *value) : var(cvar), saved(cvar.GetString()) { var.SetString(value); }
	// Objects in nested scopes end in reverse order, so two of them on one cvar still restore the
	// first value.
	~SkinCvar() { var.SetString(saved.c_str()); }

private:
	kaCVar &var;
	std::string saved;
};

// A cached snapshot that reports its deletion.
class WatchedSnapshot : public kaRenderModelStatic {
public:
	// Takes the name the model gives its own snapshots, so it can be handed in as one from an
	// earlier frame. The flag must outlive the snapshot, because the destructor writes through the
	// pointer.
	explicit WatchedSnapshot(bool *deletedFlag) : deleted(deletedFlag) { InitEmpty("_MD5_Snapshot_"); }
	~WatchedSnapshot() override { *deleted = true; }
	bool *deleted;
};

// A skin that draws nothing in place of every material.
class NothingSkin : public kaDeclSkin {
public:
	// A null result makes the model drop the surface, unlike a skin that swaps in another
	// material.
	const kaMaterial *RemapShaderBySkin(const kaMaterial *) const override { return nullptr; }
};

// An entity in its rest pose with joints of its own. parms.jointMats points into the joints
// vector, so code that replaces or resizes the vector must set the pointer again, and a copied
// SkinEntity would still point at the joints of the first.
struct SkinEntity {
	renderEntity_s parms;
	std::vector<kaJointMat> joints;

	explicit SkinEntity(int numJoints) {
		// Zero is the neutral value for the fields the tests vary later: no suppressed surfaces,
		// no skin, no level-of-detail override, and a skinScale that counts as unscaled.
		std::memset(static_cast<void *>(&parms), 0, sizeof(parms));
		parms.axis = mat3_identity;
		parms.origin.Zero();
		parms.callbackBounds = kaBounds(kaVec3(-8.0f, -8.0f, -8.0f), kaVec3(8.0f, 8.0f, 8.0f));
		joints.resize(size_t(numJoints));
		for (kaJointMat &m : joints) {
			std::memset(m.mat, 0, sizeof(m.mat));
			// With the rest zeroed, ones on the diagonal make an identity rotation; column 3 holds
			// the translation and stays zero.
			m(0, 0) = m(1, 1) = m(2, 2) = 1.0f;
		}
		parms.jointMats = joints.empty() ? nullptr : joints.data();
		parms.jointCount = numJoints;
	}
	// A random rotation and translation for every joint.
	void Randomize(std::mt19937 &rng) {
		std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
		for (kaJointMat &m : joints) {
			float q[4];
			float len = 0.0f;
			// len is the squared length here. Quaternions shorter than 0.1 are drawn again, so the
			// division below never has a tiny divisor.
			do {
				len = 0.0f;
				for (float &c : q) {
					c = unit(rng);
					len += c * c;
				}
			} while (len < 0.01f);
			len = std::sqrt(len);
			const float x = q[0] / len, y = q[1] / len, z = q[2] / len, w = q[3] / len;
			const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
			                       {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
			                       {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
			for (int row = 0; row < 3; row++) {
				for (int col = 0; col < 3; col++) {
					m(row, col) = r[row][col];
				}
				// Moves the joint by up to 20 units along each axis, far enough for a wrongly
				// weighted vertex to miss the tolerance.
				m(row, 3) = 20.0f * unit(rng);
			}
		}
	}
};

std::string SkinFixturePath(const char *name) {
	return std::string(velmorTest::sourceDir) + "/tests/fixtures/models/" + name;
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: 50 may be off by 0.005,
// but 0.001 still by 0.0001. A NaN fails, since its comparison is false.
bool SkinNear(float got, double want, double tolerance = 1e-4) {
	return std::fabs(double(got) - want) <= tolerance * std::max(1.0, std::fabs(want));
}

class ModelMD5SkinTest : public LibTest {
protected:
	// Replaces the globals the model code reaches for. The saved pointers are put back in
	// TearDown, so a global swapped here needs its counterpart there.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		// An empty hook table keeps hooks set elsewhere out of the geometry calls.
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &decls.Material("_default");
		savedDecls = declManager;
		declManager = &decls;
		savedFiles = fileSystem;
		fileSystem = &files;
		savedLibFiles = kaLib::fileSystem;
		kaLib::fileSystem = &files;
		savedSession = session;
		session = &nullSession;
		nullSession.gameRenderWorld = nullptr;
		// Tests compare some counters with absolute values such as 1 or 0, so they have to start
		// from zero.
		std::memset(tr.frameCounters, 0, sizeof(tr.frameCounters));
		savedFrameTime = tr.frameTime;
		RB_ClearDebugLines(0);
		RB_ClearDebugText(0);
	}
	void TearDown() override {
		// The added stages are freed here because decls, which holds the materials, is destroyed
		// with the fixture after TearDown.
		for (kaMaterial *m : built) {
			m->FreeData();
		}
		RB_ClearDebugLines(0);
		RB_ClearDebugText(0);
		tr.frameTime = savedFrameTime;
		session = savedSession;
		kaLib::fileSystem = savedLibFiles;
		fileSystem = savedFiles;
		declManager = savedDecls;
		tr.defaultMaterial = savedDefault;
	}

	// Goes through InitFromFile, so the parser and the mesh setup run as they do for a model on
	// disk. The check is an EXPECT because a gtest ASSERT cannot be used in a function that
	// returns a value.
	std::unique_ptr<kaRenderModelMD5> Load(const std::string &text, const char *fileName = "models/test.md5mesh") {
		files.AddFile(fileName, text, 1234);
		std::unique_ptr<kaRenderModelMD5> model(new kaRenderModelMD5);
		model->InitFromFile(fileName);
		EXPECT_FALSE(model->IsDefaultModel()) << fileName;
		return model;
	}
	// A material that draws, so skins and custom materials apply to it.
	kaMaterial &Drawn(const char *materialName) {
		kaMaterial &m = decls.Material(materialName);
		// A name asked for twice gets one stage and one entry in the list, so TearDown frees it
		// once.
		if (m.GetNumStages() == 0) {
			MaterialBuilder(m).AddStage();
			built.push_back(&m);
		}
		return m;
	}

	// The cvars are registered into a console of this test's own, so none outlives it.
	ScopedConsoleSystems console;
	NamedMaterialDecls decls;
	std::vector<kaMaterial *> built; // stages of their own, freed after the test
	FakeFileSystem files;
	NullSession nullSession;
	const kaMaterial *savedDefault = nullptr;
	kaDeclManager *savedDecls = nullptr;
	kaFileSystem *savedFiles = nullptr;
	kaFileSystem *savedLibFiles = nullptr;
	kaSession *savedSession = nullptr;
	float savedFrameTime = 0.0f;
};

// Two joints (a root and a child), one mesh per shader given; mesh i's vertex 1 has the weights
// 0.2 (joint 0), 0.5 (joint 1), 0.3 (joint 0) in file order.
std::string SmallModel(const std::vector<std::string> &shaders) {
	// The child sits 10 units above the root and is turned 90 degrees about z. Its weights carry a
	// z of -10, which cancels that height, so all three vertices lie at z 0 in the bind pose.
	// Weight 0 belongs to vertex 0, weights 1 to 3 to vertex 1 and weight 4 to vertex 2.
	std::ostringstream out;
	out << "MD5Version 10\ncommandline \"\"\nnumJoints 2\nnumMeshes " << shaders.size() << "\n";
	out << "joints {\n\t\"root\" -1 ( 0 0 0 ) ( 0 0 0 )\n\t\"child\" 0 ( 0 0 10 ) ( 0 0 0.7071068 )\n}\n";
	for (const std::string &shader : shaders) {
		out << "mesh {\n\tshader \"" << shader << "\"\n\tnumverts 3\n";
		out << "\tvert 0 ( 0 0 ) 0 1\n\tvert 1 ( 1 0 ) 1 3\n\tvert 2 ( 0 1 ) 4 1\n";
		out << "\tnumtris 1\n\ttri 0 0 1 2\n\tnumweights 5\n";
		out << "\tweight 0 0 1 ( 0 0 0 )\n";
		out << "\tweight 1 0 0.2 ( 4 0 0 )\n\tweight 2 1 0.5 ( 4 0 -10 )\n\tweight 3 0 0.3 ( 4 0 0 )\n";
		out << "\tweight 4 1 1 ( 0 4 -10 )\n}\n";
	}
	return out.str();
}

// ---- Skinning against the oracle ----

// Every random file, posed with random joints: positions from the joint-relative weights ("v"),
// bind frames posed by the skin matrices ("f"), and the same with each vertex's heaviest joint
// alone ("q", what the fast tangent kernel approximates with).
const char *const SKIN_ORACLE = R"PY(
import sys
sys.path.insert(0, sys.argv[1])
import md5_reader as m
folder, count = sys.argv[2], int(sys.argv[3])
for i in range(count):
    base = "%s/%03d" % (folder, i)
    model = m.load(base + ".md5mesh")
    joints = m.read_joints(base + ".joints")
    for mi, mesh in enumerate(model.meshes):
        for p in m.skin_positions(mesh, joints):
            print("v %d %d %s" % (i, mi, " ".join(m.g(c) for c in p)))
    fast = m.load(base + ".md5mesh")
    for mesh in fast.meshes:
        mesh.stored = [[(g[0][0], 1.0, g[0][2])] for g in mesh.stored]
    with open(base + ".frames") as f:
        for line in f:
            vals = line.split()
            mi, source = int(vals[0]), int(vals[1])
            frame = [float(v) for v in vals[2:14]]
            for tag, mdl in (("f", model), ("q", fast)):
                posed = m.skin_frame(mdl, mdl.meshes[mi], source, frame, joints)
                print("%s %d %d %s" % (tag, i, mi, " ".join(m.g(c) for vec in posed for c in vec)))
)PY";

// Passed to both the generating batch and the oracle script, so the two cover the same files.
const int ORACLE_FILES = 24;

// What the reader answered for one file, next to the joints it was posed with. The outer vectors
// are sized by mesh before the answers are parsed; the vertices are then appended in the order the
// script prints them.
struct OracleFile {
	std::string text;
	std::vector<std::vector<std::vector<double>>> positions; // mesh, source vertex, xyz
	std::vector<std::vector<std::vector<double>>> frames;    // mesh, output vertex, 12 values
	std::vector<std::vector<std::vector<double>>> fastFrames;
	std::vector<kaJointMat> joints;
};

class ModelMD5SkinOracleTest : public ModelMD5SkinTest {
protected:
	// Hides the base class's version, which therefore has to be called by name. The files are
	// generated once for the suite, and the tests read them from the shared directory.
	static void SetUpTestSuite() {
		LibTest::SetUpTestSuite();
		dir = new ScopedTempDir("md5-skin");
		const CommandResult batch =
		    RunPythonFile(SkinFixturePath("md5_reader.py"), {"batch", dir->Path(), std::to_string(ORACLE_FILES), "113"});
		ASSERT_EQ(batch.status, 0);
	}
	static void TearDownTestSuite() {
		delete dir;
		dir = nullptr;
	}
	static std::string Path(int i, const char *extension) {
		return OracleBatchFile(*dir, i, extension);
	}

	// Loads every file, poses it with random joints of its own and asks the oracle once for all.
	void Prepare() {
		// Works in three steps: pose each file and write its joints and bind frames to disk, run
		// the script over them all, then sort the printed lines back into the records. The record
		// array must be complete first, because the parser indexes into it by file number.
		oracle.assign(ORACLE_FILES, OracleFile());
		// The fixed seed makes the poses repeatable, and one generator running through the loop
		// gives the files different ones.
		std::mt19937 rng(20113);
		for (int i = 0; i < ORACLE_FILES; i++) {
			OracleFile &file = oracle[size_t(i)];
			file.text = ReadFileBytes(Path(i, "md5mesh"));
			std::unique_ptr<kaRenderModelMD5> model = Load(file.text);
			SkinEntity ent(model->NumJoints());
			ent.Randomize(rng);
			file.joints = ent.joints;
			std::ofstream joints(Path(i, "joints"));
			// Nine significant digits bring a float back exactly; the default of six would have
			// the script pose with slightly different joints.
			joints.precision(9);
			for (const kaJointMat &m : ent.joints) {
				for (float f : m.mat) {
					joints << f << " ";
				}
				joints << "\n";
			}
			std::ofstream frames(Path(i, "frames"));
			frames.precision(9);
			file.positions.resize(size_t(model->meshes.Num()));
			file.frames.resize(size_t(model->meshes.Num()));
			file.fastFrames.resize(size_t(model->meshes.Num()));
			for (int mi = 0; mi < model->meshes.Num(); mi++) {
				const kaMD5Mesh &mesh = model->meshes[mi];
				const deformInfo_s *info = mesh.deformInfo;
				ASSERT_NE(info, nullptr);
				for (int v = 0; v < info->numOutputVerts; v++) {
					// Output vertices past the source count are copies made for mirrored
					// texturing. With 10 source vertices, output vertex 12 is a copy of source
					// mirroredVerts[2].
					const int source = v < info->numSourceVerts ? v : info->mirroredVerts[v - info->numSourceVerts];
					frames << mi << " " << source;
					// A bind frame is four vectors per output vertex: position, normal and two
					// tangents. Writing x, y and z of each gives the 12 numbers the script takes
					// after the mesh and the source index.
					for (int k = 0; k < 4; k++) {
						const kaVec4 &f = mesh.bindFrames[4 * v + k];
						frames << " " << f.x << " " << f.y << " " << f.z;
					}
					frames << "\n";
				}
			}
		}
		// The joint and frame streams were closed at the end of their loop pass, so the script
		// finds complete files.
		const CommandResult run =
		    RunPython(SKIN_ORACLE, {std::string(velmorTest::sourceDir) + "/tests/fixtures/models", dir->Path(),
		                            std::to_string(ORACLE_FILES)});
		ASSERT_EQ(run.status, 0);
		std::istringstream in(run.out);
		std::string tag;
		int file = 0, mesh = 0;
		// A line such as "v 3 0 x y z" gives file 3, mesh 0 and one position; the "f" and "q"
		// lines carry 12 values instead. Reading just 3 for those would put the stream out of step
		// for the rest of the output.
		while (in >> tag >> file >> mesh) {
			std::vector<double> values(tag == "v" ? 3 : 12);
			for (double &x : values) {
				in >> x;
			}
			OracleFile &f = oracle[size_t(file)];
			(tag == "v" ? f.positions : tag == "f" ? f.frames : f.fastFrames)[size_t(mesh)].push_back(values);
		}
	}

	// Static because the suite set-up fills it before a test object exists; the oracle records
	// below are rebuilt by a test that calls Prepare.
	static ScopedTempDir *dir;
	std::vector<OracleFile> oracle;
};

ScopedTempDir *ModelMD5SkinOracleTest::dir = nullptr;

// Names the path a case is expected to take. The cvars and the scale do the choosing, except for
// PATH_VERTS, which the test forces by taking the mesh's joint weights away.
enum skinPath_t { PATH_VERTS, PATH_VERTS_NEW, PATH_TANGENTS, PATH_FAST_TANGENTS, PATH_SKIN_SCALE, PATH_GPU };

// One configuration: cvar values as strings, plus the entity's scale, where 0 means none. The last
// member has a default, so rows that do not derive bitangents leave it out.
struct SkinCase {
	const char *name;
	skinPath_t path;
	const char *useNewSkinning;
	const char *fastSkinning;
	const char *gpuSkinning;
	float skinScale;
	const char *deriveBiTangents = "0";
};

TEST_F(ModelMD5SkinOracleTest, EveryPathPosesAsTheReader) {
	Prepare();
	// A failed ASSERT in Prepare returns from Prepare alone, so the test has to ask before it uses
	// half-filled records.
	ASSERT_FALSE(HasFailure());
	const SkinCase cases[] = {
	    {"TransformVerts without joint weights", PATH_VERTS, "0", "0", "0", 0.0f},
	    {"TransformVertsNew", PATH_VERTS_NEW, "0", "0", "0", 0.0f},
	    {"tangents", PATH_TANGENTS, "1", "0", "0", 0.0f},
	    {"tangents, bitangents derived", PATH_TANGENTS, "1", "0", "0", 0.0f, "1"},
	    {"fast tangents", PATH_FAST_TANGENTS, "1", "1", "0", 0.0f},
	    {"skin scale with skin matrices about", PATH_SKIN_SCALE, "1", "0", "0", 1.5f},
	    {"skin scale, classic skinning", PATH_SKIN_SCALE, "0", "0", "0", 0.75f},
	    {"GPU contract", PATH_GPU, "1", "0", "1", 0.0f},
	};
	// With deferred tangents on, the paths that pose positions alone leave tangentsDerived false,
	// which the check further down relies on.
	SkinCvar deferred(r_useDeferredTangents, "1");
	// The generic processor and the one the engine runs with.
	for (const bool generic : {true, false}) {
	// The kernels are swapped behind SIMDProcessor, so the same cases and tolerances apply to both
	// implementations.
	kaSIMD::InitProcessor("renderer_tests", generic);
	for (const SkinCase &c : cases) {
		SkinCvar derive(r_deriveBiTangents, c.deriveBiTangents);
		SkinCvar newSkinning(r_useNewSkinning, c.useNewSkinning);
		SkinCvar fast(r_useFastSkinning, c.fastSkinning);
		SkinCvar gpu(r_gpuSkinning, c.gpuSkinning);
		int gpuContracts = 0;
		for (int i = 0; i < ORACLE_FILES; i++) {
			SCOPED_TRACE(std::string(c.name) + " " + SIMDProcessor->GetName() + " " + Path(i, "md5mesh"));
			const OracleFile &file = oracle[size_t(i)];
			std::unique_ptr<kaRenderModelMD5> model = Load(file.text);
			if (c.path == PATH_VERTS) {
				for (int mi = 0; mi < model->meshes.Num(); mi++) {
					kaMD5Mesh &mesh = model->meshes[mi];
					// Without these tables the model has to fall back to TransformVerts. The
					// pointers are cleared after the free so that nothing reads them or frees them
					// again; the model is loaded afresh for each case, so the change does not
					// spread.
					Mem_Free16(mesh.jointWeights);
					Mem_Free16(mesh.baseVectors);
					mesh.jointWeights = nullptr;
					mesh.baseVectors = nullptr;
				}
			}
			SkinEntity ent(model->NumJoints());
			ent.joints = file.joints;
			// Points at the storage again, because assigning the vector may have moved it.
			ent.parms.jointMats = ent.joints.data();
			ent.parms.skinScale = c.skinScale;
			kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr);
			ASSERT_NE(instance, nullptr);
			ASSERT_EQ(instance->NumSurfaces(), model->meshes.Num());
			// Every skinned surface is marked as holding this frame's positions.
			for (int mi = 0; mi < model->meshes.Num(); mi++) {
				EXPECT_EQ(instance->Surface(mi)->geometry->positionsDrawnFrame, tr.frameCount) << mi;
			}
			// Has to mirror the model's rule that a scale of zero means unscaled; multiplying by
			// it would ask for every vertex at the origin.
			const double scale = c.skinScale != 0.0f ? c.skinScale : 1.0;
			for (int mi = 0; mi < model->meshes.Num(); mi++) {
				const kaMD5Mesh &mesh = model->meshes[mi];
				const srfTriangles_s *tri = instance->Surface(mi)->geometry;
				ASSERT_NE(tri, nullptr);
				const deformInfo_s *info = mesh.deformInfo;
				ASSERT_EQ(tri->numVerts, info->numOutputVerts);
				// A mesh the contract refuses is skinned on the tangent path instead.
				const bool gpuAttached = c.path == PATH_GPU && mesh.gpuSkinningFallback == GPU_SKINNING_FALLBACK_NONE;
				const bool tangentPath = c.path == PATH_TANGENTS || c.path == PATH_FAST_TANGENTS ||
				                         (c.path == PATH_GPU && !gpuAttached);
				EXPECT_EQ(tri->tangentsDerived, tangentPath);
				// The surface borrows the index array of the mesh, so the snapshot is deleted
				// before the model that owns it goes.
				EXPECT_EQ(tri->indexes, info->indexes);
				int bad = 0;
				// Stops after three bad vertices in a mesh, since one wrong kernel would otherwise
				// print thousands of lines.
				for (int v = 0; v < tri->numVerts && bad < 3; v++) {
					const int source = v < info->numSourceVerts ? v : info->mirroredVerts[v - info->numSourceVerts];
					const kaDrawVert &dv = tri->verts[v];
					EXPECT_EQ(dv.st, mesh.texCoords[source]) << "vertex " << v;
					// The fast kernel uses each vertex's heaviest joint alone, so it is held to
					// the frames made by that same approximation.
					const std::vector<double> &frame = c.path == PATH_FAST_TANGENTS
					                                       ? file.fastFrames[size_t(mi)][size_t(v)]
					                                       : file.frames[size_t(mi)][size_t(v)];
					// The tangent paths pose the bind frame by blended skin matrices, which only
					// approximates the weighted joint-relative positions.
					std::vector<double> want(file.positions[size_t(mi)][size_t(source)]);
					// The oracle has one position per source vertex but one frame per output
					// vertex, hence the two different indexes.
					if (tangentPath) {
						want.assign(frame.begin(), frame.begin() + 3);
					}
					// The order matches the oracle's 12 values: position, normal, first tangent,
					// second tangent.
					const float got[12] = {dv.xyz.x,         dv.xyz.y,         dv.xyz.z,         dv.normal.x,
					                       dv.normal.y,      dv.normal.z,      dv.tangents[0].x, dv.tangents[0].y,
					                       dv.tangents[0].z, dv.tangents[1].x, dv.tangents[1].y, dv.tangents[1].z};
					bool ok = true;
					for (int k = 0; k < 3; k++) {
						// The scale applies to the positions; the directions below are compared
						// unscaled.
						ok = ok && SkinNear(got[k], scale * want[size_t(k)]);
					}
					const bool derived = tangentPath && c.deriveBiTangents[0] == '1';
					// Values 3 to 8 are the normal and the first tangent. Derived bitangents leave
					// 9 to 11 out of this loop, because a cross product need not equal the blended
					// second tangent.
					for (int k = 3; tangentPath && k < (derived ? 9 : 12); k++) {
						ok = ok && SkinNear(got[k], frame[size_t(k)]);
					}
					if (derived) {
						// normal x first tangent, turned to the side of the skinned second tangent.
						kaVec3 b = dv.normal.Cross(dv.tangents[0]);
						const kaVec3 skinned{float(frame[9]), float(frame[10]), float(frame[11])};
						// The product of two vectors is their dot product. A negative one means
						// that the texture is mirrored here, so the cross product points the wrong
						// way.
						if (b * skinned < 0.0f) {
							b = -b;
						}
						ok = ok && dv.tangents[1].Compare(b, 1e-4f);
					}
					if (!ok) {
						bad++;
						ADD_FAILURE() << "mesh " << mi << " vertex " << v << " (source " << source << "): " << got[0]
						              << " " << got[1] << " " << got[2] << " want " << scale * want[0] << " "
						              << scale * want[1] << " " << scale * want[2];
					}
				}
				// The bounds are those of the posed vertices; the skinning kernels' bounds start at the
				// model origin.
				kaBounds posed;
				posed.Clear();
				// For vertices with x from 5 to 9, a kernel that starts at the origin reports 0 to
				// 9, while the two paths excluded here report 5 to 9.
				if (c.path != PATH_VERTS && c.path != PATH_SKIN_SCALE) {
					posed.AddPoint(vec3_origin);
				}
				for (int v = 0; v < tri->numVerts; v++) {
					posed.AddPoint(tri->verts[v].xyz);
				}
				for (int k = 0; k < 3; k++) {
					EXPECT_TRUE(SkinNear(tri->bounds[0][k], posed[0][k]) && SkinNear(tri->bounds[1][k], posed[1][k]));
				}
				// A scaled entity is skinned on the CPU, and the surface records why instead of
				// carrying a joint palette.
				if (c.path == PATH_SKIN_SCALE) {
					EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_SKIN_SCALE);
					EXPECT_EQ(tri->gpuJointPalette, nullptr);
				}
				if (gpuAttached) {
					gpuContracts++;
					EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_NONE);
					EXPECT_NE(tri->gpuJointPalette, nullptr);
					// The pointer is the mesh's own array, not a copy, so it is valid as long as
					// the model keeps its meshes.
					EXPECT_EQ(tri->gpuSkinVerts, mesh.gpuSkinningVertices.Ptr());
					EXPECT_EQ(tri->numGpuSkinVerts, tri->numVerts);
					EXPECT_EQ(tri->numGpuJoints, model->NumJoints());
					int highest = -1;
					for (int v = 0; v < mesh.gpuSkinningVertices.Num(); v++) {
						for (int k = 0; k < 4; k++) {
							// Slots with weight zero are passed over, since they do not need their
							// joint. If the weighted joints are 0, 4 and 7, the palette must hold
							// 8 entries.
							if (mesh.gpuSkinningVertices[v].weights[k] != 0.0f) {
								highest = std::max(highest, mesh.gpuSkinningVertices[v].joints[k]);
							}
						}
					}
					EXPECT_EQ(mesh.gpuSkinningPaletteSize, highest + 1);
				}
			}
			delete instance;
		}
		if (c.path == PATH_GPU) {
			// Keeps the case from passing without testing anything: if all meshes fell back, none
			// of the contract checks above would have run.
			EXPECT_GT(gpuContracts, 0) << "no generated mesh could take the GPU path";
		}
	}
	}
	// The loop ends on the other processor, so the generic one is put back for the tests that
	// follow.
	kaSIMD::InitProcessor("renderer_tests", true);
}

// ---- Instantiation ----

TEST_F(ModelMD5SkinTest, AModelWithoutMeshesGivesAnEmptySnapshot) {
	std::unique_ptr<kaRenderModelMD5> model =
	    Load("MD5Version 10 commandline \"\" numJoints 1 numMeshes 0 joints { \"root\" -1 ( 0 0 0 ) ( 0 0 0 ) }");
	SkinEntity ent(1);
	kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr);
	ASSERT_NE(instance, nullptr);
	EXPECT_STREQ(instance->Name(), "_MD5_Snapshot_");
	EXPECT_EQ(instance->NumSurfaces(), 0);
	EXPECT_TRUE(instance->Bounds().IsCleared());
	// The instantiation is counted even though it had no mesh to pose.
	EXPECT_EQ(tr.frameCounters[FC_MD5_MESHES_INSTANTIATED], 1);
	delete instance;
}

TEST_F(ModelMD5SkinTest, TheSuppressMaskHidesOnlyTheFirst32Meshes) {
	std::vector<std::string> shaders;
	// Two meshes more than the mask has bits, so meshes 32 and 33 cannot be hidden.
	for (int i = 0; i < 34; i++) {
		shaders.push_back("models/test/part" + std::to_string(i));
	}
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel(shaders));
	ASSERT_EQ(model->meshes.Num(), 34);
	SkinEntity ent(2);
	// Minus one sets all 32 bits.
	ent.parms.hiddenSurfaceMask = -1;
	kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr);
	ASSERT_NE(instance, nullptr);
	ASSERT_EQ(instance->NumSurfaces(), 2);
	EXPECT_EQ(instance->Surface(0)->id, 32);
	EXPECT_EQ(instance->Surface(1)->id, 33);
	// surfaceNum is the mesh's position in the latest snapshot, or -1 if it has no surface there.
	// The surface id stays the mesh's index, so the two differ once a mesh is hidden.
	EXPECT_EQ(model->meshes[5].surfaceNum, -1);
	EXPECT_EQ(model->meshes[33].surfaceNum, 1);

	// Unhidden again, the kept snapshot gets the others back after the two it has.
	ent.parms.hiddenSurfaceMask = 1 << 3;
	// Hiding mesh 3 leaves 33 surfaces. Meshes 32 and 33 keep positions 0 and 1, so mesh 0 is
	// added at position 2; code must look surfaces up by id or surfaceNum and not assume mesh
	// order.
	instance = model->InstantiateDynamicModel(&ent.parms, nullptr, instance);
	ASSERT_NE(instance, nullptr);
	EXPECT_EQ(instance->NumSurfaces(), 33);
	EXPECT_EQ(model->meshes[3].surfaceNum, -1);
	EXPECT_EQ(model->meshes[32].surfaceNum, 0);
	EXPECT_EQ(model->meshes[0].surfaceNum, 2);
	delete instance;
}

TEST_F(ModelMD5SkinTest, NearestJointAnswersTheHeaviestWeight) {
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/a", "models/test/b"}));
	const kaMD5Mesh &mesh = model->meshes[0];
	// The columns are a surface id, three vertex numbers and the expected joint. Vertex 0 hangs on
	// joint 0, vertices 1 and 2 mainly on joint 1. Id 1001 is the back side of mesh 1. A missing
	// mesh, or three vertices that do not exist, answers joint 0.
	struct Row {
		int surface, a, b, c, joint;
	} rows[] = {
	    {0, 1, 0, 0, 1},     // 0.2, 0.5, 0.3: the 0.5 weight's joint
	    {0, 0, 1, 1, 0},     // the first vertex that exists decides
	    {0, -1, 7, 2, 1},    // a and b name no vertex
	    {0, -1, 3, 99, 0},   // none does
	    {1001, 2, 0, 0, 1},  // a back side answers for its front
	    {2, 1, 1, 1, 0},     // no such mesh
	    {-1, 1, 1, 1, 0},
	};
	for (const Row &r : rows) {
		EXPECT_EQ(model->NearestJoint(r.surface, r.a, r.b, r.c), r.joint)
		    << r.surface << " " << r.a << " " << r.b << " " << r.c;
	}
	EXPECT_EQ(mesh.NearestJoint(1, -1, -1), 1);
}

TEST_F(ModelMD5SkinTest, ShowSkeleton2GivesAnEmptySnapshotEveryFrame) {
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/a"}));
	SkinEntity ent(2);
	kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr);
	ASSERT_EQ(instance->NumSurfaces(), 1);
	SkinCvar skel(r_showSkel, "2");
	// The first pass gives up a snapshot that has a surface, the second one that is already empty;
	// both must come back empty and not null.
	for (int frame = 0; frame < 2; frame++) {
		instance = model->InstantiateDynamicModel(&ent.parms, nullptr, instance);
		ASSERT_NE(instance, nullptr);
		EXPECT_EQ(instance->NumSurfaces(), 0);
		EXPECT_STREQ(instance->Name(), "_MD5_Snapshot_");
	}
	delete instance;
}

TEST_F(ModelMD5SkinTest, BackSidesAreNegatedAndWoundTheOtherWay) {
	// The flag is read from the material at each instantiation, not just at load, as the last step
	// of this test shows by clearing it.
	decls.Material("models/test/cloth").shouldCreateBackSides = true;
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/solid", "models/test/cloth"}));
	SkinEntity ent(2);
	kaRenderModel *instance = nullptr;
	// The first pass creates the back side and the second updates the kept one, and the same rules
	// have to hold for both.
	for (int frame = 0; frame < 2; frame++) {
		instance = model->InstantiateDynamicModel(&ent.parms, nullptr, instance);
		ASSERT_NE(instance, nullptr);
		ASSERT_EQ(instance->NumSurfaces(), 3);
		const modelSurface_s *front = instance->Surface(1);
		const modelSurface_s *back = instance->Surface(2);
		EXPECT_EQ(front->id, 1);
		// A back side's id is its front's plus 1000, which keeps it distinct from the mesh ids.
		EXPECT_EQ(back->id, 1001);
		EXPECT_EQ(back->shader, model->meshes[1].shader);
		const srfTriangles_s *f = front->geometry;
		const srfTriangles_s *b = back->geometry;
		ASSERT_EQ(b->numVerts, f->numVerts);
		ASSERT_EQ(b->numIndexes, f->numIndexes);
		EXPECT_FALSE(b->deformedCopy);
		// The back side needs indexes of its own because its winding differs: triangle 0 1 2
		// becomes 1 0 2.
		EXPECT_NE(b->indexes, f->indexes);
		// The negated normals are written on the CPU from the front's vertices, so the back side
		// is marked as unsupported for GPU skinning.
		EXPECT_EQ(b->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_UNSUPPORTED_PASS);
		for (int v = 0; v < f->numVerts; v++) {
			EXPECT_EQ(b->verts[v].xyz, f->verts[v].xyz);
			EXPECT_EQ(b->verts[v].normal, -f->verts[v].normal);
		}
		for (int j = 0; j < f->numIndexes; j += 3) {
			EXPECT_EQ(b->indexes[j], f->indexes[j + 1]);
			EXPECT_EQ(b->indexes[j + 1], f->indexes[j]);
			EXPECT_EQ(b->indexes[j + 2], f->indexes[j + 2]);
		}
	}
	// Without the flag the back side goes.
	decls.Material("models/test/cloth").shouldCreateBackSides = false;
	instance = model->InstantiateDynamicModel(&ent.parms, nullptr, instance);
	EXPECT_EQ(instance->NumSurfaces(), 2);
	delete instance;
}

TEST_F(ModelMD5SkinTest, JointsMissingOrMiscountedDeleteTheSnapshot) {
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/a"}));
	// The first row has the right count but no matrices, the second has matrices for 3 joints
	// against the model's 2, so each row sets off one check alone.
	struct Row {
		int entityJoints;
		bool nullJoints;
		const char *message;
	} rows[] = {
	    {2, true, "kaRenderModelMD5::InstantiateDynamicModel: NULL joints on renderEntity for 'models/test.md5mesh'\n"},
	    {3, false,
	     "kaRenderModelMD5::InstantiateDynamicModel: renderEntity has different number of joints than model for "
	     "'models/test.md5mesh'\n"},
	};
	for (const Row &r : rows) {
		SkinEntity ent(r.entityJoints);
		if (r.nullJoints) {
			ent.parms.jointMats = nullptr;
		}
		bool deleted = false;
		Common().prints.clear();
		// The model takes over the snapshot and deletes it on both errors. The null result tells
		// the caller that its old pointer is gone too.
		kaRenderModel *result = model->InstantiateDynamicModel(&ent.parms, nullptr, new WatchedSnapshot(&deleted));
		EXPECT_EQ(result, nullptr) << r.message;
		EXPECT_TRUE(deleted) << r.message;
		EXPECT_EQ(Common().Output(), r.message);
	}
	// Both errors return before the instantiation is counted.
	EXPECT_EQ(tr.frameCounters[FC_MD5_MESHES_INSTANTIATED], 0);
}

TEST_F(ModelMD5SkinTest, APurgedModelLoadsAgainBeforeItPoses) {
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/a"}));
	Common().developer = true;
	// The purge leaves the file in the fake file system, so the next instantiation can load it
	// again.
	model->PurgeModel();
	SkinEntity ent(2);
	kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr);
	ASSERT_NE(instance, nullptr);
	EXPECT_EQ(instance->NumSurfaces(), 1);
	EXPECT_TRUE(Common().Warned("model models/test.md5mesh instantiated while purged")) << Common().WarningLines();
	delete instance;

	// A reload that fails raises its error with the caller's snapshot still the caller's.
	model->PurgeModel();
	// Replaces the file's text with a version the loader rejects, so the coming reload must raise.
	files.AddFile("models/test.md5mesh", "MD5Version 11", 1235);
	// With caching off the model normally deletes the snapshot it is handed. That the snapshot
	// survives shows that the reload, and its error, come before the model takes it over.
	SkinCvar uncached(r_useCachedDynamicModels, "0");
	bool deleted = false;
	WatchedSnapshot *cached = new WatchedSnapshot(&deleted);
	EXPECT_THROW(model->InstantiateDynamicModel(&ent.parms, nullptr, cached), kaException);
	EXPECT_FALSE(deleted);
	// After the throw, ownership has not moved, so the test frees it.
	delete cached;
}

TEST_F(ModelMD5SkinTest, ASkinThatRemovesTheMaterialDeletesBothSides) {
	// Needs a stage, because a skin is not applied to a material that draws nothing.
	Drawn("models/test/cloth").shouldCreateBackSides = true;
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/cloth"}));
	SkinEntity ent(2);
	kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr);
	ASSERT_EQ(instance->NumSurfaces(), 2);
	NothingSkin skin;
	ent.parms.skin = &skin;
	// The kept snapshot had a front and a back. Both must go, or the old pose would stay visible
	// under a skin that hides the material.
	instance = model->InstantiateDynamicModel(&ent.parms, nullptr, instance);
	ASSERT_NE(instance, nullptr);
	EXPECT_EQ(instance->NumSurfaces(), 0);
	EXPECT_EQ(model->meshes[0].surfaceNum, -1);
	delete instance;
}

TEST_F(ModelMD5SkinTest, TheCollisionInstanceKeepsOnlyCollisionMeshes) {
	// The flag is what the collision instance selects by; the solid mesh lacks it and is left out.
	decls.Material("models/test/clip").surfaceFlags = 0x40;
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/solid", "models/test/clip"}));
	SkinEntity ent(2);
	kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr, INSTANTIATE_COLLISION_SURFACES);
	ASSERT_NE(instance, nullptr);
	ASSERT_EQ(instance->NumSurfaces(), 1);
	// The id is still the mesh's index, 1, although this is the snapshot's first surface.
	EXPECT_EQ(instance->Surface(0)->id, 1);
	EXPECT_EQ(instance->Surface(0)->geometry->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_UNSUPPORTED_PASS);
	EXPECT_FALSE(instance->Bounds().IsCleared());
	delete instance;
}

// The animation detail: frames of a distant, small entity are skipped until the time they waited
// passes r_lod_animations_wait; a skipped frame still brackets its kept positions.
TEST_F(ModelMD5SkinTest, TheAnimationDetailSkipsSmallDistantSurfaces) {
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/a"}));
	SkinEntity ent(2);
	viewEntity_s viewEnt;
	viewEnt.eyeDistanceSq = 1e6f;
	viewEnt.screenCoverage = 0.001f;
	model->SetViewEntity(&viewEnt);
	tr.frameTime = 0.1f;
	// Distances are squared: 1e6 is 1000 units, beyond the 500 set, and 400 is 20 units. In the
	// second row frame 0 has nothing to keep and is skinned. Frames 1 to 3 are skipped and bring
	// the wait to 0.3, so frame 4 is skinned and frame 5 waits again. A zero distance, an override
	// or a coverage of 0.5 against 0.01 turns skipping off.
	struct Row {
		const char *distance;
		float distanceSq;
		int lodOverride;
		float coverage;
		const char *updates; // per frame, 1 when skinned
	} rows[] = {
	    {"0", 1e6f, 0, 0.001f, "111111"},
	    {"500", 1e6f, 0, 0.001f, "100010"}, // waits 0.1, 0.2, 0.3 > 0.25: skinned, then again
	    {"500", 1e6f, 1, 0.001f, "111111"},
	    {"500", 1e6f, 0, 0.5f, "111111"},
	    {"500", 400.0f, 0, 0.001f, "111111"}, // nearer than the distance
	};
	for (const Row &r : rows) {
		SkinCvar distance(r_lod_animations_distance, r.distance);
		SkinCvar wait(r_lod_animations_wait, "0.25");
		SkinCvar coverage(r_lod_animations_coverage, "0.01");
		ent.parms.lodOverride = r.lodOverride;
		viewEnt.screenCoverage = r.coverage;
		viewEnt.eyeDistanceSq = r.distanceSq;
		// The timer belongs to the mesh, which the rows share, so a leftover wait would shift the
		// next row's pattern.
		model->meshes[0].lodTimer = 0.0f;
		kaRenderModel *instance = nullptr;
		std::string updates;
		const int savedFrameCount = tr.frameCount;
		for (int frame = 0; frame < 6; frame++) {
			tr.frameCount = savedFrameCount + frame;
			// The counter keeps growing through the test, so the difference across one call tells
			// whether that call skinned.
			const int before = tr.frameCounters[FC_DEFORMED_SURFACES];
			instance = model->InstantiateDynamicModel(&ent.parms, nullptr, instance);
			ASSERT_NE(instance, nullptr);
			updates += tr.frameCounters[FC_DEFORMED_SURFACES] > before ? '1' : '0';
			// Rewritten or kept, the positions are marked as this frame's.
			const srfTriangles_s *tri = instance->Surface(0)->geometry;
			ASSERT_NE(tri, nullptr);
			EXPECT_EQ(tri->positionsDrawnFrame, tr.frameCount);
		}
		tr.frameCount = savedFrameCount;
		EXPECT_EQ(updates, r.updates) << r.distance << " override " << r.lodOverride << " coverage " << r.coverage;
		delete instance;
	}
	// The model was declared before viewEnt and so outlives it; clearing the pointer keeps it from
	// dangling.
	model->SetViewEntity(nullptr);
}

// What a skipped surface waits by: the seconds between two frames' shader times, none on the first
// frame or when the clock goes back.
TEST_F(ModelMD5SkinTest, TheFrameTimeIsTheStepBetweenShaderTimes) {
	const float savedShaderTime = tr.frameShaderTime;
	const int savedShaderMsec = tr.frameShaderTimeMsec;
	// Zero stands for no earlier frame, which is why the first step of 5000 ms counts as 0
	// seconds.
	tr.frameShaderTimeMsec = 0;
	const struct {
		int msec;
		float frameTime;
	} frames[] = {{5000, 0.0f}, {5250, 0.25f}, {5266, 0.016f}, {4000, 0.0f}, {4100, 0.1f}};
	for (const auto &f : frames) {
		tr.SetFrameShaderTime(f.msec);
		EXPECT_NEAR(tr.frameTime, f.frameTime, 1e-6f) << f.msec;
	}
	tr.frameShaderTime = savedShaderTime;
	tr.frameShaderTimeMsec = savedShaderMsec;
}

TEST_F(ModelMD5SkinTest, KeptGeometryIsReusedWhileItsCountsMatch) {
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/a"}));
	SkinEntity ent(2);
	kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr);
	const srfTriangles_s *first = instance->Surface(0)->geometry;
	const kaDrawVert *verts = first->verts;
	ent.joints[1](0, 3) = 5.0f;
	instance = model->InstantiateDynamicModel(&ent.parms, nullptr, instance);
	// The same geometry and vertex array come back, rewritten in place. A pointer kept from the
	// last frame therefore shows the new pose, and code that needs the old one must copy it first.
	EXPECT_EQ(instance->Surface(0)->geometry, first);
	EXPECT_EQ(instance->Surface(0)->geometry->verts, verts);
	// Without cached snapshots every instantiation starts a new one.
	SkinCvar cached(r_useCachedDynamicModels, "0");
	bool deleted = false;
	kaRenderModel *fresh = model->InstantiateDynamicModel(&ent.parms, nullptr, new WatchedSnapshot(&deleted));
	// With caching off the handed-in snapshot is not reused, but the model still has to delete it.
	EXPECT_TRUE(deleted);
	EXPECT_EQ(fresh->NumSurfaces(), 1);
	delete fresh;
	delete instance;
}

// Past the small stack bounds: the scaled weights of 5,000 vertices go to the work array, and the
// scratch vertices of the bounds to the heap.
TEST_F(ModelMD5SkinTest, LargeMeshesScaleAndBoundPastTheStackBounds) {
	const int numVerts = 5000;
	std::ostringstream text;
	text << "MD5Version 10 commandline \"\" numJoints 1 numMeshes 1 joints { \"root\" -1 ( 0 0 0 ) ( 0 0 0 ) }\n";
	text << "mesh { shader \"models/test/big\" numverts " << numVerts << "\n";
	for (int v = 0; v < numVerts; v++) {
		text << "vert " << v << " ( 0 0 ) " << v << " 1\n";
	}
	text << "numtris " << numVerts - 2 << "\n";
	// A fan around vertex 0, so all vertices are used by some triangle.
	for (int t = 0; t < numVerts - 2; t++) {
		text << "tri " << t << " 0 " << t + 1 << " " << t + 2 << "\n";
	}
	text << "numweights " << numVerts << "\n";
	// Small whole numbers survive the trip through text exactly. The three periods share no
	// factor, so no two of the 5000 vertices fall on the same point.
	auto offset = [](int v) { return kaVec3(float(v % 101), float((v * 7) % 53), -float(v % 13)); };
	for (int v = 0; v < numVerts; v++) {
		const kaVec3 o = offset(v);
		text << "weight " << v << " 0 1 ( " << o.x << " " << o.y << " " << o.z << " )\n";
	}
	text << "}\n";
	std::unique_ptr<kaRenderModelMD5> model = Load(text.str());
	ASSERT_EQ(model->meshes.Num(), 1);
	ASSERT_EQ(model->meshes[0].NumWeights(), numVerts);
	SkinEntity ent(1);
	const kaVec3 t(1.0f, 2.0f, 3.0f);
	ent.joints[0].SetTranslation(t);
	ent.parms.skinScale = 2.0f;
	kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr);
	ASSERT_NE(instance, nullptr);
	const srfTriangles_s *tri = instance->Surface(0)->geometry;
	// At least, not exactly, because the mesh setup may append copies of source vertices.
	ASSERT_GE(tri->numVerts, numVerts);
	kaBounds expected;
	expected.Clear();
	expected.AddPoint(vec3_origin); // the kernel's bounds start at the origin
	for (int v = 0; v < numVerts; v++) {
		// The scale comes after the joint transform and so scales the translation too: vertex 1
		// has offset (1, 7, -1), moves to (2, 9, 2) and ends at (4, 18, 4).
		ASSERT_TRUE(tri->verts[v].xyz.Compare((offset(v) + t) * 2.0f, 1e-4f)) << v;
		// Collected without the scale, since BoundsFromJoints receives joints and no entity. The
		// box runs from (0, 0, -9) to (101, 54, 3), with the zeros coming from the origin.
		expected.AddPoint(offset(v) + t);
	}
	delete instance;
	kaBounds bounds;
	ASSERT_TRUE(model->BoundsFromJoints(ent.joints.data(), bounds));
	EXPECT_TRUE(bounds[0].Compare(expected[0], 1e-4f) && bounds[1].Compare(expected[1], 1e-4f));
	EXPECT_TRUE(model->meshes[0].CalcBounds(ent.joints.data())[1].Compare(expected[1], 1e-4f));
}

// What the model code attaches is what the contract accepts: the demo figure validates clean, and a
// vertex with a fifth influence keeps the whole mesh on the CPU.
TEST_F(ModelMD5SkinTest, TheAttachedContractValidatesAsTheContractDecides) {
	SkinCvar gpu(r_gpuSkinning, "1");
	SkinCvar newSkinning(r_useNewSkinning, "1");
	const std::string figure = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/models/demo/figure.md5mesh";
	std::string fifth = "MD5Version 10\ncommandline \"\"\nnumJoints 2\nnumMeshes 1\n"
	                    "joints {\n\t\"root\" -1 ( 0 0 0 ) ( 0 0 0 )\n\t\"child\" 0 ( 0 0 10 ) ( 0 0 0.7071068 )\n}\n"
	                    "mesh {\n\tshader \"models/test/a\"\n\tnumverts 3\n"
	                    "\tvert 0 ( 0 0 ) 0 1\n\tvert 1 ( 1 0 ) 1 5\n\tvert 2 ( 0 1 ) 6 1\n"
	                    "\tnumtris 1\n\ttri 0 0 1 2\n\tnumweights 7\n\tweight 0 0 1 ( 0 0 0 )\n";
	// Five weights of 0.2 alternate between the joints, starting with joint 1. That is one more
	// than the four slots of a GPU vertex, so some weight would be left over.
	for (int w = 1; w <= 5; w++) {
		fifth += "\tweight " + std::to_string(w) + " " + std::to_string(w % 2) + " 0.2 ( 4 0 " +
		         std::to_string(-10 * (w % 2)) + " )\n";
	}
	fifth += "\tweight 6 1 1 ( 0 4 -10 )\n}\n";
	const struct {
		const char *name;
		std::string text;
		gpuSkinningFallbackReason_t reason;
	} cases[] = {
	    {"the demo figure", ReadFileBytes(figure), GPU_SKINNING_FALLBACK_NONE},
	    {"a fifth influence", fifth, GPU_SKINNING_FALLBACK_RESIDUAL_WEIGHTS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::unique_ptr<kaRenderModelMD5> model = Load(c.text);
		ASSERT_GT(model->meshes.Num(), 0);
		SkinEntity ent(model->NumJoints());
		// Declared after the model, so it is destroyed first, while the arrays it borrows still
		// exist.
		std::unique_ptr<kaRenderModel> instance(model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr));
		ASSERT_NE(instance, nullptr);
		ASSERT_EQ(instance->NumSurfaces(), model->meshes.Num());
		for (int mi = 0; mi < instance->NumSurfaces(); mi++) {
			const srfTriangles_s *tri = instance->Surface(mi)->geometry;
			// The mesh decides once for all of its vertices, and the surface repeats that reason.
			EXPECT_EQ(model->meshes[mi].gpuSkinningFallback, c.reason) << "mesh " << mi;
			EXPECT_EQ(tri->gpuSkinFallbackReason, c.reason) << "mesh " << mi;
			gpuSkinningSurface_s surface;
			// The surface record is read below only if this returns true.
			const bool attached = R_GpuSkinning_GetSurface(tri, surface);
			EXPECT_EQ(attached, c.reason == GPU_SKINNING_FALLBACK_NONE) << "mesh " << mi;
			if (attached) {
				EXPECT_EQ(R_GpuSkinning_ValidateSurface(surface), GPU_SKINNING_FALLBACK_NONE) << "mesh " << mi;
				EXPECT_EQ(surface.skinnedVertexSource, tri->numVerts);
			}
		}
	}
}

// ---- The skeleton ----

TEST_F(ModelMD5SkinTest, ShowSkeleton1DrawsJointsBoxAndNamesIntoTheDebugStore) {
	kaRenderWorldLocal world;
	// The skeleton is drawn through the session's world. It is a local of this test, so the
	// pointer is cleared again at the end.
	nullSession.gameRenderWorld = &world;
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/a"}));
	SkinEntity ent(2);
	ent.parms.origin.Set(100.0f, 0.0f, 0.0f);
	// The turn sends x to y, so the child joint at (1, 0, 10) lands at (100, 1, 10) in the world.
	ent.parms.axis = kaMat3(kaVec3(0, 1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, 1)); // 90 degrees about z
	ent.joints[1].SetTranslation(kaVec3(1.0f, 0.0f, 10.0f));
	viewDef_s view;
	view.request.origin.Set(100.0f, 0.0f, 130.0f); // 122 units above the bounds
	SkinCvar skel(r_showSkel, "1");
	SkinCvar nameScale(r_jointNameScale, "0.02");
	SkinCvar nameOffset(r_jointNameOffset, "0.5");

	// Drawn twice with the store cleared in between, to show that the counts do not build up from
	// frame to frame.
	for (int frame = 0; frame < 2; frame++) {
		RB_ClearDebugLines(0);
		RB_ClearDebugText(0);
		kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, &view, nullptr);
		ASSERT_NE(instance, nullptr);
		EXPECT_EQ(instance->NumSurfaces(), 1); // 1 draws the model too
		delete instance;

		const int numLines = RB_DebugLineCount();
		const debugLine_t *lines = RB_DebugLines();
		int white = 0, red = 0, green = 0, blue = 0, magenta = 0;
		for (int i = 0; i < numLines; i++) {
			const kaVec4 &c = lines[i].rgb;
			white += c == colorWhite;
			red += c == colorRed;
			green += c == colorGreen;
			blue += c == colorBlue;
			magenta += c == colorMagenta;
			// Without a depth test the skeleton shows through the model around it.
			EXPECT_FALSE(lines[i].depthTest);
		}
		// Two joints give one white line, because the root has no parent, and one red, green and
		// blue axis line apiece. The 12 magenta lines are the edges of the bounding box.
		EXPECT_EQ(white, 1);
		EXPECT_EQ(red, 2);
		EXPECT_EQ(green, 2);
		EXPECT_EQ(blue, 2);
		EXPECT_EQ(magenta, 12);
		// The child's line runs from its place in the world to the root's.
		const kaVec3 child = kaVec3(100.0f, 1.0f, 10.0f);
		for (int i = 0; i < numLines; i++) {
			if (lines[i].rgb == colorWhite) {
				EXPECT_TRUE(lines[i].start.Compare(child, 1e-5f)) << lines[i].start.x << " " << lines[i].start.y;
				EXPECT_TRUE(lines[i].end.Compare(kaVec3(100.0f, 0.0f, 0.0f), 1e-5f));
			}
			if (lines[i].rgb == colorRed && lines[i].start.Compare(child, 1e-5f)) {
				// The joint's x axis, turned by the entity's axis, 2 units long.
				EXPECT_TRUE(lines[i].end.Compare(child + kaVec3(0.0f, 2.0f, 0.0f), 1e-5f));
			}
		}
		// The texts follow the joint order, so entry 1 is the child; its name floats above the
		// joint by the offset cvar.
		ASSERT_EQ(RB_DebugTextCount(), 2);
		EXPECT_STREQ(RB_DebugTexts()[1].text.c_str(), "child");
		EXPECT_TRUE(RB_DebugTexts()[1].origin.Compare(child + kaVec3(0.0f, 0.0f, 0.5f), 1e-5f));
		EXPECT_FLOAT_EQ(RB_DebugTexts()[1].scale, 0.02f);
	}

	// Beyond 128 units of the bounds the names stay away.
	view.request.origin.Set(100.0f, 0.0f, 140.0f);
	RB_ClearDebugText(0);
	delete model->InstantiateDynamicModel(&ent.parms, &view, nullptr);
	EXPECT_EQ(RB_DebugTextCount(), 0);
	nullSession.gameRenderWorld = nullptr;
}

// The interface's own debug bounds: the box of the bounds at the origin, the depth test dropped.
class BoxRecordingWorld : public FakeRenderWorld {
public:
	// Records the call instead of drawing, so a test can see what the base class passes on.
	void DebugBox(const kaVec4 &color, const kaBox &box, const int lifetime) override {
		boxes++;
		lastColor = color;
		lastBox = box;
		lastLifetime = lifetime;
	}
	int boxes = 0;
	kaVec4 lastColor;
	kaBox lastBox;
	int lastLifetime = -1;
};

TEST(RenderWorldInterfaceTest, DebugBoundsDrawsTheBoxAtTheOrigin) {
	BoxRecordingWorld world;
	// The qualified name skips virtual dispatch and runs the interface's own body, which then
	// calls the virtual DebugBox recorded above. The centre is the middle of the bounds, (1, 0,
	// -1), moved by 10 along x, and half of each 4-unit side is 2.
	world.kaRenderWorld::DebugBounds(colorMagenta, kaBounds(kaVec3(-1, -2, -3), kaVec3(3, 2, 1)), kaVec3(10, 0, 0),
	                                 7, true);
	// The interface's own line must not end up as a box, so the count stays at 1.
	world.kaRenderWorld::DebugLine(colorRed, kaVec3(0, 0, 0), kaVec3(1, 1, 1), 0, false);
	ASSERT_EQ(world.boxes, 1);
	EXPECT_EQ(world.lastColor, colorMagenta);
	EXPECT_TRUE(world.lastBox.GetCenter().Compare(kaVec3(11, 0, -1)));
	EXPECT_TRUE(world.lastBox.GetExtents().Compare(kaVec3(2, 2, 2)));
	EXPECT_TRUE(world.lastBox.GetAxis().Compare(mat3_identity));
	EXPECT_EQ(world.lastLifetime, 7);
}

} // namespace

// Skinned over frames with temporal AA wanted, a surface keeps last frame's skinned positions for
// motion vectors; a frame that skips the skinning gets its current ones; a translucent material none.
TEST_F(ModelMD5SkinTest, TheSurfaceKeepsLastFramesSkinnedPositions) {
	SkinCvar taa(r_temporalAA, "1");
	// The previous positions need frame memory, which is shut down again at the end of the test.
	R_InitFrameData();
	kaMaterial &opaque = Drawn("models/test/opaque");
	std::unique_ptr<kaRenderModelMD5> model = Load(SmallModel({"models/test/opaque"}));
	SkinEntity ent(model->NumJoints());
	const int savedFrameCount = tr.frameCount;
	viewDef_s *savedView = tr.viewDef;
	viewDef_s view;
	tr.viewDef = &view;
	// Copies the positions out, because the next instantiation overwrites the vertices in place.
	auto positions = [](const srfTriangles_s *tri) {
		std::vector<float> out;
		for (int i = 0; i < tri->numVerts; i++) {
			out.insert(out.end(), {tri->verts[i].xyz.x, tri->verts[i].xyz.y, tri->verts[i].xyz.z});
		}
		return out;
	};

	tr.frameCount = 40;
	kaRenderModel *instance = model->InstantiateDynamicModel(&ent.parms, nullptr, nullptr);
	ASSERT_NE(instance, nullptr);
	srfTriangles_s *tri = instance->Surface(0)->geometry;
	ASSERT_NE(tri, nullptr);
	EXPECT_EQ(tri->previousCapturedFrame, -1); // nothing drawn before
	const std::vector<float> first = positions(tri);

	tr.frameCount = 41;
	ent.joints[0](0, 3) = 5.0f; // everything moves along x
	ent.joints[1](0, 3) = 5.0f;
	instance = model->InstantiateDynamicModel(&ent.parms, nullptr, instance);
	ASSERT_EQ(instance->Surface(0)->geometry, tri);
	const std::vector<float> second = positions(tri);
	ASSERT_NE(first, second);
	EXPECT_EQ(tri->previousCapturedFrame, 41);
	ASSERT_EQ(tri->previousPositionCount, tri->numVerts);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(tri->previousPositions) % 16, 0u);
	// Three floats per vertex, tightly packed, unlike the full vertex records they were captured
	// from.
	EXPECT_EQ(std::vector<float>(tri->previousPositions, tri->previousPositions + 3 * tri->numVerts), first);

	kaRenderEntityLocal def;
	viewEntity_s space;
	space.def = &def;
	drawSurf_s surf;
	surf.triangles = tri;
	surf.entity = &space;
	surf.surfMaterial = &opaque;
	const vertCache_s *cache = R_TemporalPresentation_PreviousPositionCache(&surf);
	ASSERT_NE(cache, nullptr);
	// Three floats of 4 bytes make 12 bytes per vertex.
	ASSERT_EQ(cache->size, 12 * tri->numVerts);
	EXPECT_EQ(std::memcmp(cache->clientMemory, first.data(), size_t(cache->size)), 0);

	// Frame 42 keeps the pose without skinning: the previous positions are the current ones.
	tr.frameCount = 42;
	cache = R_TemporalPresentation_PreviousPositionCache(&surf);
	ASSERT_NE(cache, nullptr);
	EXPECT_EQ(std::memcmp(cache->clientMemory, second.data(), size_t(cache->size)), 0);
	// Asking for the cache marks the kept pose as drawn in frame 42, although nothing was
	// instantiated in that frame.
	EXPECT_EQ(tri->positionsDrawnFrame, 42);

	// Translucent coverage, a subview and a surface without an entity definition get none.
	kaMaterial &glass = Drawn("models/test/glass");
	MaterialBuilder(glass).Coverage(COVERAGE_TRANSLUCENT);
	// The three refusals are tried one at a time: material and subview are put back before the
	// next, so each null result has a single cause.
	surf.surfMaterial = &glass;
	EXPECT_EQ(R_TemporalPresentation_PreviousPositionCache(&surf), nullptr);
	surf.surfMaterial = &opaque;
	view.subview = true;
	EXPECT_EQ(R_TemporalPresentation_PreviousPositionCache(&surf), nullptr);
	view.subview = false;
	space.def = nullptr;
	EXPECT_EQ(R_TemporalPresentation_PreviousPositionCache(&surf), nullptr);

	// Deleted before the frame data is shut down and the view and frame number are restored.
	delete instance;
	tr.viewDef = savedView;
	tr.frameCount = savedFrameCount;
	R_ShutdownFrameData();
}

}  // namespace VELMOR_FILE_SCOPE
