// The document's "aliases" section: the public names under which the engine reads and writes one
// presentable quantity of the page, a node's property or a presentation variable.

#include <string>
#include <string_view>

#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/document/ValidatorLocal.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace velmor::ui::detail {

namespace {

const char *const ALIAS_COUNT = "Expected at most 8192 presentation aliases";
const char *const ALIAS_NAME = "Alias names require one stable ID or two IDs separated by ::";
const char *const ALIAS_GUI = "The gui:: application-state namespace is not a presentation alias";
const char *const ALIAS_COLLISION = "Presentation aliases collide after case folding";
const char *const VARIABLE_AND_NODE = "A variable alias cannot also target rendered properties";
const char *const VARIABLE_TARGET = "Unknown presentation variable target";
const char *const NODE_TARGET = "Unknown presentation node target";
// Shared by the visible and noevents aliases, whose display and pointer-events bases must both be
// keywords.
const char *const KEYWORD_BASE = "Semantic aliases require an explicit canonical keyword base";
const char *const SHOWN_REQUIRED = "Visible aliases require a shown display keyword";
const char *const SHOWN_INVALID = "Invalid shown display keyword";
const char *const SHOWN_ONLY = "Only visible aliases declare a shown display value";
const char *const RECT_BASE = "Rectangle aliases require explicit left/top/width/height lengths in dp";
const char *const PROPERTY_BASE = "Presentation aliases require an explicit canonical property base";
const char *const PROPERTY_TYPE = "Presentation property type or unit is unsupported";

// Inclusive: 8192 aliases pass and 8193 fail. ALIAS_COUNT spells the number out, so the two change
// together.
constexpr Json::ArrayIndex ALIAS_LIMIT = 8192;

// One identifier, or two joined by the first "::".
bool AliasName(std::string_view name) {
	// Only the first separator splits: "a::b" gives "a" and "b", while "a::b::c" gives "a" and
	// "b::c", and that second half must pass Identifier as it stands.
	const size_t separator = name.find("::");
	if (separator == std::string_view::npos) {
		return Identifier(name);
	}
	return Identifier(name.substr(0, separator)) && Identifier(name.substr(separator + 2));
}

// The node's own value for the property, or null when the node declares none. The pointer looks
// into the node's property map, so it holds only while that map keeps the entry.
const Value *AliasBase(const Node &node, const char *name) {
	const auto found = node.properties.find(name);
	return found != node.properties.end() ? &found->second : nullptr;
}

} // namespace

// An absent section is accepted and adds nothing. The nodes and presentation variables must
// already be in the model, since each target is looked up there. An alias takes one of three
// paths: a variable, the visible property with its shown keyword, or another property of a node.
// The code relies on Fail not returning, as pointers just found to be null are dereferenced after
// it.
void Validator::ReadAliases(const Json::Value &document) {
	const Json::Value *aliases = FindMember(document, "aliases");
	if (aliases == nullptr) {
		return;
	}
	if (!aliases->isObject() || aliases->size() > ALIAS_LIMIT) {
		Fail(*aliases, "/aliases", ALIAS_COUNT);
	}
	for (Json::Value::const_iterator member = aliases->begin(); member != aliases->end(); ++member) {
		const std::string name(MemberName(member));
		const std::string at = "/aliases/" + PointerPart(name);
		const Json::Value &value = *member;
		if (!AliasName(name)) {
			Fail(value, at, ALIAS_NAME);
		}
		const std::string key = PresentationAliasKey(name);
		// The prefix is tested on the key and not on the name as written, because the key is what
		// the model stores. An empty key is refused with the same message.
		if (key.empty() || (key.size() > 4 && key.compare(0, 5, "gui::") == 0)) {
			Fail(value, at, ALIAS_GUI);
		}
		// Two different member names can give one key. Without this test emplace would keep the
		// first alias and silently drop the second.
		if (model.aliases.count(key) != 0) {
			Fail(value, at, ALIAS_COLLISION);
		}
		Fields(value, at, {"node", "property", "variable", "shown", "extensions"});
		PresentationAlias alias;
		const Json::Value *shown = FindMember(value, "shown");
		// A variable alias stands alone: node, property or shown beside it is an error, and the
		// stored alias has only its variable filled in.
		if (const Json::Value *variable = FindMember(value, "variable")) {
			if (FindMember(value, "node") != nullptr || FindMember(value, "property") != nullptr || shown != nullptr) {
				Fail(value, at, VARIABLE_AND_NODE);
			}
			alias.variable = Id(*variable, at, "/variable");
			if (model.presentationVariables.count(alias.variable) == 0) {
				Fail(*variable, at + "/variable", VARIABLE_TARGET);
			}
			model.aliases.emplace(key, std::move(alias));
			continue;
		}
		const Json::Value *nodeValue = FindMember(value, "node");
		// The null singleton stands in for a missing member, so that Id has a value to judge under
		// the right path. The dereference of nodeValue below counts on Id having refused a null.
		alias.node = Id(nodeValue != nullptr ? *nodeValue : Json::Value::nullSingleton(), at, "/node");
		const Json::Value *propertyValue = FindMember(value, "property");
		alias.property = Id(propertyValue != nullptr ? *propertyValue : Json::Value::nullSingleton(), at, "/property");
		const Node *node = model.FindNode(alias.node);
		if (node == nullptr) {
			Fail(*nodeValue, at + "/node", NODE_TARGET);
		}
		// No property called visible is looked up: the alias works on display. That has one hiding
		// keyword, none, and several showing ones, so the alias must say which of them it means.
		if (alias.property == "visible") {
			const Value *display = AliasBase(*node, "display");
			if (display == nullptr || display->kind != ValueType::Keyword) {
				Fail(value, at, KEYWORD_BASE);
			}
			if (shown == nullptr || !shown->isString()) {
				// A missing shown is still reported at its own path, but with the whole alias as
				// the offending value, there being no member to pass.
				Fail(shown != nullptr ? *shown : value, at + "/shown", SHOWN_REQUIRED);
			}
			// Wrapped as a keyword value so that the property table's own check for display
			// decides what is allowed; none passes for display but would not show the node, so it
			// is refused first.
			Value keyword;
			keyword.kind = ValueType::Keyword;
			keyword.text = StringView(*shown);
			if (keyword.text == "none" || !ValidProperty("display", keyword)) {
				Fail(*shown, at + "/shown", SHOWN_INVALID);
			}
			alias.shown = keyword.text;
			model.aliases.emplace(key, std::move(alias));
			continue;
		}
		if (shown != nullptr) {
			Fail(*shown, at, SHOWN_ONLY);
		}
		// All four sides must be declared in dp. A left given in px fails here, although an alias
		// on left alone accepts px in the general case below.
		if (alias.property == "rect") {
			for (const char *side : {"left", "top", "width", "height"}) {
				const Value *length = AliasBase(*node, side);
				if (length == nullptr || length->kind != ValueType::Length || length->unit != "dp") {
					Fail(value, at, RECT_BASE);
				}
			}
		} else if (alias.property == "noevents") {
			const Value *events = AliasBase(*node, "pointer-events");
			if (events == nullptr || events->kind != ValueType::Keyword) {
				Fail(value, at, KEYWORD_BASE);
			}
		} else {
			const auto found = node->properties.find(alias.property);
			if (found == node->properties.end()) {
				Fail(*propertyValue, at + "/property", PROPERTY_BASE);
			}
			const Value &base = found->second;
			// The declared base value decides whether the property can be aliased. Transforms and
			// images are refused, and so is a length in a unit other than dp or px, such as a
			// percentage.
			const bool accepted = base.kind == ValueType::Number || base.kind == ValueType::Colour ||
			                      base.kind == ValueType::Keyword || base.kind == ValueType::Font ||
			                      base.kind == ValueType::Text ||
			                      (base.kind == ValueType::Length && (base.unit == "dp" || base.unit == "px"));
			if (!accepted) {
				Fail(value, at, PROPERTY_TYPE);
			}
		}
		model.aliases.emplace(key, std::move(alias));
	}
}

} // namespace velmor::ui::detail
