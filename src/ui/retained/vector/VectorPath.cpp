/*
 * Inverts a 2D affine transform and finds its greatest stretch, both in closed form.
 */
#include "ui/retained/vector/VectorPath.h"

#include <cmath>

namespace velmor::ui {

bool VectorTransform::Inverse(VectorTransform &out) const {
	const double det = a * d - b * c;
	// Below this the inverse's coefficients are noise, or overflow.
	if (!std::isfinite(det) || std::fabs(det) <= 1e-20) {
		return false;
	}
	out = {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
	return true;
}

double VectorTransform::MaximumScale() const {
	const double p = a * a + b * b;
	const double q = c * c + d * d;
	// The larger eigenvalue of the linear part's transpose times itself: scales 3 and 2 give (9 +
	// 4 + 5) / 2 = 9.
	const double s = (p + q + std::hypot(p - q, 2.0 * (a * c + b * d))) / 2.0;
	return s > 0.0 ? std::sqrt(s) : 0.0;
}

} // namespace velmor::ui
