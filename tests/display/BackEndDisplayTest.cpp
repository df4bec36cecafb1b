// The classic back end on the real context (Mesa's llvmpipe): the default state and every group of
// the state word read back from GL, the frame's clear colour, target clears, multisample resolves
// and copies of the window, each through the command list the render system hands over.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Gate between the two tests at the end: the parent hands this variable to the child run, and the
// child test skips itself when getenv returns null. Only its presence is tested, not its value.
const char backEndScenario[] = "VELMOR_BACK_END_SCENARIO";

// Borrowed pointer to the fake inside the child test's ScopedFakeCommon, set before the scenario
// starts and nulled after it. The helpers that read warnings dereference it unchecked, so they may
// run only in between.
FakeCommon *beFake = nullptr;

// GL can hold several error flags and hands back one per call, so a single glGetError is not
// enough. The bound of 64 ends the loop even on a context that keeps reporting an error.
void BackEndDrainGLErrors() {
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
}

// ---- the state word's meaning, as a table of its own ----

struct beFactor_t {
	// The bits stay where they sit in the word, unshifted: sources use the low nibble,
	// destinations the mask 0xF0.
	int bits;
	GLenum factor;
};
// Eleven rows, a count repeated as a literal in BeDecodeWord and in the random word generator, so
// a new row means changing all three. Nibble 0x2 and everything from 0xC up have no factor. Zero
// means GL_ONE here but GL_ZERO in the destination table, so word 0 simply overwrites.
const beFactor_t beSourceFactors[] = {
    {0x0, GL_ONE},           {0x1, GL_ZERO},          {0x3, GL_DST_COLOR},
    {0x4, GL_ONE_MINUS_DST_COLOR}, {0x5, GL_SRC_ALPHA}, {0x6, GL_ONE_MINUS_SRC_ALPHA},
    {0x7, GL_DST_ALPHA},     {0x8, GL_ONE_MINUS_DST_ALPHA}, {0x9, GL_SRC_ALPHA_SATURATE},
    {0xA, GL_SRC_COLOR},     {0xB, GL_ONE_MINUS_SRC_COLOR},
};
// Eight rows, again with the count repeated as a literal where the table is used. 0x10 has no
// factor, nor has anything from 0x90 up.
const beFactor_t beDestinationFactors[] = {
    {0x00, GL_ZERO},      {0x20, GL_ONE},       {0x30, GL_SRC_COLOR},         {0x40, GL_ONE_MINUS_SRC_COLOR},
    {0x50, GL_SRC_ALPHA}, {0x60, GL_ONE_MINUS_SRC_ALPHA}, {0x70, GL_DST_ALPHA}, {0x80, GL_ONE_MINUS_DST_ALPHA},
};

// GL_NONE has the same value as GL_ZERO, so the return value alone cannot show a failed lookup;
// the recorded failure does. It is non-fatal, and the caller carries on with the zero.
GLenum BeFactorOf(const beFactor_t *table, int count, int bits) {
	for (int i = 0; i < count; i++) {
		if (table[i].bits == bits) {
			return table[i].factor;
		}
	}
	ADD_FAILURE() << "no factor for bits " << bits;
	return GL_NONE;
}

// The fixed-function state a word governs.
struct beGLState_t {
	GLint blend[4]; // source and destination colour, source and destination alpha
	GLboolean depthMask;
	GLboolean colorMask[4];
	GLint polygonMode;
	GLint depthFunc;
	GLboolean alphaTest;
	GLint alphaFunc;
	float alphaRef;
	// The arrays are compared one by one rather than the whole struct at once, so padding bytes
	// between fields cannot make equal states differ. alphaRef is compared exactly: the decoded
	// references, 0.5 and 1.0, have exact float forms.
	bool operator==(const beGLState_t &o) const {
		return std::memcmp(blend, o.blend, sizeof(blend)) == 0 && depthMask == o.depthMask &&
		       std::memcmp(colorMask, o.colorMask, sizeof(colorMask)) == 0 && polygonMode == o.polygonMode &&
		       depthFunc == o.depthFunc && alphaTest == o.alphaTest && alphaFunc == o.alphaFunc && alphaRef == o.alphaRef;
	}
};

// Found by gtest when a comparison of two states fails. GL enums print in hex to match the
// headers, booleans go through int so they do not print as characters, and the stream is back in
// decimal before alphaRef.
std::ostream &operator<<(std::ostream &out, const beGLState_t &s) {
	out << std::hex << "blend 0x" << s.blend[0] << " 0x" << s.blend[1] << " 0x" << s.blend[2] << " 0x" << s.blend[3]
	    << " depthMask " << int(s.depthMask) << " colorMask " << int(s.colorMask[0]) << int(s.colorMask[1])
	    << int(s.colorMask[2]) << int(s.colorMask[3]) << " polygon 0x" << s.polygonMode << " depth 0x" << s.depthFunc
	    << " alpha " << int(s.alphaTest) << " 0x" << s.alphaFunc << std::dec << " " << s.alphaRef;
	return out;
}

beGLState_t BeReadGLState() {
	beGLState_t s{};
	glGetIntegerv(GL_BLEND_SRC_RGB, &s.blend[0]);
	glGetIntegerv(GL_BLEND_DST_RGB, &s.blend[1]);
	glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blend[2]);
	glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blend[3]);
	glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
	glGetBooleanv(GL_COLOR_WRITEMASK, s.colorMask);
	// GL_POLYGON_MODE writes two values, front and back, so it needs a two-element array. If they
	// differ the state records -1, which is neither GL_LINE nor GL_FILL and therefore fails
	// against any decoded word.
	GLint modes[2] = {-1, -1};
	glGetIntegerv(GL_POLYGON_MODE, modes);
	s.polygonMode = modes[0] == modes[1] ? modes[0] : -1; // front and back always go together
	glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
	s.alphaTest = glIsEnabled(GL_ALPHA_TEST);
	glGetIntegerv(GL_ALPHA_TEST_FUNC, &s.alphaFunc);
	glGetFloatv(GL_ALPHA_TEST_REF, &s.alphaRef);
	return s;
}

// What GL holds after a word is applied over `s`; premultiplied says the default target is bound
// and holds premultiplied alpha.
void BeDecodeWord(int word, bool premultiplied, beGLState_t &s) {
	// 0x20000 wins when both depth bits are set, which the random words do produce: 0x30000
	// decodes to GL_EQUAL.
	s.depthFunc = (word & 0x20000) ? GL_EQUAL : (word & 0x10000) ? GL_ALWAYS : GL_LEQUAL;
	const GLenum src = BeFactorOf(beSourceFactors, 11, word & 0xF);
	const GLenum dst = BeFactorOf(beDestinationFactors, 8, word & 0xF0);
	GLenum srcAlpha = src;
	GLenum dstAlpha = dst;
	// This rule is tested before the premultiplied one and so overrides it; the colour factors
	// stay as decoded. Word 0x40065 gives colour SRC_ALPHA, ONE_MINUS_SRC_ALPHA and alpha ONE,
	// ONE_MINUS_SRC_ALPHA on either kind of target.
	if (word & 0x40000) {
		srcAlpha = GL_ONE;
		dstAlpha = GL_ONE_MINUS_SRC_ALPHA;
	} else if (premultiplied) {
		// Only an opaque overwrite and the two "over" blends yield a meaningful target alpha. Word
		// 0x65 gets alpha ONE, ONE_MINUS_SRC_ALPHA, while the additive 0x25 (SRC_ALPHA, ONE) falls
		// through to ZERO, ONE.
		if (dst == GL_ZERO && src == GL_ONE) {
			srcAlpha = GL_ONE;
			dstAlpha = GL_ZERO;
		} else if (dst == GL_ONE_MINUS_SRC_ALPHA && (src == GL_SRC_ALPHA || src == GL_ONE)) {
			srcAlpha = GL_ONE;
			dstAlpha = GL_ONE_MINUS_SRC_ALPHA;
		} else {
			// Destination zero with another source, and every other pair: the target's alpha is kept.
			srcAlpha = GL_ZERO;
			dstAlpha = GL_ONE;
		}
	}
	s.blend[0] = static_cast<GLint>(src);
	s.blend[1] = static_cast<GLint>(dst);
	s.blend[2] = static_cast<GLint>(srcAlpha);
	s.blend[3] = static_cast<GLint>(dstAlpha);
	// The mask bits forbid writing, so a set bit becomes GL_FALSE and word 0 leaves every channel
	// and depth writable.
	s.depthMask = (word & 0x100) ? GL_FALSE : GL_TRUE;
	s.colorMask[0] = (word & 0x200) ? GL_FALSE : GL_TRUE;
	s.colorMask[1] = (word & 0x400) ? GL_FALSE : GL_TRUE;
	s.colorMask[2] = (word & 0x800) ? GL_FALSE : GL_TRUE;
	s.colorMask[3] = (word & 0x1000) ? GL_FALSE : GL_TRUE;
	s.polygonMode = (word & 0x2000) ? GL_LINE : GL_FILL;
	// The three bits are matched as one pattern. Pattern zero only switches the test off, so GL
	// still reports the function and reference of an earlier word: 0x10000000 followed by 0 reads
	// disabled, GL_EQUAL, 1.0. Combinations such as 0x30000000 change nothing at all. This is why
	// the caller must pass the state left by the previous word instead of a fresh one.
	switch (static_cast<unsigned>(word) & 0x70000000u) {
		case 0x00000000u:
			s.alphaTest = GL_FALSE;
			break;
		case 0x10000000u:
			s.alphaTest = GL_TRUE;
			s.alphaFunc = GL_EQUAL;
			s.alphaRef = 1.0f;
			break;
		case 0x20000000u:
			s.alphaTest = GL_TRUE;
			s.alphaFunc = GL_LESS;
			s.alphaRef = 0.5f;
			break;
		case 0x40000000u:
			s.alphaTest = GL_TRUE;
			s.alphaFunc = GL_GEQUAL;
			s.alphaRef = 0.5f;
			break;
		default:
			break; // no GL call
	}
}

// ---- the default state ----

void BeScribbleOverEveryDefault() {
	// Each setting gets a value other than the one the default state should leave, so a setting
	// that RB_SetDefaultGLState forgets is seen in the read-back.
	for (int unit = 0; unit < 8; unit++) {
		glActiveTexture(GL_TEXTURE0 + unit);
		for (GLenum coord : {GL_S, GL_T, GL_R, GL_Q}) {
			glTexGeni(coord, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
		}
		glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
		glEnable(GL_TEXTURE_2D);
		glEnable(GL_TEXTURE_3D);
		glEnable(GL_TEXTURE_CUBE_MAP);
		// The tracked record claims what GL does not hold: the default state must not trust it.
		backEnd.textureUnits[unit].texEnv = GL_MODULATE;
		backEnd.textureUnits[unit].current2DMap = 5;
		backEnd.textureUnits[unit].enabledTarget = 1;
	}
	// Both the server and the client selector are left on unit 3. The client one decides whose
	// texture coordinate array is switched, here and later in the default state, and the read-back
	// looks for the array on this unit.
	glActiveTexture(GL_TEXTURE3);
	glClientActiveTexture(GL_TEXTURE3);
	backEnd.currentTextureUnit = 3;
	glDisableClientState(GL_VERTEX_ARRAY);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glEnableClientState(GL_COLOR_ARRAY);
	glClearDepth(0.5);
	glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_BLEND);
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_CULL_FACE);
	// These four are expected off afterwards and so start on; the four disabled just above are
	// expected on.
	glEnable(GL_MULTISAMPLE);
	glEnable(GL_LIGHTING);
	glEnable(GL_LINE_STIPPLE);
	glEnable(GL_STENCIL_TEST);
	glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
	glDepthMask(GL_FALSE);
	glDepthFunc(GL_LESS);
	glCullFace(GL_BACK);
	glShadeModel(GL_FLAT);
	glScissor(1, 2, 3, 4);
	// The tracked values are spoiled along with GL: a nonzero word, and a force flag that is off,
	// where the default state must leave zero and on.
	backEnd.glStateBits = 0x1234;
	backEnd.forceGlState = 0;
	backEnd.faceCulling = 0;
	// Catches an error made by the scribbling itself, which would otherwise be blamed on
	// RB_SetDefaultGLState.
	ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void TheDefaultStateReadsBack() {
	// llvmpipe offers more units than the eight tracked ones: all eight are set.
	ASSERT_GE(std::min(glConfig.maxTextureUnits, glConfig.maxTextureImageUnits), 8);
	// The default state resets the scissor box to the whole window only with this cvar on; with it
	// off the box survives, which the clear and resolve tests rely on.
	cvarSystem->SetCVarBool("r_useScissor", true);
	BeScribbleOverEveryDefault();
	RB_SetDefaultGLState();
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	GLint active = -1, clientActive = -1;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &clientActive);
	EXPECT_EQ(active, GL_TEXTURE0);
	EXPECT_EQ(clientActive, GL_TEXTURE0);
	EXPECT_EQ(backEnd.currentTextureUnit, 0);

	GLfloat clearDepth = 0.0f;
	// The local starts at 0 and GL was scribbled to 0.5, so 1.0 can come only from the default
	// state.
	glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clearDepth);
	EXPECT_EQ(clearDepth, 1.0f);
	GLfloat current[4] = {};
	glGetFloatv(GL_CURRENT_COLOR, current);
	EXPECT_EQ(std::vector<float>(current, current + 4), (std::vector<float>{1, 1, 1, 1}));
	EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
	EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
	// The coordinate array is the client-active unit's, which was unit 3 when the list began.
	glClientActiveTexture(GL_TEXTURE3);
	EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
	glClientActiveTexture(GL_TEXTURE0);

	GLboolean mask[4] = {};
	glGetBooleanv(GL_COLOR_WRITEMASK, mask);
	EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
	struct capability_t {
		GLenum cap;
		const char *name;
		bool enabled;
	};
	const capability_t capabilities[] = {
	    {GL_DEPTH_TEST, "depth test", true},    {GL_BLEND, "blend", true},
	    {GL_SCISSOR_TEST, "scissor", true},     {GL_CULL_FACE, "cull face", true},
	    {GL_MULTISAMPLE, "multisample", false}, {GL_LIGHTING, "lighting", false},
	    {GL_LINE_STIPPLE, "line stipple", false}, {GL_STENCIL_TEST, "stencil test", false},
	};
	for (const capability_t &c : capabilities) {
		EXPECT_EQ(glIsEnabled(c.cap) == GL_TRUE, c.enabled) << c.name;
	}
	GLint modes[2] = {};
	glGetIntegerv(GL_POLYGON_MODE, modes);
	EXPECT_EQ(modes[0], GL_FILL);
	EXPECT_EQ(modes[1], GL_FILL);
	GLboolean depthMask = GL_FALSE;
	glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
	EXPECT_EQ(depthMask, GL_TRUE);
	GLint value = 0;
	glGetIntegerv(GL_DEPTH_FUNC, &value);
	EXPECT_EQ(value, GL_ALWAYS);
	// With culling enabled, this mode discards every polygon until GL_Cull is called. The cull
	// checks at the end of the function start from here.
	glGetIntegerv(GL_CULL_FACE_MODE, &value);
	EXPECT_EQ(value, GL_FRONT_AND_BACK);
	glGetIntegerv(GL_SHADE_MODEL, &value);
	EXPECT_EQ(value, GL_SMOOTH);
	GLint box[4] = {};
	glGetIntegerv(GL_SCISSOR_BOX, box);
	EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, glConfig.windowWidth, glConfig.windowHeight}));

	// Counts down so that the loop finishes on unit 0.
	for (int unit = 7; unit >= 0; unit--) {
		SCOPED_TRACE("unit " + std::to_string(unit));
		glActiveTexture(GL_TEXTURE0 + unit);
		for (GLenum coord : {GL_S, GL_T, GL_R, GL_Q}) {
			GLint mode = 0;
			// GL's own initial mode is GL_EYE_LINEAR, the same value the scribbling used, so
			// GL_OBJECT_LINEAR proves an explicit set on each unit and coordinate.
			glGetTexGeniv(coord, GL_TEXTURE_GEN_MODE, &mode);
			EXPECT_EQ(mode, GL_OBJECT_LINEAR) << coord;
		}
		GLint env = 0;
		glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
		EXPECT_EQ(env, GL_MODULATE);
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_3D));
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
		// The record already claimed GL_MODULATE before the call, so this line proves little
		// alone. Together with the environment query above, it shows that GL and the record now
		// agree.
		EXPECT_EQ(backEnd.textureUnits[unit].texEnv, GL_MODULATE);
		EXPECT_EQ(backEnd.textureUnits[unit].current2DMap, 0);
		EXPECT_EQ(backEnd.textureUnits[unit].enabledTarget, 0);
	}
	glActiveTexture(GL_TEXTURE0);
	// A zero word alone would let a following GL_State(0) look redundant; the force flag beside it
	// marks the word as not to be trusted.
	EXPECT_EQ(backEnd.glStateBits, 0);
	EXPECT_TRUE(backEnd.forceGlState);

	// GL culls both faces now; the first front-sided material after the default state must get
	// its front faces culled, not both.
	GL_Cull(0);
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
	glGetIntegerv(GL_CULL_FACE_MODE, &value);
	EXPECT_EQ(value, GL_FRONT);
	// Argument 0 culls front faces, 1 back faces, and 2 turns culling off. The return from 2 to 0
	// matters because it has to enable the capability again as well as pick the face.
	GL_Cull(1);
	glGetIntegerv(GL_CULL_FACE_MODE, &value);
	EXPECT_EQ(value, GL_BACK);
	GL_Cull(2);
	EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
	GL_Cull(0);
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
	glGetIntegerv(GL_CULL_FACE_MODE, &value);
	EXPECT_EQ(value, GL_FRONT);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A virtual 640 x 480 screen over the whole window, origin top left, blended, with nothing culled or
// depth- or stencil-tested.
void TheTwoDimensionalSetupCoversTheWindow() {
	cvarSystem->SetCVarBool("r_useScissor", true);
	RB_SetDefaultGLState();
	// Planted rectangles and a planted stencil test, so the whole-window results below can come
	// only from RB_SetGL2D.
	glViewport(1, 2, 3, 4);
	glScissor(1, 2, 3, 4);
	glEnable(GL_STENCIL_TEST);
	RB_SetGL2D();
	const std::vector<int> window = {0, 0, glConfig.windowWidth, glConfig.windowHeight};
	GLint box[4] = {};
	glGetIntegerv(GL_VIEWPORT, box);
	EXPECT_EQ(std::vector<int>(box, box + 4), window);
	glGetIntegerv(GL_SCISSOR_BOX, box);
	EXPECT_EQ(std::vector<int>(box, box + 4), window);
	// glOrtho(0, 640, 480, 0, 0, 1), column by column.
	const std::vector<float> ortho = {2.0f / 640, 0, 0, 0, 0, -2.0f / 480, 0, 0, 0, 0, -2, 0, -1, 1, -1, 1};
	const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	GLfloat m[16] = {};
	glGetFloatv(GL_PROJECTION_MATRIX, m);
	// The expected matrix sends x from 0..640 to -1..1 and y from 0..480 to 1..-1, so (640, 480)
	// lands on (1, -1), the bottom right corner. The tolerance covers rounding of 2/640 and 2/480.
	for (int i = 0; i < 16; i++) {
		EXPECT_NEAR(m[i], ortho[i], 1e-6f) << i;
	}
	glGetFloatv(GL_MODELVIEW_MATRIX, m);
	EXPECT_EQ(std::vector<float>(m, m + 16), identity);
	// 0x10065 reads as depth GL_ALWAYS, destination 0x60 and source 0x5, the values GL is asked
	// for next.
	EXPECT_EQ(backEnd.glStateBits, 0x10065);
	GLint value = 0;
	glGetIntegerv(GL_BLEND_SRC_RGB, &value);
	EXPECT_EQ(value, GL_SRC_ALPHA);
	glGetIntegerv(GL_BLEND_DST_RGB, &value);
	EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
	glGetIntegerv(GL_DEPTH_FUNC, &value);
	EXPECT_EQ(value, GL_ALWAYS);
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---- the state word ----

void EveryWordReadsBackAsTheTableSays() {
	// The expected state begins as what GL holds rather than as zeros, because a word may leave
	// the alpha function and reference alone, and those must then match whatever was there.
	RB_SetDefaultGLState();
	beGLState_t expected = BeReadGLState();
	// Every valid pair, alone and with the retained-UI alpha rule.
	for (const beFactor_t &src : beSourceFactors) {
		// 11 sources, 8 destinations and 2 values of the retained bit make 176 words, all with the
		// remaining fields zero.
		for (const beFactor_t &dst : beDestinationFactors) {
			for (int retained : {0, 0x40000}) {
				const int word = src.bits | dst.bits | retained;
				GL_State(word);
				BeDecodeWord(word, false, expected);
				// A fatal check, because the expected state is carried from word to word and one
				// mismatch could repeat through the words that follow.
				ASSERT_EQ(BeReadGLState(), expected) << std::hex << "word 0x" << word;
			}
		}
	}
	// Random words over every field, meaningless bits included; half of them change one group
	// of the last word only, so a group compared wrongly keeps a stale value.
	std::mt19937 random(0x5eed);
	// One mask for each field outside the blend pair: depth write, the four colour masks together,
	// polygon mode, depth function, retained alpha and alpha test. The fixed seed repeats the same
	// words on every run.
	const int meaningful[] = {0x100, 0x1E00, 0x2000, 0x30000, 0x40000, 0x70000000};
	int word = 0;
	for (int i = 0; i < 2000; i++) {
		const int src = beSourceFactors[random() % 11].bits;
		const int dst = beDestinationFactors[random() % 8].bits;
		// The mask clears the low byte, left to the tables because a random nibble might have no
		// factor, and the sign bit, which keeps the word non-negative.
		const int rest = static_cast<int>(random() & 0x7FFFFF00u);
		if (random() % 2 == 0) {
			word = src | dst | rest;
		} else {
			// Groups 0 to 5 index the masks; 6 stands for the blend pair, which is replaced as a
			// whole with valid factors.
			const int group = static_cast<int>(random() % 7);
			if (group == 6) {
				word = (word & ~0xFF) | src | dst;
			} else {
				// Only the bits inside the group's mask are replaced. From 0x10065 with mask
				// 0x30000 and 0x20000 drawn, the word becomes 0x20065: the depth function moves
				// from GL_ALWAYS to GL_EQUAL and nothing else does.
				word = (word & ~meaningful[group]) | (rest & meaningful[group]);
			}
		}
		GL_State(word);
		BeDecodeWord(word, false, expected);
		ASSERT_EQ(BeReadGLState(), expected) << std::hex << "word 0x" << word << " at " << std::dec << i;
		// The word is recorded whole, including bits with no meaning in the table.
		ASSERT_EQ(backEnd.glStateBits, word);
	}
	// Blending is never switched off by a word.
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Runs the same 176 pairs with an off-screen texture as the default target, where the alpha
// factors follow the premultiplied rule.
void APremultipliedDefaultTargetKeepsItsAlphaCoherent() {
	kaImage color("be_premultiplied_color");
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = FMT_RGBA8;
	opts.width = 16;
	opts.height = 16;
	opts.numLevels = 1;
	color.AllocImage(opts, TF_NEAREST, TR_CLAMP);
	kaRenderTexture *target = new kaRenderTexture(&color, nullptr);
	R_SetDefaultRenderTarget(target);
	R_SetDefaultRenderTargetPremultiplied(true);
	// Binding null now means binding the new default target; the assertion after it confirms that
	// the premultiplied rule is in force before any word is judged.
	kaRenderTexture::BindNull();
	ASSERT_TRUE(R_PremultipliedDefaultTargetBound());
	RB_SetDefaultGLState();
	beGLState_t expected = BeReadGLState();
	for (const beFactor_t &src : beSourceFactors) {
		for (const beFactor_t &dst : beDestinationFactors) {
			for (int retained : {0, 0x40000}) {
				const int word = src.bits | dst.bits | retained;
				GL_State(word);
				BeDecodeWord(word, true, expected);
				ASSERT_EQ(BeReadGLState(), expected) << std::hex << "word 0x" << word;
			}
		}
	}
	// The order matters: the default is cleared before the target is deleted, so no pointer to it
	// stays registered, and BindNull then goes back to the window before the image is purged.
	R_SetDefaultRenderTargetPremultiplied(false);
	R_SetDefaultRenderTarget(nullptr);
	delete target;
	kaRenderTexture::BindNull();
	color.PurgeImage();
	// Errors left by the teardown would otherwise fail the next test's glGetError check.
	BackEndDrainGLErrors();
}

// ---- command lists ----

// The window's back buffer, bottom row first.
std::vector<uint8_t> BeReadWindow() {
	std::vector<uint8_t> pixels(static_cast<size_t>(glConfig.windowWidth) * glConfig.windowHeight * 4);
	// The read binding, the back buffer selection and the pack alignment stay set afterwards. The
	// depth and stencil reads in the clear test depend on that.
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	glReadBuffer(GL_BACK);
	// Rows are packed without padding, as the buffer size assumes; this matters for the one-byte
	// stencil reads that come later.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, glConfig.windowWidth, glConfig.windowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// Whether every pixel has this colour (alpha not compared).
::testing::AssertionResult BeAllPixels(const std::vector<uint8_t> &pixels, int r, int g, int b) {
	// Stops at the first mismatch and names it by pixel index, not byte offset. Channels must
	// match exactly, and an empty buffer counts as success.
	for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
		if (pixels[i] != r || pixels[i + 1] != g || pixels[i + 2] != b) {
			return ::testing::AssertionFailure() << "pixel " << i / 4 << " is (" << int(pixels[i]) << ", "
			                                     << int(pixels[i + 1]) << ", " << int(pixels[i + 2]) << "), not (" << r
			                                     << ", " << g << ", " << b << ")";
		}
	}
	return ::testing::AssertionSuccess();
}

void BeFillWindow(float r, float g, float b) {
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	// glClear honours the scissor test and the colour mask, so both are opened first. They stay
	// open for the caller, and the test stays disabled, without the tracked state being told.
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glClearColor(r, g, b, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
}

void TheSetBufferCommandClearsToTheFrameColour() {
	struct clearCase_t {
		const char *clear;
		int r, g, b; // what the window reads; (0, 255, 0), the colour before, for no clear
	};
	// Three numbers are the colour itself, a single number is a choice. Thus "0 0 0" clears to
	// black, while "0" clears nothing and the green survives. In bytes, 0.25 is 63.75 and reads
	// 64, 0.5 is 127.5 and reads 128, 0.75 is 191.25 and reads 191.
	const clearCase_t cases[] = {
	    {"0.25 0.5 0.75", 64, 128, 191},
	    {"1", 102, 0, 64}, // purple
	    {"2", 0, 0, 0},
	    {"0 0 0", 0, 0, 0},
	    {"0", 0, 255, 0},
	};
	for (const clearCase_t &c : cases) {
		SCOPED_TRACE(c.clear);
		// Green is refilled for each case and matches none of the clear colours, so a skipped
		// clear cannot pass for a done one.
		BeFillWindow(0.0f, 1.0f, 0.0f);
		cvarSystem->SetCVarString("r_clear", c.clear);
		setBufferCommand_t setBuffer{};
		setBuffer.commandId = BECMD_SET_BUFFER;
		setBuffer.next = nullptr;
		setBuffer.buffer = GL_BACK;
		setBuffer.frameCount = 41;
		RB_ExecuteBackEndCommands(&setBuffer);
		EXPECT_EQ(backEnd.frameCount, 41);
		EXPECT_TRUE(BeAllPixels(BeReadWindow(), c.r, c.g, c.b));
	}
	// Later tests share this process, so the cvar is left on the black clear.
	cvarSystem->SetCVarString("r_clear", "2");
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A 2D view drawn by the stand-in view drawing sets masks through GL_State, as a view's passes will.
int beViewStateWord = 0;
// The view function takes no arguments, so the word it applies travels through the variable above.
void BeDrawViewWithState() {
	GL_State(beViewStateWord);
}

void ClearTargetClearsEverythingBehindTheMasksAndScissor() {
	ASSERT_EQ(glConfig.stencilBits, 8);
	// Without r_useScissor the default state keeps the box: a clear honouring this one-pixel
	// scissor would leave almost all of the window as it was.
	cvarSystem->SetCVarBool("r_useScissor", false);
	// This also switches the scissor test off, so the depth and stencil values below are planted
	// over the whole window despite the one-pixel box.
	BeFillWindow(0.0f, 0.0f, 0.0f);
	glScissor(0, 0, 1, 1);
	glClearStencil(3);
	// Depth 0.25 and stencil 3 differ from what the clear must leave, 0.5 and 128, so an untouched
	// pixel is counted as a miss.
	glClearDepth(0.25);
	glDepthMask(GL_TRUE);
	glStencilMask(0xff);
	glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	glStencilMask(0); // a stencil mask left closed by an earlier pass

	// The view closes red, alpha and depth writes just before the clear, and the clear colour has
	// a nonzero red, so a mask left closed shows in the pixels.
	beViewStateWord = GLS_NO_RED | GLS_NO_ALPHA | GLS_NO_DEPTH_WRITE;
	// Swapped in for the two lists below and put back right after them, so that later views use
	// the normal drawing.
	rb_drawViewFunction = BeDrawViewWithState;
	viewDef_s view{};
	drawSurf_s surface{};
	const drawSurf_s *surfaces[1] = {&surface};
	view.surfaces = surfaces;
	view.surfaceCount = 1;
	drawViewCommand_t draw{};
	draw.commandId = BECMD_DRAW_VIEW;
	draw.viewDef = &view;
	clearTargetCommand_t clear{};
	clear.commandId = BECMD_CLEAR_TARGET;
	clear.clearColor = true;
	clear.clearDepth = true;
	clear.color[0] = 0.25f;
	clear.color[1] = 0.5f;
	clear.color[2] = 0.75f;
	clear.color[3] = 1.0f;
	clear.depth = 0.5f;
	draw.next = &clear;
	clear.next = nullptr;

	// The view alone leaves the word trusted: the flag after the clear is the clear's.
	draw.next = nullptr;
	// The view runs once on its own to show that it leaves the force flag off; when the same view
	// is followed by the clear, a set flag must come from the clear.
	RB_ExecuteBackEndCommands(&draw);
	ASSERT_FALSE(backEnd.forceGlState);
	draw.next = &clear;
	RB_ExecuteBackEndCommands(&draw);
	rb_drawViewFunction = RB_STD_DrawView;

	EXPECT_TRUE(BeAllPixels(BeReadWindow(), 64, 128, 191));
	const size_t count = static_cast<size_t>(glConfig.windowWidth) * glConfig.windowHeight;
	std::vector<float> depth(count, 0.0f);
	std::vector<uint8_t> stencil(count, 0);
	// Relies on BeReadWindow just above having bound the window for reading and set pack alignment
	// 1. The stencil read needs the latter, or rows of a width not divisible by four would be
	// padded past the vector's end.
	glReadPixels(0, 0, glConfig.windowWidth, glConfig.windowHeight, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	glReadPixels(0, 0, glConfig.windowWidth, glConfig.windowHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
	             stencil.data());
	// Matches are counted, so a failure gives one number instead of a message for each pixel.
	size_t half = 0, mid = 0;
	for (size_t i = 0; i < count; i++) {
		// 0.5 falls between two 24-bit steps. One step is about 6e-8, so the tolerance of 1e-6
		// accepts the rounding but not 0.25.
		half += std::fabs(depth[i] - 0.5f) < 1e-6f; // 24-bit depth reads back within its step
		mid += stencil[i] == 128;
	}
	EXPECT_EQ(half, count) << depth[0];
	EXPECT_EQ(mid, count);
	// The two clear values end differently: stencil stays at the 128 used for the clear, while
	// depth goes back to 1.0 instead of keeping the command's 0.5.
	GLint stencilClear = 0;
	glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &stencilClear);
	EXPECT_EQ(stencilClear, 128);
	GLfloat depthClear = 0.0f;
	glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depthClear);
	EXPECT_EQ(depthClear, 1.0f);
	// BeFillWindow had turned the test off, so the list turned it on, and the box is still one
	// pixel: the clear got past the scissor without replacing it.
	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	GLint box[4] = {};
	glGetIntegerv(GL_SCISSOR_BOX, box);
	EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, 1, 1}));
	EXPECT_TRUE(backEnd.forceGlState);
	// So the view's word, given again, closes the masks the clear opened.
	GL_State(beViewStateWord);
	GLboolean mask[4] = {};
	glGetBooleanv(GL_COLOR_WRITEMASK, mask);
	// Red and alpha closed, green and blue open. The word equals the last one given, so it takes
	// effect only because of the force flag.
	EXPECT_EQ(std::vector<int>(mask, mask + 4), (std::vector<int>{0, 1, 1, 0}));
	GLboolean depthMask = GL_TRUE;
	glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
	EXPECT_EQ(depthMask, GL_FALSE);
	// Undo what the test changed for the rest of the scenario: the cvar and the closed stencil
	// mask.
	cvarSystem->SetCVarBool("r_useScissor", true);
	glStencilMask(0xff);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A sample count of 0 makes an ordinary image and 4 a multisampled one; all are square with a
// single level.
void BeAllocTarget(kaImage &image, textureFormat_t format, int size, int samples) {
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = format;
	opts.width = size;
	opts.height = size;
	opts.numLevels = 1;
	opts.numSamples = samples;
	image.AllocImage(opts, TF_NEAREST, TR_CLAMP);
}

GLint BeBinding(GLenum which) {
	// Starts at -1 so that a failed query cannot be mistaken for 0, the window's framebuffer. It
	// also serves for other single integers, such as the draw and read buffers.
	GLint bound = -1;
	glGetIntegerv(which, &bound);
	return bound;
}

int BeWarningsHolding(const std::string &text) {
	int n = 0;
	const std::string lines = beFake->WarningLines();
	// Counts occurrences, not lines; the search resumes one character after each hit.
	for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) {
		n++;
	}
	return n;
}

// A depth image given a float depth format behind its back: the samples' fixed-point depth does not
// blit into it.
void BeRespecifyAsFloatDepth(kaImage &image) {
	// Goes straight to GL, so the image's own options still name the old format. The size is kept,
	// so the image still fits beside its colour partner.
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
	glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, image.opts.width, image.opts.height, 0, GL_DEPTH_COMPONENT,
	             GL_FLOAT, nullptr);
	glBindTexture(GL_TEXTURE_2D, 0);
}

// The destination's colour is black, the samples' (64, 128, 191).
void BeFillForResolve(kaRenderTexture &source, kaRenderTexture &destination) {
	// The destination is blackened each time, because the cases share one colour image and an
	// earlier resolve would otherwise pass for a new one.
	ASSERT_TRUE(destination.MakeCurrent());
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	ASSERT_TRUE(source.MakeCurrent());
	glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	// Leaves the default target bound and the scissor test on, the state that the resolve is
	// expected to put back.
	kaRenderTexture::BindNull();
	glEnable(GL_SCISSOR_TEST);
}

void BeExpectResolved(kaImage &color) {
	kaRenderTexture::BindNull();
	std::vector<uint8_t> pixels;
	int w = 0, h = 0;
	ASSERT_TRUE(color.ReadPixelsRGBA8(pixels, w, h));
	// 16 x 16, the size of every target in this test.
	ASSERT_EQ(w * h, 256);
	EXPECT_TRUE(BeAllPixels(pixels, 64, 128, 191));
}

void AResolveBlitsTheSamplesAndRestoresScissorAndTarget() {
	GLint maxSamples = 0;
	glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
	// The multisampled images below ask for 4 samples, which this limit allows.
	ASSERT_EQ(maxSamples, 4);
	kaImage msColor("be_ms_color"), msDepth("be_ms_depth");
	kaImage color("be_resolved_color"), depth("be_resolved_depth"), floatDepth("be_float_depth");
	kaImage other("be_current_color");
	BeAllocTarget(msColor, FMT_RGBA8, 16, 4);
	BeAllocTarget(msDepth, FMT_DEPTH, 16, 4);
	BeAllocTarget(color, FMT_RGBA8, 16, 0);
	BeAllocTarget(depth, FMT_DEPTH, 16, 0);
	BeAllocTarget(floatDepth, FMT_DEPTH, 16, 0);
	BeAllocTarget(other, FMT_RGBA8, 16, 0);
	// Done before any framebuffer is built over the image, so the attachment is float depth from
	// the start.
	BeRespecifyAsFloatDepth(floatDepth);
	ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	kaRenderTexture source(&msColor, &msDepth);
	kaRenderTexture destination(&color, &depth);
	// Both destinations share one colour image and differ only in depth, so the same colour check
	// serves the successful and the failing depth resolve.
	kaRenderTexture floatDestination(&color, &floatDepth);
	kaRenderTexture current(&other, nullptr);
	// Binding each target once here makes an incomplete framebuffer fail before the resolves, with
	// the warnings shown.
	for (kaRenderTexture *target : {&source, &destination, &floatDestination, &current}) {
		ASSERT_TRUE(target->MakeCurrent()) << beFake->WarningLines();
	}
	kaRenderTexture::BindNull();

	// A one-pixel scissor, kept by the default state without r_useScissor: a blit honouring it would
	// resolve one pixel.
	cvarSystem->SetCVarBool("r_useScissor", false);
	glScissor(0, 0, 1, 1);
	struct resolveCase_t {
		const char *what;
		kaRenderTexture *target; // made current first; null: the default target
	};
	const resolveCase_t cases[] = {{"into the current render texture", &current}, {"into the window", nullptr}};
	for (const resolveCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		BeFillForResolve(source, destination);
		setRenderTargetCommand_t setTarget{};
		setTarget.commandId = BECMD_SET_RENDER_TARGET;
		setTarget.renderTexture = c.target;
		resolveMSAACommand_t resolve{};
		resolve.commandId = BECMD_RESOLVE_MSAA;
		resolve.source = &source;
		resolve.destination = &destination;
		resolve.resolveDepth = true;
		resolve.frameNumber = 3;
		resolve.historyGeneration = 1;
		setTarget.next = &resolve;
		resolve.next = nullptr;
		// Drops warnings from earlier steps, so the empty check below speaks for this list alone.
		beFake->Clear();
		RB_ExecuteBackEndCommands(&setTarget);
		EXPECT_EQ(beFake->WarningLines(), "");
		// The resolve must restore both the draw and the read binding, to the target set by the
		// command before it or to 0 for the window.
		const GLint expected = c.target == nullptr ? 0 : static_cast<GLint>(c.target->GetDeviceHandle());
		EXPECT_EQ(BeBinding(GL_DRAW_FRAMEBUFFER_BINDING), expected);
		EXPECT_EQ(BeBinding(GL_READ_FRAMEBUFFER_BINDING), expected);
		EXPECT_EQ(backEnd.currentRenderTargets[0], c.target);
		EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
		GLint box[4] = {};
		glGetIntegerv(GL_SCISSOR_BOX, box);
		EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, 1, 1}));
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		BeExpectResolved(color);
		// The destination draws and the source reads their first colour attachment again.
		glBindFramebuffer(GL_FRAMEBUFFER, destination.GetDeviceHandle());
		// The draw and read buffer selections belong to each framebuffer object, so each is bound
		// before being asked.
		EXPECT_EQ(BeBinding(GL_DRAW_BUFFER), GL_COLOR_ATTACHMENT0);
		glBindFramebuffer(GL_FRAMEBUFFER, source.GetDeviceHandle());
		EXPECT_EQ(BeBinding(GL_READ_BUFFER), GL_COLOR_ATTACHMENT0);
		kaRenderTexture::BindNull();
	}

	// Fixed-point depth does not blit into float depth: the warning comes once per context
	// generation, and the colour is resolved all the same.
	const std::string warning = "RB_ResolveMSAA: depth resolve failed with GL error 0x0502; temporal presentation "
	                            "will use spatial reconstruction";
	// 0x0502 is GL_INVALID_OPERATION, which GL raises when depth formats differ in a blit.
	// Warnings are cleared first because they are counted from here on.
	beFake->Clear();
	BeFillForResolve(source, floatDestination);
	resolveMSAACommand_t resolve{};
	resolve.commandId = BECMD_RESOLVE_MSAA;
	resolve.source = &source;
	resolve.destination = &floatDestination;
	resolve.resolveDepth = true;
	// Three failing resolves must produce one warning, not one each.
	for (int frame = 0; frame < 3; frame++) {
		RB_ExecuteBackEndCommands(&resolve);
	}
	EXPECT_EQ(BeWarningsHolding(warning), 1) << beFake->WarningLines();
	// The resolve has to consume the driver's error itself, or it would surface here.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	BeExpectResolved(color);
	// A new context generation warns again (the render textures are rebuilt over the same images).
	tr.glContextGeneration++;
	// Two more failing resolves raise the count by only one, from 1 to 2, since both run under the
	// same new generation.
	RB_ExecuteBackEndCommands(&resolve);
	RB_ExecuteBackEndCommands(&resolve);
	EXPECT_EQ(BeWarningsHolding(warning), 2) << beFake->WarningLines();
	// Back to the generation the scenario started with, before anything else runs.
	tr.glContextGeneration--;
	kaRenderTexture::BindNull();

	cvarSystem->SetCVarBool("r_useScissor", true);
	for (kaImage *image : {&msColor, &msDepth, &color, &depth, &floatDepth, &other}) {
		image->PurgeImage();
	}
	BackEndDrainGLErrors();
}

// A target the driver refuses (samples in its colour, none in its depth) leaves the pair empty and
// the window bound, so what follows draws there; a complete one is bound with its partner.
void ARefusedTargetFallsBackToTheWindow() {
	kaImage msColor("be_refused_color"), depth("be_refused_depth"), color("be_accepted_color");
	kaImage partnerColor("be_partner_color");
	BeAllocTarget(msColor, FMT_RGBA8, 16, 4);
	BeAllocTarget(depth, FMT_DEPTH, 16, 0);
	BeAllocTarget(color, FMT_RGBA8, 16, 0);
	BeAllocTarget(partnerColor, FMT_RGBA8, 16, 0);
	kaRenderTexture refused(&msColor, &depth);
	kaRenderTexture accepted(&color, nullptr);
	kaRenderTexture partner(&partnerColor, nullptr);

	// First a complete pair is bound, so that the fallback below has something to undo.
	setRenderTargetCommand_t first{};
	first.commandId = BECMD_SET_RENDER_TARGET;
	first.renderTexture = &accepted;
	first.renderTexture2 = &partner;
	first.next = nullptr;
	RB_ExecuteBackEndCommands(&first);
	EXPECT_EQ(backEnd.currentRenderTargets[0], &accepted);
	EXPECT_EQ(backEnd.currentRenderTargets[1], &partner);
	EXPECT_EQ(BeBinding(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(accepted.GetDeviceHandle()));

	// Copied while first.next is still null. Linking before copying would make the second command
	// point to itself and the list never end.
	setRenderTargetCommand_t second = first;
	second.renderTexture = &refused;
	first.next = &second;
	RB_ExecuteBackEndCommands(&first);
	// Both slots are emptied although the partner alone is valid; a refused first target drops the
	// pair.
	EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
	EXPECT_EQ(backEnd.currentRenderTargets[1], nullptr);
	EXPECT_EQ(BeBinding(GL_DRAW_FRAMEBUFFER_BINDING), 0);
	EXPECT_TRUE(refused.IsFailed());
	kaRenderTexture::BindNull();
	for (kaImage *image : {&msColor, &depth, &color, &partnerColor}) {
		image->PurgeImage();
	}
	BackEndDrainGLErrors();
}

void ACopiedWindowReadsAsItsClearColourAndWraps() {
	struct copyCase_t {
		textureRepeat_t repeat;
		GLint wrap;
	};
	// Both modes differ from the clamp that GL is given below, so each must be written by the copy
	// to be read back.
	const copyCase_t cases[] = {{TR_REPEAT, GL_REPEAT}, {TR_MIRRORED_REPEAT, GL_MIRRORED_REPEAT}};
	for (const copyCase_t &c : cases) {
		SCOPED_TRACE(c.wrap);
		kaImage image("be_copied_window");
		BeAllocTarget(image, FMT_RGBA8, 16, 0);
		// Changed only after allocation with TR_CLAMP.
		image.repeat = c.repeat;
		// GL holds a clamp the copy must replace.
		glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
		glBindTexture(GL_TEXTURE_2D, 0);

		// The list first clears the window to this colour and then copies it, so the image must
		// read (64, 128, 191).
		cvarSystem->SetCVarString("r_clear", "0.25 0.5 0.75");
		setBufferCommand_t setBuffer{};
		setBuffer.commandId = BECMD_SET_BUFFER;
		setBuffer.buffer = GL_BACK;
		copyRenderCommand_t copy{};
		copy.commandId = BECMD_COPY_RENDER;
		copy.x = 0;
		copy.y = 0;
		// The source rectangle has the image's own size, so its dimensions are expected to remain
		// 16 x 16.
		copy.imageWidth = 16;
		copy.imageHeight = 16;
		copy.image = &image;
		setBuffer.next = &copy;
		copy.next = nullptr;
		RB_ExecuteBackEndCommands(&setBuffer);
		cvarSystem->SetCVarString("r_clear", "2");

		std::vector<uint8_t> pixels;
		int w = 0, h = 0;
		ASSERT_TRUE(image.ReadPixelsRGBA8(pixels, w, h));
		EXPECT_EQ(w, 16);
		EXPECT_EQ(h, 16);
		EXPECT_TRUE(BeAllPixels(pixels, 64, 128, 191));
		glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
		GLint s = 0, t = 0;
		glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
		glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
		glBindTexture(GL_TEXTURE_2D, 0);
		EXPECT_EQ(s, c.wrap);
		EXPECT_EQ(t, c.wrap);
		image.PurgeImage();
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}
}

// All tests run in order on one context and inherit the GL state and cvars of those before, which
// is why they restore what they change. A test that needs a known start sets it up itself.
void BackEndScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// The tests bind images by texnum with plain GL calls, so the images must be stored in GL.
	ASSERT_TRUE(R_ImageStorageUsesGL());
	BackEndDrainGLErrors();
	TheDefaultStateReadsBack();
	TheTwoDimensionalSetupCoversTheWindow();
	EveryWordReadsBackAsTheTableSays();
	APremultipliedDefaultTargetKeepsItsAlphaCoherent();
	TheSetBufferCommandClearsToTheFrameColour();
	ClearTargetClearsEverythingBehindTheMasksAndScissor();
	AResolveBlitsTheSamplesAndRestoresScissorAndTarget();
	ARefusedTargetFallsBackToTheWindow();
	ACopiedWindowReadsAsItsClearColourAndWraps();
	// Images are purged while the context still exists; the GL shutdown follows, and the device is
	// released last, with the flag that bringing it up filled in.
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DeviceBringUpBackEndChild, Run) {
	// Keeps an ordinary run of the whole suite from starting the scenario directly.
	if (std::getenv(backEndScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the back end test";
	}
	// Declared before the console systems and so destroyed after them; the fake also outlives
	// every use of the pointer set below.
	ScopedFakeCommon common;
	beFake = &common.fake;
	ScopedConsoleSystems console;
	BackEndScenario();
	beFake = nullptr;
}

// Only launches the child by its full test name with the gate variable set to 1; all the GL work
// takes place there.
TEST(DeviceBringUp, TheClassicBackEndSetsItsStateClearsResolvesAndCopiesOnTheRealContext) {
	displaytest::RunChildTest(backEndScenario, "1", "DeviceBringUpBackEndChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
