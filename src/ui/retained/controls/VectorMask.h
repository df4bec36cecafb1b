#pragma once

// The "tz-mask" decorator: the core renders an element's mask image through it and masks the
// element's subtree by the alpha of that rendering. It draws the element's mask artwork.

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Decorator.h"

namespace velmor::ui {

class VectorMaskInstancer : public Rml::DecoratorInstancer {
public:
	VectorMaskInstancer();
	~VectorMaskInstancer() override;
	// A new mask whatever the name and properties: "alpha" is the only mode.
	Rml::SharedPtr<Rml::Decorator> InstanceDecorator(const Rml::String &name, const Rml::PropertyDictionary &properties,
	                                                 const Rml::DecoratorInstancerInterface &instancer) override;

	Rml::PropertyId mode;
};

// Keeps no state: what it draws lives in the element.
class VectorMask : public Rml::Decorator {
public:
	~VectorMask() override;
	// 1: the core takes 0 as a failure, and there is nothing kept per element.
	Rml::DecoratorDataHandle GenerateElementData(Rml::Element *element, Rml::BoxArea area) const override;
	void ReleaseElementData(Rml::DecoratorDataHandle handle) const override;
	// The mask artwork of a "tz-node" or "tz-vector", drawn without the element's opacity, which
	// fades what is masked and not the mask; any other element draws no mask.
	void RenderElement(Rml::Element *element, Rml::DecoratorDataHandle handle) const override;
};

} // namespace velmor::ui
