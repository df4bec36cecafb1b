/*
 * Lays a regular lattice of light probes over the bounds of one world area and gives each probe a
 * usable position and a state. SetupGrid picks spacing, origin and counts, then hands over to
 * CalculateGridPointPositions, which reads them back from the members and searches around each
 * lattice point that lacks room. LightGridAlign is the one alignment rule: layout and
 * LightGrid_BakedForThisMap both use it, so a stored lattice can be checked by deriving it again.
 * The remaining functions turn world positions into probe indices, and atlas texels or normals
 * into directions.
 */
#include "renderer/grid/lightgrid/LightGrid.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/common/Common.h"
#include "lib/Lib.h"
#include "renderer/images/Image.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

// Values of 2^23 and more have no fraction in single precision; the rule keeps them as they are
// in double precision too.
double LightGridFloor(double v) {
	return std::fabs(v) >= 8388608.0 ? v : std::floor(v);
}

double LightGridCeil(double v) {
	return std::fabs(v) >= 8388608.0 ? v : std::ceil(v);
}

// The alignment rule in double precision: the layout loop may try spacings and bounds whose
// products overflow single precision on the way to an answer that fits. Counts saturate.
void LightGridAlign(double min, double max, double center, double step, double &origin, int64_t &count) {
	// Lattice points sit on whole multiples of the step inside the bounds: -100 to 200 with step
	// 64 gives -64 to 192, which is 5 points.
	double lo = LightGridCeil(min / step) * step;
	double hi = LightGridFloor(max / step) * step;
	// Bounds that contain no multiple still get one point, taken at or below the centre: 10 to 50
	// with step 64 gives the single point 0, which lies outside the bounds.
	if (lo > hi) {
		lo = hi = LightGridFloor(center / step) * step;
	}
	origin = lo;
	// The difference is a whole number of steps apart from rounding error, so it is rounded to
	// nearest; truncation could lose a point.
	const double n = std::nearbyint((hi - lo) / step) + 1.0;
	// Written as a negated test so that a NaN from overflowing bounds also ends as one point.
	if (!(n > 0.0)) {
		count = 1;
	} else if (n >= static_cast<double>(INT32_MAX)) {
		count = INT32_MAX;
	} else {
		count = static_cast<int64_t>(n);
	}
}

struct lightGridDirections_t {
	kaVec3 axes[6];  // +x, -x, +y, -y, +z, -z
	kaVec3 ring[26]; // (i, j, k) over -1, 0, 1 with i outermost, (0, 0, 0) left out; unit length
};

// Built once, on first use, and shared read-only afterwards. The ring order matters: among equally
// clear candidates at the same radius, the probe search keeps the first one.
const lightGridDirections_t &LightGridDirections() {
	static const lightGridDirections_t directions = [] {
		lightGridDirections_t d;
		d.axes[0] = kaVec3(1.0f, 0.0f, 0.0f);
		d.axes[1] = kaVec3(-1.0f, 0.0f, 0.0f);
		d.axes[2] = kaVec3(0.0f, 1.0f, 0.0f);
		d.axes[3] = kaVec3(0.0f, -1.0f, 0.0f);
		d.axes[4] = kaVec3(0.0f, 0.0f, 1.0f);
		d.axes[5] = kaVec3(0.0f, 0.0f, -1.0f);
		int n = 0;
		for (int i = -1; i <= 1; i++) {
			for (int j = -1; j <= 1; j++) {
				for (int k = -1; k <= 1; k++) {
					if (i == 0 && j == 0 && k == 0) {
						continue;
					}
					// Axial directions stay exactly axial, so candidates along an axis land on whole units.
					const double inv = 1.0 / std::sqrt(static_cast<double>(i * i + j * j + k * k));
					d.ring[n++] = kaVec3(static_cast<float>(i * inv), static_cast<float>(j * inv),
					                     static_cast<float>(k * inv));
				}
			}
		}
		return d;
	}();
	return directions;
}

// Squares are summed in double precision so that large or tiny components neither overflow nor
// vanish. A zero vector comes back unchanged instead of being divided by zero.
kaVec3 LightGridNormalized(const kaVec3 &v) {
	const double length = std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
	                                static_cast<double>(v.z) * v.z);
	if (length == 0.0) {
		return v;
	}
	return kaVec3(static_cast<float>(v.x / length), static_cast<float>(v.y / length),
	              static_cast<float>(v.z / length));
}

// The spacing as the layout line prints it, truncated; a damaged world's spacing may pass int's range.
int LightGridPrintedSpacing(float size) {
	// The limit is the largest float below 2^31. The negated comparison sends a NaN the same way
	// as a value that is too large.
	if (!(size < 2147483520.0f)) {
		return INT32_MAX;
	}
	return static_cast<int>(size);
}

kaVec3 LightGridColour(const kaVec4 &c) {
	return kaVec3(c.x, c.y, c.z);
}

} // namespace

// Puts back the state of an area without a lattice: zero counts make IsUsable false. The image
// pointers are only dropped here, nothing is released through them.
void LightGrid::Clear() {
	lightGridOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	lightGridSize = LIGHTGRID_DEFAULT_SIZE;
	lightGridBounds[0] = lightGridBounds[1] = lightGridBounds[2] = 0;
	lightGridPoints.Clear();
	totalPoints = validPoints = relocatedPoints = nearSolidPoints = 0;
	area = -1;
	irradianceImage = visibilityImage = probePositionImage = nullptr;
	for (lightGridPackedImageRef_s *ref : {&packedIrradiance, &packedVisibility, &packedProbePosition}) {
		// FreeData also makes a string that was never constructed (a zero-filled area) a valid empty one.
		ref->packPath.FreeData();
		ref->payloadOffset = ref->payloadSize = ref->width = ref->height = 0;
	}
	probeSize = 16;
	probeBorder = 2;
	visibilityMaxDistance = 4096.0f;
	relocationMaxDistance = 48.0f;
}

// Rebuilds the lattice but keeps the images and packed references, which are copied out first
// because Clear wipes them. Every early return leaves zero counts and no points, with only the
// area index and the requested spacing recorded.
void LightGrid::SetupGrid(const kaBounds &bounds, const kaRenderWorld *world, const kaVec3 &gridSize, int areaIndex,
                          int areaCount, int maxProbes, bool printInfo) {
	kaImage *const images[3] = {irradianceImage, visibilityImage, probePositionImage};
	const lightGridPackedImageRef_s refs[3] = {packedIrradiance, packedVisibility, packedProbePosition};
	Clear();
	irradianceImage = images[0];
	visibilityImage = images[1];
	probePositionImage = images[2];
	packedIrradiance = refs[0];
	packedVisibility = refs[1];
	packedProbePosition = refs[2];
	area = areaIndex;
	lightGridSize = gridSize;

	if (bounds[0].x > bounds[1].x) {
		return;
	}
	// A damaged world's bounds or a bad spacing lay no lattice, like empty bounds.
	for (int k = 0; k < 3; k++) {
		if (!std::isfinite(bounds[0][k]) || !std::isfinite(bounds[1][k]) || !std::isfinite(gridSize[k])) {
			return;
		}
	}
	// Zero or a negative maxProbes means the built-in maximum, and a larger request is cut down to
	// it.
	const int64_t limit = maxProbes > 0 ? std::min(maxProbes, LIGHTGRID_MAX_PROBES) : LIGHTGRID_MAX_PROBES;
	const kaVec3 center = bounds.GetCenter();
	double size[3] = {gridSize.x, gridSize.y, gridSize.z};
	double origin[3] = {0.0, 0.0, 0.0};
	int64_t count[3] = {0, 0, 0};
	int64_t total = 0;
	// Coarsens one axis at a time, x then y then z, until the lattice fits. Each pass aligns all
	// three axes again from the original bounds, so the origin always belongs to the current
	// spacing.
	for (int step = 0;; step++) {
		for (int k = 0; k < 3; k++) {
			// A zero or negative spacing would break the division in the alignment, so that axis
			// falls back to its default.
			if (!(size[k] > 0.0)) {
				size[k] = LIGHTGRID_DEFAULT_SIZE[k];
			}
			LightGridAlign(bounds[0][k], bounds[1][k], center[k], size[k], origin[k], count[k]);
		}
		// One axis past the limit cannot fit; below it the products stay far inside 64 bits.
		if (count[0] <= limit && count[1] <= limit && count[2] <= limit) {
			total = count[0] * count[1] * count[2];
			// The atlas places x times z probes across and y probes down. With 16-texel probes,
			// counts of 10, 6 and 4 need 640 by 96 texels.
			const int64_t across = std::max<int64_t>(count[0] * count[2], 1) * probeSize;
			const int64_t down = std::max<int64_t>(count[1], 1) * probeSize;
			if (across <= LIGHTGRID_MAX_ATLAS_SIDE && down <= LIGHTGRID_MAX_ATLAS_SIDE && total <= limit) {
				break;
			}
		}
		const int axis = step % 3;
		// Small fixed steps keep the spacing near the request; doubling afterwards brings even
		// enormous bounds down to a fitting count in few passes.
		if (step < LIGHTGRID_LINEAR_GROWTH_STEPS) {
			size[axis] += LIGHTGRID_SPACING_STEP;
		} else {
			size[axis] *= 2.0;
		}
	}
	kaVec3 finalSize, finalOrigin;
	for (int k = 0; k < 3; k++) {
		finalSize[k] = static_cast<float>(size[k]);
		finalOrigin[k] = static_cast<float>(origin[k]);
		if (!std::isfinite(finalSize[k]) || !std::isfinite(finalOrigin[k])) {
			return; // bounds near the largest float: the spacing that fits has no single-precision form
		}
	}
	lightGridSize = finalSize;
	lightGridOrigin = finalOrigin;
	for (int k = 0; k < 3; k++) {
		lightGridBounds[k] = static_cast<int32_t>(count[k]);
	}
	totalPoints = static_cast<int32_t>(total);
	lightGridPoints.Resize(totalPoints);
	lightGridPoints.SetNum(totalPoints);
	// Must come last: it reads the counts, spacing and origin stored above.
	CalculateGridPointPositions(world, areaCount, printInfo);
}

// Can run again on an existing lattice, since it resets the counters and resizes the list to match
// the counts. Without a world every point ends up invalid.
void LightGrid::CalculateGridPointPositions(const kaRenderWorld *world, int areaCount, bool printInfo) {
	validPoints = relocatedPoints = nearSolidPoints = 0;
	const int countX = lightGridBounds[0], countY = lightGridBounds[1], countZ = lightGridBounds[2];
	int64_t total = 0;
	if (countX > 0 && countY > 0 && countZ > 0) {
		total = static_cast<int64_t>(countX) * countY * countZ;
	}
	if (total > LIGHTGRID_MAX_PROBES) {
		total = 0; // no lattice this layout could have made
	}
	if (lightGridPoints.Num() != total) {
		lightGridPoints.Resize(static_cast<int>(total));
		lightGridPoints.SetNum(static_cast<int>(total));
	}
	const lightGridDirections_t &directions = LightGridDirections();
	int invalid = 0;
	for (int z = 0; z < countZ && total > 0; z++) {
		for (int y = 0; y < countY; y++) {
			for (int x = 0; x < countX; x++) {
				const int coord[3] = {x, y, z};
				lightGridPoint_t &point = lightGridPoints[GridCoordToProbeIndex(coord)];
				const kaVec3 p = lightGridOrigin + kaVec3(static_cast<float>(x) * lightGridSize.x,
				                                          static_cast<float>(y) * lightGridSize.y,
				                                          static_cast<float>(z) * lightGridSize.z);
				point = lightGridPoint_t();
				point.position = p;

				kaVec3 best = p;
				float bestClearance = -1.0f;
				float bestDistance2 = 1e30f;
				bool found = false;
				// The lattice point itself is a candidate only when it lies in this area;
				// otherwise just the rings can supply a position.
				if (world != nullptr && world->PointInArea(p) == area) {
					float c0;
					kaVec3 push;
					LightGrid_EvaluateProbeCandidate(world, p, c0, push);
					if (c0 >= LIGHTGRID_FULL_CLEARANCE) {
						point.state = LGPS_VALID;
						continue;
					}
					bestClearance = c0;
					// Distance zero means that a candidate of merely equal clearance cannot
					// displace the lattice point.
					bestDistance2 = 0.0f;
					found = true;
					const float push2 = push.LengthSqr();
					if (push2 > LIGHTGRID_MIN_PUSH_SQUARED) {
						// Tries one step straight away from the nearby surfaces, slightly past the
						// computed push but capped at the furthest allowed move.
						const float length =
						    std::min(std::sqrt(push2) + LIGHTGRID_PUSH_OVERSHOOT, LIGHTGRID_MAX_RELOCATION);
						const kaVec3 q = p + LightGridNormalized(push) * length;
						// The offset's own length: the rounding of q must not decide between candidates.
						const float d2 = length * length;
						float cq;
						kaVec3 unused;
						// The order matters: cq is written by the evaluation, so it may be
						// compared only after that call.
						if (d2 <= LIGHTGRID_MAX_RELOCATION_SQUARED && world->PointInArea(q) == area &&
						    LightGrid_EvaluateProbeCandidate(world, q, cq, unused) &&
						    cq > c0 + LIGHTGRID_CLEARANCE_TIE) {
							best = q;
							bestClearance = cq;
							bestDistance2 = d2;
						}
					}
				}
				if (world != nullptr) {
					for (const float r : LIGHTGRID_RING_RADII) {
						const float d2 = r * r;
						if (d2 > LIGHTGRID_MAX_RELOCATION_SQUARED) {
							continue;
						}
						for (const kaVec3 &dir : directions.ring) {
							const kaVec3 q = p + dir * r;
							if (world->PointInArea(q) != area) {
								continue;
							}
							float cq;
							kaVec3 unused;
							if (!LightGrid_EvaluateProbeCandidate(world, q, cq, unused)) {
								continue;
							}
							// A candidate wins when it is the first found, when it is clearer by
							// more than the tolerance, or when clearance is about equal and it is
							// closer to the lattice point.
							if ((std::fabs(cq - bestClearance) <= LIGHTGRID_CLEARANCE_TIE && d2 < bestDistance2) ||
							    !found || cq > bestClearance + LIGHTGRID_CLEARANCE_TIE) {
								best = q;
								bestClearance = cq;
								bestDistance2 = d2;
							}
							found = true;
						}
						// Tested after a whole ring, so all 26 directions at a radius compete
						// before larger radii are dropped.
						if (found && bestClearance >= LIGHTGRID_FULL_CLEARANCE) {
							break;
						}
					}
				}
				// The point keeps its lattice position and its slot, so probe indices stay
				// regular.
				if (!found) {
					point.state = LGPS_INVALID;
					invalid++;
					continue;
				}
				point.position = best;
				const bool moved = (best - p).LengthSqr() > LIGHTGRID_MOVED_SQUARED;
				const bool nearSolid = bestClearance < LIGHTGRID_FULL_CLEARANCE;
				point.state = moved && nearSolid ? LGPS_RELOCATED_NEAR
				              : moved            ? LGPS_RELOCATED
				              : nearSolid        ? LGPS_NEAR_SOLID
				                                 : LGPS_VALID;
				// A probe that moved and is still near a surface counts in both totals, so the two
				// may overlap.
				relocatedPoints += moved ? 1 : 0;
				nearSolidPoints += nearSolid ? 1 : 0;
			}
		}
	}
	// Relocated and near-solid probes count as valid: 60 points with 5 invalid give 55.
	validPoints = lightGridPoints.Num() - invalid;
	if (printInfo) {
		common->Printf("lightgrid area %i of %i: %i x %i x %i points, %i valid (%i relocated, %i near solid), grid "
		               "size (%i %i %i)\n",
		               area, areaCount, countX, countY, countZ, validPoints, relocatedPoints, nearSolidPoints,
		               LightGridPrintedSpacing(lightGridSize.x), LightGridPrintedSpacing(lightGridSize.y),
		               LightGridPrintedSpacing(lightGridSize.z));
	}
}

bool LightGrid::HasImage() const {
	return (irradianceImage != nullptr && !irradianceImage->defaulted) || packedIrradiance.IsValid();
}

bool LightGrid::IsUsable() const {
	return totalPoints > 0 && HasImage() && lightGridBounds[0] > 0 && lightGridBounds[1] > 0 && lightGridBounds[2] > 0;
}

// Finds the lower corner of the cell around a point, clamped to the lattice. With origin -64,
// spacing 64 and 5 points, 100 gives floor(2.56) = 2. The result can be the last index, so the
// next coordinate up may not exist.
void LightGrid::GetBaseGridCoord(const kaVec3 &point, int coord[3]) const {
	for (int k = 0; k < 3; k++) {
		coord[k] = 0;
		if (lightGridBounds[k] < 1 || !(lightGridSize[k] > 0.0f)) {
			continue;
		}
		const float v = std::floor((point[k] - lightGridOrigin[k]) / lightGridSize[k]);
		// Written so that a NaN lands on 0 and nothing out of int range is converted.
		if (!(v > 0.0f)) {
			coord[k] = 0;
		} else if (v >= static_cast<float>(lightGridBounds[k] - 1)) {
			coord[k] = lightGridBounds[k] - 1;
		} else {
			coord[k] = static_cast<int>(v);
		}
	}
}

// x runs fastest, then y, then z: in a 5 x 3 x 2 lattice (2, 1, 1) is 2 + 5 + 15 = 22. Coordinates
// are not range-checked.
int LightGrid::GridCoordToProbeIndex(const int coord[3]) const {
	return coord[0] + coord[1] * lightGridBounds[0] + coord[2] * lightGridBounds[0] * lightGridBounds[1];
}

kaVec3 LightGrid::GetGridCoordDebugColor(const int coord[3]) const {
	const kaVec4 *const colours[7] = {&colorBlue, &colorCyan, &colorGreen, &colorYellow,
	                                  &colorRed,  &colorWhite, &colorPurple};
	const int index = GridCoordToProbeIndex(coord) % 7;
	// The remainder keeps the sign of the index, so a negative one is shifted back into 0 to 6.
	return LightGridColour(*colours[index < 0 ? index + 7 : index]);
}

void LightGrid_AlignAxis(float min, float max, float center, float step, float &origin, int &count) {
	double o;
	int64_t n;
	LightGridAlign(min, max, center, step, o, n);
	origin = static_cast<float>(o);
	count = static_cast<int>(n);
}

// Traces along the six axes. Clearance is the shortest hit distance, and push sums a vector away
// from each hit, longer for nearer surfaces: walls 10 away on +x and 30 away on -x leave a net
// push of 20 towards -x. False only means there is no world; whether the point lies in the right
// area is for the caller to test.
bool LightGrid_EvaluateProbeCandidate(const kaRenderWorld *world, const kaVec3 &point, float &clearance,
                                      kaVec3 &push) {
	clearance = LIGHTGRID_PROBE_TRACE_LENGTH;
	push = kaVec3(0.0f, 0.0f, 0.0f);
	if (world == nullptr) {
		return false;
	}
	for (const kaVec3 &dir : LightGridDirections().axes) {
		modelTrace_s trace = {};
		if (!world->FastWorldTrace(trace, point, point + dir * LIGHTGRID_PROBE_TRACE_LENGTH)) {
			continue;
		}
		const float d = std::min(std::max((trace.point - point).Length(), 0.0f), LIGHTGRID_PROBE_TRACE_LENGTH);
		clearance = std::min(clearance, d);
		if (d < LIGHTGRID_PROBE_TRACE_LENGTH) {
			push -= dir * (LIGHTGRID_PROBE_TRACE_LENGTH - d);
		}
	}
	return true;
}

// Derives each lattice again from the area's current bounds and the stored spacing, which already
// includes any coarsening done by SetupGrid. Areas without a lattice are skipped, so a map with
// none passes.
bool LightGrid_BakedForThisMap(const portalArea_s *areas, int numAreas) {
	for (int a = 0; a < numAreas && areas != nullptr; a++) {
		const LightGrid &grid = areas[a].areaLightGrid;
		if (grid.lightGridBounds[0] <= 0) {
			continue;
		}
		const kaBounds &bounds = areas[a].areaBounds;
		if (bounds[0].x > bounds[1].x || bounds[0].y > bounds[1].y || bounds[0].z > bounds[1].z) {
			return false;
		}
		const kaVec3 center = bounds.GetCenter();
		for (int k = 0; k < 3; k++) {
			if (!(grid.lightGridSize[k] > 0.0f)) {
				return false;
			}
			double origin;
			int64_t count;
			LightGridAlign(bounds[0][k], bounds[1][k], center[k], grid.lightGridSize[k], origin, count);
			// Half a unit absorbs the rounding of the stored origin, and the negated test also
			// rejects a NaN.
			if (!(std::fabs(origin - grid.lightGridOrigin[k]) <= 0.5) || count != grid.lightGridBounds[k]) {
				return false;
			}
		}
	}
	return true;
}

kaVec3 LightGrid_DecodeOctahedralTexel(int column, int row, int probeSize, int border) {
	const float n = static_cast<float>(std::max(probeSize - border, 1));
	const float u = std::clamp((static_cast<float>(column) + 0.5f - 0.5f * static_cast<float>(border)) / n, 0.0f, 1.0f);
	const float v = std::clamp((static_cast<float>(row) + 0.5f - 0.5f * static_cast<float>(border)) / n, 0.0f, 1.0f);
	float x = 2.0f * u - 1.0f, y = 2.0f * v - 1.0f;
	const float z = 1.0f - std::fabs(x) - std::fabs(y);
	// Points outside the inner diamond belong to the lower half of the sphere and are folded over.
	// The corner (1, 1) becomes (0, 0, -1). Both old values are saved because each new one needs
	// the other.
	if (z < 0.0f) {
		const float ox = x, oy = y;
		x = (1.0f - std::fabs(oy)) * (ox >= 0.0f ? 1.0f : -1.0f);
		y = (1.0f - std::fabs(ox)) * (oy >= 0.0f ? 1.0f : -1.0f);
	}
	kaVec3 dir(x, y, z);
	dir.Normalize();
	return dir;
}

// Normal (1, 0, 0) gives tangent (0, 1, 0) and bitangent (0, 0, 1). The up axis switches for
// nearly vertical normals, where the cross product would shrink towards zero; the fixed fallbacks
// cover a zero normal.
void LightGrid_BuildBasis(const kaVec3 &normal, kaVec3 &tangent, kaVec3 &bitangent) {
	const kaVec3 up = std::fabs(normal.z) < 0.999f ? kaVec3(0.0f, 0.0f, 1.0f) : kaVec3(0.0f, 1.0f, 0.0f);
	tangent = up.Cross(normal);
	if (tangent.LengthSqr() < 0.000001f) {
		tangent = kaVec3(1.0f, 0.0f, 0.0f);
	} else {
		tangent.Normalize();
	}
	bitangent = normal.Cross(tangent);
	if (bitangent.LengthSqr() < 0.000001f) {
		bitangent = kaVec3(0.0f, 1.0f, 0.0f);
	} else {
		bitangent.Normalize();
	}
}

// Six entries in the order +x, -x, +y, -y, +z, -z, owned by the function. The first vector is the
// face direction and the other two span the face; in each entry the third crossed with the second
// gives the first, so all faces share one handedness.
const kaMat3 *LightGrid_GetCubeAxes() {
	static const kaMat3 axes[6] = {
	    kaMat3(kaVec3(1, 0, 0), kaVec3(0, 0, 1), kaVec3(0, 1, 0)),
	    kaMat3(kaVec3(-1, 0, 0), kaVec3(0, 0, -1), kaVec3(0, 1, 0)),
	    kaMat3(kaVec3(0, 1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, -1)),
	    kaMat3(kaVec3(0, -1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, 1)),
	    kaMat3(kaVec3(0, 0, 1), kaVec3(-1, 0, 0), kaVec3(0, 1, 0)),
	    kaMat3(kaVec3(0, 0, -1), kaVec3(1, 0, 0), kaVec3(0, 1, 0)),
	};
	return axes;
}
