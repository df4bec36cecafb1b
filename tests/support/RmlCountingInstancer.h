#pragma once

// An element instancer that counts what it makes and takes back, and remembers what it was asked.

#include <string>
#include <vector>

#include "ui/retained/rml/ElementInstancer.h"

namespace rmlTest {

template <typename T = velmor::rml::Element>
class CountingInstancer : public velmor::rml::ElementInstancer {
public:
	velmor::rml::ElementPtr InstanceElement(velmor::rml::Element *parent, const velmor::rml::String &tag,
	                                        const velmor::rml::XMLAttributes &attributes) override {
		requests.push_back({parent, tag, attributes});
		if (refuse) {
			return nullptr;
		}
		created++;
		return velmor::rml::ElementPtr(new T(tag));
	}
	void ReleaseElement(velmor::rml::Element *element) override {
		released++;
		delete static_cast<T *>(element);
	}

	struct Request {
		velmor::rml::Element *parent;
		std::string tag;
		velmor::rml::XMLAttributes attributes;
	};
	std::vector<Request> requests;
	int created = 0;
	int released = 0;
	bool refuse = false;
};

} // namespace rmlTest
