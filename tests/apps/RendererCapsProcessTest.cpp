// The renderer's capability self-tests in the real dedicated server, which never has a context.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Starts the dedicated server with self-test commands on its command line, lets it quit, then
// judges the run by its exit status and printed text. GoogleTest builds the fixture anew for each
// test, so each server start gets its own temporary folder and nothing saved by one test reaches
// the other. The first test runs six self-tests with no settings changed; the second turns one
// switch on and repeats the gates test alone.
class RendererCapsProcessTest : public ::testing::Test {
protected:
	ScopedTempDir tmp{"caps"};
};

TEST_F(RendererCapsProcessTest, TheSixSelfTestsReportAndOnlySafetyFailsWithoutABridge) {
	const CommandResult run = RunServer(tmp.Path(), "+rendererTierSelfTest +rendererTierContractSelfTest "
	                                                "+rendererContextLadderSelfTest +rendererCompatibilityGatesSelfTest "
	                                                "+rendererDefaultPromotionSelfTest +rendererDefaultSafetySelfTest "
	                                                "+quit");
	// A failed self-test is only printed: the status stays 0 even though the safety test fails
	// below.
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// The safety report is matched in two pieces, leaving the text between "probes=0 " and "
	// rollback=missing" free to change.
	ExpectInOrder(run.out, {"\nRendererTierSelect self-test passed (12 cases)\n",
	                        "RendererTierContract self-test passed (8 cases)\n",
	                        "RendererContextLadder self-test passed (5 cases)\n",
	                        "RendererCompatibilityGates self-test passed (fallbacks=5 quirks=15)\n",
	                        "RendererDefaultPromotion self-test passed (cases=8)\n",
	                        "Renderer default safety: conservative=0 renderer=best glTier=auto executor=0 submit=0 "
	                        "autoPromote=0 promotionEvidence=0 visible=0 modernQuality=1 pbr=1 probes=0 ",
	                        " rollback=missing issues=rollback\n",
	                        "RendererDefaultSafety self-test failed: non-conservative defaults (rollback)\n",
	                        "Renderer default safety self-test failed"});
	// Both matches are already accounted for by the last two strings above, so the other five
	// self-tests cannot have printed a failure.
	EXPECT_EQ(Count(run.out, "self-test failed"), 2u) << run.out; // the safety line and its warning
	EXPECT_EQ(run.out.find("not available in this build"), std::string::npos) << run.out;
}

TEST_F(RendererCapsProcessTest, GatesPassWithTheAppleCorridorForced) {
	const CommandResult run =
	    RunServer(tmp.Path(), "+set r_forceAppleGL21InteractionCorridor 1 +rendererCompatibilityGatesSelfTest +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("\nRendererCompatibilityGates self-test passed (fallbacks=5 quirks=15)\n"),
	          std::string::npos)
	    << run.out;
	// With the switch every 2.1 row takes the corridor, so no row reports it skipped.
	EXPECT_EQ(run.out.find("corridor was not applied"), std::string::npos) << run.out;
	// The flags must appear in exactly this order to be counted.
	EXPECT_EQ(Count(run.out, "flags=disableVBO,preferSimpleInteraction,disableARB2Interactions"), 9u) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
