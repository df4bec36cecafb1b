#pragma once

#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

// Makes the elements of a tag and takes them back: every element it made comes back to its
// ReleaseElement exactly once.
class ElementInstancer {
public:
	ElementInstancer() = default;
	ElementInstancer(const ElementInstancer &) = delete;
	ElementInstancer &operator=(const ElementInstancer &) = delete;
	virtual ~ElementInstancer();

	// Null when no element can be made.
	virtual ElementPtr InstanceElement(Element *parent, const String &tag, const XMLAttributes &attributes) = 0;
	virtual void ReleaseElement(Element *element) = 0;
};

// Makes elements of type T with new and deletes them.
template <typename T>
class ElementInstancerGeneric : public ElementInstancer {
public:
	ElementPtr InstanceElement(Element * /*parent*/, const String &tag, const XMLAttributes & /*attributes*/) override {
		return ElementPtr(new T(tag));
	}
	void ReleaseElement(Element *element) override { delete static_cast<T *>(element); }
};

} // namespace velmor::rml
