// A document model's node tree as the view's element tree: one element per node, built directly
// with its identifier and its properties as inline properties, no markup written or read.

#include <cstring>

#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/style/StreamMemory.h"
#include "ui/retained/rml/style/StyleSheetContainer.h"
#include "ui/retained/runtime/InlineProperties.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace {

// The views' fixed sheet: the body fills the view in the UI font, the retained elements are
// blocks, and the core's scroll bars take no room (the controls draw their own).
const char *const INLINE_STYLE_SHEET =
    "body{margin:0;width:100%;height:100%;font-family:marine;font-size:16dp;color:#fff;}"
    "div,tz-node,tz-vector{display:block;}scrollbarvertical{width:0;}scrollbarhorizontal{height:0;}";

// What the element's style or the vector element reads instead of a declaration of its own.
bool Skipped(const std::string &name) {
	static const char *const names[] = {"text",          "backdrop-blur", "backdrop-saturate", "backdrop-streak",
	                                    "image-offset-x", "image-offset-y", "image-scale-x",     "image-scale-y",
	                                    "image-fit",      "image-align-x",  "image-align-y",     "image-blend"};
	for (const char *n : names) {
		if (name == n) {
			return true;
		}
	}
	return BackdropFaultIndex(name) >= 0;
}

Value Number(double x) {
	Value value;
	value.kind = ValueType::Number;
	value.components[0] = x;
	return value;
}

Value Keyword(const char *text) {
	Value value;
	value.kind = ValueType::Keyword;
	value.text = text;
	return value;
}

} // namespace

Rml::ElementDocument *Runtime::Impl::BuildCanonicalDocument(const DocumentModel &model, const std::string &path,
                                                            std::map<std::string, Rml::Element *> &nodeElements) {
	nodeElements.clear();
	if (context == nullptr || services == nullptr) {
		return nullptr;
	}
	Rml::ElementDocument *document = context->CreateDocument("body");
	if (document == nullptr) {
		return nullptr;
	}
	auto sheet = std::make_shared<Rml::StyleSheetContainer>();
	Rml::StreamMemory stream(reinterpret_cast<const Rml::byte *>(INLINE_STYLE_SHEET), std::strlen(INLINE_STYLE_SHEET));
	stream.SetSourceURL(path);
	if (sheet->LoadStyleSheetContainer(&stream, 1)) {
		document->SetStyleSheetContainer(std::move(sheet));
	}
	if (!AppendCanonical(*document, model.root, nodeElements)) {
		document->Close();
		nodeElements.clear();
		return nullptr;
	}
	return document;
}

bool Runtime::Impl::AppendCanonical(Rml::Element &parent, const Node &node,
                                    std::map<std::string, Rml::Element *> &nodeElements) {
	detail::InlineProperties &convert = detail::InlinePropertiesOf(*services);
	const std::string tag = node.type == "vector" ? "tz-vector" : "tz-node";
	Rml::PropertyDictionary properties;
	static const Value one = Number(1.0);
	static const Value relative = Keyword("relative");
	convert.Declare(properties, "opacity", one);
	if (node.control.has_value()) {
		convert.Declare(properties, "position", relative);
	}
	if (node.mask.has_value()) {
		convert.DeclareEffect(properties, "mask-image", "tz-mask(alpha)");
	}
	const std::string backdrop = NodeBackdropFilterCss(node);
	if (!backdrop.empty()) {
		convert.DeclareEffect(properties, "backdrop-filter", backdrop);
	}
	for (const auto &[name, value] : node.properties) {
		if (Skipped(name)) {
			continue;
		}
		if (name == "opacity") {
			// The element's own opacity stays 1; a fade is a filter, so it composes with the subtree.
			if (value.components[0] < 1.0) {
				convert.DeclareEffect(properties, "filter", "opacity(" + value.Css() + ")");
			}
		} else if (name == "image") {
			if (!HasImageCoordinates(node)) {
				convert.DeclareEffect(properties, "decorator", ImageDecorator(node, value.text));
			}
		} else {
			convert.Declare(properties, name, value);
		}
	}
	Rml::ElementPtr made = Rml::Factory::InstanceElement(&parent, tag, tag, Rml::XMLAttributes());
	if (made == nullptr) {
		return false;
	}
	made->SetId(node.id);
	for (const auto &[id, property] : properties.GetProperties()) {
		made->SetProperty(id, property);
	}
	Rml::Element *element = parent.AppendChild(std::move(made));
	if (element == nullptr) {
		return false;
	}
	nodeElements.emplace(node.id, element);
	// Bounded by the reader's nesting limit on node levels.
	for (const Node &child : node.children) {
		if (!AppendCanonical(*element, child, nodeElements)) {
			return false;
		}
	}
	return true;
}

Rml::Element *Runtime::Impl::CanonicalElement(const std::string &identifier) const {
	const auto found = elements.find(identifier);
	if (found != elements.end()) {
		return found->second;
	}
	return root != nullptr ? root->GetElementById(identifier) : nullptr;
}

} // namespace velmor::ui
