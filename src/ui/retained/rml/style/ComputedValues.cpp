/*
 * Turns an element's declared properties into concrete style values, with lengths as pixels and
 * percentages kept for layout. ComputeValues starts from a cached set of initial values, copies
 * the inherited fields from the parent, and then lays the declared values over them. Two resolvers
 * carry the meaning of "em": the parent's font size while the element's own is worked out, then
 * the element's own for the rest. A parent must therefore be computed before its children. The
 * line height comes last, because a factor needs the final font size.
 */
#include "ui/retained/rml/style/ComputedValues.h"

#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"

#include <algorithm>
#include <cmath>

namespace velmor::rml {

namespace {

using namespace Style;

// Bundles what a conversion depends on, so that one Apply serves both the defaults and an element.
// It holds the resolution by reference and must not outlive it.
struct Resolver {
	const StyleResolution &resolution;
	// What "em" means for the property at hand.
	float em;

	// False for a number that is not finite as declared or after conversion to pixels.
	bool Finite(const Property &p) const {
		// Keywords, strings, colours and the like hold no float to test, so they pass.
		if (!Any(p.unit, Unit::NUMERIC)) {
			return true;
		}
		// A percentage needs only its own number to be finite, since no pixels are made from it
		// here.
		return std::isfinite(p.Get<float>()) && (p.unit == Unit::PERCENT || std::isfinite(Convert(p)));
	}
	// ComputeValues has already turned away what is not finite, so the fallback to 0 matters for
	// the defaults, which InitialValues applies without that test.
	float Length(const Property &p) const {
		const float out = Convert(p);
		// A finite length times a large ratio can still overflow.
		return std::isfinite(out) ? out : 0.0f;
	}
	float Convert(const Property &p) const {
		const float v = p.Get<float>();
		float out = v;
		// With em at 20, 2em gives 40; with a viewport 1280 wide, 50vw gives 50 * 1280 * 0.01 =
		// 640. Pixels and plain numbers pass through unchanged.
		switch (p.unit) {
		case Unit::DP: out = v * resolution.dp_ratio; break;
		case Unit::EM: out = v * em; break;
		case Unit::REM: out = v * resolution.root_font_size; break;
		case Unit::VW: out = v * resolution.viewport.x * 0.01f; break;
		case Unit::VH: out = v * resolution.viewport.y * 0.01f; break;
		default: break;
		}
		return out;
	}
	LengthPercentage LP(const Property &p) const {
		if (p.unit == Unit::PERCENT) {
			return {LengthPercentage::Percentage, p.Get<float>()};
		}
		return {LengthPercentage::Length, Length(p)};
	}
	LengthPercentageAuto LPA(const Property &p) const {
		// A keyword is taken as auto without looking at its index, so this suits only properties
		// whose one keyword means that.
		if (p.unit == Unit::KEYWORD) {
			return {LengthPercentageAuto::Auto, 0.0f};
		}
		const LengthPercentage lp = LP(p);
		// The types are matched by name because the enums number them differently: Percentage is 1
		// in LengthPercentage but 2 here.
		return {lp.type == LengthPercentage::Percentage ? LengthPercentageAuto::Percentage : LengthPercentageAuto::Length,
		        lp.value};
	}
	LengthPercentageNone LPN(const Property &p) const {
		if (p.unit == Unit::KEYWORD) {
			return {LengthPercentageNone::None, 0.0f};
		}
		const LengthPercentage lp = LP(p);
		return {lp.type == LengthPercentage::Percentage ? LengthPercentageNone::Percentage : LengthPercentageNone::Length,
		        lp.value};
	}
};

// A keyword value is its index in the definition's list, cast straight to the enum: index 2
// becomes Display::Inline. Reordering either the enum or the list changes the meaning of existing
// styles.
template <typename E>
E Keyword(const Property &p) {
	return E(p.Get<int>());
}

// Writes one property into its field. The caller tests for finite numbers first and handles the
// font size itself; an id without a case changes nothing.
void Apply(ComputedValues &v, PropertyId id, const Property &p, const Resolver &r) {
	switch (id) {
	case PropertyId::MarginTop: v.margin_top = r.LPA(p); break;
	case PropertyId::MarginRight: v.margin_right = r.LPA(p); break;
	case PropertyId::MarginBottom: v.margin_bottom = r.LPA(p); break;
	case PropertyId::MarginLeft: v.margin_left = r.LPA(p); break;
	case PropertyId::PaddingTop: v.padding_top = r.LP(p); break;
	case PropertyId::PaddingRight: v.padding_right = r.LP(p); break;
	case PropertyId::PaddingBottom: v.padding_bottom = r.LP(p); break;
	case PropertyId::PaddingLeft: v.padding_left = r.LP(p); break;
	case PropertyId::BorderTopWidth: v.border_top_width = r.Length(p); break;
	case PropertyId::BorderRightWidth: v.border_right_width = r.Length(p); break;
	case PropertyId::BorderBottomWidth: v.border_bottom_width = r.Length(p); break;
	case PropertyId::BorderLeftWidth: v.border_left_width = r.Length(p); break;
	case PropertyId::BorderTopColor: v.border_top_color = p.Get<Colourb>(); break;
	case PropertyId::BorderRightColor: v.border_right_color = p.Get<Colourb>(); break;
	case PropertyId::BorderBottomColor: v.border_bottom_color = p.Get<Colourb>(); break;
	case PropertyId::BorderLeftColor: v.border_left_color = p.Get<Colourb>(); break;
	case PropertyId::Display: v.display = Keyword<Display>(p); break;
	case PropertyId::Position: v.position = Keyword<Position>(p); break;
	case PropertyId::Top: v.top = r.LPA(p); break;
	case PropertyId::Right: v.right = r.LPA(p); break;
	case PropertyId::Bottom: v.bottom = r.LPA(p); break;
	case PropertyId::Left: v.left = r.LPA(p); break;
	case PropertyId::ZIndex:
		v.z_index = p.unit == Unit::KEYWORD ? ZIndex{true, 0.0f} : ZIndex{false, p.Get<float>()};
		break;
	case PropertyId::Width: v.width = r.LPA(p); break;
	case PropertyId::MinWidth: v.min_width = r.LP(p); break;
	case PropertyId::MaxWidth: v.max_width = r.LPN(p); break;
	case PropertyId::Height: v.height = r.LPA(p); break;
	case PropertyId::MinHeight: v.min_height = r.LP(p); break;
	case PropertyId::MaxHeight: v.max_height = r.LPN(p); break;
	case PropertyId::BoxSizing: v.box_sizing = Keyword<BoxSizing>(p); break;
	case PropertyId::OverflowX: v.overflow_x = Keyword<Overflow>(p); break;
	case PropertyId::OverflowY: v.overflow_y = Keyword<Overflow>(p); break;
	case PropertyId::Color: v.color = p.Get<Colourb>(); break;
	case PropertyId::BackgroundColor: v.background_color = p.Get<Colourb>(); break;
	case PropertyId::ImageColor: v.image_color = p.Get<Colourb>(); break;
	case PropertyId::Opacity: {
		// 50% becomes 0.5, and 150% becomes 1.5, which the clamp brings down to 1.
		const float o = p.Get<float>() * (p.unit == Unit::PERCENT ? 0.01f : 1.0f);
		v.opacity = std::clamp(o, 0.0f, 1.0f);
		break;
	}
	case PropertyId::FontFamily: v.font_family = p.Get<String>(); break;
	case PropertyId::FontStyle: v.font_style = Keyword<FontStyle>(p); break;
	case PropertyId::FontWeight:
		if (p.unit == Unit::KEYWORD) {
			// The plain keyword cast would not do here, because the enum holds the weight's
			// number, as the cast below shows, and not a list index.
			v.font_weight = p.Get<int>() == 1 ? FontWeight::Bold : FontWeight::Normal;
		} else {
			// Clamping comes before the narrowing, so the number fits in 16 bits; the fraction is
			// then cut off, 450.7 giving 450.
			v.font_weight = FontWeight(uint16_t(std::clamp(p.Get<float>(), 1.0f, 1000.0f)));
		}
		break;
	case PropertyId::FontSize: break; // resolved first, against the parent
	case PropertyId::LineHeight:
		if (p.unit == Unit::KEYWORD) {
			// The 0 is filled in later, once the font size is known.
			v.line_height = {0.0f, true, 1.2f};
		} else {
			// Clearing is_factor keeps the final multiplication away from this value, so children
			// inherit the same pixels whatever their own font size.
			v.line_height = {r.Length(p), false, 0.0f};
		}
		break;
	case PropertyId::LetterSpacing: v.letter_spacing = p.unit == Unit::KEYWORD ? 0.0f : r.Length(p); break;
	case PropertyId::TextAlign: v.text_align = Keyword<TextAlign>(p); break;
	case PropertyId::TextTransform: v.text_transform = Keyword<TextTransform>(p); break;
	case PropertyId::TextOverflow: v.text_overflow = Keyword<TextOverflow>(p); break;
	case PropertyId::WhiteSpace: v.white_space = Keyword<WhiteSpace>(p); break;
	case PropertyId::WordBreak: v.word_break = Keyword<WordBreak>(p); break;
	case PropertyId::PointerEvents: v.pointer_events = Keyword<PointerEvents>(p); break;
	case PropertyId::RowGap: v.row_gap = r.LP(p); break;
	case PropertyId::ColumnGap: v.column_gap = r.LP(p); break;
	case PropertyId::FlexDirection: v.flex_direction = Keyword<FlexDirection>(p); break;
	case PropertyId::FlexWrap: v.flex_wrap = Keyword<FlexWrap>(p); break;
	case PropertyId::FlexGrow: v.flex_grow = p.Get<float>(); break;
	case PropertyId::FlexShrink: v.flex_shrink = p.Get<float>(); break;
	case PropertyId::FlexBasis: v.flex_basis = r.LPA(p); break;
	case PropertyId::JustifyContent: v.justify_content = Keyword<JustifyContent>(p); break;
	case PropertyId::AlignItems: v.align_items = Keyword<AlignItems>(p); break;
	case PropertyId::Transform: v.transform = p.Get<TransformPtr>(); break;
	case PropertyId::Filter: v.filter = p.Get<FiltersPtr>(); break;
	case PropertyId::BackdropFilter: v.backdrop_filter = p.Get<FiltersPtr>(); break;
	case PropertyId::MaskImage: v.mask_image = p.Get<DecoratorsPtr>(); break;
	case PropertyId::Decorator: v.decorator = p.Get<DecoratorsPtr>(); break;
	default: break;
	}
}

// The initial values, from the style properties' own defaults.
const ComputedValues &InitialValues() {
	// Built once, on the first call, so the property defaults must be registered before then;
	// later changes to them are not seen.
	static const ComputedValues initial = [] {
		ComputedValues values;
		const PropertySpecification &specification = StyleSheetSpecification::GetPropertySpecification();
		const StyleResolution resolution;
		const Resolver resolver{resolution, 16.0f};
		for (uint16_t id = 1; id < uint16_t(PropertyId::NumDefinedIds); id++) {
			if (const Property *p = specification.GetDefaultValue(PropertyId(id))) {
				Apply(values, PropertyId(id), *p, resolver);
				// Apply skips the font size, so its default is stored here.
				if (PropertyId(id) == PropertyId::FontSize) {
					values.font_size = resolver.Length(*p);
				}
			}
		}
		// Done after the loop, so the result does not depend on whether the font size or the line
		// height has the lower id.
		values.line_height.value = values.line_height.factor * values.font_size;
		return values;
	}();
	return initial;
}

} // namespace

// values is overwritten before parent is read, so the two must be different objects.
void ComputeValues(ComputedValues &values, const PropertyDictionary &inline_properties,
                   const PropertyDictionary &from_rules, const ComputedValues *parent,
                   const StyleResolution &resolution) {
	const ComputedValues &initial = InitialValues();
	// Clears what an earlier computation left, including the two flags for declared minimum sizes.
	values = initial;
	// Only these fields inherit; the others, such as opacity and background colour, stay initial.
	if (parent != nullptr) {
		values.color = parent->color;
		values.font_family = parent->font_family;
		values.font_size = parent->font_size;
		values.font_style = parent->font_style;
		values.font_weight = parent->font_weight;
		values.line_height = parent->line_height;
		values.letter_spacing = parent->letter_spacing;
		values.text_align = parent->text_align;
		values.white_space = parent->white_space;
		values.word_break = parent->word_break;
		values.text_transform = parent->text_transform;
		values.pointer_events = parent->pointer_events;
	}
	auto declared = [&](PropertyId id) {
		// An inline value wins over one from the rules for the same id, whatever their
		// specificities.
		const Property *p = inline_properties.GetProperty(id);
		return p != nullptr ? p : from_rules.GetProperty(id);
	};
	// The font size first: "em" in it means the parent's size, everywhere else the element's own.
	// A value that is not finite (a template's value replaced, or a length that overflows when
	// converted) is the property's initial value, with a warning.
	auto refused = [&](PropertyId id, const Property &p, const Resolver &r) {
		if (r.Finite(p)) {
			return false;
		}
		Log::Message(Log::LT_WARNING, "Property '%s' is not a finite length; its initial value is used",
		             StyleSheetSpecification::GetPropertyName(id).c_str());
		return true;
	};
	if (const Property *size = declared(PropertyId::FontSize)) {
		// Under a parent of 20px, 1.5em gives 30px. At the top of a tree the initial font size
		// stands in for the parent's.
		const Resolver parentEm{resolution, parent != nullptr ? parent->font_size : initial.font_size};
		if (refused(PropertyId::FontSize, *size, parentEm)) {
			// The inherited size is replaced too, since a refused value counts as the initial one
			// and not as undeclared.
			values.font_size = initial.font_size;
		} else {
			// A negative size becomes 0.
			values.font_size = std::max(0.0f, parentEm.Length(*size));
		}
	}
	const Resolver resolver{resolution, values.font_size};
	for (uint16_t id = 1; id < uint16_t(PropertyId::NumDefinedIds); id++) {
		if (const Property *p = declared(PropertyId(id))) {
			// The font size was already tested against the parent's em; testing it again with the
			// element's own could give another answer or a second warning.
			if (PropertyId(id) != PropertyId::FontSize && refused(PropertyId(id), *p, resolver)) {
				// Values start from the initial ones; the inherited lengths are put back to theirs.
				if (PropertyId(id) == PropertyId::LineHeight) {
					values.line_height = initial.line_height;
				} else if (PropertyId(id) == PropertyId::LetterSpacing) {
					values.letter_spacing = initial.letter_spacing;
				}
				// Leaving here also skips the flags below, so a refused min-width counts as not
				// declared.
				continue;
			}
			Apply(values, PropertyId(id), *p, resolver);
			values.min_width_declared |= PropertyId(id) == PropertyId::MinWidth;
			values.min_height_declared |= PropertyId(id) == PropertyId::MinHeight;
		}
	}
	// This also covers an inherited factor: a parent at 10px has 12, and its child at 20px gets 24
	// in place of the copied 12.
	if (values.line_height.is_factor) {
		values.line_height.value = values.line_height.factor * values.font_size;
	}
}

} // namespace velmor::rml
