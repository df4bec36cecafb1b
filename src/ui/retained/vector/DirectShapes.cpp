/*
 * Recognises two kinds of simple convex shape and prepares each without tessellating it. One
 * function reduces a path to corners, a ramp plane and three alphas, and writes its result only
 * after the last check has passed. The other checks three or four corners for one common turning
 * direction, then feeds their edges to a coverage accumulator and swaps the finished mesh in. Both
 * rely on the same cross product to judge convexity, but treat flat corners differently: the mask
 * refuses them, the polygon skips them.
 */
#include "ui/retained/vector/DirectShapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "ui/retained/vector/Coverage.h"
#include "ui/retained/vector/VectorInternal.h"
#include "ui/retained/vector/VectorPaint.h"

namespace velmor::ui {

namespace {

// The host's mask corners are single precision: past this an offset of a pixel is lost.
constexpr double MAX_MASK_COORDINATE = 16384.0;
constexpr double MIN_MASK_TURN = 1e-6;
constexpr double MAX_COVER_COORDINATE = 1000000.0;
constexpr double MIN_COVER_TURN = 1e-12;
constexpr double MIN_COVER_AREA = 1e-12;
constexpr double MIN_DIRECTION_SQUARED = 1e-20;
// Stop alphas must be 8-bit steps for the host's ramp to reproduce them.
constexpr double ALPHA_STEP_SLACK = 1e-8;

// Twice the signed area of triangle abc: (0,0), (4,0), (4,3) gives 4·3 - 0·0 = 12, and the reverse
// order gives -12.
double Turn(const VectorPoint &a, const VectorPoint &b, const VectorPoint &c) {
	return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

bool Finite(const VectorPoint &p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool FiniteAsFloat(double value) { return std::isfinite(static_cast<float>(value)); }

} // namespace

bool ResolveLinearMask(const VectorPath &path, const VectorOptions &options, LinearMask &mask) {
	const VectorPaint &fill = path.fill;
	if (!path.antialias || !options.antialias || path.blend != PathBlend::Normal ||
	    path.stroke.paint.type != PaintType::None || fill.type != PaintType::Linear) {
		return false;
	}
	const std::vector<GradientStop> &stops = fill.stops;
	if (stops.size() != 3 || stops[0].at != 0.0 || stops[2].at != 1.0 || !(stops[1].at > 0.0 && stops[1].at < 1.0)) {
		return false;
	}
	const std::vector<PathCommand> &commands = path.commands;
	const size_t n = commands.size();
	// Four commands make a triangle and five a quadrilateral; the closing command adds no corner,
	// hence n - 1 corners below.
	if (n < 4 || n > 5 || commands[0].op != PathOp::Move || commands[n - 1].op != PathOp::Close) {
		return false;
	}
	for (size_t i = 1; i + 1 < n; i++) {
		if (commands[i].op != PathOp::Line) {
			return false;
		}
	}
	const size_t corners = n - 1;
	std::array<VectorPoint, 4> out{};
	for (size_t i = 0; i < corners; i++) {
		out[i] = options.transform.Apply(raster::Resolve(commands[i].points[0], options));
		if (!Finite(out[i]) || std::fabs(out[i].x) > MAX_MASK_COORDINATE || std::fabs(out[i].y) > MAX_MASK_COORDINATE) {
			return false;
		}
	}
	double sign = 0.0;
	for (size_t i = 0; i < corners; i++) {
		const double turn = Turn(out[i], out[(i + 1) % corners], out[(i + 2) % corners]);
		// With at most four corners, turns of one sign are enough to prove convexity; a bow-tie
		// quadrilateral mixes signs and fails here.
		if (!(std::fabs(turn) >= MIN_MASK_TURN) || (sign != 0.0 && (turn > 0.0) != (sign > 0.0))) {
			return false;
		}
		sign = turn;
	}
	VectorTransform inverse;
	if (!options.transform.Inverse(inverse)) {
		return false;
	}
	const VectorPoint s = raster::Resolve(fill.from, options), to = raster::Resolve(fill.to, options);
	const VectorPoint d = {to.x - s.x, to.y - s.y};
	const double length2 = d.x * d.x + d.y * d.y;
	// An overflowing length would flatten the ramp to one value; the paint refuses it too.
	if (!Finite(s) || !Finite(to) || !std::isfinite(length2) || !(length2 > MIN_DIRECTION_SQUARED)) {
		return false;
	}
	// The plane gives the ramp position at output pixel (x, y) as g0·x + g1·y + g2, by mapping the
	// pixel back through the inverse and projecting it onto the ramp. With an identity transform
	// and a ramp from (10,0) to (30,0) it is {0.05, 0, -0.5}, so x = 20 gives 0.5.
	const std::array<double, 3> gradient = {(inverse.a * d.x + inverse.b * d.y) / length2,
	                                        (inverse.c * d.x + inverse.d * d.y) / length2,
	                                        ((inverse.e - s.x) * d.x + (inverse.f - s.y) * d.y) / length2};
	for (double g : gradient) {
		if (!FiniteAsFloat(g)) {
			return false;
		}
	}
	for (const GradientStop &stop : stops) {
		// Only alpha is examined: 128/255 passes, while 0.5 gives 127.5 and is refused.
		const double level = stop.colour.a * 255.0;
		if (!std::isfinite(level) || level < 0.0 || level > 255.0 || std::fabs(level - std::round(level)) > ALPHA_STEP_SLACK) {
			return false;
		}
	}
	// A stop strictly inside 0 to 1 as a double can still round onto an end as a float, 1 - 1e-9
	// for instance.
	const float middle = static_cast<float>(stops[1].at);
	if (!(middle > 0.0f && middle < 1.0f)) {
		return false;
	}
	if (sign < 0.0) {
		std::reverse(out.begin(), out.begin() + std::ptrdiff_t(corners));
	}
	// A triangle repeats its last corner to fill four slots. This has to follow the reversal,
	// which moves only the real corners.
	if (corners == 3) {
		out[3] = out[2];
	}
	mask.corners = out;
	mask.gradient = gradient;
	mask.alphas = {stops[0].colour.a, stops[1].colour.a, stops[2].colour.a};
	mask.middle = stops[1].at;
	return true;
}

bool CoverConvexPolygon(const VectorPoint *points, uint64_t count, const VectorColour &colour,
                        const VectorOptions &options, VectorMesh &mesh, std::string &error) {
	error.clear();
	if (points == nullptr || (count != 3 && count != 4)) {
		return false;
	}
	const size_t n = size_t(count);
	double shoelace = 0.0, last = 0.0;
	bool turned = false;
	for (size_t i = 0; i < n; i++) {
		const VectorPoint &p = points[i];
		if (!Finite(p) || std::fabs(p.x) > MAX_COVER_COORDINATE || std::fabs(p.y) > MAX_COVER_COORDINATE) {
			return false;
		}
	}
	for (size_t i = 0; i < n; i++) {
		const VectorPoint &p = points[i], &q = points[(i + 1) % n];
		// Sums to twice the signed area: the unit square gives 2 or -2 depending on its
		// orientation.
		shoelace += p.x * q.y - p.y * q.x;
		const double turn = Turn(p, q, points[(i + 2) % n]);
		// Flat or repeated corners have no direction to compare, so a quadrilateral with one
		// doubled corner still passes as a triangle.
		if (std::fabs(turn) <= MIN_COVER_TURN) {
			continue;
		}
		if (turned && (turn > 0.0) != (last > 0.0)) {
			return false;
		}
		last = turn;
		turned = true;
	}
	if (!turned || std::fabs(shoelace) <= MIN_COVER_AREA) {
		mesh.vertices.clear();
		mesh.indices.clear();
		return true;
	}
	try {
		raster::Validate(options);
		VectorOptions output = options;
		// The corners are already in output pixels, so the caller's transform must not reach the
		// paint or the coverage.
		output.transform = VectorTransform();
		VectorPaint solid;
		solid.type = PaintType::Solid;
		solid.colour = colour;
		raster::Paint paint(solid, output);
		// Keeps a reference to `output`, which must therefore outlive it.
		raster::Coverage coverage(output);
		for (size_t i = 0; i < n; i++) {
			const VectorPoint &p = points[i], &q = points[(i + 1) % n];
			// Coverage needs a positive signed area, so a negative one has each edge swapped end
			// for end.
			if (shoelace > 0.0) {
				coverage.Edge(p, q);
			} else {
				coverage.Edge(q, p);
			}
		}
		// Emit may throw partway, so it fills a local mesh and the caller's stays untouched until
		// the swap.
		VectorMesh local;
		coverage.Emit(paint, local);
		std::swap(mesh, local);
		return true;
	} catch (const raster::Failure &failure) {
		// Building the message can itself run out of memory; the exception is kept inside and the
		// result is still false.
		try {
			error = "convex polygon: " + failure.Message();
		} catch (const std::bad_alloc &) {
			error.clear();
		}
	} catch (const std::bad_alloc &) {
		try {
			error = "convex polygon: vector allocation failed";
		} catch (const std::bad_alloc &) {
			error.clear();
		}
	}
	return false;
}

} // namespace velmor::ui
