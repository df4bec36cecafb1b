/*
 * Stores an oriented box as a centre, half sizes and a frame of row axes, and grows, tests, fits,
 * sweeps and outlines it. Growth measures candidates in a frame's own coordinates (axis * v),
 * compares volumes, and takes the chosen centre back to world space with the same frame. Sweeps
 * wrap the path of each of the eight corners in a flat box and merge these through AddBox,
 * starting from the cleared state. Plane, box and segment tests compare centre distances with
 * projected half sizes. Outlines go from corners to a mask of visible faces to a table row.
 */
#include "lib/geometry/Box.h"

#include <cmath>

#include "lib/math/MatX.h"
#include "lib/math/Rotation.h"
#include "lib/math/VecX.h"

#include "lib/math/MathNames.h"

// Constant-initialised, so static initialisers elsewhere can read it whatever order they run in.
constinit const kaBox box_zero(kaVec3(0.0f, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f),
	kaMat3(kaVec3(1.0f, 0.0f, 0.0f), kaVec3(0.0f, 1.0f, 0.0f), kaVec3(0.0f, 0.0f, 1.0f)));

// Each row holds a count, then that many corner numbers in ToPoints order, then padding. One
// visible face gives 4 corners, two or three adjacent faces give 6. Mask 0 sees no face, and a
// mask with both bits of one axis, such as 3, names two opposite faces; these rows have count 0.
// Renumbering the corners in BoxToPoints means rewriting this table.
constinit const int boxPlaneBitsSilVerts[64][7] = {
	{ 0, 0, 0, 0, 0, 0, 0 }, // 000000 = 0
	{ 4, 7, 4, 0, 3, 0, 0 }, // 000001 = 1
	{ 4, 5, 6, 2, 1, 0, 0 }, // 000010 = 2
	{ 0, 0, 0, 0, 0, 0, 0 }, // 000011 = 3
	{ 4, 4, 5, 1, 0, 0, 0 }, // 000100 = 4
	{ 6, 3, 7, 4, 5, 1, 0 }, // 000101 = 5
	{ 6, 4, 5, 6, 2, 1, 0 }, // 000110 = 6
	{ 0, 0, 0, 0, 0, 0, 0 }, // 000111 = 7
	{ 4, 6, 7, 3, 2, 0, 0 }, // 001000 = 8
	{ 6, 6, 7, 4, 0, 3, 2 }, // 001001 = 9
	{ 6, 5, 6, 7, 3, 2, 1 }, // 001010 = 10
	{ 0, 0, 0, 0, 0, 0, 0 }, // 001011 = 11
	{ 0, 0, 0, 0, 0, 0, 0 }, // 001100 = 12
	{ 0, 0, 0, 0, 0, 0, 0 }, // 001101 = 13
	{ 0, 0, 0, 0, 0, 0, 0 }, // 001110 = 14
	{ 0, 0, 0, 0, 0, 0, 0 }, // 001111 = 15
	{ 4, 0, 1, 2, 3, 0, 0 }, // 010000 = 16
	{ 6, 0, 1, 2, 3, 7, 4 }, // 010001 = 17
	{ 6, 3, 2, 6, 5, 1, 0 }, // 010010 = 18
	{ 0, 0, 0, 0, 0, 0, 0 }, // 010011 = 19
	{ 6, 1, 2, 3, 0, 4, 5 }, // 010100 = 20
	{ 6, 1, 2, 3, 7, 4, 5 }, // 010101 = 21
	{ 6, 2, 3, 0, 4, 5, 6 }, // 010110 = 22
	{ 0, 0, 0, 0, 0, 0, 0 }, // 010111 = 23
	{ 6, 0, 1, 2, 6, 7, 3 }, // 011000 = 24
	{ 6, 0, 1, 2, 6, 7, 4 }, // 011001 = 25
	{ 6, 0, 1, 5, 6, 7, 3 }, // 011010 = 26
	{ 0, 0, 0, 0, 0, 0, 0 }, // 011011 = 27
	{ 0, 0, 0, 0, 0, 0, 0 }, // 011100 = 28
	{ 0, 0, 0, 0, 0, 0, 0 }, // 011101 = 29
	{ 0, 0, 0, 0, 0, 0, 0 }, // 011110 = 30
	{ 0, 0, 0, 0, 0, 0, 0 }, // 011111 = 31
	{ 4, 7, 6, 5, 4, 0, 0 }, // 100000 = 32
	{ 6, 7, 6, 5, 4, 0, 3 }, // 100001 = 33
	{ 6, 5, 4, 7, 6, 2, 1 }, // 100010 = 34
	{ 0, 0, 0, 0, 0, 0, 0 }, // 100011 = 35
	{ 6, 4, 7, 6, 5, 1, 0 }, // 100100 = 36
	{ 6, 3, 7, 6, 5, 1, 0 }, // 100101 = 37
	{ 6, 4, 7, 6, 2, 1, 0 }, // 100110 = 38
	{ 0, 0, 0, 0, 0, 0, 0 }, // 100111 = 39
	{ 6, 6, 5, 4, 7, 3, 2 }, // 101000 = 40
	{ 6, 6, 5, 4, 0, 3, 2 }, // 101001 = 41
	{ 6, 5, 4, 7, 3, 2, 1 }, // 101010 = 42
	{ 0, 0, 0, 0, 0, 0, 0 }, // 101011 = 43
	{ 0, 0, 0, 0, 0, 0, 0 }, // 101100 = 44
	{ 0, 0, 0, 0, 0, 0, 0 }, // 101101 = 45
	{ 0, 0, 0, 0, 0, 0, 0 }, // 101110 = 46
	{ 0, 0, 0, 0, 0, 0, 0 }, // 101111 = 47
	{ 0, 0, 0, 0, 0, 0, 0 }, // 110000 = 48
	{ 0, 0, 0, 0, 0, 0, 0 }, // 110001 = 49
	{ 0, 0, 0, 0, 0, 0, 0 }, // 110010 = 50
	{ 0, 0, 0, 0, 0, 0, 0 }, // 110011 = 51
	{ 0, 0, 0, 0, 0, 0, 0 }, // 110100 = 52
	{ 0, 0, 0, 0, 0, 0, 0 }, // 110101 = 53
	{ 0, 0, 0, 0, 0, 0, 0 }, // 110110 = 54
	{ 0, 0, 0, 0, 0, 0, 0 }, // 110111 = 55
	{ 0, 0, 0, 0, 0, 0, 0 }, // 111000 = 56
	{ 0, 0, 0, 0, 0, 0, 0 }, // 111001 = 57
	{ 0, 0, 0, 0, 0, 0, 0 }, // 111010 = 58
	{ 0, 0, 0, 0, 0, 0, 0 }, // 111011 = 59
	{ 0, 0, 0, 0, 0, 0, 0 }, // 111100 = 60
	{ 0, 0, 0, 0, 0, 0, 0 }, // 111101 = 61
	{ 0, 0, 0, 0, 0, 0, 0 }, // 111110 = 62
	{ 0, 0, 0, 0, 0, 0, 0 }, // 111111 = 63
};

namespace {

// Lengths below this are treated as no movement or no turn.
const float BOX_EPSILON = 0.001f;

// The index of the axis most nearly perpendicular to dir. Compared by magnitude: the signed
// smallest picks an axis pointing against dir, and one exactly opposite leaves no perpendicular
// part to build a frame from.
int MostPerpendicularAxis(const kaMat3 &axis, const kaVec3 &dir) {
	const float d0 = std::fabs(dir * axis[0]);
	const float d1 = std::fabs(dir * axis[1]);
	const float d2 = std::fabs(dir * axis[2]);
	// Ties go to the higher index: dir (1, 0, 0) against identity axes gives 1, 0, 0 and returns
	// 2.
	if (d0 < d1) {
		return d0 < d2 ? 0 : 2;
	}
	return d1 < d2 ? 1 : 2;
}

// A frame whose first axis is dir (unit) and whose second leans on the base axis most
// perpendicular to it.
kaMat3 FrameAlong(const kaVec3 &dir, const kaMat3 &base) {
	kaMat3 frame;
	frame[0] = dir;
	const kaVec3 &b = base[MostPerpendicularAxis(base, dir)];
	// Removes the part of b along dir. The smallest of three cosines against an orthonormal base
	// is at most 1/sqrt(3), so about 0.816 of b's length or more is left for Normalize.
	frame[1] = b - dir * (b * dir);
	frame[1].Normalize();
	frame[2].Cross(frame[0], frame[1]);
	return frame;
}

// The box as one interval per own axis. The corners are coordinates along the rows of axis, not
// world positions, so they compare only with values projected on the same axis.
kaBounds OwnAxisBounds(const kaVec3 &center, const kaVec3 &extents, const kaMat3 &axis) {
	const kaVec3 c(center * axis[0], center * axis[1], center * axis[2]);
	return kaBounds(c - extents, c + extents);
}

} // namespace

kaBox::kaBox(const kaVec3 &point) : center(point), extents(0.0f, 0.0f, 0.0f), axis(mat3_identity) {}

// Cleared bounds give a cleared box: their centre is 0 and their maximum corner -1e30, so the
// extents come out negative.
kaBox::kaBox(const kaBounds &bounds)
	: center(bounds.GetCenter()), extents(bounds[1] - bounds.GetCenter()), axis(mat3_identity) {}

void kaBox::Clear() {
	center.Zero();
	// Callers that project a box must test IsCleared first: AxisProjection takes absolute values,
	// which would turn these negative extents into a huge positive radius.
	extents.Set(-kaMath::INFINITY, -kaMath::INFINITY, -kaMath::INFINITY);
	axis = mat3_identity;
}

void kaBox::Zero() {
	center.Zero();
	extents.Zero();
	axis = mat3_identity;
}

void kaBox::AxisProjection(const kaMat3 &ax, kaBounds &bounds) const {
	for (int i = 0; i < 3; i++) {
		const float d = center * ax[i];
		// Each term is one extent's reach along ax[i]; the absolute values select the corner
		// furthest out. Extents (3, 1, 0) turned 45 degrees within their plane reach 3 * 0.707 + 1
		// * 0.707 = 2.83 along the unturned axis.
		const float r = std::fabs(extents[0] * (axis[0] * ax[i])) + std::fabs(extents[1] * (axis[1] * ax[i]))
			+ std::fabs(extents[2] * (axis[2] * ax[i]));
		bounds[0][i] = d - r;
		bounds[1][i] = d + r;
	}
}

bool kaBox::AddPoint(const kaVec3 &v) {
	if (IsCleared()) {
		center = v;
		extents.Zero();
		axis = mat3_identity;
		return true;
	}

	kaBounds bounds1 = OwnAxisBounds(center, extents, axis);
	// Measured in the box's own frame this is an exact containment test: a point inside or on a
	// face moves no corner, and the box is left as it was.
	if (!bounds1.AddPoint(axis * v)) {
		return false;
	}

	kaVec3 dir = v - center;
	dir.Normalize();
	// The second candidate points its first axis from the old centre at the new point, which suits
	// boxes that grow in one direction.
	const kaMat3 axis2 = FrameAlong(dir, axis);
	kaBounds bounds2;
	AxisProjection(axis2, bounds2);
	bounds2.AddPoint(axis2 * v);

	// Equal volumes go to the turned frame. For a point box at the origin and v = (2, 2, 2), the
	// own-axis bounds are 2 x 2 x 2 with volume 8, while the turned ones are about 3.46 long with
	// next to no thickness, so the box becomes a segment.
	if (bounds1.GetVolume() < bounds2.GetVolume()) {
		center = bounds1.GetCenter();
		extents = bounds1[1] - center;
		// The centre was measured along this frame, so it must return to world space through the
		// same one; the other branch uses axis2 for that reason.
		center *= axis;
	} else {
		center = bounds2.GetCenter();
		extents = bounds2[1] - center;
		center *= axis2;
		axis = axis2;
	}
	return true;
}

bool kaBox::AddBox(const kaBox &a) {
	if (a.IsCleared()) {
		return false;
	}
	if (IsCleared()) {
		*this = a;
		return true;
	}

	kaMat3 ax[4];
	kaBounds bounds[4];

	ax[0] = axis;
	bounds[0] = OwnAxisBounds(center, extents, axis);
	kaBounds projected;
	a.AxisProjection(ax[0], projected);
	// No corner moved, so a already lies inside this box.
	if (!bounds[0].AddBounds(projected)) {
		return false;
	}

	ax[1] = a.axis;
	bounds[1] = OwnAxisBounds(a.center, a.extents, a.axis);
	AxisProjection(ax[1], projected);
	// The reverse case: this box lies inside a, so a is taken over with its own axes.
	if (!bounds[1].AddBounds(projected)) {
		*this = a;
		return true;
	}

	// Frames along the line between the centres. With coinciding centres there is no such line,
	// and the zero rows would give a zero volume that wins without containing anything.
	kaVec3 dir = a.center - center;
	const int numCandidates = dir.Normalize() > 0.0f ? 4 : 2;
	for (int i = 2; i < numCandidates; i++) {
		// Both frames share the first axis but differ in the roll about it: ax[2] leans on this
		// box's axes, ax[3] on those of a.
		ax[i] = FrameAlong(dir, ax[i - 2]);
		AxisProjection(ax[i], bounds[i]);
		a.AxisProjection(ax[i], projected);
		bounds[i].AddBounds(projected);
	}

	int best = 0;
	float bestVolume = kaMath::INFINITY;
	for (int i = 0; i < numCandidates; i++) {
		const float v = bounds[i].GetVolume();
		// The strict comparison keeps the lowest index on a tie. When every candidate is flat and
		// measures 0, this box's own axes stay; AddPoint settles ties the other way.
		if (v < bestVolume) {
			bestVolume = v;
			best = i;
		}
	}

	center = bounds[best].GetCenter();
	extents = bounds[best][1] - center;
	center *= ax[best];
	axis = ax[best];
	return true;
}

float kaBox::PlaneDistance(const kaPlane &plane) const {
	const float d1 = plane.Distance(center);
	const kaVec3 n = plane.Normal();
	// d2 is the box's half width along the plane normal. With d2 = 3, a centre 10 in front gives
	// 7, one 10 behind gives -7, and one 2 in front gives 0 because the plane cuts the box.
	const float d2 = std::fabs(extents[0] * (n * axis[0])) + std::fabs(extents[1] * (n * axis[1]))
		+ std::fabs(extents[2] * (n * axis[2]));
	if (d1 - d2 > 0.0f) {
		return d1 - d2;
	}
	if (d1 + d2 < 0.0f) {
		return d1 + d2;
	}
	return 0.0f;
}

int kaBox::PlaneSide(const kaPlane &plane, const float epsilon) const {
	const float d1 = plane.Distance(center);
	const kaVec3 n = plane.Normal();
	const float d2 = std::fabs(extents[0] * (n * axis[0])) + std::fabs(extents[1] * (n * axis[1]))
		+ std::fabs(extents[2] * (n * axis[2]));
	// A gap of exactly epsilon still counts as CROSS, on both sides.
	if (d1 - d2 > epsilon) {
		return PLANESIDE_FRONT;
	}
	if (d1 + d2 < -epsilon) {
		return PLANESIDE_BACK;
	}
	return PLANESIDE_CROSS;
}

bool kaBox::IntersectsBox(const kaBox &a) const {
	// Separating-axis test: two boxes are apart exactly when their projections are disjoint along
	// one of 15 directions, namely the three axes of each and the nine cross products between
	// them. The first loop also fills c, ac and ad, which the later loops read, so it has to run
	// first.
	const kaVec3 dir = a.center - center;
	float c[3][3];    // axis[i] . a.axis[j]
	float ac[3][3];   // |c|
	float ad[3];      // axis[i] . dir

	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			c[i][j] = axis[i] * a.axis[j];
			ac[i][j] = std::fabs(c[i][j]);
		}
		ad[i] = axis[i] * dir;
		const float e1 = a.extents[0] * ac[i][0] + a.extents[1] * ac[i][1] + a.extents[2] * ac[i][2];
		if (std::fabs(ad[i]) > extents[i] + e1) {
			return false;
		}
	}

	for (int j = 0; j < 3; j++) {
		const float e0 = extents[0] * ac[0][j] + extents[1] * ac[1][j] + extents[2] * ac[2][j];
		if (std::fabs(a.axis[j] * dir) > e0 + a.extents[j]) {
			return false;
		}
	}

	// axis[i] x a.axis[j]: with (i, i1, i2) and (j, j1, j2) cyclic, dir projects onto it as
	// ad[i2] * c[i1][j] - ad[i1] * c[i2][j].
	for (int i = 0; i < 3; i++) {
		const int i1 = (i + 1) % 3;
		const int i2 = (i + 2) % 3;
		for (int j = 0; j < 3; j++) {
			const int j1 = (j + 1) % 3;
			const int j2 = (j + 2) % 3;
			const float d = ad[i2] * c[i1][j] - ad[i1] * c[i2][j];
			const float e0 = extents[i1] * ac[i2][j] + extents[i2] * ac[i1][j];
			const float e1 = a.extents[j1] * ac[i][j2] + a.extents[j2] * ac[i][j1];
			// The cross product is not normalised, because its length scales both sides alike. For
			// exactly parallel axes it is the zero vector and the test reads 0 > 0, which
			// separates nothing.
			if (std::fabs(d) > e0 + e1) {
				return false;
			}
		}
	}
	return true;
}

bool kaBox::LineIntersection(const kaVec3 &start, const kaVec3 &end) const {
	// The segment becomes lineCenter +- lineDir, in effect a box with a single extent, so the same
	// separating-axis test applies.
	const kaVec3 lineDir = (end - start) * 0.5f;
	const kaVec3 lineCenter = start + lineDir;
	const kaVec3 dir = lineCenter - center;

	float ld[3];
	for (int i = 0; i < 3; i++) {
		ld[i] = std::fabs(lineDir * axis[i]);
		if (std::fabs(dir * axis[i]) > extents[i] + ld[i]) {
			return false;
		}
	}

	const kaVec3 cross = lineDir.Cross(dir);
	// The remaining directions are the segment crossed with each box axis. A segment of zero
	// length makes both sides 0 here, which leaves the loop above as a plain point-in-box test.
	if (std::fabs(cross * axis[0]) > extents[1] * ld[2] + extents[2] * ld[1]) {
		return false;
	}
	if (std::fabs(cross * axis[1]) > extents[0] * ld[2] + extents[2] * ld[0]) {
		return false;
	}
	if (std::fabs(cross * axis[2]) > extents[0] * ld[1] + extents[1] * ld[0]) {
		return false;
	}
	return true;
}

bool kaBox::RayIntersection(const kaVec3 &start, const kaVec3 &dir, float &t1, float &t2) const {
	const kaVec3 localStart = axis * (start - center);
	const kaVec3 localDir = axis * dir;

	t1 = -kaMath::INFINITY;
	t2 = kaMath::INFINITY;
	// Each axis gives two half-spaces. With localStart.x = -5, localDir.x = 1 and extents[0] = 2,
	// the first call asks for s >= 3 and the second for -s >= -7, leaving [3, 7]. A failing call
	// ends the chain, so t1 and t2 mean something only when the result is true.
	return BoxPlaneClip(localDir.x, -localStart.x - extents[0], t1, t2)
		&& BoxPlaneClip(-localDir.x, localStart.x - extents[0], t1, t2)
		&& BoxPlaneClip(localDir.y, -localStart.y - extents[1], t1, t2)
		&& BoxPlaneClip(-localDir.y, localStart.y - extents[1], t1, t2)
		&& BoxPlaneClip(localDir.z, -localStart.z - extents[2], t1, t2)
		&& BoxPlaneClip(-localDir.z, localStart.z - extents[2], t1, t2);
}

void kaBox::FromPoints(const kaVec3 *points, const int numPoints) {
	if (numPoints <= 0) {
		Clear();
		return;
	}

	kaVec3 mean = points[0];
	for (int i = 1; i < numPoints; i++) {
		mean += points[i];
	}
	const float invNumPoints = 1.0f / static_cast<float>(numPoints);
	mean *= invNumPoints;

	// Spread about the mean, so the distance of the points from the world origin does not
	// influence the axes.
	float sumXX = 0.0f, sumXY = 0.0f, sumXZ = 0.0f, sumYY = 0.0f, sumYZ = 0.0f, sumZZ = 0.0f;
	for (int i = 0; i < numPoints; i++) {
		const kaVec3 d = points[i] - mean;
		sumXX += d.x * d.x;
		sumXY += d.x * d.y;
		sumXZ += d.x * d.z;
		sumYY += d.y * d.y;
		sumYZ += d.y * d.z;
		sumZZ += d.z * d.z;
	}
	sumXX *= invNumPoints;
	sumXY *= invNumPoints;
	sumXZ *= invNumPoints;
	sumYY *= invNumPoints;
	sumYZ *= invNumPoints;
	sumZZ *= invNumPoints;

	alignas(16) float matData[12];
	alignas(16) float valueData[4];
	kaMatX eigenVectors(3, 3, matData);
	kaVecX eigenValues(3, valueData);
	eigenVectors[0][0] = sumXX;
	eigenVectors[0][1] = sumXY;
	eigenVectors[0][2] = sumXZ;
	eigenVectors[1][0] = sumXY;
	eigenVectors[1][1] = sumYY;
	eigenVectors[1][2] = sumYZ;
	eigenVectors[2][0] = sumXZ;
	eigenVectors[2][1] = sumYZ;
	eigenVectors[2][2] = sumZZ;
	eigenVectors.Eigen_SolveSymmetric(eigenValues);
	eigenVectors.Eigen_SortIncreasing(eigenValues);

	for (int i = 0; i < 3; i++) {
		axis[i].Set(eigenVectors[i][0], eigenVectors[i][1], eigenVectors[i][2]);
	}

	// The covariance only chooses directions; the size comes from projecting the points
	// themselves, and this pass is what makes the box contain them.
	kaBounds bounds;
	bounds.Clear();
	for (int i = 0; i < numPoints; i++) {
		bounds.AddPoint(axis * points[i]);
	}
	const kaVec3 c = bounds.GetCenter();
	extents = bounds[1] - c;
	center = c * axis;
}

void kaBox::FromPointTranslation(const kaVec3 &point, const kaVec3 &translation) {
	center = point + translation * 0.5f;
	extents.Zero();
	const float length = translation.Length();
	if (length <= BOX_EPSILON) {
		axis = mat3_identity;
		return;
	}
	extents[0] = length * 0.5f;
	axis[0] = translation / length;
	// Squared horizontal length of the direction. Translation (3, 4, 0) gives axis[0] = (0.6, 0.8,
	// 0) and axis[1] = (-0.8, 0.6, 0); a vertical one has q = 0 and needs the fixed axis instead
	// of a division by zero.
	const float q = axis[0].x * axis[0].x + axis[0].y * axis[0].y;
	if (q != 0.0f) {
		const float invQ = 1.0f / std::sqrt(q);
		axis[1].Set(-axis[0].y * invQ, axis[0].x * invQ, 0.0f);
	} else {
		axis[1].Set(1.0f, 0.0f, 0.0f);
	}
	axis[2].Cross(axis[1], axis[0]);
}

void kaBox::FromPointRotation(const kaVec3 &point, const kaRotation &rotation) {
	const kaBox pointBox(point);

	float angle = std::fabs(rotation.GetAngle());
	if (angle <= BOX_EPSILON) {
		*this = pointBox;
		return;
	}
	if (angle > 360.0f) {
		angle = 360.0f;
	}

	kaVec3 n = rotation.GetVec();
	const float vecLength = n.Length();
	if (vecLength == 0.0f || vecLength <= BOX_EPSILON) {
		*this = pointBox;
		return;
	}
	n /= vecLength;

	const kaVec3 &origin = rotation.GetOrigin();
	// The foot of the perpendicular from the point to the rotation axis, which is the centre of
	// the circle the point travels on.
	const kaVec3 circleCenter = origin + n * ((point - origin) * n);
	const kaVec3 r = point - circleCenter;
	const float radius = r.Length();
	if (radius <= BOX_EPSILON) {
		*this = pointBox;
		return;
	}

	axis[0] = n;
	axis[1] = r / radius;
	axis[2].Cross(axis[0], axis[1]);
	axis[2].Normalize();

	if (angle >= 359.999f) {
		center = circleCenter;
		extents.Set(0.0f, radius, radius);
		return;
	}

	// The arc's middle: turn by half the signed angle about the unit axis.
	const kaRotation half(origin, n, rotation.GetAngle() * 0.5f);
	kaVec3 middle = point;
	half.RotatePoint(middle);
	kaVec3 toMiddle = middle - circleCenter;
	// Drops what rounding left along n, so that axis[1] stays perpendicular to axis[0].
	toMiddle -= n * (toMiddle * n);
	const float middleLength = toMiddle.Length();
	if (middleLength > BOX_EPSILON) {
		axis[1] = toMiddle / middleLength;
		axis[2].Cross(axis[0], axis[1]);
		axis[2].Normalize();
	}

	// Along axis[1] the arc runs from its ends at k * radius to its middle at radius. For 90
	// degrees and radius 10, k = s = 0.707: the extents are (0, 1.46, 7.07) and the centre lies
	// 8.54 out. From 180 degrees on the arc passes its widest points, so the side extent is the
	// full radius; at 240 degrees k = -0.5 and axis[1] covers -5 to 10.
	const float halfRadians = angle * 0.5f * 0.017453292f;
	const float s = std::sin(halfRadians);
	const float k = std::cos(halfRadians);
	extents.Set(0.0f, (1.0f - k) * radius * 0.5f, angle >= 179.999f ? radius : s * radius);
	center = circleCenter + axis[1] * ((1.0f + k) * radius * 0.5f);
}

void kaBox::FromBoxTranslation(const kaBox &box, const kaVec3 &translation) {
	if (box.IsCleared()) {
		Clear();
		return;
	}
	// About BOX_EPSILON squared, in line with the length below which FromPointTranslation gives
	// only a point.
	if (translation.LengthSqr() <= 1.0000001e-6f) {
		*this = box;
		return;
	}
	// The corners first: box may be this box.
	kaVec3 corners[8];
	box.ToPoints(corners);
	Clear();
	// Every point of the box is a weighted mean of the corners and remains so as they move, so a
	// box holding all eight corner paths holds the whole sweep. The first AddBox meets the cleared
	// state and copies its argument.
	for (int i = 0; i < 8; i++) {
		kaBox moved;
		moved.FromPointTranslation(corners[i], translation);
		AddBox(moved);
	}
}

void kaBox::FromBoxRotation(const kaBox &box, const kaRotation &rotation) {
	if (box.IsCleared()) {
		Clear();
		return;
	}
	// Written as a negated "greater than", so a NaN angle or vector also ends in the plain copy.
	if (!(std::fabs(rotation.GetAngle()) > BOX_EPSILON && rotation.GetVec().LengthSqr() > 1.0000001e-6f)) {
		*this = box;
		return;
	}
	kaVec3 corners[8];
	// The corners must be read before Clear, since box may be this box.
	box.ToPoints(corners);
	Clear();
	for (int i = 0; i < 8; i++) {
		kaBox turned;
		turned.FromPointRotation(corners[i], rotation);
		AddBox(turned);
	}
}

void BoxToPoints(const kaVec3 &center, const kaVec3 &extents, const kaMat3 &axis, kaVec3 points[8]) {
	const kaVec3 ax0 = extents[0] * axis[0];
	const kaVec3 ax1 = extents[1] * axis[1];
	const kaVec3 ax2 = extents[2] * axis[2];
	const kaVec3 low = center - ax2;
	const kaVec3 high = center + ax2;
	points[0] = low - ax0 - ax1;
	points[1] = low + ax0 - ax1;
	points[2] = low + ax0 + ax1;
	points[3] = low - ax0 + ax1;
	points[4] = high - ax0 - ax1;
	points[5] = high + ax0 - ax1;
	points[6] = high + ax0 + ax1;
	points[7] = high - ax0 + ax1;
}

void kaBox::ToPoints(kaVec3 points[8]) const {
	BoxToPoints(center, extents, axis, points);
}

namespace {

// Returns the count and leaves entries of silVerts beyond it untouched.
int CopySilhouette(const int planeBits, const kaVec3 corners[8], kaVec3 silVerts[6]) {
	const int *row = boxPlaneBitsSilVerts[planeBits];
	const int count = row[0];
	for (int i = 0; i < count; i++) {
		silVerts[i] = corners[row[i + 1]];
	}
	return count;
}

} // namespace

int kaBox::GetProjectionSilhouetteVerts(const kaVec3 &projectionOrigin, kaVec3 silVerts[6]) const {
	kaVec3 corners[8];
	ToPoints(corners);

	// Corner 0 lies on every negative face and corner 6 on every positive one. Signs by the sign
	// bit, so an origin exactly on a face plane sees that face.
	const kaVec3 toLow = corners[0] - projectionOrigin;
	const kaVec3 toHigh = corners[6] - projectionOrigin;
	// For a box at the origin with extents 1 and identity axes, seen from (5, 0, 0), toLow is (-6,
	// -1, -1) and sets nothing, while toHigh is (-4, 1, 1) and sets bit 1. Mask 2 selects corners
	// 5, 6, 2, 1, the +axis[0] face.
	int planeBits = 0;
	for (int i = 0; i < 3; i++) {
		if (!std::signbit(toLow * axis[i])) {
			planeBits |= 1 << (2 * i);
		}
		if (std::signbit(toHigh * axis[i])) {
			planeBits |= 2 << (2 * i);
		}
	}
	return CopySilhouette(planeBits, corners, silVerts);
}

int kaBox::GetParallelProjectionSilhouetteVerts(const kaVec3 &projectionDir, kaVec3 silVerts[6]) const {
	kaVec3 corners[8];
	ToPoints(corners);

	int planeBits = 0;
	for (int i = 0; i < 3; i++) {
		const float f = projectionDir * axis[i];
		// A direction parallel to a face pair sees neither face, so zero must be sorted out before
		// the sign is read. Looking along +axis[i] shows the -axis[i] face, hence bit 2i for
		// positive f. A zero direction gives mask 0 and no corners.
		if (f != 0.0f) {
			planeBits |= (std::signbit(f) ? 2 : 1) << (2 * i);
		}
	}
	return CopySilhouette(planeBits, corners, silVerts);
}
