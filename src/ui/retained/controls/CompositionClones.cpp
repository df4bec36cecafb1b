// The extra composition underlines of a field: clones of the authored underline inserted after it
// in the viewport, repaired when the authored tree changes shape and kept looking like it. The
// painter places them; mirroring leaves a clone's placement alone.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/PropertySpecification.h"
#include "ui/retained/rml/style/Property.h"
#include "ui/retained/rml/style/PropertyDictionary.h"

namespace velmor::ui {

namespace {

// At most one underline per native composition range.
constexpr uint64_t MAX_UNDERLINES = 32;

// What the painter writes on an underline itself.
bool PlacementProperty(Rml::PropertyId id) {
	switch (id) {
	case Rml::PropertyId::Display:
	case Rml::PropertyId::Position:
	case Rml::PropertyId::Top:
	case Rml::PropertyId::Left:
	case Rml::PropertyId::Width:
	case Rml::PropertyId::Height:
	case Rml::PropertyId::Transform:
		return true;
	default:
		return false;
	}
}

struct ArtworkPair {
	Rml::Element *target;
	const Rml::Element *source;
};

} // namespace

bool NumberControlView::Impl::SameArtworkShape(const Rml::Element &a, const Rml::Element &b) {
	// Explicit stack: an authored underline may be as deep as the document reader allows.
	std::vector<std::pair<const Rml::Element *, const Rml::Element *>> stack{{&a, &b}};
	while (!stack.empty()) {
		const auto [x, y] = stack.back();
		stack.pop_back();
		const int count = x->GetNumChildren();
		if (x->GetTagName() != y->GetTagName() || count != y->GetNumChildren()) {
			return false;
		}
		for (int i = 0; i < count; i++) {
			stack.emplace_back(x->GetChild(i), y->GetChild(i));
		}
	}
	return true;
}

bool NumberControlView::Impl::CopyArtwork(Rml::Element &clone, const Rml::Element &source) {
	std::vector<ArtworkPair> stack{{&clone, &source}};
	while (!stack.empty()) {
		const ArtworkPair pair = stack.back();
		stack.pop_back();
		// A clone never answers an id lookup.
		pair.target->SetId("");
		if (auto *vector = dynamic_cast<VectorElement *>(pair.target)) {
			const auto *from = dynamic_cast<const VectorElement *>(pair.source);
			if (from == nullptr) {
				return false;
			}
			// Its own cells, so that writing the clone's artwork leaves the source's alone.
			vector->CopyArtworkFrom(*from);
		}
		const int count = pair.target->GetNumChildren();
		if (count != pair.source->GetNumChildren()) {
			return false;
		}
		// Pushed last first so that children are visited in order.
		for (int i = count - 1; i >= 0; i--) {
			stack.push_back({pair.target->GetChild(i), pair.source->GetChild(i)});
		}
	}
	return true;
}

bool NumberControlView::Impl::MirrorArtwork(Rml::Element &target, const Rml::Element &source, bool keepPlacement) {
	bool changed = false;
	struct Step {
		Rml::Element *target;
		const Rml::Element *source;
		bool keep;
	};
	// Explicit stack: this runs every paint while composing, for every clone.
	std::vector<Step> stack{{&target, &source, keepPlacement}};
	std::vector<Rml::PropertyId> removed;
	while (!stack.empty()) {
		const Step step = stack.back();
		stack.pop_back();
		Rml::Element &to = *step.target;
		const Rml::Element &from = *step.source;
		const auto &own = from.GetLocalStyleProperties();
		removed.clear();
		for (const auto &[id, property] : to.GetLocalStyleProperties()) {
			if (own.count(id) == 0 && !(step.keep && PlacementProperty(id))) {
				removed.push_back(id);
			}
		}
		for (const Rml::PropertyId id : removed) {
			to.RemoveProperty(id);
			changed = true;
		}
		for (const auto &[id, property] : own) {
			if (step.keep && PlacementProperty(id)) {
				continue;
			}
			const Rml::Property *present = to.GetLocalProperty(id);
			if (present == nullptr || present->unit != property.unit || !(present->value == property.value)) {
				// A value the core refuses is no write; it stays unchanged rather than counting as
				// a change on every pass.
				if (to.SetProperty(id, property)) {
					changed = true;
				}
			}
		}
		const Rml::String classes = from.GetAttribute<Rml::String>("class", Rml::String());
		if (to.GetAttribute<Rml::String>("class", Rml::String()) != classes) {
			to.SetAttribute("class", classes);
			changed = true;
		}
		if (from.IsText() && to.IsText()) {
			const auto &text = static_cast<const Rml::ElementText &>(from).GetText();
			auto &into = static_cast<Rml::ElementText &>(to);
			if (into.GetText() != text) {
				into.SetText(text);
				changed = true;
			}
		}
		const int count = std::min(to.GetNumChildren(), from.GetNumChildren());
		for (int i = count - 1; i >= 0; i--) {
			stack.push_back({to.GetChild(i), from.GetChild(i), false});
		}
	}
	return changed;
}

bool NumberControlView::Impl::EnsureCompositions(Entry &entry, uint64_t count, bool &changed) {
	if (count > MAX_UNDERLINES) {
		return false;
	}
	Rml::Element *composition = Element(entry.composition);
	Rml::Element *viewport = Element(entry.viewport);
	if (composition == nullptr || viewport == nullptr || composition->GetParentNode() != viewport) {
		return false;
	}
	const auto fresh = [&]() -> Rml::ElementPtr {
		Rml::ElementPtr clone = composition->Clone();
		if (clone == nullptr || !CopyArtwork(*clone, *composition)) {
			return nullptr;
		}
		return clone;
	};
	while (entry.clones.size() + 1 < count) {
		Rml::ElementPtr clone = fresh();
		if (clone == nullptr) {
			return false;
		}
		Rml::Element *after = composition;
		if (!entry.clones.empty()) {
			after = Live(entry.clones.back());
			if (after == nullptr || after->GetParentNode() != viewport) {
				return false;
			}
		}
		// The sibling after it, found by position: the core has no next-sibling link.
		Rml::Element *next = nullptr;
		const int children = viewport->GetNumChildren();
		for (int i = 0; i + 1 < children; i++) {
			if (viewport->GetChild(i) == after) {
				next = viewport->GetChild(i + 1);
				break;
			}
		}
		Rml::Element *inserted = next != nullptr ? viewport->InsertBefore(std::move(clone), next)
		                                         : viewport->AppendChild(std::move(clone));
		if (inserted == nullptr) {
			return false;
		}
		entry.clones.push_back({inserted, viewport});
		changed = true;
	}
	for (Clone &clone : entry.clones) {
		Rml::Element *element = Live(clone);
		if (element == nullptr || clone.parent != viewport) {
			return false;
		}
		if (!SameArtworkShape(*element, *composition)) {
			Rml::ElementPtr replacement = fresh();
			if (replacement == nullptr) {
				return false;
			}
			Rml::Element *inserted = viewport->InsertBefore(std::move(replacement), element);
			if (inserted == nullptr) {
				return false;
			}
			applied.erase(element);
			viewport->RemoveChild(element);
			clone.element = inserted;
			element = inserted;
			changed = true;
		}
		if (MirrorArtwork(*element, *composition, true)) {
			changed = true;
		}
	}
	return true;
}

} // namespace velmor::ui
