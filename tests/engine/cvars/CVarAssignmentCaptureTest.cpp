/*
 * Checks how a capture reports which watched cvars were assigned: it takes an array of names and a
 * parallel array of seen bytes, and Mark sets the byte of a matching name in each capture alive on
 * the calling thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/cvars/CVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::CVarAssignmentCapture;

TEST(CVarAssignmentCapture, MarksWatchedNamesIgnoringCaseInEveryNestedCapture) {
	// A null entry has to be skipped, also when Mark itself is given null, so its seen byte stays
	// 0.
	const char *outerNames[] = {"r_mode", nullptr, "com_machineSpec"};
	unsigned char outerSeen[3] = {};
	CVarAssignmentCapture outer(outerNames, outerSeen, 3);
	{
		const char *innerNames[] = {"COM_MACHINESPEC"};
		unsigned char innerSeen[1] = {};
		CVarAssignmentCapture inner(innerNames, innerSeen, 1);
		CVarAssignmentCapture::Mark("com_machinespec");
		CVarAssignmentCapture::Mark("r_mod"); // a prefix is not the name
		CVarAssignmentCapture::Mark(nullptr);
		EXPECT_EQ(innerSeen[0], 1);
	}
	EXPECT_EQ(outerSeen[0], 0);
	EXPECT_EQ(outerSeen[1], 0);
	EXPECT_EQ(outerSeen[2], 1);

	// Another thread's assignments are not seen.
	std::thread([] { CVarAssignmentCapture::Mark("r_mode"); }).join();
	EXPECT_EQ(outerSeen[0], 0);
	CVarAssignmentCapture::Mark("R_Mode");
	EXPECT_EQ(outerSeen[0], 1);
}

TEST(CVarAssignmentCapture, EndedCaptureStopsSeeing) {
	const char *names[] = {"a"};
	unsigned char seen[1] = {};
	{
		CVarAssignmentCapture capture(names, seen, 1);
	}
	// The destructor must unlink the capture; otherwise a later Mark would write through pointers
	// to arrays that may be gone.
	EXPECT_EQ(CVarAssignmentCapture::active_, nullptr);
	CVarAssignmentCapture::Mark("a");
	EXPECT_EQ(seen[0], 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
