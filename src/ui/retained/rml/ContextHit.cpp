// Hit testing: the topmost element under a point, in the order elements are painted.

#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"

#include <algorithm>
#include <cmath>

namespace velmor::rml {

namespace {

// Positioned and transformed elements paint in layers of their own, by z-index, above the flow.
bool Layered(const Element &e) {
	return e.GetComputedValues().position != Style::Position::Static ||
	       e.GetTransformState()->GetLocalTransform() != nullptr;
}

// Text counts as its parent, which holds it.
bool Candidate(Element &e) {
	return e.GetComputedValues().display != Style::Display::None && dynamic_cast<ElementText *>(&e) == nullptr;
}

void Collect(Element &e, Vector<Element *> &flow, Vector<std::pair<float, Element *>> &layered) {
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		Element &child = *e.GetChild(i);
		if (!Candidate(child)) {
			continue;
		}
		if (Layered(child)) {
			layered.emplace_back(child.GetZIndex(), &child);
		} else {
			flow.push_back(&child);
			Collect(child, flow, layered);
		}
	}
}

// e and its subtree, back to front: e, layers below zero, the flow, then the other layers.
void PaintOrder(Element &e, Vector<Element *> &out) {
	out.push_back(&e);
	Vector<Element *> flow;
	Vector<std::pair<float, Element *>> layered;
	Collect(e, flow, layered);
	std::stable_sort(layered.begin(), layered.end(),
	                 [](const auto &a, const auto &b) { return a.first < b.first; });
	for (const auto &[z, layer] : layered) {
		if (z < 0.0f) {
			PaintOrder(*layer, out);
		}
	}
	out.insert(out.end(), flow.begin(), flow.end());
	for (const auto &[z, layer] : layered) {
		if (!(z < 0.0f)) {
			PaintOrder(*layer, out);
		}
	}
}

bool Inside(const Element *e, const Element *ancestor) {
	for (; e != nullptr; e = e->GetParentNode()) {
		if (e == ancestor) {
			return true;
		}
	}
	return false;
}

// The point lies in the padding box of every ancestor that clips its overflow.
bool Unclipped(const Element &e, Vector2f point) {
	for (const Element *a = e.GetParentNode(); a != nullptr; a = a->GetParentNode()) {
		const Style::ComputedValues &c = a->GetComputedValues();
		if (c.overflow_x == Style::Overflow::Visible && c.overflow_y == Style::Overflow::Visible) {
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

Element *Hit(Element &top, Vector2f point, const Element *ignore, const Function<bool(Element *)> &filter) {
	Vector<Element *> order;
	PaintOrder(top, order);
	for (auto it = order.rbegin(); it != order.rend(); ++it) {
		Element &e = **it;
		if (ignore != nullptr && Inside(&e, ignore)) {
			continue;
		}
		if (!e.IsVisible(true) || e.GetComputedValues().pointer_events != Style::PointerEvents::Auto) {
			continue;
		}
		if (!e.IsPointWithinElement(point) || !Unclipped(e, point)) {
			continue;
		}
		if (filter && !filter(&e)) {
			continue;
		}
		return &e;
	}
	return nullptr;
}

} // namespace

Element *Context::GetElementAtPoint(Vector2f point, const Element *ignore, Element *element,
                                    Function<bool(Element *)> filter) {
	if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
		return nullptr;
	}
	if (element != nullptr) {
		return Hit(*element, point, ignore, filter);
	}
	// Documents opened later lie above the earlier ones.
	for (int i = root->GetNumChildren(true) - 1; i >= 0; i--) {
		ElementDocument *document = GetDocument(i);
		if (document == nullptr || !document->IsVisible()) {
			continue;
		}
		if (Element *found = Hit(*document, point, ignore, filter)) {
			return found;
		}
	}
	return nullptr;
}

} // namespace velmor::rml
