/*
 * Turns written state values into bound properties, enabled flags and derived presentation data.
 * SetCombined checks every value, then either passes the differing ones to SetIncremental, which
 * runs just the bindings listed in dependents, or runs Evaluate over everything when
 * pendingFullEvaluation is set. The presentation writes store values directly, and those that are
 * not pinned set that flag, so the next SetCombined lets the expressions take over again. Results
 * gather in locals and are stored after the last check has passed. Changed property keys pile up
 * until TakeChangedProperties collects them.
 */
#include "ui/retained/state/State.h"

#include <algorithm>
#include <cmath>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/state/Evaluate.h"
#include "ui/retained/state/Presentation.h"

namespace velmor::ui {

namespace {

// Named apart: the state sources build as one unit.
namespace state_operations {

// A declaration that names a cvar or a view gets its value from sources. Refusal compares this
// with the caller's fromSources, so neither side can write the other's states.
bool SourceOwned(const StateDeclaration &declaration) {
	return !declaration.cvar.empty() || !declaration.view.empty();
}

// The reason a value cannot be set, or empty.
std::string Refusal(const std::map<std::string, StateDeclaration> &declared, const std::string &name,
                    const StateValue &value, bool fromSources) {
	const auto found = declared.find(name);
	if (found == declared.end()) {
		return "Unknown state variable '" + name + "'";
	}
	if (SourceOwned(found->second) != fromSources) {
		return "State source ownership mismatch for '" + name + "'";
	}
	// The alternative held by the initial value fixes the state's type, so a string offered to a
	// state that starts as a number is refused without conversion.
	if (value.index() != found->second.initial.index() || !ValidStateValue(value)) {
		return "Invalid state type/value for '" + name + "'";
	}
	return {};
}

std::string BindingPrefix(const Binding &binding) {
	return "Binding '" + binding.id + "' (" + binding.node + "." + binding.property + "): ";
}

// The enabled flag of an "enabled" binding.
bool EnabledValue(const Binding &binding, const StateValues &values, const StateValues *overlay, bool &out,
                  std::string &error) {
	StateValue result;
	if (binding.expressions.size() != 1 || !EvaluateTyped(binding.expressions[0], values, overlay, result, error)) {
		error = BindingPrefix(binding) + error;
		return false;
	}
	// Just a bool result is accepted: a number such as 1.0 is refused, not read as true. out is
	// left alone on each failure path.
	const bool *flag = std::get_if<bool>(&result);
	if (flag == nullptr) {
		error = BindingPrefix(binding) + "Result violates the target property's type or range";
		return false;
	}
	out = *flag;
	return true;
}

// The base value with each component's result in place: numbers into the numbers, a string into
// the text.
bool PropertyValue(const Binding &binding, const StateValues &values, const StateValues *overlay, Value &out,
                   std::string &error) {
	Value value = binding.base;
	for (size_t i = 0; i < binding.expressions.size(); i++) {
		StateValue result;
		if (!EvaluateTyped(binding.expressions[i], values, overlay, result, error)) {
			error = BindingPrefix(binding) + error;
			return false;
		}
		// Expression i fills component i, so two expressions over a base of four components leave
		// components 2 and 3 at their base values. A number with no component at its index, or a
		// bool, ends in the error branch.
		if (const double *number = std::get_if<double>(&result); number != nullptr && i < value.components.size()) {
			value.components[i] = *number;
		} else if (std::string *text = std::get_if<std::string>(&result)) {
			value.text = std::move(*text);
		} else {
			error = BindingPrefix(binding) + "Result violates the target property's type or range";
			return false;
		}
	}
	// The property is checked once all results are in place, because the rule is applied to the
	// whole value and not to each component.
	if (!ValidProperty(binding.property, value)) {
		error = BindingPrefix(binding) + "Result violates the target property's type or range";
		return false;
	}
	out = std::move(value);
	return true;
}

// The binding that owns a property other than "enabled", or null.
const Binding *PropertyOwner(const std::vector<Binding> &bindings, const PropertyKey &key) {
	// Enabled flags live in their own map and not among the properties, so OverrideProperties
	// finds no owner for them and refuses the write.
	if (key.second == "enabled") {
		return nullptr;
	}
	for (const Binding &binding : bindings) {
		if (binding.node == key.first && binding.property == key.second) {
			return &binding;
		}
	}
	return nullptr;
}

} // namespace state_operations

} // namespace

using namespace state_operations;

bool SameStateValue(const StateValue &a, const StateValue &b) {
	if (a.index() != b.index()) {
		return false;
	}
	// The index test above guarantees that b holds a double too, so std::get cannot throw. Zero
	// and negative zero count as the same number.
	if (const double *x = std::get_if<double>(&a)) {
		return *x == std::get<double>(b);
	}
	return a == b;
}

// The document tables start as empty objects, not null pointers, because the methods below
// dereference them without a check.
State::State()
    : declarations(std::make_shared<const std::map<std::string, StateDeclaration>>()),
      bindings(std::make_shared<const std::vector<Binding>>()),
      dependents(std::make_shared<const std::map<std::string, std::vector<size_t>>>()),
      presentationVariables(std::make_shared<const std::map<std::string, PresentationVariable>>()),
      controls(std::make_shared<const std::map<std::string, const Control *>>()),
      modelScenes(std::make_shared<const std::vector<const ModelSceneSpec *>>()) {}

State::State(const State &) = default;
// Moving leaves the source with null table pointers, so it must be assigned to again before its
// other methods are used.
State::State(State &&) noexcept = default;
State &State::operator=(const State &) = default;
State &State::operator=(State &&) noexcept = default;
// Members go last first, so the change list goes before the holders and tables it names.
State::~State() = default;

void State::NoteChanged(const PropertyKey &key) {
	if (allPropertiesChanged) {
		return;
	}
	// With MAX_CHANGES keys held, the next call drops the list and sets the flag. Repeated keys
	// are not merged, so a key noted twice takes two places.
	if (changedProperties.size() >= MAX_CHANGES) {
		allPropertiesChanged = true;
		changedProperties.clear();
		return;
	}
	changedProperties.push_back(key);
}

bool State::Set(const StateValues &given, std::string &error, bool fromSources) {
	return fromSources ? SetCombined({}, given, error) : SetCombined(given, {}, error);
}

bool State::SetCombined(const StateValues &application, const StateValues &sources, std::string &error) {
	error.clear();
	const StateValues &current = values.Read();
	bool differs = false;
	// Each entry is checked, even after a difference has been found. A name present in both maps
	// fails the ownership test in one of them, so past this loop the maps share no name and their
	// merge order does not matter.
	for (const auto *map : {&application, &sources}) {
		for (const auto &[name, value] : *map) {
			error = Refusal(*declarations, name, value, map == &sources);
			if (!error.empty()) {
				return false;
			}
			const auto found = current.find(name);
			differs = differs || found == current.end() || !SameStateValue(found->second, value);
		}
	}
	// An outstanding transient write skips this shortcut even when no value differs, since the
	// bindings and variables it covers must be evaluated again.
	if (!pendingFullEvaluation) {
		// Writing values already held succeeds without raising the revision.
		if (!differs) {
			return true;
		}
		StateValues changes;
		for (const auto *map : {&application, &sources}) {
			for (const auto &[name, value] : *map) {
				const auto found = current.find(name);
				if (found == current.end() || !SameStateValue(found->second, value)) {
					changes.emplace(name, value);
				}
			}
		}
		return SetIncremental(changes, error);
	}
	// The full path evaluates a merged copy, so a failing expression leaves the current values and
	// results in place.
	StateValues next = current;
	for (const auto *map : {&application, &sources}) {
		for (const auto &[name, value] : *map) {
			next[name] = value;
		}
	}
	BoundProperties nextProperties;
	EnabledFlags nextEnabled;
	StatePresentationSnapshot nextPresentation;
	ControlReadbacks nextReadbacks;
	if (!Evaluate(next, nextProperties, nextEnabled, nextPresentation, nextReadbacks, error)) {
		return false;
	}
	values = std::move(next);
	properties = std::move(nextProperties);
	enabled = std::move(nextEnabled);
	presentation = std::move(nextPresentation);
	readbacks = std::move(nextReadbacks);
	revision++;
	pendingFullEvaluation = false;
	// Full evaluation does not compare old results with new ones, so the single keys are dropped
	// in favour of the flag.
	changedProperties.clear();
	allPropertiesChanged = true;
	return true;
}

// Works in two phases: affected bindings and derived data are evaluated with changes laid over the
// current values, then everything is stored. A failure in the first phase returns before any
// member is written.
bool State::SetIncremental(const StateValues &changes, std::string &error) {
	error.clear();
	std::vector<size_t> affected;
	for (const auto &[name, value] : changes) {
		const auto found = dependents->find(name);
		if (found != dependents->end()) {
			affected.insert(affected.end(), found->second.begin(), found->second.end());
		}
	}
	// A binding that reads two changed states is gathered twice: {0, 2} and {2, 5} become {0, 2,
	// 5}. Ascending order is also document order, which decides which failing binding is reported.
	std::sort(affected.begin(), affected.end());
	affected.erase(std::unique(affected.begin(), affected.end()), affected.end());
	const StateValues &current = values.Read();
	const auto &overrides = presentation.Read().overrides;
	std::vector<std::pair<const Binding *, Value>> propertyItems;
	std::vector<std::pair<const std::string *, bool>> enabledItems;
	for (const size_t index : affected) {
		const Binding &binding = (*bindings)[index];
		if (binding.property == "enabled") {
			bool flag = false;
			if (!EnabledValue(binding, current, &changes, flag, error)) {
				return false;
			}
			enabledItems.emplace_back(&binding.node, flag);
			continue;
		}
		const auto held = overrides.find(PropertyKey(binding.node, binding.property));
		// A pinned override wins over its binding, so the expression is not run and the written
		// value stays in properties.
		if (held != overrides.end() && held->second.overrideExpression) {
			continue;
		}
		Value value;
		if (!PropertyValue(binding, current, &changes, value, error)) {
			return false;
		}
		propertyItems.emplace_back(&binding, std::move(value));
	}
	// dependents covers bindings alone, so derived data is recomputed on every change when the
	// model has any. A model without it is spared the copy of the snapshot.
	const bool derived = !presentationVariables->empty() || !controls->empty() || !modelScenes->empty();
	StatePresentationSnapshot derivedPresentation;
	ControlReadbacks derivedReadbacks;
	if (derived) {
		derivedPresentation = presentation.Read();
		if (!EvaluateDerived(current, &changes, derivedPresentation, derivedReadbacks, error)) {
			return false;
		}
	}
	// All checks that can refuse the change are behind this point.
	StateValues &written = values.Write();
	for (const auto &[name, value] : changes) {
		written[name] = value;
	}
	for (auto &[binding, value] : propertyItems) {
		PropertyKey key(binding->node, binding->property);
		const BoundProperties &now = properties.Read();
		const auto found = now.find(key);
		// An equal value is skipped before Write is called, which avoids copying a shared map and
		// reporting a change that did not happen. Write may replace the map, so now and found must
		// not be used after it.
		if (found != now.end() && found->second == value) {
			continue;
		}
		properties.Write()[key] = std::move(value);
		if (!allPropertiesChanged) {
			changedProperties.push_back(std::move(key));
		}
	}
	// Flags are likewise written just when they differ, but they do not enter the change list.
	for (const auto &[node, flag] : enabledItems) {
		const EnabledFlags &now = enabled.Read();
		const auto found = now.find(*node);
		if (found == now.end() || found->second != flag) {
			enabled.Write()[*node] = flag;
		}
	}
	if (derived) {
		presentation = std::move(derivedPresentation);
		readbacks = std::move(derivedReadbacks);
	}
	revision++;
	// Keys build up over several writes and may repeat. With three bindings, a fourth entry costs
	// more than naming everything, so the list gives way to the flag.
	if (changedProperties.size() > bindings->size()) {
		changedProperties.clear();
		allPropertiesChanged = true;
	}
	return true;
}

bool State::WouldChange(const StateValues &given, bool fromSources) const {
	// Set would run a full evaluation and raise the revision here even for identical values.
	if (pendingFullEvaluation) {
		return true;
	}
	const StateValues &current = values.Read();
	for (const auto &[name, value] : given) {
		if (!Refusal(*declarations, name, value, fromSources).empty()) {
			return true;
		}
		const auto found = current.find(name);
		if (found == current.end() || !SameStateValue(found->second, value)) {
			return true;
		}
	}
	return false;
}

// Results are set by key and the output maps are not cleared first, so callers pass empty ones.
bool State::Evaluate(const StateValues &given, BoundProperties &outProperties, EnabledFlags &outEnabled,
                     StatePresentationSnapshot &outPresentation, ControlReadbacks &outReadbacks,
                     std::string &error) const {
	error.clear();
	const StatePresentationSnapshot &snapshot = presentation.Read();
	// Starting from a copy carries over the cells and pinned overrides; the loop then removes the
	// overrides whose bindings run again.
	outPresentation = snapshot;
	for (const Binding &binding : *bindings) {
		if (binding.property == "enabled") {
			bool flag = false;
			if (!EnabledValue(binding, given, nullptr, flag, error)) {
				return false;
			}
			outEnabled[binding.node] = flag;
			continue;
		}
		PropertyKey key(binding.node, binding.property);
		const auto held = snapshot.overrides.find(key);
		if (held != snapshot.overrides.end() && held->second.overrideExpression) {
			// The pinned value goes straight into the output, so an expression that would fail
			// cannot block evaluation while its override holds.
			outProperties[key] = held->second.value;
			continue;
		}
		Value value;
		if (!PropertyValue(binding, given, nullptr, value, error)) {
			return false;
		}
		// A transient override gives way once its binding is evaluated again.
		outPresentation.overrides.erase(key);
		outProperties[std::move(key)] = std::move(value);
	}
	return EvaluateDerived(given, nullptr, outPresentation, outReadbacks, error);
}

bool State::WritePresentationVariable(const std::string &name, const PresentationValue &value,
                                      bool overrideExpression, std::string &error) {
	error.clear();
	const StatePresentationSnapshot &current = presentation.Read();
	const auto cell = current.cells.find(name);
	// A cell holds a value of its variable's declared type from the reset on.
	if (presentationVariables->count(name) == 0 || cell == current.cells.end() ||
	    cell->second.value.type != value.type || !ValidPresentationValue(value)) {
		error = "Invalid presentation variable write '" + name + "'";
		return false;
	}
	// Write may replace the snapshot, so current and cell are not used from here on.
	PresentationCell &written = presentation.Write().cells[name];
	written.value = value;
	// Pinning is sticky: a later write with overrideExpression false changes the value of a pinned
	// cell but leaves it pinned, and so not transient.
	written.overrideExpression = written.overrideExpression || overrideExpression;
	// A derived variable holds a write it does not pin only until its expressions run again.
	written.transient = !written.overrideExpression && !presentationVariables->at(name).value.empty();
	revision++;
	// The flag makes the next SetCombined evaluate everything, which is when a transient value
	// gives way to its expression.
	pendingFullEvaluation = pendingFullEvaluation || written.transient;
	return true;
}

bool State::OverrideProperties(const PropertyOverrides &writes, bool overrideExpression, std::string &error) {
	error.clear();
	// Many writes look their owners up in an index rather than each in a walk of every binding.
	std::map<PropertyKey, const Binding *> owners;
	if (writes.size() > 8) {
		for (const Binding &binding : *bindings) {
			if (binding.property != "enabled") {
				// emplace keeps the first binding for a key, the same one that PropertyOwner's
				// walk returns, so both lookups agree.
				owners.emplace(PropertyKey(binding.node, binding.property), &binding);
			}
		}
	}
	for (const auto &[key, value] : writes) {
		const auto indexed = owners.find(key);
		const Binding *owner = writes.size() > 8 ? (indexed != owners.end() ? indexed->second : nullptr)
		                                         : PropertyOwner(*bindings, key);
		// An override must keep the kind and unit of the binding's base value. All writes are
		// checked before the first is stored, so one bad entry refuses the whole set.
		if (owner == nullptr || value.kind != owner->base.kind || value.unit != owner->base.unit ||
		    !ValidProperty(key.second, value)) {
			error = "Invalid bound presentation property '" + key.first + "." + key.second + "'";
			return false;
		}
	}
	// Nothing written, nothing to re-apply: the revision moves only when a value was stored.
	if (writes.empty()) {
		return true;
	}
	auto &overrides = presentation.Write().overrides;
	BoundProperties &bound = properties.Write();
	for (const auto &[key, value] : writes) {
		PresentationPropertyOverride &entry = overrides[key];
		entry.value = value;
		// A new entry starts unpinned and takes the caller's choice. An entry already pinned stays
		// so, and an unpinned write to it changes the value without asking for a full evaluation.
		if (!entry.overrideExpression) {
			entry.overrideExpression = overrideExpression;
			pendingFullEvaluation = pendingFullEvaluation || !overrideExpression;
		}
		// The value is also put into the bound properties, so readers see it without waiting for
		// an evaluation.
		bound[key] = value;
		if (!allPropertiesChanged) {
			changedProperties.push_back(key);
		}
	}
	if (changedProperties.size() > bindings->size()) {
		changedProperties.clear();
		allPropertiesChanged = true;
	}
	revision++;
	return true;
}

// Both outcomes reset the record, so a caller that gets false must treat every property as changed
// now; the next call will not repeat it.
bool State::TakeChangedProperties(std::vector<PropertyKey> &out) {
	const bool all = allPropertiesChanged;
	if (!all) {
		out.insert(out.end(), changedProperties.begin(), changedProperties.end());
	}
	changedProperties.clear();
	allPropertiesChanged = false;
	return !all;
}

} // namespace velmor::ui
