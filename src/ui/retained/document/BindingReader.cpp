// The "bindings" section: each binding names one node property (a shorthand stands for its four
// leaves, "enabled" for a control's enabled flag) and gives one expression per component of it.
// Read after the nodes and the timelines, so every target, base value and timeline owner is known.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

// Named apart: the reader's sources build as one unit.
namespace binding_reader {

constexpr Json::ArrayIndex MAX_BINDINGS = 8192;

const char *const COUNT = "Expected at most 8192 bindings";
const char *const DUPLICATE = "Duplicate binding ID";
const char *const TARGET = "Unknown binding target";
const char *const ENABLED_CONTROL = "Enabled binding requires a semantic control";
const char *const BASE_VALUE = "Bound properties require explicit base values";
const char *const OWNER = "Multiple bindings own the same effective property";
const char *const TIMELINE_OWNER =
    "A binding and timeline cannot own the same property; use separate presentation/content nodes";
const char *const COMPONENTS = "Binding component count does not match its target";
const char *const TYPE = "Expression type does not match its target";
const char *const LOCALIZED = "Literal display text must use localization keys";
const char *const IMAGE = "Literal image sources must be relative VFS image paths";

// Compared with Expression::type, so these must stay equal to the numbers used there;
// ChoiceOption's constructor likewise writes 1 for its Boolean.
constexpr uint64_t NUMBER = 0;
constexpr uint64_t BOOLEAN = 1;
constexpr uint64_t STRING = 2;

// How many expressions a property takes and the type each of them must yield.
struct Shape {
	size_t components = 1;
	uint64_t type = NUMBER;
};

// The name is tested before the base because enabled has no declared value, and the caller passes
// a default one. Otherwise the base's kind decides: a colour takes four numbers, a transform five,
// a length one, and kinds not listed, such as keywords, text and images, take one string.
Shape ShapeOf(const std::string &property, const Value &base) {
	if (property == "enabled") {
		return {1, BOOLEAN};
	}
	switch (base.kind) {
	case ValueType::Number:
	case ValueType::Length:
		return {1, NUMBER};
	case ValueType::Colour:
		return {4, NUMBER};
	case ValueType::Transform:
		return {5, NUMBER};
	default:
		return {1, STRING};
	}
}

} // namespace binding_reader

} // namespace

// Turns each entry into one Binding per effective property: a shorthand with four leaves pushes
// four bindings that share the entry's id and read the same value. An absent section adds nothing.
void Validator::ReadBindings(const Json::Value &document) {
	using namespace binding_reader;
	const Json::Value *section = FindMember(document, "bindings");
	if (section == nullptr) {
		return;
	}
	if (!section->isArray() || section->size() > MAX_BINDINGS) {
		Fail(*section, "/bindings", COUNT);
	}
	std::set<std::string> ids;
	for (Json::ArrayIndex i = 0; i < section->size(); i++) {
		const Json::Value &entry = (*section)[i];
		const std::string path = "/bindings/" + std::to_string(i);
		Fields(entry, path, {"id", "node", "property", "value", "extensions"});
		const std::string id = Id(Member(entry, "id"), path, "/id");
		const std::string nodeId = Id(Member(entry, "node"), path, "/node");
		const std::string property = Id(Member(entry, "property"), path, "/property");
		// Checked once per entry, before the shorthand is expanded, so the leaves can share an id
		// without counting as duplicates.
		if (!ids.insert(id).second) {
			Fail(entry, path, DUPLICATE);
		}
		const Node *node = model.FindNode(nodeId);
		if (node == nullptr) {
			Fail(Member(entry, "node"), path + "/node", TARGET);
		}
		std::vector<std::string> effective;
		if (property == "enabled") {
			// The flag belongs to the control and not to the property map, so a node without a
			// control has nothing to bind.
			if (!node->control.has_value()) {
				Fail(entry, path, ENABLED_CONTROL);
			}
			effective.push_back(property);
		} else if (const std::vector<std::string> *leaves = ShorthandLeaves(property)) {
			effective = *leaves;
		} else {
			effective.push_back(property);
		}
		const Json::Value &valueJson = Member(entry, "value");
		for (const std::string &leaf : effective) {
			const bool enabledFlag = leaf == "enabled";
			Value base;
			if (!enabledFlag) {
				const auto found = node->properties.find(leaf);
				if (found == node->properties.end()) {
					Fail(entry, path, BASE_VALUE);
				}
				base = found->second;
			}
			// Ownership is kept per node and leaf, not per authored name. A binding on a shorthand
			// therefore clashes with a later one on any of its leaves, and the reverse, and a leaf
			// animated by a timeline is refused even when the binding names the shorthand.
			const std::pair<std::string, std::string> key(node->id, leaf);
			if (boundProperties.count(key) != 0) {
				Fail(entry, path, OWNER);
			}
			if (animatedProperties.count(key) != 0) {
				Fail(entry, path, TIMELINE_OWNER);
			}
			// Worked out for each leaf from its own base, so a shorthand's value has to suit all
			// its leaves.
			const Shape shape = ShapeOf(leaf, base);
			// Only a shape of several components demands an array, and of the exact length: a
			// colour with three entries fails. A single component is handed to ReadExpression
			// whole.
			if (shape.components > 1 && (!valueJson.isArray() || valueJson.size() != shape.components)) {
				Fail(valueJson, path + "/value", COMPONENTS);
			}
			Binding binding;
			binding.id = id;
			binding.node = node->id;
			binding.property = leaf;
			binding.base = base;
			binding.expressions.reserve(shape.components);
			for (size_t j = 0; j < shape.components; j++) {
				const Json::Value &component =
				    shape.components > 1 ? valueJson[Json::ArrayIndex(j)] : valueJson;
				// The path names the component only when there are several: the last channel of a
				// colour in the third binding is at /bindings/2/value/3, a number there at
				// /bindings/2/value.
				const std::string at = shape.components > 1 ? path + "/value/" + std::to_string(j) : path + "/value";
				Expression expression = ReadExpression(component, at, 0, false, std::nullopt);
				if (expression.type != shape.type) {
					Fail(component, at, TYPE);
				}
				// Being a string is not enough for text and images: what the expression can yield
				// is checked too. Keywords and fonts share the string type but get no such check
				// here. For enabled the base is only a default, so its kind must not be consulted.
				if (!enabledFlag && base.kind == ValueType::Text && !LocalizedTextResult(expression)) {
					Fail(component, at, LOCALIZED);
				}
				if (!enabledFlag && base.kind == ValueType::Image && !ImageSourceResult(expression)) {
					Fail(component, at, IMAGE);
				}
				binding.expressions.push_back(std::move(expression));
			}
			// Claimed as soon as the leaf is accepted, so the next leaf and later entries are
			// checked against it.
			boundProperties.insert(key);
			model.bindings.push_back(std::move(binding));
		}
	}
}

} // namespace velmor::ui::detail
