#pragma once

#include <cstdint>
#include <vector>

#include "ui/retained/vector/VectorPaint.h"

namespace velmor::ui::raster {

// Exact per-pixel anti-aliasing of a region given by its boundary edges. Each edge adds, row by
// row, the area of every pixel that lies left of it (signed by its direction), as events whose
// running sum along a row is the pixel's coverage. Emit merges equal coverage into runs and runs
// of equal extent on consecutive rows into rectangles, painted with their colour times coverage:
// the anti-aliasing is entirely in the vertex colours of pixel-aligned quads. Interior pixels cost
// nothing until they are painted, so memory and work depend on the boundary, not the area.
// Lives for one fill or convex cover: built empty, fed every edge, emitted once.
class Coverage {
public:
	struct Event {
		int32_t row = 0;
		int32_t column = 0;
		double value = 0.0;
	};

	explicit Coverage(const VectorOptions &options);

	// One directed boundary edge in output space. Edges running towards increasing y count +1 for
	// everything left of them, the others -1, so a boundary of positive signed area covers its inside.
	void Edge(const VectorPoint &p0, const VectorPoint &p1);
	// Turns the events into rectangles and paints them into `mesh`.
	void Emit(Paint &paint, VectorMesh &mesh);

	const std::vector<Event> &Events() const { return events; }
	uint64_t Work() const { return work; }

private:
	void Step();
	void Add(int32_t row, int32_t column, double value, int32_t end);

	const VectorOptions &options;
	int32_t left, top, right, bottom;
	std::vector<Event> events;
	uint64_t work = 0;
	// The signed heights of all edge slices: a closed boundary crosses each row as far downwards
	// as upwards, so they cancel; what is left over is a boundary left open.
	double net = 0.0;
};

} // namespace velmor::ui::raster
