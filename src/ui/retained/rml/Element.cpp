#include "ui/retained/rml/Element.h"

#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/MarkupReader.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/style/PropertyParser.h"
#include "ui/retained/rml/style/StyleSheetContainer.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"
#include "ui/retained/rml/style/StyleText.h"
#include "ui/retained/rml/render/ElementRenderData.h"
#include "ui/retained/rml/update/StyleChange.h"

#include <algorithm>
#include <cmath>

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
		String new_id = value.Get<String>();
		if (new_id != id) {
			id = std::move(new_id);
			rules_dirty = true;
			MarkStyleDirty();
		}
	} else if (name == "class") {
		const String names = value.Get<String>();
		Vector<String> previous;
		previous.swap(class_names);
		for (size_t i = 0; i < names.size();) {
			while (i < names.size() && styletext::IsSpace(names[i])) {
				i++;
			}
			const size_t begin = i;
			while (i < names.size() && !styletext::IsSpace(names[i])) {
				i++;
			}
			if (i > begin) {
				class_names.emplace_back(names, begin, i - begin);
			}
		}
		if (class_names != previous) {
			rules_dirty = true;
			MarkStyleDirty();
		}
	}
	if (attribute_order.emplace(name, next_attribute_order).second) {
		next_attribute_order++;
	}
	attributes[name] = std::move(value);
}

void Element::OrderAttributes(const Vector<String> &names) {
	// Placed ahead of every place handed out so far, in the given order.
	const uint64_t first = next_attribute_order;
	for (size_t i = 0; i < names.size(); i++) {
		auto found = attribute_order.find(names[i]);
		if (found != attribute_order.end()) {
			found->second = first + i;
		}
	}
	next_attribute_order = first + names.size();
	for (auto &[name, order] : attribute_order) {
		if (order < first) {
			order = next_attribute_order++;
		}
	}
}

Vector<String> Element::GetAttributeNamesInOrder() const {
	Vector<std::pair<uint64_t, const String *>> ordered;
	ordered.reserve(attribute_order.size());
	for (const auto &[name, order] : attribute_order) {
		ordered.emplace_back(order, &name);
	}
	std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
	Vector<String> names;
	names.reserve(ordered.size());
	for (const auto &entry : ordered) {
		names.push_back(*entry.second);
	}
	return names;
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
	attribute_order.erase(name);
	if (attributes.erase(name) != 0 && name == "id") {
		if (!id.empty()) {
			id.clear();
			rules_dirty = true;
			MarkStyleDirty();
		}
	} else if (name == "class") {
		if (!class_names.empty()) {
			class_names.clear();
			rules_dirty = true;
			MarkStyleDirty();
		}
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
	if (is_text) {
		Log::Message(Log::LT_ERROR, "A text node takes no children");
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
	// A new place may mean another style sheet, other inherited values and another transform.
	child->rules_dirty = true;
	child->layout_dirty = true;
	child->MarkStyleDirty();
	child->MarkTransformDirty();
	MarkContentDirty();
	// Its plan was worked out under other ancestors, and this element paints another set of children.
	child->render_dirty = true;
	render_dirty = true;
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
	// From the back: content is taken away last child first, which must not cost a scan of the
	// children before it each time.
	for (size_t i = children.size(); i-- > 0;) {
		if (children[i].get() == element) {
			ElementPtr removed = std::move(children[i]);
			children.erase(children.begin() + std::ptrdiff_t(i));
			if (i >= children.size() + 1 - size_t(num_non_dom_children)) {
				num_non_dom_children--;
			}
			removed->parent = nullptr;
			MarkContentDirty();
			// Drawn now, before any update, without the child.
			render_dirty = true;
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
		if (e->id == wanted && !e->is_text) {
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

void Element::DirtyLayout() {
	MarkContentDirty();
}

void Element::MarkContextDirty() const {
	if (Context *owner = GetContext()) {
		owner->dirty = true;
	}
}

void Element::MarkHitDirty() const {
	if (Context *owner = GetContext()) {
		owner->hit_dirty = true;
	}
}

void Element::MarkStyleDirty() {
	values_dirty = true;
	for (Element *e = parent; e != nullptr && !e->child_style_dirty; e = e->parent) {
		e->child_style_dirty = true;
	}
	MarkContextDirty();
}

// The tree, a box or a transform changed: the hit test's kept order is built again.
void Element::MarkContentDirty() {
	content_dirty = true;
	for (Element *e = parent; e != nullptr && !e->child_layout_dirty; e = e->parent) {
		e->child_layout_dirty = true;
	}
	MarkContextDirty();
	MarkHitDirty();
}

void Element::MarkTransformDirty() {
	transform_dirty = true;
	for (Element *e = parent; e != nullptr && !e->child_transform_dirty; e = e->parent) {
		e->child_transform_dirty = true;
	}
	MarkContextDirty();
	MarkHitDirty();
}
void Element::OnRender() {}
// An element that is not displayed, or is inside one, has no box: its offset is (0, 0), whether it
// was hidden before or after a layout.
Vector2f Element::GetAbsoluteOffset(BoxArea area) const {
	Vector2f offset = box.GetPosition(area) + relative_position;
	if (computed.display == Style::Display::None) {
		return Vector2f();
	}
	for (const Element *e = parent; e != nullptr; e = e->parent) {
		if (e->computed.display == Style::Display::None) {
			return Vector2f();
		}
		offset += e->relative_position - e->scroll_offset;
	}
	return offset;
}

Vector2f Element::GetLayoutOffset(BoxArea area) const {
	Vector2f offset = box.GetPosition(area);
	for (const Element *e = this; e != nullptr; e = e->parent) {
		if (e->computed.display == Style::Display::None) {
			return Vector2f();
		}
		offset += e->relative_position;
	}
	return offset;
}

Element *Element::GetOffsetParent() const {
	for (Element *e = parent; e != nullptr; e = e->parent) {
		if (e->is_document || e->computed.position != Style::Position::Static) {
			return e;
		}
	}
	return nullptr;
}

float Element::GetOffsetLeft() const {
	const Element *offset_parent = GetOffsetParent();
	const float from = offset_parent != nullptr ? offset_parent->GetAbsoluteOffset(BoxArea::Padding).x : 0.0f;
	return GetAbsoluteOffset().x - from;
}

float Element::GetOffsetTop() const {
	const Element *offset_parent = GetOffsetParent();
	const float from = offset_parent != nullptr ? offset_parent->GetAbsoluteOffset(BoxArea::Padding).y : 0.0f;
	return GetAbsoluteOffset().y - from;
}

bool Element::IsVisible(bool include_ancestors) const {
	for (const Element *e = this; e != nullptr; e = include_ancestors ? e->parent : nullptr) {
		if (e->computed.display == Style::Display::None) {
			return false;
		}
		if (e->is_document && !static_cast<const ElementDocument *>(e)->visible) {
			return false;
		}
	}
	return true;
}

void Element::OnLayout() {}
void Element::OnResize() {}

namespace {

bool SameResolution(const StyleResolution &a, const StyleResolution &b) {
	return a.dp_ratio == b.dp_ratio && a.viewport == b.viewport && a.root_font_size == b.root_font_size;
}

// Whether property is a value that definition's parser at index could have made; on success
// parser_index and definition say which.
bool FitsParser(const PropertyDefinition &definition, size_t index, Property &property) {
	const PropertyDefinition::ParserReference &reference = definition.GetParsers()[index];
	const detail::PropertyParser *parser = detail::FindPropertyParser(reference.name);
	// One unit, not a mask of several.
	const uint32_t unit = uint32_t(property.unit);
	if (parser == nullptr || (unit & (unit - 1)) != 0 || !Any(property.unit, parser->GetUnits())) {
		return false;
	}
	const Variant::Type type = property.value.GetType();
	bool fits = false;
	switch (property.unit) {
	case Unit::KEYWORD: {
		const int keyword = property.value.Get<int>(-1);
		fits = type == Variant::INT && keyword >= 0 && size_t(keyword) < reference.options.size();
		break;
	}
	case Unit::STRING: fits = type == Variant::STRING; break;
	case Unit::COLOUR: fits = type == Variant::COLOURB; break;
	case Unit::TRANSFORM: fits = type == Variant::TRANSFORMPTR; break;
	case Unit::FILTER: fits = type == Variant::FILTERSPTR; break;
	case Unit::DECORATOR: fits = type == Variant::DECORATORSPTR; break;
	default: {
		const float number = property.value.Get<float>(NAN);
		const bool negativeRefused =
		    std::find(reference.options.begin(), reference.options.end(), "non-negative") != reference.options.end();
		fits = (type == Variant::FLOAT || type == Variant::INT) && std::isfinite(number) &&
		       !(negativeRefused && number < 0.0f);
		if (fits) {
			property.value = Variant(number);
		}
		break;
	}
	}
	if (fits) {
		property.definition = &definition;
		property.parser_index = int(index);
	}
	return fits;
}

} // namespace

bool Element::SetProperty(PropertyId property_id, const Property &property) {
	const PropertyDefinition *definition = StyleSheetSpecification::GetProperty(property_id);
	if (definition == nullptr) {
		return false;
	}
	for (size_t i = 0; i < definition->GetParsers().size(); i++) {
		Property checked = property;
		if (FitsParser(*definition, i, checked)) {
			SetInlineProperty(property_id, checked);
			return true;
		}
	}
	// A copied template whose number was replaced by one that is not finite says so once.
	if (Any(property.unit, Unit::NUMERIC) && property.value.GetType() == Variant::FLOAT &&
	    !std::isfinite(property.value.Get<float>())) {
		Log::Message(Log::LT_WARNING, "Property '%s' is not finite; it keeps its value",
		             StyleSheetSpecification::GetPropertyName(property_id).c_str());
	}
	return false;
}

bool Element::SetProperty(const String &name, const String &value) {
	// One value, never the end of a declaration or block: callers pass outside text here.
	if (value.find_first_of(";}") != String::npos) {
		return false;
	}
	PropertyDictionary parsed;
	if (!StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, value)) {
		return false;
	}
	for (const auto &[property_id, property] : parsed.GetProperties()) {
		SetInlineProperty(property_id, property);
	}
	return true;
}

// Writing the value and unit a property already has changes nothing, so it marks nothing: views
// write their values every frame.
void Element::SetInlineProperty(PropertyId property_id, const Property &property) {
	const Property *current = inline_properties.GetProperty(property_id);
	if (current != nullptr && current->unit == property.unit && current->value == property.value) {
		return;
	}
	inline_properties.SetProperty(property_id, property);
	MarkStyleDirty();
}

void Element::RemoveProperty(const String &name) {
	const PropertyId property_id = StyleSheetSpecification::GetPropertyId(name);
	if (property_id != PropertyId::Invalid) {
		RemoveProperty(property_id);
	} else if (const ShorthandDefinition *shorthand =
	               StyleSheetSpecification::GetShorthand(StyleSheetSpecification::GetShorthandId(name))) {
		for (PropertyId item : shorthand->items) {
			RemoveProperty(item);
		}
	}
}

void Element::RemoveProperty(PropertyId property_id) {
	if (inline_properties.GetProperty(property_id) != nullptr) {
		inline_properties.RemoveProperty(property_id);
		MarkStyleDirty();
	}
}

const Property *Element::GetProperty(const String &name) const {
	return GetProperty(StyleSheetSpecification::GetPropertyId(name));
}

const Property *Element::GetProperty(PropertyId property_id) const {
	const PropertyDefinition *definition = StyleSheetSpecification::GetProperty(property_id);
	if (definition == nullptr) {
		return nullptr;
	}
	for (const Element *e = this; e != nullptr; e = e->parent) {
		if (const Property *p = e->inline_properties.GetProperty(property_id)) {
			return p;
		}
		if (const Property *p = e->rule_properties.GetProperty(property_id)) {
			return p;
		}
		if (!definition->IsInherited()) {
			break;
		}
	}
	return StyleSheetSpecification::GetPropertySpecification().GetDefaultValue(property_id);
}

const Property *Element::GetLocalProperty(const String &name) const {
	return GetLocalProperty(StyleSheetSpecification::GetPropertyId(name));
}

const Property *Element::GetLocalProperty(PropertyId property_id) const {
	return inline_properties.GetProperty(property_id);
}

FontFaceHandle Element::GetFontFaceHandle() const {
	FontEngineInterface *fonts = GetFontEngineInterface();
	if (fonts == nullptr) {
		return 0;
	}
	// Bounded before rounding: a size from a hostile sheet must not overflow the integer.
	const float size = std::clamp(computed.font_size, 1.0f, 1000000.0f);
	return fonts->GetFontFaceHandle(computed.font_family, computed.font_style, computed.font_weight,
	                                std::max(1, int(std::lround(size))));
}

float Element::GetLineHeight() const {
	if (computed.line_height.is_factor) {
		FontEngineInterface *fonts = GetFontEngineInterface();
		const FontFaceHandle face = GetFontFaceHandle();
		if (fonts != nullptr && face != 0) {
			const float spacing = fonts->GetFontMetrics(face).line_spacing;
			// A face that reports no spacing leaves the computed factor.
			if (std::isfinite(spacing) && spacing > 0.0f) {
				return spacing;
			}
		}
	}
	return computed.line_height.value;
}

bool Element::IsClassSet(const String &class_name) const {
	return std::find(class_names.begin(), class_names.end(), class_name) != class_names.end();
}

void Element::Update(float dp_ratio, Vector2f vp_dimensions, bool skip_hidden) {
	StyleFrame frame;
	frame.resolution.dp_ratio = dp_ratio;
	frame.resolution.viewport = vp_dimensions;
	frame.skip_hidden = skip_hidden;
	// Below the top, the frame is what the ancestors' last update handed down.
	const ElementDocument *document = parent != nullptr ? parent->GetOwnerDocument() : nullptr;
	frame.document = document;
	if (document != nullptr) {
		frame.resolution.root_font_size = document->computed.font_size;
	}
	if (Context *owner = GetContext()) {
		frame.statistics = &owner->statistics;
	}
	UpdateStyle(frame, false);
}

// The walk takes the children by index and checks the bound on every step, so an element that
// adds or removes its siblings while it is updated does not end the walk in freed memory. Trees
// are never deeper than maxTreeDepth, so the recursion is bounded. Only the paths to dirty
// elements are walked, and children compute their values again only when a value they inherit
// changed.
bool Element::UpdateStyle(const StyleFrame &frame, bool parent_changed) {
	if (!frame.full && !parent_changed && !rules_dirty && !values_dirty && !child_style_dirty && !children_dirty &&
	    SameResolution(computed_resolution, frame.resolution)) {
		return false;
	}
	const ElementDocument *document = is_document ? static_cast<const ElementDocument *>(this) : frame.document;
	const StyleSheetContainer *sheet = document != nullptr ? document->GetStyleSheetContainer().get() : nullptr;
	const uint64_t sheet_serial = sheet != nullptr ? sheet->GetSerial() : 0;
	const bool sheet_changed = sheet_serial != matched_sheet;
	if (rules_dirty || sheet_changed) {
		rule_properties.Clear();
		if (sheet != nullptr) {
			sheet->MatchElement(*this, rule_properties);
		}
		matched_sheet = sheet_serial;
		rules_dirty = false;
		values_dirty = true;
	}
	Style::StyleChange change;
	bool root_font_changed = false;
	if (values_dirty || parent_changed || frame.full || !SameResolution(computed_resolution, frame.resolution)) {
		const Style::ComputedValues before = computed;
		ComputeValues(computed, inline_properties, rule_properties, parent != nullptr ? &parent->computed : nullptr,
		              frame.resolution);
		computed_resolution = frame.resolution;
		values_dirty = false;
		if (frame.statistics != nullptr) {
			frame.statistics->elements_styled++;
		}
		change = Style::CompareComputedValues(before, computed, !children.empty());
		root_font_changed = before.font_size != computed.font_size;
		// What the hit test orders and tests by: a colour leaves its kept order as it is.
		if (change.layout || change.transform || change.paint_order || before.pointer_events != computed.pointer_events) {
			MarkHitDirty();
		}
		// A parent draws its text, and orders its children by what they are painted as.
		render_dirty = true;
		if (parent != nullptr && (is_text || change.paint_order)) {
			parent->render_dirty = true;
		}
		if (change.layout && !layout_dirty) {
			layout_dirty = true;
			for (Element *e = parent; e != nullptr && !e->child_layout_dirty; e = e->parent) {
				e->child_layout_dirty = true;
			}
		}
		if (change.transform && !transform_dirty) {
			transform_dirty = true;
			for (Element *e = parent; e != nullptr && !e->child_transform_dirty; e = e->parent) {
				e->child_transform_dirty = true;
			}
		}
	}
	OnUpdate();
	if (frame.skip_hidden && computed.display == Style::Display::None) {
		children_dirty = children_dirty || change.inherited || frame.full;
		const bool left = children_dirty || child_style_dirty;
		if (left && frame.hidden_dirty != nullptr) {
			*frame.hidden_dirty = true;
		}
		return left;
	}
	StyleFrame child_frame = frame;
	if (is_document) {
		child_frame.document = static_cast<const ElementDocument *>(this);
		child_frame.resolution.root_font_size = computed.font_size;
		// Every element of the document may match other rules or resolve rem against another size.
		child_frame.full = frame.full || sheet_changed || root_font_changed;
	}
	const bool pass_on = change.inherited || children_dirty;
	if (!pass_on && !child_style_dirty && !child_frame.full) {
		return false;
	}
	children_dirty = false;
	child_style_dirty = false;
	bool left = false;
	for (size_t i = 0; i < children.size(); i++) {
		left = children[i]->UpdateStyle(child_frame, pass_on) || left;
	}
	child_style_dirty = left;
	return left;
}

void Element::SetInnerRML(const String &rml) {
	const int dom_count = GetNumChildren();
	for (int i = dom_count; i-- > 0;) {
		RemoveChild(GetChild(i));
	}
	MarkupReader reader(rml, "[inner rml]");
	reader.ReadContent(*this);
	MarkContentDirty();
}

String Element::GetInnerRML() const {
	String out;
	// An explicit stack of (element, next child); the children's end tags follow them.
	struct Frame {
		const Element *element;
		int next;
	};
	Vector<Frame> stack{{this, 0}};
	while (!stack.empty()) {
		Frame &frame = stack.back();
		if (frame.next >= frame.element->GetNumChildren()) {
			if (stack.size() > 1) {
				out += "</" + frame.element->tag + ">";
			}
			stack.pop_back();
			continue;
		}
		const Element *child = frame.element->GetChild(frame.next++);
		if (child->is_text) {
			out += StringUtilities::EncodeRml(static_cast<const ElementText *>(child)->GetText());
			continue;
		}
		out += '<';
		out += child->tag;
		for (const String &name : child->GetAttributeNamesInOrder()) {
			String value;
			if (!child->attributes.at(name).GetInto(value)) {
				continue;
			}
			out += ' ';
			out += name;
			out += "=\"";
			out += StringUtilities::EncodeRml(value);
			out += '"';
		}
		out += '>';
		stack.push_back({child, 0});
	}
	return out;
}

ElementPtr Element::Clone() const {
	auto copy_one = [](const Element &source) -> ElementPtr {
		if (!Factory::IsLiveElementInstancer(source.instancer)) {
			return nullptr;
		}
		ElementPtr clone = source.instancer->InstanceElement(nullptr, source.tag, source.attributes);
		if (clone == nullptr) {
			return nullptr;
		}
		clone->instancer = source.instancer;
		clone->SetAttributes(source.attributes);
		clone->OrderAttributes(source.GetAttributeNamesInOrder());
		for (const auto &[id, property] : source.inline_properties.GetProperties()) {
			clone->inline_properties.SetProperty(id, property);
		}
		if (source.is_text) {
			auto *text = dynamic_cast<ElementText *>(clone.get());
			if (text == nullptr) {
				return nullptr;
			}
			text->SetText(static_cast<const ElementText &>(source).GetText());
		}
		return clone;
	};
	ElementPtr top = copy_one(*this);
	if (top == nullptr) {
		return nullptr;
	}
	// Built downwards with an explicit stack: each copy joins its parent before its own children.
	struct Pending {
		const Element *source;
		Element *copy;
	};
	Vector<Pending> stack{{this, top.get()}};
	while (!stack.empty()) {
		const Pending pending = stack.back();
		stack.pop_back();
		const int count = pending.source->GetNumChildren();
		for (int i = 0; i < count; i++) {
			const Element *child = pending.source->GetChild(i);
			ElementPtr copied = copy_one(*child);
			Element *added = copied != nullptr ? pending.copy->AppendChild(std::move(copied)) : nullptr;
			if (added == nullptr) {
				return nullptr;
			}
			stack.push_back({child, added});
		}
	}
	return top;
}

} // namespace velmor::rml
