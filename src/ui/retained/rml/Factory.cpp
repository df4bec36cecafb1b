/*
 * Maps names to element, decorator and filter instancers in one process-wide registry, and makes
 * elements through it. Registering a null pointer erases the name, and a lookup of an unknown name
 * gives null. InstanceElement settles on an instancer by a chain of fallbacks and notes it on the
 * new element, which is how the element can later go back to its maker. The maps hold plain
 * pointers, so Shutdown empties them and deletes nothing.
 */
#include "ui/retained/rml/Factory.h"

#include "ui/retained/rml/CoreInternal.h"
#include "ui/retained/rml/Decorator.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Filter.h"
#include "ui/retained/rml/interfaces/Log.h"

namespace velmor::rml {

ElementInstancer::~ElementInstancer() = default;

namespace {

struct FactoryRegistry {
	std::unordered_map<String, ElementInstancer *> elements;
	std::unordered_map<String, DecoratorInstancer *> decorators;
	std::unordered_map<String, FilterInstancer *> filters;
};

FactoryRegistry &Registry() {
	static FactoryRegistry registry;
	return registry;
}

// The core's own instancers live as long as the process, so an element they made can always go back.
ElementInstancerGeneric<Element> &PlainElementInstancer() {
	static ElementInstancerGeneric<Element> instancer;
	return instancer;
}

ElementInstancerGeneric<ElementDocument> &DocumentInstancer() {
	static ElementInstancerGeneric<ElementDocument> instancer;
	return instancer;
}

ElementInstancerGeneric<ElementText> &TextInstancer() {
	static ElementInstancerGeneric<ElementText> instancer;
	return instancer;
}

template <typename T>
void SetOrErase(std::unordered_map<String, T *> &map, const String &name, T *instancer) {
	if (instancer != nullptr) {
		// A second registration under the same name silently replaces the first.
		map[name] = instancer;
	} else {
		map.erase(name);
	}
}

template <typename T>
T *FindInstancer(const std::unordered_map<String, T *> &map, const String &name) {
	auto found = map.find(name);
	return found != map.end() ? found->second : nullptr;
}

} // namespace

void Factory::RegisterElementInstancer(const String &name, ElementInstancer *instancer) {
	SetOrErase(Registry().elements, name, instancer);
}

ElementInstancer *Factory::GetElementInstancer(const String &name) {
	return FindInstancer(Registry().elements, name);
}

// The lookup goes from the exact name to "*" and then to the plain instancer. If "img" is not
// registered, the one under "*" makes the element, yet it still receives the tag "img".
ElementPtr Factory::InstanceElement(Element *parent, const String &instancer_name, const String &tag,
                                    const XMLAttributes &attributes) {
	ElementInstancer *instancer = GetElementInstancer(instancer_name);
	// Text nodes never fall to the generic instancer: whatever it makes is no text.
	if (instancer == nullptr && instancer_name == "#text") {
		instancer = &TextInstancer();
	}
	if (instancer == nullptr) {
		instancer = GetElementInstancer("*");
	}
	if (instancer == nullptr) {
		instancer = &PlainElementInstancer();
	}
	ElementPtr element = instancer->InstanceElement(parent, tag, attributes);
	if (element == nullptr) {
		return nullptr;
	}
	// Set only once the element exists, and before the attributes are applied.
	element->instancer = instancer;
	element->SetAttributes(attributes);
	return element;
}

// Compares addresses and never follows the pointer, so it can be asked about an instancer that has
// already been destroyed. The cost grows with the number of registered element names.
bool Factory::IsLiveElementInstancer(const ElementInstancer *instancer) {
	if (instancer == nullptr) {
		return false;
	}
	if (instancer == &PlainElementInstancer() || instancer == &DocumentInstancer() || instancer == &TextInstancer()) {
		return true;
	}
	for (const auto &[name, registered] : Registry().elements) {
		if (registered == instancer) {
			return true;
		}
	}
	return false;
}

void Factory::RegisterDecoratorInstancer(const String &name, DecoratorInstancer *instancer) {
	SetOrErase(Registry().decorators, name, instancer);
}

DecoratorInstancer *Factory::GetDecoratorInstancer(const String &name) {
	return FindInstancer(Registry().decorators, name);
}

void Factory::RegisterFilterInstancer(const String &name, FilterInstancer *instancer) {
	SetOrErase(Registry().filters, name, instancer);
}

FilterInstancer *Factory::GetFilterInstancer(const String &name) {
	return FindInstancer(Registry().filters, name);
}

void Factory::RegisterBuiltInInstancers() {
	RegisterElementInstancer("*", &PlainElementInstancer());
	RegisterElementInstancer("body", &DocumentInstancer());
	RegisterElementInstancer("#text", &TextInstancer());
	RegisterFilterInstancer("opacity", &detail::BuiltInFilterInstancer(0));
	RegisterFilterInstancer("blur", &detail::BuiltInFilterInstancer(1));
	RegisterFilterInstancer("saturate", &detail::BuiltInFilterInstancer(2));
	RegisterDecoratorInstancer("image", &detail::BuiltInImageDecoratorInstancer());
}

// The built-in element instancers are static objects, not map entries, so IsLiveElementInstancer
// still accepts them after this, and RegisterBuiltInInstancers can fill the maps again.
void Factory::Shutdown() {
	FactoryRegistry &registry = Registry();
	registry.elements.clear();
	registry.decorators.clear();
	registry.filters.clear();
}

} // namespace velmor::rml
