// The GUI domain over packet frames written by the front end's real capture and the material
// resource table: root and in-world views, the surface classes and the checks that fail a view,
// the pools, ownership, the pass rules and the record hashes against domain_hash.py.

#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/ClassicReports.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicGuiDomainLocal.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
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
#include "support/DomainRecordDump.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds small packet frames from hand-made materials, surfaces and views, then checks what the
// GUI domain records for them. A fixture test sets the gate cvars, builds views, captures them
// into a frame together with the material table, and lets the domain prepare its records from that
// frame; gates matter at both capture and prepare time. A case may alter a view, packet or table
// record between those two steps to provoke a particular failure. Claims, lookups, the printed
// report and the hashes are then checked against the prepared records, which stay in shared domain
// state until the next prepare or reset.
classicGuiDomainState_s &GuiS() { return R_ClassicGuiDomain_MutableState(); }

// Sets a texture number and a resource identity by hand, so stages have an image to refer to
// without one being read from disk. Both values are plain nonzero numbers shared by every test
// image; only the names differ.
std::unique_ptr<kaImage> GuiLoadedImage(const char *name) {
	auto image = std::make_unique<kaImage>(name);
	image->texnum = 9;
	image->resourceIdentity = 1;
	return image;
}

// Register 0 reads 1 (a stage's default condition: active), register 1 reads 0 (inactive).
const float guiRegisters[8] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Public: the edge-case table's lambdas build their frames through it.
class GuiDomainTest : public LibTest {
public:
	// The cvars are registered before any test overrides one, and renderSystem points at tr before
	// the frame data and table are set up. Materials are given their sort and deform values here
	// too, ahead of any capture that reads them.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		// Sixteen images cover the 13 stages built below (5 + 1 + 2 + 1 + 3 + 1), so every stage
		// gets an image of its own and the modulo in Build doesn't wrap. More materials could make
		// two stages share one.
		for (int i = 0; i < 16; i++) {
			images.push_back(GuiLoadedImage(("guis/test/image" + std::to_string(i)).c_str()));
		}
		// Two drawn stages and three inactive ones: claims report 2 drawn and 3 no-op passes.
		Build(twoDrawThreeNoop, 2, 3);
		Build(plain, 1, 0);
		Build(other, 2, 0);
		Build(postProcess, 1, 0);
		// Only the sort value sets this material apart from plain; it has the same single active
		// stage.
		postProcess.sort = 100.0f;
		Build(threePasses, 3, 0);
		Build(deformed, 1, 0);
		deformed.deform = DFRM_SPRITE;
		renderBackendCaps_s caps{};
		caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
		R_ClassicGuiDomain_ResetFrame();
		// Gives 0, 1, 2, 3, 0, 1: six indexes that all stay inside the four vertices each test
		// surface has.
		for (int i = 0; i < 6; i++) {
			indexes[i] = i % 4;
		}
		// The def pointer is what the setup changes between the two spaces: worldSpace belongs to
		// an entity, while guiSpace is left as constructed.
		worldSpace.def = &entityDef;
	}
	// Undoes SetUp roughly backwards. Cvar overrides go first, then the domain's records and the
	// material table, and only then the material data they were built from. The saved renderSystem
	// is put back last, after the frame data has been shut down.
	void TearDown() override {
		cvars.clear();
		R_ClassicGuiDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		for (kaMaterial *m : {&twoDrawThreeNoop, &plain, &other, &postProcess, &threePasses, &deformed}) {
			m->FreeData();
		}
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
	}
	// Keeps the override alive in cvars rather than in the calling scope, so a lambda can set a
	// gate that still holds when its caller prepares the frame. Clearing the vector ends all
	// overrides at once.
	void Set(kaCVar &cvar, const char *value) { cvars.push_back(std::make_unique<ScopedCVar>(cvar, value)); }
	// Appends the active stages first and the inactive ones after them, so Build(m, 2, 3) gives
	// conditions on registers 0, 0, 1, 1, 1. The register count of 8 equals the length of
	// guiRegisters, which every test surface uses.
	void Build(kaMaterial &m, int active, int inactive) {
		m.registerCount = 8;
		m.coverage = COVERAGE_TRANSLUCENT;
		for (int i = 0; i < active + inactive; i++) {
			shaderStage_t &stage = MaterialBuilder(m).AddStage(images[size_t(nextImage++ % 16)].get());
			stage.conditionRegister = i < active ? 0 : 1;
		}
	}
	// Makes a surface of one quad's size in the GUI space, with storage owned by the fixture. Each
	// call adds a new triangle record and a new surface, so a case can change one surface's index
	// count without touching the others, though they all share the vertex and index arrays.
	drawSurf_s *Surface(const kaMaterial *material, bool inWorldGui = false) {
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 4;
		t.verts = verts;
		t.numIndexes = 6;
		t.indexes = indexes;
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = &t;
		s.entity = &guiSpace;
		s.surfMaterial = material;
		s.registers = guiRegisters;
		s.surfFlags = inWorldGui ? drawSurf_s::DSF_IN_WORLD_GUI : 0;
		return &s;
	}
	// A world surface of the in-world view: an entity's space, no GUI flag.
	drawSurf_s *WorldSurface(const kaMaterial *material) {
		drawSurf_s *s = Surface(material);
		s->entity = &worldSpace;
		return s;
	}
	// Makes a view with viewID 0 and no world set, which the domain takes as a root view. The
	// rectangle is inclusive, 0 to 639 by 0 to 479, and the projection is the identity. The
	// returned reference stays good when more views are added, since a deque doesn't move its
	// elements on emplace_back.
	viewDef_s &RootView(std::vector<const drawSurf_s *> list) {
		viewDef_s &view = views.emplace_back();
		view.request.viewID = 0;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.projectionMat[0] = view.projectionMat[5] = view.projectionMat[10] = view.projectionMat[15] = 1.0f;
		Attach(view, std::move(list));
		return view;
	}
	// Starts from a root view and adds the nonzero view ID, a world and an entity list, so the two
	// kinds share their rectangles and projection.
	viewDef_s &WorldView(std::vector<const drawSurf_s *> list) {
		viewDef_s &view = RootView(std::move(list));
		view.request.viewID = 1;
		view.world = &worldStandIn;
		view.entities = &worldSpace;
		return view;
	}
	// The view only borrows the pointer array; the list itself lives in lists. Attaching a second
	// list to a view leaves the first one in place, so pointers taken from it remain readable.
	void Attach(viewDef_s &view, std::vector<const drawSurf_s *> list) {
		lists.push_back(std::move(list));
		view.surfaces = lists.back().data();
		view.surfaceCount = int(lists.back().size());
	}
	// The frame the front end captures for the views (a view twice makes two scenes of it), and the
	// material table built from it.
	void Capture(std::initializer_list<const viewDef_s *> list) {
		// The order matters: the frame is emptied, the deform records are started for it, the
		// scenes and their draw packets are added, and the material table is built last because it
		// is derived from the finished frame. Gates that decide what is captured must be set
		// before this call. A failed assertion here returns from Capture only, not from the test
		// that called it.
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		for (const viewDef_s *view : list) {
			ASSERT_TRUE(frame->AddScene(view, false));
			R_ScenePackets_AddDrawView(*frame, view);
		}
		R_MaterialResourceTable_PrepareFrame(*frame);
	}
	// Reads the gates as they are now, not as they were at capture, and may be run again on the
	// same frame. The result points into the domain's own state, so copy any value that must
	// outlive the next prepare.
	const classicGuiDomainView_s *Prepare(const viewDef_s &view) {
		R_ClassicGuiDomain_PrepareFrame(*frame);
		return R_ClassicGuiDomain_FindView(&view);
	}
	// A table record made writable, for the cases that spoil one after the table was built.
	static materialResourceTableRecord_s *MutableRecord(int index) {
		// The table hands out const records; casting that away lets a case damage one entry
		// between Capture and Prepare. The next PrepareFrame of the table builds new records, so
		// the damage doesn't reach later cases.
		return const_cast<materialResourceTableRecord_s *>(R_MaterialResourceTable_RecordForIndex(index));
	}

	ScopedConsoleSystems console;
	// Active overrides; emptied between table cases and first thing in TearDown.
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	kaRenderSystem *savedRenderSystem = nullptr;
	// Owns the images that the stages refer to by raw pointer. It is declared before the
	// materials, so it is destroyed after them.
	std::vector<std::unique_ptr<kaImage>> images;
	int nextImage = 0;
	kaMaterial twoDrawThreeNoop, plain, other, postProcess, threePasses, deformed;
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	// This container and the three below are deques because views, surfaces and lists point at
	// each other's elements, and growing a vector would move them.
	std::deque<srfTriangles_s> tris;
	std::deque<drawSurf_s> surfaces;
	std::deque<std::vector<const drawSurf_s *>> lists;
	std::deque<viewDef_s> views;
	viewEntity_s guiSpace, worldSpace;
	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
	kaRenderEntityLocal entityDef;
	glIndex_t indexes[6] = {};
	kaDrawVert verts[4] = {};
};

/*
	The edge cases, one table over frames the test builds
*/

TEST_F(GuiDomainTest, EdgeCasesOfRootAndInWorldViews) {
	// One row of the table. A build lambda sets its own gates and captures the frame, and the loop
	// below prepares it. A negative detail means the value is only known at run time and is left
	// to check, which may be null when the shared assertions say enough.
	struct GuiCase {
		const char *what;
		std::function<const viewDef_s *(GuiDomainTest &)> build; // captures the frame; answers the view
		int failure, detail;
		std::function<void(GuiDomainTest &, const viewDef_s &, const classicGuiDomainView_s &)> check;
	};
	const GuiCase cases[] = {
	    {"a root view's null surface is a no-op draw and the view is ready",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     const viewDef_s &v = t.RootView({nullptr, t.Surface(&t.plain)});
		     t.Capture({&v});
		     return &v;
	     },
	     CGDF_NONE, 0,
	     [](GuiDomainTest &, const viewDef_s &, const classicGuiDomainView_s &v) {
		     // The null entry keeps its place as draw 0 with no passes, yet gets a nonzero hash of
		     // its own; the real surface stays draw 1. Two draws therefore split into one no-op
		     // and one drawable, and index 2 is past the end.
		     EXPECT_EQ(v.drawCount, 2);
		     EXPECT_EQ(v.noop, 1);
		     EXPECT_EQ(v.drawable, 1);
		     const classicGuiDomainDraw_s *null = R_ClassicGuiDomain_ViewDraw(&v, 0);
		     ASSERT_NE(null, nullptr);
		     EXPECT_EQ(null->sourceClass, CGSS_NOOP_NULL_SURFACE);
		     EXPECT_EQ(null->passCount, 0);
		     EXPECT_NE(null->hash, 0u);
		     const classicGuiDomainDraw_s *drawn = R_ClassicGuiDomain_ViewDraw(&v, 1);
		     ASSERT_NE(drawn, nullptr);
		     EXPECT_EQ(drawn->sourceClass, CGSS_DRAWABLE);
		     EXPECT_EQ(drawn->surfaceIndex, 1);
		     EXPECT_EQ(drawn->passCount, 1);
		     EXPECT_EQ(R_ClassicGuiDomain_ViewDraw(&v, 2), nullptr);
		     EXPECT_EQ(R_ClassicGuiDomain_Stats()->status, std::string("ready"));
	     }},
	    {"a root surface with an empty index list is a no-op draw that keeps the packets in step",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     drawSurf_s *empty = t.Surface(&t.plain);
		     // Changed before the capture, so the front end sees an empty surface as well. It sits
		     // between two drawn ones to show that the surface after it is still matched with its
		     // own packet.
		     const_cast<srfTriangles_s *>(empty->triangles)->numIndexes = 0;
		     const viewDef_s &v = t.RootView({t.Surface(&t.plain), empty, t.Surface(&t.other)});
		     t.Capture({&v});
		     return &v;
	     },
	     CGDF_NONE, 0,
	     [](GuiDomainTest &, const viewDef_s &, const classicGuiDomainView_s &v) {
		     EXPECT_EQ(v.drawable, 2);
		     EXPECT_EQ(v.noop, 1);
		     const classicGuiDomainDraw_s *empty = R_ClassicGuiDomain_ViewDraw(&v, 1);
		     ASSERT_NE(empty, nullptr);
		     EXPECT_EQ(empty->sourceClass, CGSS_NOOP_EMPTY_GEOMETRY);
		     EXPECT_EQ(empty->passCount, 0);
		     // Material other has two active stages, so a pass count of 2 here proves the third
		     // surface was paired with its own material; a slip by one packet would have given the
		     // single pass of plain.
		     EXPECT_EQ(R_ClassicGuiDomain_ViewDraw(&v, 2)->passCount, 2);
	     }},
	    {"an in-world view skips null entries and surfaces without the GUI flag",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedInWorldGui, "1");
		     const viewDef_s &v = t.WorldView({t.WorldSurface(&t.plain), nullptr, t.Surface(&t.plain, true), nullptr,
		                                       t.Surface(&t.other, true)});
		     t.Capture({&v});
		     return &v;
	     },
	     CGDF_NONE, 0,
	     [](GuiDomainTest &t, const viewDef_s &view, const classicGuiDomainView_s &v) {
		     EXPECT_EQ(v.scope, CGDS_IN_WORLD);
		     // Of the five entries only those at 2 and 4 count: entry 0 is a world surface and
		     // entries 1 and 3 are null. Unlike in a root view, skipped entries leave no no-op
		     // draw behind, so the draws are numbered 0 and 1 while surfaceIndex keeps the
		     // position in the view's list. The passes are 1 from plain plus 2 from other, which
		     // makes 3.
		     EXPECT_EQ(v.surfaces, 2);
		     EXPECT_EQ(v.drawCount, 2);
		     EXPECT_EQ(v.drawable, 2);
		     EXPECT_EQ(v.counts.drawPasses, 3);
		     ASSERT_NE(R_ClassicGuiDomain_ViewDraw(&v, 1), nullptr);
		     EXPECT_EQ(R_ClassicGuiDomain_ViewDraw(&v, 0)->surfaceIndex, 2);
		     EXPECT_EQ(R_ClassicGuiDomain_ViewDraw(&v, 1)->surfaceIndex, 4);
		     // In-world draws use the world pass list.
		     EXPECT_GE(R_ClassicGuiDomain_ViewDraw(&v, 1)->worldPassFirst, 0);
		     EXPECT_EQ(R_ClassicGuiDomain_ViewDraw(&v, 1)->guiPassFirst, -1);
		     EXPECT_EQ(R_ClassicGuiDomain_FindRootView(&view), nullptr);
		     EXPECT_EQ(R_ClassicGuiDomain_FindInWorldView(&view), &v);
		     // Only GL owns it: Vulkan and a world surface are never the shared path's.
		     const drawSurf_s *gui = view.surfaces[2];
		     // Being a ready draw is not enough: until a backend has claimed the view with the
		     // right counts (here 3 drawn and 0 no-op), the classic path still has to draw it.
		     EXPECT_FALSE(R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&view, CLASSIC_DOMAIN_GL, gui));
		     ASSERT_TRUE(R_ClassicGuiDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 3, 0));
		     EXPECT_TRUE(R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&view, CLASSIC_DOMAIN_GL, gui));
		     EXPECT_TRUE(R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&view, CLASSIC_DOMAIN_GL, view.surfaces[4]));
		     // Asks for the first surface again after the later one, so the lookup must not depend
		     // on surfaces being queried in list order.
		     EXPECT_TRUE(R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&view, CLASSIC_DOMAIN_GL, gui));
		     EXPECT_FALSE(R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&view, CLASSIC_DOMAIN_VULKAN, gui));
		     EXPECT_FALSE(R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&view, CLASSIC_DOMAIN_GL, view.surfaces[0]));
		     // A GUI-flagged surface that is not one of the view's draws.
		     EXPECT_FALSE(R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&view, CLASSIC_DOMAIN_GL, t.Surface(&t.plain, true)));
	     }},
	    {"a material of sort 100 anywhere in a root view fails it",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     const viewDef_s &v = t.RootView({t.Surface(&t.plain), t.Surface(&t.postProcess), t.Surface(&t.plain)});
		     t.Capture({&v});
		     return &v;
	     },
	     CGDF_SOURCE_SURFACE_FALLBACK, CGSS_FALLBACK_POST_PROCESS,
	     [](GuiDomainTest &, const viewDef_s &, const classicGuiDomainView_s &v) {
		     // The failing surface is the middle one, so a draw has already been written when the
		     // view is given up. The pool counts go back to 0, but draws[1] still holds the class
		     // that caused the failure, which is why the state is read directly here.
		     EXPECT_EQ(v.where.failedSurface, 1);
		     // The draws it wrote are not in use; the failed record gives none out.
		     EXPECT_EQ(GuiS().numDraws, 0);
		     EXPECT_EQ(GuiS().numPasses, 0);
		     EXPECT_EQ(R_ClassicGuiDomain_ViewDraw(&v, 0), nullptr);
		     EXPECT_EQ(GuiS().draws[1].sourceClass, CGSS_FALLBACK_POST_PROCESS);
		     EXPECT_EQ(R_ClassicGuiDomain_Stats()->status, std::string("fallback"));
	     }},
	    {"a root view's GUI pass range other than its scene's draw range",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     const viewDef_s &v = t.RootView({t.Surface(&t.plain), t.Surface(&t.plain)});
		     t.Capture({&v});
		     // The view has two surfaces and so two GUI packets, but its scene now admits to one.
		     // Altering the captured scene leaves the pass range at its old length, and the two no
		     // longer agree.
		     const_cast<scenePacket_s &>(t.frame->Scene(0)).drawPacketCount = 1;
		     return &v;
	     },
	     CGDF_INVALID_DRAW_RANGE, 2, nullptr},
	    {"two scenes of one view give one record",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     const viewDef_s &v = t.RootView({t.Surface(&t.plain)});
		     // Both scenes point at the same view. Both are counted in the scene statistic, but
		     // only scene 0 gets a record, and looking up scene 1 finds nothing.
		     t.Capture({&v, &v});
		     return &v;
	     },
	     CGDF_NONE, 0,
	     [](GuiDomainTest &, const viewDef_s &, const classicGuiDomainView_s &v) {
		     EXPECT_EQ(R_ClassicGuiDomain_NumViews(), 1);
		     EXPECT_EQ(R_ClassicGuiDomain_Stats()->scenes, 2);
		     EXPECT_EQ(R_ClassicGuiDomain_Stats()->views, 1);
		     EXPECT_EQ(v.head.sceneIndex, 0);
		     EXPECT_EQ(R_ClassicGuiDomain_ViewForScenePacket(1), nullptr);
	     }},
	    {"a ready root view with 2 drawn and 3 no-op passes is owned on its exact counts",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     const viewDef_s &v = t.RootView({t.Surface(&t.twoDrawThreeNoop)});
		     t.Capture({&v});
		     return &v;
	     },
	     CGDF_NONE, 0,
	     [](GuiDomainTest &, const viewDef_s &view, const classicGuiDomainView_s &v) {
		     EXPECT_EQ(v.counts.drawPasses, 2);
		     EXPECT_EQ(v.counts.noopPasses, 3);
		     EXPECT_EQ(v.counts.inactivePasses, 3);
		     EXPECT_EQ(v.counts.activePasses, 2);
		     // The material's 5 stages split into 2 drawn and 3 no-op passes, and a claim must
		     // name both numbers exactly. Repeating the right claim still answers true but is
		     // counted as a duplicate, leaving the owned totals as they were. The Vulkan claim of
		     // 1 and 3 is refused and marks that backend alone; GL keeps its ownership.
		     EXPECT_TRUE(R_ClassicGuiDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 2, 3));
		     EXPECT_TRUE(R_ClassicGuiDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 2, 3));
		     EXPECT_FALSE(R_ClassicGuiDomain_RecordOwned(&view, CLASSIC_DOMAIN_VULKAN, 1, 3));
		     const classicGuiDomainBackendCoverage_s *gl = R_ClassicGuiDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
		     const classicGuiDomainBackendCoverage_s *vk = R_ClassicGuiDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN);
		     EXPECT_EQ(gl->ownedViews, 1);
		     EXPECT_EQ(gl->duplicate, 1);
		     EXPECT_EQ(gl->ownedSurfaces, 1);
		     EXPECT_EQ(gl->ownedDrawPasses, 2);
		     EXPECT_EQ(gl->ownedNoopPasses, 3);
		     EXPECT_EQ(vk->mismatches, 1);
		     EXPECT_EQ(vk->fallbackViews, 1);
		     EXPECT_EQ(v.head.backendFailure[CLASSIC_DOMAIN_VULKAN], CGDF_BACKEND_COVERAGE_MISMATCH);
		     EXPECT_EQ(v.head.backendDetail[CLASSIC_DOMAIN_VULKAN], 1);
		     // Not a root GUI surface of an in-world record: never skipped by the classic path.
		     EXPECT_FALSE(R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&view, CLASSIC_DOMAIN_GL, view.surfaces[0]));
		     // A fallback of another reason after the mismatch only counts as a duplicate.
		     R_ClassicGuiDomain_RecordBackendFallback(&view, CLASSIC_DOMAIN_VULKAN, 0, 0);
		     EXPECT_EQ(vk->duplicate, 1);
		     EXPECT_EQ(v.head.backendFailure[CLASSIC_DOMAIN_VULKAN], CGDF_BACKEND_COVERAGE_MISMATCH);
		     // A report for a view without a record is counted and otherwise ignored.
		     viewDef_s stranger;
		     R_ClassicGuiDomain_RecordBackendFallback(&stranger, CLASSIC_DOMAIN_GL, 0, 0);
		     EXPECT_EQ(gl->untracked, 1);
	     }},
	    {"a texture reference whose table record is not loaded names its pass",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     const viewDef_s &v = t.RootView({t.Surface(&t.plain), t.Surface(&t.other)});
		     t.Capture({&v});
		     // Packet 1 belongs to the second surface, whose material has two stages, and binding
		     // 1 is the second of them. That is why surface 1, packet 1 and stage 1 are all
		     // expected in the failure record.
		     materialResourceTableRecord_s *r = MutableRecord(t.frame->DrawPacket(1).materialIndex);
		     r->bindings[1].loaded = false;
		     return &v;
	     },
	     CGDF_TEXTURE_RESOURCE_UNAVAILABLE, 1,
	     [](GuiDomainTest &, const viewDef_s &, const classicGuiDomainView_s &v) {
		     EXPECT_EQ(v.where.failedSurface, 1);
		     EXPECT_EQ(v.where.failedDrawPacket, 1);
		     EXPECT_EQ(v.where.failedStage, 1);
	     }},
	    {"a record of another generation than the view's first",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     const viewDef_s &v = t.RootView({t.Surface(&t.plain), t.Surface(&t.other)});
		     t.Capture({&v});
		     // The first surface's record sets the generation the view expects, and the second
		     // surface's record is now one ahead of it. The detail carries the generation that was
		     // found, which changes with each table build, hence the -1 in this row.
		     MutableRecord(t.frame->DrawPacket(1).materialIndex)->generation += 1;
		     return &v;
	     },
	     CGDF_STALE_MATERIAL_RECORD, -1,
	     [](GuiDomainTest &t, const viewDef_s &, const classicGuiDomainView_s &v) {
		     EXPECT_EQ(uint32_t(v.head.failureDetail), R_MaterialResourceTable_RecordForIndex(
		                                                    t.frame->DrawPacket(1).materialIndex)->generation);
		     EXPECT_EQ(v.where.failedSurface, 1);
	     }},
	    {"a root view is unsupported as a subview",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     viewDef_s &v = t.RootView({t.Surface(&t.plain)});
		     t.Capture({&v});
		     // Set after the capture, so the frame itself is that of an ordinary root view and
		     // only the domain's own look at the view can reject it.
		     v.subview = true;
		     return &v;
	     },
	     CGDF_UNSUPPORTED_VIEW, 0, nullptr},
	    {"an in-world view with r_skipAmbient is unsupported",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedInWorldGui, "1");
		     const viewDef_s &v = t.WorldView({t.Surface(&t.plain, true)});
		     t.Capture({&v});
		     // Turned on between capture and prepare, so the GUI pass is in the frame and the
		     // refusal comes from the domain.
		     t.Set(r_skipAmbient, "1");
		     return &v;
	     },
	     CGDF_UNSUPPORTED_VIEW, 0, nullptr},
	    {"an in-world GUI surface in an entity's space",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedInWorldGui, "1");
		     drawSurf_s *s = t.Surface(&t.plain, true);
		     // The surface carries the in-world GUI flag but sits in a space with an entity def.
		     // The flag alone makes it the domain's business, and the space then makes it a
		     // fallback instead of being passed over as a world surface would be.
		     s->entity = &t.worldSpace;
		     const viewDef_s &v = t.WorldView({s});
		     t.Capture({&v});
		     return &v;
	     },
	     CGDF_SOURCE_SURFACE_FALLBACK, CGSS_FALLBACK_MISSING_SPACE, nullptr},
	    {"a surface left without its packet",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     viewDef_s &v = t.RootView({t.Surface(&t.plain)});
		     t.Capture({&v});
		     // The frame holds one packet and the view now lists two surfaces. The first is kept
		     // so that its packet still matches and the failure falls on the one added.
		     t.Attach(v, {v.surfaces[0], t.Surface(&t.plain)});
		     return &v;
	     },
	     CGDF_INVALID_DRAW_PACKET, 1, nullptr},
	    {"a deforming material while deform records are off breaks the deform contract",
	     [](GuiDomainTest &t) {
		     t.Set(r_rendererSharedGui, "1");
		     // The plain surface comes first and is accepted; only the deforming one needs a
		     // deform record, so the failure names surface 1.
		     t.Set(r_rendererSharedDeform, "0");
		     const viewDef_s &v = t.RootView({t.Surface(&t.plain), t.Surface(&t.deformed)});
		     t.Capture({&v});
		     return &v;
	     },
	     CGDF_DEFORM_CONTRACT, 0,
	     [](GuiDomainTest &, const viewDef_s &, const classicGuiDomainView_s &v) {
		     EXPECT_EQ(v.where.failedSurface, 1);
	     }},
	};
	for (const GuiCase &c : cases) {
		SCOPED_TRACE(c.what);
		// Drops the gates and switches of the previous row, such as r_skipAmbient, which would
		// otherwise change the result of the next one.
		cvars.clear();
		const viewDef_s *view = c.build(*this);
		ASSERT_NE(view, nullptr);
		const classicGuiDomainView_s *v = Prepare(*view);
		ASSERT_NE(v, nullptr);
		EXPECT_EQ(v->head.failure, c.failure) << ClassicGuiDomainFailure_Name(v->head.failure);
		if (c.detail >= 0) {
			EXPECT_EQ(v->head.failureDetail, c.detail);
		}
		// Ready and a nonzero hash go together: a view that failed has neither.
		EXPECT_EQ(v->head.ready, c.failure == CGDF_NONE);
		EXPECT_EQ(v->head.hash != 0, c.failure == CGDF_NONE);
		if (c.failure != CGDF_NONE) {
			EXPECT_EQ(v->firstDraw, -1);
			EXPECT_EQ(v->drawCount, 0);
			// Several rows expect the same failure, for example CGDF_UNSUPPORTED_VIEW twice, and
			// each still sees a count of 1 because every prepare starts the statistics again.
			EXPECT_EQ(R_ClassicGuiDomain_Stats()->failures[c.failure], 1);
			// A claim of a failed view falls back with the view's reason.
			EXPECT_FALSE(R_ClassicGuiDomain_RecordOwned(view, CLASSIC_DOMAIN_GL, 0, 0));
			EXPECT_EQ(v->head.backendFailure[CLASSIC_DOMAIN_GL], CGDF_BACKEND_NOT_READY);
			EXPECT_EQ(v->head.backendDetail[CLASSIC_DOMAIN_GL], c.failure);
		}
		if (c.check) {
			c.check(*this, *view, *v);
		}
	}
}

// The full-screen view the GUI model emits: a ready record with one draw per merged surface.
TEST_F(GuiDomainTest, TheGuiModelsEmittedViewIsAReadyRecordOfItsSurfaces) {
	Set(r_rendererSharedGui, "1");
	Set(r_rendererMetrics, "2"); // the front end captures the packets
	// The emit path looks at glConfig and the shader time, so both are changed for its duration
	// only. They are put back before the first assertion, since a failing ASSERT leaves the test
	// at once and would carry them into the next.
	const glDeviceConfig_s savedConfig = glConfig;
	glConfig.isInitialized = true;
	// The stages' condition is register 0, the view's time.
	const float savedTime = tr.frameShaderTime;
	tr.frameShaderTime = 1.0f;
	R_ScenePackets_BeginFrame();
	kaGuiModel model;
	model.Clear();
	// The two neighbouring pictures share a material and merge into one surface; the third has
	// another material and starts a second. Three pictures thus give the two surfaces expected
	// below.
	model.DrawStretchPic(0, 0, 64, 64, 0, 0, 1, 1, &plain);
	model.DrawStretchPic(64, 0, 64, 64, 0, 0, 1, 1, &plain);
	model.DrawStretchPic(0, 64, 64, 64, 0, 0, 1, 1, &other);
	model.EmitFullScreen();
	glConfig = savedConfig;
	tr.frameShaderTime = savedTime;
	// This is the front end's own frame, not the fixture's, so Capture isn't used and the material
	// table has to be prepared by hand before the domain.
	kaScenePacketFrame &captured = R_ScenePackets_FrontEndFrame();
	ASSERT_EQ(captured.NumScenes(), 1);
	const viewDef_s *view = captured.Scene(0).view;
	ASSERT_NE(view, nullptr);
	ASSERT_EQ(view->surfaceCount, 2);
	R_MaterialResourceTable_PrepareFrame(captured);
	R_ClassicGuiDomain_PrepareFrame(captured);
	const classicGuiDomainView_s *v = R_ClassicGuiDomain_FindRootView(view);
	ASSERT_NE(v, nullptr);
	EXPECT_TRUE(v->head.ready) << ClassicGuiDomainFailure_Name(v->head.failure);
	EXPECT_EQ(v->surfaces, 2);
	EXPECT_EQ(v->drawCount, 2);
	EXPECT_EQ(v->drawable, 2);
	EXPECT_NE(v->head.hash, 0u);
	EXPECT_STREQ(R_ClassicGuiDomain_Stats()->status, "ready");
	// plain draws one pass, other two, for each of its draws.
	EXPECT_EQ(v->counts.drawPasses, 1 + 2);
	EXPECT_TRUE(R_ClassicGuiDomain_RecordOwned(view, CLASSIC_DOMAIN_GL, v->counts.drawPasses, v->counts.noopPasses));
}

// With neither gate on nothing is considered; a scene without a GUI pass is none of the domain's.
TEST_F(GuiDomainTest, OnlyGatedScenesWithAGuiPassAreConsidered) {
	const viewDef_s &root = RootView({Surface(&plain)});
	const viewDef_s &world = WorldView({Surface(&plain, true)});
	Set(r_rendererSharedInWorldGui, "1"); // so the world view's GUI pass is captured
	Capture({&root, &world});
	// The captured frame keeps both GUI passes; only the gates change from here on. The same frame
	// is prepared three times and gives 0, 1 and then 2 records.
	cvars.clear();
	R_ClassicGuiDomain_PrepareFrame(*frame);
	EXPECT_EQ(R_ClassicGuiDomain_NumViews(), 0);
	EXPECT_STREQ(R_ClassicGuiDomain_Stats()->status, "empty");
	Set(r_rendererSharedGui, "1");
	R_ClassicGuiDomain_PrepareFrame(*frame);
	EXPECT_EQ(R_ClassicGuiDomain_NumViews(), 1);
	EXPECT_EQ(R_ClassicGuiDomain_Stats()->rootViews, 1);
	EXPECT_EQ(R_ClassicGuiDomain_Stats()->inWorldViews, 0);
	Set(r_rendererSharedInWorldGui, "1");
	R_ClassicGuiDomain_PrepareFrame(*frame);
	EXPECT_EQ(R_ClassicGuiDomain_Stats()->inWorldViews, 1);
	EXPECT_EQ(R_ClassicGuiDomain_Stats()->readyViews, 2);
	EXPECT_TRUE(R_ClassicGuiDomain_Stats()->head.valid);
	// The world view's scene without its GUI pass: no record of it.
	cvars.clear();
	Set(r_rendererSharedGui, "1");
	// With the in-world gate off at capture, the scene is written without its GUI pass. Turning
	// the gate on afterwards admits the view's kind but can't bring the pass back.
	Capture({&world});
	Set(r_rendererSharedInWorldGui, "1");
	R_ClassicGuiDomain_PrepareFrame(*frame);
	EXPECT_EQ(R_ClassicGuiDomain_NumViews(), 0);
}

// A view whose passes pass the free pass pool fails with the pool's overflow and sets overflow; the
// draws it wrote are not counted and the next view starts where it started.
TEST_F(GuiDomainTest, AViewPastThePassPoolFailsAndLeavesThePoolToTheNext) {
	Set(r_rendererSharedGui, "1");
	std::vector<const drawSurf_s *> many;
	// Three passes for each of 2800 surfaces makes 8400, which must be more than
	// CLASSIC_GUI_MAX_PASSES. If that limit is raised past 8400, this count has to grow with it.
	for (int i = 0; i < 2800; i++) { // 8400 passes
		many.push_back(Surface(&threePasses));
	}
	const viewDef_s &big = RootView(many);
	const viewDef_s &small = RootView({Surface(&plain)});
	Capture({&big, &small});
	R_ClassicGuiDomain_PrepareFrame(*frame);
	const classicGuiDomainView_s *b = R_ClassicGuiDomain_FindView(&big);
	const classicGuiDomainView_s *s = R_ClassicGuiDomain_FindView(&small);
	ASSERT_NE(b, nullptr);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(b->head.failure, CGDF_EVALUATED_PASS_POOL_OVERFLOW);
	// Only whole surfaces fit, and surfaces count from 0, so the quotient is the index of the
	// first that doesn't. With a limit of 10, for instance, three surfaces would use 9 passes and
	// surface 3 would fail.
	EXPECT_EQ(b->where.failedSurface, CLASSIC_GUI_MAX_PASSES / 3);
	EXPECT_TRUE(s->head.ready);
	// Both firsts are 0 although the large view came earlier, and the frame's pass total is just
	// the small view's 1: nothing of the failed view stays reserved.
	EXPECT_EQ(s->firstDraw, 0);
	EXPECT_EQ(s->firstPass, 0);
	EXPECT_TRUE(R_ClassicGuiDomain_Stats()->head.overflow);
	EXPECT_FALSE(R_ClassicGuiDomain_Stats()->head.valid);
	EXPECT_STREQ(R_ClassicGuiDomain_Stats()->status, "mixed-view-fallback");
	EXPECT_EQ(R_ClassicGuiDomain_Stats()->passes, 1);
}

// CountDisposition: which disposition counts what, and which are refused.
TEST(GuiDomainPasses, DispositionsCountOnlyWithTheirActiveFlag) {
	struct DispositionCase {
		bool active;
		uint32_t disposition;
		bool valid;
		classicPassDomainCounts_s expected; // active, draw, inactive, activeNoop, noop
	};
	// Disposition 0 is a drawn pass and 1 an inactive one, each accepted only with the matching
	// flag; 2 to 4 are active passes that draw nothing. Everything from 5 up is refused, including
	// a value that would be negative if read as signed. A refused pair must leave the counts at
	// zero.
	const DispositionCase cases[] = {
	    {true, 0, true, {1, 1, 0, 0, 0}},  {false, 0, false, {}},          {false, 1, true, {0, 0, 1, 0, 1}},
	    {true, 1, false, {}},              {true, 2, true, {1, 0, 0, 1, 1}}, {true, 3, true, {1, 0, 0, 1, 1}},
	    {true, 4, true, {1, 0, 0, 1, 1}},  {false, 2, false, {}},          {true, 5, false, {}},
	    {false, 5, false, {}},             {true, 0x80000000u, false, {}},
	};
	for (const DispositionCase &c : cases) {
		SCOPED_TRACE(testing::Message() << c.active << "/" << c.disposition);
		classicPassDomainCounts_s counts = {};
		EXPECT_EQ(ClassicPassDomain_CountDisposition(c.active, c.disposition, counts), c.valid);
		EXPECT_EQ(std::memcmp(&counts, &c.expected, sizeof(counts)), 0);
	}
}

// The pass hash covers every field but the generation half of the texture reference.
TEST(GuiDomainPasses, ThePassHashLeavesOutOnlyTheTextureGeneration) {
	rendererEvaluatedMaterialPass_s pass = {};
	// The upper 32 bits hold the generation, here 3, and the lower 32 the index. Adding 1 << 32
	// below makes the generation 4 and leaves the index alone, while adding 1 touches only the
	// index.
	pass.binding = (uint64_t(3) << 32) | 0x00020001u;
	pass.enabled = true;
	pass.colour[0] = pass.colour[3] = 1.0f;
	const uint64_t h = ClassicPassDomain_HashPass(pass);
	EXPECT_NE(h, 0u);
	const rendererEvaluatedMaterialPass_s copy = pass;
	EXPECT_EQ(ClassicPassDomain_HashPass(copy), h);
	struct Change {
		const char *what;
		std::function<void(rendererEvaluatedMaterialPass_s &)> apply;
		bool changes;
	};
	const Change changes[] = {
	    {"a colour", [](rendererEvaluatedMaterialPass_s &p) { p.colour[1] = 0.5f; }, true},
	    {"the texture's generation", [](rendererEvaluatedMaterialPass_s &p) { p.binding += uint64_t(1) << 32; }, false},
	    {"the texture's index", [](rendererEvaluatedMaterialPass_s &p) { p.binding += 1; }, true},
	    {"the last field", [](rendererEvaluatedMaterialPass_s &p) { p.order = 1; }, true},
	    {"the disposition", [](rendererEvaluatedMaterialPass_s &p) { p.skipReason = 2; }, true},
	};
	for (const Change &c : changes) {
		SCOPED_TRACE(c.what);
		rendererEvaluatedMaterialPass_s changed = pass;
		c.apply(changed);
		EXPECT_EQ(ClassicPassDomain_HashPass(changed) != h, c.changes);
	}
}

// The same view in the next frame (a new material-table generation) seals to the same hash, and its
// passes' textures resolve only while their frame lasts.
TEST_F(GuiDomainTest, AViewHashesTheSameAcrossFramesAndItsTexturesResolveOnlyInTheirs) {
	Set(r_rendererSharedGui, "1");
	const viewDef_s &v = RootView({Surface(&twoDrawThreeNoop), Surface(&other)});
	Capture({&v});
	const classicGuiDomainView_s *first = Prepare(v);
	ASSERT_TRUE(first->head.ready);
	// Hash, generation and the texture reference are copied out as values, because the second
	// capture and prepare replace the table and the records these pointers lead to.
	const uint64_t hash = first->head.hash;
	const uint32_t generation = R_MaterialResourceTable_Generation();
	const classicGuiDomainDraw_s *draw = R_ClassicGuiDomain_ViewDraw(first, 1);
	ASSERT_NE(draw, nullptr);
	const materialResourceTextureBinding_s *texture = R_ClassicGuiDomain_DrawPassTexture(draw, 0);
	ASSERT_NE(texture, nullptr);
	EXPECT_EQ(texture->resourceHandle, R_ClassicGuiDomain_DrawPass(draw, 0)->binding);
	// Draw 1 uses other, which has two passes, so index 2 is just past the end and must not reach
	// into another draw's passes.
	EXPECT_EQ(R_ClassicGuiDomain_DrawPass(draw, 2), nullptr);
	const uint64_t oldReference = R_ClassicGuiDomain_DrawPass(draw, 0)->binding;

	Capture({&v});
	ASSERT_NE(R_MaterialResourceTable_Generation(), generation);
	// The rebuilt table refuses a reference of the previous generation, even though the same image
	// is bound again.
	EXPECT_EQ(R_MaterialResourceTable_ResolveTextureResource(oldReference), nullptr);
	const classicGuiDomainView_s *second = Prepare(v);
	ASSERT_TRUE(second->head.ready);
	// The references differ between the two frames but only in their generation half, which the
	// pass hash leaves out; without that, an unchanged view would hash differently in every frame.
	EXPECT_EQ(second->head.hash, hash);
	EXPECT_NE(R_ClassicGuiDomain_DrawPass(R_ClassicGuiDomain_ViewDraw(second, 1), 0)->binding, oldReference);
}

TEST_F(GuiDomainTest, TheSelfTestPassesAndLeavesAPreparedFrameAsItFoundIt) {
	Set(r_rendererSharedGui, "1");
	const viewDef_s &v = RootView({Surface(&plain), nullptr});
	Capture({&v});
	Prepare(v);
	// Copies, not pointers: the self-test works on the same shared state, and comparing the
	// records byte for byte shows that it put everything back.
	const classicGuiDomainView_s before = GuiS().views[0];
	const classicGuiDomainDraw_s draw = GuiS().draws[0];
	const classicGuiDomainStats_s stats = *R_ClassicGuiDomain_Stats();
	EXPECT_TRUE(RendererClassicGuiDomain_RunSelfTest());
	EXPECT_EQ(std::memcmp(&before, &GuiS().views[0], sizeof(before)), 0);
	EXPECT_EQ(std::memcmp(&draw, &GuiS().draws[0], sizeof(draw)), 0);
	EXPECT_EQ(std::memcmp(&stats, R_ClassicGuiDomain_Stats(), sizeof(stats)), 0);
	// The claim still succeeds after the self-test, so the restored records are usable and the
	// view hadn't been left claimed or failed. The null surface adds no pass, which leaves 1 drawn
	// and 0 no-op.
	EXPECT_TRUE(R_ClassicGuiDomain_RecordOwned(&v, CLASSIC_DOMAIN_GL, 1, 0));
}

TEST_F(GuiDomainTest, TheReportPrintsTheFrameAndEachView) {
	Set(r_rendererSharedGui, "1");
	const viewDef_s &ready = RootView({Surface(&plain)});
	const viewDef_s &failed = RootView({Surface(&postProcess)});
	Capture({&ready, &failed});
	R_ClassicGuiDomain_PrepareFrame(*frame);
	ASSERT_TRUE(R_ClassicGuiDomain_RecordOwned(&ready, CLASSIC_DOMAIN_GL, 1, 0));
	// Empties the captured console text so that the searches below see only this report.
	Common().Clear();
	R_ClassicDomains_PrintGfxInfo();
	const std::string out = Common().Output();
	// One of the two views fails, so the frame is prepared but not valid, and its surface and pass
	// totals come from the ready view alone. These strings pin the exact field order and spelling
	// of the report.
	EXPECT_NE(out.find("Renderer shared classic GUI: rootRequested=1 inWorldRequested=0 prepared=1 valid=0 "
	                   "views=2(root=2 world=0) ready=1 fallback=1 surfaces=1/2 noop=0 deform=0/0/0 passes=1 draw=1 "
	                   "inactive=0 activeNoop=0 hash="),
	          std::string::npos)
	    << out;
	EXPECT_NE(out.find(" status=mixed-view-fallback GL=1/0 VK=0/0\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Renderer shared classic GUI view[0]: scene=0 scope=root ready=1 failure=none detail=0 "
	                   "guiPass=none surface=-1 stage=-1 surfaces=1/1 passes=1 GL=1/none/0/1+0 VK=0/none/0/0+0\n"),
	          std::string::npos)
	    << out;
	// The 11 is the printed number of CGSS_FALLBACK_POST_PROCESS, so inserting a value before it
	// in that enum changes this line. The GL part is all zero because only the other view was
	// claimed.
	EXPECT_NE(out.find("Renderer shared classic GUI view[1]: scene=1 scope=root ready=0 failure=sourceSurfaceFallback "
	                   "detail=11 guiPass=none surface=0 stage=-1 surfaces=0/1 passes=0 GL=0/none/0/0+0"),
	          std::string::npos)
	    << out;
}

/*
	Record hashes against domain_hash.py
*/

std::string DumpGuiDraw(const classicGuiDomainDraw_s &draw) {
	// Turns a draw into JSON with its passes nested inside, in draw order. A no-op draw gives an
	// empty list. The field names and what is included have to agree with what the reference
	// script reads.
	std::vector<std::string> passes;
	for (int i = 0; i < draw.passCount; i++) {
		passes.push_back(DomainRecordDump_Pass(*R_ClassicGuiDomain_DrawPass(&draw, i)));
	}
	domainRecordDump d = DomainRecordDump_DrawFields(draw);
	d.Raw("passes", DomainRecordDump_List(passes));
	return d.Json();
}

// Nests the full dump of every draw, passes included, so the reference can work out a view's hash
// from this one line without seeing the others. A field added to the view's hash must be added
// here as well as in the script.
std::string DumpGuiView(const classicGuiDomainView_s &v) {
	std::vector<std::string> draws;
	for (int i = 0; i < v.drawCount; i++) {
		draws.push_back(DumpGuiDraw(*R_ClassicGuiDomain_ViewDraw(&v, i)));
	}
	domainRecordDump d;
	d.I("scope", v.scope).I("surfaces", v.surfaces).I("drawable", v.drawable).I("noop", v.noop);
	d.I("passCount", v.passCount).I("drawPasses", v.counts.drawPasses).I("noopPasses", v.counts.noopPasses);
	d.I("deformed", v.deformed).I("deformCompleted", v.deformCompleted).I("deformEmpty", v.deformEmpty);
	d.Is("viewport", v.viewport, 4).Is("scissor", v.scissor, 4).Fs("projection", v.projection, 16);
	d.Raw("draws", DomainRecordDump_List(draws));
	return d.Json();
}

// Every view, draw and pass of a frame of root and in-world views hashes as the reference computes
// from the dumped records.
TEST_F(GuiDomainTest, EveryRecordHashEqualsTheReference) {
	Set(r_rendererSharedGui, "1");
	Set(r_rendererSharedInWorldGui, "1");
	// The lists mix a drawn surface with inactive stages, a null one and several pass counts, and
	// the world view also has a surface that must be skipped, so no-op records are hashed along
	// with drawn ones.
	const viewDef_s &root = RootView({Surface(&twoDrawThreeNoop), nullptr, Surface(&other), Surface(&threePasses)});
	const viewDef_s &world = WorldView({WorldSurface(&plain), Surface(&other, true), Surface(&twoDrawThreeNoop, true)});
	Capture({&root, &world});
	R_ClassicGuiDomain_PrepareFrame(*frame);
	ASSERT_EQ(R_ClassicGuiDomain_Stats()->readyViews, 2);

	// The two lists grow together, one dumped record to one hash, so entry n of the reference's
	// answer belongs to line n. Pushing to one without the other would shift every later
	// comparison.
	std::vector<std::string> lines, expected;
	for (int i = 0; i < R_ClassicGuiDomain_NumViews(); i++) {
		const classicGuiDomainView_s &v = *R_ClassicGuiDomain_ViewByIndex(i);
		lines.push_back(DomainRecordDump_Line("guiView", DumpGuiView(v)));
		expected.push_back(DomainRecordDump_Hex(v.head.hash));
		for (int d = 0; d < v.drawCount; d++) {
			const classicGuiDomainDraw_s &draw = *R_ClassicGuiDomain_ViewDraw(&v, d);
			lines.push_back(DomainRecordDump_Line("guiDraw", DumpGuiDraw(draw)));
			expected.push_back(DomainRecordDump_Hex(draw.hash));
			for (int p = 0; p < draw.passCount; p++) {
				const rendererEvaluatedMaterialPass_s &pass = *R_ClassicGuiDomain_DrawPass(&draw, p);
				lines.push_back(DomainRecordDump_Line("guiPass", DomainRecordDump_Pass(pass)));
				expected.push_back(DomainRecordDump_Hex(ClassicPassDomain_HashPass(pass)));
			}
		}
	}
	// Guards against a comparison of nearly nothing: 2 views and 6 draws make 8 lines, and the 11
	// drawn passes bring at least 11 more.
	ASSERT_GT(lines.size(), 12u);

	EXPECT_EQ(DomainRecordDump_RunReference(lines, "gui-hash"), expected);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
