/*
 * Runs the kaSIMD::Test_f command and reads its printed report to confirm that the SSE2 and
 * generic processors agree. The fixture resets the processor choice, each test sets up one
 * selection state, RunLines turns the output into lines and ExpectAllOk judges them. A separate
 * test checks the comparison function SIMDResultsMatch directly.
 */
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/strings/Str.h"
#include "lib/math/simd/SIMD.h"
#include "lib/math/simd/SIMDTest.h"
#include "lib/text/CmdArgs.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class SIMDSelfTestTest : public LibTest {
protected:
	void SetUp() override {
		kaSIMD::Shutdown();
		kaSIMD::Init();
	}
	void TearDown() override {
		kaSIMD::Shutdown();
		kaSIMD::Init();
	}

	std::vector<std::string> RunLines() {
		// Drops the lines InitProcessor printed, so that index 0 is the first line of the command
		// itself.
		Common().Clear();
		kaSIMD::Test_f(kaCmdArgs());
		std::vector<std::string> lines;
		std::istringstream in(Common().Output());
		for (std::string line; std::getline(in, line);) {
			lines.push_back(line);
		}
		return lines;
	}

	static void ExpectAllOk(const std::vector<std::string> &lines) {
		// ASSERT leaves only this helper, not the calling test, but it does protect the access to
		// lines[0] below.
		ASSERT_FALSE(lines.empty());
		EXPECT_EQ(lines[0], "using SSE2 for SIMD processing");
		bool sawEdgeLine = false;
		int timedLines = 0;
		for (const std::string &line : lines) {
			EXPECT_EQ(line.find("^1X"), std::string::npos) << line;
			if (line.rfind("   simd->Cmp* edge cases", 0) == 0) {
				sawEdgeLine = true;
				EXPECT_EQ(line, "   simd->Cmp* edge cases (tail/NaN/-0/bit7) ok");
			}
			// Every timed line pads its label to the same column.
			const size_t c = line.find("c = ");
			if (c != std::string::npos) {
				timedLines++;
				const std::string label = line.substr(0, c);
				// A label of more than 48 stored bytes is exempt from the column check but still
				// counts as a timed line.
				if (label.size() <= 48) {
					EXPECT_EQ(kaStr::LengthWithoutEscapes(label.c_str()), 48) << line;
				}
			}
		}
		// The exact text is checked only when the line turns up, so the flag is needed to catch
		// its absence.
		EXPECT_TRUE(sawEdgeLine);
		// Every sub-test prints a generic and a simd line.
		EXPECT_EQ(timedLines % 2, 0);
	}
};

TEST_F(SIMDSelfTestTest, SSE2MatchesGenericInEverySubTest) {
	kaSIMD::InitProcessor("vark", false);
	const std::vector<std::string> lines = RunLines();
	ExpectAllOk(lines);
	EXPECT_FALSE(Common().refreshOnPrint);
	// The command leaves the choice of processor alone.
	EXPECT_STREQ(SIMDProcessor->GetName(), "SSE2");
}

TEST_F(SIMDSelfTestTest, ForcedGenericStillTestsSSE2) {
	kaSIMD::InitProcessor("vark", false);
	// Generic code is current now, yet the report must still begin with SSE2: the command tests
	// the object kept from the first call.
	kaSIMD::InitProcessor("vark", true);
	const std::vector<std::string> lines = RunLines();
	ExpectAllOk(lines);
	EXPECT_STREQ(SIMDProcessor->GetName(), "generic code");
}

// Only Init has run, so no SSE2 object exists and the command has nothing but generic code to
// compare with itself.
TEST_F(SIMDSelfTestTest, WithoutSpecialisedProcessorWarnsTwice) {
	const std::vector<std::string> lines = RunLines();
	ASSERT_GE(lines.size(), 3u);
	EXPECT_EQ(lines[0], "using generic code for SIMD processing");
	EXPECT_EQ(lines[1], "WARNING: no specialized SIMD processor is available on this architecture.");
	EXPECT_EQ(lines[2], "WARNING: generic and SIMD paths are the same object, so every comparison below is vacuous.");
}

// A NaN makes every ordered comparison false, so a bare "difference > tolerance" test would let it
// pass. Equal infinities need care too, because inf - inf is NaN.
TEST(SIMDResultsMatch, NaNOnOneSideIsAMismatch) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	const struct {
		float a, b, tolerance;
		bool match;
	} cases[] = {
		{ 1.0f, 1.0f, 0.0f, true },
		{ 1.0f, 1.00001f, 0.0001f, true },
		{ 1.0f, 1.5f, 0.5f, true }, // a difference equal to the tolerance passes
		{ 1.0f, 1.6f, 0.5f, false },
		{ nan, 1.0f, 0.1f, false },
		{ 1.0f, nan, 0.1f, false },
		{ nan, nan, 0.1f, true },
		{ inf, inf, 0.1f, true },
		{ inf, -inf, 0.1f, false },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(velmor::SIMDResultsMatch(c.a, c.b, c.tolerance), c.match) << c.a << " " << c.b;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
