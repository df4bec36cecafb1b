// Painting of the value controls: the state of each toggle, slider and choice written onto the
// parts its control names. Every write goes through the view's cache, so a pass that finds nothing new
// answers false and the runtime's layout loop ends.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/document/Control.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/interaction/CssExtent.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/layout/Box.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

namespace {

float OnAxis(const Rml::Vector2f &v, bool vertical) {
	return vertical ? v.y : v.x;
}

// A viewport extent as whole pixels: 0 unless positive and finite, never past what an int holds.
int WholePixels(float extent) {
	// Fractions are cut off, so 1919.7 becomes 1919 and 0.5 becomes 0. Infinity counts as 0 here,
	// not as the largest int.
	if (!std::isfinite(extent) || !(extent > 0.0f)) {
		return 0;
	}
	// The largest int turns into 2147483648 as a float, one more than an int holds. The test is
	// therefore >= and not >, or an extent of exactly that size would reach the cast and overflow.
	return extent >= static_cast<float>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
	                                                                      : static_cast<int>(extent);
}

// The literal true the reader gives an option that authors no availability.
bool AlwaysAvailable(const Expression &enabled) {
	// The alternative is checked before std::get, which would throw if the literal held another
	// kind. An expression with an operator, a state, a presentation or an input fails whatever its
	// literal says.
	return enabled.op.empty() && enabled.state.empty() && enabled.presentation.empty() && !enabled.input &&
	       std::holds_alternative<bool>(enabled.literal) && std::get<bool>(enabled.literal);
}

// The piece of text at index, split at ";"; empty past the last piece and for a trailing ";".
std::string Piece(const std::string &text, uint32_t index) {
	// For "Off;Low;High" and index 1, the first separator is at 3, so begin becomes 4, the next
	// separator is at 7 and the result is "Low". Index 3 finds no third separator and gives an
	// empty string.
	size_t begin = 0;
	for (uint32_t i = 0; i < index; i++) {
		const size_t separator = text.find(';', begin);
		if (separator == std::string::npos) {
			return {};
		}
		begin = separator + 1;
	}
	if (begin >= text.size()) {
		return {};
	}
	const size_t end = text.find(';', begin);
	return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool PaintSlider(ValueControlView &view, const SliderSpec &spec, const WidgetViewState &widget,
                 const ControlReadback &readback) {
	// A drag shows where the pointer takes the value before anything is proposed.
	const std::optional<StateValue> &shown = widget.dragValue.has_value() ? widget.dragValue : widget.proposed;
	// The drag value comes first, then the proposed one, then the readback. A drag value that is
	// not a number falls back to the readback, not to the proposed value.
	const StateValue &value = shown.has_value() && std::holds_alternative<double>(*shown) ? *shown : readback.value;
	if (!std::holds_alternative<double>(value)) {
		return false;
	}
	const double v = std::get<double>(value);
	double fraction = (v - spec.minimum) / (spec.maximum - spec.minimum);
	// An empty range (0 / 0) or an infinite one would carry a NaN into every length: it shows the
	// minimum instead.
	if (!std::isfinite(fraction)) {
		fraction = 0.0;
	}
	// A value outside the range pins the thumb and the fill at an end, while the value text below
	// still prints v as it is.
	fraction = std::clamp(fraction, 0.0, 1.0);
	const bool vertical = spec.vertical;
	const Rml::Element *track = view.Element(spec.trackPart);
	const Rml::Element *thumb = view.Element(spec.thumbPart);
	// The track counts with its content box and the thumb with its border box, so the thumb's own
	// border stays inside the track at both ends. A missing part measures 0.
	const float trackExtent =
	    track != nullptr ? OnAxis(track->GetBox().GetSize(Rml::BoxArea::Content), vertical) : 0.0f;
	const float thumbExtent =
	    thumb != nullptr ? OnAxis(thumb->GetBox().GetSize(Rml::BoxArea::Border), vertical) : 0.0f;
	const float room = trackExtent - thumbExtent;
	// A track of 200 with a thumb of 20 leaves 180 of travel. A thumb as long as the track or
	// longer gets 0, which keeps it at the start instead of moving backwards.
	const float travel = room > 0.0f ? room : 0.0f;
	float start = 0.0f;
	if (track != nullptr && thumb != nullptr) {
		const Rml::Element *parent = thumb->GetOffsetParent();
		const float origin =
		    parent != nullptr ? OnAxis(parent->GetAbsoluteOffset(Rml::BoxArea::Padding), vertical) : 0.0f;
		const float margin =
		    thumb->GetBox().GetEdge(Rml::BoxArea::Margin, vertical ? Rml::BoxEdge::Top : Rml::BoxEdge::Left);
		// Both absolute offsets are taken to the padding edge of the thumb's offset parent, which
		// "left" and "top" are measured from. The margin comes off because those properties place
		// the margin edge. Track content at 110, parent padding at 100 and a margin of 2 give a
		// start of 8.
		start = OnAxis(track->GetAbsoluteOffset(Rml::BoxArea::Content), vertical) - origin - margin;
	}
	bool changed = false;
	// The fill covers a share of the whole track, not of the travel: 0.25 of 200 is 50. It is
	// worked out before the vertical flip below, so it still grows with the value.
	const float fill = static_cast<float>(trackExtent * fraction);
	changed |= view.Property(spec.fillPart, vertical ? "height" : "width",
	                         ValueControlView::Pixels(CssExtent(view.Element(spec.fillPart), fill, vertical)));
	// The minimum sits at the bottom of a vertical track.
	if (vertical) {
		fraction = 1.0 - fraction;
	}
	// With a travel of 180, a fraction of 0.25 puts a horizontal thumb at 45 plus start. A
	// vertical one has been flipped to 0.75 and goes to 135 plus start.
	changed |= view.Property(spec.thumbPart, vertical ? "top" : "left",
	                         ValueControlView::Pixels(static_cast<float>(travel * fraction) + start));
	changed |= view.Text(spec.valuePart, ValueControlView::Number(v, spec.decimals));
	return changed;
}

bool PaintChoice(ValueControlView &values, ValueControlView::Entry &entry, const ChoiceSpec &spec,
                 const WidgetViewState &widget, const ControlReadback &readback, Interaction &interaction,
                 const std::string &id, const std::function<float(const std::string &)> &opacity, uint64_t revision) {
	const ValueControlView::Impl &view = values.State();
	const bool open = widget.popupOpen;
	// A closed choice whose readback and presentation did not move since the last pass shows what
	// it showed then.
	if (revision != 0 && !open && !entry.lastOpen && revision == entry.lastRevision && entry.lastReadback.has_value() &&
	    *entry.lastReadback == readback) {
		return false;
	}
	// These three are what the test above compares on the next pass. lastOpen makes the first pass
	// after a popup closes run in full, so the closing is painted too. A revision of 0 never
	// skips.
	entry.lastReadback = readback;
	entry.lastRevision = revision;
	entry.lastOpen = open;

	// This text is the fallback for a value that equals no option; the loop below replaces it with
	// the label of the first match.
	std::string valueText;
	if (const auto *number = std::get_if<double>(&readback.value)) {
		valueText = ValueControlView::Number(*number, -1);
	} else if (const auto *text = std::get_if<std::string>(&readback.value)) {
		valueText = view.translate ? view.translate(*text) : *text;
	} else {
		valueText = std::get<bool>(readback.value) ? "1" : "0";
	}
	// The readback can only lower the count: with five options, 3 shows three rows and 9 still
	// shows five.
	uint64_t count = spec.options.size();
	if (readback.optionCount.has_value()) {
		count = std::min(count, *readback.optionCount);
	}
	entry.visibleOptions = count;

	bool changed = false;
	bool rowsChanged = false;
	bool matched = false;
	for (size_t i = 0; i < spec.options.size(); i++) {
		const ChoiceOption &option = spec.options[i];
		const std::string label = values.Label(option, readback, i);
		// Same kind and equal; a NaN matches nothing.
		const bool selected = SameStateValue(option.value, readback.value);
		// The first equal option supplies the value text, though each equal option gets its
		// selected mark. The row count is not consulted, so a value whose row is hidden still
		// shows its label.
		if (selected && !matched) {
			valueText = label;
			matched = true;
		}
		bool rows = values.Text(option.labelPart, label);
		// An option past the end of the readback's list counts as unavailable.
		const bool available = i < readback.optionAvailable.size() && readback.optionAvailable[i];
		// A colour change goes into changed but not into rowsChanged, so Popup is not told that
		// the rows changed when only availability did.
		changed |= values.Availability(option, available);
		rows |= values.Display(option.selectedPart, selected);
		rows |= values.Display(option.highlightPart, open && widget.highlightedOption == option.id);
		// Without an authored option count the row's display is left alone.
		if (spec.optionCount.has_value()) {
			rows |= values.Display(option.node, i < count);
		}
		rowsChanged |= rows;
	}
	changed |= rowsChanged;
	changed |= values.Text(spec.valuePart, valueText);
	// The popup comes last because it takes rowsChanged, which is complete only once every row has
	// been written.
	changed |=
	    values.Popup(entry, spec, widget, interaction, id, view.density, view.width, view.height, opacity, rowsChanged);
	return changed;
}

} // namespace

bool ValueControlView::Paint(Interaction &interaction, const std::map<std::string, ControlReadback> &readbacks,
                             float width, float height, float dpRatio,
                             const std::function<float(const std::string &)> &opacity, uint64_t revision) {
	Impl &view = *impl;
	if (view.document == nullptr || !std::isfinite(dpRatio) || !(dpRatio > 0.0f)) {
		return false;
	}
	const int w = WholePixels(width);
	const int h = WholePixels(height);
	// Validate receives the new size and density while view still holds those of the previous
	// pass. They are stored right after it, before the loop, because PaintChoice reads them from
	// view.
	Validate(interaction, w, h, dpRatio, false, false);
	view.width = w;
	view.height = h;
	view.density = dpRatio;
	bool changed = false;
	for (auto &[id, entry] : view.entries) {
		// A control without a readback, or without a widget state below, is passed over and keeps
		// what its parts last showed.
		const auto readback = readbacks.find(id);
		if (readback == readbacks.end()) {
			continue;
		}
		const std::optional<WidgetViewState> widget = interaction.Widget(id);
		if (!widget.has_value()) {
			continue;
		}
		const ControlReadback &state = readback->second;
		if (const auto *toggle = std::get_if<ToggleSpec>(&entry.control.spec)) {
			// Mixed wins over the value, so the checked part and the mixed part are never both
			// switched on.
			const bool on = !state.mixed && std::holds_alternative<bool>(state.value) && std::get<bool>(state.value);
			changed |= Display(toggle->checkedPart, on);
			changed |= Display(toggle->mixedPart, state.mixed);
		} else if (const auto *slider = std::get_if<SliderSpec>(&entry.control.spec)) {
			changed |= PaintSlider(*this, *slider, *widget, state);
		} else if (const auto *choice = std::get_if<ChoiceSpec>(&entry.control.spec)) {
			changed |= PaintChoice(*this, entry, *choice, *widget, state, interaction, id, opacity, revision);
		}
	}
	return changed;
}

std::string ValueControlView::Label(const ChoiceOption &option, const ControlReadback &readback, size_t index) const {
	if (!option.labelState.empty()) {
		// A label that comes from state is used as read back: it is neither translated nor split,
		// and an index past the list gives an empty label.
		return index < readback.optionLabels.size() ? readback.optionLabels[index] : std::string();
	}
	// Translation comes before the split, so a translated list has to keep its pieces in the same
	// order, separated by ";".
	const std::string text = impl->translate ? impl->translate(option.label) : option.label;
	if (!option.labelIndex.has_value()) {
		return text;
	}
	return Piece(text, *option.labelIndex);
}

bool ValueControlView::Availability(const ChoiceOption &option, bool available) {
	// For such an option the colour is never written, and false reports that nothing changed.
	if (AlwaysAvailable(option.enabled)) {
		return false;
	}
	const auto props = impl->properties.find(option.labelPart);
	if (props == impl->properties.end()) {
		return false;
	}
	const auto authored = props->second->find("color");
	if (authored == props->second->end() || authored->second.kind != ValueType::Colour) {
		return false;
	}
	// This is a copy, so the authored colour survives and is written back once the option is
	// available again. Dimming only lowers alpha: 1.0 becomes 0.4, but 0.3 stays 0.3.
	Value colour = authored->second;
	if (!available) {
		colour.components[3] = std::min(colour.components[3], 0.4);
	}
	return Property(option.labelPart, "color", colour.Css());
}

} // namespace velmor::ui
