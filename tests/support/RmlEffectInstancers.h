#pragma once

// Copies of the filter and decorator instancers the retained runtime registers when it starts the
// UI core: "streak", "glitch" and "tz-opacity" with number properties and a fall-through "filter"
// shorthand, and "tz-mask" with its "mode" keyword. They make nothing; they exist for what the
// core parses against their specifications.

#include <string>
#include <vector>

#include "ui/retained/rml/Decorator.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/Filter.h"

namespace rmlTest {

class NumberFilterInstancer : public velmor::rml::FilterInstancer {
public:
	NumberFilterInstancer(std::vector<const char *> names, const char *defaultValue) {
		std::string list;
		for (const char *name : names) {
			ids.push_back(RegisterProperty(name, defaultValue).AddParser("number").GetId());
			list += (list.empty() ? "" : ", ") + std::string(name);
		}
		RegisterShorthand("filter", list, velmor::rml::ShorthandType::FallThrough);
	}
	velmor::rml::SharedPtr<velmor::rml::Filter> InstanceFilter(const velmor::rml::String &,
	                                                          const velmor::rml::PropertyDictionary &) override {
		return nullptr;
	}
	std::vector<velmor::rml::PropertyId> ids;
};

class MaskDecoratorInstancer : public velmor::rml::DecoratorInstancer {
public:
	MaskDecoratorInstancer() { mode = RegisterProperty("mode", "alpha").AddParser("keyword", "alpha").GetId(); }
	velmor::rml::SharedPtr<velmor::rml::Decorator>
	InstanceDecorator(const velmor::rml::String &, const velmor::rml::PropertyDictionary &,
	                  const velmor::rml::DecoratorInstancerInterface &) override {
		return nullptr;
	}
	velmor::rml::PropertyId mode;
};

// Registered after the core has started; the core forgets them when it stops.
struct RetainedEffectInstancers {
	NumberFilterInstancer streak{{"value"}, "0"};
	NumberFilterInstancer glitch{{"dither", "strength", "phase"}, "0"};
	NumberFilterInstancer opacity{{"value"}, "1"};
	MaskDecoratorInstancer mask;

	void Register() {
		velmor::rml::Factory::RegisterDecoratorInstancer("tz-mask", &mask);
		velmor::rml::Factory::RegisterFilterInstancer("streak", &streak);
		velmor::rml::Factory::RegisterFilterInstancer("glitch", &glitch);
		velmor::rml::Factory::RegisterFilterInstancer("tz-opacity", &opacity);
	}
};

} // namespace rmlTest
