/*
 * Turns a model tree into id-keyed maps of elements, authored properties and control entries, then
 * serves style, text and display writes through them. Initialize fills a new Impl and swaps it in
 * once its checks pass; before that the writers find no element, because they look ids up in those
 * maps. Display goes through Property, and Property and Text share one cache of what was written
 * and read back, so a true answer means an element was really written. ChoiceScrollFresh changes
 * nothing: it compares stored popup measurements with the present state.
 */
#include "ui/retained/controls/ValueControlView.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/controls/ControlViews.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/rml/style/Property.h"

namespace velmor::ui {

namespace {

float SafeInset(float value) {
	// Infinity would pass the > 0 test, so the finite check is what rejects it; NaN and negative
	// values give 0 too.
	return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

} // namespace

// The other methods dereference impl without a null check, which holds because Reset and
// Initialize only ever replace it with another Impl.
ValueControlView::ValueControlView() : impl(std::make_unique<Impl>()) {}

ValueControlView::~ValueControlView() = default;

// Drops the insets and the write cache along with the binding, so SetSafeArea has to be called
// again before nonzero insets apply.
void ValueControlView::Reset() {
	impl = std::make_unique<Impl>();
}

void ValueControlView::SetSafeArea(float left, float top, float right, float bottom) {
	impl->safeLeft = SafeInset(left);
	impl->safeTop = SafeInset(top);
	impl->safeRight = SafeInset(right);
	impl->safeBottom = SafeInset(bottom);
}

bool ValueControlView::Initialize(const std::shared_ptr<const DocumentModel> &model, Rml::ElementDocument &document,
                                  const TranslateFunction &translate, std::string &error,
                                  const ElementLookup &lookup) {
	error.clear();
	if (model == nullptr) {
		error = "Missing canonical value-control view node ''";
		return false;
	}
	// Everything is gathered in next while impl stays untouched, so an early return discards next
	// and the earlier binding, its cache included, goes on working.
	auto next = std::make_unique<Impl>();
	next->document = &document;
	next->translate = translate;
	next->model = model;
	// The insets belong to the viewport, not to the binding.
	next->safeLeft = impl->safeLeft;
	next->safeTop = impl->safeTop;
	next->safeRight = impl->safeRight;
	next->safeBottom = impl->safeBottom;
	// Without a lookup the document's elements are indexed once, the first in document order keeping
	// its id as GetElementById finds it: a search per node would grow with the square of the page.
	std::unordered_map<std::string_view, Rml::Element *> byId;
	if (!lookup) {
		std::vector<Rml::Element *> pending{&document};
		while (!pending.empty()) {
			Rml::Element *at = pending.back();
			pending.pop_back();
			if (!at->IsText() && !at->GetId().empty()) {
				byId.emplace(at->GetId(), at);
			}
			// Pushed last to first so the first child is popped first. That gives document order,
			// and emplace then keeps the first element of a repeated id.
			for (int i = at->GetNumChildren(true); i-- > 0;) {
				if (Rml::Element *child = at->GetChild(i)) {
					pending.push_back(child);
				}
			}
		}
	}
	// Depth first with an explicit stack, last child first: a document may be deeper than the
	// call stack allows.
	std::vector<const Node *> stack{&model->root};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		Rml::Element *element = nullptr;
		if (lookup) {
			element = lookup(node->id);
		} else if (const auto found = byId.find(node->id); found != byId.end()) {
			element = found->second;
		}
		if (element == nullptr) {
			error = "Missing canonical value-control view node '" + node->id + "'";
			return false;
		}
		const std::string_view id(node->id);
		next->elements[id] = element;
		// Points into the model's node rather than copying it, so it is valid only as long as
		// next->model holds the model.
		next->properties[id] = &node->properties;
		// Buttons are still bound in elements and properties, but get no entry.
		if (node->control.has_value() && node->control->role != ControlRole::Button) {
			Entry entry;
			entry.control = *node->control;
			entry.owner = element;
			next->entries.insert_or_assign(node->id, std::move(entry));
		}
		for (const Node &child : node->children) {
			stack.push_back(&child);
		}
	}
	// Searches next, because Element still looks in the previous binding at this point.
	const auto bound = [&](const std::string &id) -> Rml::Element * {
		const auto found = next->elements.find(id);
		return found != next->elements.end() ? found->second : nullptr;
	};
	for (auto &[id, entry] : next->entries) {
		const auto *spec = std::get_if<ChoiceSpec>(&entry.control.spec);
		if (spec == nullptr) {
			continue;
		}
		Rml::Element *popup = bound(spec->popupPart);
		if (popup == nullptr || popup->GetParentNode() == nullptr) {
			error = "Choice popup has no derived parent";
			return false;
		}
		// Recorded before the popup is lifted: afterwards GetParentNode would answer the document,
		// not the authored parent.
		entry.popupParent = popup->GetParentNode();
		if (!spec->placementBounds.empty()) {
			entry.bounds = bound(spec->placementBounds);
			if (entry.bounds == nullptr) {
				error = "Missing choice placement bounds";
				return false;
			}
			// Runs past the document up to the root, unlike the popup chain below, which stops
			// short of the document.
			for (Rml::Element *at = entry.owner; at != nullptr; at = at->GetParentNode()) {
				entry.ownerAncestors.push_back(at);
			}
		}
		// Also collected before the lift, while the authored chain still exists. Elements whose id
		// the model does not hold are skipped, so the list can be shorter than the real chain.
		for (Rml::Element *at = popup; at != nullptr && at != &document; at = at->GetParentNode()) {
			const std::string &elementId = at->GetId();
			if (next->properties.count(elementId) != 0) {
				entry.popupAncestors.push_back(elementId);
			}
		}
	}
	// Every check passed: only now is an element moved.
	impl = std::move(next);
	// Has to follow the swap, since Element, Property and Display read impl. The popup and its
	// parent were checked above, so neither is tested again.
	for (const auto &[id, entry] : impl->entries) {
		const auto *spec = std::get_if<ChoiceSpec>(&entry.control.spec);
		if (spec == nullptr) {
			continue;
		}
		Rml::Element *popup = Element(spec->popupPart);
		Rml::Element *parent = popup->GetParentNode();
		// A popup that is already the document's last child stays put. With two popups A and B,
		// lifting B leaves A second to last, so a later Initialize moves both again and ends in
		// the same order.
		if (parent != &document || document.GetChild(document.GetNumChildren() - 1) != popup) {
			// The next sibling marks the place to return to; it stays null when the popup is its
			// parent's last child.
			Rml::Element *after = nullptr;
			for (int i = 0; i + 1 < parent->GetNumChildren(); i++) {
				if (parent->GetChild(i) == popup) {
					after = parent->GetChild(i + 1);
					break;
				}
			}
			Rml::ElementPtr moved = parent->RemoveChild(popup);
			if (moved != nullptr && document.AppendChild(std::move(moved)) == nullptr) {
				// Refused: back where it was rather than lost.
				parent->InsertBefore(std::move(moved), after);
			}
		}
		// The new binding starts with an empty cache, so these values are written even if the
		// element already carries them.
		Property(spec->popupPart, "position", "absolute");
		Property(spec->popupPart, "z-index", "1000000");
		Property(spec->viewportPart, "overflow", "hidden");
		Property(spec->viewportPart, "clip", "always");
		Display(spec->popupPart, false);
	}
	return true;
}

Rml::Element *ValueControlView::Element(std::string_view id) const {
	const auto found = impl->elements.find(id);
	return found != impl->elements.end() ? found->second : nullptr;
}

// Strings are built only when the key is new. The returned reference stays valid while other keys
// are added, because map nodes do not move.
ValueControlView::Applied &ValueControlView::AppliedFor(std::string_view id, std::string_view name) {
	const AppliedLess::View key{id, name};
	auto found = impl->applied.find(key);
	if (found == impl->applied.end()) {
		found = impl->applied.emplace(AppliedKey{std::string(id), std::string(name)}, Applied{}).first;
	}
	return found->second;
}

bool ValueControlView::Property(std::string_view id, std::string_view name, const std::string &value) {
	if (name == "overflow") {
		// Both axes are written before the results are joined; a direct || would skip overflow-y
		// whenever overflow-x changed. Each axis has its own cache slot.
		const bool x = Property(id, "overflow-x", value);
		const bool y = Property(id, "overflow-y", value);
		return x || y;
	}
	Rml::Element *element = Element(id);
	if (element == nullptr) {
		return false;
	}
	const std::string propertyName(name);
	Applied &applied = AppliedFor(id, name);
	const Rml::Property *local = element->GetLocalProperty(propertyName);
	// Written again when anyone else changed the property since.
	if (applied.value == value && local != nullptr && applied.property.has_value() &&
	    local->unit == applied.property->unit && local->value == applied.property->value) {
		return false;
	}
	// A refused value leaves the cache as it was, so the next call with it tries again.
	if (!element->SetProperty(propertyName, value)) {
		return false;
	}
	applied.value = value;
	// Keeps the parsed form for comparison with the element's later state. If nothing can be read
	// back, the slot stays empty and the next call writes again.
	const Rml::Property *written = element->GetLocalProperty(propertyName);
	applied.property = written != nullptr ? std::optional<Rml::Property>(*written) : std::nullopt;
	return true;
}

bool ValueControlView::Text(std::string_view id, const std::string &text) {
	Rml::Element *element = Element(id);
	if (element == nullptr) {
		return false;
	}
	Applied &applied = AppliedFor(id, "text");
	// Compares with the markup read back after the last write, not with the encoded text, since
	// the element may serialise it differently.
	if (applied.value == text && element->GetInnerRML() == applied.rml) {
		return false;
	}
	// Encoding makes markup characters show as text: "a<b" is set as "a&lt;b".
	element->SetInnerRML(Rml::StringUtilities::EncodeRml(text));
	applied.value = text;
	applied.rml = element->GetInnerRML();
	applied.property.reset();
	return true;
}

bool ValueControlView::Display(std::string_view id, bool visible) {
	if (id.empty()) {
		return false;
	}
	// An id the model does not hold (an option naming a row that is not there) writes nothing
	// rather than ending the frame.
	const auto props = impl->properties.find(id);
	if (props == impl->properties.end()) {
		return false;
	}
	std::string shown = "block";
	const auto display = props->second->find("display");
	// A part authored as "none" or with an empty display is shown as "block", otherwise it could
	// never appear. One authored as "flex" comes back as "flex".
	if (display != props->second->end() && display->second.text != "none" && !display->second.text.empty()) {
		shown = display->second.text;
	}
	return Property(id, "display", visible ? shown : "none");
}

float ValueControlView::AuthoredLength(std::string_view id, const std::string &name, float density,
                                       float fallback) const {
	const auto props = impl->properties.find(id);
	if (props == impl->properties.end()) {
		return fallback;
	}
	const auto found = props->second->find(name);
	if (found == props->second->end()) {
		return fallback;
	}
	const Value &value = found->second;
	// Only the two-letter units dp, px and em are converted, so a percentage or a unitless number
	// gives the fallback. For example, 2dp at density 1.5 gives 3.
	if ((value.kind != ValueType::Length && value.kind != ValueType::Number) || value.unit.size() != 2) {
		return fallback;
	}
	const double number = value.components[0];
	if (value.unit == "dp") {
		return static_cast<float>(number * density);
	}
	if (value.unit == "px") {
		return static_cast<float>(number);
	}
	// Uses the element's computed font size, so the result follows the current style: 0.5em at a
	// font size of 16 gives 8.
	if (value.unit == "em") {
		const Rml::Element *element = Element(id);
		return element != nullptr ? static_cast<float>(number * element->GetComputedValues().font_size) : fallback;
	}
	return fallback;
}

std::string ValueControlView::Number(double value, int precision) {
	// A double has no more than 1074 meaningful decimals.
	precision = std::min(precision, 1074);
	// Values that would round to zero become plain zero: -0.004 at precision 2 is below 0.005 and
	// gives "0.00", not "-0.00".
	if (precision >= 0 && std::fabs(value) < 0.5 * std::pow(10.0, -precision)) {
		value = 0.0;
	}
	// The largest double has 309 digits before the point, so 330 leaves room for sign and point
	// besides the decimals. The 17-digit form with sign and exponent fits in 32.
	std::string text(precision >= 0 ? 330 + static_cast<size_t>(precision) : 32, '\0');
	// to_chars writes the classic locale's form whatever the process locale is.
	const std::to_chars_result result =
	    precision < 0 ? std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, 17)
	                  : std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed,
	                                  precision);
	if (result.ec != std::errc()) {
		return "0";
	}
	text.resize(static_cast<size_t>(result.ptr - text.data()));
	// A value just at the rounding edge may still come out as a signed zero.
	if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
		text.erase(0, 1);
	}
	return text;
}

std::string ValueControlView::Pixels(float value) {
	// Half away from zero; adding 0 turns a negative zero positive.
	const double rounded = std::round(static_cast<double>(value) * 1000.0) / 1000.0 + 0.0;
	// Rounding to thousandths first lets tiny layout differences yield the same text, which
	// Property can then skip: 1.50049 gives "1.5px" and -0.0004 gives "0px".
	return Number(rounded, -1) + "px";
}

bool ValueControlView::ChoiceScrollFresh(const std::string &control, const Interaction &interaction) const {
	if (script != nullptr) {
		return script->ChoiceScrollFresh(control, interaction);
	}
	if (impl->document == nullptr) {
		return false;
	}
	const auto found = impl->entries.find(control);
	if (found == impl->entries.end()) {
		return false;
	}
	const Entry &entry = found->second;
	const auto *spec = std::get_if<ChoiceSpec>(&entry.control.spec);
	if (spec == nullptr || !spec->scrollbar.has_value()) {
		return false;
	}
	const std::optional<WidgetViewState> widget = interaction.Widget(control);
	// The measurement counts only for the opening and scroll revision it was taken at; reopening
	// or scrolling since then makes it stale.
	if (!widget.has_value() || !widget->popupOpen || !entry.scrollMeasured ||
	    widget->scroll.popupToken != entry.scrollOpening || widget->scroll.scrollRevision != entry.scrollRevision) {
		return false;
	}
	if (!interaction.ChoiceScrollReady(control)) {
		return false;
	}
	// Measured afresh and compared exactly, so any changed number, or a NaN, makes the scroll
	// geometry stale.
	if (Fingerprint(entry, *spec) != entry.scrollFingerprint) {
		return false;
	}
	// Only a popup with placement bounds also depends on its placement. Two empty contexts would
	// compare equal, so placed is tested as well.
	if (entry.bounds != nullptr) {
		if (!entry.placed || Context(entry, impl->width, impl->height, impl->density) != entry.context ||
		    !Contained(entry, *spec)) {
			return false;
		}
	}
	return true;
}

} // namespace velmor::ui
