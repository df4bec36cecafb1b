#pragma once

#include <cstdint>

namespace velmor::ui {

// One step of a scrolled list; the numbers are the steps'.
enum class ScrollStep : uint32_t {
	LineBack = 0,
	LineForward = 1,
	PageBack = 2,
	PageForward = 3,
	Start = 4,
	End = 5,
};

// The step's word ("line-back" .. "end"); empty for a number past the last step.
const char *ScrollStepWord(ScrollStep step);

// What a layout measured of a scroll area, in layout pixels.
struct ScrollMetrics {
	double viewport = 0.0;     // the visible extent
	double content = 0.0;      // the content's extent
	double offset = 0.0;       // the current scroll offset
	double track = 0.0;        // the track's length
	double minimumThumb = 0.0; // the smallest thumb
};

// Where a scroll area stands and how its thumb lies on its track.
struct ScrollGeometry {
	double viewport = 0.0;
	double range = 0.0;
	double offset = 0.0;
	double track = 0.0;
	double thumb = 0.0;
	double position = 0.0; // the thumb's start along the track
	double travel = 0.0;   // track - thumb
	bool usable = false;

	bool operator==(const ScrollGeometry &) const = default;
};

// A scrollbar's or a choice popup's scroll geometry as the view measured it.
struct ScrollReadback {
	ScrollGeometry geometry;
	double density = 0.0;   // layout pixels per density-independent unit
	double lineStep = 0.0;  // pixels per line step
	uint64_t identity = 0;  // non-zero: this geometry as measured
	bool available = false; // the scroll element exists and was laid out

	bool operator==(const ScrollReadback &) const = default;
};

// Whether next would go back on a stored readback: an older identity, or the same one naming
// another geometry.
bool ReusesScrollIdentity(const ScrollReadback &stored, const ScrollReadback &next);

// Whether a geometry is one MeasureScroll could have made: every number finite and not negative,
// the offset within the range, the thumb within the track and usable exactly when it can move.
bool ValidScrollGeometry(const ScrollGeometry &geometry);

// False, leaving geometry as it was, for a non-finite or negative extent or a non-finite offset.
bool MeasureScroll(const ScrollMetrics &metrics, ScrollGeometry &geometry);

// The offset a step reaches; false for an invalid geometry, an empty viewport, a line step that is
// not a positive finite number or an unknown step.
bool ScrollStepOffset(const ScrollGeometry &geometry, ScrollStep step, double lineStep, double &offset);

// The offset that puts the thumb, grabbed at anchor (0..1 of its length), under trackPosition
// along the track; false unless the geometry is valid and usable.
bool ScrollDragOffset(const ScrollGeometry &geometry, double trackPosition, double anchor, double &offset);

} // namespace velmor::ui
