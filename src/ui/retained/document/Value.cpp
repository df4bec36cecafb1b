/*
 * Formats typed values as CSS text, blends pairs of them, solves the easing curve and range-checks
 * state values. Numeric components reach CSS text through detail::Number, colours after scaling to
 * 0..255. Interpolate asks CanInterpolate first and steps instead of blending when it refuses.
 */
#include "ui/retained/document/Value.h"

#include <cmath>

#include "ui/retained/FloatChars.h"
#include "ui/retained/document/Validator.h"

namespace velmor::ui {

namespace detail {

std::string Number(double x) {
	char buffer[64];
	const std::to_chars_result written = float_chars_detail::Precise(buffer, buffer + sizeof(buffer), x,
	                                                                 float_chars_detail::Style::General, 10);
	return std::string(buffer, written.ptr);
}

} // namespace detail

namespace {

constexpr double STATE_NUMBER_LIMIT = 1000000000000.0;
constexpr size_t STATE_STRING_LIMIT = 65536;
constexpr int EASING_STEPS = 40;

// 0..1 to 0..255, halves away from zero.
std::string Channel(double component) {
	return detail::Number(std::round(255.0 * component));
}

double Clamp01(double x) {
	return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x;
}

// The curve's coordinate at parameter u for the control coordinates p1 and p2.
double Bezier(double u, double p1, double p2) {
	// The end points 0 and 1 are implied: the first adds nothing and the last leaves u * u * u.
	const double v = 1.0 - u;
	return 3.0 * v * v * u * p1 + 3.0 * v * u * u * p2 + u * u * u;
}

} // namespace

std::string Value::Css() const {
	const std::array<double, 5> &c = components;
	switch (kind) {
		case ValueType::Number: return detail::Number(c[0]);
		case ValueType::Length: return detail::Number(c[0]) + unit;
		case ValueType::Colour:
			return "rgba(" + Channel(c[0]) + "," + Channel(c[1]) + "," + Channel(c[2]) + "," + Channel(c[3]) + ")";
		case ValueType::Keyword:
		case ValueType::Font:
		case ValueType::Image: return text;
		// The text member is a localisation key here, so there is no CSS to give.
		case ValueType::Text: return std::string();
		case ValueType::Transform:
			return "translate(" + detail::Number(c[0]) + unit + "," + detail::Number(c[1]) + unit + ") scale(" +
			       detail::Number(c[2]) + "," + detail::Number(c[3]) + ") rotate(" + detail::Number(c[4]) + "deg)";
	}
	return std::string();
}

bool Value::CanInterpolate(const Value &other) const {
	if (kind != other.kind || unit != other.unit) {
		return false;
	}
	return kind == ValueType::Number || kind == ValueType::Length || kind == ValueType::Colour ||
	       kind == ValueType::Transform;
}

Value Value::Interpolate(const Value &other, double t) const {
	if (!CanInterpolate(other)) {
		return t < 1.0 ? *this : other;
	}
	// A NaN fraction ends the segment, as it does for the values that step.
	t = std::isnan(t) ? 1.0 : Clamp01(t);
	Value result;
	result.kind = kind;
	result.unit = unit;
	result.text = text;
	for (size_t i = 0; i < components.size(); i++) {
		result.components[i] = components[i] + (other.components[i] - components[i]) * t;
	}
	if (kind == ValueType::Colour) {
		const double alpha = result.components[3];
		// Replaces the straight blend of red, green and blue; alpha keeps it. Opaque red to fully
		// transparent blue at t = 0.5 gives alpha 0.5 and red 1 * 1 * 0.5 / 0.5 = 1, blue 0, so
		// the invisible end lends no tint. At alpha 0 the channels become 0 rather than dividing
		// by zero.
		for (size_t i = 0; i < 3; i++) {
			result.components[i] =
			    alpha > 0.0
			        ? Clamp01((components[i] * components[3] * (1.0 - t) + other.components[i] * other.components[3] * t) /
			                  alpha)
			        : 0.0;
		}
	}
	return result;
}

double Easing::Evaluate(double x) const {
	if (x < 0.0) {
		return 0.0;
	}
	if (x > 1.0) {
		return 1.0;
	}
	if (x == 0.0 || x == 1.0) {
		return x;
	}
	// Both control points lie on the diagonal, so x and y agree at each u and no search is needed.
	if (x1 == y1 && x2 == y2) {
		return x;
	}
	double lo = 0.0;
	double hi = 1.0;
	// Bisects for the u whose x coordinate is x, which needs that coordinate to rise with u, as it
	// does for x1 and x2 within 0..1. Forty halvings narrow u to about 1e-12.
	for (int step = 0; step < EASING_STEPS; step++) {
		const double u = (lo + hi) / 2.0;
		if (Bezier(u, x1, x2) < x) {
			lo = u;
		} else {
			hi = u;
		}
	}
	return Bezier((lo + hi) / 2.0, y1, y2);
}

bool ValidStateValue(const StateValue &value) {
	if (const double *number = std::get_if<double>(&value)) {
		return std::isfinite(*number) && std::fabs(*number) <= STATE_NUMBER_LIMIT;
	}
	if (const std::string *text = std::get_if<std::string>(&value)) {
		size_t at = 0;
		// The size test comes first, so an oversized string is refused without being scanned.
		return text->size() <= STATE_STRING_LIMIT && Utf8(*text, at);
	}
	return true;
}

} // namespace velmor::ui
