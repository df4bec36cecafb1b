/*
 * Turns flattened contours into stroke geometry by covering them with simple overlapping polygons:
 * a quad per segment, a piece per turn, and extra shapes at ends and lone points. The pieces go
 * through AddPolygon, which gives them one orientation and charges them to one running total. That
 * shared orientation is what lets the non-zero fill merge them; opposite windings would cancel
 * where two pieces overlap and leave a hole. Sizes are in layout space, except arc radii, which
 * are scaled to output pixels to choose the chord count.
 */
#include "ui/retained/vector/Stroke.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/retained/vector/Fill.h"

namespace velmor::ui::raster {

namespace {

constexpr double PI = 3.14159265358979323846;

// One stroke's outline as it is built: its polygons and their running point total.
struct Outliner {
	const VectorOptions &options;
	double hw;
	double maxScale;
	std::vector<Contour> outline;
	uint64_t total = 0;

	void Disc(const VectorPoint &c) {
		// ArcSteps answers 1 for a disc no larger than the tolerance, and AddPolygon would drop a
		// polygon of one point, so the floor of eight keeps tiny discs in the outline.
		const uint32_t k = std::max<uint32_t>(ArcSteps(options.vertexBudget, hw * maxScale, 2.0 * PI, options.tolerance), 8);
		std::vector<VectorPoint> points;
		points.reserve(k);
		for (uint32_t j = 0; j < k; j++) {
			const double angle = 2.0 * PI * double(j) / double(k);
			points.push_back({c.x + hw * std::cos(angle), c.y + hw * std::sin(angle)});
		}
		AddPolygon(outline, std::move(points), total, options);
	}

	void Add(std::vector<VectorPoint> points) { AddPolygon(outline, std::move(points), total, options); }

	void Join(const VectorPoint &previous, const VectorPoint &p, const VectorPoint &next, const VectorStroke &stroke) {
		const double l1 = std::hypot(p.x - previous.x, p.y - previous.y);
		const double l2 = std::hypot(next.x - p.x, next.y - p.y);
		if (l1 <= 1e-12 || l2 <= 1e-12) {
			return;
		}
		const VectorPoint d1 = {(p.x - previous.x) / l1, (p.y - previous.y) / l1};
		const VectorPoint d2 = {(next.x - p.x) / l2, (next.y - p.y) / l2};
		const double cross = d1.x * d2.y - d1.y * d2.x, dot = d1.x * d2.x + d1.y * d2.y;
		if (std::fabs(cross) < 1e-10) {
			// Straight on needs no join; doubling back needs one only when it is round.
			if (dot < 0.0 && stroke.join == StrokeJoin::Round) {
				Disc(p);
			}
			return;
		}
		// For a right-angle turn from (1, 0) to (0, 1) cross is 1, so s is -hw, P1 lies at (0,
		// -hw) from p and P2 at (hw, 0): the two outer corners between which the segment quads
		// leave a gap.
		const double s = cross > 0.0 ? -hw : hw; // the outer side of the turn
		const VectorPoint P1 = {p.x - s * d1.y, p.y + s * d1.x};
		const VectorPoint P2 = {p.x - s * d2.y, p.y + s * d2.x};
		switch (stroke.join) {
		case StrokeJoin::Round: {
			const double angle = std::atan2(cross, dot);
			const double a0 = std::atan2(P1.y - p.y, P1.x - p.x);
			const uint32_t k = ArcSteps(options.vertexBudget, hw * maxScale, angle, options.tolerance);
			std::vector<VectorPoint> points;
			points.reserve(size_t(k) + 2);
			points.push_back(p);
			points.push_back(P1);
			for (uint32_t j = 1; j < k; j++) {
				const double at = a0 + double(j) * angle / double(k);
				points.push_back({p.x + hw * std::cos(at), p.y + hw * std::sin(at)});
			}
			points.push_back(P2);
			Add(std::move(points));
			return;
		}
		case StrokeJoin::Miter: {
			const double ex = P2.x - P1.x, ey = P2.y - P1.y;
			// M is where the two outer edges meet. In the right-angle case o is hw and M is (hw,
			// -hw) from p, about 1.41 hw away, so a miterLimit of 1.4 falls through to the bevel
			// and 1.5 keeps the tip.
			const double o = (ex * d2.y - ey * d2.x) / cross;
			const VectorPoint M = {P1.x + o * d1.x, P1.y + o * d1.y};
			if (std::hypot(M.x - p.x, M.y - p.y) <= stroke.miterLimit * hw) {
				Add({p, P1, M, P2});
				return;
			}
			break;
		}
		case StrokeJoin::Bevel:
			break;
		}
		Add({p, P1, P2});
	}
};

} // namespace

uint32_t ArcSteps(uint64_t budget, double radius, double sweep, double tolerance) {
	if (tolerance >= radius) {
		return 1;
	}
	// A chord spanning theta strays radius * (1 - cos(theta / 2)) from its arc, solved here for
	// theta. Radius 10 and tolerance 0.1 give x 0.99 and theta about 0.283, so a full circle takes
	// 23 chords.
	const double x = 1.0 - tolerance / radius;
	double theta = x < -1.0 ? 2.0 * PI : x > 1.0 ? 1e-9 : 2.0 * std::acos(x);
	theta = std::max(theta, 1e-9);
	const double k = std::ceil(std::fabs(sweep) / theta);
	// Compared in double first: the count can be far beyond any integer type (or not a number).
	if (!(k <= double(budget))) {
		Fail("round stroke exceeds vertex budget");
	}
	return std::max<uint32_t>(uint32_t(k), 1);
}

void AddPolygon(std::vector<Contour> &outline, std::vector<VectorPoint> points, uint64_t &total,
                const VectorOptions &options) {
	if (points.size() < 3) {
		return;
	}
	const double area = SignedArea(points);
	// A NaN area is no polygon either.
	if (!(std::fabs(area) >= 1e-18)) {
		return;
	}
	if (area < 0.0) {
		std::reverse(points.begin(), points.end());
	}
	total += points.size();
	if (total > options.vertexBudget) {
		Fail("stroke outline exceeds vertex budget");
	}
	Contour &contour = outline.emplace_back();
	contour.points = std::move(points);
	contour.closed = true;
	contour.drawn = true;
}

std::vector<Contour> StrokeOutline(const std::vector<Contour> &contours, const VectorStroke &stroke,
                                   const VectorOptions &options) {
	if (!std::isfinite(stroke.widthDp) || stroke.widthDp < 0.0 || !std::isfinite(stroke.minimumPixels) ||
	    stroke.minimumPixels < 0.0 || !std::isfinite(stroke.miterLimit) || stroke.miterLimit < 1.0) {
		Fail("invalid stroke width, minimum pixel width or miter limit");
	}
	const VectorTransform &t = options.transform;
	const double maxScale = t.MaximumScale();
	// The determinant over the largest scale is the smallest one, so the minimum width holds even
	// in the direction the transform shrinks most. Scales of 2 and 0.5 give 1 / 2 = 0.5, and a
	// one-pixel minimum then asks for 2 layout units.
	const double minScale = std::fabs(t.a * t.d - t.b * t.c) / maxScale;
	const double hw = std::max(stroke.minimumPixels / minScale, stroke.widthDp) * 0.5;
	Outliner o{options, hw, maxScale, {}, 0};
	if (hw > 0.0) {
		for (const Contour &contour : contours) {
			const std::vector<VectorPoint> &p = contour.points;
			const size_t n = p.size();
			if (n == 0) {
				continue;
			}
			// One point remains when a drawing command went nowhere, which makes a dot, or after a
			// bare move, which does not. Caps other than round and square add nothing here.
			if (n == 1) {
				if (!contour.drawn) {
					continue;
				}
				if (stroke.cap == StrokeCap::Round) {
					o.Disc(p[0]);
				} else if (stroke.cap == StrokeCap::Square) {
					const VectorPoint c = p[0];
					o.Add({{c.x - hw, c.y - hw}, {c.x + hw, c.y - hw}, {c.x + hw, c.y + hw}, {c.x - hw, c.y + hw}});
				}
				continue;
			}
			const bool closed = contour.closed;
			const size_t count = closed ? n : n - 1;
			for (size_t i = 0; i < count; i++) {
				VectorPoint a = p[i], b = p[(i + 1) % n];
				const double length = std::hypot(b.x - a.x, b.y - a.y);
				// A segment too short to have a direction keeps u at zero, so its quad has no area
				// and AddPolygon drops it.
				VectorPoint u = {0.0, 0.0};
				if (length > 1e-12) {
					u = {(b.x - a.x) / length, (b.y - a.y) / length};
				}
				const VectorPoint N = {-hw * u.y, hw * u.x};
				if (!closed && stroke.cap == StrokeCap::Square) {
					if (i == 0) {
						a = {a.x - hw * u.x, a.y - hw * u.y};
					}
					if (i == count - 1) {
						b = {b.x + hw * u.x, b.y + hw * u.y};
					}
				}
				o.Add({{a.x + N.x, a.y + N.y}, {a.x - N.x, a.y - N.y}, {b.x - N.x, b.y - N.y}, {b.x + N.x, b.y + N.y}});
			}
			// An open contour has no join at its two ends. Adding n before subtracting 1 keeps the
			// unsigned index from wrapping at i = 0.
			for (size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); i++) {
				o.Join(p[(i + n - 1) % n], p[i], p[(i + 1) % n], stroke);
			}
			if (!closed && stroke.cap == StrokeCap::Round) {
				o.Disc(p[0]);
				o.Disc(p[n - 1]);
			}
		}
	}
	return std::move(o.outline);
}

void StrokeContours(const std::vector<Contour> &contours, const VectorStroke &stroke, const VectorOptions &options,
                    VectorMesh &mesh) {
	Fill(StrokeOutline(contours, stroke, options), FillRule::NonZero, stroke.paint, options, mesh);
}

} // namespace velmor::ui::raster
