// A retained page's node tree is outside input. The input is parsed as the document reader parses
// it and its root is read as the page's root node, beside a fixed token table and two symbols. The
// read either succeeds with no diagnostic and a tree within the reader's limits (49 levels, 65,536
// nodes, unique IDs, text nodes without children, image nodes with a source, no shorthand stored),
// or fails with exactly one diagnostic located inside the text.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "FuzzSupport.h"
#include "ValidatorRead.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace {

using velmor::ui::DocumentModel;
using velmor::ui::Node;
using velmor::ui::detail::Validator;

velmor::ui::VectorPath Dot(const std::string &id) {
	velmor::ui::VectorPath path;
	path.id = id;
	path.commands.resize(1);
	path.commands[0].op = velmor::ui::PathOp::Move;
	return path;
}

// Walks the tree without recursion and checks what every read tree holds.
void CheckTree(const Node &root) {
	std::vector<std::pair<const Node *, unsigned>> stack{{&root, 0u}};
	std::set<std::string> ids;
	size_t count = 0;
	while (!stack.empty()) {
		const auto [node, depth] = stack.back();
		stack.pop_back();
		Check(depth <= 48 && ++count <= 65536);
		Check(ids.insert(node->id).second);
		Check(node->type == "group" || node->type == "text" || node->type == "vector" || node->type == "image" ||
		      node->type == "model");
		Check(node->type != "text" || node->children.empty());
		Check(node->type != "image" || node->properties.count("image") != 0);
		Check(node->type == "vector" || node->paths.empty());
		Check(!node->legacyWindow || node->legacyText);
		Check(!node->modal.has_value() || (node->type == "group" && !node->control.has_value()));
		for (const char *shorthand : {"margin", "padding", "border-width", "border-color"}) {
			Check(node->properties.count(shorthand) == 0);
		}
		for (const Node &child : node->children) {
			stack.emplace_back(&child, depth + 1);
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::string text(reinterpret_cast<const char *>(data), size);
	Json::Value root;
	if (!ValidatorParse(text, root)) {
		return 0;
	}
	DocumentModel model;
	velmor::ui::Value gap;
	gap.kind = velmor::ui::ValueType::Length;
	gap.components[0] = 4.0;
	gap.unit = "dp";
	model.tokens["gap"] = gap;
	Node node;
	if (ValidatorRead(text, model, [&](Validator &v) {
		    v.symbols["dot"] = {Dot("p")};
		    v.symbols["pair"] = {Dot("p"), Dot("q")};
		    node = v.ReadNode(root, "/root", 0);
	    })) {
		CheckTree(node);
	}
	return 0;
}
