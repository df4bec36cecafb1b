// The VR frame with an accepting VR back end in place of the one without a runtime: which frames
// are taken, the render system's targets, the target switches through a whole frame and the
// window state the frame gives back.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/classic/BackEndState.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/FramebufferEntryPoints.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/vr/VRBackend.h"
#include "renderer/vr/VRFrame.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// What the accepting back end was asked and how it answers.
struct fakeVRBackend_t {
	// False selects the path where the render system makes its own targets; true sends the frame
	// to the prepare entry instead.
	bool ownsTargets = false;
	bool prepares = true;
	int releases = 0;
	int prepared = 0;
	// The frame as it arrived, copied before the prepare entry changes anything, so a test can see
	// what the render system had already settled.
	renderVRFrame_s preparedFrame = {};
	int beginBackEnds = 0;
	// The eye of each target command in the order the back end ran them, with -1 for the virtual
	// screen.
	std::vector<int> targetEyes;
	int presents = 0;
	int shutdowns = 0;
};
// Global because the table below holds plain function pointers, whose lambdas cannot capture
// anything. SetUp resets it, so counts start at zero in each test.
fakeVRBackend_t fake;

// The entries are matched to the table's members by position alone, so their order must follow the
// declaration of renderVRBackend_s.
const renderVRBackend_s acceptingBackend = {
	[] { return fake.ownsTargets; },
	[](renderVRFrame_s &frame) {
		// The copy has to be taken before the two writes below, or the tests would see the back
		// end's values in place of the caller's.
		fake.prepared++;
		fake.preparedFrame = frame;
		// The back end may settle the frame's own part: its eye size here.
		frame.eyeWidth = 1000;
		// Written to show that it is dropped: the eye images lie in the part that is taken from
		// the caller's frame, so 77 must not turn up in tr.vrFrame.
		frame.eyeImages[1] = 77;
		return fake.prepares;
	},
	[] { fake.releases++; },
	[] { return true; },
	[](renderVRGraphicsBinding_s &binding) {
		// A pattern that differs from the tests' own fill and from zero, so a binding filled here
		// can be told from an untouched or a cleared one.
		std::memset(&binding, 0x5a, sizeof(binding));
		return true;
	},
	[] { fake.beginBackEnds++; },
	[](const void *command) { fake.targetEyes.push_back(static_cast<const vrTargetCommand_t *>(command)->eye); },
	[] {
		fake.presents++;
		return true;
	},
	[] { fake.shutdowns++; },
};

// Builds a frame that is accepted as it stands when the screen size is usable. Tests then spoil
// one property at a time, so a refusal can be put down to that property.
renderVRFrame_s Frame(int screenWidth, int screenHeight, bool stereo = false, int eyeWidth = 512, int eyeHeight = 512) {
	renderVRFrame_s frame = {};
	frame.active = 1;
	frame.stereo = stereo ? 1 : 0;
	frame.eyeWidth = eyeWidth;
	frame.eyeHeight = eyeHeight;
	frame.eyeImages[0] = 11;
	frame.eyeImages[1] = 12;
	frame.screenWidth = screenWidth;
	frame.screenHeight = screenHeight;
	frame.renderSystemScreen = 1;
	// Distinct bytes, 100 to 131, so that a shifted or partial copy shows up when the frame is
	// compared byte by byte.
	for (int i = 0; i < 32; i++) {
		frame.backEndImages[i] = static_cast<uint8_t>(100 + i);
	}
	// Only element 0 is set. Element 4 stays zero, which means no release of the images is asked
	// for until a test sets it.
	frame.backEndControl[0] = 9;
	return frame;
}

// Runs the real render system on a fake framebuffer GL with the accepting back end plugged in. The
// globals it changes are put back in TearDown, because other tests of the same program share them.
class VRFrameTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		glConfig.arb2PathEnabled = true;
		glConfig.maxTextureSize = 8192;
		// The window is 800 by 600, so a VR screen of 1024 by 768 can be told from it whenever the
		// size is switched or restored.
		glConfig.windowWidth = 800;
		glConfig.windowHeight = 600;
		tr.tiledViewport[0] = tr.tiledViewport[1] = 0;
		tr.currentRenderCrop = 0;
		// -1 stands for the virtual screen, 0 and 1 for the left and right eye.
		tr.vrEye = -1;
		backEnd = rbBackEndState_t{};
		renderTextureFailureKeys.Clear(); // a failed target of another test is not retried otherwise
		fake = fakeVRBackend_t{};
		r_vrBackend = &acceptingBackend;
	}
	void TearDown() override {
		// This comes before the back end is swapped, since destroying the targets also calls the
		// installed back end's shutdown entry. The pending deletes then run while the fake GL, a
		// member of the fixture, still exists.
		R_VR_DestroyTargets();
		tr.ProcessPendingRenderTextureDeletes();
		r_vrBackend = &r_vrBackendWithoutRuntime;
		tr.tiledViewport[0] = tr.tiledViewport[1] = 0;
		// A test may have pointed this at a GUI model on its own stack, which is gone by now.
		tr.guiModel = nullptr;
		R_SetVRSwapIntervalBypass(false);
		R_ShutdownFrameData();
		glConfig = glDeviceConfig_s{};
		renderSystem = savedRenderSystem;
	}
	// Lists the ids of the commands queued so far. It reads the current frame's list, so it
	// belongs between BeginFrame and EndFrame.
	static std::vector<int> Kinds() {
		std::vector<int> kinds;
		for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
			kinds.push_back(cmd->commandId);
		}
		return kinds;
	}

	// Both helpers are built before SetUp and destroyed after TearDown, so they cover the whole
	// life of the targets.
	ScopedConsoleSystems console;
	ScopedFakeFramebufferGL framebuffers;
	kaRenderSystem *savedRenderSystem = nullptr;
};

// The limits are inclusive, 64 to 8192 in each direction, and the device's texture limit applies
// on top. The 8193 cases raise that limit to 16384 so that only the fixed bound can refuse them,
// while 4096 against a limit of 2048 fails on the device limit alone.
TEST_F(VRFrameTest, OnlyAPresentableFrameOfUsableSizesBecomesActive) {
	struct {
		const char *what;
		renderVRFrame_s frame;
		int maxTextureSize;
		bool active;
	} cases[] = {
		{"63 wide", Frame(63, 600), 8192, false},
		{"63 high", Frame(800, 63), 8192, false},
		{"8193 wide", Frame(8193, 600), 16384, false},
		{"8193 high", Frame(800, 8193), 16384, false},
		{"larger than the texture limit", Frame(4096, 600), 2048, false},
		{"the smallest", Frame(64, 64), 8192, true},
		{"the largest", Frame(8192, 8192), 8192, true},
	};
	for (const auto &c : cases) {
		glConfig.maxTextureSize = c.maxTextureSize;
		tr.SetVRFrame(&c.frame);
		EXPECT_EQ(tr.vrFrame.active != 0, c.active) << c.what;
		EXPECT_EQ(R_VR_FrameActive(), c.active) << c.what;
	}
	glConfig.maxTextureSize = 8192;
	renderVRFrame_s frame = Frame(800, 600);
	frame.renderSystemScreen = 0; // nobody provides the screen target
	tr.SetVRFrame(&frame);
	EXPECT_EQ(tr.vrFrame.active, 0);
	frame = Frame(800, 600);
	frame.active = 0;
	tr.SetVRFrame(&frame);
	EXPECT_EQ(tr.vrFrame.active, 0);
	// Without a runtime nothing can present, which is where the server always is.
	r_vrBackend = &r_vrBackendWithoutRuntime;
	// The same description is accepted with the other back end, so only the missing runtime can be
	// the reason for the refusal.
	frame = Frame(800, 600);
	tr.SetVRFrame(&frame);
	EXPECT_EQ(tr.vrFrame.active, 0);
	r_vrBackend = &acceptingBackend;
	// The context is taken away and given back around one unchanged frame: refused without it,
	// active with it.
	glConfig.isInitialized = false;
	tr.SetVRFrame(&frame);
	EXPECT_EQ(tr.vrFrame.active, 0);
	glConfig.isInitialized = true;
	tr.SetVRFrame(&frame);
	EXPECT_EQ(tr.vrFrame.active, 1);
	// Null withdraws a frame that was active, rather than leaving the last one standing.
	tr.SetVRFrame(nullptr);
	EXPECT_EQ(tr.vrFrame.active, 0);
}

// Bad eyes cost the frame its stereo but not its activity, since the virtual screen can still be
// shown. Both eye handles must be nonzero and the eye sizes must lie within the same bounds as the
// screen.
TEST_F(VRFrameTest, RenderSystemTargetsAreMadeOnDemandAndStereoDegradesToMono) {
	struct {
		const char *what;
		renderVRFrame_s frame;
		int firstEye, secondEye;
		bool stereo;
	} cases[] = {
		{"zero eye handles", Frame(800, 600, true), 0, 0, false},
		{"one zero eye handle", Frame(800, 600, true), 11, 0, false},
		{"eyes too small", Frame(800, 600, true, 63, 512), 11, 12, false},
		{"eyes too large", Frame(800, 600, true, 512, 8193), 11, 12, false},
		{"usable eyes", Frame(800, 600, true), 11, 12, true},
	};
	for (const auto &c : cases) {
		renderVRFrame_s frame = c.frame;
		frame.eyeImages[0] = c.firstEye;
		frame.eyeImages[1] = c.secondEye;
		tr.SetVRFrame(&frame);
		EXPECT_EQ(tr.vrFrame.active, 1) << c.what;
		EXPECT_EQ(tr.vrFrame.stereo != 0, c.stereo) << c.what;
	}
	// The three targets, each a colour and a depth image under its name and label.
	const char *labels[3] = {"velMor VR virtual screen", "velMor VR left eye", "velMor VR right eye"};
	const char *colors[3] = {"_vrScreenColor", "_vrEyeColor0", "_vrEyeColor1"};
	const char *depths[3] = {"_vrScreenDepth", "_vrEyeDepth0", "_vrEyeDepth1"};
	// Index 0 is the virtual screen and an eye's target sits at eye + 1. The eyes exist here
	// because the last case above was the usable stereo frame.
	for (int i = 0; i < 3; i++) {
		kaRenderTexture *target = tr.vrTargets[i];
		ASSERT_NE(target, nullptr) << i;
		EXPECT_STREQ(target->GetDebugLabel(), labels[i]);
		EXPECT_STREQ(target->GetColorImage(0)->GetName(), colors[i]);
		EXPECT_STREQ(target->GetDepthImage()->GetName(), depths[i]);
		EXPECT_EQ(target->GetDepthImage()->opts.format, FMT_DEPTH_STENCIL);
		EXPECT_EQ(target->GetWidth(), i == 0 ? 800 : 512);
	}
	// A new size resizes the existing target; the same frame leaves it as it is.
	kaRenderTexture *screen = tr.vrTargets[0];
	// A mono frame, so only the screen target is concerned. The unchanged pointer below shows that
	// it was resized in place and not built again.
	renderVRFrame_s larger = Frame(1024, 768);
	tr.SetVRFrame(&larger);
	EXPECT_EQ(tr.vrTargets[0], screen);
	EXPECT_EQ(screen->GetWidth(), 1024);
	EXPECT_EQ(screen->GetHeight(), 768);

	// A screen target that cannot be built leaves the frame inactive.
	R_VR_DestroyTargets();
	// Clears the old targets away first, so the next frame has to build its screen from nothing
	// and meets the failing status.
	tr.ProcessPendingRenderTextureDeletes();
	EXPECT_EQ(fake.shutdowns, 1);
	fakeFramebufferGL_t::status = GL_FRAMEBUFFER_UNSUPPORTED;
	tr.SetVRFrame(&larger);
	EXPECT_EQ(tr.vrFrame.active, 0);
	EXPECT_EQ(tr.vrTargets[0], nullptr);
}

// When the back end owns the targets, the result is put together from two sources: the first 16
// bytes from the copy the back end prepared, the rest from the caller's frame.
TEST_F(VRFrameTest, BackEndTargetsTakeTheBackEndsOwnPartAndCarryTheRestUnchanged) {
	fake.ownsTargets = true;
	renderVRFrame_s frame = Frame(800, 600, true, 8193, 512); // eyes it cannot have
	frame.eyeImages[0] = 0;
	frame.eyeImages[1] = 0; // the back end's own eyes need no handles
	tr.SetVRFrame(&frame);
	ASSERT_EQ(fake.prepared, 1);
	// The eye width of 8193 had already cost the frame its stereo before the back end was asked.
	EXPECT_EQ(fake.preparedFrame.stereo, 0);
	EXPECT_EQ(tr.vrFrame.active, 1);
	EXPECT_EQ(tr.vrFrame.eyeWidth, 1000);  // from the prepared copy
	EXPECT_EQ(tr.vrFrame.eyeImages[1], 0); // offset 16 on is the frame's
	// Compares bytes 16 to 71, everything behind the back end's own part, so the 77 it wrote into
	// its copy would be caught here too.
	EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(&tr.vrFrame) + 16,
	                      reinterpret_cast<const uint8_t *>(&frame) + 16, 56),
	          0);
	EXPECT_EQ(tr.vrTargets[0], nullptr); // nothing of the render system's is made

	// A back end that fails to prepare its targets makes the whole frame inactive; there is no
	// falling back to the render system's targets.
	fake.prepares = false;
	tr.SetVRFrame(&frame);
	EXPECT_EQ(tr.vrFrame.active, 0);

	// Releasing the images first needs a context; without one the frame stops there.
	fake.prepares = true;
	// Element 4 asks for the back end's images to be released before the frame is prepared. The
	// count stays at 1 in the second call because the missing context ends it before the release.
	frame.backEndControl[4] = 1;
	tr.SetVRFrame(&frame);
	EXPECT_EQ(fake.releases, 1);
	EXPECT_EQ(tr.vrFrame.active, 1);
	glConfig.isInitialized = false;
	tr.SetVRFrame(&frame);
	EXPECT_EQ(fake.releases, 1);
	EXPECT_EQ(tr.vrFrame.active, 0);
}

// Follows one stereo frame from its description through the screen and both eyes to the finish.
// The order matters: SetVRFrame comes before BeginFrame, and the targets are switched between
// BeginFrame and EndFrame.
TEST_F(VRFrameTest, AStereoFrameSwitchesTargetsAndTheWindowStateReturnsAtTheFinish) {
	kaGuiModel gui;
	tr.guiModel = &gui;
	// Values unlike any target's size, so that the change to the screen's width of 1024 in
	// BeginFrame is visible.
	glConfig.uiViewport[0] = 10;
	glConfig.uiViewport[1] = 20;
	glConfig.uiViewport[2] = 300;
	glConfig.uiViewport[3] = 200;
	renderVRFrame_s frame = Frame(1024, 768, true, 640, 720);
	tr.SetVRFrame(&frame);
	ASSERT_EQ(tr.vrFrame.stereo, 1);

	// The size passed in is the window's, but an active VR frame puts its own screen size into
	// glConfig and the first render crop.
	tr.BeginFrame(800, 600);
	EXPECT_EQ(tr.vrEye, -1);
	EXPECT_EQ(glConfig.windowWidth, 1024);
	EXPECT_EQ(glConfig.windowHeight, 768);
	EXPECT_EQ(tr.renderCrops[0].width, 1024);
	EXPECT_EQ(glConfig.uiViewport[2], 1024);
	EXPECT_EQ(R_GetEffectiveSwapInterval(), 0);
	renderVRFrameResult_s result;
	tr.GetVRFrameResult(result);
	EXPECT_EQ(result.began, 1);
	// The key is frameCount * 4 plus the eye plus one, so that each target of a frame has its own:
	// in frame 10 the screen gives 40 and the left eye 41.
	const int frameKey = static_cast<int>(R_VR_EyeSubviewFrameKey());
	EXPECT_EQ(frameKey, tr.frameCount * 4);
	EXPECT_EQ(R_VR_FrontEndEye(), -1);

	// Eyes outside -1 to 1 are refused, even in a stereo frame.
	EXPECT_FALSE(tr.SetVRRenderTarget(2));
	EXPECT_FALSE(tr.SetVRRenderTarget(-2));
	EXPECT_TRUE(tr.SetVRRenderTarget(-1)); // already current
	// A switch carries all size-dependent state with it: the window size, the post-process source
	// size and the temporal output size all become the eye's 640 by 720.
	ASSERT_TRUE(tr.SetVRRenderTarget(0));
	EXPECT_EQ(glConfig.windowWidth, 640);
	EXPECT_EQ(glConfig.windowHeight, 720);
	EXPECT_EQ(tr.postProcessSourceSize.z, 640.0f);
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().outputHeight, 720);
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().effectiveScale, 100);
	EXPECT_EQ(R_VR_FrontEndEye(), 0);
	const int64_t left = R_VR_EyeSubviewFrameKey();
	// A crop open refuses the switch.
	tr.CropRenderSize(320, 240, false, false);
	// Emptied so that the warning found below can only come from the refused switch.
	Common().Clear();
	EXPECT_FALSE(tr.SetVRRenderTarget(1));
	EXPECT_TRUE(Common().Warned("SetVRRenderTarget( 1 ): a render crop is open")) << Common().WarningLines();
	// With the crop closed, the very same switch succeeds.
	tr.UnCrop();
	ASSERT_TRUE(tr.SetVRRenderTarget(1));
	EXPECT_EQ(R_VR_FrontEndEye(), 1);
	EXPECT_NE(R_VR_EyeSubviewFrameKey(), left);
	EXPECT_EQ(left, static_cast<int64_t>(tr.frameCount) * 4 + 1);

	// The window is resized meanwhile: it takes effect once the frame is done.
	R_VR_PublishWindowSize(1280, 720);
	R_VR_PublishWindowSize(0, 720); // not a size
	R_VR_PublishUIViewport(0, 0, 1280, 720);
	// The published size is only held back so far; the left-over eye size must stay until the
	// frame has ended.
	EXPECT_EQ(glConfig.windowWidth, 640);

	// Read before EndFrame, so the result is compared with the number of the frame that was drawn,
	// whatever happens to the counter there.
	const int frameCount = tr.frameCount;
	tr.EndFrame(nullptr, nullptr);
	// The two successful eye switches lie between a screen command at either end. The refused
	// switches left no command behind.
	EXPECT_EQ(fake.targetEyes, (std::vector<int>{-1, 0, 1, -1}));
	EXPECT_EQ(fake.beginBackEnds, 1);
	EXPECT_EQ(fake.presents, 1);
	tr.GetVRFrameResult(result);
	EXPECT_EQ(result.frameCount, frameCount);
	EXPECT_EQ(result.leftEyeRendered, 1);
	EXPECT_EQ(result.rightEyeRendered, 1);
	EXPECT_EQ(tr.vrFrame.active, 0);
	EXPECT_EQ(tr.vrEye, -1);
	// The window comes back at the size published during the frame, not at the 800 by 600 it had
	// before, and the publication with zero width has changed nothing.
	EXPECT_EQ(glConfig.windowWidth, 1280);
	EXPECT_EQ(glConfig.windowHeight, 720);
	EXPECT_EQ(tr.renderCrops[0].width, 1280);
	EXPECT_EQ(glConfig.uiViewport[2], 1280);

	// Without a new frame description the next frame is the window's.
	tr.BeginFrame(1280, 720);
	EXPECT_EQ(glConfig.windowWidth, 1280);
	EXPECT_NE(R_GetEffectiveSwapInterval(), -1);
	// Even the screen is refused now, though -1 is the current eye: without an active VR frame
	// there is no target to switch to.
	EXPECT_FALSE(tr.SetVRRenderTarget(-1));
	EXPECT_EQ(R_VR_EyeSubviewFrameKey(), static_cast<int64_t>(tr.frameCount) * 4);
	tr.EndFrame(nullptr, nullptr);
}

TEST_F(VRFrameTest, AMonoFrameHasNoEyesAndTilingDropsTheFrame) {
	renderVRFrame_s frame = Frame(1024, 768);
	tr.SetVRFrame(&frame);
	tr.BeginFrame(800, 600);
	EXPECT_FALSE(tr.SetVRRenderTarget(0));
	EXPECT_FALSE(tr.SetVRRenderTarget(1));
	EXPECT_EQ(R_VR_FrontEndEye(), -1);
	tr.EndFrame(nullptr, nullptr);
	// Nothing was published during this frame, so the window returns to the size it had before.
	EXPECT_EQ(glConfig.windowWidth, 800);

	// The description has to be given again, because the end of a frame uses it up.
	tr.SetVRFrame(&frame);
	tr.tiledViewport[0] = 800;
	tr.tiledViewport[1] = 600;
	// A tiled viewport is only noticed here, after the frame was accepted: BeginFrame drops it and
	// goes on with the window.
	tr.BeginFrame(800, 600);
	EXPECT_EQ(tr.vrFrame.active, 0);
	EXPECT_EQ(tr.vrEye, -1);
	EXPECT_EQ(glConfig.windowWidth, 800);
	// Looked at before EndFrame, while the list still holds what BeginFrame queued.
	for (int kind : Kinds()) {
		EXPECT_NE(kind, BECMD_VR_TARGET);
	}
	tr.EndFrame(nullptr, nullptr);
	tr.tiledViewport[0] = tr.tiledViewport[1] = 0;
}

TEST_F(VRFrameTest, TheGraphicsBindingComesFromTheBackEndOnlyWithAContext) {
	renderVRGraphicsBinding_s binding;
	// Neither zero nor the fake's pattern, so both outcomes below must have been written by the
	// call.
	std::memset(&binding, 0x11, sizeof(binding));
	EXPECT_TRUE(tr.GetVRGraphicsBinding(binding));
	// The last byte is checked to show that the whole binding was handed on.
	EXPECT_EQ(binding.bytes[143], 0x5a);
	// The binding still holds the pattern of the first call, so the zeros show that a refusal
	// clears it and does not leave old handles behind.
	glConfig.isInitialized = false;
	EXPECT_FALSE(tr.GetVRGraphicsBinding(binding));
	for (uint8_t b : binding.bytes) {
		ASSERT_EQ(b, 0);
	}
}

// Teardown has to release the targets while their images still exist. It also calls the back end's
// shutdown and makes the frame inactive, so nothing goes on using targets that are gone.
TEST_F(VRFrameTest, TheTargetTeardownBeforeTheImagePurgeDestroysTheVRTargets) {
	renderVRFrame_s frame = Frame(800, 600, true);
	tr.SetVRFrame(&frame);
	ASSERT_NE(tr.vrTargets[2], nullptr);
	// The counter runs on across tests, so only the difference counts: one framebuffer each for
	// the screen and the two eyes.
	const int deleted = fakeFramebufferGL_t::deleted;
	R_ShutdownRenderTargetsBeforeImagePurge();
	EXPECT_EQ(fake.shutdowns, 1);
	EXPECT_EQ(tr.vrFrame.active, 0);
	for (kaRenderTexture *target : tr.vrTargets) {
		EXPECT_EQ(target, nullptr);
	}
	EXPECT_EQ(fakeFramebufferGL_t::deleted, deleted + 3); // each target's framebuffer
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
