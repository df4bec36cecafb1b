#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/retained/vector/VectorPath.h"

// What the steps of the rasteriser share and nothing outside it sees.
namespace velmor::ui::raster {

// One sub-path, flattened, in layout space.
struct Contour {
	std::vector<VectorPoint> points;
	bool closed = false;
	bool drawn = false; // a drawing command, not only a move, produced it
};

// A rule the input breaks. Internal steps throw it; the public entry points catch it and hand its
// message to the caller, so nothing escapes them.
class Failure {
public:
	explicit Failure(std::string text) : message(std::move(text)) {}
	const std::string &Message() const { return message; }

private:
	std::string message;
};

// A path point in layout space: extent × fraction + dp on each axis.
inline VectorPoint Resolve(const PathPoint &p, const VectorOptions &o) {
	return {o.width * p.x.fraction + p.x.dp, o.height * p.y.fraction + p.y.dp};
}

[[noreturn]] void Fail(const char *message);

// Throws the first rule the options break.
void Validate(const VectorOptions &options);

// Half the shoelace sum over the closed polygon; positive for counter-clockwise in a y-up frame.
double SignedArea(const std::vector<VectorPoint> &points);

// The distance from p to the segment a–b (to a when the segment has no length).
double SegmentDistance(const VectorPoint &p, const VectorPoint &a, const VectorPoint &b);

} // namespace velmor::ui::raster
