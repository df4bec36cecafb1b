#pragma once

#include <cstddef>
#include <type_traits>

#include "lib/math/Vector.h"

/*
==============================================================
	kaDrawVert

	The mesh vertex of the whole engine. The layout is a contract with the renderer's vertex
	format and the SIMD kernels: 64 bytes, field offsets fixed.
==============================================================
*/

class kaDrawVert {
public:
	kaVec3 xyz;
	unsigned char color[4];
	kaVec3 normal;
	// Travel with the vertex when it is copied; not a render attribute.
	unsigned char auxBytes[4];
	kaVec3 tangents[2];
	kaVec2 st;

	void Clear() {
		xyz.Zero();
		st.Zero();
		normal.Zero();
		tangents[0].Zero();
		tangents[1].Zero();
		color[0] = color[1] = color[2] = color[3] = 0;
		auxBytes[0] = auxBytes[1] = auxBytes[2] = auxBytes[3] = 0;
	}

	// This vertex becomes a + f * (b - a) in every attribute; auxBytes keep what they held.
	void LerpAll(const kaDrawVert &a, const kaDrawVert &b, const float f);
};

static_assert(sizeof(kaDrawVert) == 64);
static_assert(std::is_standard_layout_v<kaDrawVert> && std::is_trivially_copyable_v<kaDrawVert>);
static_assert(offsetof(kaDrawVert, xyz) == 0);
static_assert(offsetof(kaDrawVert, color) == 12);
static_assert(offsetof(kaDrawVert, normal) == 16);
static_assert(offsetof(kaDrawVert, auxBytes) == 28);
static_assert(offsetof(kaDrawVert, tangents) == 32);
static_assert(offsetof(kaDrawVert, st) == 56);
