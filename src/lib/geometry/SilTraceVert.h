#pragma once

#include <cstddef>
#include <type_traits>

// Silhouette-trace vertex: a 16-byte position record; the kernels that take it read x, y, z.
struct moSilTraceVertT {
	float x;
	float y;
	float z;
	float w;
};

static_assert(sizeof(moSilTraceVertT) == 16);
static_assert(std::is_standard_layout_v<moSilTraceVertT> && std::is_trivially_copyable_v<moSilTraceVertT>);
