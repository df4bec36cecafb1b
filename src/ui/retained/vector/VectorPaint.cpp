/*
 * Turns one paint into premultiplied vertex colours and cuts convex pieces up where blending their
 * corner colours would miss the gradient. The constructor checks the paint and derives the values
 * that the later methods divide by or index with. An output point goes through the inverse
 * transform to a gradient parameter, and from there to a colour between two stops. Shape cuts
 * linear pieces at the stops with Clip, while CurvedTriangle and CurvedRectangle halve pieces
 * until they test accurate. Both routes end in Polygon, where vertices are appended and the budget
 * is checked, so a Failure can leave earlier pieces in the mesh. The scratch vectors are members,
 * so one object cannot serve two threads at once.
 */
#include "ui/retained/vector/VectorPaint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace velmor::ui::raster {

namespace {

// One step of an 8-bit colour channel.
constexpr double COLOUR_STEP = 1.0 / 255.0;
// Below this a piece covers nothing worth drawing.
constexpr double MIN_AREA = 1e-12;
// Edges this short (squared) are left undivided: the error is then at most a few pixels wide.
constexpr double MIN_SPLIT_EDGE_SQUARED = 64.0;
// Compared with the longer side itself, not its square: a 5 by 5 rectangle is emitted untested, a
// 6 by 1 one is tested first.
constexpr double MIN_SPLIT_RECTANGLE = 5.5;
// At this depth a triangle is emitted even if it still tests inaccurate, which bounds the
// recursion.
constexpr int MAX_DEPTH = 32;
// Stops this close to a piece's parameter range are already carried by its corners.
constexpr double STOP_WINDOW = 1e-9;

bool Finite(const VectorPoint &p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Rejects rather than clamps. The explicit finite test is needed for NaN, which passes both range
// comparisons.
bool ValidColour(const VectorColour &c) {
	for (double v : {c.r, c.g, c.b, c.a}) {
		if (!std::isfinite(v) || v < 0.0 || v > 1.0) {
			return false;
		}
	}
	return true;
}

// Blending is done on these values, so a fully transparent stop adds no tint of its own: {1, 0.5,
// 0, 0.5} becomes {0.5, 0.25, 0, 0.5}, and any colour with zero alpha becomes all zeros.
VectorColour Premultiplied(const VectorColour &c) { return {c.r * c.a, c.g * c.a, c.b * c.a, c.a}; }

VectorPoint Midpoint(const VectorPoint &a, const VectorPoint &b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

double DistanceSquared(const VectorPoint &a, const VectorPoint &b) {
	const double dx = b.x - a.x, dy = b.y - a.y;
	return dx * dx + dy * dy;
}

// Twice the signed area of the triangle o, a, b: the sign tells on which side of o–a the point b
// lies, and zero means the three are collinear.
double Cross(const VectorPoint &o, const VectorPoint &a, const VectorPoint &b) {
	return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// A NaN channel compares false, so it counts as not near and leads to a split.
bool Near(const VectorColour &c, const VectorColour &expected) {
	return std::fabs(c.r - expected.r) <= COLOUR_STEP && std::fabs(c.g - expected.g) <= COLOUR_STEP &&
	       std::fabs(c.b - expected.b) <= COLOUR_STEP && std::fabs(c.a - expected.a) <= COLOUR_STEP;
}

bool IsGradient(PaintType type) {
	return type == PaintType::Linear || type == PaintType::Radial || type == PaintType::Diamond ||
	       type == PaintType::Conic;
}

} // namespace

Paint::Paint(const VectorPaint &source, const VectorOptions &options) : paint(source) {
	// Comes before the look at the paint type, so a singular transform fails for solid paints too.
	if (!options.transform.Inverse(inverse)) {
		Fail("paint transform is singular");
	}
	// None takes the solid path: its colour is checked and stored as well, and the endpoints and
	// stops are not looked at.
	if (paint.type == PaintType::None || paint.type == PaintType::Solid) {
		if (!ValidColour(paint.colour)) {
			Fail("paint colour must be finite normalized RGBA");
		}
		solid = Premultiplied(paint.colour);
		return;
	}
	if (!IsGradient(paint.type)) {
		Fail("unknown paint type");
	}
	start = Resolve(paint.from, options);
	const VectorPoint end = Resolve(paint.to, options);
	direction = {end.x - start.x, end.y - start.y};
	lengthSquared = direction.x * direction.x + direction.y * direction.y;
	// An overflowing length would turn every parameter into 0 or NaN.
	if (!Finite(start) || !Finite(direction) || !std::isfinite(lengthSquared) || !(lengthSquared > 1e-20)) {
		Fail("gradient endpoints coincide or are invalid");
	}
	const std::vector<GradientStop> &stops = paint.stops;
	// The exact comparison matters: with stops at exactly 0 and 1, any parameter clamped to 0..1
	// lies between two stops.
	if (stops.size() < 2 || stops.front().at != 0.0 || stops.back().at != 1.0) {
		Fail("gradient requires endpoint stops at zero and one");
	}
	// Starts below zero so that the first stop, at 0, passes the strict test. Strict increase also
	// keeps the divisor in Colour above zero.
	double previous = -1.0;
	for (const GradientStop &stop : stops) {
		if (!std::isfinite(stop.at) || stop.at < 0.0 || stop.at > 1.0 || !(stop.at > previous)) {
			Fail("gradient stops must increase strictly");
		}
		if (!ValidColour(stop.colour)) {
			Fail("paint colour must be finite normalized RGBA");
		}
		previous = stop.at;
	}
	length = std::sqrt(lengthSquared);
	zeroAngle = std::atan2(direction.y, direction.x);
	premultipliedStops.reserve(stops.size());
	// Kept index for index with paint.stops, as Colour and the stop test in
	// CurvedTriangleIsAccurate look up both with one index.
	for (const GradientStop &stop : stops) {
		premultipliedStops.push_back(Premultiplied(stop.colour));
	}
}

double Paint::Parameter(const VectorPoint &p) const {
	// The gradient is defined in layout space, so the output point is taken back there before
	// measuring.
	const VectorPoint q = inverse.Apply(p);
	const double lx = q.x - start.x, ly = q.y - start.y;
	switch (paint.type) {
	case PaintType::Linear:
		// Projection onto the gradient's direction: with direction (10, 0), an offset of (5, 3)
		// gives 50 / 100 = 0.5. Being affine in p, it lets Clip find exact crossings.
		return (lx * direction.x + ly * direction.y) / lengthSquared;
	case PaintType::Radial:
		return std::hypot(lx, ly) / length;
	case PaintType::Diamond:
		// An offset of (3, 4) with length 10 gives 0.7 here, where the radial case gives 0.5.
		return (std::fabs(lx) + std::fabs(ly)) / length;
	case PaintType::Conic: {
		const double u = (std::atan2(ly, lx) - zeroAngle) / (2.0 * M_PI);
		// Wraps the angle into one turn, so a quarter turn before the zero angle gives -0.25 -
		// (-1) = 0.75. The parameter jumps from 1 back to 0 across the zero angle.
		return u - std::floor(u);
	}
	default:
		return 0.0;
	}
}

VectorColour Paint::Colour(const VectorPoint &p) const {
	if (!IsGradient(paint.type)) {
		return solid;
	}
	const double t = std::clamp(Parameter(p), 0.0, 1.0);
	const std::vector<GradientStop> &stops = paint.stops;
	// The first stop from the second on at or beyond t; stops increase strictly.
	const auto found = std::lower_bound(stops.begin() + 1, stops.end(), t,
	                                    [](const GradientStop &stop, double value) { return stop.at < value; });
	// NaN passes through the clamp, and the search would then stop at the second stop and yield a
	// NaN colour; the last stop's colour is used instead.
	if (std::isnan(t) || found == stops.end()) {
		return premultipliedStops.back();
	}
	const size_t i = static_cast<size_t>(found - stops.begin());
	// With stops at 0, 0.5 and 1, t = 0.75 finds i = 2 and s = 0.25 / 0.5 = 0.5. At t = 0 the
	// search still starts at the second stop, so i - 1 is never negative.
	const double s = (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
	const VectorColour &c0 = premultipliedStops[i - 1];
	const VectorColour &c1 = premultipliedStops[i];
	return {(1.0 - s) * c0.r + s * c1.r, (1.0 - s) * c0.g + s * c1.g, (1.0 - s) * c0.b + s * c1.b,
	        (1.0 - s) * c0.a + s * c1.a};
}

void Paint::Polygon(const std::vector<VectorPoint> &points, VectorMesh &mesh, const VectorOptions &options,
                    double coverage) {
	const size_t n = points.size();
	// Written as a negated comparison so that a NaN area is dropped too.
	if (n < 3 || !(std::fabs(SignedArea(points)) >= MIN_AREA)) {
		return;
	}
	// Counts what the mesh already holds, so the budget covers all the pieces together. The sum is
	// taken in 64 bits and cannot wrap.
	if (options.vertexBudget < uint64_t(n) + uint64_t(mesh.vertices.size())) {
		Fail("paint subdivision exceeds output vertex budget");
	}
	const int32_t base = static_cast<int32_t>(mesh.vertices.size());
	mesh.vertices.reserve(mesh.vertices.size() + n);
	mesh.indices.reserve(mesh.indices.size() + 3 * (n - 2));
	for (const VectorPoint &p : points) {
		const VectorColour c = Colour(p);
		// Alpha is scaled along with the other channels, which keeps the colour premultiplied.
		mesh.vertices.push_back({p, {c.r * coverage, c.g * coverage, c.b * coverage, c.a * coverage}});
	}
	// The fan around the first point needs a convex polygon. Four points give (base, base + 1,
	// base + 2) and (base, base + 2, base + 3).
	for (int32_t k = 1; k + 1 < static_cast<int32_t>(n); k++) {
		mesh.indices.insert(mesh.indices.end(), {base, base + k, base + k + 1});
	}
}

void Paint::Shape(const std::vector<VectorPoint> &points, VectorMesh &mesh, const VectorOptions &options,
                  double coverage) {
	const std::vector<GradientStop> &stops = paint.stops;
	const size_t m = stops.size();
	// Filled once per polygon, since the bands all compare the same corner parameters with
	// different stops.
	parameters.resize(points.size());
	for (size_t i = 0; i < points.size(); i++) {
		parameters[i] = Parameter(points[i]);
	}
	// Band j lies between stops j - 1 and j; the first and last bands are open-ended. Within a
	// band the colour is affine in position, so its corners interpolate exactly.
	for (size_t j = 0; j <= m; j++) {
		// The 0.0 stands in for a bound that the open-ended band lacks; the flags computed from it
		// are not read in that band's branch.
		const double lower = j > 0 ? stops[j - 1].at : 0.0;
		const double upper = j < m ? stops[j].at : 0.0;
		bool allAbove = true, allBelow = true, allWithin = true, allBeyond = true;
		for (double t : parameters) {
			allAbove = allAbove && t >= lower;
			allBelow = allBelow && t < lower;
			allWithin = allWithin && t <= upper;
			allBeyond = allBeyond && t > upper;
		}
		if (j == 0) {
			if (allWithin) {
				Polygon(points, mesh, options, coverage);
			} else if (!allBeyond) {
				// Clip works in place and later bands need the whole polygon, so a copy is cut. A
				// polygon that only touches the level is cut down to a line, which Polygon drops
				// for lack of area.
				clipped = points;
				Clip(clipped, upper, false);
				Polygon(clipped, mesh, options, coverage);
			}
		} else if (j < m) {
			if (allBelow) {
				continue;
			}
			if (allAbove && allWithin) {
				Polygon(points, mesh, options, coverage);
			} else if (!allBeyond) {
				clipped = points;
				Clip(clipped, lower, true);
				Clip(clipped, upper, false);
				Polygon(clipped, mesh, options, coverage);
			}
		} else {
			if (allAbove) {
				Polygon(points, mesh, options, coverage);
			} else if (!allBelow) {
				clipped = points;
				Clip(clipped, lower, true);
				Polygon(clipped, mesh, options, coverage);
			}
		}
	}
}

// Walks the edges once, keeping corners on the wanted side and adding a point where an edge
// crosses the level. An empty polygon stays empty, and one wholly outside becomes empty.
void Paint::Clip(std::vector<VectorPoint> &points, double level, bool keepAbove) {
	const size_t n = points.size();
	if (n == 0) {
		return;
	}
	auto side = [&](const VectorPoint &p) {
		const double t = Parameter(p);
		return keepAbove ? t - level : level - t;
	};
	clipOutput.clear();
	// Starting from the last corner makes the closing edge the first one handled.
	VectorPoint q = points[n - 1];
	double fq = side(q);
	for (size_t k = 0; k < n; k++) {
		const VectorPoint r = points[k];
		const double fr = side(r);
		if ((fq >= 0.0) != (fr >= 0.0)) {
			// The sides differ, so the divisor is not zero: fq = -0.2 and fr = 0.6 give w = 0.25.
			// The crossing is exact only where the parameter is affine along the edge, as in a
			// linear gradient.
			const double w = fq / (fq - fr);
			clipOutput.push_back({q.x + (r.x - q.x) * w, q.y + (r.y - q.y) * w});
		}
		// A corner exactly on the level counts as inside; coming from outside, it follows a
		// crossing with w = 1 at the same place.
		if (fr >= 0.0) {
			clipOutput.push_back(r);
		}
		q = r;
		fq = fr;
	}
	points.swap(clipOutput);
}

// The barycentric weights of the triangle's point nearest the gradient's centre, measured as t is
// (Euclidean for radial, |x| + |y| for diamond). Affine maps keep barycentric weights, so they are
// found in layout space and hold in output space.
std::array<double, 3> Paint::LeastParameterWeights(const VectorPoint &p0, const VectorPoint &p1,
                                                   const VectorPoint &p2) const {
	VectorPoint q[3];
	const VectorPoint *p[3] = {&p0, &p1, &p2};
	for (int i = 0; i < 3; i++) {
		const VectorPoint l = inverse.Apply(*p[i]);
		q[i] = {l.x - start.x, l.y - start.y};
	}
	const VectorPoint origin = {0.0, 0.0};
	// Each value is twice the area of the triangle formed by the centre and the edge opposite that
	// corner. Equal signs put the centre inside: corners (-1, -1), (3, -1), (-1, 3) give 8, 4, 4
	// and so weights 0.5, 0.25, 0.25.
	const double s0 = Cross(q[1], q[2], origin), s1 = Cross(q[2], q[0], origin), s2 = Cross(q[0], q[1], origin);
	if ((s0 >= 0.0 && s1 >= 0.0 && s2 >= 0.0) || (s0 <= 0.0 && s1 <= 0.0 && s2 <= 0.0)) {
		const double sum = s0 + s1 + s2;
		// A zero sum means a triangle without area, which is left to the edge search below.
		if (sum != 0.0) {
			return {s0 / sum, s1 / sum, s2 / sum};
		}
	}
	auto norm = [&](const VectorPoint &v) {
		return paint.type == PaintType::Diamond ? std::fabs(v.x) + std::fabs(v.y) : std::hypot(v.x, v.y);
	};
	std::array<double, 3> best = {1.0, 0.0, 0.0};
	double least = norm(q[0]);
	for (int i = 0; i < 3; i++) {
		const VectorPoint &a = q[i], &b = q[(i + 1) % 3];
		const VectorPoint d = {b.x - a.x, b.y - a.y};
		// Along an edge t is convex: its least value is at an end, at the foot of the centre's
		// perpendicular (radial) or where the edge crosses an axis (diamond).
		double candidates[3] = {1.0, -1.0, -1.0};
		const double length2 = d.x * d.x + d.y * d.y;
		if (paint.type != PaintType::Diamond) {
			if (length2 > 0.0) {
				// For a = (-1, 2) and b = (3, 2) the foot lies at u = 4 / 16 = 0.25. Feet beyond
				// the ends are skipped below.
				candidates[1] = -(a.x * d.x + a.y * d.y) / length2;
			}
		} else {
			if ((a.x < 0.0) != (b.x < 0.0)) {
				candidates[1] = a.x / (a.x - b.x);
			}
			if ((a.y < 0.0) != (b.y < 0.0)) {
				candidates[2] = a.y / (a.y - b.y);
			}
		}
		for (double u : candidates) {
			if (!(u >= 0.0 && u <= 1.0)) {
				continue;
			}
			const double n = norm({a.x + d.x * u, a.y + d.y * u});
			if (n < least) {
				least = n;
				best = {0.0, 0.0, 0.0};
				best[size_t(i)] = 1.0 - u;
				best[size_t((i + 1) % 3)] = u;
			}
		}
	}
	return best;
}

// Compares true colours with blended corner colours at the edge midpoints and the centroid, then
// at the point of least parameter, and last looks for stops hidden between the samples. The cheap
// samples come first because most of the work is saved when one fails.
bool Paint::CurvedTriangleIsAccurate(const VectorPoint &p0, const VectorPoint &p1, const VectorPoint &p2) const {
	const VectorColour c0 = Colour(p0), c1 = Colour(p1), c2 = Colour(p2);
	const VectorPoint m01 = Midpoint(p0, p1), m12 = Midpoint(p1, p2), m20 = Midpoint(p2, p0);
	const VectorPoint centroid = {(p0.x + p1.x + p2.x) / 3.0, (p0.y + p1.y + p2.y) / 3.0};
	auto mean2 = [](const VectorColour &a, const VectorColour &b) {
		return VectorColour{(a.r + b.r) * 0.5, (a.g + b.g) * 0.5, (a.b + b.b) * 0.5, (a.a + b.a) * 0.5};
	};
	if (!Near(Colour(m01), mean2(c0, c1)) || !Near(Colour(m12), mean2(c1, c2)) || !Near(Colour(m20), mean2(c2, c0))) {
		return false;
	}
	const VectorColour mean3 = {(c0.r + c1.r + c2.r) / 3.0, (c0.g + c1.g + c2.g) / 3.0, (c0.b + c1.b + c2.b) / 3.0,
	                            (c0.a + c1.a + c2.a) / 3.0};
	if (!Near(Colour(centroid), mean3)) {
		return false;
	}
	double tmin = Parameter(p0), tmax = tmin;
	if (paint.type == PaintType::Radial || paint.type == PaintType::Diamond) {
		// The seven samples can all miss a gradient smaller than the piece that reaches into it
		// (or lies inside it): sample the piece's point of least t as well.
		const std::array<double, 3> w = LeastParameterWeights(p0, p1, p2);
		const VectorPoint least = {w[0] * p0.x + w[1] * p1.x + w[2] * p2.x, w[0] * p0.y + w[1] * p1.y + w[2] * p2.y};
		const VectorColour expected = {w[0] * c0.r + w[1] * c1.r + w[2] * c2.r, w[0] * c0.g + w[1] * c1.g + w[2] * c2.g,
		                               w[0] * c0.b + w[1] * c1.b + w[2] * c2.b, w[0] * c0.a + w[1] * c1.a + w[2] * c2.a};
		if (!Near(Colour(least), expected)) {
			return false;
		}
		tmin = std::min(tmin, Parameter(least));
	}
	// A conic piece across the zero angle has samples near both 0 and 1, so stops outside the
	// piece may be tested as well; that can only cause extra splitting.
	for (const VectorPoint &p : {p1, p2, m01, m12, m20, centroid}) {
		const double t = Parameter(p);
		tmin = std::min(tmin, t);
		tmax = std::max(tmax, t);
	}
	// A stop inside the piece is a kink the corners cannot show unless its colour lies between theirs.
	for (size_t i = 0; i < paint.stops.size(); i++) {
		const double at = paint.stops[i].at;
		if (!(tmin + STOP_WINDOW < at && at < tmax - STOP_WINDOW)) {
			continue;
		}
		const VectorColour &s = premultipliedStops[i];
		const double stop[4] = {s.r, s.g, s.b, s.a};
		const double a[4] = {c0.r, c0.g, c0.b, c0.a}, b[4] = {c1.r, c1.g, c1.b, c1.a}, c[4] = {c2.r, c2.g, c2.b, c2.a};
		for (int k = 0; k < 4; k++) {
			// With corner reds of 0.2, 0.3 and 0.4, a stop with red 0.9 inside the piece forces a
			// split.
			if (stop[k] < std::min({a[k], b[k], c[k]}) - COLOUR_STEP || stop[k] > std::max({a[k], b[k], c[k]}) + COLOUR_STEP) {
				return false;
			}
		}
	}
	return true;
}

void Paint::CurvedTriangle(const VectorPoint &p0, const VectorPoint &p1, const VectorPoint &p2, VectorMesh &mesh,
                           const VectorOptions &options, double coverage, int depth) {
	// The recursive calls overwrite this shared buffer, so it is used only before them, and the
	// corner references must not point into it.
	piece.assign({p0, p1, p2});
	// A piece without area emits nothing, nor do its halves: stopping here bounds a long sliver's
	// splitting, which the vertex budget would never see.
	if (!(std::fabs(SignedArea(piece)) >= MIN_AREA)) {
		return;
	}
	const double c = DistanceSquared(p0, p1), b = DistanceSquared(p1, p2), a = DistanceSquared(p2, p0);
	// The cheap tests come first, so the colour sampling is skipped for small or deeply split
	// pieces.
	if (std::max({a, b, c}) <= MIN_SPLIT_EDGE_SQUARED || depth >= MAX_DEPTH || CurvedTriangleIsAccurate(p0, p1, p2)) {
		Polygon(piece, mesh, options, coverage);
		return;
	}
	depth++;
	// Halving the longest edge keeps the pieces from growing ever thinner. Both halves keep the
	// corner order and so the winding.
	if (c >= b && c >= a) {
		const VectorPoint m = Midpoint(p0, p1);
		CurvedTriangle(p0, m, p2, mesh, options, coverage, depth);
		CurvedTriangle(m, p1, p2, mesh, options, coverage, depth);
	} else if (b >= a) {
		const VectorPoint m = Midpoint(p1, p2);
		CurvedTriangle(p0, p1, m, mesh, options, coverage, depth);
		CurvedTriangle(p0, m, p2, mesh, options, coverage, depth);
	} else {
		const VectorPoint m = Midpoint(p2, p0);
		CurvedTriangle(p0, p1, m, mesh, options, coverage, depth);
		CurvedTriangle(m, p1, p2, mesh, options, coverage, depth);
	}
}

void Paint::CurvedRectangle(VectorPoint min, VectorPoint max, VectorMesh &mesh, const VectorOptions &options,
                            double coverage) {
	double x0 = min.x, y0 = min.y, x1 = max.x, y1 = max.y;
	piece.assign({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
	// As for triangles: an empty rectangle would only be split into empty halves.
	if (!(std::fabs(SignedArea(piece)) >= MIN_AREA)) {
		return;
	}
	// Tests the same two triangles that Polygon's fan makes of these corners. No depth limit is
	// needed because the longer side is halved each time: a side of 1000 falls below 5.5 after
	// eight halvings.
	while (std::max(x1 - x0, y1 - y0) > MIN_SPLIT_RECTANGLE &&
	       !(CurvedTriangleIsAccurate({x0, y0}, {x1, y0}, {x1, y1}) && CurvedTriangleIsAccurate({x0, y0}, {x1, y1}, {x0, y1}))) {
		if (y1 - y0 <= x1 - x0) {
			const double x = (x0 + x1) / 2.0;
			// Recurses into the lower half and goes on with the other half in this loop.
			CurvedRectangle({x0, y0}, {x, y1}, mesh, options, coverage);
			x0 = x;
		} else {
			const double y = (y0 + y1) / 2.0;
			CurvedRectangle({x0, y0}, {x1, y}, mesh, options, coverage);
			y0 = y;
		}
	}
	// Filled again because the bounds have moved and the recursive calls have overwritten the
	// buffer.
	piece.assign({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
	Polygon(piece, mesh, options, coverage);
}

} // namespace velmor::ui::raster
