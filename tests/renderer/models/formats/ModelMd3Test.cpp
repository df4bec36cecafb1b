// The MD3 model: the demo torch and generated files instantiated against the independent reader
// md3_reader.py, frame 0 against assimp's reading of the same files, the format's edge cases as a
// table, and hostile files whose offsets, counts and frame numbers lie.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "renderer/models/formats/RenderModelMD3.h"
#include "renderer/world/RenderWorld.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/ModelTestServices.h"
#include "support/NamedMaterialDecls.h"
#include "support/OracleBatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "renderer/models/formats/ExpectedSurfaces.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// ---- building files ----

void Put32(std::string &s, int32_t v) {
	s.append(reinterpret_cast<const char *>(&v), 4);
}
void PutF(std::string &s, float v) {
	s.append(reinterpret_cast<const char *>(&v), 4);
}
void PutName(std::string &s, const std::string &name, size_t size) {
	std::string field = name.substr(0, size);
	field.resize(size, '\0');
	s += field;
}
void Poke(std::string &s, size_t at, int32_t v) {
	std::memcpy(&s[at], &v, 4);
}

struct SurfaceSpec {
	int frames = 2;
	std::vector<std::string> shaders = {"models/t/a"};
	int verts = 4;
	std::vector<std::array<int, 3>> tris = {{0, 1, 2}, {2, 1, 3}};
};

// Vertex v of frame f sits at (v + f, -2v, 3f) units, its texture coordinate at (v / 4, 1 - v / 8).
int16_t Coordinate(int v, int f, int k) {
	const int units[3] = {v + f, -2 * v, 3 * f};
	return static_cast<int16_t>(units[k] * 64);
}

struct BuiltFile {
	std::string bytes;
	std::vector<size_t> surfaces; // where each surface starts
};

// A version-15 model: numFrames frames (frame f's box from -(f + 1) to f + 1), one tag, the surfaces
// with their tables in the usual order: shaders, triangles, texture coordinates, vertices.
BuiltFile Build(int numFrames, const std::vector<SurfaceSpec> &surfaces) {
	BuiltFile out;
	std::string body;
	for (int f = 0; f < numFrames; f++) {
		for (float sign : {-1.0f, 1.0f}) {
			for (int k = 0; k < 3; k++) {
				PutF(body, sign * float(f + 1));
			}
		}
		for (int k = 0; k < 4; k++) {
			PutF(body, 0.0f);
		}
		PutName(body, "f", 16);
	}
	for (int f = 0; f < numFrames; f++) {
		PutName(body, "tag_top", 64);
		for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}) {
			PutF(body, v);
		}
	}
	const size_t ofsSurfaces = 108 + body.size();
	for (const SurfaceSpec &spec : surfaces) {
		std::string tables;
		const int32_t ofsShaders = 108;
		for (size_t i = 0; i < spec.shaders.size(); i++) {
			PutName(tables, spec.shaders[i], 64);
			Put32(tables, int32_t(i));
		}
		const int32_t ofsTriangles = int32_t(108 + tables.size());
		for (const auto &t : spec.tris) {
			for (int k : t) {
				Put32(tables, k);
			}
		}
		const int32_t ofsSt = int32_t(108 + tables.size());
		for (int v = 0; v < spec.verts; v++) {
			PutF(tables, v / 4.0f);
			PutF(tables, 1.0f - v / 8.0f);
		}
		const int32_t ofsXyz = int32_t(108 + tables.size());
		for (int f = 0; f < spec.frames; f++) {
			for (int v = 0; v < spec.verts; v++) {
				for (int k = 0; k < 3; k++) {
					const int16_t c = Coordinate(v, f, k);
					tables.append(reinterpret_cast<const char *>(&c), 2);
				}
				tables.append(2, '\0');
			}
		}
		std::string header;
		Put32(header, 0x33504449);
		PutName(header, "s", 64);
		for (int32_t v : {0, spec.frames, int32_t(spec.shaders.size()), spec.verts, int32_t(spec.tris.size()), ofsTriangles,
		                  ofsShaders, ofsSt, ofsXyz, int32_t(108 + tables.size())}) {
			Put32(header, v);
		}
		out.surfaces.push_back(108 + body.size());
		body += header + tables;
	}
	std::string header;
	Put32(header, 0x33504449);
	Put32(header, MD3_VERSION);
	PutName(header, "m", 64);
	for (int32_t v : {0, numFrames, 1, int32_t(surfaces.size()), 0, 108, int32_t(108 + numFrames * 56), int32_t(ofsSurfaces),
	                  int32_t(108 + body.size())}) {
		Put32(header, v);
	}
	out.bytes = header + body;
	return out;
}

// Field offsets in the header and in a surface's header.
#define HDR(field) offsetof(md3Header_s, field)
#define SRF(field) offsetof(md3Surface_s, field)

const char *const TEST_FILE = "models/test.md3";
const std::string TRUNCATED = std::string("InitFromFile: ") + TEST_FILE + " is truncated or has tables outside the file";

class ModelMd3Test : public LibTest {
protected:
	void SetUp() override { services.Install(decls, fs); }
	void TearDown() override { services.Restore(); }

	// Loads bytes as TEST_FILE; the recoverable error raised, empty when none.
	std::string Load(kaRenderModelMD3 &model, const std::string &bytes) {
		fs.AddFile(TEST_FILE, bytes, 7);
		try {
			model.InitFromFile(TEST_FILE);
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "";
	}
	// The instance for shader parameters 8, 9 and 10.
	std::unique_ptr<kaRenderModel> Instance(kaRenderModelMD3 &model, float frame, float oldframe, float backlerp) {
		renderEntity_s ent = {};
		ent.hModel = &model;
		ent.materialParms[8] = frame;
		ent.materialParms[9] = oldframe;
		ent.materialParms[10] = backlerp;
		return std::unique_ptr<kaRenderModel>(model.InstantiateDynamicModel(&ent, nullptr, nullptr));
	}

	ScopedConsoleSystems console;
	FakeFileSystem fs;
	ScopedFileSystem useFs{fs};
	NamedMaterialDecls decls;
	ModelTestServices services;
};

const float NaN = std::numeric_limits<float>::quiet_NaN();

// ---- the format's edge cases ----

TEST_F(ModelMd3Test, EdgeCasesOfTheFormat) {
	const BuiltFile good = Build(2, {SurfaceSpec()});
	const size_t s0 = good.surfaces[0];
	struct Case {
		const char *what;
		std::string bytes;
		std::string error;   // the recoverable error, empty for none
		std::string warning; // the one warning, empty for none
		bool loaded;         // the model keeps MD3 data
	} cases[] = {
	    {"a good file", good.bytes, "", "", true},
	    {"a 100-byte file", good.bytes.substr(0, 100), "", TRUNCATED, false},
	    {"version 16", [&] { std::string b = good.bytes; Poke(b, HDR(version), 16); return b; }(), "",
	     std::string("InitFromFile: ") + TEST_FILE + " has wrong version (16 should be 15)", false},
	    {"33 surfaces", [&] { std::string b = good.bytes; Poke(b, HDR(numSurfaces), 33); return b; }(), "", TRUNCATED, false},
	    {"a triangle index equal to numVerts", [&] {
		     std::string b = good.bytes;
		     Poke(b, s0 + 108 + 68 + 4, 4);
		     return b;
	     }(), "", TRUNCATED, false},
	    {"no surfaces", Build(1, {}).bytes, "", "", true},
	    {"no frames", Build(0, {}).bytes, "", std::string("InitFromFile: ") + TEST_FILE + " has no frames", false},
	    {"an ident that is not IDP3", [&] { std::string b = good.bytes; b.replace(0, 4, "XXXX"); return b; }(), "", "", true},
	    {"1000 vertices", Build(1, {SurfaceSpec{1, {"a"}, 1000, {{0, 1, 999}}}}).bytes, "", "", true},
	    {"1001 vertices", Build(1, {SurfaceSpec{1, {"a"}, 1001, {{0, 1, 2}}}}).bytes,
	     std::string("InitFromFile: ") + TEST_FILE + " has more than 1000 verts on a surface (1001)", "", false},
	    {"2000 triangles", Build(1, {SurfaceSpec{1, {"a"}, 3, std::vector<std::array<int, 3>>(2000, {0, 1, 2})}}).bytes, "",
	     "", true},
	    {"2001 triangles", Build(1, {SurfaceSpec{1, {"a"}, 3, std::vector<std::array<int, 3>>(2001, {0, 1, 2})}}).bytes,
	     std::string("InitFromFile: ") + TEST_FILE + " has more than 2000 triangles on a surface (2001)", "", false},
	    {"the second surface too big", Build(1, {SurfaceSpec{1, {"a"}, 3, {{0, 1, 2}}}, SurfaceSpec{1, {"b"}, 1001, {}}}).bytes,
	     std::string("InitFromFile: ") + TEST_FILE + " has more than 1000 verts on a surface (1001)", "", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Common().Clear();
		kaRenderModelMD3 model;
		EXPECT_EQ(Load(model, c.bytes), c.error);
		EXPECT_EQ(Common().WarningLines(), c.warning.empty() ? "" : c.warning + "\n");
		EXPECT_EQ(model.Header() != nullptr, c.loaded);
		EXPECT_STREQ(model.Name(), TEST_FILE);
		EXPECT_FALSE(model.IsDefaultModel());
		EXPECT_EQ(model.IsDynamicModel(), DM_CACHED);
		// Without MD3 data the model is the 10-unit box and instantiates empty.
		renderEntity_s ent = {};
		const kaBounds box = model.Bounds(&ent);
		if (!c.loaded) {
			EXPECT_EQ(box[0], kaVec3(-10, -10, -10));
			EXPECT_EQ(box[1], kaVec3(10, 10, 10));
		}
		std::unique_ptr<kaRenderModel> instance = Instance(model, 0, 0, 0);
		ASSERT_NE(instance, nullptr);
		if (!c.loaded) {
			EXPECT_EQ(instance->NumSurfaces(), 0);
		}
	}
}

TEST_F(ModelMd3Test, BoundsAreFrameZerosBoxForAnEntity) {
	kaRenderModelMD3 model;
	ASSERT_EQ(Load(model, Build(3, {SurfaceSpec()}).bytes), "");
	renderEntity_s ent = {};
	EXPECT_EQ(model.Bounds(&ent)[0], kaVec3(-1, -1, -1));
	EXPECT_EQ(model.Bounds(&ent)[1], kaVec3(1, 1, 1));
	// Asked without an entity, the model answers the 10-unit box.
	EXPECT_EQ(model.Bounds()[1], kaVec3(10, 10, 10));
	// A model of no surfaces instantiates to an empty one with cleared bounds.
	kaRenderModelMD3 none;
	ASSERT_EQ(Load(none, Build(1, {}).bytes), "");
	std::unique_ptr<kaRenderModel> instance = Instance(none, 0, 0, 0);
	EXPECT_EQ(instance->NumSurfaces(), 0);
	EXPECT_TRUE(static_cast<kaRenderModelStatic *>(instance.get())->bounds.IsCleared());
}

TEST_F(ModelMd3Test, AMissingFileLoadsNothingSilentlyAndAnEmptyOneSaysSo) {
	kaRenderModelMD3 model;
	model.InitFromFile("models/none.md3");
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	EXPECT_EQ(model.Header(), nullptr);
	EXPECT_FALSE(model.IsDefaultModel());
	EXPECT_TRUE(model.IsReloadable());
	std::unique_ptr<kaRenderModel> instance = Instance(model, 0, 0, 0);
	EXPECT_EQ(instance->NumSurfaces(), 0);
	// An empty file is there but holds no model: it says so, as other damaged files do.
	fs.AddFile("models/empty.md3", "", 3);
	model.InitFromFile("models/empty.md3");
	EXPECT_EQ(Common().WarningLines(), "Couldn't load model: 'models/empty.md3': the file is empty\n");
	EXPECT_EQ(model.Header(), nullptr);
}

// Frame 0 of the test model is v at (v, -2v, 0), frame 1 at (v + 1, -2v, 3).
TEST_F(ModelMd3Test, BacklerpBlendsTheTwoFrames) {
	kaRenderModelMD3 model;
	ASSERT_EQ(Load(model, Build(2, {SurfaceSpec()}).bytes), "");
	const struct {
		float backlerp;
		float x, z; // of vertex 0, new frame 1 and old frame 0
	} cases[] = {{0.0f, 1.0f, 3.0f}, {1.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 1.5f}, {0.25f, 0.75f, 2.25f}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.backlerp);
		std::unique_ptr<kaRenderModel> instance = Instance(model, 1, 0, c.backlerp);
		ASSERT_EQ(instance->NumSurfaces(), 1);
		const srfTriangles_s *tri = instance->Surface(0)->geometry;
		ASSERT_EQ(tri->numVerts, 4);
		EXPECT_FLOAT_EQ(tri->verts[0].xyz.x, c.x);
		EXPECT_FLOAT_EQ(tri->verts[0].xyz.z, c.z);
		EXPECT_FLOAT_EQ(tri->verts[3].xyz.x, 3.0f + c.x);
		EXPECT_FLOAT_EQ(tri->verts[3].xyz.y, -6.0f);
		// Texture coordinates as stored; what the model does not set is zero.
		EXPECT_EQ(tri->verts[3].st, kaVec2(0.75f, 0.625f));
		EXPECT_EQ(tri->verts[3].normal, kaVec3(0, 0, 0));
		EXPECT_EQ(tri->verts[3].color[3], 0);
		EXPECT_EQ(tri->bounds[0], kaVec3(c.x, -6.0f, c.z));
	}
}

// The entity's frame numbers are clamped to the surface's own frames; not a number is frame 0.
TEST_F(ModelMd3Test, FrameNumbersFromTheEntityStayWithinTheSurfacesFrames) {
	SurfaceSpec three;
	three.frames = 3;
	kaRenderModelMD3 model;
	ASSERT_EQ(Load(model, Build(3, {three}).bytes), "");
	const struct {
		float parm;
		float x; // vertex 0 at the frame picked, backlerp 0
	} cases[] = {{0, 0}, {1, 1}, {1.9f, 1}, {2, 2}, {3, 2}, {-1, 0}, {-0.5f, 0}, {1e9f, 2}, {-1e9f, 0}, {NaN, 0},
	             {std::numeric_limits<float>::infinity(), 2}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.parm);
		// The frame picked is checked before anything reads it: a wrong one would read outside the
		// surface's frames.
		ASSERT_EQ(kaRenderModelMD3::ClampFrame(c.parm, 3), static_cast<int>(c.x));
		// As the new frame, and as the old one with backlerp 1.
		for (const bool old : {false, true}) {
			std::unique_ptr<kaRenderModel> instance = old ? Instance(model, 0, c.parm, 1.0f) : Instance(model, c.parm, 0, 0.0f);
			ASSERT_EQ(instance->NumSurfaces(), 1);
			EXPECT_FLOAT_EQ(instance->Surface(0)->geometry->verts[0].xyz.x, c.x) << old;
		}
	}
}

TEST_F(ModelMd3Test, ShaderRecordsResolveAndTheFirstIsTheSurfaces) {
	SurfaceSpec two;
	two.shaders = {"models/t/first", "models/t/second"};
	SurfaceSpec none;
	none.shaders = {};
	SurfaceSpec frameless;
	frameless.frames = 0;
	frameless.shaders = {"models/t/frameless"};
	kaRenderModelMD3 model;
	ASSERT_EQ(Load(model, Build(2, {two, none, frameless, two}).bytes), "");
	const kaList<const kaMaterial *> &materials = model.ShaderMaterials();
	ASSERT_EQ(materials.Num(), 5);
	const char *names[] = {"models/t/first", "models/t/second", "models/t/frameless", "models/t/first", "models/t/second"};
	for (int i = 0; i < 5; i++) {
		EXPECT_STREQ(materials[i]->GetName(), names[i]);
	}
	std::unique_ptr<kaRenderModel> instance = Instance(model, 1, 0, 0.5f);
	// The surface without frames is left out; the others keep their place as id.
	ASSERT_EQ(instance->NumSurfaces(), 3);
	EXPECT_EQ(instance->Surface(0)->id, 0);
	EXPECT_STREQ(instance->Surface(0)->shader->GetName(), "models/t/first");
	EXPECT_EQ(instance->Surface(1)->id, 1);
	// No shader record: the default material.
	EXPECT_STREQ(instance->Surface(1)->shader->GetName(), "_default");
	EXPECT_EQ(instance->Surface(2)->id, 3);
	EXPECT_STREQ(instance->Surface(2)->shader->GetName(), "models/t/first");
}

// ---- hostile files ----

TEST_F(ModelMd3Test, TablesThatLieAreRefusedBeforeAnythingIsRead) {
	const BuiltFile good = Build(2, {SurfaceSpec(), SurfaceSpec()});
	const size_t s0 = good.surfaces[0];
	const size_t size0 = good.surfaces[1] - s0;
	const int32_t fileSize = int32_t(good.bytes.size());
	struct Case {
		const char *what;
		size_t at;
		int32_t value;
		int repeat = 1; // words written from at on
	} cases[] = {
	    {"ofsEnd past the file", HDR(ofsEnd), fileSize + 1},
	    {"ofsEnd in the header", HDR(ofsEnd), 107},
	    {"negative ofsEnd", HDR(ofsEnd), -1},
	    {"1025 frames", HDR(numFrames), 1025},
	    {"frames -1", HDR(numFrames), -1},
	    {"17 tags", HDR(numTags), 17},
	    {"surfaces -1", HDR(numSurfaces), -1},
	    {"frames past ofsEnd", HDR(ofsFrames), fileSize - 100},
	    {"negative ofsFrames", HDR(ofsFrames), -56},
	    {"tags past ofsEnd", HDR(ofsTags), fileSize - 200},
	    {"surfaces with 107 bytes left", HDR(ofsSurfaces), fileSize - 107},
	    {"negative ofsSurfaces", HDR(ofsSurfaces), -108},
	    {"a third surface that is not there", HDR(numSurfaces), 3},
	    {"a surface of 107 bytes", s0 + SRF(ofsEnd), 107},
	    {"a surface past ofsEnd", s0 + SRF(ofsEnd), fileSize},
	    {"a negative surface size", s0 + SRF(ofsEnd), -1},
	    {"a surface name without its end", s0 + SRF(name), 0x41414141, 16},
	    {"1025 surface frames", s0 + SRF(numFrames), 1025},
	    {"4097 vertices", s0 + SRF(numVerts), 4097},
	    {"vertices -1", s0 + SRF(numVerts), -1},
	    {"shaders -1", s0 + SRF(numShaders), -1},
	    {"triangles -1", s0 + SRF(numTriangles), -1},
	    // 12 x 357913942 is 8 in 32 bits, 68 x 63161284 is 16.
	    {"triangles whose bytes wrap 32 bits", s0 + SRF(numTriangles), 357913942},
	    {"shaders whose bytes wrap 32 bits", s0 + SRF(numShaders), 63161284},
	    {"negative ofsTriangles", s0 + SRF(ofsTriangles), -12},
	    {"ofsShaders past the surface", s0 + SRF(ofsShaders), int32_t(size0) + 1},
	    {"ofsSt past the surface", s0 + SRF(ofsSt), int32_t(size0) + 1},
	    {"vertices past the surface", s0 + SRF(ofsXyzNormals), int32_t(size0) - 8},
	    {"one frame too many for the vertices", s0 + SRF(numFrames), 3},
	    {"a shader name without its end", s0 + 108, 0x41414141, 16},
	    {"a negative triangle index", s0 + 108 + 68, -1},
	    {"a triangle index past the vertices", s0 + 108 + 68 + 20, 1 << 30},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::string bytes = good.bytes;
		for (int k = 0; k < c.repeat; k++) {
			Poke(bytes, c.at + 4 * k, c.value);
		}
		Common().Clear();
		kaRenderModelMD3 model;
		EXPECT_EQ(Load(model, bytes), "");
		EXPECT_EQ(Common().WarningLines(), TRUNCATED + "\n");
		EXPECT_EQ(model.Header(), nullptr);
		EXPECT_EQ(Instance(model, 0, 0, 0)->NumSurfaces(), 0);
	}
	// The same file untouched loads.
	kaRenderModelMD3 model;
	EXPECT_EQ(Load(model, good.bytes), "");
	EXPECT_NE(model.Header(), nullptr);
}

// Every prefix of a good file and a few flipped bytes each load or are refused cleanly; a second
// load into the same model frees the first.
TEST_F(ModelMd3Test, CutAndDamagedFilesNeverReadPastTheirTables) {
	const std::string good = Build(3, {SurfaceSpec(), SurfaceSpec{3, {"b", "c"}, 5, {{4, 3, 2}}}}).bytes;
	kaRenderModelMD3 model;
	for (size_t n = 0; n < good.size(); n++) {
		Load(model, good.substr(0, n));
		EXPECT_EQ(model.Header(), nullptr) << n;
	}
	uint32_t seed = 145;
	for (int round = 0; round < 400; round++) {
		std::string bytes = good;
		for (int k = 0; k < 4; k++) {
			seed = seed * 1664525u + 1013904223u;
			bytes[(seed >> 8) % bytes.size()] = char(seed >> 24);
		}
		Load(model, bytes);
		for (float frame : {0.0f, 2.0f, 7.0f, NaN}) {
			for (const int frames : {1, 3, 1000}) {
				const int picked = kaRenderModelMD3::ClampFrame(frame, frames);
				ASSERT_GE(picked, 0) << frame;
				ASSERT_LT(picked, frames) << frame;
			}
			std::unique_ptr<kaRenderModel> instance = Instance(model, frame, 1e9f, 0.5f);
			for (int i = 0; i < instance->NumSurfaces(); i++) {
				const srfTriangles_s *tri = instance->Surface(i)->geometry;
				for (int j = 0; j < tri->numIndexes; j++) {
					ASSERT_LT(unsigned(tri->indexes[j]), unsigned(tri->numVerts));
				}
			}
		}
	}
}

// ---- the independent reader ----

// The shader parameters of every "setting" line of an expect file.
std::vector<std::array<float, 3>> Settings(const std::string &path) {
	std::vector<std::array<float, 3>> out;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line)) {
		if (line.rfind("setting ", 0) == 0) {
			std::array<float, 3> s;
			const char *at = line.c_str() + 8;
			for (float &v : s) {
				char *end = nullptr;
				v = std::strtof(at, &end);
				at = end;
			}
			out.push_back(s);
		}
	}
	return out;
}

std::vector<double> BoundsLine(const std::string &path) {
	std::ifstream in(path);
	std::string word;
	std::vector<double> out;
	if (in >> word && word == "bounds") {
		double v;
		while (out.size() < 6 && in >> v) {
			out.push_back(v);
		}
	}
	return out;
}

class ModelMd3OracleTest : public ModelMd3Test {
protected:
	static void SetUpTestSuite() {
		dir = new ScopedTempDir("md3-oracle");
		const CommandResult r = RunPythonFile(Script(), {"batch", dir->Path(), "200", "145"});
		ASSERT_EQ(r.status, 0) << r.out;
	}
	static void TearDownTestSuite() {
		delete dir;
		dir = nullptr;
	}
	static std::string Script() { return std::string(VELMOR_FIXTURES_DIR) + "/models/md3_reader.py"; }
	static std::string FilePath(int i, const char *extension) {
		return OracleBatchFile(*dir, i, extension);
	}
	static std::string Torch() { return std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/models/demo/torch.md3"; }

	// The model at path instantiated for every setting of its expect file.
	void ExpectInstances(const std::string &path, const std::string &expectPath) {
		kaRenderModelMD3 model;
		ASSERT_EQ(Load(model, ReadFileBytes(path)), "");
		ASSERT_NE(model.Header(), nullptr);
		const std::vector<double> box = BoundsLine(expectPath);
		ASSERT_EQ(box.size(), 6u);
		renderEntity_s ent = {};
		const kaBounds bounds = model.Bounds(&ent);
		for (int k = 0; k < 6; k++) {
			EXPECT_TRUE(velmorTest::Near(bounds[k / 3][k % 3], box[k], 1e-6)) << k;
		}
		const std::vector<std::vector<velmorTest::Surface>> expected = velmorTest::ReadExpected(expectPath);
		const std::vector<std::array<float, 3>> settings = Settings(expectPath);
		ASSERT_EQ(expected.size(), settings.size());
		ASSERT_FALSE(settings.empty());
		kaRenderModel *cached = nullptr;
		for (size_t i = 0; i < settings.size(); i++) {
			SCOPED_TRACE(testing::Message() << "setting " << settings[i][0] << " " << settings[i][1] << " " << settings[i][2]);
			renderEntity_s e = {};
			e.hModel = &model;
			for (int k = 0; k < 3; k++) {
				e.materialParms[8 + k] = settings[i][k];
			}
			// The last instance is handed back each time, as the render world does; it is deleted.
			cached = model.InstantiateDynamicModel(&e, nullptr, cached);
			ASSERT_NE(cached, nullptr);
			const kaRenderModelStatic &instance = *static_cast<kaRenderModelStatic *>(cached);
			velmorTest::ExpectSameSurfaces(instance, expected[i], 1e-5);
			kaBounds all;
			all.Clear();
			for (int s = 0; s < instance.NumSurfaces(); s++) {
				all.AddBounds(instance.Surface(s)->geometry->bounds);
			}
			EXPECT_EQ(instance.bounds[0], all[0]);
			EXPECT_EQ(instance.bounds[1], all[1]);
		}
		delete cached;
	}

	static ScopedTempDir *dir;
};

ScopedTempDir *ModelMd3OracleTest::dir = nullptr;

TEST_F(ModelMd3OracleTest, GeneratedFilesInstantiateAsTheIndependentReaderDraws) {
	int surfaces = 0, empty = 0, clamped = 0;
	for (int i = 0; i < 200; i++) {
		SCOPED_TRACE(FilePath(i, "md3"));
		ExpectInstances(FilePath(i, "md3"), FilePath(i, "expect"));
		if (HasFailure()) {
			return;
		}
		const std::string expect = ReadFileBytes(FilePath(i, "expect"));
		empty += expect.find("surfaces 0\n") != std::string::npos ? 1 : 0;
		surfaces += expect.find("surface 0 ") != std::string::npos ? 1 : 0;
		clamped += expect.find("setting nan") != std::string::npos || expect.find("e+09") != std::string::npos ? 1 : 0;
	}
	// The generated files reach the paths the comparison claims.
	EXPECT_GT(surfaces, 100);
	EXPECT_GT(empty, 10);
	EXPECT_GT(clamped, 10);
}

TEST_F(ModelMd3OracleTest, TheDemoTorchInstantiatesAsTheIndependentReaderDraws) {
	const CommandResult r = RunPythonFile(Script(), {"instantiate", Torch(), "0", "0", "0", "1", "0", "0", "1", "0", "1",
	                                                 "0", "1", "0.5", "1", "1", "0.3"});
	ASSERT_EQ(r.status, 0) << r.out;
	const std::string expect = dir->Path() + "/torch.expect";
	std::ofstream(expect) << r.out;
	ExpectInstances(Torch(), expect);
	kaRenderModelMD3 model;
	ASSERT_EQ(Load(model, ReadFileBytes(Torch())), "");
	// One surface with two shader records: the handle's material first, then the flame's.
	ASSERT_EQ(model.ShaderMaterials().Num(), 2);
	EXPECT_STREQ(model.ShaderMaterials()[0]->GetName(), "models/demo/torch");
	EXPECT_STREQ(model.ShaderMaterials()[1]->GetName(), "models/demo/torch_flame");
	EXPECT_EQ(Instance(model, 1, 0, 0)->Surface(0)->geometry->numIndexes, 36);
}

// assimp's frame 0 of every model it reads is the engine's instance of frame 0, triangle by
// triangle in the file's order.
TEST_F(ModelMd3OracleTest, FrameZeroIsAssimps) {
	if (std::system("command -v assimp >/dev/null 2>&1") != 0) {
		GTEST_SKIP() << "assimp (assimp-utils) is not installed";
	}
	std::vector<std::string> args = {"assimp", dir->Path(), Torch()};
	for (int i = 0; i < 200; i++) {
		args.push_back(FilePath(i, "md3"));
	}
	const CommandResult r = RunPythonFile(Script(), args);
	ASSERT_EQ(r.status, 0) << r.out;
	std::istringstream in(r.out);
	std::string word;
	int files = 0, triangles = 0;
	std::unique_ptr<kaRenderModelMD3> model;
	std::unique_ptr<kaRenderModel> instance;
	const modelSurface_s *surface = nullptr;
	int triangle = 0;
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream s(line);
		s >> word;
		if (word == "file") {
			// The path may hold spaces: only a last word " failed" marks a refused file.
			std::string path = line.substr(5);
			const std::string refused = " failed";
			const bool failed = path.size() > refused.size() &&
			                    path.compare(path.size() - refused.size(), refused.size(), refused) == 0;
			if (failed) {
				path.resize(path.size() - refused.size());
			}
			SCOPED_TRACE(path);
			model.reset();
			instance.reset();
			surface = nullptr;
			if (failed) {
				// assimp refuses a model without surfaces and a surface without frames.
				continue;
			}
			files++;
			model.reset(new kaRenderModelMD3);
			ASSERT_EQ(Load(*model, ReadFileBytes(path)), "");
			instance = Instance(*model, 0, 0, 0);
		} else if (word == "mesh") {
			int n = 0, count = 0;
			s >> n >> count;
			ASSERT_NE(instance, nullptr);
			// assimp makes a mesh of a surface without frames too, out of the bytes that follow
			// it; the engine leaves such a surface out.
			surface = nullptr;
			for (int i = 0; i < instance->NumSurfaces(); i++) {
				if (instance->Surface(i)->id == n) {
					surface = instance->Surface(i);
				}
			}
			if (surface != nullptr) {
				ASSERT_EQ(surface->geometry->numIndexes, count * 3);
			}
			triangle = 0;
		} else if (word == "t" && surface != nullptr) {
			for (int k = 0; k < 3; k++) {
				const kaDrawVert &v = surface->geometry->verts[surface->geometry->indexes[triangle * 3 + k]];
				const double engine[5] = {v.xyz.x, v.xyz.y, v.xyz.z, v.st.x, v.st.y};
				for (double e : engine) {
					double a = 0;
					s >> a;
					ASSERT_TRUE(velmorTest::Near(e, a, 1e-5)) << "triangle " << triangle << " corner " << k << ": " << e << " != " << a;
				}
			}
			triangle++;
			triangles++;
		}
	}
	EXPECT_GT(files, 150);
	EXPECT_GT(triangles, 1000);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
