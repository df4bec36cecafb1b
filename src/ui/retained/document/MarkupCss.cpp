/*
 * Turns a node tree into one RML text with inline styles and builds the CSS values that need more
 * than a property's own text. DocumentMarkup writes a fixed head and lets MarkupNode walk the tree
 * depth first, each node becoming an element that encloses its children. Properties normally go
 * out under their own names; opacity, images and the backdrop effects are rewritten by helpers
 * here, and text and image placement are left out.
 */
#include "ui/retained/document/MarkupCss.h"

#include <algorithm>
#include <cassert>

#include "ui/retained/document/Document.h"
#include "ui/retained/document/Validator.h"

namespace velmor::ui {

namespace {

constexpr size_t IMAGE_SOURCE_LIMIT = 256;
// The length of "backdrop-dither" and "backdrop-glitch", used to turn down short names early. A
// shorter name in FAULT_NAMES needs a lower number here, or it is not found.
constexpr size_t SHORTEST_FAULT_NAME = 15;

const char *const MARKUP_HEAD =
    "<rml><head><style>body{margin:0;width:100%;height:100%;font-family:marine;font-size:16dp;color:#fff;}"
    "div,tz-node,tz-vector{display:block;}scrollbarvertical{width:0;}scrollbarhorizontal{height:0;}</style>"
    "</head><body>";

// The order is both the argument order of glitch() and the index that BackdropFaultIndex returns.
const char *const FAULT_NAMES[3] = {"backdrop-dither", "backdrop-glitch", "backdrop-glitch-phase"};

bool ImageSourceByte(unsigned char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
	       c == '.' || c == '/';
}

// The result points into the node's properties and is null when the property is absent.
const Value *Property(const Node &node, const char *name) {
	const auto found = node.properties.find(name);
	return found != node.properties.end() ? &found->second : nullptr;
}

// The fallback stands in for a missing property, not for one whose text is empty.
std::string PropertyText(const Node &node, const char *name, const char *absent) {
	const Value *value = Property(node, name);
	return value != nullptr ? value->text : absent;
}

// The names whose CSS comes from elsewhere: the backdrop chain, the decorator's and the vector
// element's image placement, and the text content.
bool Placement(const std::string &name) {
	static const char *const names[] = {"image-offset-x", "image-offset-y", "image-scale-x", "image-scale-y",
	                                    "image-fit",      "image-align-x",  "image-align-y", "image-blend"};
	return std::any_of(std::begin(names), std::end(names), [&name](const char *n) { return name == n; });
}

bool Backdrop(const std::string &name) {
	return name == "backdrop-blur" || name == "backdrop-saturate" || name == "backdrop-streak" ||
	       BackdropFaultIndex(name) >= 0;
}

// Recursive: the reader bounds the node levels, so the depth is small.
void MarkupNode(const Node &node, std::string &out) {
	// Ids go into the text as they are: a model built by code must keep them identifiers too.
	assert(Identifier(node.id));
	const char *tag = node.type == "vector" ? "tz-vector" : "tz-node";
	out += '<';
	out += tag;
	out += " id=\"";
	out += node.id;
	out += "\" style=\"opacity:1;";
	if (node.control.has_value()) {
		out += "position:relative;";
	}
	if (node.mask.has_value()) {
		out += "mask-image:tz-mask(alpha);";
	}
	const std::string backdrop = NodeBackdropFilterCss(node);
	if (!backdrop.empty()) {
		out += "backdrop-filter:" + backdrop + ";";
	}
	for (const auto &[name, value] : node.properties) {
		if (name == "text" || Backdrop(name) || Placement(name)) {
			continue;
		}
		if (name == "opacity") {
			// The element's own opacity stays at 1 and the node's value goes into a filter
			// instead. A value of 1 or more needs no filter and writes nothing.
			if (value.components[0] < 1.0) {
				out += "filter:opacity(" + value.Css() + ");";
			}
		} else if (name == "image") {
			// A node with image coordinates, or of type "model", gets no decorator here.
			if (!HasImageCoordinates(node)) {
				out += "decorator:" + ImageDecorator(node, value.text) + ";";
			}
		} else {
			// The property name is written as the CSS name, so a new property that is not CSS must
			// be skipped or handled above.
			out += name + ":" + value.Css() + ";";
		}
	}
	out += "\">";
	for (const Node &child : node.children) {
		MarkupNode(child, out);
	}
	out += "</";
	out += tag;
	out += '>';
}

} // namespace

bool ValidImageSource(const std::string &source) {
	// Empty counts as valid, and has to be settled before front() and back(), which need at least
	// one character.
	if (source.empty()) {
		return true;
	}
	// Accepts "ui/a.png" but not "/ui/a.png", "ui//a.png" or "ui/../a.png". Two dots in a row are
	// refused inside a name as well.
	if (source.size() > IMAGE_SOURCE_LIMIT || source.front() == '/' || source.front() == '.' || source.back() == '/' ||
	    source.find("..") != std::string::npos || source.find("//") != std::string::npos) {
		return false;
	}
	return std::all_of(source.begin(), source.end(),
	                   [](char c) { return ImageSourceByte(static_cast<unsigned char>(c)); });
}

std::string ImageDecorator(const Node &node, const std::string &image) {
	// An empty source is valid but draws nothing, so it gives "none" just as a refused one does.
	if (image.empty() || !ValidImageSource(image)) {
		return "none";
	}
	// With no placement properties, "ui/a.png" becomes "image(material:ui/a.png none fill center
	// center)"; additive blending puts "tz-add/" before the path.
	const std::string prefix = PropertyText(node, "image-blend", "normal") == "additive" ? "material:tz-add/" : "material:";
	return "image(" + prefix + image + " none " + PropertyText(node, "image-fit", "fill") + " " +
	       PropertyText(node, "image-align-x", "center") + " " + PropertyText(node, "image-align-y", "center") + ")";
}

bool HasImageCoordinates(const Node &node) {
	return node.type == "model" || node.properties.count("image-offset-x") != 0 ||
	       node.properties.count("image-offset-y") != 0 || node.properties.count("image-scale-x") != 0 ||
	       node.properties.count("image-scale-y") != 0;
}

// Leaves out each effect that is absent or has no effect: blur and streak at 0, saturate at 1. The
// rest follow in the fixed order blur, saturate, streak, separated by spaces.
std::string BackdropFilterCss(const Value *blur, const Value *saturate, const Value *streak) {
	std::string out;
	const auto add = [&out](const char *function, const Value *value) {
		if (!out.empty()) {
			out += ' ';
		}
		out += function;
		out += '(' + value->Css() + ')';
	};
	// Comparisons that NaN fails.
	if (blur != nullptr && blur->components[0] > 0.0) {
		add("blur", blur);
	}
	if (saturate != nullptr && saturate->components[0] < 1.0) {
		add("saturate", saturate);
	}
	if (streak != nullptr && streak->components[0] > 0.0) {
		add("streak", streak);
	}
	return out.empty() ? "none" : out;
}

std::string NodeBackdropFilterCss(const Node &node) {
	const Value *blur = Property(node, "backdrop-blur");
	const Value *saturate = Property(node, "backdrop-saturate");
	const Value *streak = Property(node, "backdrop-streak");
	std::string out;
	if (blur != nullptr || saturate != nullptr || streak != nullptr) {
		out = BackdropFilterCss(blur, saturate, streak);
		// "none" cannot stand beside a glitch() function, so it is dropped; an empty result tells
		// MarkupNode to write no backdrop-filter at all.
		if (out == "none") {
			out.clear();
		}
	}
	const std::string fault = BackdropFaultCss(node);
	if (!fault.empty()) {
		if (!out.empty()) {
			out += ' ';
		}
		out += fault;
	}
	return out;
}

std::string BackdropFaultCss(const Node &node) {
	const Value *slots[3] = {};
	bool any = false;
	for (int slot = 0; slot < 3; slot++) {
		slots[slot] = Property(node, FAULT_NAMES[slot]);
		any = any || slots[slot] != nullptr;
	}
	// What counts is whether a property is present, not its value: one set to zero still produces
	// a glitch().
	if (!any) {
		return std::string();
	}
	std::string out = "glitch(";
	for (int slot = 0; slot < 3; slot++) {
		if (slot != 0) {
			out += ' ';
		}
		// The arguments go by position, so an absent one is written as 0. With just
		// "backdrop-glitch" set, its value comes second between two zeros.
		out += slots[slot] != nullptr ? slots[slot]->Css() : "0";
	}
	return out + ")";
}

int BackdropFaultIndex(const std::string &name) {
	if (name.size() < SHORTEST_FAULT_NAME) {
		return -1;
	}
	for (int slot = 0; slot < 3; slot++) {
		if (name == FAULT_NAMES[slot]) {
			return slot;
		}
	}
	return -1;
}

namespace detail {

std::string DocumentMarkup(const Node &root) {
	std::string out = MARKUP_HEAD;
	MarkupNode(root, out);
	return out + "</body></rml>";
}

} // namespace detail

std::string Document::BuildMarkup() const {
	return detail::DocumentMarkup(Model().root);
}

} // namespace velmor::ui
