#pragma once

// Reference answers for box queries against models made of axis-aligned box brushes, worked out
// brush by brush in double precision from each brush's corners, edges and faces. They share no
// code with the queries, only what the answers mean:
//   - a box corner stops CM_SURFACE_GAP short of a face it approaches, measured along the face's
//     normal, when the line along its motion there passes through the face;
//   - a brush corner, seen from the moving box, stops the same gap short of a box face;
//   - a box edge stops where its line meets a brush edge moved out by the gap along the sum of the
//     edge's two face normals (the corner line of the brush grown by the gap on every face), when
//     the two edges cross seen along the motion (a move: the brush edge itself; a turn: the moved
//     copy, which is where they meet);
//   - a box overlaps a brush when no separating axis parts them.
// The benchmark times these loops beside the queries, and the tests hold the two against each other.
//
// This holds for brushes that stand apart: where brushes touch or overlap, the model's polygons are
// cut and their edges get other normals. QueryWorld makes such a world.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "collision/CollisionModel_local.h"

namespace velmor::bruteForce {

struct dvec3 {
	double x = 0.0, y = 0.0, z = 0.0;

	dvec3() = default;
	constexpr dvec3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
	explicit dvec3(const kaVec3 &v) : x(v.x), y(v.y), z(v.z) {}

	double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
	double &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
	dvec3 operator+(const dvec3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
	dvec3 operator-(const dvec3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
	dvec3 operator-() const { return {-x, -y, -z}; }
	dvec3 operator*(double s) const { return {x * s, y * s, z * s}; }
	kaVec3 ToVec3() const { return kaVec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)); }
};

inline double Dot(const dvec3 &a, const dvec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline dvec3 Cross(const dvec3 &a, const dvec3 &b) {
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(const dvec3 &a) { return std::sqrt(Dot(a, a)); }
inline dvec3 Normalized(const dvec3 &a) { return a * (1.0 / Length(a)); }
// Rounded to what the queries take, so both sides start from the same numbers. Each component
// goes through memory: g++ 12's vectoriser at -O2 drops a double-float-double round trip done on
// a whole vector at once.
inline double AsFloat(double a) {
	volatile float f = static_cast<float>(a);
	return f;
}
inline dvec3 AsFloat(const dvec3 &a) { return {AsFloat(a.x), AsFloat(a.y), AsFloat(a.z)}; }

// An axis-aligned box brush.
struct boxBrush_t {
	dvec3 mins, maxs;
	int contents = 0;
};

// A box with its own axes: the world direction of its local axis i is axis[i] (a point with local
// coordinates l lies at centre + l.x * axis[0] + l.y * axis[1] + l.z * axis[2]).
struct box_t {
	dvec3 centre;
	dvec3 half;
	dvec3 axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

	kaMat3 Axis() const { return kaMat3(axis[0].ToVec3(), axis[1].ToVec3(), axis[2].ToVec3()); }
	bool IsAxial() const {
		return axis[0].x == 1.0 && axis[1].y == 1.0 && axis[2].z == 1.0;
	}
	dvec3 Corner(int i) const {
		const dvec3 l((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z);
		return centre + axis[0] * l.x + axis[1] * l.y + axis[2] * l.z;
	}
};

// Every brush of a model, each once however many nodes hold it, in walk order.
inline std::vector<const cm_brush_s *> ModelBrushes(const kaCollisionModelLocal *model) {
	std::vector<const cm_brush_s *> brushes;
	std::set<const cm_brush_s *> seen;
	std::vector<const cm_node_s *> stack = {model->rootNode};
	while (!stack.empty()) {
		const cm_node_s *node = stack.back();
		stack.pop_back();
		if (node == nullptr) {
			continue;
		}
		for (const cm_brushRef_s *ref = node->brushes; ref != nullptr; ref = ref->next) {
			if (ref->b != nullptr && seen.insert(ref->b).second) {
				brushes.push_back(ref->b);
			}
		}
		if (node->planeType != -1) {
			stack.push_back(node->children[0]);
			stack.push_back(node->children[1]);
		}
	}
	return brushes;
}

// The brushes of a model, each once, in the order of their primitive numbers; false when one is not
// an axis-aligned box.
inline bool CollectBoxBrushes(const kaCollisionModelLocal *model, std::vector<boxBrush_t> &out) {
	std::vector<const cm_brush_s *> brushes = ModelBrushes(model);
	std::sort(brushes.begin(), brushes.end(),
	          [](const cm_brush_s *a, const cm_brush_s *b) { return a->primitiveNum < b->primitiveNum; });
	out.clear();
	for (const cm_brush_s *b : brushes) {
		if (b->numPlanes != 6) {
			return false;
		}
		boxBrush_t box;
		box.contents = b->contents;
		int found = 0;
		for (int i = 0; i < 6; i++) {
			const kaPlane &p = b->planes[i];
			const kaVec3 n = p.Normal();
			for (int axis = 0; axis < 3; axis++) {
				const int other1 = (axis + 1) % 3;
				const int other2 = (axis + 2) % 3;
				if (n[other1] != 0.0f || n[other2] != 0.0f) {
					continue;
				}
				// n.x * x + d = 0 with n = +-1 on the axis.
				if (n[axis] == 1.0f) {
					box.maxs[axis] = -p.d;
					found |= 1 << (2 * axis + 1);
				} else if (n[axis] == -1.0f) {
					box.mins[axis] = p.d;
					found |= 1 << (2 * axis);
				}
			}
		}
		if (found != 0x3F) {
			return false;
		}
		out.push_back(box);
	}
	return true;
}

// Whether a box and a brush share interior: overlap on all fifteen candidate separating axes.
inline bool BoxOverlapsBrush(const box_t &box, const boxBrush_t &brush) {
	const dvec3 centre = (brush.mins + brush.maxs) * 0.5;
	const dvec3 extent = (brush.maxs - brush.mins) * 0.5;
	const dvec3 t = box.centre - centre;
	auto separates = [&](const dvec3 &l) {
		if (Dot(l, l) < 1e-18) {
			return false;
		}
		const double ra = extent.x * std::fabs(l.x) + extent.y * std::fabs(l.y) + extent.z * std::fabs(l.z);
		double rb = 0.0;
		for (int j = 0; j < 3; j++) {
			rb += box.half[j] * std::fabs(Dot(l, box.axis[j]));
		}
		return std::fabs(Dot(t, l)) >= ra + rb;
	};
	const dvec3 worldAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	for (int i = 0; i < 3; i++) {
		if (separates(worldAxes[i]) || separates(box.axis[i])) {
			return false;
		}
	}
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			if (separates(Cross(worldAxes[i], box.axis[j]))) {
				return false;
			}
		}
	}
	return true;
}

// The contents of the first brush (in list order) the box overlaps, 0 when it is free. With all
// brushes of one contents this is what a contents query of the box returns.
inline int BoxContents(const std::vector<boxBrush_t> &brushes, const box_t &box, int contentMask) {
	for (const boxBrush_t &b : brushes) {
		if ((b.contents & contentMask) != 0 && BoxOverlapsBrush(box, b)) {
			return b.contents;
		}
	}
	return 0;
}

// The box grown by margin on each of its faces is free: every point within margin of it is.
inline bool BoxIsClear(const std::vector<boxBrush_t> &brushes, box_t box, double margin, int contentMask) {
	box.half = box.half + dvec3(margin, margin, margin);
	return BoxContents(brushes, box, contentMask) == 0;
}

// Whether segments ab and cd cross seen along dir.
inline bool CrossSeenAlong(const dvec3 &a, const dvec3 &b, const dvec3 &c, const dvec3 &d, const dvec3 &dir) {
	const dvec3 u = Normalized(std::fabs(dir.x) < 0.6 ? Cross(dir, dvec3(1, 0, 0)) : Cross(dir, dvec3(0, 1, 0)));
	const dvec3 w = Normalized(Cross(dir, u));
	auto flat = [&](const dvec3 &p, double &px, double &py) {
		px = Dot(p, u);
		py = Dot(p, w);
	};
	double ax, ay, bx, by, cx, cy, dx, dy;
	flat(a, ax, ay);
	flat(b, bx, by);
	flat(c, cx, cy);
	flat(d, dx, dy);
	auto orient = [](double px, double py, double qx, double qy, double rx, double ry) {
		return (qx - px) * (ry - py) - (qy - py) * (rx - px);
	};
	return orient(ax, ay, bx, by, cx, cy) * orient(ax, ay, bx, by, dx, dy) <= 0.0 &&
	       orient(cx, cy, dx, dy, ax, ay) * orient(cx, cy, dx, dy, bx, by) <= 0.0;
}

// Whether p lies within the face of the brush on the given axis (strictly inside its other two
// ranges).
inline bool OnBrushFace(const boxBrush_t &b, int axisNum, const dvec3 &p) {
	for (int k = 1; k < 3; k++) {
		const int other = (axisNum + k) % 3;
		if (!(p[other] > b.mins[other] && p[other] < b.maxs[other])) {
			return false;
		}
	}
	return true;
}

// Whether p lies within face j of the box (strictly inside its other two half sizes).
inline bool OnBoxFace(const box_t &box, int j, const dvec3 &p) {
	for (int k = 1; k < 3; k++) {
		const int other = (j + k) % 3;
		if (!(std::fabs(Dot(p - box.centre, box.axis[other])) < box.half[other])) {
			return false;
		}
	}
	return true;
}

// The corner of an axial box brush numbered by its bits (1: x at the maximum, 2: y, 4: z).
inline dvec3 BrushCorner(const boxBrush_t &b, int c) {
	return {(c & 1) ? b.maxs.x : b.mins.x, (c & 2) ? b.maxs.y : b.mins.y, (c & 4) ? b.maxs.z : b.mins.z};
}

// The share of a straight move from distance d1 to d2 in front of a plane at which the gap is
// reached, or 1 when the move does not come within the gap from the front.
inline double GapFraction(double d1, double d2) {
	if (!std::signbit(d2 - CM_SURFACE_GAP) || std::signbit(d1) || d1 - d2 <= 0.0) {
		return 1.0;
	}
	return std::max(0.0, (d1 - CM_SURFACE_GAP) / (d1 - d2));
}

// Share of the move of a box (its centre from start to end, keeping its axes) done when it comes
// within the gap of a brush. Taking part are the box's faces that face the move, with their
// corners and edges; each is swept against every brush face, corner and edge:
//   - a box corner whose line of motion passes through a brush face stops the gap short of the
//     face's plane;
//   - a brush corner whose line of motion, as the box sees it, passes through a box face stops the
//     gap short of that face's plane;
//   - a box edge whose sweep crosses a brush edge stops where its line meets the brush edge moved
//     out by the gap along the sum of its two face normals.
// Brushes that lie wholly outside the bounds of the move grown by a unit are out of its reach.
inline double TranslationFraction(const std::vector<boxBrush_t> &brushes, const box_t &box, const dvec3 &end,
                                  int contentMask) {
	const double gap = CM_SURFACE_GAP;
	const dvec3 dir = end - box.centre;
	bool faceUsed[6];
	bool cornerUsed[8] = {};
	std::vector<std::pair<int, int>> edges;
	for (int j = 0; j < 3; j++) {
		for (int sign = 0; sign < 2; sign++) {
			const double facing = Dot(box.axis[j], dir) * (sign ? 1.0 : -1.0);
			faceUsed[2 * j + sign] = facing > 0.0;
			if (!faceUsed[2 * j + sign]) {
				continue;
			}
			const int bit = 1 << j;
			for (int c = 0; c < 8; c++) {
				if (((c & bit) != 0) == (sign == 1)) {
					cornerUsed[c] = true;
					// Edges of this face: to the neighbours on the face.
					for (int other = 1; other < 8; other <<= 1) {
						if (other != bit && (c & other) == 0) {
							const std::pair<int, int> e(c, c | other);
							if (std::find(edges.begin(), edges.end(), e) == edges.end()) {
								edges.push_back(e);
							}
						}
					}
				}
			}
		}
	}
	dvec3 corners[8];
	dvec3 sweepLo(1e30, 1e30, 1e30), sweepHi(-1e30, -1e30, -1e30);
	for (int c = 0; c < 8; c++) {
		corners[c] = box.Corner(c);
		for (const dvec3 &p : {corners[c], corners[c] + dir}) {
			for (int k = 0; k < 3; k++) {
				sweepLo[k] = std::min(sweepLo[k], p[k] - CM_BOX_MARGIN);
				sweepHi[k] = std::max(sweepHi[k], p[k] + CM_BOX_MARGIN);
			}
		}
	}

	double fraction = 1.0;
	for (const boxBrush_t &b : brushes) {
		if ((b.contents & contentMask) == 0) {
			continue;
		}
		bool near = true;
		for (int k = 0; k < 3 && near; k++) {
			near = b.mins[k] <= sweepHi[k] && b.maxs[k] >= sweepLo[k];
		}
		if (!near) {
			continue;
		}
		// Box corners against brush faces.
		for (int axisNum = 0; axisNum < 3; axisNum++) {
			for (int sign = 0; sign < 2; sign++) {
				const double n = sign ? 1.0 : -1.0;
				const double plane = sign ? b.maxs[axisNum] : b.mins[axisNum];
				for (int c = 0; c < 8; c++) {
					if (!cornerUsed[c]) {
						continue;
					}
					const double d1 = n * (corners[c][axisNum] - plane);
					const double d2 = n * (corners[c][axisNum] + dir[axisNum] - plane);
					const double f = GapFraction(d1, d2);
					if (f < fraction && OnBrushFace(b, axisNum, corners[c] + dir * (d1 / (d1 - d2)))) {
						fraction = f;
					}
				}
			}
		}
		// Brush corners against box faces, moving the other way.
		for (int c = 0; c < 8; c++) {
			const dvec3 v = BrushCorner(b, c);
			for (int j = 0; j < 3; j++) {
				for (int sign = 0; sign < 2; sign++) {
					if (!faceUsed[2 * j + sign]) {
						continue;
					}
					const dvec3 u = box.axis[j] * (sign ? 1.0 : -1.0);
					const double e = -(Dot(u, box.centre) + box.half[j]);
					const double d1 = Dot(u, v) + e;
					const double d2 = Dot(u, v - dir) + e;
					const double f = GapFraction(d1, d2);
					if (f < fraction && OnBoxFace(box, j, v - dir * (d1 / (d1 - d2)))) {
						fraction = f;
					}
				}
			}
		}
		// Box edges against brush edges.
		for (int axisNum = 0; axisNum < 3; axisNum++) {
			const int a1 = (axisNum + 1) % 3;
			const int a2 = (axisNum + 2) % 3;
			for (int corner = 0; corner < 4; corner++) {
				dvec3 q1, q2, normal;
				q1[axisNum] = b.mins[axisNum];
				q2[axisNum] = b.maxs[axisNum];
				q1[a1] = q2[a1] = (corner & 1) ? b.maxs[a1] : b.mins[a1];
				q1[a2] = q2[a2] = (corner & 2) ? b.maxs[a2] : b.mins[a2];
				normal[a1] = (corner & 1) ? 1.0 : -1.0;
				normal[a2] = (corner & 2) ? 1.0 : -1.0;
				const dvec3 g1 = q1 + normal * gap;
				const dvec3 f = q2 - q1;
				for (const auto &edge : edges) {
					const dvec3 &p1 = corners[edge.first];
					const dvec3 &p2 = corners[edge.second];
					const dvec3 m = Cross(p2 - p1, f);
					const double den = Dot(dir, m);
					if (den == 0.0 || !CrossSeenAlong(p1, p2, q1, q2, dir)) {
						continue;
					}
					// p1 + t dir lies in the plane through the brush edge (or its moved copy) along the box edge.
					const double touch = Dot(q1 - p1, m) / den;
					double t = Dot(g1 - p1, m) / den;
					if (touch < 0.0 || t > 1.0 || t > touch) {
						continue;
					}
					t = std::max(t, 0.0);
					if (t < fraction) {
						fraction = t;
					}
				}
			}
		}
	}
	return fraction;
}

/*
	Rotation. Angles in radians from here on; a rotation by a positive angle about axis a turns
	as the engine's rotations do: (1, 0, 0) about +z by a quarter turn goes to (0, -1, 0).
*/

const double PI = 3.14159265358979323846;

// The path of a point (or a direction) turning about an axis: centre + c cos(t) + s sin(t).
struct arc_t {
	dvec3 centre, c, s;

	dvec3 At(double t) const { return centre + c * std::cos(t) + s * std::sin(t); }
	dvec3 VelocityAt(double t) const { return c * -std::sin(t) + s * std::cos(t); }
};

inline arc_t PointArc(const dvec3 &p, const dvec3 &origin, const dvec3 &axis, bool inverse) {
	const dvec3 w = p - origin;
	const dvec3 along = axis * Dot(axis, w);
	const dvec3 across = w - along;
	const dvec3 turned = Cross(axis, across);
	return {origin + along, across, inverse ? turned : -turned};
}

inline arc_t VectorArc(const dvec3 &v, const dvec3 &axis) { return PointArc(v, dvec3(), axis, false); }

// The roots in [0, maxAngle] of a cos(t) + b sin(t) + c, smallest first; a double root counts as
// none (a touch that does not cross).
inline int TrigRoots(double a, double b, double c, double maxAngle, double roots[2]) {
	const double r = std::hypot(a, b);
	if (r == 0.0) {
		return 0;
	}
	const double x = -c / r;
	if (!(x > -1.0 && x < 1.0)) {
		return 0;
	}
	const double phi = std::atan2(b, a);
	const double delta = std::acos(x);
	int n = 0;
	for (double t : {phi - delta, phi + delta}) {
		t = std::fmod(t, 2.0 * PI);
		if (t < 0.0) {
			t += 2.0 * PI;
		}
		if (t <= maxAngle) {
			roots[n++] = t;
		}
	}
	if (n == 2 && roots[1] < roots[0]) {
		std::swap(roots[0], roots[1]);
	}
	return n;
}

// The first angle at which a point on the arc goes into the plane n.x + d = gap from its front,
// with the line along its motion there passing through the face; inside(point) says whether a point
// of the plane n.x + d = 0 lies on the face. A point that starts within the gap and turns towards
// the plane stops at once; one that starts behind the face's plane only counts when it comes round
// to the front and goes in again.
template <typename inside_t>
bool ArcThroughFace(const arc_t &arc, const dvec3 &n, double d, double maxAngle, inside_t inside, double &angle,
                    dvec3 &pierceOut) {
	const double gap = CM_SURFACE_GAP;
	const double a = Dot(n, arc.c);
	const double b = Dot(n, arc.s);
	const double c = Dot(n, arc.centre) + d - gap;
	const double atStart = a + c;
	double t = -1.0;
	if (atStart <= 0.0 && atStart + gap >= 0.0 && b <= 0.0) {
		t = 0.0;
	} else {
		double roots[2];
		const int count = TrigRoots(a, b, c, maxAngle, roots);
		for (int i = 0; i < count && t < 0.0; i++) {
			if (-a * std::sin(roots[i]) + b * std::cos(roots[i]) < 0.0) {
				t = roots[i];
			}
		}
		if (t < 0.0) {
			return false;
		}
	}
	const dvec3 x = arc.At(t);
	const dvec3 v = arc.VelocityAt(t);
	const double nv = Dot(n, v);
	if (nv == 0.0) {
		return false;
	}
	const dvec3 pierce = x - v * ((Dot(n, x) + d) / nv);
	if (!inside(pierce)) {
		return false;
	}
	angle = t;
	pierceOut = pierce;
	return true;
}

// Share of a rotation of the box about the axis through origin by angleDegrees (below 180 either
// way) done when it first comes within the gap of a brush. Near the borders of the features that
// decide it (a corner's line of motion through a face near the face's rim, edges that meet near an
// end of one of them) the meaning of the gap leaves room: there an edge counts when the edges cross
// seen along the motion either at the brush edge or at its moved copy, and border, when given,
// receives how far the deciding contact lies from the nearest such border (a large number when
// nothing is met).
inline double RotationFraction(const std::vector<boxBrush_t> &brushes, const box_t &box, const dvec3 &origin,
                               const dvec3 &axisIn, double angleDegrees, int contentMask, double *border);

// The same without the border distance.
inline double RotationFraction(const std::vector<boxBrush_t> &brushes, const box_t &box, const dvec3 &origin,
                               const dvec3 &axisIn, double angleDegrees, int contentMask) {
	return RotationFraction(brushes, box, origin, axisIn, angleDegrees, contentMask, nullptr);
}

inline double RotationFraction(const std::vector<boxBrush_t> &brushes, const box_t &box, const dvec3 &origin,
                               const dvec3 &axisIn, double angleDegrees, int contentMask, double *border) {
	const double farAway = 1e30;
	if (border != nullptr) {
		*border = farAway;
	}
	if (angleDegrees == 0.0) {
		return 1.0;
	}
	// A turn by -a about the axis is a turn by a about the reversed axis.
	const dvec3 axis = angleDegrees < 0.0 ? -axisIn : axisIn;
	const double total = std::fabs(angleDegrees) * PI / 180.0;
	const double gap = CM_SURFACE_GAP;

	dvec3 corners[8];
	arc_t cornerArcs[8];
	double reach = 0.0;
	for (int i = 0; i < 8; i++) {
		corners[i] = box.Corner(i);
		cornerArcs[i] = PointArc(corners[i], origin, axis, false);
		reach = std::max(reach, Length(corners[i] - origin));
	}
	// Box edges as corner pairs: corners differing in one bit.
	std::vector<std::pair<int, int>> boxEdges;
	for (int i = 0; i < 8; i++) {
		for (int bit = 1; bit < 8; bit <<= 1) {
			if ((i & bit) == 0) {
				boxEdges.emplace_back(i, i | bit);
			}
		}
	}

	double best = total;
	double bestBorder = farAway;
	auto consider = [&](double t, double margin) {
		if (t < best) {
			best = t;
			bestBorder = margin;
		}
	};

	for (const boxBrush_t &b : brushes) {
		if ((b.contents & contentMask) == 0) {
			continue;
		}
		// Nothing farther from the origin than the box's farthest corner (and the gap) is reached.
		double dist2 = 0.0;
		for (int k = 0; k < 3; k++) {
			const double below = b.mins[k] - origin[k];
			const double above = origin[k] - b.maxs[k];
			const double out = std::max({below, above, 0.0});
			dist2 += out * out;
		}
		if (dist2 > (reach + 1.0) * (reach + 1.0)) {
			continue;
		}

		// Box corners against brush faces.
		for (int axisNum = 0; axisNum < 3; axisNum++) {
			for (int sign = 0; sign < 2; sign++) {
				dvec3 n;
				n[axisNum] = sign ? 1.0 : -1.0;
				const double d = sign ? -b.maxs[axisNum] : b.mins[axisNum];
				auto inside = [&](const dvec3 &p) { return OnBrushFace(b, axisNum, p); };
				for (int i = 0; i < 8; i++) {
					double t;
					dvec3 p;
					if (ArcThroughFace(cornerArcs[i], n, d, best, inside, t, p)) {
						double margin = farAway;
						for (int k = 1; k < 3; k++) {
							const int other = (axisNum + k) % 3;
							margin = std::min({margin, p[other] - b.mins[other], b.maxs[other] - p[other]});
						}
						consider(t, margin);
					}
				}
			}
		}

		// Brush corners against box faces, turning the other way as the box sees them.
		for (int c = 0; c < 8; c++) {
			const arc_t arc = PointArc(BrushCorner(b, c), origin, axis, true);
			for (int j = 0; j < 3; j++) {
				for (int sign = 0; sign < 2; sign++) {
					const dvec3 n = box.axis[j] * (sign ? 1.0 : -1.0);
					const double d = -(Dot(n, box.centre) + box.half[j]);
					auto inside = [&](const dvec3 &p) { return OnBoxFace(box, j, p); };
					double t;
					dvec3 p;
					if (ArcThroughFace(arc, n, d, best, inside, t, p)) {
						double margin = farAway;
						for (int k = 1; k < 3; k++) {
							const int other = (j + k) % 3;
							margin = std::min(margin, box.half[other] - std::fabs(Dot(p - box.centre, box.axis[other])));
						}
						consider(t, margin);
					}
				}
			}
		}

		// Box edges against brush edges grown by the gap.
		for (int axisNum = 0; axisNum < 3; axisNum++) {
			const int a1 = (axisNum + 1) % 3;
			const int a2 = (axisNum + 2) % 3;
			for (int corner = 0; corner < 4; corner++) {
				dvec3 q1, q2, normal;
				q1[axisNum] = b.mins[axisNum];
				q2[axisNum] = b.maxs[axisNum];
				q1[a1] = q2[a1] = (corner & 1) ? b.maxs[a1] : b.mins[a1];
				q1[a2] = q2[a2] = (corner & 2) ? b.maxs[a2] : b.mins[a2];
				normal[a1] = (corner & 1) ? 1.0 : -1.0;
				normal[a2] = (corner & 2) ? 1.0 : -1.0;
				const dvec3 g1 = q1 + normal * gap;
				const dvec3 f = q2 - q1;
				for (const auto &e : boxEdges) {
					const dvec3 &p1 = corners[e.first];
					const dvec3 &p2 = corners[e.second];
					// The lines meet when (p1(t) - g1) . (e(t) x f) = 0; both turn with t.
					const arc_t edgeArc = VectorArc(p2 - p1, axis);
					const arc_t momentArc = VectorArc(Cross(p1 - origin, p2 - p1), axis);
					const dvec3 k = Cross(f, origin - g1);
					const double ca = Dot(k, edgeArc.c) + Dot(f, momentArc.c);
					const double sa = Dot(k, edgeArc.s) + Dot(f, momentArc.s);
					const double cc = Dot(k, edgeArc.centre) + Dot(f, momentArc.centre);
					double roots[2];
					const int n = TrigRoots(ca, sa, cc, best, roots);
					for (int r = 0; r < n; r++) {
						const double t = roots[r];
						const dvec3 a = cornerArcs[e.first].At(t);
						const dvec3 bb = cornerArcs[e.second].At(t);
						const dvec3 va = cornerArcs[e.first].VelocityAt(t);
						const dvec3 vb = cornerArcs[e.second].VelocityAt(t);
						const dvec3 dir = Dot(va, va) > Dot(vb, vb) ? va : vb;
						if (Dot(dir, dir) > 0.0 &&
						    (CrossSeenAlong(a, bb, g1, g1 + f, dir) || CrossSeenAlong(a, bb, q1, q2, dir))) {
							// Where along each edge the lines meet: the closest points of the two lines.
							const dvec3 e = bb - a;
							const dvec3 w = a - g1;
							const double ee = Dot(e, e), ef = Dot(e, f), ff = Dot(f, f);
							const double den = ee * ff - ef * ef;
							double margin = 0.0;
							if (den > 0.0) {
								const double se = (ef * Dot(f, w) - ff * Dot(e, w)) / den;
								const double sf = (ee * Dot(f, w) - ef * Dot(e, w)) / den;
								margin = std::min({se, 1.0 - se}) * std::sqrt(ee);
								margin = std::min({margin, sf * std::sqrt(ff), (1.0 - sf) * std::sqrt(ff)});
							}
							consider(t, margin);
							break;
						}
					}
				}
			}
		}
	}
	if (border != nullptr) {
		*border = bestBorder;
	}
	return best / total;
}

/*
	A generated world of box brushes that stand apart, and sets of queries in it. Everything comes
	from one seeded generator of our own, so the test and the benchmark see the same numbers on every
	machine.
*/

class random_t {
public:
	explicit random_t(uint64_t seed) : state(seed) {}

	uint64_t Next() {
		// splitmix64
		uint64_t z = (state += 0x9E3779B97F4A7C15ull);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
		return z ^ (z >> 31);
	}
	double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
	double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
	int Int(int count) { return static_cast<int>(Next() % static_cast<uint64_t>(count)); }
	dvec3 InBox(const dvec3 &lo, const dvec3 &hi) {
		return {Uniform(lo.x, hi.x), Uniform(lo.y, hi.y), Uniform(lo.z, hi.z)};
	}
	dvec3 UnitVector() {
		for (;;) {
			// Braces: the three draws in order, whatever the compiler.
			const dvec3 v{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
			const double l = Dot(v, v);
			if (l > 1e-4 && l <= 1.0) {
				return v * (1.0 / std::sqrt(l));
			}
		}
	}
	// A uniformly random rotation as the rows of its matrix. (Draws that make one value are braced or
// taken one statement at a time: the order of function arguments is the compiler's choice.)
	void Rotation(dvec3 rows[3]) {
		double q[4];
		for (;;) {
			double l = 0.0;
			for (double &c : q) {
				c = Uniform(-1, 1);
				l += c * c;
			}
			if (l > 1e-4 && l <= 1.0) {
				for (double &c : q) {
					c /= std::sqrt(l);
				}
				break;
			}
		}
		const double w = q[0], x = q[1], y = q[2], z = q[3];
		rows[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
		rows[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
		rows[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
	}

private:
	uint64_t state;
};

// Rows rounded to floats, as the queries will see them, with the row lengths kept near 1.
inline void AsFloatRows(dvec3 rows[3]) {
	for (int i = 0; i < 3; i++) {
		rows[i] = AsFloat(rows[i]);
	}
}

// The world and query sets the benchmark times, which the tests check too.
const int QUERY_WORLD_BOXES = 3400;
const uint64_t QUERY_WORLD_SEED = 2;
const int QUERY_COUNT = 256;
const uint64_t TRANSLATION_SEED = 21;
const uint64_t ROTATION_SEED = 22;
const uint64_t CONTENTS_SEED = 23;

struct queryWorld_t {
	std::string mapText;             // a world entity of the brushes, in map source form
	std::vector<boxBrush_t> brushes; // as written
};

// numBoxes box brushes of sides 16 to 128 on an 8-unit grid within a cube of the given extent
// around the origin, each at least spacing units from every other.
inline queryWorld_t QueryWorld(int numBoxes, uint64_t seed, const char *material, int extent = 2048,
                               int spacing = 16, int contents = CM_CONTENTS_SOLID) {
	static const int sizes[4] = {16, 32, 64, 128};
	random_t random(seed);
	queryWorld_t world;
	world.mapText = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
	char line[192];
	for (int attempts = 0; static_cast<int>(world.brushes.size()) < numBoxes && attempts < numBoxes * 50;
	     attempts++) {
		boxBrush_t b;
		b.contents = contents;
		for (int axis = 0; axis < 3; axis++) {
			const int size = sizes[random.Int(4)];
			const int cells = (extent - size) / 8;
			b.mins[axis] = -extent / 2 + 8 * random.Int(cells + 1);
			b.maxs[axis] = b.mins[axis] + size;
		}
		bool apart = true;
		for (const boxBrush_t &o : world.brushes) {
			bool overlap = true;
			for (int axis = 0; axis < 3 && overlap; axis++) {
				overlap = b.mins[axis] < o.maxs[axis] + spacing && o.mins[axis] < b.maxs[axis] + spacing;
			}
			if (overlap) {
				apart = false;
				break;
			}
		}
		if (!apart) {
			continue;
		}
		world.brushes.push_back(b);
		world.mapText += "{\n brushDef3\n {\n";
		for (int axis = 0; axis < 3; axis++) {
			for (int sign = 0; sign < 2; sign++) {
				// ( a b c d ): a x + b y + c z + d = 0, normal out of the brush.
				int n[3] = {0, 0, 0};
				n[axis] = sign ? 1 : -1;
				const double d = sign ? -b.maxs[axis] : b.mins[axis];
				std::snprintf(line, sizeof(line), "  ( %d %d %d %d ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"%s\"\n",
				              n[0], n[1], n[2], static_cast<int>(d), material);
				world.mapText += line;
			}
		}
		world.mapText += " }\n}\n";
	}
	world.mapText += "}\n";
	return world;
}

struct translationQuery_t {
	box_t box;  // at the start
	dvec3 end;  // of its centre
};

struct rotationQuery_t {
	box_t box;          // axial, at the start
	dvec3 origin, axis;
	double angle = 0.0; // degrees
};

// A free spot near a random brush for a box of the given half sizes, at least a unit from all.
inline dvec3 FreeSpot(const std::vector<boxBrush_t> &brushes, random_t &random, const dvec3 &half, double reach) {
	for (;;) {
		const boxBrush_t &near = brushes[random.Int(static_cast<int>(brushes.size()))];
		box_t box;
		box.centre = AsFloat(random.InBox(near.mins - dvec3(reach, reach, reach), near.maxs + dvec3(reach, reach, reach)));
		box.half = half;
		if (BoxIsClear(brushes, box, 1.0, ~0)) {
			return box.centre;
		}
	}
}

// Axial boxes moving 32 to 320 units from free starts near the brushes.
inline std::vector<translationQuery_t> TranslationQueries(const std::vector<boxBrush_t> &brushes, int count,
                                                          uint64_t seed) {
	random_t random(seed);
	std::vector<translationQuery_t> out;
	for (int i = 0; i < count; i++) {
		translationQuery_t q;
		q.box.half = dvec3{std::floor(random.Uniform(4, 20)), std::floor(random.Uniform(4, 20)),
		                   std::floor(random.Uniform(4, 32))};
		q.box.centre = FreeSpot(brushes, random, q.box.half, 96.0);
		const dvec3 dir = random.UnitVector();
		q.end = AsFloat(q.box.centre + dir * random.Uniform(32, 320));
		out.push_back(q);
	}
	return out;
}

// Axial boxes turning 20 to 170 degrees either way about random axes through points near them.
inline std::vector<rotationQuery_t> RotationQueries(const std::vector<boxBrush_t> &brushes, int count,
                                                    uint64_t seed) {
	random_t random(seed);
	std::vector<rotationQuery_t> out;
	for (int i = 0; i < count; i++) {
		rotationQuery_t q;
		q.box.half = dvec3{std::floor(random.Uniform(4, 16)), std::floor(random.Uniform(4, 16)),
		                   std::floor(random.Uniform(4, 24))};
		q.box.centre = FreeSpot(brushes, random, q.box.half, 24.0);
		q.origin = AsFloat(q.box.centre + random.InBox(dvec3(-32, -32, -32), dvec3(32, 32, 32)));
		q.axis = random.UnitVector();
		q.axis = AsFloat(q.axis);
		const double angle = random.Uniform(20, 170);
		q.angle = static_cast<float>((random.Next() & 1) ? angle : -angle);
		out.push_back(q);
	}
	return out;
}

// Boxes near the brushes, free or not; every other one turned at random.
inline std::vector<box_t> ContentsQueries(const std::vector<boxBrush_t> &brushes, int count, uint64_t seed) {
	random_t random(seed);
	std::vector<box_t> out;
	for (int i = 0; i < count; i++) {
		const boxBrush_t &near = brushes[random.Int(static_cast<int>(brushes.size()))];
		box_t box;
		box.centre = AsFloat(random.InBox(near.mins - dvec3(32, 32, 32), near.maxs + dvec3(32, 32, 32)));
		box.half = dvec3{std::floor(random.Uniform(4, 24)), std::floor(random.Uniform(4, 24)),
		                 std::floor(random.Uniform(4, 24))};
		if (i & 1) {
			random.Rotation(box.axis);
			AsFloatRows(box.axis);
		}
		// Boxes that all but touch a brush are left out: rounding to floats decides them.
		box_t smaller = box, larger = box;
		smaller.half = box.half - dvec3(0.01, 0.01, 0.01);
		larger.half = box.half + dvec3(0.01, 0.01, 0.01);
		if (BoxContents(brushes, smaller, ~0) != BoxContents(brushes, larger, ~0)) {
			i--;
			continue;
		}
		out.push_back(box);
	}
	return out;
}

}  // namespace velmor::bruteForce
