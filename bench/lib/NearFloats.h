#pragma once

// Single-precision results checked against what they should equal, for the matrix benchmarks.

#include <cmath>

namespace benchMatrix {

// True when ||a - b|| / ||b|| is small enough for rounding alone to explain.
inline bool Near(const float *a, const float *b, const int count) {
	double error = 0.0;
	double norm = 0.0;
	for (int i = 0; i < count; i++) {
		error += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
		norm += static_cast<double>(b[i]) * b[i];
	}
	return norm > 0.0 && std::sqrt(error / norm) < 1e-4;
}

} // namespace benchMatrix
