#include "ui/retained/render/Filters.h"

namespace velmor::ui::detail {

RetainedFilterInstancer::RetainedFilterInstancer(std::initializer_list<const char *> names, const char *defaultValue) {
	Rml::String list;
	for (const char *name : names) {
		ids.push_back(RegisterProperty(name, defaultValue).AddParser("number").GetId());
		list += list.empty() ? name : Rml::String(", ") + name;
	}
	shorthand = RegisterShorthand("filter", list, Rml::ShorthandType::FallThrough);
}

Rml::SharedPtr<Rml::Filter> RetainedFilterInstancer::InstanceFilter(const Rml::String &, const Rml::PropertyDictionary &) {
	return nullptr;
}

} // namespace velmor::ui::detail
