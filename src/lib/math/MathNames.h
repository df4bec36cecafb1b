// Lets a source file name kaMath::INFINITY, kaMath::INT_MAX and kaMath::INT_MIN, which the
// standard macros of the same names would rewrite. Include it after every other header: from
// here on the file sees no standard INFINITY, INT_MAX or INT_MIN (use std::numeric_limits).
// Deliberately without an include guard, so a later header that brought the macros back is
// undone by including it again.
#include "lib/math/Math.h"

#undef INFINITY
#undef INT_MAX
#undef INT_MIN
