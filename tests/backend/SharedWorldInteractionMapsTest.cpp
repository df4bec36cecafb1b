// The map transaction's renders over the recording layer: a pass rendered into a scratch target or a
// cache entry issues the classic map render's calls for the same light and casters, a stored entry
// is found by the next view and not rendered again, a failed render leaves no valid entry, the view's
// scratch targets run out at the seventeenth, and the GL state is left as the transaction found it.

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/shadowmaps/RecordedCaster.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/classic/shadowmaps/PointShadowMap.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/SharedWorldInteractionStream.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace sharedMaps {
namespace {

// SetUp saves these settings by name and TearDown writes them back, so a test in this fixture that
// changes another cvar has to add it here, or its value carries over into later tests.
const char *const touchedCVars[] = {"r_useShadowMap",       "r_shadows",           "r_shadowMapPointLights",
                                    "r_shadowMapSize",      "r_shadowMapPointSize", "r_shadowMapPointLayered",
                                    "r_shadowMapCascadeFarMap", "r_shadowMapCascadeFarCache",
                                    "r_shadowMapMaxUpdatesPerView", "r_shadowMapProjectedCacheSize"};

// The tests pick a light kind, write pass records with Record, link them into the global prepared
// view with Prepare, call Run, and then check the prepared passes, the cache entries and the
// recorded calls. EnterView before Run and ExpectStateAsFound after it belong together. The tests
// also call TearDown and SetUp themselves between cases, so both must work more than once for one
// fixture object and leave nothing of the previous case in the globals.
class SharedStreamMapsTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		for (const char *name : touchedCVars) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		glConfig.hasGlsl = true;
		glConfig.glVersion = 4.5f;
		glConfig.maxTextureSize = 4096;
		glConfig.hasVertexPrograms = glConfig.hasFragmentPrograms = true;
		glConfig.maxDrawBuffers = glConfig.maxColorAttachments = 8;
		savedGeneration = tr.glContextGeneration;
		static int32_t nextGeneration = 1 << 22;
		// The static counter outlives the fixture objects, so each set-up gets a context
		// generation that no earlier one had: the first is 4194304 + 16 = 4194320, the next
		// 4194336.
		nextGeneration += 16;
		tr.glContextGeneration = nextGeneration;
		R_SelectImageStorage(&R_GLImageStorage());
		savedFileSystem = fileSystem;
		// The fake file system is a member of the fixture, so TearDown has to put the saved
		// pointer back before the fixture is destroyed.
		fileSystem = &fs;
		AddRecordedPrograms(fs, {"glprogs/shadow_proj_caster", "glprogs/shadow_point_caster", "glprogs/shadow_interaction",
		                         "glprogs/shadow_point_interaction", "glprogs/shadow_point_translucent_caster"});
		cvarSystem->SetCVarBool("r_useShadowMap", true);
		cvarSystem->SetCVarBool("r_shadows", true);
		cvarSystem->SetCVarInteger("r_shadowMapSize", 256);
		// Record writes the same 128 as faceSize and the stored-entry test expects it on the cache
		// entry, so the three values change together.
		cvarSystem->SetCVarInteger("r_shadowMapPointSize", 128);
		cvarSystem->SetCVarBool("r_shadowMapPointLayered", false);
		cvarSystem->SetCVarBool("r_shadowMapCascadeFarMap", false);
		cvarSystem->SetCVarBool("r_shadowMapCascadeFarCache", false);
		cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", 0);
		cvarSystem->SetCVarInteger("r_shadowMapProjectedCacheSize", 8);
		tr.viewportOffset[0] = tr.viewportOffset[1] = 0;

		lightImage.texnum = 900;
		materialRecord.name = "textures/mapsTest";
		lightMaterial.base = &materialRecord;
		MaterialBuilder(lightMaterial).AddStage(&lightImage);
		// light.registers points into this vector's storage, so the vector must not grow once the
		// light is set up.
		registers.assign(8, 1.0f);
		lightDef.parms = renderLight_s{};
		lightDef.index = 3;
		light = viewLight_s{};
		light.def = &lightDef;
		light.lightMaterial = &lightMaterial;
		light.registers = registers.data();
		light.clipRect = {5, 6, 100, 80, 0.0f, 1.0f};
		light.globalOrigin = kaVec3(10.0f, 20.0f, 30.0f);
		light.radius = kaVec3(0.0f, 0.0f, 100.0f);
		light.projectionPlanes[0] = kaPlane(0.5f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.5f, 0.0f, 0.5f);
		// A point at z = -100 gives 100 on this plane and 1 on the next, while points at positive
		// z give negative values on both.
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 0.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.01f, 0.0f);
		// This count goes into the pass signature: the stored-entry test raises it to 2 to get a
		// signature that the cache does not hold.
		light.staticCasterCount = 1;
		light.localInteractions = &receiver;
		// The corners are inclusive: x from 10 to 329 and y from 20 to 259 make 320 by 240 pixels,
		// the size ExpectStateAsFound looks for in the viewport and scissor calls.
		view.viewportRect = {10, 20, 329, 259, 0.0f, 1.0f};
		view.clipRect = {0, 0, 319, 239, 0.0f, 1.0f};
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = float(i + 1);
		}
		backEnd.viewDef = &view;
		backEnd.vLight = nullptr;
		backEnd.frameCount = 40;
		backEnd.faceCulling = CULL_FRONT;
		ClearCaches();
		g_shadowMapStats = {};
		RB_SharedWorldInteractionGLClearPreparedView();
	}
	// The order matters. The prepared view goes first because it points at records and images. The
	// shadow map resources are shut down and the queued texture deletes run before the images are
	// purged, and the GL image storage stays selected until the purge is over.
	void TearDown() override {
		RB_SharedWorldInteractionGLClearPreparedView();
		RB_ShutdownShadowMapResources();
		ClearCaches();
		tr.ProcessPendingRenderTextureDeletes();
		globalImages->PurgeAllImages();
		R_SelectImageStorage(nullptr);
		R_ShadowMapResetProjectedLightState(g_projectedShadowMapState);
		g_shadowMapStats = {};
		lightMaterial.base = nullptr;
		lightMaterial.FreeData();
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		BackEndTest::TearDown();
	}
	static void ClearCaches() {
		for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
			entry = projectedShadowMapCacheEntry_t{};
		}
		for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
			entry = pointShadowMapCacheEntry_t{};
		}
		// These point into the arrays just reset, so they are dropped along with the entries.
		g_activeProjectedShadowMapCache = nullptr;
		g_activePointShadowMapCache = nullptr;
	}

	// It has to run after SetUp, which makes the light anew without isPoint, and before Record,
	// which reads isPoint to choose the mode and the settings it fills in.
	void Point() {
		light.isPoint = true;
		cvarSystem->SetCVarBool("r_shadowMapPointLights", true);
	}
	// The light's state for this view, as the preparation records it on a projected pass.
	shadowMapProjectedLightState_s ProjectedState() {
		const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(&light);
		const int tiles = classification.tilesPerSide > 1 ? classification.tilesPerSide : 1;
		shadowMapProjectedLightState_s state;
		R_ShadowMapResetProjectedLightState(state);
		R_BuildShadowMapProjectedLightState(&light, &view, R_ShadowMapProjectedTileSize(&light, tiles, 4096), state);
		return state;
	}
	// A receiver-0 pass record of the light, with the casters of the global static and dynamic chains.
	classicInteractionDomainShadowMapPass_s &Record(bool cacheable, int casters) {
		// A deque keeps references to its elements valid when more are added at the end. The tests
		// hold the returned reference, and the prepared passes hold a pointer to it, while further
		// records are made.
		classicInteractionDomainShadowMapPass_s &r = records.emplace_back();
		R_ClassicInteractionDomain_InitShadowMapPass(&r);
		r.viewLight = &light;
		r.receiver = CIDR_LOCAL;
		r.mode = light.isPoint ? CIDS_POINT : CIDS_PROJECTED;
		r.lightClass = R_ClassifyShadowMapLight(&light).lightClass;
		// This decides where the map goes: the tests expect a cacheable pass in a stored cache
		// entry and any other in a scratch target.
		r.cacheable = r.staticCache = cacheable;
		r.mapCasters = casters;
		r.cullingMode = R_ShadowMapCasterCullingMode();
		r.mirrorsWinding = R_ShadowMapLightMirrorsCasterWinding(&light) ? 1 : 0;
		// A point pass carries its own copy of the origin and far distance, and a projected pass
		// its own light state. A test can therefore make a record disagree with a stored entry
		// without touching the light.
		if (light.isPoint) {
			classicInteractionPointSettings_s &ps = r.pointSettings;
			ps.enabled = 1;
			ps.faces = 6;
			ps.faceSize = 128;
			ps.origin[0] = light.globalOrigin.x;
			ps.origin[1] = light.globalOrigin.y;
			ps.origin[2] = light.globalOrigin.z;
			ps.farDistance = R_ShadowMapPointFarDistance(&light);
			ps.highPrecision = r_shadowMapPointHighPrecision.GetBool() ? 1 : 0;
			ps.depthCompare = RB_PointShadowMapDepthCompareEnabled() ? 1 : 0;
		} else {
			r.projectedState = ProjectedState();
		}
		return r;
	}
	// The prepared view: one light per record, each with its record as the receiver-0 pass and the
	// casters split between the global static and dynamic chains.
	void Prepare(const std::vector<classicInteractionDomainShadowMapPass_s *> &passes,
	             const std::vector<const drawSurf_s *> &casterSurfs = {}) {
		// The global view is cleared before casterRecords is emptied, because its casters from an
		// earlier Prepare point into that deque.
		RB_SharedWorldInteractionGLClearPreparedView();
		rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
		p.counts[RBSWI_COUNT_LIGHTS] = p.counts[RBSWI_COUNT_MAP_PASSES] = int(passes.size());
		casterRecords.clear();
		for (const drawSurf_s *surf : casterSurfs) {
			classicInteractionDomainShadowCaster_s &c = casterRecords.emplace_back();
			R_ClassicInteractionDomain_InitShadowCaster(&c);
			c.drawSurf = surf;
			std::copy(surf->entity->modelMat, surf->entity->modelMat + 16, c.modelMatrix);
			// Without a material the classic drawer culls as for a front-sided one (the domain's 1).
			c.cull = 1;
			c.geometryFlag = surf->triangles->closedHull;
			c.bounds[0] = surf->triangles->bounds[0].x, c.bounds[1] = surf->triangles->bounds[0].y;
			c.bounds[2] = surf->triangles->bounds[0].z, c.bounds[3] = surf->triangles->bounds[1].x;
			c.bounds[4] = surf->triangles->bounds[1].y, c.bounds[5] = surf->triangles->bounds[1].z;
		}
		for (size_t i = 0; i < passes.size(); i++) {
			rbSharedWorldInteractionGLPreparedLight_s &l = p.lights[i];
			l = {};
			for (int c = 0; c < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; c++) {
				// -1 marks a chain without casters. The loop below relies on it to notice the
				// first caster of each chain.
				l.firstMapCaster[c] = l.firstShadowCaster[c] = -1;
			}
			l.mapPass[0] = int(i);
			l.mapPass[1] = -1;
			p.mapPasses[i] = {};
			p.mapPasses[i].pass = passes[i];
			if (i == 0 && !casterRecords.empty()) {
				// The first half static, the rest moving: the classic pass draws them in that order.
				const int statics = (int(casterRecords.size()) + 1) / 2;
				// Rounding up puts the odd caster among the static ones: three casters give (3 +
				// 1) / 2 = 2 static and 1 moving, and a single caster is static with the dynamic
				// chain left empty.
				for (int k = 0; k < int(casterRecords.size()); k++) {
					const classicInteractionDomainShadowChain_t chain = k < statics ? CIDC_MAP_GLOBAL_STATIC : CIDC_MAP_GLOBAL_DYNAMIC;
					casterRecords[size_t(k)].chain = chain;
					// The caches the preflight resolves for the caster's triangles.
					const srfTriangles_s *tri = casterRecords[size_t(k)].drawSurf->triangles;
					p.mapCasters[k] = {};
					p.mapCasters[k].caster = &casterRecords[size_t(k)];
					// A caster whose vertex cache entry was taken away gets null vertex data here,
					// which is how the stored-entry test makes a render fail.
					p.mapCasters[k].vertexData = tri->vertexCacheEntry != nullptr ? tri->vertexCacheEntry->clientMemory : nullptr;
					p.mapCasters[k].indexData = tri->indexes;
					p.mapCasters[k].numVerts = tri->numVerts;
					p.mapCasters[k].numIndexes = tri->numIndexes;
					// A chain is a first index and a count, so its casters must be neighbours in
					// mapCasters. With three casters the static chain has first 0 and count 2, the
					// dynamic chain first 2 and count 1.
					if (l.firstMapCaster[chain] < 0) {
						l.firstMapCaster[chain] = k;
					}
					l.numMapCasters[chain]++;
				}
				p.numPreparedMapCasters = int(casterRecords.size());
			}
		}
	}
	bool Run(int32_t *detail) {
		*detail = 0;
		return RB_SharedWorldInteractionGLPreflightMapTransaction(&view, &rbSharedWorldInteractionGLPreparedView, detail);
	}
	// The reference leads into the global view, which the next Prepare overwrites. Copy the pass
	// to compare it across views.
	rbSharedWorldInteractionGLPreparedMapPass_s &Prepared(int i) { return rbSharedWorldInteractionGLPreparedView.mapPasses[i]; }

	// The view's state before the transaction: what it must leave behind.
	void EnterView() {
		// Blending, stencil test and culling are on, depth test and scissor off, and the masks and
		// clear colour are uncommon ones, so a transaction that set plain defaults instead of
		// restoring the state would be noticed.
		glEnable(GL_BLEND);
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_SCISSOR_TEST);
		glEnable(GL_STENCIL_TEST);
		glEnable(GL_CULL_FACE);
		recGL::State().values[GL_DEPTH_WRITEMASK] = {0};
		recGL::State().values[GL_COLOR_WRITEMASK] = {1, 1, 1, 0};
		recGL::State().values[GL_COLOR_CLEAR_VALUE] = {0.5, 0.25, 0.0, 1.0};
		backEnd.faceCulling = CULL_FRONT;
		// The recorder forgets the calls of this set-up, so the last calls that ExpectStateAsFound
		// looks up were made by the transaction itself.
		recGL::Clear();
	}
	// The expected values are the fixed ones EnterView sets. The enables are read from the
	// recorder's current state, the rest from the last call of each name. A name that was not
	// called yields "none" and fails, so the transaction has to issue its restoring calls even
	// when it finds the map in the cache or a render fails.
	void ExpectStateAsFound() {
		const std::set<uint32_t> &enabled = recGL::State().enabled;
		EXPECT_EQ(enabled.count(GL_BLEND), 1u);
		EXPECT_EQ(enabled.count(GL_DEPTH_TEST), 0u);
		EXPECT_EQ(enabled.count(GL_SCISSOR_TEST), 0u);
		EXPECT_EQ(enabled.count(GL_STENCIL_TEST), 1u);
		EXPECT_EQ(enabled.count(GL_CULL_FACE), 1u);
		EXPECT_EQ(enabled.count(GL_DEPTH_CLAMP), 0u);
		EXPECT_EQ(backEnd.faceCulling, CULL_FRONT);
		EXPECT_EQ(backEnd.vLight, nullptr);
		const auto last = [](const char *name) {
			const recGLCalls calls = recGL::Named(name);
			return calls.empty() ? recGLCall_t{"none", {}} : calls.back();
		};
		EXPECT_EQ(last("glBindFramebuffer").Int(1), 0) << "the view draws into the window again";
		EXPECT_EQ(last("glViewport"), (recGLCall_t{"glViewport", {10, 20, 320, 240}}));
		EXPECT_EQ(last("glScissor"), (recGLCall_t{"glScissor", {10, 20, 320, 240}}));
		EXPECT_EQ(last("glDepthMask"), (recGLCall_t{"glDepthMask", {GL_FALSE}}));
		EXPECT_EQ(last("glColorMask"), (recGLCall_t{"glColorMask", {1, 1, 1, 0}}));
		EXPECT_EQ(last("glClearColor"), (recGLCall_t{"glClearColor", {0.5, 0.25, 0.0, 1.0}}));
		EXPECT_EQ(last("glUseProgramObjectARB"), (recGLCall_t{"glUseProgramObjectARB", {0}}));
		EXPECT_EQ(last("glCullFace"), (recGLCall_t{"glCullFace", {GL_FRONT}}));
		// The projection loaded last is the view's.
		const recGLCalls &calls = recGL::Calls();
		// The search keeps the last switch to the projection matrix. It stops one short of the end
		// so that the call following the switch can be read.
		int projection = -1;
		for (size_t i = 0; i + 1 < calls.size(); i++) {
			if (std::string(calls[i].name) == "glMatrixMode" && calls[i].Int(0) == GL_PROJECTION) {
				projection = int(i);
			}
		}
		ASSERT_GE(projection, 0);
		// The argument is compared as a pointer, so loading an equal matrix from another address
		// would not pass.
		EXPECT_EQ(calls[size_t(projection) + 1],
		          (recGLCall_t{"glLoadMatrixf", {static_cast<const void *>(view.projectionMat)}}));
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	std::map<std::string, std::string> savedCVars;
	kaImage lightImage{"_mapsTestLight"};
	kaDeclLocal materialRecord;
	kaMaterial lightMaterial;
	std::vector<float> registers;
	kaRenderLightLocal lightDef;
	viewLight_s light;
	drawSurf_s receiver{};
	viewDef_s view;
	std::deque<classicInteractionDomainShadowMapPass_s> records;
	std::deque<classicInteractionDomainShadowCaster_s> casterRecords;
	std::deque<recordedCaster_t> casters;
};

// Each caster draw of a render with the culling it was drawn under: "count off", or "count front" or
// "count back" for the culled face.
std::vector<std::string> CasterDraws() {
	// The replay assumes back faces are culled until a call says otherwise, and each draw takes
	// the state reached at that point. A draw of six indexes after glCullFace(GL_FRONT), with
	// culling enabled, gives "6 front".
	bool culling = true;
	std::string face = "back";
	std::vector<std::string> out;
	for (const recGLCall_t &call : recGL::Calls()) {
		const std::string name = call.name;
		if ((name == "glEnable" || name == "glDisable") && call.Int(0) == GL_CULL_FACE) {
			culling = name == "glEnable";
		} else if (name == "glCullFace") {
			face = call.Int(0) == GL_FRONT ? "front" : "back";
		} else if (name == "glDrawElements") {
			out.push_back(std::to_string(call.Int(1)) + " " + (culling ? face : "off"));
		}
	}
	return out;
}

// The calls from the caster program's use to the last caster draw, as comparable text. The two
// paths render into targets of their own (the classic cube may lack the colour attachment the
// stream's has), so binding a target is left out and texture binds count by name only.
std::vector<std::string> CasterCalls() {
	const recGLCalls &calls = recGL::Calls();
	// These starting values leave the range empty when no program is used or nothing is drawn, and
	// the result is then an empty list.
	size_t begin = calls.size(), end = 0;
	for (size_t i = 0; i < calls.size(); i++) {
		const std::string name = calls[i].name;
		// begin still equal to calls.size() means that nothing was found yet, so only the first
		// use sets it. Program 0 is an unbind and does not count.
		if (begin == calls.size() && name == "glUseProgramObjectARB" && calls[i].Int(0) != 0) {
			begin = i;
		}
		if (name == "glDrawElements") {
			end = i + 1;
		}
	}
	std::vector<std::string> out;
	for (size_t i = begin; i < end; i++) {
		const recGLCall_t &call = calls[i];
		std::string text = call.name;
		if (text.find("Framebuffer") != std::string::npos || text.rfind("glDrawBuffer", 0) == 0 ||
		    text == "glReadBuffer") {
			continue;
		}
		if (text.find("BindTexture") == std::string::npos) {
			for (int a = 0; a < call.numArgs; a++) {
				const recGLValue_t &v = call.args[a];
				// The two paths may read the same data from different addresses, so a pointer
				// argument only counts as present.
				text += v.kind == recGLValue_t::POINTER ? " p" : " " + std::to_string(v.Number());
			}
		}
		out.push_back(text);
	}
	return out;
}

void FreshContext() {
	// Both renders have to start from the same state cache. Without the restart the second could
	// leave out calls for state the first had already set, and the lists would differ. The
	// recorder is cleared last to drop the calls of the restart itself.
	R_GLStateCache_Shutdown();
	R_GLStateCache_Init(glConfig.backendCaps);
	recGL::Clear();
}

TEST_F(SharedStreamMapsTest, ARenderedPassIssuesTheClassicMapRendersCallsForTheSameLightAndCasters) {
	for (const bool point : {false, true}) {
		SCOPED_TRACE(point ? "point" : "projected");
		// The framework has already run SetUp once, so each case first tears that down. The last
		// case is torn down by the framework.
		TearDown();
		SetUp();
		if (point) {
			Point();
		}
		ASSERT_EQ(RB_ShadowMapLightSupportReason(&light), 0);
		recordedCaster_t &a = casters.emplace_back(1), &b = casters.emplace_back(2), &c = casters.emplace_back(3);
		a.entity.modelMat[12] = 4.0f;
		// Two static casters and a moving one, as the classic local pass takes them.
		a.surf.nextInChain = &b.surf;
		FreshContext();
		// The classic render takes its light from backEnd.vLight, whereas the transaction runs
		// with it null and is expected to leave it null.
		backEnd.vLight = &light;
		const bool classic = point ? RB_RenderPointShadowMap(&a.surf, nullptr, &c.surf, nullptr, SHADOW_MAP_RENDER_FULL, nullptr)
		                           : RB_RenderShadowMap(&a.surf, nullptr, &c.surf, nullptr, SHADOW_MAP_RENDER_FULL, nullptr);
		backEnd.vLight = nullptr;
		ASSERT_TRUE(classic);
		const std::vector<std::string> classicDraws = CasterDraws();
		const std::vector<std::string> classicCalls = CasterCalls();
		const int faces = point ? 6 : g_projectedShadowMapState.cascadeCount;
		// Each of the three casters is drawn once into every face or cascade, so a point light
		// gives 3 * 6 = 18 draws.
		ASSERT_EQ(recGL::Count("glDrawElements"), 3 * faces);

		classicInteractionDomainShadowMapPass_s &record = Record(false, 3);
		if (!point) {
			// Taking over the state the classic render left makes both renders work from identical
			// projections and tiles.
			record.projectedState = g_projectedShadowMapState;
		}
		Prepare({&record}, {&a.surf, &b.surf, &c.surf});
		g_shadowMapStats = {};
		FreshContext();
		int32_t detail = 0;
		ASSERT_TRUE(Run(&detail)) << detail;
		// The target's set-up is the classic render's, up to its first caster; then the same draws
		// under the same culling.
		const std::vector<std::string> calls = CasterCalls();
		size_t firstCaster = 0;
		// The blank after glClear matters: arguments are joined to the name by blanks, so this
		// prefix matches glClear but not glClearColor or glClearDepth.
		while (firstCaster < classicCalls.size() && classicCalls[firstCaster].rfind("glClear ", 0) != 0) {
			firstCaster++;
		}
		firstCaster++;
		// Both ranges compared below end at firstCaster, so the test stops here rather than move
		// an iterator past the end of the stream's calls.
		ASSERT_LE(firstCaster, calls.size());
		EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + long(firstCaster)),
		          std::vector<std::string>(classicCalls.begin(), classicCalls.begin() + long(firstCaster)));
		EXPECT_EQ(CasterDraws(), classicDraws);
		EXPECT_TRUE(Prepared(0).ready);
		EXPECT_TRUE(Prepared(0).scratch);
		EXPECT_EQ(g_shadowMapStats.passesRendered, 1);
		EXPECT_EQ(point ? g_shadowMapStats.pointFacesRendered : g_shadowMapStats.cascades, faces);
		const kaImage *target = point ? Prepared(0).pointColorImage : Prepared(0).depthImage;
		ASSERT_NE(target, nullptr);
		EXPECT_STREQ(target->GetName(), point ? "_sharedInteractionPointShadowColor0" : "_sharedInteractionShadowMapDepth0");
	}
}

TEST_F(SharedStreamMapsTest, AStoredEntryIsValidAndFoundByTheNextViewAndAFailedRenderLeavesNoValidEntry) {
	for (const bool point : {false, true}) {
		SCOPED_TRACE(point ? "point" : "projected");
		TearDown();
		SetUp();
		if (point) {
			Point();
		}
		ASSERT_EQ(RB_ShadowMapLightSupportReason(&light), 0);
		recordedCaster_t &a = casters.emplace_back(2);
		classicInteractionDomainShadowMapPass_s &record = Record(true, 1);
		const int faces = point ? 6 : record.projectedState.cascadeCount;
		// Kind and signature are, with the light index, the key an entry is found by. They are
		// computed here apart from the transaction, so the fields it stored can be checked against
		// them.
		const int kind = RB_ShadowMapCachePassKind(&light, CIDR_LOCAL);
		const int signature = RB_ShadowMapBuildPassSignatureForView(&light, &view, kind, point, false);

		// First view: a miss, rendered into a fresh entry and stored.
		Prepare({&record}, {&a.surf});
		EnterView();
		int32_t detail = 0;
		ASSERT_TRUE(Run(&detail)) << detail;
		ExpectStateAsFound();
		EXPECT_EQ(recGL::Count("glDrawElements"), faces);
		// This is a copy because the next Prepare overwrites the global pass, and the second view
		// has to come back with the same entry pointers.
		const rbSharedWorldInteractionGLPreparedMapPass_s first = Prepared(0);
		EXPECT_TRUE(first.ready && first.stored && !first.scratch);
		EXPECT_EQ(g_shadowMapStats.passesStored, 1);
		if (point) {
			const pointShadowMapCacheEntry_t *entry = first.pointEntry;
			ASSERT_NE(entry, nullptr);
			EXPECT_TRUE(RB_ShadowMapPointCacheEntryStorageValid(entry));
			EXPECT_EQ(entry->lightIndex, 3);
			EXPECT_EQ(entry->passKind, kind);
			EXPECT_EQ(entry->signature, signature);
			EXPECT_EQ(entry->lightClass, record.lightClass);
			EXPECT_EQ(entry->faceSize, 128);
			EXPECT_EQ(entry->renderedFrame, 40);
			EXPECT_FLOAT_EQ(entry->farDistance, record.pointSettings.farDistance);
			// The entry remembers the storage generation of its images, so it can be told when
			// their storage was made anew. The colour image is optional, and without one the
			// identity is 0.
			EXPECT_EQ(entry->depthIdentity, entry->depthImage->storageGeneration);
			EXPECT_EQ(entry->colorIdentity, entry->colorImage != nullptr ? entry->colorImage->storageGeneration : 0u);
			const std::string name = std::string("_pointShadowMapDepthCache") + std::to_string(entry - g_pointShadowMapCache);
			EXPECT_EQ(entry->depthImage->GetName(), name);
		} else {
			const projectedShadowMapCacheEntry_t *entry = first.projectedEntry;
			ASSERT_NE(entry, nullptr);
			EXPECT_TRUE(RB_ShadowMapProjectedCacheEntryStorageValid(entry));
			EXPECT_EQ(entry->lightIndex, 3);
			EXPECT_EQ(entry->passKind, kind);
			EXPECT_EQ(entry->signature, signature);
			EXPECT_EQ(entry->lightClass, record.lightClass);
			EXPECT_EQ(entry->tileSize, record.projectedState.tileSize);
			EXPECT_EQ(entry->cascadeCount, record.projectedState.cascadeCount);
			EXPECT_EQ(entry->storedFrame, 40);
			EXPECT_EQ(entry->atlasIdentity, g_shadowMapAtlasDepthImage->storageGeneration);
			EXPECT_EQ(first.depthImage, g_shadowMapAtlasDepthImage);
			// The casters went into the entry's block of the atlas.
			EXPECT_EQ(recGL::Named("glViewport").front(),
			          (recGLCall_t{"glViewport", {first.slotX, first.slotY, entry->tileSize, entry->tileSize}}));
		}

		// The next view finds it: nothing is rendered and the pass samples the same entry.
		backEnd.frameCount++;
		g_shadowMapStats = {};
		Prepare({&record}, {&a.surf});
		EnterView();
		ASSERT_TRUE(Run(&detail)) << detail;
		ExpectStateAsFound();
		EXPECT_EQ(recGL::Count("glDrawElements"), 0);
		EXPECT_EQ(recGL::Count("glClear"), 0);
		EXPECT_EQ(g_shadowMapStats.passesRendered, 0);
		EXPECT_EQ(g_shadowMapStats.passesReused, 1);
		EXPECT_TRUE(Prepared(0).ready);
		EXPECT_EQ(Prepared(0).pointEntry, first.pointEntry);
		EXPECT_EQ(Prepared(0).projectedEntry, first.projectedEntry);

		// The entry found no longer holds what the pass needs (the light's state moved, or the
		// cube's far distance): the map is drawn again rather than the view given up.
		backEnd.frameCount++;
		g_shadowMapStats = {};
		// Only the record changes. The signature is built from the light and the view, so the
		// entry is still found by its key and the difference in its contents has to bring about
		// the new render.
		if (point) {
			record.pointSettings.farDistance += 1.0f;
		} else {
			record.projectedState.texelDepthBias[0] += 0.5f;
		}
		Prepare({&record}, {&a.surf});
		EnterView();
		ASSERT_TRUE(Run(&detail)) << detail;
		EXPECT_EQ(g_shadowMapStats.passesRendered, 1);
		EXPECT_EQ(g_shadowMapStats.passesReused, 0);
		EXPECT_EQ(recGL::Count("glDrawElements"), faces);
		EXPECT_TRUE(Prepared(0).ready && Prepared(0).stored);

		// The light's casters change (another signature) and the caster cannot be drawn: the entry
		// rendered for it must not be left valid, and the light fails.
		backEnd.frameCount++;
		light.staticCasterCount = 2;
		a.tri.vertexCacheEntry = nullptr;
		a.tri.verts = nullptr; // nor an ambient cache made
		Prepare({&record}, {&a.surf});
		EnterView();
		EXPECT_FALSE(Run(&detail));
		ExpectStateAsFound();
		EXPECT_EQ(detail, RB_SharedWorldInteractionGLFailureDetail(RBSWI_REJECT_MAP_UNAVAILABLE, 0, -1, -1));
		EXPECT_FALSE(rbSharedWorldInteractionGLPreparedView.transactionDone);
		// Two outcomes pass: the pass has no entry at all, or it has one that is no longer in use.
		const bool failedValid = point ? Prepared(0).pointEntry != nullptr && Prepared(0).pointEntry->inUse
		                               : Prepared(0).projectedEntry != nullptr && Prepared(0).projectedEntry->inUse;
		EXPECT_FALSE(failedValid);
		const int newSignature = RB_ShadowMapBuildPassSignatureForView(&light, &view, kind, point, false);
		ASSERT_NE(newSignature, signature);
		// The two finders return different pointer types, so both are cast to const void * to
		// share one conditional expression.
		EXPECT_EQ(point ? static_cast<const void *>(RB_ShadowMapFindPointCacheEntry(3, shadowMapPassKind_t(kind), newSignature))
		                : static_cast<const void *>(RB_ShadowMapFindProjectedCacheEntry(3, shadowMapPassKind_t(kind), newSignature)),
		          nullptr);
	}
}

TEST_F(SharedStreamMapsTest, TheSeventeenthScratchPassOfAViewFailsItsLight) {
	struct Case {
		bool point;
		int lights;
		bool succeeds;
	};
	for (const Case &c : {Case{false, 16, true}, Case{false, 17, false}, Case{true, 16, true}, Case{true, 17, false}}) {
		SCOPED_TRACE(std::string(c.point ? "point " : "projected ") + std::to_string(c.lights));
		TearDown();
		SetUp();
		if (c.point) {
			Point();
		}
		std::vector<classicInteractionDomainShadowMapPass_s *> passes;
		for (int i = 0; i < c.lights; i++) {
			// None of these passes is cacheable, so each one needs a scratch target, and none has
			// casters to draw. The pointers stay good because records is a deque.
			passes.push_back(&Record(false, 0));
		}
		Prepare(passes);
		EnterView();
		int32_t detail = 0;
		EXPECT_EQ(Run(&detail), c.succeeds);
		ExpectStateAsFound();
		// Lights are numbered from 0 in this call, so the seventeenth is 16.
		EXPECT_EQ(detail, c.succeeds ? 0 : RB_SharedWorldInteractionGLFailureDetail(RBSWI_REJECT_MAP_UNAVAILABLE, 16, -1, -1));
		// The count is 16 in the failing cases too: the first sixteen passes are rendered before
		// the seventeenth finds no target left.
		EXPECT_EQ(g_shadowMapStats.passesRendered, 16);
		std::set<const kaImage *> targets;
		for (int i = 0; i < 16; i++) {
			EXPECT_TRUE(Prepared(i).scratch);
			targets.insert(c.point ? Prepared(i).pointColorImage : Prepared(i).depthImage);
		}
		EXPECT_EQ(targets.size(), 16u) << "every pass has a target of its own";
		EXPECT_EQ(targets.count(nullptr), 0u);
	}
}

} // namespace
} // namespace sharedMaps

}  // namespace VELMOR_FILE_SCOPE
