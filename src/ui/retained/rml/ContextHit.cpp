// Hit testing: the topmost element under a point, in the order elements are painted. The order is
// kept with the layout, so a test walks it once, back to front, and skips what a clip hides.

#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/StackingOrder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::rml {

namespace {

bool Clips(const Element &e) {
	const Style::ComputedValues &c = e.GetComputedValues();
	return c.overflow_x != Style::Overflow::Visible || c.overflow_y != Style::Overflow::Visible;
}

bool Inside(const Element *e, const Element *ancestor) {
	for (; e != nullptr; e = e->GetParentNode()) {
		if (e == ancestor) {
			return true;
		}
	}
	return false;
}

// The point lies in the padding box of every ancestor that clips its overflow, each projected.
bool Unclipped(const Element &e, Vector2f point) {
	for (const Element *a = e.GetParentNode(); a != nullptr; a = a->GetParentNode()) {
		if (!Clips(*a)) {
			continue;
		}
		Vector2f p = point;
		if (!a->Project(p)) {
			return false;
		}
		const Vector2f at = a->GetAbsoluteOffset(BoxArea::Padding);
		const Vector2f size = a->GetBox().GetSize(BoxArea::Padding);
		if (p.x < at.x || p.y < at.y || p.x >= at.x + size.x || p.y >= at.y + size.y) {
			return false;
		}
	}
	return true;
}

} // namespace

// e's subtree in paint order. clipper is the entry of the nearest clipping ancestor, clip the
// intersection of every clipping ancestor's padding box, base what the ancestors' relative offsets
// and scroll offsets move e by; level holds each depth's children, kept from one sibling to the next.
void Context::AddHitEntries(Element &e, int32_t clipper, const float clip[4], Vector2f base, size_t depth,
                            Vector<Vector<size_t>> &levels) {
	const uint32_t index = uint32_t(hit_order.size());
	const Style::ComputedValues &c = e.computed;
	const Vector2f at = base + e.relative_position + e.box.GetPosition(BoxArea::Border);
	const Vector2f size = e.box.GetSize(BoxArea::Border);
	const bool projected = e.transform_state.GetTransform() != nullptr;
	const bool clips = Clips(e);
	hit_order.push_back({&e, 0, clipper, at.x, at.y, at.x + size.x, at.y + size.y, clip[0], clip[1], clip[2], clip[3],
	                     c.pointer_events == Style::PointerEvents::Auto, projected, clips});
	float inner[4] = {clip[0], clip[1], clip[2], clip[3]};
	if (clips && !projected) {
		const Vector2f p = base + e.relative_position + e.box.GetPosition(BoxArea::Padding);
		const Vector2f s = e.box.GetSize(BoxArea::Padding);
		inner[0] = std::max(inner[0], p.x);
		inner[1] = std::max(inner[1], p.y);
		inner[2] = std::min(inner[2], p.x + s.x);
		inner[3] = std::min(inner[3], p.y + s.y);
	}
	if (levels.size() <= depth) {
		levels.resize(depth + 1);
	}
	PaintOrderOfChildren(e, levels[depth]);
	const Vector2f inside = base + e.relative_position - e.scroll_offset;
	for (size_t k = 0; k < levels[depth].size(); k++) {
		AddHitEntries(*e.children[levels[depth][k]], clips ? int32_t(index) : clipper, inner, inside, depth + 1, levels);
	}
	hit_order[index].end = uint32_t(hit_order.size());
}

void Context::BuildHitOrder() {
	hit_order.clear();
	hit_documents.clear();
	Vector<Vector<size_t>> levels;
	const float inf = std::numeric_limits<float>::infinity();
	const float open[4] = {-inf, -inf, inf, inf};
	for (int i = 0; i < root->GetNumChildren(true); i++) {
		Element &document = *root->GetChild(i);
		const uint32_t begin = uint32_t(hit_order.size());
		if (document.GetComputedValues().display != Style::Display::None) {
			AddHitEntries(document, -1, open, root->relative_position - root->scroll_offset, 0, levels);
		}
		hit_documents.push_back({&document, {begin, uint32_t(hit_order.size())}});
	}
	hit_dirty = false;
}

Element *Context::HitOrdered(uint32_t begin, uint32_t end, Vector2f point, const Element *ignore,
                             const Function<bool(Element *)> &filter) const {
	for (uint32_t i = end; i-- > begin;) {
		const HitEntry &h = hit_order[i];
		// Outside an untransformed clip: nothing of the clipping ancestor's subtree is hit, so the
		// walk goes on from the ancestor itself.
		if (!h.projected && (point.x < h.clip_left || point.y < h.clip_top || !(point.x < h.clip_right) ||
		                     !(point.y < h.clip_bottom))) {
			if (h.clipper >= int32_t(begin)) {
				i = uint32_t(h.clipper) + 1;
			}
			continue;
		}
		if (!h.candidate) {
			continue;
		}
		Element &e = *h.element;
		if (h.projected) {
			if (!e.IsPointWithinElement(point) || !Unclipped(e, point)) {
				continue;
			}
		} else if (point.x < h.left || point.y < h.top || !(point.x < h.right) || !(point.y < h.bottom)) {
			// Untransformed: so is every ancestor, and the clip above held the point.
			continue;
		}
		if (ignore != nullptr && Inside(&e, ignore)) {
			continue;
		}
		if (filter && !filter(&e)) {
			continue;
		}
		return &e;
	}
	return nullptr;
}

Element *Context::GetElementAtPoint(Vector2f point, const Element *ignore, Element *element,
                                    Function<bool(Element *)> filter) {
	if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
		return nullptr;
	}
	if (hit_dirty) {
		BuildHitOrder();
	}
	if (element != nullptr) {
		if (!element->IsVisible(true)) {
			return nullptr;
		}
		for (const auto &[document, range] : hit_documents) {
			if (document == element) {
				return HitOrdered(range.first, range.second, point, ignore, filter);
			}
		}
		// Within a subtree: its entries, found from its document's.
		for (const auto &[document, range] : hit_documents) {
			for (uint32_t i = range.first; i < range.second; i++) {
				if (hit_order[i].element == element) {
					return HitOrdered(i, hit_order[i].end, point, ignore, filter);
				}
			}
		}
		return nullptr;
	}
	// Documents opened later lie above the earlier ones.
	for (size_t i = hit_documents.size(); i-- > 0;) {
		Element *document = hit_documents[i].first;
		if (!document->IsVisible()) {
			continue;
		}
		if (Element *found = HitOrdered(hit_documents[i].second.first, hit_documents[i].second.second, point, ignore,
		                                filter)) {
			return found;
		}
	}
	return nullptr;
}

} // namespace velmor::rml
