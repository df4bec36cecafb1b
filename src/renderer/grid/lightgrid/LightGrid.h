#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/geometry/Bounds.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

/*
	An area's lattice of irradiance probes: laid over the area's bounds on multiples of the
	spacing, each probe moved out of solid where the world allows, and the three atlases (one
	octahedral tile per probe, x and z across, y down) that the bake fills and the back end reads.
*/

class kaImage;
class kaRenderWorld;
struct portalArea_s;

inline const kaVec3 LIGHTGRID_DEFAULT_SIZE(64.0f, 64.0f, 128.0f);

// Probe placement.
constexpr float LIGHTGRID_PROBE_TRACE_LENGTH = 18.0f;   // clearance radius
constexpr float LIGHTGRID_FULL_CLEARANCE = 17.82f;
constexpr float LIGHTGRID_MIN_PUSH_SQUARED = 0.01f;
constexpr float LIGHTGRID_PUSH_OVERSHOOT = 2.0f;
constexpr float LIGHTGRID_MAX_RELOCATION = 48.0f;
constexpr float LIGHTGRID_MAX_RELOCATION_SQUARED = 2304.01f;
constexpr float LIGHTGRID_RING_RADII[6] = {8.0f, 16.0f, 24.0f, 32.0f, 40.0f, 48.0f};
constexpr float LIGHTGRID_CLEARANCE_TIE = 0.01f;
constexpr float LIGHTGRID_MOVED_SQUARED = 1.0f;
// Lattice size.
constexpr int LIGHTGRID_MAX_ATLAS_SIDE = 2048;
constexpr int LIGHTGRID_MAX_PROBES = 16384;
constexpr float LIGHTGRID_SPACING_STEP = 16.0f;
// Growth steps of 16 after which the spacing doubles instead, so that the layout of absurd bounds
// still ends; no real map comes near it.
constexpr int LIGHTGRID_LINEAR_GROWTH_STEPS = 4096;

constexpr float LIGHTGRID_MEAN_DISTANCE_PRESET = 4096.0f;
constexpr float LIGHTGRID_MEAN_DISTANCE_SQUARED_PRESET = 16777216.0f;

// Probe states.
enum lightGridPointState_t : uint8_t {
	LGPS_INVALID = 0,        // no position in the area with a usable clearance
	LGPS_VALID = 1,          // at its lattice position with full clearance
	LGPS_RELOCATED = 2,      // moved, full clearance
	LGPS_NEAR_SOLID = 3,     // at its lattice position, clearance below full
	LGPS_RELOCATED_NEAR = 4, // moved, clearance still below full
};

struct lightGridPoint_t {
	kaVec3 position = kaVec3(0.0f, 0.0f, 0.0f); // where the probe samples, after relocation
	float meanDistance = LIGHTGRID_MEAN_DISTANCE_PRESET;
	float meanDistanceSquared = LIGHTGRID_MEAN_DISTANCE_SQUARED_PRESET;
	uint8_t state = LGPS_INVALID;
};

// Where one atlas lies in a pack file.
struct lightGridPackedImageRef_s {
	kaStr packPath;
	int32_t payloadOffset = 0;
	int32_t payloadSize = 0;
	int32_t width = 0;
	int32_t height = 0;

	bool IsValid() const {
		return !packPath.IsEmpty() && payloadOffset > 0 && payloadSize > 0 && width > 0 && height > 0;
	}
};

class LightGrid {
public:
	// Frees the points and puts every field back to its initial value.
	void Clear();
	// Lays the lattice over the bounds and places its probes; the images and the packed
	// references survive.
	void SetupGrid(const kaBounds &bounds, const kaRenderWorld *world, const kaVec3 &gridSize, int areaIndex,
	               int areaCount, int maxProbes, bool printInfo);
	// Places every lattice point; without a world every point is invalid.
	void CalculateGridPointPositions(const kaRenderWorld *world, int areaCount, bool printInfo);

	int GridPointCount() const { return totalPoints; }
	int CountValidGridPoints() const { return validPoints; }
	int CountRelocatedGridPoints() const { return relocatedPoints; }
	int CountNearSolidGridPoints() const { return nearSolidPoints; }
	bool HasPointData() const { return lightGridPoints.Num() > 0; }
	// Frees the points once written; the counters stay.
	void DiscardPointData() { lightGridPoints.Clear(); }

	bool HasImage() const;
	bool IsUsable() const;
	// The lattice cell at or below the point, clamped into the lattice.
	void GetBaseGridCoord(const kaVec3 &point, int coord[3]) const;
	int GridCoordToProbeIndex(const int coord[3]) const;
	kaVec3 GetGridCoordDebugColor(const int coord[3]) const;

	kaVec3 lightGridOrigin = kaVec3(0.0f, 0.0f, 0.0f); // world position of lattice point (0, 0, 0)
	kaVec3 lightGridSize = LIGHTGRID_DEFAULT_SIZE;    // spacing per axis
	int32_t lightGridBounds[3] = {0, 0, 0};           // lattice points per axis
	kaList<lightGridPoint_t> lightGridPoints;          // in probe-index order
	int32_t totalPoints = 0;
	int32_t validPoints = 0;
	int32_t relocatedPoints = 0;
	int32_t nearSolidPoints = 0;
	int32_t area = -1;
	// Not owned: the image manager owns images.
	kaImage *irradianceImage = nullptr;
	kaImage *visibilityImage = nullptr;
	kaImage *probePositionImage = nullptr;
	lightGridPackedImageRef_s packedIrradiance;
	lightGridPackedImageRef_s packedVisibility;
	lightGridPackedImageRef_s packedProbePosition;
	int32_t probeSize = 16;
	int32_t probeBorder = 2;
	float visibilityMaxDistance = 4096.0f;
	float relocationMaxDistance = 48.0f; // also the range of the "pos" atlas encoding
};

// Lattice points of one axis on multiples of step inside min..max; one point at the multiple at or
// below the centre when no multiple is inside.
void LightGrid_AlignAxis(float min, float max, float center, float step, float &origin, int &count);
// Clearance of a point: the shortest of six axial traces of the probe trace length, and the push
// that would move it away from what they hit. False only without a world.
bool LightGrid_EvaluateProbeCandidate(const kaRenderWorld *world, const kaVec3 &point, float &clearance,
                                      kaVec3 &push);
// Whether the lattices the areas hold (as read from a file) are the ones this map's areas lay out.
bool LightGrid_BakedForThisMap(const portalArea_s *areas, int numAreas);
// Unit direction of a texel of an octahedral tile.
kaVec3 LightGrid_DecodeOctahedralTexel(int column, int row, int probeSize, int border);
void LightGrid_BuildBasis(const kaVec3 &normal, kaVec3 &tangent, kaVec3 &bitangent);
// The six cube faces' view axes (forward, left, up), built once.
const kaMat3 *LightGrid_GetCubeAxes();
