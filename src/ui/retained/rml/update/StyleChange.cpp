/*
 * Compares an element's computed values before and after a style pass and answers which later work
 * the difference calls for. CompareComputedValues fills four independent flags from field-by-field
 * checks, so one change may raise several of them or none. The checks share no state and only read
 * the two sets of values. A field that starts to affect inheritance, box placement or painting
 * order has to be added to the matching check, or its changes go unreported.
 */
#include "ui/retained/rml/update/StyleChange.h"

#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/style/Transform.h"

namespace velmor::rml::Style {

namespace {

// The factor counts as well as the value: two line heights with an equal value still differ when
// only one of them is a factor.
bool SameLineHeight(const LineHeight &a, const LineHeight &b) {
	return a.value == b.value && a.is_factor == b.is_factor && a.factor == b.factor;
}

bool SameInherited(const ComputedValues &a, const ComputedValues &b) {
	return a.color == b.color && a.font_family == b.font_family && a.font_style == b.font_style &&
	       a.font_weight == b.font_weight && a.font_size == b.font_size && SameLineHeight(a.line_height, b.line_height) &&
	       a.letter_spacing == b.letter_spacing && a.text_align == b.text_align && a.text_transform == b.text_transform &&
	       a.white_space == b.white_space && a.word_break == b.word_break && a.pointer_events == b.pointer_events;
}

// A null transform and an empty list both count as not transformed.
bool Transformed(const ComputedValues &c) {
	return c.transform && c.transform->GetNumPrimitives() > 0;
}

// Colours, opacity, image colour, filters, masks, decorators, pointer events and z-index are drawn
// or hit-tested from the values each frame and move no box, so they are left out.
bool SameLayout(const ComputedValues &a, const ComputedValues &b) {
	return a.display == b.display && a.position == b.position && a.top == b.top && a.right == b.right &&
	       a.bottom == b.bottom && a.left == b.left && a.width == b.width && a.height == b.height &&
	       a.min_width == b.min_width && a.min_height == b.min_height && a.min_width_declared == b.min_width_declared &&
	       a.min_height_declared == b.min_height_declared && a.max_width == b.max_width && a.max_height == b.max_height &&
	       a.box_sizing == b.box_sizing && a.overflow_x == b.overflow_x && a.overflow_y == b.overflow_y &&
	       a.margin_top == b.margin_top && a.margin_right == b.margin_right && a.margin_bottom == b.margin_bottom &&
	       a.margin_left == b.margin_left && a.padding_top == b.padding_top && a.padding_right == b.padding_right &&
	       a.padding_bottom == b.padding_bottom && a.padding_left == b.padding_left &&
	       a.border_top_width == b.border_top_width && a.border_right_width == b.border_right_width &&
	       a.border_bottom_width == b.border_bottom_width && a.border_left_width == b.border_left_width &&
	       a.font_family == b.font_family && a.font_style == b.font_style && a.font_weight == b.font_weight &&
	       a.font_size == b.font_size && SameLineHeight(a.line_height, b.line_height) &&
	       a.letter_spacing == b.letter_spacing && a.text_align == b.text_align && a.text_transform == b.text_transform &&
	       a.text_overflow == b.text_overflow && a.white_space == b.white_space && a.word_break == b.word_break &&
	       a.row_gap == b.row_gap && a.column_gap == b.column_gap && a.flex_direction == b.flex_direction &&
	       a.flex_wrap == b.flex_wrap && a.flex_grow == b.flex_grow && a.flex_shrink == b.flex_shrink &&
	       a.flex_basis == b.flex_basis && a.justify_content == b.justify_content && a.align_items == b.align_items;
}

// Null and an empty list are the same here, so going from one to the other leaves the painting
// order alone.
bool NoEffects(const FiltersPtr &filters) {
	return filters == nullptr || filters->list.empty();
}

bool NoMask(const DecoratorsPtr &masks) {
	return masks == nullptr || masks->list.empty();
}

// What sorts an element among its siblings when they are painted.
bool SamePaintOrder(const ComputedValues &a, const ComputedValues &b) {
	// Opacity matters only by which side of 1 it lies on: a fade from 0.8 to 0.5 keeps the order,
	// while 1 to 0.9 changes it. Filters and masks likewise count by presence, not content. An
	// automatic z-index differs from an explicit one even when the stored values match.
	return a.display == b.display && a.position == b.position && a.z_index.automatic == b.z_index.automatic &&
	       a.z_index.value == b.z_index.value && (a.opacity < 1.0f) == (b.opacity < 1.0f) &&
	       NoEffects(a.filter) == NoEffects(b.filter) && NoEffects(a.backdrop_filter) == NoEffects(b.backdrop_filter) &&
	       NoMask(a.mask_image) == NoMask(b.mask_image);
}

} // namespace

StyleChange CompareComputedValues(const ComputedValues &before, const ComputedValues &after, bool has_children) {
	StyleChange change;
	// The font and text fields are in the layout check too, so a new font size raises both flags,
	// while a new colour raises this one alone.
	change.inherited = !SameInherited(before, after);
	// Only gaining or losing a transform matters here: turning a rotation from 10 to 20 degrees
	// asks for no layout, with or without children.
	change.layout = !SameLayout(before, after) || (has_children && Transformed(before) != Transformed(after));
	change.transform = before.transform != after.transform;
	change.paint_order = !SamePaintOrder(before, after);
	return change;
}

} // namespace velmor::rml::Style
