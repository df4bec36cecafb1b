#include "ui/retained/rml/Element.h"

#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/Log.h"

#include <algorithm>

namespace velmor::rml {

void ElementReleaser::operator()(Element *element) const {
	if (element == nullptr) {
		return;
	}
	if (ElementInstancer *instancer = element->instancer) {
		instancer->ReleaseElement(element);
	} else {
		delete element;
	}
}

Element::Element(const String &tag_) : tag(tag_) {}

// Children go with their parent; none asks its parent for anything on the way, so a wide tree is
// destroyed in one pass.
Element::~Element() = default;

void Element::SetId(const String &new_id) {
	SetAttributeVariant("id", Variant(new_id));
}

void Element::SetAttributeVariant(const String &name, Variant value) {
	if (name == "id") {
		id = value.Get<String>();
	}
	attributes[name] = std::move(value);
}

Variant *Element::GetAttribute(const String &name) {
	auto found = attributes.find(name);
	return found != attributes.end() ? &found->second : nullptr;
}

const Variant *Element::GetAttribute(const String &name) const {
	auto found = attributes.find(name);
	return found != attributes.end() ? &found->second : nullptr;
}

void Element::RemoveAttribute(const String &name) {
	if (attributes.erase(name) != 0 && name == "id") {
		id.clear();
	}
}

void Element::SetAttributes(const ElementAttributes &new_attributes) {
	for (const auto &[name, value] : new_attributes) {
		SetAttributeVariant(name, value);
	}
}

int Element::GetNumChildren(bool include_non_dom_elements) const {
	return int(children.size()) - (include_non_dom_elements ? 0 : num_non_dom_children);
}

Element *Element::GetChild(int index) const {
	if (index < 0 || size_t(index) >= children.size()) {
		return nullptr;
	}
	return children[size_t(index)].get();
}

int Element::Depth() const {
	int depth = 1;
	for (const Element *e = parent; e != nullptr; e = e->parent) {
		depth++;
	}
	return depth;
}

const Element *Element::Top() const {
	const Element *top = this;
	while (top->parent != nullptr) {
		top = top->parent;
	}
	return top;
}

namespace {

// The levels of the subtree under element, itself included. Trees are never deeper than the cap, so
// the walk's stack stays small.
int SubtreeHeight(const Element *element) {
	if (!element->HasChildNodes()) {
		return 1;
	}
	struct Frame {
		const Element *element;
		int depth;
	};
	Vector<Frame> stack{{element, 1}};
	int height = 0;
	while (!stack.empty()) {
		const Frame frame = stack.back();
		stack.pop_back();
		height = std::max(height, frame.depth);
		const int count = frame.element->GetNumChildren(true);
		for (int i = 0; i < count; i++) {
			const Element *child = frame.element->GetChild(i);
			if (child->HasChildNodes()) {
				stack.push_back({child, frame.depth + 1});
			} else {
				height = std::max(height, frame.depth + 1);
			}
		}
	}
	return height;
}

} // namespace

Element *Element::Adopt(ElementPtr &&element, size_t position, bool dom_element) {
	Element *child = element.get();
	if (child == nullptr) {
		return nullptr;
	}
	for (const Element *e = this; e != nullptr; e = e->parent) {
		if (e == child) {
			Log::Message(Log::LT_ERROR, "An element cannot be appended to itself or below itself");
			return nullptr;
		}
	}
	if (child->parent != nullptr) {
		Log::Message(Log::LT_ERROR, "An element that has a parent cannot be appended elsewhere");
		return nullptr;
	}
	if (Depth() + SubtreeHeight(child) > maxTreeDepth) {
		Log::Message(Log::LT_WARNING, "Element '%s' not appended: the tree would be deeper than %d levels",
		             child->tag.c_str(), maxTreeDepth);
		return nullptr;
	}
	child->parent = this;
	if (dom_element) {
		children.insert(children.begin() + std::ptrdiff_t(position), std::move(element));
	} else {
		children.push_back(std::move(element));
		num_non_dom_children++;
	}
	return child;
}

Element *Element::AppendChild(ElementPtr &&element, bool dom_element) {
	return Adopt(std::move(element), children.size() - size_t(num_non_dom_children), dom_element);
}

Element *Element::InsertBefore(ElementPtr &&element, Element *adjacent) {
	const size_t dom_count = children.size() - size_t(num_non_dom_children);
	size_t position = dom_count;
	if (adjacent != nullptr && adjacent->parent == this) {
		for (size_t i = 0; i < dom_count; i++) {
			if (children[i].get() == adjacent) {
				position = i;
				break;
			}
		}
	}
	return Adopt(std::move(element), position, true);
}

ElementPtr Element::RemoveChild(Element *element) {
	if (element == nullptr || element->parent != this) {
		return nullptr;
	}
	for (size_t i = 0; i < children.size(); i++) {
		if (children[i].get() == element) {
			ElementPtr removed = std::move(children[i]);
			children.erase(children.begin() + std::ptrdiff_t(i));
			if (i >= children.size() + 1 - size_t(num_non_dom_children)) {
				num_non_dom_children--;
			}
			removed->parent = nullptr;
			return removed;
		}
	}
	return nullptr;
}

ElementDocument *Element::GetOwnerDocument() const {
	for (const Element *e = this; e != nullptr; e = e->parent) {
		if (e->is_document) {
			return static_cast<ElementDocument *>(const_cast<Element *>(e));
		}
	}
	return nullptr;
}

Context *Element::GetContext() const {
	return Top()->context;
}

RenderManager *Element::GetRenderManager() const {
	Context *owner = GetContext();
	return owner != nullptr ? &owner->GetRenderManager() : nullptr;
}

Element *Element::GetElementById(const String &wanted) {
	// Elements without an id are not all called "".
	if (wanted.empty()) {
		return nullptr;
	}
	Element *scope = GetOwnerDocument();
	if (scope == nullptr) {
		scope = const_cast<Element *>(Top());
	} else if (static_cast<ElementDocument *>(scope)->closed) {
		return nullptr;
	}
	// Document order: each element before its children, children in order.
	Vector<Element *> stack{scope};
	while (!stack.empty()) {
		Element *e = stack.back();
		stack.pop_back();
		if (e->id == wanted) {
			return e;
		}
		for (size_t i = e->children.size(); i-- > 0;) {
			Element *child = e->children[i].get();
			if (child->is_document && static_cast<ElementDocument *>(child)->closed) {
				continue;
			}
			stack.push_back(child);
		}
	}
	return nullptr;
}

bool Element::IsRenderSuppressed() const {
	return false;
}

void Element::OnUpdate() {}
void Element::OnRender() {}
void Element::OnLayout() {}
void Element::OnResize() {}

// Both passes walk the children by index and check the bound on every step, so an element that
// adds or removes its siblings while it is updated does not end the walk in freed memory.
void Element::UpdateTree(bool skip_hidden) {
	OnUpdate();
	for (size_t i = 0; i < children.size(); i++) {
		children[i]->UpdateTree(skip_hidden);
	}
}

void Element::RenderTree() {
	if (IsRenderSuppressed()) {
		return;
	}
	OnRender();
	for (size_t i = 0; i < children.size(); i++) {
		children[i]->RenderTree();
	}
}

} // namespace velmor::rml
