// Document values: their CSS text, interpolation and easing against worked examples and a float64
// transcription in Python, and the state value check.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Validator.h"
#include "ui/retained/document/Value.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Easing;
using velmor::ui::StateValue;
using velmor::ui::Value;
using velmor::ui::ValueType;

// Braces with fewer than five numbers leave the remaining components zero, so {50} is stored as
// {50, 0, 0, 0, 0} and whole-array comparisons stay meaningful.
Value Make(ValueType kind, std::array<double, 5> components, const char *unit = "", const char *text = "") {
	Value v;
	v.kind = kind;
	v.components = components;
	v.unit = unit;
	v.text = text;
	return v;
}

Value Colour(double r, double g, double b, double a) {
	return Make(ValueType::Colour, {r, g, b, a, 0.0});
}

TEST(DocumentValue, CssTextOfEachKind) {
	struct Case {
		Value value;
		const char *css;
	};
	// Channels are scaled to 255 and rounded: 0.5 gives 127.5, written 128, and 0.25 gives 63.75,
	// written 64. Numbers carry ten significant digits, so a third ends after ten threes and 1e10
	// already takes exponent form. A Text value has no CSS form and yields an empty string.
	const Case cases[] = {
	    {Make(ValueType::Transform, {10, -4, 1, 1.25, 90}, "dp"), "translate(10dp,-4dp) scale(1,1.25) rotate(90deg)"},
	    {Colour(1, 0.5, 0, 0.25), "rgba(255,128,0,64)"},
	    {Colour(0, 0, 0, 1), "rgba(0,0,0,255)"},
	    {Colour(0, 0, 0, 0.5), "rgba(0,0,0,128)"},
	    {Make(ValueType::Length, {0}, "dp"), "0dp"},
	    {Make(ValueType::Length, {50}, "%"), "50%"},
	    {Make(ValueType::Length, {1.5}, "em"), "1.5em"},
	    {Make(ValueType::Number, {12}), "12"},
	    {Make(ValueType::Number, {0.5}), "0.5"},
	    {Make(ValueType::Number, {1.0 / 3.0}), "0.3333333333"},
	    {Make(ValueType::Number, {0.00001}), "1e-05"},
	    {Make(ValueType::Number, {-0.0}), "-0"},
	    {Make(ValueType::Number, {1e10}), "1e+10"},
	    {Make(ValueType::Keyword, {}, "", "flex"), "flex"},
	    {Make(ValueType::Font, {}, "", "sans"), "sans"},
	    {Make(ValueType::Image, {}, "", "material:gui/x"), "material:gui/x"},
	    {Make(ValueType::Image, {}), ""},
	    {Make(ValueType::Text, {}, "", "#str_menu"), ""},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(c.value.Css(), c.css);
	}
}

TEST(DocumentValue, InterpolationExamples) {
	const Value red = Colour(1, 0, 0, 0);
	const Value blue = Colour(0, 0, 1, 1);
	// Colours blend with their channels weighted by alpha. Red has alpha 0 and adds nothing; blue
	// gives 0.5 blue at alpha 0.5, and dividing by that alpha restores full blue. Unweighted
	// blending would give 0.5 red here.
	const Value half = red.Interpolate(blue, 0.5);
	EXPECT_EQ(half.components, (std::array<double, 5>{0, 0, 1, 0.5, 0}));

	const Value clear = Colour(0.2, 0.4, 0.6, 0);
	// With both alphas zero there is no alpha to divide by, so the result is all zeros, even at
	// the end points, where the input colours are not handed back.
	for (const double t : {0.0, 0.3, 1.0}) {
		EXPECT_EQ(clear.Interpolate(Colour(0.9, 0.9, 0.9, 0), t).components, (std::array<double, 5>{}));
	}

	const Value dp = Make(ValueType::Length, {1}, "dp");
	const Value px = Make(ValueType::Length, {9}, "px");
	// Lengths in different units do not blend: the start value holds for fractions below 1 and the
	// end value takes over at 1.
	EXPECT_FALSE(dp.CanInterpolate(px));
	EXPECT_EQ(dp.Interpolate(px, 0.99), dp);
	EXPECT_EQ(dp.Interpolate(px, 1.0), px);
	EXPECT_EQ(dp.Interpolate(px, std::nan("")), px);

	const Value from = Make(ValueType::Length, {0}, "dp");
	const Value to = Make(ValueType::Length, {10}, "dp");
	EXPECT_EQ(from.Interpolate(to, 0.25).Css(), "2.5dp");
	// Fractions outside 0 to 1 are clamped, so -3 gives the start and 7 the end rather than -30dp
	// and 70dp.
	EXPECT_EQ(from.Interpolate(to, -3).Css(), "0dp");
	EXPECT_EQ(from.Interpolate(to, 7).Css(), "10dp");
	// A NaN fraction ends the segment here too, rather than writing "nan" into a style.
	EXPECT_EQ(from.Interpolate(to, std::nan("")).Css(), "10dp");

	const Value keyword = Make(ValueType::Keyword, {}, "", "none");
	EXPECT_FALSE(keyword.CanInterpolate(keyword));
}

TEST(DocumentValue, EasingExamples) {
	const Easing ease{0.25, 0.1, 0.25, 1};
	EXPECT_EQ(ease.Evaluate(0), 0);
	EXPECT_EQ(ease.Evaluate(1), 1);
	EXPECT_EQ(ease.Evaluate(1.5), 1);
	EXPECT_EQ(ease.Evaluate(-0.1), 0);
	EXPECT_GT(ease.Evaluate(0.5), 0.5);
	// When both control points lie on the diagonal the curve is y = x, and the result must equal
	// the input exactly, with no solver error.
	for (const Easing diagonal : {Easing{0, 0, 1, 1}, Easing{0.3, 0.3, 0.7, 0.7}}) {
		EXPECT_EQ(diagonal.Evaluate(0.37), 0.37);
	}
}

TEST(DocumentValue, StateValueRanges) {
	struct Case {
		StateValue value;
		bool valid;
	};
	// Both limits are inclusive: magnitude 1e12 and 65536 bytes pass, one step beyond fails. The
	// malformed strings cover an overlong form, a surrogate, a code point past the Unicode range,
	// a stray continuation byte and a cut-off sequence. The explicit length 3 keeps the embedded
	// NUL in the last string.
	const Case cases[] = {
	    {1e12, true},
	    {-1e12, true},
	    {1.0000001e12, false},
	    {std::numeric_limits<double>::infinity(), false},
	    {std::nan(""), false},
	    {false, true},
	    {std::string(65536, 'a'), true},
	    {std::string(65537, 'a'), false},
	    {std::string("\xe2\x82\xac"), true},
	    {std::string("\xc0\x80"), false},
	    {std::string("\xed\xa0\x80"), false},
	    {std::string("\xf4\x90\x80\x80"), false},
	    {std::string("a\x80"), false},
	    {std::string("\xe2\x82"), false},
	    {std::string("a\0b", 3), false},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		EXPECT_EQ(velmor::ui::ValidStateValue(cases[i].value), cases[i].valid) << i;
	}
	// The starting 99 shows that the call writes the offset: 2 is where the incomplete sequence
	// begins, after the two ASCII letters.
	size_t at = 99;
	EXPECT_FALSE(velmor::ui::Utf8("ab\xe2\x82", at));
	EXPECT_EQ(at, 2u);
}

// Empty fields between separators are kept, but getline yields nothing after a trailing separator,
// so "a,b," gives two fields. An empty final column would therefore change the field count that
// the reader tests.
std::vector<std::string> Split(const std::string &line, char separator) {
	std::vector<std::string> fields;
	std::string field;
	std::istringstream in(line);
	while (std::getline(in, field, separator)) {
		fields.push_back(field);
	}
	return fields;
}

double Parse(const std::string &text) {
	return std::strtod(text.c_str(), nullptr);
}

// Five fields from at: kind, unit, text, components.
Value Read(const std::vector<std::string> &fields, size_t at) {
	Value v;
	v.kind = static_cast<ValueType>(std::stoi(fields[at]));
	// A lone "-" stands for an empty column.
	v.unit = fields[at + 1] == "-" ? "" : fields[at + 1];
	v.text = fields[at + 2] == "-" ? "" : fields[at + 2];
	const std::vector<std::string> numbers = Split(fields[at + 3], ',');
	for (size_t i = 0; i < 5 && i < numbers.size(); i++) {
		v.components[i] = Parse(numbers[i]);
	}
	return v;
}

// Comparing bytes tells -0.0 from 0.0 and accepts a NaN with the same bits, where == would do the
// opposite in both cases.
bool SameBits(const std::array<double, 5> &a, const std::array<double, 5> &b) {
	return std::memcmp(a.data(), b.data(), sizeof(double) * 5) == 0;
}

TEST(DocumentValue, AgreesWithTheFloat64Reference) {
	// The path is quoted because popen hands the command to a shell. The last argument must match
	// the two counts expected at the end.
	const std::string command = "/usr/bin/python3 -B " +
	                            ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/retained/values_reference.py") +
	                            " 100000";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string line;
	char chunk[4096];
	int values = 0;
	int easings = 0;
	int failures = 0;
	while (fgets(chunk, sizeof(chunk), pipe) != nullptr) {
		// A line longer than the chunk arrives in pieces and is joined until its newline is seen.
		line += chunk;
		if (line.empty() || line.back() != '\n') {
			continue;
		}
		line.pop_back();
		const std::vector<std::string> f = Split(line, '\t');
		// Columns of a value row: 1 to 4 the start, 5 to 8 the end, 9 the fraction, 10 the CSS of
		// the start, 11 to 14 the expected result, 15 its CSS.
		if (f.size() == 16 && f[0] == "v") {
			const Value a = Read(f, 1);
			const Value b = Read(f, 5);
			const double t = Parse(f[9]);
			const Value r = Read(f, 11);
			const Value got = a.Interpolate(b, t);
			const std::string css = a.Css();
			const std::string gotCss = got.Css();
			const bool ok = css == (f[10] == "-" ? "" : f[10]) && got.kind == r.kind && got.unit == r.unit &&
			                got.text == r.text && SameBits(got.components, r.components) &&
			                gotCss == (f[15] == "-" ? "" : f[15]);
			// The increment runs for each mismatch, while the comparison limits the printed ones
			// to ten, a limit shared with the easing rows.
			if (!ok && failures++ < 10) {
				ADD_FAILURE() << line << "\n got " << css << " / " << gotCss;
			}
			values++;
		} else if (f.size() == 7 && f[0] == "e") {
			const Easing e{Parse(f[1]), Parse(f[2]), Parse(f[3]), Parse(f[4])};
			const double expected = Parse(f[6]);
			const double got = e.Evaluate(Parse(f[5]));
			const bool bothNaN = std::isnan(got) && std::isnan(expected);
			// Written as a negated <= so that a NaN on just one side counts as a failure; a plain
			// > would be false and let it through.
			if (!bothNaN && !(std::fabs(got - expected) <= 1e-15) && failures++ < 10) {
				ADD_FAILURE() << line << "\n got " << got;
			}
			easings++;
		} else {
			ADD_FAILURE() << "unreadable line: " << line;
		}
		line.clear();
	}
	// The exit status catches a script that failed, and the counts below catch output that ended
	// early.
	ASSERT_EQ(pclose(pipe), 0);
	EXPECT_EQ(values, 100000);
	EXPECT_EQ(easings, 100000);
	EXPECT_EQ(failures, 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
