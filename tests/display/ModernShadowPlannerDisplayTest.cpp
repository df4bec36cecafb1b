// The modern shadow planner's receiver maps on the real context (Mesa's llvmpipe): a planned
// projected and a planned point light are rendered into the modern receiver atlases with their
// provenance; a failing atlas begin leaves every descriptor without it; a light with translucent
// casters is not rendered.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/CVarScope.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Gate between the two tests at the bottom: Run skips unless this variable is in the environment,
// and the DeviceBringUp test passes the same name to RunChildTest, so both have to go through this
// one constant.
const char plannerScenario[] = "VELMOR_MODERN_SHADOW_PLANNER_SCENARIO";
// Has to equal both shadow map size cvars set to 128 below, because the expected column counts are
// the atlas edge divided by it. An edge of 1024, for example, would mean 8 columns.
const int TILE = 128;

using displaytest::Box;
using displaytest::casterSurface_t;
using displaytest::Quad;

// A missing descriptor is recorded as a non-fatal failure and replaced by a static zeroed one, so
// the returned reference is valid either way and the caller's checks fail instead of crashing. The
// scenario looks a light up again after planner calls rather than holding a reference across a new
// PrepareFrame.
const modernShadowLightDescriptor_s &Planned(const viewLight_s &light) {
	const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorForLight(&light);
	EXPECT_NE(d, nullptr);
	static const modernShadowLightDescriptor_s none = {};
	return d != nullptr ? *d : none;
}

void PlannerScenarioBody(FakeCommon &common) {
	kaImage *const savedWhite = globalImages->whiteImage;
	globalImages->whiteImage = globalImages->ImageFromFunction("_white", [](kaImage *image) {
		// 8 x 8 texels of 4 bytes give 256 bytes, all 255: opaque white.
		const std::vector<uint8_t> pixels(8 * 8 * 4, 255);
		image->GenerateImage(pixels.data(), 8, 8, TF_NEAREST, TR_REPEAT, TD_DEFAULT);
	});
	kaCVarScope size("r_shadowMapSize", "128"), pointSize("r_shadowMapPointSize", "128");
	kaCVarScope useMaps("r_useShadowMap", "1"), shadows("r_shadows", "1"), pointLights("r_shadowMapPointLights", "1");
	kaCVarScope preset("r_rendererBenchmarkPreset", "baseline"), sampling("r_rendererModernVisible", "1");
	kaCVarScope highPrecision("r_shadowMapPointHighPrecision", "0"), depthOnly("r_shadowMapPointDepthOnly", "0");

	// Receiver sampling available: the modern feature, uniform buffers, GLSL and llvmpipe's units.
	renderBackendCaps_s caps = {};
	// Fields not named here keep their value-initialised state, so a planner check that starts to
	// depend on another capability or feature needs it added here.
	caps.valid = caps.glsl = caps.ubo = true;
	caps.maxTextureUnits = 8;
	caps.maxTextureImageUnits = 32;
	caps.maxDrawBuffers = caps.maxColorAttachments = 8;
	renderFeatureSet_s features = {};
	features.modern = features.scenePackets = true;
	R_ModernShadowPlanner_Init(caps, features);

	kaDeclLocal materialName;
	materialName.name = "lights/plannerDisplay";
	kaMaterial material;
	// The material borrows a local declaration. The link is cut again in the teardown, before
	// either object is destroyed.
	material.base = &materialName;

	viewDef_s view;
	view.world = reinterpret_cast<kaRenderWorldLocal *>(&view); // never dereferenced
	view.viewportRect.right = view.viewportRect.top = 63;
	view.clipRect.right = view.clipRect.top = 63;
	view.temporalIdentity = 1; // the scene packets never hash the stand-in world
	// A recognisable frame number: the first block expects it back as the content frame of both
	// descriptors. The later blocks move on to 401 and 402, so each one prepares a new frame.
	backEnd.frameCount = 400;

	// A box over a floor under a light looking straight down; the floor receives.
	kaRenderLightLocal projectedDef;
	projectedDef.index = 4;
	viewLight_s projected;
	projected.def = &projectedDef;
	projected.lightMaterial = &material;
	// Planes 0 and 1 are divided by plane 2. At height z that gives s = 0.5 + 0.5x / (10 - z), so
	// the light sits at z = 10 and reaches x = -10 to 10 on the floor. Plane 3 runs from 1 at the
	// floor to 0 at the light.
	projected.projectionPlanes[0] = kaPlane(0.5f, 0.0f, -0.5f, 5.0f);
	projected.projectionPlanes[1] = kaPlane(0.0f, 0.5f, -0.5f, 5.0f);
	projected.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 10.0f);
	projected.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.1f, 1.0f);
	projected.clipRect.left = projected.clipRect.bottom = 0;
	projected.clipRect.right = projected.clipRect.top = 63;
	casterSurface_t box, floor;
	const float lo[3] = {-2.0f, -1.5f, 3.0f}, hi[3] = {2.5f, 3.0f, 5.5f};
	Box(box, lo, hi);
	// The floor extends to 30 units each way, well past the 10 the light reaches at z = 0, so its
	// edges stay outside the projection.
	const float f[4][3] = {{-30, -30, 0}, {30, -30, 0}, {30, 30, 0}, {-30, 30, 0}};
	Quad(floor, f[0], f[1], f[2], f[3]);
	box.Finish();
	floor.Finish();
	drawSurf_s projectedReceiver;
	projected.globalInteractions = &projectedReceiver;
	// One caster goes into the static list and the other into the dynamic list, so the light has
	// work in both.
	projected.staticGlobalCasters = &box.surf;
	projected.dynamicGlobalCasters = &floor.surf;

	// A point light over its own box and floor.
	kaRenderLightLocal pointDef;
	pointDef.index = 7;
	pointDef.parms.isPointLight = true;
	pointDef.parms.lightRadius = kaVec3(100.0f, 100.0f, 100.0f);
	viewLight_s point;
	point.def = &pointDef;
	point.lightMaterial = &material;
	point.globalOrigin = kaVec3(1.0f, -2.0f, 6.0f);
	// Repeats the radius given in the definition's parms; the view light and its definition have
	// to agree when either is changed.
	point.radius = kaVec3(100.0f, 100.0f, 100.0f);
	point.isPoint = true;
	// Copied from the projected light, so that light's rectangle must already be filled in.
	point.clipRect = projected.clipRect;
	casterSurface_t pointBox, pointFloor;
	displaytest::TurnedPointBox(pointBox);
	displaytest::TiledFloor(pointFloor, 40, 5);
	pointBox.Finish();
	pointFloor.Finish();
	drawSurf_s pointReceiver;
	point.globalInteractions = &pointReceiver;
	point.staticGlobalCasters = &pointBox.surf;
	point.dynamicGlobalCasters = &pointFloor.surf;

	// The view reaches both lights through this chain. The lights, surfaces and view are locals
	// linked by raw pointers, so they have to outlive the frame built from them.
	projected.next = &point;
	view.lights = &projected;
	auto frame = std::make_unique<kaScenePacketFrame>();
	frame->AddScene(&view, false);
	frame->FinishScene();

	{
		SCOPED_TRACE("both lights rendered");
		// Planning comes first and rendering second: PrepareFrame chooses the policies,
		// PrepareReceiverMaps fills the atlases. The assertions in between stop the test early, so
		// a planning failure is not reported as a rendering one.
		R_ModernShadowPlanner_PrepareFrame(*frame, true);
		ASSERT_STREQ(R_ModernShadowPlanner_Stats().status, "prepared-mapped") << common.WarningLines();
		ASSERT_EQ(Planned(projected).policy, MODERN_SHADOW_POLICY_MAPPED);
		ASSERT_EQ(Planned(point).policy, MODERN_SHADOW_POLICY_MAPPED);
		ASSERT_TRUE(Planned(projected).receiverSampling);
		R_ModernShadowPlanner_PrepareReceiverMaps(&view);
		const modernShadowLightDescriptor_s &p = Planned(projected);
		EXPECT_TRUE(p.receiverReady) << common.WarningLines();
		EXPECT_TRUE(p.atlasSlotValid);
		EXPECT_FALSE(p.pointCubeValid);
		EXPECT_EQ(p.receiverFirstTile, 0);
		EXPECT_EQ(p.receiverColumns, modernProjectedReceiverAtlas.edge / TILE);
		EXPECT_EQ(p.atlasSlotContentFrame, 400);
		EXPECT_EQ(p.atlasSlotContentKey, modernProjectedReceiverAtlas.imageGeneration);
		const modernShadowLightDescriptor_s &c = Planned(point);
		EXPECT_TRUE(c.receiverReady) << common.WarningLines();
		EXPECT_TRUE(c.pointCubeValid);
		EXPECT_FALSE(c.atlasSlotValid);
		EXPECT_EQ(c.receiverFirstTile, 0);
		EXPECT_EQ(c.receiverColumns, modernPointReceiverAtlas.edge / TILE);
		EXPECT_EQ(c.pointCubeContentFrame, 400);
		// A point light takes six tiles, one for each cube face, and a projected light takes one.
		// The two atlases count separately, which is why both lights expect first tile 0.
		EXPECT_EQ(modernPointReceiverAtlas.publishedTiles, 6);
		EXPECT_EQ(modernProjectedReceiverAtlas.publishedTiles, 1);
	}
	{
		SCOPED_TRACE("the atlases cannot be begun");
		backEnd.frameCount = 401;
		R_ModernShadowPlanner_PrepareFrame(*frame, true);
		// Set around this single call and cleared at once, since the next block needs the point
		// light to render again. Both lights were ready in frame 400, so the checks also show that
		// this readiness is not carried over.
		modernShadowPlannerFailMapsBeginForTest = true;
		R_ModernShadowPlanner_PrepareReceiverMaps(&view);
		modernShadowPlannerFailMapsBeginForTest = false;
		for (const viewLight_s *l : {&projected, &point}) {
			EXPECT_FALSE(Planned(*l).receiverReady);
			EXPECT_FALSE(Planned(*l).atlasSlotValid);
			EXPECT_FALSE(Planned(*l).pointCubeValid);
		}
	}
	{
		SCOPED_TRACE("a light with translucent casters");
		backEnd.frameCount = 402;
		casterSurface_t glass;
		const float g[4][3] = {{-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, 1, 2}};
		Quad(glass, g[0], g[1], g[2], g[3]);
		glass.Finish();
		projected.translucentGlobalCasters = &glass.surf;
		R_ModernShadowPlanner_PrepareFrame(*frame, true);
		// The policy is still mapped with glass present; the light is turned away at the receiver
		// map step. The point light must still become ready, so one refused light does not stop
		// the others.
		ASSERT_EQ(Planned(projected).policy, MODERN_SHADOW_POLICY_MAPPED);
		R_ModernShadowPlanner_PrepareReceiverMaps(&view);
		EXPECT_FALSE(Planned(projected).receiverReady);
		EXPECT_FALSE(Planned(projected).atlasSlotValid);
		EXPECT_TRUE(Planned(point).receiverReady);
		// The glass surface dies with this block while the light lives on, so the pointer has to
		// be cleared here.
		projected.translucentGlobalCasters = nullptr;
	}

	R_ModernShadowPlanner_Shutdown();
	material.base = nullptr;
	globalImages->whiteImage = savedWhite;
	backEnd = rbBackEndState_t{};
	RB_ShutdownShadowMapResources();
	// Comes last so that texture deletes still pending after the shutdowns above are processed
	// before the device callback returns.
	tr.ProcessPendingRenderTextureDeletes();
}

void PlannerScenario(FakeCommon &common) {
	displaytest::RunOnShadowMapDevice([&] { PlannerScenarioBody(common); });
}

} // namespace

TEST(ModernShadowPlannerDisplayChild, Run) {
	if (std::getenv(plannerScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the modern shadow planner display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	PlannerScenario(common.fake);
}

// The last argument has to spell the child's suite and test name exactly; the compiler does not
// check it, so renaming the child means changing this string too.
TEST(DeviceBringUp, ThePlannersMappedLightsRenderTheirReceiverMapsWithTheirProvenance) {
	displaytest::RunChildTest(plannerScenario, "planner", "ModernShadowPlannerDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
