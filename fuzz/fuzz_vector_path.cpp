// Vector paths from documents and HUD artwork through the whole rasteriser: the bytes become one
// path (commands, coordinates, fill and stroke) and one set of options, then a pointer position
// and the corners of a HUD polygon. The path is tessellated, hit-tested at the point and tried as a
// linear mask; the corners are covered. No exception may escape; a failure leaves every output as
// it was (and names the path where it reports); a success is a well-formed mesh or mask.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ui/retained/vector/DirectShapes.h"
#include "ui/retained/vector/HitTest.h"
#include "ui/retained/vector/VectorPath.h"

namespace {

using namespace velmor::ui;

struct Reader : FuzzBytes {
	// Mostly the values that break geometry, sometimes any bit pattern or a small plain number.
	double Number() {
		static const double table[] = {0.0, 0.5, -0.5, 1.0, -1.0, 1e-10, -1e-10, 1e6, -1e6, 1e300, -1e300,
		                               NAN, INFINITY, -INFINITY, 10.0, 100.0, 0.25, 2.0, 32.0, 1e-19};
		const uint8_t kind = Byte();
		if (kind < 160) {
			return table[kind % (sizeof(table) / sizeof(table[0]))];
		}
		if (kind < 200) {
			const uint64_t low = Word();
			const uint64_t bits = uint64_t(Word()) << 32 | low;
			double d;
			std::memcpy(&d, &bits, sizeof d);
			return d;
		}
		return double(int8_t(Byte())) / 4.0;
	}
	double Unit() { return Byte() / 255.0; }
};

PathPoint Point(Reader &r) { return {{r.Number(), r.Number()}, {r.Number(), r.Number()}}; }

VectorPaint Paint(Reader &r) {
	VectorPaint p;
	p.type = PaintType(r.Byte() % 6);
	p.colour = {r.Unit(), r.Unit(), r.Unit(), r.Unit()};
	p.from = Point(r);
	p.to = Point(r);
	const int stops = r.Byte() % 5;
	for (int i = 0; i < stops; i++) {
		p.stops.push_back({i == 0 ? 0.0 : i == stops - 1 ? 1.0 : r.Unit(), {r.Unit(), r.Unit(), r.Unit(), r.Unit()}});
	}
	return p;
}

bool Unchanged(const VectorMesh &a, const VectorMesh &b) {
	if (a.vertices.size() != b.vertices.size() || a.indices != b.indices) {
		return false;
	}
	return a.vertices.empty() || std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(VectorVertex)) == 0;
}

VectorMesh Sentinel() {
	VectorMesh mesh;
	mesh.vertices = {{{1, 2}, {0.5, 0.5, 0.5, 1}}};
	mesh.indices = {0, 0, 0};
	return mesh;
}

void CheckMesh(const VectorMesh &mesh) {
	if (mesh.indices.size() % 3 != 0) {
		__builtin_trap();
	}
	for (int32_t i : mesh.indices) {
		if (i < 0 || size_t(i) >= mesh.vertices.size()) {
			__builtin_trap();
		}
	}
	for (const VectorVertex &v : mesh.vertices) {
		const VectorColour &c = v.colour;
		if (!std::isfinite(v.position.x) || !std::isfinite(v.position.y)) {
			__builtin_trap();
		}
		for (double k : {c.r, c.g, c.b, c.a}) {
			if (!(k >= 0.0 && k <= 1.0)) {
				__builtin_trap();
			}
		}
		// Premultiplied: no channel above the alpha (allowing the rounding of the product).
		if (c.r > c.a + 1e-12 || c.g > c.a + 1e-12 || c.b > c.a + 1e-12) {
			__builtin_trap();
		}
	}
}

void CheckMask(const LinearMask &mask) {
	const size_t corners = mask.corners[3].x == mask.corners[2].x && mask.corners[3].y == mask.corners[2].y ? 3 : 4;
	for (size_t i = 0; i < corners; i++) {
		const VectorPoint &a = mask.corners[i], &b = mask.corners[(i + 1) % corners], &c = mask.corners[(i + 2) % corners];
		if (!(std::fabs(a.x) <= 16384 && std::fabs(a.y) <= 16384) ||
		    !((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x) > 0.0)) {
			__builtin_trap();
		}
	}
	for (double g : mask.gradient) {
		if (!std::isfinite(float(g))) {
			__builtin_trap();
		}
	}
	for (double a : mask.alphas) {
		if (!(a >= 0.0 && a <= 1.0)) {
			__builtin_trap();
		}
	}
	if (!(float(mask.middle) > 0.0f && float(mask.middle) < 1.0f)) {
		__builtin_trap();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	Reader r{{data, size}};
	VectorOptions o;
	o.width = r.Number();
	o.height = r.Number();
	if (r.Byte() & 1) {
		o.transform = {r.Number(), r.Number(), r.Number(), r.Number(), r.Number(), r.Number()};
	} else {
		const double s = 0.25 + r.Byte() / 16.0;
		o.transform = {s, 0, 0, s, double(r.Byte()), double(r.Byte())};
	}
	o.tolerance = (r.Byte() & 1) ? r.Number() : 0.01 + r.Unit() * 0.99;
	o.vertexBudget = 3 + r.Word() % 4094;
	o.antialias = r.Byte() & 1;
	if (r.Byte() & 1) {
		o.pixelBounds = VectorPixelBounds{int8_t(r.Byte()), int8_t(r.Byte()), r.Byte(), r.Byte()};
	}

	VectorPath path;
	path.id = "fuzz";
	path.fillRule = FillRule(r.Byte() & 1);
	path.antialias = r.Byte() & 1;
	path.fill = Paint(r);
	path.stroke.paint = Paint(r);
	path.stroke.widthDp = r.Number();
	path.stroke.minimumPixels = (r.Byte() & 1) ? r.Number() : r.Unit() * 4;
	path.stroke.miterLimit = (r.Byte() & 1) ? r.Number() : 1 + r.Unit() * 63;
	path.stroke.cap = StrokeCap(r.Byte() % 3);
	path.stroke.join = StrokeJoin(r.Byte() % 3);
	const int commands = r.Byte() % 257;
	for (int i = 0; i < commands && r.at < r.size; i++) {
		PathCommand c;
		c.op = PathOp(r.Byte() % 6);
		const int points = c.op == PathOp::Cubic ? 3 : c.op == PathOp::Quadratic ? 2 : 1;
		for (int k = 0; k < points; k++) {
			c.points[k] = Point(r);
		}
		path.commands.push_back(c);
	}

	// Read after the path, so that inputs made for the path alone still decode as they did.
	const VectorPoint point = {r.Number(), r.Number()};
	VectorPoint corners[4];
	for (VectorPoint &corner : corners) {
		corner = {r.Number(), r.Number()};
	}
	const uint8_t countByte = r.Byte();
	const uint64_t count = countByte < 240 ? 3 + (countByte & 1) : countByte % 8;
	VectorColour colour{r.Unit(), r.Unit(), r.Unit(), r.Unit()};
	if (r.Byte() >= 240) {
		colour.g = r.Number();
	}

	const VectorMesh before = Sentinel();
	VectorMesh mesh = before;
	std::string error;
	if (!TessellatePath(path, o, mesh, error)) {
		if (!Unchanged(mesh, before) || error.rfind("fuzz: ", 0) != 0) {
			__builtin_trap();
		}
	} else {
		if (!error.empty()) {
			__builtin_trap();
		}
		CheckMesh(mesh);
		HitTestPaintedMesh(mesh, point);
	}

	// A failure leaves `hit` alone, whichever value it held: tried with both.
	bool hit = false;
	if (HitTestPath(path, o, point, hit, error)) {
		if (!error.empty()) {
			__builtin_trap();
		}
	} else {
		if (hit || error.rfind("fuzz: ", 0) != 0) {
			__builtin_trap();
		}
		hit = true;
		if (HitTestPath(path, o, point, hit, error) || !hit || error.rfind("fuzz: ", 0) != 0) {
			__builtin_trap();
		}
	}

	LinearMask mask;
	mask.corners[1] = {7, 7};
	mask.middle = 3;
	const LinearMask untouched = mask;
	if (ResolveLinearMask(path, o, mask)) {
		CheckMask(mask);
	} else if (std::memcmp(&mask, &untouched, sizeof mask) != 0) {
		__builtin_trap();
	}

	mesh = before;
	error = "stale";
	if (CoverConvexPolygon(corners, count, colour, o, mesh, error)) {
		if (!error.empty()) {
			__builtin_trap();
		}
		CheckMesh(mesh);
	} else if (!Unchanged(mesh, before) || (!error.empty() && error.rfind("convex polygon: ", 0) != 0)) {
		__builtin_trap();
	}
	return 0;
}
