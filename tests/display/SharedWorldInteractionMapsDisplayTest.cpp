// The shared interaction stream's map transaction on the real context (Mesa's llvmpipe): a point
// and a projected light's pass, rendered by the transaction into the stream's own scratch targets
// from the prepared casters, read back texel for texel as the classic render of the same light and
// casters, and the transaction leaves the view's state behind it.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/classic/shadowmaps/PointShadowMap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The parent test hands this name to RunChildTest and the child looks it up with getenv. The child
// only checks that the variable exists; its value is not read.
const char mapsScenario[] = "VELMOR_SHARED_MAPS_SCENARIO";
// Edge of a cube face in texels. The same constant sets r_shadowMapPointSize, the pass record's
// faceSize and ReadCube's buffer, and the three must stay equal.
const int FACE = 128;

using displaytest::casterSurface_t;

// The six faces of a cube image read back as floats, channels a texel.
std::vector<float> ReadCube(const kaImage *image, GLenum format, int channels) {
	// glGetTexImage writes a whole level without knowing the buffer's size, so the image must
	// really be FACE square. One depth channel takes 128 * 128 * 6 = 98304 floats, RGBA four times
	// that.
	std::vector<float> texels(size_t(FACE) * FACE * 6 * size_t(channels));
	// A unit the back end does not track, so its cache of bindings stays true.
	glActiveTexture(GL_TEXTURE7);
	glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(image->texnum));
	// The six face targets are consecutive GL enumerants, so adding the index walks them in order,
	// each to its own block. With one channel, face 2 starts at float 32768.
	for (int face = 0; face < 6; face++) {
		glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, format, GL_FLOAT,
		              texels.data() + size_t(face) * FACE * FACE * size_t(channels));
	}
	// Unit 7 is left with no cube map bound, and unit 0 is made active whatever was active on
	// entry.
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	glActiveTexture(GL_TEXTURE0);
	return texels;
}

// Counts exact float mismatches over the common length, with no tolerance. A difference in length
// adds one, so an empty readback never passes as equal to a full one; two empty vectors do give 0,
// which is why the callers check the classic depth's coverage first.
int Differing(const std::vector<float> &a, const std::vector<float> &b) {
	int differing = 0;
	for (size_t i = 0; i < a.size() && i < b.size(); i++) {
		differing += a[i] != b[i] ? 1 : 0;
	}
	return differing + int(a.size() != b.size());
}

// Counts the texels nearer than the far depth 1.0, that is those where some caster was drawn. An
// empty vector gives 0.
int Covered(const std::vector<float> &depth) {
	int covered = 0;
	for (const float d : depth) {
		covered += d < 1.0f ? 1 : 0;
	}
	return covered;
}

// The view's state before the map: blending and culling on, the window's viewport.
void EnterView() {
	// Forgetting the cached cull mode first keeps GL_Cull from taking CULL_FRONT as already set,
	// so GL and the cache agree whatever ran before.
	backEnd.faceCulling = CULL_UNKNOWN;
	GL_Cull(CULL_FRONT);
	glEnable(GL_BLEND);
	glDisable(GL_SCISSOR_TEST);
	// Depth writes off and an unusual clear colour are values a map render has to change or may
	// change, so finding them again in ExpectViewState shows that they were put back.
	glDepthMask(GL_FALSE);
	glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
	// This is 64 by 48, while ExpectViewState wants 64 by 64, the size of the view's own
	// rectangle. The check therefore holds only if the transaction sets the viewport from the view
	// and not from what it found.
	glViewport(0, 0, 64, 48);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Mixes two sources: viewport and projection are compared with the view definition, while
// blending, culling, depth mask and clear colour are compared with what EnterView set. It has to
// run straight after the transaction, before a readback touches the bindings.
void ExpectViewState(const viewDef_s &view) {
	GLint viewport[4] = {}, program = -1, framebuffer = -1;
	glGetIntegerv(GL_VIEWPORT, viewport);
	EXPECT_EQ(viewport[2], 64);
	EXPECT_EQ(viewport[3], 64);
	float projection[16] = {};
	glGetFloatv(GL_PROJECTION_MATRIX, projection);
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(projection[i], view.projectionMat[i]) << "projection element " << i;
	}
	glGetIntegerv(GL_CURRENT_PROGRAM, &program);
	EXPECT_EQ(program, 0);
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
	EXPECT_EQ(framebuffer, 0);
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
	EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_CLAMP));
	GLboolean depthMask = GL_TRUE;
	glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
	EXPECT_EQ(depthMask, GL_FALSE);
	float clear[4] = {};
	glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
	EXPECT_EQ(clear[0], 0.25f);
	EXPECT_EQ(clear[2], 0.75f);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A 2D depth target's texels, read through its frame buffer.
std::vector<float> ReadDepthTarget(kaRenderTexture *target) {
	// A null target or one that cannot be made current yields an empty vector. Covered then
	// returns 0 and Differing reports the length, so a missing map fails the comparison.
	std::vector<float> texels;
	if (target == nullptr || !target->MakeCurrent()) {
		return texels;
	}
	texels.resize(size_t(target->GetWidth()) * size_t(target->GetHeight()));
	glReadPixels(0, 0, target->GetWidth(), target->GetHeight(), GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
	// Back to the default frame buffer, so that what follows does not draw into the map.
	kaRenderTexture::BindNull();
	return texels;
}

// One light's map rendered by the classic pass and by the transaction, compared texel for texel.
void CompareLightsMap(FakeCommon &common, bool point) {
	kaImage lightImage("_sharedMapsLight");
	kaDeclLocal materialRecord;
	materialRecord.name = "lights/sharedMaps";
	kaMaterial lightMaterial;
	lightMaterial.base = &materialRecord;
	MaterialBuilder(lightMaterial).AddStage(&lightImage);
	drawSurf_s receiver{};
	viewLight_s light;
	light.lightMaterial = &lightMaterial;
	// An empty surface is enough here: the light needs a local receiver list that is not null, in
	// line with the CIDR_LOCAL receiver of the record below.
	light.localInteractions = &receiver;
	casterSurface_t box, floor;
	if (point) {
		light.isPoint = true;
		light.globalOrigin = kaVec3(1.0f, -2.0f, 6.0f);
		light.radius = kaVec3(100.0f, 100.0f, 100.0f);
		displaytest::TurnedPointBox(box);
		displaytest::TiledFloor(floor, 40, 5);
	} else {
		// 10 units above the floor looking down with a 90 degree square.
		light.projectionPlanes[0] = kaPlane(0.5f, 0.0f, -0.5f, 5.0f);
		// With s = 0.5x - 0.5z + 5 and q = 10 - z, the floor at z = 0 has s/q = (0.5x + 5) / 10,
		// so x = -10 maps to 0 and x = 10 to 1. The last plane, 1 - 0.1z, runs from 0 at the light
		// to 1 on the floor.
		light.projectionPlanes[1] = kaPlane(0.0f, 0.5f, -0.5f, 5.0f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 10.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.1f, 1.0f);
		const float lo[3] = {-2.0f, -1.5f, 3.0f}, hi[3] = {2.5f, 3.0f, 5.5f};
		displaytest::Box(box, lo, hi);
		displaytest::TiledFloor(floor, 30, 5);
	}
	box.Finish();
	floor.Finish();
	viewDef_s view;
	// The rectangle's edges are inclusive: 0 to 63 makes 64 pixels, the viewport ExpectViewState
	// looks for.
	view.viewportRect.right = view.viewportRect.top = 63;
	view.clipRect.right = view.clipRect.top = 63;
	// In GL's column order this is a perspective with its near plane at 3 and no far plane: at
	// distance 12, depth is (12 - 6) / 12 = 0.5. It is no identity, so a projection that was reset
	// or left over from the light shows up.
	const float projection[16] = {1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.0f, -1.0f, 0, 0, -6.0f, 0};
	std::memcpy(view.projectionMat, projection, sizeof(projection));
	backEnd.viewDef = &view;
	backEnd.currentRenderTargets[0] = nullptr;

	// The classic render: the box static, the floor moving.
	backEnd.vLight = &light;
	// Asked before drawing, with vLight already set, so that an unsupported light fails with its
	// reason code instead of a bare false from the render.
	ASSERT_EQ(RB_ShadowMapLightSupportReason(&light), 0) << common.WarningLines();
	EnterView();
	const bool classicDrawn =
	    point ? RB_RenderPointShadowMap(&box.surf, nullptr, &floor.surf, nullptr, SHADOW_MAP_RENDER_FULL, nullptr)
	          : RB_RenderShadowMap(&box.surf, nullptr, &floor.surf, nullptr, SHADOW_MAP_RENDER_FULL, nullptr);
	// Cleared before the assertion can return, since the light is a local. The transaction below
	// gets its light from the pass record instead.
	backEnd.vLight = nullptr;
	ASSERT_TRUE(classicDrawn) << common.WarningLines();
	std::vector<float> classicDepth, classicColor;
	// May be null, and always is for the projected light; the colour comparison is then skipped
	// and depth alone decides.
	const kaImage *classicColorImage = point ? g_pointShadowMapColorImage : nullptr;
	if (point) {
		ASSERT_NE(g_pointShadowMapDepthImage, nullptr);
		classicDepth = ReadCube(g_pointShadowMapDepthImage, GL_DEPTH_COMPONENT, 1);
		if (classicColorImage != nullptr) {
			classicColor = ReadCube(classicColorImage, GL_RGBA, 4);
		}
		// The bar is 32768 of 98304 texels. A map with a single face filled reaches at most 16384
		// and fails here, before two nearly empty maps could compare as equal.
		EXPECT_GT(Covered(classicDepth), FACE * FACE * 2) << "five faces see the floor";
	} else {
		ASSERT_EQ(g_shadowMapRenderTexture, g_shadowMapScratchRenderTexture);
		classicDepth = ReadDepthTarget(g_shadowMapRenderTexture);
		EXPECT_GT(Covered(classicDepth), 1000) << "the casters show in the map";
	}

	// The same light's pass through the transaction, not cacheable: the stream's scratch target.
	classicInteractionDomainShadowMapPass_s record;
	// Init comes first because it sets up the whole record; the fields not assigned below keep the
	// values it gives them.
	R_ClassicInteractionDomain_InitShadowMapPass(&record);
	record.viewLight = &light;
	record.receiver = CIDR_LOCAL;
	record.mode = point ? CIDS_POINT : CIDS_PROJECTED;
	record.lightClass = R_ClassifyShadowMapLight(&light).lightClass;
	record.mapCasters = 2;
	if (point) {
		// The record carries its own copy of the light's settings. Origin, face size, far distance
		// and compare mode have to describe the same map the classic pass drew, or the texels
		// would not match.
		classicInteractionPointSettings_s &ps = record.pointSettings;
		ps.enabled = 1;
		ps.faces = 6;
		ps.faceSize = FACE;
		ps.origin[0] = light.globalOrigin.x;
		ps.origin[1] = light.globalOrigin.y;
		ps.origin[2] = light.globalOrigin.z;
		ps.farDistance = R_ShadowMapPointFarDistance(&light);
		ps.depthCompare = RB_PointShadowMapDepthCompareEnabled() ? 1 : 0;
	} else {
		// Copied after the classic render, so that both renders work from the same projection
		// state.
		record.projectedState = g_projectedShadowMapState;
	}
	classicInteractionDomainShadowCaster_s casters[2];
	// Static for the box and dynamic for the floor, as in the classic calls, where the box is the
	// first argument and the floor the third.
	const classicInteractionDomainShadowChain_t chains[2] = {CIDC_MAP_GLOBAL_STATIC, CIDC_MAP_GLOBAL_DYNAMIC};
	const drawSurf_s *surfaces[2] = {&box.surf, &floor.surf};

	// The prepared view is a global filled by hand here, so leftovers of the previous light must
	// go first. It is cleared again at the end because it then points at this function's locals.
	RB_SharedWorldInteractionGLClearPreparedView();
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	p.counts[RBSWI_COUNT_LIGHTS] = p.counts[RBSWI_COUNT_MAP_PASSES] = 1;
	rbSharedWorldInteractionGLPreparedLight_s &l = p.lights[0];
	l = {};
	// -1 marks a chain without casters. A zero would be a valid index and name the first caster.
	for (int c = 0; c < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; c++) {
		l.firstMapCaster[c] = l.firstShadowCaster[c] = -1;
	}
	record.cullingMode = R_ShadowMapCasterCullingMode();
	record.mirrorsWinding = R_ShadowMapLightMirrorsCasterWinding(&light) ? 1 : 0;
	for (int i = 0; i < 2; i++) {
		// The caster records and caches as the preparation and the preflight fill them.
		const srfTriangles_s *tri = surfaces[i]->triangles;
		R_ClassicInteractionDomain_InitShadowCaster(&casters[i]);
		casters[i].drawSurf = surfaces[i];
		casters[i].chain = chains[i];
		casters[i].cull = 1; // no material: front-sided
		casters[i].geometryFlag = tri->closedHull;
		std::copy(surfaces[i]->entity->modelMat, surfaces[i]->entity->modelMat + 16, casters[i].modelMatrix);
		// The two corners are flattened into six floats, the low one in 0 to 2 and the high one in
		// 3 to 5; for k = 2 the z range lands in elements 2 and 5.
		for (int k = 0; k < 3; k++) {
			casters[i].bounds[k] = tri->bounds[0][k];
			casters[i].bounds[3 + k] = tri->bounds[1][k];
		}
		p.mapCasters[i] = {};
		p.mapCasters[i].caster = &casters[i];
		ASSERT_NE(tri->vertexCacheEntry, nullptr);
		// The vertices are read from client memory, base plus the entry's offset. Only the pointer
		// is kept, so box and floor must outlive the prepared view's use.
		p.mapCasters[i].vertexData = static_cast<const uint8_t *>(tri->vertexCacheEntry->clientMemory) + tri->vertexCacheEntry->offset;
		p.mapCasters[i].indexData = tri->indexes;
		p.mapCasters[i].numVerts = tri->numVerts;
		p.mapCasters[i].numIndexes = tri->numIndexes;
		// Each chain is a run given by first index and count: the static one starts at caster 0,
		// the dynamic one at caster 1, each one long.
		l.firstMapCaster[chains[i]] = i;
		l.numMapCasters[chains[i]] = 1;
	}
	p.numPreparedMapCasters = 2;
	// An index into p.mapPasses, where slot 0 is filled just below; -1 says there is no second
	// pass.
	l.mapPass[0] = 0;
	l.mapPass[1] = -1;
	p.mapPasses[0] = {};
	p.mapPasses[0].pass = &record;

	// The classic render and its readback have changed GL since the first call, so the starting
	// state is set up afresh for the transaction.
	EnterView();
	int32_t detail = 0;
	// Despite its name, the preflight also renders the map: the texels compared below are there
	// once it returns, with no separate draw call.
	ASSERT_TRUE(RB_SharedWorldInteractionGLPreflightMapTransaction(&view, &p, &detail))
	    << detail << " " << common.WarningLines();
	ExpectViewState(view);
	const rbSharedWorldInteractionGLPreparedMapPass_s &pass = p.mapPasses[0];
	ASSERT_TRUE(pass.ready && pass.scratch);
	if (point) {
		ASSERT_NE(pass.pointDepthImage, nullptr);
		ASSERT_NE(pass.pointColorImage, nullptr);
		EXPECT_STREQ(pass.pointDepthImage->GetName(), "_sharedInteractionPointShadowDepth0");
		EXPECT_NE(pass.pointDepthImage, g_pointShadowMapDepthImage) << "a target of the stream's own";
		EXPECT_EQ(Differing(ReadCube(pass.pointDepthImage, GL_DEPTH_COMPONENT, 1), classicDepth), 0);
		if (classicColorImage != nullptr) {
			EXPECT_EQ(Differing(ReadCube(pass.pointColorImage, GL_RGBA, 4), classicColor), 0);
		}
	} else {
		ASSERT_NE(pass.depthImage, nullptr);
		EXPECT_STREQ(pass.depthImage->GetName(), "_sharedInteractionShadowMapDepth0");
		EXPECT_NE(pass.renderTarget, g_shadowMapRenderTexture) << "a target of the stream's own";
		EXPECT_EQ(Differing(ReadDepthTarget(pass.renderTarget), classicDepth), 0);
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	EXPECT_EQ(common.WarningLines(), "");

	RB_SharedWorldInteractionGLClearPreparedView();
	// The declaration is a local the material merely points to, so it is detached before the
	// material's data is freed.
	lightMaterial.base = nullptr;
	lightMaterial.FreeData();
	backEnd.viewDef = nullptr;
}

void MapsScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_point_caster", "shadow_point_interaction");
	displaytest::AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	kaFileSystem *savedFileSystem = fileSystem;
	// Installed before the device comes up, so that the shader sources added above can be found;
	// the global must be restored before fs goes out of scope.
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	cvarSystem->SetCVarBool("r_useShadowMap", true);
	cvarSystem->SetCVarBool("r_shadows", true);
	cvarSystem->SetCVarBool("r_shadowMapPointLights", true);
	cvarSystem->SetCVarInteger("r_shadowMapPointSize", FACE);
	// The oracle rasterises without the casters' depth offset.
	cvarSystem->SetCVarString("r_shadowMapPolygonFactor", "0");
	cvarSystem->SetCVarString("r_shadowMapPolygonOffset", "0");
	cvarSystem->SetCVarInteger("r_shadowMapSize", 256);
	cvarSystem->SetCVarBool("r_shadowMapPointLayered", false);
	cvarSystem->SetCVarBool("r_shadowMapPointHighPrecision", false);
	cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", false);
	cvarSystem->SetCVarBool("r_shadowMapCascadeFarCache", false);
	cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", 0);
	// A fatal assertion returns only from CompareLightsMap, so the other light still runs and the
	// teardown below is still reached.
	for (const bool point : {true, false}) {
		SCOPED_TRACE(point ? "point" : "projected");
		CompareLightsMap(common, point);
	}
	// The order matters: the render textures' pending deletes need a live GL context, so they are
	// processed before ShutdownOpenGL.
	RB_ShutdownShadowMapResources();
	tr.ProcessPendingRenderTextureDeletes();
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

TEST(SharedWorldInteractionMapsDisplayChild, Run) {
	// Without the variable an ordinary run of all tests would reach this one directly, so it skips
	// itself.
	if (std::getenv(mapsScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shared interaction maps display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	MapsScenario(common.fake);
}

TEST(DeviceBringUp, AStreamRenderedShadowMapReadsBackAsTheClassicRenderOfTheSameCasters) {
	// The last argument has to spell the child's suite and test name exactly as declared above.
	displaytest::RunChildTest(mapsScenario, "maps", "SharedWorldInteractionMapsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
