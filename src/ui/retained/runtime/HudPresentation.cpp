// Captured HUD drawing presented as one retained element of the HUD artwork catalog's view.

#include <string>
#include <vector>

#include "ui/retained/controls/HudElement.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace {

constexpr const char *HUD_CATALOG = "velmor.hud-artwork";
constexpr const char *NOT_CATALOG = "HUD presentation requires its canonical artwork catalog";
constexpr const char *NOT_CREATED = "Could not create retained HUD presentation";

} // namespace

// Creates the HUD element on the first successful pass and reuses it afterwards, handing it the
// new primitives each time. A false result always leaves the view without a new element or with
// its paint marked invalid, except when the catalog check refuses first.
bool Runtime::SetHudPresentation(const std::vector<HudPrimitive> &primitives, const Viewport &viewport,
                                 std::string &error) {
	error.clear();
	// 1.
	if (!Mutate(false) || impl->document == nullptr || impl->root == nullptr ||
	    impl->document->Model().id != HUD_CATALOG) {
		// One message covers all four refusals, including a refused Mutate and a view with no
		// document loaded.
		error = NOT_CATALOG;
		return false;
	}
	Impl &view = *impl;
	// 2.
	detail::ServicesBinding binding(*view.services, view);
	// 3.
	if (view.hud == nullptr) {
		Rml::ElementPtr made = Rml::Factory::InstanceElement(view.root, "tz-hud", "tz-hud", Rml::XMLAttributes());
		// The raw pointer is taken before ownership moves to the tree below. If the cast fails,
		// the made element is released on return and view.hud stays null, so the next call tries
		// again.
		auto *hud = dynamic_cast<HudElement *>(made.get());
		if (hud == nullptr) {
			error = NOT_CREATED;
			return false;
		}
		hud->SetProperty("position", "absolute");
		hud->SetProperty("left", "0px");
		hud->SetProperty("top", "0px");
		hud->SetProperty("width", "100%");
		hud->SetProperty("height", "100%");
		view.root->AppendChild(std::move(made));
		view.hud = hud;
		// The new element has no box until the next layout, and draws nothing without one.
		view.layoutInvalid = 1;
	}
	// 4.
	bool changed = false;
	const bool prepared = view.hud->Prepare(primitives, &view.document->Model().root, viewport.width,
	                                        viewport.height, view.Statistics(), error, changed);
	// 5.
	if (prepared && !changed) {
		// Unchanged primitives leave the painted result valid. A failed preparation falls through
		// and invalidates it too.
		return true;
	}
	view.paintInvalid = 1;
	return prepared;
}

// Both counts are zeroed first, so they are defined even when no HUD element exists and the result
// is false.
bool Runtime::HudCounts(uint64_t &entries, uint64_t &pathsCompiled) const {
	entries = pathsCompiled = 0;
	if (impl->hud == nullptr) {
		return false;
	}
	entries = impl->hud->entries.size();
	pathsCompiled = impl->hud->pathsCompiledTotal;
	return true;
}

} // namespace velmor::ui
