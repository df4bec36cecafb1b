#pragma once

#include "ui/retained/rml/PropertySpecification.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class Element;
class PropertyDictionary;
class RenderManager;
class Texture;

// What an instancer may ask for while it makes a decorator: the element's render manager and its
// textures, named relative to the document that declared the decorator.
class DecoratorInstancerInterface {
public:
	DecoratorInstancerInterface(RenderManager &render_manager, const String &document_path)
	    : render_manager(render_manager), document_path(document_path) {}
	RenderManager &GetRenderManager() const { return render_manager; }
	Texture GetTexture(const String &filename) const;

private:
	RenderManager &render_manager;
	const String &document_path;
};

// Something drawn over an element's box: it makes per-element data, draws with it and releases it.
class Decorator {
public:
	Decorator() = default;
	Decorator(const Decorator &) = delete;
	Decorator &operator=(const Decorator &) = delete;
	virtual ~Decorator();

	virtual DecoratorDataHandle GenerateElementData(Element *element, BoxArea paint_area) const = 0;
	virtual void ReleaseElementData(DecoratorDataHandle element_data) const = 0;
	virtual void RenderElement(Element *element, DecoratorDataHandle element_data) const = 0;
};

// Makes decorators from the properties its specification describes.
class DecoratorInstancer {
public:
	DecoratorInstancer() = default;
	DecoratorInstancer(const DecoratorInstancer &) = delete;
	DecoratorInstancer &operator=(const DecoratorInstancer &) = delete;
	virtual ~DecoratorInstancer();

	// Null when the properties make no decorator.
	virtual SharedPtr<Decorator> InstanceDecorator(const String &name, const PropertyDictionary &properties,
	                                               const DecoratorInstancerInterface &instancer_interface) = 0;

	const PropertySpecification &GetPropertySpecification() const { return properties; }

protected:
	PropertyDefinition &RegisterProperty(const String &property_name, const String &default_value);
	ShorthandId RegisterShorthand(const String &shorthand_name, const String &property_names, ShorthandType type);

private:
	PropertySpecification properties;
};

} // namespace velmor::rml
