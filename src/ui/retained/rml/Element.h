#pragma once

#include <array>

#include "ui/retained/rml/style/ComputedValues.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/Types.h"
#include "ui/retained/rml/layout/Box.h"
#include "ui/retained/rml/TransformState.h"
#include "ui/retained/rml/update/UpdateStatistics.h"

namespace velmor::rml {

class Context;
class Element;
class ElementDocument;
class ElementInstancer;
class ElementText;
class MarkupReader;
class FontEngineInterface;
class Geometry;
class RenderManager;
namespace detail {
struct ElementRenderData;
struct RenderPass;
} // namespace detail

// Hands an element back to the instancer that made it (plain elements are deleted).
struct ElementReleaser {
	void operator()(Element *element) const;
};
using ElementPtr = std::unique_ptr<Element, ElementReleaser>;

// A node of a document tree. A parent owns its children; non-DOM children follow the DOM ones.
class Element {
public:
	// No tree is deeper than this, so the passes over a tree may recurse.
	static constexpr int maxTreeDepth = 512;

	explicit Element(const String &tag);
	Element(const Element &) = delete;
	Element &operator=(const Element &) = delete;
	virtual ~Element();

	const String &GetTagName() const { return tag; }
	const String &GetId() const { return id; }
	void SetId(const String &new_id);

	// "id" sets the id and "class" the classes; "style" stays text here (the markup reader parses it
	// into inline properties).
	template <typename T>
	void SetAttribute(const String &name, const T &value) {
		SetAttributeVariant(name, Variant(value));
	}
	// Null when absent.
	Variant *GetAttribute(const String &name);
	const Variant *GetAttribute(const String &name) const;
	template <typename T>
	T GetAttribute(const String &name, const T &default_value) const {
		const Variant *value = GetAttribute(name);
		return value != nullptr ? value->Get<T>(default_value) : default_value;
	}
	bool HasAttribute(const String &name) const { return attributes.count(name) != 0; }
	void RemoveAttribute(const String &name);
	void SetAttributes(const ElementAttributes &new_attributes);
	const ElementAttributes &GetAttributes() const { return attributes; }
	// The attribute names in the order they were first set (a name set again keeps its place).
	Vector<String> GetAttributeNamesInOrder() const;

	// Removes every DOM child and reads markup as this element's content: elements and text as in a
	// document's body, with no rml, head or body. Malformed markup logs one warning and leaves the
	// element with no DOM children.
	void SetInnerRML(const String &rml);
	// The DOM children written back as markup: start tags with their attributes in the order they
	// were set (the style attribute as it was set, every value escaped), text escaped, children in
	// order. An attribute whose value has no text form is left out.
	String GetInnerRML() const;
	// A new element from the same instancer and tag, with the same attributes, id, classes and
	// inline properties, and a clone of every DOM child in order; detached. Null when this element
	// or one below it was made by no instancer, or by one no longer registered. The instancer's own
	// element state is not copied.
	ElementPtr Clone() const;

	// Set when the element's content or tree changed; cleared by layout.
	void DirtyLayout();
	bool IsLayoutDirty() const { return layout_dirty || content_dirty; }

	// Takes the element in as the last DOM (or non-DOM) child and answers it. Refused, with element
	// left to the caller, when it is null, when it is this element or one of its ancestors, or when
	// the tree would pass maxTreeDepth (with a warning): then the answer is null.
	Element *AppendChild(ElementPtr &&element, bool dom_element = true);
	// As AppendChild, before adjacent; at the end of the DOM children when adjacent is no child here.
	Element *InsertBefore(ElementPtr &&element, Element *adjacent);
	// The child, detached; null when it is not a child of this element.
	ElementPtr RemoveChild(Element *element);

	Element *GetParentNode() const { return parent; }
	bool HasChildNodes() const { return !children.empty(); }
	int GetNumChildren(bool include_non_dom_elements = false) const;
	// DOM children first, then non-DOM ones; null out of range.
	Element *GetChild(int index) const;

	// The nearest document at or above this element; null when there is none.
	ElementDocument *GetOwnerDocument() const;
	// The context whose tree holds this element; null for a detached or closed tree.
	Context *GetContext() const;
	RenderManager *GetRenderManager() const;
	// The first element of the owner document (of the whole tree when there is none) in document
	// order whose id is id; null for an empty id and in a closed document.
	Element *GetElementById(const String &id);

	// True hides this element and its subtree from rendering.
	virtual bool IsRenderSuppressed() const;

	// Inline style. False, and nothing set, for an unknown id, a value of a kind or unit the
	// property does not take, a number that is not finite or a negative one where the property
	// takes none.
	bool SetProperty(PropertyId id, const Property &property);
	// Parses value for the property, or for each side of a shorthand; false (with a warning) when it
	// does not parse.
	bool SetProperty(const String &name, const String &value);
	// A shorthand's name removes its sides.
	void RemoveProperty(const String &name);
	void RemoveProperty(PropertyId id);
	// The value the cascade gives: inline, else from the style sheet's rules, else inherited where the
	// property inherits, else its initial value. Null for an unknown name. As of the last Update for
	// the rules.
	const Property *GetProperty(const String &name) const;
	const Property *GetProperty(PropertyId id) const;
	// The inline value only; null when there is none.
	const Property *GetLocalProperty(const String &name) const;
	const Property *GetLocalProperty(PropertyId id) const;
	// Every inline property, by id.
	const PropertyDictionary::PropertyMap &GetLocalStyleProperties() const {
		return inline_properties.GetProperties();
	}
	// As of the last Update.
	const Style::ComputedValues &GetComputedValues() const { return computed; }
	// The font engine's face for the computed family, style, weight and size (rounded, at least 1);
	// 0 when there is no font engine or no such face.
	FontFaceHandle GetFontFaceHandle() const;
	// The line height layout uses: "normal" is the face's line spacing (the computed factor when
	// there is no face).
	float GetLineHeight() const;

	// The box of the last layout; an element with no box (display none, or not laid out yet) has
	// an empty one.
	const Box &GetBox() const { return box; }
	// The top-left of an area of the box in context pixels, after relative offsets and ancestors'
	// scroll offsets, before transforms.
	Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Border) const;
	// As GetAbsoluteOffset, before ancestors' scroll offsets: where layout put the box.
	Vector2f GetLayoutOffset(BoxArea area = BoxArea::Border) const;
	float GetAbsoluteLeft() const { return GetAbsoluteOffset().x; }
	float GetAbsoluteTop() const { return GetAbsoluteOffset().y; }
	// The nearest positioned ancestor, else the owner document's top; null for a tree's top.
	Element *GetOffsetParent() const;
	// The border box measured from the offset parent's padding box.
	float GetOffsetLeft() const;
	float GetOffsetTop() const;
	float GetOffsetWidth() const { return box.GetSize(BoxArea::Border).x; }
	float GetOffsetHeight() const { return box.GetSize(BoxArea::Border).y; }
	// The padding box, measured from the border box; there are no scroll bars to take out.
	float GetClientLeft() const { return box.GetEdge(BoxArea::Border, BoxEdge::Left); }
	float GetClientTop() const { return box.GetEdge(BoxArea::Border, BoxEdge::Top); }
	float GetClientWidth() const { return box.GetSize(BoxArea::Padding).x; }
	float GetClientHeight() const { return box.GetSize(BoxArea::Padding).y; }
	// False for display none and a hidden document; with include_ancestors, for any ancestor's.
	bool IsVisible(bool include_ancestors = false) const;

	// Scrolling. The scroll size is the scrollable overflow: the padding box, in-flow content with
	// the end padding, absolutely positioned descendants without it; never below the client size.
	float GetScrollLeft() const { return scroll_offset.x; }
	float GetScrollTop() const { return scroll_offset.y; }
	Vector2f GetScrollOffset() const { return scroll_offset; }
	// Clamped to 0 .. scroll size - client size; a value that is not finite is ignored.
	void SetScrollLeft(float scroll_left);
	void SetScrollTop(float scroll_top);
	float GetScrollWidth() const;
	float GetScrollHeight() const;
	// This element or its nearest ancestor whose overflow-x or overflow-y is auto or scroll; null
	// when there is none.
	Element *GetClosestScrollableContainer();

	// The transforms of this element and its ancestors, as of the last Update or
	// UpdateGeometryForProjection.
	const TransformState *GetTransformState() const { return &transform_state; }
	// Maps a point in context pixels through the inverse of the accumulated transform into the
	// untransformed space of GetAbsoluteOffset. True and unchanged when nothing is transformed; false,
	// the point unchanged, for a singular matrix or a result that is not finite.
	bool Project(Vector2f &point) const;
	// Brings the accumulated transforms of the subtree up to date with the transform properties and
	// scroll offsets set since, without a layout.
	void UpdateGeometryForProjection();
	// The point, projected, lies inside the border box.
	bool IsPointWithinElement(Vector2f point) const;
	// The border box's corners in context pixels through the accumulated transform: top-left,
	// top-right, bottom-right, bottom-left. False, corners unchanged, for an element with no box or
	// a corner the transform sends to infinity or behind the viewer.
	bool GetBorderBoxQuad(std::array<Vector2f, 4> &corners) const;
	// Sets the manager's transform to the accumulated one and answers it (identity when nothing is
	// transformed). False, the manager untouched, for a matrix that is not finite.
	bool ApplyTransform(RenderManager &manager, Matrix4f &matrix) const;
	// The z-index; auto is 0.
	bool IsText() const { return is_text; }
	float GetZIndex() const { return computed.z_index.automatic ? 0.0f : computed.z_index.value; }
	// Classes come from the "class" attribute, separated by blanks.
	bool IsClassSet(const String &class_name) const;

	// Matches rules and computes the values of this element and its subtree where something changed:
	// its style, class, id, parent, style sheet or what lengths resolve against. With skip_hidden
	// the subtree of an element whose computed display is none is left as it was, to be brought up
	// to date when it shows or an update without skip_hidden runs.
	void Update(float dp_ratio, Vector2f vp_dimensions, bool skip_hidden = false);

protected:
	virtual void OnUpdate();
	virtual void OnRender();
	virtual void OnLayout();
	virtual void OnResize();

private:
	friend class Context;
	friend class ElementDocument;
	friend class ElementText;
	friend class Factory;
	friend class LayoutEngine;
	friend class MarkupReader;
	friend class StyleSheetContainer;
	friend struct ElementReleaser;

	// UpdateGeometryForProjection as the core's own passes run it, outside the test count.
	void ProjectSubtree();

	struct StyleFrame {
		StyleResolution resolution;
		const ElementDocument *document = nullptr;
		bool skip_hidden = false;
		// Every element computes its values again: what lengths resolve against, or the sheet, changed.
		bool full = false;
		UpdateStatistics *statistics = nullptr;
		// Set when a skipped subtree keeps dirty state.
		bool *hidden_dirty = nullptr;
	};

	void SetAttributeVariant(const String &name, Variant value);
	void SetInlineProperty(PropertyId id, const Property &property);
	// Gives the named attributes their places in this order, ahead of the others.
	void OrderAttributes(const Vector<String> &names);
	Element *Adopt(ElementPtr &&element, size_t position, bool dom_element);
	int Depth() const;
	const Element *Top() const;
	// True when dirty state is left below, in a subtree skip_hidden passed over.
	bool UpdateStyle(const StyleFrame &frame, bool parent_changed);
	// Draws this element and its subtree in painting order (render/ElementRender.cpp), replaying
	// the plan of each element nothing marked since; force works every plan below out again.
	void RenderTree(detail::RenderPass &pass, float parent_opacity, bool force);
	void PrepareRender(detail::RenderPass &pass, float parent_opacity);
	void PlanChildren(detail::RenderPass &pass, float opacity);
	// False when the text has nothing to draw.
	bool RenderText(detail::RenderPass &pass, ElementText &text, float opacity);
	void ReplayText(detail::RenderPass &pass, ElementText &text, FontEngineInterface *fonts, float opacity,
	                Vector2f offset);
	// Marks that the element's drawing is worked out again at the next render.
	void MarkRenderDirty() { render_dirty = true; }
	detail::ElementRenderData &RenderData();
	// The padding box as geometry in the border box's coordinates, for clip masks.
	Geometry &ClipGeometry();
	Vector2f GetScrollSize() const;
	static void ScrollExtent(const Element &container, const Element &e, Vector2f origin, bool in_flow,
	                         Vector2f padding_end, Vector2f &far, Vector2f shift = Vector2f());
	void ClampScroll();
	// Moves the lines of the element's own text to its scroll offset.
	void ScrollText();
	// A scrolled element whose scrollable overflow may have changed has its scroll offset clamped
	// once the update has brought boxes and transforms up to date: clamped earlier, against what is
	// left of the last frame, it could end up beyond the new room or short of it.
	void MarkScrollCheck();
	// Clamps the marked scroll offsets, and brings the transforms below a moved one up to date.
	void ClampCheckedScrolls();
	// check_scrolls: a changed local transform marks the scrolled elements above for a clamp.
	void UpdateTransforms(const Matrix4f *parent_transform, bool check_scrolls = true);
	// Brings up to date the subtrees marked since the last update.
	void UpdateDirtyTransforms();
	// Dirty state: each mark sets the element's own flag and a flag on every ancestor saying that
	// something below is dirty, up to the context, so that an update visits only the paths to what
	// changed and a context with nothing dirty visits nothing.
	void MarkStyleDirty();
	void MarkContentDirty();
	void MarkTransformDirty();
	void MarkContextDirty() const;
	void MarkHitDirty() const;

	String tag;
	String id;
	ElementAttributes attributes;
	// When each attribute was first set, so markup writes them back in that order.
	std::unordered_map<String, uint64_t> attribute_order;
	uint64_t next_attribute_order = 0;
	Element *parent = nullptr;
	Vector<ElementPtr> children;
	int num_non_dom_children = 0;
	ElementInstancer *instancer = nullptr;
	// Set on a context's root element only.
	Context *context = nullptr;
	bool is_document = false;
	// Text nodes take no children and answer no id lookup.
	bool is_text = false;
	// The element's own values that size or place boxes changed: it is laid out from its parent.
	bool layout_dirty = true;
	// Its children or text changed: its content is laid out again, inside it when its size cannot
	// depend on its content.
	bool content_dirty = false;
	// Something below is dirty, for each pass.
	bool child_style_dirty = false;
	bool child_layout_dirty = false;
	bool child_transform_dirty = false;
	bool transform_dirty = true;
	// The scroll offset waits for a clamp at the end of the update; something below does.
	bool scroll_check = false;
	bool child_scroll_check = false;
	// Its values, box, transforms, text or children changed since its drawing was last worked out.
	bool render_dirty = true;
	// Chosen as a layout root in the current pass.
	bool layout_root_scheduled = false;
	// A layout root whose layout this pass kept, only moved.
	bool layout_kept = false;
	// The containing block's height the last layout gave the element's content, for laying it out
	// again on its own.
	float layout_cb_height = -1.0f;
	Box box;
	// The border box's top-left from the parent's border box, relative offset included.
	Vector2f relative_position;
	// The border box's top-left in context pixels before relative offsets, during a layout pass.
	Vector2f static_position;
	bool has_box = false;
	Vector2f scroll_offset;
	// The end of the widest line an ellipsis cut, from the content box's left.
	float clipped_line_end = 0.0f;
	TransformState transform_state;
	UniquePtr<detail::ElementRenderData> render_data;
	// The box OnResize was last called for, and the viewport of the last layout of a document.
	Box reported_box;
	Vector2f laid_out_in{-1.0f, -1.0f};

	PropertyDictionary inline_properties;
	// What the rules of the owner document's style sheet gave, as of the last match.
	PropertyDictionary rule_properties;
	Vector<String> class_names;
	Style::ComputedValues computed;
	// The serial of the style sheet the rules came from; 0 for none.
	uint64_t matched_sheet = 0;
	StyleResolution computed_resolution;
	bool rules_dirty = true;
	bool values_dirty = true;
	// The values changed while the subtree was skipped: the children compute theirs again.
	bool children_dirty = false;
};

} // namespace velmor::rml
