// The GL state cache on the real context (Mesa's llvmpipe): after a long run of random setter
// calls every entry the cache holds as valid is what GL reports, and the self-test passes.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "display/CacheMatchesGL.h"
#include "display/DisplayChild.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace displaytest;

// Name of the environment variable that lets the child test run. The parent test at the end passes
// it to RunChildTest with the value "1"; the child only asks whether getenv finds it, so its
// presence counts and its value does not.
const char stateCacheScenario[] = "VELMOR_STATE_CACHE_SCENARIO";


// Links a minimal program and returns its name even when linking fails. Compile status is not
// queried, because a shader that did not compile makes the link fail and the one check on
// GL_LINK_STATUS catches both. EXPECT is used since the ASSERT macros of gtest need a function
// returning void.
GLuint Program() {
	const char *vertex = "void main() { gl_Position = gl_Vertex; }\n";
	const char *fragment = "void main() { gl_FragColor = vec4(1.0); }\n";
	const GLuint program = glCreateProgram();
	for (const auto &[kind, text] : {std::pair<GLenum, const char *>{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
		const GLuint shader = glCreateShader(kind);
		glShaderSource(shader, 1, &text, nullptr);
		glCompileShader(shader);
		glAttachShader(program, shader);
		// Deleting an attached shader only marks it: GL keeps it until the program lets go of it,
		// so the link below still has both stages and no shader name has to be remembered.
		glDeleteShader(shader);
	}
	glLinkProgram(program);
	GLint linked = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &linked);
	EXPECT_EQ(linked, GL_TRUE);
	return program;
}

// The objects the random calls choose from: names of each kind that GL already knows as objects.
struct objects_t {
	// Every list here also holds 0, so that a random pick sometimes unbinds. In programs the 0
	// comes first and the real names are at 1 and 2; in the others it comes last and the real
	// names start at 0. LastRequestReachesGL indexes the lists by these positions, so keep the
	// order when adding names.
	std::vector<GLuint> programs, arrays, buffers, framebuffers, samplers;
	// These lists hold no 0; the callers that want to unbind a texture roll for it separately.
	std::vector<GLuint> textures[4]; // 2D, 3D, cube, 2D array
};
// Index t here and in objects_t::textures must mean the same target. A texture name takes its
// target from its first bind, and binding it to another one later raises GL_INVALID_OPERATION,
// which the error checks of the random run would report.
const GLenum textureTargets[4] = {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY};

// Works with raw GL calls, past the cache, and leaves each binding point it used at 0. Whoever
// calls it has to invalidate the cache afterwards, as StateCacheScenario does, before trusting any
// entry.
objects_t MakeObjects() {
	objects_t o;
	o.programs = {0, Program(), Program()};
	o.arrays.assign(3, 0);
	glGenVertexArrays(3, o.arrays.data());
	// glGenVertexArrays only reserves names; the first bind turns each into an object. The same
	// holds for the framebuffer and texture loops below, whose binds have no other purpose.
	for (GLuint a : o.arrays) {
		glBindVertexArray(a);
	}
	glBindVertexArray(0);
	o.arrays.push_back(0);
	o.buffers.assign(4, 0);
	glGenBuffers(4, o.buffers.data());
	for (GLuint b : o.buffers) {
		// The copy-write target is not among those the random calls use, so giving the buffers
		// storage leaves the array, element, uniform, storage and indirect bindings alone.
		glBindBuffer(GL_COPY_WRITE_BUFFER, b);
		// 4096 bytes leave room for the ranges bound later: the furthest starts at twice the
		// offset alignment and is 128 bytes long, which with an alignment of 256 ends at byte 640.
		glBufferData(GL_COPY_WRITE_BUFFER, 4096, nullptr, GL_STATIC_DRAW);
	}
	glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
	o.buffers.push_back(0);
	o.framebuffers.assign(3, 0);
	glGenFramebuffers(3, o.framebuffers.data());
	for (GLuint f : o.framebuffers) {
		glBindFramebuffer(GL_FRAMEBUFFER, f);
	}
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	o.framebuffers.push_back(0);
	o.samplers.assign(3, 0);
	glGenSamplers(3, o.samplers.data());
	o.samplers.push_back(0);
	// glBindTexture acts on the active unit, so unit 0 is chosen first; the texture bindings made
	// and cleared below then all belong to that one unit.
	glActiveTexture(GL_TEXTURE0);
	for (int t = 0; t < 4; t++) {
		o.textures[t].assign(3, 0);
		glGenTextures(3, o.textures[t].data());
		for (GLuint name : o.textures[t]) {
			glBindTexture(textureTargets[t], name);
		}
		glBindTexture(textureTargets[t], 0);
	}
	return o;
}

// Makes count random calls on the cache and compares it with GL after every 500th. The generator
// has a fixed seed, so the call number in a failure's trace points at the same call when the same
// build runs again.
void RandomSetterCalls(kaGLStateCache &cache, const objects_t &o, int count) {
	std::mt19937 random(20261230u);
	// Takes vectors and plain arrays alike through std::size. The list must not be empty, since
	// the remainder by zero is undefined; the zero entries of objects_t also ensure this for its
	// lists.
	auto pick = [&](const auto &list) { return list[random() % std::size(list)]; };
	auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
	// One step serves both indexed targets. An offset has to be a multiple of its target's
	// alignment, and of two powers of two the larger is a multiple of the smaller: with 256 and 16
	// the offsets 0, 256 and 512 suit both.
	const GLint alignment = std::max(Get(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT), Get(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT));
	const GLenum bufferTargets[] = {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER,
	                                GL_SHADER_STORAGE_BUFFER, GL_DRAW_INDIRECT_BUFFER};
	const GLenum indexedTargets[] = {GL_UNIFORM_BUFFER, GL_SHADER_STORAGE_BUFFER};
	const GLenum framebufferTargets[] = {GL_FRAMEBUFFER, GL_READ_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER};
	const GLenum factors[] = {GL_ONE, GL_ZERO, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_COLOR};
	const GLenum functions[] = {GL_LESS, GL_LEQUAL, GL_EQUAL, GL_ALWAYS, GL_GREATER};
	const GLenum operations[] = {GL_KEEP, GL_ZERO, GL_INCR, GL_DECR_WRAP, GL_INVERT};
	const GLuint masks[] = {0xff, 0x0f, 0x01};
	for (int call = 0; call < count; call++) {
		const int unit = below(kaGLStateCache::MAX_TEXTURE_UNITS);
		// Of the 24 outcomes, 0 to 22 have labels and 23 falls to the default. Stacked labels give
		// weight: single texture binds own three of them and so come up in one call out of eight.
		// A new case needs a larger bound here, or it takes the default's only number.
		switch (below(24)) {
			case 0: cache.UseProgram(pick(o.programs)); break;
			case 1: cache.BindVertexArray(pick(o.arrays)); break;
			case 2:
			case 3: cache.BindBuffer(pick(bufferTargets), pick(o.buffers)); break;
			case 4: cache.BindBufferBase(pick(indexedTargets), static_cast<GLuint>(below(32)), pick(o.buffers)); break;
			case 5: {
				const GLuint buffer = pick(o.buffers);
				// A range needs a real buffer, so when the pick is 0 this turn makes no call.
				// Otherwise the offset is 0, 1 or 2 alignments and the size 64 or 128 bytes.
				if (buffer != 0) {
					cache.BindBufferRange(pick(indexedTargets), static_cast<GLuint>(below(32)), buffer, alignment * below(3),
					                      64 * (1 + below(2)));
				}
				break;
			}
			case 6: {
				GLuint list[4];
				for (GLuint &b : list) {
					b = pick(o.buffers);
				}
				// The first index is at most 29 and the count at most 3, so the run ends at index
				// 31, the highest that the single binds above can reach. The list has four names,
				// of which the call is told to use one to three.
				cache.BindBuffersBase(pick(indexedTargets), static_cast<GLuint>(below(30)), 1 + below(3), list);
				break;
			}
			case 7: cache.ActiveTextureUnit(unit); break;
			case 8:
			case 9:
			case 10: {
				const int t = below(4);
				// One turn in four unbinds the target, as the texture lists themselves hold no 0.
				cache.BindTexture(unit, textureTargets[t], below(4) == 0 ? 0 : pick(o.textures[t]));
				break;
			}
			case 11: {
				GLuint names[3];
				GLenum targets[3];
				for (int i = 0; i < 3; i++) {
					const int t = below(4);
					targets[i] = textureTargets[t];
					names[i] = below(4) == 0 ? 0 : pick(o.textures[t]);
				}
				// Names and targets are parallel arrays, so one run can mix 2D, 3D, cube and array
				// textures on neighbouring units. The first unit may be the top one while the
				// count goes up to 3, so runs at the upper edge of the unit range are tried as
				// well.
				cache.BindTextures(static_cast<GLuint>(unit), 1 + below(3), names, targets);
				break;
			}
			case 12: cache.BindSampler(unit, pick(o.samplers)); break;
			case 13: {
				GLuint list[3];
				for (GLuint &s : list) {
					s = pick(o.samplers);
				}
				cache.BindSamplers(static_cast<GLuint>(unit), 1 + below(3), list);
				break;
			}
			case 14: cache.BindFramebuffer(pick(framebufferTargets), pick(o.framebuffers)); break;
			case 15:
			case 16: {
				const bool on = below(2) == 0;
				switch (below(5)) {
					case 0: cache.SetBlendEnabled(on); break;
					case 1: cache.SetDepthTestEnabled(on); break;
					case 2: cache.SetStencilTestEnabled(on); break;
					case 3: cache.SetScissorTestEnabled(on); break;
					default: cache.SetCullFaceEnabled(on); break;
				}
				break;
			}
			case 17: cache.SetBlendFunc(pick(factors), pick(factors)); break;
			case 18:
				cache.SetDepthFunc(pick(functions));
				cache.SetDepthMask(static_cast<GLboolean>(below(2)));
				break;
			case 19:
				cache.SetStencilFunc(pick(functions), below(4), pick(masks));
				cache.SetStencilOp(pick(operations), pick(operations), pick(operations));
				cache.SetStencilMask(pick(masks));
				break;
			case 20:
				cache.SetCullFace(below(2) == 0 ? GL_FRONT : GL_BACK);
				cache.SetFrontFace(below(2) == 0 ? GL_CW : GL_CCW);
				cache.SetPolygonMode(GL_FRONT_AND_BACK, below(2) == 0 ? GL_FILL : GL_LINE);
				break;
			case 21:
				// The values are kept to a narrow spread so that exact repeats are common: 4 x 4 x
				// 2 = 32 viewports and 4 x 2 = 8 scissor boxes. Repeats are what give the cache a
				// chance to hit.
				cache.SetViewport(below(4), below(4), 32 + below(2), 24);
				cache.SetScissor(below(4), 0, 16, 16 + below(2));
				break;
			case 22:
				// Green and alpha stay at 1 and only red and blue vary; the rows of
				// LastRequestReachesGL cover all four channels.
				cache.SetColorMask(static_cast<GLboolean>(below(2)), 1, static_cast<GLboolean>(below(2)), 1);
				break;
			default:
				// Comes up in about one call out of 24 x 8 = 192, some 26 times in a run of 5000,
				// so later binds also start from a binding that was invalidated in mid-run.
				if (below(8) == 0) {
					cache.InvalidateBufferBinding(pick(bufferTargets), "random");
				}
				break;
		}
		// True at calls 499, 999 and so on, ten times in a run of 5000. The GL error is read
		// before the comparison so that an error left by the setters is not put down to the
		// comparison's own queries. The floor of 50 keeps a comparison that covered next to
		// nothing from passing.
		if (call % 500 == 499) {
			SCOPED_TRACE("after call " + std::to_string(call));
			EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
			EXPECT_GT(ExpectCacheMatchesGL(cache), 50);
		}
	}
}

// GL against what was last asked of the cache: for every cached state, two calls that differ in one
// argument, the second of which must reach GL. A hit test that ignores the argument leaves GL at the
// first call's value while the cache agrees with it, which comparing the cache with GL cannot see.
void LastRequestReachesGL(kaGLStateCache &cache, const objects_t &o) {
	using call_t = std::function<void(kaGLStateCache &)>;
	// This and the following helpers build a row's check. The wanted value is captured while the
	// table is built, and GL is queried only when the check runs, after the row's calls.
	const auto is = [](GLenum name, GLint want) {
		return [name, want] { EXPECT_EQ(Get(name), want) << std::hex << name; };
	};
	const auto indexed = [](GLenum binding, GLenum start, GLenum size, GLuint index, GLint buffer, GLint64 offset,
	                        GLint64 length) {
		// Captured by value, because the helper's parameters are gone by the time the check runs.
		// The results start at -1, which no row expects, so a query that writes nothing fails. For
		// a buffer bound whole, GL reports start 0 and size 0, which is why the base rows want 0,
		// 0.
		return [=] {
			GLint b = -1;
			GLint64 s = -1, n = -1;
			glGetIntegeri_v(binding, index, &b);
			glGetInteger64i_v(start, index, &s);
			glGetInteger64i_v(size, index, &n);
			EXPECT_EQ(b, buffer);
			EXPECT_EQ(s, offset);
			EXPECT_EQ(n, length);
		};
	};
	const auto texture = [](int unit, GLenum binding, GLint want) {
		return [=] {
			// Texture bindings are read through the active unit, so the check moves there with raw
			// GL and moves back. The cache is not told of the detour: without the way back, its
			// active unit and GL's would differ for the rows that follow.
			const GLint active = Get(GL_ACTIVE_TEXTURE);
			glActiveTexture(GL_TEXTURE0 + unit);
			EXPECT_EQ(Get(binding), want) << "unit " << unit;
			glActiveTexture(static_cast<GLenum>(active));
		};
	};
	const auto sampler = [](int unit, GLint want) {
		return [=] {
			const GLint active = Get(GL_ACTIVE_TEXTURE);
			// GL_SAMPLER_BINDING too is reported for the active unit only, hence the same detour
			// and return as for textures.
			glActiveTexture(GL_TEXTURE0 + unit);
			EXPECT_EQ(Get(GL_SAMPLER_BINDING), want) << "unit " << unit;
			glActiveTexture(static_cast<GLenum>(active));
		};
	};
	const auto box = [](GLenum name, std::vector<GLint> want) {
		return [=] {
			GLint v[4] = {};
			glGetIntegerv(name, v);
			EXPECT_EQ(std::vector<GLint>(v, v + 4), want);
		};
	};
	const auto colorMask = [](std::vector<GLboolean> want) {
		return [=] {
			GLboolean m[4] = {};
			glGetBooleanv(GL_COLOR_WRITEMASK, m);
			EXPECT_EQ(std::vector<GLboolean>(m, m + 4), want);
		};
	};
	const auto enabled = [](GLenum capability, bool want) {
		return [=] { EXPECT_EQ(glIsEnabled(capability) == GL_TRUE, want) << std::hex << capability; };
	};
	// Positions 0 and 1 are real, distinct names because MakeObjects puts the 0 at the end of
	// these lists. The cube texture comes from textures[2], in step with textureTargets.
	const GLuint b1 = o.buffers[0], b2 = o.buffers[1];
	const GLuint t1 = o.textures[0][0], t2 = o.textures[0][1], c1 = o.textures[2][0];
	const GLuint s1 = o.samplers[0], s2 = o.samplers[1];
	const GLint align = std::max(Get(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT), Get(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT));
	// A row's first call sets a known value whatever earlier rows left, so rows can be reordered
	// or added freely. In "viewport x" the calls are (0, 1, 32, 24) and (2, 1, 32, 24): a hit test
	// that ignored x would drop the second, GL would still report 0, and the check for 2 would
	// fail. The lambdas refer to locals of this function and must not outlive it.
	const struct row_t {
		const char *what;
		std::vector<call_t> calls; // in order; the last differs from the one before in one argument
		std::function<void()> check;
	} rows[] = {
	    {"program", {[&](auto &c) { c.UseProgram(o.programs[1]); }, [&](auto &c) { c.UseProgram(o.programs[2]); }},
	     is(GL_CURRENT_PROGRAM, static_cast<GLint>(o.programs[2]))},
	    {"vertex array", {[&](auto &c) { c.BindVertexArray(o.arrays[0]); }, [&](auto &c) { c.BindVertexArray(o.arrays[1]); }},
	     is(GL_VERTEX_ARRAY_BINDING, static_cast<GLint>(o.arrays[1]))},
	    {"array buffer", {[&](auto &c) { c.BindBuffer(GL_ARRAY_BUFFER, b1); }, [&](auto &c) { c.BindBuffer(GL_ARRAY_BUFFER, b2); }},
	     is(GL_ARRAY_BUFFER_BINDING, static_cast<GLint>(b2))},
	    {"buffer target",
	     {[&](auto &c) { c.BindBuffer(GL_ARRAY_BUFFER, b1); }, [&](auto &c) { c.BindBuffer(GL_DRAW_INDIRECT_BUFFER, b1); }},
	     is(GL_DRAW_INDIRECT_BUFFER_BINDING, static_cast<GLint>(b1))},
	    {"element buffer",
	     {[&](auto &c) { c.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, b1); }, [&](auto &c) { c.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, b2); }},
	     is(GL_ELEMENT_ARRAY_BUFFER_BINDING, static_cast<GLint>(b2))},
	    {"uniform base buffer",
	     {[&](auto &c) { c.BindBufferBase(GL_UNIFORM_BUFFER, 3, b1); }, [&](auto &c) { c.BindBufferBase(GL_UNIFORM_BUFFER, 3, b2); }},
	     indexed(GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE, 3, static_cast<GLint>(b2), 0, 0)},
	    {"uniform base index",
	     {[&](auto &c) { c.BindBufferBase(GL_UNIFORM_BUFFER, 3, b1); }, [&](auto &c) { c.BindBufferBase(GL_UNIFORM_BUFFER, 4, b1); }},
	     indexed(GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE, 4, static_cast<GLint>(b1), 0, 0)},
	    {"base target",
	     {[&](auto &c) { c.BindBufferBase(GL_UNIFORM_BUFFER, 5, b1); }, [&](auto &c) { c.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, b1); }},
	     indexed(GL_SHADER_STORAGE_BUFFER_BINDING, GL_SHADER_STORAGE_BUFFER_START, GL_SHADER_STORAGE_BUFFER_SIZE, 5,
	             static_cast<GLint>(b1), 0, 0)},
	    {"range buffer",
	     {[&](auto &c) { c.BindBufferRange(GL_UNIFORM_BUFFER, 6, b1, align, 64); },
	      [&](auto &c) { c.BindBufferRange(GL_UNIFORM_BUFFER, 6, b2, align, 64); }},
	     indexed(GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE, 6, static_cast<GLint>(b2), align, 64)},
	    {"range offset",
	     {[&](auto &c) { c.BindBufferRange(GL_UNIFORM_BUFFER, 6, b1, align, 64); },
	      [&](auto &c) { c.BindBufferRange(GL_UNIFORM_BUFFER, 6, b1, 2 * align, 64); }},
	     indexed(GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE, 6, static_cast<GLint>(b1), 2 * align, 64)},
	    {"range size",
	     {[&](auto &c) { c.BindBufferRange(GL_SHADER_STORAGE_BUFFER, 6, b1, align, 64); },
	      [&](auto &c) { c.BindBufferRange(GL_SHADER_STORAGE_BUFFER, 6, b1, align, 128); }},
	     indexed(GL_SHADER_STORAGE_BUFFER_BINDING, GL_SHADER_STORAGE_BUFFER_START, GL_SHADER_STORAGE_BUFFER_SIZE, 6,
	             static_cast<GLint>(b1), align, 128)},
	    {"range then base of the same buffer",
	     {[&](auto &c) { c.BindBufferRange(GL_UNIFORM_BUFFER, 7, b1, align, 64); }, [&](auto &c) { c.BindBufferBase(GL_UNIFORM_BUFFER, 7, b1); }},
	     indexed(GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE, 7, static_cast<GLint>(b1), 0, 0)},
	    {"buffers base",
	     {[&](auto &c) { const GLuint l[2] = {b1, b1}; c.BindBuffersBase(GL_UNIFORM_BUFFER, 8, 2, l); },
	      [&](auto &c) { const GLuint l[2] = {b1, b2}; c.BindBuffersBase(GL_UNIFORM_BUFFER, 8, 2, l); }},
	     indexed(GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE, 9, static_cast<GLint>(b2), 0, 0)},
	    {"buffers base after a range",
	     {[&](auto &c) { c.BindBufferRange(GL_UNIFORM_BUFFER, 10, b1, align, 64); },
	      [&](auto &c) { const GLuint l[1] = {b1}; c.BindBuffersBase(GL_UNIFORM_BUFFER, 10, 1, l); }},
	     indexed(GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE, 10, static_cast<GLint>(b1), 0, 0)},
	    {"active unit", {[&](auto &c) { c.ActiveTextureUnit(3); }, [&](auto &c) { c.ActiveTextureUnit(5); }},
	     is(GL_ACTIVE_TEXTURE, GL_TEXTURE0 + 5)},
	    {"texture name", {[&](auto &c) { c.BindTexture(2, GL_TEXTURE_2D, t1); }, [&](auto &c) { c.BindTexture(2, GL_TEXTURE_2D, t2); }},
	     texture(2, GL_TEXTURE_BINDING_2D, static_cast<GLint>(t2))},
	    {"texture unit", {[&](auto &c) { c.BindTexture(2, GL_TEXTURE_2D, t1); }, [&](auto &c) { c.BindTexture(3, GL_TEXTURE_2D, t1); }},
	     texture(3, GL_TEXTURE_BINDING_2D, static_cast<GLint>(t1))},
	    {"texture target",
	     {[&](auto &c) { c.BindTexture(2, GL_TEXTURE_CUBE_MAP, 0); }, [&](auto &c) { c.BindTexture(2, GL_TEXTURE_CUBE_MAP, c1); }},
	     texture(2, GL_TEXTURE_BINDING_CUBE_MAP, static_cast<GLint>(c1))},
	    {"textures",
	     {[&](auto &c) { const GLuint l[2] = {t1, t1}; c.BindTextures(4, 2, l); },
	      [&](auto &c) { const GLuint l[2] = {t1, t2}; c.BindTextures(4, 2, l); }},
	     texture(5, GL_TEXTURE_BINDING_2D, static_cast<GLint>(t2))},
	    {"textures unbinding a unit",
	     {[&](auto &c) { c.BindTexture(6, GL_TEXTURE_CUBE_MAP, c1); }, [&](auto &c) { const GLuint l[1] = {0}; c.BindTextures(6, 1, l); }},
	     texture(6, GL_TEXTURE_BINDING_CUBE_MAP, 0)},
	    {"sampler name", {[&](auto &c) { c.BindSampler(2, s1); }, [&](auto &c) { c.BindSampler(2, s2); }},
	     sampler(2, static_cast<GLint>(s2))},
	    {"sampler unit", {[&](auto &c) { c.BindSampler(2, s1); }, [&](auto &c) { c.BindSampler(3, s1); }},
	     sampler(3, static_cast<GLint>(s1))},
	    {"samplers",
	     {[&](auto &c) { const GLuint l[2] = {s1, s1}; c.BindSamplers(7, 2, l); },
	      [&](auto &c) { const GLuint l[2] = {s1, s2}; c.BindSamplers(7, 2, l); }},
	     sampler(8, static_cast<GLint>(s2))},
	    {"framebuffer",
	     {[&](auto &c) { c.BindFramebuffer(GL_FRAMEBUFFER, o.framebuffers[0]); },
	      [&](auto &c) { c.BindFramebuffer(GL_FRAMEBUFFER, o.framebuffers[1]); }},
	     is(GL_READ_FRAMEBUFFER_BINDING, static_cast<GLint>(o.framebuffers[1]))},
	    {"read framebuffer",
	     {[&](auto &c) { c.BindFramebuffer(GL_READ_FRAMEBUFFER, o.framebuffers[0]); },
	      [&](auto &c) { c.BindFramebuffer(GL_READ_FRAMEBUFFER, o.framebuffers[1]); }},
	     is(GL_READ_FRAMEBUFFER_BINDING, static_cast<GLint>(o.framebuffers[1]))},
	    {"draw framebuffer",
	     {[&](auto &c) { c.BindFramebuffer(GL_DRAW_FRAMEBUFFER, o.framebuffers[0]); },
	      [&](auto &c) { c.BindFramebuffer(GL_DRAW_FRAMEBUFFER, o.framebuffers[1]); }},
	     is(GL_DRAW_FRAMEBUFFER_BINDING, static_cast<GLint>(o.framebuffers[1]))},
	    {"framebuffer after its read half",
	     {[&](auto &c) { c.BindFramebuffer(GL_FRAMEBUFFER, o.framebuffers[0]); },
	      [&](auto &c) { c.BindFramebuffer(GL_READ_FRAMEBUFFER, o.framebuffers[1]); },
	      [&](auto &c) { c.BindFramebuffer(GL_FRAMEBUFFER, o.framebuffers[0]); }},
	     is(GL_READ_FRAMEBUFFER_BINDING, static_cast<GLint>(o.framebuffers[0]))},
	    {"blend", {[&](auto &c) { c.SetBlendEnabled(true); }, [&](auto &c) { c.SetBlendEnabled(false); }}, enabled(GL_BLEND, false)},
	    {"depth test", {[&](auto &c) { c.SetDepthTestEnabled(false); }, [&](auto &c) { c.SetDepthTestEnabled(true); }},
	     enabled(GL_DEPTH_TEST, true)},
	    {"stencil test", {[&](auto &c) { c.SetStencilTestEnabled(false); }, [&](auto &c) { c.SetStencilTestEnabled(true); }},
	     enabled(GL_STENCIL_TEST, true)},
	    {"scissor test", {[&](auto &c) { c.SetScissorTestEnabled(true); }, [&](auto &c) { c.SetScissorTestEnabled(false); }},
	     enabled(GL_SCISSOR_TEST, false)},
	    {"cull face", {[&](auto &c) { c.SetCullFaceEnabled(false); }, [&](auto &c) { c.SetCullFaceEnabled(true); }},
	     enabled(GL_CULL_FACE, true)},
	    {"blend source", {[&](auto &c) { c.SetBlendFunc(GL_ONE, GL_ZERO); }, [&](auto &c) { c.SetBlendFunc(GL_SRC_ALPHA, GL_ZERO); }},
	     is(GL_BLEND_SRC_RGB, GL_SRC_ALPHA)},
	    {"blend destination", {[&](auto &c) { c.SetBlendFunc(GL_ONE, GL_ZERO); }, [&](auto &c) { c.SetBlendFunc(GL_ONE, GL_ONE); }},
	     is(GL_BLEND_DST_RGB, GL_ONE)},
	    {"depth func", {[&](auto &c) { c.SetDepthFunc(GL_LESS); }, [&](auto &c) { c.SetDepthFunc(GL_LEQUAL); }},
	     is(GL_DEPTH_FUNC, GL_LEQUAL)},
	    {"depth mask", {[&](auto &c) { c.SetDepthMask(GL_TRUE); }, [&](auto &c) { c.SetDepthMask(GL_FALSE); }},
	     is(GL_DEPTH_WRITEMASK, GL_FALSE)},
	    {"stencil func", {[&](auto &c) { c.SetStencilFunc(GL_LESS, 1, 0xff); }, [&](auto &c) { c.SetStencilFunc(GL_EQUAL, 1, 0xff); }},
	     is(GL_STENCIL_FUNC, GL_EQUAL)},
	    {"stencil ref", {[&](auto &c) { c.SetStencilFunc(GL_LESS, 1, 0xff); }, [&](auto &c) { c.SetStencilFunc(GL_LESS, 0, 0xff); }},
	     is(GL_STENCIL_REF, 0)},
	    {"stencil value mask",
	     {[&](auto &c) { c.SetStencilFunc(GL_LESS, 1, 0xff); }, [&](auto &c) { c.SetStencilFunc(GL_LESS, 1, 0x0f); }},
	     is(GL_STENCIL_VALUE_MASK, 0x0f)},
	    {"stencil fail", {[&](auto &c) { c.SetStencilOp(GL_KEEP, GL_KEEP, GL_KEEP); }, [&](auto &c) { c.SetStencilOp(GL_ZERO, GL_KEEP, GL_KEEP); }},
	     is(GL_STENCIL_FAIL, GL_ZERO)},
	    {"stencil depth fail",
	     {[&](auto &c) { c.SetStencilOp(GL_KEEP, GL_KEEP, GL_KEEP); }, [&](auto &c) { c.SetStencilOp(GL_KEEP, GL_INCR, GL_KEEP); }},
	     is(GL_STENCIL_PASS_DEPTH_FAIL, GL_INCR)},
	    {"stencil depth pass",
	     {[&](auto &c) { c.SetStencilOp(GL_KEEP, GL_KEEP, GL_KEEP); }, [&](auto &c) { c.SetStencilOp(GL_KEEP, GL_KEEP, GL_INVERT); }},
	     is(GL_STENCIL_PASS_DEPTH_PASS, GL_INVERT)},
	    {"stencil write mask", {[&](auto &c) { c.SetStencilMask(0xff); }, [&](auto &c) { c.SetStencilMask(0x01); }},
	     is(GL_STENCIL_WRITEMASK, 0x01)},
	    {"cull face mode", {[&](auto &c) { c.SetCullFace(GL_BACK); }, [&](auto &c) { c.SetCullFace(GL_FRONT); }},
	     is(GL_CULL_FACE_MODE, GL_FRONT)},
	    {"front face", {[&](auto &c) { c.SetFrontFace(GL_CCW); }, [&](auto &c) { c.SetFrontFace(GL_CW); }}, is(GL_FRONT_FACE, GL_CW)},
	    {"polygon mode",
	     {[&](auto &c) { c.SetPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }, [&](auto &c) { c.SetPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
	     [] {
		     // GL_POLYGON_MODE returns two values, front and back, so a query into a single
		     // integer would overrun it; setting GL_FRONT_AND_BACK has to change both.
		     GLint modes[2] = {};
		     glGetIntegerv(GL_POLYGON_MODE, modes);
		     EXPECT_EQ(modes[0], GL_LINE);
		     EXPECT_EQ(modes[1], GL_LINE);
	     }},
	    {"viewport x", {[&](auto &c) { c.SetViewport(0, 1, 32, 24); }, [&](auto &c) { c.SetViewport(2, 1, 32, 24); }},
	     box(GL_VIEWPORT, {2, 1, 32, 24})},
	    {"viewport y", {[&](auto &c) { c.SetViewport(0, 1, 32, 24); }, [&](auto &c) { c.SetViewport(0, 3, 32, 24); }},
	     box(GL_VIEWPORT, {0, 3, 32, 24})},
	    {"viewport width", {[&](auto &c) { c.SetViewport(0, 1, 32, 24); }, [&](auto &c) { c.SetViewport(0, 1, 33, 24); }},
	     box(GL_VIEWPORT, {0, 1, 33, 24})},
	    {"viewport height", {[&](auto &c) { c.SetViewport(0, 1, 32, 24); }, [&](auto &c) { c.SetViewport(0, 1, 32, 25); }},
	     box(GL_VIEWPORT, {0, 1, 32, 25})},
	    {"scissor x", {[&](auto &c) { c.SetScissor(0, 1, 16, 16); }, [&](auto &c) { c.SetScissor(2, 1, 16, 16); }},
	     box(GL_SCISSOR_BOX, {2, 1, 16, 16})},
	    {"scissor y", {[&](auto &c) { c.SetScissor(0, 1, 16, 16); }, [&](auto &c) { c.SetScissor(0, 3, 16, 16); }},
	     box(GL_SCISSOR_BOX, {0, 3, 16, 16})},
	    {"scissor width", {[&](auto &c) { c.SetScissor(0, 1, 16, 16); }, [&](auto &c) { c.SetScissor(0, 1, 17, 16); }},
	     box(GL_SCISSOR_BOX, {0, 1, 17, 16})},
	    {"scissor height", {[&](auto &c) { c.SetScissor(0, 1, 16, 16); }, [&](auto &c) { c.SetScissor(0, 1, 16, 17); }},
	     box(GL_SCISSOR_BOX, {0, 1, 16, 17})},
	    {"colour mask red", {[&](auto &c) { c.SetColorMask(1, 1, 1, 1); }, [&](auto &c) { c.SetColorMask(0, 1, 1, 1); }},
	     colorMask({0, 1, 1, 1})},
	    {"colour mask green", {[&](auto &c) { c.SetColorMask(1, 1, 1, 1); }, [&](auto &c) { c.SetColorMask(1, 0, 1, 1); }},
	     colorMask({1, 0, 1, 1})},
	    {"colour mask blue", {[&](auto &c) { c.SetColorMask(1, 1, 1, 1); }, [&](auto &c) { c.SetColorMask(1, 1, 0, 1); }},
	     colorMask({1, 1, 0, 1})},
	    {"colour mask alpha", {[&](auto &c) { c.SetColorMask(1, 1, 1, 1); }, [&](auto &c) { c.SetColorMask(1, 1, 1, 0); }},
	     colorMask({1, 1, 1, 0})},
	};
	// Nothing is reset between rows; all of them run on one cache and one context. Reading the
	// error after every row pins it to the row named in the trace.
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		for (const call_t &call : row.calls) {
			call(cache);
		}
		row.check();
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	}
	// Left as GL's defaults for what runs next on the context.
	cache.SetColorMask(1, 1, 1, 1);
	// The defaults are put back through the cache and not with raw GL, so that its entries and the
	// context still agree when the random calls start.
	cache.SetPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
	cache.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The order matters: the device comes first, then the objects, then the invalidation, and only
// then calls on the cache. The directed rows run before the random ones, and the self-test comes
// last on a context that already carries arbitrary state.
void StateCacheScenario(FakeCommon &fake) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// Drops errors left over from bring-up, so that later checks see only their own. The limit of
	// 64 ends the loop even if the context never stops reporting errors.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	// The executor started the cache on the probed context.
	EXPECT_TRUE(R_GLStateCache_Stats().init);
	EXPECT_EQ(R_GLStateCache().TextureUnitCount(), 32);

	const objects_t objects = MakeObjects();
	kaGLStateCache &cache = R_GLStateCache();
	// MakeObjects changed bindings behind the cache. An entry recorded before that could match a
	// request and suppress a bind that GL needs.
	cache.InvalidateAll("objects made");
	cache.BeginFrame();
	LastRequestReachesGL(cache, objects);
	RandomSetterCalls(cache, objects, 5000);
	// Agreement with GL alone would also hold for a cache that forwarded everything. These
	// counters show that calls really were saved and that the multi-bind paths for textures and
	// samplers were taken.
	EXPECT_GT(cache.Stats().hits, 0);
	EXPECT_GT(cache.Stats().textureMultiBind, 0);
	EXPECT_GT(cache.Stats().samplerMultiBind, 0);

	// The self-test on the same context passes and leaves GL as it found it.
	GLint viewport[4] = {};
	glGetIntegerv(GL_VIEWPORT, viewport);
	// Empties the captured output, so that the line searched for below can only come from this run
	// of the self-test.
	fake.Clear();
	EXPECT_TRUE(RendererGLStateCache_RunSelfTest());
	EXPECT_NE(fake.Output().find("RendererGLStateCache self-test passed (hits="), std::string::npos) << fake.Output();
	GLint after[4] = {};
	glGetIntegerv(GL_VIEWPORT, after);
	EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), std::vector<GLint>(after, after + 4));
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	// The shutdown has to take the cache's init flag down with the context; the device is given
	// back only after that has been checked.
	tr.ShutdownOpenGL();
	EXPECT_FALSE(R_GLStateCache_Stats().init);
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

// An ordinary run of the test binary reaches this test as well and reports it as skipped. Only
// with the variable set does it open a device.
TEST(DeviceBringUpStateCacheChild, Run) {
	if (std::getenv(stateCacheScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the state cache test";
	}
	// Both helpers must exist before the scenario brings the device up, and as locals they are
	// destroyed after it has returned.
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	StateCacheScenario(common.fake);
}

TEST(DeviceBringUp, TheStateCacheHoldsOnlyWhatGLReportsAfterRandomSetterCalls) {
	// The last argument is the suite and test name of the child above, written as a string;
	// renaming either there means changing it here too.
	displaytest::RunChildTest(stateCacheScenario, "1", "DeviceBringUpStateCacheChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
