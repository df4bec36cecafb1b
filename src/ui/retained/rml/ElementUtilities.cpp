/*
 * Computes the axis-aligned rectangle that encloses one box area of an element once its transform
 * is applied.
 */
#include "ui/retained/rml/ElementUtilities.h"

#include "ui/retained/rml/Element.h"

#include <algorithm>
#include <cmath>

namespace velmor::rml {

bool ElementUtilities::GetBoundingBox(Rectanglef &out, Element *element, BoxArea area) {
	if (element == nullptr || !element->IsVisible(true)) {
		return false;
	}
	const Vector2f at = element->GetAbsoluteOffset(area);
	const Vector2f size = element->GetBox().GetSize(area);
	const Vector2f corners[4] = {at, at + Vector2f(size.x, 0.0f), at + size, at + Vector2f(0.0f, size.y)};
	const Matrix4f *m = element->GetTransformState()->GetTransform();
	// Starts inside out, so the first corner sets both bounds.
	Vector2f lo(INFINITY, INFINITY), hi(-INFINITY, -INFINITY);
	for (const Vector2f &corner : corners) {
		Vector2f p = corner;
		if (m != nullptr) {
			const Matrix4f &t = *m;
			// The corner is taken at z = 0 and w is not divided out. With t(0, 3) = 10 and an
			// otherwise identity matrix, x = 5 maps to 15.
			p = Vector2f(t(0, 0) * corner.x + t(0, 1) * corner.y + t(0, 3), t(1, 0) * corner.x + t(1, 1) * corner.y + t(1, 3));
		}
		lo = Vector2f(std::min(lo.x, p.x), std::min(lo.y, p.y));
		hi = Vector2f(std::max(hi.x, p.x), std::max(hi.y, p.y));
	}
	if (!std::isfinite(lo.x) || !std::isfinite(lo.y) || !std::isfinite(hi.x) || !std::isfinite(hi.y)) {
		return false;
	}
	out = Rectanglef::FromCorners(lo, hi);
	return true;
}

} // namespace velmor::rml
