// A projected light's cascaded map on the real context (Mesa's llvmpipe), for the flat room's view
// from the default start (the lit-room client tests' recorded view) and the flat copy's projected
// second light: with cascades on, the pass leaves four cascades in the back end's state, three of them
// fitted to the view's slices and the whole light's map last, none collapsed, and a state that keeps
// its contract.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char cascadesScenario[] = "VELMOR_PROJECTED_LIGHT_CASCADES_SCENARIO";

using displaytest::Box;
using displaytest::casterSurface_t;
using displaytest::Quad;

void CascadesScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(RB_LoadGLSLProgramRecord(g_shadowMapCasterProgram, rb_shadowMapCasterProgramSource))
	    << common.WarningLines();
	cvarSystem->SetCVarBool("r_shadowMapCSM", true);
	cvarSystem->SetCVarInteger("r_shadowMapSize", 256);

	{
		// The flat copy's second light, as its map keys give it (falloff from the origin to the
		// target), and the start's view east through both doorways.
		kaRenderLightLocal definition;
		definition.index = 1;
		renderLight_s &parms = definition.parms;
		parms.isPointLight = false;
		parms.origin = kaVec3(200.0f, 100.0f, 240.0f);
		parms.projTarget = kaVec3(1680.0f, 600.0f, -720.0f);
		parms.projRight = kaVec3(291.2f, -815.3f, 0.0f);
		parms.projUp = kaVec3(305.1f, 109.0f, 802.8f);
		parms.projStart = kaVec3(0.0f, 0.0f, 0.0f);
		parms.projEnd = parms.projTarget;
		parms.lightRadius = kaVec3(300.0f, 300.0f, 300.0f);
		viewLight_s light;
		light.def = &definition;
		light.globalOrigin = parms.origin;
		light.radius = parms.lightRadius;
		R_SetLightProject(light.projectionPlanes, parms.origin, parms.projTarget, parms.projRight, parms.projUp,
		                  parms.projStart, parms.projEnd);
		for (int i = 0; i < 4; i++) {
			definition.projectionPlanes[i] = light.projectionPlanes[i];
		}
		definition.globalLightOrigin = parms.origin;
		light.staticCasterCount = 2;

		viewDef_s view;
		view.request.origin = kaVec3(128.0f, 256.0f, 108.0f);
		view.request.fovX = 90.0f;
		view.request.fovY = 73.7398f;
		view.request.width = 640;
		view.request.height = 480;
		view.viewportRect.right = view.viewportRect.top = 63;
		view.clipRect.right = view.clipRect.top = 63;
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.currentRenderTargets[0] = nullptr;

		// The dividing wall's segment south of the doorway over the west room's floor.
		casterSurface_t wall, floor;
		const float lo[3] = {504.0f, 0.0f, 0.0f}, hi[3] = {520.0f, 192.0f, 256.0f};
		Box(wall, lo, hi);
		const float f[4][3] = {{0, 0, 0}, {512, 0, 0}, {512, 512, 0}, {0, 512, 0}};
		Quad(floor, f[0], f[1], f[2], f[3]);
		wall.Finish();
		floor.Finish();

		glEnableClientState(GL_VERTEX_ARRAY);
		ASSERT_TRUE(RB_RenderShadowMap(&wall.surf, &floor.surf, nullptr, nullptr, SHADOW_MAP_RENDER_STATIC_ONLY, nullptr))
		    << common.WarningLines();
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

		const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
		ASSERT_TRUE(state.valid);
		EXPECT_EQ(state.requestedCascades, 4);
		EXPECT_EQ(state.cascadeCount, 4);
		EXPECT_EQ(state.atlasGrid, 2);
		EXPECT_FALSE(state.collapsed);
		EXPECT_EQ(state.fallbackCascade, -1);
		EXPECT_EQ(state.fallbackReason, 0);
		const char *reason = nullptr;
		EXPECT_TRUE(RB_ShadowMapValidateProjectedStateContract(&light, state, &reason)) << reason;
		EXPECT_STREQ(reason, "ok");
		// Three cascades fitted to the view's slices, every sample in front of the light, their
		// windows inside the whole light's, ending at the cascades' reach; the whole light's map last.
		EXPECT_EQ(state.wholeLightCascade, 3);
		for (int k = 0; k < 3; k++) {
			SCOPED_TRACE(k);
			const shadowMapCascadeFit_s &fit = state.cascadeFits[k];
			EXPECT_TRUE(fit.attempted);
			EXPECT_TRUE(fit.fitted);
			EXPECT_FALSE(fit.mixedW);
			EXPECT_EQ(fit.samples, 23);
			EXPECT_EQ(fit.frontSamples, 23);
			EXPECT_GT(state.sliceFar[k], state.sliceNear[k]);
			if (k > 0) {
				EXPECT_GT(state.cascadeSplitDepths[k], state.cascadeSplitDepths[k - 1]);
			}
			EXPECT_GT(state.worldTexelSize[k], 0.0f);
			EXPECT_LE(state.worldTexelSize[k], state.worldTexelSize[3]);
		}
		EXPECT_FLOAT_EQ(state.cascadeSplitDepths[2], cvarSystem->GetCVarFloat("r_shadowMapCascadeDistance"));
		// The nearest cascade holds the nearest slice in finer texels than the whole light's map.
		EXPECT_LT(state.worldTexelSize[0], state.worldTexelSize[3]);
		for (int p = 0; p < 4; p++) {
			for (int i = 0; i < 4; i++) {
				EXPECT_EQ(state.projectedClipPlanes[3][p][i], state.projectedBaseClipPlanes[p][i]);
			}
		}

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

TEST(ProjectedLightCascadesDisplayChild, Run) {
	if (std::getenv(cascadesScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the projected light cascade display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	CascadesScenario(common.fake);
}

TEST(DeviceBringUp, AProjectedLightsPassForTheFlatRoomsViewLeavesFourUncollapsedCascadesThatKeepTheirContract) {
	displaytest::RunChildTest(cascadesScenario, "projected-cascades", "ProjectedLightCascadesDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
