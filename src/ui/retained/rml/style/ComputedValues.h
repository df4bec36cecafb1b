#pragma once

#include "ui/retained/rml/PropertySpecification.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class PropertyDictionary;

namespace Style {

// The keyword values, in the order the style properties list their keywords.
enum class Display : uint8_t { None, Block, Inline, InlineBlock, Flex };
enum class Position : uint8_t { Static, Relative, Absolute };
enum class Overflow : uint8_t { Visible, Hidden, Auto, Scroll };
enum class BoxSizing : uint8_t { ContentBox, BorderBox };
enum class PointerEvents : uint8_t { Auto, None };
enum class TextAlign : uint8_t { Left, Center, Right };
enum class TextTransform : uint8_t { None, Capitalize, Uppercase, Lowercase };
enum class TextOverflow : uint8_t { Clip, Ellipsis };
enum class WhiteSpace : uint8_t { Normal, Pre, Nowrap, Prewrap, Preline };
enum class WordBreak : uint8_t { Normal, BreakAll, BreakWord };
enum class FlexDirection : uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class FlexWrap : uint8_t { Nowrap, Wrap, WrapReverse };
enum class JustifyContent : uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : uint8_t { Stretch, FlexStart, FlexEnd, Center, Baseline };

// Lengths are resolved to pixels; percentages stay for layout to resolve against its boxes.
struct LengthPercentage {
	enum Type : uint8_t { Length, Percentage };
	Type type = Length;
	float value = 0.0f;
	bool operator==(const LengthPercentage &o) const { return type == o.type && value == o.value; }
};
struct LengthPercentageAuto {
	enum Type : uint8_t { Auto, Length, Percentage };
	Type type = Auto;
	float value = 0.0f;
	bool operator==(const LengthPercentageAuto &o) const { return type == o.type && value == o.value; }
};
struct LengthPercentageNone {
	enum Type : uint8_t { None, Length, Percentage };
	Type type = None;
	float value = 0.0f;
	bool operator==(const LengthPercentageNone &o) const { return type == o.type && value == o.value; }
};
struct ZIndex {
	bool automatic = true;
	float value = 0.0f;
};
// "normal" is a factor of the font size, which an inheriting element applies to its own size.
struct LineHeight {
	float value = 0.0f;
	bool is_factor = true;
	float factor = 1.2f;
};

// An element's style after the cascade. Colours are straight; opacity is kept apart from them.
struct ComputedValues {
	Display display = Display::Inline;
	Position position = Position::Static;
	LengthPercentageAuto top, right, bottom, left;
	ZIndex z_index;
	LengthPercentageAuto width, height;
	LengthPercentage min_width, min_height;
	// False while min-width or min-height is not declared: a flex item then takes its automatic
	// minimum, as CSS's "auto" does.
	bool min_width_declared = false, min_height_declared = false;
	LengthPercentageNone max_width, max_height;
	BoxSizing box_sizing = BoxSizing::ContentBox;
	Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;

	LengthPercentageAuto margin_top, margin_right, margin_bottom, margin_left;
	LengthPercentage padding_top, padding_right, padding_bottom, padding_left;
	float border_top_width = 0.0f, border_right_width = 0.0f, border_bottom_width = 0.0f, border_left_width = 0.0f;
	Colourb border_top_color, border_right_color, border_bottom_color, border_left_color;

	Colourb color, background_color, image_color;
	float opacity = 1.0f;

	String font_family;
	FontStyle font_style = FontStyle::Normal;
	FontWeight font_weight = FontWeight::Normal;
	float font_size = 16.0f;
	LineHeight line_height;
	float letter_spacing = 0.0f;
	TextAlign text_align = TextAlign::Left;
	TextTransform text_transform = TextTransform::None;
	TextOverflow text_overflow = TextOverflow::Clip;
	WhiteSpace white_space = WhiteSpace::Normal;
	WordBreak word_break = WordBreak::Normal;
	PointerEvents pointer_events = PointerEvents::Auto;

	LengthPercentage row_gap, column_gap;
	FlexDirection flex_direction = FlexDirection::Row;
	FlexWrap flex_wrap = FlexWrap::Nowrap;
	float flex_grow = 0.0f, flex_shrink = 1.0f;
	LengthPercentageAuto flex_basis;
	JustifyContent justify_content = JustifyContent::FlexStart;
	AlignItems align_items = AlignItems::Stretch;

	TransformPtr transform;
	FiltersPtr filter, backdrop_filter;
	DecoratorsPtr decorator, mask_image;
};

} // namespace Style

// What lengths are resolved against.
struct StyleResolution {
	float dp_ratio = 1.0f;
	Vector2f viewport;
	// The font size of the document's root element, for "rem".
	float root_font_size = 16.0f;
};

// The computed values of an element whose declared properties are inline (first) and from_rules,
// under parent (null for a tree's top, which starts from the initial values).
void ComputeValues(Style::ComputedValues &values, const PropertyDictionary &inline_properties,
                   const PropertyDictionary &from_rules, const Style::ComputedValues *parent,
                   const StyleResolution &resolution);

} // namespace velmor::rml
