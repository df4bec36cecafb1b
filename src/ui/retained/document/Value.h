#pragma once

// The typed values of a retained document (a node's property, a token, a keyframe, what stands
// behind an alias), their CSS text, interpolation, the keyframes' cubic-Bezier easing, and the
// range check of every state value.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velmor::ui {

// A state value; the index is the declared kind: 0 number, 1 bool, 2 string. A string literal
// picks the string, never the bool.
using StateValue = std::variant<double, bool, std::string>;

// The numbers are stored in instance snapshots: never renumber.
enum class ValueType : uint32_t {
	Number = 0,
	Length = 1,
	Colour = 2,
	Keyword = 3,
	Font = 4,
	Text = 5,
	Transform = 6,
	Image = 7,
};

struct Value {
	ValueType kind = ValueType::Number;
	// A number or length in 0; red, green, blue, alpha in 0..3; a transform's translation x, y,
	// scale x, y and rotation in degrees. Unused components are 0.
	std::array<double, 5> components{};
	std::string unit; // a length's, or a transform translation's
	std::string text; // a keyword, font family, localisation key or image path

	std::string Css() const;
	// Same kind, same unit bytes, and a kind that animates: number, length, colour, transform.
	bool CanInterpolate(const Value &other) const;
	// Interpolable values blend component-wise with t clamped to 0..1, colours with premultiplied
	// alpha; others step to other at t >= 1 (or a NaN t).
	Value Interpolate(const Value &other, double t) const;

	bool operator==(const Value &) const = default;
};

// A cubic Bezier from (0, 0) to (1, 1) through (x1, y1) and (x2, y2).
struct Easing {
	double x1 = 0.0;
	double y1 = 0.0;
	double x2 = 1.0;
	double y2 = 1.0;

	// Eased progress for linear progress x, clamped to 0..1.
	double Evaluate(double x) const;

	bool operator==(const Easing &) const = default;
};

// Finite numbers of magnitude at most 1e12, any bool, strings of at most 65536 bytes of strict
// UTF-8.
bool ValidStateValue(const StateValue &value);

namespace detail {

// Ten significant digits in the general style ("%.10g"'s text): the numbers of CSS text and of the
// validator's range messages.
std::string Number(double x);

} // namespace detail

} // namespace velmor::ui
