// Forty icon-sized paths (circles, rings and rounded rectangles from curves, stars of 5 and 64
// points under both rules, checkmarks, hearts, waves and round-joined strokes) filled and stroked
// into an A8 image at 48 and 512 pixels: our mesh plus a plain CPU fill of its pixel rectangles
// beside cairo drawing the same paths into an A8 surface. Every image is checked against cairo's
// within cairo's own curve error before timing.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/retained/vector/VectorPath.h"

namespace {

using namespace velmor::ui;

// Circle places each cubic's control points this fraction of the radius along the tangent, so that
// four curves approximate a full circle: a radius of 10 puts them about 5.52 from the quarter
// points.
constexpr double K = 0.5522847498;
// Paths() draws in a square of this many units, and both renderers scale by size / LAYOUT: 48
// pixels gives a factor of 2, 512 about 21.33. Changing it without redrawing the paths would shift
// or crop them alike in both images.
constexpr double LAYOUT = 24.0;
constexpr double CAIRO_ERROR = 33.0 / 255.0;

// The coordinate goes into the dp part and the fraction stays zero. Cairo() reads dp alone, so a
// path with fractions would be drawn differently by the two sides.
PathPoint P(double x, double y) { return {{0, x}, {0, y}}; }

// Each call appends to or sets up the one path and returns the same Builder, so calls chain in
// drawing order. Fill and Stroke leave the colour at its default, since only coverage is compared.
struct Builder {
	VectorPath path;
	// Takes as many points as the operation needs: none for Close, up to three for Cubic. They are
	// copied by index, so the order must be control points first, end point last.
	Builder &Op(PathOp op, std::vector<VectorPoint> points = {}) {
		PathCommand c;
		c.op = op;
		for (size_t i = 0; i < points.size(); i++) {
			c.points[i] = P(points[i].x, points[i].y);
		}
		path.commands.push_back(c);
		return *this;
	}
	Builder &M(double x, double y) { return Op(PathOp::Move, {{x, y}}); }
	Builder &L(double x, double y) { return Op(PathOp::Line, {{x, y}}); }
	Builder &Q(VectorPoint c, VectorPoint e) { return Op(PathOp::Quadratic, {c, e}); }
	Builder &C(VectorPoint c1, VectorPoint c2, VectorPoint e) { return Op(PathOp::Cubic, {c1, c2, e}); }
	Builder &Z() { return Op(PathOp::Close); }
	Builder &Circle(double cx, double cy, double r, bool reverse = false) {
		// Flipping the sign mirrors the vertical offsets, so the circle runs the other way round
		// from the same start. A reversed inner circle cancels the outer one's winding and becomes
		// a hole under the non-zero rule.
		const double s = reverse ? -1 : 1;
		M(cx + r, cy);
		C({cx + r, cy + s * K * r}, {cx + K * r, cy + s * r}, {cx, cy + s * r});
		C({cx - K * r, cy + s * r}, {cx - r, cy + s * K * r}, {cx - r, cy});
		C({cx - r, cy - s * K * r}, {cx - K * r, cy - s * r}, {cx, cy - s * r});
		C({cx + K * r, cy - s * r}, {cx + r, cy - s * K * r}, {cx + r, cy});
		return Z();
	}
	// Each corner is one quadratic with its control point on the square corner, so it is a
	// parabola and not a circular arc. The radius must not exceed half the shorter side, or the
	// straight edges run backwards.
	Builder &Rounded(double x0, double y0, double x1, double y1, double r) {
		M(x0 + r, y0).L(x1 - r, y0).Q({x1, y0}, {x1, y0 + r}).L(x1, y1 - r).Q({x1, y1}, {x1 - r, y1});
		L(x0 + r, y1).Q({x0, y1}, {x0, y1 - r}).L(x0, y0 + r).Q({x0, y0}, {x0 + r, y0});
		return Z();
	}
	Builder &Star(double cx, double cy, double r, int n, int step) {
		for (int k = 0; k < n; k++) {
			// Starts at the top and advances by step points of n, so the outline crosses itself.
			// With n = 5 and step = 2 the turns are 144 degrees and the centre has winding 2:
			// filled under non-zero, empty under even-odd. Step and n must share no factor, or
			// points repeat before all are visited.
			const double a = 2 * M_PI * k * step / n - M_PI / 2;
			k == 0 ? M(cx + r * std::cos(a), cy + r * std::sin(a)) : L(cx + r * std::cos(a), cy + r * std::sin(a));
		}
		return Z();
	}
	Builder &Fill(FillRule rule = FillRule::NonZero) {
		path.fill.type = PaintType::Solid;
		path.fillRule = rule;
		return *this;
	}
	Builder &Stroke(double width, StrokeCap cap = StrokeCap::Butt, StrokeJoin join = StrokeJoin::Miter) {
		path.stroke.paint.type = PaintType::Solid;
		path.stroke.widthDp = width;
		path.stroke.cap = cap;
		path.stroke.join = join;
		return *this;
	}
};

std::vector<VectorPath> Paths() {
	using B = Builder;
	const StrokeCap butt = StrokeCap::Butt, square = StrokeCap::Square, round = StrokeCap::Round;
	const StrokeJoin miter = StrokeJoin::Miter, bevel = StrokeJoin::Bevel, roundJoin = StrokeJoin::Round;
	// The lambdas return a Builder by value, copied out of the temporary chain. Returning the
	// chain's reference instead would leave it dangling. Every call gives a new outline, so
	// strokes added to one entry do not reach another.
	auto check = [] { return B().M(4.5, 12.5).L(9.5, 17.5).L(19.5, 6.5); };
	auto heart = [] {
		return B().M(12, 20).C({4, 14}, {1, 9}, {4, 5.5}).C({7, 2.5}, {11, 4}, {12, 7}).C({13, 4}, {17, 2.5}, {20, 5.5}).C(
		    {23, 9}, {20, 14}, {12, 20}).Z();
	};
	auto wave = [] { return B().M(2, 12).Q({5, 4}, {8, 12}).Q({11, 20}, {14, 12}).Q({17, 4}, {20, 12}); };
	auto sCurve = [] { return B().M(3, 20).C({3, 4}, {21, 20}, {21, 4}); };
	auto triangle = [] { return B().M(4, 4).L(20, 6).L(8, 20).Z(); };
	auto zigzag = [] { return B().M(2, 18).L(6, 6).L(10, 18).L(14, 6).L(18, 18).L(22, 6); };
	// A path's position in this list is the number Disagreement reports. The entry drawing a line
	// from (12, 12) to itself covers the zero-length segment, which round caps turn into a dot.
	std::vector<B> b = {
	    B().Circle(12, 12, 10).Fill(),
	    B().Circle(12, 12, 10).Circle(12, 12, 5).Fill(FillRule::EvenOdd),
	    B().Circle(12, 12, 10).Circle(12, 12, 5, true).Fill(),
	    B().Circle(12, 12, 9).Stroke(1.5),
	    B().Rounded(2, 5, 22, 19, 4).Stroke(2, butt, roundJoin),
	    B().Rounded(2, 5, 22, 19, 4).Fill().Stroke(1.5, butt, roundJoin),
	    check().Stroke(3, round, roundJoin),
	    check().Stroke(3, butt, miter),
	    check().Stroke(3, square, bevel),
	    B().M(3, 10).L(13, 10).L(13, 5).L(21, 12).L(13, 19).L(13, 14).L(3, 14).Z().Fill().Stroke(1),
	    B().Star(12, 12, 10, 5, 2).Fill(),
	    B().Star(12, 12, 10, 5, 2).Fill(FillRule::EvenOdd).Stroke(1),
	    B().Star(12, 12, 11, 64, 27).Fill(),
	    B().Star(12, 12, 11, 64, 27).Fill(FillRule::EvenOdd),
	    wave().Stroke(2, round, roundJoin),
	    sCurve().Stroke(2.5, butt, miter),
	    sCurve().Stroke(2.5, square, bevel),
	    B().M(12, 12).L(12, 12).Stroke(6, round),
	    triangle().Stroke(2, butt, miter),
	    triangle().Stroke(2, butt, bevel),
	    triangle().Stroke(2, butt, roundJoin),
	    heart().Fill(),
	    heart().Stroke(1.5, round, roundJoin),
	    B().M(12, 4).L(12, 20).M(4, 12).L(20, 12).Stroke(3),
	    B().M(5, 5).L(19, 19).M(19, 5).L(5, 19).Stroke(2.5, round),
	    B().Circle(12, 12, 4).Fill(),
	    zigzag().Stroke(1.5, butt, miter),
	    B().M(4, 6).L(18, 6).L(18, 16).L(8, 16).L(8, 10).L(14, 10).L(14, 12).Stroke(1.5, round, roundJoin),
	    B().M(12, 12).L(21, 12).C({21, 17}, {17, 21}, {12, 21}).Z().Fill().Stroke(1, butt, bevel),
	    B().Circle(12, 12, 10).Circle(12, 12, 5).Stroke(1, butt, roundJoin),
	    zigzag().Stroke(1, round, roundJoin),
	    zigzag().Stroke(2, round, roundJoin),
	    zigzag().Stroke(3, round, roundJoin),
	    zigzag().Stroke(4, round, roundJoin),
	    B().Circle(12, 12, 3).Fill().Stroke(1),
	    B().Circle(12, 12, 6).Fill().Stroke(1),
	    B().Circle(12, 12, 9).Fill().Stroke(1),
	    B().Circle(12, 12, 11).Fill().Stroke(1),
	    B().Rounded(6, 8, 18, 16, 3).Fill(),
	    wave().L(20, 20).L(2, 20).Z().Fill().Stroke(1, round, roundJoin),
	};
	std::vector<VectorPath> out;
	for (B &x : b) {
		out.push_back(x.path);
	}
	return out;
}

VectorOptions Options(int size) {
	VectorOptions o;
	o.width = o.height = LAYOUT;
	const double s = size / LAYOUT;
	// The same scale Cairo() sets with cairo_scale, with no offset, so both images line up pixel
	// for pixel.
	o.transform = {s, 0, 0, s, 0, 0};
	o.tolerance = 0.1; // cairo's default
	o.vertexBudget = 1048576;
	o.pixelBounds = VectorPixelBounds{0, 0, size, size};
	return o;
}

// The mesh's pixel rectangles (four vertices each, alpha = coverage) painted over the image.
bool Rasterise(const VectorMesh &mesh, int size, std::vector<uint8_t> &image) {
	// The image is reused from path to path, so the last one must be wiped first; it must hold
	// size * size bytes.
	std::fill(image.begin(), image.end(), 0);
	if (mesh.vertices.size() % 4 != 0) {
		return false;
	}
	for (size_t i = 0; i < mesh.vertices.size(); i += 4) {
		// Vertices 0 and 2 of each four are taken as the top left and bottom right corners. The
		// conversion to int drops any fraction, so this fill suits only rectangles lying on whole
		// pixels.
		const VectorPoint a = mesh.vertices[i].position, b = mesh.vertices[i + 2].position;
		const int x0 = std::max(0, int(a.x)), y0 = std::max(0, int(a.y));
		const int x1 = std::min(size, int(b.x)), y1 = std::min(size, int(b.y));
		const int alpha = int(mesh.vertices[i].colour.a * 255.0 + 0.5);
		for (int y = y0; y < y1; y++) {
			uint8_t *row = image.data() + size_t(y) * size_t(size);
			for (int x = x0; x < x1; x++) {
				// Source-over on a single alpha channel, rounded: coverage 128 over 128 gives 128
				// + (128 * 127 + 127) / 255 = 192. The sum cannot pass 255, so the cast loses
				// nothing.
				row[x] = uint8_t(alpha + (row[x] * (255 - alpha) + 127) / 255);
			}
		}
	}
	return true;
}

// cairo's A8 drawing of the same path: fill, then the stroke over it.
void Cairo(cairo_t *cr, cairo_surface_t *surface, const VectorPath &path, int size) {
	cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
	cairo_paint(cr);
	cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
	// The context is reused, and cairo_scale multiplies the current matrix; without the reset,
	// each path would be drawn larger than the one before.
	cairo_identity_matrix(cr);
	cairo_scale(cr, size / LAYOUT, size / LAYOUT);
	cairo_new_path(cr);
	// The end of the last segment, needed to convert quadratics. Close does not update it, so a
	// path must Move after a Close before its next Quadratic.
	VectorPoint current{};
	for (const PathCommand &c : path.commands) {
		const VectorPoint p0 = {c.points[0].x.dp, c.points[0].y.dp}, p1 = {c.points[1].x.dp, c.points[1].y.dp};
		const VectorPoint p2 = {c.points[2].x.dp, c.points[2].y.dp};
		switch (c.op) {
		case PathOp::Move: cairo_move_to(cr, p0.x, p0.y); current = p0; break;
		case PathOp::Line: cairo_line_to(cr, p0.x, p0.y); current = p0; break;
		case PathOp::Quadratic:
			// cairo has only cubic curves, so the quadratic is raised to an equal cubic whose
			// controls lie two thirds of the way from each end to the single control. From (2, 12)
			// by (5, 4) to (8, 12) they are (4, 6.67) and (6, 6.67).
			cairo_curve_to(cr, current.x + 2.0 / 3.0 * (p0.x - current.x), current.y + 2.0 / 3.0 * (p0.y - current.y),
			               p1.x + 2.0 / 3.0 * (p0.x - p1.x), p1.y + 2.0 / 3.0 * (p0.y - p1.y), p1.x, p1.y);
			current = p1;
			break;
		case PathOp::Cubic: cairo_curve_to(cr, p0.x, p0.y, p1.x, p1.y, p2.x, p2.y); current = p2; break;
		case PathOp::Close: cairo_close_path(cr); break;
		}
	}
	cairo_set_source_rgba(cr, 1, 1, 1, 1);
	cairo_set_fill_rule(cr, path.fillRule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
	if (path.fill.type != PaintType::None) {
		// Keeps the path for the stroke below; a plain cairo_fill would clear it.
		cairo_fill_preserve(cr);
	}
	if (path.stroke.paint.type != PaintType::None) {
		cairo_set_line_width(cr, path.stroke.widthDp);
		cairo_set_line_cap(cr, path.stroke.cap == StrokeCap::Round    ? CAIRO_LINE_CAP_ROUND
		                       : path.stroke.cap == StrokeCap::Square ? CAIRO_LINE_CAP_SQUARE
		                                                              : CAIRO_LINE_CAP_BUTT);
		cairo_set_line_join(cr, path.stroke.join == StrokeJoin::Round   ? CAIRO_LINE_JOIN_ROUND
		                        : path.stroke.join == StrokeJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
		                                                                : CAIRO_LINE_JOIN_MITER);
		cairo_set_miter_limit(cr, path.stroke.miterLimit);
		cairo_stroke(cr);
	}
	cairo_new_path(cr);
	// Pending drawing must reach the surface before Pixel reads its memory directly.
	cairo_surface_flush(surface);
}

// Owns the surface and its context. The surface is declared first because members are initialised
// in that order and the context is created from it.
struct CairoTarget {
	explicit CairoTarget(int size)
	    : surface(cairo_image_surface_create(CAIRO_FORMAT_A8, size, size)), cr(cairo_create(surface)) {}
	~CairoTarget() {
		cairo_destroy(cr);
		cairo_surface_destroy(surface);
	}
	uint8_t Pixel(int x, int y) const {
		// Rows are stepped by cairo's stride, which may be wider than the image; our own image has
		// no such padding.
		return cairo_image_surface_get_data(surface)[size_t(y) * size_t(cairo_image_surface_get_stride(surface)) + size_t(x)];
	}
	cairo_surface_t *surface;
	cairo_t *cr;
};

// Both answers for every path, pixel by pixel; empty when they agree, else where they do not.
std::string Disagreement(int size) {
	const VectorOptions options = Options(size);
	std::vector<uint8_t> ours(size_t(size) * size_t(size));
	CairoTarget cairo(size);
	VectorMesh mesh;
	std::string error;
	const std::vector<VectorPath> paths = Paths();
	for (size_t k = 0; k < paths.size(); k++) {
		if (!TessellatePath(paths[k], options, mesh, error) || !Rasterise(mesh, size, ours)) {
			return "path " + std::to_string(k) + ": " + error;
		}
		Cairo(cairo.cr, cairo.surface, paths[k], size);
		size_t off = 0;
		double sumOurs = 0, sumCairo = 0;
		std::string first;
		for (int y = 0; y < size; y++) {
			for (int x = 0; x < size; x++) {
				const int a = ours[size_t(y * size + x)], b = cairo.Pixel(x, y);
				sumOurs += a;
				sumCairo += b;
				// The limit works out at 34 levels: a difference of 34 passes, 35 counts as off.
				if (std::abs(a - b) > int(CAIRO_ERROR * 255 + 1)) {
					if (first.empty()) {
						first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(a) +
						        " against cairo's " + std::to_string(b);
					}
					off++;
				}
			}
		}
		// Relative difference in summed coverage, which catches a slight bias spread over many
		// pixels that the per-pixel limit lets through. The floor of 1 avoids dividing by zero
		// when cairo draws nothing.
		const double total = std::fabs(sumOurs - sumCairo) / std::max(sumCairo, 1.0);
		// Caps and joins on a flattened curve stand square to its last chord, not to its tangent:
		// on a wide stroke drawn large their far corners move by a fraction of a pixel, a few
		// pixels along the outline. Small sizes agree everywhere.
		const size_t allowed = size <= 48 ? 0 : size_t(size) * size_t(size) / 1000;
		if (off > allowed || total > 0.02) {
			return "path " + std::to_string(k) + ": " + std::to_string(off) + " pixels off, total " +
			       std::to_string(100 * total) + " %" + first;
		}
	}
	return "";
}

bool Agree(benchmark::State &state, int size) {
	// Static so that the text handed on as a bare pointer outlives this call; the next call
	// replaces it.
	static std::string message;
	message = Disagreement(size);
	return BenchRequire(state, message.empty(), message.c_str());
}

void BM_VectorPaths_Ours(benchmark::State &state) {
	const int size = int(state.range(0));
	if (!Agree(state, size)) {
		return;
	}
	const std::vector<VectorPath> paths = Paths();
	const VectorOptions options = Options(size);
	std::vector<uint8_t> image(size_t(size) * size_t(size));
	VectorMesh mesh;
	std::string error;
	for (auto _ : state) {
		for (const VectorPath &path : paths) {
			// The results can be ignored here because Agree has already run the same calls on
			// these paths at this size.
			TessellatePath(path, options, mesh, error);
			Rasterise(mesh, size, image);
			benchmark::DoNotOptimize(image.data());
		}
	}
}
BENCHMARK(BM_VectorPaths_Ours)->Arg(48)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_VectorPaths_Cairo(benchmark::State &state) {
	const int size = int(state.range(0));
	if (!Agree(state, size)) {
		return;
	}
	const std::vector<VectorPath> paths = Paths();
	// Created once outside the loop, like our image, so allocation is not timed. Clearing is timed
	// on both sides, since Cairo() and Rasterise each wipe their target per path.
	CairoTarget cairo(size);
	for (auto _ : state) {
		for (const VectorPath &path : paths) {
			Cairo(cairo.cr, cairo.surface, path, size);
			benchmark::DoNotOptimize(cairo_image_surface_get_data(cairo.surface));
		}
	}
}
BENCHMARK(BM_VectorPaths_Cairo)->Arg(48)->Arg(512)->Unit(benchmark::kMicrosecond);

} // namespace
