#pragma once

// The validated model of a retained document: the node tree and every document-wide table, with an
// index from node id to node. Built once by the reader, immutable afterwards, shared read-only by
// every view that shows the document.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ui/retained/ModelScene.h"
#include "ui/retained/vector/VectorPath.h"
#include "ui/retained/document/Control.h"
#include "ui/retained/document/Events.h"
#include "ui/retained/document/Expression.h"
#include "ui/retained/document/Timeline.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/state/Presentation.h"

namespace velmor::ui {

struct ExpressionMeter;

struct StateDeclaration {
	~StateDeclaration();

	StateValue initial; // its alternative is the declared type
	std::string cvar;
	std::string view; // "aspect", "text", "safeLeft", "safeTop", "safeRight" or "safeBottom"
	std::string keyBinding;
};

struct PresentationAlias {
	~PresentationAlias();

	std::string node;     // empty for a variable alias
	std::string property; // or "visible", "noevents", "rect"
	std::string variable; // empty for a node alias
	std::string shown;    // a "visible" alias's display keyword
};

struct PresentationVariable {
	~PresentationVariable();

	PresentationValue initial; // of the declared type, always valid
	// Empty, one expression, or one per component of a vector; checked against the initial state
	// when the document is read.
	std::vector<Expression> value;
};

// One bound property of one node: a shorthand binding gives one record per leaf, all with its ID.
struct Binding {
	std::string id;
	std::string node;
	std::string property; // a leaf property, or "enabled"
	Value base;           // the node's own value, filled by the expressions; empty for "enabled"
	std::vector<Expression> expressions; // one per component: 1, 4 for a colour, 5 for a transform
};

// A declared action resolved for the application: its ID, its operation and its arguments' values.
struct ActionInvocation {
	std::string action;
	std::string operation;
	std::map<std::string, StateValue> arguments;
};

// Literal number expressions of the given values, in order.
template <size_t N> std::array<Expression, N> ModelNumbers(const std::array<double, N> &numbers) {
	std::array<Expression, N> out;
	for (size_t i = 0; i < N; i++) {
		out[i].literal = numbers[i];
	}
	return out;
}

// One model of a scene: its asset expressions (strings) and, for an attachment, the root's joint.
struct ModelPartSpec {
	ModelPartSpec();

	Expression model;
	Expression skin;
	Expression anim;
	Expression animClass;
	std::string joint;
};

struct ModelLightSpec {
	std::array<Expression, 3> origin = ModelNumbers<3>({-128.0, 0.0, 0.0});
	std::array<Expression, 3> colour = ModelNumbers<3>({1.0, 1.0, 1.0});
};

// A model node's scene as the document gives it, every number and asset an expression over state;
// resolved against state into a ModelScene.
struct ModelSceneSpec {
	ModelSceneSpec();
	ModelSceneSpec(const ModelSceneSpec &);
	ModelSceneSpec(ModelSceneSpec &&) noexcept;
	ModelSceneSpec &operator=(const ModelSceneSpec &);
	ModelSceneSpec &operator=(ModelSceneSpec &&) noexcept;
	~ModelSceneSpec();

	std::vector<ModelPartSpec> parts;
	std::vector<ModelLightSpec> lights;
	std::array<Expression, 3> origin = ModelNumbers<3>({0.0, 0.0, 0.0});
	std::array<Expression, 3> rotation = ModelNumbers<3>({0.0, 0.0, 0.0});
	std::array<Expression, 3> camera = ModelNumbers<3>({-128.0, 0.0, 0.0});
	std::array<Expression, 4> outline = ModelNumbers<4>({0.0, 0.0, 0.0, 0.0});
	std::array<Expression, 4> rimlight = ModelNumbers<4>({0.0, 0.0, 0.0, 0.0});
	std::array<Expression, 4> brightSkin = ModelNumbers<4>({0.0, 0.0, 0.0, 0.0});
	Expression fov = ModelNumbers<1>({90.0})[0];
	Expression outlineWidth = ModelNumbers<1>({2.0})[0];
};

// A group's modal declaration: the control focused when it opens and the event Back raises.
struct ModalSpec {
	std::string initialFocus;
	std::string back; // empty when none
};

struct Node {
	Node();
	// Member by member, children recursively: the reader bounds how deep a tree can be.
	Node(const Node &);
	Node(Node &&) noexcept;
	Node &operator=(const Node &);
	Node &operator=(Node &&) noexcept;
	// Without recursion, however deep the tree.
	~Node();

	bool legacyText = false;   // a text node laid out as the legacy GUI did
	bool legacyWindow = false; // that layout is "window", else "simple"
	std::string id;
	std::string type; // "group", "text", "vector", "image" or "model"
	std::map<std::string, Value> properties;
	std::vector<Node> children;
	std::vector<VectorPath> paths;
	std::optional<std::vector<VectorPath>> mask;
	std::optional<Control> control;
	std::optional<ModalSpec> modal;
	// Held apart and shared: a scene is a few kilobytes, and only model nodes have one, so every other
	// node of a large page stays small.
	std::shared_ptr<const ModelSceneSpec> scene;
};

struct DocumentModel {
	struct Detail {
		std::string state;
		std::string card;
		double none = -1.0; // the number that means no detail
	};

	DocumentModel();
	// Every member in order, then an index of the copy's own nodes: views copy the model they are
	// reset with and look nodes up by ID, which a walk of the tree would make quadratic.
	DocumentModel(const DocumentModel &other);
	DocumentModel(DocumentModel &&other) noexcept;
	DocumentModel &operator=(const DocumentModel &other);
	DocumentModel &operator=(DocumentModel &&other) noexcept;
	~DocumentModel();

	// Pre-order over the tree with an explicit stack; the first node of an id keeps it.
	void IndexNodes();
	// Through the index, or a pre-order search while there is none; null when absent.
	const Node *FindNode(const std::string &id) const;
	// The action's invocation with its arguments evaluated; the invocation is untouched on failure.
	// An input is given exactly when the action declares one, of its declared type.
	bool ResolveAction(const std::string &action, const std::map<std::string, StateValue> &values,
	                   ActionInvocation &out, std::string &error, const PresentationLookup &lookup,
	                   const StateValue *input) const;
	// The same with the arguments' work counted on the meter of the evaluation it is part of.
	bool ResolveAction(const std::string &action, const std::map<std::string, StateValue> &values,
	                   ActionInvocation &out, std::string &error, const PresentationLookup &lookup,
	                   const StateValue *input, ExpressionMeter &meter) const;

	std::string id;
	Node root;
	std::map<std::string, Value> tokens;
	std::vector<Timeline> timelines;
	std::map<std::string, StateDeclaration> state;
	std::vector<Binding> bindings;
	std::map<std::string, Action> actions;
	std::map<std::string, PresentationVariable> presentationVariables;
	std::map<std::string, PresentationAlias> aliases; // by lower-cased key
	std::map<std::string, EventProgram> events;
	std::optional<Detail> detail;
	double canvasHeight = 0.0;
	double canvasMinWidth = 0.0;
	// The top-level "extensions" as compact JSON ("" when absent): never read by the document, read
	// by the HUD that feeds it.
	std::string extensions;
	// Views into the nodes' own id strings.
	std::unordered_map<std::string_view, const Node *> nodeIndex;
};

} // namespace velmor::ui
