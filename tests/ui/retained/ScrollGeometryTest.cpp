// The scroll geometry of retained scroll areas: a few cases worked by hand, then 100,000 random
// metrics, geometries, steps and drags compared bit for bit with a Python transcription streamed
// from one process.

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/TextRecords.h"
#include "ui/retained/controls/ScrollGeometry.h"

namespace VELMOR_FILE_SCOPE {

using namespace velmor::ui;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(ScrollGeometry, MeasuresAListLongerThanItsViewport) {
	ScrollGeometry g;
	ASSERT_TRUE(MeasureScroll({100, 400, 150, 100, 10}, g));
	EXPECT_EQ(g, (ScrollGeometry{100, 300, 150, 100, 25, 37.5, 75, true}));
	// The offset is clamped into the range, and a short list has none.
	ASSERT_TRUE(MeasureScroll({100, 400, 900, 100, 10}, g));
	EXPECT_EQ(g.offset, 300);
	EXPECT_EQ(g.position, 75);
	ASSERT_TRUE(MeasureScroll({100, 80, 50, 100, 10}, g));
	EXPECT_EQ(g, (ScrollGeometry{100, 0, 0, 100, 100, 0, 0, false}));
	// The minimum thumb wins over a thin one, but never past the track.
	ASSERT_TRUE(MeasureScroll({10, 10000, 0, 100, 30}, g));
	EXPECT_EQ(g.thumb, 30);
	ASSERT_TRUE(MeasureScroll({10, 10000, 0, 20, 30}, g));
	EXPECT_EQ(g.thumb, 20);
	EXPECT_FALSE(g.usable);
}

TEST(ScrollGeometry, RefusesBadMetricsAndLeavesTheGeometry) {
	const ScrollGeometry before{1, 2, 1, 4, 2, 1, 2, true};
	for (const ScrollMetrics &m : {ScrollMetrics{NaN, 1, 0, 1, 0}, ScrollMetrics{1, -1, 0, 1, 0},
	                               ScrollMetrics{1, 2, INF, 1, 0}, ScrollMetrics{1, 2, 0, INF, 0},
	                               ScrollMetrics{1, 2, 0, 1, -0.5}}) {
		ScrollGeometry g = before;
		EXPECT_FALSE(MeasureScroll(m, g));
		EXPECT_EQ(g, before);
	}
}

TEST(ScrollGeometry, StepsAndDragsStayWithinTheRange) {
	ScrollGeometry g;
	ASSERT_TRUE(MeasureScroll({100, 400, 150, 100, 10}, g));
	const struct {
		ScrollStep step;
		double line;
		double offset;
	} steps[] = {{ScrollStep::LineBack, 40, 110},    {ScrollStep::LineForward, 40, 190}, {ScrollStep::PageBack, 40, 90},
	             {ScrollStep::PageForward, 40, 210}, {ScrollStep::PageForward, 500, 250}, {ScrollStep::LineBack, 500, 0},
	             {ScrollStep::Start, 1, 0},          {ScrollStep::End, 1, 300}};
	for (const auto &s : steps) {
		double offset = -1;
		ASSERT_TRUE(ScrollStepOffset(g, s.step, s.line, offset)) << static_cast<int>(s.step);
		EXPECT_EQ(offset, s.offset) << static_cast<int>(s.step) << " " << s.line;
	}
	double offset = -1;
	EXPECT_FALSE(ScrollStepOffset(g, static_cast<ScrollStep>(6), 1, offset));
	EXPECT_FALSE(ScrollStepOffset(g, ScrollStep::LineBack, 0, offset));
	EXPECT_FALSE(ScrollStepOffset(g, ScrollStep::LineBack, NaN, offset));
	EXPECT_EQ(offset, -1);
	// The thumb grabbed at its middle and pulled to the track's middle: half the range.
	ASSERT_TRUE(ScrollDragOffset(g, 50, 0.5, offset));
	EXPECT_EQ(offset, 150);
	ASSERT_TRUE(ScrollDragOffset(g, 1e6, 0, offset));
	EXPECT_EQ(offset, 300);
	ASSERT_TRUE(ScrollDragOffset(g, -5, 1, offset));
	EXPECT_EQ(offset, 0);
	EXPECT_FALSE(ScrollDragOffset(g, 50, 1.5, offset));
	ScrollGeometry broken = g;
	broken.travel = std::nextafter(broken.travel, 0.0);
	EXPECT_FALSE(ScrollDragOffset(broken, 50, 0.5, offset));
	EXPECT_FALSE(ScrollStepOffset(broken, ScrollStep::Start, 1, offset));
	EXPECT_EQ(offset, 0);
}

// "-" is a refusal; anything else a float.hex() number.
bool Same(double got, bool ok, const std::string &wanted) {
	if (wanted == "-") {
		return !ok;
	}
	return ok && std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(std::strtod(wanted.c_str(), nullptr));
}

std::string Hex(double v) {
	char text[64];
	std::snprintf(text, sizeof(text), "%a", v);
	return text;
}

TEST(ScrollGeometry, RandomCasesAgreeWithTheReferenceBitForBit) {
	const std::string command = "/usr/bin/python3 " +
	                            ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/scroll_reference.py") +
	                            " 329 100000";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	size_t cases = 0, agreeing = 0, reported = 0;
	char *line = nullptr;
	size_t capacity = 0;
	while (getline(&line, &capacity, pipe) > 0) {
		std::vector<std::string> t;
		for (char *token = std::strtok(line, " \n"); token != nullptr; token = std::strtok(nullptr, " \n")) {
			t.emplace_back(token);
		}
		cases++;
		if (t.size() != 32) {
			if (reported++ < 5) {
				ADD_FAILURE() << "case " << cases << " has " << t.size() << " fields";
			}
			continue;
		}
		auto number = [&](size_t i) { return std::strtod(t[i].c_str(), nullptr); };
		std::string why;
		const ScrollMetrics metrics{number(0), number(1), number(2), number(3), number(4)};
		ScrollGeometry measured;
		const bool ok = MeasureScroll(metrics, measured);
		if (ok != (t[5] == "1")) {
			why = "MeasureScroll answered " + std::to_string(ok);
		} else if (ok) {
			const double fields[] = {measured.viewport, measured.range, measured.offset, measured.track,
			                         measured.thumb,    measured.position, measured.travel};
			for (size_t i = 0; i < 7 && why.empty(); i++) {
				if (!Same(fields[i], true, t[6 + i])) {
					why = "field " + std::to_string(i) + " is " + Hex(fields[i]) + ", not " + t[6 + i];
				}
			}
			if (why.empty() && measured.usable != (t[13] == "1")) {
				why = "usable differs";
			}
		}
		const ScrollGeometry g{number(14), number(15), number(16), number(17),
		                       number(18), number(19), number(20), t[21] == "1"};
		const double lineStep = number(22);
		for (uint32_t step = 0; step < 6 && why.empty(); step++) {
			double offset = 0;
			const bool stepped = ScrollStepOffset(g, static_cast<ScrollStep>(step), lineStep, offset);
			if (!Same(offset, stepped, t[23 + step])) {
				why = "step " + std::to_string(step) + " gave " + (stepped ? Hex(offset) : "-") + ", not " + t[23 + step];
			}
		}
		double dragged = 0;
		const bool drag = ScrollDragOffset(g, number(29), number(30), dragged);
		if (why.empty() && !Same(dragged, drag, t[31])) {
			why = "drag gave " + (drag ? Hex(dragged) : "-") + ", not " + t[31];
		}
		if (why.empty()) {
			agreeing++;
		} else if (reported++ < 5) {
			ADD_FAILURE() << "case " << cases << ": " << why;
		}
	}
	std::free(line);
	EXPECT_EQ(pclose(pipe), 0);
	EXPECT_EQ(cases, 100000u);
	EXPECT_EQ(agreeing, cases);
	std::printf("scroll oracle: %zu of %zu random cases agree\n", agreeing, cases);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
