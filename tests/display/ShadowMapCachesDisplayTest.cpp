// The shadow-map caches' timer polls on the real context (Mesa's llvmpipe): a time-elapsed query
// ended and finished before the poll is recorded in milliseconds under its phase and its slot is
// freed; a free slot is not asked.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "display/DisplayChild.h"
#include "display/OffscreenTarget.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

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
	g_shadowMapGpuTimerQuerySlots[5] = {true, queries[0], 2, 1, 3, 0};
	g_shadowMapGpuTimerQuerySlots[6] = {false, queries[1], 2, 1, 3, 0}; // never begun: must not be asked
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
	// Polled again, the freed slot adds nothing.
	RB_ShadowMapPollGpuTimerQueries();
	EXPECT_EQ(g_shadowMapStats.gpuMsec[3], 0.0f);
	glDeleteQueries(2, queries);
	target.End();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace shadowmapcachesdisplay

TEST(ShadowMapCachesDisplayChild, Run) {
	if (std::getenv(shadowmapcachesdisplay::timerScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shadow-map timer test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	shadowmapcachesdisplay::TimerScenario();
}

TEST(DeviceBringUp, AShadowMapTimerQueryFinishedBeforeThePollIsRecordedAndItsSlotFreed) {
	displaytest::RunChildTest(shadowmapcachesdisplay::timerScenario, "1", "ShadowMapCachesDisplayChild.Run");
}
