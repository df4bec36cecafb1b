// Scene packet frames: pools and overflow, sort keys, record de-duplication, the per-view capture,
// the legacy bridge, the front-end entries, the verbose log and the self-test.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/ConsoleSystems.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Owns every record one test's views point at.
struct SceneBuilder {
	// Runs before the deques are destroyed, so the materials still exist when FreeData is called
	// on them.
	~SceneBuilder() {
		for (kaMaterial &m : materials) {
			m.FreeData();
		}
	}
	// The records point at one another, so the containers must not move them. Appending to a deque
	// leaves its existing elements in place, where a growing vector would move them and break
	// pointers already handed out.
	std::deque<kaMaterial> materials;
	std::deque<srfTriangles_s> tris;
	std::deque<kaRenderEntityLocal> entities;
	std::deque<viewEntity_s> spaces;
	std::deque<drawSurf_s> surfaces;
	std::deque<viewLight_s> lights;
	std::deque<kaRenderLightLocal> lightDefs;
	std::deque<viewDef_s> views;
	// Holds the pointer arrays that the views refer to. A viewDef_s keeps a bare pointer and a
	// count, so the array has to live as long as the view.
	std::deque<std::vector<const drawSurf_s *>> lists;
	// Two triangles over the same three vertices, the second wound the other way. All records from
	// Tri() share these arrays, so a test that edits them changes every surface's geometry.
	glIndex_t indexes[6] = {0, 1, 2, 2, 1, 0};
	kaDrawVert verts[3] = {};

	// A drawable opaque material with one ambient stage.
	kaMaterial *Material(float sort = 1.0f, materialCoverage_t coverage = COVERAGE_OPAQUE) {
		kaMaterial &m = materials.emplace_back();
		MaterialBuilder(m).AddStage();
		m.coverage = coverage;
		m.SetSort(sort);
		return &m;
	}
	// A material lit by lights: one diffuse stage, no ambient stage.
	kaMaterial *LitMaterial() {
		kaMaterial &m = materials.emplace_back();
		MaterialBuilder(m).AddStage(nullptr, STAGE_DIFFUSE);
		m.coverage = COVERAGE_OPAQUE;
		return &m;
	}
	// Returns a new record on each call. The memset leaves the fields not filled in below null or
	// zero. Two calls give two distinct addresses, which matters to tests that count geometry
	// records, even though the contents are equal.
	srfTriangles_s *Tri() {
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 3;
		t.verts = verts;
		t.numIndexes = 6;
		t.indexes = indexes;
		return &t;
	}
	// Makes a new entity with each space, even for an index already used. A test that needs two
	// surfaces on one instance must therefore pass the same space to both.
	viewEntity_s *Space(int entityIndex = 0) {
		kaRenderEntityLocal &e = entities.emplace_back();
		e.index = entityIndex;
		for (float &parm : e.parms.materialParms) {
			parm = 1.0f; // what the game gives an entity without colour of its own
		}
		viewEntity_s &s = spaces.emplace_back();
		s.def = &e;
		return &s;
	}
	// Null triangles or a null space get a fresh one, so two surfaces made with the defaults share
	// neither. Tests of sharing pass them in explicitly.
	drawSurf_s *Surface(const kaMaterial *m, const srfTriangles_s *t = nullptr, viewEntity_s *space = nullptr) {
		drawSurf_s &s = surfaces.emplace_back();
		s.surfMaterial = m;
		s.triangles = t != nullptr ? t : Tri();
		s.entity = space != nullptr ? space : Space();
		// The sort value is copied here, once. Changing the material's sort later does not reach
		// surfaces that already exist.
		s.sortKey = m != nullptr ? m->GetSort() : 0.0f;
		return &s;
	}
	// With world false the view has no entity list, which is how the tests make a view that yields
	// a single gui pass.
	viewDef_s *View(std::vector<const drawSurf_s *> surfs, bool world = true) {
		viewDef_s &v = views.emplace_back();
		// The vector is moved into storage first and its data pointer is taken from there. The
		// parameter itself dies when this method returns.
		auto &list = lists.emplace_back(std::move(surfs));
		v.surfaces = list.data();
		v.surfaceCount = static_cast<int>(list.size());
		v.entities = world ? Space() : nullptr;
		// The bounds are inclusive: 0 to 99 is 100 pixels a side, so a clip rectangle from 10 to
		// 29 covers the fractions 0.1 to 0.3.
		v.viewportRect = {0, 0, 99, 99, 0.0f, 1.0f};
		return &v;
	}
};

// A scene owns a contiguous run of the frame's passes, given by its first index and a count. The
// names come back in recording order, so comparing the list checks the order as well as the set.
std::vector<std::string> PassNames(const kaScenePacketFrame &frame, int scene) {
	std::vector<std::string> names;
	const scenePacket_s &s = frame.Scene(scene);
	for (int i = s.firstPass; i < s.firstPass + s.passCount; i++) {
		names.push_back(RenderPassCategory_Name(frame.Pass(i).category));
	}
	return names;
}

// Restores the cvars and globals a capture test touches.
class ScenePacketTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// TearDown restores these by position, so a cvar added here must take the same index
		// there.
		saved = {r_skipPostProcess.GetInteger(), r_useShadowMap.GetInteger(), r_shadows.GetInteger(),
		         r_bloom.GetInteger(),           r_rendererMetrics.GetInteger()};
		savedGlsl = glConfig.hasGlsl;
		r_skipPostProcess.SetInteger(0);
		r_useShadowMap.SetInteger(0);
		r_shadows.SetInteger(1);
		r_bloom.SetInteger(0);
		r_rendererMetrics.SetInteger(0);
		frame = std::make_unique<kaScenePacketFrame>();
	}
	void TearDown() override {
		// Some tests begin a front-end frame and leave it open. Closing it here keeps that state
		// out of the next test.
		R_ScenePackets_EndFrame();
		r_skipPostProcess.SetInteger(saved[0]);
		r_useShadowMap.SetInteger(saved[1]);
		r_shadows.SetInteger(saved[2]);
		r_bloom.SetInteger(saved[3]);
		r_rendererMetrics.SetInteger(saved[4]);
		glConfig.hasGlsl = savedGlsl;
	}

	ScopedConsoleSystems console;
	std::vector<int> saved;
	bool savedGlsl = false;
	SceneBuilder b;
	std::unique_ptr<kaScenePacketFrame> frame;
};

TEST_F(ScenePacketTest, TheSixtyFifthSceneIsRefusedAndTheOthersStay) {
	// Sized in full before the loop, because the frame keeps the addresses of the views and the
	// last loop compares them.
	std::vector<viewDef_s> views(65);
	for (int i = 0; i < 64; i++) {
		ASSERT_TRUE(frame->AddScene(&views[i], false));
	}
	EXPECT_FALSE(frame->AddScene(&views[64], false));
	EXPECT_EQ(frame->NumScenes(), 64);
	// After the refusal there is no current scene. The index does not stay on 63, the last scene
	// accepted.
	EXPECT_EQ(frame->CurrentScene(), -1);
	EXPECT_TRUE(frame->Stats().overflow);
	EXPECT_STREQ(ScenePacketOverflowCause_Name(frame->Stats().overflowCause), "scenes");
	for (int i = 0; i < 64; i++) {
		EXPECT_EQ(frame->Scene(i).view, &views[i]);
	}
}

TEST_F(ScenePacketTest, TheDrawPoolFullClipsAndKeepsItsCause) {
	drawSurf_s *surface = b.Surface(b.Material());
	frame->AddScene(nullptr, false);
	frame->AddPass(RPC_GUI, true, false);
	// The rising ordinal keeps the sort keys in order while the pool fills, which the final
	// ValidateSortKeys call depends on.
	for (int i = 0; i < SCENE_PACKET_MAX_DRAWS; i++) {
		ASSERT_TRUE(frame->AddDrawPacket(surface, RPC_GUI, i, 0));
	}
	EXPECT_FALSE(frame->AddDrawPacket(surface, RPC_GUI, 4096, 0));
	EXPECT_EQ(frame->Stats().clipped, 1);
	// The first cause wins: the pool already overflowed on draws, so reporting materials
	// afterwards does not replace it. The clipped count goes on adding up, from 1 to 1 + 3 = 4.
	frame->SetOverflow(SPO_MATERIALS);
	frame->AddClippedDrawPackets(3);
	EXPECT_EQ(frame->Stats().clipped, 4);
	EXPECT_STREQ(ScenePacketOverflowCause_Name(frame->Stats().overflowCause), "draws");
	// The frame stays usable: a new scene and its passes still go in.
	EXPECT_TRUE(frame->AddScene(nullptr, false));
	EXPECT_TRUE(frame->AddPass(RPC_PRESENT, true, true));
	// The same surface went in for every draw, so however many packets there are, they refer to
	// one material, one geometry and one instance record.
	EXPECT_EQ(frame->NumMaterialRecords(), 1);
	EXPECT_EQ(frame->NumGeometryRecords(), 1);
	EXPECT_EQ(frame->NumInstanceRecords(), 1);
	EXPECT_TRUE(frame->ValidateSortKeys());
}

TEST_F(ScenePacketTest, ANullSurfaceKeysAsPositiveZeroOnlyInTheSortedPasses) {
	for (int pass = 0; pass < 16; pass++) {
		// Emptying the frame makes the packet added next number 0. No scene or pass is opened
		// here; a packet can be added without either.
		frame->Clear();
		ASSERT_TRUE(frame->AddDrawPacket(nullptr, static_cast<renderPassCategory_t>(pass), 5, 0));
		const drawPacket_s &packet = frame->DrawPacket(0);
		// The categories whose keys include the surface's sort value. The others leave that field
		// zero and order by ordinal alone.
		const bool sorted = pass == 0 || pass == 4 || pass == 5 || pass == 12;
		// The key has the category in the top 8 bits, the sort value in the next 32 and the
		// ordinal in the low 24. For category 4 and ordinal 5 with no surface it is
		// 0x0480000000000005.
		EXPECT_EQ(packet.sortKey >> 56, static_cast<uint64_t>(pass));
		// Positive zero sits in the middle of the unsigned range, which leaves the lower half for
		// negative sort values. A plain copy of the float's bits would give 0 here and would put
		// negative values above positive ones.
		EXPECT_EQ((packet.sortKey >> 24) & 0xffffffffu, sorted ? 0x80000000u : 0u) << pass;
		EXPECT_EQ(packet.sortKey & 0xffffff, 5u);
		EXPECT_EQ(packet.instanceCount, 0u);
		// An index of -1 means the packet has no such record. Code that looks up records from a
		// packet has to test for it first.
		EXPECT_EQ(packet.materialIndex, -1);
		EXPECT_EQ(packet.geometryIndex, -1);
		EXPECT_EQ(packet.instanceIndex, -1);
	}
}

// The order the keys must give, computed apart from the key.
TEST_F(ScenePacketTest, KeysOrderLikeCategoryThenFloatThenOrdinal) {
	// The fixed seed makes the generator give the same sequence on each run, so a failure can be
	// repeated.
	std::mt19937 random(88);
	// Signed zeros, infinities and values near the ends of the float range. NaN is left out, since
	// it compares false with everything and has no place in an order.
	const float specials[] = {-0.0f, 0.0f, -1.0f, 1.0f, -INFINITY, INFINITY, -1e-30f, 3e38f, -3e38f, 2.5f};
	struct item_t {
		int pass;
		float sort;
		int ordinal;
		uint64_t key;
	};
	std::vector<item_t> items;
	drawSurf_s surface;
	for (int i = 0; i < 2000; i++) {
		item_t item;
		item.pass = static_cast<int>(random() % 16);
		// About a third of the items take a special value. Values drawn from the continuous range
		// would hardly ever be equal, so ties on the sort value come from these.
		item.sort = random() % 3 == 0 ? specials[random() % 10]
		                              : std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(random);
		// The limit is three times 2 to the 24th. An ordinal of 0x1000005, for example, must
		// compare as 5.
		item.ordinal = static_cast<int>(random() % 0x3000000); // above 24 bits too: only the low ones count
		surface.sortKey = item.sort;
		item.key = R_ScenePackets_SortKey(static_cast<renderPassCategory_t>(item.pass), &surface, item.ordinal);
		items.push_back(item);
	}
	// A strict order that reads the fields and not the key: category first, then the sort value
	// where the category uses it, then the low 24 bits of the ordinal.
	auto expected = [](const item_t &a, const item_t &b) {
		if (a.pass != b.pass) {
			return a.pass < b.pass;
		}
		const bool sorted = a.pass == 0 || a.pass == 4 || a.pass == 5 || a.pass == 12;
		if (sorted) {
			// In float comparison -0.0f equals 0.0f, but their bits differ and so do their keys.
			// The sign is therefore checked apart, and negative zero comes first.
			const bool aNegZero = a.sort == 0.0f && std::signbit(a.sort);
			const bool bNegZero = b.sort == 0.0f && std::signbit(b.sort);
			if (a.sort != b.sort) {
				return a.sort < b.sort;
			}
			if (aNegZero != bNegZero) {
				return aNegZero;
			}
		}
		return (a.ordinal & 0xffffff) < (b.ordinal & 0xffffff);
	};
	// Takes the items two at a time, which gives 1000 independent pairs. On average about 62 of
	// them share a category and get past the first comparison.
	for (size_t i = 0; i + 1 < items.size(); i += 2) {
		const item_t &a = items[i];
		const item_t &c = items[i + 1];
		EXPECT_EQ(a.key < c.key, expected(a, c)) << a.pass << " " << a.sort << " " << a.ordinal << " / " << c.pass
		                                         << " " << c.sort << " " << c.ordinal;
		// The reverse is needed as well. If two keys were wrongly equal while c should come first,
		// the check above would compare false with false and pass.
		EXPECT_EQ(c.key < a.key, expected(c, a));
	}
}

TEST_F(ScenePacketTest, DecreasingOrdinalsFailTheSortCheck) {
	drawSurf_s *surface = b.Surface(b.Material());
	frame->AddPass(RPC_ARB2_INTERACTION, true, false);
	// Both packets have the same surface and category, so their keys differ in the ordinal alone.
	// Going from 2 to 1 makes the second key smaller than the first.
	frame->AddDrawPacket(surface, RPC_ARB2_INTERACTION, 2, 0);
	frame->AddDrawPacket(surface, RPC_ARB2_INTERACTION, 1, 0);
	// The failure is counted while packets are added, before ValidateSortKeys has been called.
	EXPECT_EQ(frame->Stats().sortFailures, 1);
	EXPECT_FALSE(frame->ValidateSortKeys());

	// Clearing also forgets the failure counted above; otherwise the same two packets in the right
	// order could not pass.
	frame->Clear();
	frame->AddPass(RPC_ARB2_INTERACTION, true, false);
	frame->AddDrawPacket(surface, RPC_ARB2_INTERACTION, 1, 0);
	frame->AddDrawPacket(surface, RPC_ARB2_INTERACTION, 2, 0);
	EXPECT_TRUE(frame->ValidateSortKeys());
}

TEST_F(ScenePacketTest, RecordsAreSharedByMaterialAndSplitByDeformProvenance) {
	kaMaterial *material = b.Material();
	// The deform reads its parameter from register 0, which the array below sets to 2.0.
	material->deform = DFRM_MOVE;
	material->registerCount = 1;
	material->deformRegisters[0] = 0;
	srfTriangles_s *tri = b.Tri();
	drawSurf_s *a = b.Surface(material);
	drawSurf_s *c = b.Surface(material);
	// With the domain on, a snapshot captures the surface's space: d2's entity moved, so its
	// record tells another deform than d1's and d3's.
	const float registers[5] = {2.0f, 1.0f, 1.0f, 1.0f, 1.0f}; // 1 to 4 are the instance colour
	viewEntity_s *space = b.Space(4);
	viewEntity_s *moved = b.Space(5);
	// Element 12 of the matrix is the x translation. Moving the space is enough to make the deform
	// snapshot differ, though the material and triangles are the same.
	moved->modelMat[12] = 64.0f;
	drawSurf_s *d1 = b.Surface(material, tri, space);
	drawSurf_s *d2 = b.Surface(material, tri, moved);
	drawSurf_s *d3 = b.Surface(material, tri, space);
	const int savedGate = r_rendererSharedDeform.GetInteger();
	r_rendererSharedDeform.SetInteger(1);
	frame->AddPass(RPC_AMBIENT, true, false);
	// The packets are numbered in this order: a and c are 0 and 1, and d1, d2 and d3 are 2, 3 and
	// 4. The indexes in the checks below rely on it.
	for (drawSurf_s *s : {a, c, d1, d2, d3}) {
		s->registers = registers;
		frame->AddDrawPacket(s, RPC_AMBIENT, 0, 0);
	}
	r_rendererSharedDeform.SetInteger(savedGate);
	EXPECT_EQ(frame->NumMaterialRecords(), 1);
	EXPECT_EQ(frame->DrawPacket(0).materialIndex, frame->DrawPacket(1).materialIndex);
	// a and c have triangles of their own; d1 and d3 share one record, d2 has its own.
	EXPECT_EQ(frame->NumGeometryRecords(), 4);
	EXPECT_EQ(frame->DrawPacket(2).geometryIndex, frame->DrawPacket(4).geometryIndex);
	EXPECT_NE(frame->DrawPacket(2).geometryIndex, frame->DrawPacket(3).geometryIndex);
	// This counts packets, not records: all five surfaces use the deforming material although they
	// share four geometry records.
	EXPECT_EQ(frame->Stats().deformMaterial, 5);
	EXPECT_EQ(frame->GeometryRecord(frame->DrawPacket(3).geometryIndex).fallbackReason, GRF_UNSUPPORTED_DEFORM);
}

// Lists the three record indexes of each packet in order. Comparing the lists of two frames shows
// that the packets refer to the same records, which equal record counts alone would not show.
std::vector<std::tuple<int, int, int>> RecordIndexes(const kaScenePacketFrame &frame) {
	std::vector<std::tuple<int, int, int>> out;
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &p = frame.DrawPacket(i);
		out.emplace_back(p.materialIndex, p.geometryIndex, p.instanceIndex);
	}
	return out;
}

TEST_F(ScenePacketTest, AThreadWithoutALookupSlotBuildsTheSameRecords) {
	std::vector<const drawSurf_s *> surfaces;
	std::vector<kaMaterial *> materials = {b.Material(), b.Material(), b.Material()};
	std::vector<srfTriangles_s *> tris = {b.Tri(), b.Tri()};
	std::vector<viewEntity_s *> spaces = {b.Space(1), b.Space(2), b.Space(3)};
	for (int i = 0; i < 60; i++) {
		// The pattern repeats every six surfaces and pairs each of the three materials with both
		// triangle records. Material 0 stays on the first space; the others take the second or
		// third by the parity of i.
		surfaces.push_back(b.Surface(materials[i % 3], tris[i % 2], spaces[i % 3 == 0 ? 0 : i % 2 + 1]));
	}
	auto fill = [&](kaScenePacketFrame &f) {
		f.AddPass(RPC_GUI, true, false);
		for (size_t i = 0; i < surfaces.size(); i++) {
			f.AddDrawPacket(surfaces[i], RPC_GUI, static_cast<int>(i), 0);
		}
	};
	fill(*frame);
	auto other = std::make_unique<kaScenePacketFrame>(); // cleared here, so its slot is on this thread
	// The thread is joined before anything reads the frame, so the two threads never use it at the
	// same time.
	std::thread([&] { fill(*other); }).join();
	EXPECT_EQ(other->NumMaterialRecords(), frame->NumMaterialRecords());
	EXPECT_EQ(other->NumGeometryRecords(), frame->NumGeometryRecords());
	EXPECT_EQ(other->NumInstanceRecords(), frame->NumInstanceRecords());
	EXPECT_EQ(RecordIndexes(*other), RecordIndexes(*frame));
	EXPECT_EQ(frame->NumMaterialRecords(), 3);
	// A geometry record's deform record names the material, so each material and triangles pair
	// has its own.
	EXPECT_EQ(frame->NumGeometryRecords(), 6);
}

TEST_F(ScenePacketTest, AStolenSlotIsEmptiedBeforeItsNewFrameUsesIt) {
	kaMaterial *m1 = b.Material();
	kaMaterial *m2 = b.Material();
	drawSurf_s *s1 = b.Surface(m1);
	drawSurf_s *s2 = b.Surface(m2);
	std::vector<std::unique_ptr<kaScenePacketFrame>> frames;
	// The even frames begin with m2 and the odd ones with m1, so neighbouring frames hold
	// different materials at index 0.
	for (int i = 0; i < 6; i++) {
		frames.push_back(std::make_unique<kaScenePacketFrame>());
		frames.back()->AddDrawPacket(i % 2 ? s1 : s2, RPC_GUI, 0, 0);
	}
	// Every frame kept its own records although six frames shared four slots.
	for (int i = 0; i < 6; i++) {
		// Adds the material the frame has not seen yet. Frame 0 held m2 and now asks for m1, which
		// frame 1 stored at index 0. An entry left in the slot by another frame could answer with
		// that 0, so the checks want a second record at index 1.
		frames[i]->AddDrawPacket(i % 2 ? s2 : s1, RPC_GUI, 1, 0);
		EXPECT_EQ(frames[i]->NumMaterialRecords(), 2) << i;
		EXPECT_EQ(frames[i]->DrawPacket(1).materialIndex, 1) << i;
	}
}

TEST_F(ScenePacketTest, AGuiOnlyViewHasOneGuiPass) {
	viewDef_s *view = b.View({b.Surface(b.Material(-2.0f))}, false);
	// The scene has to be added first, because the draw view's passes are attached to the current
	// scene.
	frame->AddScene(view, false);
	R_ScenePackets_AddDrawView(*frame, view);
	EXPECT_EQ(frame->NumScenes(), 1);
	EXPECT_EQ(PassNames(*frame, 0), std::vector<std::string>{"gui"});
	EXPECT_EQ(frame->Pass(0).drawPacketCount, 1);
	EXPECT_EQ(frame->Pass(0).sceneCategory, SPC_GUI);
}

TEST_F(ScenePacketTest, AWorldViewWithoutLightsHasItsPassesAndNoShadowPass) {
	viewDef_s *view = b.View({b.Surface(b.Material())});
	frame->AddScene(view, false);
	R_ScenePackets_AddDrawView(*frame, view);
	const std::vector<std::string> expected = {"depth", "arb2Interaction", "ambient", "lightGrid", "fogBlend",
	                                           "authoredPost"};
	EXPECT_EQ(PassNames(*frame, 0), expected);
	// Passes are recorded even when they hold no draws: six are listed above, yet the one surface
	// gives just two packets.
	EXPECT_EQ(frame->NumDrawPackets(), 2); // depth and ambient
	EXPECT_TRUE(frame->ValidateSortKeys());
}

TEST_F(ScenePacketTest, RootPostPassesNeedARootViewGlslAndNoSkip) {
	r_bloom.SetInteger(1);
	// Bloom is switched on and given a strength, so that the conditions in the table are what
	// decides whether the pass appears.
	r_bloomIntensity.SetFloat(0.5f);
	// The first row meets every condition. Each later row breaks exactly one of them, so a failing
	// row names the condition at fault.
	struct case_t {
		const char *name;
		bool glsl;
		bool skip;
		bool subview;
		int viewId;
		bool bloom;
	} cases[] = {
		{"root", true, false, false, 0, true},          {"no glsl", false, false, false, 0, false},
		{"skipped", true, true, false, 0, false},       {"subview", true, false, true, 0, false},
		{"negative view id", true, false, false, -1, false},
	};
	for (const case_t &c : cases) {
		glConfig.hasGlsl = c.glsl;
		r_skipPostProcess.SetInteger(c.skip ? 1 : 0);
		viewDef_s *view = b.View({b.Surface(b.Material())});
		view->subview = c.subview;
		view->request.viewID = c.viewId;
		// Empties the frame so that the new view is scene 0 again and the counters below cover
		// this row alone.
		frame->Clear();
		frame->AddScene(view, false);
		R_ScenePackets_AddDrawView(*frame, view);
		const std::vector<std::string> names = PassNames(*frame, 0);
		EXPECT_EQ(std::count(names.begin(), names.end(), "bloom"), c.bloom ? 1 : 0) << c.name;
		// Bloom is recorded as a command and also counted as post work, so both counters go from 0
		// to 1 with it.
		EXPECT_EQ(frame->Stats().cmds, c.bloom ? 1 : 0) << c.name;
		EXPECT_EQ(frame->Stats().post, c.bloom ? 1 : 0) << c.name;
	}
}

TEST_F(ScenePacketTest, ShadowMapChainsComeBeforeTheStencilChainsOfTheSameLights) {
	r_useShadowMap.SetInteger(1);
	kaMaterial *lit = b.LitMaterial();
	kaMaterial *lightShader = b.Material();
	drawSurf_s *receiver = b.Surface(lit);
	drawSurf_s *caster = b.Surface(lit);
	drawSurf_s *mapCaster = b.Surface(lit);
	viewLight_s &light = b.lights.emplace_back();
	light.lightMaterial = lightShader;
	// The three chains hold different surfaces, so each of the passes checked below can be traced
	// to the chain that filled it.
	light.localInteractions = receiver;
	light.localShadows = caster;
	light.globalFallbackShadows = mapCaster;
	viewDef_s *view = b.View({receiver});
	view->lights = &light;
	frame->AddScene(view, false);
	R_ScenePackets_AddDrawView(*frame, view);
	const std::vector<std::string> expected = {"depth", "shadowMap", "stencilShadow", "arb2Interaction", "ambient",
	                                           "lightGrid", "fogBlend", "authoredPost"};
	EXPECT_EQ(PassNames(*frame, 0), expected);
	EXPECT_EQ(frame->Pass(1).drawPacketCount, 1);
	EXPECT_EQ(frame->DrawPacket(frame->Pass(1).firstDrawPacket).shadow.receiverClass, 9);
	EXPECT_EQ(frame->DrawPacket(frame->Pass(2).firstDrawPacket).shadow.receiverClass, SSC_LOCAL);
	EXPECT_EQ(frame->DrawPacket(frame->Pass(3).firstDrawPacket).interaction.receiverClass, SIR_LOCAL);

	// The same view again without shadow maps: the shadow-map pass is gone, not empty, and the
	// stencil pass moves up to index 1.
	r_useShadowMap.SetInteger(0);
	frame->Clear();
	frame->AddScene(view, false);
	R_ScenePackets_AddDrawView(*frame, view);
	EXPECT_EQ(PassNames(*frame, 0)[1], "stencilShadow");
}

// Classes 3 to 8 are the static, dynamic and translucent casters of the global and then the local
// receivers; 9 and 10 the fallback volumes, which the shadow-map pass draws as stencil volumes.
TEST_F(ScenePacketTest, EachShadowMapChainCarriesItsCasterClass) {
	r_useShadowMap.SetInteger(1);
	kaMaterial *lit = b.LitMaterial();
	// A pointer to member picks the chain, which lets one loop body fill a different field of the
	// light for each caster class.
	const struct {
		const drawSurf_s *viewLight_s::*chain;
		int casterClass;
	} cases[] = {
	    {&viewLight_s::staticGlobalCasters, 3},      {&viewLight_s::staticLocalCasters, 4},
	    {&viewLight_s::dynamicGlobalCasters, 5},     {&viewLight_s::dynamicLocalCasters, 6},
	    {&viewLight_s::translucentGlobalCasters, 7}, {&viewLight_s::translucentLocalCasters, 8},
	    {&viewLight_s::globalFallbackShadows, 9},    {&viewLight_s::localFallbackShadows, 10},
	};
	for (const auto &c : cases) {
		drawSurf_s *receiver = b.Surface(lit);
		// Each round has a light of its own with a single caster chain set. The one packet
		// expected in the shadow-map pass can then come from no other chain.
		viewLight_s &light = b.lights.emplace_back();
		light.lightMaterial = b.Material();
		light.globalInteractions = receiver;
		light.*c.chain = b.Surface(lit);
		viewDef_s *view = b.View({receiver});
		view->lights = &light;
		frame->Clear();
		frame->AddScene(view, false);
		R_ScenePackets_AddDrawView(*frame, view);
		// Stops the test if the second pass is another one, since the checks below read their
		// packets from pass 1.
		ASSERT_EQ(PassNames(*frame, 0)[1], "shadowMap") << c.casterClass;
		EXPECT_EQ(frame->Pass(1).drawPacketCount, 1) << c.casterClass;
		EXPECT_EQ(frame->DrawPacket(frame->Pass(1).firstDrawPacket).shadow.receiverClass, c.casterClass);
	}
	r_useShadowMap.SetInteger(0);
}

TEST_F(ScenePacketTest, ACopyRenderAfterASubviewRecordsACapture) {
	const kaImage *image = reinterpret_cast<const kaImage *>(&b); // only compared, never read
	viewDef_s *subview = b.View({});
	subview->subview = true;
	viewDef_s *root = b.View({});
	// Declared together before they are filled, because each record stores the address of the one
	// that follows it.
	renderCommandRecord_s copyAfterSub, copyAfterRoot, copyAfterOther, drawSub, drawRoot, buffer;
	// The second field links to the next command. The list runs: subview, copy, root view, copy,
	// set buffer, copy. Just the first copy comes directly after a subview.
	drawSub = {RC_DRAW_VIEW, &copyAfterSub, subview};
	copyAfterSub = {RC_COPY_RENDER, &drawRoot, nullptr, image, 1, 2, 64, 32, 4, true};
	drawRoot = {RC_DRAW_VIEW, &copyAfterRoot, root};
	copyAfterRoot = {RC_COPY_RENDER, &buffer, nullptr, image, 0, 0, 64, 32};
	buffer = {RC_SET_BUFFER, &copyAfterOther};
	copyAfterOther = {RC_COPY_RENDER, nullptr, nullptr, image, 0, 0, 64, 32};
	R_ScenePackets_BuildLegacyCommandStream(&drawSub, *frame);
	ASSERT_EQ(frame->NumSubviewCaptures(), 1);
	const scenePacketSubviewCapture_s &capture = frame->SubviewCapture(0);
	// The capture refers to the subview and its scene, so the copied rectangle can be matched to
	// the view it was drawn from.
	EXPECT_EQ(capture.view, subview);
	EXPECT_EQ(capture.sceneIndex, 0);
	EXPECT_EQ(std::make_tuple(capture.x, capture.y, capture.width, capture.height, capture.parameter, capture.flag),
	          std::make_tuple(1, 2, 64, 32, 4, uint8_t(1)));
	EXPECT_TRUE(frame->Stats().backendDerived);
	EXPECT_TRUE(frame->Scene(0).legacyBridge);

	// The front end's entries keep the same rule.
	R_ScenePackets_BeginFrame();
	R_ScenePackets_AddRenderView(subview);
	R_ScenePackets_AddCopyRender(image, 0, 0, 8, 8, 0, false);
	// The second copy follows another copy and not the subview itself, so it adds nothing. The one
	// after the root view adds nothing either, which leaves a count of 1.
	R_ScenePackets_AddCopyRender(image, 0, 0, 8, 8, 0, false);
	R_ScenePackets_AddRenderView(root);
	R_ScenePackets_AddCopyRender(image, 0, 0, 8, 8, 0, false);
	EXPECT_EQ(R_ScenePackets_FrontEndFrame().NumSubviewCaptures(), 1);
}

TEST_F(ScenePacketTest, AnOpenedFrameWithNothingInItIsNotAvailable) {
	R_ScenePackets_BeginFrame();
	// Open and available are separate states. A frame is open from BeginFrame on, but is offered
	// to readers once something has been recorded in it.
	EXPECT_TRUE(rg_scenePacketFramesOpen[0]);
	EXPECT_FALSE(R_ScenePackets_FrontEndFrameAvailable());
	// A command without any view or draw is enough to make the frame available.
	R_ScenePackets_AddCommandOnly();
	EXPECT_TRUE(R_ScenePackets_FrontEndFrameAvailable());
	R_ScenePackets_EndFrame();
	EXPECT_FALSE(rg_scenePacketFramesOpen[0]);
	EXPECT_FALSE(R_ScenePackets_FrontEndFrameAvailable());
}

TEST_F(ScenePacketTest, TheVerboseLogPrintsOnlyAtMetricsTwo) {
	viewDef_s *view = b.View({b.Surface(b.Material())});
	renderCommandRecord_s draw = {RC_DRAW_VIEW, nullptr, view};
	R_ScenePackets_BuildLegacyCommandStream(&draw, *frame);
	for (int level : {0, 1}) {
		r_rendererMetrics.SetInteger(level);
		// Drops what was printed before, so the comparison sees the output of this level alone.
		Common().Clear();
		R_ScenePackets_LogIfVerbose(*frame);
		EXPECT_EQ(Common().Output(), "") << level;
	}
	r_rendererMetrics.SetInteger(2);
	Common().Clear();
	R_ScenePackets_LogIfVerbose(*frame);
	const std::string out = Common().Output();
	// Searching backwards from position 0 can match at the very start alone, which makes this a
	// prefix test. The counts are those of a world view with one surface: six passes, with draws
	// in depth and ambient.
	EXPECT_EQ(out.rfind("scenePackets source=backend scenes=1 passes=6 draws=2 clipped=0 cmds=0 drawViews=1 ", 0), 0u)
		<< out;
	EXPECT_NE(out.find("categories(world=2 subview=0 remote=0 fx=0 viewmodel=0 demo=0 gui=0 post=0 present=0 "
	                   "command=0) sortFailures=0 overflow=0 cause=none\n"),
	          std::string::npos);
	EXPECT_NE(out.find("scenePackets pass[0]=depth category=world draws=1 enabled=1\n"), std::string::npos);
	EXPECT_NE(out.find("scenePackets pass[1]=arb2Interaction category=command draws=0 enabled=1\n"), std::string::npos);
	// The entity number is the default of Space(), and the four colour values of 1.00 are the
	// material parameters it fills in.
	EXPECT_NE(out.find("scenePackets instance[0]=entity:0 flags=0x41 regs=-1+0 color=(1.00 1.00 1.00 1.00) legacy=1\n"),
	          std::string::npos)
		<< out;
	EXPECT_NE(out.find("lifetime=3 skin=0 deform=0 contract=finalizedDraw/none/none fresh=1 "),
	          std::string::npos)
		<< out;
}


// A rigid entity seen by one view in consecutive frames: the second frame knows the first's matrix.
TEST_F(ScenePacketTest, ARigidEntityCarriesItsMatrixIntoTheNextFrameOfItsView) {
	kaRenderEntityLocal &entity = b.entities.emplace_back();
	entity.index = 5;
	entity.parms.hModel = reinterpret_cast<kaRenderModel *>(&b); // present, never read
	viewEntity_s *space = &b.spaces.emplace_back();
	space->def = &entity;
	kaMaterial *lit = b.LitMaterial();
	MaterialBuilder(*lit).AddStage(); // lit by the light and drawn in the ambient pass too
	drawSurf_s *surface = b.Surface(lit, nullptr, space);
	viewLight_s &light = b.lights.emplace_back();
	light.lightMaterial = b.Material();
	light.localInteractions = surface;
	viewDef_s *view = b.View({surface});
	view->lights = &light;
	// The identity stays the same through all the frames below, so what changes is left to the
	// frame number, the generation and the capture flag.
	view->temporalIdentity = 0x1234567800000042ull;

	struct frame_t {
		int frameCount;
		float x;
		int generation;
		bool screenshot;
		bool expectPrevious;
		float expectX;
		int expectAge;
	} frames[] = {
		{100, 1.0f, 0, false, false, 1.0f, 0}, // nothing before
		{101, 2.0f, 0, false, true, 1.0f, 1},  // one frame old
		{102, 3.0f, 1, false, false, 3.0f, 0}, // the history generation changed
		{103, 4.0f, 1, true, true, 3.0f, 1},   // a screenshot frame still reads history...
		{104, 5.0f, 1, false, false, 5.0f, 0}, // ...but leaves none behind
		{105, 6.0f, 1, false, true, 5.0f, 1},
		{107, 7.0f, 1, false, true, 6.0f, 2},  // a frame without a view in between
		{110, 8.0f, 1, false, false, 8.0f, 0}, // three frames is too old
	};
	const int savedFrameCount = tr.frameCount;
	for (const frame_t &f : frames) {
		tr.frameCount = f.frameCount;
		// The x translation serves as a marker: each frame has its own value, so the value found
		// in the previous matrix tells which frame it came from.
		space->modelMat[12] = f.x;
		view->temporalGeneration = f.generation;
		// Frame 104 must find no history at all. Frame 102 is then two frames old, an age that row
		// 107 accepts, so a capture frame must also keep older matrices from being used after it.
		view->temporalCapture = f.screenshot;
		R_ScenePackets_BeginFrame();
		R_ScenePackets_AddRenderView(view);
		const kaScenePacketFrame &packets = R_ScenePackets_FrontEndFrame();
		// The surface is drawn in more than one pass, but its packets share a single instance
		// record.
		ASSERT_EQ(packets.NumInstanceRecords(), 1);
		const scenePacketInstanceRecord_s &record = packets.InstanceRecord(0);
		EXPECT_EQ(record.hasPreviousTransform, f.expectPrevious ? 1 : 0) << f.frameCount;
		// Without usable history the previous matrix equals the current one, so the object appears
		// not to have moved. In frame 102 both hold 3.0.
		EXPECT_EQ(record.previousModelMatrix[12], f.expectX) << f.frameCount;
		// The age is the difference in frame numbers: 107 - 105 = 2 is still accepted, while 110 -
		// 107 = 3 is not and gives 0.
		EXPECT_EQ(record.historyAge, f.expectAge) << f.frameCount;
		// The light has no shadow chains, so the interaction pass comes straight after depth, at
		// index 1.
		const drawPacket_s &interaction = packets.DrawPacket(packets.Pass(1).firstDrawPacket);
		ASSERT_EQ(interaction.passCategory, RPC_ARB2_INTERACTION);
		EXPECT_EQ(interaction.motionClass, 1u);
		EXPECT_TRUE(interaction.rigidMotionEligible);
		EXPECT_EQ(interaction.historyKind, f.expectPrevious ? 2u : 1u);
		// The two values differ in the lowest bit, which is set when a previous matrix was found:
		// 5 is 4 + 1.
		EXPECT_EQ(interaction.temporalFlags, f.expectPrevious ? 5u : 4u);
		// The frame is closed before the next round begins one, so history has to survive
		// EndFrame.
		R_ScenePackets_EndFrame();
	}
	tr.frameCount = savedFrameCount;
}

TEST_F(ScenePacketTest, MotionClassesFollowTheFirstRuleThatApplies) {
	kaMaterial *opaque = b.Material();
	kaMaterial *subviewMaterial = b.Material();
	subviewMaterial->hasSubview = true;
	kaMaterial *translucent = b.Material(1.0f, COVERAGE_TRANSLUCENT);
	viewEntity_s *weapon = b.Space(3);
	weapon->depthHackInView = 1;
	// Without an entity behind it, a space counts as static unless the surface or its material
	// says otherwise.
	viewEntity_s *world = &b.spaces.emplace_back(); // no entity
	kaMaterial *deforming = b.Material();
	deforming->deform = DFRM_RECTSPRITE;
	struct case_t {
		const char *name;
		drawSurf_s *surface;
		// The flags are a bit mask. The bit worth 2 is set in all rows but the last; the weapon's
		// 22 is 16 + 4 + 2. The static translucent row shows that this bit does not follow from
		// the motion class, which is 0 there too.
		uint32_t motionClass, kind, flags;
	} cases[] = {
		{"subview material", b.Surface(subviewMaterial, nullptr, world), 5, 5, 14},
		{"in-world gui", b.Surface(opaque, nullptr, world), 6, 1, 6},
		{"weapon", b.Surface(opaque, nullptr, weapon), 7, 1, 22},
		{"effect", b.Surface(opaque, nullptr, world), 3, 1, 6},
		{"deformed", b.Surface(deforming, nullptr, world), 4, 1, 6},
		{"static translucent", b.Surface(translucent, nullptr, world), 0, 1, 6},
		{"static", b.Surface(opaque, nullptr, world), 0, 1, 4},
	};
	// Surface() takes no flags, so they are set through the table once the surfaces exist.
	cases[1].surface->surfFlags = drawSurf_s::DSF_IN_WORLD_GUI;
	cases[3].surface->surfFlags = drawSurf_s::DSF_EFFECT;
	frame->AddScene(b.View({}), false);
	for (const case_t &c : cases) {
		ASSERT_TRUE(frame->AddDrawPacket(c.surface, RPC_AMBIENT, 0, 0));
		const drawPacket_s &p = frame->DrawPacket(frame->NumDrawPackets() - 1);
		EXPECT_EQ(std::make_tuple(p.motionClass, p.historyKind, p.temporalFlags),
		          std::make_tuple(c.motionClass, c.kind, c.flags))
			<< c.name;
	}
}

// Gives the rectangles the class masks 1, 2, 4 and so on in order. The mask of a merged region
// then tells which rectangles went into it: 6 means the second and third.
temporalViewMotionPolicy_s Regions(std::initializer_list<std::array<float, 4>> rects) {
	temporalViewMotionPolicy_s policy = {};
	uint32_t mask = 1;
	for (const auto &r : rects) {
		TemporalHistoryCore_AddReactiveRegion(policy, mask, r[0], r[1], r[2], r[3]);
		mask <<= 1;
	}
	return policy;
}

TEST_F(ScenePacketTest, AThirdRegionMergesIntoTheCheapestPair) {
	// The new one lies next to region 1: merging it there wastes the least.
	temporalViewMotionPolicy_s p = Regions({{0.0f, 0.0f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.6f, 0.6f}, {0.62f, 0.5f, 0.7f, 0.6f}});
	// Joining the new rectangle to region 1 gives an area of 0.2 by 0.1, or 0.02, for parts that
	// add up to 0.018. Joining the two old ones would cover 0.36 for parts of 0.02.
	ASSERT_EQ(p.regionCount, 2);
	EXPECT_TRUE(p.regionsMerged);
	EXPECT_EQ(p.regions[0].classMask, 1u);
	EXPECT_EQ(p.regions[1].classMask, 6u);
	EXPECT_FLOAT_EQ(p.regions[1].x1, 0.7f);
	// The two old ones lie close together and the new one far away: they merge, the new one takes slot 1.
	p = Regions({{0.0f, 0.0f, 0.1f, 0.1f}, {0.12f, 0.0f, 0.2f, 0.1f}, {0.8f, 0.8f, 0.9f, 0.9f}});
	ASSERT_EQ(p.regionCount, 2);
	EXPECT_EQ(p.regions[0].classMask, 3u);
	EXPECT_FLOAT_EQ(p.regions[0].x1, 0.2f);
	EXPECT_EQ(p.regions[1].classMask, 4u);
	// A region touching both joins them into one.
	p = Regions({{0.0f, 0.0f, 0.1f, 0.1f}, {0.5f, 0.0f, 0.6f, 0.1f}, {0.1f, 0.0f, 0.5f, 0.05f}});
	// The third rectangle runs from 0.1 to 0.5 and shares just an edge with each of the others.
	// Touching is enough to merge, and the result spans 0 to 0.6.
	EXPECT_EQ(p.regionCount, 1);
	EXPECT_TRUE(p.regionsMerged);
	EXPECT_EQ(p.regions[0].classMask, 7u);
	EXPECT_FLOAT_EQ(p.regions[0].x1, 0.6f);
	// An empty rectangle means the whole screen.
	p = Regions({{0.5f, 0.5f, 0.5f, 0.9f}});
	EXPECT_EQ(std::make_tuple(p.regions[0].x0, p.regions[0].y0, p.regions[0].x1, p.regions[0].y1),
	          std::make_tuple(0.0f, 0.0f, 1.0f, 1.0f));
}

TEST_F(ScenePacketTest, ThePolicyMarksReactiveClassesAndOverflowTakesTheScreen) {
	kaMaterial *lit = b.LitMaterial();
	kaMaterial *translucentLit = b.LitMaterial();
	translucentLit->coverage = COVERAGE_TRANSLUCENT;
	viewEntity_s *world = &b.spaces.emplace_back();
	drawSurf_s *still = b.Surface(lit, nullptr, world);
	drawSurf_s *glass = b.Surface(translucentLit, nullptr, world);
	// Inclusive pixel bounds, with bottom the smaller y. In the 100 by 100 viewport this gives 0.1
	// and 0.2 for the low edges and (29 + 1) / 100 = 0.3 and (39 + 1) / 100 = 0.4 for the high
	// ones.
	glass->clipRect.left = 10;
	glass->clipRect.bottom = 20;
	glass->clipRect.right = 29;
	glass->clipRect.top = 39;
	viewLight_s &light = b.lights.emplace_back();
	light.lightMaterial = b.Material();
	light.localInteractions = still;
	// Both surfaces hang on the light's interaction chain while the view's own list is empty, so
	// the packets here come from the light.
	still->nextInChain = glass;
	viewDef_s *view = b.View({});
	view->lights = &light;
	frame->AddScene(view, false);
	R_ScenePackets_AddDrawView(*frame, view);

	temporalViewMotionPolicy_s policy;
	// With the last argument true the translucent surface adds neither a reactive class nor a
	// region. The call below, with false, counts it.
	ASSERT_TRUE(frame->BuildTemporalViewMotionPolicy(view, 1, policy, true));
	// Bit n of a mask stands for motion class n. Both surfaces are static, class 0, so the mask is
	// 1.
	EXPECT_EQ(policy.presentClassMask, 1u);
	EXPECT_EQ(policy.reactiveClassMask, 0u);
	EXPECT_EQ(policy.regionCount, 0);

	ASSERT_TRUE(frame->BuildTemporalViewMotionPolicy(view, 1, policy, false));
	EXPECT_EQ(policy.presentClassMask, 1u);
	EXPECT_EQ(policy.reactiveClassMask, 1u); // the translucent one
	ASSERT_EQ(policy.regionCount, 1);
	EXPECT_EQ(std::make_tuple(policy.regions[0].x0, policy.regions[0].y0, policy.regions[0].x1, policy.regions[0].y1),
	          std::make_tuple(0.1f, 0.2f, 0.3f, 0.4f));

	EXPECT_FALSE(frame->BuildTemporalViewMotionPolicy(b.View({}), 1, policy, false)); // no scene of that view

	// Overflowed, a frame whose packets carry no reactive motion still takes the whole screen.
	still->nextInChain = nullptr;
	// The frame is rebuilt because its packets were recorded while the translucent surface was
	// still in the chain.
	frame->Clear();
	frame->AddScene(view, false);
	R_ScenePackets_AddDrawView(*frame, view);
	frame->SetOverflow(SPO_DRAWS);
	ASSERT_TRUE(frame->BuildTemporalViewMotionPolicy(view, 1, policy, false));
	// After an overflow the packets no longer tell the whole story, so all eight classes are taken
	// as present. All but class 0 are taken as reactive, which gives 0xfe.
	EXPECT_EQ(policy.presentClassMask, 0xffu);
	EXPECT_EQ(policy.reactiveClassMask, 0xfeu);
	ASSERT_EQ(policy.regionCount, 1);
	EXPECT_EQ(policy.regions[0].classMask, 0xfeu);
	EXPECT_EQ(std::make_tuple(policy.regions[0].x0, policy.regions[0].y0, policy.regions[0].x1, policy.regions[0].y1),
	          std::make_tuple(0.0f, 0.0f, 1.0f, 1.0f));
}

// The console command runs the real self-test over the engine's declaration manager.
class ScenePacketSelfTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedDecls = declManager;
		// The global is pointed at the engine's own manager before Init runs and is put back in
		// TearDown, so other tests keep the one they had.
		declManager = &declManagerLocal;
		declManagerLocal.Init();
		kaCVar::RegisterStaticVars();
		savedSkip = r_skipPostProcess.GetInteger();
		r_skipPostProcess.SetInteger(0);
	}
	void TearDown() override {
		// The test points this at a material in its local SceneBuilder, which is gone by the time
		// TearDown runs. Clearing it leaves no dangling pointer in the global.
		tr.defaultMaterial = nullptr;
		declManager = savedDecls;
		r_skipPostProcess.SetInteger(savedSkip);
		DeclFixture::TearDown();
	}
	ScopedConsoleSystems console;
	kaDeclManager *savedDecls = nullptr;
	int savedSkip = 0;
};

TEST_F(ScenePacketSelfTest, PassesAllFourStepsIncludingPbr) {
	SceneBuilder b;
	tr.defaultMaterial = b.Material();
	// Drops what the setup printed, since the output is compared as a whole below.
	Common().Clear();
	EXPECT_TRUE(RendererScenePacket_RunSelfTest());
	const std::string out = Common().Output();
	// The back-end, front-end and post steps print nothing when they pass.
	EXPECT_EQ(out, "RendererScenePacket self-test passed (backend, frontend, post commands, PBR metadata)\n");
	// The self-test must leave the renderer as it found it: the cvar at the value from SetUp and
	// no front-end frame open.
	EXPECT_EQ(r_skipPostProcess.GetInteger(), 0);
	EXPECT_FALSE(rg_scenePacketFramesOpen[0]);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
