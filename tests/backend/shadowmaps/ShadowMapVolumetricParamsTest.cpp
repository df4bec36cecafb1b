// The shadow map the light just drawn, as the volumetric march samples it: nothing unless its global
// pass was mapped; for a projected map the state's cascades with their tiles placed in the atlas by
// the active slot's origin; for a point light the depth cube when depth compare is on (else the
// colour cube) with the far distance and the receiver bias; missing images give nothing.

#include <cmath>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapVolumetricParams.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ShadowMapVolumetricParamsTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		saved = {g_shadowMapGlobalPassMapped, g_shadowMapDepthImage,      g_shadowMapRenderTexture,
		         g_shadowMapActiveSlotOriginX, g_shadowMapActiveSlotOriginY, g_pointShadowMapDepthImage,
		         g_pointShadowMapColorImage,   g_pointShadowMapRenderTexture, g_projectedShadowMapState};
		Arrange();
		glConfig.hasGlsl = glConfig.hasCubeMap = true;
		glConfig.glVersion = 3.3f;
		light.radius = kaVec3(300.0f, 300.0f, 300.0f);
		light.isPoint = true;
	}
	// The active targets of a light whose maps were just drawn: a two-cascade projected block and a cube.
	void Arrange() {
		atlasDepth.opts.width = 2048;
		atlasDepth.opts.height = 1024;
		cubeDepth.opts.width = cubeColor.opts.width = 512;
		R_ShadowMapResetProjectedLightState(g_projectedShadowMapState);
		g_projectedShadowMapState.valid = true;
		g_projectedShadowMapState.tileSize = 256;
		g_projectedShadowMapState.atlasGrid = 2;
		g_projectedShadowMapState.cascadeCount = 2;
		const float rects[2][4] = {{0.0f, 0.0f, 0.5f, 0.5f}, {0.5f, 0.0f, 1.0f, 0.5f}};
		for (int c = 0; c < 2; c++) {
			for (int k = 0; k < 4; k++) {
				g_projectedShadowMapState.projectedAtlasRect[c][k] = rects[c][k];
			}
		}
		g_shadowMapDepthImage = &atlasDepth;
		g_shadowMapRenderTexture = &atlasTarget;
		g_shadowMapActiveSlotOriginX = 512;
		g_shadowMapActiveSlotOriginY = 256;
		g_pointShadowMapDepthImage = &cubeDepth;
		g_pointShadowMapColorImage = &cubeColor;
		g_pointShadowMapRenderTexture = &cubeTarget;
	}
	void TearDown() override {
		g_shadowMapGlobalPassMapped = saved.mapped;
		g_shadowMapDepthImage = saved.depth;
		g_shadowMapRenderTexture = saved.target;
		g_shadowMapActiveSlotOriginX = saved.x;
		g_shadowMapActiveSlotOriginY = saved.y;
		g_pointShadowMapDepthImage = saved.cubeDepth;
		g_pointShadowMapColorImage = saved.cubeColor;
		g_pointShadowMapRenderTexture = saved.cubeTarget;
		g_projectedShadowMapState = saved.state;
		BackEndTest::TearDown();
	}

	struct saved_t {
		int mapped;
		kaImage *depth;
		kaRenderTexture *target;
		int x, y;
		kaImage *cubeDepth, *cubeColor;
		kaRenderTexture *cubeTarget;
		shadowMapProjectedLightState_s state;
	} saved{};
	kaImage atlasDepth{"_testVolumetricAtlas"}, cubeDepth{"_testVolumetricCubeDepth"}, cubeColor{"_testVolumetricCube"};
	kaRenderTexture atlasTarget{nullptr, &atlasDepth}, cubeTarget{&cubeColor, &cubeDepth};
	viewLight_s light;
};

TEST_F(ShadowMapVolumetricParamsTest, TheProjectedMapsTilesArePlacedInTheAtlasByTheSlotOrigin) {
	g_shadowMapGlobalPassMapped = 1;
	volumetricShadowParams_s params;
	ASSERT_TRUE(RB_ShadowMapVolumetricParams(&light, params));
	EXPECT_EQ(params.kind, VOLUMETRIC_SHADOW_PROJECTED);
	EXPECT_EQ(params.shadowImage, &atlasDepth);
	EXPECT_EQ(params.cascadeCount, 2);
	// The light's block is 512 texels (tile 256 x grid 2) at (512, 256) of the 2048 x 1024 atlas.
	const float want[2][4] = {{0.25f, 0.25f, 0.375f, 0.5f}, {0.375f, 0.25f, 0.5f, 0.5f}};
	for (int c = 0; c < 2; c++) {
		for (int k = 0; k < 4; k++) {
			EXPECT_FLOAT_EQ(params.atlasRects[c][k], want[c][k]) << c << " " << k;
		}
	}
	for (int c = 2; c < 4; c++) {
		EXPECT_FLOAT_EQ(params.biases[c], 0.0f) << "cascades beyond the count stay zero";
	}
}

// What is missing, one row each: the answer is false and the record zeroed.
TEST_F(ShadowMapVolumetricParamsTest, WithoutAMappedPassOrItsImagesThereAreNoParameters) {
	struct row_t {
		const char *name;
		int mapped;
		void (*change)(ShadowMapVolumetricParamsTest &);
	};
	const row_t rows[] = {
	    {"not mapped", 0, [](ShadowMapVolumetricParamsTest &) {}},
	    {"an unknown kind", 3, [](ShadowMapVolumetricParamsTest &) {}},
	    {"an invalid projected state", 1,
	     [](ShadowMapVolumetricParamsTest &) { g_projectedShadowMapState.valid = false; }},
	    {"no atlas depth image", 1, [](ShadowMapVolumetricParamsTest &) { g_shadowMapDepthImage = nullptr; }},
	    {"no atlas target", 1, [](ShadowMapVolumetricParamsTest &) { g_shadowMapRenderTexture = nullptr; }},
	    {"no cube at all", 2,
	     [](ShadowMapVolumetricParamsTest &) {
		     g_pointShadowMapDepthImage = nullptr;
		     g_pointShadowMapColorImage = nullptr;
	     }},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		Arrange();
		g_shadowMapGlobalPassMapped = row.mapped;
		row.change(*this);
		volumetricShadowParams_s params;
		params.kind = VOLUMETRIC_SHADOW_POINT;
		params.cascadeCount = 3;
		EXPECT_FALSE(RB_ShadowMapVolumetricParams(&light, params));
		EXPECT_EQ(params.kind, VOLUMETRIC_SHADOW_NONE);
		EXPECT_EQ(params.shadowImage, nullptr);
		EXPECT_EQ(params.cascadeCount, 0);
	}
}

TEST_F(ShadowMapVolumetricParamsTest, APointLightSamplesItsDepthCubeOrItsColourCube) {
	g_shadowMapGlobalPassMapped = 2;
	volumetricShadowParams_s params;
	{
		ScopedCVar compare(r_shadowMapPointDepthCompare, "1");
		ASSERT_TRUE(RB_ShadowMapVolumetricParams(&light, params));
		EXPECT_EQ(params.kind, VOLUMETRIC_SHADOW_POINT);
		EXPECT_EQ(params.shadowImage, &cubeDepth);
		EXPECT_FLOAT_EQ(params.pointSingleChannel, 1.0f);
		EXPECT_GE(params.pointFarDistance, 1.0f);
		EXPECT_GT(params.pointBias, 0.0f);
		EXPECT_TRUE(std::isfinite(params.pointBias));
	}
	ScopedCVar compare(r_shadowMapPointDepthCompare, "0");
	for (const char *precision : {"0", "1"}) {
		SCOPED_TRACE(precision);
		ScopedCVar high(r_shadowMapPointHighPrecision, precision);
		ASSERT_TRUE(RB_ShadowMapVolumetricParams(&light, params));
		EXPECT_EQ(params.shadowImage, &cubeColor);
		// A packed colour cube holds its depth in red and green unless it is of high precision.
		EXPECT_FLOAT_EQ(params.pointSingleChannel, precision[0] == '1' ? 1.0f : 0.0f);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
