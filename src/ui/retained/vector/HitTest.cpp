#include "ui/retained/vector/HitTest.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "ui/retained/vector/VectorInternal.h"

namespace velmor::ui {

namespace {

// Lets a point on an edge shared by two triangles count for both despite rounding: a distance
// from the edge, in output pixels.
constexpr double EDGE_TOLERANCE = 1e-9;
// A triangle whose doubled area is below this share of its longest edge squared covers nothing a
// neighbour does not; its edge tests would accept points far out along its line.
constexpr double SLIVER_RATIO = 1e-12;
// Below this the barycentric division is meaningless.
constexpr double MIN_DENOMINATOR = 1e-20;

double Cross(const VectorPoint &o, const VectorPoint &a, const VectorPoint &p) {
	return (a.x - o.x) * (p.y - o.y) - (a.y - o.y) * (p.x - o.x);
}

bool Finite(const VectorPoint &p) { return std::isfinite(p.x) && std::isfinite(p.y); }

} // namespace

bool HitTestPath(const VectorPath &path, const VectorOptions &options, const VectorPoint &point, bool &hit,
                 std::string &error) {
	if (!Finite(point)) {
		try {
			error = path.id + ": invalid hit-test coordinate";
		} catch (const std::bad_alloc &) {
			error.clear();
		}
		return false;
	}
	// Geometry only: coverage rectangles would widen the shape to whole pixels.
	VectorOptions exact = options;
	exact.antialias = false;
	VectorMesh mesh;
	if (!TessellatePath(path, exact, mesh, error)) {
		return false;
	}
	bool found = false;
	const size_t count = mesh.indices.size();
	for (size_t i = 0; i + 2 < count && !found; i += 3) {
		const VectorPoint &a = mesh.vertices[size_t(mesh.indices[i])].position;
		const VectorPoint &b = mesh.vertices[size_t(mesh.indices[i + 1])].position;
		const VectorPoint &c = mesh.vertices[size_t(mesh.indices[i + 2])].position;
		const double ab = std::hypot(b.x - a.x, b.y - a.y), bc = std::hypot(c.x - b.x, c.y - b.y),
		             ca = std::hypot(a.x - c.x, a.y - c.y);
		const double longest = std::max({ab, bc, ca});
		// The mesh's winding is not normalised: inside is on the side its area's sign gives.
		const double area = Cross(a, b, c);
		if (!(std::fabs(area) > SLIVER_RATIO * longest * longest)) {
			continue;
		}
		const double side = area > 0.0 ? 1.0 : -1.0;
		const double e1 = side * Cross(a, b, point), e2 = side * Cross(b, c, point), e3 = side * Cross(c, a, point);
		if (!(e1 >= -EDGE_TOLERANCE * ab && e2 >= -EDGE_TOLERANCE * bc && e3 >= -EDGE_TOLERANCE * ca)) {
			continue;
		}
		// Within the tolerance of the edges' lines is not yet near the triangle: past a thin
		// triangle's end those lines stay close together for a long way.
		found = (e1 >= 0.0 && e2 >= 0.0 && e3 >= 0.0) || raster::SegmentDistance(point, a, b) <= EDGE_TOLERANCE ||
		        raster::SegmentDistance(point, b, c) <= EDGE_TOLERANCE ||
		        raster::SegmentDistance(point, c, a) <= EDGE_TOLERANCE;
	}
	hit = found;
	return true;
}

bool HitTestPaintedMesh(const VectorMesh &mesh, const VectorPoint &point) {
	const size_t count = mesh.indices.size();
	if (!Finite(point) || count < 3) {
		return false;
	}
	const size_t vertices = mesh.vertices.size();
	for (size_t i = 2; i < count; i += 3) {
		const int32_t ia = mesh.indices[i - 2], ib = mesh.indices[i - 1], ic = mesh.indices[i];
		// A mesh handed in from outside the rasteriser may break its index rule.
		if (ia < 0 || ib < 0 || ic < 0 || size_t(ia) >= vertices || size_t(ib) >= vertices || size_t(ic) >= vertices) {
			continue;
		}
		const VectorVertex &va = mesh.vertices[size_t(ia)], &vb = mesh.vertices[size_t(ib)], &vc = mesh.vertices[size_t(ic)];
		const VectorPoint &a = va.position, &b = vb.position, &c = vc.position;
		const double den = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
		if (!std::isfinite(den) || std::fabs(den) <= MIN_DENOMINATOR) {
			continue;
		}
		const double beta = ((c.y - a.y) * (point.x - a.x) - (c.x - a.x) * (point.y - a.y)) / den;
		const double gamma = ((b.x - a.x) * (point.y - a.y) - (b.y - a.y) * (point.x - a.x)) / den;
		if (!(beta >= 0.0 && gamma >= 0.0 && beta + gamma <= 1.0)) {
			continue;
		}
		const double alpha = (1.0 - beta - gamma) * va.colour.a + beta * vb.colour.a + gamma * vc.colour.a;
		if (alpha > 0.0) {
			return true;
		}
	}
	return false;
}

} // namespace velmor::ui
