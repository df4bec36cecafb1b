// Render textures on the real context (Mesa's llvmpipe): framebuffers built over image storage,
// cleared and read back, refused by GL and reported, rebuilt after a reallocation or a new context,
// bound face by face and layered, and the default render target with its premultiplied state.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "platform/RenderWindowServices.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "lib/text/CmdArgs.h"
#include "engine/common/Exception.h"
#include "display/DisplayChild.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Two tests work as a pair: the parent starts the child in a process of its own, and the child
// runs only when the environment variable named here is set. The child brings up one device and
// runs six cases on it in a fixed order, all sharing its GL state, the global tr and the warnings
// collected by rtFake. Since the binding and the GL error flag outlive a case, the cases go back
// to framebuffer 0, and the later ones also purge their images and drain errors. The second case
// restarts the device, so the cases after it run in a newer context than the first.
const char renderTextureScenario[] = "VELMOR_RENDER_TEXTURE_SCENARIO";

// Points at the child's own ScopedFakeCommon and is set only while the scenario runs. The helpers
// and cases use it without a null check, so they can't be called outside that span.
FakeCommon *rtFake = nullptr;

// GL holds an error until it is read, so a leftover one would fail a later case's glGetError
// check. The limit of 64 ends the loop even if the context reports errors without end.
void DrainGLErrors() {
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
}

// Makes a square image with a single level. Calling it again on an image that already has storage
// allocates anew, even at the same size, and the reallocation check depends on that.
void AllocTarget(kaImage &image, int type, textureFormat_t format, int size, int samples = 0) {
	kaImageOpts opts;
	opts.textureType = type;
	opts.format = format;
	opts.width = size;
	opts.height = size;
	opts.numLevels = 1;
	opts.numSamples = samples;
	image.AllocImage(opts, TF_NEAREST, TR_CLAMP);
}

// The -1 start keeps a query that wrote nothing from passing for framebuffer 0, which is a value
// the cases expect.
GLint BoundFramebuffer() {
	GLint bound = -1;
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
	return bound;
}

// Asks about the framebuffer bound at this moment, so a successful MakeCurrent or
// MakeCurrentLayered has to come first. A failed query leaves -1, which equals neither GL_TRUE nor
// a cube face.
GLint AttachmentParameter(GLenum attachment, GLenum name) {
	GLint value = -1;
	glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, name, &value);
	return value;
}

// Clears whatever is bound and reads the image back: every pixel must be the expected one.
void ExpectClearedTo(kaImage &image, float r, float g, float b, const uint8_t expected[4]) {
	// glClear is limited by the scissor box, so a scissor left on would keep old pixels outside
	// it. The viewport does not limit a clear.
	glDisable(GL_SCISSOR_TEST);
	glViewport(0, 0, image.opts.width, image.opts.height);
	glClearColor(r, g, b, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	kaRenderTexture::BindNull();
	std::vector<uint8_t> pixels;
	int w = 0, h = 0;
	// A failing ASSERT returns from this helper only; the calling case goes on with its next line.
	ASSERT_TRUE(image.ReadPixelsRGBA8(pixels, w, h));
	ASSERT_EQ(w, image.opts.width);
	ASSERT_EQ(h, image.opts.height);
	for (size_t i = 0; i < pixels.size(); i += 4) {
		ASSERT_EQ(pixels[i + 0], expected[0]) << i;
		ASSERT_EQ(pixels[i + 1], expected[1]) << i;
		ASSERT_EQ(pixels[i + 2], expected[2]) << i;
		ASSERT_EQ(pixels[i + 3], expected[3]) << i;
	}
}

void ClearedTargetReadsBack() {
	kaImage color("rt_clear_color");
	AllocTarget(color, TT_2D, FMT_RGBA8, 16);
	kaRenderTexture target(&color, nullptr);
	target.SetDebugLabel("clear test");
	ASSERT_TRUE(target.MakeCurrent());
	EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(target.GetDeviceHandle()));
	// The clear colour in 8 bits: 0.25 * 255 = 63.75 gives 64, 0.5 * 255 = 127.5 gives 128, 0.75 *
	// 255 = 191.25 gives 191, and alpha 1 gives 255.
	const uint8_t expected[4] = {64, 128, 191, 255};
	ExpectClearedTo(color, 0.25f, 0.5f, 0.75f, expected);
	EXPECT_EQ(BoundFramebuffer(), 0);

	// A reallocation (same size, perhaps the same texture name) is seen and rebuilt over.
	const uint32_t before = target.GetDeviceHandle();
	ASSERT_NE(before, 0u);
	// The generation tells old storage from new where the texture name can't, since GL may hand
	// out a freed name again.
	const uint64_t generation = color.storageGeneration;
	AllocTarget(color, TT_2D, FMT_RGBA8, 16);
	ASSERT_NE(color.storageGeneration, generation);
	EXPECT_TRUE(target.NeedsAttachmentRefresh());
	// Rebuilds over the new storage without binding being asked for; the refresh flag has to drop
	// here, before MakeCurrent.
	ASSERT_TRUE(target.EnsureDeviceHandle());
	EXPECT_FALSE(target.NeedsAttachmentRefresh());
	ASSERT_TRUE(target.MakeCurrent());
	// A different colour from the first clear, so pixels surviving from the old storage can't
	// pass.
	const uint8_t green[4] = {0, 255, 0, 255};
	ExpectClearedTo(color, 0.0f, 1.0f, 0.0f, green);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Counts occurrences, not lines, in everything warned since the last rtFake->Clear; a text found
// twice in one line counts as 2.
int WarningsHolding(const std::string &text) {
	int n = 0;
	const std::string lines = rtFake->WarningLines();
	for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) {
		n++;
	}
	return n;
}

// The console's full restart: a new device of a new context generation.
void Restart() {
	// The host in its built-in form, as the client's own renderer restarts.
	R_RendererModule_SetBuiltinRenderer(true);
	const int restarts = tr.GetVideoRestartCount();
	kaCmdArgs args;
	args.TokenizeString("vid_restart", false);
	// Both exception types become a test failure that carries the captured output, which would be
	// lost if they left this function.
	try {
		R_VidRestart_f(args);
	} catch (const kaException &e) {
		ADD_FAILURE() << e.GetError() << rtFake->Output();
	} catch (const kaFatalErrorForTest &e) {
		ADD_FAILURE() << "fatal " << e.message << rtFake->Output();
	}
	ASSERT_TRUE(glConfig.isInitialized) << rtFake->Output();
	EXPECT_EQ(tr.GetVideoRestartCount(), restarts + 1);
	// Errors raised while the device was torn down and rebuilt must not be charged to the checks
	// that follow.
	DrainGLErrors();
}

void MixedSamplesFailOnceAndRetryInANewContext() {
	ASSERT_GE(glConfig.maxTextureSize, 16);
	kaImage color("rt_mixed_color");
	kaImage depth("rt_mixed_depth");
	// Four samples on the colour image against none on the depth image. GL wants the same sample
	// count on all attachments, so this pair is incomplete although each image is valid alone.
	AllocTarget(color, TT_2D, FMT_RGBA8, 16, 4);
	AllocTarget(depth, TT_2D, FMT_DEPTH, 16);
	// Had the allocation fallen back to fewer samples, the two images could match and the refusal
	// below would not come.
	ASSERT_EQ(color.opts.numSamples, 4);
	kaRenderTexture target(&color, &depth);
	// The counts below start from here. The log is not cleared again in this case, so the report
	// after the restart brings the total to 2.
	rtFake->Clear();
	EXPECT_FALSE(target.MakeCurrent());
	EXPECT_TRUE(target.IsFailed());
	EXPECT_EQ(BoundFramebuffer(), 0);
	EXPECT_EQ(target.GetDeviceHandle(), 0u);
	// The target has no label, hence '<unlabeled>'. The GL error is 0x0000 because an incomplete
	// framebuffer is a status, not an error.
	const char report[] = "kaRenderTexture::InitRenderTexture: framebuffer '<unlabeled>' failed with "
	                      "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE (0x8d56), GL error 0x0000; target disabled so the "
	                      "caller can fall back";
	EXPECT_TRUE(rtFake->Warned(report)) << rtFake->WarningLines();
	EXPECT_EQ(WarningsHolding("  GL context: vendor='"), 1) << rtFake->WarningLines();
	EXPECT_EQ(WarningsHolding("' generation=" + std::to_string(tr.glContextGeneration)), 1);
	EXPECT_EQ(WarningsHolding("  color[0]: name='rt_mixed_color' handle="), 1) << rtFake->WarningLines();
	EXPECT_EQ(WarningsHolding("type=2D format=RGBA8(1) size=16x16 samples=4"), 1) << rtFake->WarningLines();
	EXPECT_EQ(WarningsHolding("  depth[0]: name='rt_mixed_depth' handle="), 1) << rtFake->WarningLines();

	// The same context: no retry, no second report.
	for (int i = 0; i < 3; i++) {
		EXPECT_FALSE(target.MakeCurrent());
		EXPECT_FALSE(target.EnsureDeviceHandle());
	}
	EXPECT_EQ(WarningsHolding("failed with GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE (0x8d56)"), 1);
	EXPECT_EQ(BoundFramebuffer(), 0);

	// A new context: the target is tried again (and refused again by the same driver).
	color.PurgeImage();
	// Both images let go of their textures while the context that owns them still exists; they are
	// allocated again after the restart.
	depth.PurgeImage();
	const int32_t generation = tr.glContextGeneration;
	Restart();
	ASSERT_EQ(tr.glContextGeneration, generation + 1);
	AllocTarget(color, TT_2D, FMT_RGBA8, 16, 4);
	AllocTarget(depth, TT_2D, FMT_DEPTH, 16);
	EXPECT_FALSE(target.MakeCurrent());
	EXPECT_EQ(WarningsHolding("failed with GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE (0x8d56)"), 2);
	// The first report carries the old generation number, so only the second one matches and the
	// count is 1, not 2.
	EXPECT_EQ(WarningsHolding("' generation=" + std::to_string(tr.glContextGeneration)), 1);
	EXPECT_EQ(BoundFramebuffer(), 0);
	color.PurgeImage();
	depth.PurgeImage();
	DrainGLErrors();
}

void SixColourImagesAreFatal() {
	std::vector<std::unique_ptr<kaImage>> images;
	for (int i = 0; i < 6; i++) {
		images.emplace_back(new kaImage(("rt_six_" + std::to_string(i)).c_str()));
		AllocTarget(*images.back(), TT_2D, FMT_RGBA8, 8);
	}
	kaRenderTexture target(images[0].get(), nullptr);
	// The constructor took the first image and this loop adds five more. Adding them raises
	// nothing; the limit is enforced when the framebuffer is built.
	for (int i = 1; i < 6; i++) {
		target.AddRenderImage(images[i].get());
	}
	std::string message;
	try {
		target.InitRenderTexture();
	} catch (const kaFatalErrorForTest &fatal) {
		message = fatal.message;
	}
	// Without a throw the message stays empty, so this comparison also catches a build that was
	// wrongly accepted.
	EXPECT_EQ(message, "kaRenderTexture: Too many render targets!");
	kaRenderTexture::BindNull();
	for (auto &image : images) {
		image->PurgeImage();
	}
	DrainGLErrors();
}

void CubeTargetsBindFaceByFaceAndLayered() {
	kaImage cubeColor("rt_cube_color");
	kaImage cubeDepth("rt_cube_depth");
	kaImage flatDepth("rt_flat_depth");
	AllocTarget(cubeColor, TT_CUBIC, FMT_RGBA8, 16);
	AllocTarget(cubeDepth, TT_CUBIC, FMT_DEPTH, 16);
	AllocTarget(flatDepth, TT_2D, FMT_DEPTH, 16);
	ASSERT_TRUE(cubeColor.IsLoaded() && cubeDepth.IsLoaded());

	kaRenderTexture cube(&cubeColor, &cubeDepth);
	ASSERT_TRUE(cube.MakeCurrentLayered()) << rtFake->WarningLines();
	EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(cube.GetDeviceHandle()));
	// GL_TRUE means the whole cube is attached as layers; a single attached face would report
	// GL_FALSE.
	EXPECT_EQ(AttachmentParameter(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_LAYERED), GL_TRUE);
	EXPECT_EQ(AttachmentParameter(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_LAYERED), GL_TRUE);
	EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
	ASSERT_TRUE(cube.MakeCurrentLayered()); // verified once, bound again
	// One face; out of range clamps to the last.
	ASSERT_TRUE(cube.MakeCurrent(3));
	// Faces follow GL's order from POSITIVE_X, so 3 is NEGATIVE_Y. Depth has to move to the same
	// face as colour.
	EXPECT_EQ(AttachmentParameter(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE),
	          GL_TEXTURE_CUBE_MAP_POSITIVE_X + 3);
	EXPECT_EQ(AttachmentParameter(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE),
	          GL_TEXTURE_CUBE_MAP_POSITIVE_X + 3);
	// Six faces make 5 the last index, so 9 becomes 5, which is NEGATIVE_Z.
	ASSERT_TRUE(cube.MakeCurrent(9));
	EXPECT_EQ(AttachmentParameter(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE),
	          GL_TEXTURE_CUBE_MAP_NEGATIVE_Z);

	// A 2D depth image cannot be layered with a cube: refused without binding anything.
	kaRenderTexture::BindNull();
	kaRenderTexture mixed(&cubeColor, &flatDepth);
	EXPECT_FALSE(mixed.MakeCurrentLayered());
	EXPECT_EQ(BoundFramebuffer(), 0);
	// No framebuffer object was made for the refused pair, and the check below shows that the
	// refusal raised no GL error either.
	EXPECT_EQ(mixed.GetDeviceHandle(), 0u);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	cubeColor.PurgeImage();
	cubeDepth.PurgeImage();
	flatDepth.PurgeImage();
}

void DefaultTargetAndPremultipliedState() {
	kaImage color("rt_default_color");
	AllocTarget(color, TT_2D, FMT_RGBA8, 16);
	EXPECT_EQ(R_GetDefaultRenderTarget(), nullptr);
	EXPECT_EQ(R_DefaultColorBuffer(), static_cast<uint32_t>(GL_BACK));
	EXPECT_EQ(R_DefaultFramebufferHandle(), 0u);

	// Installing a target does not hand over ownership: it survives being cleared as the default,
	// is installed a second time and is finally deleted by this function.
	kaRenderTexture *target = new kaRenderTexture(&color, nullptr);
	R_SetDefaultRenderTarget(target);
	ASSERT_EQ(R_GetDefaultRenderTarget(), target);
	ASSERT_NE(R_DefaultFramebufferHandle(), 0u);
	EXPECT_EQ(R_DefaultFramebufferHandle(), target->GetDeviceHandle());
	EXPECT_EQ(R_DefaultColorBuffer(), static_cast<uint32_t>(GL_COLOR_ATTACHMENT0));
	EXPECT_EQ(R_DefaultRenderTargetSamples(), 0);
	// With a default target installed, BindNull goes to that target's framebuffer, not to 0. The
	// table below starts from this bound state.
	kaRenderTexture::BindNull();
	EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(target->GetDeviceHandle()));

	// The forced state is asked for exactly when "premultiplied, bound and present" changes.
	struct step_t {
		const char *what;
		int action; // 0 premultiplied, 1 bound, 2 a new default target (null)
		bool value;
		bool forced;
		bool after;
	};
	// The rows build on each other and can't be reordered. Row 1 completes all three conditions,
	// so it forces the state; row 3 breaks one. Rows 4 and 5 switch premultiplied while unbound,
	// which changes nothing, and row 6 completes the set again.
	const step_t steps[] = {
	    {"premultiplied on", 0, true, true, true},
	    {"premultiplied on again", 0, true, false, true},
	    {"a render texture bound", 1, false, true, false},
	    {"premultiplied off while unbound", 0, false, false, false},
	    {"premultiplied on while unbound", 0, true, false, false},
	    {"bound again", 1, true, true, true},
	    {"bound again, no change", 1, true, false, true},
	    {"the default target cleared", 2, false, true, false},
	    {"cleared again", 2, false, false, false},
	};
	for (const step_t &s : steps) {
		// Reset before each step, so the flag shows what this step alone asked for.
		backEnd.forceGlState = false;
		if (s.action == 0) {
			R_SetDefaultRenderTargetPremultiplied(s.value);
		} else if (s.action == 1) {
			// Only the tracked flag changes here; the test binds no framebuffer for these rows.
			R_TrackDefaultFramebufferBound(s.value);
		} else {
			R_SetDefaultRenderTarget(nullptr);
		}
		EXPECT_EQ(backEnd.forceGlState, s.forced) << s.what;
		EXPECT_EQ(R_PremultipliedDefaultTargetBound(), s.after) << s.what;
	}
	EXPECT_EQ(R_DefaultColorBuffer(), static_cast<uint32_t>(GL_BACK));

	// Destroying the default target leaves no default behind.
	R_SetDefaultRenderTarget(target);
	ASSERT_EQ(R_GetDefaultRenderTarget(), target);
	// The destructor has to take the target out of the default slot, or the queries below would
	// reach a deleted object.
	delete target;
	EXPECT_EQ(R_GetDefaultRenderTarget(), nullptr);
	EXPECT_EQ(R_DefaultFramebufferHandle(), 0u);
	EXPECT_EQ(R_DefaultColorBuffer(), static_cast<uint32_t>(GL_BACK));
	kaRenderTexture::BindNull();
	EXPECT_EQ(BoundFramebuffer(), 0);
	color.PurgeImage();
	DrainGLErrors();
}

// What GL holds as the object's label.
std::string LabelOf(GLenum identifier, GLuint name) {
	char label[512] = {};
	GLsizei length = 0;
	glGetObjectLabel(identifier, name, sizeof(label), &length, label);
	// Built from the length GL returned, so an object without a label gives an empty string.
	return std::string(label, static_cast<size_t>(length));
}

// Returns an empty string when the call ends normally, which no expected message equals. Other
// exception types pass through.
std::string FatalOf(const std::function<void()> &call) {
	try {
		call();
	} catch (const kaFatalErrorForTest &fatal) {
		return fatal.message;
	}
	return "";
}

void LabelsResizesAndProgrammingErrors() {
	kaImage color("rt_label_color");
	kaImage depth("rt_label_depth");
	AllocTarget(color, TT_2D, FMT_RGBA8, 16);
	AllocTarget(depth, TT_2D, FMT_DEPTH_STENCIL, 16);
	kaRenderTexture target(&color, &depth);
	target.SetDebugLabel("scene");
	// Nothing has been made current yet, but the framebuffer must exist by now, because its label
	// is read from the GL object.
	ASSERT_NE(target.GetDeviceHandle(), 0u);
	EXPECT_EQ(LabelOf(GL_FRAMEBUFFER, target.GetDeviceHandle()), "scene");
	EXPECT_EQ(LabelOf(GL_TEXTURE, static_cast<GLuint>(color.texnum)), "scene color0 rt_label_color");
	EXPECT_EQ(LabelOf(GL_TEXTURE, static_cast<GLuint>(depth.texnum)), "scene depth rt_label_depth");
	// An image's label is cut to what fits 256 characters.
	const std::string longLabel(250, 'x');
	// 250 characters plus the 22 of " color0 rt_label_color" make 272. The cut at 255 leaves room
	// for the terminator and keeps just " colo" of the suffix.
	target.SetDebugLabel(longLabel.c_str());
	EXPECT_EQ(LabelOf(GL_TEXTURE, static_cast<GLuint>(color.texnum)),
	          (longLabel + " color0 rt_label_color").substr(0, 255));

	// The same size keeps the framebuffer; a new one resizes every attachment and rebuilds.
	ASSERT_TRUE(target.MakeCurrent());
	ASSERT_TRUE(target.Resize(16, 16));
	EXPECT_FALSE(target.NeedsAttachmentRefresh());
	// Unequal sides, so swapped width and height would show. Depth is checked as well as colour
	// because attachments of different sizes would no longer belong together.
	ASSERT_TRUE(target.Resize(32, 8));
	EXPECT_EQ(depth.opts.width, 32);
	EXPECT_EQ(depth.opts.height, 8);
	EXPECT_EQ(target.GetWidth(), 32);
	ASSERT_TRUE(target.MakeCurrent());
	const uint8_t blue[4] = {0, 0, 255, 255};
	ExpectClearedTo(color, 0.0f, 0.0f, 1.0f, blue);
	kaRenderTexture empty(nullptr, nullptr);
	EXPECT_FALSE(empty.Resize(8, 8));
	EXPECT_TRUE(rtFake->Warned("kaRenderTexture::Resize: render texture has no attachments"));
	EXPECT_EQ(empty.GetWidth(), 0);

	// Programming errors are fatal.
	kaImage other("rt_label_other");
	AllocTarget(other, TT_2D, FMT_RGBA8, 32);
	// This relies on the target having its framebuffer from the steps above; images can be added
	// only before that.
	EXPECT_EQ(FatalOf([&] { target.AddRenderImage(&other); }),
	          "kaRenderTexture::AddRenderImage: Can't add render image after FBO has been created!");
	// An RGBA8 image in the depth slot: the constructor takes it, and the format is judged when
	// the framebuffer is built.
	kaRenderTexture wrongDepth(&color, &other);
	EXPECT_EQ(FatalOf([&] { wrongDepth.InitRenderTexture(); }),
	          "kaRenderTexture::InitRenderTexture: Unknown depth buffer format!");
	kaRenderTexture::BindNull();
	color.PurgeImage();
	depth.PurgeImage();
	other.PurgeImage();
	DrainGLErrors();
}

void RenderTextureScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// The cases look at real framebuffers and textures, so image storage without GL behind it
	// would make them meaningless.
	ASSERT_TRUE(R_ImageStorageUsesGL());
	DrainGLErrors();
	ClearedTargetReadsBack();
	MixedSamplesFailOnceAndRetryInANewContext();
	SixColourImagesAreFatal();
	CubeTargetsBindFaceByFaceAndLayered();
	DefaultTargetAndPremultipliedState();
	LabelsResizesAndProgrammingErrors();
	// The images go first, while the context that owns their textures is still there; the context
	// follows, and the hold on video comes last.
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DeviceBringUpRenderTextureChild, Run) {
	if (std::getenv(renderTextureScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the render texture test";
	}
	ScopedFakeCommon common;
	rtFake = &common.fake;
	ScopedConsoleSystems console;
	RenderTextureScenario();
	// Cleared before common goes out of scope, so the pointer does not dangle.
	rtFake = nullptr;
}

TEST(DeviceBringUp, RenderTexturesBuildFailRebuildAndBindOnTheRealContext) {
	displaytest::RunChildTest(renderTextureScenario, "1", "DeviceBringUpRenderTextureChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
