#include "ui/retained/render/Filters.h"

#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/style/PropertyDictionary.h"

namespace velmor::ui::detail {

namespace {

Rml::CompiledFilter Compile(Rml::Element *element, const char *name, Rml::Dictionary parameters) {
	Rml::RenderManager *manager = element != nullptr ? element->GetRenderManager() : nullptr;
	if (manager == nullptr) {
		return Rml::CompiledFilter();
	}
	return manager->CompileFilter(name, parameters);
}

} // namespace

StreakFilter::~StreakFilter() = default;
GlitchFilter::~GlitchFilter() = default;
LeafOpacityFilter::~LeafOpacityFilter() = default;

Rml::CompiledFilter StreakFilter::CompileFilter(Rml::Element *element) const {
	return Compile(element, "streak", {{"value", Rml::Variant(value)}});
}

Rml::CompiledFilter GlitchFilter::CompileFilter(Rml::Element *element) const {
	return Compile(element, "glitch",
	               {{"dither", Rml::Variant(dither)},
	                {"strength", Rml::Variant(strength)},
	                {"phase", Rml::Variant(phase)},
	                {"element", Rml::Variant(static_cast<void *>(element))}});
}

Rml::CompiledFilter LeafOpacityFilter::CompileFilter(Rml::Element *element) const {
	return Compile(element, "tz-opacity",
	               {{"value", Rml::Variant(value)}, {"element", Rml::Variant(static_cast<void *>(element))}});
}

RetainedFilterInstancer::RetainedFilterInstancer(std::initializer_list<const char *> names, const char *defaultValue) {
	Rml::String list;
	for (const char *name : names) {
		ids.push_back(RegisterProperty(name, defaultValue).AddParser("number").GetId());
		list += list.empty() ? name : Rml::String(", ") + name;
	}
	shorthand = RegisterShorthand("filter", list, Rml::ShorthandType::FallThrough);
}

RetainedFilterInstancer::~RetainedFilterInstancer() = default;
StreakFilterInstancer::~StreakFilterInstancer() = default;
GlitchFilterInstancer::~GlitchFilterInstancer() = default;
LeafOpacityFilterInstancer::~LeafOpacityFilterInstancer() = default;

bool RetainedFilterInstancer::Read(const Rml::PropertyDictionary &properties, float *values) const {
	for (size_t i = 0; i < ids.size(); i++) {
		const Rml::Property *property = properties.GetProperty(ids[i]);
		if (property == nullptr) {
			return false;
		}
		values[i] = property->Get<float>();
	}
	return true;
}

Rml::SharedPtr<Rml::Filter> StreakFilterInstancer::InstanceFilter(const Rml::String &,
                                                                  const Rml::PropertyDictionary &properties) {
	float values[1];
	return Read(properties, values) ? std::make_shared<StreakFilter>(values[0]) : nullptr;
}

Rml::SharedPtr<Rml::Filter> GlitchFilterInstancer::InstanceFilter(const Rml::String &,
                                                                  const Rml::PropertyDictionary &properties) {
	float values[3];
	return Read(properties, values) ? std::make_shared<GlitchFilter>(values[0], values[1], values[2]) : nullptr;
}

Rml::SharedPtr<Rml::Filter> LeafOpacityFilterInstancer::InstanceFilter(const Rml::String &,
                                                                       const Rml::PropertyDictionary &properties) {
	float values[1];
	return Read(properties, values) ? std::make_shared<LeafOpacityFilter>(values[0]) : nullptr;
}

} // namespace velmor::ui::detail
