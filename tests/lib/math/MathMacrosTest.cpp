// Math.h is included first on purpose: the standard macros it collides with must come out of it
// unchanged, also for preprocessor tests in headers that follow it.
#include "lib/math/Math.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#if !defined(INT_MAX) || !defined(INT_MIN) || !defined(INFINITY)
#error "Math.h removed a standard macro"
#endif
// Headers such as libpng's choose their integer types this way.
#if INT_MAX != 2147483647 || INT_MIN != -2147483647 - 1
#error "Math.h changed INT_MAX or INT_MIN for the preprocessor"
#endif

static_assert(INT_MAX == std::numeric_limits<int>::max() && INT_MIN == std::numeric_limits<int>::min());
static_assert(INFINITY == std::numeric_limits<float>::infinity());

#include "lib/math/MathNames.h"

namespace {

TEST(MathMacrosTest, MembersKeepTheLibraryValuesBesideTheStandardMacros) {
	EXPECT_EQ(kaMath::INFINITY, 1e30f);
	EXPECT_EQ(kaMath::INT_MAX, std::numeric_limits<int>::max());
	EXPECT_EQ(kaMath::INT_MIN, std::numeric_limits<int>::min());
}

} // namespace
