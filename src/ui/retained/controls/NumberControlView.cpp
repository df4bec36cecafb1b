/*
 * Binds each control of a document model that carries a NumberSpec to its part elements, then
 * writes inline style and text into those elements through a cache. Initialize fills the entries
 * and the map from node id to authored properties, which Display and Length read later. Display
 * and Rectangle end in Property, which like Text answers true only when it wrote, so callers can
 * combine the answers. All binding state sits in one Impl that holds raw element pointers, and the
 * binding is dropped by replacing that object whole.
 */
#include "ui/retained/controls/NumberControlView.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "ui/retained/document/Control.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/rml/Types.h"
#include "ui/retained/rml/layout/Box.h"
#include "ui/retained/rml/style/ComputedValues.h"
#include "ui/retained/rml/style/Property.h"

namespace velmor::ui {

NumberControlView::NumberControlView() : impl(std::make_unique<Impl>()) {}

// Clone parents are dereferenced here, so they must still exist unless Abandon ran before; after
// Abandon the fresh Impl has no clones and this does nothing.
NumberControlView::~NumberControlView() {
	impl->RemoveClones();
}

void NumberControlView::Reset() {
	// The empty Impl is in place before any element is removed, so a call back into the view
	// during removal finds no entries rather than half-cleared ones.
	std::unique_ptr<Impl> old = std::exchange(impl, std::make_unique<Impl>());
	old->RemoveClones();
}

void NumberControlView::Abandon() {
	impl = std::make_unique<Impl>();
}

// Looks for the clone by comparing addresses and never dereferences clone.element, which may
// already be destroyed. The parent is dereferenced, so it has to outlive the record.
Rml::Element *NumberControlView::Impl::Live(const Clone &clone) {
	if (clone.element == nullptr || clone.parent == nullptr) {
		return nullptr;
	}
	// Passing true counts the non-DOM children as well, so a clone is found wherever it sits among
	// the children.
	const int count = clone.parent->GetNumChildren(true);
	for (int i = 0; i < count; i++) {
		if (clone.parent->GetChild(i) == clone.element) {
			return clone.element;
		}
	}
	return nullptr;
}

void NumberControlView::Impl::RemoveClones() {
	for (auto &[id, entry] : entries) {
		for (const Clone &clone : entry.clones) {
			if (Rml::Element *element = Live(clone)) {
				// The cache is keyed by address, so the record goes before the element does;
				// otherwise an element later allocated at the same address would inherit it.
				applied.erase(element);
				clone.parent->RemoveChild(element);
			}
		}
		entry.clones.clear();
	}
}

bool NumberControlView::Initialize(const std::shared_ptr<const DocumentModel> &documentModel,
                                   Rml::ElementDocument &root, TextRunService runs, TranslateFunction translateText,
                                   NumberMessageFormatter formatter, std::string &error, ElementLookup elementLookup) {
	Reset();
	Impl &view = *impl;
	view.document = &root;
	view.lookup = std::move(elementLookup);
	view.textRuns = std::move(runs);
	view.translate = std::move(translateText);
	view.formatMessage = std::move(formatter);
	// Holding the model here keeps the string views and property pointers in nodes valid for as
	// long as this Impl lives.
	view.model = documentModel;
	if (view.model != nullptr) {
		// Explicit stack: a document tree may be deeper than the call stack should go.
		std::vector<const Node *> stack{&view.model->root};
		while (!stack.empty()) {
			const Node &node = *stack.back();
			stack.pop_back();
			// Every node is recorded, not just the controls, because Display and Length look up
			// the parts by their own ids.
			view.nodes.emplace(std::string_view(node.id), &node.properties);
			const NumberSpec *spec = node.control.has_value() ? std::get_if<NumberSpec>(&node.control->spec) : nullptr;
			if (spec != nullptr) {
				// The text-run service is demanded only once a number or text control turns up; a
				// document without one binds without it.
				if (!view.textRuns) {
					error = "Number controls require the shared text-run service";
					// Reset destroys the Impl that view refers to, so view must not be used after
					// this call. The same holds for the failure below.
					Reset();
					return false;
				}
				for (const std::string *part : {&spec->viewportPart, &spec->textPart, &spec->selectionPart,
				                                &spec->caretPart, &spec->compositionPart, &spec->validationPart}) {
					if (view.Element(*part) == nullptr) {
						error = "Missing number part: " + *part;
						Reset();
						return false;
					}
				}
				Entry entry;
				entry.minimum = spec->minimum;
				entry.maximum = spec->maximum;
				entry.exponent = spec->exponent;
				entry.integer = spec->integer;
				entry.decimals = spec->decimals;
				entry.textField = spec->textField;
				entry.maxBytes = spec->maxBytes;
				entry.allowEmpty = spec->allowEmpty;
				entry.masked = spec->masked;
				entry.viewport = spec->viewportPart;
				entry.text = spec->textPart;
				entry.selection = spec->selectionPart;
				entry.caret = spec->caretPart;
				entry.composition = spec->compositionPart;
				entry.validation = spec->validationPart;
				view.entries[node.id] = std::move(entry);
			}
			for (const Node &child : node.children) {
				stack.push_back(&child);
			}
		}
	}
	error.clear();
	return true;
}

Rml::Element *NumberControlView::Impl::Element(const std::string &id) const {
	if (document == nullptr) {
		return nullptr;
	}
	// A supplied lookup replaces the document's own search entirely; there is no second try by id
	// when it finds nothing.
	return lookup ? lookup(id) : document->GetElementById(id);
}

// Returns false for a missing element, for a write that was not needed and for a value the element
// refused, so false does not prove that the value is in place.
bool NumberControlView::Impl::Property(Rml::Element *element, const std::string &name, const std::string &value) {
	if (element == nullptr) {
		return false;
	}
	Applied &record = applied[element][name];
	const Rml::Property *local = element->GetLocalProperty(name);
	// Written again when anything else changed the property since.
	if (record.requested == value && local != nullptr && local->ToString() == record.observed) {
		return false;
	}
	if (!element->SetProperty(name, value)) {
		return false;
	}
	record.requested = value;
	// The value is read back because the element's own string for it may differ from the requested
	// one. Comparing later against the request alone would miss outside changes or repeat writes.
	const Rml::Property *written = element->GetLocalProperty(name);
	record.observed = written != nullptr ? written->ToString() : std::string();
	return true;
}

bool NumberControlView::Impl::Property(const std::string &id, const std::string &name, const std::string &value) {
	return Property(Element(id), name, value);
}

bool NumberControlView::Impl::Text(const std::string &id, const std::string &text) {
	Rml::Element *element = Element(id);
	if (element == nullptr) {
		return false;
	}
	Applied &record = applied[element]["text"];
	if (record.requested == text && element->GetInnerRML() == record.observed) {
		return false;
	}
	// Encoding keeps typed markup literal: "a<b" goes in as "a&lt;b" and shows as typed. An empty
	// text leaves no child, so the correction below is skipped.
	element->SetInnerRML(Rml::StringUtilities::EncodeRml(text));
	// The markup reader shows a text that names a language key as its translation; a field shows
	// what was typed, and a message arrives translated already.
	if (element->GetNumChildren() == 1 && element->GetChild(0)->IsText()) {
		auto *node = static_cast<Rml::ElementText *>(element->GetChild(0));
		if (node->GetText() != text) {
			node->SetText(text);
		}
	}
	record.requested = text;
	// Read only after SetText, which can change the inner markup; an earlier reading would never
	// match and the text would be written again on each call.
	record.observed = element->GetInnerRML();
	return true;
}

// The id chooses the authored display value and the element receives it, so the two may differ. A
// part authored as "none" or without a display is shown as "block", since restoring "none" would
// keep it hidden.
bool NumberControlView::Impl::Display(Rml::Element *element, const std::string &id, bool shown) {
	std::string display = "block";
	const auto node = nodes.find(std::string_view(id));
	if (node != nodes.end()) {
		const auto authored = node->second->find("display");
		if (authored != node->second->end()) {
			const std::string text = authored->second.Css();
			if (text != "none" && !text.empty()) {
				display = text;
			}
		}
	}
	return Property(element, "display", shown ? display : "none");
}

bool NumberControlView::Impl::Display(const std::string &id, bool shown) {
	return Display(Element(id), id, shown);
}

// Resolves from the model's authored value, not from the element's current style. For example, 2dp
// at a ratio of 1.5 gives 3, and 50% of a base of 200 gives 100. Units other than em, dp and % are
// taken as pixels.
float NumberControlView::Impl::Length(const std::string &id, const std::string &name, float dpRatio,
                                      float percentBase, float fallback) const {
	const auto node = nodes.find(std::string_view(id));
	if (node == nodes.end()) {
		return fallback;
	}
	const auto found = node->second->find(name);
	if (found == node->second->end()) {
		return fallback;
	}
	const Value &value = found->second;
	if (value.kind != ValueType::Number && value.kind != ValueType::Length) {
		return fallback;
	}
	const double n = value.components[0];
	if (value.unit == "em") {
		const Rml::Element *element = Element(id);
		// em needs the live element's computed font size, so without the element the fallback is
		// used.
		return element != nullptr ? static_cast<float>(n * element->GetComputedValues().font_size) : fallback;
	}
	if (value.unit == "dp") {
		return static_cast<float>(n * dpRatio);
	}
	if (value.unit == "%") {
		return static_cast<float>(n) * (percentBase * 0.01f);
	}
	return static_cast<float>(n);
}

bool NumberControlView::Impl::Rectangle(const Entry &entry, Rml::Element *element, float x, float y, float width,
                                        float height) {
	Rml::Element *viewport = Element(entry.viewport);
	if (element == nullptr || viewport == nullptr) {
		return false;
	}
	const Rml::Vector2f p = viewport->GetAbsoluteOffset(Rml::BoxArea::Padding);
	const Rml::Box &box = element->GetBox();
	// Turns a document position into an offset inside the scrolled viewport. With x 110, the
	// padding edge at 100, a scroll of 30 and a left margin of 2, left is 110 - 100 + 30 - 2 = 38.
	const float left = (x - p.x) + viewport->GetScrollLeft() - box.GetEdge(Rml::BoxArea::Margin, Rml::BoxEdge::Left);
	const float top = (y - p.y) + viewport->GetScrollTop() - box.GetEdge(Rml::BoxArea::Margin, Rml::BoxEdge::Top);
	// Without border-box sizing, the width property means the content alone, so padding and border
	// come off: 20 wide with 3 padding and 1 border on each side leaves 12. Edges larger than the
	// size give a negative result, which is raised to 0 below.
	if (element->GetComputedValues().box_sizing != Rml::Style::BoxSizing::BorderBox) {
		width -= box.GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Left) +
		         box.GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Right) +
		         box.GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Left) +
		         box.GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Right);
		height -= box.GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Top) +
		          box.GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Bottom) +
		          box.GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Top) +
		          box.GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Bottom);
	}
	// NaN fails the comparison too.
	if (!(width > 0.0f)) {
		width = 0.0f;
	}
	if (!(height > 0.0f)) {
		height = 0.0f;
	}
	bool changed = Property(element, "left", Pixels(left));
	// The call stands before "|| changed" so that short-circuiting cannot skip a write once an
	// earlier one has succeeded.
	changed = Property(element, "top", Pixels(top)) || changed;
	changed = Property(element, "width", Pixels(width)) || changed;
	changed = Property(element, "height", Pixels(height)) || changed;
	return changed;
}

bool NumberControlView::Impl::Rectangle(const Entry &entry, const std::string &id, float x, float y, float width,
                                        float height) {
	return Rectangle(entry, Element(id), x, y, width, height);
}

// Mirrors the copy made in Initialize; a rule added to Entry has to be carried in both places, or
// the message formatter sees its default.
NumberSpec NumberControlView::Impl::SpecOf(const Entry &entry) {
	NumberSpec spec;
	spec.minimum = entry.minimum;
	spec.maximum = entry.maximum;
	spec.exponent = entry.exponent;
	spec.integer = entry.integer;
	spec.decimals = entry.decimals;
	spec.textField = entry.textField;
	spec.maxBytes = entry.maxBytes;
	spec.allowEmpty = entry.allowEmpty;
	spec.masked = entry.masked;
	spec.viewportPart = entry.viewport;
	spec.textPart = entry.text;
	spec.selectionPart = entry.selection;
	spec.caretPart = entry.caret;
	spec.compositionPart = entry.composition;
	spec.validationPart = entry.validation;
	return spec;
}

// Nine significant digits tell any two floats apart, so different values never share a string and
// hide a change from the cache. 12.5 gives "12.5px", and 0.1f gives "0.100000001px".
std::string NumberControlView::Pixels(float value) {
	char text[64];
	// to_chars writes the classic locale's form whatever the process locale is.
	const std::to_chars_result result =
	    std::to_chars(text, text + sizeof(text), static_cast<double>(value), std::chars_format::general, 9);
	if (result.ec != std::errc()) {
		return "0px";
	}
	return std::string(text, result.ptr) + "px";
}

bool NumberControlView::Finite(const Bounds &bounds) {
	for (const float v : {bounds.x, bounds.y, bounds.width, bounds.height}) {
		// The negated comparison rejects NaN along with both infinities; zero and negative sizes
		// pass.
		if (!(std::fabs(v) <= FLT_MAX)) {
			return false;
		}
	}
	return true;
}

} // namespace velmor::ui
