/*
 * Rejects malformed world data before anything walks it. Each check only reads its input and
 * returns false at the first failure. Vectors, windings, bounds and node planes all rest on one
 * test for finite, limited coordinates, which also keeps NaN out of the later comparisons. The
 * node graph is tested in two passes, first each node alone and then the links between them; the
 * second indexes by child numbers that the first has put in range.
 */
#include "renderer/world/RenderWorldValidation.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/world/RenderWorldLocal.h"

namespace {

bool IsValidCoord(float f) {
	return std::isfinite(f) && std::fabs(f) <= RENDER_WORLD_MAX_COORD;
}

} // namespace

bool R_RenderWorld_IsSafeString(const char *text) {
	if (text == nullptr) {
		return false;
	}
	// One past the limit is enough to tell 4096 characters from too many, without scanning on
	// through unterminated text.
	const size_t length = strnlen(text, RENDER_WORLD_MAX_SAFE_STRING + 1);
	if (length < 1 || length > static_cast<size_t>(RENDER_WORLD_MAX_SAFE_STRING)) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		// As a signed char, bytes from 128 up would be negative and fail the control character
		// test.
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c < 32 || c == 127) {
			return false;
		}
	}
	return true;
}

bool R_RenderWorld_IsValidVector(const kaVec3 &v) {
	return IsValidCoord(v.x) && IsValidCoord(v.y) && IsValidCoord(v.z);
}

bool R_RenderWorld_IsValidWinding(const kaWinding &w) {
	const int n = w.GetNumPoints();
	if (n < 3 || n > RENDER_WORLD_MAX_PORTAL_POINTS) {
		return false;
	}
	for (int i = 0; i < n; i++) {
		if (!R_RenderWorld_IsValidVector(kaVec3(w[i].x, w[i].y, w[i].z))) {
			return false;
		}
	}
	const double e1[3] = {double(w[1].x) - w[0].x, double(w[1].y) - w[0].y, double(w[1].z) - w[0].z};
	// With points (0,0,0), (1,0,0), (2,0,0) and (0,1,0), k = 2 gives a zero cross product and k =
	// 3 gives cz = 1, so the winding passes.
	for (int k = 2; k < n; k++) {
		const double e2[3] = {double(w[k].x) - w[0].x, double(w[k].y) - w[0].y, double(w[k].z) - w[0].z};
		const double cx = e1[1] * e2[2] - e1[2] * e2[1];
		const double cy = e1[2] * e2[0] - e1[0] * e2[2];
		const double cz = e1[0] * e2[1] - e1[1] * e2[0];
		if (cx * cx + cy * cy + cz * cz > 1e-12) {
			return true;
		}
	}
	return false;
}

bool R_RenderWorld_IsValidBounds(const kaBounds &b) {
	if (!R_RenderWorld_IsValidVector(b[0]) || !R_RenderWorld_IsValidVector(b[1])) {
		return false;
	}
	return b[0].x <= b[1].x && b[0].y <= b[1].y && b[0].z <= b[1].z;
}

bool R_RenderWorld_IsValidNodeGraph(const areaNode_t *nodes, int numNodes, int numAreas) {
	if (nodes == nullptr || numNodes < 1 || numNodes > RENDER_WORLD_MAX_AREA_NODES || numAreas < 1 ||
	    numAreas > RENDER_WORLD_MAX_AREAS) {
		return false;
	}
	for (int i = 0; i < numNodes; i++) {
		const kaPlane &p = nodes[i].plane;
		if (!IsValidCoord(p[0]) || !IsValidCoord(p[1]) || !IsValidCoord(p[2]) || !IsValidCoord(p[3])) {
			return false;
		}
		const double lengthSqr = double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2];
		if (lengthSqr < 0.25 || lengthSqr > 4.0) {
			return false;
		}
		for (int c = 0; c < 2; c++) {
			const int child = nodes[i].children[c];
			// A negative child is area -1 - child, so with 3 areas -3 is area 2 and -4 is refused;
			// 0 leads nowhere and passes.
			if (child > 0 ? child >= numNodes : child < -numAreas) {
				return false;
			}
		}
	}
	// 0 unseen, 1 on the walk's stack, 2 done; a shared subtree is met again only once done.
	std::vector<unsigned char> state(static_cast<size_t>(numNodes), 0);
	struct frame_t {
		int node;
		int nextChild;
	};
	std::vector<frame_t> stack;
	stack.reserve(64);
	stack.push_back({0, 0});
	state[0] = 1;
	int reached = 1;
	while (!stack.empty()) {
		frame_t &top = stack.back();
		if (top.nextChild == 2) {
			state[static_cast<size_t>(top.node)] = 2;
			stack.pop_back();
			continue;
		}
		// Advanced before the push below, which can move the stack's storage and leave top
		// dangling.
		const int child = nodes[top.node].children[top.nextChild++];
		if (child <= 0) {
			continue;
		}
		if (state[static_cast<size_t>(child)] == 1) {
			return false;
		}
		if (state[static_cast<size_t>(child)] == 2) {
			continue;
		}
		if (static_cast<int>(stack.size()) >= RENDER_WORLD_MAX_NODE_DEPTH) {
			return false;
		}
		state[static_cast<size_t>(child)] = 1;
		reached++;
		stack.push_back({child, 0});
	}
	return reached == numNodes;
}
