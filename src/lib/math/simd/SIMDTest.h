#pragma once

namespace velmor {

// How testSIMD compares two float results: equal values (infinities included) match, a NaN
// matches only a NaN, anything else must lie within the tolerance.
bool SIMDResultsMatch(float a, float b, float tolerance);

} // namespace velmor
