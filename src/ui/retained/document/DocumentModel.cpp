/*
 * Holds the copying, moving and teardown of the document tree, the index from node ID to node, and
 * the resolving of actions. The index points into the tree it was built from, so each copy or move
 * of a model ends by indexing its own nodes. Lookups trust a filled index and walk the tree only
 * while it is empty. Resolving an action checks the input against the declaration, then evaluates
 * the arguments one after another on a single meter. Trees are walked and destroyed with explicit
 * stacks, so their depth does not use up the call stack.
 */
#include "ui/retained/document/DocumentModel.h"

#include <utility>

#include "ui/retained/state/Evaluate.h"

namespace velmor::ui {

Expression::Expression() = default;
Expression::Expression(const Expression &) = default;
Expression::Expression(Expression &&) noexcept = default;
Expression &Expression::operator=(const Expression &) = default;
Expression &Expression::operator=(Expression &&) noexcept = default;
Expression::~Expression() = default;

StateDeclaration::~StateDeclaration() = default;
PresentationAlias::~PresentationAlias() = default;

// The asset names default to empty strings.
ModelPartSpec::ModelPartSpec() {
	for (Expression *text : {&model, &skin, &anim, &animClass}) {
		text->literal = std::string();
		text->type = 2;
	}
}

ModelSceneSpec::ModelSceneSpec() = default;
ModelSceneSpec::ModelSceneSpec(const ModelSceneSpec &) = default;
ModelSceneSpec::ModelSceneSpec(ModelSceneSpec &&) noexcept = default;
ModelSceneSpec &ModelSceneSpec::operator=(const ModelSceneSpec &) = default;
ModelSceneSpec &ModelSceneSpec::operator=(ModelSceneSpec &&) noexcept = default;
ModelSceneSpec::~ModelSceneSpec() = default;

Node::Node() = default;
Node::Node(const Node &) = default;
// The noexcept matters: a growing std::vector moves its nodes only if that cannot throw, and would
// otherwise copy whole subtrees, also on the work list of the destructor.
Node::Node(Node &&) noexcept = default;
Node &Node::operator=(const Node &) = default;
Node &Node::operator=(Node &&) noexcept = default;

Node::~Node() {
	// A document decides how deep its tree is: the subtrees are taken apart on a work list of
	// their own, so each node dies with no children left.
	if (children.empty()) {
		return;
	}
	std::vector<Node> work = std::move(children);
	children.clear();
	while (!work.empty()) {
		// The node left behind in the list has had its children moved out, so pop_back destroys it
		// through the early return above.
		Node node = std::move(work.back());
		work.pop_back();
		for (Node &child : node.children) {
			// Growing the list is harmless here, since node is a local and not a reference into
			// it.
			work.push_back(std::move(child));
		}
		// What is cleared are emptied shells, whose own destructors return at once; without the
		// loop before it this would recurse level by level.
		node.children.clear();
	}
}

Action::Action() = default;
Action::Action(const Action &) = default;
Action::Action(Action &&) noexcept = default;
Action &Action::operator=(const Action &) = default;
Action &Action::operator=(Action &&) noexcept = default;
Action::~Action() = default;

EventStep::EventStep() = default;
EventStep::EventStep(const EventStep &) = default;
EventStep::EventStep(EventStep &&) noexcept = default;
EventStep &EventStep::operator=(const EventStep &) = default;
EventStep &EventStep::operator=(EventStep &&) noexcept = default;

EventStep::~EventStep() {
	// Steps built by hand are not bounded by the reader: nested lists are taken apart on a work
	// list of their own, so each step dies with none left.
	if (thenSteps.empty() && elseSteps.empty()) {
		return;
	}
	std::vector<EventStep> work;
	// Serves both branches, so a step nested under either one lands on the same list and the depth
	// of nesting never reaches the call stack.
	const auto take = [&work](std::vector<EventStep> &steps) {
		for (EventStep &step : steps) {
			work.push_back(std::move(step));
		}
		steps.clear();
	};
	take(thenSteps);
	take(elseSteps);
	while (!work.empty()) {
		EventStep step = std::move(work.back());
		work.pop_back();
		take(step.thenSteps);
		take(step.elseSteps);
	}
}

DocumentModel::DocumentModel() = default;

DocumentModel::DocumentModel(const DocumentModel &other)
    : id(other.id), root(other.root), tokens(other.tokens), timelines(other.timelines), state(other.state),
      bindings(other.bindings), actions(other.actions), presentationVariables(other.presentationVariables),
      aliases(other.aliases), events(other.events), detail(other.detail), canvasHeight(other.canvasHeight),
      canvasMinWidth(other.canvasMinWidth), extensions(other.extensions) {
	// nodeIndex is left out of the list above because the entries of the other model point at its
	// nodes, which may die before this copy does.
	IndexNodes();
}

// The index holds views into the ids, and a short id lives inside its node: a moved model indexes
// its own nodes again.
DocumentModel::DocumentModel(DocumentModel &&other) noexcept
    : id(std::move(other.id)), root(std::move(other.root)), tokens(std::move(other.tokens)),
      timelines(std::move(other.timelines)), state(std::move(other.state)), bindings(std::move(other.bindings)),
      actions(std::move(other.actions)), presentationVariables(std::move(other.presentationVariables)),
      aliases(std::move(other.aliases)), events(std::move(other.events)), detail(std::move(other.detail)),
      canvasHeight(other.canvasHeight), canvasMinWidth(other.canvasMinWidth),
      extensions(std::move(other.extensions)) {
	// Its views now refer to nodes this model has taken over. Emptied, the index makes a lookup on
	// the moved-from model walk what is left of its tree instead.
	other.nodeIndex.clear();
	IndexNodes();
}

// The copy is completed in a temporary and then moved in, so an exception while copying leaves
// this model as it was.
DocumentModel &DocumentModel::operator=(const DocumentModel &other) {
	if (this != &other) {
		*this = DocumentModel(other);
	}
	return *this;
}

DocumentModel &DocumentModel::operator=(DocumentModel &&other) noexcept {
	if (this != &other) {
		id = std::move(other.id);
		root = std::move(other.root);
		tokens = std::move(other.tokens);
		timelines = std::move(other.timelines);
		state = std::move(other.state);
		bindings = std::move(other.bindings);
		actions = std::move(other.actions);
		presentationVariables = std::move(other.presentationVariables);
		aliases = std::move(other.aliases);
		events = std::move(other.events);
		detail = std::move(other.detail);
		canvasHeight = other.canvasHeight;
		canvasMinWidth = other.canvasMinWidth;
		extensions = std::move(other.extensions);
		other.nodeIndex.clear();
		// Needed although the child nodes keep their addresses: the root is a member, so its entry
		// must name this root, and the old entries here refer to the replaced tree.
		IndexNodes();
	}
	return *this;
}

DocumentModel::~DocumentModel() = default;

void DocumentModel::IndexNodes() {
	nodeIndex.clear();
	std::vector<const Node *> stack{&root};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		nodeIndex.emplace(std::string_view(node->id), node);
		// Pushed in reverse so that the first child is popped first. For a root with children A
		// and B, where A holds C, the order is root, A, C, B; if C and B share an ID, C keeps it.
		for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
			stack.push_back(&*child);
		}
	}
}

const Node *DocumentModel::FindNode(const std::string &id) const {
	// A filled index is final: an ID missing from it gives null without a walk. Whoever changes
	// the tree or an ID afterwards must call IndexNodes again.
	if (!nodeIndex.empty()) {
		const auto found = nodeIndex.find(std::string_view(id));
		return found != nodeIndex.end() ? found->second : nullptr;
	}
	// Not indexed yet: the same pre-order walk, on a stack of its own rather than the call stack.
	std::vector<const Node *> stack{&root};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		if (node->id == id) {
			return node;
		}
		for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
			stack.push_back(&*child);
		}
	}
	return nullptr;
}

} // namespace velmor::ui

namespace velmor::ui {

bool DocumentModel::ResolveAction(const std::string &action, const std::map<std::string, StateValue> &values,
                                  ActionInvocation &out, std::string &error, const PresentationLookup &lookup,
                                  const StateValue *input) const {
	// A fresh meter for this call alone, shared by all arguments of the action.
	ExpressionMeter meter;
	return ResolveAction(action, values, out, error, lookup, input, meter);
}

bool DocumentModel::ResolveAction(const std::string &action, const std::map<std::string, StateValue> &values,
                                  ActionInvocation &out, std::string &error, const PresentationLookup &lookup,
                                  const StateValue *input, ExpressionMeter &meter) const {
	error.clear();
	const auto found = actions.find(action);
	if (found == actions.end()) {
		error = "Unknown action descriptor '" + action + "'";
		return false;
	}
	const std::optional<uint32_t> &declared = found->second.input;
	// A declared input is the index of a StateValue alternative. With 1 declared, a null input or
	// one holding alternative 2 is refused; with none declared, even a valid input is refused.
	const bool fits = declared.has_value() ? input != nullptr && input->index() == *declared && ValidStateValue(*input)
	                                       : input == nullptr;
	if (!fits) {
		error = "Action '" + action + "' requires exactly its declared invocation input";
		return false;
	}
	// Built aside and moved to the caller at the end, so a failing later argument does not leave
	// the earlier ones in out.
	ActionInvocation invocation;
	invocation.action = action;
	invocation.operation = found->second.operation;
	// The map yields the arguments in order of name, so with several bad ones the first by name is
	// reported and the rest are not evaluated.
	for (const auto &[name, argument] : found->second.arguments) {
		StateValue value;
		if (!EvaluateStateExpression(argument, values, value, error, lookup, input, meter)) {
			// The right side is put together before the assignment, so the evaluator's own message
			// survives as the tail.
			error = "Action '" + action + "' argument '" + name + "': " + error;
			return false;
		}
		invocation.arguments.emplace(name, std::move(value));
	}
	out = std::move(invocation);
	return true;
}

} // namespace velmor::ui
