// The page's node tree: each node's limits, keys, ID, type, scene, legacy text, modal, control,
// drawing, mask, properties (shorthands expanded), image rules and children, in that order, so a
// faulty node is reported at its first fault and nothing of it is kept.

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

// Depths 0..48; the limits are checked before anything else of a node, which bounds the recursion.
constexpr unsigned DEPTH_LIMIT = 49;
constexpr size_t NODE_LIMIT = 65536;

const char *const HIERARCHY = "Document hierarchy exceeds the node/depth limit";
const char *const DUPLICATE_NODE = "Duplicate node ID '";
const char *const NODE_TYPE = "Supported node types are group, text, vector, image and model; unsupported nodes "
                              "cannot be silently rendered";
const char *const SCENE_NODE = "A model scene requires a model node";
const char *const LEGACY_TEXT = "Legacy text layout requires a text node and window or simple";
const char *const MODAL_GROUP = "A modal must be a group without its own control";
const char *const VECTOR_SOURCE = "A vector node draws its own paths or a symbol's, not both";
const char *const SYMBOL_ID = "Expected a symbol ID";
const char *const VECTOR_PATHS = "Vector node requires a path array";
const char *const VECTOR_DUPLICATE = "Duplicate path ID within vector node";
const char *const PATHS_NODE = "Paths and symbols require a vector node";
const char *const MASK_PATHS = "Mask requires a path array";
const char *const MASK_DUPLICATE = "Duplicate path ID within mask";
const char *const PROPERTY_OBJECT = "Expected a property object";
const char *const TEXT_NODE = "Text content requires a text node";
const char *const IMAGE_NODE = "Image properties require an image node";
const char *const IMAGE_REQUIRED =
    "An image node requires an explicit image source property; an empty source shows no picture";
const char *const IMAGE_FILL = "Repeating image coordinates require fill sizing";
const char *const CHILD_ARRAY = "Expected a child array";
const char *const TEXT_CHILDREN = "Text nodes cannot own child nodes";

bool NodeType(std::string_view type) {
	return type == "group" || type == "text" || type == "vector" || type == "image" || type == "model";
}

} // namespace

Node Validator::ReadNode(const Json::Value &value, const std::string &path, unsigned depth) {
	// 1. Limits: the count includes nodes whose reading fails later.
	if (depth == DEPTH_LIMIT || ++nodeCount > NODE_LIMIT) {
		Fail(value, path, HIERARCHY);
	}
	// 2. Keys.
	Fields(value, path,
	       {"id", "type", "properties", "children", "paths", "symbol", "mask", "control", "modal", "legacyText",
	        "scene", "extensions"});
	Node node;
	// 3. ID, unique across the document.
	const Json::Value &id = Member(value, "id");
	node.id = Id(id, path, "/id");
	if (!nodeIds.insert(node.id).second) {
		Fail(id, path + "/id", DUPLICATE_NODE + node.id + "'");
	}
	// 4. Type, compared as a whole string.
	const Json::Value &type = Member(value, "type");
	if (!type.isString() || !NodeType(StringView(type))) {
		Fail(type, path + "/type", NODE_TYPE);
	}
	node.type = StringView(type);
	// 5. Scene.
	const Json::Value *scene = FindMember(value, "scene");
	if (node.type == "model") {
		node.scene = std::make_shared<const ModelSceneSpec>(
		    ReadModelScene(scene != nullptr ? *scene : Json::Value::nullSingleton(), path + "/scene"));
	} else if (scene != nullptr) {
		Fail(*scene, path + "/scene", SCENE_NODE);
	}
	// 6. Legacy text.
	if (const Json::Value *legacy = FindMember(value, "legacyText")) {
		const std::string_view layout = legacy->isString() ? StringView(*legacy) : std::string_view();
		if (node.type != "text" || (layout != "window" && layout != "simple")) {
			Fail(*legacy, path + "/legacyText", LEGACY_TEXT);
		}
		node.legacyText = true;
		node.legacyWindow = layout == "window";
	}
	// 7. Modal, before the control: a modal group may not own one.
	if (const Json::Value *modal = FindMember(value, "modal")) {
		ReadModal(*modal, path + "/modal", node, FindMember(value, "control") != nullptr);
	}
	// 8. Control.
	if (const Json::Value *control = FindMember(value, "control")) {
		ReadControl(*control, path + "/control", node);
	}
	// 9. Vector drawing.
	const Json::Value *paths = FindMember(value, "paths");
	const Json::Value *symbol = FindMember(value, "symbol");
	if (node.type == "vector") {
		if (symbol != nullptr) {
			if (paths != nullptr) {
				Fail(*paths, path + "/paths", VECTOR_SOURCE);
			}
			if (!symbol->isString()) {
				Fail(*symbol, path + "/symbol", SYMBOL_ID);
			}
			const std::string name(StringView(*symbol));
			const auto found = symbols.find(name);
			if (found == symbols.end()) {
				Fail(*symbol, path + "/symbol", "Unknown symbol '" + name + "'");
			}
			size_t count = 0;
			for (const VectorPath &shape : found->second) {
				count += shape.commands.size();
			}
			CountVectorCommands(count, *symbol, path + "/symbol");
			node.paths = found->second;
		} else {
			if (paths == nullptr || !paths->isArray()) {
				Fail(paths != nullptr ? *paths : Json::Value::nullSingleton(), path + "/paths", VECTOR_PATHS);
			}
			node.paths = ReadPaths(*paths, path + "/paths", false, VECTOR_DUPLICATE);
		}
	} else if (paths != nullptr || symbol != nullptr) {
		Fail(value, path, PATHS_NODE);
	}
	// 10. Mask, with path IDs of its own.
	if (const Json::Value *mask = FindMember(value, "mask")) {
		Fields(*mask, path + "/mask", {"paths", "extensions"});
		const Json::Value *maskPaths = FindMember(*mask, "paths");
		if (maskPaths == nullptr || !maskPaths->isArray()) {
			Fail(maskPaths != nullptr ? *maskPaths : Json::Value::nullSingleton(), path + "/mask/paths", MASK_PATHS);
		}
		node.mask = ReadPaths(*maskPaths, path + "/mask/paths", true, MASK_DUPLICATE);
	}
	// 11. Properties.
	ReadProperties(value, path, node);
	// 12. Image source.
	if (node.type == "image" && node.properties.count("image") == 0) {
		Fail(value, path, IMAGE_REQUIRED);
	}
	// 13. Image coordinates repeat the picture, which only fill sizing defines.
	const auto fit = node.properties.find("image-fit");
	if (HasImageCoordinates(node) && fit != node.properties.end() && fit->second.text != "fill") {
		Fail(Member(Member(value, "properties"), "image-fit"), path + "/properties/image-fit", IMAGE_FILL);
	}
	// 14. Children, moved into place.
	if (const Json::Value *children = FindMember(value, "children")) {
		if (!children->isArray()) {
			Fail(*children, path + "/children", CHILD_ARRAY);
		}
		if (node.type == "text" && children->size() != 0) {
			Fail(*children, path + "/children", TEXT_CHILDREN);
		}
		// Only as many as the node limit leaves: a page of 16 MiB can hold an array of millions of
		// elements that would each take a whole node's room before the first one is read.
		node.children.reserve(std::min<size_t>(children->size(), NODE_LIMIT - std::min(nodeCount, NODE_LIMIT)));
		for (Json::ArrayIndex i = 0; i < children->size(); i++) {
			node.children.push_back(ReadNode((*children)[i], path + "/children/" + std::to_string(i), depth + 1));
		}
	}
	return node;
}

void Validator::ReadModal(const Json::Value &value, const std::string &path, Node &node, bool ownControl) {
	Fields(value, path, {"initialFocus", "back", "extensions"});
	if (node.type != "group" || ownControl) {
		Fail(value, path, MODAL_GROUP);
	}
	ModalSpec modal;
	modal.initialFocus = Id(Member(value, "initialFocus"), path + "/initialFocus");
	if (const Json::Value *back = FindMember(value, "back")) {
		modal.back = EventName(*back, path + "/back");
	}
	node.modal = std::move(modal);
}

void Validator::ReadProperties(const Json::Value &value, const std::string &path, Node &node) {
	const Json::Value *properties = FindMember(value, "properties");
	if (properties == nullptr) {
		return;
	}
	if (!properties->isObject()) {
		Fail(*properties, path + "/properties", PROPERTY_OBJECT);
	}
	// Explicit leaves are stored after every shorthand, so they win whatever the order.
	std::vector<std::pair<std::string, Value>> leaves;
	for (Json::Value::const_iterator member = properties->begin(); member != properties->end(); ++member) {
		const std::string name(MemberName(member));
		const std::string at = path + "/properties/" + PointerPart(name);
		Value property = Typed(*member, at, true);
		if (!ValidProperty(name, property)) {
			Fail(*member, at, "Unsupported property or invalid value for '" + name + "'");
		}
		if (name == "text" && node.type != "text") {
			Fail(*member, at, TEXT_NODE);
		}
		if (name.size() >= 5 && name.compare(0, 5, "image") == 0 && node.type != "image") {
			Fail(*member, at, IMAGE_NODE);
		}
		if (const std::vector<std::string> *shorthand = ShorthandLeaves(name)) {
			for (const std::string &leaf : *shorthand) {
				node.properties[leaf] = property;
			}
		} else {
			leaves.emplace_back(name, std::move(property));
		}
	}
	for (auto &[name, property] : leaves) {
		node.properties[name] = std::move(property);
	}
}

} // namespace velmor::ui::detail
