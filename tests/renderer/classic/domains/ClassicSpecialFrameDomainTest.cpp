// The classic special-frame domain over packet frames built as the capture builds them: the
// render-demo and special-effects preparation against the session's playback, the ownership
// protocol, closing a back end's frame, fault injection, the report line, and the effect-bit rule
// beside special_effect_bits.py.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "renderer/classic/domains/specialframe/ClassicSpecialFrameDomain.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullSession.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A session that may be playing a render demo: its world and frame number are the test's.
class SpecialFrameSession : public NullSession {
public:
	// Returns a plain field so that a test can say how far playback has come. Play() sets 5, and a
	// table row sets 0 for a demo that has shown no frame.
	int GetRenderDemoPlayFrames() const override { return frames; }
	int frames = 0;
};

// Each test builds views, captures them into the packet frame with Scene(), DemoScene() or
// EffectsScene(), calls R_ClassicSpecialFrameDomain_PrepareFrame, and then reads the records and
// statistics. The domain and the session pointer are globals, so the fixture resets one and swaps
// the other around each test.
class ClassicSpecialFrameDomainTest : public LibTest {
public: // the case tables' setups reach the fixture
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedSession = session;
		session = &player;
		// The domain's records are global and outlive a test, so each test starts from an empty
		// frame.
		R_ClassicSpecialFrameDomain_ResetFrame();
		frame->Clear();
	}
	void TearDown() override {
		// Records are looked up by view address, and the views die with the fixture, so the
		// records are dropped first. The session pointer goes back as well, because player is a
		// member and dies too.
		R_ClassicSpecialFrameDomain_ResetFrame();
		session = savedSession;
	}

	// The session plays a render demo into the demo world at frame 5.
	void Play() {
		// Only the address matters here: it makes the pointer non-null. No kaDemoFile lies behind
		// it, so it may be tested against null but never dereferenced.
		player.playbackDemo = reinterpret_cast<kaDemoFile *>(&demoStandIn);
		player.gameRenderWorld = &demoWorld;
		player.frames = 5;
	}
	viewDef_s &View(kaRenderWorldLocal *world, int surfaceCount) {
		// The returned reference stays good while later calls add more views, because emplace_back
		// on a deque does not move the elements already there.
		viewDef_s &view = views.emplace_back();
		view.request.viewID = 1;
		view.world = world;
		view.entities = &view.worldEntity;
		std::vector<const drawSurf_s *> &list = surfaceLists.emplace_back();
		for (int i = 0; i < surfaceCount; i++) {
			drawSurf_s &s = surfaces.emplace_back();
			s.entity = nullptr;
			list.push_back(&s);
		}
		// The list is complete before its data pointer is taken. Pushing another surface into this
		// vector afterwards could reallocate it and leave view.surfaces dangling.
		view.surfaces = list.data();
		view.surfaceCount = surfaceCount;
		return view;
	}
	// A view's scene with the passes in order; depth and ambient passes hold one packet per surface.
	void Scene(viewDef_s &view, std::initializer_list<renderPassCategory_t> passes) {
		// A failed ASSERT leaves only this helper and not the test that called it, so the caller
		// runs on with a partly built scene.
		ASSERT_TRUE(frame->AddScene(&view, false));
		for (renderPassCategory_t pass : passes) {
			ASSERT_TRUE(frame->AddPass(pass, true, false));
			if (pass == RPC_DEPTH || pass == RPC_AMBIENT) {
				for (int i = 0; i < view.surfaceCount; i++) {
					// The surface index is passed as the ordering argument, so the packets of a
					// pass come out in ascending order. Reversing it makes ValidateSortKeys fail,
					// which the packet-invalid test does on purpose.
					ASSERT_TRUE(frame->AddDrawPacket(view.surfaces[i], pass, i, 0));
				}
			}
		}
		frame->FinishScene();
	}
	// With two surfaces this gives pass 0 (depth) packets 0 and 1, pass 1 (interaction) no
	// packets, and pass 2 (ambient) packets 2 and 3. The table rows rely on these indices.
	void DemoScene(viewDef_s &view) { Scene(view, {RPC_DEPTH, RPC_ARB2_INTERACTION, RPC_AMBIENT}); }
	// A special-effects scene as the capture records it: one command pass and the effect bits.
	void EffectsScene(viewDef_s &view, int mask, bool commandPass = true) {
		ASSERT_TRUE(frame->AddScene(&view, false));
		ASSERT_TRUE(frame->AddPass(RPC_SPECIAL_EFFECTS, true, commandPass));
		frame->FinishScene();
		// The mask goes to the last scene added, so it has to be set before another AddScene.
		frame->SetLastSceneSpecialEffectsMask(uint32_t(mask));
	}
	// The reference shows the live statistics, so a part of it kept by a test follows later claims
	// and closings.
	const classicSpecialFrameDomainStats_s &Stats() const { return *R_ClassicSpecialFrameDomain_Stats(); }
	// Reads the global pool directly, so the count can be compared with the one the statistics
	// report.
	int NumViews() const { return rg_classicSpecialFrameDomain.numViews; }
	// Text for failed expectations: the failure's name and its detail, which is an index, a count
	// or a pass category depending on the failure.
	std::string Why(const classicSpecialFrameDomainView_s *v) const {
		return std::string(ClassicSpecialFrameDomainFailure_Name(v->failure)) + " detail " + std::to_string(v->detail);
	}

	// Declared first, so it is constructed before the other members and destroyed after them.
	ScopedConsoleSystems console;
	kaSession *savedSession = nullptr;
	SpecialFrameSession player;
	int demoStandIn = 0;
	kaRenderWorldLocal demoWorld, otherWorld;
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	// Scenes, packets and records hold pointers into these containers. A vector of views or
	// surfaces would move its elements as it grows and break those pointers; a deque that only
	// grows at its end does not.
	std::deque<viewDef_s> views;
	std::deque<drawSurf_s> surfaces;
	std::deque<std::vector<const drawSurf_s *>> surfaceLists;
};

// Each row captures a good frame, spoils one thing, and prepares it. The record must still exist
// and carry the reason, so a refused view can be told from one that was never a special-frame
// view.
TEST_F(ClassicSpecialFrameDomainTest, ScenesGiveRecordsOnlyWhenTheirPacketsAndThePlaybackHoldUp) {
	struct caseRow {
		const char *what;
		bool effects; // the scene is a special-effects scene of mask 3, else a render-demo scene
		std::function<void(ClassicSpecialFrameDomainTest &, viewDef_s &)> change; // after the capture
		classicSpecialFrameDomainFailure_t failure;                               // CSFF_NONE: ready
		int detail;                                                               // -1: not checked
	} rows[] = {
	    {"a render demo playing into the view's world", false, nullptr, CSFF_NONE, 0},
	    {"no render demo plays", false, [](auto &t, auto &) { t.player.playbackDemo = nullptr; },
	     CSFF_RENDER_DEMO_STATE, 0},
	    {"the demo plays into another world", false, [](auto &t, auto &) { t.player.gameRenderWorld = &t.otherWorld; },
	     CSFF_RENDER_DEMO_STATE, 0},
	    {"no demo frame shown yet", false, [](auto &t, auto &) { t.player.frames = 0; }, CSFF_RENDER_DEMO_STATE, 0},
	    {"no session", false, [](auto &, auto &) { session = nullptr; }, CSFF_RENDER_DEMO_STATE, 0},
	    {"a mirrored view", false, [](auto &, auto &v) { v.mirrored = true; }, CSFF_UNSUPPORTED_VIEW, 0},
	    {"a view with a clip plane", false, [](auto &, auto &v) { v.numClipPlanes = 1; }, CSFF_UNSUPPORTED_VIEW, 0},
	    {"a view without a surface list", false, [](auto &, auto &v) { v.surfaces = nullptr; }, CSFF_UNSUPPORTED_VIEW,
	     0},
	    {"pass counts adding up to more than the scene's packets", false,
	     [](auto &t, auto &) { const_cast<scenePacket_s &>(t.frame->Scene(0)).drawPacketCount = 3; },
	     CSFF_SOURCE_PACKET_MISMATCH, 4},
	    {"a packet of another view", false,
	     [](auto &t, auto &) { const_cast<drawPacket_s &>(t.frame->DrawPacket(2)).view = &t.views.back(); },
	     CSFF_SOURCE_PACKET_MISMATCH, 2},
	    {"a packet without a draw surface", false,
	     [](auto &t, auto &) { const_cast<drawPacket_s &>(t.frame->DrawPacket(1)).surface = nullptr; },
	     CSFF_SOURCE_PACKET_MISMATCH, 1},
	    {"a pass range past the frame's passes", false,
	     [](auto &t, auto &) { const_cast<scenePacket_s &>(t.frame->Scene(0)).passCount = 4; },
	     CSFF_INVALID_SCENE_RANGE, 0},
	    {"a pass with a negative draw range", false,
	     [](auto &t, auto &) { const_cast<scenePacketPass_s &>(t.frame->Pass(1)).firstDrawPacket = -1; },
	     CSFF_INVALID_PASS_RANGE, 1},
	    {"no interaction pass", false,
	     [](auto &t, auto &) { const_cast<scenePacketPass_s &>(t.frame->Pass(1)).category = RPC_FOG_BLEND; },
	     CSFF_INVALID_PASS_RANGE, RPC_ARB2_INTERACTION},
	    {"special effects of bits 3", true, nullptr, CSFF_NONE, 0},
	    {"special effects without effect bits", true,
	     [](auto &t, auto &) { const_cast<scenePacket_s &>(t.frame->Scene(0)).specialEffectsMask = 4; },
	     CSFF_SPECIAL_EFFECT_STATE, 0},
	    {"special effects that are not a command pass", true,
	     [](auto &t, auto &) { const_cast<scenePacketPass_s &>(t.frame->Pass(0)).countsCategory = 0; },
	     CSFF_INVALID_PASS_RANGE, 0},
	    {"special effects of a negative view ID", true, [](auto &, auto &v) { v.request.viewID = -1; },
	     CSFF_UNSUPPORTED_VIEW, 0},
	    {"special effects of a subview", true, [](auto &, auto &v) { v.subview = true; }, CSFF_UNSUPPORTED_VIEW, 0},
	};
	// Some rows worked through: the demo scene's passes hold 2 + 0 + 2 = 4 packets, so a
	// drawPacketCount of 3 fails with detail 4. A passCount of 4 runs past the three passes
	// captured. An effects mask of 4 has neither bit 1 nor bit 2, so no effect is left to draw.
	for (const caseRow &row : rows) {
		SCOPED_TRACE(row.what);
		// The frame is cleared before the views, since its scenes and packets point at them.
		frame->Clear();
		views.clear();
		// One row sets the session to null and others change the player, so both are put back
		// before the next row.
		session = &player;
		player = SpecialFrameSession();
		Play();
		// Special effects of a plain world view: not the world the demo plays into.
		viewDef_s &view = View(row.effects ? &otherWorld : &demoWorld, 2);
		// This has to be the last view made, because the row about another view's packet takes
		// views.back().
		View(&demoWorld, 2); // another view, for the packet of another view
		if (row.effects) {
			EffectsScene(view, 3);
		} else {
			DemoScene(view);
		}
		// The change comes after the capture and before the preparation, so the capture's own
		// checks pass and only the preparation can notice it.
		if (row.change) {
			row.change(*this, view);
		}
		R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
		const classicSpecialFrameDomainView_s *v = row.effects ? R_ClassicSpecialFrameDomain_FindMirelEffectsView(&view)
		                                                       : R_ClassicSpecialFrameDomain_FindRenderDemoView(&view);
		ASSERT_NE(v, nullptr);
		// One record per row: the demo scene has no effects pass, and the effects view lies in a
		// world the demo does not play into.
		EXPECT_EQ(NumViews(), 1);
		EXPECT_EQ(v->failure, row.failure) << Why(v);
		EXPECT_EQ(v->ready, row.failure == CSFF_NONE);
		if (row.detail >= 0) {
			EXPECT_EQ(v->detail, row.detail) << Why(v);
		}
		EXPECT_TRUE(Stats().prepared);
		// A refused view does not make the frame invalid. Only the status changes, from "ready" to
		// "fallback".
		EXPECT_TRUE(Stats().valid);
		EXPECT_STREQ(Stats().status, row.failure == CSFF_NONE ? "ready" : "fallback");
		// For a ready row the index is CSFF_NONE, whose counter must stay 0 because success is not
		// counted as a failure.
		EXPECT_EQ(Stats().failures[row.failure], row.failure == CSFF_NONE ? 0 : 1);
		if (row.failure != CSFF_NONE) {
			// A failed record gets no seal and adds nothing to the frame's hash or effect mask.
			EXPECT_EQ(v->hash, 0u);
			EXPECT_EQ(Stats().hash, 0u);
			EXPECT_EQ(Stats().effectsMask, 0);
			continue;
		}
		EXPECT_EQ(v->firstPass, 0);
		EXPECT_EQ(v->sceneIndex, 0);
		// The frame's hash is a fold over the ready records that starts at 0, so with one record
		// it is a single combine step.
		EXPECT_EQ(Stats().hash, ClassicDomain_HashCombine(0, v->hash));
		if (row.effects) {
			EXPECT_EQ(v->effectsMask, 3);
			EXPECT_EQ(Stats().effectsMask, 3);
			EXPECT_EQ(v->passCount, 1);
			// An effects pass is a command and not a list of surfaces, so it carries no draw
			// packets.
			EXPECT_EQ(v->drawPackets, 0);
			EXPECT_EQ(R_ClassicSpecialFrameDomain_FindRenderDemoView(&view), nullptr);
		} else {
			EXPECT_EQ(v->surfaceCount, 2);
			EXPECT_EQ(v->demoFrame, 5);
			EXPECT_EQ(v->passCount, 3);
			// Two depth packets, none for the interaction pass and two ambient packets.
			EXPECT_EQ(v->drawPackets, 4);
			EXPECT_EQ(R_ClassicSpecialFrameDomain_FindMirelEffectsView(&view), nullptr);
		}
	}
}

// The playback is read while preparing: a demo that stops afterwards leaves the record as it was.
TEST_F(ClassicSpecialFrameDomainTest, ThePlaybackIsReadWhilePreparingNotWhenClaimed) {
	Play();
	viewDef_s &view = View(&demoWorld, 2);
	DemoScene(view);
	R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
	// Stopping the demo between the preparation and the claim must not matter. The same change
	// made before the preparation gives CSFF_RENDER_DEMO_STATE.
	player.playbackDemo = nullptr;
	ASSERT_TRUE(R_ClassicSpecialFrameDomain_ReadyForBackend(&view, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_GL));
	EXPECT_TRUE(R_ClassicSpecialFrameDomain_RecordOwned(&view, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_GL, 2));
}

// Covers the frames that yield no records at all, for bad packets or for want of a matching scene,
// and then the one case where records are made until the pool is full.
TEST_F(ClassicSpecialFrameDomainTest, UntrustedPacketsGiveNoRecordsAndAFullPoolOnlySetsOverflow) {
	Play();
	// Packets out of sort-key order within a pass.
	viewDef_s &view = View(&demoWorld, 2);
	ASSERT_TRUE(frame->AddScene(&view, false));
	ASSERT_TRUE(frame->AddPass(RPC_DEPTH, true, false));
	// The ordering arguments run 1 and then 0, which is the wrong way round within one pass.
	ASSERT_TRUE(frame->AddDrawPacket(view.surfaces[0], RPC_DEPTH, 1, 0));
	ASSERT_TRUE(frame->AddDrawPacket(view.surfaces[1], RPC_DEPTH, 0, 0));
	frame->FinishScene();
	// Makes sure the frame is really out of order; otherwise the expectations below would test
	// nothing.
	ASSERT_FALSE(frame->ValidateSortKeys());
	R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
	EXPECT_STREQ(Stats().status, "packet-invalid");
	EXPECT_TRUE(Stats().prepared);
	EXPECT_FALSE(Stats().valid);
	EXPECT_FALSE(Stats().overflow);
	// Packets out of order are counted under the same failure as an overflow. The overflow flag
	// tells the two apart: it is false here and true in the next case.
	EXPECT_EQ(Stats().failures[CSFF_SCENE_PACKET_OVERFLOW], 1);
	EXPECT_EQ(Stats().scenes, 1);
	EXPECT_EQ(NumViews(), 0);

	// A packet frame that overflowed.
	frame->Clear();
	DemoScene(view);
	frame->SetOverflow(SPO_DRAWS);
	R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
	EXPECT_STREQ(Stats().status, "packet-invalid");
	EXPECT_TRUE(Stats().overflow);
	EXPECT_EQ(NumViews(), 0);

	// No scene of either kind: no demo plays while the frame is captured.
	frame->Clear();
	// The playback is taken away only for the capture and put back before the preparation. The
	// scene therefore never becomes a render-demo scene, and a demo running at preparation time
	// does not turn it into one.
	player.playbackDemo = nullptr;
	DemoScene(view);
	Play();
	R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
	EXPECT_STREQ(Stats().status, "prepared");
	EXPECT_TRUE(Stats().valid);
	EXPECT_EQ(NumViews(), 0);

	// 33 scenes of the demo world that each hold a special-effects pass ask for 66 records: a
	// render-demo record (failed: no depth pass) and an effects record each. The first 64 are made.
	frame->Clear();
	for (int i = 0; i < 33; i++) {
		EffectsScene(View(&demoWorld, 1), 1);
	}
	R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
	// Two records per scene fill the pool of 64 after 32 scenes, so both records of the 33rd are
	// refused.
	EXPECT_EQ(NumViews(), 64);
	EXPECT_EQ(Stats().views, 64);
	EXPECT_EQ(Stats().renderDemoViews, 32);
	EXPECT_EQ(Stats().effectsViews, 32);
	// The 32 effects records are ready and the 32 render-demo records are not.
	EXPECT_EQ(Stats().readyViews, 32);
	// 66 records asked for less 64 made.
	EXPECT_EQ(Stats().failures[CSFF_VIEW_POOL_OVERFLOW], 2);
	EXPECT_TRUE(Stats().overflow);
	EXPECT_FALSE(Stats().valid);
	EXPECT_STREQ(Stats().status, "view-overflow");
	// The last view is the 33rd scene's, which got no record, so a lookup gives null and not some
	// other view's record.
	EXPECT_EQ(R_ClassicSpecialFrameDomain_FindMirelEffectsView(&views.back()), nullptr);
}

// Follows three records, two ready and one failed, through readiness, claims on Vulkan and the
// closing of GL's frame. The order counts: the counters add up from step to step, and GL is closed
// without having claimed anything.
TEST_F(ClassicSpecialFrameDomainTest, OwnershipFallbackAndClosingAFrameFollowEachBackEnd) {
	Play();
	viewDef_s &demo = View(&demoWorld, 2);
	DemoScene(demo);
	viewDef_s &effects = View(&otherWorld, 1);
	EffectsScene(effects, 3);
	viewDef_s &failed = View(&otherWorld, 1);
	EffectsScene(failed, 3, false); // not a command pass
	R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
	ASSERT_EQ(NumViews(), 3);
	ASSERT_STREQ(Stats().status, "fallback");
	const classicSpecialFrameDomainView_s *d = R_ClassicSpecialFrameDomain_FindRenderDemoView(&demo);
	const classicSpecialFrameDomainView_s *e = R_ClassicSpecialFrameDomain_FindMirelEffectsView(&effects);
	const classicSpecialFrameDomainView_s *f = R_ClassicSpecialFrameDomain_FindMirelEffectsView(&failed);
	ASSERT_TRUE(d != nullptr && e != nullptr && f != nullptr);
	ASSERT_TRUE(d->ready && e->ready && !f->ready);
	// The ready records are folded in scene order. The failed one is left out altogether, not
	// folded in as a zero.
	EXPECT_EQ(Stats().hash, ClassicDomain_HashCombine(ClassicDomain_HashCombine(0, d->hash), e->hash));
	const uint64_t frameHash = Stats().hash;

	// Readiness: the record, its scope, a valid back end, and fault injection bit 2.
	EXPECT_TRUE(R_ClassicSpecialFrameDomain_ReadyForBackend(&demo, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_VULKAN));
	// The view has a ready record, but of the other scope, so the scope must match as well as the
	// view.
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_ReadyForBackend(&demo, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_GL));
	// The value 2 names neither back end and must be refused before it is used as an index.
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_ReadyForBackend(&demo, CSF_SCOPE_RENDER_DEMO, classicDomainBackend_t(2)));
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_ReadyForBackend(&failed, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_GL));
	// Both values contain bit 2, alone in 2 and with others in 7 (4 + 2 + 1), so the bit has to be
	// tested with a mask and not by equality.
	for (int fault : {2, 7}) {
		ScopedCVar inject(r_rendererSharedFaultInject, std::to_string(fault).c_str());
		for (const viewDef_s *view : {&demo, &effects, &failed}) {
			for (classicSpecialFrameDomainScope_t scope : {CSF_SCOPE_RENDER_DEMO, CSF_SCOPE_SPECIAL_EFFECTS}) {
				for (classicDomainBackend_t backend : {CLASSIC_DOMAIN_GL, CLASSIC_DOMAIN_VULKAN}) {
					EXPECT_FALSE(R_ClassicSpecialFrameDomain_ReadyForBackend(view, scope, backend)) << fault;
				}
			}
		}
	}
	{
		// 5 is 4 + 1 and lacks bit 2, so this domain stays ready.
		ScopedCVar inject(r_rendererSharedFaultInject, "5"); // the other domains' bits
		EXPECT_TRUE(R_ClassicSpecialFrameDomain_ReadyForBackend(&effects, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_GL));
	}

	// Vulkan: the demo owned with its surface count (a wrong count refused), the effects in two claims.
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_RecordOwned(&demo, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_VULKAN, 1));
	EXPECT_TRUE(R_ClassicSpecialFrameDomain_RecordOwned(&demo, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_VULKAN, 2));
	// Claiming again what is already owned still answers true, but counts as a duplicate and adds
	// no work.
	EXPECT_TRUE(R_ClassicSpecialFrameDomain_RecordOwned(&demo, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_VULKAN, 2));
	// The scene's mask is 3, so a claim of bit 2 is accepted and leaves the record pending until
	// bit 1 is reported too.
	EXPECT_TRUE(R_ClassicSpecialFrameDomain_RecordOwned(&effects, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_VULKAN, 2));
	EXPECT_EQ(e->backends[CLASSIC_DOMAIN_VULKAN].state, CLASSIC_DOMAIN_PENDING);
	// 4 holds neither effect bit. The claim is rejected and the bit already reported is kept, as
	// the next claim completes the mask.
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_RecordOwned(&effects, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_VULKAN, 4));
	EXPECT_TRUE(R_ClassicSpecialFrameDomain_RecordOwned(&effects, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_VULKAN, 1));
	EXPECT_EQ(e->backends[CLASSIC_DOMAIN_VULKAN].state, CLASSIC_DOMAIN_OWNED);
	// A failed record and an invalid back end are refused without counting.
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_RecordOwned(&failed, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_VULKAN, 3));
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_RecordOwned(&demo, CSF_SCOPE_RENDER_DEMO, classicDomainBackend_t(2), 2));
	// A fallback after ownership only counts a duplicate.
	R_ClassicSpecialFrameDomain_RecordBackendFallback(&demo, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_VULKAN,
	                                                  CSFF_BACKEND_REJECTED, 1);
	EXPECT_EQ(d->backends[CLASSIC_DOMAIN_VULKAN].state, CLASSIC_DOMAIN_OWNED);
	const classicSpecialFrameDomainBackendStats_s &vk = Stats().backends[CLASSIC_DOMAIN_VULKAN];
	EXPECT_EQ(vk.ownedViews, 2);
	EXPECT_EQ(vk.ownedWork, 3); // two surfaces and one effects pass
	// The claim with surface count 1 and the claim with effect value 4.
	EXPECT_EQ(vk.rejected, 2);
	// The second claim of the demo and the fallback reported after it was owned.
	EXPECT_EQ(vk.duplicate, 2);
	EXPECT_EQ(vk.fallbackViews, 0);

	// GL owned nothing: closing its frame declines the ready records with "backendRejected" 0 and
	// the failed one with its own reason; Vulkan's states stay as they were.
	R_ClassicSpecialFrameDomain_FinalizeBackendFrame(CLASSIC_DOMAIN_GL);
	for (const classicSpecialFrameDomainView_s *v : {d, e}) {
		EXPECT_EQ(v->backends[CLASSIC_DOMAIN_GL].state, CLASSIC_DOMAIN_FALLBACK);
		EXPECT_EQ(v->backends[CLASSIC_DOMAIN_GL].failure, CSFF_BACKEND_REJECTED);
		EXPECT_EQ(v->backends[CLASSIC_DOMAIN_GL].detail, 0);
		EXPECT_EQ(v->backends[CLASSIC_DOMAIN_VULKAN].state, CLASSIC_DOMAIN_OWNED);
	}
	EXPECT_EQ(f->backends[CLASSIC_DOMAIN_GL].state, CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(f->backends[CLASSIC_DOMAIN_GL].failure, CSFF_INVALID_PASS_RANGE);
	EXPECT_EQ(f->backends[CLASSIC_DOMAIN_GL].detail, f->detail);
	// Closing works on one back end only, so even a failed record stays pending on Vulkan until
	// Vulkan's own frame is closed.
	EXPECT_EQ(f->backends[CLASSIC_DOMAIN_VULKAN].state, CLASSIC_DOMAIN_PENDING);
	const classicSpecialFrameDomainBackendStats_s &gl = Stats().backends[CLASSIC_DOMAIN_GL];
	EXPECT_EQ(gl.fallbackViews, 3);
	EXPECT_EQ(gl.fallbackWork, 2);
	EXPECT_EQ(gl.ownedViews, 0);
	EXPECT_EQ(gl.duplicate, 0);
	EXPECT_EQ(Stats().fallbackViews, 3);
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_ReadyForBackend(&demo, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_GL));
	// The record is ready, but GL has already declined it, so a late claim is refused. Unlike a
	// claim on a failed record, this one is counted as rejected.
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_RecordOwned(&demo, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_GL, 2));
	EXPECT_EQ(gl.rejected, 1);
	// Closing again changes nothing; back-end reports never touch the records' seals.
	R_ClassicSpecialFrameDomain_FinalizeBackendFrame(CLASSIC_DOMAIN_GL);
	// An invalid back end is ignored, with no counter or state changed.
	R_ClassicSpecialFrameDomain_FinalizeBackendFrame(classicDomainBackend_t(2));
	EXPECT_EQ(gl.fallbackViews, 3);
	EXPECT_EQ(Stats().hash, frameHash);
	// Recomputing the seal gives the stored value although both back ends have changed state
	// since, so the seal covers the prepared data and not the ownership.
	EXPECT_EQ(d->hash, R_ClassicSpecialFrameDomain_RecordHash(*d));
	EXPECT_STREQ(Stats().status, "fallback");
}

TEST_F(ClassicSpecialFrameDomainTest, TheReportLinePrintsTheStatisticsAndTheSelfTestClearsTheFrame) {
	Play();
	viewDef_s &demo = View(&demoWorld, 2);
	DemoScene(demo);
	viewDef_s &effects = View(&otherWorld, 1);
	EffectsScene(effects, 2);
	// This cvar supplies the requested=1 of the report line.
	ScopedCVar gate(r_rendererSharedSpecialFrame, "1");
	R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
	ASSERT_TRUE(R_ClassicSpecialFrameDomain_RecordOwned(&demo, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_GL, 2));
	// GL owns the demo and declines the effects view on closing, which gives GL=1/1 and
	// fallback=1. Vulkan's frame is never closed, so it reports 0/0.
	R_ClassicSpecialFrameDomain_FinalizeBackendFrame(CLASSIC_DOMAIN_GL);
	// Sixteen hex digits and the terminating null.
	char hash[17];
	std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Stats().hash));
	R_ClassicSpecialFrameDomain_PrintGfxInfo();
	EXPECT_EQ(Common().Output(), std::string("Renderer shared special frame: requested=1 prepared=1 valid=1 overflow=0 "
	                                         "scenes=2 views=2(demo=1 mirel=1) ready=2 fallback=1 effectsMask=0x2 "
	                                         "hash=") +
	                                 hash + " status=ready GL=1/1 VK=0/0\n");

	// The record seals and the frame's fold, beside domain_hash.py.
	const classicSpecialFrameDomainView_s *d = R_ClassicSpecialFrameDomain_FindRenderDemoView(&demo);
	const classicSpecialFrameDomainView_s *e = R_ClassicSpecialFrameDomain_FindMirelEffectsView(&effects);
	ASSERT_TRUE(d != nullptr && e != nullptr);
	ScopedTempDir dir("special_frame_hash");
	std::string cases;
	for (const classicSpecialFrameDomainView_s *v : {d, e}) {
		cases += "fnv";
		// The order and the 32-bit width of these fields are part of the seal. A field added to
		// the record's hash or moved within it has to change here too, or the reference answers
		// will differ.
		for (int32_t field : {int32_t(v->scope), v->sceneIndex, v->firstPass, v->surfaceCount, v->drawPackets,
		                      v->passCount, v->demoFrame, v->effectsMask}) {
			cases += " i32:" + std::to_string(field);
		}
		cases += "\n";
	}
	char hashes[64];
	// The third case folds the two seals from 0 in record order, which must give the frame's hash.
	std::snprintf(hashes, sizeof(hashes), "combine 0 0x%llx 0x%llx\n", static_cast<unsigned long long>(d->hash),
	              static_cast<unsigned long long>(e->hash));
	const std::string in = dir.Write("cases.txt", cases + hashes), answers = dir.Path() + "/answers.txt";
	ASSERT_EQ(RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/domain_hash.py", {"cases", in, answers})
	              .status,
	          0);
	char expected[80];
	// One answer per line in the order of the cases: the demo's seal, the effects' seal and the
	// frame's fold.
	std::snprintf(expected, sizeof(expected), "%016llx\n%016llx\n%s\n", static_cast<unsigned long long>(d->hash),
	              static_cast<unsigned long long>(e->hash), hash);
	EXPECT_EQ(ReadFileBytes(answers), expected);

	// The self-test leaves the domain empty, so it runs last. The records d and e point to must
	// not be read after it.
	ASSERT_TRUE(RendererClassicSpecialFrameDomain_RunSelfTest());
	EXPECT_EQ(NumViews(), 0);
	EXPECT_STREQ(Stats().status, "empty");
	EXPECT_FALSE(Stats().prepared);
	EXPECT_EQ(R_ClassicSpecialFrameDomain_FindRenderDemoView(&demo), nullptr);
}

TEST_F(ClassicSpecialFrameDomainTest, EnumerationNamesAreFixed) {
	// The position in the list is the failure's value. A new failure needs its name at the
	// matching index, because the loop below reads an entry for every value under
	// CSFF_NUM_FAILURES.
	const char *const names[] = {"none",
	                             "unavailable",
	                             "scenePacketOverflow",
	                             "viewPoolOverflow",
	                             "unsupportedView",
	                             "invalidSceneRange",
	                             "invalidPassRange",
	                             "sourcePacketMismatch",
	                             "renderDemoState",
	                             "specialEffectState",
	                             "backendNotReady",
	                             "backendRejected",
	                             "backendCoverageMismatch"};
	for (int i = 0; i < CSFF_NUM_FAILURES; i++) {
		EXPECT_STREQ(ClassicSpecialFrameDomainFailure_Name(i), names[i]);
	}
	// One below the first value and one past the last both give a name instead of reading outside
	// the table.
	EXPECT_STREQ(ClassicSpecialFrameDomainFailure_Name(-1), "unknown");
	EXPECT_STREQ(ClassicSpecialFrameDomainFailure_Name(CSFF_NUM_FAILURES), "unknown");
}

/*
	The effect-bit rule beside special_effect_bits.py: every mask 1-3 and every sequence of up to
	three reports (a back end and a value 0-7), then GL's frame closed.
*/

const char *SpecialFrameStateName(classicDomainOwnership_t state) {
	// Any state other than owned and fallback prints as pending.
	return state == CLASSIC_DOMAIN_OWNED ? "owned" : state == CLASSIC_DOMAIN_FALLBACK ? "fallback" : "pending";
}

std::string SpecialFrameCounters(const classicSpecialFrameDomainBackendStats_s &c) {
	// The order of the six counters is part of the text compared with the script's lines, so it
	// cannot change on one side alone.
	return std::to_string(c.ownedViews) + "," + std::to_string(c.fallbackViews) + "," + std::to_string(c.ownedWork) +
	       "," + std::to_string(c.fallbackWork) + "," + std::to_string(c.rejected) + "," + std::to_string(c.duplicate);
}

// The script writes one line per case with its input and every expected result. The test reads the
// input back from the line, runs it through the domain, builds the same line from what it sees and
// compares the two whole.
TEST_F(ClassicSpecialFrameDomainTest, TheEffectBitRuleEqualsTheReference) {
	ScopedTempDir dir("special_effect_bits");
	const std::string out = dir.Path() + "/cases.txt";
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/special_effect_bits.py", {"all", out});
	ASSERT_EQ(run.status, 0) << run.out;
	const std::string text = ReadFileBytes(out);
	viewDef_s &view = View(&otherWorld, 1);
	int cases = 0;
	size_t start = 0;
	// Takes one line per newline, so text after the last newline would not be run; the count at
	// the end shows whether a case is missing.
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
		const std::string expected = text.substr(start, end - start);
		int mask = 0;
		char reportText[64] = {};
		// A case without reports has nothing for the second conversion to match, so sscanf returns
		// 1 and reportText stays the empty string it was initialised to. The width 63 leaves room
		// for the null.
		ASSERT_EQ(std::sscanf(expected.c_str(), "mask=%d reports=%63[0-9:,]", &mask, reportText) >= 1, true)
		    << expected;
		std::vector<std::pair<int, int>> reports;
		for (const char *p = reportText; *p != '\0';) {
			int backend = 0, value = 0, used = 0;
			// %n stores the number of characters read and is not counted in the result, so a
			// complete pair gives 2. The pointer then moves by that number and over a comma if one
			// follows.
			ASSERT_EQ(std::sscanf(p, "%d:%d%n", &backend, &value, &used), 2) << expected;
			reports.emplace_back(backend, value);
			p += used;
			p += *p == ',' ? 1 : 0;
		}
		// The same view serves every case. Clearing the frame and preparing it again gives a fresh
		// record with no bits reported.
		frame->Clear();
		EffectsScene(view, mask);
		R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
		const classicSpecialFrameDomainView_s *v = R_ClassicSpecialFrameDomain_FindMirelEffectsView(&view);
		ASSERT_TRUE(v != nullptr && v->ready) << expected;
		std::string answers, reported;
		for (const auto &[backend, value] : reports) {
			const bool answer = R_ClassicSpecialFrameDomain_RecordOwned(&view, CSF_SCOPE_SPECIAL_EFFECTS,
			                                                            classicDomainBackend_t(backend), value);
			answers += std::string(answers.empty() ? "" : ",") + (answer ? "1" : "0");
			// Rebuilt from the parsed pairs and not copied from the line, so a parsing mistake
			// shows up in the comparison.
			reported += (reported.empty() ? "" : ",") + std::to_string(backend) + ":" + std::to_string(value);
		}
		// These references stay on the record, so the states read after GL is closed are the new
		// ones.
		const classicSpecialFrameDomainBackendState_s &gl = v->backends[CLASSIC_DOMAIN_GL];
		const classicSpecialFrameDomainBackendState_s &vk = v->backends[CLASSIC_DOMAIN_VULKAN];
		// This part is written before GL's frame is closed, because closing changes GL's state and
		// counters.
		std::string got = "mask=" + std::to_string(mask) + " reports=" + reported + " answers=" + answers + " | GL=" +
		                  SpecialFrameStateName(gl.state) + "/" + std::to_string(gl.reported) +
		                  " VK=" + SpecialFrameStateName(vk.state) + "/" + std::to_string(vk.reported) +
		                  " | GL=" + SpecialFrameCounters(Stats().backends[CLASSIC_DOMAIN_GL]) +
		                  " VK=" + SpecialFrameCounters(Stats().backends[CLASSIC_DOMAIN_VULKAN]);
		R_ClassicSpecialFrameDomain_FinalizeBackendFrame(CLASSIC_DOMAIN_GL);
		got += std::string(" | closed GL=") + SpecialFrameStateName(gl.state) + " VK=" + SpecialFrameStateName(vk.state) +
		       " fallback GL=" +
		       (gl.state == CLASSIC_DOMAIN_FALLBACK ? ClassicSpecialFrameDomainFailure_Name(gl.failure) : "none") +
		       " GLcounters=" + SpecialFrameCounters(Stats().backends[CLASSIC_DOMAIN_GL]);
		// Stops at the first difference, since one wrong rule would otherwise fail thousands of
		// cases.
		ASSERT_EQ(got, expected);
		cases++;
	}
	// Three masks, and 16 possible reports (two back ends times eight values) in sequences of
	// length 0 to 3: 3 * (1 + 16 + 256 + 4096) = 13107. An empty or shortened case file fails
	// here.
	EXPECT_EQ(cases, 3 * (1 + 16 + 16 * 16 + 16 * 16 * 16));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
