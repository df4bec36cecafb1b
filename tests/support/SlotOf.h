#pragma once

#include <cstdint>
#include <cstring>

// The vtable slot of a virtual member function. On this ABI a pointer to a virtual member function
// holds 1 + the byte offset of its slot.
template<typename F>
int SlotOf(F function) {
	static_assert(sizeof(function) == 2 * sizeof(uintptr_t));
	uintptr_t raw[2];
	std::memcpy(raw, &function, sizeof(raw));
	return static_cast<int>((raw[0] - 1) / sizeof(void *));
}
