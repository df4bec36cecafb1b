/*
 * Registers mode with the keywords alpha and luminance, alpha being the default, and answers each
 * request for a decorator with null, whatever properties were parsed.
 */
#include "ui/retained/controls/VectorMaskInstancer.h"

namespace velmor::ui {

VectorMaskInstancer::VectorMaskInstancer() {
	mode = RegisterProperty("mode", "alpha").AddParser("keyword", "alpha, luminance").GetId();
}

Rml::SharedPtr<Rml::Decorator> VectorMaskInstancer::InstanceDecorator(const Rml::String &,
                                                                     const Rml::PropertyDictionary &,
                                                                     const Rml::DecoratorInstancerInterface &) {
	return nullptr;
}

} // namespace velmor::ui
