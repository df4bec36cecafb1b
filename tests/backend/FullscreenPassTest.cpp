// The fullscreen post-process helpers over the recording layer: which units the pass resets, what the
// closing sequence leaves, the Gaussian taps against a NumPy oracle and the effect records' tables.

#include <cstring>
#include <sstream>
#include <string>

#include "backend/BackEndFixture.h"
#include "lib/math/Vector.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/materials/Material.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace fullscreenpass {

// Each test drives one helper directly and then compares the GL calls captured by recGL, the
// cached backEnd state or the record the helper filled in. Because the recording accumulates,
// tests clear it just before the call whose output they compare. A pass is a pair: the begin sets
// scissor, projection and texture units, and the end takes the highest unit to unbind and restores
// state. Effect stages go through a similar order, where the record is initialised first, then
// receives a program object and sampler locations, and only then is used for drawing.
class FullscreenPassTest : public BackEndTest {};

// The texture units selected, in order.
std::vector<int64_t> FpSelectedUnits() {
	std::vector<int64_t> units;
	// Both the core and the ARB entry point are gathered, so the result does not depend on which
	// one the code under test calls. Repeats are kept, which lets callers compare the exact
	// sequence.
	for (const recGLCall_t &call : recGL::Named({"glActiveTexture", "glActiveTextureARB"})) {
		units.push_back(call.Int(0) - GL_TEXTURE0);
	}
	return units;
}

TEST_F(FullscreenPassTest, ThePassResetsOnlyTheUnitsBothLimitsAllowAndAtMostEight) {
	struct row_t {
		int units, imageUnits, reset;
	};
	// The expected count is the smallest of the two limits and 8: 16 and 32 give 8, 4 and 32 give
	// 4, 16 and 2 give 2.
	const row_t rows[] = {{16, 32, 8}, {4, 32, 4}, {16, 2, 2}, {8, 8, 8}};
	for (const row_t &row : rows) {
		SCOPED_TRACE(std::to_string(row.units) + " units, " + std::to_string(row.imageUnits) + " image units");
		glConfig.maxTextureUnits = row.units;
		glConfig.maxTextureImageUnits = row.imageUnits;
		recGL::Clear();
		RB_BeginFullscreenPostProcessPass(3, 4, 50, 60);
		EXPECT_EQ(recGL::Count("glLoadIdentity"), row.reset + 2); // model-view, projection, each unit's texture
		int genS = 0;
		for (const recGLCall_t &call : recGL::Named("glDisable")) {
			genS += call.Int(0) == GL_TEXTURE_GEN_S ? 1 : 0;
		}
		EXPECT_EQ(genS, row.reset);
		// OpenGL keeps a separate texture matrix for each unit, so the matrix mode must go to
		// GL_TEXTURE once per reset unit.
		int textureMatrices = 0;
		for (const recGLCall_t &call : recGL::Named("glMatrixMode")) {
			textureMatrices += call.Int(0) == GL_TEXTURE ? 1 : 0;
		}
		EXPECT_EQ(textureMatrices, row.reset);
		// Unit 0 was already active; every other reset unit is selected once, none beyond.
		std::vector<int64_t> selected = FpSelectedUnits();
		// With four units to reset the sequence is 1, 2, 3, 0. The closing 0 is the return to the
		// first unit, which the cached currentTextureUnit must agree with.
		std::vector<int64_t> expected;
		for (int unit = 1; unit < row.reset; unit++) {
			expected.push_back(unit);
		}
		expected.push_back(0);
		EXPECT_EQ(selected, expected);
		EXPECT_EQ(recGL::Named("glScissor"), (recGLCalls{{"glScissor", {3, 4, 50, 60}}}));
		// The projection spans 0 to 1 on both axes, which is why the quad drawn inside a pass can
		// use unit-square vertices whatever the viewport size.
		EXPECT_EQ(recGL::Named("glOrtho"), (recGLCalls{{"glOrtho", {0, 1, 0, 1, -1, 1}}}));
		EXPECT_EQ(backEnd.faceCulling, CULL_TWO_SIDED);
		EXPECT_EQ(backEnd.currentTextureUnit, 0);
		// Closing the pass keeps begin and end paired before the next row changes the limits. The
		// argument -1 lies below unit 0, so it names no unit to unbind.
		RB_EndFullscreenPostProcessPass(-1);
	}
}

TEST_F(FullscreenPassTest, TheClosingSequenceUnbindsFromTheHighestUnitAndPopsWhatTheBeginningPushed) {
	RB_BeginFullscreenPostProcessPass(0, 0, 640, 480);
	// The begin's own calls are dropped here, so that what follows sees the closing sequence
	// alone.
	recGL::Clear();
	RB_EndFullscreenPostProcessPass(2);
	const recGLCalls calls = recGL::Calls();
	ASSERT_FALSE(calls.empty());
	EXPECT_EQ(calls.front(), recGLCall_t("glUseProgramObjectARB", {0}));
	const std::vector<int64_t> selected = FpSelectedUnits();
	ASSERT_FALSE(selected.empty());
	EXPECT_EQ(selected.front(), 2);
	EXPECT_EQ(selected.back(), 0);
	// The whole list is compared, so exactly one pop happens, on the projection stack, and the
	// model-view mode is left current for whatever draws next.
	EXPECT_EQ(recGL::Named({"glMatrixMode", "glPopMatrix"}),
	          (recGLCalls{{"glMatrixMode", {GL_PROJECTION}}, {"glPopMatrix", {}}, {"glMatrixMode", {GL_MODELVIEW}}}));
	EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
	EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST), GL_TRUE);
	// The begin left culling two-sided; the cached value has to change along with GL, or later
	// state changes would be judged against a stale value.
	EXPECT_EQ(backEnd.faceCulling, CULL_FRONT);
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
}

TEST_F(FullscreenPassTest, TheQuadMapsTheLowerLeftRegionOfTheTextureOneTexelPerPixel) {
	struct row_t {
		int w, h, tw, th;
		float s, t;
	};
	// Each coordinate is the region's size over the texture's: 640 / 1024 = 0.625 and 480 / 512 =
	// 0.9375. These quotients are exact in binary, so the recorded arguments can be compared for
	// equality.
	const row_t rows[] = {
	    {640, 480, 1024, 512, 0.625f, 0.9375f},
	    {256, 128, 256, 128, 1.0f, 1.0f},
	    {10, 10, 0, -4, 1.0f, 1.0f}, // an empty texture samples its whole extent, never a division by zero
	};
	for (const row_t &row : rows) {
		recGL::Clear();
		RB_DrawFullscreenPostProcessQuad(row.w, row.h, row.tw, row.th);
		// Order matters within each pair: in immediate mode glVertex2f takes the texture
		// coordinate current at that moment, so the coordinate has to be set first.
		EXPECT_EQ(recGL::Named({"glColor4f", "glBegin", "glTexCoord2f", "glVertex2f", "glEnd"}),
		          (recGLCalls{{"glColor4f", {1, 1, 1, 1}},
		                      {"glBegin", {GL_QUADS}},
		                      {"glTexCoord2f", {0, 0}},
		                      {"glVertex2f", {0, 0}},
		                      {"glTexCoord2f", {0, row.t}},
		                      {"glVertex2f", {0, 1}},
		                      {"glTexCoord2f", {row.s, row.t}},
		                      {"glVertex2f", {1, 1}},
		                      {"glTexCoord2f", {row.s, 0}},
		                      {"glVertex2f", {1, 0}},
		                      {"glEnd", {}}}))
		    << row.w << "x" << row.h << " of " << row.tw << "x" << row.th;
	}
	recGL::Clear();
	RB_DrawFullscreenPostProcessQuadUnitUV();
	// Index 2 is the third corner, the one opposite the origin, where both coordinates reach their
	// maximum.
	EXPECT_EQ(recGL::Named("glTexCoord2f")[2], recGLCall_t("glTexCoord2f", {1, 1}));
}

TEST_F(FullscreenPassTest, TheGaussianTapsEqualTheNumPyTranscription) {
	ScopedTempDir dir("stock-gaussian");
	for (int size : {640, 480, 1}) {
		SCOPED_TRACE(size);
		const CommandResult run = RunCommand(
		    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/renderer/stock_gaussian.py") + " " +
		    std::to_string(size));
		ASSERT_EQ(run.status, 0) << run.out;
		kaVec4 offsets[15], weights[15];
		// The 9s are a marker: a component the function failed to write would stay 9 and miss the
		// zeros and ones expected below.
		for (kaVec4 &v : offsets) {
			v.Set(9, 9, 9, 9);
		}
		RB_CalculateStockGaussianCoefficients1D(size, offsets, weights);
		// The script's output is read as fifteen pairs of offset and weight, followed by the word
		// "sum" and the total.
		std::istringstream in(run.out);
		double sum = 0.0;
		for (int i = 0; i < 15; i++) {
			double offset = 0.0, weight = 0.0;
			ASSERT_TRUE(in >> offset >> weight) << run.out;
			EXPECT_NEAR(offsets[i].x, offset, 1e-7) << i;
			EXPECT_EQ(offsets[i].y, 0.0f);
			EXPECT_EQ(offsets[i].z, 0.0f);
			EXPECT_EQ(offsets[i].w, 0.0f);
			EXPECT_NEAR(weights[i].x, weight, 1e-7) << i;
			// The weight is repeated in x, y and z so that it scales the three colour channels
			// alike, while w stays 1.
			EXPECT_EQ(weights[i].y, weights[i].x);
			EXPECT_EQ(weights[i].z, weights[i].x);
			EXPECT_EQ(weights[i].w, 1.0f);
			sum += weights[i].x;
		}
		std::string word;
		double oracleSum = 0.0;
		ASSERT_TRUE(in >> word >> oracleSum);
		EXPECT_EQ(word, "sum");
		// The oracle's total is pinned too, so a changed script cannot silently move the
		// reference. The taps add up to slightly less than 1; they are not normalised.
		EXPECT_NEAR(oracleSum, 0.987982, 5e-7);
		EXPECT_NEAR(sum, oracleSum, 1e-6);
	}
	// The height's table has no weights; an empty extent counts as one texel.
	kaVec4 offsets[15], one[15];
	RB_CalculateStockGaussianCoefficients1D(0, offsets, nullptr);
	RB_CalculateStockGaussianCoefficients1D(1, one, nullptr);
	for (int i = 0; i < 15; i++) {
		EXPECT_EQ(offsets[i].x, one[i].x) << i;
	}
}

TEST_F(FullscreenPassTest, TheEffectRecordTakesItsTableAndRefusesWhatDoesNotFit) {
	const rbEffectUniform_t uniforms[] = {{"Exposure", 1}, {"Texel", 2}, {"Tint", 3}, {"Params", 4}};
	const char *const samplers[] = {"Scene", "DepthBuffer"};
	newShaderStage_t stage;
	bool initialised = false;
	ASSERT_TRUE(RB_EnsureEffectStage(stage, initialised, "bloom.fs", uniforms, 4, samplers, 2));
	EXPECT_TRUE(initialised);
	EXPECT_TRUE(stage.hasGlslProgram);
	EXPECT_STREQ(stage.glslProgramName, "bloom.fs");
	// Initialising only fills in the tables. The program object stays 0 until something else
	// supplies it.
	EXPECT_EQ(stage.glslProgramObject, 0u);
	ASSERT_EQ(stage.numShaderParms, 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_STREQ(stage.shaderParmNames[i], uniforms[i].name);
		EXPECT_EQ(stage.shaderParmComponents[i], uniforms[i].components);
	}
	ASSERT_EQ(stage.numShaderTextures, 2);
	EXPECT_STREQ(stage.shaderTextureNames[1], "DepthBuffer");
	// Initialised once: a later call keeps what validation filled in.
	stage.glslProgramObject = 7;
	// The flag is now true, so the null tables passed here do no harm. A fresh initialisation
	// would have put the object back to 0, as checked above.
	EXPECT_TRUE(RB_EnsureEffectStage(stage, initialised, "other.fs", nullptr, 0, nullptr, 0));
	EXPECT_EQ(stage.glslProgramObject, 7u);

	// The lengths straddle the limits: 255 characters plus the terminator make 256, and 31 plus
	// the terminator make 32. The strings must outlive the tables below, which hold only their
	// c_str() pointers.
	const std::string name255(255, 'n'), name256(256, 'n'), uniform31(31, 'u'), uniform32(32, 'u');
	const rbEffectUniform_t long31[] = {{uniform31.c_str(), 4}}, long32[] = {{uniform32.c_str(), 4}};
	const rbEffectUniform_t none[] = {{"Zero", 0}}, five[] = {{"Five", 5}}, unnamed[] = {{nullptr, 1}};
	const char *const sampler32[] = {uniform32.c_str()};
	// The array has one entry more than a record holds, so the same data serves both the row at
	// the limit and the row just past it.
	rbEffectUniform_t many[MAX_GLSL_SHADER_PARMS + 1];
	for (rbEffectUniform_t &u : many) {
		u = {"Many", 1};
	}
	const char *manySamplers[MAX_GLSL_SHADER_TEXTURES + 1];
	for (const char *&s : manySamplers) {
		s = "Scene";
	}
	struct row_t {
		const char *what;
		const char *program;
		const rbEffectUniform_t *uniforms;
		int numUniforms;
		const char *const *samplers;
		int numSamplers;
		bool ok;
	};
	const row_t rows[] = {
	    {"a 255-character name", name255.c_str(), nullptr, 0, nullptr, 0, true},
	    {"a 256-character name", name256.c_str(), nullptr, 0, nullptr, 0, false},
	    {"no name", nullptr, nullptr, 0, nullptr, 0, false},
	    {"a 31-character uniform", "a.fs", long31, 1, nullptr, 0, true},
	    {"a 32-character uniform", "a.fs", long32, 1, nullptr, 0, false},
	    {"a 32-character sampler", "a.fs", nullptr, 0, sampler32, 1, false},
	    {"no components", "a.fs", none, 1, nullptr, 0, false},
	    {"five components", "a.fs", five, 1, nullptr, 0, false},
	    {"an unnamed uniform", "a.fs", unnamed, 1, nullptr, 0, false},
	    {"as many uniforms as the record holds", "a.fs", many, MAX_GLSL_SHADER_PARMS, nullptr, 0, true},
	    {"one uniform too many", "a.fs", many, MAX_GLSL_SHADER_PARMS + 1, nullptr, 0, false},
	    {"one sampler too many", "a.fs", nullptr, 0, manySamplers, MAX_GLSL_SHADER_TEXTURES + 1, false},
	    {"a negative count", "a.fs", nullptr, -1, nullptr, 0, false},
	};
	for (const row_t &row : rows) {
		// The record is reused from row to row, so it is filled with a nonzero pattern first. A
		// refused call must therefore clear the fields itself; zeros left by an earlier row cannot
		// pass for its work.
		std::memset(&stage, 0x5a, sizeof(stage));
		EXPECT_EQ(RB_InitEffectStage(stage, row.program, row.uniforms, row.numUniforms, row.samplers, row.numSamplers),
		          row.ok)
		    << row.what;
		EXPECT_EQ(stage.hasGlslProgram, row.ok) << row.what;
		if (!row.ok) {
			// Left cleared: it never validates and the effect skips its work.
			EXPECT_EQ(stage.numShaderParms, 0) << row.what;
			EXPECT_EQ(stage.glslProgramName[0], '\0') << row.what;
		}
	}
}

TEST_F(FullscreenPassTest, SamplerIGetsUnitIAndUndeclaredNamesAreSkipped) {
	const rbEffectUniform_t uniforms[] = {{"A", 1}, {"B", 4}};
	const char *const samplers[] = {"Scene", "Missing", "AOField"};
	newShaderStage_t stage;
	ASSERT_TRUE(RB_InitEffectStage(stage, "ssao.fs", uniforms, 2, samplers, 3));
	// The object and the locations are set by hand in place of a linked program. Location -1 is
	// how GL reports a name the program does not declare, while 0 is a valid location and must not
	// be skipped.
	stage.glslProgramObject = 12;
	stage.shaderTextureLocations[0] = 5;
	stage.shaderTextureLocations[1] = -1;
	stage.shaderTextureLocations[2] = 0;
	RB_UseEffectStageProgram(stage);
	// The unit is the sampler's index in the table, not a running count of those found. "Scene"
	// sends unit 0 to location 5, "Missing" sends nothing, and "AOField" still gets unit 2 at
	// location 0, so textures can be bound by table index.
	EXPECT_EQ(recGL::Named({"glUseProgramObjectARB", "glUniform1iARB"}),
	          (recGLCalls{{"glUseProgramObjectARB", {12}}, {"glUniform1iARB", {5, 0}}, {"glUniform1iARB", {0, 2}}}));
}

} // namespace fullscreenpass

}  // namespace VELMOR_FILE_SCOPE
