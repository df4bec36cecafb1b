// The shadow-map passes over the recording layer with synthetic lights and chains: why a light is
// or is not shadow-mapped (the ensures run there), each pass's route (mapped, reused, composed,
// empty, stencil-only, fallen back, failed) with its report, and every receiver drawn exactly once,
// mapped or through a fallback, over the local, global and translucent chains of a light.

#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/shadowmaps/RecordedCaster.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/interactions/ARB2Interactions.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapPassRules.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const touchedCVars[] = {
    "r_useShadowMap",          "r_shadows",          "r_shadowMapPointLights",     "r_shadowMapTranslucentReceivers",
    "r_skipTranslucent",       "r_shadowMapReport",  "r_shadowMapTranslucentMoments", "r_shadowMapPointCompose",
    "r_shadowMapStaticCache",  "r_shadowMapSize",    "r_shadowMapPointSize",       "r_shadowMapCustomGLSLReceiverWrapper",
    "r_useShadowVertexProgram", "r_useScissor",      "r_shadowMapPointLayered",    "r_shadowMapCascadeFarMap",
    "r_shadowMapDepthCompare",  "r_shadowMapFilterMode"};

// A volume: a shadow surface whose draws name it by their index count (3 x id).
struct volumeSurf_t {
	// The three index counts are made equal so that a draw shows the same id whichever count the
	// stencil path picks. Id 60 gives 180 indexes in each case. The surface points into its own
	// object, so a volume must not be copied or moved once built.
	explicit volumeSurf_t(int id) : indexes(size_t(3 * id), 0) {
		shadowCache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		tri.numVerts = 4;
		tri.numIndexes = tri.numIndexesWithoutCaps = tri.numIndexesWithoutFrontCaps = int(indexes.size());
		tri.indexes = indexes.data();
		tri.shadowCacheEntry = &shadowCache;
		surf.triangles = &tri;
	}
	std::vector<glIndex_t> indexes;
	shadowCache_s verts[4] = {};
	vertCache_s shadowCache{};
	srfTriangles_s tri{};
	drawSurf_s surf{};
};

// The receivers drawn "mapped" by the stand-in receiver draw, by id, and whether it fails.
std::vector<int> mappedDraws;
bool mappedDrawFails = false;

// Installed through rb_shadowMapMappedReceiverDraw, it takes the place of the real mapped draw. It
// returns true only if at least one receiver of the chain was drawn; an empty chain, or one in
// which each receiver is skipped, returns false.
bool RecordMappedDraw(const drawSurf_s *receivers, bool point) {
	if (mappedDrawFails) {
		return false;
	}
	bool drew = false;
	for (const drawSurf_s *s = receivers; s != nullptr; s = s->nextInChain) {
		// Ineligible receivers, such as those with unwrapped custom GLSL lighting, are passed over
		// without being counted as failures. The pass has to draw them by another route, and the
		// draw counts in the tests show whether it did.
		if (RB_SurfaceShadowMapReceiverFallbackReason(s) != SHADOW_MAP_RECEIVER_ELIGIBLE) {
			continue;
		}
		if (RB_SurfaceShadowMapReceiverPrepareFailed(s)) {
			// This counter is how the pass learns that an eligible receiver was left undrawn. One
			// bad receiver does not stop the loop, so the rest of the chain is still mapped.
			g_shadowMapMaskPrepareFailures++;
			continue;
		}
		// The id comes back out of the index count: receiver 2 has 6 indexes, and 6 / 3 is 2.
		mappedDraws.push_back(s->triangles->numIndexes / 3);
		// The entry goes into the same list as the GL calls, so FirstDraw can tell whether a
		// mapped receiver came before or after a stencil clear or a volume.
		recGL::Append("mapped receiver", {s->triangles->numIndexes / 3, point ? 1 : 0});
		drew = true;
	}
	return drew;
}

// Holds one light, one view and three materials, plus the surfaces a test adds. Tests set chains
// on the light, call Supported so that the render targets and programs exist, then run a pass and
// read the recorded calls, statistics and printed reports.
class ShadowMapPassesTest : public BackEndTest {
public:
	void SetUp() override {
		BackEndTest::SetUp();
		Common().developer = true; // the sticky fallback says so through the developer print
		// The values are saved before the first one is changed below. A console variable that a
		// test sets but that is not in this list would keep its changed value in later tests.
		for (const char *name : touchedCVars) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		glConfig.hasGlsl = true;
		glConfig.glVersion = 4.5f;
		glConfig.maxTextureSize = 4096;
		glConfig.hasVertexPrograms = glConfig.hasFragmentPrograms = true;
		glConfig.maxDrawBuffers = glConfig.maxColorAttachments = 8;
		savedGeneration = tr.glContextGeneration;
		savedVideoGeneration = tr.videoRestartCount;
		// Each SetUp takes a generation number not used before, so resources and remembered build
		// failures from an earlier row cannot pass for current ones. The first is 2097152 + 16 =
		// 2097168, and the step of 16 leaves room for a test that raises the number itself.
		static int32_t nextGeneration = 1 << 21;
		nextGeneration += 16;
		tr.glContextGeneration = tr.videoRestartCount = nextGeneration;
		R_SelectImageStorage(&R_GLImageStorage());
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		// The fake file system lives as long as the fixture, across all rows of a table. Adding
		// the sources on every SetUp puts back any file that the row before removed.
		AddRecordedPrograms(fs, {"glprogs/shadow_proj_caster", "glprogs/shadow_point_caster", "glprogs/shadow_interaction",
		                         "glprogs/shadow_point_interaction", "glprogs/shadow_point_translucent_caster"});
		cvarSystem->SetCVarBool("r_useShadowMap", true);
		cvarSystem->SetCVarInteger("r_shadowMapSize", 256);
		cvarSystem->SetCVarInteger("r_shadowMapPointSize", 128);
		// With layered rendering off, a cube map is drawn one face at a time. The expected six
		// draws per point light caster depend on this.
		cvarSystem->SetCVarBool("r_shadowMapPointLayered", false);
		cvarSystem->SetCVarBool("r_shadowMapCascadeFarMap", false);

		// The table is emptied first, so that only the programs marked valid here can bind.
		// Program 5 is the one the hybrid stencil row expects to see bound.
		R_ResetARBProgramTableForTest();
		for (uint32_t id : {1u, 5u}) {
			R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, id)->valid = true;
		}
		R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 11)->valid = true;
		tr.backEndRenderer = BACKEND_ARB2;
		tr.backEndUsesARB2Programs = true;
		tr.stencilIncr = GL_INCR_WRAP;
		tr.stencilDecr = GL_DECR_WRAP;
		tr.viewportOffset[0] = tr.viewportOffset[1] = 0;

		for (kaImage *image : {&lightImage, &bumpImage, &diffuseImage, &falloffImage}) {
			image->texnum = 900;
		}
		// The light and the receivers keep raw pointers into this vector, so it must not grow
		// after this point.
		registers.assign(8, 1.0f);
		materialRecord.name = "textures/passTest";
		for (kaMaterial *material : {&lightMaterial, &stockMaterial, &customMaterial}) {
			// All three materials borrow the same record, a member of the fixture. TearDown has to
			// detach it before it frees them.
			material->base = &materialRecord;
		}
		MaterialBuilder(lightMaterial).AddStage(&lightImage);
		MaterialBuilder(stockMaterial).AddStage(&bumpImage, STAGE_BUMP);
		MaterialBuilder(stockMaterial).AddStage(&diffuseImage, STAGE_DIFFUSE);
		// The custom material has the same bump and diffuse stages as the stock one, besides its
		// own program. That gives the ordinary interaction draw something to work with when such a
		// receiver falls back.
		MaterialBuilder(customMaterial).AddStage(&bumpImage, STAGE_BUMP);
		MaterialBuilder(customMaterial).AddStage(&diffuseImage, STAGE_DIFFUSE);
		MaterialBuilder(customMaterial).AddStage(&diffuseImage, STAGE_AMBIENT);
		newShaderStage_t &glsl = MaterialBuilder(customMaterial).AddProgram();
		glsl.hasGlslProgram = true;
		glsl.customLighting = true;
		customMaterial.customGLSLLighting = true;
		// The custom stage is not the stock receiver's to wrap.
		cvarSystem->SetCVarBool("r_shadowMapCustomGLSLReceiverWrapper", false);

		lightDef.parms = renderLight_s{};
		// Reports and warnings name the light by this index. Result searches for "[3]" and the
		// sticky warning text contains "lightDef 3", so changing it means changing those too.
		lightDef.index = 3;
		// A failing pass sets this flag and leaves it set. The definition outlives a row, so it is
		// cleared here, or one row's fallback would show up in the next.
		lightDef.stencilFallback = false;
		lightDef.stencilFallbackViewCount = 0;
		light = viewLight_s{};
		light.def = &lightDef;
		light.lightMaterial = &lightMaterial;
		light.registers = registers.data();
		light.attenuationImage = &falloffImage;
		light.clipRect = {5, 6, 100, 80, 0.0f, 1.0f};
		light.globalOrigin = kaVec3(10.0f, 20.0f, 30.0f);
		light.radius = kaVec3(0.0f, 0.0f, 100.0f);
		// Planes 2 and 3 both grow along negative z. A point at z = -50 gives 50 from plane 2 and
		// 0.5 from plane 3, and plane 3 reaches 1 at z = -100, matching the light's radius of 100
		// on that axis.
		light.projectionPlanes[0] = kaPlane(0.5f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.5f, 0.0f, 0.5f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 0.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.01f, 0.0f);
		// Both rectangles have inclusive corners and the same size: 329 - 10 + 1 = 320 wide and
		// 259 - 20 + 1 = 240 high. Only the viewport is offset within the window.
		view.viewportRect = {10, 20, 329, 259, 0.0f, 1.0f};
		view.clipRect = {0, 0, 319, 239, 0.0f, 1.0f};
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.frameCount = 40;
		backEnd.lightScale = 1.0f;
		backEnd.depthFunc = GLS_DEPTH_EQUAL;
		ClearCaches();
		g_shadowMapStats = {};
		// Result reads the printed pass reports, so both this flag and the report level below must
		// be on. Without them it would return "none" for each pass.
		g_shadowMapReportThisFrame = true;
		cvarSystem->SetCVarInteger("r_shadowMapReport", 3);
		mappedDraws.clear();
		mappedDrawFails = false;
		// Cleared late in SetUp, so that warnings and prints from the setup itself are not taken
		// for output of the test.
		Common().Clear();
		rb_shadowMapMappedReceiverDraw = RecordMappedDraw;
	}
	void TearDown() override {
		rb_shadowMapMappedReceiverDraw = nullptr;
		rb_interactionChainObserver = nullptr;
		// Shutdown frees the cache slots' cubes, so it comes before they are forgotten.
		RB_ShutdownShadowMapResources();
		ClearCaches();
		// Runs while the GL image storage is still selected, because textures queued for deletion
		// have to be released through it. The storage is deselected two steps later.
		tr.ProcessPendingRenderTextureDeletes();
		globalImages->PurgeAllImages();
		R_SelectImageStorage(nullptr);
		R_ResetARBProgramTableForTest();
		// These globals outlive the fixture. Each is put back to its idle value so that a row
		// cannot pass on a readiness flag, pending report or count left by the row before.
		R_ShadowMapResetProjectedLightState(g_projectedShadowMapState);
		g_shadowMapStats = {};
		g_shadowMapReportThisFrame = false;
		g_shadowMapGlobalPassMapped = 0;
		g_shadowMapGlobalPassHybrid = false;
		g_shadowMapDeferredGlobalReportPending = false;
		g_shadowMapMaskPrepareFailures = 0;
		g_projectedTranslucentShadowPassReady = g_pointTranslucentShadowPassReady = false;
		for (kaMaterial *material : {&lightMaterial, &stockMaterial, &customMaterial}) {
			// The record belongs to the fixture and not to the material, so the pointer is dropped
			// before the material's data is freed.
			material->base = nullptr;
			material->FreeData();
		}
		// The global pointer has to leave the fake before the fixture, and the fake with it, is
		// destroyed.
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		tr.videoRestartCount = savedVideoGeneration;
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		BackEndTest::TearDown();
	}
	// Overwrites each slot with an empty one and releases nothing. At the end of a test the
	// resources must therefore be shut down first. The two active pointers are cleared as well,
	// since a pass could otherwise go on from a slot that is now empty.
	static void ClearCaches() {
		for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
			entry = projectedShadowMapCacheEntry_t{};
		}
		for (pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
			entry = pointShadowMapCacheEntry_t{};
		}
		g_activeProjectedShadowMapCache = nullptr;
		g_activePointShadowMapCache = nullptr;
	}

	// A receiver of id (3 x id indexes), stock or with custom GLSL lighting, linked before next.
	const drawSurf_s *Receiver(int id, bool custom = false, const drawSurf_s *next = nullptr) {
		// Chains are built from the tail, as the next receiver must already exist. Receiver(1,
		// false, Receiver(2, true)) makes 2 first, then 1 pointing to it, and returns the head 1
		// with 3 indexes.
		recordedCaster_t &r = receivers.emplace_back(id);
		r.surf.entity = &view.worldEntity;
		r.surf.surfMaterial = custom ? &customMaterial : &stockMaterial;
		r.surf.registers = registers.data();
		// The rectangle is copied now, so a test that changes the light's clip rectangle has to do
		// so before it adds surfaces.
		r.surf.clipRect = light.clipRect;
		r.surf.nextInChain = next;
		return &r.surf;
	}
	// Gives a chain of one, with no material set and the caster's own entity kept. A caster in a
	// different list, static or dynamic, is a separate call.
	const drawSurf_s *Caster(int id) { return &casters.emplace_back(id).surf; }
	const drawSurf_s *Volume(int id) {
		volumeSurf_t &v = volumes.emplace_back(id);
		v.surf.entity = &view.worldEntity;
		v.surf.clipRect = light.clipRect;
		return &v.surf;
	}
	// Sets the light's kind and switches point light maps on together. A row that wants them off
	// must change the variable after this call.
	void Point() {
		light.isPoint = true;
		cvarSystem->SetCVarBool("r_shadowMapPointLights", true);
	}
	// glDrawElements calls naming each id (3 x id indexes), mapped draws included.
	static std::map<int, int> DrawsById() {
		// Adds recorded GL draws and mapped draws, so a receiver drawn by both routes counts 2 and
		// one that was lost has no entry. A GL draw with 120 indexes counts for id 40. Casters can
		// count several times, once for each face or cascade they are drawn into.
		std::map<int, int> draws;
		for (const recGLCall_t &call : recGL::Named("glDrawElements")) {
			draws[int(call.Int(1) / 3)]++;
		}
		for (int id : mappedDraws) {
			draws[id]++;
		}
		return draws;
	}
	std::string Output() { return Common().Output(); }
	// The local pass gets the global casters and global volumes only; the slots for local ones are
	// null. A test that puts a caster in a local list will not see it in this pass.
	void RunLocal(const drawSurf_s *receivers_, bool defer = false) {
		RB_ShadowMapRunPass(&light, SHADOW_MAP_PASS_LOCAL, light.isPoint, light.staticGlobalCasters, nullptr,
		                    light.dynamicGlobalCasters, nullptr, light.globalShadows, nullptr, receivers_, defer);
	}
	// The global pass takes both the global and the local casters and volumes. With defer set, a
	// mapped pass leaves its receivers and its report to the caller.
	void RunGlobal(const drawSurf_s *receivers_, bool defer = false) {
		RB_ShadowMapRunPass(&light, SHADOW_MAP_PASS_GLOBAL, light.isPoint, light.staticGlobalCasters,
		                    light.staticLocalCasters, light.dynamicGlobalCasters, light.dynamicLocalCasters,
		                    light.globalShadows, light.localShadows, receivers_, defer);
	}
	// What the light loop asks first; it runs the ensures.
	void Supported() { ASSERT_EQ(RB_ShadowMapLightSupportReason(&light), 0); }
	// The result printed by the pass report of the kind ("local" or "global"), or "none".
	std::string Result(const char *kind) {
		const std::string out = Output();
		// Searches from the end, so after two views it is the later pass that is read.
		const size_t line = out.rfind(std::string("SM pass ") + kind + "[3]");
		if (line == std::string::npos) {
			return "none";
		}
		const size_t at = out.find("result=", line);
		// Skips the seven characters of "result=" and stops at the next space. A report holding
		// "result=cache-reuse " gives "cache-reuse".
		return out.substr(at + 7, out.find(' ', at) - at - 7);
	}
	// The index of the first call matching, at or after from; npos when none.
	static size_t Find(const recGLCall_t &want, size_t from = 0) {
		// Compares the name and all arguments. The value for not found is the largest size_t, so
		// an order check with a missing call on its left side fails.
		const recGLCalls &calls = recGL::Calls();
		for (size_t i = from; i < calls.size(); i++) {
			if (calls[i] == want) {
				return i;
			}
		}
		return std::string::npos;
	}
	// The first draw of an id's surface (3 x id indexes), or its mapped draw; npos when none.
	static size_t FirstDraw(int id) {
		const recGLCalls &calls = recGL::Calls();
		for (size_t i = 0; i < calls.size(); i++) {
			const std::string name = calls[i].name;
			// The second argument of glDrawElements is the index count, so id 60 is looked for as
			// 180. A mapped entry holds the id itself.
			if ((name == "glDrawElements" && calls[i].Int(1) == 3 * id) ||
			    (name == "mapped receiver" && calls[i].Int(0) == id)) {
				return i;
			}
		}
		return std::string::npos;
	}
	// The stencil function last set before call index at.
	static recGLCall_t StencilBefore(size_t at) {
		// Walks up to the draw and keeps the latest match, since GL state holds until it is set
		// again. If nothing was set, the name "none" makes a comparison with a real call fail.
		recGLCall_t last{"none", {}};
		const recGLCalls &calls = recGL::Calls();
		for (size_t i = 0; i < calls.size() && i < at; i++) {
			if (std::string(calls[i].name) == "glStencilFunc") {
				last = calls[i];
			}
		}
		return last;
	}

	// Views its light afresh: a new frame, the caches' per-view begin left out.
	void NextView() {
		// The caches, the light and the statistics are kept, which is what lets a second view
		// reuse a stored map. A row that wants counts for the second view alone must clear the
		// statistics itself.
		backEnd.frameCount++;
		recGL::Clear();
		mappedDraws.clear();
		Common().Clear();
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	int32_t savedVideoGeneration = 0;
	std::map<std::string, std::string> savedCVars;
	kaImage lightImage{"_passTestLight"}, bumpImage{"_passTestBump"}, diffuseImage{"_passTestDiffuse"},
	    falloffImage{"_passTestFalloff"};
	kaDeclLocal materialRecord;
	kaMaterial lightMaterial, stockMaterial, customMaterial;
	std::vector<float> registers;
	kaRenderLightLocal lightDef;
	viewLight_s light;
	const viewLight_s *subject = nullptr; // the light the support test is asked about
	viewDef_s view;
	// Surfaces point to each other and into their own arrays, so their addresses must not change.
	// Adding at the end of a deque leaves existing elements where they are, whereas a growing
	// vector would move them.
	std::deque<recordedCaster_t> receivers, casters;
	std::deque<volumeSurf_t> volumes;
};

TEST_F(ShadowMapPassesTest, SupportReasonsAsOneTable) {
	// These materials belong to the test and not to the fixture, so they survive the teardown
	// between rows. Their borrowed record is detached at the end of the test.
	kaMaterial ambient, noShadows, forced;
	for (kaMaterial *material : {&ambient, &noShadows, &forced}) {
		material->base = &materialRecord;
	}
	ambient.ambientLight = true;
	MaterialBuilder(noShadows).Flags(MTL_NO_SHADOWS);
	// Carries both flags to show that forcing wins: the same light is refused with reason 7 for
	// the first flag alone and accepted with 0 here.
	MaterialBuilder(forced).Flags(MTL_NO_SHADOWS | MTL_FORCE_SHADOWS);
	struct row_t {
		const char *what;
		std::function<void(ShadowMapPassesTest &)> setUp;
		int reason;
	};
	const row_t rows[] = {
	    {"shadow maps off", [](ShadowMapPassesTest &) { cvarSystem->SetCVarBool("r_useShadowMap", false); }, 1},
	    {"shadows off", [](ShadowMapPassesTest &) { cvarSystem->SetCVarBool("r_shadows", false); }, 2},
	    {"no light", [](ShadowMapPassesTest &t) { t.subject = nullptr; }, 3},
	    {"noShadows definition", [](ShadowMapPassesTest &t) { t.lightDef.parms.noShadows = true; }, 4},
	    {"noInteractionShadows definition", [](ShadowMapPassesTest &t) { t.lightDef.parms.noInteractionShadows = true; }, 5},
	    {"ambient light", [&](ShadowMapPassesTest &t) { t.light.lightMaterial = &ambient; }, 6},
	    {"no light shader", [](ShadowMapPassesTest &t) { t.light.lightMaterial = nullptr; }, 6},
	    {"shader without shadows", [&](ShadowMapPassesTest &t) { t.light.lightMaterial = &noShadows; }, 7},
	    {"shader forcing shadows", [&](ShadowMapPassesTest &t) { t.light.lightMaterial = &forced; }, 0},
	    {"five texture units", [](ShadowMapPassesTest &) { glConfig.maxTextureUnits = 5; }, 9},
	    {"five image units", [](ShadowMapPassesTest &) { glConfig.maxTextureImageUnits = 5; }, 9},
	    {"no receivers", [](ShadowMapPassesTest &t) { t.light.localInteractions = nullptr; }, 10},
	    {"translucent receivers only",
	     [](ShadowMapPassesTest &t) {
		     // Moves the only receiver to the translucent chain. The light is still worth mapping
		     // while translucent receivers are drawn and take shadows; the next two rows switch
		     // off one of these each and get reason 10.
		     t.light.translucentInteractions = t.light.localInteractions;
		     t.light.localInteractions = nullptr;
	     },
	     0},
	    {"translucent receivers only, not received",
	     [](ShadowMapPassesTest &t) {
		     t.light.translucentInteractions = t.light.localInteractions;
		     t.light.localInteractions = nullptr;
		     cvarSystem->SetCVarBool("r_shadowMapTranslucentReceivers", false);
	     },
	     10},
	    {"translucent receivers only, skipped",
	     [](ShadowMapPassesTest &t) {
		     t.light.translucentInteractions = t.light.localInteractions;
		     t.light.localInteractions = nullptr;
		     cvarSystem->SetCVarBool("r_skipTranslucent", true);
	     },
	     10},
	    {"point light, point maps off",
	     [](ShadowMapPassesTest &t) {
		     t.Point();
		     // Has to follow Point, which switches the variable on.
		     cvarSystem->SetCVarBool("r_shadowMapPointLights", false);
	     },
	     8},
	    {"point light without cube maps",
	     [](ShadowMapPassesTest &t) {
		     t.Point();
		     glConfig.hasCubeMap = false;
	     },
	     11},
	    {"point light whose ensure fails (no receiver source)",
	     [](ShadowMapPassesTest &t) {
		     t.Point();
		     // One missing half of the pair is enough to make the build fail. The light itself
		     // qualifies, so this is reason 12 and not one of the earlier refusals.
		     t.fs.RemoveFile("glprogs/shadow_point_interaction.fs");
	     },
	     12},
	    {"projected light whose ensure fails (no receiver source)",
	     [](ShadowMapPassesTest &t) { t.fs.RemoveFile("glprogs/shadow_interaction.fs"); }, 12},
	    {"point light", [](ShadowMapPassesTest &t) { t.Point(); }, 0},
	    {"projected light", [](ShadowMapPassesTest &) {}, 0},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		// The test framework has already called SetUp once and will call TearDown once more at the
		// end. Tearing down first and setting up second keeps the calls paired.
		TearDown();
		SetUp();
		// Each row starts from a light that would be accepted. The row then breaks one thing, so
		// the reason returned can only come from that change.
		light.localInteractions = Receiver(1);
		subject = &light;
		row.setUp(*this);
		EXPECT_EQ(RB_ShadowMapLightSupportReason(subject), row.reason);
		if (row.reason == 0) {
			// The ensures ran: the pass finds its targets made.
			EXPECT_TRUE(RB_ShadowMapResourcesKnownGood(light.isPoint));
			EXPECT_NE(light.isPoint ? g_pointShadowMapRenderTexture : g_shadowMapRenderTexture, nullptr);
		} else if (row.reason != 12) {
			// Refusals other than a resource failure must be decided before any shader is
			// compiled, so a light that cannot be mapped costs no build.
			EXPECT_EQ(recGL::Count("glCompileShaderARB"), 0);
		}
	}
	for (kaMaterial *material : {&ambient, &noShadows, &forced}) {
		material->base = nullptr;
	}
}

TEST_F(ShadowMapPassesTest, AProgramThatDoesNotBuildIsTriedOncePerGenerationAndCompareMode) {
	light.localInteractions = Receiver(1);
	// The message names the pair by its vertex file, even though it is the fragment source that
	// the test removes.
	const char warning[] = "Couldn't load shadow-map GLSL sources 'glprogs/shadow_interaction.vs'";
	auto warnings = [&] {
		int n = 0;
		for (const std::string &line : Common().warnings) {
			n += line.find(warning) != std::string::npos ? 1 : 0;
		}
		return n;
	};
	// Both variables are fixed here so that the later switch of the compare setting is a real
	// change of program, whatever the defaults are.
	cvarSystem->SetCVarInteger("r_shadowMapFilterMode", 0);
	cvarSystem->SetCVarBool("r_shadowMapDepthCompare", true);
	fs.RemoveFile("glprogs/shadow_interaction.fs");
	for (int view = 0; view < 3; view++) {
		backEnd.frameCount++;
		// The answer is a failure in each of the three views, but the warning is counted once
		// below: the failed build is remembered and not repeated per frame.
		EXPECT_EQ(RB_ShadowMapLightSupportReason(&light), SHADOW_MAP_SUPPORT_RESOURCE_FAILURE);
	}
	EXPECT_EQ(warnings(), 1) << Common().WarningLines();
	// Another compare mode builds another program: tried again.
	cvarSystem->SetCVarBool("r_shadowMapDepthCompare", false);
	EXPECT_EQ(RB_ShadowMapLightSupportReason(&light), SHADOW_MAP_SUPPORT_RESOURCE_FAILURE);
	EXPECT_EQ(warnings(), 2);
	// A new video generation tries again, and finds the source now there.
	fs.AddFile("glprogs/shadow_interaction.fs", recordedProgramText);
	// The source is back, yet the answer is still a failure, because nothing that the remembered
	// result depends on has changed. Only the new generation below leads to another attempt.
	EXPECT_EQ(RB_ShadowMapLightSupportReason(&light), SHADOW_MAP_SUPPORT_RESOURCE_FAILURE);
	tr.glContextGeneration++;
	tr.videoRestartCount++;
	EXPECT_EQ(RB_ShadowMapLightSupportReason(&light), SHADOW_MAP_SUPPORT_OK);
	EXPECT_EQ(warnings(), 2);
}

TEST_F(ShadowMapPassesTest, PassRoutesAsOneTable) {
	// Throughout the table, receivers have low ids, casters start at 40 and volumes at 60. Their
	// index counts, for example 3, 120 and 180, can then never be confused.
	const char stickyWarning[] = "shadow map pass failed for lightDef 3; restoring stencil volume generation";
	const recGLCall_t stencilClear{"glClear", {GL_STENCIL_BUFFER_BIT}};
	// GL_ALWAYS lets each pixel through whatever the stencil holds, so a receiver drawn under it
	// is fully lit.
	const recGLCall_t unshadowed{"glStencilFunc", {GL_ALWAYS, 128, 255}};
	struct row_t {
		const char *what;
		std::function<void(ShadowMapPassesTest &)> run;
		std::function<void(ShadowMapPassesTest &)> check;
	};
	const row_t rows[] = {
	    {"receivers that all use unwrapped custom GLSL take the stencil volumes",
	     [](ShadowMapPassesTest &t) {
		     t.light.staticGlobalCasters = t.Caster(40);
		     t.light.globalShadows = t.Volume(60);
		     t.light.localInteractions = t.Receiver(1, true, t.Receiver(2, true));
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
	     },
	     [&](ShadowMapPassesTest &t) {
		     EXPECT_EQ(t.Result("local"), "receiver-fallback");
		     EXPECT_NE(t.Output().find("SM receiver-fallback local[3] type=projected receivers=2 invalid=0 customGLSL=2 "
		                               "generatedSkinned=0 path=stencil-filtered\n"),
		               std::string::npos);
		     // The count for volume 60 is taken from the result itself, as the number of stencil
		     // draws is not the point. The comparison still proves that both receivers were drawn
		     // once and that caster 40 was not drawn at all.
		     EXPECT_EQ(DrawsById(), (std::map<int, int>{{1, 1}, {2, 1}, {60, DrawsById()[60]}}));
		     EXPECT_GT(DrawsById()[60], 0);
		     // The order matters: the stencil is cleared, then the volumes are counted into it,
		     // then the receivers test it.
		     EXPECT_LT(Find(stencilClear), FirstDraw(60));
		     EXPECT_LT(FirstDraw(60), FirstDraw(1));
		     EXPECT_EQ(g_shadowMapStats.receiverFallbackCustomGLSL, 2);
		     EXPECT_TRUE(t.lightDef.stencilFallback);
	     }},
	    {"a deferring global pass with a rendered projected map draws nothing and leaves its report",
	     [](ShadowMapPassesTest &t) {
		     t.light.staticGlobalCasters = t.Caster(40);
		     t.light.globalInteractions = t.Receiver(1);
		     t.Supported();
		     t.RunGlobal(t.light.globalInteractions, true);
	     },
	     [](ShadowMapPassesTest &t) {
		     EXPECT_EQ(g_shadowMapGlobalPassMapped, 1);
		     EXPECT_TRUE(g_shadowMapDeferredGlobalReportPending);
		     EXPECT_EQ(g_shadowMapDeferredGlobalPassResult, SHADOW_MAP_PASS_MAPPED);
		     // The map was rendered although the receiver was not drawn. Deferring holds back the
		     // receivers and the report, not the casters.
		     EXPECT_GT(DrawsById()[40], 0);
		     EXPECT_EQ(DrawsById().count(1), 0u);
		     EXPECT_EQ(t.Result("global"), "none");
		     // The caller completes it once it drew the receivers.
		     RB_ShadowMapCompleteDeferredGlobalReceiver(&t.light, false, true);
		     EXPECT_EQ(t.Result("global"), "mapped");
		     EXPECT_FALSE(g_shadowMapDeferredGlobalReportPending);
		     EXPECT_EQ(g_shadowMapStats.mappedPasses[SHADOW_MAP_PASS_GLOBAL], 1);
	     }},
	    {"only translucent casters: the moments are rendered and the receivers still take the map",
	     [](ShadowMapPassesTest &t) {
		     t.Point();
		     cvarSystem->SetCVarBool("r_shadowMapTranslucentMoments", true);
		     // No opaque caster is set, so the pass has to find its work in the light's
		     // translucent list, which RunLocal does not hand over as an argument.
		     t.light.translucentGlobalCasters = t.Caster(41);
		     t.light.localInteractions = t.Receiver(1);
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
	     },
	     [](ShadowMapPassesTest &t) {
		     EXPECT_EQ(t.Result("local"), "mapped");
		     EXPECT_TRUE(g_pointTranslucentShadowPassReady);
		     EXPECT_EQ(recGL::Count("glClear") - int(recGL::Named("glClear").size()) +
		                   [] {
			                   // Counts the clears whose mask is exactly the colour bit, one for
			                   // each of the six cube faces. A clear of depth, or of colour and
			                   // depth together, is not included.
			                   int n = 0;
			                   for (const recGLCall_t &c : recGL::Named("glClear")) {
				                   n += c.Int(0) == GL_COLOR_BUFFER_BIT ? 1 : 0;
			                   }
			                   return n;
		                   }(),
		               6);
		     // Additive blending lets several translucent casters add up in the same texel.
		     EXPECT_NE(Find({"glBlendFunc", {GL_ONE, GL_ONE}}), std::string::npos);
		     EXPECT_EQ(mappedDraws, std::vector<int>{1});
		     // The receivers were drawn with the view's projection again, not the last face's.
		     int mode = GL_MODELVIEW;
		     // glLoadMatrixf acts on whichever matrix is current, so the mode has to be followed
		     // through the list. GL starts in GL_MODELVIEW. Only the address of the last
		     // projection is kept, and the check below compares it with the view's own array, not
		     // its values.
		     const float *projection = nullptr;
		     for (const recGLCall_t &call : recGL::Calls()) {
			     const std::string name = call.name;
			     if (name == "glMatrixMode") {
				     mode = int(call.Int(0));
			     } else if (name == "glLoadMatrixf" && mode == GL_PROJECTION) {
				     projection = static_cast<const float *>(call.Arg(0).p);
			     }
		     }
		     EXPECT_EQ(projection, t.view.projectionMat);
	     }},
	    {"a receiver whose vertexes cannot be prepared is drawn through the volumes, the rest mapped",
	     [](ShadowMapPassesTest &t) {
		     t.light.staticGlobalCasters = t.Caster(40);
		     t.light.globalShadows = t.Volume(60);
		     const drawSurf_s *bare = t.Receiver(2);
		     // Must be taken before the next receiver is added, while the last element is still
		     // receiver 2.
		     recordedCaster_t &r = t.receivers.back();
		     r.tri.verts = nullptr;
		     r.tri.vertexCacheEntry = nullptr;
		     t.light.localInteractions = t.Receiver(1, false, bare);
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
	     },
	     [&](ShadowMapPassesTest &t) {
		     EXPECT_EQ(t.Result("local"), "mapped");
		     EXPECT_EQ(g_shadowMapMaskPrepareFailures, 1);
		     EXPECT_EQ(mappedDraws, std::vector<int>{1});
		     // The interaction draw finds no vertexes for it either: its one binding of the interaction
		     // programs after the volumes is what shows that the fallback took it, and it alone.
		     EXPECT_LT(Find(stencilClear), FirstDraw(60));
		     int bindsAfterVolumes = 0;
		     for (size_t i = FirstDraw(60); i < recGL::Calls().size(); i++) {
			     bindsAfterVolumes += std::string(recGL::Calls()[i].name) == "glBindProgramARB" ? 1 : 0;
		     }
		     // One binding for the vertex program and one for the fragment program. A second
		     // receiver in the fallback, or a repeated bind, would raise the count.
		     EXPECT_EQ(bindsAfterVolumes, 2);
		     // Unlike a failed render or mask, a single receiver that could not be prepared does
		     // not commit the light to stencil volumes.
		     EXPECT_FALSE(t.lightDef.stencilFallback);
	     }},
	    {"point compose off: a cached cube with moving casters is rendered in full",
	     [](ShadowMapPassesTest &t) {
		     t.Point();
		     cvarSystem->SetCVarBool("r_shadowMapPointCompose", false);
		     t.light.staticGlobalCasters = t.Caster(40);
		     t.light.localInteractions = t.Receiver(1);
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
		     EXPECT_EQ(t.Result("local"), "mapped");
		     // The first view has to store its cube, or the second would render in full for lack
		     // of a cached one and the row would prove nothing.
		     EXPECT_EQ(g_shadowMapStats.passesStored, 1);
		     t.NextView();
		     g_shadowMapStats = {};
		     t.light.dynamicGlobalCasters = t.Caster(42);
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
	     },
	     [](ShadowMapPassesTest &t) {
		     EXPECT_EQ(t.Result("local"), "mapped");
		     // Six faces for each caster. The static caster 40 is drawn again along with the
		     // moving 42, which shows that the cached cube was not used as a base.
		     EXPECT_EQ(DrawsById()[40], 6);
		     EXPECT_EQ(DrawsById()[42], 6);
		     EXPECT_EQ(g_shadowMapStats.passesReused + g_shadowMapStats.passesComposed + g_shadowMapStats.passesStored, 0);
		     EXPECT_EQ(mappedDraws, std::vector<int>{1});
	     }},
	    {"no casters and no volumes: the receivers are drawn unshadowed",
	     [](ShadowMapPassesTest &t) {
		     t.light.localInteractions = t.Receiver(1, false, t.Receiver(2));
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
	     },
	     [&](ShadowMapPassesTest &t) {
		     EXPECT_EQ(t.Result("local"), "no-shadow-surfs");
		     EXPECT_EQ(DrawsById(), (std::map<int, int>{{1, 1}, {2, 1}}));
		     EXPECT_EQ(StencilBefore(FirstDraw(1)), unshadowed);
		     // With nothing to cast a shadow, the pass does not even clear the stencil buffer.
		     EXPECT_EQ(Find(stencilClear), std::string::npos);
		     EXPECT_EQ(g_shadowMapStats.emptyPasses[SHADOW_MAP_PASS_LOCAL], 1);
		     EXPECT_FALSE(t.lightDef.stencilFallback);
	     }},
	    {"only volumes: stencil-only",
	     [](ShadowMapPassesTest &t) {
		     t.light.globalShadows = t.Volume(60);
		     t.light.localInteractions = t.Receiver(1);
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
	     },
	     [&](ShadowMapPassesTest &t) {
		     // Volumes without casters leave nothing to render into a map. This is counted as a
		     // stencil fallback, not as an empty pass.
		     EXPECT_EQ(t.Result("local"), "stencil-only");
		     EXPECT_EQ(DrawsById()[1], 1);
		     EXPECT_LT(FirstDraw(60), FirstDraw(1));
		     EXPECT_EQ(g_shadowMapStats.stencilFallbacks[SHADOW_MAP_PASS_LOCAL], 1);
	     }},
	    {"a failed render falls back to the stencil volumes and keeps them",
	     [](ShadowMapPassesTest &t) {
		     // Base planes that are not finite break the projected state's contract.
		     t.light.projectionPlanes[0][0] = std::numeric_limits<float>::quiet_NaN();
		     t.light.staticGlobalCasters = t.Caster(40);
		     t.light.globalShadows = t.Volume(60);
		     t.light.localInteractions = t.Receiver(1, false, t.Receiver(2, true));
		     // The support check accepts this light, since it does not look at the planes. The
		     // failure shows only when the pass tries to render.
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
	     },
	     [&](ShadowMapPassesTest &t) {
		     EXPECT_EQ(t.Result("local"), "render-fail");
		     EXPECT_EQ(g_shadowMapStats.stencilFallbacks[SHADOW_MAP_PASS_LOCAL], 1);
		     // One failed pass raises two counters, one for the cause and one for the route taken
		     // instead.
		     EXPECT_EQ(g_shadowMapStats.renderFailures[SHADOW_MAP_PASS_LOCAL], 1);
		     EXPECT_NE(Common().Output().find(stickyWarning), std::string::npos) << Common().Output();
		     EXPECT_TRUE(t.lightDef.stencilFallback);
		     EXPECT_TRUE(mappedDraws.empty());
		     EXPECT_EQ(DrawsById()[1], 1);
		     EXPECT_EQ(DrawsById()[2], 1);
		     EXPECT_LT(FirstDraw(60), FirstDraw(1));
	     }},
	    {"a failed mask falls back to the stencil volumes and keeps them",
	     [](ShadowMapPassesTest &t) {
		     mappedDrawFails = true;
		     t.light.staticGlobalCasters = t.Caster(40);
		     t.light.globalShadows = t.Volume(60);
		     t.light.localInteractions = t.Receiver(1);
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
	     },
	     [&](ShadowMapPassesTest &t) {
		     EXPECT_EQ(t.Result("local"), "mask-fail");
		     EXPECT_EQ(g_shadowMapStats.stencilFallbacks[SHADOW_MAP_PASS_LOCAL], 1);
		     EXPECT_EQ(g_shadowMapStats.maskFailures[SHADOW_MAP_PASS_LOCAL], 1);
		     EXPECT_NE(Common().Output().find(stickyWarning), std::string::npos) << Common().Output();
		     EXPECT_EQ(DrawsById()[1], 1);
		     EXPECT_LT(FirstDraw(60), FirstDraw(1));
	     }},
	    {"the hybrid receiver stencil draws both hybrid chains under program 5, then tests GL_GEQUAL",
	     [](ShadowMapPassesTest &t) {
		     t.light.staticGlobalCasters = t.Caster(40);
		     t.light.globalFallbackShadows = t.Volume(61);
		     t.light.localFallbackShadows = t.Volume(62);
		     t.light.shadowFlags = 2; // the front end's word: the global pass needs its hybrid volumes
		     t.light.globalInteractions = t.Receiver(1);
		     t.Supported();
		     t.RunGlobal(t.light.globalInteractions);
	     },
	     [&](ShadowMapPassesTest &t) {
		     EXPECT_EQ(t.Result("global"), "mapped");
		     EXPECT_TRUE(g_shadowMapGlobalPassHybrid);
		     const size_t clear = Find(stencilClear);
		     // The search starts at the clear, so an earlier bind of program 5 would not satisfy
		     // the check. If there was no clear, nothing is found and the comparison below fails.
		     const size_t bind = Find({"glBindProgramARB", {GL_VERTEX_PROGRAM_ARB, 5}}, clear);
		     EXPECT_LT(clear, bind);
		     EXPECT_LT(bind, FirstDraw(61));
		     EXPECT_LT(FirstDraw(61), FirstDraw(62));
		     EXPECT_LT(FirstDraw(62), FirstDraw(1));
		     // GL_GEQUAL passes where 128 is at least the stored value. A pixel left at 128 is
		     // lit, while one that the volumes raised to 129 is rejected as shadowed.
		     EXPECT_EQ(StencilBefore(FirstDraw(1)), (recGLCall_t{"glStencilFunc", {GL_GEQUAL, 128, 255}}));
		     EXPECT_EQ(mappedDraws, std::vector<int>{1});
		     // Its label names it when program 5 will not bind.
		     R_ResetARBProgramTableForTest();
		     // The call still succeeds when the program cannot bind, and the warning is the only
		     // sign of it.
		     EXPECT_TRUE(RB_ShadowMapPrepareMappedReceiverStencil(&t.light, SHADOW_MAP_PASS_GLOBAL, true));
		     EXPECT_TRUE(Common().Warned("shadow-map hybrid stencil vertex program")) << Common().WarningLines();
		     // Without hybrid volumes for the pass the mapped receivers cannot be masked.
		     t.light.globalFallbackShadows = nullptr;
		     // The local hybrid chain with volume 62 is still set, but the local pass is masked by
		     // global volumes only, so it has none left.
		     EXPECT_FALSE(RB_ShadowMapPrepareMappedReceiverStencil(&t.light, SHADOW_MAP_PASS_LOCAL, true));
	     }},
	    {"a second view of a static light reuses its stored map",
	     [](ShadowMapPassesTest &t) {
		     t.light.staticGlobalCasters = t.Caster(40);
		     t.light.localInteractions = t.Receiver(1);
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
		     EXPECT_EQ(t.Result("local"), "mapped");
		     // Shows that the first view filled the cache, which the second view then has to find.
		     EXPECT_EQ(g_shadowMapStats.passesStored, 1);
		     t.NextView();
		     t.Supported();
		     t.RunLocal(t.light.localInteractions);
	     },
	     [](ShadowMapPassesTest &t) {
		     EXPECT_EQ(t.Result("local"), "cache-reuse");
		     // NextView emptied the call list, so no entry for 40 means that the caster was not
		     // drawn in the second view, while the receiver was still mapped.
		     EXPECT_EQ(DrawsById().count(40), 0u);
		     EXPECT_EQ(mappedDraws, std::vector<int>{1});
		     EXPECT_EQ(g_shadowMapStats.passesReused, 1);
	     }},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		TearDown();
		SetUp();
		row.run(*this);
		row.check(*this);
	}
}

TEST_F(ShadowMapPassesTest, TheLightLoopDrawsEveryReceiverOnceOverItsThreeChains) {
	// Per chain one receiver a map serves and one it cannot (custom GLSL lighting).
	light.staticGlobalCasters = Caster(40);
	// Both a global and a local caster and volume are present, so the global pass has more to draw
	// than the local one.
	light.staticLocalCasters = Caster(41);
	light.globalShadows = Volume(60);
	light.localShadows = Volume(61);
	light.localInteractions = Receiver(1, false, Receiver(2, true));
	light.globalInteractions = Receiver(3, false, Receiver(4, true));
	light.translucentInteractions = Receiver(5, false, Receiver(6, true));
	view.lights = &light;
	// Nothing is prepared beforehand here: the loop itself has to ask for support, run both passes
	// and then draw the translucent chain.
	RB_ARB2_DrawInteractions();
	std::map<int, int> draws = DrawsById();
	for (int id = 1; id <= 6; id++) {
		// Exactly 1 covers both mistakes: 0 would be a receiver that no route took, and 2 one that
		// was drawn mapped and again by a fallback.
		EXPECT_EQ(draws[id], 1) << "receiver " << id;
	}
	// The local chain comes before the global one. Receivers 2 and 4 reach the screen through the
	// fallback, and the translucent 5 and 6 do not go through this hook.
	EXPECT_EQ(mappedDraws, (std::vector<int>{1, 3}));
	// The light counts once although two of its passes were mapped; the passes are counted by kind
	// below.
	EXPECT_EQ(g_shadowMapStats.mappedLights, 1);
	EXPECT_EQ(g_shadowMapStats.mappedPasses[SHADOW_MAP_PASS_LOCAL], 1);
	EXPECT_EQ(g_shadowMapStats.mappedPasses[SHADOW_MAP_PASS_GLOBAL], 1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
