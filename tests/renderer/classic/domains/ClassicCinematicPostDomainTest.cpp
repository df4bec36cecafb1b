// The cinematic/post domain over packet frames written by the front end's real capture: which
// views make records, the checks that fail them, the pool's end, fault injection, and the nested
// post ranges' share of a subview transaction with the subview domain.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomainLocal.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Real view definitions are captured into packet frames, the cinematic/post domain is prepared
// over them, and its records, counters and ownership states are then compared with expected
// values. The base fixture owns the views, surfaces, materials and the packet frame, and keeps
// them in containers whose elements never move, because both the views and the domain's records
// refer to them by address. A test builds views, captures them, prepares the domain and then
// queries it, in that order. The nested fixture additionally fills the subview domain first, since
// a nested post range becomes ready only through that domain's records. Overrides of console
// variables last until the fixture's list of them is cleared.
const float cpRegisters[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

class CinePostDomainTest : public LibTest {
public:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The global render system is swapped for the real one, and the old pointer is kept so
		// that TearDown can put it back for tests that follow in the same process.
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		Build(plain, 0.0f);
		Build(world, 0.0f);
		// The sort value is the one thing that sets this material apart from the plain and world
		// ones: surfaces with sort 100 form the post range, those with sort 0 do not.
		Build(post, 100.0f);
		Build(cinematic, 0.0f);
		// This stage's cinematic is what makes a 2D view a candidate for a root record; the same
		// view with only plain surfaces gets none.
		cinematic.stages[0].texture.cinematic = new kaCinematic();
		for (int i = 0; i < 6; i++) {
			// The six indexes come out as 0, 1, 2, 3, 0, 1, all below the four vertices each
			// surface declares.
			indexes[i] = i % 4;
		}
		// Only the world space is given an entity definition; surfaces that stay on the GUI space
		// have none set here.
		worldSpace.def = &entityDef;
		R_ClassicCinematicPostDomain_ResetFrame();
	}
	void TearDown() override {
		// Destroying the overrides comes first, before any of the state they influenced is taken
		// down.
		cvars.clear();
		// The domain drops its records before the materials that the recorded surfaces use are
		// freed.
		R_ClassicCinematicPostDomain_ResetFrame();
		for (kaMaterial *m : {&plain, &world, &post, &cinematic}) {
			m->FreeData();
		}
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
	}
	// Each override lives on in the list after this call returns. A loop that sets one per pass
	// must clear the list itself, or the value carries over into the next pass.
	void Set(kaCVar &cvar, const char *value) { cvars.push_back(std::make_unique<ScopedCVar>(cvar, value)); }
	void Build(kaMaterial &m, float sort) {
		// The register count matches the eight entries of the constant array that each surface
		// points to.
		m.registerCount = 8;
		m.sort = sort;
		MaterialBuilder(m).AddStage(&image);
	}
	// Makes a four-vertex, six-index surface in GUI space. All surfaces share the fixture's vertex
	// and index arrays, so two of them differ by address and material, not by geometry. The
	// pointer stays good for the fixture's life, because appending to a deque does not move its
	// elements.
	drawSurf_s *Surface(const kaMaterial *material) {
		srfTriangles_s &t = tris.emplace_back();
		// Fields that are not assigned below must read as zero or null, since the capture code
		// walks this structure.
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 4;
		t.verts = verts;
		t.numIndexes = 6;
		t.indexes = indexes;
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = &t;
		s.entity = &guiSpace;
		s.surfMaterial = material;
		s.registers = cpRegisters;
		return &s;
	}
	drawSurf_s *WorldSurface(const kaMaterial *material) {
		drawSurf_s *s = Surface(material);
		s->entity = &worldSpace;
		return s;
	}
	viewDef_s &RootView(std::vector<const drawSurf_s *> list) {
		// Returning a reference is sound because later views appended to the deque leave this one
		// where it is.
		viewDef_s &view = views.emplace_back();
		view.request.viewID = 0;
		// The bounds are inclusive, so 0 to 639 by 0 to 479 describes a 640 by 480 viewport.
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.shaderTimeSec = 2.5f;
		// The cinematic clock is this parameter plus the shader time: 2.5 + 0.25 seconds, which a
		// root record reports as 2750 milliseconds.
		view.request.globalParms[11] = 0.25f;
		Attach(view, std::move(list));
		return view;
	}
	// Turns a 2D view into a 3D one by giving it a world, an entity list and a nonzero view ID.
	// Its surfaces should come from WorldSurface, so that their space is the one in that entity
	// list.
	viewDef_s &WorldView(std::vector<const drawSurf_s *> list) {
		viewDef_s &view = RootView(std::move(list));
		view.request.viewID = 1;
		view.world = &worldStandIn;
		view.entities = &worldSpace;
		return view;
	}
	// The view keeps a raw pointer into the stored vector, so the list has to outlive it. Calling
	// this again after a capture changes only the view: the packets still describe the old list,
	// which is how the mismatch cases are made.
	void Attach(viewDef_s &view, std::vector<const drawSurf_s *> list) {
		lists.push_back(std::move(list));
		view.surfaces = lists.back().data();
		view.surfaceCount = int(lists.back().size());
	}
	// Replaces the frame's contents with the given views, one scene per view in list order, so a
	// view's position in the list is its scene index. A failed assertion here leaves only this
	// helper and the caller runs on, which is why the table test checks the scene count again.
	void Capture(std::initializer_list<const viewDef_s *> list) {
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		for (const viewDef_s *view : list) {
			ASSERT_TRUE(frame->AddScene(view, false));
			R_ScenePackets_AddDrawView(*frame, view);
		}
		// Without this mark the domain refuses the frame as unavailable, even if its scenes and
		// draws are complete.
		frame->MarkBackendDerived();
	}
	// A root cinematic view and a 3D view with a post range, both ready.
	void CaptureRootAndPost() {
		// The root view is captured first and becomes scene 0; the 3D view becomes scene 1.
		rootView = &RootView({Surface(&cinematic), Surface(&plain)});
		postView = &WorldView({WorldSurface(&world), WorldSurface(&post)});
		Capture({rootView, postView});
		R_ClassicCinematicPostDomain_PrepareFrame(*frame);
	}
	const classicCinematicPostDomainStats_s &Stats() { return *R_ClassicCinematicPostDomain_Stats(); }

	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaImage image{"textures/test/cinepost"};
	kaMaterial plain, world, post, cinematic;
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	// These containers are deques because views, surfaces and records hold addresses of their
	// elements; a vector would move them when it grows.
	std::deque<srfTriangles_s> tris;
	std::deque<drawSurf_s> surfaces;
	std::deque<std::vector<const drawSurf_s *>> lists;
	std::deque<viewDef_s> views;
	viewEntity_s guiSpace, worldSpace;
	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
	kaRenderEntityLocal entityDef;
	glIndex_t indexes[6] = {};
	kaDrawVert verts[4] = {};
	const viewDef_s *rootView = nullptr;
	const viewDef_s *postView = nullptr;
};

// Adds up the counters of every failure reason, so that one comparison with zero shows that no
// reason was counted.
int CpFailureSum(const classicCinematicPostDomainStats_s &s) {
	int sum = 0;
	for (int f : s.failures) {
		sum += f;
	}
	return sum;
}

/*
	Which views make records and why a record fails
*/

TEST_F(CinePostDomainTest, EdgeCasesOfRootCinematicViewsAndPostRanges) {
	// One row of the table. The scope picks which lookup is used for the view, and the detail is
	// read together with the failure: it may be a surface index, a tampered count, or -1 where
	// there is nothing to point at.
	struct CpCase {
		const char *what;
		std::function<const viewDef_s *(CinePostDomainTest &)> build; // captures the frame; answers the view
		std::function<void(scenePacket_s &)> tamper;                  // of the view's scene record (may be null)
		classicCinematicPostDomainScope_t scope;
		bool record;
		int failure, detail;
	};
	const CpCase cases[] = {
	    {"a 2D view without a cinematic stage gets no record",
	     [](CinePostDomainTest &t) {
		     const viewDef_s &v = t.RootView({t.Surface(&t.plain), t.Surface(&t.plain)});
		     t.Capture({&v});
		     return &v;
	     },
	     nullptr, CCPS_ROOT_CINEMATIC, false, CCPF_NONE, 0},
	    {"a 2D view with one cinematic stage is a ready root view",
	     [](CinePostDomainTest &t) {
		     const viewDef_s &v = t.RootView({t.Surface(&t.cinematic), t.Surface(&t.plain)});
		     t.Capture({&v});
		     return &v;
	     },
	     nullptr, CCPS_ROOT_CINEMATIC, true, CCPF_NONE, 0},
	    {"a cinematic clock of 3e6 seconds overflows int32 milliseconds",
	     [](CinePostDomainTest &t) {
		     viewDef_s &v = t.RootView({t.Surface(&t.cinematic)});
		     // 3,000,000 seconds is 3,000,000,000 milliseconds, above the int32 limit of
		     // 2,147,483,647. A record is still made, so the failure can be looked up.
		     v.shaderTimeSec = 3e6f;
		     t.Capture({&v});
		     return static_cast<const viewDef_s *>(&v);
	     },
	     nullptr, CCPS_ROOT_CINEMATIC, true, CCPF_CINEMATIC_CLOCK, 0},
	    {"a cinematic clock that is not finite",
	     [](CinePostDomainTest &t) {
		     viewDef_s &v = t.RootView({t.Surface(&t.cinematic)});
		     // One NaN term is enough, because the sum with the finite shader time is NaN as well.
		     v.request.globalParms[11] = std::numeric_limits<float>::quiet_NaN();
		     t.Capture({&v});
		     return static_cast<const viewDef_s *>(&v);
	     },
	     nullptr, CCPS_ROOT_CINEMATIC, true, CCPF_CINEMATIC_CLOCK, 0},
	    {"a root view's pass range outside the frame",
	     [](CinePostDomainTest &t) {
		     const viewDef_s &v = t.RootView({t.Surface(&t.cinematic)});
		     // The capture is sound; the scene's pass count is raised to 300 afterwards, and the
		     // failure's detail repeats that number.
		     t.Capture({&v});
		     return &v;
	     },
	     [](scenePacket_s &scene) { scene.passCount = 300; }, CCPS_ROOT_CINEMATIC, true, CCPF_INVALID_SCENE_RANGE, 300},
	    {"a root view without a GUI pass",
	     [](CinePostDomainTest &t) {
		     const viewDef_s &v = t.RootView({t.Surface(&t.cinematic)});
		     // With no passes left in the scene there is no GUI pass to name, hence the detail of
		     // -1.
		     t.Capture({&v});
		     return &v;
	     },
	     [](scenePacket_s &scene) { scene.passCount = 0; }, CCPS_ROOT_CINEMATIC, true, CCPF_INVALID_PASS_RANGE, -1},
	    {"a GUI pass whose draws lie outside the scene's",
	     [](CinePostDomainTest &t) {
		     const viewDef_s &v = t.RootView({t.Surface(&t.cinematic)});
		     // Here the pass can still be found, but an empty draw range in the scene cannot
		     // contain the pass's own draws. The detail is 0, not the -1 of a pass that was not
		     // found.
		     t.Capture({&v});
		     return &v;
	     },
	     [](scenePacket_s &scene) { scene.drawPacketCount = 0; }, CCPS_ROOT_CINEMATIC, true, CCPF_INVALID_PASS_RANGE,
	     0},
	    {"a surface the GUI pass has no packet for",
	     [](CinePostDomainTest &t) {
		     viewDef_s &v = t.RootView({t.Surface(&t.cinematic)});
		     t.Capture({&v});
		     // The list grows to two surfaces after the capture made one packet, so surface 0
		     // finds its draw and surface 1 does not. The detail is that index, 1.
		     t.Attach(v, {v.surfaces[0], t.Surface(&t.cinematic)});
		     return static_cast<const viewDef_s *>(&v);
	     },
	     nullptr, CCPS_ROOT_CINEMATIC, true, CCPF_SOURCE_PACKET_MISMATCH, 1},
	    {"GUI pass draws that no surface used",
	     [](CinePostDomainTest &t) {
		     viewDef_s &v = t.RootView({t.Surface(&t.cinematic), t.Surface(&t.plain)});
		     t.Capture({&v});
		     // The opposite mismatch: two draws were captured but the list now ends after one
		     // surface, so the second draw is left over. A pass must be used up exactly, not
		     // merely cover the surfaces.
		     v.surfaceCount = 1;
		     return static_cast<const viewDef_s *>(&v);
	     },
	     nullptr, CCPS_ROOT_CINEMATIC, true, CCPF_SOURCE_PACKET_MISMATCH, 1},
	    {"a 3D view whose post surfaces are the tail of its list is a ready post range",
	     [](CinePostDomainTest &t) {
		     // World at index 0 and post at 1 and 2 give a range that starts at 1 and holds two
		     // surfaces, ending exactly at the list's length of 3.
		     const viewDef_s &v =
		         t.WorldView({t.WorldSurface(&t.world), t.WorldSurface(&t.post), t.WorldSurface(&t.post)});
		     t.Capture({&v});
		     return &v;
	     },
	     nullptr, CCPS_AUTHORED_POST, true, CCPF_NONE, 0},
	    {"a 3D view without a post surface gets no record",
	     [](CinePostDomainTest &t) {
		     const viewDef_s &v = t.WorldView({t.WorldSurface(&t.world)});
		     t.Capture({&v});
		     return &v;
	     },
	     nullptr, CCPS_AUTHORED_POST, false, CCPF_NONE, 0},
	    {"post surfaces that are not the tail of the list",
	     [](CinePostDomainTest &t) {
		     // The range opens at index 1, and the world surface at index 2 breaks it. Post
		     // surfaces have to run unbroken to the end of the list.
		     const viewDef_s &v =
		         t.WorldView({t.WorldSurface(&t.world), t.WorldSurface(&t.post), t.WorldSurface(&t.world)});
		     t.Capture({&v});
		     return &v;
	     },
	     nullptr, CCPS_AUTHORED_POST, true, CCPF_INVALID_SOURCE_SURFACE, 2},
	    {"a null surface inside the post range",
	     [](CinePostDomainTest &t) {
		     // The null entry comes after the range has opened at index 0, so it is reported as a
		     // bad surface at index 1 and not skipped.
		     const viewDef_s &v = t.WorldView({t.WorldSurface(&t.post), nullptr});
		     t.Capture({&v});
		     return &v;
	     },
	     nullptr, CCPS_AUTHORED_POST, true, CCPF_INVALID_SOURCE_SURFACE, 1},
	    {"a post surface the authored-post pass has no packet for",
	     [](CinePostDomainTest &t) {
		     viewDef_s &v = t.WorldView({t.WorldSurface(&t.world), t.WorldSurface(&t.post)});
		     t.Capture({&v});
		     // The detail of 2 is the surface's index in the whole list, not its offset inside the
		     // post range, which would be 1.
		     t.Attach(v, {v.surfaces[0], v.surfaces[1], t.WorldSurface(&t.post)});
		     return static_cast<const viewDef_s *>(&v);
	     },
	     nullptr, CCPS_AUTHORED_POST, true, CCPF_SOURCE_PACKET_MISMATCH, 2},
	    {"a subview's post range without the subview domain's records",
	     [](CinePostDomainTest &t) {
		     // The gate makes subviews candidates at all. No subview records are prepared in this
		     // test, so the range has no transaction to join and fails with a detail of -1.
		     t.Set(r_rendererSharedSubview, "1");
		     viewDef_s &parent = t.WorldView({t.WorldSurface(&t.world)});
		     viewDef_s &v = t.WorldView({t.WorldSurface(&t.world), t.WorldSurface(&t.post)});
		     v.subview = true;
		     v.parentView = &parent;
		     v.subviewSource = parent.surfaces[0];
		     t.Capture({&v});
		     return static_cast<const viewDef_s *>(&v);
	     },
	     nullptr, CCPS_AUTHORED_POST, true, CCPF_MISSING_SPECIAL_VIEW, -1},
	    {"a subview is no post candidate while the subview gate is off",
	     [](CinePostDomainTest &t) {
		     viewDef_s &parent = t.WorldView({t.WorldSurface(&t.world)});
		     viewDef_s &v = t.WorldView({t.WorldSurface(&t.post)});
		     // The view is linked to its parent just as in the previous case; the gate alone
		     // decides between a failed record and no record.
		     v.subview = true;
		     v.parentView = &parent;
		     v.subviewSource = parent.surfaces[0];
		     t.Capture({&v});
		     return static_cast<const viewDef_s *>(&v);
	     },
	     nullptr, CCPS_AUTHORED_POST, false, CCPF_NONE, 0},
	};
	for (const CpCase &c : cases) {
		SCOPED_TRACE(c.what);
		const viewDef_s *view = c.build(*this);
		ASSERT_EQ(frame->NumScenes(), 1);
		// A copy is tampered with, so the frame's own scene, passes and packets stay as captured
		// and the domain sees a scene that disagrees with them.
		scenePacket_s scene = frame->Scene(0);
		if (c.tamper) {
			c.tamper(scene);
		}
		R_ClassicCinematicPostDomain_PrepareScenes(*frame, &scene, 1);
		const classicCinematicPostDomainStats_s &s = Stats();
		EXPECT_STREQ(s.status, "prepared");
		const classicCinematicPostDomainView_s *v = c.scope == CCPS_ROOT_CINEMATIC
		                                                ? R_ClassicCinematicPostDomain_FindRootCinematicView(view)
		                                                : R_ClassicCinematicPostDomain_FindAuthoredPostView(view);
		if (!c.record) {
			EXPECT_EQ(v, nullptr);
			EXPECT_EQ(s.views + s.readyViews + s.fallbackViews + CpFailureSum(s), 0); // counted nowhere
			EXPECT_EQ(s.frameHash, 0u);
			// The early exit passes over the clearing at the end of the loop, so overrides must be
			// dropped here too.
			cvars.clear();
			continue;
		}
		ASSERT_NE(v, nullptr);
		EXPECT_EQ(v->failure, c.failure) << ClassicCinematicPostDomainFailure_Name(v->failure);
		EXPECT_EQ(v->detail, c.detail);
		EXPECT_EQ(v->ready, c.failure == CCPF_NONE);
		EXPECT_EQ(s.views, 1);
		// A record is counted as ready or as a fallback, not as both and not as neither.
		EXPECT_EQ(s.readyViews + s.fallbackViews, 1);
		if (c.failure != CCPF_NONE) {
			EXPECT_EQ(s.failures[c.failure], 1);
			EXPECT_EQ(v->hash, 0u);
		} else {
			EXPECT_EQ(v->hash, R_ClassicCinematicPostDomain_HashView(*v));
			// The frame hash is the XOR of the record hashes, so with a single record the two are
			// equal.
			EXPECT_EQ(s.frameHash, v->hash);
			const scenePacketPass_s &pass = frame->Pass(v->pass);
			EXPECT_EQ(pass.category, c.scope == CCPS_ROOT_CINEMATIC ? RPC_GUI : RPC_AUTHORED_POST);
			EXPECT_EQ(v->passDraws, pass.drawPacketCount);
			// Holds for both scopes: a root record spans the view's list to its end, and a post
			// range is the tail of that list.
			EXPECT_EQ(v->firstSurface + v->surfaceCount, view->surfaceCount);
		}
		cvars.clear();
	}
}

TEST_F(CinePostDomainTest, ARootViewCarriesItsClockAndStageCountsAndAPostRangeItsTail) {
	CaptureRootAndPost();
	const classicCinematicPostDomainView_s *root = R_ClassicCinematicPostDomain_FindRootCinematicView(rootView);
	const classicCinematicPostDomainView_s *range = R_ClassicCinematicPostDomain_FindAuthoredPostView(postView);
	ASSERT_NE(root, nullptr);
	ASSERT_NE(range, nullptr);
	// Lookups are by view and scope together, so a root record does not answer for the post scope.
	EXPECT_EQ(R_ClassicCinematicPostDomain_FindAuthoredPostView(rootView), nullptr);
	EXPECT_EQ(root->cinematicClockMs, 2750);
	EXPECT_EQ(root->cinematicStages, 1);
	EXPECT_EQ(root->surfaceCount, 2);
	EXPECT_EQ(root->passDraws, 2);
	EXPECT_EQ(range->sceneIndex, 1);
	EXPECT_EQ(range->firstSurface, 1);
	EXPECT_EQ(range->surfaceCount, 1);
	EXPECT_FALSE(range->nested);
	// -1 stands for no nest, since 0 is a valid record index.
	EXPECT_EQ(range->nestedRootIndex, -1);
	const classicCinematicPostDomainStats_s &s = Stats();
	EXPECT_EQ(s.scenes, 2);
	EXPECT_EQ(s.rootViews, 1);
	EXPECT_EQ(s.postViews, 1);
	EXPECT_EQ(s.cinematicStages, 1);
	EXPECT_EQ(s.frameHash, root->hash ^ range->hash);

	// The stage counts see the current-render and current-depth images by name, case aside, and a
	// material that reads the current render in every stage.
	kaImage currentRender("_CurrentRenderCopy"), currentDepth("_currentDepth");
	// This material is local to the test, so the fixture's TearDown does not free it and the test
	// does so at the end.
	kaMaterial captures;
	MaterialBuilder(captures).AddStage(&currentRender);
	MaterialBuilder(captures).AddStage(&currentDepth);
	classicCinematicPostDomainStageCounts_s counts;
	ASSERT_TRUE(R_ClassicCinematicPostDomain_StageCounts(Surface(&captures), counts));
	EXPECT_EQ(counts.currentRender, 1);
	EXPECT_EQ(counts.currentDepth, 1);
	MaterialBuilder(captures).Flags(MTL_NEEDS_CURRENT_RENDER);
	ASSERT_TRUE(R_ClassicCinematicPostDomain_StageCounts(Surface(&captures), counts));
	// The flag counts both stages as reading the current render, including the one whose image is
	// the depth image.
	EXPECT_EQ(counts.currentRender, 2);
	// A material that claims stages it does not have is unreadable.
	kaMaterial hollow;
	hollow.stageCount = 2;
	EXPECT_FALSE(R_ClassicCinematicPostDomain_StageCounts(Surface(&hollow), counts));
	// The false claim is withdrawn before the material goes out of scope, so nothing that reads
	// the count later looks for stages that do not exist.
	hollow.stageCount = 0;
	EXPECT_FALSE(R_ClassicCinematicPostDomain_StageCounts(nullptr, counts));
	captures.FreeData();
}

// The record hash as domain_hash.py's byte form computes it from the fields in their sealed order.
std::string CpHashCase(const classicCinematicPostDomainView_s &v) {
	// The text starts with the hash kind, followed by one typed value per field. A nested post
	// range in scene 1 with root index 3 and depth 2 contributes "i32:1 i32:3 i32:2 bool:1" after
	// its scope. Failure, detail and back end states are left out, so changes to ownership do not
	// alter a record's hash.
	std::string c = "fnv";
	for (int32_t value : {int32_t(v.scope), v.sceneIndex, v.nestedRootIndex, v.nestedDepth}) {
		c += " i32:" + std::to_string(value);
	}
	c += std::string(" bool:") + (v.nested ? "1" : "0");
	for (int32_t value : {v.pass, v.firstSurface, v.surfaceCount, v.passDraws, v.cinematicStages, v.currentRenderStages,
	                      v.currentDepthStages, v.cinematicClockMs}) {
		c += " i32:" + std::to_string(value);
	}
	return c;
}

// Writes one case per line, runs the reference script over the file and returns one answer per
// line in the same order. It returns a value, so it can use only non-fatal expectations; the
// caller must compare the number of answers before indexing them.
std::vector<std::string> CpRunHashOracle(const std::vector<std::string> &cases) {
	ScopedTempDir dir("cinepost-hash");
	const std::string in = dir.Path() + "/cases.txt";
	const std::string out = dir.Path() + "/answers.txt";
	{
		// The inner block closes the stream, which flushes the cases to disk before the script
		// opens the file.
		std::ofstream f(in);
		for (const std::string &c : cases) {
			f << c << "\n";
		}
	}
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/domain_hash.py";
	EXPECT_EQ(RunPythonFile(script, {"cases", in, out}).status, 0);
	std::vector<std::string> answers;
	std::ifstream f(out);
	for (std::string line; std::getline(f, line);) {
		answers.push_back(line);
	}
	return answers;
}

TEST_F(CinePostDomainTest, RecordHashesEqualTheReference) {
	CaptureRootAndPost();
	classicCinematicPostDomainView_s nested = *R_ClassicCinematicPostDomain_FindAuthoredPostView(postView);
	// The third record is an edited copy that covers values the captured ones lack: a true flag, a
	// nonzero nest and a negative clock, which shows how signed values are fed to the hash.
	nested.nested = true;
	nested.nestedRootIndex = 3;
	nested.nestedDepth = 2;
	nested.cinematicClockMs = -7;
	const std::vector<classicCinematicPostDomainView_s> records = {
	    *R_ClassicCinematicPostDomain_FindRootCinematicView(rootView),
	    *R_ClassicCinematicPostDomain_FindAuthoredPostView(postView), nested};
	std::vector<std::string> cases;
	for (const classicCinematicPostDomainView_s &v : records) {
		cases.push_back(CpHashCase(v));
	}
	const std::vector<std::string> answers = CpRunHashOracle(cases);
	ASSERT_EQ(answers.size(), records.size());
	for (size_t i = 0; i < records.size(); i++) {
		char hex[24];
		// Sixteen zero-padded lowercase digits are compared as text, so a hash with leading zeros
		// still matches the script's answer.
		std::snprintf(hex, sizeof(hex), "%016llx",
		              static_cast<unsigned long long>(R_ClassicCinematicPostDomain_HashView(records[i])));
		EXPECT_EQ(answers[i], hex) << cases[i];
	}
	// Only the first two records have their stored hash checked. The edited copy still carries the
	// hash of the range it was copied from.
	EXPECT_EQ(records[0].hash, R_ClassicCinematicPostDomain_HashView(records[0]));
	EXPECT_EQ(records[1].hash, R_ClassicCinematicPostDomain_HashView(records[1]));
}

TEST_F(CinePostDomainTest, ThePacketFrameMustBeCapturedOrDerivedAndWhole) {
	const viewDef_s &v = RootView({Surface(&cinematic)});
	Capture({&v});
	// The overflow is set on a frame that is otherwise complete, so it alone causes the refusal.
	// The statistics still say prepared, and they carry the overflow on.
	frame->SetOverflow(SPO_DRAWS);
	R_ClassicCinematicPostDomain_PrepareFrame(*frame);
	EXPECT_STREQ(Stats().status, "packet frame unavailable");
	EXPECT_TRUE(Stats().head.prepared && Stats().head.overflow);
	EXPECT_EQ(Stats().views, 0);

	frame->Clear();
	ASSERT_TRUE(frame->AddScene(&v, false));
	R_ScenePackets_AddDrawView(*frame, &v);
	R_ClassicCinematicPostDomain_PrepareFrame(*frame); // neither captured nor derived
	EXPECT_STREQ(Stats().status, "packet frame unavailable");
	// Clearing the frame removed the overflow, so this refusal comes from the absent mark alone.
	EXPECT_FALSE(Stats().head.valid || Stats().head.overflow);
	EXPECT_EQ(R_ClassicCinematicPostDomain_FindRootCinematicView(&v), nullptr);

	R_ClassicCinematicPostDomain_ResetFrame();
	EXPECT_STREQ(Stats().status, "reset");
	EXPECT_FALSE(Stats().head.prepared);
}

TEST_F(CinePostDomainTest, TheSixtyFifthViewStopsTheScanWithStatusOverflow) {
	const viewDef_s &first = RootView({Surface(&cinematic)});
	Capture({&first});
	// 65 scenes of distinct view definitions over the one captured scene's passes and packets.
	std::vector<scenePacket_s> scenes(65, frame->Scene(0));
	for (size_t i = 1; i < scenes.size(); i++) {
		// Each copy has its own address but shares the first view's surface list, so it matches
		// the same captured draws and becomes ready. Scene 0 keeps the original view, which is why
		// the loop starts at 1.
		viewDef_s &v = views.emplace_back(first);
		scenes[i].view = &v;
	}
	R_ClassicCinematicPostDomain_PrepareScenes(*frame, scenes.data(), int(scenes.size()));
	const classicCinematicPostDomainStats_s &s = Stats();
	EXPECT_STREQ(s.status, "overflow");
	EXPECT_TRUE(s.head.overflow);
	EXPECT_EQ(s.views, 64);
	EXPECT_EQ(s.readyViews, 64);
	// The view that found the pool full has no record, so its failure shows only in this counter;
	// the 64 records before it remain ready.
	EXPECT_EQ(s.failures[CCPF_VIEW_POOL_OVERFLOW], 1);
	EXPECT_EQ(R_ClassicCinematicPostDomain_FindRootCinematicView(scenes[64].view), nullptr);
	ASSERT_NE(R_ClassicCinematicPostDomain_FindRootCinematicView(scenes[63].view), nullptr);
	// An overflowed frame is given to no back end.
	EXPECT_FALSE(R_ClassicCinematicPostDomain_ReadyForBackend(&first, CCPS_ROOT_CINEMATIC, CLASSIC_DOMAIN_GL));
	EXPECT_FALSE(R_ClassicCinematicPostDomain_RecordOwned(&first, CCPS_ROOT_CINEMATIC, CLASSIC_DOMAIN_GL, 1));

	// Two scenes of one view definition give one record.
	scenes[1].view = &first;
	// Preparing again starts from an empty pool: the earlier overflow is gone and the repeated
	// view is counted once.
	R_ClassicCinematicPostDomain_PrepareScenes(*frame, scenes.data(), 2);
	EXPECT_EQ(Stats().views, 1);
	EXPECT_STREQ(Stats().status, "prepared");
}

/*
	Readiness and ownership
*/

TEST_F(CinePostDomainTest, FaultInjectionFourMakesEveryReadinessFalseAndLeavesTheStatistics) {
	CaptureRootAndPost();
	const std::pair<const viewDef_s *, classicCinematicPostDomainScope_t> records[] = {
	    {rootView, CCPS_ROOT_CINEMATIC}, {postView, CCPS_AUTHORED_POST}};
	for (const char *inject : {"0", "4", "7", "3"}) {
		Set(r_rendererSharedFaultInject, inject);
		// The value is a bit mask. 7 is 4 + 2 + 1 and contains the tested bit, so readiness is
		// refused; 3 is 2 + 1 and does not, so it is granted.
		const bool expected = (std::atoi(inject) & 4) == 0;
		for (const auto &[view, scope] : records) {
			for (classicDomainBackend_t backend : {CLASSIC_DOMAIN_GL, CLASSIC_DOMAIN_VULKAN}) {
				EXPECT_EQ(R_ClassicCinematicPostDomain_ReadyForBackend(view, scope, backend), expected) << inject;
			}
		}
		cvars.clear();
	}
	EXPECT_FALSE(R_ClassicCinematicPostDomain_ReadyForBackend(rootView, CCPS_AUTHORED_POST, CLASSIC_DOMAIN_GL));
	// There are two back ends, 0 and 1, so 2 must be turned down and not used as an array index.
	EXPECT_FALSE(R_ClassicCinematicPostDomain_ReadyForBackend(rootView, CCPS_ROOT_CINEMATIC, classicDomainBackend_t(2)));

	Common().Clear();
	R_ClassicCinematicPostDomain_PrintGfxInfo();
	// Both records are still printed as ready after the injected refusals, because the injection
	// affects the answer to the query and not the records. The hash value is left out of the
	// comparison.
	EXPECT_NE(Common().Output().find("Renderer shared cinematic/post: requested=0 prepared=1 valid=1 overflow=0 scenes=2 "
	                                 "views=2(root=1 post=1 nested=0/0 nestedCinematic=0) ready=2 fallback=0 "
	                                 "cinematicStages=1 currentRender=0 currentDepth=0 hash="),
	          std::string::npos)
	    << Common().Output();
	EXPECT_NE(Common().Output().find(" status=prepared GL=0/0/0/0 VK=0/0/0/0\n"), std::string::npos);
}

TEST_F(CinePostDomainTest, APlainRecordIsOwnedAtOnceAndAFallbackAfterwardsIsADuplicate) {
	CaptureRootAndPost();
	const classicCinematicPostDomainView_s *v = R_ClassicCinematicPostDomain_FindRootCinematicView(rootView);
	ASSERT_NE(v, nullptr);
	// The last argument is the number of surfaces drawn and must equal the record's two. A wrong
	// count is refused and leaves the state pending, so a correct claim can still follow.
	EXPECT_FALSE(R_ClassicCinematicPostDomain_RecordOwned(rootView, CCPS_ROOT_CINEMATIC, CLASSIC_DOMAIN_GL, 1));
	EXPECT_EQ(v->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_PENDING);
	EXPECT_TRUE(R_ClassicCinematicPostDomain_RecordOwned(rootView, CCPS_ROOT_CINEMATIC, CLASSIC_DOMAIN_GL, 2));
	EXPECT_EQ(v->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	// Ownership of a plain record is final: a fallback reported afterwards leaves the state alone.
	// Together with the refused claim above it accounts for one rejection and one duplicate.
	R_ClassicCinematicPostDomain_RecordBackendFallback(rootView, CCPS_ROOT_CINEMATIC, CLASSIC_DOMAIN_GL,
	                                                   CCPF_BACKEND_REJECTED, 1);
	EXPECT_EQ(v->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	const classicCinematicPostDomainBackendStats_s &gl = Stats().backend[CLASSIC_DOMAIN_GL];
	EXPECT_EQ(gl.ownedViews, 1);
	EXPECT_EQ(gl.ownedSurfaces, 2);
	EXPECT_EQ(gl.rejected, 1);
	EXPECT_EQ(gl.duplicate, 1);
	// A view with no record and an invalid back end change nothing.
	EXPECT_FALSE(R_ClassicCinematicPostDomain_RecordOwned(postView, CCPS_ROOT_CINEMATIC, CLASSIC_DOMAIN_VULKAN, 1));
	R_ClassicCinematicPostDomain_RecordBackendFallback(rootView, CCPS_ROOT_CINEMATIC, classicDomainBackend_t(5), 1, 1);
	EXPECT_EQ(Stats().backend[CLASSIC_DOMAIN_VULKAN].fallbackViews, 0);

	// The self-test works on the domain's own state, so the record pointer taken earlier must not
	// be read after this call.
	EXPECT_TRUE(RendererClassicCinematicPostDomain_RunSelfTest());
	EXPECT_STREQ(Stats().status, "reset"); // the self-test discards the frame's records
	EXPECT_EQ(R_ClassicCinematicPostDomain_FindRootCinematicView(rootView), nullptr);
}

/*
	Nested post ranges over the real subview domain's hand-built records: a direct mirror (record 1,
	the nest's root) seen from the world, and inside it a second mirror (record 0, depth 1) whose
	3D view ends with a post range.
*/

class CinePostNestedTest : public CinePostDomainTest {
public:
	void SetUp() override {
		// The base fixture runs first because the views below use its materials and spaces, and
		// because it resets the domain.
		CinePostDomainTest::SetUp();
		Set(r_rendererSharedSubview, "1");
		Set(r_rendererSharedCinematicPost, "1");
		viewDef_s &parent = WorldView({WorldSurface(&world)});
		viewDef_s &rootSubview = WorldView({WorldSurface(&world)});
		rootSubview.subview = true;
		rootSubview.mirrored = true;
		rootSubview.parentView = &parent;
		rootSubview.subviewSource = parent.surfaces[0];
		viewDef_s &nested = WorldView({WorldSurface(&world), WorldSurface(&post)});
		nested.subview = true;
		// The chain runs from the world view to the root subview to this view. Each subview's
		// source is a surface from its parent's list, which ties the two together.
		nested.parentView = &rootSubview;
		nested.subviewSource = rootSubview.surfaces[0];
		root = &rootSubview;
		view = &nested;
		R_ClassicSubviewDomain_BeginHandBuiltFrame();
		// The inner view is added before the view that contains it, so the child is record 0 and
		// its root record 1. Expectations on root indexes depend on this order.
		child = R_ClassicSubviewDomain_AddReadyRecord(view, 0, 1, CSVK_DIRECT_MIRROR);
		rootRecord = R_ClassicSubviewDomain_AddReadyRecord(root, 1, 2, CSVK_DIRECT_MIRROR);
		R_ClassicSubviewDomain_SealHandBuiltFrame();
		ASSERT_TRUE(child != nullptr && rootRecord != nullptr && child->ready && rootRecord->ready);
		ASSERT_EQ(child->root, 1);
		// Only the nested view is captured. Its root is known to the domain through the sealed
		// subview records, which therefore have to exist before the preparation.
		Capture({view});
		R_ClassicCinematicPostDomain_PrepareFrame(*frame);
		record = R_ClassicCinematicPostDomain_FindAuthoredPostView(view);
		ASSERT_NE(record, nullptr);
		// A fatal failure in SetUp makes the test framework skip the test body, so the tests can
		// use these pointers without checking them again.
		ASSERT_TRUE(record->ready) << ClassicCinematicPostDomainFailure_Name(record->failure);
	}
	void TearDown() override {
		// The subview records are dropped while the views they point to and the gates are still in
		// place; the base fixture then undoes the rest.
		R_ClassicSubviewDomain_ResetFrame();
		CinePostDomainTest::TearDown();
	}
	const viewDef_s *root = nullptr;
	const viewDef_s *view = nullptr;
	const classicSubviewDomainView_s *child = nullptr;
	const classicSubviewDomainView_s *rootRecord = nullptr;
	// Points into the domain's own storage, so it is good only until the next preparation or
	// reset. A test that prepares again has to look the record up anew.
	const classicCinematicPostDomainView_s *record = nullptr;
};

TEST_F(CinePostNestedTest, ANestedRangeIsClaimedPendingAndOwnedOnlyWhenItsTreePublishes) {
	EXPECT_TRUE(record->nested);
	EXPECT_EQ(record->nestedRoot, root);
	// The nest's root is held both as a view and as an index into the subview records.
	EXPECT_EQ(record->nestedRootIndex, 1);
	EXPECT_EQ(record->nestedDepth, 1);
	EXPECT_EQ(Stats().nestedViews, 1);
	EXPECT_EQ(Stats().nestedRoots, 1);
	EXPECT_EQ(Stats().nestedCinematic, 1);

	const classicDomainBackend_t gl = CLASSIC_DOMAIN_GL;
	EXPECT_TRUE(R_ClassicCinematicPostDomain_ReadyForBackend(view, CCPS_AUTHORED_POST, gl));
	EXPECT_TRUE(R_ClassicSubviewDomain_ReadyForBackend(child, gl)); // the range's transaction may go ahead
	EXPECT_FALSE(R_ClassicCinematicPostDomain_SubviewTransactionCompleted(root, gl)); // not claimed yet

	// A nested claim is accepted but only noted: the state stays pending and no owned view is
	// counted, because the enclosing subview may still fail.
	EXPECT_TRUE(R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_AUTHORED_POST, gl, 1));
	EXPECT_EQ(record->state[gl], CLASSIC_DOMAIN_PENDING);
	EXPECT_EQ(Stats().backend[gl].ownedViews, 0);
	// Repeating the claim also answers true, but the repeat is counted and the state does not
	// advance.
	EXPECT_TRUE(R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_AUTHORED_POST, gl, 1)); // a duplicate
	EXPECT_EQ(Stats().backend[gl].duplicate, 1);
	// Claiming the inner subview is not enough either, as the nest is decided at its root.
	EXPECT_TRUE(R_ClassicSubviewDomain_RecordDirectOwned(view, gl));
	EXPECT_EQ(record->state[gl], CLASSIC_DOMAIN_PENDING);
	// The root's claim closes the nest and publishes the range with it.
	EXPECT_TRUE(R_ClassicSubviewDomain_RecordDirectOwned(root, gl));
	EXPECT_EQ(rootRecord->state[gl], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(child->state[gl], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(record->state[gl], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(Stats().backend[gl].ownedViews, 1);
	EXPECT_EQ(Stats().backend[gl].ownedSurfaces, 1);

	// Vulkan closes the nest without claiming the range: the whole nest falls back, the range with it.
	const classicDomainBackend_t vk = CLASSIC_DOMAIN_VULKAN;
	EXPECT_TRUE(R_ClassicSubviewDomain_RecordDirectOwned(view, vk));
	// The root's claim finds the range unclaimed and is refused. Each record keeps its own reason:
	// the root names the incomplete post range, and the range names the rejected transaction.
	EXPECT_FALSE(R_ClassicSubviewDomain_RecordDirectOwned(root, vk));
	EXPECT_EQ(rootRecord->state[vk], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(rootRecord->backendFailure[vk], CSVF_BACKEND_NESTED_CINEMATIC_POST_INCOMPLETE);
	EXPECT_EQ(child->state[vk], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(record->state[vk], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(record->backendFailure[vk], CCPF_SPECIAL_VIEW_TRANSACTION_REJECTED);
	EXPECT_FALSE(R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_AUTHORED_POST, vk, 1));
	EXPECT_EQ(Stats().backend[vk].fallbackViews, 1);
}

TEST_F(CinePostNestedTest, ANestedFallbackDeclinesItsSubviewTree) {
	const classicDomainBackend_t gl = CLASSIC_DOMAIN_GL;
	EXPECT_TRUE(R_ClassicCinematicPostDomain_RecordOwned(view, CCPS_AUTHORED_POST, gl, 1));
	EXPECT_TRUE(R_ClassicSubviewDomain_RecordDirectOwned(view, gl));
	// A claim that is still pending can be withdrawn, unlike the plain record that was owned at
	// once. The detail of 7 reaches both the range and the subview that holds it.
	R_ClassicCinematicPostDomain_RecordBackendFallback(view, CCPS_AUTHORED_POST, gl, CCPF_BACKEND_REJECTED, 7);
	EXPECT_EQ(record->state[gl], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(record->backendDetail[gl], 7);
	// The child was claimed but not published: the nest falls back whole, the root's index as the others' detail.
	EXPECT_EQ(child->state[gl], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(child->backendFailure[gl], CSVF_NESTED_CINEMATIC_POST_FALLBACK);
	EXPECT_EQ(child->backendDetail[gl], 7);
	EXPECT_EQ(rootRecord->state[gl], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(rootRecord->backendDetail[gl], 1);
	EXPECT_EQ(Stats().backend[gl].fallbackViews, 1);
	EXPECT_EQ(Stats().backend[gl].duplicate, 0); // the tree's fallback coming back is not counted again
	EXPECT_FALSE(R_ClassicSubviewDomain_RecordDirectOwned(root, gl));
	EXPECT_FALSE(R_ClassicCinematicPostDomain_ReadyForBackend(view, CCPS_AUTHORED_POST, gl));

	// The other back end is untouched, and its root going first makes the range unready.
	const classicDomainBackend_t vk = CLASSIC_DOMAIN_VULKAN;
	EXPECT_TRUE(R_ClassicCinematicPostDomain_ReadyForBackend(view, CCPS_AUTHORED_POST, vk));
	// Now the failure travels the other way, from the subview domain's root down to the range,
	// which takes over the detail of 9.
	R_ClassicSubviewDomain_RecordBackendFallback(root, vk, CSVF_BACKEND_REJECTED, 9);
	EXPECT_EQ(record->state[vk], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(record->backendDetail[vk], 9);
	EXPECT_FALSE(R_ClassicCinematicPostDomain_ReadyForBackend(view, CCPS_AUTHORED_POST, vk));
}

TEST_F(CinePostNestedTest, ARangeWhoseTreeIsNotReadyIsMissingItsSpecialView) {
	// Record 1 is the root, so the range's own subview is still marked ready. The range fails all
	// the same, because it needs the whole chain up to the root.
	R_ClassicSubviewDomain_MutableState().views[1].ready = false;
	R_ClassicCinematicPostDomain_PrepareFrame(*frame);
	const classicCinematicPostDomainView_s *v = R_ClassicCinematicPostDomain_FindAuthoredPostView(view);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->failure, CCPF_MISSING_SPECIAL_VIEW);
	// The detail is 1 here, unlike the -1 given when the subview domain has no records for the
	// view.
	EXPECT_EQ(v->detail, 1);
	EXPECT_EQ(Stats().nestedViews, 0);
	// The gate on and the frame reset: no subview transaction may go ahead.
	R_ClassicCinematicPostDomain_ResetFrame();
	EXPECT_FALSE(R_ClassicCinematicPostDomain_SubviewTransactionReady(view, CLASSIC_DOMAIN_GL));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
