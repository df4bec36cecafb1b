#pragma once

// A view's state: the declared state values, every bound property and enabled flag computed from
// them, the presentation cells and the overrides written over bound properties, and the revision
// and change list the runtime reads. A value: copies share every map until one of them writes.
// Every operation that can fail works on the side and commits only on success.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ui/retained/document/Value.h"
#include "ui/retained/state/Presentation.h"
#include "ui/retained/state/SharedOnCopy.h"

namespace velmor::ui {

struct Binding;
struct Control;
struct DocumentModel;
struct ModelSceneSpec;
struct Node;
struct PresentationVariable;
struct StateDeclaration;

using StateValues = std::map<std::string, StateValue>;

// A presented property: the node and the property name.
using PropertyKey = std::pair<std::string, std::string>;

// What a control shows and edits, evaluated from state: the value (a button's context text), and
// for a choice which options are offered, their state-given labels, the count and the context.
struct ControlReadback {
	StateValue value;
	bool mixed = false;
	std::vector<bool> optionAvailable;
	std::vector<std::string> optionLabels; // "" for an option with a fixed label
	std::optional<uint64_t> optionCount;
	std::optional<std::string> context;

	bool operator==(const ControlReadback &) const = default;
};

struct PresentationCell {
	PresentationValue value;
	bool overrideExpression = false; // the written value holds against the variable's expression
	bool transient = false;          // held until the variable's expression is evaluated again
};

struct PresentationPropertyOverride {
	Value value;
	bool overrideExpression = false; // once set, stays set for the life of the entry
};

struct StatePresentationSnapshot {
	std::map<std::string, PresentationCell> cells;
	std::map<PropertyKey, PresentationPropertyOverride> overrides;
};

// The same alternative and value; numbers compare exactly, so a NaN is never the value it replaces.
bool SameStateValue(const StateValue &a, const StateValue &b);

using BoundProperties = std::map<PropertyKey, Value>;
using EnabledFlags = std::map<std::string, bool>;
using ControlReadbacks = std::map<std::string, ControlReadback>;
using PropertyOverrides = std::map<PropertyKey, Value>;

class State {
public:
	// The change list keeps at most this many keys; past it every property counts as changed.
	static constexpr size_t MAX_CHANGES = 4096;

	// No model; the document tables are new empty ones, the holders hold nothing and every
	// property counts as changed.
	State();
	// Shares every table and holder (no map is copied) and copies the counters and the change list.
	State(const State &);
	State(State &&) noexcept;
	State &operator=(const State &);
	State &operator=(State &&) noexcept;
	~State();

	// Writes declared values of their declared kind: values from sources only to states that name a
	// source, the others only to the rest. All or nothing; a change raises the revision once.
	bool Set(const StateValues &values, std::string &error, bool fromSources);
	// Set of both maps in one step, the second from sources: only the bindings that read a changed
	// value are evaluated again, unless a transient presentation write asks for everything.
	bool SetCombined(const StateValues &application, const StateValues &sources, std::string &error);
	// The changes (declared values differing from the current ones, which the caller has checked)
	// through the bindings that read them.
	bool SetIncremental(const StateValues &changes, std::string &error);
	// True when Set would change a value, and when it would refuse one (so the caller hears why).
	bool WouldChange(const StateValues &values, bool fromSources) const;
	// Every binding in document order over the given complete values, into the outputs only.
	bool Evaluate(const StateValues &given, BoundProperties &outProperties, EnabledFlags &outEnabled,
	              StatePresentationSnapshot &outPresentation, ControlReadbacks &outReadbacks,
	              std::string &error) const;
	// Proves every model scene still resolves, recomputes the derived presentation variables into
	// snapshot's cells and fills one readback per control; overlay (may be null) is read before given.
	// Changes nothing in the state; on failure the outputs are partly written.
	bool EvaluateDerived(const StateValues &given, const StateValues *overlay, StatePresentationSnapshot &snapshot,
	                     ControlReadbacks &outReadbacks, std::string &error) const;
	bool WritePresentationVariable(const std::string &name, const PresentationValue &value, bool overrideExpression,
	                               std::string &error);
	// Writes over bound properties; with overrideExpression false the write lasts until the next
	// full evaluation, with true for the life of the override.
	bool OverrideProperties(const PropertyOverrides &writes, bool overrideExpression, std::string &error);
	// Appends the changed keys and empties the list; false, appending nothing, when every property
	// counts as changed.
	bool TakeChangedProperties(std::vector<PropertyKey> &out);
	// Records a changed property; past MAX_CHANGES every property counts as changed.
	void NoteChanged(const PropertyKey &key);
	// A new state for the model with the declared initial values and everything bound to them; the
	// state is unchanged when they do not evaluate.
	bool Reset(const std::shared_ptr<const DocumentModel> &model, std::string &error);
	bool Reset(const DocumentModel &model, std::string &error);
	bool Restore(const StateValues &application, const StateValues &hosted, std::string &error,
	             const StatePresentationSnapshot *presentation);

	std::shared_ptr<const DocumentModel> model;
	std::shared_ptr<const std::map<std::string, StateDeclaration>> declarations;
	std::shared_ptr<const std::vector<Binding>> bindings;
	// For each state ID, the ascending indexes into bindings of the bindings that read it.
	std::shared_ptr<const std::map<std::string, std::vector<size_t>>> dependents;
	std::shared_ptr<const std::map<std::string, PresentationVariable>> presentationVariables;
	SharedOnCopy<StatePresentationSnapshot> presentation;
	SharedOnCopy<StateValues> values;
	SharedOnCopy<std::map<PropertyKey, Value>> properties; // every bound property but "enabled"
	SharedOnCopy<std::map<std::string, bool>> enabled;
	// Controls that have a readback and the model nodes' scenes; both point into the model.
	std::shared_ptr<const std::map<std::string, const Control *>> controls;
	std::shared_ptr<const std::vector<const ModelSceneSpec *>> modelScenes;
	SharedOnCopy<std::map<std::string, ControlReadback>> readbacks;
	uint64_t revision = 0;
	bool pendingFullEvaluation = false; // a transient presentation write is outstanding
	std::vector<PropertyKey> changedProperties;
	bool allPropertiesChanged = true;
};

// The controls that get a readback (every control but scrollbars and buttons without a context)
// and the model scenes, in one pre-order walk from root; the first node of an ID keeps it.
void CollectDerivedSources(const Node &root, std::map<std::string, const Control *> &controls,
                           std::vector<const ModelSceneSpec *> &scenes);

} // namespace velmor::ui
