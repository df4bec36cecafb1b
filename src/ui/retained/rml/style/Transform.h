#pragma once

#include "ui/retained/rml/style/Property.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

// A number with its unit, as a transform function takes it.
struct NumericValue {
	float number = 0.0f;
	Unit unit = Unit::UNKNOWN;

	bool operator==(const NumericValue &o) const { return number == o.number && unit == o.unit; }
};

// One function of a transform list.
struct TransformPrimitive {
	enum Type { TRANSLATEX, TRANSLATEY, TRANSLATE2D, SCALEX, SCALEY, SCALE2D, ROTATE2D };

	Type type = TRANSLATE2D;
	// The second is used by the two-argument functions only.
	NumericValue values[2];

	bool operator==(const TransformPrimitive &o) const {
		return type == o.type && values[0] == o.values[0] && values[1] == o.values[1];
	}
	// The function as CSS writes it, such as translate(4dp,5dp).
	String ToString() const;
};

namespace Transforms {
inline TransformPrimitive TranslateX(float x, Unit unit = Unit::PX) {
	return {TransformPrimitive::TRANSLATEX, {{x, unit}, {}}};
}
inline TransformPrimitive TranslateY(float y, Unit unit = Unit::PX) {
	return {TransformPrimitive::TRANSLATEY, {{y, unit}, {}}};
}
inline TransformPrimitive Translate2D(float x, float y, Unit unit = Unit::PX) {
	return {TransformPrimitive::TRANSLATE2D, {{x, unit}, {y, unit}}};
}
inline TransformPrimitive ScaleX(float x) {
	return {TransformPrimitive::SCALEX, {{x, Unit::NUMBER}, {}}};
}
inline TransformPrimitive ScaleY(float y) {
	return {TransformPrimitive::SCALEY, {{y, Unit::NUMBER}, {}}};
}
inline TransformPrimitive Scale2D(float x, float y) {
	return {TransformPrimitive::SCALE2D, {{x, Unit::NUMBER}, {y, Unit::NUMBER}}};
}
inline TransformPrimitive Rotate2D(float angle, Unit unit = Unit::DEG) {
	return {TransformPrimitive::ROTATE2D, {{angle, unit}, {}}};
}
} // namespace Transforms

// A transform list; an empty one is "none".
class Transform {
public:
	using PrimitiveList = Vector<TransformPrimitive>;

	Transform() = default;
	explicit Transform(PrimitiveList primitives_) : primitives(std::move(primitives_)) {}

	// A transform property holding these primitives.
	static Property MakeProperty(PrimitiveList primitives) {
		return Property(std::make_shared<Transform>(std::move(primitives)), Unit::TRANSFORM);
	}

	const PrimitiveList &GetPrimitives() const { return primitives; }
	void AddPrimitive(const TransformPrimitive &primitive) { primitives.push_back(primitive); }
	size_t GetNumPrimitives() const { return primitives.size(); }
	const TransformPrimitive &GetPrimitive(size_t index) const { return primitives[index]; }

	// The list as CSS writes it, functions separated by one blank; "none" when empty.
	String ToString() const;

	bool operator==(const Transform &o) const { return primitives == o.primitives; }

private:
	PrimitiveList primitives;
};

} // namespace velmor::rml
