/*
 * Builds wireframe shapes for on-screen inspection: corner, ring and grid points are computed
 * here, while storage and lifetimes belong to the back end. Compound shapes lean on simpler ones,
 * so an axis is six arrows, and an arrow is a shaft plus a fan of lines. Arrow heads read a sine
 * and cosine table held in file-level state, which DebugArrow refreshes before it uses it. Bounds
 * and boxes share one edge routine that depends on a fixed corner order. Directions of zero length
 * are passed through unscaled, so no shape divides by zero.
 */
#include <cmath>

#include "lib/geometry/Box.h"
#include "lib/geometry/Frustum.h"
#include "lib/geometry/Sphere.h"
#include "lib/geometry/Winding.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

/*
	Debug drawing: each shape becomes lines, a polygon or a text record in the back end's debug store.
	Every shape draws through the virtual DebugLine, so a world that overrides it sees all lines.
*/

namespace {

const float DEG2RAD_F = 3.14159265358979323846f / 180.0f;

// The arrow heads' angle table, shared by all worlds and rebuilt when r_debugArrowStep changes.
int arrowStep = 0;
int arrowAngles = 0; // angles below 360; the table holds one more, the first again
// Room for 39 angles and the closing copy of the first, which is why BuildArrowTable stops
// counting at 39.
float arrowCos[40];
float arrowSin[40];

// Fills the table from 0 upward in whole degrees. A step of 45 gives eight angles, 0 to 315; a
// step of 50 also gives eight, 0 to 350, and leaves a short last segment of 10 degrees.
void BuildArrowTable(int step) {
	arrowStep = step;
	arrowAngles = 0;
	for (int a = 0; a < 360 && arrowAngles < 39; a += step) {
		arrowCos[arrowAngles] = std::cos(static_cast<float>(a) * DEG2RAD_F);
		arrowSin[arrowAngles] = std::sin(static_cast<float>(a) * DEG2RAD_F);
		arrowAngles++;
	}
	// The copy lets DebugArrow read entry i + 1 without wrapping: with eight angles the last ring
	// segment runs from entry 7 to entry 8, which is the start again.
	arrowCos[arrowAngles] = arrowCos[0];
	arrowSin[arrowAngles] = arrowSin[0];
}

// A unit right vector across f in the xy plane, and up = right x f.
void RightAndUp(const kaVec3 &f, kaVec3 &right, kaVec3 &up) {
	// The length of f seen from above. It is zero for a vertical f and for a zero f.
	const float length = std::sqrt(f.x * f.x + f.y * f.y);
	if (length != 0.0f) {
		right.Set(-f.y / length, f.x / length, 0.0f);
	} else {
		// Any xy direction is square to a vertical f, so the x axis serves and the division is
		// avoided.
		right.Set(1.0f, 0.0f, 0.0f);
	}
	up = right.Cross(f);
}

kaVec3 Normalized(const kaVec3 &v) {
	const float length = v.Length();
	// A zero vector comes back as it is, so a degenerate shape shrinks instead of filling with
	// NaNs.
	return length != 0.0f ? v * (1.0f / length) : v;
}

} // namespace

void kaRenderWorldLocal::DebugClear(int) {
	// Every line and text goes whatever the time; polygons stay.
	DebugClearLines(0);
}

void kaRenderWorldLocal::DebugClearLines(int time) {
	RB_ClearDebugLines(time);
	RB_ClearDebugText(time);
}

void kaRenderWorldLocal::DebugClearPolygons(int time) {
	RB_ClearDebugPolygons(time);
}

void kaRenderWorldLocal::DebugLine(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, const int lifetime,
                                   const bool depthTest) {
	RB_AddDebugLine(color, start, end, lifetime, depthTest);
}

void kaRenderWorldLocal::DebugPolygon(const kaVec4 &color, const kaWinding &winding, const int lifeTime,
                                      const bool depthTest) {
	RB_AddDebugPolygon(color, winding, lifeTime, depthTest);
}

void kaRenderWorldLocal::DrawText(const char *text, const kaVec3 &origin, float scale, const kaVec4 &color,
                                  const kaMat3 &viewAxis, const int align, const int lifetime, bool depthTest) {
	RB_AddDebugText(text, origin, scale, color, viewAxis, align, lifetime, depthTest);
}

float kaRenderWorldLocal::DrawTextLength(const char *text, float scale, int len) {
	return RB_DrawTextLength(text, scale, len);
}

void kaRenderWorldLocal::DebugArrow(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, int size,
                                    const int lifetime) {
	DebugLine(color, start, end, lifetime);
	const int step = r_debugArrowStep.GetInteger();
	// Small steps turn the head off and leave the shaft. The limit also keeps the table in range:
	// the smallest step that passes, 11, needs 33 angles.
	if (step <= 10) {
		return;
	}
	// arrowStep starts at 0, which never gets this far, so the first arrow with a head builds the
	// table.
	if (step != arrowStep) {
		BuildArrowTable(step);
	}
	const kaVec3 f = Normalized(end - start);
	kaVec3 right, up;
	RightAndUp(f, right, up);
	const float s = static_cast<float>(size);
	// The head's ring lies size units behind the tip with half that as its radius: size 2 gives a
	// head 2 long and 2 wide.
	const kaVec3 base = end - f * s;
	const float half = s * 0.5f;
	for (int i = 0; i < arrowAngles; i++) {
		const kaVec3 p1 = base + (right * arrowCos[i] + up * arrowSin[i]) * half;
		const kaVec3 p2 = base + (right * arrowCos[i + 1] + up * arrowSin[i + 1]) * half;
		// One line to the tip and one along the ring for each angle, so a step of 45 costs 16
		// lines besides the shaft.
		DebugLine(color, p1, end, lifetime);
		DebugLine(color, p1, p2, lifetime);
	}
}

void kaRenderWorldLocal::DebugWinding(const kaVec4 &color, const kaWinding &w, const kaVec3 &origin,
                                      const kaMat3 &axis, const int lifetime, const bool depthTest) {
	const int count = w.GetNumPoints();
	if (count < 2) {
		return;
	}
	auto place = [&](int i) {
		// Only the position part of the five-component point is used.
		const kaVec5 &p = w[i];
		return origin + axis[0] * p.x + axis[1] * p.y + axis[2] * p.z;
	};
	// Starting from the last point makes the first segment the closing one. A winding of two
	// points draws its single edge twice.
	kaVec3 last = place(count - 1);
	for (int i = 0; i < count; i++) {
		const kaVec3 point = place(i);
		DebugLine(color, last, point, lifetime, depthTest);
		last = point;
	}
}

void kaRenderWorldLocal::DebugCircle(const kaVec4 &color, const kaVec3 &origin, const kaVec3 &dir, const float radius,
                                     const int numSteps, const int lifetime, const bool depthTest) {
	if (numSteps < 1) {
		return;
	}
	const kaVec3 d = Normalized(dir);
	kaVec3 u, v;
	// Picks the plane in which d is long enough to normalize well. At |d.z| = 0.7 the xy part
	// still measures about 0.71; above that the y-z part is longer than 0.7. A zero dir gives zero
	// u and v, and the circle collapses onto origin.
	if (std::fabs(d.z) <= 0.7f) {
		u = Normalized(kaVec3(-d.y, d.x, 0.0f));
		v = Normalized(d.Cross(u));
	} else {
		// Steep directions take v from the y-z plane; u = v x dir keeps the first case's handedness.
		v = Normalized(kaVec3(0.0f, d.z, -d.y));
		u = Normalized(v.Cross(d));
	}
	// This is the point at angle 0, where the sine is 0 and the cosine 1. The step i = numSteps
	// comes back to it and closes the circle.
	kaVec3 last = origin + v * radius;
	for (int i = 1; i <= numSteps; i++) {
		const float a = static_cast<float>(i) * 2.0f * 3.14159265358979323846f / static_cast<float>(numSteps);
		const kaVec3 point = origin + (u * std::sin(a) + v * std::cos(a)) * radius;
		DebugLine(color, last, point, lifetime, depthTest);
		last = point;
	}
}

void kaRenderWorldLocal::DebugSphere(const kaVec4 &color, const kaSphere &sphere, const int lifetime,
                                     bool depthTest) {
	const kaVec3 c = sphere.GetOrigin();
	const float r = sphere.GetRadius();
	// i is the angle down from +z and j the angle around it, both in degrees: i = 90, j = 0 is the
	// point r along +y.
	auto point = [&](int i, int j) {
		const float si = std::sin(static_cast<float>(i) * DEG2RAD_F);
		const float ci = std::cos(static_cast<float>(i) * DEG2RAD_F);
		const float sj = std::sin(static_cast<float>(j) * DEG2RAD_F);
		const float cj = std::cos(static_cast<float>(j) * DEG2RAD_F);
		return c + kaVec3(si * sj, si * cj, ci) * r;
	};
	const kaVec3 top = c + kaVec3(0.0f, 0.0f, r);
	// 24 values of i by 24 of j at two lines each make 1152 lines a sphere, which counts when many
	// are drawn.
	for (int i = 15; i <= 360; i += 15) {
		for (int j = 15; j <= 360; j += 15) {
			const kaVec3 from = point(i, j - 15);
			DebugLine(color, from, point(i, j), lifetime, depthTest);
			// Joins the point to the ring before it. For i = 15 that ring has shrunk to the pole,
			// so top stands in for it.
			DebugLine(color, from, i == 15 ? top : point(i - 15, j - 15), lifetime, depthTest);
		}
	}
}

// The 12 edges of eight corners in the bounds' corner order.
static void BoxEdges(kaRenderWorldLocal &world, const kaVec4 &color, const kaVec3 v[8], int lifetime, bool depthTest) {
	// Corners 0-3 and 4-7 must each go round a face in the same direction, with i and 4 + i joined
	// by an edge. The mask wraps corner 3 back to 0.
	for (int i = 0; i < 4; i++) {
		world.DebugLine(color, v[i], v[(i + 1) & 3], lifetime, depthTest);
		world.DebugLine(color, v[4 + i], v[4 + ((i + 1) & 3)], lifetime, depthTest);
		world.DebugLine(color, v[i], v[4 + i], lifetime, depthTest);
	}
}

void kaRenderWorldLocal::DebugBounds(const kaVec4 &color, const kaBounds &bounds, const kaVec3 &org,
                                     const int lifetime, bool depthTest) {
	// Inverted bounds enclose nothing; x alone is compared.
	if (bounds[0].x > bounds[1].x) {
		return;
	}
	kaVec3 v[8];
	for (int k = 0; k < 8; k++) {
		// The xor makes x go min, max, max, min while y goes min, min, max, max, so neighbours
		// differ in one coordinate, as BoxEdges needs. Corners 4-7 repeat this at the upper z.
		v[k] = org + kaVec3(bounds[(k ^ (k >> 1)) & 1].x, bounds[(k >> 1) & 1].y, bounds[(k >> 2) & 1].z);
	}
	BoxEdges(*this, color, v, lifetime, depthTest);
}

void kaRenderWorldLocal::DebugBox(const kaVec4 &color, const kaBox &box, const int lifetime) {
	kaVec3 v[8];
	box.ToPoints(v);
	BoxEdges(*this, color, v, lifetime, false);
}

void kaRenderWorldLocal::DebugFrustum(const kaVec4 &color, const kaFrustum &frustum, const bool showFromOrigin,
                                      const int lifetime) {
	kaVec3 v[8];
	frustum.ToPoints(v);
	// With the near plane at distance 0 the near face is a single point, so its edges and the
	// lines from the origin have no length.
	if (frustum.GetNearDistance() > 0.0f) {
		for (int i = 0; i < 4; i++) {
			DebugLine(color, v[i], v[(i + 1) & 3], lifetime);
		}
		if (showFromOrigin) {
			for (int i = 0; i < 4; i++) {
				DebugLine(color, frustum.GetOrigin(), v[i], lifetime);
			}
		}
	}
	for (int i = 0; i < 4; i++) {
		DebugLine(color, v[4 + i], v[4 + ((i + 1) & 3)], lifetime);
		DebugLine(color, v[i], v[4 + i], lifetime);
	}
}

void kaRenderWorldLocal::DebugCone(const kaVec4 &color, const kaVec3 &apex, const kaVec3 &dir, float radius1,
                                   float radius2, const int lifetime) {
	// dir is not a unit vector here: its length is the height of the cone.
	const kaVec3 top = apex + dir;
	kaVec3 right, up;
	RightAndUp(Normalized(dir), right, up);
	kaVec3 lastNear = apex + right * radius1;
	kaVec3 lastFar = top + right * radius2;
	for (int a = 20; a <= 360; a += 20) {
		const float s = std::sin(static_cast<float>(a) * DEG2RAD_F);
		const float c = std::cos(static_cast<float>(a) * DEG2RAD_F);
		const kaVec3 around = right * c + up * s;
		const kaVec3 nearPoint = apex + around * radius1;
		const kaVec3 farPoint = top + around * radius2;
		// A zero radius1 makes a pointed cone of 36 lines, the near ring being just the apex.
		// Otherwise both rings are drawn, 54 lines in all.
		if (radius1 != 0.0f) {
			DebugLine(color, lastNear, nearPoint, lifetime);
			DebugLine(color, lastFar, farPoint, lifetime);
			DebugLine(color, nearPoint, farPoint, lifetime);
		} else {
			DebugLine(color, lastFar, farPoint, lifetime);
			DebugLine(color, farPoint, apex, lifetime);
		}
		lastNear = nearPoint;
		lastFar = farPoint;
	}
}

void kaRenderWorldLocal::DebugAxis(const kaVec3 &origin, const kaMat3 &axis) {
	const kaVec4 colors[3] = {kaVec4(1, 1, 1, 1), kaVec4(0, 1, 0, 1), kaVec4(0, 0, 1, 1)};
	for (int i = 0; i < 3; i++) {
		DebugArrow(colors[i], origin, origin + axis[i] * 20.0f, 2, 0);
		DebugArrow(colors[i], origin, origin - axis[i] * 20.0f, 2, 0);
	}
}

void kaRenderWorldLocal::DebugScreenRect(const kaVec4 &color, const kaScreenRect &rect, const viewDef_s *viewDef,
                                         const int) {
	if (viewDef == nullptr) {
		return;
	}
	// One unit beyond the near plane, so that near clipping does not cut the lines away.
	const float d = r_znear.GetFloat() + 1.0f;
	const renderView_s &view = viewDef->request;
	// Half the view's width at distance d. The field of view is the full angle in degrees: 90 at d
	// = 4 gives 4.
	const float hs = d * std::tan(view.fovX * 0.5f * DEG2RAD_F);
	const float vs = d * std::tan(view.fovY * 0.5f * DEG2RAD_F);
	// Half sizes of the viewport, so rect is measured from the viewport's own corner, not the
	// window's.
	const float cx = (viewDef->viewportRect.right - viewDef->viewportRect.left) * 0.5f;
	const float cy = (viewDef->viewportRect.top - viewDef->viewportRect.bottom) * 0.5f;
	if (cx == 0.0f || cy == 0.0f) {
		// A viewport without width or height has no plane to map onto.
		return;
	}
	const kaVec3 center = view.origin + view.axis[0] * d;
	auto corner = [&](float x, float y) {
		// Maps x = 0 to +hs and x = 2 * cx to -hs along axis[1], which points left, hence the
		// minus. y = 0 maps to -vs, the bottom edge.
		return center + view.axis[1] * (-(x - cx) / cx * hs) + view.axis[2] * ((y - cy) / cy * vs);
	};
	const kaVec3 p[4] = {corner(rect.left, rect.bottom), corner(rect.right, rect.bottom), corner(rect.right, rect.top),
	                     corner(rect.left, rect.top)};
	for (int i = 0; i < 4; i++) {
		DebugLine(color, p[i], p[(i + 1) & 3], 0, false);
	}
}
