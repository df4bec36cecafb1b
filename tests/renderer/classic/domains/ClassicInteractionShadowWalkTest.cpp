// The interaction domain's stage evaluators and shadow chain walks: register, condition, colour and
// texture-matrix reads with their failures; which surfaces get shadow packets; the stencil walk over
// frames the front end's capture wrote (one cursor over both chains, the external-shadow index
// choice against tests/fixtures/classic/domains/interaction_shadow.py on random surfaces, a packet
// of the wrong chain); the map walk's alpha stages, no-op casters and deform stand-ins; and
// alphaHashScale against the same oracle.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/DeformMaterial.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/OracleBatch.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/VertexCacheTestAccess.h"

// These tests drive the interaction domain's code directly and compare its output with hand-worked
// values or with the Python oracle. The evaluator tests need no fixture: they hand a stage and a
// register array to one function and read back the value or the build error. The walk tests build
// surfaces, chains and lights in the fixture, then call Capture, which writes packets into the
// frame, and Records, which fills the domain's view and light pools. Walk then finds the pass
// range that Stencil or Mapped consumes through one moving cursor. Those pools are global state,
// so a test that walks again first calls R_ClassicInteractionDomain_ResetFrame and then Records.
void R_FinalizeDrawSurf(drawSurf_s *surf);

namespace VELMOR_FILE_SCOPE {

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Gives an error record in its reset state, so a test can tell an untouched field from a written
// one. Where a call succeeds, the tests expect the reset values to survive: failure CIDF_NONE, and
// -1 for detail and stage.
classicInteractionBuildError_s Cleared() {
	classicInteractionBuildError_s e;
	R_ClassicInteractionDomain_ClearError(&e);
	return e;
}

// Runs one command of interaction_shadow.py over an input file and answers its output lines.
std::vector<std::string> RunOracle(const std::string &command, const std::string &input, const char *tag) {
	// The directory must outlive both the command and the read of its output, so it is a local of
	// this function and not a temporary.
	ScopedTempDir dir(tag);
	const std::string in = dir.Path() + "/in.txt", out = dir.Path() + "/out.txt";
	// The stream is a temporary that closes at the end of this statement, which flushes the input
	// to disk before Python opens it.
	std::ofstream(in) << input;
	const std::string fixtures = std::string(VELMOR_FIXTURES_DIR) + "/classic/domains";
	// With -c, sys.argv[1] is the fixtures path, sys.argv[2] the command and the rest the two file
	// names. The command "alpha_hash" therefore calls command_alpha_hash with the input and output
	// paths. The command itself goes in unquoted and must be a single shell word.
	const CommandResult r =
		RunCommand("/usr/bin/python3 -B -c " +
		           ShellQuote("import sys; sys.path.insert(0, sys.argv[1]); import interaction_shadow as m; "
		                      "sys.exit(getattr(m, 'command_' + sys.argv[2])(sys.argv[3:]))") +
		           " " + ShellQuote(fixtures) + " " + command + " " + ShellQuote(in) + " " + ShellQuote(out));
	// ASSERT macros need a void function, so a failed run is recorded and the code goes on. The
	// caller then gets whatever lines exist, possibly none, and has to check the count before it
	// indexes them.
	EXPECT_EQ(r.status, 0) << r.out;
	std::vector<std::string> lines;
	std::ifstream file(out);
	for (std::string line; std::getline(file, line);) {
		lines.push_back(line);
	}
	return lines;
}

// ---- Stage evaluators ----

TEST(ClassicInteractionEvaluatorsTest, RegisterReadsFailWithTheirReasonAndDetail) {
	// Index 1 is the good register, index 2 the NaN one and index 3 a harmless 1 that the other
	// colour channels read.
	const float regs[4] = {0.0f, 2.0f, NaN, 1.0f};
	// An absent array and a count of 0 are reported before the index is looked at, and their
	// detail is the count, not the index. With a count of 0 and index 0 the index is also out of
	// range, yet the missing registers win.
	struct row_t {
		const char *name;
		const float *registers;
		int count, index;
		int failure, detail;
	} rows[] = {
	    {"a register inside the array", regs, 4, 1, CIDF_NONE, -1},
	    {"the index equal to the count", regs, 4, 4, CIDF_REGISTER_OUT_OF_RANGE, 4},
	    {"a negative index", regs, 4, -1, CIDF_REGISTER_OUT_OF_RANGE, -1},
	    {"a NaN register", regs, 4, 2, CIDF_NONFINITE_VALUE, 2},
	    {"no registers", nullptr, 4, 0, CIDF_MISSING_SHADER_REGISTERS, 4},
	    {"a count of 0", regs, 0, 0, CIDF_MISSING_SHADER_REGISTERS, 0},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		shaderStage_t stage = {};
		stage.conditionRegister = row.index;
		// Red, blue and alpha read register 3, which holds 1, so the register under test is the
		// sole cause when the colour fails. The row with index 1 then gives 1, 2, 1, 1 before
		// clamping.
		for (int &c : stage.colorRegisters) {
			c = 3;
		}
		stage.colorRegisters[1] = row.index;
		// The three evaluators get separate errors and different stage numbers, 7, 3 and 5. This
		// shows that the stage in the error is the one the caller passed, not something taken from
		// the stage itself.
		classicInteractionBuildError_s read = Cleared(), cond = Cleared(), color = Cleared();
		float value = -5.0f, rgba[4] = {};
		bool on = false;
		const bool ok = R_ClassicInteractionDomain_ReadRegister(row.registers, row.count, row.index, &value, &read, 7);
		EXPECT_EQ(ok, row.failure == CIDF_NONE);
		EXPECT_EQ(R_ClassicInteractionDomain_EvaluateCondition(&stage, row.registers, row.count, &on, &cond, 3), ok);
		EXPECT_EQ(R_ClassicInteractionDomain_EvaluateStageColor(&stage, row.registers, row.count, rgba, true, &color, 5),
		          ok);
		if (ok) {
			EXPECT_EQ(value, 2.0f);
			EXPECT_TRUE(on);
			EXPECT_EQ(read.failure, CIDF_NONE);
			// Clamped: the second register's 2 becomes 1.
			EXPECT_EQ(std::vector<float>(rgba, rgba + 4), (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));
			continue;
		}
		for (const auto &[e, stageIndex] : {std::pair{read, 7}, std::pair{cond, 3}, std::pair{color, 5}}) {
			EXPECT_EQ(e.failure, row.failure);
			EXPECT_EQ(e.detail, row.detail);
			EXPECT_EQ(e.stage, stageIndex);
			EXPECT_EQ(e.light, -1);
		}
	}
	// Unclamped colours keep their values, in red, green, blue, alpha order.
	const float lit[5] = {0.25f, -1.0f, 3.0f, 0.5f, 0.0f};
	shaderStage_t stage = {};
	stage.colorRegisters[0] = 2;
	stage.colorRegisters[1] = 1;
	stage.colorRegisters[2] = 0;
	stage.colorRegisters[3] = 3;
	float rgba[4] = {};
	// No error record is passed here: on a successful read the evaluators accept a null pointer
	// for it.
	ASSERT_TRUE(R_ClassicInteractionDomain_EvaluateStageColor(&stage, lit, 5, rgba, false, nullptr, 0));
	EXPECT_EQ(std::vector<float>(rgba, rgba + 4), (std::vector<float>{3.0f, -1.0f, 0.25f, 0.5f}));
	bool on = true;
	ASSERT_TRUE(R_ClassicInteractionDomain_EvaluateCondition(&stage, lit, 5, &on, nullptr, 0)); // register 0: 0.25
	EXPECT_TRUE(on);
	// Register 4 holds 0, which switches the condition off. The flag is still true from the call
	// before, so reading false proves that the evaluator wrote it.
	stage.conditionRegister = 4;
	ASSERT_TRUE(R_ClassicInteractionDomain_EvaluateCondition(&stage, lit, 5, &on, nullptr, 0));
	EXPECT_FALSE(on);
}

TEST(ClassicInteractionEvaluatorsTest, TextureMatrixTranslationsBeyondFortyKeepTheirFraction) {
	// Small translations pass through unchanged, up to 40.5 in this table. From 41.25 on only the
	// fraction is kept, cut toward zero: 41.25 gives 0.25, and -41.75 gives -0.75 where rounding
	// down would give 0.25. 2147483520 is the largest float below 2 to the 31st and still works;
	// 2147483648 no longer fits a signed 32-bit integer and fails, although it is finite.
	struct row_t {
		float translation;
		bool ok;
		float expected;
	} rows[] = {
	    {0.5f, true, 0.5f},      {40.0f, true, 40.0f},   {40.5f, true, 40.5f},        {-40.5f, true, -40.5f},
	    {41.25f, true, 0.25f},   {-41.75f, true, -0.75f}, {1048576.5f, true, 0.5f},   {2147483520.0f, true, 0.0f},
	    {3.0e9f, false, 0.0f},   {-3.0e9f, false, 0.0f},  {2147483648.0f, false, 0.0f},
	};
	textureStage_t texture = {};
	texture.hasMatrix = true;
	// The entries are register numbers, not values. The third of each row is the translation, so
	// the row under test comes in through register 2, while register 5 gives the second row a
	// fixed 7.25.
	const int m[2][3] = {{0, 1, 2}, {3, 4, 5}};
	std::memcpy(texture.matrix, m, sizeof(m));
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.translation);
		const float regs[6] = {2.0f, 0.5f, row.translation, -1.0f, 3.0f, 7.25f};
		float rows8[8] = {};
		classicInteractionBuildError_s e = Cleared();
		ASSERT_EQ(R_ClassicInteractionDomain_EvaluateTextureMatrix(&texture, regs, 6, rows8, &e, 4), row.ok);
		if (!row.ok) {
			EXPECT_EQ(e.failure, CIDF_NONFINITE_VALUE);
			EXPECT_EQ(e.detail, 2); // the translation's register
			EXPECT_EQ(e.stage, 4);
			continue;
		}
		// Each row of three registers becomes four floats with a zero in third place and the
		// translation in fourth, ready to be applied to a four-component texture coordinate.
		EXPECT_EQ(std::vector<float>(rows8, rows8 + 8),
		          (std::vector<float>{2.0f, 0.5f, 0.0f, row.expected, -1.0f, 3.0f, 0.0f, 7.25f}));
	}
	// Without a matrix the rows are the identity's, and no register is read.
	texture.hasMatrix = false;
	float rows8[8] = {};
	ASSERT_TRUE(R_ClassicInteractionDomain_EvaluateTextureMatrix(&texture, nullptr, 0, rows8, nullptr, 0));
	EXPECT_EQ(std::vector<float>(rows8, rows8 + 8), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0}));
	// A matrix register outside the array.
	texture.hasMatrix = true;
	// With six registers, index 6 is the first one past the end. The other entries still name
	// registers that hold 0, so this one entry causes the failure and appears as the detail.
	texture.matrix[1][1] = 6;
	const float regs[6] = {};
	classicInteractionBuildError_s e = Cleared();
	EXPECT_FALSE(R_ClassicInteractionDomain_EvaluateTextureMatrix(&texture, regs, 6, rows8, &e, 1));
	EXPECT_EQ(e.failure, CIDF_REGISTER_OUT_OF_RANGE);
	EXPECT_EQ(e.detail, 6);
}

TEST(ClassicInteractionEvaluatorsTest, OnlyPlainExplicitTexturesAreFixed) {
	newShaderStage_t program = {};
	// One property at a time departs from the plain stage, so the reason and detail in a row can
	// come from that property alone.
	struct row_t {
		const char *name;
		bool program, cinematic;
		dynamicImageKind_t dynamic;
		texCoordGen_t texgen;
		int failure, detail;
	} rows[] = {
	    {"plain", false, false, DYNAMIC_STATIC, TEXGEN_EXPLICIT, CIDF_NONE, -1},
	    {"its own program", true, false, DYNAMIC_STATIC, TEXGEN_EXPLICIT, CIDF_CUSTOM_LIGHTING, 0},
	    {"a cinematic", false, true, DYNAMIC_STATIC, TEXGEN_EXPLICIT, CIDF_DYNAMIC_RESOURCE, 0},
	    {"a mirror render", false, false, DYNAMIC_MIRROR_RENDER, TEXGEN_EXPLICIT, CIDF_DYNAMIC_RESOURCE, 3},
	    {"a remote render", false, false, DYNAMIC_REMOTE_RENDER, TEXGEN_EXPLICIT, CIDF_DYNAMIC_RESOURCE, 7},
	    {"screen coordinates", false, false, DYNAMIC_STATIC, TEXGEN_SCREEN, CIDF_UNSUPPORTED_STATE, 6},
	    {"a reflection cube", false, false, DYNAMIC_STATIC, TEXGEN_REFLECT_CUBE, CIDF_UNSUPPORTED_STATE, 2},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		shaderStage_t stage = {};
		stage.newStage = row.program ? &program : nullptr;
		// Any non-null address will do as a marker, but the object behind it is not a kaCinematic,
		// so nothing may read through this pointer.
		stage.texture.cinematic = row.cinematic ? reinterpret_cast<kaCinematic *>(&program) : nullptr; // a marker
		stage.texture.dynamic = row.dynamic;
		stage.texture.texgen = row.texgen;
		classicInteractionBuildError_s e = Cleared();
		EXPECT_EQ(R_ClassicInteractionDomain_TextureStageFixed(&stage, &e, 9), row.failure == CIDF_NONE);
		EXPECT_EQ(e.failure, row.failure);
		EXPECT_EQ(e.detail, row.detail);
		// A stage that passes leaves the error untouched, so its stage index stays at -1 and the 9
		// passed in does not show up.
		EXPECT_EQ(e.stage, row.failure == CIDF_NONE ? -1 : 9);
	}
}

TEST(ClassicInteractionEvaluatorsTest, CasterClassesOneToTenAreChainsZeroToNine) {
	// The loop runs past both ends of the range: class 1 gives chain 0 and class 10 gives chain 9,
	// while -1, 0, 11 and 12 are refused. The starting value -7 shows that a refused class leaves
	// the output alone.
	for (int c = -1; c <= 12; c++) {
		int chain = -7;
		EXPECT_EQ(R_ClassicInteractionDomain_SceneShadowChainToDomain(c, &chain), c >= 1 && c <= 10) << c;
		EXPECT_EQ(chain, c >= 1 && c <= 10 ? c - 1 : -7) << c;
	}
}

TEST(ClassicInteractionEvaluatorsTest, AlphaHashScaleEqualsTheOracleBelowAndBeyondTwoToTheTwentyThree) {
	// The seed is fixed so that a failing triple comes back on the next run with the same standard
	// library.
	std::mt19937 rng(155);
	std::uniform_real_distribution<float> small(-8388608.0f, 8388608.0f);
	std::uniform_real_distribution<float> large(8388608.0f, 3.0e9f);
	std::uniform_real_distribution<float> unit(-100.0f, 100.0f);
	// The hand-picked triples sit around 8388608, which is 2 to the 23rd. From there up a float
	// has no bits left for a fraction, and from 16777216 on neighbouring values are 2 apart.
	std::vector<std::array<float, 3>> translations = {
	    {0, 0, 0},       {1, 2, 3},       {-1, -2, -3},     {8388607.0f, 0, 0},  {8388608.0f, -8388608.0f, 1},
	    {16777216.0f, 16777218.0f, 3e9f}, {-3e9f, 5e8f, -5e8f}, {0.5f, -0.5f, 1.5f},
	};
	for (int i = 0; i < 600; i++) {
		auto pick = [&]() {
			// The three components of one triple come from the same range, chosen by the triple's
			// number: 0 small values with fractions, 1 the span up to 2 to the 23rd, 2 the span
			// beyond it with either sign.
			switch (i % 3) {
				case 0: return unit(rng);
				case 1: return small(rng);
				default: return (rng() & 1 ? 1.0f : -1.0f) * large(rng);
			}
		};
		translations.push_back({pick(), pick(), pick()});
	}
	// Values travel to Python and back as the integer form of their bits, because a short decimal
	// text could round them. The comparison is therefore exact, and would even tell 0 from -0.
	auto bits = [](float f) {
		uint32_t b;
		std::memcpy(&b, &f, sizeof(b));
		return b;
	};
	std::string input;
	std::vector<uint32_t> ours;
	for (size_t i = 0; i < translations.size(); i++) {
		float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
		// The translation sits in elements 12 to 14 of the matrix, and the rest stays the
		// identity.
		model[12] = translations[i][0];
		model[13] = translations[i][1];
		model[14] = translations[i][2];
		// 7 and 5 share no factor, so the two switches meet in four combinations: index 1 has both
		// on, 5 has hashing alone, 7 has the stable switch alone, and 0 and 35 have both off.
		const bool hashed = i % 7 != 0, stable = i % 5 != 0;
		input += std::to_string(bits(model[12])) + " " + std::to_string(bits(model[13])) + " " +
		         std::to_string(bits(model[14])) + " " + std::to_string(int(hashed)) + " " +
		         std::to_string(int(stable)) + "\n";
		ours.push_back(bits(R_ClassicInteractionDomain_AlphaHashScale(model, hashed, stable)));
	}
	const std::vector<std::string> want = RunOracle("alpha_hash", input, "alpha-hash");
	// This has to stop the test, since the loop below indexes the oracle's lines by our own count.
	ASSERT_EQ(want.size(), ours.size());
	for (size_t i = 0; i < ours.size(); i++) {
		EXPECT_EQ(ours[i], std::stoul(want[i])) << translations[i][0] << " " << translations[i][1] << " "
		                                        << translations[i][2];
	}
}

// ---- Shadow chains ----

// A quad at x = 100 facing -x for the real deforms, with the registers its instance reads.
struct DeformQuad {
	kaDrawVert verts[4];
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	// The geometry points at this object's own vertex and index arrays, so a quad must stay where
	// it was built; a copy would still refer to the arrays of the first one.
	srfTriangles_s tri = {};
	float registers[8] = {4.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

	DeformQuad() {
		const kaVec3 corners[4] = {kaVec3(100, -1, -1), kaVec3(100, 1, -1), kaVec3(100, 1, 1), kaVec3(100, -1, 1)};
		tri.numVerts = 4;
		tri.verts = verts;
		tri.numIndexes = 6;
		tri.indexes = indexes;
		// The bounds start out cleared because adding a point can only widen them; leftover values
		// would otherwise stay inside.
		tri.bounds.Clear();
		for (int i = 0; i < 4; i++) {
			verts[i].Clear();
			verts[i].xyz = corners[i];
			verts[i].normal = kaVec3(-1, 0, 0);
			tri.bounds.AddPoint(corners[i]);
		}
	}
};

// Owns the surfaces, lights and views one test walks, and the frame the capture writes.
class ClassicInteractionShadowWalkTest : public LibTest {
protected:
	// The global pointers and frame counts are saved here before they are replaced, and TearDown
	// puts them back. A new global that a test changes needs the same treatment, or it leaks into
	// whatever test runs next in the process.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		savedImages = globalImages;
		globalImages = nullptr;
		savedFrameCount = tr.frameCount;
		savedBackEndFrameCount = backEnd.frameCount;
		// The two counts must agree. The deform records are checked against the back end's frame,
		// and the deform test below shows that moving just one of them makes a finalized surface
		// stop matching.
		tr.frameCount = backEnd.frameCount = 41;
		frame = std::make_unique<kaScenePacketFrame>();
		lightMaterial.coverage = COVERAGE_OPAQUE;
		MaterialBuilder(lightMaterial).AddStage();
		// Every volume claims four vertices, so the shared index array repeats 0 to 3 and never
		// points past them.
		for (int i = 0; i < 36; i++) {
			indexes[i] = i % 4;
		}
		view.entities = &worldSpace;
		view.viewportRect = {0, 0, 99, 99, 0.0f, 1.0f};
		tr.viewDef = &view;
		renderBackendCaps_s caps{};
		caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		// The resource table comes up before any capture, since Capture has it prepare the records
		// that the frame's packets refer to by material index.
		R_MaterialResourceTable_Init(caps, features);
		// Empties the domain's pools, so that the tests can expect the first caster and the first
		// alpha stage at index 0.
		R_ClassicInteractionDomain_ResetFrame();
	}
	void TearDown() override {
		R_MaterialResourceTable_Shutdown();
		for (kaMaterial &m : materials) {
			// The stages borrow the fixture's own image. The pointer is taken out before the
			// material frees its data, so that ownership stays with the fixture.
			for (int s = 0; s < m.stageCount; s++) {
				m.stages[s].texture.image = nullptr;
			}
			m.FreeData();
		}
		lightMaterial.FreeData();
		tr.viewDef = nullptr;
		tr.frameCount = savedFrameCount;
		backEnd.frameCount = savedBackEndFrameCount;
		globalImages = savedImages;
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
	}

	// A shadow volume of `full` indexes with its two reduced counts and cap bits.
	srfTriangles_s *Volume(int full = 36, int noFront = 24, int noCaps = 18, uint32_t caps = 0) {
		// Volumes live in a deque because adding to its end does not move the elements already
		// there, and surfaces keep plain pointers to them. They share one index array of 36
		// entries, so a count above 36 would run past it.
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 4;
		t.verts = verts;
		t.numIndexes = full;
		t.indexes = indexes;
		t.numIndexesWithoutFrontCaps = noFront;
		t.numIndexesWithoutCaps = noCaps;
		t.capPlaneBits = caps;
		t.shadowVerts = shadowVerts;
		return &t;
	}
	drawSurf_s *Surface(const srfTriangles_s *tri, const kaMaterial *material = nullptr, int flags = 0,
	                    const float *registers = nullptr) {
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = tri;
		// Surfaces share one entity space, so a test that changes its matrix or flags changes it
		// for every surface it has made, including the light's own.
		s.entity = &space;
		s.surfMaterial = material;
		s.registers = registers;
		s.surfFlags = flags;
		// The lower depth bound of -0.5 lies outside the range 0 to 1 on purpose: a caster record
		// is expected to hold 0 there and to keep 0.75 as the upper bound.
		s.clipRect = {2, 3, 40, 50, -0.5f, 0.75f};
		return &s;
	}
	static const drawSurf_s *Chain(const std::vector<drawSurf_s *> &list) {
		// The surfaces are linked in list order and the last one's link is left as it was. A
		// surface that was in an earlier chain and now ends a new one would still carry its old
		// successor.
		for (size_t i = 0; i + 1 < list.size(); i++) {
			list[i]->nextInChain = list[i + 1];
		}
		return list.empty() ? nullptr : list[0];
	}
	viewLight_s *Light(bool eyeInside = false, int nearPlanes = 0) {
		viewLight_s &l = lights.emplace_back();
		l.lightMaterial = &lightMaterial;
		l.localInteractions = Surface(Volume()); // so the capture takes the light
		l.eyeInsideVolume = eyeInside;
		l.nearShadowPlanes = nearPlanes;
		l.globalOrigin = kaVec3(10.0f, 20.0f, 30.0f);
		return &l;
	}
	// Links the lights into the view in the order made and lets the front end's capture write the frame.
	void Capture() {
		// The links are made afresh on each capture, so a test may add or clear lights in between.
		// Pointers into the deque stay good while lights are only added at the end.
		for (size_t i = 0; i < lights.size(); i++) {
			lights[i].next = i + 1 < lights.size() ? &lights[i + 1] : nullptr;
		}
		view.lights = lights.empty() ? nullptr : &lights[0];
		// The order matters: the old packets go first, the deform domain starts its packet frame,
		// the scene and view write the packets, and the material table prepares last, when the
		// packets it serves exist. The assertion leaves only this helper, so a test goes on after
		// a failed capture.
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		ASSERT_TRUE(frame->AddScene(&view, false));
		R_ScenePackets_AddDrawView(*frame, &view);
		R_MaterialResourceTable_PrepareFrame(*frame);
	}
	int PassOf(renderPassCategory_t category) const {
		// Takes the first pass of the category. A view without packets of that kind has no such
		// pass, and the answer is then -1.
		for (int i = 0; i < frame->NumPasses(); i++) {
			if (frame->Pass(i).category == category) {
				return i;
			}
		}
		return -1;
	}
	// The domain records of the view and its lights, in the pools.
	void Records() {
		// The records are taken from the global pools and start from their current counts. Calling
		// this twice without a reset adds a second view and a second set of lights instead of
		// replacing the first.
		classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
		domainView = &state.views[state.numViews++];
		R_ClassicInteractionDomain_InitView(domainView, &view, 0);
		domainView->useShadowVertexProgram = true;
		// Noted before the loop, as it marks where this view's lights begin. LightRecord adds it
		// to a light's number, and the walks receive it as well.
		firstLight = state.numLights;
		for (size_t i = 0; i < lights.size(); i++) {
			classicInteractionDomainLight_s &l = state.lights[state.numLights++];
			R_ClassicInteractionDomain_InitLight(&l, &lights[i], static_cast<int>(i));
		}
	}
	classicInteractionDomainLight_s &LightRecord(int i) {
		return R_ClassicInteractionDomain_MutableState().lights[firstLight + i];
	}
	// The index counts over the whole caster pool, in the order the chains were walked, and not
	// within one light or chain as it does for LightRecord.
	const classicInteractionDomainShadowCaster_s &Caster(int i) {
		return R_ClassicInteractionDomain_MutableState().shadowCasters[i];
	}
	// A half-open range of packets: the cursor is the next one to consume, and the walk is
	// complete when it equals the end.
	struct walk_t {
		int pass, cursor, end;
	};
	walk_t Walk(renderPassCategory_t category) {
		const int pass = PassOf(category);
		// Without a pass the range is empty, so a walk may still succeed as long as its chain
		// needs no packet.
		if (pass < 0) {
			return {-1, 0, 0};
		}
		const scenePacketPass_s &p = frame->Pass(pass);
		return {pass, p.firstDrawPacket, p.firstDrawPacket + p.drawPacketCount};
	}
	// The caster class expected in the packets is the chain number plus one: chain 0 looks for
	// class 1 and chain 1 for class 2. The cursor goes in by address, so a second call with the
	// same walk carries on where the first one stopped.
	bool Stencil(int light, int chain, walk_t &w, classicInteractionBuildError_s *error) {
		const viewLight_s &vl = lights[light];
		return R_ClassicInteractionDomain_PrepareStencilShadowChain(
			frame.get(), domainView, &LightRecord(light), chain == 0 ? vl.globalShadows : vl.localShadows, chain + 1,
			chain, RPC_STENCIL_SHADOW, w.pass, &w.cursor, w.end, firstLight, error);
	}
	// Map chains start at 2, hence the offset into the table of member pointers. Chain 2 picks the
	// light's staticGlobalCasters and chain 4 its dynamicGlobalCasters, and the expected class is
	// again the chain plus one.
	bool Mapped(int light, int chain, walk_t &w, classicInteractionBuildError_s *error) {
		const viewLight_s &vl = lights[light];
		return R_ClassicInteractionDomain_PrepareMappedShadowChain(
			frame.get(), domainView, &LightRecord(light), vl.*shadowMapCasterChainsByClass[chain - 2], chain + 1, chain,
			RPC_SHADOW_MAP, w.pass, &w.cursor, w.end, firstLight, error);
	}
	// A perforated material whose stages read the registers the test sets.
	kaMaterial *Perforated(int numStages) {
		kaMaterial &m = materials.emplace_back();
		m.coverage = COVERAGE_PERFORATED;
		// Matches the arrays of 16 registers that the tests pass along with the surface.
		m.registerCount = 16;
		for (int i = 0; i < numStages; i++) {
			shaderStage_t &s = MaterialBuilder(m).AddStage(&image);
			// By default register 1 decides the condition and supplies the four colour channels,
			// and register 2 holds the alpha reference. A test changes single stages from there.
			s.conditionRegister = 1;
			for (int &c : s.colorRegisters) {
				c = 1;
			}
			s.alphaFunc = 516;
			s.alphaTestRegister = 2;
		}
		return &m;
	}

	ScopedConsoleSystems console;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaImageManager *savedImages = nullptr;
	int savedFrameCount = 0, savedBackEndFrameCount = 0;
	std::unique_ptr<kaScenePacketFrame> frame;
	kaMaterial lightMaterial;
	// Materials, geometry, surfaces and lights refer to one another by address. Deques keep those
	// addresses while elements are added at the end, which a vector would not.
	std::deque<kaMaterial> materials;
	std::deque<srfTriangles_s> tris;
	std::deque<drawSurf_s> surfaces;
	std::deque<viewLight_s> lights;
	viewEntity_s space, worldSpace;
	viewDef_s view;
	glIndex_t indexes[36] = {};
	kaDrawVert verts[4] = {};
	shadowCache_s shadowVerts[8] = {};
	kaImage image{"textures/walk/alpha"};
	classicInteractionDomainView_s *domainView = nullptr;
	int firstLight = 0;
};

TEST_F(ClassicInteractionShadowWalkTest, ShadowPacketEligibilityFollowsGeometryAndMaterialFlags) {
	kaMaterial &plain = materials.emplace_back();
	kaMaterial &noShadows = materials.emplace_back();
	MaterialBuilder(noShadows).Flags(MTL_NO_SHADOWS);
	kaMaterial &forced = materials.emplace_back();
	// Both flags are set, and forcing wins: this surface does get a packet although it also asks
	// for no shadows.
	MaterialBuilder(forced).Flags(MTL_NO_SHADOWS | MTL_FORCE_SHADOWS);
	kaMaterial &translucentNoShadows = materials.emplace_back();
	MaterialBuilder(translucentNoShadows).Flags(MTL_NO_SHADOWS).Coverage(COVERAGE_TRANSLUCENT);
	kaMaterial &subview = materials.emplace_back();
	subview.hasSubview = true;
	kaMaterial &gui = materials.emplace_back();
	gui.entityGui = 1;
	srfTriangles_s *noVerts = Volume();
	noVerts->numVerts = 0;
	srfTriangles_s *noIndexes = Volume(0, 0, 0);
	srfTriangles_s *noIndexArray = Volume();
	noIndexArray->indexes = nullptr;
	// A surface without a material still qualifies, because the material checks can only exclude
	// it. Geometry is different: a missing piece of it is enough to refuse the surface.
	struct row_t {
		const char *name;
		const drawSurf_s *surface;
		bool eligible;
	} rows[] = {
	    {"no surface", nullptr, false},
	    {"no geometry", Surface(nullptr), false},
	    {"no vertices", Surface(noVerts), false},
	    {"no indexes", Surface(noIndexes), false},
	    {"no index array", Surface(noIndexArray), false},
	    {"no material", Surface(Volume()), true},
	    {"a plain material", Surface(Volume(), &plain), true},
	    {"no shadows", Surface(Volume(), &noShadows), false},
	    {"no shadows but forced", Surface(Volume(), &forced), true},
	    {"translucent without shadows", Surface(Volume(), &translucentNoShadows), false},
	    {"a subview", Surface(Volume(), &subview), false},
	    {"a GUI", Surface(Volume(), &gui), false},
	};
	for (const row_t &row : rows) {
		EXPECT_EQ(R_ClassicInteractionDomain_ShadowPacketSurfaceEligible(row.surface), row.eligible) << row.name;
	}
}

TEST_F(ClassicInteractionShadowWalkTest, AChainOfIneligibleSurfacesConsumesNoPacket) {
	kaMaterial &noShadows = materials.emplace_back();
	MaterialBuilder(noShadows).Flags(MTL_NO_SHADOWS);
	kaMaterial &subview = materials.emplace_back();
	subview.hasSubview = true;
	srfTriangles_s *noIndexArray = Volume();
	noIndexArray->indexes = nullptr;
	viewLight_s *a = Light();
	a->globalShadows =
		Chain({Surface(noIndexArray), Surface(Volume(), &noShadows), Surface(Volume(), &subview), Surface(nullptr)});
	viewLight_s *b = Light();
	b->globalShadows = Chain({Surface(Volume())});
	Capture();
	Records();
	walk_t w = Walk(RPC_STENCIL_SHADOW);
	ASSERT_GE(w.pass, 0);
	ASSERT_EQ(w.end - w.cursor, 1); // only light b's volume has a packet
	// The cursor is kept for comparison, because a walk that skipped one packet here would leave
	// the second light with nothing to match.
	const int start = w.cursor;
	classicInteractionBuildError_s e = Cleared();
	ASSERT_TRUE(Stencil(0, 0, w, &e));
	EXPECT_EQ(w.cursor, start);
	EXPECT_EQ(LightRecord(0).numShadowCasters[0], 0);
	// The first index is recorded even for a chain that adds nothing, and it is simply the pool
	// position at that moment.
	EXPECT_EQ(LightRecord(0).firstShadowCaster[0], 0);
	EXPECT_EQ(LightRecord(0).shadowCasters, 0);
	ASSERT_TRUE(Stencil(0, 1, w, &e)); // an empty chain
	ASSERT_TRUE(Stencil(1, 0, w, &e));
	EXPECT_EQ(w.cursor, w.end);
	EXPECT_EQ(LightRecord(1).numShadowCasters[0], 1);
	EXPECT_EQ(R_ClassicInteractionDomain_MutableState().numShadowCasters, 1);
}

TEST_F(ClassicInteractionShadowWalkTest, BothStencilChainsOfALightShareOneCursorInOrder) {
	ScopedCVar external(r_useExternalShadows, "1");
	// This surface sits between two good ones, so a position in the chain and a position in the
	// pass differ after it.
	srfTriangles_s *empty = Volume();
	empty->indexes = nullptr;
	// The near planes 6 are binary 110 and the first volume's cap bits 2 are binary 010. They
	// share a bit, so that flagged volume keeps its 24 indexes without front caps and does not
	// drop to 18.
	viewLight_s *l = Light(false, 6);
	l->globalShadows = Chain({Surface(Volume(36, 24, 18, 2), nullptr, 1), Surface(empty), Surface(Volume())});
	l->localShadows = Chain({Surface(Volume(36, 24, 36), nullptr, 0), Surface(Volume(30, 30, 0, 0x40), nullptr, 1)});
	Capture();
	Records();
	walk_t w = Walk(RPC_STENCIL_SHADOW);
	ASSERT_EQ(w.end - w.cursor, 4);
	const int first = w.cursor;
	classicInteractionBuildError_s e = Cleared();
	ASSERT_TRUE(Stencil(0, 0, w, &e)) << ClassicInteractionDomainFailure_Name(e.failure) << " " << e.detail;
	EXPECT_EQ(w.cursor, first + 2);
	ASSERT_TRUE(Stencil(0, 1, w, &e)) << ClassicInteractionDomainFailure_Name(e.failure) << " " << e.detail;
	EXPECT_EQ(w.cursor, w.end);
	const classicInteractionDomainLight_s &light = LightRecord(0);
	EXPECT_EQ(light.firstShadowCaster[0], 0);
	EXPECT_EQ(light.numShadowCasters[0], 2);
	EXPECT_EQ(light.firstShadowCaster[1], 2);
	EXPECT_EQ(light.numShadowCasters[1], 2);
	EXPECT_EQ(light.shadowCasters, 4);
	// The chain ordinal counts the skipped surface and the pass ordinal does not, so the third
	// global surface is 2 in its chain but 1 in the pass. The source tells which index count was
	// taken: 0 the whole volume, 1 without front caps, 2 without any caps.
	struct want_t {
		int chain, chainOrdinal, passOrdinal, shadowIndexes, source;
		bool external;
	} want[] = {
	    {0, 0, 0, 24, 1, true},  // a seen near plane keeps the rear caps
	    {0, 2, 1, 18, 2, true},  // not flagged: the sides alone
	    {1, 0, 2, 36, 0, false}, // its no-caps set is the whole volume
	    {1, 1, 3, 30, 0, false}, // the infinite cap bit keeps every index
	};
	for (int i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		const classicInteractionDomainShadowCaster_s &c = Caster(i);
		EXPECT_EQ(c.chain, want[i].chain);
		EXPECT_EQ(c.chainOrdinal, want[i].chainOrdinal);
		EXPECT_EQ(c.passOrdinal, want[i].passOrdinal);
		// Pool order equals packet order across the two chains, which is why one running offset
		// from the first packet is enough.
		EXPECT_EQ(c.drawPacket, first + i);
		EXPECT_EQ(c.shadowIndexes, want[i].shadowIndexes);
		EXPECT_EQ(c.volumeSource, want[i].source);
		EXPECT_EQ(c.external, want[i].external);
		EXPECT_EQ(c.counted, want[i].external);
		EXPECT_EQ(c.noVolume, 0);
		EXPECT_EQ(c.light, firstLight);
		EXPECT_EQ(c.materialRecord, -1);
		EXPECT_EQ(c.cull, 1);
		EXPECT_EQ(c.coverage, 0);
		EXPECT_FALSE(R_ClassicInteractionDomain_ShadowCasterNoopValid(&c));
		// The scissor's depth range clamped; the light origin in model space with w 0.
		EXPECT_EQ(c.depthMin, 0.0f);
		EXPECT_EQ(c.depthMax, 0.75f);
		EXPECT_EQ(std::vector<float>(c.localLightOrigin, c.localLightOrigin + 4),
		          (std::vector<float>{10.0f, 20.0f, 30.0f, 0.0f}));
		// The hash is worked out again from the stored record, so a field that was changed after
		// hashing would show up here.
		EXPECT_EQ(c.hash, R_ClassicInteractionDomain_HashShadowCaster(c, firstLight));
	}
	EXPECT_EQ(light.activeCasters, 4);
	EXPECT_EQ(light.shadowVolumes, 4);
	EXPECT_EQ(light.externalVolumes, 2);
	EXPECT_EQ(light.noopCasters, 0);
}

TEST_F(ClassicInteractionShadowWalkTest, PacketsThatDoNotMatchTheChainFailWithTheCursor) {
	viewLight_s *l = Light();
	drawSurf_s *global = Surface(Volume());
	drawSurf_s *local = Surface(Volume());
	l->globalShadows = Chain({global});
	l->localShadows = Chain({local});
	Capture();
	Records();
	// The local chain's packet met while walking the global chain.
	walk_t w = Walk(RPC_STENCIL_SHADOW);
	// The global chain's packet is skipped, which puts the cursor on the packet of the local
	// chain's surface.
	w.cursor++;
	classicInteractionBuildError_s e = Cleared();
	EXPECT_FALSE(Stencil(0, 0, w, &e));
	EXPECT_EQ(e.failure, CIDF_SHADOW_PACKET_MISMATCH);
	EXPECT_EQ(e.detail, w.cursor);
	EXPECT_EQ(e.drawPacket, w.cursor);
	EXPECT_EQ(e.pass, w.pass);
	EXPECT_EQ(e.light, 0);
	// For shadow chains the receiver field holds the surface's position in its chain.
	EXPECT_EQ(e.receiver, 0);
	// The mismatch leaves no half-written caster in the pool.
	EXPECT_EQ(R_ClassicInteractionDomain_MutableState().numShadowCasters, 0);

	// A cursor at the pass end, and one packet standing for another surface of the same chain.
	w = Walk(RPC_STENCIL_SHADOW);
	w.cursor = w.end;
	e = Cleared();
	EXPECT_FALSE(Stencil(0, 1, w, &e));
	EXPECT_EQ(e.failure, CIDF_SHADOW_PACKET_MISMATCH);
	EXPECT_EQ(e.detail, w.end);
	// The chain is swapped after the capture, so the packet has the right light and class but
	// stands for a surface that is no longer there. A different check catches this, and its error
	// gives the expected pass ordinal as detail and leaves the pass at -1.
	l->globalShadows = Chain({Surface(Volume())});
	w = Walk(RPC_STENCIL_SHADOW);
	e = Cleared();
	EXPECT_FALSE(Stencil(0, 0, w, &e));
	EXPECT_EQ(e.failure, CIDF_SHADOW_PACKET_MISMATCH);
	EXPECT_EQ(e.detail, 0); // the pass ordinal expected
	EXPECT_EQ(e.drawPacket, w.cursor);
	EXPECT_EQ(e.pass, -1);
}

TEST_F(ClassicInteractionShadowWalkTest, UnusableVolumesFailWithShadowGeometry) {
	// The detail is the volume's full index count whatever is wrong with it: 36 in most rows, and
	// 34 where that count itself was spoiled.
	struct row_t {
		const char *name;
		void (*spoil)(srfTriangles_s &, viewEntity_s &);
		int detail;
	} rows[] = {
	    {"an index count not a multiple of 3", [](srfTriangles_s &t, viewEntity_s &) { t.numIndexes = 34; }, 34},
	    {"a reduced count past the volume", [](srfTriangles_s &t, viewEntity_s &) { t.numIndexesWithoutCaps = 39; }, 36},
	    {"a reduced count not a multiple of 3",
	     [](srfTriangles_s &t, viewEntity_s &) { t.numIndexesWithoutFrontCaps = 23; }, 36},
	    {"no shadow vertices", [](srfTriangles_s &t, viewEntity_s &) { t.shadowVerts = nullptr; }, 36},
	    {"a mirroring model matrix", [](srfTriangles_s &, viewEntity_s &s) { s.modelMat[0] = -1.0f; }, 36},
	    {"a weapon depth hack", [](srfTriangles_s &, viewEntity_s &s) { s.depthHackInView = true; }, 36},
	    {"a NaN in the model-view matrix", [](srfTriangles_s &, viewEntity_s &s) { s.modelViewMat[5] = NaN; }, 36},
	    {"NaN bounds", [](srfTriangles_s &t, viewEntity_s &) { t.bounds[1].y = NaN; }, 36},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// One spoiled row must not reach the next, so the pools, the lights and the shared entity
		// space start again each time.
		R_ClassicInteractionDomain_ResetFrame();
		lights.clear();
		space = viewEntity_s();
		viewLight_s *l = Light();
		srfTriangles_s *tri = Volume();
		tri->bounds.Clear();
		tri->bounds.AddPoint(kaVec3(0, 0, 0));
		// Spoiled before the capture, so that packet and surface agree and the geometry check is
		// what fails, not the matching of the two.
		row.spoil(*tri, space);
		l->globalShadows = Chain({Surface(tri)});
		Capture();
		Records();
		walk_t w = Walk(RPC_STENCIL_SHADOW);
		ASSERT_GE(w.pass, 0);
		classicInteractionBuildError_s e = Cleared();
		EXPECT_FALSE(Stencil(0, 0, w, &e));
		EXPECT_EQ(e.failure, CIDF_SHADOW_GEOMETRY);
		EXPECT_EQ(e.detail, row.detail);
		EXPECT_EQ(e.drawPacket, w.cursor);
		EXPECT_EQ(e.light, 0);
	}
}

TEST_F(ClassicInteractionShadowWalkTest, ExternalModeTwoTakesTheSidesAndMarksNothingExternal) {
	ScopedCVar external(r_useExternalShadows, "2");
	viewLight_s *l = Light(false, 63);
	// The three volumes differ in flag and cap bits, and one has the bit 0x40 that keeps the whole
	// volume in mode 1. In mode 2 none of that counts: the results are their counts without caps,
	// 18, 12 and 0.
	l->globalShadows = Chain({Surface(Volume(36, 24, 18, 2), nullptr, 1), Surface(Volume(36, 24, 12), nullptr, 0),
	                          Surface(Volume(36, 24, 0, 0x40), nullptr, 1)});
	Capture();
	Records();
	walk_t w = Walk(RPC_STENCIL_SHADOW);
	classicInteractionBuildError_s e = Cleared();
	ASSERT_TRUE(Stencil(0, 0, w, &e));
	const int want[3] = {18, 12, 0};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(Caster(i).shadowIndexes, want[i]) << i;
		EXPECT_FALSE(Caster(i).external) << i;
		EXPECT_FALSE(Caster(i).counted) << i;
	}
	// A volume whose sides are empty draws nothing and is a no-op.
	EXPECT_EQ(Caster(2).noVolume, 1);
	EXPECT_EQ(LightRecord(0).noopCasters, 1);
	EXPECT_EQ(LightRecord(0).activeCasters, 2);
	EXPECT_EQ(LightRecord(0).shadowVolumes, 2);
	EXPECT_EQ(LightRecord(0).externalVolumes, 0);
}

TEST_F(ClassicInteractionShadowWalkTest, IndexChoicesOfRandomVolumesEqualTheOracle) {
	RunOracle("selftest_stencil", "", "stencil-selftest"); // the oracle's own hand-worked cases
	std::mt19937 rng(1155);
	// Gives a whole number from 0 up to but not including n.
	auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
	std::string input;
	std::vector<int> modes;
	std::vector<classicInteractionDomainShadowCaster_s> casters;
	int total = 0;
	for (int round = 0; round < 5; round++) {
		// Five rounds use the modes 0, 1, 2, 0, 1, so each mode of the choice runs at least once.
		const int mode = round % 3;
		ScopedCVar external(r_useExternalShadows, std::to_string(mode).c_str());
		R_ClassicInteractionDomain_ResetFrame();
		// The lights go together with the surfaces and geometry they point to. No pointer from an
		// earlier round may be used after this.
		lights.clear();
		surfaces.clear();
		tris.clear();
		std::vector<std::vector<drawSurf_s *>> chains;
		for (int i = 0; i < 40; i++) {
			// About a third of the lights have the eye inside, and the near planes take any mix of
			// six bits.
			viewLight_s *l = Light(below(3) == 0, below(64));
			std::vector<drawSurf_s *> chain[2];
			for (int s = 0; s < 50; s++) {
				// Counts are built from whole triangles so that the geometry check accepts them:
				// with k = 4 the volume has 12 indexes and a reduced count is one of 0, 3, 6, 9
				// and 12. The extra chance of the full count makes the case where nothing is saved
				// common enough to be tested.
				const int k = 1 + below(12);
				const int noFront = below(3) == 0 ? 3 * k : 3 * below(k + 1);
				const int noCaps = below(4) == 0 ? 3 * k : 3 * below(k + 1);
				chain[below(2)].push_back(
					Surface(Volume(3 * k, noFront, noCaps, static_cast<uint32_t>(below(128))), nullptr, below(2)));
			}
			l->globalShadows = Chain(chain[0]);
			l->localShadows = Chain(chain[1]);
		}
		Capture();
		Records();
		walk_t w = Walk(RPC_STENCIL_SHADOW);
		// 40 lights with 50 surfaces each. A volume without any side indexes still gets its
		// packet, since that depends on the full count.
		ASSERT_EQ(w.end - w.cursor, 2000);
		for (int i = 0; i < 40; i++) {
			for (int c = 0; c < 2; c++) {
				classicInteractionBuildError_s e = Cleared();
				ASSERT_TRUE(Stencil(i, c, w, &e)) << ClassicInteractionDomainFailure_Name(e.failure) << " " << e.detail;
				const viewLight_s &vl = lights[i];
				// The oracle's input is written in the order of the walk, light by light and the
				// global chain before the local one. Line n of the answer therefore belongs to
				// caster n.
				for (const drawSurf_s *s = c == 0 ? vl.globalShadows : vl.localShadows; s != nullptr; s = s->nextInChain) {
					const srfTriangles_s *t = s->triangles;
					input += std::to_string(mode) + " " + std::to_string(s->surfFlags & 1) + " " +
					         std::to_string(int(vl.eyeInsideVolume)) + " " + std::to_string(t->capPlaneBits) + " " +
					         std::to_string(vl.nearShadowPlanes) + " " + std::to_string(t->numIndexes) + " " +
					         std::to_string(t->numIndexesWithoutFrontCaps) + " " +
					         std::to_string(t->numIndexesWithoutCaps) + "\n";
				}
			}
		}
		EXPECT_EQ(w.cursor, w.end);
		const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
		ASSERT_EQ(state.numShadowCasters, 2000);
		// The casters are copied out now because the next round resets the pool and writes over
		// it.
		casters.insert(casters.end(), state.shadowCasters, state.shadowCasters + state.numShadowCasters);
		total += 2000;
	}
	const std::vector<std::string> want = RunOracle("stencil", input, "stencil-walk");
	ASSERT_EQ(static_cast<int>(want.size()), total);
	int externals = 0, sources[3] = {};
	for (int i = 0; i < total; i++) {
		int count = -1, source = -1, external = -1;
		// One answer line holds the index count, the source and the external flag, in that order.
		ASSERT_EQ(std::sscanf(want[i].c_str(), "%d %d %d", &count, &source, &external), 3);
		const classicInteractionDomainShadowCaster_s &c = casters[i];
		ASSERT_EQ(std::make_tuple(c.shadowIndexes, c.volumeSource, int(c.external)),
		          std::make_tuple(count, source, external))
			<< "caster " << i;
		// A choice of 0 indexes still yields a caster record, marked as having no volume to draw.
		EXPECT_EQ(c.noVolume, count < 1 ? 1 : 0);
		externals += external;
		sources[source]++;
	}
	// Every branch of the choice was taken.
	EXPECT_GT(externals, 0);
	for (int s : sources) {
		EXPECT_GT(s, 0);
	}
}

TEST_F(ClassicInteractionShadowWalkTest, PerforatedMapCastersKeepTheirLiveAlphaStages) {
	ScopedCVar maps(r_useShadowMap, "1");
	ScopedCVar hashed(r_shadowMapHashedAlpha, "1");
	ScopedCVar stable(r_shadowMapStableAlphaHash, "1");
	image.texnum = 5;
	float registers[16] = {};
	registers[1] = 1.0f;  // on, and alpha 1
	registers[2] = 0.5f;  // the alpha reference
	registers[3] = 0.0f;  // off, and alpha 0
	registers[4] = -1.0f; // a negative alpha
	kaMaterial *m = Perforated(6);
	// Three of the six stages fall away: stage 0 has its condition off, stage 1 has alpha 0 and
	// stage 2 a negative alpha. Stages 3, 4 and 5 remain and keep their own numbers.
	m->stages[0].conditionRegister = 3; // disabled
	m->stages[1].colorRegisters[3] = 3; // alpha 0
	m->stages[2].colorRegisters[3] = 4; // alpha below 0
	m->stages[3].alphaFunc = 513;
	m->stages[4].alphaFunc = 514;
	m->stages[5].texture.hasMatrix = true;
	// Register numbers again: the first row reads registers 1, 3, 1 and the second 3, 1, 2. That
	// gives 1, 0 with translation 1, and 0, 1 with translation 0.5, as checked further down.
	const int matrix[2][3] = {{1, 3, 1}, {3, 1, 2}};
	std::memcpy(m->stages[5].texture.matrix, matrix, sizeof(matrix));
	space.modelMat[12] = 100.0f;
	viewLight_s *l = Light();
	l->staticGlobalCasters = Chain({Surface(Volume(), m, 0, registers)});
	Capture();
	Records();
	walk_t w = Walk(RPC_SHADOW_MAP);
	ASSERT_EQ(w.end - w.cursor, 1);
	classicInteractionBuildError_s e = Cleared();
	ASSERT_TRUE(Mapped(0, 2, w, &e)) << ClassicInteractionDomainFailure_Name(e.failure) << " " << e.detail;
	EXPECT_EQ(w.cursor, w.end);
	const classicInteractionDomainShadowCaster_s &c = Caster(0);
	EXPECT_TRUE(c.mapCaster);
	EXPECT_EQ(c.coverage, 2);
	// A map caster has this set even when it draws, as it has no stencil volume, so it does not
	// mark a no-op here. The number of indexes, 36, shows that there is something to draw.
	EXPECT_EQ(c.noVolume, 1);
	EXPECT_EQ(c.volumeSource, 3);
	EXPECT_EQ(c.shadowIndexes, 36);
	EXPECT_EQ(c.cull, 1); // a front-sided material
	// The walk has already moved past the caster's packet, hence the step back by one.
	EXPECT_EQ(c.materialRecord, frame->DrawPacket(w.cursor - 1).materialIndex);
	EXPECT_NE(c.materialRecordGeneration, 0);
	// The view started without a generation and took over that of the first material record the
	// walk met. Later records have to match it.
	EXPECT_EQ(domainView->materialGeneration, c.materialRecordGeneration);
	ASSERT_EQ(c.numAlphaStages, 3);
	ASSERT_EQ(c.firstAlphaStage, 0);
	const classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	const int stages[3] = {3, 4, 5}, functions[3] = {513, 514, 516};
	// The identity with the 100 that was put into the entity's matrix, so the hash scale is
	// expected to come from the caster's own placement.
	float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
	for (int i = 0; i < 3; i++) {
		const classicInteractionDomainShadowAlphaStage_s &a = state.shadowAlphaStages[i];
		EXPECT_EQ(a.caster, 0);
		EXPECT_EQ(a.stage, stages[i]);
		EXPECT_EQ(a.alphaFunction, functions[i]);
		EXPECT_EQ(a.alphaGate, 1.0f);
		EXPECT_EQ(a.alphaReference, 0.5f);
		EXPECT_EQ(a.alphaHashScale, R_ClassicInteractionDomain_AlphaHashScale(model, true, true));
		EXPECT_NE(R_ClassicInteractionDomain_ResolveTexture(a.texture), nullptr);
		EXPECT_EQ(a.texture, state.shadowAlphaStages[0].texture); // one image, one handle
		EXPECT_EQ(a.hash, R_ClassicInteractionDomain_HashShadowAlphaStage(a));
	}
	EXPECT_EQ(std::vector<float>(state.shadowAlphaStages[2].textureMatrix, state.shadowAlphaStages[2].textureMatrix + 8),
	          (std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f}));
	EXPECT_EQ(LightRecord(0).activeCasters, 1);
	EXPECT_EQ(LightRecord(0).numShadowCasters[2], 1);
	EXPECT_FALSE(R_ClassicInteractionDomain_ShadowCasterNoopValid(&c));

	// Any other comparison fails with the function and the stage.
	m->stages[5].alphaFunc = 515;
	// A changed material needs the full cycle again: reset the pools, capture new packets, make
	// new records and fetch a new range.
	R_ClassicInteractionDomain_ResetFrame();
	Capture();
	Records();
	w = Walk(RPC_SHADOW_MAP);
	e = Cleared();
	EXPECT_FALSE(Mapped(0, 2, w, &e));
	EXPECT_EQ(e.failure, CIDF_UNSUPPORTED_STATE);
	EXPECT_EQ(e.detail, 515);
	EXPECT_EQ(e.stage, 5);
	EXPECT_EQ(e.drawPacket, w.cursor);

	// With every stage disabled the caster covers nothing and is a valid no-op.
	for (int i = 0; i < 6; i++) {
		m->stages[i].conditionRegister = 3;
	}
	R_ClassicInteractionDomain_ResetFrame();
	Capture();
	Records();
	w = Walk(RPC_SHADOW_MAP);
	e = Cleared();
	ASSERT_TRUE(Mapped(0, 2, w, &e)) << ClassicInteractionDomainFailure_Name(e.failure);
	// A caster with no live stage keeps its record, with -1 for the first stage and no indexes.
	// This lets the chain stay complete while nothing is drawn.
	const classicInteractionDomainShadowCaster_s &noop = Caster(0);
	EXPECT_EQ(noop.firstAlphaStage, -1);
	EXPECT_EQ(noop.numAlphaStages, 0);
	EXPECT_EQ(noop.shadowIndexes, 0);
	EXPECT_TRUE(R_ClassicInteractionDomain_ShadowCasterNoopValid(&noop));
	EXPECT_EQ(LightRecord(0).noopCasters, 1);
	EXPECT_EQ(LightRecord(0).activeCasters, 0);
}

TEST_F(ClassicInteractionShadowWalkTest, MapCasterMaterialsAndCullTypes) {
	ScopedCVar maps(r_useShadowMap, "1");
	float registers[16] = {};
	struct row_t {
		const char *name;
		materialCoverage_t coverage;
		int cull;
		int failure, detail, domainCull;
	} rows[] = {
	    {"opaque, front-sided", COVERAGE_OPAQUE, CULL_FRONT, CIDF_NONE, -1, 1},
	    {"opaque, back-sided", COVERAGE_OPAQUE, CULL_BACK, CIDF_NONE, -1, 2},
	    {"opaque, two-sided", COVERAGE_OPAQUE, CULL_TWO_SIDED, CIDF_NONE, -1, 0},
	    {"an unknown cull type", COVERAGE_OPAQUE, 3, CIDF_UNSUPPORTED_STATE, 3, 0},
	    {"translucent", COVERAGE_TRANSLUCENT, CULL_FRONT, CIDF_UNSUPPORTED_MATERIAL, 3, 0},
	    {"unset coverage", COVERAGE_UNSET, CULL_FRONT, CIDF_UNSUPPORTED_MATERIAL, 0, 0},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		R_ClassicInteractionDomain_ResetFrame();
		lights.clear();
		kaMaterial &m = materials.emplace_back();
		m.coverage = row.coverage;
		// One row passes 3, which is none of the three named cull types, to reach the refusal; the
		// value then comes back as the detail.
		m.cullType = static_cast<materialCull_t>(row.cull);
		m.registerCount = 16;
		MaterialBuilder(m).AddStage();
		viewLight_s *l = Light();
		// This member is chain 4 in the Mapped helper below.
		l->dynamicGlobalCasters = Chain({Surface(Volume(), &m, 0, registers)});
		Capture();
		Records();
		walk_t w = Walk(RPC_SHADOW_MAP);
		ASSERT_EQ(w.end - w.cursor, 1);
		classicInteractionBuildError_s e = Cleared();
		ASSERT_EQ(Mapped(0, 4, w, &e), row.failure == CIDF_NONE) << ClassicInteractionDomainFailure_Name(e.failure);
		EXPECT_EQ(e.failure, row.failure);
		EXPECT_EQ(e.detail, row.detail);
		if (row.failure == CIDF_NONE) {
			EXPECT_EQ(Caster(0).cull, row.domainCull);
			EXPECT_EQ(Caster(0).coverage, 1);
			EXPECT_EQ(LightRecord(0).activeCasters, 1);
		}
	}
	// A record of another generation than the view's first one.
	R_ClassicInteractionDomain_ResetFrame();
	lights.clear();
	kaMaterial &m = materials.emplace_back();
	m.coverage = COVERAGE_OPAQUE;
	m.registerCount = 16;
	MaterialBuilder(m).AddStage();
	viewLight_s *l = Light();
	l->dynamicGlobalCasters = Chain({Surface(Volume(), &m, 0, registers)});
	Capture();
	Records();
	// The view is told that it already follows the next generation, so a record of the current one
	// no longer fits. The error names the packet's material index.
	domainView->materialGeneration = static_cast<int32_t>(R_MaterialResourceTable_Generation() + 1);
	walk_t w = Walk(RPC_SHADOW_MAP);
	classicInteractionBuildError_s e = Cleared();
	EXPECT_FALSE(Mapped(0, 4, w, &e));
	EXPECT_EQ(e.failure, CIDF_MISSING_MATERIAL_RECORD);
	EXPECT_EQ(e.detail, frame->DrawPacket(w.cursor).materialIndex);
}

TEST_F(ClassicInteractionShadowWalkTest, ADeformThatLeftNothingIsANoopMapCasterWithoutAPacket) {
	ScopedCVar maps(r_useShadowMap, "1");
	ScopedCVar gate(r_rendererSharedDeform, "1");
	DeformMaterial flare("deforms/flare", DFRM_FLARE);
	flare.material.coverage = COVERAGE_OPAQUE;
	// A flare seen from behind leaves no triangles.
	DeformQuad quad;
	drawSurf_s *deformed = Surface(&quad.tri, &flare.material, 0, quad.registers);
	// The quad stands at x = 100 and faces toward smaller x, so an eye at x = 200 sees its back.
	// The origin is read while the surface is finalized and can be put back right after.
	view.request.origin = kaVec3(200, 0, 0);
	R_FinalizeDrawSurf(deformed);
	view.request.origin = kaVec3(0, 0, 0);
	ASSERT_EQ(deformed->deformRecord.outcome, CDO_EMPTY);
	ASSERT_FALSE(R_ClassicInteractionDomain_ShadowPacketSurfaceEligible(deformed));

	viewLight_s *l = Light();
	l->staticGlobalCasters = Chain({deformed});
	Capture();
	Records();
	// The front end gives it no packet either, so the view has no shadow-map pass at all.
	walk_t w = Walk(RPC_SHADOW_MAP);
	EXPECT_EQ(w.pass, -1);
	const int start = w.cursor;
	classicInteractionBuildError_s e = Cleared();
	// The walk succeeds on an empty range because the deform record accounts for the surface: it
	// was finalized in this frame and came out empty. The caster is added without a packet, so its
	// packet index is -1.
	ASSERT_TRUE(Mapped(0, 2, w, &e)) << ClassicInteractionDomainFailure_Name(e.failure) << " " << e.detail;
	EXPECT_EQ(w.cursor, start);
	ASSERT_EQ(R_ClassicInteractionDomain_MutableState().numShadowCasters, 1);
	const classicInteractionDomainShadowCaster_s &c = Caster(0);
	EXPECT_EQ(c.drawPacket, -1);
	EXPECT_EQ(c.noVolume, 1);
	EXPECT_EQ(c.volumeSource, 3);
	EXPECT_EQ(c.coverage, 1);
	EXPECT_EQ(c.deformRole, CDR_FINALIZED_DRAW);
	EXPECT_EQ(c.deformOutcome, CDO_EMPTY);
	EXPECT_EQ(c.deformToken, R_ClassicDeformDomain_BackEndFrameToken());
	EXPECT_TRUE(R_ClassicInteractionDomain_ShadowCasterNoopValid(&c));
	EXPECT_EQ(LightRecord(0).noopCasters, 1);

	// Without the shared deform records the surface's record cannot stand for it.
	R_ClassicInteractionDomain_ResetFrame();
	Records();
	ScopedCVar off(r_rendererSharedDeform, "0");
	w = Walk(RPC_SHADOW_MAP);
	e = Cleared();
	EXPECT_FALSE(Mapped(0, 2, w, &e));
	EXPECT_EQ(e.failure, CIDF_DEFORM_CONTRACT);
	// Role and outcome are packed into one number, the role times 7 plus the outcome.
	EXPECT_EQ(e.detail, CDR_FINALIZED_DRAW * 7 + CDO_EMPTY);
	EXPECT_EQ(e.drawPacket, -1);
	EXPECT_EQ(e.receiver, 0);
}

TEST_F(ClassicInteractionShadowWalkTest, ACompletedDeformCastsFromItsPacketWhileTheSharedRecordsAreOn) {
	ScopedVertexCache cache; // the deform's output is a frame temporary
	ScopedCVar maps(r_useShadowMap, "1");
	ScopedCVar gate(r_rendererSharedDeform, "1");
	DeformMaterial sprite("deforms/sprite", DFRM_SPRITE);
	sprite.material.coverage = COVERAGE_OPAQUE;
	DeformQuad quad;
	drawSurf_s *deformed = Surface(&quad.tri, &sprite.material, 0, quad.registers);
	R_FinalizeDrawSurf(deformed);
	ASSERT_EQ(deformed->deformRecord.outcome, CDO_COMPLETED);
	ASSERT_TRUE(R_ClassicInteractionDomain_ShadowPacketSurfaceEligible(deformed));

	viewLight_s *l = Light();
	l->dynamicGlobalCasters = Chain({deformed});
	Capture();
	Records();
	walk_t w = Walk(RPC_SHADOW_MAP);
	ASSERT_EQ(w.end - w.cursor, 1);
	const drawPacket_s &packet = frame->DrawPacket(w.cursor);
	// The outputs start with values that a correct call has to replace.
	int role = -1, outcome = -1;
	uint64_t token = 1;
	ASSERT_TRUE(R_ClassicInteractionDomain_ValidateDeformContract(deformed, &packet, CDR_FINALIZED_DRAW, &role, &outcome,
	                                                              &token));
	EXPECT_EQ(std::make_tuple(role, outcome, token),
	          std::make_tuple(int(CDR_FINALIZED_DRAW), int(CDO_COMPLETED), R_ClassicDeformDomain_BackEndFrameToken()));
	// Not for another role, nor for the next frame's back end.
	EXPECT_FALSE(R_ClassicInteractionDomain_ValidateDeformContract(deformed, &packet, CDR_SHADOW_VOLUME, &role, &outcome,
	                                                               &token));
	// A refusal clears the outputs to zero instead of leaving those of the last success, so a
	// caller cannot pick up a stale token.
	EXPECT_EQ(std::make_tuple(role, outcome, token), std::make_tuple(0, 0, uint64_t(0)));
	// The deform record belongs to the frame in which it was made. Moving the back end on by one
	// makes it stale, and the count goes back before the real walk, which needs it to match.
	backEnd.frameCount++;
	EXPECT_FALSE(R_ClassicInteractionDomain_ValidateDeformContract(deformed, &packet, CDR_FINALIZED_DRAW, nullptr,
	                                                               nullptr, nullptr));
	backEnd.frameCount--;
	EXPECT_EQ(R_ClassicInteractionDomain_DeformContractFailureDetail(deformed, &packet),
	          CDR_FINALIZED_DRAW * 7 + CDO_COMPLETED);
	EXPECT_EQ(R_ClassicInteractionDomain_DeformContractFailureDetail(nullptr, &packet), -1);

	classicInteractionBuildError_s e = Cleared();
	ASSERT_TRUE(Mapped(0, 4, w, &e)) << ClassicInteractionDomainFailure_Name(e.failure) << " " << e.detail;
	const classicInteractionDomainShadowCaster_s &c = Caster(0);
	EXPECT_EQ(c.drawPacket, w.cursor - 1);
	EXPECT_EQ(c.deformRole, CDR_FINALIZED_DRAW);
	EXPECT_EQ(c.deformOutcome, CDO_COMPLETED);
	EXPECT_EQ(c.deformToken, R_ClassicDeformDomain_BackEndFrameToken());
	// The index count comes from the deformed geometry that now hangs on the surface, not from the
	// quad's own 6 indexes by assumption.
	EXPECT_EQ(c.shadowIndexes, deformed->triangles->numIndexes);
	EXPECT_EQ(LightRecord(0).activeCasters, 1);

	// With the shared deform records off the deforming material is not a map caster here.
	ScopedCVar off(r_rendererSharedDeform, "0");
	R_ClassicInteractionDomain_ResetFrame();
	Records();
	w = Walk(RPC_SHADOW_MAP);
	e = Cleared();
	// The error differs from that of the empty deform above: this surface has a packet, so the
	// walk gets as far as its material and refuses that, with the coverage as detail.
	EXPECT_FALSE(Mapped(0, 4, w, &e));
	EXPECT_EQ(e.failure, CIDF_UNSUPPORTED_MATERIAL);
	EXPECT_EQ(e.detail, COVERAGE_OPAQUE);
}

TEST_F(ClassicInteractionShadowWalkTest, SupplementVolumesAreStencilCastersOfTheMapPass) {
	ScopedCVar maps(r_useShadowMap, "1");
	ScopedCVar external(r_useExternalShadows, "1");
	viewLight_s *l = Light();
	l->dynamicGlobalCasters = nullptr;
	// The fallback volumes are chains 8 and 9. They are walked with the stencil function but lie
	// in the shadow-map pass, so the Stencil helper, which is fixed to chains 0 and 1 and the
	// stencil pass, does not serve here.
	l->globalFallbackShadows = Chain({Surface(Volume(36, 24, 18)), Surface(Volume(30, 30, 12))});
	l->localFallbackShadows = Chain({Surface(Volume(36, 24, 6))});
	Capture();
	Records();
	walk_t w = Walk(RPC_SHADOW_MAP);
	// Two global and one local volume, in one pass and under one cursor as with the ordinary
	// stencil chains.
	ASSERT_EQ(w.end - w.cursor, 3);
	for (int chain = 8; chain <= 9; chain++) {
		const viewLight_s &vl = lights[0];
		classicInteractionBuildError_s e = Cleared();
		ASSERT_TRUE(R_ClassicInteractionDomain_PrepareStencilShadowChain(
			frame.get(), domainView, &LightRecord(0), chain == 8 ? vl.globalFallbackShadows : vl.localFallbackShadows,
			chain + 1, chain, RPC_SHADOW_MAP, w.pass, &w.cursor, w.end, firstLight, &e))
			<< ClassicInteractionDomainFailure_Name(e.failure) << " " << e.detail;
	}
	EXPECT_EQ(w.cursor, w.end);
	EXPECT_EQ(LightRecord(0).numShadowCasters[8], 2);
	EXPECT_EQ(LightRecord(0).numShadowCasters[9], 1);
	// None of the volumes is flagged, so mode 1 takes the sides alone: 18 of 36, 12 of 30 and 6 of
	// 36. Each is less than the whole volume, which makes it external.
	const int want[3] = {18, 12, 6};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(Caster(i).shadowIndexes, want[i]) << i;
		EXPECT_TRUE(Caster(i).external) << i;
		EXPECT_FALSE(Caster(i).mapCaster) << i;
	}
	// A supplement packet is no global stencil chain's: walked as one it mismatches at the cursor.
	R_ClassicInteractionDomain_ResetFrame();
	Records();
	w = Walk(RPC_SHADOW_MAP);
	classicInteractionBuildError_s e = Cleared();
	// The surfaces and their packets agree, but the call asks for class 1 and chain 0 where the
	// packet was written for class 9, and the walk stops at the first one.
	EXPECT_FALSE(R_ClassicInteractionDomain_PrepareStencilShadowChain(frame.get(), domainView, &LightRecord(0),
	                                                                  lights[0].globalFallbackShadows, 1, 0,
	                                                                  RPC_SHADOW_MAP, w.pass, &w.cursor, w.end,
	                                                                  firstLight, &e));
	EXPECT_EQ(e.failure, CIDF_SHADOW_PACKET_MISMATCH);
	EXPECT_EQ(e.detail, w.cursor);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
