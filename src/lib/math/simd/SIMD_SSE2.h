#pragma once

#include "lib/math/simd/SIMD_Generic.h"

// Four-wide kernels for the hottest operations; everything else comes from the generic code.
class kaSIMD_SSE2 : public kaSIMD_Generic {
public:
	const char *GetName() const override;
};
