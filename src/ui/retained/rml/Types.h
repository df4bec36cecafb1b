#pragma once

// The value types of the retained UI core: strings, vectors, rectangles, colours, meshes, variants
// and the opaque handles the back ends hand out. Standard C++ only: the core links no engine code.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velmor::rml {

using byte = unsigned char;
using String = std::string;
using StringView = std::string_view;
template <typename T>
using Vector = std::vector<T>;
template <typename T>
using Span = std::span<T>;
template <typename T>
using SharedPtr = std::shared_ptr<T>;
template <typename T>
using UniquePtr = std::unique_ptr<T>;
template <typename T>
using Function = std::function<T>;

// Handles are the back ends' own values; 0 always means none.
using CompiledGeometryHandle = uintptr_t;
using TextureHandle = uintptr_t;
using CompiledFilterHandle = uintptr_t;
using CompiledShaderHandle = uintptr_t;
using LayerHandle = uintptr_t;
using FontFaceHandle = uintptr_t;
using FontEffectsHandle = uintptr_t;
using FileHandle = uintptr_t;
using DecoratorDataHandle = uintptr_t;

template <typename T>
struct Vector2 {
	T x = T();
	T y = T();

	constexpr Vector2() = default;
	constexpr explicit Vector2(T v) : x(v), y(v) {}
	constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}
	template <typename U>
	constexpr explicit operator Vector2<U>() const {
		return Vector2<U>(static_cast<U>(x), static_cast<U>(y));
	}

	constexpr Vector2 operator+(const Vector2 &o) const { return {x + o.x, y + o.y}; }
	constexpr Vector2 operator-(const Vector2 &o) const { return {x - o.x, y - o.y}; }
	constexpr Vector2 operator-() const { return {-x, -y}; }
	constexpr Vector2 operator*(T s) const { return {x * s, y * s}; }
	constexpr Vector2 operator/(T s) const { return {x / s, y / s}; }
	constexpr Vector2 operator*(const Vector2 &o) const { return {x * o.x, y * o.y}; }
	constexpr Vector2 operator/(const Vector2 &o) const { return {x / o.x, y / o.y}; }
	constexpr Vector2 &operator+=(const Vector2 &o) { return *this = *this + o; }
	constexpr Vector2 &operator-=(const Vector2 &o) { return *this = *this - o; }
	constexpr bool operator==(const Vector2 &o) const { return x == o.x && y == o.y; }
	constexpr bool operator!=(const Vector2 &o) const { return !(*this == o); }
};
using Vector2f = Vector2<float>;
using Vector2i = Vector2<int>;

// An axis-aligned rectangle held as its two corners, top-left inclusive.
template <typename T>
class Rectangle {
public:
	using Vector2Type = Vector2<T>;

	constexpr Rectangle() = default;
	static constexpr Rectangle FromPosition(Vector2Type pos) { return Rectangle(pos, pos); }
	static constexpr Rectangle FromPositionSize(Vector2Type pos, Vector2Type size) { return Rectangle(pos, pos + size); }
	static constexpr Rectangle FromSize(Vector2Type size) { return Rectangle(Vector2Type(), size); }
	static constexpr Rectangle FromCorners(Vector2Type top_left, Vector2Type bottom_right) {
		return Rectangle(top_left, bottom_right);
	}

	constexpr T Left() const { return p0.x; }
	constexpr T Top() const { return p0.y; }
	constexpr T Right() const { return p1.x; }
	constexpr T Bottom() const { return p1.y; }
	constexpr T Width() const { return p1.x - p0.x; }
	constexpr T Height() const { return p1.y - p0.y; }
	constexpr Vector2Type Position() const { return p0; }
	constexpr Vector2Type TopLeft() const { return p0; }
	constexpr Vector2Type BottomRight() const { return p1; }
	constexpr Vector2Type Size() const { return p1 - p0; }
	// A rectangle whose corners are not in order holds nothing.
	constexpr bool Valid() const { return p0.x <= p1.x && p0.y <= p1.y; }

	constexpr bool operator==(const Rectangle &o) const { return p0 == o.p0 && p1 == o.p1; }
	constexpr bool operator!=(const Rectangle &o) const { return !(*this == o); }

private:
	constexpr Rectangle(Vector2Type a, Vector2Type b) : p0(a), p1(b) {}
	Vector2Type p0;
	Vector2Type p1;
};
using Rectanglei = Rectangle<int>;
using Rectanglef = Rectangle<float>;

template <typename T, int Max, bool Premultiplied>
struct Colour {
	T red = T();
	T green = T();
	T blue = T();
	T alpha = T(Max);

	constexpr Colour() = default;
	constexpr Colour(T r, T g, T b, T a = T(Max)) : red(r), green(g), blue(b), alpha(a) {}

	// Only a straight colour converts; multiplying twice would darken it.
	template <bool P = Premultiplied, std::enable_if_t<!P, int> = 0>
	constexpr Colour<T, Max, true> ToPremultiplied() const {
		return Colour<T, Max, true>(Scale(red), Scale(green), Scale(blue), alpha);
	}
	template <bool P = Premultiplied, std::enable_if_t<!P, int> = 0>
	constexpr Colour<T, Max, true> ToPremultiplied(float opacity) const {
		const T a = T(alpha * opacity + 0.5f);
		const Colour straight(red, green, blue, a);
		return straight.ToPremultiplied();
	}

	constexpr bool operator==(const Colour &o) const {
		return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
	}
	constexpr bool operator!=(const Colour &o) const { return !(*this == o); }

private:
	constexpr T Scale(T c) const { return T((int(c) * int(alpha) + Max / 2) / Max); }
};
using Colourb = Colour<byte, 255, false>;
using ColourbPremultiplied = Colour<byte, 255, true>;

// A 4x4 matrix stored column by column, as GL takes it.
class Matrix4f {
public:
	constexpr Matrix4f() = default;
	static constexpr Matrix4f Identity() {
		Matrix4f m;
		for (int i = 0; i < 4; i++) {
			m.columns[i][i] = 1.0f;
		}
		return m;
	}
	static constexpr Matrix4f Translate(float x, float y, float z) {
		Matrix4f m = Identity();
		m.columns[3][0] = x;
		m.columns[3][1] = y;
		m.columns[3][2] = z;
		return m;
	}
	static constexpr Matrix4f Scale(float x, float y, float z) {
		Matrix4f m = Identity();
		m.columns[0][0] = x;
		m.columns[1][1] = y;
		m.columns[2][2] = z;
		return m;
	}
	// Element (row, column).
	constexpr float &operator()(int row, int column) { return columns[column][row]; }
	constexpr float operator()(int row, int column) const { return columns[column][row]; }
	const float *data() const { return &columns[0][0]; }
	float *data() { return &columns[0][0]; }

	constexpr Matrix4f operator*(const Matrix4f &o) const {
		Matrix4f r;
		for (int c = 0; c < 4; c++) {
			for (int row = 0; row < 4; row++) {
				float sum = 0.0f;
				for (int k = 0; k < 4; k++) {
					sum += (*this)(row, k) * o(k, c);
				}
				r(row, c) = sum;
			}
		}
		return r;
	}
	constexpr bool operator==(const Matrix4f &o) const {
		for (int c = 0; c < 4; c++) {
			for (int row = 0; row < 4; row++) {
				if (columns[c][row] != o.columns[c][row]) {
					return false;
				}
			}
		}
		return true;
	}

private:
	float columns[4][4] = {};
};

struct Vertex {
	Vector2f position;
	ColourbPremultiplied colour;
	Vector2f tex_coord;
};

struct Mesh {
	Vector<Vertex> vertices;
	Vector<int> indices;

	explicit operator bool() const { return !indices.empty(); }
};

class Transform;
struct FilterDeclarationList;
struct DecoratorDeclarationList;
using TransformPtr = SharedPtr<Transform>;
using FiltersPtr = SharedPtr<const FilterDeclarationList>;
using DecoratorsPtr = SharedPtr<const DecoratorDeclarationList>;

// A tagged value of one of the few kinds the core passes around (attributes, filter parameters,
// property values).
class Variant {
public:
	enum Type : char {
		NONE = '-',
		BOOL = 'B',
		INT = 'i',
		FLOAT = 'f',
		STRING = 's',
		VOIDPTR = '*',
		COLOURB = 'g',
		TRANSFORMPTR = 't',
		FILTERSPTR = 'F',
		DECORATORSPTR = 'D'
	};

	Variant() = default;
	Variant(bool v) : value(v) {}
	Variant(int v) : value(v) {}
	Variant(float v) : value(v) {}
	Variant(double v) : value(static_cast<float>(v)) {}
	Variant(const char *v) : value(String(v != nullptr ? v : "")) {}
	Variant(String v) : value(std::move(v)) {}
	Variant(StringView v) : value(String(v)) {}
	Variant(void *v) : value(v) {}
	Variant(Colourb v) : value(v) {}
	Variant(TransformPtr v) : value(std::move(v)) {}
	Variant(FiltersPtr v) : value(std::move(v)) {}
	Variant(DecoratorsPtr v) : value(std::move(v)) {}

	Type GetType() const;
	void Clear() { value = std::monostate(); }

	// The value converted to T; the default when it has no such reading.
	template <typename T>
	T Get(T default_value = T()) const {
		T out = default_value;
		GetInto(out);
		return out;
	}
	bool GetInto(bool &out) const;
	bool GetInto(int &out) const;
	bool GetInto(float &out) const;
	bool GetInto(String &out) const;
	bool GetInto(void *&out) const;
	bool GetInto(Colourb &out) const;
	bool GetInto(TransformPtr &out) const;
	bool GetInto(FiltersPtr &out) const;
	bool GetInto(DecoratorsPtr &out) const;

	bool operator==(const Variant &o) const { return value == o.value; }
	bool operator!=(const Variant &o) const { return !(*this == o); }

private:
	std::variant<std::monostate, bool, int, float, String, void *, Colourb, TransformPtr, FiltersPtr, DecoratorsPtr>
	    value;
};

using Dictionary = std::unordered_map<String, Variant>;
using XMLAttributes = Dictionary;
using ElementAttributes = Dictionary;

enum class Character : char32_t { Null = 0, Replacement = 0xfffd };

enum class BoxArea { Margin, Border, Padding, Content, Auto };
enum class ClipMaskOperation { Set, SetInverse, Intersect };
enum class BlendMode { Blend, Replace };

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };
enum class ScrollFlag { None, Auto };

namespace Style {
enum class FontStyle : uint8_t { Normal, Italic };
enum class FontWeight : uint16_t { Auto = 0, Normal = 400, Bold = 700 };
enum class Direction : uint8_t { Auto, Ltr, Rtl };
} // namespace Style

// The core's log: every message goes to the installed system interface (Log.cpp).
class Log {
public:
	enum Type { LT_ALWAYS = 0, LT_ERROR, LT_ASSERT, LT_WARNING, LT_INFO, LT_DEBUG, LT_MAX };

	static void Message(Type type, const char *format, ...) __attribute__((format(printf, 2, 3)));
	static void Message(Type type, const String &message);
};

namespace Math {
// Nearest integer value, halves away from zero.
template <typename T>
inline T Round(T value) {
	return std::round(value);
}
} // namespace Math

} // namespace velmor::rml
