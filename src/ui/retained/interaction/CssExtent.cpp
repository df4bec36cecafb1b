#include "ui/retained/interaction/CssExtent.h"

#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/layout/Box.h"
#include "ui/retained/rml/style/ComputedValues.h"

namespace velmor::ui {

namespace {

// A padding in pixels: a percentage only layout can resolve, so it is read from the laid-out box.
float Padding(const Rml::Style::LengthPercentage &padding, const Rml::Element &element, Rml::BoxEdge edge) {
	return padding.type == Rml::Style::LengthPercentage::Length ? padding.value
	                                                            : element.GetBox().GetEdge(Rml::BoxArea::Padding, edge);
}

} // namespace

float CssExtent(const Rml::Element *element, float extent, bool vertical) {
	float size = extent;
	if (element != nullptr) {
		const Rml::Style::ComputedValues &c = element->GetComputedValues();
		if (c.box_sizing != Rml::Style::BoxSizing::BorderBox) {
			if (vertical) {
				size -= Padding(c.padding_top, *element, Rml::BoxEdge::Top) +
				        Padding(c.padding_bottom, *element, Rml::BoxEdge::Bottom) + c.border_top_width +
				        c.border_bottom_width;
			} else {
				size -= Padding(c.padding_left, *element, Rml::BoxEdge::Left) +
				        Padding(c.padding_right, *element, Rml::BoxEdge::Right) + c.border_left_width +
				        c.border_right_width;
			}
		}
	}
	// Also turns a NaN into 0.
	return size > 0.0f ? size : 0.0f;
}

} // namespace velmor::ui
