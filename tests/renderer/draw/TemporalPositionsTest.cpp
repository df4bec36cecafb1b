/*
 * Checks that the capture and mark calls are counted in a shared global record together with the
 * last surface passed to each, and that assigning an empty record clears it.
 */
#include <gtest/gtest.h>

#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

namespace {

TEST(TemporalPositionsTest, RecordsEachBracketCallAndItsSurface) {
	// The record is global, so it is cleared first to make the counts below start from zero.
	r_temporalPresentationPositionCalls = {};
	srfTriangles_s a = {};
	srfTriangles_s b = {};
	R_TemporalPresentation_CapturePreviousPositions(&a);
	R_TemporalPresentation_MarkPositionsDrawn(&a);
	R_TemporalPresentation_CapturePreviousPositions(&b);
	EXPECT_EQ(r_temporalPresentationPositionCalls.captures, 2);
	EXPECT_EQ(r_temporalPresentationPositionCalls.marks, 1);
	EXPECT_EQ(r_temporalPresentationPositionCalls.lastCaptured, &b);
	EXPECT_EQ(r_temporalPresentationPositionCalls.lastMarked, &a);
	// Nothing is kept on the surface until the temporal presentation lands.
	EXPECT_EQ(a.previousPositions, nullptr);
	// A null surface still counts as a call and replaces the last one.
	R_TemporalPresentation_MarkPositionsDrawn(nullptr);
	EXPECT_EQ(r_temporalPresentationPositionCalls.marks, 2);
	EXPECT_EQ(r_temporalPresentationPositionCalls.lastMarked, nullptr);
	r_temporalPresentationPositionCalls = {};
	EXPECT_EQ(r_temporalPresentationPositionCalls.captures, 0);
}

} // namespace
