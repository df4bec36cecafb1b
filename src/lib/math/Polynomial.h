#pragma once

#include "lib/math/Complex.h"

/*
	A polynomial with real coefficients; coefficient[i] multiplies x^i. The coefficients live in a
	16-byte-aligned block whose capacity is a multiple of 4 floats.
*/
class kaPolynomial {
public:
	// No coefficients at all (degree -1) until a degree is set.
	kaPolynomial() : degree(-1), allocated(0), coefficient(nullptr) {}
	// All coefficients 0.
	explicit kaPolynomial(int d);
	// Coefficients from the constant term up.
	kaPolynomial(float a, float b);
	kaPolynomial(float a, float b, float c);
	kaPolynomial(float a, float b, float c, float d);
	kaPolynomial(float a, float b, float c, float d, float e);
	kaPolynomial(const kaPolynomial &p);
	kaPolynomial &operator=(const kaPolynomial &p);
	~kaPolynomial();

	float operator[](int index) const;
	float &operator[](int index);

	int GetDegree() const { return degree; }
	// Sets the degree (-1 drops every coefficient); with keep the old coefficients stay and
	// new ones are 0.
	void SetDegree(int d, bool keep = true);
	void Zero() { Zero(degree); }
	void Zero(int d);

	// All degree complex roots, sorted by ascending real part; returns the degree.
	int GetRoots(kaComplex *roots) const;
	// The real roots; the array holds at least degree entries. Returns their number.
	int GetRoots(float *roots) const;

	// Real roots of a*x^3 + b*x^2 + c*x + d: 1 or 3 of them.
	static int GetRoots3(float a, float b, float c, float d, float *roots);
	// Real roots of a*x^4 + b*x^3 + c*x^2 + d*x + e: 0, 2 or 4 of them.
	static int GetRoots4(float a, float b, float c, float d, float e, float *roots);

	// Laguerre refinement of x towards a root of the complex polynomial of the given degree;
	// returns the iteration at which it stopped (at most 80).
	int Laguer(const kaComplex *coef, const int degree, kaComplex &x) const;

	int GetDimension() const { return degree + 1; }
	const float *ToFloatPtr() const { return coefficient; }
	float *ToFloatPtr() { return coefficient; }
	const char *ToString(int precision = 2) const;

	// Start-up exercise of the root finders; silent, frees what it takes.
	static void Test();

private:
	int degree;
	int allocated;
	float *coefficient;

	void Resize(int d, bool keep);
};
