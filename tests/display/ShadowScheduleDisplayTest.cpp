// The pass driver over three point lights of a still scene on the real context (Mesa's llvmpipe),
// as the flat room's three lights are drawn: the first view renders and stores every light's cube,
// and the following views reuse them without drawing a caster (no pass or cube face rendered); with
// one update a view the cubes are cached one a view, a map the stencil volumes cannot replace
// rendering beyond the budget.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char scheduleScenario[] = "VELMOR_SHADOW_SCHEDULE_SCENARIO";

using displaytest::Box;
using displaytest::casterSurface_t;
using displaytest::TiledFloor;

void ScheduleScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_point_caster", "shadow_point_interaction");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	cvarSystem->SetCVarInteger("r_shadowMapPointSize", 128);
	cvarSystem->SetCVarBool("r_useShadowMap", true);
	cvarSystem->SetCVarBool("r_shadowMapStaticCache", true);
	cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", 0);

	{
		viewDef_s view;
		view.viewportRect.right = view.viewportRect.top = 63;
		view.clipRect.right = view.clipRect.top = 63;
		const float projection[16] = {1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.0f, -1.0f, 0, 0, -6.0f, 0};
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = projection[i];
		}
		backEnd.viewDef = &view;
		backEnd.currentRenderTargets[0] = nullptr;

		// Each light over a box on a floor of its own; the receivers take the map with the
		// default material.
		kaMaterial material;
		const float registers[4] = {1.0f, 1.0f, 1.0f, 1.0f};
		kaRenderLightLocal defs[3];
		viewLight_s lights[3];
		casterSurface_t boxes[3], floors[3];
		for (int i = 0; i < 3; i++) {
			const float x = 100.0f * float(i);
			const float lo[3] = {x - 1.5f, -1.0f, 0.0f}, hi[3] = {x + 1.5f, 1.0f, 2.5f};
			Box(boxes[i], lo, hi);
			TiledFloor(floors[i], 20, 5);
			floors[i].entity.modelMat[12] = x;
			boxes[i].Finish();
			floors[i].Finish();
			floors[i].surf.surfMaterial = &material;
			floors[i].surf.registers = registers;
			boxes[i].surf.surfMaterial = &material;
			boxes[i].surf.registers = registers;
			defs[i].index = i;
			lights[i].def = &defs[i];
			lights[i].lightMaterial = &material;
			lights[i].isPoint = true;
			lights[i].globalOrigin = kaVec3(x + 1.0f, -2.0f, 6.0f);
			lights[i].radius = kaVec3(100.0f, 100.0f, 100.0f);
			lights[i].staticGlobalCasters = &boxes[i].surf;
			lights[i].staticCasterCount = 1;
			lights[i].globalInteractions = &floors[i].surf;
		}

		glEnableClientState(GL_VERTEX_ARRAY);
		for (int v = 0; v < 3; v++) {
			SCOPED_TRACE(v);
			backEnd.frameCount++;
			RB_ShadowMapStatsReset();
			for (viewLight_s &light : lights) {
				backEnd.vLight = &light;
				RB_ShadowMapRunPass(&light, SHADOW_MAP_PASS_GLOBAL, true, light.staticGlobalCasters, nullptr, nullptr,
				                    nullptr, nullptr, nullptr, light.globalInteractions, true);
			}
			EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
			const shadowMapStats_s &stats = g_shadowMapStats;
			if (v == 0) {
				EXPECT_EQ(stats.passesRendered, 3) << common.WarningLines();
				EXPECT_EQ(stats.pointFacesRendered, 18);
				EXPECT_EQ(stats.passesStored, 3);
				EXPECT_EQ(stats.passesReused, 0);
			} else {
				// Nothing drawn into a cube: every caster stays undrawn.
				EXPECT_EQ(stats.passesRendered, 0);
				EXPECT_EQ(stats.passesComposed, 0);
				EXPECT_EQ(stats.pointFacesRendered, 0);
				EXPECT_EQ(stats.passesReused, 3);
				EXPECT_EQ(stats.cacheHits, 3);
			}
		}

		// One update a view, the caches emptied: a view renders one cube and the others fall back to
		// stencil, but for the second light, whose casters' volumes are missing, so that its map must
		// render; each view one more light is cached, and from the third every light is reused.
		for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
			entry.inUse = false;
		}
		cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", 1);
		lights[1].casterVolumeMissingMask = 2;
		const struct {
			int rendered, reused, skipped;
		} budgeted[] = {{2, 0, 1}, {1, 2, 0}, {0, 3, 0}, {0, 3, 0}};
		for (int v = 0; v < 4; v++) {
			SCOPED_TRACE(100 + v);
			backEnd.frameCount++;
			RB_ShadowMapStatsReset();
			for (viewLight_s &light : lights) {
				backEnd.vLight = &light;
				RB_ShadowMapRunPass(&light, SHADOW_MAP_PASS_GLOBAL, true, light.staticGlobalCasters, nullptr, nullptr,
				                    nullptr, nullptr, nullptr, light.globalInteractions, true);
			}
			const shadowMapStats_s &stats = g_shadowMapStats;
			EXPECT_EQ(stats.passesRendered, budgeted[v].rendered);
			EXPECT_EQ(stats.pointFacesRendered, 6 * budgeted[v].rendered);
			EXPECT_EQ(stats.passesReused, budgeted[v].reused);
			EXPECT_EQ(stats.scheduledSkips[1], budgeted[v].skipped);
		}
		cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", 0);
		glDisableClientState(GL_VERTEX_ARRAY);

		backEnd.viewDef = nullptr;
		backEnd.vLight = nullptr;
		RB_ShutdownShadowMapResources();
		tr.ProcessPendingRenderTextureDeletes();
	}
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

TEST(ShadowScheduleDisplayChild, Run) {
	if (std::getenv(scheduleScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shadow schedule display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ScheduleScenario(common.fake);
}

TEST(DeviceBringUp, ThreeStillPointLightsRenderTheirCubesInTheFirstViewAndReuseThemAfterAndOneUpdateAViewCachesOneAView) {
	displaytest::RunChildTest(scheduleScenario, "shadow-schedule", "ShadowScheduleDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
