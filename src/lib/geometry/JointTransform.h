#pragma once

#include <cstddef>
#include <type_traits>

#include "lib/math/Quat.h"
#include "lib/math/Vector.h"

/*
==============================================================
	Joint transforms

	Skeletal poses in the two forms the skinning kernels take: rotation quaternion with
	translation, and a 3x4 row-major affine matrix. Both are plain records whose layouts the
	kernels and stored animation data rely on.
==============================================================
*/

class kaJointQuat {
public:
	kaQuat q;
	kaVec3 t;
	// Padding to 32 bytes: carried along by the kernels, never interpreted by them. Always
	// written (as 0 where this record is made), so copies and stored poses hold no stray bytes.
	float w;
};

static_assert(sizeof(kaJointQuat) == 32);
static_assert(std::is_standard_layout_v<kaJointQuat> && std::is_trivially_copyable_v<kaJointQuat>);
static_assert(offsetof(kaJointQuat, q) == 0);
static_assert(offsetof(kaJointQuat, t) == 16);
static_assert(offsetof(kaJointQuat, w) == 28);

// Rotation in columns 0 to 2, translation in column 3: a point p maps to M * (p, 1).
class kaJointMat {
public:
	float mat[3 * 4];

	float operator()(const int row, const int column) const {
		kaAssert(row >= 0 && row < 3 && column >= 0 && column < 4);
		return mat[row * 4 + column];
	}
	float &operator()(const int row, const int column) {
		kaAssert(row >= 0 && row < 3 && column >= 0 && column < 4);
		return mat[row * 4 + column];
	}

	void SetTranslation(const kaVec3 &t) {
		mat[0 * 4 + 3] = t.x;
		mat[1 * 4 + 3] = t.y;
		mat[2 * 4 + 3] = t.z;
	}
	kaVec3 ToVec3() const { return kaVec3(mat[0 * 4 + 3], mat[1 * 4 + 3], mat[2 * 4 + 3]); }

	// Quaternion and translation of the transform; the rotation part must be a rotation for the
	// quaternion to mean anything.
	kaJointQuat ToJointQuat() const;

	const float *ToFloatPtr() const { return mat; }
	float *ToFloatPtr() { return mat; }
};

static_assert(sizeof(kaJointMat) == 48);
static_assert(std::is_standard_layout_v<kaJointMat> && std::is_trivially_copyable_v<kaJointMat>);

// One joint influence of a skinned vertex; a vertex's influences are consecutive records.
struct jointWeight_t {
	float weight;
	// Byte offset of the joint's kaJointMat from the start of the joint array.
	int jointOffset;
	// Byte distance to the first record of the next vertex; equal to the record size on a
	// vertex's last influence, which is what ends its run.
	int toNextVertex;
};

static_assert(sizeof(jointWeight_t) == 12);
static_assert(offsetof(jointWeight_t, jointOffset) == 4);
static_assert(offsetof(jointWeight_t, toNextVertex) == 8);
