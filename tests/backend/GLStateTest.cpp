// The GL state word and the tracked fixed-function state, over the recording layer.

#include "backend/BackEndFixture.h"

namespace {

using GLStateBitsTest = BackEndTest;

// What every group of a word sets, in the order GL_State applies them.
recGLCalls EveryGroup(GLenum depthFunc, recGLCall_t blend, bool depthMask, bool alphaTestOff = true) {
	recGLCalls calls = {{"glDepthFunc", {depthFunc}}, blend, {"glDepthMask", {depthMask ? 1 : 0}},
	                    {"glColorMask", {1, 1, 1, 1}}, {"glPolygonMode", {GL_FRONT_AND_BACK, GL_FILL}}};
	if (alphaTestOff) {
		calls.push_back({"glDisable", {GL_ALPHA_TEST}});
	}
	return calls;
}

TEST_F(GLStateBitsTest, AForcedWordAppliesEveryGroupAndTheSameWordNothing) {
	GL_ClearStateDelta();
	GL_State(0x65);
	EXPECT_EQ(recGL::Calls(),
	          EveryGroup(GL_LEQUAL, {"glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}}, true));
	recGL::Clear();
	GL_State(0x65);
	EXPECT_TRUE(recGL::Calls().empty());
	// The retained alpha rule is part of the blend group and goes through GLEW's pointer.
	GL_State(0x65 | 0x40000);
	EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glBlendFuncSeparate",
	                                       {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}}}));
}

} // namespace
