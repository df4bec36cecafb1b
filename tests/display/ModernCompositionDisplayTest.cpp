// The modern visible frame's composition on Mesa's llvmpipe, over synthetic executor results: the
// deferred and forward results are summed into "hybridSceneColor" and copied to the window, a forward
// result that fell back leaves the deferred one alone with weights (1, 0), the post hand-off copies
// the scene depth onto a multisampled target only when the view rectangle is the depth's size (and
// leaves the sky, where the scene depth is empty, as the target had it), every gate gives the
// frame back to the classic path with its reason, and a failure after an armed finalisation disarms
// the table. The linear screenshot of the composed scene is a PFM file that netpbm accepts and
// NumPy reads bottom row first; bad names, a missing scene, a link at the target and a short write
// leave the files as they were.

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "lib/text/CmdArgs.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ExecutorStats.h"
#include "renderer/modern/executor/LinearScreenshot.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/executor/VisibleComposition.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/CVarScope.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/Screenshot.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeCommon.h"
#include "support/TestPaths.h"

// Drives the executor's composition entry points with hand-made textures in a child process and
// checks what comes out. MakeResources fills g_handles, and Scenario installs FindSynthetic as the
// lookup through which the executor finds those handles. The cases start from NewFrame, which
// resets the shared statistics and ownership table. They then compose and compare the statistics,
// the hybrid texture and the window or target with values computed from DeferredAt and
// forwardColor. Four groups of checks share one window and GL context, so each has to leave
// backEnd and the failure state fit for the next.
renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

// Environment variable that tells the child process apart from an ordinary run; the child checks
// only that it is set, not its value.
const char compositionScenario[] = "VELMOR_MODERN_COMPOSITION_SCENARIO";
// Size of the window and of the synthetic textures. The linear screenshot checks also spell out
// 640 and 480 in their expected text and in a 16-byte header, so a new size has to be carried
// there as well.
const int W = 640, H = 480;

// The synthetic results; the same formulas are in pfm_check.py.
void DeferredAt(int x, int y, float out[4]) {
	// Red grows with the row, from about 0.004 at row 0 to 3.996 at row 479, and passes 1 between
	// rows 119 and 120. A result clipped at 1 or flipped vertically therefore misses the expected
	// values.
	out[0] = 4.0f * (float(y) + 0.5f) / float(H);
	// Green grows with the column, from 0.25 to about 1.248, so a horizontal shift or mirror shows
	// up.
	out[1] = 0.25f + float(x) / float(W);
	out[2] = x < W / 2 ? 2.0f : 0.5f;
	out[3] = 1.0f;
}
// The components are powers of two, which half floats hold exactly. Even the smallest, 0.0625, is
// well above the largest tolerance in ExpectHybrid (about 0.01), so a forward weight of 0 mistaken
// for 1 fails in each colour channel.
const float forwardColor[4] = {0.125f, 0.0625f, 0.25f, 1.0f};

// FindSynthetic hands out pointers into this map. Adding entries to a std::map does not move the
// existing ones, so those pointers hold until Scenario clears it.
std::map<std::string, renderGraphResourceHandle_s> g_handles;
// Name of one resource that the lookup should report as missing. NewFrame clears it, so a case has
// to set it after that call.
std::string g_hidden;

// Returns null for an unknown name and for the hidden one. The hidden name is tested first, so a
// resource can vanish for one case while its texture and map entry stay intact.
const renderGraphResourceHandle_s *FindSynthetic(const char *name) {
	if (g_hidden == name) {
		return nullptr;
	}
	auto it = g_handles.find(name);
	return it != g_handles.end() ? &it->second : nullptr;
}

// Builds a texture with a framebuffer around it and stores the handle under its name. It needs a
// current GL context, and each name should be made once: a second call would overwrite the entry
// and lose the GL names that Scenario deletes at the end.
renderGraphResourceHandle_s &MakeHandle(const char *name, renderGraphResourceType_t type, uint32_t internalFormat,
                                        uint32_t format, uint32_t componentType, const void *data) {
	renderGraphResourceHandle_s h{};
	kaStr::Copynz(h.name, name, sizeof(h.name));
	h.type = type;
	h.width = W;
	h.height = H;
	h.samples = 1;
	h.mipLevels = 1;
	h.target = GL_TEXTURE_2D;
	h.internalFormat = internalFormat;
	h.hasTexture = h.ready = true;
	glGenTextures(1, &h.texture);
	glBindTexture(GL_TEXTURE_2D, h.texture);
	// GL's default minifying filter expects mipmaps; with only level 0 uploaded the texture would
	// be incomplete and could not be sampled properly.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), W, H, 0, format, componentType, data);
	glBindTexture(GL_TEXTURE_2D, 0);
	glGenFramebuffers(1, &h.framebuffer);
	glBindFramebuffer(GL_FRAMEBUFFER, h.framebuffer);
	// Whatever is not a colour resource is attached as combined depth and stencil, so its internal
	// format must carry both.
	const bool depth = type != RG_RESOURCE_COLOR;
	glFramebufferTexture2D(GL_FRAMEBUFFER, depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
	                       h.texture, 0);
	if (depth) {
		// There is no colour image here, while a new framebuffer draws to and reads from colour
		// attachment 0 by default. Some GL versions count that as incomplete, which would fail the
		// status check below.
		glDrawBuffer(GL_NONE);
		glReadBuffer(GL_NONE);
	}
	h.framebufferStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
	EXPECT_EQ(h.framebufferStatus, GLenum(GL_FRAMEBUFFER_COMPLETE)) << name;
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	return g_handles[name] = h;
}

// Row 0 of these arrays is the bottom row of the image, as GL uploads it, which matches the y
// passed to DeferredAt and the rows that glReadPixels returns.
void MakeResources() {
	std::vector<float> deferred(size_t(W) * H * 4), forward(size_t(W) * H * 4);
	std::vector<uint32_t> depth(size_t(W) * H);
	for (int y = 0; y < H; y++) {
		for (int x = 0; x < W; x++) {
			const size_t i = size_t(y) * W + size_t(x);
			DeferredAt(x, y, &deferred[i * 4]);
			std::copy(forwardColor, forwardColor + 4, &forward[i * 4]);
			// Geometry at half depth in the left half, sky in the right half.
			depth[i] = (x < W / 2 ? 0x7fffffu : 0xffffffu) << 8;
		}
	}
	MakeHandle("deferredLight", RG_RESOURCE_COLOR, GL_RGBA16F, GL_RGBA, GL_FLOAT, deferred.data());
	MakeHandle("sceneColor", RG_RESOURCE_COLOR, GL_RGBA16F, GL_RGBA, GL_FLOAT, forward.data());
	// Composition writes this texture, so it starts without data; its contents are undefined until
	// the first composed frame.
	MakeHandle("hybridSceneColor", RG_RESOURCE_COLOR, GL_RGBA16F, GL_RGBA, GL_FLOAT, nullptr);
	// The packed format keeps depth in the upper 24 bits and stencil in the lower 8, hence the
	// shift by 8 above. 0x7fffff of 0xffffff reads back as almost exactly 0.5, 0xffffff as 1.0,
	// and the stencil is 0.
	MakeHandle("sceneDepth", RG_RESOURCE_DEPTH_STENCIL, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
	           depth.data());
	// The back buffer entry carries only flags. Its texture and framebuffer names stay 0, which
	// the GL delete calls at the end silently ignore.
	renderGraphResourceHandle_s back{};
	kaStr::Copynz(back.name, "backBuffer", sizeof(back.name));
	back.imported = back.presentable = back.ready = true;
	g_handles["backBuffer"] = back;
}

// Inputs of one frame; the defaults describe a frame that composes. The case tables fill it by
// position, so {true, true, 0, false} means shadows not ready, and reordering the members would
// silently change the cases.
struct frameSetup_s {
	bool deferred = true, forward = true;
	int forwardFallback = 0;
	bool shadow = true, blocked = false, armed = true;
	const char *blocker = "";
};

// One bit per pass category. The ambient bit has to be among them, because the gate checks ask
// whether the classic ambient pass may be skipped before and after a failure.
const uint32_t ARMED_CATEGORIES = 1u << RPC_DEPTH | 1u << RPC_AMBIENT | 1u << RPC_ARB2_INTERACTION;

// Returns the executor's live statistics rather than a copy, so a caller sees what a later compose
// call writes through the same reference. The next NewFrame resets that same record.
modernGLExecutorStats_s &NewFrame(const frameSetup_s &f) {
	modernGLExecutorStats_s &s = R_ModernGLExecutor_MutableStatsForTest();
	// The reset has to come before the assignments below, or it would wipe the inputs of the case.
	R_ModernGLExecutor_ResetStats(s, true);
	s.deferred.exec = f.deferred;
	s.modernForwardPlus.exec = f.forward;
	s.modernForwardPlus.fallback = f.forwardFallback;
	s.modernVisible.shadow = f.shadow;
	s.modernVisible.blocked = f.blocked;
	kaStr::Copynz(s.blocker, f.blocker, sizeof(s.blocker));
	R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
	// Arming follows the table reset, so an armed frame holds just the categories given here and
	// an unarmed one holds none from the previous case.
	if (f.armed) {
		R_ModernGLExecutor_ArmPassOwnershipForTest(ARMED_CATEGORIES);
	}
	// With no view and no render target the frame is aimed at the window. A case that wants a
	// target sets both after this call.
	backEnd.viewDef = nullptr;
	backEnd.currentRenderTargets[0] = nullptr;
	g_hidden.clear();
	return s;
}

// Reads the whole hybrid texture as 32-bit floats, bottom row first and four per pixel, without
// touching the texture bindings. The size argument is in bytes, hence the factor 4.
std::vector<float> Hybrid() {
	std::vector<float> out(size_t(W) * H * 4);
	glGetTextureImage(g_handles["hybridSceneColor"].texture, 0, GL_RGBA, GL_FLOAT, GLsizei(out.size() * 4), out.data());
	return out;
}

// The hybrid target against deferredWeight x deferred + forwardWeight x forward, in half floats.
void ExpectHybrid(float deferredWeight, float forwardWeight) {
	const std::vector<float> hybrid = Hybrid();
	// Counts every mismatch among the sampled pixels, 69 rows by 128 columns, but prints only the
	// first five. The increment sits behind the tolerance test, so matching channels do not raise
	// it.
	int wrong = 0;
	for (int y = 0; y < H; y += 7) {
		for (int x = 0; x < W; x += 5) {
			float d[4];
			DeferredAt(x, y, d);
			for (int c = 0; c < 3; c++) {
				const float want = deferredWeight * d[c] + forwardWeight * forwardColor[c];
				const float got = hybrid[(size_t(y) * W + size_t(x)) * 4 + size_t(c)];
				// Two half-float steps: llvmpipe rounds towards zero on the way in and out.
				if (std::fabs(got - want) > 2.5e-3f * std::max(1.0f, want) && wrong++ < 5) {
					ADD_FAILURE() << x << "," << y << " c" << c << " got " << got << " want " << want;
				}
			}
			// Alpha must be exactly 1 even with weights (1, 1), where adding the two inputs'
			// alphas would give 2.
			wrong += hybrid[(size_t(y) * W + size_t(x)) * 4 + 3] != 1.0f ? 1 : 0;
		}
	}
	EXPECT_EQ(wrong, 0) << "weights " << deferredWeight << ", " << forwardWeight;
}

// The window's back buffer against the same sum clamped to 8 bits, at points below 1.
void ExpectWindow(float deferredWeight, float forwardWeight) {
	// Reads the default framebuffer's back buffer, so it has to run after composing and before any
	// buffer swap.
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	glReadBuffer(GL_BACK);
	for (const int p : {0, 37, 59, 101}) {
		// Gives the points (0, 0), (407, 37), (9, 59) and (471, 101). The rows stay low enough for
		// red to remain below 1: at row 101 it is 0.846 + 0.125 = 0.971. Green and blue may pass 1
		// and are clamped in the expected value.
		const int x = (p * 11) % W, y = p;
		uint8_t rgba[4];
		glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
		float d[4];
		DeferredAt(x, y, d);
		for (int c = 0; c < 3; c++) {
			const float want = std::min(1.0f, deferredWeight * d[c] + forwardWeight * forwardColor[c]) * 255.0f;
			EXPECT_NEAR(float(rgba[c]), want, 1.5f) << x << "," << y << " channel " << c;
		}
	}
}

// Runs one composed frame for each combination of results. The weights are expected to be 1 for a
// result that ran without falling back and 0 otherwise.
void ComposesIntoTheWindow() {
	const struct {
		const char *what;
		frameSetup_s frame;
		float weights[2];
	} cases[] = {
	    {"both results", {}, {1, 1}},
	    {"forward fell back", {true, true, 1}, {1, 0}},
	    {"forward never ran", {true, false}, {1, 0}},
	    {"forward alone", {false, true}, {0, 1}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const modernGLExecutorStats_s &s = NewFrame(c.frame);
		R_ModernGLExecutor_ComposeVisibleFrame();
		EXPECT_STREQ(s.status, "modern-visible-composited");
		EXPECT_TRUE(s.modernVisible.exec && s.modernVisible.composedFlag && !s.modernVisible.postHandoff);
		EXPECT_EQ(s.modernVisible.composed, 1);
		EXPECT_EQ(s.modernVisible.clear, 1);
		EXPECT_EQ(s.modernVisible.copies, 1);
		EXPECT_EQ(s.modernVisible.depthCopies, 0);
		EXPECT_EQ(s.modernVisible.pixels, W * H);
		EXPECT_EQ(s.modernVisible.fallback, 0);
		// A composed frame keeps the table armed; the gate cases expect the opposite.
		EXPECT_TRUE(rg_modernGLPassOwnership.armed);
		ExpectHybrid(c.weights[0], c.weights[1]);
		ExpectWindow(c.weights[0], c.weights[1]);
		// Once a frame: the second call only asks for the GUI.
		R_ModernGLExecutor_ComposeVisibleFrame();
		EXPECT_EQ(s.modernVisible.composed, 1);
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	}
}

// A target of the scene size whose colour is cleared to (0, 1, 0) and depth to 0.25.
kaRenderTexture *MakeTarget(const char *name, int samples, int width, int height) {
	kaImage *color = RB_TargetScratchImage(va("%sColor", name), FMT_RGBA16F, width, height, samples, TF_NEAREST,
	                                       TD_DEFAULT);
	kaImage *depth = RB_TargetScratchImage(va("%sDepth", name), FMT_DEPTH_STENCIL, width, height, samples, TF_NEAREST,
	                                       TD_DEPTH);
	EXPECT_TRUE(color != nullptr && depth != nullptr);
	kaRenderTexture *target = tr.CreateRenderTexture(color, depth, nullptr, nullptr);
	// The GL framebuffer must exist by now, because ClearTarget and PostHandOff bind its handle
	// directly.
	EXPECT_TRUE(target != nullptr && target->EnsureDeviceHandle()) << name;
	return target;
}

void ClearTarget(kaRenderTexture *target) {
	glBindFramebuffer(GL_FRAMEBUFFER, target->GetDeviceHandle());
	// Scissor and write masks also limit glClear. Anything left over from an earlier composition
	// would leave parts of the target with old contents.
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glDepthMask(GL_TRUE);
	glClearColor(0, 1, 0, 1);
	// 0.25 differs from both synthetic depths, 0.5 and 1.0, so a copied depth cannot be mistaken
	// for the cleared one.
	glClearDepth(0.25);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	glClearDepth(1.0);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Uses the same scene for a multisampled and a single-sampled target. Only the single-sampled one
// is read back pixel by pixel, since glReadPixels cannot read a multisampled framebuffer.
void PostHandOff() {
	kaRenderTexture *msaa = MakeTarget("_testComposeMSAA", 4, W, H);
	kaRenderTexture *single = MakeTarget("_testComposeSingle", 0, W, H);
	ASSERT_TRUE(msaa != nullptr && single != nullptr);
	GLint samples = 0;
	glBindFramebuffer(GL_FRAMEBUFFER, msaa->GetDeviceHandle());
	glGetIntegerv(GL_SAMPLES, &samples);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	// The driver may grant a different sample count from the 4 requested; the cases only need a
	// target that is really multisampled.
	ASSERT_GE(samples, 2) << "the multisampled target";

	viewEntity_s entity{};
	viewDef_s view{};
	view.entities = &entity;
	const struct {
		const char *what;
		kaRenderTexture *target;
		int right, top;
		int depthCopies;
	} cases[] = {
	    {"multisampled, the depth's size", msaa, W - 1, H - 1, 1},
	    {"multisampled, a smaller view", msaa, W / 2 - 1, H / 2 - 1, 0},
	    {"single-sampled, a smaller view", single, W / 2 - 1, H / 2 - 1, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const modernGLExecutorStats_s &s = NewFrame({});
		ClearTarget(c.target);
		// The corners are inclusive: a right edge of 319 and a top of 239 make a view of 320 by
		// 240, and the pixel count expected below is 76800.
		view.viewportRect = {0, 0, int16_t(c.right), int16_t(c.top), 0.0f, 1.0f};
		// The view and target are set after NewFrame, which clears both, and the target is made
		// current before composing so the later binding check has something to compare with.
		backEnd.viewDef = &view;
		backEnd.currentRenderTargets[0] = c.target;
		ASSERT_TRUE(c.target->MakeCurrent());
		R_ModernGLExecutor_ComposeVisibleSceneForPost();
		EXPECT_STREQ(s.status, "modern-visible-post-handoff");
		EXPECT_EQ(s.modernVisible.depthCopies, c.depthCopies);
		EXPECT_EQ(s.modernVisible.postComposed, 1);
		EXPECT_TRUE(s.modernVisible.postHandoff && s.modernVisible.composedFlag);
		EXPECT_EQ(s.modernVisible.pixels, (c.right + 1) * (c.top + 1));
		EXPECT_TRUE(R_ModernGLExecutor_ModernVisiblePostProcessHandoffActive());
		GLint bound = -1;
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
		EXPECT_EQ(uint32_t(bound), c.target->GetDeviceHandle()) << "the target is current again";
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
		if (c.target == single) {
			// Inside the view: the hybrid scene where the scene depth has geometry, the target's own
			// colour where it is sky; the depth there is the scene's, squeezed into the view.
			glBindFramebuffer(GL_READ_FRAMEBUFFER, single->GetDeviceHandle());
			glReadBuffer(GL_COLOR_ATTACHMENT0);
			float geometry[4], sky[4], depth = 0, outside[4];
			glReadPixels(10, 10, 1, 1, GL_RGBA, GL_FLOAT, geometry);
			// Column 310 of the half-size view has its centre at 310.5, which maps to 621 in the
			// scene and so lies in the sky half.
			glReadPixels(W / 2 - 10, 10, 1, 1, GL_RGBA, GL_FLOAT, sky);
			glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
			// Pixel (630, 470) lies outside the 320 by 240 view, so composition must not have
			// touched it.
			glReadPixels(W - 10, H - 10, 1, 1, GL_RGBA, GL_FLOAT, outside);
			// Pixel 10 of the half-size view samples the scene between its pixels 20 and 21.
			EXPECT_NEAR(geometry[0], 4.0f * 21.0f / H + forwardColor[0], 2e-3f);
			// The view pixel's centre, 10.5, maps to 21.0 in the scene, the edge between pixels 20
			// and 21, so the result is their average. Green is 0.25 + 20.5 / 640 + 0.0625, about
			// 0.3445. Red uses 21 instead of 20.5 because its formula already adds half a row:
			// 0.175 + 0.125 = 0.3.
			EXPECT_NEAR(geometry[1], 0.25f + 20.5f / W + forwardColor[1], 2e-3f);
			EXPECT_EQ(std::vector<float>(sky, sky + 3), (std::vector<float>{0, 1, 0})) << "sky keeps the target";
			EXPECT_NEAR(depth, 0.5f, 1e-4f);
			EXPECT_EQ(std::vector<float>(outside, outside + 3), (std::vector<float>{0, 1, 0})) << "outside the view";
			glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
		}
		// The frame end adds only the GUI and names the post composition.
		backEnd.currentRenderTargets[0] = nullptr;
		// Both the recorded target and the GL binding are dropped, so the frame-end call works on
		// the window instead of the post target.
		kaRenderTexture::BindNull();
		R_ModernGLExecutor_ComposeVisibleFrame();
		EXPECT_STREQ(s.status, "modern-visible-post-composited");
		EXPECT_EQ(s.modernVisible.composed, 1);
	}
	// The back end would otherwise keep a pointer to the local view after this function returns.
	backEnd.viewDef = nullptr;
	tr.DestroyRenderTexture(msaa);
	tr.DestroyRenderTexture(single);
}

// Covers the ways a frame can be refused after the table was armed, then the unarmed frame, which
// counts as no failure at all.
void GatesGiveTheFrameBack() {
	const struct {
		const char *what;
		frameSetup_s frame;
		const char *hidden;
		// The table records the blocker text when there is one; without it, the reason repeats the
		// status.
		const char *status, *tableReason;
		// Counts only refusals caused by a missing resource or by having no result to show; a
		// blocked frame or unready shadows leave it at 0.
		int resourceFallbacks;
	} cases[] = {
	    {"blocked with a blocker", {true, true, 0, true, true, true, "view=0 pass=depth draw=3 resource=x reason=y"},
	     "", "modern-visible-legacy-blocked", "view=0 pass=depth draw=3 resource=x reason=y", 0},
	    {"blocked without one", {true, true, 0, true, true}, "", "modern-visible-legacy-blocked",
	     "modern-visible-legacy-blocked", 0},
	    {"shadows not ready", {true, true, 0, false}, "", "modern-visible-shadow-fallback",
	     "modern-visible-shadow-fallback", 0},
	    {"no hybrid target", {}, "hybridSceneColor", "modern-visible-resource-fallback",
	     "modern-visible-resource-fallback", 1},
	    {"no back buffer", {}, "backBuffer", "modern-visible-resource-fallback", "modern-visible-resource-fallback",
	     1},
	    {"no result", {false, false}, "", "modern-visible-resource-fallback", "modern-visible-resource-fallback", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const modernGLExecutorStats_s &s = NewFrame(c.frame);
		// Must follow NewFrame, which clears the hidden name.
		g_hidden = c.hidden;
		// Confirms that the armed table really lets the classic ambient pass be skipped. Without
		// this, the matching check after the failure could pass for a table that never allowed it.
		ASSERT_TRUE(R_ModernGLExecutor_LegacyPassCanSkip(RPC_AMBIENT));
		R_ModernGLExecutor_ComposeVisibleFrame();
		EXPECT_STREQ(s.status, c.status);
		EXPECT_FALSE(rg_modernGLPassOwnership.armed);
		EXPECT_STREQ(rg_modernGLPassOwnership.reason, c.tableReason);
		EXPECT_EQ(s.modernPassOwnership.failClosed, 1);
		EXPECT_EQ(s.modernVisible.fallback, 1);
		EXPECT_EQ(s.modernVisible.resourceFallback, c.resourceFallbacks);
		EXPECT_FALSE(s.modernVisible.composedFlag || s.modernVisible.exec);
		EXPECT_FALSE(R_ModernGLExecutor_LegacyPassCanSkip(RPC_AMBIENT));
		EXPECT_EQ(rg_modernGLPassOwnership.entries[RPC_AMBIENT].state, MGPO_BLOCKED);
		EXPECT_TRUE(R_ModernGLExecutor_CompositionFailed()) << "later frames stay classic";
		// The failure is remembered beyond the frame, so it is cleared here to let the next case,
		// and the screenshot checks after this function, compose again.
		R_ModernGLExecutor_ClearCompositionFailure();
	}
	// An unarmed table leaves the frame to the classic path without counting anything.
	const modernGLExecutorStats_s &s = NewFrame({true, true, 0, true, false, false});
	R_ModernGLExecutor_ComposeVisibleFrame();
	EXPECT_STREQ(s.status, "modern-visible-handoff-not-armed");
	EXPECT_EQ(s.modernVisible.fallback + s.modernPassOwnership.failClosed, 0);
	EXPECT_FALSE(s.modernVisible.composedFlag);
	// Nothing had been promised by the modern path in this frame, so the next one may still try to
	// compose.
	EXPECT_FALSE(R_ModernGLExecutor_CompositionFailed());
}

// Clears the captured output first, so the returned text belongs to this command alone, and passes
// the line through the tokenizer as a console command would be.
std::string Run(FakeCommon &common, const std::string &command) {
	common.Clear();
	kaCmdArgs args;
	args.TokenizeString(command.c_str(), false);
	R_ScreenShot_f(args);
	return common.Output();
}

// A file that cannot be opened yields an empty string, so comparisons with expected contents fail
// instead of throwing.
std::string ReadFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// The order matters: the refusals come first, because they are checked by the screenshots folder
// not existing yet, and the later link and short-write checks need the folder that the first
// successful shot creates.
void LinearScreenshot(FakeCommon &common, const std::string &save) {
	const std::string folder = save + "/basevlq/screenshots";
	// The hybrid texture still holds pixels from the earlier checks, so the refusal has to come
	// from this frame's state and not from the texture being blank.
	NewFrame({});
	EXPECT_EQ(Run(common, "screenshot linear screenshots/room.pfm"),
	          "screenshot linear: no completed modern HDR scene\n");
	// Composed without the linear scene cvars: no linear scene either.
	R_ModernGLExecutor_ComposeVisibleFrame();
	EXPECT_EQ(Run(common, "screenshot linear screenshots/room.pfm"),
	          "screenshot linear: no completed modern HDR scene\n");

	// These settings hold until the function returns, so all the shots below run with the linear
	// scene enabled.
	kaCVarScope quality("r_rendererModernQuality", "1"), pbr("r_pbrMaterials", "1"), tone("r_hdrToneMap", "1"),
	    linear("r_pbrLinearScene", "1");
	// The forward result has fallen back, so the scene written to disk is the deferred one alone.
	NewFrame({true, true, 1});
	R_ModernGLExecutor_ComposeVisibleFrame();
	ASSERT_TRUE(R_ModernGLExecutor_Stats().modernVisible.linearComposition);
	// In turn: outside the folder, climbing out of it, a colon in the name, and the wrong
	// extension.
	for (const char *bad : {"shot.pfm", "screenshots/../x.pfm", "screenshots/a:b.pfm", "screenshots/x.tga"}) {
		EXPECT_EQ(Run(common, std::string("screenshot linear ") + bad), "screenshot linear: use screenshots/<name>.pfm\n")
		    << bad;
	}
	common.Clear();
	EXPECT_FALSE(R_ModernGLExecutor_LinearScreenshot("screenshots\\x.pfm")) << "the console never passes one";
	EXPECT_EQ(common.Output(), "screenshot linear: use screenshots/<name>.pfm\n");
	EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing was written";

	EXPECT_EQ(Run(common, "screenshot linear screenshots/room.pfm"),
	          "Wrote screenshots/room.pfm (linear HDR scene, 640x480 RGB float)\n");
	const std::string room = folder + "/room.pfm";
	// The header takes 3 + 8 + 5 = 16 bytes and each pixel three 4-byte floats, which makes
	// 3686416 bytes in all.
	ASSERT_EQ(std::filesystem::file_size(room), 16u + size_t(W) * H * 12u);
	const std::string contents = ReadFile(room);
	// In PFM, "PF" marks three colour channels and a negative scale marks little-endian floats.
	EXPECT_EQ(contents.substr(0, 16), "PF\n640 480\n-1.0\n");
	// The floats are the hybrid target's, bottom row first.
	const std::vector<float> hybrid = Hybrid();
	int differ = 0;
	for (size_t i = 0; i < size_t(W) * H; i++) {
		// Compares 12 of each pixel's 16 bytes, which leaves out alpha. The match is bit for bit,
		// so any conversion or tone mapping on the way to the file would be caught.
		differ += std::memcmp(contents.data() + 16 + i * 12, &hybrid[i * 4], 12) != 0 ? 1 : 0;
	}
	EXPECT_EQ(differ, 0);
	const CommandResult pam = RunCommand("pfmtopam " + ShellQuote(room) + " > /dev/null 2>&1");
	EXPECT_EQ(pam.status, 0) << "netpbm reads it";
	const CommandResult numpy = RunCommand("/usr/bin/python3 -B " +
	                                       ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/modern/pfm_check.py") + " " +
	                                       ShellQuote(room) + " 640 480 2>&1");
	EXPECT_EQ(numpy.status, 0) << numpy.out;

	// A link at the name is replaced itself; the file outside keeps its bytes.
	const std::string outside = save + "/../outside.pfm";
	std::ofstream(outside, std::ios::binary) << "outside";
	std::filesystem::create_symlink(outside, folder + "/link.pfm");
	EXPECT_EQ(Run(common, "screenshot linear screenshots/link.pfm"),
	          "Wrote screenshots/link.pfm (linear HDR scene, 640x480 RGB float)\n");
	EXPECT_EQ(ReadFile(outside), "outside");
	EXPECT_FALSE(std::filesystem::is_symlink(folder + "/link.pfm"));
	EXPECT_EQ(std::filesystem::file_size(folder + "/link.pfm"), 16u + size_t(W) * H * 12u);

	// A write cut short by the file-size limit leaves the previous file and no staging file.
	std::ofstream(folder + "/keep.pfm", std::ios::binary) << "previous";
	rlimit saved{};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	// By default this signal kills the process once a write passes the limit. Ignored, it lets the
	// write fail with an error that the screenshot code can report.
	signal(SIGXFSZ, SIG_IGN);
	rlimit small = saved;
	// 1 MiB is less than the 3686416 bytes of a full shot, so the write breaks off partway. Only
	// the soft limit is lowered, which lets the process raise it again afterwards.
	small.rlim_cur = 1u << 20;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	const std::string cut = Run(common, "screenshot linear screenshots/keep.pfm");
	// The limit applies to the whole process, so it is lifted before the checks, whose own output
	// may go to a file.
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
	signal(SIGXFSZ, SIG_DFL);
	EXPECT_EQ(cut.find("Wrote"), std::string::npos) << cut;
	EXPECT_NE(cut.find("screenshot linear: could not write screenshots/keep.pfm\n"), std::string::npos) << cut;
	EXPECT_EQ(ReadFile(folder + "/keep.pfm"), "previous");
	// Finished shots all end in .pfm, so another extension here would be a staging file left
	// behind by the failed write.
	for (const auto &entry : std::filesystem::directory_iterator(folder)) {
		EXPECT_EQ(entry.path().extension(), ".pfm") << entry.path();
	}
}

// Sets up the display, runs the four groups and tears down. A fatal assertion inside a group
// returns only from that group, so the following groups and the cleanup still run.
void Scenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "modern-composition");
	scope.Start();
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(W, H, 0);
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	// Without the composite program no frame could be composed, so a failed build stops here with
	// a clear cause instead of in each case.
	ASSERT_TRUE(rg_modernGLExecutorInitialized && rg_modernGLExecutorVisibleCompositeProgram != 0);
	ASSERT_EQ(glConfig.windowWidth, W);
	kaCVarScope visible("r_rendererModernVisible", "1");
	// Needs the GL context that the display initialisation above created.
	MakeResources();
	rg_modernGLOwnershipSources.findHandle = FindSynthetic;

	ComposesIntoTheWindow();
	PostHandOff();
	GatesGiveTheFrameBack();
	LinearScreenshot(common, scope.tmp.Path() + "/save");

	// The default lookup goes back in before the handles are deleted, so the executor cannot find
	// textures that no longer exist.
	rg_modernGLOwnershipSources = modernGLOwnershipSourceDefaults;
	R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
	for (auto &[name, h] : g_handles) {
		glDeleteFramebuffers(1, &h.framebuffer);
		glDeleteTextures(1, &h.texture);
	}
	g_handles.clear();
}

} // namespace

// An ordinary run of the test binary also reaches this test, so it skips itself unless the parent
// has set the variable.
TEST(ModernCompositionDisplayChild, Run) {
	if (std::getenv(compositionScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the modern composition test";
	}
	ScopedFakeCommon common;
	Scenario(common.fake);
}

// Starts the scenario in a process of its own, which keeps its GL context, its signal handling and
// its lowered file-size limit away from the other tests.
TEST(DeviceBringUp, ModernCompositionMergesTheResultsHandsOffDepthAndWritesTheLinearScene) {
	displaytest::RunChildTest(compositionScenario, "1", "ModernCompositionDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
