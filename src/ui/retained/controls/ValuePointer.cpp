// What of a value control lies under the pointer: a slider's track with the pointer's place along
// the thumb's travel, an open choice popup's scrollbar, or the option row of an open popup whose
// measurement still holds.

#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/document/Control.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/layout/Box.h"

namespace velmor::ui {

namespace {

// The element under the pointer is target or lies inside it.
bool Within(const Rml::Element *element, const Rml::Element *target) {
	if (target == nullptr) {
		return false;
	}
	// The walk starts at the element itself, so the target counts as inside itself. A null element
	// never enters the loop and gives false.
	for (const Rml::Element *at = element; at != nullptr; at = at->GetParentNode()) {
		if (at == target) {
			return true;
		}
	}
	return false;
}

} // namespace

ValueControlView::ValuePointerPart ValueControlView::PointerPart(Rml::Element *element, float x, float y,
                                                                 const Interaction &interaction) const {
	ValuePointerPart result;
	const Impl &view = *impl;
	if (view.document == nullptr) {
		return result;
	}
	const std::string &captured = interaction.dragControl;
	const bool finite = std::isfinite(x) && std::isfinite(y);
	for (const auto &[id, entry] : view.entries) {
		// While a drag is on, only the control that captured it can answer, wherever the pointer
		// has moved.
		if (!captured.empty() && id != captured) {
			continue;
		}
		const bool holds = !captured.empty();
		if (const auto *slider = std::get_if<SliderSpec>(&entry.control.spec)) {
			const Rml::Element *track = Element(slider->trackPart);
			const Rml::Element *thumb = Element(slider->thumbPart);
			// These tests decide whether a slider may be picked at all. A captured slider skips
			// them, so a drag goes on when the pointer leaves the track.
			if (!holds && (interaction.layoutInvalid || !interaction.Eligible(id) || !Within(element, track))) {
				continue;
			}
			result.control = id;
			const bool vertical = slider->vertical;
			float trackExtent = 0.0f;
			float thumbExtent = 0.0f;
			if (track != nullptr && thumb != nullptr) {
				const Rml::Vector2f trackSize = track->GetBox().GetSize(Rml::BoxArea::Content);
				const Rml::Vector2f thumbSize = thumb->GetBox().GetSize(Rml::BoxArea::Border);
				trackExtent = vertical ? trackSize.y : trackSize.x;
				thumbExtent = vertical ? thumbSize.y : thumbSize.x;
			}
			Rml::Vector2f point(x, y);
			// Project comes last because it needs a track that is not null, and it rewrites point
			// into the track's own space. A thumb that fills the track is refused as well, since
			// the division below would have no travel to divide by.
			if (track == nullptr || thumb == nullptr || !finite || !std::isfinite(trackExtent) ||
			    !std::isfinite(thumbExtent) || !(trackExtent > thumbExtent) || !track->Project(point)) {
				result.cancel = true;
				return result;
			}
			const Rml::Vector2f origin = track->GetAbsoluteOffset(Rml::BoxArea::Content);
			const double local = vertical ? point.y - origin.y : point.x - origin.x;
			// Half the thumb is taken off so that the position refers to the thumb's centre,
			// matching how PaintSlider places it. With a track of 200 and a thumb of 20, a local
			// 55 gives (55 - 10) / 180 = 0.25, or 0.75 on a vertical track. Nothing is clamped
			// here: a local 0 gives about -0.06.
			const double along = (local - thumbExtent / 2.0) / (static_cast<double>(trackExtent) - thumbExtent);
			const double position = vertical ? 1.0 - along : along;
			if (!std::isfinite(position)) {
				result.cancel = true;
			} else {
				result.position = position;
			}
			return result;
		}
		const auto *choice = std::get_if<ChoiceSpec>(&entry.control.spec);
		// A toggle has no part to report here.
		if (choice == nullptr) {
			continue;
		}
		if (choice->scrollbar.has_value()) {
			const Rml::Element *track = Element(choice->scrollbar->trackPart);
			// A captured choice goes straight to its scrollbar, even with the pointer outside the
			// track.
			if (holds || Within(element, track)) {
				result.control = id;
				result.popupChrome = true;
				if (!ChoiceScrollFresh(id, interaction)) {
					// The drag keeps its place until the geometry is measured again.
					result.hold = holds;
					return result;
				}
				Rml::Vector2f point(x, y);
				const float length = track != nullptr ? track->GetBox().GetSize(Rml::BoxArea::Content).y : 0.0f;
				if (!finite || !(length > 0.0f) || !std::isfinite(length) || !track->Project(point)) {
					result.cancel = true;
					return result;
				}
				// Unlike the slider, this is a share of the full track length with no allowance
				// for the thumb: 25 down a track of 100 gives 0.25. The result is not clamped.
				const double position =
				    (static_cast<double>(point.y) - track->GetAbsoluteOffset(Rml::BoxArea::Content).y) / length;
				if (!std::isfinite(position)) {
					result.cancel = true;
					return result;
				}
				result.position = position;
				result.onThumb = Within(element, Element(choice->scrollbar->thumbPart));
				return result;
			}
		}
		// A captured choice without a scrollbar has nothing to drag, and its rows are not offered
		// while the capture lasts.
		if (holds) {
			continue;
		}
		const std::optional<WidgetViewState> widget = interaction.Widget(id);
		const Rml::Element *popup = Element(choice->popupPart);
		if (!widget.has_value() || !widget->popupOpen || !Within(element, popup)) {
			continue;
		}
		const uint64_t opening = widget->scroll.popupToken;
		// With bounds, rows count only if the popup was placed in this same opening, in the same
		// context and with the same fingerprint, and is still contained. Otherwise the popup
		// answers as chrome, with no option.
		if (entry.bounds != nullptr) {
			const std::optional<PlacementContext> context = Context(entry, view.width, view.height, view.density);
			const bool trusted = entry.placed && opening == entry.placedOpening && context.has_value() &&
			                     context == entry.context && Fingerprint(entry, *choice) == entry.fingerprint &&
			                     Contained(entry, *choice);
			if (!trusted) {
				result.control = id;
				result.popupChrome = true;
				return result;
			}
		}
		// A scroll measurement from another opening, scroll revision or fingerprint may have the
		// rows elsewhere, so the result names no control at all.
		if (choice->scrollbar.has_value() &&
		    (!entry.scrollMeasured || opening != entry.scrollOpening ||
		     widget->scroll.scrollRevision != entry.scrollRevision ||
		     Fingerprint(entry, *choice) != entry.scrollFingerprint)) {
			return result;
		}
		Rml::Vector2f onPopup(x, y);
		// The projected copy serves only to show that the projection works; the hit test takes the
		// original point.
		if (!finite || !popup->Project(onPopup) || !popup->IsPointWithinElement(Rml::Vector2f(x, y))) {
			return result;
		}
		// From here on the popup's control is named even if no row is found, which leaves part
		// empty.
		result.control = id;
		const Rml::Element *viewport = Element(choice->viewportPart);
		Rml::Vector2f point(x, y);
		if (viewport == nullptr || !viewport->Project(point)) {
			return result;
		}
		const Rml::Vector2f at = viewport->GetAbsoluteOffset(Rml::BoxArea::Padding);
		const Rml::Vector2f size = viewport->GetBox().GetSize(Rml::BoxArea::Padding);
		// Rows scrolled out of the viewport must not be picked. The far edges are exclusive: with
		// a top of 100 and a height of 50, 149.9 is inside and 150 is not.
		if (point.x >= at.x && point.y >= at.y && point.x < at.x + size.x && point.y < at.y + size.y) {
			for (const ChoiceOption &option : choice->options) {
				if (Within(element, Element(option.node))) {
					result.part = option.id;
					break;
				}
			}
		}
		return result;
	}
	return result;
}

} // namespace velmor::ui
