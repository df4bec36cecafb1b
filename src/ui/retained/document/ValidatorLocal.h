#pragma once

// The document validator, private to the reader's sources: one per document being read. It walks
// the parsed JSON tree section by section into a DocumentModel and stops at the first problem,
// recording exactly one Diagnostic and throwing ValidationError.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <json/value.h>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/Validator.h"
#include "ui/retained/state/State.h"

namespace velmor::ui::detail {

// The pointer lookup the reader uses; the editor reaches it as ResolveDocumentSource.
const Json::Value *Resolve(const Json::Value &root, const std::string &pointer);

// ParseDocumentSource, telling through mayHaveFault (when given) whether the tree may hold a
// number beyond the double range or an escaped NUL.
bool Parse(const std::string &text, Json::Value &out, std::vector<Diagnostic> &diagnostics, bool *mayHaveFault);

// The member of an object by name (embedded NULs included), or null.
inline const Json::Value *FindMember(const Json::Value &object, std::string_view name) {
	return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}

// The member of an object by name, or the null value.
inline const Json::Value &Member(const Json::Value &object, std::string_view name) {
	const Json::Value *found = FindMember(object, name);
	return found != nullptr ? *found : Json::Value::nullSingleton();
}

// The member of an object by name, or the object that lacks it: a diagnostic about a missing
// member points at its owner.
inline const Json::Value &MemberOrOwner(const Json::Value &object, std::string_view name) {
	const Json::Value *found = FindMember(object, name);
	return found != nullptr ? *found : object;
}

// A JSON integer or real; Booleans are not numbers.
inline bool JsonNumber(const Json::Value &value) {
	const Json::ValueType type = value.type();
	return type == Json::intValue || type == Json::uintValue || type == Json::realValue;
}

class Validator {
public:
	// What FindMembers found: a value for each of the four names asked (null when absent), and the
	// first member, in member order, that is none of them.
	struct Members {
		std::array<const Json::Value *, 4> found{};
		const Json::Value *unknown = nullptr;
		std::string_view unknownName;
	};

	Validator(const std::string &text, std::vector<Diagnostic> &diagnostics, DocumentModel &model);

	// The whole document into the model; the initial state, or ValidationError. With mayHaveFault
	// the tree is first searched for a number, string or key the parser could not refuse.
	State Read(const Json::Value &document, bool mayHaveFault);
	Node ReadNode(const Json::Value &value, const std::string &path, unsigned depth);
	// The "aliases" section into the model's alias map, after the node tree is indexed.
	void ReadAliases(const Json::Value &document);
	// One drawing or mask path, and one paint, at their pointers.
	VectorPath ReadPath(const Json::Value &path, const std::string &pointer, bool mask);
	VectorPaint Paint(const Json::Value &paint, const std::string &pointer);
	// The elements of a path array (the caller checks it is one), ids unique within it, counted
	// against the document's command budget.
	std::vector<VectorPath> ReadPaths(const Json::Value &paths, const std::string &pointer, bool mask,
	                                  const char *duplicate);
	// Adds count materialised commands, failing at pointer past the document's budget.
	void CountVectorCommands(size_t count, const Json::Value &at, const std::string &pointer);
	Timeline ReadTimeline(const Json::Value &value, const std::string &path);
	// The parts one non-button control names: their structure, the geometry the runtime drives and
	// the properties it alone writes. control is the control's JSON object, path its pointer.
	void ValidateWidgetParts(const Json::Value &control, const Node &node, const std::string &path);
	// Initially visible modals nest in one chain; owner is the nearest visible modal above, last the
	// most recent one in document order.
	void ValidateInitialModals(const Json::Value &nodeJson, const Node &node, const std::string &path,
	                           const std::map<std::pair<std::string, std::string>, PresentationPropertyOverride> &overrides,
	                           bool visible,
	                           const std::string &owner, std::string &last);
	// The cross-checks of every modal and control, depth first: a modal's initial focus and Back
	// event; a control's nesting, event, action typing, widget parts, feedback timelines and
	// navigation targets.
	void ValidateControls(const Json::Value &value, const Node &node, const std::string &path, bool insideControl);
	// The "detail" section, after the controls: the detail state, the card and its rules.
	void ReadDetail(const Json::Value &document);
	// Completion events exist, raise no action and never lead back to a timeline completing.
	void ValidateCompletions(const Json::Value &document);
	// Whether the completion program of the timeline (at index in the model) can lead, through the
	// timelines it plays, back to a timeline whose completion is running.
	bool CompletionCycle(size_t index);
	// One animated property of a track: a base value on the target, and one track of the timeline
	// driving it (owners).
	void AnimatedProperty(const Node &target, const std::string &property, const Json::Value &track,
	                      const std::string &path, std::set<std::pair<std::string, std::string>> &owners);
	// Whether id lies strictly below the node ancestor names.
	bool Descendant(const std::string &id, const std::string &ancestor);
	// Whether the node or one below it has a control.
	static bool HasControl(const Node &node);
	// The node whose children hold id; null for the root and for an absent id.
	const Node *Parent(const std::string &id);
	static bool DirectChild(const std::string &child, const Node &parent);
	// The role-specific members of a non-button control: its parts and the settings they need.
	void ReadControlSpec(const Json::Value &value, const std::string &path, std::string_view role, Control &control);

	// A section whose reader is not built: refused rather than ignored.
	[[noreturn]] void Unsupported(const Json::Value &at, const std::string &path);

	// Records the diagnostic located at the start of at and throws ValidationError.
	[[noreturn]] void Fail(const Json::Value &at, const std::string &path, const std::string &message);

	// An object whose member names are all in names, with an object for "extensions" when present.
	void Fields(const Json::Value &object, const std::string &path, std::initializer_list<std::string_view> names);
	static Members FindMembers(const Json::Value &object, std::string_view first, std::string_view second,
	                           std::string_view third, std::string_view fourth);
	// The field rule after FindMembers; extra is a member present but not allowed here.
	void CheckFields(const Members &members, const std::string &path, const Json::Value *extensions,
	                 const Json::Value *extra, std::string_view extraName);
	static std::string_view MemberName(const Json::Value::const_iterator &member);

	std::string Id(const Json::Value &value, const std::string &path);
	// Reported at path followed by suffix.
	std::string Id(const Json::Value &value, const std::string &path, const char *suffix);
	double Numeric(const Json::Value &value, const std::string &path, double low, double high);

	// The first value of the tree, depth-first in member order, that holds a non-finite number, a
	// string that is not strict UTF-8 or (the object itself) such a key; null when there is none.
	static const Json::Value *FiniteFault(const Json::Value &value, const char *&message);
	// Appends the pointer from root to target (compared by address); false when target is not in it.
	static bool PointerTo(const Json::Value &root, const Json::Value *target, std::string &path);

	Value Typed(const Json::Value &value, const std::string &path, bool tokensAllowed);
	// (fraction, dp)
	std::pair<double, double> Coordinate(const Json::Value &value, const std::string &path);
	// (x fraction, x dp, y fraction, y dp)
	std::array<double, 4> Point(const Json::Value &value, const std::string &path);
	// The lower-cased key of a public event or presentation alias name.
	std::string EventName(const Json::Value &value, const std::string &path);
	std::string ControlLabel(const Json::Value &value, const std::string &path);
	// One expression tree at pointer: every node counted against the document's budget, operands at
	// depth + 1, each node's type fixed. presentationAllowed inside actions and event steps only;
	// inputType only inside an action whose invocation input is typed.
	Expression ReadExpression(const Json::Value &value, const std::string &pointer, unsigned depth,
	                          bool presentationAllowed, std::optional<uint64_t> inputType);
	// Whether the expression can only yield a localisation key (or text that arrives at run time).
	bool LocalizedTextResult(const Expression &expression) const;
	// Whether the expression can only yield a valid image source (or one that arrives at run time).
	bool ImageSourceResult(const Expression &expression) const;

	const std::string &text;
	std::vector<Diagnostic> &diagnostics;
	DocumentModel &model;
	// Shares the body being built; what the initial state keeps.
	std::shared_ptr<const DocumentModel> sharedModel;
	// Left by the sections for the checks that need the whole document: (node id, property) pairs
	// animated by timelines and driven by bindings, the controls that name a detail (node id and
	// path), and the timelines by id (their index in the model).
	std::set<std::pair<std::string, std::string>> animatedProperties;
	std::set<std::pair<std::string, std::string>> boundProperties;
	std::vector<std::pair<std::string, std::string>> detailControls;
	std::map<std::string, size_t> timelineIndex;
	// The node reader's document-wide count and the ids it has seen.
	size_t nodeCount = 0;
	// Expression nodes of the whole document, leaves included.
	static constexpr size_t EXPRESSION_NODE_BUDGET = 131072;
	size_t expressionCount = 0;
	// Every event step of the document, nested ones included.
	size_t stepCount = 0;
	// The most a list is reserved for from its array's length alone, where no limit bounds it.
	static constexpr size_t RESERVE_BOUND = 1024;
	std::set<std::string> nodeIds;
	// The "symbols" section by id, copied into every vector node that names one.
	std::map<std::string, std::vector<VectorPath>> symbols;
	// Commands of every path the document has built, symbols' copies included: a symbol named by
	// many nodes would otherwise expand a small file into far more memory than it takes.
	static constexpr size_t VECTOR_COMMAND_BUDGET = 4194304;
	size_t vectorCommands = 0;

private:
	void ReadHeader(const Json::Value &document);
	// The "state" section's declarations into the model, in ID order.
	void ReadState(const Json::Value &document);
	// The named presentation variables, after the state their expressions are checked against.
	void ReadPresentationVariables(const Json::Value &document);
	// The "bindings" section into the model's bindings, filling boundProperties.
	void ReadBindings(const Json::Value &document);
	void ReadSymbols(const Json::Value &document);
	PathPoint PathPointAt(const Json::Value &value, const std::string &path);
	VectorColour PaintColour(const Json::Value &value, const std::string &path);
	void ReadControl(const Json::Value &value, const std::string &path, Node &node);
	// A group's modal; ownControl: the node declares a control too.
	void ReadModal(const Json::Value &value, const std::string &path, Node &node, bool ownControl);
	// A model node's scene at its pointer; a missing scene fails there.
	void ReadModelScene(const Json::Value &value, const std::string &path, Node &node);
	void ReadProperties(const Json::Value &value, const std::string &path, Node &node);
	void ReadActions(const Json::Value &document);
	void ReadEvents(const Json::Value &document);
	// A step array at depth (0 for an event's own), every element counted against the document's
	// step budget; then one reader per kind, the four timeline kinds sharing one.
	std::vector<EventStep> ReadSteps(const Json::Value &value, const std::string &path, unsigned depth);
	EventStep ReadSetStateStep(const Json::Value &element, const std::string &path);
	EventStep ReadSetPresentationStep(const Json::Value &element, const std::string &path);
	EventStep ReadActionStep(const Json::Value &element, const std::string &path);
	EventStep ReadCallStep(const Json::Value &element, const std::string &path);
	EventStep ReadFocusStep(const Json::Value &element, const std::string &path);
	EventStep ReadIfStep(const Json::Value &element, const std::string &path, unsigned depth);
	EventStep ReadTimelineStep(const Json::Value &element, const std::string &path);
	// The completion analysis, built once by ValidateCompletions: for each timeline (by index)
	// whether its completion can reach a cycle through a timeline, and for each event (by key)
	// whether it or an event it calls raises an action.
	std::vector<bool> completionCycles;
	std::map<std::string, bool> raisesAction;
	// The scroll bars by (viewport, vertical), counted once for the whole document.
	std::map<std::pair<std::string, bool>, size_t> scrollOwners;
	bool scrollOwnersCounted = false;
	// Each node's parent by id, built on first use: the part checks ask for ancestry often, and a
	// walk up is as short as the tree is shallow.
	std::unordered_map<std::string_view, const Node *> parents;
	bool parentsIndexed = false;
	void IndexParents();
	// Every (node, property) a presentation alias writes, gathered once.
	std::set<std::pair<std::string, std::string>> aliasWrites;
	bool aliasWritesGathered = false;
};

} // namespace velmor::ui::detail
