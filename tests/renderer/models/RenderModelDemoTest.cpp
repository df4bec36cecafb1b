// The static model's define-model demo record: a round trip, the four refusals and the record as
// the independent stream reader reads it.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/save/DemoFile.h"
#include "lib/dict/Dict.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/DemoFileFixture.h"
#include "support/NullDeclManager.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Stands in for the decl manager. FindMaterial returns the same object for every name, so a test
// can check by address that a record's material was looked up through the manager.
class OneMaterialDecls : public NullDeclManager {
public:
	// material points into its own sibling member, so the object must stay where it was built: a
	// copy's material would still point at the source's record.
	OneMaterialDecls() {
		record.name = "textures/demo";
		material.base = &record;
	}
	const kaMaterial *FindMaterial(const char *, bool) override { return &material; }
	kaDeclLocal record;
	kaMaterial material;
};

class RenderModelDemoTest : public DemoFileFixture {
protected:
	RenderModelDemoTest() : DemoFileFixture("modeldemo") {}
	// The base fixture is set up first, then two renderer globals are saved and pointed at this
	// fixture's own decls. Models built or read in a test then meet the same material by either
	// way.
	void SetUp() override {
		DemoFileFixture::SetUp();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDecls = declManager;
		declManager = &decls;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &decls.material;
	}
	void TearDown() override {
		// Both globals point into decls, which dies with the fixture, so they go back to their
		// saved values before the base fixture is torn down.
		tr.defaultMaterial = savedDefault;
		declManager = savedDecls;
		DemoFileFixture::TearDown();
	}
	// body writes everything between the header and the trailer, including the token before each
	// record. The trailer comes from an empty dictionary, which the stream reader prints as a bare
	// "trailer ". A failed ASSERT here leaves only this helper, not the test that called it.
	void Write(const char *path, const std::function<void(kaDemoFile &)> &body) {
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting(path));
		body(demo);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}
	// Reads the record after its command word into model.
	void Read(const char *path, kaRenderModelStatic &model) {
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForReading(path, false, true));
		int token = 0;
		// ReadInt returns the number of bytes read, so 4 means a whole integer arrived. The token
		// 1 is written by the tests, while the command 11 is written by WriteToDemoFile.
		// ReadFromDemoFile expects both to be consumed already.
		ASSERT_EQ(demo.ReadInt(token), 4);
		ASSERT_EQ(token, 1);
		int command = 0;
		ASSERT_EQ(demo.ReadInt(command), 4);
		ASSERT_EQ(command, 11);
		model.ReadFromDemoFile(&demo);
	}

	OneMaterialDecls decls;
	kaDeclManager *savedDecls = nullptr;
	const kaMaterial *savedDefault = nullptr;
};

// Compares the model read back with the one still in memory. Normals, tangents and colours are not
// compared here; the checksum in the stream test covers them.
TEST_F(RenderModelDemoTest, TheRecordRoundTrips) {
	kaRenderModelStatic cube;
	cube.InitEmpty("models/demo/cube");
	cube.MakeDefaultModel();
	Write("demos/model.demo", [&](kaDemoFile &demo) {
		demo.WriteInt(1); // a render record
		cube.WriteToDemoFile(&demo);
	});

	kaRenderModelStatic read;
	Read("demos/model.demo", read);
	EXPECT_STREQ(read.Name(), "models/demo/cube");
	ASSERT_EQ(read.NumSurfaces(), 1);
	const srfTriangles_s *a = cube.Surface(0)->geometry;
	const srfTriangles_s *b = read.Surface(0)->geometry;
	EXPECT_EQ(read.Surface(0)->id, 0);
	EXPECT_EQ(read.Surface(0)->shader, &decls.material);
	ASSERT_EQ(b->numVerts, a->numVerts);
	ASSERT_EQ(b->numIndexes, a->numIndexes);
	for (int i = 0; i < a->numIndexes; i++) {
		EXPECT_EQ(b->indexes[i], a->indexes[i]);
	}
	for (int i = 0; i < a->numVerts; i++) {
		EXPECT_EQ(b->verts[i].xyz, a->verts[i].xyz);
		EXPECT_EQ(b->verts[i].st, a->verts[i].st);
	}
	// Checked against literal numbers rather than cube.Bounds(), so an error shared by both models
	// would still show.
	EXPECT_EQ(read.Bounds()[1], kaVec3(8, 8, 8));
}

// The record as the independent stream reader sees it inside a demo: the render token, then the
// record the model writes.
std::vector<std::string> StreamLines(const std::string &path) {
	const CommandResult result =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py", {"--records", path});
	std::vector<std::string> lines;
	std::istringstream text(result.out);
	for (std::string line; std::getline(text, line);) {
		lines.push_back(line);
	}
	// A script that dies without printing its own ERROR line gets one made from its exit status,
	// so a crash cannot pass for a short but valid listing. rfind with position 0 matches only at
	// the start of the line.
	if (result.status != 0 && (lines.empty() || lines.back().rfind("ERROR ", 0) != 0)) {
		lines.push_back("ERROR exit status " + std::to_string(result.status));
	}
	return lines;
}

// FNV-1a over a surface's indexes and vertices as the record lays them out.
uint32_t RecordChecksum(const srfTriangles_s *tri) {
	uint32_t hash = 2166136261u;
	const auto add = [&hash](const void *data, size_t size) {
		const unsigned char *bytes = static_cast<const unsigned char *>(data);
		for (size_t i = 0; i < size; i++) {
			hash = (hash ^ bytes[i]) * 16777619u;
		}
	};
	for (int i = 0; i < tri->numIndexes; i++) {
		// Converted to a fixed four-byte integer first, so the hash does not depend on the width
		// of the model's index type.
		const int32_t index = static_cast<int32_t>(tri->indexes[i]);
		add(&index, 4);
	}
	for (int i = 0; i < tri->numVerts; i++) {
		const kaDrawVert &v = tri->verts[i];
		// Hashed field by field, because the struct's own order or padding may differ from the
		// record. The null entry ends the loop below. One vertex adds 12 + 8 + 3 * 12 + 4 = 60
		// bytes.
		const kaVec3 *vectors[4] = {&v.normal, &v.tangents[0], &v.tangents[1], nullptr};
		add(&v.xyz, 12);
		add(&v.st, 8);
		for (int k = 0; vectors[k] != nullptr; k++) {
			add(vectors[k], 12);
		}
		add(v.color, 4);
	}
	return hash;
}

TEST_F(RenderModelDemoTest, TheIndependentStreamReaderReadsTheRecord) {
	kaRenderModelStatic cube;
	cube.InitEmpty("models/demo/cube");
	cube.MakeDefaultModel();
	kaRenderModelStatic empty;
	empty.InitEmpty("models/demo/empty");
	Write("demos/stream.demo", [&](kaDemoFile &demo) {
		demo.WriteInt(1); // a render record
		cube.WriteToDemoFile(&demo);
		demo.WriteInt(1);
		empty.WriteToDemoFile(&demo);
		demo.WriteInt(1);
		cube.WriteToDemoFile(&demo); // the second time its names come from the string table
	});
	char checksum[16];
	std::snprintf(checksum, sizeof(checksum), "%08x", RecordChecksum(cube.Surface(0)->geometry));
	const std::string surface = std::string("model-surface 0 material=") + decls.material.GetName() +
	                            " indexes=36 verts=24 checksum=" + checksum;
	// The cube's six faces have four vertices and two triangles each, hence 24 vertices and 36
	// indexes. The three render commands are the three tokens written above.
	const std::vector<std::string> expected = {
	    "define-model models/demo/cube surfaces=1", surface, "define-model models/demo/empty surfaces=0",
	    "define-model models/demo/cube surfaces=1", surface, "trailer ", "render-commands 3", "sound-commands 0"};
	EXPECT_EQ(StreamLines(save + "demos/stream.demo"), expected);
}

TEST_F(RenderModelDemoTest, HostileRecordsAreRefused) {
	const struct {
		int surfaces;
		int indexes;
		int firstIndex;
		int verts;
		const char *error;
	} cases[] = {
		{65537, 0, 0, 0, "kaRenderModelStatic::ReadFromDemoFile: bad surface count 65537"},
		{-1, 0, 0, 0, "kaRenderModelStatic::ReadFromDemoFile: bad surface count -1"},
		{1, 4, 0, 0, "kaRenderModelStatic::ReadFromDemoFile: bad index count 4"},
		{1, 16777219, 0, 0, "kaRenderModelStatic::ReadFromDemoFile: bad index count 16777219"},
		{1, 3, 0, 1048577, "kaRenderModelStatic::ReadFromDemoFile: bad vertex count 1048577"},
		{1, 3, 3, 3, "kaRenderModelStatic::ReadFromDemoFile: bad vertex index 3"},
		{1, 3, -1, 3, "kaRenderModelStatic::ReadFromDemoFile: bad vertex index -1"},
		// Counts the record does not hold the bytes for.
		{2, 3, 0, 3, "kaRenderModelStatic::ReadFromDemoFile: truncated record"},
		{1, 3000, 0, 3, "kaRenderModelStatic::ReadFromDemoFile: truncated record"},
	};
	// Each record is written by hand, since WriteToDemoFile writes only what a real model holds.
	// The count or index under test is the first bad value the reader meets.
	for (const auto &c : cases) {
		Write("demos/hostile.demo", [&](kaDemoFile &demo) {
			demo.WriteInt(1); // a render record
			demo.WriteInt(11);
			demo.WriteHashString("models/hostile");
			demo.WriteInt(c.surfaces);
			demo.WriteHashString("textures/demo");
			demo.WriteInt(c.indexes);
			// Only the cases with three indexes go on past the index count. The one that claims
			// 3000 stops here, so its indexes are missing. The one that claims two surfaces gets
			// one complete surface and no second.
			if (c.indexes == 3) {
				demo.WriteInt(c.firstIndex);
				demo.WriteInt(1);
				demo.WriteInt(2);
				demo.WriteInt(c.verts);
				if (c.verts == 3) {
					// Fourteen floats per vertex and then four colour bytes for each: 42 * 4 + 12
					// = 180 bytes, the size of three vertices of 60.
					for (int i = 0; i < 3 * 14; i++) {
						demo.WriteFloat(static_cast<float>(i % 3));
					}
					for (int i = 0; i < 12; i++) {
						demo.WriteUnsignedChar(255);
					}
				}
			}
		});
		kaRenderModelStatic model;
		// Cleared for each case, so that errors.back() cannot be a message left by the case
		// before.
		Common().Clear();
		EXPECT_THROW(Read("demos/hostile.demo", model), kaException) << c.error;
		ASSERT_FALSE(Common().errors.empty()) << c.error;
		EXPECT_EQ(Common().errors.back(), c.error);
		// The independent reader refuses the same record for the same reason.
		const std::string reason = std::string(c.error).substr(std::strlen("kaRenderModelStatic::ReadFromDemoFile: "));
		const std::vector<std::string> lines = StreamLines(save + "demos/hostile.demo");
		ASSERT_FALSE(lines.empty()) << c.error;
		// The reader prints the same reason without the function's name, such as "ERROR bad index
		// count 4". Only the truncated case is worded differently.
		EXPECT_EQ(lines.back(), "ERROR " + (reason == "truncated record" ? std::string("truncated") : reason)) << c.error;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
