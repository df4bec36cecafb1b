// Whether an open choice popup's placement still holds: what it was derived from (the viewport, the
// safe area, the inline style of the control's ancestors, the labels' typography) and what came out
// of it (the parts' boxes) are compared exactly with what was recorded when it was placed.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/retained/controls/PopupGeometry.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/style/ComputedValues.h"
#include "ui/retained/rml/style/Property.h"

namespace velmor::ui {

namespace {

// The inline properties of the control's ancestors that can move the popup's anchor or bounds.
constexpr std::array<const char *, 43> CONTEXT_ANCESTOR_STYLE = {
    "transform",          "perspective",         "transform-origin",   "perspective-origin", "position",
    "display",            "visibility",          "left",               "top",                "right",
    "bottom",             "width",               "height",             "min-width",          "max-width",
    "min-height",         "max-height",          "padding-left",       "padding-right",      "padding-top",
    "padding-bottom",     "border-left-width",   "border-right-width", "border-top-width",   "border-bottom-width",
    "margin-left",        "margin-right",        "margin-top",         "margin-bottom",      "font-size",
    "font-family",        "line-height",         "letter-spacing",     "text-transform",     "white-space",
    "word-break",         "flex-basis",          "flex-grow",          "flex-shrink",        "flex-direction",
    "flex-wrap",          "row-gap",             "column-gap"};

// The inline properties of an option label that can change the popup's width.
constexpr std::array<const char *, 9> CONTEXT_LABEL_STYLE = {"font-size",   "font-family", "line-height",
                                                     "letter-spacing", "font-style",  "font-weight",
                                                     "white-space", "text-transform", "word-break"};

// Null is accepted, so callers can pass the result of a part lookup straight in; a missing part
// then fails like one without a quad.
bool BorderQuad(const Rml::Element *element, std::array<PopupPoint, 4> &quad) {
	std::array<Rml::Vector2f, 4> corners;
	if (element == nullptr || !element->GetBorderBoxQuad(corners)) {
		return false;
	}
	for (size_t i = 0; i < 4; i++) {
		quad[i] = {corners[i].x, corners[i].y};
	}
	return true;
}

// Only the element's own inline value is read. A property that is not set gives an empty string
// instead of being left out, which keeps every later text in Context at the same index.
std::string InlineText(const Rml::Element &element, const char *name) {
	const Rml::Property *property = element.GetLocalProperty(name);
	return property != nullptr ? property->ToString() : std::string();
}

// Within every plane of the region, each loosened by tolerance.
bool QuadWithin(const PopupRegion &region, const std::array<PopupPoint, 4> &quad, double tolerance) {
	// Every corner must satisfy every plane, and the loop stops at the end of the array even if
	// count is larger. A region with no planes lets every quad through.
	for (uint64_t i = 0; i < region.count && i < region.planes.size(); i++) {
		const PopupHalfPlane &plane = region.planes[i];
		for (const PopupPoint &p : quad) {
			// Written as a negated comparison so that a NaN coordinate counts as outside. With
			// normal (1, 0), distance 300 and tolerance 0.01, x = 300.005 passes and x = 300.02
			// fails.
			if (!(plane.normalX * p.x + plane.normalY * p.y <= plane.distance + tolerance)) {
				return false;
			}
		}
	}
	return true;
}

// Both numbers limit the rows: visibleOptions may be larger than the list, and indexing
// spec.options by it alone could run past the end.
size_t OptionRowsInUse(const ValueControlView::Entry &entry, const ChoiceSpec &spec) {
	return static_cast<size_t>(std::min<uint64_t>(entry.visibleOptions, spec.options.size()));
}

} // namespace

// The left and top insets are capped at the viewport, and a size that would be negative becomes 0.
// A width of 800 with insets of 20 and 30 leaves 750; a width of 100 with 60 on each side would
// leave -20 and gives 0.
PopupRect ValueControlView::SafeRect(int width, int height) const {
	const Impl &view = *impl;
	PopupRect rect;
	rect.x = std::min<double>(width, view.safeLeft);
	rect.y = std::min<double>(height, view.safeTop);
	rect.width = std::max(static_cast<double>(width) - rect.x - view.safeRight, 0.0);
	rect.height = std::max(static_cast<double>(height) - rect.y - view.safeBottom, 0.0);
	return rect;
}

// Collects the inputs of a placement into two flat lists. Popup stores the result in the entry,
// and Validate builds a new one and compares the two for equality, so the order of the pushes
// matters and both must come from this method. No value means that the popup has nothing valid to
// be placed against: Popup refuses the placement and Validate invalidates it.
std::optional<ValueControlView::PlacementContext> ValueControlView::Context(const Entry &entry, int width, int height,
                                                                            float density) const {
	const Impl &view = *impl;
	if (entry.bounds == nullptr || width <= 0 || height <= 0 || !std::isfinite(density) || !(density > 0.0f)) {
		return std::nullopt;
	}
	PlacementContext context;
	context.numbers = {static_cast<double>(width), static_cast<double>(height), density,     view.safeLeft,
	                   view.safeTop,                view.safeRight,               view.safeBottom};
	// Bounds and owner must both be visible and have a quad. Each adds eight numbers to the seven
	// above, so the labels' numbers start at index 23.
	for (const Rml::Element *element : {entry.bounds, entry.owner}) {
		std::array<PopupPoint, 4> quad;
		if (element == nullptr || !element->IsVisible(true) || !BorderQuad(element, quad)) {
			return std::nullopt;
		}
		for (const PopupPoint &p : quad) {
			context.numbers.push_back(p.x);
			context.numbers.push_back(p.y);
		}
	}
	for (const Rml::Element *ancestor : entry.ownerAncestors) {
		for (const char *name : CONTEXT_ANCESTOR_STYLE) {
			context.texts.push_back(InlineText(*ancestor, name));
		}
	}
	const auto *spec = std::get_if<ChoiceSpec>(&entry.control.spec);
	// A control that is not a choice has no labels to record, so its context ends here.
	if (spec == nullptr) {
		return context;
	}
	for (size_t i = 0; i < OptionRowsInUse(entry, *spec); i++) {
		const Rml::Element *label = Element(spec->options[i].labelPart);
		if (label == nullptr) {
			// A missing label is part of what the placement came from too.
			context.texts.emplace_back();
			continue;
		}
		// Computed values also catch changes that reach the label through a style sheet or
		// inheritance, which the inline texts below would miss. The inner RML is recorded because
		// a new label text can need another width under the same typography.
		const Rml::Style::ComputedValues &computed = label->GetComputedValues();
		context.numbers.push_back(computed.font_size);
		context.numbers.push_back(label->GetLineHeight());
		context.numbers.push_back(computed.letter_spacing);
		context.texts.push_back(computed.font_family);
		context.numbers.push_back(static_cast<double>(computed.text_transform));
		context.numbers.push_back(static_cast<double>(computed.white_space));
		context.numbers.push_back(static_cast<double>(computed.word_break));
		context.texts.push_back(label->GetInnerRML());
		for (const char *name : CONTEXT_LABEL_STYLE) {
			context.texts.push_back(InlineText(*label, name));
		}
	}
	return context;
}

// Prints the boxes of the parts and rows as one flat list: twelve floats for each visible part and
// twelve for each row in use, so a visible scrollbar and three rows give 60 + 36 = 96. An empty
// list means that no valid print could be taken; ChoiceScrollbar then publishes its readback as
// unavailable, and Popup does not count the popup as placed.
std::vector<float> ValueControlView::Fingerprint(const Entry &entry, const ChoiceSpec &spec) const {
	struct Part {
		const std::string *id;
		bool visible;
	};
	std::vector<Part> parts{{&spec.popupPart, true}, {&spec.viewportPart, true}, {&spec.contentPart, true}};
	if (spec.scrollbar.has_value()) {
		// The expected visibility comes from the last ChoiceScrollbar pass. A bar that shows
		// although it should be hidden spoils the print just like one that is missing.
		parts.push_back({&spec.scrollbar->trackPart, !entry.scrollHidden});
		parts.push_back({&spec.scrollbar->thumbPart, !entry.scrollHidden});
	}
	std::vector<float> print;
	for (const Part &part : parts) {
		const Rml::Element *element = Element(*part.id);
		std::array<Rml::Vector2f, 4> quad;
		if (element == nullptr || element->IsVisible(true) != part.visible) {
			return {};
		}
		// A hidden scrollbar is out of the display and has no box to print.
		if (!part.visible) {
			continue;
		}
		if (!element->GetBorderBoxQuad(quad)) {
			return {};
		}
		for (const Rml::Vector2f &p : quad) {
			print.push_back(p.x);
			print.push_back(p.y);
		}
		const Rml::Vector2f at = element->GetAbsoluteOffset(Rml::BoxArea::Content);
		const Rml::Vector2f size = element->GetBox().GetSize(Rml::BoxArea::Content);
		// A NaN is not equal to itself, so a print holding one could never match again; such a box
		// is given up here instead.
		for (const float value : {at.x, at.y, size.x, size.y}) {
			if (!std::isfinite(value)) {
				return {};
			}
			print.push_back(value);
		}
	}
	// Rows are printed on their own because they can move or change height while the popup,
	// viewport and content boxes stay as they are.
	for (size_t i = 0; i < OptionRowsInUse(entry, spec); i++) {
		const Rml::Element *row = Element(spec.options[i].node);
		if (row == nullptr) {
			return {};
		}
		const Rml::Vector2f at = row->GetAbsoluteOffset(Rml::BoxArea::Border);
		const Rml::Vector2f size = row->GetBox().GetSize(Rml::BoxArea::Border);
		for (const float value : {at.x, at.y, size.x, size.y}) {
			if (!std::isfinite(value)) {
				return {};
			}
			print.push_back(value);
		}
		std::array<Rml::Vector2f, 4> quad;
		if (!row->GetBorderBoxQuad(quad)) {
			return {};
		}
		for (const Rml::Vector2f &p : quad) {
			print.push_back(p.x);
			print.push_back(p.y);
		}
	}
	return print;
}

// Popup asks for the lenient region when it places, and Contained later checks with the plain
// margin. At density 2 the placement uses 9 and the check 8, which leaves the laid-out box a pixel
// to differ from the computed one.
bool ValueControlView::Region(const Entry &entry, int width, int height, float density, PopupRegion &region,
                              bool lenient) const {
	std::array<PopupPoint, 4> quad;
	if (entry.bounds == nullptr || !entry.bounds->IsVisible(true) || !BorderQuad(entry.bounds, quad)) {
		return false;
	}
	const double margin = 4.0 * static_cast<double>(density) + (lenient ? 1.0 : 0.0);
	return MeasurePopupRegion(quad, SafeRect(width, height), margin, region);
}

// Checks the boxes as they are laid out now, not the rectangle that PlacePopup returned. Size and
// density are read from impl and not passed in, so they must already be those of the current pass
// when Popup, ChoiceScrollbar or Validate calls this.
bool ValueControlView::Contained(const Entry &entry, const ChoiceSpec &spec) const {
	const Impl &view = *impl;
	std::array<PopupPoint, 4> bounds;
	if (entry.bounds == nullptr || !entry.bounds->IsVisible(true) || !BorderQuad(entry.bounds, bounds)) {
		return false;
	}
	const PopupRect safe = SafeRect(view.width, view.height);
	PopupRegion margin;
	if (!MeasurePopupRegion(bounds, safe, 4.0 * static_cast<double>(view.density), margin)) {
		return false;
	}
	// The popup itself has to keep the margin, with almost no tolerance.
	std::array<PopupPoint, 4> quad;
	if (!BorderQuad(Element(spec.popupPart), quad) || !QuadWithin(margin, quad, 0.0001)) {
		return false;
	}
	// The inner parts are held only to the bare edge of the region, with a wider tolerance. They
	// need their own check because a part can lie outside the popup's box.
	PopupRegion edge;
	if (!MeasurePopupRegion(bounds, safe, 0.0, edge)) {
		return false;
	}
	if (!BorderQuad(Element(spec.viewportPart), quad) || !QuadWithin(edge, quad, 0.01)) {
		return false;
	}
	if (spec.scrollbar.has_value()) {
		const Rml::Element *track = Element(spec.scrollbar->trackPart);
		// A missing or hidden track is passed over, since a bar that is not shown cannot stick
		// out.
		if (track != nullptr && track->IsVisible(true) && (!BorderQuad(track, quad) || !QuadWithin(edge, quad, 0.01))) {
			return false;
		}
	}
	return true;
}

// Compares each open, constrained choice with what its entry recorded and reports only failures. A
// placement that still holds is left as it is, because only Popup reports one as good. The entries
// are not modified, so a failed one keeps failing until Popup places it again.
void ValueControlView::Validate(Interaction &interaction, int width, int height, float density, bool geometry,
                                bool measured) {
	for (const auto &[id, entry] : impl->entries) {
		if (entry.bounds == nullptr) {
			continue;
		}
		const auto *spec = std::get_if<ChoiceSpec>(&entry.control.spec);
		const std::optional<WidgetViewState> widget = interaction.Widget(id);
		if (spec == nullptr || !widget.has_value() || !widget->popupOpen) {
			continue;
		}
		const uint64_t opening = widget->scroll.popupToken;
		const std::optional<PlacementContext> context = Context(entry, width, height, density);
		// Without a context there is nothing to compare, so the popup is invalidated whatever the
		// value of measured.
		if (!context.has_value()) {
			interaction.InvalidateChoicePopup(id, opening);
			continue;
		}
		// The opening must match as well: a popup closed and opened again at the same spot has a
		// new token, and the placement of the earlier opening does not count for it.
		const bool consistent =
		    entry.placed && opening == entry.placedOpening && entry.context.has_value() && *entry.context == *context;
		// Without geometry only the inputs are compared. With it, the boxes must also equal the
		// recorded print exactly and still lie inside the region.
		const bool fine =
		    consistent && (!geometry || (Fingerprint(entry, *spec) == entry.fingerprint && Contained(entry, *spec)));
		// A mismatch is reported only when the caller says that the layout was measured; otherwise
		// it passes without a report.
		if (!fine && measured) {
			interaction.SetChoicePopupMeasured(id, opening, false);
		}
	}
}

void ValueControlView::ValidatePlacement(Interaction &interaction, int width, int height, float density,
                                         bool measured) {
	// Stored before the document check, so the flag is up to date even when there is no document
	// to validate.
	placementMeasured = measured;
	if (impl->document == nullptr) {
		return;
	}
	Validate(interaction, width, height, density, true, measured);
}

bool ValueControlView::HasConstrainedPopup(const Interaction &interaction) const {
	// The callback is asked first and only if it is set. Its yes is enough on its own, even when
	// this view has no document.
	if (constrainedPopup && constrainedPopup()) {
		return true;
	}
	if (impl->document == nullptr) {
		return false;
	}
	for (const auto &[id, entry] : impl->entries) {
		if (entry.bounds == nullptr) {
			continue;
		}
		// Bounds alone are not enough: the interaction must also know the widget and hold its
		// popup open. Whether the popup has been placed yet plays no part here.
		const std::optional<WidgetViewState> widget = interaction.Widget(id);
		if (widget.has_value() && widget->popupOpen) {
			return true;
		}
	}
	return false;
}

} // namespace velmor::ui
