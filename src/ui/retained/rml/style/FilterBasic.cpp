// The filters the core knows by itself: opacity, blur and saturate. Each compiles to the render
// interface's filter of the same name with one parameter.

#include "ui/retained/rml/Filter.h"

#include "ui/retained/rml/CoreInternal.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/style/PropertyDictionary.h"

namespace velmor::rml {

namespace {

class BasicFilter : public Filter {
public:
	BasicFilter(String name_, Dictionary parameters_) : name(std::move(name_)), parameters(std::move(parameters_)) {}
	CompiledFilter CompileFilter(Element *element) const override {
		RenderManager *manager = element != nullptr ? element->GetRenderManager() : nullptr;
		return manager != nullptr ? manager->CompileFilter(name, parameters) : CompiledFilter();
	}

private:
	String name;
	Dictionary parameters;
};

class BasicFilterInstancer : public FilterInstancer {
public:
	BasicFilterInstancer(const char *parameter_, const char *default_value, const char *parser)
	    : parameter(parameter_) {
		id = RegisterProperty(parameter, default_value).AddParser(parser).GetId();
		RegisterShorthand("filter", parameter, ShorthandType::FallThrough);
	}
	SharedPtr<Filter> InstanceFilter(const String &name, const PropertyDictionary &properties) override {
		const Property *value = properties.GetProperty(id);
		if (value == nullptr) {
			return nullptr;
		}
		// A percentage is a fraction of one.
		const float number = value->Get<float>() * (value->unit == Unit::PERCENT ? 0.01f : 1.0f);
		return std::make_shared<BasicFilter>(name, Dictionary{{parameter, Variant(number)}});
	}

private:
	String parameter;
	PropertyId id = PropertyId::Invalid;
};

} // namespace

namespace detail {

FilterInstancer &BuiltInFilterInstancer(int which) {
	static BasicFilterInstancer opacity("value", "1", "number_percent");
	static BasicFilterInstancer blur("sigma", "0px", "length");
	static BasicFilterInstancer saturate("value", "1", "number_percent");
	return which == 0 ? static_cast<FilterInstancer &>(opacity) : which == 1 ? blur : saturate;
}

} // namespace detail

} // namespace velmor::rml
