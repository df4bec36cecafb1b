// The GL state word, texture units, culling, texture environments, the start state of a list, 2D,
// the frame clear colour and the front face, read from the recorded calls.

#include "backend/BackEndFixture.h"

#include <cstring>

#include "engine/common/Exception.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using GLStateBitsTest = BackEndTest;

// What every group of a word sets with the alpha test off, in the order GL_State applies them.
recGLCalls EveryGroup(GLenum depthFunc, const recGLCall_t &blend, bool depthMask) {
	// With the alpha test off there is a glDisable and no glAlphaFunc. The blend call is passed in
	// whole because its name and arguments depend on the word.
	return {{"glDepthFunc", {depthFunc}}, blend, {"glDepthMask", {depthMask ? 1 : 0}},
	        {"glColorMask", {1, 1, 1, 1}}, {"glPolygonMode", {GL_FRONT_AND_BACK, GL_FILL}},
	        {"glDisable", {GL_ALPHA_TEST}}};
}

// The error a call raises; empty when it returns.
template <typename F> std::string ErrorOf(F &&call) {
	// Only the engine's own exception is turned into text; any other type passes through and fails
	// the test.
	try {
		call();
	} catch (const kaException &e) {
		return e.GetError();
	}
	return "";
}

TEST_F(GLStateBitsTest, TheCurrentWordMakesNoCallAndTheRetainedBitAloneReappliesTheBlend) {
	// Forces the next word to apply every group, whatever the stored bits say. Without it the
	// calls would depend on the word left before.
	GL_ClearStateDelta();
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA);
	EXPECT_EQ(recGL::Calls(), EveryGroup(GL_LEQUAL, {"glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}}, true));
	EXPECT_FALSE(backEnd.forceGlState);
	recGL::Clear();
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA);
	EXPECT_TRUE(recGL::Calls().empty());
	// Colour keeps the pair, alpha accumulates coverage, through GLEW's pointer.
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_RETAINED_ALPHA);
	EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glBlendFuncSeparate",
	                                       {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}}}));
	recGL::Clear();
	// Dropping the bit alone must bring back the plain blend function, or the separate alpha
	// factors would stay in force for later draws.
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA);
	EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}}}));
	// Bits that belong to no group are stored and touch nothing.
	recGL::Clear();
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | 0x4000 | 0x80000);
	EXPECT_TRUE(recGL::Calls().empty());
	// The word is stored whole, unknown bits included, so that repeating it compares equal.
	EXPECT_EQ(backEnd.glStateBits, GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | 0x4000 | 0x80000);
}

// Each row is a step from the row before it, not from zero, so its calls include undoing the
// previous row. Going to GLS_NO_DEPTH_WRITE, for example, also returns the depth function from
// GL_EQUAL to GL_LEQUAL. Moving or inserting a row changes what the next one expects.
TEST_F(GLStateBitsTest, EachGroupChangeMakesOnlyItsOwnCalls) {
	struct change_t {
		int bits;
		recGLCalls calls;
	};
	const change_t changes[] = {
	    {GLS_DEPTH_ALWAYS, {{"glDepthFunc", {GL_ALWAYS}}}},
	    {GLS_DEPTH_ALWAYS | GLS_DEPTH_EQUAL, {{"glDepthFunc", {GL_EQUAL}}}}, // equal wins
	    {GLS_NO_DEPTH_WRITE, {{"glDepthFunc", {GL_LEQUAL}}, {"glDepthMask", {0}}}},
	    {GLS_NO_RED | GLS_NO_ALPHA, {{"glDepthMask", {1}}, {"glColorMask", {0, 1, 1, 0}}}},
	    {GLS_NO_GREEN | GLS_NO_BLUE, {{"glColorMask", {1, 0, 0, 1}}}},
	    {GLS_LINE_MODE, {{"glColorMask", {1, 1, 1, 1}}, {"glPolygonMode", {GL_FRONT_AND_BACK, GL_LINE}}}},
	    {GLS_ALPHA_TEST_EQ_255,
	     {{"glPolygonMode", {GL_FRONT_AND_BACK, GL_FILL}}, {"glEnable", {GL_ALPHA_TEST}}, {"glAlphaFunc", {GL_EQUAL, 1.0}}}},
	    {GLS_ALPHA_TEST_LT_128, {{"glEnable", {GL_ALPHA_TEST}}, {"glAlphaFunc", {GL_LESS, 0.5}}}},
	    {GLS_ALPHA_TEST_GE_128, {{"glEnable", {GL_ALPHA_TEST}}, {"glAlphaFunc", {GL_GEQUAL, 0.5}}}},
	    {GLS_SRC_ONE | GLS_DST_ONE, {{"glBlendFunc", {GL_ONE, GL_ONE}}, {"glDisable", {GL_ALPHA_TEST}}}},
	};
	// Forcing and then setting word 0 gives the first row a known predecessor; the calls this
	// makes are dropped by the clear in the loop.
	GL_ClearStateDelta();
	GL_State(0);
	for (const change_t &change : changes) {
		recGL::Clear();
		GL_State(change.bits);
		// The word is printed in hex to name the failing row. The stream stays in hex only for
		// this message.
		EXPECT_EQ(recGL::Calls(), change.calls) << std::hex << change.bits;
	}
}

// The values are reached both from a disabled and from an enabled alpha test. Coming from
// GLS_ALPHA_TEST_GE_128 there is no glDisable either, so GL keeps its earlier test while the
// stored word moves on.
TEST_F(GLStateBitsTest, AlphaTestValuesWithoutMeaningChangeNothingInGL) {
	for (const int from : {0, GLS_ALPHA_TEST_GE_128}) {
		for (const int value : {0x30000000, 0x50000000, 0x60000000, 0x70000000}) {
			GL_ClearStateDelta();
			// The starting word is set anew for each value, since the word stored by the previous
			// pass would otherwise be the starting point.
			GL_State(from);
			recGL::Clear();
			GL_State(value);
			EXPECT_TRUE(recGL::Calls().empty()) << std::hex << from << " to " << value;
			EXPECT_EQ(backEnd.glStateBits, value);
		}
	}
}

TEST_F(GLStateBitsTest, AnESContextStoresTheAlphaTestWithoutApplyingIt) {
	glConfig.backendCaps.profile = RENDERER_CONTEXT_PROFILE_ES;
	glConfig.backendCaps.fixedFunction = false;
	GL_ClearStateDelta();
	// The first word is forced and applies the depth function once. The second differs only in the
	// alpha test, so it makes no further call and the depth count stays at 1.
	GL_State(GLS_ALPHA_TEST_GE_128);
	GL_State(GLS_ALPHA_TEST_LT_128);
	EXPECT_EQ(recGL::Count("glAlphaFunc"), 0);
	EXPECT_EQ(recGL::Named({"glEnable", "glDisable"}), recGLCalls{});
	EXPECT_EQ(recGL::Count("glDepthFunc"), 1); // the other groups still apply
	EXPECT_EQ(backEnd.glStateBits, GLS_ALPHA_TEST_LT_128);
}

// The source factor sits in the lowest four bits and the destination factor in the next four, as
// the messages show: 0x2 is refused as a source, 0x10 as a destination.
TEST_F(GLStateBitsTest, InvalidBlendFieldsAreErrors) {
	const std::pair<int, const char *> cases[] = {
	    {0x2, "GL_State: invalid src blend state bits\n"},
	    {0xC, "GL_State: invalid src blend state bits\n"},
	    {0xF, "GL_State: invalid src blend state bits\n"},
	    {0x10, "GL_State: invalid dst blend state bits\n"},
	    {0x90, "GL_State: invalid dst blend state bits\n"},
	    {0xF0, "GL_State: invalid dst blend state bits\n"},
	};
	for (const auto &[bits, message] : cases) {
		GL_ClearStateDelta();
		// The init capture gives the lambda its own copy; a structured binding can't be captured
		// by name before C++20.
		EXPECT_EQ(ErrorOf([bits = bits] { GL_State(bits); }), message) << std::hex << bits;
		// Refused half way: the next word is not trusted to find what this one set.
		EXPECT_TRUE(backEnd.forceGlState);
	}
}

TEST_F(GLStateBitsTest, TextureEnvironmentsAreSetOncePerUnitAndAnUnknownOneIsAnError) {
	backEnd.currentTextureUnit = 0;
	// GL_MODULATE appears twice in a row, so six requests lead to five calls: the repeat is
	// dropped because the unit already holds that mode.
	for (const int env : {GL_MODULATE, GL_MODULATE, GL_ADD, GL_REPLACE, GL_DECAL, GL_COMBINE_ARB}) {
		GL_TexEnv(env);
	}
	EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glTexEnvi", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE}},
	                                      {"glTexEnvi", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD}},
	                                      {"glTexEnvi", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE}},
	                                      {"glTexEnvi", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL}},
	                                      {"glTexEnvi", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB}}}));
	recGL::Clear();
	EXPECT_EQ(ErrorOf([] { GL_TexEnv(0); }), "GL_TexEnv: invalid env '0' passed\n");
	// 3042 is GL_BLEND in decimal. It is a real GL environment mode, but not one that GL_TexEnv
	// accepts.
	EXPECT_EQ(ErrorOf([] { GL_TexEnv(GL_BLEND); }), "GL_TexEnv: invalid env '3042' passed\n");
	EXPECT_TRUE(recGL::Calls().empty());
	// The refused mode was not remembered: the unit still holds the combine mode.
	GL_TexEnv(GL_COMBINE_ARB);
	EXPECT_TRUE(recGL::Calls().empty());
}

TEST_F(GLStateBitsTest, SelectingAUnitOutsideTheLimitsWarnsAndChangesNothing) {
	backEnd.currentTextureUnit = 0;
	// A switch is made twice in GL, once for the texture state and once for the client arrays;
	// both have to name the same unit.
	GL_SelectTexture(3);
	EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glActiveTextureARB", {GL_TEXTURE3_ARB}},
	                                      {"glClientActiveTextureARB", {GL_TEXTURE3_ARB}}}));
	recGL::Clear();
	GL_SelectTexture(3);
	EXPECT_TRUE(recGL::Calls().empty());
	// Of the three limits in the warning the 8 tracked units are the smallest, so units 0 to 7
	// pass and 8 is the first refused.
	GL_SelectTexture(8);
	EXPECT_TRUE(Common().Warned("GL_SelectTexture: unit = 8 (max tracked = 8, max texture units = 16, max image units = 32)"))
	    << Common().WarningLines();
	GL_SelectTexture(-1);
	glConfig.maxTextureUnits = 4; // a context with fewer units than the record tracks
	// Unit 5 is within the 8 tracked ones and is refused by the context's 4 alone.
	GL_SelectTexture(5);
	// One warning each for units 8, -1 and 5. The repeated selection of unit 3 earlier adds none.
	EXPECT_EQ(Common().warnings.size(), 3u);
	EXPECT_TRUE(recGL::Calls().empty());
	EXPECT_EQ(backEnd.currentTextureUnit, 3);
}

// A unit selected behind the state cache leaves it knowing that unit, and every unit's bindings.
TEST_F(GLStateBitsTest, SelectingAUnitKeepsTheStateCachesBindings) {
	kaGLStateCache &cache = R_GLStateCache();
	ASSERT_TRUE(cache.BindTexture(1, GL_TEXTURE_2D, 5));
	// The cache switched GL to unit 1 without telling the back end's own record. It is set by hand
	// so that selecting unit 3 is a real change and not dropped as a repeat.
	backEnd.currentTextureUnit = 1;
	GL_SelectTexture(3);
	recGL::Clear();
	EXPECT_FALSE(cache.ActiveTextureUnit(3));
	// This hit must not switch to unit 1 either: the count of unit switches below covers it, and
	// the bind on unit 3 relies on that unit still being active.
	EXPECT_FALSE(cache.BindTexture(1, GL_TEXTURE_2D, 5));
	EXPECT_EQ(recGL::Count("glBindTexture"), 0);
	// Binding on the selected unit needs no unit switch.
	EXPECT_TRUE(cache.BindTexture(3, GL_TEXTURE_2D, 6));
	EXPECT_EQ(recGL::Count("glActiveTexture") + recGL::Count("glActiveTextureARB"), 0);
	EXPECT_EQ(recGL::Count("glBindTexture"), 1);
}

// Mode 7 stands for any value that is not one of the named modes; unmirrored, it culls the front
// face.
TEST_F(GLStateBitsTest, CullingFollowsTheModeAndAMirroredViewSwapsTheFaces) {
	struct cull_t {
		bool mirrored;
		int mode;
		GLenum face;
	};
	const cull_t cases[] = {{false, CULL_FRONT, GL_FRONT}, {false, CULL_BACK, GL_BACK}, {false, 7, GL_FRONT},
	                        {true, CULL_FRONT, GL_BACK},   {true, CULL_BACK, GL_FRONT}};
	viewDef_s view;
	// The back end keeps a pointer to this local view, so it is cleared at the end of the test
	// before the view goes out of scope.
	backEnd.viewDef = &view;
	for (const cull_t &c : cases) {
		view.mirrored = c.mirrored;
		// Starting each case from two-sided means that every mode is a change and that culling has
		// to be switched on, which is why glEnable is expected each time.
		backEnd.faceCulling = CULL_TWO_SIDED;
		recGL::Clear();
		GL_Cull(c.mode);
		EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glEnable", {GL_CULL_FACE}}, {"glCullFace", {c.face}}}))
		    << c.mirrored << " " << c.mode;
	}
	recGL::Clear();
	// Only the first of the two calls is recorded, and it disables culling without naming a face.
	GL_Cull(CULL_TWO_SIDED);
	GL_Cull(CULL_TWO_SIDED);
	EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glDisable", {GL_CULL_FACE}}}));
	backEnd.viewDef = nullptr;
}

TEST_F(GLStateBitsTest, TheFrontFaceIsClockwiseForAMirroredSpace) {
	viewEntity_s plain;
	viewEntity_s negative; // mirrored in x: determinant -1
	negative.modelMat[0] = -1.0f;
	// A copy of the negative matrix with the flag saying not mirrored, so matrix and flag disagree
	// and the result shows which one decides.
	viewEntity_s flagged = negative; // the flag wins over the matrix
	flagged.mirrorStateSet = true;
	flagged.transformMirrored = false;
	viewEntity_s flaggedMirrored = plain;
	flaggedMirrored.mirrorStateSet = true;
	flaggedMirrored.transformMirrored = true;
	const std::pair<const viewEntity_s *, GLenum> cases[] = {
	    {nullptr, GL_CCW}, {&plain, GL_CCW}, {&negative, GL_CW}, {&flagged, GL_CCW}, {&flaggedMirrored, GL_CW}};
	// Through the state cache: a face GL already holds makes no call.
	GLenum previous = 0;
	for (const auto &[space, face] : cases) {
		recGL::Clear();
		RB_SetSurfaceWinding(space);
		// In order, the five spaces give counter-clockwise, the same again, clockwise,
		// counter-clockwise, clockwise, so only the second makes no call.
		EXPECT_EQ(recGL::Calls(), face == previous ? recGLCalls{} : (recGLCalls{{"glFrontFace", {face}}}));
		previous = face;
	}
}

TEST_F(GLStateBitsTest, TheTwoDimensionalSetUp) {
	// Culling starts at a mode other than two-sided, so that the set-up has something to switch
	// off and GL_CULL_FACE appears among the disables.
	backEnd.faceCulling = CULL_BACK;
	GL_ClearStateDelta();
	RB_SetGL2D();
	EXPECT_EQ(recGL::Named({"glViewport", "glScissor", "glOrtho"}),
	          (recGLCalls{{"glViewport", {0, 0, 640, 480}}, {"glScissor", {0, 0, 640, 480}},
	                      {"glOrtho", {0, 640, 480, 0, 0, 1}}}));
	EXPECT_EQ(backEnd.glStateBits, 0x10065);
	EXPECT_EQ(recGL::Named("glBlendFunc"), (recGLCalls{{"glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}}}));
	EXPECT_EQ(recGL::Named("glDepthFunc"), (recGLCalls{{"glDepthFunc", {GL_ALWAYS}}}));
	EXPECT_EQ(recGL::Named("glDisable"),
	          (recGLCalls{{"glDisable", {GL_ALPHA_TEST}}, {"glDisable", {GL_CULL_FACE}}, {"glDisable", {GL_DEPTH_TEST}},
	                      {"glDisable", {GL_STENCIL_TEST}}}));
	EXPECT_EQ(backEnd.faceCulling, CULL_TWO_SIDED);
	// The ortho projection is loaded into the projection matrix, the model-view is identity.
	const int ortho = recGL::Find("glOrtho");
	// Fatal on purpose: the lines below index two calls back from glOrtho, which would run before
	// the start of the list if it came too early or was not found.
	ASSERT_GE(ortho, 2);
	EXPECT_EQ(recGL::Calls()[ortho - 2], recGLCall_t("glMatrixMode", {GL_PROJECTION}));
	EXPECT_EQ(recGL::Calls()[ortho - 1], recGLCall_t("glLoadIdentity", {}));
	EXPECT_EQ(recGL::Calls()[ortho + 1], recGLCall_t("glMatrixMode", {GL_MODELVIEW}));
	EXPECT_EQ(recGL::Calls()[ortho + 2], recGLCall_t("glLoadIdentity", {}));

	// Without r_useScissor the scissor is left alone.
	r_useScissor.SetBool(false);
	recGL::Clear();
	RB_SetGL2D();
	// Switched back before the expectations, so that the setting does not leak into other tests.
	r_useScissor.SetBool(true);
	EXPECT_EQ(recGL::Count("glScissor"), 0);
	// The two are the depth test and the stencil test. The state word repeats the one from the
	// first set-up, so the alpha test is not disabled again.
	EXPECT_EQ(recGL::Count("glDisable"), 2); // culling is already two-sided
}

// An r_clear of "0" asks for no clear unless one of the debug cvars forces it, while "0 0 0" is a
// colour and does clear. The overdraw view turns the clear white only when r_clear is "0"; a mode
// or colour given there wins.
TEST_F(GLStateBitsTest, TheFrameClearColor) {
	struct clear_t {
		const char *r_clear;
		const char *forcing; // a cvar that forces a clear, or null
		bool clears;
		float rgb[3];
	};
	const clear_t cases[] = {
	    {"0", nullptr, false, {0, 0, 0}},
	    {"0", "r_lockSurfaces", true, {0.4f, 0.0f, 0.25f}},
	    {"0", "r_singleArea", true, {0.4f, 0.0f, 0.25f}},
	    {"0", "r_showOverDraw", true, {1, 1, 1}},
	    {"0 0 0", nullptr, true, {0, 0, 0}},
	    {"1", nullptr, true, {0.4f, 0.0f, 0.25f}},
	    {"2", nullptr, true, {0, 0, 0}},
	    {"2", "r_showOverDraw", true, {0, 0, 0}},
	    {"0.25 0.5 0.75", nullptr, true, {0.25f, 0.5f, 0.75f}},
	    {"0.25 0.5 0.75", "r_showOverDraw", true, {0.25f, 0.5f, 0.75f}},
	};
	for (const clear_t &c : cases) {
		cvarSystem->SetCVarString("r_clear", c.r_clear);
		if (c.forcing != nullptr) {
			cvarSystem->SetCVarInteger(c.forcing, 1);
		}
		// No case expects -1, so a component that was never written shows up as a mismatch.
		float color[4] = {-1, -1, -1, -1};
		EXPECT_EQ(RB_FrameClearColor(color), c.clears) << c.r_clear << " " << (c.forcing ? c.forcing : "");
		// When the function reports no clear, the colour is not compared, because it has no
		// meaning then.
		if (c.clears) {
			EXPECT_EQ(color[0], c.rgb[0]) << c.r_clear;
			EXPECT_EQ(color[1], c.rgb[1]) << c.r_clear;
			EXPECT_EQ(color[2], c.rgb[2]) << c.r_clear;
			EXPECT_EQ(color[3], 1.0f) << c.r_clear;
		}
		// Set back to 0 so that the next row is affected only by its own cvar.
		if (c.forcing != nullptr) {
			cvarSystem->SetCVarInteger(c.forcing, 0);
		}
	}
	cvarSystem->SetCVarString("r_clear", "2");
	// Working out the colour is kept apart from clearing: none of the cases above may have reached
	// GL.
	EXPECT_TRUE(recGL::Calls().empty());
}

TEST_F(GLStateBitsTest, TheStartStateOfAList) {
	// The record is filled with values other than the start state first, so that the checks below
	// see them replaced and do not pass on leftovers.
	backEnd.faceCulling = CULL_FRONT;
	backEnd.currentTextureUnit = 5;
	backEnd.textureUnits[2].current2DMap = 9;
	RB_SetDefaultGLState();
	// -1 equals none of the cull modes, so whichever mode is asked for next counts as a change.
	EXPECT_EQ(backEnd.faceCulling, -1);
	EXPECT_EQ(backEnd.glStateBits, 0);
	EXPECT_TRUE(backEnd.forceGlState);
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
	EXPECT_EQ(backEnd.textureUnits[2].current2DMap, 0);
	// Eight units from the highest down, unit 0 last, each with object-linear texgen and modulate.
	const recGLCalls active = recGL::Named("glActiveTextureARB");
	// Fatal because the loop below indexes eight entries. For i = 0 it expects unit 7, for i = 7
	// unit 0, which leaves GL on the unit that the record names.
	ASSERT_EQ(active.size(), 8u);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(active[i], recGLCall_t("glActiveTextureARB", {GL_TEXTURE0_ARB + 7 - i}));
	}
	EXPECT_EQ(recGL::Count("glClientActiveTextureARB"), 8);
	EXPECT_EQ(recGL::Count("glTexEnvi"), 8);
	// Four texgen calls for each of the 8 units, counted together whichever of the two functions
	// made them.
	EXPECT_EQ(recGL::Count("glTexGenf") + recGL::Count("glTexGeni"), 32);
	for (int u = 0; u < 8; u++) {
		EXPECT_EQ(backEnd.textureUnits[u].texEnv, GL_MODULATE) << u;
	}
	for (const GLenum cap : {GL_DEPTH_TEST, GL_BLEND, GL_SCISSOR_TEST, GL_CULL_FACE}) {
		EXPECT_TRUE(recGL::State().enabled.count(cap)) << std::hex << cap;
	}
	for (const GLenum cap : {GL_MULTISAMPLE, GL_LIGHTING, GL_LINE_STIPPLE, GL_STENCIL_TEST, GL_TEXTURE_2D,
	                         GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP}) {
		// Looks for an explicit glDisable, not just for absence from the enabled set: a capability
		// that was never enabled would be absent too, even if the set-up had left it out.
		bool disabled = false;
		for (const recGLCall_t &call : recGL::Named("glDisable")) {
			disabled = disabled || call.Int(0) == cap;
		}
		EXPECT_TRUE(disabled) << std::hex << cap;
	}
	EXPECT_EQ(recGL::Named("glScissor"), (recGLCalls{{"glScissor", {0, 0, 640, 480}}}));
	EXPECT_EQ(recGL::Named("glCullFace"), (recGLCalls{{"glCullFace", {GL_FRONT_AND_BACK}}}));
	EXPECT_EQ(recGL::Named("glDepthFunc"), (recGLCalls{{"glDepthFunc", {GL_ALWAYS}}}));
	EXPECT_EQ(recGL::Named("glEnableClientState"),
	          (recGLCalls{{"glEnableClientState", {GL_VERTEX_ARRAY}}, {"glEnableClientState", {GL_TEXTURE_COORD_ARRAY}}}));
	EXPECT_EQ(recGL::Named("glDisableClientState"), (recGLCalls{{"glDisableClientState", {GL_COLOR_ARRAY}}}));

	// GL culls front and back now, which no mode stands for: a front-sided cull must reach GL.
	recGL::Clear();
	GL_Cull(CULL_FRONT);
	// There is no glEnable here, because the start state already switched GL_CULL_FACE on and the
	// recorded mode is not two-sided.
	EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glCullFace", {GL_FRONT}}}));
	// And the first word applies every group.
	recGL::Clear();
	// Word 0 equals the stored bits, yet everything is sent because forceGlState is set. That
	// matters: the start state left the depth function at GL_ALWAYS, while word 0 means GL_LEQUAL.
	GL_State(0);
	EXPECT_EQ(recGL::Calls(), EveryGroup(GL_LEQUAL, {"glBlendFunc", {GL_ONE, GL_ZERO}}, true));
}

TEST_F(GLStateBitsTest, AContextWithoutTheFixedFunctionPipelineKeepsItsEnablesAlone) {
	glConfig.backendCaps.profile = RENDERER_CONTEXT_PROFILE_CORE;
	glConfig.backendCaps.fixedFunction = false;
	// Three is below the 8 tracked units, so the loop over the units stops there and selects
	// exactly three.
	glConfig.maxTextureImageUnits = 3; // the smaller limit decides
	RB_SetDefaultGLState();
	EXPECT_EQ(recGL::Count("glActiveTextureARB"), 3);
	// Lighting and the GL_TEXTURE_2D enable belong to the fixed-function pipeline; a core profile
	// rejects both with GL_INVALID_ENUM.
	for (const recGLCall_t &call : recGL::Named("glDisable")) {
		EXPECT_NE(call.Int(0), GL_LIGHTING);
		EXPECT_NE(call.Int(0), GL_TEXTURE_2D);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
