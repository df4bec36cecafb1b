#include "ui/retained/vector/Fill.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "ui/retained/vector/Coverage.h"
#include "ui/retained/vector/VectorPaint.h"

namespace velmor::ui::raster {

namespace {

constexpr double MAX_COORDINATE = 1000000.0;
constexpr uint64_t MAX_SWEEP_STEPS = uint64_t(1) << 25;

// What one tessellation collects through the tessellator's callbacks. The callbacks run inside C
// code, so nothing may throw out of them: a failure is recorded and surfaces after the call.
struct Tessellation {
	// Input points first, then the crossings the tessellator made; it hands back index + 1.
	std::vector<VectorPoint> vertices;
	uint64_t combined = 0;
	bool boundary = false;
	GLenum error = 0;
	bool failed = false;
	// Boundary loops as (first, count) into `order`, or triangles as index triples in `order`.
	std::vector<std::pair<int64_t, int64_t>> loops;
	std::vector<int64_t> order;
	bool inPrimitive = false;
};

void *Encode(size_t index) { return reinterpret_cast<void *>(uintptr_t(index) + 1); }
int64_t Decode(void *data) { return int64_t(reinterpret_cast<uintptr_t>(data)) - 1; }

void GLAPIENTRY OnBegin(GLenum type, void *user) {
	Tessellation &t = *static_cast<Tessellation *>(user);
	// Boundary output is one line loop per contour; with the edge-flag callback set the triangle
	// output is independent triangles only. Anything else would be misread.
	if (type != (t.boundary ? GLenum(GL_LINE_LOOP) : GLenum(GL_TRIANGLES))) {
		t.failed = true;
	}
	t.inPrimitive = true;
	if (t.boundary && !t.failed) {
		try {
			t.loops.push_back({int64_t(t.order.size()), 0});
		} catch (const std::bad_alloc &) {
			t.failed = true;
		}
	}
}

void GLAPIENTRY OnVertex(void *data, void *user) {
	Tessellation &t = *static_cast<Tessellation *>(user);
	if (t.failed || !t.inPrimitive) {
		return;
	}
	try {
		t.order.push_back(Decode(data));
		if (t.boundary) {
			t.loops.back().second++;
		}
	} catch (const std::bad_alloc &) {
		t.failed = true;
	}
}

void GLAPIENTRY OnEnd(void *user) { static_cast<Tessellation *>(user)->inPrimitive = false; }

void GLAPIENTRY OnEdgeFlag(GLboolean, void *) {}

// The tessellator places a crossing by weights it keeps in single precision, about 1e-7 of the
// coordinates off; the crossing of the two edges' lines, from the ends we hold, is exact to double.
VectorPoint Crossing(const Tessellation &t, const GLdouble coords[3], void *const neighbours[4]) {
	const VectorPoint guess = {coords[0], coords[1]};
	const int64_t count = int64_t(t.vertices.size());
	int64_t ends[4];
	for (int i = 0; i < 4; i++) {
		ends[i] = neighbours[i] ? Decode(neighbours[i]) : -1;
		if (ends[i] < 0 || ends[i] >= count) {
			return guess; // a merge of coincident vertices, not a crossing
		}
	}
	const VectorPoint a = t.vertices[size_t(ends[0])], b = t.vertices[size_t(ends[1])];
	const VectorPoint c = t.vertices[size_t(ends[2])], d = t.vertices[size_t(ends[3])];
	const double ux = b.x - a.x, uy = b.y - a.y, vx = d.x - c.x, vy = d.y - c.y;
	const double denominator = ux * vy - uy * vx;
	if (denominator == 0.0) {
		return guess;
	}
	const double w = ((c.x - a.x) * vy - (c.y - a.y) * vx) / denominator;
	const VectorPoint exact = {a.x + ux * w, a.y + uy * w};
	// Nearly parallel edges put the lines' crossing anywhere: keep the tessellator's then.
	const double slack = 1e-4 * (1.0 + std::fabs(guess.x) + std::fabs(guess.y));
	if (!std::isfinite(exact.x) || !std::isfinite(exact.y) || std::fabs(exact.x - guess.x) > slack ||
	    std::fabs(exact.y - guess.y) > slack) {
		return guess;
	}
	return exact;
}

void GLAPIENTRY OnCombine(GLdouble coords[3], void *neighbours[4], GLfloat[4], void **out, void *user) {
	Tessellation &t = *static_cast<Tessellation *>(user);
	t.combined++;
	try {
		t.vertices.push_back(Crossing(t, coords, neighbours));
		*out = Encode(t.vertices.size() - 1);
	} catch (const std::bad_alloc &) {
		t.failed = true;
		*out = neighbours[0]; // any valid vertex: the result is discarded
	}
}

void GLAPIENTRY OnError(GLenum error, void *user) {
	Tessellation &t = *static_cast<Tessellation *>(user);
	if (t.error == 0) {
		t.error = error;
	}
}

// One tessellator per fill, deleted on every way out.
struct Tessellator {
	GLUtesselator *tess = gluNewTess();
	~Tessellator() {
		if (tess) {
			gluDeleteTess(tess);
		}
	}
};

void PaintTriangle(Paint &paint, const VectorPoint &a, const VectorPoint &b, const VectorPoint &c, VectorMesh &mesh,
                   const VectorOptions &options, std::vector<VectorPoint> &scratch) {
	if (paint.Curved()) {
		paint.CurvedTriangle(a, b, c, mesh, options, 1.0, 0);
		return;
	}
	scratch = {a, b, c};
	if (paint.Type() == PaintType::Linear) {
		paint.Shape(scratch, mesh, options, 1.0);
	} else {
		paint.Polygon(scratch, mesh, options, 1.0);
	}
}

} // namespace

void Fill(const std::vector<Contour> &contours, FillRule rule, const VectorPaint &paint, const VectorOptions &options,
          VectorMesh &mesh) {
	// Declared first so that it outlives the tessellator, whose deletion may still call back.
	Tessellation t;
	Tessellator tessellator;
	if (!tessellator.tess) {
		Fail("cannot allocate polygon tessellator");
	}
	GLUtesselator *tess = tessellator.tess;
	t.boundary = options.antialias;

	// Check the range and count the points before anything is copied or handed on, so that an
	// input past the budget is refused without allocating for it.
	uint64_t total = 0;
	for (const Contour &contour : contours) {
		if (contour.points.size() < 3) {
			continue;
		}
		for (const VectorPoint &p : contour.points) {
			const VectorPoint q = options.transform.Apply(p);
			if (!std::isfinite(q.x) || !std::isfinite(q.y) || std::fabs(q.x) > MAX_COORDINATE ||
			    std::fabs(q.y) > MAX_COORDINATE) {
				Fail("output path coordinate exceeds supported range");
			}
		}
		total += contour.points.size();
	}
	if (total == 0) {
		return;
	}
	if (total > options.vertexBudget) {
		Fail("polygon intersections exceed vertex budget");
	}
	std::vector<std::vector<VectorPoint>> polygons;
	for (const Contour &contour : contours) {
		if (contour.points.size() >= 3) {
			std::vector<VectorPoint> &polygon = polygons.emplace_back();
			polygon.reserve(contour.points.size());
			for (const VectorPoint &p : contour.points) {
				polygon.push_back(options.transform.Apply(p));
			}
		}
	}
	// The tessellator's time and memory grow faster than its output: refuse, before it runs, an
	// input whose crossings alone would pass the vertex budget.
	if (CrossingsExceed(polygons, options.vertexBudget - total)) {
		Fail("polygon intersections exceed vertex budget");
	}
	// The sweep's own work grows with the product of such vertices and active edges even without
	// any crossing: a few times more than the tessellator takes for the largest shapes drawn.
	if (SweepExceeds(polygons, MAX_SWEEP_STEPS + 16 * total)) {
		Fail("polygon sweep exceeds work budget");
	}

	gluTessProperty(tess, GLU_TESS_WINDING_RULE,
	                rule == FillRule::EvenOdd ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
	gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, options.antialias ? GL_TRUE : GL_FALSE);
	gluTessNormal(tess, 0.0, 0.0, 1.0);
	using Callback = _GLUfuncptr;
	gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&OnBegin));
	gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&OnVertex));
	gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Callback>(&OnEnd));
	gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&OnCombine));
	gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&OnError));
	if (!options.antialias) {
		gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(&OnEdgeFlag));
	}

	t.vertices.reserve(total);
	gluTessBeginPolygon(tess, &t);
	for (const std::vector<VectorPoint> &polygon : polygons) {
		gluTessBeginContour(tess);
		for (const VectorPoint &p : polygon) {
			GLdouble coords[3] = {p.x, p.y, 0.0};
			t.vertices.push_back(p);
			gluTessVertex(tess, coords, Encode(t.vertices.size() - 1));
		}
		gluTessEndContour(tess);
		if (t.error != 0) {
			Fail("polygon input rejected or exceeds memory budget");
		}
	}
	gluTessEndPolygon(tess);
	if (t.error != 0 || t.failed) {
		Fail("polygon tessellation failed or exceeds memory budget");
	}

	const uint64_t vertexCount = total + t.combined;
	if (vertexCount > options.vertexBudget) {
		Fail("polygon intersections exceed vertex budget");
	}
	const int64_t count = int64_t(t.vertices.size());

	Paint painter(paint, options);
	if (options.antialias) {
		Coverage coverage(options);
		for (const auto &[first, n] : t.loops) {
			for (int64_t i = 0; i < n; i++) {
				const int64_t a = t.order[size_t(first + i)], b = t.order[size_t(first + (i + 1) % n)];
				if (a < 0 || a >= count || b < 0 || b >= count) {
					Fail("invalid boundary contour output");
				}
				coverage.Edge(t.vertices[size_t(a)], t.vertices[size_t(b)]);
			}
		}
		coverage.Emit(painter, mesh);
		return;
	}
	if (t.order.size() % 3 != 0) {
		Fail("invalid polygon output index");
	}
	std::vector<VectorPoint> scratch;
	for (size_t i = 0; i < t.order.size(); i += 3) {
		for (size_t k = 0; k < 3; k++) {
			if (t.order[i + k] < 0 || t.order[i + k] >= count) {
				Fail("invalid polygon output index");
			}
		}
		PaintTriangle(painter, t.vertices[size_t(t.order[i])], t.vertices[size_t(t.order[i + 1])],
		              t.vertices[size_t(t.order[i + 2])], mesh, options, scratch);
	}
}

} // namespace velmor::ui::raster

namespace velmor::ui::raster {

namespace {

struct Segment {
	VectorPoint a, b;
	double xMin, xMax, yMin, yMax;
};

double Orientation(const VectorPoint &a, const VectorPoint &b, const VectorPoint &c) {
	return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Whether the segments cross at one point inside both; touching, overlapping or sharing an end
// does not count.
bool Cross(const Segment &s, const Segment &t, VectorPoint &at) {
	const double o1 = Orientation(s.a, s.b, t.a), o2 = Orientation(s.a, s.b, t.b);
	const double o3 = Orientation(t.a, t.b, s.a), o4 = Orientation(t.a, t.b, s.b);
	if (!(((o1 > 0.0 && o2 < 0.0) || (o1 < 0.0 && o2 > 0.0)) && ((o3 > 0.0 && o4 < 0.0) || (o3 < 0.0 && o4 > 0.0)))) {
		return false;
	}
	const double w = o3 / (o3 - o4);
	at = {s.a.x + (s.b.x - s.a.x) * w, s.a.y + (s.b.y - s.a.y) * w};
	return true;
}

// Whether the segments lie on one line and share a stretch of some length; `at` is where it starts.
// The tessellator splits every edge such a stretch overlaps at every end lying on it, so overlaps
// cost it as crossings do, and a path doubling back along one line makes that cost cubic.
bool Overlap(const Segment &s, const Segment &t, VectorPoint &at) {
	if (Orientation(s.a, s.b, t.a) != 0.0 || Orientation(s.a, s.b, t.b) != 0.0) {
		return false;
	}
	const bool alongX = s.xMax - s.xMin >= s.yMax - s.yMin;
	auto along = [&](const VectorPoint &p) { return alongX ? p.x : p.y; };
	const double start = alongX ? std::max(s.xMin, t.xMin) : std::max(s.yMin, t.yMin);
	const double end = alongX ? std::min(s.xMax, t.xMax) : std::min(s.yMax, t.yMax);
	if (!(start < end)) {
		return false;
	}
	for (const VectorPoint *p : {&s.a, &s.b, &t.a, &t.b}) {
		if (along(*p) == start) {
			at = *p;
			break;
		}
	}
	return true;
}

// Cell coordinates take 21 bits each and the segment index the low 21 bits of a key.
constexpr int CELL_BITS = 21;
constexpr double MAX_CELLS = double(1 << (CELL_BITS - 1));
constexpr uint64_t MAX_SEGMENTS = uint64_t(1) << CELL_BITS;

} // namespace

bool CrossingsExceed(const std::vector<std::vector<VectorPoint>> &polygons, uint64_t limit) {
	std::vector<Segment> segments;
	double length = 0.0;
	double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
	for (const std::vector<VectorPoint> &polygon : polygons) {
		for (size_t i = 0, n = polygon.size(); i < n; i++) {
			const VectorPoint &a = polygon[i], &b = polygon[(i + 1) % n];
			if (a.x == b.x && a.y == b.y) {
				continue;
			}
			Segment s{a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)};
			left = std::min(left, s.xMin);
			right = std::max(right, s.xMax);
			top = std::min(top, s.yMin);
			bottom = std::max(bottom, s.yMax);
			length += std::hypot(b.x - a.x, b.y - a.y);
			segments.push_back(s);
		}
	}
	if (segments.size() < 2) {
		return false;
	}
	if (segments.size() >= MAX_SEGMENTS) {
		return true;
	}
	// Cells as large as the mean segment keep the number of (cell, segment) entries linear in the
	// segment count: a segment of length l touches at most about 3·l/cell + 2 cells.
	const double extent = std::max(right - left, bottom - top);
	const double cell = std::max({length / double(segments.size()), extent / MAX_CELLS, 1e-300});
	auto column = [&](double x) { return std::clamp(std::floor((x - left) / cell), 0.0, MAX_CELLS); };
	auto row = [&](double y) { return std::clamp(std::floor((y - top) / cell), 0.0, MAX_CELLS); };
	auto key = [](double cx, double cy) { return (uint64_t(cx) << CELL_BITS | uint64_t(cy)) << CELL_BITS; };
	std::vector<uint64_t> entries;
	entries.reserve(4 * segments.size());
	for (size_t index = 0; index < segments.size(); index++) {
		const Segment &s = segments[index];
		const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
		for (double cx = column(s.xMin), last = column(s.xMax); cx <= last; cx += 1.0) {
			double y0 = s.yMin, y1 = s.yMax;
			if (dx != 0.0) {
				const double x0 = std::max(s.xMin, left + cx * cell), x1 = std::min(s.xMax, left + (cx + 1.0) * cell);
				const double ya = s.a.y + (x0 - s.a.x) / dx * dy, yb = s.a.y + (x1 - s.a.x) / dx * dy;
				y0 = std::max(std::min(ya, yb), s.yMin);
				y1 = std::min(std::max(ya, yb), s.yMax);
			}
			for (double cy = row(y0), lastRow = row(y1); cy <= lastRow; cy += 1.0) {
				entries.push_back(key(cx, cy) | index);
			}
		}
	}
	std::sort(entries.begin(), entries.end());

	// Segments sharing a cell are tested pairwise where their x ranges overlap. A cluster of
	// segments packed so densely that this passes a few hundred million tests without finding the
	// crossings is refused rather than examined further.
	const uint64_t maxTests = (uint64_t(1) << 26) + 64 * uint64_t(entries.size());
	uint64_t tests = 0, crossings = 0;
	std::vector<uint32_t> members;
	const uint64_t indexMask = MAX_SEGMENTS - 1;
	for (size_t i = 0; i < entries.size();) {
		const uint64_t cellKey = entries[i] & ~indexMask;
		members.clear();
		for (; i < entries.size() && (entries[i] & ~indexMask) == cellKey; i++) {
			members.push_back(uint32_t(entries[i] & indexMask));
		}
		if (members.size() < 2) {
			continue;
		}
		std::sort(members.begin(), members.end(),
		          [&](uint32_t x, uint32_t y) { return segments[x].xMin < segments[y].xMin; });
		for (size_t m = 0; m < members.size(); m++) {
			const Segment &s = segments[members[m]];
			for (size_t k = m + 1; k < members.size() && segments[members[k]].xMin <= s.xMax; k++) {
				if (++tests > maxTests) {
					return true;
				}
				const Segment &t = segments[members[k]];
				VectorPoint at;
				if (t.yMin > s.yMax || t.yMax < s.yMin || !(Cross(s, t, at) || Overlap(s, t, at))) {
					continue;
				}
				// A pair sharing several cells counts once: in the cell that holds its crossing
				// (or where its overlap starts).
				if (key(column(at.x), row(at.y)) == cellKey && ++crossings > limit) {
					return true;
				}
			}
		}
	}
	return false;
}

bool SweepExceeds(const std::vector<std::vector<VectorPoint>> &polygons, uint64_t limit) {
	// The sweep's order: by x, then by y.
	const auto before = [](const VectorPoint &p, const VectorPoint &q) { return p.x < q.x || (p.x == q.x && p.y < q.y); };
	// Calls visit(p, next, turns) for every vertex of every polygon, repeated points taken once;
	// turns tells whether both of p's edges leave on the same side of it.
	std::vector<VectorPoint> distinct;
	const auto walk = [&](auto &&visit) {
		for (const std::vector<VectorPoint> &polygon : polygons) {
			distinct.clear();
			for (const VectorPoint &p : polygon) {
				if (distinct.empty() || p.x != distinct.back().x || p.y != distinct.back().y) {
					distinct.push_back(p);
				}
			}
			while (distinct.size() > 1 && distinct.back().x == distinct.front().x &&
			       distinct.back().y == distinct.front().y) {
				distinct.pop_back();
			}
			const size_t n = distinct.size();
			for (size_t i = 0; n >= 2 && i < n; i++) {
				const VectorPoint &previous = distinct[(i + n - 1) % n], &p = distinct[i], &next = distinct[(i + 1) % n];
				visit(p, next, before(p, previous) == before(p, next));
			}
		}
	};
	uint64_t edges = 0;
	std::vector<VectorPoint> turns;
	walk([&](const VectorPoint &p, const VectorPoint &, bool turn) {
		edges++;
		if (turn) {
			turns.push_back(p);
		}
	});
	// Most shapes turn at a handful of vertices: no edge count can add up to the limit then.
	if (uint64_t(turns.size()) * edges <= limit) {
		return false;
	}
	std::vector<VectorPoint> starts, ends;
	starts.reserve(edges);
	ends.reserve(edges);
	walk([&](const VectorPoint &p, const VectorPoint &next, bool) {
		const bool forward = before(p, next);
		starts.push_back(forward ? p : next);
		ends.push_back(forward ? next : p);
	});
	std::sort(starts.begin(), starts.end(), before);
	std::sort(ends.begin(), ends.end(), before);
	uint64_t steps = 0;
	for (const VectorPoint &p : turns) {
		// Edges starting before p less those ending at or before it: the ones spanning it.
		const auto started = std::lower_bound(starts.begin(), starts.end(), p, before) - starts.begin();
		const auto ended = std::upper_bound(ends.begin(), ends.end(), p, before) - ends.begin();
		steps += uint64_t(std::max<std::ptrdiff_t>(started - ended, 0));
		if (steps > limit) {
			return true;
		}
	}
	return false;
}

} // namespace velmor::ui::raster
