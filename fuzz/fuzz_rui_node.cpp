// A retained page's node tree is outside input. The input is parsed as the document reader parses
// it and its root is read as the page's root node, beside a fixed token table and two symbols. The
// read either succeeds with no diagnostic and a tree within the reader's limits (49 levels, 65,536
// nodes, unique IDs, text nodes without children, image nodes with a source, no shorthand stored),
// or fails with exactly one diagnostic located inside the text. A control that reads holds the
// settings record of its role, its five states, at most one of an action and an event, and
// settings within their ranges.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <variant>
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

void CheckControl(const velmor::ui::Control &c) {
	using velmor::ui::ControlInput;
	using velmor::ui::ControlRole;
	const size_t spec = c.spec.index();
	// Each role has its spec, in the role's order; a button has none.
	Check(spec == static_cast<size_t>(c.role));
	Check(c.value.has_value() == (c.role != ControlRole::Button && c.role != ControlRole::Scrollbar));
	Check(c.states.size() == 5);
	Check(c.action.empty() || c.event.empty());
	Check(!c.label.empty());
	if (c.input != ControlInput::None) {
		Check(!c.focusable && c.action.empty() && c.event.empty() && !c.detail.has_value() && c.navigation.empty());
	}
	if (const auto *slider = std::get_if<velmor::ui::SliderSpec>(&c.spec)) {
		const double span = (slider->maximum - slider->minimum) / slider->step;
		Check(slider->minimum < slider->maximum && slider->step > 0.0 && span >= 1.0 && span <= 1000000.0);
		Check(slider->decimals >= 0 && slider->decimals <= 6);
	} else if (const auto *choice = std::get_if<velmor::ui::ChoiceSpec>(&c.spec)) {
		Check(!choice->options.empty() && choice->options.size() <= 256);
		Check(choice->visibleRows >= 1 && choice->visibleRows <= 32);
		for (const velmor::ui::ChoiceOption &option : choice->options) {
			Check(option.value.index() == c.value->type && option.enabled.type == 1);
		}
	} else if (const auto *number = std::get_if<velmor::ui::NumberSpec>(&c.spec)) {
		Check(number->decimals == -1 || (number->decimals >= 1 && number->decimals <= 6));
		Check(number->maxBytes >= 1 && number->maxBytes <= 65536 && number->minimum <= number->maximum);
	} else if (const auto *scroll = std::get_if<velmor::ui::ScrollSpec>(&c.spec)) {
		Check(scroll->lineStep >= 1.0 && scroll->lineStep <= 4096.0);
		Check(scroll->minimumThumb >= 1.0 && scroll->minimumThumb <= 4096.0);
	}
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
		if (node->control.has_value()) {
			CheckControl(*node->control);
		}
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
