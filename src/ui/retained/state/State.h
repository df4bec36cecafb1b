#pragma once

// Stand-in for a view's state until the retained state subsystem is built: it holds the maps,
// revision and change list the runtime reads and moves, and sets the values the document declares
// (checked against their declared kind and owner), but restores and derives nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ui/retained/document/Value.h"
#include "ui/retained/state/SharedOnCopy.h"

namespace velmor::ui {

struct DocumentModel;

using StateValues = std::map<std::string, StateValue>;

// A presented property: the node and the property name.
using PropertyKey = std::pair<std::string, std::string>;

struct ControlReadback {
	uint32_t type = 0;
	StateValue value;
};

struct StatePresentationSnapshot {
	std::map<std::string, StateValue> variables;
	std::map<PropertyKey, Value> overrides;
};

// The same alternative and value; numbers compare exactly, so a NaN is never the value it replaces.
bool SameStateValue(const StateValue &a, const StateValue &b);

class State {
public:
	// The change list keeps at most this many keys; past it every property counts as changed.
	static constexpr size_t MAX_CHANGES = 4096;

	State();
	State(const State &) = default;
	State(State &&) noexcept = default;
	State &operator=(const State &) = default;
	State &operator=(State &&) noexcept = default;
	~State() = default;

	// Writes declared values of their declared kind: values from sources only to states that name a
	// source, the others only to the rest. All or nothing; a change raises the revision once.
	bool Set(const StateValues &values, std::string &error, bool fromSources);
	// Set of both maps in one step, the second from sources.
	bool SetCombined(const StateValues &application, const StateValues &sources, std::string &error);
	// True when Set would change a value, and when it would refuse one (so the caller hears why).
	bool WouldChange(const StateValues &values, bool fromSources) const;
	// Appends the changed keys and empties the list; false, appending nothing, after an overflow.
	bool TakeChangedProperties(std::vector<PropertyKey> &out);
	// Takes the model; the initial values are empty.
	bool Reset(const std::shared_ptr<const DocumentModel> &model);
	bool Restore(const StateValues &application, const StateValues &hosted, std::string &error,
	             const StatePresentationSnapshot *presentation);

	std::shared_ptr<const DocumentModel> model;
	SharedOnCopy<StateValues> values;
	SharedOnCopy<std::map<std::string, bool>> controlEnabled;
	SharedOnCopy<std::map<std::string, ControlReadback>> readbacks;
	SharedOnCopy<std::map<PropertyKey, Value>> presentation; // null counts as empty
	SharedOnCopy<StatePresentationSnapshot> presentationSnapshot;
	uint64_t revision = 0;
	std::vector<PropertyKey> changed;
	bool changedOverflow = false;
};

} // namespace velmor::ui
