// The GL state cache over the recording layer: which setter calls reach GL and what each counts.

#include "backend/BackEndFixture.h"

#include <cstring>
#include <functional>
#include <string>

namespace VELMOR_FILE_SCOPE {

namespace {

using GLStateCacheTest = BackEndTest;

// Names and units the multi-bind rows hand the cache; the recorded calls point into them.
const uint32_t fourTextures[4] = {1, 2, 3, 4};
// Against fourTextures only slots 1 and 3 differ, so the smallest span that covers both also takes
// in slot 2, whose value is unchanged.
const uint32_t fourChanged[4] = {1, 9, 3, 8};
const uint32_t twoTextures[2] = {5, 0};
const uint32_t threeBuffers[3] = {5, 6, 7};
// Only the middle name differs from threeBuffers, which makes the differing span a single entry
// that starts one past the first.
const uint32_t threeChanged[3] = {5, 8, 7};
const uint32_t twoSamplers[2] = {3, 4};
const uint32_t unknownTarget[1] = {0x1234};

// Every texture target a zero unbinds one by one, without the cube-map array on this context.
recGLCalls UnbindUnit(int unit) {
	// The unit is selected once, ahead of the binds, because glBindTexture acts on whichever unit
	// is active.
	recGLCalls calls = {{"glActiveTextureARB", {GL_TEXTURE0 + unit}}};
	// The order of this list is part of the expectation: the recorded calls are compared as a
	// sequence, so moving a target here fails the row that uses it.
	for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY,
	                      GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_RECTANGLE, GL_TEXTURE_1D, GL_TEXTURE_1D_ARRAY,
	                      GL_TEXTURE_BUFFER, GL_TEXTURE_2D_MULTISAMPLE_ARRAY}) {
		calls.push_back({"glBindTexture", {target, 0}});
	}
	return calls;
}

// The first list is taken by value and extended, so the caller's own list stays as it was.
recGLCalls Join(recGLCalls a, const recGLCalls &b) {
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Each row runs against a freshly initialised cache and is judged on four things: the last
// setter's result, the exact GL calls, the hit and miss counts, and an optional extra check. A
// setter returns true when it reached GL and false when the value was already held or the request
// was refused.
TEST_F(GLStateCacheTest, EachCaseReachesGLAndCountsAsItsRowSays) {
	struct row_t {
		const char *name;
		std::function<bool(kaGLStateCache &)> run; // returns what the last setter returned
		bool returned;
		recGLCalls calls;
		// These are totals over the whole run, not only the last setter. One bind can count twice,
		// since selecting the unit is counted apart from binding the texture.
		int hits, misses;
		// Defaulted to null so that most rows can end at the counts; the loop tests it before
		// calling it.
		std::function<void(const glStateCacheStats_s &)> check = nullptr;
	};
	// The rows that use this capture it by reference, so it has to be declared before the table
	// and live until the loop below has finished.
	const std::string longReason(100, 'r');
	const row_t rows[] = {
	    {"a program GL holds misses after a reset",
	     [](kaGLStateCache &c) {
		     // Miss, hit, reset, miss gives 1 hit and 2 misses. The reset forgets the values but
		     // leaves the counters running, otherwise the earlier hit would be lost.
		     c.UseProgram(3);
		     c.UseProgram(3);
		     c.ResetCachedState();
		     return c.UseProgram(3);
	     },
	     true, {{"glUseProgram", {3}}, {"glUseProgram", {3}}}, 1, 2},
	    {"a viewport and a colour mask miss after a reset",
	     [](kaGLStateCache &c) {
		     c.SetViewport(0, 0, 640, 480);
		     c.SetColorMask(1, 1, 1, 0);
		     c.ResetCachedState();
		     c.SetViewport(0, 0, 640, 480);
		     return c.SetColorMask(1, 1, 1, 0);
	     },
	     true,
	     {{"glViewport", {0, 0, 640, 480}}, {"glColorMask", {1, 1, 1, 0}}, {"glViewport", {0, 0, 640, 480}},
	      {"glColorMask", {1, 1, 1, 0}}},
	     0, 4},
	    {"a texture binding misses after a reset, unit and all",
	     [](kaGLStateCache &c) {
		     // Both binds miss twice, once for the unit and once for the texture, which makes 4.
		     // The second glActiveTextureARB shows that the reset forgets the selected unit as
		     // well as its bindings.
		     c.BindTexture(2, GL_TEXTURE_2D, 7);
		     c.ResetCachedState();
		     return c.BindTexture(2, GL_TEXTURE_2D, 7);
	     },
	     true,
	     {{"glActiveTextureARB", {GL_TEXTURE2}}, {"glBindTexture", {GL_TEXTURE_2D, 7}},
	      {"glActiveTextureARB", {GL_TEXTURE2}}, {"glBindTexture", {GL_TEXTURE_2D, 7}}},
	     0, 4},
	    {"the element buffer misses after a new vertex array",
	     [](kaGLStateCache &c) {
		     // In GL the element buffer binding belongs to the bound vertex array, so after
		     // switching to array 2 the cache can't assume buffer 9 is still bound. Treating it as
		     // held would leave indexed draws without their index buffer.
		     c.BindVertexArray(1);
		     c.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 9);
		     c.BindBuffer(GL_ARRAY_BUFFER, 4);
		     c.BindVertexArray(2);
		     c.BindBuffer(GL_ARRAY_BUFFER, 4); // not the array's state
		     return c.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 9);
	     },
	     true,
	     {{"glBindVertexArray", {1}}, {"glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, 9}}, {"glBindBuffer", {GL_ARRAY_BUFFER, 4}},
	      {"glBindVertexArray", {2}}, {"glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, 9}}},
	     1, 5},
	    {"the same vertex array keeps the element buffer",
	     [](kaGLStateCache &c) {
		     // The second bind of array 1 is a hit and so must not drop the element buffer; the
		     // last bind is then the second hit.
		     c.BindVertexArray(1);
		     c.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 9);
		     c.BindVertexArray(1);
		     return c.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 9);
	     },
	     false, {{"glBindVertexArray", {1}}, {"glBindBuffer", {GL_ELEMENT_ARRAY_BUFFER, 9}}}, 2, 2},
	    {"draw framebuffer 5 then the whole framebuffer 5 misses",
	     [](kaGLStateCache &c) {
		     // Binding the draw target says nothing about the read target, so a request for both
		     // has to go through although the name is the same.
		     c.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 5);
		     return c.BindFramebuffer(GL_FRAMEBUFFER, 5);
	     },
	     true, {{"glBindFramebuffer", {GL_DRAW_FRAMEBUFFER, 5}}, {"glBindFramebuffer", {GL_FRAMEBUFFER, 5}}}, 0, 2},
	    {"the whole framebuffer covers read and draw; another target forgets the whole",
	     [](kaGLStateCache &c) {
		     // Traced: miss, hit, hit (read is covered by the whole), miss for the unknown target,
		     // miss again, so 2 hits and 3 misses. After a target it can't place, the cache no
		     // longer relies on what it knew of the whole framebuffer.
		     c.BindFramebuffer(GL_FRAMEBUFFER, 5);
		     c.BindFramebuffer(GL_FRAMEBUFFER, 5);
		     c.BindFramebuffer(GL_READ_FRAMEBUFFER, 5);
		     c.BindFramebuffer(0x1234, 5);
		     return c.BindFramebuffer(GL_FRAMEBUFFER, 5);
	     },
	     true,
	     {{"glBindFramebuffer", {GL_FRAMEBUFFER, 5}}, {"glBindFramebuffer", {0x1234, 5}},
	      {"glBindFramebuffer", {GL_FRAMEBUFFER, 5}}},
	     2, 3},
	    {"a target without a slot always reaches GL",
	     [](kaGLStateCache &c) {
		     // The first call misses on unit and texture; the second finds unit 0 selected but
		     // still sends the bind, giving 1 hit and 3 misses.
		     c.BindTexture(0, GL_PROXY_TEXTURE_2D, 4);
		     return c.BindTexture(0, GL_PROXY_TEXTURE_2D, 4);
	     },
	     true,
	     {{"glActiveTextureARB", {GL_TEXTURE0}}, {"glBindTexture", {GL_PROXY_TEXTURE_2D, 4}},
	      {"glBindTexture", {GL_PROXY_TEXTURE_2D, 4}}},
	     1, 3},
	    {"a unit outside the tracked ones does nothing",
	     [](kaGLStateCache &c) {
		     // Tracked units run from 0 to 31, so 32 is the first one past the end and -1 lies
		     // before the start. Refused requests leave both counters alone.
		     c.ActiveTextureUnit(32);
		     c.BindSampler(-1, 2);
		     return c.BindTexture(32, GL_TEXTURE_2D, 1);
	     },
	     false, {}, 0, 0},
	    {"a range of size 0 does nothing",
	     [](kaGLStateCache &c) {
		     c.BindBufferRange(GL_UNIFORM_BUFFER, 0, 3, 0, -16);
		     return c.BindBufferRange(GL_UNIFORM_BUFFER, 0, 3, 0, 0);
	     },
	     false, {}, 0, 0},
	    {"a range is a hit only with the same buffer, offset and size",
	     [](kaGLStateCache &c) {
		     // Miss, hit, miss, hit. The same buffer bound whole is not the same as bytes 256 to
		     // 319 of it, so the base bind must reach GL. GL's indexed binds also set the generic
		     // binding point, which is why the last call finds buffer 3 there.
		     c.BindBufferRange(GL_UNIFORM_BUFFER, 1, 3, 256, 64);
		     c.BindBufferRange(GL_UNIFORM_BUFFER, 1, 3, 256, 64);
		     c.BindBufferBase(GL_UNIFORM_BUFFER, 1, 3); // the whole buffer is another binding
		     return c.BindBuffer(GL_UNIFORM_BUFFER, 3);  // the generic binding followed
	     },
	     false,
	     {{"glBindBufferRange", {GL_UNIFORM_BUFFER, 1, 3, 256, 64}}, {"glBindBufferBase", {GL_UNIFORM_BUFFER, 1, 3}}},
	     2, 2},
	    {"an indexed bind of a target GL has no indexes for leaves its binding unknown",
	     [](kaGLStateCache &c) {
		     // The last bind names the same buffer as the indexed call before it and still has to
		     // reach GL, because that call is not taken as proof of what the target now holds.
		     c.BindBuffer(GL_ARRAY_BUFFER, 4);
		     c.BindBufferBase(GL_ARRAY_BUFFER, 0, 6);
		     return c.BindBuffer(GL_ARRAY_BUFFER, 6);
	     },
	     true,
	     {{"glBindBuffer", {GL_ARRAY_BUFFER, 4}}, {"glBindBufferBase", {GL_ARRAY_BUFFER, 0, 6}},
	      {"glBindBuffer", {GL_ARRAY_BUFFER, 6}}},
	     0, 3},
	    {"the pixel-pack target invalidates every entry",
	     [](kaGLStateCache &c) {
		     // The depth function is set along with the buffer to show how far the invalidation
		     // goes: an entry unrelated to buffers must miss too.
		     c.BindBuffer(GL_ARRAY_BUFFER, 4);
		     c.SetDepthFunc(GL_LESS);
		     c.InvalidateBufferBinding(GL_PIXEL_PACK_BUFFER, "pack");
		     c.BindBuffer(GL_ARRAY_BUFFER, 4);
		     return c.SetDepthFunc(GL_LESS);
	     },
	     true,
	     {{"glBindBuffer", {GL_ARRAY_BUFFER, 4}}, {"glDepthFunc", {GL_LESS}}, {"glBindBuffer", {GL_ARRAY_BUFFER, 4}},
	      {"glDepthFunc", {GL_LESS}}},
	     0, 4, [](const glStateCacheStats_s &s) {
		     EXPECT_EQ(s.invalidations, 1);
		     EXPECT_STREQ(s.last, "pack");
	     }},
	    {"a cached buffer target invalidates only itself",
	     [](kaGLStateCache &c) {
		     // The counterpart of the row above: the buffer is sent again, while the depth
		     // function is still known and gives the one hit. A null reason is recorded as
		     // "unspecified".
		     c.BindBuffer(GL_ARRAY_BUFFER, 4);
		     c.SetDepthFunc(GL_LESS);
		     c.InvalidateBufferBinding(GL_ARRAY_BUFFER, nullptr);
		     c.BindBuffer(GL_ARRAY_BUFFER, 4);
		     return c.SetDepthFunc(GL_LESS);
	     },
	     false,
	     {{"glBindBuffer", {GL_ARRAY_BUFFER, 4}}, {"glDepthFunc", {GL_LESS}}, {"glBindBuffer", {GL_ARRAY_BUFFER, 4}}}, 1,
	     3, [](const glStateCacheStats_s &s) { EXPECT_STREQ(s.last, "unspecified"); }},
	    {"a 100-character reason is kept as 63",
	     [&](kaGLStateCache &c) {
		     // A handoff reset counts both as a legacy reset and as an invalidation, makes no GL
		     // call, and touches neither hits nor misses.
		     c.LegacyHandoffReset(longReason.c_str());
		     return false;
	     },
	     false, {}, 0, 0, [&](const glStateCacheStats_s &s) {
		     EXPECT_EQ(std::string(s.last), longReason.substr(0, 63));
		     EXPECT_EQ(s.legacyResets, 1);
		     EXPECT_EQ(s.invalidations, 1);
	     }},
	    {"multi-bind covers only the span that differs",
	     [](kaGLStateCache &c) {
		     // The first call misses 4 times. The second matches slots 0 and 2 and misses 1 and 3,
		     // yet sends units 1 to 3 in one call. The third matches all 4 and sends nothing, so
		     // hits are 2 + 4, misses 4 + 2, and only two multi-binds are counted.
		     c.BindTextures(0, 4, fourTextures);
		     c.BindTextures(0, 4, fourChanged);
		     return c.BindTextures(0, 4, fourChanged);
	     },
	     false, {{"glBindTextures", {0, 4, fourTextures}}, {"glBindTextures", {1, 3, fourChanged + 1}}}, 4 + 2, 4 + 2,
	     [](const glStateCacheStats_s &s) {
		     EXPECT_EQ(s.textureMultiBind, 2);
		     EXPECT_EQ(s.textureMisses, 6);
	     }},
	    {"multi-bind is clipped to the tracked units",
	     [](kaGLStateCache &c) { return c.BindTextures(30, 4, fourTextures); }, true,
	     {{"glBindTextures", {30, 2, fourTextures}}}, 0, 2},
	    {"multi-bind of a texture under an unknown target forgets its unit",
	     [](kaGLStateCache &c) {
		     // The single bind misses twice, the multi-bind once, and the last bind hits on the
		     // unit but misses on the texture: 1 hit, 4 misses. glBindTextures does not change the
		     // active unit, so unit 1 stays selected throughout.
		     c.BindTexture(1, GL_TEXTURE_2D, 7);
		     c.BindTextures(1, 1, fourTextures, unknownTarget);
		     return c.BindTexture(1, GL_TEXTURE_2D, 7);
	     },
	     true,
	     {{"glActiveTextureARB", {GL_TEXTURE1}}, {"glBindTexture", {GL_TEXTURE_2D, 7}},
	      {"glBindTextures", {1, 1, fourTextures}}, {"glBindTexture", {GL_TEXTURE_2D, 7}}},
	     1, 4},
	    {"multi-bind of buffers and samplers covers the differing span too",
	     [](kaGLStateCache &c) {
		     // Index 3 is the base 2 plus the one matching entry in front, and the array pointer
		     // moves forward by the same one. Buffers give 3 misses, then 2 hits and 1 miss;
		     // samplers give 2 misses, then 2 hits.
		     c.BindBuffersBase(GL_UNIFORM_BUFFER, 2, 3, threeBuffers);
		     c.BindBuffersBase(GL_UNIFORM_BUFFER, 2, 3, threeChanged);
		     c.BindSamplers(4, 2, twoSamplers);
		     return c.BindSamplers(4, 2, twoSamplers);
	     },
	     false,
	     {{"glBindBuffersBase", {GL_UNIFORM_BUFFER, 2, 3, threeBuffers}},
	      {"glBindBuffersBase", {GL_UNIFORM_BUFFER, 3, 1, threeChanged + 1}}, {"glBindSamplers", {4, 2, twoSamplers}}},
	     2 + 2, 3 + 1 + 2, [](const glStateCacheStats_s &s) { EXPECT_EQ(s.samplerMultiBind, 1); }},
	    {"without multi-bind each unit binds alone and a zero unbinds every target",
	     [](kaGLStateCache &c) {
		     // These are the process-wide entry points, so clearing them here would reach later
		     // rows if the loop did not put them back.
		     glBindTextures = nullptr;
		     glBindSamplers = nullptr;
		     glBindBuffersBase = nullptr;
		     c.BindSamplers(4, 2, twoSamplers);
		     c.BindBuffersBase(GL_SHADER_STORAGE_BUFFER, 0, 2, threeBuffers);
		     // Unit 0 costs 2 misses, the unit and its 2D texture. Unit 1 costs 1 for the unit and
		     // 10 for its targets; the nine targets after the first each find the unit selected,
		     // which gives the 9 hits.
		     return c.BindTextures(0, 2, twoTextures);
	     },
	     true,
	     Join({{"glBindSampler", {4, 3}}, {"glBindSampler", {5, 4}},
	           {"glBindBufferBase", {GL_SHADER_STORAGE_BUFFER, 0, 5}}, {"glBindBufferBase", {GL_SHADER_STORAGE_BUFFER, 1, 6}},
	           {"glActiveTextureARB", {GL_TEXTURE0}}, {"glBindTexture", {GL_TEXTURE_2D, 5}}},
	          UnbindUnit(1)),
	     9, 2 + 2 + 2 + 1 + 10}, // the unit is selected once, then found selected
	    {"a missing entry point counts nothing",
	     [](kaGLStateCache &c) {
		     // Each setter must look at its pointer before counting or storing; a stored value
		     // that GL never received would turn later calls into false hits.
		     glUseProgram = nullptr;
		     glBindFramebuffer = nullptr;
		     glBindVertexArray = nullptr;
		     c.BindFramebuffer(GL_FRAMEBUFFER, 1);
		     c.BindVertexArray(1);
		     return c.UseProgram(3);
	     },
	     false, {}, 0, 0},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// The six pointers saved here are the ones the rows set to null. A new row that clears
		// another one needs it saved and restored here too.
		const PFNGLUSEPROGRAMPROC useProgram = glUseProgram;
		const PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = glBindFramebuffer;
		const PFNGLBINDVERTEXARRAYPROC bindVertexArray = glBindVertexArray;
		const PFNGLBINDTEXTURESPROC bindTextures = glBindTextures;
		const PFNGLBINDSAMPLERSPROC bindSamplers = glBindSamplers;
		const PFNGLBINDBUFFERSBASEPROC bindBuffersBase = glBindBuffersBase;
		R_GLStateCache_Init(glConfig.backendCaps);
		R_GLStateCache().BeginFrame();
		// Cleared after the initialisation and the frame start, so that only calls made by the row
		// itself are compared.
		recGL::Clear();
		// Non-fatal expectations are used from here to the end of the loop, so a failing row still
		// gets to restore the entry points.
		EXPECT_EQ(row.run(R_GLStateCache()), row.returned);
		EXPECT_EQ(recGL::Calls(), row.calls);
		const glStateCacheStats_s &s = R_GLStateCache_Stats();
		EXPECT_EQ(s.hits, row.hits);
		EXPECT_EQ(s.misses, row.misses);
		if (row.check) {
			row.check(s);
		}
		glUseProgram = useProgram;
		glBindFramebuffer = bindFramebuffer;
		glBindVertexArray = bindVertexArray;
		glBindTextures = bindTextures;
		glBindSamplers = bindSamplers;
		glBindBuffersBase = bindBuffersBase;
	}
}

// Start-up and the frame: what Init configures, what a frame start keeps, the report line.
TEST_F(GLStateCacheTest, InitConfiguresFromTheCapsAndAFrameKeepsTheValues) {
	renderBackendCaps_s caps = {};
	caps.valid = true;
	caps.maxTextureUnits = 8;
	caps.maxTextureImageUnits = 0; // only the fixed-function count
	R_GLStateCache_Init(caps);
	// This reference is read throughout the test and shows later changes without being fetched
	// again; a copy would hold the values of the first Init.
	const glStateCacheStats_s &s = R_GLStateCache_Stats();
	EXPECT_TRUE(s.init);
	EXPECT_TRUE(s.debugGroups); // the recorders stand for GL_KHR_debug
	EXPECT_EQ(s.units, 8);
	EXPECT_EQ(s.uboBindings, 32);
	EXPECT_EQ(s.ssboBindings, 32);
	EXPECT_STREQ(s.last, "init");
	// With an image unit count present the fixed-function 8 no longer limits the result; 96 is
	// then cut to the 32 tracked units.
	caps.maxTextureImageUnits = 96;
	R_GLStateCache_Init(caps);
	EXPECT_EQ(R_GLStateCache().TextureUnitCount(), 32);

	// The mask is set again after the invalidation so that the cache holds a known value when the
	// frame starts. The frame start then zeroes the counters but keeps the last reason.
	R_GLStateCache().SetStencilMask(0xff);
	R_GLStateCache_InvalidateAll("frame");
	R_GLStateCache().SetStencilMask(0xff);
	R_GLStateCache_BeginFrame();
	EXPECT_EQ(s.misses, 0);
	EXPECT_EQ(s.invalidations, 0);
	EXPECT_STREQ(s.last, "frame");
	recGL::Clear();
	EXPECT_FALSE(R_GLStateCache().SetStencilMask(0xff)); // values survive the frame start
	EXPECT_TRUE(recGL::Calls().empty());
	R_GLStateCache_PrintGfxInfo();
	// The hits=1 in this line is the stencil mask call just above, the only setter since the frame
	// start.
	EXPECT_EQ(Common().prints.back(),
	          "Modern GL state cache: init=1 debugGroups=1 labels=1 units=32 uboBindings=32 ssboBindings=32 hits=1 "
	          "misses=0 textureMultiBind=0 samplerMultiBind=0 invalidations=0 legacyResets=0 last='frame'\n");

	R_GLStateCache_Shutdown();
	EXPECT_FALSE(s.init);
	// After the shutdown one unit is still reported, not zero, and the mask held a moment ago is
	// forgotten, so setting it reaches GL again.
	EXPECT_EQ(R_GLStateCache().TextureUnitCount(), 1);
	EXPECT_TRUE(R_GLStateCache().SetStencilMask(0xff));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
