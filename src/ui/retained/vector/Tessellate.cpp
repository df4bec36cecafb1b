/*
 * Compiles a path into one triangle mesh. The commands are first flattened into contours kept in
 * layout space, with curves split finely enough for the output transform; the fill is then added
 * to a local mesh, followed by the stroke, whose triangles so come later and paint over it. The
 * finished mesh is swapped into the caller's at the end, so a failure part way leaves the old one
 * intact. Failures travel as exceptions inside and become a false return with a message at the
 * outer call.
 */
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ui/retained/vector/Fill.h"
#include "ui/retained/vector/Stroke.h"
#include "ui/retained/vector/VectorInternal.h"
#include "ui/retained/vector/VectorPath.h"

namespace velmor::ui {

namespace raster {

namespace {

constexpr int MAX_CURVE_DEPTH = 23;

// Interprets the commands into contours (layout space), flattening curves to the tolerance in
// output pixels.
class Flatten {
public:
	explicit Flatten(const VectorOptions &o) : options(o) {}

	void Run(const std::vector<PathCommand> &commands) {
		for (const PathCommand &command : commands) {
			Command(command);
		}
	}

	std::vector<Contour> contours;

private:
	VectorPoint Point(const PathPoint &p) const {
		const VectorPoint q = Resolve(p, options);
		const VectorPoint out = options.transform.Apply(q);
		if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(out.x) || !std::isfinite(out.y)) {
			Fail("non-finite path coordinate or transform");
		}
		return q;
	}

	void Command(const PathCommand &command) {
		if (command.op != PathOp::Move && contours.empty()) {
			Fail("path must begin with move");
		}
		if (uint32_t(command.op) > uint32_t(PathOp::Close)) {
			Fail("unknown path command");
		}
		switch (command.op) {
		case PathOp::Move: {
			const VectorPoint p = Point(command.points[0]);
			contours.emplace_back();
			Append(p);
			current = start = p;
			return;
		}
		case PathOp::Close:
			contours.back().closed = true;
			// The pen returns to the start without adding a point; the closed flag stands for that
			// last segment.
			current = start;
			return;
		case PathOp::Line: {
			const VectorPoint p = Point(command.points[0]);
			Begin();
			Append(p);
			current = p;
			return;
		}
		case PathOp::Quadratic: {
			const VectorPoint q = Point(command.points[0]), e = Point(command.points[1]);
			Begin();
			// Raises the quadratic to the identical cubic, so one subdivider serves both. With x
			// values 0, 3, 0 the inner controls both become 2, and the midpoint is 1.5 either way.
			const VectorPoint c1 = {current.x + 2.0 / 3.0 * (q.x - current.x), current.y + 2.0 / 3.0 * (q.y - current.y)};
			const VectorPoint c2 = {e.x + 2.0 / 3.0 * (q.x - e.x), e.y + 2.0 / 3.0 * (q.y - e.y)};
			Curve(current, c1, c2, e, 0);
			current = e;
			return;
		}
		case PathOp::Cubic: {
			const VectorPoint c1 = Point(command.points[0]), c2 = Point(command.points[1]);
			const VectorPoint e = Point(command.points[2]);
			Begin();
			Curve(current, c1, c2, e, 0);
			current = e;
			return;
		}
		}
		Fail("unknown path command");
	}

	// A drawing command after a close starts a new sub-path where the closed one began.
	void Begin() {
		if (contours.back().closed) {
			contours.emplace_back();
			Append(current);
			start = current;
		}
		// Set even if Append then drops the point as a repeat: a line to its own start leaves one
		// point, and this flag is what lets the stroke draw it as a dot.
		contours.back().drawn = true;
	}

	void Append(const VectorPoint &p) {
		std::vector<VectorPoint> &points = contours.back().points;
		if (!points.empty() && std::hypot(p.x - points.back().x, p.y - points.back().y) < 1e-10) {
			return;
		}
		if (++appended > options.vertexBudget) {
			Fail("adaptive path exceeds vertex budget");
		}
		points.push_back(p);
	}

	void Curve(const VectorPoint &p0, const VectorPoint &c1, const VectorPoint &c2, const VectorPoint &p3, int depth) {
		const VectorTransform &t = options.transform;
		const VectorPoint o0 = t.Apply(p0), o1 = t.Apply(c1), o2 = t.Apply(c2), o3 = t.Apply(p3);
		// The curve lies within the hull of its controls, so when both inner ones are this close
		// to the chord the curve is too. Distance is to the segment, not its line, so controls
		// overshooting the ends still force a split.
		const double d = std::max(SegmentDistance(o1, o0, o3), SegmentDistance(o2, o0, o3));
		if (d <= options.tolerance) {
			// Pieces too short to keep in layout space but long on screen (a huge magnification)
			// add no points; they still count, so such a curve cannot run to 2^24 pieces.
			if (++pieces > options.vertexBudget) {
				Fail("adaptive path exceeds vertex budget");
			}
			Append(p3);
			return;
		}
		if (depth > MAX_CURVE_DEPTH) {
			Fail("curve exceeds adaptive subdivision depth");
		}
		const VectorPoint m01 = Mid(p0, c1), m12 = Mid(c1, c2), m23 = Mid(c2, p3);
		const VectorPoint a = Mid(m01, m12), b = Mid(m12, m23), mid = Mid(a, b);
		// The first half must run first, as points are appended in path order.
		Curve(p0, m01, a, mid, depth + 1);
		Curve(mid, b, m23, p3, depth + 1);
	}

	static VectorPoint Mid(const VectorPoint &p, const VectorPoint &q) { return {(p.x + q.x) / 2.0, (p.y + q.y) / 2.0}; }

	const VectorOptions &options;
	VectorPoint current, start;
	uint64_t appended = 0;
	uint64_t pieces = 0;
};

void Tessellate(const VectorPath &path, const VectorOptions &options, VectorMesh &mesh) {
	Validate(options);
	VectorOptions effective = options;
	effective.antialias = options.antialias && path.antialias;
	VectorTransform inverse;
	// A transform that cannot be inverted is a success with an empty mesh, decided before the
	// commands are looked at.
	if (!options.transform.Inverse(inverse)) {
		mesh = VectorMesh();
		return;
	}
	if (path.commands.empty()) {
		Fail("path has no commands");
	}
	Flatten flatten(effective);
	flatten.Run(path.commands);
	for (Contour &contour : flatten.contours) {
		std::vector<VectorPoint> &p = contour.points;
		// A square drawn back to its start and then closed holds five points; the repeat would
		// make a zero-length closing segment, and Join would then skip that corner.
		if (contour.closed && p.size() >= 2 && std::hypot(p.back().x - p.front().x, p.back().y - p.front().y) < 1e-10) {
			p.pop_back();
		}
	}
	VectorMesh local;
	if (path.fill.type != PaintType::None) {
		Fill(flatten.contours, path.fillRule, path.fill, effective, local);
	}
	if (path.stroke.paint.type != PaintType::None) {
		StrokeContours(flatten.contours, path.stroke, effective, local);
	}
	std::swap(mesh, local);
}

} // namespace

} // namespace raster

bool TessellatePath(const VectorPath &path, const VectorOptions &options, VectorMesh &mesh, std::string &error) {
	error.clear();
	try {
		raster::Tessellate(path, options, mesh);
		return true;
	} catch (const raster::Failure &failure) {
		// Building the message can itself run out of memory. The error is then empty although the
		// call failed, so callers must go by the return value.
		try {
			error = path.id + ": " + failure.Message();
		} catch (const std::bad_alloc &) {
			error.clear();
		}
	} catch (const std::bad_alloc &) {
		try {
			error = path.id + ": vector allocation failed";
		} catch (const std::bad_alloc &) {
			error.clear();
		}
	}
	return false;
}

} // namespace velmor::ui
