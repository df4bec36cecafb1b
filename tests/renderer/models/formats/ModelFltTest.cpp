// The elevation-grid reader on the local file system: the format's edge cases as one table, the
// size limit and hostile picture names, and the demo terrain and generated grids against the
// independent reader flt_reader.py, whose picture check reads the written TGA with Pillow.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/formats/ExpectedSurfaces.h"
#include "support/LocalFileSystemTest.h"
#include "support/MemoryGeneratedCache.h"
#include "support/ModelTestServices.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class FltModel : public kaRenderModelStatic {
public:
	bool FastLoad() const { return fastLoad; }
};

std::string BigEndianFloats(const std::vector<float> &values) {
	std::string bytes;
	for (float v : values) {
		uint32_t bits;
		std::memcpy(&bits, &v, 4);
		for (int shift = 24; shift >= 0; shift -= 8) {
			bytes.push_back(static_cast<char>((bits >> shift) & 255));
		}
	}
	return bytes;
}

// The local file system over a scratch save root, which is also its only search folder. The cvars
// stay the program's, as the other model tests keep them.
class ModelFltTest : public LibTest {
protected:
	void SetUp() override {
		if (kaLib::cvarSystem == nullptr) {
			kaLib::cvarSystem = cvarSystem;
		}
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(root.empty());
		save = root + "/save";
		std::filesystem::create_directories(save + "/base");
		savedSavePath = kaFileSystemLocal::fs_savepath.GetString();
		kaFileSystemLocal::fs_savepath.SetString(save.c_str());
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = save.c_str();
		node->dir->gameDir = "base";
		fsl.AppendSearchNode(node);
		fsl.SetActiveGameDir("base");
		services.Install(decls, fsl);
	}
	void TearDown() override {
		services.Restore();
		fsl.ClearSearchChain();
		kaFileSystemLocal::fs_savepath.SetString(savedSavePath.c_str());
	}

	std::string GamePath(const std::string &relative) const { return save + "/base/" + relative; }
	bool Load(FltModel &model, const std::string &name) {
		model.InitEmpty(name.c_str());
		return model.LoadFLT(name.c_str());
	}
	// The grey level of each pixel of a written picture, top row first; empty when there is none.
	// Where a grid's picture goes: the engine's own generated folder, never beside the model.
	static std::string PictureOf(const std::string &model) { return "generated/elevation/" + model + ".tga"; }
	std::vector<int> PictureGreys(const std::string &relative, int &side) const {
		const std::string bytes = ReadFileBytes(GamePath(relative));
		side = 0;
		std::vector<int> greys;
		if (bytes.size() < 18) {
			return greys;
		}
		const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
		side = byte(12) | byte(13) << 8;
		EXPECT_EQ(byte(14) | byte(15) << 8, side);
		EXPECT_EQ(byte(2), 2);
		EXPECT_EQ(byte(16), 32);
		EXPECT_EQ(byte(17), 0x20); // top row first
		EXPECT_EQ(bytes.size(), 18u + 4u * side * side);
		for (size_t at = 18; at + 3 < bytes.size(); at += 4) {
			EXPECT_TRUE(byte(at) == byte(at + 1) && byte(at + 1) == byte(at + 2) && byte(at + 3) == 255) << at;
			greys.push_back(byte(at));
		}
		return greys;
	}

	ScopedTempDir tmp{"flt"};
	const std::string &root = tmp.Path();
	kaTestFileSystemLocal fsl;
	NamedMaterialDecls decls;
	ModelTestServices services;
	std::string save;
	std::string savedSavePath;
};

using Vert = std::array<float, 5>; // x y z s t

TEST_F(ModelFltTest, EdgeCases) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	const std::vector<Vert> square = {{0, 0, 2, 0, 1}, {10, 0, 3, 1, 1}, {0, -10, 4, 0, 0}, {10, -10, 5, 1, 0}};
	const std::vector<int> twoTriangles = {0, 1, 3, 0, 3, 2};
	struct Case {
		const char *what;
		std::string bytes;
		bool loaded;
		int surfaces;
		std::vector<Vert> verts;
		std::vector<int> indexes;
		std::vector<int> greys; // the picture's; empty: none written
	} cases[] = {
	    {"four samples above 1.0", BigEndianFloats({2, 3, 4, 5}), true, 1, square, twoTriangles, {0, 85, 170, 255}},
	    {"exactly 1.0 is not raised and -9999 reads 0", BigEndianFloats({1, 1, 1, 1, 5, 3, 1, -9999, 2}), true, 1,
	     {{0, 0, 5, 0, 1}, {10, 0, 3, 1, 1}, {0, -10, 0, 0, 0}, {10, -10, 2, 1, 0}}, twoTriangles,
	     {51, 51, 51, 51, 255, 153, 51, 0, 102}},
	    {"trailing bytes are ignored", BigEndianFloats({2, 3, 4, 5}) + "\x01\x02\x03", true, 1, square, twoTriangles,
	     {0, 85, 170, 255}},
	    // The sample past the square lies outside the grid but counts towards the grey range.
	    {"five samples are a 2 x 2 grid", BigEndianFloats({2, 3, 4, 5, 50}), true, 1, square, twoTriangles, {0, 5, 10, 15}},
	    {"eight samples are a 2 x 2 grid", BigEndianFloats({2, 3, 4, 5, 0, 0, 0, 0}), true, 1, square, twoTriangles,
	     {102, 153, 204, 255}},
	    {"the rectangle's corner sits at the origin",
	     BigEndianFloats({0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 8, 0, 0, 0, 0}), true, 1,
	     {{0, 0, 9, 0, 1}, {10, 0, 0, 1, 1}, {0, -10, 0, 0, 0}, {10, -10, 8, 1, 0}}, twoTriangles,
	     {0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 226, 0, 0, 0, 0}},
	    {"only the first column rises", BigEndianFloats({2, 0, 3, 0}), true, 1, {{0, 0, 2, 0, 1}, {0, -10, 3, 0, 0}}, {},
	     {170, 0, 255, 0}},
	    {"a raised row is a strip without triangles", BigEndianFloats({0, 0, 0, 2, 3, 4, 0, 0, 0}), true, 1,
	     {{0, 0, 2, 0, 1}, {10, 0, 3, 0.5f, 1}, {20, 0, 4, 1, 1}}, {}, {0, 0, 0, 127, 191, 255, 0, 0, 0}},
	    {"a raised column", BigEndianFloats({0, 2, 0, 0, 3, 0, 0, 4, 0}), true, 1,
	     {{0, 0, 2, 0, 1}, {0, -10, 3, 0, 0.5f}, {0, -20, 4, 0, 0}}, {}, {0, 127, 0, 0, 191, 0, 0, 255, 0}},
	    {"one sample", BigEndianFloats({7}), true, 1, {{0, 0, 7, 0, 1}}, {}, {0}},
	    {"one sample and a byte", BigEndianFloats({7}) + "x", true, 1, {{0, 0, 7, 0, 1}}, {}, {0}},
	    {"equal samples are black", BigEndianFloats({4, 4, 4, 4}), true, 1,
	     {{0, 0, 4, 0, 1}, {10, 0, 4, 1, 1}, {0, -10, 4, 0, 0}, {10, -10, 4, 1, 0}}, twoTriangles, {0, 0, 0, 0}},
	    {"non-finite samples read 0", BigEndianFloats({nan, 2, inf, -inf}), true, 1, {{0, 0, 2, 0, 1}}, {}, {0, 255, 0, 0}},
	    {"nothing above 1.0 loads empty", BigEndianFloats({1, 0.5f, -3, 1}), true, 0, {}, {}, {255, 223, 0, 255}},
	    {"the far ends of the float range", BigEndianFloats({3e38f, -3e38f, 0, 3e38f}), true, 1,
	     {{0, 0, 3e38f, 0, 1}, {10, 0, -3e38f, 1, 1}, {0, -10, 0, 0, 0}, {10, -10, 3e38f, 1, 0}}, twoTriangles,
	     {255, 0, 127, 255}},
	    {"an empty file", "", false, 0, {}, {}, {}},
	    {"one byte", "\x40", false, 0, {}, {}, {}},
	    {"three bytes", "\x40\x00\x00", false, 0, {}, {}, {}},
	};
	int n = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string name = "models/edge/" + std::to_string(n++);
		WriteFile(GamePath(name + ".flt"), c.bytes);
		FltModel model;
		EXPECT_EQ(Load(model, name + ".flt"), c.loaded);
		int side = 0;
		EXPECT_EQ(PictureGreys(PictureOf(name), side), c.greys);
		ASSERT_EQ(model.NumSurfaces(), c.surfaces);
		if (c.loaded) {
			EXPECT_TRUE(model.FastLoad());
		}
		if (c.surfaces == 0) {
			continue;
		}
		const modelSurface_s *surface = model.Surface(0);
		EXPECT_EQ(surface->id, 0);
		EXPECT_EQ(surface->shader, tr.defaultMaterial);
		const srfTriangles_s *tri = surface->geometry;
		ASSERT_NE(tri, nullptr);
		ASSERT_EQ(tri->numVerts, static_cast<int>(c.verts.size()));
		ASSERT_EQ(std::vector<int>(tri->indexes, tri->indexes + tri->numIndexes), c.indexes);
		for (int i = 0; i < tri->numVerts; i++) {
			const kaDrawVert &v = tri->verts[i];
			const Vert got = {v.xyz.x, v.xyz.y, v.xyz.z, v.st.x, v.st.y};
			EXPECT_EQ(got, c.verts[i]) << "vertex " << i;
			EXPECT_EQ(v.normal, kaVec3(0, 0, 0));
			EXPECT_EQ(v.color[0] | v.color[1] | v.color[2] | v.color[3], 0);
		}
	}
}

// A grid of 4097 x 4097 is refused before its bytes are read or a picture is written; one sample
// fewer is a 4096 grid, however a single-precision root of its count would round.
TEST_F(ModelFltTest, GridsPast4096SamplesASideAreRefused) {
	const struct {
		const char *name;
		uintmax_t samples;
		bool loaded;
	} cases[] = {{"models/big/over", 4097ull * 4097ull, false}, {"models/big/under", 4097ull * 4097ull - 1, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = GamePath(std::string(c.name) + ".flt");
		WriteFile(path, "");
		std::filesystem::resize_file(path, c.samples * 4); // zeros, sparse: nothing rises
		FltModel model;
		EXPECT_EQ(Load(model, std::string(c.name) + ".flt"), c.loaded);
		EXPECT_EQ(model.NumSurfaces(), 0);
		const std::string picture = GamePath(PictureOf(c.name));
		if (c.loaded) {
			const std::string header = ReadFileBytes(picture).substr(0, 18);
			ASSERT_EQ(header.size(), 18u);
			EXPECT_EQ(static_cast<unsigned char>(header[12]) | static_cast<unsigned char>(header[13]) << 8, 4096);
			EXPECT_EQ(std::filesystem::file_size(picture), 18u + 4096u * 4096u * 4u);
		} else {
			EXPECT_FALSE(std::filesystem::exists(picture));
		}
		std::filesystem::remove(path);
		std::filesystem::remove(picture);
	}
}

// A file of the player's at the model's name with the picture's extension stays as it was: a terrain
// named after a screenshot never replaces the screenshot, and the picture goes to the engine's folder.
TEST_F(ModelFltTest, ThePictureNeverReplacesAFileBesideTheModel) {
	for (const char *name : {"screenshots/shot00000", "models/demo/terrain"}) {
		SCOPED_TRACE(name);
		WriteFile(GamePath(std::string(name) + ".tga"), "the player's own");
		WriteFile(GamePath(std::string(name) + ".flt"), BigEndianFloats({2, 3, 4, 5}));
		FltModel model;
		EXPECT_TRUE(Load(model, std::string(name) + ".flt"));
		EXPECT_EQ(ReadFileBytes(GamePath(std::string(name) + ".tga")), "the player's own");
		int side = 0;
		EXPECT_EQ(PictureGreys(PictureOf(name), side), (std::vector<int>{0, 85, 170, 255}));
	}
}

// The picture takes the model's name in the generated folder: a link at that name, or a folder link
// on its way, leading out of the save path is refused with a warning, and the model still loads.
TEST_F(ModelFltTest, ThePictureNeverFollowsALinkOutOfTheSavePath) {
	const std::string outside = root + "/outside";
	std::filesystem::create_directories(outside);
	WriteFile(outside + "/victim.tga", "keep");
	WriteFile(outside + "/t.flt", BigEndianFloats({2, 3, 4, 5}));
	std::filesystem::create_directories(GamePath("generated/elevation/models"));
	std::filesystem::create_directory_symlink(outside, GamePath("generated/elevation/models/out"));
	std::filesystem::create_symlink(outside + "/victim.tga", GamePath("generated/elevation/models/v.tga"));
	std::filesystem::create_directories(GamePath("models/out"));
	WriteFile(GamePath("models/out/t.flt"), BigEndianFloats({2, 3, 4, 5}));
	WriteFile(GamePath("models/v.flt"), BigEndianFloats({2, 3, 4, 5}));

	for (const char *name : {"models/out/t.flt", "models/v.flt"}) {
		SCOPED_TRACE(name);
		Common().Clear();
		FltModel model;
		EXPECT_TRUE(Load(model, name));
		EXPECT_EQ(model.NumSurfaces(), 1);
		EXPECT_NE(Common().WarningLines().find("refusing"), std::string::npos) << Common().WarningLines();
	}
	EXPECT_FALSE(std::filesystem::exists(outside + "/t.tga"));
	EXPECT_EQ(ReadFileBytes(outside + "/victim.tga"), "keep");
}

// Through the static model's loader: the grid's surface is only bounded (the origin is its top-left
// corner), the file's stamp is the model's, and a missing grid is the default cube.
TEST_F(ModelFltTest, InitFromFileBoundsTheSurfaceOrFallsBackToTheDefaultCube) {
	MemoryGeneratedCache cache;
	fsl.memoryCache = &cache;
	WriteFile(GamePath("models/hill.flt"), BigEndianFloats({0, 0, 0, 0, 2, 6, 0, 3, 0}));
	long stamp = 0;
	ASSERT_EQ(fsl.ReadFile("models/hill.flt", nullptr, &stamp), 36);
	FltModel model;
	model.InitFromFile("models/hill.flt");
	EXPECT_FALSE(model.IsDefaultModel());
	EXPECT_EQ(model.Timestamp(), static_cast<int64_t>(stamp));
	ASSERT_EQ(model.NumSurfaces(), 1);
	EXPECT_EQ(model.Surface(0)->geometry->numVerts, 4);
	EXPECT_EQ(model.Bounds()[0], kaVec3(0, -10, 0));
	EXPECT_EQ(model.Bounds()[1], kaVec3(10, 0, 6));
	// A grid always loads fast: the next load takes the stored copy instead of discarding and
	// rewriting it.
	EXPECT_EQ(cache.writes, 1);
	FltModel again;
	again.InitFromFile("models/hill.flt");
	EXPECT_TRUE(again.DecodedFromGeneratedCache());
	EXPECT_TRUE(again.FastLoad());
	EXPECT_EQ(cache.discards, 0);
	EXPECT_EQ(cache.writes, 1);
	ASSERT_EQ(again.NumSurfaces(), 1);
	EXPECT_EQ(again.Surface(0)->geometry->numVerts, 4);
	fsl.memoryCache = nullptr;

	Common().Clear();
	FltModel missing;
	missing.InitFromFile("models/missing.flt");
	EXPECT_TRUE(missing.IsDefaultModel());
	EXPECT_NE(Common().WarningLines().find("Couldn't load model: 'models/missing.flt'"), std::string::npos);
}

// ---- the independent reader ----

class ModelFltOracleTest : public ModelFltTest {
protected:
	// Loads each grid, compares it with its expectation and gathers the picture pairs to check.
	void Compare(const std::string &name, const std::string &expectText, std::vector<std::string> &pairs) {
		SCOPED_TRACE(name);
		FltModel model;
		const bool loaded = Load(model, name + ".flt");
		if (expectText.rfind("failed", 0) == 0) {
			EXPECT_FALSE(loaded);
			return;
		}
		ASSERT_TRUE(loaded);
		const std::string expectPath = tmp.Write("expect/" + std::to_string(pairs.size()), expectText);
		const std::vector<std::vector<velmorTest::Surface>> expected = velmorTest::ReadExpected(expectPath);
		ASSERT_EQ(expected.size(), 1u);
		velmorTest::ExpectSameSurfaces(model, expected[0]);
		pairs.push_back(GamePath(name + ".flt"));
		pairs.push_back(GamePath(PictureOf(name)));
	}
	void ExpectPicturesMatch(const std::vector<std::string> &pairs) {
		std::vector<std::string> args = {"pictures"};
		args.insert(args.end(), pairs.begin(), pairs.end());
		const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/flt_reader.py", args);
		ASSERT_EQ(r.status, 0);
		EXPECT_EQ(r.out.find("mismatch"), std::string::npos) << r.out;
		size_t ok = 0;
		for (size_t at = r.out.find("ok "); at != std::string::npos; at = r.out.find("\nok ", at + 1)) {
			ok++;
		}
		EXPECT_EQ(ok, pairs.size() / 2) << r.out;
	}
};

TEST_F(ModelFltOracleTest, GeneratedGridsEqualTheIndependentReader) {
	const std::string dir = GamePath("models/gen");
	const CommandResult made =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/flt_reader.py", {"batch", dir, "100", "145"});
	ASSERT_EQ(made.status, 0);
	std::vector<std::string> pairs;
	int empty = 0, strips = 0, grids = 0;
	for (int i = 0; i < 100; i++) {
		char name[32];
		std::snprintf(name, sizeof(name), "models/gen/%03d", i);
		std::string expect = ReadFileBytes(GamePath(std::string(name) + ".expect"));
		Compare(name, expect, pairs);
		if (HasFailure()) {
			return;
		}
		empty += expect.find("surfaces 0") != std::string::npos ? 1 : 0;
		strips += expect.find(" 0\ni \n") != std::string::npos ? 1 : 0;
		grids += expect.find("surfaces 1") != std::string::npos && expect.find(" 0\ni \n") == std::string::npos ? 1 : 0;
	}
	// The generated grids reach every shape the comparison claims.
	EXPECT_GT(empty, 0);
	EXPECT_GT(strips, 0);
	EXPECT_GT(grids, 0);
	ExpectPicturesMatch(pairs);
}

TEST_F(ModelFltOracleTest, TheDemoTerrainEqualsTheIndependentReader) {
	const std::string source = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/models/demo/terrain.flt";
	WriteFile(GamePath("models/demo/terrain.flt"), ReadFileBytes(source));
	const CommandResult oracle =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/models/flt_reader.py", {"convert", source});
	ASSERT_EQ(oracle.status, 0);
	std::vector<std::string> pairs;
	Compare("models/demo/terrain", oracle.out, pairs);
	ASSERT_EQ(pairs.size(), 2u);
	// The hill's 12 x 12 raised samples.
	EXPECT_NE(oracle.out.find("surface 0 _default 0 144 726\n"), std::string::npos) << oracle.out;
	ExpectPicturesMatch(pairs);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
