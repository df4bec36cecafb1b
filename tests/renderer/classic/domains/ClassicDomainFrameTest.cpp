// The classic render domains' shared frame, on a small test domain built only on it: lifecycle and
// statuses, the view pool and its overflow, the ownership and fallback protocols, back-end
// refusal, the child bounds, texture handles and the hashes against domain_hash.py.

#include "TestDomain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/cvars/CVar.h"
#include "renderer/images/Image.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The TestDomain_ functions take no domain object, so the prepared frame, the statistics and the
// back-end reports are state shared by all tests in the process. The fixture therefore opens the
// gate and resets that state before each test, and closes and resets it again afterwards.
class ClassicDomainFrameTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		TestDomain_SetGate(true);
		TestDomain_ResetFrame();
		frame = std::make_unique<kaScenePacketFrame>();
		frame->Clear();
	}
	void TearDown() override {
		TestDomain_SetGate(false);
		TestDomain_ResetFrame();
	}

	// A scene of the view with one pass of the category.
	void AddScene(const viewDef_s *view, renderPassCategory_t pass = RPC_AMBIENT) {
		// ASSERT_TRUE returns from the function it stands in, which is why these helpers return
		// void. A failure here ends AddScene, not the test that called it.
		ASSERT_TRUE(frame->AddScene(view, false));
		ASSERT_TRUE(frame->AddPass(pass, true, false));
		frame->FinishScene();
	}

	// One ready view of two scenes (the second a duplicate) and a second ready view.
	void PrepareTwoViews() {
		// Scene order decides the record index: views[0] gets record 0 and views[1] record 1. The
		// coverage masks in the ownership tests rest on this, with bit value 1 for views[0] and 2
		// for views[1].
		AddScene(&views[0]);
		AddScene(&views[1]);
		TestDomain_PrepareFrame(*frame);
		ASSERT_EQ(TestDomain_NumViews(), 2);
		ASSERT_TRUE(TestDomain_FindView(&views[0])->head.ready);
		ASSERT_TRUE(TestDomain_FindView(&views[1])->head.ready);
	}

	// Declared first, so it is built before SetUp registers the variables and is destroyed after
	// the other members, which go in reverse order.
	ScopedConsoleSystems console;
	std::unique_ptr<kaScenePacketFrame> frame;
	// The domain looks a view up by its address, so zeroed definitions are enough. The 65th,
	// views[64], is there for the pool overflow, and views[5] and views[9] serve as views that
	// were never prepared.
	viewDef_s views[66] = {};
};

// A synthetic scene list: the packet frame itself holds no more than 64 scenes.
std::vector<scenePacket_s> Scenes(const viewDef_s *views, int count, int draws) {
	std::vector<scenePacket_s> scenes(count);
	for (int i = 0; i < count; i++) {
		scenes[i] = scenePacket_s{};
		// The scene keeps a pointer into the caller's array, so the array has to outlive the
		// returned list.
		scenes[i].view = &views[i];
		scenes[i].category = SPC_WORLD;
		scenes[i].firstPass = i;
		scenes[i].passCount = 1;
		// With up to three draws per scene the packet ranges stay apart: scene 0 starts at packet
		// 0, scene 1 at packet 3. The larger count used for the draw pool makes them overlap,
		// which does no harm there because that test checks counts, not packet indexes.
		scenes[i].firstDrawPacket = 3 * i;
		scenes[i].drawPacketCount = draws;
		// A different identity per scene, 0x1000, 0x1001 and so on. It is part of the record hash,
		// so records with otherwise equal contents still hash differently.
		scenes[i].viewIdentity = 0x1000 + uint64_t(i);
	}
	return scenes;
}

TEST_F(ClassicDomainFrameTest, ResetLeavesEmptyUnpreparedAndNothingReady) {
	AddScene(&views[0]);
	TestDomain_PrepareFrame(*frame);
	// Proves there was something to clear; without it the checks below would also pass on a domain
	// that had never prepared a frame.
	ASSERT_STREQ(TestDomain_Stats()->status, "ready");
	TestDomain_ResetFrame();
	const testDomainStats_s *s = TestDomain_Stats();
	EXPECT_STREQ(s->status, "empty");
	EXPECT_FALSE(s->head.prepared);
	// An unprepared frame is not valid, whereas a prepared frame without views is. The status text
	// reads "empty" in both cases, so prepared and valid are what tell them apart.
	EXPECT_FALSE(s->head.valid);
	EXPECT_FALSE(s->head.overflow);
	EXPECT_EQ(TestDomain_NumViews(), 0);
	EXPECT_EQ(s->frameHash, 0u);
	for (int backend : {0, 1}) {
		EXPECT_FALSE(TestDomain_ReadyForBackend(&views[0], backend));
	}
}

TEST_F(ClassicDomainFrameTest, NoEligibleSceneIsEmptyButPrepared) {
	struct caseRow {
		const char *what;
		bool gate;
		renderPassCategory_t pass;
		bool subview;
	} rows[] = {
	    {"gate off", false, RPC_AMBIENT, false},
	    {"no pass of the domain's category", true, RPC_GUI, false},
	};
	for (const caseRow &row : rows) {
		SCOPED_TRACE(row.what);
		// The packet frame is kept across rows. Without the clear the second row would hold four
		// scenes and the expected count of 2 would fail.
		frame->Clear();
		TestDomain_SetGate(row.gate);
		AddScene(&views[0], row.pass);
		AddScene(&views[1], row.pass);
		TestDomain_PrepareFrame(*frame);
		const testDomainStats_s *s = TestDomain_Stats();
		EXPECT_TRUE(s->head.prepared);
		EXPECT_TRUE(s->head.valid);
		// Scenes are counted before eligibility is judged, so both show up here while considered
		// stays at 0.
		EXPECT_EQ(s->scenes, 2);
		EXPECT_EQ(s->considered, 0);
		EXPECT_EQ(TestDomain_NumViews(), 0);
		EXPECT_STREQ(s->status, "empty");
		EXPECT_FALSE(TestDomain_ReadyForBackend(&views[0], 0));
	}
}

TEST_F(ClassicDomainFrameTest, TwoScenesOfOneViewGiveOneRecordTheFirstWins) {
	AddScene(&views[0]);
	AddScene(&views[0]);
	TestDomain_PrepareFrame(*frame);
	ASSERT_EQ(TestDomain_NumViews(), 1);
	// Counts distinct views, not scenes: the second scene of the same view adds nothing.
	EXPECT_EQ(TestDomain_Stats()->considered, 1);
	EXPECT_EQ(TestDomain_ViewByIndex(0)->head.sceneIndex, 0);
	EXPECT_EQ(TestDomain_ViewForScenePacket(0), TestDomain_ViewByIndex(0));
	// The duplicate scene does not lead to the record of its view. Looking up by view finds the
	// record, but looking up by scene finds it just for the scene that created it.
	EXPECT_EQ(TestDomain_ViewForScenePacket(1), nullptr);
	EXPECT_EQ(TestDomain_FindView(&views[0]), TestDomain_ViewByIndex(0));
	EXPECT_EQ(TestDomain_ViewByIndex(1), nullptr);
	EXPECT_EQ(TestDomain_ViewByIndex(-1), nullptr);
	EXPECT_STREQ(TestDomain_Stats()->status, "ready");
}

TEST_F(ClassicDomainFrameTest, TheSixtyFifthViewFailsWithThePoolOverflow) {
	struct caseRow {
		const char *what;
		// Selects between the two failure statuses: with 64 ready views the frame is mixed, with
		// none ready it is a plain fallback. The 65th view fails the same way in both rows.
		bool firstUnsupported; // every view but the 65th unsupported
		const char *status;
	} rows[] = {
	    {"some view ready", false, "mixed-view-fallback"},
	    {"no view ready", true, "fallback"},
	};
	for (const caseRow &row : rows) {
		SCOPED_TRACE(row.what);
		// No draws are requested, so the draw pool cannot run out and the view pool is the one
		// limit under test.
		std::vector<scenePacket_s> scenes = Scenes(views, 65, 0);
		for (int i = 0; i < 64 && row.firstUnsupported; i++) {
			scenes[i].legacyBridge = 1;
		}
		TestDomain_PrepareScenes(scenes.data(), 65, false);
		const testDomainStats_s *s = TestDomain_Stats();
		EXPECT_EQ(TestDomain_NumViews(), 64);
		// The view without a record is still considered, so considered (65) exceeds the number of
		// records (64).
		EXPECT_EQ(s->considered, 65);
		EXPECT_EQ(s->consideredKind[0], 65);
		EXPECT_EQ(s->failures[TDF_VIEW_POOL_OVERFLOW], 1);
		// The view that found no room counts as a fallback too: 64 unsupported plus 1 gives 65 in
		// the second row, and just that 1 in the first.
		EXPECT_EQ(s->fallbackViews, row.firstUnsupported ? 65 : 1);
		EXPECT_EQ(s->readyViews, row.firstUnsupported ? 0 : 64);
		EXPECT_TRUE(s->head.overflow);
		EXPECT_FALSE(s->head.valid);
		EXPECT_STREQ(s->status, row.status);
		EXPECT_EQ(TestDomain_FindView(&views[64]), nullptr);
		// A report about the view that got no record is untracked, and nothing else.
		TestDomain_RecordBackendFallback(&views[64], 0, TDF_BACKEND_REJECTED, 0);
		// The second row expects 1 again, not 2, so preparing a new frame also clears the back-end
		// coverage of the previous one.
		EXPECT_EQ(TestDomain_BackendCoverage(0)->untracked, 1);
		EXPECT_EQ(TestDomain_BackendCoverage(0)->fallbackViews, 0);
	}
}

TEST_F(ClassicDomainFrameTest, FailedViewsAndOverflowReasons) {
	// The unsupported scene in the middle takes no draws. The pool therefore stands at 200 when
	// the third scene asks, and 200 + 200 = 400 does not fit in 256.
	std::vector<scenePacket_s> scenes = Scenes(views, 3, 200);
	scenes[1].legacyBridge = 1; // unsupported: fails, no overflow
	// The third asks for 200 draws after the first took 200 of 256: the draw pool overflows.
	TestDomain_PrepareScenes(scenes.data(), 3, false);
	const testDomainStats_s *s = TestDomain_Stats();
	ASSERT_EQ(TestDomain_NumViews(), 3);
	const testDomainView_s *unsupported = TestDomain_ViewByIndex(1);
	EXPECT_FALSE(unsupported->head.ready);
	EXPECT_EQ(unsupported->head.failure, TDF_UNSUPPORTED_VIEW);
	EXPECT_EQ(unsupported->head.failureDetail, 1);
	// A failed view has hash 0 and a first draw of -1, so it carries neither a content hash nor a
	// usable draw range.
	EXPECT_EQ(unsupported->head.hash, 0u);
	EXPECT_EQ(unsupported->firstDraw, -1);
	const testDomainView_s *overflowed = TestDomain_ViewByIndex(2);
	EXPECT_EQ(overflowed->head.failure, TDF_DRAW_POOL_OVERFLOW);
	// The detail is the number of draws asked for, 200, not the 144 by which the pool fell short.
	// The request is refused whole: numDraws is 0, not the 56 that were left.
	EXPECT_EQ(overflowed->head.failureDetail, 200);
	EXPECT_EQ(overflowed->firstDraw, -1);
	EXPECT_EQ(overflowed->numDraws, 0);
	EXPECT_EQ(s->failures[TDF_UNSUPPORTED_VIEW], 1);
	EXPECT_EQ(s->failures[TDF_DRAW_POOL_OVERFLOW], 1);
	EXPECT_EQ(s->fallbackViews, 2);
	EXPECT_TRUE(s->head.overflow);
	EXPECT_STREQ(s->status, "mixed-view-fallback");
	// The first view keeps what it took.
	EXPECT_TRUE(TestDomain_ViewByIndex(0)->head.ready);
	EXPECT_EQ(TestDomain_ViewByIndex(0)->numDraws, 200);

	// Unsupported alone fails the frame's validity but does not overflow it; a packet frame that
	// overflowed marks the domain's frame before any view.
	scenes = Scenes(views, 2, 1);
	scenes[1].legacyBridge = 1;
	// s was fetched before this call and is not fetched again: the statistics live in one place
	// and each preparation refills them, so the old pointer shows the new frame.
	TestDomain_PrepareScenes(scenes.data(), 2, false);
	EXPECT_FALSE(s->head.overflow);
	EXPECT_FALSE(s->head.valid);
	scenes[1].legacyBridge = 0;
	TestDomain_PrepareScenes(scenes.data(), 2, true);
	EXPECT_TRUE(s->head.overflow);
	EXPECT_FALSE(s->head.valid);
	// Both views are ready, yet the status is still mixed, because an overflowed packet frame may
	// have lost scenes the domain never got to see.
	EXPECT_EQ(s->readyViews, 2);
	EXPECT_STREQ(s->status, "mixed-view-fallback");
}

TEST_F(ClassicDomainFrameTest, ChildAccessorsKeepToTheirBounds) {
	std::vector<scenePacket_s> scenes = Scenes(views, 2, 3);
	scenes[1].legacyBridge = 1;
	TestDomain_PrepareScenes(scenes.data(), 2, false);
	const testDomainView_s *view = TestDomain_ViewByIndex(0);
	ASSERT_NE(view, nullptr);
	for (int i = 0; i < 3; i++) {
		ASSERT_NE(TestDomain_ViewDraw(view, i), nullptr);
		// Scene 0 starts at draw packet 0, so its packet index equals the child index.
		EXPECT_EQ(TestDomain_ViewDraw(view, i)->packetIndex, i);
	}
	EXPECT_EQ(TestDomain_ViewDraw(view, 3), nullptr);
	EXPECT_EQ(TestDomain_ViewDraw(view, -1), nullptr);
	EXPECT_EQ(TestDomain_ViewDraw(TestDomain_ViewByIndex(1), 0), nullptr); // failed view
	// The copy has the same draw range and readiness as the original, so its address is all that
	// can get it refused.
	testDomainView_s copy = *view; // a record outside the pool
	EXPECT_EQ(TestDomain_ViewDraw(&copy, 0), nullptr);

	// The rule itself: parent in use, index in the range, range inside the children in use.
	struct ruleRow {
		// In the rows, {0, 1, 0, 3, 2, 3} is the last legal child: index 2 of range 0..2 with
		// three children in use. With first 1 the range would end at 4, past the 3 in use, so even
		// index 0 is refused. With first 0x7fffffff, first + count does not fit in an int, so the
		// rule must hold without relying on that sum. A range of count 0 has no index 0.
		int parent, parents, first, count, index, children;
		bool expect;
	} rows[] = {
	    {0, 1, 0, 3, 2, 3, true},           {1, 1, 0, 3, 0, 3, false},  {-1, 1, 0, 3, 0, 3, false},
	    {0, 1, 0, 3, 3, 3, false},          {0, 1, 1, 3, 0, 3, false},  {0, 1, -1, 3, 0, 3, false},
	    {0, 1, 0x7fffffff, 2, 0, 3, false}, {0, 1, 2, 0, 0, 3, false},
	};
	for (const ruleRow &r : rows) {
		EXPECT_EQ(ClassicDomain_ChildInRange(r.parent, r.parents, r.first, r.count, r.index, r.children), r.expect)
		    << r.parent << " " << r.first << " " << r.count << " " << r.index;
	}
}

TEST_F(ClassicDomainFrameTest, RecordOwnedTwice) {
	PrepareTwoViews();
	const classicDomainCoverage_s *gl = TestDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	EXPECT_TRUE(TestDomain_ReadyForBackend(&views[1], CLASSIC_DOMAIN_GL));
	// The last two arguments are the counts the back end claims to have covered. These scenes have
	// no draws, and 0 and 1 are the counts that match their records.
	EXPECT_TRUE(TestDomain_RecordOwned(&views[1], CLASSIC_DOMAIN_GL, 0, 1));
	// Repeating a matching claim is answered true, so a back end that asks twice still learns that
	// it owns the view. It raises the duplicate count but must not add to the owned views or sums
	// again.
	EXPECT_TRUE(TestDomain_RecordOwned(&views[1], CLASSIC_DOMAIN_GL, 0, 1));
	EXPECT_EQ(gl->duplicate, 1);
	EXPECT_EQ(gl->ownedViews, 1);
	// Bit 1, since views[1] is record 1.
	EXPECT_EQ(gl->ownedMask, uint64_t(2));
	EXPECT_EQ(gl->ownedSums[1], 1);
	// A repeat with other counts is answered false but does not take ownership away. It counts as
	// a duplicate and not as a mismatch: the mismatch count further down is 1, from the claim on
	// views[0] alone.
	EXPECT_FALSE(TestDomain_RecordOwned(&views[1], CLASSIC_DOMAIN_GL, 0, 2));
	EXPECT_EQ(gl->duplicate, 2);
	EXPECT_EQ(TestDomain_FindView(&views[1])->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_TRUE(TestDomain_ReadyForBackend(&views[1], CLASSIC_DOMAIN_GL));

	// A claim whose counts differ from the record is a mismatch fallback with the first count.
	EXPECT_FALSE(TestDomain_RecordOwned(&views[0], CLASSIC_DOMAIN_GL, 7, 1));
	const testDomainView_s *v0 = TestDomain_FindView(&views[0]);
	EXPECT_EQ(v0->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(v0->head.backendFailure[CLASSIC_DOMAIN_GL], TDF_BACKEND_COVERAGE_MISMATCH);
	EXPECT_EQ(v0->head.backendDetail[CLASSIC_DOMAIN_GL], 7);
	EXPECT_EQ(gl->mismatches, 1);
	EXPECT_EQ(gl->fallbackViews, 1);
	EXPECT_EQ(gl->fallbackMask, uint64_t(1));
	// The frame's own failure table records the back end's reason as well, next to the
	// per-back-end coverage.
	EXPECT_EQ(TestDomain_Stats()->failures[TDF_BACKEND_COVERAGE_MISMATCH], 1);
	EXPECT_FALSE(TestDomain_ReadyForBackend(&views[0], CLASSIC_DOMAIN_GL));
	// Reports never touch a record's contents, its hash or the status.
	EXPECT_EQ(v0->head.hash, TestDomain_RecordHash(v0));
	EXPECT_STREQ(TestDomain_Stats()->status, "ready");
	// No record: false, nothing counted.
	EXPECT_FALSE(TestDomain_RecordOwned(&views[5], CLASSIC_DOMAIN_GL, 0, 1));
	// An ownership claim on a view without a record leaves untracked alone, unlike a fallback
	// report on such a view, which raises it.
	EXPECT_EQ(gl->untracked, 0);
}

// A domain may answer every repeated claim false; it still counts the duplicate and keeps the view
// owned, and a first claim is unaffected.
TEST_F(ClassicDomainFrameTest, ARepeatedClaimCanBeRefusedOutright) {
	PrepareTwoViews();
	const classicDomainCoverage_s *gl = TestDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	const classicDomainRepeatClaim_t never = CLASSIC_DOMAIN_REPEAT_FALSE;
	EXPECT_TRUE(TestDomain_RecordOwned(&views[1], CLASSIC_DOMAIN_GL, 0, 1, never));
	// The counts match the first claim, so under the default policy this call would return true;
	// the policy argument alone turns the answer around.
	EXPECT_FALSE(TestDomain_RecordOwned(&views[1], CLASSIC_DOMAIN_GL, 0, 1, never));
	EXPECT_EQ(gl->duplicate, 1);
	EXPECT_EQ(gl->ownedViews, 1);
	EXPECT_EQ(TestDomain_FindView(&views[1])->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_TRUE(TestDomain_ReadyForBackend(&views[1], CLASSIC_DOMAIN_GL));
	// The default answer for the same repeat, on the other view.
	EXPECT_TRUE(TestDomain_RecordOwned(&views[0], CLASSIC_DOMAIN_GL, 0, 1));
	EXPECT_TRUE(TestDomain_RecordOwned(&views[0], CLASSIC_DOMAIN_GL, 0, 1));
	// Duplicates add up per back end, whatever policy each claim used: one from views[1] and one
	// from views[0].
	EXPECT_EQ(gl->duplicate, 2);
}

TEST_F(ClassicDomainFrameTest, OwningAFailedViewRecordsNotReadyWithItsFailure) {
	std::vector<scenePacket_s> scenes = Scenes(views, 1, 0);
	scenes[0].legacyBridge = 1;
	TestDomain_PrepareScenes(scenes.data(), 1, false);
	EXPECT_FALSE(TestDomain_ReadyForBackend(&views[0], CLASSIC_DOMAIN_GL));
	// The counts would match, so the refusal comes from the view not being ready. That is why the
	// reason is "not ready", why no mismatch is counted below, and why the detail carries the
	// failure found during preparation.
	EXPECT_FALSE(TestDomain_RecordOwned(&views[0], CLASSIC_DOMAIN_GL, 0, 1));
	const testDomainView_s *v = TestDomain_FindView(&views[0]);
	EXPECT_EQ(v->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_FALLBACK);
	EXPECT_EQ(v->head.backendFailure[CLASSIC_DOMAIN_GL], TDF_BACKEND_NOT_READY);
	EXPECT_EQ(v->head.backendDetail[CLASSIC_DOMAIN_GL], TDF_UNSUPPORTED_VIEW);
	EXPECT_EQ(TestDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->mismatches, 0);
}

TEST_F(ClassicDomainFrameTest, FallbackAfterOwnedChangesOnlyTheDuplicateCount) {
	PrepareTwoViews();
	ASSERT_TRUE(TestDomain_RecordOwned(&views[0], CLASSIC_DOMAIN_GL, 0, 1));
	// Copies, not pointers: the accessors return the live records, which the report below changes,
	// so a pointer would compare the data with itself.
	const classicDomainCoverage_s before = *TestDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	const testDomainStats_s statsBefore = *TestDomain_Stats();
	TestDomain_RecordBackendFallback(&views[0], CLASSIC_DOMAIN_GL, TDF_BACKEND_COVERAGE_MISMATCH, 3);
	classicDomainCoverage_s after = *TestDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	EXPECT_EQ(after.duplicate, before.duplicate + 1);
	// With the one expected change undone, a comparison of the whole record shows that no other
	// field moved.
	after.duplicate = before.duplicate;
	EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
	EXPECT_EQ(std::memcmp(TestDomain_Stats()->failures, statsBefore.failures, sizeof(statsBefore.failures)), 0);
	EXPECT_EQ(TestDomain_FindView(&views[0])->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
}

TEST_F(ClassicDomainFrameTest, GLAndVulkanAreIndependent) {
	PrepareTwoViews();
	ASSERT_TRUE(TestDomain_RecordOwned(&views[1], CLASSIC_DOMAIN_GL, 0, 1));
	// The same view is owned by GL and refused by Vulkan. State, failure and detail are kept per
	// back end in the record, so neither report counts as a repeat of the other.
	TestDomain_RecordBackendFallback(&views[1], CLASSIC_DOMAIN_VULKAN, TDF_NONE, 42);
	const classicDomainCoverage_s *gl = TestDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	const classicDomainCoverage_s *vk = TestDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN);
	// Equals 2 when both masks have bit 1 set and share no other bit.
	EXPECT_EQ(gl->ownedMask & vk->fallbackMask, uint64_t(2));
	EXPECT_EQ(gl->fallbackMask, 0u);
	EXPECT_EQ(vk->ownedMask, 0u);
	EXPECT_EQ(vk->fallbackViews, 1);
	// The fallback call passes a reason and a detail but no counts, so this sum comes from the
	// view's record.
	EXPECT_EQ(vk->fallbackSums[1], 1);
	EXPECT_EQ(vk->duplicate, 0);
	const testDomainView_s *v = TestDomain_FindView(&views[1]);
	// Reason 0 is stored as the domain's backend-rejected reason.
	EXPECT_EQ(v->head.backendFailure[CLASSIC_DOMAIN_VULKAN], TDF_BACKEND_REJECTED);
	EXPECT_EQ(v->head.backendDetail[CLASSIC_DOMAIN_VULKAN], 42);
	EXPECT_EQ(TestDomain_Stats()->failures[TDF_BACKEND_REJECTED], 1);
	EXPECT_TRUE(TestDomain_ReadyForBackend(&views[1], CLASSIC_DOMAIN_GL));
	EXPECT_FALSE(TestDomain_ReadyForBackend(&views[1], CLASSIC_DOMAIN_VULKAN));
	// Vulkan's own claim can still own view 0.
	EXPECT_TRUE(TestDomain_RecordOwned(&views[0], CLASSIC_DOMAIN_VULKAN, 0, 1));
	EXPECT_EQ(vk->ownedMask, uint64_t(1));
}

TEST_F(ClassicDomainFrameTest, BackEndTwoIsRefusedEverywhere) {
	PrepareTwoViews();
	// Taken by value before the loop, so that the comparison at the end covers everything the
	// refused calls might have changed.
	const testDomainStats_s before = *TestDomain_Stats();
	for (int backend : {2, -1, 0x7fffffff}) {
		SCOPED_TRACE(backend);
		EXPECT_FALSE(TestDomain_ReadyForBackend(&views[0], backend));
		EXPECT_FALSE(TestDomain_RecordOwned(&views[0], backend, 0, 1));
		TestDomain_RecordBackendFallback(&views[0], backend, TDF_BACKEND_REJECTED, 1);
		// On a valid back end a report for a view without a record counts as untracked. Here there
		// is no back end to count it against, so it must vanish as well.
		TestDomain_RecordBackendFallback(&views[9], backend, TDF_BACKEND_REJECTED, 1);
		// An invalid back end yields a separate record of zeros instead of null, so a caller can
		// read it without a check. It must not be the GL or Vulkan record, and it must still be
		// zero after the reports above.
		const classicDomainCoverage_s *zero = TestDomain_BackendCoverage(backend);
		ASSERT_NE(zero, nullptr);
		EXPECT_NE(zero, TestDomain_BackendCoverage(0));
		EXPECT_NE(zero, TestDomain_BackendCoverage(1));
		const classicDomainCoverage_s allZero = {};
		EXPECT_EQ(std::memcmp(zero, &allZero, sizeof(allZero)), 0);
		EXPECT_STREQ(ClassicDomainBackend_Name(backend), "unknown");
	}
	EXPECT_EQ(std::memcmp(TestDomain_Stats(), &before, sizeof(before)), 0);
	EXPECT_EQ(TestDomain_FindView(&views[0])->head.state[0], CLASSIC_DOMAIN_PENDING);
	EXPECT_STREQ(ClassicDomainBackend_Name(0), "GL");
	EXPECT_STREQ(ClassicDomainBackend_Name(1), "Vulkan");
}

TEST_F(ClassicDomainFrameTest, FaultInjectionBitsSelectTheirDomains) {
	PrepareTwoViews();
	// 0 to 7 covers every combination of the three bits. The value 5, for instance, hits the
	// domains with bits 1 and 4 and leaves the one with bit 2 alone.
	for (int value = 0; value <= 7; value++) {
		r_rendererSharedFaultInject.SetInteger(value); // cheat-protected: past the console's check
		for (int bit : {1, 2, 4}) {
			EXPECT_EQ(ClassicDomain_FaultInjected(bit), (value & bit) != 0) << value << " " << bit;
			// The view stays prepared and ready throughout; the variable is consulted at the time
			// of the question, so an injected fault takes effect without preparing the frame
			// again.
			EXPECT_EQ(ClassicDomain_ReadyForBackend(&TestDomain_FindView(&views[0])->head, 0, bit),
			          (value & bit) == 0);
		}
		// A domain that passes no bit cannot be hit by any value.
		EXPECT_FALSE(ClassicDomain_FaultInjected(0));
	}
	// The variable outlives this test, and a bit left set would make views unready in the tests
	// that follow.
	r_rendererSharedFaultInject.SetInteger(0);
}

TEST_F(ClassicDomainFrameTest, StatusTextsAreTruncatedCopies) {
	// Four bytes longer than a status. Filled with 'x', the extra bytes act as guards that show a
	// write past the end.
	char status[CLASSIC_DOMAIN_STATUS_SIZE + 4];
	std::memset(status, 'x', sizeof(status));
	const std::string longText(200, 'a');
	ClassicDomain_SetStatus(status, longText.c_str());
	// 95 characters and the terminator fill the 96 bytes. A copy without the terminator would run
	// on into the guard bytes.
	EXPECT_EQ(std::string(status), std::string(CLASSIC_DOMAIN_STATUS_SIZE - 1, 'a'));
	EXPECT_EQ(status[CLASSIC_DOMAIN_STATUS_SIZE], 'x'); // nothing written past the 96 bytes
	// A null text is accepted and leaves an empty status.
	ClassicDomain_SetStatus(status, nullptr);
	EXPECT_STREQ(status, "");
}

TEST_F(ClassicDomainFrameTest, TextureHandlesNeverOutliveTheirFrameOrImage) {
	auto table = std::make_unique<classicDomainTextureTable_s>();
	table->numEntries = 0;
	table->generation = 0;
	// Moves the generation from 0 to 1 before anything is added, since handles of generation 0 are
	// not valid.
	table->ResetFrame();
	ASSERT_EQ(table->generation, 1u);
	kaImage a("textures/a"), b("textures/b");
	a.resourceIdentity = 11;
	b.resourceIdentity = 12;
	const classicDomainTextureHandle ha = table->Append(&a, 5, 3, 64, 32, true, false, false);
	const classicDomainTextureHandle hb = table->Append(&b, 6, -1, 8, 8, false, true, true);
	// The upper 32 bits hold the generation, the lower ones the slot index plus 1. Slot 0 of
	// generation 1 is thus 0x100000001, and a lower half of 0 can mean "no index".
	EXPECT_EQ(ha, (uint64_t(1) << 32) | 1);
	EXPECT_EQ(hb, (uint64_t(1) << 32) | 2);
	ASSERT_NE(table->Resolve(ha), nullptr);
	EXPECT_EQ(table->Resolve(ha)->image, &a);
	EXPECT_EQ(table->Resolve(hb)->nameHash, 6u);
	EXPECT_EQ(table->Resolve(0), nullptr);
	EXPECT_EQ(table->Resolve((uint64_t(1) << 32) | 3), nullptr);    // not in use
	EXPECT_EQ(table->Resolve((uint64_t(1) << 32) | 8193), nullptr); // index 8192
	EXPECT_EQ(table->Resolve(uint64_t(1) << 32), nullptr);          // no index
	// The table noted identity 12 when the image was added. The pointer and the slot are still
	// good, but the changed identity makes the handle stale, without touching the handle of the
	// other image.
	b.resourceIdentity = 13;                                         // reloaded
	EXPECT_EQ(table->Resolve(hb), nullptr);
	EXPECT_NE(table->Resolve(ha), nullptr);
	// A missing image gets handle 0, which never resolves.
	EXPECT_EQ(table->Append(nullptr, 0, 0, 0, 0, false, false, false), 0u);

	table->ResetFrame(); // the previous frame's handles are gone, even once the slot is reused
	EXPECT_EQ(table->Resolve(ha), nullptr);
	const classicDomainTextureHandle again = table->Append(&a, 5, 3, 64, 32, true, false, false);
	// Same image and same slot as ha, so the lower half is 1 again; the generation, now 2, is what
	// keeps the old handle from resolving to the new entry.
	EXPECT_EQ(again, (uint64_t(2) << 32) | 1);
	EXPECT_EQ(table->Resolve(ha), nullptr);
	EXPECT_NE(table->Resolve(again), nullptr);

	// A full table hands out nothing more; the generation wraps past 0.
	table->numEntries = CLASSIC_DOMAIN_MAX_TEXTURES;
	// The count was set by hand to reach the limit without filling the slots. A refused image gets
	// handle 0, as a missing one does.
	EXPECT_EQ(table->Append(&a, 5, 3, 64, 32, true, false, false), 0u);
	table->generation = 0xFFFFFFFFu;
	table->ResetFrame();
	// 0xFFFFFFFF + 1 wraps to 0, which is skipped because 0 marks an invalid generation.
	EXPECT_EQ(table->generation, 1u);
	EXPECT_EQ(ClassicDomain_EncodeTextureHandle(0, 0), 0u);
	EXPECT_EQ(ClassicDomain_EncodeTextureHandle(1, CLASSIC_DOMAIN_MAX_TEXTURES), 0u);
	EXPECT_EQ(ClassicDomain_EncodeTextureHandle(1, -1), 0u);
}

/*
	The hashes against domain_hash.py
*/

std::vector<std::string> RunHashOracle(const std::vector<std::string> &cases) {
	ScopedTempDir dir("domain-hash");
	const std::string in = dir.Path() + "/cases.txt";
	const std::string out = dir.Path() + "/answers.txt";
	{
		// The block closes the stream, and with it flushes the cases to disk, before the script
		// opens the file.
		std::ofstream f(in);
		for (const std::string &c : cases) {
			f << c << "\n";
		}
	}
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/domain_hash.py";
	// EXPECT rather than ASSERT: the fatal form returns without a value and does not compile in a
	// function that returns a vector. The caller therefore has to check the number of answers
	// itself.
	EXPECT_EQ(RunPythonFile(script, {"cases", in, out}).status, 0);
	std::vector<std::string> answers;
	std::ifstream f(out);
	for (std::string line; std::getline(f, line);) {
		answers.push_back(line);
	}
	EXPECT_EQ(answers.size(), cases.size());
	return answers;
}

std::string Hex(uint64_t v) {
	char text[24];
	// The cast fits the argument to %llx on platforms where uint64_t is unsigned long.
	std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(v));
	return text;
}

std::string HexBytes(const std::string &s) {
	std::string out;
	// The unsigned type matters for bytes from 0x80 up: as a negative char, 0xff would be widened
	// to ffffffff and not print as two digits.
	for (unsigned char c : s) {
		char two[4];
		std::snprintf(two, sizeof(two), "%02x", c);
		out += two;
	}
	return out;
}

uint32_t FloatBits(float f) {
	// Copying the bits keeps what a decimal text could lose, such as the sign of -0.0f, whose bits
	// are 80000000 while those of 0.0f are 0.
	uint32_t bits;
	std::memcpy(&bits, &f, sizeof(bits));
	return bits;
}

TEST_F(ClassicDomainFrameTest, HashesEqualTheReference) {
	// cases and ours grow in step: each case line is pushed together with this code's own result,
	// and entry i of one is checked against entry i of the other after a single run of the script.
	std::vector<std::string> cases;
	std::vector<uint64_t> ours;

	// Byte and value forms over the same typed sequences.
	struct seq {
		int32_t i;
		uint32_t u;
		uint64_t w;
		bool b;
		float f;
		const char *s;
	} seqs[] = {
	    {0, 0, 0, false, 0.0f, ""},
	    {-1, 0xffffffffu, ~uint64_t(0), true, -0.0f, "a"},
	    {-2147483647 - 1, 0x80000000u, 0x8000000000000000ull, true, 1.5f, "textures/base_wall/lfwall13f3"},
	    {123456789, 7, 0x0123456789abcdefull, false, 3.4e38f, "\x01\xff quote\" sep/\\"},
	};
	for (const seq &q : seqs) {
		// The calls must follow the order in which the case text lists the values, because the
		// hash depends on the sequence.
		classicDomainHash_s h;
		h.Int32(q.i);
		h.Uint32(q.u);
		h.Uint64(q.w);
		h.Bool(q.b);
		h.Float(q.f);
		h.String(q.s);
		char f32[16];
		std::snprintf(f32, sizeof(f32), "%08x", FloatBits(q.f));
		const std::string typed = "i32:" + std::to_string(q.i) + " u32:" + std::to_string(q.u) +
		                          " u64:" + std::to_string(q.w) + " bool:" + (q.b ? "1" : "0") + " f32:" + f32;
		// For an empty text the str item is left out, so String must leave the value unchanged in
		// that case.
		cases.push_back("fnv " + typed + (q.s[0] != 0 ? " str:" + HexBytes(q.s) : std::string()));
		ours.push_back(h.value);

		// The value hash is fed the same numbers but no string, so typed is reused as it stands.
		classicDomainValueHash_s v;
		v.Int32(q.i);
		v.Uint32(q.u);
		v.Uint64(q.w);
		v.Bool(q.b);
		v.Float(q.f);
		cases.push_back("mix " + typed);
		ours.push_back(v.value);
	}
	// An empty sequence is the start value; the fold of the special-frame domain.
	cases.push_back("fnv");
	ours.push_back(classicDomainHash_s{}.value);
	uint64_t fold = 0x14650fb0739d0383ull;
	std::string combine = "combine 0x14650fb0739d0383";
	for (uint64_t v : {uint64_t(0), uint64_t(1), ~uint64_t(0), uint64_t(0x9e3779b97f4a7c15ull)}) {
		// Each result is the seed of the next step, so the values in the case line must keep this
		// order.
		fold = ClassicDomain_HashCombine(fold, v);
		combine += " " + std::to_string(v);
	}
	cases.push_back(combine);
	ours.push_back(fold);

	// A prepared frame: its record hashes (kind, draw count, identity, float, packet indexes) and
	// its frame hash, from the fields the reference names.
	std::vector<scenePacket_s> scenes = Scenes(views, 4, 2);
	// The four scenes cover the different outcomes: a world view, a subview, an unsupported view
	// and a duplicate. The duplicate gets no record, which leaves 3.
	scenes[1].category = SPC_SUBVIEW;
	scenes[2].legacyBridge = 1;
	scenes[3].view = &views[0]; // a second scene of view 0
	TestDomain_PrepareScenes(scenes.data(), 4, false);
	ASSERT_EQ(TestDomain_NumViews(), 3);
	std::string frameCase = "frame 4 2 " + std::to_string(TestDomain_Stats()->consideredKind[0]) + " " +
	                        std::to_string(TestDomain_Stats()->consideredKind[1]) + " 3";
	for (int i = 0; i < 3; i++) {
		const testDomainView_s *v = TestDomain_ViewByIndex(i);
		frameCase += " " + std::to_string(v->head.sceneIndex) + " " + std::to_string(v->head.kind) + " " +
		             (v->head.ready ? "1" : "0") + " " + std::to_string(v->head.failure) + " " +
		             std::to_string(v->head.hash);
		// A failed view has no contents to hash, but it still takes part in the frame hash through
		// its fields above, with hash 0.
		if (v->head.ready) {
			std::string record = "fnv i32:" + std::to_string(v->head.kind) + " i32:" + std::to_string(v->numDraws) +
			                     " u64:" + std::to_string(v->viewIdentity);
			char f32[16];
			// Recomputed here from the draw count, not read from the record: two draws give 1.0,
			// bits 3f800000. The line for view 0 then ends in u64:4096 f32:3f800000 i32:0 i32:1.
			std::snprintf(f32, sizeof(f32), "%08x", FloatBits(0.5f * float(v->numDraws)));
			record += std::string(" f32:") + f32;
			for (int d = 0; d < v->numDraws; d++) {
				record += " i32:" + std::to_string(TestDomain_ViewDraw(v, d)->packetIndex);
			}
			cases.push_back(record);
			ours.push_back(v->head.hash);
		}
	}
	cases.push_back(frameCase);
	ours.push_back(TestDomain_Stats()->frameHash);

	// Texture handle encoding, next generation and resolution.
	for (uint32_t gen : {0u, 1u, 0xfffffffeu, 0xffffffffu}) {
		// 8191 is the last index that fits and 8192 the first that does not; generation 0 is
		// invalid with any index.
		for (int index : {0, 1, 8191, 8192}) {
			cases.push_back("encode " + std::to_string(gen) + " " + std::to_string(index));
			ours.push_back(ClassicDomain_EncodeTextureHandle(gen, index));
		}
		cases.push_back("next " + std::to_string(gen));
		ours.push_back(ClassicDomain_NextGeneration(gen));
	}

	// Resolution over a table of this frame with one reloaded image.
	auto table = std::make_unique<classicDomainTextureTable_s>();
	table->numEntries = 0;
	// ResetFrame raises it to 5, the generation used in the handles and case lines below.
	table->generation = 4;
	table->ResetFrame();
	kaImage kept("textures/kept"), reloaded("textures/reloaded");
	table->Append(&kept, 1, 1, 4, 4, true, false, false);
	table->Append(&reloaded, 2, 2, 4, 4, true, false, false);
	// Changed after Append, so the table holds the old identity and the entry is stale.
	reloaded.resourceIdentity++;
	// In order: a live entry, the reloaded image, a slot not in use, a handle of the previous
	// generation, an index past the table, a handle without index, and 0. Just the first should
	// resolve.
	for (classicDomainTextureHandle handle :
	     {ClassicDomain_EncodeTextureHandle(5, 0), ClassicDomain_EncodeTextureHandle(5, 1),
	      ClassicDomain_EncodeTextureHandle(5, 2), ClassicDomain_EncodeTextureHandle(4, 0),
	      (uint64_t(5) << 32) | 8193, uint64_t(5) << 32, uint64_t(0)}) {
		const int index = ClassicDomain_TextureHandleIndex(handle);
		const bool inTable = index >= 0 && index < table->numEntries;
		// The entry is read when the index lies within the slots in use; otherwise the reference
		// is given handle 0 and no matching image.
		const classicDomainTextureEntry_s *entry = inTable ? &table->entries[index] : nullptr;
		// The script knows no images, so the last item tells it whether the entry's image still
		// has the identity it was added with, which is true for kept alone.
		cases.push_back("resolve " + std::to_string(handle) + " 5 " + std::to_string(table->numEntries) + " " +
		                std::to_string(entry != nullptr ? entry->handle : 0) + " " +
		                (entry != nullptr && entry->image == &kept ? "1" : "0"));
		ours.push_back(table->Resolve(handle) != nullptr ? 1 : 0);
	}

	const std::vector<std::string> answers = RunHashOracle(cases);
	// Fatal, because the loop below indexes answers by case number and would read past its end if
	// the script had written too few lines.
	ASSERT_EQ(answers.size(), cases.size());
	for (size_t i = 0; i < cases.size(); i++) {
		// rfind with position 0 tests for a prefix. The script answers next and resolve in decimal
		// and the rest as 16 hex digits: "next 1" gives 2, "encode 1 0" gives 0000000100000001.
		const bool decimal = cases[i].rfind("next", 0) == 0 || cases[i].rfind("resolve", 0) == 0;
		EXPECT_EQ(decimal ? std::to_string(ours[i]) : Hex(ours[i]), answers[i]) << cases[i];
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
