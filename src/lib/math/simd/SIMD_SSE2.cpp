#include "lib/math/simd/SIMD_SSE2.h"

const char *kaSIMD_SSE2::GetName() const {
	return "SSE2";
}
