/*
 * Times cutting regular polygons with the winding classes and with a plain clip over vectors, all
 * against one shared plane. Each benchmark builds its polygon, checks one untimed cut, and returns
 * before the timed loop if that check fails. The plain clip also supplies the areas the winding
 * results are held to, so a change to it moves the reference for all the winding checks. It is
 * itself checked by whether its two parts add up to the whole polygon.
 */
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "lib/geometry/Winding.h"

// The map compiler's hot loop: clip or split a convex polygon by a plane through its middle.

namespace {

// The negative angle lists the points clockwise as seen from +z, on a circle of radius 100 at z =
// 3. With n = 4 they start (100, 0), (0, -100).
void RegularPolygon(kaWinding &w, int n) {
	w.Clear();
	for (int i = 0; i < n; i++) {
		const double a = -2.0 * M_PI * i / n;
		w.AppendPoint(kaVec3(static_cast<float>(100.0 * std::cos(a)), static_cast<float>(100.0 * std::sin(a)), 3.0f));
	}
}

// The normal has unit length (0.36 + 0.64 = 1), so distances and epsilons are in the polygon's own
// units. The plane passes one unit from the center, so the two parts differ slightly in area.
const kaPlane cutPlane(0.6f, 0.8f, 0.0f, -1.0f);

std::vector<kaVec3> Points(const kaWinding &w) {
	std::vector<kaVec3> points;
	for (int i = 0; i < w.GetNumPoints(); i++) {
		points.emplace_back(w[i].x, w[i].y, w[i].z);
	}
	return points;
}

// The area of a convex polygon, in double.
double Area(const std::vector<kaVec3> &p) {
	// Sums the cross products of a triangle fan around p[0]; their length is twice the area,
	// whichever way the points wind. Fewer than three points give 0.
	double x = 0.0, y = 0.0, z = 0.0;
	for (size_t i = 1; i + 1 < p.size(); i++) {
		const kaVec3 a = p[i] - p[0];
		const kaVec3 b = p[i + 1] - p[0];
		x += static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y;
		y += static_cast<double>(a.z) * b.x - static_cast<double>(a.x) * b.z;
		z += static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
	}
	return 0.5 * std::sqrt(x * x + y * y + z * z);
}

// The polygon's part in front of the plane and its part behind, by the plain clip below.
void Halves(const std::vector<kaVec3> &source, double &front, double &back);

// A piece is right when it lies on its side of the plane (within the clip's epsilon) and has the
// area the plain clip gives that side, up to what points within epsilon of the plane can move.
bool PieceHolds(const std::vector<kaVec3> &piece, const kaPlane &plane, const double expectedArea, const double sourceArea) {
	for (const kaVec3 &p : piece) {
		// Slightly looser than the 0.1 epsilon passed to the cuts, which leaves room for float
		// rounding. For a back part callers pass the negated plane, so one test serves both sides.
		if (plane.Distance(p) < -0.11f) {
			return false;
		}
	}
	return piece.size() >= 3 && std::fabs(Area(piece) - expectedArea) <= 1e-3 * sourceArea;
}

void BM_WindingClipInPlace(benchmark::State &state) {
	kaWinding source;
	RegularPolygon(source, static_cast<int>(state.range(0)));
	kaWinding w;
	{
		double front, back;
		Halves(Points(source), front, back);
		w = source;
		// The clip must stay left of the &&, since Points(w) reads the winding it has just
		// changed.
		if (!BenchRequire(state, w.ClipInPlace(cutPlane, 0.1f) && PieceHolds(Points(w), cutPlane, front, Area(Points(source))),
						  "the clipped winding is not the front part")) {
			return;
		}
	}
	for (auto _ : state) {
		// Clipping changes w, so each pass starts from a fresh copy, and that copy is part of the
		// measured time.
		w = source;
		benchmark::DoNotOptimize(w.ClipInPlace(cutPlane, 0.1f));
	}
}
BENCHMARK(BM_WindingClipInPlace)->RangeMultiplier(2)->Range(4, 64);

void BM_WindingSplit(benchmark::State &state) {
	kaWinding source;
	RegularPolygon(source, static_cast<int>(state.range(0)));
	{
		double frontArea, backArea;
		Halves(Points(source), frontArea, backArea);
		kaWinding *front = nullptr, *back = nullptr;
		source.Split(cutPlane, 0.1f, &front, &back);
		const double area = Area(Points(source));
		const bool ok = front != nullptr && back != nullptr && PieceHolds(Points(*front), cutPlane, frontArea, area) &&
						PieceHolds(Points(*back), -cutPlane, backArea, area);
		// The caller owns both windings. They are freed before the check so that the early return
		// does not leak them.
		delete front;
		delete back;
		if (!BenchRequire(state, ok, "the split windings are not the two parts")) {
			return;
		}
	}
	for (auto _ : state) {
		kaWinding *front, *back;
		benchmark::DoNotOptimize(source.Split(cutPlane, 0.1f, &front, &back));
		// Freeing the two pieces is timed along with the split.
		delete front;
		delete back;
	}
}
BENCHMARK(BM_WindingSplit)->RangeMultiplier(2)->Range(4, 64);

void BM_FixedWindingSplit(benchmark::State &state) {
	kaFixedWinding source;
	RegularPolygon(source, static_cast<int>(state.range(0)));
	{
		double frontArea, backArea;
		Halves(Points(source), frontArea, backArea);
		kaFixedWinding w(source), back;
		w.Split(&back, cutPlane, 0.1f);
		const double area = Area(Points(source));
		if (!BenchRequire(state, PieceHolds(Points(w), cutPlane, frontArea, area) && PieceHolds(Points(back), -cutPlane, backArea, area),
						  "the split fixed windings are not the two parts")) {
			return;
		}
	}
	for (auto _ : state) {
		// Split leaves the front part in w and writes the back part to the other winding, so w is
		// copied anew for each pass.
		kaFixedWinding w(source), back;
		benchmark::DoNotOptimize(w.Split(&back, cutPlane, 0.1f));
	}
}
BENCHMARK(BM_FixedWindingSplit)->RangeMultiplier(2)->Range(4, 64);

// Baseline: a plain Sutherland-Hodgman clip over std::vector.
void BaselineClip(const std::vector<kaVec3> &in, const kaPlane &plane, std::vector<kaVec3> &out) {
	// Clearing first means out must not be the same vector as in.
	out.clear();
	const size_t n = in.size();
	for (size_t i = 0; i < n; i++) {
		const kaVec3 &a = in[i];
		const kaVec3 &b = in[(i + 1) % n];
		const float da = plane.Distance(a), db = plane.Distance(b);
		// A point exactly on the plane is kept here, while the strict signs below add no crossing
		// for it, so it is not emitted twice.
		if (da >= 0.0f) {
			out.push_back(a);
		}
		if ((da > 0.0f && db < 0.0f) || (da < 0.0f && db > 0.0f)) {
			// With da = 3 and db = -1 the crossing lies 3 / 4 of the way from a to b. The signs
			// differ here, so the divisor is never zero.
			out.push_back(a + (b - a) * (da / (da - db)));
		}
	}
}

void Halves(const std::vector<kaVec3> &source, double &front, double &back) {
	std::vector<kaVec3> piece;
	BaselineClip(source, cutPlane, piece);
	front = Area(piece);
	BaselineClip(source, -cutPlane, piece);
	back = Area(piece);
}

// The plain clip's two parts make up the polygon, and each lies on its side.
bool BaselineHolds(const std::vector<kaVec3> &source) {
	std::vector<kaVec3> front, back;
	BaselineClip(source, cutPlane, front);
	BaselineClip(source, -cutPlane, back);
	const double area = Area(source);
	// Each part is given its own area as the expected one, so PieceHolds tests only the side and
	// the point count here; the sum that follows tests the areas.
	return PieceHolds(front, cutPlane, Area(front), area) && PieceHolds(back, -cutPlane, Area(back), area) &&
		   std::fabs(Area(front) + Area(back) - area) <= 1e-4 * area && Area(front) > 0.0 && Area(back) > 0.0;
}

void BM_BaselineVectorClip(benchmark::State &state) {
	kaWinding w;
	RegularPolygon(w, static_cast<int>(state.range(0)));
	std::vector<kaVec3> source;
	for (int i = 0; i < w.GetNumPoints(); i++) {
		source.emplace_back(w[i].x, w[i].y, w[i].z);
	}
	std::vector<kaVec3> in, out;
	if (!BenchRequire(state, BaselineHolds(source), "the plain clip's parts do not make up the polygon")) {
		return;
	}
	// The source is copied each pass, as in the in-place clip's loop. Both vectors keep their
	// capacity between passes.
	for (auto _ : state) {
		in = source;
		BaselineClip(in, cutPlane, out);
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_BaselineVectorClip)->RangeMultiplier(2)->Range(4, 64);

void BM_BaselineVectorSplit(benchmark::State &state) {
	kaWinding w;
	RegularPolygon(w, static_cast<int>(state.range(0)));
	std::vector<kaVec3> source;
	for (int i = 0; i < w.GetNumPoints(); i++) {
		source.emplace_back(w[i].x, w[i].y, w[i].z);
	}
	if (!BenchRequire(state, BaselineHolds(source), "the plain clip's parts do not make up the polygon")) {
		return;
	}
	for (auto _ : state) {
		// Made anew each pass, so their allocation and release are timed too.
		std::vector<kaVec3> front, back;
		BaselineClip(source, cutPlane, front);
		BaselineClip(source, -cutPlane, back);
		benchmark::DoNotOptimize(front.data());
		benchmark::DoNotOptimize(back.data());
	}
}
BENCHMARK(BM_BaselineVectorSplit)->RangeMultiplier(2)->Range(4, 64);

} // namespace
