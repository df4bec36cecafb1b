// Render textures and the render-target commands: the render system's bookkeeping over framebuffers
// whose entry points answer as the test says (the pixels are the display tests').

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/RecordingImageStorage.h"
#include "renderer/system/FramebufferEntryPoints.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Each test gets a fresh fixture that points the global render system at tr, starts in a live
// 800x600 context of generation 1 and swaps the framebuffer entry points for fakes. Tests steer
// the fakes through fakeFramebufferGL_t::status and read its generated, deleted and bound values
// to see what reached GL. Raising tr.glContextGeneration stands for a new context.
class RenderTargetsTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Kept for TearDown, because tr stands in for the global here and one test even sets the
		// global to null.
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		glConfig.windowWidth = 800;
		glConfig.windowHeight = 600;
		tr.glContextGeneration = 1;
		tr.currentRenderTexture = nullptr;
		// The back end's target slots must start empty, since tests compare them with null or fill
		// them by hand.
		backEnd = rbBackEndState_t{};
		renderTextureFailureKeys.Clear();
	}
	void TearDown() override {
		// Textures a test left queued are destroyed before the frame data and glConfig are torn
		// down. tr outlives the test, so a leftover entry would upset the queue counts of the next
		// one.
		tr.ProcessPendingRenderTextureDeletes();
		renderTextureFailureKeys.Clear();
		tr.currentRenderTexture = nullptr;
		R_ShutdownFrameData();
		std::memset(tr.frameCounters, 0, sizeof(tr.frameCounters));
		glConfig = glDeviceConfig_s{};
		renderSystem = savedRenderSystem;
	}
	// Builds an RGBA8 image by filling in its options only. The static list keeps ownership and
	// the fixture never empties it, so returned pointers outlive the test and no address is handed
	// out twice, which matters because failure keys identify images by pointer.
	static kaImage *Image(const char *name, int w, int h) {
		images.emplace_back(new kaImage(name));
		kaImage *image = images.back().get();
		image->opts.format = FMT_RGBA8;
		image->opts.width = w;
		image->opts.height = h;
		return image;
	}
	// Lists the ids of the commands queued in the current frame, in order, by walking the linked
	// list from its head. An otherwise empty list still begins with a BECMD_NOP.
	static std::vector<int> Kinds() {
		std::vector<int> kinds;
		for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
			kinds.push_back(cmd->commandId);
		}
		return kinds;
	}

	// Members are built before SetUp and destroyed after TearDown, so the fake entry points still
	// answer while TearDown deletes the queued textures.
	ScopedConsoleSystems console;
	ScopedFakeFramebufferGL framebuffers;
	kaRenderSystem *savedRenderSystem = nullptr;
	static std::vector<std::unique_ptr<kaImage>> images;
};
std::vector<std::unique_ptr<kaImage>> RenderTargetsTest::images;

TEST_F(RenderTargetsTest, DestroyingTwiceInAFrameQueuesOnceAndTheEndOfTheFrameDestroysOnce) {
	kaRenderTexture *rt = tr.CreateRenderTexture(Image("c", 64, 32), nullptr, nullptr, nullptr);
	ASSERT_NE(rt, nullptr);
	tr.DestroyRenderTexture(rt);
	tr.DestroyRenderTexture(rt);
	// The second call finds the texture already queued. A duplicate entry would free it twice when
	// the frame completes.
	EXPECT_EQ(tr.pendingRenderTextureDeletes.Num(), 1);
	EXPECT_EQ(fakeFramebufferGL_t::deleted, 0);
	tr.CompleteBackEndFrame();
	EXPECT_EQ(tr.pendingRenderTextureDeletes.Num(), 0);
	EXPECT_EQ(fakeFramebufferGL_t::deleted, 1);
}

TEST_F(RenderTargetsTest, DestroyingTheBoundTextureSendsTheNextFlushToTheWindow) {
	kaRenderTexture *rt = tr.CreateRenderTexture(Image("c", 64, 32), nullptr, nullptr, nullptr);
	kaRenderTexture *second = tr.CreateRenderTexture(Image("d", 16, 16), nullptr, nullptr, nullptr);
	tr.BindRenderTexture(rt, second);
	EXPECT_EQ(tr.currentRenderTexture, rt);
	// No commands are issued in this test, so the back end's slots are filled by hand to look as
	// if the bind had run.
	backEnd.currentRenderTargets[0] = rt;
	backEnd.currentRenderTargets[1] = second;
	tr.DestroyRenderTexture(second);
	EXPECT_EQ(backEnd.currentRenderTargets[1], nullptr);
	// Only the first target is tracked as current, so losing the second one leaves the binding in
	// place.
	EXPECT_EQ(tr.currentRenderTexture, rt);
	tr.DestroyRenderTexture(rt);
	EXPECT_EQ(tr.currentRenderTexture, nullptr);
	EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
	// Without a context nothing can be built, and nothing is in flight: destroyed at once.
	glConfig.isInitialized = false;
	EXPECT_EQ(tr.CreateRenderTexture(Image("e", 8, 8), nullptr, nullptr, nullptr), nullptr);
	// Both earlier textures are still waiting, so the check is that the count does not grow rather
	// than that it is zero.
	const int queued = tr.pendingRenderTextureDeletes.Num();
	tr.DestroyRenderTexture(new kaRenderTexture(Image("f", 8, 8), nullptr));
	EXPECT_EQ(tr.pendingRenderTextureDeletes.Num(), queued);
	EXPECT_EQ(fakeFramebufferGL_t::deleted, 0); // its framebuffer never existed
}

TEST_F(RenderTargetsTest, AFailedCombinationIsNotRetriedUntilAnImageOrTheContextChanges) {
	kaImage *color = Image("c", 64, 64);
	kaImage *depth = Image("z", 64, 64);
	// Image() hands out RGBA8, so an image meant as a depth attachment needs its format changed
	// first.
	depth->opts.format = FMT_DEPTH;
	fakeFramebufferGL_t::status = GL_FRAMEBUFFER_UNSUPPORTED;
	EXPECT_EQ(tr.CreateRenderTexture(color, depth, nullptr, nullptr), nullptr);
	EXPECT_EQ(fakeFramebufferGL_t::generated, 1);
	EXPECT_EQ(tr.CreateRenderTexture(color, depth, nullptr, nullptr), nullptr);
	// The count stays at 1 because the remembered failure answers before a framebuffer is
	// generated.
	EXPECT_EQ(fakeFramebufferGL_t::generated, 1);
	ASSERT_EQ(renderTextureFailureKeys.Num(), 1);

	color->storageGeneration++; // reallocated
	EXPECT_EQ(tr.CreateRenderTexture(color, depth, nullptr, nullptr), nullptr);
	EXPECT_EQ(fakeFramebufferGL_t::generated, 2);
	EXPECT_EQ(renderTextureFailureKeys.Num(), 1); // replaced, not added

	tr.glContextGeneration++; // a video restart
	fakeFramebufferGL_t::status = GL_FRAMEBUFFER_COMPLETE;
	// The new generation is what lets this call through; with the old one the remembered failure
	// would still answer, even though the status is now complete.
	kaRenderTexture *rt = tr.CreateRenderTexture(color, depth, nullptr, nullptr);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(fakeFramebufferGL_t::generated, 3);
	EXPECT_EQ(renderTextureFailureKeys.Num(), 0);
	tr.DestroyRenderTexture(rt);
}

TEST_F(RenderTargetsTest, TheSixtyFifthFailureDropsTheOldestKeyAndPruningKeepsOrder) {
	fakeFramebufferGL_t::status = GL_FRAMEBUFFER_UNSUPPORTED;
	std::vector<kaImage *> made;
	for (int i = 0; i < 65; i++) {
		// All 65 images share a name and size, so only the image pointer tells their keys apart.
		made.push_back(Image("f", 4, 4));
		EXPECT_EQ(tr.CreateRenderTexture(made.back(), nullptr, nullptr, nullptr), nullptr);
	}
	ASSERT_EQ(renderTextureFailureKeys.Num(), 64);
	// With room for 64 keys, the 65th failure pushes out made[0] and every other key moves down
	// one: index 0 holds made[1] and index 63 holds made[64].
	EXPECT_EQ(renderTextureFailureKeys[0].images[0], made[1]);
	EXPECT_EQ(renderTextureFailureKeys[63].images[0], made[64]);
	// The oldest is forgotten, so it is tried again.
	const int calls = fakeFramebufferGL_t::generated;
	tr.CreateRenderTexture(made[0], nullptr, nullptr, nullptr);
	EXPECT_EQ(fakeFramebufferGL_t::generated, calls + 1);

	// The retry of made[0] failed too and was appended, pushing out made[1], so index i now holds
	// made[i + 2]. Indexes 5 and 7 are therefore made[7] and made[9], the only two keys that match
	// generation 9 and survive the prune.
	renderTextureFailureKeys[5].glContextGeneration = 9;
	renderTextureFailureKeys[7].glContextGeneration = 9;
	R_PruneRenderTextureFailureKeys(9);
	ASSERT_EQ(renderTextureFailureKeys.Num(), 2);
	EXPECT_EQ(renderTextureFailureKeys[0].images[0], made[7]); // the retry dropped made[1]
	EXPECT_EQ(renderTextureFailureKeys[1].images[0], made[9]);
}

TEST_F(RenderTargetsTest, AFailedResizeNullsTheCallersPointerAndQueuesTheTexture) {
	kaImage *color = Image("c", 64, 64);
	kaRenderTexture *rt = tr.CreateRenderTexture(color, nullptr, nullptr, nullptr);
	ASSERT_NE(rt, nullptr);
	EXPECT_TRUE(tr.ResizeRenderTexture(rt, 128, 32));
	int w = 0, h = 0;
	tr.GetRenderTextureSize(rt, w, h);
	EXPECT_EQ(w, 128);
	EXPECT_EQ(h, 32);
	// No store holds a texture that large.
	ScopedRecordingImageStorage storage;
	// The resize takes the pointer by reference and nulls it on failure, so a copy is needed to
	// recognise the texture in the queue.
	kaRenderTexture *kept = rt;
	EXPECT_FALSE(tr.ResizeRenderTexture(rt, 65536, 65536));
	EXPECT_EQ(rt, nullptr);
	ASSERT_EQ(tr.pendingRenderTextureDeletes.Num(), 1);
	EXPECT_EQ(tr.pendingRenderTextureDeletes[0], kept);
	// A null texture is refused with false, and a named variable is needed because the parameter
	// is a reference.
	kaRenderTexture *none = nullptr;
	EXPECT_FALSE(tr.ResizeRenderTexture(none, 1, 1));
}

// The back end resizes through the render system it holds; the global pointer may be another or none.
TEST_F(RenderTargetsTest, AFailedResizeQueuesTheTextureOnItsOwnRenderSystem) {
	kaRenderTexture *rt = tr.CreateRenderTexture(Image("c", 64, 64), nullptr, nullptr, nullptr);
	ASSERT_NE(rt, nullptr);
	ScopedRecordingImageStorage storage;
	// With no global render system, the failed resize can only reach a queue through the object it
	// was called on.
	renderSystem = nullptr;
	kaRenderTexture *kept = rt;
	EXPECT_FALSE(tr.ResizeRenderTexture(rt, 65536, 65536));
	EXPECT_EQ(rt, nullptr);
	ASSERT_EQ(tr.pendingRenderTextureDeletes.Num(), 1);
	EXPECT_EQ(tr.pendingRenderTextureDeletes[0], kept);
}

TEST_F(RenderTargetsTest, SizesComeFromTheFirstColourImageElseTheDepthImage) {
	kaImage *depth = Image("z", 96, 48);
	kaImage *depth2 = Image("z2", 96, 48);
	depth->opts.format = depth2->opts.format = FMT_DEPTH_STENCIL;
	kaRenderTexture *depthOnly = tr.CreateRenderTexture(nullptr, depth, nullptr, nullptr);
	// The colour and depth sizes differ on purpose, so the result shows which image was asked.
	kaRenderTexture *both = tr.CreateRenderTexture(Image("c", 20, 10), depth2, nullptr, nullptr);
	ASSERT_NE(depthOnly, nullptr);
	ASSERT_NE(both, nullptr);
	// Starting from -1 proves that both values are written.
	int w = -1, h = -1;
	tr.GetRenderTextureSize(depthOnly, w, h);
	EXPECT_EQ(w, 96);
	EXPECT_EQ(h, 48);
	EXPECT_EQ(depthOnly->GetHeight(), 48);
	tr.GetRenderTextureSize(both, w, h);
	EXPECT_EQ(w, 20);
	EXPECT_EQ(both->GetHeight(), 10);
	// A null texture gives 0 by 0 instead of leaving the 20 by 10 of the previous call in place.
	tr.GetRenderTextureSize(nullptr, w, h);
	EXPECT_EQ(w, 0);
	EXPECT_EQ(h, 0);
	tr.SetRenderTextureDebugName(both, "scene");
	tr.SetRenderTextureDebugName(nullptr, "ignored");
	EXPECT_STREQ(both->GetDebugLabel(), "scene");
	tr.DestroyRenderTexture(depthOnly);
	tr.DestroyRenderTexture(both);
}

TEST_F(RenderTargetsTest, TheBackEndBindsEachTargetsFramebufferAndTheWindowAfterwards) {
	kaRenderTexture *a = tr.CreateRenderTexture(Image("c", 64, 64), nullptr, nullptr, nullptr);
	kaRenderTexture *b = tr.CreateRenderTexture(Image("d", 64, 64), nullptr, nullptr, nullptr);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	tr.BindRenderTexture(a, b);
	tr.ClearRenderTarget(true, true, 1, 0, 0, 1, 1);
	tr.ResolveMSAA(a, b, false);
	tr.ResolveMSAA(a, nullptr, false); // needs both
	tr.BindRenderTexture(nullptr, nullptr);
	tr.ClearRenderTarget(true, false, 0, 1, 0, 1, 1); // the window
	// Six calls leave five commands after the leading BECMD_NOP, because the resolve without a
	// destination queues nothing.
	EXPECT_EQ(Kinds(), (std::vector<int>{BECMD_NOP, BECMD_SET_RENDER_TARGET, BECMD_CLEAR_TARGET, BECMD_RESOLVE_MSAA,
	                                     BECMD_SET_RENDER_TARGET, BECMD_CLEAR_TARGET}));
	R_IssueRenderCommands();
	EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
	EXPECT_EQ(fakeFramebufferGL_t::bound, 0u);
	EXPECT_NE(a->GetDeviceHandle(), 0u);
	// A target GL refuses in a new context is not bound: the commands after it reach the window.
	tr.glContextGeneration++;
	fakeFramebufferGL_t::status = GL_FRAMEBUFFER_UNSUPPORTED;
	// The raised generation makes the framebuffer of a stale, so executing this bind has to
	// rebuild it and meets the refusal. In the old context the existing framebuffer would simply
	// have been bound.
	tr.BindRenderTexture(a, nullptr);
	R_IssueRenderCommands();
	EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
	EXPECT_EQ(a->GetDeviceHandle(), 0u);
	EXPECT_EQ(fakeFramebufferGL_t::bound, 0u);
	tr.DestroyRenderTexture(a);
	tr.DestroyRenderTexture(b);
}

TEST_F(RenderTargetsTest, AFramebufferOfAnOlderContextIsForgottenUndeletedAndAFailureWaitsForAChange) {
	kaImage *color = Image("c", 32, 32);
	// Built directly rather than through CreateRenderTexture, so the retry rules checked here are
	// those the texture keeps for itself, not those of the failure key list.
	kaRenderTexture target(color, nullptr);
	ASSERT_TRUE(target.EnsureDeviceHandle());
	const uint32_t first = target.GetDeviceHandle();
	ASSERT_TRUE(target.EnsureDeviceHandle()); // current: nothing built again
	EXPECT_EQ(fakeFramebufferGL_t::generated, 1);
	tr.glContextGeneration++;
	EXPECT_EQ(target.GetDeviceHandle(), 0u); // stale until rebuilt
	ASSERT_TRUE(target.EnsureDeviceHandle());
	EXPECT_EQ(fakeFramebufferGL_t::generated, 2);
	EXPECT_EQ(fakeFramebufferGL_t::deleted, 0); // the old name died with its context
	EXPECT_NE(target.GetDeviceHandle(), first);

	// Refused in this context: not tried again until an attachment changes.
	fakeFramebufferGL_t::status = GL_FRAMEBUFFER_UNSUPPORTED;
	// A reallocated attachment makes the framebuffer outdated even within the same context, so the
	// next use has to rebuild it. Here the old name is still valid and gets deleted, unlike after
	// a context change.
	color->storageGeneration++;
	EXPECT_FALSE(target.MakeCurrent());
	EXPECT_EQ(fakeFramebufferGL_t::deleted, 2); // the replaced framebuffer and the refused one
	EXPECT_FALSE(target.EnsureDeviceHandle());
	EXPECT_EQ(fakeFramebufferGL_t::generated, 3);
	EXPECT_FALSE(target.EnsureDeviceHandle());
	EXPECT_EQ(fakeFramebufferGL_t::generated, 3);
	color->storageGeneration++;
	EXPECT_FALSE(target.EnsureDeviceHandle()); // changed: tried, refused again
	EXPECT_EQ(fakeFramebufferGL_t::generated, 4);
	// A new context alone is enough for another try.
	fakeFramebufferGL_t::status = GL_FRAMEBUFFER_COMPLETE;
	// GL would accept the framebuffer now, but neither the image nor the context has changed since
	// the last refusal, so no attempt is made and the count stays at 4.
	EXPECT_FALSE(target.EnsureDeviceHandle());
	tr.glContextGeneration++;
	EXPECT_TRUE(target.EnsureDeviceHandle());
	EXPECT_EQ(fakeFramebufferGL_t::generated, 5);
	EXPECT_FALSE(target.IsFailed());
	EXPECT_EQ(fakeFramebufferGL_t::bound, 0u); // the build leaves the default framebuffer bound
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
