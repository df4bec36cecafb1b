#include <string>
#include <utility>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The GL entry points the caches reach through the loader, replaced by recorders; glBindTexture is
// the server's GL 1.1 body, which does nothing, so texture binds are seen through the counters.
std::vector<std::pair<std::string, unsigned>> glCalls;
void GLAPIENTRY RecordActiveTexture(GLenum unit) {
	glCalls.emplace_back("glActiveTexture", unit - GL_TEXTURE0);
}
void GLAPIENTRY RecordBindBuffer(GLenum target, GLuint buffer) {
	glCalls.emplace_back(target == GL_ARRAY_BUFFER ? "array" : "other", buffer);
}
void GLAPIENTRY RecordObjectLabel(GLenum identifier, GLuint name, GLsizei length, const GLchar *) {
	glCalls.emplace_back(identifier == GL_FRAMEBUFFER ? "framebuffer" : "texture", name);
	glCalls.emplace_back("length", static_cast<unsigned>(length));
}

class GLStateTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedConfig = glConfig;
		savedActive = glActiveTextureARB;
		savedBindBuffer = glBindBuffer;
		savedLabel = glObjectLabel;
		glCalls.clear();
		backEnd = rbBackEndState_t{};
		R_GLStateCache().BeginFrame();
	}
	void TearDown() override {
		glActiveTextureARB = savedActive;
		glBindBuffer = savedBindBuffer;
		glObjectLabel = savedLabel;
		glConfig = savedConfig;
		glStateObserver = nullptr;
		backEnd = rbBackEndState_t{};
		R_GLStateCache().InvalidateAll("test");
	}
	// A context whose loader resolved the recorders.
	void Context() {
		glConfig.isInitialized = true;
		glConfig.maxTextureUnits = 8;
		glConfig.maxTextureImageUnits = 16;
		glActiveTextureARB = RecordActiveTexture;
		glBindBuffer = RecordBindBuffer;
		glObjectLabel = RecordObjectLabel;
		renderBackendCaps_s caps = {};
		caps.valid = true;
		caps.maxTextureUnits = glConfig.maxTextureUnits;
		caps.maxTextureImageUnits = glConfig.maxTextureImageUnits;
		R_GLStateCache_Init(caps);
	}

	glDeviceConfig_s savedConfig;
	ScopedConsoleSystems console;
	PFNGLACTIVETEXTUREARBPROC savedActive = nullptr;
	PFNGLBINDBUFFERPROC savedBindBuffer = nullptr;
	PFNGLOBJECTLABELPROC savedLabel = nullptr;
};

TEST_F(GLStateTest, TheStateCacheSkipsRedundantCalls) {
	Context();
	kaGLStateCache &cache = R_GLStateCache();
	cache.InvalidateAll("test");
	cache.BeginFrame();
	EXPECT_TRUE(cache.ActiveTextureUnit(2));
	EXPECT_FALSE(cache.ActiveTextureUnit(2));
	EXPECT_TRUE(cache.BindTexture(2, GL_TEXTURE_2D, 7)); // unit 2 is already active
	EXPECT_FALSE(cache.BindTexture(2, GL_TEXTURE_2D, 7));
	EXPECT_TRUE(cache.BindTexture(3, GL_TEXTURE_2D, 7)); // another unit: selected first
	EXPECT_TRUE(cache.BindTexture(3, GL_TEXTURE_CUBE_MAP, 7)); // another target of that unit
	EXPECT_FALSE(cache.BindTexture(3, GL_TEXTURE_2D, 7));
	EXPECT_TRUE(cache.BindTexture(3, GL_TEXTURE_BINDING_2D, 7)); // no slot: always called, never kept
	EXPECT_TRUE(cache.BindTexture(3, GL_TEXTURE_BINDING_2D, 7));
	EXPECT_TRUE(cache.BindBuffer(GL_ARRAY_BUFFER, 5));
	EXPECT_FALSE(cache.BindBuffer(GL_ARRAY_BUFFER, 5));
	EXPECT_TRUE(cache.BindBuffer(GL_ARRAY_BUFFER, 0));
	EXPECT_TRUE(cache.BindBuffer(GL_PIXEL_PACK_BUFFER, 1)); // not a cached target
	EXPECT_TRUE(cache.BindBuffer(GL_PIXEL_PACK_BUFFER, 1));
	const std::vector<std::pair<std::string, unsigned>> expected = {
	    {"glActiveTexture", 2}, {"glActiveTexture", 3}, {"array", 5}, {"array", 0}, {"other", 1}, {"other", 1}};
	EXPECT_EQ(glCalls, expected);
	EXPECT_EQ(cache.Stats().bufferMisses, 4);
	EXPECT_EQ(cache.Stats().textureMisses, 7); // 2 unit changes and 5 binds

	// Out-of-range units never reach GL.
	EXPECT_FALSE(cache.ActiveTextureUnit(-1));
	EXPECT_FALSE(cache.ActiveTextureUnit(16));
	EXPECT_FALSE(cache.BindTexture(32, GL_TEXTURE_2D, 1));

	// After an invalidation, or in a new context, the next call reaches GL again.
	cache.InvalidateAll("behind the cache");
	EXPECT_STREQ(cache.LastInvalidation(), "behind the cache");
	EXPECT_TRUE(cache.ActiveTextureUnit(3));
	tr.glContextGeneration++;
	EXPECT_TRUE(cache.BindBuffer(GL_ARRAY_BUFFER, 0));
	EXPECT_TRUE(cache.ActiveTextureUnit(3));
	tr.glContextGeneration--;
}

TEST_F(GLStateTest, WithoutAContextTheCacheCallsNothing) {
	glConfig.isInitialized = false;
	glActiveTextureARB = RecordActiveTexture;
	glBindBuffer = RecordBindBuffer;
	kaGLStateCache &cache = R_GLStateCache();
	EXPECT_FALSE(cache.ActiveTextureUnit(0));
	EXPECT_FALSE(cache.BindTexture(0, GL_TEXTURE_2D, 1));
	EXPECT_FALSE(cache.BindBuffer(GL_ARRAY_BUFFER, 1));
	EXPECT_TRUE(glCalls.empty());
	EXPECT_EQ(cache.Stats().hits + cache.Stats().misses, 0);
	// A context without the entry points is the same.
	glConfig.isInitialized = true;
	glActiveTextureARB = nullptr;
	glBindBuffer = nullptr;
	EXPECT_FALSE(cache.ActiveTextureUnit(0));
	EXPECT_FALSE(cache.BindBuffer(GL_ARRAY_BUFFER, 1));
}

TEST_F(GLStateTest, LegacySelectionLeavesTheCachesUnknown) {
	Context();
	kaGLStateCache &cache = R_GLStateCache();
	EXPECT_TRUE(cache.ActiveTextureUnit(1));
	RB_RecordTextureBinding(GL_TEXTURE_2D, 9);
	ASSERT_TRUE(RB_TextureBindingCached(GL_TEXTURE_2D, 9));
	backEnd.currentTextureUnit = 1;
	GL_SelectTextureNoClient(4); // changes the active unit behind the cache
	EXPECT_TRUE(cache.ActiveTextureUnit(1));
	EXPECT_FALSE(RB_TextureBindingCached(GL_TEXTURE_2D, 9));
}

TEST_F(GLStateTest, TheBindingCacheKeepsFourTargetsUntilInvalidated) {
	EXPECT_EQ(RB_TextureBindingCacheSlot(GL_TEXTURE_2D), 0);
	EXPECT_EQ(RB_TextureBindingCacheSlot(GL_TEXTURE_3D), 1);
	EXPECT_EQ(RB_TextureBindingCacheSlot(GL_TEXTURE_CUBE_MAP), 2);
	EXPECT_EQ(RB_TextureBindingCacheSlot(GL_TEXTURE_2D_ARRAY), 3);
	EXPECT_EQ(RB_TextureBindingCacheSlot(GL_TEXTURE_2D_MULTISAMPLE), -1);
	// A zeroed back end (program start) knows nothing: not even that 0 is bound.
	EXPECT_FALSE(RB_TextureBindingCached(GL_TEXTURE_2D, 0));
	RB_RecordTextureBinding(GL_TEXTURE_2D, 5);
	RB_RecordTextureBinding(GL_TEXTURE_CUBE_MAP, 6);
	RB_RecordTextureBinding(GL_TEXTURE_2D_MULTISAMPLE, 7);
	EXPECT_TRUE(RB_TextureBindingCached(GL_TEXTURE_2D, 5));
	EXPECT_TRUE(RB_TextureBindingCached(GL_TEXTURE_CUBE_MAP, 6));
	EXPECT_FALSE(RB_TextureBindingCached(GL_TEXTURE_2D_MULTISAMPLE, 7));
	EXPECT_FALSE(RB_TextureBindingCached(GL_TEXTURE_2D, 6));
	// A new context drops them: its names start over.
	tr.glContextGeneration++;
	EXPECT_FALSE(RB_TextureBindingCached(GL_TEXTURE_2D, 5));
	tr.glContextGeneration--;
}

TEST_F(GLStateTest, PurgingAnImageInvalidatesTheBindingCache) {
	R_SelectImageStorage(nullptr);
	RB_RecordTextureBinding(GL_TEXTURE_2D, 3);
	RB_RecordTextureBinding(GL_TEXTURE_3D, 4);
	kaImage image("textures/purged");
	image.PurgeImage(); // never loaded: the names it could meet are still unknown afterwards
	for (uint32_t entry : backEnd.textureBindingCache) {
		EXPECT_EQ(entry, TEXTURE_BINDING_UNKNOWN);
	}
	EXPECT_FALSE(RB_TextureBindingCached(GL_TEXTURE_2D, 3));
}

TEST_F(GLStateTest, TheForcedFlagMakesGLStateApplyEveryGroupOnce) {
	std::vector<std::pair<int, int>> applied;
	static std::vector<std::pair<int, int>> *sink;
	sink = &applied;
	glStateObserver = [](int bits, int groups) { sink->emplace_back(bits, groups); };
	const int blend = 0x65;           // source alpha, one minus source alpha
	const int blendNoDepth = 0x165;   // and no depth writes
	const int meaningless = 0x165 | 0x4000;
	r_useStateCaching.SetBool(true);
	GL_ClearStateDelta();
	GL_State(blend);
	GL_State(blend);               // the same word: nothing
	GL_State(blendNoDepth);        // one group
	GL_State(meaningless);         // bits without a group change no GL state
	GL_State(blendNoDepth | 0x40000); // the retained alpha rule is part of the blend group
	GL_ClearStateDelta();
	GL_State(blendNoDepth | 0x40000); // forced: the same word applies everything
	GL_State(blendNoDepth | 0x40000);
	const std::vector<std::pair<int, int>> expected = {{blend, GLSG_ALL},
	                                                   {blendNoDepth, GLSG_DEPTH_MASK},
	                                                   {meaningless, 0},
	                                                   {blendNoDepth | 0x40000, GLSG_BLEND},
	                                                   {blendNoDepth | 0x40000, GLSG_ALL}};
	EXPECT_EQ(applied, expected);
	EXPECT_FALSE(backEnd.forceGlState);
	EXPECT_EQ(backEnd.glStateBits, blendNoDepth | 0x40000);

	// Without state caching every call applies every group.
	applied.clear();
	r_useStateCaching.SetBool(false);
	GL_State(blend);
	GL_State(blend);
	EXPECT_EQ(applied, (std::vector<std::pair<int, int>>{{blend, GLSG_ALL}, {blend, GLSG_ALL}}));
}

TEST_F(GLStateTest, AnInvalidBlendFieldIsAnErrorThatKeepsTheForcedFlag) {
	glConfig.isInitialized = true;
	GL_ClearStateDelta();
	for (const auto &[bits, message] : {std::pair<int, const char *>{0x2, "GL_State: invalid src blend state bits\n"},
	                                    {0x10, "GL_State: invalid dst blend state bits\n"}}) {
		try {
			GL_State(bits);
			ADD_FAILURE() << "no error for " << bits;
		} catch (const kaException &e) {
			EXPECT_STREQ(e.GetError(), message);
		}
		EXPECT_TRUE(backEnd.forceGlState);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
