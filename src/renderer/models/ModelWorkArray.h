#pragma once

#include <cstddef>
#include <vector>

// Scratch of at least n elements that only grows: the model code keeps one such array per purpose
// rather than allocating, or sizing stack arrays by the input, on every call.
template <typename T> T *R_ModelWorkArray(std::vector<T> &array, int n) {
	if (n > 0 && array.size() < static_cast<size_t>(n)) {
		array.resize(static_cast<size_t>(n));
	}
	return array.data();
}
