/*
 * Registers the mask decorator's one property and hands out decorators that hold nothing of their
 * own, each drawing by passing the call on to maskArtwork of the element given.
 */
#include "ui/retained/controls/VectorMask.h"

#include <memory>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/PropertySpecification.h"

namespace velmor::ui {

VectorMaskInstancer::VectorMaskInstancer() {
	mode = RegisterProperty("mode", "alpha").AddParser("keyword", "alpha").GetId();
	// The shorthand lets the text in the parentheses after the decorator's name reach mode; with
	// no text the default applies.
	RegisterShorthand("decorator", "mode", Rml::ShorthandType::FallThrough);
}

VectorMaskInstancer::~VectorMaskInstancer() = default;

Rml::SharedPtr<Rml::Decorator> VectorMaskInstancer::InstanceDecorator(const Rml::String &,
                                                                     const Rml::PropertyDictionary &,
                                                                     const Rml::DecoratorInstancerInterface &) {
	return std::make_shared<VectorMask>();
}

VectorMask::~VectorMask() = default;

Rml::DecoratorDataHandle VectorMask::GenerateElementData(Rml::Element *, Rml::BoxArea) const {
	return 1;
}

void VectorMask::ReleaseElementData(Rml::DecoratorDataHandle) const {}

void VectorMask::RenderElement(Rml::Element *element, Rml::DecoratorDataHandle) const {
	if (element == nullptr) {
		return;
	}
	const Rml::String &tag = element->GetTagName();
	auto *vector = dynamic_cast<VectorElement *>(element);
	// Both tests are needed: an element may carry one of these tags without being a VectorElement,
	// and maskArtwork can only be reached through the cast pointer.
	if ((tag == "tz-node" || tag == "tz-vector") && vector != nullptr) {
		vector->maskArtwork.Render(*vector, false);
	}
}

} // namespace velmor::ui
