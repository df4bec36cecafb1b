#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ui/retained/vector/VectorPaint.h"
#include "ui/retained/vector/VectorPath.h"

// Filling one simple polygon by ear clipping. Both the intersection check and the ear search look
// points up in a uniform grid over the polygon's bounds, so a polygon of many points with few
// reflex corners costs about linear time. Long thin ears (a comb's base) and edges crowding one
// place still make the work grow with the square of the points, so both give up past a fixed
// amount of work per point, with a message, rather than running on. Gradients are evaluated at
// the vertexes, which is exact while a polygon stays within its gradient's extent.
namespace velmor::ui {

namespace {

using raster::Fail;
using raster::Failure;
using raster::SegmentDistance;
using raster::SignedArea;

using Points = std::vector<VectorPoint>;

// Pair tests the intersection check, and corner tests the ear search, may spend per point.
constexpr uint64_t PAIR_WORK_PER_POINT = 256;
constexpr uint64_t EAR_WORK_PER_POINT = 4096;
// The largest output coordinate, in pixels.
constexpr double MAX_COORDINATE = 1e9;
// Half the width of the anti-aliasing fringe, in output pixels.
constexpr double FRINGE_HALF_WIDTH = 0.5;
// The longest miter of a fringe corner, in fringe half widths.
constexpr double MITER_LIMIT = 4.0;

double Cross(const VectorPoint &o, const VectorPoint &a, const VectorPoint &b) {
	return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool Finite(const VectorPoint &p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// What this fill can draw: no strokes, no curved gradients, no coverage grid.
void Refuse(const VectorPath &path, const VectorOptions &options) {
	raster::Validate(options);
	if (options.pixelBounds) {
		Fail("coverage pixel bounds are not supported");
	}
	if (path.stroke.paint.type != PaintType::None) {
		Fail("strokes are not supported");
	}
	if (path.fillRule != FillRule::NonZero) {
		Fail("the even-odd fill rule is not supported");
	}
	const PaintType type = path.fill.type;
	if (type != PaintType::None && type != PaintType::Solid && type != PaintType::Linear) {
		Fail("unsupported paint type");
	}
}

// The one polygon the commands outline, in output pixels.
Points Outline(const VectorPath &path, const VectorOptions &options) {
	if (path.commands.size() > options.vertexBudget) {
		Fail("vertex budget exceeded");
	}
	if (path.commands.empty()) {
		Fail("the path is empty");
	}
	if (path.commands.front().op != PathOp::Move) {
		Fail("path must begin with move");
	}
	std::vector<Points> contours;
	Points current;
	VectorPoint start;
	for (const PathCommand &command : path.commands) {
		if (command.op == PathOp::Close) {
			if (current.size() > 1) {
				contours.push_back(std::move(current));
			}
			current.clear();
			current.push_back(start);
			continue;
		}
		if (command.op != PathOp::Move && command.op != PathOp::Line) {
			Fail("unsupported path operation");
		}
		const PathPoint &pp = command.points[0];
		if (!std::isfinite(pp.x.fraction) || !std::isfinite(pp.x.dp) || !std::isfinite(pp.y.fraction) ||
		    !std::isfinite(pp.y.dp)) {
			Fail("non-finite path coordinate");
		}
		const VectorPoint p = options.transform.Apply(raster::Resolve(pp, options));
		if (!Finite(p)) {
			Fail("non-finite path coordinate");
		}
		// Far enough for any target; beyond it the area and intersection sums overflow.
		if (std::fabs(p.x) > MAX_COORDINATE || std::fabs(p.y) > MAX_COORDINATE) {
			Fail("path coordinate out of range");
		}
		if (command.op == PathOp::Move) {
			if (current.size() > 1) {
				contours.push_back(std::move(current));
			}
			current.clear();
			start = p;
		}
		current.push_back(p);
	}
	if (current.size() > 1) {
		contours.push_back(std::move(current));
	}
	if (contours.size() > 1) {
		Fail("the fill must be one polygon");
	}
	Points points = contours.empty() ? Points() : std::move(contours.front());
	// Repeated points, the closing repeat of the first and points on a straight run add nothing.
	Points kept;
	kept.reserve(points.size());
	for (const VectorPoint &p : points) {
		if (kept.empty() || p.x != kept.back().x || p.y != kept.back().y) {
			kept.push_back(p);
		}
	}
	while (kept.size() > 1 && kept.front().x == kept.back().x && kept.front().y == kept.back().y) {
		kept.pop_back();
	}
	bool removed = true;
	while (removed && kept.size() >= 3) {
		removed = false;
		Points next;
		next.reserve(kept.size());
		const size_t n = kept.size();
		for (size_t i = 0; i < n; i++) {
			const VectorPoint &a = next.empty() ? kept[(i + n - 1) % n] : next.back();
			const VectorPoint &b = kept[i];
			const VectorPoint &c = kept[(i + 1) % n];
			const double scale = std::max({std::fabs(b.x - a.x), std::fabs(b.y - a.y), std::fabs(c.x - b.x),
			                               std::fabs(c.y - b.y)});
			if (std::fabs(Cross(a, b, c)) <= 1e-12 * scale * scale) {
				// Straight on: drop it. Turning back: the outline overlaps itself.
				if ((b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y) < 0.0) {
					Fail("self-intersecting outline");
				}
				removed = true;
				continue;
			}
			next.push_back(b);
		}
		kept = std::move(next);
	}
	if (kept.size() < 3) {
		Fail("a polygon needs at least 3 points");
	}
	return kept;
}

// A uniform grid of cells over a bounding box, each holding item numbers.
class Grid {
public:
	Grid(const Points &points, size_t items) {
		minX = maxX = points[0].x;
		minY = maxY = points[0].y;
		for (const VectorPoint &p : points) {
			minX = std::min(minX, p.x);
			maxX = std::max(maxX, p.x);
			minY = std::min(minY, p.y);
			maxY = std::max(maxY, p.y);
		}
		// About one cell per item, shaped like the bounds, so a long thin outline gets long rows.
		const double w = std::max(maxX - minX, 1e-9), h = std::max(maxY - minY, 1e-9);
		const double count = static_cast<double>(std::max<size_t>(items, 1));
		columns = static_cast<int>(std::clamp(std::sqrt(count * w / h), 1.0, count));
		rows = static_cast<int>(std::clamp(count / columns, 1.0, count));
		cellX = std::max(w / columns, 1e-300);
		cellY = std::max(h / rows, 1e-300);
		cells.resize(size_t(columns) * size_t(rows));
	}
	int Column(double x) const { return static_cast<int>(std::clamp((x - minX) / cellX, 0.0, double(columns - 1))); }
	int Row(double y) const { return static_cast<int>(std::clamp((y - minY) / cellY, 0.0, double(rows - 1))); }
	// Calls f(item) for every item of the cells the box touches; f returns false to stop.
	template <typename F> bool Each(double x0, double y0, double x1, double y1, F &&f) const {
		for (int r = Row(y0), r1 = Row(y1); r <= r1; r++) {
			for (int c = Column(x0), c1 = Column(x1); c <= c1; c++) {
				for (int32_t item : cells[size_t(r) * size_t(columns) + size_t(c)]) {
					if (!f(item)) {
						return false;
					}
				}
			}
		}
		return true;
	}
	void Insert(double x0, double y0, double x1, double y1, int32_t item) {
		for (int r = Row(y0), r1 = Row(y1); r <= r1; r++) {
			for (int c = Column(x0), c1 = Column(x1); c <= c1; c++) {
				cells[size_t(r) * size_t(columns) + size_t(c)].push_back(item);
			}
		}
	}

private:
	double minX, maxX, minY, maxY, cellX, cellY;
	int columns, rows;
	std::vector<std::vector<int32_t>> cells;
};

int Sign(double v) { return (v > 0.0) - (v < 0.0); }

bool OnSegment(const VectorPoint &a, const VectorPoint &b, const VectorPoint &p) {
	return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
	       p.y <= std::max(a.y, b.y);
}

// Segments a-b and c-d meet, touching included.
bool SegmentsMeet(const VectorPoint &a, const VectorPoint &b, const VectorPoint &c, const VectorPoint &d) {
	const int d1 = Sign(Cross(c, d, a)), d2 = Sign(Cross(c, d, b));
	const int d3 = Sign(Cross(a, b, c)), d4 = Sign(Cross(a, b, d));
	if (d1 * d2 < 0 && d3 * d4 < 0) {
		return true;
	}
	return (d1 == 0 && OnSegment(c, d, a)) || (d2 == 0 && OnSegment(c, d, b)) || (d3 == 0 && OnSegment(a, b, c)) ||
	       (d4 == 0 && OnSegment(a, b, d));
}

// True when two edges that are not neighbours meet (neighbours overlapping were refused already).
// With marks, every meeting pair is looked for and the corners of its edges are marked.
bool SelfIntersects(const Points &p, std::vector<char> *marks = nullptr) {
	const size_t n = p.size();
	Grid grid(p, n);
	for (size_t i = 0; i < n; i++) {
		const VectorPoint &a = p[i], &b = p[(i + 1) % n];
		grid.Insert(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), int32_t(i));
	}
	const uint64_t budget = PAIR_WORK_PER_POINT * n + 4096;
	uint64_t work = 0;
	bool meet = false;
	for (size_t i = 0; i < n && (marks != nullptr || !meet); i++) {
		const VectorPoint &a = p[i], &b = p[(i + 1) % n];
		grid.Each(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), [&](int32_t j) {
			if (size_t(j) <= i) {
				return true;
			}
			if (++work > budget) {
				Fail("the outline is too complex to check");
			}
			const size_t k = size_t(j);
			if (k == i + 1 || (i == 0 && k == n - 1)) {
				return true; // neighbours share a corner
			}
			if (!SegmentsMeet(a, b, p[k], p[(k + 1) % n])) {
				return true;
			}
			meet = true;
			if (marks == nullptr) {
				return false;
			}
			(*marks)[i] = (*marks)[(i + 1) % n] = (*marks)[k] = (*marks)[(k + 1) % n] = 1;
			return true;
		});
	}
	return meet;
}

// Triangles of the simple polygon p (positive area) by ear clipping, as indexes into p.
std::vector<int32_t> EarClip(const Points &p) {
	const int n = static_cast<int>(p.size());
	std::vector<int32_t> prev(static_cast<size_t>(n)), next(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) {
		prev[size_t(i)] = (i + n - 1) % n;
		next[size_t(i)] = (i + 1) % n;
	}
	auto reflex = [&](int i) { return Cross(p[size_t(prev[size_t(i)])], p[size_t(i)], p[size_t(next[size_t(i)])]) <= 0.0; };
	std::vector<char> isReflex(static_cast<size_t>(n)), removed(static_cast<size_t>(n));
	size_t reflexCount = 0;
	for (int i = 0; i < n; i++) {
		isReflex[size_t(i)] = reflex(i);
		reflexCount += isReflex[size_t(i)] != 0;
	}
	Grid grid(p, std::max<size_t>(reflexCount, 1));
	for (int i = 0; i < n; i++) {
		if (isReflex[size_t(i)]) {
			grid.Insert(p[size_t(i)].x, p[size_t(i)].y, p[size_t(i)].x, p[size_t(i)].y, i);
		}
	}
	// Bounded like the intersection check, more loosely (an ear of a long edge looks at many
	// corners): a pathological outline fails instead of running on.
	const uint64_t budget = EAR_WORK_PER_POINT * uint64_t(n) + 1048576;
	uint64_t work = 0;
	auto isEar = [&](int i) {
		if (++work > budget) {
			Fail("the polygon is too complex to fill");
		}
		if (isReflex[size_t(i)]) {
			return false;
		}
		const int ia = prev[size_t(i)], ic = next[size_t(i)];
		const VectorPoint &a = p[size_t(ia)], &b = p[size_t(i)], &c = p[size_t(ic)];
		return grid.Each(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
		                 std::max({a.y, b.y, c.y}), [&](int32_t j) {
			                 if (++work > budget) {
				                 Fail("the polygon is too complex to fill");
			                 }
			                 if (removed[size_t(j)] || !isReflex[size_t(j)] || j == ia || j == i || j == ic) {
				                 return true;
			                 }
			                 const VectorPoint &q = p[size_t(j)];
			                 // A reflex corner inside or on the triangle keeps it from being an ear.
			                 return !(Cross(a, b, q) >= 0.0 && Cross(b, c, q) >= 0.0 && Cross(c, a, q) >= 0.0);
		                 });
	};
	std::vector<int32_t> triangles;
	triangles.reserve(size_t(n - 2) * 3);
	int remaining = n;
	int i = 0;
	int misses = 0;
	while (remaining > 3) {
		if (isEar(i)) {
			const int ia = prev[size_t(i)], ic = next[size_t(i)];
			triangles.insert(triangles.end(), {ia, i, ic});
			removed[size_t(i)] = 1;
			next[size_t(ia)] = ic;
			prev[size_t(ic)] = ia;
			remaining--;
			// A neighbour of a clipped ear may turn convex; a convex corner never turns reflex.
			if (isReflex[size_t(ia)] && !reflex(ia)) {
				isReflex[size_t(ia)] = 0;
			}
			if (isReflex[size_t(ic)] && !reflex(ic)) {
				isReflex[size_t(ic)] = 0;
			}
			i = ia;
			misses = 0;
		} else {
			i = next[size_t(i)];
			// Every corner tried without an ear: rounding has made the polygon unfillable.
			if (++misses > remaining) {
				Fail("the polygon could not be triangulated");
			}
		}
	}
	triangles.insert(triangles.end(), {prev[size_t(i)], i, next[size_t(i)]});
	return triangles;
}

// The fringe's inner and outer outlines: each corner moved along its miter by its own h pixels,
// inwards and outwards. A corner starts at half a pixel; where an offset edge turns round or the
// offset outlines cross themselves, the corners involved halve their h (down to none), so a thin
// part of a polygon narrows the fringe there only. False when no fringe fits.
bool FringeOutlines(const Points &p, const std::vector<VectorPoint> &miters, Points &inner, Points &outer) {
	const size_t n = p.size();
	for (const VectorPoint &m : miters) {
		if (!Finite(m)) {
			return false;
		}
	}
	std::vector<double> h(n, FRINGE_HALF_WIDTH);
	// Where another edge passes within a pixel of a corner the part is thin: the corner's fringe
	// gets less than half of the gap, so the two sides' fringes do not meet.
	Grid grid(p, n);
	for (size_t i = 0; i < n; i++) {
		const VectorPoint &a = p[i], &b = p[(i + 1) % n];
		grid.Insert(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), int32_t(i));
	}
	const double reach = 2.0 * FRINGE_HALF_WIDTH + 0.25;
	for (size_t i = 0; i < n; i++) {
		const VectorPoint &q = p[i];
		size_t visited = 0;
		grid.Each(q.x - reach, q.y - reach, q.x + reach, q.y + reach, [&](int32_t e) {
			const size_t k = size_t(e);
			// The corner's own edges, and the next ones round it: a short bevel beside a corner
			// makes it no thinner.
			if (k == i || (k + 1) % n == i || (k + 2) % n == i || (i + 1) % n == k) {
				return true;
			}
			const double gap = SegmentDistance(q, p[k], p[(k + 1) % n]);
			h[i] = std::min(h[i], 0.45 * gap);
			// A corner crowded by very many edges keeps what it has found so far.
			return ++visited < 256;
		});
	}
	Points in(n), out(n);
	for (int round = 0; round < 8; round++) {
		for (size_t i = 0; i < n; i++) {
			in[i] = {p[i].x - miters[i].x * h[i], p[i].y - miters[i].y * h[i]};
			out[i] = {p[i].x + miters[i].x * h[i], p[i].y + miters[i].y * h[i]};
		}
		std::vector<char> bad(n, 0);
		bool any = false;
		for (size_t i = 0; i < n; i++) {
			const size_t j = (i + 1) % n;
			const double ex = p[j].x - p[i].x, ey = p[j].y - p[i].y;
			if ((in[j].x - in[i].x) * ex + (in[j].y - in[i].y) * ey <= 0.0 ||
			    (out[j].x - out[i].x) * ex + (out[j].y - out[i].y) * ey <= 0.0) {
				bad[i] = bad[j] = 1;
				any = true;
			}
		}
		try {
			any = SelfIntersects(in, &bad) || any;
			any = SelfIntersects(out, &bad) || any;
		} catch (const Failure &) {
			return false;
		}
		if (!any) {
			inner = std::move(in);
			outer = std::move(out);
			return true;
		}
		for (size_t i = 0; i < n; i++) {
			if (bad[i]) {
				h[i] = h[i] > 0.05 ? h[i] * 0.5 : 0.0;
			}
		}
	}
	return false;
}

// The offset of each corner that moves both its edges one unit outwards, clamped to the limit.
std::vector<VectorPoint> Miters(const Points &p) {
	const size_t n = p.size();
	std::vector<VectorPoint> normals(n), miters(n);
	for (size_t i = 0; i < n; i++) {
		const VectorPoint &a = p[i], &b = p[(i + 1) % n];
		const double dx = b.x - a.x, dy = b.y - a.y;
		const double length = std::hypot(dx, dy);
		normals[i] = {dy / length, -dx / length};
	}
	for (size_t i = 0; i < n; i++) {
		const VectorPoint &n0 = normals[(i + n - 1) % n], &n1 = normals[i];
		const double denominator = 1.0 + n0.x * n1.x + n0.y * n1.y;
		VectorPoint m = {(n0.x + n1.x) / std::max(denominator, 1e-12), (n0.y + n1.y) / std::max(denominator, 1e-12)};
		const double length = std::hypot(m.x, m.y);
		if (length > MITER_LIMIT) {
			m = {m.x * MITER_LIMIT / length, m.y * MITER_LIMIT / length};
		}
		miters[i] = m;
	}
	return miters;
}

void Tessellate(const VectorPath &path, const VectorOptions &options, VectorMesh &out) {
	Refuse(path, options);
	raster::Paint paint(path.fill, options);
	Points points = Outline(path, options);
	if (SelfIntersects(points)) {
		Fail("self-intersecting outline");
	}
	const double area = SignedArea(points);
	if (!std::isfinite(area) || std::fabs(area) < 1e-12) {
		Fail("the polygon has no area");
	}
	if (area < 0.0) {
		std::reverse(points.begin(), points.end());
	}
	if (path.fill.type == PaintType::None) {
		return;
	}
	const bool fringe = path.antialias && options.antialias;
	const size_t n = points.size();
	if ((fringe ? 2 * n : n) > options.vertexBudget) {
		Fail("vertex budget exceeded");
	}
	Points inner = points, outer;
	if (fringe) {
		// The fringe runs from h inside the edge to h outside it, so an edge pixel gets about the
		// share of it the polygon covers.
		Points in, off;
		if (FringeOutlines(points, Miters(points), in, off)) {
			inner = std::move(in);
			outer = std::move(off);
		}
	}
	std::vector<int32_t> triangles;
	try {
		triangles = EarClip(inner);
	} catch (const Failure &) {
		if (outer.empty()) {
			throw;
		}
		// Rounding in the inset outline: the outline itself, without a fringe.
		inner = points;
		outer.clear();
		triangles = EarClip(inner);
	}
	out.vertices.reserve(n + outer.size());
	for (const VectorPoint &p : inner) {
		out.vertices.push_back({p, paint.Colour(p)});
	}
	out.indices = triangles;
	if (!outer.empty()) {
		for (const VectorPoint &p : outer) {
			out.vertices.push_back({p, VectorColour{}});
		}
		const int32_t count = static_cast<int32_t>(n);
		for (int32_t i = 0; i < count; i++) {
			const int32_t j = (i + 1) % count;
			out.indices.insert(out.indices.end(), {i, j, count + j, i, count + j, count + i});
		}
	}
}

} // namespace

bool TessellatePath(const VectorPath &path, const VectorOptions &options, VectorMesh &mesh, std::string &error) {
	try {
		VectorMesh built;
		Tessellate(path, options, built);
		mesh = std::move(built);
		error.clear();
		return true;
	} catch (const Failure &failure) {
		error = path.id.empty() ? failure.Message() : path.id + ": " + failure.Message();
	} catch (const std::bad_alloc &) {
		error = path.id.empty() ? "out of memory" : path.id + ": out of memory";
	}
	return false;
}

} // namespace velmor::ui
