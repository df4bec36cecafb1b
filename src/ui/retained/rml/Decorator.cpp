#include "ui/retained/rml/Decorator.h"

#include "ui/retained/rml/render/RenderManager.h"

namespace velmor::rml {

Decorator::~Decorator() = default;

Texture DecoratorInstancerInterface::GetTexture(const String &filename) const {
	return render_manager.LoadTexture(filename, document_path);
}

DecoratorInstancer::~DecoratorInstancer() = default;

PropertyDefinition &DecoratorInstancer::RegisterProperty(const String &property_name, const String &default_value) {
	return properties.RegisterProperty(property_name, default_value, false, false);
}

ShorthandId DecoratorInstancer::RegisterShorthand(const String &shorthand_name, const String &property_names,
                                                  ShorthandType type) {
	return properties.RegisterShorthand(shorthand_name, property_names, type);
}

} // namespace velmor::rml
