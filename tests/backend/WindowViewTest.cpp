// The window view over the recording GL layer with GL texture storage: the multisampled target and
// its resolve target, each way making them fails (warned once per process, the view left on the
// window), the copies into and out of the target with a subview's resolve, the print-outs of
// r_glWindowViewMultisample 2, and the mirrored sample positions where sample locations exist.

#include <cstdio>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// What the sample-position entry points the recording layer lacks answer and were given.
GLfloat windowViewTestPositions[8] = {0.375f, 0.125f, 0.875f, 0.375f, 0.125f, 0.625f, 0.625f, 0.875f};
// The coordinates last handed to the sample location entry point, x and y in turn. SetUp empties
// it, so what a test finds there came from its own calls.
std::vector<GLfloat> windowViewTestLocations;

// Answers for the four samples in the table and leaves val alone for a higher index, which would
// lie outside the eight floats. Index 2 reads elements 4 and 5, the position 0.125, 0.625.
void GLAPIENTRY WindowViewTestGetMultisamplefv(GLenum pname, GLuint index, GLfloat *val) {
	recGL::Append("glGetMultisamplefv", {pname, index});
	if (pname == GL_SAMPLE_POSITION && index < 4) {
		val[0] = windowViewTestPositions[index * 2];
		val[1] = windowViewTestPositions[index * 2 + 1];
	}
}

void GLAPIENTRY WindowViewTestFramebufferParameteri(GLenum target, GLenum pname, GLint param) {
	recGL::Append("glFramebufferParameteri", {target, pname, param});
}

void GLAPIENTRY WindowViewTestSampleLocations(GLenum target, GLuint start, GLsizei count, const GLfloat *v) {
	recGL::Append("glFramebufferSampleLocationsfvARB", {target, start, count});
	// One location is two floats, so four samples copy eight. They are copied because the caller's
	// array need not outlive the call.
	windowViewTestLocations.assign(v, v + count * 2);
}

// A blit the driver refuses.
void GLAPIENTRY WindowViewTestRefusedBlit(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum) {
	recGL::Append("glBlitFramebuffer", {});
	// The error is queued for the next glGetError, which is how a caller learns that GL refused
	// the blit.
	recGL::State().errors.push_back(GL_INVALID_OPERATION);
}

// Runs the window view over the real GL image storage and the recording layer, with four samples
// and mode 1 as the starting point. What it changes outlives a test, from cvars and capabilities
// to GLEW's pointers, so TearDown undoes it.
class WindowViewTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		glConfig.glVersion = 4.5f;
		glConfig.maxTextureSize = 16384;
		glConfig.backendCaps.majorVersion = 4; // multisampled textures
		glConfig.backendCaps.minorVersion = 5;
		savedGeneration = tr.glContextGeneration;
		// Render textures remember failures per context generation: each test gets one of its own.
		static int32_t next = 1 << 21;
		next += 4;
		tr.glContextGeneration = next;
		tr.viewportOffset[0] = 0;
		tr.viewportOffset[1] = 0;
		// The targets' images are created through this storage, so it must be selected before a
		// test makes a target; TearDown deselects it after the images are purged.
		R_SelectImageStorage(&R_GLImageStorage());
		// Saved as text rather than as numbers, so that the cvars get back exactly the string they
		// had.
		savedMultiSamples = r_multiSamples.GetString();
		savedMode = r_glWindowViewMultisample.GetString();
		savedExtensions = rg_extensionTokens;
		savedExtensionString = rg_extensionString;
		savedGetMultisamplefv = glGetMultisamplefv;
		savedFramebufferParameteri = glFramebufferParameteri;
		savedSampleLocations = glFramebufferSampleLocationsfvARB;
		r_multiSamples.SetInteger(4);
		r_glWindowViewMultisample.SetInteger(1);
		// Forgets the targets and the warning already given. Without it a failure that an earlier
		// test warned about would stay silent here.
		RB_WindowView_ResetForTest();
		// The answer to the draw buffer query: the window view saves it on entry and has to
		// restore it when the view ends.
		recGL::State().values[GL_DRAW_BUFFER] = {GL_BACK};
		// An entity list makes this a world view. The window view leaves a view without one, a 2D
		// view, on the window without a word.
		view.entities = &entity;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		windowViewTestLocations.clear();
		// Drops what the set-up itself printed, so that the tests' checks for no warnings cover
		// their own calls.
		Common().Clear();
	}
	void TearDown() override {
		// The window view's targets go first, then the pending deletes, then the images, while the
		// GL storage is still selected and this test's context generation still holds.
		RB_WindowView_ResetForTest();
		R_SetDefaultRenderTarget(nullptr);
		tr.ProcessPendingRenderTextureDeletes();
		globalImages->PurgeAllImages();
		R_SelectImageStorage(nullptr);
		// The fixture reads these through GLEW's gl names and writes to the __glew variables
		// behind them, which those names expand to.
		__glewGetMultisamplefv = savedGetMultisamplefv;
		__glewFramebufferParameteri = savedFramebufferParameteri;
		__glewFramebufferSampleLocationsfvARB = savedSampleLocations;
		rg_extensionTokens = savedExtensions;
		rg_extensionString = savedExtensionString;
		r_multiSamples.SetString(savedMultiSamples.c_str());
		r_glWindowViewMultisample.SetString(savedMode.c_str());
		tr.viewportOffset[0] = 0;
		tr.viewportOffset[1] = 0;
		tr.glContextGeneration = savedGeneration;
		BackEndTest::TearDown();
	}
	// Puts the three entry points in place and announces the extension. The pointers alone are not
	// enough: without the extension's token the window view asks for no positions. TearDown
	// restores both.
	static void InstallSampleLocations() {
		__glewGetMultisamplefv = WindowViewTestGetMultisamplefv;
		__glewFramebufferParameteri = WindowViewTestFramebufferParameteri;
		__glewFramebufferSampleLocationsfvARB = WindowViewTestSampleLocations;
		GLCapabilityProbe_AddExtension("GL_ARB_sample_locations");
	}
	std::vector<std::string> ViewLines() {
		std::vector<std::string> lines;
		for (const std::string &text : Common().prints) {
			// A match at position 0 means the text starts with the prefix, so the console's other
			// lines are left out.
			if (text.rfind("GL window view: ", 0) == 0) {
				lines.push_back(text);
			}
		}
		return lines;
	}
	// The framebuffer bindings and blits from the window's binding for the copy on (the queries of
	// the window's samples bind before it).
	static recGLCalls Copies() {
		// When the window is not bound at all, the whole list is returned, so a failing comparison
		// shows what was called instead of an empty list.
		recGLCalls calls = recGL::Named({"glBindFramebuffer", "glBlitFramebuffer"});
		size_t first = 0;
		while (first < calls.size() && calls[first] != recGLCall_t("glBindFramebuffer", {GL_FRAMEBUFFER, 0})) {
			first++;
		}
		return recGLCalls(calls.begin() + long(first == calls.size() ? 0 : first), calls.end());
	}
	std::vector<std::string> WindowViewWarnings() {
		std::vector<std::string> lines;
		for (const std::string &text : Common().warnings) {
			if (text.rfind("OpenGL: window view", 0) == 0) {
				lines.push_back(text);
			}
		}
		return lines;
	}

	viewEntity_s entity{};
	viewDef_s view{};
	int32_t savedGeneration = 0;
	std::string savedMultiSamples;
	std::string savedMode;
	kaList<kaStr> savedExtensions;
	kaStr savedExtensionString;
	PFNGLGETMULTISAMPLEFVPROC savedGetMultisamplefv = nullptr;
	PFNGLFRAMEBUFFERPARAMETERIPROC savedFramebufferParameteri = nullptr;
	PFNGLFRAMEBUFFERSAMPLELOCATIONSFVARBPROC savedSampleLocations = nullptr;
};

// Covers the life of the two targets: made together, kept while size and samples hold, remade
// together for another size, and given new framebuffers in a new context.
TEST_F(WindowViewTest, TheTargetIsMultisampledWithASingleSampleResolveAndKeptWhileItsSizeHolds) {
	ASSERT_TRUE(RB_WindowView_EnsureTarget(640, 480, 4)) << Common().WarningLines();
	ASSERT_NE(rbWindowViewRenderTexture, nullptr);
	ASSERT_NE(rbWindowViewResolveRenderTexture, nullptr);
	const kaImage *color = rbWindowViewRenderTexture->GetColorImage(0);
	const kaImage *depth = rbWindowViewRenderTexture->GetDepthImage();
	const kaImage *resolve = rbWindowViewResolveRenderTexture->GetColorImage(0);
	// Zero samples mark the resolve image as an ordinary texture, in the same format and size as
	// the colour image it is resolved from. It needs no depth, since colour is what gets copied.
	const struct {
		const kaImage *image;
		const char *name;
		textureFormat_t format;
		int samples;
		textureFilter_t filter;
	} images[] = {{color, "_glWindowViewColor", FMT_RGBA8, 4, TF_LINEAR},
	              {depth, "_glWindowViewDepth", FMT_DEPTH_STENCIL, 4, TF_NEAREST},
	              {resolve, "_glWindowViewResolve", FMT_RGBA8, 0, TF_LINEAR}};
	for (const auto &expected : images) {
		SCOPED_TRACE(expected.name);
		ASSERT_NE(expected.image, nullptr);
		EXPECT_EQ(expected.image, globalImages->GetImage(expected.name));
		EXPECT_EQ(expected.image->opts.format, expected.format);
		EXPECT_EQ(expected.image->opts.width, 640);
		EXPECT_EQ(expected.image->opts.height, 480);
		EXPECT_EQ(expected.image->opts.numLevels, 1);
		EXPECT_EQ(expected.image->opts.numSamples, expected.samples);
		EXPECT_EQ(expected.image->filter, expected.filter);
		EXPECT_EQ(expected.image->repeat, TR_CLAMP);
	}
	EXPECT_EQ(rbWindowViewResolveRenderTexture->GetDepthImage(), nullptr);
	EXPECT_STREQ(rbWindowViewRenderTexture->GetDebugLabel(), "OpenGL window view (multisampled)");
	EXPECT_STREQ(rbWindowViewResolveRenderTexture->GetDebugLabel(), "OpenGL window view resolve");

	// The same size and samples make nothing new; another size makes both anew.
	const int framebuffers = recGL::Count("glGenFramebuffers");
	kaRenderTexture *const first = rbWindowViewRenderTexture;
	EXPECT_TRUE(RB_WindowView_EnsureTarget(640, 480, 4));
	EXPECT_EQ(recGL::Count("glGenFramebuffers"), framebuffers);
	EXPECT_EQ(rbWindowViewRenderTexture, first);
	EXPECT_TRUE(RB_WindowView_EnsureTarget(800, 600, 4));
	// One framebuffer for the multisampled target and one for its resolve target.
	EXPECT_EQ(recGL::Count("glGenFramebuffers"), framebuffers + 2);
	EXPECT_EQ(rbWindowViewRenderTexture->GetWidth(), 800);
	EXPECT_EQ(rbWindowViewResolveRenderTexture->GetHeight(), 600);
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();

	// After a new context the copy goes into the target's new framebuffer, not the old name.
	tr.glContextGeneration++;
	recGL::Clear();
	rbWindowViewState_t state;
	// The window and the view now have the target's size, so BeginView has to rebuild the targets
	// for the new context alone and not for a change of size.
	glConfig.windowWidth = 800;
	glConfig.windowHeight = 600;
	view.viewportRect = {0, 0, 799, 599, 0.0f, 1.0f};
	RB_WindowView_BeginView(&view, state);
	ASSERT_TRUE(state.active);
	// Read after BeginView, because the handle from before the context change names a framebuffer
	// that no longer exists.
	const uint32_t rebuilt = rbWindowViewRenderTexture->GetDeviceHandle();
	EXPECT_EQ(recGL::Count("glGenFramebuffers"), 2);
	EXPECT_NE(rebuilt, 0u);
	// Walks back from the blit to the binding in force at that moment, which decides where the
	// copy lands.
	int bound = recGL::Find("glBlitFramebuffer");
	while (bound > 0 && std::string(recGL::Calls()[bound].name) != "glBindFramebuffer") {
		bound--;
	}
	EXPECT_EQ(recGL::Calls()[bound], recGLCall_t("glBindFramebuffer", {GL_DRAW_FRAMEBUFFER, rebuilt}));
	RB_WindowView_EndView(state);
}

// Each way the target cannot be made: false, the warning once per process (a second failure, of
// another size, says nothing), and the view drawn single-sample on the window.
TEST_F(WindowViewTest, EachFailureReturnsFalseWarnsOnceAndLeavesTheViewOnTheWindow) {
	// Four rows inject a fault of the window view's own; the fourth injects none and lets the
	// driver report each framebuffer as incomplete, which must end in the same message as the
	// injected fault.
	const struct {
		rbWindowViewFault_t fault;
		bool incompleteStatus; // the driver refuses every framebuffer
		const char *reason;
	} cases[] = {
	    {RB_WINDOW_VIEW_NO_IMAGES, false, "allocation failed"},
	    {RB_WINDOW_VIEW_SINGLE_SAMPLE, false, "no multisampled colour target"},
	    {RB_WINDOW_VIEW_INCOMPLETE, false, "incomplete framebuffer"},
	    {RB_WINDOW_VIEW_NO_FAULT, true, "incomplete framebuffer"},
	    {RB_WINDOW_VIEW_INCOMPLETE_RESOLVE, false, "incomplete resolve framebuffer"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.reason);
		// Clears the once-per-process warning, so each row can warn again. The context generation
		// moves on as well, because render textures remember a failure within one generation.
		RB_WindowView_ResetForTest();
		tr.glContextGeneration++;
		Common().Clear();
		recGL::State().framebufferStatus = c.incompleteStatus ? GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT : GL_FRAMEBUFFER_COMPLETE;
		rbWindowViewTestFault = c.fault;
		EXPECT_FALSE(RB_WindowView_EnsureTarget(640, 480, 4));
		EXPECT_EQ(WindowViewWarnings(), (std::vector<std::string>{std::string(
		                                    "OpenGL: window view multisampling unavailable (") +
		                                    c.reason + "); drawing the view single-sample"}))
		    << Common().WarningLines();
		EXPECT_FALSE(RB_WindowView_EnsureTarget(800, 600, 4));
		recGL::Clear();
		rbWindowViewState_t state;
		// The cause of the failure is still in place, so beginning a view cannot make a target
		// either. The state stays inactive, the default target remains the window and nothing is
		// copied.
		RB_WindowView_BeginView(&view, state);
		EXPECT_FALSE(state.active);
		EXPECT_EQ(R_GetDefaultRenderTarget(), nullptr);
		EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 0);
		// Ending a view that never became active must copy nothing, so a caller can pair the two
		// calls without looking at the state.
		RB_WindowView_EndView(state);
		EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 0);
		// Still one warning after three attempts: the two direct ones and the one BeginView made.
		EXPECT_EQ(WindowViewWarnings().size(), 1u) << Common().WarningLines();
	}
	recGL::State().framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
}

// The window rectangle (the viewport moved by tr's offset, clipped to the window) is copied into
// the target, the view drawn there, and copied back: straight into the window for a view of its
// own, through the resolve target for a subview.
TEST_F(WindowViewTest, AViewIsCopiedIntoTheTargetAndBackWithASubviewResolvedFirst) {
	// Made beforehand, so that the calls recorded during BeginView are those of the copy and not
	// those of creating textures and framebuffers.
	ASSERT_TRUE(RB_WindowView_EnsureTarget(640, 480, 4));
	for (const bool subview : {false, true}) {
		SCOPED_TRACE(subview ? "subview" : "view");
		r_glWindowViewMultisample.SetInteger(2);
		view.subview = subview;
		// With an offset of 10, 20 the 640 by 480 viewport would reach 650, 500. Clipped to the
		// window it covers 10, 20 to 640, 480, which is 630 by 460 pixels.
		tr.viewportOffset[0] = subview ? 10 : 0;
		tr.viewportOffset[1] = subview ? 20 : 0;
		const int x = subview ? 10 : 0;
		const int y = subview ? 20 : 0;
		const int w = 640 - x;
		const int h = 480 - y;
		Common().Clear();
		recGL::Clear();
		// Switched on so that the test can see the blit turn it off and on again; GL clips a blit
		// to the scissor.
		glEnable(GL_SCISSOR_TEST);
		rbWindowViewState_t state;
		RB_WindowView_BeginView(&view, state);
		ASSERT_TRUE(state.active) << Common().WarningLines();
		EXPECT_EQ(state.subview, subview);
		EXPECT_EQ(state.savedDrawBuffer, uint32_t(GL_BACK));
		const uint32_t target = rbWindowViewRenderTexture->GetDeviceHandle();
		const uint32_t resolve = rbWindowViewResolveRenderTexture->GetDeviceHandle();
		// While the view is drawn, code that asks for the default framebuffer gets the
		// multisampled target, so passes meant for the window need not know about the redirection.
		EXPECT_EQ(R_GetDefaultRenderTarget(), rbWindowViewRenderTexture);
		EXPECT_EQ(R_DefaultFramebufferHandle(), target);
		// The arguments are corners, not sizes, and source and destination are the same: GL
		// refuses a blit that changes the size when one side is multisampled. The same call serves
		// for the copy in, the resolve and the copy out.
		const recGLCall_t blit("glBlitFramebuffer", {x, y, 640, 480, x, y, 640, 480, GL_COLOR_BUFFER_BIT, GL_NEAREST});
		EXPECT_EQ(Copies(), (recGLCalls{{"glBindFramebuffer", {GL_FRAMEBUFFER, 0}},
		                                {"glBindFramebuffer", {GL_DRAW_FRAMEBUFFER, target}},
		                                blit,
		                                {"glBindFramebuffer", {GL_FRAMEBUFFER, target}}}));
		// The window's buffer is read, the target's drawn; the blit ignores the scissor, which stays on.
		EXPECT_EQ(recGL::Named({"glReadBuffer", "glDrawBuffer"}),
		          (recGLCalls{{"glReadBuffer", {GL_BACK}},
		                      {"glDrawBuffer", {GL_COLOR_ATTACHMENT0}},
		                      {"glDrawBuffer", {GL_COLOR_ATTACHMENT0}},
		                      {"glReadBuffer", {GL_COLOR_ATTACHMENT0}}}));
		// The calls directly beside the blit are checked, so the scissor is off for the copy and
		// nothing else.
		const int at = recGL::Find("glBlitFramebuffer");
		EXPECT_EQ(recGL::Calls()[at - 1], recGLCall_t("glDisable", {GL_SCISSOR_TEST}));
		EXPECT_EQ(recGL::Calls()[at + 1], recGLCall_t("glEnable", {GL_SCISSOR_TEST}));
		EXPECT_EQ(recGL::Named("glEnable").back(), recGLCall_t("glEnable", {GL_MULTISAMPLE}));
		EXPECT_EQ(ViewLines(), (std::vector<std::string>{"GL window view: " + std::to_string(w) + "x" +
		                                                 std::to_string(h) + " at " + std::to_string(x) + "," +
		                                                 std::to_string(y) + " with 4 samples (subview " +
		                                                 (subview ? "1" : "0") + ")\n"}));

		recGL::Clear();
		RB_WindowView_EndView(state);
		EXPECT_FALSE(state.active);
		EXPECT_EQ(R_GetDefaultRenderTarget(), nullptr);
		// A view of its own is resolved by a single blit from the target into the window. A
		// subview takes two: from the target into the single-sample resolve target, then from
		// there into the window. Both end with the window bound for reading and drawing.
		recGLCalls copies{{"glBindFramebuffer", {GL_READ_FRAMEBUFFER, target}}};
		if (subview) {
			copies.push_back({"glBindFramebuffer", {GL_DRAW_FRAMEBUFFER, resolve}});
			copies.push_back(blit);
			copies.push_back({"glBindFramebuffer", {GL_READ_FRAMEBUFFER, resolve}});
		}
		copies.push_back({"glBindFramebuffer", {GL_DRAW_FRAMEBUFFER, 0}});
		copies.push_back(blit);
		copies.push_back({"glBindFramebuffer", {GL_FRAMEBUFFER, 0}});
		EXPECT_EQ(recGL::Named({"glBindFramebuffer", "glBlitFramebuffer"}), copies);
		// The draw buffer goes back to the one saved on entry, because the copies and the target's
		// own framebuffer used others.
		EXPECT_EQ(recGL::Named({"glDrawBuffer"}).back(), recGLCall_t("glDrawBuffer", {GL_BACK}));
		EXPECT_EQ(recGL::Named({"glReadBuffer"}).back(), recGLCall_t("glReadBuffer", {GL_BACK}));
		EXPECT_EQ(recGL::Named("glDisable").front(), recGLCall_t("glDisable", {GL_MULTISAMPLE}));
		EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	}
}

// A GL error while copying the window in undoes the redirection and warns once.
TEST_F(WindowViewTest, AWindowThatCannotBeCopiedLeavesTheViewOnTheWindow) {
	ASSERT_TRUE(RB_WindowView_EnsureTarget(640, 480, 4));
	// This pointer is not among those TearDown restores, so the test saves it and puts it back
	// itself.
	const PFNGLBLITFRAMEBUFFERPROC savedBlit = glBlitFramebuffer;
	__glewBlitFramebuffer = WindowViewTestRefusedBlit;
	// The second round shows that the redirection is undone each time while the warning is printed
	// once.
	for (int i = 0; i < 2; i++) {
		recGL::Clear();
		rbWindowViewState_t state;
		RB_WindowView_BeginView(&view, state);
		EXPECT_FALSE(state.active);
		EXPECT_EQ(R_GetDefaultRenderTarget(), nullptr);
		// The last calls count here: after the refused copy the window must be bound again and its
		// back buffer selected, or the view would be drawn into the target and not be seen.
		EXPECT_EQ(recGL::Named("glBindFramebuffer").back(), recGLCall_t("glBindFramebuffer", {GL_FRAMEBUFFER, 0}));
		EXPECT_EQ(recGL::Named({"glDrawBuffer", "glReadBuffer"}).back(), recGLCall_t("glReadBuffer", {GL_BACK}));
	}
	__glewBlitFramebuffer = savedBlit;
	EXPECT_EQ(WindowViewWarnings(), (std::vector<std::string>{"OpenGL: window view multisampling unavailable (the "
	                                                          "window could not be copied into the target); drawing "
	                                                          "the view single-sample"}));
}

// Views the window view leaves alone: mode 0 touches nothing; mode 2 says why for each world view
// and prints a multisampled window's sample positions once per sample count.
TEST_F(WindowViewTest, ViewsLeftOnTheWindowAreReportedOncePerWorldViewInModeTwo) {
	// The three placeholders take the samples asked for, whether a render target is current, and
	// the window's own samples. The other two values stay 0 in these cases and are part of the
	// text.
	const std::string skipped = "GL window view: skipped 640x480 (samples %d, render texture %d, stand-in 0, "
	                            "window carries 0, window samples %d)\n";
	auto line = [&](int samples, int target, int window) {
		char text[256];
		std::snprintf(text, sizeof(text), skipped.c_str(), samples, target, window);
		return std::string(text);
	};
	// The lines are those expected for two views in a row. Rows without window samples list the
	// line once and the loop below doubles it. The multisampled window lists both lines itself,
	// since its positions are printed before the first alone.
	const struct {
		const char *what;
		int mode;
		int samples;
		bool world;
		bool target;      // a render target is current
		int windowSamples; // the window's own
		std::vector<std::string> lines;
	} cases[] = {
	    {"mode 0", 0, 4, true, false, 0, {}},
	    {"mode 1", 1, 0, true, false, 0, {}},
	    {"no samples", 2, 0, true, false, 0, {line(0, 0, 0)}},
	    {"a 2D view", 2, 4, false, false, 0, {}},
	    {"into a render target", 2, 4, true, true, 0, {line(4, 1, 0)}},
	    {"a multisampled window", 2, 4, true, false, 4,
	     {"GL window view: the window's sample positions: (0.3750 0.1250) (0.8750 0.3750) (0.1250 0.6250) "
	      "(0.6250 0.8750)\n",
	      line(4, 0, 4), line(4, 0, 4)}},
	};
	__glewGetMultisamplefv = WindowViewTestGetMultisamplefv;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		RB_WindowView_ResetForTest();
		// A usable target exists in each case, so a view left on the window was left there by the
		// mode, the samples or the kind of view, not by a failure. Its resolve target also serves
		// as the current render target of one case.
		ASSERT_TRUE(RB_WindowView_EnsureTarget(640, 480, 4));
		Common().Clear();
		r_glWindowViewMultisample.SetInteger(c.mode);
		r_multiSamples.SetInteger(c.samples);
		view.entities = c.world ? &entity : nullptr;
		backEnd.currentRenderTargets[0] = c.target ? rbWindowViewResolveRenderTexture : nullptr;
		// The window's own sample count is asked from GL, so the recording layer must be given the
		// answers; they are erased after the loop.
		recGL::State().values[GL_SAMPLE_BUFFERS] = {c.windowSamples > 0 ? 1.0 : 0.0};
		recGL::State().values[GL_SAMPLES] = {double(c.windowSamples)};
		for (int i = 0; i < 2; i++) {
			rbWindowViewState_t state;
			// The values 7 and 99 are marks: a view that is left alone must find the rest of its
			// state as it was.
			state.x = 7;
			state.savedDrawBuffer = 99;
			recGL::Clear();
			RB_WindowView_BeginView(&view, state);
			EXPECT_FALSE(state.active);
			EXPECT_EQ(state.x, 7);
			EXPECT_EQ(state.savedDrawBuffer, 99u);
			EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 0);
			// A current target is made current again.
			EXPECT_EQ(recGL::Count("glBindFramebuffer") > 0 && recGL::Named("glBindFramebuffer").back().Int(1) ==
			                                                      int64_t(rbWindowViewResolveRenderTexture->GetDeviceHandle()),
			          c.target);
			RB_WindowView_EndView(state);
		}
		// Two views: two lines each, but the window's positions once.
		std::vector<std::string> expected = c.lines;
		if (!c.lines.empty() && c.windowSamples == 0) {
			expected.push_back(c.lines[0]);
		}
		EXPECT_EQ(ViewLines(), expected);
		// Cleared before the next round's reset drops the target this pointer names.
		backEnd.currentRenderTargets[0] = nullptr;
	}
	recGL::State().values.erase(GL_SAMPLE_BUFFERS);
	recGL::State().values.erase(GL_SAMPLES);
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
}

// Calls the mirroring directly with framebuffer names 5, 6 and 7, which are plain numbers to the
// recording layer, to show when it asks GL for positions, what it sets and which framebuffers it
// remembers.
TEST_F(WindowViewTest, SamplePositionsAreMirroredOncePerFramebufferWhereSampleLocationsExist) {
	// Without GL_ARB_sample_locations (llvmpipe has none) nothing is asked or set.
	__glewGetMultisamplefv = WindowViewTestGetMultisamplefv;
	RB_WindowView_MirrorSamplePositions(5, 4);
	EXPECT_TRUE(recGL::Calls().empty());

	InstallSampleLocations();
	// Mode 2 makes the positions appear in the console, where the line below is looked for.
	r_glWindowViewMultisample.SetInteger(2);
	RB_WindowView_MirrorSamplePositions(5, 4);
	EXPECT_EQ(recGL::Named({"glFramebufferParameteri", "glFramebufferSampleLocationsfvARB"}),
	          (recGLCalls{{"glFramebufferParameteri", {GL_DRAW_FRAMEBUFFER, GL_FRAMEBUFFER_PROGRAMMABLE_SAMPLE_LOCATIONS_ARB, 1}},
	                      {"glFramebufferSampleLocationsfvARB", {GL_DRAW_FRAMEBUFFER, 0, 4}}}));
	// Each y becomes 1 - y while x stays: 0.375, 0.125 turns into 0.375, 0.875, and 0.125, 0.625
	// into 0.125, 0.375. The printed line shows the positions before this change.
	EXPECT_EQ(windowViewTestLocations,
	          (std::vector<GLfloat>{0.375f, 0.875f, 0.875f, 0.625f, 0.125f, 0.375f, 0.625f, 0.125f}));
	EXPECT_EQ(ViewLines(), (std::vector<std::string>{"GL window view: the target's own sample positions: (0.3750 "
	                                                 "0.1250) (0.8750 0.3750) (0.1250 0.6250) (0.6250 0.8750)\n"}));

	// Again for the same framebuffer: nothing; for another with GL refusing the locations: switched
	// off again and the errors drained.
	recGL::Clear();
	RB_WindowView_MirrorSamplePositions(5, 4);
	EXPECT_TRUE(recGL::Calls().empty());
	// Two errors are queued because GL can hold more than one: reading just the first would leave
	// the other for an unrelated check later on.
	recGL::State().errors = {GL_INVALID_OPERATION, GL_INVALID_VALUE};
	RB_WindowView_MirrorSamplePositions(6, 4);
	// The parameter is set to 1 and, after the refusal, back to 0, so framebuffer 6 keeps the
	// driver's own positions.
	EXPECT_EQ(recGL::Named("glFramebufferParameteri"),
	          (recGLCalls{{"glFramebufferParameteri", {GL_DRAW_FRAMEBUFFER, GL_FRAMEBUFFER_PROGRAMMABLE_SAMPLE_LOCATIONS_ARB, 1}},
	                      {"glFramebufferParameteri", {GL_DRAW_FRAMEBUFFER, GL_FRAMEBUFFER_PROGRAMMABLE_SAMPLE_LOCATIONS_ARB, 0}}}));
	EXPECT_TRUE(recGL::State().errors.empty());
	// One sample has no positions to mirror.
	recGL::Clear();
	RB_WindowView_MirrorSamplePositions(7, 1);
	EXPECT_TRUE(recGL::Calls().empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
