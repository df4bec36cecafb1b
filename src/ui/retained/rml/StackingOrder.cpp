/*
 * Sorts an element's displayed children into paint order by layer, then z, then document order.
 * PaintOrderOfChildren takes each layer from PaintLayer, which relies on IsStackingContext for
 * boxes without a nonzero z. flex_parent has to describe the child's real parent, since it decides
 * whether a static child's z-index counts.
 */
#include "ui/retained/rml/StackingOrder.h"

#include <algorithm>

namespace velmor::rml {

namespace {

bool ZApplies(const Style::ComputedValues &c, bool flex_parent) {
	return c.position != Style::Position::Static || flex_parent;
}

} // namespace

bool IsStackingContext(const Element &e, bool flex_parent) {
	const Style::ComputedValues &c = e.GetComputedValues();
	return e.GetTransformState()->GetLocalTransform() != nullptr || c.opacity < 1.0f ||
	       (c.filter != nullptr && !c.filter->list.empty()) ||
	       (c.backdrop_filter != nullptr && !c.backdrop_filter->list.empty()) ||
	       (c.mask_image != nullptr && !c.mask_image->list.empty()) || (ZApplies(c, flex_parent) && !c.z_index.automatic);
}

int PaintLayer(const Element &child, bool flex_parent) {
	const Style::ComputedValues &c = child.GetComputedValues();
	// Tested first because a nonzero z outranks the rest: a positioned child at -1 gets 0, at 0.5
	// gets 4, and at 0 goes on to get 3.
	if (ZApplies(c, flex_parent) && !c.z_index.automatic && c.z_index.value != 0.0f) {
		return c.z_index.value < 0.0f ? 0 : 4;
	}
	if (c.position != Style::Position::Static || IsStackingContext(child, flex_parent)) {
		return 3;
	}
	return c.display == Style::Display::Inline || c.display == Style::Display::InlineBlock ? 2 : 1;
}

void PaintOrderOfChildren(const Element &e, Vector<size_t> &out) {
	out.clear();
	const bool flex = e.GetComputedValues().display == Style::Display::Flex;
	struct Entry {
		int layer;
		float z;
		size_t index;
	};
	// Kept from call to call: the hit test asks for every element's children.
	static thread_local Vector<Entry> order;
	order.clear();
	const int count = e.GetNumChildren(true);
	order.reserve(size_t(count));
	bool sorted = true;
	for (int i = 0; i < count; i++) {
		const Element &child = *e.GetChild(i);
		if (child.IsText() || child.GetComputedValues().display == Style::Display::None) {
			continue;
		}
		const int layer = PaintLayer(child, flex);
		// Zero in the middle layers, so a z-index that has no effect cannot reorder static
		// children.
		const float z = layer == 0 || layer == 4 ? child.GetComputedValues().z_index.value : 0.0f;
		// Children already in order skip the sort. Layers 1, 3, 1 clear the flag at the third
		// child, and the stable sort then gives indices 0, 2, 1.
		if (!order.empty() && (order.back().layer > layer || (order.back().layer == layer && order.back().z > z))) {
			sorted = false;
		}
		order.push_back({layer, z, size_t(i)});
	}
	if (!sorted) {
		std::stable_sort(order.begin(), order.end(), [](const Entry &a, const Entry &b) {
			return a.layer != b.layer ? a.layer < b.layer : a.z < b.z;
		});
	}
	out.reserve(order.size());
	for (const Entry &entry : order) {
		out.push_back(entry.index);
	}
}

} // namespace velmor::rml
