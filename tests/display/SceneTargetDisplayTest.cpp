// The scene render target on the real context (Mesa's llvmpipe, a 640 x 480 window): its colour and
// depth-stencil formats, sizes and sample counts as GL reports them, made again (which resets the
// cleared frame and drops the back end's temporal history) only when its size or samples change,
// refused images answered with false, and the preserved depth copied from it.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "platform/RenderWindowServices.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Tests the scene render target in a child process that brings up its own renderer device. The
// parent test hands the environment variable and the child test's name to RunChildTest, and the
// child skips itself when the variable is not set. SceneTargetScenario starts the device,
// EnsureScenario takes the target through a sequence of settings, and PreserveDepthScenario then
// clears its depth and copies it. Both scenarios work on the same globals (the cvars, backEnd and
// the rb state), so the order of steps matters.
const char sceneTargetScenario[] = "VELMOR_SCENE_TARGET_SCENARIO";
// Points into the child test's ScopedFakeCommon, so it holds only while that test body runs.
// EnsureScenario reads the warnings through it and needs it set first.
FakeCommon *stFake = nullptr;


// GL can hold several error flags at once, so one read is not enough. The bound of 64 ends the
// loop if glGetError keeps reporting an error, as it may without a usable context.
void SceneTargetDrainGLErrors() {
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
}

// The starting values match no expected row: widths and heights are above 0 there, and -1 cannot
// pass for the 0 that GL reports for a single-sample texture.
struct sceneTargetFacts_t {
	GLint width = 0, height = 0, internalFormat = 0, samples = -1;
};

// What GL holds for the image's texture, single-sample or multisampled.
sceneTargetFacts_t SceneTargetFacts(const kaImage *image) {
	sceneTargetFacts_t facts;
	if (image == nullptr || !image->IsLoaded()) {
		ADD_FAILURE() << "no image";
		return facts;
	}
	// A texture keeps the target it was first bound to, and binding it to another raises
	// GL_INVALID_OPERATION, so the sample count picks the target.
	const GLenum target = image->opts.numSamples > 0 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(target, GLuint(image->texnum));
	glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &facts.width);
	glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &facts.height);
	glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &facts.internalFormat);
	glGetTexLevelParameteriv(target, 0, GL_TEXTURE_SAMPLES, &facts.samples);
	glBindTexture(target, 0);
	return facts;
}

bool SceneTargetComplete(kaRenderTexture *target) {
	if (target == nullptr || !target->EnsureDeviceHandle()) {
		return false;
	}
	glBindFramebuffer(GL_FRAMEBUFFER, target->GetDeviceHandle());
	const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	return status == GL_FRAMEBUFFER_COMPLETE;
}

// The main scene over the whole window, asking for the scene target through tone mapping.
struct sceneTargetView_t {
	sceneTargetView_t() {
		// The edges are inclusive: 0 to 639 is 640 pixels and 0 to 479 is 480.
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.entities = &entity;
	}
	viewEntity_s entity;
	viewDef_s view;
};

void EnsureScenario() {
	sceneTargetView_t s;
	cvarSystem->SetCVarBool("r_hdrToneMap", true);
	cvarSystem->SetCVarInteger("r_screenFraction", 100);
	ASSERT_EQ(glConfig.windowWidth, 640);
	ASSERT_EQ(glConfig.windowHeight, 480);
	ASSERT_EQ(R_DefaultFramebufferSamples(), 0);
	ASSERT_FALSE(R_WindowCarriesMultisampling());
	ASSERT_TRUE(RB_ViewRequestsSceneRenderTarget(&s.view));

	struct row_t {
		const char *name;
		int multiSamples;
		bool taa;
		int fraction;
		int width, height, samples;
		// True when the size or samples differ from those of the row before, so the rows depend on
		// their order. The TAA row asks for 4 samples but gets 0, which differs from the 4 above
		// it; the first half-size row keeps 0 samples but goes from 640 x 480 to 320 x 240.
		bool remade;
	};
	const row_t rows[] = {
	    {"native, single-sample", 0, false, 100, 640, 480, 0, true},
	    {"the same again", 0, false, 100, 640, 480, 0, false},
	    {"four samples", 4, false, 100, 640, 480, 4, true},
	    {"four samples with TAA", 4, true, 100, 640, 480, 0, true},
	    {"half size, never multisampled", 4, false, 50, 320, 240, 0, true},
	    {"half size again", 4, false, 50, 320, 240, 0, false},
	    {"native again", 0, false, 100, 640, 480, 0, true},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		cvarSystem->SetCVarInteger("r_multiSamples", row.multiSamples);
		cvarSystem->SetCVarInteger("r_screenFraction", row.fraction);
		r_temporalAA.SetInteger((row.taa) ? 1 : 0);
		// Marker values planted before each call: a remade target turns them into -1, false and
		// -1, while a kept one leaves 12, true and 11. They are set anew for each row because a
		// remade row wipes them.
		rbSceneRenderTargetClearedFrame = 12;
		rbBackendTemporalHistoryValid = true;
		rbBackendTemporalHistoryFrame = 11;
		kaRenderTexture *before = rbSceneRenderTexture;
		ASSERT_TRUE(RB_EnsureSceneRenderTexture(&s.view));
		ASSERT_NE(rbSceneRenderTexture, nullptr);
		if (!row.remade) {
			EXPECT_EQ(rbSceneRenderTexture, before);
		}
		EXPECT_EQ(rbSceneRenderTargetClearedFrame, row.remade ? -1 : 12);
		EXPECT_EQ(rbBackendTemporalHistoryValid, !row.remade);
		EXPECT_EQ(rbBackendTemporalHistoryFrame, row.remade ? -1 : 11);
		EXPECT_EQ(rbSceneRenderTextureSamples, row.samples);
		ASSERT_EQ(rbSceneRenderTexture->NumColorImages(), 1);
		const kaImage *color = rbSceneRenderTexture->GetColorImage(0);
		const kaImage *depth = rbSceneRenderTexture->GetDepthImage();
		ASSERT_NE(color, nullptr);
		ASSERT_NE(depth, nullptr);
		EXPECT_STREQ(color->GetName(), "_hdrSceneColor");
		EXPECT_STREQ(depth->GetName(), "_hdrSceneDepthStencil");
		const sceneTargetFacts_t colorFacts = SceneTargetFacts(color), depthFacts = SceneTargetFacts(depth);
		EXPECT_EQ(colorFacts.width, row.width);
		EXPECT_EQ(colorFacts.height, row.height);
		EXPECT_EQ(colorFacts.internalFormat, GL_RGBA16F);
		EXPECT_EQ(colorFacts.samples, row.samples);
		EXPECT_EQ(depthFacts.width, row.width);
		EXPECT_EQ(depthFacts.height, row.height);
		EXPECT_EQ(depthFacts.internalFormat, GL_DEPTH24_STENCIL8);
		EXPECT_EQ(depthFacts.samples, row.samples);
		EXPECT_TRUE(SceneTargetComplete(rbSceneRenderTexture));
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	}
	// With TAA on, the table shows 4 requested samples ending as 0, so the eight-sample case needs
	// it off.
	r_temporalAA.SetInteger(0);

	// Eight samples are more than this GL gives: the images get what it can, four, and are kept so
	// from frame to frame instead of being made again each time.
	cvarSystem->SetCVarInteger("r_multiSamples", 8);
	stFake->warnings.clear();
	ASSERT_TRUE(RB_EnsureSceneRenderTexture(&s.view));
	EXPECT_EQ(rbSceneRenderTextureSamples, 4);
	EXPECT_EQ(SceneTargetFacts(rbSceneRenderTexture->GetColorImage(0)).samples, 4);
	EXPECT_EQ(stFake->warnings.size(), 1u) << testing::PrintToString(stFake->warnings);
	kaRenderTexture *granted = rbSceneRenderTexture;
	// An equal pointer would not show storage made again inside the same image, so the generation
	// is compared too. The warning count staying at 1 shows that the second call did not warn
	// again.
	const uint64_t generation = rbSceneRenderTexture->GetColorImage(0)->storageGeneration;
	ASSERT_TRUE(RB_EnsureSceneRenderTexture(&s.view));
	EXPECT_EQ(rbSceneRenderTexture, granted);
	EXPECT_EQ(rbSceneRenderTexture->GetColorImage(0)->storageGeneration, generation);
	EXPECT_EQ(stFake->warnings.size(), 1u) << testing::PrintToString(stFake->warnings);
	EXPECT_TRUE(SceneTargetComplete(rbSceneRenderTexture));

	// A target larger than GL's texture limit cannot be made: false, and the view draws without it.
	cvarSystem->SetCVarInteger("r_multiSamples", 0);
	// The right edge is inclusive and the left is 0, so the width is the limit plus 100. With a
	// limit of 16384 the edge is 16483, which still fits in 16 bits.
	s.view.viewportRect.right = static_cast<int16_t>(glConfig.maxTextureSize + 99);
	EXPECT_FALSE(RB_EnsureSceneRenderTexture(&s.view)) << testing::PrintToString(stFake->warnings);
	SceneTargetDrainGLErrors();
	s.view.viewportRect.right = 639;
	// Back at a size and sample count GL gives, the target is whole again.
	cvarSystem->SetCVarInteger("r_multiSamples", 0);
	ASSERT_TRUE(RB_EnsureSceneRenderTexture(&s.view));
	EXPECT_TRUE(SceneTargetComplete(rbSceneRenderTexture));
	EXPECT_FALSE(RB_EnsureSceneRenderTexture(nullptr));
	cvarSystem->SetCVarBool("r_hdrToneMap", false);
}

void PreserveDepthScenario() {
	sceneTargetView_t s;
	cvarSystem->SetCVarBool("r_hdrToneMap", true);
	cvarSystem->SetCVarInteger("r_multiSamples", 0);
	cvarSystem->SetCVarInteger("r_screenFraction", 100);
	ASSERT_TRUE(RB_EnsureSceneRenderTexture(&s.view));
	backEnd.frameCount = 21;
	backEnd.viewDef = &s.view;
	backEnd.currentRenderTargets[0] = rbSceneRenderTexture;
	ASSERT_TRUE(rbSceneRenderTexture->MakeCurrent());
	// An enabled scissor would confine glClear to its box, and a false depth mask would stop it
	// from writing depth, so both are set before the clear.
	glDisable(GL_SCISSOR_TEST);
	glDepthMask(GL_TRUE);
	glClearDepth(0.25);
	glClear(GL_DEPTH_BUFFER_BIT);

	// Not a view that keeps the far depth: no copy, none published.
	RB_CaptureSceneRenderTargetPreserveDepthImage();
	EXPECT_EQ(rbSceneRenderTargetPreserveDepthFrame, -1);
	EXPECT_EQ(rbFinishedDepthFrame, -1);

	// The mark equals backEnd.frameCount and names backEnd.viewDef; the same call that copied
	// nothing above now makes the copy.
	rbSceneRenderTargetPreserveFarDepthFrame = 21;
	rbSceneRenderTargetPreserveFarDepthView = &s.view;
	RB_CaptureSceneRenderTargetPreserveDepthImage();
	ASSERT_EQ(rbSceneRenderTargetPreserveDepthFrame, 21);
	EXPECT_EQ(rbSceneRenderTargetPreserveDepthWidth, 640);
	EXPECT_EQ(rbSceneRenderTargetPreserveDepthHeight, 480);
	kaImage *copy = rbSceneRenderTargetPreserveDepthImage;
	ASSERT_NE(copy, nullptr);
	EXPECT_STREQ(copy->GetName(), "_scenePreserveDepth");
	EXPECT_EQ(rbFinishedDepthImage, copy);
	EXPECT_EQ(rbFinishedDepthView, &s.view);
	EXPECT_EQ(rbFinishedDepthFrame, 21);
	EXPECT_EQ(rbFinishedDepthWidth, 640);
	EXPECT_EQ(rbFinishedDepthHeight, 480);
	kaRenderTexture::BindNull();
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_2D, GLuint(copy->texnum));
	// Filled with -1, which no depth from 0 to 1 can equal, so a pixel that was not read back
	// fails.
	std::vector<float> depth(640 * 480, -1.0f);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	// The stride of 997 checks 309 of the 307200 pixels. Each step moves 357 columns on, and as
	// 357 and 640 share no factor the samples fall in 309 different columns.
	for (size_t i = 0; i < depth.size(); i += 997) {
		ASSERT_NEAR(depth[i], 0.25f, 1e-5f) << i;
	}

	// Another target current: the copy is forgotten and not made again.
	backEnd.currentRenderTargets[0] = nullptr;
	RB_CaptureSceneRenderTargetPreserveDepthImage();
	EXPECT_EQ(rbSceneRenderTargetPreserveDepthFrame, -1);
	EXPECT_EQ(rbSceneRenderTargetPreserveDepthWidth, 0);
	// This pointer and the two view pointers below name s.view, which ends with this function, so
	// they are cleared before it returns.
	backEnd.viewDef = nullptr;
	rbSceneRenderTargetPreserveFarDepthFrame = -1;
	rbSceneRenderTargetPreserveFarDepthView = nullptr;
	rbFinishedDepthImage = nullptr;
	rbFinishedDepthView = nullptr;
	rbFinishedDepthFrame = -1;
	cvarSystem->SetCVarBool("r_hdrToneMap", false);
	SceneTargetDrainGLErrors();
}

void SceneTargetScenario() {
	// Registration comes before the first cvar is set, and the window's size and hidden flag are
	// set before the device bring-up that uses them.
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarInteger("r_windowWidth", 640);
	cvarSystem->SetCVarInteger("r_windowHeight", 480);
	cvarSystem->SetCVarBool("r_hiddenWindow", true);
	const bool videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
	char error[256] = {};
	ASSERT_TRUE(R_InitRendererDevice(false, false, error, sizeof(error))) << error;
	ASSERT_TRUE(R_ImageStorageUsesGL());
	ASSERT_TRUE(glConfig.hasGlsl);
	SceneTargetDrainGLErrors();
	// A fatal ASSERT inside returns only from EnsureScenario, so the depth scenario still runs
	// after it.
	EnsureScenario();
	PreserveDepthScenario();
	// The shutdown before the images are purged leaves no target naming them.
	R_ShutdownRenderTargetsBeforeImagePurge();
	EXPECT_EQ(rbSceneRenderTexture, nullptr);
	// Here -1 stands for no target; 0 would be the valid count of a single-sample one.
	EXPECT_EQ(rbSceneRenderTextureSamples, -1);
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DeviceBringUpSceneTargetChild, Run) {
	if (std::getenv(sceneTargetScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the scene target test";
	}
	ScopedFakeCommon common;
	stFake = &common.fake;
	ScopedConsoleSystems console;
	SceneTargetScenario();
}

TEST(DeviceBringUp, TheSceneTargetHasItsFormatsSizesAndSamplesAndIsRemadeOnlyWhenTheyChange) {
	displaytest::RunChildTest(sceneTargetScenario, "1", "DeviceBringUpSceneTargetChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
