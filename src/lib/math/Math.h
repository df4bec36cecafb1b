#pragma once

#include <climits>
#include <cmath>

#include "lib/math/Vector.h"

/*
	kaMath has members named INFINITY, INT_MAX and INT_MIN, which the C macros of the same names
	would rewrite (kaMath::INT_MAX would become kaMath::2147483647). The macros are set aside only
	while the class is declared and come back unchanged after it, so headers and #if tests that
	follow still see the standard values. Code that names the members includes
	"lib/math/MathNames.h" after its other headers (a source file) or sets the macros aside around
	its own use (a header).
*/
#pragma push_macro("INFINITY")
#pragma push_macro("INT_MAX")
#pragma push_macro("INT_MIN")
#undef INFINITY
#undef INT_MAX
#undef INT_MIN

class kaMath {
public:
	static constexpr float PI = 3.14159265358979323846f;
	static constexpr float TWO_PI = 2.0f * PI;
	static constexpr float HALF_PI = 0.5f * PI;
	static constexpr float ONEFOURTH_PI = 0.25f * PI;
	static constexpr float THREEFOURTHS_PI = 0.75f * PI;
	static constexpr float E = 2.71828182845904523536f;
	static constexpr float SQRT_TWO = 1.41421356237309504880f;
	static constexpr float SQRT_THREE = 1.73205080756887729352f;
	static constexpr float SQRT_1OVER2 = 0.70710678118654752440f;
	static constexpr float SQRT_1OVER3 = 0.57735026918962576450f;
	static constexpr float M_DEG2RAD = PI / 180.0f;
	static constexpr float M_RAD2DEG = 180.0f / PI;
	static constexpr float M_SEC2MS = 1000.0f;
	static constexpr float M_MS2SEC = 0.001f;
	// The library's stand-in for infinity: large, but finite.
	static constexpr float INFINITY = 1e30f;
	static constexpr float FLOAT_EPSILON = 1.192092896e-07f;
	static constexpr int INT_MAX = 2147483647;
	static constexpr int INT_MIN = -INT_MAX - 1;

	static bool initialized;

	static void Init();

	// Small float format, lowest bit first: mantissa (M bits, the top of the IEEE mantissa),
	// exponent magnitude (E - 1 bits), exponent sign, value sign. Valid for 1 <= E <= 8 and
	// 0 <= M <= 23.
	static float BitsToFloat(int bits, int exponentBits, int mantissaBits);
	static int FloatToBits(float f, int exponentBits, int mantissaBits);

	// polar = (radius, azimuth from +x in the x-y plane, inclination from +z), radians.
	static void ArtesianFromPolar(kaVec3 &cartesian, kaVec3 polar);
	static void PolarFromArtesian(kaVec3 &polar, kaVec3 cartesian);

	static float BarycentricTriangleArea(const kaVec3 &normal, const kaVec3 &a, const kaVec3 &b, const kaVec3 &c);
	static void BarycentricEvaluate(kaVec2 &out, const kaVec3 &point, const kaVec3 &normal, const float area,
		const kaVec3 corners[3], const kaVec2 cornerSt[3]);

	// Sine and cosine by six-term polynomials after reducing the angle (radians) to a quarter turn
	// and a sign; within about 1e-7 of the library functions, and cheaper.
	static float Sin16(float a);
	static float Cos16(float a);

	static float Lerp(const kaVec2 &range, const float frac);
	static float Lerp(const float from, const float to, const float frac);
	static float MidPointLerp(const float start, const float mid, const float end, const float frac);

	static float dBToScale(const float dB);
	static float ScaleToDb(const float scale);

	static float Distance(kaVec3 a, kaVec3 b);
	static float DistanceSquared(kaVec3 a, kaVec3 b);
	static kaVec3 CrossProduct(const kaVec3 &a, const kaVec3 &b);
	static kaVec3 CreateVector(const float x, const float y, const float z);
	static kaVec4 CreateVector(const float x, const float y, const float z, const float w);
	static kaVec3 ReflectVector(kaVec3 v, kaVec3 n);
};

#pragma pop_macro("INT_MIN")
#pragma pop_macro("INT_MAX")
#pragma pop_macro("INFINITY")
