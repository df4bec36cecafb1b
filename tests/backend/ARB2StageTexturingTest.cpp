// Packed MD5R stage texturing over the recording layer: the program each texture generation and
// format binds, the array counts a program needs, the arrays and parameters a preparation loads,
// the colour parameters, the bumpy fragment program, the polygon offset, the undo, and the texture
// unit selection without the client unit.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "renderer/classic/interactions/ARB2StageTexturing.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs the packed stage preparation and its undo on a small mesh built in memory, then compares
// the GL calls caught by the recording layer with the ones each case expects. stageScene_t owns
// the data a surface points into. The fixture's Prepare plants a stale record, empties the
// recorder and calls the preparation; its other helpers read the recorded calls back. The globals
// g_packedStageSurf and g_packedStageVertexFormatIndex carry the outcome: the surface and its
// format after success, null and -1 after a refusal. A scene has to be built before it is
// prepared, and the helpers see only what was recorded since the last clear.
const int NUM_VERTS = 4;

// One packed mesh of one batch (two triangles over four vertexes) in every stream, drawn as one
// surface of one space of one view, with a material whose first stage is the one prepared.
struct stageScene_t {
	// Build links these members to each other by address (surface to triangles, space, material
	// and registers, triangles to mesh and palette), so a built scene must not be copied or moved.
	moRenderModelMD5R model;
	srfTriangles_s tri{};
	viewEntity_s space;
	drawSurf_s surf;
	viewDef_s view;
	kaMaterial material;
	// One 4x4 transform, matching numSkinToModelTransforms = 1. It stays zero because no test
	// compares skinning values; only the presence of the pointer matters.
	std::vector<float> palette = std::vector<float>(16, 0.0f);
	// Colour registers 0-3, texture matrix registers 4-9.
	std::vector<float> registers = {0.25f, 0.5f, 0.75f, 0.6f, 2.0f, 0.0f, 0.5f, 0.0f, 3.0f, 0.25f};
	// Build fills this with 1 to 16 but does not attach it. A test that needs a generation
	// transform points surf.texGenTransform here itself.
	float texGenRecord[16];
	kaImage bumpImage{"bump"};

	// Valid only after Build has allocated the buffer. Tests shorten single streams through it to
	// make them cover fewer than the four vertexes.
	moMD5RVertexBufferDesc &Buffer() { return model.vertexBuffers[0]; }

	// The stage under test is the first one; a bump stage, when asked for, is added behind it. The
	// reference needs a built material.
	shaderStage_t &Stage() { return material.stages[0]; }

	// Format 0 has no blend data, 1 adds blend indexes, and 2 adds indexes and four weights. The
	// same number is later expected as the record's format index and as the offset from a program
	// family's base. Call it once per scene: a second call would allocate another buffer and mesh,
	// while Buffer() would go on returning the first.
	void Build(int format, bool withBump = false) {
		moMD5RVertexFormatDesc desc;
		desc.hasPosition = true;
		desc.positionDimension = 3;
		desc.hasNormal = desc.hasTangent = desc.hasBinormal = true;
		desc.hasTexCoord[0] = true;
		desc.texCoordDimension[0] = 2;
		desc.hasDiffuseColor = true;
		desc.hasBlendIndex = format >= 1;
		desc.hasBlendWeight = format == 2;
		desc.numBlendWeights = format == 2 ? 4 : 0;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		R_MD5R_InitVertexBufferDesc(vb, desc, NUM_VERTS);
		// The blend and colour streams are sized here, while positions, normals, tangents,
		// binormals and texture coordinates are written below without a SetNum, so those rely on
		// the init call above for their length.
		vb.blendIndices.SetNum(format >= 1 ? NUM_VERTS : 0);
		vb.blendWeights.SetNum(format == 2 ? NUM_VERTS : 0);
		vb.diffuseColors.SetNum(NUM_VERTS);
		for (int i = 0; i < NUM_VERTS; i++) {
			// Bit 0 of i gives x and bit 1 gives y, so vertexes 0 to 3 are (0,0), (1,0), (0,1) and
			// (1,1): a unit square in the plane z = 0.
			vb.positions[i] = kaVec4(float(i & 1), float(i >> 1), 0.0f, 1.0f);
			vb.normals[i] = vb.tangents[i] = vb.binormals[i] = kaVec3(0.0f, 0.0f, 1.0f);
			vb.texCoords[0][i] = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
			vb.diffuseColors[i] = 0xFF8040C0u;
			if (format >= 1) {
				vb.blendIndices[i] = 0;
			}
			if (format == 2) {
				vb.blendWeights[i] = kaVec4(1.0f, 0.0f, 0.0f, 0.0f);
			}
		}
		moMD5RIndexBufferDesc &ib = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(ib, 6);
		// Two triangles that share the edge between vertexes 1 and 2.
		const int indexes[6] = {0, 1, 2, 2, 1, 3};
		for (int i = 0; i < 6; i++) {
			ib.indices[i] = indexes[i];
		}
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		// The model holds one vertex buffer and one index buffer, so each role of the mesh refers
		// to buffer 0.
		mesh.drawVertexBuffer = mesh.shadowVertexBuffer = mesh.silTraceVertexBuffer = 0;
		mesh.drawIndexBuffer = mesh.silTraceIndexBuffer = 0;
		moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
		batch.numTransforms = 1;
		batch.hasDrawGeometry = true;
		// Four vertexes from 0 and two triangles from index 0. The two triangles account for the
		// six indexes given to the mesh and to tri; the refusal test breaks that agreement by
		// raising tri.numIndexes to 9.
		batch.drawGeometry = {0, NUM_VERTS, 0, 2};
		mesh.numDrawIndices = 6;
		mesh.numDrawVerts = NUM_VERTS;

		tri.numVerts = NUM_VERTS;
		tri.numIndexes = 6;
		tri.packedMeshRef = &mesh;
		tri.skinToModelTransforms = palette.data();
		tri.numSkinToModelTransforms = 1;
		surf.triangles = &tri;
		surf.entity = &space;
		surf.surfMaterial = &material;
		surf.registers = registers.data();
		// All elements of a record differ, so a swapped row or a transposed matrix shows in the
		// loaded parameters. For example, row 0 of modelMat is 10, 14, 18, 22, while its first
		// four elements are 10, 11, 12, 13.
		for (int i = 0; i < 16; i++) {
			texGenRecord[i] = float(i + 1);
			space.modelMat[i] = float(10 + i);
		}
		MaterialBuilder builder(material);
		shaderStage_t &stage = builder.AddStage();
		// Component i of the stage colour reads register i, which makes the colour (0.25, 0.5,
		// 0.75, 0.6). This is done before the bump stage is added, so the stage reference is not
		// used once the list has grown.
		for (int i = 0; i < 4; i++) {
			stage.colorRegisters[i] = i;
		}
		if (withBump) {
			// A recognisable texture number that the bumpy reflection test looks for on unit 1.
			bumpImage.texnum = 77;
			bumpImage.opts.textureType = TT_2D;
			builder.AddStage(&bumpImage, STAGE_BUMP);
		}
		// The back end's view is global, so with two scenes alive the one built last supplies it.
		backEnd.viewDef = &view;
	}

	~stageScene_t() { material.FreeData(); }
};

class StageTexturingTest : public BackEndTest {
protected:
	// Marks the table entries valid by hand, so a test can fail a single program just by clearing
	// its flag. Each test starts with no prepared surface on record.
	void SetUp() override {
		BackEndTest::SetUp();
		R_ResetARBProgramTableForTest();
		// Five vertex program families of three formats each: bases 27, 30, 33, 36 and 39, plus
		// format 0 to 2, which ends at 39 + 2 = 41.
		for (uint32_t id = 27; id <= 41; id++) {
			R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, id)->valid = true;
		}
		R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 13)->valid = true;
		g_packedStageSurf = nullptr;
		g_packedStageVertexFormatIndex = -1;
	}
	// A failed ASSERT leaves a test body early, so the two settings that the tests change halfway
	// are put back here as well as the program table and the record.
	void TearDown() override {
		g_packedStageSurf = nullptr;
		g_packedStageVertexFormatIndex = -1;
		R_ResetARBProgramTableForTest();
		r_shaderReport.SetInteger(0);
		r_useRedundantStateFiltering.SetInteger(1);
		BackEndTest::TearDown();
	}

	// Prepares after a stale record, so a refusal must show as the record cleared.
	static bool Prepare(const shaderStage_t &stage, stageScene_t &scene, bool depthPass = false) {
		// Static, so the planted address stays valid after the return, and it can never equal the
		// address of the scene's own surface.
		static const drawSurf_s stale;
		g_packedStageSurf = &stale;
		g_packedStageVertexFormatIndex = 1;
		// Recorder and enabled capabilities are emptied just before the call, so whatever the
		// helpers report afterwards comes from this preparation and not from an earlier case.
		recGL::Clear();
		recGL::State().enabled.clear();
		RB_ARB2_PrepareStageTexturing(&stage, &scene.surf, depthPass);
		// Only two outcomes are accepted: the record names this surface, or it is fully cleared. A
		// record left stale, or cleared only in part, fails here even when the caller expected a
		// refusal.
		if (g_packedStageSurf != &scene.surf) {
			EXPECT_EQ(g_packedStageSurf, nullptr);
			EXPECT_EQ(g_packedStageVertexFormatIndex, -1);
			return false;
		}
		return true;
	}
	// The last values loaded into each vertex environment parameter.
	static std::map<int, std::vector<double>> Env() {
		// Later loads of the same index overwrite earlier ones. The check inside also fails a test
		// if a parameter is loaded into any target but the vertex program's.
		std::map<int, std::vector<double>> out;
		for (const recGLCall_t &c : recGL::Named("glProgramEnvParameter4fARB")) {
			EXPECT_EQ(c.Int(0), GL_VERTEX_PROGRAM_ARB);
			out[int(c.Int(1))] = {c.Number(2), c.Number(3), c.Number(4), c.Number(5)};
		}
		return out;
	}
	// Keeps call order, repeats and binds of 0, so a comparison with {27} also proves that nothing
	// else was bound to that target, and the undo shows up as {0}.
	static std::vector<int64_t> Bound(GLenum target) {
		std::vector<int64_t> out;
		for (const recGLCall_t &c : recGL::Named("glBindProgramARB")) {
			if (c.Int(0) == target) {
				out.push_back(c.Int(1));
			}
		}
		return out;
	}
	// The generic attribute arrays left enabled by the recorded calls, from a state where none was.
	static std::set<int64_t> EnabledAttributes() {
		// Replays the enable and disable calls in order, so an array that was switched on and then
		// off again does not count.
		std::set<int64_t> on;
		for (const recGLCall_t &c : recGL::Named({"glEnableVertexAttribArrayARB", "glDisableVertexAttribArrayARB"})) {
			if (std::string(c.name) == "glEnableVertexAttribArrayARB") {
				on.insert(c.Int(0));
			} else {
				on.erase(c.Int(0));
			}
		}
		return on;
	}
	// Returns the first pointer call for the attribute, or null if there was none. The match is
	// copied to a static so that it outlives the loop; the next successful lookup overwrites it,
	// so use the result before asking for another index.
	static const recGLCall_t *AttributePointer(int index) {
		static recGLCall_t found;
		for (const recGLCall_t &c : recGL::Named("glVertexAttribPointerARB")) {
			if (c.Int(0) == index) {
				found = c;
				return &found;
			}
		}
		return nullptr;
	}
	static bool Enabled(GLenum cap) { return recGL::State().enabled.count(cap) != 0; }
};

TEST_F(StageTexturingTest, EachGenerationBindsItsFamilysProgramForTheFormatWithItsLabel) {
	// The program expected is base + format: a sky box in format 2 has to bind 30 + 2 = 32.
	struct programCase_t {
		texCoordGen_t texgen;
		bool bump;
		uint32_t base; // 0: not prepared
		const char *label;
	};
	const programCase_t cases[] = {
	    {TEXGEN_EXPLICIT, false, 27, "packed stage texturing vertex program"},
	    {TEXGEN_POT_CORRECTION, false, 27, "packed stage texturing vertex program"},
	    {TEXGEN_SCREEN2, false, 27, "packed stage texturing vertex program"},
	    {TEXGEN_GLASS_WARP, false, 27, "packed stage texturing vertex program"},
	    {TEXGEN_DIFFUSE_CUBE, false, 33, "packed diffuse-cube stage vertex program"},
	    {TEXGEN_REFLECT_CUBE, false, 36, "packed reflect-cube stage vertex program"},
	    {TEXGEN_REFLECT_CUBE, true, 39, "packed bumpy reflect-cube stage vertex program"},
	    {TEXGEN_SKYBOX, false, 30, "packed skybox stage vertex program"},
	    {TEXGEN_WOBBLE_SKY, false, 30, "packed skybox stage vertex program"},
	    // A bump stage changes only the reflection's program.
	    {TEXGEN_EXPLICIT, true, 27, "packed stage texturing vertex program"},
	    {TEXGEN_SCREEN, false, 0, nullptr},
	    {texCoordGen_t(9), false, 0, nullptr},
	};
	for (const programCase_t &c : cases) {
		for (int format = 0; format < 3; format++) {
			const std::string what = "texgen " + std::to_string(int(c.texgen)) + (c.bump ? " bump" : "") +
			                         " format " + std::to_string(format);
			stageScene_t scene;
			scene.Build(format, c.bump);
			// Set for every generation, so that the sky cases are not refused for want of their
			// record.
			scene.surf.texGenTransform = scene.texGenRecord;
			scene.Stage().texture.texgen = c.texgen;
			// Modulating makes the valid run use the colour array, which gives the invalid run
			// further down an array that it has to switch off.
			scene.Stage().vertexColor = VERTEX_COLOR_MODULATE;
			const bool prepared = Prepare(scene.Stage(), scene);
			if (c.base == 0) {
				EXPECT_FALSE(prepared) << what;
				EXPECT_TRUE(Bound(GL_VERTEX_PROGRAM_ARB).empty()) << what;
				// An unsupported generation is turned down before any GL call is made, so there is
				// no state to undo.
				EXPECT_TRUE(recGL::Calls().empty()) << what;
				continue;
			}
			EXPECT_TRUE(prepared) << what;
			EXPECT_EQ(g_packedStageVertexFormatIndex, format) << what;
			EXPECT_EQ(Bound(GL_VERTEX_PROGRAM_ARB), (std::vector<int64_t>{int64_t(c.base) + format})) << what;
			EXPECT_TRUE(Enabled(GL_VERTEX_PROGRAM_ARB)) << what;

			// The same program invalid: the label names it, the arrays are let go, nothing is prepared.
			progDef_t *entry = R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, c.base + format);
			entry->valid = false;
			// Several generations share base 27, so the entry may already have warned in an
			// earlier case. The flag is reset to let the warning appear again.
			entry->invalidWarned = false;
			r_shaderReport.SetInteger(2);
			Common().Clear();
			EXPECT_FALSE(Prepare(scene.Stage(), scene)) << what;
			EXPECT_TRUE(Common().Warned(std::string("Skipping ") + c.label + ": ARB vertex program")) << what << "\n"
			                                                                                        << Common().WarningLines();
			EXPECT_TRUE(EnabledAttributes().empty()) << what;
			// The last client state call must be the disable: the colour array may be set up
			// before the program proves invalid, but it must not stay on.
			EXPECT_EQ(recGL::Named({"glEnableClientState", "glDisableClientState"}).back(),
			          recGLCall_t("glDisableClientState", {GL_COLOR_ARRAY}))
			    << what;
			EXPECT_FALSE(Enabled(GL_VERTEX_PROGRAM_ARB)) << what;
			EXPECT_FALSE(Enabled(GL_FRAGMENT_PROGRAM_ARB)) << what;
			// The entry is shared with later generations of the same family, which need it valid.
			entry->valid = true;
			r_shaderReport.SetInteger(0);
		}
	}
}

TEST_F(StageTexturingTest, SurfacesThatCannotDrawPackedAreRefusedAndTheRecordCleared) {
	struct refusalCase_t {
		const char *what;
		void (*change)(stageScene_t &);
	};
	// Each change spoils one thing in a scene that would otherwise prepare. The case without
	// vertexes zeroes the count in both the buffer and its batch, so the two still agree and the
	// refusal is due to the zero itself, not to a mismatch.
	const refusalCase_t cases[] = {
	    {"not packed", [](stageScene_t &s) { s.tri.packedMeshRef = nullptr; }},
	    {"no triangles", [](stageScene_t &s) { s.surf.triangles = nullptr; }},
	    {"weights without indexes", [](stageScene_t &s) { s.Buffer().blendIndices.SetNum(2); }},
	    {"batches outside the buffers", [](stageScene_t &s) { s.tri.numIndexes = 9; }},
	    {"no palette", [](stageScene_t &s) { s.tri.skinToModelTransforms = nullptr; }},
	    {"no vertexes", [](stageScene_t &s) {
		     s.Buffer().numVertices = 0;
		     s.model.meshes[0].primBatches[0].drawGeometry.numVertices = 0;
	     }},
	    {"positions short", [](stageScene_t &s) { s.Buffer().positions.SetNum(3); }},
	    {"sky box without its record", [](stageScene_t &s) {
		     s.Stage().texture.texgen = TEXGEN_SKYBOX;
		     s.surf.texGenTransform = nullptr;
	     }},
	    {"no registers", [](stageScene_t &s) { s.surf.registers = nullptr; }},
	};
	for (const refusalCase_t &c : cases) {
		stageScene_t scene;
		// Format 2 carries indexes and weights, so the case that shortens the indexes still has a
		// full weight stream beside it.
		scene.Build(2);
		c.change(scene);
		EXPECT_FALSE(Prepare(scene.Stage(), scene)) << c.what;
		EXPECT_TRUE(Bound(GL_VERTEX_PROGRAM_ARB).empty()) << c.what;
	}
	// Any address that is not null serves as the leftover record here. Null arguments must clear
	// it just as a refused surface does.
	g_packedStageSurf = reinterpret_cast<const drawSurf_s *>(&cases);
	RB_ARB2_PrepareStageTexturing(nullptr, nullptr, false);
	EXPECT_EQ(g_packedStageSurf, nullptr);
}

TEST_F(StageTexturingTest, EachProgramNeedsOnlyItsOwnStreamsToCoverTheVertexes) {
	struct streamCase_t {
		const char *what;
		int format;
		void (*shorten)(moMD5RVertexBufferDesc &);
		texCoordGen_t texgen;
		bool bump;
		bool prepared;
	};
	// The lambdas capture nothing, so they convert to the plain function pointer in the table.
	// Each leaves its stream one entry short: 3 for 4 vertexes.
	const auto texCoords = [](moMD5RVertexBufferDesc &vb) { vb.texCoords[0].SetNum(NUM_VERTS - 1); };
	const auto normals = [](moMD5RVertexBufferDesc &vb) { vb.normals.SetNum(NUM_VERTS - 1); };
	const auto tangents = [](moMD5RVertexBufferDesc &vb) { vb.tangents.SetNum(NUM_VERTS - 1); };
	const auto binormals = [](moMD5RVertexBufferDesc &vb) { vb.binormals.SetNum(NUM_VERTS - 1); };
	// Each short stream appears with programs that read it and with programs that don't. Binormals
	// are needed by the bumpy program in the one-joint format but not in the four-joint one, which
	// agrees with the array sets of the next test, where format 2 leaves attribute 7 off.
	const streamCase_t cases[] = {
	    {"texcoords, explicit", 1, texCoords, TEXGEN_EXPLICIT, false, false},
	    {"texcoords, normal", 1, texCoords, TEXGEN_DIFFUSE_CUBE, false, true},
	    {"texcoords, sky box", 1, texCoords, TEXGEN_SKYBOX, false, true},
	    {"texcoords, bumpy", 1, texCoords, TEXGEN_REFLECT_CUBE, true, false},
	    {"normals, normal", 0, normals, TEXGEN_DIFFUSE_CUBE, false, false},
	    {"normals, reflect", 0, normals, TEXGEN_REFLECT_CUBE, false, false},
	    {"normals, explicit", 0, normals, TEXGEN_EXPLICIT, false, true},
	    {"tangents, bumpy", 2, tangents, TEXGEN_REFLECT_CUBE, true, false},
	    {"tangents, reflect", 2, tangents, TEXGEN_REFLECT_CUBE, false, true},
	    {"binormals, bumpy, one joint", 1, binormals, TEXGEN_REFLECT_CUBE, true, false},
	    {"binormals, bumpy, four joints", 2, binormals, TEXGEN_REFLECT_CUBE, true, true},
	};
	for (const streamCase_t &c : cases) {
		stageScene_t scene;
		scene.Build(c.format, c.bump);
		scene.surf.texGenTransform = scene.texGenRecord;
		c.shorten(scene.Buffer());
		scene.Stage().texture.texgen = c.texgen;
		EXPECT_EQ(Prepare(scene.Stage(), scene), c.prepared) << c.what;
	}
}

TEST_F(StageTexturingTest, ArraysFollowTheProgramAndTheBlendDataTheFormat) {
	struct arrayCase_t {
		texCoordGen_t texgen;
		bool bump;
		int format;
		std::set<int64_t> enabled;
	};
	// Attribute 8 is the texture coordinates, 2 the normals, 6 the tangents, 7 the binormals, 1
	// the blend indexes and 5 the blend weights. The format adds 1, or 1 and 5, to what the
	// program itself reads.
	const arrayCase_t cases[] = {
	    {TEXGEN_EXPLICIT, false, 0, {8}},
	    {TEXGEN_EXPLICIT, false, 1, {8, 1}},
	    {TEXGEN_EXPLICIT, false, 2, {8, 1, 5}},
	    {TEXGEN_DIFFUSE_CUBE, false, 1, {2, 1}},
	    {TEXGEN_REFLECT_CUBE, false, 2, {2, 1, 5}},
	    {TEXGEN_REFLECT_CUBE, true, 0, {8, 2, 6, 7}},
	    {TEXGEN_REFLECT_CUBE, true, 1, {8, 2, 6, 7, 1}},
	    {TEXGEN_REFLECT_CUBE, true, 2, {8, 2, 6, 1, 5}},
	    {TEXGEN_SKYBOX, false, 2, {1, 5}},
	};
	for (const arrayCase_t &c : cases) {
		const std::string what = "texgen " + std::to_string(int(c.texgen)) + " format " + std::to_string(c.format);
		stageScene_t scene;
		scene.Build(c.format, c.bump);
		scene.surf.texGenTransform = scene.texGenRecord;
		scene.Stage().texture.texgen = c.texgen;
		ASSERT_TRUE(Prepare(scene.Stage(), scene)) << what;
		EXPECT_EQ(EnabledAttributes(), c.enabled) << what;
		// Every attribute is either pointed at its stream or switched off.
		std::set<int64_t> disabled;
		for (const recGLCall_t &call : recGL::Named("glDisableVertexAttribArrayARB")) {
			disabled.insert(call.Int(0));
		}
		// Checked both ways: an attribute in use must have a pointer and no disable call, and an
		// unused one must have a disable call and no pointer. An array left over from another
		// surface therefore cannot stay on unnoticed.
		for (const int a : {1, 2, 5, 6, 7, 8}) {
			const bool on = c.enabled.count(a) != 0;
			EXPECT_EQ(AttributePointer(a) != nullptr, on) << what << " attribute " << a;
			EXPECT_EQ(disabled.count(a) != 0, !on) << what << " attribute " << a;
		}
	}
	// The layouts, on the bumpy one-joint stage that reads every stream.
	stageScene_t scene;
	scene.Build(1, true);
	scene.Stage().texture.texgen = TEXGEN_REFLECT_CUBE;
	ASSERT_TRUE(Prepare(scene.Stage(), scene));
	const moMD5RVertexBufferDesc &vb = scene.Buffer();
	// Positions are stored as four floats but only three are read, so the stride is 16 and w is
	// stepped over. Texture coordinates likewise read two floats of four.
	EXPECT_EQ(recGL::Named("glVertexPointer"), (recGLCalls{{"glVertexPointer", {3, GL_FLOAT, 16, vb.positions.Ptr()}}}));
	EXPECT_EQ(*AttributePointer(8), (recGLCall_t("glVertexAttribPointerARB", {8, 2, GL_FLOAT, GL_FALSE, 16, vb.texCoords[0].Ptr()})));
	EXPECT_EQ(*AttributePointer(2), (recGLCall_t("glVertexAttribPointerARB", {2, 3, GL_FLOAT, GL_FALSE, 12, vb.normals.Ptr()})));
	EXPECT_EQ(*AttributePointer(6), (recGLCall_t("glVertexAttribPointerARB", {6, 3, GL_FLOAT, GL_FALSE, 12, vb.tangents.Ptr()})));
	EXPECT_EQ(*AttributePointer(7), (recGLCall_t("glVertexAttribPointerARB", {7, 3, GL_FLOAT, GL_FALSE, 12, vb.binormals.Ptr()})));
	// The bytes are normalized, so the program receives index / 255 and not the integer: a stored
	// 3 would arrive as about 0.0118.
	EXPECT_EQ(*AttributePointer(1),
	          (recGLCall_t("glVertexAttribPointerARB", {1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4, vb.blendIndices.Ptr()})));
	stageScene_t four;
	// The one-joint scene loads no weights, so their layout needs a second scene in format 2.
	four.Build(2);
	ASSERT_TRUE(Prepare(four.Stage(), four));
	EXPECT_EQ(*AttributePointer(5),
	          (recGLCall_t("glVertexAttribPointerARB", {5, 4, GL_FLOAT, GL_FALSE, 16, four.Buffer().blendWeights.Ptr()})));
}

TEST_F(StageTexturingTest, ColourParametersFollowThePassAndTheVertexColourMode) {
	struct colorCase_t {
		const char *what;
		bool depthPass;
		stageVertexColor_t mode;
		bool colorStream;
		std::vector<double> modulate, add;
		bool colorArray;
		bool whiteColor; // the current colour set to (1, 1, 1, 1)
	};
	const std::vector<double> one = {1, 1, 1, 1}, zero = {0, 0, 0, 0};
	// Parameter 91 is the modulate and 92 the add value. Ignoring vertex colours gives 0 and the
	// stage's registers; both vertex colour modes give 1 and 0. The depth pass keeps only the
	// stage's alpha, 0.6, whatever the mode, and leaves the colour array off.
	const colorCase_t cases[] = {
	    {"stage colour", false, VERTEX_COLOR_IGNORE, true, zero, {0.25, 0.5, 0.75, 0.6}, false, false},
	    {"vertex colour", false, VERTEX_COLOR_MODULATE, true, one, zero, true, false},
	    {"inverse vertex colour", false, VERTEX_COLOR_INVERSE_MODULATE, true, one, zero, true, false},
	    {"vertex colour, no stream", false, VERTEX_COLOR_MODULATE, false, one, zero, false, true},
	    {"depth pass", true, VERTEX_COLOR_IGNORE, true, zero, {0, 0, 0, 0.6}, false, false},
	    {"depth pass, vertex colour", true, VERTEX_COLOR_MODULATE, true, zero, {0, 0, 0, 0.6}, false, false},
	};
	for (const colorCase_t &c : cases) {
		stageScene_t scene;
		scene.Build(1);
		scene.Stage().vertexColor = c.mode;
		if (!c.colorStream) {
			// Three colours for four vertexes. Unlike a short stream that a program requires, this
			// does not refuse the stage: the array stays off and the current colour becomes white.
			scene.Buffer().diffuseColors.SetNum(NUM_VERTS - 1);
		}
		ASSERT_TRUE(Prepare(scene.Stage(), scene, c.depthPass)) << c.what;
		const std::map<int, std::vector<double>> env = Env();
		ASSERT_EQ(env.count(91), 1u) << c.what;
		ASSERT_EQ(env.count(92), 1u) << c.what;
		EXPECT_EQ(env.at(91), c.modulate) << c.what;
		for (int i = 0; i < 4; i++) {
			// The register holds 0.6f, which differs from the double 0.6 when widened, so the
			// comparison is made as floats. The modulate values are exactly 0 or 1 and can be
			// compared directly.
			EXPECT_FLOAT_EQ(float(env.at(92)[size_t(i)]), float(c.add[size_t(i)])) << c.what << " component " << i;
		}
		if (c.colorArray) {
			EXPECT_EQ(recGL::Named({"glColorPointer", "glEnableClientState", "glDisableClientState"}),
			          (recGLCalls{{"glColorPointer", {4, GL_UNSIGNED_BYTE, 4, scene.Buffer().diffuseColors.Ptr()}},
			                      {"glEnableClientState", {GL_COLOR_ARRAY}}}))
			    << c.what;
		} else {
			EXPECT_EQ(recGL::Named({"glColorPointer", "glEnableClientState", "glDisableClientState"}),
			          (recGLCalls{{"glDisableClientState", {GL_COLOR_ARRAY}}}))
			    << c.what;
		}
		EXPECT_EQ(recGL::Named("glColor4f"),
		          (c.whiteColor ? recGLCalls{{"glColor4f", {1.0, 1.0, 1.0, 1.0}}} : recGLCalls{}))
		    << c.what;
	}
}

TEST_F(StageTexturingTest, ParametersOfEachFamily) {
	// Texture matrix rows: the stage's matrix, else the identity rows; only the explicit family.
	for (const bool hasMatrix : {true, false}) {
		stageScene_t scene;
		scene.Build(0);
		textureStage_t &texture = scene.Stage().texture;
		texture.hasMatrix = hasMatrix;
		// These are register numbers, not values: the first row reads registers 4 to 6 (2, 0, 0.5)
		// and the second 7 to 9 (0, 3, 0.25). They are set in both passes, so the identity rows of
		// the second pass prove that hasMatrix decides.
		const int32_t matrix[2][3] = {{4, 5, 6}, {7, 8, 9}};
		std::copy(&matrix[0][0], &matrix[0][0] + 6, &texture.matrix[0][0]);
		ASSERT_TRUE(Prepare(scene.Stage(), scene));
		const std::map<int, std::vector<double>> env = Env();
		float m[16];
		// The expected rows come from the renderer's own evaluation, so this checks how the matrix
		// is loaded, not how it is computed. It is stored by columns, hence the steps of 4.
		RB_GetShaderTextureMatrix(scene.registers.data(), &texture, m);
		const std::vector<double> s = hasMatrix ? std::vector<double>{m[0], m[4], m[8], m[12]}
		                                        : std::vector<double>{1, 0, 0, 0};
		const std::vector<double> t = hasMatrix ? std::vector<double>{m[1], m[5], m[9], m[13]}
		                                        : std::vector<double>{0, 1, 0, 0};
		EXPECT_EQ(env.at(85), s) << hasMatrix;
		EXPECT_EQ(env.at(86), t) << hasMatrix;
		EXPECT_EQ(env.count(80), 0u);
		EXPECT_EQ(env.count(75), 1u) << "the MVP rows";
	}
	struct familyCase_t {
		texCoordGen_t texgen;
		bool bump;
		std::set<int> parameters; // beyond the colour and the MVP rows
	};
	const familyCase_t cases[] = {
	    {TEXGEN_DIFFUSE_CUBE, false, {}},
	    {TEXGEN_REFLECT_CUBE, false, {80}},
	    {TEXGEN_REFLECT_CUBE, true, {80, 87, 88, 89}},
	    {TEXGEN_SKYBOX, false, {80, 81, 82, 83}},
	    {TEXGEN_WOBBLE_SKY, false, {80, 81, 82, 83}},
	};
	for (const familyCase_t &c : cases) {
		stageScene_t scene;
		scene.Build(2, c.bump);
		scene.surf.texGenTransform = scene.texGenRecord;
		scene.Stage().texture.texgen = c.texgen;
		scene.view.request.origin = kaVec3(1.0f, 2.0f, 3.0f);
		ASSERT_TRUE(Prepare(scene.Stage(), scene));
		std::map<int, std::vector<double>> env = Env();
		std::set<int> loaded;
		for (const auto &[index, value] : env) {
			// Leaves out the two colour parameters and the MVP rows, 75 to 78, which are not
			// particular to a family.
			if (index != 91 && index != 92 && (index < 75 || index > 78)) {
				loaded.insert(index);
			}
		}
		// An exact set, so a parameter loaded for the wrong family fails as surely as a missing
		// one.
		EXPECT_EQ(loaded, c.parameters) << int(c.texgen);
		if (c.parameters.count(81) != 0) {
			// The record: rows 0-2 of the generation transform, then the local view origin.
			EXPECT_EQ(env.at(80), (std::vector<double>{13, 14, 15, 16}));
			EXPECT_EQ(env.at(81), (std::vector<double>{1, 2, 3, 4}));
			EXPECT_EQ(env.at(82), (std::vector<double>{5, 6, 7, 8}));
			EXPECT_EQ(env.at(83), (std::vector<double>{9, 10, 11, 12}));
		}
		if (c.parameters.count(87) != 0) {
			// Row i of the model matrix is elements i, i + 4, i + 8 and i + 12.
			EXPECT_EQ(env.at(87), (std::vector<double>{10, 14, 18, 22}));
			EXPECT_EQ(env.at(88), (std::vector<double>{11, 15, 19, 23}));
			EXPECT_EQ(env.at(89), (std::vector<double>{12, 16, 20, 24}));
		}
	}
}

TEST_F(StageTexturingTest, BumpyReflectionBindsTheBumpImageAndTheFragmentProgramWhenItCan) {
	r_shaderReport.SetInteger(2);
	for (const bool fragmentValid : {true, false}) {
		stageScene_t scene;
		scene.Build(1, true);
		scene.Stage().texture.texgen = TEXGEN_REFLECT_CUBE;
		R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 13)->valid = fragmentValid;
		Common().Clear();
		// Preparation succeeds even without the fragment program: the loss brings a warning and
		// leaves that target disabled, while the vertex program stays on.
		ASSERT_TRUE(Prepare(scene.Stage(), scene)) << fragmentValid;
		EXPECT_EQ(Common().Warned("Skipping packed reflect-cube stage fragment program: ARB fragment program"),
		          !fragmentValid)
		    << Common().WarningLines();
		EXPECT_EQ(Bound(GL_FRAGMENT_PROGRAM_ARB), (fragmentValid ? std::vector<int64_t>{13} : std::vector<int64_t>{}));
		EXPECT_EQ(Enabled(GL_FRAGMENT_PROGRAM_ARB), fragmentValid);
		EXPECT_TRUE(Enabled(GL_VERTEX_PROGRAM_ARB));
		// The bump image goes to unit 1, and the selection must return to unit 0 for the code that
		// follows.
		EXPECT_EQ(backEnd.textureUnits[1].current2DMap, 77);
		EXPECT_EQ(backEnd.currentTextureUnit, 0);

		// The undo unbinds the bump image from unit 1.
		RB_ARB2_DisableStageTexturing(&scene.Stage(), &scene.surf);
		EXPECT_EQ(backEnd.textureUnits[1].enabledTarget, 0);
		EXPECT_EQ(backEnd.currentTextureUnit, 0);
	}
	// The vertex program failing takes the fragment program down with it.
	R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 13)->valid = true;
	stageScene_t scene;
	scene.Build(1, true);
	scene.Stage().texture.texgen = TEXGEN_REFLECT_CUBE;
	// Base 39 of the bumpy family plus format 1.
	R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 40)->valid = false;
	EXPECT_FALSE(Prepare(scene.Stage(), scene));
	// The fragment program was bound before the vertex program failed, so the bind is on record.
	// What counts is that both targets end up disabled.
	EXPECT_EQ(Bound(GL_FRAGMENT_PROGRAM_ARB), (std::vector<int64_t>{13}));
	EXPECT_FALSE(Enabled(GL_FRAGMENT_PROGRAM_ARB));
	EXPECT_FALSE(Enabled(GL_VERTEX_PROGRAM_ARB));
}

TEST_F(StageTexturingTest, PrivatePolygonOffsetIsTheStagesAndItsUndoLeavesAMaterialOffset) {
	r_offsetFactor.SetFloat(2.0f);
	r_offsetUnits.SetFloat(-600.0f);
	struct offsetCase_t {
		float offset;
		bool materialOffset;
		bool disabled;
	};
	// The units are the stage's offset times r_offsetUnits, 0.5 * -600 = -300, while the factor is
	// passed on unchanged. The undo disables the offset only if the stage set one and the material
	// has none of its own; otherwise it would take away the material's offset.
	const offsetCase_t cases[] = {{0.5f, false, true}, {0.5f, true, false}, {0.0f, false, false}};
	for (const offsetCase_t &c : cases) {
		stageScene_t scene;
		scene.Build(0);
		scene.Stage().privatePolygonOffset = c.offset;
		MaterialBuilder(scene.material).Flags(c.materialOffset ? MTL_POLYGON_OFFSET : 0);
		ASSERT_TRUE(Prepare(scene.Stage(), scene)) << c.offset;
		if (c.offset != 0.0f) {
			EXPECT_EQ(recGL::Named("glPolygonOffset"), (recGLCalls{{"glPolygonOffset", {2.0, -300.0}}}));
			EXPECT_TRUE(Enabled(GL_POLYGON_OFFSET_FILL));
		} else {
			EXPECT_EQ(recGL::Count("glPolygonOffset"), 0);
		}
		// Cleared after the preparation, so only the disables made by the undo are counted.
		recGL::Clear();
		RB_ARB2_DisableStageTexturing(&scene.Stage(), &scene.surf);
		const recGLCalls disables = recGL::Named("glDisable");
		EXPECT_EQ(std::count(disables.begin(), disables.end(), recGLCall_t("glDisable", {GL_POLYGON_OFFSET_FILL})),
		          c.disabled ? 1 : 0)
		    << c.offset << " " << c.materialOffset;
	}
	r_offsetFactor.SetFloat(0.0f);
}

TEST_F(StageTexturingTest, UndoLeavesNoProgramArrayOrIndexBufferBound) {
	for (const bool prepared : {true, false}) {
		stageScene_t scene;
		scene.Build(2);
		if (prepared) {
			ASSERT_TRUE(Prepare(scene.Stage(), scene));
		}
		// Buffers are bound first so that the undo has something to release. The recorder is
		// cleared afterwards, which keeps these two binds out of the map below.
		R_GLStateCache().BindBuffer(GL_ARRAY_BUFFER, 7);
		R_GLStateCache().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 9);
		recGL::Clear();
		RB_ARB2_DisableStageTexturing(&scene.Stage(), &scene.surf);
		EXPECT_FALSE(Enabled(GL_VERTEX_PROGRAM_ARB)) << prepared;
		EXPECT_FALSE(Enabled(GL_FRAGMENT_PROGRAM_ARB)) << prepared;
		EXPECT_EQ(Bound(GL_VERTEX_PROGRAM_ARB), (std::vector<int64_t>{0})) << prepared;
		std::map<int64_t, int64_t> buffers;
		for (const recGLCall_t &c : recGL::Named("glBindBuffer")) {
			// The last bind of each target wins, so the map holds what is left bound when the undo
			// returns.
			buffers[c.Int(0)] = c.Int(1);
		}
		EXPECT_EQ(buffers, (std::map<int64_t, int64_t>{{GL_ARRAY_BUFFER, 0}, {GL_ELEMENT_ARRAY_BUFFER, 0}})) << prepared;
		EXPECT_EQ(g_packedStageSurf, nullptr);
		// The packed record's streams go only with the prepared surface.
		EXPECT_EQ(recGL::Count("glDisableVertexAttribArrayARB") > 0, prepared);
	}
}

TEST_F(StageTexturingTest, SelectingAUnitWithoutTheClientFiltersRepeatsOnlyWhenAsked) {
	for (const int filtering : {1, 0}) {
		r_useRedundantStateFiltering.SetInteger(filtering);
		// Starting from unit 0 makes the first selection of unit 3 a real change; only the second
		// one is a repeat.
		backEnd.currentTextureUnit = 0;
		recGL::Clear();
		GL_SelectTextureNoClient(3);
		GL_SelectTextureNoClient(3);
		const recGLCall_t select("glActiveTextureARB", {GL_TEXTURE0_ARB + 3});
		// With filtering on the repeat is dropped and one call remains; with it off both reach GL.
		// The client unit is left alone either way.
		EXPECT_EQ(recGL::Named("glActiveTextureARB"), (filtering ? recGLCalls{select} : recGLCalls{select, select}));
		EXPECT_EQ(recGL::Count("glClientActiveTextureARB"), 0);
		EXPECT_EQ(backEnd.currentTextureUnit, 3);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
