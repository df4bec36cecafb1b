#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "lib/geometry/JointTransform.h"

namespace VELMOR_FILE_SCOPE {

namespace {

kaJointMat Mat(const float r0[4], const float r1[4], const float r2[4]) {
	kaJointMat m;
	std::memcpy(m.mat + 0, r0, 16);
	std::memcpy(m.mat + 4, r1, 16);
	std::memcpy(m.mat + 8, r2, 16);
	return m;
}

struct QuatCase {
	const char *name;
	float r0[4], r1[4], r2[4];
	kaQuat q;
};

// Each branch of the conversion: positive trace, and the largest diagonal element on x, y and z.
TEST(JointTransform, ToJointQuatBranches) {
	const float h = std::sqrt(0.5f);
	const QuatCase cases[] = {
		{ "identity", { 1, 0, 0, 1 }, { 0, 1, 0, 2 }, { 0, 0, 1, 3 }, kaQuat(0, 0, 0, 1) },
		{ "180 about z", { -1, 0, 0, 0 }, { 0, -1, 0, 0 }, { 0, 0, 1, 0 }, kaQuat(0, 0, 1, 0) },
		{ "180 about x", { 1, 0, 0, 0 }, { 0, -1, 0, 0 }, { 0, 0, -1, 0 }, kaQuat(1, 0, 0, 0) },
		{ "180 about y", { -1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, -1, 0 }, kaQuat(0, 1, 0, 0) },
		// 90 degrees about z in the joint layout (the transpose of the quaternion's matrix).
		{ "90 about z", { 0, 1, 0, 0 }, { -1, 0, 0, 0 }, { 0, 0, 1, 0 }, kaQuat(0, 0, h, h) },
		// 180 about the diagonal x = y: ties on the diagonal keep the lower index.
		{ "180 about x=y", { 0, 1, 0, 0 }, { 1, 0, 0, 0 }, { 0, 0, -1, 0 }, kaQuat(h, h, 0, 0) },
	};
	for (const QuatCase &c : cases) {
		kaJointQuat jq;
		std::memset(&jq, 0x7f, sizeof(jq));
		jq = Mat(c.r0, c.r1, c.r2).ToJointQuat();
		EXPECT_TRUE(jq.q.Compare(c.q, 1e-6f)) << c.name << ": " << jq.q.ToString(6);
		EXPECT_EQ(jq.t, kaVec3(c.r0[3], c.r1[3], c.r2[3])) << c.name;
		// The trailing float is always written.
		EXPECT_EQ(std::bit_cast<uint32_t>(jq.w), 0u) << c.name;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
