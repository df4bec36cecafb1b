/*
 * Converts between a scroll area's offset and the position of its thumb. MeasureScroll turns raw
 * extents into a consistent geometry, and the step and drag functions accept only a geometry that
 * passes ValidScrollGeometry, answering with a new offset for the caller to apply.
 */
#include "ui/retained/controls/ScrollGeometry.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui {

namespace {

bool Extent(double value) {
	return std::isfinite(value) && value >= 0.0;
}

bool Usable(double viewport, double range, double thumb, double travel) {
	return viewport > 0.0 && range > 0.0 && thumb > 0.0 && travel > 0.0;
}

} // namespace

const char *ScrollStepWord(ScrollStep step) {
	switch (step) {
		case ScrollStep::LineBack:
			return "line-back";
		case ScrollStep::LineForward:
			return "line-forward";
		case ScrollStep::PageBack:
			return "page-back";
		case ScrollStep::PageForward:
			return "page-forward";
		case ScrollStep::Start:
			return "start";
		case ScrollStep::End:
			return "end";
	}
	return "";
}

bool ReusesScrollIdentity(const ScrollReadback &stored, const ScrollReadback &next) {
	// With 7 stored, 6 is refused, 7 is refused only if some field differs, and 8 is accepted.
	return next.identity < stored.identity || (next.identity == stored.identity && !(next == stored));
}

bool ValidScrollGeometry(const ScrollGeometry &g) {
	for (const double value : {g.viewport, g.range, g.offset, g.track, g.thumb, g.position, g.travel}) {
		if (!Extent(value)) {
			return false;
		}
	}
	// The exact comparison of travel holds because MeasureScroll does the same subtraction; a
	// geometry computed another way may fail by a rounding error.
	return g.offset <= g.range && g.thumb <= g.track && g.travel == g.track - g.thumb && g.position <= g.travel &&
	       g.usable == Usable(g.viewport, g.range, g.thumb, g.travel);
}

bool MeasureScroll(const ScrollMetrics &m, ScrollGeometry &geometry) {
	if (!Extent(m.viewport) || !Extent(m.content) || !Extent(m.track) || !Extent(m.minimumThumb) ||
	    !std::isfinite(m.offset)) {
		return false;
	}
	ScrollGeometry g;
	g.viewport = m.viewport;
	g.track = m.track;
	if (m.viewport < m.content) {
		g.range = m.content - m.viewport;
		g.offset = std::clamp(m.offset, 0.0, g.range);
	}
	if (m.content > 0.0 && m.viewport / m.content < 1.0) {
		// The minimum is capped at the track, so the thumb cannot outgrow it. Viewport 100,
		// content 400, track 80 and minimum 30 give a share of 20, raised to 30, and a travel of
		// 50.
		g.thumb = std::max(std::min(m.track, m.minimumThumb), m.viewport / m.content * m.track);
	} else {
		g.thumb = m.track;
	}
	g.travel = g.track - g.thumb;
	// In that example the range is 300, so an offset of 150 puts the thumb at 25.
	g.position = g.range > 0.0 ? g.offset / g.range * g.travel : 0.0;
	g.usable = Usable(g.viewport, g.range, g.thumb, g.travel);
	geometry = g;
	return true;
}

bool ScrollStepOffset(const ScrollGeometry &g, ScrollStep step, double lineStep, double &offset) {
	if (!ValidScrollGeometry(g) || !std::isfinite(lineStep) || lineStep <= 0.0 || g.viewport <= 0.0 ||
	    static_cast<uint32_t>(step) > static_cast<uint32_t>(ScrollStep::End)) {
		return false;
	}
	if (step == ScrollStep::Start) {
		offset = 0.0;
		return true;
	}
	if (step == ScrollStep::End) {
		offset = g.range;
		return true;
	}
	double distance = lineStep;
	if (step == ScrollStep::PageBack || step == ScrollStep::PageForward) {
		const double line = std::min(lineStep, g.viewport);
		distance = std::max(g.viewport - line, line);
	}
	if (step == ScrollStep::LineBack || step == ScrollStep::PageBack) {
		offset = g.offset - std::min(g.offset, distance);
	} else {
		// offset + (range - offset) can round past the range by an ulp.
		offset = std::min(g.offset + std::min(g.range - g.offset, distance), g.range);
	}
	return true;
}

bool ScrollDragOffset(const ScrollGeometry &g, double trackPosition, double anchor, double &offset) {
	if (!ValidScrollGeometry(g) || !g.usable || !std::isfinite(trackPosition) || !std::isfinite(anchor) ||
	    anchor < 0.0 || anchor > 1.0) {
		return false;
	}
	// Inverts MeasureScroll's position. With thumb 30, travel 50 and range 300, a pointer at 40
	// holding the middle gives 40 - 15 = 25, hence offset 150.
	const double h = std::max(0.0, std::min(g.track, std::max(0.0, trackPosition)) - g.thumb * anchor);
	offset = std::min(g.travel, h) / g.travel * g.range;
	return true;
}

} // namespace velmor::ui
