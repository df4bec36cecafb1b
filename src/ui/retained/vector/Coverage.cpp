/*
 * Turns the edges of a filled path into rectangles of constant coverage on the pixel grid and
 * passes them to a paint, which receives the mesh. Edge cuts a segment into rows and records its
 * effect as pairs of events, a value added at one column and taken back at another. Emit sorts the
 * events, sums them along each row into coverage, joins equal runs across and down, and hands over
 * the result. The edges must all be in before Emit, form closed outlines and sum to coverage
 * between 0 and 1. Work, events and rectangles are each held to a budget.
 */
#include "ui/retained/vector/Coverage.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/retained/FloatChars.h"

namespace velmor::ui::raster {

namespace {

constexpr int32_t DEFAULT_GRID = 1000000;
constexpr double MAX_EDGE_ROWS = 65536;
constexpr uint64_t MAX_WORK = 2097152;
constexpr size_t MAX_EVENTS = 1048576;
// Run sums are rounded to whole coverage this close to 0 or 1, and a run continues while its
// coverage changes by less than the second; the last bounds what a closed row may leave over.
constexpr double SNAP = 1e-10;
constexpr double SAME_COVERAGE = 1e-12;
constexpr double UNCLOSED = 1e-7;
constexpr double RANGE_SLACK = 0.0001;
// Fully covered runs under curved gradients are cut at multiples of this many columns, so that
// subdividing a long run does not start from one unbalanced piece.
constexpr int32_t CURVED_RUN = 32;

// The cell share left of an edge slice running from u0 to u1 (relative to the cell) over height h.
double Share(double u0, double u1, double h) {
	// Needs u0 <= u1. The result is h times the average of the edge's position clamped to 0..1. A
	// slice inside the cell from 0.2 to 0.6 gives 0.4 h; one from 0.5 to 1.5 has inside 0.375 and
	// beyond 0.5, so 0.875 h. The final division never meets equal ends, which an earlier branch
	// has taken.
	if (u1 <= 0.0) {
		return 0.0;
	}
	if (u0 >= 1.0) {
		return h;
	}
	if (u0 >= 0.0 && u1 <= 1.0) {
		return h * (u0 + u1) / 2.0;
	}
	const double u = std::max(u0, 0.0);
	const double inside = u1 > 1.0 ? (1.0 - u * u) / 2.0 : (u1 * u1 - u * u) / 2.0;
	const double beyond = u1 > 1.0 ? u1 - 1.0 : 0.0;
	return h * (inside + beyond) / (u1 - u0);
}

int32_t FloorDivide(int32_t value, int32_t divisor) {
	const int32_t q = value / divisor;
	// Integer division truncates toward zero, so a negative value with a remainder needs one less:
	// -5 by 32 gives -1, not 0.
	return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

struct Run {
	int32_t x0, y0, x1, y1;
	double coverage;
};

// A run of the current or previous row and the rectangle it went into.
struct Span {
	// Columns s up to but not including e.
	int32_t s, e;
	size_t rectangle;
};

} // namespace

Coverage::Coverage(const VectorOptions &o) : options(o) {
	if (o.pixelBounds) {
		left = o.pixelBounds->left;
		top = o.pixelBounds->top;
		right = o.pixelBounds->right;
		bottom = o.pixelBounds->bottom;
	} else {
		left = top = -DEFAULT_GRID;
		right = bottom = DEFAULT_GRID;
	}
}

void Coverage::Step() {
	// Counts both the rows an edge crosses and the cells it visits within them.
	if (++work > MAX_WORK) {
		Fail("coverage exceeds edge-work budget");
	}
}

void Coverage::Add(int32_t row, int32_t column, double value, int32_t end) {
	if (events.size() + 2 > MAX_EVENTS) {
		Fail("coverage exceeds event-memory budget");
	}
	// The value holds from column up to but not including end; writing both halves together makes
	// every row's events cancel.
	events.push_back({row, column, value});
	events.push_back({row, end, -value});
}

void Coverage::Edge(const VectorPoint &p0, const VectorPoint &p1) {
	if (p0.y == p1.y || left == right || top == bottom) {
		return;
	}
	// The fill hands over bounded coordinates; anything else would reach the integer conversions.
	if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y) ||
	    std::fabs(p0.x) > 1e9 || std::fabs(p0.y) > 1e9 || std::fabs(p1.x) > 1e9 || std::fabs(p1.y) > 1e9) {
		Fail("output path coordinate exceeds supported range");
	}
	// An edge running toward larger y adds coverage to its left and one running back removes it.
	// For a square over columns 2 to 4, the side at x = 5 adds 1 to the columns before 5 and the
	// side at x = 2 takes 1 from those before 2.
	const double sign = p0.y < p1.y ? 1.0 : -1.0;
	const VectorPoint &a = p0.y < p1.y ? p0 : p1;
	const VectorPoint &b = p0.y < p1.y ? p1 : p0;
	const double slope = (b.x - a.x) / (b.y - a.y);
	auto x = [&](double y) { return a.x + (y - a.y) * slope; };
	// Rows are clipped to the grid while still doubles, so the loop below covers visible rows only
	// and the row budget applies after clipping.
	const double rowFirst = std::max(std::floor(a.y), double(top));
	const double rowEnd = std::min(std::ceil(b.y), double(bottom));
	if (rowEnd - rowFirst > MAX_EDGE_ROWS) {
		Fail("coverage edge exceeds row budget; provide viewport bounds");
	}
	if (rowEnd <= rowFirst) {
		return;
	}
	const double gridLeft = left, gridRight = right;
	for (int32_t r = int32_t(rowFirst); r < int32_t(rowEnd); r++) {
		Step();
		const double yTop = std::max(double(r), a.y), yBottom = std::min(double(r) + 1.0, b.y);
		const double h = (yBottom - yTop) * sign;
		// In a closed outline each row is crossed by as much height one way as the other, so this
		// total returns to about zero even when rows are clipped.
		net += h;
		const double xTop = x(yTop), xBottom = x(yBottom);
		const double xMin = std::min(xTop, xBottom), xMax = std::max(xTop, xBottom);
		const double floorMin = std::floor(xMin);
		// Every pixel of the row left of the edge's span gains h.
		const double cLeft = std::min(floorMin, gridRight);
		if (gridLeft < cLeft && h != 0.0) {
			Add(r, left, h, int32_t(cLeft));
		}
		// Cells the slice passes through, clipped on both sides: from x = 3.4 to 5.0 it visits
		// columns 3 and 4.
		const double cEnd = std::min(xMin == xMax ? floorMin + 1.0 : std::ceil(xMax), gridRight);
		for (double j = std::max(floorMin, gridLeft); j < cEnd; j += 1.0) {
			Step();
			const double v = Share(xMin - j, xMax - j, h);
			if (v != 0.0) {
				const int32_t column = int32_t(j);
				Add(r, column, v, std::min(column + 1, right));
			}
		}
	}
}

void Coverage::Emit(Paint &paint, VectorMesh &mesh) {
	// Every row's events come in pairs that cancel, so the rows alone cannot see an open boundary.
	if (std::fabs(net) >= UNCLOSED) {
		Fail("coverage row has an unclosed boundary");
	}
	if (events.empty()) {
		return;
	}
	int32_t minRow = events.front().row, maxRow = minRow;
	for (const Event &e : events) {
		minRow = std::min(minRow, e.row);
		maxRow = std::max(maxRow, e.row);
	}
	const auto byColumn = [](const Event &x, const Event &y) { return x.column < y.column; };
	const int64_t spanned = int64_t(maxRow) - int64_t(minRow) + 1;
	// The counting sort needs an array as long as the row span, so it is used only when there are
	// at least as many events as rows; a few events far apart are sorted directly.
	if (int64_t(events.size()) >= spanned) {
		// Dense rows: a counting sort by row, then each row by column.
		std::vector<size_t> starts(size_t(spanned) + 1, 0);
		for (const Event &e : events) {
			starts[size_t(e.row - minRow) + 1]++;
		}
		// Running totals turn the shifted counts into offsets: row i occupies starts[i] up to
		// starts[i + 1].
		for (size_t i = 1; i < starts.size(); i++) {
			starts[i] += starts[i - 1];
		}
		std::vector<Event> sorted(events.size());
		std::vector<size_t> next(starts.begin(), starts.end() - 1);
		for (const Event &e : events) {
			sorted[next[size_t(e.row - minRow)]++] = e;
		}
		for (size_t i = 0; i + 1 < starts.size(); i++) {
			std::sort(sorted.begin() + std::ptrdiff_t(starts[i]), sorted.begin() + std::ptrdiff_t(starts[i + 1]), byColumn);
		}
		events.swap(sorted);
	} else {
		std::sort(events.begin(), events.end(), [](const Event &x, const Event &y) {
			return x.row != y.row ? x.row < y.row : x.column < y.column;
		});
	}

	std::vector<Run> rectangles;
	std::vector<Span> previous, current;
	const bool curved = paint.Curved();
	// Each rectangle is budgeted at four vertices.
	const uint64_t maxRectangles = options.vertexBudget / 4;
	int32_t r = 0;
	auto pass = [&](int32_t s, int32_t e, double u) {
		// The previous row's spans are in column order because runs are closed from left to right,
		// which the binary search needs.
		const auto found = std::lower_bound(previous.begin(), previous.end(), std::make_pair(s, e),
		                                    [](const Span &span, const std::pair<int32_t, int32_t> &key) {
			                                    return span.s != key.first ? span.s < key.first : span.e < key.second;
		                                    });
		if (found != previous.end() && found->s == s && found->e == e) {
			Run &rectangle = rectangles[found->rectangle];
			// Rows without events are skipped, so the previous spans may lie further up; y1 == r
			// admits only a rectangle that ends right here.
			if (rectangle.y1 == r && std::fabs(rectangle.coverage - u) < SAME_COVERAGE) {
				rectangle.y1 = r + 1;
				current.push_back({s, e, found->rectangle});
				return;
			}
		}
		if (rectangles.size() >= maxRectangles) {
			Fail("coverage exceeds output rectangle budget");
		}
		current.push_back({s, e, rectangles.size()});
		rectangles.push_back({s, r, e, r + 1, u});
	};
	auto close = [&](int32_t s, int32_t e, double u) {
		if (s >= e || u == 0.0) {
			return;
		}
		if (u == 1.0 && curved) {
			while (s < e) {
				// A run from -5 to 70 is cut at 0, 32 and 64. Fixed cut points also let the middle
				// pieces of rows with different ends match and merge downwards. The 64-bit product
				// cannot overflow near the top of the column range.
				const int32_t end = int32_t(std::min(int64_t(e), (int64_t(FloorDivide(s, CURVED_RUN)) + 1) * CURVED_RUN));
				pass(s, end, u);
				s = end;
			}
			return;
		}
		pass(s, e, u);
	};

	for (size_t i = 0; i < events.size();) {
		r = events[i].row;
		double sum = 0.0;
		int32_t open = events[i].column;
		double openCoverage = 0.0;
		int32_t column = open;
		while (i < events.size() && events[i].row == r) {
			column = events[i].column;
			// All events of a column are summed before the value is judged, since a partial sum
			// may leave the valid range and equal columns come in no set order.
			while (i < events.size() && events[i].row == r && events[i].column == column) {
				sum += events[i].value;
				i++;
			}
			if (sum < -RANGE_SLACK || sum > 1.0 + RANGE_SLACK) {
				char digits[64];
				const std::to_chars_result written =
				    float_chars_detail::Precise(digits, digits + sizeof(digits), sum, float_chars_detail::Style::General, 17);
				throw Failure("normalized coverage escaped zero-to-one range at " + std::to_string(column) + "," +
				              std::to_string(r) + ": " + std::string(digits, written.ptr));
			}
			double c;
			// Snapping removes rounding residue, so the exact tests for 0 and 1 in close hold.
			if (std::fabs(sum) < SNAP) {
				c = 0.0;
			} else if (std::fabs(sum - 1.0) < SNAP) {
				c = 1.0;
			} else {
				c = sum < 0.0 ? 0.0 : std::min(sum, 1.0);
			}
			// Compared with the coverage the run began with, not the last column's, so tiny
			// changes cannot add up unnoticed.
			if (std::fabs(c - openCoverage) >= SAME_COVERAGE) {
				close(open, column, openCoverage);
				open = column;
				openCoverage = c;
			}
		}
		// Nothing is drawn beyond the row's last event, so the sum must be back near zero by then.
		close(open, column, openCoverage);
		if (std::fabs(sum) >= UNCLOSED) {
			Fail("coverage row has an unclosed boundary");
		}
		previous.swap(current);
		current.clear();
	}

	std::vector<VectorPoint> corners(4);
	for (const Run &rectangle : rectangles) {
		const double x0 = rectangle.x0, y0 = rectangle.y0, x1 = rectangle.x1, y1 = rectangle.y1;
		if (curved) {
			paint.CurvedRectangle({x0, y0}, {x1, y1}, mesh, options, rectangle.coverage);
			continue;
		}
		corners = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
		if (paint.Type() == PaintType::Linear) {
			paint.Shape(corners, mesh, options, rectangle.coverage);
		} else {
			paint.Polygon(corners, mesh, options, rectangle.coverage);
		}
	}
}

} // namespace velmor::ui::raster
