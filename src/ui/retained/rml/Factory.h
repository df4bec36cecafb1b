#pragma once

#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class ElementInstancer;
class DecoratorInstancer;
class FilterInstancer;

// The registry of instancers by name. It owns none of them: an instancer must outlive the elements
// it made and stay registered until Shutdown, which forgets every one.
class Factory {
public:
	Factory() = delete;

	// Null removes the name.
	static void RegisterElementInstancer(const String &name, ElementInstancer *instancer);
	static ElementInstancer *GetElementInstancer(const String &name);
	// An element from the instancer registered for instancer_name, with tag and attributes; a plain
	// element when none is registered; null when the instancer makes none. The pointer hands the
	// element back to the instancer that made it.
	static ElementPtr InstanceElement(Element *parent, const String &instancer_name, const String &tag,
	                                  const XMLAttributes &attributes);

	// True for the core's own instancers and for one registered now under any name: an instancer
	// taken away may be gone.
	static bool IsLiveElementInstancer(const ElementInstancer *instancer);

	static void RegisterDecoratorInstancer(const String &name, DecoratorInstancer *instancer);
	static DecoratorInstancer *GetDecoratorInstancer(const String &name);
	static void RegisterFilterInstancer(const String &name, FilterInstancer *instancer);
	static FilterInstancer *GetFilterInstancer(const String &name);

	// The core's own instancers; Initialise calls this.
	static void RegisterBuiltInInstancers();
	// Forgets every instancer; Shutdown calls this.
	static void Shutdown();
};

} // namespace velmor::rml
