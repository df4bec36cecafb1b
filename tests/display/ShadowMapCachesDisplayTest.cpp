// The shadow-map caches on the real context (Mesa's llvmpipe): a time-elapsed query ended and
// finished before the poll is recorded in milliseconds under its phase and its slot is freed, and a
// free slot is not asked; a timed phase's query is swept and printed, and the overlay puts GL's
// state back; a whole point cube copied from the scratch cube into a cache slot, as the
// ensure creates both, reads back face by face equal to its source, for packed, half-float and
// depth-only cubes.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/OffscreenTarget.h"
#include "display/ShadowCasterScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"
#include "renderer/shadows/reports/ShadowMapReports.h"
#include "renderer/classic/GLState.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/images/Image.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace shadowmapcachesdisplay {

const char timerScenario[] = "VELMOR_SHADOW_MAP_TIMER_SCENARIO";

void TimerScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	ASSERT_NE(glGetQueryObjectui64v, nullptr);
	displaytest::OffscreenTarget target;
	ASSERT_TRUE(target.Begin(256));
	GLuint queries[2] = {};
	glGenQueries(2, queries);
	glBeginQuery(GL_TIME_ELAPSED, queries[0]);
	for (int i = 0; i < 8; i++) {
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	}
	glEndQuery(GL_TIME_ELAPSED);
	glFinish();
	for (shadowMapGpuTimerQuerySlot_s &slot : g_shadowMapGpuTimerQuerySlots) {
		slot = {};
	}
	g_shadowMapGpuTimerQuerySlots[5] = {true, queries[0], 2, 1, 3, 0, 0};
	g_shadowMapGpuTimerQuerySlots[6] = {false, queries[1], 2, 1, 3, 0, 0}; // never begun: must not be asked
	g_shadowMapStats = {};
	RB_ShadowMapPollGpuTimerQueries();
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	EXPECT_FALSE(g_shadowMapGpuTimerQuerySlots[5].pending);
	EXPECT_EQ(g_shadowMapStats.gpuPendingTotal, 0);
	EXPECT_EQ(g_shadowMapStats.gpuPending[3], 0);
	GLuint64 nanoseconds = 0;
	glGetQueryObjectui64v(queries[0], GL_QUERY_RESULT, &nanoseconds);
	EXPECT_GT(nanoseconds, 0u);
	EXPECT_FLOAT_EQ(g_shadowMapStats.gpuMsec[3], float(double(nanoseconds) / 1.0e6));
	EXPECT_EQ(g_shadowMapStats.gpuQueryPhaseCount[3], 1);
	// Polled again, the freed slot adds nothing.
	RB_ShadowMapPollGpuTimerQueries();
	EXPECT_FLOAT_EQ(g_shadowMapStats.gpuMsec[3], float(double(nanoseconds) / 1.0e6));
	EXPECT_EQ(g_shadowMapStats.gpuQueryCount, 1);

	// A timed phase on this context (which has drawn and finished, so its first time is plausible):
	// the sweep after a glFinish collects and prints it, and nothing stays pending.
	cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
	cvarSystem->SetCVarInteger("r_shadowMapGpuTimerQueries", 1);
	g_shadowMapReportThisFrame = true;
	g_shadowMapStats = {};
	ASSERT_TRUE(RB_ShadowMapGpuTimerQueriesAvailable());
	shadowMapTimedPhase_s phase;
	RB_ShadowMapBeginTimedPhase(phase, nullptr, 1, 0);
	ASSERT_NE(phase.query, nullptr);
	for (int i = 0; i < 8; i++) {
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	}
	RB_ShadowMapEndTimedPhase(phase);
	glFinish();
	FakeCommon &printed = *static_cast<FakeCommon *>(common);
	printed.Clear();
	RB_ShadowMapPollGpuTimerQueries();
	EXPECT_EQ(g_shadowMapStats.gpuQueryCount, 1);
	EXPECT_GT(g_shadowMapStats.gpuQueryMsec, 0.0f);
	EXPECT_LT(g_shadowMapStats.gpuQueryMsec, 10000.0f);
	EXPECT_EQ(g_shadowMapStats.gpuPendingTotal, 0);
	EXPECT_NE(printed.Output().find("SM gpu-time light=-1 pass=global class=projected phase=map-render frame="),
	          std::string::npos)
	    << printed.Output();

	// A full ring whose queries the GPU finished: the next phase recycles the slot at the cursor,
	// counting its result without a line.
	for (int i = 0; i < SHADOW_MAP_TIMER_QUERY_SLOTS; i++) {
		RB_ShadowMapBeginTimedPhase(phase, nullptr, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		RB_ShadowMapEndTimedPhase(phase);
	}
	glFinish();
	g_shadowMapStats = {};
	printed.Clear();
	RB_ShadowMapBeginTimedPhase(phase, nullptr, 0, 2);
	EXPECT_NE(phase.query, nullptr);
	RB_ShadowMapEndTimedPhase(phase);
	EXPECT_EQ(g_shadowMapStats.gpuQueryCount, 1);
	EXPECT_EQ(g_shadowMapStats.gpuQueryPhaseCount[1], 1);
	EXPECT_EQ(g_shadowMapStats.gpuPendingTotal, 0);
	EXPECT_EQ(printed.Output().find("SM gpu-time"), std::string::npos) << printed.Output();
	glFinish();
	RB_ShadowMapPollGpuTimerQueries();
	g_shadowMapReportThisFrame = false;

	// The overlay built from the demo's sources leaves GL's state as it found it.
	FakeFileSystem fs;
	for (const char *name : {"glprogs/shadow_debug_overlay.vs", "glprogs/shadow_debug_overlay.fs"}) {
		std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + name, std::ios::binary);
		fs.AddFile(name, std::string(std::istreambuf_iterator<char>(in), {}));
	}
	kaFileSystem *const overlayFileSystem = fileSystem;
	fileSystem = &fs;
	ASSERT_TRUE(RB_ShadowMapDebugOverlayLoadProgram()) << printed.WarningLines();
	glEnable(GL_DEPTH_TEST);
	glDisable(GL_BLEND);
	glEnable(GL_STENCIL_TEST);
	glEnable(GL_SCISSOR_TEST);
	glViewport(3, 4, 100, 90);
	glScissor(5, 6, 70, 60);
	GL_SelectTexture(0);
	g_shadowMapStats.lights = 1;
	RB_ShadowMapDebugOverlayDraw();
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_FALSE(glIsEnabled(GL_BLEND));
	EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	GLint box[4] = {}, program = -1, unit = 0;
	glGetIntegerv(GL_VIEWPORT, box);
	EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{3, 4, 100, 90}));
	glGetIntegerv(GL_SCISSOR_BOX, box);
	EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{5, 6, 70, 60}));
	glGetIntegerv(GL_CURRENT_PROGRAM, &program);
	EXPECT_EQ(program, 0);
	glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
	EXPECT_EQ(unit, GL_TEXTURE0);
	RB_ShadowMapDebugOverlayFreeProgram();
	fileSystem = overlayFileSystem;
	glDisable(GL_STENCIL_TEST);
	glDisable(GL_SCISSOR_TEST);
	glDeleteQueries(2, queries);
	target.End();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

const int CUBE_COPY_FACE = 128; // the smallest face edge the ensure allows

// One face read back as floats: one a texel for depth, four for colour.
std::vector<float> CubeCopyReadFace(const kaImage *image, int face, bool depth) {
	std::vector<float> texels(size_t(CUBE_COPY_FACE) * CUBE_COPY_FACE * (depth ? 1 : 4));
	// A unit the back end does not track, so its cache of bindings stays true.
	glActiveTexture(GL_TEXTURE7);
	glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(image->texnum));
	glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, depth ? GL_DEPTH_COMPONENT : GL_RGBA, GL_FLOAT,
	              texels.data());
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	glActiveTexture(GL_TEXTURE0);
	return texels;
}

// Fills every face with values of its own (or with one value when `flat`), in (0, 1).
void CubeCopyFill(const kaImage *image, bool depth, bool flat) {
	const size_t channels = depth ? 1 : 4;
	const size_t texels = size_t(CUBE_COPY_FACE) * CUBE_COPY_FACE;
	std::vector<float> values(texels * channels);
	glActiveTexture(GL_TEXTURE7);
	glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(image->texnum));
	for (int face = 0; face < 6; face++) {
		for (size_t i = 0; i < values.size(); i++) {
			values[i] = flat ? 0.5f : float((size_t(face) * values.size() + i) % 997 + 1) / 1000.0f;
		}
		glTexSubImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, 0, 0, CUBE_COPY_FACE, CUBE_COPY_FACE,
		                depth ? GL_DEPTH_COMPONENT : GL_RGBA, GL_FLOAT, values.data());
	}
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	glActiveTexture(GL_TEXTURE0);
}

void ExpectCubeCopied(const kaImage *src, const kaImage *dst, bool depth) {
	ASSERT_NE(src, nullptr);
	ASSERT_NE(dst, nullptr);
	ASSERT_NE(src, dst);
	CubeCopyFill(src, depth, false);
	CubeCopyFill(dst, depth, true);
	ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	RB_PointShadowMapCopyCubeImage(const_cast<kaImage *>(src), const_cast<kaImage *>(dst), CUBE_COPY_FACE,
	                               CUBE_COPY_FACE);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	std::vector<float> first;
	for (int face = 0; face < 6; face++) {
		const std::vector<float> want = CubeCopyReadFace(src, face, depth);
		const std::vector<float> got = CubeCopyReadFace(dst, face, depth);
		EXPECT_TRUE(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) == 0)
		    << (depth ? "depth" : "colour") << " face " << face;
		if (face == 0) {
			first = want;
		} else {
			EXPECT_NE(first, want) << "faces " << face << " and 0 hold the same texels";
		}
	}
}

void CubeCopyScenario() {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_point_caster", "shadow_point_interaction");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	ASSERT_NE(glCopyImageSubData, nullptr);
	cvarSystem->SetCVarInteger("r_shadowMapPointSize", CUBE_COPY_FACE);
	cvarSystem->SetCVarBool("r_shadowMapPointLayered", false);
	cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", true);
	const struct {
		const char *what;
		bool highPrecision, depthOnly;
	} cases[] = {
	    {"packed colour", false, false},
	    {"half float colour", true, false},
	    {"depth only", false, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		cvarSystem->SetCVarBool("r_shadowMapPointHighPrecision", c.highPrecision);
		cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", c.depthOnly);
		pointShadowMapCacheEntry_t *slot = &g_pointShadowMapCache[2];
		g_activePointShadowMapCache = nullptr;
		ASSERT_TRUE(RB_PointShadowMapEnsureResources());
		ASSERT_EQ(g_pointShadowMapRenderTexture, g_pointShadowMapScratchRenderTexture);
		kaImage *scratchColour = g_pointShadowMapColorImage;
		kaImage *scratchDepth = g_pointShadowMapDepthImage;
		g_activePointShadowMapCache = slot;
		ASSERT_TRUE(RB_PointShadowMapEnsureResources());
		ASSERT_EQ(g_pointShadowMapRenderTexture, slot->renderTexture);
		g_activePointShadowMapCache = nullptr;
		ASSERT_EQ(scratchColour == nullptr, c.depthOnly);
		ASSERT_EQ(slot->colorImage == nullptr, c.depthOnly);
		ExpectCubeCopied(scratchDepth, slot->depthImage, true);
		if (!c.depthOnly) {
			EXPECT_EQ(slot->colorImage->opts.format, c.highPrecision ? FMT_RGBA16F : FMT_RGBA8);
			ExpectCubeCopied(scratchColour, slot->colorImage, false);
		}
	}
	RB_ShutdownShadowMapResources();
	tr.ProcessPendingRenderTextureDeletes();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace shadowmapcachesdisplay

TEST(ShadowMapCachesDisplayChild, Run) {
	if (std::getenv(shadowmapcachesdisplay::timerScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shadow-map timer test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	if (std::string(std::getenv(shadowmapcachesdisplay::timerScenario)) == "cube-copy") {
		shadowmapcachesdisplay::CubeCopyScenario();
	} else {
		shadowmapcachesdisplay::TimerScenario();
	}
}

TEST(DeviceBringUp, AShadowMapTimerQueryFinishedBeforeThePollIsRecordedAndItsSlotFreedAndTheOverlayRestoresGL) {
	displaytest::RunChildTest(shadowmapcachesdisplay::timerScenario, "1", "ShadowMapCachesDisplayChild.Run");
}

TEST(DeviceBringUp, AWholePointCubeCopiedFromTheScratchCubeIntoASlotReadsBackEqualFaceByFace) {
	displaytest::RunChildTest(shadowmapcachesdisplay::timerScenario, "cube-copy", "ShadowMapCachesDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
