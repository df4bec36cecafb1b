#pragma once

#include <vector>

#include "lib/math/MatX.h"
#include "lib/math/VecX.h"

// Heap-stored vectors and matrices filled from plain lists (matrices by rows).
inline kaVecX Vec(const std::vector<float> &values) {
	kaVecX v;
	v.SetSize(static_cast<int>(values.size()));
	for (size_t i = 0; i < values.size(); i++) {
		v[static_cast<int>(i)] = values[i];
	}
	return v;
}

inline kaMatX Mat(int rows, int columns, const std::vector<float> &values) {
	kaMatX m;
	m.SetSize(rows, columns);
	for (int i = 0; i < rows * columns; i++) {
		m.ToFloatPtr()[i] = values[static_cast<size_t>(i)];
	}
	return m;
}
