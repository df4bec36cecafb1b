// The scroll geometry of retained scroll areas: a few cases worked by hand, then 100,000 random
// metrics, geometries, steps and drags compared bit for bit with a Python transcription streamed
// from one process.

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/text/TextRecords.h"
#include "ui/retained/controls/ScrollGeometry.h"

namespace VELMOR_FILE_SCOPE {

using namespace velmor::ui;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(ScrollGeometry, MeasuresAListLongerThanItsViewport) {
	ScrollGeometry g;
	// The metrics are viewport, content, offset, track and minimum thumb. The range is 400 - 100 =
	// 300, the thumb 100 * 100 / 400 = 25, the travel 100 - 25 = 75 and the position 150 / 300 *
	// 75 = 37.5.
	ASSERT_TRUE(MeasureScroll({100, 400, 150, 100, 10}, g));
	EXPECT_EQ(g, (ScrollGeometry{100, 300, 150, 100, 25, 37.5, 75, true}));
	// The offset is clamped into the range, and a short list has none.
	ASSERT_TRUE(MeasureScroll({100, 400, 900, 100, 10}, g));
	EXPECT_EQ(g.offset, 300);
	EXPECT_EQ(g.position, 75);
	// Content of 80 in a viewport of 100 leaves no range: the thumb fills the track, there is no
	// travel, and the geometry is not usable. This still counts as a successful measurement.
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
	// One bad value per row: a NaN viewport, a negative content, an infinite offset, an infinite
	// track and a negative minimum thumb. A finite offset out of range is not among them, because
	// it is clamped, not refused.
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
	// The steps are numbered 0 to 5, so 6 names none of them. A refused call leaves the offset as
	// it was, which the -1 shows.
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
	// One representable step below 75 is enough for a refusal: the fields of a geometry have to
	// agree exactly, so one changed by hand is not accepted. The last check still sees the 0 of
	// the earlier drag.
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
	// The bits are compared, so 0.0 and -0.0 differ and a last-place rounding difference counts.
	// The hexadecimal text is read back exactly, so the transfer adds no error of its own.
	return ok && std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(std::strtod(wanted.c_str(), nullptr));
}

std::string Hex(double v) {
	char text[64];
	std::snprintf(text, sizeof(text), "%a", v);
	return text;
}

TEST(ScrollGeometry, RandomCasesAgreeWithTheReferenceBitForBit) {
	// popen hands the string to a shell, so the fixture path is quoted in case it holds spaces or
	// other special characters.
	const std::string command = "/usr/bin/python3 " +
	                            ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/scroll_reference.py") +
	                            " 329 100000";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	// At most five failures are printed, while the agreeing count covers the whole stream; the
	// final comparison fails however many cases were left unprinted.
	size_t cases = 0, agreeing = 0, reported = 0;
	char *line = nullptr;
	size_t capacity = 0;
	while (getline(&line, &capacity, pipe) > 0) {
		std::vector<std::string> t;
		for (char *token = std::strtok(line, " \n"); token != nullptr; token = std::strtok(nullptr, " \n")) {
			t.emplace_back(token);
		}
		cases++;
		// Fields 0-4 are the metrics, 5 the acceptance, 6-12 the measured numbers, 13 usable,
		// 14-21 a geometry, 22 the line, 23-28 the six steps, 29-30 the pointer and grab, 31 the
		// drag. A line of another length is skipped before any index is used, and it still counts
		// as a case, so the test fails.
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
		// When both sides refuse, no fields are compared: there is no measured geometry to look
		// at.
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
		// Steps and drags run on a geometry from the stream, not on the one just measured, so the
		// inputs are the same on both sides whatever MeasureScroll answered.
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
	// Without this check an empty or cut-off stream could pass, since 0 agreeing of 0 cases is
	// equal too. The exit status above catches a script that fails after writing its lines.
	EXPECT_EQ(cases, 100000u);
	EXPECT_EQ(agreeing, cases);
	std::printf("scroll oracle: %zu of %zu random cases agree\n", agreeing, cases);
}

// NaN marks a refusal in the NumPy table; values compare as numbers, so a zero's sign, which no
// rule fixes, does not count.
bool Agrees(double got, bool ok, double wanted) {
	// A NaN in the table demands a refusal, and a number demands success and an equal value. NaN
	// has to be tested with isnan because it compares unequal to itself.
	return std::isnan(wanted) ? !ok : ok && got == wanted;
}

TEST(ScrollGeometry, RandomMetricsAgreeWithTheNumPyTranscription) {
	const ScopedTempDir dir("scroll-numpy");
	const std::string table = dir.Path() + "/table";
	const CommandResult r = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/scroll_numpy_reference.py",
	                                      {"355", "100000", table});
	ASSERT_EQ(r.status, 0);
	const std::string bytes = ReadFileBytes(table);
	// An ASSERT, because the loop below indexes 32 doubles for each of the 100000 rows; a shorter
	// table would be read past its end.
	ASSERT_EQ(bytes.size(), 100000u * 32 * sizeof(double));
	std::vector<double> n(bytes.size() / sizeof(double));
	std::memcpy(n.data(), bytes.data(), bytes.size());
	size_t agreeing = 0, reported = 0;
	for (size_t c = 0; c < 100000; c++) {
		const double *t = &n[c * 32];
		std::string why;
		ScrollGeometry m;
		const bool ok = MeasureScroll({t[0], t[1], t[2], t[3], t[4]}, m);
		// The usable flag becomes 1 or 0 so that all eight columns go through the same comparison.
		// A refusal needs no check of its own: its row must hold NaN, which Agrees accepts only
		// when ok is false.
		const double fields[] = {m.viewport, m.range, m.offset, m.track, m.thumb, m.position, m.travel,
		                         m.usable ? 1.0 : 0.0};
		for (size_t i = 0; i < 8 && why.empty(); i++) {
			if (!Agrees(fields[i], ok, t[5 + i])) {
				why = "measure field " + std::to_string(i) + " is " + (ok ? Hex(fields[i]) : "-") + ", not " +
				      Hex(t[5 + i]);
			}
		}
		const ScrollGeometry g{t[13], t[14], t[15], t[16], t[17], t[18], t[19], t[20] == 1.0};
		for (uint32_t step = 0; step < 6 && why.empty(); step++) {
			double offset = -1;
			const bool stepped = ScrollStepOffset(g, static_cast<ScrollStep>(step), t[21], offset);
			if (!Agrees(offset, stepped, t[22 + step])) {
				why = "step " + std::to_string(step) + " gave " + (stepped ? Hex(offset) : "-") + ", not " +
				      Hex(t[22 + step]);
			}
		}
		double dragged = -1;
		const bool drag = ScrollDragOffset(g, t[28], t[29], dragged);
		if (why.empty() && !Agrees(dragged, drag, t[30])) {
			why = "drag gave " + (drag ? Hex(dragged) : "-") + ", not " + Hex(t[30]);
		}
		if (why.empty()) {
			agreeing++;
		} else if (reported++ < 5) {
			ADD_FAILURE() << "case " << c << ": " << why;
		}
	}
	EXPECT_EQ(agreeing, 100000u);
	std::printf("scroll NumPy transcription: %zu of 100000 cases agree\n", agreeing);
}

// The worked rows: each expected value follows from both wordings of the rules (the thumb as the
// larger of min(track, minimumThumb) and the proportional one, or the floor when it is above the
// proportional and the proportional otherwise; the page as the larger of viewport - m and m).
TEST(ScrollGeometry, WorkedRows) {
	const struct {
		const char *name;
		std::function<void()> check;
	} rows[] = {
	    {"content equal to the viewport does not scroll",
	     [] {
		     ScrollGeometry g;
		     ASSERT_TRUE(MeasureScroll({200, 200, 55, 120, 10}, g));
		     EXPECT_EQ(g, (ScrollGeometry{200, 0, 0, 120, 120, 0, 0, false}));
	     }},
	    {"the offset is clamped into the range",
	     [] {
		     ScrollGeometry g;
		     ASSERT_TRUE(MeasureScroll({100, 300, -40, 100, 0}, g));
		     EXPECT_EQ(g.offset, 0);
		     ASSERT_TRUE(MeasureScroll({100, 300, 250, 100, 0}, g));
		     EXPECT_EQ(g.offset, 200);
		     // Exact equality, not a close value: at the end of the range the thumb has to touch
		     // the end of the track.
		     EXPECT_EQ(g.position, g.travel);
	     }},
	    {"a track shorter than the minimum thumb is all thumb",
	     [] {
		     ScrollGeometry g;
		     // The proportional thumb is 12 * 100 / 1000 = 1.2 and the minimum is 20, cut to the
		     // track's 12. The content does scroll, with a range of 900, yet without travel the
		     // bar is not usable.
		     ASSERT_TRUE(MeasureScroll({100, 1000, 50, 12, 20}, g));
		     EXPECT_EQ(g.thumb, 12);
		     EXPECT_EQ(g.travel, 0);
		     EXPECT_FALSE(g.usable);
	     }},
	    {"a thin thumb is raised to the minimum and the range maps onto the rest of the track",
	     [] {
		     ScrollGeometry g;
		     ASSERT_TRUE(MeasureScroll({100, 10000, 0, 200, 30}, g)); // proportional 2
		     EXPECT_EQ(g.thumb, 30);
		     EXPECT_EQ(g.position, 0);
		     // The range is 9900 and the travel 200 - 30 = 170, so the last offset lands on 170
		     // and half of it, 4950, on 85.
		     ASSERT_TRUE(MeasureScroll({100, 10000, 9900, 200, 30}, g));
		     EXPECT_EQ(g.position, 170);
		     ASSERT_TRUE(MeasureScroll({100, 10000, 4950, 200, 30}, g));
		     EXPECT_EQ(g.position, 85);
		     // A minimum equal to the proportional thumb changes nothing.
		     ASSERT_TRUE(MeasureScroll({100, 400, 0, 200, 50}, g));
		     EXPECT_EQ(g.thumb, 50);
	     }},
	    {"a drag grabbed at the thumb's middle centres it under the pointer",
	     [] {
		     ScrollGeometry g;
		     ASSERT_TRUE(MeasureScroll({100, 400, 0, 200, 0}, g)); // thumb 50, travel 150, range 300
		     double offset = -1;
		     ASSERT_TRUE(ScrollDragOffset(g, 100, 0.5, offset));
		     EXPECT_EQ(offset, 150); // thumb start 75 of 150
		     // The thumb would start at -30 - 25 = -55, which is held to 0. At pointer 260 it
		     // would start at 235, past the travel of 150, which gives the full range of 300.
		     ASSERT_TRUE(ScrollDragOffset(g, -30, 0.5, offset));
		     EXPECT_EQ(offset, 0);
		     ASSERT_TRUE(ScrollDragOffset(g, 260, 0.5, offset));
		     EXPECT_EQ(offset, 300);
		     offset = -1;
		     EXPECT_FALSE(ScrollDragOffset(g, 100, 1.5, offset));
		     EXPECT_EQ(offset, -1);
	     }},
	    {"a page is the viewport less a line, never below a line nor above the viewport",
	     [] {
		     ScrollGeometry g;
		     ASSERT_TRUE(MeasureScroll({100, 1000, 400, 100, 0}, g));
		     for (const auto &[line, distance] : {std::pair{30.0, 70.0}, {80.0, 80.0}, {150.0, 100.0}}) {
			     double offset = -1;
			     ASSERT_TRUE(ScrollStepOffset(g, ScrollStep::PageForward, line, offset));
			     EXPECT_EQ(offset, 400 + distance) << line;
			     ASSERT_TRUE(ScrollStepOffset(g, ScrollStep::PageBack, line, offset));
			     EXPECT_EQ(offset, 400 - distance) << line;
		     }
	     }},
	    {"line steps stop at the ends",
	     [] {
		     ScrollGeometry g;
		     double offset = -1;
		     ASSERT_TRUE(MeasureScroll({100, 500, 0, 100, 0}, g));
		     ASSERT_TRUE(ScrollStepOffset(g, ScrollStep::LineBack, 30, offset));
		     EXPECT_EQ(offset, 0);
		     ASSERT_TRUE(MeasureScroll({100, 500, 400, 100, 0}, g));
		     ASSERT_TRUE(ScrollStepOffset(g, ScrollStep::LineForward, 30, offset));
		     EXPECT_EQ(offset, 400);
		     offset = -1;
		     EXPECT_FALSE(ScrollStepOffset(g, ScrollStep::LineForward, 0, offset));
		     EXPECT_EQ(offset, -1);
		     // Here offset + (range - offset) rounds one ulp past the range; the step stops at it.
		     const ScrollGeometry ulp{0x1.acb777afb698bp+9, 0x1.92b1aad425c8bp+9, 0x1.d4f3f74b59146p+7, 100, 50, 0, 50,
		                              true};
		     // The page here is about 857.4 - 262.9 = 594.6, more than the 570.9 left before the
		     // end at 805.4, so the step has to finish on the range itself. The geometry is
		     // checked first, so that a refusal could not be blamed on it.
		     ASSERT_TRUE(ValidScrollGeometry(ulp));
		     ASSERT_TRUE(ScrollStepOffset(ulp, ScrollStep::PageForward, 0x1.06dffdcf77e46p+8, offset));
		     EXPECT_EQ(offset, ulp.range);
	     }},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		row.check();
	}
}

double Odd(std::mt19937_64 &rng, double low, double high) {
	static const double odd[] = {0.0, -0.0, -1.0, 1e300, -1e-300, NaN, INF, -INF};
	// About one draw in twelve is replaced by a special value: a signed zero, a negative, a huge
	// or tiny number, NaN or an infinity. The rest are spread evenly from low up to high.
	if (rng() % 12 == 0) {
		return odd[rng() % std::size(odd)];
	}
	return std::uniform_real_distribution<double>(low, high)(rng);
}

TEST(ScrollGeometry, RandomInputsWriteOnlyConsistentResults) {
	std::mt19937_64 rng(355);
	// No accepted measurement holds -7 in these fields, so a refused call that wrote even one of
	// them shows up in the comparison.
	const ScrollGeometry poison{-7, -7, -7, -7, -7, -7, -7, true};
	size_t measured = 0;
	for (int i = 0; i < 1000000; i++) {
		const double viewport = Odd(rng, 0, 1000);
		// The content is a multiple of the viewport, so factors below 1 give lists that fit and
		// larger ones give lists that scroll. The braces fix the order of the draws from left to
		// right.
		const ScrollMetrics m{viewport, viewport * Odd(rng, 0, 3), Odd(rng, -200, 2000), Odd(rng, 0, 500),
		                      Odd(rng, 0, 100)};
		ScrollGeometry g = poison;
		if (!MeasureScroll(m, g)) {
			ASSERT_EQ(g, poison) << i;
			continue;
		}
		measured++;
		ASSERT_TRUE(ValidScrollGeometry(g)) << i;
		const double line = Odd(rng, 0, 300);
		double offset = -7;
		// Values 0 to 5 are the real steps and 6 is none, so the refusal of an unknown step is
		// drawn as well.
		const auto step = static_cast<ScrollStep>(rng() % 7);
		if (ScrollStepOffset(g, step, line, offset)) {
			// A NaN offset fails this condition too, since each comparison with NaN is false.
			ASSERT_TRUE(offset >= 0 && offset <= g.range) << i;
		} else {
			ASSERT_EQ(offset, -7) << i;
		}
		offset = -7;
		if (ScrollDragOffset(g, Odd(rng, -100, 600), Odd(rng, -0.2, 1.2), offset)) {
			ASSERT_TRUE(offset >= 0 && offset <= g.range) << i;
		} else {
			ASSERT_EQ(offset, -7) << i;
		}
	}
	std::printf("scroll property: %zu of 1000000 metrics measured\n", measured);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
