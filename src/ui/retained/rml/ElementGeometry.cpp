// Scrolling, transforms and point tests of an element: what follows layout without changing it.

#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/layout/LayoutEngine.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/rml/style/Transform.h"

#include <algorithm>
#include <cmath>

namespace velmor::rml {

namespace {

bool Scrolls(Style::Overflow o) {
	return o == Style::Overflow::Auto || o == Style::Overflow::Scroll;
}

// True when either axis has a value other than Visible. ScrollExtent stops descending at such a
// box, and ScrollText moves text only inside one.
bool Clips(const Style::ComputedValues &c) {
	return c.overflow_x != Style::Overflow::Visible || c.overflow_y != Style::Overflow::Visible;
}

// Context pixels grow downwards, so a positive angle turns clockwise on screen: at 90 degrees the
// point (1, 0) goes to (0, 1).
Matrix4f Rotate(float radians) {
	Matrix4f m = Matrix4f::Identity();
	const float c = std::cos(radians), s = std::sin(radians);
	m(0, 0) = c;
	m(0, 1) = -s;
	m(1, 0) = s;
	m(1, 1) = c;
	return m;
}

// Resolves a transform length to pixels. percent_base is the side of the border box the axis
// belongs to, so 50% of a 200 pixel width gives 100. Without a context a DP counts as one pixel
// and the viewport units give 0; units with no case of their own pass through as plain numbers.
float Length(const NumericValue &v, float percent_base, const Element &e) {
	const Context *context = e.GetContext();
	const Style::ComputedValues &c = e.GetComputedValues();
	switch (v.unit) {
	case Unit::DP: return v.number * (context != nullptr ? context->GetDensityIndependentPixelRatio() : 1.0f);
	case Unit::PERCENT: return v.number * percent_base * 0.01f;
	case Unit::EM: return v.number * c.font_size;
	case Unit::VW:
		return context != nullptr ? v.number * float(context->GetDimensions().x) * 0.01f : 0.0f;
	case Unit::VH:
		return context != nullptr ? v.number * float(context->GetDimensions().y) * 0.01f : 0.0f;
	default: return v.number;
	}
}

// A unit other than RAD is read as degrees, so 90 gives about 1.5708.
float Angle(const NumericValue &v) {
	return v.unit == Unit::RAD ? v.number : v.number * 3.14159265358979323846f / 180.0f;
}

// A 2D affine map as the matrix holds it: x' = a x + c y + tx, y' = b x + d y + ty.
bool Invert(const Matrix4f &m, Vector2f &point) {
	const double a = m(0, 0), c = m(0, 1), tx = m(0, 3);
	const double b = m(1, 0), d = m(1, 1), ty = m(1, 3);
	const double det = a * d - b * c;
	// A scale of 0 flattens the box and makes the determinant 0, so no point can be mapped back.
	// Scales of 0.001 on both axes give 1e-6 and still pass; 1e-7 on both gives 1e-14 and is
	// refused.
	if (!std::isfinite(det) || std::fabs(det) < 1e-12) {
		return false;
	}
	// For a scale of 2 about (100, 100), a and d are 2 and both translations are -100. The point
	// (120, 100) becomes (220, 200) here, and dividing by the determinant 4 gives (110, 100).
	const double x = double(point.x) - tx, y = double(point.y) - ty;
	const double px = (d * x - c * y) / det;
	const double py = (-b * x + a * y) / det;
	// The bound lies just under the largest float, so the narrowing below cannot overflow. The
	// point is written only after this test, which keeps it unchanged on failure.
	if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 3.0e38 || std::fabs(py) > 3.0e38) {
		return false;
	}
	point = Vector2f(float(px), float(py));
	return true;
}

} // namespace

// The far corner of every box below e that its scrollable overflow takes in, measured from origin.
// A clipping descendant contributes its own border box, not its content.
void Element::ScrollExtent(const Element &container, const Element &e, Vector2f origin, bool in_flow,
                           Vector2f padding_end, Vector2f &far, Vector2f shift) {
	// The recorded end counts from the content box's left, so it is moved to origin before it is
	// compared. It widens only x.
	if (e.clipped_line_end > 0.0f) {
		const float end = e.GetLayoutOffset(BoxArea::Content).x - origin.x + e.clipped_line_end;
		far.x = std::max(far.x, end + (in_flow ? padding_end.x : 0.0f));
	}
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		const Element &child = *e.GetChild(i);
		// Text is measured line by line rather than by a box. A line's bottom is its position plus
		// the line height of e, the element holding the text.
		if (const auto *text = dynamic_cast<const ElementText *>(&child)) {
			const Vector2f content = e.GetLayoutOffset(BoxArea::Content) - origin;
			const float height = e.GetLineHeight();
			for (const ElementText::Line &line : text->GetLines()) {
				const Vector2f end = content + line.position + text->GetLinesScroll() + Vector2f(float(line.width), height);
				far.x = std::max(far.x, end.x + (in_flow ? padding_end.x : 0.0f));
				far.y = std::max(far.y, end.y + (in_flow ? padding_end.y : 0.0f));
			}
			continue;
		}
		const Style::ComputedValues &c = child.GetComputedValues();
		if (c.display == Style::Display::None) {
			continue;
		}
		// Once false this stays false for everything further down, because it is passed on as
		// in_flow. Descendants of an absolutely positioned box therefore add no end padding
		// either.
		const bool flows = in_flow && c.position != Style::Position::Absolute;
		const Vector2f at = child.GetLayoutOffset(BoxArea::Border) - origin;
		const Box &box = child.GetBox();
		const Vector2f end = at + box.GetSize(BoxArea::Border);
		far.x = std::max(far.x, end.x);
		far.y = std::max(far.y, end.y);
		// The relative offset moves the box, not the place its margin and the end padding take:
		// the flow's end counts from where the box was laid out.
		Vector2f child_shift = shift;
		if (c.position == Style::Position::Relative) {
			// relative_position includes the relative offset and the static positions do not, so
			// the difference is the offset alone: a box laid out 10 from its parent and found at
			// 15 was moved by 5. Offsets add up through nested relative boxes.
			child_shift += child.relative_position - (child.static_position - e.static_position);
		}
		if (flows) {
			// With a box ending at 115, a shift of 5, a right margin of 10 and an end padding of
			// 8, the flow ends at 115 - 5 + 10 + 8 = 128.
			far.x = std::max(far.x, end.x - child_shift.x + box.GetEdge(BoxArea::Margin, BoxEdge::Right) + padding_end.x);
			far.y = std::max(far.y, end.y - child_shift.y + box.GetEdge(BoxArea::Margin, BoxEdge::Bottom) + padding_end.y);
		}
		// A transformed box counts with its transformed bounds.
		if (const Matrix4f *m = child.GetTransformState()->GetLocalTransform()) {
			// The local matrix works in context pixels after scrolling, so the corners are taken
			// there too, and from is where the container's unscrolled content would begin. With
			// the padding box at 50 and a scroll of 30, from is 20, and a corner at 120 measures
			// 100.
			const Vector2f from = container.GetAbsoluteOffset(BoxArea::Padding) - container.GetScrollOffset();
			const Vector2f a = child.GetAbsoluteOffset(BoxArea::Border);
			const Vector2f size = box.GetSize(BoxArea::Border);
			for (const Vector2f corner : {a, a + Vector2f(size.x, 0.0f), a + size, a + Vector2f(0.0f, size.y)}) {
				const Vector2f p((*m)(0, 0) * corner.x + (*m)(0, 1) * corner.y + (*m)(0, 3),
				                 (*m)(1, 0) * corner.x + (*m)(1, 1) * corner.y + (*m)(1, 3));
				// An infinite corner would carry into far and make GetScrollSize answer 0 for that
				// axis.
				if (std::isfinite(p.x) && std::isfinite(p.y)) {
					far.x = std::max(far.x, p.x - from.x);
					far.y = std::max(far.y, p.y - from.y);
				}
			}
		}
		if (!Clips(c)) {
			ScrollExtent(container, child, origin, flows, padding_end, far, child_shift);
		}
	}
}

// Walks the subtree on each call and keeps no result, so callers in a loop should hold on to the
// value. It reads the boxes as they stand and starts no layout.
Vector2f Element::GetScrollSize() const {
	const Vector2f origin = GetLayoutOffset(BoxArea::Padding);
	const Vector2f padding_end(box.GetEdge(BoxArea::Padding, BoxEdge::Right),
	                           box.GetEdge(BoxArea::Padding, BoxEdge::Bottom));
	// Starting from the padding box keeps content smaller than the box from giving a size below
	// the client size. A 200 wide box whose flow ends at 270 answers 270, which leaves 70 to
	// scroll.
	Vector2f far = box.GetSize(BoxArea::Padding);
	ScrollExtent(*this, *this, origin, true, padding_end, far);
	const float limit = LayoutEngine::maxLength;
	return Vector2f(std::isfinite(far.x) ? std::min(far.x, limit) : 0.0f, std::isfinite(far.y) ? std::min(far.y, limit) : 0.0f);
}

float Element::GetScrollWidth() const {
	return GetScrollSize().x;
}

float Element::GetScrollHeight() const {
	return GetScrollSize().y;
}

void Element::ClampScroll() {
	if (scroll_offset.x != 0.0f || scroll_offset.y != 0.0f) {
		const Vector2f room = GetScrollSize() - box.GetSize(BoxArea::Padding);
		// The inner max keeps the upper bound from falling below the lower one, which std::clamp
		// requires; the scroll size can come out as 0 when the extent is not finite. With a room
		// of 50, an offset of 90 becomes 50.
		scroll_offset.x = std::clamp(scroll_offset.x, 0.0f, std::max(0.0f, room.x));
		scroll_offset.y = std::clamp(scroll_offset.y, 0.0f, std::max(0.0f, room.y));
	}
	ScrollText();
}

void Element::ScrollText() {
	if (!Clips(computed)) {
		return;
	}
	for (const ElementPtr &child : children) {
		// Only direct text children are moved here. The cast relies on is_text being set on
		// ElementText nodes alone.
		if (child->is_text) {
			static_cast<ElementText &>(*child).FollowScroll(scroll_offset);
		}
	}
}

void Element::SetScrollLeft(float scroll_left) {
	if (!std::isfinite(scroll_left)) {
		return;
	}
	// The room comes from the current boxes, so content added since the last layout does not
	// extend it yet.
	const float room = GetScrollSize().x - box.GetSize(BoxArea::Padding).x;
	const float before = scroll_offset.x;
	scroll_offset.x = std::clamp(scroll_left, 0.0f, std::max(0.0f, room));
	// A request beyond the end that clamps to the present offset marks nothing, so it causes no
	// further work.
	if (scroll_offset.x != before) {
		ScrollText();
		// Transforms below pivot on absolute offsets, which include this scroll offset, so they
		// have to be worked out again.
		MarkTransformDirty();
		// Drawn where it scrolled to even before the next update.
		render_dirty = true;
	}
}

// Works as SetScrollLeft does, on the vertical axis; the horizontal offset is left alone.
void Element::SetScrollTop(float scroll_top) {
	if (!std::isfinite(scroll_top)) {
		return;
	}
	const float room = GetScrollSize().y - box.GetSize(BoxArea::Padding).y;
	const float before = scroll_offset.y;
	scroll_offset.y = std::clamp(scroll_top, 0.0f, std::max(0.0f, room));
	if (scroll_offset.y != before) {
		ScrollText();
		MarkTransformDirty();
		// Drawn where it scrolled to even before the next update.
		render_dirty = true;
	}
}

// The search starts at this element and reads computed overflow, so a style set since the last
// Update is not seen yet.
Element *Element::GetClosestScrollableContainer() {
	for (Element *e = this; e != nullptr; e = e->parent) {
		if (Scrolls(e->computed.overflow_x) || Scrolls(e->computed.overflow_y)) {
			return e;
		}
	}
	return nullptr;
}

void Element::UpdateGeometryForProjection() {
	detail::TestHooks().projection_updates++;
	ProjectSubtree();
}

// Builds on the parent's accumulated matrix as it stands and does not refresh the ancestors. If
// one of them is out of date, the result is too, which is why UpdateDirtyTransforms goes from the
// top down.
void Element::ProjectSubtree() {
	MarkHitDirty();
	const Matrix4f *parent_transform = nullptr;
	if (parent != nullptr) {
		parent_transform = parent->transform_state.GetTransform();
	}
	UpdateTransforms(parent_transform);
}

void Element::UpdateDirtyTransforms() {
	// Refreshing this element refreshes its whole subtree and clears the flags there, so there is
	// nothing left to descend for.
	if (transform_dirty) {
		ProjectSubtree();
		return;
	}
	if (!child_transform_dirty) {
		return;
	}
	child_transform_dirty = false;
	for (size_t i = 0; i < children.size(); i++) {
		children[i]->UpdateDirtyTransforms();
	}
}

void Element::MarkScrollCheck() {
	// An offset of 0 is within range for any scroll size, so it needs no clamp.
	if (scroll_offset.x == 0.0f && scroll_offset.y == 0.0f) {
		return;
	}
	scroll_check = true;
	// The climb stops at the first ancestor already flagged, relying on everything above that one
	// being flagged as well.
	for (Element *e = parent; e != nullptr && !e->child_scroll_check; e = e->parent) {
		e->child_scroll_check = true;
	}
}

void Element::ClampCheckedScrolls() {
	if (scroll_check) {
		scroll_check = false;
		const Vector2f before = scroll_offset;
		ClampScroll();
		if (scroll_offset != before) {
			render_dirty = true;
			MarkHitDirty();
			// What is below moved with it; its transforms place it about where it is now.
			const Matrix4f *parent_transform = parent != nullptr ? parent->transform_state.GetTransform() : nullptr;
			// Passing false keeps the changed transforms from marking scrolled ancestors again;
			// this pass has already gone by them and would leave those marks behind.
			UpdateTransforms(parent_transform, false);
		}
	}
	if (!child_scroll_check) {
		return;
	}
	child_scroll_check = false;
	for (size_t i = 0; i < children.size(); i++) {
		children[i]->ClampCheckedScrolls();
	}
}

// Works from parent to child, since each accumulated matrix needs the one above it. A null
// parent_transform stands for identity. Every element below is visited, so the dirty flags of the
// whole subtree end up cleared.
void Element::UpdateTransforms(const Matrix4f *parent_transform, bool check_scrolls) {
	transform_dirty = false;
	child_transform_dirty = false;
	render_dirty = true;
	const bool had_local = transform_state.has_local;
	// Copied before the new matrix overwrites it, for the comparison further down that decides
	// whether scroll extents may have changed.
	const Matrix4f old_local = had_local ? transform_state.Made().local : Matrix4f::Identity();
	// The inline value is read, not the computed one, so a transform set since the last update counts.
	const Property *property = is_text ? nullptr : GetProperty(PropertyId::Transform);
	TransformPtr list;
	if (property != nullptr && property->unit == Unit::TRANSFORM) {
		list = property->Get<TransformPtr>();
	}
	transform_state.has_local = false;
	// Percentages and the pivot both come from the box, so an element without one gets no
	// transform of its own, though it still takes on its parent's.
	if (list && list->GetNumPrimitives() > 0 && has_box) {
		const Vector2f size = box.GetSize(BoxArea::Border);
		Matrix4f m = Matrix4f::Identity();
		// Each primitive is multiplied on the right, so the last in the list acts on a point
		// first. With a translation of 100 followed by a scale of 2, a point 10 right of the
		// centre goes to 20 and then to 120.
		for (const TransformPrimitive &p : list->GetPrimitives()) {
			switch (p.type) {
			case TransformPrimitive::TRANSLATEX: m = m * Matrix4f::Translate(Length(p.values[0], size.x, *this), 0, 0); break;
			case TransformPrimitive::TRANSLATEY: m = m * Matrix4f::Translate(0, Length(p.values[0], size.y, *this), 0); break;
			case TransformPrimitive::TRANSLATE2D:
				m = m * Matrix4f::Translate(Length(p.values[0], size.x, *this), Length(p.values[1], size.y, *this), 0);
				break;
			case TransformPrimitive::SCALEX: m = m * Matrix4f::Scale(p.values[0].number, 1, 1); break;
			case TransformPrimitive::SCALEY: m = m * Matrix4f::Scale(1, p.values[0].number, 1); break;
			case TransformPrimitive::SCALE2D: m = m * Matrix4f::Scale(p.values[0].number, p.values[1].number, 1); break;
			case TransformPrimitive::ROTATE2D: m = m * Rotate(Angle(p.values[0])); break;
			}
		}
		// About the border box's centre, in context pixels.
		const Vector2f origin = GetAbsoluteOffset(BoxArea::Border) + size * 0.5f;
		// Moves the centre to zero, applies the list and moves it back. With the centre at (100,
		// 100) and a quarter turn, (120, 100) becomes (20, 0), then (0, 20), then (100, 120).
		transform_state.Made().local =
		    Matrix4f::Translate(origin.x, origin.y, 0) * m * Matrix4f::Translate(-origin.x, -origin.y, 0);
		transform_state.has_local = true;
	}
	if (transform_state.has_local) {
		TransformState::Matrices &m = transform_state.Made();
		// The local matrix acts first because its pivot is in untransformed context pixels; the
		// ancestors' transforms then carry the result along.
		m.transform = parent_transform != nullptr ? *parent_transform * m.local : m.local;
		transform_state.has_transform = true;
	} else if (parent_transform != nullptr) {
		transform_state.Made().transform = *parent_transform;
		transform_state.has_transform = true;
	} else {
		transform_state.has_transform = false;
	}
	// A transformed element is painted as a stacking context of its own.
	if (transform_state.has_local != had_local && parent != nullptr) {
		parent->render_dirty = true;
	}
	// Its transformed bounds are part of the scrollable overflow of the boxes above.
	if (check_scrolls && (transform_state.has_local != had_local ||
	                      (had_local && !(transform_state.Made().local == old_local)))) {
		// The climb goes all the way up, as an outer scrolled box can take in these bounds too.
		// MarkScrollCheck passes over the ones that are not scrolled.
		for (Element *e = parent; e != nullptr; e = e->parent) {
			e->MarkScrollCheck();
		}
	}
	const Matrix4f *mine = transform_state.GetTransform();
	for (const ElementPtr &child : children) {
		child->UpdateTransforms(mine, check_scrolls);
	}
}

bool Element::Project(Vector2f &point) const {
	const Matrix4f *m = transform_state.GetTransform();
	if (m == nullptr) {
		return true;
	}
	return Invert(*m, point);
}

bool Element::IsPointWithinElement(Vector2f point) const {
	if (!Project(point)) {
		return false;
	}
	const Vector2f at = GetAbsoluteOffset(BoxArea::Border);
	const Vector2f size = box.GetSize(BoxArea::Border);
	// The right and bottom edges are excluded, so a point on the border between two touching boxes
	// belongs to one of them, and an empty box contains no point.
	return point.x >= at.x && point.y >= at.y && point.x < at.x + size.x && point.y < at.y + size.y;
}

bool Element::GetBorderBoxQuad(std::array<Vector2f, 4> &corners) const {
	if (!has_box) {
		return false;
	}
	const Vector2f at = GetAbsoluteOffset(BoxArea::Border);
	const Vector2f size = box.GetSize(BoxArea::Border);
	const std::array<Vector2f, 4> box_corners{at, at + Vector2f(size.x, 0.0f), at + size, at + Vector2f(0.0f, size.y)};
	const Matrix4f *m = transform_state.GetTransform();
	std::array<Vector2f, 4> out = box_corners;
	for (size_t i = 0; m != nullptr && i < out.size(); i++) {
		const double x = box_corners[i].x, y = box_corners[i].y;
		const double w = double((*m)(3, 0)) * x + double((*m)(3, 1)) * y + double((*m)(3, 3));
		// For an affine matrix w is 1 and the division changes nothing. Written as a negation, the
		// test also refuses a w that is not a number.
		if (!(w > 0.0)) {
			return false;
		}
		const double px = (double((*m)(0, 0)) * x + double((*m)(0, 1)) * y + double((*m)(0, 3))) / w;
		const double py = (double((*m)(1, 0)) * x + double((*m)(1, 1)) * y + double((*m)(1, 3))) / w;
		out[i] = Vector2f(float(px), float(py));
	}
	for (const Vector2f &p : out) {
		if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
			return false;
		}
	}
	// Stored only once all four corners have passed, so a failure leaves the caller's array as it
	// was.
	corners = out;
	return true;
}

bool Element::ApplyTransform(RenderManager &manager, Matrix4f &matrix) const {
	const Matrix4f *m = transform_state.GetTransform();
	const Matrix4f applied = m != nullptr ? *m : Matrix4f::Identity();
	// All sixteen entries are tested before the manager is touched, so a refused matrix leaves its
	// transform in place.
	for (int row = 0; row < 4; row++) {
		for (int column = 0; column < 4; column++) {
			if (!std::isfinite(applied(row, column))) {
				return false;
			}
		}
	}
	// With nothing transformed the manager is given null, while the caller's matrix receives
	// identity.
	manager.SetTransform(m);
	matrix = applied;
	return true;
}

} // namespace velmor::rml
