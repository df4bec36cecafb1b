/*
 * Builds a tube by sampling a cross-section curve once and placing that ring at each sample of a
 * path curve. Both curves must be set before `Tessellate` is called. A frame is turned from one
 * path sample to the next by `GetFrame`, so rings depend on those before them and are built in
 * order. Neighbouring rings are then joined with two triangles per cell, wrapping round where a
 * curve is closed.
 */
#include "lib/geometry/Surface_SweptSpline.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/Lib.h"
#include "lib/math/Math.h"

namespace {

typedef kaCurve_Spline<kaVec4> kaSplineVec4;

// Time span sampled along a curve: the keys' range plus, for a closed curve, the way back.
float SampleSpan(const kaSplineVec4 &curve) {
	const int n = curve.GetNumValues();
	float span = 0.0f;
	if (n > 0) {
		// Keys at 0, 100, 200 and 300 with a close time of 100 give 400.
		span = curve.GetTime(n - 1) - curve.GetTime(0);
	}
	return span + curve.GetCloseTime();
}

// A closed curve's last sample is one step short of its first; an open curve ends on its end.
int SampleDivisor(const kaSplineVec4 &curve, const int subdivisions) {
	// Over a span of 400, four closed samples fall at 0, 100, 200 and 300; five open ones also
	// reach 400.
	return curve.GetBoundaryType() == kaSplineVec4::BOUNDARY_CLOSED ? subdivisions : subdivisions - 1;
}

kaVec3 Xyz(const kaVec4 &v) {
	return kaVec3(v.x, v.y, v.z);
}

} // namespace

kaSurface_SweptSpline::~kaSurface_SweptSpline() {
	delete spline;
	delete sweptSpline;
}

void kaSurface_SweptSpline::SetSpline(kaCurve_Spline<kaVec4> *newSpline) {
	// Handing back the curve already held must not delete it under the caller.
	if (newSpline == spline) {
		return;
	}
	delete spline;
	spline = newSpline;
}

void kaSurface_SweptSpline::SetSweptSpline(kaCurve_Spline<kaVec4> *newSweptSpline) {
	if (newSweptSpline == sweptSpline) {
		return;
	}
	delete sweptSpline;
	sweptSpline = newSweptSpline;
}

void kaSurface_SweptSpline::SetSweptCircle(const float radius) {
	kaCurve_NURBS<kaVec4> *nurbs = new kaCurve_NURBS<kaVec4>();
	nurbs->Clear();
	nurbs->AddValue(0.0f, kaVec4(radius, radius, 0.0f, 0.0f));
	nurbs->AddValue(100.0f, kaVec4(-radius, radius, 0.0f, 0.25f));
	nurbs->AddValue(200.0f, kaVec4(-radius, -radius, 0.0f, 0.5f));
	nurbs->AddValue(300.0f, kaVec4(radius, -radius, 0.0f, 0.75f));
	nurbs->SetBoundaryType(kaSplineVec4::BOUNDARY_CLOSED);
	nurbs->SetCloseTime(100.0f);
	delete sweptSpline;
	sweptSpline = nurbs;
}

// Turns the old frame by the smallest rotation that brings its row 2 onto `dir`, which keeps twist
// low. The matrix r is the one of a unit quaternion with scalar part c and vector part v * s.
void kaSurface_SweptSpline::GetFrame(const kaMat3 &previousFrame, const kaVec3 &dir, kaMat3 &newFrame) const {
	kaVec3 d = dir;
	d.Normalize();
	kaVec3 v = d.Cross(previousFrame[2]);
	v.Normalize();

	const float cosine = previousFrame[2] * d;
	float a;
	// Rounding can push the dot product of unit vectors just past 1 or -1, where `acos` has no
	// result. The quaternion needs half the angle: a right angle gives a = 0.785 and c = s =
	// 0.707.
	if (cosine <= -1.0f) {
		a = 0.5f * kaMath::PI;
	} else if (cosine >= 1.0f) {
		a = 0.0f;
	} else {
		a = 0.5f * std::acos(cosine);
	}
	const float c = std::cos(a);
	const float s = std::sqrt(std::fmax(0.0f, 1.0f - c * c));

	const float x = v.x * s;
	const float y = v.y * s;
	const float z = v.z * s;
	const kaMat3 r(
		1.0f - 2.0f * (y * y + z * z), 2.0f * x * y - 2.0f * c * z, 2.0f * x * z + 2.0f * c * y,
		2.0f * x * y + 2.0f * c * z, 1.0f - 2.0f * (x * x + z * z), 2.0f * y * z - 2.0f * c * x,
		2.0f * x * z - 2.0f * c * y, 2.0f * y * z + 2.0f * c * x, 1.0f - 2.0f * (x * x + y * y));

	newFrame = previousFrame * r;

	// Sets row 2 exactly and rebuilds the others at right angles to it, so errors do not build up
	// over many rings. `dir` is read again after `newFrame` was written, so it must not refer into
	// it.
	newFrame[2] = dir;
	newFrame[2].Normalize();
	newFrame[1] = newFrame[2].Cross(newFrame[0]);
	newFrame[1].Normalize();
	newFrame[0] = newFrame[1].Cross(newFrame[2]);
	newFrame[0].Normalize();
}

void kaSurface_SweptSpline::Tessellate(const int splineSubdivisions, const int sweptSplineSubdivisions) {
	if (spline == nullptr || sweptSpline == nullptr) {
		verts.Clear();
		indexes.Clear();
		edges.Clear();
		edgeIndexes.Clear();
		return;
	}

	const int m = splineSubdivisions;
	const int n = sweptSplineSubdivisions;
	// An open curve needs a sample at each end (its divisor is subdivisions - 1); a closed one is
	// defined from a single sample on, which joins itself.
	const int minM = SampleDivisor(*spline, 1) == 1 ? 1 : 2;
	const int minN = SampleDivisor(*sweptSpline, 1) == 1 ? 1 : 2;
	if (m < minM || n < minN) {
		kaLib::Printf("WARNING: kaSurface_SweptSpline::Tessellate: %d x %d subdivisions, need at least %d x %d\n", m, n,
			minM, minN);
		return;
	}
	// Computed in 64 bits because the product can exceed an int; once it fits, m * n fits as well.
	const int64_t numIndexes = static_cast<int64_t>(m) * n * 6;
	if (numIndexes > std::numeric_limits<int>::max()) {
		kaLib::Printf("WARNING: kaSurface_SweptSpline::Tessellate: %d x %d subdivisions are too many\n", m, n);
		return;
	}

	const int oldNumVerts = verts.Num();
	verts.SetNum(m * n);
	// Vertices new to the list start cleared; the ones already there keep their spare bytes.
	for (int i = oldNumVerts; i < m * n; i++) {
		verts[i].Clear();
	}

	// The cross-section, in the last row until that row's turn comes.
	const int scratch = (m - 1) * n;
	const float sectionSpan = SampleSpan(*sweptSpline);
	const int sectionDivisor = SampleDivisor(*sweptSpline, n);
	for (int j = 0; j < n; j++) {
		const float t = (static_cast<float>(j) * sectionSpan) / static_cast<float>(sectionDivisor);
		const kaVec4 p = sweptSpline->GetCurrentValue(t);
		const kaVec4 d = sweptSpline->GetCurrentFirstDerivative(t);
		kaDrawVert &v = verts[scratch + j];
		v.xyz = Xyz(p);
		v.st.x = p.w;
		v.tangents[0] = Xyz(d);
	}

	const float pathSpan = SampleSpan(*spline);
	const int pathDivisor = SampleDivisor(*spline, m);
	kaMat3 frame;
	frame.Identity();
	for (int i = 0; i < m; i++) {
		const float t = (static_cast<float>(i) * pathSpan) / static_cast<float>(pathDivisor);
		const kaVec4 q = spline->GetCurrentValue(t);
		const kaVec4 e = spline->GetCurrentFirstDerivative(t);
		GetFrame(frame, Xyz(e), frame);
		for (int j = 0; j < n; j++) {
			// Must be a copy: in the last ring b and v are the same vertex, and v is overwritten
			// while b is still read.
			const kaDrawVert b = verts[scratch + j];
			kaDrawVert &v = verts[i * n + j];
			v.xyz = Xyz(q) + b.xyz * frame;
			v.st.x = b.st.x;
			v.st.y = q.w;
			v.tangents[0] = b.tangents[0] * frame;
			v.tangents[1] = Xyz(e);
			v.normal = v.tangents[1].Cross(v.tangents[0]);
			v.normal.Normalize();
			v.color[0] = v.color[1] = v.color[2] = v.color[3] = 0;
		}
	}

	indexes.SetNum(0);
	// An open path of 4 rings has 3 strips, a closed one 4, the last of them joining ring 3 to
	// ring 0 through the modulo.
	indexes.Resize(pathDivisor * sectionDivisor * 6);
	for (int i = 0; i < pathDivisor; i++) {
		const int i0 = i * n;
		const int i1 = ((i + 1) % m) * n;
		for (int j = 0; j < sectionDivisor; j++) {
			const int j1 = (j + 1) % n;
			indexes.Append(i0 + j);
			indexes.Append(i0 + j1);
			indexes.Append(i1 + j1);
			indexes.Append(i1 + j1);
			indexes.Append(i1 + j);
			indexes.Append(i0 + j);
		}
	}

	GenerateEdgeIndexes();
}
