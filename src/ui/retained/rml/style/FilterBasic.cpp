// The filters the core knows by itself: opacity, blur and saturate. Each compiles to the render
// interface's filter of the same name with one parameter.

#include "ui/retained/rml/Filter.h"

#include "ui/retained/rml/CoreInternal.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/style/PropertyDictionary.h"

#include <cmath>

namespace velmor::rml {

namespace {

// Keeps the number and unit as declared, so one filter can be compiled for different elements and
// give each its own pixels.
class BasicFilter : public Filter {
public:
	BasicFilter(String name_, String parameter_, float number_, Unit unit_)
	    : name(std::move(name_)), parameter(std::move(parameter_)), number(number_), unit(unit_) {}
	// Lengths resolve here, against the element's context as it is when compiled.
	CompiledFilter CompileFilter(Element *element) const override {
		RenderManager *manager = element != nullptr ? element->GetRenderManager() : nullptr;
		// Without an element or its render manager there is nothing to compile with, so the result
		// is an empty filter.
		if (manager == nullptr) {
			return CompiledFilter();
		}
		float value = number;
		const Context *context = element->GetContext();
		switch (unit) {
		case Unit::PERCENT: value *= 0.01f; break;
		// Without a context, dp counts as pixels, while the viewport units below give 0.
		case Unit::DP: value *= context != nullptr ? context->GetDensityIndependentPixelRatio() : 1.0f; break;
		case Unit::EM: value *= element->GetComputedValues().font_size; break;
		case Unit::VW: value *= context != nullptr ? float(context->GetDimensions().x) * 0.01f : 0.0f; break;
		case Unit::VH: value *= context != nullptr ? float(context->GetDimensions().y) * 0.01f : 0.0f; break;
		default: break;
		}
		// A large number times its ratio can overflow; that too gives an empty filter.
		if (!std::isfinite(value)) {
			return CompiledFilter();
		}
		return manager->CompileFilter(name, Dictionary{{parameter, Variant(value)}});
	}

private:
	String name;
	String parameter;
	float number;
	Unit unit;
};

// Describes a filter with a single parameter, such as blur(4px).
class BasicFilterInstancer : public FilterInstancer {
public:
	BasicFilterInstancer(const char *parameter_, const char *default_value, const char *parser)
	    : parameter(parameter_) {
		// The id is kept so that InstanceFilter can find the value without its name.
		id = RegisterProperty(parameter, default_value).AddParser(parser).GetId();
		// The parser of filter lists looks for a shorthand of exactly this name to read the
		// arguments.
		RegisterShorthand("filter", parameter, ShorthandType::FallThrough);
	}
	SharedPtr<Filter> InstanceFilter(const String &name, const PropertyDictionary &properties) override {
		const Property *value = properties.GetProperty(id);
		if (value == nullptr) {
			return nullptr;
		}
		return std::make_shared<BasicFilter>(name, parameter, value->Get<float>(), value->unit);
	}

private:
	String parameter;
	PropertyId id = PropertyId::Invalid;
};

} // namespace

namespace detail {

// 0 is opacity, 1 is blur and any other number is saturate. The instancers are built on the first
// call and last until exit, so the references stay valid.
FilterInstancer &BuiltInFilterInstancer(int which) {
	static BasicFilterInstancer opacity("value", "1", "number_percent");
	static BasicFilterInstancer blur("sigma", "0px", "length");
	static BasicFilterInstancer saturate("value", "1", "number_percent");
	return which == 0 ? static_cast<FilterInstancer &>(opacity) : which == 1 ? blur : saturate;
}

} // namespace detail

} // namespace velmor::rml
