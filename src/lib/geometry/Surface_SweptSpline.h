#pragma once

#include "lib/geometry/Curve.h"
#include "lib/geometry/Surface.h"
#include "lib/math/Matrix.h"

/*
==============================================================
	kaSurface_SweptSpline

	A tube: the cross-section curve carried along the path curve, turned at every step by a
	frame that follows the path's direction with as little twist as possible. A curve value's
	fourth component is a texture coordinate: the cross-section's becomes s, the path's t.

	The surface owns both curves from the moment they are set.
==============================================================
*/

class kaSurface_SweptSpline : public kaSurface {
public:
	kaSurface_SweptSpline() = default;
	~kaSurface_SweptSpline();

	// The curves are owned: a copy would delete them twice.
	kaSurface_SweptSpline(const kaSurface_SweptSpline &) = delete;
	kaSurface_SweptSpline &operator=(const kaSurface_SweptSpline &) = delete;

	// Takes ownership and deletes the path held so far.
	void SetSpline(kaCurve_Spline<kaVec4> *spline);
	// Takes ownership and deletes the cross-section held so far.
	void SetSweptSpline(kaCurve_Spline<kaVec4> *sweptSpline);
	// The cross-section becomes a closed NURBS circle of this radius.
	void SetSweptCircle(const float radius);

	// Rows are the frame's axes, row 2 the path direction. newFrame may be previousFrame.
	void GetFrame(const kaMat3 &previousFrame, const kaVec3 &dir, kaMat3 &newFrame) const;

	// Rebuilds the whole surface: splineSubdivisions rings along the path, each of
	// sweptSplineSubdivisions vertices. Without both curves the surface is emptied. Fewer than
	// two subdivisions on either curve are refused with a warning and leave the surface as it was.
	void Tessellate(const int splineSubdivisions, const int sweptSplineSubdivisions);

protected:
	kaCurve_Spline<kaVec4> *spline = nullptr;
	kaCurve_Spline<kaVec4> *sweptSpline = nullptr;
};
