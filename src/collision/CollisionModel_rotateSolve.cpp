// Closed-form solvers of the rotation query. Progress along a turn is measured by r, the tangent
// of half the angle turned so far: with sin = 2r/(1 + r^2) and cos = (1 - r^2)/(1 + r^2) every
// contact condition becomes a quadratic in r. A negative turn negates the roots so that r always
// grows from 0 in the direction of the turn, and the chosen root is negated back at the end.

#include <cmath>

#include "collision/CollisionModel_local.h"

namespace {

// Roots of a*r^2 + 2*b*r + c = 0. The root that would come from subtracting nearly equal
// numbers is taken from the product of the roots instead, so that a contact at (or very near)
// the start of the turn keeps both of its roots.
bool SolveQuadratic(const double a, const double b, const double c, double &f1, double &f2) {
	if (a == 0.0) {
		if (b == 0.0) {
			return false;
		}
		f1 = -c / (2.0 * b);
		f2 = CM_TAN_RIGHT_ANGLE;
		return true;
	}
	const double disc = b * b - a * c;
	// A double root is a touch without crossing.
	if (disc <= 0.0) {
		return false;
	}
	const double sqrtDisc = std::sqrt(disc);
	const double q = b > 0.0 ? -b - sqrtDisc : sqrtDisc - b;
	f1 = q / a;
	f2 = c / q;
	return true;
}

// The smallest root in [minTan, maxTan); maxTan itself when none is.
float FirstRootInRange(double f1, double f2, const float angle, const float minTan, const float maxTan) {
	if (angle < 0.0f) {
		f1 = -f1;
		f2 = -f2;
	}
	double t = maxTan;
	if (f1 >= minTan && f1 < t) {
		t = f1;
	}
	if (f2 >= minTan && f2 < t) {
		t = f2;
	}
	const float r = static_cast<float>(t);
	return angle < 0.0f ? -r : r;
}

// The later of the two roots, where a point or edge that moves away is furthest off.
bool LaterRoot(double f1, double f2, const float angle, float &tanHalfAngle) {
	if (angle < 0.0f) {
		f1 = -f1;
		f2 = -f2;
	}
	if (f1 < 0.0 && f2 < 0.0) {
		return false;
	}
	const float r = static_cast<float>(f1 > f2 ? f1 : f2);
	tanHalfAngle = angle < 0.0f ? -r : r;
	return true;
}

// Distance of the turned point from a plane: k0 + k2*cos + k1*sin.
struct planeTerms_t {
	double k0, k1, k2;
};

planeTerms_t PlaneTerms(const cm_traceWork_s *tw, const kaVec3 &point, const kaPlane &plane) {
	const kaVec3 p = (point - tw->rotOrigin) * tw->toAxisFrame;
	const kaVec3 n = plane.Normal() * tw->toAxisFrame;
	const double d = static_cast<double>(plane.d) + static_cast<double>(plane.Normal() * tw->rotOrigin);
	planeTerms_t k;
	k.k0 = static_cast<double>(n.z) * p.z + d;
	k.k1 = static_cast<double>(n.x) * p.y - static_cast<double>(n.y) * p.x;
	k.k2 = static_cast<double>(n.x) * p.x + static_cast<double>(n.y) * p.y;
	return k;
}

// Side value of the turning line pl1 against the fixed edge vc-vd: k0 + k2*cos + k1*sin.
planeTerms_t EdgeTerms(const cm_traceWork_s *tw, const kaPluecker &pl1, const kaVec3 &vc, const kaVec3 &vd) {
	kaPluecker pl2;
	pl2.FromLine((vc - tw->rotOrigin) * tw->toAxisFrame, (vd - tw->rotOrigin) * tw->toAxisFrame);
	const double a0 = pl1[0], a1 = pl1[1], a2 = pl1[2], a3 = pl1[3], a4 = pl1[4], a5 = pl1[5];
	const double b0 = pl2[0], b1 = pl2[1], b2 = pl2[2], b3 = pl2[3], b4 = pl2[4], b5 = pl2[5];
	planeTerms_t k;
	k.k0 = b0 * a4 + b4 * a0;
	k.k1 = b1 * a2 - b2 * a1 + b5 * a3 - b3 * a5;
	k.k2 = b1 * a5 + b2 * a3 + b5 * a1 + b3 * a2;
	return k;
}

} // namespace

void CM_RotatePoint(kaVec3 &point, const kaVec3 &origin, const kaVec3 &axis, const float tanHalfAngle) {
	const kaVec3 q = point - origin;
	const kaVec3 proj = axis * (q * axis);
	const kaVec3 w1 = q - proj;
	const kaVec3 w2 = axis.Cross(w1);
	const double t = tanHalfAngle;
	const double d = 1.0 / (1.0 + t * t);
	const float s = static_cast<float>(2.0 * t * d);
	const float c = static_cast<float>((1.0 - t * t) * d);
	point = w1 * c - w2 * s + proj + origin;
}

void CM_RotateEdge(kaVec3 &start, kaVec3 &end, const kaVec3 &origin, const kaVec3 &axis, const float tanHalfAngle) {
	CM_RotatePoint(start, origin, axis, tanHalfAngle);
	CM_RotatePoint(end, origin, axis, tanHalfAngle);
}

int kaCollisionModelManagerLocal::RotatePointThroughPlane(const cm_traceWork_s *tw, const kaVec3 &point,
                                                          const kaPlane &plane, const float angle, const float minTan,
                                                          float &tanHalfAngle) {
	const planeTerms_t k = PlaneTerms(tw, point, plane);
	double f1, f2;
	if (!SolveQuadratic(k.k0 - k.k2, k.k1, k.k0 + k.k2, f1, f2)) {
		return 0;
	}
	tanHalfAngle = FirstRootInRange(f1, f2, angle, minTan, tw->maxTan);
	return 1;
}

int kaCollisionModelManagerLocal::PointFurthestFromPlane(const cm_traceWork_s *tw, const kaVec3 &point,
                                                         const kaPlane &plane, const float angle, float &tanHalfAngle,
                                                         float &dir) {
	tanHalfAngle = 0.0f;
	const planeTerms_t k = PlaneTerms(tw, point, plane);
	const double rate = angle < 0.0f ? -k.k1 : k.k1;
	dir = static_cast<float>(rate);
	// Approaching the plane: it is furthest off right at the start.
	if (rate <= 0.0) {
		return 1;
	}
	double f1, f2;
	if (!SolveQuadratic(-k.k1, -k.k2, k.k1, f1, f2)) {
		return 0;
	}
	return LaterRoot(f1, f2, angle, tanHalfAngle) ? 1 : 0;
}

int kaCollisionModelManagerLocal::RotatePointThroughEpsilonPlane(const cm_traceWork_s *tw, const kaVec3 &point,
                                                                 const kaVec3 &endPoint, const kaPlane &plane,
                                                                 const float angle, const kaVec3 &origin,
                                                                 float &tanHalfAngle, kaVec3 &collisionPoint,
                                                                 kaVec3 &endDir) {
	kaPlane epsPlane = plane;
	epsPlane.d -= CM_SURFACE_GAP;
	const kaVec3 normal = plane.Normal();

	// The circle the point runs on cannot reach the plane; a point already within the gap has
	// reached it, and its circle may still take it through the surface.
	const float pointDist = epsPlane.Distance(point);
	const float originDist = epsPlane.Distance(origin);
	if (pointDist > CM_PLANE_RANGE && originDist * originDist > (point - origin).LengthSqr()) {
		return 0;
	}

	const auto motion = [&](const kaVec3 &x) {
		const kaVec3 d = (x - origin).Cross(tw->rotAxis);
		return angle < 0.0f ? -d : d;
	};

	// Moving away at the start: only a point that comes back round before the end can reach it.
	if (motion(point) * normal >= 0.0f) {
		if (!(epsPlane.Distance(endPoint) < 0.0f && motion(endPoint) * normal <= 0.0f)) {
			return 0;
		}
	}

	float t;
	if (pointDist <= CM_PLANE_RANGE) {
		// Already within the gap: the contact is at the start unless the point first moves away.
		float ts, dir;
		if (!PointFurthestFromPlane(tw, point, plane, angle, ts, dir)) {
			return 0;
		}
		if (dir <= 0.0f) {
			// Behind the surface itself and going deeper: within less than half a turn the point
			// cannot come back round to approach it from the front.
			if (plane.Distance(point) < 0.0f) {
				return 0;
			}
			t = 0.0f;
		} else {
			if (std::fabs(ts) >= tw->maxTan) {
				return 0;
			}
			if (!RotatePointThroughPlane(tw, point, epsPlane, angle, std::fabs(ts), t)) {
				// Never reaching the gap plane: a point behind the surface stays behind it.
				if (plane.Distance(point) < 0.0f) {
					return 0;
				}
				t = ts;
			}
		}
	} else if (!RotatePointThroughPlane(tw, point, epsPlane, angle, 0.0f, t)) {
		return 0;
	}

	tanHalfAngle = t;
	collisionPoint = point;
	if (t != 0.0f) {
		CM_RotatePoint(collisionPoint, origin, tw->rotAxis, t);
	}
	endDir = motion(collisionPoint);
	return 1;
}

int kaCollisionModelManagerLocal::RotateEdgeThroughEdge(cm_traceWork_s *tw, const kaPluecker &pl1, const kaVec3 &vc,
                                                        const kaVec3 &vd, const float minTan, float &tanHalfAngle) {
	const planeTerms_t k = EdgeTerms(tw, pl1, vc, vd);
	double f1, f2;
	if (!SolveQuadratic(k.k0 - k.k2, k.k1, k.k0 + k.k2, f1, f2)) {
		return 0;
	}
	tanHalfAngle = FirstRootInRange(f1, f2, tw->angle, minTan, tw->maxTan);
	return 1;
}

int kaCollisionModelManagerLocal::EdgeFurthestFromEdge(cm_traceWork_s *tw, const kaPluecker &pl1, const kaVec3 &vc,
                                                       const kaVec3 &vd, float &tanHalfAngle, float &dir) {
	tanHalfAngle = 0.0f;
	const planeTerms_t k = EdgeTerms(tw, pl1, vc, vd);
	const double c = k.k0 + k.k2;
	// Moving away means the side value grows in magnitude, whichever side the edge starts on.
	const bool sameSense = (tw->angle > 0.0f && c > 0.0) || (!(tw->angle > 0.0f) && !(c > 0.0));
	const double rate = sameSense ? k.k1 : -k.k1;
	dir = static_cast<float>(rate);
	if (rate <= 0.0) {
		return 1;
	}
	double f1, f2;
	if (!SolveQuadratic(-k.k1, -k.k2, k.k1, f1, f2)) {
		return 0;
	}
	return LaterRoot(f1, f2, tw->angle, tanHalfAngle) ? 1 : 0;
}

int kaCollisionModelManagerLocal::CollisionBetweenEdgeBounds(cm_traceWork_s *tw, const kaVec3 &va, const kaVec3 &vb,
                                                             const kaVec3 &vc, const kaVec3 &vd,
                                                             const float tanHalfAngle, kaVec3 &collisionPoint,
                                                             kaVec3 &collisionNormal) {
	kaVec3 a = va, b = vb;
	if (tanHalfAngle != 0.0f) {
		CM_RotateEdge(a, b, tw->rotOrigin, tw->rotAxis, tanHalfAngle);
	}
	// The end further from the axis gives the better direction of motion.
	const kaVec3 da = (a - tw->rotOrigin).Cross(tw->rotAxis);
	const kaVec3 db = (b - tw->rotOrigin).Cross(tw->rotAxis);
	kaVec3 dir = da.LengthSqr() > db.LengthSqr() ? da : db;
	if (tw->angle < 0.0f) {
		dir = -dir;
	}

	kaPluecker edge, ray;
	edge.FromLine(a, b);
	ray.FromRay(vc, dir);
	const float s1 = edge.PermutedInnerProduct(ray);
	ray.FromRay(vd, dir);
	const float s2 = edge.PermutedInnerProduct(ray);
	if ((s1 > 0.0f && s2 > 0.0f) || (s1 < 0.0f && s2 < 0.0f)) {
		return 0;
	}
	edge.FromLine(vc, vd);
	ray.FromRay(a, dir);
	const float s3 = edge.PermutedInnerProduct(ray);
	ray.FromRay(b, dir);
	const float s4 = edge.PermutedInnerProduct(ray);
	if ((s3 > 0.0f && s4 > 0.0f) || (s3 < 0.0f && s4 < 0.0f)) {
		return 0;
	}

	const kaVec3 m = (vd - vc).Cross(dir);
	const float d1 = m * a - m * vc;
	const float d2 = m * b - m * vc;
	if (d1 == d2) {
		return 0;
	}
	collisionPoint = a + (b - a) * (d1 / (d1 - d2));
	collisionNormal = (b - a).Cross(vd - vc);
	return 1;
}

void kaCollisionModelManagerLocal::BoundsForRotation(const kaVec3 &origin, const kaVec3 &axis, const kaVec3 &start,
                                                     const kaVec3 &end, kaBounds &bounds) {
	const float rr = (start - origin).LengthSqr();
	const kaVec3 u = (start - origin).Cross(axis);
	const kaVec3 w = (end - origin).Cross(axis);
	for (int i = 0; i < 3; i++) {
		const float lo = start[i] < end[i] ? start[i] : end[i];
		const float hi = start[i] > end[i] ? start[i] : end[i];
		// The motion along this axis changes sign: the arc passes its extreme on the axis.
		if ((u[i] > 0.0f && w[i] < 0.0f) || (u[i] < 0.0f && w[i] > 0.0f)) {
			const float f = rr * (1.0f - axis[i] * axis[i]);
			const float h = f > 0.0f ? std::sqrt(f) : 0.0f;
			if ((start[i] + end[i]) * 0.5f - origin[i] > 0.0f) {
				bounds[0][i] = lo;
				bounds[1][i] = origin[i] + h;
			} else {
				bounds[0][i] = origin[i] - h;
				bounds[1][i] = hi;
			}
		} else {
			bounds[0][i] = lo;
			bounds[1][i] = hi;
		}
		bounds[0][i] -= CM_BOX_MARGIN;
		bounds[1][i] += CM_BOX_MARGIN;
	}
}
