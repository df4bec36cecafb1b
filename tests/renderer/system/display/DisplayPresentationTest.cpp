// The display presentation record and the flat-diffuse stage.

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "lib/math/Vector.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/world/FrontEndRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Returns the record by value, so a test can keep one reading and compare it with a later one
// after further operations.
renderDisplayPresentation_t Read() {
	renderDisplayPresentation_t record;
	R_GetDisplayPresentation(&record);
	return record;
}

// Sets the record to a known state through its operations: a fresh device, ready.
void FreshDevice() {
	// Ready must follow BeginDevice: beginning leaves available at 0, and frames submitted before
	// Ready are not counted.
	R_DisplayPresentationBeginDevice();
	R_DisplayPresentationReady();
	// The first value is read back as samples and the second as interval.
	R_DisplayPresentationParameters(4, 1, -1, 3);
}

// The record is the process's: each test gives back the one it found, so that a failure it leaves
// behind never reaches the loads and restarts of the tests after it.
class DisplayPresentationTest : public ::testing::Test {
protected:
	void SetUp() override { saved = R_DisplayPresentationRecordForTest(); }
	void TearDown() override { R_DisplayPresentationRecordForTest() = saved; }
	// A full copy, so restoring it also undoes the writes that tests make directly through the
	// reference from R_DisplayPresentationRecordForTest.
	renderDisplayPresentation_t saved{};
};

// Counters are compared with earlier readings, not with fixed numbers, because the record is
// shared by the process and may already hold counts.
TEST_F(DisplayPresentationTest, ADeviceLifeCountsSubmittedAndPresentedFrames) {
	const uint64_t generation = Read().generation;
	R_DisplayPresentationBeginDevice();
	renderDisplayPresentation_t r = Read();
	EXPECT_EQ(r.generation, generation + 1);
	EXPECT_EQ(r.available, 0u);
	EXPECT_EQ(r.outcome, RDO_READY);
	EXPECT_EQ(r.parameter, -1);
	EXPECT_FALSE(R_DisplayPresentationUsable(r));
	// Nothing counts before the device is ready.
	R_DisplayPresentationSubmitted();
	EXPECT_EQ(Read().submitted, r.submitted);
	R_DisplayPresentationReady();
	R_DisplayPresentationParameters(4, 1, -1, 3);
	// Read after Ready, so the differences checked below cover just the three frames of the loop.
	const uint64_t submitted = Read().submitted, presented = Read().presented;
	for (int i = 0; i < 3; i++) {
		R_DisplayPresentationSubmitted();
		R_DisplayPresentationPresented();
	}
	r = Read();
	EXPECT_EQ(r.submitted, submitted + 3);
	EXPECT_EQ(r.presented, presented + 3);
	EXPECT_EQ(r.outcome, RDO_PRESENTING);
	EXPECT_TRUE(R_DisplayPresentationUsable(r));
	EXPECT_EQ(r.samples, 4);
	EXPECT_EQ(r.interval, 1);
	// After presenting, shutdown goes idle.
	R_DisplayPresentationShutdown();
	EXPECT_EQ(Read().outcome, RDO_IDLE);
	EXPECT_EQ(Read().available, 0u);
	// A null destination has to be accepted; the call passes by returning.
	R_GetDisplayPresentation(nullptr);
}

TEST_F(DisplayPresentationTest, ShutdownAfterAFailureKeepsTheFailureOutcome) {
	FreshDevice();
	const uint64_t failures = Read().failures;
	// The outcome 5 and the native code -9 are stored as given. Shutdown then keeps the 5, where a
	// device that was presenting would go to RDO_IDLE.
	R_DisplayPresentationFailed(5, -9);
	EXPECT_EQ(Read().failures, failures + 1);
	EXPECT_EQ(Read().native, -9);
	R_DisplayPresentationShutdown();
	EXPECT_EQ(Read().outcome, 5u);
}

TEST_F(DisplayPresentationTest, AChangeScopeReportsOneFailureAtMost) {
	uint64_t failures = Read().failures;
	{
		// Nothing is reported inside this block, so the end of the scope records the outcome given
		// to the constructor. The braces matter, because the destructor does the reporting.
		renderDisplayChangeScope_t scope(RDO_RESTART_FAILED);
	}
	EXPECT_EQ(Read().failures, failures + 1);
	EXPECT_EQ(Read().outcome, RDO_RESTART_FAILED);
	failures = Read().failures;
	{
		renderDisplayChangeScope_t scope(RDO_RESTART_FAILED);
		// A failure reported inside the scope wins: the count rises by one, not two, and the
		// outcome stays 4 instead of becoming RDO_RESTART_FAILED.
		R_DisplayPresentationFailed(4, 12);
	}
	EXPECT_EQ(Read().failures, failures + 1);
	EXPECT_EQ(Read().outcome, 4u);
	failures = Read().failures;
	{
		renderDisplayChangeScope_t scope(RDO_RESTART_FAILED);
		// Success leaves the failure count alone and makes the display available again, although
		// the block before ended in a failure.
		scope.Succeeded();
	}
	EXPECT_EQ(Read().failures, failures);
	EXPECT_EQ(Read().available, 1u);
	EXPECT_EQ(Read().outcome, RDO_READY);
}

TEST_F(DisplayPresentationTest, TwoReadingsNameTheSameDisplayWhileNoDeviceOrFailureCameBetween) {
	FreshDevice();
	const renderDisplayPresentation_t a = Read();
	R_DisplayPresentationSubmitted();
	R_DisplayPresentationPresented();
	// The frame counters differ between the two readings, so the comparison has to leave them out.
	EXPECT_TRUE(R_DisplayPresentationSameDisplay(a, Read()));
	R_DisplayPresentationFailed(3, 0);
	EXPECT_FALSE(R_DisplayPresentationSameDisplay(a, Read()));
	// BeginDevice moves the generation on, so the first reading stays out of date even though a
	// device is ready again.
	FreshDevice();
	EXPECT_FALSE(R_DisplayPresentationSameDisplay(a, Read()));
}

TEST_F(DisplayPresentationTest, CountersAtTheirMaximumTakeTheDeviceOutInsteadOfWrapping) {
	const uint64_t max = std::numeric_limits<uint64_t>::max();
	struct {
		// The pointer to member lets one loop drive each counter together with the operation that
		// raises it.
		uint64_t renderDisplayPresentation_t::*counter;
		void (*operation)();
	} cases[] = {{&renderDisplayPresentation_t::submitted, R_DisplayPresentationSubmitted},
	             {&renderDisplayPresentation_t::presented, R_DisplayPresentationPresented},
	             {&renderDisplayPresentation_t::failures, [] { R_DisplayPresentationFailed(4, 1); }}};
	for (const auto &c : cases) {
		// Each case needs a ready device again, because the case before it left available at 0.
		FreshDevice();
		R_DisplayPresentationRecordForTest().*c.counter = max;
		c.operation();
		const renderDisplayPresentation_t r = Read();
		// Unsigned arithmetic would turn max + 1 into 0. The counter has to stay at max instead,
		// and for the failure case the outcome is RDO_IDLE, not the 4 that was passed.
		EXPECT_EQ(r.*c.counter, max);
		EXPECT_EQ(r.available, 0u);
		EXPECT_EQ(r.outcome, RDO_IDLE);
	}
	// A generation at its maximum stays, goes idle and never becomes ready.
	R_DisplayPresentationRecordForTest().generation = max;
	R_DisplayPresentationBeginDevice();
	R_DisplayPresentationReady();
	EXPECT_EQ(Read().generation, max);
	EXPECT_EQ(Read().outcome, RDO_IDLE);
	EXPECT_EQ(Read().available, 0u);
	// With the generation at its maximum no device can become ready, so the record is cleared
	// here; TearDown then puts back the saved one.
	std::memset(&R_DisplayPresentationRecordForTest(), 0, sizeof(renderDisplayPresentation_t));
}

TEST(FlatDiffuseTest, AFlaggedEntityDrawsWhiteTintedAndTheBlackImageStays) {
	globalImages->Init(); // registers the two flat images
	viewEntity_s space;
	space.flatDiffuseFlags = 1;
	space.flatDiffuseColor[0] = 2.0f;  // clamped to 1
	space.flatDiffuseColor[1] = 0.5f;
	space.flatDiffuseColor[2] = -1.0f; // clamped to 0
	drawSurf_s surface;
	surface.entity = &space;
	kaImage stage("textures/base");
	const kaImage *image = &stage;
	float color[3] = {0.8f, 0.8f, 0.8f};
	// Starts at 9, so the 0 expected in x must have been written by the call.
	kaVec4 parms(9, 9, 9, 9);
	EXPECT_TRUE(RB_FlatDiffuseSurfaceActive(&surface));
	EXPECT_FALSE(RB_FlatDiffuseSweepActive(&surface));
	RB_ApplyFlatDiffuseStage(&surface, image, color, parms);
	EXPECT_EQ(image, globalImages->GetImage("_white"));
	// The stage colour is multiplied by the clamped flat colour: 0.8 * 1 = 0.8, 0.8 * 0.5 = 0.4
	// and 0.8 * 0 = 0.
	EXPECT_FLOAT_EQ(color[0], 0.8f);
	EXPECT_FLOAT_EQ(color[1], 0.4f);
	EXPECT_FLOAT_EQ(color[2], 0.0f);
	EXPECT_EQ(parms.x, 0.0f);

	const kaImage *black = globalImages->GetImage("_black");
	image = black;
	float kept[3] = {0.3f, 0.3f, 0.3f};
	// For the black image both the pointer and the colour come through unchanged: 0.3 is not
	// halved to 0.15.
	RB_ApplyFlatDiffuseStage(&surface, image, kept, parms);
	EXPECT_EQ(image, black);
	EXPECT_FLOAT_EQ(kept[1], 0.3f);

	// The view weapon never qualifies.
	space.depthHackInView = 1;
	EXPECT_FALSE(RB_FlatDiffuseSurfaceActive(&surface));
}

TEST(FlatDiffuseTest, TheSweepRunsWithTheBackEndsViewTime) {
	viewEntity_s space;
	space.flatDiffuseFlags = 3;
	space.sweepSpeed = 2.0f;
	space.sweepWidth = 0.5f;
	drawSurf_s surface;
	surface.entity = &space;
	kaVec4 parms;
	EXPECT_TRUE(RB_FlatDiffuseSweepActive(&surface));
	// Without a view there is no time to run the sweep by, and x has to be 0.
	backEnd.viewDef = nullptr;
	RB_GetFlatDiffuseParams(&surface, parms);
	EXPECT_EQ(parms.x, 0.0f);
	viewDef_s view;
	view.shaderTimeSec = 10.0f;
	backEnd.viewDef = &view;
	RB_GetFlatDiffuseParams(&surface, parms);
	EXPECT_FLOAT_EQ(parms.x, 0.3f);
	// The speed and the width are passed through in y and z, while w keeps just a fraction below
	// 1.
	EXPECT_FLOAT_EQ(parms.y, 2.0f);
	EXPECT_FLOAT_EQ(parms.z, 0.5f);
	EXPECT_NEAR(parms.w, 0.8f, 1e-5); // frac(2.8)
	// The view is a local of this test, so the global pointer to it is cleared before the test
	// ends.
	backEnd.viewDef = nullptr;
	// The flags still hold 3; a width of zero is enough to turn the sweep off.
	space.sweepWidth = 0.0f;
	EXPECT_FALSE(RB_FlatDiffuseSweepActive(&surface));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
