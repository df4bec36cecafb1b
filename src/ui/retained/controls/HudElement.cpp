#include "ui/retained/controls/HudElement.h"

#include <cmath>

namespace velmor::ui {

HudElement::HudElement(const Rml::String &tag) : Rml::Element(tag) {}

bool HudElement::Prepare(const std::vector<HudPrimitive> &primitives, const Node *, int width, int height,
                         RuntimeStatistics &, std::string &error, bool &changed) {
	error.clear();
	changed = primitives.size() != previousCount;
	previousCount = primitives.size();
	if (primitives.size() > size_t(MAX_PRIMITIVES) || width < 1 || height < 1) {
		error = LIMITS;
		return false;
	}
	for (const HudPrimitive &primitive : primitives) {
		for (const auto &corner : primitive.corners) {
			if (!std::isfinite(corner[0]) || !std::isfinite(corner[1])) {
				error = NON_FINITE;
				return false;
			}
		}
		for (const float st : primitive.st) {
			if (!std::isfinite(st)) {
				error = NON_FINITE;
				return false;
			}
		}
	}
	for (const HudPrimitive &primitive : primitives) {
		if (primitive.artwork.Length() == 0 && primitive.material.Length() == 0) {
			error = NO_MATERIAL;
			return false;
		}
	}
	if (GetRenderManager() == nullptr) {
		error = NO_RENDER_MANAGER;
		return false;
	}
	error = UNAVAILABLE;
	return false;
}

} // namespace velmor::ui
