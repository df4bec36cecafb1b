#include "renderer/classic/shadowmaps/ShadowMapResources.h"

#include "renderer/system/standins/RenderStandIns.h"

// The bodies come with the shadow-map resources; until then nothing is created and every ensure fails.

kaImage *g_shadowMapAtlasDepthImage = nullptr;
kaRenderTexture *g_shadowMapAtlasRenderTexture = nullptr;
int g_shadowMapAtlasCellSize = 0;
kaImage *g_shadowMapScratchDepthImage = nullptr;
kaRenderTexture *g_shadowMapScratchRenderTexture = nullptr;
kaImage *g_shadowMapDepthImage = nullptr;
kaRenderTexture *g_shadowMapRenderTexture = nullptr;
int g_shadowMapActiveSlotOriginX = 0;
int g_shadowMapActiveSlotOriginY = 0;
kaImage *g_translucentShadowMomentImages[3] = {};
kaRenderTexture *g_translucentShadowMapRenderTexture = nullptr;
bool g_projectedTranslucentShadowPassReady = false;

kaImage *g_pointShadowMapScratchColorImage = nullptr;
kaImage *g_pointShadowMapScratchDepthImage = nullptr;
kaRenderTexture *g_pointShadowMapScratchRenderTexture = nullptr;
kaImage *g_pointShadowMapColorImage = nullptr;
kaImage *g_pointShadowMapDepthImage = nullptr;
kaRenderTexture *g_pointShadowMapRenderTexture = nullptr;
kaImage *g_pointTranslucentShadowMomentImages[3] = {};
kaRenderTexture *g_pointTranslucentShadowMapRenderTexture = nullptr;
bool g_pointTranslucentShadowPassReady = false;

int32_t g_shadowMapProjectedResourcesOkGeneration = -1;
int32_t g_shadowMapPointResourcesOkGeneration = -1;
int32_t g_pointShadowLayeredRejectedGeneration = -1;
bool g_pointShadowMapDepthOnlyAvailable = true;
int32_t g_pointShadowMapDepthOnlyAvailableGeneration = -1;
bool g_pointShadowMapDepthCompareAvailable = true;
int32_t g_pointShadowMapDepthCompareAvailableGeneration = -1;
bool g_pointShadowMapCubesHaveColor = false;
int32_t g_pointShadowMapCubesHaveColorGeneration = -1;

namespace {

const char *const shadowMapCasterUniformNames[SM_CASTER_UNIFORM_COUNT] = {
    "uAlphaTexCoordS",   "uAlphaTexCoordT",  "uShadowDepthRow",  "uShadowCasterDepthOffset", "uAlphaTestEnabled",
    "uAlphaRef",         "uAlphaTestMode",   "uAlphaScale",      "uAlphaHashEnabled",        "uAlphaHashStable",
    "uModelMatrixRow0",  "uModelMatrixRow1", "uModelMatrixRow2", "uAlphaMap",
};

const char *const pointTranslucentCasterUniformNames[PT_CASTER_UNIFORM_COUNT] = {
    "uModelMatrixRow0",        "uModelMatrixRow1",           "uModelMatrixRow2",
    "uGlobalLightOrigin",      "uPointShadowFar",            "uAlphaTexCoordS",
    "uAlphaTexCoordT",         "uCoverageTexCoordS",         "uCoverageTexCoordT",
    "uStageColor",             "uOpacitySourceMode",         "uVertexColorMode",
    "uVertexAlphaParams",      "uCoverageStageColor",        "uCoverageSourceMode",
    "uCoverageVertexColorMode", "uCoverageVertexAlphaParams", "uCoverageAlphaTestRef",
    "uCoverageAlphaTestMode",  "uCoverageAlphaTestEnabled",  "uTranslucentMinAlpha",
    "uAlphaMap",               "uCoverageMap",
};

} // namespace

const glslProgramSource_s rb_shadowMapCasterProgramSource = {
    "glprogs/shadow_proj_caster", shadowMapCasterUniformNames, SM_CASTER_UNIFORM_COUNT, "shadow caster",
    nullptr, nullptr, nullptr};
const glslProgramSource_s rb_pointTranslucentShadowCasterProgramSource = {
    "glprogs/shadow_point_translucent_caster", pointTranslucentCasterUniformNames, PT_CASTER_UNIFORM_COUNT,
    "point translucent shadow caster", nullptr, nullptr, nullptr};

modernReceiverAtlas_t modernPointReceiverAtlas = {};
modernReceiverAtlas_t modernProjectedReceiverAtlas = {};
const viewDef_s *modernShadowMapView = nullptr;
int modernShadowMapFrame = -1;

// Until the resources land, a target someone else installed counts as ensured.
bool RB_ShadowMapEnsureResources(const viewLight_s *) {
	return g_shadowMapRenderTexture != nullptr;
}

bool RB_PointShadowMapEnsureResources() {
	return false;
}

void RB_ShutdownShadowMapResources() {
	R_StandInReached("RB_ShutdownShadowMapResources");
}

bool RB_ModernShadowMapsBegin(const viewDef_s *, int, int, int, int) {
	return false;
}

bool ModernReceiverAtlasAllocate(modernReceiverAtlas_t &atlas, const char *, int, int, bool) {
	atlas.reservedTiles = atlas.publishedTiles = 0;
	return false;
}

void RB_ModernShadowMapsShutdown() {}

bool RB_ModernShadowMapBindings(rendererShadowTextureBindings_s &) {
	return false;
}

void RB_ShadowMapIdleReclaim() {}

void RB_ShadowMapColorSwitch() {}
