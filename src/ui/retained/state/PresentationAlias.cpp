/*
 * Reads and writes node aliases as plain text against a state and the document model it holds. A
 * read asks the caller's lookup first and falls back to the node's own properties, then formats
 * the result by kind. A write turns the text into property values, checks them all, and applies
 * them to a copy of the state that replaces the original at the end. Bound properties go through
 * OverrideProperties, while the others are stored directly as overrides.
 */
#include "ui/retained/state/PresentationAlias.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace velmor::ui {

namespace {

const char *const SIDES[] = {"left", "top", "width", "height"};

// On success both the result and node point into the state's model, so they last no longer than it
// does. On failure the result is null and error is set, which lets callers return at once.
const PresentationAlias *Find(const State &state, const std::string &name, const Node *&node, std::string &error) {
	node = nullptr;
	const std::string key = PresentationAliasKey(name);
	const DocumentModel *model = state.model.get();
	// The empty iterator is a placeholder for a null model or an empty key. The condition below
	// tests those two first, so it is never compared.
	const auto found = model == nullptr || key.empty() ? std::map<std::string, PresentationAlias>::const_iterator()
	                                                   : model->aliases.find(key);
	// The order matters: found is used after the end check, and node is assigned last, once the
	// alias is known to have no variable.
	if (model == nullptr || key.empty() || found == model->aliases.end() || !found->second.variable.empty() ||
	    (node = model->FindNode(found->second.node)) == nullptr) {
		error = "Unavailable presentation alias '" + name + "'";
		return nullptr;
	}
	return &found->second;
}

// An empty lookup function is skipped, and one that returns nothing falls through to the authored
// value.
std::optional<Value> Presented(const Node &node, const std::string &property, const PresentedLookup &presented) {
	if (presented) {
		if (std::optional<Value> value = presented(PropertyKey(node.id, property))) {
			return value;
		}
	}
	const auto base = node.properties.find(property);
	if (base == node.properties.end()) {
		return std::nullopt;
	}
	return base->second;
}

// Whitespace-separated finite numbers, exactly count of them.
bool Numbers(const std::string &text, size_t count, std::vector<double> &out) {
	out.clear();
	const char *at = text.data();
	const char *end = text.data() + text.size();
	while (at != end) {
		if (*at == ' ') {
			at++;
			continue;
		}
		double x = 0.0;
		const auto [next, problem] = std::from_chars(at, end, x);
		// The character after a number must be a space or the end, so "1,2" and "3px" fail. The
		// finite check is needed because std::from_chars accepts "inf" and "nan".
		if (problem != std::errc() || !std::isfinite(x) || (next != end && *next != ' ')) {
			return false;
		}
		out.push_back(x);
		at = next;
	}
	// The count is compared after all the text is parsed, so too few and too many numbers fail
	// alike, as does empty text when one is wanted.
	return out.size() == count;
}

std::string JoinNumbers(const double *numbers, size_t count) {
	std::string text;
	for (size_t i = 0; i < count; i++) {
		text += (i == 0 ? "" : " ") + detail::Number(numbers[i]);
	}
	return text;
}

} // namespace

bool ReadPresentationAlias(const State &state, const PresentedLookup &presented, const std::string &name,
                           std::string &text, std::string &error) {
	error.clear();
	const Node *node = nullptr;
	const PresentationAlias *alias = Find(state, name, node, error);
	if (alias == nullptr) {
		return false;
	}
	if (alias->property == "visible" || alias->property == "noevents") {
		const bool visible = alias->property == "visible";
		const std::optional<Value> keyword = Presented(*node, visible ? "display" : "pointer-events", presented);
		if (!keyword || keyword->kind != ValueType::Keyword) {
			error = "Unavailable presentation alias '" + name + "'";
			return false;
		}
		// Visible means the display keyword equals the alias's shown keyword. If shown is "block",
		// a node presenting "flex" reads as "false".
		text = (visible ? keyword->text == alias->shown : keyword->text == "none") ? "true" : "false";
		return true;
	}
	if (alias->property == "rect") {
		double sides[4] = {};
		for (size_t i = 0; i < 4; i++) {
			const std::optional<Value> length = Presented(*node, SIDES[i], presented);
			// The text has no units, so a side in anything but dp is refused rather than printed
			// as a bare number.
			if (!length || length->kind != ValueType::Length || length->unit != "dp") {
				error = "Unavailable presentation alias '" + name + "'";
				return false;
			}
			sides[i] = length->components[0];
		}
		text = JoinNumbers(sides, 4);
		return true;
	}
	const std::optional<Value> value = Presented(*node, alias->property, presented);
	if (!value) {
		error = "Unavailable presentation alias '" + name + "'";
		return false;
	}
	switch (value->kind) {
	case ValueType::Number:
	case ValueType::Length:
		text = detail::Number(value->components[0]);
		return true;
	case ValueType::Colour:
		text = JoinNumbers(value->components.data(), 4);
		return true;
	case ValueType::Keyword:
	case ValueType::Font:
	case ValueType::Text:
		text = value->text;
		return true;
	default:
		error = "Unavailable presentation alias '" + name + "'";
		return false;
	}
}

// Works in three stages: build the property values, validate them, then apply them to a copy. The
// caller's state is assigned in the last step, so any earlier return leaves it unchanged.
bool WritePresentationAlias(State &state, const std::string &name, const std::string &text, std::string &error,
                            bool overrideExpression) {
	error.clear();
	const Node *node = nullptr;
	const PresentationAlias *alias = Find(state, name, node, error);
	if (alias == nullptr) {
		return false;
	}
	const std::string invalid = "Invalid value for presentation alias '" + name + "'";
	std::vector<std::pair<PropertyKey, Value>> writes;
	std::vector<double> numbers;
	if (alias->property == "visible" || alias->property == "noevents") {
		if (text != "true" && text != "false") {
			error = invalid;
			return false;
		}
		const bool on = text == "true";
		const bool visible = alias->property == "visible";
		const std::string property = visible ? "display" : "pointer-events";
		const auto base = node->properties.find(property);
		Value keyword;
		keyword.kind = ValueType::Keyword;
		if (visible) {
			keyword.text = on ? alias->shown : "none";
		} else {
			// Taking events again restores the authored keyword, or "auto" where that was "none".
			keyword.text = on ? "none"
			               : base != node->properties.end() && base->second.text != "none" ? base->second.text
			                                                                               : "auto";
		}
		writes.emplace_back(PropertyKey(node->id, property), keyword);
	} else if (alias->property == "rect") {
		if (!Numbers(text, 4, numbers)) {
			error = invalid;
			return false;
		}
		for (size_t i = 0; i < 4; i++) {
			// Each side is built fresh in dp instead of from the authored value, so the node need
			// not declare it.
			Value length;
			length.kind = ValueType::Length;
			length.unit = "dp";
			length.components[0] = numbers[i];
			writes.emplace_back(PropertyKey(node->id, SIDES[i]), length);
		}
	} else {
		const auto base = node->properties.find(alias->property);
		if (base == node->properties.end()) {
			error = invalid;
			return false;
		}
		// Copying the authored value keeps its kind and unit, and the kind decides how the text is
		// read: one number, four for a colour, or the text as given.
		Value value = base->second;
		switch (value.kind) {
		case ValueType::Number:
		case ValueType::Length:
			if (!Numbers(text, 1, numbers)) {
				error = invalid;
				return false;
			}
			value.components[0] = numbers[0];
			break;
		case ValueType::Colour:
			if (!Numbers(text, 4, numbers)) {
				error = invalid;
				return false;
			}
			for (size_t i = 0; i < 4; i++) {
				value.components[i] = numbers[i];
			}
			break;
		default:
			value.text = text;
			break;
		}
		writes.emplace_back(PropertyKey(node->id, alias->property), value);
	}
	// The whole list is checked before anything is applied, so one bad side rejects the rectangle.
	for (const auto &[key, value] : writes) {
		if (!ValidProperty(key.second, value)) {
			error = invalid;
			return false;
		}
	}
	// A property a binding owns is written over its expression, holding or until the next full
	// evaluation as the caller asks; the others are plain overrides.
	std::set<PropertyKey> bound;
	// A binding to "enabled" is left out, so it does not count as owning a property here.
	for (const Binding &binding : *state.bindings) {
		if (binding.property != "enabled") {
			bound.emplace(binding.node, binding.property);
		}
	}
	PropertyOverrides boundWrites;
	bool changed = false;
	const std::map<PropertyKey, PresentationPropertyOverride> &current = state.presentation.Read().overrides;
	for (const auto &[key, value] : writes) {
		if (bound.count(key) != 0) {
			boundWrites[key] = value;
			continue;
		}
		const auto found = current.find(key);
		// Storing the value an override already holds is no change, so repeating a write to
		// unbound properties does not advance the revision here.
		changed = changed || found == current.end() || !(found->second.value == value);
	}
	State next = state;
	if (!boundWrites.empty() && !next.OverrideProperties(boundWrites, overrideExpression, error)) {
		return false;
	}
	if (changed) {
		std::map<PropertyKey, PresentationPropertyOverride> &overrides = next.presentation.Write().overrides;
		// One difference is enough to store and report every unbound entry: moving only the left
		// side of an unbound rectangle still notes all four. The values are moved out, so writes
		// must not be read after this loop.
		for (auto &[key, value] : writes) {
			if (bound.count(key) != 0) {
				continue;
			}
			PresentationPropertyOverride &entry = overrides[key];
			entry.value = std::move(value);
			next.NoteChanged(key);
		}
		next.revision++;
	}
	state = std::move(next);
	return true;
}

// Mirrors the properties a write can reach: a variable alias or an unknown node adds nothing, and
// a property outside the three special aliases must be declared on the node, as the write
// requires.
std::set<PropertyKey> PresentationOverrideKeys(const DocumentModel &model) {
	std::set<PropertyKey> keys;
	for (const auto &[name, alias] : model.aliases) {
		const Node *node = alias.variable.empty() ? model.FindNode(alias.node) : nullptr;
		if (node == nullptr) {
			continue;
		}
		if (alias.property == "visible") {
			keys.emplace(node->id, "display");
		} else if (alias.property == "noevents") {
			keys.emplace(node->id, "pointer-events");
		} else if (alias.property == "rect") {
			for (const char *side : SIDES) {
				keys.emplace(node->id, side);
			}
		} else if (node->properties.count(alias.property) != 0) {
			keys.emplace(node->id, alias.property);
		}
	}
	return keys;
}

} // namespace velmor::ui
