#pragma once

// The element of "tz-hud" that presents captured HUD drawing. Until the retained controls are
// built it checks a presentation against its limits and draws nothing.

#include <string>
#include <vector>

#include "ui/hud/HudPrimitive.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Element.h"

namespace velmor::ui {

struct Node;
struct RuntimeStatistics;

class HudElement : public Rml::Element {
public:
	static constexpr int MAX_PRIMITIVES = 32768;
	static constexpr const char *LIMITS = "HUD presentation exceeds its limits";
	static constexpr const char *NON_FINITE = "Non-finite HUD presentation";
	static constexpr const char *MISSING_ARTWORK = "Missing HUD artwork: ";
	static constexpr const char *NO_MATERIAL = "HUD picture has no material";
	static constexpr const char *MISSING_IMAGE = "Missing HUD image: ";
	static constexpr const char *TILE_LIMIT = "HUD artwork tile limit: ";
	static constexpr const char *NO_RENDER_MANAGER = "HUD render manager unavailable";

	explicit HudElement(const Rml::String &tag);

	// changed is set first to whether the count differs from the previous call's.
	bool Prepare(const std::vector<HudPrimitive> &primitives, const Node *catalogRoot, int width, int height,
	             RuntimeStatistics &statistics, std::string &error, bool &changed);

private:
	size_t previousCount = 0;
};

} // namespace velmor::ui
