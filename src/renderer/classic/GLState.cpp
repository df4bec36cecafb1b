/*
 * Turns packed state words and a few mode settings into GL calls, and remembers in backEnd what
 * was last applied so that repeated requests cost nothing. GL_State, GL_SelectTexture, GL_Cull and
 * GL_TexEnv each compare a request with that tracked copy, which stays true only while other code
 * leaves the same GL state alone or reports its change, as GL_ClearStateDelta does.
 * RB_SetDefaultGLState resets GL and the tracked copy together and comes before the others in a
 * command list. The texture binding cache at the end only records what callers tell it and forgets
 * everything when the GL context changes.
 */
#include "renderer/classic/GLState.h"

#include <GL/glew.h>

#include <cstdarg>
#include <cstdio>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Called from GL_State before any GL call, even when no context is up. A call that returns early
// because the word is unchanged is not reported.
void (*glStateObserver)(int stateBits, int appliedGroups) = nullptr;

// No line break is added, so fmt has to bring its own. Without an open log the call returns before
// the arguments are touched.
void RB_LogComment(const char *fmt, ...) {
	if (tr.logFile == nullptr) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	tr.logFile->Printf("// ");
	tr.logFile->VPrintf(fmt, args);
	va_end(args);
}

/*
	The state word
*/

static GLenum RB_SrcBlendFactor(int bits) {
	// The source factor is the low four bits: 0x65 & 0xF gives 0x5, GL_SRC_ALPHA. Values without a
	// case, such as 0x2, raise an error.
	switch (bits & GLS_SRC_BITS) {
		case GLS_SRC_ONE: return GL_ONE;
		case GLS_SRC_ZERO: return GL_ZERO;
		case GLS_SRC_DST_COLOR: return GL_DST_COLOR;
		case GLS_SRC_ONE_MINUS_DST_COLOR: return GL_ONE_MINUS_DST_COLOR;
		case GLS_SRC_SRC_ALPHA: return GL_SRC_ALPHA;
		case GLS_SRC_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
		case GLS_SRC_DST_ALPHA: return GL_DST_ALPHA;
		case GLS_SRC_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
		case GLS_SRC_ALPHA_SATURATE: return GL_SRC_ALPHA_SATURATE;
		case GLS_SRC_SRC_COLOR: return GL_SRC_COLOR;
		case GLS_SRC_ONE_MINUS_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
		default: common->Error("GL_State: invalid src blend state bits\n");
	}
	return GL_ONE;
}

// The same lookup for bits 4-7, compared in place without shifting: 0x65 & 0xF0 gives 0x60,
// GL_ONE_MINUS_SRC_ALPHA.
static GLenum RB_DstBlendFactor(int bits) {
	switch (bits & GLS_DST_BITS) {
		case GLS_DST_ZERO: return GL_ZERO;
		case GLS_DST_ONE: return GL_ONE;
		case GLS_DST_SRC_COLOR: return GL_SRC_COLOR;
		case GLS_DST_ONE_MINUS_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
		case GLS_DST_SRC_ALPHA: return GL_SRC_ALPHA;
		case GLS_DST_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
		case GLS_DST_DST_ALPHA: return GL_DST_ALPHA;
		case GLS_DST_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
		default: common->Error("GL_State: invalid dst blend state bits\n");
	}
	return GL_ONE;
}

// The XOR leaves a bit set wherever the two words differ, and one such bit selects its whole
// group. Going from 0 to 0x10065 changes GLS_DEPTH_ALWAYS and both blend factors, so the result is
// GLSG_DEPTH_FUNC | GLSG_BLEND, or 3. A new state bit must be added to a group here, or a change
// of it alone is recorded by GL_State without reaching GL.
static int RB_ChangedStateGroups(int bits, int previous) {
	const int diff = bits ^ previous;
	int groups = 0;
	groups |= (diff & GLS_GROUP_DEPTH_FUNC) != 0 ? GLSG_DEPTH_FUNC : 0;
	groups |= (diff & GLS_GROUP_BLEND) != 0 ? GLSG_BLEND : 0;
	groups |= (diff & GLS_NO_DEPTH_WRITE) != 0 ? GLSG_DEPTH_MASK : 0;
	groups |= (diff & (GLS_NO_COLOR | GLS_NO_ALPHA)) != 0 ? GLSG_COLOR_MASK : 0;
	groups |= (diff & GLS_LINE_MODE) != 0 ? GLSG_POLYGON_MODE : 0;
	groups |= (diff & GLS_ALPHA_TEST_BITS) != 0 ? GLSG_ALPHA_TEST : 0;
	return groups;
}

// A premultiplied default target keeps its alpha coherent: opaque writes set it, blends that
// cover by source alpha accumulate coverage, everything else leaves it.
static void RB_PremultipliedAlphaFactors(GLenum src, GLenum dst, GLenum &srcAlpha, GLenum &dstAlpha) {
	// With a zero destination factor only a source factor of GL_ONE is a plain overwrite, which
	// stores the source alpha. A modulating blend such as GL_DST_COLOR, GL_ZERO keeps the target's
	// alpha.
	if (dst == GL_ZERO) {
		srcAlpha = src == GL_ONE ? GL_ONE : GL_ZERO;
		dstAlpha = src == GL_ONE ? GL_ZERO : GL_ONE;
	} else if (dst == GL_ONE_MINUS_SRC_ALPHA && (src == GL_SRC_ALPHA || src == GL_ONE)) {
		// Coverage adds up this way: source alpha 0.5 over a stored 0.5 gives 0.5 + 0.5 * 0.5 =
		// 0.75. Using GL_SRC_ALPHA for the alpha channel too would give 0.25 + 0.25 = 0.5.
		srcAlpha = GL_ONE;
		dstAlpha = GL_ONE_MINUS_SRC_ALPHA;
	} else {
		srcAlpha = GL_ZERO;
		dstAlpha = GL_ONE;
	}
}

static void RB_ApplyStateGroups(int bits, int groups) {
	if ((groups & GLSG_DEPTH_FUNC) != 0) {
		glDepthFunc((bits & GLS_DEPTH_EQUAL) != 0 ? GL_EQUAL : (bits & GLS_DEPTH_ALWAYS) != 0 ? GL_ALWAYS : GL_LEQUAL);
	}
	if ((groups & GLSG_BLEND) != 0) {
		const GLenum src = RB_SrcBlendFactor(bits);
		const GLenum dst = RB_DstBlendFactor(bits);
		// GLS_RETAINED_ALPHA is tested first, so it wins over the premultiplied default target.
		// Whether that target is bound is not part of the state word; a change of it reaches GL
		// only when the blend group is applied again, for instance after GL_ClearStateDelta.
		if ((bits & GLS_RETAINED_ALPHA) != 0 && glBlendFuncSeparate != nullptr) {
			glBlendFuncSeparate(src, dst, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
		} else if (R_PremultipliedDefaultTargetBound() && glBlendFuncSeparate != nullptr) {
			GLenum srcAlpha, dstAlpha;
			RB_PremultipliedAlphaFactors(src, dst, srcAlpha, dstAlpha);
			glBlendFuncSeparate(src, dst, srcAlpha, dstAlpha);
		} else {
			glBlendFunc(src, dst);
		}
	}
	if ((groups & GLSG_DEPTH_MASK) != 0) {
		glDepthMask((bits & GLS_NO_DEPTH_WRITE) != 0 ? GL_FALSE : GL_TRUE);
	}
	if ((groups & GLSG_COLOR_MASK) != 0) {
		glColorMask((bits & GLS_NO_RED) == 0, (bits & GLS_NO_GREEN) == 0, (bits & GLS_NO_BLUE) == 0,
		            (bits & GLS_NO_ALPHA) == 0);
	}
	if ((groups & GLSG_POLYGON_MODE) != 0) {
		glPolygonMode(GL_FRONT_AND_BACK, (bits & GLS_LINE_MODE) != 0 ? GL_LINE : GL_FILL);
	}
	// OpenGL ES has no fixed-function alpha test.
	if ((groups & GLSG_ALPHA_TEST) != 0 && glConfig.backendCaps.profile != RENDERER_CONTEXT_PROFILE_ES) {
		// For 8-bit alpha the 0.5 reference falls between 127 (0.498) and 128 (0.502), which
		// splits the range as the names LT_128 and GE_128 say. A word combining several of these
		// bits matches no case and leaves the alpha test as it was.
		switch (bits & GLS_ALPHA_TEST_BITS) {
			case 0:
				glDisable(GL_ALPHA_TEST);
				break;
			case GLS_ALPHA_TEST_EQ_255:
				glEnable(GL_ALPHA_TEST);
				glAlphaFunc(GL_EQUAL, 1.0f);
				break;
			case GLS_ALPHA_TEST_LT_128:
				glEnable(GL_ALPHA_TEST);
				glAlphaFunc(GL_LESS, 0.5f);
				break;
			case GLS_ALPHA_TEST_GE_128:
				glEnable(GL_ALPHA_TEST);
				glAlphaFunc(GL_GEQUAL, 0.5f);
				break;
			default:
				break;
		}
	}
}

// Starts from all groups and narrows them only when caching is on and no reapply is pending; only
// then is backEnd.glStateBits taken as a description of GL.
void GL_State(int stateBits) {
	int groups = GLSG_ALL;
	if (r_useStateCaching.GetBool() && !backEnd.forceGlState) {
		if (stateBits == backEnd.glStateBits) {
			return;
		}
		groups = RB_ChangedStateGroups(stateBits, backEnd.glStateBits);
	}
	if (glStateObserver != nullptr) {
		glStateObserver(stateBits, groups);
	}
	// Without a context the word is still recorded below, so the tracking behaves the same with no
	// GL to call.
	if (glConfig.isInitialized) {
		RB_ApplyStateGroups(stateBits, groups);
	}
	// Only once every group is applied: a word refused half way leaves the flag for the next call,
	// so what it changed before the refusal is not trusted.
	backEnd.forceGlState = 0;
	backEnd.glStateBits = stateBits;
}

void GL_ClearStateDelta() {
	backEnd.forceGlState = 1;
}

/*
	Texture units, culling, texture environments
*/

void GL_SelectTexture(int unit) {
	if (backEnd.currentTextureUnit == unit) {
		return;
	}
	// The unsigned cast turns a negative unit into a huge value, so one comparison rejects both
	// ends. A refused unit leaves the earlier selection in place, in GL and in backEnd.
	if (static_cast<unsigned>(unit) >= static_cast<unsigned>(MAX_TRACKED_TEXTURE_UNITS) ||
	    unit >= glConfig.maxTextureUnits || unit >= glConfig.maxTextureImageUnits) {
		common->Warning("GL_SelectTexture: unit = %i (max tracked = %i, max texture units = %i, max image units = %i)",
		                unit, MAX_TRACKED_TEXTURE_UNITS, glConfig.maxTextureUnits, glConfig.maxTextureImageUnits);
		return;
	}
	if (glActiveTextureARB != nullptr) {
		glActiveTextureARB(GL_TEXTURE0_ARB + unit);
	}
	if (glClientActiveTextureARB != nullptr) {
		glClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
	}
	R_NoteActiveTextureUnit(unit);
	RB_LogComment("glActiveTextureARB( %i );\nglClientActiveTextureARB( %i );\n", unit, unit);
	backEnd.currentTextureUnit = unit;
}

void GL_Cull(int cullType) {
	if (backEnd.faceCulling == cullType) {
		return;
	}
	if (cullType == CULL_TWO_SIDED) {
		glDisable(GL_CULL_FACE);
	} else {
		// Culling is off only after CULL_TWO_SIDED, so only that transition needs the enable.
		// Leaving CULL_UNKNOWN needs none, because RB_SetDefaultGLState has already enabled
		// GL_CULL_FACE.
		if (backEnd.faceCulling == CULL_TWO_SIDED) {
			glEnable(GL_CULL_FACE);
		}
		const bool mirrored = backEnd.viewDef != nullptr && backEnd.viewDef->mirrored;
		if (cullType == CULL_BACK) {
			glCullFace(mirrored ? GL_FRONT : GL_BACK);
		} else {
			glCullFace(mirrored ? GL_BACK : GL_FRONT);
		}
	}
	backEnd.faceCulling = cullType;
}

void GL_TexEnv(int env) {
	switch (env) {
		case GL_ADD:
		case GL_REPLACE:
		case GL_MODULATE:
		case GL_DECAL:
		case GL_COMBINE_ARB:
			break;
		default:
			// Checked before the tracked mode, so a refused mode is never remembered as applied.
			common->Error("GL_TexEnv: invalid env '%d' passed\n", env);
	}
	const int unit = backEnd.currentTextureUnit;
	if (static_cast<unsigned>(unit) >= static_cast<unsigned>(MAX_TRACKED_TEXTURE_UNITS)) {
		return;
	}
	if (backEnd.textureUnits[unit].texEnv == env) {
		return;
	}
	backEnd.textureUnits[unit].texEnv = env;
	glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, env);
}

/*
	The start state of a list, 2D, clear colour, winding
*/

void RB_SetDefaultGLState() {
	// Takes the smaller of the two context limits, clamped to 0..MAX_TRACKED_TEXTURE_UNITS, so the
	// loop below asks GL_SelectTexture only for units it accepts.
	int units = glConfig.maxTextureUnits < glConfig.maxTextureImageUnits ? glConfig.maxTextureUnits
	                                                                       : glConfig.maxTextureImageUnits;
	units = units < 0 ? 0 : units > MAX_TRACKED_TEXTURE_UNITS ? MAX_TRACKED_TEXTURE_UNITS : units;
	const bool fixedFunction = glConfig.backendCaps.fixedFunction;

	RB_LogComment("--- R_SetDefaultGLState ---\n");
	glClearDepth(1.0);
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_COLOR_ARRAY);

	for (trackedTextureUnit &tracked : backEnd.textureUnits) {
		tracked = trackedTextureUnit{};
	}
	backEnd.currentTextureUnit = 0;
	// GL's cull face below is front-and-back with culling on, which no mode stands for: the next
	// GL_Cull must apply whatever it is given.
	backEnd.faceCulling = CULL_UNKNOWN;
	backEnd.glStateBits = 0;
	// The zero word above does not describe GL: it stands for GL_LEQUAL, while the depth function
	// is set to GL_ALWAYS below. The flag makes the first GL_State apply every group instead of
	// comparing with it.
	backEnd.forceGlState = 1;

	vertexCache.InvalidateBufferBindings();

	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glEnable(GL_DEPTH_TEST);
	glEnable(GL_BLEND);
	glEnable(GL_SCISSOR_TEST);
	glEnable(GL_CULL_FACE);
	glDisable(GL_MULTISAMPLE);
	if (fixedFunction) {
		glDisable(GL_LIGHTING);
		glDisable(GL_LINE_STIPPLE);
	}
	glDisable(GL_STENCIL_TEST);
	glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
	glDepthMask(GL_TRUE);
	glDepthFunc(GL_ALWAYS);
	glCullFace(GL_FRONT_AND_BACK);
	glShadeModel(GL_SMOOTH);

	if (r_useScissor.GetBool()) {
		glScissor(0, 0, glConfig.windowWidth, glConfig.windowHeight);
	}

	// From the highest unit down, so unit 0 ends selected (the last selection reaches GL because
	// unit 1 was selected before it).
	for (int unit = units - 1; unit >= 0; unit--) {
		GL_SelectTexture(unit);
		glTexGenf(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
		glTexGenf(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
		glTexGenf(GL_R, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
		glTexGenf(GL_Q, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
		// GL_TexEnv acts on the tracked unit, so after a refused selection it would change the
		// mode of a different one.
		if (backEnd.currentTextureUnit == unit) {
			GL_TexEnv(GL_MODULATE);
		}
		if (fixedFunction) {
			glDisable(GL_TEXTURE_2D);
			if (glConfig.hasTexture3D) {
				glDisable(GL_TEXTURE_3D);
			}
			if (glConfig.hasCubeMap) {
				glDisable(GL_TEXTURE_CUBE_MAP);
			}
		}
	}
}

void RB_SetGL2D() {
	glViewport(0, 0, glConfig.windowWidth, glConfig.windowHeight);
	if (r_useScissor.GetBool()) {
		glScissor(0, 0, glConfig.windowWidth, glConfig.windowHeight);
	}
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	// Bottom is 480 and top is 0, so y grows downwards. In a 1280 x 960 window the point (320,
	// 240) lands on the centre pixel, (640, 480).
	glOrtho(0, 640, 480, 0, 0, 1);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	GL_State(GLS_DEPTH_ALWAYS | GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA);
	GL_Cull(CULL_TWO_SIDED);
	// The depth test switch is not part of the state word, so no later GL_State turns it back on;
	// 3D drawing needs an explicit glEnable, as in RB_SetDefaultGLState.
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
}

bool RB_FrameClearColor(float color[4]) {
	const char *text = r_clear.GetString();
	// Only a single character with value zero, such as "0", means no clear, and color is then left
	// unwritten. "0 0 0" is longer and goes on to clear to black. The three debug settings force a
	// clear even with "0".
	if (r_clear.GetFloat() == 0.0f && text[0] != '\0' && text[1] == '\0' && !r_lockSurfaces.GetBool() &&
	    !r_singleArea.GetBool() && !r_showOverDraw.GetBool()) {
		return false;
	}
	color[3] = 1.0f;
	float r, g, b;
	// Three numbers win over everything below, including the white used for r_showOverDraw.
	// Otherwise "2" gives black, and "1" without overdraw gives the fixed 0.4, 0, 0.25.
	if (std::sscanf(text, "%f %f %f", &r, &g, &b) == 3) {
		color[0] = r;
		color[1] = g;
		color[2] = b;
		return true;
	}
	if (r_clear.GetInteger() == 2) {
		color[0] = color[1] = color[2] = 0.0f;
	} else if (r_showOverDraw.GetBool()) {
		color[0] = color[1] = color[2] = 1.0f;
	} else {
		color[0] = 0.4f;
		color[1] = 0.0f;
		color[2] = 0.25f;
	}
	return true;
}

void RB_SetSurfaceWinding(const viewEntity_s *space) {
	bool mirrored = false;
	if (space != nullptr) {
		if (space->mirrorStateSet) {
			mirrored = space->transformMirrored;
		} else {
			const float *m = space->modelMat; // column-major
			// The determinant of the upper 3x3 part is negative when the matrix flips handedness:
			// a scale of (-1, 1, 1) gives -1, hence clockwise. A flip on two axes gives +1 and
			// stays counter-clockwise, as does a null space.
			const float det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
			                  m[8] * (m[1] * m[6] - m[5] * m[2]);
			mirrored = det < 0.0f;
		}
	}
	R_GLStateCache().SetFrontFace(mirrored ? GL_CW : GL_CCW);
}

/*
	What the active unit holds for direct access
*/

// The state cache's first four slots are the tracked targets.
int RB_TextureBindingCacheSlot(unsigned target) {
	// A negative result means the target is not tracked; both callers below test for it before
	// indexing.
	const int slot = kaGLStateCache::TextureTargetSlot(target);
	return slot < NUM_TEXTURE_BINDING_CACHE_ENTRIES ? slot : -1;
}

void RB_InvalidateTextureBindingCache() {
	for (uint32_t &entry : backEnd.textureBindingCache) {
		entry = TEXTURE_BINDING_UNKNOWN;
	}
}

// Entries filled under an earlier context (or never) are unknown in this one: its names restart.
static void RB_CheckTextureBindingCacheContext() {
	// The stored value is the generation plus one, so a zeroed textureBindingCacheContext does not
	// match generation 0 and the entries are reset on first use.
	const int32_t current = tr.glContextGeneration + 1;
	if (backEnd.textureBindingCacheContext != current) {
		RB_InvalidateTextureBindingCache();
		backEnd.textureBindingCacheContext = current;
	}
}

bool RB_TextureBindingCached(unsigned target, uint32_t texture) {
	RB_CheckTextureBindingCacheContext();
	const int slot = RB_TextureBindingCacheSlot(target);
	// An invalidated entry holds TEXTURE_BINDING_UNKNOWN, so asking for that value must not count
	// as a hit.
	return slot >= 0 && texture != TEXTURE_BINDING_UNKNOWN && backEnd.textureBindingCache[slot] == texture;
}

void RB_RecordTextureBinding(unsigned target, uint32_t texture) {
	// The context check comes before the write; otherwise the next lookup would find a stale
	// context and wipe the entry just recorded.
	RB_CheckTextureBindingCacheContext();
	const int slot = RB_TextureBindingCacheSlot(target);
	if (slot >= 0) {
		backEnd.textureBindingCache[slot] = texture;
	}
}

// The value goes to the program in use, so the program that location came from must be bound
// first.
void GL_Uniform1i(int location, int value) {
	if (location >= 0 && glUniform1iARB != nullptr) {
		glUniform1iARB(location, value);
	}
}

void GL_Uniform1f(int location, float value) {
	if (location >= 0 && glUniform1fARB != nullptr) {
		glUniform1fARB(location, value);
	}
}

void GL_Uniform4f(int location, float x, float y, float z, float w) {
	if (location >= 0 && glUniform4fARB != nullptr) {
		glUniform4fARB(location, x, y, z, w);
	}
}

// Nothing is tracked here: an array stays enabled until GL_DisableVertexAttribArray is called for
// the same index.
void GL_EnableVertexAttribArray(unsigned int index) {
	if (glEnableVertexAttribArrayARB != nullptr) {
		glEnableVertexAttribArrayARB(index);
	}
}

void GL_DisableVertexAttribArray(unsigned int index) {
	if (glDisableVertexAttribArrayARB != nullptr) {
		glDisableVertexAttribArrayARB(index);
	}
}
