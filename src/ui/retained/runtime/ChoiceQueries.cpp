// The host's hold on single controls: opening, closing and scrolling a choice's popup against
// freshly measured layout, and the queries of a control's state, its widget, a number field's
// geometry and a node's laid-out bounds.

#include <cmath>
#include <map>
#include <optional>

#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace detail {

void RefreshLayout(Runtime::Impl &view) {
	if (view.context == nullptr || view.root == nullptr) {
		return;
	}
	ServicesBinding binding(*view.services, view);
	view.ApplyMotion(nullptr);
	view.context->Update();
	view.context->GetRootElement()->UpdateGeometryForProjection();
}

} // namespace detail

namespace {

bool HasArea(const Viewport &viewport) {
	return viewport.width > 0 && viewport.height > 0;
}

// What every popup operation passes first, in this order. A popup acts on measured geometry, so
// layout is brought up to date before the interaction is.
bool PopupReady(Runtime &runtime, Runtime::Impl &view, double time) {
	// 1.
	if (!runtime.Mutate(false)) {
		return false;
	}
	// 2.
	if (view.document == nullptr || view.root == nullptr || !HasArea(view.viewport) || !std::isfinite(time) ||
	    time < 0.0) {
		return false;
	}
	// 3.
	detail::ReadStateSources(view);
	if (!view.stateSourceError.empty()) {
		return false;
	}
	// 4.
	detail::RefreshLayout(view);
	// 5.
	return view.UpdateInteraction(time, false, true);
}

} // namespace

bool Runtime::OpenChoicePopup(const std::string &id, double time) {
	if (!PopupReady(*this, *impl, time)) {
		return false;
	}
	const bool opened = impl->interaction.OpenChoicePopup(id);
	impl->Feedback(time);
	return opened;
}

bool Runtime::CloseChoicePopup(const std::string &id, uint64_t popupToken, double time) {
	if (!PopupReady(*this, *impl, time)) {
		return false;
	}
	const bool closed = impl->interaction.CloseChoicePopup(id, popupToken);
	impl->Feedback(time);
	return closed;
}

bool Runtime::ScrollChoicePopup(const std::string &id, uint64_t popupToken, ScrollStep step, double time) {
	if (!PopupReady(*this, *impl, time)) {
		return false;
	}
	Impl &view = *impl;
	// A scroll measured for another layout would page the wrong rows.
	if (!view.valueControls.ChoiceScrollFresh(id, view.interaction)) {
		return false;
	}
	const std::optional<WidgetHostView> widget = view.interaction.HostWidget(id);
	if (!widget.has_value() || !widget->choiceScroll.has_value()) {
		return false;
	}
	const bool scrolled = view.interaction.ScrollChoicePopup(id, popupToken, widget->choiceScroll->serial, step);
	view.Feedback(time);
	return scrolled;
}

std::optional<ControlState> Runtime::GetControlState(const std::string &id) const {
	return impl->interaction.State(id);
}

std::optional<WidgetHostView> Runtime::GetWidgetState(const std::string &id) const {
	std::optional<WidgetHostView> widget = impl->interaction.HostWidget(id);
	if (widget.has_value() && widget->choiceScroll.has_value() && !HasArea(impl->viewport)) {
		widget->choiceScroll->available = false;
	}
	return widget;
}

std::optional<NumberGeometry> Runtime::GetNumberGeometry(const std::string &id) const {
	if (!HasArea(impl->viewport)) {
		return std::nullopt;
	}
	return impl->numberControls.Geometry(id, impl->interaction);
}

std::optional<double> Runtime::GetScrollOffsetDp(const std::string &id) const {
	const std::map<std::string, double> offsets = impl->scrollbars.CaptureOffsets(impl->interaction);
	const auto found = offsets.find(id);
	return found != offsets.end() ? std::optional<double>(found->second) : std::nullopt;
}

bool Runtime::GetBounds(const std::string &id, Bounds &out) const {
	Impl &view = *impl;
	// 1. A view never laid out still holds the default viewport, and boxes of nothing.
	if (!HasArea(view.viewport) || view.laidOut == 0) {
		return false;
	}
	// 2.
	Rml::Element *element = nullptr;
	if (view.document != nullptr) {
		const auto cached = view.boundsElements.find(id);
		if (cached != view.boundsElements.end()) {
			element = cached->second;
		}
	}
	// 3. Only ids of the document's nodes are kept, so what a host asks for cannot grow the cache.
	if (element == nullptr) {
		if (view.root == nullptr) {
			return false;
		}
		element = view.CanonicalElement(id);
		if (element == nullptr) {
			return false;
		}
		if (view.document != nullptr && view.document->Model().FindNode(id) != nullptr) {
			view.boundsElements.emplace(id, element);
		}
	}
	// 4.
	const Rml::Vector2f offset = element->GetAbsoluteOffset(Rml::BoxArea::Border);
	const Rml::Vector2f size = element->GetBox().GetSize(Rml::BoxArea::Border);
	out = Bounds{offset.x, offset.y, size.x, size.y};
	return true;
}

} // namespace velmor::ui
