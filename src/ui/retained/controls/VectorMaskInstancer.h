#pragma once

// The decorator instancer of "tz-mask". Its "mode" property is registered as the style sheets name
// it; until the retained controls are built it makes no decorator.

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Decorator.h"

namespace velmor::ui {

class VectorMaskInstancer : public Rml::DecoratorInstancer {
public:
	VectorMaskInstancer();
	Rml::SharedPtr<Rml::Decorator> InstanceDecorator(const Rml::String &name, const Rml::PropertyDictionary &properties,
	                                                 const Rml::DecoratorInstancerInterface &instancer) override;

	Rml::PropertyId mode;
};

} // namespace velmor::ui
