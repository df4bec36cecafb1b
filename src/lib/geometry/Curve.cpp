/*
 * Emits the curve templates' member code for kaVec3, kaVec4 and kaAngles once; the header's extern
 * template lines suppress implicit instantiation elsewhere, so an entry declared there without its
 * counterpart here can fail at link time.
 */
#include "lib/geometry/Curve.h"

template class kaCurve<kaVec3>;
template class kaCurve<kaVec4>;
template class kaCurve<kaAngles>;
template class kaCurve_Spline<kaVec3>;
template class kaCurve_Spline<kaVec4>;
template class kaCurve_Spline<kaAngles>;
template class kaCurve_BSpline<kaVec3>;
template class kaCurve_BSpline<kaVec4>;
template class kaCurve_BSpline<kaAngles>;
template class kaCurve_UniformCubicBSpline<kaVec3>;
template class kaCurve_UniformCubicBSpline<kaVec4>;
template class kaCurve_UniformCubicBSpline<kaAngles>;
template class kaCurve_NonUniformBSpline<kaVec3>;
template class kaCurve_NonUniformBSpline<kaVec4>;
template class kaCurve_NonUniformBSpline<kaAngles>;
template class kaCurve_NURBS<kaVec3>;
template class kaCurve_NURBS<kaVec4>;
template class kaCurve_NURBS<kaAngles>;
