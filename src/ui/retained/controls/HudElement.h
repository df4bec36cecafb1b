#pragma once

// The element of "tz-hud" that presents captured HUD drawing. Until the retained controls are
// built it checks a presentation against its limits and then refuses it: succeeding without
// drawing would blank the player's HUD behind a route that reports success.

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
	static constexpr const char *UNAVAILABLE = "Retained HUD artwork is not available yet";

	explicit HudElement(const Rml::String &tag);

	// changed is set first to whether the count differs from the previous call's. A presentation
	// that passes every check is refused with UNAVAILABLE, so the route keeps its stock drawing.
	bool Prepare(const std::vector<HudPrimitive> &primitives, const Node *catalogRoot, int width, int height,
	             RuntimeStatistics &statistics, std::string &error, bool &changed);

private:
	size_t previousCount = 0;
};

} // namespace velmor::ui
