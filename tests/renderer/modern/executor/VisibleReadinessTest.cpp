// The visible frame's readiness over synthetic frames built through the scene-packet builders and
// both plans: the fallbacks that block and the one that does not, the blocker written once, the
// classic lighting preflight and its collection, the lighting classification, the exact fog/blend
// view and the baked-grid admission with one root world view and with two, and the decal
// transaction's rejections.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/strings/Str.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/images/Image.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/executor/ClassicCapture.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/VisibleReadiness.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/modern/plan/PlanFixture.h"

namespace VELMOR_FILE_SCOPE {

using namespace planFixture;

// What the sources answer in a test.
struct answers_s {
	// Looked up by name through the sources below. SetUp gives both the same 100 by 100 size and
	// the depth handle a texture number, so a test starts with a colour and a depth target that
	// agree.
	renderGraphResourceHandle_s sceneColor{}, sceneDepth{};
	std::vector<modernClusterLightDescriptor_s> lights;
	bool atlasReady = true;
	bool representable = true;
	// The light grid of each surface (absent: the lookup fails); null is "succeeds without a grid".
	std::vector<std::pair<const drawSurf_s *, const LightGrid *>> grids;
	// The interactions the classic builder hands over per surface.
	int interactionsPerSurface = 1;
	// The template the builder source copies for every call. A test changes a field here, such as
	// the diffuse colour, and the next preflight sees it.
	drawInteraction_t interaction{};
	int builderCalls = 0;
};
// The source lambdas capture nothing, so they reach the running test's answers through this
// pointer. It is valid between SetUp and TearDown; a source called outside that span would
// dereference null.
answers_s *answers = nullptr;

// An address inside the fixture's answers: non-null and unchanged for the whole test, but with no
// LightGrid object behind it. It is good for identity comparison and must not be read through.
const LightGrid *GridA() { return reinterpret_cast<const LightGrid *>(&answers->grids); }
const LightGrid *GridB() { return reinterpret_cast<const LightGrid *>(&answers->lights); }

// Initialised by position, so the order of the lambdas must follow the member order of
// modernGLReadinessSources_s.
const modernGLReadinessSources_s testSources = {
    [](const drawSurf_s *surface, const viewDef_s *, const LightGrid *&grid) {
	    // The first entry for the surface wins. A listed null grid still returns true, while an
	    // unlisted surface returns false and leaves the caller's grid untouched; the admission
	    // tests rely on that difference.
	    for (const auto &entry : answers->grids) {
		    if (entry.first == surface) {
			    grid = entry.second;
			    return true;
		    }
	    }
	    return false;
    },
    [](const viewDef_s *) { return true; },
    [](const drawSurf_s *surface, void (*draw)(const drawInteraction_t *)) {
	    answers->builderCalls++;
	    // A copy, so that setting the surface leaves the shared template alone. It lives on the
	    // stack and is handed over again for each interaction, so the callback has to copy
	    // whatever it wants to keep.
	    drawInteraction_t in = answers->interaction;
	    in.surface = surface;
	    for (int i = 0; i < answers->interactionsPerSurface; i++) {
		    draw(&in);
	    }
    },
    [](uint32_t, int, int) { return true; },
    [](const char *name) -> const renderGraphResourceHandle_s * {
	    // Compared as strings because the name arrives as a character pointer, where == would
	    // compare addresses. A name other than the two known ones gets null, meaning no such
	    // resource.
	    if (std::string(name) == "sceneColor") {
		    return &answers->sceneColor;
	    }
	    return std::string(name) == "sceneDepth" ? &answers->sceneDepth : nullptr;
    },
    [] { return int(answers->lights.size()); },
    [](int i) -> const modernClusterLightDescriptor_s * { return &answers->lights[size_t(i)]; },
    [] { return answers->atlasReady; },
    [](const drawSurf_s *, const viewDef_s *, const char **reason) {
	    *reason = answers->representable ? nullptr : "grid-absent";
	    return answers->representable;
    },
    nullptr,
};

std::unique_ptr<kaImage> Loaded(const char *name, int type = TT_2D) {
	auto image = std::make_unique<kaImage>(name);
	// Nothing is uploaded to GL: a texture number other than TEXTURE_NOT_LOADED is what makes the
	// image count as loaded here.
	image->texnum = 40;
	image->opts.textureType = type;
	return image;
}

// Puts the executor's globals into a state in which a simple room passes, so that a test spoils
// one thing and sees what that alone does. SetUp overwrites sources, programs, images and cvars;
// TearDown drops what the frame left behind and hands the saved sources and light scale back.
class VisibleReadinessTest : public PlanTest {
protected:
	void SetUp() override {
		PlanTest::SetUp();
		// Pins the settings to known values whatever the defaults are. Tests that vary shadows,
		// multisampling, light scale or lighting parity put a second ScopedCVar on top for one
		// row.
		for (const auto &[cvar, value] : std::vector<std::pair<kaCVar *, const char *>>{
		         {&r_rendererModernVisible, "1"}, {&r_rendererModernQuality, "1"}, {&r_pbrMaterials, "1"},
		         {&r_shadows, "0"}, {&r_multiSamples, "0"}, {&r_useScissor, "1"}, {&r_lightScale, "1"},
		         {&r_useLightGrid, "1"}, {&r_skipDiffuse, "0"}, {&r_lightGridDebug, "0"},
		         {&r_enhancedMaterials, "0"}, {&r_celShading, "0"}, {&r_celShadingWorld, "0"},
		         {&r_testARBProgram, "0"}, {&r_rendererSharedWorldFogBlend, "1"}, {&r_skipDecals, "0"},
		         {&r_showOverDraw, "0"}, {&r_rendererModernLightingParity, "0"}}) {
			// Kept in the fixture's list because a local ScopedCVar would be destroyed at the end
			// of this loop pass, long before the test body runs.
			cvars.emplace_back(new ScopedCVar(*cvar, value));
		}
		answers = &a;
		a.sceneColor.width = a.sceneColor.height = a.sceneDepth.width = a.sceneDepth.height = 100;
		a.sceneDepth.texture = 9;
		// Saved before the test sources go in; TearDown puts them back, so later tests in the same
		// process do not call lambdas whose answers are gone.
		savedSources = rg_modernGLReadinessSources;
		rg_modernGLReadinessSources = testSources;
		images.blackImage = black.get();
		images.flatNormalMap = flat.get();
		images.normalCubeMapImage = cube.get();
		images.ambientNormalMap = ambientCube.get();
		globalImages = &images;
		savedMaxLight = tr.backEndMaxLightScale;
		tr.backEndMaxLightScale = 2.0f;
		// No program is compiled. Non-zero numbers are enough to look like existing programs, and
		// the two uniform locations are non-negative because GL uses -1 for a uniform that was not
		// found.
		rg_modernClassicProgram = 5;
		rg_modernGLLinearFogBlendProgram = 6;
		rg_modernGLLinearFogBlendMVP = 1;
		rg_modernGLLinearFogBlendMode = 2;
		drawInteraction_t &in = a.interaction;
		// All five slots share one image, so clearing the texture number of image2D makes every
		// map of the interaction unloaded at once.
		in.lightImage = in.lightFalloffImage = in.bumpImage = in.diffuseImage = in.specularImage = image2D.get();
		in.diffuseColor.Set(0.5f, 0.5f, 0.5f, 1.0f);
		in.vertexColor = VERTEX_COLOR_IGNORE;
		// Marks the visible frame as requested. Tests that reset stats lose this and have to set
		// it again before they call the executor.
		stats.modernVisible.req = true;
	}
	void TearDown() override {
		// The frame records and plans refer to views and surfaces owned by the test, so they are
		// cleared before those objects go away and cannot leak into the next test.
		R_ModernGLExecutor_ClearFrameRecords();
		rg_modernGLSubmitPlan.Clear();
		rg_modernGLDrawPlan.Clear();
		R_ModernClusteredLighting_ResetDecalsForFrame();
		rg_modernClassicProgram = 0;
		rg_modernGLLinearFogBlendProgram = 0;
		rg_modernGLLinearFogBlendMVP = rg_modernGLLinearFogBlendMode = -1;
		tr.backEndMaxLightScale = savedMaxLight;
		// The preflight test writes the view and light scale of this global directly, so it is put
		// back to its default state.
		backEnd = rbBackEndState_t{};
		// Sources first, then the pointer: in the other order the test lambdas would for a moment
		// be installed with null answers.
		rg_modernGLReadinessSources = savedSources;
		answers = nullptr;
		PlanTest::TearDown();
	}

	// Both plans of the frame, as frame preparation builds them.
	void Plans(const kaScenePacketFrame &frame, bool pbr = false) {
		// The order matters: the material records are marked as PBR after Prepare and before the
		// draw plan is built, so the plan is built over the marked records, and the submit plan is
		// then derived from the draw plan.
		Prepare(frame);
		for (int i = 0; pbr && i < frame.NumMaterialRecords(); i++) {
			PBRRecord(i);
		}
		rg_modernGLDrawPlan.Build(frame, *graph);
		// A failed ASSERT in a helper returns from the helper alone. The test body goes on with a
		// submit plan that was not built, so read this failure before any that follow it.
		ASSERT_TRUE(rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan));
	}

	// A lit material the accumulator is needed for: bump, diffuse and a specular map that is not black.
	kaMaterial *LitMaterial() {
		// The address is kept by surfaces while further materials are added, so s.materials must
		// be a container that does not move its elements when it grows.
		kaMaterial &m = s.materials.emplace_back();
		MaterialBuilder(m).AddStage(flat.get(), STAGE_BUMP);
		MaterialBuilder(m).AddStage(image2D.get(), STAGE_DIFFUSE);
		MaterialBuilder(m).AddStage(image2D.get(), STAGE_SPECULAR);
		m.coverage = COVERAGE_OPAQUE;
		return &m;
	}

	// A room: one view, one light, one lit surface whose interaction shares its geometry.
	struct room_s {
		// The light's material belongs to the room and not to the scene's list, so the stage data
		// built into it is released here, when the row's room goes out of scope.
		~room_s() { lightMaterial.FreeData(); }
		viewDef_s *view;
		drawSurf_s *surface, *interaction;
		viewLight_s light;
		kaMaterial lightMaterial;
	};
	std::unique_ptr<room_s> Room() {
		// On the heap because the view points at room->light and the light at room->lightMaterial.
		// Returning the unique_ptr moves ownership but not the object, so both pointers stay
		// valid.
		auto room = std::make_unique<room_s>();
		room->view = s.View();
		room->surface = s.Surface(LitMaterial());
		// A copy of the lit surface, so both point at the same triangles. The preflight tests
		// break that link by giving one of the two other triangles.
		room->interaction = &s.surfaces.emplace_back(*room->surface);
		MaterialBuilder(room->lightMaterial).AddStage();
		room->light.lightMaterial = &room->lightMaterial;
		room->light.globalInteractions = room->interaction;
		room->view->lights = &room->light;
		return room;
	}

	answers_s a;
	modernGLExecutorStats_s stats{};
	modernGLReadinessSources_s savedSources{};
	kaImageManager images;
	std::unique_ptr<kaImage> black = Loaded("_black"), flat = Loaded("_flat"), image2D = Loaded("flat/floor"),
	                         cube = Loaded("_normalCubeMap", TT_CUBIC), ambientCube = Loaded("_ambient", TT_CUBIC);
	float savedMaxLight = 0.0f;
};

TEST_F(VisibleReadinessTest, OnlyFallbacksBeyondTheGuiBlockTheVisibleFrame) {
	const struct {
		const char *name;
		// The owner column is the sum of the counts, with legacy reduced by special and post. "Gui
		// and geometry" gives 2 + 1 = 3 and blocks through the geometry alone; legacy 2 - 1 - 1
		// leaves 0, while 3 - 1 - 1 leaves 1 and blocks.
		int gui, material, geometry, lighting, lightGrid, shadow, legacy, special, post;
		bool blocked;
		int owner;
	} rows[] = {
	    {"nothing", 0, 0, 0, 0, 0, 0, 0, 0, 0, false, 0},
	    {"gui only", 3, 0, 0, 0, 0, 0, 0, 0, 0, false, 3},
	    {"one material", 0, 1, 0, 0, 0, 0, 0, 0, 0, true, 1},
	    {"gui and geometry", 2, 0, 1, 0, 0, 0, 0, 0, 0, true, 3},
	    {"lighting", 0, 0, 0, 1, 0, 0, 0, 0, 0, true, 1},
	    {"light grid", 0, 0, 0, 0, 1, 0, 0, 0, 0, true, 1},
	    {"shadow", 0, 0, 0, 0, 0, 1, 0, 0, 0, true, 1},
	    {"legacy passes of effects and post", 0, 0, 0, 0, 0, 0, 2, 1, 1, false, 0},
	    {"one legacy pass more", 0, 0, 0, 0, 0, 0, 3, 1, 1, true, 1},
	};
	// The passes the frame analysis counted as legacy: the effects and post passes are not to blame.
	rg_modernVisibleLegacyPassMask = (1u << RPC_SPECIAL_EFFECTS) | (1u << RPC_BLOOM) | (1u << RPC_STENCIL_SHADOW);
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		// Fresh statistics for each row, hiding the fixture's scene of the same name. The blocker
		// therefore starts empty and a text from an earlier row cannot satisfy the check.
		modernGLExecutorStats_s s{};
		auto &mv = s.modernVisible;
		mv.gui = row.gui;
		mv.materialFallback = row.material;
		mv.geometryFallback = row.geometry;
		mv.lightingFallback = row.lighting;
		mv.lightGridFallback = row.lightGrid;
		mv.shadowFallback = row.shadow;
		mv.legacy = row.legacy;
		mv.special = row.special;
		// Disabled passes enter the total fallback but not the owner fallback: with three gui
		// draws the owner count is 3 and the total 5.
		mv.disabled = 2;
		s.modernCompatibility.post.graph = row.post;
		R_ModernGLExecutor_RecomputeModernVisibleFallbacks(s);
		// Holds in the blocked rows too, so readiness of the compatibility path is a separate
		// answer from whether the visible frame is blocked.
		EXPECT_TRUE(s.modernCompatibility.ready);
		EXPECT_EQ(mv.blocked, row.blocked);
		EXPECT_EQ(mv.ownerFallback, row.owner);
		EXPECT_EQ(mv.fallback, row.owner + 2);
		// Only the legacy pass has no writer of its own: the recount names it.
		EXPECT_STREQ(s.blocker, row.legacy > 2 ? "view=-1 pass=stencilShadow draw=1 resource=renderPass "
		                                         "reason=legacy-pass-unowned"
		                                       : "");
	}
}

// Each blocking reason counts its fallback, and the first of the frame is the blocker: kind,
// index, resource and reason, never overwritten by a later one.
TEST_F(VisibleReadinessTest, BlockingDrawsCountTheirFallbackAndTheFirstWritesTheBlocker) {
	drawSurf_s *first = s.Surface(s.Material());
	drawSurf_s *second = s.Surface(s.Material());
	drawSurf_s *clean = s.Surface(s.Material());
	// Three different materials give three records in packet order, which is why records 0, 1 and
	// 2 below belong to first, second and clean.
	const auto frame = Frame(s.View(), {{RPC_AMBIENT, first}, {RPC_AMBIENT, second}, {RPC_AMBIENT, clean}});
	Plans(*frame);
	materialResourceTableRecord_s &r0 = rg_materialResourceTable.records[0];
	// The table is edited after the plans are built, and the analysis picks the edits up without a
	// rebuild. The name is set because the blocker text quotes it as the resource.
	r0.fallbackReason = MRFR_CUSTOM_PROGRAM;
	kaStr::Copynz(r0.name, "textures/first", sizeof(r0.name));
	rg_materialResourceTable.records[1].fallbackReason = MRFR_DYNAMIC_IMAGE;
	rg_materialResourceTable.records[2].pbr = true; // eligible for neither modern path
	kaStr::Copynz(rg_materialResourceTable.records[2].name, "textures/pbr", sizeof(r0.name));

	R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(*frame, *graph, stats);
	// One for each of the three draws. Geometry stays at 0, so a material reason is not counted a
	// second time under another heading.
	EXPECT_EQ(stats.modernVisible.materialFallback, 3);
	EXPECT_EQ(stats.modernVisible.geometryFallback, 0);
	EXPECT_TRUE(stats.modernVisible.blocked);
	EXPECT_STREQ(stats.blocker, "view=0 pass=ambient material=0 resource=textures/first reason=customProgram");

	// Without them the frame is clean, and the analysis clears the old blocker.
	for (int i = 0; i < 3; i++) {
		CleanRecord(i);
	}
	R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(*frame, *graph, stats);
	EXPECT_EQ(stats.modernVisible.materialFallback, 0);
	EXPECT_FALSE(stats.modernVisible.blocked);
	EXPECT_STREQ(stats.blocker, "");
}

TEST_F(VisibleReadinessTest, TheClassicLightingPreflightCollectsTheRoomOrNothing) {
	const struct {
		const char *name;
		// The defaults describe a room that passes, so the first row names nothing else. Every
		// later row but the 4096 one changes one condition and expects a refusal.
		const char *shadows = "0", *samples = "0", *lightScale = "1";
		int interactions = 1;
		float diffuse = 0.5f;
		bool otherCache = false, translucent = false, lostCube = false, unloaded = false, shortIndexes = false;
		bool ready = true;
	} rows[] = {
	    {"the room"},
	    {"shadows on", "1", "0", "1", 1, 0.5f, false, false, false, false, false, false},
	    {"multisampled", "0", "4", "1", 1, 0.5f, false, false, false, false, false, false},
	    {"light scale 2", "0", "0", "2", 1, 0.5f, false, false, false, false, false, false},
	    {"4096 interactions", "0", "0", "1", 4096, 0.5f, false, false, false, false, false, true},
	    {"the 4097th interaction", "0", "0", "1", 4097, 0.5f, false, false, false, false, false, false},
	    {"a non-finite colour", "0", "0", "1", 1, NAN, false, false, false, false, false, false},
	    {"an infinite colour", "0", "0", "1", 1, INFINITY, false, false, false, false, false, false},
	    {"another vertex cache", "0", "0", "1", 1, 0.5f, true, false, false, false, false, false},
	    {"a translucent interaction", "0", "0", "1", 1, 0.5f, false, true, false, false, false, false},
	    {"no normalisation cube", "0", "0", "1", 1, 0.5f, false, false, true, false, false, false},
	    {"an unloaded image", "0", "0", "1", 1, 0.5f, false, false, false, true, false, false},
	    {"a light that culls a triangle", "0", "0", "1", 1, 0.5f, false, false, false, false, true, false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		const auto room = Room();
		if (row.otherCache) {
			// Triangles from another vertex cache: the interaction no longer shares geometry with
			// the ambient surface, and the preflight refuses.
			room->interaction->triangles = s.Tri(21, 22);
		}
		if (row.shortIndexes) {
			// The light keeps one triangle of the two its surface draws.
			static glIndex_t two[6] = {0, 1, 2, 2, 1, 0};
			// Copied from the original so that only the index list differs. The surface now draws
			// 6 indexes while its interaction still has 3, so the light would miss a triangle the
			// ambient pass draws.
			srfTriangles_s *whole = &s.tris.emplace_back(*room->surface->triangles);
			whole->numIndexes = 6;
			whole->indexes = two;
			room->surface->triangles = whole;
		}
		if (row.translucent) {
			// Moved from one chain to the other, not added to both, so the translucent chain is
			// the sole cause of the refusal.
			room->light.globalInteractions = nullptr;
			room->light.translucentInteractions = room->interaction;
		}
		const auto frame = Frame(room->view, {{RPC_AMBIENT, room->surface}});
		Plans(*frame);
		// Set after Plans, so the plans are built under the pinned settings in every row and only
		// the preflight sees the row's values. They end with the row.
		ScopedCVar shadows(r_shadows, row.shadows), samples(r_multiSamples, row.samples),
		    scale(r_lightScale, row.lightScale);
		a.interactionsPerSurface = row.interactions;
		a.interaction.diffuseColor.x = row.diffuse;
		// Both images are assigned in every row, also when nothing is wrong, because a value
		// spoiled by one row would otherwise carry over into the next.
		images.normalCubeMapImage = row.lostCube ? nullptr : cube.get();
		image2D->texnum = row.unloaded ? kaImage::TEXTURE_NOT_LOADED : 40;
		backEnd.viewDef = nullptr;
		// Neither a light scale used by a row nor the maximum of 2, so a value left behind by the
		// preflight would show up in the check below.
		backEnd.lightScale = 7.0f;

		R_ModernGLExecutor_PrepareClassicLighting(*frame, stats);
		// Refusal is whole: the 4096 row collects 4096 primitives, but one more yields 0 and no
		// view, not a list cut off at the limit.
		EXPECT_EQ(rg_modernClassicView, row.ready ? room->view : nullptr);
		EXPECT_EQ(R_ModernGLExecutor_NumClassicPrimitives(), row.ready ? row.interactions : 0);
		// The back end is as the preflight found it.
		EXPECT_EQ(backEnd.viewDef, nullptr);
		EXPECT_EQ(backEnd.lightScale, 7.0f);
		if (row.ready) {
			const modernClassicPrimitive_t &p = rg_modernClassicPrimitives[0];
			EXPECT_EQ(p.indexCount, 3);
			// Three indexes of four bytes each.
			EXPECT_EQ(p.indexBytes, 12);
			// The diffuse colour 0.5 from the interaction template, with the light scale at 1.
			EXPECT_EQ(p.params[12].x, 0.5f);
			EXPECT_EQ(p.params[14].x, 0.0f); // vertex colour ignored: (0, 1)
			EXPECT_EQ(p.params[14].y, 1.0f);
			// Slot 5 holds the normalisation cube, which is why the row without that cube is
			// refused.
			EXPECT_EQ(p.textures[5], uint32_t(cube->texnum));
		}
	}
}

TEST_F(VisibleReadinessTest, TheLightingClassificationCountsEachLightAndClearsTheFlagWhenAnyIsNotProven) {
	const auto light = [](int type, int falloff, int projection, bool resident) {
		modernClusterLightDescriptor_s d{};
		d.type = type;
		// The light and scene numbers are set apart from 0 so that they can be recognised in the
		// blocker text, as light=4 and view=1.
		d.lightIndex = 4;
		d.sceneIndex = 1;
		d.falloffTexture = falloff;
		d.projectionTexture = projection;
		d.atlasReady = resident ? 1 : 0;
		return d;
	};
	const struct {
		const char *name;
		std::vector<modernClusterLightDescriptor_s> lights;
		const char *parity;
		bool atlas;
		// A light is either consumable or blocked. Unproven is counted on top of consumable: the
		// first row has one light that is consumable and unproven, so 1, 0, 1, and the lighting
		// flag still stays off.
		int consumable, blocked, unproven;
		bool lighting;
		const char *blocker;
	} rows[] = {
	    {"a resident point light, unproven", {light(RMLT_POINT, 3, 4, true)}, "0", true, 1, 0, 1, false,
	     "view=1 pass=arb2Interaction light=4 resource=modernLightDescriptor reason=lighting-parity-unproven"},
	    {"declared proven", {light(RMLT_POINT, 3, 4, true)}, "1", true, 1, 0, 0, true, ""},
	    {"special", {light(RMLT_SPECIAL, 3, 4, true)}, "1", true, 0, 1, 0, false,
	     "view=1 pass=arb2Interaction light=4 resource=modernLightDescriptor reason=special-light-unrepresentable"},
	    {"no falloff", {light(RMLT_PROJECTED, 0, 4, true)}, "1", true, 0, 1, 0, false,
	     "view=1 pass=arb2Interaction light=4 resource=modernLightDescriptor reason=missing-falloff-image"},
	    {"projected without projection", {light(RMLT_PROJECTED, 3, 0, true)}, "1", true, 0, 1, 0, false,
	     "view=1 pass=arb2Interaction light=4 resource=modernLightDescriptor reason=missing-projection-image"},
	    {"point without projection", {light(RMLT_POINT, 3, 0, true)}, "1", true, 0, 1, 0, false,
	     "view=1 pass=arb2Interaction light=4 resource=modernLightDescriptor reason=missing-point-projection-image"},
	    {"not resident", {light(RMLT_POINT, 3, 4, false)}, "1", true, 0, 1, 0, false,
	     "view=1 pass=arb2Interaction light=4 resource=modernLightDescriptor reason=per-light-images-unbindable"},
	    {"atlas not ready", {light(RMLT_POINT, 3, 4, true)}, "1", false, 0, 1, 0, false,
	     "view=1 pass=arb2Interaction light=4 resource=modernLightDescriptor reason=per-light-images-unbindable"},
	    {"no light at all", {}, "1", true, 0, 0, 0, false,
	     "view=-1 pass=arb2Interaction light=-1 resource=modernLightDescriptor reason=light-descriptors-unavailable"},
	};
	// The frame carries no draws: the lights come from the sources, so one frame serves all rows.
	const auto frame = Frame(s.View(), {});
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		stats = modernGLExecutorStats_s{};
		stats.modernVisible.req = true;
		// The reset also wiped the requested flag and the pass count. One interaction pass is
		// entered by hand, since the classification is called here without the ownership analysis
		// that counts it.
		stats.modernLightingOwnership.interaction.pass = 1;
		a.lights = row.lights;
		a.atlasReady = row.atlas;
		ScopedCVar parity(r_rendererModernLightingParity, row.parity);
		R_ModernGLExecutor_ClassifyModernVisibleLighting(*frame, stats);
		const auto &o = stats.modernLightingOwnership;
		EXPECT_FALSE(o.materialContract);
		EXPECT_EQ(o.interaction.lights, int(row.lights.size()));
		EXPECT_EQ(o.interaction.consumable, row.consumable);
		EXPECT_EQ(o.interaction.blocked, row.blocked);
		EXPECT_EQ(o.interaction.unproven, row.unproven);
		EXPECT_EQ(stats.modernVisible.lighting, row.lighting);
		// The row without lights counts one fallback as well: an empty light list is not taken as
		// proof that lighting is covered.
		EXPECT_EQ(stats.modernVisible.lightingFallback, row.lighting ? 0 : 1);
		EXPECT_EQ(stats.modernVisible.blocked, !row.lighting);
		EXPECT_STREQ(stats.blocker, row.blocker);
	}
}

// A played render demo's view is the frame's main view: its draws are proven as a live view's are,
// so its interactions make an interaction phase and a blocking material blocks the frame. A demo
// view without a view identifier is no root view and stays out, as a subview does.
TEST_F(VisibleReadinessTest, APlayedDemosViewIsProvenAsTheLiveViewIs) {
	const struct {
		const char *name;
		scenePacketCategory_t category; // forced onto the packets: the session's playback is absent here
		int viewID;
		bool counted;
	} rows[] = {
	    {"live view", SPC_WORLD, 1, true},
	    {"played demo view", SPC_RENDER_DEMO, 1, true},
	    {"demo view without identifier", SPC_RENDER_DEMO, -1, false},
	    {"subview", SPC_SUBVIEW, 1, false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		viewDef_s *view = s.View();
		view->request.viewID = row.viewID;
		drawSurf_s *lit = s.Surface(s.Material());
		// The same surface goes into an interaction pass and an ambient pass, so one row can check
		// the interaction phase count and the material fallback together.
		const auto frame = Frame(view, {{RPC_ARB2_INTERACTION, lit}, {RPC_AMBIENT, lit}});
		Plans(*frame);
		for (int i = 0; i < frame->NumDrawPackets(); i++) {
			// Forced after Plans, so the plans are built alike in every row and the difference
			// comes from the category the packets carry when the analysis runs.
			const_cast<drawPacket_s &>(frame->DrawPacket(i)).sceneCategory = row.category;
		}
		for (int i = 0; i < frame->NumMaterialRecords(); i++) {
			// Every material would block if its draw were counted, so an unblocked frame shows
			// that the draw was left out, not that it passed.
			CleanRecord(i).fallbackReason = MRFR_CUSTOM_PROGRAM;
		}
		stats = modernGLExecutorStats_s{};
		stats.modernVisible.req = true;
		R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(*frame, *graph, stats);
		EXPECT_EQ(R_ModernGLExecutor_PacketCountedForVisibleFrame(frame->DrawPacket(0)), row.counted);
		EXPECT_EQ(stats.modernLightingOwnership.interaction.pass, row.counted ? 1 : 0);
		EXPECT_EQ(stats.modernVisible.blocked, row.counted);
		EXPECT_EQ(stats.modernVisible.materialFallback > 0, row.counted);
	}
}

// One root world view gets the exact fog/blend view and the baked grids; a second, different root
// world view gets neither.
TEST_F(VisibleReadinessTest, TwoRootWorldViewsGetNeitherTheLinearFogBlendViewNorBakedGrids) {
	kaMaterial &fogMaterial = s.materials.emplace_back();
	MaterialBuilder(fogMaterial).LightKind(true, false).AddStage();
	viewLight_s fog;
	fog.lightMaterial = &fogMaterial;
	viewDef_s *view = s.View();
	view->lights = &fog;
	drawSurf_s *lit = s.Surface(s.Material());
	drawSurf_s *gridSurface = s.Surface(s.Material());
	// With one view both lookups succeed: lit gets a grid for its command, and the light-grid
	// packet's surface is listed with null, which passes as having no grid.
	a.grids = {{lit, GridA()}, {gridSurface, nullptr}};
	// The second pass runs over globals that the first left pointing at the view, so it also
	// checks that an analysis clears an earlier admission.
	for (int views = 1; views <= 2; views++) {
		SCOPED_TRACE(views);
		// Built by hand because the frame needs two scenes of its own. The draw packets are
		// numbered 0, 1, 2 across both scenes.
		std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
		frame->AddScene(view, false);
		frame->AddPass(RPC_AMBIENT, true, false);
		frame->AddDrawPacket(lit, RPC_AMBIENT, 0, 0);
		frame->AddPass(RPC_LIGHT_GRID, true, false);
		frame->AddDrawPacket(gridSurface, RPC_LIGHT_GRID, 1, 0);
		frame->FinishScene();
		if (views == 2) {
			viewDef_s *other = s.View();
			frame->AddScene(other, false);
			frame->AddPass(RPC_AMBIENT, true, false);
			frame->AddDrawPacket(s.Surface(s.Material()), RPC_AMBIENT, 2, 0);
			frame->FinishScene();
		}
		Plans(*frame, true);
		R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(*frame, *graph, stats);
		EXPECT_EQ(rg_modernGLLinearFogBlendView, views == 1 ? view : nullptr);
		EXPECT_EQ(rg_modernGLBakedGridView, views == 1 ? view : nullptr);
		EXPECT_EQ(R_ModernGLExecutor_BakedGridForSurface(lit), views == 1 ? GridA() : nullptr);
	}
}

// The frame analysis counted the light-grid pass as legacy. Without draws of its own it has nothing
// classic to draw and moves to the modern count (a packet-backed pass always has one pass packet);
// with a draw and no admitted grid it stays legacy, blocks, and the blocker names it.
TEST_F(VisibleReadinessTest, ALightGridPassWithoutDrawsIsModernAndALegacyOneNamesTheBlocker) {
	viewDef_s *view = s.View();
	drawSurf_s *lit = s.Surface(s.Material());
	for (const bool gridDraw : {false, true}) {
		SCOPED_TRACE(gridDraw ? "a light-grid draw" : "no light-grid draws");
		std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
		frame->AddScene(view, false);
		frame->AddPass(RPC_AMBIENT, true, false);
		frame->AddDrawPacket(lit, RPC_AMBIENT, 0, 0);
		// The pass is added in both cases and only the draw is optional, which gives a light-grid
		// pass that exists but is empty.
		frame->AddPass(RPC_LIGHT_GRID, true, false);
		if (gridDraw) {
			frame->AddDrawPacket(s.Surface(s.Material()), RPC_LIGHT_GRID, 1, 0);
		}
		frame->FinishScene();
		Plans(*frame);
		a.grids = {}; // every lookup fails: no grid is admitted
		// Puts the counts back to what the frame analysis would have left, since stats lives
		// across both passes. Without draws, legacy goes from 1 to 0 and lightGrid from 0 to 1;
		// with a draw, both keep their values.
		stats.modernVisible.legacy = stats.modernCompatibility.legacy = 1;
		stats.modernVisible.modern = stats.modernCompatibility.modern = 0;
		stats.modernCompatibility.lightGrid = 0;
		rg_modernVisibleLegacyPassMask = 1u << RPC_LIGHT_GRID;
		R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(*frame, *graph, stats);
		EXPECT_EQ(stats.modernCompatibility.lightGrid, gridDraw ? 0 : 1);
		EXPECT_EQ(stats.modernVisible.legacy, gridDraw ? 1 : 0);
		EXPECT_EQ(stats.modernVisible.blocked, gridDraw);
		EXPECT_STREQ(stats.blocker,
		             gridDraw ? "view=-1 pass=lightGrid draw=1 resource=renderPass reason=legacy-pass-unowned" : "");
	}
}

// A forward command's grid is recorded with it; a light-grid packet passes when its lookup finds
// no grid, or the grid a command of its surface recorded.
TEST_F(VisibleReadinessTest, TheBakedGridAdmissionEndsOnAFailedLookupOrAGridNoCommandRecorded) {
	viewDef_s *view = s.View();
	drawSurf_s *lit = s.Surface(s.Material());
	drawSurf_s *gridOnly = s.Surface(s.Material());
	const struct {
		const char *name;
		// Matching goes by surface, not by grid alone. In the third row GridA was recorded, but by
		// the command of lit, so it does not admit the packet of gridOnly.
		std::vector<std::pair<const drawSurf_s *, const LightGrid *>> grids;
		bool admitted;
	} rows[] = {
	    {"the packet's lookup finds no grid", {{lit, GridA()}, {gridOnly, nullptr}}, true},
	    {"no grids at all", {{lit, nullptr}, {gridOnly, nullptr}}, true},
	    {"a grid no command of the surface recorded", {{lit, GridA()}, {gridOnly, GridA()}}, false},
	    {"the packet's lookup fails", {{lit, GridA()}}, false},
	    {"the command's lookup fails", {{gridOnly, nullptr}}, false},
	};
	// One frame and one pair of plans serve all rows. Admitted and refused rows follow each other,
	// so each analysis has to replace the result of the last.
	const auto frame = Frame(view, {{RPC_AMBIENT, lit}, {RPC_LIGHT_GRID, gridOnly}});
	Plans(*frame, true);
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		a.grids = row.grids;
		R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(*frame, *graph, stats);
		EXPECT_EQ(rg_modernGLBakedGridView, row.admitted ? view : nullptr);
		// Takes the first listed grid as the expected one, so an admitted row must list lit first.
		// The second row expects null although it is admitted, because null is what its lookup
		// gave.
		EXPECT_EQ(R_ModernGLExecutor_BakedGridForSurface(lit), row.admitted ? row.grids[0].second : nullptr);
		EXPECT_EQ(stats.modernCompatibility.lightGrid, row.admitted ? 1 : 0);
	}
}

TEST_F(VisibleReadinessTest, TheDecalTransactionRejectsTooManyDecalsAndASurfaceWithoutAPacket) {
	struct exactGuard_s {
		// Runs on every way out of the test, a failed ASSERT included, so the hook cannot stay
		// installed for other tests.
		~exactGuard_s() { rg_modernGLExactDecalSurfaceForTest = nullptr; }
	} exactGuard;
	// Declares a surface an exact decal by its flag value alone, so plain surfaces and materials
	// are enough to fill the view.
	rg_modernGLExactDecalSurfaceForTest = [](const viewDef_s *, const drawSurf_s *surface) {
		return surface->surfFlags == 99;
	};
	const struct {
		const char *name;
		// The first row gives every surface its packet, so the number of decals is the only cause
		// of rejection. The second gives two surfaces but one packet, so the view lists a decal
		// that the frame does not draw.
		int surfaces, packets;
		rendererClusteredDecalReject_t reject;
	} rows[] = {
	    {"1025 decals", 1025, 1025, RCDR_RECORD_CAPACITY},
	    {"a decal surface without its packet", 2, 1, RCDR_VIEW_INCOMPLETE},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		R_ModernClusteredLighting_ResetDecalsForFrame();
		viewDef_s *view = s.View();
		std::vector<const drawSurf_s *> list;
		const kaMaterial *decal = s.Material();
		for (int i = 0; i < row.surfaces; i++) {
			drawSurf_s *surface = s.Surface(decal);
			surface->surfFlags = 99;
			list.push_back(surface);
		}
		// Taken once the list is complete, because push_back may move the storage. The view
		// borrows the array, so the list must outlive the calls that read the view.
		view->surfaces = list.data();
		view->surfaceCount = int(list.size());
		std::vector<Packet> packets;
		for (int i = 0; i < row.packets; i++) {
			packets.push_back({RPC_AMBIENT, list[size_t(i)]});
		}
		const auto frame = Frame(view, packets);
		R_ModernGLExecutor_PrepareClusteredDecalTransaction(*frame, true, stats);
		const rendererClusteredDecalStats_s &d = R_ModernClusteredLighting_DecalStats();
		EXPECT_EQ(d.lastReject, row.reject) << R_ModernClusteredLighting_DecalRejectName(d.lastReject);
		EXPECT_FALSE(d.sealed);
	}
	// Not asked for, or the frame replaced whole: nothing is decided.
	R_ModernClusteredLighting_ResetDecalsForFrame();
	// After the reset, the reject reason of the last row is gone, so RCDR_NONE below shows that
	// the call itself decided nothing.
	const auto frame = Frame(s.View(), {});
	R_ModernGLExecutor_PrepareClusteredDecalTransaction(*frame, false, stats);
	EXPECT_EQ(R_ModernClusteredLighting_DecalStats().lastReject, RCDR_NONE);
}

} // namespace VELMOR_FILE_SCOPE
